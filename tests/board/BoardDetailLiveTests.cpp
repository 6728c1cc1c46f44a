// The kesp page over the real board program: a title and a description
// typed on the page are stored by the board and are there again in a new
// window; and on a virtual X display a click on a card opens the page, with
// its pictures, and Escape returns to the list.
#include "board/window/BoardDetail.h"
#include "board/window/BoardViews.h"
#include "board/window/BoardViewsCard.h"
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

#include <QJsonDocument>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

using namespace liveboard;

constexpr int kChildBound = 120000;  // ms for the run on the virtual display

QString pngDataUrl(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  // The buffer writes into bytes in memory, so the encoded picture is complete there once save()
  // returns and no file is needed.
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// A screen-like picture: a bar, a few blocks and a button outlined in red.
QImage screenPicture(QColor tint) {
  QImage img(960, 600, QImage::Format_RGB32);
  img.fill(QColor(246, 244, 238));
  QPainter p(&img);
  p.fillRect(0, 0, 960, 56, tint);
  // Three blocks, each 90 high, starting at 100, 220 and 340.
  for (int i = 0; i < 3; ++i) p.fillRect(40, 100 + i * 120, 560, 90, QColor(225, 220, 210));
  p.fillRect(660, 100, 260, 330, QColor(232, 228, 220));
  p.fillRect(690, 370, 200, 44, QColor(40, 90, 200));
  p.setPen(QPen(QColor(220, 40, 40), 4));
  // The outline sits 6 pixels outside the button on each side: 690 - 6 = 684, 370 - 6 = 364, 200 +
  // 12 = 212 and 44 + 12 = 56.
  p.drawRect(684, 364, 212, 56);
  return img;
}

// Decides how the shared test body sends input: through the X server with xdotool, or by direct
// calls on another platform.
bool onX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

bool xdotool(const QStringList& args) { return testx11::runTool(QStringLiteral("xdotool"), args); }

std::optional<QJsonObject> storedKesp(LiveHome& live, qint64 id) {
  // Asks the board program itself and not the window's model, so a match proves the value was
  // stored and not merely shown.
  const auto list = live.board.call(QStringLiteral("/__notes/p/") + live.project + QStringLiteral("/list"));
  // A failed request and an unknown id give the same empty result, which suits callers that poll
  // until the kesp is there.
  if (!list) return std::nullopt;
  for (const auto v : list->value(QStringLiteral("notes")).toArray())
    if (v.toObject().value(QStringLiteral("id")).toInteger() == id) return v.toObject();
  return std::nullopt;
}

// Opens the board on the live project with the kesps loaded.
BoardWindowController* openBoard(WindowOnBoard& window, const QString& project, int count) {
  BoardWindowController* c = window.openFromMenu();
  if (!c) return nullptr;
  c->model().selectProject(project, std::nullopt);
  c->model().setLayout(QStringLiteral("board"));
  // The count must match exactly. With a wrong count this waits the full kLoadBound and the caller
  // gets null, even though the window did open.
  const bool up = testsupport::spinUntil(
      [&] { return c->model().server() == BoardWindowModel::Server::ok && c->model().notes().size() == count; },
      kLoadBound);
  return up ? c : nullptr;
}

}  // namespace

