/*
 * Decides, from the permissions and two flags, which controls the set-up window shows, and spots a
 * permission that has come on since an earlier reading. Both functions depend only on their
 * arguments, so they can be tested without a window; the texts are constants beside them.
 */
#include "onboarding/SetupRules.h"

// The texts SetupRules.h names, made once at start rather than in every file that includes it.
namespace SetupRules {
const QString kTitle = QStringLiteral("Set up ostrevin");
const QString kSubtitle = QStringLiteral("Turn on three quick permissions to get started.");
const QString kPrivacyNote = QStringLiteral(
    "Your kesps stay on this computer unless you share them. ostrevin only looks at your screen when you make a kesp.");
const QString kRestartOthers = QStringLiteral(
    "Browsers and Qt apps that were already open see the switch after they restart (Chromium: --force-renderer-accessibility).");
const QString kAskedFoot = QStringLiteral("Turned it on? ostrevin restarts and comes back here.");
const QString kRestartingFoot = QStringLiteral("Turned on. Restarting ostrevin...");
const QString kNoAccessibilityPage = QStringLiteral(
    "This desktop has no accessibility settings ostrevin can open: turn on its assistive technologies switch, then come back here.");
// Setup::update() compares the foot's text with this string to know when to clear it, so it must
// be shown unaltered.
const QString kNoMicrophone = QStringLiteral(
    "No microphone was found: plug one in or start the sound server (PulseAudio or PipeWire), then press Allow again.");
const QString kNoSpeechModel = QStringLiteral(
    "Voice recordings need the speech model: install the pocketsphinx-en-us package, then press Allow again.");
const QString kWaylandScreen = QStringLiteral("Needs X11: this Wayland session gives ostrevin no screenshots");
const QString kStopTitle = QStringLiteral("Stop setting up ostrevin?");
const QString kStopText = QStringLiteral(
    "Without Accessibility, ostrevin cannot see what you point at, so kesps will not work yet. You can finish this any time from the ostrevin menu.");
}  // namespace SetupRules

namespace SetupRules {

Look look(const Granted& g, bool fixed, bool asked) {
  Look l;
  // Masking voice here also keeps Continue hidden whenever the answers are fixed.
  const bool voice = g.voice && !fixed;
  const bool rows[2] = {g.accessibility, g.screen};
  const bool missingFirst = !g.accessibility;
  // Screen capture is offered only once Accessibility is on.
  for (int i = 0; i < 2; ++i) {
    l.on[i] = rows[i];
    // With both off, row 1 gets Allow and row 2 gets "next" instead.
    l.allow[i] = !rows[i] && !(i > 0 && missingFirst);
  }
  l.waiting = !g.accessibility && !g.screen;
  l.voiceOn = voice;
  l.voiceAllow = !voice;
  l.continueButton = !fixed && g.accessibility && g.screen && voice;
  l.skipScreen = g.accessibility && !g.screen;
  // Needs screen on, where skipScreen needs it off, so the two never show together.
  l.skipVoice = g.accessibility && g.screen && !voice && !l.continueButton;
  l.restart = asked;
  return l;
}

// Rows that went off are ignored, and so are entries beyond the shorter list. Base {false, true}
// with now {true, true} gives 0.
std::optional<int> turnedOn(const std::vector<bool>& base, const std::vector<bool>& now) {
  for (std::size_t i = 0; i < base.size() && i < now.size(); ++i)
    if (now[i] && !base[i]) return static_cast<int>(i);
  return std::nullopt;
}

}  // namespace SetupRules
