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
extern const QString kTitle;
extern const QString kSubtitle;
extern const QString kPrivacyNote;
// Programs that read the switch only when they start.
extern const QString kRestartOthers;
extern const QString kAskedFoot;
extern const QString kRestartingFoot;
extern const QString kNoAccessibilityPage;
extern const QString kNoMicrophone;
extern const QString kNoSpeechModel;
extern const QString kWaylandScreen;
extern const QString kStopTitle;
extern const QString kStopText;

}  // namespace SetupRules
