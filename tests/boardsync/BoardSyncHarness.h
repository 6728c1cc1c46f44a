/*
 * Runs the service and the boards as child processes, reads the port each one prints, and drives
 * them over HTTP. Service::signIn takes a code from the service's log and returns a Person, which
 * Board::signedIn writes to that board's account file. Boards then add and share projects, post
 * notes and sync, while await repeats a step until a condition holds. A Relay given to a board as
 * its sync address records the calls and can hold them back. A port of 0 after a start means that
 * the program did not come up, so callers check it first.
 */
#pragma once

// Two people on one machine for the board sync tests and benchmark: the sync
// service and boards as the programs of this build, on loopback, each with
// its own folders, and plain HTTP calls to them.

#include <httplib.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace boardsynctest {

using namespace std::chrono_literals;

// Bounds the wait for a program to print its address and also the wait for it to end, in
// milliseconds.
constexpr int kStartMs = 20000;
constexpr auto kAwait = 60s;

// Status 0 means that no HTTP answer came at all. A body that is not a JSON object gives an empty
// object, so looking up a key in it yields a missing value and not an error.
struct Answer {
  int status = 0;
  QByteArray body;
  QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Blocks until the answer or a timeout. Methods other than GET are sent as POST, and a GET ignores
// `body`. A new client for each call keeps no connection, so a program may restart between two
// calls.
inline Answer call(int port, const std::string& method, const std::string& path, const QJsonObject& body = {},
            const std::string& token = {}) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(5s);
  c.set_read_timeout(70s);
  c.set_write_timeout(10s);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("authorization", "Bearer " + token);
  const std::string bytes = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
  // An empty body still goes out as "{}", so a POST without arguments carries valid JSON.
  httplib::Result r = method == "GET" ? c.Get(path, headers) : c.Post(path, headers, bytes, "application/json");
  Answer a;
  if (!r) return a;
  a.status = r->status;
  a.body = QByteArray::fromStdString(r->body);
  return a;
}

// A missing file and an empty one both give an empty array, so a log that is not there yet reads
// as having no text.
inline QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs until `done` holds or the bound passes; `nudge` runs between looks.
inline bool await(const std::function<bool()>& done, const std::function<void()>& nudge,
                  std::chrono::milliseconds bound = kAwait) {
  // Nothing here sleeps, so the pace comes from what `done` and `nudge` do. The bound is checked
  // between rounds: a slow call inside one of them can run past it.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < bound.count()) {
    if (done()) return true;
    nudge();
  }
  // One last look, because the final nudge may have brought about what was awaited just as the
  // time ran out.
  return done();
}

// The sync service as a program; sign-in links and invites land in its log.
// Its database is SQLite in its data folder, or the PostgreSQL one `db` names.
class Service {
 public:
  // Port 0 lets the system choose a free port, so several services can run side by side. A cap of
  // 0 or less passes no limit to the program.
  Service(const QString& dir, long long cap, const QString& db = {}) : dir_(dir), cap_(cap), db_(db) { start(0); }
  ~Service() { stop(); }

  void start(int port) {
    process_ = std::make_unique<QProcess>();
    // Appending keeps the log across restarts, so links written before a restart can still be
    // found.
    process_->setStandardErrorFile(dir_ + "/service.log", QIODevice::Append);
    QStringList args{"serve", "--data", dir_ + "/service", "--port", QString::number(port), "--threads", "4"};
    if (cap_ > 0) args << "--cap" << QString::number(cap_);
    if (!db_.isEmpty()) args << "--db" << db_;
    if (!cert_.isEmpty()) args << "--tls-cert" << cert_ << "--tls-key" << key_;
    process_->start(OSTREVIN_SYNC_BINARY, args);
    QElapsedTimer t;
    t.start();
    QByteArray out;
    static const QRegularExpression re(R"(listening https?://127\.0\.0\.1:(\d+))");
    // Stops early when the program has exited, so a bad argument does not cost the full wait.
    // Output is gathered in `out` because the line with the address may arrive in pieces.
    while (t.elapsed() < kStartMs && process_->state() != QProcess::NotRunning) {
      process_->waitForReadyRead(200);
      out += process_->readAllStandardOutput();
      if (const auto m = re.match(QString::fromUtf8(out)); m.hasMatch()) {
        port_ = m.captured(1).toInt();
        return;
      }
    }
    port_ = 0;
  }
  // TLS on this certificate and key from the next start on.
  void useTls(const QString& cert, const QString& key) {
    cert_ = cert;
    key_ = key;
  }
  void stop() {
    if (process_ && process_->state() != QProcess::NotRunning) {
      // Asks the program to end first, which lets it close its data properly, and kills it if it
      // is still running after the bound. The second wait collects a killed process and returns at
      // once when the first one succeeded.
      process_->terminate();
      if (!process_->waitForFinished(kStartMs)) process_->kill();
      process_->waitForFinished(kStartMs);
    }
  }
  // The account's file allowance from the next start on.
  void setCap(long long cap) { cap_ = cap; }
  void restart() {
    // Reusing the port keeps the address that boards and relays already hold valid. After a failed
    // start the port is 0, and the system picks a new one.
    const int port = port_;
    stop();
    start(port);
  }
  int port() const { return port_; }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  qint64 pid() const { return process_ ? process_->processId() : 0; }

