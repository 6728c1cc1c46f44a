#include "platform/AtomicFile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// A file at least this large leaves the page cache once it is on the disk.
// Such files (pictures, clips) are read again rarely and never soon, and a
// program that keeps every one it writes would fill fresh memory for each
// next one, which costs more than copying its bytes; memory given back is
// what the next large write fills. Small files (records, settings) stay.
constexpr qsizetype kUncachedFrom = 128 * 1024;

QString sysError(const char* what, const QString& path) {
  return QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeAll(int fd, const QByteArray& data) {
  const char* p = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

// Flushes several files side by side: the kernel runs each flush on a worker
// of its own, so that the files of one batch reach the disk in one journal
// commit rather than one commit after another. Each thread that flushes
// holds a kernel queue for it, made on first use. Where the kernel has no
// such flush, the files are flushed one after the other.
class SideBySideFlush {
 public:
  static SideBySideFlush& ofThisThread() {
    thread_local SideBySideFlush flush;
    return flush;
  }
  // A queue takes tens of milliseconds to take down (the kernel waits out a
  // grace period of its own), which a thread that saves a few files and
  // ends would spend on each end: a thread's queue, empty once its flush
  // returns, goes to the next thread that flushes.
  ~SideBySideFlush() {
    if (context_ != 0) spare().give(context_);
  }
  SideBySideFlush(const SideBySideFlush&) = delete;
  SideBySideFlush& operator=(const SideBySideFlush&) = delete;

  // Flushes `fds[i]` for every i, setting `errors[i]` to its errno (0 when
  // it is on the disk).
  void flush(const std::vector<int>& fds, std::vector<int>& errors) {
    errors.assign(fds.size(), 0);
    std::size_t done = fds.size() > 1 ? sideBySide(fds, errors) : 0;
    for (; done < fds.size(); ++done) errors[done] = ::fsync(fds[done]) == 0 ? 0 : errno;
  }

 private:
  SideBySideFlush() = default;

  // The flushes this queue takes at once; a larger batch goes in turns.
  static constexpr std::size_t kAtOnce = 32;

  // The queues of threads that ended, kept for the program's life.
  class Spare {
   public:
    void give(aio_context_t context) {
      std::lock_guard lock(mutex_);
      contexts_.push_back(context);
    }
    aio_context_t take() {
      std::lock_guard lock(mutex_);
      if (contexts_.empty()) return 0;
      const aio_context_t context = contexts_.back();
      contexts_.pop_back();
      return context;
    }

   private:
    std::mutex mutex_;
    std::vector<aio_context_t> contexts_;
  };
  // Never taken down: threads may end while the program's statics go.
  static Spare& spare() {
    static Spare* const kept = new Spare;
    return *kept;
  }

  // Flushes fds from the first on, a turn at a time; how many were flushed
  // (the rest, if any, the caller flushes itself).
  std::size_t sideBySide(const std::vector<int>& fds, std::vector<int>& errors) {
    if (context_ == 0 && !unavailable_) context_ = spare().take();
    if (context_ == 0 && (unavailable_ || ::syscall(SYS_io_setup, kAtOnce, &context_) != 0)) {
      context_ = 0;
      unavailable_ = true;
      return 0;
    }
    std::size_t done = 0;
    while (done < fds.size()) {
      const std::size_t turn = std::min(kAtOnce, fds.size() - done);
      std::array<iocb, kAtOnce> blocks{};
      std::array<iocb*, kAtOnce> pointers{};
      for (std::size_t i = 0; i < turn; ++i) {
        blocks[i].aio_fildes = static_cast<std::uint32_t>(fds[done + i]);
        blocks[i].aio_lio_opcode = IOCB_CMD_FSYNC;
        blocks[i].aio_data = done + i;
        pointers[i] = &blocks[i];
      }
      const long submitted = ::syscall(SYS_io_submit, context_, static_cast<long>(turn), pointers.data());
      if (submitted <= 0) {
        // A kernel without the asynchronous flush says so on the first one.
        if (submitted < 0 && (errno == EINVAL || errno == ENOSYS)) unavailable_ = true;
        return done;
      }
      // Each flush submitted is waited for as long as it takes, as fsync
      // is: its file must stay open until the kernel is done with it.
      std::array<io_event, kAtOnce> events{};
      for (long taken = 0; taken < submitted;) {
        const long n = ::syscall(SYS_io_getevents, context_, submitted - taken, submitted - taken, events.data(), nullptr);
        if (n < 0) {
          if (errno == EINTR) continue;
          // Cannot happen with a queue of this thread's own; the files not
          // seen as flushed are flushed again by the caller. The queue may
          // still hold their flushes: taken down, never used again.
          ::syscall(SYS_io_destroy, context_);
          context_ = 0;
          return done;
        }
        for (long i = 0; i < n; ++i)
          errors[static_cast<std::size_t>(events[i].data)] = events[i].res < 0 ? static_cast<int>(-events[i].res) : 0;
        taken += n;
      }
      done += static_cast<std::size_t>(submitted);
    }
    return done;
  }

  aio_context_t context_ = 0;
  bool unavailable_ = false;
};

// Puts the temporary file in place only where no file of the target's name
// is. A file system without the no-replace rename gets a hard link, which
// fails the same way on a taken name, and the temporary name goes.
bool renameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from, to) != 0) return false;
  ::unlink(from);
  return true;
}

}  // namespace

