// Which process listens on a port, read from /proc: the sockets in the
// LISTEN state of /proc/net/tcp and tcp6, then the process whose open files
// hold one of them.
#include "platform/Listeners.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace platform {

namespace {

constexpr char kListenState[] = "0A";

// Both tables go into one set, so a port served over IPv4 and IPv6 yields the inodes of both
// sockets. A table that cannot be opened is skipped, which leaves the other to answer.
QSet<QString> listeningInodes(int port) {
  QSet<QString> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile f(QString::fromLatin1(table));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
    f.readLine();  // the heading
    while (!f.atEnd()) {
      // Once runs of spaces are collapsed, column 1 is the local address, column 3 the state and
      // column 9 the socket's inode.
      const QList<QByteArray> fields = f.readLine().simplified().split(' ');
      if (fields.size() < 10 || fields[3] != kListenState) continue;
      const QByteArray local = fields[1];
      const qsizetype colon = local.lastIndexOf(':');
      bool ok = false;
      // The port stands in hexadecimal after the last colon: "0100007F:1F90" gives 0x1F90, which
      // is 8080.
      if (colon < 0 || local.mid(colon + 1).toInt(&ok, 16) != port || !ok) continue;
      inodes.insert(QString::fromLatin1(fields[9]));
    }
  }
  return inodes;
}

}  // namespace

std::optional<std::int32_t> listeningProcess(int port, int budgetMs) {
  if (port <= 0 || port > 65535) return std::nullopt;
  const QDeadlineTimer deadline(budgetMs);
  const QSet<QString> inodes = listeningInodes(port);
  if (inodes.isEmpty()) return std::nullopt;
  const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : pids) {
    // The clock has run since before the tables were read, but it is looked at just once per entry
    // of /proc.
    if (deadline.hasExpired()) return std::nullopt;
    bool ok = false;
    const int pid = entry.toInt(&ok);
    // Names such as "self" or "net" are not process numbers.
    if (!ok) continue;
    // Another user's open files are not readable, so only our own processes answer.
    const QDir fds(QStringLiteral("/proc/") + entry + QStringLiteral("/fd"));
    // A socket's link leads to no existing path, and Qt lists such broken links only under the
    // System filter.
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
      const QString target = fd.symLinkTarget().section(QLatin1Char('/'), -1);
      // The inode is what stands between the 8 characters of "socket:[" and the closing bracket:
      // "socket:[12345]" has 14 characters, so mid(8, 5) gives "12345".
      if (target.startsWith(QLatin1String("socket:[")) && inodes.contains(target.mid(8, target.size() - 9)))
        return pid;
    }
  }
  return std::nullopt;
}

// Looks through the open files of this one process instead of walking /proc. A process that has
// gone, or whose folder cannot be read, lists no files and so answers false.
bool processListensOn(std::int32_t pid, int port) {
  if (pid <= 0 || port <= 0 || port > 65535) return false;
  const QSet<QString> inodes = listeningInodes(port);
  if (inodes.isEmpty()) return false;
  const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
  for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
    const QString target = fd.symLinkTarget().section(QLatin1Char('/'), -1);
    if (target.startsWith(QLatin1String("socket:[")) && inodes.contains(target.mid(8, target.size() - 9))) return true;
  }
  return false;
}

}  // namespace platform
