// The sync feature on a desktop: the share and members pages drawn on a
// virtual X display (the sharing test run again there, keeping pictures of
// both pages), and the sign-in kept in a real Secret Service, GNOME
// Keyring on a session bus of the test's own.
#include "CloudTestSupport.h"

#include "board/LiveBoard.h"
#include "platform/linux/LinuxServices.h"
#include "support/VirtualDisplay.h"
#include "support/X11Session.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

using namespace cloudtest;

namespace {

constexpr int kChildBound = 180000;   // ms for the run on the virtual display
constexpr int kKeeperBound = 15000;   // ms for the keeper to come up on the bus
// Milliseconds to wait for the killed keeper to end.
constexpr int kStopBound = 5000;

}  // namespace

TEST(CloudDesktop, TheShareAndMembersPagesOnAVirtualDisplay) {
  testsupport::VirtualDisplay display;
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
  QTemporaryDir scratch;
  // A folder named in the environment keeps the pictures after the test; otherwise they go to the
  // scratch folder and vanish with it. The choice is put back in the environment so that the child
  // run and the checks below use the same folder.
  const QString shots = qEnvironmentVariable("OSTREVIN_CLOUD_SHOTS", scratch.path());
  qputenv("OSTREVIN_CLOUD_SHOTS", shots.toLocal8Bit());
  // Picks a single test by its full name, to be run against the virtual display.
  const liveboard::DisplayRun run = liveboard::runOnDisplay(
      display.name(), QStringLiteral("CloudService.ShareInviteJoinFromAnotherComputerAndChangeTheRole"), kChildBound);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.ended) << "the run on the virtual display did not end: " << run.output.toStdString();
  EXPECT_EQ(run.code, 0) << run.output.toStdString();
  // The exit code alone is not enough: a Google Test run whose filter matches nothing, or whose
  // test skips itself, also ends with 0. The line must say that one test passed.
  EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
  for (const char* name : {"cloud-share.png", "cloud-members.png"}) {
    const QFileInfo picture(shots + QLatin1Char('/') + QString::fromLatin1(name));
    EXPECT_TRUE(picture.exists() && picture.size() > 0) << name;
  }
}

TEST(CloudDesktop, TheSignInCardLetsThePersonReachSettingsOnAVirtualDisplay) {
  testsupport::VirtualDisplay display;
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
  // No pictures are checked for this one; the verdict rests on the child's exit code and its count
  // of passed tests.
  const liveboard::DisplayRun run = liveboard::runOnDisplay(
      display.name(), QStringLiteral("CloudService.TheSignInCardAlwaysLetsThePersonReachSettingsAndTheirOwnKesps"),
      kChildBound);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.ended) << "the run on the virtual display did not end: " << run.output.toStdString();
  EXPECT_EQ(run.code, 0) << run.output.toStdString();
  EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
}

TEST(CloudDesktop, TheSecretServiceKeepsTheSignInUntilSignOut) {
  QTemporaryDir home;
  ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("run"))));
  // The runtime folder is expected to be open to its owner alone, mode 0700, as the XDG rules
  // require.
  QFile::setPermissions(home.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // A session bus of the test's own.
  testx11::Child bus(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address=1")});
  if (!bus.started()) GTEST_SKIP() << "dbus-daemon is not available";
  // The bus prints its address as one line on standard output once it listens; reading that line
  // both waits for the bus and learns where it is.
  const QByteArray address = bus.readLine(std::chrono::milliseconds(kKeeperBound)).trimmed();
  ASSERT_FALSE(address.isEmpty());
  // Must come before the first use of sessionBus(), since Qt makes that connection once and keeps
  // it for the process. The keeper's environment, copied below, picks up the address too.
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  // GNOME Keyring on it, its login keyring made and unlocked with a password
  // given on its input.
  QProcess keeper;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // These folders keep the keyring's files inside the temporary home, away from the keyring of
  // whoever runs the test.
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
  keeper.setProcessEnvironment(env);
  keeper.start(QStringLiteral("gnome-keyring-daemon"),
               {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
  if (!keeper.waitForStarted(kKeeperBound)) GTEST_SKIP() << "gnome-keyring-daemon is not available";
  keeper.write("test password");
  // The daemon reads the password up to the end of its input, so without this close it would go on
  // waiting.
  keeper.closeWriteChannel();
  // Runs on every way out from here, failed ASSERTs and skips included. It is declared after
  // keeper and so fires before the QProcess is destroyed.
  const auto stopKeeper = qScopeGuard([&] {
    keeper.kill();
    keeper.waitForFinished(kStopBound);
  });
  // The keeper started here, not one the bus would start on demand, owns the name.
  ASSERT_TRUE(testsupport::spinUntil([] {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
  }, kKeeperBound)) << keeper.readAllStandardError().toStdString();
  // This test owns the store; install is later given only a bare pointer to it.
  std::unique_ptr<platform::Secrets> secrets = platform::linux_x11::makeSecretServiceStore();
  ASSERT_TRUE(testsupport::spinUntil([&] { return secrets->available(); }, kKeeperBound))
      << keeper.readAllStandardError().toStdString();
  // The keeper answers before its login keyring is made from the password.
  QString lastAnswer;
  // ReadAlias answers with the path "/" while no collection bears the alias "default", so a valid
  // reply is not enough. The loop goes on until a real path comes back, and lastAnswer keeps the
  // latest path or error for the failure message.
  ASSERT_TRUE(testsupport::spinUntil([&] {
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                      QStringLiteral("/org/freedesktop/secrets"),
                                                      QStringLiteral("org.freedesktop.Secret.Service"),
                                                      QStringLiteral("ReadAlias"));
    ask << QStringLiteral("default");
    const QDBusReply<QDBusObjectPath> path = QDBusConnection::sessionBus().call(ask);
    lastAnswer = path.isValid() ? path.value().path() : path.error().message();
    return path.isValid() && path.value().path() != QLatin1String("/");
  }, kKeeperBound)) << lastAnswer.toStdString() << " / " << keeper.readAll().toStdString()
                    << keeper.readAllStandardError().toStdString();

  CloudScratch scratch;
  platform::Secrets::install(secrets.get());
  Computer ann;
  // Puts the account file in this computer's data folder; it has to be set before save and account
  // look for the file.
  qputenv("KESP_HOME", ann.data.toLocal8Bit());
  qputenv("KESP_CLOUD", "http://127.0.0.1:7311");
  // Unlike the account in the fake keeper's tests this one has no id, so the comparison after
  // reading also covers an account without it.
  const CloudAccount account{QStringLiteral("http://127.0.0.1:7311"), QString(64, u'c'), QStringLiteral("ann@example.org"),
                             QStringLiteral("Ann"), std::nullopt, std::nullopt};
  const std::optional<APIError> failure = Cloud::save(account);
  ASSERT_FALSE(failure) << failure->message.toStdString();
  // Asked of the store itself rather than through Cloud, so it shows that the token reached the
  // real service and not just the account file.
  EXPECT_EQ(secrets->find(Cloud::kAccountService, Cloud::secretAccount(account)), account.token.toUtf8());
  EXPECT_EQ(Cloud::account(), account);
  Cloud::signOut();
  EXPECT_FALSE(secrets->find(Cloud::kAccountService, Cloud::secretAccount(account)));
  EXPECT_FALSE(QFile::exists(Cloud::accountFile()));
  // Uninstalled before the unique_ptr destroys the store at the end of the test, so no pointer to
  // it is left installed.
  platform::Secrets::install(nullptr);
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}
