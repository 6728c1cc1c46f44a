// The list of a project with 10,000 and 100,000 kesps (no query, a query with
// conditions and a free word, a free word alone), in this process and over
// HTTP from the real ostrevin-board; the time from starting the board to its
// first filtered list (after a clean stop, after a SIGKILL of the last
// board, and after a SIGKILL of a board that had just saved); and the memory the board holds per kesp. Each is
// printed as a ratio against SQLite doing the same on the same records in the
// same run, with the load average beside it. SQLite gets what a program using
// it would give it: an index on the columns the conditions read, and a reply
// buffer it keeps between lists rather than growing a new one each time.

#include "BenchBoard.h"
#include "BenchLoad.h"
#include "BenchTimes.h"
#include "BoardStore.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace {

constexpr int kSizes[] = {10000, 50000, 100000};
// The sizes at which the lists themselves and the memory are measured; the
// start to a first list is measured at every size.
bool listsMeasuredAt(int kesps) { return kesps != 50000; }
constexpr int kStartTimeoutMs = 120000;
constexpr int kIndexWaitMs = 120000;
constexpr int kPollMs = 20;
constexpr unsigned long kStartPollUs = 500;
constexpr unsigned long kSettleMs = 3000;
constexpr double kListMinSeconds = 2;

struct Kind {
  const char* name;
  const char* query;  // empty: no query
};
constexpr Kind kKinds[] = {{"all", ""}, {"query", "status:open tag:ui login"}, {"word", "login"}};

// A kesp as the board keeps it: a note, where it was made, context, two
// pictures and a little activity (about 1.5 KB of JSON as written).
QJsonObject sampleKesp(int id) {
  static const char* const statuses[] = {"todo", "progress", "review", "done", "backlog", "todo"};
  const QString n = BoardKesps::numberName(id);
  QJsonObject kesp = benchKesp(id,
                               QString("Kesp %1: the %2 button %3 when the form is empty\nSteps: open the page, leave "
                                       "the fields empty, press the button. Expected a hint under the fields.")
                                   .arg(id)
                                   .arg(id % 4 ? "save" : "login")
                                   .arg(id % 3 ? "does nothing" : "flickers"),
                               statuses[id % 6], QString("http://localhost:3000/form?step=%1").arg(id % 7),
                               "Looking into the form's submit handler.");
  kesp.insert("element", "button \"Sign in\"");
  kesp.insert("items", QJsonArray{"Email", "Password", "Sign in"});
  kesp.insert("shotFull", "notes/inbox/" + n + "-full.jpg");
  kesp.insert("point", QJsonObject{{"x", 420}, {"y", 310}, {"vw", 1440}, {"vh", 900}});
  return kesp;
}

// SQLite holding the same kesps: the record's JSON, the columns the query's
// conditions read, and the same lower-case search text the board searches.
class Sqlite {
 public:
  explicit Sqlite(const QString& path) : path_(path) { sqlite3_open(QFile::encodeName(path).constData(), &db_); }
  ~Sqlite() { sqlite3_close(db_); }
  sqlite3* db() const { return db_; }
  const QString& path() const { return path_; }
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  // The list reply's "notes" array, newest first, in a buffer kept from one
  // list to the next (its growth is no part of what SQLite does).
  const std::string& list(const char* where) {
    const std::string sql = std::string("SELECT json FROM kesps") + where + " ORDER BY id DESC";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    out_.clear();
    out_.push_back('[');
    bool first = true;
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!first) out_.push_back(',');
      first = false;
      out_.append(static_cast<const char*>(sqlite3_column_blob(st, 0)), static_cast<size_t>(sqlite3_column_bytes(st, 0)));
    }
    sqlite3_finalize(st);
    out_.push_back(']');
    return out_;
  }

 private:
  std::string out_;
  QString path_;
  sqlite3* db_ = nullptr;
};

const char* sqliteWhere(const Kind& kind) {
  if (!*kind.query) return "";
  if (std::string(kind.name) == "query")
    return " WHERE status IN ('todo','progress') AND tag = 'ui' AND instr(search, 'login') > 0";
  return " WHERE instr(search, 'login') > 0";
}

