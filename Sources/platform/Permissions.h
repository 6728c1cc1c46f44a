#pragma once

#include "platform/Subscription.h"

#include <functional>

namespace platform {

enum class Permission {
  accessibility,    // other applications' elements can be read (the accessibility bus is on)
  screenRecording,  // the screen can be captured (a display is reachable)
  microphone,       // a sound source exists
  speechRecognition,  // the on-device speech model is installed
};

// Whether each permission is granted now. Any thread may call; asking has no
// side effects and never prompts.
class Permissions {
 public:
  virtual ~Permissions() = default;
  virtual bool granted(Permission p) = 0;
  // Asks for a permission that the program can switch on itself after the
  // user agreed (on Linux: turning on the desktop's accessibility support).
  // True when it is granted afterwards.
  virtual bool request(Permission p) = 0;
  // Called on the main thread after a permission may have changed.
  virtual Subscription onChange(std::function<void()> fn) = 0;

  static Permissions& shared();
  static void install(Permissions* p);
};

inline bool accessibilityGranted() { return Permissions::shared().granted(Permission::accessibility); }
inline bool screenRecordingGranted() { return Permissions::shared().granted(Permission::screenRecording); }
// Voice recordings need both a sound source and the speech model.
inline bool voiceGranted() {
  return Permissions::shared().granted(Permission::microphone) && Permissions::shared().granted(Permission::speechRecognition);
}

}  // namespace platform
