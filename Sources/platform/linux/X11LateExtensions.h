#pragma once

// The client libraries of three X extensions, opened at their first use
// rather than linked: DAMAGE (screen streams), XTEST (posted events) and
// X-Resource (warming the drawing of our windows). Nothing before the tray
// icon uses them, and each is a library of its own that a launch would
// otherwise load first. A library that is missing counts as the server
// lacking its extension.

#include <xcb/damage.h>
#include <xcb/res.h>
#include <xcb/xtest.h>

namespace platform::linux_x11 {

#define OSTREVIN_DAMAGE_FUNCTIONS(X) \
  X(xcb_damage_query_version) X(xcb_damage_query_version_reply) X(xcb_damage_create) X(xcb_damage_subtract)
#define OSTREVIN_XTEST_FUNCTIONS(X) X(xcb_test_fake_input)
#define OSTREVIN_RES_FUNCTIONS(X)                                                                                   \
  X(xcb_res_query_version) X(xcb_res_query_version_reply) X(xcb_res_query_resource_bytes)                          \
  X(xcb_res_query_resource_bytes_reply) X(xcb_res_query_resource_bytes_sizes_iterator) X(xcb_res_resource_size_value_next)

#define OSTREVIN_X_EXTENSION_POINTER(name) decltype(&::name) name = nullptr;
struct DamageCalls {
  xcb_extension_t* id = nullptr;  // the library's xcb_damage_id
  OSTREVIN_DAMAGE_FUNCTIONS(OSTREVIN_X_EXTENSION_POINTER)
};
struct XTestCalls {
  xcb_extension_t* id = nullptr;  // xcb_test_id
  OSTREVIN_XTEST_FUNCTIONS(OSTREVIN_X_EXTENSION_POINTER)
};
struct ResCalls {
  xcb_extension_t* id = nullptr;  // xcb_res_id
  OSTREVIN_RES_FUNCTIONS(OSTREVIN_X_EXTENSION_POINTER)
};
#undef OSTREVIN_X_EXTENSION_POINTER

// Each library, opened once (any thread); null when it or one of its
// functions is missing, which is also said once in the log.
const DamageCalls* damageLibrary();
const XTestCalls* xtestLibrary();
const ResCalls* resLibrary();

// The extension as `c`'s server has it, through its library: null when the
// library is missing, as xcb_get_extension_data answers for an extension it
// does not know.
template <class Calls>
const xcb_query_extension_reply_t* extensionData(xcb_connection_t* c, const Calls* calls) {
  return calls ? xcb_get_extension_data(c, calls->id) : nullptr;
}

}  // namespace platform::linux_x11
