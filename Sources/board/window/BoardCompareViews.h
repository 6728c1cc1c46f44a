#pragma once

// The before-and-after compare's views: the stage that lays the two
// pictures out (`CompareStage`), the card of one proof (`BeforeAfter`) and
// the full-window compare (`CompareZoom`). Layout is a plain function; the
// widgets paint from it.

#include "board/window/BoardCompare.h"
#include "records/BoardRecords.h"
#include "board/model/BoardModelTypes.h"
#include "board/window/BoardViewsZoomCanvas.h"

#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class BoardModel;
class PenButton;
class ZoomControls;

extern const QString kCompareTitle;
extern const QString kCompareZoom;
extern const QString kCompareNoPicture;
extern const QString kCompareBefore;
extern const QString kCompareAfter;
extern const QString kCompareBeforeCaption;
extern const QString kCompareAfterCaption;

// Where the stage puts the two pictures.
struct StageLayout {
  bool stacked = false;
  double w = 0, h = 0;  // each side's picture
  QSizeF frame;         // the whole stage
  bool operator==(const StageLayout&) const = default;
};
inline constexpr double kStageBand = 30;
inline constexpr double kStageGap = 14;
inline constexpr double kStageNarrow = 560;
inline constexpr double kStageMostPerPixel = 1.5;

// The after picture's shape, width over height (its width when it is lower
// than 1), clamped into 1:4 to 4:1.
double stageShape(const QSizeF& after);
// `screenScale` is the screen's pixels per point; the card never blows the
// before picture up past 1.5 screen pixels per picture pixel.
StageLayout stageLayout(const QSizeF& before, const QSizeF& after, const QSizeF& box, bool zoomed, double screenScale);
// The picture boxes of the before and the after side, for a stage whose
// frame starts at `origin`.
std::pair<QRectF, QRectF> stagePictures(const StageLayout& layout, const QPointF& origin);
void paintStage(QPainter& p, const ComparePair& pair, const StageLayout& layout, const QPointF& origin);

// The screen's pixels per point (2 when there is no screen).
double mainScreenScale();

// The two pictures, labelled and laid out within `box`, centred in the widget.
class CompareStage : public QWidget {
  Q_OBJECT

 public:
  CompareStage(ComparePair pair, QSizeF box, bool zoomed, std::function<void(const ComparePair&)> tap,
               QWidget* parent = nullptr);
  void setPair(const ComparePair& pair);
  void setBox(const QSizeF& box);
  const ComparePair& pair() const { return pair_; }
  StageLayout layout() const;
  QSize sizeHint() const override;
  // The picture boxes in the widget's coordinates.
  std::pair<QRectF, QRectF> pictureRects() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool onPicture(const QPointF& at) const;
  ComparePair pair_;
  QSizeF box_;
  bool zoomed_;
  std::function<void(const ComparePair&)> tap_;
};

// The compare card of one proof: a header with the verdict and "Zoom", and
// the stage (or a grey box while loading, "No picture" on failure). It owns
// its loader and measures its own width.
class BeforeAfter : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kStageHeight = 680;
  static constexpr int kEmptyHeight = 200;

  // Loads through the board model's addresses and the shared picture loader.
  BeforeAfter(BoardModel& model, BNote note, BProof proof, QWidget* parent = nullptr);
  // The same with a loader of the caller's (tests).
  BeforeAfter(BoardModel& model, BNote note, BProof proof, CompareLoader* loader, QWidget* parent = nullptr);

  // A new value of the kesp or of the proof; the pictures load again when the
  // proof or the kesp's number changed.
  void setNote(const BNote& note);
  void setProof(const BProof& proof);

  CompareLoader& loader() { return *loader_; }
  PenButton* zoomButton() const { return zoom_; }
  CompareStage* stage() const { return stage_; }
  bool showsNoPicture() const;
  double measuredWidth() const { return width_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void build();
  void refresh();
  void load();
  QPointer<BoardModel> m_;
  BNote n_;
  BProof p_;
  CompareLoader* loader_;
  double width_ = 0;
  QWidget* pill_ = nullptr;
  PenButton* zoom_ = nullptr;
  CompareStage* stage_ = nullptr;
  QWidget* empty_ = nullptr;
};

// The full-window compare: a veil that closes it, and a panel with the scale
// buttons, "Close  esc" and the stage in the zoomable scroll view.
class CompareZoom : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kMargin = 28;

  CompareZoom(ComparePair pair, std::function<void()> close, QWidget* parent = nullptr);
  const ComparePair& pair() const { return pair_; }
  double scale() const { return scale_; }
  void setScale(double scale);
  QWidget* panel() const { return panel_; }
  ZoomControls* controls() const { return controls_; }
  PenButton* closeButton() const { return close_; }
  CursorZoomScrollView* area() const { return area_; }
  // The stage as the picture area lays it out now.
  StageLayout layout() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ComparePair pair_;
  std::function<void()> close_fn_;
  double scale_ = 1;
  bool pressedOnVeil_ = false;
  QWidget* panel_;
  ZoomControls* controls_;
  PenButton* close_;
  CursorZoomScrollView* area_;
};