// A data folder holding one project of `count` kesps, and SQLite beside it.
struct Fixture {
  QTemporaryDir dir;
  QString data;
  QString id;
  QString folder;
  std::unique_ptr<Sqlite> sqlite;
  explicit Fixture(int count) {
    data = dir.path() + "/data";
    folder = dir.path() + "/shop";
    QDir().mkpath(folder);
    {
      BoardStore store(data);
      id = store.registry().addProject({folder, std::nullopt})->id;
    }
    sqlite = std::make_unique<Sqlite>(dir.path() + "/kesps.sqlite");
    sqlite->exec("CREATE TABLE kesps (id INTEGER PRIMARY KEY, status TEXT, tag TEXT, search TEXT, json BLOB)");
    sqlite->exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(sqlite->db(), "INSERT INTO kesps VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
    // Written plainly: this is set-up, not the board's own saving.
    for (int i = 1; i <= count; ++i) {
      const QJsonObject record = sampleKesp(i);
      QFile f(folder + "/notes/inbox/" + BoardKesps::numberName(i) + ".json");
      f.open(QIODevice::WriteOnly);
      f.write(QJsonDocument(record).toJson(QJsonDocument::Indented));
      // Kesps a board keeps were written some time ago.
      f.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1), QFileDevice::FileModificationTime);
      const BNote note = *BNote::parse(record);
      const QByteArray status = note->status.toUtf8(), tag = note->tag.value_or(QString()).toLower().toUtf8();
      const QByteArray search = BoardMatch::KespKeys::textOf(note);
      const QByteArray json = QJsonDocument(record).toJson(QJsonDocument::Compact);
      sqlite3_bind_int64(insert, 1, i);
      sqlite3_bind_text(insert, 2, status.constData(), static_cast<int>(status.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, tag.constData(), static_cast<int>(tag.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, search.constData(), static_cast<int>(search.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert, 5, json.constData(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // The conditions of the query are answered from an index, as any program
    // keeping kesps in SQLite would have it. (No ANALYZE: with its figures
    // of these few tags and statuses SQLite prefers scanning the table.)
    sqlite->exec("CREATE INDEX kesps_tag_status ON kesps (tag, status)");
    sqlite->exec("COMMIT");
  }
};

Fixture& fixture(int count) {
  static std::map<int, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[count];
  if (!f) f = std::make_unique<Fixture>(count);
  return *f;
}

// A figure of /proc/<pid>/status in kB ("VmRSS", "RssAnon", "RssFile").
long statusKb(qint64 pid, const char* field) {
  QFile f(QString("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QRegularExpression re(QString(R"(%1:\s+(\d+) kB)").arg(field));
  const auto m = re.match(QString::fromLatin1(f.readAll()));
  return m.hasMatch() ? m.captured(1).toLong() : 0;
}

long rssKb(qint64 pid) { return statusKb(pid, "VmRSS"); }

std::string target(const Fixture& f, const Kind& kind) {
  return "/__notes/p/" + f.id.toStdString() + "/list" +
         (*kind.query ? "?q=" + QUrl::toPercentEncoding(kind.query).toStdString() : std::string());
}

// The real board on a free port, started on a data folder.
class BoardProcess {
 public:
  explicit BoardProcess(const QString& data) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESP_HOME", data);
    process_.setProcessEnvironment(env);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board", {"serve", "--no-open", "--port", "0"});
    static const QRegularExpression re(R"(127\.0\.0\.1:(\d+))");
    QByteArray out;
    while (port_ == 0 && process_.waitForReadyRead(kStartTimeoutMs)) {
      out += process_.readAllStandardOutput();
      if (const auto m = re.match(QString::fromUtf8(out)); m.hasMatch()) port_ = m.captured(1).toInt();
    }
  }
  ~BoardProcess() {
    process_.terminate();
    if (!process_.waitForFinished(kStartTimeoutMs)) {
      process_.kill();
      process_.waitForFinished(kStartTimeoutMs);
    }
  }
  int port() const { return port_; }
  qint64 pid() const { return process_.processId(); }

 private:
  QProcess process_;
  int port_ = 0;
};

// A plain HTTP/1.1 client on one kept-alive connection that reads a reply
// in large pieces into a body sized once from its Content-Length, so that
// what is timed is the board and the system rather than the client.
class LeanClient {
 public:
  explicit LeanClient(int port) : port_(port) {}
  ~LeanClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  LeanClient(const LeanClient&) = delete;
  LeanClient& operator=(const LeanClient&) = delete;
  // The reply's status (0: failed); its body in `body`.
  int get(const std::string& target, std::string& body) {
    if (fd_ < 0 && !connect()) return 0;
    const std::string ask = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    if (::send(fd_, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) return fail();
    std::string head;
    size_t end;
    char piece[kPiece];
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
      if (n <= 0) return fail();
      head.append(piece, static_cast<size_t>(n));
    }
    const int status = std::atoi(head.c_str() + 9);
    const size_t at = head.find("Content-Length: ");
    if (at == std::string::npos || at > end) return fail();
    const size_t length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
    body.resize(length);
    size_t have = std::min(length, head.size() - end - 4);
    std::memcpy(body.data(), head.data() + end + 4, have);
    while (have < length) {
      const ssize_t n = ::recv(fd_, body.data() + have, length - have, 0);
      if (n <= 0) return fail();
      have += static_cast<size_t>(n);
    }
    return status;
  }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  bool connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail() != 0;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
  }
  int fail() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return 0;
  }
  int port_;
  int fd_ = -1;
};

bool boardBuilt(benchmark::State& state) {
  if (QFileInfo::exists(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board")) return true;
  state.SkipWithError("build the ostrevin-board target first");
  return false;
}

// The list in this process, the index loaded beforehand.
void BM_List(benchmark::State& state, Kind kind) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  BoardStore store(f.data);
  auto p = store.registry().project(f.id);
  ListOptions options;
  if (*kind.query) options.query = BQuery(QString::fromUtf8(kind.query));
  QByteArray reply = store.kesps().listReply(*p, options);  // loads the index
  for (auto _ : state) {
    reply = store.kesps().listReply(*p, options);
    benchmark::DoNotOptimize(reply.data());
  }
  state.counters["reply_MB"] = static_cast<double>(reply.size()) / 1e6;
  state.counters["kesps_listed"] =
      static_cast<double>(QJsonDocument::fromJson(reply).object().value("notes").toArray().size());
}

void BM_Sqlite(benchmark::State& state, Kind kind) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  f.sqlite->list(sqliteWhere(kind));
  for (auto _ : state) benchmark::DoNotOptimize(f.sqlite->list(sqliteWhere(kind)).data());
  const std::string& reply = f.sqlite->list(sqliteWhere(kind));
  state.counters["kesps_listed"] =
      static_cast<double>(QJsonDocument::fromJson(QByteArray::fromStdString(reply)).array().size());
}

void BM_ListOverHttp(benchmark::State& state, Kind kind) {
  if (!boardBuilt(state)) return;
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  BoardProcess board(f.data);
  if (!board.port()) {
    state.SkipWithError("the board did not start");
    return;
  }
  LeanClient client(board.port());
  std::string body;
  client.get(target(f, kind), body);  // the index is loaded
  for (auto _ : state) {
    if (client.get(target(f, kind), body) != 200) state.SkipWithError("the list failed");
  }
  state.counters["reply_MB"] = static_cast<double>(body.size()) / 1e6;
  state.counters["board_RSS_MB"] = static_cast<double>(rssKb(board.pid())) / 1e3;
}

// The index file a board writes of the fixture's kesps, as a board that ran
// before leaves it.
void writeIndexFile(const Fixture& f) {
  const QString indexFile = f.folder + "/notes/.board-index";
  BoardProcess board(f.data);
  QElapsedTimer waited;
  waited.start();
  while (!QFileInfo::exists(indexFile) && waited.elapsed() < kIndexWaitMs) QThread::msleep(kPollMs);
}

// A port no one listens on now, as the application picks one for its board.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The board started on `port` without copying this (large) process first,
// its output dropped (or, with `output`, its standard output into that
// descriptor); its process id, or -1.
pid_t spawnBoard(const QString& data, int port, int output = -1) {
  const QByteArray home = "KESP_HOME=" + QFile::encodeName(data);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "KESP_HOME=", 10) != 0) env.push_back(*e);
  }
  env.push_back(const_cast<char*>(home.constData()));
  env.push_back(nullptr);
  const std::string portText = std::to_string(port);
  const char* program = OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board";
  const char* args[] = {program, "serve", "--no-open", "--port", portText.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, program, &actions, nullptr, const_cast<char* const*>(args), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A save through the board on `port`, answered (its record on the disk):
// a comment on the first kesp, which changes no list the benchmark makes.
bool saveAKesp(const Fixture& f, int port) {
  httplib::Client client("127.0.0.1", port);
  const auto reply = client.Post("/__notes/p/" + f.id.toStdString() + "/comment",
                                 R"({"id":1,"text":"Looked at again after the restart"})", "application/json");
  return reply && reply->status == 200;
}

// From starting the board to its first list (`kind`; null: the project
// list), with the index file the board wrote in an earlier run. As the
// application does, the board is started on a port chosen beforehand and
// asked until it answers.
// `stop`: how each board is ended before the next starts (SIGKILL: as a
// board killed, or gone with its computer, leaves its data). `saved`: each
// board saved a kesp (a comment on it, through its own request, which
// leaves the list as it was) once it answered, and was ended right after,
// so that the folders changed behind its index file.
void startToAnswer(benchmark::State& state, const Kind* kind, int stop = SIGTERM, bool saved = false) {
  if (!boardBuilt(state)) return;
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  writeIndexFile(f);
  const qsizetype expected =
      kind ? QJsonDocument::fromJson(QByteArray::fromStdString(f.sqlite->list(sqliteWhere(*kind)))).array().size() : 0;
  // One start untimed first: the first start after the fixture is written
  // took several times any later one (the files just written still going
  // out to the disk), and its share turned a mean of five into a figure of
  // no start in particular. The timed starts are the everyday start.
  {
    const int port = freePort();
    const pid_t board = spawnBoard(f.data, port);
    std::string body;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kStartTimeoutMs &&
           LeanClient(port).get(kind ? target(f, *kind) : std::string("/__notes/projects"), body) == 0)
      QThread::usleep(kStartPollUs);
    if (saved && !saveAKesp(f, port)) state.SkipWithError("the kesp could not be saved");
    if (board > 0) {
      ::kill(board, stop);
      ::waitpid(board, nullptr, 0);
    }
  }
  for (auto _ : state) {
    const int port = freePort();
    QElapsedTimer t;
    t.start();
    const pid_t board = spawnBoard(f.data, port);
    int status = 0;
    std::string body;
    while (status == 0 && t.elapsed() < kStartTimeoutMs) {
      LeanClient client(port);
      status = client.get(kind ? target(f, *kind) : std::string("/__notes/projects"), body);
      if (status == 0) QThread::usleep(kStartPollUs);
    }
    state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
    if (status != 200 ||
        (kind && QJsonDocument::fromJson(QByteArray::fromStdString(body))["notes"].toArray().size() != expected))
      state.SkipWithError("the list failed");
    if (saved && !saveAKesp(f, port)) state.SkipWithError("the kesp could not be saved");
    if (board > 0) {
      ::kill(board, stop);
      ::waitpid(board, nullptr, 0);
    }
  }
}

void BM_StartToFirstList(benchmark::State& state, Kind kind) { startToAnswer(state, &kind); }
void BM_StartToFirstListAfterKill(benchmark::State& state, Kind kind) { startToAnswer(state, &kind, SIGKILL); }
void BM_StartToFirstListAfterKillOfASaver(benchmark::State& state, Kind kind) {
  startToAnswer(state, &kind, SIGKILL, true);
}

// The same, timed the other way: the board's own "listening" line awaited,
// then one request for the list.
void BM_StartToFirstListAfterLine(benchmark::State& state, Kind kind) {
  if (!boardBuilt(state)) return;
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  writeIndexFile(f);
  const qsizetype expected =
      QJsonDocument::fromJson(QByteArray::fromStdString(f.sqlite->list(sqliteWhere(kind)))).array().size();
  if (expected == 0) {
    state.SkipWithError("THE REFERENCE LIST CAME BACK EMPTY");
    return;
  }
  for (auto _ : state) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const int port = freePort();
    QElapsedTimer t;
    t.start();
    const pid_t board = spawnBoard(f.data, port, pipe[1]);
    ::close(pipe[1]);
    std::string said;
    char buffer[512];
    while (said.find("listening") == std::string::npos || said.find('\n', said.find("listening")) == std::string::npos) {
      const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<size_t>(n));
    }
    std::string body;
    const int status = LeanClient(port).get(target(f, kind), body);
    state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
    ::close(pipe[0]);
    if (status != 200 || QJsonDocument::fromJson(QByteArray::fromStdString(body))["notes"].toArray().size() != expected)
      state.SkipWithError("the list failed or came back other than SQLite's");
    if (board > 0) {
      ::kill(board, SIGTERM);
      ::waitpid(board, nullptr, 0);
    }
  }
}
// The first answer of all: the project list the application asks for to
// know that its board runs.
void BM_StartToFirstAnswer(benchmark::State& state) { startToAnswer(state, nullptr); }

