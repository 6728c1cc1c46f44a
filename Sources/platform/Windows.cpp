/*
 * Shares one reading of the desk among nested moments on a thread, and converts between top-left
 * and bottom-left coordinates. Backends pass their reads through DeskMoment, which caches the
 * results in thread-local state until the outermost moment ends.
 */
#include "platform/Windows.h"

namespace platform {

namespace {

struct DeskReading {
  int depth = 0;
  std::optional<std::vector<WindowInfo>> windows;
  std::optional<std::vector<WindowInfo>> allWindows;
  std::optional<QPointF> pointer;
};
thread_local DeskReading deskReading;

}  // namespace

DeskMoment::DeskMoment() {
  // The depth is raised first, so active() is already true inside the backend's hook.
  if (++deskReading.depth == 1) Windows::shared().deskMomentBegins();
}

DeskMoment::~DeskMoment() {
  // Only the outermost moment clears the readings; otherwise an inner one would make the outer
  // read the desk afresh.
  if (--deskReading.depth > 0) return;
  Windows::shared().deskMomentEnds();
  deskReading.windows.reset();
  deskReading.allWindows.reset();
  deskReading.pointer.reset();
}

std::vector<WindowInfo> DeskMoment::windowList(const std::function<std::vector<WindowInfo>()>& read) {
  if (deskReading.depth == 0) return read();
  // An empty list is still a reading and is not asked for again.
  if (!deskReading.windows) deskReading.windows = read();
  return *deskReading.windows;
}

std::vector<WindowInfo> DeskMoment::allWindows(const std::function<std::vector<WindowInfo>()>& read) {
  if (deskReading.depth == 0) return read();
  if (!deskReading.allWindows) deskReading.allWindows = read();
  return *deskReading.allWindows;
}

bool DeskMoment::active() { return deskReading.depth > 0; }

QPointF DeskMoment::pointer(const std::function<QPointF()>& read) {
  if (deskReading.depth == 0) return read();
  if (!deskReading.pointer) deskReading.pointer = read();
  return *deskReading.pointer;
}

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
  // The bottom edge becomes the new y: with a height of 1080, a rectangle at y 100 and 200 tall
  // lands at 780.
  return {r.x(), primaryDisplayHeight() - (r.y() + r.height()), r.width(), r.height()};
}

QPointF mouseLocation() {
  const QPointF p = Windows::shared().pointer();
  return {p.x(), primaryDisplayHeight() - p.y()};
}

}  // namespace platform
