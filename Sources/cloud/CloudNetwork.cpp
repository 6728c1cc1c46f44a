// The sync service's requests over the network toolkit: part of the network
// module (capture/APISend.h says why).
#include "cloud/Cloud.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace Cloud {

namespace {

// The largest reply read; the service's answers are small JSON objects.
constexpr qint64 kMaxCloudReply = 4 * 1024 * 1024;

// One manager serves every request here, made on first use. It belongs to the application object
// and goes with it; the QPointer then reads null, so a later call makes a new manager rather than
// using a dangling one.
QNetworkAccessManager& cloudSession() {
  static QPointer<QNetworkAccessManager> session;
  if (!session) {
    session = new QNetworkAccessManager(QCoreApplication::instance());
    // Without a jar no cookie is kept or sent, so the bearer token alone says who is asking.
    session->setCookieJar(nullptr);
    // A redirect comes back as a plain 3xx reply and is not followed, so the token is not carried
    // to another address.
    session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  }
  return *session;
}

// OperationCanceledError belongs here because a transfer timeout ends a reply with it.
bool unreachableError(QNetworkReply::NetworkError e) {
  switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool carriesToken(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  const QString host = url.host();
  if (host == QLatin1String("localhost")) return true;
  // A host name is not looked up: it gives a null address and is refused, while a literal loopback
  // address, IPv4 or IPv6, passes.
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

void sendRequest(const QString& method, const QUrl& url, const std::optional<QString>& token,
                 const std::optional<QByteArray>& body, Sent done) {
  QNetworkRequest request(url);
  request.setTransferTimeout(static_cast<int>(kRequestTimeout.count()));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setRawHeader("accept", "application/json");
  if (token) request.setRawHeader("authorization", "Bearer " + token->toUtf8());
  if (body) request.setRawHeader("content-type", "application/json");
  QNetworkReply* reply = body ? cloudSession().sendCustomRequest(request, method.toLatin1(), *body)
                              : cloudSession().sendCustomRequest(request, method.toLatin1());
  // Aborting still emits finished, so `done` runs for an oversized reply too.
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > kMaxCloudReply) reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
    reply->deleteLater();
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = code.isValid() ? code.toInt() : 0;
    const QByteArray bytes = reply->read(kMaxCloudReply);
    std::optional<QString> transport;
    bool unreachable = false;
    // Qt reports an error for HTTP failures as well. A 404 has a status, so it goes on with status
    // and body and no transport text; only a transfer that got no status counts as failed.
    if (status == 0 && reply->error() != QNetworkReply::NoError) {
      transport = reply->errorString();
      unreachable = unreachableError(reply->error());
    }
    done(status, bytes, transport, unreachable);
  });
}

}  // namespace Cloud
