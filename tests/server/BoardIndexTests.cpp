// The index file beside a project's records: lists read through it match
// lists read from the records, records changed on disk behind it are
// noticed, and a damaged or foreign index file is not trusted.

#include "BoardStore.h"
#include "BoardTestSupport.h"

#include "platform/AtomicFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

using namespace boardtest;

namespace {

constexpr const char* kIndex = "/notes/.board-index";

// Kesps that between them exercise every condition and the free words.
const char* const kRecords[] = {
    R"({"id":1,"status":"todo","tag":"UI","text":"Login button flickers\nOn the sign-in page","time":"2025-03-08T12:00:00.000Z","screen":"Firefox","priority":1})",
    R"({"id":2,"status":"progress","tag":"ui","kind":"bug","text":"Résumé upload ÉCHOUE","time":"2025-03-09T12:00:00.000Z","by":{"kind":"agent","name":"Codex Bot","id":"cx"},"context":{"app":"Safari"},"shot":"s"})",
    R"({"id":3,"status":"review","theme":"Speed","text":"Slow list","comments":[{"text":"seen on staging"}],"proofs":[{}],"clip":"c","time":"2024-01-01T00:00:00.000Z"})",
    R"({"id":4,"status":"done","text":"Old login bug","batch":"b1","items":["Email","Sign in"],"captures":[{"uid":"cap-x","text":"captured words"}]})",
    R"({"id":5,"status":"weird","text":"odd status","tag":"question","priority":4,"context":{"media":{"time":2}}})",
};

const char* const kQueries[] = {
    "",                      "login",          "status:open",      "status:open tag:ui login",
    "status:closed",         "status:weird",   "tag:UI",           "kind:bug",
    "priority:urgent,low",   "priority:4",     "author:bot",       "author:you",
    "app:safari",            "app:firefox",    "has:shot",         "has:clip,proof",
    "has:comment",           "has:video",      "theme:speed",      "since:2025-03-09",
    "since:2025-01-01",      "résumé",         "échoue",           "kesp-3",
    "#2",                    "4",              "staging",          "captured",
    "\"sign in\"",           "project:other",  "email sign",       "nothing-like-this",
};

QByteArray lists(BoardStore& store, ProjectState& p) {
  QByteArray all;
  for (const char* q : kQueries) {
    ListOptions options;
    if (const BQuery query{QString::fromUtf8(q)}; !query.isEmpty()) options.query = query;
    all += q + QByteArray(" => ") + store.kesps().listReply(p, options) + "\n";
  }
  return all;
}

class BoardIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = box.folder("idx");
    BoardStore store(box.data());
    id = store.registry().addProject({folder, std::nullopt})->id;
    for (const char* r : kRecords) {
      const QJsonObject o = QJsonDocument::fromJson(r).object();
      const bool closed = BoardKesps::isClosedStatus(o.value("status").toString());
      const QString rel =
          QString("/notes/%1/%2.json").arg(closed ? "done" : "inbox", BoardKesps::numberName(o.value("id").toInt()));
      write(rel, r);
      // Written an hour ago, so that the index file trusts their stamps.
      QFile f(folder + rel);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }
  }
  void write(const QString& rel, const QByteArray& bytes) {
    QFile f(folder + rel);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << rel.toStdString();
    f.write(bytes);
  }
  // The lists of every query, from a fresh store.
  QByteArray freshLists() {
    BoardStore store(box.data());
    return lists(store, *store.registry().project(id));
  }

  Sandbox box;
  QString folder;
  QString id;
};

}  // namespace

TEST_F(BoardIndex, ListsThroughTheIndexFileMatchListsFromTheRecords) {
  const QByteArray fromRecords = freshLists();  // writes the index file as it ends
  ASSERT_TRUE(QFileInfo::exists(folder + kIndex));
  EXPECT_EQ(freshLists(), fromRecords);
  // Changes made through the board reach the index file too.
  {
    BoardStore store(box.data());
    auto p = store.registry().project(id);
    ASSERT_TRUE(store.kesps().changeKesp(*p, 3, "changed", [](KespChange& c) {
      c.record.insert("status", "done");
      return std::optional<BoardError>();
    }).ok());
    ASSERT_TRUE(store.kesps().deleteKesp(*p, 5).ok());
  }
  const QByteArray changed = freshLists();
  EXPECT_NE(changed, fromRecords);
  QFile::remove(folder + kIndex);
  EXPECT_EQ(freshLists(), changed);
}

