/*
 * Fetches one HTTP answer over a plain blocking-style socket conversation on the calling thread
 * and shows the body to a reader as it grows. The address is parsed as a numeric host, then one
 * object connects, sends a GET and reads the answer, in that order, because each step uses the
 * descriptor the step before made ready. Every step returns an optional outcome. From connecting
 * and sending, an empty one means carry on; from reading, it means the answer is of a form to be
 * fetched another way. The head parser at the end is also used by the post client.
 */
#include "boardclient/APIListRead.h"
#include "boardclient/APIPost.h"

#include "platform/LargeMemory.h"

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>

namespace {

// Read from the socket at most this much a call: what arrived is shown to
// the reader between reads, so the reading keeps pace with the bytes.
constexpr size_t kReadPiece = 256 * 1024;

struct Address {
  sockaddr_storage storage{};
  socklen_t size = 0;
};

// Tries the host as IPv4, then as IPv6; a name such as "localhost" parses as neither and gives
// nothing, as no lookup is made. A URL without a port gets 80, and port 0 is refused.
std::optional<Address> numericAddress(const QUrl& url) {
  const QByteArray host = url.host().toLatin1();
  const int port = url.port(80);
  if (port <= 0 || port > 65535) return std::nullopt;
  Address a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  if (inet_pton(AF_INET, host.constData(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    a.size = sizeof(sockaddr_in);
    return a;
  }
  if (inet_pton(AF_INET6, host.constData(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    a.size = sizeof(sockaddr_in6);
    return a;
  }
  return std::nullopt;
}

// The socket, closed when it goes.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, the second time perhaps after the number had
  // been given to another file.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits for `events` on `fd` for at most `timeout`; false when it did not
// come in time (or the wait failed).
bool waitFor(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    // Also true when poll reports an error or a hang-up on the descriptor, so the caller must
    // still ask the socket what happened. A wait broken by a signal starts again with the full
    // time.
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

API::Outcome failed(QNetworkReply::NetworkError error, const QString& text) {
  API::Outcome o;
  o.error = error;
  o.errorText = text;
  return o;
}

QNetworkReply::NetworkError connectError(int e) {
  switch (e) {
    case ECONNREFUSED:
      return QNetworkReply::ConnectionRefusedError;
    case ECONNRESET:
    case EPIPE:
      return QNetworkReply::RemoteHostClosedError;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return QNetworkReply::TemporaryNetworkFailureError;
    default:
      return QNetworkReply::UnknownNetworkError;
  }
}

// One read of the answer, start to end, on the calling thread.
class DirectRead {
 public:
  DirectRead(const QUrl& address, std::chrono::milliseconds timeout, std::shared_ptr<API::BodyReader> reader)
      : address_(address), timeout_(timeout), reader_(std::move(reader)) {}

  // The outcome, or nothing when the answer is one for `elsewhere`.
  std::optional<API::Outcome> run() {
    const std::optional<Address> to = numericAddress(address_);
    if (!to) return failed(QNetworkReply::HostNotFoundError, QStringLiteral("no such host"));
    // Non-blocking, so that connect, send and recv return at once and all waiting happens in
    // waitFor, where the time-out applies.
    Socket socket(::socket(to->storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.fd() < 0) return failed(QNetworkReply::UnknownNetworkError, QString::fromLocal8Bit(std::strerror(errno)));
    fd_ = socket.fd();
    if (auto f = connectTo(*to)) return f;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (auto f = sendRequest()) return f;
    return readAnswer();
  }

 private:
  std::optional<API::Outcome> connectTo(const Address& to) {
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to.storage), to.size) == 0) return std::nullopt;
    if (errno != EINPROGRESS) return failed(connectError(errno), QString::fromLocal8Bit(std::strerror(errno)));
    if (!waitFor(fd_, POLLOUT, timeout_)) return failed(QNetworkReply::TimeoutError, QStringLiteral("timed out"));
    // A socket becomes writable when connecting has failed as well as when it has succeeded;
    // SO_ERROR tells the two apart.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) return failed(connectError(error), QString::fromLocal8Bit(std::strerror(error)));
    return std::nullopt;
  }

  std::optional<API::Outcome> sendRequest() {
    QByteArray target = address_.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (address_.hasQuery()) target += '?' + address_.query(QUrl::FullyEncoded).toLatin1();
    const QByteArray host = address_.authority(QUrl::FullyEncoded | QUrl::RemoveUserInfo).toLatin1();
    // Identity is asked for because the body's bytes are handed on as they come, with no
    // decompression step here.
    const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                               "\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
    qsizetype sent = 0;
    while (sent < request.size()) {
      // send may take only part of the request, so each call goes on from `sent`. MSG_NOSIGNAL
      // makes a connection closed by the other side an EPIPE error rather than a signal that would
      // end the process.
      const ssize_t n = ::send(fd_, request.constData() + sent, static_cast<size_t>(request.size() - sent), MSG_NOSIGNAL);
      if (n > 0) {
        sent += n;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!waitFor(fd_, POLLOUT, timeout_)) return failed(QNetworkReply::TimeoutError, QStringLiteral("timed out"));
      } else {
        return failed(connectError(errno), QString::fromLocal8Bit(std::strerror(errno)));
      }
    }
    return std::nullopt;
  }

  // Reads up to `room` bytes into `to`: how many, 0 at the connection's
  // end, or an outcome when the read failed or timed out.
  std::variant<size_t, API::Outcome> receive(char* to, size_t room) {
    for (;;) {
      // Reading is tried before waiting, so bytes already there cost no poll. Each wait gets the
      // whole time-out afresh: it limits the silence between bytes, not the whole answer.
      const ssize_t n = ::recv(fd_, to, room, 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return failed(connectError(errno), QString::fromLocal8Bit(std::strerror(errno)));
      if (!waitFor(fd_, POLLIN, timeout_)) return failed(QNetworkReply::TimeoutError, QStringLiteral("timed out"));
    }
  }

  std::optional<API::Outcome> readAnswer() {
    // The head, and whatever of the body came with it.
    QByteArray head;
    qsizetype headEnd = -1;
    char piece[16 * 1024];
    for (;;) {
      auto got = receive(piece, sizeof piece);
      if (auto* f = std::get_if<API::Outcome>(&got)) return std::move(*f);
      const size_t n = std::get<size_t>(got);
      if (n == 0) return failed(QNetworkReply::RemoteHostClosedError, QStringLiteral("the connection ended before the answer"));
      head.append(piece, static_cast<qsizetype>(n));
      // The whole head is searched each time, since the empty line may be split between two reads.
      headEnd = head.indexOf("\r\n\r\n");
      if (headEnd >= 0) break;
      if (head.size() > API::kLargestAnswerHead)
        return failed(QNetworkReply::ProtocolFailure, QStringLiteral("the answer could not be read"));
    }
    const std::optional<API::AnswerHead> h = API::readAnswerHead(QByteArrayView(head).first(headEnd));
    if (!h) return failed(QNetworkReply::ProtocolFailure, QStringLiteral("the answer could not be read"));
    // The forms the network manager reads for us: an interim answer, a
    // redirect, a body of no stated length or in chunks, a very large one.
    if (h->status < 200 || (h->status >= 300 && h->status < 400) || h->coded || !h->length ||
        *h->length > API::kLargestAnswer)
      return std::nullopt;

    const qsizetype length = static_cast<qsizetype>(*h->length);
    // The one byte over means that an empty body still asks for some memory.
    auto memory = std::make_shared<platform::LargeMemory>(static_cast<size_t>(length) + 1);
    if (!memory->data()) return failed(QNetworkReply::UnknownNetworkError, QStringLiteral("out of memory"));
    char* const body = reinterpret_cast<char*>(memory->data());
    // With 1000 bytes read and the empty line at 196, 1000 - 196 - 4 = 800 bytes of body are
    // already here. Anything beyond the stated length is left out.
    const qsizetype early = std::min<qsizetype>(head.size() - headEnd - 4, length);
    std::memcpy(body, head.constData() + headEnd + 4, static_cast<size_t>(early));
    qsizetype have = early;
    head = QByteArray();
    std::shared_ptr<const void> held = memory;
    if (reader_ && have > 0) reader_->arrived(body, have, length, held);
    while (have < length) {
      // The room never exceeds what is still missing, so recv cannot write past the body: 600 KB
      // is asked for as at most 256, 256 and then 88 KB when each read fills its piece.
      auto got = receive(body + have, std::min<size_t>(kReadPiece, static_cast<size_t>(length - have)));
      if (auto* f = std::get_if<API::Outcome>(&got)) {
        f->bodyMemory = held;  // what the reader saw stays in place while it may still read it
        return std::move(*f);
      }
      const size_t n = std::get<size_t>(got);
      if (n == 0) {
        API::Outcome cut = failed(QNetworkReply::RemoteHostClosedError, QStringLiteral("the connection ended before the answer"));
        cut.bodyMemory = held;
        return cut;
      }
      have += static_cast<qsizetype>(n);
      if (reader_) reader_->arrived(body, have, length, held);
    }
    // An empty body passes both calls above by, so the reader is told of it here.
    if (reader_ && length == 0) reader_->arrived(body, 0, 0, held);
    API::Outcome outcome;
    outcome.httpStatus = h->status;
    // fromRawData does not copy: the bytes are valid only while bodyMemory is held, so the two
    // must travel together. A status such as 404 comes back this way too, with its body.
    outcome.body = QByteArray::fromRawData(body, length);
    outcome.bodyMemory = std::move(held);
    return outcome;
  }

  QUrl address_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<API::BodyReader> reader_;
  int fd_ = -1;
};

}  // namespace

namespace API {

bool readsDirect(const QUrl& address) { return sendsDirect(address) && numericAddress(address).has_value(); }

void readDirect(const QUrl& address, std::chrono::milliseconds timeout, std::shared_ptr<BodyReader> reader,
                std::function<void(Outcome)> done, std::function<void()> elsewhere) {
  // run has closed the socket by the time it returns, so neither callback runs with the connection
  // still open.
  std::optional<Outcome> outcome = DirectRead(address, timeout, std::move(reader)).run();
  if (!outcome) return elsewhere();
  done(std::move(*outcome));
}

// Shared with the post client in the network module, which takes it from the
// program rather than carrying a copy.
std::optional<AnswerHead> readAnswerHead(QByteArrayView head) {
  // Splitting at the line feed leaves a carriage return on each line, which the trimming below
  // removes.
  const QList<QByteArray> lines = head.toByteArray().split('\n');
  const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
  bool ok = false;
  AnswerHead h;
  h.status = statusLine.size() >= 2 && statusLine[0].startsWith("HTTP/1.") ? statusLine[1].toInt(&ok) : 0;
  if (!ok || h.status < 100 || h.status > 999) return std::nullopt;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon <= 0) continue;
    const QByteArray name = lines[i].first(colon).trimmed().toLower();
    const QByteArray value = lines[i].sliced(colon + 1).trimmed().toLower();
    if (name == "content-length") {
      const qint64 n = value.toLongLong(&ok);
      // A repeated length is accepted when it is the same: 5 and 5 give 5, while 5 and 6 give
      // nothing.
      if (!ok || n < 0 || (h.length && *h.length != n)) return std::nullopt;
      h.length = n;
    } else if (name == "transfer-encoding") {
      // "gzip, chunked" sets both flags and "identity" sets neither. Once set, a flag stays set
      // through later fields.
      h.chunked = h.chunked || value.contains("chunked");
      h.coded = h.coded || !value.endsWith("identity");
    }
  }
  // These statuses carry no body, even when a field states a length, so waiting for one would last
  // until the time-out or the connection's end.
  if (h.status == 204 || h.status == 304) h.length = 0;
  return h;
}

}  // namespace API
