// The real ostrevin on a virtual X display, reached through its desktop
// entry: an address opened by another program goes through the desktop's
// scheme handler to the running application.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/BoardProcess.h"
#include "support/Ports.h"
#include "support/LoopbackServer.h"
#include "support/VirtualDisplay.h"

#include <csignal>

namespace {

constexpr int kLaunchBound = 20000;  // ms for ostrevin's launch sequence
constexpr int kOpenBound = 15000;    // ms for an opened address to arrive

// The environment of a user whose desktop knows ostrevin's desktop entry as
// the handler of kesp: and vesk: addresses, kept away from the real folders.
QProcessEnvironment userEnvironment(const QTemporaryDir& home, const QString& display) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    env.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
  // No desktop environment: the scheme handler is looked up the generic way.
  for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                           "XDG_DATA_DIRS", "BROWSER"})
    env.remove(QString::fromLatin1(name));
  env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("KESP_BOARD_PORT"), QString::number(testsupport::freePort()));
  env.insert(QStringLiteral("KESP_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("KESP_NO_PROMPT"), QStringLiteral("1"));
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.filePath("no-bus"));
  return env;
}

bool registerHandler(const QTemporaryDir& home) {
  const QString apps = home.filePath(QStringLiteral("XDG_DATA_HOME/applications"));
  const QString config = home.filePath(QStringLiteral("XDG_CONFIG_HOME"));
  if (!QDir().mkpath(apps) || !QDir().mkpath(config)) return false;
  if (!QFile::copy(QStringLiteral(OSTREVIN_BINARY_DIR "/share/applications/ostrevin.desktop"),
                   apps + QStringLiteral("/ostrevin.desktop")))
    return false;
  QFile list(config + QStringLiteral("/mimeapps.list"));
  if (!list.open(QIODevice::WriteOnly)) return false;
  list.write("[Default Applications]\nx-scheme-handler/kesp=ostrevin.desktop\nx-scheme-handler/vesk=ostrevin.desktop\n");
  return true;
}

}  // namespace

TEST(BoardWindowProgram, AnAddressOpenedElsewhereReachesTheRunningApplicationWithoutItsQuery) {
  const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (xdgOpen.isEmpty()) GTEST_SKIP() << "xdg-open (xdg-utils) is not installed";
  testsupport::VirtualDisplay display;
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
  QTemporaryDir home;
  ASSERT_TRUE(registerHandler(home));
  const QProcessEnvironment env = userEnvironment(home, display.name());

  QProcess app;
  app.setProcessEnvironment(env);
  app.start(QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"), {});
  ASSERT_TRUE(app.waitForStarted(kLaunchBound));
  QByteArray errors;
  ASSERT_TRUE(testsupport::spinUntil(
      [&] {
        errors += app.readAllStandardError();
        return errors.contains("ostrevin: server ") || app.state() != QProcess::Running;
      },
      kLaunchBound));
  ASSERT_EQ(app.state(), QProcess::Running) << errors.toStdString();

  // An address of no known form: the running application logs its scheme
  // and target, never the query, which may carry a sign-in token.
  QProcess opener;
  opener.setProcessEnvironment(env);
  opener.start(xdgOpen, {QStringLiteral("kesp://settings?token=s3cret-token")});
  ASSERT_TRUE(opener.waitForFinished(kOpenBound)) << "xdg-open did not return";
  EXPECT_EQ(opener.exitCode(), 0) << opener.readAllStandardError().toStdString();
  const bool logged = testsupport::spinUntil(
      [&] {
        errors += app.readAllStandardError();
        return errors.contains("ostrevin: unknown url kesp://settings");
      },
      kOpenBound);
  EXPECT_TRUE(logged) << errors.toStdString();
  EXPECT_FALSE(errors.contains("s3cret")) << errors.toStdString();
  // One application runs: the second launch handed the address over and ended.
  EXPECT_EQ(errors.count("ostrevin: server "), 1);

  testsupport::stopProgram(app);
  errors += app.readAllStandardError();
  EXPECT_FALSE(errors.contains("s3cret"));
}
