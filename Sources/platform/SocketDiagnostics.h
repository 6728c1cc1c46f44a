#pragma once

#include "platform/UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <linux/inet_diag.h>

namespace platform {

// A socket to the kernel's socket diagnostics, each answer awaited at most
// `bound` (the kernel answers at once; the bound keeps a broken netlink
// socket from holding its caller). Empty where this kernel or sandbox has none.
UniqueFd openSocketDiagnostics(std::chrono::microseconds bound);

// Sends the kernel one question about TCP sockets: `request` names the
// family, states and (for one socket) its four-tuple; `everySocket` asks for
// every socket that matches rather than the one the four-tuple names. Its
// protocol is set here. False when the question did not go out whole.
bool askSocketDiagnostics(int fd, inet_diag_req_v2 request, bool everySocket, std::uint32_t sequence);

}  // namespace platform
