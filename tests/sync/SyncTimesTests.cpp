// The service's phase histograms, which the load benchmark reads to tell
// where a slow call waited: quantiles, the longest duration, and the
// durations of one stretch of time.

#include "SyncTimes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using ostsync::Phase;
using ostsync::PhaseTimes;

namespace {

// Buckets grow by 5 %: a reading names the bucket's upper end, within 5 %
// above the duration it holds.
void expectNear(double readMs, double ms) {
  EXPECT_GE(readMs, ms);
  EXPECT_LE(readMs, ms * 1.06);
}

TEST(SyncTimes, QuantilesAndLongestOfOnePhase) {
  PhaseTimes times;
  // 98 short durations and two long ones: the p99 is the first long one,
  // the longest the other, and other phases stay empty.
  for (int i = 0; i < 98; ++i) times.add(Phase::commit, 2ms);
  times.add(Phase::commit, 120ms);
  times.add(Phase::commit, 300ms);
  const ostsync::PhaseCounts c = times.snapshot();
  EXPECT_EQ(c.count(Phase::commit), 100);
  expectNear(c.quantileMs(Phase::commit, 0.5), 2);
  expectNear(c.quantileMs(Phase::commit, 0.99), 300);
  expectNear(c.quantileMs(Phase::commit, 0.98), 120);
  expectNear(c.maxMs(Phase::commit), 300);
  EXPECT_EQ(c.count(Phase::work), 0);
  EXPECT_EQ(c.maxMs(Phase::work), 0);
  EXPECT_EQ(c.quantileMs(Phase::work, 0.99), 0);
}

TEST(SyncTimes, AStretchHoldsOnlyWhatWasAddedInIt) {
  PhaseTimes times;
  times.add(Phase::fileFlush, 400ms);
  const ostsync::PhaseCounts before = times.snapshot();
  times.add(Phase::fileFlush, 3ms);
  times.add(Phase::fileFlush, 5ms);
  const ostsync::PhaseCounts stretch = times.snapshot().since(before);
  EXPECT_EQ(stretch.count(Phase::fileFlush), 2);
  expectNear(stretch.maxMs(Phase::fileFlush), 5);
}

}  // namespace
