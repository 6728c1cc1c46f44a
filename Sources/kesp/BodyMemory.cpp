#include "kesp/BodyMemory.h"

#include "platform/MainQueue.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include <sys/mman.h>

namespace {

// Blocks are whole large pages, so that writing a fresh one costs a few
// faults instead of one per 4 KB.
constexpr std::size_t kLargePage = 2 * 1024 * 1024;
// A kept block serves a picture that needs at least this share of it.
constexpr std::size_t kWasteDivisor = 2;

struct KeptBlock {
  void* start = nullptr;
  std::size_t bytes = 0;
};

struct Keeper {
  std::mutex mutex;
  std::vector<KeptBlock> free;
  std::uint64_t uses = 0;  // blocks taken, returned or readied so far
  bool timerSet = false;
};

Keeper& keeper() {
  static Keeper* k = new Keeper;  // outlives every picture, even at exit
  return *k;
}

std::size_t roundedUp(std::size_t bytes) { return (bytes + kLargePage - 1) / kLargePage * kLargePage; }

// A block of `bytes` (a multiple of the large page) aligned to it, written
// once so that its pages exist; null when it cannot be mapped.
void* mapBlock(std::size_t bytes) {
  const std::size_t span = bytes + kLargePage;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* base = static_cast<char*>(raw);
  char* start = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(base) + kLargePage - 1) / kLargePage * kLargePage);
  if (start > base) ::munmap(base, static_cast<std::size_t>(start - base));
  char* end = start + bytes;
  if (base + span > end) ::munmap(end, static_cast<std::size_t>(base + span - end));
  ::madvise(start, bytes, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  if (::madvise(start, bytes, MADV_POPULATE_WRITE) == 0) return start;
#endif
  // An older kernel: one write per page does the same.
  for (std::size_t at = 0; at < bytes; at += 4096) start[at] = 0;
  return start;
}

void armRelease();

// Gives back the free blocks when none was used since the timer was set;
// otherwise looks again a keeping time later.
void releaseUnless(std::uint64_t usesWhenSet) {
  Keeper& k = keeper();
  std::vector<KeptBlock> going;
  bool again = false;
  {
    std::lock_guard lock(k.mutex);
    k.timerSet = false;
    if (k.uses != usesWhenSet) {
      again = true;
    } else {
      going.swap(k.free);
    }
  }
  for (const KeptBlock& b : going) ::munmap(b.start, b.bytes);
  if (again) armRelease();
}

// Sets the timer that gives the memory back, on the main thread; one at a time.
void armRelease() {
  Keeper& k = keeper();
  {
    std::lock_guard lock(k.mutex);
    if (k.timerSet) return;
    k.timerSet = true;
  }
  platform::onMain([] {
    Keeper& kk = keeper();
    std::uint64_t uses = 0;
    {
      std::lock_guard lock(kk.mutex);
      uses = kk.uses;
    }
    platform::Scheduler::shared().after(BodyMemory::kKeepFor, [uses] { releaseUnless(uses); });
  });
}

// A free block of at least `bytes` and not much more, taken off the list,
// else a new one.
KeptBlock takeBlock(std::size_t bytes) {
  Keeper& k = keeper();
  const std::size_t want = roundedUp(bytes);
  {
    std::lock_guard lock(k.mutex);
    ++k.uses;
    auto best = k.free.end();
    for (auto it = k.free.begin(); it != k.free.end(); ++it)
      if (it->bytes >= want && it->bytes / kWasteDivisor <= want && (best == k.free.end() || it->bytes < best->bytes)) best = it;
    if (best != k.free.end()) {
      const KeptBlock b = *best;
      k.free.erase(best);
      return b;
    }
  }
  return {mapBlock(want), want};
}

void returnBlock(KeptBlock b) {
  Keeper& k = keeper();
  {
    std::lock_guard lock(k.mutex);
    ++k.uses;
    k.free.push_back(b);
  }
  armRelease();
}

void freePicture(void* info) {
  auto* b = static_cast<KeptBlock*>(info);
  returnBlock(*b);
  delete b;
}

}  // namespace

namespace BodyMemory {

QImage picture(QSize size, QImage::Format format) {
  if (size.isEmpty() || QImage::toPixelFormat(format).bitsPerPixel() != 32) return {};
  const qsizetype stride = qsizetype{size.width()} * 4;
  const auto bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(size.height());
  const KeptBlock block = takeBlock(bytes);
  if (!block.start) return {};
  auto* info = new KeptBlock(block);
  QImage image(static_cast<uchar*>(block.start), size.width(), size.height(), stride, format, freePicture, info);
  if (image.isNull()) {
    freePicture(info);
    return {};
  }
  return image;
}

std::size_t keptBytes() {
  Keeper& k = keeper();
  std::lock_guard lock(k.mutex);
  std::size_t total = 0;
  for (const KeptBlock& b : k.free) total += b.bytes;
  return total;
}

void giveBack() {
  std::vector<KeptBlock> going;
  {
    Keeper& k = keeper();
    std::lock_guard lock(k.mutex);
    going.swap(k.free);
    // A timer already set may belong to another scheduler; the next block
    // returned sets its own.
    k.timerSet = false;
  }
  for (const KeptBlock& b : going) ::munmap(b.start, b.bytes);
}

}  // namespace BodyMemory
