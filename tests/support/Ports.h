#pragma once

namespace testsupport {

// A loopback port that nothing listens on right now, for a program under
// test to listen on. Another process may still take it before that program
// does; where a test only needs a port where nothing answers, ClosedPort is
// the one that cannot be taken.
int freePort();

// A loopback port held by this object and never listened on: a connection to
// it is refused at once, and no other process can listen there (nor be given
// it for an ephemeral bind) while the object lives. For "no board answers".
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
