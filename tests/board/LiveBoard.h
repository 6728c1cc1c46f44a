#pragma once

// The real board program on an ephemeral loopback port with a scratch data
// folder, for the board window's tests over real data.
#include "app/AppDelegate.h"
#include "board/window/BoardWindow.h"
#include "board/window/BoardWindowModelLive.h"
#include "board/window/BoardWindowURL.h"
#include "platform/Defaults.h"
#include "support/BoardProcess.h"
#include "support/LoopbackServer.h"
#include "support/X11Session.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <optional>

namespace liveboard {

inline constexpr int kStartBound = 20000;   // ms for the board program to answer
inline constexpr int kLoadBound = 15000;    // ms for the window's model to load
inline constexpr int kRequestBound = 10000;  // ms for one request
inline constexpr int kStopBound = 5000;

// This test program run again in a child on `display` (through xcb), with only
// `test` selected and `extraEnv` (NAME=value) set; the child is killed when it
// has not ended within `bound` ms.
struct DisplayRun {
  bool started = false;
  bool ended = false;
  QProcess::ExitStatus status = QProcess::NormalExit;
  int code = -1;
  QByteArray output;
};
inline DisplayRun runOnDisplay(const QString& display, const QString& test, int bound,
                               const QStringList& extraEnv = {}) {
  DisplayRun run;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  for (const QString& kv : extraEnv) env.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=") + test, QStringLiteral("--gtest_also_run_disabled_tests")});
  run.started = child.waitForStarted(kRequestBound);
  if (!run.started) return run;
  run.ended = testsupport::spinUntil([&] { return child.state() == QProcess::NotRunning; }, bound);
  if (!run.ended) {
    child.kill();
    child.waitForFinished(kStopBound);
  }
  run.output = child.readAll();
  run.status = child.exitStatus();
  run.code = child.exitCode();
  return run;
}

// Whether the child run started, ended in time and passed its one test.
inline ::testing::AssertionResult passedOnDisplay(const DisplayRun& run) {
  if (!run.started) return ::testing::AssertionFailure() << "the run on the virtual display did not start";
  if (!run.ended) return ::testing::AssertionFailure() << "the run on the virtual display did not end: " << run.output.toStdString();
  if (run.status != QProcess::NormalExit || run.code != 0 || !run.output.contains("[  PASSED  ] 1 test"))
    return ::testing::AssertionFailure() << "exit code " << run.code << ": " << run.output.toStdString();
  return ::testing::AssertionSuccess();
}

// A click of the first button through the X server at `at` in `w`, as the
// person's pointer gives it. The point goes to the tool in the coordinates
// of `w`'s window, so that a window the window manager has just framed or
// moved is still clicked where meant.
inline bool clickThroughX(QWidget* w, QPoint at) {
  const QPoint inWindow = w->mapTo(w->window(), at);
  return testx11::runTool(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(w->window()->winId()),
                           QString::number(inWindow.x()), QString::number(inWindow.y()), QStringLiteral("click"),
                           QStringLiteral("1")});
}

// For a child run without a session bus (the appearance is then read from the
// palette) and with its settings and caches in `home`.
inline QStringList homeWithoutBus(const QTemporaryDir& home) {
  QStringList env{QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + home.filePath(QStringLiteral("no-bus"))};
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    env << QString::fromLatin1(name) + u'=' + home.filePath(QString::fromLatin1(name));
  return env;
}

// The shared launcher, with the calls the window tests make: a JSON answer,
// or nothing when the board did not answer with success.
class Board {
 public:
  explicit Board(const QString& data) : process(made(data)), port(process.port()) {}
  QString base() const { return process.base(); }

  std::optional<QJsonObject> call(const QString& path, const std::optional<QJsonObject>& body = std::nullopt) {
    const testsupport::Reply reply = body ? process.post(path, *body) : process.get(path);
    if (!reply.ok()) return std::nullopt;
    return reply.object();
  }
  bool up() {
    return process.started() &&
           testsupport::spinUntil([&] { return call(QStringLiteral("/__notes/projects")).has_value(); }, kStartBound);
  }

  testsupport::BoardProcess process;
  int port;

 private:
  static const QString& made(const QString& folder) {
    QDir().mkpath(folder);
    return folder;
  }
};

// A home of its own for a test: the defaults store in force, the board
// program on its data folder, and one project made from the folder "shop".
struct LiveHome {
  QTemporaryDir home;
  Defaults defaults{home.filePath(QStringLiteral("defaults.json"))};
  Board board{home.filePath(QStringLiteral("data"))};
  QString project;

  LiveHome() { Defaults::setStandard(&defaults); }
  // The board answers and the project is added; false when either failed.
  bool ready() {
    if (!board.up()) return false;
    const QString folder = home.filePath(QStringLiteral("shop"));
    if (!QDir().mkpath(folder)) return false;
    const auto added = board.call(QStringLiteral("/__notes/projects/add"), QJsonObject{{"path", folder}});
    if (!added) return false;
    project = added->value(QStringLiteral("id")).toString();
    return !project.isEmpty();
  }
  // Saves a kesp in the project; its answer, or nothing when it failed.
  std::optional<QJsonObject> save(const QJsonObject& kesp) {
    return board.call(QStringLiteral("/__notes/p/") + project + QStringLiteral("/"), kesp);
  }
};

// Points the board window's live model at a test's board, and puts the
// window's and the address handler's hooks back as they were when it goes,
// also when a test stops early.
class WindowOnBoard {
 public:
  explicit WindowOnBoard(const Board& board)
      : window_(BoardWindowController::hooks()), links_(BoardURLHandler::hooks()) {
    qputenv("KESP_BOARD_PORT", QByteArray::number(board.port));
    BoardWindowModelLive::install();
  }
  ~WindowOnBoard() {
    delegate_.reset();
    BoardWindowController::hooks() = window_;
    BoardURLHandler::hooks() = links_;
    qunsetenv("KESP_BOARD_PORT");
  }
  WindowOnBoard(const WindowOnBoard&) = delete;
  WindowOnBoard& operator=(const WindowOnBoard&) = delete;

  // The status menu's "Open board", with the shell's own wiring to the
  // board; the window it opened, if any.
  BoardWindowController* openFromMenu() {
    AppDelegate::Hooks hooks;
    hooks.windows.showBoard = AppDelegate::defaultHooks().windows.showBoard;
    delegate_ = std::make_unique<AppDelegate>(hooks);
    delegate_->openBoard();
    return BoardWindowController::shared();
  }

 private:
  BoardWindowController::Hooks window_;
  BoardURLHandler::Hooks links_;
  std::unique_ptr<AppDelegate> delegate_;
};

}  // namespace liveboard
