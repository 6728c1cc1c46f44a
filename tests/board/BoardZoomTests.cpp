// The picture zoom: the arithmetic of its buttons and of the zoomable view,
// the gallery's stepping, the scroll view's gestures, and the overlay over a
// scripted model.
#include "FakeBoardWindowModel.h"

#include "board/window/BoardMarksChips.h"
#include "board/window/BoardViews.h"
#include "board/window/BoardViewsColumns.h"
#include "board/window/BoardViewsList.h"
#include "board/window/BoardViewsZoom.h"
#include "board/window/BoardViewsZoomCanvas.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <cmath>

namespace {

// --- Zoom buttons -----------------------------------------------------------------------

TEST(ZoomButtons, StepsRoundToTenthsAndStayWithinOneToSix) {
  // minus and plus are the scales the two buttons lead to from scale.
  struct Case {
    double scale, minus, plus;
  };
  // The rows fit a step of a half, rounded to one decimal with halves going up, then held within 1
  // to 6. From 1.75, minus gives 1.25 and so 1.3, and plus gives 2.25 and so 2.3. From 1.2, minus
  // would reach 0.7 and stops at 1; from 5.8, plus would reach 6.3 and stops at 6.
  const Case cases[] = {
      {1, 1, 1.5}, {1.75, 1.3, 2.3}, {1.2, 1, 1.7}, {5.8, 5.3, 6}, {6, 5.5, 6}, {2.5, 2, 3}, {1.05, 1, 1.6},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ZoomButtons::minus(c.scale), c.minus) << c.scale;
    EXPECT_DOUBLE_EQ(ZoomButtons::plus(c.scale), c.plus) << c.scale;
  }
}

TEST(ZoomButtons, LabelOpacityAndLabelClick) {
  struct Case {
    double scale;
    const char* label;
    double click, minusOpacity, plusOpacity;
  };
  // The label reads Fit at exactly 1 and a percentage as soon as the scale is above it, 1.05
  // included. Clicking it toggles: from fitted to 2.5, from a larger scale back to 1. A button
  // dims to 0.45 just at its own limit, so plus is still at full strength at 5.8, where it can
  // move by 0.2.
  const Case cases[] = {
      {1, "Fit", 2.5, 0.45, 1},  {1.05, "105%", 1, 1, 1}, {2.5, "250%", 1, 1, 1},
      {3, "300%", 1, 1, 1},      {6, "600%", 1, 1, 0.45}, {5.8, "580%", 1, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZoomButtons::label(c.scale), QString::fromUtf8(c.label)) << c.scale;
    EXPECT_DOUBLE_EQ(ZoomButtons::labelClick(c.scale), c.click) << c.scale;
    EXPECT_DOUBLE_EQ(ZoomButtons::minusOpacity(c.scale), c.minusOpacity) << c.scale;
    EXPECT_DOUBLE_EQ(ZoomButtons::plusOpacity(c.scale), c.plusOpacity) << c.scale;
  }
}

// --- The zoomable view's arithmetic ---------------------------------------------------------

TEST(ZoomMath, WriteBackSnapsToTwentiethsWithinOneToSixAndSkipsCloseValues) {
  // magnification is what the view shows, bound is the scale held outside it, and written is empty
  // when nothing should be stored.
  struct Case {
    double magnification, bound;
    std::optional<double> written;
  };
  // The scale is rounded to the nearest 0.05, clamped, and dropped if it matches the bound one.
  // 2.437 is 48.74 twentieths, so 49 of them, 2.45; against a bound 2.45 that leaves nothing to
  // write. 3.025 is 60.5 twentieths and goes up to 3.05. NaN comes out as 1 instead of spreading
  // into the bound scale.
  const Case cases[] = {
      {2.437, 1, 2.45},         {2.437, 2.45, std::nullopt}, {2.46, 2.45, std::nullopt}, {1.08, 1, 1.1},
      {1.02, 1, std::nullopt},  {7, 2, 6},                   {0.4, 2, 1},               {NAN, 2, 1},
      {1, 1, std::nullopt},     {3.025, 1, 3.05},
  };
  for (const Case& c : cases) {
    const auto w = ZoomMath::writeBack(c.magnification, c.bound);
    // This must stop the test on a mismatch: once both agree, a value in w means c.written holds
    // one too and can be dereferenced below.
    ASSERT_EQ(w.has_value(), c.written.has_value()) << c.magnification << " " << c.bound;
    if (w) {
      EXPECT_DOUBLE_EQ(*w, *c.written) << c.magnification;
    }
  }
  // EXPECT_DOUBLE_EQ tolerates a few units in the last place; this asks for the identical double
  // that the literal 2.45 gives.
  EXPECT_EQ(*ZoomMath::writeBack(2.437, 1), 2.45);  // the very number the label rounds
}

