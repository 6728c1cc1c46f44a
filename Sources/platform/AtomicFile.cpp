#include "platform/AtomicFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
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

// Puts the temporary file in place only where no file of the target's name
// is. A file system without the no-replace rename gets a hard link, which
// fails the same way on a taken name, and the temporary name goes.
bool renameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from, to) != 0) return false;
  ::unlink(from);
  return true;
}

}  // namespace

bool writeNewFileAtomically(const QString& path, const QByteArray& data, QString* error, unsigned mode, bool* existed) {
  AtomicWriteBatch batch;
  const bool ok = batch.add(path, data, error, mode, false) && batch.commit(error);
  if (existed) *existed = batch.targetExisted();
  return ok;
}

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error, unsigned mode) {
  AtomicWriteBatch batch;
  return batch.add(path, data, error, mode) && batch.commit(error);
}

AtomicWriteBatch::~AtomicWriteBatch() { discard(); }

void AtomicWriteBatch::discard() {
  for (const Pending& p : pending_) {
    if (p.fd >= 0) ::close(p.fd);
    ::unlink(p.temporary.constData());
  }
  pending_.clear();
}

bool AtomicWriteBatch::add(const QString& path, const QByteArray& data, QString* error, unsigned mode, bool replace) {
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  Pending p;
  p.temporary = QFile::encodeName(dir + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-XXXXXX"));
  p.target = QFile::encodeName(path);
  p.folder = QFile::encodeName(dir);
  p.replace = replace;
  p.fd = ::mkstemp(p.temporary.data());
  if (p.fd < 0) {
    if (error) *error = sysError("cannot create a temporary file for", path);
    return false;
  }
  if (::fchmod(p.fd, static_cast<mode_t>(mode)) != 0 || !writeAll(p.fd, data)) {
    if (error) *error = sysError("cannot write", path);
    ::close(p.fd);
    ::unlink(p.temporary.constData());
    return false;
  }
  // The file starts on its way to the disk now, so that the flushes of the
  // batch's commit mostly find it there.
  ::sync_file_range(p.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  pending_.append(p);
  return true;
}

bool AtomicWriteBatch::commit(QString* error) {
  bool ok = true;
  for (Pending& p : pending_) {
    if (ok && ::fsync(p.fd) != 0) {
      ok = false;
      if (error) *error = sysError("cannot write", QFile::decodeName(p.target));
    }
    if (::close(p.fd) != 0 && ok) {
      ok = false;
      if (error) *error = sysError("cannot close", QFile::decodeName(p.target));
    }
    p.fd = -1;
  }
  QList<QByteArray> folders;
  while (ok && !pending_.isEmpty()) {
    const Pending& p = pending_.first();
    if (p.replace ? ::rename(p.temporary.constData(), p.target.constData()) != 0
                  : !renameNoReplace(p.temporary.constData(), p.target.constData())) {
      ok = false;
      targetExisted_ = !p.replace && errno == EEXIST;
      if (error) *error = sysError("cannot rename into", QFile::decodeName(p.target));
      break;
    }
    if (!folders.contains(p.folder)) folders.append(p.folder);
    pending_.removeFirst();
  }
  discard();
  // The renames are durable only once the folders themselves reach the disk.
  for (const QByteArray& folder : folders) {
    const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return ok;
}

}  // namespace platform
