#include "app/AppDelegate.h"
#include "app/AppDelegateCloud.h"
#include "app/AppDelegateGuide.h"
#include "app/AppDelegateKesp.h"
#include "app/DisplayOpening.h"
#include "recording/RecordingVideo.h"
#include "app/MainEntry.h"
#include "app/PlayersLoading.h"
#include "app/TapWarmUp.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "board/window/BoardWindow.h"
#include "board/window/BoardWindowModelLive.h"
#include "board/window/BoardWindowURL.h"
#include "media/VideoMuteController.h"
#include "platform/Apps.h"
#include "board/window/PluginsSheet.h"
#include "board/window/SettingsSheet.h"
#include "onboarding/LoginItem.h"
#include "boardhost/AgentSetup.h"
#include "boardhost/BoardServer.h"
#include "notepanel/ReportArea.h"
#include "media/FrameGrab.h"
#include "notepanel/NotePanel.h"
#include "overlay/Overlay.h"
#include "plugins/FigmaPluginInstaller.h"
#include "plugins/ThreeList.h"
#include "platform/Log.h"
#include "platform/ServiceStart.h"
#include "platform/ThreadSlice.h"
#include "platform/linux/LinuxPlatform.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int sigtermPipe[2] = {-1, -1};

void onSigterm(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(sigtermPipe[1], &byte, 1);
}

// SIGTERM is handled on the main queue: a quit like "Quit ostrevin", exit 0.
void handleSigtermOnMainQueue(QApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sigtermPipe) != 0) return;
  auto* notifier = new QSocketNotifier(sigtermPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
    char byte;
    [[maybe_unused]] const ssize_t n = ::read(sigtermPipe[0], &byte, 1);
    // exit, not quit: a quit asks every window first, and a window that keeps
    // itself open (a guide card, a set-up window) would turn SIGTERM away.
    QApplication::exit(0);
  });
  struct sigaction sa {};
  sa.sa_handler = onSigterm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
}

// The board window reaches the shell through hooks, and the address handler
// reaches the board window.
void wireBoardWindow(AppDelegate& delegate) {
  QPointer<AppDelegate> weak(&delegate);
  BoardWindowModelLive::install();
  // The kesp page's players come from their module, opened at the first one.
  PlayersLoading::install();
  // A recording's video is silenced by the media toolkit: the board's own
  // players for a video in ostrevin itself, else the desktop's sound output.
  RecordingVideo::installSwitchMaker([] {
    auto controller = std::make_shared<VideoMuteController>();
    return [controller](bool muted, const Snap& snap) {
      const bool own = snap.pid == platform::Apps::shared().ownPid();
      const QString bundle = own && snap.bundleId.isEmpty() ? QStringLiteral("ostrevin") : snap.bundleId;
      return controller->setMuted(muted, bundle, own ? bundle : QString());
    };
  });
  auto& board = BoardWindowController::hooks();
  board.popupWillTrack = [weak](QMenu* menu, const QString&) {
    if (weak) weak->popupMenu = menu;
  };
  board.popupDidTrack = [weak](QMenu* menu) {
    if (weak && weak->popupMenu == menu) weak->popupMenu = nullptr;
  };
  board.openExternal = [weak](const QUrl& url) {
    if (weak && weak->hooks.desktop.openUrl) weak->hooks.desktop.openUrl(url);
  };
  BoardURLHandler::hooks().updateAccountUI = [weak] {
    if (weak) weak->updateAccountUI();
  };
  // The settings sheet changes what the shell owns through the shell.
  auto& settings = SettingsSheet::services();
  settings.startAtLogin = [] { return LoginItem::enabled(); };
  settings.setStartAtLogin = [](bool on) { LoginItem::setEnabled(on); };
  settings.toggleUsage = [weak] {
    if (weak) weak->toggleUsage();
  };
  settings.toggleReportLink = [weak] {
    if (weak) weak->toggleReportLink();
  };
  settings.updateTapUI = [weak] {
    if (weak) weak->updateTapUI();
  };
  settings.askPermission = [weak](const QString& page) {
    if (weak && weak->hooks.guide.askPermission) weak->hooks.guide.askPermission(page);
  };
  settings.relaunch = [weak] {
    if (weak) weak->restart();
  };
}

// A report about ostrevin shows in the note panel what it carries (the
// version line and the masked log tail) before anything is sent.
void wireReportArea() {
  NotePanel::reportAreaMaker() = [](const KespReportInfo& info, int width, std::function<void()> onToggle) {
    auto* area = new ReportArea(info, width);
    area->onToggle = std::move(onToggle);
    return static_cast<QWidget*>(area);
  };
}

