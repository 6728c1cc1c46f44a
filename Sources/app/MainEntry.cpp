#include "app/MainEntry.h"

#include "platform/AppDirs.h"
#include "platform/Defaults.h"
#include "plugins/Plugins.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QDeadlineTimer>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
const QString kSetupAgentsFlag = QStringLiteral("--setup-agents");
const QString kFrameFlag = QStringLiteral("--frame");
}  // namespace

LaunchMode launchMode(const QStringList& args) {
  if (args.contains(kSetupAgentsFlag, Qt::CaseSensitive)) return LaunchMode::SetupAgents;
  if (args.contains(kFrameFlag, Qt::CaseSensitive)) return LaunchMode::Frame;
  return LaunchMode::Application;
}

void registerLaunchDefaults() {
  Defaults::standard().registerDefaults(QJsonObject{
      {QStringLiteral("withShot"), true},
      {QStringLiteral("withContext"), true},
      {QStringLiteral("replayOn"), false},
  });
  Plugin::registerDefaults();
}


// --- One application per user ----------------------------------------------------

namespace {

// A later launch says this; the running application answers kAcknowledged
// once it has taken it over.
const QByteArray kReopenLine = QByteArrayLiteral("reopen\n");
const QByteArray kAcknowledged = QByteArrayLiteral("ok\n");
// A later launch given an address says "open " and the address, percent
// encoded so that it stays on one line.
const QByteArray kOpenPrefix = QByteArrayLiteral("open ");
// Nothing longer is read from a connection.
constexpr qint64 kMaxLine = RunningInstance::kMaxAddress + 16;

QByteArray requestLine(const std::optional<QString>& address) {
  if (!address) return kReopenLine;
  const QByteArray encoded = QUrl(*address).toEncoded();
  if (encoded.isEmpty() || encoded.size() > RunningInstance::kMaxAddress) return kReopenLine;
  return kOpenPrefix + encoded + '\n';
}

int bound() { return static_cast<int>(RunningInstance::kHandOverTimeout.count()); }

// How often a launch that waits for another one's decision looks again.
constexpr std::chrono::milliseconds kLaunchLockPoll{5};

// The lock under which one launch at a time decides: a lock the system holds
// on an open file and drops when the process ends, however it ends, so none
// is ever left behind and nothing is written (a lock file with its owner's
// details is synced to disk first, tens of milliseconds of every launch).
class LaunchLock {
 public:
  explicit LaunchLock(const QString& path)
      : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~LaunchLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  LaunchLock(const LaunchLock&) = delete;
  LaunchLock& operator=(const LaunchLock&) = delete;

  // Whether the lock was taken within `boundMs`.
  bool tryLock(int boundMs) const {
    if (fd_ < 0) return false;
    const QDeadlineTimer deadline(boundMs);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired()) return false;
      std::this_thread::sleep_for(kLaunchLockPoll);
    }
    return true;
  }

 private:
  int fd_;
};

// Asks the application at the other end to take this launch over; true once
// it said so.
bool handOver(QLocalSocket& socket, const QByteArray& request) {
  socket.write(request);
  if (!socket.waitForBytesWritten(bound())) return false;
  while (socket.bytesAvailable() < kAcknowledged.size() || !socket.canReadLine()) {
    if (!socket.waitForReadyRead(bound())) return false;
  }
  return socket.readLine(kMaxLine) == kAcknowledged;
}

}  // namespace

struct RunningInstance::Server {
  QLocalServer server;
  std::function<void()> onReopen;
  std::function<void(const QString&)> onOpen;

  // Reads one short line from a later launch; anything else is dropped, and a
  // connection that says nothing ends with the bound.
  void serve(QLocalSocket* socket) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(RunningInstance::kHandOverTimeout, socket, [socket] { socket->abort(); });
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      if (!socket->canReadLine() && socket->bytesAvailable() < kMaxLine) return;
      const QByteArray line = socket->readLine(kMaxLine);
      const bool reopen = line == kReopenLine;
      const bool open = line.startsWith(kOpenPrefix) && line.endsWith('\n');
      if (reopen || open) socket->write(kAcknowledged);
      socket->disconnectFromServer();
      if (open) {
        const QString address = QString::fromUtf8(line.mid(kOpenPrefix.size()).chopped(1));
        if (onOpen) onOpen(address);
        else if (onReopen) onReopen();
      } else if (reopen && onReopen) {
        onReopen();
      }
    });
  }
};

RunningInstance::RunningInstance(QString socketPath) : path_(std::move(socketPath)) {}

RunningInstance::~RunningInstance() = default;

QString RunningInstance::defaultSocketPath() {
  return AppDirs::dir(AppDirs::Kind::State) + QStringLiteral("/instance");
}

bool RunningInstance::handOverOrListen(std::function<void()> onReopen) {
  return handOverOrListen(std::move(onReopen), std::nullopt, {});
}

bool RunningInstance::handOverOrListen(std::function<void()> onReopen, std::optional<QString> address,
                                       std::function<void(const QString&)> onOpen) {
  if (!AppDirs::makePrivate(QFileInfo(path_).absolutePath())) return false;
  // Two launches at the same moment: one decides at a time, so only one listens.
  const LaunchLock lock(path_ + QStringLiteral(".lock"));
  if (!lock.tryLock(bound())) return false;

  QLocalSocket running;
  running.connectToServer(path_);
  if (running.waitForConnected(bound())) return handOver(running, requestLine(address));

  // Whatever is left at the path belongs to an application that is gone.
  QLocalServer::removeServer(path_);
  auto server = std::make_unique<Server>();
  server->onReopen = std::move(onReopen);
  server->onOpen = std::move(onOpen);
  server->server.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->server.listen(path_)) return false;
  Server* s = server.get();
  QObject::connect(&s->server, &QLocalServer::newConnection, &s->server, [s] {
    while (QLocalSocket* socket = s->server.nextPendingConnection()) s->serve(socket);
  });
  server_ = std::move(server);
  return false;
}