TEST_F(BoardIndex, RecordsChangedOnDiskBehindTheIndexAreNoticed) {
  freshLists();
  // Edited, added and removed by hand while the board was not running.
  write("/notes/inbox/0001.json", R"({"id":1,"status":"todo","text":"Edited by hand: logout"})");
  write("/notes/inbox/0007.json", R"({"id":7,"status":"todo","text":"Written by hand"})");
  QFile::remove(folder + "/notes/inbox/0002.json");

  BoardStore store(box.data());
  auto p = store.registry().project(id);
  const QJsonArray notes = QJsonDocument::fromJson(store.kesps().listReply(*p, {})).object().value("notes").toArray();
  QList<qint64> ids;
  for (const QJsonValue& v : notes) ids.append(v.toObject().value("id").toInteger());
  EXPECT_EQ(ids, (QList<qint64>{7, 5, 4, 3, 1}));
  ListOptions logout;
  logout.query = BQuery(QStringLiteral("logout"));
  EXPECT_TRUE(store.kesps().listReply(*p, logout).contains("Edited by hand"));
  // A new kesp takes a number above the one written by hand.
  EXPECT_EQ(*store.kesps().reserveNumber(*p), 8);
}

// A board ended before it wrote its index file again (killed after saving)
// leaves folders that changed behind it. The serving board then reads the
// folders' listings and only the record files that are not the ones the
// index file was made from: its first answers are those made from the
// records themselves.
TEST_F(BoardIndex, TheFirstListsAfterTheFoldersChangedBehindTheIndexFileMatchListsFromTheRecords) {
  freshLists();
  // Added; put in place of the one there (a new file renamed over it, as
  // every save does); moved to done (the same file); removed.
  write("/notes/inbox/0007.json", R"({"id":7,"status":"todo","text":"Written by hand: walrus"})");
  write("/notes/inbox/.0001.json.new", R"({"id":1,"status":"todo","text":"Saved again: walrus login"})");
  ASSERT_EQ(::rename(QFile::encodeName(folder + "/notes/inbox/.0001.json.new").constData(),
                     QFile::encodeName(folder + "/notes/inbox/0001.json").constData()),
            0);
  ASSERT_EQ(::rename(QFile::encodeName(folder + "/notes/inbox/0003.json").constData(),
                     QFile::encodeName(folder + "/notes/done/0003.json").constData()),
            0);
  ASSERT_TRUE(QFile::remove(folder + "/notes/inbox/0002.json"));

  QByteArray first;
  {
    BoardStore store(box.data());
    store.kesps().lookAtRecordsLater();
    first = lists(store, *store.registry().project(id));
  }
  // A store that is not serving reads every record before its first list.
  EXPECT_EQ(first, freshLists());
  EXPECT_TRUE(first.contains("walrus login"));
}

