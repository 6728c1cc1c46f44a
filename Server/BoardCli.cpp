#include "BoardCli.h"

#include "AgentText.h"
#include "Board.h"
#include "BoardFiles.h"
#include "BoardHttp.h"
#include "BoardLog.h"
#include "BoardMedia.h"
#include "BoardPeer.h"
#include "BoardStopWatch.h"
#include "BoardSync.h"
#include "Routes.h"
#include "records/BoardRecords.h"
#include "records/RoleWords.h"
#include "platform/AtomicFile.h"
#include "platform/Env.h"
#include "platform/UniqueFd.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMimeDatabase>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <netinet/in.h>
#include <signal.h>
#include <cstdio>
#include <cstring>
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kDefaultPort = 7790;
constexpr auto kProbeTimeout = 1500ms;
constexpr auto kRequestTimeout = 30s;
// A report whose answer was lost (the board stopped in between) is sent
// again, with the same save id, while the board comes back: this often, at
// this pause.
constexpr int kResendTries = 10;
constexpr auto kResendPause = 1s;
constexpr int kLargeAllocation = 1024 * 1024;
constexpr int kKeptFree = 4 * 1024 * 1024;
// How long a command waits for another one that works on the data directly,
// and a starting board for such a command to finish.
constexpr auto kDirectLockWait = 5s;
constexpr auto kServeLockWait = 5s;
const QString kDefaultListQuery = QStringLiteral("status:active,backlog");
// A report's files travel as Base64 in one request, which the board takes up
// to 64 MB: the files together stay well under it.
constexpr qint64 kMaxReportFiles = 44LL * 1024 * 1024;

void print(const QString& text) {
  const QByteArray bytes = text.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

void printJson(const QJsonObject& o) {
  const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Indented);
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

int fail(const QString& message) {
  std::fflush(stdout);
  const QByteArray bytes = (QStringLiteral("ostrevin: ") + message + QLatin1Char('\n')).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  return 1;
}

const char* const kUsage =
    "usage: ostrevin <command> [--json] [--port N]\n"
    "  init [folder]               make this folder (or the one named) a project\n"
    "  add <folder> [--name NAME]  add a folder as a project\n"
    "  projects                    list the projects\n"
    "  list [query] [--project ID] list kesps (default: status:active,backlog)\n"
    "  show <n> [--project ID]     show one kesp with the paths of its files\n"
    "  progress <n> [text]         claim a kesp: it is In Progress, yours\n"
    "  review <n> <what you changed> [--picture FILE]... [--clip FILE]\n"
    "         [--verdict pass|partial|fail|not-reproduced] [--test TEXT]\n"
    "                              report a fix: the kesp is Ready to check\n"
    "  comment <n> <text> [--picture FILE]...  ask or remark, status unchanged\n"
    "  serve [--no-open] [--port N] run the board\n"
    "  --frame <video> <seconds | t0-t1> <out.png> [--count n] [--crop x0,y0,x1,y1]\n"
    "                              a video's exact frame at a time, or a sheet of\n"
    "                              frames over a range (a kesp's clip or any video)\n";

int usage(const QString& problem = {}) {
  if (!problem.isEmpty()) fail(problem);
  std::fputs(kUsage, stderr);
  return 2;
}

std::optional<int> parsePort(const QString& text) {
  static const QRegularExpression re(QStringLiteral(R"(^[+-]?\d{1,9}$)"));
  if (!re.match(text).hasMatch()) return std::nullopt;
  const int port = text.toInt();
  if (port < 0 || port > 65535) return std::nullopt;
  return port;
}

// --- Access to the board -----------------------------------------------------

// The address of a request as it goes on the wire: what the callers built is
// already encoded, but a space, a plus or a byte outside ASCII that slipped
// through is encoded here, so the board reads the value that was meant.
std::string wireTarget(const QString& target) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : target.toUtf8()) {
    if (c >= 0x80 || c <= 0x20 || c == '+' || c == '\'' || c == ',' || c == ';' || c == 0x7f) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One request to the board on the loopback, each on a connection of its own,
// within a deadline for the connect and one for the whole exchange.
class HttpAccess final : public BoardAccess {
 public:
  explicit HttpAccess(int port) : port_(port) {}
  bool remote() const override { return true; }

  bool answers() {
    const BoardReply r = exchange("GET", QStringLiteral("/__notes/projects"), {}, kProbeTimeout);
    return r.status > 0 && r.object().value(QStringLiteral("projects")).isArray();
  }
  // Why the program listening on the port is not this user's board, when
  // another user's program holds it.
  const QString& foreign() const { return foreign_; }

  BoardReply call(const QByteArray& method, const QString& target, const QJsonObject& body) override {
    return exchange(method, target, body, kRequestTimeout);
  }

 private:
  // The largest answer read: a list of every kesp of a big project, or a
  // recording, stays far below it.
  static constexpr std::uint64_t kAnswerLimit = 1ull << 30;

  BoardReply exchange(const QByteArray& method, const QString& target, const QJsonObject& body,
                      std::chrono::milliseconds timeout) {
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    namespace http = beast::http;
    asio::io_context io;
    beast::tcp_stream stream(io);
    http::request<http::string_body> req(method == "POST" ? http::verb::post : http::verb::get, wireTarget(target), 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(http::field::connection, "close");
    if (method == "POST") {
      req.set(http::field::content_type, "application/json");
      req.body() = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
      req.prepare_payload();
    }
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kAnswerLimit);
    beast::error_code failed;
    bool answered = false;
    stream.expires_after(std::min<std::chrono::milliseconds>(kProbeTimeout, timeout));
    stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port_)),
                         [&](beast::error_code ec) {
                           if (ec) return void(failed = ec);
                           // Another user may listen on the port once the board is gone: what it
                           // answers is not this user's kesps, and nothing is sent to it.
                           if (!ownListener(stream.socket())) return void(failed = asio::error::access_denied);
                           stream.expires_after(timeout);
                           http::async_write(stream, req, [&](beast::error_code ec2, std::size_t) {
                             if (ec2) return void(failed = ec2);
                             http::async_read(stream, buffer, parser, [&](beast::error_code ec3, std::size_t) {
                               if (ec3) return void(failed = ec3);
                               answered = true;
                             });
                           });
                         });
    io.run();
    BoardReply reply;
    if (!answered || failed) {
      reply.status = 0;
      reply.body = errorBody(foreign_.isEmpty() ? QStringLiteral("the board does not answer on port %1").arg(port_) : foreign_);
      return reply;
    }
    auto& res = parser.get();
    reply.status = static_cast<int>(res.result_int());
    const auto type = res.find(http::field::content_type);
    reply.contentType = type == res.end() ? QByteArray() : QByteArray(type->value().data(), static_cast<qsizetype>(type->value().size()));
    reply.body = QByteArray(res.body().data(), static_cast<qsizetype>(res.body().size()));
    return reply;
  }

  bool ownListener(const boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec1, ec2;
    const auto own = socket.local_endpoint(ec1);
    const auto board = socket.remote_endpoint(ec2);
    if (ec1 || ec2 || !own.address().is_v4() || !board.address().is_v4()) {
      foreign_ = QStringLiteral("cannot tell who listens on port %1: ostrevin does not talk to it").arg(port_);
      return false;
    }
    const auto uid = loopbackListenerUid(htonl(own.address().to_v4().to_uint()), htons(own.port()),
                                         htonl(board.address().to_v4().to_uint()), htons(board.port()));
    if (uid && *uid == ::geteuid()) return true;
    if (!uid) {
      foreign_ = QStringLiteral("cannot tell who listens on port %1: ostrevin does not talk to it").arg(port_);
    } else {
      const struct passwd* pw = ::getpwuid(*uid);
      const QString who = pw ? QStringLiteral("%1 (uid %2)").arg(QString::fromLocal8Bit(pw->pw_name)).arg(*uid)
                             : QStringLiteral("uid %1").arg(*uid);
      foreign_ = QStringLiteral("port %1 is held by another user, %2, not by your board: ostrevin does not talk to it")
                     .arg(port_)
                     .arg(who);
    }
    return false;
  }

  static QByteArray errorBody(const QString& message) {
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact);
  }
  int port_;
  QString foreign_;
};

