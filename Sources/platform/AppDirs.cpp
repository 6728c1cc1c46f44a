#include "platform/AppDirs.h"

#include <QDir>

#include <QFile>

#include <cstdlib>
#include <sys/stat.h>

namespace AppDirs {

namespace {

// An XDG base folder: the setting when it names an absolute path, else the
// default under the home folder.
QString xdg(const char* name, const char* fallbackUnderHome) {
  const char* value = std::getenv(name);
  if (value && value[0] == '/') return QString::fromLocal8Bit(value);
  return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackUnderHome);
}

}  // namespace

QString dir(Kind kind) {
  QString base;
  switch (kind) {
    case Kind::ApplicationSupport: base = xdg("XDG_DATA_HOME", ".local/share"); break;
    case Kind::Caches: base = xdg("XDG_CACHE_HOME", ".cache"); break;
    case Kind::Config: base = xdg("XDG_CONFIG_HOME", ".config"); break;
    case Kind::State: base = xdg("XDG_STATE_HOME", ".local/state"); break;
  }
  return base + QStringLiteral("/ostrevin");
}

bool makePrivate(const QString& folder) {
  if (!QDir().mkpath(folder)) return false;
  return ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
}

}  // namespace AppDirs
