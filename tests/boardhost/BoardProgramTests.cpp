// The supervisor with the real board program from the bundle's resources, on
// an ephemeral loopback port, and the ostrevin application as users start it.
#include "boardhost/BoardServer.h"
#include "boardhost/BoardServerProbe.h"

#include "BoardHostSupport.h"
#include "support/LoopbackServer.h"
#include "support/Ports.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

using boardhost_test::contents;
using boardhost_test::kProgramBound;
using boardhost_test::processGone;
using boardhost_test::ScopedEnv;
using testsupport::spinUntil;
using State = BoardServer::State;

namespace {

constexpr int kGoneAfterQuit = 2000;    // ms: no board may outlive its application longer
// The bundle folder is a string literal supplied by the build and is joined to the rest at compile
// time.
const QString kResources = QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources");

bool haveBoardProgram() { return QFileInfo(kResources + "/ostrevin-board").isExecutable(); }

// Unlike a check, this records no failure when the probe stays silent: the result is simply false,
// so it can be polled inside spinUntil.
bool answers(int port) {
  std::optional<bool> result;
  probeBoard(port, [&result](bool a) { result = a; });
  spinUntil([&] { return result.has_value(); }, kProgramBound);
  return result.value_or(false);
}

// The pid of the board the log says was started last.
qint64 startedBoardPid(const QString& log) {
  // No log yet, or no such line in it, gives 0, which callers read as "not started so far".
  QFile f(log);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  // The comma after the digits matters while the application is still writing: a line cut off
  // within the pid does not match, so a shortened number is never returned.
  static const QRegularExpression started(QStringLiteral("started the built-in board, pid (\\d+),"));
  qint64 pid = 0;
  // Later matches overwrite earlier ones: with "pid 41," and then "pid 57," in the log, the result
  // is 57.
  for (auto it = started.globalMatch(QString::fromUtf8(f.readAll())); it.hasNext();) pid = it.next().captured(1).toLongLong();
  return pid;
}

// Gives each test its own data folder, log and port. Tests either run a supervisor in this process
// through make() or start the whole application with the same port and data folder.
class RealBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here also keeps the test body from running, but TearDown still runs, which is one
    // reason it checks for a missing server.
    if (!haveBoardProgram()) GTEST_SKIP() << "the board program is not built";
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(data);
    port = testsupport::freePort();
    ASSERT_GT(port, 0);
    // Created here and not with the members, because the port is known only now. It has to be in
    // place before make() builds a server.
    portSetting = std::make_unique<ScopedEnv>("KESP_BOARD_PORT", QByteArray::number(port));
  }
  void TearDown() override {
    if (server) server->stop();
  }

  // Keeps the real launcher and probe from the default set and redirects only the resources and
  // the log. The fixture owns the server, so the reference is good until the next call or the end
  // of the test.
  BoardServer& make() {
    BoardServer::Deps deps = BoardServer::defaultDeps();
    deps.resources = kResources;
    deps.logPath = log;
    server = std::make_unique<BoardServer>(std::move(deps));
    return *server;
  }

  // The order of the members matters: data and log are built from dir, and home from data.
  // Destruction runs backwards, so the server goes first, then the settings, and the folder last.
  QTemporaryDir dir;
  QString data = dir.filePath("data");
  QString log = dir.filePath("board.log");
  ScopedEnv home{"KESP_HOME", data.toUtf8()};
  std::unique_ptr<ScopedEnv> portSetting;
  int port = 0;
  std::unique_ptr<BoardServer> server;
};

}  // namespace

TEST_F(RealBoard, TheSupervisorStartsTheBoardProgramAndItAnswersTheProbe) {
  BoardServer& s = make();
  s.start();
  ASSERT_TRUE(spinUntil([&] { return s.state() != State::checking(); }, kProgramBound)) << QFile(log).fileName().toStdString();
  ASSERT_EQ(s.state(), State::builtIn()) << BoardServer::statusTitle(s.state()).toStdString();
  EXPECT_TRUE(answers(port));
  const qint64 pid = s.childPid().value_or(0);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(listenerUids(port), (std::vector<unsigned>{::getuid()}));
  // It runs in the data folder.
  EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget(), data);

  s.stop();
  // Checked without waiting, so stop() must not return before the process has ended.
  EXPECT_TRUE(processGone(pid));
  EXPECT_FALSE(answers(port));
  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("started the built-in board, pid %1, cwd %2").arg(pid).arg(data)));
  EXPECT_TRUE(text.contains(QStringLiteral("stopping the built-in board, pid %1").arg(pid)));
}

TEST_F(RealBoard, KillingTheBoardBringsItBack) {
  BoardServer& s = make();
  s.start();
  ASSERT_TRUE(spinUntil([&] { return s.state() == State::builtIn(); }, kProgramBound));
  const qint64 first = s.childPid().value_or(0);
  ASSERT_GT(first, 0);

  ::kill(static_cast<pid_t>(first), SIGKILL);
  // Right after the kill the state may still read built-in with the old pid, so a different pid is
  // required as well. While there is no child, value_or(first) equals `first` and the wait goes
  // on.
  ASSERT_TRUE(spinUntil([&] { return s.childPid().value_or(first) != first && s.state() == State::builtIn(); }, kProgramBound))
      << BoardServer::statusTitle(s.state()).toStdString();
  EXPECT_TRUE(answers(port));
  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  // Status 9 is the number of SIGKILL, reported as a signal and not as an exit code.
  EXPECT_TRUE(text.contains("the built-in board exited (status 9, signal)"));
  EXPECT_TRUE(text.contains("restarting in 1 s"));
}

