#pragma once

#include <QString>

// The one writer of diagnostic lines on standard error: the message and one
// line feed, in one write. Callers begin their text with "ostrevin: ".
void err(const QString& message);

namespace platform {

// One line to the system log (syslog). Callers begin with "ostrevin: " and an area.
void systemLog(const QString& line);

}  // namespace platform
