#include "platform/ThreadSlice.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace platform {

namespace {

// The kernel's scheduling attributes (struct sched_attr, its first version),
// which the C library does not declare here.
struct SchedAttributes {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;  // for the ordinary policies: the thread's turn (ns)
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
  std::uint32_t sched_util_min;
  std::uint32_t sched_util_max;
};
constexpr std::uint64_t kResetOnFork = 0x01;

bool readAttributes(SchedAttributes& attr) {
  std::memset(&attr, 0, sizeof attr);
  return ::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0;
}

// The calling thread's turn set to `slice`, everything else as read (its
// policy and nice value), and whether what it starts begins afresh.
bool writeSlice(SchedAttributes attr, std::chrono::nanoseconds slice, bool resetOnFork) {
  attr.size = sizeof attr;
  attr.sched_flags = resetOnFork ? kResetOnFork : 0;
  attr.sched_runtime = static_cast<std::uint64_t>(slice.count());
  return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

bool resetsOnFork(const SchedAttributes& attr) { return (attr.sched_flags & kResetOnFork) != 0; }

// Only the ordinary policy's threads are shortened (the kernel answers 0
// for their turn where it keeps none): a thread someone put among the
// batch or idle work is meant to give way, and stays as it is.
bool hasOwnSlice(const SchedAttributes& attr) { return attr.sched_policy == SCHED_OTHER && attr.sched_runtime > 0; }

}  // namespace

std::optional<std::chrono::microseconds> threadSlice() {
  SchedAttributes attr;
  if (!readAttributes(attr) || !hasOwnSlice(attr)) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(attr.sched_runtime));
}

bool shortenThreadSlice() {
  SchedAttributes attr;
  if (!readAttributes(attr) || !hasOwnSlice(attr)) return false;
  if (std::chrono::nanoseconds(attr.sched_runtime) <= kTapSlice) return true;
  return writeSlice(attr, kTapSlice, resetsOnFork(attr));
}

void keepSliceToItself() {
  SchedAttributes attr;
  if (!readAttributes(attr) || !hasOwnSlice(attr) || attr.sched_nice < 0) return;
  (void)writeSlice(attr, std::chrono::nanoseconds(attr.sched_runtime), true);
}

ShortSlice::ShortSlice() {
  const auto now = threadSlice();
  if (now && *now > kTapSlice && shortenThreadSlice()) before_ = now;
}

ShortSlice::~ShortSlice() {
  SchedAttributes attr;
  if (before_ && readAttributes(attr) && hasOwnSlice(attr)) (void)writeSlice(attr, *before_, resetsOnFork(attr));
}

}  // namespace platform
