// The main area's rules without a window: bars, empty board, drops, card
// faces, per-status actions, filter chips and the inbox order.
#include "board/window/BoardViewsMainTexts.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace {

using namespace BoardMainTexts;

// Makes the least a rule needs: id, status, priority and a text built from the id, such as "Kesp
// 12". Priority 0 is the one named "No priority".
BNote kesp(qint64 id, QString status, qint64 priority = 0) {
  BNote n;
  n.edit().id = id;
  n.edit().status = std::move(status);
  n.edit().priority = priority;
  n.edit().text = QStringLiteral("Kesp %1").arg(id);
  return n;
}

TEST(BoardMainTexts, TopBarTitlesOrderLabelAndEmptyBoard) {
  EXPECT_EQ(viewTitle(BoardViewKind::review), "Ready to check");
  EXPECT_EQ(viewTitle(BoardViewKind::all), "All kesps");
  EXPECT_EQ(groupItems().size(), 6);
  EXPECT_EQ(layoutItems().at(1).mark, BMark::board());

  EXPECT_EQ(orderLabel("updated"), "Order: Last changed");
  EXPECT_EQ(orderLabel("shuffled"), "Order: Priority");  // left by another version

  // The message depends on the view and on whether the query is blank, with three spaces counting
  // as blank. Just an unfiltered Active view explains how to make a kesp, and there the tap text
  // picks the hint: "none" points to the tray menu, "tap Ctrl" to the key. The Done view without a
  // query says "No kesps match." and mentions no filter.
  struct Case {
    BoardViewKind view;
    QString query;
    QString tap;
    EmptyTexts want;
  } cases[] = {
      {BoardViewKind::active, "", "none", {"No open kesps", "Choose New kesp in the tray menu to make one."}},
      {BoardViewKind::active, "", "tap Ctrl", {"No open kesps", "Tap Ctrl in any app to make one."}},
      {BoardViewKind::active, "   ", "none", {"No open kesps", "Choose New kesp in the tray menu to make one."}},
      {BoardViewKind::active, "tag:idea", "none", {"Nothing here", "No kesps match the filter."}},
      {BoardViewKind::done, "", "tap Ctrl", {"Nothing here", "No kesps match."}},
  };
  for (const Case& c : cases) EXPECT_EQ(emptyNotes(c.view, BQuery(c.query), c.tap), c.want) << c.query.toStdString();
}

TEST(BoardMainTexts, DropTable) {
  const QList<BNote> loaded = {kesp(12, "todo"), kesp(13, "suggested"), kesp(14, "done")};
  // Plays the part of the model's lookup: a number that is not loaded gives nullopt, and the drop
  // must then be refused.
  auto lookup = [&](qint64 id) -> std::optional<BNote> {
    for (const BNote& n : loaded)
      if (n->id == id) return n;
    return std::nullopt;
  };
  // An empty `moved` means the drop is refused. The whole first item must be a number: "+12" gives
  // 12, but a space, a letter or a decimal point refuses it, and the long row of nines is past the
  // largest qint64, 9223372036854775807.
  struct Case {
    QStringList items;
    QString column;
    std::optional<qint64> moved;
  } cases[] = {
      {{"12"}, "done", 12},        {{"+12"}, "progress", 12},  {{"13"}, "todo", 13},  // a suggested card moves too
      {{"12", "14"}, "done", 12},  // only the first item counts
      {{}, "done", {}},            {{""}, "done", {}},         {{"12a"}, "done", {}},
      {{" 12"}, "done", {}},       {{"1.5"}, "done", {}},      {{"99999999999999999999"}, "done", {}},
      {{"99"}, "done", {}},        // not loaded
      {{"12"}, "todo", {}},        // already there
      {{"12"}, "suggested", {}},   // nothing is dropped into Suggested
      {{"-12"}, "done", {}},       // a number no kesp has
  };
  for (const Case& c : cases) {
    const auto got = dropOnColumn(c.items, c.column, lookup);
    // Compared before the skip below, so an empty result gets past this line just where the table
    // expects a refusal.
    ASSERT_EQ(got.has_value(), c.moved.has_value()) << c.items.join(',').toStdString() << " " << c.column.toStdString();
    if (!got) continue;
    EXPECT_EQ(got->id, *c.moved);
    // The body carries a list of ids, but a drop fills it with one: {"12", "14"} still sends [12].
    EXPECT_EQ(got->body.value("ids").toArray(), QJsonArray{*c.moved});
    EXPECT_EQ(got->body.value("status").toString(), c.column);
    EXPECT_EQ(got->body.value("by").toString(), "you");
  }
  EXPECT_EQ(dropOnColumn({"12"}, "progress", lookup)->toast, "KESP-12 moved to In Progress");
  // Reading the number and accepting it are separate steps. A negative number is read as it
  // stands, and "-12" in the table is refused because the lookup finds no such kesp.
  EXPECT_EQ(droppedNumber("-7"), -7);
}