// The log of saves since the index file: read from its first line to the
// last sound one; a line cut short or damaged ends it, and a log with lines
// made for another index file is not read at all.
TEST(BoardSavesLog, ReadsTheSoundLinesOfOneIndexFileUpToTheFirstUnsoundOne) {
  const std::array<qint64, 2> before{100, 200}, after{150, 250}, later{175, 275};
  const QByteArray first = SavesLog::firstLine(0xabc, before, {9});
  const QByteArray save = SavesLog::line(0xabc, after, {3, 1});
  const QByteArray next = SavesLog::line(0xabc, later, {3});
  QByteArray damaged = next;
  damaged[2] = 'f';
  struct Case {
    const char* what;
    QByteArray bytes;
    int lines;  // 0: no log
    std::array<qint64, 2> folders;
    std::vector<qint64> kesps;
  };
  const Case cases[] = {
      {"whole", first + save + next, 3, later, {1, 3, 9}},
      {"zeros after its lines", first + save + QByteArray(64, '\0'), 2, after, {1, 3, 9}},
      {"the last line cut short", first + save + next.left(next.size() - 3), 2, after, {1, 3, 9}},
      {"the last line without its end", first + save + next.chopped(1), 2, after, {1, 3, 9}},
      {"a damaged line", first + damaged + save, 1, before, {9}},
      {"a line of another index file", first + SavesLog::line(0xdef, after, {4}), 0, {}, {}},
      {"no first line", save + next, 0, {}, {}},
      {"empty", QByteArray(), 0, {}, {}},
  };
  for (const Case& c : cases) {
    const std::optional<SavesLog> log = SavesLog::parse(c.bytes);
    ASSERT_EQ(log.has_value(), c.lines > 0) << c.what;
    if (!log) continue;
    EXPECT_EQ(log->lines, c.lines) << c.what;
    EXPECT_EQ(log->indexSum, 0xabcu) << c.what;
    EXPECT_EQ(log->folders, c.folders) << c.what;
    EXPECT_EQ(log->kesps, c.kesps) << c.what;
    EXPECT_EQ(c.bytes.left(log->end).count('\n'), c.lines) << c.what;
  }
}

namespace {

std::array<qint64, 2> folderTimesOf(const QString& folder) {
  return {fileStamp(folder + "/notes/inbox").mtimeNs, fileStamp(folder + "/notes/done").mtimeNs};
}

}  // namespace

// A board killed after its saves, before it wrote its index file again,
// leaves the index file and the log of those saves. The serving board
// then starts from both, reading only the records the log names, when the
// folders are as the log's last line found them; otherwise (a record put
// in place by anyone else, the last line cut short, a log of another index
// file) from the folders' listings. Either way its first lists are those
// made from the records themselves.
TEST_F(BoardIndex, AStartAfterAKillOfABoardThatSavedListsWhatTheRecordsList) {
  freshLists();
  enum class After { Nothing, ARecordSavedByHand, TheLastLineCutShort, ALogOfAnotherIndexFile };
  const After cases[] = {After::Nothing, After::ARecordSavedByHand, After::TheLastLineCutShort,
                         After::ALogOfAnotherIndexFile, After::Nothing};
  const QString logPath = folder + "/notes/.board-saves";
  qint64 added = 0;
  for (int round = 0; round < static_cast<int>(std::size(cases)); ++round) {
    const After after = cases[round];
    const QString walrus = QString("walrus %1").arg(round);
    QByteArray indexBytes, logBytes;
    {
      BoardStore store(box.data());
      store.kesps().lookAtRecordsLater();
      auto p = store.registry().project(id);
      lists(store, *p);
      // Saved as posts, actions and deletions save: a new kesp (its record
      // put in place with the media's batch), a change, a move between
      // inbox and done, and a deletion.
      const auto number = store.kesps().reserveNumber(*p);
      ASSERT_TRUE(number.ok());
      platform::AtomicWriteBatch batch;
      ASSERT_TRUE(store.kesps()
                      .insertKesp(*p, QJsonObject{{"id", *number}, {"status", "todo"}, {"text", "Saved before the kill"}},
                                  &batch)
                      .ok());
      ASSERT_TRUE(store.kesps().changeKesp(*p, 1, "changed", [&](KespChange& c) {
        c.record.insert("text", walrus + " login");
        return std::optional<BoardError>();
      }).ok());
      ASSERT_TRUE(store.kesps().changeKesp(*p, 2, "status", [&](KespChange& c) {
        c.record.insert("status", round % 2 ? "todo" : "done");
        return std::optional<BoardError>();
      }).ok());
      if (added > 0) {
        ASSERT_TRUE(store.kesps().deleteKesp(*p, added).ok());
      }
      added = *number;
      // The disk as a kill leaves it: the store writes both files again as it ends.
      indexBytes = readFile(folder + kIndex);
      logBytes = readFile(logPath);
    }
    QFile::remove(folder + kIndex);
    writeFile(folder + kIndex, indexBytes);
    ASSERT_TRUE(QFile::setPermissions(folder + kIndex, QFileDevice::ReadOwner));
    writeFile(logPath, logBytes);
    const std::optional<SavesLog> log = SavesLog::parse(logBytes);
    ASSERT_TRUE(log.has_value());
    if (after == After::Nothing) {
      // What lets the board start from the log: it follows the index file,
      // names every kesp saved, and the folders are as it last found them.
      EXPECT_EQ(log->indexSum, KespIndex::fileSum(indexBytes));
      EXPECT_EQ(log->folders, folderTimesOf(folder));
      for (const qint64 saved : {qint64{1}, qint64{2}, added}) EXPECT_NE(std::ranges::count(log->kesps, saved), 0) << saved;
    } else if (after == After::ARecordSavedByHand) {
      write("/notes/inbox/.0005.json.new", R"({"id":5,"status":"todo","text":"Saved by hand: narwhal"})");
      ASSERT_EQ(::rename(QFile::encodeName(folder + "/notes/inbox/.0005.json.new").constData(),
                         QFile::encodeName(folder + "/notes/inbox/0005.json").constData()),
                0);
      // Its folder's time moved on, whatever the clock's tick.
      const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder + "/notes/inbox").constData(), old, 0), 0);
    } else if (after == After::TheLastLineCutShort) {
      writeFile(logPath, logBytes.left(log->end - 5));
    } else {
      writeFile(logPath, SavesLog::firstLine(KespIndex::fileSum(indexBytes) ^ 1, folderTimesOf(folder)));
    }
    QByteArray first;
    {
      BoardStore store(box.data());
      store.kesps().lookAtRecordsLater();
      first = lists(store, *store.registry().project(id));
    }
    EXPECT_EQ(first, freshLists()) << round;
    EXPECT_TRUE(first.contains((walrus + " login").toUtf8())) << round;
    if (after == After::ARecordSavedByHand) {
      EXPECT_TRUE(first.contains("narwhal"));
    }
  }
}

