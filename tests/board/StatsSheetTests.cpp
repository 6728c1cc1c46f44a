// The statistics sheet: its counts, its rows and its loading.
#include "board/window/BoardSheetHost.h"
#include "board/window/StatsSheet.h"

#include "FakeBoardWindowModel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// Every week count below is measured from this fixed moment, so the results don't depend on the
// day the tests run. The week then begins just after 2026-03-03T12:00:00.000Z.
const QDateTime kNow = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

// The default time lies more than two months before kNow, so a note counts as made this week only
// when a test gives it a later time.
BNote note(const QString& status, const QString& time = QStringLiteral("2026-01-01T10:00:00.000Z"),
           std::optional<QString> updated = std::nullopt, int proofs = 0) {
  BNote n;
  n.edit().status = status;
  n.edit().time = time;
  n.edit().updated = std::move(updated);
  // Blank proofs are enough, as the tests depend only on how many a note holds.
  for (int i = 0; i < proofs; ++i) n.edit().more.edit().proofs << BProof{};
  return n;
}

BProject project(const QString& id, const QString& name, bool missing = false) {
  BProject p;
  p.id = id;
  p.name = name;
  p.missing = missing;
  return p;
}

// Both times carry fractional seconds, without which a date counts as long ago. The first is about
// a day before kNow, the second 37 days.
const QString kThisWeek = QStringLiteral("2026-03-09T08:30:00.250Z");
const QString kLastMonth = QStringLiteral("2026-02-01T08:30:00.250Z");

}  // namespace

TEST(StatsSheet, CountsKespsOfThisWeekAndBefore) {
  const QList<BNote> notes = {
      note("todo", kThisWeek),
      note("progress", kLastMonth),
      note("review", kThisWeek, std::nullopt, 1),
      note("done", kLastMonth, kThisWeek, 2),
      // Done this week by its date, but a date without fractional seconds
      // counts as long ago; a missing one too.
      note("done", kLastMonth, QStringLiteral("2026-03-09T08:30:00Z")),
      note("done", kThisWeek, std::nullopt),
      note("backlog", QStringLiteral("not a date")),
      // Suggested kesps count nowhere.
      note("suggested", kThisWeek, kThisWeek, 1),
  };
  const Stats::Sum s = Stats::sum(notes, kNow);
  EXPECT_EQ(s.made, 7);
  EXPECT_EQ(s.madeThisWeek, 3);
  EXPECT_EQ(s.done, 3);
  EXPECT_EQ(s.doneThisWeek, 1);
  EXPECT_EQ(s.toDo, 2);
  EXPECT_EQ(s.toCheck, 1);
  EXPECT_EQ(s.agentTested, 2);
  // Exactly seven days ago is not within the week.
  EXPECT_EQ(Stats::sum({note("todo", QStringLiteral("2026-03-03T12:00:00.000Z"))}, kNow).madeThisWeek, 0);
  // One millisecond inside the limit is enough to count.
  EXPECT_EQ(Stats::sum({note("todo", QStringLiteral("2026-03-03T12:00:00.001Z"))}, kNow).madeThisWeek, 1);
}

