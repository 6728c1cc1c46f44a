// The real ostrevin on a virtual X display: its tray icon (or its one-line
// notice when no tray exists) and a clean end on SIGTERM.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/BoardProcess.h"
#include "support/Ports.h"
#include "support/LoopbackServer.h"
#include "support/VirtualDisplay.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int kDisplayStartBound = 10000;   // ms for Xvfb or the tray to come up
constexpr int kLaunchBound = 20000;         // ms for ostrevin's launch sequence
constexpr int kStopBound = 5000;            // ms for a helper program to stop
// ms from SIGTERM to exit: a bound for a quit that hangs, not a measure of
// how quick it is (the start-up benchmark times that), so that a loaded
// machine does not turn a sound quit into a failure.
constexpr int kQuitBound = 20000;

const QByteArray kNoTrayNotice =
    "ostrevin: no system tray is available; ostrevin keeps running and shows its icon once a tray appears";

QString windowTree(const QString& display) {
  QProcess xwininfo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  xwininfo.setProcessEnvironment(env);
  xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
  if (!xwininfo.waitForFinished(kStopBound)) {
    testsupport::stopProgram(xwininfo);
    return {};
  }
  return QString::fromUtf8(xwininfo.readAllStandardOutput());
}

qsizetype indentOf(const QString& line) {
  qsizetype n = 0;
  while (n < line.size() && line.at(n) == u' ') ++n;
  return n;
}

// Whether a window whose line holds `what` lies inside the tray's panel.
bool panelHolds(const QString& tree, const QString& what) {
  const QStringList lines = tree.split(u'\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (!lines[i].contains(QStringLiteral("(\"panel\" \"trayer\")"))) continue;
    const qsizetype depth = indentOf(lines[i]);
    for (qsizetype j = i + 1; j < lines.size() && indentOf(lines[j]) > depth; ++j) {
      if (lines[j].contains(what)) return true;
    }
  }
  return false;
}

// ostrevin as a user starts it, kept away from the user's folders and board.
class Ostrevin {
 public:
  Ostrevin(const QString& display, const QTemporaryDir& home, const QStringList& args = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      env.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
    }
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("KESP_BOARD_PORT"), QString::number(testsupport::freePort()));
    env.insert(QStringLiteral("KESP_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("KESP_NO_PROMPT"), QStringLiteral("1"));
    // A session bus that is not there: the tray is the X11 one of this
    // display, and no bus is started on the display's behalf.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
    env.insert(QStringLiteral("KESP_LOG_FILE"), home.filePath(QStringLiteral("ostrevin.log")));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"), args);
    process.waitForStarted(kLaunchBound);
  }
  ~Ostrevin() { testsupport::stopProgram(process); }

  // Standard error up to the launch sequence's last start-up line.
  bool waitForLaunch() {
    return testsupport::spinUntil(
        [&] {
          errors += process.readAllStandardError();
          return errors.contains("ostrevin: server ") || process.state() != QProcess::Running;
        },
        kLaunchBound) &&
           process.state() == QProcess::Running;
  }

  // SIGTERM, then the exit status once it ended within the bound.
  std::optional<int> terminate() {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QElapsedTimer took;
    took.start();
    const bool ended = process.waitForFinished(kQuitBound);
    quitMs = took.elapsed();
    if (!ended) return std::nullopt;
    errors += process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
  }

  QProcess process;
  QByteArray errors;
  qint64 quitMs = 0;
};

// The board program the application started, as its log names it; 0: none yet.
qint64 startedBoard(const QTemporaryDir& home) {
  QFile log(home.filePath(QStringLiteral("ostrevin.log")));
  if (!log.open(QIODevice::ReadOnly)) return 0;
  static const QRegularExpression started(QStringLiteral("started the built-in board, pid (\\d+),"));
  const auto m = started.match(QString::fromUtf8(log.readAll()));
  return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

bool processGone(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 || text.mid(close + 2, 1) == "Z";
}

// Whether a top-level window of ostrevin as large as the board window is
// shown on the display.
bool boardWindowShown(const QString& display) {
  static const QRegularExpression line(
      QStringLiteral(R"((0x[0-9a-f]+) "ostrevin": \("ostrevin" "ostrevin"\)\s+(\d+)x(\d+))"));
  for (auto it = line.globalMatch(windowTree(display)); it.hasNext();) {
    const auto m = it.next();
    if (m.captured(2).toInt() < 400 || m.captured(3).toInt() < 300) continue;
    QProcess info;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    info.setProcessEnvironment(env);
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), m.captured(1)});
    if (!info.waitForFinished(kStopBound)) {
      testsupport::stopProgram(info);
      continue;
    }
    if (info.readAllStandardOutput().contains("Map State: IsViewable")) return true;
  }
  return false;
}

}  // namespace

