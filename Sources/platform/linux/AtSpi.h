#pragma once

#include "platform/Accessibility.h"

#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

namespace platform::linux_x11 {

// Accessibility through AT-SPI. All libatspi work runs on one thread of its
// own ("the accessibility thread") with its own main context, because the
// library is not thread-safe; calls from other threads wait for it, bounded
// by the element's messaging time-out.
//
// `windowFrame`, when given, names the window list's frame (decorations
// included) of the window of a process whose reported extents are the given
// rectangle, or nothing; windows then report that frame as their position
// and size, so that Accessibility frames and window-list frames of one window
// agree, as the window choice expects.
using WindowFrame = std::function<std::optional<QRectF>(std::int32_t pid, const QRectF& extents)>;
std::unique_ptr<ax::Accessibility> makeAtSpiAccessibility(WindowFrame windowFrame = {});

// True when the accessibility bus answers and the library started.
bool atSpiAvailable();

}  // namespace platform::linux_x11
