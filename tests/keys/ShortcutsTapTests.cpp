// The session event tap on the fake desktop: what each key-down, click and
// scroll does in each state, and the fallback hot key.
#include "app/MainEntry.h"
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
using platform::TapVerdict;
namespace key = platform::key;
namespace flag = platform::flag;
namespace hotkeymod = platform::hotkeymod;

namespace {

// Drives Shortcuts through a fake desktop. Tests inject events, get the tap's verdict back, and
// read from one log which callbacks ran and in what order. The verdict says whether the
// application still gets the event; the log says what this program did with it.
class EventTapTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared: the fake desktop and the scheduler come
  // first, then the directory, the defaults on its file, the shortcuts on those defaults, and the
  // tap key on both. Reordering the members would hand a constructor something not yet built.
  EventTapTest() : defaults(dir.filePath("defaults.json")), shortcuts(defaults), tapKey(defaults, shortcuts) {
    shortcuts.tapKey = &tapKey;
    // These closures read the members when called, so a test changes the state by assigning a
    // flag, without setting the callbacks again.
    shortcuts.isRecording = [this] { return recording; };
    shortcuts.isPointing = [this] { return pointing; };
    shortcuts.isPointingPassThrough = [this] { return passThrough; };
    shortcuts.canIdleControlDrag = [this] { return idleDragAllowed; };
    // All callbacks write to the same list, so their order can be checked too, such as "other key"
    // before "action record".
    shortcuts.onAction = [this](ShortcutAction a) { log << "action " + rawValue(a); };
    shortcuts.onFinishRecording = [this] { log << "finish"; };
    shortcuts.onDiscardRecording = [this] { log << "discard"; };
    shortcuts.onCancelPointing = [this] { log << "cancel pointing"; };
    shortcuts.onPlainEscDuringRecording = [this] { log << "plain escape"; };
    shortcuts.onRecordingOtherKey = [this] { log << "other key"; };
    shortcuts.onPointingScroll = [this](double amount) { log << QStringLiteral("scroll %1").arg(amount); };
    shortcuts.onPointingZoom = [this] { log << "zoom"; };
    shortcuts.onIdleDragStart = [this](QPointF a, QPointF b) {
      log << QStringLiteral("drag start %1,%2 %3,%4").arg(a.x()).arg(a.y()).arg(b.x()).arg(b.y());
    };
    shortcuts.onIdleDragMove = [this](QPointF p) { log << QStringLiteral("drag move %1").arg(p.x()); };
    shortcuts.onIdleDragEnd = [this](QPointF p) { log << QStringLiteral("drag end %1").arg(p.x()); };
    shortcuts.onIdleDragCancel = [this] { log << "drag cancel"; };
    // The chords these tests press, bound as a user who chose them would have them.
    shortcuts.setBindings({{ShortcutAction::kesp, Shortcut{key::kF9, flag::kOption}},
                           {ShortcutAction::record, Shortcut{key::kR, flag::kControl}},
                           {ShortcutAction::board, Shortcut{key::kB, flag::kOption, OptionSide::left}}});
  }

  // The setting is stored before the tap starts. ASSERT_TRUE in a helper leaves only the helper,
  // so a failed start is reported while the test goes on.
  void start(const QString& tapSetting) {
    defaults.set(TapKey::kSettingKey, tapSetting);
    ASSERT_TRUE(shortcuts.start());
  }
  // Sets the state the tap asks about, as the flow's changes would.
  void state(bool rec, bool point) {
    // Both flags are set before the claims are worked out again, so updateClaims does not see a
    // half-changed state.
    recording = rec;
    pointing = point;
    shortcuts.updateClaims();
  }
  // The verdict is the direct answer to the injected event; draining the scheduler afterwards lets
  // queued work finish, so the log is complete when this returns. The time matters only to the
  // tests about a press that a recorder took.
  TapVerdict keyDown(std::uint16_t code, std::uint64_t flags, bool repeat = false, double time = 0) {
    InputEvent e;
    e.type = EventType::keyDown;
    e.keyCode = code;
    e.flags = flags;
    e.isRepeat = repeat;
    e.timestamp = time;
    const TapVerdict v = fake.desktop.inject(e);
    clock.scheduler.drain();
    return v;
  }
  // The defaults describe a single Control-click, the gesture the tap may hold back.
  TapVerdict mouse(EventType type, QPointF at, std::uint64_t flags = flag::kControl, std::int64_t clicks = 1) {
    InputEvent e;
    e.type = type;
    e.location = at;
    e.flags = flags;
    e.clickState = clicks;
    const TapVerdict v = fake.desktop.inject(e);
    clock.scheduler.drain();
    return v;
  }
  // Empties the log as it reads it, so the next expectation sees only calls made since.
  QStringList take() { return std::exchange(log, {}); }
  // What the application received, across the whole test: the fake's list keeps growing. Drag
  // events are left out, so a complete click counts as two.
  std::vector<InputEvent> deliveredClicks() const {
    std::vector<InputEvent> out;
    for (const InputEvent& e : fake.desktop.deliveredEvents()) {
      if (e.type == EventType::leftMouseDown || e.type == EventType::leftMouseUp) out.push_back(e);
    }
    return out;
  }

