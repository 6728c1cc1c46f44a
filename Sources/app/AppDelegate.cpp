#include "app/AppDelegate.h"

#include "app/AppDelegateCloud.h"

#include "app/AppDelegateReplay.h"
#include "app/MainEntry.h"
#include "ui/PermissionHelper.h"
#include "ui/Style.h"
#include "boardhost/AgentSetup.h"
#include "board/window/BoardWindow.h"
#include "boardhost/BoardServer.h"
#include "boardhost/Report.h"
#include "boardhost/Retention.h"
#include "kesp/Context.h"
#include "onboarding/LoginItem.h"

#include "platform/Defaults.h"
#include "platform/Env.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Permissions.h"
#include "platform/Relaunch.h"
#include "platform/SchemeHandler.h"
#include "plugins/Plugins.h"
#include "talk/speech/TalkSpeech.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QUrl>

#include <chrono>
#include <memory>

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
  h.desktop.accessibilityGranted = [] { return platform::accessibilityGranted(); };
  h.desktop.screenRecordingGranted = [] { return platform::screenRecordingGranted(); };
  replayHooks(h);
  h.shortcuts.observeAccessibility = [](std::function<void()> changed) {
    return platform::Permissions::shared().onChange(std::move(changed));
  };
  h.guide.askPermission = [](const QString& anchor) { ::askPermission(anchor); };
  h.board.base = [] { return API::base(); };
  h.board.statusItem = [] { return BoardServer::shared().statusItem(); };
  h.board.updateMenu = [] { BoardServer::shared().updateMenu(); };
  // Starting the board and writing the start-at-login entry wait for the
  // next turns of the event loop, one each, so the icon is in the tray first.
  // A quit before then starts no board.
  auto stopped = std::make_shared<bool>(false);
  h.board.start = [stopped] {
    platform::onMain([stopped] {
      if (*stopped) return;
      // The host reads its port from the client's address rule; it does not
      // include the client itself.
      BoardServer::useBaseAddress([] { return API::base(); });
      BoardServer::shared().start();
    });
  };
  // The board is asked to end here and waited for at the very end of the
  // quit (main), so that it writes its files while the windows close.
  h.board.stop = [stopped] {
    *stopped = true;
    BoardServer::shared().beginStop();
  };
  // The agent files and the speech model are made ready by threads of their
  // own, started on the next turn of the event loop: started in the launch,
  // they ran beside it before the icon was asked for and took the processor
  // and the program's memory map from it.
  h.launch.runAgentSetup = [] { platform::onMain([] { AgentSetup::runAtLaunch(); }); };
  h.launch.startRetention = [] { Retention::start(); };
  h.launch.prepareSpeech = [] { platform::onMain([] { TalkSpeech::prepareAtLaunch(); }); };
  h.launch.ensureLoginItem = [] {
    platform::onMain([] {
      LoginItem::ensureDefaultOn();
      // Sign-in and invite links reach a program run from its build tree
      // too, not only an installed one.
      if (!LoginItem::isBundle(QCoreApplication::applicationDirPath())) return;
      QString why;
      if (!platform::registerSchemeHandler(platform::SchemeHandlerPaths::standard(),
                                           QCoreApplication::applicationFilePath(), &why))
        err(QStringLiteral("ostrevin: links: kesp: addresses are not handled: ") + why);
    });
  };
  h.board.ensureFeedbackProject = [](int tries, std::function<void()> done) {
    KespReport::ensure(tries, [done = std::move(done)](const Result<QJsonObject>&) {
      if (done) done();
    });
  };
  h.windows.showBoard = [] { BoardWindowController::show(); };
  h.windows.showSettingsSheet = [] {
    BoardWindowController::show();
    if (BoardWindowController* c = BoardWindowController::shared()) c->openSettings();
  };
  h.windows.hideBoard = [] {
    BoardWindowController* c = BoardWindowController::shared();
    // As the person closes it: only hidden, its views kept.
    if (c && c->window() && c->window()->isVisible()) c->window()->close();
  };
  h.board.fetchProjects = [](std::function<void(std::optional<std::vector<Project>>)> done) {
    API::projects({}, [done = std::move(done)](const Result<API::ProjectList>& r) {
      if (!r.ok()) return done(std::nullopt);
      done(r.value().projects);
    });
  };
  h.board.postUsage = [](bool off) {
    API::call(QStringLiteral("/__notes/usage"), {}, QJsonObject{{QStringLiteral("off"), off}}, kUsageTimeout,
              [](const Result<QJsonObject>&) {});
  };
  h.desktop.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  h.desktop.openFile = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  h.desktop.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  h.desktop.terminate = [] { QCoreApplication::exit(0); };
  h.desktop.relaunch = [] { platform::relaunch(); };
  cloudHooks(h);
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
  // The plug-ins sheet's Replay switch is the status menu's.
  Plugin::replayToggle() = [weak = QPointer<AppDelegate>(this)] {
    if (weak) weak->toggleReplay();
  };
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
  if (!ask(hooks.desktop.trayAvailable)) err(kNoTrayNotice);
}

