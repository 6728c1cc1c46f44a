// The application's own folders are its user's alone, and a file that must
// be new never replaces one that appeared meanwhile.

#include "platform/AppDirs.h"
#include "platform/AtomicFile.h"
#include "platform/BoardLogFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

TEST(PrivateFolders, TheStateFolderIsMadeForItsOwnerAlone) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray before = qgetenv("XDG_STATE_HOME");
  qputenv("XDG_STATE_HOME", QFile::encodeName(dir.path() + "/state"));
  const QString state = dir.path() + "/state/ostrevin";
  const auto mode = [](const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0u;
  };
  // The board log makes its folder; an earlier one made open to all is closed.
  boardLogHandleAt(state + "/board.log");
  EXPECT_EQ(mode(state), 0700u);
  ::chmod(QFile::encodeName(state).constData(), 0755);
  boardLogHandleAt(state + "/board.log");
  EXPECT_EQ(mode(state), 0700u);
  ::chmod(QFile::encodeName(state).constData(), 0755);
  ASSERT_TRUE(AppDirs::makePrivate(state));
  EXPECT_EQ(mode(state), 0700u);
  // A log the setting places elsewhere (the home folder, a group's folder)
  // is the user's alone, and its folder stays as it was.
  for (const QString& folder : {dir.path() + "/home", dir.path() + "/group"}) {
    ASSERT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), folder.endsWith("group") ? 02770 : 0755);
    ASSERT_TRUE(boardLogHandleAt(folder + "/ostrevin.log"));
    EXPECT_EQ(mode(folder), folder.endsWith("group") ? 0770u : 0755u) << folder.toStdString();
    EXPECT_EQ(mode(folder + "/ostrevin.log"), 0600u);
  }
  // A missing folder of such a log is made.
  EXPECT_TRUE(boardLogHandleAt(dir.path() + "/logs/new/board.log"));
  if (before.isNull()) qunsetenv("XDG_STATE_HOME");
  else qputenv("XDG_STATE_HOME", before);
}

TEST(AtomicFile, ANewFileNeverReplacesOneThatIsThere) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.path() + "/0001.json";
  bool existed = true;
  ASSERT_TRUE(platform::writeNewFileAtomically(path, "first", nullptr, 0600, &existed));
  EXPECT_FALSE(existed);
  QString error;
  EXPECT_FALSE(platform::writeNewFileAtomically(path, "second", &error, 0600, &existed));
  EXPECT_TRUE(existed);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "first");
  // No temporary file is left beside it.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}
