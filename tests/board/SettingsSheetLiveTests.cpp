// The settings and statistics sheets over the real board program: the
// board's "Settings…" opens the sheet with its three cards and the board's
// storage figures, a choice made there is in the stored defaults, and the
// sidebar's "Your stats" counts the board's kesps. The same test runs once
// more on a virtual X display, in a child run of this test program.
#include "board/window/BoardSheetHost.h"
#include "board/window/BoardViews.h"
#include "board/window/BoardWindow.h"
#include "board/window/SettingsSheet.h"
#include "board/window/StatsSheet.h"

#include "boardhost/Retention.h"
#include "platform/Defaults.h"

#include "support/LoopbackServer.h"
#include "support/VirtualDisplay.h"
#include "LiveBoard.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>

namespace {

using namespace liveboard;

constexpr int kChildBound = 120000;  // ms for the run on the virtual display

QAction* menuItem(BoardWindowController* c, const QString& title) {
  auto* bar = qobject_cast<QMenuBar*>(c->window()->menuWidget());
  if (!bar) return nullptr;
  for (QAction* top : bar->actions())
    for (QAction* a : top->menu()->actions())
      if (a->text() == title) return a;
  return nullptr;
}

bool labelShows(QWidget* in, const QString& text) {
  for (QLabel* l : in->findChildren<QLabel*>())
    if (l->text() == text) return true;
  return false;
}

}  // namespace

TEST(SettingsSheetLive, TheBoardsMenuOpensTheSettingsAndTheSidebarTheStats) {
  LiveHome live;
  ASSERT_TRUE(live.ready());
  for (const char* text : {"Checkout button is cut off", "Price rounds wrong"})
    ASSERT_TRUE(live.save(QJsonObject{{"text", QString::fromLatin1(text)}}));
  WindowOnBoard window(live.board);
  BoardWindowController* c = window.openFromMenu();
  ASSERT_TRUE(c);
  c->model().selectProject(live.project, std::nullopt);
  ASSERT_TRUE(testsupport::spinUntil([&] { return c->model().loaded(); }, kLoadBound));

  QAction* settings = menuItem(c, QStringLiteral("Settings…"));
  ASSERT_TRUE(settings);
  settings->trigger();
  CloudSheet* host = c->hosting()->sheet();
  ASSERT_TRUE(host->isVisible());
  auto* sheet = qobject_cast<SettingsSheet*>(host->page());
  ASSERT_TRUE(sheet);
  for (const char* card : {"General", "Shortcuts", "Permissions"})
    EXPECT_TRUE(sheet->content()->findChild<QWidget*>(QStringLiteral("card.") + card)) << card;
  EXPECT_EQ(host->card()->width(), CloudSheet::kCardWidth);
  // The board's storage figures arrive: one project.
  ASSERT_TRUE(testsupport::spinUntil([&] { return sheet->state().storageProjects == 1; }, kRequestBound));
  QCoreApplication::processEvents();
  EXPECT_TRUE(sheet->content()->findChild<QWidget*>(QStringLiteral("row.Old Done/Canceled media")));

  // A choice lasts: it is in the defaults file the next launch reads.
  sheet->setDoneMediaDays(90);
  EXPECT_EQ(Defaults(live.defaults.path()).integer(Retention::kDoneMediaDaysKey), 90);

  if (const QString shot = qEnvironmentVariable("OSTREVIN_SETTINGS_SHOT"); !shot.isEmpty()) {
    QCoreApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(0).save(shot);
  }

  // The sidebar's "Your stats" replaces the page in the same card.
  c->model().setSheet(BoardSheet{BoardSheet::Kind::stats, {}});
  auto* stats = qobject_cast<StatsSheet*>(host->page());
  ASSERT_TRUE(stats);
  ASSERT_TRUE(testsupport::spinUntil([&] { return stats->rows().has_value(); }, kRequestBound));
  ASSERT_EQ(stats->rows()->size(), 1);
  EXPECT_EQ(stats->total().made, 2);
  EXPECT_EQ(stats->total().madeThisWeek, 2);
  EXPECT_EQ(stats->total().toDo, 2);
  EXPECT_FALSE(labelShows(stats, QStringLiteral("Counting…")));
  if (const QString shot = qEnvironmentVariable("OSTREVIN_STATS_SHOT"); !shot.isEmpty()) {
    QCoreApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(0).save(shot);
  }

  // The veil closes it.
  host->clickVeil();
  EXPECT_FALSE(c->model().sheet());
  EXPECT_FALSE(host->isVisible());
  BoardWindowController::closeShared();
  Defaults::setStandard(nullptr);
}

TEST(SettingsSheetLive, OnAVirtualDisplay) {
  if (qEnvironmentVariableIsSet("OSTREVIN_SETTINGS_CHILD")) GTEST_SKIP() << "this is the child run";
  testsupport::VirtualDisplay display;
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
  QTemporaryDir home;
  const DisplayRun run = runOnDisplay(display.name(), QStringLiteral("SettingsSheetLive.TheBoardsMenuOpensTheSettingsAndTheSidebarTheStats"), kChildBound,
                                      QStringList{QStringLiteral("OSTREVIN_SETTINGS_CHILD=1")} + homeWithoutBus(home));
  EXPECT_TRUE(passedOnDisplay(run));
}
