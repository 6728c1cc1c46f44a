/*
 * Keeps disk use down in two ways: local items under the application's support folder are measured
 * and removed on a worker thread, and the board is asked through the API to prune its own media. A
 * scheduled run hands the local part to the pool, then sends the prune request when the day
 * setting is at least 1. The local part builds its whole list, reading only, before it removes the
 * first item, which is what lets a dry run share the same path. Failures travel as text or as
 * zeros, so one stuck item does not stop the rest.
 */
#include "boardhost/Retention.h"

#include "boardclient/API.h"
#include "platform/AppDirs.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// The texts Retention.h names, made once at start rather than in every file that includes it.
namespace Retention {
const QString kDoneMediaDaysKey = QStringLiteral("doneMediaDays");
}  // namespace Retention

namespace Retention {

namespace {

constexpr qint64 kSecondsPerDay = 86400;
const QString kPrefix = QStringLiteral("ostrevin: retention: ");

// A link is described itself, never its target. Nothing comes back for a path that vanished or
// cannot be read.
std::optional<struct stat> lstatOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return st;
}

QDateTime modified(const struct stat& st) {
  return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

QString timeText(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000"); }

// A missing key or a value of another type reads as 0, and a fraction is cut: 12.9 gives 12.
qint64 readNumber(const QJsonObject& o, const QString& key) {
  const QJsonValue v = o.value(key);
  return v.isDouble() ? static_cast<qint64>(v.toDouble()) : 0;
}

// Removes `path` and everything below it without following links; the
// first failure's reason.
std::optional<QString> removeTree(const QByteArray& path) {
  struct stat st {};
  // The lstat makes a link to a folder fall through to unlink below, so the link goes and its
  // target stays. A path that does not exist is reported as a failure too.
  if (::lstat(path.constData(), &st) != 0) return QString::fromLocal8Bit(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) {
    std::optional<QString> first;
    if (DIR* d = ::opendir(path.constData())) {
      while (dirent* e = ::readdir(d)) {
        // Following these two would recurse without end or climb out of the tree being removed.
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        const auto failed = removeTree(path + '/' + e->d_name);
        if (failed && !first) first = failed;
      }
      ::closedir(d);
    } else {
      return QString::fromLocal8Bit(std::strerror(errno));
    }
    // After a failed child the folder is usually just "not empty", so the child's own reason is
    // the one worth reporting. The siblings have been tried by then, and a folder that goes after
    // all counts as success.
    if (::rmdir(path.constData()) != 0) return first ? first : QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
  }
  if (::unlink(path.constData()) != 0) return QString::fromLocal8Bit(std::strerror(errno));
  return std::nullopt;
}

void dailyRun() {
  const QString root = AppDirs::dir(AppDirs::Kind::ApplicationSupport);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // The job outlives this function, so it takes copies; one time serves for judging every item.
  platform::workPool().start([root, now] { clean(root, now, false); });
  if (doneMediaDays() >= 1) pruneDoneMedia();
}

}  // namespace

std::optional<QString> removeItem(const QString& path) { return removeTree(QFile::encodeName(path)); }

QString byteCount(qint64 bytes) {
  if (bytes == 0) return QStringLiteral("0 bytes");
  if (bytes == 1) return QStringLiteral("1 byte");
  if (bytes < 1000) return QStringLiteral("%1 bytes").arg(bytes);
  // Steps are of 1000, not 1024: 1500 bytes reads "2 KB", 3400000 reads "3.4 MB" and 1250000000
  // reads "1.25 GB".
  const double kb = bytes / 1000.0;
  if (kb < 1000) return QStringLiteral("%1 KB").arg(qRound64(kb));
  const double mb = kb / 1000.0;
  if (mb < 1000) return QStringLiteral("%1 MB").arg(mb, 0, 'f', 1);
  return QStringLiteral("%1 GB").arg(mb / 1000.0, 0, 'f', 2);
}

Measure measure(const QString& path) {
  Measure m;
  // A path that cannot be read keeps this far past time and so counts as old. The minimum is
  // halved because subtracting the full one from the present would overflow.
  m.changed = QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() / 2, Qt::UTC);
  const auto self = lstatOf(path);
  if (self) m.changed = modified(*self);
  if (self && S_ISDIR(self->st_mode)) {
    // Hidden and System bring in dot files, sockets and broken links. Links are listed but not
    // entered.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const auto st = lstatOf(it.next());
      if (!st) continue;
      // Writing to an existing file leaves its folder's own time alone, so the newest time in the
      // tree decides.
      if (modified(*st) > m.changed) m.changed = modified(*st);
      // st_blocks counts units of 512 bytes whatever the file system's block size; 10 blocks are
      // 5120 bytes, and holes in a sparse file cost nothing.
      if (S_ISREG(st->st_mode)) m.bytes += qint64(st->st_blocks) * 512;
    }
  } else if (self) {
    m.bytes = S_ISREG(self->st_mode) ? qint64(self->st_blocks) * 512 : 0;
  }
  return m;
}

