/*
 * Formats a message with the UTC time in milliseconds and writes it as UTF-8 straight to standard
 * error.
 */
#include "BoardLog.h"

#include <QDateTime>

#include <unistd.h>

void boardLog(const QString& text) {
  const QByteArray line = QStringLiteral("[ostrevin-board %1] %2\n")
                              .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), text)
                              .toUtf8();
  const char* p = line.constData();
  qsizetype left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, static_cast<size_t>(left));
    // A failed write drops the rest of the line, and the caller isn't told.
    if (n <= 0) return;
    p += n;
    left -= n;
  }
}
