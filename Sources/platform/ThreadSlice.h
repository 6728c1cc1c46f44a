#pragma once

#include <chrono>
#include <optional>

namespace platform {

// On a busy computer every thread a tap passes through (the reader of the
// window server's events, the main thread that builds and paints the
// overlay, the accessibility thread, the worker that copies the screen)
// wakes from a wait and then waits again for a processor that ordinary work
// holds for the rest of its turn. Each of these threads asks the scheduler
// for a short turn instead: a thread with a short turn that wakes takes the
// processor from work that has had its turn, but gets no larger share of it
// (that stays its nice value's), and any user may ask it for their own
// threads. Kernels without turns of their own per thread ignore it.
inline constexpr std::chrono::microseconds kTapSlice{500};

// The calling thread's turn, where the kernel keeps one per thread and the
// thread runs under the ordinary policy; none otherwise.
std::optional<std::chrono::microseconds> threadSlice();

// Shortens the calling thread's turn to kTapSlice (a shorter one it already
// has is kept); its nice value and policy stay as they are, and a thread
// someone put among batch or idle work is left alone. True when the turn is
// kTapSlice or shorter now.
bool shortenThreadSlice();

// From now on the threads the calling thread starts and the programs it runs
// begin with the ordinary turn, however short its own is. Left as it is when
// the thread runs at a raised priority (a negative nice someone chose): the
// kernel would start those threads and programs at nice 0.
void keepSliceToItself();

// The calling thread's turn shortened for as long as it lives, as it was
// after: for a worker thread doing a tap's part of the work.
class ShortSlice {
 public:
  ShortSlice();
  ~ShortSlice();
  ShortSlice(const ShortSlice&) = delete;
  ShortSlice& operator=(const ShortSlice&) = delete;

 private:
  std::optional<std::chrono::microseconds> before_;
};

}  // namespace platform
