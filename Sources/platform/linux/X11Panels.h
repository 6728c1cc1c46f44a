#pragma once

#include "platform/Panels.h"

#include <functional>
#include <memory>

namespace platform::linux_x11 {

// The overlay's panels on X11, on the connection of the program's own
// windows; every call does nothing where the program does not show its
// windows through X11. `compositorOwnsScreen`, when given, tells whether a
// compositing manager runs without a question to the server (the desktop
// follows it); without it the server is asked each time.
std::unique_ptr<Panels> makeX11Panels(std::function<bool()> compositorOwnsScreen = {});

}  // namespace platform::linux_x11
