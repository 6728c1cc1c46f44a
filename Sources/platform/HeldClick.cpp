/*
 * Decides event by event whether a held left press is a click or a drag. The only state is the
 * caller's HeldClick, so the same one must be passed for each event, in order of arrival. A
 * claimed press makes it pending, enough movement dragging, Escape dropped, and the release clears
 * it.
 */
#include "platform/HeldClick.h"

#include <algorithm>
#include <cmath>

namespace platform {

HeldClickStep heldClickStep(HeldClick& held, const DragClaim& claim, const InputEvent& event) {
  using Phase = HeldClick::Phase;
  switch (event.type) {
    case EventType::keyDown:
      if (event.keyCode != key::kEscape || held.phase != Phase::pending) return HeldClickStep::pass;
      // Not back to none: the button is still down, and its later moves and release would pass to
      // an application that never got the press.
      held.phase = Phase::dropped;
      return HeldClickStep::drop;
    case EventType::leftMouseDown: {
      // Events this program posted (a replayed click among them) are never
      // held, nor is the second press of a double click, which belongs to
      // the application that had the first.
      if (held.phase != Phase::none || event.userData != 0 || event.clickState > 1) return HeldClickStep::pass;
      // Caps Lock and the device bits are masked off, so Shift with Caps Lock on still matches a
      // set of Shift alone, but Shift with Option does not.
      const std::uint64_t mods = event.flags & flag::kShortcutMask;
      const auto& sets = claim.modifierSets;
      if (std::find(sets.begin(), sets.end(), mods) == sets.end()) return HeldClickStep::pass;
      held = {Phase::pending, event.location, event.flags};
      return HeldClickStep::hold;
    }
    case EventType::leftMouseDragged:
      switch (held.phase) {
        case Phase::none: return HeldClickStep::pass;
        case Phase::pending: {
          const QPointF d = event.location - held.start;
          // Straight-line distance from the press: with a claim of 6, an offset of (3, 4) is 5 and
          // waits, while (4, 5) is about 6.4 and begins the drag.
          if (std::hypot(d.x(), d.y()) < claim.distance) return HeldClickStep::wait;
          held.phase = Phase::dragging;
          return HeldClickStep::beginDrag;
        }
        case Phase::dragging: return HeldClickStep::drag;
        case Phase::dropped: return HeldClickStep::wait;
      }
      return HeldClickStep::pass;
    case EventType::leftMouseUp: {
      const Phase was = held.phase;
      if (was == Phase::none) return HeldClickStep::pass;
      held = {};
      return was == Phase::pending ? HeldClickStep::replay : was == Phase::dragging ? HeldClickStep::endDrag : HeldClickStep::wait;
    }
    default:
      return HeldClickStep::pass;
  }
}

}  // namespace platform
