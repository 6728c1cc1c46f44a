// The store's operations on whole kesps (delete, move) and its housekeeping
// (sizes on disk, pruning the media of done kesps).

#include "BoardStore.h"

#include "BoardFiles.h"
#include "BoardLog.h"
#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kSecondsPerDay = 86400;

QString nowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

// What a file takes on disk (its allocated blocks), without following links.
qint64 allocated(const QString& path) {
  // lstat measures a link itself and not its target. A file that has vanished meanwhile counts as
  // 0.
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
  // bytes.
  return static_cast<qint64>(st.st_blocks) * 512;
}

qint64 allocatedBelow(const QString& folder) {
  qint64 total = 0;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) total += allocated(it.next());
  return total;
}

bool inside(const QString& path, const QString& folder) {
  // The added slash keeps a sibling with a longer name out: "/data2/x" is not inside "/data". Both
  // paths must be clean, without a trailing slash.
  return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// The media files of one kesp in one folder: "0012-shot.jpg", "0012-c1-clip.mp4".
QStringList mediaNames(const QString& dir, qint64 id) {
  // The hyphen leaves the record "0012.json" out of the match, and keeps kesp 1234 from taking the
  // files of kesp 12345.
  return QDir(dir).entryList({BoardStore::numberName(id) + QStringLiteral("-*")}, QDir::Files | QDir::Hidden);
}

// When the kesp became done: the activity entry that set it, else its last
// change. Nothing when no time reads.
std::optional<QDateTime> doneSince(const BNote& note) {
  // Read from the newest entry back, so a kesp that was reopened and finished again counts from
  // its last finish. An entry whose time does not read is passed over for an older one.
  for (auto it = note.comments.crbegin(); it != note.comments.crend(); ++it) {
    if (it->status == QStringLiteral("done")) {
      if (auto t = BDate::date(it->time)) return t;
    }
  }
  if (auto t = BDate::date(note.updated)) return t;
  return BDate::date(note.time);
}

// A copy of a file under a new name: a hard link when the two folders share
// a file system, else the bytes written atomically.
bool copyFile(const QString& from, const QString& to, QString* error) {
  // With a hard link both names share the same bytes, so removing either name later leaves the
  // other one whole.
  if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
  // A file already under the target name makes link fail; it is removed, and the bytes are then
  // written anew.
  if (errno == EEXIST) QFile::remove(to);
  QFile in(from);
  if (!in.open(QIODevice::ReadOnly)) {
    *error = in.errorString();
    return false;
  }
  return platform::writeFileAtomically(to, in.readAll(), error, kBoardFileMode);
}

}  // namespace

QList<BNote> BoardStore::notes(ProjectState& p) {
  std::lock_guard lock(p.mutex_);
  ensureLoaded(p);
  QList<BNote> out;
  out.reserve(static_cast<qsizetype>(p.index_.entries().size()));
  for (const KespEntry& entry : p.index_.entries()) out.append(entry.note());
  return out;
}

std::optional<qint64> BoardStore::kespWithCapture(ProjectState& p, const QString& uid) {
  std::lock_guard lock(p.mutex_);
  ensureLoaded(p);
  // Only records that hold the text at all are read.
  const QByteArray needle = uid.toUtf8();
  for (const KespEntry& entry : p.index_.entries()) {
    // The byte search is only a quick filter, as the text may stand elsewhere in the record; the
    // parsed captures decide. An empty uid finds nothing.
    if (needle.isEmpty() || !entry.json.contains(needle)) continue;
    for (const BCapture& c : entry.note().captures)
      if (c.uid == uid) return entry.id();
  }
  return std::nullopt;
}

Status BoardStore::deleteKesp(ProjectState& p, qint64 id) {
  {
    std::lock_guard lock(p.mutex_);
    ensureLoaded(p);
    if (!p.index_.find(id)) return notFound(QStringLiteral("KESP-%1 is not in project %2").arg(id).arg(p.id()));
    const QString number = numberName(id);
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
    // Reached only when no record is left in either folder: a failed removal returns above with
    // the index entry still in place.
    indexRemove(p, id);
  }
  // Raised after the block has released the project's lock, so listeners are not called while it
  // is held.
  raise(QJsonObject{{QStringLiteral("type"), QStringLiteral("deleted")}, {QStringLiteral("project"), p.id()}, {QStringLiteral("id"), id}});
  return Done{};
}

