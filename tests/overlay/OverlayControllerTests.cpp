#include "OverlayTestSupport.h"

#include "overlay/OverlayHint.h"
#include "overlay/OverlayFigma.h"
#include "overlay/OverlayView.h"
#include "overlay/PointingExtras.h"
#include "platform/Defaults.h"
#include "plugins/Plugins.h"
#include "plugins/ThreeList.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <QPaintEngine>

#include <algorithm>
#include <cstdint>

using namespace std::chrono_literals;

TEST(OverlayOpening, OnePanelPerDisplayEachCoveringItsDisplay) {
  OverlayDesk desk;
  desk.fake.desktop.setDisplays({{1, QRectF(0, 0, 1440, 900), 1, true, "A"}, {2, QRectF(1440, 0, 800, 600), 1, false, "B"}});
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  ASSERT_EQ(o.panels.size(), 2u);
  EXPECT_EQ(o.panels[0]->displayFrame(), QRectF(0, 0, 1440, 900));
  EXPECT_EQ(o.panels[1]->displayFrame(), QRectF(1440, 0, 800, 600));
  for (const auto& view : o.panels) {
    EXPECT_TRUE(desk.panels.panels.keptAbove(platform::WindowId(view->winId())));
  }
  // The hint bar lives on the screen of the pointed window.
  ASSERT_NE(o.homeView(), nullptr);
  EXPECT_EQ(o.homeView(), o.panels[0].data());
  // The pointer is on the first screen: its panel takes the input.
  EXPECT_EQ(desk.panels.panels.grabbedBy(), platform::WindowId(o.panels[0]->winId()));
}

TEST(OverlayOpening, WithoutAnyScreenPointingEndsAtOnceWithNothing) {
  OverlayDesk desk;
  desk.fake.desktop.setDisplays({});
  auto opened = desk.openOverlay();
  EXPECT_TRUE(opened.overlay->panels.empty());
  ASSERT_EQ(opened.results->size(), 1u);
  EXPECT_FALSE(opened.results->front().has_value());
  opened.overlay->escape();
  EXPECT_EQ(opened.results->size(), 1u);
}

TEST(OverlayPick, ClickOnAHoveredElementNamesItWithItsPath) {
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  desk.click(o, QPointF(160, 160));
  ASSERT_EQ(opened.results->size(), 1u);
  const Picked& p = *opened.results->front();
  EXPECT_EQ(p.kind, Picked::Kind::point);
  EXPECT_EQ(p.point, QPointF(160, 160));
  EXPECT_EQ(p.rect, OverlayDesk::kSave);
  EXPECT_EQ(p.element, "AXButton 'Save'");
  EXPECT_EQ(p.axPath, "AXWindow 'Doc' > AXGroup > AXButton 'Save'");
  EXPECT_EQ(p.axElement, desk.save);
  ASSERT_TRUE(p.targetWindow);
  EXPECT_EQ(p.targetWindow->first, OverlayDesk::kPid);
  EXPECT_EQ(p.targetWindow->second, OverlayDesk::kWindow);
  EXPECT_TRUE(o.panels.empty());
}

