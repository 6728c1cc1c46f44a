#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace testsupport {

// A TCP server on 127.0.0.1 and an ephemeral port that hands each connection,
// one at a time and on its own thread, to `serve`, and closes it afterwards:
// for clients that must meet answers no HTTP library would write.
class RawSocketServer {
 public:
  using Serve = std::function<void(int connection)>;
  explicit RawSocketServer(Serve serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] { run(); });
  }
  ~RawSocketServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  RawSocketServer(const RawSocketServer&) = delete;
  RawSocketServer& operator=(const RawSocketServer&) = delete;

  int port() const { return port_; }

  // Writes all of `bytes`, or stops where the peer has gone.
  static void sendAll(int c, std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(c, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  // Reads one request: its head and, where the head gives a Content-Length,
  // its body; what arrived when the peer stops or `boundMs` passes quietly.
  static std::string readRequest(int c, int boundMs) {
    std::string in;
    char buf[65536];
    size_t need = std::string::npos;
    while (in.size() < need) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, boundMs) <= 0) break;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      const size_t end = in.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        const size_t at = in.find("Content-Length: ");
        need = end + 4 + (at < end ? std::stoul(in.substr(at + 16)) : 0);
      }
    }
    return in;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve_(c);
      ::close(c);
    }
  }

  Serve serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testsupport
