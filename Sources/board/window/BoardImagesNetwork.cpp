// The board's pictures over the network toolkit: part of the network module
// (capture/APISend.h says why).
#include "board/window/BoardImages.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

void fetchBoardImageBytes(const QUrl& url, std::chrono::milliseconds timeout, qint64 maxBody,
                          std::function<void(BoardImageBytes)> done) {
  // One client for every picture, made at first use and kept.
  static QPointer<QNetworkAccessManager> session;
  if (!session) {
    session = new QNetworkAccessManager(QCoreApplication::instance());
    // The board is local: nothing is kept on disk or in a second cache.
    session->setCache(nullptr);
  }
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setTransferTimeout(static_cast<int>(timeout.count()));
  QNetworkReply* reply = session->get(request);
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBody](qint64 received, qint64) {
    if (received > maxBody) reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, maxBody, done = std::move(done)] {
    reply->deleteLater();
    // A body that arrives whole may finish the reply before the progress check
    // above stops it: the bound is checked again here.
    if (reply->error() == QNetworkReply::NoError && reply->bytesAvailable() > maxBody) {
      done(BoardImages::Failure::missing);
      return;
    }
    if (reply->error() == QNetworkReply::NoError) {
      done(reply->readAll());
      return;
    }
    // An answer of the board names a picture it does not have (or one too
    // large to take); no answer, or its own trouble, says nothing about the
    // picture.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    done(status > 0 && status < 500 ? BoardImages::Failure::missing : BoardImages::Failure::unreachable);
  });
}