// What any start of the board costs before it reads a kesp: the program
// started (its libraries loaded) and ended at once, run as the board is.
void BM_ProgramStartAlone(benchmark::State& state) {
  if (!boardBuilt(state)) return;
  const char* program = OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board";
  const char* args[] = {program, "help", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawn(&pid, program, &actions, nullptr, const_cast<char* const*>(args), environ) != 0) {
      state.SkipWithError("the board could not be started");
      break;
    }
    ::waitpid(pid, nullptr, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

// SQLite's counterpart: opening the file and the first list.
void BM_SqliteStartToFirstList(benchmark::State& state, Kind kind) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Sqlite db(f.sqlite->path());
    benchmark::DoNotOptimize(db.list(sqliteWhere(kind)).size());
  }
}

// The sqlite3 program (Debian's sqlite3), the counterpart of a program
// started to its first answer: it starts, opens the file and runs the same
// indexed query, its rows read through a pipe as the board's reply is read
// from its socket.
constexpr const char* kSqliteProgram = "/usr/bin/sqlite3";

std::string sqliteQuery(const Kind& kind) {
  return std::string("SELECT json FROM kesps") + sqliteWhere(kind) + " ORDER BY id DESC";
}

// The rows the program wrote (one a line), or -1 when it failed.
qsizetype runSqliteProgram(const Fixture& f, const std::string& query) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  const QByteArray file = QFile::encodeName(f.sqlite->path());
  const char* args[] = {kSqliteProgram, "-readonly", file.constData(), query.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, kSqliteProgram, &actions, nullptr, const_cast<char* const*>(args), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  qsizetype lines = 0;
  char piece[64 * 1024];
  ssize_t n;
  while (spawned == 0 && (n = ::read(out[0], piece, sizeof piece)) > 0) lines += std::count(piece, piece + n, '\n');
  ::close(out[0]);
  int status = -1;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? lines : -1;
}

