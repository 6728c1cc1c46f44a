/*
 * Exercises the save bar on two levels. The Watch tests feed a plain state object one pointer
 * sample per tick and check what it answers, with no window or clock. The window tests put a fake
 * desktop and a hand-driven scheduler in place first, then show real widgets and move time forward
 * themselves, so six seconds pass at once. Each bar is deleted inside its test, while the fakes
 * and the locals captured by its actions still exist.
 */
#include "app/SaveBar.h"
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/ManualScheduler.h"

#include <gtest/gtest.h>

#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QWidget>

namespace {

// One step of a script: the first two fields are fed to the Watch, the last two are the answers
// expected for that tick.
struct Tick {
  bool inside;
  QPointF at;
  bool ignoreMouse;
  bool close;
};

// One Watch lives through the whole script, so each expected answer depends on the ticks before
// it.
void play(const char* name, std::vector<Tick> ticks) {
  SaveBar::Watch w;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const auto step = w.tick(ticks[i].inside, ticks[i].at);
    EXPECT_EQ(step.ignoreMouse, ticks[i].ignoreMouse) << name << ", tick " << i;
    EXPECT_EQ(step.close, ticks[i].close) << name << ", tick " << i;
  }
}

// Counts the paints of the widget it watches.
class PaintCounter : public QObject {
 public:
  PaintCounter(int* paints, QObject* parent) : QObject(parent), paints_(paints) {}
  // A filter sees the event before the widget does, so the count rises before the paint is done.
  // Returning false lets the paint go on to the widget.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++*paints_;
    return false;
  }

 private:
  int* paints_;
};

}  // namespace

TEST(SaveBarWatch, ClicksPassUntilThePointerLeftAndRestedOnTheBar) {
  const QPointF in(10, 10), out(500, 500);
  play("up under the pointer", {{true, in, true, false}, {true, in, true, false}, {true, in, true, false}});
  // Tick 2 is the return to the bar and only sets the resting place; ticks 3, 4 and 5 find the
  // pointer still there, and the third of them makes the bar clickable.
  play("left, came back, rested three ticks",
       {{true, in, true, false}, {false, out, true, false}, {true, in, true, false}, {true, in, true, false},
        {true, in, true, false}, {true, in, false, false}});
  // Four ticks inside, as many as in the script above, but x goes 10, 12, 14, 16, so no tick
  // counts as rest.
  play("a pointer moving 2 points each tick never makes it clickable",
       {{false, out, true, false}, {true, {10, 10}, true, false}, {true, {12, 10}, true, false},
        {true, {14, 10}, true, false}, {true, {16, 10}, true, false}});
}

TEST(SaveBarWatch, GoesOnTheSixtiethTickAwayAndStaysWhileRestedOn) {
  SaveBar::Watch w;
  // Starts at 1, so this makes 59 ticks that must not close; the next call is the sixtieth.
  for (int i = 1; i < SaveBar::Watch::kAwayTicks; ++i) ASSERT_FALSE(w.tick(false, {500, 500}).close) << i;
  EXPECT_TRUE(w.tick(false, {500, 500}).close) << "6 s is exactly 60 ticks";

  SaveBar::Watch rested;
  // One tick away before the rest. If it were still counted afterwards, the last pass of the final
  // loop would be the sixtieth and would close too early.
  rested.tick(false, {500, 500});
  // 200 ticks is well past the 60 that would close a bar left alone.
  for (int i = 0; i < 200; ++i) ASSERT_FALSE(rested.tick(true, {10, 10}).close) << "resting on the bar keeps it";
  for (int i = 1; i < SaveBar::Watch::kAwayTicks; ++i) ASSERT_FALSE(rested.tick(false, {500, 500}).close);
  EXPECT_TRUE(rested.tick(false, {500, 500}).close);
}

TEST(SaveBarWindow, CopyOnSaveShowsCopiedAndAFailedCopySaysSo) {
  platform::fake::ScopedFakeDesktop fake;
  platform::fake::ScopedManualScheduler clock;
  // Far from the bar, so that every tick of the clock counts as away.
  fake.desktop.setPointer({5000, 5000});
  for (bool copyWorks : {true, false}) {
    SaveBar::Actions actions;
    int copies = 0;
    actions.copy = [&](std::function<void(bool)> done) {
      ++copies;
      // Answers before returning, so the copy's result is already known when show() returns and
      // the label can be checked without advancing the clock.
      done(copyWorks);
    };
    QWidget* bar = SaveBar::show(QStringLiteral("KESP-12 saved to Web"), true, true, actions);
    EXPECT_EQ(copies, 1) << "copied at once";
    EXPECT_EQ(bar->height(), SaveBar::kHeight);
    auto* copied = bar->findChild<QLabel*>(QStringLiteral("saveBarCopied"));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text(), copyWorks ? SaveBar::kCopied : SaveBar::kNotCopied);
    EXPECT_FALSE(bar->findChild<QWidget*>(QStringLiteral("saveBarCopy"))) << "no button when copied on save";
    EXPECT_TRUE(bar->windowFlags().testFlag(Qt::WindowTransparentForInput)) << "clicks pass at first";
    // Away for 6 s: the bar goes.
    clock.scheduler.advance(SaveBar::kTick * SaveBar::Watch::kAwayTicks);
    // Closing hides the bar but leaves the object alive, which is why it can be asked here and is
    // deleted by the test.
    EXPECT_FALSE(bar->isVisible());
    delete bar;
  }
}

