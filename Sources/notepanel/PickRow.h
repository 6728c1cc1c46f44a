#pragma once

// The note panel's row that shows what the user picked: a picture cut from
// the screenshot with the pick drawn on it, a headline and a grey subline.
// It folds to one line (remembered for every row) and opens the picture
// large beside a list of what the agent gets.

#include "notepanel/NoteChips.h"
#include "notepanel/TalkThumb.h"
#include "overlay/Overlay.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

// One piece of the side text, in one of its four styles.
struct SideRun {
  enum class Style { title, body, caption, note, code };
  QString text;
  Style style = Style::body;
};

// The large frame's geometry on a visible frame, for a picture of `pixels`:
// the picture at most its pixel size and 280 narrower than the frame less 60
// a side, never a negative size.
struct BigFrameGeometry {
  QRect frame;
  double imageWidth = 0;
};
BigFrameGeometry bigFrameGeometry(const QRect& visible, QSize pixels);

class BigFrameView : public QWidget {
  Q_OBJECT
 public:
  explicit BigFrameView(QWidget* parent = nullptr);
  std::optional<QImage> image;
  std::function<void()> onClose = [] {};
  double imageWidth = 0;
  std::vector<SideRun> side;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
};

class PickRow : public QWidget {
  Q_OBJECT
 public:
  PickRow(const std::optional<QImage>& image, const QRectF& imageFrame, const Picked& pick, QWidget* parent = nullptr);
  ~PickRow() override;

  TalkThumb* thumb = nullptr;
  QLabel* head = nullptr;
  QLabel* sub = nullptr;
  TextLink* fold = nullptr;
  QLabel* folded = nullptr;
  std::function<void()> onResize = [] {};
  QPointer<QWidget> big;
  std::vector<SideRun> side;

  // Lays the row out `width` wide and gives its height.
  int layout(int width);
  void inspect();
  void closeBig();
  void unfold();

  static bool isFolded();
  static QString line(const Picked& pick);
  static QString subline(const Picked& pick);
  static std::vector<SideRun> sideText(const Picked& pick);
  static QString plainSide(const std::vector<SideRun>& runs);
  // The screenshot with the pick drawn on it, cut down to the pick.
  static std::optional<QImage> picture(const std::optional<QImage>& image, const QRectF& imageFrame, const Picked& pick);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
