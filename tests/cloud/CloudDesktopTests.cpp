// The sync feature on a desktop: the share and members pages drawn on a
// virtual X display (the sharing test run again there, keeping pictures of
// both pages), and the sign-in kept in a real Secret Service, GNOME
// Keyring on a session bus of the test's own, also on a desktop with no
// keyring yet, where keeping it makes the keyring ask for a new password.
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
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QVariant>

#include <iostream>

using namespace cloudtest;

namespace {

constexpr int kChildBound = 180000;   // ms for the run on the virtual display
constexpr int kKeeperBound = 15000;   // ms for the keeper to come up on the bus
constexpr int kStopBound = 5000;
constexpr int kAnswerBound = 10000;   // ms for an answered prompt to go away
const QString kPromptClass = QStringLiteral("gcr-prompter");
const QString kKeyringPassword = QStringLiteral("keyring password");

// xdotool run on `display` to its end; what it printed.
QByteArray xdotool(const QString& display, const QStringList& args) {
  return testx11::toolOutput(display, QStringLiteral("xdotool"), args).value_or(QByteArray()).trimmed();
}

// The keyring's prompter window shown on `display`, if one is.
QByteArray shownPrompt(const QString& display) {
  return xdotool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"), kPromptClass})
      .split('\n')
      .first();
}

// Answers the prompt `window` as a person at the keyboard: the password
// typed in each of its `passwords` fields (two for a new keyring, one to
// unlock one) and confirmed, or, with none, Escape. True once it went away.
bool answerPrompt(const QString& display, const QByteArray& window, int passwords) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!testsupport::spinUntil([&] { return xdotool(display, {QStringLiteral("getwindowfocus")}) == window; },
                                kAnswerBound))
      xdotool(display, {QStringLiteral("windowactivate"), QString::fromLatin1(window)});
    for (int field = 1; field <= passwords; ++field) {
      xdotool(display, {QStringLiteral("key"), QStringLiteral("ctrl+a")});
      xdotool(display, {QStringLiteral("type"), kKeyringPassword});
      xdotool(display, {QStringLiteral("key"), field < passwords ? QStringLiteral("Tab") : QStringLiteral("Return")});
    }
    if (passwords == 0) xdotool(display, {QStringLiteral("key"), QStringLiteral("Escape")});
    if (testsupport::spinUntil([&] { return shownPrompt(display) != window; }, kAnswerBound)) return true;
  }
  return false;
}

// A number the sign-in run printed as "<name>: <number>"; -1 when it did not.
int printed(const QByteArray& output, const QByteArray& name) {
  for (const QByteArray& line : output.split('\n'))
    if (line.startsWith(name + ": ")) return line.mid(name.size() + 2).trimmed().toInt();
  return -1;
}

}  // namespace

TEST(CloudDesktop, TheShareAndMembersPagesOnAVirtualDisplay) {
  testsupport::VirtualDisplay display;
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
  QTemporaryDir scratch;
  const QString shots = qEnvironmentVariable("OSTREVIN_CLOUD_SHOTS", scratch.path());
  qputenv("OSTREVIN_CLOUD_SHOTS", shots.toLocal8Bit());
  const liveboard::DisplayRun run = liveboard::runOnDisplay(
      display.name(), QStringLiteral("CloudService.ShareInviteJoinFromAnotherComputerAndChangeTheRole"), kChildBound);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.ended) << "the run on the virtual display did not end: " << run.output.toStdString();
  EXPECT_EQ(run.code, 0) << run.output.toStdString();
  EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
  for (const char* name : {"cloud-share.png", "cloud-members.png"}) {
    const QFileInfo picture(shots + QLatin1Char('/') + QString::fromLatin1(name));
    EXPECT_TRUE(picture.exists() && picture.size() > 0) << name;
  }
}

