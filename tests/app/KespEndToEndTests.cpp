// The main road of a kesp with the real ostrevin on a private desktop (Xvfb,
// openbox, the session and accessibility buses) and the test application: a
// Control tap, a click on the button, a note with a #tag and Return. The
// board's own command line then lists the kesp; with the board stopped the
// note's text lands on the clipboard instead. On a first run the guide's
// card takes the person to the board after a recorded kesp and after a
// recording thrown away.
#include "support/Ports.h"
#include "support/X11Session.h"

#include "kesp/ContextAX.h"
#include "overlay/OverlayMenus.h"
#include "platform/Accessibility.h"
#include "platform/Apps.h"
#include "platform/Screenshots.h"
#include "platform/Windows.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>

using namespace testx11;

namespace {

constexpr auto kLaunchBound = std::chrono::milliseconds(20000);  // ostrevin's launch and its board's start
constexpr auto kSaveBound = std::chrono::milliseconds(40000);    // a post that times out at 30 s, and its toast
constexpr auto kStopBound = std::chrono::milliseconds(5000);
// The overlay's outline following the pointer, and the note panel coming up
// with the keyboard and its projects, on a loaded machine (the sanitizer
// build runs beside these tests in CI).
constexpr auto kPointBound = std::chrono::milliseconds(20000);
constexpr auto kNoteBound = std::chrono::milliseconds(20000);
constexpr int kTreeVisits = 800;  // elements read in one search of a program's tree
const QString kBoard = QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board");
const QString kNote = QStringLiteral("Pay button does nothing #bug");

void pause(std::chrono::milliseconds ms) { waitUntil([] { return false; }, ms); }

// The process whose window holds the X input focus (the focus window or the
// nearest of its parents that names its process); 0 when none does.
qint64 focusedPid() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return 0;
  }
  const auto atomOf = [c](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
  };
  const xcb_atom_t pidAtom = atomOf("_NET_WM_PID");
  auto* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  xcb_window_t w = focus ? focus->focus : XCB_NONE;
  std::free(focus);
  qint64 pid = 0;
  for (int depth = 0; w > 1 && pid == 0 && depth < 16; ++depth) {
    auto* prop = xcb_get_property_reply(c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    if (prop && xcb_get_property_value_length(prop) == 4) pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(prop));
    std::free(prop);
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    w = tree && tree->parent != tree->root ? tree->parent : XCB_NONE;
    std::free(tree);
  }
  xcb_disconnect(c);
  return pid;
}

// Another client holds the pointer: a grab of ours is refused (one that
// succeeds is let go at once).
bool pointerHeld() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* grab = xcb_grab_pointer_reply(c,
                                      xcb_grab_pointer(c, 0, root, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                                                       XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                      nullptr);
  const bool held = grab && grab->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
  if (grab && grab->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  std::free(grab);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return held;
}

// The first element of the program's tree whose title is `title`, and whose
// role is `role` when one is given.
AXElement elementTitled(qint64 pid, const QString& title, const QString& role = {}) {
  std::deque<AXElement> queue{platform::ax::applicationElement(std::int32_t(pid))};
  for (int visits = 0; !queue.empty() && visits < kTreeVisits; ++visits) {
    const AXElement e = queue.front();
    queue.pop_front();
    if (axString(e, platform::ax::kTitle) == title && (role.isEmpty() || axString(e, platform::ax::kRole) == role)) return e;
    for (const AXElement& child : axChildren(e)) queue.push_back(child);
  }
  return {};
}

// What the note panel's text field of ostrevin holds.
QString noteText(qint64 pid) {
  return axString(elementTitled(pid, QStringLiteral("Kesp text")), platform::ax::kValue).value_or(QString());
}

// The note panel is up with the keyboard and shows `project` as its project.
bool noteReady(qint64 pid, const QString& project) {
  return focusedPid() == pid && elementTitled(pid, project);
}

// The test application's "Press Me" button, in root coordinates.
QRectF pressMe(const TestApp& app) { return QRectF(clientOrigin(app.windowId()) + QPointF(200, 30), QSizeF(120, 40)); }

// The desktop's accessibility switch on, as a user's session has it.
bool accessibilitySwitchOn() {
  return runTool(QStringLiteral("dbus-send"),
                 {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                  QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                  QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled"),
                  QStringLiteral("variant:boolean:true")});
}

// A user's folders, board data, board port and a project folder "shop".
struct Home {
  Home() : port(testsupport::freePort()) {
    QDir(dir.path()).mkpath(QStringLiteral("shop"));
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      env.insert(QString::fromLatin1(name), dir.filePath(QString::fromLatin1(name)));
    }
    env.insert(QStringLiteral("KESP_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("KESP_BOARD_PORT"), QString::number(port));
    env.insert(QStringLiteral("KESP_NO_PROMPT"), QStringLiteral("1"));
  }
  QString boardLog() const {
    QFile f(dir.filePath(QStringLiteral("XDG_STATE_HOME/ostrevin/board.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // The board's command line; its standard output.
  QByteArray board(const QStringList& args, const QString& folder = {}) {
    QProcess p;
    p.setProcessEnvironment(env);
    if (!folder.isEmpty()) p.setWorkingDirectory(folder);
    p.start(kBoard, args);
    if (!p.waitForFinished(static_cast<int>(kStopBound.count()))) {
      p.kill();
      p.waitForFinished();
      return {};
    }
    return p.readAllStandardOutput();
  }
  // The board's list of a project's kesps, as its command line gives it.
  QJsonObject listed(const QString& project) {
    return QJsonDocument::fromJson(board({QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("--port"),
                                          QString::number(port), QStringLiteral("--project"), project}))
        .object();
  }
  QTemporaryDir dir;
  int port;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

class Ostrevin {
 public:
  // With `errorFile`, standard error goes there rather than to the test: a
  // program ostrevin starts in its place writes to it after this one ended.
  Ostrevin(const Home& home, const Session& session, const QString& errorFile = {}) : errorFile_(errorFile) {
    // The session's display and buses are this test process's own.
    (void)session;
    QProcessEnvironment env = home.env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // The session as a report's version line names it.
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    if (!errorFile.isEmpty()) process.setStandardErrorFile(errorFile);
    process.start(QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"), {});
    process.waitForStarted();
  }
  ~Ostrevin() {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(static_cast<int>(kStopBound.count()))) {
      process.kill();
      process.waitForFinished();
    }
  }
  bool launched() {
    return waitUntil(
        [&] {
          readErrors();
          return errors.contains("ostrevin: server ") || process.state() != QProcess::Running;
        },
        kLaunchBound) &&
           process.state() == QProcess::Running;
  }
  // For a failure's message: whether ostrevin still runs, or how it ended,
  // with what it wrote to its standard error since its launch.
  std::string fate() {
    readErrors();
    QString state = process.state() == QProcess::Running ? QStringLiteral("ostrevin still runs")
                    : process.exitStatus() == QProcess::CrashExit
                        ? QStringLiteral("ostrevin ended by a signal")
                        : QStringLiteral("ostrevin exited with status %1").arg(process.exitCode());
    return (state + QStringLiteral("; its standard error:\n") + QString::fromUtf8(errors)).toStdString();
  }
  QProcess process;
  QByteArray errors;

 private:
  void readErrors() {
    if (errorFile_.isEmpty()) {
      errors += process.readAllStandardError();
      return;
    }
    QFile f(errorFile_);
    if (f.open(QIODevice::ReadOnly)) errors = f.readAll();
  }
  QString errorFile_;
};

// The save bar: a window of ostrevin's, 40 points high.
std::optional<platform::WindowInfo> saveBar(qint64 pid) {
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
    if (w.ownerPid == pid && w.bounds && w.bounds->height() == 40) return w;
  }
  return std::nullopt;
}
bool saveBarUp(qint64 pid) { return saveBar(pid).has_value(); }

// The window takes the pointer's clicks somewhere: its input shape, as the
// X server holds it, is not empty.
bool takesClicks(platform::WindowId window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool takes = false;
  if (!xcb_connection_has_error(c)) {
    xcb_shape_get_rectangles_reply_t* r = xcb_shape_get_rectangles_reply(
        c, xcb_shape_get_rectangles(c, static_cast<xcb_window_t>(window), XCB_SHAPE_SK_INPUT), nullptr);
    takes = r && r->rectangles_len > 0;
    std::free(r);
  }
  xcb_disconnect(c);
  return takes;
}

// A Control tap with the pointer 100 by 120 points off the button, the
// pointer moved onto it, and a click once the outline shows there.
void tapAndClick(Home& home, const QRectF& button) {
  const auto pointed = [&](const char* step) { return home.boardLog().count(QString::fromLatin1(step)); };
  const qsizetype pickedBefore = pointed("timing: picked ");
  const QPointF at = button.center();
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x() + 100),
                                                  QString::number(at.y() + 120)}));
  const qsizetype shownBefore = pointed("timing: overlay shown ");
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Control_L")}));
  ASSERT_TRUE(waitUntil([&] { return pointed("timing: overlay shown ") > shownBefore; }, kLaunchBound))
      << "the tap started no pointing";
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                                  QString::number(at.y())}));
  // The overlay follows the pointer to the button, also when the pointer
  // moved while the look-up at its first place was still under way, and in
  // one jump back to the very place the last tap's click was.
  ASSERT_TRUE(waitUntil([&] { return outlineShowsOn(button); }, kPointBound)) << "the outline did not follow the pointer";
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}));
  ASSERT_TRUE(waitUntil([&] { return pointed("timing: picked ") > pickedBefore; })) << "the click picked nothing";
}

