#include "boardclient/APISend.h"
#include "boardclient/APIPost.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace {

// The client thread's own network manager, a child of `context`; call on
// that thread only. The context is passed in rather than read from the
// shared field, which the thread's stop clears while queued requests may
// still run.
QNetworkAccessManager& manager(QObject* context) {
  auto* nam = context->findChild<QNetworkAccessManager*>(QString(), Qt::FindDirectChildrenOnly);
  if (!nam) nam = new QNetworkAccessManager(context);
  return *nam;
}

// A reply collected on the client thread is taken from Qt's network thread
// in pieces of at most this size. The pieces in flight are made on the
// network thread and freed on this one, so what that thread's heap keeps
// as its free top, which no trim gives back, grows with the piece: after a
// list of 10,000 kesps about 2 to 3 MB in pieces of 512 KB, 0.5 MB in pieces
// of 128 KB. Smaller pieces keep less but cost the read a round trip
// between the two threads each, which began to show at 64 KB.
constexpr qint64 kCollectedPiece = 128 * 1024;
// A stated length past this is not reserved ahead (the body still grows).
constexpr qint64 kMostReserved = 64LL * 1024 * 1024;

}  // namespace

namespace API {

void sendRequest(QObject* context, const QUrl& address, const std::optional<QJsonObject>& body,
                 std::chrono::milliseconds timeout, std::function<void(const Outcome&)> take, Answer answer) {
  // A list stays with the network manager, which reads an answer of any
  // size in pieces; a post and a small answer are read on this thread.
  if (sendsDirect(address) && (body || answer == Answer::Small)) {
    sendDirect(context, address, body, timeout, std::move(take));
    return;
  }
  QNetworkRequest request(address);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setTransferTimeout(static_cast<int>(timeout.count()));
  QNetworkReply* reply = nullptr;
  if (body) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    reply = manager(context).post(request, QJsonDocument(*body).toJson(QJsonDocument::Compact));
  } else {
    reply = manager(context).get(request);
  }
  std::shared_ptr<QByteArray> collected;
  if (answer == Answer::Collected) {
    collected = std::make_shared<QByteArray>();
    reply->setReadBufferSize(kCollectedPiece);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, collected] {
      if (collected->isEmpty()) {
        bool ok = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok && length > 0 && length <= kMostReserved) collected->reserve(length);
      }
      collected->append(reply->readAll());
    });
  }
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, collected, take = std::move(take)] {
    Outcome outcome;
    outcome.error = reply->error();
    outcome.errorText = reply->errorString();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) outcome.httpStatus = status.toInt();
    // An aborted or timed-out reply is closed; reading it only warns.
    if (reply->isOpen()) {
      if (collected) {
        collected->append(reply->readAll());
        outcome.body = std::move(*collected);
      } else {
        outcome.body = reply->readAll();
      }
    }
    reply->deleteLater();
    take(outcome);
  });
}

}  // namespace API
