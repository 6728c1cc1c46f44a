// Ink: strokes drawn with the draw modifier, shown as strips and carried into the pick.
#include "overlay/Overlay.h"

#include <cmath>

namespace {

// Points closer than this to the last one add nothing to a stroke.
constexpr double kInkMinStep = 1;

}  // namespace

void Overlay::showInk() { redraw(); }

void Overlay::undoInk() {
  if (inking) {
    inking = false;
    if (!ink.empty()) ink.pop_back();
  } else if (!ink.empty()) {
    ink.pop_back();
  } else {
    return;
  }
  if (live) onUndo();
  showInk();
}

void Overlay::shift(bool down, QPointF p) {
  if (panels.empty() || passThrough) return;
  if (down == inking) return;
  if (down) {
    inking = true;
    chain.clear();
    highlight.reset();
    ownChainMeta.clear();
    ink.push_back({p});
    showInk();
    return;
  }
  inking = false;
  if (!ink.empty() && ink.back().size() < 2) ink.pop_back();
  showInk();
  hover(p);
}

void Overlay::inkTo(QPointF p) {
  if (!inking || ink.empty()) return;
  auto& stroke = ink.back();
  if (!stroke.empty()) {
    const QPointF d = p - stroke.back();
    if (std::hypot(d.x(), d.y()) < kInkMinStep) return;
  }
  stroke.push_back(p);
  showInk();
}
