// The board probe over the network toolkit: part of the network module
// (capture/APISend.h says why).
#include "boardhost/BoardServer.h"
#include "boardhost/BoardServerProbe.h"

#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

void probeBoard(int port, std::function<void(bool)> done) {
  // One client for every probe, made at first use; gone with the application.
  static QPointer<QNetworkAccessManager> network;
  if (!network) {
    if (!QCoreApplication::instance()) {
      platform::onMain([done = std::move(done)] { done(false); });
      return;
    }
    network = new QNetworkAccessManager(QCoreApplication::instance());
    // The board is on this machine: no proxy may stand in between.
    network->setProxy(QNetworkProxy::NoProxy);
  }
  QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/__notes/projects").arg(port)));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(static_cast<int>(BoardServer::kProbeTimeout.count()));
  QNetworkReply* reply = network->get(request);
  // The whole request is bounded, not only its quiet spells.
  QTimer::singleShot(BoardServer::kProbeTimeout, reply, [reply] { reply->abort(); });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
    // An aborted reply is closed; reading it only warns.
    const bool answers = reply->isOpen() && isBoardAnswer(reply->readAll());
    reply->deleteLater();
    platform::onMain([done, answers] { done(answers); });
  });
}
