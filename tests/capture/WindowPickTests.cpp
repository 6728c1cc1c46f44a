/*
 * Table-driven checks of three functions: pickWindow chooses one window from a list, isStrip tells
 * long thin bars from other rectangles, and imageFits compares an image's shape with a frame's.
 * Bare rectangles stand for windows, so no desktop or player is needed. The strip rule also
 * matters inside the pick cases, where a strip is passed over unless the largest window is asked
 * for.
 */
#include "capture/WindowPick.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

ListedWindow win(std::uint32_t id, double x, double y, double w, double h, double alpha = 1.0) {
  return ListedWindow{id, QRectF(x, y, w, h), alpha, QStringLiteral("w%1").arg(id)};
}

// List order matters: the earlier window is the one in front. An empty `expected` means that no
// window may be picked.
struct PickCase {
  const char* name;
  std::vector<ListedWindow> windows;
  std::optional<QRectF> axFrame;
  bool largest;
  std::optional<std::uint32_t> expected;
};

TEST(WindowPick, ChoosesTheDocumentWindowOverBarsPalettesAndInvisibleWindows) {
  // In the 4-point case, window 2 differs from the focused frame by 3, 3, 3 and 2 points, so it
  // wins over window 1 in front. With `largest`, 2000x60 (120000) beats 300x300 (90000), though it
  // is a strip.
  const std::vector<PickCase> cases = {
      {"nothing visible or large enough", {win(1, 0, 0, 500, 500, 0.01), win(2, 0, 0, 40, 300)}, std::nullopt, false,
       std::nullopt},
      {"empty list", {}, QRectF(0, 0, 100, 100), false, std::nullopt},
      {"toolbar under 41 points high is no candidate, tab strip is a strip",
       {win(1, 0, 0, 1200, 38), win(2, 0, 40, 1200, 60), win(3, 0, 100, 1200, 800)}, std::nullopt, false, 3},
      {"focused frame matched within 4 points even behind",
       {win(1, 10, 10, 200, 150), win(2, 103, 97, 997, 702)}, QRectF(100, 100, 1000, 700), false, 2},
      {"5 points off does not match, so the size test decides",
       {win(1, 10, 10, 200, 150), win(2, 105, 100, 1000, 700)}, QRectF(100, 100, 1000, 700), false, 2},
      {"narrow palette passed over for a window behind",
       {win(1, 0, 0, 240, 800), win(2, 300, 0, 600, 500)}, QRectF(1000, 1000, 1000, 700), false, 2},
      {"no window passes the size test", {win(1, 0, 0, 240, 800)}, QRectF(1000, 1000, 1000, 700), false,
       std::nullopt},
      {"a strip focused frame lets every non-strip pass", {win(1, 0, 0, 60, 60), win(2, 0, 0, 900, 900)},
       QRectF(500, 500, 1200, 30), false, 1},
      {"a focused frame without area lets every non-strip pass", {win(1, 0, 0, 60, 60)}, QRectF(0, 0, 0, 700), false,
       1},
      {"largest wins, the front one on equal area",
       {win(1, 0, 0, 100, 400), win(2, 0, 0, 400, 100), win(3, 0, 0, 50, 50)}, QRectF(0, 0, 50, 50), true, 1},
      {"largest ignores the focused frame and strips count as candidates",
       {win(1, 0, 0, 300, 300), win(2, 0, 0, 2000, 60)}, QRectF(0, 0, 300, 300), true, 2},
      {"alpha just above the limit is a candidate", {win(1, 0, 0, 500, 500, 0.011)}, std::nullopt, false, 1},
  };
  for (const PickCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picked = pickWindow(c.windows, c.axFrame, c.largest);
    // Both sides must agree on having a value before `*c.expected` is read; a mismatch ends the
    // test, leaving later cases unrun.
    ASSERT_EQ(picked.has_value(), c.expected.has_value());
    if (picked) {
      EXPECT_EQ(picked->id, *c.expected);
    }
  }
}

TEST(WindowPick, StripsAreLongThinBars) {
  struct Case {
    QRectF r;
    bool strip;
  };
  // The long side must exceed eight times the short one: 80x640 is exactly eight and fails, 80x641
  // passes. A short side of 100 is too thick at any length shown here.
  const Case cases[] = {
      {QRectF(0, 0, 60, 600), true},   {QRectF(0, 0, 100, 2000), false}, {QRectF(0, 0, 0.5, 9), true},
      {QRectF(0, 0, 900, 30), true},   {QRectF(0, 0, 900, 100), false},  {QRectF(0, 0, 80, 640), false},
      {QRectF(0, 0, 80, 641), true},   {QRectF(0, 0, 1, 8), false},      {QRectF(0, 0, 0, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isStrip(c.r), c.strip) << c.r.width() << "x" << c.r.height();
}

TEST(WindowPick, ImageFitsByAspectWithinAQuarter) {
  struct Case {
    int w, h;
    QRectF frame;
    bool fits;
  };
  // Only proportions count: 2880x1800 and 1440x900 are both 1.6, while 1440x400 is 3.6. Images of
  // 20x20 and frames without a positive width and height never fit.
  const Case cases[] = {
      {2880, 1800, QRectF(0, 0, 1440, 900), true},
      {2880, 1800, QRectF(0, 0, 1440, 400), false},
      {20, 20, QRectF(0, 0, 20, 20), false},
      {21, 21, QRectF(0, 0, 20, 20), true},
      {1000, 500, QRectF(0, 0, 0, 500), false},
      {1000, 500, QRectF(0, 0, 500, -1), false},
      {1249, 1000, QRectF(0, 0, 1000, 1000), true},   // 24.9 % wider
      {1250, 1000, QRectF(0, 0, 1000, 1000), false},  // exactly 25 % is too much
  };
  for (const Case& c : cases) EXPECT_EQ(imageFits(c.w, c.h, c.frame), c.fits) << c.w << "x" << c.h;
}

}  // namespace