// Who may write the data folder: one serving board, or one command working
// on the data directly, never two of them at once. Each keeps kesps in
// memory and rewrites a kesp from its own copy, so a change written beside
// it would be lost at its next change.
class DataLock {
 public:
  enum class Mode { Shared, Alone };
  DataLock(const QString& data, Mode mode, std::chrono::milliseconds wait) {
    QDir().mkpath(data);
    const QByteArray file = QFile::encodeName(data + QStringLiteral("/board.lock"));
    fd_.reset(::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_) {
      problem_ = QString::fromLocal8Bit(std::strerror(errno));
      return;
    }
    const int op = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      held_ = ::flock(fd_.get(), op) == 0;
      if (held_ || errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(kLockRetry);
    }
  }
  bool held() const { return held_; }
  // Why the lock file could not be opened; empty when it was.
  const QString& problem() const { return problem_; }

 private:
  static constexpr auto kLockRetry = 20ms;
  platform::UniqueFd fd_;
  bool held_ = false;
  QString problem_;
};

class DirectAccess final : public BoardAccess {
 public:
  DirectAccess(const QString& dataFolder, std::unique_ptr<DataLock> lock)
      : lock_(std::move(lock)), store_(dataFolder, &events_), board_{store_, events_} {
    addBoardRoutes(router_, board_);
  }
  bool remote() const override { return false; }

  BoardReply call(const QByteArray& method, const QString& target, const QJsonObject& body) override {
    auto request = BoardRequest::make(method, target.toUtf8());
    if (!request) return BoardReply::error(request.error());
    request->body = body;
    return router_.dispatch(*request);
  }

 private:
  std::unique_ptr<DataLock> lock_;  // held until the store is gone
  EventHub events_;
  BoardStore store_;
  Board board_;
  BoardRouter router_;
};

// Stands in for the board when its data may not be touched: every request
// is refused with the reason.
class RefusedAccess final : public BoardAccess {
 public:
  explicit RefusedAccess(QString reason) : reason_(std::move(reason)) {}
  bool remote() const override { return false; }
  BoardReply call(const QByteArray&, const QString&, const QJsonObject&) override {
    return BoardReply::error(503, reason_);
  }

 private:
  QString reason_;
};

