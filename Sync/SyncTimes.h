#pragma once

// Where the service's calls spend their time: a few phases, each a
// histogram of durations that any thread adds to without a lock. The load
// benchmark prints them beside what its clients measured, so that a slow
// tail shows whether it waited on the database's one writer, on a free
// connection, on its statements or on the commit's flush to disk.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>

namespace ostsync {

enum class Phase : std::size_t {
  call,        // a whole call, from its read request to its reply
  writerTurn,  // a write transaction waiting for the one writer (SQLite)
  connection,  // waiting for a free database connection
  work,        // a transaction's statements
  commit,      // its COMMIT, the flush to disk
  batch,       // a batch of write transactions committed together (SQLite)
  pushGroup,   // a push waiting for its group to be committed
  fileFlush,   // an upload's bytes flushed to disk
  fileKeep,    // an upload moved under its hash, and its folder flushed
  logRestart,  // the writers held back while SQLite's log is restarted
  count
};

// The durations added to each phase up to one moment, by bucket: two of
// them set against each other give the durations of the time between.
struct PhaseCounts {
  static constexpr std::size_t kBuckets = 320;
  std::array<std::array<long long, kBuckets>, static_cast<std::size_t>(Phase::count)> n{};
  // The `p` quantile (0..1) of the phase in milliseconds; 0 when none.
  double quantileMs(Phase phase, double p) const;
  // The longest duration of the phase (its bucket's upper end); 0 when none.
  double maxMs(Phase phase) const;
  long long count(Phase phase) const;
  // What was added after `before`.
  PhaseCounts since(const PhaseCounts& before) const;
};

class PhaseTimes {
 public:
  static constexpr std::size_t kBuckets = PhaseCounts::kBuckets;
  void add(Phase phase, std::chrono::steady_clock::duration d);
  // The `p` quantile (0..1) of the phase in milliseconds; 0 when none.
  double quantileMs(Phase phase, double p) const { return snapshot().quantileMs(phase, p); }
  long long count(Phase phase) const { return snapshot().count(phase); }
  PhaseCounts snapshot() const;
  void clear();

 private:
  std::array<std::array<std::atomic<long long>, kBuckets>, static_cast<std::size_t>(Phase::count)> buckets_{};
};

// The process's.
PhaseTimes& phaseTimes();

// Adds the time from its making to its end to a phase.
class PhaseTimer {
 public:
  explicit PhaseTimer(Phase phase) : phase_(phase), start_(std::chrono::steady_clock::now()) {}
  ~PhaseTimer() { phaseTimes().add(phase_, std::chrono::steady_clock::now() - start_); }
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;

 private:
  Phase phase_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace ostsync
