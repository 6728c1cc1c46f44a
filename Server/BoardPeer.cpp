#include "BoardPeer.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <arpa/inet.h>

namespace {

// /proc/net/tcp writes an IPv4 address as the 32-bit value in host byte
// order and a port as four hex digits: 127.0.0.1:8080 is 0100007F:1F90 on
// little-endian machines.
std::optional<QByteArray> procAddress(const QString& address, int port) {
  in_addr a{};
  if (::inet_pton(AF_INET, address.toLatin1().constData(), &a) != 1) return std::nullopt;
  return QByteArray::number(static_cast<quint32>(a.s_addr), 16).toUpper().rightJustified(8, '0') + ':' +
         QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
}

}  // namespace

std::optional<uid_t> peerUidFromTable(const QByteArray& table, const QString& peerAddress, int peerPort, int boardPort) {
  const auto local = procAddress(peerAddress, peerPort);
  const auto remote = procAddress(QStringLiteral("127.0.0.1"), boardPort);
  if (!local || !remote) return std::nullopt;
  const QList<QByteArray> lines = table.split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> f = lines.at(i).simplified().split(' ');
    // sl local rem st tx:rx tr:when retrnsmt uid …
    if (f.size() < 8) continue;
    if (f.at(1) != *local || f.at(2) != *remote) continue;
    bool ok = false;
    const uint uid = f.at(7).toUInt(&ok);
    if (ok) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

std::optional<uid_t> loopbackPeerUid(const QString& peerAddress, int peerPort, int boardPort) {
  QFile f(QStringLiteral("/proc/net/tcp"));
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  // /proc files report no size: read until the end.
  return peerUidFromTable(f.readAll(), peerAddress, peerPort, boardPort);
}
