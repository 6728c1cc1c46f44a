#include "support/Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// A socket bound to 127.0.0.1 and a port the system picks, or -1. Without
// SO_REUSEADDR, so that nobody else can bind the port while it is open.
int boundSocket(int* port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(s);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return s;
}

}  // namespace

int freePort() {
  int port = 0;
  const int s = boundSocket(&port);
  if (s < 0) return 0;
  ::close(s);
  return port;
}

// In the body: `port_` is initialised after `fd_`, and its initialiser
// would reset the port that binding wrote into it.
ClosedPort::ClosedPort() { fd_ = boundSocket(&port_); }

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace testsupport
