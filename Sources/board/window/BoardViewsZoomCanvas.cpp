/*
 * Turns wheel, pinch, drag and double-click events into new ZoomViewState values and paints the
 * content through the transform they give. Control runs two ways. A gesture sets the magnification
 * first and then reports it through onScaleChange to the coordinator, which queues a rounded value
 * for the shared scale. A change from outside arrives through updateView, which reads that scale
 * and moves the view without reporting back. Points are mapped to document coordinates with the
 * state as it was before the zoom, and each new origin is constrained after the magnification or
 * size is set.
 */
#include "board/window/BoardViewsZoomCanvas.h"

#include "board/window/BoardMarks.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// --- Arithmetic ---------------------------------------------------------------------

namespace ZoomMath {

// NaN would pass through std::clamp unchanged, so it is caught first. Both infinities also give 1,
// not the nearer limit.
double clampScale(double scale) {
  if (!std::isfinite(scale)) return kMinScale;
  return std::clamp(scale, kMinScale, kMaxScale);
}

// 2.47 becomes 49.4 twentieths, rounds to 49 and gives 2.45.
double snappedScale(double magnification) {
  if (!std::isfinite(magnification)) return kMinScale;
  // Twentieths, so that 2.45 is the same number as the literal.
  return clampScale(std::round(magnification * 20) / 20);
}

// The rounded value is compared, not the raw one. With a bound scale of 1, a gesture ending at
// 1.02 rounds to 1 and writes nothing, while 1.03 rounds to 1.05 and is returned.
std::optional<double> writeBack(double magnification, double bound) {
  const double snapped = snappedScale(magnification);
  if (std::abs(snapped - bound) > kWriteBackTolerance) return snapped;
  return std::nullopt;
}

bool followsScale(double magnification, double bound) { return std::abs(magnification - bound) > kFollowTolerance; }

// One notch up gives 1.08, as do 10 precise pixels. A precise delta of -125 or lower gives zero or
// a negative factor; the clamp in magnified then turns the product into 1.
double wheelFactor(double deltaY, bool precise) {
  return 1 + deltaY * (precise ? kPreciseWheelStep : kNotchWheelStep);
}

bool wheelZooms(bool precise, bool zoomModifier) { return !precise || zoomModifier; }

// Uses the same limit as startsPan: 1.05 itself still zooms in to 2.5, anything above it goes back
// to 1.
double doubleClickScale(double magnification) { return magnification > kPanAbove ? kMinScale : kDoubleClickScale; }

bool startsPan(double magnification) { return magnification > kPanAbove; }

// A 400 x 200 picture in a 100 x 100 space becomes 100 x 50, starting 25 down. The negated
// comparisons also catch NaN sizes; the result is then an empty rectangle at the centre.
QRectF fittedRect(const QSizeF& image, const QRectF& space) {
  if (!(image.width() > 0) || !(image.height() > 0) || space.isEmpty()) return QRectF(space.center(), QSizeF());
  const QSizeF fitted = image.scaled(space.size(), Qt::KeepAspectRatio);
  return QRectF(space.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
}

}  // namespace ZoomMath

// --- The view's state -------------------------------------------------------------------

QRectF ZoomViewState::visible() const {
  // The field is public and may hold less than 1. Flooring it keeps the division away from zero
  // and the visible part no larger than the document.
  const double m = std::max(magnification, ZoomMath::kMinScale);
  return QRectF(origin, QSizeF(size.width() / m, size.height() / m));
}

// With the origin at (100, 50) and magnification 2, view point (40, 20) is document point (120,
// 60); toView is the exact inverse.
QPointF ZoomViewState::toDocument(const QPointF& viewPoint) const {
  const double m = std::max(magnification, ZoomMath::kMinScale);
  return origin + viewPoint / m;
}

QPointF ZoomViewState::toView(const QPointF& documentPoint) const {
  return (documentPoint - origin) * std::max(magnification, ZoomMath::kMinScale);
}

QRectF ZoomViewState::constrained(const QRectF& bounds) const {
  QRectF r = bounds;
  const auto keep = [](qreal at, qreal length, qreal document) {
    // Besides centring, this keeps std::clamp valid, since its upper limit would be negative here.
    // A length of 140 on a document of 100 starts at -20.
    if (length > document) return (document - length) * 0.5;
    return std::clamp<qreal>(at, 0, document - length);
  };
  r.moveLeft(keep(r.left(), r.width(), size.width()));
  r.moveTop(keep(r.top(), r.height(), size.height()));
  return r;
}

ZoomViewState ZoomViewState::magnified(double scale, const QPointF& documentPoint) const {
  ZoomViewState s = *this;
  s.magnification = ZoomMath::clampScale(scale);
  // The point keeps its place in the view: (p - o) m = (p - o') m'.
  const QPointF in = documentPoint - origin;
  const double m = std::max(magnification, ZoomMath::kMinScale);
  // From origin 0 at magnification 1, zooming to 2 about point 300 gives 300 - 300 / 2 = 150, and
  // (300 - 150) * 2 is still 300 in the view.
  s.origin = documentPoint - in * (m / s.magnification);
  // Needs the new magnification already in place, because visible() derives its size from it. Near
  // an edge this wins over keeping the point still; at magnification 1 the origin is always 0.
  s.origin = s.constrained(s.visible()).topLeft();
  return s;
}

ZoomViewState ZoomViewState::panned(const QPointF& viewDelta) const {
  ZoomViewState s = *this;
  // The content follows the pointer, so the origin moves the other way, in document units: 40 to
  // the right at magnification 2 moves it 20 to the left.
  s.origin = origin - viewDelta / std::max(magnification, ZoomMath::kMinScale);
  s.origin = s.constrained(s.visible()).topLeft();
  return s;
}

ZoomViewState ZoomViewState::resized(const QSizeF& newSize) const {
  ZoomViewState s = *this;
  s.size = newSize;
  if (size.width() > 0 && size.height() > 0) {
    // The document grows with the view, so the origin scales along: 150 in a width of 600 becomes
    // 300 in 1200. After a size with a zero side the old place is lost, and the next resize shows
    // the middle.
    s.origin = QPointF(origin.x() * newSize.width() / size.width(), origin.y() * newSize.height() / size.height());
  } else {
    // First laid out: a magnification set before shows the middle.
    const QRectF v = s.visible();
    s.origin = QPointF((newSize.width() - v.width()) / 2, (newSize.height() - v.height()) / 2);
  }
  s.origin = s.constrained(s.visible()).topLeft();
  return s;
}

QTransform ZoomViewState::transform() const {
  const double m = std::max(magnification, ZoomMath::kMinScale);
  // QTransform applies the left factor first, so the shift comes after the scaling and must itself
  // be magnified. This is toView as a matrix.
  return QTransform::fromScale(m, m) * QTransform::fromTranslate(-origin.x() * m, -origin.y() * m);
}

// --- The scroll view ------------------------------------------------------------------------

namespace {
constexpr int kScrollersIdleMs = 900;  // overlay scrollers hide after this much rest
constexpr qreal kScrollerThickness = 5;
constexpr qreal kScrollerInset = 3;
}  // namespace

void CursorZoomScrollView::Coordinator::syncFromScrollView(double magnification) {
  // A binding that lacks either half is left alone.
  if (!scale.get || !scale.set) return;
  const auto value = ZoomMath::writeBack(magnification, scale.get());
  if (!value) return;
  // Deferred, so the binding is never written while a view updates.
  QMetaObject::invokeMethod(
      this,
      [this, v = *value] {
        // Checked again because updateView may have replaced the binding since the call was
        // queued; the value goes to whichever binding is current. If the coordinator is destroyed
        // first, Qt drops the call.
        if (scale.set) scale.set(v);
      },
      Qt::QueuedConnection);
}

CursorZoomScrollView::CursorZoomScrollView(ScaleBinding scale, Content content, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), coordinator_(new Coordinator(std::move(scale), this)) {
  state_.size = QSizeF(size());
  // The scroll view reaches its coordinator only weakly.
  QPointer<Coordinator> weak(coordinator_);
  onScaleChange = [weak](double m) {
    if (weak) weak->syncFromScrollView(m);
  };
  scrollersIdle_.setSingleShot(true);
  scrollersIdle_.setInterval(kScrollersIdleMs);
  connect(&scrollersIdle_, &QTimer::timeout, this, [this] {
    scrollersShown_ = false;
    update();
  });
  setAttribute(Qt::WA_AcceptTouchEvents, false);
  updateView();
}

// The override cursor belongs to the whole application, so a view destroyed in mid-drag must take
// its closed hand away.
CursorZoomScrollView::~CursorZoomScrollView() { endPan(); }

void CursorZoomScrollView::updateView(ScaleBinding scale, Content content) {
  coordinator_->scale = std::move(scale);
  // An empty content keeps the present one, whereas the binding is replaced in either case.
  if (content) content_ = std::move(content);
  updateView();
}

void CursorZoomScrollView::updateView() {
  update();
  if (!coordinator_->scale.get) return;
  const double bound = coordinator_->scale.get();
  if (!ZoomMath::followsScale(state_.magnification, bound)) return;
  // About the middle of what shows.
  QPointF centre = state_.visible().center();
  const QRectF document(QPointF(0, 0), state_.size);
  if (!document.contains(centre)) centre = document.center();
  // Goes past changedByUser on purpose: a scale that came from the binding must not be reported
  // back to it.
  setMagnification(bound, centre);
}

// Shared by gestures and updateView, so it does not report the change itself; gesture handlers
// call changedByUser afterwards.
void CursorZoomScrollView::setMagnification(double scale, const QPointF& documentPoint) {
  state_ = state_.magnified(scale, documentPoint);
  showScrollers();
}

void CursorZoomScrollView::changedByUser() {
  if (onScaleChange) onScaleChange(state_.magnification);
}

void CursorZoomScrollView::showScrollers() {
  scrollersShown_ = true;
  // Starting a running timer restarts it, so the rest is counted from the last movement.
  scrollersIdle_.start();
  update();
}

// Override cursors form a stack. dragLast also records that one was pushed, so calling this
// without a drag pops nothing.
void CursorZoomScrollView::endPan() {
  if (!dragLast) return;
  dragLast.reset();
  QGuiApplication::restoreOverrideCursor();
}

bool CursorZoomScrollView::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    // A pinch on a touchpad, where the X server sends gestures.
    auto* g = static_cast<QNativeGestureEvent*>(event);
    if (g->gestureType() == Qt::ZoomNativeGesture) {
      // The gesture's value is the change since the last event: 0.1 enlarges by a tenth.
      setMagnification(state_.magnification * (1 + g->value()), state_.toDocument(g->position()));
      changedByUser();
    }
    // Other native gestures are swallowed too, without effect.
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void CursorZoomScrollView::resizeEvent(QResizeEvent*) {
  state_ = state_.resized(QSizeF(size()));
  update();
}

void CursorZoomScrollView::wheelEvent(QWheelEvent* event) {
  event->accept();
  // Only devices that scroll by pixels fill pixelDelta; a null one is treated as a notched wheel.
  const bool precise = !event->pixelDelta().isNull();
  const bool zoomModifier =
      (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != Qt::NoModifier;
  if (!ZoomMath::wheelZooms(precise, zoomModifier)) {
    // Panning leaves the magnification alone, so nothing is written back.
    state_ = state_.panned(QPointF(event->pixelDelta()));
    showScrollers();
    return;
  }
  const QPoint raw = precise ? event->pixelDelta() : event->angleDelta();
  // Some servers turn an Alt-wheel sideways.
  const double delta = raw.y() != 0 ? raw.y() : raw.x();
  // Qt reports 120 per notch. A finer wheel sending 30 counts as a quarter notch and zooms by
  // 1.02.
  const double dy = precise ? delta : delta / 120.0;
  const QPointF at = state_.toDocument(event->position());
  setMagnification(state_.magnification * ZoomMath::wheelFactor(dy, precise), at);
  changedByUser();
}

void CursorZoomScrollView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && ZoomMath::startsPan(state_.magnification)) {
    // A further press during a drag must not push a second cursor, since endPan restores only one.
    if (!dragLast) QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
    dragLast = event->scenePosition();
    event->accept();
    return;
  }
  // Accepted even when fitted, so the press does not go on to the parent widget.
  event->accept();
}

