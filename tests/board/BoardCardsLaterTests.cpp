#include "FakeBoardWindowModel.h"

#include "board/window/BoardViewsColumns.h"
#include "board/window/BoardViewsMain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

namespace {

BNote cardKesp(qint64 id, const QString& text) {
  BNote n;
  n.edit().id = id;
  n.edit().status = QStringLiteral("todo");
  n.edit().text = text;
  n.edit().time = QStringLiteral("2025-03-04T10:20:30.456Z");
  return n;
}

}  // namespace

// A card's face made when it is first needed, and its height taken from its
// title and parts alone, are those of the card made at once.
TEST(BoardCardsLater, FacesAndHeightsMadeLaterAreTheCardsOwn) {
  QList<BNote> notes;
  const auto add = [&](const std::function<void(BNote&)>& change) {
    BNote n = cardKesp(notes.size() + 1, QStringLiteral("The menu does not open\nsteps"));
    change(n);
    notes << n;
  };
  add([](BNote&) {});
  add([](BNote& n) { n.edit().title = QStringLiteral("A title of its own that runs on well past what one line of a card holds"); });
  add([](BNote& n) { n.edit().title = QString("word ").repeated(60); });  // cut at two lines
  add([](BNote& n) { n.edit().tag = QStringLiteral("ui"); });
  add([](BNote& n) { n.edit().tag = QString(); });  // an empty tag still makes a chip
  add([](BNote& n) { n.edit().area = QStringLiteral("Settings panel with a very long area name that is cut"); });
  add([](BNote& n) {
    n.edit().tag = QStringLiteral("bug");
    n.edit().area = QStringLiteral("Menu");
    n.edit().shot = QStringLiteral("shots/1.png");
  });
  add([](BNote& n) { n.edit().shot = QStringLiteral("shots/2.png"); });
  add([](BNote& n) { n.edit().status = QStringLiteral("suggested"); });
  add([](BNote& n) {
    n.edit().status = QStringLiteral("suggested");
    n.edit().tag = QStringLiteral("idea");
    n.edit().shot = QStringLiteral("shots/3.png");
    n.edit().text = QString("long ").repeated(30);
  });
  add([](BNote& n) {
    n.edit().status = QStringLiteral("done");
    n.edit().comments = {BComment{}};
    n.edit().more.edit().owner = QStringLiteral("ana");
    n.edit().priority = 2;
  });
  add([](BNote& n) { n.edit().text = QString(); });  // "Untitled"
  // A short first line over a long text; an empty title over a long first line.
  add([](BNote& n) { n.edit().text = QStringLiteral("Short\n") + QString("more ").repeated(40); });
  add([](BNote& n) {
    n.edit().title = QString();
    n.edit().text = QString("first ").repeated(30) + QStringLiteral("\nrest");
  });
  add([](BNote& n) { n.edit().text = QStringLiteral("Zażółć gęślą jaźń, 漢字の題名がとても長い場合はどうなるでしょうか ☃ 😀"); });

  CardListModel cards;
  cards.setNotes(notes, {}, std::nullopt);
  CardTitles titles;
  // Far from view, the same cards at the height guessed from the title's
  // length, as the title made whole would guess it.
  CardListModel far;
  far.setNotes(notes, {}, std::nullopt);
  CardTitles farTitles;
  for (int row = 0; row < notes.size(); ++row) {
    SCOPED_TRACE(row);
    CardTitles guessing;
    guessing.guessing = true;
    EXPECT_EQ(far.cardHeight(row, farTitles, false, false),
              cardHeight(notes[row].titleText(), cardShape(notes[row]), kCardWidth, guessing));
    EXPECT_FALSE(far.faceMade(row)) << "a guess needs no face";
    const CardFace eager = BoardMainTexts::cardFace(notes[row]);
    EXPECT_EQ(cardShape(notes[row]), cardShape(eager));
    EXPECT_EQ(cards.cardHeight(row, titles, false, true), static_cast<int>(layoutCard(eager, kCardWidth, false).height));
    EXPECT_FALSE(cards.faceMade(row)) << "a height needs no face";
    EXPECT_EQ(cards.face(row), eager);
    EXPECT_TRUE(cards.faceMade(row));
    // The dismissing card, the one sized from its face.
    EXPECT_EQ(cards.cardHeight(row, titles, true, true), static_cast<int>(layoutCard(eager, kCardWidth, true).height));
    // A card measured near view keeps its title's lines for its paint: the
    // paint lays it out as the card made at once.
    CardTitles kept;
    kept.keepLines = true;
    EXPECT_EQ(cardHeight(eager.title, cardShape(eager), kCardWidth, kept),
              static_cast<int>(layoutCard(eager, kCardWidth, false).height));
    kept.keepLines = false;
    EXPECT_EQ(layoutCard(eager, kCardWidth, false, &kept).titleLines, layoutCard(eager, kCardWidth, false).titleLines);
  }
}

// A search's result that keeps cards far from view keeps their guessed
// heights rather than reading their kesps to guess again, and each kept
// guess is still counted and measured later, to the card's own height.
TEST(BoardCardsLater, GuessesASearchKeepsAreStillMeasured) {
  QList<BNote> notes;
  for (int i = 1; i <= 200; ++i)
    notes << cardKesp(i, i % 2 ? QStringLiteral("WMW MWM ").repeated(4) + QString::number(i)
                               : QStringLiteral("ill fill ").repeated(7) + QString::number(i));
  CardListModel cards;
  cards.setNotes(notes, {}, std::nullopt);
  CardTitles titles;
  for (int row = 0; row < notes.size(); ++row) cards.cardHeight(row, titles, false, false);
  ASSERT_TRUE(cards.guessed());
  QList<BNote> kept;
  for (int i = 0; i < notes.size(); i += 3) kept << notes[i];
  cards.setNotes(kept, {}, std::nullopt);
  EXPECT_TRUE(cards.guessed()) << "the kept guesses wait to be measured";
  for (int turn = 0; cards.guessed() && turn < 1000; ++turn) cards.measureSome(titles, 1000);
  ASSERT_FALSE(cards.guessed());
  CardTitles fresh;
  for (int row = 0; row < kept.size(); ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(cards.cardHeight(row, titles, false, false),
              cardHeight(kept[row].titleText(), cardShape(kept[row]), kCardWidth, fresh));
  }
}

