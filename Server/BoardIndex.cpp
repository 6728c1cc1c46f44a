#include "BoardIndex.h"

#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kMagic[8] = {'O', 'S', 'T', 'R', 'V', 'I', 'D', 'X'};
constexpr quint32 kFormat = 4;
// The kesps' texts and JSON follow the rest at a page boundary, so that the
// pages before them can be let go once the file is read.
constexpr qsizetype kPage = 4096;
constexpr qsizetype kHeaderSize = sizeof(kMagic) + sizeof(quint32) + sizeof(quint64);
// The blocks putPacked fills: each is memory of its own from the system,
// given back whole when it goes.
constexpr qsizetype kPackBlock = qsizetype{2} << 20;

FileStamp stampOf(const struct stat& st) {
  return FileStamp{static_cast<qint64>(st.st_size),
                   static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   static_cast<quint64>(st.st_ino)};
}

// A checksum of the index file, four words at a time so that it keeps up
// with reading the file.
quint64 digest(const char* p, qsizetype n) {
  constexpr quint64 kMul = 0xff51afd7ed558ccdULL;
  quint64 lanes[4] = {0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL,
                      0x27D4EB2F165667C5ULL ^ static_cast<quint64>(n)};
  qsizetype i = 0;
  for (; i + 32 <= n; i += 32) {
    for (int l = 0; l < 4; ++l) {
      quint64 w;
      std::memcpy(&w, p + i + 8 * l, 8);
      lanes[l] = (lanes[l] ^ w) * kMul;
      lanes[l] ^= lanes[l] >> 29;
    }
  }
  quint64 h = lanes[0] ^ (lanes[1] * 3) ^ (lanes[2] * 5) ^ (lanes[3] * 7);
  for (; i < n; ++i) {
    h = (h ^ static_cast<unsigned char>(p[i])) * kMul;
    h ^= h >> 29;
  }
  return h;
}

// The checksum of a whole index file is that of the checksums of its pieces,
// so that a board starting on a large one reads and sums the pieces side by
// side rather than one after the other: the file is its largest read before
// the first list.
constexpr qsizetype kSumPiece = qsizetype{4} << 20;
// Threads that sum one file's pieces; fewer where the file has fewer pieces.
constexpr unsigned kMostSummers = 8;

// The checksum of `n` bytes at `p` (an index file after its header). With
// `populate` each piece's pages are mapped in one go just before it is summed
// (see map() below), by the thread that sums it.
quint64 fileDigest(const char* p, qsizetype n, bool populate) {
  const qsizetype pieces = (n + kSumPiece - 1) / kSumPiece;
  std::vector<quint64> sums(static_cast<size_t>(pieces) + 1);
  sums.back() = static_cast<quint64>(n);
  std::atomic<qsizetype> next{0};
  const auto work = [&] {
    for (qsizetype i; (i = next.fetch_add(1)) < pieces;) {
      const char* at = p + i * kSumPiece;
      const qsizetype size = std::min(kSumPiece, n - i * kSumPiece);
#ifdef MADV_POPULATE_READ
      if (populate) {
        // Whole pages only: the file's mapping starts at a page boundary.
        const auto from = reinterpret_cast<uintptr_t>(at) & ~uintptr_t{kPage - 1};
        ::madvise(reinterpret_cast<void*>(from), static_cast<size_t>(reinterpret_cast<uintptr_t>(at) + size - from),
                  MADV_POPULATE_READ);
      }
#else
      (void)populate;
#endif
      sums[static_cast<size_t>(i)] = digest(at, size);
    }
  };
  const unsigned threads =
      static_cast<unsigned>(std::min<qsizetype>(std::clamp(std::thread::hardware_concurrency(), 1u, kMostSummers), pieces));
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
  return digest(reinterpret_cast<const char*>(sums.data()), static_cast<qsizetype>(sums.size() * sizeof(quint64)));
}