QString encodedSegment(const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

// A reply's object, or its error as a failure.
Result<QJsonObject> objectOf(const BoardReply& reply) {
  const QJsonObject o = reply.object();
  if (o.value(QStringLiteral("error")).isString()) return BoardError{reply.status, o.value(QStringLiteral("error")).toString()};
  if (!reply.contentType.startsWith("application/json") || o.isEmpty())
    return BoardError{reply.status, QStringLiteral("bad answer from the board (HTTP %1)").arg(reply.status)};
  return o;
}

// --- Commands ------------------------------------------------------------------

struct Options {
  QStringList words;
  bool json = false;
  std::optional<int> port;
  std::optional<QString> project;
  std::optional<QString> name;
  bool noOpen = false;
  QStringList pictures;
  std::optional<QString> clip;
  std::optional<QString> verdict;
  std::optional<QString> test;
};

Result<Options> readOptions(const QStringList& args) {
  Options o;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args.at(i);
    const auto value = [&](const char* option) -> Result<QString> {
      if (i + 1 >= args.size()) return badRequest(QStringLiteral("%1 needs a value").arg(QLatin1String(option)));
      return args.at(++i);
    };
    if (a == QLatin1String("--json")) {
      o.json = true;
    } else if (a == QLatin1String("--no-open")) {
      o.noOpen = true;
    } else if (a == QLatin1String("--port")) {
      auto v = value("--port");
      if (!v) return v.error();
      o.port = parsePort(*v);
      if (!o.port) return badRequest(QStringLiteral("--port needs a port number, not %1").arg(*v));
    } else if (a == QLatin1String("--project") || a == QLatin1String("-p")) {
      auto v = value("--project");
      if (!v) return v.error();
      o.project = *v;
    } else if (a == QLatin1String("--name")) {
      auto v = value("--name");
      if (!v) return v.error();
      o.name = *v;
    } else if (a == QLatin1String("--picture")) {
      auto v = value("--picture");
      if (!v) return v.error();
      o.pictures.append(*v);
    } else if (a == QLatin1String("--clip")) {
      auto v = value("--clip");
      if (!v) return v.error();
      o.clip = *v;
    } else if (a == QLatin1String("--verdict")) {
      auto v = value("--verdict");
      if (!v) return v.error();
      o.verdict = *v;
    } else if (a == QLatin1String("--test")) {
      auto v = value("--test");
      if (!v) return v.error();
      o.test = *v;
    } else if (a == QLatin1String("--")) {
      o.words += args.mid(i + 1);
      break;
    } else if (a.startsWith(QLatin1String("--"))) {
      return badRequest(QStringLiteral("unknown option %1").arg(a));
    } else {
      o.words.append(a);
    }
  }
  return o;
}

int boardPort(const Options& o) {
  if (o.port) return *o.port;
  if (const auto env = kespEnv(QStringLiteral("BOARD_PORT"))) {
    if (const auto p = parsePort(*env); p && *p > 0) return *p;
  }
  return kDefaultPort;
}

// A serving board notes its port in its data folder, so that the command
// line finds it on whatever port the application chose. Working on the data
// directly while a board runs would leave the board with stale copies.
QString portFile(const QString& data) { return data + QStringLiteral("/board.port"); }

void notePort(const QString& data, int port) {
  const QJsonObject o{{QStringLiteral("port"), port}, {QStringLiteral("pid"), static_cast<qint64>(::getpid())}};
  QString error;
  if (!platform::writeFileAtomically(portFile(data), QJsonDocument(o).toJson(QJsonDocument::Compact), &error, kBoardFileMode))
    boardLog(QStringLiteral("cannot note the port in %1: %2").arg(portFile(data), error));
}

void forgetPort(const QString& data) {
  QFile f(portFile(data));
  if (!f.open(QIODevice::ReadOnly)) return;
  const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
  f.close();
  if (o.value(QStringLiteral("pid")).toInteger() == static_cast<qint64>(::getpid())) QFile::remove(portFile(data));
}

// The ports where this data folder's board may answer, in the order to try.
QList<int> boardPorts(const Options& o, const QString& data) {
  if (o.port) return {*o.port};
  if (const auto env = kespEnv(QStringLiteral("BOARD_PORT"))) {
    if (const auto p = parsePort(*env); p && *p > 0) return {*p};
  }
  QList<int> ports;
  QFile f(portFile(data));
  if (f.open(QIODevice::ReadOnly)) {
    const QJsonValue v = QJsonDocument::fromJson(f.read(4096)).object().value(QStringLiteral("port"));
    if (const auto p = v.isDouble() ? parsePort(QString::number(v.toInteger())) : std::nullopt; p && *p > 0) ports.append(*p);
  }
  if (!ports.contains(kDefaultPort)) ports.append(kDefaultPort);
  return ports;
}

// The board that noted its port in the data folder, while that process
// still runs as a board.
struct NotedBoard {
  qint64 pid = 0;
  int port = 0;
};

std::optional<NotedBoard> runningBoard(const QString& data) {
  QFile f(portFile(data));
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonObject o = QJsonDocument::fromJson(f.read(4096)).object();
  const qint64 pid = o.value(QStringLiteral("pid")).toInteger();
  if (pid <= 1 || pid == static_cast<qint64>(::getpid())) return std::nullopt;
  // A board that ended without tidying up leaves the file behind, and its
  // number may have gone to another program since.
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (!cmdline.open(QIODevice::ReadOnly)) return std::nullopt;
  const QList<QByteArray> args = cmdline.read(8192).split('\0');
  if (args.isEmpty() || !args.first().endsWith("ostrevin-board") || !args.contains("serve")) return std::nullopt;
  return NotedBoard{pid, static_cast<int>(o.value(QStringLiteral("port")).toInteger())};
}

QString priorityWord(qint64 p) {
  static const char* const names[] = {"", "urgent", "high", "medium", "low"};
  return p >= 1 && p <= 4 ? QLatin1String(names[p]) : QString();
}

QString absolutePath(const QString& path) { return QDir::cleanPath(QDir::current().absoluteFilePath(path)); }

QString projectFolder(const QJsonObject& project) {
  const QString dir = project.value(QStringLiteral("dir")).toString();
  return dir.endsWith(QStringLiteral("/notes")) ? dir.left(dir.size() - 6) : dir;
}

