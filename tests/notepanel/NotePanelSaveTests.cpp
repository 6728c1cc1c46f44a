// Saving from the panel: the checks, the tag taken from the text, the
// confirmation of a report and the NoteInput handed to the owner, against a
// scripted board and an owner that records.
#include "NotePanelTestSupport.h"

#include "talk/TalkResult.h"

#include <gtest/gtest.h>

using namespace notepaneltest;

namespace {

// One row of the table: arrange sets up the panel and the board before the text goes in, and check
// reads the outcome.
struct SaveCase {
  const char* what;
  std::function<void(NotePanel&, FakeBoard&)> arrange;
  QString text;
  // Checked once the panel has handed over or settled on a hint.
  std::function<void(NotePanel&, const Owner&, FakeBoard&)> check;
};

class SaveTable : public PanelTest {};

TEST_F(SaveTable, EachCaseSavesOrSaysWhyNot) {
  // Lists just below and exactly at the limit of 12 tags in a project.
  const QStringList eleven{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
  const QStringList twelve = eleven + QStringList{"l"};
  const std::vector<SaveCase> cases{
      {"an empty text asks for one",
       [](NotePanel& p, FakeBoard&) { p.setProjects({project("web")}, QString("web")); }, "  \n ",
       [](NotePanel& p, const Owner& o, FakeBoard&) {
         // Spaces and line breaks alone count as an empty text, and the owner must not hear of the
         // attempt.
         EXPECT_TRUE(o.saved.empty());
         EXPECT_EQ(p.hintText(), "Write the kesp first");
         EXPECT_EQ(p.hintColor(), QColor(Theme::red));
       }},
      {"an empty text attached to a kesp saves empty",
       [](NotePanel& p, FakeBoard&) {
         p.setProjects({project("web")}, QString("web"));
         p.setStatus("backlog");
         p.setAttachTarget("web", 12, "Old one");
       },
       "",
       [](NotePanel&, const Owner& o, FakeBoard&) {
         ASSERT_EQ(o.saved.size(), 1u);
         EXPECT_EQ(o.saved[0].text, "");
         EXPECT_EQ(o.saved[0].attachTo, 12);
         EXPECT_EQ(o.saved[0].status, "todo");
       }},
      {"no projects yet: the owner loads them",
       [](NotePanel&, FakeBoard&) {}, "Broken",
       [](NotePanel& p, const Owner& o, FakeBoard&) {
         // A list that has not arrived differs from a list with nothing chosen: here the panel
         // asks the owner to load it, in the next case it asks the user to pick.
         EXPECT_TRUE(o.saved.empty());
         EXPECT_EQ(o.reloads, 1);
         EXPECT_EQ(p.hintText(), "Loading projects...");
       }},
      {"no project chosen",
       [](NotePanel& p, FakeBoard&) { p.setProjects({project("web")}, std::nullopt); }, "Broken",
       [](NotePanel& p, const Owner& o, FakeBoard&) {
         EXPECT_TRUE(o.saved.empty());
         EXPECT_EQ(p.hintText(), "Pick a project first (click the project at the top)");
       }},
      {"a known tag of the text is chosen without a request",
       [](NotePanel& p, FakeBoard&) { p.setProjects({project("web", QStringList{"layout", "bug"})}, QString("web")); },
       "Too wide #UI #layout",
       [](NotePanel&, const Owner& o, FakeBoard& b) {
         // #UI stands first in the text but is not in this project's list, while #layout is. A
         // listed tag beats an earlier unlisted one, so nothing has to be stored.
         ASSERT_EQ(o.saved.size(), 1u);
         EXPECT_EQ(o.saved[0].tag, "layout");
         EXPECT_EQ(o.saved[0].text, "Too wide #UI #layout");
         EXPECT_EQ(b.tagRequests, 0);
       }},
      {"a new tag is stored with the default list first",
       [](NotePanel& p, FakeBoard&) { p.setProjects({project("web")}, QString("web")); }, "Slow #perf #other",
       [](NotePanel& p, const Owner& o, FakeBoard& b) {
         // With no listed tag in the text the first new one is taken, and #other stays plain text.
         // The project had no list of its own, so the five defaults are sent along with perf.
         // Sending perf alone would lose them.
         ASSERT_EQ(o.saved.size(), 1u);
         EXPECT_EQ(o.saved[0].tag, "perf");
         EXPECT_EQ(b.tagRequests, 1);
         EXPECT_EQ(*p.projects()[0].tags, (QStringList{"bug", "idea", "ui", "text", "question", "perf"}));
       }},
      {"a project with 11 tags gets a 12th",
       [&](NotePanel& p, FakeBoard&) { p.setProjects({project("web", eleven)}, QString("web")); }, "#new",
       [](NotePanel&, const Owner& o, FakeBoard& b) {
         // 11 + 1 = 12 still fits.
         ASSERT_EQ(o.saved.size(), 1u);
         EXPECT_EQ(o.saved[0].tag, "new");
         EXPECT_EQ(b.tagRequests, 1);
       }},
      {"a project with 12 tags gets none",
       [&](NotePanel& p, FakeBoard&) { p.setProjects({project("web", twelve)}, QString("web")); }, "#new",
       [](NotePanel&, const Owner& o, FakeBoard& b) {
         // At the limit the kesp is saved without a tag instead of being refused, and the board is
         // not asked.
         ASSERT_EQ(o.saved.size(), 1u);
         EXPECT_EQ(o.saved[0].tag, "");
         EXPECT_EQ(b.tagRequests, 0);
       }},
      {"a refused tag list stops the save",
       [](NotePanel& p, FakeBoard& b) {
         // The fake board refuses with an error in the body of a 200 reply, so the panel has to
         // read the body and not just the status.
         b.failTags = true;
         p.setProjects({project("web")}, QString("web"));
       },
       "#perf",
       [](NotePanel& p, const Owner& o, FakeBoard&) {
         EXPECT_TRUE(o.saved.empty());
         EXPECT_EQ(p.hintText(), "Tags not saved: the board said no");
         EXPECT_EQ(p.tag(), "");
       }},
      {"a board that does not keep the tag: the save says so",
       [](NotePanel& p, FakeBoard& b) {
         // Here the board reports success but returns a list without perf. The panel must compare
         // the reply with what it asked for, or it would save a tag the project does not have.
         b.dropTag = QString("perf");
         p.setProjects({project("web")}, QString("web"));
       },
       "#perf",
       [](NotePanel& p, const Owner& o, FakeBoard&) {
         EXPECT_TRUE(o.saved.empty());
         EXPECT_EQ(p.hintText(), "Not saved: the board did not keep the tag #perf");
       }},
      {"switches, priority and pictures go with it",
       [](NotePanel& p, FakeBoard&) {
         // The screenshot switch is left alone and is on because the fixture registers withShot as
         // true. Only the context switch is turned off.
         p.setProjects({project("web")}, QString("web"));
         p.ctxToggle->setOn(false);
         p.setPriority(2);
         p.toggleBacklog();
       },
       "Broken",
       [](NotePanel& p, const Owner& o, FakeBoard&) {
         ASSERT_EQ(o.saved.size(), 1u);
         const NoteInput& in = o.saved[0];
         EXPECT_EQ(in.project, "web");
         EXPECT_TRUE(in.shot);
         EXPECT_FALSE(in.context);
         EXPECT_FALSE(in.clip);  // no Replay clip and no talk
         EXPECT_EQ(in.priority, 2);
         EXPECT_EQ(in.status, "backlog");
         EXPECT_FALSE(in.report);
         EXPECT_TRUE(in.pasted.isEmpty());
         // Handing over is not the end: the panel stays in its saving state after the callback has
         // returned.
         EXPECT_EQ(p.hintText(), "Saving...");
         EXPECT_TRUE(p.saving);
       }},
  };
  // The cases share one board and one owner, so their records and failure switches are reset
  // before a new panel is built. Otherwise a refused list would spoil the cases after it.
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.what);
    owner = {};
    board->tagRequests = 0;
    board->failTags = false;
    board->dropTag.reset();
    auto panel = makePanel();
    c.arrange(*panel, *board);
    // The text goes in after the projects, because tags in it are matched against the chosen
    // project's list.
    panel->text->setString(c.text);
    panel->save(false);
    // A save that has to store a tag returns before the board has answered. Without a request this
    // wait ends at once.
    spin([&] { return !panel->savingTags(); });
    c.check(*panel, owner, *board);
  }
}

