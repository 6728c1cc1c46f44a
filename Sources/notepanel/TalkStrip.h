#pragma once

// The note panel's strip of a finished talk: a head line with the number of
// moments that opens into one row per moment (a close-up of its first
// keyframe, or a note that the screen stayed the same, beside its words).
// While the talk is being made it shows only "Making moments…".

#include "notepanel/MomentRow.h"
#include "notepanel/TalkThumb.h"
#include "ui/StyleControls.h"

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class FrameViewer;
class QLabel;
struct TalkFrame;
struct TalkResult;

// The strip's head: the count of moments with a "show" or "hide" link.
class StripHead : public Control {
  Q_OBJECT

 public:
  explicit StripHead(QWidget* parent = nullptr);
  QString text;
  bool canOpen = true;

  // "hide" while the strip is open, "show" otherwise; nothing when it cannot open.
  QString linkWord() const;
  double idealWidth() const;
  QString axTitle() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class TalkStrip : public QWidget {
  Q_OBJECT

 public:
  static const QString kMaking;
  static const QString kSameScreen;
  static const QString kNothingRecorded;

  explicit TalkStrip(QWidget* parent = nullptr);
  ~TalkStrip() override;

  bool making = false;
  bool expanded = false;
  std::function<void(int moment, const QString& text)> onEdit = [](int, const QString&) {};
  std::function<void()> onResize = [] {};
  std::map<int, TalkThumb*> thumbs;      // by moment
  std::vector<QWidget*> dividers;        // before every moment row but the first
  std::vector<std::optional<QImage>> images;  // by frame
  QStringList lines;                     // each frame's caption, by frame
  std::vector<MomentRow*> rows;          // by moment
  std::map<int, QLabel*> sames;          // by moment, for moments without a keyframe
  QLabel* label = nullptr;
  StripHead* head = nullptr;
  QPointer<FrameViewer> viewer;

  // Rebuilds the strip for a talk; the strip is closed afterwards.
  void set(const TalkResult& talk);
  // Places every part `width` wide and takes the height they need.
  void layoutThumbs(int width);
  void showRows();
  void renumber();
  // Opens the frame viewer on frame `index`, or moves the open one there.
  void inspect(int index);
  int frameCount() const { return static_cast<int>(images.size()); }

  // Why a frame was taken, in the user's words.
  static QString reason(const QString& why);
  // A frame's caption: its time and reason, then the moment it belongs to
  // with the words said.
  static QString caption(const TalkFrame& frame, const TalkResult& talk);
  // The part of the picture around the focus, or the picture itself.
  static std::optional<QImage> zoomed(const std::optional<QImage>& picture, const std::optional<QRectF>& focus, const QRectF& display);

 private:
  void clear();
  void closeViewer();
};