TEST(BoardDetailLive, EditedTitleAndDescriptionAreStoredAndSurviveAReload) {
  LiveHome live;
  ASSERT_TRUE(live.ready());
  // Saved without a title: the page must split the text and show its first line as the title and
  // the rest as the description.
  const auto saved = live.save(QJsonObject{{"text", "Checkout button is cut off\nOn the cart page"}, {"status", "todo"}});
  ASSERT_TRUE(saved);
  const qint64 id = saved->value(QStringLiteral("id")).toInteger();

  {
    WindowOnBoard window(live.board);
    BoardWindowController* c = openBoard(window, live.project, 1);
    ASSERT_TRUE(c);
    c->model().openIssue(id);
    BoardDetail* page = c->hosting()->detail();
    ASSERT_TRUE(page->isVisible());
    DetailMain* main = page->main();
    EXPECT_EQ(main->titleField()->text(), "Checkout button is cut off");
    EXPECT_EQ(main->descField()->text(), "On the cart page");

    // Typing and then leaving each field, as the keyboard would.
    c->window()->activateWindow();
    // The fields are stored when they lose focus, and Qt moves focus only in an active window, so
    // nothing below would be saved without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(c->window()));
    main->titleField()->setFocus();
    ASSERT_TRUE(main->titleField()->hasFocus());
    main->titleField()->setPlainText(QStringLiteral("Pay button is cut off"));
    // Moving the focus on is what commits the title; setPlainText alone leaves the edit pending.
    // clearFocus() below does the same for the description.
    main->descField()->setFocus();
    main->descField()->setPlainText(QStringLiteral("On the cart page at 1280 wide"));
    main->descField()->clearFocus();
    // The page sends its edits without waiting, so the board is asked repeatedly until one answer
    // holds both new values. If that never happens, the stored record is printed with the failure.
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
          const auto k = storedKesp(live, id);
          return k && k->value(QStringLiteral("title")).toString() == QLatin1String("Pay button is cut off") &&
                 k->value(QStringLiteral("text")).toString() == QLatin1String("On the cart page at 1280 wide");
        },
        kLoadBound))
        << QJsonDocument(storedKesp(live, id).value_or(QJsonObject())).toJson().toStdString();
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return c->model().toastText() == QStringLiteral("Saved KESP-%1").arg(id); }, kLoadBound));
    // Closes the shared window before the next one opens, so that the texts checked below have to
    // come from the board and not from the old window's model.
    BoardWindowController::closeShared();
  }

  // A new window on the same board shows what was stored.
  WindowOnBoard window(live.board);
  BoardWindowController* c = openBoard(window, live.project, 1);
  ASSERT_TRUE(c);
  c->model().openIssue(id);
  DetailMain* main = c->hosting()->detail()->main();
  EXPECT_EQ(main->titleField()->text(), "Pay button is cut off");
  EXPECT_EQ(main->descField()->text(), "On the cart page at 1280 wide");
  BoardWindowController::closeShared();
  Defaults::setStandard(nullptr);
}