std::vector<Item> oldTalks(const QString& talks, const QDateTime& now, int days) {
  std::vector<Item> out;
  const QStringList names =
      QDir(talks).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& name : names) {
    const QString path = QDir(talks).filePath(name);
    const Measure m = measure(path);
    // With 7 days the limit is 604800 seconds, and an item of exactly that age stays.
    if (m.changed.secsTo(now) > qint64(days) * kSecondsPerDay) out.push_back(Item{path, m.bytes, m.changed});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Item& a, const Item& b) { return QFileInfo(a.url).fileName() < QFileInfo(b.url).fileName(); });
  return out;
}

std::vector<Item> clean(const QString& root, const QDateTime& now, bool dryRun,
                        const std::function<void(const QString&)>& log, const Remover& remove) {
  const auto say = [&](const QString& line) { log ? log(line) : platform::systemLog(line); };
  std::vector<Item> items = oldTalks(QDir(root).filePath(QStringLiteral("talks")), now, kTalkDays);
  const QString history = QDir(root).filePath(QStringLiteral("history"));
  // The history folder has no age test: whenever it exists, it goes whole.
  if (lstatOf(history)) {
    const Measure m = measure(history);
    items.push_back(Item{history, m.bytes, m.changed});
  }
  // A dry run leaves here with nothing removed or logged, and an empty list writes no summary.
  if (items.empty() || dryRun) return items;
  qint64 freed = 0;
  int removed = 0;
  for (Item& item : items) {
    const std::optional<QString> failure = remove(item.url);
    if (failure) {
      say(kPrefix + QStringLiteral("could not remove ") + item.url + QStringLiteral(": ") + *failure);
      continue;
    }
    item.removed = true;
    ++removed;
    // A folder removed only in part adds nothing here, as its failure skipped this step.
    freed += item.bytes;
    say(kPrefix + QStringLiteral("removed ") + item.url + QStringLiteral(" (") + byteCount(item.bytes) +
        QStringLiteral(", last changed ") + timeText(item.changed) + ')');
  }
  // Only what went counts as freed; what stayed is named by its own line.
  QString summary = kPrefix + QStringLiteral("%1 old item(s), ").arg(removed) + byteCount(freed) + QStringLiteral(" freed");
  const int kept = static_cast<int>(items.size()) - removed;
  if (kept > 0) summary += QStringLiteral(", %1 could not be removed").arg(kept);
  say(summary);
  return items;
}

void start() {
  platform::Scheduler::shared().after(kFirstRunDelay, dailyRun);
  platform::Scheduler::shared().every(kRunInterval, dailyRun);
}

int doneMediaDays() {
  const QJsonValue v = Defaults::standard().value(kDoneMediaDaysKey);
  // Only whole numbers are taken: 12.5, a string or no value gives the default of 30. Zero and
  // negative numbers pass through and turn pruning off.
  if (!v.isDouble() || v.toDouble() != static_cast<double>(static_cast<qint64>(v.toDouble()))) return kDefaultDoneMediaDays;
  return static_cast<int>(std::clamp<qint64>(static_cast<qint64>(v.toDouble()), INT32_MIN, INT32_MAX));
}

void fetchStorageUsage(std::function<void(qint64, qint64, qint64)> done) {
  API::call(QStringLiteral("/__notes/storage"), {}, std::nullopt, kStorageTimeout,
            [done = std::move(done)](const Result<QJsonObject>& r) {
              // `done` is called without a check, so it must be set; a failure looks the same as
              // empty storage.
              if (!r.ok()) return done(0, 0, 0);
              done(readNumber(r.value(), QStringLiteral("bytes")), readNumber(r.value(), QStringLiteral("doneMediaBytes")),
                   readNumber(r.value(), QStringLiteral("projects")));
            });
}

void pruneDoneMedia(std::optional<int> days, std::function<void(const Pruned&)> done) {
  const int d = days.value_or(doneMediaDays());
  if (d < 1) {
    // Here `done` runs before this function returns, not later as after a request.
    if (done) done({});
    return;
  }
  API::call(QStringLiteral("/__notes/storage/prune"), {}, QJsonObject{{QStringLiteral("days"), d}}, kPruneTimeout,
            [done = std::move(done)](const Result<QJsonObject>& r) {
              Pruned p;
              if (r.ok()) {
                p.removedFiles = readNumber(r.value(), QStringLiteral("removedFiles"));
                p.freedBytes = readNumber(r.value(), QStringLiteral("freedBytes"));
                p.bytes = readNumber(r.value(), QStringLiteral("bytes"));
                p.doneMediaBytes = readNumber(r.value(), QStringLiteral("doneMediaBytes"));
                if (p.removedFiles > 0) {
                  platform::systemLog(kPrefix + QStringLiteral("pruned %1 old done-media file(s), ").arg(p.removedFiles) +
                                      byteCount(p.freedBytes) + QStringLiteral(" freed"));
                }
              }
              // After a failed request this still runs, with the zeros `p` began with.
              if (done) done(p);
            });
}

}  // namespace Retention