// Both calls come in a row without the owner finishing the first, as with a double press of
// Return. The second must not create another kesp.
TEST_F(SaveTable, ASecondSaveAfterTheHandOverDoesNothing) {
  auto panel = makePanel();
  panel->setProjects({project("web")}, QString("web"));
  panel->text->setString("Broken");
  panel->save(false);
  panel->save(false);
  EXPECT_EQ(owner.saved.size(), 1u);
}

TEST_F(SaveTable, AScreenshotSwitchWithoutItsPermissionCountsAsOff) {
  // The first of the pair is the permission that the screenshot needs. The stored switch is still
  // on, so the saved value has to come from the switch and the permission together.
  auto panel = makePanel(std::make_pair(false, true));
  EXPECT_EQ(panel->notices().size(), 1u);
  EXPECT_TRUE(panel->shotToggle->unavailable());
  EXPECT_TRUE(panel->clipToggle->isVisible() || !panel->clipToggle->isHidden());
  EXPECT_TRUE(panel->recordButton->isHidden());
  panel->setProjects({project("web")}, QString("web"));
  panel->text->setString("Broken");
  panel->save(false);
  ASSERT_EQ(owner.saved.size(), 1u);
  EXPECT_FALSE(owner.saved[0].shot);
}

TEST_F(SaveTable, AReportAsksOnceAndCanSkipTheQuestionForGood) {
  auto panel = makePanel();
  panel->reportInfo = KespReportInfo{"ostrevin 0.1", {"a log line"}};
  // This project id is what turns a save into a report and brings up the question.
  panel->setProjects({project("web"), project("vesk-feedback")}, QString("vesk-feedback"));
  panel->text->setString("The panel is too tall");
  panel->save(false);
  // The first save only asks. The text is locked meanwhile, so what is sent is what the user was
  // asked about.
  EXPECT_TRUE(panel->confirming());
  EXPECT_TRUE(owner.saved.empty());
  EXPECT_TRUE(panel->text->isReadOnly());
  EXPECT_TRUE(panel->cancelButton->isHidden());

  // While the question is open, cancel means one step back and does not reach the owner.
  panel->cancel();  // back to writing, the kesp kept
  EXPECT_FALSE(panel->confirming());
  EXPECT_EQ(owner.cancels, 0);

  panel->save(false);
  // The switch takes effect with the sending: the next save sends the report and the choice is
  // found in the defaults.
  panel->confirmSkip->setOn(true);
  panel->save(false);  // Return while confirming sends
  ASSERT_EQ(owner.saved.size(), 1u);
  ASSERT_TRUE(owner.saved[0].report);
  EXPECT_EQ(owner.saved[0].report->version, "ostrevin 0.1");
  EXPECT_TRUE(defaults->boolean("skipFeedbackSendWarning"));

  owner = {};
  // A new panel on the same defaults must find the stored choice and send at the first save.
  auto next = makePanel();
  next->setProjects({project("vesk-feedback")}, QString("vesk-feedback"));
  next->text->setString("Again");
  next->save(false);
  EXPECT_FALSE(next->confirming());
  EXPECT_EQ(owner.saved.size(), 1u);
}

