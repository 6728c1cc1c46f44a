#include "boardhost/BoardServer.h"

#include "boardhost/BoardServerProbe.h"

#include "platform/SocketDiagnostics.h"
#include "platform/UniqueFd.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One 32-bit word of an address as /proc/net/tcp prints it: the bytes in
// memory order, printed as a number of the host's byte order.
bool wordBytes(QStringView hex, unsigned char out[4]) {
  bool ok = false;
  const quint32 word = hex.toUInt(&ok, 16);
  if (!ok) return false;
  std::memcpy(out, &word, 4);
  return true;
}

// Whether a connection to 127.0.0.1 can reach a socket listening on this
// local address: its 4 (IPv4) or 16 (IPv6) bytes in network order.
bool reachableFromLoopback(const unsigned char* b, int size) {
  if (size == 4) {
    const bool any = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
    return any || b[0] == 127;
  }
  if (size == 16) {
    const bool prefixZero = std::all_of(b, b + 10, [](unsigned char c) { return c == 0; });
    if (!prefixZero) return false;
    const bool any = std::all_of(b + 10, b + 16, [](unsigned char c) { return c == 0; });
    const bool v6Loopback = std::all_of(b + 10, b + 15, [](unsigned char c) { return c == 0; }) && b[15] == 1;
    const bool mapped = b[10] == 0xff && b[11] == 0xff;
    const bool mappedAny = mapped && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 0;
    return any || v6Loopback || mappedAny || (mapped && b[12] == 127);
  }
  return false;
}

// The same for a local address as /proc/net/tcp or tcp6 prints it (hex).
bool reachableFromLoopback(QStringView address) {
  if (address.size() != 8 && address.size() != 32) return false;
  unsigned char b[16];
  for (qsizetype w = 0; w < address.size() / 8; ++w)
    if (!wordBytes(address.mid(w * 8, 8), b + w * 4)) return false;
  return reachableFromLoopback(b, static_cast<int>(address.size() / 2));
}

}  // namespace

namespace {

// The listening socket a line of a /proc/net/tcp or tcp6 table names, when
// it listens on `port` where a connection to 127.0.0.1 can reach it: its
// owner's uid and its inode.
struct Listener {
  unsigned uid = 0;
  quint64 inode = 0;
};

std::optional<Listener> listenerOn(const QByteArray& line, int port) {
  const QList<QByteArray> fields = line.simplified().split(' ');
  if (fields.size() < 10) return std::nullopt;
  if (fields[3] != "0A") return std::nullopt;  // LISTEN
  const QString local = QString::fromLatin1(fields[1]);
  const qsizetype colon = local.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) return std::nullopt;
  bool ok = false;
  const int localPort = local.mid(colon + 1).toInt(&ok, 16);
  if (!ok || localPort != port) return std::nullopt;
  if (!reachableFromLoopback(QStringView(local).left(colon))) return std::nullopt;
  const unsigned uid = fields[7].toUInt(&ok);
  if (!ok) return std::nullopt;
  return Listener{uid, fields[9].toULongLong()};
}

// The listeners of a table on `port`, read a line at a time: on a computer
// with many connections the table runs to megabytes, and the board's watch
// reads it every few seconds, so it is never held whole.
std::vector<Listener> listenersIn(QIODevice& table, int port) {
  std::vector<Listener> found;
  if (table.readLine().isEmpty()) return found;  // the first line names the columns
  for (;;) {
    const QByteArray line = table.readLine();
    if (line.isEmpty()) break;
    if (const auto l = listenerOn(line, port)) found.push_back(*l);
  }
  return found;
}

std::vector<Listener> listenersIn(const QByteArray& table, int port) {
  QBuffer buffer;
  buffer.setData(table);
  buffer.open(QIODevice::ReadOnly);
  return listenersIn(buffer, port);
}

// The listeners on `port` of one of this network namespace's tables.
std::vector<Listener> listenersInTable(const char* path, int port) {
  QFile file(QString::fromLatin1(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return listenersIn(file, port);
}

// The kernel's answer to one question of the socket diagnostics: the
// listening sockets of `family` that listen on `port` where a connection to
// 127.0.0.1 can reach them; nothing when it does not answer in full.
std::optional<std::vector<Listener>> askKernel(int fd, int family, int port) {
  constexpr int kListen = 10;  // the kernel's TCP_LISTEN state
  inet_diag_req_v2 request{};
  request.sdiag_family = static_cast<__u8>(family);
  request.idiag_states = 1u << kListen;
  if (!platform::askSocketDiagnostics(fd, request, true, static_cast<std::uint32_t>(family))) return std::nullopt;
  std::vector<Listener> found;
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // an error, or no answer within the bound
    std::size_t at = 0;
    const auto size = static_cast<std::size_t>(n);
    while (at + sizeof(nlmsghdr) <= size) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(buffer + at);
      if (h->nlmsg_len < sizeof(nlmsghdr) || at + h->nlmsg_len > size) return std::nullopt;
      if (h->nlmsg_type == NLMSG_DONE) return found;
      if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* m = reinterpret_cast<const inet_diag_msg*>(buffer + at + NLMSG_HDRLEN);
        const int size16 = m->idiag_family == AF_INET6 ? 16 : 4;
        if (m->idiag_state == kListen && ntohs(m->id.idiag_sport) == port &&
            reachableFromLoopback(reinterpret_cast<const unsigned char*>(m->id.idiag_src), size16))
          found.push_back(Listener{m->idiag_uid, m->idiag_inode});
      }
      at += NLMSG_ALIGN(h->nlmsg_len);
    }
  }
}

