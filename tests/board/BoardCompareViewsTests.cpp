// The compare's views: the card of one proof on its own, and the
// full-window compare inside the board's picture zoom.
#include "FakeBoardWindowModel.h"
#include "BoardModelTestSupport.h"

#include "board/window/BoardCompareViews.h"
#include "board/window/BoardMarksChips.h"
#include "board/model/BoardModel.h"
#include "board/window/BoardViewsZoom.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <deque>

namespace {

using namespace boardmodel_test;

// Both events go straight to w through sendEvent, so its handlers have run when this returns.
// There is no hit test: w gets the click even where a child covers the point, and at is in w's own
// coordinates.
void click(QWidget* w, const QPointF& at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

QImage solid(int w, int h, QColor c) {
  QImage i(w, h, QImage::Format_RGB32);
  i.fill(c);
  return i;
}

ComparePair twoPictures() { return ComparePair{solid(400, 300, Qt::red), solid(500, 300, Qt::blue), true, false}; }

// --- Full window ----------------------------------------------------------------------

struct CompareOverlay : ::testing::Test {
  // Declared before board so that it is destroyed after it: members go in reverse order, and
  // widgets under board that use the model must not outlive it.
  FakeBoardWindowModel m;
  QWidget board;
  ZoomOverlay* overlay = nullptr;
  void SetUp() override {
    // The panel check below follows from this size: 1000 - 2 × 28 = 944 wide and 700 - 2 × 28 =
    // 644 high.
    board.resize(1000, 700);
    board.show();
    overlay = new ZoomOverlay(m, &board);
    overlay->setGeometry(board.rect());
  }
  // Writes the fake's fields directly, which notifies nobody, so the signal is sent by hand after
  // both are set. The tests look at the overlay right after this returns, with no event loop in
  // between.
  void setPair(std::optional<ComparePair> pair) {
    m.pair_ = pair;
    m.zoomPair_ = pair.has_value();
    emit m.changed();
  }
};

TEST_F(CompareOverlay, APairShowsTheFullWindowCompareOverEverything) {
  setPair(twoPictures());
  EXPECT_EQ(overlay->shown(), ZoomShown::compare);
  ASSERT_TRUE(overlay->isVisible());
  CompareZoom* compare = overlay->compare();
  ASSERT_TRUE(compare);
  EXPECT_TRUE(compare->isVisible());
  EXPECT_EQ(compare->geometry(), overlay->rect());
  // The second call paints new images, so this holds by content and not because both sides share
  // the same data.
  EXPECT_EQ(compare->pair(), twoPictures());
  // The panel keeps 28 points from the window's edges; the picture area
  // lies inside it, and the stage in it is laid out zoomed.
  EXPECT_EQ(compare->panel()->geometry(), QRect(28, 28, 944, 644));
  EXPECT_TRUE(compare->panel()->geometry().contains(compare->area()->geometry()));
  const StageLayout l = compare->layout();
  EXPECT_TRUE(l.stacked);  // a 5:3 after picture is wide
  EXPECT_GT(l.w, 0);
}

TEST_F(CompareOverlay, ScaleButtonsStartFittedAndTheVeilOrCloseClearOnlyThePair) {
  setPair(twoPictures());
  // Set without a change signal, so the compare stays up; the checks after the veil click need a
  // gallery waiting once the pair is cleared.
  m.zoomGallery_ = ZoomGallery{{ZoomSlide{0, QUrl("http://127.0.0.1:1/a.png"), std::nullopt, "A", ""}}, 0};
  CompareZoom* compare = overlay->compare();
  ASSERT_TRUE(compare);
  EXPECT_EQ(compare->controls()->labelButton()->title, QStringLiteral("Fit"));
  // Called directly, so the button's place on screen does not matter. From the fitted scale 1 the
  // label jumps to 2.5, shown as 250%, and plus then adds 0.5 to reach 3.
  compare->controls()->labelButton()->onClick();
  EXPECT_DOUBLE_EQ(compare->scale(), 2.5);
  EXPECT_EQ(compare->controls()->labelButton()->title, QStringLiteral("250%"));
  compare->controls()->plusButton()->onClick();
  EXPECT_DOUBLE_EQ(compare->scale(), 3);
  EXPECT_DOUBLE_EQ(compare->area()->magnification(), 3);
  // A click inside the panel does not close it.
  click(compare, QPointF(500, 60));
  // The panel spans 28 to 971 across and 28 to 671 down, so (500, 60) lies inside it.
  EXPECT_TRUE(m.pair_);
  // The veil closes it; the gallery underneath then shows.
  click(compare, QPointF(10, 10));
  // (10, 10) lies in the 28 point margin around the panel. Clearing the pair must leave the
  // gallery's own state alone, or there would be nothing to fall back to.
  EXPECT_FALSE(m.pair_);
  EXPECT_EQ(overlay->shown(), ZoomShown::gallery);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_FALSE(overlay->compare());
  // A new opening starts fitted; "Close  esc" closes it too.
  setPair(twoPictures());
  // The earlier compare pointer must not be used from here on: the overlay dropped that view when
  // the pair was cleared, so the new one is fetched again.
  ASSERT_TRUE(overlay->compare());
  EXPECT_DOUBLE_EQ(overlay->compare()->scale(), 1);
  overlay->compare()->closeButton()->onClick();
  EXPECT_FALSE(m.pair_);
  EXPECT_TRUE(m.zoomGallery_);
}

TEST_F(CompareOverlay, AnotherPairRebuildsTheCompare) {
  setPair(twoPictures());
  QPointer<CompareZoom> first = overlay->compare();
  setPair(ComparePair{solid(100, 100, Qt::green), solid(100, 100, Qt::green), false, false});
  // No event loop runs in this test, so deferred deletions are delivered by hand. Without this the
  // QPointer could still hold the replaced view.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);
  ASSERT_TRUE(overlay->compare());
  EXPECT_EQ(overlay->compare()->pair().before.size(), QSize(100, 100));
}

// --- The card on its own --------------------------------------------------------------

class BeforeAfterCard : public ModelTest {
 protected:
  // Requests wait here with their callbacks until serve() answers them, which lets a test look at
  // the card while it is still loading.
  std::deque<std::pair<QUrl, CompareLoader::Picture>> fetches;
  // Work and its completion wait here until runJobs(), so the state between arrival and processing
  // can be checked.
  std::deque<std::pair<std::function<Compare::Made()>, std::function<void(Compare::Made)>>> jobs;
  ComparePairCache cache;

  // The lambdas hold this and the cache goes in by address, so the loader must not outlive the
  // fixture. In both tests the card that receives it is a local of the test body, which ends
  // first.
  CompareLoader* loader() {
    CompareLoader::Deps d;
    d.address = [](const QString& path) -> std::optional<QUrl> {
      return QUrl(QStringLiteral("http://127.0.0.1:1/") + path);
    };
    d.fetch = [this](const QUrl& url, int, bool, CompareLoader::Picture done) { fetches.emplace_back(url, done); };
    d.run = [this](std::function<Compare::Made()> w, std::function<void(Compare::Made)> done) {
      jobs.emplace_back(w, done);
    };
    d.cache = &cache;
    return new CompareLoader(d);
  }
  // Answers by file name: a path containing "after" gets the 500 by 300 blue picture, another path
  // the 400 by 300 red one, and ok = false gives no picture at all. The entry is copied and popped
  // before its callback runs, so a callback may queue another fetch, which the same loop then
  // serves.
  void serve(bool ok) {
    while (!fetches.empty()) {
      auto [url, done] = fetches.front();
      fetches.pop_front();
      done(ok ? std::optional<QImage>(url.path().contains(QLatin1String("after")) ? solid(500, 300, Qt::blue)
                                                                                   : solid(400, 300, Qt::red))
              : std::nullopt);
    }
  }
  // Runs the work on the test's own thread and hands over the result at once. As in serve(), the
  // entry leaves the queue first, so a completion may add more.
  void runJobs() {
    while (!jobs.empty()) {
      auto [w, done] = jobs.front();
      jobs.pop_front();
      done(w());
    }
  }
  static BNote kesp(qint64 id, std::optional<QString> shot) {
    BNote n;
    n.edit().id = id;
    n.edit().shot = std::move(shot);
    return n;
  }
  static BProof proof() {
    BProof p;
    p.verdict = QStringLiteral("pass");
    p.shot = QStringLiteral("after.png");
    return p;
  }
};

TEST_F(BeforeAfterCard, GreyBoxWhileLoadingThenThePairZoomableByTapOrButton) {
  BoardModel& model = make();
  BeforeAfter card(model, kesp(7, QStringLiteral("before.png")), proof(), loader());
  card.resize(900, 400);
  card.show();
  ASSERT_EQ(fetches.size(), 2u) << "the card loads when it comes on screen";
  EXPECT_FALSE(card.zoomButton()->isVisible());
  EXPECT_FALSE(card.stage()->isVisible());
  EXPECT_FALSE(card.showsNoPicture());
  serve(true);
  // The raw pair shows at once, and the Zoom button with it.
  EXPECT_TRUE(card.zoomButton()->isVisible());
  ASSERT_TRUE(card.stage()->isVisible());
  // Still the unaligned pair, because the work handed to run is waiting in jobs.
  EXPECT_FALSE(card.stage()->pair().aligned);
  EXPECT_LE(card.stage()->width(), 900);
  runJobs();
  // The stage keeps within the card's width and its box.
  EXPECT_EQ(card.stage()->layout(), stageLayout({400, 300}, {500, 300}, {900, 680}, false, mainScreenScale()));
  // A tap on a picture opens the full-window compare with this pair.
  const QRectF after = card.stage()->pictureRects().second;
  click(card.stage(), after.center());
  ASSERT_TRUE(model.zoomPair());
  EXPECT_EQ(*model.zoomPair(), card.stage()->pair());
  // Cleared so that the check after the button cannot pass on the pair the tap left behind.
  model.setZoomPair(std::nullopt);
  card.zoomButton()->onClick();
  EXPECT_TRUE(model.zoomPair());
}

TEST_F(BeforeAfterCard, NoPictureOnFailureAndNeverThePreviousKespsPair) {
  BoardModel& model = make();
  BeforeAfter card(model, kesp(7, QStringLiteral("before.png")), proof(), loader());
  card.resize(900, 400);
  card.show();
  serve(true);
  runJobs();
  ASSERT_TRUE(card.stage()->isVisible());
  // The page moves on to a kesp without a screenshot.
  card.setNote(kesp(8, std::nullopt));
  // Nothing is served between setNote and these checks: with no screenshot to wait for, the old
  // pair must go and the empty state must show at once.
  EXPECT_FALSE(card.stage()->isVisible());
  EXPECT_FALSE(card.zoomButton()->isVisible());
  EXPECT_TRUE(card.showsNoPicture());
  // And to one whose pictures do not arrive.
  card.setNote(kesp(9, QStringLiteral("gone.png")));
  // While the requests are open the card is loading, not failed; the empty state may come only
  // after serve(false) has answered.
  EXPECT_FALSE(card.showsNoPicture());
  serve(false);
  EXPECT_TRUE(card.showsNoPicture());
}

}  // namespace
