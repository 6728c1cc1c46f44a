/*
 * Checks how filters, saved views and project tags are edited, counted, stored and sent to the
 * board. A filter is a parsed query: changing it updates the model at once, while the search on
 * the board and the write to the defaults wait for the clock, so tests advance time to reach them.
 * Views and tags are saved as whole lists, and a test can serve the reply, echo the list back or
 * fail it to see what the model keeps. Requests stay pending until served, which lets toasts and
 * bodies be checked before any answer.
 */
#include "BoardModelTestSupport.h"

using namespace boardmodel_test;
using namespace std::chrono_literals;

namespace {

// Six kesps chosen for their near duplicates: the user with and without an id, one person under
// two ids and two spellings, two agents with the same name, and one app in two spellings. Kesp 6
// is the one that is done.
QJsonObject authoredList() {
  QJsonArray notes;
  notes.append(kespJson(1, "todo", 0, R"({"by":{"kind":"you","id":"U-1","name":"You"},"tag":"ui","kind":"bug"})"));
  notes.append(kespJson(2, "todo", 0, R"({"by":{"kind":"you","name":"You"},"tag":"zeta"})"));
  notes.append(kespJson(3, "todo", 0, R"({"by":{"kind":"you","id":"b-2","name":"bob"},"context":{"app":"Firefox"}})"));
  notes.append(kespJson(4, "todo", 0, R"({"by":{"kind":"you","id":"b-3","name":"Bob"},"context":{"app":"firefox"}})"));
  notes.append(kespJson(5, "todo", 0, R"({"by":{"kind":"agent","id":"a1","name":"Agent"},"context":{"app":"Chrome"}})"));
  notes.append(kespJson(6, "done", 0, R"({"by":{"kind":"agent","id":"a2","name":"Agent"},"tag":"ui"})"));
  return QJsonObject{{"notes", notes}};
}

}  // namespace

// The user can appear under an id, lowercased to "u-1", and under the bare "you". Toggling either
// key switches the whole set on or off; with one key alone, part of the user's kesps would drop
// out of the filter.
TEST_F(ModelTest, YouKeysStandForTheUserWithTheBareOneLast) {
  BoardModel& m = loaded(authoredList());
  EXPECT_EQ(m.youKeys(), (QStringList{"u-1", "you"}));
  m.toggleFilter("author", "you");
  EXPECT_EQ(m.query().fields.value("author"), (QStringList{"u-1", "you"}));
  m.toggleFilter("author", "u-1");
  EXPECT_FALSE(m.query().fields.contains("author"));
  EXPECT_EQ(m.filterTitle("author", "you"), "You");
}

// Options are gathered from the loaded kesps and merged where they would look alike. The two bobs
// become one entry under b-2, and Firefox and firefox become one app, but the two agents stay
// apart although they share a name. Tags list the built-in ones first, then zeta, which is found
// on a kesp.
TEST_F(ModelTest, FilterOptionsPerField) {
  BoardModel& m = loaded(authoredList());
  const auto values = [&](const QString& field) {
    QStringList out;
    for (const auto& [v, label] : m.filterOptions(field)) out << v + "=" + label;
    return out;
  };
  EXPECT_EQ(values("author"), (QStringList{"u-1=You", "a1=Agent", "a2=Agent", "b-2=bob"}));
  EXPECT_EQ(values("app"), (QStringList{"chrome=Chrome", "firefox=Firefox"}));
  EXPECT_EQ(values("tag"), (QStringList{"bug=bug", "idea=idea", "ui=ui", "text=text", "question=question", "zeta=zeta"}));
  EXPECT_EQ(values("priority").first(), "1=Urgent");
  EXPECT_EQ(values("has").size(), 4);
  EXPECT_TRUE(values("nonsense").isEmpty());
  // No kesp has this status. It has to be listed anyway, or the user could not see or untick a
  // value typed by hand.
  m.setQuery(BQuery(QStringLiteral("status:later")));
  EXPECT_EQ(values("status").last(), "later=later") << "a hand-typed value is listed too";
  EXPECT_EQ(m.filterTitle("status", "later"), "later");
  EXPECT_EQ(m.filterTitle("status", "review"), "Ready to check");
  // The value is read as a number, so "+1" gets the same title as "1".
  EXPECT_EQ(m.filterTitle("priority", "+1"), "Urgent");
  EXPECT_EQ(m.filterTitle("app", "firefox"), "Firefox");
}

