// A recording with the real ostrevin on a private desktop: the record
// shortcut (the action of the status menu's "New recording") over the test
// application starts it, the finish key ends it, and the talk folder then
// holds the processed talk, whose movie shows what changed. A Control-drag
// over the application starts one too, while a Control-click reaches the
// application without waiting for ostrevin's main thread. The record
// shortcut while pointing records that kesp; ink drawn while recording shows
// and is in the movie.
#include "platform/Apps.h"
#include "platform/Windows.h"
#include "support/Ports.h"
#include "support/X11Session.h"

#include "media/Video.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testx11;

namespace {

constexpr auto kLaunchWait = std::chrono::milliseconds(20000);  // ostrevin's launch and its board's start
constexpr auto kTalkWait = std::chrono::milliseconds(40000);    // the stop and the talk job
constexpr auto kQuitWait = std::chrono::milliseconds(5000);
constexpr auto kLiveWait = std::chrono::milliseconds(10000);  // the application's repaint reaching the display
constexpr auto kPointingWait = std::chrono::milliseconds(15000);  // the overlay's first frame after a tap
constexpr auto kDrawWait = std::chrono::milliseconds(30000);      // drawing until the strip shows
constexpr auto kSaveWait = std::chrono::milliseconds(20000);      // Return to the kesp sent to the board
constexpr auto kFrameWait = std::chrono::milliseconds(1500);      // a few frames of the screen movie
constexpr auto kPanelSettles = std::chrono::milliseconds(2500);   // the note panel takes the keyboard, lists projects

// Stops a process's main thread alone for as long as it lives: traced and
// interrupted, that thread stops while the others run on.
class MainThreadStop {
 public:
  // Stopped where it waits for events, as a busy thread between its calls
  // would be: stopped inside a call into the X library it would hold that
  // library's lock for as long as the test lasts, which no running thread does.
  explicit MainThreadStop(qint64 pid) : pid_(static_cast<pid_t>(pid)) {
    if (::ptrace(PTRACE_SEIZE, pid_, nullptr, nullptr) != 0) return;
    for (int attempt = 0; attempt < 400; ++attempt) {
      int status = 0;
      if (::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) != 0 || ::waitpid(pid_, &status, __WALL) != pid_) break;
      if (waitsForEvents()) {
        stopped_ = true;
        return;
      }
      if (::ptrace(PTRACE_CONT, pid_, nullptr, nullptr) != 0) break;
      ::usleep(2000);
    }
    ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
  }
  ~MainThreadStop() {
    if (stopped_) ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
  }
  MainThreadStop(const MainThreadStop&) = delete;
  MainThreadStop& operator=(const MainThreadStop&) = delete;
  bool stopped() const { return stopped_; }

 private:
  // Whether the stopped thread is inside poll or ppoll, where its event
  // loop sleeps.
  bool waitsForEvents() const {
    QFile f(QStringLiteral("/proc/%1/syscall").arg(pid_));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray call = f.readAll().split(' ').value(0).trimmed();
    return call == "7" || call == "271";
  }

  pid_t pid_;
  bool stopped_ = false;
};

// Whether the strip's deep blue shows anywhere in `area` of `picture`.
bool inkIn(const QImage& picture, const QRect& area) {
  const QRect r = area.intersected(picture.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      if (c.blue() > 150 && c.red() < 90 && c.green() < 110) return true;
    }
  }
  return false;
}