// The board lists from the index file's own pages: the file is replaced by
// a new one, never written over in place, and kept read-only, so the pages
// a running board lists from stay whole.
TEST_F(BoardIndex, TheIndexFileListedFromIsReplacedWholeNeverWrittenInPlace) {
  freshLists();
  const auto statIndex = [this] {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(folder + kIndex).constData(), &st), 0);
    return st;
  };
  const struct stat first = statIndex();
  EXPECT_EQ(first.st_mode & 0777, 0400u);
  BoardStore store(box.data());
  auto p = store.registry().project(id);
  const QByteArray before = lists(store, *p);  // from the file's pages
  ASSERT_TRUE(store.kesps().changeKesp(*p, 1, "changed", [](KespChange& c) {
    c.record.insert("text", "Logout button flickers");
    return std::optional<BoardError>();
  }).ok());
  store.housekeeping().saveIndexes();
  const struct stat second = statIndex();
  EXPECT_NE(second.st_ino, first.st_ino);
  EXPECT_EQ(second.st_mode & 0777, 0400u);
  const QByteArray after = lists(store, *p);
  EXPECT_NE(after, before);
  EXPECT_TRUE(after.contains("Logout button flickers"));
  EXPECT_EQ(freshLists(), after);
}

// A start from the records alone reads every kesp into memory of its own;
// once the index file is written the kesps are read from the file instead,
// as a board started on that file reads them, and that memory goes. Lists
// read the same throughout, and a kesp changed after it reaches the lists
// and the next index file.
TEST(BoardIndexFile, OnceWrittenTheIndexFileIsWhereTheKespsAreReadFrom) {
  constexpr int kKesps = 2000;
  Sandbox box;
  const QString folder = box.folder("first");
  QString id;
  {
    BoardStore store(box.data());
    id = store.registry().addProject({folder, std::nullopt})->id;
  }
  QFile::remove(folder + kIndex);
  for (int i = 1; i <= kKesps; ++i) {
    // About 1.5 KB of record each.
    const QString text = QString("Kesp %1 ").arg(i) + QString("word%1 ").arg(i * 7919 % 1000).repeated(150);
    writeFile(folder + QString("/notes/inbox/%1.json").arg(BoardKesps::numberName(i)),
              QJsonDocument(QJsonObject{{"id", i}, {"status", "todo"}, {"text", text}}).toJson());
  }
  BoardStore store(box.data());
  auto p = store.registry().project(id);
  const QByteArray fromRecords = lists(store, *p);
  const std::size_t before = heapInUse();
  store.housekeeping().saveIndexes();
  const std::size_t after = heapInUse();
  ASSERT_TRUE(QFileInfo::exists(folder + kIndex));
  EXPECT_GT(static_cast<double>(before) - static_cast<double>(after), kKesps * 1024.0);
  EXPECT_EQ(lists(store, *p), fromRecords);

  ASSERT_TRUE(store.kesps().changeKesp(*p, 7, "changed", [](KespChange& c) {
    c.record.insert("text", "Logout button flickers");
    return std::optional<BoardError>();
  }).ok());
  store.housekeeping().saveIndexes();
  const QByteArray changed = lists(store, *p);
  EXPECT_NE(changed, fromRecords);
  EXPECT_TRUE(changed.contains("Logout button flickers"));
  BoardStore restarted(box.data());
  EXPECT_EQ(lists(restarted, *restarted.registry().project(id)), changed);
}

