#pragma once

// Silences the video a recording is about: the board window's own players
// when the pointed application is ostrevin itself, else the desktop's
// default sound output, which it later restores exactly as it found it. One
// controller belongs to one recording. Main thread.

#include "platform/SoundOutput.h"

#include <QString>

#include <functional>
#include <optional>

class VideoMuteController {
 public:
  // `bundleId`: the pointed application's; `ownBundleId`: ostrevin's.
  // True when something changed. A device the person had muted (or turned
  // all the way down) is left alone, and nothing is recorded to restore.
  bool setMuted(bool muted, const QString& bundleId, const QString& ownBundleId);

  // Mutes or unmutes the board window's shown players, true when one was
  // set: the program hangs its players here. None are shown without it.
  static std::function<bool(bool muted)>& ownPlayers();

  std::optional<platform::SoundOutput::DeviceId> mutedDeviceID;
  bool usedMuteProperty = false;
  std::optional<float> savedVolume;

 private:
  void reset();
};
