// Start at login with the real program from its program folder: the first
// launch writes the desktop's autostart entry, the user's switch removes it,
// and a later launch leaves it off.
#include "onboarding/LoginItem.h"
#include "platform/Defaults.h"
#include "platform/LoginItem.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "support/LoopbackServer.h"
#include "support/Ports.h"

#include <csignal>

namespace {

constexpr int kProgramBound = 20000;  // ms: start-up and exit of the program

QProcessEnvironment isolated(const QTemporaryDir& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    env.insert(QString::fromLatin1(name), home.path() + QLatin1Char('/') + QString::fromLatin1(name));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("KESP_NO_PROMPT"), QStringLiteral("1"));
  env.insert(QStringLiteral("KESP_HOME"), home.path() + QStringLiteral("/data"));
  env.insert(QStringLiteral("KESP_BOARD_PORT"), QString::number(testsupport::freePort()));
  return env;
}

// Runs the application until its launch has reached the board (whose log
// appears after the start-at-login step), then ends it with SIGTERM.
bool launchOnce(const QTemporaryDir& home, QString* why) {
  const QString boardLog = home.path() + QStringLiteral("/XDG_STATE_HOME/ostrevin/board.log");
  QFile::remove(boardLog);
  QProcess p;
  p.setProcessEnvironment(isolated(home));
  p.start(QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"), {});
  if (!p.waitForStarted(kProgramBound)) return *why = QStringLiteral("did not start"), false;
  const bool launched = testsupport::spinUntil(
      [&] { return QFileInfo::exists(boardLog) || p.state() != QProcess::Running; }, kProgramBound);
  if (p.state() == QProcess::Running) ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  if (!p.waitForFinished(kProgramBound)) {
    p.kill();
    p.waitForFinished(kProgramBound);
  }
  if (!launched || !QFileInfo::exists(boardLog)) {
    *why = QString::fromLocal8Bit(p.readAllStandardError());
    return false;
  }
  return true;
}

}  // namespace

TEST(StartAtLoginProgram, TheFirstLaunchRegistersAndALaterOneKeepsTheUsersChoice) {
  QTemporaryDir home;
  const QString entry = home.path() + QStringLiteral("/XDG_CONFIG_HOME/autostart/ostrevin.desktop");
  QString why;
  ASSERT_TRUE(launchOnce(home, &why)) << why.toStdString();
  ASSERT_TRUE(QFileInfo::exists(entry));
  platform::XdgAutostart item(entry, QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"));
  EXPECT_EQ(item.status(), platform::LoginItemStatus::enabled);
  QFile f(entry);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("Exec=" OSTREVIN_BUNDLE_DIR "/ostrevin\n"));
  f.close();

  // The user turns it off in the settings sheet.
  {
    Defaults store(home.path() + QStringLiteral("/XDG_CONFIG_HOME/ostrevin/defaults.json"));
    LoginItem::Deps deps;
    deps.store = &store;
    deps.items = &item;
    deps.inBundle = [] { return true; };
    LoginItem::setEnabled(false, deps);
  }
  EXPECT_FALSE(QFileInfo::exists(entry));

  ASSERT_TRUE(launchOnce(home, &why)) << why.toStdString();
  EXPECT_FALSE(QFileInfo::exists(entry));
}
