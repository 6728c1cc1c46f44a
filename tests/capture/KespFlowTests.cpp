// The road of a kesp on the fake desktop: triggers, the start and end of
// pointing, the note and the save, with stand-ins for the overlay and panel.
#include "capture/KespDrafts.h"
#include "capture/KespFlow.h"
#include "media/MediaInfo.h"
#include "media/Replay.h"
#include "talk/TalkFolder.h"
#include "platform/Defaults.h"
#include "platform/WorkPool.h"
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/ManualScheduler.h"
#include "plugins/DeviceInfo.h"
#include "plugins/FigmaScene.h"
#include "plugins/ThreeList.h"
#include "talk/TalkResult.h"
#include "support/X11Session.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QWidget>

#include <mutex>
#include <utility>

using namespace std::chrono_literals;

namespace {

// Long enough for a shell script to answer on a crowded machine.
constexpr std::chrono::milliseconds kStandInLimit{60000};

constexpr std::int32_t kAppPid = 500;
constexpr std::int32_t kOtherPid = 600;
constexpr std::int32_t kPanelPid = 700;  // a dock: not a regular application
// These ids come back in the expected texts, as in "(window 12)" for the Editor's window. Windows
// added by single tests use other numbers so that they do not replace these.
constexpr platform::WindowId kAppWindow = 11;
constexpr platform::WindowId kOtherWindow = 12;
constexpr platform::WindowId kDockWindow = 13;

// The overlay, the panel and the flow's environment write into one list, so a test can check the
// order of calls across all of them. take() also empties the list: the next check sees only what
// happened since.
struct Log {
  QStringList lines;
  QStringList take() { return std::exchange(lines, {}); }
};

// Stands in for the overlay that the person points with. It draws nothing: it logs the calls whose
// order matters and keeps the few states the flow asks about. complete() hands its pick to the
// flow at once, while dismiss() only takes the panels away, so a test that plays Escape calls
// done(nullopt) itself.
class TestOverlay : public PointingOverlay {
 public:
  TestOverlay(Log& log, std::function<void(std::optional<Picked>)> d) : log_(log), done_(std::move(d)) {}
  void done(std::optional<Picked> pick) override { done_(std::move(pick)); }
  bool hasPanels() const override { return panels; }
  bool passThrough() const override { return through; }
  bool live() const override { return false; }
  bool completing() const override { return false; }
  bool zoomedWhilePointing() const override { return zoomed; }
  void setZoomedWhilePointing(bool z) override { zoomed = z; }
  void togglePassThrough() override {
    log_.lines << "toggle pass-through";
    through = !through;
    // Resuming is reported only on the way out of pass-through, after the state has changed. Two
    // toggles in a row therefore play one visit to the page and give one onResume.
    if (!through && onResume) onResume();
  }
  void complete(const Picked& pick) override {
    log_.lines << "complete " + pick.element.value_or("?");
    // The panels are off before the flow hears of the pick, so hasPanels() already answers false
    // inside the callback.
    panels = false;
    done_(pick);
  }
  void dismiss() override {
    log_.lines << "dismiss";
    panels = false;
  }
  void takeMouse(bool) override { log_.lines << "take mouse"; }
  void showMediaTime(const MediaInfo& info, const QRectF& window) override {
    log_.lines << QStringLiteral("media time %1 over %2,%3").arg(info.time).arg(window.x()).arg(window.y());
  }
  void scroll(double) override {}
  void scheduleZoomRestore(double) override {}
  void showPluginExtras() override {
    // Counted through a pointer into the fixture and not logged. The count outlives this overlay,
    // and tests that compare the whole log are not disturbed by it.
    if (extrasShown) ++*extrasShown;
  }

  bool panels = true, through = false, zoomed = false;
  int* extrasShown = nullptr;

 private:
  Log& log_;
  std::function<void(std::optional<Picked>)> done_;
};

// Stands in for the note panel. Setters that no test looks at are empty, the others keep their
// value or write a log line. The person's actions are played by calling the callbacks of the base,
// such as onSave, onCancel and onReload, directly.
class TestPanel : public NoteBox {
 public:
  explicit TestPanel(Log& log) : log_(log) {}
  QWidget* window() const override { return win.get(); }
  void setText(const QString&) override {}
  void setKeepAbove(std::optional<platform::WindowId> w) override { keepAbove = w; }
  void setActivateOnShow(bool) override {}
  void setAboveLayer(int layer) override { aboveLayer = layer; }
  void setNewProjectDir(const std::optional<QString>&) override {}
  void showAndFocus() override { log_.lines << "panel shown"; }
  void reveal() override { log_.lines << "panel revealed"; }
  void close() override { log_.lines << "panel closed"; }
  void setProjects(const std::vector<Project>& list, const std::optional<QString>& select) override {
    projects = list;
    selected = select;
  }
  // The hint is really kept, unlike the other texts, because the flow puts its message here and a
  // test checks that it is taken away again.
  QString hint() const override { return hintText; }
  void setHint(const QString& text, bool) override { hintText = text; }
  void setSaving(bool) override {}
  void showPick(const std::optional<QImage>&, const QRectF&, const Picked&) override { log_.lines << "pick shown"; }
  void addCaptureFailedNotice(const std::optional<QString>&) override { log_.lines << "capture failed"; }
  void addPagesHiddenNotice(const QString& app, const QString& executable) override {
    log_.lines << "pages hidden " + app + " " + executable;
  }
  void addDevToolsPortNotice(const QString& app, const QString& executable) override {
    log_.lines << "no port " + app + " " + executable;
  }
  void setAttachTarget(const QString& project, qint64 id, const QString&) override {
    log_.lines << QStringLiteral("attach %1 %2").arg(project).arg(id);
  }
  void chooseProject(const QString& id) override { log_.lines << "choose " + id; }
  void bringForward() override { log_.lines << "panel forward"; }
  // A number that changes when the person asks for a report or goes back. Tests raise it by hand
  // to let an answer arrive for a state that has passed.
  int reportGen() const override { return gen; }
  void becomeReport(const QString& info) override { log_.lines << "report " + info; }
  void setInfo(const QString& info) override { log_.lines << "info " + info; }

  std::optional<platform::WindowId> keepAbove;
  std::optional<int> aboveLayer;
  std::vector<Project> projects;
  std::optional<QString> selected;
  QString hintText;
  std::unique_ptr<QWidget> win;  // made by tests that need the panel's window
  int gen = 0;

 private:
  Log& log_;
};

// Holds a flow on a fake desktop with a clock that is moved by hand. Screenshots and look-ups do
// not end by themselves: their callbacks wait in lists until a test runs them, so that a test
// decides what is finished when. Most outside effects end up in log, boardLog or posts.
class KespFlowTest : public ::testing::Test {
 protected:
  KespFlowTest() : defaults(dir.filePath("defaults.json")) {
    // The standard defaults point at a member of this fixture, kept in the temporary folder. The
    // destructor must take the pointer back, or code run later would reach a destroyed object.
    Defaults::setStandard(&defaults);
    auto& d = fake.desktop;
    d.addApp({kAppPid, "Shop", "org.example.Shop", true, {}});
    d.addApp({kOtherPid, "Editor", "org.example.Editor", true, {}});
    d.addApp({kPanelPid, "Dock", "org.example.Dock", false, {}});
    // The Cart window spans x 100 to 500 and the Editor's 600 to 1000, with the dock from y = 850
    // down. The pointer at (200, 200) is thus over Cart, and (1300, 600) is over no window.
    d.addWindow(window(kAppWindow, kAppPid, QRectF(100, 100, 400, 300), "Cart"));
    d.addWindow(window(kOtherWindow, kOtherPid, QRectF(600, 100, 400, 300), "notes.txt"));
    d.addWindow(window(kDockWindow, kPanelPid, QRectF(0, 850, 1440, 50), "dock"));
    d.setFrontmost(kAppPid);
    d.setPointer({200, 200});
    flow = makeFlow();
  }
  ~KespFlowTest() override {
    // The flow goes first, while the standard defaults and the members its callbacks use still
    // exist.
    flow.reset();
    Defaults::setStandard(nullptr);
  }

  // The callbacks read the fixture's fields when they are called, not when the flow is made. A
  // test can therefore set gate, pageURL or postReply after construction, or replace a single
  // callback in flow->env. They capture this, so a flow must not outlive the fixture.
  std::unique_ptr<KespFlow> makeFlow() {
    KespFlow::Env env;
    env.makeOverlay = [this](std::shared_ptr<Snap> s, bool, std::function<void(std::optional<Picked>)> done) {
      log.lines << "overlay " + s->appName;
      ++overlaysMade;
      auto o = std::make_unique<TestOverlay>(log, std::move(done));
      o->extrasShown = &extrasShown;
      // The flow owns the overlay, and the fixture keeps a plain pointer to the latest one so that
      // a test can act on it.
      overlay = o.get();
      return o;
    };
    env.makeNotePanel = [this](QPointF at, const QString& info, bool, bool) {
      log.lines << QStringLiteral("panel %1 at %2,%3").arg(info).arg(at.x()).arg(at.y());
      auto p = std::make_unique<TestPanel>(log);
      panel = p.get();
      return p;
    };
    // Only the start is recorded. The screenshot ends when a test runs the stored callback, and no
    // picture is set: a test that needs one puts it into lastSnap.
    env.capture = [this](const std::shared_ptr<Snap>& s, std::function<void()> done) {
      log.lines << "capture " + s->appName;
      lastSnap = s;
      captures.push_back(std::move(done));
    };
    // The finds are written into the snapshot at once, although the look-up ends later. A test
    // sets pagesHidden, video or pageURL before pointing starts, as a later change does not reach
    // a snapshot already looked up. With realLookUps nothing is stored and the snapshot's own
    // look-up reports its end.
    env.lookUp = [this](const std::shared_ptr<Snap>& s, std::function<void()> done) {
      log.lines << "lookup " + s->appName;
      pointed = s;
      if (realLookUps) return s->lookUp(true, std::move(done));
      s->pagesHidden = pagesHidden;
      s->devToolsPortMissing = devToolsPortMissing;
      s->media = video;
      if (pageURL) s->url = pageURL;
      s->three = pageThree;
      s->figmaScene = pageScene;
      lookUps.push_back(std::move(done));
    };
    env.readPageAgain = [this](const PageAgainInput& in) {
      // This call can come from a worker thread while the test thread owns the list, so the record
      // is made under the lock. Tests read the list after settle(), when the pool is idle.
      const std::lock_guard<std::mutex> hold(readsLock);
      reads.push_back(in);
      return pageAgain;
    };
    env.menuOpen = [this] { return menuOpen; };
    env.popupTracking = [this] { return popup; };
    env.popupTap = [this] { log.lines << "popup tap"; };
    env.menuTap = [this] { log.lines << "menu tap"; };
    env.signInGateBlocks = [this] { return gate; };
    env.showBoard = [this] { log.lines << "board"; };
    env.guideShown = [this] { return guide; };
    env.openSetup = [this] { log.lines << "setup"; };
    env.showCoach = [this] { log.lines << "guide"; };
    env.recOn = [this] { return recOn; };
    env.finishRecording = [this] { log.lines << "finish recording"; };
    env.log = [this](const QString& line) { boardLog << line; };
    env.fetchProjects = [this](const API::ProjectsQuery& q, std::function<void(Result<API::ProjectList>)> done) {
      log.lines << "projects app=" + q.app.value_or("") + " title=" + q.title.value_or("");
      done(projectsReply);
    };
    // Answers inside the call, so no reply is ever pending. Remembering the project succeeds
    // whatever postReply holds: a failure set by a test concerns the kesp alone.
    env.post = [this](const QString& path, const QJsonObject& body, std::chrono::milliseconds,
                      std::function<void(Result<QJsonObject>)> done) {
      posts.push_back({path, body});
      if (path.endsWith("/remember")) return done(QJsonObject{});
      done(postReply);
    };
    env.setClipboard = [this](const QString& t) { clipboard = t; };
    env.toast = [this](const QString& t, bool ok) { log.lines << QStringLiteral("toast %1 %2").arg(t, ok ? "true" : "false"); };
    env.saveBar = [this](const QString& t, bool ok, const QString& project, qint64 id, std::function<void()> shown) {
      log.lines << QStringLiteral("bar %1 %2 %3 %4").arg(t, ok ? "true" : "false", project).arg(id);
      // On the screen at once, unless a test holds it back.
      if (holdBar) barShown = std::move(shown);
      else if (shown) shown();
    };
    // The flow's own list knows one project, while the board's reply in projectsReply also has
    // "shop". Texts after a save can therefore show a project the flow has no name for.
    env.projects = [] { return std::vector<Project>{{"web", "Web"}}; };
    // Drafts go through the real KespDrafts into the temporary folder, so tests can list the
    // files, read their bodies and check their permissions.
    env.keepDraft = [this](const QString& project, const QString& path, const QJsonObject& body) {
      return KespDrafts::keep(draftsFolder(), project, path, body);
    };
    env.dropDraft = [](const QString& file) {
      KespDrafts::Draft draft;
      draft.file = file;
      KespDrafts::drop(draft);
    };
    env.offerDrafts = [this] { ++offers; };
    env.ownFrontWindow = [this] { return ownFront; };
    env.signedIn = [this] { return signedIn; };
    return std::make_unique<KespFlow>(std::move(env));
  }