// The project the command is about: --project, else the one whose folder
// holds the working folder (the deepest, when folders nest), else the
// board's only project. What the board learned from the person's saves is no
// evidence here: an agent in a folder of no project must not take one of
// several projects' kesps for its own.
Result<QJsonObject> chooseProject(BoardAccess& access, const Options& o) {
  auto reply = objectOf(access.call("GET", QStringLiteral("/__notes/projects")));
  if (!reply) return reply.error();
  const QJsonArray projects = reply->value(QStringLiteral("projects")).toArray();
  QString wanted;
  if (o.project) {
    wanted = *o.project;
  } else {
    const QString cwd = QDir::currentPath();
    qsizetype deepest = 0;
    for (const QJsonValue& p : projects) {
      const QString folder = projectFolder(p.toObject());
      if (folder.size() <= deepest || !(cwd == folder || cwd.startsWith(folder + QLatin1Char('/')))) continue;
      wanted = p.toObject().value(QStringLiteral("id")).toString();
      deepest = folder.size();
    }
  }
  if (wanted.isEmpty() && projects.size() == 1) wanted = projects.first().toObject().value(QStringLiteral("id")).toString();
  if (wanted.isEmpty()) {
    QStringList ids;
    for (const QJsonValue& p : projects) ids.append(p.toObject().value(QStringLiteral("id")).toString());
    return badRequest(QStringLiteral("no project holds %1: run `ostrevin init` in the project's folder, or pass --project "
                                     "with one of: %2")
                          .arg(QDir::currentPath(), ids.isEmpty() ? QStringLiteral("(none yet)") : ids.join(QStringLiteral(", "))));
  }
  for (const QJsonValue& p : projects) {
    const QJsonObject project = p.toObject();
    if (project.value(QStringLiteral("id")).toString() == wanted ||
        project.value(QStringLiteral("aliases")).toArray().contains(QJsonValue(wanted)))
      return project;
  }
  return notFound(QStringLiteral("there is no project %1").arg(wanted));
}

int addFolder(BoardAccess& access, const Options& o, const QString& folder, bool init) {
  QJsonObject body{{QStringLiteral("path"), absolutePath(folder)}};
  if (o.name) body.insert(QStringLiteral("name"), *o.name);
  auto reply = objectOf(access.call("POST", QStringLiteral("/__notes/projects/add"), body));
  if (!reply) return fail(QStringLiteral("not added: ") + reply.error().message);
  if (o.json) {
    printJson(*reply);
    return 0;
  }
  const QString id = reply->value(QStringLiteral("id")).toString();
  const QString dir = reply->value(QStringLiteral("dir")).toString();
  if (reply->value(QStringLiteral("message")).isString())
    print(reply->value(QStringLiteral("message")).toString() + QStringLiteral(" (project %1)").arg(id));
  else
    print(QStringLiteral("Added %1 as project %2").arg(reply->value(QStringLiteral("name")).toString(), id));
  print(QStringLiteral("Its kesps are kept in %1").arg(dir));
  if (init) print(QStringLiteral("Agents working here read them with `ostrevin list` and `ostrevin show <n>`."));
  return 0;
}

int projects(BoardAccess& access, const Options& o) {
  auto reply = objectOf(access.call("GET", QStringLiteral("/__notes/projects")));
  if (!reply) return fail(reply.error().message);
  if (o.json) {
    printJson(*reply);
    return 0;
  }
  const QJsonArray list = reply->value(QStringLiteral("projects")).toArray();
  if (list.isEmpty()) {
    print(QStringLiteral("No projects yet: run `ostrevin init` in a project's folder."));
    return 0;
  }
  const QString fallback = reply->value(QStringLiteral("default")).toString();
  for (const QJsonValue& v : list) {
    const QJsonObject p = v.toObject();
    QString line = QStringLiteral("%1  %2  %3 open, %4 to check")
                       .arg(p.value(QStringLiteral("id")).toString(), p.value(QStringLiteral("name")).toString())
                       .arg(p.value(QStringLiteral("open")).toInteger())
                       .arg(p.value(QStringLiteral("review")).toInteger());
    if (p.value(QStringLiteral("id")).toString() == fallback) line += QStringLiteral("  (default)");
    if (p.value(QStringLiteral("missing")).toBool()) line += QStringLiteral("  (folder missing)");
    print(line);
    print(QStringLiteral("    ") + projectFolder(p));
  }
  return 0;
}

// A list keeps one kesp to a line: a long title is cut after this many
// characters, at a whole character, and says so with "…".
constexpr qsizetype kListTitleLimit = 120;

QString cutTitle(const QString& title) {
  if (title.size() <= kListTitleLimit) return title;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, title);
  graphemes.setPosition(kListTitleLimit);
  if (!graphemes.isAtBoundary()) graphemes.toPreviousBoundary();
  return title.left(graphemes.position()).trimmed() + QChar(0x2026);
}

QString listLine(const BNote& n) {
  QStringList parts{QStringLiteral("KESP-%1").arg(n->id), BS::name(n->status)};
  if (n->priority > 0) parts.append(priorityWord(n->priority));
  if (n->tag) parts.append(QLatin1Char('#') + *n->tag);
  parts.append(cutTitle(n.titleText()));
  return parts.join(QStringLiteral("  "));
}

int list(BoardAccess& access, const Options& o) {
  auto project = chooseProject(access, o);
  if (!project) return fail(project.error().message);
  const QString id = project->value(QStringLiteral("id")).toString();
  const QString query = o.words.isEmpty() ? kDefaultListQuery : o.words.join(QLatin1Char(' '));
  QUrlQuery q;
  q.addQueryItem(QStringLiteral("q"), QString::fromLatin1(QUrl::toPercentEncoding(query)));
  auto reply = objectOf(access.call(
      "GET", QStringLiteral("/__notes/p/%1/list?").arg(encodedSegment(id)) + q.toString(QUrl::FullyEncoded)));
  if (!reply) return fail(reply.error().message);
  const QJsonArray notes = reply->value(QStringLiteral("notes")).toArray();
  if (o.json) {
    printJson(QJsonObject{{QStringLiteral("project"), id}, {QStringLiteral("query"), query}, {QStringLiteral("notes"), notes}});
    return 0;
  }
  if (notes.isEmpty()) {
    print(QStringLiteral("No kesps in %1 match %2").arg(id, query));
    return 0;
  }
  for (const QJsonValue& v : notes) {
    if (const auto n = BNote::parse(v.toObject())) print(listLine(*n));
  }
  return 0;
}

