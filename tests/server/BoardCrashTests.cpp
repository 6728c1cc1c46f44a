// Killing the board in the middle of a run of saves loses no kesp whose save
// was answered and leaves no half-written record.

#include "BoardTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace boardtest;

TEST(BoardCrash, SigkillDuringSavesLosesNoAnsweredKesp) {
  Sandbox box;
  const QString folder = box.folder("crash");
  const QByteArray picture(200 * 1024, 'p');
  std::set<qint64> answered;
  for (int round = 0; round < 3; ++round) {
    auto board = std::make_unique<BoardProcess>(box.data());
    ASSERT_TRUE(board->started()) << board->log().toStdString();
    if (round == 0) {
      ASSERT_EQ(board->post("/__notes/projects/add", {{"path", folder}}).status, 200);
    }

    std::mutex m;
    std::atomic<bool> go{true};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&] {
        while (go) {
          const Reply r = board->post("/__notes/p/crash/", {{"text", "saved"}, {"image", dataUrl(picture)}});
          if (r.status != 200) return;  // the board is gone
          std::lock_guard lock(m);
          answered.insert(r.object().value("id").toInteger());
        }
      });
    }
    // Let a good number of saves through, then kill the board mid-run.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(m);
        if (answered.size() >= static_cast<size_t>(20 * (round + 1))) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    board->kill();
    go = false;
    for (auto& t : writers) t.join();
  }
  ASSERT_GE(answered.size(), 20u);

  // Every record on disk is whole JSON.
  const QString inbox = folder + "/notes/inbox";
  for (const QString& name : QDir(inbox).entryList({"*.json"}, QDir::Files)) {
    QJsonParseError e;
    QJsonDocument::fromJson(readFile(inbox + "/" + name), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << name.toStdString();
  }
  // Every answered kesp is there, with its picture, and numbers are unique.
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started());
  std::set<qint64> listed;
  for (const QJsonValue& v : board.get("/__notes/p/crash/list").object().value("notes").toArray()) {
    const QJsonObject k = v.toObject();
    EXPECT_TRUE(listed.insert(k.value("id").toInteger()).second);
    EXPECT_EQ(readFile(folder + "/" + k.value("shot").toString()), picture) << k.value("id").toInteger();
  }
  for (qint64 id : answered) EXPECT_TRUE(listed.count(id)) << "KESP-" << id << " was answered but is gone";
  // A new kesp takes a number no earlier one had.
  const qint64 next = board.post("/__notes/p/crash/", {{"text", "after"}}).object().value("id").toInteger();
  EXPECT_GT(next, *answered.rbegin());
}

TEST(BoardCrash, ADamagedRecordIsReportedOnceAndTheOthersLoad) {
  Sandbox box;
  const QString folder = box.folder("worn");
  {
    BoardProcess board(box.data());
    ASSERT_TRUE(board.started());
    ASSERT_EQ(board.post("/__notes/projects/add", {{"path", folder}}).status, 200);
    for (int i = 0; i < 3; ++i) board.post("/__notes/p/worn/", {{"text", QString("k%1").arg(i)}});
  }
  QFile damaged(folder + "/notes/inbox/0002.json");
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
  damaged.write("{\"id\":2,\"text\":\"half");
  damaged.close();

  BoardProcess board(box.data());
  ASSERT_TRUE(board.started());
  for (int i = 0; i < 3; ++i) {
    const QJsonArray notes = board.get("/__notes/p/worn/list").object().value("notes").toArray();
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes.at(0).toObject().value("id"), QJsonValue(3));
    EXPECT_EQ(notes.at(1).toObject().value("id"), QJsonValue(1));
  }
  EXPECT_EQ(board.log().count("0002.json"), 1) << board.log().toStdString();
  // Its number is not given to a new kesp.
  EXPECT_EQ(board.post("/__notes/p/worn/", {{"text", "new"}}).object().value("id"), QJsonValue(4));
}
