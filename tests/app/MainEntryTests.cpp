#include "app/MainEntry.h"
#include "platform/Defaults.h"
#include "plugins/Plugins.h"

#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <malloc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Installs a defaults store in a temporary folder for one test.
class ScratchDefaults {
 public:
  ScratchDefaults() : defaults_(dir_.filePath(QStringLiteral("defaults.json"))) { Defaults::setStandard(&defaults_); }
  ~ScratchDefaults() { Defaults::setStandard(nullptr); }
  Defaults& operator*() { return defaults_; }
  Defaults* operator->() { return &defaults_; }

 private:
  QTemporaryDir dir_;
  Defaults defaults_;
};

// A later launch, with an address or none, made on a thread of its own
// while this one runs the event loop that the running application answers on.
bool laterLaunchHandsOver(const QString& path, const std::optional<QString>& address = std::nullopt) {
  std::atomic<int> answer{-1};
  std::thread later([&] {
    RunningInstance instance(path);
    answer = instance.handOverOrListen([] {}, address, {}) ? 1 : 0;
  });
  testsupport::spinUntil([&] { return answer >= 0; }, 3 * static_cast<int>(RunningInstance::kHandOverTimeout.count()));
  later.join();
  return answer == 1;
}

// A socket file with nothing behind it, as an application that died leaves.
void leaveStaleSocket(const QString& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray p = path.toLocal8Bit();
  ASSERT_LT(static_cast<std::size_t>(p.size()), sizeof(address.sun_path));
  std::memcpy(address.sun_path, p.constData(), static_cast<std::size_t>(p.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

}  // namespace

TEST(RunningInstance, ALaterLaunchHandsOverAndTheRunningOneReopens) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("state/instance"));
  int reopened = 0;
  RunningInstance first(path);
  ASSERT_FALSE(first.handOverOrListen([&] { ++reopened; }));

  EXPECT_TRUE(laterLaunchHandsOver(path));
  EXPECT_TRUE(testsupport::spinUntil([&] { return reopened == 1; }));
  EXPECT_TRUE(laterLaunchHandsOver(path));
  EXPECT_TRUE(testsupport::spinUntil([&] { return reopened == 2; }));
}

// The running application's main thread may be busy for longer than a later
// launch waits (its own launch on a crowded machine): the launch is still
// taken over, and what it asks for runs once the main thread is free.
TEST(RunningInstance, ABusyMainThreadStillTakesALaterLaunchOver) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("instance"));
  int reopened = 0;
  RunningInstance first(path);
  ASSERT_FALSE(first.handOverOrListen([&] { ++reopened; }));

  // The later launch runs here, on the main thread, so no event is handled
  // until it is done.
  RunningInstance later(path);
  EXPECT_TRUE(later.handOverOrListen([] {}));
  EXPECT_EQ(reopened, 0);
  EXPECT_TRUE(testsupport::spinUntil([&] { return reopened == 1; }));
}

// A request still queued when the application lets go of its socket runs nothing.
TEST(RunningInstance, ARequestQueuedAfterTheApplicationLetGoRunsNothing) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("instance"));
  int reopened = 0;
  {
    RunningInstance first(path);
    ASSERT_FALSE(first.handOverOrListen([&] { ++reopened; }));
    RunningInstance later(path);
    ASSERT_TRUE(later.handOverOrListen([] {}));
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(reopened, 0);
  EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(RunningInstance, ALaterLaunchWithAnAddressHandsTheAddressOver) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("instance"));
  QStringList opened;
  int reopened = 0;
  RunningInstance first(path);
  ASSERT_FALSE(first.handOverOrListen([&] { ++reopened; }, std::nullopt,
                                      [&](const QString& address) { opened << address; }));

  const auto launchWith = [&](const std::optional<QString>& address) { return laterLaunchHandsOver(path, address); };
  // A line break in the address cannot split the request: it travels encoded.
  EXPECT_TRUE(launchWith(QStringLiteral("kesp://board?project=web app&note=KESP-7\nreopen")));
  ASSERT_TRUE(testsupport::spinUntil([&] { return opened.size() == 1; }));
  EXPECT_EQ(QUrl(opened[0]).query(QUrl::FullyDecoded), QStringLiteral("project=web app&note=KESP-7\nreopen"));
  EXPECT_EQ(QUrl(opened[0]).host(), QStringLiteral("board"));
  EXPECT_EQ(reopened, 0);
  // One too long to hand over reopens instead.
  EXPECT_TRUE(launchWith(QStringLiteral("kesp://board?x=") + QString(RunningInstance::kMaxAddress, u'a')));
  ASSERT_TRUE(testsupport::spinUntil([&] { return reopened == 1; }));
  EXPECT_EQ(opened.size(), 1);
}

