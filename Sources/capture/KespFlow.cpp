// The start and the end of pointing: what a trigger means, the snapshot and
// the overlay, the pick's snapshot, and the target under the pointer.
#include "capture/KespFlow.h"

#include "capture/ContextMedia.h"
#include "media/MediaInfo.h"
#include "overlay/OverlayLookUps.h"
#include "platform/Accessibility.h"
#include "platform/Apps.h"
#include "platform/Env.h"
#include "platform/Permissions.h"
#include "platform/WorkPool.h"
#include "plugins/FigmaRef.h"
#include "plugins/FigmaScene.h"
#include "plugins/Plugins.h"
#include "plugins/ThreeList.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QThreadPool>
#include <QWidget>

#include <algorithm>
#include <cmath>

// The texts KespFlow.h names, made once at start rather than in every file that includes it.
const QString kFeedbackProjectId = QStringLiteral("vesk-feedback");
const QString kReportKeptHere = QStringLiteral("Report saved on this computer: it will be sent once you sign in");
// Followed by how the operator turns reports on.
const QString kReportStaysHere =
    QStringLiteral("Report saved on this computer only: this sync service takes no reports about ostrevin yet; ");

namespace {

using namespace std::chrono_literals;

// A window too faint or too small to be what the user points at.
constexpr double kFaintAlpha = 0.05;
constexpr double kTinySide = 40;

const QString kWholeWindow = QStringLiteral("whole window");

// How long the page's three.js objects are waited for when pointing resumes.
constexpr double kThreeAgainBudget = 0.35;

template <typename F, typename... A>
auto ask(const F& f, A&&... a) -> decltype(f(std::forward<A>(a)...)) {
  using R = decltype(f(std::forward<A>(a)...));
  if (!f) return R{};
  return f(std::forward<A>(a)...);
}

std::int32_t ownPid() { return platform::Apps::shared().ownPid(); }

// The front-most on-screen window under `point`: the pointed window. Our own
// windows that float above the others (the guide card, the hint bars,
// toasts) are seen through: they sit over what the person points at and are
// never what a kesp is about.
std::optional<platform::WindowInfo> windowAt(QPointF point) {
  const std::int32_t own = ownPid();
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
    if (!w.onScreen || !w.bounds || !w.ownerPid) continue;
    if (w.layer && *w.layer >= platform::layer::kScreenSaver) continue;
    if (*w.ownerPid == own && w.layer && *w.layer != platform::layer::kNormal && *w.layer != platform::layer::kModalPanel) {
      continue;
    }
    if (w.alpha && *w.alpha <= kFaintAlpha) continue;
    if (w.bounds->width() <= kTinySide || w.bounds->height() <= kTinySide) continue;
    if (w.bounds->contains(point)) return w;
  }
  return std::nullopt;
}

// The owner of the front-most normal-level window under `point`.
std::optional<std::int32_t> normalWindowApp(QPointF point) {
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
    if (!w.onScreen || !w.bounds || !w.ownerPid || w.layer.value_or(0) != platform::layer::kNormal) continue;
    if (w.bounds->contains(point)) return w.ownerPid;
  }
  return std::nullopt;
}

bool isPanel(const QWidget* w) {
  switch (w->windowType()) {
    case Qt::Tool:
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Drawer:
    case Qt::Sheet:
      return true;
    default:
      return false;
  }
}

// This program's own visible window under the pointer, else its front one.
QWidget* ownWindowUnderMouse(bool fallBackToFront) {
  const QPointF at = platform::Windows::shared().pointer();
  QWidget* front = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || isPanel(w)) continue;
    if (w->frameGeometry().contains(at.toPoint())) return w;
    if (!front || w->isActiveWindow()) front = w;
  }
  return fallBackToFront ? front : nullptr;
}

}  // namespace

PageAgain readPageAgain(const PageAgainInput& in) {
  PageAgain found;
  if (in.three)
    if (auto list = threeLookupApp(in.axApp, kThreeAgainBudget)) found.three = std::make_shared<ThreeList>(std::move(*list));
  if (!in.design) return found;
  const std::optional<QRectF> window = in.frame.isEmpty() ? std::nullopt : std::optional<QRectF>(in.frame);
  found.url = browserURL(in.bundleId, in.axApp, window);
  // The design tool runs in a browser here, where its plug-in reports the
  // layers: the page the person went to is read as the look-ups read it.
  if (!Plugin(Plugin::figma).isOn()) return found;
  const std::optional<FigmaRef> ref = FigmaRef::from(found.url ? found.url : in.url);
  if (!ref) return found;
  if (const auto layout = figmaWebLayout(in.axApp, window))
    if (auto scene = FigmaScene::fetch(*layout, ref->fileKey, in.title))
      found.figmaScene = std::make_shared<FigmaScene>(std::move(*scene));
  return found;
}