std::optional<qint64> kespNumberArg(const QString& text) {
  static const QRegularExpression re(QStringLiteral(R"(^(?:kesp-|#)?(\d{1,15})$)"),
                                     QRegularExpression::CaseInsensitiveOption);
  const auto m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1).toLongLong();
}

void printKesp(const BNote& n, const QString& folder) {
  // Paths an agent can open; a file that pruning removed is named as gone.
  const auto file = [&](const QString& path) { return recordFilePath(folder, path); };
  QStringList head{QStringLiteral("KESP-%1").arg(n->id), BS::name(n->status)};
  if (n->priority > 0) head.append(priorityWord(n->priority));
  if (n->tag) head.append(QLatin1Char('#') + *n->tag);
  if (n->more->kind) head.append(*n->more->kind);
  print(head.join(QStringLiteral(" · ")));
  print(n.titleText());
  if (const QString desc = n.desc().trimmed(); !desc.isEmpty()) print(QLatin1Char('\n') + desc);
  print(QString());
  QStringList where;
  for (const QString& s : {n->screen, n->area, n->url})
    if (!s.isEmpty() && !where.contains(s)) where.append(s);
  if (!where.isEmpty()) print(QStringLiteral("Where: ") + where.join(QStringLiteral(" — ")));
  if (n->element) print(QStringLiteral("Element: ") + plainLabel(*n->element));
  for (const QString& item : n->items) print(QStringLiteral("Item: ") + plainLabel(item));
  if (n->more->media) print(QStringLiteral("Video: ") + n->more->media->line());
  const std::pair<const char*, std::optional<QString>> files[] = {
      {"Screenshot", n->shot},
      {"Whole screen", n->more->shotFull},
      {"Clip", n->more->clip},
      {"Clip frames", n->more->clipSheet},
      {"Video frame", n->more->mediaFrame},
      {"Reproduction", n->more->repro}};
  for (const auto& [label, path] : files)
    if (path) print(QStringLiteral("%1: %2").arg(QLatin1String(label), file(*path)));
  // The times below are on the recording's clock; a talk's clip holds only
  // these stretches of it.
  if (const QString stretches = talkClipStretches(n); n->more->clip && !stretches.isEmpty())
    print(QStringLiteral("Clip holds the recording's ") + stretches);
  // An empty entry is a pasted picture the person took out of the note again.
  for (const QString& p : n->more->pasted)
    if (!p.isEmpty()) print(QStringLiteral("Pasted: ") + file(p));
  for (const BFrame& f : n->more->frames)
    if (f.shot) print(QStringLiteral("Frame at %1: %2").arg(mediaClock(n.onRecording(f.t)), file(*f.shot)));
  for (const BSaid& s : n->more->transcript) print(QStringLiteral("Said at %1: %2").arg(mediaClock(n.onRecording(s.t)), s.text));
  if (!n->context.isEmpty()) {
    print(QStringLiteral("Context:"));
    for (const BKV& kv : n->context)
      print(QStringLiteral("  %1: %2").arg(contextKeyWord(kv.key), kv.lines.join(QStringLiteral("\n    "))));
  }
  for (const BCapture& c : n->more->captures) {
    print(QStringLiteral("Capture %1 (%2): %3").arg(c.uid, c.time, c.text.value_or(QString())));
    for (const auto& path : {c.shot, c.shotFull, c.clip, c.clipSheet, c.mediaFrame})
      if (path) print(QStringLiteral("  ") + file(*path));
    for (const QString& p : c.pasted)
      if (!p.isEmpty()) print(QStringLiteral("  ") + file(p));
  }
  for (const BProof& p : n->more->proofs) {
    print(QStringLiteral("Proof (%1, %2): %3").arg(BS::verdicts().value(p.verdict, p.verdict), p.time, p.text));
    for (const auto& path : {p.shot, p.clip, p.clipSheet})
      if (path) print(QStringLiteral("  ") + file(*path));
  }
  print(QStringLiteral("Activity:"));
  print(QStringLiteral("  %1 %2 added this kesp").arg(n->time, n->author->name));
  for (const BComment& c : n->comments) {
    // As the kesp page tells it: a status of the table, else the event, else a comment.
    const QString what = c.status && BS::names().contains(*c.status) ? QStringLiteral("moved to ") + BS::name(*c.status)
                                                                     : c.event.value_or(QStringLiteral("commented"));
    QString line = QStringLiteral("  %1 %2 %3").arg(c.time, c.name, what);
    if (!c.text.trimmed().isEmpty()) line += QStringLiteral(": ") + c.text;
    print(line);
    for (const QString& img : c.images) print(QStringLiteral("    ") + file(img));
  }
}

int show(BoardAccess& access, const Options& o) {
  if (o.words.size() != 1) return usage(QStringLiteral("show needs one kesp number"));
  const auto number = kespNumberArg(o.words.first());
  if (!number) return usage(QStringLiteral("%1 is not a kesp number").arg(o.words.first()));
  auto project = chooseProject(access, o);
  if (!project) return fail(project.error().message);
  const QString id = project->value(QStringLiteral("id")).toString();
  auto reply = objectOf(access.call("GET", QStringLiteral("/__notes/p/%1/list").arg(encodedSegment(id))));
  if (!reply) return fail(reply.error().message);
  for (const QJsonValue& v : reply->value(QStringLiteral("notes")).toArray()) {
    const QJsonObject record = v.toObject();
    if (BRead::integer(record.value(QStringLiteral("id"))) != *number) continue;
    const QString folder = projectFolder(*project);
    if (o.json) {
      printJson(QJsonObject{{QStringLiteral("project"), id}, {QStringLiteral("folder"), folder}, {QStringLiteral("kesp"), record}});
      return 0;
    }
    if (const auto n = BNote::parse(record)) printKesp(*n, folder);
    return 0;
  }
  return fail(QStringLiteral("there is no KESP-%1 in project %2").arg(*number).arg(id));
}

