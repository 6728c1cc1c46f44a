// Retention over a temporary Application Support folder: only what is old
// enough goes, "history" always goes, failures are told as failures, and
// the board's storage calls read their figures.
#include "boardhost/Retention.h"
#include "platform/Defaults.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdlib>

#include <sys/stat.h>
#include <sys/time.h>

namespace {

// A fixed time in UTC keeps ages and logged dates the same on any day and in any time zone: 40
// days before it is 2026-11-04 12:00:00, the date the log check expects.
const QDateTime kNow(QDate(2026, 12, 14), QTime(12, 0, 0), Qt::UTC);
constexpr qint64 kWeek = 7 * 86400;

// A file of `size` bytes whose modification time is `age` seconds before kNow.
void file(const QString& path, qint64 age, qint64 size = 4096) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(size, 'x'));
  // The file has to be closed before its time is set, because a buffered write reaching the disk
  // later would move the time to the real present.
  f.close();
  const timeval t[2] = {{kNow.toSecsSinceEpoch() - age, 0}, {kNow.toSecsSinceEpoch() - age, 0}};
  ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), t), 0);
}

// Sets a folder's own time. Call it after the folder is filled, since adding an entry changes the
// folder's modification time.
void age(const QString& dir, qint64 seconds) {
  const timeval t[2] = {{kNow.toSecsSinceEpoch() - seconds, 0}, {kNow.toSecsSinceEpoch() - seconds, 0}};
  ASSERT_EQ(::utimes(QFile::encodeName(dir).constData(), t), 0);
}

// Each test starts from a fresh tree that holds both sides of the age limit, so a test may remove
// what it likes. The log callback appends to `logged`, which keeps the lines in the order they
// were told.
class RetentionClean : public testing::Test {
 protected:
  void SetUp() override {
    talks = QDir(root.path()).filePath("talks");
    // Old: changed a second more than a week ago; kept: exactly a week, or a
    // newer file inside an old folder.
    file(talks + "/2026-11-01-090000/talk.json", 40 * 86400);
    age(talks + "/2026-11-01-090000", 40 * 86400);
    // The folder name says the same as the age: 11:59:59 on 7 December is one second more than a
    // week before noon on 14 December. Its 20000 bytes give the freed total a known lower bound.
    file(talks + "/2026-12-07-115959/voice.m4a", kWeek + 1, 20000);
    age(talks + "/2026-12-07-115959", kWeek + 1);
    // Sitting exactly on the limit, this one fails if the comparison ever changes from "older
    // than" to "at least as old as".
    file(talks + "/2026-12-07-120000/voice.m4a", kWeek);
    age(talks + "/2026-12-07-120000", kWeek);
    file(talks + "/2026-10-01-080000/old.mov", 90 * 86400);
    file(talks + "/2026-10-01-080000/notes/new.txt", 86400);
    // Writing new.txt touched its folder, so both folders are set back to 90 days. After that the
    // day-old file two levels down is the one sign of a recent change, and the search has to go
    // that deep to find it.
    age(talks + "/2026-10-01-080000/notes", 90 * 86400);
    age(talks + "/2026-10-01-080000", 90 * 86400);
    // "history" goes whatever its age.
    file(QDir(root.path()).filePath("history/today.json"), 0);
  }
  QStringList names(const std::vector<Retention::Item>& items) {
    QStringList out;
    for (const auto& i : items) out << QFileInfo(i.url).fileName();
    return out;
  }
  QTemporaryDir root;
  QString talks;
  QStringList logged;
  std::function<void(const QString&)> log = [this](const QString& line) { logged << line; };
};