TEST_F(SaveTable, ASaveAskedForDuringATagChangeRunsWhenTheBoardAnswers) {
  auto panel = makePanel();
  panel->setProjects({project("web")}, QString("web"));
  // Starts a request and returns, so the rest of this test runs while the answer is still open.
  panel->deleteTag("idea");
  ASSERT_TRUE(panel->savingTags());
  panel->text->setString("Broken #ui");
  panel->save(false);
  // The save is put off, not dropped: the tag list it would check is about to change.
  EXPECT_TRUE(owner.saved.empty());
  ASSERT_TRUE(spin([&] { return !owner.saved.empty(); }));
  EXPECT_EQ(owner.saved[0].tag, "ui");
  // Removing one of the default tags gives the project a list of its own with the four others.
  EXPECT_EQ(*panel->projects()[0].tags, (QStringList{"bug", "ui", "text", "question"}));
}

// The second change must build on the answer to the first. A list put together too early would
// still contain idea and bring the deleted tag back.
TEST_F(SaveTable, ATagAddedDuringAnotherTagChangeIsStoredAfterIt) {
  auto panel = makePanel();
  panel->setProjects({project("web")}, QString("web"));
  panel->deleteTag("idea");
  ASSERT_TRUE(panel->savingTags());
  panel->startAddTag();
  ASSERT_TRUE(panel->tagField);
  // The name is trimmed and lowered before it is stored, by the same spelling as tags in the text.
  panel->tagField->setText("  New Tag  ");
  panel->commitAddTag();
  // The board counts a request when it arrives, before the panel has read the reply, so the count
  // alone would end the wait too early.
  ASSERT_TRUE(spin([&] { return board->tagRequests == 2 && !panel->savingTags(); }));
  EXPECT_EQ(*panel->projects()[0].tags, (QStringList{"bug", "ui", "text", "question", "new tag"}));
  EXPECT_EQ(panel->tag(), "new tag");
  EXPECT_EQ(panel->hintText(), "");
}

}  // namespace

