// The board log: its line format, its private mode, emptying past its limit,
// and writers that share it (threads and the board process).
#include "boardhost/BoardServer.h"

#include "BoardHostSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using boardhost_test::contents;

namespace {

void fill(const QString& path, qint64 size) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_TRUE(f.resize(size));
}

}  // namespace

TEST(BoardLog, LineIsUtcStampTextAndOneLineFeed) {
  const QDateTime when(QDate(2026, 12, 13), QTime(19, 44, 0, 789), QTimeZone(3600));
  EXPECT_EQ(BoardServer::logLine(QStringLiteral("started"), when), QByteArray("[ostrevin 2026-12-13T18:44:00Z] started\n"));
  // Written unchanged: UTF-8, and a line feed inside spreads over two lines.
  EXPECT_EQ(BoardServer::logLine(QStringLiteral("caf\u00e9\nsecond"), when),
            QByteArray("[ostrevin 2026-12-13T18:44:00Z] caf\xc3\xa9\nsecond\n"));
}

TEST(BoardLog, FirstLineCreatesTheFolderAndAPrivateFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("a/b/board.log");
  BoardServer::logTo(path, QStringLiteral("hello"));
  const QByteArray text = contents(path);
  EXPECT_TRUE(text.startsWith("[ostrevin ")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("] hello\n")) << text.toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(BoardLog, EmptiedOnlyWhenLargerThanTheLimit) {
  QTemporaryDir dir;
  const QString path = dir.filePath("board.log");
  fill(path, BoardServer::kLogSizeLimit);
  BoardServer::logTo(path, QStringLiteral("kept"));
  EXPECT_GT(QFileInfo(path).size(), BoardServer::kLogSizeLimit);

  fill(path, BoardServer::kLogSizeLimit + 1);
  BoardServer::logTo(path, QStringLiteral("fresh"));
  const QByteArray text = contents(path);
  EXPECT_TRUE(text.startsWith("[ostrevin ")) << text.size();
  EXPECT_TRUE(text.endsWith("] fresh\n"));
  EXPECT_EQ(text.count('\n'), 1);
}

TEST(BoardLog, TheBoardsOwnOutputKeepsLandingAtTheEndAfterEmptying) {
  QTemporaryDir dir;
  const QString path = dir.filePath("board.log");
  // The board holds one handle for its whole life.
  LogHandle board = BoardServer::logHandleAt(path);
  ASSERT_TRUE(board);
  const QByteArray big(static_cast<int>(BoardServer::kLogSizeLimit) + 10, 'x');
  ASSERT_EQ(::write(board.get(), big.constData(), static_cast<size_t>(big.size())), big.size());

  BoardServer::logTo(path, QStringLiteral("app line"));
  ASSERT_EQ(::write(board.get(), "board line\n", 11), 11);
  const QByteArray text = contents(path);
  // No hole where the old text was: the board writes after the app's line.
  EXPECT_TRUE(text.endsWith("] app line\nboard line\n")) << text.left(80).toStdString();
  EXPECT_LT(text.size(), 200);
}

TEST(BoardLog, AnUnopenableLogDropsTheLine) {
  QTemporaryDir dir;
  const QString blocker = dir.filePath("file");
  fill(blocker, 1);
  const QString path = blocker + "/sub/board.log";  // a folder under a file cannot exist
  EXPECT_FALSE(BoardServer::logHandleAt(path));
  BoardServer::logTo(path, QStringLiteral("lost"));  // no crash, nothing written
  EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(BoardLog, LinesFromManyThreadsNeverMix) {
  QTemporaryDir dir;
  const QString path = dir.filePath("board.log");
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const QString text = QStringLiteral("thread %1 ").arg(t) + QString(300, QLatin1Char('a' + t));
      for (int i = 0; i < kLines; ++i) BoardServer::logTo(path, text);
    });
  for (auto& th : threads) th.join();
  const QList<QByteArray> lines = contents(path).split('\n');
  ASSERT_EQ(lines.size(), kThreads * kLines + 1);  // the last element is after the final line feed
  for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    const qsizetype at = line.indexOf("] thread ");
    ASSERT_GT(at, 0) << line.toStdString();
    const int t = line.at(at + 9) - '0';
    EXPECT_EQ(line.mid(at + 11), QByteArray(300, static_cast<char>('a' + t)));
  }
}
