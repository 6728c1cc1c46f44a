#include "platform/Relaunch.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <unistd.h>

namespace platform {

QString relaunchScript(qint64 pid) {
  // The executable arrives as $0, so no path is ever read as shell text.
  return QStringLiteral("while kill -0 ") + QString::number(pid) +
         QStringLiteral(" 2>/dev/null; do /bin/sleep 0.1; done; exec \"$0\"");
}

void relaunch() {
  const QString program = QCoreApplication::applicationFilePath();
  QProcess::startDetached(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), relaunchScript(static_cast<qint64>(::getpid())), program});
  // exit, not quit: a quit asks every window first, and the board window,
  // which hides itself rather than close, would turn it away; the windows
  // would go and the process, which the new one waits for, would stay.
  QCoreApplication::exit(0);
}

}  // namespace platform
