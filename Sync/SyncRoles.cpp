/*
 * Answers permission questions from one table with a row per role, so `knownRole` and `allows`
 * agree on which roles exist.
 */
#include "SyncRoles.h"

#include <array>

namespace ostsync {

namespace {

struct RoleRow {
  const char* role;
  std::array<bool, 6> can;  // in the order of Can
};

constexpr std::array<RoleRow, 4> kRoles = {{
    //             read  add   edit   invite manage seeTesters
    {"owner", {true, true, true, true, true, true}},
    {"member", {true, true, true, true, false, true}},
    {"reporter", {true, true, false, false, false, false}},
    {"tester", {true, true, false, false, false, false}},
}};

}  // namespace

bool knownRole(const std::string& role) {
  for (const RoleRow& r : kRoles) {
    if (role == r.role) return true;
  }
  return false;
}

bool allows(const std::string& role, Can what) {
  for (const RoleRow& r : kRoles) {
    // Can::manage is 4, so for a member this reads the fifth flag, false.
    if (role == r.role) return r.can[static_cast<std::size_t>(what)];
  }
  // A role without a row may do nothing.
  return false;
}

}  // namespace ostsync
