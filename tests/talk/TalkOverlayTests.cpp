// The ink panel of a talk: live strokes, strips that peel on time, pick
// flashes, and the area it shows where no compositing manager runs.
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/FakePanels.h"
#include "platform/fake/ManualScheduler.h"
#include "talk/record/TalkOverlay.h"
#include "ui/KespView.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <chrono>

using namespace std::chrono_literals;

namespace {

platform::DisplayInfo display(QRectF frame) { return {7, frame, 1.0, true, QStringLiteral("test")}; }

// The first point is `from` itself: from (100, 100), n = 6 and a step of (10, 0) give x 100 to
// 150.
std::vector<QPointF> line(QPointF from, int n, QPointF step) {
  std::vector<QPointF> out;
  for (int i = 0; i < n; ++i) out.push_back(from + step * i);
  return out;
}

// A panel on a fake window system and a clock the test moves by hand. The order of the members
// matters: they are destroyed in reverse, so the panel goes before the fakes and the clock it was
// built on.
struct InkRig {
  platform::fake::ScopedManualScheduler clock;
  platform::fake::ScopedFakePanels panels;
  std::unique_ptr<TalkOverlay> ink;
  explicit InkRig(QRectF frame = QRectF(0, 0, 1440, 900), bool compositor = false) {
    // Set before the panel is built, so the panel meets the right answer from its first moment.
    panels.panels.setCompositor(compositor);
    ink = std::make_unique<TalkOverlay>(display(frame));
    ink->orderFront();
  }
  platform::WindowId id() const { return static_cast<platform::WindowId>(ink->winId()); }
};

}  // namespace

TEST(TalkOverlayRules, ChipsSitAboveTheOutlineAndStayOnTheScreen) {
  const QRectF screen(0, 0, 1440, 900);
  struct Case {
    const char* name;
    QRectF outline;
    double textWidth;
    QRectF bounds;
    QRectF chip;
  };
  // A chip is 20 high with a gap of 3 to the outline: 200 - 23 = 177 above, or 10 + 40 + 3 = 53
  // below when there is no room. Its width is the text's plus 14, rounded up, so 50.2 gives 65. At
  // the right edge 1440 - 114 = 1326. On the 400 wide screen 400 - 520 would be negative, so the
  // left edge stops at 0.
  const Case cases[] = {
      {"above", QRectF(100, 200, 80, 40), 50.2, screen, QRectF(100, 177, 65, 20)},
      {"near the top goes below", QRectF(100, 10, 80, 40), 50, screen, QRectF(100, 53, 64, 20)},
      {"near the right edge shifts left", QRectF(1400, 200, 30, 30), 100, screen, QRectF(1326, 177, 114, 20)},
      {"at most 520 wide", QRectF(5, 200, 30, 30), 2000, screen, QRectF(5, 177, 520, 20)},
      {"never left of the screen", QRectF(5, 200, 30, 30), 2000, QRectF(0, 0, 400, 300), QRectF(0, 177, 520, 20)},
  };
  for (const Case& c : cases) EXPECT_EQ(TalkOverlay::chipPlace(c.outline, c.textWidth, c.bounds), c.chip) << c.name;
}

TEST(TalkOverlayInk, ALiveStrokeBecomesAStripThatPeelsAfterThreeSeconds) {
  // This screen begins at x 1440, so desktop and panel coordinates differ and a mix-up would show:
  // 1500 becomes 60.
  InkRig x(QRectF(1440, 0, 1280, 800));
  EXPECT_TRUE(x.panels.panels.keptAbove(x.id()));
  EXPECT_TRUE(x.panels.panels.passesInput(x.id()));
  EXPECT_EQ(x.ink->localPoint(QPointF(1500, 30)), QPointF(60, 30));

  x.ink->begin({});
  x.ink->add({QPointF(1500, 30)});
  EXPECT_FALSE(x.ink->hasLiveStroke()) << "an empty begin leaves nothing to extend";

  x.ink->begin({QPointF(1500, 100)});
  x.ink->add(line(QPointF(1510, 100), 10, QPointF(10, 5)));
  EXPECT_EQ(x.ink->livePoints().size(), 11u);
  x.ink->end();
  EXPECT_FALSE(x.ink->hasLiveStroke());
  ASSERT_EQ(x.ink->kept().size(), 1u);
  KespView* strip = x.ink->kept()[0];
  // The stroke's box widened by 26 points, in the panel's own coordinates.
  EXPECT_EQ(strip->origin, QPointF(1474, 74));
  // The points span 1500 to 1600 and 100 to 145. With 26 on each side that is 152 by 97, and the
  // left edge is 1474 - 1440 = 34 in the panel.
  EXPECT_EQ(strip->geometry(), QRect(34, 74, 152, 97));
  EXPECT_EQ(strip->firstSeed, 1u);
  EXPECT_EQ(x.ink->nextSeed(), 2u);
  ASSERT_EQ(strip->strokes().size(), 1u);

  // The two steps stop at 2.9 s and 3.1 s, on either side of the 3 s peel.
  x.clock.scheduler.advance(2900ms);
  EXPECT_EQ(x.ink->kept().size(), 1u);
  x.clock.scheduler.advance(200ms);
  EXPECT_TRUE(x.ink->kept().empty());
}

