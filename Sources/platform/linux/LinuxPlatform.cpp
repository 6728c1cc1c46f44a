#include "platform/linux/LinuxPlatform.h"

namespace platform::linux_x11 {

void install() {}

}  // namespace platform::linux_x11