KespFlow::KespFlow(Env e, QObject* parent) : QObject(parent), env(std::move(e)) {
  if (!env.readPageAgain) env.readPageAgain = &::readPageAgain;
  if (!env.capture) env.capture = [](const std::shared_ptr<Snap>& s, std::function<void()> done) { s->capture(std::move(done)); };
  if (!env.lookUp) env.lookUp = [](const std::shared_ptr<Snap>& s, std::function<void()> done) { s->lookUp(true, std::move(done)); };
}

KespFlow::~KespFlow() {
  for (platform::TimerId id : timers_) platform::Scheduler::shared().cancel(id);
}

void KespFlow::after(platform::Millis delay, std::function<void()> fn) {
  const FlowRef weak = ref();
  auto id = std::make_shared<platform::TimerId>(0);
  *id = platform::Scheduler::shared().after(delay, [weak, id, fn = std::move(fn)] {
    if (!weak) return;
    std::erase(weak->timers_, *id);
    fn();
  });
  timers_.push_back(*id);
}

void KespFlow::timing(const QString& step, platform::Millis started, std::optional<platform::Millis> at) const {
  const auto ms = (at.value_or(platform::Scheduler::shared().now()) - started).count();
  if (env.log) env.log(QStringLiteral("timing: ") + step + QLatin1Char(' ') + QString::number(ms) + QStringLiteral(" ms"));
}

void KespFlow::changed() {
  if (env.stateChanged) env.stateChanged();
}

bool KespFlow::isPointing() const { return overlay != nullptr && !ask(env.recOn); }

bool KespFlow::holdToDrawAllowed(bool unifiedHoldDraw, bool recorderCapturing) const {
  return unifiedHoldDraw && !recorderCapturing && !ask(env.recOn) && !overlay && !note && !busy &&
         !ask(env.menuOpen) && !ask(env.popupTracking) && !ask(env.signInGateBlocks);
}

// --- Triggers -------------------------------------------------------------------

void KespFlow::optionTap(bool fromMenus) {
  if (ask(env.recOn)) {
    if (env.finishRecording) env.finishRecording();
    return;
  }
  if (fromMenus) {
    if (ask(env.popupTracking)) {
      if (env.popupTap) env.popupTap();
      return;
    }
    if (ask(env.menuOpen) && !note && !overlay) {
      if (env.menuTap) env.menuTap();
      return;
    }
  }
  if (!overlay) {
    if (!note) {
      startNote(false);
    } else {
      revealOpenNote();
    }
    return;
  }
  if (overlay->passThrough()) {
    overlay->togglePassThrough();
    return;
  }
  Picked whole;
  whole.kind = Picked::Kind::window;
  whole.element = kWholeWindow;
  overlay->complete(whole);
}

