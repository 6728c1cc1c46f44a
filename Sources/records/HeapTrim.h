#pragma once

#include <cstddef>

#include <malloc.h>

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
#else
  (void)mapFrom;
  (void)keepUpTo;
#endif
}

}  // namespace BoardMemory
