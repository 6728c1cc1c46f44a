/*
 * Works out where the guide's card can stand, purely from rectangles passed in; nothing is
 * remembered between calls. Card positions are top-left origins, except that homeCorner answers
 * with a home point, which originForHome converts. handoffCandidates lists places in order of
 * preference without looking at the screens, and firstFit then picks the first that a screen can
 * hold, whereas avoid does both steps itself around one rectangle. A home point is stored as text
 * by spotText and read back by spotFrom.
 */
#include "onboarding/CoachPlace.h"

#include <QLineF>
#include <QRegularExpression>

#include <algorithm>

namespace CoachPlace {

namespace {

constexpr qreal kHomeX = 0.68;   // of the visible width, from the left
constexpr qreal kHomeY = 0.16;   // of the visible height, up from the bottom
constexpr qreal kGap = 12;       // between the card and what it avoids
constexpr qreal kKeepOut = 8;    // around what it avoids, and from the screen's edge
constexpr qreal kCorner = 12;    // from the screen's edge in the corner places

const Screen* screenHolding(const std::vector<Screen>& screens, const QPointF& p) {
  for (const Screen& s : screens)
    if (s.frame.contains(p)) return &s;
  return nullptr;
}

// Touching edges count as inside, so a card exactly as large as the visible area still fits.
bool inside(const QRectF& outer, const QRectF& r) {
  return r.left() >= outer.left() && r.top() >= outer.top() && r.right() <= outer.right() && r.bottom() <= outer.bottom();
}

}  // namespace

std::optional<QPointF> homeCorner(const std::optional<QString>& spot, const std::vector<Screen>& screens,
                                  const std::optional<QRectF>& tray) {
  if (spot) {
    if (const auto p = spotFrom(*spot)) {
      // One point of slack on each side accepts a spot that lies right on a screen's edge. A spot
      // that cannot be read, or that is on no current screen, falls through to the default place.
      for (const Screen& s : screens)
        if (s.visible.adjusted(-1, -1, 1, 1).contains(*p)) return p;
    }
  }
  if (screens.empty()) return std::nullopt;
  // Looks the tray up by the full frame, since the visible part leaves out the panels where a tray
  // sits.
  const Screen* s = tray ? screenHolding(screens, tray->center()) : nullptr;
  if (!s) s = &screens.front();
  const QRectF v = s->visible;
  // On a visible area of 1920 by 1040 at the origin this gives x 1305.6 and y 1040 - 166.4 =
  // 873.6.
  return QPointF(v.left() + kHomeX * v.width(), v.bottom() - kHomeY * v.height());
}

QPointF originForHome(QPointF home, QSizeF size) { return {home.x() - size.width() / 2, home.y() - size.height()}; }

std::optional<QPointF> firstFit(const std::vector<QPointF>& candidates, QSizeF size, const std::vector<Screen>& screens) {
  // The order of the candidates outranks the order of the screens. A card lying across two screens
  // fits neither and is passed over.
  for (const QPointF& c : candidates) {
    const QRectF r(c, size);
    for (const Screen& s : screens)
      if (inside(s.visible, r)) return c;
  }
  return std::nullopt;
}

QPointF keepOnScreen(const QRectF& card, const std::vector<Screen>& screens) {
  if (screens.empty()) return card.topLeft();
  const QPointF middle = card.center();
  // Zero when the card's middle is within the frame, so the screen under it wins; on a tie the
  // earlier screen is taken.
  const auto distance = [&](const Screen& s) {
    const QPointF nearest(std::clamp(middle.x(), s.frame.left(), s.frame.right()),
                          std::clamp(middle.y(), s.frame.top(), s.frame.bottom()));
    return QLineF(middle, nearest).length();
  };
  const Screen* s = &*std::min_element(screens.begin(), screens.end(),
                                       [&](const Screen& a, const Screen& b) { return distance(a) < distance(b); });
  const QRectF v = s->visible;
  // A card larger than the screen keeps its top-left corner on it.
  const qreal x = std::max(v.left(), std::min(card.left(), v.right() - card.width()));
  // The outer max must come last. With a visible height of 1040, a card 200 high at y 900 moves up
  // to 840; one 1200 high would get -160 and is put back at 0.
  const qreal y = std::max(v.top(), std::min(card.top(), v.bottom() - card.height()));
  return {x, y};
}

std::optional<QPointF> avoid(const QRectF& card, const QRectF& R, const std::vector<Screen>& screens) {
  // intersects ignores edges that merely touch, so a card exactly 12 points away counts as clear
  // and stays.
  if (!card.adjusted(-kGap, -kGap, kGap, kGap).intersects(R)) return std::nullopt;
  const Screen* s = nullptr;
  for (const Screen& each : screens)
    if (each.frame.intersects(R)) {
      s = &each;
      break;
    }
  if (!s && !screens.empty()) s = &screens.front();
  if (!s) return std::nullopt;
  const QRectF V = s->visible;
  // Smaller than the 12-point gap, so the eight places beside R pass this test by construction and
  // can fail only by leaving the screen. The four corner places are the ones it can reject.
  const QRectF K = R.adjusted(-kKeepOut, -kKeepOut, kKeepOut, kKeepOut);
  const qreal w = card.width();
  const qreal h = card.height();
  // On a screen from 0 to 1000 a card 340 wide is held between 8 and 652. If the card is too wide
  // for both limits the right one wins, and the inside test below then rejects the place.
  const auto clampX = [&](qreal x) { return std::min(std::max(x, V.left() + kKeepOut), V.right() - w - kKeepOut); };
  const auto clampY = [&](qreal y) { return std::min(std::max(y, V.top() + kKeepOut), V.bottom() - h - kKeepOut); };
  const std::vector<QPointF> candidates{
      {clampX(R.left()), R.bottom() + kGap},                  // below, left-aligned
      {clampX(R.center().x() - w / 2), R.bottom() + kGap},    // below, centred
      {clampX(R.left()), R.top() - kGap - h},                 // above, left-aligned
      {clampX(R.center().x() - w / 2), R.top() - kGap - h},   // above, centred
      {R.right() + kGap, clampY(R.top())},                    // right, top-aligned
      {R.right() + kGap, clampY(R.bottom() - h)},             // right, bottom-aligned
      {R.left() - kGap - w, clampY(R.top())},                 // left, top-aligned
      {R.left() - kGap - w, clampY(R.bottom() - h)},          // left, bottom-aligned
      {V.right() - w - kCorner, V.bottom() - h - kCorner},    // the screen's bottom-right corner
      {V.left() + kCorner, V.bottom() - h - kCorner},         // bottom-left
      {V.right() - w - kCorner, V.top() + kCorner},           // top-right
      {V.left() + kCorner, V.top() + kCorner},                // top-left
  };
  for (const QPointF& c : candidates) {
    const QRectF r(c, card.size());
    if (inside(V, r) && !r.intersects(K)) return c;
  }
  return std::nullopt;
}

std::vector<QPointF> handoffCandidates(const QRectF& row, const QRectF& window, QSizeF card) {
  const qreal w = card.width();
  const qreal h = card.height();
  // Level with the row, kept in the window's height; the limit under the
  // title bar wins over the one above the bottom.
  const qreal top = std::max(std::min(row.top() - 20, window.bottom() - h - 20), window.top() + 40);
  // For a window from x 400 to 1200 and a card 340 wide, the lefts are 1216, 44 and 836.
  return {{window.right() + 16, top}, {window.left() - 16 - w, top}, {window.right() - 24 - w, top}};
}

// Numbers are written with six significant digits, so 1234.5678 is stored as 1234.57.
QString spotText(QPointF p) { return QStringLiteral("{%1, %2}").arg(p.x()).arg(p.y()); }

std::optional<QPointF> spotFrom(const QString& text) {
  static const QRegularExpression form(QStringLiteral(R"(^\s*\{\s*(-?[0-9.]+)\s*,\s*(-?[0-9.]+)\s*\}\s*$)"));
  const auto m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  bool okX = false;
  bool okY = false;
  const qreal x = m.captured(1).toDouble(&okX);
  const qreal y = m.captured(2).toDouble(&okY);
  // The pattern also lets through texts such as "1.2.3", which only the number conversion turns
  // down.
  if (!okX || !okY) return std::nullopt;
  return QPointF(x, y);
}

}  // namespace CoachPlace
