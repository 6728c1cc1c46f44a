#include "app/SaveBar.h"
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

namespace {

struct Tick {
  bool inside;
  QPointF at;
  bool ignoreMouse;
  bool close;
};

void play(const char* name, std::vector<Tick> ticks) {
  SaveBar::Watch w;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const auto step = w.tick(ticks[i].inside, ticks[i].at);
    EXPECT_EQ(step.ignoreMouse, ticks[i].ignoreMouse) << name << ", tick " << i;
    EXPECT_EQ(step.close, ticks[i].close) << name << ", tick " << i;
  }
}

}  // namespace

TEST(SaveBarWatch, ClicksPassUntilThePointerLeftAndRestedOnTheBar) {
  const QPointF in(10, 10), out(500, 500);
  play("up under the pointer", {{true, in, true, false}, {true, in, true, false}, {true, in, true, false}});
  play("left, came back, rested three ticks",
       {{true, in, true, false}, {false, out, true, false}, {true, in, true, false}, {true, in, true, false},
        {true, in, true, false}, {true, in, false, false}});
  play("a pointer moving 2 points each tick never makes it clickable",
       {{false, out, true, false}, {true, {10, 10}, true, false}, {true, {12, 10}, true, false},
        {true, {14, 10}, true, false}, {true, {16, 10}, true, false}});
}

TEST(SaveBarWatch, GoesOnTheSixtiethTickAwayAndStaysWhileRestedOn) {
  SaveBar::Watch w;
  for (int i = 1; i < SaveBar::Watch::kAwayTicks; ++i) ASSERT_FALSE(w.tick(false, {500, 500}).close) << i;
  EXPECT_TRUE(w.tick(false, {500, 500}).close) << "6 s is exactly 60 ticks";

  SaveBar::Watch rested;
  rested.tick(false, {500, 500});
  for (int i = 0; i < 200; ++i) ASSERT_FALSE(rested.tick(true, {10, 10}).close) << "resting on the bar keeps it";
  for (int i = 1; i < SaveBar::Watch::kAwayTicks; ++i) ASSERT_FALSE(rested.tick(false, {500, 500}).close);
  EXPECT_TRUE(rested.tick(false, {500, 500}).close);
}

TEST(SaveBarWindow, CopyOnSaveShowsCopiedAndAFailedCopySaysSo) {
  platform::fake::ScopedFakeDesktop fake;
  platform::fake::ScopedManualScheduler clock;
  fake.desktop.setPointer({5000, 5000});
  for (bool copyWorks : {true, false}) {
    SaveBar::Actions actions;
    int copies = 0;
    actions.copy = [&](std::function<void(bool)> done) {
      ++copies;
      done(copyWorks);
    };
    QWidget* bar = SaveBar::show(QStringLiteral("KESP-12 saved to Web"), true, true, actions);
    EXPECT_EQ(copies, 1) << "copied at once";
    EXPECT_EQ(bar->height(), SaveBar::kHeight);
    auto* copied = bar->findChild<QLabel*>(QStringLiteral("saveBarCopied"));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text(), copyWorks ? SaveBar::kCopied : SaveBar::kNotCopied);
    EXPECT_FALSE(bar->findChild<QWidget*>(QStringLiteral("saveBarCopy"))) << "no button when copied on save";
    EXPECT_TRUE(fake.desktop.ignoresMouseEvents(static_cast<platform::WindowId>(bar->winId())))
        << "clicks pass at first";
    // Away for 6 s: the bar goes.
    clock.scheduler.advance(SaveBar::kTick * SaveBar::Watch::kAwayTicks);
    EXPECT_FALSE(bar->isVisible());
    delete bar;
  }
}
