// The board's storage in this process: numbering, changes under the lock,
// the move between inbox and done, damaged files.

#include "BoardStore.h"
#include "BoardTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <thread>
#include <vector>

using namespace boardtest;

namespace {

QJsonObject newKesp(qint64 id, const QString& text) {
  return QJsonObject{{"id", id}, {"text", text}, {"status", "todo"}, {"time", "2025-01-01T00:00:00.000Z"}};
}

// Reserving a number and inserting the record are two separate calls, so other threads may reserve
// in between. The number is passed into the record as its id, which also names the file: 1 becomes
// 0001.json.
qint64 addKesp(BoardStore& store, ProjectState& p, const QString& text) {
  auto n = store.kesps().reserveNumber(p);
  EXPECT_TRUE(n.ok());
  EXPECT_TRUE(store.kesps().insertKesp(p, newKesp(*n, text)).ok());
  return *n;
}


// Goes through the text of a list reply, not the records themselves. A reply that does not parse
// gives an empty array, so the caller's size check fails.
QJsonArray listedNotes(BoardStore& store, ProjectState& p) {
  return QJsonDocument::fromJson(store.kesps().listReply(p, {})).object().value("notes").toArray();
}

}  // namespace

// Eight threads make ten changes each to one record, 80 in all. Each change reads, edits and saves
// the record, so if two of them overlapped, one comment would be lost and the count would fall
// below 80.
TEST(BoardStore, ConcurrentChangesOfOneKespAllLand) {
  Sandbox box;
  BoardStore store(box.data());
  const auto added = store.registry().addProject({box.folder("p"), std::nullopt});
  ASSERT_TRUE(added.ok());
  auto p = store.registry().project(added->id);
  const qint64 id = addKesp(store, *p, "busy");

  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while earlier threads
    // still run. The rest is captured by reference and outlives the threads, which are joined
    // below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The callback edits the record it is handed, and an empty optional accepts the change.
        // What addActivity adds is later counted under "comments".
        auto saved = store.kesps().changeKesp(*p, id, "commented", [&](KespChange& c) {
          c.addActivity(QJsonObject{{"by", store.you()}, {"text", QString("%1-%2").arg(t).arg(i)}});
          return std::optional<BoardError>();
        });
        EXPECT_TRUE(saved.ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(store.kesps().kesp(*p, id)->value("comments").toArray().size(), kThreads * kEach);

  // And on disk, read by a fresh store.
  BoardStore again(box.data());
  EXPECT_EQ(again.kesps().kesp(*again.registry().project(added->id), id)->value("comments").toArray().size(), kThreads * kEach);
}

// Sixteen threads take numbers at once, then a store opened afterwards has to count on from the
// files it finds in the folder.
TEST(BoardStore, NumbersAreNeverGivenOutTwice) {
  Sandbox box;
  // Declared outside the block because the second store looks the project up by the same id after
  // the first store is gone.
  QString id;
  {
    BoardStore store(box.data());
    id = store.registry().addProject({box.folder("p"), std::nullopt})->id;
    auto p = store.registry().project(id);
    std::vector<std::thread> threads;
    std::vector<qint64> got(16);
    // Each thread writes its own element of a vector that already has its full size, so the
    // results need no lock.
    for (int i = 0; i < 16; ++i) threads.emplace_back([&, i] { got[static_cast<size_t>(i)] = addKesp(store, *p, "x"); });
    for (auto& t : threads) t.join();
    std::sort(got.begin(), got.end());
    // Sorting puts equal numbers side by side, so std::unique returns the end only when there are
    // none. Sixteen different numbers from 1 up whose largest is 16 also leave no gap.
    EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ(got.back(), 16);
  }
  // The newest kesp's record goes away (deleted by hand): its number stays taken.
  ASSERT_TRUE(QFile::remove(box.dir.path() + "/p/notes/inbox/0016.json"));
  // A media file left by a save that never finished takes its number too.
  writeFile(box.dir.path() + "/p/notes/inbox/0019-shot.jpg", "orphan");
  BoardStore store(box.data());
  auto p = store.registry().project(id);
  // The highest number on a file is now 19, on a picture without a record, so the next one is 19 +
  // 1 = 20.
  EXPECT_EQ(*store.kesps().reserveNumber(*p), 20);
}

// The record names one picture twice, at the top and inside a frame. A change of status has to
// move the record and the picture together and rewrite both paths, in either direction.
TEST(BoardStore, ClosingAKespMovesItsFilesToDoneAndBack) {
  Sandbox box;
  BoardStore store(box.data());
  const QString id = store.registry().addProject({box.folder("p"), std::nullopt})->id;
  auto p = store.registry().project(id);
  auto n = store.kesps().reserveNumber(*p);
  // The number is reserved first because the file name carries it: number 1, name "shot" and type
  // image/jpeg give 0001-shot.jpg. The path returned here is what the record then stores.
  auto shot = store.kesps().writeNewMedia(*p, *n, "shot", DataUrl{"image/jpeg", "jpeg"});
  ASSERT_TRUE(shot.ok());
  QJsonObject record = newKesp(*n, "move me");
  record.insert("shot", *shot);
  record.insert("frames", QJsonArray{QJsonObject{{"shot", *shot}}});
  ASSERT_TRUE(store.kesps().insertKesp(*p, record).ok());

  const QString notes = box.dir.path() + "/p/notes";
  // Used for both directions. The callback sets nothing but the status and adds an entry; moving
  // files and rewriting paths is left to changeKesp.
  auto setStatus = [&](const QString& status) {
    return store.kesps().changeKesp(*p, *n, "status", [&](KespChange& c) {
      c.record.insert("status", status);
      c.addActivity(QJsonObject{{"by", store.you()}, {"status", status}, {"text", ""}});
      return std::optional<BoardError>();
    });
  };
  auto done = setStatus("done");
  ASSERT_TRUE(done.ok());
  // The record handed back by the change already holds the new paths, so a caller need not read it
  // again.
  EXPECT_EQ(done->value("shot").toString(), "notes/done/0001-shot.jpg");
  EXPECT_EQ(done->value("frames").toArray().at(0).toObject().value("shot").toString(), "notes/done/0001-shot.jpg");
  EXPECT_TRUE(QFileInfo::exists(notes + "/done/0001.json"));
  EXPECT_TRUE(QFileInfo::exists(notes + "/done/0001-shot.jpg"));
  // The old copies have to go, or the same number would stand in both folders.
  EXPECT_FALSE(QFileInfo::exists(notes + "/inbox/0001.json"));
  EXPECT_FALSE(QFileInfo::exists(notes + "/inbox/0001-shot.jpg"));

  ASSERT_TRUE(setStatus("todo").ok());
  EXPECT_TRUE(QFileInfo::exists(notes + "/inbox/0001-shot.jpg"));
  EXPECT_EQ(store.kesps().kesp(*p, *n)->value("shot").toString(), "notes/inbox/0001-shot.jpg");
  // One entry for each of the two status changes: the history travels with the record through both
  // moves.
  EXPECT_EQ(store.kesps().kesp(*p, *n)->value("comments").toArray().size(), 2);
}

// An error returned by the callback cancels the whole change. The record's file, the record in
// memory and the folder must all look as they did before, even though the callback had already
// edited and written.
TEST(BoardStore, ARefusedChangeLeavesTheKespAndRemovesItsNewFiles) {
  Sandbox box;
  BoardStore store(box.data());
  auto p = store.registry().project(store.registry().addProject({box.folder("p"), std::nullopt})->id);
  const qint64 n = addKesp(store, *p, "keep");
  // Kept as raw bytes, so even a rewrite with equal fields but another layout or time would show.
  const QByteArray before = readFile(box.dir.path() + "/p/notes/inbox/0001.json");
  auto refused = store.kesps().changeKesp(*p, n, "proof", [&](KespChange& c) {
    // The picture is written before the refusal, so there is a file for the store to take away
    // again.
    EXPECT_TRUE(c.writeMedia("proof1", DataUrl{"image/png", "png"}).ok());
    c.record.insert("text", "changed");
    return std::optional<BoardError>(badRequest("no"));
  });
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "no");
  EXPECT_EQ(readFile(box.dir.path() + "/p/notes/inbox/0001.json"), before);
  EXPECT_FALSE(QFileInfo::exists(box.dir.path() + "/p/notes/inbox/0001-proof1.png"));
  EXPECT_EQ(store.kesps().kesp(*p, n)->value("text").toString(), "keep");
  // Kesp 1 is the sole record here, so 99 is answered with 404, although the callback itself would
  // have accepted.
  EXPECT_EQ(store.kesps().changeKesp(*p, 99, "x", [](KespChange&) { return std::optional<BoardError>(); }).error().status, 404);
}

