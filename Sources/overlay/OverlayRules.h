#pragma once

#include "platform/MainQueue.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

// The rules of pointing that need no window: what counts as the target under
// a point, which items lie inside a box, when a hover or an item read may run
// again, and the short texts drawn with items. Positions are global top-left
// points; times come from the shared scheduler's clock.

// "Long ago": every interval measured from it has passed.
constexpr platform::Millis kDistantPast{std::numeric_limits<std::int64_t>::min() / 4};

// A named rectangle handed to the overlay instead of Accessibility (an open
// menu's items, design-tool layers, three.js objects).
struct Target {
  QString name;
  QRectF rect;
  friend bool operator==(const Target&, const Target&) = default;
};

// A readable item of a region: its label and frame.
struct RegionItem {
  QString label;
  QRectF rect;
  friend bool operator==(const RegionItem&, const RegionItem&) = default;
};

// Hit tests are throttled so that a moving pointer never queues them: at most
// one per `kHoverMinInterval`, and none within the same-point limit for a
// point less than 2 points from the last.
constexpr auto kHoverMinInterval = std::chrono::milliseconds(16);
constexpr auto kExtSamePointLimit = std::chrono::milliseconds(50);
constexpr auto kOwnSamePointLimit = std::chrono::milliseconds(40);
constexpr double kSamePointDistance = 2;

struct HoverThrottle {
  std::optional<QPointF> lastPt;
  platform::Millis lastAt = kDistantPast;
  // True (and remembers p and now) when a hit test may run at p.
  bool allow(QPointF p, platform::Millis now, platform::Millis samePointLimit);
  // The last refusal was for the interval alone: a new point, looked at too soon.
  bool heldBack = false;
  void reset() { lastPt.reset(); }
};

// The caller-supplied target under p: the first containing one in list order
// when `inOrder`, else the containing one of smallest area (earlier wins a tie).
std::optional<Target> targetUnder(const std::vector<Target>& targets, bool inOrder, QPointF p);

// Two rectangles are one item place when their outward-rounded rectangles agree.
bool samePlace(const QRectF& a, const QRectF& b);
// The items whose centre lies in `box` and whose area is at most 1.2 × the
// box's, one per place, in their order.
std::vector<RegionItem> inRegion(const std::vector<RegionItem>& items, const QRectF& box);
// The ordered targets inside `box` as items (none unless `inOrder`); a
// container gives way to its contents ("Title in Header" drops "Header").
std::vector<RegionItem> regionTargets(const std::vector<Target>& targets, bool inOrder, const QString& role,
                                      const QRectF& box);
// New items first, then older ones at new places, while fewer than 60.
constexpr std::size_t kMergedItemsLimit = 60;
std::vector<RegionItem> mergeItems(const std::vector<RegionItem>& newer, const std::vector<RegionItem>& older);

// Item reads while dragging: none for boxes under 16 points, and a new pass
// only once an edge moved 12 points and 0.08 s passed (unless forced).
constexpr double kPassMinSide = 16;
constexpr double kPassEdgeMove = 12;
constexpr auto kPassInterval = std::chrono::milliseconds(80);
bool edgesMoved(const QRectF& a, const QRectF& b, double by);
bool passDue(const QRectF& box, const std::optional<QRectF>& lastFor, platform::Millis lastAt, platform::Millis now,
             bool force);

// The name inside a label's apostrophes, before " in ": "AXButton 'Save in Toolbar'" gives "Save".
QString shortName(const QString& label);
// The tag drawn beside an item, in the words a person reads: its role's
// word and its short name ("button 'Save'" for "AXButton 'Save in Toolbar'").
QString itemTag(const QString& label);
// The last `max` characters of a trimmed text, from a word boundary, after "…".
QString tail(const QString& text, int max);

// A click on a large untitled container counts as a point on a canvas.
bool isCanvas(int depth, const std::optional<QRectF>& highlight, const QString& label, const QRectF& activeFrame);

// The label of a region pick: "region (3 items)".
QString regionElement(std::size_t count);
// The count drawn at a dragged box: "3 items".
QString itemCount(std::size_t count);
// The box spanned by two points.
QRectF spanned(QPointF a, QPointF b);
