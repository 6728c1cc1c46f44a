#pragma once

// Opens the players module (board/window/PlayersModule.h) at the first
// player a kesp page asks for. Until then the page's player slots hold
// stand-ins that open it and pass the call on; a module that cannot be
// opened is said once in the log, and the page then shows no players.
// Main thread only.

#include <QString>

struct PlayersModuleCalls;

namespace PlayersLoading {

// Hangs the stand-ins in the kesp page's slots and the module's other calls
// where the program uses them (the video under a point, muting the board's
// own players); those two never open the module, as no player is shown
// before it is open.
void install();

// The module's calls: opened first when `open` and not tried yet. Null when
// it is not open.
const PlayersModuleCalls* calls(bool open);

// A module's path, `relative` to the running program's folder as the kernel
// names the program (neither the working folder nor the environment has a
// say). Empty when the program's own path cannot be read.
QString modulePath(const char* relative);

}  // namespace PlayersLoading
