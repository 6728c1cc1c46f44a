// The board's event stream over the network toolkit: part of the network
// module (capture/APISend.h says why).
#include "board/model/BoardModelTypes.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <array>
#include <utility>

namespace {

// Silence allowed between two pieces of the stream, and the whole stream's life.
constexpr std::chrono::milliseconds kStreamQuiet{60000};
constexpr std::chrono::milliseconds kStreamLife{604800000};
// The longest line of the stream kept: the board's events are a few hundred
// bytes; a longer line is dropped whole.
constexpr qint64 kLongestLine = 1 << 20;

class StreamRequest final : public BoardStreamRequest {
 public:
  StreamRequest(QNetworkReply* reply, BoardStreamEvents events) : reply_(reply), events_(std::move(events)) {
    handlers_ = {QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { reportResponse(); }),
                 QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { readLines(false); }),
                 QObject::connect(reply, &QNetworkReply::finished, reply, [this] { finish(); })};
    life_ = new QTimer(reply);
    life_->setSingleShot(true);
    QObject::connect(life_, &QTimer::timeout, reply, [reply] { reply->abort(); });
    life_->start(kStreamLife);
  }
  ~StreamRequest() override { cancel(); }

  void cancel() override {
    if (!reply_) return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    dropHandlers();
    if (reply->isRunning()) reply->abort();
    reply->deleteLater();
  }

 private:
  void reportResponse() {
    if (responded_ || !reply_) return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;  // the headers are not in yet
    responded_ = true;
    if (events_.response) events_.response(status.toInt());
  }

  void readLines(bool all) {
    reportResponse();
    QPointer<QNetworkReply> guard(reply_);
    while (guard && reply_) {
      if (!reply_->canReadLine()) {
        // A line that never ends is let go as it comes rather than kept
        // whole: what is held stays within the bound.
        if (reply_->bytesAvailable() > kLongestLine) {
          reply_->skip(reply_->bytesAvailable());
          dropping_ = true;
        }
        break;
      }
      QByteArray line = reply_->readLine();
      if (std::exchange(dropping_, false) || line.size() > kLongestLine + 2) continue;  // the end of a line too long
      while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
      if (events_.line) events_.line(line);
    }
    if (all && guard && reply_) {
      const QByteArray rest = reply_->read(kLongestLine + 1);
      if (!rest.isEmpty() && rest.size() <= kLongestLine && !dropping_ && events_.line) events_.line(rest);
    }
  }

  void finish() {
    if (!reply_) return;
    if (!responded_) {
      const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      responded_ = true;
      if (events_.response) events_.response(status.isValid() ? std::optional<int>(status.toInt()) : std::nullopt);
      if (!reply_) return;  // the handler ended the request
    }
    if (reply_->isOpen()) readLines(true);
    if (!reply_) return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    dropHandlers();
    reply->deleteLater();
    if (events_.ended) events_.ended();
  }

  // Only this request's own handlers are let go, never all of the reply's
  // connections: those include the network toolkit's own, through which an
  // abort reaches the connection. Without them an aborted stream kept its
  // connection to the board, and once the toolkit's six connections to the
  // board were all held so, a new stream waited for one for good.
  void dropHandlers() {
    for (const QMetaObject::Connection& c : handlers_) QObject::disconnect(c);
  }

  QNetworkReply* reply_;
  BoardStreamEvents events_;
  std::array<QMetaObject::Connection, 3> handlers_;
  QTimer* life_ = nullptr;
  bool responded_ = false;
  bool dropping_ = false;  // the rest of a line too long is being let go
};

}  // namespace

OpenBoardStream boardStreamSession() {
  return [](const QUrl& url, BoardStreamEvents events) -> std::shared_ptr<BoardStreamRequest> {
    // One client for every board model, made at first use and kept; it keeps
    // nothing on disk.
    static QPointer<QNetworkAccessManager> session;
    if (!session) {
      session = new QNetworkAccessManager(QCoreApplication::instance());
      session->setProxy(QNetworkProxy::NoProxy);  // the board is on this machine
    }
    QNetworkRequest request(url);
    request.setRawHeader("accept", "text/event-stream");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(static_cast<int>(kStreamQuiet.count()));
    return std::make_shared<StreamRequest>(session->get(request), std::move(events));
  };
}
