/*
 * Ranks a screen change by its kind through exact, case-sensitive matches; "focus" or an unknown
 * kind weighs 0.
 */
#include "talk/TalkRecords.h"

int TalkChange::weight() const {
  if (kind == QLatin1String("dialog") || kind == QLatin1String("sheet") || kind == QLatin1String("popover")) return 3;
  if (kind == QLatin1String("window") || kind == QLatin1String("app")) return 2;
  if (kind == QLatin1String("page") || kind == QLatin1String("title")) return 1;
  return 0;
}