void AppDelegate::applicationDidFinishLaunching() {
  if (launched_) return;
  launched_ = true;
  Defaults& defaults = Defaults::standard();
  const QPointer<AppDelegate> weak(this);

  // 1. Start at login, once.
  if (hooks.launch.ensureLoginItem) hooks.launch.ensureLoginItem();
  // 2. The status item.
  createStatusItem();
  // 3. The appearance; Qt's style sheet follows once the icon is asked for.
  Theme::holdStyleSheet(true);
  Theme::applyAppearance();
  // 4. The speech model, in the background.
  if (hooks.launch.prepareSpeech) hooks.launch.prepareSpeech();
  // 5. The daily clean-up.
  if (hooks.launch.startRetention) hooks.launch.startRetention();
  // 6. The image and the first tooltip.
  statusTooltip_ = StatusMenu::kInitialTooltip;
  refreshTrayIcon();
  // 7. The menu.
  buildStatusMenu();
  // 8. The account item.
  updateAccountUI();
  // 9. The board: its status line under "Open board", then it starts.
  insertBoardStatusItem();
  if (hooks.board.updateMenu) hooks.board.updateMenu();
  if (hooks.board.start) hooks.board.start();
  // 10. No update framework is used, so no updater controller is made.
  // 11. The agent files, in the background.
  if (hooks.launch.runAgentSetup) hooks.launch.runAgentSetup();
  // 12. The menu goes on the tray icon: a click on the icon pops it up.
  if (status) {
    connect(status.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason) {
      popUpStatusMenu();
    });
    status->show();
    if (hooks.desktop.iconShown) hooks.desktop.iconShown();
  }
  // Nothing was drawn since step 3: the menu and every window get the sheet
  // before their first drawing.
  Theme::holdStyleSheet(false);
  // 13. The tap key and the shortcuts get their callbacks; the fallback hot
  // key runs a trigger that does not come from a menu.
  if (hooks.shortcuts.wire) hooks.shortcuts.wire(*this);
  hotKeyActions[1] = [weak] {
    if (weak) weak->optionTap(false);
  };
  // 14. They start; the titles follow them.
  shortcutsRunning_ = ask(hooks.shortcuts.start);
  updateF9();
  // 15. A change of the accessibility permission re-decides the hot key.
  if (hooks.shortcuts.observeAccessibility) {
    accessibilityWatch_ = hooks.shortcuts.observeAccessibility([weak] {
      if (!weak) return;
      weak->later(kAccessibilityChangeDelay, [weak] {
        if (weak) weak->updateF9();
      });
    });
  }
  // 16. Two start-up lines.
  const bool ax = ask(hooks.desktop.accessibilityGranted);
  const bool screen = ask(hooks.desktop.screenRecordingGranted);
  err(QStringLiteral("ostrevin: global shortcuts ") +
      (shortcutsRunning_ ? QStringLiteral("on") : QStringLiteral("off (needs Accessibility)")));
  err(QStringLiteral("ostrevin: server ") + (hooks.board.base ? hooks.board.base() : QString()) +
      QStringLiteral(", accessibility ") + yesNo(ax) + QStringLiteral(", screen recording ") + yesNo(screen));
  // 17. An early guide when Accessibility is missing.
  if (!kespEnv(QStringLiteral("NO_PROMPT")) && defaults.boolean(kSeenTutorial) && !defaults.boolean(kCoachResume) &&
      !ax && !signInGateBlocks()) {
    later(kEarlyGuideDelay, [weak] {
      if (weak) weak->showCoachWhenFree();
    });
  }
  // 18. Replay, when the user wants it.
  if (hooks.replay.observe)
    hooks.replay.observe([this](bool on, const std::optional<QString>& reason) { replayChanged(on, reason); });
  if (defaults.boolean(QStringLiteral("replayOn"))) {
    if (screen) {
      replayError.reset();
      if (hooks.replay.start) hooks.replay.start();
    } else {
      replayError = QStringLiteral("needs Screen capture");
      updateReplayUI();
    }
  }
  updateReplayUI();
  // 19. The projects, and the profile name of the sync service.
  refreshProjects();
  if (hooks.sync.ensureCloudName) hooks.sync.ensureCloudName();
  // 20. The feedback project, a second later; the projects again after it,
  // then a waiting invite.
  later(kFeedbackProjectDelay, [weak] {
    if (!weak || !weak->hooks.board.ensureFeedbackProject) return;
    weak->hooks.board.ensureFeedbackProject(kFeedbackProjectTries, [weak] {
      if (!weak) return;
      weak->refreshProjects();
      // The board is up by now, or as up as it gets: kesps kept from before are offered again.
      if (weak->hooks.kesp.offerDrafts) weak->hooks.kesp.offerDrafts();
      // An invite kept while signed out, with the sign-in made since (and
      // the invite not joined then), is joined now. Only after this attach:
      // one that listed the service's projects while the join goes on would
      // make the joined project under the data folder beside the one in the
      // folder the person chooses.
      if (weak->hooks.sync.joinWaitingInvite) weak->hooks.sync.joinWaitingInvite();
    });
  });
  // 21. A leftover of older versions.
  defaults.remove(kTutorialResume);
  // 22. The first-run window.
  firstRunWindow();
}

