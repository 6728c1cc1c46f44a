// The overlay while a talk records: it catches the mouse only while the draw
// modifier is held or a draw gesture runs, hands draw-modifier clicks and
// drags over as picks, and shows the recording's time and voice.
#include "OverlayTestSupport.h"

#include "keys/Shortcuts.h"
#include "overlay/OverlayView.h"
#include "platform/Input.h"

#include <gtest/gtest.h>

namespace {

constexpr platform::Millis kStep{40};  // a little more than one live step

struct LiveRig {
  OverlayDesk desk;
  OverlayDesk::Opened opened;
  std::vector<Picked> picks;
  int gestureBegins = 0;
  int gestureEnds = 0;

  LiveRig() {
    Shortcuts::shared().setDrawModifier(DrawModifier::control);
    opened = desk.openOverlay(true);
    Overlay& o = overlay();
    o.onPick = [this](const Picked& p) { picks.push_back(p); };
    o.onGestureBegin = [this] { ++gestureBegins; };
    o.onGestureEnd = [this] { ++gestureEnds; };
    o.startLive();
  }
  Overlay& overlay() { return *opened.overlay; }
  void hold(std::uint64_t flags) {
    desk.fake.desktop.setModifierFlags(flags);
    desk.clock.scheduler.advance(kStep);
  }
  bool panelsPassInput() {
    for (const auto& view : overlay().panels) {
      if (!desk.panels.panels.passesInput(static_cast<platform::WindowId>(view->winId()))) return false;
    }
    return true;
  }
};

}  // namespace

TEST(OverlayLiveRules, HeardLevelsAndWords) {
  const QString longWords = QStringLiteral("one two three four five six seven eight nine ten eleven twelve "
                                           "thirteen fourteen fifteen sixteen seventeen");
  struct Case {
    float level;
    QString words;
    int shownLevel;
    QString shownWords;
  };
  const Case cases[] = {
      {-0.2f, QStringLiteral("  hello \n"), -1, QStringLiteral("hello")},
      {0.0f, QString(), 0, QString()},
      {0.5f, QString(), 3, QString()},
      {1.0f, QString(), 5, QString()},
      {0.33f, longWords, 2, tail(longWords, 64)},
  };
  for (const Case& c : cases) {
    const LiveHear h = liveHearOf(c.level, c.words);
    EXPECT_EQ(h.level, c.shownLevel) << c.level;
    EXPECT_EQ(h.words, c.shownWords);
  }
  const QString shown = liveHearOf(1, longWords).words;
  EXPECT_TRUE(shown.startsWith(QStringLiteral("…")));
  EXPECT_LE(shown.size(), 65);
  EXPECT_TRUE(shown.endsWith(QStringLiteral("seventeen")));
}

TEST(OverlayLive, CatchesOnlyWhileTheDrawModifierIsHeld) {
  LiveRig x;
  Overlay& o = x.overlay();
  EXPECT_FALSE(o.catching);
  EXPECT_TRUE(o.passThrough);
  EXPECT_TRUE(x.panelsPassInput());

  x.desk.fake.desktop.setPointer(QPointF(500, 400));
  x.hold(platform::flag::kControl);
  EXPECT_TRUE(o.catching);
  EXPECT_FALSE(o.passThrough);
  EXPECT_FALSE(x.panelsPassInput());

  // Option joins: pointing instead of drawing; it leaves again: drawing.
  x.hold(platform::flag::kControl | platform::flag::kOption);
  EXPECT_TRUE(o.livePointing);
  EXPECT_FALSE(o.inking);
  x.hold(platform::flag::kControl);
  EXPECT_FALSE(o.livePointing);
  EXPECT_TRUE(o.inking);

  x.hold(0);
  EXPECT_FALSE(o.catching);
  EXPECT_FALSE(o.inking);
  EXPECT_TRUE(o.ink.empty()) << "a stroke of one point is dropped";
  EXPECT_TRUE(x.panelsPassInput());

  // The tap's modifier notices decide the same way, without waiting a step.
  o.followRecordingFlags(platform::flag::kControl);
  EXPECT_TRUE(o.catching);
  o.followRecordingFlags(0);
  EXPECT_FALSE(o.catching);
}