TEST_F(BoardIndex, ADamagedOrForeignIndexFileIsNotTrusted) {
  const QByteArray expected = freshLists();
  const QByteArray good = readFile(folder + kIndex);
  ASSERT_FALSE(good.isEmpty());

  // Another project's index file, copied over this one: its kesps are not these.
  const QString other = box.folder("other");
  {
    BoardStore store(box.data());
    const QString otherId = store.registry().addProject({other, std::nullopt})->id;
    auto p = store.registry().project(otherId);
    store.kesps().insertKesp(*p, QJsonObject{{"id", 1}, {"text", "a kesp of the other project"}, {"status", "todo"}});
  }
  ASSERT_TRUE(QFileInfo::exists(other + kIndex));
  struct Case {
    const char* what;
    QByteArray bytes;
  };
  QByteArray flipped = good;
  flipped[flipped.size() - 10] = static_cast<char>(flipped.at(flipped.size() - 10) ^ 0x20);
  const Case cases[] = {
      {"another project's", readFile(other + kIndex)},
      {"one byte changed", flipped},
      {"cut short", good.left(good.size() / 2)},
      {"not an index", QByteArray("{\"notes\":[]}")},
      {"empty", QByteArray()},
  };
  for (const Case& c : cases) {
    QFile::remove(folder + kIndex);
    write(kIndex, c.bytes);
    EXPECT_EQ(freshLists(), expected) << c.what;
  }
}

namespace {

void backdate(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << path.toStdString();
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
}

}  // namespace

TEST(BoardHousekeeping, MediaOfKespsWithoutARecordAreRemovedAtStartTheOthersKept) {
  Sandbox box;
  const QString folder = box.folder("tidy");
  QString id;
  {
    BoardStore store(box.data());
    id = store.registry().addProject({folder, std::nullopt})->id;
  }
  const QString inbox = folder + "/notes/inbox/", done = folder + "/notes/done/";
  const auto put = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    backdate(path);
  };
  // KESP-1 names its picture in inbox, though a move to done that was cut
  // short put the file there: the file route looks in both, so it stays.
  put(inbox + "0001.json", R"({"id":1,"status":"todo","shot":"notes/inbox/0001-shot.jpg"})");
  put(done + "0001-shot.jpg", "picture");
  struct Case {
    QString path;
    bool kept;
  };
  const Case cases[] = {
      {done + "0001-shot.jpg", true},
      {inbox + "0001-old.jpg", true},           // a file of a kesp that is there
      {inbox + "0002-shot.jpg", false},         // a save cut short before its record
      {inbox + ".0003.json.tmp-Ab12Cd", false}, // a write cut short
      {inbox + "notes.txt", true},              // not the board's
  };
  for (const Case& c : cases) put(c.path, "bytes");
  {
    BoardStore store(box.data());
    auto p = store.registry().project(id);
    ASSERT_EQ(store.kesps().listReply(*p, {}).count("\"id\":"), 1);
  }
  for (const Case& c : cases) EXPECT_EQ(QFileInfo::exists(c.path), c.kept) << c.path.toStdString();
}

