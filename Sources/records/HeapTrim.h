#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>

namespace BoardMemory {

// Gives the allocator's free memory back to the system. Nothing under the
// address sanitizer, whose allocator serves every block: the C library's own
// heap is never set up there, and two threads trimming it first at once
// crash.
inline void trimHeap() {
#if !defined(__SANITIZE_ADDRESS__)
  ::malloc_trim(0);
#endif
}

// The free top a heap keeps as fixThresholds fixed it; none while the C
// library's own thresholds hold.
inline std::optional<std::size_t>& fixedKeep() {
  static std::optional<std::size_t> keep;
  return keep;
}

// Fixes the allocator's two thresholds for the rest of the process: blocks
// of `mapFrom` bytes or more get mappings of their own, given back when
// freed; free memory at the top of a heap is kept up to `keepUpTo` bytes.
// Left to itself the C library raises both whenever a mapped block is freed
// (to its size, and twice that), so that any large block once freed makes
// every heap keep more for good. Nothing under the address sanitizer, whose
// allocator serves every block.
inline void fixThresholds(std::size_t mapFrom, std::size_t keepUpTo) {
#if !defined(__SANITIZE_ADDRESS__)
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(mapFrom));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(keepUpTo));
  fixedKeep() = keepUpTo;
#else
  (void)mapFrom;
  (void)keepUpTo;
#endif
}

// The free top a heap keeps for a moment while a long list's last blocks
// go (freeGivingTopsBack): what the allocator keeps below its top anyway.
constexpr std::size_t kTopKeptOnRelease = 128 * 1024;

// Runs `release`, the frees of a long list's last blocks (the marks its
// readers took above the list), with every heap giving its free top back to
// the system. trimHeap gives back the free memory inside each heap, and the
// top of the main one, but never the top of a thread's heap, which keeps up
// to the fixed amount: the readers' heaps then kept the pages their reads
// last wrote above the list, resident though free, a little more with each
// list read. Only while the thresholds are fixed: lowering one would also
// end the C library's own way of setting them.
template <class Release>
void freeGivingTopsBack(Release&& release) {
#if !defined(__SANITIZE_ADDRESS__)
  if (const std::optional<std::size_t> keep = fixedKeep(); keep && *keep > kTopKeptOnRelease) {
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTopKeptOnRelease));
    std::forward<Release>(release)();
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(*keep));
    return;
  }
#endif
  std::forward<Release>(release)();
}

// Has the kernel put pages under about the next `bytes` of the calling
// thread's heap, in one call, so that the blocks a long read is about to
// make land on memory already there: each fresh page otherwise traps into
// the kernel at its first write, which on a virtual machine costs more than
// the write (8 MB: 25 ms page by page, 2 ms in one call). Below the
// threshold from which blocks are mappings of their own (HeapPolicy), the
// block taken for it comes from the heap and goes back to it at once.
// Nothing where the kernel cannot (before 5.14) or under the address
// sanitizer.
inline void readyHeap(std::size_t bytes) {
#if !defined(__SANITIZE_ADDRESS__) && defined(__linux__)
  constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE, Linux 5.14
  constexpr std::uintptr_t kPage = 4096;
  if (bytes < 2 * kPage) return;
  void* block = std::malloc(bytes);
  if (!block) return;
  const auto from = (reinterpret_cast<std::uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kPage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, kPopulateWrite);
  std::free(block);
#else
  (void)bytes;
#endif
}

// Heap memory of one thread, taken but not yet written. A thread about to
// write megabytes (a request's body) pays for each fresh page of its heap as
// it writes; taking the memory on that thread ahead of time and having
// another thread write and free it readies that heap: freed, the pieces stay
// in it (below its keep-free threshold) and its next large blocks find their
// pages written.
class HeapPieces {
 public:
  HeapPieces() = default;
  HeapPieces(const HeapPieces&) = delete;
  HeapPieces& operator=(const HeapPieces&) = delete;
  ~HeapPieces() { writeAndFree(); }

  // `bytes` of the calling thread's heap, in pieces of at most `piece` (below
  // the threshold from which blocks are mappings of their own).
  void take(std::size_t bytes, std::size_t piece) {
    while (bytes > 0 && piece > 0) {
      const std::size_t size = bytes < piece ? bytes : piece;
      auto* p = static_cast<char*>(std::malloc(size));
      if (!p) return;
      pieces_.emplace_back(p, size);
      bytes -= size;
    }
  }

  // Any thread: writes each page once, then frees the pieces into their heap.
  void writeAndFree() {
    constexpr std::size_t kPage = 4096;
    for (const auto& [p, size] : pieces_) {
      for (std::size_t at = 0; at < size; at += kPage) static_cast<volatile char*>(p)[at] = 0;
      std::free(p);
    }
    pieces_.clear();
  }

 private:
  std::vector<std::pair<char*, std::size_t>> pieces_;
};

}  // namespace BoardMemory
