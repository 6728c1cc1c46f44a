#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// One request as the loopback server received it.
struct SeenRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  std::multimap<std::string, std::string> headers;
  std::string body;
};

struct CannedReply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
};

// An HTTP server on 127.0.0.1 and an ephemeral port, on its own thread, for
// client tests. Every request is recorded and answered by `handler`.
class LoopbackServer {
 public:
  using Handler = std::function<CannedReply(const SeenRequest&)>;
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  std::vector<SeenRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::thread thread_;
};

// Runs the Qt event loop until `done` is true or `timeoutMs` passes; returns `done()`.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000);

}  // namespace testsupport
