// The sound output through the PulseAudio client library (PipeWire serves it
// too). Each call opens its own short connection, so nothing is left behind
// when the sound server restarts, and waits at most kPulseTimeout for it.
#include "platform/linux/LinuxServices.h"
#include "platform/linux/PulseConnection.h"


#include <chrono>
#include <functional>
#include <memory>

namespace platform::linux_x11 {

namespace {

constexpr auto kPulseTimeout = std::chrono::milliseconds(2000);

struct SinkState {
  bool found = false;
  std::uint32_t index = 0;
  bool mute = false;
  pa_cvolume volume{};
};

// One connection to the sound server, waiting at most kPulseTimeout.
class Connection : public PulseConnection {
 public:
  Connection() : PulseConnection(kPulseTimeout) {}
};

// Runs once with the sink and once more with eol set to close the list. The closing call must
// leave the state alone, and the fields are copied because info does not outlive the callback.
void takeSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  if (eol != 0 || !info) return;
  auto* s = static_cast<SinkState*>(data);
  s->found = true;
  s->index = info->index;
  s->mute = info->mute != 0;
  s->volume = info->volume;
}

void takeSuccess(pa_context*, int success, void* data) { *static_cast<bool*>(data) = success != 0; }

// The state can live on this stack because wait() runs the callbacks before returning. An
// operation can also end without delivering a sink, as for an unknown index, hence the separate
// check of found.
std::optional<SinkState> sink(Connection& c, std::uint32_t index) {
  SinkState s;
  if (!c.wait(pulse().pa_context_get_sink_info_by_index(c.context(), index, takeSink, &s)) || !s.found)
    return std::nullopt;
  return s;
}

class PulseSoundOutput final : public SoundOutput {
 public:
  std::optional<DeviceId> defaultOutputDevice() override {
    Connection c;
    if (!c.ready()) return std::nullopt;
    std::string name;
    auto takeServer = [](pa_context*, const pa_server_info* info, void* data) {
      if (info && info->default_sink_name) *static_cast<std::string*>(data) = info->default_sink_name;
    };
    // The server names its default sink only by name, so a second question on the same connection,
    // under the same deadline, turns the name into an index.
    if (!c.wait(pulse().pa_context_get_server_info(c.context(), takeServer, &name)) || name.empty())
      return std::nullopt;
    SinkState s;
    if (!c.wait(pulse().pa_context_get_sink_info_by_name(c.context(), name.c_str(), takeSink, &s)) || !s.found)
      return std::nullopt;
    return s.index;
  }

  bool hasSettableMute(DeviceId device) override {
    Connection c;
    // Any sink that exists is taken to have a settable mute, so this only checks that the index
    // still answers.
    return c.ready() && sink(c, device).has_value();
  }

  std::optional<bool> muted(DeviceId device) override {
    Connection c;
    if (!c.ready()) return std::nullopt;
    const auto s = sink(c, device);
    return s ? std::optional<bool>(s->mute) : std::nullopt;
  }

  bool setMuted(DeviceId device, bool muted) override {
    Connection c;
    if (!c.ready()) return false;
    bool ok = false;
    // ok is read after the wait, since the left side runs first. Both are needed: the operation
    // may end with the server refusing the change.
    return c.wait(pulse().pa_context_set_sink_mute_by_index(c.context(), device, muted ? 1 : 0, takeSuccess, &ok)) &&
           ok;
  }

  bool hasSettableVolume(DeviceId device) override { return hasSettableMute(device); }

  std::optional<float> volume(DeviceId device) override {
    Connection c;
    if (!c.ready()) return std::nullopt;
    const auto s = sink(c, device);
    if (!s) return std::nullopt;
    // The mean over the channels, with 1.0 as the normal level: one channel at half and one at
    // full give 0.75. A boosted sink reads above 1.0.
    return static_cast<float>(pulse().pa_cvolume_avg(&s->volume)) / static_cast<float>(PA_VOLUME_NORM);
  }

  bool setVolume(DeviceId device, float volume) override {
    Connection c;
    if (!c.ready()) return false;
    // Read first because the new volume must carry the sink's own channel count.
    auto s = sink(c, device);
    if (!s) return false;
    // Negative input becomes silence, and adding 0.5 rounds to nearest: 0.3 of 65536 is 19660.8,
    // stored as 19661. There is no upper clamp, so 1.5 asks for 98304.
    const auto raw = static_cast<pa_volume_t>(std::max(0.0f, volume) * static_cast<float>(PA_VOLUME_NORM) + 0.5f);
    // Gives every channel the same level, so a left and right balance set earlier is evened out.
    pulse().pa_cvolume_set(&s->volume, s->volume.channels, raw);
    bool ok = false;
    return c.wait(pulse().pa_context_set_sink_volume_by_index(c.context(), device, &s->volume, takeSuccess, &ok)) && ok;
  }
};

}  // namespace

std::unique_ptr<SoundOutput> makePulseSoundOutput() { return std::make_unique<PulseSoundOutput>(); }

}  // namespace platform::linux_x11