TEST(OverlayPick, ClickDecisionTable) {
  struct Case {
    const char* name;
    std::function<void(OverlayDesk&, Overlay&)> arrange;
    QPointF at;
    bool allows;
    std::optional<QString> element;  // absent: no pick
    std::optional<QRectF> rect;
  };
  const std::vector<Case> cases{
      {"nothing under the point", {}, QPointF(900, 700), true, QString("nothing readable here"), std::nullopt},
      {"draw modifier click", {}, QPointF(160, 160), false, std::nullopt, std::nullopt},
      {"exact answer wins",
       [](OverlayDesk&, Overlay& o) {
         o.exactAt = [](QPointF) { return std::optional<Target>(Target{"Copy", QRectF(1, 2, 3, 4)}); };
       },
       QPointF(160, 160), true, QString("AXMenuItem 'Copy'"), QRectF(1, 2, 3, 4)},
      {"hovered target",
       [](OverlayDesk&, Overlay& o) { o.targets = {{"Paste", QRectF(150, 150, 80, 30)}}; },
       QPointF(160, 160), true, QString("AXMenuItem 'Paste'"), QRectF(150, 150, 80, 30)},
      {"scrolled one up the chain",
       [](OverlayDesk& d, Overlay& o) {
         d.hoverAt(o, QPointF(160, 160));
         o.scroll(2);
         o.scroll(2);
       },
       QPointF(160, 160), true, QString("AXGroup"), OverlayDesk::kGroupFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayDesk desk;
    auto opened = desk.openOverlay();
    Overlay& o = *opened.overlay;
    if (c.arrange) c.arrange(desk, o);
    if (std::string(c.name) == "scrolled one up the chain") {
      o.down(c.at, c.allows);  // no new hover: the scrolled depth stands
      o.up(c.at);
    } else {
      desk.click(o, c.at, c.allows);
    }
    if (!c.element) {
      EXPECT_TRUE(opened.results->empty());
      EXPECT_FALSE(o.panels.empty());
      continue;
    }
    ASSERT_EQ(opened.results->size(), 1u);
    EXPECT_EQ(opened.results->front()->element, *c.element);
    EXPECT_EQ(opened.results->front()->rect, c.rect);
  }
}

TEST(OverlayPick, WithoutAccessibilityAClickIsAPlainPoint) {
  OverlayDesk desk;
  desk.fake.desktop.setGranted(platform::Permission::accessibility, false);
  auto opened = desk.openOverlay();
  desk.click(*opened.overlay, QPointF(160, 160));
  ASSERT_EQ(opened.results->size(), 1u);
  EXPECT_EQ(opened.results->front()->element, "a point (no Accessibility permission)");
  EXPECT_FALSE(opened.results->front()->rect);
}

// The ids and classes of a page's element are the "Web pages" plug-in's:
// switched off, neither a kesp's pick nor a recording's carries them, while
// the element itself is still named and pathed.
TEST(OverlayPick, TheWebPagesSwitchDecidesWhetherAPickNamesThePagesIdsAndClasses) {
  QTemporaryDir dir;
  Defaults store(dir.filePath(QStringLiteral("defaults.json")));
  Defaults::setStandard(&store);
  const auto unset = qScopeGuard([] { Defaults::setStandard(nullptr); });
  Plugin::registerDefaults();
  const QRectF pay(420, 400, 90, 30);
  struct Case {
    const char* name;
    bool web;
    bool live;
    std::optional<QString> dom;
  };
  const std::vector<Case> cases{
      {"on, pointing", true, false, QString("#pay.primary \"Pay\" in #cart")},
      {"off, pointing", false, false, std::nullopt},
      {"on, recording", true, true, QString("#pay.primary \"Pay\" in #cart")},
      {"off, recording", false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plugin(Plugin::web).set(c.web);
    OverlayDesk desk;
    platform::fake::FakeDesktop& d = desk.fake.desktop;
    const AXElement page = d.addElement(desk.window, "AXWebArea", {}, QRectF(400, 340, 290, 150));
    const AXElement cart = d.addElement(page, "AXGroup", {}, QRectF(410, 390, 200, 60), {{"AXDOMIdentifier", "cart"}});
    d.addElement(cart, "AXButton", "Pay", pay, {{"AXDOMIdentifier", "pay"}, {"AXDOMClassList", QStringList{"primary"}}});
    auto opened = desk.openOverlay(c.live);
    Overlay& o = *opened.overlay;
    std::vector<Picked> picks;
    if (c.live) {
      o.onPick = [&picks](const Picked& p) { picks.push_back(p); };
      o.startLive();
    }
    desk.click(o, pay.center());
    if (!c.live)
      for (const auto& r : *opened.results)
        if (r) picks.push_back(*r);
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].element, "AXButton 'Pay'");
    EXPECT_EQ(picks[0].axPath, "AXWindow 'Doc' > AXWebArea > AXGroup > AXButton 'Pay'");
    EXPECT_EQ(picks[0].dom, c.dom);
  }
}

// Shown again after the page was read again (once pass-through ends), the
// plug-ins' extras replace what the page offered before: a page that no
// longer has the objects or the design file leaves none of them to pick.
TEST(OverlayPluginExtras, ShownAgainTheyReplaceWhatThePageOfferedBefore) {
  QTemporaryDir dir;
  Defaults store(dir.filePath(QStringLiteral("defaults.json")));
  Defaults::setStandard(&store);
  const auto unset = qScopeGuard([] { Defaults::setStandard(nullptr); });
  Plugin::registerDefaults();
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  const auto figmaPanels = [&o] {
    int n = 0;
    for (const auto& view : o.panels)
      if (view) n += int(view->findChildren<QWidget*>(QString::fromLatin1(kFigmaPanelId), Qt::FindDirectChildrenOnly).size());
    return n;
  };
  const std::shared_ptr<Snap> snap = o.snap;
  std::shared_ptr<ThreeProbe> probe;
  auto cube = std::make_shared<ThreeList>();
  cube->objects.push_back({"red cube", QRectF(150, 150, 80, 30)});
  snap->three = cube;
  snap->url = QStringLiteral("https://www.figma.com/design/AbC123/Plan?node-id=1-2");
  showPluginExtras(o, snap, probe);
  EXPECT_EQ(o.targetRole, "3D");
  ASSERT_EQ(o.targets.size(), 1u);
  EXPECT_EQ(o.targets[0].name, "red cube");
  EXPECT_EQ(figmaPanels(), 1);

  auto cone = std::make_shared<ThreeList>();
  cone->objects.push_back({"blue cone", QRectF(250, 150, 80, 30)});
  snap->three = cone;
  showPluginExtras(o, snap, probe);
  ASSERT_EQ(o.targets.size(), 1u);
  EXPECT_EQ(o.targets[0].name, "blue cone");
  EXPECT_EQ(figmaPanels(), 1) << "one panel, not a second beside the first";

  snap->three = nullptr;
  snap->url = QStringLiteral("https://game.example/");
  showPluginExtras(o, snap, probe);
  EXPECT_TRUE(o.targets.empty());
  EXPECT_FALSE(o.targetAt);
  EXPECT_FALSE(o.exactAt);
  EXPECT_EQ(o.targetRole, "AXMenuItem");
  EXPECT_EQ(figmaPanels(), 0);
  desk.click(o, QPointF(160, 160));
  ASSERT_EQ(opened.results->size(), 1u);
  EXPECT_EQ(opened.results->front()->element, "AXButton 'Save'") << "the page's own element, not the old cube";
}

