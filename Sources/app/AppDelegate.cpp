#include "app/AppDelegate.h"

#include "app/MainEntry.h"
#include "app/PermissionHelper.h"
#include "app/Style.h"
#include "boardhost/AgentSetup.h"
#include "board/BoardWindow.h"
#include "boardhost/BoardServer.h"
#include "boardhost/Report.h"
#include "boardhost/Retention.h"
#include "capture/Context.h"

#include "platform/Defaults.h"
#include "platform/Env.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Permissions.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QUrl>

#include <chrono>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Delays of the launch sequence, counted from the step that schedules them.
constexpr auto kEarlyGuideDelay = 600ms;
constexpr auto kFeedbackProjectDelay = 1000ms;
constexpr int kFeedbackProjectTries = 10;
constexpr auto kFirstRunWindowDelay = 400ms;
constexpr auto kAccessibilityChangeDelay = 500ms;
constexpr auto kUsageTimeout = 30000ms;

const QString kSeenTutorial = QStringLiteral("seenTutorial");
const QString kCoachResume = QStringLiteral("coachResume");
const QString kTutorialResume = QStringLiteral("tutorialResume");

const QString kNoTrayNotice = QStringLiteral(
    "ostrevin: no system tray is available; ostrevin keeps running and shows its icon once a tray appears");

template <typename F>
bool ask(const F& f) {
  return f && f();
}

QString yesNo(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

AppDelegate::Hooks AppDelegate::defaultHooks() {
  Hooks h;
  h.accessibilityGranted = [] { return platform::accessibilityGranted(); };
  h.screenRecordingGranted = [] { return platform::screenRecordingGranted(); };
  h.observeAccessibility = [](std::function<void()> changed) {
    return platform::Permissions::shared().onChange(std::move(changed));
  };
  h.askPermission = [](const QString& anchor) { ::askPermission(anchor); };
  h.boardBase = [] { return API::base(); };
  h.boardStatusItem = [] { return BoardServer::shared().statusItem(); };
  h.boardUpdateMenu = [] { BoardServer::shared().updateMenu(); };
  h.boardStart = [] {
    // The host reads its port from the client's address rule; it does not
    // include the client itself.
    BoardServer::useBaseAddress([] { return API::base(); });
    BoardServer::shared().start();
  };
  h.boardStop = [] { BoardServer::shared().stop(); };
  h.runAgentSetup = [] { AgentSetup::runAtLaunch(); };
  h.startRetention = [] { Retention::start(); };
  h.ensureFeedbackProject = [](int tries, std::function<void()> done) {
    KespReport::ensure(tries, [done = std::move(done)](const Result<QJsonObject>&) {
      if (done) done();
    });
  };
  h.showBoard = [] { BoardWindowController::show(); };
  h.fetchProjects = [](std::function<void(std::optional<std::vector<Project>>)> done) {
    API::projects({}, [done = std::move(done)](const Result<API::ProjectList>& r) {
      if (!r.ok()) return done(std::nullopt);
      done(r.value().projects);
    });
  };
  h.postUsage = [](bool off) {
    API::call(QStringLiteral("/__notes/usage"), {}, QJsonObject{{QStringLiteral("off"), off}}, kUsageTimeout,
              [](const Result<QJsonObject>&) {});
  };
  h.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  h.openFile = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  h.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  h.terminate = [] { QCoreApplication::quit(); };
  h.relaunch = [] { ::relaunch(); };
  return h;
}

AppDelegate::AppDelegate(Hooks h, QObject* parent) : QObject(parent), hooks(std::move(h)) {
  using namespace StatusMenu;
  statusMenu_ = std::make_unique<QMenu>();
  statusMenu_->setObjectName(QStringLiteral("statusMenu"));
  const auto item = [this](const QString& title, bool checkable = false) {
    auto* a = new QAction(title, statusMenu_.get());
    a->setCheckable(checkable);
    return a;
  };
  replayItem = item(kReplayOff, true);
  newNoteItem = item(kNewKespInitial);
  newRecordingItem = item(kNewRecording);
  openBoardItem = item(kOpenBoard);
  usageItem = item(kShareUsage, true);
  accountItem = item(kSignInToShare);
  accountMenu = new QMenu(statusMenu_.get());
  replayWhy = item(QString());
  copyOnSaveItem = item(kCopyOnSave, true);
  screenPermItem = item(kScreenRecording, true);
  axPermItem = item(kAccessibility, true);
  permWhy = item(QString());
  reportLinkItem = item(kReportLink, true);

  if (QCoreApplication* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { applicationWillTerminate(); });
  }
  // What a snapshot has to tell the person (a browser that keeps its pages
  // to itself) is a toast.
  const QPointer<AppDelegate> self(this);
  setSnapNoticeHandler([self](const QString& text) {
    if (self) self->toast(text, false);
  });
}

