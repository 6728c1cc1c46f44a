// The main area's widgets over a scripted model: top bar, filter bar,
// columns with their cards and drops, the per-status actions and the list,
// each layout's view made only when that layout first shows.
#include "FakeBoardWindowModel.h"

#include "board/window/BoardFirstProject.h"
#include "board/window/BoardViewsColumns.h"
#include "board/window/BoardViewsInbox.h"
#include "board/window/BoardViewsList.h"
#include "board/window/BoardViewsMain.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>

#include <algorithm>
#include <functional>

namespace {

BNote kesp(qint64 id, QString status, qint64 priority = 0) {
  BNote n;
  n.edit().id = id;
  n.edit().status = std::move(status);
  n.edit().priority = priority;
  n.edit().text = QStringLiteral("Kesp %1\nwhat went wrong").arg(id);
  return n;
}

struct MainFixture : ::testing::Test {
  FakeBoardWindowModel m;
  void SetUp() override {
    m.notes_ = {kesp(1, "todo", 2), kesp(2, "todo"), kesp(3, "review"), kesp(4, "done"), kesp(5, "suggested")};
    m.columnStatuses_ = {"suggested", "backlog", "todo", "progress", "review", "done"};
    StatusCopy::confirm() = [this](const BulkAction& a) {
      asked << a.message;
      return answer;
    };
  }
  QStringList asked;
  bool answer = true;
};

TEST_F(MainFixture, TopBarContentAndEmptyBoard) {
  BoardMain main(m);
  main.resize(1200, 700);
  main.show();
  EXPECT_EQ(main.title(), "Active");
  EXPECT_EQ(main.count(), 5);
  EXPECT_EQ(main.content(), BoardMain::Content::columns);
  EXPECT_FALSE(main.groupSeg()->isVisibleTo(&main));  // no grouping in the board layout

  m.setLayout("list");
  EXPECT_EQ(main.content(), BoardMain::Content::list);
  EXPECT_TRUE(main.groupSeg()->isVisibleTo(&main));
  EXPECT_EQ(main.groupSeg()->on(), "status");

  m.notes_.clear();
  m.setLayout("list");
  EXPECT_EQ(main.content(), BoardMain::Content::empty);
  EXPECT_EQ(main.emptyTexts().title, "No open kesps");
  m.setLayout("board");
  EXPECT_EQ(main.content(), BoardMain::Content::columns);  // empty columns, no message

  EXPECT_EQ(BoardMain::contentFor(false, true, "list"), BoardMain::Content::nothing);
}

TEST_F(MainFixture, ALayoutsViewIsMadeWhenItFirstShowsAndKept) {
  m.projects_.clear();  // so the first-project button stands over the content
  BoardMain main(m);
  auto* first = new FirstProjectButton(m, &main);
  main.resize(1200, 700);
  main.show();
  EXPECT_EQ(main.findChildren<BoardList*>(Qt::FindDirectChildrenOnly).size(), 0) << "opened on the board layout";
  ASSERT_EQ(main.findChildren<BoardColumns*>(Qt::FindDirectChildrenOnly).size(), 1);
  BoardColumns* columns = main.columns();
  EXPECT_TRUE(columns->isVisible());

  m.setLayout("list");
  ASSERT_EQ(main.findChildren<BoardList*>(Qt::FindDirectChildrenOnly).size(), 1);
  BoardList* list = main.list();
  EXPECT_TRUE(list->isVisible());
  EXPECT_FALSE(columns->isVisible());
  EXPECT_EQ(list->geometry(), columns->geometry());
  EXPECT_EQ(list->rows()->rowCount(), 5 + 4);
  const QObjectList order = main.children();
  EXPECT_LT(order.indexOf(list), order.indexOf(first)) << "the button stays over the list made after it";

  m.setLayout("board");
  EXPECT_EQ(main.columns(), columns);
  EXPECT_EQ(main.list(), list);
  EXPECT_TRUE(columns->isVisible());
  EXPECT_FALSE(list->isVisible());
  EXPECT_EQ(main.findChildren<BoardList*>(Qt::FindDirectChildrenOnly).size(), 1);
}

TEST_F(MainFixture, SegPicksAlsoTheChosenItem) {
  QStringList picked;
  Seg seg(BoardMainTexts::layoutItems(), [&](const QString& k) { picked << k; });
  seg.setOn("board");
  const auto rects = seg.itemRects();
  for (const QRectF& r : {rects[1], rects[1], rects[0]}) {
    QMouseEvent release(QEvent::MouseButtonRelease, r.center(), seg.mapToGlobal(r.center()), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&seg, &release);
  }
  EXPECT_EQ(picked, (QStringList{"board", "board", "list"}));
}

TEST_F(MainFixture, SearchReturnTurnsFieldWordsIntoConditions) {
  FilterBar bar(m);
  bar.search()->setText("tag:idea slow");
  emit bar.search()->textEdited("tag:idea slow");
  EXPECT_EQ(m.query_.text, "tag:idea slow");
  EXPECT_TRUE(m.query_.fields.value("tag").isEmpty());
  emit bar.search()->returnPressed();
  EXPECT_EQ(m.query_.fields.value("tag"), QStringList{"idea"});
  EXPECT_EQ(m.query_.text, "slow");
}

TEST_F(MainFixture, FilterBarClicks) {
  m.query_ = BQuery({{"status", {"todo"}}}, "slow");
  QStringList menus;
  m.setPresentMenu([&](const QString& kind, qint64, const QString& anchor) { menus << kind + " " + anchor; });
  FilterBar bar(m);
  bar.resize(1400, 40);
  bar.show();
  bar.sync();
  const auto rects = bar.chipRects();
  ASSERT_EQ(bar.chips().size(), 6);
  bar.clickAt(QPointF(rects[1].left() + 10, rects[1].center().y()));  // the unset Tag chip
  EXPECT_EQ(menus, QStringList{"filter:tag filter:tag"});
  bar.clickAt(QPointF(rects[0].right() - 8, rects[0].center().y()));  // the × of Status
  bar.clickAt(QPointF(rects[5].left() + 10, rects[5].center().y()));  // the Text chip
  bar.clickAt(bar.clearRect().center());
  EXPECT_EQ(m.calls, (QStringList{"clearFilter status", "focusSearch", "clearFilter "}));
}

TEST_F(MainFixture, ColumnsFoldAndALoneColumnStaysOpen) {
  BoardColumns cols(m);
  cols.resize(1600, 600);
  cols.show();
  cols.setNotes(m.notes_);
  ASSERT_NE(cols.column("done"), nullptr);
  cols.column("done")->fold();
  EXPECT_EQ(m.folded_, QSet<QString>{"done"});
  cols.setNotes(m.notes_);
  ASSERT_EQ(cols.foldedColumns().size(), 1);
  EXPECT_EQ(cols.foldedColumns()[0]->toolTip(), "Show Done");
  QMouseEvent click(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(cols.foldedColumns()[0], &click);
  EXPECT_TRUE(m.folded_.isEmpty());

  m.folded_ = {"done"};
  m.columnStatuses_ = {"done"};
  cols.setNotes(m.notes_);
  EXPECT_TRUE(cols.foldedColumns().isEmpty());
  ASSERT_NE(cols.column("done"), nullptr);
}

TEST_F(MainFixture, DropsChangeStatusOnlyForDragsFromTheBoard) {
  BoardColumns cols(m);
  cols.resize(1600, 600);
  cols.show();
  cols.setNotes(m.notes_);
  ColumnView* done = cols.column("done");
  ASSERT_NE(done, nullptr);

  QMimeData outside;
  outside.setText("1");
  QDragEnterEvent enter(QPoint(10, 100), Qt::MoveAction, &outside, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(done, &enter);
  EXPECT_FALSE(enter.isAccepted());
  QDropEvent dropOutside(QPointF(10, 100), Qt::MoveAction, &outside, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(done, &dropOutside);
  EXPECT_TRUE(m.calls.isEmpty());

  std::unique_ptr<QMimeData> ours(cols.column("todo")->list()->cards()->mimeData({cols.column("todo")->list()->cards()->index(0)}));
  EXPECT_EQ(ours->text(), "1");
  QDragEnterEvent enterOurs(QPoint(10, 100), Qt::MoveAction, ours.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(done, &enterOurs);
  EXPECT_TRUE(enterOurs.isAccepted());
  EXPECT_TRUE(done->dropOn());
  QDropEvent drop(QPointF(10, 100), Qt::MoveAction, ours.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(done, &drop);
  EXPECT_EQ(m.calls, (QStringList{"postStatus 1 done", "toast KESP-1 moved to Done"}));
  EXPECT_FALSE(done->dropOn());
}

// The cards' list paints the column's fill itself; while a card is dragged
// over the column its tint must show between the cards as in the column's
// head, and the plain fill again once the drag leaves.
TEST_F(MainFixture, ColumnFillShowsBetweenCardsAlsoWhileTinted) {
  BoardColumns cols(m);
  cols.resize(1600, 600);
  cols.show();
  cols.setNotes(m.notes_);
  ColumnView* todo = cols.column("todo");
  ASSERT_NE(todo, nullptr);
  CardList* list = todo->list();
  const QRect first = list->visualRect(list->cards()->index(0));
  const QPoint gap = list->viewport()->mapTo(todo, QPoint(first.center().x(), first.bottom() - 3));
  const QPoint head(todo->width() / 2, 4);
  const auto pixels = [&] {
    const QImage shot = todo->grab().toImage();
    return std::pair(shot.pixel(head), shot.pixel(gap));
  };
  const auto plain = pixels();
  EXPECT_EQ(plain.first, plain.second);

  std::unique_ptr<QMimeData> ours(list->cards()->mimeData({list->cards()->index(0)}));
  QDragEnterEvent enter(QPoint(10, 100), Qt::MoveAction, ours.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(todo, &enter);
  ASSERT_TRUE(todo->dropOn());
  const auto tinted = pixels();
  EXPECT_NE(tinted.first, plain.first);
  EXPECT_EQ(tinted.first, tinted.second);

  QDragLeaveEvent leave;
  QApplication::sendEvent(todo, &leave);
  EXPECT_EQ(pixels(), plain);
}

// A card's position in the board's order comes from where its column starts
// and its row: whatever the folds and the shown kesps, the card clicked is the
// one the selection then marks, and no other.
TEST_F(MainFixture, AClickedCardIsTheOneShownSelected) {
  m.notes_ = {kesp(1, "todo", 2), kesp(2, "todo"), kesp(3, "review"), kesp(4, "done"), kesp(5, "suggested"),
              kesp(6, "todo"),    kesp(7, "review"), kesp(8, "progress"), kesp(9, "suggested")};
  struct Case {
    const char* name;
    QSet<QString> folded;
    QList<qint64> shown;  // the kesps shown, as a search leaves them
  };
  const Case cases[] = {
      {"all open", {}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"a fold before later columns", {"suggested"}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"folds between", {"todo", "review"}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"narrowed by a search", {"progress"}, {2, 3, 6, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.folded_ = c.folded;
    QList<BNote> shown;
    for (const BNote& n : m.notes_)
      if (c.shown.contains(n->id)) shown << n;
    BoardColumns cols(m);
    cols.resize(1800, 800);
    cols.show();
    m.sel_ = -1;
    cols.setNotes(shown);
    int clicked = 0;
    for (ColumnView* column : cols.openColumns()) {
      CardList* list = column->list();
      for (int row = 0; row < list->cards()->rowCount(); ++row) {
        const qint64 id = list->cards()->notes()[row]->id;
        const QRect card = list->visualRect(list->cards()->index(row));
        const CardLayout l = layoutCard(BoardMainTexts::cardFace(list->cards()->notes()[row]), card.width(), false);
        m.calls.clear();
        list->clickAt(card.topLeft() + l.title.center().toPoint());
        ASSERT_EQ(m.calls.value(1), QStringLiteral("openIssue %1").arg(id));
        cols.setNotes(shown);
        for (ColumnView* other : cols.openColumns()) {
          CardListModel* cards = other->list()->cards();
          for (int r = 0; r < cards->rowCount(); ++r)
            EXPECT_EQ(cards->index(r).data(CardListModel::SelectedRole).toBool(), cards->notes()[r]->id == id)
                << "clicked KESP-" << id << ", KESP-" << cards->notes()[r]->id;
        }
        ++clicked;
      }
    }
    EXPECT_GT(clicked, 0);
  }
}

TEST_F(MainFixture, CardClicksAndControls) {
  QStringList menus;
  m.setPresentMenu([&](const QString& kind, qint64 n, const QString& anchor) { menus << QStringLiteral("%1 %2 %3").arg(kind).arg(n).arg(anchor); });
  BoardColumns cols(m);
  cols.resize(1800, 800);
  cols.show();
  cols.setNotes(m.notes_);
  CardList* todo = cols.column("todo")->list();
  const QRect first = todo->visualRect(todo->cards()->index(0));
  const CardLayout l = layoutCard(BoardMainTexts::cardFace(m.notes_[0]), first.width(), false);

  todo->clickAt(first.topLeft() + l.cancel.center().toPoint());
  ASSERT_EQ(m.calls.size(), 2);
  EXPECT_EQ(m.calls[0], "postStatus 1 canceled");
  EXPECT_EQ(m.calls[1], "toast Canceled KESP-1");
  ASSERT_TRUE(m.toastAction_);
  EXPECT_EQ(m.toastAction_->label, "Undo");
  m.toastAction_->act();
  EXPECT_EQ(m.calls.last(), "postStatus 1 todo");

  todo->clickAt(first.topLeft() + l.prio.center().toPoint());
  EXPECT_EQ(menus, QStringList{"priority 1 priority:1"});

  m.calls.clear();
  todo->clickAt(first.topLeft() + l.title.center().toPoint());
  EXPECT_EQ(m.calls, (QStringList{"setSel 1", "openIssue 1"}));  // suggested comes first in the order

  CardList* suggested = cols.column("suggested")->list();
  const QRect card = suggested->visualRect(suggested->cards()->index(0));
  const CardFace face = BoardMainTexts::cardFace(m.notes_[4]);
  const CardLayout sl = layoutCard(face, card.width(), false);
  m.calls.clear();
  suggested->clickAt(card.topLeft() + sl.cancel.center().toPoint());  // no cross on a suggested kesp
  EXPECT_NE(m.calls.value(0), "postStatus 5 canceled");
  m.calls.clear();
  suggested->clickAt(card.topLeft() + sl.approve.center().toPoint());
  suggested->clickAt(card.topLeft() + sl.dismiss.center().toPoint());
  EXPECT_EQ(m.calls, (QStringList{"approve 5", "setDismissing 5"}));
  const CardLayout open = layoutCard(face, card.width(), true);
  EXPECT_GT(open.height, sl.height);  // the card grows by the reason field
  m.calls.clear();
  suggested->clickAt(card.topLeft() + open.reasonCancel.center().toPoint());
  EXPECT_EQ(m.calls, QStringList{"setDismissing -1"});
}

TEST_F(MainFixture, StatusActionsAskFirstAndSendWhatTheColumnHoldsThen) {
  BoardColumns cols(m);
  cols.resize(1800, 800);
  cols.show();
  cols.setNotes(m.notes_);
  StatusCopy* todo = cols.column("todo")->actions();
  ASSERT_NE(todo, nullptr);
  EXPECT_EQ(todo->entries(), (QStringList{"Copy for agent", "Mark all 2 done\u2026", "Move all 2 to Backlog\u2026", "Cancel all 2\u2026"}));
  EXPECT_EQ(todo->toolTip(), "Copy the Todo kesps for your agent (c)");
  EXPECT_EQ(cols.column("done")->actions()->entries(), QStringList{"Copy for agent"});
  EXPECT_FALSE(cols.column("backlog")->actions()->isVisibleTo(cols.column("backlog")));  // empty column

  todo->choose("Copy for agent");
  EXPECT_EQ(m.calls, QStringList{"copyStatus todo"});

  m.calls.clear();
  answer = false;
  todo->choose("Cancel all 2\u2026");
  EXPECT_EQ(asked, QStringList{"Cancel all 2?"});
  EXPECT_TRUE(m.calls.isEmpty());

  // A refresh while the alert is open moved KESP-2 out of Todo.
  answer = true;
  StatusCopy::confirm() = [&](const BulkAction&) {
    m.notes_[1].edit().status = "progress";
    cols.setNotes(m.notes_);
    return true;
  };
  m.calls.clear();
  todo->choose("Mark all 2 done\u2026");
  EXPECT_EQ(m.calls, (QStringList{"postStatus 1 done", "toast 1 kesp is Done"}));
}

TEST_F(MainFixture, ItemModelsPassTheTester) {
  CardListModel cards;
  QAbstractItemModelTester t1(&cards, QAbstractItemModelTester::FailureReportingMode::Fatal);
  cards.setNotes(m.notes_, {}, std::nullopt);
  cards.setNotes({}, {}, std::nullopt);
  BoardListModel rows;
  QAbstractItemModelTester t2(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  rows.setGroups({BGroup{"todo", "Todo", "todo", std::nullopt, {m.notes_[0]}}});
  EXPECT_EQ(rows.rowCount(), 2);
}

// Each announced change reaches the columns and the list; a change of the
// selection alone lays nothing out again, and a changed kesp is the only row
// told, so ten thousand kesps are not read again for one.
TEST_F(MainFixture, CardsAndRowsRedoOnlyWhatChanged) {
  BoardMain main(m);
  main.resize(1200, 700);
  main.show();
  CardListModel* todo = main.columns()->column("todo")->list()->cards();
  QSignalSpy resets(todo, &QAbstractItemModel::modelReset);
  QSignalSpy rows(todo, &QAbstractItemModel::dataChanged);
  QSignalSpy moved(todo, &CardListModel::selectionMoved);

  m.setSel(2);  // after Suggested's card and Todo's first: Todo's second
  EXPECT_EQ(resets.size(), 0);
  EXPECT_EQ(rows.size(), 0);
  EXPECT_EQ(moved.size(), 1);
  EXPECT_EQ(todo->index(1).data(CardListModel::SelectedRole).toBool(), true);
  m.setQuery(BQuery(QStringLiteral("wrong")));  // a key in the search field
  EXPECT_EQ(resets.size() + rows.size(), 0);

  // One kesp's title changes: only its card is told, with its new face.
  m.notes_[1].edit().text = QStringLiteral("Kesp 2 renamed\nwhat went wrong");
  m.setSel(2);
  EXPECT_EQ(resets.size(), 0);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0][0].value<QModelIndex>().row(), 1);
  EXPECT_EQ(todo->index(1).data().toString(), "Kesp 2 renamed");
  EXPECT_EQ(todo->index(0).data().toString(), "Kesp 1");

  // A kesp leaving the column changes its rows.
  m.notes_[0].edit().status = QStringLiteral("progress");
  m.setSel(2);
  EXPECT_EQ(resets.size(), 1);
  ASSERT_EQ(todo->rowCount(), 1);
  EXPECT_EQ(todo->index(0).data().toString(), "Kesp 2 renamed");

  // The list: a changed kesp tells its row and its group's head, no more.
  BoardListModel list;
  const auto groups = [&] { return m.grouped(m.notes_); };
  list.setGroups(groups());
  QSignalSpy listResets(&list, &QAbstractItemModel::modelReset);
  QSignalSpy listRows(&list, &QAbstractItemModel::dataChanged);
  m.notes_[2].edit().text = QStringLiteral("Kesp 3 renamed");
  list.setGroups(groups());
  EXPECT_EQ(listResets.size(), 0);
  ASSERT_EQ(listRows.size(), 2);
  int row = -1;
  for (int i = 0; i < list.items().size(); ++i)
    if (!list.items()[i].head && list.items()[i].note->id == 3) row = i;
  EXPECT_EQ(listRows[1][0].value<QModelIndex>().row(), row);
  EXPECT_EQ(list.items()[row].face.title, "Kesp 3 renamed");
  m.notes_.removeAt(2);
  list.setGroups(groups());
  EXPECT_EQ(listResets.size(), 1);
}

TEST_F(MainFixture, ListRowsHeadsAndClicks) {
  BoardList list(m);
  list.resize(1200, 600);
  list.show();
  list.setNotes(m.notes_);
  EXPECT_EQ(list.rows()->rowCount(), 5 + 4);  // suggested, todo, review, done heads
  ASSERT_NE(list.actions("todo"), nullptr);
  EXPECT_EQ(list.actions("todo")->entries().size(), 4);

  // A row click selects the row's place in the order, then opens it.
  int row = -1;
  for (int i = 0; i < list.rows()->items().size(); ++i)
    if (!list.rows()->items()[i].head && list.rows()->items()[i].note->id == 3) row = i;
  ASSERT_GE(row, 0);
  m.calls.clear();
  list.clickAt(list.visualRect(list.rows()->index(row)).center());
  EXPECT_EQ(m.calls, (QStringList{QStringLiteral("setSel %1").arg(list.rows()->items()[row].position), "openIssue 3"}));

  const RowFace f = rowFace(m.notes_[3]);
  EXPECT_TRUE(f.titleDim);
  EXPECT_EQ(f.summary, "what went wrong");
}

}  // namespace

namespace {

TEST(BoardInboxView, SectionsInInboxOrderAndClicks) {
  FakeBoardWindowModel m;
  m.projectId_ = "all";
  BProject a;
  a.id = "a";
  a.name = "Alpha";
  BProject b;
  b.id = "b";
  b.name = "Beta";
  m.inbox_ = {BInbox{a, {kesp(4, "todo", 0), kesp(5, "review", 3), kesp(6, "todo", 2)}}, BInbox{b, {}}};
  InboxView view(m);
  view.resize(1000, 600);
  view.show();
  QStringList shown;
  for (const auto& it : view.items()->items())
    shown << (it.kind == InboxModel::Kind::head      ? "head"
              : it.kind == InboxModel::Kind::nothing ? "Nothing open"
                                                     : QString::number(it.note->id));
  EXPECT_EQ(shown, (QStringList{"head", "5", "6", "4", "head", "Nothing open"}));
  EXPECT_EQ(view.items()->total(), 3);

  view.clickAt(view.list()->visualRect(view.items()->index(2)).center());
  EXPECT_EQ(m.calls, QStringList{"selectProject a 6"});
}

}  // namespace

namespace {

// What the shown window holds now, as its backing store keeps it.
QImage shownImage(QWidget& w) {
  return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The window as it paints itself anew.
QImage painted(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// A change told to the window, with the paints it asks for, a turn of the
// ready work (a delayed layout) and the paints that asks for.
void applied(FakeBoardWindowModel& m) {
  emit m.changed();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
}

// The pixels where two pictures of the window differ; -1 when their sizes do.
// An antialiased edge painted at another place in the window may round a
// level apart; a difference of a few levels in a colour channel is the same
// pixel to the eye, a stale or missing paint is far more.
int differing(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return -1;
  constexpr int kSameWithin = 2;
  const auto apart = [](QRgb p, QRgb q) {
    return std::abs(qRed(p) - qRed(q)) > kSameWithin || std::abs(qGreen(p) - qGreen(q)) > kSameWithin ||
           std::abs(qBlue(p) - qBlue(q)) > kSameWithin;
  };
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) n += apart(ra[x], rb[x]);
  }
  return n;
}

// A scroll step repaints only what it left out of date. After every step the
// window must show what a fresh paint of the whole window shows, also where
// a selected card's glow or the spotlight ring reaches past its row, and
// under the list's pinned group head. Steps of a few points make thin strips
// that split cards and gaps at every offset.
TEST(BoardScrollPaint, ScrolledWindowShowsWhatAFreshPaintShows) {
  struct Case {
    const char* layout;
    int step;
    int steps;
  };
  const Case cases[] = {{"board", 3, 140}, {"board", 43, 30}, {"board", -5, 90},
                        {"list", 3, 140},  {"list", 43, 30},  {"list", -5, 90}};
  // The spotlight ring pulses; here it holds one look, so two paints agree.
  struct StillPulse {
    StillPulse() { SpotPulse::clock() = [] { return qint64(0); }; }
    ~StillPulse() { SpotPulse::clock() = nullptr; }
  } still;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.layout << " step " << c.step);
    FakeBoardWindowModel m;
    for (int i = 1; i <= 120; ++i) {
      BNote n = kesp(i, i % 2 ? "backlog" : "todo", i % 5);
      if (i % 3 == 0) n.edit().tag = QStringLiteral("ui");
      if (i % 4 == 0) n.edit().area = QStringLiteral("Settings panel");
      if (i % 5 == 0) n.edit().text = QStringLiteral("A longer title that takes the card's second line and more, cut at its tail");
      m.notes_ << n;
    }
    m.layout_ = QString::fromLatin1(c.layout);
    m.sel_ = 9;
    m.spotlight_ = 15;
    BoardMain main(m);
    main.resize(760, 520);
    main.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = m.layout_ == "list" ? main.list()->verticalScrollBar()
                                          : main.columns()->openColumns().value(0)->list()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), std::abs(c.step) * c.steps / 2);
    bar->setValue(c.step > 0 ? 0 : bar->maximum());
    QCoreApplication::sendPostedEvents();
    for (int i = 0; i < c.steps; ++i) {
      bar->setValue(bar->value() + c.step);
      QCoreApplication::sendPostedEvents();
      const QImage shown = shownImage(main);
      ASSERT_EQ(differing(shown, painted(main)), 0)
          << "at scroll position " << bar->value();
    }
  }
}

// A search's result repaints only what it changed: the columns' counts in
// their heads, the cards of the columns whose kesps changed, the filter bar
// when its chips did. After each result, as the window system asks for the
// paints, the window must show what a fresh paint of the whole window shows.
TEST(BoardSearchPaint, AResultShowsWhatAFreshPaintShows) {
  FakeBoardWindowModel m;
  QList<BNote> all;
  for (int i = 1; i <= 90; ++i) {
    BNote n = kesp(i, i % 3 == 0 ? "backlog" : i % 3 == 1 ? "todo" : "review", i % 5);
    if (i % 4 == 0) n.edit().tag = QStringLiteral("ui");
    if (i % 7 == 0) n.edit().text = QStringLiteral("A longer title that takes the card's second line and more, cut at its tail");
    all << n;
  }
  const auto where = [&](const std::function<bool(const BNote&)>& shows) {
    QList<BNote> out;
    for (const BNote& n : all)
      if (shows(n)) out << n;
    return out;
  };
  struct Case {
    const char* name;
    QString typed;
    QList<BNote> shown;
  };
  const Case cases[] = {
      {"narrowed", "l", where([](const BNote& n) { return n->id % 2 == 0; })},
      {"narrowed further, the same chips", "lo", where([](const BNote& n) { return n->id % 6 == 0; })},
      {"a column emptied", "log", where([](const BNote& n) { return n->id % 3 != 1 && n->id % 4 == 0; })},
      {"widened again", "lo", where([](const BNote& n) { return n->id % 5 != 0; })},
      {"nothing", "xyz", {}},
      {"the search cleared", "", all},
  };
  m.notes_ = all;
  m.layout_ = "board";
  m.sel_ = -1;
  BoardMain main(m);
  main.resize(1100, 520);
  main.show();
  QCoreApplication::processEvents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.query_ = BQuery(c.typed);
    m.notes_ = c.shown;
    applied(m);
    ASSERT_EQ(differing(shownImage(main), painted(main)), 0);
  }
}

// The cards keep their texts laid out and cut from one paint to the next: a
// kesp whose title, tag, area or comments changed must show on its card as
// it shows in a window made anew, which keeps nothing yet.
TEST(BoardSearchPaint, AChangedKespShowsWhatANewWindowShows) {
  FakeBoardWindowModel m;
  for (int i = 1; i <= 12; ++i) {
    BNote n = kesp(i, i % 2 ? "todo" : "review", i % 5);
    n.edit().tag = QStringLiteral("ui");
    n.edit().area = QStringLiteral("Sign-in form");
    m.notes_ << n;
  }
  m.layout_ = "board";
  m.sel_ = -1;
  struct Case {
    const char* name;
    std::function<void(BNoteFields&)> change;
  };
  const Case cases[] = {
      {"a title of one line", [](BNoteFields& n) { n.title = QStringLiteral("The button is grey"); }},
      {"a title of two lines, cut",
       [](BNoteFields& n) {
         n.title = QStringLiteral("A longer title that takes the card's second line and more, cut at its tail again");
       }},
      {"another tag", [](BNoteFields& n) { n.tag = QStringLiteral("checkout"); }},
      {"no tag", [](BNoteFields& n) { n.tag.reset(); }},
      {"a longer area, cut",
       [](BNoteFields& n) { n.area = QStringLiteral("The whole sign-in form with its hint and both of its buttons"); }},
      {"a comment", [](BNoteFields& n) { n.comments << BComment{}; }},
      {"the same title as another card's", [](BNoteFields& n) { n.title = QStringLiteral("Kesp 3"); }},
  };
  BoardMain main(m);
  main.resize(1100, 520);
  main.show();
  QCoreApplication::processEvents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The kesps on the screen, each changed in its own way.
    for (const qint64 id : {1, 2, 4}) {
      const auto at = std::find_if(m.notes_.begin(), m.notes_.end(), [&](const BNote& n) { return n->id == id; });
      ASSERT_NE(at, m.notes_.end());
      c.change(at->edit());
    }
    applied(m);
    BoardMain fresh(m);
    fresh.resize(main.size());
    fresh.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(differing(painted(main), painted(fresh)), 0);
  }
}

}  // namespace
