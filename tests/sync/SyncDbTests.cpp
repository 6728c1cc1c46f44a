// The database pool's own threads: SQLite's log is copied back into the
// database on a thread whose disk writes give way to the commits' flushes,
// and the log starts over while writes and reads go on.

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

using namespace synctest;

namespace {

constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr auto kThreadStartBound = 10s;
// The checkpointer runs twice a second: the log starts over within a few
// of its rounds.
constexpr auto kLogRestartBound = 30s;

// The id of this process's thread of that name, once it runs.
std::optional<pid_t> threadNamed(const std::string& name) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return static_cast<pid_t>(std::stol(task.path().filename().string()));
  }
  return std::nullopt;
}

int ioClassOf(pid_t thread) {
  const long prio = ::syscall(SYS_ioprio_get, kIoprioWhoProcess, thread);
  return prio < 0 ? -1 : static_cast<int>(prio >> 13);
}

TEST(SyncDb, SqliteCheckpointsAtTheIdleIoClassAndTheCallersDoNot) {
  TempDir dir;
  auto db = ostsync::Db::open(ostsync::DbPlace{{}, dir.path() + "/sync.sqlite"}, 2);
  std::optional<pid_t> checkpointer;
  const auto bound = std::chrono::steady_clock::now() + kThreadStartBound;
  // The thread names itself and takes its class as it starts.
  while (!(checkpointer = threadNamed(ostsync::kCheckpointThread)) || ioClassOf(*checkpointer) != kIoprioClassIdle) {
    ASSERT_LT(std::chrono::steady_clock::now(), bound) << "no checkpointer at the idle class";
    std::this_thread::yield();
  }
  EXPECT_EQ(ioClassOf(*checkpointer), kIoprioClassIdle);
  // A commit on the caller's thread keeps the caller's class.
  db->transaction([](ostsync::DbConnection& c) { c.query("CREATE TABLE t (x TEXT)"); });
  EXPECT_NE(ioClassOf(static_cast<pid_t>(::syscall(SYS_gettid))), kIoprioClassIdle);
}

// How many times SQLite's log was written from its start again: the
// checkpoint sequence number in the log's header (bytes 12 to 15, big-endian).
std::optional<unsigned> logRestarts(const std::string& database) {
  std::ifstream log(database + "-wal", std::ios::binary);
  unsigned char header[16] = {};
  if (!log.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
  return (unsigned{header[12]} << 24) | (unsigned{header[13]} << 16) | (unsigned{header[14]} << 8) | header[15];
}

// Under a steady stream of commits each copy of the log ends short of its
// end, and short reads always hold a place in it: the log must still start over
// (else it grows without end, and each commit lengthens the file), and every
// committed row stays.
TEST(SyncDb, SqliteLogStartsOverUnderSteadyWritesAndReads) {
  TempDir dir;
  const std::string file = dir.path() + "/sync.sqlite";
  auto db = ostsync::Db::open(ostsync::DbPlace{{}, file}, 4);
  db->transaction([](ostsync::DbConnection& c) { c.query("CREATE TABLE t (x TEXT)"); });
  std::atomic<bool> stop{false};
  // Short reads, as the service's calls make them, one after another.
  std::thread reader([&] {
    while (!stop) db->read([](ostsync::DbConnection& c) { c.query("SELECT length(x) FROM t ORDER BY rowid DESC LIMIT 1"); });
  });
  const std::string row(4000, 'x');
  long long written = 0;
  std::optional<unsigned> first;
  bool restarted = false;
  const auto bound = std::chrono::steady_clock::now() + kLogRestartBound;
  while (!restarted && std::chrono::steady_clock::now() < bound) {
    db->transaction([&](ostsync::DbConnection& c) {
      for (int i = 0; i < 8; ++i) c.query("INSERT INTO t (x) VALUES ($1)", {row});
    });
    written += 8;
    const std::optional<unsigned> now = logRestarts(file);
    if (!first) first = now;
    restarted = now && first && *now != *first;
  }
  stop = true;
  reader.join();
  EXPECT_TRUE(restarted) << "the log never started over in " << written << " rows";
  long long kept = 0;
  db->read([&](ostsync::DbConnection& c) { kept = c.query("SELECT count(*) FROM t").integer(0, 0); });
  EXPECT_EQ(kept, written);
}

}  // namespace
