#include "boardclient/APIPost.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// What has been read of the answer so far, and whether it is whole.
struct AnswerSoFar {
  // `broken`: no HTTP answer; `cut`: the connection ended before its end.
  enum class State { more, whole, broken, cut };
  State state = State::more;
  int status = 0;
  QByteArray body;
};

// The size of one chunk from its size line, or -1 for a line that is none.
qint64 postChunkSize(QByteArrayView line) {
  const qsizetype semi = line.indexOf(';');
  const QByteArrayView digits = (semi < 0 ? line : line.first(semi)).trimmed();
  if (digits.isEmpty() || digits.size() > 15) return -1;
  bool ok = false;
  const qint64 n = digits.toLongLong(&ok, 16);
  return ok && n >= 0 ? n : -1;
}

// A chunked body from `from` on: whole once its last chunk and trailer are in.
AnswerSoFar::State postDechunk(const QByteArray& data, qsizetype from, QByteArray& body) {
  body.clear();
  qsizetype at = from;
  for (;;) {
    const qsizetype lineEnd = data.indexOf("\r\n", at);
    if (lineEnd < 0) return AnswerSoFar::State::more;
    const qint64 size = postChunkSize(QByteArrayView(data).sliced(at, lineEnd - at));
    if (size < 0) return AnswerSoFar::State::broken;
    at = lineEnd + 2;
    if (size == 0) {
      // The trailer's fields, if any, end with an empty line.
      const qsizetype end = data.indexOf("\r\n\r\n", at - 2);
      return end < 0 ? AnswerSoFar::State::more : AnswerSoFar::State::whole;
    }
    if (data.size() - at < size + 2) return AnswerSoFar::State::more;
    body.append(data.constData() + at, static_cast<qsizetype>(size));
    at += static_cast<qsizetype>(size) + 2;
  }
}

// Reads `data` as an HTTP/1.1 answer; `closed` says the connection ended,
// which ends a body that gives no length.
AnswerSoFar postReadAnswer(const QByteArray& data, bool closed) {
  AnswerSoFar out;
  qsizetype start = 0;
  for (;;) {
    const qsizetype headEnd = data.indexOf("\r\n\r\n", start);
    if (headEnd < 0) {
      out.state = data.size() - start > API::kLargestAnswerHead ? AnswerSoFar::State::broken
                  : closed                                 ? AnswerSoFar::State::cut
                                                           : AnswerSoFar::State::more;
      return out;
    }
    const std::optional<API::AnswerHead> head = API::readAnswerHead(QByteArrayView(data).sliced(start, headEnd - start));
    if (!head) {
      out.state = AnswerSoFar::State::broken;
      return out;
    }
    out.status = head->status;
    const qsizetype bodyStart = headEnd + 4;
    // An interim answer (100 Continue) comes before the real one.
    if (out.status < 200) {
      start = bodyStart;
      continue;
    }
    const std::optional<qint64> length = head->length;
    if (head->chunked) {
      out.state = postDechunk(data, bodyStart, out.body);
      if (out.state == AnswerSoFar::State::more && closed) out.state = AnswerSoFar::State::cut;
    } else if (length) {
      if (data.size() - bodyStart >= *length) {
        out.body = data.sliced(bodyStart, static_cast<qsizetype>(*length));
        out.state = AnswerSoFar::State::whole;
      } else {
        out.state = closed ? AnswerSoFar::State::cut : AnswerSoFar::State::more;
      }
    } else if (closed) {
      out.body = data.sliced(bodyStart);
      out.state = AnswerSoFar::State::whole;
    }
    return out;
  }
}

QNetworkReply::NetworkError postNetworkError(QAbstractSocket::SocketError e) {
  switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
      return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
      return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
      return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
      return QNetworkReply::TimeoutError;
    case QAbstractSocket::NetworkError:
      return QNetworkReply::TemporaryNetworkFailureError;
    default:
      return QNetworkReply::UnknownNetworkError;
  }
}

