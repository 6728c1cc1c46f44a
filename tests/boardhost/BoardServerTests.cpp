// The board supervisor's rules, driven by a scripted launcher, a scripted
// probe and a manual clock.
#include "boardhost/BoardServer.h"
#include "boardhost/BoardServerProbe.h"
#include "platform/Defaults.h"
#include "platform/fake/ManualScheduler.h"

#include "BoardHostSupport.h"
#include "support/HeapInUse.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

using namespace std::chrono_literals;
using boardhost_test::FakeLauncher;
using boardhost_test::ScopedEnv;
using State = BoardServer::State;

namespace {

// Fixed uid that make() gives the server as its own, so the ownership checks do not depend on who
// runs the tests.
constexpr unsigned kMe = 1000;
constexpr unsigned kSomeoneElse = 1234;

// A failed ASSERT_TRUE leaves only this helper: the failure is recorded, but the caller carries
// on. The execute permission is set after the content has been written and closed.
void makeExecutable(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("#!/bin/sh\n");
  f.close();
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Each test sets the scripted world (answering, owners, holder, launcher), builds a server with
// make(), calls start() and then lets work run. settle() runs what is queued without moving the
// clock, advance() moves it, and crash() ends the newest board. The server reaches that world only
// through the callbacks in Deps, which read these fields when they are called, so a test can
// change a field in the middle of a run and the next probe or owner lookup sees it. The results
// are read back from state(), lines, probes and launcher->specs.
class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    resources = dir.filePath(QStringLiteral("resources"));
    QDir().mkpath(resources);
    makeExecutable(resources + QStringLiteral("/ostrevin-board"));
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
  }

  // Replaces the server of an earlier call, so a reference returned before is dangling afterwards.
  // An empty argument selects the resources folder that SetUp filled with an executable board
  // program; another folder lets a test run without one.
  BoardServer& make(const QString& withResources = {}) {
    BoardServer::Deps d;
    d.launcher = launcher;
    d.probe = [this](int port, std::function<void(bool)> done) {
      ++probes;
      probedPorts.push_back(port);
      // The answer is fixed when the probe is made, but delivered later through the main queue. A
      // test that flips answering after this point changes the next probe, not this one, and no
      // result arrives before settle() or advance() runs the queue.
      const bool answers = answering;
      platform::onMain([done = std::move(done), answers] { done(answers); });
    };
    // The port argument is ignored: a test has one port in play, and owners describes whoever
    // listens on it.
    d.listenerUids = [this](int) { return owners; };
    d.listenerPid = [this](int) { return holder; };
    d.uid = kMe;
    d.log = [this](const QString& line) { lines << line; };
    // Read through a callback, so a test may change base up to the moment the server asks for it.
    d.base = [this] { return base; };
    d.resources = withResources.isEmpty() ? resources : withResources;
    d.bundle = QStringLiteral("/opt/ostrevin/lib/ostrevin");
    d.logPath = dir.filePath(QStringLiteral("logs/board.log"));
    // The new server is constructed before the assignment destroys the old one. Tests that must
    // not have two at once reset the pointer first.
    server = std::make_unique<BoardServer>(std::move(d));
    return *server;
  }

  void settle() { clock.scheduler.drain(); }
  void advance(std::chrono::milliseconds by) { clock.scheduler.advance(by); }
  // The newest board ends by itself.
  void crash(int status = 1) {
    // Without a launched board there is nothing to end, so the helper stops here instead of
    // dereferencing an empty pointer.
    ASSERT_TRUE(launcher->last());
    launcher->last()->end(BoardExit{status, false});
    // Handles the exit and any probe it sets off, but no time passes: a restart that was scheduled
    // with a delay is still pending when crash() returns.
    settle();
  }
  qsizetype count(const QString& line) const { return lines.count(line); }

  // Declared first and so destroyed last: the manual clock outlives the server, whose timers are
  // scheduled on it.
  platform::fake::ScopedManualScheduler clock;
  // Must stay above dataHome, whose initializer already asks this folder for a path. Members are
  // initialized in the order of their declaration.
  QTemporaryDir dir;
  QString resources;
  // Agrees with no port in base, which names 7790, so a test can tell from the port used which of
  // the two settings won.
  ScopedEnv port{"KESP_BOARD_PORT", QByteArray("7791")};
  ScopedEnv dataHome{"KESP_HOME", dir.filePath(QStringLiteral("data")).toUtf8()};
  ScopedEnv cloud{"KESP_CLOUD", std::nullopt};
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  bool answering = false;
  // The default is a listener of the server's own user, so an answering board may be adopted
  // unless a test says otherwise.
  std::vector<unsigned> owners{kMe};
  std::optional<qint64> holder;  // a process of this user holding the port
  int probes = 0;
  std::vector<int> probedPorts;
  QStringList lines;
  QString base = QStringLiteral("http://127.0.0.1:7790");
  // Declared last and so destroyed first, while the fields its callbacks use through the captured
  // this pointer still exist.
  std::unique_ptr<BoardServer> server;
};

}  // namespace

