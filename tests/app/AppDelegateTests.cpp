/*
 * Drives the tray application's delegate without the real desktop: every test builds a Harness
 * whose hooks write their name into a shared log, runs the delegate, and compares what the log
 * gained. Delays run on a manual clock, so a test moves to the millisecond before a step is due
 * and then onto it. Title, tooltip and look functions are checked on their own through tables of
 * cases. The harness's plain fields are read by the hooks at the moment of the call, so changing
 * one after launch imitates a change on the desktop. A few tests use real parts instead: the
 * speech preparation's thread, the drafts folder, the deletion question and the relaunch script.
 */
#include "app/AppDelegate.h"
#include "app/AppDelegateCloud.h"
#include "app/AppDelegateDrafts.h"
#include "capture/KespDrafts.h"
#include "platform/Relaunch.h"
#include "app/AppDelegateMenu.h"
#include "app/MainEntry.h"
#include "platform/Updates.h"
#include "ui/StyleControls.h"

#include "support/StyleTestSupport.h"
#include "platform/fake/ManualScheduler.h"
#include "platform/WorkPool.h"
#include "talk/speech/PocketSphinxEngine.h"
#include "talk/speech/TalkSpeech.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace shelltest;
using namespace std::chrono_literals;
using namespace StatusMenu;

// --- Titles and tooltips ---------------------------------------------------------

TEST(StatusMenuText, NewKespAndBoardTitles) {
  // The word "none" stands for no key at all and must not reach the title: the parentheses go with
  // it.
  EXPECT_EQ(newNoteTitle(QStringLiteral("none")), QStringLiteral("New kesp"));
  EXPECT_EQ(newNoteTitle(QStringLiteral("tap Ctrl")), QStringLiteral("New kesp (tap Ctrl)"));
  EXPECT_EQ(newNoteTitle(QStringLiteral("Alt+F9")), QStringLiteral("New kesp (Alt+F9)"));
  // The board shortcut is optional, so its absence is nullopt here and not the word "none" that
  // the tap key uses.
  EXPECT_EQ(boardTitle(std::nullopt), QStringLiteral("Open board"));
  EXPECT_EQ(boardTitle(QStringLiteral("Alt+B")), QStringLiteral("Open board (Alt+B)"));
}

TEST(StatusMenuText, RecordingTitle) {
  const auto tap = [](QString how, std::optional<QString> record, bool unified, QString draw, QString key) {
    TapUI t;
    t.how = std::move(how);
    t.recordShortcut = std::move(record);
    t.unifiedHoldDraw = unified;
    t.drawModifierSymbol = std::move(draw);
    t.recordKeyName = std::move(key);
    return t;
  };
  // The rows fix which key wins. Idle, a record shortcut comes first, then hold-to-draw, then the
  // tap key followed by the draw modifier, or by the record key's name when that modifier is
  // empty. While recording, the shortcut still wins, the tap key comes next, and neither
  // hold-to-draw nor the draw modifier is named.
  struct Case {
    TapUI tap;
    bool recOn;
    const char* expected;
  } const cases[] = {
      {tap("tap Ctrl", QStringLiteral("Ctrl+R"), false, "Shift", "R"), false, "New recording (Ctrl+R)"},
      {tap("tap Ctrl", std::nullopt, true, "Ctrl", "R"), false, "New recording (hold Ctrl + move)"},
      {tap("none", std::nullopt, false, "Shift", "R"), false, "New recording"},
      {tap("tap Ctrl", std::nullopt, false, "Shift", "R"), false, "New recording (tap Ctrl \u2192 Shift draw)"},
      // Draw modifier off: the pointing record key's name.
      {tap("tap Ctrl", std::nullopt, false, "", "R"), false, "New recording (tap Ctrl \u2192 R)"},
      {tap("tap Ctrl", QStringLiteral("Ctrl+R"), true, "Ctrl", "R"), true, "Finish recording (Ctrl+R)"},
      {tap("none", std::nullopt, false, "", "R"), true, "Finish recording"},
      {tap("Alt+F9", std::nullopt, false, "", "R"), true, "Finish recording (Alt+F9)"},
  };
  for (const Case& c : cases) EXPECT_EQ(recordingTitle(c.tap, c.recOn).toStdString(), c.expected);
}

TEST(StatusMenuText, StatusButtonLooksAndTooltips) {
  // Look, title and tooltip sit in one row because they must agree. Recording beats Replay, and
  // Replay counts only when it is both running and switched on.
  struct Case {
    bool recOn, replayRunning, replayOn;
    const char* how;
    StatusLook look;
    const char* title;
    const char* tooltip;
  } const cases[] = {
      {false, false, false, "none", StatusLook::plain, "", "ostrevin"},
      {false, false, false, "tap Ctrl", StatusLook::plain, "", "ostrevin: tap Ctrl for a kesp"},
      // Replay running while the switch is off shows no dot.
      {false, true, false, "tap Ctrl", StatusLook::plain, "", "ostrevin: tap Ctrl for a kesp"},
      {false, true, true, "none", StatusLook::replay, "\u25CF", "ostrevin: Replay on"},
      {false, true, true, "tap Ctrl", StatusLook::replay, "\u25CF", "ostrevin: tap Ctrl for a kesp, Replay on"},
      // Recording wins whatever Replay does.
      {true, true, true, "none", StatusLook::recording, "\u25CF REC", "ostrevin: recording \u2014 click Finish recording"},
      {true, false, false, "tap Ctrl", StatusLook::recording, "\u25CF REC", "ostrevin: recording \u2014 tap Ctrl to finish"},
  };
  for (const Case& c : cases) {
    // The look is worked out once and fed to the title and the tooltip, the same path from state
    // to text for all three expectations.
    const StatusLook look = statusLook(c.recOn, c.replayRunning, c.replayOn);
    EXPECT_EQ(look, c.look) << c.tooltip;
    EXPECT_EQ(statusTitle(look).toStdString(), c.title);
    EXPECT_EQ(statusTooltip(look, QString::fromUtf8(c.how)).toStdString(), c.tooltip);
  }
}

TEST(StatusMenuText, PermissionReplayAccountAndVersionLines) {
  EXPECT_EQ(screenPermTitle(true), QStringLiteral("Screen capture: On"));
  EXPECT_EQ(screenPermTitle(false), QStringLiteral("Screen capture: Off, click to allow"));
  EXPECT_EQ(axPermTitle(true), QStringLiteral("Accessibility: On"));
  EXPECT_EQ(axPermTitle(false), QStringLiteral("Accessibility: Off, click to allow"));
  EXPECT_EQ(versionTitle(QStringLiteral("?")), QStringLiteral("ostrevin ?"));

  // The rows fix the order of reasons. Missing Screen capture hides everything else, even a
  // running Replay. A start that failed is shown only while the switch is on, whereas a text
  // beginning with "stopped: " is shown with the switch off too, as such a stop turns the switch
  // off itself. The line about the last 10 s needs a Replay that runs without an error, and
  // otherwise the text is empty.
  struct ReplayCase {
    bool screen;
    std::optional<QString> error;
    bool replayOn, running;
    const char* why;
  } const replay[] = {
      {false, std::nullopt, true, true,
       "Replay needs Screen capture (click Replay to open Settings, then Restart ostrevin)"},
      {true, QStringLiteral("could not start"), true, false, "Replay could not start"},
      {true, QStringLiteral("could not start"), false, false, ""},
      {true, QStringLiteral("stopped: disk full"), false, false, "Replay stopped: disk full"},
      {true, std::nullopt, true, true, "Keeps the last 10 s, small, on this computer, for kesps"},
      {true, std::nullopt, true, false, ""},
  };
  for (const ReplayCase& c : replay) {
    EXPECT_EQ(replayWhyTitle(c.screen, c.error, c.replayOn, c.running).toStdString(), c.why);
  }
  EXPECT_EQ(replayTitle(true), QStringLiteral("Replay: On"));
  EXPECT_EQ(replayTitle(false), QStringLiteral("Replay: Off"));

  // The first argument says whether sync is set up, the second whether someone is signed in.
  // Without sync the second does not matter: even a signed-in state gives noSync.
  EXPECT_EQ(accountLook(false, true), AccountLook::noSync);
  EXPECT_EQ(accountLook(true, true), AccountLook::signedIn);
  EXPECT_EQ(accountLook(true, false), AccountLook::signedOut);
  EXPECT_EQ(accountTitle(AccountLook::noSync, {}), QStringLiteral("Sign in: sync is not set up yet"));
  EXPECT_EQ(accountTitle(AccountLook::signedIn, QStringLiteral("a@b.c")), QStringLiteral("Signed in as a@b.c"));
  EXPECT_EQ(accountTitle(AccountLook::signedOut, {}), QStringLiteral("Sign in to share projects\u2026"));
}