  static platform::WindowInfo window(platform::WindowId id, std::int32_t pid, QRectF frame, QString title) {
    platform::WindowInfo w;
    w.id = id;
    w.ownerPid = pid;
    w.layer = 0;
    w.bounds = frame;
    w.title = std::move(title);
    return w;
  }
  // Both jobs of every snapshot made so far end.
  void finishJobs() {
    // Each list is emptied before its callbacks run. A callback that starts another snapshot then
    // adds to the fresh list without disturbing the loop, and that new job stays open until the
    // next call.
    for (auto& d : std::exchange(captures, {})) d();
    for (auto& d : std::exchange(lookUps, {})) d();
    clock.scheduler.drain();
  }
  // Work goes back and forth between the pool and the scheduler: a finished job queues a step,
  // that step can start another job, and its result is queued again. Two rounds cover such a
  // chain. The clock is not moved, so timed steps stay pending.
  void settle() {
    platform::workPool().waitForDone();
    clock.scheduler.drain();
    platform::workPool().waitForDone();
    clock.scheduler.drain();
  }
  // A pick of a button with a 20 by 20 rectangle around the point: (150, 150) gives a rectangle
  // from (140, 140) to (160, 160). The target names the application and window under the pick, and
  // without one the pick stays with the snapshot already taken.
  Picked pointPick(QPointF at, std::optional<std::pair<pid_t, std::uint32_t>> target = std::nullopt) {
    Picked p;
    p.kind = Picked::Kind::point;
    p.point = at;
    p.rect = QRectF(at - QPointF(10, 10), QSizeF(20, 20));
    p.element = "AXButton 'Pay'";
    p.targetWindow = target;
    return p;
  }

  QString draftsFolder() const { return dir.filePath("drafts"); }

  // The desktop and the clock are declared first, so they exist before anything that uses them and
  // are destroyed after it. The temporary folder likewise comes before the defaults file that lies
  // in it.
  platform::fake::ScopedFakeDesktop fake;
  platform::fake::ScopedManualScheduler clock;
  QTemporaryDir dir;
  Defaults defaults;
  Log log;
  std::shared_ptr<Snap> lastSnap;
  bool ownFront = false, signedIn = false;
  int offers = 0;
  // The save bar's `shown`, kept while `holdBar` is set.
  bool holdBar = false;
  std::function<void()> barShown;
  QStringList boardLog;
  std::unique_ptr<KespFlow> flow;
  // Both point at objects the flow owns and are replaced whenever it makes new ones. They are of
  // use only for as long as the flow keeps the object.
  TestOverlay* overlay = nullptr;
  TestPanel* panel = nullptr;
  int overlaysMade = 0;
  std::vector<std::function<void()>> captures, lookUps;
  bool menuOpen = false, popup = false, gate = false, guide = false, recOn = false;
  bool pagesHidden = false;  // what the look-ups find of the browser
  bool devToolsPortMissing = false;
  std::shared_ptr<MediaInfo> video;  // the video the look-ups find under the pointer
  // What the look-ups find of the page, and what reading it again finds.
  std::optional<QString> pageURL;
  std::shared_ptr<ThreeList> pageThree;
  std::shared_ptr<FigmaScene> pageScene;
  PageAgain pageAgain;
  std::mutex readsLock;
  std::vector<PageAgainInput> reads;
  bool realLookUps = false;  // the snapshot's own look-ups run instead
  int extrasShown = 0;       // the overlay was asked to show the plug-ins' finds
  std::shared_ptr<Snap> pointed;  // the last snapshot looked up
  // The second value is the board's own guess of the project. It is empty here, so the selection
  // falls to what was remembered or to a single project.
  Result<API::ProjectList> projectsReply = API::ProjectList{{{"web", "Web"}, {"shop", "Shop"}}, std::nullopt};
  Result<QJsonObject> postReply = QJsonObject{{"id", 12}};
  std::vector<std::pair<QString, QJsonObject>> posts;
  QString clipboard;
};

}  // namespace

TEST_F(KespFlowTest, ATapStartsPointingWithTheSnapshotTakenBeforeTheOverlay) {
  flow->optionTap(true);
  // The screenshot has to start before the overlay shows, or the overlay would be in the picture.
  // The look-up starts early too, and neither holds the overlay back: both are still open here.
  EXPECT_EQ(log.take(), (QStringList{"capture Shop", "lookup Shop", "overlay Shop"}));
  EXPECT_TRUE(flow->busy);
  EXPECT_TRUE(flow->isPointing());
  EXPECT_EQ(boardLog.size(), 2);
  EXPECT_TRUE(boardLog[0].startsWith("timing: window found ") && boardLog[0].endsWith(" ms"));
  EXPECT_TRUE(boardLog[1].startsWith("timing: overlay shown "));
  finishJobs();
  EXPECT_EQ(log.take(), (QStringList{"take mouse"})) << "the overlay takes the pointer back after the screenshot";
  EXPECT_TRUE(boardLog.filter("timing: screenshot ").size() == 1);
  EXPECT_TRUE(boardLog.filter("timing: lookup (url, cwd, video) ").size() == 1);
}

// The overlay's first frame is what a tap waits for: the log's file writes
// and the guide's card come after it, with the times they measured.
TEST_F(KespFlowTest, TheTimingLinesAndTheGuidesPointingCardComeAfterTheOverlayIsShown) {
  // Writes the timing lines into the common log as well, because boardLog alone could not show
  // whether they came before or after the overlay.
  flow->env.log = [this](const QString& line) {
    boardLog << line;
    log.lines << "board log";
  };
  flow->env.guideShown = [] { return true; };
  flow->env.guidePointing = [this] { log.lines << "guide pointing"; };
  flow->optionTap(true);
  EXPECT_EQ(log.take(),
            (QStringList{"capture Shop", "lookup Shop", "overlay Shop", "board log", "board log", "guide pointing"}));
  ASSERT_EQ(boardLog.size(), 2);
  EXPECT_TRUE(boardLog[0].startsWith("timing: window found "));
  EXPECT_TRUE(boardLog[1].startsWith("timing: overlay shown "));
}

TEST_F(KespFlowTest, AVideoFoundUnderThePointerShowsItsMomentOverTheOverlay) {
  video = std::make_shared<MediaInfo>();
  video->time = 42.5;
  flow->optionTap(true);
  log.take();
  // The look-up ends first on purpose. Its video is known from here on, yet the moment must not be
  // shown while the capture's callback is still waiting.
  for (auto& d : std::exchange(lookUps, {})) d();
  clock.scheduler.drain();
  // The moment shows once it is settled: with the screenshot in, which the
  // frame on screen is matched against.
  EXPECT_TRUE(log.take().filter("media time").isEmpty());
  for (auto& d : std::exchange(captures, {})) d();
  clock.scheduler.drain();
  const QStringList lines = log.take().filter("media time");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith("media time 42.5 over ")) << lines[0].toStdString();
  // Without a video no box is asked for: the test above sees the look-up end with nothing but its timing.
}

// Each row sets one state and names the calls that a single trigger must cause. A recording goes
// before the menus. The popup counts for the tap key only, so a shortcut starts pointing although
// the popup is open. In pass-through the trigger resumes pointing with a new screenshot, and while
// pointing it picks the whole window.
TEST_F(KespFlowTest, WhatATriggerMeansInEachState) {
  struct Case {
    const char* name;
    bool recOn, fromMenus, popup, menuOpen, pointing, passThrough, noteOpen;
    QStringList calls;
  } const cases[] = {
      {"recording", true, true, false, false, false, false, false, {"finish recording"}},
      {"popup menu, tap key", false, true, true, false, false, false, false, {"popup tap"}},
      {"popup menu, shortcut", false, false, true, false, false, false, false,
       {"capture Shop", "lookup Shop", "overlay Shop"}},
      {"status menu, tap key", false, true, false, true, false, false, false, {"menu tap"}},
      {"note open", false, true, false, false, false, false, true, {"panel revealed"}},
      {"pointing in pass-through", false, true, false, false, true, true, false, {"toggle pass-through", "capture Shop"}},
      {"pointing", false, true, false, false, true, false, false,
       {"complete whole window", "panel Shop · Cart at -10,125", "panel shown"}},
  };
  for (const Case& c : cases) {
    // A new flow for each row keeps states such as busy from carrying over. The stored callbacks
    // belong to the flow before it and are dropped without being run.
    flow = makeFlow();
    overlaysMade = 0;
    captures.clear();
    lookUps.clear();
    recOn = c.recOn;
    popup = c.popup;
    menuOpen = c.menuOpen;
    // Pointing is reached by starting a note, and an open note by completing a pick on top of
    // that. The log lines of this preparation are thrown away before the trigger under test.
    if (c.pointing || c.noteOpen) {
      flow->startNote();
      if (c.noteOpen) overlay->complete(pointPick({150, 150}));
      // The field is set directly, as togglePassThrough() would write a log line and could call
      // onResume before the trigger does.
      overlay->through = c.passThrough;
      clock.scheduler.drain();
    }
    log.take();
    flow->optionTap(c.fromMenus);
    EXPECT_EQ(log.take(), c.calls) << c.name;
    // One overlay is expected where the preparation made it or the trigger opens it. The recording
    // and the two menu rows must make none.
    EXPECT_EQ(overlaysMade, (c.pointing || c.noteOpen || c.calls.contains("overlay Shop")) ? 1 : 0)
        << c.name << ": never two overlays";
  }
}

