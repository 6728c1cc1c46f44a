#pragma once

#include "platform/Accessibility.h"
#include "platform/linux/AtSpiPlacement.h"

#include <QRectF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::linux_x11 {

// Accessibility through AT-SPI. All libatspi work runs on one thread of its
// own ("the accessibility thread") with its own main context, because the
// library is not thread-safe; calls from other threads wait for it, bounded
// by the element's messaging time-out.
//
// What the window list knows about an application's windows, so that its
// windows read as the window list shows them: with their listed frames, and
// front-most first.
struct WindowList {
  // The listed frame (decorations included) of the window of a process whose
  // reported extents are the given rectangle; nothing when none is listed so.
  std::function<std::optional<QRectF>(std::int32_t pid, const QRectF& extents)> frameAround;
  // The listed frames of the process's on-screen windows, front-most first.
  std::function<std::vector<QRectF>(std::int32_t pid)> frames;
  // Where the process's on-screen windows are, front-most first: for
  // toolkits that report their elements relative to their window.
  std::function<std::vector<ClientArea>(std::int32_t pid)> areas;
};
std::unique_ptr<ax::Accessibility> makeAtSpiAccessibility(WindowList windowList = {});

// True when the accessibility bus answers and the library started.
bool atSpiAvailable();

}  // namespace platform::linux_x11
