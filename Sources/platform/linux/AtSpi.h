#pragma once

#include "platform/Accessibility.h"

#include <memory>

namespace platform::linux_x11 {

// Accessibility through AT-SPI. All libatspi work runs on one thread of its
// own ("the accessibility thread") with its own main context, because the
// library is not thread-safe; calls from other threads wait for it, bounded
// by the element's messaging time-out.
std::unique_ptr<ax::Accessibility> makeAtSpiAccessibility();

// True when the accessibility bus answers and the library started.
bool atSpiAvailable();

}  // namespace platform::linux_x11
