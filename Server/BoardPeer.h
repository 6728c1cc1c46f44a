#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

// The user id that owns the client end of a loopback TCP connection to this
// board: the socket whose local address is the peer's and whose remote
// address is 127.0.0.1 and the board's port, as /proc/net/tcp lists it.
// Nothing when no such socket is listed.
std::optional<uid_t> loopbackPeerUid(const QString& peerAddress, int peerPort, int boardPort);

// Reads a /proc/net/tcp text for the same question (kept apart for tests).
std::optional<uid_t> peerUidFromTable(const QByteArray& table, const QString& peerAddress, int peerPort, int boardPort);