// A launch that decides before its application object exists takes later
// launches over at once; what they ask for runs once the application is
// ready, in the order asked, and not before (nothing could run it then).
TEST(RunningInstance, BeforeItsApplicationLaterLaunchesWaitForItInTheirOrder) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("instance"));
  QStringList ran;
  RunningInstance first(path, RunningInstance::Start::BeforeApplication);
  ASSERT_FALSE(first.handOverOrListen([&] { ran << QStringLiteral("reopen"); }, std::nullopt,
                                      [&](const QString& address) { ran << address; }));

  const auto launchWith = [&](const std::optional<QString>& address) { return laterLaunchHandsOver(path, address); };
  EXPECT_TRUE(launchWith(QStringLiteral("kesp://board?project=a")));
  EXPECT_TRUE(launchWith(std::nullopt));
  // The answer to the second came after the first request was taken in: had
  // it gone to the main thread, it would run here.
  QCoreApplication::processEvents();
  EXPECT_TRUE(ran.isEmpty()) << ran.join(u',').toStdString();

  first.applicationReady();
  ASSERT_TRUE(testsupport::spinUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (QStringList{QStringLiteral("kesp://board?project=a"), QStringLiteral("reopen")}));
  // From then on a request runs as it comes.
  EXPECT_TRUE(launchWith(std::nullopt));
  EXPECT_TRUE(testsupport::spinUntil([&] { return ran.size() == 3; }));
}

TEST(RunningInstance, ASocketLeftByADeadApplicationIsTakenOver) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("instance"));
  leaveStaleSocket(path);
  ASSERT_TRUE(QFileInfo::exists(path));

  int reopened = 0;
  RunningInstance first(path);
  EXPECT_FALSE(first.handOverOrListen([&] { ++reopened; }));
  // It listens there now: the next launch hands over to it.
  EXPECT_TRUE(laterLaunchHandsOver(path));
  EXPECT_TRUE(testsupport::spinUntil([&] { return reopened == 1; }));
}

