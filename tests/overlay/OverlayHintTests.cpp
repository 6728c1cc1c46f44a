#include "OverlayTestSupport.h"

#include "keys/Shortcuts.h"
#include "overlay/OverlayHint.h"
#include "overlay/OverlayHintText.h"
#include "overlay/OverlayView.h"
#include "platform/Defaults.h"
#include "ui/KespView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTouchEvent>

using namespace std::chrono_literals;

namespace {

const HintKeys kDefaults = hintKeys(QStringLiteral("tap Ctrl"), std::nullopt, std::nullopt, QStringLiteral("Ctrl"));

// A defaults file of the test's own.
struct ScratchDefaults {
  QTemporaryDir dir;
  Defaults defaults{dir.filePath("defaults.json")};
  ScratchDefaults() { Defaults::setStandard(&defaults); }
  ~ScratchDefaults() { Defaults::setStandard(nullptr); }
};

// A bar that was kept or made ahead must look and sit exactly as one made
// now for the same overlay.
void expectLooksAsMadeAfresh(HintBar& bar, Overlay& overlay) {
  HintBar fresh(&overlay, overlay.homeView());
  fresh.rebuild();
  EXPECT_EQ(bar.look(), fresh.look());
  EXPECT_EQ(bar.geometry(), fresh.geometry());
}

}  // namespace

TEST(HintLegend, TextForEveryState) {
  const HintKeys noDraw = hintKeys(QStringLiteral("tap Ctrl"), std::nullopt, std::nullopt, std::nullopt);
  struct Case {
    const char* name;
    HintState state;
    HintKeys keys;
    QString legend;
  };
  const Case cases[] = {
      {"pointing", {}, kDefaults,
       "Click a thing    Drag a region    Ctrl move draw and record    tap Ctrl whole window    esc back"},
      {"pointing, draw off", {}, noDraw, "Click a thing    Drag a region    tap Ctrl whole window    esc back"},
      {"pointing, folded", {std::nullopt, true}, kDefaults, ""},
      {"pointing, armed", {std::nullopt, false, true}, kDefaults,
       "Throw away the kesp?  esc again to throw it away    any other key keeps it"},
      {"recording", {42.0}, kDefaults,
       "● Recording 0:42    Super+F10 / tap Ctrl finish    Ctrl esc discard    Ctrl move draw    Ctrl click a thing    Ctrl drag a region"},
      {"recording, draw off", {42.0}, noDraw, "● Recording 0:42    Super+F10 / tap Ctrl finish    Ctrl esc discard"},
      {"recording, countdown", {575.0}, noDraw,
       "● Recording 9:35  stops in 25 s    Super+F10 / tap Ctrl finish    Ctrl esc discard"},
      {"recording, 30 s left", {570.0, true}, kDefaults, "● Recording 9:30  stops in 30 s    "},
      {"recording, 31 s left", {569.0, true}, kDefaults, "● Recording 9:29    "},
      {"recording, past the stop", {620.0, true}, kDefaults, "● Recording 10:20  stops in 0 s    "},
      {"recording, folded", {42.0, true}, kDefaults, "● Recording 0:42    "},
      {"recording, escape hint", {42.0, true, false, true}, kDefaults, "● Recording 0:42    Press Ctrl esc to discard"},
      {"recording, armed wins over the hint", {42.0, true, true, true}, kDefaults,
       "Throw away this recording?  Ctrl esc again to throw it away    any other key keeps recording"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plainText(keysLine(c.state, c.keys)), c.legend) << c.name;
  }
}