TEST(BoardServerRules, PortComesFromTheSettingElseFromALoopbackBase) {
  struct Case {
    std::optional<QString> setting;
    QString base;
    std::optional<int> port;
  };
  // A setting that is a whole number wins over the base, even when it is no usable port; any other
  // text falls back to the base. 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits, so the
  // table asks for 0. The twenty nines do not fit in 64 bits either and count as no number, which
  // gives the 7790 of the base. Without a setting, only a loopback host yields a port, with 80 for
  // plain http that names none.
  const Case cases[] = {
      {QStringLiteral("7791"), QStringLiteral("http://example.com:9"), 7791},
      {QStringLiteral("+7792"), QStringLiteral("http://127.0.0.1:7790"), 7792},
      {QStringLiteral("-5"), QStringLiteral("http://127.0.0.1:7790"), -5},  // read as written; start refuses it
      {QStringLiteral("77a"), QStringLiteral("http://127.0.0.1:7790"), 7790},
      // Digits only, as the board client reads the same setting: both then agree on the board's port.
      {QStringLiteral("7791\n"), QStringLiteral("http://127.0.0.1:7790"), 7790},
      {QStringLiteral("+"), QStringLiteral("http://127.0.0.1:7790"), 7790},
      {QStringLiteral("99999999999999999999"), QStringLiteral("http://127.0.0.1:7790"), 7790},
      {QStringLiteral("4294967297"), QStringLiteral("http://127.0.0.1:7790"), 0},  // a number, but no port: refused
      {QStringLiteral(" 7791"), QStringLiteral("http://127.0.0.1:7790"), 7790},
      {std::nullopt, QStringLiteral("http://localhost"), 80},
      {std::nullopt, QStringLiteral("https://LOCALHOST:8443"), 8443},
      {std::nullopt, QStringLiteral("http://[::1]:9000"), 9000},
      {std::nullopt, QStringLiteral("http://127.0.0.1:7790"), 7790},
      {std::nullopt, QStringLiteral("http://example.com:7790"), std::nullopt},
      {std::nullopt, QStringLiteral("http://10.0.0.2:7790"), std::nullopt},
  };
  // The message prints "-" for an absent setting, so a failing row can be told from the others.
  for (const Case& c : cases)
    EXPECT_EQ(BoardServer::portFor(c.setting, c.base), c.port) << c.setting.value_or("-").toStdString() << " "
                                                               << c.base.toStdString();
}

// The reason of a down state appears in brackets, and an empty reason must drop the brackets too.
TEST(BoardServerRules, StatusLineTitles) {
  EXPECT_EQ(BoardServer::statusTitle(State::checking()), "Board: starting");
  EXPECT_EQ(BoardServer::statusTitle(State::builtIn()), "Board: running (built in)");
  EXPECT_EQ(BoardServer::statusTitle(State::external()), "Board: using the one already running");
  EXPECT_EQ(BoardServer::statusTitle(State::down("no answer")), "Board: not running, see log (no answer)");
  EXPECT_EQ(BoardServer::statusTitle(State::down("")), "Board: not running, see log");
}