TEST_F(KespFlowTest, StartNoteGates) {
  // The checks run in order: the sign-in gate, then the Accessibility permission, then whether a
  // kesp is already in progress. The gate comes first, so its row shows the board and nothing
  // else.
  gate = true;
  flow->startNote();
  EXPECT_EQ(log.take(), (QStringList{"board"}));
  gate = false;

  fake.desktop.setGranted(platform::Permission::accessibility, false);
  flow->startNote();
  // With the guide not on the screen, the missing permission brings up the guide. Once it is
  // shown, the next try explains itself in a toast and opens the setup.
  guide = true;
  flow->startNote();
  EXPECT_EQ(log.take(), (QStringList{"guide", "toast " + KespFlow::kNeedsAccessibility + " false", "setup"}))
      << "a tap that cannot point says why";
  // The variable lets the note start without the permission. It is removed right after the call,
  // because the environment belongs to the whole process and later tests would see it.
  qputenv("KESP_NO_PROMPT", "1");
  flow->startNote();
  qunsetenv("KESP_NO_PROMPT");
  EXPECT_EQ(log.take(), (QStringList{"capture Shop", "lookup Shop", "overlay Shop"})) << "goes on without Accessibility";
  fake.desktop.setGranted(platform::Permission::accessibility, true);

  flow->startNote();
  flow->newNote();
  EXPECT_TRUE(log.take().isEmpty()) << "busy: nothing starts";
  EXPECT_EQ(overlaysMade, 1);
}

TEST_F(KespFlowTest, EscapeEndsTheKespAndGivesTheFocusBack) {
  flow->startNote();
  // The overlay belongs to our own process, so ostrevin has to be an application in front for the
  // flow to have a focus to give back. The application remembered from the start of the note is
  // then activated.
  fake.desktop.addApp({fake.desktop.ownPid(), "ostrevin", "ostrevin", true, {}});
  fake.desktop.setFrontmost(fake.desktop.ownPid());  // our overlay has the keyboard
  overlay->dismiss();
  overlay->done(std::nullopt);
  EXPECT_FALSE(flow->busy);
  EXPECT_FALSE(flow->overlay);
  EXPECT_EQ(fake.desktop.activatedPids(), std::vector<std::int32_t>{kAppPid});
  // Moves the clock past the delayed restoring of our windows, so that this step is done before
  // the next note starts.
  clock.scheduler.advance(KespFlow::kRestoreWindowsDelay);
  flow->startNote();
  EXPECT_EQ(overlaysMade, 2) << "the next tap starts again";
}

// A save's post does not wait for the question whose the front window is:
// it is asked once the post is on its way, and the keys go back to the
// application only when ostrevin still holds them then. A window manager
// that gave them back meanwhile is left alone.
TEST_F(KespFlowTest, TheFrontIsAskedOnceTheSavesPostIsOnItsWay) {
  fake.desktop.addApp({fake.desktop.ownPid(), "ostrevin", "ostrevin", true, {}});
  // Keeps the fixture's post, which the replacement below calls after changing the front
  // application.
  const auto post = flow->env.post;
  struct Case {
    const char* name;
    bool givenBackMeanwhile;
    std::vector<std::int32_t> activated;
  } const cases[] = {
      {"ostrevin still in front when the post goes", false, {kAppPid}},
      {"the keys given back before the post goes", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake desktop collects activations for the whole test, so the count before this round
    // marks where the round's own entries begin.
    const std::size_t before = fake.desktop.activatedPids().size();
    flow->startNote();
    overlay->complete(pointPick({150, 150}));
    finishJobs();
    fake.desktop.setFrontmost(fake.desktop.ownPid());  // the note panel has the keyboard
    flow->env.post = [&](const QString& path, const QJsonObject& body, std::chrono::milliseconds timeout,
                         std::function<void(Result<QJsonObject>)> done) {
      // Plays a window manager that gives the keys back while the post is being sent. The front is
      // changed before the answer, so a question asked after the post sees Shop and no activation
      // follows.
      if (c.givenBackMeanwhile) fake.desktop.setFrontmost(kAppPid);
      post(path, body, timeout, std::move(done));
    };
    NoteInput input;
    input.project = "web";
    input.text = "the note";
    panel->onSave(input);
    settle();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.front().first, "/__notes/p/web/");
    const std::vector<std::int32_t> activated = fake.desktop.activatedPids();
    EXPECT_EQ(std::vector<std::int32_t>(activated.begin() + static_cast<std::ptrdiff_t>(before), activated.end()), c.activated);
    // Runs the delayed restoring of windows now, so that it does not fall into the next round.
    clock.scheduler.advance(KespFlow::kRestoreWindowsDelay);
    posts.clear();
  }
}

TEST_F(KespFlowTest, ControlEscapeCancelsOnlyWhileTheOverlayHasPanels) {
  // Without an overlay there is nothing to cancel and the call simply returns.
  flow->cancelPointing();
  flow->startNote();
  log.take();
  // No done() is played here, unlike in the Escape test: cancelling dismisses the overlay and ends
  // the kesp by itself, so busy is false at once.
  flow->cancelPointing();
  EXPECT_EQ(log.take(), (QStringList{"dismiss"}));
  EXPECT_FALSE(flow->busy);
}

TEST_F(KespFlowTest, ATapOverAnEmptyDesktopSaysThereIsNothingToPointAt) {
  // The point is over no window and no application is in front, so neither source of a target is
  // left. Nothing may be captured and no overlay made.
  fake.desktop.setPointer({1300, 600});
  fake.desktop.setFrontmost(std::nullopt);
  flow->optionTap(true);
  EXPECT_EQ(log.take(), (QStringList{"toast " + KespFlow::kNothingToPointAt + " false"}));
  EXPECT_EQ(overlaysMade, 0);
}

// The window under the pointer decides when its owner is a regular application, whichever
// application is in front. Otherwise the front application is the target, without a window. With
// neither there is no target.
TEST_F(KespFlowTest, TheTargetUnderThePointer) {
  struct Case {
    QPointF pointer;
    std::optional<std::int32_t> front;
    std::optional<std::int32_t> pid;
    std::optional<platform::WindowId> window;
  } const cases[] = {
      {{200, 200}, kAppPid, kAppPid, kAppWindow},
      {{700, 200}, kAppPid, kOtherPid, kOtherWindow},
      {{700, 870}, kOtherPid, kOtherPid, std::nullopt},  // the dock is no regular app: the front app
      {{1300, 600}, kAppPid, kAppPid, std::nullopt},     // the desktop: the front app
      {{1300, 600}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    fake.desktop.setPointer(c.pointer);
    fake.desktop.setFrontmost(c.front);
    const auto t = KespFlow::targetAtMouse();
    EXPECT_EQ(t ? std::optional(t->app.pid) : std::nullopt, c.pid) << c.pointer.x() << "," << c.pointer.y();
    EXPECT_EQ(t ? t->windowID : std::nullopt, c.window);
  }
  // Our own windows: the guide's card floating over a program is seen
  // through; a window of ours like any program's (the board) is pointed at.
  fake.desktop.addApp({fake.desktop.ownPid(), "ostrevin", "ostrevin", true, {}});
  fake.desktop.setFrontmost(kAppPid);
  fake.desktop.setPointer({700, 200});
  // The card spans x 650 to 950 and y 150 to 270, so it covers the pointer at (700, 200), and it
  // is raised above the Editor. Its floating layer is what lets it be seen through: the board's
  // window below has the same place and layer 0, and is taken.
  platform::WindowInfo card = window(20, fake.desktop.ownPid(), QRectF(650, 150, 300, 120), "ostrevin guide");
  card.layer = platform::layer::kFloating;
  fake.desktop.addWindow(card);
  fake.desktop.raiseWindow(card.id);
  auto t = KespFlow::targetAtMouse();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->app.pid, kOtherPid) << "the guide's card was taken for the pointed window";
  EXPECT_EQ(t->windowID, kOtherWindow);
  fake.desktop.addWindow(window(21, fake.desktop.ownPid(), QRectF(650, 150, 300, 120), "ostrevin board"));
  fake.desktop.raiseWindow(21);
  t = KespFlow::targetAtMouse();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->app.pid, fake.desktop.ownPid());
  EXPECT_EQ(t->windowID, platform::WindowId(21));
  fake.desktop.removeWindow(20);
  fake.desktop.removeWindow(21);
  // With ostrevin in front, the regular app whose window is under the pointer.
  fake.desktop.setFrontmost(fake.desktop.ownPid());
  // The front application is ostrevin and the pointer is over the Editor, so the Editor is
  // answered. Over empty desktop there is nothing better, and ostrevin itself comes back.
  fake.desktop.setPointer({700, 200});
  EXPECT_EQ(KespFlow::appInFront()->pid, kOtherPid);
  fake.desktop.setPointer({1300, 600});
  EXPECT_EQ(KespFlow::appInFront()->pid, fake.desktop.ownPid());
}

TEST_F(KespFlowTest, APickElsewhereTakesANewSnapshot) {
  flow->startNote();
  finishJobs();
  log.take();
  // A snapshot made only to call retargetedSnap directly. The same object must come back when the
  // pick names no target, names the window already shot, or names one of an application that is
  // not regular.
  const auto first = Snap::make(*fake.desktop.application(kAppPid), kAppWindow);
  EXPECT_EQ(flow->retargetedSnap(first, std::nullopt), first);
  EXPECT_EQ(flow->retargetedSnap(first, std::make_pair(kAppPid, kAppWindow)), first);
  EXPECT_EQ(flow->retargetedSnap(first, std::make_pair(kPanelPid, kDockWindow)), first) << "no regular app";
  EXPECT_TRUE(boardLog.filter("retargeted").isEmpty());

  // The target is the Editor's window, so the kesp changes its subject after pointing began on
  // Shop. The panel opens at once with the new header, but the project question has to wait for
  // the new snapshot's jobs.
  overlay->complete(pointPick({700, 200}, std::make_pair(kOtherPid, kOtherWindow)));
  EXPECT_EQ(boardLog.filter("retargeted").value(0), "retargeted kesp from Shop to Editor (window 12)");
  const QStringList calls = log.take();
  EXPECT_TRUE(calls.contains("capture Editor"));
  EXPECT_TRUE(calls.contains("panel Editor · notes.txt at 700,200"));
  EXPECT_FALSE(calls.contains("projects app=org.example.Editor title=notes.txt")) << "waits for the new snapshot";
  // Ends the jobs of the second snapshot, which were stored when the pick was made. The first
  // one's had ended before.
  finishJobs();
  EXPECT_TRUE(log.take().contains("projects app=org.example.Editor title=notes.txt"));
}

TEST_F(KespFlowTest, TheProjectToSelect) {
  const auto made = Snap::make(*fake.desktop.application(kAppPid), kAppWindow);
  const Snap& snap = *made;
  const std::vector<Project> list{{"web", "Web"}, {"shop", "Shop"}, {"vesk-feedback", "Feedback"}};
  // Remembered projects are keyed by the application's id, not by its name or window title.
  const QJsonObject remembered{{"org.example.Shop", "shop"}};
  EXPECT_EQ(KespFlowText::chooseProject(snap, {list, "web"}, remembered), "web") << "the guess wins";
  EXPECT_EQ(KespFlowText::chooseProject(snap, {list, std::nullopt}, remembered), "shop");
  // With several projects, no guess and nothing remembered, no project is preselected and the
  // person has to choose.
  EXPECT_EQ(KespFlowText::chooseProject(snap, {list, std::nullopt}, {}), std::nullopt) << "one of several: asked";
  // A board of one project: a new application's kesp goes there.
  const std::vector<Project> one{{"web", "Web"}};
  const std::vector<Project> oneAndFeedback{{"vesk-feedback", "Feedback"}, {"web", "Web"}};
  EXPECT_EQ(KespFlowText::chooseProject(snap, {one, std::nullopt}, {}), "web");
  // The feedback project does not count when the board is checked for having a single one, so
  // "web" is chosen from two entries. An empty list gives none.
  EXPECT_EQ(KespFlowText::chooseProject(snap, {oneAndFeedback, std::nullopt}, {}), "web");
  EXPECT_EQ(KespFlowText::chooseProject(snap, {{}, std::nullopt}, {}), std::nullopt);
}