class RecordingEndToEnd : public AppOnDesktop {
 protected:
  void SetUp() override {
    AppOnDesktop::SetUp();
    // The session's display and buses are this process's own by now.
    env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      env.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
    env.insert(QStringLiteral("KESP_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("KESP_NO_PROMPT"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("PULSE_SERVER"));
    // A board of each test's own: ctest runs these tests side by side.
    port = testsupport::freePort();
    env.insert(QStringLiteral("KESP_BOARD_PORT"), QString::number(port));
    ostrevin.setProcessEnvironment(env);
    ostrevin.setProcessChannelMode(QProcess::SeparateChannels);
  }
  void TearDown() override {
    if (ostrevin.state() != QProcess::NotRunning) {
      ostrevin.terminate();
      if (!ostrevin.waitForFinished(int(kQuitWait.count()))) {
        ostrevin.kill();
        ostrevin.waitForFinished();
      }
    }
  }
  QString boardLog() const {
    QFile f(home.filePath(QStringLiteral("XDG_STATE_HOME/ostrevin/board.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // The talk folders that hold a processed talk.
  QStringList talks() const {
    QStringList out;
    QDirIterator it(home.filePath(QStringLiteral("XDG_DATA_HOME/ostrevin/talks")), {QStringLiteral("talk.json")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QFileInfo(it.next()).absolutePath();
    return out;
  }
  bool key(const QString& chord) { return runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), chord}); }
  // Starts ostrevin and waits until it serves (its shortcuts are up by then).
  // `recordFromAnywhere`: the person turned on, in Settings, recording by
  // holding Ctrl and moving in any program.
  void launch(bool recordFromAnywhere = false) {
    errors.clear();
    const QString config = home.filePath(QStringLiteral("XDG_CONFIG_HOME/ostrevin"));
    QDir().mkpath(config);
    QFile defaults(config + QStringLiteral("/defaults.json"));
    if (recordFromAnywhere) {
      ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
      defaults.write(R"({"recordFromAnywhere": true})");
      defaults.close();
    }
    ostrevin.start(QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"), {});
    ASSERT_TRUE(ostrevin.waitForStarted(int(kLaunchWait.count())));
    ASSERT_TRUE(waitUntil(
        [&] {
          errors += ostrevin.readAllStandardError();
          return errors.contains("ostrevin: server ") || ostrevin.state() != QProcess::Running;
        },
        kLaunchWait));
    ASSERT_EQ(ostrevin.state(), QProcess::Running) << errors.toStdString() << ostrevin.readAllStandardOutput().toStdString() << ostrevin.exitCode();
  }

  // What the screen shows in `r` now, as the window server gives it to any
  // program that takes a picture of the display; empty when none was taken.
  QByteArray screenPart(const QRect& r) const {
    const QString file = home.filePath(QStringLiteral("part.rgb"));
    QFile::remove(file);
    if (!runTool(QStringLiteral("import"),
                 {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                  QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()),
                  QStringLiteral("+repage"), QStringLiteral("rgb:") + file}))
      return {};
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Keeps a picture of the whole display where OSTREVIN_TEST_PICTURES names a folder.
  void keepPicture(const QString& name) const {
    const QString dir = qEnvironmentVariable("OSTREVIN_TEST_PICTURES");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), dir + u'/' + name});
  }
  bool recordingStarted() const { return boardLog().contains(QStringLiteral("record start: recording started")); }
  // While the recording runs, what the application draws shows at once: its
  // label changed is seen on the display, not a picture taken at the start.
  void expectTheLiveApplication(const QString& how) {
    const QPointF origin = clientOrigin(app->windowId());
    const QRect label(origin.toPoint() + QPoint(240, 140), QSize(200, 30));
    const QByteArray before = screenPart(label);
    ASSERT_FALSE(before.isEmpty()) << "no picture of the display";
    // A text of its own from its first letter: the label's start shows.
    app->send(QByteArray("label ") + QByteArray::number(++labelChanges) + ". " + how.toUtf8() + '\n');
    EXPECT_TRUE(waitUntil([&] { return screenPart(label) != before; }, kLiveWait))
        << "the display still shows the application as it was when the recording began (" << how.toStdString()
        << ")";
    keepPicture(QStringLiteral("recording-in-progress-") + how + QStringLiteral(".png"));
  }

  // The talk's movie, decoded: the application's label (away from our own
  // recording bar) at `firstAt` seconds differs from the one in its final frame.
  static void expectTheMovieShowsTheLabelChanged(const QString& talk, QPointF origin, double firstAt) {
    const auto movie = media::FrameReader::open(talk + QStringLiteral("/talk.mp4"));
    ASSERT_TRUE(movie) << "the talk's movie cannot be read";
    ASSERT_GT(movie->duration(), firstAt);
    const auto first = movie->frameAt(firstAt);
    const auto last = movie->frameAt(movie->duration());  // its final frame
    ASSERT_TRUE(first && last);
    QFile json(talk + QStringLiteral("/talk.json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const double scale = double(first->image.width()) / QJsonDocument::fromJson(json.readAll())
                                                             .object()
                                                             .value(QStringLiteral("display"))
                                                             .toObject()
                                                             .value(QStringLiteral("w"))
                                                             .toDouble(1);
    const QRect label = QRectF((origin + QPointF(240, 140)) * scale, QSizeF(200, 30) * scale).toRect();
    EXPECT_NE(first->image.copy(label), last->image.copy(label))
        << "the movie shows the application as it was when the recording began";
  }
  // Starts a recording, draws a stroke with Control held and finishes.
  void drawWhileRecording(bool steps);

  QTemporaryDir home;
  int labelChanges = 0;
  QProcessEnvironment env;
  int port = 0;
  QProcess ostrevin;
  QByteArray errors;
};

}  // namespace

TEST_F(RecordingEndToEnd, TheRecordShortcutStartsATalkAndTheFinishKeyMakesIt) {
  ASSERT_NO_FATAL_FAILURE(launch());

  const QPointF origin = clientOrigin(app->windowId());
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(int(origin.x()) + 260),
                                                  QString::number(int(origin.y()) + 50)}));
  ASSERT_TRUE(key(QStringLiteral("super+F10")));
  ASSERT_TRUE(waitUntil([&] { return boardLog().contains(QStringLiteral("record start: recording started")); },
                        kLaunchWait))
      << "the shortcut started no recording:\n"
      << boardLog().toStdString();
  EXPECT_TRUE(boardLog().contains(QStringLiteral("voice off (no Microphone access)")))
      << "no sound server here: the talk has no voice";

  // Something changes on screen while it records.
  waitUntil([] { return false; }, std::chrono::milliseconds(1200));
  app->send("label Changed while recording\n");
  app->send("dialog\n");
  waitUntil([] { return false; }, std::chrono::milliseconds(1500));
  // Control-Return is the recording's finish key.
  ASSERT_TRUE(key(QStringLiteral("ctrl+Return")));
  ASSERT_TRUE(waitUntil([&] { return !talks().isEmpty(); }, kTalkWait))
      << "no talk was made:\n"
      << boardLog().toStdString() << (errors + ostrevin.readAllStandardError()).toStdString();
  const QString talk = talks().front();
  EXPECT_TRUE(QFileInfo::exists(talk + QStringLiteral("/records.json")));
  EXPECT_TRUE(QFileInfo::exists(talk + QStringLiteral("/greys.bin")));
  ASSERT_TRUE(QFileInfo::exists(talk + QStringLiteral("/talk.mp4")));
  // The movie shows what happened: its last second is not its first.
  expectTheMovieShowsTheLabelChanged(talk, origin, 0.5);
}

TEST_F(RecordingEndToEnd, AControlClickNeverWaitsForTheMainThreadAndAControlDragStartsARecording) {
  ASSERT_NO_FATAL_FAILURE(launch(true));
  const QPointF origin = clientOrigin(app->windowId());
  auto at = [](QPointF p) { return QStringList{QString::number(int(p.x())), QString::number(int(p.y()))}; };
  const QPointF button = origin + QPointF(260, 50);  // "Press Me", 120 by 40
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), QStringList{QStringLiteral("mousemove")} + at(button)));
  {
    const MainThreadStop stop(ostrevin.processId());
    ASSERT_TRUE(stop.stopped()) << "ostrevin's main thread could not be stopped";
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Control_L"),
                                                    QStringLiteral("click"), QStringLiteral("1"),
                                                    QStringLiteral("keyup"), QStringLiteral("Control_L")}));
    EXPECT_TRUE(app->waitFor("clicked")) << "the Control-click waited for ostrevin's main thread";
  }
  EXPECT_FALSE(boardLog().contains(QStringLiteral("record start"))) << "a click is no drag";

  // A Control-drag from the button's left end to the window's far side.
  QStringList drag{QStringLiteral("mousemove")};
  drag << at(origin + QPointF(215, 50)) << QStringLiteral("keydown") << QStringLiteral("Control_L")
       << QStringLiteral("mousedown") << QStringLiteral("1") << QStringLiteral("mousemove") << at(origin + QPointF(240, 60))
       << QStringLiteral("mousemove") << at(origin + QPointF(400, 200)) << QStringLiteral("mouseup") << QStringLiteral("1")
       << QStringLiteral("keyup") << QStringLiteral("Control_L");
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), drag));
  EXPECT_TRUE(waitUntil([&] { return boardLog().contains(QStringLiteral("record start: recording started")); },
                        kLaunchWait))
      << "the Control-drag started no recording:\n"
      << boardLog().toStdString() << (errors + ostrevin.readAllStandardError()).toStdString();
}