TEST(StatsSheet, TilesAndTheTestedShare) {
  struct Case {
    int made, tested;
    const char* percent;
  };
  // With nothing made there is no share to work out, so a dash stands in for a division by zero. 1
  // of 200 is 0.5 and rounds up to 1%.
  const Case cases[] = {{0, 0, "–"}, {3, 1, "33%"}, {3, 2, "67%"}, {8, 1, "13%"} /* 12.5: the half away from zero */, {200, 1, "1%"}, {4, 4, "100%"}};
  for (const Case& c : cases) {
    Stats::Sum s;
    s.made = c.made;
    s.agentTested = c.tested;
    EXPECT_EQ(Stats::testedPercent(s), c.percent) << c.made << "/" << c.tested;
  }
  const QList<Stats::Tile> empty = Stats::tiles({});
  EXPECT_EQ(empty, (QList<Stats::Tile>{{"0", "kesps", "0 this week"},
                                       {"0", "done", "0 this week"},
                                       {"0", "to do", "0 to check"},
                                       {"–", "agent tested", "0 kesps"}}));
  // One is one kesp, never "1 kesps".
  Stats::Sum one;
  one.made = 1;
  one.agentTested = 1;
  EXPECT_EQ(Stats::tiles(one)[0].label, "kesp");
  EXPECT_EQ(Stats::tiles(one)[3].detail, "1 kesp");
  // The Open column counts to do and to check.
  const Stats::Line l = Stats::line({"Shop", {note("progress"), note("review"), note("done")}}, kNow);
  // The progress note is to do and the review note is to check, so 1 + 1 gives 2 open.
  EXPECT_EQ(l.made, 3);
  EXPECT_EQ(l.done, 1);
  EXPECT_EQ(l.open, 2);
}

TEST(StatsSheet, RowsSkipAllAndMissingKeepSilentProjectsAndSortByListLength) {
  const QList<BProject> projects = {project("all", "All projects"), project("a", "Alpha"),
                                    project("b", "Beta"),            project("gone", "Gone", true),
                                    project("c", "Gamma"),           project("d", "Delta")};
  QHash<QString, QList<BNote>> lists;
  lists["a"] = {note("todo")};
  // Many suggested kesps sort above more made ones.
  lists["b"] = {note("suggested"), note("suggested"), note("suggested")};
  lists["c"] = {note("todo"), note("done")};
  // "d" does not answer: it keeps its row with no kesps.
  QStringList asked;
  // Left unset until the load finishes, which tells a load that never ended from one that ended
  // with no rows.
  std::optional<QList<Stats::Row>> rows;
  // Each reply is given inside the request itself, so the load has to cope with answers that
  // arrive while it is still asking. The rows are read below without waiting.
  Stats::load(projects, [&](const QString& id, std::function<void(std::optional<QList<BNote>>)> done) {
    asked << id;
    done(lists.contains(id) ? std::optional<QList<BNote>>(lists[id]) : std::nullopt);
  }, [&](QList<Stats::Row> r) { rows = std::move(r); });
  EXPECT_EQ(asked, (QStringList{"a", "b", "c", "d"}));
  ASSERT_TRUE(rows);
  QStringList names;
  for (const Stats::Row& r : *rows) names << r.name + QStringLiteral(":") + QString::number(r.notes.size());
  // Rows sort by the whole list, suggested kesps included: Beta's three come first although the
  // sums would count none of them.
  EXPECT_EQ(names, (QStringList{"Beta:3", "Gamma:2", "Alpha:1", "Delta:0"}));

  // Equal lengths keep the board's order; no projects at all is an empty list.
  std::optional<QList<Stats::Row>> none;
  // With nobody to ask, the load must still report its end, or whoever waits for the rows would
  // wait forever.
  Stats::load({project("all", "All")}, [](const QString&, auto) { FAIL(); }, [&](QList<Stats::Row> r) { none = r; });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->isEmpty());
  QList<Stats::Row> tie = {{"x", {note("todo")}}, {"y", {note("done")}}, {"z", {}}};
  // x and y both hold one note, so only a sort that is stable for equal lengths keeps x first.
  Stats::sortRows(tie);
  EXPECT_EQ(tie[0].name, "x");
  EXPECT_EQ(tie[1].name, "y");
}