void CursorZoomScrollView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragLast) return QWidget::mouseMoveEvent(event);
  const QPointF now = event->scenePosition();
  // The distance is taken from the previous move, not from the press. After pushing against an
  // edge, turning back therefore pans at once.
  state_ = state_.panned(now - *dragLast);
  dragLast = now;
  showScrollers();
  event->accept();
}

void CursorZoomScrollView::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragLast) return QWidget::mouseReleaseEvent(event);
  endPan();
  event->accept();
}

void CursorZoomScrollView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  // Any drag still open is closed before the zoom, so later moves do not pan and the cursor is
  // restored.
  endPan();
  setMagnification(ZoomMath::doubleClickScale(state_.magnification), state_.toDocument(event->position()));
  changedByUser();
  event->accept();
}

void paintPictureFrame(QPainter& p, const QRectF& rect, qreal radius) {
  p.save();
  // Both callers still have their rounded clip set, and the outline is drawn free of it.
  p.setClipping(false);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(BC::line2), 1));
  // Half a unit inwards puts the whole width of the pen inside the rectangle.
  p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  p.restore();
}

void CursorZoomScrollView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF area(rect());
  if (frameRadius) {
    QPainterPath clip;
    clip.addRoundedRect(area, *frameRadius, *frameRadius);
    p.setClipPath(clip);
  }
  if (content_) {
    p.save();
    // Combined with the painter's present transform instead of replacing it. The save and restore
    // around it keep the scrollers and the frame in view coordinates.
    p.setTransform(state_.transform(), true);
    content_(p, QRectF(QPointF(0, 0), state_.size));
    p.restore();
  }
  if (scrollersShown_ && state_.magnification > ZoomMath::kMinScale && state_.size.width() > 0 &&
      state_.size.height() > 0) {
    QColor bar(Theme::faint);
    bar.setAlphaF(0.7f);
    p.setPen(Qt::NoPen);
    p.setBrush(bar);
    const QRectF v = state_.visible();
    const qreal w = area.width() - 2 * kScrollerInset;
    const qreal h = area.height() - 2 * kScrollerInset;
    // Position and length are the visible share of the track. In a 200 wide view at magnification
    // 2, with the origin a quarter along, the track is 194, so the bar starts at 3 + 48.5 and is
    // 97 long.
    p.drawRoundedRect(QRectF(kScrollerInset + v.left() / state_.size.width() * w,
                             area.bottom() - kScrollerInset - kScrollerThickness, v.width() / state_.size.width() * w,
                             kScrollerThickness),
                      kScrollerThickness / 2, kScrollerThickness / 2);
    p.drawRoundedRect(QRectF(area.right() - kScrollerInset - kScrollerThickness,
                             kScrollerInset + v.top() / state_.size.height() * h, kScrollerThickness,
                             v.height() / state_.size.height() * h),
                      kScrollerThickness / 2, kScrollerThickness / 2);
  }
  // Last, so the outline lies over both content and scrollers.
  if (frameRadius) paintPictureFrame(p, area, *frameRadius);
}