TEST(RunningInstance, WithoutAnAnswerOrAPlaceForTheSocketTheLaunchRunsAlone) {
  QTemporaryDir dir;
  // Something listens but never answers: the launch runs on and leaves it be.
  const QString silentPath = dir.filePath(QStringLiteral("silent"));
  QLocalServer silent;
  ASSERT_TRUE(silent.listen(silentPath));
  EXPECT_FALSE(laterLaunchHandsOver(silentPath));
  EXPECT_TRUE(QFileInfo::exists(silentPath));
  EXPECT_TRUE(silent.isListening());

  // The folder cannot be made: a file stands where it would go.
  QFile blocker(dir.filePath(QStringLiteral("file")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  RunningInstance nowhere(dir.filePath(QStringLiteral("file/instance")));
  EXPECT_FALSE(nowhere.handOverOrListen([] {}));
}

TEST(LaunchMode, OnlyWholeExactArgumentsCountAnywhere) {
  struct Case {
    QStringList args;
    LaunchMode mode;
  };
  const Case cases[] = {
      {{"ostrevin"}, LaunchMode::Application},
      {{"ostrevin", "--setup-agents"}, LaunchMode::SetupAgents},
      {{"ostrevin", "--home", "/tmp/h", "--setup-agents"}, LaunchMode::SetupAgents},
      {{"ostrevin", "--frame", "clip.mp4", "1.5", "out.png"}, LaunchMode::Frame},
      {{"ostrevin", "clip.mp4", "--frame"}, LaunchMode::Frame},
      // Both: the agent set-up wins, wherever each stands.
      {{"ostrevin", "--frame", "--setup-agents"}, LaunchMode::SetupAgents},
      {{"ostrevin", "--setup-agents", "--frame"}, LaunchMode::SetupAgents},
      // Prefixes, suffixes, case and padding are no flags.
      {{"ostrevin", "--frame=clip.mp4"}, LaunchMode::Application},
      {{"ostrevin", "--frames"}, LaunchMode::Application},
      {{"ostrevin", "--setup-agents-now"}, LaunchMode::Application},
      {{"ostrevin", "--FRAME"}, LaunchMode::Application},
      {{"ostrevin", " --frame"}, LaunchMode::Application},
      {{"ostrevin", "-frame"}, LaunchMode::Application},
      {{}, LaunchMode::Application},
  };
  for (const Case& c : cases) EXPECT_EQ(launchMode(c.args), c.mode) << c.args.join(' ').toStdString();
}

TEST(LaunchDefaults, RegisteredValuesApplyUntilTheUserStoresOne) {
  ScratchDefaults d;
  d->set(QStringLiteral("replayOn"), true);
  d->set(QStringLiteral("plugin.video"), false);
  registerLaunchDefaults();

  EXPECT_EQ(d->optBool(QStringLiteral("withShot")), true);
  EXPECT_EQ(d->optBool(QStringLiteral("withContext")), true);
  EXPECT_EQ(d->optBool(QStringLiteral("replayOn")), true);  // the stored value wins
  EXPECT_EQ(d->optBool(QStringLiteral("plugin.video")), false);
  // Registration writes nothing to the file.
  EXPECT_FALSE(d->isStored(QStringLiteral("withShot")));
  EXPECT_FALSE(d->isStored(QStringLiteral("plugin.web")));
}

TEST(Plugin, KeysAndRegisteredSwitches) {
  ScratchDefaults d;
  registerLaunchDefaults();
  struct Case {
    Plugin plugin;
    const char* key;
    bool on;
  };
  const Case cases[] = {
      {Plugin::web, "plugin.web", true},         {Plugin::figma, "plugin.figma", true},
      {Plugin::simulator, "plugin.simulator", true}, {Plugin::video, "plugin.video", true},
      {Plugin::decks, "plugin.decks", true},     {Plugin::three, "plugin.three", false},
      {Plugin::replay, "replayOn", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.plugin.key(), QLatin1String(c.key));
    EXPECT_EQ(c.plugin.isOn(), c.on) << c.key;
    EXPECT_EQ(Plugin::fromName(c.plugin.name()), c.plugin);
  }
  EXPECT_FALSE(d->isStored(QStringLiteral("plugin.three")));
  EXPECT_EQ(Plugin::fromName(QStringLiteral("Web")), std::nullopt);
  EXPECT_EQ(Plugin::fromName(QStringLiteral("replayOn")), std::nullopt);
}

TEST(HotKeyState, ResetEmptiesActionsAndHandlerFlag) {
  hotKeyActions[1] = [] {};
  hotKeyHandlerInstalled = true;
  resetHotKeyState();
  EXPECT_TRUE(hotKeyActions.empty());
  EXPECT_FALSE(hotKeyHandlerInstalled);
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {

// Bytes in blocks that have mappings of their own, as the allocator counts them.
std::size_t mappedBytes() { return mallinfo2().hblkhd; }

// A block of `bytes`, written so that neither the allocation nor the write
// can be left out.
void* written(std::size_t bytes) {
  void* p = std::malloc(bytes);
  std::memset(p, 1, bytes);
  asm volatile("" : : "r"(p) : "memory");
  return p;
}

}  // namespace

// Freeing a large mapped block would otherwise raise the threshold to its
// size, so that the next large block came from a heap and stayed there. (The
// address sanitizer's allocator serves every block there, and has no such
// thresholds.) Checked in a process of its own: a block that fits a free
// stretch earlier tests left in the heap is taken from there whatever the
// threshold.
TEST(HeapPolicy, AFreedLargeBlockLeavesTheMappingThresholdWhereItWas) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto check = [] {
    HeapPolicy::set();
    struct Case {
      std::size_t freedFirst, thenTaken;
      bool mapped;
    };
    const Case cases[] = {
        {HeapPolicy::kMapFrom + (4u << 20), HeapPolicy::kMapFrom, true},
        {HeapPolicy::kMapFrom + (4u << 20), HeapPolicy::kMapFrom + (2u << 20), true},
        {HeapPolicy::kMapFrom + (4u << 20), HeapPolicy::kMapFrom / 2, false},
    };
    int wrong = 0;
    for (const Case& c : cases) {
      std::free(written(c.freedFirst));
      const std::size_t before = mappedBytes();
      void* p = written(c.thenTaken);
      if ((mappedBytes() >= before + c.thenTaken) != c.mapped) {
        std::fprintf(stderr, "a block of %zu bytes %s\n", c.thenTaken, c.mapped ? "came from a heap" : "was mapped");
        ++wrong;
      }
      std::free(p);
    }
    std::_Exit(wrong);
  };
  EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}
#endif
