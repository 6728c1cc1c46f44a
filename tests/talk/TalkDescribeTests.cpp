/*
 * Checks how a talk's picks and strokes become words. The small steps come first: fractions of the
 * display, role names and stroke shapes, each run from a table of inputs and expected texts. Then
 * describe() joins them into one phrase for an event, and marks() splits an event into separate
 * entries. The places in those phrases rest on the 1000 × 500 display of job(), so x is divided by
 * 1000 and y by 500.
 */
#include "TalkFixtures.h"

#include <gtest/gtest.h>

using namespace talkfixtures;

namespace {

TalkJob::Event eventOf(std::optional<TalkPick> pick, std::vector<TalkStroke> strokes = {}) {
  TalkJob::Event e;
  e.pick = std::move(pick);
  e.strokes = std::move(strokes);
  // With a pick, all three times collapse to the pick's own; with strokes alone they keep their
  // defaults.
  if (e.pick) e.anchor = e.t = e.end = e.pick->t;
  return e;
}

}  // namespace

TEST(TalkDescribe, FractionsAreClampedAndSafeOnAnEmptyDisplay) {
  // The display that starts at 1440 gives (1500 - 1440) / 1280 = 0.047, so "0.05". A size of 0 and
  // a value that is not a number both give "0.00".
  const std::vector<std::tuple<double, double, double, QString>> table = {
      {0, 0, 1000, "0.00"},     {-50, 0, 1000, "0.00"}, {1200, 0, 1000, "1.00"}, {250, 0, 1000, "0.25"},
      {1500, 1440, 1280, "0.05"}, {10, 0, 0, "0.00"},   {std::nan(""), 0, 100, "0.00"},
  };
  for (const auto& [value, min, size, text] : table) EXPECT_EQ(TalkJob::fx(value, min, size), text) << value;
}

