#pragma once

// The real sync service and the real board program for the sync feature's
// tests: ostrevin-sync on an ephemeral loopback port over SQLite, mailing
// through a sink the test reads; a board program on the same data folder
// the application's account file goes to; and people signed in by the
// links the mails carry.
#include "board/model/BoardModel.h"
#include "board/window/SettingsSheet.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "cloud/Cloud.h"
#include "platform/Defaults.h"
#include "platform/fake/FakeSecrets.h"
#include "support/BoardProcess.h"
#include "support/LoopbackServer.h"
#include "support/SmtpSink.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <csignal>
#include <sys/prctl.h>
#include <optional>

namespace cloudtest {

inline constexpr int kStartBound = 20000;    // ms for a program to come up
inline constexpr int kRequestBound = 20000;  // ms for one request and its mail
inline constexpr auto kMailBound = std::chrono::seconds(20);

// ostrevin-sync serving a scratch folder on 127.0.0.1.
class SyncService {
 public:
  SyncService() {
    process_.setProgram(QStringLiteral(OSTREVIN_SYNC_BINARY));
    process_.setArguments({QStringLiteral("serve"), QStringLiteral("--data"), dir_.path(), QStringLiteral("--smtp"),
                           QStringLiteral("127.0.0.1:%1").arg(sink.port()), QStringLiteral("--mail-from"),
                           QStringLiteral("sync@example.org"), QStringLiteral("--threads"), QStringLiteral("2")});
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // The service goes with the test, also when the test program dies.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start();
    if (!process_.waitForStarted(kStartBound)) return;
    QByteArray line;
    testsupport::spinUntil([&] {
      if (process_.canReadLine()) line = process_.readLine();
      return !line.isEmpty() || process_.state() == QProcess::NotRunning;
    }, kStartBound);
    const auto m = QRegularExpression(QStringLiteral("^listening http://[^ ]*:(\\d+)")).match(QString::fromUtf8(line));
    if (m.hasMatch()) port_ = m.captured(1).toInt();
  }
  ~SyncService() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  bool up() const { return port_ > 0; }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  // Marks a project as the one that takes feedback about ostrevin: its
  // owners become the service's administrators.
  bool markFeedback(const QString& project) const {
    QProcess p;
    p.start(QStringLiteral(OSTREVIN_SYNC_BINARY), {QStringLiteral("feedback"), project, QStringLiteral("--data"), dir_.path()});
    return p.waitForFinished(kStartBound) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }
  // The link in the next mail to `to` that starts with `marker`.
  std::optional<QString> link(const QString& to, const QString& marker) {
    const auto deadline = std::chrono::steady_clock::now() + kMailBound;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::optional<std::string> mail = sink.await(std::chrono::milliseconds(200));
      QCoreApplication::processEvents();
      if (!mail) continue;
      const QString text = QString::fromStdString(*mail);
      if (!text.contains(QStringLiteral("To: ") + to)) continue;
      const qsizetype at = text.indexOf(marker);
      if (at < 0) continue;
      return text.mid(at, marker.size() + 64);
    }
    return std::nullopt;
  }

  testsupport::SmtpSink sink;

 private:
  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
};

// One person's computer: a data folder (the account file and the board's
// projects), the sync address, and a keeper of secrets in memory.
struct Computer {
  QTemporaryDir home;
  QString data = home.filePath(QStringLiteral("data"));
  Defaults defaults{home.filePath(QStringLiteral("defaults.json"))};
  void enter(const SyncService& service) {
    qputenv("KESP_HOME", data.toLocal8Bit());
    qputenv("KESP_CLOUD", service.base().toLocal8Bit());
    Defaults::setStandard(&defaults);
  }
};

// The defaults and the keeper every test of the group runs with.
struct CloudScratch {
  QTemporaryDir dir;
  Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
  platform::fake::FakeSecrets secrets;
  Cloud::Hooks hooks = Cloud::hooks();
  // The settings a test opens read the tap key through this scratch's
  // defaults, not through a keeper made by an earlier test over its own.
  TapKey tapKey{defaults, Shortcuts::shared()};
  SettingsSheet::Services settingsWere = SettingsSheet::services();
  CloudScratch() {
    SettingsSheet::services().tapKey = &tapKey;
    Defaults::setStandard(&defaults);
    platform::Secrets::install(&secrets);
    Cloud::hooks().fullName = [] { return QString(); };
    Cloud::hooks().deviceName = [] { return QStringLiteral("test box"); };
  }
  ~CloudScratch() {
    SettingsSheet::services() = settingsWere;
    Cloud::hooks() = hooks;
    platform::Secrets::install(nullptr);
    Defaults::setStandard(nullptr);
    for (const char* name : {"KESP_HOME", "KESP_CLOUD", "KESP_BOARD_PORT"}) qunsetenv(name);
  }
};

// Signs `email` in on the computer in force by the mailed link; the account.
inline std::optional<CloudAccount> signIn(SyncService& service, const QString& email) {
  std::optional<bool> sent;
  Cloud::startSignIn(email, false, [&](std::optional<APIError> failure) { sent = !failure; });
  if (!testsupport::spinUntil([&] { return sent.has_value(); }, kRequestBound) || !*sent) return std::nullopt;
  const auto link = service.link(email, QStringLiteral("kesp://auth?token="));
  if (!link) return std::nullopt;
  std::optional<Result<CloudAccount>> done;
  Cloud::finishSignIn(link->right(64), [&](const Result<CloudAccount>& r) { done = r; });
  if (!testsupport::spinUntil([&] { return done.has_value(); }, kRequestBound) || !done->ok()) return std::nullopt;
  // The profile the sign-in asks for lands in this computer's defaults.
  if (!testsupport::spinUntil([] { return Defaults::standard().optBool(QStringLiteral("veskAdmin")).has_value(); },
                              kRequestBound))
    return std::nullopt;
  return done->value();
}

}  // namespace cloudtest
