#include "overlay/Overlay.h"

#include "overlay/OverlayHint.h"
#include "overlay/OverlayView.h"
#include "platform/Apps.h"
#include "platform/BoardLogFile.h"
#include "platform/Input.h"
#include "platform/Panels.h"
#include "platform/Permissions.h"
#include "platform/Screenshots.h"
#include "platform/WorkPool.h"
#include "plugins/Plugins.h"
#include "ui/KespView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QThreadPool>

#include <algorithm>

#include <chrono>

using namespace std::chrono_literals;
using platform::Millis;

namespace {

// The first Escape after strokes arms the discard for this long.
constexpr auto kEscapeArmed = 4s;
// The Control-Escape prompt of a recording shows this long.
constexpr auto kControlEscPrompt = 3s;
// Scrolling this many points moves the highlight one step along the chain.
constexpr double kScrollStep = 3;

Millis now() { return platform::Scheduler::shared().now(); }

// The Qt screen that shows a display: by name, else in the same place.
QScreen* screenFor(const platform::DisplayInfo& d, std::size_t index) {
  const auto screens = QGuiApplication::screens();
  for (QScreen* s : screens) {
    if (!d.name.isEmpty() && s->name() == d.name) return s;
  }
  for (QScreen* s : screens) {
    const double r = s->devicePixelRatio();
    const QPointF corner(s->geometry().topLeft());
    if (corner * r == d.frame.topLeft() || corner == d.frame.topLeft()) return s;
  }
  if (index < std::size_t(screens.size())) return screens[qsizetype(index)];
  return QGuiApplication::primaryScreen();
}

// The display as it shows now, our own windows left out where the backend
// can; black when it cannot be taken, so the panel still covers the screen.
QImage displayPicture(const platform::DisplayInfo& d, std::int32_t ownPid) {
  const QSize pixels = d.frame.size().toSize();
  platform::Shot shot = platform::Screenshots::shared().shootDisplay(d.id, {ownPid}, pixels);
  QImage picture = shot.ok() ? shot.image : QImage();
  if (picture.isNull()) {
    picture = QImage(pixels, QImage::Format_RGB32);
    picture.fill(Qt::black);
  }
  return picture;
}

// The snapshot's own picture of the whole display serves when it has one:
// it was taken at the tap, a moment ago, with our windows left out too.
QImage tapPicture(const platform::DisplayInfo& d, std::int32_t ownPid, const Snap& snap) {
  const QSize pixels = d.frame.size().toSize();
  if (snap.fullImage && snap.fullFrame == d.frame && snap.fullImage->size() == pixels) return *snap.fullImage;
  if (snap.image && snap.imageFrame == d.frame && snap.image->size() == pixels) return *snap.image;
  return displayPicture(d, ownPid);
}

// Where a panel leaves the screen beneath showing, so that the window server
// never tells a program that the picture hides its window whole: told so, a
// browser calls its page hidden and pauses a muted video the person saw
// playing. One pixel of each window that shows, other than ours: inside the
// largest part of it that no window above covers, a little in from that
// part's bottom-right corner, where the program draws its own content rather
// than a border and where a person seldom points.
constexpr double kShowingInset = 8;

std::vector<QPointF> pixelsLeftShowing(const std::vector<platform::WindowInfo>& windows, std::int32_t ownPid) {
  std::vector<QPointF> points;
  QRegion above;
  // Front-most first: each window is covered by those listed before it.
  for (const platform::WindowInfo& w : windows) {
    if (!w.onScreen || !w.bounds) continue;
    const QRect bounds = w.bounds->toAlignedRect();
    const QRegion showing = QRegion(bounds) - above;
    above += bounds;
    if (w.ownerPid == ownPid || showing.isEmpty()) continue;
    QRect largest;
    for (const QRect& r : showing)
      if (qint64(r.width()) * r.height() > qint64(largest.width()) * largest.height()) largest = r;
    const double dx = std::min(kShowingInset, largest.width() / 2.0), dy = std::min(kShowingInset, largest.height() / 2.0);
    points.emplace_back(largest.x() + largest.width() - dx, largest.y() + largest.height() - dy);
  }
  return points;
}

// Panels outlive the overlay that showed them. Making a full-screen window
// and its backing store is the slowest part of showing the overlay, so after
// a kesp its panels wait here hidden, one per display, and the next tap
// shows windows that already exist.
std::vector<QPointer<OverlayView>>& sparePanels() {
  static std::vector<QPointer<OverlayView>> spares;
  static const bool cleared = [] {
    // Hidden panels must not outlive the application's connection to the display.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QObject::connect(app, &QCoreApplication::aboutToQuit, [] {
        for (const auto& view : spares) delete view.data();
        spares.clear();
      });
    }
    return true;
  }();
  (void)cleared;
  return spares;
}