// The last argument is the number of columns. "done" is in the folded set in both of the first two
// checks, yet with one column it stays open, so the board cannot shrink to a single folded strip.
TEST(BoardMainTexts, FoldingKeepsALoneColumnOpen) {
  const QSet<QString> folded = {"done"};
  EXPECT_TRUE(columnFolded(folded, "done", 6));
  EXPECT_FALSE(columnFolded(folded, "done", 1));
  EXPECT_FALSE(columnFolded(folded, "todo", 6));
}

TEST(BoardMainTexts, CardFace) {
  // One kesp is built with edge values and then changed in place to reach the other branches. The
  // order of the steps matters, as later checks rely on fields left from before, such as the shot
  // and the point.
  BNote n = kesp(12, "review", 0);
  n.edit().shot = "shots/12.png";
  n.edit().point = QPointF(50, 20);
  n.edit().view = QSizeF(0, 0);
  BComment words;
  words.text = "still blurry";
  // Of the three comments just `words` has a text. The move has a status alone and the event an
  // event alone, so the face counts 1.
  BComment move;  // a status change without words, and a board event
  move.status = "review";
  BComment event;
  event.event = "attached a capture";
  n.edit().comments = {words, move, event};
  n.edit().more.edit().proofs = {BProof{}, BProof{}};
  n.edit().more.edit().proofs[0].verdict = "pass";
  n.edit().more.edit().proofs[1].verdict = "fail";
  // The tag is an optional, so a null string still fills it; the reset() further down is what
  // takes it away.
  n.edit().tag = QString();
  n.edit().screen = "Menu";
  n.edit().area = "Play";
  CardFace f = cardFace(n);
  EXPECT_EQ(f.number, "KESP-12");
  EXPECT_FALSE(f.prioAlways);
  EXPECT_TRUE(f.canCancel);
  EXPECT_FALSE(f.titleDim);
  EXPECT_TRUE(f.hasChips());  // an empty tag text still is a tag
  EXPECT_EQ(f.areaTip, "Menu \u203A Play");
  // Stops here when there is no thumb, since the next lines dereference it.
  ASSERT_TRUE(f.thumb);
  EXPECT_EQ(f.thumb->maxPixels, 1000);
  EXPECT_EQ(f.thumb->focus, QPointF(50, 20));  // a 0 x 0 view divides by 1
  EXPECT_EQ(f.comments, 1) << "moves and events are no comments";
  EXPECT_EQ(f.commentTip, "1 comment");
  ASSERT_TRUE(f.proof);
  EXPECT_EQ(f.proof->verdict, "fail");  // the last proof counts
  EXPECT_EQ(f.proof->tip, "Agent test: Fail");

  // With a rect and a view of real size the thumb's limit falls from 1000 to 640 and its focus is
  // gone, although the point is still set.
  n.edit().rect = QRectF(0, 0, 10, 10);
  n.edit().view = QSizeF(200, 100);
  // A verdict the rules don't know is shown as it is written, where "fail" became "Fail".
  n.edit().more.edit().proofs[1].verdict = "odd";
  n.edit().status = "done";
  n.edit().priority = 2;
  // The tag and the area both go, which leaves no chip even though the screen is still "Menu".
  n.edit().tag.reset();
  n.edit().area.clear();
  // The face is a value made from the kesp at that moment, so it has to be made again after the
  // edits.
  f = cardFace(n);
  EXPECT_EQ(f.thumb->maxPixels, 640);
  EXPECT_FALSE(f.thumb->focus);
  EXPECT_EQ(f.proof->tip, "Agent test: odd");
  EXPECT_FALSE(f.canCancel);
  EXPECT_TRUE(f.titleDim);
  EXPECT_TRUE(f.prioAlways);
  EXPECT_FALSE(f.hasChips());

  n.edit().status = "suggested";
  EXPECT_FALSE(cardFace(n).canCancel);  // suggested kesps are approved or dismissed
  EXPECT_TRUE(cardFace(n).suggested);

  EXPECT_EQ(oneLineSummary("\n\n  \t"), "");
  // Each run of spaces, tabs and line breaks becomes one space and the ends are trimmed. The next
  // check shows the cut: 300 characters leave 120.
  EXPECT_EQ(oneLineSummary("  a\n\n b\t c "), "a b c");
  EXPECT_EQ(oneLineSummary(QString(300, 'x')).size(), 120);
  EXPECT_EQ(priorityTip(0), "Priority: No priority");
  EXPECT_EQ(statusTip("review"), "Status: Ready to check");
}