bool AppDelegate::signInGateBlocks() const {
  return ask(hooks.sync.signInGateOn) && !(hooks.sync.signedInEmail && hooks.sync.signedInEmail());
}

void AppDelegate::firstRunWindow() {
  Defaults& defaults = Defaults::standard();
  const QPointer<AppDelegate> weak(this);
  if (defaults.boolean(kCoachResume)) {
    defaults.remove(kCoachResume);
    later(kFirstRunWindowDelay, [weak] {
      if (weak) weak->showCoachWhenFree();
    });
  } else if (signInGateBlocks()) {
    later(kFirstRunWindowDelay, [weak] {
      if (weak) weak->openBoard();
    });
  } else if (!defaults.boolean(kSeenTutorial)) {
    later(kFirstRunWindowDelay, [weak] {
      if (weak) weak->showCoachWhenFree();
    });
  }
}

void AppDelegate::showCoachWhenFree() {
  // A window of the guide's shown now would take the keyboard from the note
  // being typed (a window manager focuses a new window), or stand over what
  // is being pointed at: a tap soon after the first launch finishes first.
  if (busy || overlay || note) {
    const QPointer<AppDelegate> weak(this);
    later(kFirstRunWindowDelay, [weak] {
      if (weak) weak->showCoachWhenFree();
    });
    return;
  }
  showCoach(CoachBoard::keep);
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
  if (recVideoMuted && hooks.replay.unmuteRecordedVideo) hooks.replay.unmuteRecordedVideo();
  if (hooks.board.stop) hooks.board.stop();
}

