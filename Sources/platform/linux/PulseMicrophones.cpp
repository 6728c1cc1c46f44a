// The microphone through the PulseAudio client library (PipeWire serves it
// too): the default source's format is asked over a short connection of its
// own, and the capture reads the source on a thread of its own.
#include "platform/ScreenStreams.h"
#include "platform/linux/LinuxServices.h"
#include "platform/linux/PulseConnection.h"


#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace platform::linux_x11 {

namespace {

constexpr auto kMicQueryTimeout = std::chrono::milliseconds(2000);

// A short connection to the sound server that asks for the default source.
class MicServerQuery : public PulseConnection {
 public:
  MicServerQuery() : PulseConnection(kMicQueryTimeout) {}

  // The default source's sample format: its rate and channels.
  std::optional<pa_sample_spec> defaultSource() {
    // The deadline was set when the connection was built, so connecting and both questions share
    // the 2000 ms: a connect that takes 1500 ms leaves 500 ms for the rest.
    if (!ready()) return std::nullopt;
    struct Ask {
      bool serverDone = false;
      bool sourceDone = false;
      std::string name;
      std::optional<pa_sample_spec> spec;
    } ask;
    pa_operation* op = pulse().pa_context_get_server_info(
        context(),
        [](pa_context*, const pa_server_info* info, void* user) {
          auto* a = static_cast<Ask*>(user);
          if (info && info->default_source_name) a->name = info->default_source_name;
          // Set even when no info came, so a refused question ends the wait at once and the empty
          // name then gives nullopt.
          a->serverDone = true;
        },
        &ask);
    if (!op) return std::nullopt;
    const bool served = runUntil([&] { return ask.serverDone; });
    pulse().pa_operation_unref(op);
    if (!served || ask.name.empty()) return std::nullopt;
    op = pulse().pa_context_get_source_info_by_name(
        context(), ask.name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* user) {
          auto* a = static_cast<Ask*>(user);
          // A nonzero eol closes the list, whether at its end or on an error; after an error spec
          // simply stays empty.
          if (eol != 0) {
            a->sourceDone = true;
            return;
          }
          // Copied here because the server's info is only valid during the callback.
          if (info) a->spec = info->sample_spec;
        },
        &ask);
    if (!op) return std::nullopt;
    // The result is not needed: if the entry arrived but the end marker did not, spec already
    // holds the answer, and otherwise it is empty.
    runUntil([&] { return ask.sourceDone; });
    pulse().pa_operation_unref(op);
    return ask.spec;
  }

};

// Owns the recording connection it is given. One thread does the reading and calls the sink, so
// the sink must not call stop(): a thread cannot join itself.
class PulseVoiceStream final : public VoiceStream {
 public:
  PulseVoiceStream(pa_simple* pa, int rate, int channels, int frames, Microphones::BufferSink sink)
      : pa_(pa), rate_(rate), channels_(channels), frames_(frames), sink_(std::move(sink)) {
    // Started in the body, once the members run() reads are all initialized.
    thread_ = std::thread([this] { run(); });
  }
  ~PulseVoiceStream() override { stop(); }

  // The order matters: the flag ends the loop, the join waits out a read still blocked on the
  // connection, and only then is the connection freed. A second call, such as the destructor's
  // after an explicit stop, finds no joinable thread and returns.
  void stop() override {
    if (!thread_.joinable()) return;
    stopping_ = true;
    thread_.join();
    pulse().pa_simple_free(pa_);
    pa_ = nullptr;
  }

 private:
  void run() {
    std::vector<float> interleaved(std::size_t(frames_) * std::size_t(channels_));
    // Length of one buffer in microseconds, widened to 64 bits before multiplying: 480 frames at
    // 48000 Hz give 10000. The rate cannot be zero, as inputFormat() refuses such a source.
    const auto bufferMicros = std::int64_t(frames_) * 1'000'000 / rate_;
    while (!stopping_) {
      int error = 0;
      // Blocks until the whole buffer is filled. A failure ends the thread, while the connection
      // stays allocated until stop().
      if (pulse().pa_simple_read(pa_, interleaved.data(), interleaved.size() * sizeof(float), &error) < 0) return;
      if (stopping_) return;
      // The buffer's first sample was taken one buffer length (and the
      // source's own latency) before the read returned.
      const pa_usec_t latency = pulse().pa_simple_get_latency(pa_, &error);
      VoiceBuffer b;
      b.rate = rate_;
      // With a 10000 µs buffer and 4000 µs latency, a clock of 1000000 gives 986000. An unknown
      // latency, reported as -1, counts as zero.
      b.time = hostClockMicros() - bufferMicros - (latency == pa_usec_t(-1) ? 0 : std::int64_t(latency));
      b.samples.resize(std::size_t(frames_));
      // Keeps the first channel only: in stereo, samples 0, 2, 4 and so on.
      for (std::size_t i = 0; i < b.samples.size(); ++i) b.samples[i] = interleaved[i * std::size_t(channels_)];
      sink_(std::move(b));
    }
  }

  pa_simple* pa_;
  const int rate_;
  const int channels_;
  const int frames_;
  Microphones::BufferSink sink_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class PulseMicrophones final : public Microphones {
 public:
  std::optional<Format> inputFormat() override {
    MicServerQuery q;
    const auto spec = q.defaultSource();
    if (!spec || spec->rate == 0 || spec->channels == 0) return std::nullopt;
    return Format{int(spec->rate), int(spec->channels)};
  }

  std::unique_ptr<VoiceStream> start(int frames, BufferSink sink, QString* error) override {
    if (!pulseReady(error)) return nullptr;
    const auto format = inputFormat();
    if (!format) {
      if (error) *error = QStringLiteral("no sound source");
      return nullptr;
    }
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    // Rate and channels follow the source; just the sample format is fixed to native floats, which
    // run() reads directly.
    spec.rate = std::uint32_t(format->rate);
    spec.channels = std::uint8_t(format->channels);
    // Small fragments keep the buffers' times close to the sound.
    pa_buffer_attr attr{};
    // The largest value leaves this limit to the server.
    attr.maxlength = std::uint32_t(-1);
    // One fragment is exactly one read in run(): 480 frames of 2 channels at 4 bytes are 3840
    // bytes.
    attr.fragsize = std::uint32_t(frames) * std::uint32_t(format->channels) * sizeof(float);
    int code = 0;
    pa_simple* pa = pulse().pa_simple_new(nullptr, "ostrevin", PA_STREAM_RECORD, nullptr, "talk voice", &spec, nullptr,
                                  &attr, &code);
    if (!pa) {
      if (error) *error = QString::fromUtf8(pulse().pa_strerror(code));
      return nullptr;
    }
    return std::make_unique<PulseVoiceStream>(pa, format->rate, format->channels, frames, std::move(sink));
  }
};

}  // namespace

std::unique_ptr<Microphones> makePulseMicrophones() { return std::make_unique<PulseMicrophones>(); }

}  // namespace platform::linux_x11
