// The installed sound output and desktop player, and the empty services that
// stand in until one is installed.
#include "platform/DesktopPlayer.h"
#include "platform/ServiceStart.h"
#include "platform/SoundOutput.h"

#include <atomic>

namespace platform {

namespace {

// Reports no device and refuses every change, so callers take their ordinary failure path and need
// no null check.
class NoSoundOutput final : public SoundOutput {
 public:
  std::optional<DeviceId> defaultOutputDevice() override { return std::nullopt; }
  bool hasSettableMute(DeviceId) override { return false; }
  std::optional<bool> muted(DeviceId) override { return std::nullopt; }
  bool setMuted(DeviceId, bool) override { return false; }
  bool hasSettableVolume(DeviceId) override { return false; }
  std::optional<float> volume(DeviceId) override { return std::nullopt; }
  bool setVolume(DeviceId, float) override { return false; }
};

class NoDesktopPlayer final : public DesktopPlayer {
 public:
  // Leaves the bool behind the pointer unwritten, so a caller has to set it beforehand if it reads
  // it after a failure.
  bool openAt(const QString&, double, bool*) override { return false; }
};

std::atomic<SoundOutput*>& soundOutput() {
  static std::atomic<SoundOutput*> s{nullptr};
  return s;
}

std::atomic<DesktopPlayer*>& desktopPlayer() {
  static std::atomic<DesktopPlayer*> p{nullptr};
  return p;
}

}  // namespace

SoundOutput& SoundOutput::shared() {
  static NoSoundOutput none;
  SoundOutput* s = soundOutput().load(std::memory_order_acquire);
  // The first caller to find no output triggers the start of the services, then looks again for
  // what that installed.
  if (!s) {
    startServices();
    s = soundOutput().load(std::memory_order_acquire);
  }
  return s ? *s : none;
}

void SoundOutput::install(SoundOutput* s) { soundOutput().store(s, std::memory_order_release); }

DesktopPlayer& DesktopPlayer::shared() {
  static NoDesktopPlayer none;
  DesktopPlayer* p = desktopPlayer().load(std::memory_order_acquire);
  // Same order as for the sound output: load, start, load again, and only then fall back.
  if (!p) {
    startServices();
    p = desktopPlayer().load(std::memory_order_acquire);
  }
  return p ? *p : none;
}

void DesktopPlayer::install(DesktopPlayer* p) { desktopPlayer().store(p, std::memory_order_release); }

}  // namespace platform