// The files are spoiled while no store is open, and new stores then have to cope with what they
// find. Texts k0, k1 and k2 belong to numbers 1, 2 and 3.
TEST(BoardStore, DamagedFilesAreSkippedOrSetAside) {
  Sandbox box;
  QString id;
  {
    BoardStore store(box.data());
    id = store.registry().addProject({box.folder("p"), std::nullopt})->id;
    auto p = store.registry().project(id);
    for (int i = 0; i < 3; ++i) addKesp(store, *p, QString("k%1").arg(i));
  }
  const QString inbox = box.dir.path() + "/p/notes/inbox/";
  // Cut off inside a string, so the file does not parse although its name is that of a record.
  writeFile(inbox + "0002.json", "{\"id\": 2, \"text\": \"cut sh");
  writeFile(inbox + "notes.txt", "not a record");
  // A move to done that a crash interrupted: both copies exist, the newer wins.
  writeFile(box.dir.path() + "/p/notes/done/0003.json",
            R"({"id":3,"text":"k2","status":"done","time":"2025-01-01T00:00:00.000Z","updated":"2099-01-01T00:00:00.000Z"})");
  // Emptied while projects.json is still whole, so the list recovered at the end cannot come from
  // what this copy held before.
  writeFile(box.data() + "/projects.json.bak", "");
  BoardStore store(box.data());
  auto p = store.registry().project(id);
  const QJsonArray notes = listedNotes(store, *p);
  // Of three records, number 2 is unreadable and number 3 is on disk twice but listed once, which
  // leaves 3 and 1.
  ASSERT_EQ(notes.size(), 2);
  EXPECT_EQ(notes.at(0).toObject().value("status").toString(), "done");
  EXPECT_EQ(notes.at(1).toObject().value("id"), QJsonValue(1));
  // The damaged record stays on disk for whoever wants to rescue it.
  EXPECT_TRUE(QFileInfo::exists(inbox + "0002.json"));

  // A damaged project list is set aside, not overwritten, and its last
  // good copy gives the projects back.
  writeFile(box.data() + "/projects.json", "{\"projects\": [");
  BoardStore fresh(box.data());
  EXPECT_EQ(fresh.registry().projectList().size(), 1);
  // The end of the name is matched by a wildcard. One match means that opening the store set the
  // list aside once.
  const QStringList aside = QDir(box.data()).entryList({"projects.json.damaged-*"});
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(readFile(box.data() + "/" + aside.first()), "{\"projects\": [");
}

// Letters are lowered and kept, accented ones too, and a run of other characters becomes one
// hyphen, with none at either end. In "My App (beta)" the blank and bracket together give one
// hyphen and the closing bracket gives none. A name with nothing left becomes "notes".
TEST(BoardStore, SlugsForFolderNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"My App!", "my-app"}, {"a  b", "a-b"}, {"---", "notes"}, {"!!!", "notes"},
      {"Été 2024", "été-2024"}, {"My App (beta)", "my-app-beta"}, {"", "notes"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(BoardRegistry::slug(QString::fromUtf8(name)), QString::fromUtf8(slug)) << name;
}

// The plain id is refused even while no project has it, so the first project starts at all-2 and
// the second, finding that taken, gets all-3.
TEST(BoardStore, AProjectNamedAllGetsAnotherId) {
  Sandbox box;
  BoardStore store(box.data());
  // "all" stands for every project in the board window.
  EXPECT_EQ(store.registry().addProject({box.folder("x"), QString("All")})->id, "all-2");
  EXPECT_EQ(store.registry().addProject({box.folder("y"), QString("All")})->id, "all-3");
}