TEST(OverlayPick, DragsMakeRegionsOnlyWhenWideAndTall) {
  struct Case {
    QRectF box;
    Picked::Kind kind;
  };
  const Case cases[] = {{QRectF(130, 130, 200, 4), Picked::Kind::point}, {QRectF(130, 130, 6, 6), Picked::Kind::region}};
  for (const Case& c : cases) {
    OverlayDesk desk;
    auto opened = desk.openOverlay();
    Overlay& o = *opened.overlay;
    o.down(c.box.topLeft(), true);
    o.drag = c.box;
    o.up(c.box.bottomRight());
    ASSERT_EQ(opened.results->size(), 1u);
    EXPECT_EQ(opened.results->front()->kind, c.kind);
  }
}

TEST(OverlayPick, RegionListsTheItemsInsideTheBox) {
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  const QRectF box(140, 140, 200, 50);
  o.down(box.topLeft(), true);
  o.drag = box;
  o.up(box.bottomRight());
  ASSERT_EQ(opened.results->size(), 1u);
  const Picked& p = *opened.results->front();
  EXPECT_EQ(p.kind, Picked::Kind::region);
  EXPECT_EQ(p.element, "region (2 items)");
  EXPECT_EQ(p.items, (QStringList{"AXButton 'Save'", "AXButton 'Open'"}));
  EXPECT_EQ(p.itemRects, (std::vector<QRectF>{OverlayDesk::kSave, OverlayDesk::kOpen}));
  EXPECT_EQ(p.point, box.center());
  EXPECT_EQ(p.rect, box);
}

TEST(OverlayPick, ReleaseWithoutPressDoesNothing) {
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  opened.overlay->up(QPointF(160, 160));
  EXPECT_TRUE(opened.results->empty());
}

TEST(OverlayPick, ReturnAndEscapeBackToBackCallDoneOnce) {
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Picked whole;
  whole.kind = Picked::Kind::window;
  whole.element = "whole window";
  opened.overlay->complete(whole);
  opened.overlay->escape();
  opened.overlay->dismiss();
  ASSERT_EQ(opened.results->size(), 1u);
  EXPECT_EQ(opened.results->front()->element, "whole window");
}

TEST(OverlayHover, ThrottleAndUnchangedHoverDoNotHitTestAgain) {
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  desk.hoverAt(o, QPointF(160, 160));
  ASSERT_EQ(o.label, "AXButton 'Save'");
  const std::size_t calls = desk.fake.desktop.accessibilityCalls();
  desk.clock.scheduler.advance(20ms);
  desk.fake.desktop.setPointer(QPointF(161, 160));
  o.hover(QPointF(161, 160));  // 1 point away within 0.05 s
  EXPECT_EQ(desk.fake.desktop.accessibilityCalls(), calls);
  desk.clock.scheduler.advance(40ms);
  desk.fake.desktop.setPointer(QPointF(260, 160));
  o.hover(QPointF(260, 160));
  EXPECT_EQ(o.label, "AXButton 'Open'");
  EXPECT_EQ(o.highlight, OverlayDesk::kOpen);
}

