#pragma once

// The accessibility library (libatspi, with GObject), opened when the
// accessibility service first starts rather than at launch: with the X input
// libraries it brings, a start would load it before the tray icon for
// nothing. Only AtSpi.cpp includes this (and AtSpiCalls.h after it).

#include <atspi/atspi.h>

#include <QString>

namespace platform::linux_x11::atspi_library {

// Every function of the library the accessibility service calls, with the
// GObject ones its macros expand to.
#define OSTREVIN_ATSPI_FUNCTIONS(X) \
  X(atspi_accessible_get_accessible_id) X(atspi_accessible_get_action_iface) \
  X(atspi_accessible_get_application) X(atspi_accessible_get_attributes) X(atspi_accessible_get_child_at_index) \
  X(atspi_accessible_get_child_count) X(atspi_accessible_get_component_iface) \
  X(atspi_accessible_get_description) X(atspi_accessible_get_document_iface) X(atspi_accessible_get_hyperlink) \
  X(atspi_accessible_get_localized_role_name) X(atspi_accessible_get_name) X(atspi_accessible_get_parent) \
  X(atspi_accessible_get_process_id) X(atspi_accessible_get_role) X(atspi_accessible_get_state_set) \
  X(atspi_accessible_get_text_iface) X(atspi_accessible_get_toolkit_name) \
  X(atspi_accessible_get_toolkit_version) X(atspi_accessible_get_value_iface) X(atspi_action_do_action) \
  X(atspi_action_get_action_name) X(atspi_action_get_n_actions) X(atspi_component_get_accessible_at_point) \
  X(atspi_component_get_extents) X(atspi_dbus_connection_setup_with_g_main) \
  X(atspi_document_get_document_attribute_value) X(atspi_event_listener_deregister) X(atspi_event_listener_new) \
  X(atspi_event_listener_register) X(atspi_get_a11y_bus) X(atspi_get_desktop) X(atspi_hyperlink_get_uri) \
  X(atspi_init) X(atspi_set_main_context) X(atspi_set_timeout) X(atspi_state_set_contains) \
  X(atspi_text_get_character_count) X(atspi_text_get_text) X(atspi_value_get_current_value) \
  X(atspi_value_get_maximum_value) X(atspi_value_get_text) X(atspi_accessible_get_type) X(atspi_event_get_type) \
  X(g_boxed_free) X(g_object_ref) X(g_object_unref) X(g_value_get_object) X(g_type_check_value_holds)

struct Table {
#define OSTREVIN_ATSPI_POINTER(name) decltype(&::name) name = nullptr;
  OSTREVIN_ATSPI_FUNCTIONS(OSTREVIN_ATSPI_POINTER)
#undef OSTREVIN_ATSPI_POINTER
};

// Opens the library once (any thread); false, with `error` set, when it or
// one of its functions is missing. The service asks this before its first
// call into it.
bool ready(QString* error = nullptr);
// The functions; only after `ready` said yes.
const Table& table();

}  // namespace platform::linux_x11::atspi_library
