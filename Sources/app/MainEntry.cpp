#include "app/MainEntry.h"

#include "platform/AppDirs.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/UniqueFd.h"
#include "plugins/Plugins.h"
#include "records/HeapTrim.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QDeadlineTimer>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

void HeapPolicy::set() { BoardMemory::fixThresholds(kMapFrom, kKeepFree); }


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

  // Whether the lock was taken within `boundMs`.
  bool tryLock(int boundMs) const {
    if (!fd_) return false;
    const QDeadlineTimer deadline(boundMs);
    while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired()) return false;
      std::this_thread::sleep_for(kLaunchLockPoll);
    }
    return true;
  }

 private:
  platform::UniqueFd fd_;
};


// The socket's address, or nothing for a path too long for one.
std::optional<sockaddr_un> socketAddress(const QString& path) {
  const QByteArray file = QFile::encodeName(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (file.isEmpty() || static_cast<std::size_t>(file.size()) >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, file.constData(), static_cast<std::size_t>(file.size()));
  return address;
}

// A Unix-domain socket through the system's own calls rather than the network
// toolkit's local socket: that toolkit, with the Kerberos and proxy libraries
// it brings, would be loaded by every launch for this one short exchange.
int newSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

// Waits until `fd` is ready for `events` or the deadline passes; true when ready.
bool awaitReady(int fd, short events, const QDeadlineTimer& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n == 0 || errno != EINTR) return false;
  }
}

// Connects to the application listening at `path`; an invalid descriptor
// when none answers within the bound.
int connectToRunning(const QString& path, const QDeadlineTimer& deadline) {
  const std::optional<sockaddr_un> address = socketAddress(path);
  if (!address) return -1;
  platform::UniqueFd fd(newSocket());
  if (fd.get() < 0) return -1;
  const auto* a = reinterpret_cast<const sockaddr*>(&*address);
  // A listener whose queue is full is asked again until the bound passes.
  while (::connect(fd.get(), a, sizeof(*address)) != 0) {
    if ((errno != EAGAIN && errno != EINTR) || deadline.hasExpired()) return -1;
    std::this_thread::sleep_for(kLaunchLockPoll);
  }
  return fd.release();
}

// Asks the application at the other end to take this launch over; true once
// it said so.
bool handOver(int fd, const QByteArray& request, const QDeadlineTimer& deadline) {
  qsizetype sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.constData() + sent, static_cast<std::size_t>(request.size() - sent),
                             MSG_NOSIGNAL);
    if (n > 0) {
      sent += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!awaitReady(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  QByteArray answer;
  while (!answer.contains('\n') && answer.size() <= kAcknowledged.size()) {
    char buffer[16];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n > 0) {
      answer.append(buffer, n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!awaitReady(fd, POLLIN, deadline)) return false;
    } else {
      return false;
    }
  }
  return answer.left(answer.indexOf('\n') + 1) == kAcknowledged;
}

}  // namespace

// The running application answers later launches on a thread of its own: its
// main thread may be busy for seconds (its own launch on a crowded machine, a
// large list read), and a later launch that heard nothing within its bound
// would run on as a second tray application. The answer only says the launch
// was taken over; what it asks for runs on the main thread.
struct RunningInstance::Server {
  // What the main thread runs for a later launch. Held here and reached
  // through a weak pointer, so a request that is still queued when the
  // application lets go of its socket runs nothing.
  struct Actions {
    std::function<void()> onReopen;
    std::function<void(const QString&)> onOpen;
  };
  // One later launch's connection: it says one short line, or is dropped
  // once the bound passes.
  struct Connection {
    platform::UniqueFd fd;
    QByteArray line;
    QDeadlineTimer deadline;
  };

  platform::UniqueFd listening;
  platform::UniqueFd wake;  // written once to end the thread
  QString path;
  std::shared_ptr<Actions> actions = std::make_shared<Actions>();
  std::thread thread;
  // Until the application object exists, requests wait here.
  std::mutex mutex;
  bool ready = true;
  std::vector<std::function<void()>> held;

