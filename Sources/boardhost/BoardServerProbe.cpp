#include "boardhost/BoardServer.h"

#include "boardhost/BoardServerProbe.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// One 32-bit word of an address as /proc/net/tcp prints it: the bytes in
// memory order, printed as a number of the host's byte order.
bool wordBytes(QStringView hex, unsigned char out[4]) {
  bool ok = false;
  const quint32 word = hex.toUInt(&ok, 16);
  if (!ok) return false;
  std::memcpy(out, &word, 4);
  return true;
}

// Whether a connection to 127.0.0.1 can reach a socket listening on this
// local address (hex, as /proc/net/tcp or tcp6 prints it).
bool reachableFromLoopback(QStringView address) {
  if (address.size() == 8) {
    unsigned char b[4];
    if (!wordBytes(address, b)) return false;
    const bool any = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
    return any || b[0] == 127;
  }
  if (address.size() == 32) {
    unsigned char b[16];
    for (int w = 0; w < 4; ++w)
      if (!wordBytes(address.mid(w * 8, 8), b + w * 4)) return false;
    const bool prefixZero = std::all_of(b, b + 10, [](unsigned char c) { return c == 0; });
    if (!prefixZero) return false;
    const bool any = std::all_of(b + 10, b + 16, [](unsigned char c) { return c == 0; });
    const bool v6Loopback = std::all_of(b + 10, b + 15, [](unsigned char c) { return c == 0; }) && b[15] == 1;
    const bool mapped = b[10] == 0xff && b[11] == 0xff;
    const bool mappedAny = mapped && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 0;
    return any || v6Loopback || mappedAny || (mapped && b[12] == 127);
  }
  return false;
}

}  // namespace

std::vector<unsigned> listenerUidsIn(const QByteArray& table, int port) {
  std::vector<unsigned> uids;
  const QList<QByteArray> lines = table.split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) {  // the first line names the columns
    const QList<QByteArray> fields = lines[i].simplified().split(' ');
    if (fields.size() < 10) continue;
    if (fields[3] != "0A") continue;  // LISTEN
    const QString local = QString::fromLatin1(fields[1]);
    const qsizetype colon = local.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) continue;
    bool ok = false;
    const int localPort = local.mid(colon + 1).toInt(&ok, 16);
    if (!ok || localPort != port) continue;
    if (!reachableFromLoopback(QStringView(local).left(colon))) continue;
    const unsigned uid = fields[7].toUInt(&ok);
    if (ok) uids.push_back(uid);
  }
  return uids;
}

std::vector<unsigned> listenerUids(int port) {
  std::vector<unsigned> uids;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile file(QString::fromLatin1(table));
    if (!file.open(QIODevice::ReadOnly)) continue;
    // /proc files report no size: read to the end.
    const std::vector<unsigned> found = listenerUidsIn(file.readAll(), port);
    uids.insert(uids.end(), found.begin(), found.end());
  }
  return uids;
}

bool isBoardAnswer(const QByteArray& body) {
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  return doc.isObject() && doc.object().value(QStringLiteral("projects")).isArray();
}

void probeBoard(QNetworkAccessManager* network, int port, std::function<void(bool)> done) {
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

namespace {
std::function<QString()>& baseAddressRule() {
  static std::function<QString()> rule;
  return rule;
}
}  // namespace

void BoardServer::useBaseAddress(std::function<QString()> base) { baseAddressRule() = std::move(base); }

QString BoardServer::baseAddress() {
  const auto& rule = baseAddressRule();
  return rule ? rule() : QString();
}

BoardServer::Deps BoardServer::defaultDeps() {
  Deps deps;
  deps.launcher = makeProcessLauncher();
  auto* network = new QNetworkAccessManager(QCoreApplication::instance());
  // The board is on this machine: no proxy may stand in between.
  network->setProxy(QNetworkProxy::NoProxy);
  QPointer<QNetworkAccessManager> guarded(network);
  deps.probe = [guarded](int port, std::function<void(bool)> done) {
    if (!guarded) {
      platform::onMain([done = std::move(done)] { done(false); });
      return;
    }
    probeBoard(guarded, port, std::move(done));
  };
  deps.listenerUids = listenerUids;
  deps.uid = ::getuid();
  deps.base = [] { return baseAddress(); };
  deps.resources = resourcesDir();
  deps.bundle = bundleDir();
  deps.logPath = logURL();
  return deps;
}
