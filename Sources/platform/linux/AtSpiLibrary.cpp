#include "platform/linux/AtSpiLibrary.h"

#include "platform/LateLibraries.h"

#include <cstdlib>

namespace platform::linux_x11::atspi_library {

namespace {

struct LoadedAtSpi {
  Table table;
  QString error;  // empty when every function was found
};

// Opened once and kept for the life of the process.
LoadedAtSpi openAtSpi() {
  LoadedAtSpi loaded;
  LateLibraries libraries{"libgobject-2.0.so.0", "libatspi.so.0"};
#define OSTREVIN_ATSPI_FIND(name) loaded.table.name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));
  OSTREVIN_ATSPI_FUNCTIONS(OSTREVIN_ATSPI_FIND)
#undef OSTREVIN_ATSPI_FIND
  if (!libraries.error().isEmpty()) loaded.error = QStringLiteral("the accessibility library ") + libraries.error();
  return loaded;
}

const LoadedAtSpi& loadedAtSpi() {
  static const LoadedAtSpi loaded = openAtSpi();
  return loaded;
}

}  // namespace

bool ready(QString* error) {
  const LoadedAtSpi& loaded = loadedAtSpi();
  if (!loaded.error.isEmpty() && error) *error = loaded.error;
  return loaded.error.isEmpty();
}

const Table& table() {
  const LoadedAtSpi& loaded = loadedAtSpi();
  // A call without a yes from `ready` is a fault of the service itself.
  if (!loaded.error.isEmpty()) std::abort();
  return loaded.table;
}

}  // namespace platform::linux_x11::atspi_library