// --- The delegate ------------------------------------------------------------------

namespace {

// Standard error into a file while it lives.
class CaptureStderr {
 public:
  // Flushing comes before the descriptor is swapped, so text still buffered from earlier goes to
  // the old target and not into the file. The duplicate in saved_ is the way back to the original
  // standard error.
  CaptureStderr() {
    path_ = dir_.filePath(QStringLiteral("stderr"));
    fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  // Restoring here covers a test that leaves early and never calls lines(). The destructor's body
  // runs before the members go, so standard error has left the file before dir_ removes the
  // folder.
  ~CaptureStderr() { restore(); }
  // Reading ends the capture: the original standard error is restored first, which also flushes
  // the last text into the file. What is written afterwards no longer lands here, and a second
  // call reads the same file again.
  QStringList lines() {
    restore();
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList all = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QStringList ours;
    for (const QString& l : all) {
      // Lines from Qt or other libraries share the descriptor, so only those with the
      // application's own prefix are kept, in the order written.
      if (l.startsWith(QStringLiteral("ostrevin: "))) ours << l;
    }
    return ours;
  }

 private:
  // May be called more than once: the first call puts the descriptor back and sets saved_ to -1,
  // and later calls return at once. Without that mark, the destructor after lines() would work on
  // a descriptor already closed.
  void restore() {
    if (saved_ < 0) return;
    // Still pointed at the file at this moment, so buffered text ends up in the capture and not on
    // the restored standard error.
    fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  QTemporaryDir dir_;
  QString path_;
  int saved_ = -1;
};

// A delegate whose every collaborator writes what it was asked into `log`.
struct Harness {
  // Time stands still unless a test advances it, which lets a test check that nothing happens at
  // 999 ms and something does at 1000 ms. As the first member it is destroyed last, after the
  // delegate whose timers it holds.
  platform::fake::ScopedManualScheduler clock;
  ScratchDefaults defaults;
  QStringList log;
  // This field and those below are the desktop as the delegate sees it. The hooks read them
  // through the harness on each call, so a test may set them before launch or flip them later.
  bool ax = false;
  bool screen = true;
  bool tray = true;
  bool gate = false;
  std::optional<QString> email;
  bool shortcutsRun = true;
  // Owned by the harness and handed to the delegate as a bare pointer, so it has to outlive the
  // delegate. Being declared before it ensures that.
  QAction boardLine{QStringLiteral("Board: starting\u2026")};
  // Declared after the log because its destruction still writes there: ending the accessibility
  // subscription adds "stop observing".
  std::unique_ptr<AppDelegate> delegate;

  // Builds the hooks the delegate is made with. The lambdas capture the harness by address, so a
  // harness must stay where it was created for as long as its delegate or a copy of the hooks
  // lives.
  AppDelegate::Hooks hooks() {
    AppDelegate::Hooks h;
    // Keeps only the pointer to the text, which is enough because it is called with string
    // literals, and those last for the whole program.
    const auto note = [this](const char* what) { return [this, what] { log << QString::fromLatin1(what); }; };
    h.launch.ensureLoginItem = note("loginItem");
    h.launch.prepareSpeech = note("speech");
    h.launch.startRetention = note("retention");
    h.board.statusItem = [this] {
      log << QStringLiteral("boardStatusItem");
      return &boardLine;
    };
    h.board.updateMenu = note("boardUpdateMenu");
    h.board.start = note("boardStart");
    h.board.stop = note("boardStop");
    h.launch.runAgentSetup = note("agentSetup");
    h.shortcuts.wire = [this](AppDelegate&) { log << QStringLiteral("wireShortcuts"); };
    h.shortcuts.start = [this] {
      log << QStringLiteral("startShortcuts");
      return shortcutsRun;
    };
    h.shortcuts.updateF9 = note("updateF9");
    // Keeps the delegate's callback so that a test can fire it as if the permission had changed,
    // and returns a subscription whose end shows up in the log.
    h.shortcuts.observeAccessibility = [this](std::function<void()> changed) {
      log << QStringLiteral("observeAccessibility");
      axChanged = std::move(changed);
      return platform::Subscription([this] { log << QStringLiteral("stop observing"); });
    };
    h.desktop.accessibilityGranted = [this] { return ax; };
    h.desktop.screenRecordingGranted = [this] { return screen; };
    h.board.base = [] { return QStringLiteral("http://127.0.0.1:7790"); };
    // Answers before it returns, so a fetch and its effect on the delegate are complete by the
    // next line of a test. The log entry comes first and is there whatever the reply.
    h.board.fetchProjects = [this](std::function<void(std::optional<std::vector<Project>>)> done) {
      log << QStringLiteral("fetchProjects");
      done(projectsReply);
    };
    h.sync.ensureCloudName = note("cloudName");
    // Logs the number of tries it was given and reports completion at once, so whatever the
    // delegate does next follows directly in the log.
    h.board.ensureFeedbackProject = [this](int tries, std::function<void()> done) {
      log << QStringLiteral("feedbackProject %1").arg(tries);
      done();
    };
    h.sync.signInGateOn = [this] { return gate; };
    h.sync.signedInEmail = [this] { return email; };
    h.sync.configured = [] { return false; };
    h.guide.start = [this] {
      log << QStringLiteral("guide");
      return true;
    };
    h.windows.showBoard = note("board");
    h.windows.hideBoard = note("hideBoard");
    h.replay.start = note("replayStart");
    h.replay.running = [] { return false; };
    // The value is part of the entry because its sense is inverted: it says whether sharing is
    // off, not on.
    h.board.postUsage = [this](bool off) { log << (off ? QStringLiteral("usage off=true") : QStringLiteral("usage off=false")); };
    h.desktop.trayAvailable = [this] { return tray; };
    h.replay.unmuteRecordedVideo = note("unmute");
    h.kesp.optionTap = [this](bool fromMenus) { log << (fromMenus ? QStringLiteral("tap from menus") : QStringLiteral("tap")); };
    h.desktop.terminate = note("terminate");
    h.desktop.relaunch = note("relaunch");
    return h;
  }

  std::function<void()> axChanged;
  // An empty list is a successful fetch with no projects; nullopt is a fetch that failed. The two
  // lead to different results in the delegate, so the default is the successful one.
  std::optional<std::vector<Project>> projectsReply = std::vector<Project>{};

  // Creates the delegate but does not launch it, for tests that must replace or remove a hook
  // before the launch steps use it.
  AppDelegate& make() {
    delegate = std::make_unique<AppDelegate>(hooks());
    return *delegate;
  }
  AppDelegate& launch() {
    make().applicationDidFinishLaunching();
    return *delegate;
  }
  // Hands over the log and empties it, so the next check sees only what happened since. Calling it
  // right after launch drops the launch's own entries.
  QStringList take() {
    QStringList out = log;
    log.clear();
    return out;
  }
};

// Lists hidden and disabled items too, and separators as "---", so a position in the list is the
// position in the menu's actions.
QStringList titles(const QMenu* menu) {
  QStringList out;
  for (const QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("---") : a->text());
  return out;
}

}  // namespace

namespace {

// How long the launch's speech preparation may take to reach a state on a loaded machine.
constexpr auto kSpeechStateTimeout = 60s;

// Waits, bounded, for `done`, letting queued main-thread work run.
bool speechStateReached(const std::function<bool()>& done) {
  // Runs on real time, not the manual clock, because the speech preparation works on a real
  // thread. Events are processed in each round so that results handed to the main thread can
  // arrive.
  const QDeadlineTimer deadline(kSpeechStateTimeout);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// An engine whose model loads only once the test lets it.
class HeldSpeechEngine final : public TalkSpeech::Engine {
 public:
  // The test sets this to let the load go on. It comes before the future below, which is made from
  // it while the members are initialised in their order.
  std::promise<void> release;
  // A promise gives out its future only once; the shared form lets more than one call of
  // bestAudioFormat() wait for the same release.
  std::shared_future<void> released = release.get_future().share();
  // Written on the preparing thread and polled by the test, hence atomic.
  std::atomic<bool> loading{false};

  QString name() const override { return QStringLiteral("held"); }
  bool authorized() override { return true; }
  bool available() override { return true; }
  // The model counts as installed, so the preparation has no reason to fetch one and can go on to
  // the format.
  ModelStatus status(const QString&) override { return ModelStatus::installed; }
  std::optional<QString> install() override { return std::nullopt; }
  // The point where the load is held. It announces itself through loading before it waits, so the
  // test knows the preparation is under way and not merely requested.
  std::optional<TalkSpeech::AudioFormat> bestAudioFormat() override {
    loading = true;
    // Bounded, so a failed test leaves no thread waiting for ever.
    released.wait_for(kSpeechStateTimeout);
    // A default format is enough: the test checks only that some format is cached, not what it
    // holds.
    return TalkSpeech::AudioFormat{};
  }
  std::unique_ptr<TalkSpeech::Recognition> start(bool, std::function<void(const TalkSpeech::Result&)>,
                                                 QString*) override {
    return nullptr;
  }
};

}  // namespace

// The launch's speech step prepares the model off the main thread and off
// the work pool that a quit waits for: a quit while the model still loads
// finds the pool idle.
TEST(AppDelegateLaunch, SpeechIsPreparedInTheBackgroundWithoutHoldingUpAQuit) {
  // The test keeps its own reference besides the installed one, as it needs the engine to see the
  // load begin and to release it.
  auto engine = std::make_shared<HeldSpeechEngine>();
  TalkSpeech::installEngine(engine);
  // Taken from the default hooks, because the harness replaces this step with a log entry and the
  // real one is what is tested here.
  AppDelegate::defaultHooks().launch.prepareSpeech();
  // Without this wait the pool could look idle simply because the preparation had not begun, and
  // the next check would prove nothing.
  ASSERT_TRUE(speechStateReached([&] { return engine->loading.load(); }));
  // A timeout of zero asks whether the pool is idle right now, so a preparation running on it
  // would fail the check instead of being waited for.
  EXPECT_TRUE(platform::workPool().waitForDone(0)) << "the quit would wait for the preparation";
  EXPECT_FALSE(TalkSpeech::Analyzer::cachedFormat());
  engine->release.set_value();
  EXPECT_TRUE(speechStateReached([] { return TalkSpeech::Analyzer::cachedFormat().has_value(); }));
  // The engine is installed for the whole program, so the held one is replaced here; otherwise
  // tests that run later would get it.
  TalkSpeech::installEngine(TalkSpeech::makePocketSphinxEngine());
}

TEST(AppDelegateLaunch, StepsRunInOrderWithTheirDelays) {
  Harness h;
  // A guide already seen, together with Accessibility granted below, leaves no guide due at 400 or
  // 600 ms, so only the feedback project remains to be timed.
  h.defaults->set(QStringLiteral("seenTutorial"), true);
  h.defaults->set(QStringLiteral("tutorialResume"), true);
  h.ax = true;
  h.launch();
  // The whole list is compared, so a step that is added, dropped or moved fails the test. No time
  // has passed yet: these steps run within the launch call itself.
  EXPECT_EQ(h.take(), (QStringList{"loginItem", "speech", "retention", "boardStatusItem", "boardUpdateMenu",
                                   "boardStart", "agentSetup", "wireShortcuts", "startShortcuts", "updateF9",
                                   "observeAccessibility", "fetchProjects", "cloudName"}));
  EXPECT_FALSE(h.defaults->isStored(QStringLiteral("tutorialResume")));
  h.clock.scheduler.advance(999ms);
  EXPECT_TRUE(h.take().isEmpty());
  h.clock.scheduler.advance(1ms);
  // Due exactly one second after launch. The projects are fetched again once the feedback project
  // is reported done, so the entry for the fetch must come second.
  EXPECT_EQ(h.take(), (QStringList{"feedbackProject 10", "fetchProjects"}));
  h.clock.scheduler.advance(10s);
  EXPECT_TRUE(h.take().isEmpty());  // nothing else waits: the guide was seen and Accessibility is on

  // The fallback hot key triggers a kesp, not from a menu, while the delegate lives.
  ASSERT_EQ(hotKeyActions.count(1), 1u);
  // Calls the registered action directly, without a key press. The entry "tap" and not "tap from
  // menus" shows that the delegate passed false.
  hotKeyActions[1]();
  EXPECT_EQ(h.take(), QStringList{"tap"});

  // An accessibility change re-decides the hot key half a second later.
  ASSERT_TRUE(h.axChanged);
  h.axChanged();
  h.clock.scheduler.advance(499ms);
  EXPECT_TRUE(h.take().isEmpty());
  h.clock.scheduler.advance(1ms);
  EXPECT_EQ(h.take(), QStringList{"updateF9"});

  // The registered action outlives the delegate. Calling it afterwards must be harmless and reach
  // nothing, and the accessibility subscription must have ended with the delegate.
  h.delegate.reset();
  EXPECT_EQ(h.take(), QStringList{"stop observing"});
  hotKeyActions[1]();
  EXPECT_TRUE(h.take().isEmpty());
}

TEST(AppDelegateLaunch, FirstRunWindowAndEarlyGuide) {
  // Each row names what opens 400 ms after launch and what opens 600 ms after it. For example, a
  // seen guide with Accessibility missing opens nothing at 400 and the guide at 600; with the gate
  // on and nobody signed in, the board opens at 400 and no guide follows at 600.
  struct Case {
    const char* what;
    bool seenTutorial, coachResume, gate, signedIn, ax, noPrompt;
    QStringList at400, at600;
  } const cases[] = {
      {"first launch", false, false, false, false, true, false, {"guide"}, {}},
      {"first launch behind the sign-in gate", false, false, true, false, true, false, {"board"}, {}},
      {"signed in: the gate does not hold", false, false, true, true, true, false, {"guide"}, {}},
      {"resume wins over a seen guide", true, true, false, false, false, false, {"guide"}, {}},
      {"seen, accessibility missing", true, false, false, false, false, false, {}, {"guide"}},
      {"seen, accessibility missing, NO_PROMPT", true, false, false, false, false, true, {}, {}},
      {"seen, accessibility missing, gate on", true, false, true, false, false, false, {"board"}, {}},
      {"seen, all granted", true, false, false, false, true, false, {}, {}},
  };
  for (const Case& c : cases) {
    // Set before the harness exists so that the launch finds it, and removed at the end of each
    // round so that it does not reach the next row.
    if (c.noPrompt) ::setenv("KESP_NO_PROMPT", "1", 1);
    Harness h;
    h.defaults->set(QStringLiteral("seenTutorial"), c.seenTutorial);
    if (c.coachResume) h.defaults->set(QStringLiteral("coachResume"), true);
    h.gate = c.gate;
    if (c.signedIn) h.email = QStringLiteral("a@b.c");
    h.ax = c.ax;
    h.launch();
    h.take();
    // 399 ms, then 1 ms, then 200 ms: the three steps stop just before the first moment, on it,
    // and on the second one at 600 ms.
    h.clock.scheduler.advance(399ms);
    EXPECT_TRUE(h.take().isEmpty()) << c.what;
    h.clock.scheduler.advance(1ms);
    EXPECT_EQ(h.take(), c.at400) << c.what;
    h.clock.scheduler.advance(200ms);
    EXPECT_EQ(h.take(), c.at600) << c.what;
    // The resume flag is used once; the guide marks itself seen.
    EXPECT_FALSE(h.defaults->boolean(QStringLiteral("coachResume"))) << c.what;
    // Rows that open only the board, or nothing, are left out here: only opening the guide marks
    // it as seen.
    if (c.at400.contains("guide") || c.at600.contains("guide")) {
      EXPECT_TRUE(h.defaults->boolean(QStringLiteral("seenTutorial"))) << c.what;
    }
    ::unsetenv("KESP_NO_PROMPT");
  }
}

// A board window the person opened at launch (a kesp link handed over before
// the first-run guide came) stays open: only the guide asked for from the
// menu closes it to stand alone.
TEST(AppDelegateLaunch, TheFirstRunGuideLeavesAnOpenBoardWindowAndTheMenusGuideClosesIt) {
  Harness h;
  h.launch();
  h.take();
  h.clock.scheduler.advance(400ms);
  EXPECT_EQ(h.take(), QStringList{"guide"});
  // The order matters as well as the presence: the board is hidden before the guide opens.
  h.delegate->showTutorialMenu();
  EXPECT_EQ(h.take(), (QStringList{"hideBoard", "guide"}));
}

// A tap soon after the first launch: the first-run guide waits while the
// person points and writes, as its window would take the keyboard from the
// note, and opens once the note is gone.
TEST(AppDelegateLaunch, TheFirstRunGuideWaitsForAPointingAndANoteUnderWay) {
  Harness h;
  AppDelegate& d = h.launch();
  h.take();
  // Empty widgets suffice, since the delegate is only given their addresses to show that a
  // pointing or a note is under way.
  QWidget overlay, note;
  d.overlay = &overlay;
  h.clock.scheduler.advance(400ms);
  // Looks for the guide alone instead of comparing the whole log. Further on, the clock passes one
  // second and the feedback project adds entries that have no bearing here.
  EXPECT_FALSE(h.take().contains(QStringLiteral("guide")));
  d.overlay = nullptr;
  d.note = &note;
  // The pointing has become a note: the overlay is gone, but the guide has to go on waiting.
  d.busy = true;
  h.clock.scheduler.advance(2s);
  EXPECT_FALSE(h.take().contains(QStringLiteral("guide")));
  // Waiting must not count as having shown the guide, or a quit before the note is finished would
  // lose the first-run guide for good.
  EXPECT_FALSE(h.defaults->isStored(QStringLiteral("seenTutorial")));
  d.note = nullptr;
  d.busy = false;
  // Another 400 ms is enough once nothing is in the way, so a held-back guide is tried again and
  // not dropped.
  h.clock.scheduler.advance(400ms);
  EXPECT_TRUE(h.take().contains(QStringLiteral("guide")));
}

TEST(AppDelegateLaunch, WithoutAGuideNothingIsMarkedSeen) {
  Harness h;
  AppDelegate& d = h.make();
  // Removed before the launch and not after, which is why the delegate comes from make().
  d.hooks.guide.start = nullptr;
  d.applicationDidFinishLaunching();
  h.clock.scheduler.advance(2s);
  EXPECT_FALSE(h.defaults->isStored(QStringLiteral("seenTutorial")));
}

TEST(AppDelegateLaunch, StartUpLinesAndTheTrayNotice) {
  struct Case {
    bool shortcuts, ax, screen, tray;
    QStringList lines;
  } const cases[] = {
      {false, false, true, true,
       {"ostrevin: global shortcuts off (needs Accessibility)",
        "ostrevin: server http://127.0.0.1:7790, accessibility false, screen recording true"}},
      {true, true, false, false,
       {"ostrevin: no system tray is available; ostrevin keeps running and shows its icon once a tray appears",
        "ostrevin: global shortcuts on",
        "ostrevin: server http://127.0.0.1:7790, accessibility true, screen recording false"}},
  };
  // The capture begins only after the harness is set up and ends with lines(), so it holds the
  // output of the launch alone. The tray notice has to come first, ahead of the shortcut and
  // server lines.
  for (const Case& c : cases) {
    Harness h;
    h.defaults->set(QStringLiteral("seenTutorial"), true);
    h.shortcutsRun = c.shortcuts;
    h.ax = c.ax;
    h.screen = c.screen;
    h.tray = c.tray;
    CaptureStderr capture;
    AppDelegate& d = h.launch();
    EXPECT_EQ(capture.lines(), c.lines);
    EXPECT_EQ(d.shortcutsRunning(), c.shortcuts);
    ASSERT_TRUE(d.status);  // the icon exists either way, waiting for a tray
  }
}

TEST(AppDelegateMenu, ItemsTitlesAndKeysInOrder) {
  Harness h;
  AppDelegate& d = h.launch();
  // Positions in this list are used below and count the separators: "Settings" is item 5 and "Quit
  // ostrevin" item 10.
  const QStringList expected{"New kesp", "New recording", "Open board", "Board: starting\u2026", "---",
                             "Settings", "Sign in: sync is not set up yet", "Help", "---",
                             "Restart ostrevin", "Quit ostrevin"};
  EXPECT_EQ(titles(d.statusMenu()), expected);
  const QList<QAction*> items = d.statusMenu()->actions();
  EXPECT_FALSE(items[3]->isEnabled());  // the board line sits right under "Open board", disabled
  EXPECT_EQ(items[5]->menu(), d.settingsMenu());
  EXPECT_FALSE(items[6]->isEnabled());  // no sync service
  EXPECT_EQ(items[6]->menu(), nullptr);
  EXPECT_EQ(items[7]->menu(), d.helpMenu());
  EXPECT_EQ(items[10]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

  d.menuNeedsUpdate(d.settingsMenu());
  // The empty fourth entry is the line that explains Replay. It stays in the menu and is hidden
  // while it has nothing to say, which the checks on replayWhy below confirm.
  const QStringList settings{"Open Settings\u2026", "---", "Replay: Off", "", "---",
                             "Screen capture: On", "Accessibility: Off, click to allow",
                             "After allowing, use Restart ostrevin", "---", "Copy each kesp when saved",
                             "Share usage numbers", "Show \u201CReport this kesp box\u201D link"};
  EXPECT_EQ(titles(d.settingsMenu()), settings);
  EXPECT_EQ(d.settingsMenu()->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
  EXPECT_EQ(d.settingsUpdatesItem(), nullptr);  // no update feed
  EXPECT_FALSE(d.replayWhy->isVisible());
  EXPECT_FALSE(d.replayWhy->isEnabled());
  EXPECT_FALSE(d.permWhy->isEnabled());
  EXPECT_TRUE(d.permWhy->isVisible());
  EXPECT_TRUE(d.screenPermItem->isChecked());
  EXPECT_FALSE(d.axPermItem->isChecked());
  EXPECT_EQ(d.axPermItem->toolTip(),
            QStringLiteral("To see what you point at. Opens the desktop's accessibility settings."));
  // With nothing stored, copying on save and the report link are on and sharing usage numbers is
  // off.
  EXPECT_TRUE(d.copyOnSaveItem->isChecked());
  EXPECT_FALSE(d.usageItem->isChecked());
  EXPECT_TRUE(d.reportLinkItem->isChecked());

  QStringList help = titles(d.helpMenu());
  // Taken out before comparing, so the test passes with or without the file beside the program.
  help.removeAll(QStringLiteral("Acknowledgements"));  // only when the bundle carries the file
  EXPECT_EQ(help, (QStringList{"How ostrevin works", "Report a problem with ostrevin", "Check for Updates\u2026",
                               "---", "ostrevin " + Updates::version()}));
  // The update item was in the list just compared because titles() includes hidden items; without
  // an update feed it must not be seen.
  EXPECT_FALSE(d.helpUpdatesItem()->isVisible());
  EXPECT_FALSE(d.helpMenu()->actions().last()->isEnabled());
}

TEST(AppDelegateMenu, TitlesFollowTheTapKeyAndShortcuts) {
  Harness h;
  AppDelegate& d = h.make();
  d.hooks.shortcuts.tapUI = [] {
    TapUI t;
    t.how = QStringLiteral("tap Ctrl");
    t.recordShortcut = QStringLiteral("Ctrl+R");
    t.boardShortcut = QStringLiteral("Alt+B");
    return t;
  };
  d.applicationDidFinishLaunching();
  EXPECT_EQ(d.newNoteItem->text(), QStringLiteral("New kesp (tap Ctrl)"));
  EXPECT_EQ(d.newRecordingItem->text(), QStringLiteral("New recording (Ctrl+R)"));
  EXPECT_EQ(d.openBoardItem->text(), QStringLiteral("Open board (Alt+B)"));
  EXPECT_EQ(d.statusTooltip(), QStringLiteral("ostrevin: tap Ctrl for a kesp"));
  EXPECT_EQ(d.status->toolTip(), d.statusTooltip());
  // Setting the field changes no text by itself; updateTapUI() carries it into the item titles and
  // the icon's tooltip.
  d.recOn = true;
  d.updateTapUI();
  EXPECT_EQ(d.newRecordingItem->text(), QStringLiteral("Finish recording (Ctrl+R)"));
  EXPECT_EQ(d.statusTitle(), QStringLiteral("\u25CF REC"));
  EXPECT_EQ(d.status->toolTip(), QStringLiteral("ostrevin: recording \u2014 tap Ctrl to finish"));
}

// Without the event tap no global shortcut is heard: the titles keep the
// tap key (it listens on its own) and else name the fallback key, only when
// it was grabbed.
TEST(AppDelegateMenu, TitlesNameOnlyKeysThatAreHeard) {
  // The two inputs differ only in how a kesp is begun: a tap key, which is heard without the event
  // tap, and an ordinary shortcut, which is not.
  TapUI tapKey;
  tapKey.how = QStringLiteral("tap Alt");
  tapKey.recordShortcut = QStringLiteral("Ctrl+Alt+R");
  tapKey.boardShortcut = QStringLiteral("Ctrl+Alt+B");
  tapKey.drawModifierSymbol = QStringLiteral("Shift");
  TapUI shortcut = tapKey;
  shortcut.how = QStringLiteral("Ctrl+Alt+K");
  // The first flag says whether the event tap runs, the second whether the key in how is a tap
  // key. Without the tap the record and board shortcuts drop out, so with F9 grabbed the recording
  // title falls back to "F9 → Shift draw" and the board title loses its key. With nothing grabbed
  // no title names a key.
  struct Case {
    const char* name;
    const TapUI& tap;
    bool tapRunning;
    bool howIsTapKey;
    std::optional<QString> fallback;
    QString note, recording, board;
  } const cases[] = {
      {"the tap runs", shortcut, true, false, std::nullopt, "New kesp (Ctrl+Alt+K)", "New recording (Ctrl+Alt+R)",
       "Open board (Ctrl+Alt+B)"},
      {"no tap, the tap key", tapKey, false, true, std::nullopt, "New kesp (tap Alt)",
       "New recording (tap Alt \u2192 Shift draw)", "Open board"},
      {"no tap, the fallback grabbed", shortcut, false, false, QStringLiteral("F9"), "New kesp (F9)",
       "New recording (F9 \u2192 Shift draw)", "Open board"},
      {"no tap, nothing grabbed", shortcut, false, false, std::nullopt, "New kesp", "New recording", "Open board"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filtered keys go through the same title functions as the menu's, so the check covers the
    // words a person would read and not just the fields.
    const TapUI heard = StatusMenu::heardKeys(c.tap, c.tapRunning, c.howIsTapKey, c.fallback);
    EXPECT_EQ(StatusMenu::newNoteTitle(heard.how), c.note);
    EXPECT_EQ(StatusMenu::recordingTitle(heard, false), c.recording);
    EXPECT_EQ(StatusMenu::boardTitle(heard.boardShortcut), c.board);
  }
}

TEST(AppDelegateMenu, OpeningAMenuRefreshesItsItems) {
  Harness h;
  AppDelegate& d = h.launch();
  h.take();
  // Opening the main menu is what refreshes the projects; the check further down shows that a
  // submenu does not.
  d.menuNeedsUpdate(d.statusMenu());
  EXPECT_EQ(h.take(), QStringList{"fetchProjects"});
  // A permission granted while the menu is open shows once a submenu opens.
  h.ax = true;
  d.menuNeedsUpdate(d.settingsMenu());
  EXPECT_EQ(d.axPermItem->text(), QStringLiteral("Accessibility: On"));
  EXPECT_FALSE(d.permWhy->isVisible());
  EXPECT_TRUE(h.take().isEmpty());  // a submenu fetches nothing
  // Signed in: the account item gets its submenu.
  d.hooks.sync.configured = [] { return true; };
  h.email = QStringLiteral("tester@example.org");
  d.menuNeedsUpdate(d.statusMenu());
  EXPECT_EQ(d.accountItem->text(), QStringLiteral("Signed in as tester@example.org"));
  ASSERT_EQ(d.accountItem->menu(), d.accountMenu);
  EXPECT_EQ(titles(d.accountMenu), (QStringList{"Sign out", "Delete my account\u2026"}));
  // Signing out has to take the submenu off again as well as change the text, as an item that
  // carries a submenu opens it instead of acting on a click.
  h.email.reset();
  d.menuNeedsUpdate(d.statusMenu());
  EXPECT_EQ(d.accountItem->text(), QStringLiteral("Sign in to share projects\u2026"));
  EXPECT_EQ(d.accountItem->menu(), nullptr);
  EXPECT_TRUE(d.accountItem->isEnabled());
}

// The words of the toast on screen after its mark ("ok" or "not ok"), or nothing.
QString toastWords(const AppDelegate& d) {
  // A window that was never made, one that is hidden and one without the expected children all
  // give an empty string, so an empty result means that no toast can be read.
  if (!d.toastWindow || !d.toastWindow->isVisible()) return {};
  const auto* text = d.toastWindow->findChild<QWidget*>(QStringLiteral("toastText"));
  const auto* mark = d.toastWindow->findChild<MarkView*>(QStringLiteral("toastMark"));
  if (!text || !mark) return {};
  // Any mark other than ok reads as "not ok". The words come from the accessible name, as the text
  // widget is looked up as a plain QWidget.
  return (mark->mark() == Theme::Mark::ok ? QStringLiteral("ok: ") : QStringLiteral("not ok: ")) + text->accessibleName();
}

// A kept kesp sent again from the offer: the toast names the project the
// board says the kesp is in, which is another one when the kesp had been
// stored and then moved.
TEST(AppDelegateDrafts, AKespSentAgainIsNamedWhereTheBoardHasIt) {
  Harness h;
  AppDelegate& d = h.launch();
  const std::vector<Project> projects{Project{QStringLiteral("first"), QStringLiteral("First"), 0, 0, 0, std::nullopt},
                                      Project{QStringLiteral("second"), QStringLiteral("Second"), 0, 0, 0, std::nullopt}};
  // The first reply names no project, so the toast falls back to the one the kesp was kept for.
  // The second names another project, and that one wins.
  const struct {
    QJsonObject reply;
    QString told;
  } cases[] = {
      {QJsonObject{{"id", 4}}, QStringLiteral("ok: KESP-4 saved to First")},
      {QJsonObject{{"id", 2}, {"project", "second"}}, QStringLiteral("ok: KESP-2 saved to Second")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told.toStdString());
    d.projects = projects;  // a send refreshes them from the board, which the harness has not
    QTemporaryDir folder;
    ASSERT_TRUE(KespDrafts::keep(folder.path(), QStringLiteral("first"), QStringLiteral("/__notes/p/first/"),
                                 QJsonObject{{"text", "the total is wrong"}}));
    // The send function answers at once with the row's reply, so no board is needed and the
    // outcome depends on that reply alone.
    KespDraftOffer::offer(d, folder.path(), [&](const QString&, const QJsonObject&, std::function<void(Result<QJsonObject>)> done) {
      done(c.reply);
    });
    // The offer reads the kept kesps on the work threads, and so does the send.
    const auto settle = [&] {
      // The pool is emptied first because its work hands results back to the main thread. Draining
      // the scheduler before that would find nothing to run.
      platform::workPool().waitForDone();
      h.clock.scheduler.drain();
    };
    settle();
    ASSERT_TRUE(d.toastWindow);
    auto* send = d.toastWindow->findChild<ActionButton*>(QStringLiteral("draftBarSend"));
    ASSERT_TRUE(send);
    // Pressing the button starts a second round of background work, hence the second settle()
    // before the toast is read.
    send->onClick();
    settle();
    EXPECT_EQ(toastWords(d).toStdString(), c.told.toStdString());
    // A kesp that was sent must leave the folder, or the next offer would send it a second time.
    EXPECT_TRUE(KespDrafts::list(folder.path()).empty());
  }
}

TEST(AppDelegateMenu, DeletingTheAccountAsksFirstAndKeepsItSignedInOnFailure) {
  Harness h;
  AppDelegate& d = h.launch();
  d.hooks.sync.configured = [] { return true; };
  h.email = QStringLiteral("tester@example.org");
  // The hooks below refer to these variables, so each change to confirm or failure decides how the
  // next deletion goes, while asked and sent count across the whole test.
  QStringList asked;
  bool confirm = false;
  std::optional<QString> failure;
  int sent = 0;
  d.hooks.sync.confirmDeletion = [&](const QString& email) {
    asked << email;
    return confirm;
  };
  // Called with nullopt for success and with a reason for failure, which the toast repeats after
  // "Not deleted: ".
  d.hooks.sync.sendDeletion = [&](std::function<void(std::optional<QString>)> done) {
    ++sent;
    done(failure);
  };
  d.hooks.sync.signOut = [&] { h.email.reset(); };
  d.updateAccountUI();

  // "Cancel" sends nothing and changes nothing.
  d.deleteAccount();
  EXPECT_EQ(asked, QStringList{QStringLiteral("tester@example.org")});
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(toastWords(d), QString());
  EXPECT_EQ(d.accountItem->text(), QStringLiteral("Signed in as tester@example.org"));

  // A failed deletion says why and leaves the account signed in.
  confirm = true;
  failure = QStringLiteral("the sync service is not answering");
  d.deleteAccount();
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(toastWords(d), QStringLiteral("not ok: Not deleted: the sync service is not answering"));
  // The sign-out must follow a successful deletion only. After a failure the account still exists,
  // and the person needs to be signed in to try again.
  EXPECT_EQ(h.email, QStringLiteral("tester@example.org"));

  // Deleted: signed out, the item offers the sign-in again.
  failure.reset();
  d.deleteAccount();
  EXPECT_EQ(sent, 2);
  EXPECT_FALSE(h.email.has_value());
  EXPECT_EQ(d.accountItem->text(), QStringLiteral("Sign in to share projects\u2026"));
  EXPECT_EQ(toastWords(d), QStringLiteral("ok: Your ostrevin account is deleted. Kesps on this computer stay."));

  // Signed out, nothing is asked; with no sync address, nothing is sent.
  d.deleteAccount();
  // Three questions for four calls so far: the cancelled, the failed and the successful deletion
  // each asked once, and the call while signed out did not.
  EXPECT_EQ(asked.size(), 3);
  h.email = QStringLiteral("tester@example.org");
  d.hooks.sync.configured = [] { return false; };
  d.deleteAccount();
  // Still two: an e-mail address alone is not enough, and the missing sync address is reported
  // before anything is sent.
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(toastWords(d), QStringLiteral("not ok: Not deleted: sync is not set up yet"));
}

TEST(AppDelegateMenu, TheAccountDeletionQuestionCancelsOnEnterAndEscape) {
  Harness h;
  AppDelegate& d = h.launch();
  d.hooks.sync.configured = [] { return true; };
  h.email = QStringLiteral("tester@example.org");
  // The question as the application asks it.
  AppDelegate::Hooks real;
  // Fills a separate set of hooks, of which only the question is used. Sending stays with the
  // counter below, so a wrong answer shows up as a count and deletes nothing.
  cloudHooks(real);
  d.hooks.sync.confirmDeletion = real.sync.confirmDeletion;
  int sent = 0;
  d.hooks.sync.sendDeletion = [&](std::function<void(std::optional<QString>)> done) {
    ++sent;
    done(std::nullopt);
  };
  // The account submenu is filled from the e-mail address and the sync state set above, so it has
  // to be updated before the item can be found.
  d.updateAccountUI();
  QAction* item = nullptr;
  for (QAction* a : d.accountMenu->actions())
    if (a->text() == QStringLiteral("Delete my account\u2026")) item = a;
  ASSERT_NE(item, nullptr);
  // Return and the keypad's Enter are different keys in Qt, so each is tried.
  for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Escape)}) {
    SCOPED_TRACE(key);
    // The person reads the question and presses the key, where the focus is.
    QString asked;
    // The question keeps trigger() from returning until it is answered, so the key has to come
    // from a timer that fires while the question is open.
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // The box may not be up yet when the timer fires; returning leaves the timer running for
      // another look 10 ms later.
      if (!box || !box->isVisible()) return;
      // Stopped before the keys are sent, so that the question is answered once only.
      answer.stop();
      asked = box->text();
      // Keys go to the widget with the focus, as they would from a keyboard, since that decides
      // which button Enter reaches. The box itself takes them when nothing has the focus.
      QWidget* to = box->focusWidget() ? box->focusWidget() : box;
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
      QApplication::sendEvent(to, &press);
      QApplication::sendEvent(to, &release);
    });
    answer.start();
    item->trigger();
    // Also proves that the question appeared: the text stays empty if the timer never found a box,
    // and then the zero below would mean nothing.
    EXPECT_EQ(asked, QStringLiteral("Delete your ostrevin account?"));
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(h.email, QStringLiteral("tester@example.org"));
  }
}

TEST(AppDelegateMenu, ProjectsKeepTheirLastListOnFailure) {
  Harness h;
  // Set before launch, because the launch itself fetches the projects and this list is the one to
  // be kept.
  h.projectsReply = std::vector<Project>{Project{QStringLiteral("web"), QStringLiteral("Web")}};
  AppDelegate& d = h.launch();
  ASSERT_EQ(d.projects.size(), 1u);
  // From here the fetch fails. The earlier list must survive, whereas an empty list would be a
  // valid answer.
  h.projectsReply.reset();
  d.refreshProjects();
  ASSERT_EQ(d.projects.size(), 1u);
  EXPECT_EQ(d.projects[0].id, QStringLiteral("web"));
}

TEST(AppDelegateMenu, Switches) {
  Harness h;
  h.defaults->set(QStringLiteral("copyOnSave"), QStringLiteral("no"));  // not a Boolean: reads as true
  AppDelegate& d = h.launch();
  h.take();
  EXPECT_TRUE(d.copyOnSave());
  EXPECT_TRUE(d.copyOnSaveItem->isChecked());
  d.copyOnSaveItem->trigger();
  // The unusable text is replaced by a real Boolean. The first click turns the setting off because
  // the text had been read as on.
  EXPECT_EQ(h.defaults->value(QStringLiteral("copyOnSave")), QJsonValue(false));
  EXPECT_FALSE(d.copyOnSaveItem->isChecked());
  d.copyOnSaveItem->trigger();
  EXPECT_TRUE(d.copyOnSave());
  EXPECT_TRUE(d.copyOnSaveItem->isChecked());

  d.usageItem->trigger();
  EXPECT_TRUE(h.defaults->boolean(QStringLiteral("usageOn")));
  EXPECT_TRUE(d.usageItem->isChecked());
  d.usageItem->trigger();
  EXPECT_FALSE(h.defaults->boolean(QStringLiteral("usageOn")));
  EXPECT_FALSE(d.usageItem->isChecked());
  // The board hears whether sharing is now off: the value before the switch.
  EXPECT_EQ(h.take(), (QStringList{"usage off=false", "usage off=true"}));

  int relayouts = 0;
  d.hooks.kesp.relayoutNote = [&] { ++relayouts; };
  d.reportLinkItem->trigger();
  // Stored the other way round from what the item shows: unticking "Show" stores a hide flag of
  // true, and ticking it again stores false.
  EXPECT_TRUE(h.defaults->boolean(QStringLiteral("hideReportBoxLink")));
  EXPECT_FALSE(d.reportLinkItem->isChecked());
  EXPECT_EQ(relayouts, 0);  // no note panel open
  QWidget panel;
  // With a note open the same click must also lay it out again, because the link is part of what
  // the note shows.
  d.note = &panel;
  d.reportLinkItem->trigger();
  EXPECT_FALSE(h.defaults->boolean(QStringLiteral("hideReportBoxLink")));
  EXPECT_TRUE(d.reportLinkItem->isChecked());
  EXPECT_EQ(relayouts, 1);
  d.note = nullptr;
}

TEST(AppDelegateMenu, TheTrayMenuOpeningTellsAShownGuide) {
  Harness h;
  AppDelegate& d = h.launch();
  int told = 0;
  d.hooks.guide.trayMenuOpened = [&] { ++told; };
  // The signal is emitted directly, so the test needs no menu on screen to reach the code that
  // runs on opening.
  emit d.statusMenu()->aboutToShow();
  EXPECT_EQ(told, 0) << "no guide is shown";
  emit d.statusMenu()->aboutToHide();
  d.guideShown = true;
  emit d.statusMenu()->aboutToShow();
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(d.menuOpen);
  emit d.statusMenu()->aboutToHide();
  d.guideShown = false;
}

TEST(AppDelegateMenu, PermissionItemsOpenTheGuideForTheirPane) {
  Harness h;
  AppDelegate& d = h.launch();
  QStringList anchors;
  d.hooks.guide.askPermission = [&](const QString& a) { anchors << a; };
  // Triggering a checkable action flips its mark by itself. The permission has not changed, so the
  // delegate has to set the mark back, and the checks below look for that.
  d.axPermItem->trigger();
  d.screenPermItem->trigger();
  EXPECT_EQ(anchors, (QStringList{"accessibility", "screen-capture"}));
  // The check marks still tell the truth after a click.
  EXPECT_TRUE(d.screenPermItem->isChecked());
  EXPECT_FALSE(d.axPermItem->isChecked());
}

TEST(AppDelegateMenu, ActionsReachTheirSubsystems) {
  Harness h;
  AppDelegate& d = h.launch();
  h.take();
  // The positions used next count the two separators, so item 9 is Restart and item 10 is Quit.
  const QList<QAction*> items = d.statusMenu()->actions();
  items[9]->trigger();   // Restart ostrevin
  items[10]->trigger();  // Quit ostrevin
  d.openBoardItem->trigger();
  // Reopening the application opens the board just as the menu item does, hence the second "board"
  // in the log.
  EXPECT_TRUE(d.applicationShouldHandleReopen());
  EXPECT_EQ(h.take(), (QStringList{"relaunch", "terminate", "board", "board"}));
}

TEST(AppDelegateMenu, KeyEquivalentsAnswerWhileTheMenuIsOpen) {
  Harness h;
  AppDelegate& d = h.launch();
  int settingsOpened = 0;
  d.hooks.windows.showSettingsSheet = [&] { ++settingsOpened; };
  h.take();
  struct Case {
    QMenu* target;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    QStringList log;
    // A running total across the rows, not a count for the row: it becomes 1 with the comma row
    // and stays 1 for those after it.
    int settings;
  } const cases[] = {
      {d.statusMenu(), Qt::Key_Q, Qt::ControlModifier, {"terminate"}, 0},
      {d.statusMenu(), Qt::Key_Comma, Qt::ControlModifier, {}, 1},  // found in the Settings submenu
      {d.settingsMenu(), Qt::Key_Q, Qt::ControlModifier, {"terminate"}, 1},
      {d.statusMenu(), Qt::Key_Q, Qt::NoModifier, {}, 1},  // a plain letter stays the menu's own
      {d.statusMenu(), Qt::Key_W, Qt::ControlModifier, {}, 1},
  };
  for (const Case& c : cases) {
    // Each row starts with the menu freshly open, as an answered key closes it.
    d.statusMenu()->popup(QPoint(10, 10));
    QApplication::processEvents();
    h.take();  // opening the menu refreshes the projects
    const int settingsBefore = settingsOpened;
    QKeyEvent press(QEvent::KeyPress, c.key, c.mods);
    // Sent straight to the menu named in the row. Ctrl+Q sent to the Settings submenu still has to
    // find the item in the main menu, and Ctrl+comma has to be found the other way round.
    QApplication::sendEvent(c.target, &press);
    QApplication::processEvents();
    EXPECT_EQ(h.take(), c.log) << c.key;
    EXPECT_EQ(settingsOpened, c.settings) << c.key;
    // A row counts as answered when it logged something or opened Settings. The menu must close
    // then and stay open otherwise, so an unknown key does not dismiss it.
    const bool answered = !c.log.isEmpty() || settingsOpened != settingsBefore;
    EXPECT_EQ(d.statusMenu()->isVisible(), !answered) << c.key;
    d.statusMenu()->hide();
  }
}

TEST(AppDelegateShutdown, UnmutesBeforeTheBoardStopsAndOnlyOnce) {
  Harness h;
  AppDelegate& d = h.launch();
  h.take();
  d.recVideoMuted = true;
  // Called twice on purpose: the second call must neither unmute nor stop the board again. The
  // sound comes back before the board stops.
  d.applicationWillTerminate();
  d.applicationWillTerminate();
  EXPECT_EQ(h.take(), (QStringList{"unmute", "boardStop"}));

  // A delegate that muted nothing must not unmute anything either; the entries of its launch are
  // filtered out because they do not matter here.
  Harness quiet;
  quiet.launch().applicationWillTerminate();
  EXPECT_EQ(quiet.take().filter(QStringLiteral("unmute")), QStringList{});
}

TEST(AppDelegateShutdown, NothingDelayedRunsAfterTermination) {
  Harness h;
  AppDelegate& d = h.launch();  // the guide and the feedback project are still due
  d.toast(QStringLiteral("bye"), true);
  h.take();
  // Makes sure that something was waiting at all, as the zero after termination would otherwise
  // prove nothing.
  EXPECT_GT(h.clock.scheduler.pendingTimers(), 0u);
  d.applicationWillTerminate();
  EXPECT_EQ(h.clock.scheduler.pendingTimers(), 0u);
  // Far beyond the guide at 400 or 600 ms and the feedback project at one second, so any of them
  // left alive would show up in the log.
  h.clock.scheduler.advance(5s);
  EXPECT_EQ(h.take(), QStringList{"boardStop"});
}

TEST(AppDelegateShutdown, HoldToDrawOnlyWhenNothingElseIsGoingOn) {
  Harness h;
  AppDelegate& d = h.launch();
  EXPECT_TRUE(d.holdToDrawAllowed(true, false));
  EXPECT_FALSE(d.holdToDrawAllowed(false, false));
  EXPECT_FALSE(d.holdToDrawAllowed(true, true));
  // Each entry switches on a single reason, and all are cleared after each round, so every reason
  // has to forbid the drawing by itself. The gate counts here because the harness has nobody
  // signed in.
  const std::function<void()> blockers[] = {
      [&] { d.recOn = true; },    [&] { d.busy = true; }, [&] { d.menuOpen = true; },
      [&] { h.gate = true; },
  };
  for (const auto& block : blockers) {
    block();
    EXPECT_FALSE(d.holdToDrawAllowed(true, false));
    d.recOn = d.busy = d.menuOpen = h.gate = false;
  }
  QWidget panel;
  d.note = &panel;
  EXPECT_FALSE(d.holdToDrawAllowed(true, false));
}

TEST(AppDelegateShutdown, RelaunchWaitsForTheOldProcessThenStartsTheProgram) {
  QTemporaryDir dir;
  const QString marker = dir.filePath(QStringLiteral("started"));
  // Quotes, spaces and a dollar sign in the name show that the path reaches the program unchanged.
  // A script that pasted it into its own text would break on them or expand the variable.
  const QString program = dir.filePath(QStringLiteral("a program 'with' \"quotes\" $HOME"));
  {
    // The inner block closes the file before it is run, as Linux refuses to execute a file that is
    // still open for writing.
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
  }
  QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  // The child only sleeps until it is killed and takes the part of the application that is about
  // to end. It leaves through _exit so that it never runs the test program's own clean-up.
  const pid_t old = ::fork();
  if (old == 0) {
    ::pause();
    ::_exit(0);
  }
  QProcess shell;
  // With -c, the argument after the script becomes $0 inside it, which is how the program's path
  // gets there without being quoted into the script.
  shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), platform::relaunchScript(old), program});
  ASSERT_TRUE(shell.waitForStarted());
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(QFile::exists(marker));  // the old process still runs
  EXPECT_EQ(shell.state(), QProcess::Running);
  ::kill(old, SIGKILL);
  ::waitpid(old, nullptr, 0);
  // The child has been reaped by now, not just killed: a dead process that nobody has waited for
  // keeps its pid and would still look present to a check by pid.
  ASSERT_TRUE(shell.waitForFinished(5000));
  EXPECT_EQ(shell.exitCode(), 0);
  EXPECT_TRUE(QFile::exists(marker));
}

