#pragma once

#include <QString>

#include <optional>

namespace platform::linux_x11 {

// Why the X display the toolkit would open cannot be used, as far as can be
// told without opening it (no display named), in one line for the user;
// nothing otherwise (or when the toolkit is not to use X).
std::optional<QString> displayProblem();
// The line for the user when the named display cannot be opened.
QString displayOpenFailure();

// Installs the Linux services (X11, AT-SPI, /proc) as the platform in use.
// Services that cannot start (no display, no accessibility bus) stay the
// empty ones. Call once, from the main thread, after the application object
// exists; later calls do nothing. The services live until the process ends.
void install();

// The same services, installed at their first use or at
// platform::startServices(), whichever comes first (ServiceStart.h): a
// launch shows its tray icon before paying for their connections, threads
// and libraries. Main thread, after the application object exists.
void installDeferred();

// Whether install() found a display (a deferred install runs first).
bool hasDisplay();

// Sends what the toolkit has queued for the X server now, rather than when
// the event loop next waits (a tray icon's request to dock, in the middle of
// a long launch). Main thread.
void flushDisplay();

}  // namespace platform::linux_x11