// Ctrl-click, Ctrl-scroll and Ctrl-drag are the programs' own: until the
// person turns recording from anywhere on, none of them, and no Ctrl held
// while the pointer moves, starts a recording; the drag reaches the
// application whole. A tap of Ctrl still points.
TEST_F(RecordingEndToEnd, ByDefaultControlGesturesInAProgramStartNoRecording) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const QPointF origin = clientOrigin(app->windowId());
  auto at = [](QPointF p) { return QStringList{QString::number(int(p.x())), QString::number(int(p.y()))}; };
  const auto saw = [&] { return boardLog().toStdString() + (errors += ostrevin.readAllStandardError()).toStdString(); };
  // A Ctrl-drag across the "Press Me" button (200 to 320 across): the
  // button takes the press and the release, and says it was clicked.
  QStringList drag{QStringLiteral("mousemove")};
  drag << at(origin + QPointF(215, 50)) << QStringLiteral("keydown") << QStringLiteral("Control_L")
       << QStringLiteral("mousedown") << QStringLiteral("1") << QStringLiteral("mousemove") << at(origin + QPointF(240, 55))
       << QStringLiteral("mousemove") << at(origin + QPointF(300, 60)) << QStringLiteral("mouseup") << QStringLiteral("1")
       << QStringLiteral("keyup") << QStringLiteral("Control_L");
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), drag));
  EXPECT_TRUE(app->waitFor("clicked")) << "the Ctrl-drag did not reach the application:\n" << saw();
  // Ctrl held while the pointer moves 60 points, with no button.
  QStringList hold{QStringLiteral("mousemove")};
  hold << at(origin + QPointF(60, 150)) << QStringLiteral("keydown") << QStringLiteral("Control_L");
  for (int x = 70; x <= 120; x += 10) hold << QStringLiteral("mousemove") << at(origin + QPointF(x, 150));
  hold << QStringLiteral("keyup") << QStringLiteral("Control_L");
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), hold));
  // A tap of Ctrl afterwards points: ostrevin has seen both gestures by then.
  ASSERT_TRUE(key(QStringLiteral("Control_L")));
  ASSERT_TRUE(waitUntil([&] { return boardLog().contains(QStringLiteral("timing: overlay shown")); }, kPointingWait))
      << "a Ctrl tap started no pointing:\n" << saw();
  EXPECT_FALSE(boardLog().contains(QStringLiteral("record start"))) << "a Ctrl gesture started a recording:\n" << saw();
  ASSERT_TRUE(key(QStringLiteral("Escape")));
}

