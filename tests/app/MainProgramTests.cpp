// The ostrevin executable as users start it: its command-line modes and its
// life as a background application.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "support/Ports.h"
#include "support/LoopbackServer.h"

#include <csignal>

namespace {

constexpr int kProgramBound = 20000;  // ms: start-up and exit of the program

QString programPath() { return QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"); }

// A process environment that keeps the program away from the user's own
// folders and from any board the user runs.
QProcessEnvironment isolatedEnvironment(const QTemporaryDir& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    env.insert(QString::fromLatin1(name), home.path() + QLatin1Char('/') + QString::fromLatin1(name));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("KESP_NO_PROMPT"), QStringLiteral("1"));
  env.insert(QStringLiteral("KESP_HOME"), home.path() + QStringLiteral("/data"));
  // Never the default port, where the user's own board may run.
  env.insert(QStringLiteral("KESP_BOARD_PORT"), QString::number(testsupport::freePort()));
  return env;
}

// True once the process has its own SIGTERM handler in place (the caught
// signal mask in /proc), so a SIGTERM sent now reaches the quit path.
bool catchesSigterm(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith("SigCgt:")) continue;
    bool ok = false;
    const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
    return ok && (mask & (1ull << (SIGTERM - 1)));
  }
  return false;
}

}  // namespace

TEST(MainProgram, FrameModeExitsOneWithItsMessage) {
  QTemporaryDir home;
  QProcess p;
  p.setProcessEnvironment(isolatedEnvironment(home));
  p.start(programPath(), {QStringLiteral("clip.mp4"), QStringLiteral("--frame"), QStringLiteral("1.5"),
                          QStringLiteral("out.png")});
  ASSERT_TRUE(p.waitForFinished(kProgramBound)) << "the frame mode did not exit";
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_TRUE(p.readAllStandardError().startsWith("ostrevin --frame: "));
  EXPECT_FALSE(QFile::exists(QStringLiteral("out.png")));
}

TEST(MainProgram, WithBothFlagsOnlyTheAgentSetUpRuns) {
  QTemporaryDir home;
  const QString agentHome = home.path() + QStringLiteral("/agents");
  QProcess p;
  p.setProcessEnvironment(isolatedEnvironment(home));
  p.start(programPath(), {QStringLiteral("--frame"), QStringLiteral("clip.mp4"), QStringLiteral("1.5"),
                          QStringLiteral("out.png"), QStringLiteral("--setup-agents"), QStringLiteral("--home"),
                          agentHome});
  ASSERT_TRUE(p.waitForFinished(kProgramBound)) << "the agent set-up did not exit";
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_FALSE(p.readAllStandardError().contains("--frame"));
  EXPECT_FALSE(p.readAllStandardOutput().isEmpty());  // one line per result
  EXPECT_TRUE(QFileInfo::exists(agentHome + QStringLiteral("/.local/bin/ostrevin")));
}

TEST(MainProgram, ApplicationRunsInTheBackgroundUntilSigterm) {
  QTemporaryDir home;
  QProcess p;
  p.setProcessEnvironment(isolatedEnvironment(home));
  // A joined "--frame=…" is no flag: the application starts normally.
  p.start(programPath(), {QStringLiteral("--frame=clip.mp4")});
  ASSERT_TRUE(p.waitForStarted(kProgramBound));
  const bool ready = testsupport::spinUntil([&] { return catchesSigterm(p.processId()) || p.state() != QProcess::Running; },
                                            kProgramBound);
  ASSERT_TRUE(ready && p.state() == QProcess::Running) << p.readAllStandardError().toStdString();

  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  const bool exited = p.waitForFinished(kProgramBound);
  if (!exited) p.kill(), p.waitForFinished(kProgramBound);
  ASSERT_TRUE(exited) << "SIGTERM did not end the application";
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}

TEST(MainProgram, ALaterLaunchForTheSameUserHandsOverAndEnds) {
  QTemporaryDir home;
  QTemporaryDir otherHome;
  const QString socket = home.path() + QStringLiteral("/XDG_STATE_HOME/ostrevin/instance");

  QProcess first;
  first.setProcessEnvironment(isolatedEnvironment(home));
  first.start(programPath(), {});
  ASSERT_TRUE(first.waitForStarted(kProgramBound));
  ASSERT_TRUE(testsupport::spinUntil(
      [&] { return QFileInfo::exists(socket) || first.state() != QProcess::Running; }, kProgramBound));
  ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

  // Same user folders: it hands over and ends at once, before any launch step.
  QProcess later;
  later.setProcessEnvironment(isolatedEnvironment(home));
  later.start(programPath(), {});
  ASSERT_TRUE(later.waitForFinished(kProgramBound)) << "the later launch did not end";
  EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(later.exitCode(), 0);
  const QByteArray laterErrors = later.readAllStandardError();
  EXPECT_TRUE(laterErrors.contains("ostrevin: already running")) << laterErrors.toStdString();
  EXPECT_FALSE(laterErrors.contains("ostrevin: server ")) << laterErrors.toStdString();
  EXPECT_EQ(first.state(), QProcess::Running);

  // Another user's folders: a second application of its own.
  QProcess other;
  other.setProcessEnvironment(isolatedEnvironment(otherHome));
  other.start(programPath(), {});
  ASSERT_TRUE(other.waitForStarted(kProgramBound));
  const bool otherListens = testsupport::spinUntil(
      [&] {
        return QFileInfo::exists(otherHome.path() + QStringLiteral("/XDG_STATE_HOME/ostrevin/instance")) ||
               other.state() != QProcess::Running;
      },
      kProgramBound);
  EXPECT_TRUE(otherListens && other.state() == QProcess::Running);

  // Both end on SIGTERM; their exit status on SIGTERM is another test's matter.
  for (QProcess* p : {&first, &other}) {
    if (p->state() != QProcess::Running) continue;
    testsupport::spinUntil([&] { return catchesSigterm(p->processId()); }, kProgramBound);
    ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
    const bool ended = p->waitForFinished(kProgramBound);
    if (!ended) p->kill(), p->waitForFinished(kProgramBound);
    EXPECT_TRUE(ended) << "SIGTERM did not end an application";
  }
}

TEST(MainProgram, WithoutAnXDisplayItSaysWhichAndExitsOne) {
  QTemporaryDir home;
  struct Case {
    std::optional<QString> display;  // nothing: DISPLAY unset
    QByteArray line;
  } const cases[] = {
      {std::nullopt, "ostrevin: no X display: DISPLAY is not set\n"},
      {QStringLiteral(":97"), "ostrevin: cannot open the X display \":97\"\n"},
  };
  for (const Case& c : cases) {
    QProcessEnvironment env = isolatedEnvironment(home);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    if (c.display) env.insert(QStringLiteral("DISPLAY"), *c.display);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(programPath(), {});
    ASSERT_TRUE(p.waitForFinished(kProgramBound));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(p.readAllStandardError(), c.line);
  }
}