TEST(BoardHousekeeping, AFailedCloseLeavesTheMediaWhereTheRecordNamesThem) {
  Sandbox box;
  const QString folder = box.folder("full");
  BoardStore store(box.data());
  const QString id = store.registry().addProject({folder, std::nullopt})->id;
  auto p = store.registry().project(id);
  const qint64 n = *store.kesps().reserveNumber(*p);
  const auto shot = store.kesps().writeNewMedia(*p, n, "shot", DataUrl{"image/jpeg", "jpeg"});
  ASSERT_TRUE(shot.ok());
  ASSERT_TRUE(store.kesps().insertKesp(*p, QJsonObject{{"id", n}, {"status", "todo"}, {"shot", *shot}}).ok());
  // The record cannot be written in done (a folder stands in its place),
  // as when the disk is full.
  ASSERT_TRUE(QDir().mkpath(folder + "/notes/done/" + BoardKesps::numberName(n) + ".json"));
  const auto closed = store.kesps().changeKesp(*p, n, "status", [](KespChange& c) {
    c.record.insert("status", "done");
    return std::optional<BoardError>();
  });
  EXPECT_FALSE(closed.ok());
  const QJsonObject record = *store.kesps().kesp(*p, n);
  EXPECT_EQ(record.value("status").toString(), "todo");
  EXPECT_EQ(readFile(folder + "/" + record.value("shot").toString()), "jpeg");
}

TEST(BoardHousekeeping, SigtermEndsTheBoardCleanly) {
  Sandbox box;
  const QString folder = box.folder("stop");
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started());
  ASSERT_EQ(board.post("/__notes/projects/add", {{"path", folder}}).status, 200);
  ASSERT_EQ(board.post("/__notes/p/stop/", {{"text", "kept"}}).status, 200);
  ASSERT_TRUE(QFileInfo::exists(box.data() + "/board.port"));
  EXPECT_TRUE(board.terminate());
  EXPECT_FALSE(QFileInfo::exists(box.data() + "/board.port"));
  // The index file is written as the board ends.
  EXPECT_TRUE(QFileInfo::exists(folder + kIndex));
}

TEST_F(BoardIndex, ABoardStartedOnAnUnchangedIndexNoticesRecordsEditedInPlace) {
  // The folders unchanged for a while, so that the index file vouches for
  // them and the board answers from it before reading the records.
  for (const char* sub : {"/notes/inbox", "/notes/done"}) {
    const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder + sub).constData(), old, 0), 0);
  }
  freshLists();
  // Edited in place, as an editor that rewrites the file does: the folder's
  // time stays as it was.
  {
    QFile f(folder + "/notes/inbox/0001.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(R"({"id":1,"status":"todo","text":"Edited in place: zebra"})");
  }
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started());
  constexpr int kWaitMs = 10000, kPollMs = 20;
  QElapsedTimer waited;
  waited.start();
  QJsonArray found;
  while (waited.elapsed() < kWaitMs) {
    found = board.get("/__notes/p/" + id + "/list?q=zebra").object().value("notes").toArray();
    if (!found.isEmpty()) break;
    QThread::msleep(kPollMs);
  }
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found.at(0).toObject().value("id").toInteger(), 1);
  EXPECT_EQ(board.get("/__notes/p/" + id + "/list").object().value("notes").toArray().size(), 5);
}

TEST_F(BoardIndex, ABoardStartedAfterKespsWereAddedByHandListsThemWholeAndNumbersAboveThem) {
  freshLists();  // the index file, made before the kesps below
  // Kesps added by hand while the board was not running: a list of them
  // fills the connection many times over.
  constexpr int kAdded = 3000, kFirst = 6;  // from the next number on
  for (int n = kFirst; n < kFirst + kAdded; ++n) {
    write(QString("/notes/inbox/%1.json").arg(BoardKesps::numberName(n)),
          QString(R"({"id":%1,"status":"todo","text":"Added by hand %1: %2"})").arg(n).arg(QString(600, 'x')).toUtf8());
  }
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started());
  // A kesp saved at once takes a number above every kesp on disk.
  const Reply saved = board.post("/__notes/p/" + id + "/", {{"text", "Saved at start"}});
  ASSERT_EQ(saved.status, 200) << saved.body.toStdString();
  EXPECT_EQ(saved.object().value("id").toInteger(), kFirst + kAdded);
  const Reply listed = board.get("/__notes/p/" + id + "/list");
  ASSERT_EQ(listed.status, 200);
  ASSERT_TRUE(board.terminate());
  // The list came whole, as the store makes it.
  EXPECT_EQ(listed.object().value("notes").toArray().size(), 5 + kAdded + 1);
  BoardStore store(box.data());
  EXPECT_EQ(listed.body, store.kesps().listReply(*store.registry().project(id), {}));
}

