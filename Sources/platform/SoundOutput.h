#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The desktop's sound output devices as far as a recording needs them: the
// default output, its mute switch and its main volume (0 to 1). Every call
// is bounded and answers "no" or nothing on failure. Main thread.
class SoundOutput {
 public:
  using DeviceId = std::uint32_t;

  virtual ~SoundOutput() = default;

  virtual std::optional<DeviceId> defaultOutputDevice() = 0;
  virtual bool hasSettableMute(DeviceId device) = 0;
  virtual std::optional<bool> muted(DeviceId device) = 0;
  virtual bool setMuted(DeviceId device, bool muted) = 0;
  virtual bool hasSettableVolume(DeviceId device) = 0;
  virtual std::optional<float> volume(DeviceId device) = 0;
  virtual bool setVolume(DeviceId device, float volume) = 0;

  static SoundOutput& shared();
  // Installs `s` (not owned); nullptr restores the empty service.
  static void install(SoundOutput* s);
};

}  // namespace platform
