/*
 * Serves canned answers to GET and POST requests from a thread of its own and records what
 * arrived. The test reads the record while the server's threads may add to it, so both sides take
 * the same mutex. spinUntil keeps the test thread's Qt events flowing meanwhile.
 */
#include "support/LoopbackServer.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace testsupport {

struct LoopbackServer::Impl {
  httplib::Server server;
  Handler handler;
  mutable std::mutex mutex;
  std::vector<SeenRequest> seen;
};

LoopbackServer::LoopbackServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    SeenRequest seen;
    seen.method = req.method;
    seen.path = req.path;
    seen.target = req.target;
    for (const auto& h : req.headers) seen.headers.emplace(h.first, h.second);
    seen.body = req.body;
    {
      // Released before the handler runs, so a handler may call requests() without deadlock.
      std::lock_guard lock(impl_->mutex);
      impl_->seen.push_back(seen);
    }
    const CannedReply reply = impl_->handler(seen);
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType.c_str());
  };
  for (const char* pattern : {".*"}) {
    impl_->server.Get(pattern, serve);
    impl_->server.Post(pattern, serve);
  }
  // One request per connection, so that stopping never waits for an idle
  // keep-alive connection of the client under test.
  impl_->server.set_keep_alive_max_count(1);
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  // The port is already bound here; the constructor then waits until the server runs, because
  // stop() has no effect before that.
  thread_ = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  impl_->server.stop();
  // The thread uses `impl_`, so it must end before the members go.
  if (thread_.joinable()) thread_.join();
}

std::vector<SeenRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    // Checked after `done`, so a condition already true succeeds even with a time-out of 0.
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

}  // namespace testsupport