  // The last code in the log after `marker` ("kesp://auth?token=").
  std::string lastCode(const QString& marker) {
    const QString log = QString::fromUtf8(readAll(dir_ + "/service.log"));
    // Searching from the end finds the newest link, so sign-ins on one service have to run one
    // after the other. The result is empty when the marker is not in the log.
    const qsizetype at = log.lastIndexOf(marker);
    return at < 0 ? std::string() : log.mid(at + marker.size(), 64).toStdString();
  }

  struct Person {
    std::string token;
    QString id;
    QString email;
  };
  Person signIn(const QString& email) {
    // Without an answer the person has no token, which the caller checks.
    if (call(port_, "POST", "/auth/start", {{"email", email}}).status != 200) return {};
    // The start call has put the link in the log by the time it answers, and finishing with its
    // code returns the token and user. If this step fails, the person has an e-mail but an empty
    // token and id.
    const Answer a = call(port_, "GET", "/auth/finish?token=" + lastCode("kesp://auth?token="));
    return {a.json().value("token").toString().toStdString(),
            a.json().value("user").toObject().value("id").toString(), email};
  }

 private:
  QString dir_;
  long long cap_;
  QString db_;
  QString cert_, key_;
  std::unique_ptr<QProcess> process_;
  int port_ = 0;
};

// One person's board with its own data folder and account file.
class Board {
 public:
  // The folder is made first because the board's log lies beside it: data "x/a" logs to "x/a.log",
  // which needs "x" to exist.
  Board(const QString& data, const QString& cloud) : data_(data), cloud_(cloud) {
    QDir().mkpath(data);
    start();
  }
  ~Board() { kill(); }

  // `fault`: the step where the board kills itself (none: it runs on).
  void start(const QString& fault = {}) {
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fault holds for one start. Removing an inherited value means that a plain start() after a
    // crash test runs normally.
    env.remove("OSTREVIN_BOARD_FAULT");
    if (!fault.isEmpty()) env.insert("OSTREVIN_BOARD_FAULT", fault);
    // Takes away the folder and port settings of the surrounding shell, six names such as
    // VESK_HOME and KESP_BOARD_PORT, so that a test board does not use the folders or port of a
    // board in daily use.
    for (const char* prefix : {"KESP_", "VESK_", "GRAVINELS_"}) {
      env.remove(QLatin1String(prefix) + QStringLiteral("HOME"));
      env.remove(QLatin1String(prefix) + QStringLiteral("BOARD_PORT"));
    }
    env.insert("KESP_HOME", data_);
    env.insert("KESP_CLOUD_DEFAULT", cloud_);
    env.remove("SSL_CERT_FILE");
    env.remove("SSL_CERT_DIR");
    // These go in last, so a value from setEnv wins over the ones set above and can put back a
    // variable that was just removed, such as SSL_CERT_FILE.
    for (auto it = extra_.begin(); it != extra_.end(); ++it) env.insert(it.key(), it.value());
    process_->setProcessEnvironment(env);
    process_->setStandardErrorFile(data_ + ".log", QIODevice::Append);
    // Unlike Service::restart, a new start gets a new port, so read port() again after it.
    process_->start(OSTREVIN_BOARD_BINARY, {"serve", "--no-open", "--port", "0"});
    QElapsedTimer t;
    t.start();
    QByteArray out;
    static const QRegularExpression re(R"(listening on http://127\.0\.0\.1:(\d+))");
    // Clears the port of the run before, so a failed start cannot pass for a running board.
    port_ = 0;
    while (t.elapsed() < kStartMs && process_->state() != QProcess::NotRunning) {
      process_->waitForReadyRead(200);
      out += process_->readAllStandardOutput();
      if (const auto m = re.match(QString::fromUtf8(out)); m.hasMatch()) {
        port_ = m.captured(1).toInt();
        return;
      }
    }
  }
  // Waits for the board to end by itself; true when it did.
  bool ended() { return process_->state() == QProcess::NotRunning || process_->waitForFinished(kStartMs); }
  // Ends the board without warning, as a crash would, and does nothing if it has already ended.
  // The data folder stays, so a later start() goes on from what had reached the disk.
  void kill() {
    if (process_ && process_->state() != QProcess::NotRunning) {
      process_->kill();
      process_->waitForFinished(kStartMs);
    }
  }
  int port() const { return port_; }
  qint64 pid() const { return process_ ? process_->processId() : 0; }
  // The sync address and environment from the next start on.
  void setCloud(const QString& cloud) { cloud_ = cloud; }
  void setEnv(const QString& name, const QString& value) { extra_.insert(name, value); }