void BM_Sqlite3ProgramToFirstList(benchmark::State& state, Kind kind) {
  if (!QFileInfo::exists(kSqliteProgram)) {
    state.SkipWithError("install sqlite3 (the program) first");
    return;
  }
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  const std::string query = sqliteQuery(kind);
  const QByteArray reply = QByteArray::fromStdString(f.sqlite->list(sqliteWhere(kind)));
  const qsizetype expected = QJsonDocument::fromJson(reply).array().size();
  for (auto _ : state) {
    if (runSqliteProgram(f, query) != expected) state.SkipWithError("the sqlite3 program's list failed");
  }
}

// The shared libraries a program loads at its start (the dynamic loader
// asked to list them and stop), the loader itself and the kernel's vDSO
// left out.
int sharedLibraries(const char* program) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LD_TRACE_LOADED_OBJECTS", "1");
  p.setProcessEnvironment(env);
  p.start(QString::fromUtf8(program), {});
  if (!p.waitForFinished(kStartTimeoutMs)) return 0;
  int count = 0;
  for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
    if (line.contains("=>") && !line.contains("linux-vdso")) ++count;
  }
  return count;
}

// The board's own part of its start, in this process as the serving board
// does it: opening the data folder, the background loading started, and the
// project's first list (its index loaded from the index file). The loading
// and looking that go on in the background after that are not timed.
void BM_LoadToFirstList(benchmark::State& state, Kind kind) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  writeIndexFile(f);
  ListOptions options;
  if (*kind.query) options.query = BQuery(QString::fromUtf8(kind.query));
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    BoardStore store(f.data);
    store.housekeeping().startBackgroundWork();
    auto p = store.registry().project(f.id);
    benchmark::DoNotOptimize(store.kesps().listReply(*p, options).size());
    state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
  }
}

