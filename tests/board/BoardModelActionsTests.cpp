/*
 * Drives BoardModel's write actions against a fake board and checks the request, the toasts and
 * the state left behind. A request waits in the fake board until a test serves it with serveOne,
 * serveNewest or settle, so checks placed before that call see the model while the change is on
 * its way, and checks after it see the outcome. Setting the board down turns the reply into a
 * failure. The log, the toasts and the clock are shared by the fixture, so loops that build
 * several models clear what they count before acting. Errors come back to the user as toasts, and
 * drafts, open pages and held kesps depend on whether the board answered.
 */
#include "BoardModelTestSupport.h"

#include <QImage>

using namespace boardmodel_test;
using namespace std::chrono_literals;

namespace {

// A request without a body reads as an empty object, so a wrong request fails a comparison instead
// of dereferencing an empty optional.
QJsonObject bodyOf(const FakeBoard::Request& r) { return r.body.value_or(QJsonObject{}); }

// The size doubles as a marker: tests give pictures different widths and later read the width to
// tell which one survived.
QImage picture(int w = 40, int h = 30) {
  QImage img(w, h, QImage::Format_RGB32);
  // A new QImage has uninitialised pixels, so it is filled before a test has it encoded.
  img.fill(Qt::red);
  return img;
}

// One row of the table below: act runs on a fresh model, then path and body are compared whole, so
// an extra field in a body fails as surely as a missing one. Every row leaves toastsAtOnce empty:
// none of these actions claims success before the board has replied.
struct ActionCase {
  const char* name;
  std::function<void(BoardModel&)> act;
  QString path;
  QJsonObject body;
  QStringList toastsAtOnce;     // before the reply
  QStringList toastsOnSuccess;  // after a successful reply
};

}  // namespace

