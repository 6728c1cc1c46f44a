// The database pool's own threads: SQLite's log is copied back into the
// database on a thread whose disk writes give way to the commits' flushes.

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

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

}  // namespace