// --- What agents report back ------------------------------------------------------

// Agents' changes are marked as theirs in the kesp's activity.
const QString kAgent = QStringLiteral("agent");

// A file named on the command line as a data URL, when it is of the kind
// asked for ("image/" or "video/").
Result<QString> fileDataUrl(const QString& path, const QString& kind, qint64& total) {
  QFile f(path);
  if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) return badRequest(QStringLiteral("cannot read %1").arg(path));
  const QString type = QMimeDatabase().mimeTypeForFile(path).name();
  if (!type.startsWith(kind))
    return badRequest(QStringLiteral("%1 is not a %2 (it is %3)")
                          .arg(path, kind == QLatin1String("image/") ? QStringLiteral("picture") : QStringLiteral("clip"), type));
  total += f.size();
  if (total > kMaxReportFiles)
    return badRequest(QStringLiteral("the files of one report may take %1 MB at most").arg(kMaxReportFiles / (1024 * 1024)));
  return QStringLiteral("data:%1;base64,").arg(type) + QString::fromLatin1(f.readAll().toBase64());
}

Result<QJsonArray> pictureList(const Options& o, qint64& total) {
  QJsonArray out;
  for (const QString& path : o.pictures) {
    auto url = fileDataUrl(path, QStringLiteral("image/"), total);
    if (!url) return url.error();
    out.append(*url);
  }
  return out;
}

// The kesp an agent command is about, and the words after its number.
struct AgentAsk {
  qint64 number = 0;
  QString text;
};

Result<AgentAsk> agentAsk(const Options& o, const char* command) {
  if (o.words.isEmpty()) return badRequest(QStringLiteral("%1 needs a kesp number").arg(QLatin1String(command)));
  const auto number = kespNumberArg(o.words.first());
  if (!number) return badRequest(QStringLiteral("%1 is not a kesp number").arg(o.words.first()));
  return AgentAsk{*number, o.words.mid(1).join(QLatin1Char(' ')).trimmed()};
}

int report(BoardAccess& access, const Options& o, const QString& path, QJsonObject body, const QString& said) {
  auto project = chooseProject(access, o);
  if (!project) return fail(project.error().message);
  const QString id = project->value(QStringLiteral("id")).toString();
  const QString target = QStringLiteral("/__notes/p/%1/%2").arg(encodedSegment(id), path);
  // The board makes the report once, however often it is sent.
  body.insert(QStringLiteral("saveId"), QUuid::createUuid().toString(QUuid::WithoutBraces));
  BoardReply sent = access.call("POST", target, body);
  for (int again = 0; sent.status == 0 && access.remote() && again < kResendTries; ++again) {
    std::this_thread::sleep_for(kResendPause);
    sent = access.call("POST", target, body);
  }
  auto reply = objectOf(sent);
  if (!reply) return fail(reply.error().message);
  if (o.json)
    printJson(*reply);
  else
    print(said);
  return 0;
}

int claim(BoardAccess& access, const Options& o) {
  auto ask = agentAsk(o, "progress");
  if (!ask) return usage(ask.error().message);
  QJsonObject body{{QStringLiteral("ids"), QJsonArray{ask->number}},
                   {QStringLiteral("status"), QStringLiteral("progress")},
                   {QStringLiteral("by"), kAgent}};
  if (!ask->text.isEmpty()) body.insert(QStringLiteral("comment"), ask->text);
  return report(access, o, QStringLiteral("status"), body,
                QStringLiteral("KESP-%1 is In Progress: it is yours now").arg(ask->number));
}

int review(BoardAccess& access, const Options& o) {
  auto ask = agentAsk(o, "review");
  if (!ask) return usage(ask.error().message);
  if (ask->text.isEmpty() && o.pictures.isEmpty() && !o.clip)
    return usage(QStringLiteral("review needs a few words on what you changed"));
  qint64 total = 0;
  auto pictures = pictureList(o, total);
  if (!pictures) return fail(pictures.error().message);
  QJsonObject body{{QStringLiteral("id"), ask->number},
                   {QStringLiteral("by"), kAgent},
                   {QStringLiteral("text"), o.test.value_or(ask->text)},
                   {QStringLiteral("verdict"), o.verdict.value_or(QStringLiteral("pass"))}};
  // Without words of its own the report says how it was tested, so that the
  // activity shows it as a report with its pictures rather than a bare move.
  if (!ask->text.isEmpty()) body.insert(QStringLiteral("comment"), ask->text);
  // The first picture is the proof's picture of the result; any others go
  // with the report.
  if (!pictures->isEmpty()) {
    body.insert(QStringLiteral("shot"), pictures->first());
    pictures->removeFirst();
    if (!pictures->isEmpty()) body.insert(QStringLiteral("images"), *pictures);
  }
  if (o.clip) {
    auto clip = fileDataUrl(*o.clip, QStringLiteral("video/"), total);
    if (!clip) return fail(clip.error().message);
    body.insert(QStringLiteral("clip"), *clip);
  }
  return report(access, o, QStringLiteral("proof"), body,
                QStringLiteral("KESP-%1 is Ready to check: the person who wrote it will try your change").arg(ask->number));
}