TEST(ZoomMath, WheelDoubleClickPanAndFollowing) {
  EXPECT_DOUBLE_EQ(ZoomMath::wheelFactor(1, false), 1.08);  // one notch
  EXPECT_DOUBLE_EQ(ZoomMath::wheelFactor(10, true), 1.08);  // a precise scroll of 10
  // Turning the wheel the other way gives a factor below 1, so multiplying by it shrinks the
  // picture.
  EXPECT_LT(ZoomMath::wheelFactor(-1, false), 1);
  struct Wheel {
    bool precise, modifier, zooms;
  };
  // A notched wheel zooms with or without a modifier; a precise scroll zooms only with one, since
  // without it the same movement pans.
  for (const Wheel w : {Wheel{false, false, true}, Wheel{false, true, true}, Wheel{true, false, false},
                        Wheel{true, true, true}})
    EXPECT_EQ(ZoomMath::wheelZooms(w.precise, w.modifier), w.zooms) << w.precise << w.modifier;
  EXPECT_DOUBLE_EQ(ZoomMath::doubleClickScale(1), 2.5);
  // 1.05 still counts as fitted and 1.06 as zoomed. Double-click and panning share this limit, so
  // a picture that a double-click would enlarge is also one that a drag doesn't move.
  EXPECT_DOUBLE_EQ(ZoomMath::doubleClickScale(1.05), 2.5);
  EXPECT_DOUBLE_EQ(ZoomMath::doubleClickScale(1.06), 1);
  EXPECT_FALSE(ZoomMath::startsPan(1.05));
  EXPECT_TRUE(ZoomMath::startsPan(1.06));
  EXPECT_TRUE(ZoomMath::followsScale(1, 3));
  // Small differences are not followed. Without that, a pinch to 2.437 that is stored as 2.45
  // would come back through the binding and nudge the picture by 0.013.
  EXPECT_FALSE(ZoomMath::followsScale(1, 1.01));
  EXPECT_FALSE(ZoomMath::followsScale(2.437, 2.45));
}

TEST(ZoomMath, FittedPictureKeepsItsShapeAndGrowsToFit) {
  // The smaller of the two side ratios sets the size, and the spare room is split evenly. For 800
  // by 300 the ratios are 0.5 and 1, giving 400 by 150 with 75 above and below; for 100 by 100
  // they are 4 and 3, giving 300 by 300 with 50 on the left and right.
  const QRectF space(0, 0, 400, 300);
  EXPECT_EQ(ZoomMath::fittedRect(QSizeF(800, 300), space), QRectF(0, 75, 400, 150));
  EXPECT_EQ(ZoomMath::fittedRect(QSizeF(100, 100), space), QRectF(50, 0, 300, 300));  // scaled up
  // A picture with a zero side has no ratio to divide by and yields an empty rectangle.
  EXPECT_TRUE(ZoomMath::fittedRect(QSizeF(0, 10), space).isEmpty());
}

TEST(ZoomViewState, ZoomAtAPointKeepsThatPointUnderThePointer) {
  ZoomViewState s;
  // The fitted document has the view's own size, so at magnification 1 document and view points
  // coincide.
  s.size = QSizeF(400, 300);
  struct Case {
    double from;
    QPointF pointer;
    double to;
  };
  // In the first row the picture point under the pointer is (100, 80). At scale 2 the origin must
  // become (50, 40), because (100 - 50) * 2 is 100 again. The one row that zooms out does so at
  // the middle, where the clamp at the picture's edges doesn't shift the origin.
  const Case cases[] = {
      {1, {100, 80}, 2},   {1, {0, 0}, 3},      {2, {390, 290}, 4}, {3, {200, 150}, 1.5},
      {1.5, {10, 250}, 6}, {2, {123, 45}, 2.5},
  };
  for (const Case& c : cases) {
    const ZoomViewState before = s.magnified(c.from, QPointF(200, 150));
    // The anchor passed to magnified is in document coordinates, so the pointer has to be
    // converted with the state from before the zoom.
    const QPointF picturePoint = before.toDocument(c.pointer);
    const ZoomViewState after = before.magnified(c.to, picturePoint);
    EXPECT_DOUBLE_EQ(after.magnification, c.to);
    const QPointF moved = after.toView(picturePoint) - c.pointer;
    EXPECT_LT(std::hypot(moved.x(), moved.y()), 1e-9) << c.from << " to " << c.to;
  }
}

