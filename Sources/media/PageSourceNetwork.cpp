// A page from a server on this computer over the network toolkit: part of
// the network module (capture/APISend.h says why).
#include "media/LocalPage.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include <algorithm>

namespace {
// Fetches one page with a hand-written HTTP/1.0 GET over a blocking socket and returns its text
// only for a complete 200 answer that is HTML, valid UTF-8 and under the size limit. This time in
// milliseconds covers connecting and reading together.
constexpr int kHtmlWaitMs = 700;
}  // namespace

std::optional<QString> fetchLocalHtml(const QUrl& page) {
  constexpr qint64 kHtmlLimit = kLocalHtmlLimit;
  if (page.scheme() != QLatin1String("http")) return std::nullopt;
  const QDeadlineTimer deadline(kHtmlWaitMs);
  QTcpSocket socket;
  socket.connectToHost(page.host(), quint16(page.port(80)));
  if (!socket.waitForConnected(int(deadline.remainingTime()))) return std::nullopt;
  const QByteArray path = page.path(QUrl::FullyEncoded).isEmpty() ? QByteArray("/")
                                                                  : page.path(QUrl::FullyEncoded).toUtf8();
  const QByteArray query = page.hasQuery() ? "?" + page.query(QUrl::FullyEncoded).toUtf8() : QByteArray();
  // HTTP/1.0 with Connection: close makes the server's hang-up mark the end of the body, which the
  // loop below relies on.
  socket.write("GET " + path + query + " HTTP/1.0\r\nHost: " + page.authority().toUtf8() +
               "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
  QByteArray answer;
  while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
      break;
    answer += socket.readAll();
    // The extra 65536 bytes leave room for the headers; the body's own limit is checked once they
    // are split off.
    if (answer.size() > kHtmlLimit + 65536) return std::nullopt;
  }
  // Bytes that arrived just before the hang-up can still be buffered after the loop ends.
  answer += socket.readAll();
  if (socket.state() == QAbstractSocket::ConnectedState) return std::nullopt;  // not finished in time
  const qsizetype split = answer.indexOf("\r\n\r\n");
  if (split < 0) return std::nullopt;
  const QList<QByteArray> head = answer.left(split).split('\n');
  // The second word of "HTTP/1.0 200 OK" is the status; redirects are not followed.
  if (head.isEmpty() || head.front().split(' ').value(1) != "200") return std::nullopt;
  bool html = false;
  for (const QByteArray& line : head)
    if (line.toLower().startsWith("content-type:") && line.toLower().contains("html")) html = true;
  const QByteArray body = answer.mid(split + 4);
  if (!html || body.size() >= kHtmlLimit) return std::nullopt;
  QString text = QString::fromUtf8(body);
  if (text.contains(QChar::ReplacementCharacter)) return std::nullopt;
  return text;
}