  platform::fake::ScopedFakeDesktop fake;
  platform::fake::ScopedManualScheduler clock;
  QTemporaryDir dir;
  Defaults defaults;
  Shortcuts shortcuts;
  TapKey tapKey;
  bool recording = false, pointing = false, passThrough = false, idleDragAllowed = true;
  QStringList log;
};

constexpr std::uint64_t kCtrl = flag::kControl;
constexpr std::uint64_t kOpt = flag::kOption;

}  // namespace

// The cases share one fixture and run in order, each setting the tap key, the recording and the
// pointing flags itself. With the tap key on, the kesp chord belongs to the application; with it
// off, the chord is claimed, and its repeats are swallowed without a second action.
TEST_F(EventTapTest, KeyDownsInEachState) {
  struct Case {
    const char* name;
    const char* tapKey;
    bool recording, pointing;
    std::uint16_t code;
    std::uint64_t flags;
    bool repeat;
    TapVerdict verdict;
    QStringList calls;
  } const cases[] = {
      {"kesp shortcut with the tap key on reaches the app", "control", false, false, key::kF9, kOpt, false,
       TapVerdict::pass, {}},
      {"kesp shortcut with the tap key off", "off", false, false, key::kF9, kOpt, false, TapVerdict::swallow,
       {"action kesp"}},
      {"its repeat is swallowed without an action", "off", false, false, key::kF9, kOpt, true, TapVerdict::swallow, {}},
      {"record shortcut", "control", false, false, key::kR, kCtrl, false, TapVerdict::swallow, {"action record"}},
      {"board shortcut, left Option", "control", false, false, key::kB, kOpt | flag::kLeftOptionDevice, false,
       TapVerdict::swallow, {"action board"}},
      {"board shortcut, right Option", "control", false, false, key::kB, kOpt | flag::kRightOptionDevice, false,
       TapVerdict::pass, {}},
      {"board shortcut, Caps Lock on", "control", false, false, key::kB,
       kOpt | flag::kLeftOptionDevice | flag::kCapsLock, false, TapVerdict::swallow, {"action board"}},
      {"an unclaimed key", "control", false, false, key::kA, 0, false, TapVerdict::pass, {}},
      {"Control-Return finishes a recording", "control", true, false, key::kReturn, kCtrl, false,
       TapVerdict::swallow, {"finish"}},
      {"Control-keypad Enter too", "control", true, false, key::kKeypadEnter, kCtrl, false, TapVerdict::swallow,
       {"finish"}},
      {"plain Escape during a recording reaches the app as well", "control", true, false, key::kEscape, 0, false,
       TapVerdict::pass, {"plain escape"}},
      {"Control-Escape discards a recording", "control", true, false, key::kEscape, kCtrl, false,
       TapVerdict::swallow, {"discard"}},
      {"another key during a recording", "control", true, false, key::kA, 0, false, TapVerdict::pass, {"other key"}},
      {"a shortcut during a recording is both", "control", true, false, key::kR, kCtrl, false, TapVerdict::swallow,
       {"other key", "action record"}},
      {"Control-Escape ends pointing", "control", false, true, key::kEscape, kCtrl, false, TapVerdict::swallow,
       {"cancel pointing"}},
      {"plain Escape while pointing is the overlay's", "control", false, true, key::kEscape, 0, false,
       TapVerdict::pass, {}},
      {"Control-Return while only pointing is nothing", "control", false, true, key::kReturn, kCtrl, false,
       TapVerdict::pass, {}},
  };
  for (const Case& c : cases) {
    // The setting changes while the tap runs, so the second case also shows that "off" takes
    // effect without a restart.
    defaults.set(TapKey::kSettingKey, QString::fromLatin1(c.tapKey));
    // Only the first case starts the tap; later ones use the running one.
    if (!shortcuts.tapRunning()) {
      ASSERT_TRUE(shortcuts.start());
    }
    state(c.recording, c.pointing);
    EXPECT_EQ(keyDown(c.code, c.flags, c.repeat), c.verdict) << c.name;
    EXPECT_EQ(take(), c.calls) << c.name;
  }
}