  // The account file the application writes after a sign-in.
  bool signedIn(const Service::Person& p, const QString& url) {
    const QJsonObject account{{"email", p.email}, {"id", p.id}, {"name", p.email},
                              {"token", QString::fromStdString(p.token)}, {"url", url}};
    QFile f(data_ + "/cloud.json");
    if (!f.open(QIODevice::WriteOnly)) return false;
    // The permissions are narrowed before the write, so the token does not lie in a file that
    // others may read.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return f.write(QJsonDocument(account).toJson()) > 0;
  }

  // Returns the id that the other calls take as `project`, or an empty string when the board
  // refuses or does not answer.
  QString addProject(const QString& name) {
    const Answer a = call(port_, "POST", "/__notes/projects/add", {{"path", data_ + "/spaces/" + name}, {"name", name}});
    return a.status == 200 ? a.json().value("id").toString() : QString();
  }
  bool share(const QString& project, const QString& cloud) {
    return call(port_, "POST", "/__notes/p/" + project.toStdString() + "/settings/sync",
                {{"shared", true}, {"project", cloud}}).status == 200;
  }
  // `what` follows the project's slash; an empty one addresses the project itself, which is how
  // postKesp adds a kesp.
  Answer post(const QString& project, const std::string& what, const QJsonObject& body) {
    return call(port_, "POST", "/__notes/p/" + project.toStdString() + "/" + what, body);
  }
  qint64 postKesp(const QString& project, const QJsonObject& body) {
    const Answer a = post(project, "", body);
    // JSON numbers arrive as doubles, which hold whole numbers exactly up to 2^53. Zero marks a
    // failed post.
    return a.status == 200 ? static_cast<qint64>(a.json().value("id").toDouble()) : 0;
  }
  QJsonArray notes(const QString& project) {
    // A failed call gives an empty list, the same as a project without notes, so check the board
    // is up before relying on an empty result.
    return call(port_, "GET", "/__notes/p/" + project.toStdString() + "/list").json().value("notes").toArray();
  }
  // The kesp whose text is `text`; empty when there is none.
  QJsonObject byText(const QString& project, const QString& text) {
    // Fetches the list afresh on each call and returns the first match, so tests should give their
    // notes distinct texts.
    for (const QJsonValue& n : notes(project))
      if (n.toObject().value("text").toString() == text) return n.toObject();
    return {};
  }
  QJsonObject syncNow(const QString& project) {
    // The reply files its projects under their ids. A failed call and an unknown id both end in an
    // empty object.
    return call(port_, "POST", "/vesk/sync/now", {{"project", project}}).json().value("projects").toObject().value(project).toObject();
  }
  QJsonObject state(const QString& project) {
    return call(port_, "GET", "/vesk/sync").json().value("projects").toObject().value(project).toObject();
  }
  QByteArray file(const QString& project, const QString& path) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10s);
    // Takes the path as a note gives it and drops a leading "notes/": "notes/a.png" asks for
    // ".../file/a.png". The same letters further along the path stay.
    auto r = c.Get("/__notes/p/" + project.toStdString() + "/file/" + QString(path).remove(QRegularExpression("^notes/")).toStdString());
    return r && r->status == 200 ? QByteArray::fromStdString(r->body) : QByteArray();
  }

 private:
  QString data_;
  QString cloud_;
  QMap<QString, QString> extra_;
  std::unique_ptr<QProcess> process_;
  int port_ = 0;
};

