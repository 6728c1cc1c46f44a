// The board as a whole and a project's own settings: saved views, the usage
// switch, the statistics page, storage figures and pruning old media.

#include "Routes.h"

#include "BoardFiles.h"
#include "BoardLog.h"
#include "StatsPage.h"
#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

// Some 270 years: older than any kesp.
constexpr qint64 kMaxPruneDays = 100000;
// A project's saved views, each a name and a query.
constexpr qsizetype kMaxViews = 200;
constexpr qsizetype kMaxViewText = 2000;

// Saved views: the whole list replaces the project's list; the reply carries
// the list as stored.
BoardReply views(Board& board, const BoardRequest& request) {
  auto project = routes::projectOf(board, request);
  if (!project) return BoardReply::error(project.error());
  const QJsonValue given = request.body.value(QStringLiteral("views"));
  if (!given.isArray()) return BoardReply::error(400, QStringLiteral("views must be a list of {name, query}"));
  QJsonArray clean;
  const QJsonArray list = given.toArray();
  // The views travel with every list of the project.
  if (list.size() > kMaxViews) return BoardReply::error(400, QStringLiteral("a project has %1 saved views at most").arg(kMaxViews));
  for (qsizetype i = 0; i < list.size(); ++i) {
    const QJsonObject v = list.at(i).toObject();
    const QJsonValue name = v.value(QStringLiteral("name"));
    const QJsonValue query = v.value(QStringLiteral("query"));
    if (!list.at(i).isObject() || !name.isString() || name.toString().trimmed().isEmpty())
      return BoardReply::error(400, QStringLiteral("views[%1] needs a name").arg(i));
    if (!query.isUndefined() && !query.isNull() && !query.isString())
      return BoardReply::error(400, QStringLiteral("the query of views[%1] must be a text").arg(i));
    if (name.toString().size() > kMaxViewText || query.toString().size() > kMaxViewText)
      return BoardReply::error(400, QStringLiteral("the name and query of views[%1] are %2 characters at most").arg(i).arg(kMaxViewText));
    if (routes::hasControlCharacter(name.toString()))
      return BoardReply::error(400, QStringLiteral("the name of views[%1] may not hold control characters").arg(i));
    clean.append(QJsonObject{{QStringLiteral("name"), name.toString().trimmed()}, {QStringLiteral("query"), query.toString()}});
  }
  auto saved = board.kesps.changeSettings(**project, QStringLiteral("views"), [&](QJsonObject& settings) {
    settings.insert(QStringLiteral("views"), clean);
    return std::optional<BoardError>();
  });
  if (!saved) return BoardReply::error(saved.error());
  return BoardReply::json(QJsonObject{{QStringLiteral("views"), saved->value(QStringLiteral("views"))}});
}

// The usage switch: the board keeps the person's choice. Nothing is sent
// anywhere, since this board has no service to send usage numbers to.
BoardReply usage(Board& board, const BoardRequest& request) {
  const QJsonValue off = request.body.value(QStringLiteral("off"));
  if (!off.isBool()) return BoardReply::error(400, QStringLiteral("off must be true or false"));
  const QJsonObject doc{{QStringLiteral("off"), off.toBool()},
                        {QStringLiteral("changed"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
  QString error;
  if (!platform::writeFileAtomically(board.store.dataFolder() + QStringLiteral("/usage.json"),
                                     QJsonDocument(doc).toJson(QJsonDocument::Indented), &error, kBoardFileMode))
    return BoardReply::error(500, error);
  return BoardReply::json(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("off"), off.toBool()}});
}

BoardReply stats(Board& board) {
  QList<StatsRow> rows;
  for (const ProjectRef& ref : board.registry.projectRefs()) {
    // A project whose folder is gone has nothing to count.
    if (!QFileInfo(ref.state->folder()).isDir()) continue;
    rows.append(StatsRow{ref.name, board.kesps.notes(*ref.state)});
  }
  BoardReply reply;
  reply.contentType = "text/html; charset=utf-8";
  reply.body = statsPage(rows, QDateTime::currentDateTimeUtc());
  // The page is the board's own: nothing on it may load or run anything.
  reply.headers.append(std::pair<QByteArray, QByteArray>("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"));
  reply.headers.append(std::pair<QByteArray, QByteArray>("X-Content-Type-Options", "nosniff"));
  reply.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-store"));
  return reply;
}

QJsonObject figures(const StorageFigures& f) {
  return QJsonObject{{QStringLiteral("bytes"), f.bytes}, {QStringLiteral("doneMediaBytes"), f.doneMediaBytes},
                     {QStringLiteral("projects"), f.projects}};
}

BoardReply storage(Board& board) { return BoardReply::json(figures(board.housekeeping.storage())); }

BoardReply prune(Board& board, const BoardRequest& request) {
  const QJsonValue v = request.body.value(QStringLiteral("days"));
  const auto days = v.isDouble() ? BRead::integer(v) : std::nullopt;
  if (!days || static_cast<double>(*days) != v.toDouble() || *days < 1)
    return BoardReply::error(400, QStringLiteral("days must be a whole number of days, 1 or more"));
  // Any age the person may set is a valid answer: beyond what a board can
  // have kept, nothing is old enough and the figures still come back.
  const PruneResult pruned = board.housekeeping.pruneDoneMedia(static_cast<int>(std::min<qint64>(*days, kMaxPruneDays)));
  if (pruned.removedFiles > 0)
    boardLog(QStringLiteral("pruned %1 media files of kesps done for more than %2 days, %3 bytes freed")
                 .arg(pruned.removedFiles)
                 .arg(*days)
                 .arg(pruned.freedBytes));
  QJsonObject reply = figures(board.housekeeping.storage());
  reply.remove(QStringLiteral("projects"));
  reply.insert(QStringLiteral("removedFiles"), pruned.removedFiles);
  reply.insert(QStringLiteral("freedBytes"), pruned.freedBytes);
  return BoardReply::json(reply);
}

}  // namespace

void addBoardWideRoutes(BoardRouter& router, Board& board) {
  router.post(QStringLiteral("/__notes/p/{project}/views"), [&board](const BoardRequest& r) { return views(board, r); });
  router.post(QStringLiteral("/__notes/usage"), [&board](const BoardRequest& r) { return usage(board, r); });
  router.get(QStringLiteral("/__notes/stats"), [&board](const BoardRequest&) { return stats(board); });
  router.get(QStringLiteral("/__notes/storage"), [&board](const BoardRequest&) { return storage(board); });
  router.post(QStringLiteral("/__notes/storage/prune"), [&board](const BoardRequest& r) { return prune(board, r); });
}
