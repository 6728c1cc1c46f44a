#pragma once

#include "platform/linux/X11.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace platform::linux_x11 {

// A thread that reads the events of its own X connection and hands each to
// `handler` (on that thread). Stopping is bounded: the thread is woken
// through an event descriptor and joined.
class XEventThread {
 public:
  using Handler = std::function<void(xcb_generic_event_t* event)>;

  // Null when no display answers.
  static std::unique_ptr<XEventThread> start(std::shared_ptr<XConnection> connection, Handler handler);
  ~XEventThread();
  XEventThread(const XEventThread&) = delete;
  XEventThread& operator=(const XEventThread&) = delete;

  XConnection& connection() { return *connection_; }
  // Another thread that waited for a reply on this connection may have read
  // events into xcb's queue, where the thread's wait on the socket does not
  // see them: this makes it look again. Any thread may call.
  void kick();
  // Whether the calling thread is this one.
  bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  XEventThread() = default;
  void run();

  std::shared_ptr<XConnection> connection_;
  Handler handler_;
  int wake_ = -1;
  int kick_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace platform::linux_x11
