#pragma once

// The microphone: the default sound source, read as one channel of 32-bit
// float samples at the source's own rate.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// One stretch of samples as captured: the first channel only.
struct VoiceBuffer {
  std::vector<float> samples;
  int rate = 0;
  std::int64_t time = 0;  // host clock, microseconds, of the first sample
};

// A running capture. Buffers arrive on the capture's own thread.
class VoiceStream {
 public:
  virtual ~VoiceStream() = default;
  // Ends the capture: no buffer is delivered after this returns.
  virtual void stop() = 0;
};

class Microphones {
 public:
  struct Format {
    int rate = 0;
    int channels = 0;
  };
  using BufferSink = std::function<void(VoiceBuffer)>;

  virtual ~Microphones() = default;

  // The default source's own format; absent when there is no source.
  virtual std::optional<Format> inputFormat() = 0;
  // Starts capturing the default source in buffers of about `frames`
  // samples; null with `error` set when it cannot.
  virtual std::unique_ptr<VoiceStream> start(int frames, BufferSink sink, QString* error) = 0;

  // The service in use: the installed backend, or one that has no source.
  static Microphones& shared();
  // Installs `m` (not owned); nullptr restores the one without a source.
  static void install(Microphones* m);
};

}  // namespace platform
