/*
 * Checks the overlay's rules for choosing, filtering, naming, timing and placing, using literal
 * rectangles, labels and times, so no window, running application or real clock takes part. Region
 * results are reduced to their labels, so one comparison covers both which items survive and their
 * order. Time is passed in as a value, which lets the cases sit right at a limit. HoverThrottle is
 * the exception to independent cases: one object is fed a sequence, and each answer depends on the
 * steps before it. Rectangles are written as x, y, width, height.
 */
#include "overlay/OverlayPaint.h"
#include "overlay/OverlayRules.h"

#include "support/QStringPrint.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

std::vector<QString> labels(const std::vector<RegionItem>& items) {
  std::vector<QString> out;
  for (const auto& i : items) out.push_back(i.label);
  return out;
}

}  // namespace

// "small" and "twin" share one rectangle of 20 by 20 inside "big", and (15, 15) lies in all three,
// so only the flag and the list order decide. (50, 50) is past the small ones' edge at 30, and x
// 150 is past everything.
TEST(OverlayRules, TargetUnderPrefersSmallestOrFirstInOrder) {
  const std::vector<Target> targets{{"big", QRectF(0, 0, 100, 100)},
                                    {"small", QRectF(10, 10, 20, 20)},
                                    {"twin", QRectF(10, 10, 20, 20)}};
  EXPECT_EQ(targetUnder(targets, false, QPointF(15, 15))->name, "small");  // smallest, earlier wins a tie
  EXPECT_EQ(targetUnder(targets, true, QPointF(15, 15))->name, "big");     // list order, whatever the size
  EXPECT_EQ(targetUnder(targets, false, QPointF(50, 50))->name, "big");
  EXPECT_FALSE(targetUnder(targets, false, QPointF(150, 50)));
}

// The centre decides, not the overlap: "mostly in" has its centre at (105, 105), outside the box,
// while that of "edge" is exactly on the corner (100, 100). "same place" spans 10.2 to 29.8 across
// and 10.4 to 29.9 down, which rounds out to 10 to 30 both ways, so the earlier "a" stands for
// both.
TEST(OverlayRules, InRegionKeepsCentredNotTooLargeOnePerPlace) {
  const QRectF box(0, 0, 100, 100);
  const std::vector<RegionItem> items{
      {"a", QRectF(10, 10, 20, 20)},      // inside
      {"mostly in", QRectF(60, 60, 90, 90)},  // centre outside
      {"huge", QRectF(-10, -10, 120, 120)},   // centre inside but larger than 1.2 × box
      {"same place", QRectF(10.2, 10.4, 19.6, 19.5)},  // rounds out to a's rectangle
      {"edge", QRectF(90, 90, 20, 20)},   // centre on the edge counts
  };
  EXPECT_EQ(labels(inRegion(items, box)), (std::vector<QString>{"a", "edge"}));
}

// Header's centre (100, 25) is inside the box, so it is left out only because it contains the
// title and the logo. Footer starts at y 400, far below the box.
TEST(OverlayRules, RegionTargetsOnlyInOrderAndContainersGiveWay) {
  const std::vector<Target> layers{{"Header", QRectF(0, 0, 200, 50)},
                                   {"Title in Header", QRectF(10, 10, 80, 20)},
                                   {"Logo in Header", QRectF(120, 10, 40, 20)},
                                   {"Footer", QRectF(0, 400, 200, 50)}};
  const QRectF box(0, 0, 210, 60);
  EXPECT_EQ(labels(regionTargets(layers, true, "Figma", box)),
            (std::vector<QString>{"Figma 'Title in Header'", "Figma 'Logo in Header'"}));
  // The same layers and box give nothing once the flag says the list is not in order.
  EXPECT_TRUE(regionTargets(layers, false, "AXMenuItem", box).empty());
}

TEST(OverlayRules, MergeKeepsNewFirstAndStopsAtSixty) {
  std::vector<RegionItem> older;
  // Items 5 wide at steps of 10 never share a place, so "old 0" is the only one that collides with
  // a newer item. That leaves 71 distinct places, enough to reach the limit.
  for (int i = 0; i < 70; ++i) older.push_back({QString("old %1").arg(i), QRectF(i * 10, 0, 5, 5)});
  const std::vector<RegionItem> newer{{"new", QRectF(0, 0, 5, 5)}, {"fresh", QRectF(0, 100, 5, 5)}};
  const auto merged = mergeItems(newer, older);
  ASSERT_EQ(merged.size(), kMergedItemsLimit);
  EXPECT_EQ(merged[0].label, "new");  // the same place as old 0: the new one stays
  EXPECT_EQ(merged[1].label, "fresh");
  EXPECT_EQ(merged[2].label, "old 1");
}

