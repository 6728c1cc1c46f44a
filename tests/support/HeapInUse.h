#pragma once

#include <cstddef>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the bytes it has handed out (its header
// for this is not installed with the compiler here).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// The bytes this process's allocator hands out now (blocks in use, not what
// it keeps free): steadier than resident memory for telling what stays.
inline std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer's allocator serves every block.
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}
