// The rule by which the input layer decides a Control-click that may begin
// an idle drag, without asking the main thread: which presses it holds, when
// a held press becomes a drag, and what becomes of its release and of Escape.
#include "platform/HeldClick.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;
using Phase = HeldClick::Phase;
using Step = HeldClickStep;

namespace {

// The one modifier the rows build on: a row that adds another flag shows whether that flag breaks
// the match or is ignored.
constexpr std::uint64_t kHeldCtrl = flag::kControl;
// Holds presses made with Control alone and turns them into a drag 6 points away. The last value
// is the replayMarker: a press that carries it in userData passes even though it otherwise
// matches.
const DragClaim kHeldClaim{{kHeldCtrl}, 6, 0x4f535452};

// The defaults describe exactly the press that is held: Control, a single click, no marker. Each
// row therefore spells out only the argument in which it departs from that.
InputEvent heldEv(EventType type, QPointF at = {10, 10}, std::uint64_t flags = kHeldCtrl, std::int64_t clicks = 1,
              std::int64_t userData = 0) {
  InputEvent e;
  e.type = type;
  e.location = at;
  e.flags = flags;
  e.clickState = clicks;
  e.userData = userData;
  return e;
}

// Sets no flags, so the Escape row shows that a held click is dropped without the key event itself
// reporting Control.
InputEvent heldKey(std::uint16_t code) {
  InputEvent e;
  e.type = EventType::keyDown;
  e.keyCode = code;
  return e;
}

}  // namespace

// Each row starts from its own phase, feeds one event and checks both the step returned and the
// phase left behind. Rows do not build on each other, so they can be added or moved freely.
TEST(HeldClick, EachEventInEachPhase) {
  // Rows that pass expect Phase::none afterwards, so this also relies on a default HeldClick
  // starting in that phase.
  const HeldClick none;
  // The press sits at (10, 10) in each of the three states, so distances can be read off the rows:
  // (14, 14) is 4 across and 4 down, about 5.66 points and still a click, while (10, 16) is
  // exactly 6 and already a drag.
  const HeldClick pending{Phase::pending, {10, 10}, kHeldCtrl};
  const HeldClick dragging{Phase::dragging, {10, 10}, kHeldCtrl};
  const HeldClick dropped{Phase::dropped, {10, 10}, kHeldCtrl};
  struct Case {
    const char* name;
    HeldClick before;
    InputEvent event;
    Step step;
    Phase after;
  } const cases[] = {
      {"a Control press is held", none, heldEv(EventType::leftMouseDown), Step::hold, Phase::pending},
      {"Control with Caps Lock is still Control alone", none,
       heldEv(EventType::leftMouseDown, {10, 10}, kHeldCtrl | flag::kCapsLock), Step::hold, Phase::pending},
      {"a plain press passes", none, heldEv(EventType::leftMouseDown, {10, 10}, 0), Step::pass, Phase::none},
      {"Control-Shift is not Control alone", none, heldEv(EventType::leftMouseDown, {10, 10}, kHeldCtrl | flag::kShift),
       Step::pass, Phase::none},
      {"a double click's second press passes", none, heldEv(EventType::leftMouseDown, {10, 10}, kHeldCtrl, 2), Step::pass,
       Phase::none},
      {"a replayed press passes", none, heldEv(EventType::leftMouseDown, {10, 10}, kHeldCtrl, 1, kHeldClaim.replayMarker),
       Step::pass, Phase::none},
      {"a press while one is held passes", pending, heldEv(EventType::leftMouseDown), Step::pass, Phase::pending},
      {"moves and releases of nothing held pass", none, heldEv(EventType::leftMouseDragged), Step::pass, Phase::none},
      {"a release of nothing held passes", none, heldEv(EventType::leftMouseUp), Step::pass, Phase::none},
      {"5 points is still a click", pending, heldEv(EventType::leftMouseDragged, {15, 10}), Step::wait, Phase::pending},
      {"under 6 points on a slant is still a click", pending, heldEv(EventType::leftMouseDragged, {14, 14}), Step::wait,
       Phase::pending},
      {"6 points begins the drag", pending, heldEv(EventType::leftMouseDragged, {10, 16}), Step::beginDrag,
       Phase::dragging},
      {"the drag goes on", dragging, heldEv(EventType::leftMouseDragged, {40, 10}), Step::drag, Phase::dragging},
      {"even back where it began", dragging, heldEv(EventType::leftMouseDragged, {10, 10}), Step::drag, Phase::dragging},
      {"a click released before it was a drag is replayed", pending, heldEv(EventType::leftMouseUp, {14, 10}),
       Step::replay, Phase::none},
      {"the drag's release ends it", dragging, heldEv(EventType::leftMouseUp, {40, 10}), Step::endDrag, Phase::none},
      {"Escape drops a held click", pending, heldKey(key::kEscape), Step::drop, Phase::dropped},
      {"other keys leave it held", pending, heldKey(key::kA), Step::pass, Phase::pending},
      {"Escape during a drag is the taps' to handle", dragging, heldKey(key::kEscape), Step::pass, Phase::dragging},
      {"a dropped click's moves go nowhere", dropped, heldEv(EventType::leftMouseDragged, {40, 10}), Step::wait,
       Phase::dropped},
      {"and its release neither", dropped, heldEv(EventType::leftMouseUp), Step::wait, Phase::none},
      {"scrolls are not its business", pending, heldEv(EventType::scrollWheel), Step::pass, Phase::pending},
  };
  for (const Case& c : cases) {
    // heldClickStep changes the state it is given, and several rows start from the same one, so
    // each works on a copy.
    HeldClick held = c.before;
    // This call also moves the phase on, so the check of held.phase has to come after it.
    EXPECT_EQ(heldClickStep(held, kHeldClaim, c.event), c.step) << c.name;
    EXPECT_EQ(held.phase, c.after) << c.name;
  }
}