// One request on its own connection; it deletes itself once it has answered.
class DirectRequest : public QObject {
 public:
  DirectRequest(QObject* context, const QUrl& address, const std::optional<QJsonObject>& body,
                std::chrono::milliseconds timeout, std::function<void(API::Outcome)> done)
      : QObject(context), socket_(new QTcpSocket(this)), timer_(new QTimer(this)), done_(std::move(done)) {
    timer_->setSingleShot(true);
    timer_->setInterval(timeout);
    connect(timer_, &QTimer::timeout, this, [this] { fail(QNetworkReply::TimeoutError, QStringLiteral("timed out")); });
    connect(socket_, &QTcpSocket::connected, this, [this] { send(); });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] { timer_->start(); });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { read(false); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
      // A server that ends the connection after its answer has answered.
      if (e == QAbstractSocket::RemoteHostClosedError && read(true)) return;
      fail(postNetworkError(e), socket_->errorString());
    });
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
      if (!read(true)) fail(QNetworkReply::RemoteHostClosedError, QStringLiteral("the connection ended before the answer"));
    });
    timer_->start();
    socket_->connectToHost(address.host(), static_cast<quint16>(address.port(80)));

    // The request is made while the connection is being set up: a kesp's
    // body is a megabyte of JSON to write out.
    QByteArray target = address.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (address.hasQuery()) target += '?' + address.query(QUrl::FullyEncoded).toLatin1();
    const QByteArray host = address.authority(QUrl::FullyEncoded | QUrl::RemoveUserInfo).toLatin1();
    if (body) {
      body_ = API::compactJson(*body);
      head_ = "POST " + target + " HTTP/1.1\r\nHost: " + host +
              "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body_.size()) +
              "\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
    } else {
      head_ = "GET " + target + " HTTP/1.1\r\nHost: " + host +
              "\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
    }
    made_ = true;
    // A connection made at once, within connectToHost, was announced before
    // the request was made.
    if (socket_->state() == QAbstractSocket::ConnectedState) send();
  }

 private:
  // Once the connection is there and the request made, the whole request
  // goes out at once; its last segment waits for nothing.
  void send() {
    if (!made_ || sent_ || finished_ || socket_->state() != QAbstractSocket::ConnectedState) return;
    sent_ = true;
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket_->write(head_);
    if (!body_.isEmpty()) socket_->write(body_);
    head_.clear();
    body_.clear();
    timer_->start();
  }

  // Takes what arrived; true once the answer is whole (and handed over).
  bool read(bool closed) {
    if (finished_) return true;
    answer_ += socket_->readAll();
    if (answer_.size() > API::kLargestAnswer + API::kLargestAnswerHead) {
      fail(QNetworkReply::ProtocolFailure, QStringLiteral("the answer is too large"));
      return true;
    }
    timer_->start();
    const AnswerSoFar so = postReadAnswer(answer_, closed);
    if (so.state == AnswerSoFar::State::more || so.state == AnswerSoFar::State::cut) return false;
    if (so.state == AnswerSoFar::State::broken) {
      fail(QNetworkReply::ProtocolFailure, QStringLiteral("the answer could not be read"));
      return true;
    }
    API::Outcome outcome;
    outcome.httpStatus = so.status;
    outcome.body = so.body;
    finish(std::move(outcome));
    return true;
  }

  void fail(QNetworkReply::NetworkError error, const QString& text) {
    API::Outcome outcome;
    outcome.error = error;
    outcome.errorText = text;
    finish(std::move(outcome));
  }

  void finish(API::Outcome outcome) {
    if (finished_) return;
    finished_ = true;
    timer_->stop();
    socket_->disconnect(this);
    socket_->abort();
    deleteLater();
    done_(std::move(outcome));
  }

  QTcpSocket* socket_;
  QTimer* timer_;
  std::function<void(API::Outcome)> done_;
  QByteArray head_, body_, answer_;
  bool made_ = false;  // head_ and body_ hold the request
  bool sent_ = false;
  bool finished_ = false;
};

// A value that holds a text this long or longer is written part by part;
// any other as QJsonDocument writes it.
constexpr qsizetype kLongText = 4096;

