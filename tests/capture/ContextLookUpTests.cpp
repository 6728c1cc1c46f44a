// The look-ups of a snapshot: the page address of a browser, the working
// folder of a terminal, and their storing on the main thread.
#include "support/QStringPrint.h"
#include "kesp/Context.h"
#include "platform/Defaults.h"
#include "platform/fake/FakeDesktop.h"
#include "plugins/DeckReaders.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUrl>

namespace ax = platform::ax;
using platform::ProcessRecord;
using platform::fake::ScopedFakeDesktop;

namespace {

// Ties the fake's parts together: the running application, its accessibility element and the root
// of the process records carry this id, so a look-up by pid reaches the same application in each
// of them.
constexpr std::int32_t kLookUpPid = 100;
const QRectF kWindowFrame(0, 0, 1200, 800);

// Each test starts with a fake desktop of its own, and the helpers below fill its accessibility
// tree before a look-up walks it. Tests with a table open another ScopedFakeDesktop inside the
// loop and use that one, so nothing registered for one case is left over for the next.
class ContextLookUp : public testing::Test {
 protected:
  // The frame comes last here, while addElement takes it before the attributes: most elements of
  // these trees need no frame, and only the windows are matched by theirs.
  AXElement add(const AXElement& parent, const QString& role, const QString& title = {},
                std::map<QString, ax::Value> attributes = {}, const QRectF& frame = {}) {
    return fake.desktop.addElement(parent, role, title, frame, std::move(attributes));
  }
  // Call this before adding windows, as its result is their parent. Snap::make puts the same
  // timeout on its element; these tests hand the element straight to browserURL, so it is set
  // here. Without it AnUnansweringBrowserGivesNoAddress would not have the snapshot's limit to run
  // into.
  AXElement browser(const QString& bundleId) {
    fake.desktop.addApp({kLookUpPid, "Browser", bundleId, true, {}});
    AXElement app = fake.desktop.appElement(kLookUpPid);
    ax::Accessibility::shared().setMessagingTimeout(app, kSnapMessagingTimeout);
    return app;
  }
  // The address is stored as a QUrl inside the attribute value, not as a string, so the look-up
  // has to turn it into the text that the tests compare.
  AXElement webArea(const AXElement& parent, const QString& address) {
    return add(parent, ax::kWebAreaRole, {}, {{ax::kURL, QUrl(address)}});
  }
  ScopedFakeDesktop fake;
};

// The frame decides before the focus. Both windows hold a page, and the focus is put on the wrong
// one, so the shop's address can only come from comparing frames.
TEST_F(ContextLookUp, PageAddressComesFromTheWebAreaOfTheMatchingWindow) {
  const AXElement app = browser("com.google.Chrome");
  // At x = 2000 this window lies wholly to the right of kWindowFrame, which ends at x = 1200, so
  // the two frames cannot be confused.
  const AXElement other = add(app, ax::kWindowRole, "Other", {}, QRectF(2000, 0, 800, 600));
  webArea(add(other, ax::kGroupRole), "https://other.test/");
  const AXElement window = add(app, ax::kWindowRole, "Shop", {}, kWindowFrame);
  const AXElement toolbar = add(window, ax::kGroupRole, "toolbar");
  add(toolbar, ax::kButtonRole, "Back");
  webArea(add(window, ax::kGroupRole), "https://shop.test/cart?item=1");
  fake.desktop.setElementAttribute(app, ax::kFocusedWindow, other);

  EXPECT_EQ(browserURL("com.google.Chrome", app, kWindowFrame), "https://shop.test/cart?item=1");
  // A Chromium browser is asked to build its tree first.
  EXPECT_EQ(ax::attribute(app, ax::kManualAccessibility), ax::Value(true));
  // Without a matching frame the focused window is read.
  EXPECT_EQ(browserURL("com.google.Chrome", app, QRectF(5000, 0, 10, 10)), "https://other.test/");
  // No frame at all ends the same way as a frame that fits no window: the focused window is read.
  EXPECT_EQ(browserURL("com.google.Chrome", app, std::nullopt), "https://other.test/");
}

// One tree is changed step by step, and the order matters: the address is readable in the middle,
// which shows that the two refusals after it come from the bundle id and from the permission, not
// from the tree.
TEST_F(ContextLookUp, NoAddressWithoutAWebAreaAddressPermissionOrBrowser) {
  const AXElement app = browser("org.mozilla.firefox");
  const AXElement window = add(app, ax::kWindowRole, "Page", {}, kWindowFrame);
  add(window, ax::kWebAreaRole);  // no address
  EXPECT_FALSE(browserURL("org.mozilla.firefox", app, kWindowFrame));
  EXPECT_EQ(ax::attribute(app, ax::kManualAccessibility), ax::Value());  // only Chromium browsers are asked

  // The web area without an address stays in the tree, added before this one. The search must pass
  // over it and go on instead of ending at the first web area it meets.
  webArea(window, "https://late.test/");
  EXPECT_EQ(browserURL("org.mozilla.firefox", app, kWindowFrame), "https://late.test/");
  EXPECT_FALSE(browserURL("org.example.editor", app, kWindowFrame));
  // Withdrawn last, because the expectations above need the grant. The same call gave an address
  // before, so only the permission can empty the answer.
  fake.desktop.setGranted(platform::Permission::accessibility, false);
  EXPECT_FALSE(browserURL("org.mozilla.firefox", app, kWindowFrame));
}

// It is not enough to reject the shell's own address: the page nested in it has an ordinary https
// address and would be returned if the search still went down into the shell.
TEST_F(ContextLookUp, TheDesignToolsShellPageIsSkippedWithEverythingBelowIt) {
  const AXElement app = browser(kFigmaDesktopId);
  const AXElement window = add(app, ax::kWindowRole, "Design", {}, kWindowFrame);
  const AXElement shell = webArea(window, "file:///opt/design/index.html");
  webArea(shell, "https://inside-the-shell.test/");
  webArea(add(window, ax::kGroupRole), "https://www.figma.com/file/abc/Board");
  EXPECT_EQ(browserURL(kFigmaDesktopId, app, kWindowFrame), "https://www.figma.com/file/abc/Board");
}

TEST_F(ContextLookUp, TheWebAreaSearchStopsAfter800Elements) {
  const AXElement app = browser("com.google.Chrome");
  const AXElement window = add(app, ax::kWindowRole, "Busy", {}, kWindowFrame);
  // These groups are added before the page, which makes it child 851 of the window. A search that
  // stops after 800 elements ends among the groups and returns nothing.
  for (int i = 0; i < 850; ++i) add(window, ax::kGroupRole);
  webArea(window, "https://too-far.test/");
  EXPECT_FALSE(browserURL("com.google.Chrome", app, kWindowFrame));
}

TEST_F(ContextLookUp, AnUnansweringBrowserGivesNoAddress) {
  const AXElement app = browser("com.google.Chrome");
  const AXElement window = add(app, ax::kWindowRole, "Stuck", {}, kWindowFrame);
  webArea(window, "https://stuck.test/");
  // Set only after the tree is built, and longer than the messaging timeout that browser() put on
  // the element, so the questions of the look-up run out of time.
  fake.desktop.setResponseDelay(kLookUpPid, std::chrono::seconds(5));
  EXPECT_FALSE(browserURL("com.google.Chrome", app, kWindowFrame));
  // The tree does hold an address. This count shows that the look-up asked and got no reply in
  // time, rather than never asking.
  EXPECT_GT(fake.desktop.timedOutCalls(), 0u);
}

// The hidden flag is for a Chromium browser whose tree shows no page, or which has no element to
// ask at all. Other applications never get it, even when they have no page or no element either.
TEST_F(ContextLookUp, AChromiumBrowserWithoutAnyPageKeepsItsPagesHidden) {
  struct Case {
    const char* name;
    QString bundleId;
    bool windowHasPage;
    // When false, the look-up gets a default-constructed element instead of the application's.
    bool onTheBus;
    bool hidden;
    // With 3, a single look at the window is not enough: the look-up has to read again until the
    // page appears. With 1 << 20, over a million reads, it must give up by itself and report the
    // pages hidden.
    int lateReads = 0;  // reads of the window's children before its page's tree shows
  };
  const Case cases[] = {
      {"Chromium showing a page", "org.chromium.Chromium", true, true, false},
      {"Chromium building its page's tree only once asked", "org.chromium.Chromium", true, true, false, 3},
      {"Chromium with its window but no page", "org.chromium.Chromium", false, true, true},
      {"Chromium with a window whose tree never comes", "org.chromium.Chromium", false, true, true, 1 << 20},
      {"Chromium that never joined the accessibility bus", "org.chromium.Chromium", false, false, true},
      {"Firefox without a page", "org.mozilla.firefox", false, true, false},
      {"not a browser", "org.example.editor", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFakeDesktop desk;
    desk.desktop.addApp({kLookUpPid, "Browser", c.bundleId, true, {}});
    AXElement app;
    if (c.onTheBus) {
      app = desk.desktop.appElement(kLookUpPid);
      const AXElement window = desk.desktop.addElement(app, ax::kWindowRole, "Shop", kWindowFrame, {});
      const AXElement toolbar = desk.desktop.addElement(window, ax::kGroupRole, "toolbar", {}, {});
      if (c.windowHasPage)
        desk.desktop.addElement(toolbar, ax::kWebAreaRole, {}, {}, {{ax::kURL, QUrl("https://shop.test/")}});
      // Set after the children were added, and on the window, so the toolbar is held back together
      // with the page below it.
      desk.desktop.setLateChildren(window, c.lateReads);
    }
    // Starts as the opposite of what is expected, so a look-up that leaves the flag untouched
    // fails. For Firefox and the editor this means that false has to be written too.
    bool hidden = !c.hidden;
    const auto url = browserURL(c.bundleId, app, kWindowFrame, &hidden);
    EXPECT_EQ(hidden, c.hidden);
    EXPECT_EQ(url.has_value(), c.windowHasPage);
  }
}

// Finding no page proves something only when the whole tree was read. Here the search reaches its
// limit first, so it may not claim that the browser hides its pages, unlike the case above of a
// small window without a page.
TEST_F(ContextLookUp, ASearchCutShortNeverCallsThePagesHidden) {
  const AXElement app = browser("org.chromium.Chromium");
  const AXElement window = add(app, ax::kWindowRole, "Busy", {}, kWindowFrame);
  for (int i = 0; i < 850; ++i) add(window, ax::kGroupRole);
  // Starts true, so the look-up must clear it and not merely leave it alone.
  bool hidden = true;
  EXPECT_FALSE(browserURL("org.chromium.Chromium", app, kWindowFrame, &hidden));
  EXPECT_FALSE(hidden);
}

ProcessRecord proc(std::int32_t pid, std::int32_t ppid, const char* tty, const char* stat, const char* command = "sh") {
  return ProcessRecord{pid, ppid, tty, stat, command};
}

// The choice narrows in steps: processes below the terminal's pid, then the device used last, then
// the foreground process on it, and the deepest one if none is marked. The folder is that
// process's own, not its shell's.
TEST_F(ContextLookUp, WorkingFolderOfTheForegroundProgramInTheTabUsedLast) {
  struct Case {
    const char* name;
    std::optional<std::vector<ProcessRecord>> processes;
    QString bundleId = "org.gnome.Terminal";
    std::optional<QString> expected;
    std::int64_t firstTabUsed = 1000;  // the second tab at 2000
  };
  // Traced: pts/2 was used at 2000 and pts/1 at 1000, so 201 drops out. On pts/2, shell 202 has no
  // "+", 404 has ended and 505 hangs below 999, not 100. That leaves 303 and /work/edit.
  const std::vector<ProcessRecord> twoTabs = {
      proc(1, 0, "??", "Ss", "init"),
      proc(kLookUpPid, 1, "??", "Sl", "gnome-terminal-server"),
      proc(201, kLookUpPid, "pts/1", "Ss+", "bash"),
      proc(202, kLookUpPid, "pts/2", "Ss", "bash"),
      proc(303, 202, "pts/2", "S+", "vim"),
      proc(404, 303, "pts/2", "Z+", "sh"),   // finished, not reaped
      proc(505, 999, "pts/2", "S+", "other"),  // not under this terminal
  };
  std::vector<ProcessRecord> noPlus = twoTabs;
  // Index 4 is the vim record, 303. The only "+" left on pts/2 below the terminal belongs to the
  // ended process 404, so depth decides: 303 sits one level below shell 202.
  noPlus[4].stat = "S";
  // Process 201 still has a working folder, set in the loop below, but no terminal device. The
  // answer must stay empty instead of falling back to that folder.
  std::vector<ProcessRecord> noShell = {proc(kLookUpPid, 1, "??", "Sl"), proc(201, kLookUpPid, "??", "S", "helper")};
  const std::vector<Case> cases = {
      {"the editor in the tab used last, deeper than its shell", twoTabs, "org.gnome.Terminal", "/work/edit"},
      {"kitty", twoTabs, "kitty", "/work/edit"},
      {"without a foreground mark the deepest", noPlus, "org.gnome.Terminal", "/work/edit"},
      {"no shell with a terminal device", noShell, "org.gnome.Terminal", std::nullopt},
      {"no listing", std::nullopt, "org.gnome.Terminal", std::nullopt},
      {"not a terminal", twoTabs, "org.example.editor", std::nullopt},
      {"the first tab when it was used last", twoTabs, "org.gnome.Terminal", "/home/one", 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFakeDesktop desk;
    // An empty optional stands for a listing that could not be had, which must give no folder
    // rather than an error.
    desk.desktop.setProcesses(c.processes);
    desk.desktop.setTerminalActivity("pts/1", c.firstTabUsed);
    desk.desktop.setTerminalActivity("pts/2", 2000);
    desk.desktop.setWorkingFolder(201, "/home/one");
    desk.desktop.setWorkingFolder(202, "/home/two");
    desk.desktop.setWorkingFolder(303, "/work/edit");
    // The ended process gets a folder as well, so choosing it by mistake would show up as /zombie.
    desk.desktop.setWorkingFolder(404, "/zombie");
    EXPECT_EQ(terminalCwd(kLookUpPid, c.bundleId), c.expected);
  }

}

// The ids of one application differ between packagings, so each kind is listed under several
// spellings. The text editor shares its org.gnome prefix with the terminal, which shows that the
// prefix alone decides nothing.
TEST(ContextTables, LinuxDesktopIdsNameBrowsersTerminalsAndDesignHosts) {
  struct Case {
    const char* appId;
    std::optional<QString> browser;
    bool terminal;
  };
  const Case cases[] = {
      {"firefox-esr", "firefox", false},
      {"org.mozilla.firefox", "firefox", false},
      {"chromium", "chrome", false},
      {"org.chromium.Chromium", "chrome", false},  // compared without case
      {"google-chrome", "chrome", false},
      {"com.brave.Browser", "chrome", false},
      {"org.gnome.Terminal", std::nullopt, true},
      {"xterm", std::nullopt, true},
      {"debian-xterm", std::nullopt, true},
      {"sakura", std::nullopt, true},
      {"kitty", std::nullopt, true},
      {"org.wezfurlong.wezterm", std::nullopt, true},
      {"ghostty", std::nullopt, true},
      {"org.gnome.TextEditor", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appId);
    EXPECT_EQ(browserKind(c.appId), c.browser);
    // Both answers must agree for each id: an application is a browser exactly when it has a kind.
    EXPECT_EQ(isBrowser(c.appId), c.browser.has_value());
    EXPECT_EQ(isTerminal(c.appId), c.terminal);
  }
  // A browser counts as a host too, not only the design tool's own application; a terminal does
  // not.
  EXPECT_TRUE(isFigmaHost("com.figma.Desktop"));
  EXPECT_TRUE(isFigmaHost("brave-browser"));
  EXPECT_FALSE(isFigmaHost("xterm"));
}

// ---- The background job and its results ----

class ContextLookUpJob : public ContextLookUp {
 protected:
  // Gives the jobs a settings store in a temporary folder. Only its address is handed to
  // setStandard, so the store has to live for as long as it is the standard one.
  ContextLookUpJob() : defaults(dir.filePath("defaults.json")) { Defaults::setStandard(&defaults); }
  // This body runs before the members are destroyed, so the standard store is taken away while the
  // object it points to still exists.
  ~ContextLookUpJob() override { Defaults::setStandard(nullptr); }
  // Must stay above defaults: members are built in this order and the store's path comes from this
  // folder. In reverse, the folder is removed after the store is gone.
  QTemporaryDir dir;
  Defaults defaults;
};

// A snapshot waits for two jobs, and each one's done calls finishOne. Here the picture is first
// and the look-up second, so the waiter runs inside the look-up's done.
TEST_F(ContextLookUpJob, ResultsAreStoredTogetherBeforeDoneAndTheWaitersSeeThem) {
  const AXElement app = browser("com.google.Chrome");
  // The same window is registered twice with one frame: here for the window list the snapshot
  // chooses from, and below in the accessibility tree, where the look-up matches it.
  fake.desktop.addWindow([] {
    platform::WindowInfo w;
    w.id = 3;
    w.ownerPid = kLookUpPid;
    w.layer = 0;
    w.bounds = kWindowFrame;
    w.title = "Shop";
    return w;
  }());
  webArea(add(app, ax::kWindowRole, "Shop", {}, kWindowFrame), "https://shop.test/");
  auto snap = Snap::make({kLookUpPid, "Browser", "com.google.Chrome", true, {}});

  // The screenshot ends first; the waiters run once the look-ups are stored.
  std::optional<QString> seen;
  // Keeps two outcomes apart: an empty seen means the waiter has not run yet, "none" would mean
  // that it ran before the address was stored.
  snap->whenReady([&] { seen = snap->url.value_or("none"); });
  bool shot = false;
  snap->capture([&] {
    shot = true;
    snap->finishOne();
  });
  ASSERT_TRUE(testsupport::spinUntil([&] { return shot; }));
  EXPECT_FALSE(seen);
  bool looked = false;
  snap->lookUp(true, [&] {
    EXPECT_EQ(snap->url, "https://shop.test/");  // stored before done
    looked = true;
    snap->finishOne();
  });
  // Holds because lookUp only starts the job. Its results are stored on the main thread, which has
  // not returned to its event loop since.
  EXPECT_FALSE(snap->url);  // nothing is stored before the background job ends
  ASSERT_TRUE(testsupport::spinUntil([&] { return looked; }));
  EXPECT_EQ(seen, "https://shop.test/");
  EXPECT_FALSE(snap->cwd);
  EXPECT_TRUE(snap->image);
}

// The reverse order of the test above. No window is registered, so the picture is one of the
// display, and the single tab needs no activity time to be chosen.
TEST_F(ContextLookUpJob, WhenTheLookUpsEndFirstTheWaitersSeeThePicture) {
  fake.desktop.addApp({kLookUpPid, "Terminal", "org.gnome.Terminal", true, {}});
  fake.desktop.setProcesses(std::vector<ProcessRecord>{proc(kLookUpPid, 1, "??", "S"), proc(201, kLookUpPid, "pts/4", "Ss+")});
  fake.desktop.setWorkingFolder(201, "/home/me/project");
  auto snap = Snap::make({kLookUpPid, "Terminal", "org.gnome.Terminal", true, {}});
  bool pictureSeen = false;
  // Stays false both when the waiter has not run and when it runs too early, with the picture or
  // the folder still absent.
  snap->whenReady([&] { pictureSeen = snap->image.has_value() && snap->cwd == "/home/me/project"; });
  bool looked = false;
  snap->lookUp(true, [&] {
    looked = true;
    snap->finishOne();
  });
  ASSERT_TRUE(testsupport::spinUntil([&] { return looked; }));
  EXPECT_FALSE(pictureSeen);
  bool shot = false;
  snap->capture([&] {
    shot = true;
    snap->finishOne();
  });
  ASSERT_TRUE(testsupport::spinUntil([&] { return shot; }));
  EXPECT_TRUE(pictureSeen);
}

TEST_F(ContextLookUpJob, ABrowserKeepingItsPagesHiddenIsMarkedOnEverySnapshot) {
  constexpr std::int32_t kHiddenPid = 4242;
  const platform::RunningApp chromium{kHiddenPid, "Chromium", "org.chromium.Chromium", true, {}};
  fake.desktop.addApp(chromium);
  add(fake.desktop.appElement(kHiddenPid), ax::kWindowRole, "Shop", {}, kWindowFrame);
  // Each kesp's panel says it, as long as the browser keeps them hidden.
  for (int kesp = 0; kesp < 2; ++kesp) {
    // A new snapshot each round, so the mark cannot be carried over from the first: the second
    // look-up has to find it out again for the same process.
    auto snap = Snap::make(chromium);
    bool looked = false;
    snap->lookUp(true, [&] { looked = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return looked; }));
    EXPECT_FALSE(snap->url);
    EXPECT_TRUE(snap->pagesHidden);
  }
}

// The order of the events tells the two apart. With the plug-in on, the waiter for the device's
// screenshot is held back until after the look-up's done; with it off there is nothing to wait
// for, and it runs inside the afterDeviceShot call.
TEST_F(ContextLookUpJob, ASimulatorsOwnScreenshotIsAThirdWaitOnlyWithItsPlugIn) {
  for (const bool pluginOn : {true, false}) {
    SCOPED_TRACE(pluginOn ? "plug-in on" : "plug-in off");
    // Set before lookUp, which decides by it whether a device screenshot is pending. The store is
    // shared by both rounds, so each round writes its own value.
    defaults.set("plugin.simulator", pluginOn);
    ScopedFakeDesktop desk;
    const platform::RunningApp simulator{kLookUpPid, "Simulator", kSimulatorId, true, {}};
    desk.desktop.addApp(simulator);
    auto snap = Snap::make(simulator);
    QStringList events;
    bool looked = false;
    snap->lookUp(true, [&] {
      events << "looked";
      looked = true;
    });
    // Checked before the event loop runs again: the wait must already be registered when lookUp
    // returns, or a waiter added next would run too early.
    EXPECT_EQ(snap->deviceShotPending(), pluginOn);
    snap->afterDeviceShot([&] { events << "device shot"; });
    // Waits for both, since with the plug-in on the device's screenshot is still pending when the
    // look-up reports.
    ASSERT_TRUE(testsupport::spinUntil([&] { return looked && !snap->deviceShotPending(); }));
    if (pluginOn)
      EXPECT_EQ(events, QStringList({"looked", "device shot"}));
    else
      EXPECT_EQ(events, QStringList({"device shot", "looked"}));
  }
}

// Our own process answers accessibility questions only on its main thread,
// which may be waiting on the accessibility service itself (the overlay's
// hover): the background job never asks our own tree, and still asks every
// other application as before. Both hold a window with a deck open in it.
TEST_F(ContextLookUpJob, TheBackgroundJobAsksOtherApplicationsButNeverOurOwnProcess) {
  defaults.set("plugin.decks", true);
  struct Case {
    const char* name;
    bool own;
  };
  for (const Case& c : {Case{"another application", false}, Case{"our own process", true}}) {
    SCOPED_TRACE(c.name);
    ScopedFakeDesktop desk;
    // The only difference between the cases is whose pid the application has; the window, the
    // document and the focus are the same.
    const std::int32_t pid = c.own ? desk.desktop.ownPid() : kLookUpPid;
    const platform::RunningApp app{pid, "Slides", "org.example.Slides", true, {}};
    desk.desktop.addApp(app);
    const AXElement window = desk.desktop.addElement(desk.desktop.appElement(pid), ax::kWindowRole, "talk.odp",
                                                     kWindowFrame, {{kAXDocument, QStringLiteral("file:///home/me/talk.odp")}});
    desk.desktop.setElementAttribute(desk.desktop.appElement(pid), ax::kFocusedWindow, window);
    auto snap = Snap::make(app);
    // Counted after Snap::make, so accessibility calls made while the snapshot is set up are left
    // out and the difference belongs to the look-up.
    const std::size_t before = desk.desktop.accessibilityCalls();
    bool looked = false;
    snap->lookUp(true, [&] { looked = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return looked; }));
    if (c.own) {
      EXPECT_EQ(desk.desktop.accessibilityCalls(), before);
      EXPECT_FALSE(snap->deck);
    } else {
      EXPECT_GT(desk.desktop.accessibilityCalls(), before);
      // An ASSERT, because the next line reads through the optional. The document's file address
      // must arrive there as a plain path.
      ASSERT_TRUE(snap->deck);
      EXPECT_EQ(snap->deck->file, "/home/me/talk.odp");
    }
  }
}

}  // namespace