// Index files of a few megabytes are read into memory of another kind than
// small ones, and large ones are summed in pieces side by side: each reads
// back every kesp as written, whichever side of those lines its size falls
// and however its tail ends, and a byte changed in any piece is caught.
TEST(BoardIndexFile, LargeIndexFilesReadBackEveryKespWhole) {
  Sandbox box;
  const QString notes = box.folder("large") + "/notes";
  ASSERT_TRUE(QDir().mkpath(notes));
  const struct {
    int kesps;
    int words;  // of each kesp's text
  } sizes[] = {{100, 150}, {1500, 150}, {2900, 150}, {5200, 150}, {40001, 12}};
  for (const auto [kesps, words] : sizes) {
    SCOPED_TRACE(kesps);
    KespIndex index;
    for (int i = 1; i <= kesps; ++i) {
      // About 1.5 KB of record each (at 150 words), its words different
      // from kesp to kesp; every third in a batch.
      const QString text = QString("Kesp %1 ").arg(i) + QString("word%1 ").arg(i * 7919 % 1000).repeated(words);
      QJsonObject record{{"id", i}, {"status", i % 5 ? "todo" : "review"}, {"text", text}};
      if (i % 3 == 0) record.insert("batch", QString("b%1").arg(i / 30));
      index.put(KespEntry::make(record, false));
    }
    const QByteArray bytes = index.serialize(notes, 0, 0, {1, 2});
    const QString path = notes + "/.board-index";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    KespIndex read;
    ASSERT_TRUE(read.deserialize(KespIndex::readFile(path), notes, true));
    ASSERT_EQ(read.entries().size(), index.entries().size());
    for (size_t i = 0; i < read.entries().size(); ++i) {
      ASSERT_EQ(read.entries()[i].json, index.entries()[i].json) << i;
      ASSERT_EQ(read.entries()[i].keys.text, index.entries()[i].keys.text) << i;
      ASSERT_EQ(read.entries()[i].id(), index.entries()[i].id()) << i;
      ASSERT_EQ(read.entries()[i].batch, index.entries()[i].batch) << i;
      ASSERT_EQ(read.entries()[i].keys.status, index.entries()[i].keys.status) << i;
    }
    EXPECT_EQ(read.counts(), index.counts());
    EXPECT_EQ(read.folderTimes(), (std::array<qint64, 2>{1, 2}));
    for (const qsizetype at : {bytes.size() / 3, bytes.size() - 5}) {
      QByteArray damaged = bytes;
      damaged[at] = static_cast<char>(damaged.at(at) ^ 0x04);
      QFile::remove(path);
      QFile d(path);
      ASSERT_TRUE(d.open(QIODevice::WriteOnly));
      ASSERT_EQ(d.write(damaged), damaged.size());
      d.close();
      bool isDamaged = false;
      EXPECT_EQ(KespIndex::readFile(path, &isDamaged), nullptr) << at;
      EXPECT_TRUE(isDamaged) << at;
    }
  }
}

namespace {

// The kB of the mapping holding `at` that are in this process's resident
// memory (-1: no such mapping).
long residentKbOfMappingAt(const void* at) {
  QFile f("/proc/self/smaps");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const auto address = reinterpret_cast<quintptr>(at);
  bool inside = false;
  for (const QByteArray& line : f.readAll().split('\n')) {
    // A mapping's line starts "start-end perms"; its figures' lines "Name:".
    const qsizetype dash = line.indexOf('-'), space = line.indexOf(' ');
    if (dash > 0 && space > dash && !line.left(space).contains(':')) {
      bool ok1 = false, ok2 = false;
      const quintptr start = line.left(dash).toULongLong(&ok1, 16);
      const quintptr end = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
      inside = ok1 && ok2 && start <= address && address < end;
    } else if (inside && line.startsWith("Rss:")) {
      return line.mid(4).trimmed().split(' ').first().toLong();
    }
  }
  return -1;
}

}  // namespace

