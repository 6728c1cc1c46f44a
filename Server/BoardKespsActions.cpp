// The kesps' operations on whole kesps (delete, move) and the reads that go
// over every kesp of a project.

#include "BoardKesps.h"

#include "BoardFiles.h"
#include "BoardLog.h"
#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QScopeGuard>

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace {

QString nowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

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
    for (const QString& folder : {QStringLiteral("notes/inbox/"), QStringLiteral("notes/done/")})
      record = rewritePaths(record, folder + oldNumber + QLatin1Char('-'), folder + newNumber + QLatin1Char('-')).toObject();
    QJsonObject entry = activity;
    entry.insert(QStringLiteral("time"), nowText());
    QJsonArray comments = record.value(QStringLiteral("comments")).toArray();
    comments.append(entry);
    record.insert(QStringLiteral("comments"), comments);
    record.insert(QStringLiteral("updated"), nowText());
    auto written = writeRecordLocked(to, newId, record, done, false);
    if (!written) {
      undo();
      return written.error();
    }
    indexPut(to, std::move(*written));
    if (auto settings = writeSettingsLocked(to); !settings)
      boardLog(QStringLiteral("cannot write the settings of %1: %2").arg(to.id(), settings.error().message));

    // Now that the kesp is safe in its new project, it leaves the old one,
    // where its number stays taken.
    if (auto settings = writeSettingsLocked(from); !settings)
      boardLog(QStringLiteral("cannot write the settings of %1: %2").arg(from.id(), settings.error().message));
    QFile::remove(fromDir + QLatin1Char('/') + oldNumber + QStringLiteral(".json"));
    for (const QString& name : media) QFile::remove(fromDir + QLatin1Char('/') + name);
    if (QFileInfo::exists(fromDir + QLatin1Char('/') + oldNumber + QStringLiteral(".json")))
      boardLog(QStringLiteral("KESP-%1 of %2 was moved to %3 as KESP-%4 but its old record could not be removed")
                   .arg(QString::number(id), from.id(), to.id(), QString::number(newId)));
    indexRemove(from, id);
  }
  raise(QJsonObject{{QStringLiteral("type"), QStringLiteral("moved")},
                    {QStringLiteral("project"), from.id()},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("to"), to.id()},
                    {QStringLiteral("newId"), newId}});
  return newId;
}