// Copies the media under a new number, writes the record in the target project, and only then
// removes the old files. A failure before the new record is written leaves the kesp in its old
// project.
Result<qint64> BoardStore::moveKesp(ProjectState& from, qint64 id, ProjectState& to, const QJsonObject& activity) {
  // Besides being pointless, a move within one project would make the scoped_lock below take the
  // same mutex twice.
  if (&from == &to) return badRequest(QStringLiteral("KESP-%1 is already in project %2").arg(id).arg(from.id()));
  qint64 newId = 0;
  {
    // Both projects at once, in an order that two opposite moves agree on.
    std::scoped_lock lock(from.mutex_, to.mutex_);
    ensureLoaded(from);
    ensureLoaded(to);
    // Points into the index of `from`, so it must not be read after indexRemove at the end.
    const KespEntry* current = from.index_.find(id);
    if (!current) return notFound(QStringLiteral("KESP-%1 is not in project %2").arg(id).arg(from.id()));
    // Checked before mkpath, which makes missing parents too and would bring back a project folder
    // that is gone.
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
    // The number is used up even when the move fails later, so a project's numbers can have gaps.
    newId = to.next_++;
    const QString oldNumber = numberName(id);
    const QString newNumber = numberName(newId);

    QStringList copied;
    // Removes only the copies made so far; the originals have not been touched yet.
    const auto undo = [&] {
      for (const QString& path : copied) QFile::remove(path);
    };
    const QStringList media = mediaNames(fromDir, id);
    for (const QString& name : media) {
      // Only the number in front changes: moving kesp 12 to number 40 turns "0012-shot.jpg" into
      // "0040-shot.jpg".
      const QString target = toDir + QLatin1Char('/') + newNumber + name.mid(oldNumber.size());
      QString error;
      if (!copyFile(fromDir + QLatin1Char('/') + name, target, &error)) {
        undo();
        return serverFailure(QStringLiteral("cannot copy %1 to %2: %3").arg(name, toDir, error));
      }
      copied.append(target);
    }
    // The record names its media by path, so those names must follow the renamed files:
    // "notes/inbox/0012-" becomes "notes/inbox/0040-". The closing hyphen keeps a longer number
    // that begins alike from being changed.
    QJsonObject record = current->record();
    for (const QString& folder : {QStringLiteral("notes/inbox/"), QStringLiteral("notes/done/")})
      record = rewritePaths(record, folder + oldNumber + QLatin1Char('-'), folder + newNumber + QLatin1Char('-')).toObject();
    QJsonObject entry = activity;
    // Replaces any time the caller put into the activity.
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
    // Only logged, because the record already stands in the new project and undoing the move now
    // would lose more than it saves.
    if (auto settings = writeSettingsLocked(to); !settings)
      boardLog(QStringLiteral("cannot write the settings of %1: %2").arg(to.id(), settings.error().message));

    // Now that the kesp is safe in its new project, it leaves the old one.
    QFile::remove(fromDir + QLatin1Char('/') + oldNumber + QStringLiteral(".json"));
    for (const QString& name : media) QFile::remove(fromDir + QLatin1Char('/') + name);
    if (QFileInfo::exists(fromDir + QLatin1Char('/') + oldNumber + QStringLiteral(".json")))
      boardLog(QStringLiteral("KESP-%1 of %2 was moved to %3 as KESP-%4 but its old record could not be removed")
                   .arg(QString::number(id), from.id(), to.id(), QString::number(newId)));
    indexRemove(from, id);
  }
  // Carries both projects and both numbers, so a client can follow the kesp to its new place.
  raise(QJsonObject{{QStringLiteral("type"), QStringLiteral("moved")},
                    {QStringLiteral("project"), from.id()},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("to"), to.id()},
                    {QStringLiteral("newId"), newId}});
  return newId;
}

// ---------------------------------------------------------------------------
// Housekeeping

QList<ProjectRef> BoardStore::projectRefs() {
  // The registry lock is released on return, before callers take any project's lock. Each ref
  // shares ownership of its state, which therefore outlives a project removed in the meantime.
  std::lock_guard lock(registryMutex_);
  QList<ProjectRef> out;
  for (const Registered& r : registry_) out.append(ProjectRef{r.id, r.name, stateLocked(r)});
  return out;
}

