// The real ostrevin and its network module: a launch loads neither Qt Network
// (nor the Kerberos, proxy and compression libraries it brings) nor the
// libraries opened at their first use, the board is reached through the
// module once the program runs, and a program without its module goes on
// with the board out of reach and says why.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/BoardProcess.h"
#include "support/LoopbackServer.h"
#include "support/VirtualDisplay.h"

namespace {

constexpr int kNetworkLaunchBound = 20000;  // ms for the launch sequence, or for the board to be reached

}  // namespace

// What the loader maps before the program's first line runs: none of what is
// opened late, whatever links the program's libraries gain.
TEST(NetworkModuleProgram, TheProgramStartsWithoutTheLibrariesItOpensLate) {
  QProcess loader;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The loader lists the libraries it would map, and runs nothing.
  env.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
  loader.setProcessEnvironment(env);
  loader.start(QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"), {});
  ASSERT_TRUE(loader.waitForFinished(kNetworkLaunchBound));
  const QByteArray listed = loader.readAllStandardOutput();
  ASSERT_TRUE(listed.contains("libQt6Widgets.so")) << listed.toStdString();
  for (const char* late : {"libQt6Network.so", "libgssapi_krb5.so", "libkrb5.so", "libproxy.so", "libjpeg.so",
                           "libxcb-damage.so", "libxcb-xtest.so", "libxcb-res.so", "libQt6Multimedia.so"}) {
    EXPECT_FALSE(listed.contains(late)) << late << " is loaded at launch";
  }
}

TEST(NetworkModuleProgram, TheBoardIsReachedThroughTheModuleAndItsAbsenceIsSaid) {
  testsupport::VirtualDisplay display;
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString data = home.filePath(QStringLiteral("data"));
  ASSERT_TRUE(QDir().mkpath(data));
  testsupport::BoardProcess board(data);
  ASSERT_TRUE(board.started()) << board.log().toStdString();

  // The same program without the module beside it.
  const QString bareFolder = home.filePath(QStringLiteral("bare"));
  const std::optional<QString> bare = testsupport::copyProgram(bareFolder, {});
  ASSERT_TRUE(bare);

  struct Case {
    const char* what;
    QString program;
    bool withModule;
  };
  for (const Case& c : {Case{"bundle", QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"), true},
                        Case{"no module", *bare, false}}) {
    SCOPED_TRACE(c.what);
    QTemporaryDir user;
    const QProcessEnvironment env = testsupport::programEnvironment(data, user.path(), display.name(), board.port());

    QProcess app;
    app.setProcessEnvironment(env);
    app.start(c.program, {});
    ASSERT_TRUE(app.waitForStarted(kNetworkLaunchBound));
    QByteArray errors;
    if (c.withModule) {
      // The launch probes the board already running, through the module.
      const bool reached = testsupport::spinUntil(
          [&] {
            errors += app.readAllStandardError();
            const QByteArray maps = testsupport::mappedFiles(app.processId());
            return (maps.contains("/lib/network.so") && maps.contains("libQt6Network.so")) ||
                   app.state() != QProcess::Running;
          },
          kNetworkLaunchBound);
      EXPECT_TRUE(reached) << errors.toStdString();
      const QString log = user.filePath(QStringLiteral("XDG_STATE_HOME/ostrevin/board.log"));
      const bool adopted = testsupport::spinUntil(
          [&] {
            QFile f(log);
            return (f.open(QIODevice::ReadOnly) && f.readAll().contains("a board already answers on")) ||
                   app.state() != QProcess::Running;
          },
          kNetworkLaunchBound);
      EXPECT_TRUE(adopted) << errors.toStdString();
      errors += app.readAllStandardError();
      EXPECT_FALSE(errors.contains("ostrevin: no network")) << errors.toStdString();
    } else {
      const bool said = testsupport::spinUntil(
          [&] {
            errors += app.readAllStandardError();
            return errors.contains("ostrevin: no network: ") || app.state() != QProcess::Running;
          },
          kNetworkLaunchBound);
      EXPECT_TRUE(said) << errors.toStdString();
      EXPECT_TRUE(errors.contains(QFile::encodeName(bareFolder + QStringLiteral("/lib/network.so")))) << errors.toStdString();
    }
    // The program goes on either way.
    EXPECT_EQ(app.state(), QProcess::Running) << errors.toStdString();
    testsupport::stopProgram(app);
  }
}
