// The three.js add-on's page text: read into objects on the screen, the
// object offered at a point, the kesp's "three" object, and the element found
// in a browser window's accessibility tree.
#include "plugins/ThreeList.h"

#include "support/QStringPrint.h"
#include "platform/fake/FakeDesktop.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace ax = platform::ax;
using platform::fake::ScopedFakeDesktop;

namespace {

const QRectF kWeb(100, 200, 500, 400);  // 500 points wide for a 1000-pixel viewport: scale 0.5

std::optional<ThreeList> parse(const QStringList& lines, const QRectF& web = kWeb) {
  return ThreeList::parse(lines.join('\n'), web);
}

TEST(ThreePageText, ObjectsByVersion) {
  auto v2 = parse({"vesk-three 2", "viewport 1000", "o 10 20 30 40 5 0,1,2 red box"});
  ASSERT_TRUE(v2);
  ASSERT_EQ(v2->objects.size(), 1u);
  EXPECT_EQ(v2->objects[0].name, "red box");
  EXPECT_EQ(v2->objects[0].world, "0,1,2");
  EXPECT_EQ(v2->objects[0].rect, QRectF(105, 210, 15, 20));
  EXPECT_EQ(v2->objects[0].label(), "red box at 0,1,2");

  auto v1 = parse({"vesk-three 1", "viewport 1000", "o 10 20 30 40 5 0,1,2 red box"});
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->objects[0].name, "0,1,2 red box");
  EXPECT_FALSE(v1->objects[0].world);
  EXPECT_EQ(v1->objects[0].label(), "0,1,2 red box");

  // A header without a number reads as version 1; malformed lines are skipped one by one.
  auto loose = parse({"vesk-three x", "viewport 1000", "o 1 2 3", "o a 2 3 4 5 n", "o 1 2 3 4 5 fine", "other"});
  ASSERT_TRUE(loose);
  ASSERT_EQ(loose->objects.size(), 1u);
  EXPECT_EQ(loose->objects[0].name, "fine");
}

TEST(ThreePageText, NoListWithoutHeaderViewportOrFrame) {
  EXPECT_FALSE(parse({"vesk-three 2", "o 10 20 30 40 5 w n"}));
  EXPECT_FALSE(parse({"vesk-three 2"}));
  EXPECT_FALSE(parse({"vesk-threes 2", "viewport 1000"}));
  EXPECT_FALSE(parse({"vesk-three 2", "viewport 0"}));
  EXPECT_FALSE(parse({"vesk-three 2", "viewport 1000"}, QRectF(0, 0, 0, 10)));
  // Of two viewport lines the second wins; one that does not read leaves the earlier.
  auto last = parse({"vesk-three 2", "viewport 800", "viewport 1000", "viewport wide", "o 10 20 30 40 5 w n"});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->objects[0].rect, QRectF(105, 210, 15, 20));
}

TEST(ThreePageText, HitStateAndLock) {
  // Version 2: the hit takes the box of the object with its name that holds it.
  auto list = parse({"vesk-three 2", "viewport 1000", "o 10 20 30 40 5 w wheel", "hit 20 30 4.5 1,2,3 wheel",
                     "locked 1", "state {\"level\":3}"});
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->hit);
  EXPECT_EQ(list->hit->point, QPointF(110, 215));
  EXPECT_EQ(list->hit->obj.rect, QRectF(105, 210, 15, 20));
  EXPECT_EQ(list->hit->obj.world, "1,2,3");
  EXPECT_EQ(list->hit->obj.depth, 4.5);
  EXPECT_TRUE(list->locked);
  EXPECT_EQ(list->context(), (QJsonObject{{"objects", 1}, {"state", QJsonObject{{"level", 3}}}, {"pointerLock", true}}));

  // No object of that name holds the point: a 24-point square around it.
  list = parse({"vesk-three 2", "viewport 1000", "hit 500 500 1 w ghost", "state {broken", "locked 0"});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->hit->obj.rect, QRectF(338, 438, 24, 24));
  EXPECT_EQ(list->state, QJsonValue("{broken"));
  EXPECT_FALSE(list->locked);
  EXPECT_EQ(list->context(), (QJsonObject{{"objects", 0}, {"state", "{broken"}}));

  // Version 3 carries the hit's own box; a bare string or number is a state too.
  list = parse({"vesk-three 3", "viewport 1000", "hit 20 30 1 w 0 0 100 50 lamp post", "state \"ready\""});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->hit->obj.name, "lamp post");
  EXPECT_EQ(list->hit->obj.rect, QRectF(100, 200, 50, 25));
  EXPECT_EQ(list->state, QJsonValue("ready"));
  list = parse({"vesk-three 3", "viewport 1000", "hit 20 30 1 w 0 x 100 50 lamp", "state 7"});
  EXPECT_EQ(list->hit->obj.rect, QRectF(98, 203, 24, 24));
  ASSERT_TRUE(list->state && list->state->isDouble());
  EXPECT_EQ(list->state->toDouble(), 7);
}