TEST_F(KespFlowTest, AKespAboutOstrevinItselfGoesToItsTeamWhileSignedIn) {
  fake.desktop.addApp({fake.desktop.ownPid(), "ostrevin", "ostrevin", true, {}});
  // The snapshot's process is this program itself, which is what makes the signed-in rules apply.
  // It needs no window for that.
  const auto made = Snap::make(*fake.desktop.application(fake.desktop.ownPid()), std::nullopt);
  const Snap& own = *made;
  const std::vector<Project> list{{"web", "Web"}, {"vesk-feedback", "Feedback"}};
  const std::vector<Project> without{{"web", "Web"}};
  struct Case {
    const char* what;
    bool signedIn;
    std::optional<QString> ownNotes;
    const std::vector<Project>* projects;
    std::optional<QString> chosen;
  };
  // Signed in, a project chosen earlier for such kesps goes first if it is still listed, then the
  // feedback project. Where neither is in the list, or signed out, the ordinary rules apply, and
  // "web" is the only project besides feedback.
  const Case cases[] = {
      {"signed out: as any kesp, the board's one project", false, std::nullopt, &list, QStringLiteral("web")},
      {"signed in: the feedback project", true, std::nullopt, &list, QStringLiteral("vesk-feedback")},
      {"the project chosen for these before", true, QStringLiteral("web"), &list, QStringLiteral("web")},
      {"a remembered project that is gone", true, QStringLiteral("gone"), &list, QStringLiteral("vesk-feedback")},
      {"no feedback project listed: as any kesp", true, std::nullopt, &without, QStringLiteral("web")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KespFlowText::chooseProject(own, {*c.projects, std::nullopt}, {}, c.signedIn, c.ownNotes), c.chosen) << c.what;
}

TEST_F(KespFlowTest, TheNoteHeaderAndPlace) {
  auto snap = Snap::make(*fake.desktop.application(kAppPid), kAppWindow);
  EXPECT_EQ(KespFlowText::header(*snap), "Shop · Cart");
  // A title equal to the application's name would say the same thing twice, so the header shows
  // the name once. An empty title leaves no separator behind.
  snap->title = "Shop";
  EXPECT_EQ(KespFlowText::header(*snap), "Shop");
  snap->title.clear();
  EXPECT_EQ(KespFlowText::header(*snap), "Shop");
  Picked whole;
  // The Cart window is 400 by 300 at (100, 100), so its centre is (300, 250). The panel's corner
  // goes 310 to the left and 125 up, to (-10, 125). A point pick puts the panel at the point, and
  // a place given by the caller goes before both.
  EXPECT_EQ(KespFlowText::panelPlace(*snap, whole, std::nullopt), QPointF(300 - 310, 250 - 125));
  EXPECT_EQ(KespFlowText::panelPlace(*snap, pointPick({5, 6}), std::nullopt), QPointF(5, 6));
  EXPECT_EQ(KespFlowText::panelPlace(*snap, pointPick({5, 6}), QPointF(1, 2)), QPointF(1, 2));
}

// On a design-tool page the picked layer's link reaches the kesp, and the
// note's header says which layer (or that none is selected).
TEST_F(KespFlowTest, APickedDesignLayerNamesItsLinkInTheKespAndTheHeader) {
  const QString design = "https://www.figma.com/design/AbC123/Shop?t=x";
  const QString designAtNode = "https://www.figma.com/design/AbC123/Shop?node-id=1-2&t=x";
  struct Case {
    const char* name;
    QString url;
    QString element;
    QString header;
    QString kespURL;
  };
  // The id in brackets at the end of a Figma label becomes the link's node-id, with a dash for the
  // colon: 12:34 gives 12-34. It replaces an id already in the link and leaves the other
  // parameters alone. On any other page a label such as 'Total (3:45)' must change neither link
  // nor header.
  const std::vector<Case> cases{
      {"a picked layer", design, "Figma 'Pay in Cart (12:34)'", QString::fromUtf8("Figma layer 12:34 · Shop · Cart"),
       "https://www.figma.com/design/AbC123/Shop?node-id=12-34&t=x"},
      {"a picked layer replaces the link's", designAtNode, "Figma 'Pay (5:6)'",
       QString::fromUtf8("Figma layer 5:6 · Shop · Cart"), "https://www.figma.com/design/AbC123/Shop?node-id=5-6&t=x"},
      {"the link's own layer", designAtNode, "AXButton 'Pay'", QString::fromUtf8("Figma layer 1:2 · Shop · Cart"),
       designAtNode},
      {"no layer", design, "AXButton 'Pay'", QString::fromUtf8("Figma, no layer selected · Shop · Cart"), design},
      {"not a design page", "https://shop.example/cart", "AXButton 'Total (3:45)'", QString::fromUtf8("Shop · Cart"),
       "https://shop.example/cart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pageURL = c.url;
    flow->startNote();
    finishJobs();
    log.take();
    Picked pick = pointPick({150, 150});
    pick.element = c.element;
    overlay->complete(pick);
    ASSERT_TRUE(panel);
    EXPECT_EQ(log.take().filter("panel ").value(0), "panel " + c.header + " at 150,150");
    NoteInput input;
    input.project = "web";
    input.text = "wrong colour";
    posts.clear();
    panel->onSave(input);
    settle();
    // The first post is the kesp and the second remembers the project. Both must carry the
    // rewritten link, or the board would connect the project with another page than the kesp's.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].second["url"], c.kespURL);
    EXPECT_EQ(posts[0].second["element"], c.element);
    EXPECT_EQ(posts[1].second["url"], c.kespURL) << "the project is remembered for the same link";
  }
}

// The end of pass-through reads the page again: the three.js objects and the
// design-tool page the person went to replace what the page showed before,
// and a page that no longer answers leaves nothing of the old one.
TEST_F(KespFlowTest, PointingResumedAfterPassThroughReadsThePageAgain) {
  constexpr std::int32_t kBrowserPid = 800;
  constexpr platform::WindowId kBrowserWindow = 14;
  fake.desktop.addApp({kBrowserPid, "Chromium", "org.chromium.Chromium", true, {}});
  // The browser's window lies between y = 420 and 820, below Cart and above the dock, so the
  // pointer at (300, 600) meets this window alone.
  fake.desktop.addWindow(window(kBrowserWindow, kBrowserPid, QRectF(100, 420, 600, 400), "Plan - Figma"));
  const auto three = [](const QString& name) {
    auto list = std::make_shared<ThreeList>();
    list->objects.push_back({name, QRectF(200, 500, 40, 40)});
    return list;
  };
  const auto scene = [](const QString& node) {
    auto found = std::make_shared<FigmaScene>();
    found->nodes.push_back({node, "Card", "FRAME", {}, QRectF(200, 500, 90, 60), 0});
    return found;
  };
  const QString before = "https://www.figma.com/design/AbC123/Plan?node-id=1-2";
  const QString after = "https://www.figma.com/design/XyZ789/Other";
  struct Case {
    const char* name;
    std::int32_t pid;
    std::optional<QString> url;
    std::shared_ptr<ThreeList> three;
    std::shared_ptr<FigmaScene> scene;
    PageAgain again;
    // The first flag says whether the page is asked at all, the other two which kinds of content
    // the request names. A kind is asked for again only if the first look found it, and the design
    // only on a design page.
    bool read, readsThree, readsDesign;
    std::optional<QString> urlAfter;
    std::optional<QString> threeAfter;  // the first object's name
    std::optional<QString> nodeAfter;
  };
  // A new answer replaces objects and layers even when it is empty, so nothing stale can be
  // picked. The address is different: an answer without one leaves the old address in place.
  const std::vector<Case> cases{
      {"new objects", kBrowserPid, QString("https://game.example/"), three("red cube"), nullptr,
       PageAgain{std::nullopt, three("blue cone"), nullptr}, true, true, false, QString("https://game.example/"),
       QString("blue cone"), std::nullopt},
      {"another design file", kBrowserPid, before, nullptr, scene("1:2"), PageAgain{after, nullptr, scene("7:8")}, true,
       false, true, after, std::nullopt, QString("7:8")},
      {"the page no longer answers", kBrowserPid, before, three("red cube"), scene("1:2"), PageAgain{}, true, true, true,
       before, std::nullopt, std::nullopt},
      {"not a browser", kAppPid, before, three("red cube"), nullptr, PageAgain{}, false, false, false, before,
       QString("red cube"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.desktop.setFrontmost(c.pid);
    fake.desktop.setPointer(c.pid == kBrowserPid ? QPointF(300, 600) : QPointF(200, 200));
    pageURL = c.url;
    pageThree = c.three;
    pageScene = c.scene;
    pageAgain = c.again;
    reads.clear();
    flow->startNote();
    finishJobs();
    ASSERT_TRUE(pointed);
    ASSERT_EQ(pointed->pid, c.pid);
    const int shownBefore = extrasShown;
    // The first call goes into pass-through, and the second leaves it, which makes the overlay
    // call onResume and the flow read the page.
    overlay->togglePassThrough();
    overlay->togglePassThrough();  // pointing resumes
    settle();
    ASSERT_EQ(reads.size(), c.read ? 1u : 0u);
    if (c.read) {
      EXPECT_EQ(reads[0].three, c.readsThree);
      EXPECT_EQ(reads[0].design, c.readsDesign);
      // The request carries the address known before the visit, although the person may have moved
      // on to another page meanwhile.
      EXPECT_EQ(reads[0].url, c.url);
      EXPECT_EQ(extrasShown, shownBefore + 1) << "the overlay offers what was read now";
    }
    EXPECT_EQ(pointed->url, c.urlAfter);
    EXPECT_EQ(pointed->three ? std::optional<QString>(pointed->three->objects.at(0).name) : std::nullopt, c.threeAfter);
    EXPECT_EQ(pointed->figmaScene ? std::optional<QString>(pointed->figmaScene->nodes.at(0).id) : std::nullopt,
              c.nodeAfter);
    // Ends this round's pointing, as the next startNote would be ignored while the flow is busy.
    // settle() lets the remaining steps run out before the finds are changed.
    flow->cancelPointing();
    settle();
  }
}

// The panel may open before the look-ups end: what they find then (here a
// device) comes into its header once the snapshot is complete.
TEST_F(KespFlowTest, WhatTheLookUpsFindAfterThePanelOpenedComesIntoItsHeader) {
  for (const bool found : {true, false}) {
    SCOPED_TRACE(found ? "a device found" : "nothing found");
    flow->startNote();
    log.take();
    // The pick is completed while both jobs are still open, so the panel's header can hold only
    // the application and the window title.
    overlay->complete(pointPick({150, 150}));
    ASSERT_TRUE(panel);
    EXPECT_EQ(log.take().filter("panel ").value(0), QString::fromUtf8("panel Shop · Cart at 150,150"));
    // The look-ups end now, with what they found.
    ASSERT_TRUE(pointed);
    if (found) {
      // Written into the very snapshot the flow holds, in place of a real look-up, and before its
      // callbacks run. The device's application name and id then take over both the header and the
      // project question.
      pointed->device = std::make_shared<DeviceInfo>(DeviceInfo::Platform::android);
      pointed->device->device = "Pixel 7";
      pointed->device->appName = "Notes";
      pointed->device->bundleId = "com.example.notes";
    }
    finishJobs();
    settle();
    const QStringList lines = log.take();
    // The header is set again only if it changed. With nothing found there must be no info line at
    // all.
    EXPECT_EQ(lines.filter("info "), found ? QStringList{QString::fromUtf8("info Notes · Pixel 7")} : QStringList{});
    EXPECT_EQ(lines.filter("projects ").value(0),
              found ? "projects app=com.example.notes title=Notes" : "projects app=org.example.Shop title=Cart");
    panel->onCancel();
    settle();
  }
}

// A kesp of an app in the Android emulator, with adb stood in for: the
// device is in the note's header, and the project is guessed and remembered
// for the app on the device, by its name, not for the emulator.
TEST_F(KespFlowTest, AnEmulatorKespIsAboutTheAppOnTheDevice) {
  const QString tools = dir.filePath("sdk/platform-tools");
  QDir().mkpath(tools);
  QDir().mkpath(dir.filePath("device"));
  // One script plays three programs: it is linked as adb into the SDK folder, and as two device
  // commands into a folder of their own that ADB_STANDIN_TOOLS names.
  const QString standIn = QStringLiteral(OSTREVIN_SOURCE_DIR "/tests/plugins/adb-standin");
  ASSERT_TRUE(QFile::link(standIn, tools + "/adb"));
  ASSERT_TRUE(QFile::link(standIn, dir.filePath("device/dumpsys")));
  ASSERT_TRUE(QFile::link(standIn, dir.filePath("device/getprop")));
  const std::vector<std::pair<const char*, QString>> settings{
      {"ADB_STANDIN_TOOLS", dir.filePath("device")},
      {"ANDROID_HOME", dir.filePath("sdk")},
      {"ADB_STANDIN_DEVICES", "emulator-5554\tdevice"},
      {"ADB_STANDIN_RELEASE", "14"},
      {"ADB_STANDIN_MODEL", "sdk_gphone64_x86_64"},
      {"ADB_STANDIN_AVD", "Pixel_7_API_34"},
  };
  for (const auto& [name, value] : settings) qputenv(name, value.toUtf8());
  // Runs on every way out of the test, so a failed ASSERT does not leave these variables to later
  // tests. The focus variable is removed separately, because it is set in the loop and is not in
  // the list.
  const auto unset = qScopeGuard([&settings] {
    for (const auto& [name, value] : settings) qunsetenv(name);
    qunsetenv("ADB_STANDIN_FOCUS");
  });
  // These could be set on the machine that runs the tests. Removed, they can neither lead to
  // another SDK nor change how the script answers.
  qunsetenv("ANDROID_SDK_ROOT");
  qunsetenv("ADB_STANDIN_SILENT");
  qunsetenv("ADB_STANDIN_RESUMED");
  // The stand-in is a shell script, which a crowded machine may start slower
  // than a device answers: its steps are not cut short here.
  const AdbLimits limits = std::exchange(adbLimits(), AdbLimits{kStandInLimit, kStandInLimit, kStandInLimit});
  const auto restoreLimits = qScopeGuard([limits] { adbLimits() = limits; });

  constexpr std::int32_t kEmulatorPid = 900;
  constexpr platform::WindowId kEmulatorWindow = 15;
  // The emulator has no application id, only the path of its program. That is why the project
  // question and the remembered entry have an empty app when no application is found on the
  // device.
  fake.desktop.addApp({kEmulatorPid, "qemu-system-x86_64", "", true, "/opt/sdk/emulator/qemu-system-x86_64"});
  fake.desktop.addWindow(window(kEmulatorWindow, kEmulatorPid, QRectF(1000, 100, 420, 700), "Android Emulator - Pixel_7_API_34:5554"));
  fake.desktop.setFrontmost(kEmulatorPid);
  fake.desktop.setPointer({1100, 300});
  defaults.set("plugin.simulator", true);
  // An earlier choice stored under the id of the application on the device. It explains the
  // preselected "shop" in the first case, and it could not be found under the emulator's own id.
  defaults.set("lastProjectByApp", QJsonObject{{"com.example.notes", "shop"}});
  realLookUps = true;

  struct Case {
    const char* name;
    QString focus;
    QString header;
    QString projectsLine;
    std::optional<QString> selected;
    QJsonObject remembered;
  };
  const std::vector<Case> cases{
      {"an app in front", "mCurrentFocus=Window{4e1 u0 com.example.notes/com.example.notes.MainActivity}",
       QString::fromUtf8("com.example.notes · Pixel 7 API 34"), "projects app=com.example.notes title=com.example.notes",
       QString("shop"), QJsonObject{{"id", "web"}, {"app", "com.example.notes"}, {"title", "com.example.notes"}}},
      {"no app in front", "mCurrentFocus=null", QString::fromUtf8("Android Emulator · Pixel 7 API 34"),
       "projects app= title=", std::nullopt, QJsonObject{{"id", "web"}, {"app", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before pointing starts, because the look-up runs the script then and the script takes
    // its answer from the environment.
    qputenv("ADB_STANDIN_FOCUS", c.focus.toUtf8());
    log.take();
    posts.clear();
    flow->startNote();
    ASSERT_TRUE(pointed);
    ASSERT_EQ(pointed->pid, kEmulatorPid);
    // The real look-up runs outside programs, so one settle() may not be enough. The rounds go on
    // until the device is known and its own screenshot is no longer pending, and they are bounded
    // so that a failure ends the test.
    for (int i = 0; i < 500 && !(pointed->device && !pointed->deviceShotPending()); ++i) settle();
    ASSERT_TRUE(pointed->device) << "the look-up found the emulator's device";
    overlay->complete(pointPick({1100, 300}));
    ASSERT_TRUE(panel);
    finishJobs();
    settle();
    const QStringList lines = log.take();
    EXPECT_EQ(lines.filter("panel ").value(0), "panel " + c.header + " at 1100,300");
    EXPECT_EQ(lines.filter("projects ").value(0), c.projectsLine);
    EXPECT_EQ(panel->selected, c.selected);
    NoteInput input;
    input.project = "web";
    input.text = "the list does not scroll";
    panel->onSave(input);
    // The save can still be waiting for work in the pool. The loop ends with the second post or
    // after 500 rounds, and the check below then tells which.
    for (int i = 0; i < 500 && posts.size() < 2; ++i) settle();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].second["screen"], c.header.section(QString::fromUtf8(" · "), 0, 0));
    EXPECT_EQ(posts[1].first, "/__notes/projects/remember");
    EXPECT_EQ(posts[1].second, c.remembered);
  }
  // Both saves chose "web": the entry for the application on the device changed from "shop", and
  // the kesp without one was stored under the empty id.
  EXPECT_EQ(defaults.object("lastProjectByApp"), (QJsonObject{{"com.example.notes", "web"}, {"", "web"}}));
}

// What the look-ups found the browser keeps from us is told in the note
// panel, each once and only when found.
TEST_F(KespFlowTest, WhatABrowserKeepsFromUsIsToldInTheNotePanel) {
  struct Case {
    const char* name;
    bool hidden;
    bool noPort;
  };
  const Case cases[] = {
      {"pages shown, a port", false, false},
      {"pages hidden", true, false},
      {"a video without a port", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pagesHidden = c.hidden;
    devToolsPortMissing = c.noPort;
    flow->startNote();
    overlay->complete(pointPick({150, 150}));
    ASSERT_TRUE(panel);
    finishJobs();
    settle();
    const QStringList said = log.take();
    // Shop was added without a program path, so the notice ends in a space. contains() on a list
    // compares whole lines.
    EXPECT_EQ(said.contains("pages hidden Shop "), c.hidden) << said.join('\n').toStdString();
    EXPECT_EQ(said.contains("no port Shop "), c.noPort) << said.join('\n').toStdString();
    panel->onCancel();
    settle();
  }
}

TEST_F(KespFlowTest, SavingClosesAtOncePostsAndShowsTheBar) {
  flow->startNote();
  overlay->complete(pointPick({150, 150}));
  ASSERT_TRUE(panel);
  log.take();
  NoteInput input;
  input.project = "web";
  input.text = "Pay button does nothing #bug";
  input.tag = "bug";
  input.status = "backlog";
  // Saved while the screenshot and the look-up are still open. The panel closes and the flow is
  // free for the next kesp at once, but nothing may be posted before the snapshot is complete.
  panel->onSave(input);
  EXPECT_EQ(log.take(), (QStringList{"panel closed"})) << "closed before the snapshot is in";
  EXPECT_FALSE(flow->busy);
  EXPECT_TRUE(posts.empty());

  finishJobs();
  settle();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].first, "/__notes/p/web/");
  EXPECT_EQ(posts[0].second["text"], "Pay button does nothing #bug");
  EXPECT_EQ(posts[0].second["element"], "AXButton 'Pay'");
  EXPECT_EQ(posts[1].first, "/__notes/projects/remember");
  // The project is remembered twice: on the board for application and title, and in the local
  // defaults for the application alone.
  EXPECT_EQ(posts[1].second, (QJsonObject{{"id", "web"}, {"app", "org.example.Shop"}, {"title", "Cart"}}));
  EXPECT_EQ(defaults.object("lastProjectByApp"), (QJsonObject{{"org.example.Shop", "web"}}));
  // The number is the id in the board's reply. The status "backlog" adds its name after the
  // project's, which plain saves in other tests do not have.
  EXPECT_EQ(log.take(), (QStringList{"bar KESP-12 saved to Web · Backlog true web 12"}));
  EXPECT_EQ(boardLog.filter("timing: kesp sent ").size(), 1);
}

TEST_F(KespFlowTest, TheBarComesBeforeTheProjectIsRememberedAndTheSameChoiceIsNotWrittenAgain) {
  // Puts each write of the defaults into the common log, so that its place after the bar, or its
  // absence, shows in the expected lines.
  QObject::connect(&defaults, &Defaults::changed, [this](const QString& key) { log.lines << "defaults " + key; });
  const auto saveTo = [this](const QString& project, const QString& projectName) {
    flow->startNote();
    overlay->complete(pointPick({150, 150}));
    EXPECT_TRUE(panel);
    if (!panel) return;
    log.take();
    NoteInput input;
    input.project = project;
    input.projectName = projectName;
    input.text = "Total is wrong";
    panel->onSave(input);
    finishJobs();
    settle();
  };
  // "shop" was made in the panel just now: the app's list does not hold it
  // yet, and the bar names it as the panel did, never by its id.
  struct Step {
    QString project;
    QString projectName;
    QStringList told;
  };
  // The second step saves to the same project again: no line for the defaults, since the stored
  // value is the same. It also gives no project name, and the bar takes "Web" from the flow's own
  // list.
  const Step steps[] = {
      {"web", "Web", {"panel closed", "bar KESP-12 saved to Web true web 12", "defaults lastProjectByApp"}},
      {"web", "", {"panel closed", "bar KESP-12 saved to Web true web 12"}},
      {"shop", "Shop Front", {"panel closed", "bar KESP-12 saved to Shop Front true shop 12", "defaults lastProjectByApp"}},
  };
  for (const Step& step : steps) {
    posts.clear();
    saveTo(step.project, step.projectName);
    EXPECT_EQ(log.take(), step.told) << step.project.toStdString();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].first, "/__notes/projects/remember") << "the board is told every time";
    EXPECT_EQ(defaults.object("lastProjectByApp"), (QJsonObject{{"org.example.Shop", step.project}}));
  }
}

// The bar is on the screen before anything that does not change what it
// says: the guide's next step, the project list, the project remembered
// (a post and a write of the defaults) and the log's line.
TEST_F(KespFlowTest, WhatNeedNotHoldTheBarBackWaitsUntilItIsOnTheScreen) {
  QObject::connect(&defaults, &Defaults::changed, [this](const QString& key) { log.lines << "defaults " + key; });
  flow->env.guideSaved = [this](const QString&, const QString&, std::optional<qint64>, bool) { log.lines << "guide"; };
  flow->env.refreshProjects = [this] { log.lines << "projects asked again"; };
  // From here the bar's callback is kept and not run, as if the bar were not yet on the screen.
  holdBar = true;
  flow->startNote();
  overlay->complete(pointPick({150, 150}));
  finishJobs();
  ASSERT_TRUE(panel);
  log.take();
  // The input is built by a function called on the spot, so it needs no variable in the test.
  panel->onSave([] {
    NoteInput written;
    written.project = "web";
    written.text = "Total is wrong";
    return written;
  }());
  settle();
  EXPECT_EQ(log.take(), (QStringList{"panel closed", "bar KESP-12 saved to Web true web 12"}));
  EXPECT_EQ(posts.size(), 1u) << "only the kesp posted";
  EXPECT_TRUE(boardLog.filter("timing: kesp sent ").isEmpty());
  ASSERT_TRUE(barShown);

  // The callback is taken out of the field before it is run, so it cannot run a second time. All
  // the work that was held back then follows in one go.
  std::exchange(barShown, {})();
  settle();
  EXPECT_EQ(log.take(), (QStringList{"guide", "projects asked again", "defaults lastProjectByApp"}));
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].first, "/__notes/projects/remember");
  EXPECT_EQ(boardLog.filter("timing: kesp sent ").size(), 1);
}

