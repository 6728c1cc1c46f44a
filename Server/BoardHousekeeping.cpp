#include "BoardHousekeeping.h"

#include "BoardIndex.h"
#include "BoardJsonFiles.h"
#include "BoardLog.h"
#include "BoardMedia.h"
#include "records/HeapTrim.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <chrono>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using boardfiles::inside;
using boardfiles::nowText;

namespace {

constexpr qint64 kSecondsPerDay = 86400;
// A second name of a media file younger than this may belong to a move that
// a board sharing the folder is making.
constexpr time_t kMoveSettleSeconds = 60;
// How often the serving board writes the index files of changed projects.
constexpr std::chrono::seconds kIndexSavePeriod{5};
// Projects loaded at once at start.
constexpr qsizetype kLoaders = 4;
// Every so many index-writing periods the allocator gives back what it holds
// free.
constexpr int kTrimEvery = 6;

// What a file takes on disk (its allocated blocks), without following links.
qint64 allocated(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return static_cast<qint64>(st.st_blocks) * 512;
}

qint64 allocatedBelow(const QString& folder) {
  qint64 total = 0;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) total += allocated(it.next());
  return total;
}

// When the kesp became done: the activity entry that set it, else its last
// change. Nothing when no time reads.
std::optional<QDateTime> doneSince(const BNoteFields& note) {
  for (auto it = note.comments.crbegin(); it != note.comments.crend(); ++it) {
    if (it->status == QStringLiteral("done")) {
      if (auto t = BDate::date(it->time)) return t;
    }
  }
  if (auto t = BDate::date(note.updated)) return t;
  return BDate::date(note.time);
}

}  // namespace

BoardHousekeeping::BoardHousekeeping(QString dataFolder, EventHub* events, BoardRegistry& registry, BoardKesps& kesps)
    : dataFolder_(std::move(dataFolder)), events_(events), registry_(registry), kesps_(kesps) {}

BoardHousekeeping::~BoardHousekeeping() {
  if (events_ && listener_) events_->unlisten(listener_);
  {
    std::lock_guard lock(workMutex_);
    stopping_ = true;
  }
  workWake_.notify_all();
  for (std::thread& t : workers_) t.join();
  // The board is ending: nothing reads the kesps again.
  saveIndexes(false);
}

void BoardHousekeeping::raise(const QJsonObject& event) {
  if (events_) events_->raise(event);
}

void BoardHousekeeping::saveIndexes(bool readBack) {
  std::lock_guard housekeeping(mutex_);
  for (const auto& state : registry_.loadedStates()) kesps_.saveIndex(*state, readBack);
}

bool BoardHousekeeping::stoppingNow() {
  std::lock_guard lock(workMutex_);
  return stopping_;
}

void BoardHousekeeping::stir() {
  {
    std::lock_guard lock(workMutex_);
    stirred_ = true;
  }
  workWake_.notify_all();
}

