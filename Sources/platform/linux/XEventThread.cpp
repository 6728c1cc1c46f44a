/*
 * Drains an X connection's event queue on its own thread and passes each event to the handler,
 * then frees it, so a handler must not keep the pointer. Between drains the thread sleeps in poll
 * on the socket and two eventfds: one ends the loop, the other only sends it back to the queue.
 * The destructor raises the stop flag, wakes the thread and joins it, so it waits for a handler
 * call in progress.
 */
#include "platform/linux/XEventThread.h"

#include "platform/ThreadSlice.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::linux_x11 {

std::unique_ptr<XEventThread> XEventThread::start(std::shared_ptr<XConnection> connection, Handler handler) {
  if (!connection) return nullptr;
  std::unique_ptr<XEventThread> t(new XEventThread());
  t->connection_ = std::move(connection);
  t->handler_ = std::move(handler);
  t->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  t->kick_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // On failure the destructor closes whichever descriptor was opened; no thread runs yet.
  if (t->wake_ < 0 || t->kick_ < 0) return nullptr;
  t->thread_ = std::thread([raw = t.get()] { raw->run(); });
  return t;
}

XEventThread::~XEventThread() {
  stopping_ = true;
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }
  // Joined before the descriptors close, since run() still polls them.
  if (thread_.joinable()) thread_.join();
  if (wake_ >= 0) ::close(wake_);
  if (kick_ >= 0) ::close(kick_);
}

void XEventThread::kick() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(kick_, &one, sizeof one);
}

void XEventThread::run() {
  // The tap key, and the window changes a tap's look-up waits for, come
  // through these threads.
  (void)platform::shortenThreadSlice();
  platform::keepSliceToItself();
  xcb_connection_t* c = connection_->get();
  pollfd fds[3] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_, POLLIN, 0}, {kick_, POLLIN, 0}};
  while (!stopping_) {
    // Events already read by a reply wait in xcb's queue: take them first.
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      handler_(e);
      std::free(e);
      if (stopping_) return;
    }
    if (xcb_connection_has_error(c)) return;
    fds[0].revents = fds[1].revents = fds[2].revents = 0;
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[1].revents) return;
    if (fds[2].revents) {
      std::uint64_t count;
      // Resets the counter, however many kicks it holds; left set, it would make poll return at
      // once.
      [[maybe_unused]] const ssize_t n = ::read(kick_, &count, sizeof count);
    }
  }
}

}  // namespace platform::linux_x11