// A Control tap over the app, a click on its button, the note, Return.
// `beforeTyping` runs once the note panel is up with the keyboard and its projects.
void writeAKesp(Home& home, qint64 ostrevin, const QRectF& button, const std::function<void()>& beforeTyping = {}) {
  tapAndClick(home, button);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(waitUntil([&] { return noteReady(ostrevin, QStringLiteral("shop")); }, kNoteBound))
      << "the note panel did not come up with the keyboard and its project";
  if (beforeTyping) beforeTyping();
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                  QStringLiteral("20"), kNote}));
  ASSERT_TRUE(waitUntil([&] { return noteText(ostrevin) == kNote; })) << noteText(ostrevin).toStdString();
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
}

}  // namespace

TEST(KespEndToEnd, ATapAClickANoteAndReturnSaveAKespAndWithoutTheBoardTheTextIsOnTheClipboard) {
  QString error;
  Session* session = Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  ASSERT_TRUE(accessibilitySwitchOn());
  TestApp app(*session);
  ASSERT_TRUE(app.ready());
  const QRectF button = pressMe(app);
  const auto testApp = platform::Apps::shared().application(static_cast<std::int32_t>(app.pid()));
  ASSERT_TRUE(testApp);

  Home home;
  ASSERT_TRUE(home.board({QStringLiteral("init")}, home.dir.filePath(QStringLiteral("shop"))).contains("shop"));
  Ostrevin ostrevin(home, *session);
  ASSERT_TRUE(ostrevin.launched()) << ostrevin.errors.toStdString();
  EXPECT_TRUE(ostrevin.errors.contains("ostrevin: global shortcuts on")) << ostrevin.errors.toStdString();
  // What an earlier kesp taught the board: this application's kesps go to "shop".
  ASSERT_TRUE(rememberShopProject(home.port, testApp->bundleId, kLaunchBound))
      << "the board did not come up";

  app.send("focus");
  ASSERT_TRUE(waitUntil([&] { return focusedPid() == app.pid(); })) << "the test application did not take the focus";
  writeAKesp(home, ostrevin.process.processId(), button);
  ASSERT_FALSE(HasFatalFailure());
  // The pointer leaves the place where the save bar comes up (over the
  // button): the bar takes clicks only once the pointer has been away and
  // came back to rest on it.
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("10"), QStringLiteral("10")}));
  ASSERT_TRUE(waitUntil([&] { return home.boardLog().contains(QStringLiteral("timing: kesp sent ")); }, kSaveBound))
      << home.boardLog().toStdString();

  const QJsonObject listed = home.listed(QStringLiteral("shop"));
  const QJsonArray notes = listed.value(QStringLiteral("notes")).toArray();
  ASSERT_EQ(notes.size(), 1) << QJsonDocument(listed).toJson().toStdString();
  const QJsonObject kesp = notes.first().toObject();
  EXPECT_EQ(kesp.value(QStringLiteral("text")).toString(), kNote);
  EXPECT_EQ(kesp.value(QStringLiteral("tag")).toString(), QStringLiteral("bug"));
  EXPECT_EQ(kesp.value(QStringLiteral("element")).toString(), QStringLiteral("AXButton 'Press Me'"));
  EXPECT_EQ(kesp.value(QStringLiteral("area")).toString(), QStringLiteral("Ostrevin Test Window"));
  EXPECT_EQ(kesp.value(QStringLiteral("context")).toObject().value(QStringLiteral("bundleId")).toString(),
            testApp->bundleId);
  const QString shot = home.dir.filePath(QStringLiteral("shop/") + kesp.value(QStringLiteral("shotFull")).toString());
  // The plain picture is the whole screen the window is on (the test desktop's one 1280×800 screen).
  EXPECT_EQ(QImageReader(shot).size(), QSize(1280, 800)) << "a picture of the whole screen";

  // The save bar is up: a window of ostrevin's, 40 points high, near the bottom.
  EXPECT_TRUE(waitUntil([&] { return saveBarUp(ostrevin.process.processId()); })) << "no save bar";
  // The keys are back with the application the kesp is about.
  EXPECT_TRUE(waitUntil([&] { return focusedPid() == app.pid(); })) << "the keys stayed with " << focusedPid();

  // The board stops answering while the next note is written: that kesp is
  // not saved, and its text is on the clipboard.
  QString boardPid;
  for (const QString& line : home.boardLog().split(u'\n')) {
    if (line.contains(QStringLiteral("started the built-in board, pid "))) boardPid = line.section(QStringLiteral("pid "), 1).section(u',', 0, 0);
  }
  ASSERT_FALSE(boardPid.isEmpty());
  // Clicks pass through the bar until the pointer comes back to rest on
  // it; then its × closes it (resting on it, it would otherwise stay).
  const auto bar = saveBar(ostrevin.process.processId());
  ASSERT_TRUE(bar && bar->bounds);
  const QPointF closeAt(bar->bounds->right() - 15, bar->bounds->center().y());
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(closeAt.x()),
                                                  QString::number(closeAt.y())}));
  ASSERT_TRUE(waitUntil([&] { return takesClicks(bar->id); }, kSaveBound)) << "the bar never took clicks";
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}));
  EXPECT_TRUE(waitUntil([&] { return !saveBarUp(ostrevin.process.processId()); }, kSaveBound))
      << "a click on its × left the save bar up";
  writeAKesp(home, ostrevin.process.processId(), button, [&] { ::kill(boardPid.toInt(), SIGSTOP); });
  QByteArray clipboard;
  EXPECT_TRUE(waitUntil(
      [&] {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        xclip.waitForFinished(static_cast<int>(kStopBound.count()));
        clipboard = xclip.readAllStandardOutput();
        return clipboard == kNote.toUtf8();
      },
      kSaveBound))
      << "clipboard: " << clipboard.toStdString();
  ::kill(boardPid.toInt(), SIGCONT);

  // The whole kesp is kept besides, picture and all, and offered again once
  // ostrevin runs again.
  const QDir drafts(home.dir.filePath(QStringLiteral("XDG_DATA_HOME/ostrevin/drafts")));
  const QStringList kept = drafts.entryList({QStringLiteral("*.kesp.json")}, QDir::Files);
  ASSERT_EQ(kept.size(), 1) << drafts.path().toStdString();
  QFile draftFile(drafts.filePath(kept.first()));
  ASSERT_TRUE(draftFile.open(QIODevice::ReadOnly));
  const QJsonObject draft = QJsonDocument::fromJson(draftFile.readAll()).object();
  EXPECT_EQ(draft.value(QStringLiteral("project")).toString(), QStringLiteral("shop"));
  const QJsonObject body = draft.value(QStringLiteral("body")).toObject();
  EXPECT_EQ(body.value(QStringLiteral("text")).toString(), kNote);
  EXPECT_TRUE(body.value(QStringLiteral("image")).toString().startsWith(QStringLiteral("data:image/jpeg;base64,")));
  ostrevin.process.terminate();
  ASSERT_TRUE(ostrevin.process.waitForFinished(static_cast<int>(kStopBound.count())));
  Ostrevin again(home, *session);
  ASSERT_TRUE(again.launched()) << again.errors.toStdString();
  const auto offerUp = [&] {
    for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
      if (w.ownerPid == again.process.processId() && w.bounds && w.bounds->height() == 56) return true;
    }
    return false;
  };
  EXPECT_TRUE(waitUntil(offerUp, kLaunchBound)) << "the kept kesp is not offered again";
}

// ---- The window a tap points at ----

