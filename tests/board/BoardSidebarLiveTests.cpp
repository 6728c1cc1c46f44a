// The sidebar over the real board program: a tag added in the sidebar is in
// the project's stored tags, and a saved view comes back after the board
// window and its model are made again. The same test runs once more on a
// virtual X display, in a child run of this test program.
#include "board/window/BoardViews.h"
#include "board/window/BoardViewsSidebar.h"
#include "board/window/BoardWindow.h"
#include "board/window/BoardWindowModelLive.h"
#include "board/window/BoardWindowURL.h"

#include "platform/Defaults.h"

#include "support/LoopbackServer.h"
#include "support/VirtualDisplay.h"
#include "LiveBoard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

namespace {

using namespace liveboard;

constexpr int kChildBound = 120000;  // ms for the run on the virtual display

SideColumn* sidebarColumn() {
  BoardWindowController* c = BoardWindowController::shared();
  return c ? c->hosting()->sidebar()->column() : nullptr;
}

bool hasRow(const QString& title) {
  SideColumn* column = sidebarColumn();
  return column && column->find([&](const SideItem& it) {
           return it.kind == SideItem::Kind::nav && it.nav.title == title;
         }) >= 0;
}

// Clicks an item of the sidebar as the pointer does: over the item, then a
// press and release at its title, or at its "+" (`add`).
bool clickItem(const std::function<bool(const SideItem&)>& pred, bool add = false) {
  SideColumn* column = sidebarColumn();
  if (!column) return false;
  const int i = column->find(pred);
  if (i < 0) return false;
  const QRectF r = column->layout().rects[i];
  const QPoint at = (add ? foldAddRect(r).center() : QPointF(r.left() + 40, r.center().y())).toPoint();
  QTest::mouseMove(column, at);
  QTest::mouseClick(column, Qt::LeftButton, Qt::NoModifier, at);
  return true;
}

std::function<bool(const SideItem&)> headNamed(const QString& title) {
  return [title](const SideItem& it) { return it.kind == SideItem::Kind::fold && it.fold.title == title; };
}
std::function<bool(const SideItem&)> rowNamed(const QString& title) {
  return [title](const SideItem& it) { return it.kind == SideItem::Kind::nav && it.nav.title == title; };
}

bool loadedOn(const QString& project) {
  BoardWindowController* c = BoardWindowController::shared();
  return c && c->model().server() == BoardWindowModel::Server::ok && c->model().projectId() == project &&
         c->model().loaded();
}

}  // namespace