TEST(BoardMainTexts, StatusCopyTipMenuAndAlerts) {
  EXPECT_EQ(statusCopyTip("todo", true), "Copy the Todo kesps for your agent (c)");
  EXPECT_EQ(statusCopyTip("review", false), "Copy the Ready to check kesps the filter shows for your agent, or approve them all");
  EXPECT_EQ(statusCopyTip("backlog", true), "Copy the Backlog kesps for your agent");

  // Reduces the actions to their titles, so one comparison checks which are offered, their order
  // and the count in each.
  auto titles = [](const QString& status, int n) {
    QStringList t;
    for (const BulkAction& a : bulkActions(status, n)) t << a.title;
    return t;
  };
  // No kesps means nothing to act on. Done, Canceled and Suggested offer no bulk action even with
  // five kesps.
  EXPECT_TRUE(titles("todo", 0).isEmpty());
  for (const char* s : {"done", "canceled", "suggested"}) EXPECT_TRUE(titles(s, 5).isEmpty()) << s;
  EXPECT_EQ(titles("backlog", 3), (QStringList{"Mark all 3 done\u2026", "Cancel all 3\u2026"}));
  EXPECT_EQ(titles("todo", 1), (QStringList{"Mark all 1 done\u2026", "Move all 1 to Backlog\u2026", "Cancel all 1\u2026"}));
  EXPECT_EQ(titles("review", 2),
            (QStringList{"Approve all 2\u2026", "Move all 2 to Backlog\u2026", "Cancel all 2\u2026"}));

  // Approving is marking Done under another name: the wording differs from the other columns, but
  // the status sent is "done".
  const auto review = bulkActions("review", 2);
  EXPECT_EQ(review[0].message, "Approve all 2 fixes?");
  EXPECT_EQ(review[0].info, "They were checked: every kesp in Ready to check is marked Done.");
  EXPECT_EQ(review[0].button, "Approve all");
  EXPECT_EQ(review[0].status, "done");
  const auto progress = bulkActions("progress", 4);
  EXPECT_EQ(progress[0].info, "Every kesp in In Progress is marked Done.");
  EXPECT_EQ(progress[1].info, "Every kesp in In Progress waits in Backlog; agents don't work on Backlog.");
  EXPECT_EQ(progress[1].status, "backlog");
  EXPECT_EQ(progress[2].message, "Cancel all 4?");
  EXPECT_EQ(progress[2].info, "Every kesp in In Progress is marked Canceled. They stay under Canceled.");
  EXPECT_EQ(progress[2].button, "Cancel all");

  // The count picks both the noun and the verb: "1 kesp is", "3 kesps are".
  EXPECT_EQ(bulkToast(1, "done"), "1 kesp is Done");
  EXPECT_EQ(bulkToast(3, "canceled"), "3 kesps are Canceled");
  EXPECT_EQ(copyTitle(12, true), "Copy KESP-12 for agent");
  EXPECT_EQ(copyTitle(12, false), "Copy for agent");
  EXPECT_EQ(copyTip(true), "This kesp as text for your agent, with the ostrevin commands (c)");
}

