#include "platform/LaunchPages.h"

#include <QFile>

#include <cstring>
#include <utility>

#include <elf.h>
#include <link.h>
#include <unistd.h>
#include <sys/mman.h>

namespace platform {

namespace {

// The most of a line of smaps read at once.
constexpr std::size_t kLineBytes = 512;

// One mapping of /proc/<pid>/smaps: its heading line and the fields read here.
struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool headOfFile = false;  // a file's start, mapped read-only and private
  std::size_t residentKb = 0;
  // Pages this process wrote: in a private mapping each write makes a copy
  // of the page (counted as anonymous), which differs from the file and must
  // not be let go of. (Dirty pages without such a copy are the file's own
  // cached pages, written by another program, a linker say, and not yet on
  // the disk: what a later read maps again is what they hold.)
  std::size_t writtenKb = 0;
  bool complete = false;
};

QByteArrayView trimmed(QByteArrayView v) {
  while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\r')) v = v.sliced(1);
  while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.chop(1);
  return v;
}

// The next field of `line` separated by spaces, taken off its front.
QByteArrayView nextField(QByteArrayView& line) {
  line = trimmed(line);
  const qsizetype space = line.indexOf(' ');
  const QByteArrayView field = space < 0 ? line : line.first(space);
  line = space < 0 ? QByteArrayView() : line.sliced(space);
  return field;
}

// "Name:   123 kB" as 123.
std::size_t kbOf(QByteArrayView line) {
  (void)nextField(line);
  return static_cast<std::size_t>(nextField(line).toULongLong());
}

bool isHeading(QByteArrayView line) {
  // "start-end perms offset dev inode [path]": a field line starts with a
  // name and a colon instead.
  const qsizetype dash = line.indexOf('-');
  const qsizetype space = line.indexOf(' ');
  return dash > 0 && space > dash && line.indexOf(':') > space;
}

// Reads smaps a line at a time, with no memory of its own per line: it runs
// in the idle application it is to make smaller.
class TableReader {
 public:
  explicit TableReader(std::function<bool(std::uintptr_t)> isLoaded) : isLoaded_(std::move(isLoaded)) {}

  void line(QByteArrayView raw) {
    const QByteArrayView line = trimmed(raw);
    if (line.isEmpty()) return;
    if (isHeading(line)) {
      finish();
      m_ = Mapping{};
      QByteArrayView rest = line;
      const QByteArrayView bounds = nextField(rest);
      const QByteArrayView perms = nextField(rest);
      const QByteArrayView offset = nextField(rest);
      (void)nextField(rest);  // device
      (void)nextField(rest);  // inode
      const QByteArrayView path = trimmed(rest);
      const qsizetype dash = bounds.indexOf('-');
      if (dash <= 0) return;
      bool startOk = false, endOk = false, offsetOk = false;
      m_.start = static_cast<std::uintptr_t>(bounds.first(dash).toULongLong(&startOk, 16));
      m_.end = static_cast<std::uintptr_t>(bounds.sliced(dash + 1).toULongLong(&endOk, 16));
      const bool fromStart = offset.toULongLong(&offsetOk, 16) == 0 && offsetOk;
      m_.headOfFile = perms == "r--p" && fromStart && path.startsWith('/');
      m_.complete = startOk && endOk;
    } else if (line.startsWith("Rss:")) {
      m_.residentKb = kbOf(line);
    } else if (line.startsWith("Anonymous:")) {
      m_.writtenKb += kbOf(line);
    }
  }

  std::vector<AddressRange> done() {
    finish();
    m_ = Mapping{};
    return std::move(ranges_);
  }

 private:
  void finish() {
    if (m_.complete && m_.headOfFile && m_.residentKb > 0 && m_.writtenKb == 0 && m_.end > m_.start &&
        isLoaded_(m_.start))
      ranges_.push_back(AddressRange{m_.start, m_.end - m_.start});
  }

  std::function<bool(std::uintptr_t)> isLoaded_;
  Mapping m_;
  std::vector<AddressRange> ranges_;
};

}  // namespace

std::vector<AddressRange> launchTables(const QByteArray& smaps,
                                        const std::function<bool(std::uintptr_t start)>& isLoaded) {
  TableReader reader(isLoaded);
  QByteArrayView rest(smaps);
  while (!rest.isEmpty()) {
    const qsizetype end = rest.indexOf('\n');
    reader.line(end < 0 ? rest : rest.first(end));
    rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
  }
  return reader.done();
}

namespace {

// What the walk over the loaded files works with: the clean heads the map
// showed, and what has been let go of so far.
struct Walk {
  std::vector<AddressRange> clean;
  std::size_t released = 0;
};

// One loaded file (the program, a library): its head is the first part it
// loads from the file's start, read-only. Only whole pages inside it, which
// no other part of the file shares, and only where the map showed that
// mapping clean from the same start.
int releaseHead(dl_phdr_info* info, std::size_t, void* data) {
  auto* walk = static_cast<Walk*>(data);
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& h = info->dlpi_phdr[i];
    if (h.p_type != PT_LOAD) continue;
    // The first part loaded; a file whose first part is not its read-only
    // head is left as it is.
    if (h.p_offset != 0 || h.p_flags != PF_R) break;
    const std::uintptr_t from = info->dlpi_addr + h.p_vaddr;
    const std::uintptr_t start = (from + page - 1) & ~(page - 1);
    const std::uintptr_t end = (from + h.p_filesz) & ~(page - 1);
    if (end <= start) break;
    for (const AddressRange& r : walk->clean) {
      if (r.start != start || r.start + r.length < end) continue;
      // Read-only and never written, so the pages a later read maps again
      // from the file are the very ones let go of here.
      if (::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED) == 0) walk->released += end - start;
      break;
    }
    break;
  }
  return 0;
}

}  // namespace

std::size_t releaseLaunchTables() {
  QFile file(QStringLiteral("/proc/self/smaps"));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  // Which loaded file each mapping belongs to is the dynamic linker's to
  // say, below: a mapping's start is not read here, as a file closed since
  // the map was read may no longer be there.
  TableReader reader([](std::uintptr_t) { return true; });
  // Longer than any line but a path's tail, which only a heading has and
  // which nothing here reads past its start.
  char buffer[kLineBytes];
  for (;;) {
    const qint64 n = file.readLine(buffer, sizeof buffer);
    if (n <= 0) break;
    reader.line(QByteArrayView(buffer, n));
    // The rest of an over-long line is read and dropped.
    while (n == qint64(sizeof buffer) - 1 && buffer[n - 1] != '\n') {
      const qint64 more = file.readLine(buffer, sizeof buffer);
      if (more <= 0 || buffer[more - 1] == '\n') break;
    }
  }
  Walk walk{reader.done(), 0};
  if (walk.clean.empty()) return 0;
  // The map may be out of date by now (a library opened or closed on another
  // thread meanwhile): the loaded files' own headers say where each head
  // lies, and while the walk runs no file joins or leaves the list.
  ::dl_iterate_phdr(&releaseHead, &walk);
  return walk.released;
}

}  // namespace platform
