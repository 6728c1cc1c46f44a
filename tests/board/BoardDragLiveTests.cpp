// A card dragged to another column through the X server: the person presses
// on a card, moves past the drag distance and lets go over the next column;
// the board program stores the new status. Run in a child on a private Xvfb
// with openbox, where the pointer really moves.
#include "board/window/BoardViews.h"
#include "board/window/BoardViewsColumns.h"
#include "board/window/BoardViewsMain.h"
#include "board/window/BoardWindow.h"
#include "board/window/BoardWindowModelLive.h"

#include "platform/Defaults.h"

#include "support/LoopbackServer.h"
#include "support/VirtualDisplay.h"
#include "support/X11Session.h"
#include "LiveBoard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

using namespace liveboard;

constexpr int kChildBound = 120000;  // ms for the run on the virtual display
constexpr int kGestureBound = 20000;  // ms for the pointer's whole drag

bool onX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Press at `from`, move past the drag distance in small steps and let go at
// `to`, all in one xdotool run: the drag's own event loop runs meanwhile, so
// the gesture cannot wait on this thread.
QStringList dragGesture(QPoint from, QPoint to) {
  QStringList args{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                   QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"), QStringLiteral("0.3")};
  constexpr int kSteps = 12;
  for (int i = 1; i <= kSteps; ++i) {
    const QPoint p = from + (to - from) * i / kSteps;
    args << QStringLiteral("mousemove") << QString::number(p.x()) << QString::number(p.y()) << QStringLiteral("sleep")
         << QStringLiteral("0.05");
  }
  args << QStringLiteral("sleep") << QStringLiteral("0.3") << QStringLiteral("mouseup") << QStringLiteral("1");
  return args;
}

}  // namespace

// Run only by the test below, in a child on a virtual X display.
TEST(BoardDragLiveX, DISABLED_OnTheDisplay) {
  ASSERT_TRUE(onX());
  LiveHome live;
  ASSERT_TRUE(live.ready());
  const auto saved = live.save(QJsonObject{{"text", "Drag me to In Progress"}, {"status", "todo"}});
  ASSERT_TRUE(saved);
  const qint64 id = saved->value(QStringLiteral("id")).toInteger();

  WindowOnBoard window(live.board);
  BoardWindowController* c = window.openFromMenu();
  ASSERT_TRUE(c);
  c->model().selectProject(live.project, std::nullopt);
  c->model().setLayout(QStringLiteral("board"));
  ASSERT_TRUE(testsupport::spinUntil(
      [&] { return c->model().server() == BoardWindowModel::Server::ok && c->model().notes().size() == 1; }, kLoadBound));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
  BoardMain* main = c->hosting()->main();
  ColumnView* todo = main->columns()->column(QStringLiteral("todo"));
  ColumnView* progress = main->columns()->column(QStringLiteral("progress"));
  ASSERT_TRUE(todo && progress);
  CardList* cards = todo->list();
  const QRect card = cards->visualRect(cards->cards()->index(0));
  // The card's title, away from its controls.
  const QPoint from = cards->viewport()->mapToGlobal(card.topLeft() + QPoint(card.width() / 2, 40));
  const QPoint to = progress->mapToGlobal(progress->rect().center());

  QProcess gesture;
  gesture.start(QStandardPaths::findExecutable(QStringLiteral("xdotool")), dragGesture(from, to));
  ASSERT_TRUE(gesture.waitForStarted(kRequestBound));
  const bool ended = testsupport::spinUntil([&] { return gesture.state() == QProcess::NotRunning; }, kGestureBound);
  if (!ended) gesture.kill();
  ASSERT_TRUE(ended);

  const auto stored = [&]() -> QString {
    const auto list = live.board.call(QStringLiteral("/__notes/p/") + live.project + QStringLiteral("/list"));
    if (!list) return {};
    for (const auto v : list->value(QStringLiteral("notes")).toArray())
      if (v.toObject().value(QStringLiteral("id")).toInteger() == id)
        return v.toObject().value(QStringLiteral("status")).toString();
    return {};
  };
  EXPECT_TRUE(testsupport::spinUntil([&] { return stored() == QLatin1String("progress"); }, kLoadBound))
      << stored().toStdString();
  EXPECT_TRUE(testsupport::spinUntil([&] { return progress->column().notes.size() == 1; }, kLoadBound));
  EXPECT_FALSE(c->model().open().has_value()) << "a drag opens nothing";

  BoardWindowController::closeShared();
  Defaults::setStandard(nullptr);
}

TEST(BoardDragLive, ACardDraggedThroughTheXServerMovesToTheOtherColumn) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  testsupport::VirtualDisplay display;
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
  // A window manager places and activates the board window as a desktop does.
  testx11::Child wm(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, {QStringLiteral("DISPLAY=") + display.name()});
  const DisplayRun run = runOnDisplay(display.name(), QStringLiteral("BoardDragLiveX.DISABLED_OnTheDisplay"), kChildBound);
  EXPECT_TRUE(passedOnDisplay(run));
}
