/*
 * Checks how a BoardModel turns a loaded list into what the board shows: columns, groups, counts,
 * row order, selection and the open kesp. loaded() hands a list to the current model and make()
 * starts a fresh one, so a second loaded() in a test acts as a refresh of the same board. View,
 * layout, order and matches decide visible(), and columns(), grouped() and rowsInOrder() arrange
 * the result. Holds cut across that path: a held kesp keeps its old place while its data changes.
 */
#include "BoardModelTestSupport.h"

using namespace boardmodel_test;

namespace {

QStringList columnNames(const QList<BColumn>& cols) {
  QStringList out;
  // The fold mark goes into the text, so one list comparison checks the order of the columns and
  // their folds together.
  for (const BColumn& c : cols) out << c.status + (c.folded ? QStringLiteral("(folded)") : QString());
  return out;
}

QStringList groupLabels(const QList<BGroup>& groups) {
  QStringList out;
  for (const BGroup& g : groups) out << g.label;
  return out;
}

}  // namespace

TEST_F(ModelTest, FixtureReadsLeniently) {
  BoardModel& m = loaded(fixtureList());
  EXPECT_EQ(ids(m.notes()), (QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 11}));
  EXPECT_EQ((*m.note(8))->priority, 1) << "a boolean priority counts as 1";
  EXPECT_EQ((*m.note(9))->status, "todo");
  EXPECT_EQ(m.note(9)->titleText(), "42") << "a number reads as its text";
  EXPECT_EQ(m.savedViews().size(), 2);
  EXPECT_EQ(m.savedViews()[1].query, "");
  EXPECT_EQ(m.batchOf(), (BatchMap{{1, "Batch 10"}, {2, "Batch 2"}}));
  EXPECT_EQ(m.listTags(), (QStringList{"bug", "ui"}));
  EXPECT_EQ(m.game(), "Platformer");
  EXPECT_TRUE(m.loaded());
}

TEST_F(ModelTest, ColumnsPerViewKindAndLayout) {
  struct Case {
    BoardViewKind view;
    const char* layout;
    QStringList columns;
  };
  // In the active view the layout matters: the list has three columns, and the board adds
  // suggested, backlog and done around them. The all view has a canceled column but none for
  // suggested kesps.
  const QList<Case> cases = {
      {BoardViewKind::active, "list", {"todo", "progress", "review"}},
      {BoardViewKind::active, "board", {"suggested", "backlog", "todo", "progress", "review", "done"}},
      {BoardViewKind::backlog, "board", {"backlog"}},
      {BoardViewKind::suggested, "list", {"suggested"}},
      {BoardViewKind::all, "board", {"backlog", "todo", "progress", "review", "done", "canceled"}},
      {BoardViewKind::done, "list", {"done"}},
  };
  BoardModel& m = loaded(fixtureList());
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromLatin1(c.layout).toStdString() + " " + BoardViewKinds::rawValue(c.view).toStdString());
    m.setView(c.view);
    m.setLayout(QString::fromLatin1(c.layout));
    EXPECT_EQ(columnNames(m.columns(m.visible())), c.columns);
  }
  m.setView(BoardViewKind::active);
  m.setLayout("board");
  QList<BNote> withoutSuggested = m.visible();
  // Without a suggested kesp the active board starts at Backlog instead of showing an empty
  // Suggested column.
  withoutSuggested.removeIf([](const BNote& n) { return n->status == "suggested"; });
  EXPECT_EQ(columnNames(m.columns(withoutSuggested)).first(), "backlog");
  m.setView(BoardViewKind::suggested);
  EXPECT_EQ(columnNames(m.columns({})), QStringList{"suggested"}) << "the suggested view keeps its column, empty";
}

