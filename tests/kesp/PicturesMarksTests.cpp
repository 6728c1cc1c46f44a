// The marks drawn onto the saved screenshot.
#include "kesp/Pictures.h"
#include "ui/Kesp.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// A 200 × 200 pixel screenshot of a 100 × 100 point frame at (100, 100): scale 2.
const QRectF kFrame(100, 100, 100, 100);

// Mid grey leaves room both ways: a mark's colour raises or lowers a channel clearly, and a halo
// can still darken it below 128. The size defaults to 200 because kFrame is 100 points wide, which
// gives the scale of 2 that the pixel numbers below rely on.
QImage screenshot(int size = 200) {
  QImage img(size, size, QImage::Format_RGB32);
  img.fill(QColor(128, 128, 128));
  return img;
}

// The limits leave slack for antialiasing, yet red and orange cannot both hold: red needs green
// below 90, orange needs it above 130.
bool isRed(const QColor& c) { return c.red() > 200 && c.green() < 90 && c.blue() < 90; }
bool isOrange(const QColor& c) { return c.red() > 200 && c.green() > 130 && c.green() < 200 && c.blue() < 90; }
// Exact equality, so even faint antialiasing or halo on a pixel makes this false.
bool untouched(const QColor& c) { return c == QColor(128, 128, 128); }

// Points become pixels by subtracting the frame's corner and multiplying by the scale: (120 - 100)
// * 2 = 40. The element covers 40 to 80, so its outline runs at 37 and 83. The ring is 96 across,
// so 48 from its centre at 100, which puts its right at x = 148 and its top at y = 52.
TEST(NoteMarks, PointPickOutlinesTheElementInRedAndRingsThePoint) {
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.rect = QRectF(120, 120, 20, 20);  // pixels (40, 40, 40, 40), outline 3 pixels outside
  pick.point = QPointF(150, 150);        // pixel (100, 100); ring of 96 pixels
  const auto marked = annotate(screenshot(), kFrame, pick);
  // The result is optional and is dereferenced from here on, so a missing picture has to stop the
  // test.
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->size(), QSize(200, 200));
  EXPECT_TRUE(isRed(marked->pixelColor(37, 60))) << "left edge of the element outline";
  EXPECT_TRUE(isRed(marked->pixelColor(60, 83))) << "bottom edge of the element outline";
  EXPECT_TRUE(untouched(marked->pixelColor(60, 60))) << "inside the element";
  EXPECT_TRUE(isRed(marked->pixelColor(148, 100))) << "ring right";
  EXPECT_TRUE(isRed(marked->pixelColor(100, 52))) << "ring top";
  EXPECT_TRUE(untouched(marked->pixelColor(100, 100))) << "ring centre";
  EXPECT_TRUE(untouched(marked->pixelColor(160, 100))) << "outside the ring";
  // The halo darkens just outside the mark's line.
  const QColor halo = marked->pixelColor(34, 60);
  EXPECT_LT(halo.red(), 128);
}

// A window pick draws nothing by itself; only boxes, items or ink would add marks, and this pick
// has none.
TEST(NoteMarks, WindowPickWithoutExtrasLeavesThePictureAsItWas) {
  Picked pick;
  pick.kind = Picked::Kind::window;
  pick.element = QStringLiteral("whole window");
  const QImage shot = screenshot();
  const auto marked = annotate(shot, kFrame, pick);
  ASSERT_TRUE(marked);
  // QImage's equality is false for different formats, so the result is brought back to the
  // screenshot's format before the comparison.
  EXPECT_EQ(marked->convertToFormat(QImage::Format_RGB32), shot);
}