TEST_F(RetentionClean, OnlyWhatIsOldEnoughGoesInNameOrderWithHistoryLast) {
  // The third argument asks for a dry run, which returns the items a real run would take; the real
  // run below must give the same names.
  const auto wouldGo = Retention::clean(root.path(), kNow, true, log);
  EXPECT_EQ(names(wouldGo), QStringList({"2026-11-01-090000", "2026-12-07-115959", "history"}));
  EXPECT_TRUE(logged.isEmpty()) << "a dry run removes and logs nothing";
  EXPECT_TRUE(QDir(talks + "/2026-11-01-090000").exists());

  const auto gone = Retention::clean(root.path(), kNow, false, log);
  EXPECT_EQ(names(gone), names(wouldGo));
  for (const auto& item : gone) EXPECT_TRUE(item.removed);
  EXPECT_FALSE(QDir(talks + "/2026-11-01-090000").exists());
  EXPECT_FALSE(QDir(talks + "/2026-12-07-115959").exists());
  EXPECT_FALSE(QDir(root.path() + "/history").exists());
  EXPECT_TRUE(QDir(talks + "/2026-12-07-120000").exists()) << "exactly a week old stays";
  EXPECT_TRUE(QFile::exists(talks + "/2026-10-01-080000/old.mov")) << "a newer file inside keeps its folder";

  // Three removals and one closing line with the total. The items come in the order they were
  // removed, so the line for history is the third.
  ASSERT_EQ(logged.size(), 4);
  EXPECT_TRUE(logged[0].startsWith("ostrevin: retention: removed " + talks + "/2026-11-01-090000 ("));
  EXPECT_TRUE(logged[0].endsWith(", last changed 2026-11-04 12:00:00 +0000)")) << logged[0].toStdString();
  EXPECT_TRUE(logged[2].startsWith("ostrevin: retention: removed " + root.path() + "/history"));
  qint64 freed = 0;
  for (const auto& item : gone) freed += item.bytes;
  EXPECT_GT(freed, 20000);
  EXPECT_EQ(logged[3], "ostrevin: retention: 3 old item(s), " + Retention::byteCount(freed) + " freed");

  logged.clear();
  // With the old items gone there is nothing to remove, so even the closing line with the total is
  // left out.
  EXPECT_TRUE(Retention::clean(root.path(), kNow, false, log).empty());
  EXPECT_TRUE(logged.isEmpty()) << "with nothing old the run says nothing";
}

TEST_F(RetentionClean, AFailedRemovalIsToldAndNotCountedAsFreed) {
  const QString stuck = talks + "/2026-11-01-090000";
  // The last parameter replaces the removal itself. It returns an error text on failure and no
  // value on success, so the fake fails one path and hands the others to the real removeItem.
  const auto items = Retention::clean(root.path(), kNow, false, log, [&](const QString& path) -> std::optional<QString> {
    if (path == stuck) return QStringLiteral("Device or resource busy");
    return Retention::removeItem(path);
  });
  ASSERT_EQ(items.size(), 3u);
  // A failed item stays in the result with `removed` false, so a caller has to look at the flag
  // and not count the items.
  EXPECT_FALSE(items[0].removed);
  EXPECT_TRUE(items[1].removed && items[2].removed);
  EXPECT_TRUE(QDir(stuck).exists());
  ASSERT_EQ(logged.size(), 4);
  EXPECT_EQ(logged[0], "ostrevin: retention: could not remove " + stuck + ": Device or resource busy");
  // The first item is left out of the sum because its bytes are still on the disk.
  const qint64 freed = items[1].bytes + items[2].bytes;
  EXPECT_EQ(logged[3],
            "ostrevin: retention: 2 old item(s), " + Retention::byteCount(freed) + " freed, 1 could not be removed");
}

TEST(RetentionRemove, ALinkIsRemovedWithoutTouchingWhatItPointsTo) {
  QTemporaryDir root, outside;
  file(outside.filePath("keep.txt"), 0);
  const QString link = root.filePath("talks-link");
  ASSERT_TRUE(QFile::link(outside.path(), link));
  // False means that no error text came back, so the removal worked. The link points to a folder,
  // and following it would have deleted keep.txt.
  EXPECT_FALSE(Retention::removeItem(link));
  EXPECT_FALSE(QFileInfo::exists(link));
  EXPECT_TRUE(QFile::exists(outside.filePath("keep.txt")));
  // A path that does not exist is reported as an error, not as a removal already done.
  EXPECT_TRUE(Retention::removeItem(root.filePath("missing")).has_value());
}

