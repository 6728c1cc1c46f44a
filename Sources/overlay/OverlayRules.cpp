/*
 * Pure decisions for pointing and dragging: geometry, timing and label text, with nothing read
 * from a window. A hover passes the throttle before a hit test runs, or is matched against
 * caller-supplied targets. For a dragged box, `passDue` says when to read items again,
 * `mergeItems` joins the results with those known, and `inRegion` cuts them to the current box.
 * Only `HoverThrottle` keeps state between calls; the rest work on their arguments alone.
 */
#include "overlay/OverlayRules.h"

#include "records/RoleWords.h"

#include <QStringList>

#include <cmath>

namespace {

double area(const QRectF& r) { return r.width() * r.height(); }

// Rounds outward, so edges at 10.2 and 19.5 become 10 and 20 and the result never loses part of
// `r`.
QRectF integral(const QRectF& r) {
  const double x0 = std::floor(r.left()), y0 = std::floor(r.top());
  const double x1 = std::ceil(r.right()), y1 = std::ceil(r.bottom());
  return {x0, y0, x1 - x0, y1 - y0};
}

// Inside a box, edges included, as a rectangle test of the window server does.
bool holds(const QRectF& box, QPointF p) {
  return p.x() >= box.left() && p.x() <= box.right() && p.y() >= box.top() && p.y() <= box.bottom();
}

// The centre test lets an item stick out over the edge; the area limit keeps out a large container
// that merely happens to be centred in the box. A 100 by 100 box takes items up to 12000 in area.
bool inBox(const QRectF& r, const QRectF& box) {
  return holds(box, r.center()) && area(r) <= 1.2 * area(box);
}

}  // namespace

// A refusal leaves `lastPt` and `lastAt` alone, so both limits count from the last look allowed,
// and a stream of motions cannot put off the next one forever.
bool HoverThrottle::allow(QPointF p, platform::Millis now, platform::Millis samePointLimit) {
  if (lastPt && std::abs(p.x() - lastPt->x()) < kSamePointDistance &&
      std::abs(p.y() - lastPt->y()) < kSamePointDistance && now - lastAt < samePointLimit) {
    // Cleared because a pointer at rest needs no further look; `Overlay::hover` schedules one when
    // `heldBack` is set.
    heldBack = false;
    return false;
  }
  heldBack = now - lastAt < kHoverMinInterval;
  if (heldBack) return false;
  lastPt = p;
  lastAt = now;
  return true;
}

std::optional<Target> targetUnder(const std::vector<Target>& targets, bool inOrder, QPointF p) {
  std::optional<Target> best;
  for (const Target& t : targets) {
    if (!holds(t.rect, p)) continue;
    if (inOrder) return t;
    if (!best || area(t.rect) < area(best->rect)) best = t;
  }
  return best;
}

bool samePlace(const QRectF& a, const QRectF& b) { return integral(a) == integral(b); }

std::vector<RegionItem> inRegion(const std::vector<RegionItem>& items, const QRectF& box) {
  std::vector<RegionItem> out;
  for (const RegionItem& item : items) {
    if (!inBox(item.rect, box)) continue;
    bool seen = false;
    for (const RegionItem& kept : out) seen = seen || samePlace(kept.rect, item.rect);
    if (!seen) out.push_back(item);
  }
  return out;
}

std::vector<RegionItem> regionTargets(const std::vector<Target>& targets, bool inOrder, const QString& role,
                                      const QRectF& box) {
  if (!inOrder) return {};
  std::vector<Target> candidates;
  for (const Target& t : targets) {
    if (inBox(t.rect, box)) candidates.push_back(t);
  }
  std::vector<RegionItem> out;
  for (const Target& c : candidates) {
    bool container = false;
    for (const Target& other : candidates) {
      // "Header" goes only if a candidate such as "Title in Header" is in the box too; a container
      // whose contents lie outside stays.
      container = container || other.name.endsWith(QStringLiteral(" in ") + c.name);
    }
    if (container) continue;
    bool seen = false;
    for (const RegionItem& kept : out) seen = seen || samePlace(kept.rect, c.rect);
    if (!seen) out.push_back({role + QStringLiteral(" '") + c.name + QLatin1Char('\''), c.rect});
  }
  return out;
}

