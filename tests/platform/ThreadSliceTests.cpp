#include "platform/ThreadSlice.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace {

using std::chrono::microseconds;

int niceOfThisThread() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

std::optional<microseconds> sliceOfAThreadStartedNow() {
  std::optional<microseconds> slice;
  std::thread([&slice] { slice = platform::threadSlice(); }).join();
  return slice;
}

// Whether a program started now runs with the turn `expected`.
bool programStartedNowHas(std::optional<microseconds> expected) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(platform::threadSlice() == expected ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The main thread shortens its turn before the toolkit starts its reader of
// the window server's events, which is to share it; the workers and programs
// started after that (the board, a recorder) begin with the ordinary turn.
// The nice value is left alone throughout.
TEST(ThreadSlice, AShortTurnIsPassedOnOnlyUntilTheThreadKeepsItToItself) {
  struct Seen {
    std::optional<microseconds> ordinary, own, threadBefore, ownAfter, threadAfter;
    bool shortened = false, programAfterIsOrdinary = false;
    int niceBefore = 0, niceAfter = 0;
  } seen;
  // On a thread of its own, so that the test program's stays as it was; at
  // a nice value of its own, which must stay.
  std::thread([&seen] {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 3);
    seen.niceBefore = niceOfThisThread();
    seen.ordinary = platform::threadSlice();
    seen.shortened = platform::shortenThreadSlice();
    seen.own = platform::threadSlice();
    seen.threadBefore = sliceOfAThreadStartedNow();
    platform::keepSliceToItself();
    seen.ownAfter = platform::threadSlice();
    seen.threadAfter = sliceOfAThreadStartedNow();
    seen.programAfterIsOrdinary = programStartedNowHas(seen.ordinary);
    seen.niceAfter = niceOfThisThread();
  }).join();
  if (!seen.ordinary) GTEST_SKIP() << "this kernel keeps no turn per thread";
  ASSERT_TRUE(seen.shortened);
  EXPECT_LE(*seen.own, platform::kTapSlice);
  EXPECT_EQ(seen.threadBefore, seen.own);
  EXPECT_EQ(seen.ownAfter, seen.own);
  EXPECT_EQ(seen.threadAfter, seen.ordinary);
  EXPECT_TRUE(seen.programAfterIsOrdinary);
  EXPECT_EQ(seen.niceBefore, 3);
  EXPECT_EQ(seen.niceAfter, 3);
}

// A worker shortens its turn for a tap's job only, and a turn already shorter
// is kept as it is.
TEST(ThreadSlice, AWorkersTurnIsShortOnlyWhileItDoesTheTapsJob) {
  struct Seen {
    std::optional<microseconds> ordinary, during, after, shorterDuring, shorterAfter;
  } seen;
  std::thread([&seen] {
    seen.ordinary = platform::threadSlice();
    {
      const platform::ShortSlice job;
      seen.during = platform::threadSlice();
    }
    seen.after = platform::threadSlice();
  }).join();
  if (!seen.ordinary) GTEST_SKIP() << "this kernel keeps no turn per thread";
  EXPECT_LE(*seen.during, platform::kTapSlice);
  EXPECT_EQ(seen.after, seen.ordinary);

  std::thread([&seen] {
    (void)platform::shortenThreadSlice();
    const auto shortened = platform::threadSlice();
    {
      const platform::ShortSlice job;
      seen.shorterDuring = platform::threadSlice();
    }
    seen.shorterAfter = platform::threadSlice();
    EXPECT_EQ(seen.shorterDuring, shortened);
  }).join();
  EXPECT_EQ(seen.shorterAfter, seen.shorterDuring);
}

// A thread someone put among batch work is meant to give way to others: it
// keeps its policy and its ordinary turn.
TEST(ThreadSlice, AThreadAmongBatchWorkIsLeftAsItIs) {
  struct Seen {
    std::optional<microseconds> ordinary, backAmongOrdinaryWork;
    bool batch = false, shortened = true, stillBatch = false;
  } seen;
  std::thread([&seen] {
    seen.ordinary = platform::threadSlice();
    sched_param none{};
    seen.batch = ::sched_setscheduler(0, SCHED_BATCH, &none) == 0;
    seen.shortened = platform::shortenThreadSlice();
    seen.stillBatch = ::sched_getscheduler(0) == SCHED_BATCH;
    (void)::sched_setscheduler(0, SCHED_OTHER, &none);
    seen.backAmongOrdinaryWork = platform::threadSlice();
  }).join();
  if (!seen.ordinary) GTEST_SKIP() << "this kernel keeps no turn per thread";
  ASSERT_TRUE(seen.batch);
  EXPECT_FALSE(seen.shortened);
  EXPECT_TRUE(seen.stillBatch);
  EXPECT_EQ(seen.backAmongOrdinaryWork, seen.ordinary);
}
