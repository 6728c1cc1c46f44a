#include "platform/Windows.h"

namespace platform {

double primaryDisplayHeight() {
  const auto displays = Windows::shared().displays();
  return displays.empty() ? 0.0 : displays.front().frame.height();
}

std::vector<QRectF> activeDisplayBounds() {
  std::vector<QRectF> out;
  for (const auto& d : Windows::shared().displays()) out.push_back(d.frame);
  return out;
}

QPointF toTopLeft(QPointF p) { return {p.x(), primaryDisplayHeight() - p.y()}; }

QRectF toCocoa(const QRectF& r) {
  return {r.x(), primaryDisplayHeight() - (r.y() + r.height()), r.width(), r.height()};
}

QPointF mouseLocation() {
  const QPointF p = Windows::shared().pointer();
  return {p.x(), primaryDisplayHeight() - p.y()};
}

}  // namespace platform
