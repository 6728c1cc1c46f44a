#pragma once

#include <QString>

namespace platform::linux_x11 {

// What an AT-SPI role reads as: the role and subrole names the rest of the
// program compares against.
struct AxRole {
  QString role;
  QString subrole;  // empty when the role has none
};

struct RoleContext {
  bool topLevel = false;   // a direct child of the application: a window whatever its role
  bool multiLine = false;  // text that spans lines
  bool editable = false;   // a combo box you can type into
  bool modal = false;
};

// `atspiRole` is an AtspiRole value.
AxRole axRoleOf(int atspiRole, const RoleContext& context);

// True for the AT-SPI roles whose role depends on being top-level (so a
// caller only needs to look at the parent for these).
bool roleMayBeWindow(int atspiRole);

}  // namespace platform::linux_x11