// A loopback relay in front of the sync service that notes the request line
// of every call passing through it: what the boards ask, counted. Each call
// of a board is one connection.
class Relay {
 public:
  // On failure it returns with port 0 and no accepting thread, and the destructor copes with that
  // state.
  explicit Relay(int target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    // The address has port 0, so bind picks a free one and getsockname reads back which it was.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 128) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      return;
    port_ = ntohs(a.sin_port);
    accepting_ = std::thread([this] { accept(); });
  }
  ~Relay() {
    // The order matters. The flag is raised first, then the shutdown wakes the thread blocked in
    // accept. Once that thread is joined nobody adds to `connections_`, so the list can be walked
    // without a lock. The connection threads notice the flag within about 200 ms.
    stopping_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (accepting_.joinable()) accepting_.join();
    if (listener_ >= 0) ::close(listener_);
    for (std::thread& t : connections_) t.join();
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int port() const { return port_; }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  // The request lines so far ("GET /projects/…/pull?after=3&limit=500").
  QStringList requests() const {
    // Returns a copy made under the lock, since connection threads may add lines while the caller
    // reads.
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Calls whose request line holds `part` wait, unsent, until released.
  void hold(const QString& part) {
    // Affects calls that have not been let through yet; one that has already been passed on runs
    // to its end.
    std::lock_guard lock(mutex_);
    held_ << part;
  }
  void release(const QString& part) {
    {
      std::lock_guard lock(mutex_);
      // Needs the same text that was given to hold, and one release undoes several equal holds. A
      // call that matches another held part keeps waiting.
      held_.removeAll(part);
    }
    released_.notify_all();
  }

 private:
  void accept() {
    while (!stopping_) {
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept leads back to the loop's test, which ends the thread once the destructor
      // has raised the flag.
      if (c < 0) continue;
      connections_.emplace_back([this, c] { relay(c); });
    }
  }
  // Reads the request line from `client` (the bytes read go in `head`);
  // empty when the client closed first.
  QString requestLine(int client, QByteArray& head) {
    while (!stopping_) {
      // Keeps the method and the path and drops the protocol version: "GET /a HTTP/1.1" gives "GET
      // /a". Looking before reading means that bytes already received are used first.
      if (const qsizetype end = head.indexOf("\r\n"); end >= 0)
        return QString::fromUtf8(head.left(end)).section(QLatin1Char(' '), 0, 1);
      pollfd p{client, POLLIN, 0};
      // The short timeout lets a silent client be left when the relay is stopping.
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      // A read may take in headers or body beyond the first line. They stay in `head`, which is
      // later sent on unchanged, so nothing is lost.
      head.append(buffer, n);
    }
    return {};
  }
  // The caller must hold `mutex_`, because hold and release change the list from other threads.
  bool isHeld(const QString& line) const {
    for (const QString& part : held_)
      if (line.contains(part)) return true;
    return false;
  }
  void relay(int client) {
    QByteArray head;
    const QString line = requestLine(client, head);
    if (!line.isEmpty()) {
      std::unique_lock lock(mutex_);
      // Noted before the wait, so a test can see in requests() that a held call has arrived. The
      // wait gives up the lock while it sleeps, and so release can get in.
      requests_ << line;
      while (!stopping_ && isHeld(line)) released_.wait_for(lock, std::chrono::milliseconds(200));
    }
    // The service is contacted after the hold has ended, so it knows nothing of a held call. A
    // client that sent no request line gets no connection at all.
    const int service = line.isEmpty() ? -1 : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(target_));
    // If the service is down, both sockets are closed and the board sees its connection end
    // without an answer.
    if (service >= 0 && ::connect(service, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::write(service, head.constData(), static_cast<std::size_t>(head.size())) == head.size()) {
      // Each direction ends on its own: index 0 carries client to service, index 1 service to
      // client. The loop runs until both are done.
      bool open[2] = {true, true};
      const int from[2] = {client, service};
      const int to[2] = {service, client};
      while ((open[0] || open[1]) && !stopping_) {
        pollfd p[2] = {{client, static_cast<short>(open[0] ? POLLIN : 0), 0},
                       {service, static_cast<short>(open[1] ? POLLIN : 0), 0}};
        if (::poll(p, 2, 200) <= 0) continue;
        for (int side = 0; side < 2; ++side) {
          if (!open[side] || !(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          char buffer[65536];
          const ssize_t n = ::read(from[side], buffer, sizeof buffer);
          if (n <= 0) {
            // The end of one side is passed on as a half close, so a client that has finished
            // sending can still receive its answer.
            open[side] = false;
            ::shutdown(to[side], SHUT_WR);
            continue;
          }
          // A write may take less than it was given: of 65536 bytes it may accept 40000, and the
          // next turn sends the other 25536.
          for (ssize_t sent = 0; sent < n;) {
            const ssize_t w = ::write(to[side], buffer + sent, static_cast<std::size_t>(n - sent));
            if (w <= 0) break;
            sent += w;
          }
        }
      }
    }
    if (service >= 0) ::close(service);
    ::close(client);
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the threads read it without holding the mutex.
  std::atomic<bool> stopping_{false};
  std::thread accepting_;
  std::list<std::thread> connections_;  // only the accepting thread adds
  // Guards `requests_` and `held_`; mutable so that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable released_;
  QStringList requests_;
  QStringList held_;
};

// A kesp's number as a board lists it.
inline qint64 numberOf(const QJsonObject& kesp) { return static_cast<qint64>(kesp.value("id").toDouble()); }

}  // namespace boardsynctest
