#pragma once

#include "platform/Panels.h"

#include <memory>

namespace platform::linux_x11 {

// The overlay's panels on X11, on the connection of the program's own
// windows; every call does nothing where the program does not show its
// windows through X11.
std::unique_ptr<Panels> makeX11Panels();

}  // namespace platform::linux_x11