TEST_F(ModelTest, FoldedColumnsAndTheSingleColumnRule) {
  BoardModel& m = loaded(fixtureList());
  m.setFolded({"backlog", "done"});
  m.setLayout("board");
  EXPECT_EQ(columnNames(m.columns(m.visible())),
            (QStringList{"suggested", "backlog(folded)", "todo", "progress", "review", "done(folded)"}));
  EXPECT_EQ(ids(m.rowsInOrder()), (QList<qint64>{7, 11, 1, 9, 2, 3})) << "folded columns are not in the order";
  m.setView(BoardViewKind::backlog);
  // Backlog is still folded in the settings, but a view with a single column shows it open, or the
  // page would have no rows.
  EXPECT_EQ(columnNames(m.columns(m.visible())), QStringList{"backlog"});
  m.setFolded({"suggested", "backlog", "todo", "progress", "review", "done", "canceled"});
  m.setView(BoardViewKind::all);
  // The single column rule does not help a view with several columns, so users of the row order
  // must cope with an empty one.
  EXPECT_TRUE(m.rowsInOrder().isEmpty());
}

TEST_F(ModelTest, SortOrders) {
  struct Case {
    const char* order;
    QList<qint64> todo;
  };
  // The third argument is the priority: 1 ranks first and 0, no priority, ranks last. Among equals
  // the higher id leads, so 5 comes before 4 and 6 before 1.
  QJsonObject list{{"notes", QJsonArray{kespJson(1, "todo", 0), kespJson(2, "todo", 1), kespJson(3, "todo", 4),
                                        kespJson(4, "todo", 2), kespJson(5, "todo", 2),
                                        kespJson(6, "todo", 0, R"({"updated":"2026-03-03T10:00:00.000Z"})")}}};
  // Times: kesp n was made on day n+1; kesp 6 was changed on day 3, as kesp 2 was made.
  const QList<Case> cases = {
      {"priority", {2, 5, 4, 3, 6, 1}},
      {"unknown", {2, 5, 4, 3, 6, 1}},
      {"newest", {6, 5, 4, 3, 2, 1}},
      {"oldest", {1, 2, 3, 4, 5, 6}},
      {"updated", {5, 4, 3, 6, 2, 1}},
  };
  BoardModel& m = loaded(list);
  m.setLayout("board");
  // An order name the model does not know sorts like "priority". Under "updated" kesps 6 and 2
  // share day 3, and 6 goes first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    m.setOrder(QString::fromLatin1(c.order));
    const QList<BColumn> cols = m.columns(m.visible());
    EXPECT_EQ(ids(cols[1].notes), c.todo);
  }
}

TEST_F(ModelTest, DoneColumnIsLatestChangeFirstAndStable) {
  BoardModel& m = loaded(fixtureList());
  m.setLayout("board");
  m.setView(BoardViewKind::done);
  // This needs a stable sort; with another one, 5 and 6 could swap places between refreshes.
  EXPECT_EQ(ids(m.columns(m.visible())[0].notes), (QList<qint64>{5, 6})) << "same change time: list order";
}

TEST_F(ModelTest, HeldKespKeepsItsPlaceUntilReleased) {
  BoardModel& m = loaded(fixtureList());
  m.setLayout("board");
  // The hold records the place kesp 1 has now, so it must be taken before the changed list
  // arrives.
  m.holdNotes({1});
  QJsonObject changed = fixtureList();
  // Qt's JSON values are copied out here, so each changed piece has to be put back into its
  // parent: the object into the array, the array into the list.
  QJsonArray notes = changed["notes"].toArray();
  QJsonObject first = notes[0].toObject();
  first["status"] = "done";
  notes[0] = first;
  changed["notes"] = notes;
  board->matchIds = {};
  loaded(changed);
  const QList<BColumn> cols = m.columns(m.visible());
  ASSERT_EQ(cols[2].status, "todo");
  EXPECT_TRUE(ids(cols[2].notes).contains(1)) << "still in Todo";
  EXPECT_EQ(cols[2].notes[ids(cols[2].notes).indexOf(1)]->status, "done") << "shown as it is now";
  // The layout is already "board", yet setting it again ends the hold.
  m.setLayout("board");
  EXPECT_TRUE(ids(m.columns(m.visible())[5].notes).contains(1)) << "released into Done";
}