// The model can test fields itself but not free words, for which it relies on the numbers the
// board matched. Here those are just kesp 2, while the one bug is kesp 1, so the bug count is 0
// until the free text is cleared and 1 afterwards.
TEST_F(ModelTest, FilterCountsUseTheBoardsMatchesOnlyForFreeText) {
  BoardModel& m = loaded(authoredList());
  m.setLayout("list");
  m.setQuery(BQuery(QStringLiteral("tag:ui word")));
  m.setMatchIds(QSet<qint64>{2});
  // Kesps 1 and 6 both have the tag, but 6 is done and does not count in this view.
  EXPECT_EQ(m.filterCount("tag", "ui"), 1) << "a tag is selected: the free word is not counted";
  EXPECT_EQ(m.filterCount("kind", "bug"), 0) << "the board's matches hold the free word";
  m.clearFilter(QStringLiteral("text"));
  EXPECT_EQ(m.query().string(), "tag:ui");
  EXPECT_EQ(m.filterCount("kind", "bug"), 1);
  // Kesp 1 is written under "u-1" and still counts for "you". Kesp 2 is the user's too, but the
  // remaining tag:ui leaves it out.
  EXPECT_EQ(m.filterCount("author", "you"), 1) << "the user's keys count together";
}

// Two delays run from the last key: a short one before the search and a longer one before the
// filter is stored. Field changes skip the first, and closing the window skips the second.
TEST_F(ModelTest, FilterChangesAreRememberedAndRefreshedAfterAPause) {
  BoardModel& m = loaded(fixtureList());
  // With the list in place, a changed query asks the board for its matches.
  const auto refreshes = [&] {
    qsizetype n = 0;
    for (const auto& r : board->log)
      if (r.query.count(QStringLiteral("q"))) ++n;
    return n;
  };
  qsizetype before = refreshes();
  // Each key comes 200 ms after the one before and restarts the pause, so four keys lead to a
  // single search, sent once 250 ms have passed since the last.
  for (const char* typed : {"l", "lo", "log", "logo"}) {
    m.setQuery(BQuery(QString::fromLatin1(typed)));
    clock.scheduler.advance(200ms);
  }
  EXPECT_EQ(refreshes(), before);
  clock.scheduler.advance(50ms);
  EXPECT_EQ(refreshes(), before + 1);
  // The typed filter is written once typing has rested longer, not in the
  // way of the search the pause sent.
  EXPECT_FALSE(defaults->isStored("boardFilter.web"));
  // The clock already stands 250 ms after the last key, the length of the typing pause. This
  // brings it to one millisecond short of the storing delay, so the next step tests the exact
  // edge.
  clock.scheduler.advance(BoardModel::kFilterStoreQuiet - BoardModel::kTypingPause - 1ms);
  EXPECT_FALSE(defaults->isStored("boardFilter.web"));
  clock.scheduler.advance(1ms);
  EXPECT_EQ(defaults->string("boardFilter.web"), "logo");
  settle();
  // A filter typed and the window closed at once is written at the close.
  m.setQuery(BQuery(QStringLiteral("logo crash")));
  // No time has passed since the change, so the filter can only be in the defaults if stop wrote
  // it.
  m.stop();
  EXPECT_EQ(defaults->string("boardFilter.web"), "logo crash");
  m.start();
  m.setQuery(BQuery(QStringLiteral("logo")));
  // Lets the search go out and the filter be stored, so that the counts below start with nothing
  // waiting.
  clock.scheduler.advance(BoardModel::kFilterStoreQuiet);
  settle();

  before = refreshes();
  m.toggleFilter("tag", "ui");
  clock.scheduler.advance(0ms);
  EXPECT_EQ(refreshes(), before + 1) << "a field change refreshes at once";
  settle();
  before = refreshes();
  m.setQuery(BQuery(QStringLiteral("logo tag:ui")));
  clock.scheduler.advance(1000ms);
  EXPECT_EQ(refreshes(), before) << "the same query in another order changes nothing";
  m.clearFilter();
  // Clearing removes the stored entry at once instead of storing an empty filter.
  EXPECT_FALSE(defaults->isStored("boardFilter.web"));
  settle();

  BoardModel& all = make(QStringLiteral("all"));
  all.setQuery(BQuery(QStringLiteral("tag:ui")));
  EXPECT_FALSE(defaults->isStored("boardFilter.all"));
}

