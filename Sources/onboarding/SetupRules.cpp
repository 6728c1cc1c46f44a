#include "onboarding/SetupRules.h"

namespace SetupRules {

Look look(const Granted& g, bool fixed, bool asked) {
  Look l;
  const bool voice = g.voice && !fixed;
  const bool rows[2] = {g.accessibility, g.screen};
  const bool missingFirst = !g.accessibility;
  // Screen capture is offered only once Accessibility is on.
  for (int i = 0; i < 2; ++i) {
    l.on[i] = rows[i];
    l.allow[i] = !rows[i] && !(i > 0 && missingFirst);
  }
  l.waiting = !g.accessibility && !g.screen;
  l.voiceOn = voice;
  l.voiceAllow = !voice;
  l.continueButton = !fixed && g.accessibility && g.screen && voice;
  l.skipScreen = g.accessibility && !g.screen;
  l.skipVoice = g.accessibility && g.screen && !voice && !l.continueButton;
  l.restart = asked;
  return l;
}

std::optional<int> turnedOn(const std::vector<bool>& base, const std::vector<bool>& now) {
  for (std::size_t i = 0; i < base.size() && i < now.size(); ++i)
    if (now[i] && !base[i]) return static_cast<int>(i);
  return std::nullopt;
}

}  // namespace SetupRules