// Whether an index file's bytes are of this format with their checksum right.
bool indexSound(const QByteArray& bytes, bool populate = false) {
  if (bytes.size() < kHeaderSize || !bytes.startsWith(QByteArrayView(kMagic, sizeof kMagic))) return false;
  quint32 format = 0;
  quint64 sum = 0;
  std::memcpy(&format, bytes.constData() + sizeof kMagic, sizeof format);
  std::memcpy(&sum, bytes.constData() + sizeof kMagic + sizeof format, sizeof sum);
  return format == kFormat && sum == fileDigest(bytes.constData() + kHeaderSize, bytes.size() - kHeaderSize, populate);
}

// The pages of an index file mapped by readFile, and how many readers use
// them now (see KespIndex::reading). The shared pointer to the file's bytes
// carries this as its deleter, which unmaps them.
struct IndexMapping {
  struct Pages {
    void* at;
    size_t size;
    std::atomic<int> readers{0};
    std::atomic<qint64> lastReadNs{0};  // when the last reader was done
    std::atomic<bool> mapped{true};
    size_t from = 0;  // the kesps' JSON and texts start here
    // Out of the board's resident memory: the pages stay in the system's
    // file cache. A reader that reads meanwhile only maps them again: they
    // never change.
    void release() {
      mapped = false;
      ::madvise(at, size, MADV_DONTNEED);
    }
    // Mapped again in one go before a reader that reads most of them: a
    // page fault for every few pages costs several times that in virtual
    // machines.
    void map() {
#ifdef MADV_POPULATE_READ
      if (!mapped.exchange(true)) ::madvise(static_cast<char*>(at) + from, size - from, MADV_POPULATE_READ);
#endif
    }
  };
  Pages* pages;
  void operator()(const QByteArray* bytes) const {
    delete bytes;
    ::munmap(pages->at, pages->size);
    delete pages;
  }
};

qint64 steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Lets go of a mapped index file's pages once no reader has used them for a
// while: lists that follow each other read pages already mapped, and a board
// left idle holds none of them. Its thread sleeps while nothing is due.
class IndexPageReleaser {
 public:
  static constexpr qint64 kIdleNs = 1'000'000'000;
  // Made once and never destroyed: its thread may still wait on it as the
  // process ends.
  static IndexPageReleaser& instance() {
    static IndexPageReleaser* const releaser = new IndexPageReleaser;
    return *releaser;
  }
  // `file`'s last reader is done now.
  void idle(const std::shared_ptr<const QByteArray>& file, IndexMapping::Pages* pages) {
    {
      std::lock_guard lock(mutex_);
      const bool waiting = std::any_of(due_.begin(), due_.end(), [&](const Due& d) { return d.pages == pages && !d.file.expired(); });
      if (waiting) return;  // looked at when that is due, then waited for again
      due_.push_back(Due{file, pages, steadyNs() + kIdleNs});
      // One thread for the process, started with the first file: a
      // detached thread no longer tells whether it runs, so this does.
      if (!running_) {
        running_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    wake_.notify_one();
  }

 private:
  struct Due {
    std::weak_ptr<const QByteArray> file;
    IndexMapping::Pages* pages;
    qint64 atNs;
  };
  IndexPageReleaser() = default;
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !due_.empty(); });
      const auto first = std::min_element(due_.begin(), due_.end(), [](const Due& a, const Due& b) { return a.atNs < b.atNs; });
      const qint64 wait = first->atNs - steadyNs();
      if (wait > 0) {
        wake_.wait_for(lock, std::chrono::nanoseconds(wait));
        continue;
      }
      Due due = *first;
      due_.erase(first);
      lock.unlock();
      // The file and its pages are there as long as this holds it.
      if (const std::shared_ptr<const QByteArray> file = due.file.lock()) {
        IndexMapping::Pages* pages = due.pages;
        const qint64 idleSince = pages->lastReadNs.load();
        if (pages->readers.load() > 0) {
          // Its last reader puts it back when done.
        } else if (steadyNs() - idleSince < kIdleNs) {
          std::lock_guard again(mutex_);
          due_.push_back(Due{file, pages, idleSince + kIdleNs});
        } else {
          pages->release();
        }
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Due> due_;
  bool running_ = false;
};

class Writer {
 public:
  explicit Writer(QByteArray& out) : out_(out) {}
  template <typename T>
  void number(T v) {
    out_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void bytes(const QByteArray& b) {
    number<quint32>(static_cast<quint32>(b.size()));
    out_.append(b);
  }
  void text(const QString& s) { bytes(s.toUtf8()); }

 private:
  QByteArray& out_;
};

class Reader {
 public:
  Reader(const char* p, qsizetype n) : p_(p), end_(p + n) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return p_ == end_; }
  qsizetype left() const { return end_ - p_; }
  template <typename T>
  T number() {
    T v{};
    if (end_ - p_ < static_cast<qsizetype>(sizeof v)) {
      ok_ = false;
      return v;
    }
    std::memcpy(&v, p_, sizeof v);
    p_ += sizeof v;
    return v;
  }
  QByteArray bytes() {
    const auto n = number<quint32>();
    if (!ok_ || end_ - p_ < static_cast<qsizetype>(n)) {
      ok_ = false;
      return {};
    }
    // A view of the file's bytes, which the index keeps.
    QByteArray b = QByteArray::fromRawData(p_, static_cast<qsizetype>(n));
    p_ += n;
    return b;
  }
  QString text() {
    const QByteArray b = bytes();
    return QString::fromUtf8(b.constData(), b.size());
  }