// How a display's panel maps it: its top-left corner and Qt's scale of its screen.
ScreenMap mapOf(const platform::DisplayInfo& d, const QScreen* screen) {
  return ScreenMap{d.frame.topLeft(), screen ? screen->devicePixelRatio() : 1.0};
}

OverlayView* makePanel(const platform::DisplayInfo& d, QScreen* screen, bool opaque) {
  const ScreenMap map = mapOf(d, screen);
  auto* view = new OverlayView(screen, map, d.frame, opaque);
  QRect geometry(QPointF(d.frame.topLeft() / map.ratio).toPoint(), QSizeF(d.frame.size() / map.ratio).toSize());
  // Qt scales a screen's size but keeps the corner of a screen that is not
  // at the origin where the window server has it: the panel goes to the
  // screen's own corner, whichever way it was counted.
  if (screen) geometry.moveTopLeft(screen->geometry().topLeft());
  if (screen) view->setScreen(screen);
  view->setGeometry(geometry);
  view->winId();  // the window itself, made now rather than when it shows
  return view;
}

// A waiting panel for the display, or a new one.
OverlayView* takePanel(const platform::DisplayInfo& d, QScreen* screen, bool opaque) {
  auto& spares = sparePanels();
  for (auto it = spares.begin(); it != spares.end(); ++it) {
    if (*it && (*it)->fits(screen, mapOf(d, screen), d.frame, opaque)) {
      OverlayView* view = *it;
      spares.erase(it);
      view->lendPictureMemory(false);
      return view;
    }
  }
  return makePanel(d, screen, opaque);
}

// A hidden panel goes back to wait for the next overlay, unless one for the
// same display already waits.
void keepPanel(OverlayView* view) {
  view->detach();
  auto& spares = sparePanels();
  std::erase_if(spares, [](const QPointer<OverlayView>& v) { return v.isNull(); });
  for (const auto& spare : spares) {
    if (spare->fits(view->screenOf(), view->map(), view->displayFrame(), view->opaque())) {
      view->deleteLater();
      return;
    }
  }
  spares.emplace_back(view);
  view->lendPictureMemory(true);
}

// Waiting panels that fit none of the displays (the desk or its compositing
// manager changed) go.
void dropStalePanels(const std::vector<platform::DisplayInfo>& displays, bool opaque) {
  auto& spares = sparePanels();
  std::erase_if(spares, [&](const QPointer<OverlayView>& v) {
    if (!v) return true;
    for (std::size_t i = 0; i < displays.size(); ++i) {
      QScreen* screen = screenFor(displays[i], i);
      if (v->fits(screen, mapOf(displays[i], screen), displays[i].frame, opaque)) return false;
    }
    v->deleteLater();
    return true;
  });
}

}  // namespace

