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
#include <chrono>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostsync {

class PushQueue;
class UploadShare;
class UploadsUnderWay;

// The sentence for a full disk (507).
extern const char* const kStorageFull;

struct SyncRequest {
  std::string method;                        // "GET", "POST", "PUT", "DELETE"
  std::string path;                          // without the query, still percent-encoded
  std::map<std::string, std::string> query;  // decoded
  std::string authorization;                 // the header as sent
  std::string contentType;
  std::string body;
  // An upload's bytes, streamed to this file (from FileStore::newUpload)
  // instead of `body`.
  std::string bodyFile;
  std::string peer;  // the client's address, for rate limits
  // An upload's share of its account's cap (UploadRoom::hold), which goes
  // once its file is charged.
  std::shared_ptr<UploadShare> upload;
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
  // Invite mails sent within an hour, per inviting account and per project.
  int invitesPerAccount = 50;
  int invitesPerProject = 100;
  // Kesp numbers one account may take in a project within a day, set aside
  // in blocks or skipped by a board's own numbers: a project has 10^12, so
  // no account can use them up.
  long long numbersPerAccountDay = 100000;
  // A file a project took in stays this long while no change names it:
  // a board uploads a change's files first and pushes the change after,
  // which may come much later, after a while offline. Milliseconds.
  long long unnamedFileGraceMs = 7LL * 24 * 3600 * 1000;
  // The address people set in ostrevin's settings to reach this service,
  // named in invite mails; empty: the mails do not name one.
  std::string address;
  // Milliseconds since 1970; tests move time on.
  std::function<long long()> now;
  // Called once an upload's file is charged to its account, before the
  // file is kept and the upload answered; tests hold an upload there.
  std::function<void()> uploadCharged;
  std::function<void(const std::string&)> log;
};

// What an upload under way holds of its account's cap.
struct UploadRoom {
  std::size_t limit = 0;              // the most bytes its body may carry
  std::shared_ptr<UploadShare> hold;  // the bytes are held until its file is charged or the last copy goes
};

class SyncService {
 public:
  // Longest JSON body, and longest file a board may upload.
  static constexpr std::size_t kMaxJsonBody = 1024 * 1024;
  static constexpr std::size_t kMaxFileBody = 64 * 1024 * 1024;
  // Threads committing groups of pushes: as many projects commit at once
  // (one engine writer or not, a project's groups go one after the other).
  static constexpr int kCommitThreads = 4;

  SyncService(Db& db, FileStore& files, Mailer& mailer, SyncConfig config);
  ~SyncService();

  // The largest body the call at `method` `path` may carry; the HTTP layer
  // refuses longer ones before reading them.
  static std::size_t bodyLimit(const std::string& method, const std::string& path);
  // The call's body is a file, which the HTTP layer streams to a new upload
  // of the file store (files()) rather than into memory.
  static bool streamsBody(const std::string& method, const std::string& path);
  // Judges a call that streams its body from its head alone, before any of
  // the body is read: the refusal to send instead of reading it, or nothing
  // when the body may come. `length` is the declared size, when declared.
  // An admitted upload holds its bytes (the declared size, or as many as
  // its account has room for) in `room` until its file is charged (handed
  // to handle() in SyncRequest::upload) or `room` goes: uploads under way
  // count against the account's cap, and an account has at most
  // kUploadsAtOnce of them.
  std::optional<SyncReply> admit(const SyncRequest& head, std::optional<unsigned long long> length,
                                 UploadRoom* room = nullptr);
  // Whether `authorization` carries the token of a session that has not
  // ended. It only sorts connections (the call itself checks again), so
  // sessions seen lately are answered from memory.
  bool knowsSession(const std::string& authorization);
  // The reply to an upload whose body outgrew the room it was given.
  static SyncReply filesFullReply();
  static constexpr int kUploadsAtOnce = 8;
  FileStore& files() { return files_; }
  // Sets `SyncConfig::address` once the port is bound, before serving.
  void setAddress(std::string address) { config_.address = std::move(address); }
  // Clears what a killed process left in the file store; run at start.
  void sweepFiles();

  // Never throws: every failure is a reply whose body is {"error": …}.
  SyncReply handle(const SyncRequest& request);
  // The same, answered through `done`: at once on this thread, or for a push
  // once its group is committed, on the thread that committed it, so that a
  // push waiting for the database holds no thread. `request` is read before
  // this returns.
  void handle(const SyncRequest& request, std::function<void(SyncReply)> done);

  struct Impl;

 private:
  Db& db_;
  FileStore& files_;
  Mailer& mailer_;
  SyncConfig config_;
  std::unique_ptr<PushQueue> pushes_;
  std::shared_ptr<UploadsUnderWay> uploads_;
  std::mutex sessionsMutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> knownSessions_;  // token hash → until when
};

}  // namespace ostsync