// Without a compositor the window server shows only the shaped area: when a
// stroke ends, its place never leaves that area on the way to its strip, as a
// frame of the screen taken in between would show the drawing gone. (The
// strip's ends are drawn tapered, so its very ends are not asked for.)
TEST(TalkOverlayInk, AnEndedStrokesPlaceShowsAllTheWayIntoItsStrip) {
  InkRig x;
  const std::vector<QPointF> points = line(QPointF(100, 300), 20, QPointF(10, 0));
  x.ink->begin({points.front()});
  x.ink->add({points.begin() + 1, points.end()});
  // The fake keeps a history of the shapes set. Its length here marks where those made by end()
  // will begin.
  const std::size_t before = x.panels.panels.shownAreas(x.id()).size();
  ASSERT_TRUE(x.panels.panels.shownArea(x.id())->contains(QPoint(200, 300)));

  x.ink->end();
  ASSERT_EQ(x.ink->kept().size(), 1u);
  const std::vector<QRegion> after = x.panels.panels.shownAreas(x.id());
  // Without a new shape the loop below would check nothing and still pass.
  ASSERT_GT(after.size(), before);
  for (std::size_t i = before; i < after.size(); ++i)
    for (const QPointF& p : std::vector<QPointF>(points.begin() + 1, points.end() - 1))
      EXPECT_TRUE(after[i].contains(p.toPoint())) << "shape " << i << " leaves out " << p.x() << "," << p.y();
}

TEST(TalkOverlayInk, StrokesThatCannotBeDrawnLeaveNoStrip) {
  InkRig x(QRectF(1440, 0, 1280, 800));
  // A single point is not enough for a strip.
  x.ink->begin({QPointF(1600, 300)});
  x.ink->end();
  x.ink->end();  // no live stroke
  x.ink->begin(line(QPointF(100, 100), 5, QPointF(10, 0)));  // on the screen to the left
  x.ink->end();
  x.ink->begin(line(QPointF(1600, 100), 5, QPointF(10, 0)));
  // A cancelled stroke is gone, so the end() after it has nothing to keep.
  x.ink->cancel();
  x.ink->end();
  EXPECT_TRUE(x.ink->kept().empty());
  // None of the dropped strokes used up a seed.
  EXPECT_EQ(x.ink->nextSeed(), 1u);
}

TEST(TalkOverlayInk, StripsGoneEarlyAreLeftAloneByTheirPeel) {
  InkRig x;
  for (int k = 0; k < 3; ++k) {
    x.ink->begin(line(QPointF(100, 100 + 100 * k), 6, QPointF(10, 0)));
    x.ink->end();
  }
  ASSERT_EQ(x.ink->kept().size(), 3u);
  // A QPointer turns null when its view is deleted, so the check below holds whether the strip was
  // deleted or only hidden.
  const QPointer<KespView> newest = x.ink->kept()[2];
  x.ink->removeNewestStrip();
  EXPECT_EQ(x.ink->kept().size(), 2u);
  EXPECT_TRUE(!newest || newest->isHidden());
  x.ink->fadeAll();
  EXPECT_TRUE(x.ink->kept().empty());
  x.ink->begin(line(QPointF(100, 600), 6, QPointF(10, 0)));
  x.ink->end();
  // The clock has not moved until now, so the peels of all four strokes fall due within this one
  // step.
  x.clock.scheduler.advance(3100ms);  // the first three peels find nothing of theirs
  EXPECT_TRUE(x.ink->kept().empty());
  // Four strokes were kept in all, and removing strips does not give their seeds back.
  EXPECT_EQ(x.ink->nextSeed(), 5u);
}