// The application answers slowly and the pointer goes on meanwhile (or
// comes within the throttle's interval after): the outline still ends on
// what is under the pointer's latest place, after one more look-up however
// many motions came, and a click there at once names that element.
TEST(OverlayHover, AMotionDuringALookUpIsLookedAtWhenItEnds) {
  const QPointF kAtSave(160, 160), kAtOpen(260, 160), kInGroup(200, 250);
  struct Case {
    const char* name;
    std::vector<QPointF> during;  // motions while the look-up at Save runs
    std::vector<QPointF> after;   // motions 5 ms after it ended
    bool click;                   // a click at the latest place, at once
  };
  const std::vector<Case> cases{
      {"one motion during the look-up", {kAtOpen}, {}, false},
      {"motions during the look-up: the latest counts", {kAtOpen, kInGroup, kAtOpen}, {}, false},
      {"a motion within the interval after it", {}, {kInGroup, kAtOpen}, false},
      {"a click at once at the new place", {kAtOpen}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayDesk desk;
    auto opened = desk.openOverlay();
    Overlay& o = *opened.overlay;
    desk.clock.scheduler.advance(100ms);
    desk.fake.desktop.setPointer(kAtSave);
    desk.fake.desktop.duringNextHitTest([&] {
      for (const QPointF& p : c.during) {
        desk.fake.desktop.setPointer(p);
        o.hover(p);
      }
    });
    o.hover(kAtSave);
    EXPECT_EQ(o.label, "AXButton 'Save'");  // the slow answer is about where the pointer was
    desk.clock.scheduler.advance(5ms);
    for (const QPointF& p : c.after) {
      desk.fake.desktop.setPointer(p);
      o.hover(p);
    }
    if (c.click) {
      o.down(kAtOpen, true);
      o.up(kAtOpen);
      ASSERT_EQ(opened.results->size(), 1u);
      EXPECT_EQ(opened.results->front()->element, "AXButton 'Open'");
      EXPECT_EQ(opened.results->front()->rect, OverlayDesk::kOpen);
      continue;
    }
    desk.clock.scheduler.advance(50ms);
    EXPECT_EQ(o.label, "AXButton 'Open'");
    EXPECT_EQ(o.highlight, OverlayDesk::kOpen);
    // Nothing more is queued: the motions made one look-up, not one each.
    int more = 0;
    desk.fake.desktop.duringNextHitTest([&] { ++more; });
    desk.clock.scheduler.advance(500ms);
    EXPECT_EQ(more, 0);
  }
}

// The application does not answer in time (the accessibility service is
// busy with the kesp's other questions): the pointer at rest is looked at
// again until it answers, and a hung application is not asked on and on.
// The toolkit drops a motion to the place where it last saw the pointer,
// which after a tap is often where the last overlay was clicked: until the
// panels hear a motion, the pointer's place is read and the outline follows
// it; once they do, it is left to them.
TEST(OverlayHover, AMotionThePanelsDoNotHearStillMovesTheOutlineUntilTheyHearOne) {
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  desk.hoverAt(o, QPointF(160, 160));
  ASSERT_EQ(o.label, "AXButton 'Save'");
  // Still, the pointer is not looked at again and again.
  const std::size_t still = desk.fake.desktop.accessibilityCalls();
  desk.clock.scheduler.advance(500ms);
  EXPECT_EQ(desk.fake.desktop.accessibilityCalls(), still);
  const auto desktopMove = [&](QPointF p) {
    desk.fake.desktop.setPointer(p);
    desk.clock.scheduler.advance(100ms);
  };
  desktopMove(QPointF(260, 160));
  EXPECT_EQ(o.label, "AXButton 'Open'");
  EXPECT_EQ(o.highlight, OverlayDesk::kOpen);
  // A click there names what the outline shows.
  o.down(QPointF(260, 160), true);
  o.up(QPointF(260, 160));
  ASSERT_EQ(opened.results->size(), 1u);
  EXPECT_EQ(opened.results->front()->element, "AXButton 'Open'");

  auto second = desk.openOverlay();
  Overlay& heard = *second.overlay;
  desk.hoverAt(heard, QPointF(260, 160));
  QMouseEvent move(QEvent::MouseMove, QPointF(260, 160), QPointF(260, 160), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(heard.panels[0], &move);
  ASSERT_EQ(heard.label, "AXButton 'Open'");
  const std::size_t calls = desk.fake.desktop.accessibilityCalls();
  desktopMove(QPointF(160, 160));
  EXPECT_EQ(heard.label, "AXButton 'Open'") << "the panels' own motions lead once heard";
  EXPECT_EQ(desk.fake.desktop.accessibilityCalls(), calls);
  // Nothing is read once the overlay is gone.
  heard.dismiss();
  second.overlay.reset();
  EXPECT_EQ(desk.clock.scheduler.pendingTimers(), 0u);
}

TEST(OverlayHover, AnUnansweredLookIsAskedAgainAFewTimes) {
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  desk.fake.desktop.setResponseDelay(OverlayDesk::kPid, 10s);
  desk.hoverAt(o, QPointF(160, 160));
  EXPECT_FALSE(o.highlight);
  desk.clock.scheduler.advance(1s);
  EXPECT_FALSE(o.highlight);
  desk.fake.desktop.setResponseDelay(OverlayDesk::kPid, 0ms);
  desk.clock.scheduler.advance(1s);
  EXPECT_EQ(o.label, "AXButton 'Save'");
  EXPECT_EQ(o.highlight, OverlayDesk::kSave);

  // The button outlined, the service then too busy to answer: a click on
  // the outline still names the button the person saw outlined.
  desk.fake.desktop.setResponseDelay(OverlayDesk::kPid, 10s);
  o.down(QPointF(162, 161), true);
  o.up(QPointF(162, 161));
  ASSERT_EQ(opened.results->size(), 1u);
  EXPECT_EQ(opened.results->front()->element, "AXButton 'Save'");

  // A hung application is asked less and less often, and in the end no more.
  auto again = desk.openOverlay();
  Overlay& late = *again.overlay;
  desk.hoverAt(late, QPointF(260, 160));
  const std::size_t before = desk.fake.desktop.timedOutCalls();
  desk.clock.scheduler.advance(30s);
  EXPECT_FALSE(late.highlight);
  const std::size_t firstHalfMinute = desk.fake.desktop.timedOutCalls() - before;
  desk.clock.scheduler.advance(30s);
  const std::size_t secondHalfMinute = desk.fake.desktop.timedOutCalls() - before - firstHalfMinute;
  EXPECT_LT(firstHalfMinute, 60u);
  EXPECT_LT(secondHalfMinute, firstHalfMinute / 3);
  desk.clock.scheduler.advance(10min);
  const std::size_t asked = desk.fake.desktop.timedOutCalls();
  desk.clock.scheduler.advance(10min);
  EXPECT_EQ(desk.fake.desktop.timedOutCalls(), asked) << "a hung application is asked without end";
}

// The Save button is outlined, and a click on it ends the pointing naming it.
void expectSaveOutlinedAndClicked(OverlayDesk::Opened& opened) {
  Overlay& o = *opened.overlay;
  EXPECT_EQ(o.label, "AXButton 'Save'");
  EXPECT_EQ(o.highlight, OverlayDesk::kSave);
  o.down(QPointF(162, 161), true);
  o.up(QPointF(162, 161));
  ASSERT_EQ(opened.results->size(), 1u);
  EXPECT_EQ(opened.results->front()->element, "AXButton 'Save'");
}

// The tap asked for the application's element while the accessibility
// service was too busy to answer in time: pointing at that application still
// outlines its button once the service answers, and a click names it.
TEST(OverlayHover, AnApplicationTheTapFoundNoElementForIsAskedAgainWhilePointing) {
  OverlayDesk desk;
  auto opened = desk.openOverlay(false, AXElement());
  Overlay& o = *opened.overlay;
  desk.hoverAt(o, QPointF(160, 160));
  desk.clock.scheduler.advance(1s);
  expectSaveOutlinedAndClicked(opened);
}

// A busy application answers only after the quick tries: the pointer held
// still over its button is asked about again at a slower pace, and the
// button is outlined once it answers, so that a click names it. A motion
// meanwhile is looked at at once, and so is one the throttle put off.
TEST(OverlayHover, AnAnswerLaterThanTheQuickTriesStillOutlinesTheButton) {
  struct Case {
    const char* name;
    std::chrono::milliseconds busyFor;  // from the first look
    bool moves;                          // the pointer moves on once the application answers
  };
  const Case cases[] = {
      {"answers after 6 s", 6s, false},
      {"answers after 40 s", 40s, false},
      {"answers after 6 s, then the pointer moves twice at once", 6s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayDesk desk;
    auto opened = desk.openOverlay();
    Overlay& o = *opened.overlay;
    desk.fake.desktop.setResponseDelay(OverlayDesk::kPid, 10s);
    desk.hoverAt(o, QPointF(160, 160));
    desk.clock.scheduler.advance(c.busyFor);
    ASSERT_FALSE(o.highlight);
    desk.fake.desktop.setResponseDelay(OverlayDesk::kPid, 0ms);
    if (c.moves) {
      // The first motion is answered at once; the second, too soon after it,
      // is put off by the throttle and looked at shortly after.
      desk.fake.desktop.setPointer(QPointF(170, 160));
      o.hover(QPointF(170, 160));
      EXPECT_EQ(o.label, "AXButton 'Save'");
      desk.clock.scheduler.advance(5ms);
      desk.fake.desktop.setPointer(QPointF(260, 160));
      o.hover(QPointF(260, 160));
      desk.clock.scheduler.advance(200ms);
      EXPECT_EQ(o.label, "AXButton 'Open'");
      EXPECT_EQ(o.highlight, OverlayDesk::kOpen);
      continue;
    }
    desk.clock.scheduler.advance(10s);
    expectSaveOutlinedAndClicked(opened);
  }
}

TEST(OverlayHover, TargetsWinAndClearWhenLeft) {
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  o.targets = {{"Cut", QRectF(400, 400, 50, 20)}, {"Same", QRectF(400, 400, 50, 20)}};
  desk.hoverAt(o, QPointF(410, 410));
  EXPECT_EQ(o.label, "AXMenuItem 'Cut'");
  // Off every target: the highlight goes and the application is hit-tested.
  desk.hoverAt(o, QPointF(160, 160));
  EXPECT_FALSE(o.target);
  EXPECT_EQ(o.label, "AXButton 'Save'");
}

TEST(OverlayHover, ScrollWalksTheChainAndClamps) {
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  desk.hoverAt(o, QPointF(160, 160));
  ASSERT_EQ(o.chain.size(), 3u);  // button, group, window
  const std::vector<std::pair<double, int>> steps{{2, 0}, {2, 1}, {3, 2}, {3, 2}, {-3, 1}, {-3, 0}, {-3, 0}};
  for (const auto& [delta, depth] : steps) {
    o.scroll(delta);
    EXPECT_EQ(o.depth, depth) << delta;
  }
}

TEST(OverlayEscape, StatesOnTheManualClock) {
  struct Step {
    enum Act { esc, key, wait } act;
    int waitMs;
    bool armedAfter;
    bool closedAfter;
  };
  struct Case {
    const char* name;
    bool strokes;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"no strokes: closes at once", false, {{Step::esc, 0, false, true}}},
      {"strokes: arm then close", true, {{Step::esc, 0, true, false}, {Step::esc, 0, false, true}}},
      {"armed lapses after 4 s", true,
       {{Step::esc, 0, true, false}, {Step::wait, 4000, false, false}, {Step::esc, 0, true, false}}},
      {"another key disarms", true,
       {{Step::esc, 0, true, false}, {Step::key, 0, false, false}, {Step::esc, 0, true, false},
        {Step::wait, 3999, true, false}, {Step::esc, 0, false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayDesk desk;
    auto opened = desk.openOverlay();
    Overlay& o = *opened.overlay;
    if (c.strokes) o.ink = {{QPointF(1, 1), QPointF(20, 20)}, {QPointF(5, 5)}};
    for (const Step& s : c.steps) {
      if (s.act == Step::esc) o.escape();
      if (s.act == Step::key) o.disarmEscape();
      if (s.act == Step::wait) desk.clock.scheduler.advance(platform::Millis(s.waitMs));
      EXPECT_EQ(o.escArmed.has_value(), s.armedAfter);
      EXPECT_EQ(o.panels.empty(), s.closedAfter);
    }
    ASSERT_EQ(opened.results->size(), 1u * c.steps.back().closedAfter);
    if (!opened.results->empty()) {
      EXPECT_FALSE(opened.results->front().has_value());
    }
  }
}

TEST(OverlayEscape, ASingleDotIsNoStroke) {
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  opened.overlay->ink = {{QPointF(5, 5)}};
  opened.overlay->escape();
  EXPECT_EQ(opened.results->size(), 1u);
}

TEST(OverlayView, PaintsVeilOutlineAndHighlightOnTheRightPixels) {
  OverlayScene scene;
  scene.activeFrame = QRectF(100, 100, 600, 400);
  scene.highlight = QRectF(150, 150, 80, 30);
  scene.label = "AXButton 'Save'";
  // The right screen of two, at a scale of 1.5.
  const ScreenMap map{QPointF(1440, 0), 1.5};
  scene.activeFrame.translate(1440, 0);
  scene.highlight->translate(1440, 0);
  QImage image(QSize(800, 600), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    paintOverlay(p, scene, map, QSizeF(800, 600));
  }
  // The veil darkens the whole screen a little.
  const QColor veil = image.pixelColor(790, 590);
  EXPECT_LT(veil.red(), 255);
  EXPECT_GT(veil.red(), 230);
  // The highlight's outline runs along the element's left edge at 150 / 1.5 = 100.
  const QColor edge = image.pixelColor(100, 110);
  EXPECT_LT(edge.red(), 150) << edge.name().toStdString();
  EXPECT_LT(edge.blue() - edge.red(), 255);
  // Inside the element the screen stays as it was, veiled.
  EXPECT_GT(image.pixelColor(120, 110).red(), 230);
  // The label sits just above the element.
  const QColor pill = image.pixelColor(104, 100 - 3 - 10);
  EXPECT_LT(pill.red(), 120);
}

// The picture of the screen under the veil, painted as one pass where the
// painter draws pixel for pixel into an image: every pixel must come out as
// the painter's own drawing of the picture and then of the veil gives it, and
// nothing outside the part being repainted may change.
TEST(OverlayView, TheVeiledPictureHasThePaintersOwnPixelsAndStaysInsideTheRepaintedPart) {
  const QSize size(203, 61);  // rows of odd length, so no pixel is left to a tail of its own
  QImage picture(size, QImage::Format_RGB32);
  std::uint32_t seed = 12345;
  for (int y = 0; y < size.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(picture.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = 0xff000000u | (seed >> 8);
    }
  }
  // Every value of every channel, black and white included.
  for (int x = 0; x < 256 && x < size.width(); ++x) picture.setPixel(x, 0, qRgb(x, 255 - x, x));
  picture.setPixel(0, 1, qRgb(0, 0, 0));
  picture.setPixel(1, 1, qRgb(255, 255, 255));

  struct Case {
    const char* name;
    QImage::Format target;
    QRegion systemClip;  // the part Qt repaints; empty for the whole
    QRegion clip;        // a clip of the painter's own; empty for none
  };
  const QRegion parts = QRegion(3, 2, 50, 20) + QRegion(120, 30, 70, 25);
  const std::vector<Case> cases = {
      {"whole, 24-bit store", QImage::Format_RGB32, {}, {}},
      {"whole, 32-bit store", QImage::Format_ARGB32_Premultiplied, {}, {}},
      {"part repainted", QImage::Format_RGB32, parts, {}},
      {"painter's clip", QImage::Format_RGB32, {}, parts},
      {"both", QImage::Format_ARGB32_Premultiplied, QRegion(0, 0, 100, 61), parts},
  };
  OverlayScene scene;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto paint = [&](bool ours) {
      QImage out(size, c.target);
      out.fill(QColor(10, 200, 30));
      if (!c.systemClip.isEmpty()) out.paintEngine()->setSystemClip(c.systemClip);
      {
        QPainter p(&out);
        if (!c.clip.isEmpty()) p.setClipRegion(c.clip);
        if (ours) {
          paintOverlay(p, scene, ScreenMap{}, QSizeF(size), picture);
        } else {
          p.setRenderHint(QPainter::Antialiasing);
          p.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), picture);
          p.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), QColor(0, 0, 0, 15));
        }
      }
      out.paintEngine()->setSystemClip(QRegion());
      return out;
    };
    const QImage ours = paint(true), painters = paint(false);
    ASSERT_EQ(ours.format(), painters.format());
    int differing = 0;
    for (int y = 0; y < size.height(); ++y) {
      for (int x = 0; x < size.width(); ++x) differing += ours.pixel(x, y) != painters.pixel(x, y);
    }
    EXPECT_EQ(differing, 0);
    // The veil did darken what it covers, and left the rest alone.
    const QPoint inside = c.systemClip.isEmpty() && c.clip.isEmpty() ? QPoint(150, 40) : QPoint(10, 5);
    EXPECT_NE(ours.pixel(inside), picture.pixel(inside));
    if (!c.clip.isEmpty() || !c.systemClip.isEmpty()) {
      EXPECT_EQ(ours.pixel(60, 50), QColor(10, 200, 30).rgb());
    }
  }
}