// What the board process holds for the kesps, per kesp: its resident
// memory once loaded (and its records looked at) less that of a board with
// one empty project, beside the size of the SQLite file per kesp. Resident
// memory is split into the board's own (anonymous: its heap, which only
// swapping could take back) and the pages of files it maps (the index file,
// whose clean pages the system shares with its file cache and may drop).
struct Held {
  long rss = 0, anon = 0, file = 0;  // kB
};

// `indexFile`: for a start without one, the index file the board writes
// once loaded, waited for before the settling.
Held loadedRss(const QString& data, const std::string& list, const QString& indexFile = {}) {
  const int port = freePort();
  const pid_t board = spawnBoard(data, port);
  if (board <= 0) return {};
  QElapsedTimer t;
  t.start();
  std::string body;
  int status = 0;
  while (status == 0 && t.elapsed() < kStartTimeoutMs) {
    LeanClient client(port);
    status = client.get(list, body);
    if (status == 0) QThread::usleep(kStartPollUs);
  }
  // A first start holds what it read of the records until its index file
  // is written, which a busy disk may take a while to do.
  while (!indexFile.isEmpty() && !QFileInfo::exists(indexFile) && t.elapsed() < kIndexWaitMs) QThread::msleep(kPollMs);
  // The records are looked at in the background meanwhile.
  QThread::msleep(kSettleMs);
  const Held held{statusKb(board, "VmRSS"), statusKb(board, "RssAnon"), statusKb(board, "RssFile")};
  ::kill(board, SIGTERM);
  ::waitpid(board, nullptr, 0);
  return status == 200 ? held : Held{};
}