TEST_F(RealBoard, ARunningBoardOfThisUserIsAdopted) {
  BoardServer& first = make();
  first.start();
  ASSERT_TRUE(spinUntil([&] { return first.state() == State::builtIn(); }, kProgramBound));

  BoardServer::Deps deps = BoardServer::defaultDeps();
  deps.resources = kResources;
  deps.logPath = log;
  // Uses the same port through the environment, finds the first supervisor's board answering
  // there, and so must report it as external and have no child of its own.
  BoardServer second(std::move(deps));
  second.start();
  ASSERT_TRUE(spinUntil([&] { return second.state() != State::checking(); }, kProgramBound));
  EXPECT_EQ(second.state(), State::external());
  EXPECT_FALSE(second.childPid());
  second.stop();
  EXPECT_TRUE(answers(port));  // stopping the adopter leaves the board alone
}

// The application as users start it: it brings up its board on the board
// port, and quitting it, or killing it, leaves no board behind.
TEST_F(RealBoard, TheApplicationsBoardEndsWithTheApplication) {
  // Both rounds use the same port, so the second can bring up its own board only if the first
  // round left none.
  for (const bool quit : {true, false}) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each name serves both as the variable and as the folder under the temporary home, which
    // keeps the user's real settings out of the run.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      env.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
    const QString appLog = home.filePath("board.log");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KESP_NO_PROMPT", "1");
    env.insert("KESP_HOME", data);
    env.insert("KESP_LOG_FILE", appLog);
    env.insert("KESP_BOARD_PORT", QString::number(port));
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"), QStringList());
    ASSERT_TRUE(app.waitForStarted(kProgramBound));
    // The first wait also ends when the application dies; the pid is read again below, so that
    // case is still told apart from a start.
    const bool up = spinUntil([&] { return startedBoardPid(appLog) > 0 || app.state() != QProcess::Running; }, kProgramBound) &&
                    spinUntil([&] { return answers(port); }, kProgramBound);
    const qint64 board = startedBoardPid(appLog);
    if (!up || board <= 0) {
      // Ended before FAIL, which leaves the test at once.
      app.kill();
      app.waitForFinished(kProgramBound);
      FAIL() << "the application brought up no board: " << app.readAllStandardError().toStdString();
    }

    ::kill(static_cast<pid_t>(app.processId()), quit ? SIGTERM : SIGKILL);
    ASSERT_TRUE(app.waitForFinished(kProgramBound));
    // SIGTERM has to lead to an orderly quit with code 0. After SIGKILL there is no exit code
    // worth checking.
    if (quit) {
      EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(app.exitCode(), 0);
    }
    const bool gone = spinUntil([&] { return processGone(board); }, kGoneAfterQuit);
    if (!gone) ::kill(static_cast<pid_t>(board), SIGKILL);
    EXPECT_TRUE(gone) << (quit ? "quitting" : "killing") << " the application left its board running";
  }
}

// At launch the agent files go into the user's home folder (Codex's into
// CODEX_HOME), away from the main thread, and every result line lands in the log.
TEST_F(RealBoard, LaunchWritesTheAgentFilesAndLogsEachResult) {
  QTemporaryDir home;
  const QString user = home.filePath("user");
  const QString codex = home.filePath("codex-home");
  // These two folders exist while .agents is left out on purpose, so the run covers tools that get
  // files and one that is passed over.
  QDir().mkpath(user + "/.claude");
  QDir().mkpath(codex);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", user);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    env.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
  const QString appLog = home.filePath("board.log");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("KESP_NO_PROMPT", "1");
  env.insert("KESP_HOME", data);
  env.insert("KESP_LOG_FILE", appLog);
  env.insert("KESP_BOARD_PORT", QString::number(port));
  env.insert("CODEX_HOME", codex);
  QProcess app;
  app.setProcessEnvironment(env);
  app.start(QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"), QStringList());
  ASSERT_TRUE(app.waitForStarted(kProgramBound));
  // Serves as the end marker: this tool's line is taken to be the last one logged, so the others
  // can be checked once it is there.
  const QString lastTool = "agent setup: Shared agents: " + user + "/.agents not found, nothing written";
  const bool done = spinUntil([&] { return contents(appLog).contains(lastTool.toUtf8()); }, kProgramBound);
  ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
  ASSERT_TRUE(app.waitForFinished(kProgramBound));
  // Checked only after the application has ended, so a failure here does not leave it running.
  ASSERT_TRUE(done) << contents(appLog).toStdString();

  // Hides the fixture's `log`: this is the text of the application's own log.
  const QString log = QString::fromUtf8(contents(appLog));
  // Each line is matched from the end of its stamp to its line feed, so a longer path that merely
  // begins the same way does not count.
  for (const QString& line : {"agent setup: CLI: wrote " + user + "/.local/bin/ostrevin",
                              "agent setup: Claude Code: wrote " + user + "/.claude/commands/kesp.md",
                              "agent setup: Codex: wrote " + codex + "/skills/kesp/SKILL.md"})
    EXPECT_TRUE(log.contains("] " + line + "\n")) << line.toStdString();
  EXPECT_TRUE(QFileInfo(user + "/.local/bin/ostrevin").isExecutable());
  EXPECT_TRUE(QFileInfo::exists(codex + "/skills/kesp/SKILL.md"));
  // CODEX_HOME replaces the default folder, so nothing may appear there.
  EXPECT_FALSE(QFileInfo::exists(user + "/.codex"));
}