// The screenshots may leave the picture under the veil in the panel's memory
// as they copy it out (`veilPixels`): the first frame then keeps what the
// memory holds. Memory holding anything else (an older picture's veil, or
// memory other than the one named) is drawn over all the same: every case
// comes out as the picture and the veil drawn in full.
TEST(OverlayView, MemoryHoldingTheVeiledPictureServesAndAnyOtherIsDrawnOver) {
  const QSize size(203, 61);
  const auto noise = [&](std::uint32_t seed) {
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(picture.scanLine(y));
      for (int x = 0; x < size.width(); ++x) {
        seed = seed * 1664525u + 1013904223u;
        row[x] = 0xff000000u | (seed >> 8);
      }
    }
    return picture;
  };
  const QImage picture = noise(12345), older = noise(777);
  enum class Held { thisPicture, olderPicture };
  struct Case {
    const char* name;
    QImage::Format target;
    Held held;
    bool named;  // the memory painted into is the one named as holding it
  };
  const std::vector<Case> cases = {
      {"held, 24-bit store", QImage::Format_RGB32, Held::thisPicture, true},
      {"held, 32-bit store", QImage::Format_ARGB32_Premultiplied, Held::thisPicture, true},
      {"an older picture's veil", QImage::Format_RGB32, Held::olderPicture, true},
      {"other memory named", QImage::Format_ARGB32_Premultiplied, Held::olderPicture, false},
  };
  OverlayScene scene;
  scene.activeFrame = QRectF(20, 10, 100, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage ours(size, c.target);
    const QImage& source = c.held == Held::thisPicture ? picture : older;
    veilPixels(reinterpret_cast<const std::uint32_t*>(source.constBits()), reinterpret_cast<std::uint32_t*>(ours.bits()),
               std::size_t(size.width()) * std::size_t(size.height()));
    const QImage elsewhere(size, c.target);
    {
      QPainter p(&ours);
      paintOverlay(p, scene, ScreenMap{}, QSizeF(size), picture, c.named ? ours.constBits() : elsewhere.constBits());
    }
    // The picture and the veil drawn in full (the painter's own pixels, as
    // the test above holds), then the outline over them.
    QImage drawn(size, c.target);
    drawn.fill(QColor(10, 200, 30));
    {
      QPainter p(&drawn);
      paintOverlay(p, scene, ScreenMap{}, QSizeF(size), picture);
    }
    int differing = 0;
    for (int y = 0; y < size.height(); ++y) {
      for (int x = 0; x < size.width(); ++x) differing += ours.pixel(x, y) != drawn.pixel(x, y);
    }
    EXPECT_EQ(differing, 0);
    EXPECT_NE(ours.pixel(150, 55), picture.pixel(150, 55)) << "veiled";
  }
}