// --- The Replay switch ---------------------------------------------------------------------

namespace {

// The delegate with a recorder that only counts its starts and stops.
struct ReplayHarness {
  Harness h;
  // Points to the delegate that h owns, so it is valid as long as this harness is.
  AppDelegate* d = nullptr;
  int starts = 0;
  QStringList stops;
  QStringList asked;
  bool running = false;
  ReplayHarness() {
    h.screen = true;
    // Made but not launched, so no launch steps or timers mix with the restarts that the tests
    // count on the clock.
    d = &h.make();
    d->hooks.replay.start = [this] { ++starts; };
    // A stop without a reason is written as "none", which keeps it apart from a stop that was
    // never asked for.
    d->hooks.replay.stop = [this](const std::optional<QString>& why) { stops << why.value_or(QStringLiteral("none")); };
    d->hooks.replay.running = [this] { return running; };
    d->hooks.guide.askPermission = [this](const QString& pane) { asked << pane; };
  }
  bool replayOn() { return h.defaults->boolean(QStringLiteral("replayOn")); }
};

}  // namespace

TEST(ReplaySwitch, SystemStopsAreRestartedFiveTimesThenTheSwitchGoesOff) {
  ReplayHarness x;
  x.h.defaults->set(QStringLiteral("replayOn"), true);
  const QString system = QStringLiteral("system");
  for (int k = 1; k <= 5; ++k) {
    x.d->replayChanged(false, system);
    // The count goes up when the stop is reported, before the restart has run.
    EXPECT_EQ(x.d->replayRestarts, k);
    EXPECT_EQ(x.d->replayItem->text(), QStringLiteral("Replay: Off"));
    EXPECT_FALSE(x.d->replayWhy->isVisible() && !x.d->replayWhy->text().isEmpty());
    // The k-th restart comes k × 2 s after its stop.
    x.h.clock.scheduler.advance(std::chrono::milliseconds(2000 * k - 1));
    // For k = 1 the clock moves 1999 ms with no start yet, and one more millisecond brings the
    // first; for k = 5 the wait is 10 s. Each stop is reported only after the previous restart, so
    // the waits do not overlap.
    EXPECT_EQ(x.starts, k - 1);
    x.h.clock.scheduler.advance(1ms);
    EXPECT_EQ(x.starts, k);
  }
  x.d->replayChanged(false, system);
  // The sixth stop in a row gives up: the switch goes off and the reason is kept for the menu
  // instead of another restart being planned.
  EXPECT_FALSE(x.replayOn());
  const QString again = QStringLiteral("stopped by the system again and again (is the disk nearly full?)");
  EXPECT_EQ(x.d->replayError, again);
  EXPECT_EQ(x.d->replayWhy->text(), QStringLiteral("Replay ") + again);
  // Longer than the 12 s a sixth restart would take by the same rule, so a start still planned
  // would be counted.
  x.h.clock.scheduler.advance(30s);
  EXPECT_EQ(x.starts, 5);

  // A run in between starts the count again.
  x.h.defaults->set(QStringLiteral("replayOn"), true);
  // Set by hand so that the fall to zero is visible: a report that Replay is running clears the
  // count and gives the next stop all five restarts again.
  x.d->replayRestarts = 3;
  x.running = true;
  x.d->replayChanged(true, std::nullopt);
  EXPECT_EQ(x.d->replayRestarts, 0);
  EXPECT_EQ(x.d->replayItem->text(), QStringLiteral("Replay: On"));
}

