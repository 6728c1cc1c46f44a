/*
 * Tests the recognition of a modifier key tapped alone, in two layers. TapLogic is fed events with
 * explicit times and decides whether a release completes a tap. TapKey applies the stored setting
 * to events from the desktop, reports right and wrong taps through callbacks, and watches the
 * pointer while the key is held so that a movement can become a drawing. The fixture drives TapKey
 * with a fake desktop and a manual clock, so time passes only when a test advances it.
 */
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "platform/Defaults.h"
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace std::chrono_literals;
using platform::EventType;
using platform::InputEvent;
namespace key = platform::key;
namespace flag = platform::flag;

namespace {

using Ev = TapLogic::Event;

// Times are in seconds and only differences matter, so a sequence may start at 0 or at 1.0.
struct Step {
  Ev event;
  double at;
  std::optional<std::uint16_t> tap;  // the tapped key this step yields
};

// A recorded sequence fed step by step; every outcome must be the expected one.
void play(const char* name, const std::vector<Step>& steps) {
  // A new TapLogic for each sequence, so that a spoiled press in one cannot leak into the next.
  TapLogic logic;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto out = logic.feed(steps[i].event, steps[i].at);
    // Reduces the result to its key code, letting "no tap" and "the wrong key" both show up as a
    // plain mismatch.
    const std::optional<std::uint16_t> got = out ? std::optional(out->keyCode) : std::nullopt;
    EXPECT_EQ(got, steps[i].tap) << name << ", step " << i;
  }
}

}  // namespace

// A tap is a press that leaves one modifier down, followed by nothing else, and a release of that
// key with none left, in under 0.35 s. From 1.0 to 1.3499 counts, to 1.35 does not. Anything in
// between spoils the press until the next fresh one. The logic reports whichever modifier was
// tapped; judging it right or wrong is left to TapKey.
TEST(TapLogic, RecordedSequences) {
  // The number is how many modifiers are down after the event: Control then Shift gives 1 and 2,
  // and 0 means all are up. Caps Lock does not raise it, yet still spoils the tap.
  const auto down = [](std::uint16_t k, int n) { return Ev::modifier(k, n); };
  const Ev other = Ev::otherInput();
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } const cases[] = {
      {"quick tap", {{down(key::kControl, 1), 1.0, {}}, {down(key::kControl, 0), 1.2, key::kControl}}},
      {"right Control", {{down(key::kRightControl, 1), 0, {}}, {down(key::kRightControl, 0), 0.1, key::kRightControl}}},
      {"exactly the limit is no tap", {{down(key::kControl, 1), 1.0, {}}, {down(key::kControl, 0), 1.35, {}}}},
      {"just under the limit", {{down(key::kControl, 1), 1.0, {}}, {down(key::kControl, 0), 1.3499, key::kControl}}},
      {"held too long", {{down(key::kControl, 1), 1.0, {}}, {down(key::kControl, 0), 2.0, {}}}},
      {"Shift in between",
       {{down(key::kControl, 1), 0, {}}, {down(key::kShift, 2), 0.05, {}}, {down(key::kShift, 1), 0.1, {}},
        {down(key::kControl, 0), 0.15, {}}}},
      {"a click in between", {{down(key::kControl, 1), 0, {}}, {other, 0.05, {}}, {down(key::kControl, 0), 0.1, {}}}},
      {"Caps Lock in between",
       {{down(key::kControl, 1), 0, {}}, {down(key::kCapsLock, 1), 0.05, {}}, {down(key::kControl, 0), 0.1, {}}}},
      {"pressed with another already down", {{down(key::kControl, 2), 0, {}}, {down(key::kControl, 0), 0.1, {}}}},
      {"other key released last",
       {{down(key::kControl, 1), 0, {}}, {down(key::kShift, 2), 0.05, {}}, {down(key::kControl, 1), 0.1, {}},
        {down(key::kShift, 0), 0.15, {}}}},
      {"a fresh tap after a spoiled one",
       {{down(key::kControl, 1), 0, {}}, {other, 0.05, {}}, {down(key::kControl, 0), 0.1, {}},
        {down(key::kControl, 1), 0.2, {}}, {down(key::kControl, 0), 0.3, key::kControl}}},
      {"a wrong key taps too", {{down(key::kShift, 1), 0, {}}, {down(key::kShift, 0), 0.1, key::kShift}}},
      {"fn", {{down(key::kFunction, 1), 0, {}}, {down(key::kFunction, 0), 0.1, key::kFunction}}},
  };
  for (const Case& c : cases) play(c.name, c.steps);
}

namespace {

class TapKeyTest : public ::testing::Test {
 protected:
  // Only sets up the callbacks. Events are not watched until setting() calls start(), which is why
  // the test of labels can do without it.
  TapKeyTest() : defaults(dir.filePath("defaults.json")), shortcuts(defaults), tapKey(defaults, shortcuts) {
    tapKey.onTap = [this] { ++taps; };
    tapKey.onWrongTap = [this](const QString& name) { wrong << name; };
    tapKey.onHoldMove = [this](const std::vector<QPointF>& points) { traced.push_back(points); };
    tapKey.shouldHoldMove = [this] { return mayDraw; };
  }

