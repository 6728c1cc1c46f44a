/*
 * Runs the board's command line as a child process, talks to a board over raw TCP and handles the
 * files around it, for the server tests. The fixture's calls send HTTP requests through the board
 * launcher, expect status 200 and pick the wanted value out of the JSON reply. Waits on the child
 * process and on the sockets have a time limit, so a hung board fails a test and does not stall
 * the run. Most helpers report trouble through an empty or -1 result or a non-fatal check, so the
 * calling test carries on and has to look at what it got.
 */
#include "BoardTestSupport.h"

#include <QUrl>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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
// Long enough for a board under a sanitizer on a busy machine.
constexpr int kRawReadTimeoutSeconds = 20;

}  // namespace

// Asking twice for one name gives the same folder, since mkpath also succeeds when the folder
// exists.
QString Sandbox::folder(const QString& name) const {
  const QString path = dir.path() + QLatin1Char('/') + name;
  QDir().mkpath(path);
  return path;
}

CliRun runCli(const QStringList& args, const QString& cwd, const QString& dataFolder, int port) {
  QProcess p;
  // boardEnvironment removes an inherited board port, so the port has to be inserted after this
  // call.
  QProcessEnvironment env = testsupport::boardEnvironment(dataFolder);
  env.insert(QStringLiteral("KESP_BOARD_PORT"), QString::number(port));
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(cwd);
  p.start(boardProgram(), args);
  CliRun run;
  // A run that overstays is killed and comes back with status -1 and no output, even if it had
  // printed something.
  if (!p.waitForFinished(kCliTimeoutMs)) {
    p.kill();
    p.waitForFinished(kCliTimeoutMs);
    return run;
  }
  // The exit code means something only after a normal exit; a crash is reported as -1, like a
  // time-out.
  run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.out = QString::fromUtf8(p.readAllStandardOutput());
  run.err = QString::fromUtf8(p.readAllStandardError());
  return run;
}

// A step that fails leaves fd_ at -1, which connected() reports; nothing is thrown.
RawConnection::RawConnection(int port, const char* from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Set before connecting, because on Linux the send time-out bounds connect as well.
  const timeval tv{kRawReadTimeoutSeconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // The port stays 0, so the system picks one and only the local address is fixed.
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
    // The system may take just part of the bytes, so the loop goes on from the first unsent one.
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Close, reset and time-out all return what has arrived so far, without telling which it was. The
// result may run past `until`, as each chunk is appended whole.
std::string RawConnection::read(const std::string& until) {
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
    // Searches all that was read, so a mark split between two chunks is still found.
    if (!until.empty() && out.find(until) != std::string::npos) break;
  }
  return out;
}

bool RawConnection::closedWithoutAnswer() {
  char c = 0;
  const ssize_t n = ::recv(fd_, &c, 1, 0);
  // A time-out also gives a negative result but another errno, so a board that merely stays silent
  // counts as false.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Ends the sending half only: the board sees the end of input while its answer can still be read.
void RawConnection::closeWrite() { ::shutdown(fd_, SHUT_WR); }

std::string requestHead(const std::string& method, const std::string& target, int port, const std::string& extra) {
  return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

// The three bytes "abc" as image/jpeg give "data:image/jpeg;base64,YWJj".
QString dataUrl(const QByteArray& bytes, const char* mediaType) {
  return QStringLiteral("data:%1;base64,%2").arg(QLatin1String(mediaType), QString::fromLatin1(bytes.toBase64()));
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  // ASSERT leaves this function but not the calling test, which runs on with the failure recorded.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(bytes);
}

QJsonObject json(const CliRun& run) { return QJsonDocument::fromJson(run.out.toUtf8()).object(); }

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
  // Encoded so that a query with & or # stays one value: "a&b" is sent as ?q=a%26b.
  const QString target = QStringLiteral("/__notes/p/") + project + QStringLiteral("/list") +
                         (q.isEmpty() ? QString() : QStringLiteral("?q=") + QString::fromLatin1(QUrl::toPercentEncoding(q)));
  const Reply r = board->get(target);
  EXPECT_EQ(r.status, 200) << r.body.toStdString();
  return r.object().value(QStringLiteral("notes")).toArray();
}

}  // namespace boardtest
