#pragma once

// The sync service's https exchange. It lives in a module of its own
// (ostrevin-board-tls.so, beside the board program) that the board loads at
// its first https call: OpenSSL is two large libraries to load, relocate and
// set up, which a board that does not sync over https would pay at every
// start.

#include <chrono>
#include <cstdint>
#include <string>

struct SyncTlsCall {
  std::string host;     // the name or address the certificate must be for
  std::string port;
  std::string request;  // the whole HTTP request, as it goes out
  std::chrono::milliseconds timeout{0};  // for the whole exchange
  std::uint64_t maxReply = 0;            // the longest reply body read
};

struct SyncTlsReply {
  enum class Outcome { answered, unknownHost, noAnswer, tlsFailed };
  Outcome outcome = Outcome::noAnswer;
  int status = 0;
  std::string body;
  // tlsFailed: why the certificate did not check out (empty when it did),
  // and what the handshake said.
  std::string certificateProblem;
  std::string handshakeProblem;
};

// The module's one entry point, found by the name kSyncTlsEntry.
using SyncTlsExchange = void (*)(const SyncTlsCall* call, SyncTlsReply* reply);
inline constexpr const char* kSyncTlsModule = "ostrevin-board-tls.so";
inline constexpr const char* kSyncTlsEntry = "ostrevinSyncTlsExchange";