 private:
  const char* p_;
  const char* end_;
  bool ok_ = true;
};

}  // namespace

void populateForWriting(const void* start, size_t bytes) {
  constexpr uintptr_t kSmall = 4096;
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const auto at = reinterpret_cast<uintptr_t>(start);
  const uintptr_t begin = (at + kSmall - 1) & ~(kSmall - 1);
  const uintptr_t end = (at + bytes) & ~(kSmall - 1);
  if (end <= begin) return;
  const uintptr_t hugeBegin = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t hugeEnd = end & ~(kHuge - 1);
  // Where the system keeps no huge pages these ask for nothing.
  if (hugeEnd > hugeBegin) ::madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

FileStamp fileStampAt(int dirFd, const char* name) {
  struct stat st {};
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return stampOf(st);
}

FileStamp fileStamp(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return stampOf(st);
}

// ---------------------------------------------------------------------------

namespace {

// "<kind> <index file's checksum> <inbox time> <done time> <kesps> <line's checksum>":
// kind 'I' for the first line, 'S' for a save; kesps comma-separated, '-' for none.
QByteArray savesLogLine(char kind, quint64 indexSum, const std::array<qint64, 2>& folders,
                        const std::vector<qint64>& kesps) {
  QByteArray line;
  line.append(kind).append(' ').append(QByteArray::number(indexSum, 16)).append(' ');
  line.append(QByteArray::number(folders[0])).append(' ').append(QByteArray::number(folders[1])).append(' ');
  if (kesps.empty()) line.append('-');
  for (size_t i = 0; i < kesps.size(); ++i) {
    if (i > 0) line.append(',');
    line.append(QByteArray::number(kesps[i]));
  }
  const quint64 sum = digest(line.constData(), line.size());
  return line.append(' ').append(QByteArray::number(sum, 16)).append('\n');
}

}  // namespace

QByteArray SavesLog::firstLine(quint64 indexSum, const std::array<qint64, 2>& folders,
                               const std::vector<qint64>& kesps) {
  return savesLogLine('I', indexSum, folders, kesps);
}

QByteArray SavesLog::line(quint64 indexSum, const std::array<qint64, 2>& folders, const std::vector<qint64>& kesps) {
  return savesLogLine('S', indexSum, folders, kesps);
}

std::optional<SavesLog> SavesLog::parse(const QByteArray& bytes) {
  SavesLog log;
  qsizetype at = 0;
  for (qsizetype end; (end = bytes.indexOf('\n', at)) >= 0; at = end + 1) {
    // A line without its end (cut short) is not looked at.
    const QByteArray line = bytes.mid(at, end - at);
    const qsizetype lastSpace = line.lastIndexOf(' ');
    bool ok = lastSpace > 0;
    const quint64 sum = ok ? line.mid(lastSpace + 1).toULongLong(&ok, 16) : 0;
    if (!ok || sum != digest(line.constData(), lastSpace)) break;
    const QList<QByteArray> parts = line.left(lastSpace).split(' ');
    if (parts.size() != 5 || parts[0].size() != 1) break;
    const char kind = parts[0][0];
    bool sumOk = false, firstOk = false, secondOk = false;
    const quint64 indexSum = parts[1].toULongLong(&sumOk, 16);
    const std::array<qint64, 2> folders{parts[2].toLongLong(&firstOk), parts[3].toLongLong(&secondOk)};
    if (!sumOk || !firstOk || !secondOk) break;
    if (log.lines == 0 ? kind != 'I' : kind != 'S') break;
    // Lines of a log that follows another index file: a board sharing the
    // folder wrote its own index file since.
    if (log.lines > 0 && indexSum != log.indexSum) return std::nullopt;
    if (parts[4] != "-") {
      for (const QByteArray& n : parts[4].split(',')) {
        bool numberOk = false;
        const qint64 id = n.toLongLong(&numberOk);
        if (!numberOk || id <= 0) return std::nullopt;
        log.kesps.push_back(id);
      }
    }
    log.indexSum = indexSum;
    log.folders = folders;
    log.end = end + 1;
    ++log.lines;
  }
  if (log.lines == 0) return std::nullopt;
  std::sort(log.kesps.begin(), log.kesps.end());
  log.kesps.erase(std::unique(log.kesps.begin(), log.kesps.end()), log.kesps.end());
  return log;
}

// ---------------------------------------------------------------------------

QJsonObject KespEntry::record() const { return QJsonDocument::fromJson(json).object(); }

BNote KespEntry::note() const { return BNote::parse(record()).value_or(BNote{}); }

BNoteFields KespEntry::fields() const {
  BNoteFields fields;
  BNote::parseInto(record(), BAuthor::meId(), fields);
  return fields;
}

KespEntry KespEntry::make(const QJsonObject& record, bool done) {
  KespEntry e;
  e.json = QJsonDocument(record).toJson(QJsonDocument::Compact);
  // Read on the stack: only the keys stay, and a kesp's block, made and
  // let go of between the allocations an entry keeps, would leave holes in
  // the board's memory that its kept allocations never fill.
  BNoteFields fields;
  BNote::parseInto(record, BAuthor::meId(), fields);
  e.keys = BoardMatch::KespKeys::of(fields);
  e.batch = BRead::strictText(record.value(QStringLiteral("batch")));
  e.done = done;
  return e;
}

QString KespEntry::status() const {
  if (keys.status == BoardMatch::KespKeys::kOtherStatus) return keys.facets ? keys.facets->otherStatus : QString();
  return BS::statuses().at(keys.status).first;
}

// ---------------------------------------------------------------------------

const KespEntry* KespIndex::find(qint64 id) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                   [](const KespEntry& e, qint64 n) { return e.id() < n; });
  return it != entries_.end() && it->id() == id ? &*it : nullptr;
}

