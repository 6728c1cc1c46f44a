// What the panel asks of the board, and what it does with late, failed and
// out-of-turn answers, against a scripted board.
#include "FakeNotePanelBoard.h"
#include "NotePanelTestSupport.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

using namespace notepaneltest;

namespace {

// Runs the panel against a board that holds each request until the test answers it, so a test can
// look at the panel between question and answer. scriptedPanel puts the fake in place of the
// panel's board before projects are set, and the fixture keeps its own pointer to read the queues
// and send replies. A reply runs the panel's callback inside the answer call itself, so the
// expectations after it need no waiting.
class BoardAsks : public PanelTest {
 protected:
  std::unique_ptr<NotePanel> scriptedPanel() {
    auto panel = makePanel();
    panel->board = fake;
    panel->setProjects({project("web", QStringList{"ui"})}, QString("web"));
    return panel;
  }
  std::shared_ptr<FakeNotePanelBoard> fake = std::make_shared<FakeNotePanelBoard>();
};

TEST_F(BoardAsks, TagListsGoOneAtATimeAndTheBoardsListIsKept) {
  auto panel = scriptedPanel();
  panel->saveTags({"ui", "api"}, QString("api"), nullptr);
  // This list is held back, not sent: the queue still has one request afterwards. The nullopt
  // names no tag to choose once it is saved.
  panel->saveTags({"ui", "api", "docs"}, std::nullopt, nullptr);
  ASSERT_EQ(fake->tags.size(), 1u) << "a second list waits for the first answer";
  EXPECT_EQ(fake->tags[0].project, "web");
  EXPECT_TRUE(panel->savingTags());

  // The first answer has two effects: api, the tag named with that save, becomes the chosen one,
  // and the held list goes out as the second request.
  fake->answerTags(QStringList{"ui", "api"});
  EXPECT_EQ(panel->tag(), "api");
  ASSERT_EQ(fake->tags.size(), 2u);
  EXPECT_EQ(fake->tags[1].tags, (QStringList{"ui", "api", "docs"}));

  // The board may store less than was sent: its list is the one shown.
  fake->answerTags(QStringList{"ui", "docs"});
  EXPECT_FALSE(panel->savingTags());
  EXPECT_EQ(panel->projects()[0].tags, (QStringList{"ui", "docs"}));
  EXPECT_EQ(panel->tag(), "") << "a tag the board dropped is not kept";
}

// The panel's list changes on a good answer, not on sending, so a failure has nothing to undo.
// savingTags must still turn false, or the panel would count as saving for ever.
TEST_F(BoardAsks, AFailedTagListSaysWhyAndKeepsTheOldList) {
  auto panel = scriptedPanel();
  panel->saveTags({"ui", "api"}, QString("api"), nullptr);
  fake->answerTags(APIError{"the board said no"});
  EXPECT_EQ(panel->hintText(), "Tags not saved: the board said no");
  EXPECT_EQ(panel->projects()[0].tags, (QStringList{"ui"}));
  EXPECT_FALSE(panel->savingTags());
}

TEST_F(BoardAsks, ANewProjectIsChosenOnlyWhenTheBoardAddedIt) {
  auto panel = scriptedPanel();
  panel->startNewProject();
  ASSERT_TRUE(panel->projNameField);
  panel->projNameField->setText("Shop");
  panel->commitNewProject();
  ASSERT_EQ(fake->added.size(), 1u);
  EXPECT_EQ(fake->added[0].body["name"].toString(), "Shop");
  fake->answerAdd(APIError{"the folder is gone"});
  EXPECT_EQ(panel->hintText(), "Not added: the folder is gone");
  EXPECT_EQ(panel->project(), "web");
  EXPECT_EQ(owner.reloads, 0);

  panel->startNewProject();
  panel->projNameField->setText("Shop");
  panel->commitNewProject();
  // The fake answers its oldest open request, which is the second one, as the failed one is
  // already counted. The panel then chooses the id from the reply, shop, not the typed name Shop.
  fake->answerAdd(QJsonObject{{"id", "shop"}});
  EXPECT_EQ(panel->project(), "shop");
  EXPECT_EQ(owner.reloads, 1);
  EXPECT_EQ(panel->hintText(), "");
}

TEST_F(BoardAsks, ANameTheBoardWouldRefuseStaysInTheFieldWithWhy) {
  struct Case {
    const char* what;
    QString pasted;
    QString why;
  };
  const QList<Case> cases = {
      {"a pasted line break", QStringLiteral("Shop\nFront"), "A project name is one line: take out the line break"},
      {"300 characters", QString(300, u'a'), "A project name is 200 characters at most; this one has 300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto panel = scriptedPanel();
    panel->startNewProject();
    ASSERT_TRUE(panel->projNameField);
    // Pasting takes the text through the field's own paste handling, and the line break has to
    // survive that for the check on commit to find it.
    QGuiApplication::clipboard()->setText(c.pasted);
    panel->projNameField->paste();
    panel->commitNewProject();
    EXPECT_TRUE(fake->added.empty()) << "nothing is asked of the board";
    ASSERT_TRUE(panel->projNameField) << "the field stays open";
    EXPECT_EQ(panel->projNameField->text(), c.pasted) << "with what was typed";
    EXPECT_EQ(panel->hintText(), c.why);
  }
}

TEST_F(BoardAsks, AnAnswerAfterThePanelClosedChangesNothing) {
  auto panel = scriptedPanel();
  panel->saveTags({"ui", "api"}, QString("api"), nullptr);
  panel->openAttachMenu();
  ASSERT_EQ(fake->recent.size(), 1u);
  // Closing comes before both answers, while the panel object is still alive to receive them. The
  // cache must have no entry at all: even the empty list answered here would count as one if it
  // were stored.
  panel->close();
  fake->answerTags(QStringList{"ui", "api"});
  fake->answerRecent(std::vector<RecentNote>{});
  EXPECT_EQ(panel->projects()[0].tags, (QStringList{"ui"}));
  EXPECT_TRUE(panel->recentCache().empty());
}

}  // namespace