// A lone box in a region pick is left out and the region's own outline is drawn; with two boxes,
// or with a window pick, the boxes are drawn and pick.rect is not.
TEST(NoteMarks, RegionWithOneBoxDrawsOneOrangeOutlineAndExtraBoxesOtherwise) {
  struct Case {
    const char* name;
    Picked::Kind kind;
    std::vector<QRectF> boxes;
    bool regionDrawn;
    bool boxDrawn;
  };
  const Case cases[] = {
      {"region with its single box", Picked::Kind::region, {QRectF(160, 160, 20, 20)}, true, false},
      {"region with two boxes", Picked::Kind::region, {QRectF(160, 160, 20, 20), QRectF(105, 160, 10, 10)}, false, true},
      {"window pick with a box", Picked::Kind::window, {QRectF(160, 160, 20, 20)}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picked pick;
    pick.kind = c.kind;
    pick.rect = QRectF(110, 110, 30, 30);  // pixels (20, 20, 60, 60)
    pick.boxes = c.boxes;
    const auto marked = annotate(screenshot(), kFrame, pick);
    ASSERT_TRUE(marked);
    // Both samples lie 3 pixels outside a left edge. The region starts at (110 - 100) * 2 = 20,
    // hence x = 17; the box at 160 starts at 120, hence x = 117. The second box of the two-box
    // case only raises the count and stays clear of both samples.
    EXPECT_EQ(isOrange(marked->pixelColor(17, 50)), c.regionDrawn);
    EXPECT_EQ(isOrange(marked->pixelColor(117, 140)), c.boxDrawn);
    EXPECT_FALSE(isRed(marked->pixelColor(17, 50)));
  }
}

TEST(NoteMarks, ItemsAreDashedOrangeOutlines) {
  Picked pick;
  pick.kind = Picked::Kind::region;
  pick.itemRects = {QRectF(110, 110, 60, 20)};  // pixels (20, 20, 120, 40), outline 2 pixels outside at y = 18
  const auto marked = annotate(screenshot(), kFrame, pick);
  ASSERT_TRUE(marked);
  int orange = 0, plain = 0;
  // The outline spans x = 18 to 142, so 24 to 135 keeps clear of the corners and the vertical
  // sides. These 112 pixels hold about six periods of 18, or roughly 62 dash and 50 gap pixels;
  // the limits of 45 and 30 allow for blended dash ends, which count as neither.
  for (int x = 24; x < 136; ++x) {
    const QColor c = marked->pixelColor(x, 18);
    if (isOrange(c)) ++orange;
    if (untouched(c)) ++plain;
  }
  // Dashes of 10 pixels with gaps of 8 at scale 2.
  EXPECT_GT(orange, 45);
  EXPECT_GT(plain, 30);
}

// A stroke's number comes from its place in pick.ink, counted before short strokes are dropped.
// Numbering only the drawn ones would give this stroke 1 and another shape.
TEST(NoteMarks, StrokesKeepTheirSeedWhenAShorterOneIsSkipped) {
  const std::vector<QPointF> stroke{{110, 150}, {150, 160}, {190, 150}};
  Picked pick;
  pick.kind = Picked::Kind::region;
  pick.ink = {{{120, 120}}, stroke};  // the single point is not drawn, the stroke is number 2
  const auto marked = annotate(screenshot(), kFrame, pick);
  ASSERT_TRUE(marked);

  // The expected picture is drawn directly in pixel coordinates: (150, 160) becomes ((150 - 100) *
  // 2, (160 - 100) * 2) = (100, 120). It uses the format annotate returns, as QImage's equality
  // compares that too.
  QImage expected = screenshot().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  {
    // The inner block ends the painter before the image is compared.
    QPainter p(&expected);
    p.setRenderHint(QPainter::Antialiasing);
    Kesp::draw(p, {{20, 100}, {100, 120}, {180, 100}}, 2, 2);
  }
  EXPECT_EQ(*marked, expected);
  // Guards against both pictures matching merely because no stroke was drawn in either.
  EXPECT_NE(*marked, screenshot().convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// The width divides the picture's pixels to give the scale, so a width of 0 has to be raised to 1.
// Here 100 pixels over 1 point make a scale of 100, and 0.2 points become 20 pixels.
TEST(NoteMarks, AFrameOnePointWideOrLessCountsAsOne) {
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.rect = QRectF(0.2, 0.2, 0.4, 0.4);
  const QImage shot = screenshot(100);
  const auto zeroWide = annotate(shot, QRectF(0, 0, 0, 1), pick);
  const auto oneWide = annotate(shot, QRectF(0, 0, 1, 1), pick);
  ASSERT_TRUE(zeroWide && oneWide);
  EXPECT_EQ(*zeroWide, *oneWide);
  EXPECT_TRUE(isRed(zeroWide->pixelColor(60, 17)));  // top edge of (20, 20, 40, 40) grown by 3
}

// A null image gives an empty optional rather than an empty picture, so callers must check before
// they dereference.
TEST(NoteMarks, NoPictureNoMarks) {
  Picked pick;
  EXPECT_FALSE(annotate(QImage(), kFrame, pick));
}

struct Difference {
  int pixels = 0;  // that differ at all
  int worst = 0;   // largest difference of one channel
};

// Walks a's size, so b must be at least as large. Pixels (128, 128, 128) and (120, 130, 128) count
// as one differing pixel with a worst of 8.
Difference difference(const QImage& a, const QImage& b) {
  Difference d;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (p == q) continue;
      ++d.pixels;
      d.worst = std::max({d.worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  return d;
}

// A large picture's strokes are painted in tiles on several threads; marks
// that cross the tiles' edges must come out as one painter over the whole
// picture makes them, whatever the picture's size splits into.
TEST(NoteMarks, TiledPaintingMatchesOnePainterAcrossTileEdges) {
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.rect = QRectF(120, 150, 60, 40);
  pick.point = QPointF(275, 175);
  // The long thin items, the wave and the loop stretch over much of the picture in both
  // directions, so that they cross tile edges wherever a size puts them.
  pick.itemRects = {QRectF(20, 160, 520, 30), QRectF(130, 60, 30, 250)};
  pick.boxes = {QRectF(400, 100, 120, 160)};
  std::vector<QPointF> wave, loop;
  for (int i = 0; i <= 80; ++i) wave.push_back({20 + i * 6.5, 175 + 60 * std::sin(i / 7.0)});
  // The last angle is 60 / 9.5, about 6.32, just over a full turn, so the loop's end overlaps its
  // start.
  for (int i = 0; i <= 60; ++i) loop.push_back({412 + 70 * std::cos(i / 9.5), 175 + 70 * std::sin(i / 9.5)});
  pick.ink = {wave, loop};

  const QSize sizes[] = {{1101, 701}, {1280, 720}, {2003, 517}, {300, 1300}};
  for (const QSize& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    QImage shot(size, QImage::Format_RGB32);
    // Neighbouring pixels differ, so a tile put back in the wrong place would show; a flat colour
    // would hide it.
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x) shot.setPixel(x, y, qRgb(x % 251, y % 241, (x ^ y) % 256));
    // The frame keeps the picture's proportions. At 2003 by 517 it is only about 142 points high,
    // so the ring at y = 175 falls below the picture and other marks are cut by its bottom edge.
    const QRectF frame(0, 0, 550, 550.0 * size.height() / size.width());

    const auto marked = annotate(shot, frame, pick);
    ASSERT_TRUE(marked);
    QImage expected = shot.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
      QPainter p(&expected);
      paintPick(p, expected.size(), frame, pick);
    }
    EXPECT_EQ(marked->format(), expected.format());
    // Antialiased edges that meet a tile's edge may round a few levels apart.
    const Difference d = difference(*marked, expected);
    EXPECT_LE(d.worst, 8);
    EXPECT_LE(d.pixels, 200);
    // Two unmarked pictures would pass the checks above; this one fails them.
    EXPECT_NE(*marked, shot.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }
}

}  // namespace
