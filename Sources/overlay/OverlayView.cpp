#include "overlay/OverlayView.h"

#include "keys/Shortcuts.h"
#include "overlay/Overlay.h"
#include "platform/Input.h"
#include "platform/Panels.h"
#include "platform/Screenshots.h"
#include "platform/Windows.h"
#include "ui/KeyPanel.h"
#include "ui/KespView.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScreen>
#include <QTouchEvent>
#include <QTransform>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

using namespace platform;

// A wheel notch is 120 eighths of a degree; it counts as 3 points of scroll,
// enough for one step up or down the element chain.
constexpr double kPointsPerNotch = 3;

// The panel whose picture memory the screenshots may use (at most one).
OverlayView* canvasPanel = nullptr;

bool isModifierKey(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_AltGr: return true;
    default: return false;
  }
}

}  // namespace

OverlayView::OverlayView(QScreen* screen, ScreenMap map, QRectF displayFrame, bool opaque)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                           Qt::X11BypassWindowManagerHint),
      screen_(screen),
      map_(map),
      displayFrame_(displayFrame),
      opaque_(opaque) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  setMouseTracking(true);
  // Fingers on a touchpad that tells of them let a zoom through (see `event`).
  setAttribute(Qt::WA_AcceptTouchEvents);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::CrossCursor);
  // Over a live screen the panel is clear; without a compositing manager it
  // paints the picture taken at the tap itself, so it is opaque.
  if (!opaque_) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
  } else {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  setAccessibleName(QString());
  // Accessibility sees through the panel to our windows beneath it.
  KeyPanel::setInvisibleToAX(this, true);
}

OverlayView::~OverlayView() {
  // Taken back, and forgotten, before Qt gives the memory up.
  if (canvasPanel == this) {
    canvasPanel = nullptr;
    Screenshots::shared().adoptCanvas([] { return QImage(); });
  }
}

QImage OverlayView::pictureMemory() {
  QBackingStore* store = backingStore();
  QPaintDevice* device = store ? store->paintDevice() : nullptr;
  if (!device || device->devType() != QInternal::Image) return {};
  const auto* image = static_cast<const QImage*>(device);
  return QImage(image->constBits(), image->width(), image->height(), image->bytesPerLine(), image->format());
}

void OverlayView::warmPictureMemory() {
  QBackingStore* store = backingStore();
  if (!store) return;
  canvasPanel = this;
  // A tap's picture read through the memory leaves it veiled, as the first
  // frame paints it.
  Screenshots::shared().adoptCanvas([this, store] {
    const QRect area(QPoint(0, 0), size());
    // Made anew even when a tap before the warm-up made it already: only
    // memory made here can be found for the screenshots.
    store->resize(QSize(1, 1));
    store->resize(size());
    store->beginPaint(area);
    if (QPaintDevice* device = store->paintDevice()) {
      QPainter painter(device);
      painter.fillRect(area, Qt::black);
    }
    store->endPaint();
    return pictureMemory();
  }, &veilPixels);
}

void OverlayView::lendPictureMemory(bool lent) {
  if (canvasPanel != this) return;
  Screenshots::shared().lendCanvas(pictureMemory(), lent);
}

void OverlayView::attach(Overlay* overlay, QImage background) {
  overlay_ = overlay;
  background_ = std::move(background);
  veiledAt_ = nullptr;
  if (canvasPanel == this && opaque_) {
    const QImage memory = pictureMemory();
    if (Screenshots::shared().canvasHolds(memory, background_)) veiledAt_ = memory.constBits();
  }
}

KespView* OverlayView::addStrips() {
  // The view of the overlay before serves again, emptied: a new widget,
  // made and polished under the application's style sheet, would hold up
  // the tap's first frame.
  KespView* strips = strips_ ? strips_.data() : new KespView(this);
  strips->setStrokes({});
  strips->origin = map_.origin;
  strips->unitsPerView = map_.ratio;
  strips->setGeometry(rect());
  // Beneath whatever else the overlay puts on the panel, such as the hint bar.
  strips->lower();
  strips->show();
  strips_ = strips;
  return strips;
}

void OverlayView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (strips_) strips_->setGeometry(rect());
}

