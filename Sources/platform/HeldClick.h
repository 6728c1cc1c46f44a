#pragma once

#include "platform/Input.h"

#include <QPointF>

#include <cstdint>

namespace platform {

// A left press held back under a `DragClaim` to see whether it becomes a
// drag. The input layer keeps one and steps it with `heldClickStep` as the
// events arrive, on its own thread: nothing in it waits for the main thread.
struct HeldClick {
  enum class Phase {
    none,      // nothing held
    pending,   // a press held back, not yet moved the claim's distance
    dragging,  // the held press became a drag
    dropped,   // Escape dropped the held press; its release goes nowhere
  };
  Phase phase = Phase::none;
  QPointF start;            // where the press was
  std::uint64_t flags = 0;  // the press's modifier flags
};

// What becomes of one event, and what the input layer does about it.
enum class HeldClickStep {
  pass,       // not ours: it goes on as it came
  hold,       // a press held back: the application does not get it (yet)
  wait,       // swallowed, nothing more to do
  beginDrag,  // the held press moved far enough: a drag begins, swallowed
  drag,       // a further move of the drag, swallowed
  endDrag,    // the drag's release, swallowed
  replay,     // released before it was a drag: the click goes to the application now
  drop,       // Escape dropped the held press (the Escape itself goes on)
};

// Steps `held` by one left-button event or key-down under `claim`.
HeldClickStep heldClickStep(HeldClick& held, const DragClaim& claim, const InputEvent& event);

}  // namespace platform