// With two tags chosen there is no single tag to report, so tag() is empty. Selecting one replaces
// both, selecting it again removes it, and the free word stays throughout.
TEST_F(ModelTest, SelectTagSelectsOneTagOrNone) {
  BoardModel& m = loaded(fixtureList());
  m.setQuery(BQuery(QStringLiteral("tag:ui,bug crash")));
  EXPECT_EQ(m.tag(), "");
  m.selectTag("feel");
  EXPECT_EQ(m.query().string(), "tag:feel crash");
  EXPECT_EQ(m.tag(), "feel");
  m.selectTag("feel");
  EXPECT_EQ(m.query().string(), "crash");
}

TEST_F(ModelTest, SavedViewsAreNamedFilters) {
  BoardModel& m = loaded(fixtureList());  // views "Mine" (author:you) and "Bare"
  EXPECT_FALSE(m.saveView("   "));
  EXPECT_FALSE(m.saveView("x"));
  EXPECT_EQ(lastToast(), "Set a filter first: a view is a named filter");
  m.setQuery(BQuery(QStringLiteral("tag:ui")));
  // 41 characters, one above the limit.
  EXPECT_FALSE(m.saveView(QString(41, QChar(0x00e9))));
  EXPECT_EQ(lastToast(), "A view name is 40 characters at most");
  // Forty user-perceived characters, each an e with a combining accent.
  QString forty;
  // Each pair is two UTF-16 units, so the name is 80 units long but 40 characters. It has to be
  // accepted, which a check on the string's size would refuse.
  for (int i = 0; i < 40; ++i) forty += QStringLiteral("e\u0301");
  board->log.clear();
  EXPECT_TRUE(m.saveView(forty));
  // The name is trimmed and compared without case, so it takes the place of "Mine". The save
  // before it is still unanswered, and this list starts from the views the board last gave.
  EXPECT_TRUE(m.saveView(" mine\t"));
  const auto sent = board->sentTo("/views");
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[1].body->value("views").toArray(),
            (QJsonArray{QJsonObject{{"name", "Bare"}, {"query", ""}}, QJsonObject{{"name", "mine"}, {"query", "tag:ui"}}}))
      << "a name equal but for case replaces the view, at the end";
  EXPECT_EQ(lastToast(), "Saved the view mine");
  // Echoes the saved views back as a board that stored them would; other requests get the default
  // answer.
  board->answer = [](const FakeBoard::Request& r) -> std::optional<Result<QJsonObject>> {
    if (r.path.endsWith("/views")) return QJsonObject{{"views", r.body->value("views")}};
    return std::nullopt;
  };
  board->serveOne();
  board->serveOne();
  EXPECT_EQ(m.savedViews().last().name, "mine");
  EXPECT_TRUE(m.isOn(m.savedViews().last()));
  m.selectView(m.savedViews().last());
  EXPECT_TRUE(m.query().isEmpty()) << "picking the view that is on turns it off";
  EXPECT_FALSE(m.isOn(BSavedView{"Bare", ""})) << "no view is on with an empty query";
}

// Saving ignores case in names but deleting does not, so "mine" finds nothing while "Mine" is
// deleted. The pending confirmation is cleared even when nothing was deleted.
TEST_F(ModelTest, DeletingAViewIsCaseSensitive) {
  BoardModel& m = loaded(fixtureList());
  m.setViewdel("mine");
  board->log.clear();
  m.deleteView("mine");
  EXPECT_EQ(m.viewdel(), "");
  EXPECT_TRUE(board->sentTo("/views").isEmpty());
  EXPECT_EQ(lastToast(), "Nothing deleted: no view is named mine");
  m.deleteView("Mine");
  ASSERT_EQ(board->sentTo("/views").size(), 1);
  EXPECT_EQ(lastToast(), "Deleted the view Mine");
  board->down = true;
  board->serveOne();
  EXPECT_EQ(lastToast(), "Could not save the views");
  // The success toast came before the reply; once the save fails, both views are still there.
  EXPECT_EQ(m.savedViews().size(), 2);
}

// Changing the tab closes the open kesp and puts the selection back to the first row, because both
// belong to the old list. The query is untouched, so the view "Mine" stays on.
TEST_F(ModelTest, SwitchingTheStatusTabKeepsTheFilter) {
  BoardModel& m = loaded(fixtureList());
  m.setQuery(BQuery(QStringLiteral("author:you")));
  m.openIssue(1);
  m.setSel(3);
  m.selectView(BoardViewKind::done);
  EXPECT_EQ(m.view(), BoardViewKind::done);
  EXPECT_EQ(m.open(), std::nullopt);
  EXPECT_EQ(m.sel(), 0);
  EXPECT_TRUE(m.isOn(m.savedViews()[0]));
}