// --- Pictures ----------------------------------------------------------------------------------

ZoomableImageCanvas::ZoomableImageCanvas(QImage picture, ScaleBinding scale, QWidget* parent)
    : CursorZoomScrollView(std::move(scale), {}, parent), image(std::move(picture)) {
  // The base class is built before the image member, so it starts with empty content and receives
  // the real one here. The paint function holds its own QImage, which shares the pixels.
  const QImage shown = image;
  updateView(coordinator()->scale, [shown](QPainter& p, const QRectF& document) {
    p.fillRect(document, QColor(BC::side));
    p.drawImage(ZoomMath::fittedRect(shown.deviceIndependentSize(), document), shown);
  });
}

ZoomableRemoteImage::ZoomableRemoteImage(std::optional<QUrl> url, std::optional<int> max, ScaleBinding scale,
                                         BoardImages& images, QWidget* parent)
    : QWidget(parent), max_(max), scale_(std::move(scale)), loader_(images) {
  // Connected before setUrl, so that a change signalled during the load is not missed.
  connect(&loader_, &ImageLoader::changed, this, &ZoomableRemoteImage::loaded);
  setUrl(url);
}

void ZoomableRemoteImage::setUrl(const std::optional<QUrl>& url) {
  url_ = url;
  // A picture already showing is not removed here; loaded() replaces it when the loader next
  // signals a change.
  loader_.load(url, max_);
}

