// The program's side of the network module (app/NetworkModule.h): each call
// that talks over Qt Network is passed on to the module, opened at the first
// one. A module that cannot be opened is said once in the log, and each call
// then ends as a failed transfer does. Linked into the program only; tests
// and tools link the module's code itself.
#include "app/NetworkModule.h"
#include "app/PlayersLoading.h"

#include "platform/LateLibraries.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <QFile>

#include <memory>

namespace {

// What a call says when the module is missing.
QString& missingModule() {
  static QString why;
  return why;
}

// The module's calls, opened at the first one on any thread; null when it
// could not be opened.
const NetworkModuleCalls* network() {
  static const NetworkModuleCalls* const opened = []() -> const NetworkModuleCalls* {
    const QString path = PlayersLoading::modulePath(kNetworkModulePath);
    if (path.isEmpty()) {
      missingModule() = QStringLiteral("the program's own folder could not be read");
    } else {
      // Kept open for the life of the process: its requests run its code.
      auto* module = new platform::LateLibraries{QFile::encodeName(path).constData()};
      using Entry = void (*)(NetworkModuleCalls*);
      if (const auto entry = reinterpret_cast<Entry>(module->find(kNetworkModuleEntry))) {
        static NetworkModuleCalls calls;
        entry(&calls);
        return &calls;
      }
      missingModule() = QStringLiteral("the module %1 %2").arg(path, module->error());
    }
    missingModule() = QStringLiteral("no network: ") + missingModule();
    err(QStringLiteral("ostrevin: ") + missingModule());
    return nullptr;
  }();
  return opened;
}

// A stream that could not be opened: no reply, then its end, as a refused
// connection ends.
class NoStream final : public BoardStreamRequest {
 public:
  explicit NoStream(BoardStreamEvents events) {
    std::weak_ptr<bool> live = live_;
    platform::onMain([live, events = std::move(events)] {
      if (live.expired()) return;
      if (events.response) events.response(std::nullopt);
      if (!live.expired() && events.ended) events.ended();
    });
  }
  void cancel() override { live_.reset(); }

 private:
  std::shared_ptr<bool> live_ = std::make_shared<bool>(true);
};

}  // namespace

namespace API {

void sendRequest(QObject* context, const QUrl& address, const std::optional<QJsonObject>& body,
                 std::chrono::milliseconds timeout, std::function<void(const Outcome&)> take, Answer answer) {
  if (const NetworkModuleCalls* calls = network()) {
    calls->sendRequest(context, address, body, timeout, std::move(take), answer);
    return;
  }
  Outcome failed;
  failed.error = QNetworkReply::UnknownNetworkError;
  failed.errorText = missingModule();
  take(failed);
}

}  // namespace API

OpenBoardStream boardStreamSession() {
  return [](const QUrl& url, BoardStreamEvents events) -> std::shared_ptr<BoardStreamRequest> {
    const NetworkModuleCalls* calls = network();
    if (!calls) return std::make_shared<NoStream>(std::move(events));
    static const OpenBoardStream open = calls->boardStreamSession();
    return open(url, std::move(events));
  };
}

void fetchBoardImageBytes(const QUrl& url, std::chrono::milliseconds timeout, qint64 maxBody,
                          std::function<void(BoardImageBytes)> done) {
  if (const NetworkModuleCalls* calls = network()) {
    calls->fetchBoardImageBytes(url, timeout, maxBody, std::move(done));
    return;
  }
  platform::onMain([done = std::move(done)] { done(BoardImages::Failure::unreachable); });
}

void probeBoard(int port, std::function<void(bool)> done) {
  // The board is first probed by the launch, before the tray icon is asked
  // for: the probe waits for the event loop, so that the module loads after
  // the icon rather than before it.
  platform::onMain([port, done = std::move(done)]() mutable {
    if (const NetworkModuleCalls* calls = network()) {
      calls->probeBoard(port, std::move(done));
      return;
    }
    done(false);
  });
}

namespace Cloud {

bool carriesToken(const QUrl& url) {
  const NetworkModuleCalls* calls = network();
  return calls && calls->carriesToken(url);
}

void sendRequest(const QString& method, const QUrl& url, const std::optional<QString>& token,
                 const std::optional<QByteArray>& body, Sent done) {
  if (const NetworkModuleCalls* calls = network()) {
    calls->cloudRequest(method, url, token, body, std::move(done));
    return;
  }
  platform::onMain([done = std::move(done)] { done(0, QByteArray(), missingModule(), false); });
}

}  // namespace Cloud

std::optional<QString> fetchLocalHtml(const QUrl& page) {
  const NetworkModuleCalls* calls = network();
  return calls ? calls->fetchLocalHtml(page) : std::nullopt;
}

std::optional<QByteArray> figmaSceneReply(std::chrono::milliseconds wait) {
  const NetworkModuleCalls* calls = network();
  return calls ? calls->figmaSceneReply(wait) : std::nullopt;
}
