#include "platform/LaunchPages.h"

#include <QFile>
#include <QList>

#include <cstring>

#include <elf.h>
#include <sys/mman.h>

namespace platform {

namespace {

// One mapping of /proc/<pid>/smaps: its heading line and the fields read here.
struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  QByteArray perms;
  QByteArray offset;
  QByteArray path;
  std::size_t residentKb = 0;
  // Pages written since mapping (dirty, or copied on write): such a page
  // differs from the file and must not be let go of.
  std::size_t writtenKb = 0;
  bool complete = false;
};

// "Name:   123 kB" as 123.
std::size_t kbOf(const QByteArray& line) {
  const QList<QByteArray> parts = line.simplified().split(' ');
  return parts.size() >= 2 ? parts[1].toULongLong() : 0;
}

bool isHeading(const QByteArray& line) {
  // "start-end perms offset dev inode [path]": a field line starts with a
  // name and a colon instead.
  const qsizetype dash = line.indexOf('-');
  const qsizetype space = line.indexOf(' ');
  return dash > 0 && space > dash && line.indexOf(':') > space;
}

}  // namespace

std::vector<AddressRange> launchTables(const QByteArray& smaps,
                                        const std::function<bool(std::uintptr_t start)>& isLoaded) {
  std::vector<AddressRange> ranges;
  Mapping m;
  const auto finish = [&] {
    if (!m.complete) return;
    const bool headOfFile = m.perms == "r--p" && m.offset.toULongLong(nullptr, 16) == 0 && m.path.startsWith('/');
    if (headOfFile && m.residentKb > 0 && m.writtenKb == 0 && m.end > m.start && isLoaded(m.start))
      ranges.push_back(AddressRange{m.start, m.end - m.start});
  };
  for (const QByteArray& raw : smaps.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.isEmpty()) continue;
    if (isHeading(line)) {
      finish();
      m = Mapping{};
      const QList<QByteArray> parts = line.simplified().split(' ');
      if (parts.size() < 5) continue;
      const QList<QByteArray> bounds = parts[0].split('-');
      bool startOk = false, endOk = false;
      m.start = static_cast<std::uintptr_t>(bounds.value(0).toULongLong(&startOk, 16));
      m.end = static_cast<std::uintptr_t>(bounds.value(1).toULongLong(&endOk, 16));
      m.perms = parts[1];
      m.offset = parts[2];
      m.path = parts.size() > 5 ? parts.mid(5).join(' ') : QByteArray();
      m.complete = startOk && endOk;
    } else if (line.startsWith("Rss:")) {
      m.residentKb = kbOf(line);
    } else if (line.startsWith("Private_Dirty:") || line.startsWith("Shared_Dirty:") ||
               line.startsWith("Anonymous:")) {
      m.writtenKb += kbOf(line);
    }
  }
  finish();
  return ranges;
}

std::size_t releaseLaunchTables() {
  QFile file(QStringLiteral("/proc/self/smaps"));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  const QByteArray smaps = file.readAll();
  // A loaded file starts with the ELF mark; the mapping is readable from its
  // start, so the mark is read where it lies.
  const auto isLoaded = [](std::uintptr_t start) {
    return std::memcmp(reinterpret_cast<const void*>(start), ELFMAG, SELFMAG) == 0;
  };
  std::size_t released = 0;
  for (const AddressRange& r : launchTables(smaps, isLoaded)) {
    // Read-only and never written, so the pages a later read maps again
    // from the file are the very ones let go of here.
    if (::madvise(reinterpret_cast<void*>(r.start), r.length, MADV_DONTNEED) == 0) released += r.length;
  }
  return released;
}

}  // namespace platform