  // start() follows each write, also on a TapKey already running, so that the watching fits the
  // new setting.
  void setting(const QString& value) {
    defaults.set(TapKey::kSettingKey, value);
    tapKey.start();
  }
  // A modifier key going down (`down`) or up, as every application sees it.
  void modifier(std::uint16_t code, bool isDown, std::uint64_t otherFlags = 0, std::int64_t marker = 0) {
    InputEvent e;
    e.type = EventType::flagsChanged;
    e.keyCode = code;
    e.userData = marker;
    // The flags describe the state after the event, so a release leaves out the key's own bit.
    e.flags = otherFlags | (isDown ? platform::modifierFlagOfKey(code) : 0);
    // The manual clock counts in milliseconds and events carry seconds. The length of a tap comes
    // from this stamp, hence tests advance the clock between press and release.
    e.timestamp = clock.scheduler.now().count() / 1000.0;
    fake.desktop.inject(e);
    // Runs the work the event has queued, so callbacks have fired by the time the test checks its
    // counters.
    clock.scheduler.drain();
  }
  void click() {
    InputEvent e;
    e.type = EventType::leftMouseDown;
    e.timestamp = clock.scheduler.now().count() / 1000.0;
    fake.desktop.inject(e);
  }

  // The order of members matters: the fake desktop and the clock have to exist before tapKey and
  // outlive it, and the same goes for the folder, the store and the shortcuts it is built on.
  platform::fake::ScopedFakeDesktop fake;
  platform::fake::ScopedManualScheduler clock;
  QTemporaryDir dir;
  Defaults defaults;
  Shortcuts shortcuts;
  TapKey tapKey;
  int taps = 0;
  QStringList wrong;
  std::vector<std::vector<QPointF>> traced;
  // Drawing is refused unless a test allows it, so plain tap tests are not affected by it.
  bool mayDraw = false;
};

}  // namespace

// keys(), label() and how() follow the stored value at each call, without a restart. A missing
// value and an unknown one, such as "Control" with a capital, both mean control. With tapping off
// there is no label, and how() names the kesp shortcut instead.
TEST_F(TapKeyTest, SettingsKeysLabelsAndHow) {
  struct Case {
    std::optional<QString> stored;
    std::set<std::uint16_t> keys;
    std::optional<QString> label;
    QString how;
  } const cases[] = {
      {std::nullopt, {key::kControl, key::kRightControl}, QStringLiteral("tap Ctrl"), QStringLiteral("tap Ctrl")},
      {QStringLiteral("control"), {key::kControl, key::kRightControl}, QStringLiteral("tap Ctrl"), QStringLiteral("tap Ctrl")},
      {QStringLiteral("left"), {key::kOption}, QStringLiteral("tap left Alt"), QStringLiteral("tap left Alt")},
      {QStringLiteral("right"), {key::kRightOption}, QStringLiteral("tap right Alt"), QStringLiteral("tap right Alt")},
      {QStringLiteral("tap"), {key::kOption, key::kRightOption}, QStringLiteral("tap Alt"), QStringLiteral("tap Alt")},
      {QStringLiteral("off"), {}, std::nullopt, QStringLiteral("Super+F9")},
      {QStringLiteral("Control"), {key::kControl, key::kRightControl}, QStringLiteral("tap Ctrl"), QStringLiteral("tap Ctrl")},
  };
  for (const Case& c : cases) {
    if (c.stored) {
      defaults.set(TapKey::kSettingKey, *c.stored);
    } else {
      defaults.remove(TapKey::kSettingKey);
    }
    EXPECT_EQ(tapKey.keys(), c.keys) << c.stored.value_or("none").toStdString();
    EXPECT_EQ(tapKey.label(), c.label);
    EXPECT_EQ(tapKey.how(), c.how);
  }
  defaults.set(TapKey::kSettingKey, QStringLiteral("off"));
  // With tapping off and the shortcut cleared, no way is left to name.
  shortcuts.set(std::nullopt, ShortcutAction::kesp);
  EXPECT_EQ(tapKey.how(), QStringLiteral("none"));
}

