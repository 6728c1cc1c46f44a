/*
 * Looks a setting up under each prefix in turn; an empty KESP_LOG_FILE, for instance, falls
 * through to VESK_LOG_FILE.
 */
#include "platform/Env.h"

#include <cstdlib>

std::optional<QString> kespEnv(const QString& name) {
  static const char* const kPrefixes[] = {"KESP_", "VESK_", "GRAVINELS_"};
  for (const char* prefix : kPrefixes) {
    const QByteArray key = QByteArray(prefix) + name.toUtf8();
    const char* value = std::getenv(key.constData());
    if (value && *value) return QString::fromUtf8(value);
  }
  return std::nullopt;
}
