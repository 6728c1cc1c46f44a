// The picked element's picture: the pick drawn on the screenshot, then cut
// down to what was picked.
#include "notepanel/PickRow.h"

#include "ui/Style.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Finds the area the cut must contain: the picked rectangle, or else a 40 by 40 square around the
// point, widened by every box and ink point. A point at (100, 50) starts as (80, 30) to (120, 70).
// The result is empty when the pick has none of these.
std::optional<QRectF> focusOf(const Picked& pick) {
  std::optional<QRectF> focus = pick.rect;
  if (!focus && pick.point) focus = QRectF(pick.point->x() - 20, pick.point->y() - 20, 40, 40);
  // Spans by their corners: a single point has no size, and uniting
  // rectangles would pass over it.
  auto widen = [&](QPointF a, QPointF b) {
    // With nothing to widen yet, the first box or ink point becomes the area, even if it has no
    // size.
    if (!focus) {
      focus = QRectF(a, b).normalized();
      return;
    }
    const double l = std::min({focus->left(), a.x(), b.x()}), t = std::min({focus->top(), a.y(), b.y()});
    const double r = std::max({focus->right(), a.x(), b.x()}), bt = std::max({focus->bottom(), a.y(), b.y()});
    focus = QRectF(QPointF(l, t), QPointF(r, bt));
  };
  for (const QRectF& b : pick.boxes) widen(b.topLeft(), b.bottomRight());
  for (const auto& stroke : pick.ink)
    for (const QPointF& pt : stroke) widen(pt, pt);
  return focus;
}

}  // namespace

// Draws at the screenshot's full size and cuts last, so every mark can use one mapping from screen
// to pixels. Without an image there is no picture; if the marks can't be drawn, the screenshot
// comes back as it was.
std::optional<QImage> PickRow::picture(const std::optional<QImage>& image, const QRectF& frame, const Picked& pick) {
  if (!image) return std::nullopt;
  // Guards the division that gives k; written as a negation so that a NaN width is caught too.
  if (!(frame.width() > 0)) return image;
  const std::optional<QRectF> focus = focusOf(pick);

  QImage bitmap = image->convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (bitmap.isNull()) return image;
  // Pixels per screen unit, taken from the widths and used for both axes. An image 2880 wide on a
  // frame 1440 wide gives 2, so x = 110 on a frame that starts at 10 lands on pixel 200. Pen
  // widths and margins are multiplied by it as well, to keep their apparent size.
  const double k = image->width() / frame.width();
  auto map = [&](const QRectF& r) {
    return QRectF(k * (r.x() - frame.x()), k * (r.y() - frame.y()), k * r.width(), k * r.height());
  };
  auto mapPoint = [&](const QPointF& p) { return QPointF(k * (p.x() - frame.x()), k * (p.y() - frame.y())); };
  QPainter p(&bitmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = Theme::accent;
  const QColor glow = Theme::glow;
  const QPen outline(accent, 1.5 * k);
  auto mark = [&](const QRectF& r) {
    const QRectF grown = map(r).adjusted(-2 * k, -2 * k, 2 * k, 2 * k);
    p.fillRect(grown, glow);
    p.setPen(outline);
    p.setBrush(Qt::NoBrush);
    p.drawRect(grown);
  };
  switch (pick.kind) {
    case Picked::Kind::region:
      // Several boxes are marked one by one, since their common rectangle would also cover what
      // lies between them.
      if (pick.boxes.size() >= 2) {
        for (const QRectF& b : pick.boxes) mark(b);
      } else if (pick.rect) {
        mark(*pick.rect);
      }
      break;
    case Picked::Kind::point:
      // A known element gets an outline without the glow, so it stays readable; a bare point gets
      // a filled circle of radius 18.
      if (pick.rect) {
        p.setPen(outline);
        p.setBrush(Qt::NoBrush);
        p.drawRect(map(*pick.rect).adjusted(-2 * k, -2 * k, 2 * k, 2 * k));
      } else if (pick.point) {
        const QPointF c = mapPoint(*pick.point);
        p.setPen(outline);
        p.setBrush(glow);
        p.drawEllipse(c, 18 * k, 18 * k);
      }
      for (const QRectF& b : pick.boxes) mark(b);
      break;
    case Picked::Kind::window:
      for (const QRectF& b : pick.boxes) mark(b);
      break;
  }
  QPen dashed(accent, std::max(1.5 * k, 1.5), Qt::SolidLine, Qt::FlatCap);
  // Qt measures dashes in pen widths, so the lengths are divided by the width. With k = 2 the pen
  // is 3 wide and the pattern 8/3 and 2, which draws 8 pixels and leaves 6.
  dashed.setDashPattern({4 * k / dashed.widthF(), 3 * k / dashed.widthF()});
  p.setPen(dashed);
  p.setBrush(Qt::NoBrush);
  for (const QRectF& r : pick.itemRects) {
    const QRectF m = map(r);
    // Half the width and half the height cap the radius, so tiny items don't get corners larger
    // than themselves.
    const double radius = std::min({m.width() / 2, 3 * k, m.height() / 2});
    p.drawRoundedRect(m, radius, radius);
  }
  QColor inkColour = accent;
  inkColour.setAlphaF(0.85f);
  p.setPen(QPen(inkColour, 3 * k, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  for (const auto& stroke : pick.ink) {
    // A single point makes no line and is skipped here, though focusOf still counts it.
    if (stroke.size() < 2) continue;
    QPainterPath path(mapPoint(stroke.front()));
    for (std::size_t i = 1; i < stroke.size(); ++i) path.lineTo(mapPoint(stroke[i]));
    p.drawPath(path);
  }
  // The painter has to let go of the bitmap before it is returned or cut.
  p.end();
  // For a whole window without ink there is nothing to zoom in on.
  if (pick.kind == Picked::Kind::window && pick.ink.empty()) return bitmap;
  return zoomedCloseUp(bitmap, focus, frame);
}

// On a 1440 by 900 screen the margins leave 1320 by 780. A 1600 by 800 picture gets a width of
// 1040 and a height of 520, and the frame is 1320 by 520 at (60, 190).
BigFrameGeometry bigFrameGeometry(const QRect& visible, QSize pixels) {
  const QRectF b = QRectF(visible).adjusted(60, 60, -60, -60);
  // At least 1 each way, so an empty size can't cause a division by zero.
  const double W = std::max(1, pixels.width()), H = std::max(1, pixels.height());
  const double a = W / H;
  // On a screen narrower than the side text needs, the picture gets no room
  // rather than a negative width.
  double c = std::max(0.0, std::min(b.width() - 280, W));
  double e = c / a;
  const double bh = std::max(0.0, b.height());
  // A tall picture is limited by height instead: 800 by 1600 on that screen becomes 390 by 780.
  if (e > bh) {
    e = bh;
    c = a * e;
  }
  // The frame stays at least 260 high so that the side text has room beside a flat picture.
  const double w = c + 280, h = std::max(e, 260.0);
  const QRectF frame(b.center().x() - w / 2, b.center().y() - h / 2, w, h);
  return {frame.toAlignedRect(), c};
}