TEST(OverlayView, PassThroughPaintsNothingOutsideLiveMode) {
  OverlayScene scene;
  scene.passThrough = true;
  scene.highlight = QRectF(10, 10, 50, 50);
  QImage image(QSize(100, 100), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    paintOverlay(p, scene, ScreenMap{}, QSizeF(100, 100));
  }
  EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(90, 90), QColor(Qt::white));
}

// ---- Panels kept from one overlay to the next ----

namespace {

std::vector<QPointer<OverlayView>> panelsOf(const Overlay& o) { return {o.panels.begin(), o.panels.end()}; }

// Runs the deletions that hiding and replacing panels left for later.
void settleDeletions() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace

TEST(OverlayPanels, ThePreparedPanelsServeTheFirstOverlayAndWaitHiddenForTheNext) {
  OverlayDesk desk;
  desk.fake.desktop.setDisplays({{1, QRectF(0, 0, 1440, 900), 1, true, "A"}, {2, QRectF(1440, 0, 800, 600), 1, false, "B"}});
  Overlay::preparePanels();
  settleDeletions();
  const auto windows = QApplication::topLevelWidgets().size();
  std::vector<QPointer<OverlayView>> first;
  {
    auto opened = desk.openOverlay();
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);  // no window made on the tap
    first = panelsOf(*opened.overlay);
    ASSERT_EQ(first.size(), 2u);
    opened.overlay->escape();
    ASSERT_EQ(opened.results->size(), 1u);
  }
  settleDeletions();
  for (const auto& view : first) {
    ASSERT_FALSE(view.isNull());
    EXPECT_FALSE(view->isVisible());
  }
  // The overlay's bar waits with the home panel for the next overlay, hidden with it.
  EXPECT_EQ(first[0]->findChildren<HintBar*>().size(), 1);
  EXPECT_TRUE(first[1]->findChildren<HintBar*>().isEmpty());

  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  ASSERT_EQ(o.panels.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(o.panels[i].data(), first[i].data());
    EXPECT_TRUE(o.panels[i]->isVisible());
    EXPECT_TRUE(desk.panels.panels.keptAbove(platform::WindowId(o.panels[i]->winId())));
  }
  EXPECT_EQ(o.homeView()->findChildren<HintBar*>().size(), 1);
  EXPECT_EQ(desk.panels.panels.grabbedBy(), platform::WindowId(o.panels[0]->winId()));
  // The kept panel serves the new overlay: a click picks through it.
  desk.click(o, QPointF(160, 160));
  ASSERT_EQ(opened.results->size(), 1u);
  EXPECT_EQ(opened.results->front()->element, "AXButton 'Save'");
}

