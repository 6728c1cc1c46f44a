#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

using Millis = std::chrono::milliseconds;
using TimerId = std::uint64_t;

// The main queue and its timers. Part code schedules through this interface
// rather than QTimer, so tests can drive time with a manual clock
// (platform/fake/ManualScheduler.h).
class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // Runs `fn` on the main thread, later, in posting order. Any thread may post.
  virtual void post(std::function<void()> fn) = 0;
  // One-shot and repeating timers on the main thread. Call from the main thread.
  virtual TimerId after(Millis delay, std::function<void()> fn) = 0;
  virtual TimerId every(Millis interval, std::function<void()> fn) = 0;
  // Cancelling an unknown or finished timer does nothing.
  virtual void cancel(TimerId id) = 0;
  // Monotonic time since an arbitrary origin.
  virtual Millis now() const = 0;

  // The scheduler in use: the Qt one unless a test installed another.
  static Scheduler& shared();
  // Installs `s` (not owned) as the shared scheduler; nullptr restores Qt's.
  static void install(Scheduler* s);
};

// Hands `fn` to the main queue: the one way to post to the main thread.
void onMain(std::function<void()> fn);

// True on the thread that runs the application's event loop.
bool isMainThread();

}  // namespace platform
