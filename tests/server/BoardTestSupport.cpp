#include "BoardTestSupport.h"

#include <QUrl>

#include <httplib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace boardtest {

namespace {
constexpr int kStartTimeoutMs = 15000;
constexpr int kCliTimeoutMs = 30000;
constexpr auto kHttpTimeout = std::chrono::seconds(30);
// Long enough for a board under a sanitizer on a busy machine.
constexpr int kRawReadTimeoutSeconds = 20;

QProcessEnvironment boardEnvironment(const QString& dataFolder) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* prefix : {"KESP_", "VESK_", "GRAVINELS_"}) {
    env.remove(QLatin1String(prefix) + QStringLiteral("HOME"));
    env.remove(QLatin1String(prefix) + QStringLiteral("BOARD_PORT"));
  }
  env.insert(QStringLiteral("KESP_HOME"), dataFolder);
  return env;
}

httplib::Headers toHeaders(const std::multimap<std::string, std::string>& h) {
  httplib::Headers out;
  for (const auto& [k, v] : h) out.emplace(k, v);
  return out;
}

Reply fromResult(const httplib::Result& r) {
  Reply reply;
  if (!r) return reply;
  reply.status = r->status;
  for (const auto& [k, v] : r->headers) reply.headers.emplace(k, v);
  reply.body = QByteArray::fromStdString(r->body);
  return reply;
}

httplib::Client client(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(kHttpTimeout);
  c.set_read_timeout(kHttpTimeout);
  c.set_write_timeout(kHttpTimeout);
  return c;
}

}  // namespace

QString boardProgram() { return QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board"); }

QString Reply::contentType() const { return header("Content-Type"); }

QString Reply::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (QString::fromStdString(k).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
      return QString::fromStdString(v);
  }
  return {};
}

QJsonObject Reply::object() const { return QJsonDocument::fromJson(body).object(); }

BoardProcess::BoardProcess(const QString& dataFolder, const QStringList& settings) {
  QProcessEnvironment env = boardEnvironment(dataFolder);
  for (const QString& setting : settings) env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
  process_.setProcessEnvironment(env);
  // Standard error goes to a file so that a chatty board never blocks on a
  // full pipe.
  errPath_ = dataFolder + QStringLiteral(".stderr.log");
  process_.setStandardErrorFile(errPath_, QIODevice::Append);
  process_.start(boardProgram(), {QStringLiteral("serve"), QStringLiteral("--no-open"), QStringLiteral("--port"), QStringLiteral("0")});
  if (!process_.waitForStarted(kStartTimeoutMs)) return;
  QByteArray out;
  QElapsedTimer t;
  t.start();
  static const QRegularExpression re(QStringLiteral(R"(listening on http://127\.0\.0\.1:(\d+))"));
  while (t.elapsed() < kStartTimeoutMs) {
    if (!process_.waitForReadyRead(200) && process_.state() != QProcess::Running) break;
    out += process_.readAllStandardOutput();
    if (const auto m = re.match(QString::fromUtf8(out)); m.hasMatch()) {
      port_ = m.captured(1).toInt();
      return;
    }
  }
}

BoardProcess::~BoardProcess() { kill(); }

bool BoardProcess::terminate() {
  if (process_.state() == QProcess::NotRunning) return false;
  process_.terminate();
  if (!process_.waitForFinished(kStartTimeoutMs)) {
    kill();
    return false;
  }
  return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

void BoardProcess::kill() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(kStartTimeoutMs);
  }
}

bool BoardProcess::waitForEnd() {
  return process_.state() == QProcess::NotRunning || process_.waitForFinished(kStartTimeoutMs);
}

QString BoardProcess::log() { return QString::fromUtf8(readFile(errPath_)); }

Reply BoardProcess::get(const QString& target, const std::multimap<std::string, std::string>& headers) const {
  auto c = client(port_);
  return fromResult(c.Get(target.toStdString(), toHeaders(headers)));
}

Reply BoardProcess::post(const QString& target, const QJsonObject& body) const {
  return postRaw(target, QJsonDocument(body).toJson(QJsonDocument::Compact), QStringLiteral("application/json"));
}

Reply BoardProcess::postRaw(const QString& target, const QByteArray& body, const QString& contentType,
                            const std::multimap<std::string, std::string>& headers) const {
  auto c = client(port_);
  return fromResult(c.Post(target.toStdString(), toHeaders(headers), body.toStdString(), contentType.toStdString()));
}

QString Sandbox::folder(const QString& name) const {
  const QString path = dir.path() + QLatin1Char('/') + name;
  QDir().mkpath(path);
  return path;
}

CliRun runCli(const QStringList& args, const QString& cwd, const QString& dataFolder, int port) {
  QProcess p;
  QProcessEnvironment env = boardEnvironment(dataFolder);
  env.insert(QStringLiteral("KESP_BOARD_PORT"), QString::number(port));
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(cwd);
  p.start(boardProgram(), args);
  CliRun run;
  if (!p.waitForFinished(kCliTimeoutMs)) {
    p.kill();
    p.waitForFinished(kCliTimeoutMs);
    return run;
  }
  run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.out = QString::fromUtf8(p.readAllStandardOutput());
  run.err = QString::fromUtf8(p.readAllStandardError());
  return run;
}

RawConnection::RawConnection(int port, const char* from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  const timeval tv{kRawReadTimeoutSeconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (from) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string RawConnection::read(const std::string& until) {
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
    if (!until.empty() && out.find(until) != std::string::npos) break;
  }
  return out;
}

bool RawConnection::closedWithoutAnswer() {
  char c = 0;
  const ssize_t n = ::recv(fd_, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

void RawConnection::closeWrite() { ::shutdown(fd_, SHUT_WR); }

std::string requestHead(const std::string& method, const std::string& target, int port, const std::string& extra) {
  return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

QString dataUrl(const QByteArray& bytes, const char* mediaType) {
  return QStringLiteral("data:%1;base64,%2").arg(QLatin1String(mediaType), QString::fromLatin1(bytes.toBase64()));
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString BoardTest::addProject(const QString& name) {
  const Reply r = board->post(QStringLiteral("/__notes/projects/add"), {{"path", sandbox.folder(name)}});
  EXPECT_EQ(r.status, 200) << r.body.toStdString();
  return r.object().value(QStringLiteral("id")).toString();
}

qint64 BoardTest::postKesp(const QString& project, const QJsonObject& body) {
  const Reply r = board->post(QStringLiteral("/__notes/p/") + project + QStringLiteral("/"), body);
  EXPECT_EQ(r.status, 200) << r.body.toStdString();
  return r.object().value(QStringLiteral("id")).toInteger();
}

QJsonArray BoardTest::notes(const QString& project, const QString& q) {
  const QString target = QStringLiteral("/__notes/p/") + project + QStringLiteral("/list") +
                         (q.isEmpty() ? QString() : QStringLiteral("?q=") + QString::fromLatin1(QUrl::toPercentEncoding(q)));
  const Reply r = board->get(target);
  EXPECT_EQ(r.status, 200) << r.body.toStdString();
  return r.object().value(QStringLiteral("notes")).toArray();
}

}  // namespace boardtest
