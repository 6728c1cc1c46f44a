#pragma once

#include "platform/Accessibility.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// What the user picked while pointing. All positions are in global top-left
// screen points. A pick of kind window is what the overlay hands back for the
// whole window; the application makes such picks itself too, with an
// `element` text and every other field absent, empty or false.
struct Picked {
  enum class Kind { point, region, window };

  Kind kind = Kind::window;
  std::optional<QPointF> point;
  // The pointed element's frame for a point pick, the dragged region for a region pick.
  std::optional<QRectF> rect;
  // What was pointed at; for a recording a label that begins with "a recording".
  std::optional<QString> element;
  std::optional<QString> axPath;
  // The readable items under the pick and their rectangles, in the same order.
  QStringList items;
  std::vector<QRectF> itemRects;
  // The Accessibility element under the point; null when none.
  platform::ax::Element axElement;
  // The web component under the pointer.
  std::optional<QString> dom;
  // Pen strokes, each a list of points.
  std::vector<std::vector<QPointF>> ink;
  // Extra rectangles.
  std::vector<QRectF> boxes;
  bool casual = false;
  std::optional<std::int64_t> clickHost;
  // The window pointed at: its owner's process id and window number.
  std::optional<std::pair<pid_t, std::uint32_t>> targetWindow;
};
