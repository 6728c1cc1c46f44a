/*
 * Looks up the sound server's functions by name and serves them from one table. Both public calls
 * reach the same function-local static, so whichever comes first does the opening and others wait
 * for it, then share the result, success or failure.
 */
#include "platform/linux/PulseLibrary.h"

#include "platform/LateLibraries.h"
#include "platform/Log.h"

namespace platform::linux_x11 {

namespace {

using LoadedPulse = LateTable<PulseCalls>;

// Opened once and kept for the life of the process.
LoadedPulse openPulse() {
  LoadedPulse loaded;
  LateLibraries libraries{"libpulse.so.0", "libpulse-simple.so.0"};
// The header's own declaration gives each slot its type, and the name doubles as the lookup
// string.
#define OSTREVIN_PULSE_FIND(name) loaded.table.name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));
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

bool pulseReady(QString* error) { return loadedPulse().ready(error); }

const PulseCalls& pulse() { return loadedPulse().calls(); }

}  // namespace platform::linux_x11