// A window moved, raised or mapped just before the tap is the one the tap
// points at, while ostrevin keeps its reading of the windows between taps:
// a second tap takes that window whole, and its kesp names the window.
TEST(KespEndToEnd, AWindowMovedRaisedOrMappedJustBeforeTheTapIsTheOnePointedAt) {
  QString error;
  Session* session = Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  ASSERT_TRUE(accessibilitySwitchOn());
  TestApp a(*session), b(*session);
  ASSERT_TRUE(a.ready() && b.ready());
  a.send("title Window A");
  b.send("title Window B");
  const auto testApp = platform::Apps::shared().application(static_cast<std::int32_t>(a.pid()));
  ASSERT_TRUE(testApp);

  Home home;
  ASSERT_TRUE(home.board({QStringLiteral("init")}, home.dir.filePath(QStringLiteral("shop"))).contains("shop"));
  Ostrevin ostrevin(home, *session);
  ASSERT_TRUE(ostrevin.launched()) << ostrevin.errors.toStdString();
  ASSERT_TRUE(rememberShopProject(home.port, testApp->bundleId, kLaunchBound)) << "the board did not come up";
  const qint64 pid = ostrevin.process.processId();

  // The pointer rests here through every tap; window A covers it, window B
  // covers it where it is placed at (200, 150).
  const QPointF at(300, 250);
  const auto tool = [](const QStringList& args) { return runTool(QStringLiteral("xdotool"), args); };
  const auto id = [](const TestApp& app) { return QString::number(app.windowId()); };
  const auto move = [&](const TestApp& app, int x, int y) {
    return tool({QStringLiteral("windowmove"), QStringLiteral("--sync"), id(app), QString::number(x), QString::number(y)});
  };
  const auto activate = [&](const TestApp& app) { return tool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id(app)}); };
  // The front window at the pointer's place, as the X server has it now.
  const auto frontAt = [&]() -> QString {
    for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
      if (w.ownerPid == pid || !w.onScreen || !w.bounds || !w.bounds->contains(at)) continue;
      return w.title;
    }
    return {};
  };
  const auto logged = [&](const char* step) { return home.boardLog().count(QString::fromLatin1(step)); };
  const auto overlayUp = [&] {
    for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
      if (w.ownerPid == pid && w.bounds && w.bounds->size() == QSizeF(1280, 800)) return true;
    return false;
  };

  ASSERT_TRUE(move(a, 100, 100));
  ASSERT_TRUE(tool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}));
  struct Case {
    const char* change;
    std::function<bool()> before;  // window A in front at the pointer
    std::function<bool()> make;    // window B in front there
  };
  const Case cases[] = {
      {"window B moved under the pointer", [&] { return activate(b) && move(b, 760, 420); }, [&] { return move(b, 200, 150); }},
      {"window B raised over window A", [&] { return move(b, 200, 150) && activate(a); }, [&] { return activate(b); }},
      {"window B mapped over window A",
       [&] { return move(b, 200, 150) && tool({QStringLiteral("windowunmap"), QStringLiteral("--sync"), id(b)}); },
       [&] { return tool({QStringLiteral("windowmap"), QStringLiteral("--sync"), id(b)}); }},
  };
  int kesps = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.change);
    ASSERT_TRUE(k.before());
    ASSERT_TRUE(waitUntil([&] { return frontAt() == QStringLiteral("Window A"); })) << frontAt().toStdString();
    // A tap over window A first: ostrevin reads the windows as they are now.
    const qsizetype shown = logged("timing: overlay shown ");
    ASSERT_TRUE(tool({QStringLiteral("key"), QStringLiteral("Control_L")}));
    ASSERT_TRUE(waitUntil([&] { return logged("timing: overlay shown ") > shown; }, kLaunchBound)) << "the tap started no pointing";
    ASSERT_TRUE(tool({QStringLiteral("key"), QStringLiteral("Escape")}));
    ASSERT_TRUE(waitUntil([&] { return !overlayUp(); }, kPointBound)) << "Escape left the overlay up";

    ASSERT_TRUE(k.make());
    ASSERT_TRUE(waitUntil([&] { return frontAt() == QStringLiteral("Window B"); })) << frontAt().toStdString();
    const qsizetype again = logged("timing: overlay shown ");
    ASSERT_TRUE(tool({QStringLiteral("key"), QStringLiteral("Control_L")}));
    ASSERT_TRUE(waitUntil([&] { return logged("timing: overlay shown ") > again; }, kLaunchBound)) << "the tap started no pointing";
    // The second tap takes the tap's own window whole.
    ASSERT_TRUE(tool({QStringLiteral("key"), QStringLiteral("Control_L")}));
    ASSERT_TRUE(waitUntil([&] { return noteReady(pid, QStringLiteral("shop")); }, kNoteBound)) << "no note panel";
    const qsizetype sent = logged("timing: kesp sent ");
    ASSERT_TRUE(tool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), kNote}));
    ASSERT_TRUE(waitUntil([&] { return noteText(pid) == kNote; })) << noteText(pid).toStdString();
    ASSERT_TRUE(tool({QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(waitUntil([&] { return logged("timing: kesp sent ") > sent; }, kSaveBound)) << home.boardLog().toStdString();
    ++kesps;

    const QJsonObject listed = home.listed(QStringLiteral("shop"));
    const QJsonArray notes = listed.value(QStringLiteral("notes")).toArray();
    ASSERT_EQ(notes.size(), kesps) << QJsonDocument(listed).toJson().toStdString();
    QStringList areas;
    for (const QJsonValue& n : notes) areas << n.toObject().value(QStringLiteral("area")).toString();
    EXPECT_EQ(areas.count(QStringLiteral("Window B")), kesps) << areas.join(u',').toStdString();
  }
}

// ---- The note panel takes the keyboard ----

namespace {

const QString kTyped = QStringLiteral("Keys for the note");

// A zenity form with a GTK 3 combo box, its menu open, and the frame of its
// item "Chile"; the pointer on that item. The form is moved to the lower left,
// clear of ostrevin's set-up window in the middle of the screen.
std::optional<QRectF> openGtkMenu(const Child& zenity) {
  const auto form = [&]() -> std::optional<platform::WindowInfo> {
    for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
      if (w.ownerPid == zenity.pid() && w.title == QStringLiteral("Trip") && w.bounds) return w;
    return std::nullopt;
  };
  std::optional<platform::WindowInfo> w;
  if (!waitUntil([&] { return (w = form()).has_value(); }, kLaunchBound) ||
      !runTool(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(w->id),
                                           QStringLiteral("20"), QStringLiteral("480")}) ||
      !waitUntil([&] { return (w = form()) && w->bounds->left() < 400 && w->bounds->top() > 400; }))
    return std::nullopt;
  QRectF combo;
  const bool found = waitUntil(
      [&] {
        std::deque<AXElement> queue{platform::ax::applicationElement(std::int32_t(zenity.pid()))};
        for (int visits = 0; !queue.empty() && visits < kTreeVisits; ++visits) {
          const AXElement e = queue.front();
          queue.pop_front();
          const QString role = axString(e, platform::ax::kRole).value_or(QString());
          const auto frame = axFrame(e);
          if ((role == QLatin1String("AXPopUpButton") || role == QLatin1String("AXComboBox")) && frame &&
              w->bounds->contains(frame->center())) {
            combo = *frame;
            return true;
          }
          for (const AXElement& child : axChildren(e)) queue.push_back(child);
        }
        return false;
      },
      kLaunchBound);
  if (!found) return std::nullopt;
  const auto openMenus = [&] {
    std::vector<QRectF> out;
    for (const OpenMenus::Menu& m : OpenMenus::ofOthers(0))
      if (m.pid == zenity.pid()) out.push_back(m.frame);
    return out;
  };
  if (!runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(qRound(combo.center().x())),
                                           QString::number(qRound(combo.center().y())), QStringLiteral("click"),
                                           QStringLiteral("1")}) ||
      !waitUntil([&] { return !openMenus().empty(); }))
    return std::nullopt;
  std::optional<QRectF> chile;
  waitUntil([&] {
    for (const Target& t :
         OpenMenus::openMenuItems(platform::ax::applicationElement(std::int32_t(zenity.pid())), openMenus()))
      if (t.name == QStringLiteral("Chile")) chile = t.rect;
    return chile.has_value();
  });
  if (!chile || !runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(qRound(chile->center().x())),
                                                     QString::number(qRound(chile->center().y()))}))
    return std::nullopt;
  return chile;
}

}  // namespace

