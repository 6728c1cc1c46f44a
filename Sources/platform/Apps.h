#pragma once

#include "platform/Subscription.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace platform {

// A running application: a process that shows windows on the desktop (or
// this program itself).
struct RunningApp {
  std::int32_t pid = 0;
  QString name;      // the user-facing name; empty when none is known
  QString bundleId;  // the desktop-file id ("xterm", "org.gnome.TextEditor"); empty when none
  // A regular application shows ordinary windows (an application in the task
  // bar); panels, docks, notification daemons and background helpers are not.
  bool regular = false;
  QString executable;  // the program's path, when readable
};

// The running applications and which one is in front. Any thread may call;
// callbacks run on the main thread.
class Apps {
 public:
  virtual ~Apps() = default;

  virtual std::vector<RunningApp> runningApplications() = 0;
  // The running application with that process id; absent when the process
  // shows no window and is not this program.
  virtual std::optional<RunningApp> application(std::int32_t pid) = 0;
  // The application that owns the active window; absent when none is active.
  virtual std::optional<RunningApp> frontmost() = 0;
  // The process id of that application alone, without learning the rest
  // of it (its name, its program and its windows).
  virtual std::optional<std::int32_t> frontmostPid() {
    const std::optional<RunningApp> front = frontmost();
    return front ? std::optional<std::int32_t>(front->pid) : std::nullopt;
  }
  // This program's own process id.
  virtual std::int32_t ownPid() = 0;

  // Brings the application's front-most window forward and gives it the
  // keyboard. False when it has no window to activate.
  virtual bool activate(std::int32_t pid) = 0;
  // Minimises every window of the application. False when it has none.
  virtual bool hide(std::int32_t pid) = 0;

  // Called on the main thread whenever another application becomes the front one.
  virtual Subscription onActivate(std::function<void(const RunningApp&)> fn) = 0;

  static Apps& shared();
  static void install(Apps* a);
};

// The application's own id from a desktop-file id given with or without
// ".desktop" ("org.gnome.TextEditor.desktop" is "org.gnome.TextEditor").
QString desktopAppId(const QString& desktopId);

}  // namespace platform
