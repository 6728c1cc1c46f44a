// The picture zoom over the real board program: a card's screenshot opens in
// the zoom with the picture the board serves, and Escape closes it; once on
// Qt's offscreen platform, and once on a virtual X display where the click
// and the key come through the X server.
#include "board/window/BoardViews.h"
#include "board/window/BoardViewsColumns.h"
#include "board/window/BoardViewsMain.h"
#include "board/window/BoardViewsZoom.h"
#include "board/window/BoardMarksChips.h"
#include "board/window/BoardWindow.h"
#include "board/window/BoardWindowModelLive.h"
#include "board/window/BoardWindowURL.h"

#include "app/AppDelegate.h"
#include "platform/Defaults.h"

#include "support/LoopbackServer.h"
#include "support/VirtualDisplay.h"
#include "support/X11Session.h"
#include "LiveBoard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

using namespace liveboard;

QString pngDataUrl(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

constexpr int kChildBound = 120000;  // ms for the run on the virtual display

bool onX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

bool xdotool(const QStringList& args) { return testx11::runTool(QStringLiteral("xdotool"), args); }

// A card's screenshot opens the zoom; Escape closes it. On an X display the
// pointer and the keyboard go through the X server.
void screenshotOpensAndEscapeCloses() {
  LiveHome live;
  ASSERT_TRUE(live.ready());
  Board& board = live.board;
  const QString project = live.project;
  QImage shot(320, 200, QImage::Format_RGB32);
  shot.fill(QColor(30, 120, 200));
  const auto saved = live.save(
                                QJsonObject{{"text", "Logo is blurry"}, {"status", "todo"}, {"image", pngDataUrl(shot)}});
  ASSERT_TRUE(saved);

  WindowOnBoard window(board);
  BoardWindowController* c = window.openFromMenu();
  ASSERT_TRUE(c);
  c->model().selectProject(project, std::nullopt);
  c->model().setLayout(QStringLiteral("board"));
  ASSERT_TRUE(testsupport::spinUntil(
      [&] {
        return c->model().server() == BoardWindowModel::Server::ok && c->model().notes().size() == 1 &&
               c->model().notes()[0]->shot.has_value();
      },
      kLoadBound));
  BoardMain* main = c->hosting()->main();
  ASSERT_TRUE(main->isVisible());
  ColumnView* todo = main->columns()->column(QStringLiteral("todo"));
  ASSERT_TRUE(todo);
  CardList* cards = todo->list();
  const QRect card = cards->visualRect(cards->cards()->index(0));
  const BNote kesp = c->model().notes()[0];
  const CardLayout l = layoutCard(BoardMainTexts::cardFace(kesp), card.width(), false);
  ASSERT_FALSE(l.thumb.isEmpty());

  ZoomOverlay* zoom = c->hosting()->zoom();
  EXPECT_FALSE(zoom->isVisible());
  const QPoint thumb = card.topLeft() + l.thumb.center().toPoint();
  if (onX()) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    c->window()->activateWindow();
    const QPoint at = cards->viewport()->mapToGlobal(thumb);
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}));
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return zoom->isVisible(); }, kLoadBound));
  } else {
    cards->clickAt(thumb);
  }
  // The screenshot is the kesp's only picture; its caption, the kesp's title,
  // makes it a gallery of one.
  EXPECT_TRUE(c->model().zoomOpen());
  ASSERT_TRUE(zoom->isVisible());
  EXPECT_EQ(zoom->shown(), ZoomShown::gallery);
  EXPECT_EQ(zoom->titleText()->text(), QStringLiteral("Pointed at"));
  EXPECT_EQ(zoom->captionText()->text(), QStringLiteral("Logo is blurry"));
  EXPECT_EQ(zoom->strip(), nullptr);
  EXPECT_FALSE(c->model().open().has_value()) << "the screenshot opens the zoom, not the kesp";
  // The picture the board serves shows, zoomable.
  ASSERT_TRUE(testsupport::spinUntil([&] { return zoom->remotePicture()->canvas() != nullptr; }, kLoadBound))
      << zoom->remotePicture()->placeholder().toStdString();
  EXPECT_EQ(zoom->remotePicture()->canvas()->image.size(), QSize(320, 200));
  EXPECT_EQ(zoom->remotePicture()->canvas()->image.pixelColor(10, 10), QColor(30, 120, 200));
  if (onX()) {
    // One notch of the wheel over the picture zooms in at the pointer.
    ZoomableImageCanvas* canvas = zoom->remotePicture()->canvas();
    const QPoint over = canvas->mapToGlobal(canvas->rect().center() + QPoint(40, 30));
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(over.x()), QString::number(over.y())}));
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("4")}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return zoom->scale() == 1.1; }, kLoadBound)) << zoom->scale();
    EXPECT_EQ(zoom->controls()->labelButton()->title, QStringLiteral("110%"));
  }

  if (onX()) {
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !c->model().zoomOpen(); }, kLoadBound));
  } else {
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QWidget* to = c->window()->focusWidget() ? c->window()->focusWidget() : c->window();
    QApplication::sendEvent(to, &esc);
  }
  EXPECT_FALSE(c->model().zoomOpen());
  EXPECT_FALSE(zoom->isVisible());
  EXPECT_TRUE(main->isVisible());

  BoardWindowController::closeShared();
  Defaults::setStandard(nullptr);
}

}  // namespace

TEST(BoardZoomLive, ACardsScreenshotOpensInTheZoomAndEscapeClosesIt) { screenshotOpensAndEscapeCloses(); }

// Run only by the test below, in a child on a virtual X display.
TEST(BoardZoomLiveX, DISABLED_OnTheDisplay) {
  ASSERT_TRUE(onX());
  screenshotOpensAndEscapeCloses();
}

TEST(BoardZoomLive, OnAnXDisplayTheClickAndEscapeComeThroughTheServer) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  testsupport::VirtualDisplay display;
  if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb is not available";
  const DisplayRun run = runOnDisplay(display.name(), QStringLiteral("BoardZoomLiveX.DISABLED_OnTheDisplay"), kChildBound);
  EXPECT_TRUE(passedOnDisplay(run));
}
