#pragma once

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

}  // namespace BoardMemory
