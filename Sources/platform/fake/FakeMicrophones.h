#pragma once

#include "platform/Microphones.h"

#include <mutex>
#include <optional>

namespace platform::fake {

// A microphone that a test drives: it sets the source's format (none at
// first: no source) and hands buffers in with `push`, on its own thread as
// a capture thread would.
class FakeMicrophones final : public Microphones {
 public:
  void setFormat(std::optional<Format> format);
  // The next start fails with this text.
  void failNextStart(QString why);
  // Delivers a buffer to the running capture; false when none runs.
  bool push(VoiceBuffer buffer);
  bool running() const;

  std::optional<Format> inputFormat() override;
  std::unique_ptr<VoiceStream> start(int frames, BufferSink sink, QString* error) override;

 private:
  friend class FakeVoiceStream;
  mutable std::mutex mutex_;
  std::optional<Format> format_;
  std::optional<QString> failNext_;
  std::optional<BufferSink> sink_;
  std::uint64_t generation_ = 0;
};

}  // namespace platform::fake
