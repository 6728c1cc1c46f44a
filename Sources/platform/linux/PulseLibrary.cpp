#include "platform/linux/PulseLibrary.h"

#include "platform/LateLibraries.h"
#include "platform/Log.h"

#include <cstdlib>

namespace platform::linux_x11 {

namespace {

struct LoadedPulse {
  PulseCalls calls;
  QString error;  // empty when every function was found
};

// Opened once and kept for the life of the process.
LoadedPulse openPulse() {
  LoadedPulse loaded;
  LateLibraries libraries{"libpulse.so.0", "libpulse-simple.so.0"};
#define OSTREVIN_PULSE_FIND(name) loaded.calls.name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));
  OSTREVIN_PULSE_FUNCTIONS(OSTREVIN_PULSE_FIND)
#undef OSTREVIN_PULSE_FIND
  if (!libraries.error().isEmpty()) {
    loaded.error = QStringLiteral("the sound server library ") + libraries.error();
    err(QStringLiteral("ostrevin: sound: ") + loaded.error);
  }
  return loaded;
}

const LoadedPulse& loadedPulse() {
  static const LoadedPulse loaded = openPulse();
  return loaded;
}

}  // namespace

bool pulseReady(QString* error) {
  const LoadedPulse& loaded = loadedPulse();
  if (!loaded.error.isEmpty() && error) *error = loaded.error;
  return loaded.error.isEmpty();
}

const PulseCalls& pulse() {
  const LoadedPulse& loaded = loadedPulse();
  // A call without a yes from `pulseReady` is a fault of its caller.
  if (!loaded.error.isEmpty()) std::abort();
  return loaded.calls;
}

}  // namespace platform::linux_x11