TEST(OverlayRules, PassesNeedAMovedEdgeAndTime) {
  const QRectF last(0, 0, 100, 100);
  struct Case {
    QRectF box;
    platform::Millis since;
    bool force;
    bool due;
  };
  const Case cases[] = {
      {QRectF(0, 0, 111, 100), 200ms, false, false},  // 11 points: no pass
      {QRectF(0, 0, 112, 100), 200ms, false, true},   // 12 points
      {QRectF(0, 0, 112, 100), 79ms, false, false},   // too soon
      {QRectF(0, 0, 100, 100), 0ms, true, true},      // forced
  };
  for (const Case& c : cases) {
    // The last pass is put at 1000 ms, so `since` is exactly the time elapsed.
    EXPECT_EQ(passDue(c.box, last, platform::Millis(1000), platform::Millis(1000) + c.since, c.force), c.due)
        << c.box.width() << " " << c.since.count();
  }
  // With no earlier box there is no edge to compare, and a first pass is due without being forced.
  EXPECT_TRUE(passDue(QRectF(0, 0, 15, 15), std::nullopt, kDistantPast, platform::Millis(0), false));
}

TEST(OverlayRules, HoverThrottleTable) {
  struct Step {
    QPointF p;
    int at;
    bool allowed;
  };
  // Waiting counts from the last allowed hover, not from a refused one. The step at 50 passes
  // because 50 ms have gone since 0, although 30 was refused in between; the one at 67 passes 17
  // ms after 50, although 60 was refused.
  const Step steps[] = {
      {{100, 100}, 0, true},
      {{101, 100}, 30, false},   // 1 point away within 0.05 s
      {{101, 100}, 50, true},    // after 0.05 s
      {{140, 100}, 60, false},   // anywhere within 0.016 s
      {{140, 100}, 67, true},
  };
  HoverThrottle t;
  for (const Step& s : steps) {
    EXPECT_EQ(t.allow(s.p, platform::Millis(s.at), platform::Millis(50)), s.allowed) << s.at;
  }
}

TEST(OverlayRules, ShortNameAndTail) {
  EXPECT_EQ(shortName("AXButton 'Save in Toolbar'"), "Save");
  EXPECT_EQ(shortName("AXButton 'Open'"), "Open");
  EXPECT_EQ(shortName("AXGroup"), "AXGroup");
  // Without a closing quote there is no name to take out, so the label comes back whole.
  EXPECT_EQ(shortName("AXButton 'half"), "AXButton 'half");

  EXPECT_EQ(tail("  short words \n", 64), "short words");
  QString hundred;
  for (int i = 0; i < 20; ++i) hundred += "word ";
  const QString t = tail(hundred, 64);
  EXPECT_TRUE(t.startsWith(QStringLiteral("\u2026word")));
  // The limit counts the kept text; the ellipsis comes on top, hence 64 + 1.
  EXPECT_LE(t.size(), 65);
  // A text without spaces has no word boundary to cut at, so exactly the last 10 characters stay.
  EXPECT_EQ(tail(QString(100, 'x'), 10), QStringLiteral("\u2026") + QString(10, 'x'));
}

TEST(OverlayRules, CanvasTestAndCounts) {
  const QRectF window(0, 0, 1000, 1000);
  // 800 by 800 is 64% of the window's area. Each refusal below changes one input of this case: the
  // first argument, the size (500 by 500 is 25%) or a name in the label.
  EXPECT_TRUE(isCanvas(0, QRectF(0, 0, 800, 800), "AXGroup", window));
  EXPECT_FALSE(isCanvas(1, QRectF(0, 0, 800, 800), "AXGroup", window));
  EXPECT_FALSE(isCanvas(0, QRectF(0, 0, 500, 500), "AXGroup", window));
  EXPECT_FALSE(isCanvas(0, QRectF(0, 0, 800, 800), "AXGroup 'Named'", window));
  EXPECT_EQ(regionElement(0), "region (0 items)");
  EXPECT_EQ(regionElement(1), "region (1 item)");
  EXPECT_EQ(itemCount(3), "3 items");
}

