#include "Routes.h"

#include "BoardFault.h"
#include "BoardLog.h"
#include "KespBody.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>

namespace {

QString nowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

// Keys of a body that describe the kesp rather than the capture; an attached
// capture leaves them to the kesp it joins.
constexpr const char* kKespOnlyKeys[] = {"status", "priority", "tag", "title", "theme", "kind"};

BoardReply attach(Board& board, ProjectState& project, const KespDraft& draft) {
  const qint64 target = *draft.attachTo;
  const QJsonObject by = board.store.you();
  auto saved = board.kesps.changeKesp(project, target, QStringLiteral("attached"), [&](KespChange& c) {
    QJsonArray captures = c.record.value(QStringLiteral("captures")).toArray();
    // A number no capture of the kesp uses: after a capture was detached
    // the count alone would name the files of one still there.
    qsizetype next = captures.size() + 1;
    // The scan also reads what people typed into the captures; a number too
    // long for a file name the board makes is no capture's.
    static const QRegularExpression used(QStringLiteral(R"(/\d{4,15}-c(\d{1,9})-)"));
    for (auto it = used.globalMatch(QString::fromUtf8(QJsonDocument(captures).toJson(QJsonDocument::Compact)));
         it.hasNext();)
      next = std::max<qsizetype>(next, it.next().captured(1).toLongLong() + 1);
    const QString prefix = QStringLiteral("c%1-").arg(next);
    QJsonObject capture = draft.fields;
    for (const char* key : kKespOnlyKeys) capture.remove(QLatin1String(key));
    capture.insert(QStringLiteral("uid"), QStringLiteral("cap-") + QUuid::createUuid().toString(QUuid::Id128).left(12));
    capture.insert(QStringLiteral("time"), nowText());
    // A capture keeps its pasted pictures as one list, by position: an
    // empty entry stands for a picture whose marker was deleted.
    QStringList pasted;
    const auto pastedAt = [&](const QString& key) -> QString& {
      const qsizetype n = key.mid(5).toLongLong();
      while (pasted.size() < n) pasted.append(QString());
      return pasted[n - 1];
    };
    static const QRegularExpression pasteKey(QStringLiteral(R"(^paste[1-4]$)"));
    for (const QString& key : capture.keys()) {
      if (!pasteKey.match(key).hasMatch()) continue;
      pastedAt(key);
      capture.remove(key);
    }
    for (const PendingMedia& m : draft.media) {
      auto path = c.writeMedia(prefix + m.label, m.data);
      if (!path) return std::optional<BoardError>(path.error());
      if (pasteKey.match(m.key).hasMatch())
        pastedAt(m.key) = *path;
      else
        placeMedia(capture, m, *path);
    }
    if (!pasted.isEmpty()) capture.insert(QStringLiteral("pasted"), QJsonArray::fromStringList(pasted));
    captures.append(capture);
    c.record.insert(QStringLiteral("captures"), captures);
    c.addActivity(routes::activity(by, QString(), QStringLiteral("attached a capture")));
    return std::optional<BoardError>();
  });
  if (!saved) return BoardReply::error(saved.error());
  return BoardReply::json(QJsonObject{{QStringLiteral("id"), target}, {QStringLiteral("attached"), true}});
}

BoardReply create(Board& board, ProjectState& project, const KespDraft& draft) {
  auto number = board.kesps.reserveNumber(project);
  if (!number) return BoardReply::error(number.error());
  QJsonObject record = draft.fields;
  QStringList written;
  // The media and the record are saved as one.
  platform::AtomicWriteBatch files;
  for (const PendingMedia& m : draft.media) {
    auto path = board.kesps.writeNewMedia(project, *number, m.label, m.data, &files);
    if (!path) {
      board.kesps.discardNewMedia(project, *number, written);
      return BoardReply::error(path.error());
    }
    written.append(*path);
    placeMedia(record, m, *path);
  }
  const QString now = nowText();
  record.insert(QStringLiteral("id"), *number);
  record.insert(QStringLiteral("time"), now);
  record.insert(QStringLiteral("updated"), now);
  if (!record.contains(QStringLiteral("status"))) record.insert(QStringLiteral("status"), QStringLiteral("todo"));
  if (!record.contains(QStringLiteral("text"))) record.insert(QStringLiteral("text"), QString());
  record.insert(QStringLiteral("by"), board.store.you());
  record.insert(QStringLiteral("comments"), QJsonArray());
  double flushedMs = -1;
  auto stored = board.kesps.insertKesp(project, record, &files, written, &flushedMs);
  if (!stored) {
    board.kesps.discardNewMedia(project, *number, written);
    return BoardReply::error(stored.error());
  }
  // What the save waited for the disk: below this no save can go while it lasts.
  if (flushedMs >= 0)
    boardLog(QStringLiteral("timing: KESP-%1 stored, %2 ms flushing").arg(*stored).arg(flushedMs, 0, 'f', 1));
  return BoardReply::json(QJsonObject{{QStringLiteral("id"), *stored}});
}

BoardReply post(Board& board, const BoardRequest& request) {
  auto project = routes::projectOf(board, request);
  if (!project) return BoardReply::error(project.error());
  auto draft = readKespBody(request.body, request.dataUrls.get());
  if (!draft) return BoardReply::error(draft.error());
  // A post sent again after its answer was lost answers with what the first
  // one saved.
  auto given = routes::saveId(draft->fields);
  if (!given) return BoardReply::error(given.error());
  const std::optional<QString> saveId = *given;
  std::optional<qint64> saved;
  if (saveId) {
    auto earlier = board.kesps.beginSave(**project, *saveId);
    if (!earlier) return BoardReply::error(earlier.error());
    if (*earlier) {
      QJsonObject reply{{QStringLiteral("id"), (*earlier)->id}};
      if (!(*earlier)->project.isEmpty()) reply.insert(QStringLiteral("project"), (*earlier)->project);
      if (draft->attachTo) reply.insert(QStringLiteral("attached"), true);
      return BoardReply::json(reply);
    }
  }
  const auto endSave = qScopeGuard([&] {
    if (saveId) board.kesps.endSave(**project, *saveId, saved);
  });
  BoardReply reply = draft->attachTo ? attach(board, **project, *draft) : create(board, **project, *draft);
  if (reply.status == 200) {
    saved = reply.object().value(QStringLiteral("id")).toInteger();
    faultPoint("kesp-post:stored");
  }
  return reply;
}

// "12,15": the kesps a window asks for by number, a bounded few.
Result<QSet<qint64>> listedNumbers(const QString& text) {
  constexpr qsizetype kMost = 500;
  const QStringList items = text.split(QLatin1Char(','));
  if (items.size() > kMost) return badRequest(QStringLiteral("ids lists %1 kesps at most").arg(kMost));
  QSet<qint64> numbers;
  for (const QString& item : items) {
    bool ok = false;
    const qint64 n = item.toLongLong(&ok);
    if (!ok || n < 1) return badRequest(QStringLiteral("ids must be kesp numbers separated by commas"));
    numbers.insert(n);
  }
  return numbers;
}

BoardReply list(Board& board, const BoardRequest& request) {
  auto project = routes::projectOf(board, request);
  if (!project) return BoardReply::error(project.error());
  ListOptions options;
  if (const auto q = request.queryItem(QStringLiteral("q"))) {
    BQuery query(*q);
    if (!query.isEmpty()) options.query = std::move(query);
  }
  if (const auto only = request.queryItem(QStringLiteral("only"))) {
    if (*only != QLatin1String("ids")) return BoardReply::error(badRequest(QStringLiteral("only=ids is the one choice")));
    options.idsOnly = true;
  }
  if (const auto wanted = request.queryItem(QStringLiteral("ids"))) {
    auto numbers = listedNumbers(*wanted);
    if (!numbers) return BoardReply::error(numbers.error());
    options.only = std::move(*numbers);
  }
  BoardReply reply;
  reply.parts = board.kesps.listParts(**project, options);
  return reply;
}

}  // namespace

void addKespRoutes(BoardRouter& router, Board& board) {
  router.postWithDataUrls(QStringLiteral("/__notes/p/{project}"), [&board](const BoardRequest& r) { return post(board, r); });
  router.get(QStringLiteral("/__notes/p/{project}/list"), [&board](const BoardRequest& r) { return list(board, r); });
}
