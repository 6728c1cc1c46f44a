#include "compare/Compare.h"
#include "SyntheticPictures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace Compare;
using synthetic::Grey;

namespace {

Grey flat(int64_t w, int64_t h, float v) { return Grey{w, h, std::vector<float>(static_cast<size_t>(w * h), v)}; }

// A checkerboard of two grey levels: its variance is ((hi − lo) / 2)².
Grey checker(int64_t w, int64_t h, float lo, float hi) {
  Grey g = flat(w, h, lo);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      if ((x + y) % 2) g.at(x, y) = hi;
  return g;
}

}  // namespace

TEST(CompareGray, BlackStaysZeroWhiteStays255AtAnySize) {
  for (const auto& [w, h] : std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {7, 3}, {50, 40}, {300, 200}}) {
    const auto black = gray(flat(120, 80, 0).picture(), w, h);
    const auto white = gray(flat(120, 80, 255).picture(), w, h);
    ASSERT_EQ(black.size(), static_cast<size_t>(w * h));
    EXPECT_EQ(*std::max_element(black.begin(), black.end()), 0.0f) << w;
    EXPECT_EQ(*std::min_element(white.begin(), white.end()), 255.0f) << w;
  }
  EXPECT_TRUE(gray(flat(10, 10, 5).picture(), 0, 4).empty());
  EXPECT_TRUE(gray(flat(10, 10, 5).picture(), 4, 0).empty());
  EXPECT_TRUE(gray(Picture(), 4, 4).empty());
}

TEST(CompareGray, ShrinkingAveragesTheCoveredArea) {
  // Left half black, right half white, halved: each side keeps its value.
  Grey g = flat(8, 4, 0);
  synthetic::fill(g, 4, 0, 4, 4, 255);
  const auto half = gray(g.picture(), 4, 2);
  EXPECT_EQ(half, (std::vector<float>{0, 0, 255, 255, 0, 0, 255, 255}));
  // A pixel covering one black and one white source pixel is their mean.
  const auto two = gray(g.picture(), 2, 1);
  EXPECT_EQ(two, (std::vector<float>{0, 255}));
  const auto one = gray(g.picture(), 1, 1);
  EXPECT_EQ(one, (std::vector<float>{128}));  // 127.5 rounded half away from zero
}

TEST(ComparePlane, SummedAreaTablesGiveWindowSums) {
  const Grey g = synthetic::desktop(97, 61, 3);
  const Plane p(g.picture(), 97);
  ASSERT_EQ(p.height, 61);
  for (const auto& [x, y, w, h] : std::vector<std::array<int64_t, 4>>{{0, 0, 97, 61}, {5, 7, 10, 4}, {90, 50, 7, 11}}) {
    double s = 0, q = 0;
    for (int64_t j = y; j < y + h; ++j)
      for (int64_t i = x; i < x + w; ++i) {
        s += p.values[static_cast<size_t>(j * 97 + i)];
        q += static_cast<double>(p.values[static_cast<size_t>(j * 97 + i)]) * p.values[static_cast<size_t>(j * 97 + i)];
      }
    EXPECT_EQ(p.windowSum(p.sums, x, y, w, h), s);
    EXPECT_EQ(p.windowSum(p.squares, x, y, w, h), q);
  }
  // The height keeps the shape, rounded half away from zero, never below 1.
  EXPECT_EQ(Plane(g.picture(), 50).height, 31);  // 31.44
  EXPECT_EQ(Plane(flat(400, 1, 9).picture(), 100).height, 1);
}

TEST(ComparePlane, BestScoresOnlyWindowsWithMoreThanTheLeastVariance) {
  // Two grey levels 4 apart vary by exactly 4: never scored. Five apart: scored.
  const Grey template_ = checker(8, 6, 0, 255);
  const Plane at4(checker(40, 30, 2, 6).picture(), 40);
  EXPECT_FALSE(at4.best(template_.picture(), 8, 6, {0, 40}, {0, 30}));
  const Plane at5(checker(40, 30, 1, 6).picture(), 40);
  const auto b = at5.best(template_.picture(), 8, 6, {0, 40}, {0, 30});
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->score, 1.0f, 1e-5);
  EXPECT_EQ(b->x, 0);
  EXPECT_EQ(b->y, 0);
}

