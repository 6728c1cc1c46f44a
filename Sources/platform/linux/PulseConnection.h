#pragma once
// One short connection to the sound server (PulseAudio, or PipeWire serving
// its protocol), driven on the calling thread until a condition holds or its
// deadline passes, so a sound server that hangs never holds the caller long.
#include "platform/linux/PulseLibrary.h"

#include <chrono>
#include <functional>

namespace platform::linux_x11 {

class PulseConnection {
 public:
  explicit PulseConnection(std::chrono::milliseconds timeout) {
    if (!pulseReady()) return;
    loop_ = pulse().pa_mainloop_new();
    if (!loop_) return;
    context_ = pulse().pa_context_new(pulse().pa_mainloop_get_api(loop_), "ostrevin");
    if (!context_ || pulse().pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    deadline_ = std::chrono::steady_clock::now() + timeout;
    ready_ = runUntil([this] {
      const pa_context_state_t s = pulse().pa_context_get_state(context_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    }) && pulse().pa_context_get_state(context_) == PA_CONTEXT_READY;
  }
  ~PulseConnection() {
    if (context_) {
      pulse().pa_context_disconnect(context_);
      pulse().pa_context_unref(context_);
    }
    if (loop_) pulse().pa_mainloop_free(loop_);
  }
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  bool ready() const { return ready_; }
  pa_context* context() const { return context_; }

  // Runs the loop until `done` holds or the connection's deadline passes.
  bool runUntil(const std::function<bool()>& done) {
    while (!done()) {
      const auto left = deadline_ - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      if (pulse().pa_mainloop_prepare(loop_, static_cast<int>(us)) < 0) return false;
      if (pulse().pa_mainloop_poll(loop_) < 0) return false;
      if (pulse().pa_mainloop_dispatch(loop_) < 0) return false;
    }
    return true;
  }

  // Waits for an operation to end and drops it.
  bool wait(pa_operation* op) {
    if (!op) return false;
    const bool ended = runUntil([op] { return pulse().pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!ended) pulse().pa_operation_cancel(op);
    pulse().pa_operation_unref(op);
    return ended;
  }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::chrono::steady_clock::time_point deadline_{};
  bool ready_ = false;
};

}  // namespace platform::linux_x11