void Overlay::preparePanels() {
  const auto displays = platform::Windows::shared().displays();
  const bool opaque = !platform::Panels::shared().compositorRunning();
  dropStalePanels(displays, opaque);
  auto& spares = sparePanels();
  for (std::size_t i = 0; i < displays.size(); ++i) {
    QScreen* screen = screenFor(displays[i], i);
    const ScreenMap map = mapOf(displays[i], screen);
    const bool waiting = std::any_of(spares.begin(), spares.end(), [&](const QPointer<OverlayView>& v) {
      return v->fits(screen, map, displays[i].frame, opaque);
    });
    if (!waiting) spares.emplace_back(makePanel(displays[i], screen, opaque));
  }
}

void Overlay::warmPanels() {
  for (const QPointer<OverlayView>& view : sparePanels()) {
    if (view) view->warmPictureMemory();
  }
  // The hint bar of the next overlay, on the primary display's panel, which
  // is the first.
  for (const QPointer<OverlayView>& view : sparePanels()) {
    if (!view) continue;
    QWidget* waiting = view->takeKept();
    view->keep(waiting ? waiting : HintBar::ahead(view));
    break;
  }
}

void Overlay::warmPanelsOnServer() {
  // The server reads the memory of every window of ours at once: any panel
  // names the program.
  for (const QPointer<OverlayView>& view : sparePanels()) {
    if (!view) continue;
    const auto window = static_cast<platform::WindowId>(view->winId());
    platform::workPool().start([window] { (void)platform::Panels::shared().warmDrawing(window); });
    return;
  }
}

Overlay::Overlay(std::shared_ptr<Snap> s, bool isLive, Done d)
    : snap(std::move(s)),
      live(isLive),
      done(std::move(d)),
      axOn(platform::accessibilityGranted()),
      shotOn(platform::screenRecordingGranted()) {
  ownPid_ = platform::Apps::shared().ownPid();
  open();
}

Overlay::~Overlay() {
  dismiss();
  cancelTimers();
}

void Overlay::cancelTimers() {
  for (platform::TimerId id : timers_) platform::Scheduler::shared().cancel(id);
  timers_.clear();
  if (zoomRestoreTimer_) platform::Scheduler::shared().cancel(*zoomRestoreTimer_);
  zoomRestoreTimer_.reset();
  if (lookAgainTimer_) platform::Scheduler::shared().cancel(*lookAgainTimer_);
  lookAgainTimer_.reset();
  slowLookAgain_ = false;
  stopUnheardMotion();
}

