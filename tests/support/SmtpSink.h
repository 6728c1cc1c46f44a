#pragma once

// A mail relay for tests: takes every mail over a real SMTP conversation on
// an ephemeral loopback port and keeps it for the test to read. Plain
// sockets and a thread, so that any test program can use it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A mail relay that takes every mail and keeps it: one SMTP conversation at
// a time on an ephemeral loopback port.
class SmtpSink {
 public:
  SmtpSink() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("the SMTP sink cannot listen");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SmtpSink() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

  // The next mail's whole DATA text, or nothing within the time.
  std::optional<std::string> await(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [&] { return !mails_.empty(); })) return std::nullopt;
    std::string mail = mails_.front();
    mails_.erase(mails_.begin());
    return mail;
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      converse(c);
      ::close(c);
    }
  }

  void converse(int c) {
    const auto say = [&](const std::string& s) { return ::send(c, s.data(), s.size(), MSG_NOSIGNAL) > 0; };
    std::string buffer;
    const auto line = [&]() -> std::optional<std::string> {
      for (;;) {
        const std::size_t eol = buffer.find("\r\n");
        if (eol != std::string::npos) {
          std::string l = buffer.substr(0, eol);
          buffer.erase(0, eol + 2);
          return l;
        }
        char chunk[4096];
        const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
    };
    timeval tv{10, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    say("220 sink ready\r\n");
    while (const auto l = line()) {
      const std::string verb = l->substr(0, 4);
      if (verb == "EHLO") {
        say("250-sink\r\n250 8BITMIME\r\n");
      } else if (verb == "MAIL" || verb == "RCPT") {
        say("250 ok\r\n");
      } else if (verb == "DATA") {
        say("354 go on\r\n");
        std::string text;
        while (const auto d = line()) {
          if (*d == ".") break;
          text += *d + "\n";
        }
        {
          std::lock_guard lock(mutex_);
          mails_.push_back(text);
        }
        arrived_.notify_all();
        say("250 kept\r\n");
      } else if (verb == "QUIT") {
        say("221 bye\r\n");
        return;
      } else {
        say("500 what\r\n");
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> mails_;
};

}  // namespace testsupport