TEST(ReplaySwitch, SwitchingErrorsAndRestartsThatComeTooLate) {
  ReplayHarness x;
  // On, then off: the kept error goes with it.
  x.d->toggleReplay();
  EXPECT_TRUE(x.replayOn());
  EXPECT_EQ(x.starts, 1);
  // Placed by hand as an error left over from an earlier stop, to see that switching off clears
  // it.
  x.d->replayError = QStringLiteral("no display to record");
  x.d->toggleReplay();
  EXPECT_FALSE(x.replayOn());
  EXPECT_EQ(x.stops, QStringList{"none"});
  EXPECT_FALSE(x.d->replayError);
  EXPECT_FALSE(x.d->replayWhy->isVisible());

  // A restart scheduled before the user switched off does nothing.
  x.h.defaults->set(QStringLiteral("replayOn"), true);
  x.d->replayChanged(false, QStringLiteral("system"));
  x.h.defaults->set(QStringLiteral("replayOn"), false);
  // Past the 2 s after which the first restart is due. When that moment comes the switch is read
  // again and found off, so the number of starts stays at 1.
  x.h.clock.scheduler.advance(5s);
  EXPECT_EQ(x.starts, 1);

  // A stream error turns the switch off and keeps the reason in view.
  x.h.defaults->set(QStringLiteral("replayOn"), true);
  x.d->replayChanged(false, QStringLiteral("stopped: the display went away"));
  // The wording of the reason decides: one that begins with "stopped: " turns the switch off,
  // whereas the failed start below leaves it on.
  EXPECT_FALSE(x.replayOn());
  EXPECT_EQ(x.d->replayWhy->text(), QStringLiteral("Replay stopped: the display went away"));

  // A failed start keeps the switch on and shows why.
  x.h.defaults->set(QStringLiteral("replayOn"), true);
  x.d->replayChanged(false, QStringLiteral("no display to record"));
  EXPECT_TRUE(x.replayOn());
  EXPECT_EQ(x.d->replayWhy->text(), QStringLiteral("Replay no display to record"));

  // Without Screen capture the switch stays off and the guide opens.
  x.h.defaults->set(QStringLiteral("replayOn"), false);
  x.h.screen = false;
  x.d->toggleReplay();
  EXPECT_FALSE(x.replayOn());
  // The error is stored although nothing was started, so the menu can explain why the switch did
  // not move.
  EXPECT_EQ(x.d->replayError, QStringLiteral("needs Screen capture"));
  EXPECT_EQ(x.d->replayWhy->text(),
            QStringLiteral("Replay needs Screen capture (click Replay to open Settings, then Restart ostrevin)"));
  EXPECT_EQ(x.asked, QStringList{"screen-capture"});
}
