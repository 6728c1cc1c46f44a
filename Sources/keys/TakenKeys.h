#pragma once

#include "keys/Shortcuts.h"

#include <QString>

#include <optional>
#include <vector>

// The chords that common programs and desktops already use on Linux
// (browsers, terminals and shells, LibreOffice, editors, the GTK and Qt
// standard keys; GNOME, KDE Plasma, Xfce, Cinnamon, MATE and i3 as they come).
// A global shortcut on one of them takes the key away from that program, so
// the defaults keep clear of them and the settings warn when one is picked.
struct TakenKey {
  Shortcut chord;  // the Alt side is never part of a taken chord
  QString user;    // who uses it, for the warning: "browsers (reload), shells (reverse search)"
};

// The table, specific chords first, then whole families (Ctrl or Alt with a
// letter, the window managers' Alt with a function key, …).
const std::vector<TakenKey>& takenKeys();
// Who already uses `chord` (its Alt side does not count), or nothing when it is free.
std::optional<QString> takenBy(const Shortcut& chord);