TEST_F(TapKeyTest, TapsAndWrongTapsAsEveryApplicationSeesThem) {
  setting(QStringLiteral("control"));
  modifier(key::kRightControl, true);
  clock.scheduler.advance(100ms);
  modifier(key::kRightControl, false);
  EXPECT_EQ(taps, 1);

  modifier(key::kControl, true);
  // 400 ms is past the limit of 350 ms, while the 100 ms above were within it.
  clock.scheduler.advance(400ms);
  modifier(key::kControl, false);
  EXPECT_EQ(taps, 1) << "held 0.4 s";

  modifier(key::kControl, true);
  click();
  modifier(key::kControl, false);
  EXPECT_EQ(taps, 1) << "a click in between";

  // A clean tap of a modifier that is not the chosen one is reported by name and does not count as
  // a tap.
  modifier(key::kShift, true);
  modifier(key::kShift, false);
  modifier(key::kFunction, true);
  modifier(key::kFunction, false);
  EXPECT_EQ(wrong, (QStringList{QStringLiteral("left Shift"), QStringLiteral("fn")}));

  // With left Alt chosen, the right one becomes a wrong tap, the third entry in the list.
  setting(QStringLiteral("left"));
  modifier(key::kRightOption, true);
  modifier(key::kRightOption, false);
  EXPECT_EQ(wrong.last(), QStringLiteral("right Alt"));
  modifier(key::kOption, true);
  modifier(key::kOption, false);
  EXPECT_EQ(taps, 2);

  // Neither the Control nor the Shift tap below may reach a callback, so both counts stay as they
  // were.
  setting(QStringLiteral("off"));
  modifier(key::kControl, true);
  modifier(key::kControl, false);
  modifier(key::kShift, true);
  modifier(key::kShift, false);
  EXPECT_EQ(taps, 2);
  EXPECT_EQ(wrong.size(), 3) << "nothing is watched while off";
}

TEST_F(TapKeyTest, AReleaseReadLateBeforeAKeyEndsNoTap) {
  // Ctrl+A on a busy machine: by the time the A is read, the server already
  // has Control up, and that release is reported before the A.
  setting(QStringLiteral("control"));
  modifier(key::kControl, true);
  // The marker says that this release was noticed late, with a key still to come. It must end the
  // press without a tap, although it looks like a quick clean release.
  modifier(key::kControl, false, 0, platform::kLateReleaseMarker);
  InputEvent a;
  a.type = EventType::keyDown;
  a.keyCode = key::kA;
  fake.desktop.inject(a);
  clock.scheduler.drain();
  // The ordinary release arrives after the A and finds no press waiting, so it yields nothing
  // either.
  modifier(key::kControl, false);
  EXPECT_EQ(taps, 0) << "a chord read as a tap";
  // The next tap counts again.
  modifier(key::kControl, true);
  modifier(key::kControl, false);
  EXPECT_EQ(taps, 1);
}

// The press starts a watch that samples the pointer. Once it has moved 16 points and drawing is
// allowed, the path so far is handed over, the watch ends and the press can no longer become a
// tap.
TEST_F(TapKeyTest, HoldingControlAndMovingDrawsWhenAllowed) {
  setting(QStringLiteral("control"));
  ASSERT_TRUE(tapKey.unifiedHoldDraw());
  mayDraw = true;
  // Set before the press, because the path begins where the pointer was at that moment.
  fake.desktop.setPointer({100, 100});
  modifier(key::kControl, true);
  ASSERT_TRUE(tapKey.holdWatchRunning());
  for (int i = 1; i <= 20; ++i) {
    fake.desktop.setPointer({100.0 + i, 100});
    // One interval for each point moved. The last four of the 20 moves come after the handover at
    // 116 and leave no second path.
    clock.scheduler.advance(TapKey::kHoldInterval);
  }
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0].front(), QPointF(100, 100));
  EXPECT_EQ(traced[0].back(), QPointF(116, 100)) << "handed over at 16 points";
  EXPECT_FALSE(tapKey.holdWatchRunning());
  modifier(key::kControl, false);
  EXPECT_EQ(taps, 0) << "a drawing is no tap";
}

// Where drawing is not allowed, a small drift is forgiven: 8 points still give a tap, 12 do not.
// Neither leaves a trace.
TEST_F(TapKeyTest, MovingTheHeldKeyWithoutLeaveToDrawSpoilsOnlyFarMoves) {
  setting(QStringLiteral("control"));
  for (const auto& [distance, tap] : {std::pair{12.0, false}, std::pair{8.0, true}}) {
    taps = 0;
    fake.desktop.setPointer({100, 100});
    modifier(key::kControl, true);
    fake.desktop.setPointer({100 + distance, 100});
    // Enough for the watch to sample the new position, yet short enough for a tap, as the 8 point
    // case proves.
    clock.scheduler.advance(TapKey::kHoldInterval * 3);
    modifier(key::kControl, false);
    EXPECT_EQ(taps, tap ? 1 : 0) << distance << " points";
  }
  EXPECT_TRUE(traced.empty());

  // A mouse button held stops the watch: no drawing starts.
  mayDraw = true;
  fake.desktop.setPressedMouseButtons(1);
  modifier(key::kControl, true);
  // The loop left the pointer at 108, so this is a move of 32 points, twice what starts a drawing.
  // Only the pressed button holds it back.
  fake.desktop.setPointer({140, 100});
  clock.scheduler.advance(TapKey::kHoldInterval * 3);
  EXPECT_FALSE(tapKey.holdWatchRunning());
  EXPECT_TRUE(traced.empty());
  modifier(key::kControl, false);
}
