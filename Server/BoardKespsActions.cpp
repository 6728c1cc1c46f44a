// The kesps' operations on whole kesps (delete, move) and the reads that go
// over every kesp of a project.

#include "BoardKesps.h"

#include "BoardFault.h"
#include "BoardFiles.h"
#include "BoardJsonFiles.h"
#include "BoardLog.h"
#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QScopeGuard>

#include <QJsonArray>

#include <cerrno>
#include <mutex>
#include <unistd.h>

using boardfiles::readJsonObject;
using boardfiles::writeJson;

namespace {

QString nowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

// A move to another project under way: "notes/.move-0012" in the project it leaves.
constexpr const char* kMovePrefix = "/.move-";

}  // namespace

QStringList BoardKesps::mediaNames(const QString& dir, qint64 id) {
  return QDir(dir).entryList({numberName(id) + QStringLiteral("-*")}, QDir::Files | QDir::Hidden);
}

QList<BNote> BoardKesps::notes(ProjectState& p) {
  std::lock_guard lock(p.mutex_);
  ensureLoaded(p);
  const auto reading = p.index_.reading(true);  // every kesp's JSON
  QList<BNote> out;
  out.reserve(static_cast<qsizetype>(p.index_.entries().size()));
  for (const KespEntry& entry : p.index_.entries()) out.append(entry.note());
  return out;
}

std::optional<qint64> BoardKesps::kespWithCapture(ProjectState& p, const QString& uid) {
  std::lock_guard lock(p.mutex_);
  ensureLoaded(p);
  // Only records that hold the text at all are read.
  const auto reading = p.index_.reading(true);
  const QByteArray needle = uid.toUtf8();
  for (const KespEntry& entry : p.index_.entries()) {
    if (needle.isEmpty() || !entry.json.contains(needle)) continue;
    const BNoteFields note = entry.fields();  // held: the loop reads its captures
    for (const BCapture& c : note.more->captures)
      if (c.uid == uid) return entry.id();
  }
  return std::nullopt;
}

bool BoardKesps::removeKespFiles(ProjectState& p, qint64 id) {
  // A move between inbox and done that was stopped may have left a record
  // in each folder: both go, or the other one comes back at the next start.
  const QString number = numberName(id);
  bool gone = true;
  for (const char* sub : {"/inbox/", "/done/"}) {
    const QString record = p.notesDir() + QLatin1String(sub) + number + QStringLiteral(".json");
    if (QFileInfo::exists(record) && !QFile::remove(record)) gone = false;
  }
  for (const char* sub : {"/inbox", "/done"}) {
    const QString dir = p.notesDir() + QLatin1String(sub);
    for (const QString& name : mediaNames(dir, id)) QFile::remove(dir + QLatin1Char('/') + name);
  }
  return gone;
}