// The characters of the long texts in `v`, 0 when it holds none.
qsizetype longText(const QJsonValue& v) {
  if (v.isString()) {
    const qsizetype size = v.toString().size();
    return size >= kLongText ? size : 0;
  }
  qsizetype sum = 0;
  if (v.isArray()) {
    for (const QJsonValue& e : v.toArray()) sum += longText(e);
  } else if (v.isObject()) {
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) sum += longText(it.value());
  }
  return sum;
}

// One value as QJsonDocument writes it inside a list.
void appendAsQtWrites(QByteArray& out, const QJsonValue& v) {
  const QByteArray list = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
  out.append(list.constData() + 1, list.size() - 2);
}

// Copies `n` UTF-16 characters to `to` as bytes; false when one is not
// printable ASCII or is a quote or a backslash (what JSON escapes).
bool copyPlain(const char16_t* from, qsizetype n, char* to) {
  qsizetype i = 0;
#if defined(__SSE2__)
  // Compared as signed: characters from 0x8000 up are below the space.
  const __m128i space = _mm_set1_epi16(0x20), tilde = _mm_set1_epi16(0x7e);
  const __m128i quote = _mm_set1_epi16('"'), backslash = _mm_set1_epi16('\\');
  const auto escaped = [&](__m128i c) {
    return _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(c, space), _mm_cmpgt_epi16(c, tilde)),
                        _mm_or_si128(_mm_cmpeq_epi16(c, quote), _mm_cmpeq_epi16(c, backslash)));
  };
  __m128i bad = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 8));
    bad = _mm_or_si128(bad, _mm_or_si128(escaped(a), escaped(b)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(a, b));
  }
  if (_mm_movemask_epi8(bad) != 0) return false;
#endif
  for (; i < n; ++i) {
    const char16_t c = from[i];
    if (c < 0x20 || c > 0x7e || c == u'"' || c == u'\\') return false;
    to[i] = static_cast<char>(c);
  }
  return true;
}

void appendText(QByteArray& out, const QString& text) {
  const qsizetype at = out.size();
  out.resize(at + text.size() + 2);
  char* p = out.data() + at;
  p[0] = '"';
  p[text.size() + 1] = '"';
  if (copyPlain(reinterpret_cast<const char16_t*>(text.constData()), text.size(), p + 1)) return;
  out.truncate(at);
  appendAsQtWrites(out, text);
}

void appendJson(QByteArray& out, const QJsonValue& v);

// A list or object that holds a long text, written part by part.
void appendParts(QByteArray& out, const QJsonValue& v) {
  if (v.isArray()) {
    out.append('[');
    const QJsonArray a = v.toArray();
    for (qsizetype i = 0; i < a.size(); ++i) {
      if (i > 0) out.append(',');
      appendJson(out, a.at(i));
    }
    out.append(']');
    return;
  }
  out.append('{');
  const QJsonObject o = v.toObject();
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (it != o.begin()) out.append(',');
    appendText(out, it.key());
    out.append(':');
    appendJson(out, it.value());
  }
  out.append('}');
}

void appendJson(QByteArray& out, const QJsonValue& v) {
  if (v.isString()) return appendText(out, v.toString());
  if ((v.isArray() || v.isObject()) && longText(v) > 0) return appendParts(out, v);
  if (v.isObject()) {
    out.append(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    return;
  }
  appendAsQtWrites(out, v);
}

}  // namespace

namespace API {

QByteArray compactJson(const QJsonObject& body) {
  const qsizetype longTexts = longText(body);
  if (longTexts == 0) return QJsonDocument(body).toJson(QJsonDocument::Compact);
  // Besides its long texts a body holds a few kilobytes; a talk's more.
  constexpr qsizetype kRestGuess = 64 * 1024;
  QByteArray out;
  out.reserve(longTexts + kRestGuess);
  appendParts(out, body);
  return out;
}

void sendDirect(QObject* context, const QUrl& address, const std::optional<QJsonObject>& body,
                std::chrono::milliseconds timeout, std::function<void(Outcome)> done) {
  new DirectRequest(context, address, body, timeout, std::move(done));
}

}  // namespace API
