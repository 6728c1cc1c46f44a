#include "platform/ScreenStreams.h"

#include "platform/ServiceStart.h"

#include <atomic>
#include <ctime>

namespace platform {

namespace {

class NoScreenStreams final : public ScreenStreams {
 public:
  std::unique_ptr<ScreenStream> start(const Options&, FrameSink, StopSink, CaptureError* error) override {
    if (error) *error = {QStringLiteral("no display to record"), QStringLiteral("no screen stream service is installed")};
    return nullptr;
  }
};

std::atomic<ScreenStreams*>& slot() {
  static std::atomic<ScreenStreams*> installed{nullptr};
  return installed;
}

}  // namespace

std::int64_t hostClockMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 500999 ns give 2000500; the rest below a microsecond is cut.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

ScreenStreams& ScreenStreams::shared() {
  static NoScreenStreams none;
  ScreenStreams* s = slot().load(std::memory_order_acquire);
  if (!s) {
    startServices();
    s = slot().load(std::memory_order_acquire);
  }
  return s ? *s : none;
}

void ScreenStreams::install(ScreenStreams* s) { slot().store(s, std::memory_order_release); }

}  // namespace platform