TEST(ComparePlane, FlatTemplatesAndFlatAreasNeverMatch) {
  const Grey scene = synthetic::desktop(200, 120, 11);
  const Plane p(scene.picture(), 200);
  // A template of one grey level has no zero-mean norm.
  EXPECT_FALSE(p.best(flat(30, 20, 128).picture(), 30, 20, {0, 200}, {0, 120}));
  // A textured template over a flat picture finds nothing at all.
  const Plane empty(flat(200, 120, 128).picture(), 200);
  EXPECT_FALSE(empty.best(synthetic::cropScaled(scene, 10, 10, 30, 20, 30, 20).picture(), 30, 20, {0, 200}, {0, 120}));
  // Half flat, half textured: the match lies in the textured half however
  // it is searched.
  Grey half = scene;
  synthetic::fill(half, 0, 0, 100, 120, 200);
  const auto t = synthetic::cropScaled(scene, 140, 40, 40, 30, 40, 30);
  const auto b = Plane(half.picture(), 200).best(t.picture(), 40, 30, {0, 200}, {0, 120});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->x, 140);
  EXPECT_EQ(b->y, 40);
  EXPECT_FALSE(Plane(half.picture(), 200).best(t.picture(), 40, 30, {0, 60}, {0, 120}));
}

TEST(ComparePlane, TiesGoToTheHigherThenTheLeftWindow) {
  // The same tile four times: at (0,0), (20,0), (0,20), (20,20).
  const Grey tile = synthetic::desktop(20, 20, 5);
  Grey g = flat(40, 40, 0);
  for (int64_t oy : {0, 20})
    for (int64_t ox : {0, 20})
      for (int64_t y = 0; y < 20; ++y)
        for (int64_t x = 0; x < 20; ++x) g.at(ox + x, oy + y) = tile.at(x, y);
  const Plane p(g.picture(), 40);
  const auto all = p.best(tile.picture(), 20, 20, {0, 40}, {0, 40});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->x, 0);
  EXPECT_EQ(all->y, 0);
  const auto right = p.best(tile.picture(), 20, 20, {1, 40}, {0, 40});
  ASSERT_TRUE(right);
  EXPECT_EQ(right->x, 20);
  EXPECT_EQ(right->y, 0);
  const auto lower = p.best(tile.picture(), 20, 20, {1, 19}, {1, 40});
  EXPECT_FALSE(lower && lower->score > 0.999f);
  const auto lowerLeft = p.best(tile.picture(), 20, 20, {0, 40}, {1, 40});
  ASSERT_TRUE(lowerLeft);
  EXPECT_EQ(lowerLeft->x, 0);
  EXPECT_EQ(lowerLeft->y, 20);
}

TEST(ComparePlane, TooSmallOrTooLargeTemplatesYieldNothing) {
  const Grey scene = synthetic::desktop(100, 80, 2);
  const Plane p(scene.picture(), 100);
  const Picture t = scene.picture();
  EXPECT_FALSE(p.best(t, 5, 10, {0, 100}, {0, 80}));
  EXPECT_FALSE(p.best(t, 10, 3, {0, 100}, {0, 80}));
  EXPECT_FALSE(p.best(t, 101, 10, {0, 100}, {0, 80}));
  EXPECT_FALSE(p.best(t, 10, 81, {0, 100}, {0, 80}));
  EXPECT_TRUE(p.best(t, 6, 4, {0, 100}, {0, 80}));
  // A range that lies wholly outside the plane is empty.
  EXPECT_FALSE(p.best(t, 10, 10, {95, 120}, {0, 80}));
}

// Pairs made from a desktop picture: the area (x, y, w, h) drawn at a scale,
// found in the whole picture. The big picture is 720 wide, so the search's
// fine plane is the picture itself.
struct Case {
  uint32_t seed;
  int64_t x, y, w, h;
  double scale;
};

