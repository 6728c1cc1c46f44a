#pragma once

#include <QString>

#include <optional>
#include <string>

namespace platform::linux_x11 {

// Why the X display the toolkit would open cannot be used, as far as can be
// told without opening it (no display named), in one line for the user;
// nothing otherwise (or when the toolkit is not to use X).
std::optional<QString> displayProblem();
// The line for the user when the named display cannot be opened.
QString displayOpenFailure();

// Keeps the toolkit's main loop off GLib's default main context, for the
// application object made while it lives: make it just before the
// application object and drop it just after.
//
// The accessibility library hands every application's direct connection to
// that context, whatever context it was told to use. A main loop that ran
// it would read and dispatch those connections on the main thread, while
// the accessibility thread works on the same library state and closes the
// same connections when an application goes: the process would abort in
// the bus library, at random, now and then. Nothing else here needs that
// context run (the accessibility thread moves each such connection to its
// own context).
//
// The toolkit decides once, when the application object is made; while this
// lives the environment says so, and then it is put back as it was, so that
// the programs started from here see the environment they were given.
class MainLoopOffGlib {
 public:
  MainLoopOffGlib();
  ~MainLoopOffGlib();
  MainLoopOffGlib(const MainLoopOffGlib&) = delete;
  MainLoopOffGlib& operator=(const MainLoopOffGlib&) = delete;

 private:
  std::optional<std::string> was_;
};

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