TEST(AppDelegateProgram, WithoutATraySaysSoOnceAndQuitsOnSigterm) {
  testsupport::VirtualDisplay display;
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
  QTemporaryDir home;
  Ostrevin app(display.name(), home);
  ASSERT_TRUE(app.waitForLaunch()) << app.errors.toStdString();
  EXPECT_EQ(app.errors.count(kNoTrayNotice), 1) << app.errors.toStdString();
  EXPECT_TRUE(app.errors.contains("ostrevin: global shortcuts "));
  const auto status = app.terminate();
  ASSERT_TRUE(status) << "SIGTERM did not end ostrevin in time";
  EXPECT_EQ(*status, 0) << app.errors.toStdString();
  EXPECT_EQ(app.errors.count(kNoTrayNotice), 1);
}

TEST(AppDelegateProgram, ShowsItsIconInTheTrayAndQuitsOnSigterm) {
  const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
  if (trayer.isEmpty()) GTEST_SKIP() << "no tray program (trayer) is installed";
  testsupport::VirtualDisplay display;
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";

  // Under load the tray has, rarely, never shown its panel; one more start
  // gets past that before the test counts it as missing.
  std::unique_ptr<testx11::Child> tray;
  for (int attempt = 0; attempt < 2 && !tray; ++attempt) {
    tray = std::make_unique<testx11::Child>(
        trayer,
        QStringList{"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"},
        QStringList{QStringLiteral("DISPLAY=") + display.name()});
    const bool shown = tray->started() && testsupport::spinUntil(
        [&] { return windowTree(display.name()).contains(QStringLiteral("(\"panel\" \"trayer\")")); },
        kDisplayStartBound);
    if (!shown) tray.reset();
  }
  ASSERT_TRUE(tray) << "the tray did not come up";

  QTemporaryDir home;
  Ostrevin app(display.name(), home);
  ASSERT_TRUE(app.waitForLaunch()) << app.errors.toStdString();
  EXPECT_FALSE(app.errors.contains(kNoTrayNotice)) << app.errors.toStdString();
  // The icon is a window of ours embedded in the tray's panel.
  const bool embedded = testsupport::spinUntil(
      [&] { return panelHolds(windowTree(display.name()), QStringLiteral("(\"ostrevin\" \"ostrevin\")")); },
      kDisplayStartBound);
  EXPECT_TRUE(embedded) << windowTree(display.name()).toStdString();

  const auto status = app.terminate();
  ASSERT_TRUE(status) << "SIGTERM did not end ostrevin in time";
  EXPECT_EQ(*status, 0) << app.errors.toStdString();
}

// A session's logout sends SIGTERM with the board window open: ostrevin ends
// as "Quit ostrevin" does, within the quit's bound, and its board with it.
TEST(AppDelegateProgram, QuitsOnSigtermWithTheBoardWindowOpenAndStopsItsBoard) {
  testsupport::VirtualDisplay display;
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
  QTemporaryDir home;
  Ostrevin app(display.name(), home, {QStringLiteral("kesp://board")});
  ASSERT_TRUE(app.waitForLaunch()) << app.errors.toStdString();
  ASSERT_TRUE(testsupport::spinUntil([&] { return boardWindowShown(display.name()); }, kLaunchBound))
      << windowTree(display.name()).toStdString();
  qint64 board = 0;
  ASSERT_TRUE(testsupport::spinUntil([&] { return (board = startedBoard(home)) > 0; }, kLaunchBound));

  const auto status = app.terminate();
  ASSERT_TRUE(status) << "SIGTERM did not end ostrevin within " << kQuitBound << " ms";
  EXPECT_EQ(*status, 0) << app.errors.toStdString();
  // The board was stopped before ostrevin ended, not left to notice later.
  EXPECT_TRUE(processGone(board)) << "ostrevin ended after " << app.quitMs << " ms, its board still runs";
  if (!processGone(board)) ::kill(static_cast<pid_t>(board), SIGKILL);
}
