#pragma once

// The desktop services can start just after launch's first moments instead
// of before them: the tray icon then shows before their connections,
// threads and libraries are paid for. Whoever asks for a service first
// starts them, so nothing finds a service missing because it asked early.

#include <functional>

namespace platform {

class Windows;
class Apps;
class Screenshots;
class Input;
class Processes;
class Permissions;
namespace ax {
class Accessibility;
}

// The services that tell of the desktop as installed at one moment (null
// where none is yet), so that a stand-in desktop can be put in for a while
// and what was there put back after.
struct DesktopServices {
  Windows* windows = nullptr;
  Apps* apps = nullptr;
  Screenshots* screenshots = nullptr;
  ax::Accessibility* accessibility = nullptr;
  Input* input = nullptr;
  Processes* processes = nullptr;
  Permissions* permissions = nullptr;
};

// What is installed now; it starts nothing.
DesktopServices installedDesktopServices();
// Installs each of `services`, null ones included.
void installDesktopServices(const DesktopServices& services);

// Sets what installs the services that are not installed yet. It runs once,
// on the main thread, at `startServices` or at the first use of a service,
// whichever comes first. Main thread.
void deferServices(std::function<void()> start);

// Runs the deferred start if one is set and has not run; nothing otherwise.
// On the main thread it runs here (a service asked for while it runs is the
// one installed so far, as in any start); another thread waits for the main
// thread to run it, at most five seconds, and then goes on with what is
// installed.
void startServices();

}  // namespace platform
