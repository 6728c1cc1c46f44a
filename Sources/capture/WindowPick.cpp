/*
 * Chooses a window from a front-to-back list by tests that grow looser: usable windows first, then
 * either the largest, or the one matching the focused frame, or the first that is neither a strip
 * nor far smaller than that frame. A separate check compares a picture's shape with a frame.
 */
#include "capture/WindowPick.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMinAlpha = 0.01;
constexpr double kMinSide = 40;      // points; a window must be larger on both sides
constexpr double kMatchSlack = 4;    // points of difference that still match the focused frame
constexpr double kStripShortSide = 100;
constexpr double kStripAspect = 8;
constexpr double kMinShare = 0.25;   // of the focused frame's width and height
constexpr int kMinImageSide = 20;    // pixels
constexpr double kAspectSlack = 0.25;

bool isCandidate(const ListedWindow& w) {
  return w.alpha > kMinAlpha && w.frame.width() > kMinSide && w.frame.height() > kMinSide;
}

bool matches(const QRectF& a, const QRectF& b) {
  return std::abs(a.left() - b.left()) <= kMatchSlack && std::abs(a.top() - b.top()) <= kMatchSlack &&
         std::abs(a.width() - b.width()) <= kMatchSlack && std::abs(a.height() - b.height()) <= kMatchSlack;
}

}  // namespace

bool isStrip(const QRectF& r) {
  const double shorter = std::min(r.width(), r.height());
  const double longer = std::max(r.width(), r.height());
  // Avoids dividing by zero or by a sliver: 1200 by 0.5 counts as 1200, not 2400.
  const double aspect = shorter <= 1 ? longer : longer / shorter;
  // 1000 by 90 has a ratio of 11.1 and is a strip; 700 by 90 has 7.8 and is not.
  return shorter < kStripShortSide && aspect > kStripAspect;
}

std::optional<ListedWindow> pickWindow(const std::vector<ListedWindow>& windows, std::optional<QRectF> axFrame,
                                       bool largest) {
  std::vector<const ListedWindow*> candidates;
  for (const ListedWindow& w : windows)
    if (isCandidate(w)) candidates.push_back(&w);
  if (candidates.empty()) return std::nullopt;

  if (largest) {
    const ListedWindow* best = candidates.front();
    // The strict comparison keeps the front-most of equally large windows.
    for (const ListedWindow* w : candidates)
      if (w->frame.width() * w->frame.height() > best->frame.width() * best->frame.height()) best = w;
    return *best;
  }

  // This comes before the strip test, so a focused window that is itself a strip can still be
  // chosen.
  if (axFrame) {
    for (const ListedWindow* w : candidates)
      if (matches(w->frame, *axFrame)) return *w;
  }

  // A focused frame that is itself a bar, or has no area, says nothing about
  // the size of the document window.
  const bool sizeTest = axFrame && !isStrip(*axFrame) && axFrame->width() > 0 && axFrame->height() > 0;
  for (const ListedWindow* w : candidates) {
    if (isStrip(w->frame)) continue;
    // With a focused frame of 1200 by 800, a window of 300 by 200 passes and one 299 wide does
    // not.
    if (sizeTest && (w->frame.width() < axFrame->width() * kMinShare || w->frame.height() < axFrame->height() * kMinShare))
      continue;
    return *w;
  }
  return std::nullopt;
}

bool imageFits(int width, int height, const QRectF& frame) {
  if (width <= kMinImageSide || height <= kMinImageSide) return false;
  if (!(frame.width() > 0) || !(frame.height() > 0)) return false;
  const double picture = static_cast<double>(width) / height;
  const double window = frame.width() / frame.height();
  // Comparing ratios leaves out the pixel scale: 1600 by 1200 pixels for an 800 by 600 frame gives
  // a difference of 0.
  return std::abs(picture / window - 1) < kAspectSlack;
}