TEST(CompareFind, FindsCropsAtTheirPlaceAndSize) {
  const std::vector<Case> cases = {
      {1, 100, 80, 360, 200, 1.0},  {2, 300, 150, 240, 160, 1.0}, {3, 40, 30, 500, 300, 1.0},
      {4, 200, 100, 300, 180, 0.5}, {5, 150, 60, 260, 200, 2.0},  {6, 0, 0, 400, 225, 1.5},
      {7, 320, 180, 400, 225, 0.75},
  };
  for (const Case& c : cases) {
    const Grey big = synthetic::desktop(720, 405, c.seed);
    const Grey small = synthetic::cropScaled(big, c.x, c.y, c.w, c.h, std::llround(c.w * c.scale),
                                             std::llround(c.h * c.scale));
    const auto m = find(small.picture(), big.picture());
    ASSERT_TRUE(m) << c.seed;
    EXPECT_GT(m->score, 0.8f) << c.seed;
    EXPECT_LE(std::abs(m->rect.x - c.x), 1) << c.seed << " x " << m->rect.x;
    EXPECT_LE(std::abs(m->rect.y - c.y), 1) << c.seed << " y " << m->rect.y;
    EXPECT_LE(std::abs(m->rect.width - c.w), 2) << c.seed << " w " << m->rect.width;
    EXPECT_LE(std::abs(m->rect.height - c.h), 2) << c.seed << " h " << m->rect.height;
  }
}

TEST(CompareFind, APartOfAWideScreenAtItsOwnScaleIsPlacedToThePixel) {
  // Wider than the fine plane, so its places are found again on the screen's own pixels.
  struct Part {
    uint32_t seed;
    int64_t x, y, w, h;
  };
  const std::vector<Part> parts = {
      {11, 40, 0, 1200, 800}, {12, 0, 30, 1180, 740}, {13, 64, 48, 960, 640}, {14, 313, 207, 401, 297}, {15, 7, 5, 250, 180},
  };
  for (const Part& c : parts) {
    const Grey big = synthetic::desktop(1280, 800, c.seed);
    const Grey small = synthetic::cropScaled(big, c.x, c.y, c.w, c.h, c.w, c.h);
    const auto m = find(small.picture(), big.picture());
    ASSERT_TRUE(m) << c.seed;
    EXPECT_EQ(m->rect, (Rect{double(c.x), double(c.y), double(c.w), double(c.h)}))
        << c.seed << ": " << m->rect.x << ", " << m->rect.y << " " << m->rect.width << " x " << m->rect.height;
    EXPECT_GT(m->score, 0.99f) << c.seed;
  }
}

TEST(CompareFind, AroundLimitsTheCoarseWindowsToThoseHoldingThePoint) {
  const Grey big = synthetic::desktop(720, 405, 9);
  const Grey small = synthetic::cropScaled(big, 300, 150, 240, 160, 240, 160);
  // The point lies inside the true place: found there.
  FindOptions inside;
  inside.around = Point{400, 200};
  const auto m = find(small.picture(), big.picture(), inside);
  ASSERT_TRUE(m);
  EXPECT_LE(std::abs(m->rect.x - 300), 1);
  EXPECT_LE(std::abs(m->rect.y - 150), 1);
  // A point outside the picture, or not a number, leaves no window.
  FindOptions outside;
  outside.around = Point{5000, 5000};
  EXPECT_FALSE(find(small.picture(), big.picture(), outside));
  FindOptions nan;
  nan.around = Point{std::nan(""), 10};
  EXPECT_FALSE(find(small.picture(), big.picture(), nan));
  // A scale range that excludes the true width finds nothing good there.
  FindOptions tiny;
  tiny.scale = Range{0.05, 0.08};
  const auto t = find(small.picture(), big.picture(), tiny);
  EXPECT_TRUE(!t || t->rect.width < 0.1 * 720);
}