TEST(TalkDescribe, PlainSpellsALeadingRoleAsWords) {
  // Only the leading role is respelled; the words after it stay as they are. "AX" alone leaves
  // nothing.
  const std::vector<std::pair<QString, QString>> table = {
      {"AXMenuItem Open", "menu item Open"}, {"AXButton", "button"}, {"AX", ""},
      {"Save", "Save"},                      {"AXStaticText Hello world", "static text Hello world"},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(TalkPick::plain(in), out) << in.toStdString();
}

TEST(TalkDescribe, ShapesNameTheStroke) {
  const std::vector<std::pair<TalkStroke, QString>> table = {
      {line(0, 1, {0, 0}, {100, 0}, 1), "marked"},      // two points
      {line(0, 1, {0, 0}, {3, 2}, 4), "marked"},        // a box at most 4 long
      {loop(0, 1, {50, 50}, 30), "circled"},
      {line(0, 1, {0, 0}, {200, 10}), "underlined"},
      {line(0, 1, {0, 0}, {10, 200}), "lined"},
      {TalkStroke{0, 1, {{0, 0}, {100, 0}, {0, 80}, {100, 80}}}, "marked"},  // a zigzag
  };
  for (const auto& [stroke, name] : table) EXPECT_EQ(TalkResult::shape(stroke.points), name) << name.toStdString();
}

TEST(TalkDescribe, ElementPicksAreNamedPlacedAndLocated) {
  const TalkJob j = job(10);
  TalkPick bare = click(1, {0, 250});
  // Without a point the place comes from the rectangle's centre: -20 + 20 is 0, and 230 + 20 is
  // 250, half of 500.
  bare.point.reset();
  bare.rect = QRectF(-20, 230, 40, 40);  // centred on the left edge
  // This label is spelled as an empty text, so the phrase falls back to "a spot".
  TalkPick onlyAX = click(1, {500, 250}, QStringLiteral("AX"));
  TalkPick inButton = click(1, {250, 125}, QStringLiteral("AXStaticText Save"));
  // The label is text inside a button, so the phrase takes its name from the button in the path,
  // "Save changes", and not from "Save".
  inButton.path = QStringLiteral("AXWindow > AXButton Save changes > AXStaticText");
  inButton.count = 2;
  TalkPick noSeparator = click(1, {250, 125}, QStringLiteral("Label"));
  // Without " > " between the parts no enclosing button is found, and the label stays the name.
  noSeparator.path = QStringLiteral("x> AXStaticText");
  TalkPick web = click(1, {1000, 500}, QStringLiteral("Buy"));
  web.path = QStringLiteral("AXWebArea > AXButton Buy");
  // The page element takes the place of the path in the brackets.
  web.dom = QStringLiteral("button#buy");

  const std::vector<std::pair<TalkPick, QString>> table = {
      {bare, "a spot at x 0.00, y 0.50"},
      {onlyAX, "a spot at x 0.50, y 0.50"},
      {inButton, "button Save changes at x 0.25, y 0.25, 2 times (path: AXWindow > AXButton Save changes > AXStaticText)"},
      {noSeparator, "Label at x 0.25, y 0.25 (path: x> AXStaticText)"},
      {web, "Buy at x 1.00, y 1.00 (web: button#buy)"},
  };
  for (const auto& [pick, text] : table) EXPECT_EQ(j.describe(eventOf(pick)), text);
}

TEST(TalkDescribe, RegionPicksListUpToSixItems) {
  const TalkJob j = job(10);
  const QRectF r(100, 50, 400, 200);
  EXPECT_EQ(j.describe(eventOf(box(1, r))), "box x 0.10-0.50, y 0.10-0.50 (nothing readable in it)");
  EXPECT_EQ(j.describe(eventOf(box(1, r, {"AXButton OK"}))), "box x 0.10-0.50, y 0.10-0.50 over 1 item: button OK");
  EXPECT_EQ(j.describe(eventOf(box(1, r, {"a", "b", "c", "d", "e", "f"}))),
            "box x 0.10-0.50, y 0.10-0.50 over 6 items: a, b, c, d, e, f");
  // The count still gives all seven items while the list stops after six.
  EXPECT_EQ(j.describe(eventOf(box(1, r, {"a", "b", "c", "d", "e", "f", "g"}))),
            "box x 0.10-0.50, y 0.10-0.50 over 7 items: a, b, c, d, e, f, ...");
}

TEST(TalkDescribe, StrokesComeFirstThenThePick) {
  const TalkJob j = job(10);
  const TalkStroke under = line(0, 1, {100, 100}, {300, 110});
  const TalkStroke ring = loop(1, 2, {500, 250}, 50);
  EXPECT_EQ(j.describe(eventOf(std::nullopt, {under})), "underlined x 0.10-0.30, y 0.20-0.22");
  // Two strokes lose their shape names and share one box, x 100 to 550 and y 100 to 300.
  EXPECT_EQ(j.describe(eventOf(std::nullopt, {under, ring})), "marked x 0.10-0.55, y 0.20-0.60 (2 strokes)");
  EXPECT_EQ(j.describe(eventOf(click(3, {500, 250}, QStringLiteral("OK")), {ring})),
            "circled x 0.45-0.55, y 0.40-0.60, then clicked OK at x 0.50, y 0.50");
  EXPECT_EQ(j.describe(eventOf(box(3, QRectF(100, 50, 400, 200)), {ring})),
            "circled x 0.45-0.55, y 0.40-0.60, then boxed x 0.10-0.50, y 0.10-0.50 (nothing readable in it)");
  EXPECT_EQ(j.describe(eventOf(std::nullopt)), "");
}

TEST(TalkDescribe, MarksOneForEachStrokeAndOneForThePick) {
  const TalkJob j = job(10);
  TalkPick p = click(3, {500, 250}, QStringLiteral("OK"));
  p.count = 2;
  // The last repeat ends the mark's span, so it runs from 3 to 4.
  p.lastT = 4;
  TalkJob::Event e = eventOf(p, {line(1, 2, {100, 100}, {300, 110})});
  auto marks = j.marks(e, said(1, "this line and that button"));
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_TRUE(marks[0].kesp);
  EXPECT_EQ(marks[0].what, "underlined x 0.10-0.30, y 0.20-0.22");
  EXPECT_FALSE(marks[1].kesp);
  EXPECT_EQ(marks[1].t0, 3);
  EXPECT_EQ(marks[1].t1, 4);
  EXPECT_EQ(marks[1].what, "OK at x 0.50, y 0.50, 2 times");
  EXPECT_EQ(marks[0].n, 0);  // numbered by planning

  // A pick that was never repeated spans no time.
  const auto single = j.marks(eventOf(click(3, {500, 250})), {});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].t1, single[0].t0);
}
