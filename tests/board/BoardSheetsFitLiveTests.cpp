// The board window's sheets at the sizes people's screens give it, over the
// real board program, on a virtual X display with openbox: the window opens
// at its default size for the screen (or a low one), the person clicks
// through the X server, and the test measures what the shown widgets cover.
#include "board/window/BoardMarksChips.h"
#include "board/window/BoardSheetHost.h"
#include "board/window/BoardViews.h"
#include "board/window/BoardWindow.h"
#include "board/window/PluginsSheet.h"
#include "board/window/SettingsSheet.h"

#include "platform/Defaults.h"

#include "support/LoopbackServer.h"
#include "support/VirtualDisplay.h"
#include "support/X11Session.h"
#include "LiveBoard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace sheetsfit {
namespace {

using namespace liveboard;

constexpr int kChildBound = 120000;  // ms for the run on the virtual display
constexpr int kEventBound = 5000;    // ms for the window to answer a click or a scroll

// The window's height the child run asks for; none keeps the default size.
std::optional<int> lowHeight() {
  bool ok = false;
  const int h = qEnvironmentVariableIntValue("OSTREVIN_SHEETS_LOW", &ok);
  return ok && h > 0 ? std::optional<int>(h) : std::nullopt;
}

PenButton* button(QWidget* in, const QString& title) {
  for (PenButton* b : in->findChildren<PenButton*>())
    if (b->title == title && b->isVisible()) return b;
  return nullptr;
}

// Where `w` is on the screen, and the part of that its ancestors let show.
QRect onScreen(QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }
QRect shownOnScreen(QWidget* w) {
  QRect r = onScreen(w);
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) r &= QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
  return r;
}

// The board window open on a project of the real board, at its default size
// for the screen or as low as the child run asks, with its first frame on
// the screen and a sheet shown over it; the window closes when this goes.
struct SheetOverBoard {
  LiveHome live;
  std::unique_ptr<WindowOnBoard> window;
  CloudSheet* host = nullptr;

  ~SheetOverBoard() {
    BoardWindowController::closeShared();
    Defaults::setStandard(nullptr);
  }
  bool open(BoardSheet::Kind kind) {
    if (!live.ready()) return false;
    window = std::make_unique<WindowOnBoard>(live.board);
    BoardWindowController* c = window->openFromMenu();
    if (!c) return false;
    c->model().selectProject(live.project, std::nullopt);
    if (!testsupport::spinUntil([&] { return c->model().loaded(); }, kLoadBound)) return false;
    if (!QTest::qWaitForWindowExposed(c->window())) return false;
    if (const auto h = lowHeight()) {
      c->window()->resize(c->window()->width(), *h);
      if (!testsupport::spinUntil([&] { return c->window()->height() == *h; }, kLoadBound)) return false;
    }
    c->model().setSheet(BoardSheet{kind, {}});
    host = c->hosting()->sheet();
    return testsupport::spinUntil([&] { return host->isVisible() && host->page(); }, kLoadBound);
  }
};

}  // namespace

// Run only by the tests below, in a child on a virtual X display.
// "View setup" opens the set-up box at its full height (its whole text, or
// as high as the box goes), and the card brings the whole box into sight.
TEST(BoardSheetsFitX, DISABLED_ViewSetupOpensABoxShowingTheSetup) {
  SheetOverBoard board;
  ASSERT_TRUE(board.open(BoardSheet::Kind::plugins));
  CloudSheet* host = board.host;
  PenButton* view = nullptr;
  ASSERT_TRUE(testsupport::spinUntil([&] { return (view = button(host->page(), PluginsTexts::kViewSetup)); }, kLoadBound));
  // The person scrolls the card to the button when it is below its edge.
  auto* scroll = host->card()->findChild<QScrollArea*>(QStringLiteral("sheetScroll"));
  ASSERT_TRUE(scroll);
  scroll->ensureWidgetVisible(view, 0, 0);
  ASSERT_TRUE(testsupport::spinUntil([&] { return shownOnScreen(view) == onScreen(view); }, kLoadBound));
  ASSERT_TRUE(clickThroughX(view, view->rect().center()));

  QLabel* text = nullptr;
  ASSERT_TRUE(testsupport::spinUntil([&] {
    text = host->page()->findChild<QLabel*>(QStringLiteral("threeSetupText"));
    return text && text->isVisible();
  }, kLoadBound)) << "no set-up box";
  auto* box = qobject_cast<QScrollArea*>(text->parentWidget()->parentWidget());
  ASSERT_TRUE(box);
  EXPECT_TRUE(testsupport::spinUntil([&] { return shownOnScreen(box) == onScreen(box); }, kEventBound))
      << "the box shows " << shownOnScreen(box).height() << " of its " << box->height() << " pixels";
  const int textHeight = text->heightForWidth(box->viewport()->width());
  EXPECT_GE(box->height(), std::min(textHeight, box->maximumHeight())) << "a box lower than its text and its limit";
  EXPECT_TRUE(host->geometry().contains(host->card()->geometry())) << "the card stays in the window";
}