TEST(ZoomViewState, ClampsScalePanAndCentresWhatIsLarger) {
  ZoomViewState s;
  s.size = QSizeF(400, 300);
  EXPECT_DOUBLE_EQ(s.magnified(9, {}).magnification, 6);
  EXPECT_DOUBLE_EQ(s.magnified(0.2, {}).magnification, 1);
  // Back to fitted, whatever the point: the whole picture shows.
  EXPECT_EQ(s.magnified(3, QPointF(380, 20)).magnified(1, QPointF(5, 5)).origin, QPointF(0, 0));
  // A pan stops at the picture's edges.
  const ZoomViewState z = s.magnified(2, QPointF(200, 150));
  // At scale 2 the view shows 200 by 150 of the document; keeping (200, 150) in the middle puts
  // the origin at 200 - 100 and 150 - 75.
  EXPECT_EQ(z.origin, QPointF(100, 75));
  // The content moves with the drag, so the origin moves against it: 100 - 20/2 is 90 and 75 +
  // 10/2 is 80.
  EXPECT_EQ(z.panned(QPointF(20, -10)).origin, QPointF(90, 80));  // divided by the magnification
  EXPECT_EQ(z.panned(QPointF(1000, 1000)).origin, QPointF(0, 0));
  // The largest origin is the document size less the visible part: 400 - 200 and 300 - 150.
  EXPECT_EQ(z.panned(QPointF(-1000, -1000)).origin, QPointF(200, 150));
  // A visible rectangle wider or taller than the document is centred on it.
  EXPECT_EQ(s.constrained(QRectF(30, 10, 500, 200)), QRectF(-50, 10, 500, 200));
  // Each axis is treated alone: the height of 400 exceeds 300, so y becomes (300 - 400) / 2, while
  // x fits and stays at 30.
  EXPECT_EQ(s.constrained(QRectF(30, 10, 100, 400)), QRectF(30, -50, 100, 400));
  // A new size keeps the same part of the picture in view.
  EXPECT_EQ(z.resized(QSizeF(800, 600)).origin, QPointF(200, 150));
}

// --- What shows, and the gallery's steps -----------------------------------------------------

ZoomGallery galleryOf(int n, int index) {
  ZoomGallery g;
  // The slides differ on purpose-built points: slide 1 alone carries the optional text, and slide
  // 2 has an empty caption, which the gallery card test relies on.
  for (int i = 0; i < n; ++i)
    g.slides << ZoomSlide{i, QUrl(QStringLiteral("http://127.0.0.1:1/%1.png").arg(i)),
                          i == 1 ? std::optional<QString>(QStringLiteral("2")) : std::nullopt,
                          QStringLiteral("Slide %1").arg(i), i == 2 ? QString() : QStringLiteral("Caption %1").arg(i)};
  // The index is stored unchecked, so a caller can hand over one that is out of range.
  g.index = index;
  return g;
}

TEST(ZoomOverlayRules, WhatShowsInOrder) {
  struct Case {
    bool pair;
    std::optional<ZoomGallery> gallery;
    bool image, address;
    ZoomShown shown;
  };
  // The first thing present wins, in the order compare, gallery, image, address. The upper rows
  // leave the later candidates set, so they prove precedence and not just presence.
  const Case cases[] = {
      {true, galleryOf(2, 0), true, true, ZoomShown::compare},
      {false, galleryOf(2, 0), true, true, ZoomShown::gallery},
      {false, galleryOf(0, 0), true, true, ZoomShown::image},  // a gallery without slides is none
      {false, std::nullopt, false, true, ZoomShown::address},
      {false, galleryOf(0, 0), false, false, ZoomShown::nothing},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zoomShown(c.pair, c.gallery, c.image, c.address), c.shown) << static_cast<int>(c.shown);
}

TEST(ZoomOverlayRules, GalleryIndexClampsAndArrowsWrap) {
  struct Case {
    int n, index, shown, previous, next;
  };
  // Stepping clamps the index first and wraps afterwards. With 3 slides and index 7, slide 2
  // shows, so previous is 1 and next is 0; with index -4, slide 0 shows and previous wraps to 2.
  const Case cases[] = {
      {5, 0, 0, 4, 1}, {5, 4, 4, 3, 0}, {5, 2, 2, 1, 3}, {2, 1, 1, 0, 0},
      {1, 0, 0, 0, 0},  // one slide: nothing moves
      {3, 7, 2, 1, 0},  // a stale index steps from the slide that shows
      {3, -4, 0, 2, 1},
  };
  for (const Case& c : cases) {
    const ZoomGallery g = galleryOf(c.n, c.index);
    EXPECT_EQ(shownIndex(g), c.shown) << c.n << "/" << c.index;
    // With fewer than two slides the step hands back the gallery's own index, so it is compared
    // with c.index and not with the table's step columns.
    if (c.n < 2) {
      EXPECT_EQ(galleryStepped(g, -1), c.index);
      EXPECT_EQ(galleryStepped(g, 1), c.index);
      continue;
    }
    EXPECT_EQ(galleryStepped(g, -1), c.previous) << c.n << "/" << c.index;
    EXPECT_EQ(galleryStepped(g, 1), c.next) << c.n << "/" << c.index;
  }
  // The index counts from 0 and the text from 1.
  EXPECT_EQ(galleryCounter(1, 5), "2 of 5");
}

