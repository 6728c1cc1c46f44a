// The picked element's row: its texts, its marked picture and its layout.
#include "NotePanelTestSupport.h"
#include "notepanel/PickRow.h"

#include <gtest/gtest.h>

using namespace notepaneltest;

namespace {

// The rect is centred on the point: 120 + 60 / 2 = 150 and 110 + 20 / 2 = 120. Both lie inside
// kFrame, so the same pick serves the text, picture and layout tests.
Picked pointPick(const QString& element) {
  Picked p;
  p.kind = Picked::Kind::point;
  p.point = QPointF(150, 120);
  p.rect = QRectF(120, 110, 60, 20);
  p.element = element;
  return p;
}

TEST(PickRowTexts, HeadlineSublineAndSideText) {
  EXPECT_EQ(PickRow::line(pointPick("AXButton 'Press Me'")), "Pointed at button 'Press Me'");
  // The element is optional, and reset makes it absent rather than an empty text. Without a name
  // the headline falls back to "Pointed here".
  Picked nothing = pointPick("");
  nothing.element.reset();
  EXPECT_EQ(PickRow::line(nothing), "Pointed here");
  // A default Picked stands for the whole window. Ink alone changes its headline, and the subline
  // then counts strokes, not points: two strokes of two points each give "2 strokes".
  Picked window;
  EXPECT_EQ(PickRow::line(window), "The whole window");
  window.ink = {{{1, 1}, {2, 2}}};
  EXPECT_EQ(PickRow::line(window), "Drew on the window");
  EXPECT_EQ(PickRow::subline(window), "with your kesp (1 stroke)");
  window.ink.push_back({{3, 3}, {4, 4}});
  EXPECT_EQ(PickRow::subline(window), "with your kesp (2 strokes)");

  Picked region;
  region.kind = Picked::Kind::region;
  // Eight of each kind pass every cut checked below. The subline names three buttons and leaves
  // +5, and the texts appear there only as a count. The side text lists six buttons, leaving +2,
  // and five texts, leaving +3.
  for (int i = 1; i <= 8; ++i) region.items.append(QStringLiteral("AXButton 'B%1'").arg(i));
  for (int i = 1; i <= 8; ++i) region.items.append(QStringLiteral("AXStaticText 'T%1'").arg(i));
  region.dom = "div.toolbar > button";
  EXPECT_EQ(PickRow::line(region), "Selected area");
  EXPECT_EQ(PickRow::subline(region), "B1, B2, B3 +5 \u00B7 8 text");
  const QString side = PickRow::plainSide(PickRow::sideText(region));
  EXPECT_TRUE(side.startsWith("Selected area\n8 buttons \u00B7 8 text snippets\n\nButtons\n\u2022 B1\n"));
  EXPECT_TRUE(side.contains("\u2022 B6\n+2 more\n\nText\n")) << side.toStdString();
  EXPECT_TRUE(side.contains("\u2022 T5\n+3 more\n")) << side.toStdString();
  EXPECT_TRUE(side.endsWith("\nOn the page\ndiv.toolbar > button\n"));
  // The number of boxes decides between "Selected area" and "Selected 2 areas"; the region's items
  // play no part in that.
  region.boxes = {QRectF(0, 0, 5, 5), QRectF(10, 10, 5, 5)};
  EXPECT_EQ(PickRow::line(region), "Selected 2 areas");

  // With no items and no dom there is neither a counts line nor a group, so a fixed sentence fills
  // the side text.
  Picked bare;
  bare.kind = Picked::Kind::region;
  EXPECT_EQ(PickRow::plainSide(PickRow::sideText(bare)),
            "Selected area\n\nScreenshot region captured for your agent.\n");
}

// The screenshot shows (100, 100, 400, 300) at two pixels a point.
QImage grey() {
  // A flat grey lets any painted pixel show up as a difference from (128, 128, 128).
  QImage image(800, 600, QImage::Format_ARGB32);
  image.fill(QColor(128, 128, 128));
  return image;
}
// Picks use the same coordinates as this frame. A pixel is (point - 100) * 2 on both axes, because
// 800 / 400 and 600 / 300 are both 2.
const QRectF kFrame(100, 100, 400, 300);

// Compares each channel on its own and ignores alpha. The tolerance leaves room for blended edges;
// a test that needs an untouched pixel compares exactly instead.
bool near(QColor a, QColor b, int by = 40) {
  return std::abs(a.red() - b.red()) <= by && std::abs(a.green() - b.green()) <= by && std::abs(a.blue() - b.blue()) <= by;
}

TEST(PickRowPicture, MarksThePickAtTheRightPixels) {
  Picked region;
  region.kind = Picked::Kind::region;
  region.rect = QRectF(300, 200, 100, 50);  // pixels (400, 200) to (600, 300)
  region.itemRects = {QRectF(320, 210, 20, 10)};
  region.ink = {{{120, 380}, {480, 380}}};  // a line across the bottom: the crop takes it all
  const QImage out = *PickRow::picture(grey(), kFrame, region);
  // The focus spans the region and the stroke; the crop keeps the picture's aspect.
  ASSERT_EQ(out.width(), 800);
  // The probes below use whole-picture pixels, which fits only because the width check found an
  // uncropped result. A smaller crop would shift each of them. The outline's left edge is at (300
  // - 2 - 100) * 2 = 396, and the stroke's y is (380 - 100) * 2 = 560.
  const QColor accent = Theme::accent;
  EXPECT_TRUE(near(out.pixelColor(500, 250), QColor(128, 128, 128), 30)) << "inside: a light glow";
  EXPECT_NE(out.pixelColor(500, 250), QColor(128, 128, 128)) << "inside: glowing";
  EXPECT_TRUE(near(out.pixelColor(396, 250), accent)) << "the outline, grown by 2 points";
  EXPECT_TRUE(near(out.pixelColor(460, 560), accent)) << "the stroke";
  EXPECT_EQ(out.pixelColor(300, 450), QColor(128, 128, 128)) << "untouched elsewhere";
  // The dashed item outline has gaps.
  int onDash = 0, offDash = 0;
  // The item's top edge maps to y = (210 - 100) * 2 = 220 and runs from x = 440 to 480, so the
  // scan stays 4 pixels clear of both corners. Requiring hits and misses rejects a solid line as
  // well as a missing one.
  for (int x = 444; x < 476; ++x) (near(out.pixelColor(x, 220), accent) ? onDash : offDash)++;
  EXPECT_GT(onDash, 4);
  EXPECT_GT(offDash, 4);
}

TEST(PickRowPicture, CropsToThePickExceptAPlainWindow) {
  Picked point = pointPick("AXButton 'x'");
  const QImage zoomed = *PickRow::picture(grey(), kFrame, point);
  EXPECT_LT(zoomed.width(), 800);
  // The crop has whole pixels, so its aspect can only come close to 4:3.
  EXPECT_NEAR(double(zoomed.width()) / zoomed.height(), 800.0 / 600, 0.05);
  Picked window;
  // A plain window has nothing to zoom in on and keeps its full size. One short stroke is enough
  // to bring the crop back.
  EXPECT_EQ(PickRow::picture(grey(), kFrame, window)->size(), QSize(800, 600));
  window.ink = {{{150, 150}, {160, 160}}};
  EXPECT_LT(PickRow::picture(grey(), kFrame, window)->width(), 800);
  EXPECT_EQ(PickRow::picture(grey(), QRectF(0, 0, 0, 0), point)->size(), QSize(800, 600)) << "no frame: unchanged";
  EXPECT_FALSE(PickRow::picture(std::nullopt, kFrame, point));
}

// The frame is 280 wider than the image: 800 + 280 = 1080, and 0 + 280 when no image fits. A
// screen 500 high leaves 500 - 120 = 380 for the frame, and the image width follows from the
// aspect. The tiny screen shows the lower bounds, an image width of 0 and a frame height of 260.
TEST(PickRowPicture, TheLargeFrameNeverGetsANegativeSize) {
  const BigFrameGeometry wide = bigFrameGeometry(QRect(0, 0, 1440, 900), QSize(800, 600));
  EXPECT_EQ(wide.imageWidth, 800);
  EXPECT_EQ(wide.frame.size(), QSize(1080, 600));
  // QRect's right edge is 1439 for a width of 1440, so the whole-number centre is 719, not 720.
  EXPECT_EQ(wide.frame.center().x(), 719);
  const BigFrameGeometry tall = bigFrameGeometry(QRect(0, 0, 1440, 500), QSize(800, 600));
  EXPECT_EQ(tall.frame.height(), 380);
  EXPECT_NEAR(tall.imageWidth, 380 * 800.0 / 600, 0.01);
  const BigFrameGeometry tiny = bigFrameGeometry(QRect(0, 0, 300, 200), QSize(800, 600));
  EXPECT_EQ(tiny.imageWidth, 0);
  EXPECT_EQ(tiny.frame.size(), QSize(280, 260));
}

class PickRowLayout : public PanelTest {};

TEST_F(PickRowLayout, FoldedByDefaultThenShownInFull) {
  auto panel = makePanel();
  panel->showPick(std::nullopt, kFrame, Picked{});
  EXPECT_EQ(panel->pickRow, nullptr) << "no picture and no element: no row";
  panel->showPick(grey(), kFrame, pointPick("AXButton 'Press Me'"));
  ASSERT_TRUE(panel->pickRow);
  EXPECT_EQ(panel->pickRow->height(), 20);
  EXPECT_EQ(panel->pickRow->fold->title(), "show");
  // The row adds its own height plus a gap of 10 to the panel's 224. The same sum is checked again
  // once the row is unfolded.
  EXPECT_EQ(panel->root->height(), 224 + 20 + 10);
  EXPECT_EQ(panel->pickRow->pos(), QPoint(14, 150));

  // One click both unfolds the row and stores the choice in the defaults.
  panel->pickRow->fold->onClick();
  EXPECT_EQ(defaults->optBool("pickRowHidden"), false);
  EXPECT_EQ(panel->pickRow->fold->title(), "hide");
  EXPECT_GE(panel->pickRow->height(), 64);
  EXPECT_EQ(panel->pickRow->head->text(), "Pointed at button 'Press Me'");
  EXPECT_TRUE(panel->pickRow->sub->isHidden());
  // The thumb takes the width its picture wants at a height of 64, up to a limit of 130.
  EXPECT_EQ(panel->pickRow->thumb->width(), static_cast<int>(std::min(panel->pickRow->thumb->idealWidth(64), 130.0)));
  EXPECT_EQ(panel->root->height(), 224 + panel->pickRow->height() + 10);

  panel->showPick(std::nullopt, kFrame, pointPick("AXButton 'Other'"));  // replaced
  // The row is read from the panel again because showPick has replaced it. An element without a
  // picture still earns a row, but its thumb stays empty.
  ASSERT_TRUE(panel->pickRow);
  EXPECT_FALSE(panel->pickRow->thumb->image);
  panel->pickRow->inspect();  // no picture: nothing opens
  EXPECT_FALSE(panel->pickRow->big);
}

}  // namespace