TEST(TalkOverlayInk, StripsGoAtOnceWhenTheDesktopSwitches) {
  platform::fake::FakeDesktop desktop;
  // The fake desktop is installed before the rig is built. The inner block then ends the panel's
  // life before the desktop is taken away again.
  platform::Windows::install(&desktop);
  {
    InkRig x;
    for (int k = 0; k < 2; ++k) {
      x.ink->begin(line(QPointF(100, 100 + 100 * k), 6, QPointF(10, 0)));
      x.ink->end();
    }
    ASSERT_EQ(x.ink->kept().size(), 2u);
    const QPointer<KespView> first = x.ink->kept()[0];
    desktop.switchDesktop();
    EXPECT_TRUE(x.ink->kept().empty()) << "not left to peel on their own time";
    EXPECT_TRUE(!first || first->isHidden());
    EXPECT_TRUE(x.ink->shownArea().isEmpty());
    // An empty region and no region are different answers: with none the panel is not shaped at
    // all, so the value must be there before it is read.
    ASSERT_TRUE(x.panels.panels.shownArea(x.id()));
    EXPECT_TRUE(x.panels.panels.shownArea(x.id())->isEmpty()) << "the window server shows none of them";
    // Ink drawn afterwards keeps to its own time.
    x.ink->begin(line(QPointF(100, 600), 6, QPointF(10, 0)));
    x.ink->end();
    // Well short of 3 s, so a strip gone by now would have been taken by the earlier switch.
    x.clock.scheduler.advance(100ms);
    EXPECT_EQ(x.ink->kept().size(), 1u);
  }
  platform::Windows::install(nullptr);
}

TEST(TalkOverlayInk, HiddenInkStaysHiddenAndComesBack) {
  InkRig x;
  x.ink->begin(line(QPointF(100, 100), 6, QPointF(10, 0)));
  x.ink->end();
  x.ink->setInkHidden(true);
  // A stroke drawn while the ink is hidden still becomes a strip, but one that starts out hidden.
  x.ink->begin(line(QPointF(100, 300), 6, QPointF(10, 0)));
  x.ink->end();
  ASSERT_EQ(x.ink->kept().size(), 2u);
  for (KespView* v : x.ink->kept()) EXPECT_TRUE(v->isHidden());
  x.ink->begin(line(QPointF(100, 500), 6, QPointF(10, 0)));
  EXPECT_TRUE(x.ink->shownArea().isEmpty()) << "hidden ink shows nothing";
  x.ink->setInkHidden(false);
  for (KespView* v : x.ink->kept()) EXPECT_FALSE(v->isHidden());
  // The live stroke was begun while hidden and runs from x 100 to 150, so it must appear without
  // any new point being added.
  EXPECT_TRUE(x.ink->shownArea().contains(QPoint(120, 500)));
}

TEST(TalkOverlayPicks, AFlashShowsTwoSecondsThenFades) {
  InkRig x;
  x.ink->flash(QRectF(200, 200, 100, 40), QStringLiteral("button 'Save'"), false, {});
  x.ink->flash(QRectF(400, 400, 300, 200), std::nullopt, true, {});
  EXPECT_EQ(x.ink->flashes(), 2u);
  x.clock.scheduler.advance(2000ms);
  EXPECT_EQ(x.ink->flashes(), 2u) << "fading, not gone";
  // 2.6 s after the flash, so the fade has at most 0.6 s to finish.
  x.clock.scheduler.advance(600ms);
  EXPECT_EQ(x.ink->flashes(), 0u);
  EXPECT_TRUE(x.ink->shownArea().isEmpty());

  // An element gets a glow ring and a chip; a region is filled, without a chip.
  const TalkPickOutline element = x.ink->outline(QRectF(200, 5, 100, 40), QStringLiteral("link 'Home'"), false);
  ASSERT_TRUE(element.chip);
  // The outline spans y 5 to 45. A chip above it would start at 5 - 23 = -18, off the screen.
  EXPECT_GT(element.chip->top(), 45) << "no room above: the chip goes below";
  EXPECT_EQ(x.ink->outline(QRectF(200, 200, 100, 40), QStringLiteral("AXLink 'Read the terms'"), false).label,
            "link 'Read the terms'")
      << "the chip reads as pointing does";
  const TalkPickOutline region = x.ink->outline(QRectF(10, 300, 100, 40), QString(), true);
  EXPECT_FALSE(region.chip);
  EXPECT_TRUE(region.fill);
}