void Overlay::open() {
  const auto displays = platform::Windows::shared().displays();
  const QPointF pointer = platform::Windows::shared().pointer();
  if (displays.empty()) {
    // Nothing to point on: the kesp ends at once rather than waiting for a
    // pick that can never come.
    QPointer<Overlay> self(this);
    platform::onMain([self] {
      if (self && !self->finished_) {
        self->finished_ = true;
        self->done(std::nullopt);
      }
    });
    return;
  }
  std::size_t home = 0;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (displays[i].frame.intersects(snap->frame)) {
      home = i;
      break;
    }
  }
  // Without a compositing manager a clear window shows nothing of what is
  // beneath, so each panel paints the screen as it was at the tap. The
  // pictures are taken before any panel shows. A live overlay paints no
  // picture: the application goes on beneath it, and its panels show only
  // what they draw.
  const bool composited = platform::Panels::shared().compositorRunning();
  std::vector<QImage> pictures(displays.size());
  std::vector<QPointF> leftShowing;
  if (!composited && !live) {
    for (std::size_t i = 0; i < displays.size(); ++i) pictures[i] = tapPicture(displays[i], ownPid_, *snap);
    leftShowing = pixelsLeftShowing(platform::Windows::shared().windowList(), ownPid_);
  }
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const platform::DisplayInfo& d = displays[i];
    QScreen* screen = screenFor(d, i);
    OverlayView* view = takePanel(d, screen, !composited);
    QImage picture = pictures[i];
    if (!picture.isNull()) picture.setDevicePixelRatio(view->map().ratio);
    view->attach(this, picture);
    stripViews.emplace_back(view->addStrips());
    if (live && !composited) view->showOnlyScene();
    if (!live && !composited) view->leaveShowing(leftShowing);
    platform::Panels::shared().keepAboveAll(static_cast<platform::WindowId>(view->winId()));
    // The bar waiting with the panel serves, rebuilt only if it would look
    // different; a bar kept on a panel that is not the home one goes.
    QWidget* waiting = view->takeKept();
    if (i == home) {
      hint_ = qobject_cast<HintBar*>(waiting);
      if (hint_) {
        waiting = nullptr;
        hint_->serve(this);
      } else {
        hint_ = new HintBar(this, view);
        hint_->resize(1, 1);
        hint_->rebuild();
      }
    }
    if (waiting) {
      waiting->hide();
      waiting->deleteLater();
    }
    view->show();
    view->raise();
    panels.emplace_back(view);
  }
  dropStalePanels(displays, !composited);
  OverlayView* key = panels.front();
  for (const auto& view : panels) {
    if (view->displayFrame().contains(pointer)) key = view;
  }
  key->activateWindow();
  key->setFocus();
  platform::Panels::shared().grabInput(static_cast<platform::WindowId>(key->winId()));
  // show() returns once the window server has mapped the panels, and the
  // grabs are on their way ahead of any drawing: the first frame is painted
  // and sent now, the very paint the server's expose event would bring about
  // once it had come round the event loop. That event then finds nothing
  // left to paint and only shows the same picture again.
  for (const auto& view : panels) {
    view->setAttribute(Qt::WA_Mapped);
    view->repaint();
  }
  QPointer<Overlay> self(this);
  // Whether the grabs held is asked after the first frame, which need not
  // wait for the answer. By then a recording may have let the input go to
  // the application on purpose: nobody else holds it then.
  platform::onMain([self] {
    if (self && !self->panels.empty() && !self->passThrough && !platform::Panels::shared().inputHeld()) {
      appendBoardLog(QStringLiteral("pointing: another program holds the pointer or the keyboard; "
                                    "clicks and keys may reach it instead of the overlay"));
      // An open menu is what holds them most of the time: its items are
      // offered here and the menu goes.
      if (!self->live) self->takeFromOpenMenu();
    }
  });
  desktopWatch_ = platform::Windows::shared().onDesktopSwitch([self] {
    if (self) self->desktopSwitched();
  });

  if (axOn && snap->pid != ownPid_ && snap->axApp) {
    // Applications that build their tree on demand expose it once asked.
    AXElement app = snap->axApp;
    platform::workPool().start([app] {
      platform::ax::Accessibility::shared().setAttribute(app, platform::ax::kManualAccessibility, true);
    });
  }
  if (!live) {
    platform::onMain([self] {
      if (self) self->firstHover();
    });
    // A pinch over the application beneath already zooms it: the overlay
    // only lets the mouse through until the pinch settles.
    zoomMonitors_.push_back(platform::Input::shared().subscribePinches([self](const platform::PinchStep& step) {
      if (self && !self->passThrough) self->handlePinch(step.magnification, false, step.ended);
    }));
    zoomMonitors_.push_back(platform::Input::shared().addMonitor(
        platform::maskBit(platform::EventType::mouseMoved), platform::MonitorScope::global,
        [self](const platform::InputEvent&) {
          if (self && self->zoomingPassThrough) self->scheduleZoomRestore(0.08);
        }));
    watchUnheardMotion();
  }
}

void Overlay::firstHover() {
  if (panels.empty() || dragStart) return;
  if (snap->bundleId == QLatin1String(kFigmaDesktopId)) return;
  hover(platform::Windows::shared().pointer());
}

void Overlay::takeMouse(bool activate) {
  if (panels.empty() || passThrough) return;
  if (activate) {
    activateKesp(snap->pid == ownPid_ ? std::nullopt : snap->windowID);
  }
  const QPointF pointer = platform::Windows::shared().pointer();
  OverlayView* key = panels.front();
  for (const auto& view : panels) {
    if (view && view->displayFrame().contains(pointer)) key = view;
  }
  if (!key) return;
  key->raise();
  key->activateWindow();
  key->setFocus();
  platform::Panels::shared().grabInput(static_cast<platform::WindowId>(key->winId()));
}

