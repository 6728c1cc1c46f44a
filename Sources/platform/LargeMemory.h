#pragma once

#include <cstddef>

namespace platform {

// Memory for one large buffer that is written soon after it is made: a
// screen's picture, a kesp's body, a list's bytes, a decoded picture.
//
// Fresh memory reaches a program one 4 KB page at a time, and each first
// write of a page traps into the kernel; on a virtual machine such a trap can
// cost more than writing the page itself (writing a fresh 8 MB buffer took
// 27 ms here, against 0.4 ms once its pages were there). Where the kernel
// offers 2 MB pages to those who ask ("madvise" mode of transparent huge
// pages), this memory asks for them, so the same first write costs about
// 1 ms. Elsewhere it is ordinary memory and costs what it did.
//
// The size is rounded up to whole 2 MB pages from 2 MB on, so a buffer made
// and dropped often costs little; a buffer kept for long is better made with
// the size it needs. Fresh memory reads as zeros.
class LargeMemory {
 public:
  LargeMemory() = default;
  explicit LargeMemory(std::size_t bytes);
  ~LargeMemory();
  LargeMemory(LargeMemory&& other) noexcept;
  LargeMemory& operator=(LargeMemory&& other) noexcept;
  LargeMemory(const LargeMemory&) = delete;
  LargeMemory& operator=(const LargeMemory&) = delete;

  // Null when empty or when the memory could not be had.
  unsigned char* data() const { return data_; }
  // What may be written: at least what was asked.
  std::size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

  // At least `bytes`, keeping what is written: false, with the buffer as it
  // was, when the memory could not be had.
  bool grow(std::size_t bytes);

  // Hands the memory over: it is then given back with `giveBack(data, size)`,
  // e.g. from a picture's clean-up function.
  unsigned char* release();
  static void giveBack(void* data, std::size_t size);

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace platform