// The window made ahead, while the save is under way, is on the window
// system already and not shown; the bar shows in it, with its words. One
// made and not yet shown serves again; a bar without one makes its own.
TEST(SaveBarWindow, TheWindowMadeAheadIsTheOneTheBarShowsIn) {
  platform::fake::ScopedFakeDesktop fake;
  platform::fake::ScopedManualScheduler clock;
  fake.desktop.setPointer({5000, 5000});
  QWidget* ahead = SaveBar::prepare();
  EXPECT_TRUE(ahead->testAttribute(Qt::WA_WState_Created));
  EXPECT_FALSE(ahead->isVisible());
  EXPECT_EQ(SaveBar::prepare(), ahead) << "made once until shown";
  QWidget* bar = SaveBar::show(QStringLiteral("KESP-12 saved to Web"), true, false, {});
  EXPECT_EQ(bar, ahead);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->height(), SaveBar::kHeight);
  auto* text = bar->findChild<QLabel*>(QStringLiteral("saveBarText"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), QStringLiteral("KESP-12 saved to Web"));
  EXPECT_TRUE(bar->windowFlags().testFlag(Qt::WindowTransparentForInput)) << "clicks pass at first";
  // The first bar is still on show and nothing was prepared since, so this call has to make a
  // window of its own.
  QWidget* next = SaveBar::show(QStringLiteral("KESP-13 saved to Web"), true, false, {});
  EXPECT_NE(next, bar) << "a shown bar's window is its own";
  delete next;
  delete bar;
}

// What waits for the bar runs once, after its first paint on the screen,
// however often it paints later; a bar gone unpainted, or never painted in
// time, still lets it run.
TEST(SaveBarWindow, WhatWaitsForTheBarRunsOnceAfterItsFirstPaint) {
  platform::fake::ScopedFakeDesktop fake;
  platform::fake::ScopedManualScheduler clock;
  fake.desktop.setPointer({5000, 5000});
  // The three ways the wait can end: a real paint, the bar's destruction, or the time bound.
  enum class Road { painted, goneUnpainted, neverPainted };
  for (Road road : {Road::painted, Road::goneUnpainted, Road::neverPainted}) {
    SCOPED_TRACE(static_cast<int>(road));
    int runs = 0, paints = 0;
    SaveBar::Actions actions;
    actions.shown = [&runs] { ++runs; };
    QWidget* bar = SaveBar::show(QStringLiteral("KESP-12 saved to Web"), true, false, actions);
    // Runs the work already queued, to show that none of it sets off the callback by itself.
    clock.scheduler.drain();
    EXPECT_EQ(runs, 0) << "nothing before the bar is drawn";
    if (road == Road::painted) {
      bar->grab();
      clock.scheduler.drain();
      EXPECT_EQ(runs, 0) << "a paint before the window system shows the bar goes nowhere";
      // The window system shows it, and it paints.
      auto* counter = new PaintCounter(&paints, bar);
      // Installed only after grab(), so the paint made by grab() is not counted. The counter is a
      // child of the bar and goes with it.
      bar->installEventFilter(counter);
      // Stops at the first paint. The cap on passes turns a paint that never comes into a failed
      // assertion instead of a hang.
      for (int i = 0; i < 10000 && paints == 0; ++i) QCoreApplication::processEvents();
      ASSERT_GT(paints, 0);
      EXPECT_EQ(runs, 0) << "after the paint has gone out, not in it";
      clock.scheduler.drain();
      EXPECT_EQ(runs, 1);
      bar->repaint();
      clock.scheduler.drain();
      EXPECT_EQ(runs, 1) << "once";
    } else if (road == Road::goneUnpainted) {
      // Leaves bar null, so the shared delete below does nothing on this road.
      delete std::exchange(bar, nullptr);
      clock.scheduler.drain();
      EXPECT_EQ(runs, 1);
    } else {
      clock.scheduler.advance(SaveBar::kShownBound);
      EXPECT_EQ(runs, 1) << "not held back for good";
    }
    // On the other two roads the callback has already run, and destroying the bar must not run it
    // a second time.
    delete bar;
    clock.scheduler.drain();
    EXPECT_EQ(runs, 1);
  }
}
