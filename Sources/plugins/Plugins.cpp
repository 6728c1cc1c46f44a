#include "plugins/Plugins.h"

#include "platform/Defaults.h"

#include <QJsonObject>

namespace {

const char* rawName(Plugin::Case c) {
  switch (c) {
    case Plugin::web: return "web";
    case Plugin::figma: return "figma";
    case Plugin::simulator: return "simulator";
    case Plugin::video: return "video";
    case Plugin::decks: return "decks";
    case Plugin::three: return "three";
    case Plugin::replay: return "replay";
  }
  return "";
}

}  // namespace

std::optional<Plugin> Plugin::fromName(const QString& name) {
  for (Case c : allCases)
    if (name == QLatin1String(rawName(c))) return Plugin(c);
  return std::nullopt;
}

QString Plugin::name() const { return QString::fromLatin1(rawName(case_)); }

QString Plugin::key() const {
  if (case_ == replay) return QStringLiteral("replayOn");
  return QStringLiteral("plugin.") + name();
}

bool Plugin::isOn() const { return Defaults::standard().boolean(key()); }

void Plugin::registerDefaults() {
  QJsonObject values;
  for (Case c : allCases) {
    if (c == replay || c == three) continue;
    values.insert(Plugin(c).key(), true);
  }
  Defaults::standard().registerDefaults(values);
}