TEST(RetentionFigures, ByteCountsAndTheDoneMediaSetting) {
  // Units are powers of 1000, and the decimals grow with the unit: 12345 gives "12 KB", 3456789
  // gives "3.5 MB" and 2500000000 gives "2.50 GB". A single byte takes the singular.
  const std::pair<qint64, const char*> sizes[] = {
      {0, "0 bytes"}, {1, "1 byte"}, {512, "512 bytes"}, {12345, "12 KB"}, {3456789, "3.5 MB"}, {2500000000, "2.50 GB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(Retention::byteCount(bytes), text) << bytes;

  QTemporaryDir dir;
  Defaults defaults(dir.filePath("defaults.json"));
  Defaults::setStandard(&defaults);
  // Thirty days is the fallback for a setting that is absent or not a number. Zero is a valid
  // choice and must not be mistaken for absent.
  EXPECT_EQ(Retention::doneMediaDays(), 30);
  defaults.set(Retention::kDoneMediaDaysKey, 0);
  EXPECT_EQ(Retention::doneMediaDays(), 0);
  defaults.set(Retention::kDoneMediaDaysKey, "ten");
  EXPECT_EQ(Retention::doneMediaDays(), 30);
  // This value stays set on purpose: the prune without a number of days further down has to send
  // it.
  defaults.set(Retention::kDoneMediaDaysKey, 12);
  EXPECT_EQ(Retention::doneMediaDays(), 12);

  // The board's figures, and a prune of 0 days that sends nothing.
  std::vector<std::string> bodies;
  testsupport::LoopbackServer board([&](const testsupport::SeenRequest& r) {
    // Path and body are stored with a space between them, which the last check uses to cut the
    // body out again.
    bodies.push_back(r.path + " " + r.body);
    if (r.path == "/__notes/storage") return testsupport::CannedReply{200, "application/json", R"({"bytes":900,"doneMediaBytes":"x"})"};
    return testsupport::CannedReply{200, "application/json",
                                    R"({"removedFiles":2,"freedBytes":300,"bytes":600,"doneMediaBytes":0})"};
  });
  ::setenv("KESP_BOARD_PORT", std::to_string(board.port()).c_str(), 1);
  std::optional<std::array<qint64, 3>> usage;
  Retention::fetchStorageUsage([&](qint64 b, qint64 d, qint64 p) { usage = {b, d, p}; });
  ASSERT_TRUE(testsupport::spinUntil([&] { return usage.has_value(); }));
  // A figure that is text or absent in the reply reads as 0, while the valid one beside it is
  // kept.
  EXPECT_EQ(*usage, (std::array<qint64, 3>{900, 0, 0}));
  bool zero = false;
  Retention::pruneDoneMedia(0, [&](const Retention::Pruned& p) { zero = p.removedFiles == 0 && p.bytes == 0; });
  // The callback has run before pruneDoneMedia returns, so no waiting is needed. The count of two
  // requests below confirms that zero days never reached the board.
  EXPECT_TRUE(zero) << "answered at once";
  std::optional<Retention::Pruned> pruned;
  Retention::pruneDoneMedia(std::nullopt, [&](const Retention::Pruned& p) { pruned = p; });
  ASSERT_TRUE(testsupport::spinUntil([&] { return pruned.has_value(); }));
  EXPECT_EQ(pruned->removedFiles, 2);
  EXPECT_EQ(pruned->freedBytes, 300);
  EXPECT_EQ(pruned->bytes, 600);
  ASSERT_EQ(bodies.size(), 2u);
  // The first request was the storage call, so the prune is the second one, and its body carries
  // the 12 days from the settings.
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(bodies[1].substr(bodies[1].find(' ') + 1))).object(),
            QJsonObject({{"days", 12}}));
  ::unsetenv("KESP_BOARD_PORT");
  Defaults::setStandard(nullptr);
}

}  // namespace