TEST(BoardServerRules, BoardEnvironmentAddsPathVersionAndSyncAddress) {
  const QStringList env = BoardServer::boardEnvironment({"PATH=/usr/bin", "LANG=C", "KESP_APP_VERSION=old"},
                                                        "/b/resources", "1.2.3", std::nullopt);
  // The resources folder goes in front, so programs there are found first, and /usr/local/bin is
  // added behind the inherited entries.
  EXPECT_TRUE(env.contains("PATH=/b/resources:/usr/bin:/usr/local/bin"));
  EXPECT_TRUE(env.contains("LANG=C"));
  EXPECT_TRUE(env.contains("KESP_APP_VERSION=1.2.3"));
  EXPECT_TRUE(env.contains("VESK_APP_VERSION=1.2.3"));
  // The inherited version must be replaced and not merely joined by a second entry: with
  // duplicates, which one a program sees would depend on how it searches its environment.
  EXPECT_FALSE(env.contains("KESP_APP_VERSION=old"));
  EXPECT_TRUE(env.contains("KESP_CLOUD_DEFAULT=off"));
  EXPECT_TRUE(env.contains("VESK_CLOUD_DEFAULT=off"));

  // With no inherited PATH a default list of system folders takes its place. An empty version
  // still yields the variable, with nothing after the equals sign, and a given sync address
  // replaces "off".
  const QStringList bare = BoardServer::boardEnvironment({}, "/b/resources", "", QStringLiteral("https://sync.example"));
  EXPECT_TRUE(bare.contains("PATH=/b/resources:/usr/bin:/bin:/usr/sbin:/sbin:/usr/local/bin"));
  EXPECT_TRUE(bare.contains("KESP_APP_VERSION="));
  EXPECT_TRUE(bare.contains("KESP_CLOUD_DEFAULT=https://sync.example"));
}

// Only a JSON object whose "projects" is an array counts. The same object wrapped in an array, an
// error object, a web page and an empty body are all refused, so some other web server on the port
// is not mistaken for a board.
TEST(BoardServerRules, AnswerIsAnObjectWithAProjectList) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"projects":[]})", true},
      {R"({"projects":[{"id":"a"}],"guess":"a"})", true},
      {R"({"projects":{}})", false},
      {R"({"error":"nope"})", false},
      {R"([{"projects":[]}])", false},
      {"<html>not found</html>", false},
      {"", false},
  };
  for (const auto& [body, answers] : cases) EXPECT_EQ(isBoardAnswer(body), answers) << body;
}

TEST(BoardServerRules, ListenerOwnersReachableFromLoopback) {
  // 0x1E6F = 7791. Addresses as the kernel prints them on a little-endian machine.
  const QByteArray tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1E6F 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1\n"
      "   1: 00000000:1E6F 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1234        0 112 1\n"
      "   2: 0100007F:1E6F 0100007F:C000 01 00000000:00000000 00:00000000 00000000  4321        0 113 1\n"
      "   3: 0200000A:1E6F 00000000:0000 0A 00000000:00000000 00:00000000 00000000  5555        0 114 1\n"
      "   4: 0100007F:1E70 00000000:0000 0A 00000000:00000000 00:00000000 00000000  6666        0 115 1\n";
  // Listening on 127.0.0.1 and on every address count; a connection (01), a
  // listener on another address and one on another port do not.
  EXPECT_EQ(listenerUidsIn(tcp, 7791), (std::vector<unsigned>{1000, 1234}));

  const QByteArray tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:1E6F 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1001        0 1 1\n"
      "   1: 00000000000000000000000000000000:1E6F 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1002        0 2 1\n"
      "   2: 0000000000000000FFFF00000100007F:1E6F 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1003        0 3 1\n"
      "   3: 000080FE00000000FF005452E1B2FEA7:1E6F 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1004        0 4 1\n";
  // The first three can be reached through loopback; 1004 listens on the link-local address only
  // and is left out.
  EXPECT_EQ(listenerUidsIn(tcp6, 7791), (std::vector<unsigned>{1001, 1002, 1003}));
}

namespace {

// A /proc/net/tcp table of a computer with many connections, made as it is
// read (`connections` established ones, then one listener of uid 1000 on
// 7791), noting the most heap the reader held at any read.
class CrowdedTable : public QIODevice {
 public:
  explicit CrowdedTable(int connections) : left_(connections) {
    line_ = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    // Measured after the header row has been stored, so the table's own first line is not charged
    // to the reader.
    base_ = heapInUse();
  }
  // A sequential device has no size to ask for and cannot seek, so the reader has to take the rows
  // as they come.
  bool isSequential() const override { return true; }
  // The values are unsigned: if the heap never rose above the starting level, the subtraction
  // would wrap to a huge number, so that case gives 0.
  std::size_t mostHeapHeld() const { return most_ > base_ ? most_ - base_ : 0; }