void OverlayView::setBackground(QImage background) {
  if (sceneOnly_) return;
  background_ = std::move(background);
  veiledAt_ = nullptr;
  update();
}

void OverlayView::showOnlyScene() {
  sceneOnly_ = true;
  background_ = QImage();
  veiledAt_ = nullptr;
  // The strokes are the recorder's ink panel's to show.
  if (strips_) strips_->hide();
  refresh();
}

void OverlayView::refresh() {
  if (sceneOnly_) {
    QRegion area;
    if (overlay_) area = shapedLiveScene(overlay_->scene(), map_, size()).area;
    const double ratio = map_.ratio;
    const QRegion pixels = ratio == 1.0 ? area : QTransform::fromScale(ratio, ratio).map(area);
    if (!shown_ || *shown_ != pixels) {
      shown_ = pixels;
      Panels::shared().showOnly(static_cast<WindowId>(winId()), pixels);
    }
  }
  update();
}

void OverlayView::leaveShowing(const std::vector<QPointF>& points) {
  if (!opaque_ || sceneOnly_) return;
  const QRect whole(QPoint(0, 0), (QSizeF(size()) * map_.ratio).toSize());
  QRegion pixels(whole);
  for (const QPointF& p : points) {
    const QPointF at = map_.toView(p) * map_.ratio;
    const QPoint pixel(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
    if (whole.contains(pixel)) pixels -= QRect(pixel, QSize(1, 1));
  }
  if (shown_ && *shown_ == pixels) return;
  shown_ = pixels;
  Panels::shared().showOnly(static_cast<WindowId>(winId()), pixels);
}

void OverlayView::detach() {
  overlay_ = nullptr;
  background_ = QImage();
  veiledAt_ = nullptr;
  if (sceneOnly_) {
    // The next overlay may be a pointing one, shown whole.
    sceneOnly_ = false;
    shown_.reset();
    const QSize pixels = (QSizeF(size()) * map_.ratio).toSize();
    Panels::shared().showOnly(static_cast<WindowId>(winId()), QRegion(QRect(QPoint(0, 0), pixels)));
  }
  // The next overlay starts out taking the input.
  if (passesInput_) setPassesInput(false);
  // The hint bar and whatever else the overlay placed here may be the very
  // widget whose click ended the overlay: they go once that click is done.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child == kept_.data()) continue;
    // The strip view waits with the panel, empty, for the next overlay.
    if (child == strips_.data()) {
      strips_->setStrokes({});
      continue;
    }
    child->hide();
    child->deleteLater();
  }
}

void OverlayView::keep(QWidget* child) {
  if (kept_ && kept_ != child) {
    kept_->hide();
    kept_->deleteLater();
  }
  kept_ = child;
}

QWidget* OverlayView::takeKept() { return std::exchange(kept_, nullptr).data(); }

void OverlayView::setPassesInput(bool passes) {
  passesInput_ = passes;
  Panels::shared().setPassesInput(static_cast<WindowId>(winId()), passes);
}

bool OverlayView::fits(const QScreen* screen, const ScreenMap& map, const QRectF& displayFrame, bool opaque) const {
  return screen_.data() == screen && map_.origin == map.origin && map_.ratio == map.ratio && displayFrame_ == displayFrame &&
         opaque_ == opaque;
}

std::uint64_t OverlayView::flagsOf(Qt::KeyboardModifiers m) {
  std::uint64_t flags = 0;
  if (m.testFlag(Qt::ShiftModifier)) flags |= flag::kShift;
  if (m.testFlag(Qt::ControlModifier)) flags |= flag::kControl;
  if (m.testFlag(Qt::AltModifier)) flags |= flag::kOption;
  if (m.testFlag(Qt::MetaModifier)) flags |= flag::kCommand;
  return flags;
}

QPointF OverlayView::global() const { return Windows::shared().pointer(); }

bool OverlayView::drawModifierHeld(std::uint64_t flags) const {
  const auto f = drawModifierFlag(Shortcuts::shared().drawModifier());
  return f && (flags & *f) != 0;
}