// Runs each row twice, once answered and once with the board down. The request must be the same
// both times; what differs is the toast after the reply, which is the row's success text or the
// error. Rows without a success text stay silent when answered, yet still report a failure.
TEST_F(ModelTest, ActionsSendTheirBodiesAndTellTheUser) {
  // Some rows carry a rule in their input. The edit row passes id 99 among its fields but must
  // send 7, because the kesp is named by the argument. The dismiss row has blanks and a line feed
  // around the reason, and the trimmed text is what goes out. Removing a tag sends an empty
  // string, not a missing field.
  const QList<ActionCase> cases = {
      {"priority pick", [](BoardModel& m) { m.pick("priority", 12, 2); }, "/__notes/p/web/edit",
       {{"id", 12}, {"priority", 2}}, {}, {}},
      {"tag removed", [](BoardModel& m) { m.pick("tag", 12, QString()); }, "/__notes/p/web/edit",
       {{"id", 12}, {"tag", ""}}, {}, {}},
      {"status pick", [](BoardModel& m) { m.pick("status", 12, QStringLiteral("review")); }, "/__notes/p/web/status",
       {{"ids", QJsonArray{12}}, {"status", "review"}, {"by", "you"}}, {}, {}},
      {"works", [](BoardModel& m) { m.works(7); }, "/__notes/p/web/status",
       {{"ids", QJsonArray{7}}, {"status", "done"}, {"by", "you"}}, {}, {"KESP-7 is Done"}},
      {"still broken without a draft", [](BoardModel& m) { m.stillBroken(7); }, "/__notes/p/web/status",
       {{"ids", QJsonArray{7}}, {"status", "todo"}, {"by", "you"}}, {}, {"KESP-7 back to Todo"}},
      {"keep local", [](BoardModel& m) { m.setKeepLocal(*BNote::parse(kespJson(7, "todo")), true); },
       "/__notes/p/web/edit", {{"id", 7}, {"keepLocal", true}}, {}, {"KESP-7 stays on this computer"}},
      {"shared again", [](BoardModel& m) { m.setKeepLocal(*BNote::parse(kespJson(7, "todo")), false); },
       "/__notes/p/web/edit", {{"id", 7}, {"keepLocal", false}}, {}, {"KESP-7 is shared with the project again"}},
      {"approve", [](BoardModel& m) { m.approve(7); }, "/__notes/p/web/approve",
       {{"ids", QJsonArray{7}}, {"by", "you"}}, {}, {"KESP-7 is now a Todo"}},
      {"dismiss", [](BoardModel& m) { m.dismiss(7, QStringLiteral("  works as meant \n")); }, "/__notes/p/web/dismiss",
       {{"id", 7}, {"reason", "works as meant"}, {"by", "you"}}, {},
       {"Dismissed KESP-7: kept under Canceled with your reason"}},
      {"delete", [](BoardModel& m) { m.deleteNote(7); }, "/__notes/p/web/delete", {{"ids", QJsonArray{7}}}, {},
       {"Deleted KESP-7"}},
      {"detach", [](BoardModel& m) { m.removeCapture(7, QStringLiteral("c1")); }, "/__notes/p/web/detach",
       {{"id", 7}, {"uid", "c1"}}, {}, {"Capture removed"}},
      {"edit saved", [](BoardModel& m) { m.edit(7, {{"owner", "ana"}, {"id", 99}}, true); }, "/__notes/p/web/edit",
       {{"id", 7}, {"owner", "ana"}}, {}, {"Saved KESP-7"}},
  };
  for (const bool succeed : {true, false}) {
    for (const ActionCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (succeed ? " (answered)" : " (board down)"));
      BoardModel& m = make();
      toasts.clear();
      // Without this the previous row's requests would still be counted, and the checks for
      // exactly one request would fail.
      board->log.clear();
      board->down = !succeed;
      c.act(m);
      // Looks requests up by the last path part, for example "/edit" from "/__notes/p/web/edit".
      // The full path is compared separately below, so a change sent to the wrong project shows as
      // a path mismatch and not as a missing request.
      const auto posts = board->sentTo(c.path.section('/', -1).prepend('/'));
      ASSERT_EQ(posts.size(), 1);
      EXPECT_EQ(posts[0].path, c.path);
      EXPECT_EQ(bodyOf(posts[0]), c.body);
      EXPECT_EQ(toasts, c.toastsAtOnce);
      // Answers the action's own request; drain then runs what the reply left on the scheduler, so
      // the toasts and the follow-up refresh can be checked.
      board->serveOne();
      clock.scheduler.drain();
      QStringList expected = c.toastsAtOnce;
      if (succeed) expected << c.toastsOnSuccess;
      else expected << BoardModel::kNotReached + FakeBoard::API_NOT_RUNNING;
      EXPECT_EQ(toasts, expected);
      EXPECT_EQ(board->sentTo("/__notes/projects").size(), 1) << "every change ends in a refresh";
      // The refresh is still unanswered here. Bringing the board back first lets settle finish it
      // normally, so nothing pending reaches the next row.
      board->down = false;
      settle();
    }
  }
}

