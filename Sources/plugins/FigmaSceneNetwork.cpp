// The board's design-tool scene over the network toolkit: part of the
// network module (capture/APISend.h says why).
#include "plugins/FigmaScene.h"

#include "boardclient/API.h"

#include <QTcpSocket>

#include <algorithm>

namespace {

// A reply holds one page's layers; anything longer is not the board's.
constexpr qint64 kFigmaReplyLimit = 16LL * 1024 * 1024;

std::chrono::milliseconds figmaLeft(std::chrono::steady_clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    deadline - std::chrono::steady_clock::now()));
}

}  // namespace

std::optional<QByteArray> figmaSceneReply(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               kFigmaFetchWait));
  const std::optional<QUrl> url = API::url(QStringLiteral("/vesk/figma-scene"));
  if (!url || url->host().isEmpty()) return std::nullopt;
  QTcpSocket socket;
  socket.connectToHost(url->host(), static_cast<quint16>(url->port(80)));
  if (!socket.waitForConnected(static_cast<int>(figmaLeft(deadline).count()))) return std::nullopt;
  const QString host = url->port() > 0 ? url->host() + u':' + QString::number(url->port()) : url->host();
  // HTTP/1.0: the reply ends when the board closes the connection, and is
  // never chunked. Nothing may come from a cache.
  socket.write("GET " + url->path(QUrl::FullyEncoded).toUtf8() + " HTTP/1.0\r\nHost: " + host.toUtf8() +
               "\r\nCache-Control: no-cache\r\nAccept: application/json\r\n\r\n");
  QByteArray reply;
  while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
    if (socket.bytesAvailable() == 0) {
      const auto left = figmaLeft(deadline);
      if (left.count() <= 0) return std::nullopt;
      if (!socket.waitForReadyRead(static_cast<int>(left.count()))) {
        if (socket.state() != QAbstractSocket::ConnectedState) break;
        return std::nullopt;
      }
    }
    reply += socket.readAll();
    if (reply.size() > kFigmaReplyLimit) return std::nullopt;
  }
  const qsizetype headEnd = reply.indexOf("\r\n\r\n");
  if (!reply.startsWith("HTTP/") || headEnd < 0) return std::nullopt;
  return reply.mid(headEnd + 4);
}