void Overlay::scroll(double delta) {
  scrollSum += delta;
  const std::size_t n = ownChainMeta.empty() ? chain.size() : ownChainMeta.size();
  if (std::abs(scrollSum) >= kScrollStep && n > 0) {
    depth += scrollSum > 0 ? 1 : -1;
    scrollSum = 0;
    update();
  }
}

void Overlay::down(QPointF p, bool allows) {
  if (!live && targets.empty() && !snap->forceReport) {
    hoverWinAt = kDistantPast;
    lookAgainNow();
    hover(p);
  }
  if (inking) {
    inking = false;
    if (!ink.empty() && ink.back().size() < 2) ink.pop_back();
    showInk();
    if (!live) hover(p);
  }
  allowsPointPick = allows;
  dragStart = p;
  dragItems.clear();
  dragAX.clear();
  dragAXFor.reset();
  dragAXAt = kDistantPast;
  dragWinCache = {};
  dragSimDone = false;
}

std::int32_t Overlay::processInQuestion() const { return snap->forceReport ? snap->pid : currentPid(); }

void Overlay::up(QPointF p) {
  if (!dragStart) return;
  QPointer<Overlay> self(this);
  if (drag && drag->width() > 5 && drag->height() > 5) {
    regionPick(*drag);
  } else {
    pointPick(p);
  }
  if (!self) return;
  dragStart.reset();
  dragWinCache = {};
}

void Overlay::pointPick(QPointF p) {
  if (!allowsPointPick) return;
  if (live && axOn && (chain.empty() || !highlight || !highlight->contains(p))) {
    // A draw-modifier click during a recording names what a tap there would:
    // unless the pointing in hand already shows the element there, the
    // application and the element are read at the very point, now, not kept
    // from an earlier pick, skipped for the click under way or for the last
    // reading's age.
    chain.clear();
    const std::optional<QPointF> start = dragStart;
    dragStart.reset();
    liveAppAt = kDistantPast;
    extThrottle.reset();
    hover(p);
    dragStart = start;
  }
  const bool own = processInQuestion() == ownPid_;
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.point = p;
  if (exactAt) {
    if (auto hit = exactAt(p)) {
      pick.rect = hit->rect;
      pick.element = targetRole + QStringLiteral(" '") + hit->name + QLatin1Char('\'');
      complete(std::move(pick));
      return;
    }
  }
  if (!own && !chain.empty() && platform::ax::attribute(chain.front(), platform::ax::kRole) ==
                                    platform::ax::Value(QString::fromLatin1(platform::ax::kWebAreaRole))) {
    // The click may reach into the page: look again at the very point.
    dragStart.reset();
    hover(p);
  }
  if (target && target->rect.contains(p)) {
    pick.rect = target->rect;
    pick.element = label;
  } else if (ownChainMeta.empty() && chain.empty()) {
    pick.element = axOn ? QStringLiteral("nothing readable here") : QStringLiteral("a point (no Accessibility permission)");
  } else {
    const bool canvas = isCanvas(depth, highlight, label, activeFrame());
    if (!canvas) {
      pick.rect = highlight;
      pick.element = label;
    } else {
      pick.element = QStringLiteral("point on canvas");
    }
    if (depth >= 0 && std::size_t(depth) < ownChainMeta.size()) {
      pick.axPath = ownChainMeta[std::size_t(depth)].path;
    } else if (depth >= 0 && std::size_t(depth) < chain.size()) {
      const std::span<const AXElement> run(chain.data() + depth, chain.size() - std::size_t(depth));
      pick.axPath = axPath(run);
      // The element's ids and classes are the "Web pages" plug-in's: off, no
      // pick carries them, so neither the note, the kesp nor a talk does.
      if (Plugin(Plugin::web).isOn()) pick.dom = axDomComponent(run);
      if (!canvas) pick.axElement = chain[std::size_t(depth)];
    }
  }
  complete(std::move(pick));
}

