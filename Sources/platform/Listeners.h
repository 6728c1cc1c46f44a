#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The process of this user that listens on the loopback TCP `port` (IPv4 or
// IPv6); nothing when none does or it cannot be told. Bounded by `budgetMs`.
std::optional<std::int32_t> listeningProcess(int port, int budgetMs);

// Whether process `pid` itself holds a socket that listens on the loopback
// TCP `port`: a port a program names is asked only when it is that
// program's own.
bool processListensOn(std::int32_t pid, int port);

}  // namespace platform