TEST(BoardSidebarLive, ATagAndASavedViewReachTheBoardAndComeBack) {
  LiveHome live;
  ASSERT_TRUE(live.ready());
  Board& board = live.board;
  const QString project = live.project;
  ASSERT_TRUE(live.save(
                         QJsonObject{{"text", "Checkout button is cut off"}, {"tag", "crash"}}));

  WindowOnBoard window(board);
  BoardWindowController::show(project);
  ASSERT_TRUE(testsupport::spinUntil([&] { return loadedOn(project) && hasRow(QStringLiteral("All projects")); },
                                     kLoadBound));

  // A tag typed into the sidebar's field lands in the project's stored tags.
  ASSERT_TRUE(clickItem(headNamed(SideTexts::kTags), true));
  QLineEdit* tagField = sidebarColumn()->tagField();
  ASSERT_TRUE(testsupport::spinUntil([&] { return tagField->isVisible() && tagField->hasFocus(); }, kLoadBound));
  QTest::keyClicks(tagField, QStringLiteral("  Crash "));
  QTest::keyClick(tagField, Qt::Key_Return);
  const auto storedTags = [&]() -> QStringList {
    const auto list = board.call(QStringLiteral("/__notes/projects"));
    if (!list) return {};
    for (const QJsonValue& p : list->value(QStringLiteral("projects")).toArray())
      if (p.toObject().value(QStringLiteral("id")).toString() == project) {
        QStringList tags;
        for (const QJsonValue& t : p.toObject().value(QStringLiteral("tags")).toArray()) tags << t.toString();
        return tags;
      }
    return {};
  };
  ASSERT_TRUE(testsupport::spinUntil([&] { return storedTags().contains(QStringLiteral("crash")); }, kLoadBound))
      << storedTags().join(',').toStdString();
  EXPECT_EQ(tagField->text(), QString()) << "the field empties for the next tag";
  // The tags section is folded: the new tag shows once it is the filter.
  ASSERT_TRUE(clickItem(headNamed(SideTexts::kTags)));
  ASSERT_TRUE(testsupport::spinUntil([&] { return hasRow(QStringLiteral("crash")); }, kLoadBound));
  ASSERT_TRUE(clickItem(rowNamed(QStringLiteral("crash"))));
  EXPECT_EQ(BoardWindowController::shared()->model().tag(), QStringLiteral("crash"));

  // The filter saved under a name, then the window and its model made anew.
  ASSERT_TRUE(clickItem(headNamed(SideTexts::kSavedViews), true));
  QLineEdit* viewField = sidebarColumn()->viewField();
  ASSERT_TRUE(testsupport::spinUntil([&] { return viewField->isVisible() && viewField->hasFocus(); }, kLoadBound));
  QTest::keyClicks(viewField, QStringLiteral("Crashes"));
  QTest::keyClick(viewField, Qt::Key_Return);
  ASSERT_TRUE(testsupport::spinUntil([&] { return hasRow(QStringLiteral("Crashes")); }, kLoadBound));
  EXPECT_FALSE(viewField->isVisible()) << "a saved view closes the field";

  BoardWindowController::closeShared();
  ASSERT_FALSE(BoardWindowController::shared());
  BoardWindowController::show(project);
  ASSERT_TRUE(testsupport::spinUntil([&] { return loadedOn(project) && hasRow(QStringLiteral("Crashes")); },
                                     kLoadBound));
  const int row = sidebarColumn()->find(rowNamed(QStringLiteral("Crashes")));
  EXPECT_TRUE(sidebarColumn()->items()[row].nav.on) << "the remembered filter is the view";
  EXPECT_EQ(sidebarColumn()->items()[row].nav.tip, QStringLiteral("tag:crash"));
  // A second click on the view in force clears the filter.
  ASSERT_TRUE(clickItem(rowNamed(QStringLiteral("Crashes"))));
  EXPECT_TRUE(BoardWindowController::shared()->model().query().isEmpty());

  // Views, priorities and projects switch the board over the same data.
  BoardWindowModel& model = BoardWindowController::shared()->model();
  ASSERT_TRUE(clickItem(rowNamed(QStringLiteral("Done"))));
  EXPECT_EQ(model.view(), BoardViewKind::done);
  ASSERT_TRUE(clickItem(headNamed(SideTexts::kPriorities)));
  ASSERT_TRUE(clickItem(rowNamed(QStringLiteral("Urgent"))));
  EXPECT_EQ(model.queryValues(QStringLiteral("priority")), QStringList{"1"});
  ASSERT_TRUE(clickItem(rowNamed(SideTexts::kAllProjects)));
  ASSERT_TRUE(testsupport::spinUntil(
      [&] { return BoardWindowController::shared()->hosting()->content() == BoardRoot::Content::inbox; }, kLoadBound));
  ASSERT_TRUE(clickItem(rowNamed(QStringLiteral("shop"))));
  ASSERT_TRUE(testsupport::spinUntil([&] { return loadedOn(project); }, kLoadBound));

  BoardWindowController::closeShared();
  Defaults::setStandard(nullptr);
}

// The test above, once more in a child run of this program on its own X
// display with Qt's X11 platform, so the window and its fields are real.
TEST(BoardSidebarLive, OnAVirtualDisplay) {
  if (qEnvironmentVariableIsSet("OSTREVIN_SIDEBAR_CHILD")) GTEST_SKIP() << "this is the child run";
  testsupport::VirtualDisplay display;
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
  QTemporaryDir home;
  const DisplayRun run = runOnDisplay(display.name(), QStringLiteral("BoardSidebarLive.ATagAndASavedViewReachTheBoardAndComeBack"), kChildBound,
                                      QStringList{QStringLiteral("OSTREVIN_SIDEBAR_CHILD=1")} + homeWithoutBus(home));
  EXPECT_TRUE(passedOnDisplay(run));
}