KespEntry* KespIndex::find(qint64 id) { return const_cast<KespEntry*>(std::as_const(*this).find(id)); }

std::shared_ptr<const BoardMatch::KespFacets> KespIndex::shared(const std::shared_ptr<const BoardMatch::KespFacets>& facets) {
  if (!facets) return facets;
  auto& slot = facets_[*facets];
  if (!slot) slot = facets;
  return slot;
}

void KespIndex::changed() {
  // Shared by every index, so that no two states of any index have the same
  // number, even one moved into another.
  static std::atomic<quint64> versions{0};
  version_ = ++versions;
}

void KespIndex::count(const KespEntry& e, qint64 delta) {
  if (e.keys.status < kStatuses) counts_[e.keys.status] += delta;
}

void KespIndex::put(KespEntry entry) {
  changed();
  entry.keys.facets = shared(entry.keys.facets);
  count(entry, 1);
  // New kesps take the next number, so the common case is the end.
  if (entries_.empty() || entries_.back().id() < entry.id()) {
    entries_.push_back(std::move(entry));
    return;
  }
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), entry.id(),
                                   [](const KespEntry& e, qint64 n) { return e.id() < n; });
  if (it != entries_.end() && it->id() == entry.id()) {
    count(*it, -1);
    *it = std::move(entry);
  } else {
    entries_.insert(it, std::move(entry));
  }
}

