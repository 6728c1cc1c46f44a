// The real ostrevin and its players module: a launch maps neither the module
// nor the media toolkit and sound libraries it is there to keep out, a kesp
// page with a clip opens it inside the running program, and a program
// without its module goes on with only the players missing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "support/BoardProcess.h"
#include "support/LoopbackServer.h"
#include "support/VirtualDisplay.h"

namespace {

// ms for the launch sequence, or for a page to open: a bound for a hang, wide
// enough for a machine that runs the whole suite and a sanitizer build at once.
constexpr int kPlayersLaunchBound = 60000;

// What a launch must not map: the module and what it alone needs.
const char* const kLeftOut[] = {"/lib/players.so", "libQt6Multimedia.so", "libpulse.so", "libpulse-simple.so",
                                "libsndfile.so"};

}  // namespace

TEST(PlayersModuleProgram, TheModuleOpensAtTheFirstClipAndItsAbsenceCostsOnlyThePlayers) {
  testsupport::VirtualDisplay display;
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString data = home.filePath(QStringLiteral("data"));
  const QString folder = home.filePath(QStringLiteral("shop"));
  ASSERT_TRUE(QDir().mkpath(data) && QDir().mkpath(folder));

  // A kesp with a clip, on a board the programs below use.
  testsupport::BoardProcess board(data);
  ASSERT_TRUE(board.started()) << board.log().toStdString();
  testsupport::Reply r = board.post(QStringLiteral("/__notes/projects/add"), {{"path", folder}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  const QString project = r.object().value(QStringLiteral("id")).toString();
  const QString clip =
      QStringLiteral("data:video/mp4;base64,") + QString::fromLatin1(QByteArray("....ftypmp42").toBase64());
  r = board.post(QStringLiteral("/__notes/p/") + project + QStringLiteral("/"),
                 {{"text", QStringLiteral("The video stutters")}, {"clip", clip}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  const qint64 kesp = r.object().value(QStringLiteral("id")).toInteger();
  const QString address = QStringLiteral("kesp://board?project=%1&note=%2").arg(project).arg(kesp);

  // The same program without the module beside it (with its network module,
  // which reaches the board).
  const QString bareFolder = home.filePath(QStringLiteral("bare"));
  const std::optional<QString> bare = testsupport::copyProgram(bareFolder, {QStringLiteral("lib/network.so")});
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
    QProcessEnvironment env = testsupport::programEnvironment(data, user.path(), display.name(), board.port());
    const QString logFile = user.filePath(QStringLiteral("ostrevin.log"));
    env.insert(QStringLiteral("KESP_LOG_FILE"), logFile);
    const auto logged = [&] {
      QFile f(logFile);
      return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(no log)");
    };

    QProcess app;
    app.setProcessEnvironment(env);
    app.start(c.program, {});
    ASSERT_TRUE(app.waitForStarted(kPlayersLaunchBound));
    QByteArray errors;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
          errors += app.readAllStandardError();
          return errors.contains("ostrevin: server ") || app.state() != QProcess::Running;
        },
        kPlayersLaunchBound));
    ASSERT_EQ(app.state(), QProcess::Running) << errors.toStdString();
    const QByteArray launched = testsupport::mappedFiles(app.processId());
    ASSERT_FALSE(launched.isEmpty());
    for (const char* file : kLeftOut) EXPECT_FALSE(launched.contains(file)) << file << " is mapped at launch";

    // The kesp's page, asked for by a later start that hands it over.
    QProcess opener;
    opener.setProcessEnvironment(env);
    opener.start(c.program, {address});
    ASSERT_TRUE(opener.waitForFinished(kPlayersLaunchBound));
    const QByteArray openerErrors = opener.readAllStandardError();
    EXPECT_EQ(opener.exitCode(), 0) << openerErrors.toStdString();
    if (c.withModule) {
      const bool opened = testsupport::spinUntil(
          [&] {
            const QByteArray maps = testsupport::mappedFiles(app.processId());
            return (maps.contains("/lib/players.so") && maps.contains("libQt6Multimedia.so")) ||
                   app.state() != QProcess::Running;
          },
          kPlayersLaunchBound);
      errors += app.readAllStandardError();
      EXPECT_TRUE(opened) << errors.toStdString() << "\nthe later start said:\n"
                          << openerErrors.toStdString() << "\nthe log:\n" << logged();
      EXPECT_FALSE(errors.contains("ostrevin: players:")) << errors.toStdString();
    } else {
      const bool said = testsupport::spinUntil(
          [&] {
            errors += app.readAllStandardError();
            return errors.contains("ostrevin: players: ") || app.state() != QProcess::Running;
          },
          kPlayersLaunchBound);
      EXPECT_TRUE(said) << errors.toStdString() << "\nthe later start said:\n"
                        << openerErrors.toStdString() << "\nthe log:\n" << logged();
      EXPECT_TRUE(errors.contains(QFile::encodeName(bareFolder + QStringLiteral("/lib/players.so")))) << errors.toStdString();
      EXPECT_TRUE(errors.contains("videos are not played")) << errors.toStdString();
    }
    // The rest of the page, and the program, go on.
    EXPECT_EQ(app.state(), QProcess::Running) << errors.toStdString();
    testsupport::stopProgram(app);
  }
}