TEST_F(KespFlowTest, WhatTheUserIsToldAfterASave) {
  struct Case {
    Result<QJsonObject> reply;
    std::optional<int> attachTo;
    QString shown;
  } const cases[] = {
      {QJsonObject{{"id", 12}}, std::nullopt, "bar KESP-12 saved to Web true web 12"},
      {QJsonObject{{"ok", true}}, std::nullopt, "toast Kesp saved to Web true"},
      {QJsonObject{{"id", 12}, {"attached", true}}, std::nullopt, "bar Attached to KESP-12 true web 12"},
      {QJsonObject{{"id", 12}}, 7, "bar Attached to KESP-12 true web 12"},
      {QJsonObject{}, 7, "toast Attached to kesp true"},
      {APIError{API::kNotRunning}, std::nullopt,
       "toast Kesp not saved: the board is not running: see Board in the ◎ menu. Your text is on the clipboard. false"},
      {APIError{API::kNoAnswerInTime}, std::nullopt,
       "toast Kesp not saved: the board did not answer in time; the kesp may be saved. Your text is on the "
       "clipboard. false"},
      {APIError{API::kClosedBeforeAnswer}, std::nullopt,
       "toast Kesp not saved: the board closed the connection before it answered; the kesp may be saved. Your text "
       "is on the clipboard. false"},
  };
  for (const Case& c : cases) {
    postReply = c.reply;
    // Emptied for each case, or the text left by a failed save would still be there when a later
    // one is expected to leave the clipboard alone.
    clipboard.clear();
    flow->startNote();
    overlay->complete(pointPick({150, 150}));
    finishJobs();
    log.take();
    NoteInput input;
    input.project = "web";
    input.text = "the note";
    input.attachTo = c.attachTo;
    panel->onSave(input);
    settle();
    EXPECT_EQ(log.take().filter(QRegularExpression("^(bar|toast)")), QStringList{c.shown});
    // The text goes to the clipboard only when the save failed. After the two failures in which
    // the board may have received the kesp, the person still gets the text back.
    EXPECT_EQ(clipboard, c.reply.ok() ? QString() : QStringLiteral("the note"));
  }
}

