#pragma once

#include "platform/ScreenStreams.h"

#include <mutex>
#include <optional>

namespace platform::fake {

// Screen streams that a test drives: it hands frames in with `push` (on its
// own thread, as a stream's thread would) and stops a stream as the window
// server would with `endFromServer`.
class FakeScreenStreams final : public ScreenStreams {
 public:
  std::unique_ptr<ScreenStream> start(const Options& options, FrameSink frames, StopSink stopped,
                                      CaptureError* error) override;

  // The display the running stream shows; nothing when none runs.
  std::optional<DisplayId> display() const;
  // Delivers one frame to the running stream; false when none runs.
  bool push(ScreenFrame frame);
  bool endFromServer(const CaptureError& why, bool bySystem);
  // The next start fails with this error.
  void failNextStart(CaptureError why);
  int starts() const;

 private:
  friend class FakeStream;
  mutable std::mutex mutex_;
  struct Live {
    DisplayId display = 0;
    FrameSink frames;
    StopSink stopped;
  };
  std::optional<Live> live_;
  std::optional<CaptureError> failNext_;
  int starts_ = 0;
};

}  // namespace platform::fake
