#include "platform/LaunchPages.h"

#include <QFile>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using platform::AddressRange;
using platform::launchTables;

namespace {

// One mapping as /proc/<pid>/smaps shows it, with the fields read.
QByteArray mapping(const char* heading, int rssKb, int privateDirtyKb = 0, int sharedDirtyKb = 0, int anonymousKb = 0) {
  return QByteArray(heading) + "\nSize:                 64 kB\nRss:                " + QByteArray::number(rssKb) +
         " kB\nShared_Clean:          0 kB\nShared_Dirty:         " + QByteArray::number(sharedDirtyKb) +
         " kB\nPrivate_Clean:         0 kB\nPrivate_Dirty:        " + QByteArray::number(privateDirtyKb) +
         " kB\nAnonymous:            " + QByteArray::number(anonymousKb) + " kB\nVmFlags: rd mr mw me\n";
}

}  // namespace

// Only the untouched head of a loaded file may be let go of: a page this
// process wrote is a copy that differs from the file (letting go of it would
// lose what was written), while a page the file's writer left dirty in the
// cache (a program just built) is the file's own and reads back the same; and
// text, data, shared maps, fonts and anonymous memory are read again soon or
// are not the file's at all.
TEST(LaunchPages, TakesOnlyTheUnwrittenReadOnlyHeadsOfLoadedFiles) {
  struct Case {
    const char* what;
    QByteArray smaps;
    bool taken;
  };
  const char* head = "7f0000010000-7f0000030000 r--p 00000000 08:01 1234    /usr/lib/libdemo.so.1";
  const std::vector<Case> cases = {
      {"an untouched library head", mapping(head, 24), true},
      {"a head whose file was just written, its cached pages dirty", mapping(head, 24, 4), true},
      {"a head whose file was just written, shared with another process", mapping(head, 24, 0, 4), true},
      {"a head copied on write", mapping(head, 24, 0, 0, 4), false},
      {"a head not resident at all", mapping(head, 0), false},
      {"the library's text", mapping("7f0000010000-7f0000030000 r-xp 00001000 08:01 1234 /usr/lib/libdemo.so.1", 24),
       false},
      {"its read-only data further in",
       mapping("7f0000010000-7f0000030000 r--p 00020000 08:01 1234 /usr/lib/libdemo.so.1", 24), false},
      {"a file shared with another process",
       mapping("7f0000010000-7f0000030000 r--s 00000000 08:01 1234 /usr/lib/libdemo.so.1", 24), false},
      {"a font, which is no loaded file",
       mapping("7f0000040000-7f0000050000 r--p 00000000 08:01 99 /usr/share/fonts/Demo Sans.ttf", 24), false},
      {"anonymous memory", mapping("7f0000010000-7f0000030000 r--p 00000000 00:00 0", 24), false},
      {"the heap", mapping("5600000000-5600100000 r--p 00000000 00:00 0    [heap]", 24), false},
  };
  // The font is the one mapping that does not start with the ELF mark.
  const auto isLoaded = [](std::uintptr_t start) { return start != 0x7f0000040000u; };
  for (const Case& c : cases) {
    const std::vector<AddressRange> ranges = launchTables(c.smaps, isLoaded);
    if (c.taken) {
      ASSERT_EQ(ranges.size(), 1u) << c.what;
      EXPECT_EQ(ranges[0], (AddressRange{0x7f0000010000u, 0x20000u})) << c.what;
    } else {
      EXPECT_TRUE(ranges.empty()) << c.what;
    }
  }
  // Each mapping is judged on its own fields, whatever its neighbours hold.
  const QByteArray several = mapping(head, 24, 0, 0, 4) + mapping(head, 24) +
                             mapping("7f0000040000-7f0000050000 r--p 00000000 08:01 99 /usr/share/fonts/a.ttf", 8);
  EXPECT_EQ(launchTables(several, isLoaded).size(), 1u);
}

// A copy of the bytes at `start`. The heads hold the program's read-only
// data, whose globals the address sanitizer surrounds with poisoned bytes, so
// they are read one by one and unchecked, as the dynamic linker reads them.
static __attribute__((no_sanitize("address"))) std::string bytesAt(std::uintptr_t start, std::size_t length) {
  std::string out(length, '\0');
  const volatile char* from = reinterpret_cast<const volatile char*>(start);
  for (std::size_t i = 0; i < length; ++i) out[i] = from[i];
  return out;
}

// In this very process: the heads are let go of, what a later read sees of
// them is what was there, and the dynamic linker still finds functions
// through its tables.
TEST(LaunchPages, LettingGoKeepsWhatTheHeadsHoldAndLookUpsStillWork) {
  QFile file(QStringLiteral("/proc/self/smaps"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto loaded = [](std::uintptr_t start) { return std::memcmp(reinterpret_cast<const void*>(start), "\177ELF", 4) == 0; };
  const std::vector<AddressRange> ranges = launchTables(file.readAll(), loaded);
  ASSERT_FALSE(ranges.empty()) << "the test program's own libraries have heads read at load";
  std::vector<std::string> before;
  for (const AddressRange& r : ranges) before.push_back(bytesAt(r.start, r.length));

  EXPECT_GT(platform::releaseLaunchTables(), 0u);

  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_TRUE(bytesAt(ranges[i].start, ranges[i].length) == before[i]) << "mapping at " << std::hex << ranges[i].start;
  }
  // A function never looked up before: the lookup reads the heads again.
  const auto cbrtOf = reinterpret_cast<double (*)(double)>(::dlsym(RTLD_DEFAULT, "cbrt"));
  ASSERT_NE(cbrtOf, nullptr);
  EXPECT_DOUBLE_EQ(cbrtOf(27.0), 3.0);
}
