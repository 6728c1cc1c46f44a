#include "records/HeapTrim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

// The address sanitizer's allocator serves every block there: the C
// library's heaps these tests look at are not in use.
#if !defined(__SANITIZE_ADDRESS__)
namespace {

// A block of `bytes`, written so that neither the allocation nor the write
// can be left out.
void* written(std::size_t bytes) {
  void* p = std::malloc(bytes);
  std::memset(p, 1, bytes);
  asm volatile("" : : "r"(p) : "memory");
  return p;
}

// How many of the whole pages in [from, from + bytes) are resident; a
// range no longer mapped holds none.
std::size_t residentPages(const char* from, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(from) + bytes) & ~(page - 1);
  if (end <= start) return 0;
  std::vector<unsigned char> in((end - start) / page);
  if (::mincore(reinterpret_cast<void*>(start), end - start, in.data()) != 0) return 0;
  std::size_t resident = 0;
  for (const unsigned char c : in) resident += c & 1;
  return resident;
}

}  // namespace

// A long read on a thread of its own leaves the pages it wrote last above
// its blocks free at the top of that thread's heap, which a trim leaves as
// it is; once the block it took after its blocks goes, released as a long
// list's are, those pages go back to the system. (Checked in a process of
// its own, as the allocator's thresholds are the application's there.)
TEST(HeapTrim, AReaderHeapsFreeTopGoesBackWithTheBlockAboveItsRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto check = [] {
    BoardMemory::fixThresholds(4u << 20, 8u << 20);
    constexpr std::size_t kBlock = 1500;  // past the sizes a thread keeps aside for itself
    constexpr int kBlocks = 3000;
    constexpr std::size_t kMark = 96 * 1024;
    constexpr std::size_t kAbove = 2u << 20;  // under both thresholds: in the heap, and kept there
    std::vector<void*> blocks;
    void* mark = nullptr;
    char* above = nullptr;
    std::thread reader([&] {
      for (int i = 0; i < kBlocks; ++i) blocks.push_back(written(kBlock));
      mark = written(kMark);
      above = static_cast<char*>(written(kAbove));
      std::free(above);
    });
    reader.join();
    const std::size_t wroteAbove = residentPages(above, kAbove);
    for (void* b : blocks) std::free(b);
    BoardMemory::trimHeap();
    BoardMemory::freeGivingTopsBack([&] { std::free(mark); });
    const std::size_t left = residentPages(above, kAbove);
    std::fprintf(stderr, "pages above the read: %zu written, %zu resident after the release\n", wroteAbove, left);
    std::_Exit(wroteAbove > 256 && left < 16 ? 0 : 1);
  };
  EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}
#endif
