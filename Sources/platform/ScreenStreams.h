#pragma once

#include "platform/Screenshots.h"
#include "platform/Windows.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// Microseconds on the host clock: the monotonic clock that frame times and
// clip requests are compared on.
std::int64_t hostClockMicros();

// One picture of a display as it changed: the display's pixels with the
// pointer drawn in, and when it was taken.
struct ScreenFrame {
  QImage image;          // Format_RGB32, the display's full pixel size
  std::int64_t time = 0; // host clock, microseconds
};

// A running stream of changed frames of one display. Frames and the stop
// notice arrive on the stream's own thread; `switchDisplay` and `stop` may be
// called from any thread.
class ScreenStream {
 public:
  virtual ~ScreenStream() = default;
  // From now on frames show this display (of another size, too).
  virtual bool switchDisplay(DisplayId display) = 0;
  // Ends the stream: no frame is delivered after this returns.
  virtual void stop() = 0;
};

// Frames of the display under the pointer for a screen recorder: at most
// `maxFps` frames a second, and none at all while nothing on the display
// changes (a moving pointer counts as a change).
class ScreenStreams {
 public:
  struct Options {
    DisplayId display = 0;
    int maxFps = 10;
  };
  using FrameSink = std::function<void(ScreenFrame)>;
  // Why a stream ended on its own; `bySystem` when the window server took
  // the display away (it may be started again), else an error.
  using StopSink = std::function<void(CaptureError why, bool bySystem)>;

  virtual ~ScreenStreams() = default;

  // Starts a stream, or gives the reason there is none. `stopped` is called
  // when the window server ends the stream on its own (not after `stop`).
  virtual std::unique_ptr<ScreenStream> start(const Options& options, FrameSink frames, StopSink stopped,
                                              CaptureError* error) = 0;

  static ScreenStreams& shared();
  // Installs `s` (not owned); nullptr restores the one that has no display.
  static void install(ScreenStreams* s);
};

}  // namespace platform