AppDelegate::~AppDelegate() {
  cancelPendingTimers();
  if (toastWindow) delete toastWindow.data();
}

void AppDelegate::later(platform::Millis delay, std::function<void()> fn) {
  auto id = std::make_shared<platform::TimerId>(0);
  const QPointer<AppDelegate> weak(this);
  *id = platform::Scheduler::shared().after(delay, [weak, id, fn = std::move(fn)] {
    if (weak) weak->pendingTimers_.erase(*id);
    fn();
  });
  pendingTimers_.insert(*id);
}

void AppDelegate::cancelPendingTimers() {
  for (const platform::TimerId id : pendingTimers_) platform::Scheduler::shared().cancel(id);
  pendingTimers_.clear();
}

// --- Launch --------------------------------------------------------------------

void AppDelegate::createStatusItem() {
  status = std::make_unique<QSystemTrayIcon>();
  // Without a tray the icon still waits for one; the notice says so once.
  if (!ask(hooks.trayAvailable)) err(kNoTrayNotice);
}

void AppDelegate::applicationDidFinishLaunching() {
  if (launched_) return;
  launched_ = true;
  Defaults& defaults = Defaults::standard();
  const QPointer<AppDelegate> weak(this);

  // 1. Start at login, once.
  if (hooks.ensureLoginItem) hooks.ensureLoginItem();
  // 2. The status item.
  createStatusItem();
  // 3. The appearance.
  Theme::applyAppearance();
  // 4. The speech model, in the background.
  if (hooks.prepareSpeech) hooks.prepareSpeech();
  // 5. The daily clean-up.
  if (hooks.startRetention) hooks.startRetention();
  // 6. The image and the first tooltip.
  statusTooltip_ = StatusMenu::kInitialTooltip;
  refreshTrayIcon();
  // 7. The menu.
  buildStatusMenu();
  // 8. The account item.
  updateAccountUI();
  // 9. The board: its status line under "Open board", then it starts.
  insertBoardStatusItem();
  if (hooks.boardUpdateMenu) hooks.boardUpdateMenu();
  if (hooks.boardStart) hooks.boardStart();
  // 10. No update framework is used, so no updater controller is made.
  // 11. The agent files, in the background.
  if (hooks.runAgentSetup) hooks.runAgentSetup();
  // 12. The menu goes on the tray icon: a click on the icon pops it up.
  if (status) {
    connect(status.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason) {
      popUpStatusMenu();
    });
    status->show();
  }
  // 13. The tap key and the shortcuts get their callbacks; the fallback hot
  // key runs a trigger that does not come from a menu.
  if (hooks.wireShortcuts) hooks.wireShortcuts(*this);
  hotKeyActions[1] = [weak] {
    if (weak) weak->optionTap(false);
  };
  // 14. They start; the titles follow them.
  shortcutsRunning_ = ask(hooks.startShortcuts);
  updateTapUI();
  updateF9();
  // 15. A change of the accessibility permission re-decides the hot key.
  if (hooks.observeAccessibility) {
    accessibilityWatch_ = hooks.observeAccessibility([weak] {
      if (!weak) return;
      weak->later(kAccessibilityChangeDelay, [weak] {
        if (weak) weak->updateF9();
      });
    });
  }
  // 16. Two start-up lines.
  const bool ax = ask(hooks.accessibilityGranted);
  const bool screen = ask(hooks.screenRecordingGranted);
  err(QStringLiteral("ostrevin: global shortcuts ") +
      (shortcutsRunning_ ? QStringLiteral("on") : QStringLiteral("off (needs Accessibility)")));
  err(QStringLiteral("ostrevin: server ") + (hooks.boardBase ? hooks.boardBase() : QString()) +
      QStringLiteral(", accessibility ") + yesNo(ax) + QStringLiteral(", screen recording ") + yesNo(screen));
  // 17. An early guide when Accessibility is missing.
  if (!kespEnv(QStringLiteral("NO_PROMPT")) && defaults.boolean(kSeenTutorial) && !defaults.boolean(kCoachResume) &&
      !ax && !signInGateBlocks()) {
    later(kEarlyGuideDelay, [weak] {
      if (weak) weak->showCoach();
    });
  }
  // 18. Replay, when the user wants it.
  if (defaults.boolean(QStringLiteral("replayOn"))) {
    if (screen) {
      replayError.reset();
      if (hooks.replayStart) hooks.replayStart();
    } else {
      replayError = QStringLiteral("needs Screen Recording");
      updateReplayUI();
    }
  }
  updateReplayUI();
  // 19. The projects, and the profile name of the sync service.
  refreshProjects();
  if (hooks.ensureCloudName) hooks.ensureCloudName();
  // 20. The feedback project, a second later; the projects again after it.
  later(kFeedbackProjectDelay, [weak] {
    if (!weak || !weak->hooks.ensureFeedbackProject) return;
    weak->hooks.ensureFeedbackProject(kFeedbackProjectTries, [weak] {
      if (weak) weak->refreshProjects();
    });
  });
  // 21. A leftover of older versions.
  defaults.remove(kTutorialResume);
  // 22. The first-run window.
  firstRunWindow();
}