// While capturing is set, even chords that are claimed pass: the kesp chord with the tap key off,
// and Control-Escape during a recording, which would otherwise discard it.
TEST_F(EventTapTest, NothingIsTakenWhileARecorderCaptures) {
  start(QStringLiteral("off"));
  // A static member, so it outlives the fixture and has to be put back before the test ends.
  Shortcuts::capturing = true;
  EXPECT_EQ(keyDown(key::kF9, kOpt), TapVerdict::pass);
  state(true, false);
  EXPECT_EQ(keyDown(key::kEscape, kCtrl), TapVerdict::pass);
  Shortcuts::capturing = false;
  EXPECT_TRUE(take().isEmpty());
}

TEST_F(EventTapTest, APressARecorderTookNeverFiresTheShortcutItBecame) {
  // The recorder hears the press first, stores it as the record shortcut and
  // stops; the tap hears the same press afterwards on its own connection.
  start(QStringLiteral("control"));
  Shortcuts::capturing = true;
  // The time of the last press the recorder took. The press stamped 1000.250 passes, the one at
  // 1002.0 fires, and the one at 3.0 fires as well although it is earlier, so the rule is more
  // than a plain "not later than".
  Shortcuts::capturedThrough = 1000.250;
  shortcuts.set(Shortcut{key::kF8, kCtrl | flag::kShift}, ShortcutAction::record);
  shortcuts.updateClaims();  // as the launch's onChange does: the new chord is claimed at once
  Shortcuts::capturing = false;
  EXPECT_EQ(keyDown(key::kF8, kCtrl | flag::kShift, false, 1000.250), TapVerdict::pass);
  EXPECT_TRUE(take().isEmpty());
  // The next press of it is the shortcut.
  EXPECT_EQ(keyDown(key::kF8, kCtrl | flag::kShift, false, 1002.0), TapVerdict::swallow);
  EXPECT_EQ(take(), QStringList{"action record"});
  // A clock that went round (a new X server) does not silence the tap.
  EXPECT_EQ(keyDown(key::kF8, kCtrl | flag::kShift, false, 3.0), TapVerdict::swallow);
  EXPECT_EQ(take(), QStringList{"action record"});
  // Static like capturing; left set, it would reach into later tests.
  Shortcuts::capturedThrough.reset();
}

// Holding Control and pressing R is a shortcut, not a tap of Control. The key-down has to mark the
// tap key's logic as no longer clean, or releasing Control could still count as a tap.
TEST_F(EventTapTest, AShortcutSpoilsTheTapOfItsModifier) {
  start(QStringLiteral("control"));
  tapKey.start();
  InputEvent down;
  down.type = EventType::flagsChanged;
  down.keyCode = key::kControl;
  // The flag is derived from the key, as a modifier's own press reports its flag as already down.
  down.flags = platform::modifierFlagOfKey(key::kControl);
  fake.desktop.inject(down);
  // The modifier alone leaves the logic clean, so the change seen below comes from the R press.
  ASSERT_TRUE(tapKey.logic.clean);
  keyDown(key::kR, kCtrl);
  EXPECT_FALSE(tapKey.logic.clean);
}