// However a recording starts, nothing of ours holds a picture over the
// application while it records (no compositing manager here): the record
// shortcut (the tray's "New recording") and the record key while pointing
// (which hands the kesp to the recording through the application's own
// wiring).
TEST_F(RecordingEndToEnd, TheApplicationStaysLiveOnScreenWhileARecordingRuns) {
  const QPointF origin = clientOrigin(app->windowId());
  auto at = [](QPointF p) { return QStringList{QString::number(int(p.x())), QString::number(int(p.y()))}; };
  qsizetype logBefore = 0;
  const auto since = [&] { return boardLog().mid(logBefore); };
  // A tap of the tap key over the application: pointing.
  const auto point = [&] {
    ASSERT_TRUE(key(QStringLiteral("Control_L")));
    ASSERT_TRUE(waitUntil([&] { return since().contains(QStringLiteral("overlay shown")); }, kPointingWait))
        << "the tap started no pointing:\n"
        << since().toStdString();
  };
  struct Case {
    const char* how;
    std::function<void()> start;  // with the pointer over the application's button
  };
  const Case cases[] = {
      {"record-key-while-pointing",
       [&] {
         point();
         key(QStringLiteral("r"));
       }},
      {"shortcut", [&] { key(QStringLiteral("super+F10")); }},
      {"shortcut-while-pointing",
       [&] {
         point();
         key(QStringLiteral("super+F10"));
       }},
      // An idle Control-drag from the button's left end across the window.
      {"control-drag",
       [&] {
         QStringList drag{QStringLiteral("mousemove")};
         drag << at(origin + QPointF(215, 50)) << QStringLiteral("keydown") << QStringLiteral("Control_L")
              << QStringLiteral("mousedown") << QStringLiteral("1") << QStringLiteral("mousemove")
              << at(origin + QPointF(240, 60)) << QStringLiteral("mousemove") << at(origin + QPointF(400, 200))
              << QStringLiteral("mouseup") << QStringLiteral("1") << QStringLiteral("keyup") << QStringLiteral("Control_L");
         runTool(QStringLiteral("xdotool"), drag);
       }},
      // The note panel's recording: the whole window picked (a second tap),
      // then its Record (the record shortcut).
      {"note-panel",
       [&] {
         point();
         key(QStringLiteral("Control_L"));
         ASSERT_TRUE(waitUntil([&] { return since().contains(QStringLiteral("timing: picked")); }, kPointingWait));
         ASSERT_TRUE(waitUntil([&] { return since().contains(QStringLiteral("note: projects listed")); }, kPointingWait))
             << "the note panel never listed its projects:\n"
             << since().toStdString();
         key(QStringLiteral("super+F10"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Each start on a fresh ostrevin, whose guide has seen nothing yet.
    if (ostrevin.state() != QProcess::NotRunning) {
      ostrevin.terminate();
      ASSERT_TRUE(ostrevin.waitForFinished(int(kQuitWait.count())));
      QDir(home.filePath(QStringLiteral("XDG_CONFIG_HOME"))).removeRecursively();
      QDir(home.filePath(QStringLiteral("XDG_DATA_HOME"))).removeRecursively();
    }
    ASSERT_NO_FATAL_FAILURE(launch(QLatin1String(c.how) == QLatin1String("control-drag")));
    logBefore = boardLog().size();
    ASSERT_TRUE(runTool(QStringLiteral("xdotool"), QStringList{QStringLiteral("mousemove")} + at(origin + QPointF(260, 50))));
    ASSERT_NO_FATAL_FAILURE(c.start());
    ASSERT_TRUE(waitUntil([&] { return since().contains(QStringLiteral("record start: recording started")); },
                          kLaunchWait))
        << "no recording started:\n"
        << since().toStdString() << (errors += ostrevin.readAllStandardError()).toStdString();
    expectTheLiveApplication(QString::fromLatin1(c.how));
    // The finished talk's movie shows the change.
    ASSERT_TRUE(key(QStringLiteral("ctrl+Return")));
    ASSERT_TRUE(waitUntil([&] { return !talks().isEmpty(); }, kTalkWait))
        << "no talk was made:\n"
        << since().toStdString() << (errors += ostrevin.readAllStandardError()).toStdString();
    expectTheMovieShowsTheLabelChanged(talks().front(), origin, 0.0);
  }
}

// The record shortcut pressed while pointing hands that kesp to a recording,
// even though the overlay holds the keyboard then: no whole-window pick and
// no note panel. Ctrl+Esc throws that recording away, and the next tap
// points again.
TEST_F(RecordingEndToEnd, TheRecordShortcutWhilePointingRecordsThatKespAndCtrlEscThrowsItAway) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const QPointF origin = clientOrigin(app->windowId());
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(int(origin.x()) + 260),
                                                  QString::number(int(origin.y()) + 50)}));
  const auto count = [&](const char* line) { return boardLog().count(QString::fromLatin1(line)); };
  const auto saw = [&] { return boardLog().toStdString() + (errors += ostrevin.readAllStandardError()).toStdString(); };

  ASSERT_TRUE(key(QStringLiteral("Control_L")));
  ASSERT_TRUE(waitUntil([&] { return count("timing: overlay shown") == 1; }, kPointingWait))
      << "the tap started no pointing:\n" << saw();
  ASSERT_TRUE(key(QStringLiteral("super+F10")));
  ASSERT_TRUE(waitUntil([&] { return count("record start: recording started") == 1; }, kLaunchWait))
      << "the record shortcut while pointing started no recording:\n" << saw();
  EXPECT_EQ(count("timing: picked"), 0) << "pointing ended with a pick:\n" << saw();

  ASSERT_TRUE(key(QStringLiteral("ctrl+Escape")));
  ASSERT_TRUE(waitUntil([&] { return count("recording: discarded") == 1; }, kLaunchWait))
      << "Ctrl+Esc did not throw the recording away:\n" << saw();
  EXPECT_EQ(count("timing: picked"), 0) << saw();
  EXPECT_TRUE(talks().isEmpty()) << "a talk was made of a recording thrown away";

  // The next tap points again.
  ASSERT_TRUE(key(QStringLiteral("Control_L")));
  EXPECT_TRUE(waitUntil([&] { return count("timing: overlay shown") == 2; }, kPointingWait))
      << "a tap after the discarded recording started no pointing:\n" << saw();
  ASSERT_TRUE(key(QStringLiteral("Escape")));
}

