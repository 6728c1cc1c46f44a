#pragma once

#include <functional>
#include <optional>

namespace platform {

// The desktop's light or dark preference, as the settings portal
// (org.freedesktop.appearance color-scheme) states it.
enum class ColorScheme {
  NoPreference,
  PreferDark,
  PreferLight,
};

// The portal's value as last read; absent until an answer came, or when no
// portal answers at all (no session bus, no portal running).
std::optional<ColorScheme> desktopColorScheme();

// Asks the portal once (without blocking, on the main queue's next turn) and
// follows its change signal from then on; `onChange` runs on the main thread
// after every new value. A second call replaces the callback. Call on the
// main thread.
void watchDesktopColorScheme(std::function<void()> onChange);

// The portal's number for the setting: 1 prefers dark, 2 prefers light,
// anything else no preference.
ColorScheme colorSchemeFromPortal(unsigned value);

}  // namespace platform
