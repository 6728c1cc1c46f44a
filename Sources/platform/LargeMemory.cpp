/*
 * Gets zero-filled anonymous mappings from the kernel, each owned by one object and unmapped when
 * that object goes. mappedSize rounds the request, map obtains the range, and size_ keeps the
 * rounded length because munmap needs it later. A null data_ always goes with a zero size_; moving
 * and release keep the two in step, so an emptied object has nothing left to unmap.
 */
#include "platform/LargeMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace platform {

namespace {

constexpr std::size_t kSmallPage = 4096;
constexpr std::size_t kLargePage = std::size_t{2} << 20;

std::size_t roundUp(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

std::size_t mappedSize(std::size_t bytes) {
  return bytes >= kLargePage ? roundUp(bytes, kLargePage) : roundUp(bytes, kSmallPage);
}

// A mapping of exactly `length` bytes; from 2 MB on it starts on a 2 MB
// boundary, since the kernel gives large pages only to aligned ranges.
unsigned char* map(std::size_t length) {
  if (length < kLargePage) {
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
  }
  // One extra large page guarantees an aligned start inside the range. If 4 MB are wanted and the
  // kernel places the 6 MB at address 5 MB, the block kept is 6 to 10 MB, and the 1 MB on either
  // side is unmapped.
  const std::size_t padded = length + kLargePage;
  void* p = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = roundUp(start, kLargePage);
  if (aligned > start) munmap(p, aligned - start);
  const std::uintptr_t end = aligned + length;
  if (start + padded > end) munmap(reinterpret_cast<void*>(end), start + padded - end);
  auto* data = reinterpret_cast<unsigned char*>(aligned);
  // A kernel without large pages says no, and the memory stays ordinary.
  madvise(data, length, MADV_HUGEPAGE);
  return data;
}

}  // namespace

LargeMemory::LargeMemory(std::size_t bytes) {
  if (bytes == 0) return;
  const std::size_t length = mappedSize(bytes);
  data_ = map(length);
  if (data_) size_ = length;
}

LargeMemory::~LargeMemory() { giveBack(data_, size_); }

LargeMemory::LargeMemory(LargeMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LargeMemory& LargeMemory::operator=(LargeMemory&& other) noexcept {
  if (this != &other) {
    giveBack(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool LargeMemory::grow(std::size_t bytes) {
  if (bytes <= size_) return true;
  LargeMemory bigger(bytes);
  if (!bigger) return false;
  if (size_ > 0) std::memcpy(bigger.data_, data_, size_);
  *this = std::move(bigger);
  return true;
}

// Read size() before calling this: it is 0 afterwards, and giveBack needs the full mapped length.
unsigned char* LargeMemory::release() {
  size_ = 0;
  return std::exchange(data_, nullptr);
}

void LargeMemory::giveBack(void* data, std::size_t size) {
  if (data && size > 0) munmap(data, size);
}

}  // namespace platform
