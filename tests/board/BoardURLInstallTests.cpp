// An install makes ostrevin the desktop's handler of kesp: and vesk:
// addresses: the entry names the installed executable and xdg-open's own
// look-up finds it, in a private data and settings folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

constexpr int kInstallBoundMs = 60000;
constexpr int kQueryBoundMs = 20000;

// Runs a program to its end within `boundMs`; its standard output, or
// nothing when it failed.
std::optional<QString> runToEnd(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                                int boundMs) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForFinished(boundMs)) {
    p.kill();
    p.waitForFinished();
    return std::nullopt;
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return std::nullopt;
  }
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST(BoardURLInstall, AnInstallMakesOstrevinTheHandlerOfKespAndVeskAddresses) {
  const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
  const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  ASSERT_FALSE(cmake.isEmpty());
  ASSERT_FALSE(xdgMime.isEmpty()) << "xdg-utils is needed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString prefix = dir.filePath(QStringLiteral("prefix"));

  // A prefix chosen at install time, not the one the build was set up with.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DESTDIR"));
  ASSERT_TRUE(runToEnd(cmake,
                       {QStringLiteral("--install"), QStringLiteral(OSTREVIN_BINARY_DIR), QStringLiteral("--prefix"),
                        prefix, QStringLiteral("--component"), QStringLiteral("desktop")},
                       env, kInstallBoundMs));

  const QString apps = prefix + QStringLiteral("/share/applications");
  QFile entry(apps + QStringLiteral("/ostrevin.desktop"));
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(entry.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("\nExec=") + prefix + QStringLiteral("/lib/ostrevin/ostrevin %u\n"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("MimeType=x-scheme-handler/kesp;x-scheme-handler/vesk;")));

  // The desktop's index names it for both schemes.
  QFile index(apps + QStringLiteral("/mimeinfo.cache"));
  ASSERT_TRUE(index.open(QIODevice::ReadOnly)) << "the install indexes the entry (desktop-file-utils)";
  const QString indexed = QString::fromUtf8(index.readAll());
  EXPECT_TRUE(indexed.contains(QStringLiteral("x-scheme-handler/kesp=ostrevin.desktop")));
  EXPECT_TRUE(indexed.contains(QStringLiteral("x-scheme-handler/vesk=ostrevin.desktop")));

  // xdg-open asks xdg-mime; here in a user's own folders with nothing else
  // installed and no desktop session to ask.
  QProcessEnvironment user;
  user.insert(QStringLiteral("PATH"), env.value(QStringLiteral("PATH")));
  user.insert(QStringLiteral("HOME"), dir.path());
  user.insert(QStringLiteral("XDG_DATA_HOME"), prefix + QStringLiteral("/share"));
  user.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
  user.insert(QStringLiteral("XDG_DATA_DIRS"), dir.filePath(QStringLiteral("none")));
  user.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.filePath(QStringLiteral("none")));
  for (const QString& scheme : {QStringLiteral("kesp"), QStringLiteral("vesk")}) {
    const auto handler = runToEnd(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                                            QStringLiteral("x-scheme-handler/") + scheme},
                                  user, kQueryBoundMs);
    ASSERT_TRUE(handler) << scheme.toStdString();
    EXPECT_EQ(*handler, QStringLiteral("ostrevin.desktop")) << scheme.toStdString();
  }
}

}  // namespace