// Cards far below what a column shows are laid out at a guessed height and
// measured later, between events; each then takes its own height, the
// cards stack without gaps or overlaps, and the card at the top stays where
// it showed.
TEST(BoardCardsLater, CardsMeasuredLateTakeTheirPlaces) {
  FakeBoardWindowModel m;
  // Titles whose length misleads the guess both ways: narrow letters that
  // fit one line though long, wide ones that break though short.
  for (int i = 1; i <= 900; ++i) {
    QString title = i % 3 == 0   ? QStringLiteral("ill fill ").repeated(7) + QString::number(i)
                    : i % 3 == 1 ? QStringLiteral("WMW MWM ").repeated(4) + QString::number(i)
                                 : QStringLiteral("The menu does not open %1").arg(i);
    m.notes_ << cardKesp(i, title);
  }
  m.columnStatuses_ = {QStringLiteral("todo")};
  BoardMain main(m);
  main.resize(1200, 700);
  main.show();
  QCoreApplication::sendPostedEvents();
  CardList* list = main.columns()->column(QStringLiteral("todo"))->list();
  CardListModel* cards = list->cards();
  // The layout the scroll bar's arrival asked for.
  list->doItemsLayout();
  ASSERT_TRUE(cards->guessed()) << "the far cards start at a guessed height";
  // Cards are sized at the width they are painted at: the column's inside
  // less its scroll bar, narrower than a column without one.
  ASSERT_TRUE(list->verticalScrollBar()->isVisible());
  ASSERT_EQ(cards->cardWidth(), list->viewport()->width());
  ASSERT_LT(cards->cardWidth(), kCardWidth);
  const auto laidOut = [&](int row) {
    return static_cast<int>(layoutCard(cards->face(row), list->visualRect(cards->index(row)).width(), false).height);
  };
  const auto gap = [&](int row) { return list->visualRect(cards->index(row)).height() - laidOut(row); };
  const int kGap = gap(0);
  int wrong = 0;
  for (int row = 0; row < cards->rowCount(); ++row) wrong += gap(row) != kGap;
  ASSERT_GT(wrong, 0) << "some guesses are off, or the test shows nothing";

  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 3);
  const QModelIndex top = list->indexAt(QPoint(1, 1));
  ASSERT_TRUE(top.isValid());
  const int topAt = list->visualRect(top).top();
  QElapsedTimer t;
  t.start();
  while (cards->guessed() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // The last measuring turn's layout.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  ASSERT_FALSE(cards->guessed());

  for (int row = 0; row < cards->rowCount(); ++row) {
    const QRect r = list->visualRect(cards->index(row));
    ASSERT_EQ(r.height() - laidOut(row), kGap) << "row " << row;
    if (row > 0) {
      ASSERT_EQ(r.top(), list->visualRect(cards->index(row - 1)).bottom() + 1) << "row " << row;
    }
  }
  EXPECT_EQ(list->indexAt(QPoint(1, 1)), top);
  EXPECT_EQ(list->visualRect(top).top(), topAt);
}

// A column opened empty, as the board window opens before its list comes,
// and then filled past its height, lays its cards out at the width its
// scroll bar leaves from the first layout: the bar's arrival finds them at
// that width already, rather than laid out whole at the wider one and again.
TEST(BoardCardsLater, AColumnFilledAfterItOpenedEmptyIsLaidOutForItsScrollBarAtOnce) {
  FakeBoardWindowModel m;
  m.columnStatuses_ = {QStringLiteral("todo")};
  BoardMain main(m);
  main.resize(1200, 700);
  main.show();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  CardList* list = main.columns()->column(QStringLiteral("todo"))->list();
  ASSERT_FALSE(list->verticalScrollBar()->isVisible());

  struct BarArrival : QObject {
    CardList* list = nullptr;
    int seen = 0;
    QList<std::pair<qreal, int>> widths;  // the cards' and the inside's, when the inside narrowed
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() != QEvent::Resize) return false;
      const auto* r = static_cast<QResizeEvent*>(e);
      if (r->oldSize().width() > r->size().width() && list->cards()->rowCount() > 0)
        widths.append({list->cards()->cardWidth(), r->size().width()});
      return false;
    }
  } arrival;
  arrival.list = list;
  list->viewport()->installEventFilter(&arrival);

  for (int i = 1; i <= 300; ++i) m.notes_ << cardKesp(i, QStringLiteral("The menu does not open %1").arg(i));
  m.record(QStringLiteral("list"));
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  list->viewport()->removeEventFilter(&arrival);

  ASSERT_TRUE(list->verticalScrollBar()->isVisible());
  ASSERT_FALSE(arrival.widths.isEmpty()) << "the bar's arrival narrowed nothing, or the test shows nothing";
  for (const auto& [cards, inside] : arrival.widths) EXPECT_EQ(cards, inside);
  EXPECT_EQ(list->cards()->cardWidth(), list->viewport()->width());
}
