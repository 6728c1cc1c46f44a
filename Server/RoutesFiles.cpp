#include "Routes.h"

#include "BoardMedia.h"

#include <QFile>
#include <QStringList>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::optional<QString> realPath(const QString& path) {
  char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
  if (!resolved) return std::nullopt;
  const QString out = QFile::decodeName(resolved);
  std::free(resolved);
  return out;
}

// Opens a regular file at `path` only when, symbolic links resolved, it lies
// inside `root`.
std::shared_ptr<BoardFileBody> openInside(const QString& root, const QString& path) {
  const auto real = realPath(path);
  if (!real || !real->startsWith(root + QLatin1Char('/'))) return nullptr;
  const int fd = ::open(QFile::encodeName(*real).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto body = std::make_shared<BoardFileBody>();
  body->fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  body->size = st.st_size;
  body->contentType = contentTypeForFile(*real);
  return body;
}

// A file path of a record, relative to the notes folder ("inbox/0012-shot.jpg").
// Each segment was decoded on its own, so an encoded "/" cannot sneak in.
BoardReply file(Board& board, const BoardRequest& request) {
  auto project = routes::projectOf(board, request);
  if (!project) return BoardReply::error(project.error());
  QStringList segments = request.rest;
  for (const QString& s : segments) {
    if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..") || s.contains(QLatin1Char('/')) ||
        s.contains(QChar(0)))
      return BoardReply::error(400, QStringLiteral("bad file path %1").arg(request.capture(QStringLiteral("path"))));
  }
  const auto root = realPath((*project)->notesDir());
  if (!root) return BoardReply::error(404, QStringLiteral("project %1 has no notes folder").arg((*project)->id()));

  QList<QStringList> candidates{segments};
  // Paths as records write them start with "notes/"; clients drop it, but
  // take either.
  if (segments.size() > 1 && segments.first() == QLatin1String("notes")) candidates.append(segments.mid(1));
  // A kesp's files move between inbox and done with its status.
  for (qsizetype i = 0, n = candidates.size(); i < n; ++i) {
    QStringList other = candidates.at(i);
    if (other.first() == QLatin1String("inbox"))
      other.first() = QStringLiteral("done");
    else if (other.first() == QLatin1String("done"))
      other.first() = QStringLiteral("inbox");
    else
      continue;
    candidates.append(other);
  }
  for (const QStringList& c : candidates) {
    auto body = openInside(*root, *root + QLatin1Char('/') + c.join(QLatin1Char('/')));
    if (!body) continue;
    BoardReply reply;
    reply.file = std::move(body);
    reply.contentType = reply.file->contentType;
    reply.headers.append(std::pair<QByteArray, QByteArray>("X-Content-Type-Options", "nosniff"));
    // Addresses carry the kesp's version, so a versioned file never changes.
    const bool versioned = !request.queryItem(QStringLiteral("v")).value_or(QString()).isEmpty();
    reply.headers.append(std::pair<QByteArray, QByteArray>(
        "Cache-Control", versioned ? "private, max-age=31536000, immutable" : "no-cache"));
    return reply;
  }
  return BoardReply::error(404, QStringLiteral("no file %1 in project %2")
                                    .arg(request.capture(QStringLiteral("path")), (*project)->id()));
}

}  // namespace

void addFileRoutes(BoardRouter& router, Board& board) {
  router.get(QStringLiteral("/__notes/p/{project}/file/{path*}"), [&board](const BoardRequest& r) { return file(board, r); });
}