int comment(BoardAccess& access, const Options& o) {
  auto ask = agentAsk(o, "comment");
  if (!ask) return usage(ask.error().message);
  if (ask->text.isEmpty() && o.pictures.isEmpty()) return usage(QStringLiteral("comment needs a text or a picture"));
  qint64 total = 0;
  auto pictures = pictureList(o, total);
  if (!pictures) return fail(pictures.error().message);
  QJsonObject body{{QStringLiteral("id"), ask->number}, {QStringLiteral("text"), ask->text}, {QStringLiteral("by"), kAgent}};
  if (!pictures->isEmpty()) body.insert(QStringLiteral("images"), *pictures);
  return report(access, o, QStringLiteral("comment"), body, QStringLiteral("Comment added to KESP-%1").arg(ask->number));
}

// --- serve ---------------------------------------------------------------------

// The patterns a save's fields are read with are compiled on their first
// use, and the program's first such compilation also starts the compiler
// (about a millisecond here): done once on the chores' thread after the
// board starts, the first save does not wait for them.
void compileSaveMatchers() {
  (void)BDate::date(QStringLiteral("2000-01-01T00:00:00Z"));
  (void)decodeDataUrlBytes("data:image/png;base64,AAAA", QString());
  (void)routes::saveId(QJsonObject{{QStringLiteral("saveId"), QStringLiteral("0")}});
}

int serve(const Options& o) {
  if (!o.words.isEmpty()) return usage(QStringLiteral("serve takes no %1").arg(o.words.first()));
  // A client that goes away mid-reply must not end the board.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT end the board cleanly (the index files written, the
  // port file removed): blocked in every thread, and taken by one below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Large bodies (lists, clips) are given back to the system when freed
  // rather than kept by the allocator of whichever worker thread used them.
  ::mallopt(M_MMAP_THRESHOLD, kLargeAllocation);
  // Smaller blocks freed at the top of the heap are kept up to this much
  // rather than given back at once, so that a list's parts do not take fresh
  // pages from the system on every request.
  ::mallopt(M_TRIM_THRESHOLD, kKeptFree);
  // Every thread allocates from the one heap. With a heap per thread (the
  // C library's default) each handler and loader thread kept what it last
  // freed at the top of its own heap, up to the bound above, and the
  // periodic trim gives back none of that: the board grew by megabytes as
  // requests reached threads that had not served one yet. The one heap's
  // free memory is shared by all of them and trimmed whole.
  ::mallopt(M_ARENA_MAX, 1);
  const QString data = boardDataFolder();
  // A command that works on the data directly finishes first; another
  // board on the same data folder keeps it, and this one does not start.
  const DataLock lock(data, DataLock::Mode::Alone, kServeLockWait);
  if (!lock.held()) {
    if (!lock.problem().isEmpty()) return fail(QStringLiteral("cannot lock the data in %1: %2").arg(data, lock.problem()));
    if (const auto board = runningBoard(data))
      return fail(QStringLiteral("a board already serves %1 (process %2, port %3)").arg(data).arg(board->pid).arg(board->port));
    return fail(QStringLiteral("the data in %1 is in use by another board or ostrevin command").arg(data));
  }
  EventHub events;
  BoardStore store(data, &events);
  // The projects load (from their index files) while the rest of the board
  // is made and its port opened: a first list waits for its project's
  // loading alone.
  store.housekeeping().startBackgroundWork();
  Board board{store, events};
  BoardRouter router;
  addBoardRoutes(router, board);
  BoardHttpServer http(router, events);
  const auto port = http.bind(boardPort(o));
  if (!port) return fail(port.error().message);
  boardLog(QStringLiteral("listening on http://127.0.0.1:%1, data in %2").arg(*port).arg(data));
  // The board answers at once; meanwhile the port is noted for the command
  // line and the board says where it listens. Then files written open to
  // all by earlier boards (or put back from a copy) become private: a walk
  // over every project's files, as long as a stat of each, which the board
  // does not keep its answer waiting for.
  std::thread announce([&store, data, port = *port] {
    notePort(data, port);
    print(QStringLiteral("ostrevin-board listening on http://127.0.0.1:%1").arg(port));
    std::fflush(stdout);
    // A chore that may wait: this thread yields to the loading and the
    // answers while the machine is busy.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), BoardHousekeeping::kChoreNice);
    compileSaveMatchers();
    mendPrivateModes(data);
    for (const ProjectRef& p : store.registry().projectRefs()) mendPrivateModes(p.state->notesDir());
  });

  // The board ends when asked to, and with the program that started it.
  BoardStopWatch stopWatch(stopSignals, ::getppid(), [&http](BoardStopWatch::Why why) {
    boardLog(why == BoardStopWatch::Why::asked ? QStringLiteral("asked to stop: stopping")
                                               : QStringLiteral("the program that started the board is gone: stopping"));
    http.stop();
  });
  router.onRequest = [&store] { store.housekeeping().stir(); };
  BoardSync sync(board);
  board.sync = &sync;
  sync.start();
  const bool ok = http.run();
  sync.stop();
  stopWatch.end();
  announce.join();
  forgetPort(data);
  return ok ? 0 : fail(QStringLiteral("the board stopped serving"));
}

}  // namespace

std::unique_ptr<BoardAccess> BoardAccess::open(const QList<int>& ports, const QString& dataFolder) {
  QString foreign;
  for (int port : ports) {
    auto http = std::make_unique<HttpAccess>(port);
    if (http->answers()) return http;
    if (foreign.isEmpty()) foreign = http->foreign();
  }
  // A port of this board held by another user: the board may be gone and
  // that program waiting for what the agent would send. The person is told,
  // rather than the command quietly working elsewhere.
  if (!foreign.isEmpty()) return std::make_unique<RefusedAccess>(foreign);
  // A running board keeps the kesps in memory and rewrites a kesp from its
  // own copy: a change written beside it would be lost at its next change.
  if (const auto board = runningBoard(dataFolder)) {
    QStringList tried;
    for (int port : ports) tried.append(QString::number(port));
    if (ports.contains(board->port))
      return std::make_unique<RefusedAccess>(
          QStringLiteral("the board of %1 runs (process %2) but does not answer on port %3: try again")
              .arg(dataFolder)
              .arg(board->pid)
              .arg(board->port));
    return std::make_unique<RefusedAccess>(
        QStringLiteral("no board answers on port %1; the board of %2 runs (process %3) on port %4: pass --port %4")
            .arg(tried.join(QStringLiteral(", ")), dataFolder)
            .arg(board->pid)
            .arg(board->port));
  }
  return direct(dataFolder);
}

