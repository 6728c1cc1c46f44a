/*
 * Counts durations per phase in logarithmic buckets, so a quantile read back is a bucket's upper
 * end, not an exact time. Threads add to shared atomic counters; readers copy them into a plain
 * PhaseCounts and compute there. Subtracting an earlier copy leaves the durations of the time
 * between.
 */
#include "SyncTimes.h"

#include <cmath>

namespace ostsync {

namespace {

// Buckets grow by 5 % from 10 µs: bucket i holds durations below
// kFirstMs * kStep^i, the last one everything longer (over 50 minutes).
constexpr double kFirstMs = 0.01;
constexpr double kStep = 1.05;

std::size_t bucketOf(double ms) {
  // Zero must stop here: its logarithm is minus infinity, which cannot be cast to an index.
  if (ms <= kFirstMs) return 0;
  // For 1 ms, log(100) / log(1.05) is about 94.4, so bucket 95, whose upper end is about 1.03 ms.
  const auto i = static_cast<std::size_t>(std::log(ms / kFirstMs) / std::log(kStep)) + 1;
  return i < PhaseCounts::kBuckets ? i : PhaseCounts::kBuckets - 1;
}

}  // namespace

void PhaseTimes::add(Phase phase, std::chrono::steady_clock::duration d) {
  const double ms = std::chrono::duration<double, std::milli>(d).count();
  buckets_[static_cast<std::size_t>(phase)][bucketOf(ms)].fetch_add(1, std::memory_order_relaxed);
}

PhaseCounts PhaseTimes::snapshot() const {
  PhaseCounts out;
  // Counters are read one by one, so adds made meanwhile may be partly included.
  for (std::size_t phase = 0; phase < out.n.size(); ++phase)
    for (std::size_t i = 0; i < kBuckets; ++i) out.n[phase][i] = buckets_[phase][i].load(std::memory_order_relaxed);
  return out;
}

long long PhaseCounts::count(Phase phase) const {
  long long n = 0;
  for (const long long b : this->n[static_cast<std::size_t>(phase)]) n += b;
  return n;
}

double PhaseCounts::quantileMs(Phase phase, double p) const {
  const long long all = count(phase);
  if (all == 0) return 0;
  // With p 0.5 and four durations, want is 2 and the third shortest decides.
  const auto want = static_cast<long long>(p * static_cast<double>(all));
  long long seen = 0;
  const auto& buckets = n[static_cast<std::size_t>(phase)];
  for (std::size_t i = 0; i < kBuckets; ++i) {
    seen += buckets[i];
    // The bucket's upper end.
    if (seen > want) return kFirstMs * std::pow(kStep, static_cast<double>(i));
  }
  return kFirstMs * std::pow(kStep, static_cast<double>(kBuckets - 1));
}

double PhaseCounts::maxMs(Phase phase) const {
  const auto& buckets = n[static_cast<std::size_t>(phase)];
  for (std::size_t i = kBuckets; i-- > 0;)
    if (buckets[i] > 0) return kFirstMs * std::pow(kStep, static_cast<double>(i));
  return 0;
}

// Needs `before` taken earlier with no clear() between, or counts turn negative.
PhaseCounts PhaseCounts::since(const PhaseCounts& before) const {
  PhaseCounts out;
  for (std::size_t phase = 0; phase < n.size(); ++phase)
    for (std::size_t i = 0; i < kBuckets; ++i) out.n[phase][i] = n[phase][i] - before.n[phase][i];
  return out;
}

void PhaseTimes::clear() {
  for (auto& phase : buckets_)
    for (auto& b : phase) b.store(0, std::memory_order_relaxed);
}

PhaseTimes& phaseTimes() {
  static PhaseTimes times;
  return times;
}

}  // namespace ostsync