TEST(OverlayPaint, LabelSitsAboveOrBelowWhenCutOff) {
  const auto above = placeLabel(40, QRectF(100, 200, 80, 30));
  // The pill is 20 high and ends 3 above the rectangle: 200 - 3 - 20 = 177. Its width is the
  // text's 40 plus 7 on each side.
  EXPECT_EQ(above.pill, QRectF(100, 177, 54, 20));
  EXPECT_EQ(above.text, QRectF(107, 179, 40, 15));
  const auto below = placeLabel(40, QRectF(100, 10, 80, 30));
  // Above, the pill would start at 10 - 23 = -13, off the view, so it goes 3 below the bottom
  // edge: 10 + 30 + 3.
  EXPECT_EQ(below.pill.top(), 43);
  EXPECT_EQ(placeLabel(2000, QRectF(0, 100, 10, 10)).pill.width(), kLabelMaxWidth);
  EXPECT_EQ(highlightLabel("AXGroup", 1), "AXGroup  (1 up)");
  EXPECT_EQ(highlightLabel("AXGroup", 0), "AXGroup");
}

TEST(OverlayPaint, ScreenMapPlacesGlobalPointsOnTheRightScreenAndScale) {
  const ScreenMap right{QPointF(1920, 0), 1.5};
  // The screen's origin comes off before the scale divides: (2220 - 1920) / 1.5 = 200 and 150 /
  // 1.5 = 100. A rectangle's size is only divided.
  EXPECT_EQ(right.toView(QPointF(1920 + 300, 150)), QPointF(200, 100));
  EXPECT_EQ(right.toView(QRectF(2220, 150, 90, 30)), QRectF(200, 100, 60, 20));
  EXPECT_EQ(right.toGlobal(QPointF(200, 100)), QPointF(2220, 150));
}

TEST(OverlayTags, ItemTagsAreInPlainWords) {
  const std::vector<std::pair<QString, QString>> cases{
      {"AXButton 'Sign up'", "button 'Sign up'"},
      {"AXButton 'Save in Toolbar'", "button 'Save'"},
      {"AXCheckBox 'Remember me'", "checkbox 'Remember me'"},
      {"AXSlider 'Volume'", "slider 'Volume'"},
      {"AXGroup", "group"},
      {"plain words", "plain words"},
  };
  for (const auto& [label, tag] : cases) EXPECT_EQ(itemTag(label), tag) << label.toStdString();
}

// A form's items close together: no tag covers an item (the page's own
// words among them), another tag or the box's count, and each stays in
// the view beside its own item.
TEST(OverlayTags, TagsSitBesideTheirItemsAndNeverOverlap) {
  const std::vector<QRectF> items{
      {100, 100, 200, 24},  // a field
      {100, 128, 16, 16},   // a check box right under it
      {120, 128, 90, 16},   // its words
      {100, 150, 80, 28},   // a button
      {0, 0, 60, 20},       // in the view's corner: no room above or left
  };
  const std::vector<double> widths{60, 70, 80, 50, 40};
  // The count fills y 77 to 97 straight above the first field, so that field's tag has to find
  // another spot.
  const QRectF count(100, 77, 60, 20);
  const auto pills = placeTags(items, widths, QSizeF(800, 600), count);
  ASSERT_EQ(pills.size(), items.size());
  std::vector<QRectF> placed;
  for (std::size_t i = 0; i < pills.size(); ++i) {
    // An empty entry means the item got no tag, which is allowed; pills stay index for index with
    // items.
    if (!pills[i]) continue;
    const QRectF p = *pills[i];
    EXPECT_TRUE(QRectF(0, 0, 800, 600).contains(p)) << i;
    EXPECT_FALSE(p.intersects(count)) << i;
    for (const QRectF& item : items) EXPECT_FALSE(p.intersects(item)) << i;
    for (const QRectF& other : placed) EXPECT_FALSE(p.intersects(other)) << i;
    // Beside its item: within a tag's height of it.
    EXPECT_TRUE(p.adjusted(-kLabelHeight, -kLabelHeight, kLabelHeight, kLabelHeight).intersects(items[i])) << i;
    // Added only after its own checks, or the tag would be found overlapping itself.
    placed.push_back(p);
  }
  EXPECT_GE(placed.size(), 4u) << "most items get a tag";
  ASSERT_TRUE(pills[4]);
  // The item ends at y 20, and the tag keeps a gap of 3.
  EXPECT_EQ(pills[4]->top(), 23) << "below, where there is no room above";
}
