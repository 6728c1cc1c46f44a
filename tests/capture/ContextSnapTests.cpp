// The snapshot: window choice, screenshot, job counting and waiters, over the
// fake desktop.
#include "support/QStringPrint.h"
#include "boardhost/BoardServer.h"
#include "kesp/Context.h"
#include "platform/Defaults.h"
#include "platform/WorkPool.h"
#include "platform/fake/FakeDesktop.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdlib>

namespace ax = platform::ax;
using platform::WindowInfo;
using platform::fake::ScopedFakeDesktop;

namespace {

// The capture log lines go to a board log of the tests' own, never the user's.
class PrivateBoardLog : public testing::Environment {
 public:
  // Runs while the program's globals are initialised, before any test can write to the log. A
  // KESP_LOG_FILE already set by the caller is kept; otherwise the log goes to a folder that lives
  // as long as this object.
  PrivateBoardLog() {
    if (!std::getenv("KESP_LOG_FILE")) ::setenv("KESP_LOG_FILE", qPrintable(dir_.filePath("board.log")), 1);
  }

 private:
  QTemporaryDir dir_;
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may. Registering
// it through a global's initialiser makes it happen before main.
testing::Environment* const kLog = testing::AddGlobalTestEnvironment(new PrivateBoardLog);

// Reads the whole log afresh on each call and gives an empty string when it cannot be opened. The
// log grows over the whole run, so callers search it for a line instead of comparing it.
QString boardLog() {
  QFile f(BoardServer::logURL());
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

constexpr std::int32_t kSnapPid = 700;

// The defaults describe an ordinary window of the application under test: normal layer, owned by
// kSnapPid, no alpha known. Tests name only what differs from that.
WindowInfo window(platform::WindowId id, QRectF bounds, QString title = {}, int layer = 0,
                  std::int32_t owner = kSnapPid, std::optional<double> alpha = std::nullopt) {
  WindowInfo w;
  w.id = id;
  w.ownerPid = owner;
  w.layer = layer;
  w.bounds = bounds;
  w.alpha = alpha;
  w.title = std::move(title);
  return w;
}

// Registers one application and keeps its accessibility element. Snap::make reads the desktop when
// it is called, so a test has to add windows and set the focus before making its snapshot.
class ContextSnap : public testing::Test {
 protected:
  ContextSnap() {
    fake.desktop.addApp(app);
    axApp = fake.desktop.appElement(kSnapPid);
  }
  // The focus is an attribute of the application's element, not of the window, so a later focused
  // window replaces the earlier one.
  AXElement axWindowElement(const QString& title, const QRectF& frame, bool focused = true) {
    AXElement w = fake.desktop.addElement(axApp, ax::kWindowRole, title, frame);
    if (focused) fake.desktop.setElementAttribute(axApp, ax::kFocusedWindow, w);
    return w;
  }
  ScopedFakeDesktop fake;
  platform::RunningApp app{kSnapPid, QStringLiteral("Editor"), QStringLiteral("org.example.editor"), true, {}};
  AXElement axApp;
};

// An application without a name is called "App", while an empty bundle id stays empty. The timeout
// is checked because the look-ups later ask through this same element.
TEST_F(ContextSnap, DescribesTheApplicationWithFallbacks) {
  auto snap = Snap::make(app);
  EXPECT_EQ(snap->pid, kSnapPid);
  EXPECT_EQ(snap->appName, "Editor");
  EXPECT_EQ(snap->bundleId, "org.example.editor");
  EXPECT_EQ(snap->axApp, axApp);
  EXPECT_EQ(fake.desktop.messagingTimeout(snap->axApp), kSnapMessagingTimeout);

  auto nameless = Snap::make(platform::RunningApp{kSnapPid, {}, {}, false, {}});
  EXPECT_EQ(nameless->appName, "App");
  EXPECT_EQ(nameless->bundleId, "");
  EXPECT_FALSE(nameless->ready());
}

// One desktop and the choice expected from it. An empty focusedTitle still creates a focused
// window, one without a title; only an unset one creates none, and focusedFrame is then ignored.
struct ChoiceCase {
  const char* name;
  std::vector<WindowInfo> windows;
  std::optional<platform::WindowId> preferred;
  std::optional<QString> focusedTitle;  // an Accessibility window, focused, when set
  QRectF focusedFrame;
  std::optional<platform::WindowId> expectedId;
  QRectF expectedFrame;
  QString expectedTitle;
  // The highest raised layer seen, which need not be the chosen window's: the panel that is too
  // narrow is passed over and still gives 8.
  int expectedTopLayer = 0;
};

TEST_F(ContextSnap, ChoosesTheWindowFromPreferredRaisedAndNormalWindows) {
  const QRectF doc(100, 100, 800, 600);
  // The numbers sit close to the limits. The display is 1440 x 900, so 864 x 540 is exactly 60 %
  // each way, while 849 is just under 59 % of the width. The frame at (102, 98) is 2 off from doc
  // and still matches. The focused frame at (500, 500) overlaps doc by 400 x 200 and the palette
  // not at all.
  const std::vector<ChoiceCase> cases = {
      {"a preferred strip is passed over",
       {window(1, QRectF(100, 50, 900, 30), "bar"), window(2, doc, "doc")}, 1, std::nullopt, {}, 2, doc, "doc"},
      {"a preferred window 100 high is no strip",
       {window(1, QRectF(100, 50, 900, 100), "bar"), window(2, doc, "doc")}, 1, std::nullopt, {}, 1,
       QRectF(100, 50, 900, 100), "bar"},
      {"a preferred raised window is found too",
       {window(2, doc, "doc"), window(3, QRectF(0, 0, 300, 200), "menu", 101)}, 3, std::nullopt, {}, 3,
       QRectF(0, 0, 300, 200), "menu", 101},
      {"a preferred window without a name takes the matching Accessibility title",
       {window(2, doc, "")}, 2, "Report.txt", QRectF(102, 98, 800, 600), 2, doc, "Report.txt"},
      {"a raised panel covering 60 % of the display is chosen",
       {window(2, doc, "doc"), window(5, QRectF(0, 0, 864, 540), "", 8)}, std::nullopt, "", QRectF(), 5,
       QRectF(0, 0, 864, 540), "", 8},
      {"one covering 59 % of the width is not",
       {window(2, doc, "doc"), window(5, QRectF(0, 0, 849, 540), "", 8)}, std::nullopt, std::nullopt, {}, 2, doc,
       "doc", 8},
      {"a transparent raised window does not count, a screen saver level is no raised window",
       {window(2, doc, "doc"), window(5, QRectF(0, 0, 1440, 900), "", 8, kSnapPid, 0.01),
        window(6, QRectF(0, 0, 1440, 900), "", 1000)},
       std::nullopt, std::nullopt, {}, 2, doc, "doc", 0},
      {"the focused window's title replaces the window server's",
       {window(2, doc, "server name")}, std::nullopt, "Accessibility name", doc, 2, doc, "Accessibility name"},
      {"an empty Accessibility title leaves the server's name",
       {window(2, doc, "server name")}, std::nullopt, "", doc, 2, doc, "server name"},
      {"the focused frame guides the choice past a palette",
       {window(7, QRectF(0, 0, 240, 800), "palette"), window(2, doc, "doc")}, std::nullopt, "doc",
       QRectF(500, 500, 1000, 700), 2, doc, "doc"},
      {"no window: the focused frame", {}, std::nullopt, "Lonely", QRectF(10, 20, 300, 200), std::nullopt,
       QRectF(10, 20, 300, 200), "Lonely"},
      {"no window and no focused window: the main screen", {window(9, doc, "other app", 0, kSnapPid + 1)},
       std::nullopt, std::nullopt, {}, std::nullopt, QRectF(0, 0, 1440, 900), ""},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the place of the fixture's desktop for this case, so the windows of earlier cases
    // cannot be chosen.
    ScopedFakeDesktop desk;
    desk.desktop.addApp(app);
    for (const WindowInfo& w : c.windows) desk.desktop.addWindow(w);
    if (c.focusedTitle) {
      const AXElement root = desk.desktop.appElement(kSnapPid);
      desk.desktop.setElementAttribute(
          root, ax::kFocusedWindow, desk.desktop.addElement(root, ax::kWindowRole, *c.focusedTitle, c.focusedFrame));
    }
    // The choice is made inside this call, so the windows and the focus above have to be in place
    // by now.
    auto snap = Snap::make(app, c.preferred);
    EXPECT_EQ(snap->windowID, c.expectedId);
    EXPECT_EQ(snap->frame, c.expectedFrame);
    EXPECT_EQ(snap->title, c.expectedTitle);
    EXPECT_EQ(snap->topLayer, c.expectedTopLayer);
  }
}

// Two exceptions to the choice above: a window of our own process does not take its Accessibility
// title, and the emulator's focused window does not guide which one is chosen.
TEST_F(ContextSnap, OwnWindowsKeepTheServerNameAndTheEmulatorTakesItsLargestWindow) {
  fake.desktop.addWindow(window(2, QRectF(0, 0, 500, 400), ""));
  axWindowElement("Accessibility name", QRectF(0, 0, 500, 400));
  // This alone separates it from the table's case of a nameless preferred window, where the
  // matching Accessibility title is taken. Here the empty server name has to stay.
  fake.desktop.setOwnPid(kSnapPid);
  EXPECT_EQ(Snap::make(app, 2)->title, "");

  ScopedFakeDesktop desk;
  // The bundle id is empty, so the emulator can be told only by its name or its path.
  platform::RunningApp emulator{kSnapPid, "qemu-system-x86_64", "", true, "/opt/android/emulator/qemu-system-x86_64"};
  desk.desktop.addApp(emulator);
  desk.desktop.addWindow(window(3, QRectF(0, 0, 100, 600), "tools"));
  desk.desktop.addWindow(window(4, QRectF(200, 0, 400, 800), "Android Emulator - Pixel"));
  const AXElement root = desk.desktop.appElement(kSnapPid);
  // The focus goes to the tool strip of 100 x 600. The device window of 400 x 800 is over five
  // times as large and must win all the same.
  desk.desktop.setElementAttribute(root, ax::kFocusedWindow,
                                   desk.desktop.addElement(root, ax::kWindowRole, "tools", QRectF(0, 0, 100, 600)));
  auto snap = Snap::make(emulator);
  EXPECT_EQ(snap->windowID, 4u);
  EXPECT_EQ(snap->title, "Android Emulator - Pixel");  // the emulator's window name stays
}

// ---- The screenshot ----

class ContextCapture : public ContextSnap {
 protected:
  // Runs the screenshot job and waits for its `done`.
  void shoot(const std::shared_ptr<Snap>& snap) {
    // Counts the calls instead of setting a flag, so that a done running twice is noticed. A
    // failed ASSERT leaves only this helper, not the test, which is why callers assert the picture
    // before reading it.
    int calls = 0;
    snap->capture([&] { ++calls; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
  }
};

// Only windows in front of the shot window that overlap it count; ours and
// fully clear ones never show in a picture, and a window the list does not
// hold has nothing known over it.
TEST(ContextCovers, WindowsOverTheShotWindowByName) {
  // The list runs from front to back, so only entries before the shot window can lie over it.
  constexpr std::int32_t kOwn = 7;
  const QRectF frame(100, 100, 400, 300);
  const auto win = [](platform::WindowId id, std::int32_t pid, QString owner, QString title, QRectF bounds) {
    WindowInfo w;
    w.id = id;
    w.ownerPid = pid;
    w.ownerName = std::move(owner);
    w.title = std::move(title);
    w.bounds = bounds;
    return w;
  };
  // This window and the next lie fully inside the frame, so only the alpha of 0 and the off-screen
  // mark keep them out of the answer.
  WindowInfo clear = win(6, 40, "Dock", "", QRectF(120, 120, 50, 50));
  clear.alpha = 0.0;
  WindowInfo hidden = win(8, 41, "Popup", "", QRectF(120, 120, 50, 50));
  hidden.onScreen = false;
  // The frame ends at x = 500 and y = 400. The terminal starts at (450, 350) and covers a corner
  // of 50 x 50; the file window starts at x = 500, so it shares an edge but no area. The last
  // entry has the very same frame but lies behind.
  const std::vector<WindowInfo> list{
      win(1, 30, "Terminal", "bash", QRectF(450, 350, 200, 200)),  // over a corner
      win(2, kOwn, "ostrevin", "Note", QRectF(100, 100, 50, 50)),  // ours
      win(3, 31, "Files", "", QRectF(500, 100, 100, 100)),         // touches the edge only
      clear,
      hidden,
      win(4, 32, "", "Untitled", QRectF(0, 0, 2000, 2000)),
      win(5, 33, "Shop", "Cart", frame),  // the shot window
      win(9, 34, "Below", "", frame),
  };
  // A window is named as owner and title joined by a colon; without an owner name the title stands
  // alone.
  EXPECT_EQ(windowsOver(5, frame, list, kOwn), (QStringList{"Terminal: bash", "Untitled"}));
  // Window 1 is the first of the list, so nothing can be in front of it, although window 4
  // overlaps it.
  EXPECT_EQ(windowsOver(1, QRectF(450, 350, 200, 200), list, kOwn), QStringList());
  EXPECT_EQ(windowsOver(99, frame, list, kOwn), QStringList());
}

TEST_F(ContextCapture, ShootsTheChosenWindowOnItsOwn) {
  fake.desktop.addWindow(window(2, QRectF(100, 100, 400, 300), "doc"), Qt::blue);
  // Another application's window, put in front, that hides the corner of ours from (100, 100) to
  // (200, 200).
  fake.desktop.addWindow(window(3, QRectF(0, 0, 200, 200), "cover", 0, kSnapPid + 1), Qt::red, true);
  auto snap = Snap::make(app);
  shoot(snap);
  ASSERT_TRUE(snap->image);
  EXPECT_EQ(snap->image->size(), QSize(400, 300));
  // This is (110, 110) on the desktop, under the red cover. Blue shows that the window was shot by
  // itself and not cut out of the screen.
  EXPECT_EQ(snap->image->pixelColor(10, 10), QColor(Qt::blue));
  EXPECT_EQ(snap->imageFrame, QRectF(100, 100, 400, 300));
  EXPECT_FALSE(snap->captureError);
  // The whole screen the window is on comes with it: the kesp's "Whole screen".
  ASSERT_TRUE(snap->fullImage);
  EXPECT_EQ(snap->fullFrame, QRectF(0, 0, 1440, 900));
  EXPECT_EQ(snap->fullImage->size(), QSize(1440, 900));
  // In the screen's picture the point lies inside the blue window and outside the cover, which
  // ends at (200, 200).
  EXPECT_EQ(snap->fullImage->pixelColor(300, 250), QColor(Qt::blue));
}

// Three ways in which a window's picture cannot be used. Each ends with a picture of a whole
// display, a log line giving the reason and no captureError, since there is a picture after all.
TEST_F(ContextCapture, FallsBackToTheDisplayUnderThePointerAndLogsWhy) {
  struct Case {
    const char* name;
    std::function<void(platform::fake::FakeDesktop&)> change;  // after the window choice
    QString logged;
  };
  // A shot of 100 x 20 is five times as wide as high, while the window is 4 to 3. A width of 99 is
  // just below a quarter of the 400 the snapshot was made with.
  const std::vector<Case> cases = {
      {"a shot of the wrong shape",
       [](auto& d) { d.setWindowShotSize(2, QSize(100, 20)); },
       "capture (Editor): window 2 shot came back 100x20 for (100, 100, 400, 300): the display instead"},
      {"a window that shrank below a quarter",
       [](auto& d) { d.updateWindow(2, [](WindowInfo& w) { w.bounds = QRectF(100, 100, 99, 300); }); },
       "capture (Editor): window 2 is (100, 100, 99, 300) but the window is (100, 100, 400, 300): the display instead"},
      {"a failed window shot",
       [](auto& d) { d.failWindowShots(platform::CaptureError{"The window is gone.", "gone"}); },
       "capture (Editor): window 2 shot failed (The window is gone.): the display instead"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFakeDesktop desk;
    desk.desktop.addApp(app);
    desk.desktop.setDisplays({{1, QRectF(0, 0, 1440, 900), 1.0, true, "left"}, {2, QRectF(1440, 0, 1000, 800), 2.0, false, "right"}});
    // The pointer is on the right display and the window on the left one, so imageFrame tells
    // which of the two was taken. At scale 2 the 1000 x 800 display gives 2000 x 1600 pixels.
    desk.desktop.setPointer(QPointF(1500, 10));
    desk.desktop.addWindow(window(2, QRectF(100, 100, 400, 300), "doc"), Qt::blue);
    auto snap = Snap::make(app);
    // Must come after Snap::make: the snapshot has to hold the old window and frame, so that the
    // capture finds them changed.
    c.change(desk.desktop);
    shoot(snap);
    ASSERT_TRUE(snap->image);
    EXPECT_EQ(snap->imageFrame, QRectF(1440, 0, 1000, 800));
    EXPECT_EQ(snap->image->size(), QSize(2000, 1600));
    EXPECT_EQ(snap->windowID, 2u);  // the snapshot still names its window
    EXPECT_FALSE(snap->captureError);
    // The log still holds the lines of earlier cases, but each case expects a different text, so
    // an older line cannot satisfy it.
    EXPECT_TRUE(boardLog().contains(c.logged)) << boardLog().toStdString();
  }
}

// The picture of the display under the pointer, begun at the tap, is the
// screen as the tap found it: the first capture of that display takes it; a
// capture of another display, and a later capture, show the screen as it is.
TEST_F(ContextCapture, ThePictureBegunAtTheTapServesTheFirstCaptureOfItsDisplayOnly) {
  struct Case {
    const char* name;
    platform::DisplayId begunFor;
    // Green is the screen at the tap, yellow the screen after it. A picture begun for display 2 is
    // of no use for the window on display 1, so that case is yellow from the start.
    QColor first;  // the whole display's picture at the first capture
  };
  const std::vector<Case> cases = {
      {"begun for the window's display", 1, Qt::darkGreen},
      {"begun for another display", 2, Qt::yellow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFakeDesktop desk;
    desk.desktop.addApp(app);
    desk.desktop.setDisplays({{1, QRectF(0, 0, 1440, 900), 1.0, true, "left"}, {2, QRectF(1440, 0, 1000, 800), 1.0, false, "right"}});
    desk.desktop.setBackground(Qt::darkGreen);
    desk.desktop.addWindow(window(2, QRectF(100, 100, 400, 300), "doc"), Qt::blue);
    auto snap = Snap::make(app);
    // DisplayShotAhead::start takes a display's whole description, so the one with the wanted id
    // is picked from the current list.
    for (const platform::DisplayInfo& d : platform::Windows::shared().displays()) {
      if (d.id == c.begunFor) snap->displayShotAhead = DisplayShotAhead::start(d);
    }
    ASSERT_TRUE(snap->displayShotAhead);
    // Without this wait the background could change before the early picture is taken, and the
    // green expected below would depend on timing.
    ASSERT_TRUE(platform::workPool().waitForDone(5000));
    desk.desktop.setBackground(Qt::yellow);  // the screen changes after the tap
    shoot(snap);
    ASSERT_TRUE(snap->fullImage);
    EXPECT_EQ(snap->fullFrame, QRectF(0, 0, 1440, 900));
    // This point is outside the window, which ends at (500, 400), so it shows the background and
    // with it the moment the picture was taken.
    EXPECT_EQ(snap->fullImage->pixelColor(1000, 800), c.first);
    EXPECT_EQ(snap->fullImage->pixelColor(300, 250), QColor(Qt::blue));
    // The first capture has used up the early picture, so this one must show the yellow screen in
    // both cases.
    shoot(snap);
    ASSERT_TRUE(snap->fullImage);
    EXPECT_EQ(snap->fullImage->pixelColor(1000, 800), QColor(Qt::yellow)) << "a later capture is a fresh picture";
  }
}

TEST_F(ContextCapture, PointerOutsideEveryDisplayTakesTheFirstAndOurWindowsNeverShow) {
  fake.desktop.setDisplays({{1, QRectF(0, 0, 1440, 900), 1.0, true, "left"}, {2, QRectF(1440, 0, 1000, 800), 1.0, false, "right"}});
  fake.desktop.setPointer(QPointF(-50, -50));
  fake.desktop.setBackground(Qt::darkGreen);
  // Our own overlay, in front of everything.
  const std::int32_t own = 9000;
  fake.desktop.setOwnPid(own);
  // 2440 is the width of both displays together, so the red overlay covers whichever is shot, and
  // green in the middle shows that it was left out.
  fake.desktop.addWindow(window(50, QRectF(0, 0, 2440, 900), "overlay", 101, own), Qt::red, true);
  auto snap = Snap::make(app);  // no window: the display
  shoot(snap);
  ASSERT_TRUE(snap->image);
  EXPECT_EQ(snap->imageFrame, QRectF(0, 0, 1440, 900));
  EXPECT_EQ(snap->image->pixelColor(700, 450), QColor(Qt::darkGreen));
}

TEST_F(ContextCapture, FailuresLeaveNoPictureAndTheReason) {
  struct Case {
    const char* name;
    std::function<void(platform::fake::FakeDesktop&)> change;
    QString error;
  };
  // No window is registered, so the display is the only thing to shoot and nothing is left to fall
  // back to. Of a CaptureError's two texts, the first is the one the snapshot keeps.
  const std::vector<Case> cases = {
      {"the content cannot be read",
       [](auto& d) { d.failContent(platform::CaptureError{"The display server did not answer.", "xcb: timeout"}); },
       "The display server did not answer."},
      {"the display shot fails",
       [](auto& d) { d.failDisplayShots(platform::CaptureError{"Out of shared memory.", "shm: ENOMEM"}); },
       "Out of shared memory."},
      {"no display at all", [](auto& d) { d.setDisplays({}); }, "no display to capture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFakeDesktop desk;
    desk.desktop.addApp(app);
    auto snap = Snap::make(app);
    snap->image = QImage(10, 10, QImage::Format_RGB32);  // a picture of an earlier run is replaced
    // Applied after the snapshot is made, so the failure meets the capture and not the choice of
    // the window.
    c.change(desk.desktop);
    shoot(snap);
    EXPECT_FALSE(snap->image);
    EXPECT_EQ(snap->captureError, c.error);
  }
}

// A capture without permission still calls done, or the waiters would never get their second
// finishOne. No captureError is set, which keeps this apart from a capture that was tried and
// failed.
TEST_F(ContextCapture, WithoutScreenRecordingTheJobEndsAtOnceWithNothing) {
  fake.desktop.addWindow(window(2, QRectF(100, 100, 400, 300), "doc"));
  fake.desktop.setGranted(platform::Permission::screenRecording, false);
  auto snap = Snap::make(app);
  bool done = false;
  snap->capture([&] { done = true; });
  // Checked without running the event loop: done has to be called inside capture itself.
  EXPECT_TRUE(done);
  EXPECT_FALSE(snap->image);
  EXPECT_FALSE(snap->captureError);
  EXPECT_TRUE(snap->imageFrame.isEmpty());
}

// ---- Jobs and waiters ----

TEST_F(ContextSnap, WaitersRunOnceInOrderWhenBothJobsEnd) {
  auto snap = Snap::make(app);
  std::vector<int> order;
  snap->whenReady([&] {
    order.push_back(1);
    // The snapshot already counts as ready while its waiters run, so this one runs at once, inside
    // waiter 1 and ahead of waiter 2. That is how the order becomes 1, 3, 2.
    snap->whenReady([&] { order.push_back(3); });  // added while the waiters run: at once
  });
  snap->whenReady([&] { order.push_back(2); });
  // The first of the two jobs, which must not start the waiters yet.
  snap->finishOne();
  EXPECT_TRUE(order.empty());
  snap->finishOne();
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
  snap->whenReady([&] { order.push_back(4); });
  EXPECT_EQ(order.back(), 4);
  snap->finishOne();  // one too many: nothing runs again
  EXPECT_EQ(order.size(), 4u);
  bool after = false;
  // No device screenshot was begun for this snapshot, so there is nothing to wait for and the
  // function runs before the call returns.
  snap->afterDeviceShot([&] { after = true; });
  EXPECT_TRUE(after);
}

// use() replaces the window, frame and title chosen by Snap::make with those of the widget. A
// widget without a title gets a fixed name.
TEST_F(ContextSnap, UsingOneOfOurWindowsTakesItsFrameAndTitle) {
  QWidget w;
  w.setGeometry(40, 60, 320, 200);
  auto snap = Snap::make(app);
  snap->use(w);
  EXPECT_EQ(snap->windowID, static_cast<platform::WindowId>(w.winId()));
  EXPECT_EQ(snap->frame.size(), w.frameGeometry().size());
  EXPECT_EQ(snap->title, "ostrevin");
  w.setWindowTitle("Board");
  // The title is read when use() is called, so a changed one reaches the snapshot only through
  // another call.
  snap->use(w);
  EXPECT_EQ(snap->title, "Board");
}

}  // namespace
