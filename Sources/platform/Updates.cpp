#include "platform/Updates.h"

#include <QApplication>
#include <QWidget>

Updates& Updates::shared() {
  static Updates* instance = new Updates();  // lives for the whole process
  return *instance;
}

bool Updates::enabled() { return false; }

QString Updates::version() { return versionFrom(QStringLiteral(OSTREVIN_VERSION)); }

QString Updates::versionFrom(const QString& raw) { return raw.isEmpty() ? QStringLiteral("?") : raw; }

void Updates::checkForUpdates(QObject*) {
  // Activating an accessory application means raising a visible window of its own, if any.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w->isMinimized()) continue;
    w->raise();
    w->activateWindow();
    return;
  }
}