// --- Operations ------------------------------------------------------------------

void AppDelegate::refreshProjects() {
  if (!hooks.board.fetchProjects) return;
  const QPointer<AppDelegate> weak(this);
  hooks.board.fetchProjects([weak](std::optional<std::vector<Project>> list) {
    // A failure keeps the list as it was and shows nothing.
    if (weak && list) weak->projects = std::move(*list);
  });
}

void AppDelegate::showCoach(CoachBoard board) {
  // Without a guide nothing is marked as seen, so the guide still opens on
  // the first launch that has one.
  if (!hooks.guide.start) return;
  Defaults::standard().set(kSeenTutorial, true);
  if (guideShown && hooks.guide.close) hooks.guide.close();
  // The guide opens alone: an open board would stand between it and the desk.
  if (board == CoachBoard::close && !note && hooks.windows.hideBoard) hooks.windows.hideBoard();
  guideShown = hooks.guide.start();
  if (note) revealOpenNote(note);
}

void AppDelegate::revealOpenNote(QWidget* notePanel) {
  if (notePanel && hooks.kesp.revealOpenNote) hooks.kesp.revealOpenNote(notePanel);
}

void AppDelegate::optionTap(bool fromMenus) {
  if (hooks.kesp.optionTap) hooks.kesp.optionTap(fromMenus);
}

void AppDelegate::updateF9() {
  if (hooks.shortcuts.updateF9) hooks.shortcuts.updateF9();
  // The fallback key, grabbed or let go, is what the titles may name.
  updateTapUI();
}

bool AppDelegate::holdToDrawAllowed(bool unifiedHoldDraw, bool recorderCapturing) const {
  return unifiedHoldDraw && !recorderCapturing && !recOn && !overlay && !note && !busy && !menuOpen &&
         !popupMenu && !signInGateBlocks();
}

// --- Menu actions ----------------------------------------------------------------

void AppDelegate::newNote() {
  if (hooks.kesp.startNote) hooks.kesp.startNote();
}

void AppDelegate::newRecording() {
  if (hooks.kesp.newRecording) hooks.kesp.newRecording();
}

void AppDelegate::openBoard() {
  if (hooks.windows.showBoard) hooks.windows.showBoard();
}

void AppDelegate::openSettingsSheet() {
  if (hooks.windows.showSettingsSheet) hooks.windows.showSettingsSheet();
}

void AppDelegate::showTutorialMenu() { showCoach(); }

void AppDelegate::reportProblem() {
  if (hooks.kesp.reportProblem) hooks.kesp.reportProblem();
}

void AppDelegate::signIn() {
  if (hooks.sync.signIn) hooks.sync.signIn();
}

void AppDelegate::signOut() {
  if (hooks.sync.signOut) hooks.sync.signOut();
  updateAccountUI();
}

void AppDelegate::deleteAccount() {
  const std::optional<QString> email = hooks.sync.signedInEmail ? hooks.sync.signedInEmail() : std::nullopt;
  if (!email || !hooks.sync.confirmDeletion || !hooks.sync.confirmDeletion(*email)) return;
  if (!ask(hooks.sync.configured) || !hooks.sync.sendDeletion) {
    toast(QStringLiteral("Not deleted: sync is not set up yet"), false);
    return;
  }
  const QPointer<AppDelegate> weak(this);
  hooks.sync.sendDeletion([weak](std::optional<QString> failure) {
    if (!weak) return;
    // A failed deletion leaves the account signed in.
    if (failure) {
      weak->toast(QStringLiteral("Not deleted: ") + *failure, false);
      return;
    }
    weak->signOut();
    weak->toast(QStringLiteral("Your ostrevin account is deleted. Kesps on this computer stay."), true);
  });
}

void AppDelegate::restart() {
  if (hooks.desktop.relaunch) hooks.desktop.relaunch();
}

void AppDelegate::quit() {
  if (hooks.desktop.terminate) hooks.desktop.terminate();
}

