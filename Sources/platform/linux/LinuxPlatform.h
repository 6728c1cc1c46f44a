#pragma once

namespace platform::linux_x11 {

// Installs the Linux (X11, AT-SPI) services as the platform in use.
void install();

}  // namespace platform::linux_x11