TEST(OverlayLive, DrawModifierClicksAndDragsBecomePicks) {
  LiveRig x;
  Overlay& o = x.overlay();
  using T = platform::EventType;
  const std::uint64_t ctrl = platform::flag::kControl;

  EXPECT_FALSE(o.handleLiveTapMouse(T::leftMouseDown, QPointF(200, 200), 0)) << "a plain click goes to the app";
  EXPECT_FALSE(o.handleLiveTapMouse(T::leftMouseDragged, QPointF(210, 210), 0));
  EXPECT_FALSE(o.handleLiveTapMouse(T::leftMouseUp, QPointF(210, 210), 0));
  EXPECT_EQ(x.gestureBegins, 0);

  EXPECT_TRUE(o.handleLiveTapMouse(T::leftMouseDown, QPointF(200, 200), ctrl));
  EXPECT_TRUE(o.catching);
  EXPECT_TRUE(o.liveTapDragging);
  EXPECT_EQ(x.gestureBegins, 1);
  EXPECT_TRUE(o.handleLiveTapMouse(T::leftMouseDragged, QPointF(204, 205), ctrl));
  EXPECT_FALSE(o.drag) << "no box within 5 points";
  EXPECT_TRUE(o.handleLiveTapMouse(T::leftMouseDragged, QPointF(206, 203), ctrl));
  ASSERT_TRUE(o.drag) << "more than 5 points in one direction";
  EXPECT_EQ(*o.drag, QRectF(200, 200, 6, 3));
  EXPECT_TRUE(o.handleLiveTapMouse(T::leftMouseDragged, QPointF(400, 350), ctrl));
  // Released with the modifier still held: still catching.
  EXPECT_TRUE(o.handleLiveTapMouse(T::leftMouseUp, QPointF(400, 350), ctrl));
  EXPECT_EQ(x.gestureEnds, 1);
  EXPECT_TRUE(o.catching);
  ASSERT_EQ(x.picks.size(), 1u);
  EXPECT_EQ(x.picks[0].kind, Picked::Kind::region);
  EXPECT_EQ(x.picks[0].rect, QRectF(200, 200, 200, 150));

  // A click released after the modifier went: catching ends.
  EXPECT_TRUE(o.handleLiveTapMouse(T::leftMouseDown, QPointF(50, 50), ctrl));
  EXPECT_TRUE(o.handleLiveTapMouse(T::leftMouseUp, QPointF(50, 50), 0));
  EXPECT_FALSE(o.catching);
  EXPECT_EQ(x.picks.size(), 2u);
  EXPECT_EQ(x.picks[1].kind, Picked::Kind::point);
}

TEST(OverlayLive, ADragBegunBeforeTheOverlayGoesOnInIt) {
  LiveRig x;
  Overlay& o = x.overlay();
  o.beginExternalLiveDrag(QPointF(300, 300), QPointF(303, 302));
  EXPECT_TRUE(o.catching);
  EXPECT_EQ(x.gestureBegins, 1);
  ASSERT_TRUE(o.dragStart);
  EXPECT_FALSE(o.drag);
  o.dragLiveTo(QPointF(500, 420));
  ASSERT_TRUE(o.drag);
  o.up(QPointF(500, 420));
  ASSERT_EQ(x.picks.size(), 1u);
  EXPECT_EQ(x.picks[0].rect, QRectF(300, 300, 200, 120));
}

TEST(OverlayLive, TimeAndVoiceReachTheHintBarOnlyWhenLive) {
  LiveRig x;
  Overlay& o = x.overlay();
  o.setRecTime(12.9);
  EXPECT_EQ(o.recSeconds, 12);
  o.setRecHear(0.6f, QStringLiteral("open the file menu"));
  EXPECT_EQ(o.recHear.level, 3);
  EXPECT_EQ(o.recHear.words, QStringLiteral("open the file menu"));

  auto pointing = x.desk.openOverlay(false);
  pointing.overlay->setRecTime(5);
  pointing.overlay->setRecHear(1, QStringLiteral("x"));
  EXPECT_FALSE(pointing.overlay->recSeconds);
  EXPECT_EQ(pointing.overlay->recHear.level, -1);
  pointing.overlay->dismiss();
}