TEST(StatsSheet, RepliesThatComeLaterFinishTheGroupOnce) {
  QList<std::function<void(std::optional<QList<BNote>>)>> pending;
  int finished = 0;
  Stats::load({project("a", "A"), project("b", "B")},
              [&](const QString&, std::function<void(std::optional<QList<BNote>>)> done) { pending << done; },
              [&](QList<Stats::Row>) { ++finished; });
  // Both projects are asked before either has answered. The test stops here otherwise, since the
  // indexes below would run past the list.
  ASSERT_EQ(pending.size(), 2);
  pending[1](QList<BNote>{note("todo")});
  EXPECT_EQ(finished, 0);
  // A failed answer counts as a reply too, and as the last one outstanding it ends the load.
  pending[0](std::nullopt);
  EXPECT_EQ(finished, 1);
}

TEST(StatsSheet, TheSheetCountsThenShowsTilesAndLinesAndClosesItself) {
  FakeBoardWindowModel m;
  m.projects_ = {project("a", "Alpha"), project("b", "Beta")};
  m.lists_["a"] = {note("todo", kThisWeek), note("done", kLastMonth, kThisWeek, 1)};
  m.lists_["b"] = {note("review")};
  // Set before the host exists, so the host has to pick up a sheet that is already open when it is
  // built.
  m.setSheet(BoardSheet{BoardSheet::Kind::stats, {}});
  QWidget root;
  root.resize(900, 700);
  // Declared after the model and the root widget, so it is destroyed before both and leaves its
  // parent before the parent deletes its children.
  CloudSheet host(m, &root);
  host.setGeometry(root.rect());
  auto* sheet = qobject_cast<StatsSheet*>(host.page());
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(sheet->rows());
  EXPECT_EQ(sheet->rows()->size(), 2);
  EXPECT_EQ(sheet->rows()->first().name, "Alpha");
  EXPECT_EQ(sheet->total().made, 3);
  EXPECT_EQ(host.card()->width(), CloudSheet::kCardWidth);
  EXPECT_EQ(host.card()->accessibleName(), "Your stats");
  for (QLabel* l : sheet->findChildren<QLabel*>()) EXPECT_NE(l->text(), "Counting…");

  // Its Close button, the veil while busy, then the veil.
  m.setSheet(BoardSheet{BoardSheet::Kind::plugins, {}});
  EXPECT_EQ(host.card()->accessibleName(), "Plugins");
  EXPECT_EQ(host.card()->width(), CloudSheet::kCardWidth);
  // While the sheet is busy a click on the veil must leave it open; the same click closes it once
  // the flag is cleared.
  m.sheetBusy_ = true;
  host.clickVeil();
  EXPECT_TRUE(m.sheet_);
  m.sheetBusy_ = false;
  host.clickVeil();
  EXPECT_FALSE(m.sheet_);
  EXPECT_FALSE(host.isVisible());
  EXPECT_FALSE(host.page());
}

TEST(StatsSheet, ASheetsFirstFieldTakesTheKeysWhenItAppears) {
  // A page with two fields, standing for the sign-in sheet's address and the like.
  CloudSheet::PageMaker kept = CloudSheet::pageMaker(BoardSheet::Kind::signIn);
  QLineEdit* address = nullptr;
  CloudSheet::pageMaker(BoardSheet::Kind::signIn) = [&](BoardWindowModel&, const BoardSheet&, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    address = new QLineEdit(page);
    column->addWidget(address);
    column->addWidget(new QLineEdit(page));
    return page;
  };
  FakeBoardWindowModel m;
  QWidget root;
  root.resize(900, 700);
  auto* other = new QLineEdit(&root);  // where the keys were before
  // Gives the focus to a field outside the sheet first, so the check below proves that opening the
  // sheet moved it.
  other->setFocus();
  CloudSheet host(m, &root);
  m.setSheet(BoardSheet{BoardSheet::Kind::signIn, {}});
  ASSERT_TRUE(address);
  // The root is never shown, so no field can hold the real keyboard focus. focusWidget() still
  // tells which child last asked for it.
  EXPECT_EQ(root.focusWidget(), address);
  m.setSheet(std::nullopt);
  CloudSheet::pageMaker(BoardSheet::Kind::signIn) = kept;
}