// The note panel takes the keyboard as it shows, also from another program
// that holds the focus: the test application, and a GTK program whose open
// menu the kesp pointed at. Keys typed through XTEST land in its text field.
TEST(NotePanelKeyboard, TheNotePanelTakesTheKeysFromTheProgramThatHeldTheFocus) {
  QString error;
  Session* session = Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  ASSERT_TRUE(accessibilitySwitchOn());
  for (const bool overMenu : {false, true}) {
    SCOPED_TRACE(overMenu ? "a kesp of an open GTK menu" : "the test application holds the focus");
    Home home;
    Ostrevin ostrevin(home, *session);
    ASSERT_TRUE(ostrevin.launched()) << ostrevin.errors.toStdString();
    const qint64 pid = ostrevin.process.processId();
    const auto logged = [&](const char* line) { return home.boardLog().count(QString::fromLatin1(line)); };
    if (!overMenu) {
      TestApp app(*session);
      ASSERT_TRUE(app.ready());
      app.send("focus");
      ASSERT_TRUE(waitUntil([&] { return focusedPid() == app.pid(); })) << "the test application did not take the focus";
      tapAndClick(home, pressMe(app));
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_TRUE(waitUntil([&] { return focusedPid() == pid; }, kNoteBound)) << "the note panel did not take the focus";
      ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), kTyped}));
      EXPECT_TRUE(waitUntil([&] { return noteText(pid) == kTyped; })) << noteText(pid).toStdString();
      continue;
    }
    Child zenity(QStringLiteral("zenity"),
                 {QStringLiteral("--forms"), QStringLiteral("--title=Trip"), QStringLiteral("--add-combo=Country"),
                  QStringLiteral("--combo-values=Argentina|Chile|Peru|Uruguay")},
                 session->environment());
    ASSERT_TRUE(zenity.started());
    const std::optional<QRectF> chile = openGtkMenu(zenity);
    ASSERT_TRUE(chile) << "zenity's menu did not open with its items readable";
    const qsizetype shownBefore = logged("timing: overlay shown ");
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Control_L")}));
    ASSERT_TRUE(waitUntil([&] { return logged("timing: overlay shown ") > shownBefore; }, kLaunchBound))
        << "the tap over the menu started no pointing: " << home.boardLog().toStdString() << ostrevin.fate();
    // The overlay closes the menu, takes the pointer back from it and
    // outlines the item it offers in its place.
    ASSERT_TRUE(waitUntil([&] {
      for (const OpenMenus::Menu& m : OpenMenus::ofOthers(0))
        if (m.pid == zenity.pid()) return false;
      return true;
    })) << "the menu stayed open";
    ASSERT_TRUE(waitUntil([&] { return pointerHeld() && outlineShowsOn(*chile); }, kPointBound))
        << "the item is not outlined (" << outlineShowsOn(*chile) << ") with the pointer held (" << pointerHeld()
        << ")";
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(waitUntil([&] { return logged("timing: picked ") > 0; })) << "the click picked nothing: " << home.boardLog().toStdString();
    ASSERT_TRUE(waitUntil([&] { return focusedPid() == pid; }, kNoteBound)) << "the note panel did not take the focus";
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), kTyped}));
    EXPECT_TRUE(waitUntil([&] { return noteText(pid) == kTyped; })) << noteText(pid).toStdString();
  }
}

namespace {

// The guide's card: a window of ostrevin's as wide as the card.
std::optional<QRectF> guideCard(qint64 pid) {
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
    if (w.ownerPid == pid && w.bounds && std::abs(w.bounds->width() - 396) < 1) return *w.bounds;
  }
  return std::nullopt;
}

// The board window: a window of ostrevin's wider than any panel of it, among
// the programs' own windows (not the full-screen ink panel above them all).
bool boardUp(qint64 pid) {
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
    if (w.ownerPid == pid && w.bounds && w.bounds->width() > 700 &&
        w.layer.value_or(platform::layer::kNormal) == platform::layer::kNormal)
      return true;
  }
  return false;
}


// A window of `pid`'s titled `title` (any title when empty), where the window manager placed it.
std::optional<platform::WindowInfo> windowOf(qint64 pid, const QString& title = {}) {
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
    if (w.ownerPid == pid && w.bounds && w.bounds->width() > 100 && (title.isEmpty() || w.title == title)) return w;
  return std::nullopt;
}

// A window of `pid`'s titled `title` is on the screen and drawn, as a person
// sees it: until its program draws it, the window manager fills it with one
// colour, and a drawn panel shows its words and fields in many.
bool windowDrawn(qint64 pid, const QString& title) {
  constexpr int kInset = 12;  // clear of rounded corners and borders
  constexpr int kStep = 3;
  constexpr int kColours = 6;
  const std::optional<platform::WindowInfo> w = windowOf(pid, title);
  if (!w) return false;
  const QImage shot = platform::Screenshots::shared().shootRect(w->bounds->adjusted(kInset, kInset, -kInset, -kInset)).image;
  QSet<QRgb> colours;
  for (int y = 0; y < shot.height(); y += kStep)
    for (int x = 0; x < shot.width() && colours.size() < kColours; x += kStep) colours.insert(shot.pixel(x, y));
  return colours.size() >= kColours;
}

// The frame of a button of the program's that lies inside `window` and
// clear of every window of `ours` kept above the others: the one named
// `name`, or the first found when `name` is empty.
std::optional<QRectF> buttonIn(qint64 pid, const QRectF& window, const QString& name, qint64 ours) {
  std::vector<QRectF> covered;
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
    if (w.ownerPid == ours && w.bounds && w.layer.value_or(0) > platform::layer::kNormal) covered.push_back(*w.bounds);
  const auto clear = [&](const QRectF& r) {
    return std::none_of(covered.begin(), covered.end(), [&](const QRectF& c) { return c.intersects(r); });
  };
  std::deque<AXElement> queue{platform::ax::applicationElement(std::int32_t(pid))};
  for (int visits = 0; !queue.empty() && visits < kTreeVisits; ++visits) {
    const AXElement e = queue.front();
    queue.pop_front();
    const auto frame = axFrame(e);
    if (axString(e, platform::ax::kRole) == QStringLiteral("AXButton") && frame && frame->width() > 20 &&
        frame->height() > 10 && window.contains(*frame) && clear(*frame) &&
        (name.isEmpty() || axString(e, platform::ax::kTitle) == name))
      return frame;
    for (const AXElement& child : axChildren(e)) queue.push_back(child);
  }
  return std::nullopt;
}

}  // namespace

