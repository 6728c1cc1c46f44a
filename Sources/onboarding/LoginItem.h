#pragma once

#include <QString>

#include <functional>

class Defaults;
namespace platform {
class LoginItems;
}

// Start at login: switched on once by default, on the first launch from the
// installed or built program folder, and after that only by the user.
namespace LoginItem {

extern const QString kInitializedKey;

// What the two operations use; the standard ones unless a test gives others.
struct Deps {
  Defaults* store = nullptr;
  platform::LoginItems* items = nullptr;
  // Whether this program runs from its program folder (the board program
  // beside it), rather than as a bare executable.
  std::function<bool()> inBundle;
  std::function<void(const QString&)> log;
};
Deps standardDeps();

// Called once per launch, before the tray icon exists.
void ensureDefaultOn(const Deps& deps = standardDeps());
// The user's choice from the settings sheet.
void setEnabled(bool on, const Deps& deps = standardDeps());
// Whether the login item is enabled now, as the desktop will see it.
bool enabled(const Deps& deps = standardDeps());

// Whether `folder` is a program folder: it holds the board program in its
// resources, as the install and the build lay it out.
bool isBundle(const QString& folder);

}  // namespace LoginItem