// The listeners on `port`, asked of the kernel: it walks only the listening
// sockets, where the text tables print every connection of the computer (on
// a busy one tens of thousands, some ten milliseconds of the processor at
// each reading, a launch's among them). Nothing when the kernel cannot be
// asked (no socket diagnostics in this kernel or sandbox).
std::optional<std::vector<Listener>> kernelListeners(int port) {
  const platform::UniqueFd sock = platform::openSocketDiagnostics(std::chrono::seconds(1));
  if (!sock) return std::nullopt;
  std::vector<Listener> all;
  for (const int family : {AF_INET, AF_INET6}) {
    const std::optional<std::vector<Listener>> some = askKernel(sock.get(), family, port);
    if (!some) return std::nullopt;
    all.insert(all.end(), some->begin(), some->end());
  }
  return all;
}

// The listeners on `port` in this network namespace: from the kernel, else
// from its text tables.
std::vector<Listener> listenersOn(int port) {
  if (std::optional<std::vector<Listener>> asked = kernelListeners(port)) return std::move(*asked);
  std::vector<Listener> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const std::vector<Listener> some = listenersInTable(table, port);
    found.insert(found.end(), some.begin(), some.end());
  }
  return found;
}

}  // namespace

std::vector<unsigned> listenerUidsIn(QIODevice& table, int port) {
  std::vector<unsigned> uids;
  for (const Listener& l : listenersIn(table, port)) uids.push_back(l.uid);
  return uids;
}

std::vector<unsigned> listenerUidsIn(const QByteArray& table, int port) {
  std::vector<unsigned> uids;
  for (const Listener& l : listenersIn(table, port)) uids.push_back(l.uid);
  return uids;
}

std::vector<quint64> listenerInodesIn(const QByteArray& table, int port) {
  std::vector<quint64> inodes;
  for (const Listener& l : listenersIn(table, port)) {
    if (l.inode != 0) inodes.push_back(l.inode);
  }
  return inodes;
}

std::optional<qint64> listenerPid(int port) {
  std::vector<QByteArray> links;
  for (const Listener& l : listenersOn(port))
    if (l.inode != 0) links.push_back("socket:[" + QByteArray::number(l.inode) + ']');
  if (links.empty()) return std::nullopt;
  // Only this user's processes (and any whose descriptors are open to it)
  // can be read: the question is asked about this user's programs.
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    const qint64 number = pid.toLongLong(&numeric);
    if (!numeric) continue;
    const QString fds = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
      char target[64];
      const ssize_t n = ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), target, sizeof target);
      if (n <= 0) continue;
      const QByteArray link(target, static_cast<qsizetype>(n));
      if (std::find(links.begin(), links.end(), link) != links.end()) return number;
    }
  }
  return std::nullopt;
}

std::vector<unsigned> listenerUids(int port) {
  std::vector<unsigned> uids;
  for (const Listener& l : listenersOn(port)) uids.push_back(l.uid);
  return uids;
}

std::optional<std::vector<unsigned>> listenerUidsAskingTheKernel(int port) {
  const std::optional<std::vector<Listener>> found = kernelListeners(port);
  if (!found) return std::nullopt;
  std::vector<unsigned> uids;
  for (const Listener& l : *found) uids.push_back(l.uid);
  return uids;
}

bool isBoardAnswer(const QByteArray& body) {
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  return doc.isObject() && doc.object().value(QStringLiteral("projects")).isArray();
}

namespace {
std::function<QString()>& baseAddressRule() {
  static std::function<QString()> rule;
  return rule;
}
}  // namespace

void BoardServer::useBaseAddress(std::function<QString()> base) { baseAddressRule() = std::move(base); }

QString BoardServer::baseAddress() {
  const auto& rule = baseAddressRule();
  return rule ? rule() : QString();
}

BoardServer::Deps BoardServer::defaultDeps() {
  Deps deps;
  deps.launcher = makeProcessLauncher();
  deps.probe = probeBoard;
  deps.listenerUids = listenerUids;
  deps.listenerPid = listenerPid;
  deps.uid = ::getuid();
  deps.base = [] { return baseAddress(); };
  deps.resources = resourcesDir();
  deps.bundle = bundleDir();
  deps.logPath = logURL();
  return deps;
}
