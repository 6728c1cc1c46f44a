// The view that shows strokes as strips over a screen and peels them off.
#include "ui/Kesp.h"
#include "ui/KespView.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTest>

namespace {

using Strokes = std::vector<KespView::Stroke>;

KespView::Stroke line(double x0, double y0, int count) {
  KespView::Stroke s;
  for (int i = 0; i < count; ++i) s.push_back(QPointF(x0 + 6 * i, y0 + 2 * i));
  return s;
}

QImage rendered(KespView& view) {
  QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

}  // namespace

TEST(KespView, OnlyTheGrowingEndOfTheLastStrokeIsRepaintedWhenNothingElseChanged) {
  KespView view;
  view.resize(1000, 800);
  view.origin = QPointF(100, 50);
  struct Case {
    const char* what;
    Strokes old, now;
    bool whole, nothing;
  };
  const Strokes two{line(200, 100, 5), line(300, 300, 40)};
  Strokes grown = two;
  grown.back().push_back(QPointF(540, 390));
  Strokes earlierChanged = grown;
  earlierChanged.front().push_back(QPointF(10, 10));
  Strokes added = two;
  added.push_back(line(600, 600, 3));
  const Case cases[] = {
      {"nothing before, nothing now", {}, {}, false, true},
      {"the first stroke", {}, {line(200, 100, 2)}, true, false},
      {"the last stroke grew", two, grown, false, false},
      {"an earlier stroke changed its length too", two, earlierChanged, true, false},
      {"a stroke was added", two, added, true, false},
      {"the last stroke was cut back", grown, two, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view.setStrokes(c.now);
    const QRect area = view.dirtyArea(c.old);
    EXPECT_EQ(area.isEmpty(), c.nothing);
    EXPECT_EQ(area == view.rect(), c.whole);
    if (!c.whole && !c.nothing) {
      // The box of the last ten old points and the new one, in the view's
      // coordinates, with room for the strip: far smaller than the view.
      EXPECT_TRUE(area.contains(QPoint(540 - 100, 390 - 50)));
      EXPECT_TRUE(area.contains(QPointF(c.old.back()[30] - view.origin).toPoint()));
      EXPECT_FALSE(area.contains(QPointF(c.old.back()[20] - view.origin).toPoint()));
      EXPECT_LT(area.width() * area.height(), view.width() * view.height() / 10);
    }
  }
}

TEST(KespView, StripsMatchTheSavedPictureStrokeForStroke) {
  // Stroke k of the view with the first seed 1 looks as the saved picture
  // paints stroke k with seed k + 1, wherever the view stands.
  KespView view;
  view.resize(300, 200);
  view.origin = QPointF(1000, 500);
  const Strokes strokes{line(1020, 520, 12), line(1040, 600, 20)};
  view.setStrokes(strokes);

  QImage expected(view.size(), QImage::Format_ARGB32_Premultiplied);
  expected.fill(Qt::transparent);
  {
    QPainter p(&expected);
    for (std::size_t k = 0; k < strokes.size(); ++k) {
      KespView::Stroke shifted;
      for (const QPointF& pt : strokes[k]) shifted.push_back(pt - view.origin);
      Kesp::draw(p, shifted, 1, k + 1);
    }
  }
  EXPECT_EQ(rendered(view), expected);

  view.firstSeed = 5;
  EXPECT_NE(rendered(view), expected);
}

TEST(KespView, OnAScreenQtScalesStripsAreDrawnInTheStrokesOwnUnits) {
  // Strokes in the window server's pixels on a screen of 1.5 pixels a view
  // unit: the strip is as many pixels wide as on the saved picture.
  KespView view;
  view.resize(200, 150);
  view.origin = QPointF(1440, 0);
  view.unitsPerView = 1.5;
  const KespView::Stroke stroke = line(1460, 30, 30);
  view.setStrokes({stroke});
  QImage expected(view.size(), QImage::Format_ARGB32_Premultiplied);
  expected.fill(Qt::transparent);
  {
    QPainter p(&expected);
    p.scale(1 / 1.5, 1 / 1.5);
    KespView::Stroke shifted;
    for (const QPointF& pt : stroke) shifted.push_back(pt - view.origin);
    Kesp::draw(p, shifted, 1, 1);
  }
  EXPECT_EQ(rendered(view), expected);
  // A growing end is marked in the view's own units.
  KespView::Stroke grown = stroke;
  grown.push_back(QPointF(1640, 90));
  view.setStrokes({grown});
  const QRect area = view.dirtyArea({stroke});
  EXPECT_TRUE(area.contains(QPoint(qRound(200 / 1.5), qRound(90 / 1.5))));
  EXPECT_FALSE(area.contains(QPoint(qRound(25 / 1.5), qRound(30 / 1.5))));
}

TEST(KespView, PeelingTakesTheStripsOffFromFirstPointToLastThenTheViewGoes) {
  const std::vector<double> lengths{0, 10, 20, 30, 40, 50};
  EXPECT_EQ(KespView::peelStart(lengths, 0), 0);
  EXPECT_EQ(KespView::peelStart(lengths, 1), 1);
  double last = 0;
  for (int i = 1; i <= 20; ++i) {
    const double v = KespView::peelStart(lengths, i / 20.0);
    EXPECT_GE(v, last);
    last = v;
  }

  QWidget screen;
  screen.resize(300, 200);
  // Nothing to peel: the view goes at once.
  QPointer<KespView> dots = new KespView(&screen);
  dots->setStrokes({{QPointF(5, 5)}, {QPointF(9, 9)}});
  dots->peel(0.25);
  EXPECT_TRUE(!dots || dots->parentWidget() == nullptr);

  QPointer<KespView> view = new KespView(&screen);
  view->resize(300, 200);
  view->setStrokes({line(20, 20, 30)});
  EXPECT_TRUE(view->testAttribute(Qt::WA_TransparentForMouseEvents));
  screen.show();
  const KespView::Stroke& s = view->strokes().front();
  const QPoint first = s.front().toPoint(), end = s.back().toPoint();
  auto shows = [&](QPoint at) { return qAlpha(rendered(*view).pixel(at)) > 0; };
  ASSERT_TRUE(shows(first) && shows(end));
  view->peel(0.6);
  EXPECT_TRUE(view->peeling());
  // On the way the strip's start is gone while its end still shows.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !view || (!shows(first) && shows(end)); }, 3000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !view || view->parentWidget() == nullptr; }, 3000));
}