TEST_F(ModelTest, SearchHidesUnmatchedButNotHeldKesps) {
  BoardModel& m = loaded(fixtureList());
  m.setMatchIds(QSet<qint64>{2});
  // visible() is the matches plus the held kesps: 2 is there by match and 1 by its hold, until
  // release() drops it.
  m.holdNotes({1});
  EXPECT_EQ(ids(m.visible()), (QList<qint64>{1, 2}));
  m.setView(BoardViewKind::all);
  m.release();
  EXPECT_EQ(ids(m.visible()), (QList<qint64>{2}));
}

// The columns of a search are filtered from the columns of every kesp the
// view holds, sorted once; they must be what sorting the shown kesps gives,
// whatever changed before (view, layout, order, folds, holds, the matches).
TEST_F(ModelTest, SearchedColumnsAreTheColumnsOfTheShownKesps) {
  static const char* const statuses[] = {"suggested", "backlog", "todo", "progress", "review", "done", "canceled", "todo"};
  QJsonArray notes;
  for (qint64 id = 1; id <= 48; ++id) {
    // Ties everywhere: priorities repeat, and pairs of kesps share a change time.
    const QString updated = id % 3 ? QStringLiteral(R"({"updated":"2026-04-%1T10:00:00.000Z"})").arg(id % 4 + 10)
                                   : QString();
    // Change days run from 10 to 13, so kesps 1 and 5 both get the 11th; multiples of 3 bring no
    // change time of their own.
    notes.append(kespJson(id, QString::fromLatin1(statuses[id % 8]), id % 5, updated));
  }
  QJsonObject list{{"notes", notes}};
  BoardModel& m = loaded(list);
  const auto columnsOfCopy = [&] {
    // A list of its own is sorted from scratch, not filtered from the columns made before.
    const QList<BNote> shown = m.visible();
    // Copies of a QList share their storage, so the list is built from iterators to get storage of
    // its own.
    return m.columns(QList<BNote>(shown.begin(), shown.end()));
  };
  const auto expectSame = [&](const QList<BColumn>& got, const QList<BColumn>& want) {
    // The size check must end the helper, or the loop would index past the shorter list. ASSERT_EQ
    // returns from this lambda alone, which therefore has to return void.
    ASSERT_EQ(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].status, want[i].status);
      EXPECT_EQ(got[i].folded, want[i].folded) << got[i].status.toStdString();
      EXPECT_EQ(ids(got[i].notes), ids(want[i].notes)) << got[i].status.toStdString();
    }
  };
  const QSet<qint64> everyOther = [] {
    QSet<qint64> s;
    for (qint64 id = 2; id <= 48; id += 2) s.insert(id);
    return s;
  }();
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  // The cases build on each other: each act() changes the model as the one before left it, so
  // moving or dropping a case changes what the later ones check.
  const QList<Case> cases = {
      {"no search", [&] { m.setLayout("board"); }},
      {"every other kesp", [&] { m.setMatchIds(everyOther); }},
      {"no suggested kesp matches", [&] { m.setMatchIds(QSet<qint64>{2, 3, 4, 5, 6, 7, 10, 11}); }},
      {"one match", [&] { m.setMatchIds(QSet<qint64>{13}); }},
      {"nothing matches", [&] { m.setMatchIds(QSet<qint64>{}); }},
      {"the suggested view, nothing matches", [&] { m.setView(BoardViewKind::suggested); }},
      {"every view", [&] {
         m.setView(BoardViewKind::all);
         m.setMatchIds(everyOther);
       }},
      {"newest first", [&] { m.setOrder("newest"); }},
      {"last changed first", [&] { m.setOrder("updated"); }},
      {"a folded column", [&] { m.setFolded({"todo", "done"}); }},
      {"a held kesp that does not match", [&] { m.holdNotes({9, 17}); }},
      {"a held kesp that moved", [&] {
         QJsonObject changed = list;
         QJsonArray moved = changed["notes"].toArray();
         QJsonObject kesp = moved[8].toObject();  // kesp 9, held in Backlog
         kesp["status"] = "done";
         moved[8] = kesp;
         changed["notes"] = moved;
         // The matches go to the board for the load and to the model after it, so the comparison
         // runs with the search on.
         board->matchIds = everyOther;
         loaded(changed);
         m.setMatchIds(everyOther);
       }},
      {"released, priority order", [&] {
         // With its hold gone, kesp 9 is neither held nor matched, so it leaves the columns until
         // the search is taken off.
         m.release();
         m.setOrder("priority");
       }},
      {"the search taken off", [&] { m.setMatchIds(std::nullopt); }},
      {"the active view", [&] {
         m.setView(BoardViewKind::active);
         m.setMatchIds(QSet<qint64>{1, 8, 9, 16, 24, 31});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    const QList<BColumn> got = m.columns(m.visible());
    expectSame(got, columnsOfCopy());
  }
}

TEST_F(ModelTest, GroupingsInTheirOrders) {
  struct Case {
    const char* group;
    QStringList labels;
  };
  // Under "batch" the names sort by number, 2 before 10; an unknown grouping also goes by batch
  // but puts Batch 10 first. Themes sort capitals before small letters, so alpha follows Menus.
  // Groups for a missing value, such as No theme, stand last.
  const QList<Case> cases = {
      {"none", {""}},
      {"status", {"Suggested", "Ready to check", "In Progress", "Todo", "Backlog", "Done", "Canceled"}},
      {"priority", {"Urgent", "High", "Medium", "Low", "No priority"}},
      {"screen", {"Title", "Level 1", "No screen"}},
      {"theme", {"Beta", "Menus", "alpha", "No theme"}},
      {"batch", {"Batch 2", "Batch 10", "Ready to check", "Other", "Done", "Canceled"}},
      {"whatever", {"Batch 10", "Batch 2", "Ready to check", "Other", "Done", "Canceled"}},
  };
  BoardModel& m = loaded(fixtureList());
  m.setView(BoardViewKind::all);
  m.setLayout("list");
  QList<BNote> all = m.notes();  // suggested included, as the grouping is given it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    m.setGroup(QString::fromLatin1(c.group));
    EXPECT_EQ(groupLabels(m.grouped(all)), c.labels);
  }
  m.setGroup("none");
  // Without grouping there is one group even for an empty list, whereas grouping by status makes
  // no group without kesps.
  const QList<BGroup> none = m.grouped({});
  ASSERT_EQ(none.size(), 1);
  EXPECT_EQ(none[0].key, "all");
  m.setGroup("status");
  EXPECT_TRUE(m.grouped({}).isEmpty());
  m.setGroup("theme");
  EXPECT_EQ(m.grouped(all)[1].key, "t:Menus");
}