// --- The scroll view's gestures -------------------------------------------------------------------

struct ScrollFixture : ::testing::Test {
  // Stands in for the scale's owner: the view reads it and writes it through the binding made in
  // SetUp.
  double bound = 1;
  // Counts the write-backs, so a test can tell a value that was left alone from one that was
  // stored again.
  int writes = 0;
  std::unique_ptr<CursorZoomScrollView> view;
  // Tests also call this by hand to start over in mid-test, which is why it resets the counters as
  // well as replacing the view.
  void SetUp() override {
    bound = 1;
    writes = 0;
    view = std::make_unique<CursorZoomScrollView>(
        ScaleBinding{[this] { return bound; },
                     [this](double v) {
                       bound = v;
                       ++writes;
                     }},
        [](QPainter&, const QRectF&) {});
    view->resize(400, 300);
    view->show();
  }
  // A pixel delta makes the event a precise scroll; an empty one with an angle delta makes it a
  // notched wheel, where 120 is one notch.
  void wheel(QPointF at, QPoint pixel, QPoint angle, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWheelEvent e(at, view->mapToGlobal(at), pixel, angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &e);
  }
  // buttons is the state after the event, so a release is sent with Qt::NoButton while a press or
  // a drag keeps the left button.
  void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons = Qt::LeftButton) {
    QMouseEvent e(type, at, at, view->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &e);
  }
  // value is the change relative to the current scale: 1.437 at scale 1 multiplies it by 2.437.
  void pinch(QPointF at, double value) {
    QNativeGestureEvent e(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
                          view->mapToGlobal(at), value, QPointF(), 1);
    QApplication::sendEvent(view.get(), &e);
  }
  // The view puts off its write-back as a posted event; delivering the queue here ends the turn
  // without running an event loop.
  void drain() { QCoreApplication::sendPostedEvents(); }
};

TEST_F(ScrollFixture, WheelZoomsAtThePointerAndWritesBackAfterTheTurn) {
  const QPointF pointer(100, 80);
  // Taken before the zoom, as the point that has to be under the pointer afterwards.
  const QPointF picturePoint = view->state().toDocument(pointer);
  wheel(pointer, {}, {0, 120});  // one notch up
  EXPECT_DOUBLE_EQ(view->magnification(), 1.08);
  EXPECT_EQ(writes, 0) << "the write-back waits for the next turn";
  drain();
  EXPECT_DOUBLE_EQ(bound, 1.1);
  // Measured after the write-back, so storing the rounded 1.1 must not have shifted the picture
  // either.
  const QPointF moved = view->state().toView(picturePoint) - pointer;
  EXPECT_LT(std::hypot(moved.x(), moved.y()), 1e-9);

  // Scrolling down at fitted stays fitted and writes nothing.
  ScrollFixture::SetUp();
  // The factor below 1 is clamped back to 1, which equals the bound scale, so the write-back has
  // nothing to store.
  wheel(pointer, {}, {0, -120});
  drain();
  EXPECT_DOUBLE_EQ(view->magnification(), 1);
  EXPECT_EQ(writes, 0);
}

TEST_F(ScrollFixture, PreciseScrollingPansUnlessAZoomModifierIsHeld) {
  for (Qt::KeyboardModifier mod : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
    // A fresh view for each modifier, or the factor of 1.08 would compound from one round to the
    // next.
    ScrollFixture::SetUp();
    wheel({200, 150}, {0, 10}, {0, 20}, mod);
    EXPECT_DOUBLE_EQ(view->magnification(), 1.08) << mod;
  }
  ScrollFixture::SetUp();
  view->setMagnification(2, QPointF(200, 150));
  const QPointF origin = view->state().origin;
  // The pan follows the pixel delta and not the angle: (-20, 10) halved at scale 2 moves the
  // origin by (10, -5), where the angle delta would have moved it twice as far.
  wheel({200, 150}, {-20, 10}, {-40, 20});
  EXPECT_DOUBLE_EQ(view->magnification(), 2);
  EXPECT_EQ(view->state().origin, origin + QPointF(10, -5));
}

