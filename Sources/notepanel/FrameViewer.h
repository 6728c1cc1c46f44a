#pragma once

// The keyframes of a finished talk, large, one at a time, above the note
// panel: a picture, a row of thumbs, a title and the frame's caption.
// Arrows step through the frames; Escape, Close or a click elsewhere end it.
// It only shows; nothing in the talk changes.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class ActionButton;
class QLabel;
class QScrollArea;
class TalkStrip;
class TalkThumb;

// The frame itself, scaled proportionally into its bounds.
class FramePicture : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  std::optional<QImage> image;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class FrameViewer : public QObject {
  Q_OBJECT

 public:
  static const QString kClose;

  // Builds the viewer over `over` (the window it floats above), not shown.
  FrameViewer(TalkStrip* strip, QWidget* over);
  ~FrameViewer() override;

  QWidget* panel = nullptr;
  QPointer<TalkStrip> strip;
  FramePicture* pic = nullptr;
  QLabel* title = nullptr;
  QLabel* line = nullptr;
  QScrollArea* thumbScroll = nullptr;
  QWidget* thumbDoc = nullptr;
  std::vector<TalkThumb*> thumbViews;
  ActionButton* closeButton = nullptr;
  int panelW = 0;
  int panelH = 0;
  int i = 0;

  // The next (1) or previous (-1) frame, wrapping around.
  void go(int step);
  void rebuildThumbs();
  // Shows frame `i`.
  void refresh();
  // Orders the panel to the front and makes it the key window.
  void show();
  // Hides the viewer and detaches it from the strip; it then goes away.
  void close();

  // The title of frame `index` of `count` with the caption's first line.
  static QString titleFor(int index, int count, const QString& caption);
  // The caption's further lines on one line, without the "Moment n: " that
  // repeats the title.
  static QString lineFor(int index, const QString& caption);

 protected:
  // The key and click monitor of the whole application while the viewer is open.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool monitoring_ = false;
  bool closed_ = false;
};
