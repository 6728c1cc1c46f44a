/*
 * Trims whitespace, then at most one ".desktop" suffix, off an id.
 */
#include "platform/Apps.h"

namespace platform {

QString desktopAppId(const QString& desktopId) {
  QString id = desktopId.trimmed();
  // An id of just ".desktop" becomes empty.
  if (id.endsWith(QLatin1String(".desktop"))) id.chop(8);
  return id;
}

}  // namespace platform