void Overlay::regionPick(const QRectF& box) {
  std::vector<RegionItem> items = regionTargets(box);
  for (RegionItem& item : finalItems(box)) items.push_back(std::move(item));
  Picked pick;
  pick.kind = Picked::Kind::region;
  pick.point = box.center();
  pick.rect = box;
  pick.element = regionElement(items.size());
  for (const RegionItem& item : items) {
    pick.items << item.label;
    pick.itemRects.push_back(item.rect);
  }
  complete(std::move(pick));
}

void Overlay::complete(Picked pick) {
  for (const auto& stroke : ink) {
    if (stroke.size() >= 2) pick.ink.push_back(stroke);
  }
  if (live) {
    if (pick.kind == Picked::Kind::window) {
      onFinish();
      return;
    }
    drag.reset();
    dragStart.reset();
    dragItems.clear();
    pick.casual = false;
    ink.clear();
    showInk();
    onPick(pick);
    redraw();
    return;
  }
  if (panels.empty() || finished_) return;
  completing = true;
  if (targets.empty() && !snap->forceReport) {
    QPointF at = platform::Windows::shared().pointer();
    if (pick.kind == Picked::Kind::point && pick.point) at = *pick.point;
    if (pick.kind == Picked::Kind::region) at = pick.rect ? pick.rect->center() : pick.point.value_or(at);
    if (auto w = windowAt(at)) pick.targetWindow = std::make_pair(pid_t(w->pid), w->id);
  }
  dismiss();
  finished_ = true;
  done(std::move(pick));
}

void Overlay::dismiss() {
  if (panels.empty()) return;
  desktopWatch_.reset();
  if (zoomRestoreTimer_) platform::Scheduler::shared().cancel(*zoomRestoreTimer_);
  zoomRestoreTimer_.reset();
  zoomingPassThrough = false;
  liveTapDragging = false;
  ownChainMeta.clear();
  ownThrottle.reset();
  extThrottle.reset();
  if (hint_) hint_->unfloat();
  // A bar on its panel (not floated, nor hidden while zooming) waits there
  // for the next overlay, which most of the time shows it as it is.
  if (hint_ && !hint_->isHidden()) {
    if (auto* home = qobject_cast<OverlayView*>(hint_->parentWidget())) {
      hint_->leave();
      home->keep(hint_);
    }
  }
  zoomMonitors_.clear();
  passTap_.reset();
  platform::Panels::shared().releaseInput();
  for (const auto& view : panels) {
    if (!view) continue;
    view->hide();
    keepPanel(view);
  }
  panels.clear();
  stripViews.clear();
  hint_ = nullptr;
  if (banner_) {
    banner_->hide();
    banner_->deleteLater();
  }
  banner_ = nullptr;
}

void Overlay::escape() {
  escHintUntil.reset();
  bool strokes = false;
  for (const auto& stroke : ink) strokes = strokes || stroke.size() > 1;
  const bool armed = escArmed && now() - *escArmed < kEscapeArmed;
  if ((!live && !strokes) || armed) {
    escArmed.reset();
    if (!panels.empty() && !finished_) {
      dismiss();
      finished_ = true;
      done(std::nullopt);
    }
    return;
  }
  const Millis at = now();
  escArmed = at;
  QApplication::beep();
  rebuildBar();
  QPointer<Overlay> self(this);
  timers_.push_back(platform::Scheduler::shared().after(std::chrono::duration_cast<Millis>(kEscapeArmed), [self, at] {
    if (self && self->escArmed == at) {
      self->escArmed.reset();
      self->rebuildBar();
    }
  }));
}

