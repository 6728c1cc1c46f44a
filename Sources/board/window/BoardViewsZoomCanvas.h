#pragma once

// The board's zoomable picture surface: a picture fitted into its space,
// magnified from 1 (fitted) to 6 with the wheel, a pinch, a double click or
// the zoom buttons, and panned by dragging or two-finger scrolling. A zoom
// made by the pointer keeps the picture point under the pointer in place.
// The arithmetic is a value (`ZoomViewState`) and plain functions
// (`ZoomMath`); the widgets turn events into calls of them.

#include "board/window/BoardImages.h"

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QTimer>
#include <QTransform>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;

namespace ZoomMath {

inline constexpr double kMinScale = 1;
inline constexpr double kMaxScale = 6;
// Above this magnification a press pans and a double click returns to fitted.
inline constexpr double kPanAbove = 1.05;
inline constexpr double kDoubleClickScale = 2.5;
// Zoom per unit of vertical scrolling: precise deltas are pixels, a notched
// wheel's are notches.
inline constexpr double kPreciseWheelStep = 0.008;
inline constexpr double kNotchWheelStep = 0.08;
// A scale set from outside is followed only when it differs by more than this.
inline constexpr double kFollowTolerance = 0.02;
// A gesture's result is written back only when it differs by more than this.
inline constexpr double kWriteBackTolerance = 0.01;

double clampScale(double scale);
// The nearest multiple of 0.05 (halves away from zero), clamped into 1 to 6.
double snappedScale(double magnification);
// What a gesture that ended at `magnification` writes into the bound scale;
// none when the result is within 0.01 of it.
std::optional<double> writeBack(double magnification, double bound);
// Whether the view follows a bound scale set from outside.
bool followsScale(double magnification, double bound);
// The factor one wheel event zooms by; a positive delta (scrolling up) zooms in.
double wheelFactor(double deltaY, bool precise);
// A notched wheel always zooms; precise scrolling pans unless a zoom modifier is held.
bool wheelZooms(bool precise, bool zoomModifier);
// Where a double click goes from `magnification`.
double doubleClickScale(double magnification);
bool startsPan(double magnification);
// `image` fitted at its own aspect ratio into `space`, centred; a smaller
// picture is scaled up.
QRectF fittedRect(const QSizeF& image, const QRectF& space);

}  // namespace ZoomMath

// The scroll position and magnification of a zoomable view. The document
// always has the view's size, so magnification 1 shows all of it.
struct ZoomViewState {
  QSizeF size;
  double magnification = 1;
  QPointF origin;  // top left of the visible part, in document coordinates

  // The part of the document that shows.
  QRectF visible() const;
  QPointF toDocument(const QPointF& viewPoint) const;
  QPointF toView(const QPointF& documentPoint) const;
  // A visible rectangle kept inside the document; one larger than the
  // document is centred on it.
  QRectF constrained(const QRectF& bounds) const;
  // Magnified to `scale` (clamped into 1 to 6) so that `documentPoint` stays
  // where it shows.
  ZoomViewState magnified(double scale, const QPointF& documentPoint) const;
  // Moved with the pointer by `viewDelta` (a drag or a precise scroll).
  ZoomViewState panned(const QPointF& viewDelta) const;
  // The view took a new size; the same part of the picture stays in view.
  ZoomViewState resized(const QSizeF& newSize) const;
  // From document to view coordinates, for painting.
  QTransform transform() const;
  bool operator==(const ZoomViewState&) const = default;
};

// A two-way magnification shared with the surrounding view: the zoom
// buttons set it, the user's gestures write it back.
struct ScaleBinding {
  std::function<double()> get;
  std::function<void(double)> set;
};

// Hosts any painted content as a zoomable, pannable document and keeps its
// magnification and the shared scale in step. The kesp's before-and-after
// compare hosts its stage in it too, so the content is a paint function.
class CursorZoomScrollView : public QWidget {
  Q_OBJECT

 public:
  // Paints the document into `document` (the view's size, at magnification 1).
  using Content = std::function<void(QPainter& p, const QRectF& document)>;

  // Writes a gesture's result back into the binding, always after the
  // current turn of the event loop, never while the view is being updated.
  class Coordinator : public QObject {
   public:
    explicit Coordinator(ScaleBinding binding, QObject* parent = nullptr)
        : QObject(parent), scale(std::move(binding)) {}
    ScaleBinding scale;
    void syncFromScrollView(double magnification);
  };

  CursorZoomScrollView(ScaleBinding scale, Content content, QWidget* parent = nullptr);
  ~CursorZoomScrollView() override;

  // The surrounding view changed: takes the current binding and content, and
  // follows a bound scale that differs by more than 0.02, zooming about the
  // centre of what shows. Never writes back.
  void updateView(ScaleBinding scale, Content content);
  void updateView();

  double magnification() const { return state_.magnification; }
  const ZoomViewState& state() const { return state_; }
  Coordinator* coordinator() const { return coordinator_; }
  // Zooms so that `documentPoint` stays in place.
  void setMagnification(double scale, const QPointF& documentPoint);
  bool panning() const { return dragLast.has_value(); }

  // Called with the magnification after one of the user's gestures changed it.
  std::function<void(double)> onScaleChange;
  // While the user drags to pan: the pointer's previous window position.
  std::optional<QPointF> dragLast;
  // When set, the content is clipped to a rounded rectangle of this radius
  // and outlined; the corners show what lies behind the view.
  std::optional<qreal> frameRadius;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void changedByUser();
  void showScrollers();
  void endPan();
  Content content_;
  Coordinator* coordinator_;
  ZoomViewState state_;
  QTimer scrollersIdle_;
  bool scrollersShown_ = false;
};

// Outlines a picture painted in `rect`, clipped to a rounded rectangle.
void paintPictureFrame(QPainter& p, const QRectF& rect, qreal radius);

// A picture already in memory, zoomable: the board's side colour behind the
// picture fitted into the space.
class ZoomableImageCanvas : public CursorZoomScrollView {
  Q_OBJECT

 public:
  ZoomableImageCanvas(QImage image, ScaleBinding scale, QWidget* parent = nullptr);
  const QImage image;
};

// A picture from the board, zoomable once loaded; meanwhile a placeholder,
// and "No picture" when it cannot be loaded.
class ZoomableRemoteImage : public QWidget {
  Q_OBJECT

 public:
  ZoomableRemoteImage(std::optional<QUrl> url, std::optional<int> max, ScaleBinding scale,
                      BoardImages& images = BoardImages::shared(), QWidget* parent = nullptr);

  // A new address on the same view reuses its loader.
  void setUrl(const std::optional<QUrl>& url);
  std::optional<QUrl> url() const { return url_; }
  // Hands the bound scale on to the picture (see CursorZoomScrollView::updateView).
  void updateView();
  ImageLoader& loader() { return loader_; }
  ZoomableImageCanvas* canvas() const { return canvas_; }
  // The placeholder's text: empty while loading, "No picture" after a failure.
  QString placeholder() const;
  // As CursorZoomScrollView::frameRadius, for the placeholder and the picture.
  void setFrameRadius(std::optional<qreal> radius);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void loaded();
  std::optional<QUrl> url_;
  std::optional<int> max_;
  ScaleBinding scale_;
  std::optional<qreal> frameRadius_;
  ImageLoader loader_;
  QPointer<ZoomableImageCanvas> canvas_;
};