// Whatever window of ours is open (the set-up window of a first run, the
// guide's card, the board window), the note panel of a kesp of another
// program's button takes the keyboard from that program: every key typed
// once it shows lands in the note, none in the program (a GTK 3 dialog,
// whose focused button a space would press, and a GTK 4 window).
TEST(NotePanelKeyboard, TheNoteTakesTheKeysFromAGtkProgramWhateverWindowOfOursIsOpen) {
  QString error;
  Session* session = Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  ASSERT_TRUE(accessibilitySwitchOn());
  enum class Ours { setup, guide, board };
  struct Program {
    const char* name;
    QString program;
    QStringList args;
    QString title;   // its window's title; empty: any
    QString button;  // the button pointed at; empty: the first one
  };
  const Program programs[] = {
      {"a GTK 3 dialog", QStringLiteral("zenity"),
       {QStringLiteral("--question"), QStringLiteral("--title=Delete"), QStringLiteral("--text=Delete the file?")},
       QStringLiteral("Delete"), QStringLiteral("Yes")},
      {"a GTK 4 window", QStringLiteral("gtk4-demo"), {}, {}, {}},
  };
  for (const Ours ours : {Ours::setup, Ours::guide, Ours::board}) {
    for (const Program& program : programs) {
      SCOPED_TRACE(std::string(ours == Ours::setup   ? "the set-up window"
                               : ours == Ours::guide ? "the guide's card"
                                                     : "the board window") +
                   " open, over " + program.name);
      Home home;
      // The set-up window opens on a first run where prompts are allowed
      // (no sound server here: Microphone & Speech are not allowed).
      if (ours == Ours::setup) home.env.remove(QStringLiteral("KESP_NO_PROMPT"));
      if (ours == Ours::guide) {
        // The guide's set-up asks for nothing this desk cannot give: its card shows at once.
        QDir().mkpath(home.dir.filePath(QStringLiteral("XDG_CONFIG_HOME/ostrevin")));
        QFile defaults(home.dir.filePath(QStringLiteral("XDG_CONFIG_HOME/ostrevin/defaults.json")));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write(R"({"coachSkippedScreen": true, "coachSkippedVoice": true})");
      }
      Ostrevin ostrevin(home, *session);
      ASSERT_TRUE(ostrevin.launched()) << ostrevin.errors.toStdString();
      const qint64 pid = ostrevin.process.processId();
      switch (ours) {
        case Ours::setup:
          ASSERT_TRUE(waitUntil([&] { return windowOf(pid, QStringLiteral("Set up ostrevin")).has_value(); }, kLaunchBound))
              << "no set-up window";
          break;
        case Ours::guide:
          ASSERT_TRUE(waitUntil([&] { return guideCard(pid).has_value(); }, kLaunchBound)) << "no guide card";
          break;
        case Ours::board:
          // A first run: the guide's card comes up as ostrevin starts. The
          // board is then opened by its shortcut, as the person would, who
          // turns to the other program once the board is up, drawn and
          // holds the keys. Until then the board's own bid for the keyboard
          // is still to come, and the window manager would put the board in
          // front of the program turned to meanwhile.
          ASSERT_TRUE(waitUntil([&] { return guideCard(pid).has_value(); }, kLaunchBound)) << "no guide card";
          ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("super+F11")}));
          ASSERT_TRUE(waitUntil(
              [&] { return boardUp(pid) && focusedPid() == pid && windowDrawn(pid, QStringLiteral("ostrevin")); },
              kLaunchBound))
              << "no board window with the keys";
          break;
      }
      Child other(program.program, program.args, session->environment());
      ASSERT_TRUE(other.started());
      std::optional<platform::WindowInfo> window;
      ASSERT_TRUE(waitUntil([&] { return (window = windowOf(other.pid(), program.title)).has_value(); }, kLaunchBound))
          << "the program's window did not show";
      // The program holds the keyboard, as after the person used it, its
      // window at the top left, beside our window in the middle.
      ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"),
                                                      QString::number(window->id), QStringLiteral("0"), QStringLiteral("0")}));
      ASSERT_TRUE(runTool(QStringLiteral("xdotool"),
                          {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window->id)}));
      ASSERT_TRUE(waitUntil([&] { return focusedPid() == other.pid(); })) << "the program did not take the focus";
      std::optional<QRectF> button;
      ASSERT_TRUE(waitUntil(
          [&] {
            window = windowOf(other.pid(), program.title);
            return window && (button = buttonIn(other.pid(), *window->bounds, program.button, pid)).has_value();
          },
          kLaunchBound))
          << "no button of the program's is readable clear of our windows";
      // Ctrl tapped with the pointer on the button, then a click on it.
      const QPointF at = button->center();
      ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(qRound(at.x())),
                                                      QString::number(qRound(at.y()))}));
      const auto logged = [&](const char* line) { return home.boardLog().count(QString::fromLatin1(line)); };
      ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Control_L")}));
      ASSERT_TRUE(waitUntil([&] { return logged("timing: overlay shown ") > 0; }, kLaunchBound))
          << "the tap started no pointing: " << ostrevin.fate();
      ASSERT_TRUE(waitUntil([&] { return outlineShowsOn(*button); }, kPointBound)) << "the button is not outlined";
      ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}));
      ASSERT_TRUE(waitUntil([&] { return logged("timing: picked ") > 0; })) << "the click picked nothing";
      // The person types as soon as the note panel shows.
      ASSERT_TRUE(waitUntil([&] { return windowDrawn(pid, QStringLiteral("ostrevin kesp")); }, kNoteBound))
          << "no note panel";
      ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), kTyped}));
      EXPECT_TRUE(waitUntil([&] { return noteText(pid) == kTyped; })) << "the note holds: " << noteText(pid).toStdString();
      EXPECT_EQ(focusedPid(), pid) << "the keyboard is elsewhere";
      EXPECT_TRUE(other.running()) << "a key pressed the program's button";
    }
  }
}

// The record key pressed while pointing at a second window, a video playing
// in mpv (which speaks MPRIS): the recording is about that window, and once
// its look-ups found the video the live bar offers to mute it.
TEST(RecordKeyOverAVideo, TheRecordingOfASecondWindowsPlayingVideoOffersItsMuteButton) {
  QString error;
  Session* session = Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  ASSERT_TRUE(accessibilitySwitchOn());
  TestApp app(*session);
  ASSERT_TRUE(app.ready());
  Home home;
  Ostrevin ostrevin(home, *session);
  ASSERT_TRUE(ostrevin.launched()) << ostrevin.errors.toStdString();
  const qint64 pid = ostrevin.process.processId();
  const auto logged = [&](const char* line) { return home.boardLog().count(QString::fromLatin1(line)); };

  // A video playing in a window of its own, clear of the test application's.
  Child player(QStringLiteral("mpv"),
               {QStringLiteral("--ao=null"), QStringLiteral("--loop=inf"), QStringLiteral("--force-window=yes"),
                QStringLiteral("--geometry=400x300+820+420"), QStringLiteral("av://lavfi:testsrc=size=320x240:rate=25")},
               session->environment());
  ASSERT_TRUE(player.started());
  std::optional<platform::WindowInfo> video;
  ASSERT_TRUE(waitUntil([&] { return (video = windowOf(player.pid())).has_value(); }, kLaunchBound)) << "no mpv window";
  // Playing, as mpv tells the desktop over MPRIS.
  ASSERT_TRUE(waitUntil(
      [] {
        QProcess status;
        status.start(QStringLiteral("dbus-send"),
                     {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                      QStringLiteral("--dest=org.mpris.MediaPlayer2.mpv"), QStringLiteral("/org/mpris/MediaPlayer2"),
                      QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                      QStringLiteral("string:org.mpris.MediaPlayer2.Player"), QStringLiteral("string:PlaybackStatus")});
        return status.waitForFinished(static_cast<int>(kStopBound.count())) &&
               status.readAllStandardOutput().contains("Playing");
      },
      kLaunchBound))
      << "mpv does not say it plays over MPRIS";

  // On a first run the guide's card floats over the screen, and stays while pointing.
  ASSERT_TRUE(waitUntil([&] { return windowOf(pid, QStringLiteral("ostrevin guide")).has_value(); }, kLaunchBound))
      << "no guide card at launch";
  // Ctrl tapped over the test application, the pointer onto the video, the record key.
  const QRectF first = *platform::Windows::shared().window(app.windowId())->bounds;
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(qRound(first.center().x())),
                                                  QString::number(qRound(first.center().y()))}));
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Control_L")}));
  ASSERT_TRUE(waitUntil([&] { return logged("timing: overlay shown ") > 0; }, kLaunchBound))
      << "the tap started no pointing: " << ostrevin.fate();
  // The video is moved beneath the card, and the record key pressed over
  // both is about the video, not the card.
  std::optional<platform::WindowInfo> card;
  ASSERT_TRUE(waitUntil([&] { return (card = windowOf(pid, QStringLiteral("ostrevin guide"))).has_value(); }, kLaunchBound))
      << "no guide card while pointing";
  const QPointF under = card->bounds->center() - QPointF(video->bounds->width() / 2, video->bounds->height() / 2);
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QString::number(video->id),
                                                  QString::number(qRound(under.x())), QString::number(qRound(under.y()))}));
  QPointF onVideo;
  ASSERT_TRUE(waitUntil(
      [&] {
        card = windowOf(pid, QStringLiteral("ostrevin guide"));
        video = windowOf(player.pid());
        if (!card || !video) return false;
        onVideo = card->bounds->center();
        return video->bounds->contains(onVideo);
      },
      kLaunchBound))
      << "the video is not beneath the guide's card";
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(qRound(onVideo.x())),
                                                  QString::number(qRound(onVideo.y()))}));
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("r")}));
  ASSERT_TRUE(waitUntil([&] { return logged("record start: recording started") > 0; }, kLaunchBound))
      << "the record key started no recording: " << home.boardLog().toStdString();
  EXPECT_EQ(logged("retargeted kesp from "), 1) << home.boardLog().toStdString();
  EXPECT_TRUE(waitUntil([&] { return elementTitled(pid, QStringLiteral("Mute video")) ||
                                     elementTitled(pid, QStringLiteral("Unmute video")); },
                        kPointBound))
      << "the live bar offers nothing for the video; mpv tells over MPRIS: " << [] {
           QProcess player;
           player.start(QStringLiteral("dbus-send"),
                        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                         QStringLiteral("--dest=org.mpris.MediaPlayer2.mpv"), QStringLiteral("/org/mpris/MediaPlayer2"),
                         QStringLiteral("org.freedesktop.DBus.Properties.GetAll"),
                         QStringLiteral("string:org.mpris.MediaPlayer2.Player")});
           player.waitForFinished(static_cast<int>(kStopBound.count()));
           return player.readAllStandardOutput().simplified().toStdString();
         }() << "\n" << home.boardLog().toStdString();
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+Escape")}));
  EXPECT_TRUE(waitUntil([&] { return logged("recording: discarded") > 0; }, kLaunchBound));
}

// ---- Reports about ostrevin from its tray menu ----