void KespIndex::putPacked(KespEntry entry) {
  QByteArray& text = entry.keys.text;
  QByteArray& json = entry.json;
  const qsizetype need = text.size() + json.size();
  if (!packing_ || packing_->capacity() - packing_->size() < need) {
    packing_ = std::make_shared<QByteArray>();
    packing_->reserve(std::max(kPackBlock, need));
    populateForWriting(packing_->constData(), static_cast<size_t>(packing_->capacity()));
    files_.push_back(packing_);
  }
  // Within the room reserved, so the bytes already packed stay where
  // entries point.
  const char* at = packing_->constData() + packing_->size();
  packing_->append(text);
  packing_->append(json);
  text = QByteArray::fromRawData(at, text.size());
  json = QByteArray::fromRawData(at + text.size(), json.size());
  put(std::move(entry));
}

void KespIndex::remove(qint64 id) {
  changed();
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                   [](const KespEntry& e, qint64 n) { return e.id() < n; });
  if (it == entries_.end() || it->id() != id) return;
  count(*it, -1);
  entries_.erase(it);
}

void KespIndex::clear() {
  changed();
  entries_.clear();
  counts_ = {};
  folders_ = {};
  facets_.clear();
  files_.clear();
  packing_.reset();
}

void KespIndex::reserve(size_t kesps) {
  const size_t had = entries_.capacity();
  entries_.reserve(kesps);
  if (entries_.capacity() > had)
    populateForWriting(entries_.data() + entries_.size(), (entries_.capacity() - entries_.size()) * sizeof(KespEntry));
}

void KespIndex::keepFilesOf(const KespIndex& other) { files_.insert(files_.end(), other.files_.begin(), other.files_.end()); }

bool KespIndex::readTextsFrom(KespIndex& written) {
  if (written.entries_.size() != entries_.size()) return false;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const KespEntry &own = entries_[i], &other = written.entries_[i];
    if (own.id() != other.id() || own.json.size() != other.json.size() || own.keys.text.size() != other.keys.text.size())
      return false;
  }
  for (size_t i = 0; i < entries_.size(); ++i) {
    std::swap(entries_[i].json, written.entries_[i].json);
    std::swap(entries_[i].keys.text, written.entries_[i].keys.text);
  }
  files_.swap(written.files_);
  packing_.reset();
  return true;
}

QByteArray KespIndex::serialize(const QString& notesDir, qint64 nowNs, qint64 recentNs,
                                const std::array<qint64, 2>& folders) const {
  const auto reading = this->reading(true);
  QByteArray out;
  qsizetype size = kHeaderSize + 4096;
  for (const KespEntry& e : entries_) size += e.json.size() + e.keys.text.size() + 96;
  size += kPage;
  out.reserve(size);
  out.append(kMagic, sizeof kMagic);
  Writer w(out);
  w.number<quint32>(kFormat);
  w.number<quint64>(0);  // the checksum, filled in below
  w.text(notesDir);
  w.number<qint64>(folders[0]);
  w.number<qint64>(folders[1]);
  QHash<const BoardMatch::KespFacets*, quint32> facetNumber;
  QList<const BoardMatch::KespFacets*> facetList;
  for (const KespEntry& e : entries_) {
    const BoardMatch::KespFacets* f = e.keys.facets.get();
    if (f && !facetNumber.contains(f)) {
      facetNumber.insert(f, static_cast<quint32>(facetList.size()));
      facetList.append(f);
    }
  }
  w.number<quint32>(static_cast<quint32>(facetList.size()));
  for (const BoardMatch::KespFacets* f : facetList) {
    for (const QString* s : {&f->otherStatus, &f->tag, &f->kind, &f->theme, &f->app, &f->screen, &f->authorKey,
                             &f->authorName})
      w.text(*s);
    w.number<quint8>(f->authorIsYou ? 1 : 0);
  }
  w.number<quint32>(static_cast<quint32>(entries_.size()));
  qsizetype blob = 0;  // where the kesp's texts start among all of them
  for (const KespEntry& e : entries_) {
    const BoardMatch::KespKeys& k = e.keys;
    w.number<qint64>(k.id);
    w.number<qint64>(k.priority);
    w.number<qint64>(k.created);
    w.number<quint8>(k.hasCreated ? 1 : 0);
    w.number<quint8>(k.status);
    w.number<quint8>(k.has);
    w.number<quint8>(e.done ? 1 : 0);
    w.number<quint32>(k.facets ? facetNumber.value(k.facets.get()) : 0xffffffffu);
    w.number<quint8>(e.batch ? 1 : 0);
    w.text(e.batch.value_or(QString()));
    const bool recent = nowNs - e.stamp.mtimeNs < recentNs;
    const FileStamp stamp = recent ? FileStamp{} : e.stamp;
    w.number<qint64>(stamp.size);
    w.number<qint64>(stamp.mtimeNs);
    w.number<quint64>(stamp.inode);
    w.number<quint64>(static_cast<quint64>(blob));
    w.number<quint32>(static_cast<quint32>(k.text.size()));
    w.number<quint32>(static_cast<quint32>(e.json.size()));
    blob += k.text.size() + e.json.size();
  }
  out.append(QByteArray((kPage - out.size() % kPage) % kPage, '\0'));
  for (const KespEntry& e : entries_) {
    out.append(e.keys.text);
    out.append(e.json);
  }
  const quint64 sum = fileDigest(out.constData() + kHeaderSize, out.size() - kHeaderSize, false);
  std::memcpy(out.data() + sizeof kMagic + sizeof(quint32), &sum, sizeof sum);
  return out;
}

