#pragma once

// The sync service on the network: HTTP/1.1 with Boost.Beast, over TLS
// (OpenSSL, on the operator's certificate) or plain. Plain HTTP is served only
// on a loopback address, or behind a reverse proxy that the operator says
// ends TLS in front of it.

#include "SyncService.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostsync {

struct HttpOptions {
  std::string address = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::string certFile;  // both set: TLS
  std::string keyFile;
  // A reverse proxy in front ends TLS and names the client in
  // X-Forwarded-For; the address must then be one the proxy alone reaches.
  bool behindProxy = false;
  int threads = 16;
  // A request body has this long, and as long again as its bytes take at
  // the least rate, so that a client trickling its body holds nothing for
  // long (as servers do against slow-body attacks).
  std::chrono::milliseconds bodyGrace{20000};
  std::size_t bodyLeastRate = 1024;  // bytes a second
  // Bodies read at once for clients not signed in, per client address;
  // past it the request is refused (429).
  int unsignedBodiesPerAddress = 8;
};

// Uploads flushed and stored at once, each waiting for the disk: many, since
// the file system's journal takes the flushes that wait together in one
// commit, so a burst of uploads costs a few of its commits, not one each.
constexpr int kUploadThreads = 32;
// Of these, this many hold a database connection at once: an upload's
// statements are a few and short beside its flushes.
constexpr int kUploadConnections = 8;

// The database connections a server of `options` keeps: one for each
// handler thread, each thread committing pushes and the uploads' share, so
// that no thread waits for a connection while another thread's work holds
// none of them.
int databaseConnections(const HttpOptions& options);

// Why these options may not serve, or nothing when they may.
std::optional<std::string> refuseOptions(const HttpOptions& options);
bool isLoopbackAddress(const std::string& address);

class SyncHttpServer {
 public:
  SyncHttpServer(SyncService& service, HttpOptions options, std::function<void(const std::string&)> log);
  ~SyncHttpServer();
  SyncHttpServer(const SyncHttpServer&) = delete;
  SyncHttpServer& operator=(const SyncHttpServer&) = delete;

  // Checks the options, loads the certificate and binds; the sentence for the
  // operator when any of it fails.
  std::optional<std::string> bind();
  int port() const;
  // Serves on the calling thread and its own pool until stop().
  void run();
  // Any thread may stop the server; connections under way are dropped.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostsync
