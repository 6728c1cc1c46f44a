#include "platform/AtomicFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QString sysError(const char* what, const QString& path) {
  return QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeAll(int fd, const QByteArray& data) {
  const char* p = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

}  // namespace

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error, unsigned mode) {
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  QByteArray tmpl = QFile::encodeName(dir + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-XXXXXX"));
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    if (error) *error = sysError("cannot create a temporary file for", path);
    return false;
  }
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  if (!ok && error) *error = sysError("cannot write", path);
  if (::close(fd) != 0 && ok) {
    ok = false;
    if (error) *error = sysError("cannot close", path);
  }
  if (ok && ::rename(tmpl.constData(), QFile::encodeName(path).constData()) != 0) {
    ok = false;
    if (error) *error = sysError("cannot rename into", path);
  }
  if (!ok) {
    ::unlink(tmpl.constData());
    return false;
  }
  // The rename is durable only once the folder itself reaches the disk.
  const int dfd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace platform
