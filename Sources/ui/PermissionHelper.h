#pragma once

#include <QString>

#include <functional>

// Asking for Screen Recording or Accessibility from the status menu, by the
// key of the desktop's settings page (`SettingsPage::screenCapture`,
// `SettingsPage::accessibility`).
//
// On X11 screen capture needs no grant; Accessibility is the desktop's
// switch for accessibility support, which the click itself may turn on. When
// it is still off a while later, the desktop's accessibility settings open.
// The guide panel that points at the switch is not built: the settings page
// alone is shown.
void askPermission(const QString& pane);

// What askPermission does, with the page opener as a parameter so that it
// can be followed without a desktop. Runs on the main thread.
void askPermission(const QString& pane, const std::function<void(const QString& pane)>& openPane);