// The settings' rows scrolled to their end: the last row shows whole, in the
// card, clear of the closing bar, and the title and Close stay in sight.
TEST(BoardSheetsFitX, DISABLED_SettingsCloseClearsTheLastRow) {
  SheetOverBoard board;
  ASSERT_TRUE(board.open(BoardSheet::Kind::settings));
  CloudSheet* host = board.host;
  auto* sheet = qobject_cast<SettingsSheet*>(host->page());
  ASSERT_TRUE(sheet);
  // The rows are made again once the board's storage figures arrive.
  ASSERT_TRUE(testsupport::spinUntil([&] { return sheet->state().storageProjects == 1; }, kRequestBound));
  QCoreApplication::processEvents();
  auto* rows = sheet->findChild<QScrollArea*>(QStringLiteral("settingsScroll"));
  ASSERT_TRUE(rows);
  rows->verticalScrollBar()->setValue(rows->verticalScrollBar()->maximum());
  QLabel* last = nullptr;
  QLabel* title = nullptr;
  PenButton* close = nullptr;
  const auto settled = [&] {
    last = nullptr;
    for (QLabel* l : sheet->content()->findChildren<QLabel*>())
      if (l->text() == SettingsRules::Texts::kFootnote) last = l;
    for (QLabel* l : sheet->findChildren<QLabel*>())
      if (l->text() == SettingsRules::Texts::kTitle) title = l;
    close = button(sheet, SettingsRules::Texts::kClose);
    return last && title && close && shownOnScreen(last) == onScreen(last) && shownOnScreen(close) == onScreen(close) &&
           shownOnScreen(title) == onScreen(title);
  };
  const bool shown = testsupport::spinUntil(settled, kEventBound);
  ASSERT_TRUE(last && title && close);
  EXPECT_TRUE(shown) << "last row shows " << shownOnScreen(last).height() << " of " << last->height() << ", Close "
                     << shownOnScreen(close).height() << " of " << close->height() << ", the title "
                     << shownOnScreen(title).height() << " of " << title->height();
  EXPECT_FALSE(onScreen(last).intersects(onScreen(close))) << "Close covers the last row";
  EXPECT_TRUE(host->geometry().contains(host->card()->geometry())) << "the card stays in the window";
}

namespace {

struct FitCase {
  const char* name;
  const char* test;
  const char* screen;
  int low;  // the window's height, or 0 for its default size
};

void PrintTo(const FitCase& k, std::ostream* out) { *out << k.name; }

class BoardSheetsFit : public testing::TestWithParam<FitCase> {};

}  // namespace

TEST_P(BoardSheetsFit, OnAVirtualDisplay) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  const FitCase& k = GetParam();
  testsupport::VirtualDisplay display(QString::fromLatin1(k.screen));
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
  // A window manager places the board window and frames it, as a desktop does.
  testx11::Child wm(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, {QStringLiteral("DISPLAY=") + display.name()});
  ASSERT_TRUE(testx11::windowManagerRuns(display.name(), testx11::kStartTimeout)) << "openbox did not start";
  QTemporaryDir home;
  QStringList env = homeWithoutBus(home);
  if (k.low) env << QStringLiteral("OSTREVIN_SHEETS_LOW=") + QString::number(k.low);
  const DisplayRun run = runOnDisplay(display.name(), QStringLiteral("BoardSheetsFitX.DISABLED_") + QString::fromLatin1(k.test),
                                      kChildBound, env);
  EXPECT_TRUE(passedOnDisplay(run));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BoardSheetsFit,
    testing::Values(FitCase{"ViewSetup1920x1080", "ViewSetupOpensABoxShowingTheSetup", "1920x1080x24", 0},
                    FitCase{"ViewSetup1280x800", "ViewSetupOpensABoxShowingTheSetup", "1280x800x24", 0},
                    FitCase{"ViewSetupLowWindow", "ViewSetupOpensABoxShowingTheSetup", "1280x800x24", 500},
                    FitCase{"Settings1920x1080", "SettingsCloseClearsTheLastRow", "1920x1080x24", 0},
                    FitCase{"Settings1280x800", "SettingsCloseClearsTheLastRow", "1280x800x24", 0},
                    FitCase{"SettingsLowWindow", "SettingsCloseClearsTheLastRow", "1280x800x24", 500}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

}  // namespace sheetsfit
