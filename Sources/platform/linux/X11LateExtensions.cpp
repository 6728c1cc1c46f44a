/*
 * Fills tables of xcb function pointers by looking each symbol up by name at run time. Each
 * accessor passes its library, id symbol and lookup list to the shared `open`, and keeps the
 * pointer it gets in a function-local static. Callers must check that pointer for null before
 * calling through it.
 */
#include "platform/linux/X11LateExtensions.h"

#include "platform/LateLibraries.h"
#include "platform/Log.h"

namespace platform::linux_x11 {

namespace {

// Opens `library` for a table with an `id` (the extension's xcb_extension_t,
// `idName`) and the functions `fill` looks up; null when anything is missing.
template <class Calls, class Fill>
const Calls* open(const char* library, const char* idName, const char* what, Fill fill) {
  static Calls calls;  // one per table type, filled once
  LateLibraries libraries{library};
  calls.id = static_cast<xcb_extension_t*>(libraries.find(idName));
  fill(calls, libraries);
  if (!libraries.error().isEmpty()) {
    err(QStringLiteral("ostrevin: %1: the library %2 %3").arg(QLatin1String(what), QLatin1String(library),
                                                              libraries.error()));
    // The table may be partly filled here, so it is not handed out; the accessor's static keeps
    // this null, so a failed library is not tried again.
    return nullptr;
  }
  return &calls;
}

// Needs `calls` and `libraries` in scope: `xcb_test_fake_input` sets `calls.xcb_test_fake_input`
// from `find("xcb_test_fake_input")`, cast to the type the header declares.
#define OSTREVIN_X_EXTENSION_FIND(name) calls.name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));

}  // namespace

const DamageCalls* damageLibrary() {
  // Initialising a local static is thread-safe: concurrent first callers wait for one `open`.
  static const DamageCalls* const opened =
      open<DamageCalls>("libxcb-damage.so.0", "xcb_damage_id", "screen recording",
                        [](DamageCalls& calls, LateLibraries& libraries) {
                          OSTREVIN_DAMAGE_FUNCTIONS(OSTREVIN_X_EXTENSION_FIND)
                        });
  return opened;
}

const XTestCalls* xtestLibrary() {
  static const XTestCalls* const opened = open<XTestCalls>(
      "libxcb-xtest.so.0", "xcb_test_id", "posted events",
      [](XTestCalls& calls, LateLibraries& libraries) { OSTREVIN_XTEST_FUNCTIONS(OSTREVIN_X_EXTENSION_FIND) });
  return opened;
}

const ResCalls* resLibrary() {
  static const ResCalls* const opened =
      open<ResCalls>("libxcb-res.so.0", "xcb_res_id", "window drawing",
                     [](ResCalls& calls, LateLibraries& libraries) { OSTREVIN_RES_FUNCTIONS(OSTREVIN_X_EXTENSION_FIND) });
  return opened;
}

#undef OSTREVIN_X_EXTENSION_FIND

}  // namespace platform::linux_x11
