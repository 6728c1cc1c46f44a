#include "BoardKesps.h"

#include "BoardFault.h"
#include "BoardFiles.h"
#include "BoardHousekeeping.h"
#include "BoardJsonFiles.h"
#include "BoardLog.h"
#include "BoardRegistry.h"
#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using boardfiles::nowText;
using boardfiles::readJsonObject;
using boardfiles::setAside;
using boardfiles::writeJson;

namespace {

// The index file beside a project's records.
constexpr const char* kIndexFile = ".board-index";
// Read-only for its owner too: the board maps the file while it runs, and
// a file cut short in place would end the board; it is only ever replaced.
constexpr unsigned kIndexFileMode = 0400;
// The saves made since the index file was last written (SavesLog).
constexpr const char* kSavesLogFile = ".board-saves";
// More kesps than this named in the saves log are read faster by listing
// the folders (the records of unchanged kesps are not read either way).
constexpr size_t kMostLoggedKesps = 1000;
// The saves log's size, made whole when it starts: room for about a
// thousand saves, far more than a board makes between two index files.
constexpr qsizetype kSavesLogSize = 64 * 1024;
// A number claimed for a new kesp: "notes/.claim-0012".
constexpr const char* kClaimPrefix = "/.claim-";
// Numbers tried for a new kesp before the save gives up: far more than
// another board can save meanwhile.
constexpr qint64 kClaimTries = 1'000'000;
constexpr int kRenumberTries = 8;
// How often a list looks whether records were added to or removed from the
// folders by anyone but this board.
constexpr auto kFolderLookInterval = std::chrono::seconds(2);
// How long a post waits for another post of the same save id to end: well
// beyond the slowest save of a kesp with a recording.
constexpr auto kSaveInFlightWait = std::chrono::seconds(120);
// A record file changed this recently may change again within the same tick
// of the file system's clock without its time moving; the index file leaves
// its stamp unknown, so that it is read again at the next start.
constexpr qint64 kRecentChangeNs = 2'000'000'000;

// How a record holds a save id, as the index keeps records (compact JSON):
// quotes inside texts are escaped, so only a key matches.
QByteArray saveIdKey(const QString& saveId = {}) { return "\"saveId\":\"" + saveId.toUtf8(); }

// The times of a notes folder's inbox and done folders as they are; a
// record added or removed by anyone changes them.
std::array<qint64, 2> folderTimesNow(const QString& notes) {
  return {fileStamp(notes + QStringLiteral("/inbox")).mtimeNs, fileStamp(notes + QStringLiteral("/done")).mtimeNs};
}

// File-name parts come from the board's own code, never from a request; this
// keeps a careless caller from naming a path.
bool safeLabel(const QString& label) {
  constexpr qsizetype kLongest = 64;
  if (label.isEmpty() || label.size() > kLongest) return false;
  return std::all_of(label.begin(), label.end(), [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
  });
}
}  // namespace

Result<QString> KespChange::writeMedia(const QString& label, const DataUrl& data) {
  if (!safeLabel(label)) return serverFailure(QStringLiteral("bad media label %1").arg(label));
  const QString name =
      BoardKesps::numberName(id_) + QLatin1Char('-') + label + QLatin1Char('.') + extensionForMediaType(data.mediaType);
  QString error;
  if (!platform::writeFileAtomically(dir_ + QLatin1Char('/') + name, data.bytes, &error, kBoardFileMode)) return serverFailure(error);
  written_.append(dir_ + QLatin1Char('/') + name);
  return relDir_ + QLatin1Char('/') + name;
}

void KespChange::removeMediaAfterwards(const QString& recordPath) {
  static const QRegularExpression re(QStringLiteral(R"(^notes/(?:inbox|done)/(\d{4,15}-[A-Za-z0-9_.-]{1,120})$)"));
  const auto m = re.match(recordPath);
  if (!m.hasMatch() || !m.captured(1).startsWith(BoardKesps::numberName(id_) + QLatin1Char('-'))) return;
  if (m.captured(1).contains(QStringLiteral(".."))) return;
  removeAfter_.append(m.captured(1));
}

QString KespChange::addActivity(QJsonObject entry) {
  QJsonArray activity = record.value(QStringLiteral("comments")).toArray();
  // Two changes within one millisecond, or a clock set back, still give
  // entries in time order.
  QDateTime when = QDateTime::currentDateTimeUtc();
  const QJsonValue before = activity.isEmpty() ? record.value(QStringLiteral("time"))
                                               : activity.last().toObject().value(QStringLiteral("time"));
  if (const auto last = BDate::date(BRead::strictText(before)); last && *last >= when) when = last->toUTC().addMSecs(1);
  const QString stamp = when.toString(Qt::ISODateWithMs);
  entry.insert(QStringLiteral("time"), stamp);
  activity.append(entry);
  record.insert(QStringLiteral("comments"), activity);
  return stamp;
}

// Rewrites every text in a record that names a file of this kesp in one
// folder (or under one number) so that it names the same file in the other.
QJsonValue BoardKesps::rewritePaths(const QJsonValue& v, const QString& from, const QString& to) {
  if (v.isString()) {
    const QString s = v.toString();
    return s.startsWith(from) ? QJsonValue(to + s.mid(from.size())) : v;
  }
  if (v.isArray()) {
    QJsonArray a = v.toArray();
    for (qsizetype i = 0; i < a.size(); ++i) a[i] = rewritePaths(a.at(i), from, to);
    return a;
  }
  if (v.isObject()) {
    QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) it.value() = rewritePaths(it.value(), from, to);
    return o;
  }
  return v;
}

bool BoardKesps::isClosedStatus(const QString& status) {
  return status == QLatin1String("done") || status == QLatin1String("canceled");
}

QString BoardKesps::numberName(qint64 id) { return QStringLiteral("%1").arg(id, 4, 10, QLatin1Char('0')); }

void BoardKesps::raise(const QJsonObject& event) {
  if (events_) events_->raise(event);
}

// ---------------------------------------------------------------------------
// A project's index

