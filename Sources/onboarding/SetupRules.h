#pragma once

#include <QString>

#include <optional>
#include <vector>

// What the permission set-up window shows for the permissions as they are,
// as a plain function, and when a permission that needs a restart turned on.
namespace SetupRules {

struct Granted {
  bool accessibility = false;
  bool screen = false;
  bool voice = false;
};

struct Look {
  bool allow[2] = {false, false};  // the Allow buttons of rows 1 and 2
  bool on[2] = {false, false};     // their "On" marks
  bool waiting = false;            // "next" in row 2
  bool voiceAllow = false;
  bool voiceOn = false;
  bool continueButton = false;
  bool skipScreen = false;
  bool skipVoice = false;
  bool restart = false;
};

// `fixed`: the answers were given, not read (voice then never counts as on).
Look look(const Granted& g, bool fixed, bool asked);
// The first row that is on now and was not at `base`; nothing when none.
std::optional<int> turnedOn(const std::vector<bool>& base, const std::vector<bool>& now);

// The fixed texts.
inline const QString kTitle = QStringLiteral("Set up ostrevin");
inline const QString kSubtitle = QStringLiteral("Turn on three quick permissions to get started.");
inline const QString kPrivacyNote = QStringLiteral(
    "Your kesps stay on this computer unless you share them. ostrevin only looks at your screen when you make a kesp.");
// Programs that read the switch only when they start.
inline const QString kRestartOthers = QStringLiteral(
    "Browsers and Qt apps that were already open see the switch after they restart (Chromium: --force-renderer-accessibility).");
inline const QString kAskedFoot = QStringLiteral("Turned it on? ostrevin restarts and comes back here.");
inline const QString kRestartingFoot = QStringLiteral("Turned on. Restarting ostrevin...");
inline const QString kNoAccessibilityPage = QStringLiteral(
    "This desktop has no accessibility settings ostrevin can open: turn on its assistive technologies switch, then come back here.");
inline const QString kNoMicrophone = QStringLiteral(
    "No microphone was found: plug one in or start the sound server (PulseAudio or PipeWire), then press Allow again.");
inline const QString kNoSpeechModel = QStringLiteral(
    "Voice recordings need the speech model: install the pocketsphinx-en-us package, then press Allow again.");
inline const QString kWaylandScreen = QStringLiteral("Needs X11: this Wayland session gives ostrevin no screenshots");
inline const QString kStopTitle = QStringLiteral("Stop setting up ostrevin?");
inline const QString kStopText = QStringLiteral(
    "Without Accessibility, ostrevin cannot see what you point at, so kesps will not work yet. You can finish this any time from the ostrevin menu.");

}  // namespace SetupRules