// Drawing while a recording runs: the strip shows on the display as it is
// drawn, and the talk's "ink" frames carry it. No compositing manager runs
// here, so the ink panel shows nothing but its strokes: the application's
// own label, away from the stroke, stays live.
// A mouse moves by steps; a remote desktop or a tablet posts absolute
// positions, which bring the input extension's raw motion no event.
TEST_F(RecordingEndToEnd, InkDrawnWhileRecordingShowsAndTheInkFramesCarryIt) {
  for (const bool steps : {true, false}) {
    SCOPED_TRACE(steps ? "moved by steps" : "moved to absolute positions");
    if (ostrevin.state() != QProcess::NotRunning) {
      ostrevin.terminate();
      ASSERT_TRUE(ostrevin.waitForFinished(int(kQuitWait.count())));
      QDir(home.filePath(QStringLiteral("XDG_CONFIG_HOME"))).removeRecursively();
      QDir(home.filePath(QStringLiteral("XDG_DATA_HOME"))).removeRecursively();
    }
    ASSERT_NO_FATAL_FAILURE(drawWhileRecording(steps));
  }
}

void RecordingEndToEnd::drawWhileRecording(bool steps) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const QPointF origin = clientOrigin(app->windowId());
  auto at = [](QPointF p) { return QStringList{QString::number(int(p.x())), QString::number(int(p.y()))}; };
  const auto saw = [&] { return boardLog().toStdString() + (errors += ostrevin.readAllStandardError()).toStdString(); };
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), QStringList{QStringLiteral("mousemove")} + at(origin + QPointF(60, 120))));
  ASSERT_TRUE(key(QStringLiteral("super+F10")));
  ASSERT_TRUE(waitUntil([&] { return recordingStarted(); }, kLaunchWait)) << "no recording started:\n" << saw();

  // Control held, the pointer moves: a stroke from left to right, and back
  // again while no strip shows. A pointer moved to absolute positions brings
  // no motion events: the application reads it on its main thread, which a
  // crowded machine may leave without time for the whole of one pass, so the
  // person goes on drawing as long as nothing shows.
  const QRect band(origin.toPoint() + QPoint(40, 200), QSize(340, 40));
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Control_L")}));
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), QStringList{QStringLiteral("mousemove")} + at(origin + QPointF(60, 220))));
  // The strip's colour shows on the display while the stroke is drawn.
  const auto inkShows = [&] {
    const QString file = home.filePath(QStringLiteral("band.png"));
    QFile::remove(file);
    if (!runTool(QStringLiteral("import"),
                 {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                  QStringLiteral("%1x%2+%3+%4").arg(band.width()).arg(band.height()).arg(band.x()).arg(band.y()),
                  QStringLiteral("+repage"), file}))
      return false;
    return inkIn(QImage(file), QRect(QPoint(0, 0), band.size()));
  };
  const auto pass = [&](bool rightwards) {
    for (int i = 1; i <= 15; ++i) {
      const int x = rightwards ? 60 + 20 * i : 360 - 20 * i;
      const QString step = QString::number(rightwards ? 20 : -20);
      if (!runTool(QStringLiteral("xdotool"),
                   steps ? QStringList{QStringLiteral("mousemove_relative"), QStringLiteral("--"), step, QStringLiteral("0")}
                         : QStringList{QStringLiteral("mousemove")} + at(origin + QPointF(x, 220))))
        return false;
      waitUntil([] { return false; }, std::chrono::milliseconds(40));
    }
    return true;
  };
  bool rightwards = true;
  EXPECT_TRUE(waitUntil(
      [&] {
        if (!pass(rightwards)) return false;
        rightwards = !rightwards;
        return inkShows();
      },
      kDrawWait))
      << "no ink on the display while drawing:\n" << saw();
  keepPicture(QStringLiteral("recording-ink.png"));
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Control_L")}));
  // The application stays live beside the strip.
  expectTheLiveApplication(QStringLiteral("ink"));
  waitUntil([] { return false; }, std::chrono::milliseconds(1200));

  ASSERT_TRUE(key(QStringLiteral("ctrl+Return")));
  ASSERT_TRUE(waitUntil([&] { return !talks().isEmpty(); }, kTalkWait)) << "no talk was made:\n" << saw();
  const QString talk = talks().front();
  QFile json(talk + QStringLiteral("/talk.json"));
  ASSERT_TRUE(json.open(QIODevice::ReadOnly));
  const QJsonObject record = QJsonDocument::fromJson(json.readAll()).object();
  ASSERT_FALSE(record.value(QStringLiteral("strokes")).toArray().isEmpty())
      << "the talk holds no stroke:\n" << QJsonDocument(record).toJson().toStdString();
  // The movie at each ink frame's time shows the strip.
  const auto movie = media::FrameReader::open(talk + QStringLiteral("/talk.mp4"));
  ASSERT_TRUE(movie) << "the talk's movie cannot be read";
  int inkFrames = 0, carried = 0;
  const QJsonArray frames = record.value(QStringLiteral("frames")).toArray();
  for (qsizetype i = 0; i < frames.size(); ++i) {
    const QJsonObject f = frames[i].toObject();
    if (f.value(QStringLiteral("why")).toString() != QLatin1String("ink")) continue;
    ++inkFrames;
    const auto shown = movie->frameAt(f.value(QStringLiteral("t")).toDouble());
    if (!shown) continue;
    // The movie is the display, perhaps scaled down.
    const double scale = double(shown->image.width()) /
                         record.value(QStringLiteral("display")).toObject().value(QStringLiteral("w")).toDouble(1);
    if (inkIn(shown->image, QRectF(QPointF(band.topLeft()) * scale, QSizeF(band.size()) * scale).toRect())) ++carried;
  }
  EXPECT_GT(inkFrames, 0) << "no ink frame:\n" << QJsonDocument(record).toJson().toStdString();
  EXPECT_EQ(carried, inkFrames) << "an ink frame does not show the strip";
}