void KespFlow::startNote(bool report) {
  if (ask(env.signInGateBlocks)) {
    if (env.showBoard) env.showBoard();
    return;
  }
  if (!report) {
    if (!platform::accessibilityGranted() && !kespEnv(QStringLiteral("NO_PROMPT"))) {
      if (ask(env.guideShown)) {
        if (env.openSetup) env.openSetup();
      } else {
        if (env.showCoach) env.showCoach();
        // The guide may have been closed for good: the tap still says why nothing happens.
        if (env.toast) env.toast(kNeedsAccessibility, false);
      }
      return;
    }
    if (note) {
      revealOpenNote();
      return;
    }
  }
  if (busy || ask(env.recOn)) return;

  // The window under the pointer, its windows and the picture are looked
  // up from one reading of the desk, taken now.
  const platform::DeskMoment moment;
  std::optional<Target> target;
  // The accessibility element of the application under the pointer is asked
  // for on its own thread while the window server is asked about the
  // application, rather than after it.
  std::optional<std::int32_t> askedPid;
  std::function<AXElement()> askedElement;
  // So is the picture of the display under the pointer, on a worker: the
  // capture below takes it.
  std::shared_ptr<DisplayShotAhead> shotAhead;
  if (!report) {
    const QPointF pointer = platform::Windows::shared().pointer();
    if (platform::screenRecordingGranted()) {
      for (const platform::DisplayInfo& d : platform::Windows::shared().displays()) {
        if (d.frame.contains(pointer)) {
          shotAhead = DisplayShotAhead::start(d);
          break;
        }
      }
    }
    if (const auto w = windowAt(pointer)) {
      askedPid = *w->ownerPid;
      askedElement = platform::ax::Accessibility::shared().applicationElementSoon(*askedPid);
    }
    target = targetAtMouse();
  } else if (auto own = platform::Apps::shared().application(ownPid())) {
    target = Target{*own, std::nullopt};
  }
  if (!target) {
    // Over an empty desktop with no program in front there is nothing to point at.
    if (!report && env.toast) env.toast(kNothingToPointAt, false);
    return;
  }

  busy = true;
  const platform::Millis started = platform::Scheduler::shared().now();
  std::optional<AXElement> element;
  if (askedElement && askedPid == target->app.pid) element = askedElement();
  std::shared_ptr<Snap> snap = Snap::make(target->app, target->windowID, std::move(element));
  snap->forceReport = report;
  snap->displayShotAhead = std::move(shotAhead);
  if (env.grabClip) snap->clip = env.grabClip();
  if (snap->pid == ownPid()) {
    QWidget* own = report ? ownWindowUnderMouse(true) : kespWindow(target->windowID);
    if (!own && !report) own = ownWindowUnderMouse(true);
    if (own) snap->use(*own);
  }
  // Taken now, written once the overlay's first frame is out: the log's
  // file write need not hold that frame up.
  const platform::Millis found = platform::Scheduler::shared().now();

  const FlowRef weak = ref();
  env.capture(snap, [weak, snap, started] {
    if (!weak) return snap->finishOne();
    weak->timing(QStringLiteral("screenshot"), started);
    snap->finishOne();
    if (weak->overlay) weak->overlay->takeMouse(cursorHeldByApp(*snap));
  });
  env.lookUp(snap, [weak, snap, started] {
    if (weak) weak->timing(QStringLiteral("lookup (url, cwd, video)"), started);
    snap->finishOne();
    if (weak && weak->overlay && !weak->overlay->live()) {
      // The moment shows once it is the one the kesp will name.
      if (snap->media)
        SnapMedia::whenMoment(snap, [weak, frame = snap->frame](const MediaInfo& media) {
          if (weak && weak->overlay && !weak->overlay->live()) weak->overlay->showMediaTime(media, frame);
        });
      weak->overlay->showPluginExtras();
    }
  });

  if (env.makeOverlay) {
    overlay = env.makeOverlay(snap, false, [weak, snap, started](std::optional<Picked> pick) {
      if (weak) weak->pointingEnded(snap, started, std::move(pick));
    });
  }
  timing(QStringLiteral("window found"), started, found);
  if (!overlay) {
    // Nothing to point with: the kesp ends here, as after Escape.
    busy = false;
    changed();
    return;
  }
  timing(QStringLiteral("overlay shown"), started);
  // The guide turns to its pointing card once the overlay's first frame is
  // out: rebuilding the card costs the main thread about a millisecond.
  if (ask(env.guideShown) && env.guidePointing) env.guidePointing();

  overlay->onRecord = [weak, snap] {
    if (!weak) return;
    const bool zoomed = weak->overlay && weak->overlay->zoomedWhilePointing();
    std::optional<std::pair<pid_t, std::uint32_t>> to;
    if (auto w = windowAt(platform::Windows::shared().pointer()); w && w->ownerPid) to = std::make_pair(*w->ownerPid, w->id);
    const auto chosen = weak->retargetedSnap(snap, to);
    if (zoomed) weak->env.capture(chosen, [] {});
    if (weak->env.startRecording) weak->env.startRecording(chosen);
  };
  overlay->onZoomSettled = [weak, snap] {
    if (!weak || !weak->overlay || weak->overlay->live()) return;
    if (platform::screenRecordingGranted()) weak->env.capture(snap, [] {});
  };
  overlay->onResume = [weak, snap] {
    if (!weak) return;
    // The clip then ends now rather than when the kesp started.
    if (weak->env.grabClip)
      if (auto clip = weak->env.grabClip()) snap->clip = std::move(clip);
    weak->env.capture(snap, [weak, snap] {
      if (weak && weak->overlay) weak->overlay->takeMouse(cursorHeldByApp(*snap));
    });
    weak->refreshPage(snap);
  };
  changed();
}

