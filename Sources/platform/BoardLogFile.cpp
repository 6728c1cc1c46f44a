#include "platform/BoardLogFile.h"

#include "platform/AppDirs.h"
#include "platform/Env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString boardLogURL() {
  // Read at every line, not kept from the first: a path kept from before the
  // setting changed sent lines to another log (in tests, the user's own).
  if (const auto file = kespEnv(QStringLiteral("LOG_FILE"))) return *file;
  return AppDirs::dir(AppDirs::Kind::State) + QStringLiteral("/board.log");
}

LogHandle boardLogHandle() { return boardLogHandleAt(boardLogURL()); }

namespace {

// Whether `folder` is one of ostrevin's own folders or lies below one.
bool ownFolder(const QString& folder) {
  const QString clean = QDir::cleanPath(folder);
  for (const AppDirs::Kind kind : {AppDirs::Kind::ApplicationSupport, AppDirs::Kind::Caches, AppDirs::Kind::Config,
                                   AppDirs::Kind::State}) {
    const QString own = QDir::cleanPath(AppDirs::dir(kind));
    if (clean == own || clean.startsWith(own + QLatin1Char('/'))) return true;
  }
  return false;
}

}  // namespace

LogHandle boardLogHandleAt(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // Ostrevin's own folder is its user's alone; a log placed elsewhere (the
  // home folder, a folder shared with a group) leaves its folder as it is.
  // A failure shows at the open below.
  const QString folder = QFileInfo(path).absolutePath();
  if (ownFolder(folder))
    AppDirs::makePrivate(folder);
  else
    QDir().mkpath(folder);
  // A log past the limit is emptied in place: a process that holds it open
  // for appending (the board) goes on writing at its new end.
  struct stat st {};
  if (::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kBoardLogSizeLimit)
    [[maybe_unused]] const int truncated = ::truncate(native.constData(), 0);
  // The log names the user's folders and projects: it is the user's alone.
  int fd;
  do {
    fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return LogHandle(fd);
}

QByteArray boardLogLine(const QString& text, const QDateTime& when) {
  const QString stamp = when.toUTC().toString(Qt::ISODate);  // 2026-12-13T18:44:00Z
  return QByteArrayLiteral("[ostrevin ") + stamp.toUtf8() + QByteArrayLiteral("] ") + text.toUtf8() + '\n';
}

void appendBoardLogTo(const QString& path, const QString& text) {
  const QByteArray line = boardLogLine(text, QDateTime::currentDateTimeUtc());
  const LogHandle handle = boardLogHandleAt(path);
  if (!handle) return;
  // One write in append mode, so lines of several threads and of the board
  // never mix within a line.
  ssize_t n;
  do {
    n = ::write(handle.get(), line.constData(), static_cast<size_t>(line.size()));
  } while (n < 0 && errno == EINTR);
}

void appendBoardLog(const QString& text) { appendBoardLogTo(boardLogURL(), text); }
