// Ink: strokes drawn with the draw modifier, shown as strips and carried into the pick.
#include "overlay/Overlay.h"
#include "platform/Windows.h"
#include "ui/KespView.h"

#include <cmath>

namespace {

// Points closer than this to the last one add nothing to a stroke.
constexpr double kInkMinStep = 1;
// A first move this long hands the stroke to a new recording at once.
constexpr double kHandOffMove = 3;

}  // namespace

void Overlay::showInk() {
  // In live mode the strip views show the recording's strokes instead.
  if (live) return;
  for (const auto& strips : stripViews) {
    if (strips) strips->setStrokes(ink);
  }
}

void Overlay::undoInk() {
  // While the draw modifier is held a stroke waits with its first point
  // only: that is the press of the modifier (Control when it is also the
  // undo chord's), not a stroke drawn, so undo takes the one before it.
  if (inking && !ink.empty() && ink.back().size() < 2) ink.pop_back();
  if (!ink.empty()) {
    ink.pop_back();
    if (live) onUndo();
  }
  if (inking) ink.push_back({platform::Windows::shared().pointer()});
  showInk();
}

void Overlay::shift(bool down, QPointF p) {
  if (passThrough || down == inking) return;
  if (down) {
    if (dragStart) return;
    inking = true;
    if (live) {
      chain.clear();
      highlight.reset();
    }
    ink.push_back({p});
  } else {
    inking = false;
    if (!ink.empty() && ink.back().size() < 2) ink.pop_back();
    hover(p);
  }
  showInk();
  redraw();
}

void Overlay::inkTo(QPointF p) {
  if (live || !inking || ink.empty() || ink.back().empty()) return;
  auto& stroke = ink.back();
  const QPointF step = p - stroke.back();
  const double d = std::hypot(step.x(), step.y());
  if (d < kInkMinStep) return;
  if (onRecord && (stroke.size() > 1 || d >= kHandOffMove)) {
    // Drawing while a recording can start makes the stroke the recording's
    // first: the recorder carries it on from here.
    inking = false;
    quietTapKey();
    std::vector<QPointF> carried = std::move(ink.back());
    carried.push_back(p);
    ink.pop_back();
    showInk();
    onRecord();
    carryStroke(carried);
    return;
  }
  stroke.push_back(p);
  showInk();
}