void BoardHousekeeping::startBackgroundWork() {
  std::lock_guard lock(workMutex_);
  if (!workers_.empty() || stopping_) return;
  if (events_) listener_ = events_->listen([this] { stir(); });
  kesps_.lookAtRecordsLater();
  auto queue = std::make_shared<QList<ProjectRef>>(registry_.projectRefs());
  auto loaded = std::make_shared<QList<std::shared_ptr<ProjectState>>>();
  auto queueMutex = std::make_shared<std::mutex>();
  const int loaders = static_cast<int>(std::clamp<qsizetype>(queue->size(), 1, kLoaders));
  auto running = std::make_shared<std::atomic<int>>(loaders);
  for (int i = 0; i < loaders; ++i) {
    workers_.emplace_back([this, queue, loaded, queueMutex, running] {
      // The next project of `list`, or null when there is none left or the
      // board ends (or failed to open its port).
      const auto next = [&](auto& list) {
        std::lock_guard q(*queueMutex);
        if (stoppingNow()) list.clear();
        typename std::remove_reference_t<decltype(list)>::value_type taken{};
        if (!list.isEmpty()) taken = list.takeFirst();
        return taken;
      };
      // First the projects are loaded, which first lists wait for; then
      // their records are looked at and their index files written, which
      // nothing waits for: those yield to the answers while the machine is
      // busy.
      for (ProjectRef ref; (ref = next(*queue)).state;) {
        {
          std::lock_guard projectLock(ref.state->mutex_);
          kesps_.ensureLoaded(*ref.state);
        }
        std::lock_guard q(*queueMutex);
        loaded->append(ref.state);
      }
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kChoreNice);
      while (const std::shared_ptr<ProjectState> state = next(*loaded)) {
        kesps_.verifyInBackground(*state);
        kesps_.saveIndex(*state);
      }
      // What loading read and let go of (folder listings, records, index
      // files replaced) goes back to the system once, when the last loader
      // is done, rather than staying with the allocator of each loader.
      if (--*running == 0) BoardMemory::trimHeap();
    });
  }
  workers_.emplace_back([this] {
    std::unique_lock wait(workMutex_);
    int periods = 0;
    while (!stopping_) {
      // An idle board does nothing here: the writer sleeps until a request
      // or a change stirs it.
      workWake_.wait(wait, [this] { return stopping_ || stirred_; });
      // Then it works every period until one passes without a stir.
      while (!stopping_ && stirred_) {
        stirred_ = false;
        workWake_.wait_for(wait, kIndexSavePeriod, [this] { return stopping_; });
        if (stopping_) return;
        const bool settled = !stirred_;
        wait.unlock();
        saveIndexes();
        // What a burst of requests left with the allocator (kept body
        // buffers, freed blocks of every handler thread) goes back to the
        // system once the burst is over.
        bool released = releaseIdleBuffers();
        // A whole period without a request: the buffers the last ones used
        // are not waited for either (the first look only marked them unused).
        if (settled) released = releaseIdleBuffers() || released;
        if (released || ++periods % kTrimEvery == 0 || settled) BoardMemory::trimHeap();
        wait.lock();
      }
    }
  });
}

void BoardHousekeeping::removeLeftTemporary(int dirFd, const char* name, qint64 before) {
  const FileStamp st = fileStampAt(dirFd, name);
  if (st.known() && st.mtimeNs < before) ::unlinkat(dirFd, name, 0);
}

void BoardHousekeeping::removeLeftTemporaries(const QString& folder, qint64 before) {
  DIR* d = ::opendir(QFile::encodeName(folder).constData());
  if (!d) return;
  const int fd = ::dirfd(d);
  while (const struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' && (std::strstr(e->d_name, ".tmp-") != nullptr || std::strncmp(e->d_name, ".claim-", 7) == 0))
      removeLeftTemporary(fd, e->d_name, before);
  }
  ::closedir(d);
}

void BoardHousekeeping::removeLeftMoveNames(const std::vector<BoardKesps::MediaFile>& media, const KespIndex& index) {
  for (const BoardKesps::MediaFile& m : media) {
    const KespEntry* entry = index.find(m.id);
    if (!entry || m.dir.endsWith(QStringLiteral("/done")) == entry->done) continue;
    const QString notes = m.dir.left(m.dir.lastIndexOf(QLatin1Char('/')));
    const QString here = m.dir + QLatin1Char('/') + QFile::decodeName(m.name);
    const QString there = notes + (entry->done ? QStringLiteral("/done/") : QStringLiteral("/inbox/")) + QFile::decodeName(m.name);
    struct stat a {}, b {};
    // Only a second name of the very same file goes, and only one made a
    // while ago: a board sharing the folder may be in the middle of a move.
    if (::lstat(QFile::encodeName(here).constData(), &a) != 0 || ::lstat(QFile::encodeName(there).constData(), &b) != 0 ||
        a.st_dev != b.st_dev || a.st_ino != b.st_ino || a.st_ctim.tv_sec > ::time(nullptr) - kMoveSettleSeconds)
      continue;
    if (QFile::remove(here)) boardLog(QStringLiteral("removed %1, left by a move that was stopped").arg(here));
  }
}