TEST_F(ScrollFixture, DoubleClickTogglesAroundOnePointOhFive) {
  // 1.05 is the last scale treated as fitted, so the double-click enlarges; 1.06 further down is
  // already zoomed, so it goes back to 1.
  view->setMagnification(1.05, QPointF(200, 150));
  mouse(QEvent::MouseButtonDblClick, {120, 90});
  EXPECT_DOUBLE_EQ(view->magnification(), 2.5);
  drain();
  EXPECT_DOUBLE_EQ(bound, 2.5);
  view->setMagnification(1.06, QPointF(200, 150));
  mouse(QEvent::MouseButtonDblClick, {120, 90});
  EXPECT_DOUBLE_EQ(view->magnification(), 1);
  drain();
  EXPECT_DOUBLE_EQ(bound, 1);
}

TEST_F(ScrollFixture, DragPansOnlyWhenZoomedAndRestoresTheCursor) {
  // At 1.05 a press must not start a pan, although the picture is slightly larger than the view.
  view->setMagnification(1.05, QPointF(200, 150));
  mouse(QEvent::MouseButtonPress, {100, 100});
  EXPECT_FALSE(view->panning());
  mouse(QEvent::MouseButtonRelease, {100, 100}, Qt::NoButton);

  view->setMagnification(2, QPointF(200, 150));
  const QPointF origin = view->state().origin;
  mouse(QEvent::MouseButtonPress, {100, 100});
  EXPECT_TRUE(view->panning());
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);
  mouse(QEvent::MouseMove, {80, 110});
  // The pointer moved by (-20, 10), which scale 2 turns into (10, -5) for the origin, the same
  // rule as for a precise scroll.
  EXPECT_EQ(view->state().origin, origin + QPointF(10, -5));
  mouse(QEvent::MouseButtonRelease, {80, 110}, Qt::NoButton);
  EXPECT_FALSE(view->panning());
  // Qt keeps override cursors on a stack, so a null pointer here means that what the press pushed
  // has been popped again.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // A view that goes mid-pan gives the cursor back.
  mouse(QEvent::MouseButtonPress, {100, 100});
  // The override cursor belongs to the application and not to the widget; if the destructor didn't
  // pop it, the closed hand would stay after the view is gone.
  view.reset();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(ScrollFixture, PinchWritesTheRoundedScaleOnlyWhenItMoves) {
  pinch({200, 150}, 1.437);
  // The view keeps the exact scale of the gesture; the rounding applies to the value that is
  // written back.
  EXPECT_NEAR(view->magnification(), 2.437, 1e-12);
  drain();
  EXPECT_DOUBLE_EQ(bound, 2.45);
  EXPECT_EQ(writes, 1);
  // Dividing by the current scale makes this an absolute step of 0.003, to 2.440, which is 48.8
  // twentieths and so rounds to 49 again.
  pinch({200, 150}, 0.003 / 2.437);  // still rounds to 2.45
  drain();
  EXPECT_EQ(writes, 1);
}

TEST_F(ScrollFixture, AScaleSetFromOutsideZoomsAboutTheMiddleAndIsNotWrittenBack) {
  // A difference of 0.01 is too small to follow, so the view stays fitted.
  bound = 1.01;
  view->updateView();
  EXPECT_DOUBLE_EQ(view->magnification(), 1);
  bound = 3;
  view->updateView();
  EXPECT_DOUBLE_EQ(view->magnification(), 3);
  // No pointer is involved, so the zoom is anchored at the view's middle, which here is also the
  // middle of the document.
  EXPECT_EQ(view->state().visible().center(), QPointF(200, 150));
  drain();
  // A scale taken over from the binding must not be sent back as if a gesture had made it, or the
  // two sides would answer each other.
  EXPECT_EQ(writes, 0);
  EXPECT_DOUBLE_EQ(bound, 3);
}

// --- The remote picture -------------------------------------------------------------------------------