  ~Server() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof(one));
      thread.join();
    }
    // The socket goes with the application, as a later launch then finds none.
    if (listening.get() >= 0) ::unlink(QFile::encodeName(path).constData());
  }

  // Reads what `c` has sent; true once its line is whole (or too long), or it closed.
  static bool read(Connection& c) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(c.fd.get(), buffer, sizeof(buffer), 0);
      if (n > 0) {
        c.line.append(buffer, n);
        if (c.line.contains('\n') || c.line.size() >= kMaxLine) return true;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return n == 0 || errno != EAGAIN;
      }
    }
  }

  // Answers a whole line, and hands what it asks for to the main thread.
  void answer(Connection& c) {
    const qsizetype end = c.line.indexOf('\n');
    if (end < 0 && c.line.size() < kMaxLine) return;  // closed before its line ended
    const QByteArray line = end < 0 ? c.line.left(kMaxLine) : c.line.left(end + 1);
    const bool reopen = line == kReopenLine;
    const bool open = line.startsWith(kOpenPrefix) && line.endsWith('\n');
    if (!reopen && !open) return;
    [[maybe_unused]] const ssize_t n =
        ::send(c.fd.get(), kAcknowledged.constData(), static_cast<std::size_t>(kAcknowledged.size()), MSG_NOSIGNAL);
    std::optional<QString> address;
    if (open) address = QString::fromUtf8(line.mid(kOpenPrefix.size()).chopped(1));
    run([weak = std::weak_ptr<Actions>(actions), address] {
      const std::shared_ptr<Actions> a = weak.lock();
      if (!a) return;
      if (address && a->onOpen) a->onOpen(*address);
      else if (a->onReopen) a->onReopen();
    });
  }

  // Runs `request` on the main thread, or holds it until the application is ready.
  void run(std::function<void()> request) {
    const std::lock_guard lock(mutex);
    if (ready) platform::onMain(std::move(request));
    else held.push_back(std::move(request));
  }

  void applicationReady() {
    const std::lock_guard lock(mutex);
    ready = true;
    for (std::function<void()>& request : held) platform::onMain(std::move(request));
    held.clear();
  }

  void serve() {
    std::vector<Connection> connections;
    std::vector<pollfd> polled;
    for (;;) {
      polled.assign({{wake.get(), POLLIN, 0}, {listening.get(), POLLIN, 0}});
      qint64 wait = -1;
      for (const Connection& c : connections) {
        polled.push_back({c.fd.get(), POLLIN, 0});
        const qint64 left = std::max<qint64>(0, c.deadline.remainingTime());
        wait = wait < 0 ? left : std::min(wait, left);
      }
      const int n = ::poll(polled.data(), polled.size(), static_cast<int>(wait));
      if (n < 0 && errno != EINTR) return;
      if (polled[0].revents != 0) return;
      // Each connection heard from is read; one whose line is whole is
      // answered and closed, as is one past its bound.
      for (std::size_t i = 0; i < connections.size(); ++i) {
        Connection& c = connections[i];
        const bool ready = n > 0 && polled[i + 2].revents != 0;
        if (ready && read(c)) answer(c);
        else if (!c.deadline.hasExpired()) continue;
        c.fd.reset(-1);
      }
      std::erase_if(connections, [](const Connection& c) { return c.fd.get() < 0; });
      if (n > 0 && polled[1].revents != 0) {
        for (;;) {
          const int fd = ::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (fd < 0) {
            if (errno == EINTR) continue;
            break;
          }
          connections.push_back({platform::UniqueFd(fd), {}, QDeadlineTimer(RunningInstance::kHandOverTimeout)});
        }
      }
    }
  }

  // Listens at `path`, for this user alone: the socket is made under a name
  // of its own, closed to others, and then put in place.
  bool listen() {
    const std::optional<sockaddr_un> address = socketAddress(path);
    const QString fresh = path + QStringLiteral(".%1").arg(::getpid());
    const std::optional<sockaddr_un> freshAddress = socketAddress(fresh);
    if (!address || !freshAddress) return false;
    platform::UniqueFd fd(newSocket());
    platform::UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    if (fd.get() < 0 || stop.get() < 0) return false;
    const QByteArray freshFile = QFile::encodeName(fresh);
    ::unlink(freshFile.constData());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*freshAddress), sizeof(*freshAddress)) != 0) return false;
    if (::chmod(freshFile.constData(), 0600) != 0 || ::listen(fd.get(), SOMAXCONN) != 0 ||
        ::rename(freshFile.constData(), address->sun_path) != 0) {
      ::unlink(freshFile.constData());
      return false;
    }
    listening.reset(fd.release());
    wake.reset(stop.release());
    thread = std::thread([this] { serve(); });
    return true;
  }
};

RunningInstance::RunningInstance(QString socketPath, Start start)
    : path_(std::move(socketPath)), ready_(start == Start::WithApplication) {}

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

  const QDeadlineTimer deadline(bound());
  if (const platform::UniqueFd running(connectToRunning(path_, deadline)); running.get() >= 0) {
    return handOver(running.get(), requestLine(address), deadline);
  }

  // Whatever is left at the path belongs to an application that is gone.
  ::unlink(QFile::encodeName(path_).constData());
  auto server = std::make_unique<Server>();
  server->path = path_;
  server->actions->onReopen = std::move(onReopen);
  server->actions->onOpen = std::move(onOpen);
  server->ready = ready_;
  if (!server->listen()) return false;
  server_ = std::move(server);
  return false;
}

void RunningInstance::applicationReady() {
  ready_ = true;
  if (server_) server_->applicationReady();
}
