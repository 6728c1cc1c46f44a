// Real processes and sockets: the launcher's child set-up, the end of a board
// when its application is gone, the HTTP probe and the ownership of a port.
#include "boardhost/BoardServer.h"
#include "boardhost/BoardServerProbe.h"

#include "BoardHostSupport.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using boardhost_test::FakeLauncher;
using boardhost_test::contents;
using boardhost_test::processGone;
using boardhost_test::ScopedEnv;
using testsupport::spinUntil;

namespace {

constexpr int kBound = 10000;  // ms: a generous bound on anything a test waits for
// How soon a board must be gone once its application has ended.
constexpr int kGoneAfterParent = 2000;  // ms
// The same number is spelled out in the messages that ABoardOfAnotherUserIsNotAdopted expects, so
// a change here has to be made there too.
constexpr unsigned kNobody = 65534;

// What the exit handler reported. `how` means something only once `seen` is true, so tests wait on
// `seen` first.
struct Ended {
  bool seen = false;
  BoardExit how;
};

// The handler keeps a reference to `ended`, so the caller's object has to live until the exit has
// been reported. A failed launch is recorded with its reason but does not end the test; callers
// that need the child assert on the result themselves.
std::shared_ptr<BoardChild> launchOrFail(BoardLauncher& launcher, const BoardLaunchSpec& spec, Ended& ended) {
  QString error;
  auto child = launcher.launch(spec, [&ended](const std::shared_ptr<BoardChild>&, BoardExit how) {
    ended.seen = true;
    ended.how = how;
  }, &error);
  EXPECT_TRUE(child) << error.toStdString();
  return child;
}

// With `sh -c`, the argument after the script becomes $0 and the next one $1, so the script sees
// "first arg" as $1. The spaces in that argument and in FOO show whether each value arrives as one
// piece.
BoardLaunchSpec shell(const QString& script, const QString& cwd) {
  BoardLaunchSpec spec;
  spec.program = QStringLiteral("/bin/sh");
  spec.arguments = {QStringLiteral("-c"), script, QStringLiteral("sh"), QStringLiteral("first arg")};
  spec.workingFolder = cwd;
  spec.environment = {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("FOO=bar baz")};
  return spec;
}

// A loopback socket of another user, made in a child process that takes that
// user's uid first. It listens, and answers every request with `reply` (or
// nothing when `reply` is empty), until it is ended.
class ForeignListener {
 public:
  ForeignListener(unsigned uid, const QByteArray& reply) {
    int ready[2];
    // Without a pipe, pid_ stays -1 and port_ 0: the destructor has nothing to end, and the test
    // fails on its check of the port.
    if (::pipe(ready) != 0) return;
    // Only system calls run in the child: this process has other threads.
    const QByteArray response =
        reply.isEmpty() ? QByteArray()
                        : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                              QByteArray::number(reply.size()) + "\r\n\r\n" + reply;
    // The child gets only the forking thread, so a heap lock held by another thread at this moment
    // would stay locked in it for good. That is why the response is composed before the fork.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      // The group goes first: once setuid has given up root, the process may no longer change its
      // group.
      if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(1);
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      // The port is left at zero, so bind lets the kernel pick a free one, and getsockname reads
      // back which it was.
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof addr;
      if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0 ||
          ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        ::_exit(1);
      const int port = ntohs(addr.sin_port);
      // Sent only after listen has succeeded, so when the constructor returns with a port,
      // connections to it are already being taken.
      if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(1);
      for (;;) {
        // The silent case: the kernel still completes connections from the backlog, but nobody
        // accepts or answers them. The loop goes back to sleep should a signal ever wake it.
        if (response.isEmpty()) {
          ::pause();
          continue;
        }
        const int c = ::accept(s, nullptr, nullptr);
        if (c < 0) continue;
        char buf[4096];
        // What was asked does not matter, but it has to be read: closing a socket with unread
        // input resets the connection, and the reply could be lost with it.
        [[maybe_unused]] const ssize_t got = ::read(c, buf, sizeof buf);
        [[maybe_unused]] const ssize_t sent = ::write(c, response.constData(), static_cast<size_t>(response.size()));
        ::close(c);
      }
    }
    ::close(ready[1]);
    // The parent has just closed its own write end, so a child that exits early leaves the pipe
    // without writers. The read then returns 0 instead of blocking, and the port stays 0 as the
    // sign of failure.
    if (pid_ > 0 && ::read(ready[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(ready[0]);
  }
  ~ForeignListener() {
    // Also guards the call below: kill with pid -1 would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // The status is not looked at; waiting reaps the child so that no zombie stays behind.
    int status;
    ::waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Turns the probe's callback into a plain return value. A probe that does not report within kBound
// fails the test and counts as no answer.
bool probeAnswers(int port) {
  std::optional<bool> result;
  probeBoard(port, [&result](bool answers) { result = answers; });
  EXPECT_TRUE(spinUntil([&] { return result.has_value(); }, kBound));
  return result.value_or(false);
}

}  // namespace

// Runs only inside a child process started by the tests below: it stands for
// the application, starts a board process and waits to be ended.
TEST(BoardHostHelper, DISABLED_HostABoard) {
  // The variable is set only by the test that starts this program again, so a plain run with
  // disabled tests enabled skips here.
  const QString pidFile = qEnvironmentVariable("OSTREVIN_TEST_PIDFILE");
  if (pidFile.isEmpty()) GTEST_SKIP();
  auto launcher = makeProcessLauncher();
  Ended ended;
  BoardLaunchSpec spec;
  spec.program = QStringLiteral("/bin/sleep");
  spec.arguments = {QStringLiteral("60")};
  spec.workingFolder = QDir::tempPath();
  auto child = launchOrFail(*launcher, spec, ended);
  ASSERT_TRUE(child);
  // Written only after the launch has succeeded, so any text in this file tells the waiting test
  // that the board process exists.
  QFile f(pidFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray::number(child->pid()));
  f.close();
  // The condition is never true: this just keeps the application alive, for at most a minute,
  // until the test kills it.
  spinUntil([] { return false; }, 60000);
}

// One script checks everything through the log: the first line shows $1 and FOO, the second that
// the error stream shares the log, the third the folder. `cat` returns at once only when the input
// is already at its end, so "input ended" is reached without anybody closing anything. The exit
// code 3 must come back as a status, not as a signal.
TEST(BoardLauncherProcess, ChildGetsArgumentsFolderEnvironmentLogAndNullInput) {
  QTemporaryDir dir;
  const QString log = dir.filePath("board.log");
  LogHandle output = BoardServer::logHandleAt(log);
  ASSERT_TRUE(output);
  BoardLaunchSpec spec =
      shell(QStringLiteral("echo \"out:$1:$FOO\"; echo err >&2; pwd; cat; echo \"input ended\"; exit 3"), dir.path());
  spec.outputFd = output.get();
  auto launcher = makeProcessLauncher();
  Ended ended;
  auto child = launchOrFail(*launcher, spec, ended);
  ASSERT_TRUE(child);
  output = LogHandle();  // the child keeps its own copy
  ASSERT_TRUE(spinUntil([&] { return ended.seen; }, kBound));
  EXPECT_FALSE(ended.how.bySignal);
  EXPECT_EQ(ended.how.status, 3);
  EXPECT_FALSE(child->isRunning());
  EXPECT_EQ(contents(log), "out:first arg:bar baz\nerr\n" + QFile::encodeName(dir.path()) + "\ninput ended\n");
}

TEST(BoardLauncherProcess, TerminationWorksEvenWhenTheApplicationIgnoresOrBlocksIt) {
  // Ignored and blocked signals would otherwise pass on to the child.
  struct sigaction ignore {}, old {};
  // /bin/sleep sets up no signal handling of its own, so it would keep an inherited "ignore" and
  // live through terminate().
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &old);
  sigset_t term, oldMask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &oldMask);

  QTemporaryDir dir;
  auto launcher = makeProcessLauncher();
  Ended ended;
  BoardLaunchSpec spec;
  spec.program = QStringLiteral("/bin/sleep");
  spec.arguments = {QStringLiteral("30")};
  spec.workingFolder = dir.path();
  auto child = launchOrFail(*launcher, spec, ended);
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGTERM, &old, nullptr);
  // The old mask and handler are back in place before this check can return, so a failed launch
  // does not leave SIGTERM ignored for the tests that follow.
  ASSERT_TRUE(child);