namespace {

constexpr auto kTrayBound = std::chrono::milliseconds(10000);  // the tray, or the icon in it, showing
const QString kReportNote = QStringLiteral("The menu lags");

// A tray on the session's display for the test's length.
std::unique_ptr<Child> startTray(const Session& session) {
  const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
  if (trayer.isEmpty()) return nullptr;
  auto tray = std::make_unique<Child>(
      trayer, QStringList{"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"},
      session.environment());
  return tray->started() ? std::move(tray) : nullptr;
}

// The centre of ostrevin's icon inside the tray's panel, in root coordinates.
std::optional<QPointF> trayIcon() {
  QProcess xwininfo;
  xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
  if (!xwininfo.waitForFinished(static_cast<int>(kStopBound.count()))) return std::nullopt;
  const QStringList lines = QString::fromUtf8(xwininfo.readAllStandardOutput()).split(u'\n');
  const auto indent = [](const QString& l) { return l.size() - l.trimmed().size(); };
  static const QRegularExpression kPlace(QStringLiteral(R"((\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)"));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (!lines[i].contains(QStringLiteral("(\"panel\" \"trayer\")"))) continue;
    for (qsizetype j = i + 1; j < lines.size() && indent(lines[j]) > indent(lines[i]); ++j) {
      if (!lines[j].contains(QStringLiteral("(\"ostrevin\" \"ostrevin\")"))) continue;
      const auto m = kPlace.match(lines[j]);
      if (m.hasMatch() && m.captured(1).toInt() > 1)
        return QPointF(m.captured(3).toDouble() + m.captured(1).toDouble() / 2, m.captured(4).toDouble() + m.captured(2).toDouble() / 2);
    }
  }
  return std::nullopt;
}

// How many menus of ostrevin's are open (pop-up windows of its on screen).
int openMenus(qint64 pid) {
  int n = 0;
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
    if (w.ownerPid == pid && w.layer == platform::layer::kPopUpMenu && w.onScreen && w.bounds && w.bounds->height() > 30) ++n;
  }
  return n;
}

bool pressKeys(const QStringList& names) {
  QStringList args{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("120")};
  return runTool(QStringLiteral("xdotool"), args + names);
}

// The status menu opened by a click on the tray icon. An icon just embedded
// in the tray may not take the first click: a click that opened nothing is
// given again, a few times.
void openTrayMenu(const Home& home, qint64 pid) {
  constexpr int kClicks = 3;
  bool open = false;
  for (int click = 0; click < kClicks && !open; ++click) {
    std::optional<QPointF> icon;
    ASSERT_TRUE(waitUntil([&] { return (icon = trayIcon()).has_value(); }, kTrayBound)) << "no icon in the tray";
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(qRound(icon->x())),
                                                    QString::number(qRound(icon->y())), QStringLiteral("click"),
                                                    QStringLiteral("1")}));
    open = waitUntil([&] { return openMenus(pid) == 1; });
  }
  ASSERT_TRUE(open) << "the tray menu did not open: " << home.boardLog().toStdString();
}

// ostrevin's private desktop with a tray on it, for the test's length.
class TrayDesk : public testing::Test {
 protected:
  void SetUp() override {
    QString error;
    session = Session::shared(true, &error);
    ASSERT_TRUE(session) << error.toStdString();
    tray = startTray(*session);
    if (!tray) GTEST_SKIP() << "no tray program (trayer) could start";
  }
  Session* session = nullptr;
  std::unique_ptr<Child> tray;
};

// The status menu opened from the tray icon, with Help's item `down` steps
// below its first highlighted by the keyboard, as a person may do.
void openHelpOn(Home& home, qint64 pid, int down) {
  openTrayMenu(home, pid);
  if (::testing::Test::HasFatalFailure()) return;
  // From the end of the menu: Quit, Restart, Help; into Help on its first item.
  ASSERT_TRUE(pressKeys({QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Right")}));
  ASSERT_TRUE(waitUntil([&] { return openMenus(pid) == 2; })) << "Help did not open";
  for (int i = 0; i < down; ++i) ASSERT_TRUE(pressKeys({QStringLiteral("Down")}));
  pause(std::chrono::milliseconds(300));
}

}  // namespace

// A report about ostrevin itself, begun from the open tray menu in two ways:
// its Help item "Report a problem with ostrevin", and a tap of the tap key
// over the open menu (with no sync account a tap there starts the same
// report). On a real X display the menu holds the pointer and the keyboard
// while it is open, and the report's picture is taken from the screen. The
// kesp is stored in the local feedback project with the version line of
// this system and the end of the log, the home folder masked.
TEST(TrayMenuReport, AReportFromTheOpenTrayMenuIsStoredWithTheVersionLineAndTheMaskedLog) {
  QString error;
  Session* session = Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  const std::unique_ptr<Child> tray = startTray(*session);
  if (!tray) GTEST_SKIP() << "no tray program (trayer) could start";

  struct Case {
    const char* what;
    bool tap;  // a tap over the menu, else Return on the item
    int down;  // Help's item: 0 "How ostrevin works", 1 "Report a problem with ostrevin"
  } const cases[] = {
      {"Report a problem in the Help menu", false, 1},
      {"a tap over the open menu", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Home home;
    Ostrevin ostrevin(home, *session);
    ASSERT_TRUE(ostrevin.launched()) << ostrevin.errors.toStdString();
    const qint64 pid = ostrevin.process.processId();
    const auto logged = [&](const char* line) { return home.boardLog().count(QString::fromLatin1(line)); };
    // The application makes the feedback project on its board shortly after its launch.
    const auto feedbackListed = [&] {
      QProcess curl;
      curl.start(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("http://127.0.0.1:%1/__notes/projects").arg(home.port)});
      return curl.waitForFinished(static_cast<int>(kStopBound.count())) && curl.readAllStandardOutput().contains("vesk-feedback");
    };
    ASSERT_TRUE(waitUntil(feedbackListed, kLaunchBound)) << home.boardLog().toStdString();

    openHelpOn(home, pid, c.down);
    if (::testing::Test::HasFatalFailure()) return;
    const qsizetype shownBefore = logged("timing: overlay shown ");
    if (c.tap) {
      ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Control_L")}));
    } else {
      ASSERT_TRUE(pressKeys({QStringLiteral("Return")}));
    }
    // The report points at ostrevin's own window: Return takes it whole.
    ASSERT_TRUE(waitUntil([&] { return logged("timing: overlay shown ") > shownBefore; }, kLaunchBound))
        << "no report started: " << home.boardLog().toStdString();
    pause(std::chrono::milliseconds(500));
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(waitUntil([&] { return logged("timing: picked ") > 0; })) << "Return picked nothing";
    // The note panel comes up with the keyboard: a crowded machine may take
    // seconds to show it, and keys typed before then go elsewhere.
    ASSERT_TRUE(waitUntil([&] { return focusedPid() == pid && elementTitled(pid, QStringLiteral("Kesp text")); }, kNoteBound))
        << "the note panel did not take the keyboard: " << home.boardLog().toStdString();
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                    QStringLiteral("20"), kReportNote}));
    ASSERT_TRUE(waitUntil([&] { return noteText(pid) == kReportNote; })) << noteText(pid).toStdString();
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
    // A report first says where it goes; Return again sends it.
    pause(std::chrono::milliseconds(500));
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(waitUntil([&] { return logged("timing: kesp sent ") > 0; }, kSaveBound)) << home.boardLog().toStdString();

    const QJsonObject listed = home.listed(QStringLiteral("vesk-feedback"));
    const QJsonArray notes = listed.value(QStringLiteral("notes")).toArray();
    ASSERT_EQ(notes.size(), 1) << QJsonDocument(listed).toJson().toStdString();
    const QJsonObject kesp = notes.first().toObject();
    EXPECT_EQ(kesp.value(QStringLiteral("text")).toString(), kReportNote);
    const QJsonObject context = kesp.value(QStringLiteral("context")).toObject();
    const QString version = context.value(QStringLiteral("report")).toString();
    EXPECT_TRUE(version.startsWith(QStringLiteral("ostrevin "))) << version.toStdString();
    EXPECT_TRUE(version.contains(QStringLiteral("(Linux "))) << version.toStdString();
    EXPECT_TRUE(version.endsWith(QStringLiteral(", X11"))) << version.toStdString();
    const QJsonArray log = context.value(QStringLiteral("log")).toArray();
    EXPECT_FALSE(log.isEmpty()) << "no log tail";
    // The board was started in the home folder: the log names it "~".
    const QString homeFolder = home.env.value(QStringLiteral("HOME"));
    bool masked = false;
    for (const QJsonValue& line : log) {
      EXPECT_FALSE(line.toString().contains(homeFolder)) << "unmasked: " << line.toString().toStdString();
      masked = masked || line.toString().contains(QStringLiteral("cwd ~"));
    }
    EXPECT_TRUE(masked) << QJsonDocument(log).toJson().toStdString();
  }
}