TEST(ThreeAt, WhatIsOfferedAtAPoint) {
  ThreeList list;
  const auto obj = [](const QString& name, QRectF r, double depth) { return ThreeList::Obj{name, r, depth, {}}; };
  list.objects = {obj("car", QRectF(0, 0, 100, 100), 1), obj("wheel in car", QRectF(0, 0, 100, 100), 9)};
  EXPECT_EQ(list.at({50, 50})->name, "wheel in car");
  // Areas 100 and 150 are both kept and the nearer wins; 250 is dropped.
  list.objects = {obj("far", QRectF(0, 0, 10, 10), 5), obj("near", QRectF(0, 0, 10, 15), 1),
                  obj("big", QRectF(0, 0, 25, 10), 0)};
  EXPECT_EQ(list.at({5, 5})->name, "near");
  EXPECT_FALSE(list.at({50, 50}));
  // The page's own hit, near the point, comes first.
  list.hit = ThreeList::Hit{obj("hit", QRectF(0, 0, 1, 1), 0), QPointF(10, 0)};
  EXPECT_EQ(list.at({5, 5})->name, "hit");
  EXPECT_EQ(list.at({2, 9})->name, "hit");     // 12 points away: still the hit
  EXPECT_EQ(list.at({2, 14.5})->name, "near");  // 16.5 points away
}

TEST(ThreeLookUp, TheAddOnsElementInsideAWebArea) {
  ScopedFakeDesktop fake;
  fake.desktop.addApp({70, "Firefox", "firefox", true, {}});
  const AXElement app = fake.desktop.appElement(70);
  const AXElement window = fake.desktop.addElement(app, ax::kWindowRole, "Scene", QRectF(0, 0, 1200, 900));
  // An element with the id outside any web area does not count.
  fake.desktop.addElement(window, ax::kGroupRole, {}, {}, {{ax::kDOMIdentifier, QString("vesk-three")}});
  EXPECT_FALSE(threeLookup(window, 1.0));

  const AXElement web = fake.desktop.addElement(window, ax::kWebAreaRole, {}, QRectF(0, 100, 1200, 800));
  const AXElement element = fake.desktop.addElement(fake.desktop.addElement(web, ax::kGroupRole), ax::kGroupRole, {},
                                                    {}, {{ax::kDOMIdentifier, QString("vesk-three")}});
  for (const char* line : {"vesk-three 3", "viewport 1200", "o 100 100 200 200 3 0,0,0 teapot"})
    fake.desktop.addElement(element, "AXStaticText", {}, {}, {{ax::kValue, QString(line)}});
  const auto list = threeLookup(window, 1.0);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->objects.size(), 1u);
  EXPECT_EQ(list->objects[0].rect, QRectF(100, 200, 200, 200));
  ASSERT_TRUE(list->source);
  EXPECT_EQ(list->source->element, element);
  EXPECT_EQ(threeLookupApp(app, 1.0)->objects.size(), 1u);
  EXPECT_FALSE(threeLookup(window, 0));  // no time at all
}

}  // namespace