TEST(CompareFind, SmallBigPicturesAreSearchedAtTheirOwnWidth) {
  // Narrower than 140: the coarse plane is the picture itself.
  const Grey big = synthetic::desktop(130, 90, 12);
  const Grey small = synthetic::cropScaled(big, 30, 20, 70, 50, 70, 50);
  const auto m = find(small.picture(), big.picture());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->rect.x, 30);
  EXPECT_EQ(m->rect.y, 20);
  EXPECT_NEAR(m->rect.width, 70, 1);
  // A flat small picture never matches.
  EXPECT_FALSE(find(flat(70, 50, 100).picture(), big.picture()));
}

TEST(CompareFind, APlainPartAtItsOwnSizeIsNotTakenForASmallerLookAlike) {
  // A dark desktop with one window's corner: the part shows mostly the dark
  // desktop and the corner at its bottom left. Elsewhere the same view lies
  // drawn smaller, as the corner of another, smaller window would look.
  const Grey screen = synthetic::desktop(1280, 800, 21);
  for (const auto& [x, y, w, h] : std::vector<std::array<int64_t, 4>>{{700, 40, 520, 320}, {300, 200, 480, 300}}) {
    Grey big = flat(1280, 800, 12);
    for (int64_t j = 0; j < 40; ++j)
      for (int64_t i = 0; i < 120; ++i) big.at(x + i, y + h - 20 + j) = screen.at(200 + i, 100 + j);
    const Grey part = synthetic::cropScaled(big, x, y, w, h, w, h);
    const int64_t lw = w * 3 / 10, lh = h * 3 / 10, lx = x > 640 ? 80 : 900, ly = 450;
    // Drawn by taking the nearest pixel, as another program would draw it.
    for (int64_t j = 0; j < lh; ++j)
      for (int64_t i = 0; i < lw; ++i) big.at(lx + i, ly + j) = part.at(i * w / lw, j * h / lh);
    const auto m = find(part.picture(), big.picture());
    ASSERT_TRUE(m) << x;
    EXPECT_EQ(m->rect, (Rect{double(x), double(y), double(w), double(h)}))
        << x << ": " << m->rect.x << ", " << m->rect.y << " " << m->rect.width << " x " << m->rect.height;
  }
}

TEST(CompareFind, APartWithAChangedBlockIsPlacedByWhatStayed) {
  // Light text on a dark screen, as terminals show it; a fifth of the part
  // shows a light box with a line of dark marks instead, as a fix that
  // replaced a panel: what stayed still places it, though the box
  // outweighs the thin text in grey values.
  struct Changed {
    uint32_t seed;
    int64_t x, y, w, h;
  };
  for (const Changed& c : std::vector<Changed>{{31, 480, 200, 600, 400}, {34, 200, 60, 800, 520}}) {
    Grey big = flat(1280, 800, 15);
    synthetic::Random r(c.seed);
    for (int64_t ly = 6; ly + 9 < 800; ly += 13)
      for (int64_t lx = 6 + r.in(0, 40), end = r.in(200, 1270); lx + 6 < end;) {
        const int64_t mw = r.in(2, 6);
        synthetic::fill(big, lx, ly + r.in(0, 2), mw, r.in(5, 8), static_cast<float>(r.in(150, 230)));
        lx += mw + r.in(1, 3) + (r.in(0, 5) == 0 ? 7 : 0);
      }
    Grey part = synthetic::cropScaled(big, c.x, c.y, c.w, c.h, c.w, c.h);
    const int64_t bx = c.w / 2, by = c.h / 2, bw = c.w * 2 / 5, bh = c.h / 2;
    synthetic::fill(part, bx, by, bw, bh, 236);
    for (int64_t i = bx + 8; i + 6 < bx + bw - 8; i += 9) synthetic::fill(part, i, by + 10, 6, 8, 20);
    const auto m = find(part.picture(), big.picture());
    ASSERT_TRUE(m) << c.seed;
    EXPECT_LE(std::abs(m->rect.x - c.x), 2) << c.seed << " x " << m->rect.x;
    EXPECT_LE(std::abs(m->rect.y - c.y), 2) << c.seed << " y " << m->rect.y;
  }
}
