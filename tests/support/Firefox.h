#pragma once

#include "support/X11Session.h"

#include <QString>

#include <memory>

namespace testx11 {

// Writes a private profile's settings into `profileDir` (made here): no
// first-run pages, no update or network checks, its accessibility bridge on,
// then the lines of `extra`. False when they cannot be written.
bool writeFirefoxProfile(const QString& profileDir, const QByteArray& extra = {});

// Firefox on the session's desktop, showing `address` in a window of
// 900 × 700 with a private profile in `profileDir` (made here): no first-run
// pages, no update or network checks, and its accessibility bridge on.
// Null when the browser is not installed or did not start.
std::unique_ptr<Child> startFirefox(const Session& session, const QString& profileDir, const QString& address);

}  // namespace testx11