// A kesp without a stored title shows the first line of its text as title. Giving it a real title
// must therefore take that line out of the text: "First\nsecond\nthird" becomes title "New" with
// text "second\nthird". With only blanks after the line feed the text stays whole, so the
// description is not emptied. In the other direction, editing the description of such a kesp sends
// the shown title along, since the new text no longer holds it.
TEST_F(ModelTest, TitleAndDescriptionEdits) {
  struct Case {
    const char* name;
    QJsonObject kesp;  // fields over a todo kesp 12
    bool title;        // setTitle, else setDesc
    QString typed;
    std::optional<QJsonObject> body;  // none: nothing is sent
  };
  const QList<Case> cases = {
      {"blank title", {{"title", "Old"}}, true, "  \n ", std::nullopt},
      {"same title after trimming", {{"title", "Old"}}, true, " Old ", std::nullopt},
      {"stored title", {{"title", "Old"}, {"text", "body"}}, true, "New", QJsonObject{{"id", 12}, {"title", "New"}}},
      {"first line was the title, one line", {{"text", "Only line"}}, true, "New",
       QJsonObject{{"id", 12}, {"title", "New"}, {"text", "Only line"}}},
      {"first line was the title, more lines", {{"text", "First\nsecond\nthird"}}, true, "New",
       QJsonObject{{"id", 12}, {"title", "New"}, {"text", "second\nthird"}}},
      // The shown title is the text up to its first line feed: other breaks
      // belong to that line, and a text with nothing after it stays whole.
      {"lone carriage return", {{"text", "First\rsecond"}}, true, "New",
       QJsonObject{{"id", 12}, {"title", "New"}, {"text", "First\rsecond"}}},
      {"line separator", {{"text", QStringLiteral("First\u2028second")}}, true, "New",
       QJsonObject{{"id", 12}, {"title", "New"}, {"text", QStringLiteral("First\u2028second")}}},
      {"paragraph separator", {{"text", QStringLiteral("First\u2029second")}}, true, "New",
       QJsonObject{{"id", 12}, {"title", "New"}, {"text", QStringLiteral("First\u2029second")}}},
      {"next line", {{"text", QStringLiteral("First\u0085second")}}, true, "New",
       QJsonObject{{"id", 12}, {"title", "New"}, {"text", QStringLiteral("First\u0085second")}}},
      {"vertical tab and form feed", {{"text", "First\vsecond\fthird"}}, true, "New",
       QJsonObject{{"id", 12}, {"title", "New"}, {"text", "First\vsecond\fthird"}}},
      {"carriage return and line feed", {{"text", "First\r\nsecond"}}, true, "New",
       QJsonObject{{"id", 12}, {"title", "New"}, {"text", "second"}}},
      {"break after a separator", {{"text", QStringLiteral("First\u2028more\nsecond")}}, true, "New",
       QJsonObject{{"id", 12}, {"title", "New"}, {"text", "second"}}},
      {"nothing after the line feed", {{"text", "First\n"}}, true, "New",
       QJsonObject{{"id", 12}, {"title", "New"}, {"text", "First\n"}}},
      {"only blanks after the line feed", {{"text", "First\n \r\n"}}, true, "New",
       QJsonObject{{"id", 12}, {"title", "New"}, {"text", "First\n \r\n"}}},
      {"same description", {{"text", "First\nsecond"}}, false, "second", std::nullopt},
      {"description plus a blank", {{"text", "First\nsecond"}}, false, "second ",
       QJsonObject{{"id", 12}, {"title", "First"}, {"text", "second "}}},
      {"description under a stored title", {{"title", "T"}, {"text", "old"}}, false, "new",
       QJsonObject{{"id", 12}, {"text", "new"}}},
      {"description of an untitled kesp", {{"text", "\nbody"}}, false, "new body",
       QJsonObject{{"id", 12}, {"text", "new body"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QJsonObject k = kespJson(12, "todo");
    // The default text goes first, so a row that names no text really tests a kesp without one.
    k.remove("text");
    for (auto it = c.kesp.begin(); it != c.kesp.end(); ++it) k.insert(it.key(), it.value());
    const BNote n = *BNote::parse(k);
    BoardModel& m = make();
    board->log.clear();
    if (c.title) m.setTitle(n, c.typed);
    else m.setDesc(n, c.typed);
    const auto edits = board->sentTo("/edit");
    if (!c.body) {
      EXPECT_TRUE(edits.isEmpty());
      // Leaves before the checks below, which dereference the expected body.
      continue;
    }
    ASSERT_EQ(edits.size(), 1);
    EXPECT_EQ(bodyOf(edits[0]), *c.body);
  }
}

// Leaving the title for the description commits both at once; the second
// edit waits for the first, so a reply that overtakes cannot undo it.
TEST_F(ModelTest, EditsOfOneKespGoOutInTheOrderMade) {
  QJsonObject k = kespJson(12, "todo");
  // There is no stored title, so both edits below touch the text: the title edit moves the first
  // line out of it and the description edit rewrites the rest. Swapped on the board, the older
  // text would win.
  k.insert("text", "Checkout button is cut off\nOn the cart page");
  const BNote n = *BNote::parse(k);
  QJsonObject other = kespJson(13, "todo");
  other.insert("title", "Other");
  BoardModel& m = make();
  board->log.clear();
  m.setTitle(n, "Pay button is cut off");
  // Built from the same n as the title edit, so this kesp still looks untitled to it, as it does
  // when both fields commit before any reply.
  m.setDesc(n, "On the cart page at 1280 wide");
  m.setTitle(*BNote::parse(other), "Another");
  // Three edits were made but two requests are out: the title of 12 and the edit of 13. The
  // description of 12 is held back until the first is answered.
  auto edits = board->sentTo("/edit");
  ASSERT_EQ(edits.size(), 2) << "another kesp's edit does not wait";
  EXPECT_EQ(bodyOf(edits[0]).value("title"), "Pay button is cut off");
  EXPECT_EQ(bodyOf(edits[1]).value("id"), 13);

  // Even a failed first edit lets the next one go.
  board->down = true;
  while (board->serveNewest()) clock.scheduler.drain();
  // By now the loop has failed every request, including the description edit that the first
  // failure released.
  board->down = false;
  edits = board->sentTo("/edit");
  ASSERT_EQ(edits.size(), 3);
  EXPECT_EQ(bodyOf(edits[2]).value("text"), "On the cart page at 1280 wide");
  while (board->serveOne()) clock.scheduler.drain();
  // Still three: a failed edit is not sent again by itself.
  EXPECT_EQ(board->sentTo("/edit").size(), 3);
}

// The reason is trimmed before it is judged, so blanks, tabs and line feeds count as no reason.
TEST_F(ModelTest, DismissWithoutAReasonSendsNothing) {
  BoardModel& m = make();
  m.setDismissing(7);
  m.dismiss(7, " \n\t ");
  // The log is not cleared after make, so this also relies on building a model sending nothing.
  EXPECT_TRUE(board->log.isEmpty());
  EXPECT_EQ(toasts, QStringList{"Say in a few words why it is not a problem"});
  // The kesp stays in its dismissing state, so the user can still type a reason.
  EXPECT_EQ(m.dismissing(), 7);
}

TEST_F(ModelTest, DeletingTheOpenKespClosesItsPage) {
  BoardModel& m = loaded(fixtureList());
  m.openIssue(3);
  m.setConfirmDelete(true);
  m.deleteNote(3);
  // The page closes on the board's answer, not on the call, so the reply has to be served before
  // the checks.
  settle();
  EXPECT_EQ(m.open(), std::nullopt);
  EXPECT_FALSE(m.confirmDelete());
}

TEST_F(ModelTest, CommentDraftPicturesAreLimitedAndRemoved) {
  BoardModel& m = make();
  // Five pictures, 10 to 14 wide: the first four are taken, the fifth is refused with the toast
  // checked below.
  for (int i = 0; i < 5; ++i) m.addCommentImage(3, picture(10 + i));
  EXPECT_EQ(m.draftImages().value(3).size(), 4);
  EXPECT_EQ(toasts, QStringList{"Up to 4 images per comment"});
  // Index 4 is one past the last of four pictures; an index out of range must change nothing.
  m.removeCommentImage(3, 4);
  EXPECT_EQ(m.draftImages().value(3).size(), 4);
  // Index 0 each time, because the remaining pictures move down after a removal.
  for (int i = 0; i < 4; ++i) m.removeCommentImage(3, 0);
  // The entry itself goes with its last picture. Other tests ask contains to learn whether a draft
  // has pictures, so an empty list left behind would mislead them.
  EXPECT_FALSE(m.draftImages().contains(3));
}

// Walks through the conditions for sending: a kesp must be open, the draft needs text or a
// picture, and no earlier send of it may be on its way. The draft goes when the reply arrives, not
// when the request leaves.
TEST_F(ModelTest, SendingACommentPostsTheDraft) {
  BoardModel& m = loaded(fixtureList());
  m.setDrafts({{3, "  "}});
  m.sendComment();
  EXPECT_TRUE(board->sentTo("/comment").isEmpty()) << "nothing open";
  m.openIssue(3);
  m.sendComment();
  EXPECT_TRUE(board->sentTo("/comment").isEmpty()) << "a blank draft without pictures";
  // A picture alone is enough to send. At 2000 wide it is above the comment width, so it must
  // arrive scaled to 1600, while the blank text goes out as an empty string.
  m.addCommentImage(3, picture(2000, 100));
  m.sendComment();
  const auto sent = board->sentTo("/comment");
  ASSERT_EQ(sent.size(), 1);
  const QJsonObject body = bodyOf(sent[0]);
  EXPECT_EQ(body["id"], 3);
  EXPECT_EQ(body["text"], "");
  EXPECT_EQ(body["by"], "you");
  ASSERT_EQ(body["images"].toArray().size(), 1);
  const QString url = body["images"].toArray()[0].toString();
  ASSERT_TRUE(url.startsWith("data:image/jpeg;base64,"));
  // 23 is the length of "data:image/jpeg;base64,", so the rest is the encoded picture. Decoding it
  // checks the size of what was really sent, not of the draft.
  const QImage sentPicture = QImage::fromData(QByteArray::fromBase64(url.mid(23).toLatin1()), "JPEG");
  EXPECT_EQ(sentPicture.width(), 1600) << "scaled down to the comment width";
  EXPECT_TRUE(m.sending(3));
  // Sent again before the first reply: the sending mark of kesp 3 has to block it, or the comment
  // would be stored twice.
  m.sendComment();
  EXPECT_EQ(board->sentTo("/comment").size(), 1) << "one send at a time";
  settle();
  EXPECT_FALSE(m.sending(3));
  EXPECT_TRUE(m.drafts().isEmpty()) << "gone once the board stored it";
  EXPECT_TRUE(m.draftImages().isEmpty());
  EXPECT_TRUE(toasts.isEmpty()) << "the comment shows in the activity, without a toast";
}

// Covers one draft through three sends: a failed comment, a failed "still broken" and an answered
// one. Neither failure may cost the user text or pictures.
TEST_F(ModelTest, ADraftStaysUntilTheBoardHasStoredIt) {
  BoardModel& m = loaded(fixtureList());
  m.openIssue(3);
  m.setDrafts({{3, "still blurry"}});
  m.addCommentImage(3, picture());
  board->down = true;
  m.sendComment();
  EXPECT_EQ(m.drafts().value(3), "still blurry") << "kept while on its way";
  EXPECT_TRUE(m.sending(3));
  settle();
  EXPECT_FALSE(m.sending(3));
  EXPECT_EQ(m.drafts().value(3), "still blurry");
  EXPECT_EQ(m.draftImages().value(3).size(), 1);
  EXPECT_EQ(lastToast(), BoardModel::kNotReached + FakeBoard::API_NOT_RUNNING);

  // Still broken: the same, and no "back to Todo" for a change not made.
  m.setBroken(3);
  // With kesp 3 marked broken, sendComment goes to the status request and carries the draft in it
  // as comment and images, instead of posting to /comment.
  m.sendComment();
  // The mark is cleared as soon as the request leaves, before any reply, and the kesp is held
  // meanwhile.
  EXPECT_EQ(m.broken(), std::nullopt);
  const QJsonObject body = bodyOf(board->sentTo("/status").last());
  EXPECT_EQ(body["comment"], "still blurry");
  EXPECT_EQ(body["images"].toArray().size(), 1);
  EXPECT_EQ(m.hold().keys(), QList<qint64>{3});
  settle();
  EXPECT_EQ(m.drafts().value(3), "still blurry");
  EXPECT_EQ(m.draftImages().value(3).size(), 1);
  EXPECT_FALSE(toasts.contains("KESP-3 back to Todo"));

  // Answered: the draft goes, but a picture pasted meanwhile stays.
  board->down = false;
  m.stillBroken(3);
  // Added after the request was built, so the reply may remove the 40 wide picture that was sent
  // but not this one. The width of 12 checked below shows which of the two is left.
  m.addCommentImage(3, picture(12, 12));
  settle();
  EXPECT_FALSE(m.drafts().contains(3));
  ASSERT_EQ(m.draftImages().value(3).size(), 1);
  EXPECT_EQ(m.draftImages().value(3)[0].width(), 12);
  EXPECT_EQ(lastToast(), "KESP-3 back to Todo");
}

// Kesp numbers repeat between projects, so drafts, pictures and the sending mark have to be tied
// to the project as well as to the number.
TEST_F(ModelTest, AStoredCommentNeverClearsTheDraftOfAnotherProject) {
  board->projects = projectsJson({"web", "game"});
  BoardModel& m = loaded(fixtureList());
  m.openIssue(3);
  m.setDrafts({{3, "for web"}});
  m.addCommentImage(3, picture());
  m.sendComment();
  ASSERT_EQ(board->sentTo("/comment").size(), 1);
  EXPECT_EQ(board->sentTo("/comment")[0].path, "/__notes/p/web/comment");
  // The person switches project before the board answers, and starts a
  // comment on that project's kesp 3.
  m.selectProject(QStringLiteral("game"));
  EXPECT_FALSE(m.draftImages().contains(3)) << "web's pictures stay out of game";
  // The same text on purpose: if the reply were matched to a draft by number and text alone, it
  // would clear this one.
  m.setDrafts({{3, "for web"}});
  m.addCommentImage(3, picture(9, 9));
  EXPECT_FALSE(m.sending(3)) << "game's kesp 3 is not on its way";
  settle();
  EXPECT_EQ(m.drafts().value(3), "for web");
  EXPECT_EQ(m.draftImages().value(3).size(), 1);
}

// Project switches can come between choosing an action and confirming it. A move chosen in another
// project is refused, while a delete is sent to the project it names, even though web is the one
// shown.
TEST_F(ModelTest, MoveAndDeleteActOnTheProjectTheyWereChosenIn) {
  board->projects = projectsJson({"web", "game", "docs"});
  BoardModel& m = loaded(fixtureList());
  board->log.clear();
  m.move({3}, m.projects()[2], QStringLiteral("game"));
  EXPECT_TRUE(board->sentTo("/move").isEmpty()) << "chosen in another project";
  m.move({3}, m.projects()[2], QStringLiteral("web"));
  ASSERT_EQ(board->sentTo("/move").size(), 1);
  EXPECT_EQ(board->sentTo("/move")[0].path, "/__notes/p/web/move");
  m.openIssue(3);
  m.setConfirmDelete(true);
  // Kesp 3 is open in web, but the delete names game. The request goes there, and the reply must
  // not close web's page just because the number is equal.
  m.deleteNote(3, QStringLiteral("game"));
  ASSERT_EQ(board->sentTo("/delete").size(), 1);
  EXPECT_EQ(board->sentTo("/delete")[0].path, "/__notes/p/game/delete");
  settle();
  EXPECT_EQ(m.open(), 3) << "web's kesp 3 stays open: game's was deleted";
  EXPECT_FALSE(m.confirmDelete());
  board->down = true;
  m.deleteNote(3);
  settle();
  EXPECT_EQ(m.open(), 3) << "a failed delete leaves the page open";
}

// The status is the point of the action, so it goes out even with nothing to say. Comment and
// images are left out of the body when empty, not sent as empty values.
TEST_F(ModelTest, StillBrokenWithAnEmptyDraftStillSendsTheStatus) {
  BoardModel& m = loaded(fixtureList());
  m.openIssue(3);
  m.setBroken(3);
  m.sendComment();
  const QJsonObject body = bodyOf(board->sentTo("/status").last());
  EXPECT_EQ(body, (QJsonObject{{"ids", QJsonArray{3}}, {"status", "todo"}, {"by", "you"}}));
  m.setDrafts({{3, "  \n"}});
  m.addCommentImage(3, picture());
  m.addCommentImage(3, picture());
  // Answers the first status. The two pictures were added after it left, so they survive its reply
  // and go out with the second.
  settle();
  m.stillBroken(3);
  const QJsonObject second = bodyOf(board->sentTo("/status").last());
  EXPECT_FALSE(second.contains("comment"));
  EXPECT_EQ(second["images"].toArray().size(), 2);
}

TEST_F(ModelTest, CopyForAgentAsksTheExportAndFillsTheClipboard) {
  struct Case {
    const char* name;
    std::optional<QString> status;
    std::optional<qint64> open;
    QJsonObject reply;
    BoardClient::Query query;
    QString toast;
    // Follows the count and not the text: one row replies with the text "T" and count 0, and
    // nothing may reach the clipboard.
    bool copiedText;
  };
  const QList<Case> cases = {
      {"the open kesp", std::nullopt, 12, {{"text", "K12"}, {"count", 1}},
       {{"ids", "12"}, {"workflow", "1"}}, "Copied 1 kesp for your agent", true},
      {"todo under the filter", std::nullopt, std::nullopt, {{"text", "T"}, {"count", 0}},
       {{"q", "status:todo tag:ui"}, {"workflow", "1"}}, "No todo kesps to copy", false},
      {"a column", QStringLiteral("review"), std::nullopt, {{"text", "R"}, {"count", 3}},
       {{"q", "status:review tag:ui"}, {"workflow", "1"}}, "Copied 3 Ready to check kesps for your agent", true},
      {"a column, empty", QStringLiteral("review"), std::nullopt, {{"text", ""}, {"count", 0}},
       {{"q", "status:review tag:ui"}, {"workflow", "1"}}, "No Ready to check kesps to copy", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardModel& m = make();
    toasts.clear();
    copied.clear();
    board->log.clear();
    // Drops what earlier rows left unanswered, so that serveOne below answers the export of this
    // row.
    board->pending.clear();
    m.setQuery(BQuery(QStringLiteral("status:done tag:ui")));
    if (c.open) m.openIssue(*c.open);
    m.copyForAgent(c.status);
    const auto sent = board->sentTo("/export");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].path, "/__notes/p/web/export");
    EXPECT_EQ(sent[0].query, c.query);
    board->answer = [&](const FakeBoard::Request&) -> std::optional<Result<QJsonObject>> { return c.reply; };
    board->serveOne();
    // The lambda refers to this row's reply, so it is taken out before the row ends.
    board->answer = nullptr;
    EXPECT_EQ(lastToast(), c.toast);
    EXPECT_EQ(copied, c.copiedText ? QStringList{c.reply["text"].toString()} : QStringList{});
    EXPECT_EQ(m.copiedStatus(), c.copiedText ? c.status : std::nullopt);
    // The copied mark of a column is temporary; after this long it has to be gone without any
    // further action.
    clock.scheduler.advance(1600ms);
    EXPECT_EQ(m.copiedStatus(), std::nullopt);
  }
  // The inbox has no single project to export from, so the call sends nothing.
  BoardModel& all = make(QStringLiteral("all"));
  board->log.clear();
  all.copyForAgent();
  EXPECT_TRUE(board->log.isEmpty());
  board->down = true;
  BoardModel& m = make();
  m.copyForAgent();
  board->serveOne();
  EXPECT_EQ(lastToast(), "Not copied: " + FakeBoard::API_NOT_RUNNING);
}

// In the inbox a number may belong to several projects. Kesp 1 is in both web and game, so no text
// can be chosen and the callback gets none; kesp 2 is in web alone, and the export goes there.
TEST_F(ModelTest, AgentTextInTheInboxNeedsOneProjectThatHoldsTheKesp) {
  board->projects = projectsJson({"web", "game"});
  board->lists["web"] = QJsonObject{{"notes", QJsonArray{kespJson(1, "todo"), kespJson(2, "todo")}}};
  board->lists["game"] = QJsonObject{{"notes", QJsonArray{kespJson(1, "todo")}}};
  BoardModel& m = make(QStringLiteral("all"));
  m.refresh();
  settle();
  // Starts with a value so that the check for none proves the callback ran, and ran before
  // agentText returned.
  std::optional<QString> got = QStringLiteral("unset");
  board->log.clear();
  m.agentText(1, [&](std::optional<QString> t) { got = t; });
  EXPECT_EQ(got, std::nullopt);
  EXPECT_TRUE(board->log.isEmpty());
  board->answer = [](const FakeBoard::Request&) -> std::optional<Result<QJsonObject>> {
    return QJsonObject{{"text", "agent text"}};
  };
  m.agentText(2, [&](std::optional<QString> t) { got = t; });
  ASSERT_EQ(board->log.size(), 1);
  EXPECT_EQ(board->log[0].path, "/__notes/p/web/export");
  // Plain agent text asks for workflow "0", where copyForAgent above asks for "1".
  EXPECT_EQ(board->log[0].query, (BoardClient::Query{{"ids", "2"}, {"workflow", "0"}}));
  board->serveOne();
  EXPECT_EQ(got, "agent text");
}

// The board answers a move with pairs of old and new numbers, and the toast is built from those
// pairs, not from the ids that were asked for. A pair whose new number is text instead of a number
// is skipped, and with no usable pair nothing counts as moved.
TEST_F(ModelTest, MovingKespsFollowsThemToTheirNewNumbers) {
  struct Case {
    const char* name;
    QJsonArray moved;
    QString toast;
    bool show;
  };
  const QList<Case> cases = {
      {"one", {QJsonObject{{"from", 3}, {"to", 12}}}, "Moved KESP-3 to GAME as KESP-12", true},
      {"three",
       {QJsonObject{{"from", 3}, {"to", 12}}, QJsonObject{{"from", 1}, {"to", 13}},
        QJsonObject{{"from", 2}, {"to", 14}}},
       "Moved 3 kesps to GAME", true},
      {"gone", {}, "Nothing moved: the kesp is gone", false},
      {"a text number is skipped", {QJsonObject{{"from", 3}, {"to", "12"}}}, "Nothing moved: the kesp is gone", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardModel& m = make();
    loaded(fixtureList());
    m.openIssue(3);
    m.holdNotes({3});
    m.setConfirmDelete(true);
    board->log.clear();
    // A copy, so the target does not depend on the model's project list staying as it is.
    BProject game = m.projects()[1];
    m.move({3}, game);
    const auto sent = board->sentTo("/move");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(bodyOf(sent[0]), (QJsonObject{{"ids", QJsonArray{3}}, {"to", "game"}, {"by", "you"}}));
    // The move must carry a timeout of a full minute.
    EXPECT_EQ(sent[0].timeout, 60000ms);
    board->answer = [&](const FakeBoard::Request&) -> std::optional<Result<QJsonObject>> {
      return QJsonObject{{"moved", c.moved}};
    };
    board->serveOne();
    board->answer = nullptr;
    EXPECT_EQ(lastToast(), c.toast);
    // The row with a text number has a non-empty list and still moves nothing, so the toast is
    // looked at too. After this line the rows are real moves, which close the page, drop the hold
    // and offer an action.
    if (c.moved.isEmpty() || c.toast.startsWith("Nothing")) continue;
    EXPECT_EQ(m.open(), std::nullopt);
    EXPECT_FALSE(m.confirmDelete());
    EXPECT_TRUE(m.hold().isEmpty());
    ASSERT_TRUE(m.toastAction());
    // The toast's action switches to game and opens the kesp there, so game's list has to hold
    // number 12 before it runs. In each moved row 12 is the new number of kesp 3, the one that was
    // open.
    board->lists["game"] = QJsonObject{{"notes", QJsonArray{kespJson(12, "todo")}}};
    m.toastAction()->run();
    settle();
    EXPECT_EQ(m.projectId(), "game");
    EXPECT_EQ(m.open(), 12);
  }
}

// Of the four projects only game is a target: web is the current one, "all" is the inbox's id, and
// lost is marked missing.
TEST_F(ModelTest, MoveTargetsAndTheirTitles) {
  board->projects = projectsJson({"web", "all", "game", "lost"});
  // toObject returns a copy, so the changed object has to be written back into the array.
  QJsonObject lost = board->projects[3].toObject();
  lost["missing"] = true;
  board->projects[3] = lost;
  BoardModel& m = loaded(fixtureList());
  QStringList targets;
  for (const BProject& p : m.moveTargets()) targets << p.id;
  EXPECT_EQ(targets, QStringList{"game"});
  m.setSyncInfo({{"game", BSyncState{true}}});
  EXPECT_EQ(m.moveTitle(m.moveTargets()[0]), "GAME (shared)");
  board->down = true;
  m.move({1}, m.moveTargets()[0]);
  board->serveOne();
  EXPECT_EQ(lastToast(), "Not moved: " + FakeBoard::API_NOT_RUNNING);
  EXPECT_TRUE(board->pending.empty()) << "a failed move is not followed by a refresh";
  // Taken by value before make builds the inbox model, so it does not rely on the first model's
  // list.
  const BProject game = m.moveTargets()[0];
  BoardModel& all = make(QStringLiteral("all"));
  board->log.clear();
  // The inbox has no current project to move from, so even a valid target sends nothing.
  all.move({1}, game);
  EXPECT_TRUE(board->log.isEmpty());
}