TEST(ZoomableRemoteImage, PlaceholderUntilLoadedNoPictureOnFailure) {
  // Holds each request with its callback, so the test decides when and how a fetch ends.
  std::vector<std::pair<QUrl, BoardImages::FetchDone>> asked;
  BoardImages images([&](const QUrl& url, std::optional<int> max, BoardImages::FetchDone done) {
    EXPECT_EQ(max, kZoomMaxPixels);
    asked.emplace_back(url, std::move(done));
  });
  double scale = 1;
  ZoomableRemoteImage view(QUrl("http://127.0.0.1:1/a.png"), kZoomMaxPixels,
                           ScaleBinding{[&] { return scale; }, [&](double v) { scale = v; }}, images);
  view.resize(300, 200);
  // Constructing the view already sends the request; no show or paint is needed.
  ASSERT_EQ(asked.size(), 1u);
  // While the fetch is pending the text is empty, which keeps waiting apart from the failure text
  // below.
  EXPECT_EQ(view.placeholder(), "");
  EXPECT_EQ(view.canvas(), nullptr);
  asked[0].second(BoardImages::Failure::missing);
  EXPECT_EQ(view.placeholder(), "No picture");
  EXPECT_EQ(view.canvas(), nullptr);

  // A new address starts a new fetch even after a failure.
  view.setUrl(QUrl("http://127.0.0.1:1/b.png"));
  ASSERT_EQ(asked.size(), 2u);
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::red);
  // The scale changes while the picture is still on its way, so the canvas made on arrival has to
  // read the binding and not assume 1.
  scale = 2;
  asked[1].second(picture);
  ASSERT_NE(view.canvas(), nullptr);
  EXPECT_EQ(view.canvas()->image.size(), QSize(40, 30));
  // The canvas takes the size of the view, not the 40 by 30 of the picture, which is fitted inside
  // it.
  EXPECT_EQ(view.canvas()->size(), QSize(300, 200));
  EXPECT_DOUBLE_EQ(view.canvas()->magnification(), 2);  // takes the bound scale at once
  view.setUrl(QUrl("http://127.0.0.1:1/b.png"));
  EXPECT_EQ(asked.size(), 2u) << "the address it holds is not asked again";
}

// --- The overlay over a scripted model --------------------------------------------------------------------

struct OverlayFixture : ::testing::Test {
  FakeBoardWindowModel m;
  // Declared after the model and so destroyed before it; the overlay, created with this widget as
  // its parent, goes while the model it refers to still exists.
  QWidget board;
  ZoomOverlay* overlay = nullptr;
  void SetUp() override {
    board.resize(1000, 700);
    board.show();
    overlay = new ZoomOverlay(m, &board);
    overlay->setGeometry(board.rect());
  }
  // (10, 10) lies outside the card, whose margin is 28, so the click hits the overlay itself. A
  // press and a release are both sent, as a real click would.
  void clickVeil() {
    const QPointF at(10, 10);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &release);
  }
  // Sets the field directly, so nothing is added to m.calls, then emits changed, on which the
  // overlay updates before the call returns.
  void setGallery(int n, int index) {
    m.zoomGallery_ = galleryOf(n, index);
    emit m.changed();
  }
};

TEST_F(OverlayFixture, HiddenWithNothingToZoomAndAddressCardClosesOnlyItsField) {
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_EQ(overlay->shown(), ZoomShown::nothing);
  m.setZoom(QUrl("http://127.0.0.1:1/shot.png"));
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->shown(), ZoomShown::address);
  ASSERT_TRUE(overlay->card());
  // The card leaves 28 on all four sides, hence twice 28 off the width and the height.
  EXPECT_EQ(overlay->card()->geometry(), QRect(28, 28, 1000 - 56, 700 - 56));
  ASSERT_TRUE(overlay->remotePicture());
  EXPECT_EQ(overlay->remotePicture()->url(), QUrl("http://127.0.0.1:1/shot.png"));
  EXPECT_EQ(overlay->closeButton()->title, "Close  esc");
  EXPECT_EQ(overlay->previousButton(), nullptr);
  EXPECT_EQ(overlay->strip(), nullptr);

  m.zoomImage_ = QImage(10, 10, QImage::Format_RGB32);  // a picture in memory comes first
  emit m.changed();
  EXPECT_EQ(overlay->shown(), ZoomShown::image);
  ASSERT_TRUE(overlay->imageCanvas());
  overlay->closeButton()->onClick();
  EXPECT_EQ(m.calls.last(), "setZoomImage none");
  EXPECT_EQ(overlay->shown(), ZoomShown::address);  // the address was left as it was

  // Emptied so that the comparison below covers the whole list and would show a second field being
  // cleared by the same click.
  m.calls.clear();
  clickVeil();
  EXPECT_EQ(m.calls, QStringList{"setZoom none"});
  EXPECT_FALSE(overlay->isVisible());
}