namespace {

// The failed change has nothing to do with this kesp, so the save goes on. That differs from a
// refused list the save itself needs, which stops it.
TEST_F(SaveTable, ASaveThatWaitedForAnotherTagChangeGoesOnWhenThatChangeFails) {
  board->failTags = true;
  auto panel = makePanel();
  panel->setProjects({project("web")}, QString("web"));
  panel->deleteTag("idea");
  panel->text->setString("Broken");
  panel->save(false);
  ASSERT_TRUE(spin([&] { return !owner.saved.empty(); }));
  EXPECT_EQ(owner.saved[0].text, "Broken");
  EXPECT_EQ(*panel->projectTagList().begin(), "bug");
  EXPECT_EQ(panel->projectTagList().size(), 5);  // the list stayed as it was
}

}  // namespace

// A frame is kept when at least one moment that stays in uses it. With moment 1 left out, frames 1
// and 2 lose their only user, while 0 and 3 remain through moments 0 and 2.
TEST_F(SaveTable, ATalkGoesWithItsKeptFramesAndTheMomentsLeftOut) {
  auto panel = makePanel();
  panel->setProjects({project("web")}, QString("web"));
  auto talk = std::make_shared<TalkResult>();
  talk->frames.resize(4);
  talk->moments.resize(3);
  talk->moments[0].frames = {0};
  talk->moments[1].frames = {1, 2};
  talk->moments[2].frames = {0, 3};
  talk->title = QStringLiteral("The menu opens twice");
  panel->talk = talk;
  panel->talkLeft = {1};
  panel->text->setString("  ");
  panel->save(false);
  ASSERT_EQ(owner.saved.size(), 1u);
  const NoteInput& input = owner.saved[0];
  EXPECT_EQ(input.talkKeep, (std::vector<int>{0, 3}));
  EXPECT_EQ(input.talkLeft, (std::vector<int>{1}));
  EXPECT_EQ(input.text, "The menu opens twice");  // an empty note takes the talk's title
  ASSERT_TRUE(input.talk);
  // The owner gets a separate result that carries the left-out moments. Writing them into the
  // shared one would change the talk the panel still holds.
  EXPECT_EQ(input.talk->left, (QSet<int>{1}));
  EXPECT_TRUE(talk->left.isEmpty());  // the panel's own talk is unchanged
}
