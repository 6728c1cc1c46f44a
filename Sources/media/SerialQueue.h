#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace media {

// Work run one item at a time, in order, on a thread of its own.
class SerialQueue {
 public:
  SerialQueue() : thread_([this] { run(); }) {}
  ~SerialQueue() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      work_.push_back(std::move(fn));
    }
    wake_.notify_one();
  }
  // Posts unless `limit` items are waiting already; false when dropped.
  bool postBounded(std::function<void()> fn, std::size_t limit) {
    {
      std::lock_guard lock(mutex_);
      if (work_.size() >= limit) return false;
      work_.push_back(std::move(fn));
    }
    wake_.notify_one();
    return true;
  }
  // Waits until everything posted before this call has run.
  void sync() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post([&] {
      std::lock_guard lock(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || !work_.empty(); });
        if (work_.empty()) return;
        fn = std::move(work_.front());
        work_.pop_front();
      }
      fn();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace media