std::unique_ptr<BoardAccess> BoardAccess::direct(const QString& dataFolder) {
  auto lock = std::make_unique<DataLock>(dataFolder, DataLock::Mode::Alone, kDirectLockWait);
  if (!lock->held())
    return std::make_unique<RefusedAccess>(
        lock->problem().isEmpty()
            ? QStringLiteral("the data in %1 is in use by a board or another ostrevin command: try again").arg(dataFolder)
            : QStringLiteral("cannot lock the data in %1: %2").arg(dataFolder, lock->problem()));
  return std::make_unique<DirectAccess>(dataFolder, std::move(lock));
}

namespace {

// A video's frames are the application's work, since it holds the video
// libraries: the command becomes the application beside it (the bundle's
// "ostrevin", this program being its "resources/ostrevin-board"), with the
// same words, and the application's one line and status are the answer.
// The video file of the kesp `number` of the project of the working folder:
// its clip, else the local video it names (as `show` lists them).
Result<QString> kespVideoFile(qint64 number) {
  const QString dataFolder = boardDataFolder();
  std::unique_ptr<BoardAccess> access = BoardAccess::open(boardPorts(Options{}, dataFolder), dataFolder);
  auto project = chooseProject(*access, Options{});
  if (!project) return project.error();
  const QString id = project->value(QStringLiteral("id")).toString();
  auto reply = objectOf(access->call("GET", QStringLiteral("/__notes/p/%1/list").arg(encodedSegment(id))));
  if (!reply) return reply.error();
  for (const QJsonValue& v : reply->value(QStringLiteral("notes")).toArray()) {
    if (BRead::integer(v.toObject().value(QStringLiteral("id"))) != number) continue;
    const std::optional<BNote> parsed = BNote::parse(v.toObject());
    if (!parsed) break;
    const BNote& n = *parsed;
    if (n->more->clip) {
      // Only a file inside the project's folder, as `show` names it.
      const QString clip = recordFilePath(projectFolder(*project), *n->more->clip);
      if (QFileInfo(clip).isFile()) return clip;
      return notFound(QStringLiteral("the clip of KESP-%1 is not on disk: %2").arg(number).arg(clip));
    }
    if (n->more->media && n->more->media->file) {
      if (QFileInfo(*n->more->media->file).isFile()) return *n->more->media->file;
      return notFound(QStringLiteral("the video of KESP-%1 is not on disk: %2").arg(number).arg(*n->more->media->file));
    }
    return notFound(QStringLiteral("KESP-%1 has no clip and names no video file").arg(number));
  }
  return notFound(QStringLiteral("there is no KESP-%1 in project %2").arg(number).arg(id));
}

int frameCommand(QStringList args) {
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  const QString app = QFileInfo(self).dir().absoluteFilePath(QStringLiteral("../ostrevin"));
  if (self.isEmpty() || !QFileInfo(app).isExecutable())
    return fail(QStringLiteral("--frame needs the ostrevin application, which is not at %1").arg(app));
  // A kesp's number (KESP-12, #12, 12) that names no file stands for its clip or video.
  if (args.size() > 1 && !QFileInfo::exists(args[1]))
    if (const std::optional<qint64> number = kespNumberArg(args[1])) {
      const Result<QString> file = kespVideoFile(*number);
      if (!file) {
        // Said as the application says its own failures of the command.
        const QByteArray line = (QStringLiteral("ostrevin --frame: ") + file.error().message + u'\n').toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        return 1;
      }
      args[1] = *file;
    }
  std::vector<QByteArray> words{QFile::encodeName(app)};
  for (const QString& a : args) words.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  ::execv(argv.front(), argv.data());
  return fail(QStringLiteral("cannot start %1: %2").arg(app, QString::fromLocal8Bit(std::strerror(errno))));
}

}  // namespace

int runBoardCommand(const QStringList& args) {
  if (args.isEmpty()) return usage();
  const QString command = args.first();
  if (command == QLatin1String("--frame")) return frameCommand(args);
  if (command == QLatin1String("help") || command == QLatin1String("--help") || command == QLatin1String("-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  auto options = readOptions(args.mid(1));
  if (!options) return usage(options.error().message);
  if (command == QLatin1String("serve")) return serve(*options);

  const auto access = [&] { return BoardAccess::open(boardPorts(*options, boardDataFolder()), boardDataFolder()); };
  if (command == QLatin1String("init")) {
    if (options->words.size() > 1) return usage(QStringLiteral("init takes at most one folder"));
    return addFolder(*access(), *options, options->words.value(0, QStringLiteral(".")), true);
  }
  if (command == QLatin1String("add")) {
    if (options->words.size() != 1) return usage(QStringLiteral("add needs one folder"));
    return addFolder(*access(), *options, options->words.first(), false);
  }
  if (command == QLatin1String("projects")) return projects(*access(), *options);
  if (command == QLatin1String("list")) return list(*access(), *options);
  if (command == QLatin1String("show")) return show(*access(), *options);
  if (command == QLatin1String("progress")) return claim(*access(), *options);
  if (command == QLatin1String("review")) return review(*access(), *options);
  if (command == QLatin1String("comment")) return comment(*access(), *options);
  return usage(QStringLiteral("unknown command %1").arg(command));
}