  child->terminate();
  // The bound of 10 s is shorter than the 30 s sleep, so a child that merely ran to its end cannot
  // pass for one that was terminated.
  ASSERT_TRUE(spinUntil([&] { return ended.seen; }, kBound));
  EXPECT_TRUE(ended.how.bySignal);
  EXPECT_EQ(ended.how.status, SIGTERM);
}

TEST(BoardLauncherProcess, NothingOfTheApplicationLeaksIntoTheChild) {
  QTemporaryDir dir;
  const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  // Descriptors 0 to 2 are standard streams that the child has anyway; only a higher number can
  // show a leak.
  ASSERT_GE(leaked, 3);
  const QString log = dir.filePath("out.log");
  LogHandle output = BoardServer::logHandleAt(log);
  // `$$` is the shell's own pid, so the script looks into its own descriptor table for the number
  // that is open here.
  BoardLaunchSpec spec =
      shell(QStringLiteral("if [ -e /proc/$$/fd/%1 ]; then echo leaked; else echo clean; fi").arg(leaked), dir.path());
  spec.outputFd = output.get();
  auto launcher = makeProcessLauncher();
  Ended ended;
  auto child = launchOrFail(*launcher, spec, ended);
  ::close(leaked);
  ASSERT_TRUE(spinUntil([&] { return ended.seen; }, kBound));
  EXPECT_EQ(contents(log), "clean\n");
}

// Two launches that fail for different causes: a missing program, then a good program with a
// missing working folder. Both must come back from launch itself as a null child with the system's
// error text, and without a call of the exit handler.
TEST(BoardLauncherProcess, AProgramThatCannotRunIsAFailureWithItsReason) {
  QTemporaryDir dir;
  auto launcher = makeProcessLauncher();
  QString error;
  bool exitSeen = false;
  BoardLaunchSpec spec;
  spec.program = dir.filePath("missing-board");
  spec.workingFolder = dir.path();
  auto child = launcher->launch(spec, [&](const std::shared_ptr<BoardChild>&, BoardExit) { exitSeen = true; }, &error);
  EXPECT_FALSE(child);
  EXPECT_EQ(error, "No such file or directory");

  spec.program = QStringLiteral("/bin/true");
  spec.workingFolder = dir.filePath("no-such-folder");
  EXPECT_FALSE(launcher->launch(spec, [&](const std::shared_ptr<BoardChild>&, BoardExit) { exitSeen = true; }, &error));
  EXPECT_EQ(error, "No such file or directory");
  // Gives an exit report that was queued by mistake the chance to arrive; without this the check
  // below could pass too early.
  QCoreApplication::processEvents();
  EXPECT_FALSE(exitSeen);
}

TEST(BoardLauncherProcess, TheBoardEndsWhenItsApplicationIsKilled) {
  QTemporaryDir dir;
  const QString pidFile = dir.filePath("board.pid");
  QProcess host;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("OSTREVIN_TEST_PIDFILE"), pidFile);
  host.setProcessEnvironment(env);
  // Runs this same test program again as the application. The helper test is disabled, so it needs
  // the first flag, and the filter keeps the other tests out.
  host.start(QCoreApplication::applicationFilePath(),
             {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=BoardHostHelper.*")});
  // Also stops waiting when the host has ended, so a helper that failed shows up at once and not
  // after the whole bound.
  ASSERT_TRUE(spinUntil([&] { return !contents(pidFile).isEmpty() || host.state() == QProcess::NotRunning; }, kBound));
  // Empty or unreadable text converts to 0, which the next check catches before the number is used
  // as a pid.
  const qint64 board = contents(pidFile).toLongLong();
  ASSERT_GT(board, 0) << host.readAll().toStdString();
  EXPECT_FALSE(processGone(board));

  ::kill(static_cast<pid_t>(host.processId()), SIGKILL);  // the application ends without any shut-down
  ASSERT_TRUE(host.waitForFinished(kBound));
  // The board is not a child of this process, so its end cannot be waited for directly; its entry
  // in /proc is polled instead.
  const bool gone = spinUntil([&] { return processGone(board); }, kGoneAfterParent);
  // Ends a board that survived before the failure is recorded; its sleep could otherwise go on for
  // up to a minute.
  if (!gone) ::kill(static_cast<pid_t>(board), SIGKILL);
  EXPECT_TRUE(gone) << "the board outlived its application";
}

// The body alone decides: status 500 with an empty project array is an answer, while status 200
// with a string under "projects" is not. Exactly one GET per probe is expected, so a probe that
// retried would fail here.
TEST(BoardProbe, AnswersOnlyWithAProjectListWhateverTheStatus) {
  struct Case {
    int status;
    std::string body;
    bool answers;
  };
  const Case cases[] = {
      {200, R"({"projects":[{"id":"a"}]})", true},
      {500, R"({"projects":[]})", true},
      {200, R"({"projects":"none"})", false},
      {404, "not found", false},
  };
  for (const Case& c : cases) {
    testsupport::LoopbackServer server([&c](const testsupport::SeenRequest&) {
      return testsupport::CannedReply{c.status, "application/json", c.body};
    });
    EXPECT_EQ(probeAnswers(server.port()), c.answers) << c.body;
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/__notes/projects");
  }
}

TEST(BoardProbe, NothingListeningAndASilentListenerAreNoAnswer) {
  int port = 0;
  {
    // Borrows a port from a server that is destroyed at the end of the block, which leaves a port
    // where nothing listens.
    testsupport::LoopbackServer closed([](const testsupport::SeenRequest&) { return testsupport::CannedReply{}; });
    port = closed.port();
  }
  EXPECT_FALSE(probeAnswers(port));

  // Accepts the connection but never replies: the probe gives up on its own.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes the connection from the backlog although accept is never called. The
  // probe therefore connects and has to end by its own time limit, which must lie below kBound.
  ASSERT_EQ(::listen(s, 4), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  EXPECT_FALSE(probeAnswers(ntohs(addr.sin_port)));
  ::close(s);
}

TEST(BoardOwnership, ASocketOfThisUserIsFoundAsThisUsers) {
  testsupport::LoopbackServer server([](const testsupport::SeenRequest&) { return testsupport::CannedReply{}; });
  EXPECT_EQ(listenerUids(server.port()), (std::vector<unsigned>{::getuid()}));
  EXPECT_EQ(listenerPid(server.port()), static_cast<qint64>(::getpid()));
}

// The kernel's socket table and the text tables name the same listeners:
// on the loopback and on every address, IPv4 and IPv6, and never a socket
// that is only bound.
TEST(BoardOwnership, TheKernelAndTheTextTablesNameTheSameListeners) {
  // The port is of no interest here. An empty optional means the kernel could not be asked, while
  // an empty list would mean that nobody listens.
  ASSERT_TRUE(listenerUidsAskingTheKernel(1).has_value()) << "no socket diagnostics here";
  struct Case {
    int family;
    const char* address;
    bool listens;
  };
  const Case cases[] = {
      {AF_INET, "127.0.0.1", true}, {AF_INET, "0.0.0.0", true}, {AF_INET6, "::1", true},
      {AF_INET6, "::", true},       {AF_INET, "127.0.0.1", false},
  };
  // Joins the IPv4 and IPv6 tables, skipping one that does not exist. Uids are appended without
  // merging, so a listener found twice would differ from the single uid expected.
  const auto textTables = [](int port) {
    std::vector<unsigned> uids;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      QFile table(QString::fromLatin1(path));
      if (!table.open(QIODevice::ReadOnly)) continue;
      const std::vector<unsigned> some = listenerUidsIn(table, port);
      uids.insert(uids.end(), some.begin(), some.end());
    }
    return uids;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + (c.listens ? " listening" : " only bound"));
    const int s = ::socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (c.family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      ::inet_pton(AF_INET, c.address, &a->sin_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, c.address, &a->sin6_addr);
      len = sizeof *a;
    }
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
      ::close(s);
      continue;  // no IPv6 in this sandbox
    }
    if (c.listens) {
      ASSERT_EQ(::listen(s, 4), 0);
    }
    // The bind asked for port 0, so the real number is known only from here on.
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(c.family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                               : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    const std::vector<unsigned> expected = c.listens ? std::vector<unsigned>{::getuid()} : std::vector<unsigned>{};
    // An empty optional does not equal an empty list, so in the bound-only case the kernel query
    // must really have answered "no listener".
    EXPECT_EQ(listenerUidsAskingTheKernel(port), expected);
    EXPECT_EQ(textTables(port), expected);
    EXPECT_EQ(listenerUids(port), expected);
    EXPECT_EQ(listenerPid(port), c.listens ? std::optional<qint64>(::getpid()) : std::nullopt);
    ::close(s);
  }
}

TEST(BoardOwnership, ABoardOfAnotherUserIsNotAdopted) {
  if (::getuid() != 0) GTEST_SKIP() << "making a socket of another user needs root";
  QTemporaryDir dir;
  struct Case {
    QByteArray reply;
    QString why;
  };
  // The first listener answers like a board; the second stays silent, so there the probe has to
  // give up before the owner of the port decides. Both end in the same state and differ only in
  // the logged line, where %1 is the port.
  const Case cases[] = {
      {R"({"projects":[]})", "a board of another user (uid 65534) answers on %1: not using it"},
      {"", "another user (uid 65534) listens on %1: no board is started there"},
  };
  for (const Case& c : cases) {
    ForeignListener foreign(kNobody, c.reply);
    ASSERT_GT(foreign.port(), 0);
    EXPECT_EQ(listenerUids(foreign.port()), (std::vector<unsigned>{kNobody}));

    // Declared before the server, so the setting is undone only after the server has been
    // destroyed.
    ScopedEnv port{"KESP_BOARD_PORT", QByteArray::number(foreign.port())};
    auto launcher = std::make_shared<FakeLauncher>();
    QStringList lines;
    BoardServer::Deps deps = BoardServer::defaultDeps();
    // Records launch requests without starting anything, which lets the test prove below that no
    // board was attempted.
    deps.launcher = launcher;
    deps.log = [&lines](const QString& line) { lines << line; };
    deps.logPath = dir.filePath("board.log");
    BoardServer server(std::move(deps));
    server.start();
    ASSERT_TRUE(spinUntil([&] { return server.state() != BoardServer::State::checking(); }, kBound));
    EXPECT_EQ(server.state(), BoardServer::State::down("port taken"));
    EXPECT_TRUE(lines.contains(c.why.arg(foreign.port()))) << lines.join("\n").toStdString();
    EXPECT_TRUE(launcher->specs.empty());
    server.stop();
  }
}
