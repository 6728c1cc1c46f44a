// The adhesive strips that strokes are painted as, on the screen and on the
// saved screenshot alike.
#include "ui/Kesp.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

QImage canvas(int w = 200, int h = 100) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  return img;
}

QImage painted(const std::vector<QPointF>& points, double scale, std::uint64_t seed, int w = 200, int h = 100) {
  QImage img = canvas(w, h);
  QPainter p(&img);
  Kesp::draw(p, points, scale, seed);
  return img;
}

TEST(KespStrip, NoiseIsTheSeededXorshiftSoScreenAndPictureAgree) {
  Kesp::detail::Noise n = Kesp::detail::Noise::forStroke(1);
  EXPECT_EQ(n.state, 0x9E3779B97F4A7C15ULL);
  EXPECT_EQ(n.next(), 15860402102123842989ULL);
  EXPECT_DOUBLE_EQ(n.uniform(), 0.9574);  // 7273575876580499574 mod 10000
  Kesp::detail::Noise specks = Kesp::detail::Noise::forSpecks(3, 7);
  EXPECT_EQ(specks.state, 0xCDE5DB938ED55A09ULL);
  EXPECT_EQ(specks.next(), 8953695520294261501ULL);
  // Seed 0 still moves: the state is never zero.
  EXPECT_NE(Kesp::detail::Noise::forStroke(0).next(), 0u);
}

TEST(KespStrip, TwoPointsTenApartResampleToEightPoints) {
  const std::vector<QPointF> line{{0, 0}, {10, 0}};
  const std::vector<QPointF> prepared = Kesp::detail::prepare(line, 1);
  const double xs[] = {0, 1.5, 3, 4.5, 6, 7.5, 9, 10};
  ASSERT_EQ(prepared.size(), std::size(xs));
  for (size_t i = 0; i < prepared.size(); ++i) {
    EXPECT_NEAR(prepared[i].x(), xs[i], 1e-9);
    EXPECT_EQ(prepared[i].y(), 0);
  }
  // Doubled coordinates at scale 2 give the same points, doubled.
  const std::vector<QPointF> doubled = Kesp::detail::prepare({{0, 0}, {20, 0}}, 2);
  ASSERT_EQ(doubled.size(), prepared.size());
  for (size_t i = 0; i < doubled.size(); ++i) EXPECT_NEAR(doubled[i].x(), 2 * prepared[i].x(), 1e-9);
}

TEST(KespStrip, ResampleCarriesTheDistanceAcrossCornersAndSkipsRepeats) {
  // 1 + 1 along x, then 2 down: points every 1.5 along the whole polyline.
  const std::vector<QPointF> out = Kesp::detail::resample({{0, 0}, {1, 0}, {1, 0}, {2, 0}, {2, 2}}, 1.5);
  const std::vector<QPointF> expected{{0, 0}, {1.5, 0}, {2, 1}, {2, 2}};
  ASSERT_EQ(out.size(), expected.size());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(out[i].x(), expected[i].x(), 1e-9);
    EXPECT_NEAR(out[i].y(), expected[i].y(), 1e-9);
  }
  // The end point is not doubled when a step lands on it.
  EXPECT_EQ(Kesp::detail::resample({{0, 0}, {3, 0}}, 1.5).size(), 3u);
  EXPECT_TRUE(Kesp::detail::resample({}, 1.5).empty());
}

TEST(KespStrip, SmoothingMovesOnlyPointsBetweenShortSegments) {
  // Short segments: the middle point moves fully to the weighted mean.
  const auto s = Kesp::detail::smooth({{0, 0}, {2, 2}, {4, 0}});
  EXPECT_NEAR(s[1].x(), 2, 1e-9);
  EXPECT_NEAR(s[1].y(), 1, 1e-9);
  EXPECT_EQ(s[0], QPointF(0, 0));
  EXPECT_EQ(s[2], QPointF(4, 0));
  // Segments of 12 or more: nothing moves.
  const auto far = Kesp::detail::smooth({{0, 0}, {12, 12}, {24, 0}});
  EXPECT_EQ(far[1], QPointF(12, 12));
}

TEST(KespStrip, StrokesThatPrepareToFewerThanTwoPointsPaintNothing) {
  const QImage blank = canvas();
  EXPECT_EQ(painted({}, 1, 1), blank);
  EXPECT_EQ(painted({{50, 50}}, 1, 1), blank);
  EXPECT_EQ(painted({{50, 50}, {50, 50}}, 1, 1), blank);
  EXPECT_EQ(painted({{20, 50}, {180, 50}}, 0, 1), blank);  // no scale, no strip
}

TEST(KespStrip, PaintsATranslucentBlueBandTwelveWide) {
  const QImage img = painted({{20, 50}, {180, 50}}, 1, 1);
  const QColor middle = img.pixelColor(100, 50);
  EXPECT_LT(middle.red(), 150);
  EXPECT_LT(middle.green(), 170);
  EXPECT_GT(middle.blue(), 180);
  EXPECT_NE(img.pixelColor(100, 46), QColor(Qt::white));  // inside the band's upper half
  EXPECT_EQ(img.pixelColor(100, 40), QColor(Qt::white));  // above it: no shadow goes up
  EXPECT_NE(img.pixelColor(100, 56), QColor(Qt::white));  // the shadow falls below
  EXPECT_EQ(img.pixelColor(100, 62), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(5, 50), QColor(Qt::white));    // before the torn start
}

TEST(KespStrip, TheShadowIsCastByTheTranslucentBodyNotBySolidBand) {
  // Large enough that the shadow shows well below the band: 120 pixels wide,
  // dropped 6 and blurred 13 at scale 10.
  QImage img(1000, 400, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    Kesp::draw(p, {{100, 200}, {900, 200}}, 10, 1);
  }
  EXPECT_GT(img.pixelColor(500, 200).alpha(), 150);  // the body itself, at 0.62
  // Below the band's lower edge (y 260) only the shadow shows. A body at
  // 0.62 casts a shadow at most 0.28 × 0.62 opaque, as a clear body casts none.
  int darkest = 0;
  for (int y = 262; y < 300; ++y) darkest = std::max(darkest, img.pixelColor(500, y).alpha());
  EXPECT_GT(darkest, 15);
  EXPECT_LE(darkest, static_cast<int>(std::ceil(0.28 * 0.62 * 255)));
}

TEST(KespStrip, SameStrokeAndSeedGiveTheSamePixelsAnotherSeedDiffers) {
  const std::vector<QPointF> stroke{{20, 40}, {60, 60}, {120, 45}, {180, 55}};
  const QImage a = painted(stroke, 1, 3);
  EXPECT_EQ(a, painted(stroke, 1, 3));
  EXPECT_NE(a, painted(stroke, 1, 4));
}

TEST(KespStrip, LeavesThePainterAsItFoundIt) {
  QImage img = canvas();
  QPainter p(&img);
  const QPen pen(Qt::red, 3);
  p.setPen(pen);
  p.translate(5, 5);
  Kesp::draw(p, {{20, 50}, {150, 50}}, 1, 1);
  EXPECT_EQ(p.pen(), pen);
  EXPECT_EQ(p.transform(), QTransform::fromTranslate(5, 5));
  EXPECT_FALSE(p.hasClipping());
}

}  // namespace