TEST_F(OverlayFixture, GalleryCardShowsTheSlideAndItsNeighboursWrap) {
  setGallery(3, 0);
  EXPECT_EQ(overlay->shown(), ZoomShown::gallery);
  ASSERT_TRUE(overlay->counterText() && overlay->previousButton() && overlay->nextButton() && overlay->strip());
  EXPECT_EQ(overlay->titleText()->text(), "Slide 0");
  EXPECT_EQ(overlay->counterText()->text(), "1 of 3");
  EXPECT_EQ(overlay->captionText()->text(), "Caption 0");
  EXPECT_EQ(overlay->remotePicture()->url(), m.zoomGallery_->slides[0].url);
  ASSERT_EQ(overlay->strip()->thumbs().size(), 3);
  EXPECT_EQ(overlay->strip()->thumbs()[0]->max, kThumbMaxPixels);  // never the full-size screenshot
  EXPECT_TRUE(overlay->strip()->thumbs()[0]->selected());
  EXPECT_FALSE(overlay->strip()->thumbs()[1]->selected());

  // Button clicks change the index in the model; the card's texts and strip then follow from the
  // model's state.
  overlay->previousButton()->onClick();  // from the first to the last
  EXPECT_EQ(m.zoomGallery_->index, 2);
  EXPECT_EQ(overlay->counterText()->text(), "3 of 3");
  EXPECT_FALSE(overlay->captionText()->isVisibleTo(overlay)) << "an empty caption takes no row";
  EXPECT_TRUE(overlay->strip()->thumbs()[2]->selected());
  overlay->nextButton()->onClick();  // from the last to the first
  EXPECT_EQ(m.zoomGallery_->index, 0);
  EXPECT_TRUE(overlay->captionText()->isVisibleTo(overlay));

  // A thumbnail picks its slide, which opens fitted.
  overlay->controls()->plusButton()->onClick();
  // The scale is raised first so that the return to 1 after picking another slide can be seen.
  EXPECT_DOUBLE_EQ(overlay->scale(), 1.5);
  // The positions are local to the thumbnail that receives the events, not to the overlay.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(overlay->strip()->thumbs()[1], &press);
  QApplication::sendEvent(overlay->strip()->thumbs()[1], &release);
  EXPECT_EQ(m.zoomGallery_->index, 1);
  EXPECT_EQ(overlay->titleText()->text(), "Slide 1");
  EXPECT_DOUBLE_EQ(overlay->scale(), 1);
  EXPECT_EQ(overlay->controls()->labelButton()->title, "Fit");

  // The arrow keys step through the model and the card follows.
  m.stepZoom(1);
  EXPECT_EQ(overlay->titleText()->text(), "Slide 2");
  EXPECT_TRUE(overlay->strip()->thumbs()[2]->selected());

  // Closing clears only the gallery.
  m.zoom_ = QUrl("http://127.0.0.1:1/other.png");
  m.calls.clear();
  // Gallery and address are both set now. The gallery ranks higher, so it is the one showing and
  // the one cleared, and the address comes up behind it.
  clickVeil();
  EXPECT_EQ(m.calls, QStringList{"setZoomGallery none"});
  EXPECT_EQ(overlay->shown(), ZoomShown::address);
}

TEST_F(OverlayFixture, OneSlideHasNoCounterArrowsOrStripAndAStaleIndexIsClamped) {
  setGallery(1, 0);
  EXPECT_EQ(overlay->shown(), ZoomShown::gallery);
  EXPECT_EQ(overlay->counterText(), nullptr);
  EXPECT_EQ(overlay->previousButton(), nullptr);
  EXPECT_EQ(overlay->nextButton(), nullptr);
  EXPECT_EQ(overlay->strip(), nullptr);
  // The same overlay goes from one slide to four, so the parts missing above have to appear. Index
  // 9 is clamped to 3, which reads as 4 of 4.
  setGallery(4, 9);
  EXPECT_EQ(overlay->counterText()->text(), "4 of 4");
  EXPECT_EQ(overlay->titleText()->text(), "Slide 3");
}