void Overlay::promptControlEsc() {
  if (!live || escArmed) return;
  const Millis until = now() + std::chrono::duration_cast<Millis>(kControlEscPrompt);
  escHintUntil = until;
  rebuildBar();
  QPointer<Overlay> self(this);
  timers_.push_back(
      platform::Scheduler::shared().after(std::chrono::duration_cast<Millis>(kControlEscPrompt), [self, until] {
        if (self && self->escHintUntil == until) {
          self->escHintUntil.reset();
          self->rebuildBar();
        }
      }));
}

void Overlay::disarmEscape() {
  if (!escArmed && !escHintUntil) return;
  escArmed.reset();
  escHintUntil.reset();
  rebuildBar();
}

void Overlay::rebuildBar() {
  if (hint_) hint_->rebuild();
}

void Overlay::refreshHints() {
  if (hint_) hint_->refresh();
}

void Overlay::floatHint() {
  if (hint_) hint_->floatAbove();
}

bool Overlay::grabHint(QPointF viewPoint, QWidget*) { return hint_ && hint_->grab(viewPoint); }
bool Overlay::dragHint(QPointF viewPoint, QWidget*) { return hint_ && hint_->dragTo(viewPoint); }
bool Overlay::dropHint() { return hint_ && hint_->drop(); }

void Overlay::redraw() {
  for (const auto& view : panels) {
    if (view) view->refresh();
  }
}

QRectF Overlay::activeFrame() const {
  if (!live && targets.empty() && !snap->forceReport && hoverWin) return hoverWin->frame;
  return snap->frame;
}

std::int32_t Overlay::currentPid() const {
  if (live) return liveAppPid != 0 ? liveAppPid : snap->pid;
  if (!targets.empty() || snap->forceReport) return snap->pid;
  return hoverAppPid != 0 ? hoverAppPid : snap->pid;
}

bool Overlay::isSimHere() const {
  const std::int32_t pid = currentPid();
  if (pid == snap->pid) return snap->bundleId == QLatin1String(kSimulatorId);
  auto app = platform::Apps::shared().application(pid);
  return app && app->bundleId == QLatin1String(kSimulatorId);
}

AXElement Overlay::hitApp() const {
  if (live) {
    if (liveAppPid != 0 && liveAppPid != snap->pid && liveApp) return liveApp;
    return snapApp();
  }
  if (targets.empty() && !snap->forceReport && hoverAppPid != 0 && hoverAppPid != snap->pid && hoverApp) {
    return hoverApp;
  }
  return snapApp();
}

OverlayScene Overlay::scene() const {
  OverlayScene s;
  s.live = live;
  s.passThrough = passThrough;
  s.activeFrame = activeFrame();
  s.highlight = highlight;
  s.label = label;
  s.depth = depth;
  s.drag = drag;
  s.dragItems = dragItems;
  return s;
}

OverlayView* Overlay::homeView() const { return hint_ ? qobject_cast<OverlayView*>(hint_->parentWidget()) : nullptr; }

void Overlay::retakePictures() {
  const auto displays = platform::Windows::shared().displays();
  for (const auto& view : panels) {
    if (!view || !view->opaque()) continue;
    const auto d = std::find_if(displays.begin(), displays.end(),
                                [&](const platform::DisplayInfo& info) { return info.frame == view->displayFrame(); });
    if (d == displays.end()) continue;
    QImage picture = displayPicture(*d, ownPid_);
    picture.setDevicePixelRatio(view->map().ratio);
    view->setBackground(std::move(picture));
  }
  // The windows may have moved, come or gone while the person worked.
  const std::vector<QPointF> leftShowing = pixelsLeftShowing(platform::Windows::shared().windowList(), ownPid_);
  for (const auto& view : panels)
    if (view && view->opaque()) view->leaveShowing(leftShowing);
}

void Overlay::setPanelsPassInput(bool passes) {
  for (const auto& view : panels) {
    if (view) view->setPassesInput(passes);
  }
}
