#pragma once

#include "platform/Permissions.h"
#include "platform/Processes.h"

#include <QString>

#include <memory>

namespace platform::linux_x11 {

class X11Desktop;

// Processes read from /proc.
std::unique_ptr<Processes> makeProcProcesses();
// The name a process listing gives a terminal device number ("pts/3",
// "tty2"), or "??" for none or one it cannot name.
QString ttyName(unsigned long long ttyNr);

// Accessibility: the accessibility bus answers and the desktop's
// accessibility support is on. Screen recording: the display answers.
// Microphone: a sound server or a capture device exists. `desktop` may be null.
std::unique_ptr<Permissions> makeLinuxPermissions(X11Desktop* desktop);

}  // namespace platform::linux_x11
