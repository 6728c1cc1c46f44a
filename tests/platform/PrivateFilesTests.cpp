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
  const QString state = dir.path() + "/state/ostrevin";
  // The board log makes its folder; an earlier one made open to all is closed.
  boardLogHandleAt(state + "/board.log");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(state).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(QFile::encodeName(state).constData(), 0755);
  ASSERT_TRUE(AppDirs::makePrivate(state));
  ASSERT_EQ(::stat(QFile::encodeName(state).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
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