namespace {

// A click on a card opens the page with its pictures; Escape returns.
void cardOpensThePageAndEscapeReturns() {
  // An ASSERT that fails leaves just this function, and needs it to return void. Both tests that
  // call it do nothing afterwards, so no step runs on a half-built state.
  LiveHome live;
  ASSERT_TRUE(live.ready());
  QImage pasted(480, 300, QImage::Format_RGB32);
  pasted.fill(QColor(250, 214, 120));
  const auto saved = live.save(QJsonObject{
      {"text", "Pay button is cut off\nAt 1280 wide the button runs past the card's edge."},
      {"status", "todo"},
      {"screen", "Cart"},
      {"area", "Summary"},
      {"element", "AXButton 'Pay now'"},
      {"url", "https://shop.example/cart"},
      {"items", QJsonArray{"AXButton 'Pay now'", "AXStaticText 'Total: 42.10'", "AXLink 'Terms'"}},
      {"image", pngDataUrl(screenPicture(QColor(43, 79, 168)))},
      {"pasted", QJsonArray{pngDataUrl(pasted)}}});
  ASSERT_TRUE(saved);
  const qint64 id = saved->value(QStringLiteral("id")).toInteger();
  WindowOnBoard window(live.board);
  BoardWindowController* c = openBoard(window, live.project, 1);
  ASSERT_TRUE(c);
  BoardMain* main = c->hosting()->main();
  ColumnView* todo = main->columns()->column(QStringLiteral("todo"));
  ASSERT_TRUE(todo);
  CardList* cards = todo->list();
  const QRect card = cards->visualRect(cards->cards()->index(0));
  // The card's title, away from its picture (the picture opens the zoom).
  const CardLayout l = layoutCard(BoardMainTexts::cardFace(c->model().notes()[0]), card.width(), false);
  // layoutCard works from the card's own corner, so the card's place in the list is added to get a
  // point in the viewport.
  const QPoint at = card.topLeft() + l.title.center().toPoint();
  BoardDetail* page = c->hosting()->detail();
  if (onX()) {
    c->window()->resize(1280, 820);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    c->window()->activateWindow();
    // xdotool moves the real pointer, which needs screen coordinates and not those of the
    // viewport.
    const QPoint global = cards->viewport()->mapToGlobal(at);
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())}));
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    // The click travels through the X server and comes back as an event later, so the page has to
    // be waited for. The direct call in the other branch has taken effect when it returns.
    ASSERT_TRUE(testsupport::spinUntil([&] { return page->isVisible(); }, kLoadBound));
  } else {
    cards->clickAt(at);
  }
  EXPECT_EQ(c->model().open(), id);
  ASSERT_TRUE(page->isVisible());
  EXPECT_FALSE(main->isVisible());
  EXPECT_EQ(page->header()->number(), QStringLiteral("KESP-%1").arg(id));
  EXPECT_EQ(page->main()->titleField()->text(), "Pay button is cut off");
  // Its picture and its pasted picture come from the board.
  const QList<Shot*> shots = page->main()->findChildren<Shot*>();
  // One for the screenshot sent as image and one for the single pasted picture. They load on their
  // own time, hence the wait that follows.
  ASSERT_EQ(shots.size(), 2);
  EXPECT_TRUE(testsupport::spinUntil(
      [&] { return std::all_of(shots.begin(), shots.end(), [](Shot* s) { return s->hasPicture(); }); }, kLoadBound));
  if (onX()) {
    QApplication::processEvents();
    QTest::qWait(50);
    const QString shotDir = qEnvironmentVariable("OSTREVIN_SHOT_DIR");
    // Writes a picture of the window only when OSTREVIN_SHOT_DIR is set; otherwise the run leaves
    // no file behind.
    if (!shotDir.isEmpty()) c->window()->grab().save(shotDir + QStringLiteral("/detail-page.png"));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return main->isVisible(); }, kLoadBound));
  } else {
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Keys go to the widget with the focus, as they would from a keyboard, or to the window when
    // nothing has it. A key that widget does not accept passes on to its parents, which is how a
    // handler higher up can still get Escape.
    QWidget* to = c->window()->focusWidget() ? c->window()->focusWidget() : c->window();
    QApplication::sendEvent(to, &esc);
  }
  // The model and both views are checked together: the open kesp must be cleared, not just the
  // page hidden.
  EXPECT_FALSE(c->model().open().has_value());
  EXPECT_FALSE(page->isVisible());
  EXPECT_TRUE(main->isVisible());
  BoardWindowController::closeShared();
  Defaults::setStandard(nullptr);
}

}  // namespace

TEST(BoardDetailLive, AClickOnACardOpensThePageAndEscapeReturns) { cardOpensThePageAndEscapeReturns(); }

// Run only by the test below, in a child on a virtual X display.
TEST(BoardDetailLiveX, DISABLED_OnTheDisplay) {
  // The DISABLED_ prefix keeps this out of ordinary runs. If it is started by hand without X it
  // must fail here and not pass through the branch with direct calls.
  ASSERT_TRUE(onX());
  cardOpensThePageAndEscapeReturns();
}

// Runs the same steps in a child process, because Qt picks its platform when the application
// starts and this process cannot switch to X afterwards. Without xdotool or Xvfb the test is
// skipped and does not fail.
TEST(BoardDetailLive, OnAnXDisplayTheClickAndEscapeComeThroughTheServer) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  testsupport::VirtualDisplay display;
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
  // The filter must spell the suite and test name above exactly; after a rename the child would
  // find no test to run.
  const DisplayRun run = runOnDisplay(display.name(), QStringLiteral("BoardDetailLiveX.DISABLED_OnTheDisplay"), kChildBound);
  EXPECT_TRUE(passedOnDisplay(run));
}