namespace {

// The pids of the ostrevin processes that started with `home`, as the log
// names them, in their order.
QList<qint64> launchedPids(const Home& home) {
  static const QRegularExpression started(QStringLiteral(R"(\(pid (\d+)\): board port)"));
  QList<qint64> pids;
  for (auto it = started.globalMatch(home.boardLog()); it.hasNext();) pids << it.next().captured(1).toLongLong();
  return pids;
}

// Whether a process runs: one that ended and waits to be reaped does not.
bool processRuns(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close >= 0 && text.mid(close + 2, 1) != "Z";
}

}  // namespace

// Settings says the sync address takes effect from ostrevin's next start;
// the person changes it there and picks "Restart ostrevin" in the tray menu
// with the board window still open. The process ends and a new one starts.
TEST_F(TrayDesk, RestartAfterTheSyncAddressWasChangedInSettingsEndsTheProcessAndStartsANewOne) {
  ASSERT_TRUE(accessibilitySwitchOn());
  Home home;
  Ostrevin ostrevin(home, *session, home.dir.filePath(QStringLiteral("ostrevin.err")));
  ASSERT_TRUE(ostrevin.launched()) << ostrevin.errors.toStdString();
  const qint64 pid = ostrevin.process.processId();

  // The tray menu, and Settings from it by its shortcut.
  openTrayMenu(home, pid);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(pressKeys({QStringLiteral("ctrl+comma")}));
  AXElement field;
  ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(field = elementTitled(pid, QStringLiteral("Sync address"), QStringLiteral("AXTextField"))); },
                        kLaunchBound))
      << "Settings did not open";
  std::optional<QRectF> frame;
  ASSERT_TRUE(waitUntil([&] { return (frame = axFrame(field)).has_value() && !frame->isEmpty(); })) << "no place for the field";

  // The address typed into its field, taken when the field lets go of the keys.
  const QString address = QStringLiteral("https://sync.example.org");
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(qRound(frame->center().x())),
                                                  QString::number(qRound(frame->center().y())), QStringLiteral("click"),
                                                  QStringLiteral("1")}));
  ASSERT_TRUE(waitUntil([&] { return focusedPid() == pid; })) << "the board window did not take the keys";
  ASSERT_TRUE(pressKeys({QStringLiteral("ctrl+a")}));
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), address}));
  ASSERT_TRUE(pressKeys({QStringLiteral("Return")}));
  const auto stored = [&] {
    QFile defaults(home.dir.filePath(QStringLiteral("XDG_CONFIG_HOME/ostrevin/defaults.json")));
    return defaults.open(QIODevice::ReadOnly) &&
           QJsonDocument::fromJson(defaults.readAll()).object().value(QStringLiteral("cloudURL")).toString() == address;
  };
  ASSERT_TRUE(waitUntil(stored)) << "the address was not kept";

  // "Restart ostrevin": the item above Quit at the end of the tray menu.
  openTrayMenu(home, pid);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(pressKeys({QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Return")}));
  const bool ended = ostrevin.process.state() == QProcess::NotRunning ||
                     ostrevin.process.waitForFinished(static_cast<int>(kLaunchBound.count()));
  qint64 next = 0;
  waitUntil([&] {
    const QList<qint64> pids = launchedPids(home);
    next = pids.size() > 1 && pids.last() != pid ? pids.last() : 0;
    return next > 0;
  }, kLaunchBound);
  // The new ostrevin is no child of the test's: it is ended here by its pid.
  const auto endNext = [&] {
    if (next <= 0 || !processRuns(next)) return;
    ::kill(static_cast<pid_t>(next), SIGTERM);
    if (!waitUntil([&] { return !processRuns(next); }, kStopBound)) ::kill(static_cast<pid_t>(next), SIGKILL);
  };
  EXPECT_TRUE(ended) << "the process did not end: " << ostrevin.fate();
  if (ended) {
    EXPECT_EQ(ostrevin.process.exitCode(), 0) << ostrevin.fate();
  }
  EXPECT_GT(next, 0) << "no new ostrevin started: " << home.boardLog().toStdString();
  endNext();
}

// File > Quit in the board window (Ctrl+Q) ends ostrevin, though the board
// window itself only hides when it is closed.
TEST_F(TrayDesk, QuitInTheBoardWindowsMenuEndsTheProcess) {
  Home home;
  Ostrevin ostrevin(home, *session);
  ASSERT_TRUE(ostrevin.launched()) << ostrevin.errors.toStdString();
  const qint64 pid = ostrevin.process.processId();
  openTrayMenu(home, pid);
  if (::testing::Test::HasFatalFailure()) return;
  // "Open Board", the menu's third item.
  ASSERT_TRUE(pressKeys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")}));
  ASSERT_TRUE(waitUntil([&] { return boardUp(pid) && focusedPid() == pid; }, kLaunchBound))
      << "the board window did not take the keys";
  ASSERT_TRUE(pressKeys({QStringLiteral("ctrl+q")}));
  const bool ended = ostrevin.process.state() == QProcess::NotRunning ||
                     ostrevin.process.waitForFinished(static_cast<int>(kLaunchBound.count()));
  ASSERT_TRUE(ended) << "the process did not end: " << ostrevin.fate();
  EXPECT_EQ(ostrevin.process.exitCode(), 0) << ostrevin.fate();
}

namespace {

// Whether `window` has its own opacity still set: the guide's card fades in
// from nothing, and the property goes once the card shows in full.
bool fading(platform::WindowId window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool set = false;
  if (!xcb_connection_has_error(c)) {
    static const char kName[] = "_NET_WM_WINDOW_OPACITY";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kName - 1, kName), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE) {
      auto* prop = xcb_get_property_reply(
          c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window), atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
      set = prop && xcb_get_property_value_length(prop) == 4 &&
            *static_cast<const std::uint32_t*>(xcb_get_property_value(prop)) != 0xffffffffu;
      std::free(prop);
    }
    std::free(atom);
  }
  xcb_disconnect(c);
  return set;
}

// Where `pid`'s front-most window of at least `minWidth` lies in the stacking
// order, 0 on top; absent when it has none on screen. Only windows stacked
// among the programs' own count: not our full-screen ink panel, which the
// launch shows once for a moment above everything.
std::optional<std::size_t> stackedAt(qint64 pid, qreal minWidth) {
  const std::vector<platform::WindowInfo> list = platform::Windows::shared().windowList();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].ownerPid == pid && list[i].onScreen && list[i].bounds && list[i].bounds->width() >= minWidth &&
        (list[i].layer.value_or(platform::layer::kNormal) == platform::layer::kNormal ||
         list[i].layer == platform::layer::kModalPanel))
      return i;
  return std::nullopt;
}

}  // namespace