void OverlayView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // What the memory held is drawn over from the first paint on.
  const uchar* veiledAt = std::exchange(veiledAt_, nullptr);
  if (!overlay_) return;
  if (sceneOnly_) return paintShapedLiveScene(painter, shapedLiveScene(overlay_->scene(), map_, size()));
  paintOverlay(painter, overlay_->scene(), map_, size(), background_, veiledAt);
}

void OverlayView::modifiersChanged(std::uint64_t flags) {
  if (!overlay_) return;
  const QPointF p = global();
  if (Shortcuts::shared().drawModifier() == DrawModifier::off) {
    overlay_->shift(false, p);
  } else if (drawModifierHeld(flags)) {
    if (flags & flag::kOption) {
      overlay_->hover(p);
    } else {
      overlay_->shift(true, p);
    }
  } else {
    overlay_->shift(false, p);
  }
}

void OverlayView::mouseMoveEvent(QMouseEvent* event) {
  QPointer<Overlay> o = overlay_;
  if (!o) return;
  o->panelMoved();
  const QPointF p = global();
  if (event->buttons() != Qt::NoButton) {
    if (o->dragHint(event->position(), this)) return;
    if (o->dragStart) {
      const QRectF box = spanned(*o->dragStart, p);
      if (box.width() > 5 || box.height() > 5) {
        o->drag = box;
        o->refreshDragItems(box, false);
        if (o) o->redraw();
      }
      return;
    }
  }
  const std::uint64_t flags = flagsOf(event->modifiers());
  if (drawModifierHeld(flags) && !(flags & flag::kOption)) {
    const bool free = event->buttons() == Qt::NoButton;
    if (free != o->inking) o->shift(free, p);
    if (o && o->inking) {
      o->inkTo(p);
      return;
    }
  } else if (o->inking) {
    o->shift(false, p);
    if (o && o->inking) {
      o->inkTo(p);
      return;
    }
  }
  if (o) o->hover(p);
}

