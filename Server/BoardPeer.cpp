#include "BoardPeer.h"

#include "platform/SocketDiagnostics.h"
#include "platform/UniqueFd.h"

#include <chrono>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <netinet/tcp.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The kernel answers at once; the bound only keeps a broken netlink socket
// from holding the board's accept loop.
constexpr auto kDiagTimeout = 500ms;

// The socket of the four-tuple as the kernel knows it: its owner and its
// TCP state.
struct SocketFacts {
  uid_t uid;
  int state;
};

std::optional<SocketFacts> lookUp(std::uint32_t peerAddress, std::uint16_t peerPort, std::uint32_t boardAddress,
                                  std::uint16_t boardPort) {
  const platform::UniqueFd sock =
      platform::openSocketDiagnostics(std::chrono::duration_cast<std::chrono::microseconds>(kDiagTimeout));
  if (!sock) return std::nullopt;
  inet_diag_req_v2 request{};
  request.sdiag_family = AF_INET;
  request.idiag_states = ~0U;
  request.id.idiag_sport = peerPort;
  request.id.idiag_dport = boardPort;
  request.id.idiag_src[0] = peerAddress;
  request.id.idiag_dst[0] = boardAddress;
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  // Not every socket: the kernel looks up the one socket of the four-tuple
  // rather than listing every socket of the machine.
  if (!platform::askSocketDiagnostics(sock.get(), request, false, 1)) return std::nullopt;

  alignas(nlmsghdr) char buffer[8192];
  const ssize_t n = ::recv(sock.get(), buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  int left = static_cast<int>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return std::nullopt;
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // The lookup is exact, but a socket of the other direction must never
    // pass for the peer's.
    if (msg->id.idiag_sport != peerPort || msg->id.idiag_dport != boardPort || msg->id.idiag_src[0] != peerAddress)
      continue;
    return SocketFacts{static_cast<uid_t>(msg->idiag_uid), msg->idiag_state};
  }
  return std::nullopt;
}

// A connection the listener has not taken over yet is known to the kernel
// as a request without an owner (uid 0): TCP_SYN_RECV and the kernel's
// TCP_NEW_SYN_RECV (12), which the headers do not name.
constexpr int kNewSynRecv = 12;
// How long the far end of a fresh connection may take to become a socket.
constexpr auto kHalfOpenWait = 500ms;
constexpr auto kHalfOpenRetry = 2ms;

}  // namespace

std::optional<uid_t> loopbackPeerUid(std::uint32_t peerAddress, std::uint16_t peerPort, std::uint32_t boardAddress,
                                     std::uint16_t boardPort) {
  const auto facts = lookUp(peerAddress, peerPort, boardAddress, boardPort);
  if (!facts) return std::nullopt;
  return facts->uid;
}

std::optional<uid_t> loopbackListenerUid(std::uint32_t ownAddress, std::uint16_t ownPort, std::uint32_t boardAddress,
                                         std::uint16_t boardPort) {
  const auto until = std::chrono::steady_clock::now() + kHalfOpenWait;
  for (;;) {
    // The far end of this connection: its own address is the board's.
    const auto facts = lookUp(boardAddress, boardPort, ownAddress, ownPort);
    if (facts && facts->state != TCP_SYN_RECV && facts->state != kNewSynRecv) return facts->uid;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(kHalfOpenRetry);
  }
}
