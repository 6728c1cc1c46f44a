#pragma once

#include "platform/LoginItem.h"

#include <optional>

namespace platform::fake {

// A login item a test scripts: its status, and whether registering or
// removing it fails (with that reason). Counts the calls.
class FakeLoginItems : public LoginItems {
 public:
  LoginItemStatus current = LoginItemStatus::notRegistered;
  std::optional<QString> failRegister;
  std::optional<QString> failUnregister;
  int registers = 0;
  int unregisters = 0;

  LoginItemStatus status() override { return current; }
  bool registerApp(QString* error = nullptr) override {
    ++registers;
    if (failRegister) {
      if (error) *error = *failRegister;
      return false;
    }
    current = LoginItemStatus::enabled;
    return true;
  }
  bool unregisterApp(QString* error = nullptr) override {
    ++unregisters;
    if (failUnregister) {
      if (error) *error = *failUnregister;
      return false;
    }
    current = LoginItemStatus::notRegistered;
    return true;
  }
};

}  // namespace platform::fake
