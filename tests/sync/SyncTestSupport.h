#pragma once

// What the sync tests share: temporary folders, child programs, a private
// PostgreSQL cluster, and a service on either engine with a mailbox the test
// reads and a clock the test moves.

#include "SyncDb.h"
#include "SyncFiles.h"
#include "SyncHttp.h"
#include "SyncMail.h"
#include "SyncService.h"

#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace synctest {

using namespace std::chrono_literals;

// A service's text as Qt's, for the JSON the tests build.
inline QString q(const std::string& s) { return QString::fromStdString(s); }

class TempDir {
 public:
  // In `parent`, or else in the system's temporary folder.
  explicit TempDir(const std::string& parent = {});
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A program started by the test, its standard output on a pipe; killed and
// reaped when the object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, bool mergeStderr = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of its output, or nothing when none came within `timeout`.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Everything it wrote until it exits, bounded in time; its exit status.
  int finish(std::chrono::milliseconds timeout, std::string* output = nullptr);
  void kill(int signal);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool reaped_ = false;
};

// Runs a program to its end within `timeout`; its exit status (-1 when it had
// to be killed) and, in `output`, what it wrote.
int run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, std::string* output = nullptr);

// A PostgreSQL cluster of the test run's own, started on first use in a
// temporary folder as an unprivileged user (as root: "nobody"), reachable
// only through a socket in that folder. A missing PostgreSQL fails the test.
class PgCluster {
 public:
  static PgCluster& shared();
  // Set before the first shared(): the cluster writes through to the disk
  // as a real one does (the benchmark); tests run without flushing.
  static inline bool durable = false;
  // A new, empty database; its postgresql:// address.
  std::string newDatabase();
  ~PgCluster();

 private:
  PgCluster();
  std::string baseUrl(const std::string& database) const;
  std::unique_ptr<TempDir> dir_;
  std::string bin_;
  std::string error_;
  bool running_ = false;
  std::atomic<int> next_{0};
  friend struct PgStop;
};

std::string pgBinDir();

// Mails kept for the test to read.
class Mailbox final : public ostsync::Mailer {
 public:
  bool send(const ostsync::Mail& mail, std::string* error) override;
  // The 64 hex digits after `marker` in the last mail to `to`.
  std::string lastCode(const std::string& to, const std::string& marker);
  std::size_t count();

 private:
  std::mutex mutex_;
  std::vector<ostsync::Mail> mails_;
};

struct Reply {
  int status = 0;
  QJsonObject json;
  std::string body;
};

// The service on one engine, served over HTTP on an ephemeral loopback port.
class Harness {
 public:
  // `tweak` changes the test defaults (generous rate limits, a 1 GB cap).
  // `threads`: HTTP threads and database connections.
  // `store`: the file store on the folder it is given, in place of the
  // plain folder store.
  using StoreMaker = std::function<std::unique_ptr<ostsync::FileStore>(const std::string& folder)>;
  explicit Harness(const std::string& engine, const std::function<void(ostsync::SyncConfig&)>& tweak = {},
                   int threads = 4, const std::function<void(ostsync::HttpOptions&)>& http = {},
                   const StoreMaker& store = {});
  ~Harness();

  Reply call(const std::string& method, const std::string& path, const QJsonObject& body = {},
             const std::string& token = {});
  Reply put(const std::string& path, const std::string& bytes, const std::string& token);
  // Signs the address in by its mailed link; the session token.
  std::string signIn(const std::string& email);
  // Invites `email` to the project as `role` (by `inviter`) and joins with
  // the mailed code; the new member's token.
  std::string addMember(const std::string& project, const std::string& inviterToken, const std::string& email,
                        const std::string& role);
  std::string createProject(const std::string& token, const std::string& name = "Shared");
  std::string userId(const std::string& token);
  void advance(std::chrono::milliseconds by) { clock_ += by.count(); }
  // The sweep the service runs at start.
  void sweep() { service_->sweepFiles(); }
  ostsync::Db& db() { return *db_; }
  const ostsync::DbPlace& place() const { return place_; }
  Mailbox& mailbox() { return mailbox_; }
  int port() const { return port_; }
  // The file store's folder.
  std::string filesDir() const { return dir_.path() + "/files"; }
  // Sends `bytes` as they are on a new connection and reads until the
  // service closes it or `timeout` passes; what came back.
  std::string raw(const std::string& bytes, std::chrono::milliseconds timeout);

 private:
  TempDir dir_;
  ostsync::DbPlace place_;
  std::unique_ptr<ostsync::Db> db_;
  std::unique_ptr<ostsync::FileStore> files_;
  Mailbox mailbox_;
  std::atomic<long long> clock_;
  std::unique_ptr<ostsync::SyncService> service_;
  std::unique_ptr<ostsync::SyncHttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};

// A plain TCP connection to a service, for requests no HTTP client sends.
class RawConnection {
 public:
  // From `from`, a loopback address other than 127.0.0.1, when given.
  explicit RawConnection(int port, const std::string& from = {});
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool send(const std::string& bytes);
  // Reads until `enough` says so of all received, the service closes, or
  // `timeout` passes; all received so far.
  std::string readUntil(const std::function<bool(const std::string&)>& enough, std::chrono::milliseconds timeout);
  std::string readUntilClosed(std::chrono::milliseconds timeout);
  bool closed() const { return closed_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string received_;
  bool closed_ = false;
};

std::string sha256(const std::string& bytes);

}  // namespace synctest
