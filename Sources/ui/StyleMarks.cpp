/*
 * Draws the status marks, project tiles and the logo as vector shapes with QPainter, and renders
 * the logo into a tinted image. Shapes are defined as fractions of a rectangle or in a fixed
 * design space and then fitted to the rectangle the caller gives. A `flipped` argument of true
 * means y grows downward, as in widgets and images; false mirrors the shape for a y axis that
 * grows upward. The functions that draw into a caller's painter save and restore its state.
 */
#include "ui/Style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace Theme {

namespace {

constexpr qreal kMarkStroke = 1.5;

QPen roundPen(const QColor& color, qreal width) {
  QPen pen(color, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// Shrinks by d on each side; an inset of half the pen width keeps a stroke inside the rectangle.
QRectF inset(const QRectF& r, qreal d) { return r.adjusted(d, d, -d, -d); }

bool isHorizontalSpace(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// The logo's measures in its 100 x 100 design space, for each look.
struct RollLook {
  qreal a;  // left end of the body
  qreal b;  // centre of the body's curved end
  qreal c;  // centre of the face
  QColor body;
  QRectF erase;  // what is cut out of the body before the face goes on
  QColor face;
};

RollLook rollLook(bool templateLook) {
  if (templateLook) {
    // Only the alpha of these two blacks survives in targetMark, which recolours the result: the
    // body stays at 0.45 and the face is opaque.
    QColor body(Qt::black);
    body.setAlphaF(0.45f);
    // The erased oval is the face's outline, 15 to 69 across and 19 to 81 down, grown by 3.2 on
    // each side, so a clear gap separates face and body.
    return {45, 59, 42, body, QRectF(11.8, 15.8, 60.4, 68.4), QColor(Qt::black)};
  }
  // Here the erased oval equals the hole in the face (43 - 11.5 = 31.5), so the background shows
  // through both shapes.
  return {43, 57, 43, QColor(0x1B, 0x34, 0x75), QRectF(31.5, 36.8, 23, 26.4), QColor(0x2B, 0x4F, 0xA8)};
}

}  // namespace

QPainterPath tick(const QRectF& rect, bool flipped) {
  const auto pt = [&](qreal fx, qreal fy) {
    const qreal x = rect.left() + fx * rect.width();
    // For a rectangle from 0 to 10, the tick's low point at 0.80 lands on y = 8 when flipped and
    // on 2 otherwise, which looks the same once the axis points up.
    const qreal y = flipped ? rect.top() + fy * rect.height() : rect.bottom() - fy * rect.height();
    return QPointF(x, y);
  };
  QPainterPath path;
  path.moveTo(pt(0.12, 0.52));
  path.cubicTo(pt(0.22, 0.60), pt(0.32, 0.70), pt(0.40, 0.80));
  path.cubicTo(pt(0.52, 0.52), pt(0.70, 0.26), pt(0.92, 0.10));
  return path;
}

void drawMark(QPainter& p, Mark mark, const QRectF& rect, bool flipped) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Only the tick depends on `flipped`; the other marks look the same mirrored top to bottom.
  switch (mark) {
    case Mark::ok:
      p.setBrush(Qt::NoBrush);
      p.setPen(roundPen(ok, kMarkStroke));
      p.drawPath(tick(inset(rect, 0.5), flipped));
      break;
    case Mark::warn: {
      p.setBrush(Qt::NoBrush);
      p.setPen(roundPen(amber, kMarkStroke));
      p.drawEllipse(inset(rect, 0.75));
      constexpr qreal kDot = 2.5;
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(amber));
      p.drawEllipse(QRectF(rect.center().x() - kDot / 2, rect.center().y() - kDot / 2, kDot, kDot));
      break;
    }
    case Mark::error: {
      const QRectF r = inset(rect, 1.5);
      p.setPen(roundPen(red, kMarkStroke));
      p.drawLine(QPointF(r.left(), r.top()), QPointF(r.right(), r.bottom()));
      p.drawLine(QPointF(r.left(), r.bottom()), QPointF(r.right(), r.top()));
      break;
    }
    case Mark::rec: {
      QColor halo = red;
      halo.setAlphaF(0.24f);
      p.setPen(Qt::NoPen);
      p.setBrush(halo);
      p.drawEllipse(rect);
      p.setBrush(QColor(red));
      // In a 13-wide rectangle this leaves a solid disc 8 wide over the faint halo that fills the
      // rectangle.
      p.drawEllipse(inset(rect, 2.5));
      break;
    }
  }
  p.restore();
}

// Trims spaces and tabs only, and a name with nothing left yields a question mark. For example, "
// kesp" gives "K".
QString tileInitial(const QString& name) {
  qsizetype begin = 0;
  qsizetype end = name.size();
  while (begin < end && isHorizontalSpace(name.at(begin))) ++begin;
  while (end > begin && isHorizontalSpace(name.at(end - 1))) --end;
  const QString trimmed = name.mid(begin, end - begin);
  if (trimmed.isEmpty()) return QStringLiteral("?");
  // Cuts at a grapheme boundary, so a letter with combining accents or a composed emoji is not
  // split in the middle.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
  const qsizetype next = graphemes.toNextBoundary();
  return trimmed.left(next > 0 ? next : trimmed.size()).toUpper();
}

void drawProjectTile(QPainter& p, const QString& name, const std::optional<QString>& id, const QRectF& rect) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(Qt::NoPen);
  // The colour is keyed by the id when there is one, so renaming a project does not change it;
  // without an id the name decides.
  p.setBrush(projectColor(id.value_or(name)).color());
  p.drawRoundedRect(inset(rect, 0.75), 3, 3);