TEST(OverlayPanels, PassThroughEndsWithItsOverlay) {
  OverlayDesk desk;
  std::vector<QPointer<OverlayView>> passed;
  {
    auto opened = desk.openOverlay();
    opened.overlay->togglePassThrough();
    passed = panelsOf(*opened.overlay);
    for (const auto& view : passed) EXPECT_TRUE(desk.panels.panels.passesInput(platform::WindowId(view->winId())));
    opened.overlay->dismiss();
  }
  auto opened = desk.openOverlay();
  ASSERT_EQ(panelsOf(*opened.overlay), passed);
  for (const auto& view : opened.overlay->panels) {
    EXPECT_FALSE(desk.panels.panels.passesInput(platform::WindowId(view->winId())));
  }
}

TEST(OverlayPanels, AChangedDeskGetsPanelsThatFitIt) {
  struct Case {
    const char* what;
    std::vector<platform::DisplayInfo> displays;
    bool compositor;
  };
  const std::vector<platform::DisplayInfo> two{{1, QRectF(0, 0, 1440, 900), 1, true, "A"},
                                               {2, QRectF(1440, 0, 800, 600), 1, false, "B"}};
  const Case cases[] = {
      {"a display unplugged", {{1, QRectF(0, 0, 1440, 900), 1, true, "A"}}, false},
      {"a display moved", {two[0], {2, QRectF(0, 900, 800, 600), 1, false, "B"}}, false},
      {"a compositing manager started", two, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OverlayDesk desk;
    desk.fake.desktop.setDisplays(two);
    std::vector<QPointer<OverlayView>> before;
    {
      auto opened = desk.openOverlay();
      before = panelsOf(*opened.overlay);
      opened.overlay->dismiss();
    }
    desk.fake.desktop.setDisplays(c.displays);
    desk.panels.panels.setCompositor(c.compositor);
    auto opened = desk.openOverlay();
    const Overlay& o = *opened.overlay;
    ASSERT_EQ(o.panels.size(), c.displays.size());
    for (std::size_t i = 0; i < c.displays.size(); ++i) {
      EXPECT_EQ(o.panels[i]->displayFrame(), c.displays[i].frame);
      EXPECT_EQ(o.panels[i]->opaque(), !c.compositor);
      EXPECT_EQ(o.panels[i]->testAttribute(Qt::WA_TranslucentBackground), c.compositor);
    }
    settleDeletions();
    // Waiting panels that fit nothing any more are gone.
    for (const auto& view : before) {
      if (view.isNull()) continue;
      EXPECT_TRUE(std::find(o.panels.begin(), o.panels.end(), view) != o.panels.end());
    }
  }
}
