// The main area over the real board program: a card dragged onto the Done
// column changes the stored status, and "c" puts the board's export for an
// agent on the clipboard.
#include "board/window/BoardViews.h"
#include "board/window/BoardViewsColumns.h"
#include "board/window/BoardViewsMain.h"
#include "board/window/BoardViewsMainTexts.h"
#include "board/window/BoardWindow.h"
#include "board/window/BoardWindowModelLive.h"
#include "board/window/BoardWindowURL.h"

#include "app/AppDelegate.h"
#include "platform/Defaults.h"

#include "support/LoopbackServer.h"
#include "LiveBoard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

namespace {

using namespace liveboard;


}  // namespace

TEST(BoardMainLive, DraggingACardToDoneStoresItAndCCopiesTheExport) {
  LiveHome live;
  ASSERT_TRUE(live.ready());
  Board& board = live.board;
  const QString project = live.project;
  QList<qint64> ids;
  for (const char* text : {"Checkout button is cut off", "Price rounds wrong"}) {
    const auto saved = live.save(
                                  QJsonObject{{"text", QString::fromLatin1(text)}, {"status", "todo"}});
    ASSERT_TRUE(saved);
    ids << saved->value(QStringLiteral("id")).toInteger();
  }

  // Made after the LiveHome, the window is also destroyed before it, so the board it was opened on
  // outlives it.
  WindowOnBoard window(board);
  BoardWindowController* c = window.openFromMenu();
  ASSERT_TRUE(c);
  c->model().selectProject(project, std::nullopt);
  c->model().setLayout(QStringLiteral("board"));
  // The kesps reach the window some time after the project is selected. Both conditions are
  // needed: an answering server says nothing yet about the notes, and the two saves above must
  // both be there before a card can be picked.
  ASSERT_TRUE(testsupport::spinUntil(
      [&] { return c->model().server() == BoardWindowModel::Server::ok && c->model().notes().size() == 2; }, kLoadBound));
  BoardMain* main = c->hosting()->main();
  ASSERT_TRUE(main->isVisible());
  ASSERT_EQ(main->content(), BoardMain::Content::columns);

  // The drag as a card gives it: the number with the board's own drag type.
  ColumnView* todo = main->columns()->column(QStringLiteral("todo"));
  ColumnView* done = main->columns()->column(QStringLiteral("done"));
  ASSERT_TRUE(todo && done);
  // The card is found by its id, so the test does not lean on how the column sorts its cards. A
  // row still at -1 stops the test before it is used as an index.
  int row = -1;
  for (int i = 0; i < todo->list()->cards()->notes().size(); ++i)
    if (todo->list()->cards()->notes()[i]->id == ids[0]) row = i;
  ASSERT_GE(row, 0);
  // A model's mimeData hands a new object to its caller, so the test has to delete it.
  std::unique_ptr<QMimeData> mime(todo->list()->cards()->mimeData({todo->list()->cards()->index(row)}));
  ASSERT_TRUE(mime->hasFormat(kKespDragType));
  const auto kesp = c->model().note(ids[0]);
  ASSERT_TRUE(kesp.has_value());
  // The drop's text goes straight to the column without drag events, which is why the drag type is
  // checked separately above. The kesp looked up before this serves the failure message.
  EXPECT_TRUE(done->dropItems({mime->text()})) << (*kesp)->status.toStdString() << " " << mime->text().toStdString();
  EXPECT_EQ(c->model().toastText(), QStringLiteral("KESP-%1 moved to Done").arg(ids[0]));
  // Asks the board itself and not the window's model, so a status changed just in the window does
  // not pass. A failed call or an unknown id gives an empty string, which lets the wait below go
  // on polling.
  const auto stored = [&]() -> QString {
    const auto list = board.call(QStringLiteral("/__notes/p/") + project + QStringLiteral("/list"));
    if (!list) return {};
    for (const auto v : list->value(QStringLiteral("notes")).toArray())
      if (v.toObject().value(QStringLiteral("id")).toInteger() == ids[0])
        return v.toObject().value(QStringLiteral("status")).toString();
    return {};
  };
  EXPECT_TRUE(testsupport::spinUntil([&] { return stored() == QLatin1String("done"); }, kLoadBound)) << stored().toStdString();
  // The column is looked up anew on each turn, so the wait does not rest on the pointer taken
  // before the refresh.
  EXPECT_TRUE(testsupport::spinUntil(
      [&] { return main->columns()->column(QStringLiteral("done"))->column().notes.size() == 1; }, kLoadBound));

  // "c" with no kesp open copies the Todo kesps for an agent.
  QGuiApplication::clipboard()->clear();
  c->window()->activateWindow();
  QKeyEvent key(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
  // Not into the search field: there "c" is typing.
  if (QWidget* f = c->window()->focusWidget()) f->clearFocus();
  QApplication::sendEvent(c->window(), &key);
  EXPECT_TRUE(testsupport::spinUntil(
      [&] { return QGuiApplication::clipboard()->text().contains(QStringLiteral("KESP-%1").arg(ids[1])); }, kLoadBound))
      << QGuiApplication::clipboard()->text().toStdString();

  // The shared controller and the standard defaults outlive a test body. Both are let go here,
  // while the window and the LiveHome still exist, so the next test starts with its own.
  BoardWindowController::closeShared();
  Defaults::setStandard(nullptr);
}

// A status chosen from a card's context menu moves the card to its new
// column once the board has it, with the columns' counts; the move stores
// no comment, so the card shows none.
TEST(BoardMainLive, AStatusFromTheContextMenuMovesTheCardAtOnceWithoutAComment) {
  LiveHome live;
  ASSERT_TRUE(live.ready());
  const auto saved = live.save(QJsonObject{{"text", "Banner hides the menu"}, {"status", "todo"}});
  ASSERT_TRUE(saved);
  const qint64 id = saved->value(QStringLiteral("id")).toInteger();

  WindowOnBoard window(live.board);
  BoardWindowController* c = window.openFromMenu();
  ASSERT_TRUE(c);
  c->model().selectProject(live.project, std::nullopt);
  c->model().setLayout(QStringLiteral("board"));
  ASSERT_TRUE(testsupport::spinUntil(
      [&] { return c->model().server() == BoardWindowModel::Server::ok && c->model().notes().size() == 1; }, kLoadBound));
  BoardMain* main = c->hosting()->main();
  ColumnView* todo = main->columns()->column(QStringLiteral("todo"));
  ColumnView* progress = main->columns()->column(QStringLiteral("progress"));
  ASSERT_TRUE(todo && progress);
  // Kept from before the move, to show afterwards that the card changed columns without any change
  // of the selection.
  const int sel = c->model().sel();

  // The menu is built but not opened. It must live until the action found in it has been
  // triggered, as its submenu's actions go with it.
  std::unique_ptr<QMenu> menu(noteMenu(c->model(), todo->list()->cards()->notes().at(0), nullptr));
  // The action is found by the labels a person reads, first "Status", then "In Progress". A label
  // that no longer matches leaves this null and stops the test before the trigger.
  QAction* inProgress = nullptr;
  for (QAction* a : menu->actions())
    if (a->menu() && a->text() == QLatin1String("Status"))
      for (QAction* s : a->menu()->actions())
        if (s->text() == QLatin1String("In Progress")) inProgress = s;
  ASSERT_TRUE(inProgress);
  inProgress->trigger();

  // Both columns are checked together: a card shown in both, or gone from both, does not pass.
  EXPECT_TRUE(testsupport::spinUntil(
      [&] { return progress->column().notes.size() == 1 && todo->column().notes.isEmpty(); }, kLoadBound))
      << "the card stays in Todo until the selection moves";
  EXPECT_EQ(c->model().sel(), sel);
  ASSERT_EQ(progress->list()->cards()->notes().size(), 1);
  // Taken from the In Progress column's own cards, so the face checked below is made from what
  // that column shows.
  const BNote moved = progress->list()->cards()->notes().at(0);
  EXPECT_EQ(moved->id, id);
  EXPECT_EQ(BoardMainTexts::cardFace(moved).comments, 0) << "a move without words is no comment";

  BoardWindowController::closeShared();
  Defaults::setStandard(nullptr);
}