QString ZoomableRemoteImage::placeholder() const { return placeholderText(loader_.failed); }

void ZoomableRemoteImage::setFrameRadius(std::optional<qreal> radius) {
  // Kept as well as passed on, because loaded() gives it to each new canvas.
  frameRadius_ = radius;
  if (canvas_) {
    canvas_->frameRadius = radius;
    canvas_->update();
  }
  update();
}

void ZoomableRemoteImage::loaded() {
  if (canvas_) {
    canvas_->hide();
    canvas_->deleteLater();
    // deleteLater acts only once control returns to the event loop, and the QPointer would stay
    // set until then. Cleared by hand, it lets paintEvent show the placeholder if no picture
    // follows.
    canvas_ = nullptr;
  }
  if (loader_.image) {
    // The new canvas takes its magnification from the shared scale; the pan position of the old
    // one is not carried over.
    canvas_ = new ZoomableImageCanvas(*loader_.image, scale_, this);
    canvas_->frameRadius = frameRadius_;
    canvas_->setGeometry(rect());
    canvas_->updateView();
    canvas_->show();
  }
  update();
}

void ZoomableRemoteImage::updateView() {
  if (canvas_) canvas_->updateView();
}

void ZoomableRemoteImage::resizeEvent(QResizeEvent*) {
  if (canvas_) canvas_->setGeometry(rect());
}

void ZoomableRemoteImage::paintEvent(QPaintEvent*) {
  // The canvas fills the whole widget, so the placeholder is needed only without one.
  if (canvas_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF area(rect());
  if (frameRadius_) {
    QPainterPath clip;
    clip.addRoundedRect(area, *frameRadius_, *frameRadius_);
    p.setClipPath(clip);
  }
  p.fillRect(area, QColor(BC::side));
  p.setFont(Theme::font(11));
  p.setPen(QColor(Theme::faint));
  p.drawText(area, Qt::AlignCenter, placeholder());
  if (frameRadius_) paintPictureFrame(p, area, *frameRadius_);
}
