#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

// A stretch of this process's address space.
struct AddressRange {
  std::uintptr_t start = 0;
  std::size_t length = 0;
  bool operator==(const AddressRange&) const = default;
};

// The program's and its libraries' tables of symbols and relocations (the
// read-only part at the head of each loaded file) are read while the dynamic
// linker loads them and binds their calls, nearly all of it at launch: a
// person's idle application then holds megabytes of them it rarely reads
// again. Of the mappings in `smaps` (the text of /proc/<pid>/smaps), the
// ones that are such a head: a file mapped read-only and private from its
// start, every resident page of it as the file has it (none copied on
// write; a page of the file written by another program and not yet on the
// disk still is), and `isLoaded` true of its start (the file is a program or
// library, not a font or a data file, which a paint reads again).
std::vector<AddressRange> launchTables(const QByteArray& smaps,
                                        const std::function<bool(std::uintptr_t start)>& isLoaded);

// Lets go of this process's hold on those pages: they stay in the system's
// cache of files, from which a later read maps them again, and the kernel
// may take them back. The length of the stretches let go of, in bytes.
std::size_t releaseLaunchTables();

}  // namespace platform