TEST_F(OverlayFixture, ZoomButtonsDriveTheScaleAndThePicture) {
  // A picture in memory needs no fetch, so the canvas is there as soon as the model reports the
  // change.
  m.zoomImage_ = QImage(100, 80, QImage::Format_RGB32);
  emit m.changed();
  ZoomControls* c = overlay->controls();
  ASSERT_TRUE(c && overlay->imageCanvas());
  EXPECT_EQ(c->labelButton()->title, "Fit");
  EXPECT_DOUBLE_EQ(c->minusOpacity(), 0.45);
  // From fitted the label jumps to 2.5; the second click further down takes it back. Label,
  // opacity and canvas must all move with the one scale.
  c->labelButton()->onClick();
  EXPECT_DOUBLE_EQ(overlay->scale(), 2.5);
  EXPECT_EQ(c->labelButton()->title, "250%");
  EXPECT_DOUBLE_EQ(overlay->imageCanvas()->magnification(), 2.5);
  EXPECT_DOUBLE_EQ(c->minusOpacity(), 1);
  c->labelButton()->onClick();
  EXPECT_EQ(c->labelButton()->title, "Fit");
  // From 5.8 a half step would give 6.3, so the button lands on the limit and dims.
  overlay->setScale(5.8);
  c->plusButton()->onClick();
  EXPECT_DOUBLE_EQ(overlay->scale(), 6);
  EXPECT_DOUBLE_EQ(c->plusOpacity(), 0.45);
  EXPECT_DOUBLE_EQ(overlay->imageCanvas()->magnification(), 6);
  // From 1.2 a half step down would give 0.7, which is held at 1.
  overlay->setScale(1.2);
  c->minusButton()->onClick();
  EXPECT_DOUBLE_EQ(overlay->scale(), 1);

  // A gesture on the picture writes its rounded scale back into the buttons.
  QWheelEvent notch(QPointF(50, 40), QPointF(50, 40), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(overlay->imageCanvas(), &notch);
  // The canvas writes back in a later turn, so the buttons show the new scale only after the queue
  // is delivered: 1.08 from the notch, stored as 1.1.
  QCoreApplication::sendPostedEvents();
  EXPECT_DOUBLE_EQ(overlay->scale(), 1.1);
  EXPECT_EQ(c->labelButton()->title, "110%");
}

TEST_F(OverlayFixture, TheCompareHidesTheCardsUntilItIsCleared) {
  // No signal is sent for this field alone; setGallery emits changed once both are in place.
  m.zoomPair_ = true;
  setGallery(2, 0);
  EXPECT_EQ(overlay->shown(), ZoomShown::compare);
  EXPECT_FALSE(overlay->isVisible());
  // The gallery was left in the model, so dropping the pair is enough to bring its card back.
  m.zoomPair_ = false;
  emit m.changed();
  EXPECT_EQ(overlay->shown(), ZoomShown::gallery);
  EXPECT_TRUE(overlay->isVisible());
}

TEST(BoardZoomRoot, TheRootLaysTheZoomOverTheBoard) {
  FakeBoardWindowModel m;
  BoardRoot root(m);
  root.resize(900, 600);
  root.show();
  ASSERT_TRUE(root.zoom());
  EXPECT_FALSE(root.zoom()->isVisible());
  m.setZoom(QUrl("http://127.0.0.1:1/shot.png"));
  EXPECT_TRUE(root.zoom()->isVisible());
  EXPECT_EQ(root.zoom()->geometry(), root.rect());
  // childAt gives the deepest child at the point, which may be the overlay or something inside it,
  // so both are accepted.
  QWidget* under = root.childAt(450, 300);
  EXPECT_TRUE(under == root.zoom() || root.zoom()->isAncestorOf(under));
}

// --- Screenshots open in the zoom -----------------------------------------------------------------------

TEST(BoardZoomOpen, ACardOrRowScreenshotOpensTheZoom) {
  FakeBoardWindowModel m;
  BNote n;
  n.edit().id = 7;
  n.edit().status = QStringLiteral("todo");
  n.edit().text = QStringLiteral("Logo is blurry");
  n.edit().shot = QStringLiteral("inbox/0007-shot.jpg");
  m.notes_ = {n};
  // The call is recorded with the full address, made of the server's base and the shot's path,
  // followed by the id of the kesp.
  const QString expected = QStringLiteral("openZoom http://127.0.0.1:1/inbox/0007-shot.jpg 7");

  BoardColumns cols(m);
  cols.resize(1400, 700);
  cols.show();
  cols.setNotes(m.notes_);
  CardList* todo = cols.column(QStringLiteral("todo"))->list();
  const QRect card = todo->visualRect(todo->cards()->index(0));
  // The layout is computed with the card's own text and width, so the click positions come from
  // the same function as the expected geometry and not from fixed numbers.
  const CardLayout l = layoutCard(BoardMainTexts::cardFace(n), card.width(), false);
  ASSERT_FALSE(l.thumb.isEmpty());
  todo->clickAt(card.topLeft() + l.thumb.center().toPoint());
  // The whole list is compared, so the click on the thumbnail must not open the kesp as well.
  EXPECT_EQ(m.calls, QStringList{expected});
  m.calls.clear();
  todo->clickAt(card.topLeft() + l.title.center().toPoint());  // elsewhere the card opens the kesp
  EXPECT_EQ(m.calls.last(), "openIssue 7");

  BoardList list(m);
  list.resize(1200, 500);
  list.show();
  list.setNotes(m.notes_);
  // The list mixes heading rows with kesp rows; the loop keeps the last row that is no heading,
  // and -1 would mean there is none.
  int row = -1;
  for (int i = 0; i < list.rows()->items().size(); ++i)
    if (!list.rows()->items()[i].head) row = i;
  ASSERT_GE(row, 0);
  // The click below lands 18 + 48 + 10 + 17, that is 93 pixels, in from the right edge at half the
  // row's height, so it depends on the widths at that end of the row.
  const QRect r = list.visualRect(list.rows()->index(row));
  m.calls.clear();
  // The thumbnail sits before the day at the row's right end.
  list.clickAt(QPoint(r.right() - 18 - 48 - 10 - 17, r.center().y()));
  EXPECT_EQ(m.calls, QStringList{expected});
}

}  // namespace
