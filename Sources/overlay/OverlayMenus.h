#pragma once

#include "kesp/Context.h"
#include "overlay/OverlayRules.h"

#include <QRectF>

#include <chrono>
#include <cstdint>
#include <vector>

// Another program's open menu while the person points: a GTK menu holds the
// pointer and the keyboard for as long as it is open, so the overlay reads
// its items, closes it, and offers the items as they were.
namespace OpenMenus {

// The longest the items of the open menus are read for, and each probe's
// Accessibility time-out.
constexpr auto kReadBudget = std::chrono::milliseconds(500);
constexpr auto kProbeTimeout = std::chrono::milliseconds(100);

struct Menu {
  std::int32_t pid = 0;
  QRectF frame;  // global top-left points
};

// The pop-up menus of other programs on screen now, front first (wider
// than 20 and taller than 10 points).
std::vector<Menu> ofOthers(std::int32_t ownPid);

// The titled menu items of `app` inside the given menu rectangles, top to
// bottom, each frame once: each rectangle is probed down its middle from 3
// points below its top; an item found is taken and the probe goes on 1
// point below it, anything else moves it 4 points down. All probing stops
// after `kReadBudget`.
std::vector<Target> openMenuItems(const AXElement& app, const std::vector<QRectF>& rects);

}  // namespace OpenMenus
