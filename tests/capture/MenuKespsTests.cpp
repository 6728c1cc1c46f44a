// Kesps of ostrevin's own open menus: the texts they carry, the frozen
// pieces cut from the display's picture, and a tap over a real open menu
// with its reopening afterwards.
#include "capture/MenuKesps.h"
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>

using namespace std::chrono_literals;

TEST(MenuKespTexts, PathsElementsAndThePanelsPlace) {
  EXPECT_EQ(MenuKesps::menuPath({}), "Menu");
  EXPECT_EQ(MenuKesps::menuPath({"Help", "How ostrevin works"}), "Menu \u203A Help \u203A How ostrevin works");
  // The about text picks the menu's name: "status" gives plain "menu", while the part after
  // "filter:" is put in title case, so "TAGS and kinds" becomes "Tags And Kinds menu". Without an
  // item the element is the menu itself, AXMenu rather than AXMenuItem.
  struct Case {
    std::optional<QString> item;
    QString about, element;
  } const cases[] = {
      {QString("Done"), "status", "AXMenuItem 'Done' (menu)"},
      {std::nullopt, "status", "AXMenu (menu)"},
      {std::nullopt, "filter:TAGS and kinds", "AXMenu (Tags And Kinds menu)"},
      {QString("bug"), "filter:tags", "AXMenuItem 'bug' (Tags menu)"},
  };
  for (const Case& c : cases) EXPECT_EQ(MenuKesps::popupElement(c.item, c.about), c.element) << c.about.toStdString();
  // One title covers three rules: the single & marks a mnemonic and goes, && stands for a literal
  // &, and the tab with the shortcut text after it is cut.
  QAction a(QStringLiteral("&Save && close\tCtrl+S"));
  EXPECT_EQ(MenuKesps::plainTitle(&a), "Save & close");
  // The panel goes to the right of the item, level with its top: 100 + 150 + a gap of 12 gives x =
  // 262. Without an item the fallback point comes back unchanged.
  EXPECT_EQ(MenuKesps::panelPlace(QRectF(100, 200, 150, 22), {5, 5}), QPointF(262, 200));
  EXPECT_EQ(MenuKesps::panelPlace(std::nullopt, {5, 5}), QPointF(5, 5));
}

TEST(MenuFreezePieces, CutAtThePicturesScaleCroppedAndOutlinedOnce) {
  const QRectF screen(0, 0, 1000, 800);
  // The second menu starts at x = 300, exactly where the first ends. The third begins past the
  // screen's width of 1000, and the fourth hangs over the right and bottom edges.
  const std::vector<QRectF> menus{{100, 100, 200, 300}, {300, 150, 180, 120}, {1200, 0, 100, 100}, {950, 700, 100, 200}};
  const QRectF item(300, 170, 180, 22);  // in the submenu beside its parent
  // 2000 pixels over 1000 points gives the scale of 2 that turns each frame into its source
  // rectangle.
  const auto pieces = MenuFreeze::pieces(QSize(2000, 1600), screen, menus, item);
  ASSERT_EQ(pieces.size(), 3u) << "the menu off the picture gives no piece";
  EXPECT_EQ(pieces[0].source, QRect(200, 200, 400, 600)) << "two pixels a point";
  EXPECT_EQ(pieces[0].frame, QRectF(100, 100, 200, 300));
  // The item's left edge only touches this menu's right edge at x = 300, and touching must not
  // count as overlap, or the item would be outlined twice.
  EXPECT_FALSE(pieces[0].outline) << "the item lies in the submenu only";
  // The outline is relative to its own piece, not to the screen: 300 - 300 = 0 and 170 - 150 = 20.
  EXPECT_EQ(pieces[1].outline, QRectF(0, 20, 180, 22));
  // Only 50 by 100 points of this menu lie on the screen, so the source is 100 by 200 pixels
  // starting at 950 * 2, 700 * 2.
  EXPECT_EQ(pieces[2].source, QRect(1900, 1400, 100, 200)) << "the part inside the picture";
  EXPECT_EQ(pieces[2].frame, QRectF(950, 700, 50, 100));
}

TEST(MenuFreezePieces, HideIsHarmlessTwiceAndBeforeShow) {
  MenuFreeze freeze;
  freeze.hide();
  QImage picture(400, 300, QImage::Format_RGB32);
  picture.fill(Qt::white);
  freeze.show(picture, QRectF(0, 0, 400, 300), {{10, 10, 100, 80}}, QRectF(10, 20, 100, 20));
  EXPECT_EQ(freeze.shown(), 1);
  // Were the first show's piece kept, the count below would be 3.
  freeze.show(picture, QRectF(0, 0, 400, 300), {{10, 10, 100, 80}, {110, 10, 100, 80}}, std::nullopt);
  EXPECT_EQ(freeze.shown(), 2) << "a second show replaces the first";
  freeze.hide();
  freeze.hide();
  EXPECT_EQ(freeze.shown(), 0);
}