void BoardHousekeeping::removeUnnamedMedia(const std::vector<BoardKesps::MediaFile>& media, const KespIndex& index,
                                           const std::set<qint64>& damaged, qint64 before) {
  // Media of kesps that have no record, left by a save that did not finish
  // before the board was stopped (or by a kesp deleted or moved away when
  // it was). Files of a kesp that has a record stay even when it does not
  // name them: boards before this one kept such files beside a kesp, and
  // pruning the media of done kesps takes them with the rest.
  for (const BoardKesps::MediaFile& m : media) {
    if (m.mtimeNs >= before || index.find(m.id) || damaged.count(m.id)) continue;
    const QString path = m.dir + QLatin1Char('/') + QFile::decodeName(m.name);
    if (QFile::remove(path)) boardLog(QStringLiteral("removed %1, which no kesp names").arg(path));
  }
}

StorageFigures BoardHousekeeping::storage() {
  std::lock_guard housekeeping(mutex_);
  StorageFigures figures;
  const QList<ProjectRef> refs = registry_.projectRefs();
  figures.projects = refs.size();
  figures.bytes = allocatedBelow(dataFolder_);
  static const QRegularExpression mediaName(QStringLiteral(R"(^(\d{4,15})-)"));
  for (const ProjectRef& ref : refs) {
    ProjectState& p = *ref.state;
    // Named projects live inside the data folder, already counted.
    if (!inside(QDir::cleanPath(p.notesDir()), dataFolder_)) figures.bytes += allocatedBelow(p.notesDir());
    std::lock_guard lock(p.mutex_);
    kesps_.ensureLoaded(p);
    const QString doneDir = p.notesDir() + QStringLiteral("/done");
    QDirIterator it(doneDir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
      const QString path = it.next();
      const auto m = mediaName.match(it.fileName());
      if (!m.hasMatch()) continue;
      const KespEntry* entry = p.index_.find(m.captured(1).toLongLong());
      if (entry && entry->status() == QLatin1String("done"))
        figures.doneMediaBytes += allocated(path);
    }
  }
  return figures;
}

PruneResult BoardHousekeeping::pruneDoneMedia(int days) {
  PruneResult result;
  if (days < 1) return result;
  std::lock_guard housekeeping(mutex_);
  const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-static_cast<qint64>(days) * kSecondsPerDay);
  for (const ProjectRef& ref : registry_.projectRefs()) {
    ProjectState& p = *ref.state;
    qint64 prunedKesps = 0;
    {
      std::lock_guard lock(p.mutex_);
      kesps_.ensureLoaded(p);
      const QString doneDir = p.notesDir() + QStringLiteral("/done");
      QList<qint64> candidates;
      for (const KespEntry& entry : p.index_.entries()) {
        if (entry.status() == QLatin1String("done") && entry.done) candidates.append(entry.id());
      }
      for (const qint64 id : candidates) {
        const KespEntry& entry = *p.index_.find(id);
        const auto since = doneSince(entry.fields());
        if (!since || *since >= cutoff) continue;
        const QStringList media = BoardKesps::mediaNames(doneDir, id);
        if (media.isEmpty()) continue;
        qint64 removed = 0;
        for (const QString& name : media) {
          const QString path = doneDir + QLatin1Char('/') + name;
          const qint64 size = allocated(path);
          if (!QFile::remove(path)) {
            boardLog(QStringLiteral("prune: cannot remove %1").arg(path));
            continue;
          }
          ++removed;
          result.freedBytes += size;
        }
        if (removed == 0) continue;
        result.removedFiles += removed;
        ++prunedKesps;
        // The record stays, and says why its pictures are gone; its
        // `updated` time stays too, so that old work does not look new.
        QJsonObject record = entry.record();
        record.insert(QStringLiteral("mediaPruned"), nowText());
        auto written = kesps_.writeRecordLocked(p, id, record, true, true);
        if (!written) {
          boardLog(QStringLiteral("prune: cannot mark KESP-%1 of %2: %3").arg(id).arg(p.id(), written.error().message));
          continue;
        }
        kesps_.indexPut(p, std::move(*written));
      }
      kesps_.logSavesLocked(p);
    }
    if (prunedKesps > 0)
      raise(QJsonObject{{QStringLiteral("type"), QStringLiteral("pruned")}, {QStringLiteral("project"), p.id()}});
  }
  return result;
}