std::vector<RegionItem> mergeItems(const std::vector<RegionItem>& newer, const std::vector<RegionItem>& older) {
  std::vector<RegionItem> out = newer;
  for (const RegionItem& item : older) {
    // The limit stops older items only: `newer` is kept whole, even when it alone exceeds it.
    if (out.size() >= kMergedItemsLimit) break;
    bool seen = false;
    for (const RegionItem& kept : out) seen = seen || samePlace(kept.rect, item.rect);
    if (!seen) out.push_back(item);
  }
  return out;
}

bool edgesMoved(const QRectF& a, const QRectF& b, double by) {
  return std::abs(a.left() - b.left()) >= by || std::abs(a.top() - b.top()) >= by ||
         std::abs(a.right() - b.right()) >= by || std::abs(a.bottom() - b.bottom()) >= by;
}

bool passDue(const QRectF& box, const std::optional<QRectF>& lastFor, platform::Millis lastAt, platform::Millis now,
             bool force) {
  if (force || !lastFor) return true;
  // Both must hold: an edge 12 points away after 50 ms still waits, and so does one 11 points away
  // after a second.
  return edgesMoved(box, *lastFor, kPassEdgeMove) && now - lastAt >= kPassInterval;
}

QString itemTag(const QString& label) {
  const QString name = shortName(label);
  // An unchanged label means there was no quoted name to take out.
  if (name == label) return plainLabel(label);
  const qsizetype space = label.indexOf(QLatin1Char(' '));
  const QString role = space > 0 ? label.left(space) : QString();
  return (role.isEmpty() ? QString() : roleWord(role) + QLatin1Char(' ')) + u'\'' + name + u'\'';
}

QString shortName(const QString& label) {
  const qsizetype first = label.indexOf(QLatin1Char('\''));
  // Searching from the end keeps apostrophes within the name: "AXButton 'Don't Save'" gives "Don't
  // Save".
  const qsizetype last = label.lastIndexOf(QLatin1Char('\''));
  if (first < 0 || last <= first) return label;
  const QString inner = label.mid(first + 1, last - first - 1);
  const qsizetype in = inner.indexOf(QStringLiteral(" in "));
  return in < 0 ? inner : inner.left(in);
}

QString tail(const QString& text, int max) {
  const QString s = text.trimmed();
  if (s.size() <= max) return s;
  // The cut may fall inside a word, so everything up to the first space goes: "the quick brown
  // fox" with `max` 8 leaves "rown fox", then "…fox". Without a space all `max` characters stay,
  // and the ellipsis comes on top.
  QString end = s.right(max);
  const qsizetype space = end.indexOf(QLatin1Char(' '));
  if (space >= 0) end = end.mid(space + 1);
  return QStringLiteral("\u2026") + end;
}

bool isCanvas(int depth, const std::optional<QRectF>& highlight, const QString& label, const QRectF& activeFrame) {
  static const QStringList kCanvasLabels{QStringLiteral("AXGroup"), QStringLiteral("AXWebArea"),
                                         QStringLiteral("AXScrollArea"), QStringLiteral("AXUnknown"),
                                         QStringLiteral("AXLayoutArea")};
  // Labels must match exactly, so a titled "AXGroup 'Tools'" is no canvas. The floor of 1.0 keeps
  // an empty frame from making the threshold zero.
  return depth == 0 && highlight && area(*highlight) > 0.35 * std::max(area(activeFrame), 1.0) &&
         kCanvasLabels.contains(label);
}

QString itemCount(std::size_t count) {
  return QString::number(count) + QStringLiteral(" item") + (count == 1 ? QString() : QStringLiteral("s"));
}

QString regionElement(std::size_t count) { return QStringLiteral("region (") + itemCount(count) + QLatin1Char(')'); }

QRectF spanned(QPointF a, QPointF b) {
  // The corners may come in any order: (30, 10) and (10, 40) give origin (10, 10) and size 20 by
  // 30, never a negative size.
  return {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y())};
}