TEST(BoardMainTexts, FilterChipsAndLabels) {
  // Stands in for the model's naming of values: a status gets its display name, "me" becomes "You"
  // and the rest stay as they are.
  auto title = [](const QString& field, const QString& v) {
    return field == "status" ? BS::name(v) : v == "me" ? QStringLiteral("You") : v;
  };
  auto fields = [](const QList<FilterChipFace>& chips) {
    QStringList f;
    for (const auto& c : chips) f << c.field;
    return f;
  };
  // An empty query still gives five chips, all unset, so a person has something to click for each
  // of these fields. Other fields get a chip after them once the query holds a value.
  auto chips = filterChips(BQuery(), title);
  EXPECT_EQ(fields(chips), (QStringList{"status", "tag", "author", "app", "has"}));
  for (const auto& c : chips) EXPECT_FALSE(c.set());
  EXPECT_EQ(fields(filterChips(BQuery("   "), title)).size(), 5);  // blank text: no Text chip

  // The conditions are deliberately given in another order than the chips come out: the five
  // standing fields first, then kind and since, and the text last.
  BQuery q({{"since", {"7d"}}, {"kind", {"bug"}}, {"status", {"todo"}}, {"tag", {"idea", "ui"}},
            {"author", {"me", "you", "me"}}},
           "slow menu");
  // This naming turns each author into "You", so "me", "you", "me" become three equal texts and
  // the chip must show one. The `title` above would have left "you" as a second, different text.
  chips = filterChips(q, [](const QString& f, const QString& v) { return f == "author" ? QStringLiteral("You") : f == "status" ? BS::name(v) : v; });
  EXPECT_EQ(fields(chips), (QStringList{"status", "tag", "author", "app", "has", "kind", "since", "text"}));
  EXPECT_EQ(chips[0].statusMark, "todo");
  EXPECT_EQ(chips[0].values, QStringList{"Todo"});
  EXPECT_FALSE(chips[1].tagDot);  // two tags: no dot
  EXPECT_EQ(chips[2].values, QStringList{"You"});  // the same text once
  EXPECT_EQ(chips[5].title, "Kind");
  EXPECT_EQ(chips[0].removeTip, "Take status off the filter");
  EXPECT_EQ(chips[7].values, QStringList{"slow menu"});

  // A single tag gives the chip its dot, unlike the two tags before. Index 1 is the Tag chip,
  // second of the standing five.
  BQuery one({{"tag", {"idea"}}}, "");
  EXPECT_EQ(filterChips(one, title)[1].tagDot, "idea");
}

TEST(BoardMainTexts, InboxOrder) {
  auto ids = [](const QList<BNote>& list) {
    QList<qint64> out;
    for (const BNote& n : list) out << n->id;
    return out;
  };
  // A higher priority number comes first: 3, 2, then 0.
  EXPECT_EQ(ids(inboxOrder({kesp(4, "todo", 0), kesp(5, "review", 3), kesp(6, "todo", 2)})), (QList<qint64>{5, 6, 4}));
  // With equal status and priority the higher id, 9, comes before 7.
  EXPECT_EQ(ids(inboxOrder({kesp(7, "todo", 2), kesp(9, "todo", 2)})), (QList<qint64>{9, 7}));
  EXPECT_EQ(ids(inboxOrder({kesp(7, "todo", 0), kesp(8, "todo", 4)})), (QList<qint64>{8, 7}));
  EXPECT_EQ(ids(inboxOrder({kesp(3, "suggested", 1), kesp(2, "todo", 0), kesp(1, "progress", 0)})),
            (QList<qint64>{1, 2, 3}));
  // "none" stands for no tap, as in the empty board's texts, and turns the hint to the tray menu.
  EXPECT_EQ(inboxHint("none"), "Run ostrevin add in a project folder, or choose New kesp in the tray menu to make a kesp.");
  EXPECT_EQ(inboxHint("tap Ctrl"), "Run ostrevin add in a project folder, or tap Ctrl in any app to make a kesp.");
}

}  // namespace