namespace {

using RecordFile = BoardKesps::RecordFile;
using MediaFile = BoardKesps::MediaFile;

// The times of a notes folder's inbox and done folders, 0 for one changed
// too recently to tell a later change by its time.
std::array<qint64, 2> folderTimes(const QString& notes, qint64 nowNs) {
  std::array<qint64, 2> out{};
  int i = 0;
  for (const char* sub : {"/inbox", "/done"}) {
    const FileStamp st = fileStamp(notes + QLatin1String(sub));
    out[i++] = st.known() && nowNs - st.mtimeNs >= kRecentChangeNs ? st.mtimeNs : 0;
  }
  return out;
}

// Reads one folder of kesps: the record files with their stamps, the media
// files, the highest number any file names, and temporary files that a
// crash left behind, which are removed when older than `before` (ns since
// 1970): no save in flight made them.
// With `listingOnly`, the folder's listing alone is read: each record file
// gets only its inode (stampsFromListing() finishes the stamps), and media
// files are left out.
void scanFolder(const QString& dir, bool done, qint64 before, std::vector<RecordFile>& records,
                std::vector<MediaFile>& media, qint64& highest, bool listingOnly = false) {
  DIR* d = ::opendir(QFile::encodeName(dir).constData());
  if (!d) return;
  const int fd = ::dirfd(d);
  while (const struct dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.') {
      if (std::strstr(name, ".tmp-") != nullptr) BoardHousekeeping::removeLeftTemporary(fd, name, before);
      continue;
    }
    // "0012.json" or "0012-shot.jpg": four to fifteen digits first.
    size_t digits = 0;
    while (std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
    if (digits < 4 || digits > 15) continue;
    const qint64 id = QByteArray(name, static_cast<qsizetype>(digits)).toLongLong();
    if (name[digits] == '-') {
      highest = std::max(highest, id);
      if (listingOnly) continue;
      if (const FileStamp st = fileStampAt(fd, name); st.known())
        media.push_back(MediaFile{id, dir, QByteArray(name), st.mtimeNs});
      continue;
    }
    if (std::strcmp(name + digits, ".json") != 0) continue;
    highest = std::max(highest, id);
    if (listingOnly && (e->d_type == DT_REG || e->d_type == DT_UNKNOWN)) {
      records.push_back(RecordFile{id, done, FileStamp{-1, 0, static_cast<quint64>(e->d_ino)}});
      continue;
    }
    const FileStamp st = fileStampAt(fd, name);
    if (st.known()) records.push_back(RecordFile{id, done, st});
  }
  ::closedir(d);
}

// Record files in number order, a kesp's inbox copy before its done one.
void sortRecordFiles(std::vector<RecordFile>& files) {
  const auto before = [](const RecordFile& a, const RecordFile& b) { return a.id != b.id ? a.id < b.id : a.done < b.done; };
  if (!std::is_sorted(files.begin(), files.end(), before)) std::sort(files.begin(), files.end(), before);
}

// The stamps of record files read from the folders' listings (sorted): a
// file still the very file `known` has a stamp of (the same inode, in the
// same folder) takes that stamp without being looked at; any other (added,
// moved, or put in place of another, which gives it another inode) is
// looked at now. Only an edit in place goes unseen here, as it goes unseen
// by the folders' times; the records are all looked at later.
void stampsFromListing(std::vector<RecordFile>& files, const KespIndex& known, const QString& notes) {
  const std::vector<KespEntry>& entries = known.entries();
  size_t k = 0;
  for (RecordFile& f : files) {
    if (f.stamp.known()) continue;
    while (k < entries.size() && entries[k].id() < f.id) ++k;
    const KespEntry* cached = k < entries.size() && entries[k].id() == f.id ? &entries[k] : nullptr;
    if (cached && cached->done == f.done && cached->stamp.known() && cached->stamp.inode == f.stamp.inode) {
      f.stamp = cached->stamp;
    } else {
      f.stamp = fileStamp(notes + (f.done ? QStringLiteral("/done/") : QStringLiteral("/inbox/")) +
                          BoardKesps::numberName(f.id) + QStringLiteral(".json"));
    }
  }
  std::erase_if(files, [](const RecordFile& f) { return !f.stamp.known(); });
}

// Whether the sorted record files are those the index was read from, each
// in its folder with the stamp it had then: nothing to read again.
bool sameRecords(const KespIndex& index, const std::vector<RecordFile>& files) {
  const std::vector<KespEntry>& entries = index.entries();
  if (entries.size() != files.size()) return false;
  for (size_t i = 0; i < files.size(); ++i) {
    const KespEntry& e = entries[i];
    if (e.id() != files[i].id || e.done != files[i].done || !e.stamp.known() || e.stamp != files[i].stamp) return false;
  }
  return true;
}

// The kesps of the index file `known` (of checksum `indexSum`) brought up to
// date with the records the saves log names, when the log follows that
// index file and the folders are still as its last line found them: no
// record was added, removed or renamed since but by the saves it names.
// Gives the log; nothing when it does not serve, and then `known` holds
// records read meanwhile, each with its stamp, and may still be reconciled
// with the folders.
std::optional<SavesLog> applySavesLog(KespIndex& known, const QString& notes, quint64 indexSum) {
  QFile file(notes + QLatin1Char('/') + QLatin1String(kSavesLogFile));
  if (indexSum == 0 || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  std::optional<SavesLog> log = SavesLog::parse(file.readAll());
  if (!log || log->indexSum != indexSum || log->kesps.size() > kMostLoggedKesps) return std::nullopt;
  const std::array<qint64, 2> now = folderTimesNow(notes);
  if (now != log->folders || now[0] == 0 || now[1] == 0) return std::nullopt;
  for (const qint64 id : log->kesps) {
    const QString name = BoardKesps::numberName(id) + QStringLiteral(".json");
    const QString inInbox = notes + QStringLiteral("/inbox/") + name, inDone = notes + QStringLiteral("/done/") + name;
    // Looked at before it is read: a record replaced meanwhile is read
    // again when the records are looked at.
    const FileStamp inbox = fileStamp(inInbox), done = fileStamp(inDone);
    // In both folders: a move cut short, which the records settle.
    if (inbox.known() && done.known()) return std::nullopt;
    if (!inbox.known() && !done.known()) {
      known.remove(id);
      continue;
    }
    QString why;
    auto record = readJsonObject(done.known() ? inDone : inInbox, &why);
    if (!record) return std::nullopt;
    record->insert(QStringLiteral("id"), id);
    if (!BNote::readsAsKesp(*record)) return std::nullopt;
    KespEntry entry = KespEntry::make(*record, done.known());
    entry.stamp = done.known() ? done : inbox;
    known.put(std::move(entry));
  }
  return log;
}

}  // namespace

void BoardKesps::ensureLoaded(ProjectState& p) {
  if (p.loaded_) return;
  const QString notes = p.notesDir();
  // A folder that is missing now (an unmounted disk) is looked at again on
  // the next request.
  if (!QFileInfo(notes).isDir()) return;
  p.loaded_ = true;
  p.lookedAt_ = folderTimesNow(notes);
  BoardHousekeeping::removeLeftTemporaries(notes, startedNs_);
  finishMovesLocked(p);
  const QString metaPath = notes + QStringLiteral("/board.json");
  if (QFileInfo::exists(metaPath)) {
    QString why;
    if (auto meta = readJsonObject(metaPath, &why))
      p.meta_ = *meta;
    else
      setAside(metaPath, why);
  }
  qint64 highest = BRead::integer(p.meta_.value(QStringLiteral("next"))).value_or(1) - 1;

  // What the index file knows, shown in the project list at once.
  KespIndex known;
  bool trusted = false;
  quint64 indexSum = 0;
  {
    const QString path = notes + QLatin1Char('/') + QLatin1String(kIndexFile);
    bool damaged = false;
    if (auto bytes = KespIndex::readFile(path, &damaged)) {
      indexSum = KespIndex::fileSum(*bytes);
      trusted = known.deserialize(std::move(bytes), notes, true);
      damaged = !trusted;
    }
    if (damaged) boardLog(QStringLiteral("the index of %1 is damaged or of another board: it is made anew").arg(notes));
  }
  {
    std::lock_guard lock(p.summaryMutex_);
    p.summary_.counts = known.counts();
    p.summary_.tags = p.meta_.value(QStringLiteral("tags"));
  }
  // The serving board answers from the index file at once when no file was
  // added, removed or renamed in the folders since it was written, and looks
  // at the records themselves (edited in place) in the background. Otherwise
  // the index may lack kesps that were saved and answered after it was last
  // written (a board killed mid-run): the records are looked at now, reusing
  // the entries of the files that did not change.
  const std::array<qint64, 2> folders = folderTimes(notes, QDateTime::currentMSecsSinceEpoch() * 1000000);
  const bool foldersSame = folders == known.folderTimes() && folders[0] != 0 && folders[1] != 0;
  // The index file is written again with the folders' times.
  p.foldersStale_ = !foldersSame;
  const auto answerFromIndexFile = [&] {
    p.index_ = std::move(known);
    if (!p.index_.entries().empty()) highest = std::max(highest, p.index_.entries().back().id());
    p.next_ = std::max(p.next_, highest + 1);
    p.verifyPending_ = true;
    p.indexDirty_ = false;
    publishSummaryLocked(p);
  };
  // A board killed after saving (before it wrote the index file again)
  // logged its saves since: the records they name are read, and no listing.
  if (trusted && background_) {
    if (const std::optional<SavesLog> log = applySavesLog(known, notes, indexSum)) {
      answerFromIndexFile();
      p.indexDirty_ = !log->kesps.empty();
      // Saves from now on extend the same log.
      p.savesLogBase_ = indexSum;
      p.savesLogEnd_ = log->end;
      return;
    }
  }
  if (trusted && background_ && foldersSame) {
    answerFromIndexFile();
    return;
  }
  // The serving board with a sound index file whose folders changed since
  // it was written (a board ended before writing it again, as a kill
  // leaves it): the folders' listings tell which record files are new,
  // gone, moved or put in place of others, and only those are read now;
  // every record is looked at in the background, as above.
  const bool listingServes = trusted && background_;
  std::vector<RecordFile> files;
  std::vector<MediaFile> media;
  files.reserve(known.entries().size() + 16);
  scanFolder(notes + QStringLiteral("/inbox"), false, startedNs_, files, media, highest, listingServes);
  scanFolder(notes + QStringLiteral("/done"), true, startedNs_, files, media, highest, listingServes);
  if (listingServes) {
    sortRecordFiles(files);
    stampsFromListing(files, known, notes);
    // Every record file is the one the index file was made from.
    if (sameRecords(known, files)) {
      answerFromIndexFile();
      return;
    }
  }
  reconcileLocked(p, known, files, media, highest, std::numeric_limits<qint64>::max());
  if (listingServes) {
    // The folders are written again into the index file once the records
    // are looked at.
    p.foldersStale_ = true;
    p.verifyPending_ = true;
  }
}

void BoardKesps::verifyInBackground(ProjectState& p) {
  {
    std::lock_guard lock(p.mutex_);
    if (!p.verifyPending_) return;
  }
  // Read without the lock, so that requests go on meanwhile; what the board
  // writes from now on (and just before, within the clock's tick) is newer
  // than what the reading finds.
  const qint64 since = QDateTime::currentMSecsSinceEpoch() * 1000000 - kRecentChangeNs;
  std::vector<RecordFile> files;
  std::vector<MediaFile> media;
  qint64 highest = 0;
  scanFolder(p.notesDir() + QStringLiteral("/inbox"), false, startedNs_, files, media, highest);
  scanFolder(p.notesDir() + QStringLiteral("/done"), true, startedNs_, files, media, highest);
  sortRecordFiles(files);
  std::lock_guard lock(p.mutex_);
  // A change looked at the records meanwhile.
  if (!p.verifyPending_) return;
  p.verifyPending_ = false;
  if (sameRecords(p.index_, files)) {
    // Every record is as the index file has it (the common start): the
    // index stays as it is, and lists are not held up while it would be
    // made again.
    BoardHousekeeping::removeUnnamedMedia(media, p.index_, {}, startedNs_);
    BoardHousekeeping::removeLeftMoveNames(media, p.index_);
    p.indexDirty_ = p.indexDirty_ || p.foldersStale_;
    p.foldersStale_ = false;
    p.next_ = std::max(p.next_, highest + 1);
    publishSummaryLocked(p);
    return;
  }
  KespIndex known = std::move(p.index_);
  p.index_.clear();
  reconcileLocked(p, known, files, media, highest, since);
}

void BoardKesps::reconcileLocked(ProjectState& p, KespIndex& known, std::vector<RecordFile>& files,
                                 const std::vector<MediaFile>& media, qint64 highest, qint64 writtenSince) {
  const QString notes = p.notesDir();
  sortRecordFiles(files);
  bool changed = known.entries().empty() || files.size() != known.entries().size();
  std::set<qint64> damaged;
  QJsonArray skipped;
  KespIndex& index = p.index_;
  index.clear();
  index.keepFilesOf(known);
  index.reserve(files.size());
  const auto ownWrite = [&](const KespEntry* e) { return e && e->stamp.known() && e->stamp.mtimeNs >= writtenSince; };
  for (const RecordFile& file : files) {
    std::optional<KespEntry> entry;
    bool fromRecord = false;  // read from its record file, not taken from the index file
    KespEntry* cached = known.find(file.id);
    if (ownWrite(cached) || (index.find(file.id) && ownWrite(index.find(file.id)))) {
      // Saved by this board after the folders were read: newer than the file read.
      if (!index.find(file.id)) index.put(std::move(*cached));
      continue;
    }
    if (cached && cached->done == file.done && cached->stamp.known() && cached->stamp == file.stamp) {
      entry = std::move(*cached);
      cached->stamp = FileStamp{};  // taken
    } else {
      changed = true;
      fromRecord = true;
      const QString path = notes + (file.done ? QStringLiteral("/done/") : QStringLiteral("/inbox/")) +
                           numberName(file.id) + QStringLiteral(".json");
      QString why;
      auto record = readJsonObject(path, &why);
      if (record) {
        // The file's number is the kesp's number.
        record->insert(QStringLiteral("id"), file.id);
        if (!BNote::readsAsKesp(*record)) {
          why = QStringLiteral("not a kesp record");
          record.reset();
        }
      }
      if (!record) {
        // Its media stay: the record may yet be mended by hand.
        boardLog(QStringLiteral("skipped the damaged kesp record %1: %2").arg(path, why));
        damaged.insert(file.id);
        skipped.append(QJsonObject{{QStringLiteral("file"), path}, {QStringLiteral("why"), why}});
        continue;
      }
      if (mendMediaPaths(p, file.id, file.done, *record)) {
        if (auto written = writeJson(path, *record); written) {
          boardLog(QStringLiteral("KESP-%1 of %2 named files that were in its other folder: mended").arg(file.id).arg(p.id()));
          record->insert(QStringLiteral("id"), file.id);
          entry = KespEntry::make(*record, file.done);
          entry->stamp = fileStamp(path);
        }
      }
      if (!entry) {
        entry = KespEntry::make(*record, file.done);
        entry->stamp = file.stamp;
      }
    }
    if (const KespEntry* existing = index.find(file.id)) {
      // A move between inbox and done that a crash interrupted: the newer
      // copy wins, and on a tie the one in the folder its status names.
      const BNoteFields old = existing->fields(), now = entry->fields();
      const QString a = old.updated.value_or(old.time);
      const QString b = now.updated.value_or(now.time);
      const bool keepNew = b > a || (b == a && isClosedStatus(now.status) == file.done);
      // The copy left behind goes from the disk too: kept there, it would
      // stay when the kesp is moved or deleted and come back at the next start.
      const bool oldDone = existing->done;
      const QString loser = notes + ((keepNew ? oldDone : file.done) ? QStringLiteral("/done/") : QStringLiteral("/inbox/")) +
                            numberName(file.id) + QStringLiteral(".json");
      const FileStamp loserStamp = keepNew ? existing->stamp : file.stamp;
      // Only the copy as it was read: one written since is left alone.
      if (loserStamp.known() && fileStamp(loser) == loserStamp && QFile::remove(loser)) {
        boardLog(QStringLiteral("KESP-%1 of %2 was in both inbox and done: the older copy %3 is removed")
                     .arg(file.id)
                     .arg(p.id(), loser));
        changed = true;
      }
      if (!keepNew) continue;
    }
    if (fromRecord && p.saveIdsKnown_) noteSaveIds(p, *entry);
    if (fromRecord)
      index.putPacked(std::move(*entry));
    else
      index.put(std::move(*entry));
  }
  // Kesps this board saved after the folders were read.
  for (KespEntry& e : known.takeEntries()) {
    if (ownWrite(&e) && !index.find(e.id())) {
      changed = true;
      index.put(std::move(e));
    }
  }
  index.shrink();
  // Records changed by others: the saves log, which names this board's
  // saves alone, no longer tells every change since the index file; it
  // starts again with the next index file.
  if (changed) p.savesLogBase_ = 0;
  BoardHousekeeping::removeUnnamedMedia(media, index, damaged, startedNs_);
  BoardHousekeeping::removeLeftMoveNames(media, index);
  p.skipped_ = skipped;
  p.indexDirty_ = p.indexDirty_ || changed || p.foldersStale_;
  p.foldersStale_ = false;
  p.next_ = std::max(p.next_, highest + 1);
  publishSummaryLocked(p);
}

void BoardKesps::publishSummaryLocked(ProjectState& p) {
  std::lock_guard lock(p.summaryMutex_);
  p.summary_.counts = p.index_.counts();
  p.summary_.tags = p.meta_.value(QStringLiteral("tags"));
  p.summary_.skipped = p.skipped_;
}

bool BoardKesps::mendMediaPaths(ProjectState& p, qint64 id, bool done, QJsonObject& record) {
  // Texts that name a file of this kesp in either folder.
  const QString own = (done ? QStringLiteral("notes/done/") : QStringLiteral("notes/inbox/")) + numberName(id) + QLatin1Char('-');
  const QString other = (done ? QStringLiteral("notes/inbox/") : QStringLiteral("notes/done/")) + numberName(id) + QLatin1Char('-');
  bool mended = false;
  const std::function<QJsonValue(const QJsonValue&)> mend = [&](const QJsonValue& v) -> QJsonValue {
    if (v.isString()) {
      const QString s = v.toString();
      for (const auto& [from, to] : {std::pair{own, other}, std::pair{other, own}}) {
        if (!s.startsWith(from)) continue;
        const QString rest = s.mid(from.size());
        if (rest.isEmpty() || rest.contains(QLatin1Char('/')) || rest.contains(QStringLiteral(".."))) return v;
        const QString there = to + rest;
        if (!QFileInfo::exists(p.folder() + QLatin1Char('/') + s) && QFileInfo::exists(p.folder() + QLatin1Char('/') + there)) {
          mended = true;
          return there;
        }
        return v;
      }
      return v;
    }
    if (v.isArray()) {
      QJsonArray a = v.toArray();
      for (qsizetype i = 0; i < a.size(); ++i) a[i] = mend(a.at(i));
      return a;
    }
    if (v.isObject()) {
      QJsonObject o = v.toObject();
      for (auto it = o.begin(); it != o.end(); ++it) it.value() = mend(it.value());
      return o;
    }
    return v;
  };
  const QJsonObject out = mend(record).toObject();
  if (mended) record = out;
  return mended;
}

void BoardKesps::indexPut(ProjectState& p, KespEntry entry) {
  p.unlogged_.push_back(entry.id());
  p.index_.put(std::move(entry));
  p.indexDirty_ = true;
  publishSummaryLocked(p);
}

void BoardKesps::indexRemove(ProjectState& p, qint64 id) {
  p.unlogged_.push_back(id);
  p.index_.remove(id);
  p.indexDirty_ = true;
  publishSummaryLocked(p);
}

void BoardKesps::logSavesLocked(ProjectState& p, bool flush) {
  if (p.unlogged_.empty()) return;
  const int fd = writeSavesLineLocked(p);
  if (fd < 0) return;
  bool ok = !flush || ::fdatasync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  // A save the log does not name: no later line may vouch for the folders
  // it changed, so the log ends here until the next index file.
  if (!ok) p.savesLogBase_ = 0;
}

int BoardKesps::writeSavesLineLocked(ProjectState& p) {
  std::vector<qint64> kesps;
  kesps.swap(p.unlogged_);
  if (p.savesLogBase_ == 0) return -1;
  const QByteArray path = QFile::encodeName(p.notesDir() + QLatin1Char('/') + QLatin1String(kSavesLogFile));
  const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  if (ok && !kesps.empty()) {
    const QByteArray line = SavesLog::line(p.savesLogBase_, folderTimesNow(p.notesDir()), kesps);
    // Over the zeros the file was made with, so that the flush writes the
    // line's bytes alone; a log that is full ends.
    ok = p.savesLogEnd_ + line.size() <= kSavesLogSize &&
         ::pwrite(fd, line.constData(), static_cast<size_t>(line.size()), p.savesLogEnd_) == line.size();
    if (ok) p.savesLogEnd_ += line.size();
  }
  if (ok) return fd;
  if (fd >= 0) ::close(fd);
  p.savesLogBase_ = 0;
  return -1;
}

void BoardKesps::savesLineFlushed(ProjectState& p, int fd, quint64 base, bool flushed) {
  if (fd < 0) return;
  if (::close(fd) != 0) flushed = false;
  if (flushed) return;
  // A line that may not be on the disk: the log ends, unless it follows
  // another index file by now.
  std::lock_guard lock(p.mutex_);
  if (p.savesLogBase_ == base) p.savesLogBase_ = 0;
}

void BoardKesps::saveIndex(ProjectState& p, bool readBack) {
  QByteArray bytes;
  quint64 version = 0;
  std::array<qint64, 2> folders{};
  {
    std::lock_guard lock(p.mutex_);
    if (!p.loaded_ || !p.indexDirty_) return;
    const qint64 nowNs = QDateTime::currentMSecsSinceEpoch() * 1000000;
    bytes = p.index_.serialize(p.notesDir(), nowNs, kRecentChangeNs, folderTimes(p.notesDir(), nowNs));
    folders = folderTimesNow(p.notesDir());
    version = p.index_.version();
    p.indexDirty_ = false;
  }
  const QString path = p.notesDir() + QLatin1Char('/') + QLatin1String(kIndexFile);
  QString error;
  if (!platform::writeFileAtomically(path, bytes, &error, kIndexFileMode)) {
    boardLog(QStringLiteral("cannot write the index of %1: %2").arg(p.id(), error));
    std::lock_guard lock(p.mutex_);
    p.indexDirty_ = true;
    return;
  }
  {
    // The saves log starts again, following this index file, unless a kesp
    // changed since it was made: that change is in neither, and the log
    // waits for the next index file. Records being put in place without
    // the lock are named in its first line. It is written without the
    // lock, no save logged meanwhile, and serves only when no save came
    // or began meanwhile either.
    std::vector<qint64> saving;
    bool unchanged = false;
    {
      std::lock_guard lock(p.mutex_);
      p.savesLogBase_ = 0;
      p.unlogged_.clear();
      unchanged = p.index_.version() == version;
      saving = p.saving_;
    }
    if (unchanged) {
      const quint64 sum = KespIndex::fileSum(bytes);
      const QString logPath = p.notesDir() + QLatin1Char('/') + QLatin1String(kSavesLogFile);
      QByteArray log = SavesLog::firstLine(sum, folders, saving);
      const qsizetype first = log.size();
      if (first < kSavesLogSize) log.append(QByteArray(kSavesLogSize - first, '\0'));
      if (platform::writeFileAtomically(logPath, log, &error, kBoardFileMode)) {
        std::lock_guard lock(p.mutex_);
        if (p.index_.version() == version && p.saving_ == saving) {
          p.savesLogBase_ = sum;
          p.savesLogEnd_ = first;
        }
      } else {
        boardLog(QStringLiteral("cannot write the saves log of %1: %2").arg(p.id(), error));
      }
    }
  }
  if (readBack) readSavedIndex(p, path, std::move(bytes), version);
}

void BoardKesps::readSavedIndex(ProjectState& p, const QString& path, QByteArray written, quint64 version) {
  // The file as it is now: a board sharing the folder may have replaced it
  // since, so it counts only when it holds what was written.
  std::shared_ptr<const QByteArray> file = KespIndex::readFile(path);
  if (!file || *file != written) return;
  written = QByteArray();
  // Declared before the lock, so that what it takes over goes after the lock.
  KespIndex fromFile;
  if (!fromFile.deserialize(std::move(file), p.notesDir(), true)) return;
  std::lock_guard lock(p.mutex_);
  // A kesp changed meanwhile: the next save writes it, and the kesps are
  // read from that file then.
  if (p.index_.version() != version) return;
  p.index_.readTextsFrom(fromFile);
}

Status BoardKesps::writeSettingsLocked(ProjectState& p) {
  p.meta_.insert(QStringLiteral("next"), std::max<qint64>(p.next_, BRead::integer(p.meta_.value(QStringLiteral("next"))).value_or(1)));
  publishSummaryLocked(p);
  return writeJson(p.notesDir() + QStringLiteral("/board.json"), p.meta_);
}

Result<KespEntry> BoardKesps::writeRecordLocked(ProjectState& p, qint64 id, QJsonObject& record, bool wasDone,
                                                bool hadRecord) {
  const QString notes = p.notesDir();
  const QString status = record.value(QStringLiteral("status")).toString();
  const bool done = isClosedStatus(status);
  const QString number = numberName(id);
  const QString fromDir = notes + (wasDone ? QStringLiteral("/done") : QStringLiteral("/inbox"));
  const QString toDir = notes + (done ? QStringLiteral("/done") : QStringLiteral("/inbox"));
  // A move between inbox and done gives the media a second name in the new
  // folder first, then writes the record there, and only then lets the old
  // names go: a board stopped at any step leaves a record whose media are
  // where it says.
  QStringList linked;
  const auto unlinkNew = [&] {
    for (const QString& name : linked) QFile::remove(toDir + QLatin1Char('/') + name);
  };
  if (done != wasDone) {
    if (!QDir().mkpath(toDir)) return serverFailure(QStringLiteral("cannot make the folder %1").arg(toDir));
    for (const QString& name : mediaNames(fromDir, id)) {
      QString error;
      if (!linkOrCopy(fromDir + QLatin1Char('/') + name, toDir + QLatin1Char('/') + name, &error)) {
        unlinkNew();
        return serverFailure(QStringLiteral("cannot move %1 to %2: %3").arg(name, toDir, error));
      }
      linked.append(name);
    }
    const QString fromRel = (wasDone ? QStringLiteral("notes/done/") : QStringLiteral("notes/inbox/")) + number;
    const QString toRel = (done ? QStringLiteral("notes/done/") : QStringLiteral("notes/inbox/")) + number;
    record = rewritePaths(record, fromRel, toRel).toObject();
    faultPoint("kesp-move:media");
  }
  record.insert(QStringLiteral("id"), id);
  const QString path = toDir + QLatin1Char('/') + number + QStringLiteral(".json");
  if (hadRecord) {
    if (auto written = writeJson(path, record); !written) {
      unlinkNew();
      return written.error();
    }
  } else {
    // A new kesp's record never replaces one that is there.
    QString error;
    bool existed = false;
    if (!platform::writeNewFileAtomically(path, QJsonDocument(record).toJson(QJsonDocument::Indented), &error,
                                          kBoardFileMode, &existed)) {
      unlinkNew();
      if (existed) return BoardError{409, QStringLiteral("a record KESP-%1 appeared in %2 meanwhile: try again").arg(number, toDir)};
      return serverFailure(error);
    }
  }
  if (done != wasDone) {
    faultPoint("kesp-move:record");
    if (hadRecord) QFile::remove(fromDir + QLatin1Char('/') + number + QStringLiteral(".json"));
    for (const QString& name : linked) QFile::remove(fromDir + QLatin1Char('/') + name);
  }
  KespEntry entry = KespEntry::make(record, done);
  entry.stamp = fileStamp(path);
  return entry;
}

bool BoardKesps::linkOrCopy(const QString& from, const QString& to, QString* error) {
  const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
  if (::link(a.constData(), b.constData()) == 0) return true;
  // A name left by a move that was stopped: the file it names is replaced.
  if (errno == EEXIST && ::unlink(b.constData()) == 0 && ::link(a.constData(), b.constData()) == 0) return true;
  QFile in(from);
  if (!in.open(QIODevice::ReadOnly)) {
    *error = in.errorString();
    return false;
  }
  return platform::writeFileAtomically(to, in.readAll(), error, kBoardFileMode);
}

// ---------------------------------------------------------------------------
// Kesps

Result<qint64> BoardKesps::reserveNumber(ProjectState& p, std::optional<qint64> wanted) {
  std::lock_guard lock(p.mutex_);
  if (!QFileInfo(p.folder()).isDir())
    return BoardError{409, QStringLiteral("the folder of project %1 is gone (%2)").arg(p.id(), p.folder())};
  const QString inbox = p.notesDir() + QStringLiteral("/inbox");
  if (!QDir().mkpath(inbox)) return serverFailure(QStringLiteral("cannot make the folder %1").arg(inbox));
  ensureLoaded(p);
  if (wanted && *wanted > 0 && !p.index_.find(*wanted) && claimLocked(p, *wanted)) {
    p.next_ = std::max(p.next_, *wanted + 1);
    return *wanted;
  }
  return freeNumberLocked(p);
}

std::optional<qint64> BoardKesps::blockNumberLocked(ProjectState& p) {
  const QJsonObject sync = p.meta_.value(QStringLiteral("sync")).toObject();
  QJsonObject blocks = p.meta_.value(QStringLiteral("syncNumbers")).toObject();
  const QString cloud = sync.value(QStringLiteral("project")).toString();
  // Blocks of another project of the sync service are no longer this board's.
  if (!sync.value(QStringLiteral("shared")).toBool() || cloud.isEmpty() ||
      blocks.value(QStringLiteral("cloud")).toString() != cloud)
    return std::nullopt;
  QJsonArray spare = blocks.value(QStringLiteral("free")).toArray();
  std::optional<qint64> taken;
  while (!spare.isEmpty() && !taken) {
    const QJsonArray range = spare.first().toArray();
    qint64 first = BRead::integer(range.at(0)).value_or(0);
    const qint64 last = BRead::integer(range.at(1)).value_or(0);
    if (first >= 1 && first <= last) {
      if (claimLocked(p, first)) taken = first;
      else if (errno != EEXIST) break;
      ++first;
    }
    if (first < 1 || first > last) spare.removeFirst();
    else spare.replace(0, QJsonArray{first, last});
  }
  // Kept in memory; the settings keep it with the next number when a
  // record goes (deleteKesp, moveKesp), and a record proves a number taken.
  blocks.insert(QStringLiteral("free"), spare);
  p.meta_.insert(QStringLiteral("syncNumbers"), blocks);
  if (taken) p.next_ = std::max(p.next_, *taken + 1);
  return taken;
}

bool BoardKesps::claimLocked(ProjectState& p, qint64 id) {
  const QByteArray claim = QFile::encodeName(p.notesDir() + QLatin1String(kClaimPrefix) + numberName(id));
  const int fd = ::open(claim.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kBoardFileMode);
  if (fd < 0) return false;
  ::close(fd);
  // A record of the number is there: another board saved it, or it was put
  // there by hand or by a copy.
  for (const char* sub : {"/inbox/", "/done/"}) {
    struct stat st {};
    const QByteArray record = QFile::encodeName(p.notesDir() + QLatin1String(sub) + numberName(id) + QStringLiteral(".json"));
    if (::lstat(record.constData(), &st) == 0) {
      ::unlink(claim.constData());
      errno = EEXIST;
      return false;
    }
  }
  return true;
}

void BoardKesps::releaseClaim(ProjectState& p, qint64 id) {
  ::unlink(QFile::encodeName(p.notesDir() + QLatin1String(kClaimPrefix) + numberName(id)).constData());
}

Result<qint64> BoardKesps::freeNumberLocked(ProjectState& p) {
  // Kesps made here while offline never meet another board's numbers.
  if (const auto n = blockNumberLocked(p)) return *n;
  for (qint64 tries = 0; tries < kClaimTries; ++tries) {
    const qint64 id = p.next_++;
    if (claimLocked(p, id)) return id;
    if (errno != EEXIST)
      return serverFailure(QStringLiteral("cannot take a kesp number in %1: %2")
                               .arg(p.notesDir(), QString::fromLocal8Bit(std::strerror(errno))));
  }
  return serverFailure(QStringLiteral("no free kesp number in %1").arg(p.notesDir()));
}

Result<qint64> BoardKesps::renumberNewLocked(ProjectState& p, qint64 id, QJsonObject& record, const QStringList& media) {
  QStringList placed = media;
  for (int attempt = 0; attempt < kRenumberTries; ++attempt) {
    boardLog(QStringLiteral("a record KESP-%1 appeared in %2 meanwhile: the new kesp takes the next free number")
                 .arg(id)
                 .arg(p.notesDir()));
    auto next = freeNumberLocked(p);
    if (!next) return next.error();
    const QString from = QStringLiteral("notes/inbox/") + numberName(id) + QLatin1Char('-');
    const QString to = QStringLiteral("notes/inbox/") + numberName(*next) + QLatin1Char('-');
    QStringList moved;
    for (const QString& rel : placed) {
      const QString now = rel.startsWith(from) ? to + rel.mid(from.size()) : rel;
      if (now != rel && std::rename(QFile::encodeName(p.folder() + QLatin1Char('/') + rel).constData(),
                                    QFile::encodeName(p.folder() + QLatin1Char('/') + now).constData()) != 0) {
        releaseClaim(p, *next);
        return serverFailure(QStringLiteral("cannot rename %1 to %2").arg(rel, now));
      }
      moved.append(now);
    }
    placed = moved;
    record = rewritePaths(record, from, to).toObject();
    record.insert(QStringLiteral("id"), *next);
    const QString path = p.notesDir() + QStringLiteral("/inbox/") + numberName(*next) + QStringLiteral(".json");
    QString error;
    bool existed = false;
    if (platform::writeNewFileAtomically(path, QJsonDocument(record).toJson(QJsonDocument::Indented), &error,
                                         kBoardFileMode, &existed)) {
      return *next;
    }
    releaseClaim(p, *next);
    if (!existed) return serverFailure(error);
    id = *next;
  }
  return serverFailure(QStringLiteral("records keep appearing in %1: the kesp was not saved").arg(p.notesDir()));
}

Result<QString> BoardKesps::writeNewMedia(ProjectState& p, qint64 number, const QString& label, const DataUrl& data,
                                          platform::AtomicWriteBatch* batch) {
  if (!safeLabel(label)) return serverFailure(QStringLiteral("bad media label %1").arg(label));
  const QString name =
      numberName(number) + QLatin1Char('-') + label + QLatin1Char('.') + extensionForMediaType(data.mediaType);
  const QString path = p.notesDir() + QStringLiteral("/inbox/") + name;
  QString error;
  if (!(batch ? batch->add(path, data.bytes, &error, kBoardFileMode)
             : platform::writeFileAtomically(path, data.bytes, &error, kBoardFileMode)))
    return serverFailure(error);
  return QStringLiteral("notes/inbox/") + name;
}

void BoardKesps::discardNewMedia(ProjectState& p, qint64 number, const QStringList& paths) {
  for (const QString& rel : paths) QFile::remove(p.folder() + QLatin1Char('/') + rel);
  releaseClaim(p, number);
}

Result<qint64> BoardKesps::insertKesp(ProjectState& p, QJsonObject record, platform::AtomicWriteBatch* batch,
                                      const QStringList& media, double* flushedMs) {
  const bool done = isClosedStatus(record.value(QStringLiteral("status")).toString());
  if (batch && !done) return std::move(insertKesps(p, {NewKesp{std::move(record), batch, media}}, flushedMs).front());
  const auto id = BRead::integer(record.value(QStringLiteral("id")));
  if (!id) return serverFailure(QStringLiteral("a new kesp needs its number"));
  {
    // The claim of the number ends with the save, whatever its outcome.
    const auto release = qScopeGuard([&] { releaseClaim(p, *id); });
    std::lock_guard lock(p.mutex_);
    ensureLoaded(p);
    QString error;
    // A kesp made closed moves its media to notes/done, which needs them in place.
    if (batch && !batch->commit(&error)) return serverFailure(error);
    auto entry = writeRecordLocked(p, *id, record, false, false);
    if (!entry) return entry.error();
    indexPut(p, std::move(*entry));
    logSavesLocked(p);
  }
  added(p, *id);
  return *id;
}

void BoardKesps::added(ProjectState& p, qint64 id) {
  registry_.keepAsDefault(p.id());
  raise(QJsonObject{{QStringLiteral("type"), QStringLiteral("added")},
                    {QStringLiteral("project"), p.id()},
                    {QStringLiteral("id"), id}});
}

std::vector<Result<qint64>> BoardKesps::insertKesps(ProjectState& p, const std::vector<NewKesp>& kesps, double* flushedMs) {
  std::vector<Result<qint64>> stored(kesps.size(), Result<qint64>(qint64(0)));
  // One save each: the media, then the record that names them. The claimed
  // numbers are these saves' alone, so the files go to the disk without
  // the project's lock, and all of them in one flush. The record proves the
  // number taken; the settings keep it once the record goes.
  std::vector<std::size_t> together;
  std::vector<platform::AtomicWriteBatch*> batches;
  std::vector<QJsonObject> records(kesps.size());
  for (std::size_t i = 0; i < kesps.size(); ++i) {
    const NewKesp& k = kesps[i];
    if (!k.batch || isClosedStatus(k.record.value(QStringLiteral("status")).toString())) {
      stored[i] = insertKesp(p, k.record, k.batch, k.media);
      continue;
    }
    const auto id = BRead::integer(k.record.value(QStringLiteral("id")));
    if (!id) {
      stored[i] = serverFailure(QStringLiteral("a new kesp needs its number"));
      continue;
    }
    records[i] = k.record;
    records[i].insert(QStringLiteral("id"), *id);
    const QString path = p.notesDir() + QStringLiteral("/inbox/") + numberName(*id) + QStringLiteral(".json");
    QString error;
    if (!k.batch->add(path, QJsonDocument(records[i]).toJson(QJsonDocument::Indented), &error, kBoardFileMode, false)) {
      releaseClaim(p, *id);
      stored[i] = serverFailure(error);
      continue;
    }
    stored[i] = *id;
    together.push_back(i);
    batches.push_back(k.batch);
  }
  if (!together.empty()) {
    // Named in the saves log before the records are put in place without
    // the lock: a board killed once they are, before it logged the saves,
    // still reads them at its next start, whatever it saved meanwhile.
    std::lock_guard lock(p.mutex_);
    ensureLoaded(p);
    for (const std::size_t i : together) {
      p.saving_.push_back(*stored[i]);
      p.unlogged_.push_back(*stored[i]);
    }
    logSavesLocked(p, false);
  }
  std::vector<QString> errors;
  // The folders are flushed below, together with the saves log's line that
  // names these saves, in one wait for the disk.
  QList<QByteArray> folders;
  QElapsedTimer disk;
  disk.start();
  const std::vector<bool> committed = platform::AtomicWriteBatch::commitTogether(batches, &errors, &folders);
  double diskMs = double(disk.nsecsElapsed()) / 1e6;
  std::vector<qint64> announced;
  for (std::size_t j = 0; j < together.size(); ++j) {
    const std::size_t i = together[j];
    const qint64 id = *stored[i];
    qint64 number = id;
    {
      // The claim of the number ends with the save, whatever its outcome.
      const auto release = qScopeGuard([&] { releaseClaim(p, id); });
      std::lock_guard lock(p.mutex_);
      ensureLoaded(p);
      std::erase(p.saving_, id);
      // Whatever came of it, the next line names it.
      p.unlogged_.push_back(id);
      QString path = p.notesDir() + QStringLiteral("/inbox/") + numberName(id) + QStringLiteral(".json");
      if (!committed[j]) {
        if (!batches[j]->targetExisted()) {
          stored[i] = serverFailure(errors[j]);
          continue;
        }
        auto renumbered = renumberNewLocked(p, id, records[i], kesps[i].media);
        if (!renumbered) {
          stored[i] = renumbered.error();
          continue;
        }
        number = *renumbered;
        releaseClaim(p, number);
        path = p.notesDir() + QStringLiteral("/inbox/") + numberName(number) + QStringLiteral(".json");
      }
      KespEntry entry = KespEntry::make(records[i], false);
      entry.stamp = fileStamp(path);
      indexPut(p, std::move(entry));
    }
    stored[i] = number;
    announced.push_back(number);
  }
  if (!together.empty()) {
    // The line is written under the lock and flushed without it. The log is
    // flushed even with no line of this save's own: a line that names these
    // saves, written by another save, may not be on the disk yet.
    int log = -1;
    quint64 base = 0;
    {
      std::lock_guard lock(p.mutex_);
      base = p.savesLogBase_;
      log = writeSavesLineLocked(p);
    }
    disk.restart();
    const std::vector<int> flushed = platform::flushFoldersWith(folders, log >= 0 ? std::vector<int>{log} : std::vector<int>{});
    savesLineFlushed(p, log, base, log >= 0 && flushed.front() == 0);
    diskMs += double(disk.nsecsElapsed()) / 1e6;
  }
  if (flushedMs) *flushedMs = diskMs;
  for (const qint64 number : announced) added(p, number);
  return stored;
}

QStringList BoardKesps::saveIdsIn(const QByteArray& json) {
  QStringList saves;
  const QByteArray key = saveIdKey();
  for (qsizetype at = json.indexOf(key); at >= 0; at = json.indexOf(key, at + 1)) {
    const qsizetype from = at + key.size();
    const qsizetype end = json.indexOf('"', from);
    if (end > from) saves.append(QString::fromUtf8(json.mid(from, end - from)));
  }
  return saves;
}

void BoardKesps::noteSaveIds(ProjectState& p, const KespEntry& entry) {
  for (const QString& save : saveIdsIn(entry.json)) p.saveIds_.insert(save, entry.id());
}

void BoardKesps::noteMovedSaves(ProjectState& from, const QStringList& saves, const QString& to, qint64 id) {
  if (saves.isEmpty()) return;
  QJsonArray moved = from.meta_.value(QStringLiteral("movedSaves")).toArray();
  for (const QString& save : saves)
    moved.append(QJsonObject{{QStringLiteral("saveId"), save}, {QStringLiteral("project"), to}, {QStringLiteral("id"), id}});
  while (moved.size() > kMovedSaves) moved.removeFirst();
  from.meta_.insert(QStringLiteral("movedSaves"), moved);
}

Result<std::optional<BoardKesps::EarlierSave>> BoardKesps::beginSave(ProjectState& p, const QString& saveId) {
  std::unique_lock lock(p.mutex_);
  ensureLoaded(p);
  if (!p.saveIdsKnown_) {
    // Once per project and run; records read from the folders later add
    // theirs (reconcileLocked).
    p.saveIds_.clear();
    const auto reading = p.index_.reading(true);
    for (const KespEntry& entry : p.index_.entries()) noteSaveIds(p, entry);
    p.saveIdsKnown_ = true;
  }
  const auto deadline = std::chrono::steady_clock::now() + kSaveInFlightWait;
  for (;;) {
    if (const auto it = p.saveIds_.constFind(saveId); it != p.saveIds_.constEnd()) {
      // The kesp still holds it (it may have been moved or deleted since).
      const KespEntry* entry = p.index_.find(it.value());
      if (entry && entry->json.contains(saveIdKey(saveId) + '"')) return std::optional<EarlierSave>(EarlierSave{it.value(), {}});
      p.saveIds_.erase(it);
    }
    // Moved to another project since: the save was made, there.
    const QJsonArray moved = p.meta_.value(QStringLiteral("movedSaves")).toArray();
    for (qsizetype i = moved.size() - 1; i >= 0; --i) {
      const QJsonObject m = moved.at(i).toObject();
      if (m.value(QStringLiteral("saveId")).toString() != saveId) continue;
      const auto id = BRead::integer(m.value(QStringLiteral("id")));
      if (id) return std::optional<EarlierSave>(EarlierSave{*id, m.value(QStringLiteral("project")).toString()});
    }
    if (!p.savesInFlight_.contains(saveId)) break;
    if (p.saveEnded_.wait_until(lock, deadline) == std::cv_status::timeout && p.savesInFlight_.contains(saveId))
      return BoardError{409, QStringLiteral("the same kesp is still being saved: try again")};
  }
  p.savesInFlight_.insert(saveId);
  return std::optional<EarlierSave>();
}

void BoardKesps::endSave(ProjectState& p, const QString& saveId, std::optional<qint64> stored) {
  {
    std::lock_guard lock(p.mutex_);
    p.savesInFlight_.remove(saveId);
    if (stored) p.saveIds_.insert(saveId, *stored);
  }
  p.saveEnded_.notify_all();
}

Result<QJsonObject> BoardKesps::changeKesp(ProjectState& p, qint64 id, const QString& eventType,
                                           const std::function<std::optional<BoardError>(KespChange&)>& change) {
  QJsonObject saved;
  {
    std::lock_guard lock(p.mutex_);
    ensureLoaded(p);
    const KespEntry* current = p.index_.find(id);
    if (!current) return notFound(QStringLiteral("KESP-%1 is not in project %2").arg(id).arg(p.id()));
    const bool wasDone = current->done;
    const QString rel = wasDone ? QStringLiteral("notes/done") : QStringLiteral("notes/inbox");
    KespChange c(id, p.folder() + QLatin1Char('/') + rel, rel);
    c.record = current->record();
    const auto discard = [&] {
      for (const QString& path : c.written_) QFile::remove(path);
    };
    if (auto refused = change(c)) {
      discard();
      return *refused;
    }
    if (c.unchanged_) {
      discard();
      return current->record();
    }
    c.record.insert(QStringLiteral("updated"), nowText());
    auto entry = writeRecordLocked(p, id, c.record, wasDone, true);
    if (!entry) {
      discard();
      return entry.error();
    }
    indexPut(p, std::move(*entry));
    // Files the change let go of, in whichever folder the kesp now lives.
    for (const QString& name : c.removeAfter_) {
      for (const char* sub : {"/inbox/", "/done/"}) QFile::remove(p.notesDir() + QLatin1String(sub) + name);
    }
    logSavesLocked(p);
    saved = c.record;
  }
  raise(QJsonObject{{QStringLiteral("type"), eventType}, {QStringLiteral("project"), p.id()}, {QStringLiteral("id"), id}});
  return saved;
}

std::optional<QJsonObject> BoardKesps::kesp(ProjectState& p, qint64 id) {
  std::lock_guard lock(p.mutex_);
  ensureLoaded(p);
  const KespEntry* entry = p.index_.find(id);
  if (!entry) return std::nullopt;
  return entry->record();
}

QByteArray BoardKesps::listReply(ProjectState& p, const ListOptions& options) {
  return listParts(p, options)->joined();
}

void BoardKesps::lookForNewRecords(ProjectState& p) {
  std::lock_guard lock(p.mutex_);
  // Not loaded yet, or a look already due (housekeeping's).
  if (!p.loaded_ || p.verifyPending_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < p.nextLook_) return;
  p.nextLook_ = now + kFolderLookInterval;
  // Read before the folders: a change made while they are read shows at
  // the next look.
  const std::array<qint64, 2> times = folderTimesNow(p.notesDir());
  if (times == p.lookedAt_) return;
  p.lookedAt_ = times;
  // Under the lock, so every kesp this board holds is on disk as the index
  // has it: only files changed by others are read.
  std::vector<RecordFile> files;
  std::vector<MediaFile> media;
  qint64 highest = 0;
  files.reserve(p.index_.entries().size() + 16);
  scanFolder(p.notesDir() + QStringLiteral("/inbox"), false, startedNs_, files, media, highest);
  scanFolder(p.notesDir() + QStringLiteral("/done"), true, startedNs_, files, media, highest);
  KespIndex known = std::move(p.index_);
  p.index_.clear();
  reconcileLocked(p, known, files, media, highest, std::numeric_limits<qint64>::max());
}

std::shared_ptr<const BoardBodyParts> BoardKesps::listParts(ProjectState& p, const ListOptions& options) {
  // Records put in the folders while the board runs (by hand, by another
  // board sharing them) are listed once they are there.
  lookForNewRecords(p);
  const QString name = registry_.projectName(p.id());
  const QDateTime now = QDateTime::currentDateTimeUtc();
  auto body = std::make_shared<BoardBodyParts>();
  std::vector<QByteArray>& parts = body->parts;
  std::lock_guard lock(p.mutex_);
  ensureLoaded(p);
  // The index file's pages this list reads, until its reply is sent.
  std::vector<std::shared_ptr<const QByteArray>> reading = p.index_.reading(!options.only);
  const std::vector<KespEntry>& entries = p.index_.entries();
  std::optional<BoardMatch::ServerQuery> query;
  if (options.query) query.emplace(*options.query, p.id(), name, now);
  const auto wanted = [&](const KespEntry& entry) {
    if (options.only && !options.only->contains(entry.id())) return false;
    if (!query) return true;
    // The search texts of kesps read a little later are asked for now: each
    // is a block of its own, and the search waited on memory more than it
    // compared bytes.
    constexpr std::ptrdiff_t kAhead = 4;
    constexpr qsizetype kLine = 64, kMostLines = 8;
    if (&entry - entries.data() >= kAhead) {
      const QByteArray& text = (&entry - kAhead)->keys.text;
      for (qsizetype at = 0; at < std::min(text.size(), kLine * kMostLines); at += kLine)
        __builtin_prefetch(text.constData() + at);
    }
    return query->matches(entry.keys);
  };
  const bool whole = !options.query && !options.only;
  if (options.idsOnly) {
    // One short text of numbers: no kesp's JSON is copied at all.
    QByteArray ids = QByteArrayLiteral("{\"ids\":[");
    ids.reserve(static_cast<qsizetype>(entries.size()) * 7 + 64);
    bool first = true;
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
      if (!wanted(*it)) continue;
      // Written in place rather than through a text made per number.
      char digits[24];
      char* at = digits;
      if (!first) *at++ = ',';
      first = false;
      at = std::to_chars(at, digits + sizeof digits, it->id()).ptr;
      ids.append(digits, at - digits);
    }
    ids.append(QByteArrayLiteral("],\"project\":"));
    ids.append(QJsonDocument(QJsonArray{p.id()}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
    ids.append('}');
    parts.push_back(std::move(ids));
    return body;
  }
  // The kesps' JSON goes out as the index holds it: a part shares its
  // bytes, and the index files that parts point into are kept with them.
  parts.reserve(2 * (whole ? entries.size() : entries.size() / 8) + 4);
  populateForWriting(parts.data(), parts.capacity() * sizeof(QByteArray));
  parts.push_back(QByteArrayLiteral("{\"notes\":["));
  const QByteArray comma = QByteArrayLiteral(",");
  bool first = true;
  QJsonObject batchOf;
  for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
    if (!wanted(*it)) continue;
    if (!first) parts.push_back(comma);
    first = false;
    parts.push_back(it->json);
    if (options.only && it->batch) batchOf.insert(QString::number(it->id()), *it->batch);
  }
  body->keep = std::move(reading);
  QJsonObject rest{{QStringLiteral("project"), p.id()}};
  if (options.only) rest.insert(QStringLiteral("batchOf"), batchOf);
  if (whole) {
    rest.insert(QStringLiteral("views"), p.meta_.value(QStringLiteral("views")).isArray()
                                              ? p.meta_.value(QStringLiteral("views"))
                                              : QJsonValue(QJsonArray()));
    for (const KespEntry& entry : entries) {
      if (entry.batch) batchOf.insert(QString::number(entry.id()), *entry.batch);
    }
    rest.insert(QStringLiteral("batchOf"), batchOf);
    if (const QJsonValue tags = p.meta_.value(QStringLiteral("tags")); tags.isArray())
      rest.insert(QStringLiteral("tags"), tags);
    rest.insert(QStringLiteral("game"), name);
  }
  // The remaining keys, spliced after "notes" without their braces.
  QByteArray tail = QJsonDocument(rest).toJson(QJsonDocument::Compact);
  tail[0] = ',';
  parts.push_back(QByteArrayLiteral("]"));
  parts.push_back(std::move(tail));
  return body;
}

Result<QJsonObject> BoardKesps::changeSettings(ProjectState& p, const QString& eventType,
                                               const std::function<std::optional<BoardError>(QJsonObject&)>& change) {
  QJsonObject saved;
  {
    std::lock_guard lock(p.mutex_);
    ensureLoaded(p);
    if (!QFileInfo(p.folder()).isDir())
      return BoardError{409, QStringLiteral("the folder of project %1 is gone (%2)").arg(p.id(), p.folder())};
    QJsonObject meta = p.meta_;
    if (auto refused = change(meta)) return *refused;
    const QJsonObject before = p.meta_;
    p.meta_ = meta;
    if (!QDir().mkpath(p.notesDir()) ) {
      p.meta_ = before;
      return serverFailure(QStringLiteral("cannot make the folder %1").arg(p.notesDir()));
    }
    if (auto written = writeSettingsLocked(p); !written) {
      p.meta_ = before;
      return written.error();
    }
    saved = p.meta_;
  }
  raise(QJsonObject{{QStringLiteral("type"), eventType}, {QStringLiteral("project"), p.id()}});
  return saved;
}

QJsonObject BoardKesps::settings(ProjectState& p) {
  std::lock_guard lock(p.mutex_);
  ensureLoaded(p);
  return p.meta_;
}

void BoardKesps::loadUnlessInBackground(ProjectState& p) {
  if (background_) return;
  std::lock_guard lock(p.mutex_);
  ensureLoaded(p);
}

Status BoardKesps::nameProject(ProjectState& p, const QString& id, const QString& name) {
  std::lock_guard lock(p.mutex_);
  ensureLoaded(p);
  p.meta_.insert(QStringLiteral("id"), id);
  p.meta_.insert(QStringLiteral("name"), name);
  return writeSettingsLocked(p);
}
