#pragma once

#include "platform/Input.h"

#include <memory>

namespace platform::linux_x11 {

class X11Desktop;

// Global input on X11: XInput2 raw events (observe), passive grabs with a
// synchronous keyboard or pointer for what a tap claims (hold back, then
// replay or swallow), passive grabs for hot keys, XTEST for posted events.
// `desktop` (not owned, may be null) finds a process's window for events
// posted to one process. Null when no display answers or XInput2 is missing.
std::unique_ptr<Input> makeX11Input(X11Desktop* desktop);

}  // namespace platform::linux_x11