void BM_Memory(benchmark::State& state) {
  if (!boardBuilt(state)) return;
  const int count = static_cast<int>(state.range(0));
  Fixture& f = fixture(count);
  static Fixture empty(0);
  // A first start, before any index file: the board reads every record to
  // make its keys, and keeps what that reading left in its memory.
  for (const Fixture* x : {&f, &empty}) QFile::remove(x->folder + "/notes/.board-index");
  const Held emptyFirst = loadedRss(empty.data, target(empty, kKinds[0]), empty.folder + "/notes/.board-index");
  const Held fullFirst = loadedRss(f.data, target(f, kKinds[0]), f.folder + "/notes/.board-index");
  writeIndexFile(f);
  writeIndexFile(empty);
  // One more start, after which the index files also hold the folders'
  // times (the folders were new when the boards above wrote them) and a
  // board has nothing left to rewrite once loaded.
  loadedRss(f.data, target(f, kKinds[0]));
  loadedRss(empty.data, target(empty, kKinds[0]));
  Held held;
  for (auto _ : state) {
    // The index files of earlier runs are in place.
    const Held base = loadedRss(empty.data, target(empty, kKinds[0]));
    const Held full = loadedRss(f.data, target(f, kKinds[0]));
    if (base.rss <= 0 || full.rss <= 0) state.SkipWithError("the board did not answer");
    held = Held{full.rss - base.rss, full.anon - base.anon, full.file - base.file};
  }
  state.counters["board_bytes_per_kesp"] = static_cast<double>(held.rss) * 1024 / count;
  state.counters["board_own_bytes_per_kesp"] = static_cast<double>(held.anon) * 1024 / count;
  state.counters["board_file_bytes_per_kesp"] = static_cast<double>(held.file) * 1024 / count;
  state.counters["sqlite_bytes_per_kesp"] = static_cast<double>(QFileInfo(f.sqlite->path()).size()) / count;
  state.counters["board_own_from_records_bytes_per_kesp"] = static_cast<double>(fullFirst.anon - emptyFirst.anon) * 1024 / count;
  state.counters["board_from_records_MB"] = static_cast<double>(fullFirst.rss) / 1024;
}

// The board over many short connections, as clients that connect for each
// request make them: its own (anonymous) memory and its threads once loaded
// from its index file, then after lists and searches each on a connection
// of its own, with a pause now and then long enough for the index file's
// pages to be let go, and again once the board has been idle a while.
// Printed per connection: what a long-running board would gain with every
// client that comes and goes (goal: nothing that lasts).
constexpr int kShortConnections = 100;
constexpr int kConnectionsBetweenPauses = 10;
constexpr unsigned long kPauseMs = 1200;
constexpr unsigned long kIdleMs = 11000;

