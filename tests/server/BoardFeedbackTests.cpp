// The board's feedback project: asked for at every launch, made once, kept
// on this computer while no sync account is set up.
#include "BoardSyncJoin.h"
#include "BoardTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>

using namespace boardtest;

namespace {

QStringList projectIds(const BoardProcess& board) {
  QStringList ids;
  for (const QJsonValue& p : board.get("/__notes/projects").object().value("projects").toArray())
    ids.append(p.toObject().value("id").toString());
  return ids;
}

}  // namespace

TEST_F(BoardTest, TheFeedbackProjectIsMadeOnceAndStaysOnThisComputer) {
  for (int ask = 0; ask < 2; ++ask) {
    const Reply r = board->post("/__notes/feedback", {});
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const QJsonObject o = r.object();
    EXPECT_EQ(o.value("shared"), false);
    EXPECT_EQ(o.value("why"), "not signed in");
    EXPECT_EQ(o.value("attached"), QJsonArray());
  }
  EXPECT_EQ(projectIds(*board), QStringList{"vesk-feedback"}) << "asked twice, made once";
  const qint64 id = postKesp("vesk-feedback", {{"text", "The menu item does nothing"}});
  EXPECT_EQ(id, 1);

  // Removed by the person, it comes back with the kesps its folder kept.
  ASSERT_EQ(board->post("/__notes/projects/remove", {{"id", "vesk-feedback"}}).status, 200);
  ASSERT_EQ(board->post("/__notes/feedback", {}).status, 200);
  EXPECT_EQ(projectIds(*board), QStringList{"vesk-feedback"});
  EXPECT_EQ(notes("vesk-feedback").size(), 1);
}

TEST_F(BoardTest, AProjectOfThePersonNeverBecomesTheFeedbackProject) {
  // A folder of the person's that happens to carry the feedback project's name.
  const QString folder = sandbox.folder("vesk-feedback");
  ASSERT_EQ(board->post("/__notes/projects/add", {{"path", folder}}).status, 200);
  ASSERT_EQ(projectIds(*board), QStringList{"vesk-feedback"});
  // It holds the id already: the feedback is filed there, and nothing new is made.
  ASSERT_EQ(board->post("/__notes/feedback", {}).status, 200);
  EXPECT_EQ(projectIds(*board), QStringList{"vesk-feedback"});
  EXPECT_FALSE(QDir(sandbox.data() + "/spaces/vesk-feedback").exists());
}

TEST(BoardJoinedFolders, AProjectOfTheServiceGetsAPlainFolderName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Web", "Web"},
      {"Checkout flow", "Checkout-flow"},
      {"../../etc", "etc"},
      {".hidden", "hidden"},
      {"a/b\\c", "a-b-c"},
      {"Café menu", "Café-menu"},
      {"  ", "shared"},
      {"///", "shared"},
  };
  for (const auto& [name, folder] : cases)
    EXPECT_EQ(boardsyncjoin::folderName(QString::fromUtf8(name)), QString::fromUtf8(folder)) << name;
  EXPECT_EQ(boardsyncjoin::folderName(QString(200, QLatin1Char('x'))).size(), 60);
}