void BoardKesps::finishMovesLocked(ProjectState& p) {
  const QDir notes(p.notesDir());
  const QString prefix = QString::fromLatin1(kMovePrefix).mid(1);
  for (const QString& name : notes.entryList({prefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden)) {
    const QString marker = notes.filePath(name);
    bool ok = false;
    const qint64 id = name.mid(prefix.size()).toLongLong(&ok);
    const auto move = readJsonObject(marker, nullptr);
    if (!ok || id < 1 || !move) {
      QFile::remove(marker);
      continue;
    }
    const QString to = move->value(QStringLiteral("to")).toString();
    const auto newId = BRead::integer(move->value(QStringLiteral("id")));
    const QJsonValue entry = move->value(QStringLiteral("entry"));
    // The move reached its target when a record there holds the very
    // activity entry it added; a number given out again since holds none.
    bool arrived = false;
    for (const char* sub : {"/inbox/", "/done/"}) {
      if (to.isEmpty() || !newId) break;
      const auto there = readJsonObject(to + QLatin1String(sub) + numberName(*newId) + QStringLiteral(".json"), nullptr);
      if (there && there->value(QStringLiteral("comments")).toArray().contains(entry)) arrived = true;
    }
    if (arrived) {
      if (removeKespFiles(p, id)) {
        boardLog(QStringLiteral("KESP-%1 of %2 had moved to %3 as KESP-%4 when the board stopped: the move is finished")
                     .arg(QString::number(id), p.id(), to, QString::number(*newId)));
      } else {
        continue;  // tried again at the next start
      }
    } else {
      boardLog(QStringLiteral("KESP-%1 of %2 was being moved when the board stopped: it stays here").arg(id).arg(p.id()));
    }
    QFile::remove(marker);
  }
}

Status BoardKesps::deleteKesp(ProjectState& p, qint64 id) {
  {
    std::lock_guard lock(p.mutex_);
    ensureLoaded(p);
    if (!p.index_.find(id)) return notFound(QStringLiteral("KESP-%1 is not in project %2").arg(id).arg(p.id()));
    const QString number = numberName(id);
    // Its number stays taken once its record is gone.
    if (auto settings = writeSettingsLocked(p); !settings)
      boardLog(QStringLiteral("cannot write the settings of %1: %2").arg(p.id(), settings.error().message));
    // The record first: once it is gone the kesp is gone, and media left by
    // a failure below are only files.
    for (const char* sub : {"/inbox/", "/done/"}) {
      QFile record(p.notesDir() + QLatin1String(sub) + number + QStringLiteral(".json"));
      if (record.exists() && !record.remove())
        return serverFailure(QStringLiteral("cannot remove %1: %2").arg(record.fileName(), record.errorString()));
    }
    for (const char* sub : {"/inbox", "/done"}) {
      const QString dir = p.notesDir() + QLatin1String(sub);
      for (const QString& name : mediaNames(dir, id)) QFile::remove(dir + QLatin1Char('/') + name);
    }
    indexRemove(p, id);
    logSavesLocked(p);
  }
  raise(QJsonObject{{QStringLiteral("type"), QStringLiteral("deleted")}, {QStringLiteral("project"), p.id()}, {QStringLiteral("id"), id}});
  return Done{};
}

Result<qint64> BoardKesps::moveKesp(ProjectState& from, qint64 id, ProjectState& to, const QJsonObject& activity) {
  if (&from == &to) return badRequest(QStringLiteral("KESP-%1 is already in project %2").arg(id).arg(from.id()));
  qint64 newId = 0;
  {
    // Both projects at once, in an order that two opposite moves agree on.
    std::scoped_lock lock(from.mutex_, to.mutex_);
    ensureLoaded(from);
    ensureLoaded(to);
    const KespEntry* current = from.index_.find(id);
    if (!current) return notFound(QStringLiteral("KESP-%1 is not in project %2").arg(id).arg(from.id()));
    if (!QFileInfo(to.folder()).isDir())
      return BoardError{409, QStringLiteral("the folder of project %1 is gone (%2)").arg(to.id(), to.folder())};
    for (const char* sub : {"/inbox", "/done"}) {
      if (!QDir().mkpath(to.notesDir() + QLatin1String(sub)))
        return serverFailure(QStringLiteral("cannot make the folder %1").arg(to.notesDir() + QLatin1String(sub)));
    }
    const bool done = current->done;
    const QString sub = done ? QStringLiteral("done") : QStringLiteral("inbox");
    const QString fromDir = from.notesDir() + QLatin1Char('/') + sub;
    const QString toDir = to.notesDir() + QLatin1Char('/') + sub;
    auto claimed = freeNumberLocked(to);
    if (!claimed) return claimed.error();
    newId = *claimed;
    const auto release = qScopeGuard([&] { releaseClaim(to, newId); });
    const QString oldNumber = numberName(id);
    const QString newNumber = numberName(newId);

    QStringList copied;
    const auto undo = [&] {
      for (const QString& path : copied) QFile::remove(path);
    };
    const QStringList media = mediaNames(fromDir, id);
    for (const QString& name : media) {
      const QString target = toDir + QLatin1Char('/') + newNumber + name.mid(oldNumber.size());
      QString error;
      if (!linkOrCopy(fromDir + QLatin1Char('/') + name, target, &error)) {
        undo();
        return serverFailure(QStringLiteral("cannot copy %1 to %2: %3").arg(name, toDir, error));
      }
      copied.append(target);
    }
    QJsonObject record = current->record();
    const QStringList saves = saveIdsIn(current->json);
    for (const QString& folder : {QStringLiteral("notes/inbox/"), QStringLiteral("notes/done/")})
      record = rewritePaths(record, folder + oldNumber + QLatin1Char('-'), folder + newNumber + QLatin1Char('-')).toObject();
    QJsonObject entry = activity;
    entry.insert(QStringLiteral("time"), nowText());
    QJsonArray comments = record.value(QStringLiteral("comments")).toArray();
    comments.append(entry);
    record.insert(QStringLiteral("comments"), comments);
    record.insert(QStringLiteral("updated"), nowText());
    // Where the kesp goes, noted before it gets there: a board stopped
    // between writing it there and removing it here ends the move at its
    // next start (finishMovesLocked) rather than keep it in both projects.
    const QString marker = from.notesDir() + QLatin1String(kMovePrefix) + oldNumber;
    if (auto noted = writeJson(marker, QJsonObject{{QStringLiteral("to"), to.notesDir()},
                                                   {QStringLiteral("id"), newId},
                                                   {QStringLiteral("entry"), entry}});
        !noted) {
      undo();
      return noted.error();
    }
    const auto forgetMove = qScopeGuard([&] { QFile::remove(marker); });
    faultPoint("project-move:noted");
    auto written = writeRecordLocked(to, newId, record, done, false);
    if (!written) {
      undo();
      return written.error();
    }
    indexPut(to, std::move(*written));
    if (auto settings = writeSettingsLocked(to); !settings)
      boardLog(QStringLiteral("cannot write the settings of %1: %2").arg(to.id(), settings.error().message));

    // Now that the kesp is safe in its new project, it leaves the old one,
    // where its number stays taken, and where a save of it sent again finds
    // where it went.
    noteMovedSaves(from, saves, to.id(), newId);
    if (auto settings = writeSettingsLocked(from); !settings)
      boardLog(QStringLiteral("cannot write the settings of %1: %2").arg(from.id(), settings.error().message));
    faultPoint("project-move:unlink");
    if (!removeKespFiles(from, id))
      boardLog(QStringLiteral("KESP-%1 of %2 was moved to %3 as KESP-%4 but its old record could not be removed")
                   .arg(QString::number(id), from.id(), to.id(), QString::number(newId)));
    indexRemove(from, id);
    logSavesLocked(to);
    logSavesLocked(from);
  }
  raise(QJsonObject{{QStringLiteral("type"), QStringLiteral("moved")},
                    {QStringLiteral("project"), from.id()},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("to"), to.id()},
                    {QStringLiteral("newId"), newId}});
  return newId;
}