void OverlayView::mousePressEvent(QMouseEvent* event) {
  QPointer<Overlay> o = overlay_;
  if (!o) return;
  if (event->button() == Qt::RightButton) {
    if (!o->live && !o->panels.empty()) {
      o->dismiss();
      o->done(std::nullopt);
    }
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  o->disarmEscape();
  if (!o || o->grabHint(event->position(), this)) return;
  const bool held = drawModifierHeld(flagsOf(event->modifiers()));
  o->down(global(), held == o->live);
}

void OverlayView::mouseReleaseEvent(QMouseEvent* event) {
  QPointer<Overlay> o = overlay_;
  if (!o || event->button() != Qt::LeftButton) return;
  if (o->dropHint()) return;
  o->up(global());
}

void OverlayView::wheelEvent(QWheelEvent* event) {
  QPointer<Overlay> o = overlay_;
  if (!o) return;
  double dy = event->pixelDelta().y();
  if (dy == 0) dy = event->angleDelta().y() / 120.0 * kPointsPerNotch;
  if (!o->live && (event->modifiers() & Qt::ControlModifier)) {
    InputEvent zoom;
    zoom.type = EventType::scrollWheel;
    zoom.flags = flagsOf(event->modifiers());
    zoom.scrollPointDeltaY = dy;
    zoom.scrollLineDeltaY = event->angleDelta().y() / 120.0;
    zoom.location = global();
    if (o->forwardZoomEvent(zoom)) return;
  }
  if (o) o->scroll(dy);
}

void OverlayView::escapeAction() {
  if (!overlay_) return;
  overlay_->quietTapKey();
  if (overlay_) overlay_->escape();
}

void OverlayView::keyReleaseEvent(QKeyEvent* event) {
  if (isModifierKey(event->key())) modifiersChanged(platform::flagsOf(*event) & flag::kShortcutMask & ~platform::modifierFlagOfKey(platform::keyCodeOf(*event).value_or(0)));
}

void OverlayView::keyPressEvent(QKeyEvent* event) {
  QPointer<Overlay> o = overlay_;
  if (!o) return;
  if (isModifierKey(event->key())) {
    modifiersChanged(platform::flagsOf(*event));
    return;
  }
  const bool backtab = event->key() == Qt::Key_Backtab;
  const std::optional<std::uint16_t> code = backtab ? std::optional<std::uint16_t>(key::kTab) : platform::keyCodeOf(*event);
  std::uint64_t flags = flagsOf(event->modifiers());
  if (backtab) flags |= flag::kShift;
  const bool command = flags & flag::kCommand, control = flags & flag::kControl, option = flags & flag::kOption;
  const bool escape = code == key::kEscape;

  // Key equivalents first: Escape and the application's zoom keys.
  if (escape && !o->live) {
    escapeAction();
    return;
  }
  const QString text = event->text();
  static const QString kZoomKeys = QStringLiteral("+=-_0");
  if (!o->live && (command || control) && !(command && control) && !option && text.size() == 1 &&
      kZoomKeys.contains(text)) {
    InputEvent zoom;
    zoom.type = EventType::keyDown;
    zoom.keyCode = code.value_or(0);
    zoom.flags = flags;
    if (o->forwardZoomEvent(zoom)) return;
  }

  // Undo the last stroke: the undo chord of the desk (Control-Z, or Command-Z
  // where Command is the desk's undo), Shift allowed; never with Option.
  if (code == key::kZ && (command || control) && !option && !(command && control)) {
    o->undoInk();
    return;
  }
  if (!escape) o->disarmEscape();
  if (!o) return;
  if (code == key::kReturn || code == key::kKeypadEnter) {
    Picked pick;
    pick.kind = Picked::Kind::window;
    pick.element = QStringLiteral("whole window");
    o->complete(pick);
    return;
  }
  if (code == key::kTab && (flags & flag::kShift) && !control && !option && !command) {
    o->togglePassThrough(static_cast<double>(event->timestamp()) / 1000.0);
    return;
  }
  if (!escape) {
    if (code == Shortcuts::shared().recordKey() && !control && !option && !command && !o->live) {
      if (o->onRecord) o->onRecord();
    }
    return;
  }
  escapeAction();
}

// Two fingers on the touchpad are the start of a pinch, a two-finger double
// tap or a scroll: the overlay lets them through to the application until
// they lift (or a while later when nothing came).
void OverlayView::touchpadFingers(const QTouchEvent& event) {
  int touching = 0;
  bool began = false;
  for (const QEventPoint& p : event.points()) {
    if (p.state() != QEventPoint::State::Released) ++touching;
    if (p.state() == QEventPoint::State::Pressed) began = true;
  }
  if (event.type() == QEvent::TouchCancel) touching = 0;
  if (began && touching > 1) {
    overlay_->beginTwoFingerTouch();
    return;
  }
  const bool lifted = event.type() == QEvent::TouchCancel || event.type() == QEvent::TouchEnd ||
                      std::any_of(event.points().begin(), event.points().end(),
                                  [](const QEventPoint& p) { return p.state() == QEventPoint::State::Released; });
  if (lifted && touching <= 1 && overlay_->zoomingPassThrough) overlay_->scheduleZoomRestore(0.12);
}

bool OverlayView::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      // Tab and Shift-Tab must reach the key table rather than move the focus.
      keyPressEvent(static_cast<QKeyEvent*>(event));
      return true;
    case QEvent::NativeGesture: {
      auto* g = static_cast<QNativeGestureEvent*>(event);
      if (overlay_ && !overlay_->live) {
        if (g->gestureType() == Qt::ZoomNativeGesture) overlay_->handlePinch(g->value(), true);
        if (g->gestureType() == Qt::EndNativeGesture) overlay_->handlePinch(0, true, true);
        if (g->gestureType() == Qt::SmartZoomNativeGesture) overlay_->handleSmartMagnify();
      }
      return true;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      // Only a touchpad's fingers: a touch screen's touches become clicks as usual.
      auto* t = static_cast<QTouchEvent*>(event);
      if (!t->pointingDevice() || t->pointingDevice()->type() != QInputDevice::DeviceType::TouchPad) break;
      if (overlay_ && !overlay_->live) touchpadFingers(*t);
      event->accept();
      return true;
    }
    case QEvent::PaletteChange:
    case QEvent::StyleChange: QWidget::update(); break;
    default: break;
  }
  return QWidget::event(event);
}
