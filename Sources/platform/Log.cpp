/*
 * Writes diagnostics straight to standard error, past any stdio buffer, and sends system log lines
 * through syslog, opened on first use.
 */
#include "platform/Log.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>

void err(const QString& message) {
  const QByteArray line = message.toUtf8() + '\n';
  const char* p = line.constData();
  qsizetype left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, static_cast<size_t>(left));
    // A signal came before any byte was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= n;
  }
}

namespace platform {

void systemLog(const QString& line) {
  // A static's initialiser runs once, even when threads race here.
  static const bool opened = [] {
    ::openlog("ostrevin", LOG_PID, LOG_USER);
    return true;
  }();
  (void)opened;
  ::syslog(LOG_NOTICE, "%s", line.toUtf8().constData());
}

}  // namespace platform
