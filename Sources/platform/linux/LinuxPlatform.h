#pragma once

namespace platform::linux_x11 {

// Installs the Linux services (X11, AT-SPI, /proc) as the platform in use.
// Services that cannot start (no display, no accessibility bus) stay the
// empty ones. Call once, from the main thread, after the application object
// exists; later calls do nothing. The services live until the process ends.
void install();

// Whether install() found a display.
bool hasDisplay();

}  // namespace platform::linux_x11