// A mapped index file: a damaged byte anywhere (in its head, among the
// kesps' keys, in their texts, in its last bytes) is caught as it is read,
// and its pages leave the board's memory a moment after it was loaded and
// after the last reader was done with them, never while one reads, while
// every kesp reads back the same each time. One thread gives pages back,
// however often they are read.
TEST(BoardIndexFile, AMappedIndexIsCheckedFromTheFileAndHeldOnlyWhileRead) {
  Sandbox box;
  const QString notes = box.folder("mapped") + "/notes";
  ASSERT_TRUE(QDir().mkpath(notes));
  KespIndex index;
  for (int i = 1; i <= 1200; ++i) {
    const QString text = QString("Kesp %1 ").arg(i) + QString("word%1 ").arg(i * 7919 % 1000).repeated(150);
    index.put(KespEntry::make(QJsonObject{{"id", i}, {"status", "todo"}, {"text", text}}, false));
  }
  const QByteArray good = index.serialize(notes, 0, 0, {1, 2});
  ASSERT_GT(good.size(), 1 << 20);
  const QString path = notes + "/.board-index";
  const auto put = [&](const QByteArray& bytes) {
    QFile::remove(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  };
  struct Case {
    const char* what;
    qsizetype at;  // the byte flipped; -1: cut short by one byte
  };
  const Case damaged[] = {
      {"in the format", 8},
      {"among the kesps' keys", 200},
      {"among the kesps' texts", good.size() / 2 + 5},
      {"in the last bytes", good.size() - 3},
      {"cut short", -1},
  };
  for (const Case& c : damaged) {
    QByteArray bytes = good;
    if (c.at < 0)
      bytes.chop(1);
    else
      bytes[c.at] = static_cast<char>(bytes.at(c.at) ^ 0x01);
    put(bytes);
    bool isDamaged = false;
    EXPECT_EQ(KespIndex::readFile(path, &isDamaged), nullptr) << c.what;
    EXPECT_TRUE(isDamaged) << c.what;
  }

  put(good);
  bool isDamaged = true;
  auto file = KespIndex::readFile(path, &isDamaged);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(isDamaged);
  KespIndex read;
  ASSERT_TRUE(read.deserialize(std::move(file), notes, true));
  const char* inMapping = read.entries().front().json.constData();
  const long bookKb = good.size() / 1024;
  const auto givenBack = [&] {
    constexpr int kWaitMs = 10000, kPollMs = 50;
    QElapsedTimer waited;
    waited.start();
    while (residentKbOfMappingAt(inMapping) >= bookKb / 8 && waited.elapsed() < kWaitMs) QThread::msleep(kPollMs);
    return residentKbOfMappingAt(inMapping) < bookKb / 8;
  };
  EXPECT_TRUE(givenBack());
  const qsizetype threads = threadCount();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      const auto reading = read.reading(true);
      for (size_t i = 0; i < read.entries().size(); ++i) {
        ASSERT_EQ(read.entries()[i].json, index.entries()[i].json) << i;
        ASSERT_EQ(read.entries()[i].keys.text, index.entries()[i].keys.text) << i;
      }
      EXPECT_GT(residentKbOfMappingAt(inMapping), bookKb / 2);
      // A second reader at the same time: the pages stay until both are done.
      { const auto also = read.reading(false); }
      if (round == 0) {
        QThread::msleep(1500);  // past the moment an idle file's pages are let go
        EXPECT_GT(residentKbOfMappingAt(inMapping), bookKb / 2);
      }
    }
    // Kept a moment for the next reader, then given back.
    EXPECT_GT(residentKbOfMappingAt(inMapping), bookKb / 2);
    EXPECT_TRUE(givenBack());
  }
  EXPECT_EQ(threadCount(), threads);
}
