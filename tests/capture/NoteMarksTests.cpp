// The marks drawn onto the saved screenshot.
#include "capture/Note.h"
#include "overlay/Kesp.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

// A 200 × 200 pixel screenshot of a 100 × 100 point frame at (100, 100): scale 2.
const QRectF kFrame(100, 100, 100, 100);

// Mid grey is neither red nor orange by the tests below. The default size gives scale 2 with
// kFrame; another size changes the scale.
QImage screenshot(int size = 200) {
  QImage img(size, size, QImage::Format_RGB32);
  img.fill(QColor(128, 128, 128));
  return img;
}

// Green separates the two mark colours: under 90 is red, 130 to 200 is orange. Values between are
// neither, so a blended edge pixel matches no colour.
bool isRed(const QColor& c) { return c.red() > 200 && c.green() < 90 && c.blue() < 90; }
bool isOrange(const QColor& c) { return c.red() > 200 && c.green() > 130 && c.green() < 200 && c.blue() < 90; }
// An exact match works here because annotate returns the picture itself, without passing through
// JPEG.
bool untouched(const QColor& c) { return c == QColor(128, 128, 128); }

TEST(NoteMarks, PointPickOutlinesTheElementInRedAndRingsThePoint) {
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.rect = QRectF(120, 120, 20, 20);  // pixels (40, 40, 40, 40), outline 3 pixels outside
  pick.point = QPointF(150, 150);        // pixel (100, 100); ring of 96 pixels
  const auto marked = annotate(screenshot(), kFrame, pick);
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
  // Only a darker value is required, since the halo is blended with the grey and not a solid
  // colour.
  EXPECT_LT(halo.red(), 128);
}

TEST(NoteMarks, WindowPickWithoutExtrasLeavesThePictureAsItWas) {
  Picked pick;
  pick.kind = Picked::Kind::window;
  pick.element = QStringLiteral("whole window");
  const QImage shot = screenshot();
  const auto marked = annotate(shot, kFrame, pick);
  ASSERT_TRUE(marked);
  // The marked picture may come back in another pixel format, so it is converted before the
  // comparison.
  EXPECT_EQ(marked->convertToFormat(QImage::Format_RGB32), shot);
}

TEST(NoteMarks, RegionWithOneBoxDrawsOneOrangeOutlineAndExtraBoxesOtherwise) {
  struct Case {
    const char* name;
    Picked::Kind kind;
    std::vector<QRectF> boxes;
    bool regionDrawn;
    bool boxDrawn;
  };
  // A region's lone box is not drawn beside the region's outline. With two boxes the boxes are
  // drawn and the region is not, and a window pick draws its box but ignores the rect set below.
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
    // The rect starts at pixel 20 and the first box at pixel 120, and outlines run 3 pixels
    // outside, so x 17 and x 117 are their left edges.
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
  // The loop covers 112 pixels with a pattern that repeats every 18, so about 62 should be orange
  // and 50 plain. The bounds are lower because blended pixels at the ends of the dashes count as
  // neither.
  int orange = 0, plain = 0;
  for (int x = 24; x < 136; ++x) {
    const QColor c = marked->pixelColor(x, 18);
    if (isOrange(c)) ++orange;
    if (untouched(c)) ++plain;
  }
  // Dashes of 10 pixels with gaps of 8 at scale 2.
  EXPECT_GT(orange, 45);
  EXPECT_GT(plain, 30);
}

TEST(NoteMarks, StrokesKeepTheirSeedWhenAShorterOneIsSkipped) {
  const std::vector<QPointF> stroke{{110, 150}, {150, 160}, {190, 150}};
  Picked pick;
  pick.kind = Picked::Kind::region;
  pick.ink = {{{120, 120}}, stroke};  // the single point is not drawn, the stroke is number 2
  const auto marked = annotate(screenshot(), kFrame, pick);
  ASSERT_TRUE(marked);

  // Drawn in the same format annotate returns, because the pictures are compared whole and the
  // blending must match to the bit.
  QImage expected = screenshot().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&expected);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke's points in pixels: (110, 150) less the frame's origin, times 2, is (20, 100).
    // The block ends the painter before the image is compared.
    Kesp::draw(p, {{20, 100}, {100, 120}, {180, 100}}, 2, 2);
  }
  EXPECT_EQ(*marked, expected);
  // Makes sure the stroke left a mark; two blank pictures would also have been equal.
  EXPECT_NE(*marked, screenshot().convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// A width of 0 would leave no scale to divide by, so it is treated as 1. The 100-pixel picture
// then has 100 pixels a point, and 0.2 lands at pixel 20.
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

TEST(NoteMarks, NoPictureNoMarks) {
  Picked pick;
  EXPECT_FALSE(annotate(QImage(), kFrame, pick));
}

}  // namespace
