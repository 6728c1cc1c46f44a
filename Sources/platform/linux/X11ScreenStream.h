#pragma once

#include "platform/ScreenStreams.h"

#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform::linux_x11 {

// Screen streams from the X server: the display's pixels through MIT-SHM,
// the pointer drawn in from XFixes, changes learnt from XDamage. Each stream
// has its own connection and thread. `displayRect` gives a display's
// rectangle in root-window pixels, or nothing when it is gone.
std::unique_ptr<ScreenStreams> makeX11ScreenStreams(std::function<std::optional<QRect>(DisplayId)> displayRect);

// The whole milliseconds a stream waits for the next frame's time,
// `remainingUs` away: rounded up, since a wait rounded down ends before
// that time and the stream would look again and again, busy, until it came.
int frameWaitMs(std::int64_t remainingUs);

}  // namespace platform::linux_x11
