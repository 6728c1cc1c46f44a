#include "BoardStopWatch.h"

#include <cerrno>
#include <cstdint>
#include <optional>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Where a handle cannot be had (an old kernel, no descriptors left), the
// watch looks this often instead: for a signal, and for the parent.
constexpr int kSignalLookMs = 100;
constexpr int kParentLookMs = 2000;

// A handle on a process that becomes readable when the process ends.
int processHandle(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

void closeIfOpen(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

BoardStopWatch::BoardStopWatch(const sigset_t& stopSignals, pid_t parent, std::function<void(Why)> onStop)
    : onStop_(std::move(onStop)), endFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::thread([this, stopSignals, parent] { run(stopSignals, parent); });
}

BoardStopWatch::~BoardStopWatch() {
  end();
  if (thread_.joinable()) thread_.join();
  closeIfOpen(endFd_);
}

void BoardStopWatch::end() {
  ended_ = true;
  const std::uint64_t one = 1;
  if (endFd_ >= 0) [[maybe_unused]] const ssize_t n = ::write(endFd_, &one, sizeof one);
}

void BoardStopWatch::run(sigset_t stopSignals, pid_t parent) {
  const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  const bool watchParent = parent > 1;
  const int parentFd = watchParent ? processHandle(parent) : -1;
  int timeoutMs = -1;  // sleep until a handle wakes the watch
  if (signalFd < 0 || endFd_ < 0) timeoutMs = kSignalLookMs;
  else if (watchParent && parentFd < 0) timeoutMs = kParentLookMs;

  std::optional<Why> why;
  while (!ended_ && !why) {
    // The parent may have gone before its handle was opened; a process whose
    // parent is gone gets another one.
    if (watchParent && ::getppid() != parent) {
      why = Why::parentGone;
      break;
    }
    pollfd fds[3] = {{endFd_, POLLIN, 0}, {signalFd, POLLIN, 0}, {parentFd, POLLIN, 0}};
    if (::poll(fds, 3, timeoutMs) < 0 && errno != EINTR) {
      // Nothing to sleep on: look now and then rather than spin.
      ::usleep(kSignalLookMs * 1000);
    }
    if (signalFd >= 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) why = Why::asked;
    } else if (signalFd < 0) {
      const timespec now{0, 0};
      if (::sigtimedwait(&stopSignals, nullptr, &now) > 0) why = Why::asked;
    }
    if (!why && parentFd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) why = Why::parentGone;
  }
  closeIfOpen(signalFd);
  closeIfOpen(parentFd);
  if (why && !ended_) onStop_(*why);
}