bool AppDelegate::signInGateBlocks() const {
  return ask(hooks.signInGateOn) && !(hooks.signedInEmail && hooks.signedInEmail());
}

void AppDelegate::firstRunWindow() {
  Defaults& defaults = Defaults::standard();
  const QPointer<AppDelegate> weak(this);
  if (defaults.boolean(kCoachResume)) {
    defaults.remove(kCoachResume);
    later(kFirstRunWindowDelay, [weak] {
      if (weak) weak->showCoach();
    });
  } else if (signInGateBlocks()) {
    later(kFirstRunWindowDelay, [weak] {
      if (weak) weak->openBoard();
    });
  } else if (!defaults.boolean(kSeenTutorial)) {
    later(kFirstRunWindowDelay, [weak] {
      if (weak) weak->showCoach();
    });
  }
}

bool AppDelegate::applicationShouldHandleReopen() {
  openBoard();
  return true;
}

void AppDelegate::applicationWillTerminate() {
  if (terminated_) return;
  terminated_ = true;
  // Nothing delayed runs any more; the timers go while the loop can still delete them.
  cancelPendingTimers();
  if (recVideoMuted && hooks.unmuteRecordedVideo) hooks.unmuteRecordedVideo();
  if (hooks.boardStop) hooks.boardStop();
}

// --- Operations ------------------------------------------------------------------

void AppDelegate::refreshProjects() {
  if (!hooks.fetchProjects) return;
  const QPointer<AppDelegate> weak(this);
  hooks.fetchProjects([weak](std::optional<std::vector<Project>> list) {
    // A failure keeps the list as it was and shows nothing.
    if (weak && list) weak->projects = std::move(*list);
  });
}

void AppDelegate::showCoach() {
  // Without a guide nothing is marked as seen, so the guide still opens on
  // the first launch that has one.
  if (!hooks.startGuide) return;
  Defaults::standard().set(kSeenTutorial, true);
  if (guideShown && hooks.closeGuide) hooks.closeGuide();
  guideShown = hooks.startGuide();
  if (note) revealOpenNote(note);
}

void AppDelegate::revealOpenNote(QWidget* notePanel) {
  if (notePanel && hooks.revealOpenNote) hooks.revealOpenNote(notePanel);
}

void AppDelegate::optionTap(bool fromMenus) {
  if (hooks.optionTap) hooks.optionTap(fromMenus);
}

void AppDelegate::updateF9() {
  if (hooks.updateF9) hooks.updateF9();
}

bool AppDelegate::holdToDrawAllowed(bool unifiedHoldDraw, bool recorderCapturing) const {
  return unifiedHoldDraw && !recorderCapturing && !recOn && !overlay && !note && !busy && !menuOpen &&
         !popupMenu && !signInGateBlocks();
}

// --- Menu actions ----------------------------------------------------------------

void AppDelegate::newNote() {
  if (hooks.startNote) hooks.startNote();
}

void AppDelegate::newRecording() {
  if (hooks.newRecording) hooks.newRecording();
}

void AppDelegate::openBoard() {
  if (hooks.showBoard) hooks.showBoard();
}

void AppDelegate::openSettingsSheet() {
  if (hooks.showSettingsSheet) hooks.showSettingsSheet();
}

void AppDelegate::showTutorialMenu() { showCoach(); }

void AppDelegate::reportProblem() {
  if (hooks.reportProblem) hooks.reportProblem();
}

void AppDelegate::signIn() {
  if (hooks.signIn) hooks.signIn();
}

void AppDelegate::signOut() {
  if (hooks.signOut) hooks.signOut();
  updateAccountUI();
}

void AppDelegate::deleteAccount() {
  if (hooks.deleteAccount) hooks.deleteAccount();
}

void AppDelegate::toggleReplay() {
  if (hooks.toggleReplay) hooks.toggleReplay();
  updateReplayUI();
}

void AppDelegate::restart() {
  if (hooks.relaunch) hooks.relaunch();
}

void AppDelegate::quit() {
  if (hooks.terminate) hooks.terminate();
}

// --- Restart -------------------------------------------------------------------------

QString relaunchScript(qint64 pid) {
  // The executable arrives as $0, so no path is ever read as shell text.
  return QStringLiteral("while kill -0 ") + QString::number(pid) +
         QStringLiteral(" 2>/dev/null; do /bin/sleep 0.1; done; exec \"$0\"");
}

void relaunch() {
  const QString program = QCoreApplication::applicationFilePath();
  QProcess::startDetached(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), relaunchScript(static_cast<qint64>(::getpid())), program});
  QCoreApplication::quit();
}