namespace {

// Runs a real MenuKesps on real QMenus, with a fake desktop and a hand-driven scheduler. The Env
// callbacks write what they receive into log, snap, pick and place, which the tests read
// afterwards.
class MenuKespTap : public ::testing::Test {
 protected:
  MenuKespTap() {
    fake.desktop.addApp({fake.desktop.ownPid(), "ostrevin", "ostrevin", true, {}});
    help = status.addMenu(QStringLiteral("Help"));
    status.addAction(QStringLiteral("New kesp"));
    how = help->addAction(QStringLiteral("How ostrevin works"));
    help->addAction(QStringLiteral("Acknowledgements"));
    MenuKesps::Env env;
    // The callbacks capture this and read the flags at each call, so a test can change idle or
    // offered after the fixture is built.
    env.idle = [this] { return idle; };
    env.statusKespsOffered = [this] { return offered; };
    env.gateBlocks = [] { return false; };
    env.showBoard = [this] { log << "board"; };
    env.reportProblem = [this] { log << "report a problem"; };
    env.canCapture = [] { return true; };
    // Answers before it returns, with one pixel to a point. Menus must lie within these 1280 by
    // 800 points to show up as frozen pieces.
    env.captureScreen = [](QPointF, std::function<void(std::optional<QImage>, QRectF)> done) {
      QImage shot(1280, 800, QImage::Format_RGB32);
      shot.fill(Qt::darkGray);
      done(shot, QRectF(0, 0, 1280, 800));
    };
    env.openNote = [this](std::shared_ptr<Snap> s, Picked p, QPointF at) {
      snap = s;
      pick = p;
      place = at;
      // From here on Env::idle reports busy, as with a note on screen; a test that wants another
      // note has to set it back.
      idle = false;
      log << "note";
    };
    env.log = [this](const QString& line) { log << line; };
    kesps = std::make_unique<MenuKesps>(std::move(env));
    kesps->watch(&status);
  }
  // The status menu open with its Help submenu on "How ostrevin works".
  void openOnHow() {
    // popup() returns at once, unlike exec(), so the test goes on while the menu is open.
    status.popup(QPoint(100, 100));
    status.setActiveAction(help->menuAction());
    help->popup(status.mapToGlobal(status.actionGeometry(help->menuAction()).topRight()));
    help->setActiveAction(how);
    // A failed ASSERT leaves only this helper; the calling test still runs on.
    ASSERT_TRUE(status.isVisible() && help->isVisible());
  }

  platform::fake::ScopedFakeDesktop fake;
  platform::fake::ScopedManualScheduler clock;
  QMenu status;
  QMenu* help = nullptr;
  QAction* how = nullptr;
  std::unique_ptr<MenuKesps> kesps;
  bool idle = true, offered = true;
  QStringList log;
  std::shared_ptr<Snap> snap;
  Picked pick;
  QPointF place;
};

}  // namespace

TEST_F(MenuKespTap, ATapOverTheStatusMenuReportsItsItemAndTheMenuOpensAgainOnIt) {
  openOnHow();
  // Taken before the tap, while the menu is still open to be measured.
  const QRectF item(help->mapToGlobal(help->actionGeometry(how).topLeft()), help->actionGeometry(how).size());
  kesps->menuTap();
  clock.scheduler.drain();
  const QString path = "Menu \u203A Help \u203A How ostrevin works";
  ASSERT_TRUE(snap);
  EXPECT_EQ(pick.element, path);
  EXPECT_EQ(pick.rect, item);
  EXPECT_EQ(pick.point, item.center());
  EXPECT_EQ(place, QPointF(item.right() + 12, item.top()));
  EXPECT_TRUE(snap->forceReport);
  EXPECT_EQ(snap->title, path);
  EXPECT_FALSE(snap->windowID);
  ASSERT_TRUE(snap->image);
  EXPECT_FALSE(status.isVisible()) << "the real menu closed";
  EXPECT_FALSE(help->isVisible());
  ASSERT_TRUE(kesps->statusFreeze());
  EXPECT_EQ(kesps->statusFreeze()->shown(), 2) << "both menus stay in sight as pictures";
  EXPECT_TRUE(log.contains("menu report: " + path));
  EXPECT_TRUE(log.contains("menu report: frozen picture of 2 menu(s)"));

  kesps->menuTap();
  clock.scheduler.drain();
  // The filter is case-sensitive, so "Menu" matches only the line with the path, not the "frozen
  // picture" or "menu open again" lines.
  EXPECT_EQ(log.filter("menu report: Menu").size(), 1) << "a second tap is ignored";

  kesps->noteEnded();
  // The reopening waits for this delay, which passes only when the manual clock is advanced.
  clock.scheduler.advance(MenuKesps::kReopenDelay);
  EXPECT_TRUE(status.isVisible());
  EXPECT_EQ(status.activeAction(), help->menuAction());
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(help->activeAction(), how);
  EXPECT_TRUE(log.contains("menu report: menu open again, " + path));
  status.hide();
  help->hide();
}