std::shared_ptr<const QByteArray> KespIndex::readFile(const QString& path, bool* damaged) {
  if (damaged) *damaged = false;
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return nullptr;
  }
  const auto size = static_cast<size_t>(st.st_size);
  // The file's own pages, mapped (by the checksum, which reads them all,
  // piece by piece side by side): nothing is copied, and what the board
  // holds of them is the system's file cache, which it shares and may take
  // back (and read again) when memory runs short.
#ifdef MADV_POPULATE_READ
  constexpr int kPopulate = 0;
#else
  constexpr int kPopulate = MAP_POPULATE;
#endif
  void* const m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | kPopulate, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) return nullptr;
  auto* pages = new IndexMapping::Pages{m, size};
  std::shared_ptr<const QByteArray> file(
      new QByteArray(QByteArray::fromRawData(static_cast<const char*>(m), static_cast<qsizetype>(size))),
      IndexMapping{pages});
  if (!indexSound(*file, true)) {
    if (damaged) *damaged = true;
    return nullptr;
  }
  // Read once: let go of like the pages of any reader.
  pages->lastReadNs = steadyNs();
  IndexPageReleaser::instance().idle(file, pages);
  return file;
}

quint64 KespIndex::fileSum(const QByteArray& bytes) {
  quint64 sum = 0;
  if (bytes.size() >= kHeaderSize) std::memcpy(&sum, bytes.constData() + sizeof kMagic + sizeof(quint32), sizeof sum);
  return sum;
}

std::vector<std::shared_ptr<const QByteArray>> KespIndex::reading(bool most) const {
  std::vector<std::shared_ptr<const QByteArray>> held;
  held.reserve(files_.size());
  for (const std::shared_ptr<const QByteArray>& file : files_) {
    const IndexMapping* mapping = std::get_deleter<IndexMapping>(file);
    if (!mapping) {
      held.push_back(file);
      continue;
    }
    IndexMapping::Pages* pages = mapping->pages;
    pages->readers.fetch_add(1);
    if (most) pages->map();
    held.push_back(std::shared_ptr<const QByteArray>(file.get(), [file, pages](const QByteArray*) {
      pages->lastReadNs.store(steadyNs());
      if (pages->readers.fetch_sub(1) == 1) IndexPageReleaser::instance().idle(file, pages);
    }));
  }
  return held;
}

bool KespIndex::deserialize(const QByteArray& bytes, const QString& notesDir) {
  return deserialize(std::make_shared<const QByteArray>(bytes), notesDir, false);
}