TEST_F(ModelTest, HeldKespGroupsByItsHeldBatch) {
  QJsonObject list{{"notes", QJsonArray{kespJson(1, "todo"), kespJson(2, "review")}},
                   {"batchOf", QJsonObject{{"2", "Batch 1"}}}};
  BoardModel& m = loaded(list);
  m.setGroup("batch");
  m.setLayout("list");
  // Kesp 1 has no batch when it is held, and the hold keeps just that: the next list puts it in
  // Batch 3, but it stays under Other until release().
  m.holdNotes({1});
  list["batchOf"] = QJsonObject{{"1", "Batch 3"}, {"2", "Batch 1"}};
  loaded(list);
  EXPECT_EQ(groupLabels(m.grouped(m.visible())), (QStringList{"Batch 1", "Other"}));
  m.release();
  EXPECT_EQ(groupLabels(m.grouped(m.visible())), (QStringList{"Batch 1", "Batch 3"}));
}

TEST_F(ModelTest, CountsIgnoreHoldsSearchAndLayout) {
  BoardModel& m = loaded(fixtureList());
  m.setMatchIds(QSet<qint64>{1});
  m.holdNotes({5});
  const QList<std::pair<BoardViewKind, int>> cases = {
      {BoardViewKind::active, 5}, {BoardViewKind::all, 9},  {BoardViewKind::suggested, 1},
      {BoardViewKind::done, 2},   {BoardViewKind::backlog, 1}, {BoardViewKind::canceled, 1},
  };
  for (const auto& [kind, n] : cases) EXPECT_EQ(m.count(kind), n) << BoardViewKinds::rawValue(kind).toStdString();
}

