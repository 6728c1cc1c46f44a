/*
 * Stands in for audio capture, with the test supplying the sound. Starting a capture stores the
 * caller's sink, pushing a buffer runs that sink on the pushing thread, and stopping or destroying
 * the stream clears it. One mutex guards the state that streams and owner share.
 */
#include "platform/fake/FakeMicrophones.h"

namespace platform::fake {

class FakeVoiceStream final : public VoiceStream {
 public:
  FakeVoiceStream(FakeMicrophones* owner, std::uint64_t generation) : owner_(owner), generation_(generation) {}
  ~FakeVoiceStream() override { stop(); }
  void stop() override {
    std::lock_guard lock(owner_->mutex_);
    // A stale stream must not end a newer capture: after two starts, stopping stream 1 leaves the
    // sink of stream 2 in place.
    if (owner_->generation_ == generation_) owner_->sink_.reset();
  }

 private:
  FakeMicrophones* owner_;
  std::uint64_t generation_;
};

void FakeMicrophones::setFormat(std::optional<Format> format) {
  std::lock_guard lock(mutex_);
  format_ = format;
}

void FakeMicrophones::failNextStart(QString why) {
  std::lock_guard lock(mutex_);
  failNext_ = std::move(why);
}

bool FakeMicrophones::push(VoiceBuffer buffer) {
  BufferSink sink;
  {
    std::lock_guard lock(mutex_);
    if (!sink_) return false;
    sink = *sink_;
  }
  // Called on a copy after the lock is released, so the sink may itself stop the stream without
  // deadlocking.
  sink(std::move(buffer));
  return true;
}

bool FakeMicrophones::running() const {
  std::lock_guard lock(mutex_);
  return sink_.has_value();
}

std::optional<Microphones::Format> FakeMicrophones::inputFormat() {
  std::lock_guard lock(mutex_);
  return format_;
}

std::unique_ptr<VoiceStream> FakeMicrophones::start(int, BufferSink sink, QString* error) {
  std::lock_guard lock(mutex_);
  if (!format_ || failNext_) {
    if (error) *error = failNext_.value_or(QStringLiteral("no sound source"));
    // A scripted failure is used up by one failed start, even when the format was missing too.
    failNext_.reset();
    return nullptr;
  }
  sink_ = std::move(sink);
  return std::make_unique<FakeVoiceStream>(this, ++generation_);
}

}  // namespace platform::fake
