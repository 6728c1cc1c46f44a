/*
 * Runs the sync service inside the test process and talks to it over HTTP on the loopback address.
 * Harness opens a SQLite file or a new database on one shared PostgreSQL cluster, builds the file
 * store, service and server on top, and runs the server on its own thread. Mail stays in a
 * Mailbox, where signIn and addMember find the codes their next request needs. Child starts and
 * stops the PostgreSQL programs with a time limit, and RawConnection sends hand-written bytes to a
 * port.
 */
#include "SyncTestSupport.h"

#include "SyncCrypto.h"

#include <httplib.h>

#include <QJsonDocument>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace synctest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Longer than the 60 seconds pg_ctl is told to wait below, so pg_ctl can report its own failure
// before it is killed.
constexpr auto kPgStartTimeout = 90s;
constexpr int kPgPort = 5432;  // only names the socket in the private folder

// Wall time, used to start the harness clock. Timeouts use the steady Clock instead, which does
// not jump when the system time is set.
long long wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// mkdtemp writes the final name over the X's in place, so the path is taken from pattern after the
// call.
TempDir::TempDir(const std::string& parent) {
  std::string pattern = ((parent.empty() ? fs::temp_directory_path() : fs::path(parent)) / "ostrevin-sync-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw on a failed removal, which matters in a destructor.
  fs::remove_all(path_, ec);
}

Child::Child(const std::vector<std::string>& argv, bool mergeStderr) {
  int pipefd[2];
  // O_CLOEXEC closes both pipe ends when the child executes its program. The copies dup2 makes do
  // not inherit the flag, so its output stays open.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // Only the child enters here. execvp needs an array ending in null and returns only on failure;
  // 127 is then the exit code, as in a shell, and _exit skips the exit handlers copied from the
  // test process.
  if (pid_ == 0) {
    ::dup2(pipefd[1], 1);
    if (mergeStderr) ::dup2(pipefd[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  // The parent's write end had to be closed first, or reading would never reach the end of the
  // output.
  out_ = pipefd[0];
}

Child::~Child() {
  // A child nobody waited for is killed and then reaped, so that it does not stay behind as a
  // zombie.
  if (!reaped_) {
    kill(SIGKILL);
    finish(10s);
  }
  if (out_ >= 0) ::close(out_);
}

void Child::kill(int signal) {
  // Once reaped, the pid may belong to another process, so no signal is sent.
  if (!reaped_) ::kill(pid_, signal);
}

// Returns the next line without its newline and keeps the rest for later: "a\nbc" gives "a" and
// leaves "bc" in buffer_. The result is empty both on timeout and at the end of the output, and an
// unfinished last line stays in buffer_ for finish.
std::optional<std::string> Child::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::size_t eol = buffer_.find('\n');
    if (eol != std::string::npos) {
      std::string line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check above ends the
    // loop.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Drains the output before waiting, since a child blocked on a full pipe would never exit. Returns
// the exit code, or -1 if the child ran out of time or died from a signal.
int Child::finish(std::chrono::milliseconds timeout, std::string* output) {
  const auto deadline = Clock::now() + timeout;
  bool killed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 && !killed) {
      ::kill(pid_, SIGKILL);
      killed = true;
    }
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, killed ? 1000 : static_cast<int>(left)) <= 0) {
      // Another process started by the child may still hold the pipe open after the kill, so one
      // quiet second ends the reading.
      if (killed) break;
      continue;
    }
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  if (output) *output = buffer_;
  int status = 0;
  // A signal can interrupt the wait, in which case it is simply repeated.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (killed) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Errors are merged into the output, so the messages PgCluster stores include what the program
// wrote to stderr.
int run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, std::string* output) {
  Child child(argv, true);
  return child.finish(timeout, output);
}

std::string pgBinDir() {
  std::error_code ec;
  const fs::path root = "/usr/lib/postgresql";
  std::string best;
  if (fs::is_directory(root, ec)) {
    for (const auto& entry : fs::directory_iterator(root, ec)) {
      const fs::path bin = entry.path() / "bin";
      // Only a folder with both programs counts. Paths are compared as text, so version 15 wins
      // over 14; with no match the result stays empty.
      if (fs::exists(bin / "initdb", ec) && fs::exists(bin / "pg_ctl", ec) && bin.string() > best) best = bin.string();
    }
  }
  return best;
}

PgCluster& PgCluster::shared() {
  // Created on first use, so a run with SQLite alone starts no cluster, and destroyed when the
  // process exits.
  static PgCluster cluster;
  return cluster;
}

// A failure does not throw here: it leaves running_ false and the reason in error_, which
// newDatabase throws for the test that needed the cluster.
PgCluster::PgCluster() {
  bin_ = pgBinDir();
  if (bin_.empty()) {
    error_ = "the PostgreSQL server programs (initdb, pg_ctl) are not installed: install postgresql-15";
    return;
  }
  // Always in /tmp: the unprivileged user must reach the folder, and the
  // socket's path must stay short.
  dir_ = std::make_unique<TempDir>("/tmp");
  // PostgreSQL refuses to run as root, so as root the cluster belongs to
  // "nobody", with its folder handed over.
  std::vector<std::string> as;
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || ::chown(dir_->path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      error_ = "cannot hand the cluster's folder to the user nobody";
      return;
    }
    as = {"runuser", "-u", "nobody", "--"};
  }
  const std::string data = dir_->path() + "/data";
  std::vector<std::string> initdb = as;
  for (const char* a : {"-D", data.c_str(), "-U", "postgres", "-A", "trust", "-E", "UTF8", "--locale=C"})
    initdb.push_back(a);
  // A cluster that writes through has its files on the disk before it
  // serves, as a real one has: left to the kernel, the tens of megabytes
  // initdb wrote would be written out half a minute later, in the middle of
  // the benchmark's run, with every commit's flush waiting behind them.
  if (!durable) initdb.push_back("--no-sync");
  // The program goes after the user switch and before its options. As root the prefix has four
  // words, giving runuser -u nobody -- initdb -D and so on; otherwise it goes to the front.
  initdb.insert(initdb.begin() + static_cast<long>(as.size()), bin_ + "/initdb");
  std::string out;
  if (run(initdb, kPgStartTimeout, &out) != 0) {
    error_ = "initdb failed: " + out;
    return;
  }
  std::vector<std::string> start = as;
  start.push_back(bin_ + "/pg_ctl");
  // -l sends the server's output to a file. Without it the server would inherit the pipe that run
  // reads to its end, and run would wait on the server itself. -w returns only once the server
  // accepts connections, and -k puts its socket in the private folder.
  for (const std::string& a :
       {std::string("-D"), data, std::string("-l"), dir_->path() + "/log", std::string("-w"), std::string("-t"),
        std::string("60"), std::string("-o"),
        "-k " + dir_->path() + " -c listen_addresses='' -p " + std::to_string(kPgPort) + (durable ? "" : " -c fsync=off"),
        std::string("start")})
    start.push_back(a);
  if (run(start, kPgStartTimeout, &out) != 0) {
    error_ = "pg_ctl start failed: " + out;
    return;
  }
  running_ = true;
}

PgCluster::~PgCluster() {
  if (!running_) return;
  std::vector<std::string> stop;
  if (::geteuid() == 0) stop = {"runuser", "-u", "nobody", "--"};
  // The data is thrown away, so an immediate stop without a checkpoint is enough. -w waits for the
  // server to go before dir_ is destroyed and its folder removed.
  for (const std::string& a : {bin_ + "/pg_ctl", std::string("-D"), dir_->path() + "/data", std::string("-m"),
                               std::string("immediate"), std::string("-w"), std::string("stop")})
    stop.push_back(a);
  run(stop, 60s);
}

std::string PgCluster::baseUrl(const std::string& database) const {
  // A folder given as host makes the client use the Unix socket in it, and the port is part of
  // that socket's file name.
  return "postgresql://postgres@/" + database + "?host=" + dir_->path() + "&port=" + std::to_string(kPgPort);
}

std::string PgCluster::newDatabase() {
  if (!running_) throw std::runtime_error(error_);
  // The process id and a counter give names such as t4242_3, made only of letters, digits and an
  // underscore, so the statement below needs no quoting.
  const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(next_++);
  // CREATE DATABASE needs a connection to a database that already exists, hence "postgres".
  ostsync::openPostgres(baseUrl("postgres"))->query("CREATE DATABASE " + name, {});
  return baseUrl(name);
}

bool Mailbox::send(const ostsync::Mail& mail, std::string*) {
  // Server threads deliver mail while the test thread reads it, so each access takes the lock.
  std::lock_guard lock(mutex_);
  mails_.push_back(mail);
  return true;
}

// Searches from the newest mail and returns the 64 characters after the marker, or fewer if the
// text ends sooner. The marker tells a sign-in mail from an invitation to the same address. No
// match gives an empty string.
std::string Mailbox::lastCode(const std::string& to, const std::string& marker) {
  std::lock_guard lock(mutex_);
  for (auto it = mails_.rbegin(); it != mails_.rend(); ++it) {
    if (it->to != to) continue;
    const std::size_t at = it->text.find(marker);
    if (at != std::string::npos) return it->text.substr(at + marker.size(), 64);
  }
  return {};
}

std::size_t Mailbox::count() {
  std::lock_guard lock(mutex_);
  return mails_.size();
}

Harness::Harness(const std::string& engine, const std::function<void(ostsync::SyncConfig&)>& tweak, int threads,
                 const std::function<void(ostsync::HttpOptions&)>& http, const StoreMaker& store)
    : clock_(wallMs()) {
  if (engine == "Postgres") {
    place_.postgresUrl = PgCluster::shared().newDatabase();
  } else {
    place_.sqliteFile = dir_.path() + "/sync.sqlite";
  }
  ostsync::HttpOptions options;
  options.threads = threads;
  // Runs before the database is opened, because the number of connections is worked out from these
  // options.
  if (http) http(options);
  db_ = ostsync::Db::open(place_, threads, ostsync::databaseConnections(options));
  files_ = store ? store(filesDir()) : std::make_unique<ostsync::FolderFileStore>(filesDir());
  ostsync::SyncConfig config;
  // High limits let a test sign in and invite many people; tweak runs afterwards and can lower
  // them again.
  config.signInsPerPeer = 100000;
  config.invitesPerAccount = 100000;
  config.invitesPerProject = 100000;
  // The service reads the harness's clock, so its time stands still unless clock_ is changed.
  config.now = [this] { return clock_.load(); };
  if (tweak) tweak(config);
  service_ = std::make_unique<ostsync::SyncService>(*db_, *files_, mailbox_, config);
  server_ = std::make_unique<ostsync::SyncHttpServer>(*service_, options, nullptr);
  // Binding before the thread starts lets a failure throw from the constructor and has port_ ready
  // before the first call.
  if (const auto why = server_->bind()) throw std::runtime_error(*why);
  port_ = server_->port();
  thread_ = std::thread([this] { server_->run(); });
}

Harness::~Harness() {
  // run must return before the join can finish, and destroying a thread that was not joined would
  // end the process.
  server_->stop();
  thread_.join();
}

namespace {

Reply toReply(const httplib::Result& r) {
  Reply out;
  if (!r) {
    // No HTTP answer at all becomes -1, which no real status can equal. A body that is not a JSON
    // object leaves json empty, while body keeps the text.
    out.status = -1;
    return out;
  }
  out.status = r->status;
  out.body = r->body;
  out.json = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object();
  return out;
}

}  // namespace

// Opens a new connection for each call. The body goes out with POST and DELETE only, and an empty
// token leaves out the authorization header.
Reply Harness::call(const std::string& method, const std::string& path, const QJsonObject& body,
                    const std::string& token) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(30, 0);
  httplib::Headers headers{{"accept", "application/json"}};
  if (!token.empty()) headers.emplace("authorization", "Bearer " + token);
  const std::string text = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
  if (method == "GET") return toReply(client.Get(path.c_str(), headers));
  if (method == "POST") return toReply(client.Post(path.c_str(), headers, text, "application/json"));
  if (method == "DELETE") return toReply(client.Delete(path.c_str(), headers, text, "application/json"));
  throw std::invalid_argument(method);
}