TEST_F(ModelTest, SpotShowsTheKespWhereverItIs) {
  struct Case {
    qint64 id;
    BoardViewKind view;
  };
  // Kesp 5 is done, which the active list does not show, so the view widens to all. Kesp 7 is
  // suggested and all has no column for it, so it needs its own view. Kesp 2 is already in view.
  const QList<Case> cases = {{5, BoardViewKind::all}, {7, BoardViewKind::suggested}, {2, BoardViewKind::active}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    BoardModel& m = make();
    loaded(fixtureList());
    m.setLayout("list");
    m.setView(BoardViewKind::active);
    m.setQuery(BQuery(QStringLiteral("o")));
    m.setMatchIds(QSet<qint64>{1, 2});
    m.openIssue(1);
    m.spot(c.id);
    EXPECT_EQ(m.view(), c.view);
    EXPECT_EQ(m.open(), std::nullopt);
    EXPECT_EQ(m.layout(), "board");
    EXPECT_EQ(m.rowsInOrder()[m.sel()]->id, c.id);
    EXPECT_EQ(m.spotlight(), c.id);
    EXPECT_EQ(m.query().isEmpty(), c.id != 2) << "a kesp the search matches keeps it";
  }
}

TEST_F(ModelTest, SpotOfAKespNotLoadedWaitsForTheList) {
  BoardModel& m = loaded(fixtureList());
  m.setView(BoardViewKind::done);
  // The list has no kesp 42, so the model keeps the id and leaves the view alone until a list
  // brings it.
  m.spot(42);
  EXPECT_EQ(m.pendingSpot(), 42);
  EXPECT_EQ(m.view(), BoardViewKind::done);
  QJsonObject list = fixtureList();
  QJsonArray notes = list["notes"].toArray();
  notes.append(kespJson(42, "todo"));
  list["notes"] = notes;
  loaded(list);
  EXPECT_EQ(m.pendingSpot(), std::nullopt);
  EXPECT_EQ(m.spotlight(), 42);
  EXPECT_EQ(m.view(), BoardViewKind::all);
}

TEST_F(ModelTest, SpotInAFoldedColumnKeepsTheSelection) {
  BoardModel& m = loaded(fixtureList());
  m.setFolded({"done"});
  m.setSel(2);
  m.spot(5);
  // A folded column has no rows, so no index could point at kesp 5; the spotlight goes by id and
  // needs none.
  EXPECT_EQ(m.sel(), 2);
  EXPECT_EQ(m.spotlight(), 5);
}

TEST_F(ModelTest, StepsThroughTheListWithoutWrapping) {
  BoardModel& m = loaded(fixtureList());
  m.setLayout("list");
  m.setGroup("none");
  const QList<qint64> rows = ids(m.rowsInOrder());  // 3, 1, 11, 2, 9 by priority
  ASSERT_EQ(rows, (QList<qint64>{3, 11, 1, 9, 2}));
  const int ticks = m.scrollTick();
  // At the top row the selection cannot move, but the step still asks for a scroll, so scrollTick
  // goes up.
  m.go(-1);
  EXPECT_EQ(m.sel(), 0);
  EXPECT_EQ(m.scrollTick(), ticks + 1);
  for (int i = 0; i < 9; ++i) m.go(1);
  EXPECT_EQ(m.sel(), 4);
  EXPECT_EQ(m.current(), 2);
  // Index 7 lies past the five rows, and current() must then give no kesp instead of reading
  // beyond the end.
  m.setSel(7);
  EXPECT_EQ(m.current(), std::nullopt);
}