TEST_F(KespFlowTest, TheReplayClipIsAwaitedAtSaveAndAFailureIsTold) {
  struct Case {
    bool wanted;
    std::optional<ClipFuture::Outcome> outcome;
    std::optional<QString> clip;
    QString shown;
  } const cases[] = {
      {true, ReplayClip{QByteArray("abc"), 10.0, std::nullopt}, QStringLiteral("data:video/mp4;base64,YWJj"),
       "bar KESP-12 saved to Web true web 12"},
      {true, APIError{QStringLiteral("nothing recorded yet: give it a few seconds")}, std::nullopt,
       "bar KESP-12 saved to Web, no clip (nothing recorded yet: give it a few seconds) false web 12"},
      // The note's clip switch off: the promise is not waited for.
      {false, std::nullopt, std::nullopt, "bar KESP-12 saved to Web true web 12"},
  };
  for (const Case& c : cases) {
    // Each case has its own promise, and the callback holds it by value so that it lives as long
    // as the flow may ask for it.
    auto future = std::make_shared<ClipFuture>();
    flow->env.grabClip = [future] { return future; };
    posts.clear();
    flow->startNote();
    overlay->complete(pointPick({150, 150}));
    finishJobs();
    log.take();
    NoteInput input;
    input.project = "web";
    input.text = "the note";
    input.clip = c.wanted;
    panel->onSave(input);
    settle();
    // The last case has no outcome: its promise is never kept, and the save must go through all
    // the same because the clip was not wanted.
    if (c.outcome) {
      EXPECT_TRUE(posts.empty()) << "the save waits for the clip";
      future->resolve(*c.outcome);
      settle();
    }
    ASSERT_FALSE(posts.empty());
    // A clip is sent as a data URL, where the bytes "abc" become YWJj. When it fails the key is
    // left out altogether, the kesp is saved without it, and the bar gives the reason.
    EXPECT_EQ(posts[0].second.contains("clip"), c.clip.has_value());
    if (c.clip) {
      EXPECT_EQ(posts[0].second["clip"].toString(), *c.clip);
    }
    EXPECT_EQ(log.take().filter(QRegularExpression("^(bar|toast)")), QStringList{c.shown});
  }
}

TEST_F(KespFlowTest, ASnapshotJobThatNeverEndsCannotSwallowTheKesp) {
  flow->startNote();
  overlay->complete(pointPick({150, 150}));
  NoteInput input;
  input.project = "web";
  input.text = "still saved";
  panel->onSave(input);
  // The look-up never answers.
  for (auto& d : std::exchange(captures, {})) d();
  settle();
  EXPECT_TRUE(posts.empty());
  // Up to the deadline the save waits for both jobs. Then it goes out with what the snapshot has,
  // and the board's log says that something did not finish.
  clock.scheduler.advance(KespFlow::kSaveDeadline);
  settle();
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts[0].second["text"], "still saved");
  EXPECT_FALSE(boardLog.filter("did not finish in time").isEmpty());
  // The late answer changes nothing.
  for (auto& d : std::exchange(lookUps, {})) d();
  settle();
  // Counts the kesp's own path only, since remembering the project adds posts of its own. A late
  // look-up must not send the kesp a second time.
  EXPECT_EQ(std::count_if(posts.begin(), posts.end(), [](const auto& p) { return p.first == "/__notes/p/web/"; }), 1);
}

TEST_F(KespFlowTest, AProjectIdCannotSteerTheSave) {
  flow->startNote();
  overlay->complete(pointPick({150, 150}));
  finishJobs();
  NoteInput input;
  input.project = "../../vesk/admin";
  panel->onSave(input);
  settle();
  ASSERT_FALSE(posts.empty());
  // The slashes are encoded as %2F, so the whole id stays one segment of the path. Left as they
  // are, the dots and slashes would lead to another path on the board.
  EXPECT_EQ(posts[0].first, "/__notes/p/..%2F..%2Fvesk%2Fadmin/");
}

TEST_F(KespFlowTest, TheProjectListFailsIntoTheHintAndAPendingAttachWaitsForIt) {
  projectsReply = APIError{API::kNotRunning};
  flow->startAttachCapture("web", 7, "Checkout");
  // Pointing for an attachment starts after a delay, so there is no overlay until the clock has
  // been moved.
  clock.scheduler.advance(KespFlow::kAttachDelay);
  ASSERT_TRUE(overlay);
  overlay->complete(pointPick({150, 150}));
  finishJobs();
  EXPECT_EQ(panel->hint(), API::kNotRunning);
  // The list failed to load, so the target of the attachment cannot be shown yet. It must not be
  // set while the panel has no projects.
  EXPECT_FALSE(log.take().contains("attach web 7"));

  projectsReply = API::ProjectList{{{"web", "Web"}}, "web"};
  panel->onReload();
  EXPECT_TRUE(panel->hint().isEmpty()) << "the not-running hint goes once the board answers";
  EXPECT_EQ(panel->selected, "web");
}

// A board too busy to take a save (HTTP 503) is asked again until it answers
// otherwise; the kesp is kept as a draft meanwhile, once, and the draft goes
// when the board takes it, or stays when the board never does.
TEST_F(KespFlowTest, ASaveTheBoardTurnsAwayAsBusyIsSentAgainKeptAsADraftMeanwhile) {
  // The second value marks the error as busy, which makes the flow try again. The errors in the
  // other tests lack it and end the save at once.
  const APIError busy{"the board is taking other large requests: send this one again in a moment", true};
  for (const bool takenAtLast : {true, false}) {
    SCOPED_TRACE(takenAtLast ? "taken at the third try" : "never taken");
    // Removes what the round before left, so that the counts below speak of this kesp only.
    for (const KespDrafts::Draft& d : KespDrafts::list(draftsFolder())) KespDrafts::drop(d);
    postReply = busy;
    flow->startNote();
    overlay->complete(pointPick({150, 150}));
    finishJobs();
    NoteInput input;
    input.project = "web";
    input.text = "Pay button does nothing";
    const size_t postsBefore = posts.size();
    panel->onSave(input);
    settle();
    ASSERT_EQ(posts.size(), postsBefore + 1);
    EXPECT_EQ(KespDrafts::list(draftsFolder()).size(), 1u) << "kept while the board is busy";
    EXPECT_TRUE(log.take().filter("toast").isEmpty()) << "a busy board is no failure yet";
    clock.scheduler.advance(1s);
    settle();
    EXPECT_EQ(posts.size(), postsBefore + 2) << "sent again after a pause";
    // The body is not built again for the next try. Its save id stays the same too, so the board
    // can tell a repeated request from a new kesp.
    EXPECT_EQ(posts.back().second, posts[postsBefore].second) << "the very same body";
    if (takenAtLast) {
      // The answer changes after the second try, so the third is the one the board takes.
      postReply = QJsonObject{{"id", 12}};
      clock.scheduler.advance(1s);
      settle();
      EXPECT_TRUE(KespDrafts::list(draftsFolder()).empty()) << "the draft goes once the board has the kesp";
      EXPECT_FALSE(log.take().filter("bar ").isEmpty()) << "saved";
      continue;
    }
    // The tries are bounded: the save fails at last, its one draft kept.
    for (int i = 0; i < 100 && log.lines.filter("toast").isEmpty(); ++i) {
      clock.scheduler.advance(1s);
      settle();
    }
    EXPECT_FALSE(log.take().filter("toast").isEmpty()) << "told at last that the kesp was not saved";
    EXPECT_EQ(KespDrafts::list(draftsFolder()).size(), 1u) << "kept once, not once a try";
    // After the last failure the clock runs on for ten seconds without another post, which shows
    // that no retry timer was left behind.
    const size_t tried = posts.size();
    clock.scheduler.advance(10s);
    settle();
    EXPECT_EQ(posts.size(), tried) << "no try after the last";
  }
}