Reply Harness::put(const std::string& path, const std::string& bytes, const std::string& token) {
  httplib::Client client("127.0.0.1", port_);
  // Tens of megabytes hashed and flushed on a loaded machine.
  client.set_read_timeout(120, 0);
  client.set_write_timeout(120, 0);
  httplib::Headers headers{{"authorization", "Bearer " + token}};
  return toReply(client.Put(path.c_str(), headers, bytes, "application/octet-stream"));
}

std::string Harness::signIn(const std::string& email) {
  const Reply start = call("POST", "/auth/start", QJsonObject{{"email", QString::fromStdString(email)}, {"device", "box"}});
  if (start.status != 200) throw std::runtime_error("auth/start: " + start.body);
  // The code exists only in the mail that the first request caused, so it is read between the two
  // requests.
  const std::string code = mailbox_.lastCode(email, "kesp://auth?token=");
  const Reply finish = call("GET", "/auth/finish?token=" + code);
  if (finish.status != 200) throw std::runtime_error("auth/finish: " + finish.body);
  return finish.json.value("token").toString().toStdString();
}

std::string Harness::addMember(const std::string& project, const std::string& inviterToken, const std::string& email,
                               const std::string& role) {
  // Signing in first gives the account the token that accepts the invitation; the same token is
  // returned, now with access to the project.
  const std::string token = signIn(email);
  const Reply invited = call("POST", "/projects/" + project + "/invite",
                             QJsonObject{{"email", QString::fromStdString(email)}, {"role", QString::fromStdString(role)}},
                             inviterToken);
  if (invited.status != 200) throw std::runtime_error("invite: " + invited.body);
  const std::string code = mailbox_.lastCode(email, "kesp://join?invite=");
  const Reply joined = call("POST", "/join", QJsonObject{{"invite", QString::fromStdString(code)}}, token);
  if (joined.status != 200) throw std::runtime_error("join: " + joined.body);
  return token;
}