// With the board window open and the person turned to another program (a
// GTK dialog), the guide's card coming up late (here once its tray hint was
// dismissed) takes neither the keyboard nor the front: the program stays the
// active window, above the board.
TEST_F(TrayDesk, TheGuidesCardComingUpLeavesTheProgramInUseActiveAndAboveTheBoard) {
  ASSERT_TRUE(accessibilitySwitchOn());
  Home home;
  // The guide's set-up asks for nothing this desk cannot give: the guide
  // begins with its hint under the tray icon, the card once that goes.
  QDir().mkpath(home.dir.filePath(QStringLiteral("XDG_CONFIG_HOME/ostrevin")));
  QFile defaults(home.dir.filePath(QStringLiteral("XDG_CONFIG_HOME/ostrevin/defaults.json")));
  ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
  defaults.write(R"({"coachSkippedScreen": true, "coachSkippedVoice": true})");
  defaults.close();
  Ostrevin ostrevin(home, *session);
  ASSERT_TRUE(ostrevin.launched()) << ostrevin.errors.toStdString();
  const qint64 pid = ostrevin.process.processId();
  const auto hint = [&]() -> std::optional<QRectF> {
    for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
      if (w.ownerPid == pid && w.onScreen && w.bounds && w.bounds->height() == 70) return *w.bounds;
    return std::nullopt;
  };
  std::optional<QRectF> tip;
  ASSERT_TRUE(waitUntil([&] { return (tip = hint()).has_value(); }, kLaunchBound)) << "no hint under the tray icon";
  ASSERT_FALSE(guideCard(pid)) << "the card came up with the hint";

  // The board window, opened by its shortcut, up and drawn with the keys.
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("super+F11")}));
  ASSERT_TRUE(waitUntil([&] { return boardUp(pid) && focusedPid() == pid && windowDrawn(pid, QStringLiteral("ostrevin")); },
                        kLaunchBound))
      << "no board window with the keys";

  // The person turns to a GTK dialog, clear of the hint.
  Child dialog(QStringLiteral("zenity"),
               {QStringLiteral("--question"), QStringLiteral("--title=Delete"), QStringLiteral("--text=Delete the file?")},
               session->environment());
  ASSERT_TRUE(dialog.started());
  std::optional<platform::WindowInfo> window;
  ASSERT_TRUE(waitUntil([&] { return (window = windowOf(dialog.pid(), QStringLiteral("Delete"))).has_value(); }, kLaunchBound))
      << "the dialog did not show";
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"),
                                                  QString::number(window->id), QStringLiteral("0"), QStringLiteral("300")}));
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window->id)}));
  const auto dialogInFront = [&] {
    const auto front = platform::Apps::shared().frontmostPid();
    const auto dialogAt = stackedAt(dialog.pid(), 100);
    const auto boardAt = stackedAt(pid, 700);
    return focusedPid() == dialog.pid() && front == dialog.pid() && dialogAt && boardAt && *dialogAt < *boardAt;
  };
  ASSERT_TRUE(waitUntil(dialogInFront)) << "the dialog did not come forward";

  // The hint's × clicked: the card takes the hint's place, fading in.
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(qRound(tip->right() - 19)),
                                                  QString::number(qRound(tip->top() + 21)), QStringLiteral("click"),
                                                  QStringLiteral("1")}));
  ASSERT_TRUE(waitUntil([&] { return guideCard(pid).has_value(); }, kLaunchBound)) << "no guide card";
  ASSERT_TRUE(waitUntil([&] {
    const auto card = windowOf(pid, QStringLiteral("ostrevin guide"));
    return card && !fading(card->id);
  })) << "the card did not finish fading in";
  EXPECT_TRUE(dialogInFront()) << "focus with " << focusedPid() << ", active "
                               << platform::Apps::shared().frontmostPid().value_or(0)
                               << "; the dialog at " << stackedAt(dialog.pid(), 100).value_or(99) << ", the board at "
                               << stackedAt(pid, 700).value_or(99) << " (ostrevin " << pid << ", the dialog "
                               << dialog.pid() << ")";
  EXPECT_TRUE(dialog.running()) << "a click answered the dialog";
}

namespace {

// ostrevin on its first run with the guide's card up, the test application
// and a board whose project "shop" takes that application's kesps.
class GuideToTheBoard : public testing::Test {
 protected:
  void SetUp() override {
    QString error;
    session = Session::shared(true, &error);
    ASSERT_TRUE(session) << error.toStdString();
    ASSERT_TRUE(accessibilitySwitchOn());
    // The session's display and buses are this process's own by now.
    const QProcessEnvironment now = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"}) {
      if (now.contains(QString::fromLatin1(name)))
        home.env.insert(QString::fromLatin1(name), now.value(QString::fromLatin1(name)));
    }
    app = std::make_unique<TestApp>(*session);
    ASSERT_TRUE(app->ready());
    button = clientOrigin(app->windowId()) + QPointF(260, 50);
    const auto testApp = platform::Apps::shared().application(static_cast<std::int32_t>(app->pid()));
    ASSERT_TRUE(testApp);
    ASSERT_TRUE(home.board({QStringLiteral("init")}, home.dir.filePath(QStringLiteral("shop"))).contains("shop"));
    // The guide's set-up asks for nothing this desk cannot give: its card shows at once.
    QDir().mkpath(home.dir.filePath(QStringLiteral("XDG_CONFIG_HOME/ostrevin")));
    QFile defaults(home.dir.filePath(QStringLiteral("XDG_CONFIG_HOME/ostrevin/defaults.json")));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write(R"({"coachSkippedScreen": true, "coachSkippedVoice": true})");
    defaults.close();
    ostrevin = std::make_unique<Ostrevin>(home, *session);
    ASSERT_TRUE(ostrevin->launched()) << ostrevin->errors.toStdString();
    pid = ostrevin->process.processId();
    ASSERT_TRUE(rememberShopProject(home.port, testApp->bundleId, kLaunchBound))
        << "the board did not come up";
    ASSERT_TRUE(waitUntil([&] { return guideCard(pid).has_value(); }, kLaunchBound)) << "no guide card";
  }

  bool key(const QString& chord) { return runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), chord}); }
  // The record shortcut over the test application; true once it records.
  bool record() {
    const qsizetype before = home.boardLog().count(QStringLiteral("record start: recording started"));
    return runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(button.x()),
                                               QString::number(button.y())}) &&
           key(QStringLiteral("super+F10")) &&
           waitUntil([&] { return home.boardLog().count(QStringLiteral("record start: recording started")) > before; },
                     kLaunchBound);
  }
  // Clicks the card's rightmost button and expects the board, with ostrevin running on.
  void clickTheCardsButtonAndSeeTheBoard(const QString& picture) {
    // The card has taken its new size once two readings apart agree.
    std::optional<QRectF> card;
    ASSERT_TRUE(waitUntil([&] {
      const std::optional<QRectF> before = guideCard(pid);
      pause(std::chrono::milliseconds(200));
      card = guideCard(pid);
      return card && before == card;
    }));
    const QString dir = qEnvironmentVariable("OSTREVIN_TEST_PICTURES");
    if (!dir.isEmpty())
      runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), dir + u'/' + picture});
    const QPointF onButton(card->left() + 380 - 20, card->bottom() - 16 - 13);
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(int(onButton.x())),
                                                    QString::number(int(onButton.y())), QStringLiteral("click"),
                                                    QStringLiteral("1")}));
    EXPECT_TRUE(waitUntil([&] { return boardUp(pid) || ostrevin->process.state() != QProcess::Running; }, kLaunchBound));
    if (!dir.isEmpty()) {
      pause(std::chrono::milliseconds(2000));  // the card goes beside the board's row
      runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), dir + QStringLiteral("/board-") + picture});
    }
    EXPECT_EQ(ostrevin->process.state(), QProcess::Running) << "ostrevin ended: " << ostrevin->process.exitCode();
    EXPECT_TRUE(boardUp(pid)) << "the board did not open";
  }

  Session* session = nullptr;
  std::unique_ptr<TestApp> app;
  QPointF button;
  Home home;
  std::unique_ptr<Ostrevin> ostrevin;
  qint64 pid = 0;
};

}  // namespace

// After a recorded kesp the card offers the board ("Show on board").
TEST_F(GuideToTheBoard, TheCardsButtonAfterARecordedKespOpensTheBoard) {
  ASSERT_TRUE(record()) << home.boardLog().toStdString();
  pause(std::chrono::milliseconds(1500));
  ASSERT_TRUE(key(QStringLiteral("ctrl+Return")));
  ASSERT_TRUE(waitUntil([&] { return noteReady(pid, QStringLiteral("shop")); }, kNoteBound))
      << "the note panel did not come up with the keyboard and its project";
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                  QStringLiteral("20"), kNote}));
  ASSERT_TRUE(waitUntil([&] { return noteText(pid) == kNote; })) << noteText(pid).toStdString();
  ASSERT_TRUE(key(QStringLiteral("Return")));
  ASSERT_TRUE(waitUntil([&] { return home.boardLog().contains(QStringLiteral("timing: kesp sent ")); }, kSaveBound))
      << home.boardLog().toStdString();
  clickTheCardsButtonAndSeeTheBoard(QStringLiteral("guide-after-recording.png"));
}

// A quick kesp, then a recording thrown away with Ctrl+Esc: the card says
// the kesp was cancelled, still on step 2, and "Skip to board" opens the board.
TEST_F(GuideToTheBoard, SkipToBoardAfterARecordingThrownAwayOpensTheBoard) {
  writeAKesp(home, pid, pressMe(*app));
  ASSERT_TRUE(waitUntil([&] { return home.boardLog().contains(QStringLiteral("timing: kesp sent ")); }, kSaveBound))
      << home.boardLog().toStdString();
  pause(std::chrono::milliseconds(1500));
  ASSERT_TRUE(record()) << home.boardLog().toStdString();
  pause(std::chrono::milliseconds(1000));
  ASSERT_TRUE(key(QStringLiteral("ctrl+Escape")));
  ASSERT_TRUE(waitUntil([&] { return home.boardLog().contains(QStringLiteral("recording: discarded")); }, kLaunchBound))
      << home.boardLog().toStdString();
  clickTheCardsButtonAndSeeTheBoard(QStringLiteral("guide-after-discard.png"));
}