TEST(HintLegend, KeyNamesFollowTheUsersKeys) {
  struct Case {
    std::optional<QString> tap, kesp, record;
    QString tapKeys, finishKeys;
  };
  const Case cases[] = {
      {QString("tap Ctrl"), std::nullopt, std::nullopt, "tap Ctrl", "Super+F10 / tap Ctrl"},
      {std::nullopt, std::nullopt, std::nullopt, "Super+F9", "Super+F10 / Super+F9"},           // tap key off
      {std::nullopt, QString("Ctrl+Shift+K"), std::nullopt, "Ctrl+Shift+K", "Super+F10 / Ctrl+Shift+K"},
      {std::nullopt, QString(""), std::nullopt, "Super+F9", "Super+F10 / Super+F9"},            // kesp shortcut cleared
      {QString("tap Ctrl"), std::nullopt, QString(""), "tap Ctrl", "tap Ctrl / Ctrl+Enter"},   // record shortcut cleared
      {QString("tap Alt"), std::nullopt, QString(""), "tap Alt", "tap Alt"},
  };
  for (const Case& c : cases) {
    const HintKeys k = hintKeys(c.tap, c.kesp, c.record, std::nullopt);
    EXPECT_EQ(k.tapKeys, c.tapKeys);
    EXPECT_EQ(k.finishKeys, c.finishKeys);
  }
  EXPECT_EQ(finishButtonTitle("control"), "■ Finish  Ctrl");
  EXPECT_EQ(finishButtonTitle("left"), "■ Finish  Alt");
  EXPECT_EQ(finishButtonTitle("off"), "■ Finish");
}

TEST(HintLegend, MeterAndHeardWords) {
  using Look = HintRun::Look;
  const HintLine starting = hearLine(-1, {});
  EXPECT_EQ(plainText(starting), "▮▯▯▯▯  starting mic…");
  EXPECT_EQ(starting[0].look, Look::meterOff);
  const HintLine three = hearLine(3, {});
  EXPECT_EQ(plainText(three), "▮▮▮▯▯  listening…");
  EXPECT_EQ(three[2].look, Look::meterOn);
  EXPECT_EQ(three[3].look, Look::meterOff);
  EXPECT_EQ(plainText(hearLine(1, {})), "▮▯▯▯▯  talk while you point: what you say goes with what you point at");
  EXPECT_EQ(plainText(hearLine(2, "the save button")), "▮▮▯▯▯  the save button");
}

TEST(HintLegend, ButtonsForEachState) {
  const auto titles = [](const std::vector<HintButton>& buttons) {
    QStringList t;
    for (const auto& b : buttons) t << b.title;
    return t;
  };
  EXPECT_EQ(titles(hintButtons(false, false, false, false, {}, "■ Finish")), (QStringList{"Cancel", "×"}));
  EXPECT_EQ(titles(hintButtons(false, true, false, true, {}, "■ Finish")), (QStringList{"Keys", "● Record", "Cancel"}));
  EXPECT_EQ(titles(hintButtons(false, false, true, false, {}, "■ Finish")), (QStringList{"Cancel"}));
  const auto live = hintButtons(true, false, false, true, QString("Mute"), "■ Finish  Ctrl");
  EXPECT_EQ(titles(live), (QStringList{"Mute", "■ Finish  Ctrl", "Discard", "×"}));
  EXPECT_TRUE(live[1].primary);
  EXPECT_FALSE(live[0].primary);
}

