#pragma once

#include "support/X11Session.h"

#include <QString>

#include <memory>

namespace testsupport {

// A bare private Xvfb for one test (no session bus, no window manager),
// stopped and reaped when this goes.
class VirtualDisplay {
 public:
  VirtualDisplay() : server_(testx11::startXvfb({}, &name_)) {}
  // ":N", or empty when Xvfb is missing or did not come up.
  const QString& name() const { return name_; }

 private:
  QString name_;
  std::unique_ptr<testx11::Child> server_;
};

}  // namespace testsupport