TEST(CloudDesktop, TheSignInCardLetsThePersonReachSettingsOnAVirtualDisplay) {
  testsupport::VirtualDisplay display;
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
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
  QFile::setPermissions(home.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // A session bus of the test's own.
  testx11::Child bus(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address=1")});
  if (!bus.started()) GTEST_SKIP() << "dbus-daemon is not available";
  const QByteArray address = bus.readLine(std::chrono::milliseconds(kKeeperBound)).trimmed();
  ASSERT_FALSE(address.isEmpty());
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  // GNOME Keyring on it, its login keyring made and unlocked with a password
  // given on its input.
  QProcess keeper;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
  keeper.setProcessEnvironment(env);
  keeper.start(QStringLiteral("gnome-keyring-daemon"),
               {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
  if (!keeper.waitForStarted(kKeeperBound)) GTEST_SKIP() << "gnome-keyring-daemon is not available";
  keeper.write("test password");
  keeper.closeWriteChannel();
  const auto stopKeeper = qScopeGuard([&] {
    keeper.kill();
    keeper.waitForFinished(kStopBound);
  });
  // The keeper started here, not one the bus would start on demand, owns the name.
  ASSERT_TRUE(testsupport::spinUntil([] {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
  }, kKeeperBound)) << keeper.readAllStandardError().toStdString();
  std::unique_ptr<platform::Secrets> secrets = platform::linux_x11::makeSecretServiceStore();
  ASSERT_TRUE(testsupport::spinUntil([&] { return secrets->available(); }, kKeeperBound))
      << keeper.readAllStandardError().toStdString();
  // The keeper answers before its login keyring is made from the password.
  QString lastAnswer;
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
  qputenv("KESP_HOME", ann.data.toLocal8Bit());
  qputenv("KESP_CLOUD", "http://127.0.0.1:7311");
  const CloudAccount account{QStringLiteral("http://127.0.0.1:7311"), QString(64, u'c'), QStringLiteral("ann@example.org"),
                             QStringLiteral("Ann"), std::nullopt, std::nullopt};
  const std::optional<APIError> failure = Cloud::save(account);
  ASSERT_FALSE(failure) << failure->message.toStdString();
  EXPECT_EQ(secrets->find(Cloud::kAccountService, Cloud::secretAccount(account)), account.token.toUtf8());
  EXPECT_EQ(Cloud::account(), account);
  Cloud::signOut();
  EXPECT_FALSE(secrets->find(Cloud::kAccountService, Cloud::secretAccount(account)));
  EXPECT_FALSE(QFile::exists(Cloud::accountFile()));
  platform::Secrets::install(nullptr);
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A desktop whose Secret Service has no keyring yet, or only a locked login
// keyring: the first keep of a sign-in makes GNOME Keyring ask, in its
// prompter window, for a new keyring's password or for the password that
// unlocks. The sign-in, with the profile name it saves after, asks once,
// whether the person answers or cancels; a cancelled ask keeps no item, and
// the sign-in stays in the account file.
TEST(CloudDesktop, OneSignInAsksTheKeyringAtMostOnce) {
  struct Case {
    const char* what;
    bool lockedLogin;  // else no keyring at all
    int passwords;     // typed into the prompt; none: cancelled
    int keyrings;
    int kept;
  };
  const Case cases[] = {
      {"a new keyring, answered", false, 2, 1, 1},
      {"a new keyring, cancelled", false, 0, 0, 0},
      {"the login keyring unlocked", true, 1, 1, 1},
      {"the login keyring left locked", true, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::VirtualDisplay display;
    if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
    const QStringList onDisplay{QStringLiteral("DISPLAY=") + display.name()};
    testx11::Child wm(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, onDisplay);
    ASSERT_TRUE(wm.started() && testx11::windowManagerRuns(display.name(), testx11::kStartTimeout));
    // The bus starts the keyring's prompter on the display.
    testx11::Child bus(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                        QStringLiteral("--print-address=1")},
                       onDisplay);
    if (!bus.started()) GTEST_SKIP() << "dbus-daemon is not available";
    const QByteArray address = bus.readLine(std::chrono::milliseconds(kKeeperBound)).trimmed();
    ASSERT_FALSE(address.isEmpty());
    QTemporaryDir home;
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("run"))));
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QStringList session =
        onDisplay + QStringList{QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + QString::fromLatin1(address),
                                QStringLiteral("HOME=") + home.path(),
                                QStringLiteral("XDG_DATA_HOME=") + home.filePath(QStringLiteral("data")),
                                QStringLiteral("XDG_CONFIG_HOME=") + home.filePath(QStringLiteral("config")),
                                QStringLiteral("XDG_RUNTIME_DIR=") + home.filePath(QStringLiteral("run"))};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : session) env.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
    if (c.lockedLogin) {
      // An earlier session made the login keyring from the password; this
      // one starts with it on disk and locked.
      QProcess earlier;
      earlier.setProcessEnvironment(env);
      earlier.start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
      if (!earlier.waitForStarted(kKeeperBound)) GTEST_SKIP() << "gnome-keyring-daemon is not available";
      earlier.write(kKeyringPassword.toUtf8());
      earlier.closeWriteChannel();
      const bool made = testsupport::spinUntil(
          [&] { return QFile::exists(home.filePath(QStringLiteral("data/keyrings/login.keyring"))); }, kKeeperBound);
      earlier.terminate();
      if (!earlier.waitForFinished(kStopBound)) {
        earlier.kill();
        earlier.waitForFinished(kStopBound);
      }
      ASSERT_TRUE(made) << earlier.readAllStandardError().toStdString();
    }
    // No password at its start: it unlocks nothing and makes no login keyring.
    testx11::Child keeper(QStringLiteral("gnome-keyring-daemon"),
                          {QStringLiteral("--foreground"), QStringLiteral("--components=secrets")}, session);
    if (!keeper.started()) GTEST_SKIP() << "gnome-keyring-daemon is not available";

    // The sign-in runs in a child on that bus, blocked while the keyring
    // asks; the person here answers each ask that shows.
    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=CloudKeyringX.DISABLED_SignInOnTheSessionBus"),
                  QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(run.waitForStarted(kKeeperBound));
    int asks = 0;
    QByteArray prompt;
    const auto ended = [&] { return run.state() == QProcess::NotRunning; };
    while (testsupport::spinUntil([&] { return ended() || !(prompt = shownPrompt(display.name())).isEmpty(); },
                                  kChildBound) &&
           !ended()) {
      ++asks;
      ASSERT_TRUE(answerPrompt(display.name(), prompt, c.passwords)) << "the keyring's prompt stayed";
    }
    if (!ended()) {
      run.kill();
      run.waitForFinished(kStopBound);
    }
    const QByteArray output = run.readAll();
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_EQ(asks, 1) << output.toStdString();
    EXPECT_EQ(printed(output, "keyrings"), c.keyrings) << output.toStdString();
    EXPECT_EQ(printed(output, "kept"), c.kept) << output.toStdString();
  }
}

// The sign-in of the test above, run by it on its display and session bus:
// the mailed link opened, then the profile name saved.
TEST(CloudKeyringX, DISABLED_SignInOnTheSessionBus) {
  ASSERT_TRUE(testsupport::spinUntil([] {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
  }, kKeeperBound));
  std::unique_ptr<platform::Secrets> secrets = platform::linux_x11::makeSecretServiceStore();
  CloudScratch scratch;
  platform::Secrets::install(secrets.get());
  const auto uninstall = qScopeGuard([] { platform::Secrets::install(nullptr); });
  SyncService service;
  ASSERT_TRUE(service.up());
  Computer ann;
  ann.enter(service);
  // A full name the profile does not have yet: the sign-in sends it and
  // saves the account again with it.
  Cloud::hooks().fullName = [] { return QStringLiteral("Ann Example"); };
  const auto account = signIn(service, QStringLiteral("ann@example.org"));
  ASSERT_TRUE(account);
  ASSERT_TRUE(testsupport::spinUntil([] {
    const auto a = Cloud::account();
    return a && a->name == QStringLiteral("Ann Example");
  }, kRequestBound));
  QDBusMessage ask = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  ask << QStringLiteral("org.freedesktop.Secret.Service") << QStringLiteral("Collections");
  const QDBusReply<QDBusVariant> collections = QDBusConnection::sessionBus().call(ask);
  ASSERT_TRUE(collections.isValid()) << collections.error().message().toStdString();
  int keyrings = 0;
  for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(collections.value().variant()))
    if (!path.path().endsWith(QStringLiteral("/session"))) ++keyrings;
  std::cout << "keyrings: " << keyrings << "\n"
            << "kept: " << (secrets->find(Cloud::kAccountService, Cloud::secretAccount(*account)) == account->token.toUtf8())
            << std::endl;
}
