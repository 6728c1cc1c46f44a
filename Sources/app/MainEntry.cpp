#include "app/MainEntry.h"

#include "platform/Defaults.h"
#include "plugins/Plugins.h"

#include <QJsonObject>

namespace {
const QString kSetupAgentsFlag = QStringLiteral("--setup-agents");
const QString kFrameFlag = QStringLiteral("--frame");
}  // namespace

LaunchMode launchMode(const QStringList& args) {
  if (args.contains(kSetupAgentsFlag, Qt::CaseSensitive)) return LaunchMode::SetupAgents;
  if (args.contains(kFrameFlag, Qt::CaseSensitive)) return LaunchMode::Frame;
  return LaunchMode::Application;
}

void registerLaunchDefaults() {
  Defaults::standard().registerDefaults(QJsonObject{
      {QStringLiteral("withShot"), true},
      {QStringLiteral("withContext"), true},
      {QStringLiteral("replayOn"), false},
  });
  Plugin::registerDefaults();
}

void resetHotKeyState() {
  hotKeyActions.clear();
  hotKeyHandlerInstalled = false;
}
