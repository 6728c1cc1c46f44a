#include "platform/fake/FakeScreenStreams.h"

namespace platform::fake {

class FakeStream final : public ScreenStream {
 public:
  explicit FakeStream(FakeScreenStreams* owner) : owner_(owner) {}
  ~FakeStream() override { stop(); }
  bool switchDisplay(DisplayId display) override {
    std::lock_guard lock(owner_->mutex_);
    if (!owner_->live_) return false;
    owner_->live_->display = display;
    return true;
  }
  void stop() override {
    std::lock_guard lock(owner_->mutex_);
    owner_->live_.reset();
  }

 private:
  FakeScreenStreams* owner_;
};

std::unique_ptr<ScreenStream> FakeScreenStreams::start(const Options& options, FrameSink frames, StopSink stopped,
                                                       CaptureError* error) {
  std::lock_guard lock(mutex_);
  ++starts_;
  if (failNext_) {
    if (error) *error = *failNext_;
    failNext_.reset();
    return nullptr;
  }
  live_ = Live{options.display, std::move(frames), std::move(stopped)};
  return std::make_unique<FakeStream>(this);
}

std::optional<DisplayId> FakeScreenStreams::display() const {
  std::lock_guard lock(mutex_);
  if (!live_) return std::nullopt;
  return live_->display;
}

bool FakeScreenStreams::push(ScreenFrame frame) {
  FrameSink sink;
  {
    std::lock_guard lock(mutex_);
    if (!live_) return false;
    sink = live_->frames;
  }
  sink(std::move(frame));
  return true;
}

bool FakeScreenStreams::endFromServer(const CaptureError& why, bool bySystem) {
  StopSink sink;
  {
    std::lock_guard lock(mutex_);
    if (!live_) return false;
    sink = live_->stopped;
  }
  if (sink) sink(why, bySystem);
  return true;
}

void FakeScreenStreams::failNextStart(CaptureError why) {
  std::lock_guard lock(mutex_);
  failNext_ = std::move(why);
}

int FakeScreenStreams::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

}  // namespace platform::fake
