// The main road of a kesp with the real ostrevin on a private desktop (Xvfb,
// openbox, the session and accessibility buses) and the test application: a
// Control tap, a click on the button, a note with a #tag and Return. The
// board's own command line then lists the kesp; with the board stopped the
// note's text lands on the clipboard instead. On a first run the guide's
// card takes the person to the board after a recorded kesp and after a
// recording thrown away.
#include "support/Ports.h"
#include "support/X11Session.h"

#include "platform/Apps.h"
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
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

using namespace testx11;

namespace {

constexpr auto kLaunchBound = std::chrono::milliseconds(20000);  // ostrevin's launch and its board's start
constexpr auto kSaveBound = std::chrono::milliseconds(40000);    // a post that times out at 30 s, and its toast
constexpr auto kStopBound = std::chrono::milliseconds(5000);
const QString kBoard = QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board");
const QString kNote = QStringLiteral("Pay button does nothing #bug");

void pause(std::chrono::milliseconds ms) { waitUntil([] { return false; }, ms); }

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
  QTemporaryDir dir;
  int port;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

class Ostrevin {
 public:
  Ostrevin(const Home& home, const Session& session) {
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
          errors += process.readAllStandardError();
          return errors.contains("ostrevin: server ") || process.state() != QProcess::Running;
        },
        kLaunchBound) &&
           process.state() == QProcess::Running;
  }
  QProcess process;
  QByteArray errors;
};

// The save bar is up: a window of ostrevin's, 40 points high.
bool saveBarUp(qint64 pid) {
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
    if (w.ownerPid == pid && w.bounds && w.bounds->height() == 40) return true;
  }
  return false;
}

// A Control tap over the app, a click on its button, the note, Return.
// `beforeTyping` runs once the note panel is up with its projects.
void writeAKesp(Home& home, const QPointF& button, const std::function<void()>& beforeTyping = {}) {
  const auto pointed = [&](const char* step) { return home.boardLog().count(QString::fromLatin1(step)); };
  const qsizetype pickedBefore = pointed("timing: picked ");
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(button.x() + 100),
                                                  QString::number(button.y() + 120)}));
  const qsizetype shownBefore = pointed("timing: overlay shown ");
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Control_L")}));
  ASSERT_TRUE(waitUntil([&] { return pointed("timing: overlay shown ") > shownBefore; }, kLaunchBound))
      << "the tap started no pointing";
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(button.x()),
                                                  QString::number(button.y())}));
  // The overlay follows the pointer to the button; a loaded machine (the
  // sanitizer build runs beside these tests in CI) takes longer, and a
  // motion heard while the first look-up was still under way is looked up
  // again on the next one.
  pause(std::chrono::milliseconds(1500));
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(button.x() + 2),
                                                  QString::number(button.y() + 1)}));
  pause(std::chrono::milliseconds(1500));
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}));
  ASSERT_TRUE(waitUntil([&] { return pointed("timing: picked ") > pickedBefore; })) << "the click picked nothing";
  pause(std::chrono::milliseconds(2500));  // the note panel comes up with the keyboard and its projects
  if (beforeTyping) beforeTyping();
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                  QStringLiteral("20"), kNote}));
  pause(std::chrono::milliseconds(300));
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
}

}  // namespace

TEST(KespEndToEnd, ATapAClickANoteAndReturnSaveAKespAndWithoutTheBoardTheTextIsOnTheClipboard) {
  QString error;
  Session* session = Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  // The desktop's accessibility switch is on, as a user's session has it.
  ASSERT_TRUE(runTool(QStringLiteral("dbus-send"),
                      {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                       QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                       QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled"),
                       QStringLiteral("variant:boolean:true")}));
  TestApp app(*session);
  ASSERT_TRUE(app.ready());
  const QPointF button = clientOrigin(app.windowId()) + QPointF(260, 50);
  const auto testApp = platform::Apps::shared().application(static_cast<std::int32_t>(app.pid()));
  ASSERT_TRUE(testApp);

  Home home;
  ASSERT_TRUE(home.board({QStringLiteral("init")}, home.dir.filePath(QStringLiteral("shop"))).contains("shop"));
  Ostrevin ostrevin(home, *session);
  ASSERT_TRUE(ostrevin.launched()) << ostrevin.errors.toStdString();
  EXPECT_TRUE(ostrevin.errors.contains("ostrevin: global shortcuts on")) << ostrevin.errors.toStdString();
  // What an earlier kesp taught the board: this application's kesps go to "shop".
  const QString remember = QStringLiteral(R"({"id":"shop","app":"%1","title":"Ostrevin Test Window"})").arg(testApp->bundleId);
  ASSERT_TRUE(waitUntil(
      [&] {
        return runTool(QStringLiteral("curl"),
                       {QStringLiteral("-sf"), QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-H"),
                        QStringLiteral("Content-Type: application/json"), QStringLiteral("-d"), remember,
                        QStringLiteral("http://127.0.0.1:%1/__notes/projects/remember").arg(home.port)});
      },
      kLaunchBound))
      << "the board did not come up";

  writeAKesp(home, button);
  ASSERT_TRUE(waitUntil([&] { return home.boardLog().contains(QStringLiteral("timing: kesp sent ")); }, kSaveBound))
      << home.boardLog().toStdString();

  const QJsonObject listed = QJsonDocument::fromJson(home.board({QStringLiteral("list"), QStringLiteral("--json"),
                                                                  QStringLiteral("--port"), QString::number(home.port),
                                                                  QStringLiteral("--project"), QStringLiteral("shop")}))
                                 .object();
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

  // The board stops answering while the next note is written: that kesp is
  // not saved, and its text is on the clipboard.
  QString boardPid;
  for (const QString& line : home.boardLog().split(u'\n')) {
    if (line.contains(QStringLiteral("started the built-in board, pid "))) boardPid = line.section(QStringLiteral("pid "), 1).section(u',', 0, 0);
  }
  ASSERT_FALSE(boardPid.isEmpty());
  EXPECT_TRUE(waitUntil([&] { return !saveBarUp(ostrevin.process.processId()); }, kSaveBound)) << "the save bar stays";
  writeAKesp(home, button, [&] { ::kill(boardPid.toInt(), SIGSTOP); });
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

// The status menu opened from the tray icon, with Help's item `down` steps
// below its first highlighted by the keyboard, as a person may do.
void openHelpOn(Home& home, qint64 pid, int down) {
  std::optional<QPointF> icon;
  ASSERT_TRUE(waitUntil([&] { return (icon = trayIcon()).has_value(); }, kTrayBound)) << "no icon in the tray";
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(qRound(icon->x())),
                                                  QString::number(qRound(icon->y())), QStringLiteral("click"),
                                                  QStringLiteral("1")}));
  ASSERT_TRUE(waitUntil([&] { return openMenus(pid) == 1; })) << "the tray menu did not open: " << home.boardLog().toStdString();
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
    pause(std::chrono::milliseconds(2500));  // the note panel comes up with the keyboard and its projects
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                    QStringLiteral("20"), kReportNote}));
    pause(std::chrono::milliseconds(300));
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
    // A report first says where it goes; Return again sends it.
    pause(std::chrono::milliseconds(500));
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(waitUntil([&] { return logged("timing: kesp sent ") > 0; }, kSaveBound)) << home.boardLog().toStdString();

    const QJsonObject listed =
        QJsonDocument::fromJson(home.board({QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("--port"),
                                            QString::number(home.port), QStringLiteral("--project"),
                                            QStringLiteral("vesk-feedback")}))
            .object();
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

