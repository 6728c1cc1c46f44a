#pragma once

#include <cstdint>
#include <optional>
#include <sys/types.h>

// The user id that owns the client end of a loopback TCP connection to this
// board, asked of the kernel for that one connection (the socket-diagnostics
// netlink interface): the socket whose own address is the peer's and whose
// remote address is 127.0.0.1 and the board's port. Nothing when the kernel
// knows no such socket or does not answer within a bounded time.
//
// Addresses and ports are in network byte order, as a sockaddr_in holds them.
std::optional<uid_t> loopbackPeerUid(std::uint32_t peerAddress, std::uint16_t peerPort, std::uint32_t boardAddress,
                                     std::uint16_t boardPort);

// The user id that owns the board end of this process's own loopback
// connection to 127.0.0.1 and `boardPort` (the listener's owner, which the
// accepted socket inherits): `ownAddress` and `ownPort` are this end's.
// Waits a moment while the far end is still half open. Nothing when the
// kernel knows no such socket.
std::optional<uid_t> loopbackListenerUid(std::uint32_t ownAddress, std::uint16_t ownPort, std::uint32_t boardAddress,
                                         std::uint16_t boardPort);