TEST(TalkOverlayShape, WithoutACompositorOnlyWhatIsDrawnShows) {
  InkRig x;
  // A missing shape reads as one pixel instead of an empty region, so the checks for emptiness
  // cannot pass by mistake.
  auto shown = [&] { return x.panels.panels.shownArea(x.id()).value_or(QRegion(0, 0, 1, 1)); };
  EXPECT_TRUE(shown().isEmpty()) << "an empty panel shows nothing of itself";
  x.ink->begin(line(QPointF(100, 100), 20, QPointF(10, 0)));
  // The line runs along y 100. Four points below it still belong to the ink and twenty do not,
  // which bounds the width of the shown area.
  EXPECT_TRUE(shown().contains(QPoint(150, 100)));
  EXPECT_TRUE(shown().contains(QPoint(150, 104)));
  EXPECT_FALSE(shown().contains(QPoint(150, 120)));
  EXPECT_FALSE(shown().contains(QPoint(600, 600)));
  x.ink->flash(QRectF(500, 500, 200, 100), QStringLiteral("Save"), false, {});
  // The outline's box is 500 to 700 by 500 to 600, so this point lies on the left edge and the
  // next in the middle.
  EXPECT_TRUE(shown().contains(QPoint(500, 550))) << "the outline's edge";
  EXPECT_FALSE(shown().contains(QPoint(600, 550))) << "not its inside";
  x.ink->cancel();
  // Cancel removes only the live stroke; the flash needs the time to run out.
  x.clock.scheduler.advance(3000ms);
  EXPECT_TRUE(shown().isEmpty());

  // The line paints in the strip colour where it shows.
  x.ink->begin(line(QPointF(100, 100), 20, QPointF(10, 0)));
  // Starting from a transparent picture, the alpha of a pixel tells whether the panel painted
  // there.
  QImage picture(x.ink->size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  x.ink->render(&picture, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  EXPECT_GT(qAlpha(picture.pixel(150, 100)), 200);
  EXPECT_EQ(qAlpha(picture.pixel(150, 130)), 0);
}

TEST(TalkOverlayShape, WithoutACompositorEveryShownPixelIsPaintedSolid) {
  // A shown pixel that is not fully painted would show dark over the screen.
  InkRig x;
  x.ink->begin(line(QPointF(100, 100), 30, QPointF(8, 3)));
  x.ink->end();
  // Together with the strip above, the two flashes cover a filled region with boxes inside it and
  // a plain outline, both with text.
  x.ink->flash(QRectF(500, 500, 200, 100), QStringLiteral("3 items"), true,
               {QRectF(510, 510, 60, 30), QRectF(590, 510, 60, 30)});
  x.ink->flash(QRectF(800, 300, 120, 40), QStringLiteral("Save"), false, {});
  const QRegion shown = x.panels.panels.shownArea(x.id()).value_or(QRegion());
  // An empty or missing shape would leave the pixel loop with nothing to count.
  ASSERT_FALSE(shown.isEmpty());
  ASSERT_EQ(x.ink->kept().size(), 1u);
  // The eleventh point of the stroke: 100 + 10 * 8 = 180 and 100 + 10 * 3 = 130.
  EXPECT_TRUE(shown.contains(QPoint(180, 130))) << "the strip's middle";
  QImage picture(x.ink->size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  x.ink->render(&picture, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  int faint = 0;
  // The region is walked as rectangles that do not overlap, so no pixel counts twice. QRect's
  // right() and bottom() are the last pixels inside, hence the <= in both loops.
  for (const QRect& r : shown)
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int xx = r.left(); xx <= r.right(); ++xx)
        if (qAlpha(picture.pixel(xx, y)) != 255) ++faint;
  EXPECT_EQ(faint, 0);
}

TEST(TalkOverlayShape, WithACompositorTheWholePanelIsLeftAlone) {
  InkRig x(QRectF(0, 0, 1440, 900), true);
  x.ink->begin(line(QPointF(100, 100), 20, QPointF(10, 0)));
  x.ink->end();
  // No region was ever set, which differs from an empty one that would show nothing.
  EXPECT_FALSE(x.panels.panels.shownArea(x.id()));
}