TEST_F(ModelTest, OnTheDetailPageStepsOpenTheNeighbours) {
  BoardModel& m = loaded(fixtureList());
  m.setLayout("list");
  m.setGroup("none");
  m.openIssue(2);
  m.go(1);
  EXPECT_EQ(m.open(), 2) << "the last kesp opens again";
  // Opening the same kesp leaves the open id unchanged, so detailTop is what tells a view that it
  // was opened again.
  const int top = m.detailTop();
  m.openIssue(2);
  EXPECT_EQ(m.detailTop(), top + 1);
  m.openIssue(5);  // hidden by the view
  // Kesp 5 has no row to step from; the step goes as if from the top row, 3, and so opens 11.
  m.go(1);
  EXPECT_EQ(m.open(), 11);
  m.openIssue(5);
  m.go(-1);
  EXPECT_EQ(m.open(), 3);
}

TEST_F(ModelTest, StepFromAHeldKespSkipsKespsThatLeftTheList) {
  BoardModel& m = loaded(fixtureList());
  m.setLayout("list");
  m.setGroup("none");  // rows 3, 11, 1, 9, 2
  m.openIssue(11);
  m.holdNotes({11, 1});
  QJsonObject list = fixtureList();
  QJsonArray notes = list["notes"].toArray();
  for (int i = 0; i < notes.size(); ++i) {
    QJsonObject o = notes[i].toObject();
    if (o["id"] == 1 || o["id"] == 11) o["status"] = "done";
    notes[i] = o;
  }
  list["notes"] = notes;
  loaded(list);
  // Stepping away ends the holds on 11 and 1, both done by now. The next kesp is sought in the old
  // order, 11, 1, 9, but must still be listed afterwards, which rules out 1.
  m.go(1);
  EXPECT_EQ(m.open(), 9) << "1 left with its hold: the next still listed opens";
}

TEST_F(ModelTest, BackSelectsTheRowOfTheKespThatWasOpen) {
  BoardModel& m = loaded(fixtureList());
  m.setLayout("list");
  m.setGroup("none");  // rows 3, 11, 1, 9, 2
  m.openIssue(9);
  m.setZoom(QUrl("http://x/y.png"));
  m.back();
  EXPECT_EQ(m.sel(), 3);
  EXPECT_EQ(m.open(), std::nullopt);
  EXPECT_FALSE(m.zoom());

  m.openIssue(2);
  m.holdNotes({2});
  QJsonObject list = fixtureList();
  QJsonArray notes = list["notes"].toArray();
  QJsonObject two = notes[1].toObject();
  two["status"] = "done";
  notes[1] = two;
  list["notes"] = notes;
  loaded(list);
  // Kesp 2 sat at index 4 thanks to its hold. back() ends the hold, four rows remain, and the
  // index is cut to 3.
  m.back();
  EXPECT_EQ(m.sel(), 3) << "the list got shorter: its last row";
}

TEST_F(ModelTest, OpeningTheOpenKespKeepsItsHoldsAndDismissPrompt) {
  BoardModel& m = loaded(fixtureList());
  m.openIssue(7);
  m.holdNotes({7});
  m.setDismissing(7);
  m.setBroken(7);
  m.setZoom(QUrl("http://x/a.png"));
  // Opening the open kesp again clears the broken mark and the zoom, but not what the user is in
  // the middle of; opening another kesp ends that too.
  m.openIssue(7);
  EXPECT_EQ(m.hold().size(), 1);
  EXPECT_EQ(m.dismissing(), 7);
  EXPECT_EQ(m.broken(), std::nullopt);
  EXPECT_FALSE(m.zoom());
  m.openIssue(1);
  EXPECT_TRUE(m.hold().isEmpty());
  EXPECT_EQ(m.dismissing(), std::nullopt);
}