// The tray's "New recording" (its shortcut) over an application: the finish
// key opens the note panel, Return there saves the kesp, its snapshot being
// complete on both of its jobs, and the save writes the talk's files for
// readers: the numbered frames, their contact sheet and the summary.
TEST_F(RecordingEndToEnd, ANewRecordingSavesOnReturnWithTheTalksFiles) {
  // A project that the application's kesps go to.
  const QString shop = home.filePath(QStringLiteral("shop"));
  ASSERT_TRUE(QDir().mkpath(shop));
  {
    QProcess init;
    init.setProcessEnvironment(env);
    init.setWorkingDirectory(shop);
    init.start(QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board"), {QStringLiteral("init")});
    ASSERT_TRUE(init.waitForFinished(int(kLaunchWait.count())));
    ASSERT_TRUE(init.readAllStandardOutput().contains("shop"));
  }
  ASSERT_NO_FATAL_FAILURE(launch());
  const auto testApp = platform::Apps::shared().application(static_cast<std::int32_t>(app->pid()));
  ASSERT_TRUE(testApp);
  ASSERT_TRUE(rememberShopProject(port, testApp->bundleId, kLaunchWait))
      << "the board did not come up";
  const qint64 pid = ostrevin.processId();
  const auto notePanelUp = [pid] {
    for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
      if (w.ownerPid == pid && w.onScreen && w.title == QStringLiteral("ostrevin kesp")) return true;
    return false;
  };
  const QPointF origin = clientOrigin(app->windowId());
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(int(origin.x()) + 60),
                                                  QString::number(int(origin.y()) + 200)}));
  ASSERT_TRUE(key(QStringLiteral("super+F10")));
  ASSERT_TRUE(waitUntil([&] { return recordingStarted(); }, kLaunchWait))
      << "the shortcut started no recording:\n"
      << boardLog().toStdString();
  app->send("dialog\n");
  waitUntil([] { return false; }, kFrameWait);
  ASSERT_TRUE(key(QStringLiteral("ctrl+Return")));
  ASSERT_TRUE(waitUntil(notePanelUp, kTalkWait)) << "no note panel:\n" << boardLog().toStdString();
  ASSERT_TRUE(waitUntil([&] { return !talks().isEmpty(); }, kTalkWait)) << "no talk was made";
  const QString talk = talks().front();
  waitUntil([] { return false; }, kPanelSettles);
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"),
                      {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("a dialog")}));
  keepPicture(QStringLiteral("talk-note-before-return.png"));
  ASSERT_TRUE(key(QStringLiteral("Return")));
  EXPECT_TRUE(waitUntil([&] { return boardLog().contains(QStringLiteral("timing: kesp sent ")); }, kSaveWait))
      << "Return saved nothing:\n"
      << boardLog().toStdString() << (errors + ostrevin.readAllStandardError()).toStdString();
  EXPECT_TRUE(waitUntil([&] { return !notePanelUp(); })) << "the note panel stays";
  for (const QString& line : boardLog().split(u'\n'))
    if (line.contains(QStringLiteral("timing: kesp sent "))) std::fprintf(stderr, "%s\n", qPrintable(line));

  ASSERT_TRUE(QFileInfo::exists(talk + QStringLiteral("/summary.md"))) << QDir(talk).entryList().join(u' ').toStdString();
  QFile summary(talk + QStringLiteral("/summary.md"));
  ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(summary.readAll());
  EXPECT_TRUE(text.startsWith(QStringLiteral("ostrevin recording, "))) << text.toStdString();
  const QStringList frames = QDir(talk + QStringLiteral("/frames")).entryList({QStringLiteral("frame-*.jpg")}, QDir::Files);
  if (!frames.isEmpty()) {
    EXPECT_TRUE(QFileInfo::exists(talk + QStringLiteral("/contact-sheet.jpg")));
    EXPECT_TRUE(text.contains(QStringLiteral("All frames on one picture: "))) << text.toStdString();
  }
}