std::string Harness::createProject(const std::string& token, const std::string& name) {
  const Reply r = call("POST", "/projects", QJsonObject{{"name", QString::fromStdString(name)}}, token);
  if (r.status != 200) throw std::runtime_error("projects: " + r.body);
  return r.json.value("id").toString().toStdString();
}

std::string Harness::userId(const std::string& token) {
  // The status is not checked, so a refused call shows up as an empty id.
  return call("GET", "/me", {}, token).json.value("id").toString().toStdString();
}

std::string Harness::raw(const std::string& bytes, std::chrono::milliseconds timeout) {
  RawConnection c(port_);
  c.send(bytes);
  return c.readUntilClosed(timeout);
}

RawConnection::RawConnection(int port, const std::string& from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && !from.empty()) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot connect from " + from);
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("cannot connect to the service");
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, so the loop continues from there. MSG_NOSIGNAL turns a
    // closed connection into an error instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// received_ grows over the whole connection, so enough sees earlier replies too and may be
// satisfied without any reading. A timeout also returns what has arrived, so the caller must check
// the text.
std::string RawConnection::readUntil(const std::function<bool(const std::string&)>& enough,
                                     std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (enough(received_)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Both an orderly close (0) and an error such as a reset count as closed.
    if (n <= 0) {
      closed_ = true;
      break;
    }
    received_.append(chunk, static_cast<std::size_t>(n));
  }
  return received_;
}

std::string RawConnection::readUntilClosed(std::chrono::milliseconds timeout) {
  // The condition ignores the text and reads closed_, so a call after the close returns at once
  // with everything received.
  return readUntil([&](const std::string&) { return closed_; }, timeout);
}

std::string sha256(const std::string& bytes) { return ostsync::sha256Hex(bytes); }

}  // namespace synctest