  const QString initial = tileInitial(name);
  const QFont f = font(10, QFont::Bold);
  const QFontMetricsF fm(f);
  const qreal w = fm.horizontalAdvance(initial);
  const qreal h = fm.height();
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(rect.center().x() - w / 2, rect.center().y() - h / 2, w, h),
             Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, initial);
  p.restore();
}

void drawKespRoll(QPainter* p, const QRectF& rect, bool flipped, bool templateLook) {
  if (!p || !p->isActive()) return;
  const RollLook look = rollLook(templateLook);
  // The shorter side shows 74 design units, 13 to 87 around the centre at 50, and both looks stay
  // within that range. A side of 37 gives a scale of 0.5; an empty rectangle ends the drawing at
  // the next test.
  const qreal u = std::min(rect.width(), rect.height()) / 74.0;
  if (u <= 0) return;

  QPainterPath body;
  body.moveTo(look.a, 19);
  body.lineTo(look.b, 19);
  // The half ellipse from its top point through its rightmost to its bottom.
  body.arcTo(QRectF(look.b - 27, 19, 54, 62), 90, -180);
  body.lineTo(look.a, 81);
  body.closeSubpath();
  body.setFillRule(Qt::WindingFill);
  QPainterPath erase;
  erase.addEllipse(look.erase);
  // Cutting the erased oval out of the body is what clearing it inside a
  // layer of its own would leave: only this drawing loses it.
  const QPainterPath cutBody = body.subtracted(erase);

  QPainterPath face;
  // With the odd-even rule the inner ellipse becomes a hole instead of being painted over.
  face.setFillRule(Qt::OddEvenFill);
  face.addEllipse(QRectF(look.c - 27, 19, 54, 62));
  face.addEllipse(QRectF(look.c - 11.5, 36.8, 23, 26.4));

  QTransform map;
  if (flipped) {
    map.translate(rect.center().x() - 50 * u, rect.center().y() - 50 * u);
    map.scale(u, u);
  } else {
    // The negative scale mirrors y, so the origin moves to the other side of the centre; design
    // point (50, 50) still lands on the rectangle's centre.
    map.translate(rect.center().x() - 50 * u, rect.center().y() + 50 * u);
    map.scale(u, -u);
  }

  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  // Combines with the transform the painter already has, so the caller's own offset or scale stays
  // in force.
  p->setTransform(map, true);
  p->setPen(Qt::NoPen);
  p->setBrush(look.body);
  p->drawPath(cutBody);
  p->setBrush(look.face);
  p->drawPath(face);
  p->restore();
}

QImage targetMark(qreal size, qreal devicePixelRatio, const QColor& tint) {
  // Pixels are rounded up, so size 18 at ratio 1.5 gives 27. At least one pixel is kept because a
  // painter cannot open an image of zero size.
  const int side = std::max(1, static_cast<int>(std::ceil(size * devicePixelRatio)));
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  // Set before the painter opens, so that the drawing below works in logical units rather than
  // pixels.
  image.setDevicePixelRatio(devicePixelRatio);
  // A new QImage holds uninitialised pixels, so it must be cleared before drawing.
  image.fill(Qt::transparent);
  QPainter p(&image);
  // Half a point lower, as the logo sits optically high in its square.
  drawKespRoll(&p, QRectF(0, 0.5, size, size), true, true);
  // Keep the shape's alpha and give it the tint, as a tray tints a symbolic icon.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRectF(0, 0, size, size), tint);
  // Finishes painting before the image is handed out, since the painter would otherwise still be
  // active on it at the return.
  p.end();
  return image;
}

}  // namespace Theme
