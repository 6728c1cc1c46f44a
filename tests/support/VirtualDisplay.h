#pragma once

#include "support/X11Session.h"

#include <QString>

#include <memory>

namespace testsupport {

// A bare private Xvfb for one test (no session bus, no window manager),
// stopped and reaped when this goes; `screen` and `extraArgs` as
// testx11::startXvfb takes them.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const QString& screen = {}, const QStringList& extraArgs = {})
      : server_(testx11::startXvfb(extraArgs, &name_, nullptr, screen)) {}
  // ":N", or empty when Xvfb is missing or did not come up.
  const QString& name() const { return name_; }

 private:
  QString name_;
  std::unique_ptr<testx11::Child> server_;
};

}  // namespace testsupport
