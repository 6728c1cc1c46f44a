#include "platform/ServiceStart.h"

#include "platform/MainQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

namespace {

// Long enough for any turn of the main thread at launch; a main thread that
// waits on the asking thread itself must not hang both.
constexpr auto kServiceStartWait = std::chrono::seconds(5);

struct DeferredStart {
  std::mutex mutex;
  std::condition_variable ended;
  std::function<void()> start;  // set while the start waits
  bool running = false;
  bool posted = false;  // the main thread was asked to run it
};

DeferredStart& deferredStart() {
  static DeferredStart d;
  return d;
}

// Read by every service look-up that finds nothing installed: true from
// `deferServices` until the start has run.
std::atomic<bool> startPending{false};

}  // namespace

void deferServices(std::function<void()> start) {
  DeferredStart& d = deferredStart();
  const std::lock_guard lock(d.mutex);
  d.start = std::move(start);
  d.posted = false;
  startPending.store(static_cast<bool>(d.start), std::memory_order_release);
}

void startServices() {
  if (!startPending.load(std::memory_order_acquire)) return;
  DeferredStart& d = deferredStart();
  std::unique_lock lock(d.mutex);
  if (isMainThread()) {
    if (!d.start || d.running) return;
    const std::function<void()> start = std::move(d.start);
    d.start = nullptr;
    d.running = true;
    lock.unlock();
    start();
    lock.lock();
    d.running = false;
    startPending.store(false, std::memory_order_release);
    d.ended.notify_all();
    return;
  }
  if (!d.posted) {
    d.posted = true;
    onMain([] { startServices(); });
  }
  d.ended.wait_for(lock, kServiceStartWait, [] { return !startPending.load(std::memory_order_acquire); });
}

}  // namespace platform