long statusCount(qint64 pid, const char* field) {
  QFile f(QString("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QRegularExpression re(QString(R"(%1:\s+(\d+))").arg(field));
  const auto m = re.match(QString::fromLatin1(f.readAll()));
  return m.hasMatch() ? m.captured(1).toLong() : 0;
}

void BM_MemoryOverConnections(benchmark::State& state) {
  if (!boardBuilt(state)) return;
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  writeIndexFile(f);
  const Kind search{"ids", "login"};
  long anonBefore = 0, anonAfter = 0, anonIdle = 0, threadsBefore = 0, threadsAfter = 0;
  for (auto _ : state) {
    const int port = freePort();
    const pid_t board = spawnBoard(f.data, port);
    std::string body;
    QElapsedTimer t;
    t.start();
    int status = 0;
    while (status == 0 && t.elapsed() < kStartTimeoutMs) {
      status = LeanClient(port).get(target(f, kKinds[0]), body);
      if (status == 0) QThread::usleep(kStartPollUs);
    }
    QThread::msleep(kSettleMs);
    anonBefore = statusKb(board, "RssAnon");
    threadsBefore = statusCount(board, "Threads");
    for (int i = 0; i < kShortConnections && status == 200; ++i) {
      status = LeanClient(port).get(i % 2 ? target(f, kKinds[0]) : target(f, search) + "&only=ids", body);
      if (i % kConnectionsBetweenPauses == kConnectionsBetweenPauses - 1) QThread::msleep(kPauseMs);
    }
    anonAfter = statusKb(board, "RssAnon");
    threadsAfter = statusCount(board, "Threads");
    QThread::msleep(kIdleMs);
    anonIdle = statusKb(board, "RssAnon");
    if (board > 0) {
      ::kill(board, SIGTERM);
      ::waitpid(board, nullptr, 0);
    }
    if (status != 200) state.SkipWithError("the board did not answer");
  }
  state.counters["board_own_MB_before"] = static_cast<double>(anonBefore) / 1024;
  state.counters["bytes_per_connection"] = static_cast<double>(anonAfter - anonBefore) * 1024 / kShortConnections;
  state.counters["bytes_per_connection_idle"] = static_cast<double>(anonIdle - anonBefore) * 1024 / kShortConnections;
  state.counters["threads_added"] = static_cast<double>(threadsAfter - threadsBefore);
}

void registerAll() {
  benchmark::RegisterBenchmark("BM_ProgramStartAlone", BM_ProgramStartAlone)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(20);
  for (const int n : kSizes) {
    for (const Kind& kind : kKinds) {
      if (!listsMeasuredAt(n)) break;
      const std::string suffix = std::string("/") + kind.name;
      // At least two seconds each: the first list of 100,000 kesps in a
      // process (its reply's fresh memory) can take longer than the library's
      // usual half second alone, which would leave one iteration as the figure.
      benchmark::RegisterBenchmark(("BM_List" + suffix).c_str(), BM_List, kind)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(kListMinSeconds);
      benchmark::RegisterBenchmark(("BM_Sqlite" + suffix).c_str(), BM_Sqlite, kind)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(kListMinSeconds);
      benchmark::RegisterBenchmark(("BM_ListOverHttp" + suffix).c_str(), BM_ListOverHttp, kind)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    for (const Kind& kind : {kKinds[0], kKinds[1]}) {
      const std::string suffix = std::string("/") + kind.name;
      benchmark::RegisterBenchmark(("BM_StartToFirstList" + suffix).c_str(), BM_StartToFirstList, kind)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(5);
      benchmark::RegisterBenchmark(("BM_StartToFirstListAfterKill" + suffix).c_str(), BM_StartToFirstListAfterKill, kind)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(5);
      benchmark::RegisterBenchmark(("BM_StartToFirstListAfterKillOfASaver" + suffix).c_str(),
                                   BM_StartToFirstListAfterKillOfASaver, kind)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(5);
      benchmark::RegisterBenchmark(("BM_StartToFirstListAfterLine" + suffix).c_str(), BM_StartToFirstListAfterLine, kind)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(5);
      benchmark::RegisterBenchmark(("BM_SqliteStartToFirstList" + suffix).c_str(), BM_SqliteStartToFirstList, kind)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("BM_Sqlite3ProgramToFirstList" + suffix).c_str(), BM_Sqlite3ProgramToFirstList,
                                   kind)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("BM_LoadToFirstList" + suffix).c_str(), BM_LoadToFirstList, kind)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(3);
    }
    benchmark::RegisterBenchmark("BM_StartToFirstAnswer", BM_StartToFirstAnswer)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
    if (!listsMeasuredAt(n)) continue;
    benchmark::RegisterBenchmark("BM_Memory", BM_Memory)->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("BM_MemoryOverConnections", BM_MemoryOverConnections)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  registerAll();
  BenchTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios against SQLite on the same kesps, load average %.2f (goal: lists at most 1)\n", loadAverage());
  if (const double alone = reporter.ms("BM_ProgramStartAlone"); alone > 0)
    std::printf("the board program started and ended at once (any start costs this first): %.1f ms\n", alone);
  std::printf("shared libraries loaded at start: the board program %d, the sqlite3 program %d\n",
              sharedLibraries(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board"), sharedLibraries(kSqliteProgram));
  for (const int n : kSizes) {
    const std::string size = "/" + std::to_string(n);
    for (const Kind& kind : kKinds) {
      const double sqlite = reporter.ms(std::string("BM_Sqlite/") + kind.name + size);
      const double ours = reporter.ms(std::string("BM_List/") + kind.name + size);
      const double http = reporter.ms(std::string("BM_ListOverHttp/") + kind.name + size);
      if (sqlite <= 0) continue;
      std::printf("list %-5s %6d kesps: SQLite %7.2f ms, in process %7.2f ms (%.2f), over HTTP %7.2f ms (%.2f)\n",
                  kind.name, n, sqlite, ours, ours / sqlite, http, http / sqlite);
    }
    for (const Kind& kind : {kKinds[0], kKinds[1]}) {
      const std::string name = std::string("/") + kind.name + size;
      const double start = reporter.ms("BM_StartToFirstList" + name);
      const double sqliteStart = reporter.ms("BM_SqliteStartToFirstList" + name);
      const double load = reporter.ms("BM_LoadToFirstList" + name);
      const double program = reporter.ms("BM_Sqlite3ProgramToFirstList" + name);
      if (start > 0 && sqliteStart > 0 && program > 0)
        std::printf("start to first list %-5s %6d kesps: board %.1f ms (its own load and list in process %.1f ms); "
                    "the sqlite3 program started, opening and querying %.1f ms (%.2f, goal at most 2); "
                    "SQLite in process, open and query %.1f ms (%.2f)\n",
                    kind.name, n, start, load, program, start / program, sqliteStart, start / sqliteStart);
      if (const double killed = reporter.ms("BM_StartToFirstListAfterKill" + name); killed > 0 && program > 0)
        std::printf("start to first list %-5s %6d kesps, each start after a SIGKILL of the last board: %.1f ms; "
                    "/ the sqlite3 program %.2f (goal at most 2: %s)\n",
                    kind.name, n, killed, killed / program, killed / program <= 2 ? "met" : "NOT MET");
      // The start after a clean stop is what a start after a kill can come down to.
      if (const double saver = reporter.ms("BM_StartToFirstListAfterKillOfASaver" + name); saver > 0 && program > 0)
        std::printf("start to first list %-5s %6d kesps, each start after a SIGKILL of a board that had just saved a "
                    "kesp: %.1f ms; / the sqlite3 program %.2f (goal at most 2: %s); / the start after a clean stop "
                    "%.2f\n",
                    kind.name, n, saver, saver / program, saver / program <= 2 ? "met" : "NOT MET",
                    start > 0 ? saver / start : 0.0);
      if (const double line = reporter.ms("BM_StartToFirstListAfterLine" + name); line > 0 && program > 0)
        std::printf("start to first list %-5s %6d kesps, timed from the board's own listening line: %.1f ms; "
                    "/ the sqlite3 program %.2f (goal at most 2: %s)\n",
                    kind.name, n, line, line / program, line / program <= 2 ? "met" : "NOT MET");
    }
    if (const double answer = reporter.ms("BM_StartToFirstAnswer" + size); answer > 0)
      std::printf("start to first answer %6d kesps: board %.1f ms (goal at 10,000: 50 ms)\n", n, answer);
    const double held = reporter.counter("BM_Memory" + size, "board_bytes_per_kesp");
    const double own = reporter.counter("BM_Memory" + size, "board_own_bytes_per_kesp");
    const double mapped = reporter.counter("BM_Memory" + size, "board_file_bytes_per_kesp");
    const double file = reporter.counter("BM_Memory" + size, "sqlite_bytes_per_kesp");
    if (held > 0 && file > 0)
      std::printf("memory %6d kesps: board's own (anonymous) %.0f bytes per kesp (goal at 100,000: at most 1,024); "
                  "resident in all %.0f, of which mapped index file pages %.0f; SQLite file %.0f\n",
                  n, own, held, mapped, file);
    if (const double first = reporter.counter("BM_Memory" + size, "board_own_from_records_bytes_per_kesp"); first > 0)
      std::printf("memory %6d kesps, a first start from the records alone: board's own %.0f bytes per kesp, "
                  "resident in all %.1f MB\n",
                  n, first, reporter.counter("BM_Memory" + size, "board_from_records_MB"));
    const std::string over = "BM_MemoryOverConnections" + size;
    if (const double before = reporter.counter(over, "board_own_MB_before"); before > 0)
      std::printf("memory %6d kesps over %d short connections: board's own %.1f MB before, then %.0f bytes more per "
                  "connection, %.0f once idle (goal: none that lasts); threads added %.0f\n",
                  n, kShortConnections, before, reporter.counter(over, "bytes_per_connection"),
                  reporter.counter(over, "bytes_per_connection_idle"), reporter.counter(over, "threads_added"));
  }
  benchmark::Shutdown();
  return 0;
}