bool KespIndex::deserialize(std::shared_ptr<const QByteArray> file, const QString& notesDir, bool dropFront) {
  clear();
  if (!file) return false;
  // readFile checked the header and sum of the file it mapped.
  if (!std::get_deleter<IndexMapping>(file) && !indexSound(*file)) return false;
  // The kesps' JSON and search texts stay in the file's bytes.
  files_.push_back(std::move(file));
  const QByteArray& kept = *files_.back();
  Reader r(kept.constData() + kHeaderSize, kept.size() - kHeaderSize);
  if (r.text() != notesDir || !r.ok()) {
    clear();
    return false;
  }
  folders_[0] = r.number<qint64>();
  folders_[1] = r.number<qint64>();
  const auto facetCount = r.number<quint32>();
  std::vector<std::shared_ptr<const BoardMatch::KespFacets>> facets;
  for (quint32 i = 0; i < facetCount && r.ok(); ++i) {
    BoardMatch::KespFacets f;
    for (QString* s : {&f.otherStatus, &f.tag, &f.kind, &f.theme, &f.app, &f.screen, &f.authorKey, &f.authorName})
      *s = r.text();
    f.authorIsYou = r.number<quint8>() != 0;
    facets.push_back(shared(std::make_shared<const BoardMatch::KespFacets>(std::move(f))));
  }
  const auto kesps = r.number<quint32>();
  if (!r.ok()) return false;
  reserve(std::min<size_t>(kesps, static_cast<size_t>(kept.size() / 16)));
  struct Span {
    quint64 at;
    quint32 text, json;
  };
  std::vector<Span> spans;
  spans.reserve(entries_.capacity());
  populateForWriting(spans.data(), spans.capacity() * sizeof(Span));
  for (quint32 i = 0; i < kesps; ++i) {
    KespEntry e;
    BoardMatch::KespKeys& k = e.keys;
    k.id = r.number<qint64>();
    k.priority = r.number<qint64>();
    k.created = r.number<qint64>();
    k.hasCreated = r.number<quint8>() != 0;
    k.status = r.number<quint8>();
    k.has = r.number<quint8>();
    e.done = r.number<quint8>() != 0;
    const auto facet = r.number<quint32>();
    const bool hasBatch = r.number<quint8>() != 0;
    const QByteArray batch = r.bytes();
    if (hasBatch) e.batch = QString::fromUtf8(batch);
    e.stamp.size = r.number<qint64>();
    e.stamp.mtimeNs = r.number<qint64>();
    e.stamp.inode = r.number<quint64>();
    Span span{r.number<quint64>(), r.number<quint32>(), r.number<quint32>()};
    const bool sound = r.ok() && (k.status < kStatuses || k.status == BoardMatch::KespKeys::kOtherStatus) &&
                       (facet == 0xffffffffu || facet < facets.size()) && span.json > 0 &&
                       (entries_.empty() || entries_.back().id() < k.id);
    if (!sound) {
      clear();
      return false;
    }
    if (facet != 0xffffffffu) k.facets = facets[facet];
    count(e, 1);
    entries_.push_back(std::move(e));
    spans.push_back(span);
  }
  // The texts, from the next page boundary to the end.
  const qsizetype metaEnd = kept.size() - r.left();
  const qsizetype blobStart = (metaEnd + kPage - 1) / kPage * kPage;
  const qsizetype blobSize = kept.size() - blobStart;
  quint64 expected = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    const Span& span = spans[i];
    if (!r.ok() || span.at != expected || blobSize < 0 ||
        span.at + span.text + span.json > static_cast<quint64>(blobSize)) {
      clear();
      return false;
    }
    const char* at = kept.constData() + blobStart + span.at;
    entries_[i].keys.text = QByteArray::fromRawData(at, span.text);
    entries_[i].json = QByteArray::fromRawData(at + span.text, span.json);
    expected += span.text + span.json;
  }
  if (blobSize < 0 || expected != static_cast<quint64>(blobSize)) {
    clear();
    return false;
  }
  // Nothing reads the pages before the texts again.
  if (dropFront && blobStart > 0) {
    ::madvise(const_cast<char*>(kept.constData()), static_cast<size_t>(blobStart), MADV_DONTNEED);
    if (const IndexMapping* mapping = std::get_deleter<IndexMapping>(files_.back()))
      mapping->pages->from = static_cast<size_t>(blobStart);
  }
  changed();
  return true;
}