void KespFlow::refreshPage(const std::shared_ptr<Snap>& snap) {
  // The person may have changed the page while the pointer was theirs: what
  // the page offers is read again, and what it no longer offers goes.
  PageAgainInput in{snap->bundleId, snap->axApp, snap->frame, snap->url, snap->title};
  in.three = isBrowser(snap->bundleId) && snap->three != nullptr;
  in.design = isFigmaHost(snap->bundleId) &&
              (FigmaRef::from(snap->url) || snap->bundleId == QLatin1String(kFigmaDesktopId));
  if (!in.three && !in.design) return;
  const FlowRef weak = ref();
  // The snapshot is held weakly away from the main thread: it is let go of
  // on the main thread only.
  platform::workPool().start([read = env.readPageAgain, in, weak, weakSnap = std::weak_ptr<Snap>(snap)] {
    PageAgain found = read(in);
    platform::onMain([weak, weakSnap, in, found = std::move(found)] {
      const std::shared_ptr<Snap> snap = weakSnap.lock();
      if (!snap) return;
      if (in.three) snap->three = found.three;
      if (in.design) {
        if (found.url) snap->url = found.url;
        snap->figmaScene = found.figmaScene;
      }
      if (weak && weak->overlay && !weak->overlay->live()) weak->overlay->showPluginExtras();
    });
  });
}

void KespFlow::revealOpenNote() {
  if (!note) return;
  note->revealOpen();
  if (ask(env.guideShown) && env.guideWriting && note->window())
    env.guideWriting(QRectF(note->window()->frameGeometry()));
}

void KespFlow::reportProblem() {
  if (note) {
    note->chooseProject(kFeedbackProjectId);
    note->bringForward();
    return;
  }
  if (busy) return;
  const FlowRef weak = ref();
  const auto start = [weak] {
    if (weak) weak->startNote(true);
  };
  if (ask(env.ownFrontWindow)) {
    platform::Apps::shared().activate(ownPid());
    after(kReportOverWindowDelay, start);
  } else {
    if (env.showBoard) env.showBoard();
    after(kReportOverBoardDelay, start);
  }
}

void KespFlow::startAttachCapture(const QString& project, qint64 id, const QString& title) {
  pendingAttach = PendingAttach{project, id, title};
  platform::Apps::shared().hide(ownPid());
  after(kAttachDelay, [this] { startNote(false); });
}

void KespFlow::cancelPointing() {
  if (!overlay || !overlay->hasPanels()) return;
  overlay->dismiss();
  overlay->done(std::nullopt);
}

// --- The end of pointing ------------------------------------------------------------

void KespFlow::pointingEnded(const std::shared_ptr<Snap>& snap, platform::Millis started, std::optional<Picked> pick) {
  const bool zoomed = overlay && overlay->zoomedWhilePointing();
  // The overlay may be the caller: it goes once the call has returned.
  std::shared_ptr<PointingOverlay> ended(std::move(overlay));
  platform::onMain([ended] {});

  if (pick) {
    timing(QStringLiteral("picked"), started);
    const auto chosen = retargetedSnap(snap, pick->targetWindow);
    if (!zoomed) {
      openNote(chosen, *pick, QString(), std::nullopt);
    } else {
      const FlowRef weak = ref();
      env.capture(chosen, [weak, chosen, pick = *pick, started] {
        if (!weak) return;
        weak->timing(QStringLiteral("zoomed recapture"), started);
        weak->openNote(chosen, pick, QString(), std::nullopt);
      });
    }
    changed();
    return;
  }

  busy = false;
  if (env.guideCancelled) env.guideCancelled();
  // The focus goes back where the user was.
  const auto front = platform::Apps::shared().frontmost();
  if (front && front->pid == ownPid() && snap->pid != ownPid()) platform::Apps::shared().activate(snap->pid);
  after(kRestoreWindowsDelay, [] { KespWindowsAway::restore(); });
  changed();
}

std::shared_ptr<Snap> KespFlow::retargetedSnap(const std::shared_ptr<Snap>& from,
                                               std::optional<std::pair<pid_t, std::uint32_t>> to) {
  if (!to || from->forceReport) return from;
  if (to->first == from->pid && (!from->windowID || *from->windowID == to->second)) return from;
  const auto app = platform::Apps::shared().application(to->first);
  if (!app || (!app->regular && app->pid != ownPid())) return from;

  std::shared_ptr<Snap> snap = Snap::make(*app, to->second);
  if (snap->pid == ownPid()) {
    QWidget* own = kespWindow(to->second);
    if (!own) own = ownWindowUnderMouse(false);
    if (own) snap->use(*own);
  }
  snap->clip = from->clip;
  if (env.log) {
    env.log(QStringLiteral("retargeted kesp from ") + from->appName + QStringLiteral(" to ") + snap->appName +
            QStringLiteral(" (window ") + QString::number(to->second) + QStringLiteral(")"));
  }
  env.capture(snap, [snap] { snap->finishOne(); });
  const FlowRef weak = ref();
  env.lookUp(snap, [weak, snap] {
    snap->finishOne();
    if (weak && weak->env.lookedUp) weak->env.lookedUp(snap);
  });
  return snap;
}