TEST_F(EventTapTest, ScrollsWhilePointing) {
  start(QStringLiteral("control"));
  // A scroll carries an amount in points or in lines; the tests fill in one and leave the other 0.
  auto scroll = [&](std::uint64_t flags, double points, double lines) {
    InputEvent e;
    e.type = EventType::scrollWheel;
    e.flags = flags;
    e.scrollPointDeltaY = points;
    e.scrollLineDeltaY = lines;
    const TapVerdict v = fake.desktop.inject(e);
    clock.scheduler.drain();
    return v;
  };
  scroll(0, 3, 0);
  EXPECT_TRUE(take().isEmpty()) << "idle: not ours";
  state(false, true);
  scroll(0, 3, 0);
  scroll(0, 0, -2);
  scroll(flag::kCommand, 0, 1);
  // Point amounts are handed on unchanged, while a line counts as 4: -2 lines give -8. With Super
  // held the scroll becomes a zoom, which carries no amount.
  EXPECT_EQ(take(), (QStringList{"scroll 3", "scroll -8", "zoom"}));
  // Asked at the moment of the scroll, so it works without calling updateClaims.
  passThrough = true;
  scroll(0, 3, 0);
  EXPECT_TRUE(take().isEmpty()) << "pass-through: the app scrolls";
}

// The press is held back because it may yet become a drag. Only the release settles that it was a
// click, and then both halves are posted again, so the application gets one press and one release.
TEST_F(EventTapTest, AControlClickThatIsNoDragReachesTheAppOnceAsAControlClick) {
  start(QStringLiteral("control"));
  EXPECT_EQ(mouse(EventType::leftMouseDown, {10, 10}), TapVerdict::swallow);
  EXPECT_EQ(mouse(EventType::leftMouseDragged, {15, 10}), TapVerdict::swallow) << "5 points is still a click";
  EXPECT_EQ(mouse(EventType::leftMouseUp, {15, 10}), TapVerdict::swallow);
  const auto clicks = deliveredClicks();
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].type, EventType::leftMouseDown);
  // The replayed press keeps its own position, not the release's, and the Control flag, so the
  // application still sees a Control-click where it was made.
  EXPECT_EQ(clicks[0].location, QPointF(10, 10));
  EXPECT_EQ(clicks[0].flags & kCtrl, kCtrl);
  EXPECT_EQ(clicks[0].clickState, 1);
  // The marker tells a replayed click from the user's own, whose userData is 0. Exactly two events
  // arrive, so the replay is not held back a second time.
  EXPECT_EQ(clicks[0].userData, Shortcuts::kReplayMarker);
  EXPECT_EQ(clicks[1].type, EventType::leftMouseUp);
  EXPECT_EQ(clicks[1].location, QPointF(15, 10));
  EXPECT_TRUE(take().isEmpty());
  // Back to none, or the next press would be taken as part of this gesture.
  EXPECT_EQ(shortcuts.idleDragState.kind, Shortcuts::IdleDragState::Kind::none);
}

// Six points from the press is where a drag begins; five, in the test before, is still a click.
// The start reports both the press at (10, 10) and the point that crossed the limit, so the part
// moved before the decision is not lost.
TEST_F(EventTapTest, AControlDragOfSixPointsIsAnIdleDragTheAppNeverSees) {
  start(QStringLiteral("control"));
  mouse(EventType::leftMouseDown, {10, 10});
  mouse(EventType::leftMouseDragged, {16, 10});
  mouse(EventType::leftMouseDragged, {30, 10});
  mouse(EventType::leftMouseUp, {30, 10});
  EXPECT_EQ(take(), (QStringList{"drag start 10,10 16,10", "drag move 30", "drag end 30"}));
  EXPECT_TRUE(deliveredClicks().empty());
}