// A label's line replaced is measured and painted as a label made with it:
// nothing of the line before (its runs' widths, kept for painting) stays.
TEST(HintLegend, AReplacedLineIsMeasuredAndPaintedAsANewOne) {
  using Look = HintRun::Look;
  struct Case {
    const char* name;
    HintLine before, after;
  };
  const std::vector<Case> cases = {
      {"longer", {{"ab", Look::key}}, {{"a much longer line of words", Look::key}, {" and more", Look::description}}},
      {"shorter", {{"a much longer line of words", Look::plain}, {" x", Look::key}}, {{"ab", Look::plain}, {"c", Look::key}}},
      {"same words, other looks", {{"Esc", Look::plain}, {" cancel", Look::plain}}, {{"Esc", Look::key}, {" cancel", Look::description}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HintText replaced(c.before, nullptr);
    (void)replaced.fitted();
    replaced.setLine(c.after);
    HintText fresh(c.after, nullptr);
    ASSERT_EQ(replaced.fitted(), fresh.fitted());
    const QSize size = fresh.fitted() + QSize(4, 0);
    replaced.resize(size);
    fresh.resize(size);
    const auto painted = [&](HintText& label) {
      QImage image(size, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::white);
      label.render(&image);
      return image;
    };
    EXPECT_EQ(painted(replaced), painted(fresh));
  }
}

TEST(HintPlacement, CentredBelowTheTopMovedByTheOffsetAndKeptInside) {
  const QSizeF host(1440, 900), card(400, 40);
  struct Case {
    QPointF offset;
    QPointF place;
  };
  const Case cases[] = {
      {{0, 0}, {520, 40}},
      {{100, 20}, {620, 20}},        // dy positive is upward
      {{5000, 5000}, {1032, 8}},     // far off: 8 points inside
      {{-5000, -5000}, {8, 852}},
  };
  for (const Case& c : cases) EXPECT_EQ(placeCard(host, card, c.offset), c.place) << c.offset.x();
  // A card wider than the host less 16 ends at the far bound.
  EXPECT_EQ(placeCard(QSizeF(300, 900), card, {}).x(), 300 - 400 - 8);
  // What a drop stores opens the next bar at the same place.
  const QPointF dropped(100, 300);
  EXPECT_EQ(placeCard(host, card, storedOffsetFor(dropped, host, card)), dropped);
  EXPECT_EQ(draggedCard(QPointF(520, 40), QPointF(600, 60), QPointF(-400, 70), host, card), QPointF(8, 50));
}

TEST(HintPlacement, RefreshInPlaceOrRebuild) {
  struct Case {
    QSizeF oldKeys, newKeys, oldHeard, newHeard;
    bool inPlace;
  };
  const Case cases[] = {
      {{300, 16}, {300, 16}, {200, 16}, {260, 16}, true},    // heard words grow and fit
      {{300, 16}, {310, 16}, {200, 16}, {200, 16}, false},   // the legend changed size
      {{300, 16}, {300, 16}, {200, 16}, {200, 18}, false},   // another height
      {{300, 16}, {300, 16}, {200, 16}, {900, 16}, false},   // 640 + 16 no longer fits a 600-point bar
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refreshInPlace(c.oldKeys, c.newKeys, 16, c.oldHeard, c.newHeard, 600), c.inPlace)
        << c.newHeard.width() << " " << c.newKeys.width();
  }
}

TEST(HintBarView, ShowsTheLegendForPointingAndReopensWhereItWasDropped) {
  ScratchDefaults scratch;
  OverlayDesk desk;
  QPointF placed;
  {
    auto opened = desk.openOverlay();
    HintBar* bar = opened.overlay->hintView();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(plainText(bar->legend()->line()).startsWith("Click a thing    Drag a region"));
    EXPECT_EQ(bar->buttonTitles(), (QStringList{"Cancel", "×"}));
    const QSizeF host = QSizeF(opened.overlay->homeView()->size());
    EXPECT_EQ(QPointF(bar->pos()), placeCard(host, QSizeF(bar->size()), {}));
    const QPointF start = QPointF(bar->pos()) + QPointF(5, 5);
    ASSERT_TRUE(bar->grab(start));
    ASSERT_TRUE(bar->dragTo(start + QPointF(-300, 200)));
    ASSERT_TRUE(bar->drop());
    placed = QPointF(bar->pos());
    EXPECT_NE(Defaults::standard().optDouble("hintBarDX"), std::nullopt);
  }
  auto again = desk.openOverlay();
  EXPECT_EQ(QPointF(again.overlay->hintView()->pos()), placed);
}

TEST(HintBarView, TheBarWaitsWithItsPanelAndIsRebuiltOnlyWhenTheNextOverlaysWouldLookDifferent) {
  ScratchDefaults scratch;
  OverlayDesk desk;
  QPointer<HintBar> first;
  QPointer<QWidget> firstLegend;
  {
    auto opened = desk.openOverlay();
    first = opened.overlay->hintView();
    ASSERT_TRUE(first);
    firstLegend = first->legend();
    opened.overlay->escape();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(first);
  {
    // Looking the same, the waiting bar serves as it is: its widgets are not made again.
    auto opened = desk.openOverlay();
    EXPECT_EQ(opened.overlay->hintView(), first.data());
    EXPECT_EQ(first->legend(), firstLegend.data());
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(plainText(first->legend()->line()).startsWith("Click a thing"));
    opened.overlay->escape();
  }
  {
    // Rebuilt while its overlay showed (the discard armed), it is made again
    // for the next pointing overlay once that overlay has ended, not when the
    // next one opens.
    auto opened = desk.openOverlay();
    Overlay& o = *opened.overlay;
    o.ink = {{QPointF(1, 1), QPointF(9, 9)}};
    o.escape();
    EXPECT_EQ(first->buttonTitles(), (QStringList{"Cancel"}));
    o.escape();
    ASSERT_EQ(opened.results->size(), 1u);
  }
  desk.clock.scheduler.drain();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->buttonTitles(), (QStringList{"Cancel", "×"}));
  EXPECT_TRUE(plainText(first->legend()->line()).startsWith("Click a thing"));
  const QPointer<QWidget> remade = first->legend();
  {
    auto opened = desk.openOverlay();
    EXPECT_EQ(first->legend(), remade.data());
    opened.overlay->escape();
  }
  // Folded in between (the keys line hidden): the next overlay's bar would
  // look different, and the waiting bar is rebuilt as it would be made afresh.
  Defaults::standard().set("hintKeysHidden", true);
  auto opened = desk.openOverlay();
  HintBar* bar = opened.overlay->hintView();
  ASSERT_EQ(bar, first.data());
  EXPECT_EQ(plainText(bar->legend()->line()), "");
  EXPECT_EQ(bar->buttonTitles(), (QStringList{"Keys", "Cancel"}));
  expectLooksAsMadeAfresh(*bar, *opened.overlay);
}

TEST(HintBarView, ABarMadeAheadLooksAsAPointingOverlaysBarAndServesIt) {
  ScratchDefaults scratch;
  OverlayDesk desk;
  Overlay::preparePanels();
  Overlay::warmPanels();
  auto opened = desk.openOverlay();
  HintBar* bar = opened.overlay->hintView();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(opened.overlay->homeView()->findChildren<HintBar*>().size(), 1);
  expectLooksAsMadeAfresh(*bar, *opened.overlay);
}

TEST(HintBarView, EscapeArmedRebuildsTheLegend) {
  ScratchDefaults scratch;
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  o.ink = {{QPointF(1, 1), QPointF(9, 9)}};
  o.escape();
  EXPECT_EQ(plainText(o.hintView()->legend()->line()),
            "Throw away the kesp?  esc again to throw it away    any other key keeps it");
  EXPECT_EQ(o.hintView()->buttonTitles(), (QStringList{"Cancel"}));
  desk.clock.scheduler.advance(4s);
  EXPECT_TRUE(plainText(o.hintView()->legend()->line()).startsWith("Click a thing"));
}

TEST(OverlayInk, StrokesGrowByWholePointsAndTravelWithThePick) {
  ScratchDefaults scratch;
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  o.shift(true, QPointF(300, 300));
  o.inkTo(QPointF(300.5, 300));  // under a point: nothing
  o.inkTo(QPointF(310, 300));
  o.inkTo(QPointF(320, 310));
  ASSERT_EQ(o.ink.size(), 1u);
  EXPECT_EQ(o.ink[0].size(), 3u);
  o.shift(false, QPointF(320, 310));
  o.shift(true, QPointF(400, 400));  // a dot, then released: dropped
  o.shift(false, QPointF(400, 400));
  EXPECT_EQ(o.ink.size(), 1u);
  o.shift(true, QPointF(500, 500));
  o.inkTo(QPointF(520, 500));
  o.undoInk();  // while drawing: the open stroke goes, a fresh one starts at the pointer
  ASSERT_EQ(o.ink.size(), 2u);
  EXPECT_EQ(o.ink[1].size(), 1u);
  o.shift(false, QPointF(500, 500));
  desk.click(o, QPointF(160, 160));
  ASSERT_EQ(opened.results->size(), 1u);
  ASSERT_EQ((*opened.results)[0]->ink.size(), 1u);
  EXPECT_EQ((*opened.results)[0]->ink[0].size(), 3u);
}

// With Control as the draw modifier, Ctrl+Z's Control press starts a stroke
// of one point: undo takes the stroke drawn before it, not that press.
TEST(OverlayInk, UndoWithTheDrawModifierHeldTakesTheLastStrokeDrawn) {
  ScratchDefaults scratch;
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  o.shift(true, QPointF(300, 300));
  o.inkTo(QPointF(340, 300));
  o.shift(false, QPointF(340, 300));
  ASSERT_EQ(o.ink.size(), 1u);
  o.shift(true, QPointF(400, 400));  // Control down for the undo chord
  o.undoInk();
  ASSERT_EQ(o.ink.size(), 1u) << "the drawn stroke stayed";
  EXPECT_EQ(o.ink[0].size(), 1u) << "a fresh stroke waits at the pointer";
  o.undoInk();  // nothing drawn is left: nothing changes
  EXPECT_EQ(o.ink.size(), 1u);
}

TEST(OverlayInk, EveryScreensStripViewShowsTheStrokesAtItsPlaceAndHidesWhilePassingThrough) {
  ScratchDefaults scratch;
  OverlayDesk desk;
  desk.fake.desktop.setDisplays({{1, QRectF(0, 0, 1440, 900), 1, true, "A"}, {2, QRectF(1440, 0, 800, 600), 1, false, "B"}});
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  ASSERT_EQ(o.stripViews.size(), 2u);
  const auto rendered = [&](std::size_t i) {
    QImage image(o.panels[i]->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    o.panels[i]->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  };
  const QImage before = rendered(1);
  // One stroke across both screens, drawn on the first.
  o.shift(true, QPointF(1300, 300));
  for (double x = 1310; x <= 1600; x += 10) o.inkTo(QPointF(x, 300));
  o.shift(false, QPointF(1600, 300));
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const KespView& strips = *o.stripViews[i];
    EXPECT_EQ(strips.strokes(), o.ink);
    EXPECT_EQ(strips.origin, o.panels[i]->displayFrame().topLeft());
    EXPECT_EQ(strips.geometry(), o.panels[i]->rect());
    EXPECT_EQ(strips.firstSeed, 1u);
  }
  // The second screen shows the stroke's end at its own place: 1500 is 60 in.
  const QImage after = rendered(1);
  const QColor strip = after.pixelColor(60, 300);
  EXPECT_NE(strip, before.pixelColor(60, 300));
  EXPECT_GT(strip.blue(), strip.red() + 40) << strip.name().toStdString();
  EXPECT_EQ(after.pixelColor(60, 500), before.pixelColor(60, 500));

  o.togglePassThrough();
  EXPECT_TRUE(o.stripViews[0]->isHidden() && o.stripViews[1]->isHidden());
  o.togglePassThrough();
  EXPECT_FALSE(o.stripViews[0]->isHidden() || o.stripViews[1]->isHidden());
  desk.click(o, QPointF(160, 160));
  EXPECT_TRUE(o.stripViews.empty());

  // The next overlays, on the same panels, start with no strokes and their
  // strips shown: after a pick with a stroke, and after one ended while
  // passing through, which hid the strips.
  for (const bool passing : {false, true}) {
    SCOPED_TRACE(passing);
    auto next = desk.openOverlay();
    Overlay& n = *next.overlay;
    ASSERT_EQ(n.stripViews.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(n.stripViews[i]);
      EXPECT_TRUE(n.stripViews[i]->strokes().empty());
      EXPECT_FALSE(n.stripViews[i]->isHidden());
      EXPECT_EQ(n.stripViews[i]->origin, n.panels[i]->displayFrame().topLeft());
      EXPECT_EQ(n.stripViews[i]->geometry(), n.panels[i]->rect());
    }
    QImage clean(n.panels[1]->size(), QImage::Format_ARGB32_Premultiplied);
    clean.fill(Qt::white);
    n.panels[1]->render(&clean, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(clean.pixelColor(60, 300), before.pixelColor(60, 300)) << "the last overlay's stroke shows";
    n.shift(true, QPointF(1300, 300));
    n.inkTo(QPointF(1310, 300));
    n.shift(false, QPointF(1310, 300));
    if (passing) n.togglePassThrough();
    n.escape();
    if (!n.panels.empty()) n.escape();
  }
}

TEST(OverlayInk, ADrawnStrokeHandsOverToARecordingThatCanStart) {
  ScratchDefaults scratch;
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  int records = 0;
  std::vector<QPointF> carried;
  o.onRecord = [&] { ++records; };
  o.carryStroke = [&](const std::vector<QPointF>& s) { carried = s; };
  o.shift(true, QPointF(100, 100));
  o.inkTo(QPointF(102, 100));  // a first move under 3 points is kept
  EXPECT_EQ(records, 0);
  o.inkTo(QPointF(104, 100));
  EXPECT_EQ(records, 1);
  EXPECT_EQ(carried, (std::vector<QPointF>{{100, 100}, {102, 100}, {104, 100}}));
  EXPECT_TRUE(o.ink.empty());
  EXPECT_FALSE(o.inking);
}

TEST(OverlayZoom, PinchPostsZoomKeysPerStepToTheApplicationBeneath) {
  ScratchDefaults scratch;
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  desk.hoverAt(o, QPointF(160, 160));
  desk.fake.desktop.clearEvents();
  for (int i = 0; i < 10; ++i) o.handlePinch(0.05, true);  // 0.5 in all
  const auto posted = desk.fake.desktop.eventsPostedToProcesses();
  ASSERT_EQ(posted.size(), 6u);  // three presses, down and up
  for (const auto& [event, pid] : posted) {
    EXPECT_EQ(pid, OverlayDesk::kPid);
    EXPECT_EQ(event.keyCode, platform::key::kEqual);
    EXPECT_EQ(event.flags & platform::flag::kControl, platform::flag::kControl);
  }
  EXPECT_NEAR(o.pinchAccum, 0.08, 1e-9);
  EXPECT_TRUE(o.zoomedWhilePointing);
  EXPECT_TRUE(desk.panels.panels.passesInput(platform::WindowId(o.panels[0]->winId())));
  o.handlePinch(0, true, true);  // the gesture ends
  EXPECT_EQ(o.pinchAccum, 0);
  desk.fake.desktop.clearEvents();
  o.handlePinch(-0.3, false);  // a pinch that went to the application: no keys
  EXPECT_TRUE(desk.fake.desktop.eventsPostedToProcesses().empty());
}

// A pinch over the application beneath, heard by the desktop's pinch
// subscription: the overlay lets it through and posts no keys of its own.
TEST(OverlayZoom, APinchAnywhereLetsTheMouseThroughUntilItSettles) {
  ScratchDefaults scratch;
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  desk.hoverAt(o, QPointF(160, 160));
  int settled = 0;
  o.onZoomSettled = [&] { ++settled; };
  const auto panel = platform::WindowId(o.panels[0]->winId());
  desk.fake.desktop.clearEvents();
  desk.fake.desktop.pinch({0.3, false});
  EXPECT_TRUE(o.zoomingPassThrough);
  EXPECT_TRUE(o.zoomedWhilePointing);
  EXPECT_TRUE(desk.panels.panels.passesInput(panel));
  EXPECT_TRUE(desk.fake.desktop.eventsPostedToProcesses().empty());
  desk.fake.desktop.pinch({0, true});
  desk.clock.scheduler.advance(80ms);
  EXPECT_EQ(settled, 1);
  EXPECT_FALSE(o.zoomingPassThrough);
  EXPECT_FALSE(desk.panels.panels.passesInput(panel));

  // Passing input through already, the overlay stays out of the pinch.
  o.togglePassThrough();
  o.zoomedWhilePointing = false;
  desk.fake.desktop.pinch({0.3, false});
  EXPECT_FALSE(o.zoomingPassThrough);
  EXPECT_FALSE(o.zoomedWhilePointing);
  o.togglePassThrough();

  // Once the overlay is gone it hears no more pinches.
  o.dismiss();
  desk.fake.desktop.pinch({0.3, false});
  EXPECT_FALSE(o.zoomingPassThrough);
}

// A live overlay leaves pinches alone, and a session without pinch gestures
// opens the pointing overlay all the same.
TEST(OverlayZoom, PinchesAreHeardOnlyWhilePointing) {
  ScratchDefaults scratch;
  {
    OverlayDesk desk;
    auto opened = desk.openOverlay(true);
    desk.fake.desktop.pinch({0.3, false});
    EXPECT_FALSE(opened.overlay->zoomedWhilePointing);
  }
  OverlayDesk desk;
  desk.fake.desktop.offerPinches(false);
  auto opened = desk.openOverlay();
  desk.fake.desktop.pinch({0.3, false});
  EXPECT_FALSE(opened.overlay->zoomedWhilePointing);
  EXPECT_FALSE(opened.overlay->panels.empty());
}

TEST(OverlayZoom, RestoreComesAfterTheLastZoomAndHoversAgain) {
  ScratchDefaults scratch;
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  desk.hoverAt(o, QPointF(160, 160));
  int settled = 0;
  o.onZoomSettled = [&] { ++settled; };
  const auto panel = platform::WindowId(o.panels[0]->winId());
  o.beginTwoFingerTouch();
  EXPECT_TRUE(o.zoomingPassThrough);
  desk.clock.scheduler.advance(300ms);
  platform::InputEvent key;
  key.type = platform::EventType::keyDown;
  key.keyCode = platform::key::kEqual;
  key.flags = platform::flag::kControl;
  ASSERT_TRUE(o.forwardZoomEvent(key));  // replaces the pending restore: 0.25 s from now
  desk.clock.scheduler.advance(249ms);
  EXPECT_EQ(settled, 0);
  EXPECT_TRUE(desk.panels.panels.passesInput(panel));
  // The content moved under the pointer meanwhile.
  desk.fake.desktop.setPointer(QPointF(260, 160));
  desk.clock.scheduler.advance(1ms);
  EXPECT_EQ(settled, 1);
  EXPECT_FALSE(o.zoomingPassThrough);
  EXPECT_FALSE(desk.panels.panels.passesInput(panel));
  EXPECT_EQ(o.label, "AXButton 'Open'");
}

TEST(OverlayZoom, TwoFingersOnTheTouchpadLetTheZoomThroughUntilTheyLift) {
  ScratchDefaults scratch;
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  desk.hoverAt(o, QPointF(160, 160));
  int settled = 0;
  o.onZoomSettled = [&] { ++settled; };
  OverlayView* view = o.panels[0];
  const auto panel = platform::WindowId(view->winId());
  using S = QEventPoint::State;
  const QPointF at(160, 160);
  const auto touch = [&](const QPointingDevice& device, QEvent::Type type, const QList<QEventPoint>& points) {
    QTouchEvent event(type, &device, Qt::NoModifier, points);
    QCoreApplication::sendEvent(view, &event);
    return event.isAccepted();
  };

  // A touch screen's touches are clicks, not a zoom: they are left to become mouse events.
  const QPointingDevice screen(QStringLiteral("screen"), 501, QInputDevice::DeviceType::TouchScreen,
                               QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 5, 0);
  EXPECT_FALSE(touch(screen, QEvent::TouchBegin, {QEventPoint(1, S::Pressed, at, at), QEventPoint(2, S::Pressed, at, at)}));
  EXPECT_FALSE(o.zoomingPassThrough);

  const QPointingDevice pad(QStringLiteral("touchpad"), 502, QInputDevice::DeviceType::TouchPad,
                            QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 5, 0);
  EXPECT_TRUE(touch(pad, QEvent::TouchBegin, {QEventPoint(1, S::Pressed, at, at)}));
  EXPECT_FALSE(o.zoomingPassThrough) << "one finger is no zoom";
  touch(pad, QEvent::TouchUpdate, {QEventPoint(1, S::Stationary, at, at), QEventPoint(2, S::Pressed, at, at)});
  EXPECT_TRUE(o.zoomingPassThrough);
  EXPECT_TRUE(o.zoomedWhilePointing);
  EXPECT_TRUE(desk.panels.panels.passesInput(panel));

  // The fingers stay a while, then one lifts: the overlay takes the mouse back 0.12 s later.
  desk.clock.scheduler.advance(300ms);
  touch(pad, QEvent::TouchUpdate, {QEventPoint(1, S::Released, at, at), QEventPoint(2, S::Stationary, at, at)});
  desk.clock.scheduler.advance(119ms);
  EXPECT_EQ(settled, 0);
  desk.clock.scheduler.advance(1ms);
  EXPECT_EQ(settled, 1);
  EXPECT_FALSE(o.zoomingPassThrough);
  EXPECT_FALSE(desk.panels.panels.passesInput(panel));

  // Fingers cancelled by the system end the zoom as well.
  touch(pad, QEvent::TouchUpdate, {QEventPoint(2, S::Stationary, at, at), QEventPoint(3, S::Pressed, at, at)});
  ASSERT_TRUE(o.zoomingPassThrough);
  touch(pad, QEvent::TouchCancel, {});
  desk.clock.scheduler.advance(120ms);
  EXPECT_EQ(settled, 2);
  EXPECT_FALSE(o.zoomingPassThrough);
}

TEST(OverlayPassThrough, LetsInputThroughAndComesBack) {
  ScratchDefaults scratch;
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  desk.hoverAt(o, QPointF(160, 160));
  o.ink = {{QPointF(1, 1), QPointF(9, 9)}};
  int resumed = 0;
  o.onResume = [&] { ++resumed; };
  const auto panel = platform::WindowId(o.panels[0]->winId());
  o.togglePassThrough();
  EXPECT_TRUE(o.passThrough);
  EXPECT_FALSE(o.highlight);
  EXPECT_TRUE(desk.panels.panels.passesInput(panel));
  EXPECT_EQ(desk.panels.panels.grabbedBy(), 0u);
  EXPECT_TRUE(o.hintView()->isHidden());
  // No compositing manager here: the panel painting the picture of the tap
  // goes, so the live application shows.
  EXPECT_FALSE(o.panels[0]->isVisible());
  EXPECT_EQ(desk.fake.desktop.activatedPids().back(), OverlayDesk::kPid);
  // Zooms go straight to the application now: the overlay stays out of them.
  o.handlePinch(0.5, true);
  EXPECT_TRUE(desk.fake.desktop.eventsPostedToProcesses().empty());
  o.togglePassThrough();
  EXPECT_FALSE(o.passThrough);
  EXPECT_EQ(resumed, 1);
  EXPECT_TRUE(o.panels[0]->isVisible());
  EXPECT_FALSE(desk.panels.panels.passesInput(panel));
  EXPECT_NE(desk.panels.panels.grabbedBy(), 0u);
  EXPECT_FALSE(o.hintView()->isHidden());
  EXPECT_EQ(o.label, "AXButton 'Save'");
}

// The press that turned passing on can reach the held-back Shift-Tab after
// the window has handled it; only a later press brings pointing back.
TEST(OverlayPassThrough, TheShiftTabThatTurnedItOnDoesNotTurnItOffAgain) {
  ScratchDefaults scratch;
  OverlayDesk desk;
  auto opened = desk.openOverlay();
  Overlay& o = *opened.overlay;
  const auto shiftTab = [&](std::uint64_t ms) {
    platform::InputEvent e;
    e.type = platform::EventType::keyDown;
    e.keyCode = platform::key::kTab;
    e.flags = platform::flag::kShift;
    e.timestamp = double(ms) / 1000.0;
    desk.fake.desktop.inject(e);
    desk.clock.scheduler.advance(1ms);
  };
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
  press.setTimestamp(5000);
  QApplication::sendEvent(o.panels[0], &press);
  ASSERT_TRUE(o.passThrough);
  shiftTab(5000);
  EXPECT_TRUE(o.passThrough) << "the same press, seen late";
  shiftTab(5400);
  EXPECT_FALSE(o.passThrough);
}
