#pragma once

#include "platform/MainQueue.h"

#include <deque>
#include <map>
#include <mutex>

namespace platform::fake {

// A scheduler whose clock moves only when a test says so. Posted work runs on
// `drain` (or `advance`); timers fire in due order as `advance` passes them.
class ManualScheduler final : public Scheduler {
 public:
  void post(std::function<void()> fn) override;
  TimerId after(Millis delay, std::function<void()> fn) override;
  TimerId every(Millis interval, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  Millis now() const override;

  // Runs posted work until none is left (work may post more).
  void drain();
  // Moves the clock forward by `by`, firing timers in order of their due time
  // and draining posted work after each.
  void advance(Millis by);
  std::size_t pendingTimers() const;

 private:
  struct Timer {
    Millis due;
    Millis interval;  // zero for a one-shot
    std::function<void()> fn;
  };
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::map<TimerId, Timer> timers_;
  TimerId next_ = 0;
  Millis now_{0};
};

// Installs a ManualScheduler for the lifetime of the guard.
class ScopedManualScheduler {
 public:
  ScopedManualScheduler() { Scheduler::install(&scheduler); }
  ~ScopedManualScheduler() { Scheduler::install(nullptr); }
  ScopedManualScheduler(const ScopedManualScheduler&) = delete;
  ScopedManualScheduler& operator=(const ScopedManualScheduler&) = delete;
  ManualScheduler scheduler;
};

}  // namespace platform::fake