bool writeNewFileAtomically(const QString& path, const QByteArray& data, QString* error, unsigned mode, bool* existed) {
  AtomicWriteBatch batch;
  const bool ok = batch.add(path, data, error, mode, false) && batch.commit(error);
  if (existed) *existed = batch.targetExisted();
  return ok;
}

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error, unsigned mode) {
  AtomicWriteBatch batch;
  return batch.add(path, data, error, mode) && batch.commit(error);
}

AtomicWriteBatch::~AtomicWriteBatch() { discard(); }

void AtomicWriteBatch::discard() {
  for (const Pending& p : pending_) {
    if (p.fd >= 0) ::close(p.fd);
    ::unlink(p.temporary.constData());
  }
  pending_.clear();
}

bool AtomicWriteBatch::add(const QString& path, const QByteArray& data, QString* error, unsigned mode, bool replace) {
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  Pending p;
  p.temporary = QFile::encodeName(dir + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-XXXXXX"));
  p.target = QFile::encodeName(path);
  p.folder = QFile::encodeName(dir);
  p.replace = replace;
  p.size = data.size();
  p.fd = ::mkstemp(p.temporary.data());
  if (p.fd < 0) {
    if (error) *error = sysError("cannot create a temporary file for", path);
    return false;
  }
  if (::fchmod(p.fd, static_cast<mode_t>(mode)) != 0 || !writeAll(p.fd, data)) {
    if (error) *error = sysError("cannot write", path);
    ::close(p.fd);
    ::unlink(p.temporary.constData());
    return false;
  }
  // The file starts on its way to the disk now, so that the flushes of the
  // batch's commit mostly find it there.
  ::sync_file_range(p.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  pending_.append(p);
  return true;
}

bool AtomicWriteBatch::commit(QString* error) {
  std::vector<QString> errors;
  const bool ok = commitTogether({this}, &errors).front();
  if (!ok && error) *error = errors.front();
  return ok;
}

std::vector<bool> AtomicWriteBatch::commitTogether(const std::vector<AtomicWriteBatch*>& batches,
                                                   std::vector<QString>* errors, QList<QByteArray>* foldersLeft) {
  std::vector<bool> ok(batches.size(), true);
  if (errors) errors->assign(batches.size(), QString());
  const auto failed = [&](std::size_t b, const QString& why) {
    if (ok[b] && errors) (*errors)[b] = why;
    ok[b] = false;
  };
  std::vector<int> fds, flushed;
  for (const AtomicWriteBatch* batch : batches)
    for (const Pending& p : batch->pending_) fds.push_back(p.fd);
  SideBySideFlush::ofThisThread().flush(fds, flushed);
  std::size_t at = 0;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    for (Pending& p : batches[b]->pending_) {
      if (const int flush = flushed[at++]; ok[b] && flush != 0) {
        errno = flush;
        failed(b, sysError("cannot write", QFile::decodeName(p.target)));
      }
      if (ok[b] && p.size >= kUncachedFrom) ::posix_fadvise(p.fd, 0, 0, POSIX_FADV_DONTNEED);
      if (::close(p.fd) != 0 && ok[b]) failed(b, sysError("cannot close", QFile::decodeName(p.target)));
      p.fd = -1;
    }
  }
  QList<QByteArray> folders;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    AtomicWriteBatch& batch = *batches[b];
    while (ok[b] && !batch.pending_.isEmpty()) {
      const Pending& p = batch.pending_.first();
      if (p.replace ? ::rename(p.temporary.constData(), p.target.constData()) != 0
                    : !renameNoReplace(p.temporary.constData(), p.target.constData())) {
        batch.targetExisted_ = !p.replace && errno == EEXIST;
        failed(b, sysError("cannot rename into", QFile::decodeName(p.target)));
        break;
      }
      if (!folders.contains(p.folder)) folders.append(p.folder);
      batch.pending_.removeFirst();
    }
    batch.discard();
  }
  // The renames are durable only once the folders themselves reach the disk.
  if (foldersLeft) {
    for (const QByteArray& folder : folders)
      if (!foldersLeft->contains(folder)) foldersLeft->append(folder);
  } else {
    flushFoldersWith(folders, {});
  }
  return ok;
}

std::vector<int> flushFoldersWith(const QList<QByteArray>& folders, const std::vector<int>& files) {
  std::vector<int> fds = files;
  for (const QByteArray& folder : folders) {
    const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) fds.push_back(dfd);
  }
  std::vector<int> flushed;
  SideBySideFlush::ofThisThread().flush(fds, flushed);
  for (std::size_t i = files.size(); i < fds.size(); ++i) ::close(fds[i]);
  flushed.resize(files.size());
  return flushed;
}

}  // namespace platform