// The guide's card: a window of ostrevin's as wide as the card.
std::optional<QRectF> guideCard(qint64 pid) {
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
    if (w.ownerPid == pid && w.bounds && std::abs(w.bounds->width() - 396) < 1) return *w.bounds;
  }
  return std::nullopt;
}

// The board window: a window of ostrevin's wider than any panel of it.
bool boardUp(qint64 pid) {
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
    if (w.ownerPid == pid && w.bounds && w.bounds->width() > 700) return true;
  }
  return false;
}


// ostrevin on its first run with the guide's card up, the test application
// and a board whose project "shop" takes that application's kesps.
class GuideToTheBoard : public testing::Test {
 protected:
  void SetUp() override {
    QString error;
    session = Session::shared(true, &error);
    ASSERT_TRUE(session) << error.toStdString();
    ASSERT_TRUE(runTool(QStringLiteral("dbus-send"),
                        {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                         QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                         QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled"),
                         QStringLiteral("variant:boolean:true")}));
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
    const QString remember =
        QStringLiteral(R"({"id":"shop","app":"%1","title":"Ostrevin Test Window"})").arg(testApp->bundleId);
    ASSERT_TRUE(waitUntil(
        [&] {
          return runTool(QStringLiteral("curl"),
                         {QStringLiteral("-sf"), QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-H"),
                          QStringLiteral("Content-Type: application/json"), QStringLiteral("-d"), remember,
                          QStringLiteral("http://127.0.0.1:%1/__notes/projects/remember").arg(home.port)});
        },
        kLaunchBound))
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
    pause(std::chrono::milliseconds(1500));  // the card takes its new size
    const auto card = guideCard(pid);
    ASSERT_TRUE(card);
    const QString dir = qEnvironmentVariable("OSTREVIN_TEST_PICTURES");
    if (!dir.isEmpty())
      runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), dir + u'/' + picture});
    const QPointF onButton(card->left() + 380 - 20, card->bottom() - 16 - 13);
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(int(onButton.x())),
                                                    QString::number(int(onButton.y())), QStringLiteral("click"),
                                                    QStringLiteral("1")}));
    EXPECT_TRUE(waitUntil([&] { return boardUp(pid) || ostrevin->process.state() != QProcess::Running; }, kLaunchBound));
    pause(std::chrono::milliseconds(2000));  // the card goes beside the board's row
    if (!dir.isEmpty())
      runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), dir + QStringLiteral("/board-") + picture});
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
  pause(std::chrono::milliseconds(3000));  // the note panel comes up with the keyboard and its projects
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                  QStringLiteral("20"), kNote}));
  pause(std::chrono::milliseconds(300));
  ASSERT_TRUE(key(QStringLiteral("Return")));
  ASSERT_TRUE(waitUntil([&] { return home.boardLog().contains(QStringLiteral("timing: kesp sent ")); }, kSaveBound))
      << home.boardLog().toStdString();
  clickTheCardsButtonAndSeeTheBoard(QStringLiteral("guide-after-recording.png"));
}

// A quick kesp, then a recording thrown away with Ctrl+Esc: the card says
// the kesp was cancelled, still on step 2, and "Skip to board" opens the board.
TEST_F(GuideToTheBoard, SkipToBoardAfterARecordingThrownAwayOpensTheBoard) {
  writeAKesp(home, button);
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
