#pragma once

// The sync service's calls, independent of HTTP: a request in, a reply out.
// The application's calls (sign-in, profile, joining, projects, people,
// roles, the account) and the board program's sync calls (push, pull, files
// by hash) live here; the HTTP layer only carries them.
//
// The service keeps nothing in memory that another process serving the same
// database would need: sign-ins, sessions, rate limits and cursors are all in
// the database.

#include "SyncDb.h"
#include "SyncFiles.h"
#include "SyncMail.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ostsync {

class PushQueue;

struct SyncRequest {
  std::string method;                        // "GET", "POST", "PUT", "DELETE"
  std::string path;                          // without the query, still percent-encoded
  std::map<std::string, std::string> query;  // decoded
  std::string authorization;                 // the header as sent
  std::string contentType;
  std::string body;
  std::string peer;  // the client's address, for rate limits
};

struct SyncReply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::string file;  // set: send this file as the body
};

struct SyncConfig {
  // Synced files an account may keep, in bytes.
  long long accountCap = 1LL << 30;
  long long signInMinutes = 20;
  long long inviteDays = 14;
  long long sessionDays = 180;
  // Sign-in links asked for within an hour, per address and per peer.
  int signInsPerAddress = 5;
  int signInsPerPeer = 30;
  // Milliseconds since 1970; tests move time on.
  std::function<long long()> now;
  std::function<void(const std::string&)> log;
};

class SyncService {
 public:
  // Longest JSON body, and longest file a board may upload.
  static constexpr std::size_t kMaxJsonBody = 1024 * 1024;
  static constexpr std::size_t kMaxFileBody = 64 * 1024 * 1024;

  SyncService(Db& db, FileStore& files, Mailer& mailer, SyncConfig config);
  ~SyncService();

  // The largest body the call at `method` `path` may carry; the HTTP layer
  // refuses longer ones before reading them.
  static std::size_t bodyLimit(const std::string& method, const std::string& path);

  // Never throws: every failure is a reply whose body is {"error": …}.
  SyncReply handle(const SyncRequest& request);

  struct Impl;

 private:
  Db& db_;
  FileStore& files_;
  Mailer& mailer_;
  SyncConfig config_;
  std::unique_ptr<PushQueue> pushes_;
};

}  // namespace ostsync
