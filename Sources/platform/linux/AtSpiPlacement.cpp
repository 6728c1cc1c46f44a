/*
 * Relates the sizes and positions a toolkit reports to where the window server put its windows. A
 * window is first matched to a client area, that area then gives the point where its content
 * starts, and that point serves to judge which coordinates the application reports. The functions
 * keep no state, and comparisons allow for rounding.
 */
#include "platform/linux/AtSpiPlacement.h"

#include <cmath>

namespace platform::linux_x11 {

namespace {

// A toolkit's margins around its window (shadows and resize borders) are
// at most this wide on each side.
constexpr double kMaxToolkitMargin = 96;
// Toolkits and the X server round to whole pixels.
constexpr double kSamePlace = 2;

bool near(QPointF a, QPointF b) { return std::abs(a.x() - b.x()) <= kSamePlace && std::abs(a.y() - b.y()) <= kSamePlace; }

// For a frame 800 wide, areas from 798 to 992 wide pass; the height must pass the same test.
bool holds(const QRectF& area, QSizeF frame) {
  const double dw = area.width() - frame.width(), dh = area.height() - frame.height();
  return dw >= -kSamePlace && dh >= -kSamePlace && dw <= 2 * kMaxToolkitMargin && dh <= 2 * kMaxToolkitMargin;
}

}  // namespace

std::optional<std::size_t> matchClientArea(const std::vector<ClientArea>& areas, const QString& title, QSizeF frameSize) {
  if (frameSize.width() <= 0 || frameSize.height() <= 0) return std::nullopt;
  std::optional<std::size_t> best;
  bool bestTitled = false;
  double bestSlack = 0;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const ClientArea& a = areas[i];
    if (!holds(a.area, frameSize)) continue;
    const bool titled = !title.isEmpty() && a.title == title;
    const double slack = std::abs(a.area.width() - frameSize.width()) + std::abs(a.area.height() - frameSize.height());
    // A matching title beats a closer size. The strict comparison keeps the earlier area on a tie,
    // which is the front-most.
    if (!best || (titled && !bestTitled) || (titled == bestTitled && slack < bestSlack)) {
      best = i;
      bestTitled = titled;
      bestSlack = slack;
    }
  }
  return best;
}

QPointF contentOrigin(const ClientArea& a, QSizeF frameSize) {
  if (const auto& m = a.toolkitMargins) {
    const double w = a.area.width() - m->left() - m->right(), h = a.area.height() - m->top() - m->bottom();
    // Named margins count only if they explain the size difference: 852 less 26 on each side fits
    // a frame 800 wide.
    if (std::abs(w - frameSize.width()) <= kSamePlace && std::abs(h - frameSize.height()) <= kSamePlace) {
      return a.area.topLeft() + QPointF(m->left(), m->top());
    }
  }
  // A difference of 25 moves the corner in by 12; an area slightly smaller than the frame gives 0,
  // not a negative offset.
  const double dx = std::max(0.0, std::floor((a.area.width() - frameSize.width()) / 2));
  const double dy = std::max(0.0, std::floor((a.area.height() - frameSize.height()) / 2));
  return a.area.topLeft() + QPointF(dx, dy);
}

Coords coordsFrom(const QRectF& screen, const std::optional<QRectF>& window, QPointF origin) {
  const bool atPlace = near(screen.topLeft(), origin);
  const bool atCorner = near(screen.topLeft(), QPointF(0, 0));
  if (atPlace && atCorner) return Coords::unknown;
  if (atPlace) return Coords::screen;
  if (window && near(window->topLeft(), screen.topLeft())) return Coords::window;
  return Coords::screen;
}

}  // namespace platform::linux_x11
