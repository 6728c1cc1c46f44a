/*
 * Muting and unmuting work as a pair over three shared fields. Muting a sound device stores which
 * device it was and whether its mute switch or its volume did the job, and unmuting reads those
 * fields to undo that step, then clears them. Calls for the program's own bundle go to the
 * players' hook and leave the fields alone.
 */
#include "media/VideoMuteController.h"

namespace {

// A volume at or below this is already silent.
constexpr float kSilent = 0.001f;

}  // namespace

std::function<bool(bool)>& VideoMuteController::ownPlayers() {
  static std::function<bool(bool)> mute;
  return mute;
}

void VideoMuteController::reset() {
  mutedDeviceID.reset();
  usedMuteProperty = false;
  savedVolume.reset();
}

bool VideoMuteController::setMuted(bool muted, const QString& bundleId, const QString& ownBundleId) {
  if (!ownBundleId.isEmpty() && bundleId == ownBundleId) return ownPlayers() && ownPlayers()(muted);
  platform::SoundOutput& out = platform::SoundOutput::shared();
  if (muted) {
    const auto device = out.defaultOutputDevice();
    if (!device) return false;
    if (out.hasSettableMute(*device)) {
      // A mute state that cannot be read does not stop the muting.
      const auto already = out.muted(*device);
      if (already && *already) return false;
      if (!out.setMuted(*device, true)) return false;
      mutedDeviceID = *device;
      usedMuteProperty = true;
      savedVolume.reset();
      return true;
    }
    if (out.hasSettableVolume(*device)) {
      const auto volume = out.volume(*device);
      if (!volume || *volume <= kSilent) return false;
      if (!out.setVolume(*device, 0.0f)) return false;
      mutedDeviceID = *device;
      usedMuteProperty = false;
      savedVolume = *volume;
      return true;
    }
    return false;
  }
  // The default output may have changed since the muting, so the remembered device goes first.
  const auto device = mutedDeviceID ? mutedDeviceID : out.defaultOutputDevice();
  if (!device) return false;
  bool ok = false;
  if (usedMuteProperty) ok = out.setMuted(*device, false);
  else if (savedVolume) ok = out.setVolume(*device, *savedVolume);
  else {
    reset();
    return false;
  }
  reset();
  return ok;
}