TEST_F(EventTapTest, WhatIsNeverHeldBack) {
  start(QStringLiteral("control"));
  EXPECT_EQ(mouse(EventType::leftMouseDown, {10, 10}, kCtrl, 2), TapVerdict::pass) << "a double click's second";
  // Each press gets its release, so that no gesture runs on into the next check.
  mouse(EventType::leftMouseUp, {10, 10}, kCtrl, 2);
  EXPECT_EQ(mouse(EventType::leftMouseDown, {10, 10}, 0), TapVerdict::pass) << "a plain click";
  mouse(EventType::leftMouseUp, {10, 10}, 0);
  idleDragAllowed = false;
  // Whether an idle drag may start decides what is claimed, so the claims are worked out again
  // after the flag changes.
  state(false, false);
  EXPECT_EQ(mouse(EventType::leftMouseDown, {10, 10}), TapVerdict::pass) << "while a kesp is under way";
  mouse(EventType::leftMouseUp, {10, 10});
  // Three clicks passed through whole: three presses and three releases.
  EXPECT_EQ(deliveredClicks().size(), 6u);
}

TEST_F(EventTapTest, EscapeDropsAHeldBackClickWholeAndCancelsADrag) {
  start(QStringLiteral("control"));
  mouse(EventType::leftMouseDown, {10, 10});
  // The held press has not become a drag yet, so it is dropped without a "drag cancel", and the
  // release that follows is swallowed as well.
  EXPECT_EQ(keyDown(key::kEscape, kCtrl), TapVerdict::swallow);
  EXPECT_EQ(mouse(EventType::leftMouseUp, {10, 10}), TapVerdict::swallow);
  EXPECT_TRUE(deliveredClicks().empty()) << "no release without its press";
  EXPECT_TRUE(take().isEmpty());

  mouse(EventType::leftMouseDown, {10, 10});
  mouse(EventType::leftMouseDragged, {40, 10});
  // During a drag plain Escape is taken too, without Control. Once the drag is gone the same key
  // passes again.
  EXPECT_EQ(keyDown(key::kEscape, 0), TapVerdict::swallow);
  EXPECT_EQ(take(), (QStringList{"drag start 10,10 40,10", "drag cancel"}));
  EXPECT_EQ(keyDown(key::kEscape, 0), TapVerdict::pass) << "afterwards Escape is the app's again";

  // The system switching the tap off cancels a drag and switches it on again.
  mouse(EventType::leftMouseUp, {40, 10});
  mouse(EventType::leftMouseDown, {10, 10});
  mouse(EventType::leftMouseDragged, {40, 10});
  // Throws away the "drag start" entry, leaving only what switching the tap off causes.
  take();
  fake.desktop.disableTaps(EventType::tapDisabledByTimeout);
  clock.scheduler.drain();
  EXPECT_EQ(take(), (QStringList{"drag cancel"}));
  EXPECT_EQ(mouse(EventType::leftMouseDown, {10, 10}, 0), TapVerdict::pass);
  // The plain click above would pass with a dead tap as well; only a swallowed shortcut shows that
  // the tap is back.
  EXPECT_EQ(keyDown(key::kR, kCtrl), TapVerdict::swallow) << "the tap runs again";
}

// A refused start is not final: it tries again after each kTapRetry. The first retry still fails
// for want of the permission, the second succeeds with no further call to start.
TEST_F(EventTapTest, WithoutAccessibilityTheTapWaitsAndRetries) {
  fake.desktop.setGranted(platform::Permission::accessibility, false);
  EXPECT_FALSE(shortcuts.start());
  clock.scheduler.advance(Shortcuts::kTapRetry);
  EXPECT_FALSE(shortcuts.tapRunning());
  fake.desktop.setGranted(platform::Permission::accessibility, true);
  clock.scheduler.advance(Shortcuts::kTapRetry);
  EXPECT_TRUE(shortcuts.tapRunning());
  // The failed attempts left no tap behind; a second one would handle each event twice.
  EXPECT_EQ(fake.desktop.tapCount(), 1u);
}