TEST_F(KespFlowTest, AKespTheBoardDidNotTakeIsKeptWholeAndOfferedAtTheNextPanel) {
  for (const bool taken : {true, false}) {
    postReply = taken ? Result<QJsonObject>(QJsonObject{{"id", 12}}) : Result<QJsonObject>(APIError{API::kNotRunning});
    flow->startNote();
    QImage shot(400, 300, QImage::Format_RGB32);
    shot.fill(QColor(30, 160, 90));
    lastSnap->image = shot;
    lastSnap->imageFrame = QRectF(0, 0, 400, 300);
    overlay->complete(pointPick({150, 150}));
    finishJobs();
    // The count is set back as it is read, so the second round has to make its own offer.
    EXPECT_EQ(std::exchange(offers, 0), 1) << "kept kesps are offered beside every new panel";
    NoteInput input;
    input.project = "web";
    input.text = "Pay button does nothing\nsecond line";
    QImage pasted(50, 40, QImage::Format_RGB32);
    pasted.fill(Qt::red);
    // The second picture is null on purpose. It becomes an empty text in the body and is not left
    // out, so the pictures after it would keep their positions.
    input.pastedPictures = {pasted, QImage()};
    panel->onSave(input);
    settle();
    const std::vector<KespDrafts::Draft> drafts = KespDrafts::list(draftsFolder());
    if (taken) {
      EXPECT_TRUE(drafts.empty()) << "a saved kesp leaves no draft";
      continue;
    }
    EXPECT_EQ(clipboard, input.text) << "the clipboard copy stays";
    ASSERT_EQ(drafts.size(), 1u);
    const KespDrafts::Draft& d = drafts[0];
    EXPECT_EQ(d.project, "web");
    EXPECT_EQ(d.path, "/__notes/p/web/");
    const std::optional<QJsonObject> body = KespDrafts::body(d);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, posts.back().second) << "the very body that was posted";
    EXPECT_FALSE((*body)["saveId"].toString().isEmpty()) << "sent again, the board knows it by its save id";
    EXPECT_EQ((*body)["element"], "AXButton 'Pay'");
    EXPECT_EQ((*body)["pasted"].toArray().size(), 2);
    EXPECT_TRUE((*body)["pasted"][0].toString().startsWith("data:image/jpeg;base64,"));
    EXPECT_EQ((*body)["pasted"][1].toString(), "");
    EXPECT_EQ(d.headline, "Pay button does nothing");
    ASSERT_TRUE(d.picture);
    // The sides are still 4 to 3, checked without division: 400 * 3 equals 300 * 4, and so do
    // smaller sizes with that shape.
    EXPECT_EQ(d.picture->size().width() * 3, d.picture->size().height() * 4) << "the kesp's picture, small";
    // A draft holds the person's text and screenshot, so neither the group nor others may read the
    // file.
    EXPECT_EQ(QFile(d.file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
  }
}

// The guide is told whether the kesp it sees saved carries a recording: a
// plain kesp is never announced as a recording.
TEST_F(KespFlowTest, TheGuideLearnsWhetherASavedKespCarriesARecording) {
  std::vector<bool> told;
  flow->env.guideSaved = [&](const QString&, const QString&, std::optional<qint64>, bool withRecording) {
    told.push_back(withRecording);
  };
  postReply = QJsonObject{{"id", 12}};
  for (const bool withTalk : {false, true}) {
    flow->startNote();
    overlay->complete(pointPick({150, 150}));
    finishJobs();
    NoteInput input;
    input.project = "web";
    input.text = "Pay button does nothing";
    // An empty result is enough, because the guide is told whether there is a recording and not
    // what it contains.
    if (withTalk) input.talk = std::make_shared<TalkResult>();
    panel->onSave(input);
    settle();
  }
  EXPECT_EQ(told, (std::vector<bool>{false, true}));
}

TEST_F(KespFlowTest, ReportAProblem) {
  flow->startNote();
  overlay->complete(pointPick({150, 150}));
  finishJobs();
  log.take();
  // With a note already open, nothing new is captured: the project changes to the feedback one and
  // the panel comes forward.
  flow->reportProblem();
  EXPECT_EQ(log.take(), (QStringList{"choose vesk-feedback", "panel forward"})) << "the open note becomes the report";
  panel->onCancel();
  log.take();

  fake.desktop.addApp({fake.desktop.ownPid(), "ostrevin", "ostrevin", true, {}});
  // With a window of ours in front, that window is the subject. Otherwise the board is shown
  // first, to have something to report about, and pointing follows after the delay for that case.
  for (const bool front : {true, false}) {
    ownFront = front;
    flow->reportProblem();
    EXPECT_EQ(log.take(), front ? QStringList{} : QStringList{"board"});
    clock.scheduler.advance(front ? KespFlow::kReportOverWindowDelay : KespFlow::kReportOverBoardDelay);
    EXPECT_EQ(log.take(), (QStringList{"capture ostrevin", "lookup ostrevin", "overlay ostrevin"}));
    EXPECT_TRUE(lastSnap->forceReport);
    // The first report is still pointing, so this call must do nothing, neither now nor after a
    // delay. The clock is moved on to show that no start was queued.
    flow->reportProblem();
    clock.scheduler.advance(1s);
    EXPECT_TRUE(log.take().isEmpty()) << "busy: a second report waits";
    overlay->done(std::nullopt);
    finishJobs();
    log.take();
  }
}

TEST_F(KespFlowTest, AReportWithoutAnAccountIsToldItStaysHere) {
  struct Case {
    bool account;
    bool leaves;  // the service takes reports
    QString shown;
  };
  // Signed out, a report waits here until the person signs in. Signed in, it gets the usual bar if
  // the service takes reports, and otherwise a toast says that it stays on this computer. The save
  // itself succeeds in all three cases.
  const QList<Case> cases = {
      {false, true, "toast Report saved on this computer: it will be sent once you sign in true"},
      {true, true, "bar KESP-12 saved to vesk-feedback true vesk-feedback 12"},
      {true, false,
       "toast Report saved on this computer only: this sync service takes no reports about ostrevin yet; the sync "
       "service's operator turns reports on with: ostrevin-sync feedback <project id> true"},
  };
  for (const Case& c : cases) {
    signedIn = c.account;
    // Replaced in each round because it refers to the case of that round.
    flow->env.reportsLeave = [&] { return c.leaves; };
    flow->startNote();
    overlay->complete(pointPick({150, 150}));
    finishJobs();
    log.take();
    NoteInput input;
    input.project = "vesk-feedback";
    input.text = "menu item does nothing";
    panel->onSave(input);
    settle();
    EXPECT_EQ(log.take().filter(QRegularExpression("^(bar|toast)")), QStringList{c.shown});
  }
}

TEST_F(KespFlowTest, TheProjectOfAKespAboutOstrevinIsRememberedWhileSignedIn) {
  QStringList remembered;
  flow->env.rememberOwnNotes = [&](const QString& project) { remembered << project; };
  // Adds the feedback project to the flow's list, so that the two projects in question are both
  // known by name.
  flow->env.projects = [] { return std::vector<Project>{{"web", "Web"}, {"vesk-feedback", "Feedback"}}; };
  fake.desktop.addApp({fake.desktop.ownPid(), "ostrevin", "ostrevin", true, {}});
  // A kesp tapped over ostrevin's own window, and a report; each saved to
  // "web" signed out and signed in.
  struct Road {
    const char* what;
    std::function<void()> start;
    QStringList remembered;
  };
  const std::vector<Road> roads{
      {"a kesp over ostrevin",
       [&] {
         fake.desktop.setFrontmost(fake.desktop.ownPid());
         fake.desktop.setPointer({1300, 600});  // over no other program's window
         flow->startNote();
       },
       {"web"}},
      {"a report",
       [&] {
         ownFront = true;
         flow->reportProblem();
         clock.scheduler.advance(KespFlow::kReportOverWindowDelay);
       },
       {}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    remembered.clear();
    // Both rounds save to "web", signed out first. The first road expects a single entry, which
    // can only come from the signed-in round, and the second road none.
    for (const bool account : {false, true}) {
      signedIn = account;
      road.start();
      ASSERT_TRUE(overlay);
      overlay->complete(pointPick({150, 150}));
      finishJobs();
      ASSERT_TRUE(panel);
      EXPECT_EQ(lastSnap->pid, fake.desktop.ownPid());
      NoteInput input;
      input.project = "web";
      input.text = "the settings sheet cuts off its last row";
      panel->onSave(input);
      settle();
      log.take();
    }
    EXPECT_EQ(remembered, road.remembered) << "only while signed in, never from a report";
  }
  // Starts from a choice already made, so that the check at the end would notice an entry added by
  // the report. The last round left signedIn true, the state in which choices are remembered.
  remembered = QStringList{"web"};
  ownFront = false;

  // A report about the kesp box goes to the feedback project and leaves the
  // person's choice for kesps about ostrevin as it was.
  fake.desktop.setGranted(platform::Permission::screenRecording, true);
  QImage screen(1440, 900, QImage::Format_RGB32);
  screen.fill(Qt::white);
  std::vector<std::function<void(std::optional<QImage>, QRectF)>> shots;
  // The answer is stored and not given, so the test decides when the screenshot arrives and what
  // it shows.
  flow->env.captureScreen = [&](QPointF, std::function<void(std::optional<QImage>, QRectF)> done) {
    shots.push_back(std::move(done));
  };
  ownFront = false;
  flow->startNote();
  overlay->complete(pointPick({150, 150}));
  finishJobs();
  ASSERT_TRUE(panel);
  panel->win = std::make_unique<QWidget>();
  panel->win->setGeometry(300, 200, 400, 250);
  panel->gen = 1;
  panel->onReportWindow();
  ASSERT_EQ(shots.size(), 1u);
  shots[0](screen, QRectF(0, 0, 1440, 900));
  NoteInput report;
  report.project = "vesk-feedback";
  report.text = "the project chip is cut off";
  panel->onSave(report);
  finishJobs();
  settle();
  EXPECT_EQ(remembered, QStringList{"web"});
}

TEST_F(KespFlowTest, ReportThisKespBoxSendsAPictureOfThePanelUntilThePersonGoesBack) {
  fake.desktop.addApp({fake.desktop.ownPid(), "ostrevin", "ostrevin", true, {}});
  fake.desktop.setGranted(platform::Permission::screenRecording, true);
  // The display is drawn at twice its points; the picture is one colour per
  // half so that the crop can be told by its pixels.
  QImage screen(2 * 1440, 2 * 900, QImage::Format_RGB32);
  screen.fill(Qt::white);
  std::vector<std::function<void(std::optional<QImage>, QRectF)>> shots;
  flow->env.captureScreen = [&](QPointF, std::function<void(std::optional<QImage>, QRectF)> done) {
    shots.push_back(std::move(done));
  };
  // Saves from the current panel and returns the first post. The posts must be emptied before a
  // second use, or the earlier kesp would be returned again.
  auto save = [&](const QString& text) {
    NoteInput input;
    input.project = "web";
    input.text = text;
    panel->onSave(input);
    finishJobs();
    settle();
    return posts.at(0).second;
  };

  flow->startNote();
  overlay->complete(pointPick({150, 150}));
  finishJobs();
  panel->win = std::make_unique<QWidget>();
  panel->win->setGeometry(300, 200, 400, 250);
  log.take();

  // Asked, then left before the picture came: the late picture is dropped.
  panel->gen = 1;
  panel->onReportWindow();
  ASSERT_EQ(shots.size(), 1u);
  panel->gen = 2;
  panel->onLeaveReport();
  // The picture was asked for at number 1 and the panel is now at 2. The numbers differ, so the
  // answer no longer belongs to what the panel shows and must not turn it into a report.
  shots[0](screen, QRectF(0, 0, 1440, 900));
  EXPECT_TRUE(log.take().filter("report ").isEmpty());

  // Asked again: the panel and 16 points around it, at the display's scale.
  panel->gen = 3;
  panel->onReportWindow();
  ASSERT_EQ(shots.size(), 2u);
  shots[1](screen, QRectF(0, 0, 1440, 900));
  EXPECT_EQ(log.take(), (QStringList{"pick shown", "report ostrevin \u00b7 Kesp window"}));
  EXPECT_TRUE(boardLog.contains(QString::fromUtf8(
      "report this window: the kesp box at (300.0, 200.0, 400.0, 250.0)")));
  // The crop starts at (300 - 16, 200 - 16) = (284, 184) and is 400 + 32 by 250 + 32, or 432 by
  // 282 points. At two pixels a point the picture is 864 by 564.
  EXPECT_TRUE(boardLog.contains(QString::fromUtf8("report this window: shot 864x564 of (284.0, 184.0, 432.0, 282.0)")));
  const QJsonObject report = save("the project chip is cut off");
  EXPECT_EQ(report["element"], "Kesp window");
  EXPECT_EQ(report["screen"], "ostrevin");
  EXPECT_TRUE(report.contains("image"));

  // Back to the person's own kesp: its own pick is saved again.
  posts.clear();
  flow->startNote();
  overlay->complete(pointPick({150, 150}));
  finishJobs();
  panel->win = std::make_unique<QWidget>();
  panel->win->setGeometry(300, 200, 400, 250);
  panel->gen = 1;
  panel->onReportWindow();
  // Without a screenshot the panel's own drawing is used. It covers the panel alone, at one pixel
  // a point, so the size is 400 by 250 with no margin around it.
  shots.back()(std::nullopt, QRectF());  // no screenshot: the panel draws itself
  EXPECT_TRUE(boardLog.contains(QString::fromUtf8("report this window: shot 400x250 of (300.0, 200.0, 400.0, 250.0)")));
  panel->gen = 2;
  panel->onLeaveReport();
  // Going back must restore the pick made on Shop. The element would still be "Kesp window" if the
  // report had overwritten it for good.
  EXPECT_EQ(save("Pay does nothing")["element"], "AXButton 'Pay'");
}

TEST_F(KespFlowTest, ATalkJoinsTheBodyAndItsFolderKeepsItsFilesForReaders) {
  QTemporaryDir data;
  const QByteArray before = qgetenv("XDG_DATA_HOME");
  // Moves the folder for talks into the temporary one. The earlier value is kept and put back at
  // the end, as the environment is shared by all tests in the process.
  qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
  const QString folder = talksFolder() + QStringLiteral("/talk-1");
  ASSERT_TRUE(QDir().mkpath(folder));
  auto talk = std::make_shared<TalkResult>();
  talk->dir = folder;
  talk->seconds = 20;
  talk->words = 2;
  talk->movie = folder + QStringLiteral("/talk.mp4");
  TalkFrame frame;
  frame.t = 1;
  frame.why = QStringLiteral("talk");
  QImage picture(64, 36, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  frame.image = picture;
  talk->frames = {frame};
  TalkMoment moment;
  moment.t = 0.5;
  moment.end = 3;
  moment.said = QStringLiteral("this one");
  // An index into the talk's frames, so the moment points at the one picture above. talkKeep below
  // uses the same numbering to say which frames go into the kesp.
  moment.frames = {0};
  talk->moments = {moment};

  flow->startNote();
  overlay->complete(pointPick({150, 150}));
  ASSERT_TRUE(panel);
  NoteInput input;
  input.project = "web";
  input.text = "The menu";
  input.talk = talk;
  input.talkKeep = {0};
  panel->onSave(input);
  finishJobs();
  settle();
  ASSERT_FALSE(posts.empty());
  const QJsonObject body = posts[0].second;
  EXPECT_EQ(body["frames"].toArray().size(), 1);
  EXPECT_EQ(body["moments"].toArray().at(0).toObject()["said"], "this one");
  // The body holds the frames themselves, while the context only counts them.
  EXPECT_EQ(body["context"].toObject()["talk"].toObject()["frames"], 1);
  // The folder keeps what its summary names for readers: the numbered
  // frame, the contact sheet and the summary itself.
  for (const char* file : {"summary.md", "contact-sheet.jpg", "frames/frame-01.jpg"})
    EXPECT_TRUE(QFileInfo::exists(folder + u'/' + QString::fromLatin1(file))) << file;
  // A null array means that the variable was not set at all, which is different from an empty
  // value. In that case it has to be removed and not set to nothing.
  if (before.isNull()) qunsetenv("XDG_DATA_HOME");
  else qputenv("XDG_DATA_HOME", before);
}

// Windows of this program put away while a note takes the keyboard come
// back when it ends, except one the person showed or closed meanwhile: a
// board window opened and closed during the note stays closed.
TEST(KespWindowsAwayTest, AWindowThePersonShowedOrClosedMeanwhileIsLeftAsTheyLeftIt) {
  // Three widgets for three fates while they are put away: left alone, shown and closed again, and
  // closed while hidden. Only the first may come back.
  QWidget untouched, reopenedAndClosed, closed;
  for (QWidget* w : {&untouched, &reopenedAndClosed, &closed}) w->show();
  // Putting the note in front hides every visible window of this program and records it, which the
  // next two checks confirm.
  activateKesp(kOtherWindow);
  for (QWidget* w : {&untouched, &reopenedAndClosed, &closed}) EXPECT_FALSE(w->isVisible());
  ASSERT_EQ(KespWindowsAway::hidden().size(), 3u);
  reopenedAndClosed.show();
  reopenedAndClosed.close();
  closed.close();
  // Brings back what is still recorded and empties the record. Showing or closing a window during
  // the note took it out of the restoring.
  KespWindowsAway::restore();
  EXPECT_TRUE(untouched.isVisible());
  EXPECT_FALSE(reopenedAndClosed.isVisible());
  EXPECT_FALSE(closed.isVisible());
  EXPECT_TRUE(KespWindowsAway::hidden().empty());
  // Shown again by restore, a window is no longer watched: a later close
  // and note put it away and back as any other.
  activateKesp(kOtherWindow);
  EXPECT_FALSE(untouched.isVisible());
  KespWindowsAway::restore();
  EXPECT_TRUE(untouched.isVisible());
}

namespace {

// Encodes a plain picture in memory and returns it as a data URL. The same size gives the same
// text each time, which the tests need, as they build the body again to compare it with the one
// read from the file.
QString draftJpegURL(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(30, 160, 90));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG");
  return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(bytes.toBase64());
}

// The text has two lines and the picture is larger than a thumbnail, so that both the cut to a
// headline and the scaling of the picture can be seen.
QJsonObject draftKespBody() {
  return QJsonObject{{"text", "Pay button does nothing\nsecond line"}, {"image", draftJpegURL({1200, 900})}};
}

}  // namespace

// Offering a draft reads its head alone: the kesp's body, pictures and all,
// is read only when it is sent. A draft kept before heads were written still
// lists and sends; a file whose body no longer reads lists from its head and
// has no body to send.
TEST(KespDrafts, AnOfferReadsTheHeadAndTheBodyOnlyWhenAsked) {
  struct Case {
    const char* name;
    bool legacy;       // one record without a head, as kept before
    bool brokenBody;   // the bytes after the head line are damaged
  };
  const Case cases[] = {{"kept with a head", false, false},
                        {"the body damaged after the head", false, true},
                        {"kept before heads were written", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString folder = dir.filePath("drafts");
    QString file;
    if (c.legacy) {
      ASSERT_TRUE(QDir().mkpath(folder));
      file = QDir(folder).filePath("20260101-120000-000-abcdefgh.kesp.json");
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      // Written by hand as one object on a single line, with the body inside and neither a
      // headline nor a small picture. Listing has to make both from the body.
      const QJsonObject record{{"project", "web"}, {"path", "/__notes/p/web/"},
                               {"kept", "2026-01-01T12:00:00.000Z"}, {"body", draftKespBody()}};
      f.write(QJsonDocument(record).toJson(QJsonDocument::Compact));
    } else {
      const auto kept = KespDrafts::keep(folder, "web", "/__notes/p/web/", draftKespBody());
      ASSERT_TRUE(kept);
      file = *kept;
      // Reads and parses the whole file in place. A file that does not open gives an empty object,
      // and the comparison with the body then fails.
      const QJsonObject whole = QJsonDocument::fromJson([&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
      }()).object();
      EXPECT_EQ(whole["body"].toObject(), draftKespBody()) << "the file stays one JSON record";
    }
    if (c.brokenBody) {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      // The first line is the head and is kept byte for byte, its line end included. The rest is
      // replaced by a body that breaks off inside a text, so the file as a whole is no longer
      // valid JSON.
      const QByteArray head = f.readLine();
      f.close();
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(head + ",\"body\":{\"text\":\"cut off");
    }

    std::optional<std::vector<KespDrafts::Draft>> listed;
    // The list arrives through a callback, so an optional shows whether it came. An empty list
    // that has come is then different from no answer yet.
    KespDrafts::listLater(folder, [&](std::vector<KespDrafts::Draft> drafts) { listed = std::move(drafts); });
    ASSERT_TRUE(testx11::waitUntil([&] { return listed.has_value(); }));
    ASSERT_EQ(listed->size(), 1u);
    const KespDrafts::Draft& d = listed->front();
    EXPECT_EQ(d.project, "web");
    EXPECT_EQ(d.path, "/__notes/p/web/");
    EXPECT_EQ(d.headline, "Pay button does nothing");
    ASSERT_TRUE(d.picture);
    EXPECT_LE(std::max(d.picture->width(), d.picture->height()), 160) << "a thumbnail, not the kesp's picture";
    // The picture in the kesp is 1200 by 900, and scaling must keep that shape: 160 by 120, for
    // example, gives 480 on both sides.
    EXPECT_EQ(d.picture->width() * 3, d.picture->height() * 4);

    // The outer optional tells whether the answer has come, the inner one whether the body could
    // be read. With a single optional a damaged body would look like an answer still on its way.
    std::optional<std::optional<QJsonObject>> body;
    KespDrafts::bodyLater(d, [&](std::optional<QJsonObject> b) { body = std::move(b); });
    ASSERT_TRUE(testx11::waitUntil([&] { return body.has_value(); }));
    if (c.brokenBody) EXPECT_FALSE(*body) << "nothing half-read is sent";
    else EXPECT_EQ(*body, draftKespBody());
  }
}