 protected:
  qint64 readData(char* data, qint64 max) override {
    // Sampled at the start of each read, when the heap still holds whatever the reader kept from
    // the rows before.
    most_ = std::max(most_, heapInUse());
    qint64 out = 0;
    while (out < max) {
      // The next row is made only when the current one is used up; the loop ends early once there
      // are no more rows, and what was copied so far is returned.
      if (at_ == line_.size() && !next()) break;
      // Copies whichever is smaller, the room left or the rest of the row. A row may be split
      // between two reads, and at_ remembers where to go on.
      const qint64 n = std::min<qint64>(max - out, line_.size() - at_);
      std::memcpy(data + out, line_.constData() + at_, static_cast<size_t>(n));
      at_ += n;
      out += n;
    }
    return out;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  // Counts left_ down: values above 0 give a connection, 0 gives the single listener and -1 means
  // the end. A table made with 100000 therefore has 100001 rows after its header.
  bool next() {
    if (left_ < 0) return false;
    char row[200];
    // Connections carry state 01 and uid 4321, so counting one by mistake would show in the
    // result. The remote port stays between 0xC000 and 0xC000 + 0x3FFE = 0xFFFE and always fits
    // four hex digits.
    if (left_ > 0)
      std::snprintf(row, sizeof row,
                    "%6d: 0100007F:1E6F 0100007F:%04X 01 00000000:00000000 00:00000000 00000000  4321        0 %d 1\n",
                    left_, 0xC000 + left_ % 0x3FFF, 100000 + left_);
    else
      std::snprintf(row, sizeof row,
                    "%6d: 0100007F:1E6F 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 99 1\n",
                    left_);
    line_ = QByteArray(row);
    at_ = 0;
    --left_;
    return true;
  }

  int left_;
  QByteArray line_;
  qint64 at_ = 0;
  std::size_t base_ = 0, most_ = 0;
};

}  // namespace

TEST(BoardServerRules, ListenerTableIsReadALineAtATime) {
  // About 15 MB of connections before the listener: the watch reads the
  // table every few seconds, and holding it whole would hold that much.
  CrowdedTable table(100000);
  // QIODevice refuses to read until it is open. The heap peak is recorded during reads, so the
  // table must be parsed before mostHeapHeld() says anything.
  ASSERT_TRUE(table.open(QIODevice::ReadOnly));
  EXPECT_EQ(listenerUidsIn(table, 7791), (std::vector<unsigned>{kMe}));
  // The limit is 1 MiB, far below the size of the table, so a reader that collected the rows would
  // go over it.
  EXPECT_LT(table.mostHeapHeld(), std::size_t{1} << 20);
}

TEST_F(Supervisor, AdoptsABoardOfThisUserAndStartsItsOwnWhenThatOneStops) {
  // Set before start(), so the very first probe finds a board and nothing is launched.
  answering = true;
  BoardServer& s = make();
  s.updateMenu();
  s.start();
  settle();
  EXPECT_EQ(s.state(), State::external());
  EXPECT_TRUE(launcher->specs.empty());
  EXPECT_EQ(lines.value(0), "ostrevin /opt/ostrevin/lib/ostrevin (pid " + QString::number(::getpid()) +
                                "): board port 7791, built-in " + resources + "/ostrevin-board");
  // One line for the adoption; the repeated checks that follow must not start a board.
  EXPECT_EQ(count("a board already answers on 7791: using it"), 1);
  EXPECT_EQ(s.statusItem()->text(), "Board: using the one already running");
  EXPECT_FALSE(s.statusItem()->isVisible());

  advance(10s);  // still answering: nothing changes
  EXPECT_TRUE(launcher->specs.empty());

  answering = false;
  // Long enough for the watch to probe again. It finds silence and launches, and since the new
  // board does not answer yet the state is checking and not built in.
  advance(10s);
  EXPECT_EQ(count("the board on 7791 stopped answering: starting the built-in one"), 1);
  ASSERT_EQ(launcher->specs.size(), 1u);
  EXPECT_EQ(s.state(), State::checking());
}

TEST_F(Supervisor, LaunchesTheBoardProgramAndSeesItAnswer) {
  BoardServer& s = make();
  s.start();
  // The first probe gets no answer and no process holds the port, which is what allows the launch.
  settle();
  ASSERT_EQ(launcher->specs.size(), 1u);
  const BoardLaunchSpec& spec = launcher->specs[0];
  EXPECT_EQ(spec.program, resources + "/ostrevin-board");
  EXPECT_EQ(spec.arguments, (QStringList{"serve", "--no-open", "--port", "7791"}));
  EXPECT_EQ(spec.workingFolder, dir.filePath("data"));
  EXPECT_TRUE(spec.environment.contains("KESP_CLOUD_DEFAULT=off"));
  EXPECT_TRUE(std::any_of(spec.environment.begin(), spec.environment.end(),
                          [&](const QString& e) { return e.startsWith("PATH=" + resources + ":"); }));
  EXPECT_GE(spec.outputFd, 0);  // the log was opened for the board's output
  EXPECT_EQ(count(QStringLiteral("started the built-in board, pid 4000, cwd %1").arg(dir.filePath("data"))), 1);
  EXPECT_EQ(s.state(), State::checking());
  EXPECT_TRUE(s.isStarting());

  answering = true;
  // One waiting interval: the next probe is the first to see answering as true and ends the
  // starting phase.
  advance(250ms);
  EXPECT_EQ(s.state(), State::builtIn());
  EXPECT_EQ(s.backoff(), 1.0);
  EXPECT_EQ(s.statusItem()->text(), "Board: running (built in)");
  EXPECT_FALSE(s.statusItem()->isVisible());
  for (int p : probedPorts) EXPECT_EQ(p, 7791);  // BOARD_PORT wins over the base address
}

TEST_F(Supervisor, WorkingFolderIsTheHomeFolderWithoutADataFolder) {
  // Set on top of the fixture's value and names a folder that was never created, so the server has
  // to fall back.
  ScopedEnv missing{"KESP_HOME", dir.filePath("nowhere").toUtf8()};
  make().start();
  settle();
  ASSERT_EQ(launcher->specs.size(), 1u);
  EXPECT_EQ(launcher->specs[0].workingFolder, QDir::homePath());
}

TEST_F(Supervisor, ABoardThatNeverAnswersIsDownAfterFortyOneProbesAndKeepsRunning) {
  BoardServer& s = make();
  s.start();
  settle();
  // The first waiting probe comes without a delay, so 40 intervals hold 41 probes, at 0, 250, 500
  // and so on up to 10000 ms.
  advance(40 * 250ms);
  EXPECT_EQ(probes, 1 + 41);  // the start's own probe, then the waiting ones
  EXPECT_EQ(s.state(), State::down("no answer"));
  EXPECT_EQ(s.statusItem()->text(), "Board: not running, see log (no answer)");
  EXPECT_TRUE(s.statusItem()->isVisible());
  EXPECT_EQ(s.statusItem()->toolTip(), dir.filePath("logs/board.log"));
  EXPECT_TRUE(launcher->last()->isRunning());
  EXPECT_EQ(launcher->last()->terms, 0);
  // Giving up ends the probing but not the process: the count must stay at 42.
  advance(5s);
  EXPECT_EQ(probes, 1 + 41);
}

TEST_F(Supervisor, ACrashingBoardRestartsWithADoublingBackOffCappedAtOneMinute) {
  BoardServer& s = make();
  s.start();
  settle();
  // The delay doubles from 1 s; after 32 s it would be 64 s and is held at 60 s, which the second
  // 60 confirms.
  const int delays[] = {1, 2, 4, 8, 16, 32, 60, 60};
  for (int delay : delays) {
    const size_t launched = launcher->specs.size();
    crash();
    EXPECT_EQ(s.state(), State::down("restarting"));
    EXPECT_EQ(lines.last(), QStringLiteral("restarting in %1 s").arg(delay));
    // Stops one millisecond short of the delay, so the two checks together pin the restart to the
    // exact moment.
    advance(std::chrono::seconds(delay) - 1ms);
    EXPECT_EQ(launcher->specs.size(), launched) << "restarted before " << delay << " s";
    advance(1ms);
    EXPECT_EQ(launcher->specs.size(), launched + 1) << "not restarted after " << delay << " s";
  }
  EXPECT_EQ(count("the built-in board exited (status 1, exit)"), 8);
}

TEST_F(Supervisor, ABoardThatRanLongerThanThirtySecondsRestartsAfterOneSecond) {
  BoardServer& s = make();
  s.start();
  settle();
  // The first crash schedules 1 s and the second 2 s, which leaves 4 s for the next one.
  crash();
  advance(1s);
  crash();
  advance(2s);  // the back-off now stands at 4 s
  advance(31s);
  // This board ran for 31 s without ever answering, so its running time alone resets the delay.
  // The second field of BoardExit selects "signal" instead of "exit" in the log.
  launcher->last()->end(BoardExit{9, true});
  settle();
  EXPECT_EQ(lines.last(), "restarting in 1 s");
  EXPECT_EQ(count("the built-in board exited (status 9, signal)"), 1);
  // backoff() holds the delay for the next crash: 1 s was just used, so it has doubled to 2 s.
  EXPECT_EQ(s.backoff(), 2.0);
}

TEST_F(Supervisor, AnsweringResetsTheBackOff) {
  BoardServer& s = make();
  s.start();
  settle();
  crash();
  advance(1s);
  crash();
  advance(2s);
  EXPECT_EQ(s.backoff(), 4.0);
  answering = true;
  advance(250ms);
  EXPECT_EQ(s.state(), State::builtIn());
  // Must come before crash(). Otherwise the probe after the exit would find a board and adopt it
  // instead of scheduling a restart.
  answering = false;
  crash();
  EXPECT_EQ(lines.last(), "restarting in 1 s");
}

TEST_F(Supervisor, AnotherBoardTakingThePortIsUsedInsteadOfRestarting) {
  BoardServer& s = make();
  s.start();
  settle();
  crash();  // nothing answers: a restart is due in 1 s
  answering = true;
  // The restart falls due here, but the port is probed again first, so the answering board is
  // adopted and no second launch happens.
  advance(1s);
  EXPECT_EQ(s.state(), State::external());
  EXPECT_EQ(launcher->specs.size(), 1u);

  // A board that ends while another already answers hands over at once.
  answering = false;
  advance(10s);  // the watch starts ours again
  ASSERT_EQ(launcher->specs.size(), 2u);
  answering = true;
  // crash() moves no time, so the hand-over comes from the probe made right after the exit and not
  // from a restart timer.
  crash();
  EXPECT_EQ(count("another board answers on 7791: using it"), 1);
  EXPECT_EQ(s.state(), State::external());
}

TEST_F(Supervisor, ABoardOfAnotherUserIsNeverUsedAndHoldsThePort) {
  struct Case {
    std::vector<unsigned> owners;
    bool answers;
    QString why;
  };
  // One foreign uid among the listeners is enough to refuse, even next to our own, because the
  // answer could have come from either. An unknown owner is refused as well. Silence does not free
  // the port while a foreign listener is on it.
  const Case cases[] = {
      {{kSomeoneElse}, true, "a board of another user (uid 1234) answers on 7791: not using it"},
      {{kMe, kSomeoneElse}, true, "a board of another user (uid 1234) answers on 7791: not using it"},
      {{}, true, "a board answers on 7791 but the owner of its socket cannot be found: not using it"},
      // Silent, but listening: a board of ours could not listen there.
      {{kSomeoneElse}, false, "another user (uid 1234) listens on 7791: no board is started there"},
  };
  for (const Case& c : cases) {
    lines.clear();
    launcher->specs.clear();
    owners = c.owners;
    answering = c.answers;
    BoardServer& s = make();
    s.start();
    settle();
    EXPECT_EQ(s.state(), State::down("port taken"));
    EXPECT_EQ(count(c.why), 1);
    EXPECT_TRUE(launcher->specs.empty());
    advance(10s);  // still there: said once, nothing started
    EXPECT_EQ(count(c.why), 1);
    EXPECT_TRUE(launcher->specs.empty());

    answering = false;  // it went away: ours takes the port
    // Silence is not enough: as the last case shows, a foreign owner blocks the port even when
    // nothing answers.
    owners.clear();
    advance(10s);
    EXPECT_EQ(launcher->specs.size(), 1u);
    EXPECT_EQ(s.state(), State::checking());
    // Ends this server before the next round, so that make() does not build a new one beside it.
    server.reset();
  }
}

// A program of this user that is not a board holds the port: a board of
// ours could only end again at once, so none is started or restarted until
// the port is free.
TEST_F(Supervisor, AProgramOfThisUserHoldingThePortIsReportedNotRestartedAgainstForever) {
  const QString why = "process 4242 of this user holds port 7791 and does not answer as a board: no board is started there";
  // The holder can be met in two ways: after a board of ours has ended, or at start before
  // anything is launched. Both must lead to the same state and the same single log line.
  for (const bool crashedFirst : {false, true}) {
    lines.clear();
    launcher->specs.clear();
    holder.reset();
    BoardServer& s = make();
    s.start();
    settle();
    if (crashedFirst) {
      ASSERT_EQ(launcher->specs.size(), 1u);
      // Set before crash(), which handles the exit at once; the check for a holder has to find the
      // process already there.
      holder = 4242;
      crash();
    } else {
      holder = 4242;
      // The first server has launched a board already, so a second one is needed to meet the
      // holder at its own start. From here s is dangling, which is why the checks below go through
      // current.
      server.reset();
      BoardServer& again = make();
      again.start();
      settle();
    }
    BoardServer& current = *server;
    EXPECT_EQ(current.state(), State::down("port taken by process 4242")) << crashedFirst;
    EXPECT_EQ(BoardServer::statusTitle(current.state()), "Board: not running, see log (port taken by process 4242)");
    EXPECT_EQ(count(why), 1) << lines.join('\n').toStdString();
    const size_t launched = launcher->specs.size();
    // Twice the longest back-off, so a restart that was only postponed would have happened by now.
    advance(120s);  // no restart while it holds the port, said once
    EXPECT_EQ(launcher->specs.size(), launched);
    EXPECT_EQ(count(why), 1);

    holder.reset();  // it went away: ours takes the port
    advance(10s);
    EXPECT_EQ(launcher->specs.size(), launched + 1);
    EXPECT_EQ(current.state(), State::checking());
    server.reset();
  }
}

TEST_F(Supervisor, ABoardOfAnotherUserAnsweringWhileOursStartsIsNotTakenForOurs) {
  BoardServer& s = make();
  s.start();
  settle();
  owners = {kSomeoneElse};
  answering = true;
  // Several waiting probes get an answer in this second, and each is passed over because the
  // listener belongs to another uid.
  advance(1s);
  EXPECT_EQ(s.state(), State::checking());
  owners = {kMe};
  advance(250ms);
  EXPECT_EQ(s.state(), State::builtIn());
}

TEST_F(Supervisor, ANewSyncAddressInTheSettingsStartsTheBoardAgainWithIt) {
  QTemporaryDir prefs;
  Defaults settings(prefs.filePath(QStringLiteral("defaults.json")));
  Defaults::setStandard(&settings);
  // Declared after settings and so run before it is destroyed: the standard defaults never point
  // at a dead object, even when an ASSERT leaves the test early.
  const auto restore = qScopeGuard([] { Defaults::setStandard(nullptr); });
  BoardServer& s = make();
  s.start();
  settle();
  answering = true;
  advance(250ms);
  ASSERT_EQ(s.state(), State::builtIn());
  // Each step: the setting as it becomes, then the address the board runs with.
  struct Step {
    std::optional<QString> address;
    QString runsWith;
    bool restarted;
  };
  // The address is compared without its trailing slash, so the second step changes the stored text
  // but restarts nothing. The launch count goes 1, 2, 2, 3, 4.
  const Step steps[] = {
      {QStringLiteral("http://127.0.0.1:8080"), QStringLiteral("http://127.0.0.1:8080"), true},
      {QStringLiteral("http://127.0.0.1:8080/"), QStringLiteral("http://127.0.0.1:8080"), false},  // the same service
      {QStringLiteral("https://sync.example.org"), QStringLiteral("https://sync.example.org"), true},
      {std::nullopt, QStringLiteral("off"), true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.address.value_or(QStringLiteral("none")).toStdString());
    const size_t launched = launcher->specs.size();
    // If the port still answered, the probe before the new launch would adopt that board instead
    // of starting ours with the new address.
    answering = false;  // the ended board frees its port
    if (step.address) settings.set(QStringLiteral("cloudURL"), *step.address);
    else settings.remove(QStringLiteral("cloudURL"));
    settle();
    advance(1s);
    ASSERT_EQ(launcher->specs.size(), launched + (step.restarted ? 1 : 0));
    EXPECT_TRUE(launcher->specs.back().environment.contains(QStringLiteral("KESP_CLOUD_DEFAULT=") + step.runsWith));
    answering = true;
    advance(250ms);
    EXPECT_EQ(s.state(), State::builtIn());
  }
  // Three of the four steps change the address, so the line appears three times.
  EXPECT_EQ(count("the sync address changed: restarting the built-in board"), 3);
}

TEST_F(Supervisor, StopEndsTheBoardAndNothingRestartsAfterwards) {
  BoardServer& s = make();
  s.start();
  settle();
  // Fetched before stop(), so the test can still ask the child what was done to it.
  auto child = launcher->last();
  s.stop();
  EXPECT_EQ(child->terms, 1);
  EXPECT_EQ(child->kills, 0);
  // Checked without settle() or advance(): the board has already ended when stop() returns.
  EXPECT_FALSE(child->isRunning());
  EXPECT_EQ(count("stopping the built-in board, pid 4000"), 1);
  const int probesAtStop = probes;
  advance(120s);
  EXPECT_EQ(launcher->specs.size(), 1u);
  EXPECT_EQ(probes, probesAtStop + 0);
  // No timer may be left, neither a probe nor a restart nor the watch; one that remained could
  // start a board after the stop.
  EXPECT_EQ(clock.scheduler.pendingTimers(), 0u);
}

TEST_F(Supervisor, StopKillsABoardThatIgnoresTheTerminationRequest) {
  BoardServer& s = make();
  s.start();
  settle();
  auto child = launcher->last();
  child->ignoresTerm = true;
  s.stop();
  EXPECT_EQ(child->terms, 1);
  // The termination request is tried first and the kill follows only because it was ignored;
  // stop() still returns with the child gone.
  EXPECT_EQ(child->kills, 1);
  EXPECT_FALSE(child->isRunning());
  EXPECT_FALSE(s.childPid());
}

TEST_F(Supervisor, StopWithoutABoardOnlyEndsTheWatch) {
  answering = true;
  BoardServer& s = make();
  s.start();
  settle();
  // The one timer is the watch over the adopted board, as there is no child and no restart
  // pending.
  EXPECT_EQ(clock.scheduler.pendingTimers(), 1u);
  s.stop();
  EXPECT_EQ(clock.scheduler.pendingTimers(), 0u);
  answering = false;
  advance(30s);
  EXPECT_TRUE(launcher->specs.empty());
  EXPECT_EQ(s.state(), State::external());  // the last state stays shown
}

TEST_F(Supervisor, WithoutTheBoardProgramItIsDownAndAnAdoptedBoardStillWorks) {
  const QString empty = dir.filePath("empty");
  QDir().mkpath(empty);
  BoardServer& s = make(empty);
  s.start();
  settle();
  EXPECT_EQ(s.state(), State::down("not built in"));
  EXPECT_EQ(count("no built-in board in " + empty), 1);
  EXPECT_TRUE(lines.value(0).endsWith("board port 7791, built-in missing"));
  EXPECT_TRUE(launcher->specs.empty());

  answering = true;
  // Replaces the first server, so s must not be used from here on. The new one adopts the running
  // board although it has no program of its own.
  BoardServer& adopted = make(empty);
  adopted.start();
  settle();
  EXPECT_EQ(adopted.state(), State::external());
  answering = false;
  advance(10s);  // no program to start: the watch leaves it
  EXPECT_TRUE(launcher->specs.empty());
}

TEST_F(Supervisor, ALaunchFailureIsReportedAndNotRetried) {
  launcher->failWith = QStringLiteral("Permission denied");
  BoardServer& s = make();
  s.start();
  settle();
  EXPECT_EQ(s.state(), State::down("could not start"));
  EXPECT_EQ(count("could not start ostrevin-board: Permission denied"), 1);
  advance(120s);
  // The failed attempt is recorded in specs as well, so 1 means tried once and not tried again.
  EXPECT_EQ(launcher->specs.size(), 1u);
  EXPECT_EQ(s.statusItem()->text(), "Board: not running, see log (could not start)");
}

TEST_F(Supervisor, ABoardElsewhereIsExternalAtOnceAndNothingIsEverStarted) {
  // Takes away the fixture's port setting. With a base that is not loopback no port is left, so
  // there is nothing to probe, log or watch.
  ScopedEnv noPort{"KESP_BOARD_PORT", std::nullopt};
  base = QStringLiteral("http://boards.example:7790");
  BoardServer& s = make();
  s.start();
  settle();
  EXPECT_EQ(s.state(), State::external());
  EXPECT_EQ(probes, 0);
  EXPECT_TRUE(lines.isEmpty());
  EXPECT_EQ(clock.scheduler.pendingTimers(), 0u);
}

TEST_F(Supervisor, APortSettingThatIsNoPortStartsNothing) {
  // Below, above and far from the range 1 to 65535. Each value is read as a number, so it does not
  // fall back to the port in base; it is refused at start, before any probe.
  for (const char* value : {"0", "70000", "-5"}) {
    ScopedEnv bad{"KESP_BOARD_PORT", QByteArray(value)};
    BoardServer& s = make();
    s.start();
    settle();
    EXPECT_EQ(s.state(), State::down("bad port")) << value;
    EXPECT_EQ(probes, 0);
    EXPECT_TRUE(launcher->specs.empty());
  }
}

TEST_F(Supervisor, StatusLineStartsAsCheckingUntilTheFirstUpdate) {
  BoardServer& s = make();
  // The text the item is created with. It differs from the title of the checking state, "Board:
  // starting", which appears once updateMenu() has run.
  EXPECT_EQ(s.statusItem()->text(), "Board: checking");
  EXPECT_EQ(s.installItem()->text(), "Install the ostrevin command");
  s.updateMenu();
  EXPECT_EQ(s.statusItem()->text(), "Board: starting");
  EXPECT_FALSE(s.statusItem()->isVisible());
}
