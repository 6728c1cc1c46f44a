#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <QApplication>
#include <QJsonObject>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int sigtermPipe[2] = {-1, -1};

void onSigterm(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(sigtermPipe[1], &byte, 1);
}

// SIGTERM is handled on the main queue: a quit like "Quit ostrevin", exit 0.
void handleSigtermOnMainQueue(QApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sigtermPipe) != 0) return;
  auto* notifier = new QSocketNotifier(sigtermPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
    char byte;
    [[maybe_unused]] const ssize_t n = ::read(sigtermPipe[0], &byte, 1);
    app.quit();
  });
  struct sigaction sa {};
  sa.sa_handler = onSigterm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  Defaults::standard().registerDefaults(
      QJsonObject{{QStringLiteral("withShot"), true}, {QStringLiteral("withContext"), true}, {QStringLiteral("replayOn"), false}});

  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("ostrevin"));
  app.setApplicationVersion(QStringLiteral(OSTREVIN_VERSION));
  // An accessory application: it lives in the tray, so closing a window never quits it.
  app.setQuitOnLastWindowClosed(false);
  handleSigtermOnMainQueue(app);
  return app.exec() == 0 ? 0 : 1;
}