QStringList launchArguments(int argc, char** argv) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  HeapPolicy::set();
  registerLaunchDefaults();
  resetHotKeyState();
  const QStringList args = launchArguments(argc, argv);

  // The command-line modes exit before any window or tray icon exists; they
  // get a core application only so that Qt's services work for them.
  switch (launchMode(args)) {
    case LaunchMode::SetupAgents: {
      QCoreApplication core(argc, argv);
      AgentSetup::runFromCommandLine(args);
    }
    case LaunchMode::Frame: {
      // Its output is one line; the toolkit's own notices stay out of it.
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
      // Sheets draw their labels from figures of their own: no fonts, no screen.
      QCoreApplication core(argc, argv);
      FrameGrab::runFromCommandLine(args);
    }
    case LaunchMode::Application:
      break;
  }

  // Without a display the toolkit would abort: say which display is missing instead.
  if (const auto problem = platform::linux_x11::displayProblem()) {
    err(*problem);
    return 1;
  }

  // One tray application per user: a later launch hands itself over to the
  // running one, which then acts as when it is opened again, and ends here,
  // before it starts the toolkit it would not use.
  // A kesp: or vesk: address given at launch (the desktop's scheme handler)
  // goes to the running application, or is opened here once launched.
  const std::optional<QString> address = addressArgument(args);
  QPointer<AppDelegate> running;
  std::optional<RunningInstance> instance;
  instance.emplace(RunningInstance::defaultSocketPath(), RunningInstance::Start::BeforeApplication);
  const bool handedOver = instance->handOverOrListen(
      [&running] {
        if (running) running->applicationShouldHandleReopen();
      },
      address, [](const QString& forwarded) { BoardURLHandler::open(forwarded); });
  if (handedOver) {
    err(QStringLiteral("ostrevin: already running"));
    return 0;
  }

  // One that cannot be opened is named the same way, once the toolkit finds out.
  auto opening = std::make_unique<DisplayOpening>(platform::linux_x11::displayOpenFailure());
  auto offGlib = std::make_unique<platform::linux_x11::MainLoopOffGlib>();
  // A desktop's native dialog (GTK's, under its platform theme) would run
  // GLib's loop while it is up, and the application's own windows, tray and
  // tap would wait for it to close: the toolkit draws its dialogs itself.
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  // The tap's threads take the processor as soon as they wake: this one,
  // and the toolkit's reader of the window server's events, which the
  // application starts. The threads and programs started after it begin
  // with the ordinary turn.
  (void)platform::shortenThreadSlice();
  QApplication app(argc, argv);
  platform::keepSliceToItself();
  // The socket and the thread that answers on it go before the application
  // object does, so that no answer is posted to it while it goes.
  const auto letGo = qScopeGuard([&instance] { instance.reset(); });
  offGlib.reset();
  opening.reset();
  app.setApplicationName(QStringLiteral("ostrevin"));
  app.setApplicationVersion(QStringLiteral(OSTREVIN_VERSION));
  // An accessory application: no window at launch, so no taskbar entry; it
  // lives in the tray, and closing a window never quits it.
  app.setQuitOnLastWindowClosed(false);
  handleSigtermOnMainQueue(app);
  instance->applicationReady();

  // The desktop services (window list, screenshots, Accessibility, input)
  // come from X11 and AT-SPI. They start once the icon is shown, or earlier
  // where something asks for one of them first.
  platform::linux_x11::installDeferred();

  // --- AppDelegate: created here, kept for the life of the process. ---
  AppDelegate delegate;
  running = &delegate;
  delegate.hooks.desktop.iconShown = [] {
    platform::linux_x11::flushDisplay();
    platform::startServices();
  };
  wireBoardWindow(delegate);
  wireCloud(delegate);
  wireReportArea();
  // The road of a kesp, from a tap to the saved kesp.
  KespFlow flow(kespFlowServices());
  wireKespFlow(delegate, flow, TapKey::shared(), Shortcuts::shared());
  // Recording mode: "New recording", the record keys and the talk recorder.
  wireRecordingMode(delegate, flow, TapKey::shared(), Shortcuts::shared());
  // The plug-ins sheet reads the design tool's and three.js's state here.
  {
    PluginsSheetHooks& plugins = PluginsSheetHooks::shared();
    plugins.threeAddonOpen = [](double budget) { return threeAddonOpen(budget); };
    plugins.figmaDesktopInstalled = [] { return FigmaPluginInstaller::isFigmaDesktopInstalled(); };
    plugins.figmaRegisteredToStablePath = [] { return FigmaPluginInstaller::isRegisteredToStablePath(); };
    // The design tool's desktop application does not run on Linux.
    plugins.figmaDesktopRunning = [] { return false; };
    plugins.figmaLiveLayerCount = [] { return FigmaPluginInstaller::liveLayerCount(); };
    plugins.figmaConfirmRestartIfNeeded = [] { return true; };
    plugins.figmaInstallAndLaunch = [](std::function<void(QString)> progress, std::function<void(bool, QString)> done) {
      FigmaPluginInstaller::installAndLaunch([progress](const QString& text) { progress(text); },
                                             [done](bool ok, const QString& text) { done(ok, text); });
    };
  }
  // The onboarding guide and its permission set-up.
  wireGuide(delegate);
  // The launch sequence runs once the event loop does.
  QMetaObject::invokeMethod(
      &delegate,
      [&delegate, address] {
        delegate.applicationDidFinishLaunching();
        // Without a tray icon shown, the services start here.
        platform::startServices();
        if (address) BoardURLHandler::open(*address);
        // The first tap then shows the overlay as fast as every later one.
        Overlay::preparePanels();
        QTimer::singleShot(0, &delegate, [] { TapWarmUp::start(); });
      },
      Qt::QueuedConnection);
  // --- end AppDelegate ---

  // The launch is the first thing the loop runs, before Qt's own start of
  // the loop (the accessibility bridge's session-bus connection): the tray
  // icon is asked for first, as a tray application that shows its icon
  // before its loop does. Only the delegate's own queued call is delivered
  // here; everything else (a SIGTERM among it) waits for the loop.
  QCoreApplication::sendPostedEvents(&delegate, QEvent::MetaCall);
  const int status = app.exec() == 0 ? 0 : 1;
  BoardWindowController::closeShared();
  // The board, asked to end when the loop quit, is waited for last: it never
  // outlives the application.
  BoardServer::shared().stop();
  return status;
}
