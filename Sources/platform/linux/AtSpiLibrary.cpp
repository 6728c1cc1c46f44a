/*
 * Looks up each listed library function by name into one table of pointers, on the first call of
 * either public function, and serves both from that same result afterwards.
 */
#include "platform/linux/AtSpiLibrary.h"

#include "platform/LateLibraries.h"

namespace platform::linux_x11::atspi_library {

namespace {

using LoadedAtSpi = LateTable<Table>;

// Opened once and kept for the life of the process.
LoadedAtSpi openAtSpi() {
  LoadedAtSpi loaded;
  LateLibraries libraries{"libgobject-2.0.so.0", "libatspi.so.0"};
// The decltype is never evaluated, so naming a function here creates no link-time dependency on
// the library.
#define OSTREVIN_ATSPI_FIND(name) loaded.table.name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));
  OSTREVIN_ATSPI_FUNCTIONS(OSTREVIN_ATSPI_FIND)
#undef OSTREVIN_ATSPI_FIND
  if (!libraries.error().isEmpty()) loaded.error = QStringLiteral("the accessibility library ") + libraries.error();
  return loaded;
}

const LoadedAtSpi& loadedAtSpi() {
  // Concurrent first callers wait for one initialisation; a failed load is kept too, so later
  // calls don't retry.
  static const LoadedAtSpi loaded = openAtSpi();
  return loaded;
}

}  // namespace

bool ready(QString* error) { return loadedAtSpi().ready(error); }

const Table& table() { return loadedAtSpi().calls(); }

}  // namespace platform::linux_x11::atspi_library