// Unlike the table above, this runs several events through one HeldClick, to show what it
// remembers between them.
TEST(HeldClick, AHeldPressKeepsWhereAndHowItWasMadeAndNoClaimHoldsNothing) {
  HeldClick held;
  // The device flag beside Control does not stop the match, yet it must survive in held.flags. The
  // rest of the sequence needs a held press, hence the assertion.
  ASSERT_EQ(heldClickStep(held, kHeldClaim, heldEv(EventType::leftMouseDown, {3, 4}, kHeldCtrl | flag::kLeftControlDevice)),
            Step::hold);
  EXPECT_EQ(held.start, QPointF(3, 4));
  EXPECT_EQ(held.flags, kHeldCtrl | flag::kLeftControlDevice) << "the replay presses what the user held";
  // The distance counts from the press, not from the last move.
  EXPECT_EQ(heldClickStep(held, kHeldClaim, heldEv(EventType::leftMouseDragged, {7, 4})), Step::wait);
  // From the press at x = 3 this is 6 points, enough to begin. Counted from the last move at x = 7
  // it would be 2 and would still wait.
  EXPECT_EQ(heldClickStep(held, kHeldClaim, heldEv(EventType::leftMouseDragged, {9, 4})), Step::beginDrag);

  HeldClick idle;
  // A default claim lists no flag combination, so no press can match it. The pass leaves idle
  // unheld, which lets the next claim start from the same object.
  EXPECT_EQ(heldClickStep(idle, DragClaim{}, heldEv(EventType::leftMouseDown)), Step::pass);
  const DragClaim wider{{kHeldCtrl, kHeldCtrl | flag::kOption}, 20, 1};
  // Matches the second combination listed; under kHeldClaim, which lists Control alone, the added
  // Option would make it pass.
  EXPECT_EQ(heldClickStep(idle, wider, heldEv(EventType::leftMouseDown, {0, 0}, kHeldCtrl | flag::kOption)), Step::hold);
  // 19 points is well past the 6 of kHeldClaim but short of this claim's 20, so the limit comes
  // from the claim handed in.
  EXPECT_EQ(heldClickStep(idle, wider, heldEv(EventType::leftMouseDragged, {0, 19})), Step::wait) << "its own distance";
}