// --- The pointed target -----------------------------------------------------------------

std::optional<KespFlow::Target> KespFlow::targetAtMouse() {
  if (auto w = windowAt(platform::Windows::shared().pointer())) {
    if (auto app = platform::Apps::shared().application(*w->ownerPid); app && (app->regular || app->pid == ownPid())) {
      return Target{*app, w->id};
    }
  }
  if (auto app = appInFront()) return Target{*app, std::nullopt};
  return std::nullopt;
}

std::optional<platform::RunningApp> KespFlow::appInFront() {
  auto& apps = platform::Apps::shared();
  const auto front = apps.frontmost();
  if (!front) return std::nullopt;
  if (front->pid != ownPid()) return front;
  const auto pid = normalWindowApp(platform::Windows::shared().pointer());
  if (!pid || *pid == ownPid()) return front;
  const auto app = apps.application(*pid);
  if (app && app->regular) return app;
  return front;
}

QWidget* KespFlow::kespWindow(std::optional<platform::WindowId> id) {
  if (!id) return nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && !isPanel(w) && w->internalWinId() && static_cast<platform::WindowId>(w->internalWinId()) == *id) {
      return w;
    }
  }
  return nullptr;
}

// --- Our own windows while our panels take the keyboard ----------------------------------

namespace KespWindowsAway {

namespace {
QMetaObject::Connection& observer() {
  static QMetaObject::Connection c;
  return c;
}
}  // namespace

std::vector<QPointer<QWidget>>& hidden() {
  static std::vector<QPointer<QWidget>> list;
  return list;
}

namespace {
// A window put away that the person shows or closes meanwhile is theirs
// again: the end of the note leaves it as they left it (a board window they
// closed stays closed, its model stopped).
class TakenBack final : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show || e->type() == QEvent::Close) {
      auto& list = hidden();
      list.erase(std::remove_if(list.begin(), list.end(), [o](const QPointer<QWidget>& w) { return !w || w == o; }),
                 list.end());
      o->removeEventFilter(this);
    }
    return false;
  }
};

TakenBack& takenBack() {
  static auto* filter = new TakenBack;  // lives as long as the program
  return *filter;
}
}  // namespace

void putAway(QWidget* w) {
  w->hide();
  hidden().emplace_back(w);
  w->installEventFilter(&takenBack());
}

void watch() {
  if (observer()) return;
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return;
  observer() = QObject::connect(app, &QGuiApplication::applicationStateChanged, app, [](Qt::ApplicationState s) {
    if (s != Qt::ApplicationActive) restore();
  });
}

void restore() {
  if (observer()) QObject::disconnect(observer());
  observer() = {};
  const std::vector<QPointer<QWidget>> taken = std::exchange(hidden(), {});
  for (const QPointer<QWidget>& w : taken) {
    if (w) w->removeEventFilter(&takenBack());
    // Windows the user brought back or minimised meanwhile stay as they are.
    if (!w || w->isVisible() || w->isMinimized()) continue;
    const bool was = w->testAttribute(Qt::WA_ShowWithoutActivating);
    w->setAttribute(Qt::WA_ShowWithoutActivating, true);
    w->show();
    w->lower();
    w->setAttribute(Qt::WA_ShowWithoutActivating, was);
  }
}

}  // namespace KespWindowsAway

void activateKesp(std::optional<platform::WindowId> keepAbove) {
  if (keepAbove) {
    std::vector<QWidget*> away;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && !isPanel(w) && !(w->windowFlags() & Qt::WindowStaysOnTopHint)) away.push_back(w);
    }
    if (!away.empty()) {
      for (QWidget* w : away) KespWindowsAway::putAway(w);
      KespWindowsAway::watch();
    }
  }
  // Our panels take the keyboard themselves; a normal window of ours that is
  // still up comes forward with them.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && !isPanel(w)) {
      w->activateWindow();
      break;
    }
  }
}
