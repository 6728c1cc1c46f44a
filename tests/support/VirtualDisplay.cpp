#include "support/VirtualDisplay.h"

#include <QStandardPaths>

namespace testsupport {

namespace {
constexpr int kStartBound = 10000;  // ms for Xvfb to come up
constexpr int kStopBound = 3000;    // ms for it to go away before a kill
}  // namespace

VirtualDisplay::VirtualDisplay(const QString& screen, const QStringList& extraArgs) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (xvfb.isEmpty()) return;
  auto server = std::make_unique<QProcess>();
  server->setStandardErrorFile(QProcess::nullDevice());
  QStringList args = {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"),          screen,              QStringLiteral("-nolisten"),
                      QStringLiteral("tcp")};
  args << extraArgs;
  server->start(xvfb, args);
  if (!server->waitForStarted(kStartBound)) return;
  // Xvfb writes the display number, then a line feed, once it accepts clients.
  QByteArray number;
  while (!number.contains('\n') && server->state() == QProcess::Running) {
    if (!server->waitForReadyRead(kStartBound)) break;
    number += server->readAllStandardOutput();
  }
  number = number.trimmed();
  if (number.isEmpty()) {
    server->kill();
    server->waitForFinished(kStopBound);
    return;
  }
  name_ = QStringLiteral(":") + QString::fromLatin1(number);
  server_ = std::move(server);
}

VirtualDisplay::~VirtualDisplay() {
  if (!server_ || server_->state() == QProcess::NotRunning) return;
  server_->terminate();
  if (!server_->waitForFinished(kStopBound)) {
    server_->kill();
    server_->waitForFinished(kStopBound);
  }
}

}  // namespace testsupport