TEST_F(MenuKespTap, WithoutMenuKespsTheMenuClosesAndTheProblemReportStarts) {
  offered = false;
  openOnHow();
  kesps->menuTap();
  clock.scheduler.drain();
  // Comparing the whole log also proves that no note, board or menu report line was written.
  EXPECT_EQ(log, QStringList{"report a problem"});
  EXPECT_FALSE(status.isVisible());
  EXPECT_FALSE(snap);
}

TEST_F(MenuKespTap, ABoardPopupReportsItsHighlightedItemToEveryone) {
  offered = false;
  QMenu popup;
  popup.addAction(QStringLiteral("Todo"));
  QAction* done = popup.addAction(QStringLiteral("Done"));
  // Names the pop-up and its about text before it opens; popupDidTrack closes the round once the
  // pop-up has gone.
  kesps->popupWillTrack(&popup, QStringLiteral("status"));
  popup.popup(QPoint(400, 300));
  popup.setActiveAction(done);
  kesps->popupTap();
  clock.scheduler.drain();
  ASSERT_TRUE(snap);
  // Unlike a tap over the status menu, which sets forceReport.
  EXPECT_FALSE(snap->forceReport);
  EXPECT_EQ(pick.element, "AXMenuItem 'Done' (menu)");
  EXPECT_FALSE(popup.isVisible());
  ASSERT_TRUE(kesps->popupFreeze());
  EXPECT_EQ(kesps->popupFreeze()->shown(), 1);
  kesps->popupDidTrack(&popup);
  kesps->noteEnded();
  EXPECT_FALSE(kesps->popupFreeze()) << "the pop-up's pictures go with the note; it is not reopened";
  EXPECT_FALSE(popup.isVisible());
}

TEST_F(MenuKespTap, APopupsItemsArePickedOverItsFrozenPicture) {
  offered = false;
  std::vector<Target> offeredItems;
  std::function<void(std::optional<Picked>)> finish;
  // With pickItem set, the tap hands over the pop-up's items and waits for an answer; the test
  // keeps the callback in finish to answer later, in three different ways.
  kesps->env.pickItem = [&](std::shared_ptr<Snap> s, std::vector<Target> items, QPointF,
                            std::function<void(std::optional<Picked>)> done) {
    snap = s;
    offeredItems = std::move(items);
    finish = std::move(done);
  };
  QMenu popup;
  popup.addAction(QStringLiteral("Todo"));
  popup.addSeparator();
  QAction* done = popup.addAction(QStringLiteral("Done"));
  auto tap = [&] {
    log.clear();
    // Cleared so that a callback left from the previous round can't satisfy the ASSERT after the
    // tap.
    finish = nullptr;
    kesps->popupWillTrack(&popup, QStringLiteral("status"));
    popup.popup(QPoint(400, 300));
    popup.setActiveAction(done);
    kesps->popupTap();
    clock.scheduler.drain();
  };

  // Escape over the frozen items: no kesp, and the pictures go.
  tap();
  ASSERT_TRUE(finish);
  ASSERT_EQ(offeredItems.size(), 2u) << "the separator is no item";
  EXPECT_EQ(offeredItems[0].name, "Todo");
  EXPECT_EQ(offeredItems[1].name, "Done");
  EXPECT_EQ(offeredItems[1].rect.topLeft(), QPointF(popup.mapToGlobal(popup.actionGeometry(done).topLeft())));
  EXPECT_FALSE(popup.isVisible());
  EXPECT_TRUE(kesps->popupFreeze());
  finish(std::nullopt);
  EXPECT_FALSE(kesps->popupFreeze());
  EXPECT_FALSE(log.contains("note"));
  kesps->popupDidTrack(&popup);

  // Another item picked: its pick is used, the note beside it.
  tap();
  Picked todo;
  todo.kind = Picked::Kind::point;
  todo.rect = offeredItems[0].rect;
  todo.element = "AXMenuItem 'Todo'";
  finish(todo);
  // The pick's element is used as given, without the "(menu)" that popupElement adds.
  EXPECT_EQ(pick.element, "AXMenuItem 'Todo'");
  EXPECT_EQ(place, QPointF(todo.rect->right() + MenuKesps::kPanelGap, todo.rect->top()));
  kesps->popupDidTrack(&popup);
  kesps->noteEnded();
  // openNote turned this off; the third tap needs it on again. The first round opened no note, so
  // it needed no reset.
  idle = true;

  // Return (the whole window): the highlighted item, with what was drawn.
  tap();
  Picked whole;
  // A window pick names no item, so the element falls back to the highlighted "Done", while the
  // ink drawn is carried over.
  whole.kind = Picked::Kind::window;
  whole.ink = {{QPointF(1, 1), QPointF(5, 5)}};
  finish(whole);
  EXPECT_EQ(pick.element, "AXMenuItem 'Done' (menu)");
  EXPECT_EQ(pick.ink, whole.ink);
  kesps->popupDidTrack(&popup);
  kesps->noteEnded();
}