TEST_F(EventTapTest, TheFallbackHotKeyRule) {
  // The hot key state is shared by the whole process, so it is cleared at both ends of the test.
  resetHotKeyState();
  int fired = 0;
  // The action behind the fallback hot key; fired counts how often a press reaches it.
  hotKeyActions[1] = [&] { ++fired; };
  struct Case {
    const char* name;
    bool tapKeyOff, tapRunning, axNow;
    bool registered;
    const char* line;
  } const cases[] = {
      // Accessibility was there at launch (the first call).
      {"tap key in use", false, true, true, false, ""},
      {"tap key off with the tap", true, true, true, false, ""},
      {"tap key off without the tap", true, false, true, true, "ostrevin: key grab Alt+F9 registered\n"},
      {"Accessibility lost now: kept as it is", false, true, false, true, ""},
      {"back again: removed without a line", false, true, true, false, ""},
  };
  // One state is carried through all the cases, so their order matters. The third registers the
  // key, the fourth keeps it although Accessibility is gone, and the fifth removes it once the tap
  // runs with the tap key in use.
  HotKeyFallback state;
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    updateF9(state, shortcuts, c.tapKeyOff, c.tapRunning, c.axNow);
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake.desktop.hotKeyRegistered(key::kF9, hotkeymod::kOption), c.registered) << c.name;
    EXPECT_EQ(line, c.line) << c.name;
  }
  // After the last case nothing is registered, so the press finds no hot key and fired stays 0.
  EXPECT_TRUE(fake.desktop.pressHotKey(key::kF9, hotkeymod::kOption) == false);

  // Missing at launch: registered for good, for the default even when the action was cleared.
  HotKeyFallback launchedWithout;
  shortcuts.set(std::nullopt, ShortcutAction::kesp);
  updateF9(launchedWithout, shortcuts, false, false, false);
  updateF9(launchedWithout, shortcuts, false, true, true);
  EXPECT_TRUE(fake.desktop.hotKeyRegistered(key::kF9, hotkeymod::kCommand));
  ASSERT_TRUE(fake.desktop.pressHotKey(key::kF9, hotkeymod::kCommand));
  // The action runs from the scheduler, not inside the press, so the count is right only after
  // draining.
  clock.scheduler.drain();
  EXPECT_EQ(fired, 1);

  // A chord another program holds: the failure line, and the next call tries again.
  HotKeyFallback taken;
  shortcuts.set(Shortcut{key::kF8, kOpt, OptionSide::any}, ShortcutAction::kesp);
  fake.desktop.takeHotKey(key::kF8, hotkeymod::kOption);
  testing::internal::CaptureStderr();
  updateF9(taken, shortcuts, false, false, false);
  // A failed registration is not remembered as done, so the same call tries again and prints its
  // line a second time.
  updateF9(taken, shortcuts, false, false, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ostrevin: key grab Alt+F8 FAILED to register (taken by another app?)\n"
            "ostrevin: key grab Alt+F8 FAILED to register (taken by another app?)\n");
  resetHotKeyState();
}

// A claimed click waits for this program before any application gets it, so
// Control-clicks are claimed only while a recording draws with them; one that
// may begin an idle drag is held by the input layer, which never waits for
// this program; otherwise the application has the click at once.
TEST_F(EventTapTest, ControlClicksAreClaimedOnlyWhileOneMayBecomeOurs) {
  struct Case {
    const char* name;
    bool idleDrag, rec;
    bool decidedHere, heldForADrag;
  } const cases[] = {
      {"idle drag off", false, false, false, false},
      {"idle drag may start", true, false, false, true},
      {"recording draws with clicks", false, true, true, false},
      {"recording, where no idle drag starts", true, true, true, false},
  };
  start(QStringLiteral("control"));
  for (const Case& c : cases) {
    idleDragAllowed = c.idleDrag;
    state(c.rec, false);
    // The two claims exclude each other: when a recording is on and a drag would be allowed, the
    // recording wins and only the click claim is set.
    EXPECT_EQ(!shortcuts.claimedClickModifiers().empty(), c.decidedHere) << c.name;
    EXPECT_EQ(!shortcuts.claimedDragModifiers().empty(), c.heldForADrag) << c.name;
  }
  // Unclaimed, a Control-click reaches the application as it was made, once.
  idleDragAllowed = false;
  state(false, false);
  // The fake's list spans the whole test, so the click is found by its place after what was there
  // before.
  const std::size_t before = deliveredClicks().size();
  mouse(EventType::leftMouseDown, {10, 10});
  mouse(EventType::leftMouseUp, {10, 10});
  const auto clicks = deliveredClicks();
  ASSERT_EQ(clicks.size(), before + 2);
  EXPECT_EQ(clicks[before].userData, 0) << "the user's own click, not a replayed one";
}
