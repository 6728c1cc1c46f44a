/*
 * Opens a netlink socket with a receive timeout and sends TCP queries over it; reading the answers
 * is left to the caller, who can match them by the sequence number.
 */
#include "platform/SocketDiagnostics.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace platform {

UniqueFd openSocketDiagnostics(std::chrono::microseconds bound) {
  UniqueFd sock(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!sock) return sock;
  const auto usec = bound.count();
  // Split into whole seconds and the rest: 1500000 becomes 1 s and 500000 us. A zero bound would
  // mean waiting without limit.
  const timeval tv{static_cast<time_t>(usec / 1000000), static_cast<suseconds_t>(usec % 1000000)};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return sock;
}

bool askSocketDiagnostics(int fd, inet_diag_req_v2 request, bool everySocket, std::uint32_t sequence) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = static_cast<__u16>(NLM_F_REQUEST | (everySocket ? NLM_F_DUMP : 0));
  ask.header.nlmsg_seq = sequence;
  ask.request = request;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  // The port id stays zero, which addresses the kernel itself.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return ::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
         static_cast<ssize_t>(sizeof ask);
}

}  // namespace platform