StorageFigures BoardStore::storage() {
  std::lock_guard housekeeping(housekeepingMutex_);
  StorageFigures figures;
  const QList<ProjectRef> refs = projectRefs();
  figures.projects = refs.size();
  figures.bytes = allocatedBelow(dataFolder_);
  // Takes the number from a media name: "0012-shot.jpg" gives "0012", read as 12. At most 15
  // digits always fit a qint64, and records such as "0012.json" have no hyphen and are skipped.
  static const QRegularExpression mediaName(QStringLiteral(R"(^(\d{4,15})-)"));
  for (const ProjectRef& ref : refs) {
    ProjectState& p = *ref.state;
    // Named projects live inside the data folder, already counted.
    if (!inside(QDir::cleanPath(p.notesDir()), dataFolder_)) figures.bytes += allocatedBelow(p.notesDir());
    std::lock_guard lock(p.mutex_);
    ensureLoaded(p);
    const QString doneDir = p.notesDir() + QStringLiteral("/done");
    QDirIterator it(doneDir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
      const QString path = it.next();
      const auto m = mediaName.match(it.fileName());
      if (!m.hasMatch()) continue;
      const KespEntry* entry = p.index_.find(m.captured(1).toLongLong());
      // Media whose kesp is not in the index, or has another status, is left out of this figure,
      // though its bytes are in the total.
      if (entry && entry->status() == QLatin1String("done"))
        figures.doneMediaBytes += allocated(path);
    }
  }
  return figures;
}

// Removes media only of kesps that have the status "done" and whose record lies in the done
// folder, and marks each record it took media from.
PruneResult BoardStore::pruneDoneMedia(int days) {
  PruneResult result;
  // With 0 days the cutoff would be this very moment and nearly all finished work would lose its
  // media.
  if (days < 1) return result;
  std::lock_guard housekeeping(housekeepingMutex_);
  // For 30 days this goes back 30 * 86400 = 2,592,000 seconds.
  const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-static_cast<qint64>(days) * kSecondsPerDay);
  for (const ProjectRef& ref : projectRefs()) {
    ProjectState& p = *ref.state;
    qint64 prunedKesps = 0;
    {
      std::lock_guard lock(p.mutex_);
      ensureLoaded(p);
      const QString doneDir = p.notesDir() + QStringLiteral("/done");
      // The ids are gathered first because indexPut below changes the index, which must not happen
      // while its entries are being walked.
      QList<qint64> candidates;
      for (const KespEntry& entry : p.index_.entries()) {
        if (entry.status() == QLatin1String("done") && entry.done) candidates.append(entry.id());
      }
      for (const qint64 id : candidates) {
        const KespEntry& entry = *p.index_.find(id);
        const auto since = doneSince(entry.note());
        // A kesp with no readable time keeps its media, as does one finished exactly at the
        // cutoff.
        if (!since || *since >= cutoff) continue;
        const QStringList media = mediaNames(doneDir, id);
        if (media.isEmpty()) continue;
        qint64 removed = 0;
        for (const QString& name : media) {
          const QString path = doneDir + QLatin1Char('/') + name;
          // Measured before the removal, since afterwards there is nothing left to measure.
          const qint64 size = allocated(path);
          if (!QFile::remove(path)) {
            boardLog(QStringLiteral("prune: cannot remove %1").arg(path));
            continue;
          }
          ++removed;
          result.freedBytes += size;
        }
        // When no file could be removed the record gets no mark, and a later run tries again.
        if (removed == 0) continue;
        result.removedFiles += removed;
        // Counted before the record is written: the files are gone even if the mark fails, so the
        // event is still due.
        ++prunedKesps;
        // The record stays, and says why its pictures are gone; its
        // `updated` time stays too, so that old work does not look new.
        QJsonObject record = entry.record();
        record.insert(QStringLiteral("mediaPruned"), nowText());
        auto written = writeRecordLocked(p, id, record, true, true);
        if (!written) {
          boardLog(QStringLiteral("prune: cannot mark KESP-%1 of %2: %3").arg(id).arg(p.id(), written.error().message));
          continue;
        }
        indexPut(p, std::move(*written));
      }
    }
    // One event for each project, however many of its kesps were pruned, sent once that project's
    // lock is released.
    if (prunedKesps > 0)
      raise(QJsonObject{{QStringLiteral("type"), QStringLiteral("pruned")}, {QStringLiteral("project"), p.id()}});
  }
  return result;
}
