#include "platform/fake/ManualScheduler.h"

namespace platform::fake {

void ManualScheduler::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(fn));
}

TimerId ManualScheduler::after(Millis delay, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  const TimerId id = ++next_;
  timers_[id] = Timer{now_ + delay, Millis(0), std::move(fn)};
  return id;
}

TimerId ManualScheduler::every(Millis interval, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  const TimerId id = ++next_;
  timers_[id] = Timer{now_ + interval, interval.count() > 0 ? interval : Millis(1), std::move(fn)};
  return id;
}

void ManualScheduler::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  timers_.erase(id);
}

Millis ManualScheduler::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::size_t ManualScheduler::pendingTimers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

void ManualScheduler::drain() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
  }
}

void ManualScheduler::advance(Millis by) {
  Millis target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + by;
  }
  drain();
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= target && (next == timers_.end() || it->second.due < next->second.due)) next = it;
      if (next == timers_.end()) {
        now_ = target;
        break;
      }
      now_ = next->second.due;
      fn = next->second.fn;
      if (next->second.interval.count() > 0) next->second.due += next->second.interval;
      else timers_.erase(next);
    }
    fn();
    drain();
  }
  drain();
}

}  // namespace platform::fake