TEST_F(ModelTest, ProjectTagsAreCheckedAndSaved) {
  struct Case {
    const char* typed;
    bool sent;
    QString toast;
  };
  BoardModel& m = loaded(QJsonObject{{"notes", QJsonArray{}}, {"tags", QJsonArray{"bug"}}});
  // Tags are trimmed and lowercased before they are compared, so "  Bug  " meets the existing bug.
  // The limit counts characters: the third row has 21 and is refused, the fourth has 20 and is
  // sent, although its accented first letter makes it 21 bytes in UTF-8.
  const QList<Case> cases = {
      {"   ", false, ""},
      {"  Bug  ", false, "bug is already a tag"},
      {"abcdefghijabcdefghijk", false, "A tag is 20 characters at most"},
      {"\u00e9bcdefghijabcdefghij", true, ""},
      {"Bug2", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    toasts.clear();
    board->log.clear();
    EXPECT_EQ(m.addTag(QString::fromUtf8(c.typed)), c.sent);
    EXPECT_EQ(board->sentTo("/tags").size(), c.sent ? 1 : 0);
    EXPECT_EQ(toasts.isEmpty() ? QString() : lastToast(), c.toast);
  }
  // This is the request of the last row, since the log is cleared for each. The tag sent in the
  // row before is not in it, because that save was not answered.
  EXPECT_EQ(board->log[0].body->value("tags").toArray(), (QJsonArray{"bug", "bug2"}));
  board->pending.clear();

  // Both sides of the limit: from eleven tags a twelfth is accepted, from twelve the next is
  // refused.
  QJsonArray eleven, twelve;
  for (int i = 0; i < 11; ++i) eleven.append(QStringLiteral("t%1").arg(i));
  twelve = eleven;
  twelve.append("t11");
  loaded(QJsonObject{{"notes", QJsonArray{}}, {"tags", eleven}});
  EXPECT_TRUE(m.addTag("new"));
  board->pending.clear();
  loaded(QJsonObject{{"notes", QJsonArray{}}, {"tags", twelve}});
  EXPECT_FALSE(m.addTag("new"));
  EXPECT_EQ(lastToast(), "12 tags at most: delete one first");
}

// A project without its own list uses the five built-in tags. The first added tag has to send
// those along, or saving it would leave the project with that one tag alone.
TEST_F(ModelTest, WithoutATagListTheBuiltInOneIsExtended) {
  BoardModel& m = loaded(QJsonObject{{"notes", QJsonArray{}}});
  board->log.clear();
  EXPECT_TRUE(m.addTag("perf"));
  EXPECT_EQ(board->log[0].body->value("tags").toArray(),
            (QJsonArray{"bug", "idea", "ui", "text", "question", "perf"}));
  board->answer = [](const FakeBoard::Request& r) -> std::optional<Result<QJsonObject>> {
    if (r.path.endsWith("/tags")) return QJsonObject{{"tags", r.body->value("tags")}};
    return std::nullopt;
  };
  board->serveOne();
  EXPECT_EQ(m.projTags().last(), "perf");
  // The reply has to reach the project's own tag list as well as projTags, or the two would
  // disagree.
  EXPECT_EQ(m.project()->tags->last(), "perf");
}

// The list holds ui twice, and both go in one delete. The filter drops it as well, since a tag no
// longer offered could not be unticked there; kesps keep the tag.
TEST_F(ModelTest, DeletingATagTakesItOutOfTheFilterFirst) {
  BoardModel& m = loaded(QJsonObject{{"notes", QJsonArray{}}, {"tags", QJsonArray{"ui", "bug", "ui"}}});
  m.setQuery(BQuery(QStringLiteral("tag:ui,bug")));
  m.setTagdel("ui");
  board->log.clear();
  board->down = true;
  m.deleteTag("ui");
  EXPECT_EQ(m.tagdel(), "");
  EXPECT_EQ(m.query().string(), "tag:bug");
  EXPECT_EQ(board->sentTo("/tags")[0].body->value("tags").toArray(), QJsonArray{"bug"});
  EXPECT_EQ(lastToast(), "Deleted the tag ui: kesps that have it keep it");
  // Fails every pending request, not just the tag save, and the save's error must still be the
  // last toast.
  while (board->serveOne()) {}
  EXPECT_EQ(lastToast(), "Could not save the tags");
  // The failed save leaves the list as the board had it, with its order and its duplicate.
  EXPECT_EQ(m.projTags(), (QStringList{"ui", "bug", "ui"}));
}
