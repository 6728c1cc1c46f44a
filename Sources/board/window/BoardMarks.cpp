/*
 * Draws the board's small marks, priority glyphs, dots and the application icon as vectors. A mark
 * goes through draw, which lays a 14 x 14 grid over the target rectangle and hands it to shape
 * code that works in grid units. The same paint functions serve three outlets: icons that repaint
 * themselves through PaintedIcon, fixed pictures made by renderWith, and direct painting into a
 * widget. BMarkView shows one mark and asks for a repaint when the mark, palette or style changes.
 */
#include "board/window/BoardMarks.h"

#include "ui/TagColors.h"

#include <QEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

// --- Palette -------------------------------------------------------------------

namespace BC {

std::optional<DynamicColor> tagFixed(const QString& tag) { return TagColors::fixed(tag); }

quint32 tagHash(const QString& tag) { return TagColors::hash(tag); }

DynamicColor tag(const QString& text) { return TagColors::color(text); }

// The comparison is exact, so an empty, unknown or differently capitalised verdict gets the dim
// colour.
DynamicColor verdict(const QString& v) {
  if (v == QLatin1String("pass")) return Theme::green;
  if (v == QLatin1String("fail")) return Theme::red;
  if (v == QLatin1String("partial")) return Theme::amber;
  return Theme::dim;
}

}  // namespace BC

// --- Marks -----------------------------------------------------------------------

namespace BoardMarks {

namespace {

// The coordinates in the shape functions below are in these units; changing the value moves and
// resizes all grid marks against their rectangle.
constexpr qreal kGrid = 14;
constexpr Theme::DynamicColor kDoneTint = Theme::dyn(0x3D7A4A, 0.12, 0x7FBF8F, 0.2);
constexpr Theme::DynamicColor kUrgentTint = Theme::dyn(0xB23A2E, 0.15, 0xE07A6B, 0.18);
constexpr qreal kGlyphKerning = -0.6;
constexpr qreal kDotDiameter = 7;
// The "no priority" dot: big enough to see beside the other glyphs.
constexpr qreal kNoPriorityDot = 5;

// The 14 x 14 grid centred in a rectangle.
struct Grid {
  // Painter units in one grid unit, taken from the shorter side so the grid stays square. A 28 x
  // 42 rectangle gives u = 2 and an origin 7 below its top, which puts grid point (7, 7) at the
  // centre.
  qreal u;
  QPointF origin;

  explicit Grid(const QRectF& r) : u(std::min(r.width(), r.height()) / kGrid) {
    origin = QPointF(r.center().x() - kGrid / 2 * u, r.center().y() - kGrid / 2 * u);
  }
  QPointF pt(qreal x, qreal y) const { return origin + QPointF(x * u, y * u); }
  QRectF rect(qreal x, qreal y, qreal w, qreal h) const { return QRectF(pt(x, y), QSizeF(w * u, h * u)); }
  // The base line is 0.9 grid units but not under one painter unit, so small marks stay visible.
  // With factor 1.5, a 14-unit mark gets a line of 1.5 and a 28-unit mark one of 2.7.
  qreal width(qreal factor) const { return std::max(0.9 * u, 1.0) * factor; }
};

QPen strokePen(const Grid& g, const QColor& color, qreal factor) {
  QPen pen(color, g.width(factor));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

void stroke(QPainter& p, const Grid& g, const QPainterPath& path, const QColor& color, qreal factor) {
  p.strokePath(path, strokePen(g, color, factor));
}

// A dashed stroke: dash and gap in grid units (Qt measures them in pen widths).
void strokeDashed(QPainter& p, const Grid& g, const QPainterPath& path, const QColor& color, qreal factor,
                  qreal dash, qreal gap) {
  QPen pen = strokePen(g, color, factor);
  const qreal w = pen.widthF();
  // Dividing by the pen width turns grid units into Qt's measure, so the dashes keep their length
  // when the factor changes. A dash of 1.6 at u = 1 and a pen of 1.4 becomes about 1.14 widths.
  pen.setDashPattern({dash * g.u / w, gap * g.u / w});
  pen.setDashOffset(0);
  p.strokePath(path, pen);
}

QPainterPath roundedRect(const QRectF& r, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

QPainterPath box(const Grid& g) { return roundedRect(g.rect(2.25, 2.25, 9.5, 9.5), 2.4 * g.u); }
QPainterPath ring(const Grid& g) {
  QPainterPath path;
  path.addEllipse(g.rect(1.9, 1.9, 10.2, 10.2));
  return path;
}
// Here x and y are the top left corner of the circle's bounds and side is its diameter, not a
// centre and a radius.
QPainterPath circle(const Grid& g, qreal x, qreal y, qreal side) {
  QPainterPath path;
  path.addEllipse(g.rect(x, y, side, side));
  return path;
}

// Segments and polylines as one path, each starting with a move.
QPainterPath lines(const Grid& g, std::initializer_list<std::initializer_list<std::pair<qreal, qreal>>> runs) {
  QPainterPath path;
  for (const auto& run : runs) {
    bool first = true;
    for (const auto& [x, y] : run) {
      // Starting each run with a move keeps separate strokes from being joined, so one path can
      // hold all the legs of the bug or the rays of the sun.
      if (first) path.moveTo(g.pt(x, y));
      else path.lineTo(g.pt(x, y));
      first = false;
    }
  }
  return path;
}

QPainterPath polygon(const Grid& g, std::initializer_list<std::pair<qreal, qreal>> points) {
  QPainterPath path = lines(g, {points});
  // Closing the path gives the last corner a join like the others, where an open path would show
  // two line ends.
  path.closeSubpath();
  return path;
}

// An arc as the angles of a y-down space give it: angles grow clockwise on
// screen, and `clockwise` false sweeps towards growing angles.
void arc(QPainterPath& path, const Grid& g, qreal cx, qreal cy, qreal r, qreal startDeg, qreal endDeg, bool clockwise) {
  // Whole turns are added until the sign fits the direction. The moon's outer arc from -22 to 235
  // sweeps 257 degrees and its inner one from 175 to 60 sweeps -115; equal angles give a full
  // circle.
  qreal sweep = endDeg - startDeg;
  if (!clockwise) {
    while (sweep <= 0) sweep += 360;
  } else {
    while (sweep >= 0) sweep -= 360;
  }
  const QRectF bounds(g.pt(cx - r, cy - r), QSizeF(2 * r * g.u, 2 * r * g.u));
  // Qt's angles grow counter-clockwise on screen.
  path.arcTo(bounds, -startDeg, -sweep);
}

void drawStatus(QPainter& p, const Grid& g, const QString& key) {
  if (key == QLatin1String("todo")) {
    stroke(p, g, box(g), BC::stTodo, 1.5);
  } else if (key == QLatin1String("backlog")) {
    strokeDashed(p, g, ring(g), BC::stTodo, 1.4, 1.6, 1.5);
  } else if (key == QLatin1String("progress")) {
    // The half below the diagonal is filled first, with its lower right corner rounded like the
    // box, so that the outline and the diagonal drawn afterwards cover its edges.
    QPainterPath half;
    half.moveTo(g.pt(3.2, 10.8));
    half.lineTo(g.pt(10.8, 3.2));
    half.lineTo(g.pt(10.8, 9.2));
    half.quadTo(g.pt(10.8, 10.8), g.pt(9.2, 10.8));
    half.closeSubpath();
    p.fillPath(half, QColor(Theme::amber));
    stroke(p, g, box(g), Theme::amber, 1.5);
    stroke(p, g, lines(g, {{{3.4, 10.6}, {10.6, 3.4}}}), Theme::amber, 1.5);
  } else if (key == QLatin1String("review")) {
    stroke(p, g, ring(g), Theme::accent, 1.5);
    p.fillPath(circle(g, 4.9, 4.9, 4.2), QColor(Theme::accent));
  } else if (key == QLatin1String("suggested")) {
    // Four curves bend in towards the centre at (7, 7) between points 5.4 units away from it,
    // which gives the narrow four-pointed star.
    QPainterPath star;
    star.moveTo(g.pt(7, 1.6));
    star.quadTo(g.pt(7.5, 6.5), g.pt(12.4, 7));
    star.quadTo(g.pt(7.5, 7.5), g.pt(7, 12.4));
    star.quadTo(g.pt(6.5, 7.5), g.pt(1.6, 7));
    star.quadTo(g.pt(6.5, 6.5), g.pt(7, 1.6));
    star.closeSubpath();
    p.fillPath(star, QColor(Theme::purple));
    stroke(p, g, star, Theme::purple, 1.0);
  } else if (key == QLatin1String("done")) {
    p.fillPath(box(g), QColor(kDoneTint));
    stroke(p, g, box(g), Theme::ok, 1.5);
    stroke(p, g, Theme::tick(g.rect(4, 1.6, 9.6, 8.6), true), Theme::ok, 1.7);
  } else {
    // The last branch takes the remaining keys, the empty one included, since draw passes an empty
    // string for a mark without a key.
    stroke(p, g, box(g), BC::stOff, 1.5);
    QPainterPath dash;
    dash.moveTo(g.pt(4.2, 7.4));
    dash.quadTo(g.pt(7, 6.8), g.pt(9.8, 6.6));
    stroke(p, g, dash, BC::stOff, 1.5);
  }
}

// The key stays optional here: an absent key equals none of the names and falls through to the
// dashed box, as an unknown one does.
void drawKind(QPainter& p, const Grid& g, const std::optional<QString>& key) {
  if (key == QStringLiteral("bug")) {
    QPainterPath body;
    body.addEllipse(g.rect(4.1, 4.6, 5.8, 7.2));
    stroke(p, g, body, Theme::red, 1.5);
    QPainterPath legs = lines(g, {{{7, 5.2}, {7, 11.6}},
                                  {{4.1, 6.6}, {2.3, 5.6}},
                                  {{4.1, 9.6}, {2.3, 10.6}},
                                  {{9.9, 6.6}, {11.7, 5.6}},
                                  {{9.9, 9.6}, {11.7, 10.6}},
                                  {{5.8, 3.4}, {5, 2.1}},
                                  {{8.2, 3.4}, {9, 2.1}}});
    // This move starts a new piece, so the head's curve is not tied to the last feeler.
    legs.moveTo(g.pt(5.6, 4.4));
    legs.quadTo(g.pt(7, 3.2), g.pt(8.4, 4.4));
    stroke(p, g, legs, Theme::red, 1.3);
  } else if (key == QStringLiteral("feature")) {
    stroke(p, g, box(g), Theme::purple, 1.5);
    stroke(p, g, lines(g, {{{7, 4.6}, {7, 9.4}}, {{4.6, 7}, {9.4, 7}}}), Theme::purple, 1.5);
  } else if (key == QStringLiteral("tuning")) {
    stroke(p, g, lines(g, {{{2, 4.6}, {12, 4.6}}, {{2, 9.4}, {12, 9.4}}}), Theme::orange, 1.5);
    for (const auto& [x, y] : {std::pair{3.2, 2.8}, std::pair{7.4, 7.6}}) {
      const QPainterPath knob = circle(g, x, y, 3.6);
      // The knob is filled before its outline is drawn, so the slider line does not show through.
      // The circles centre on the lines: 2.8 + 1.8 = 4.6 and 7.6 + 1.8 = 9.4.
      p.fillPath(knob, QColor(Theme::field));
      stroke(p, g, knob, Theme::orange, 1.5);
    }
  } else {
    strokeDashed(p, g, box(g), BC::stOff, 1.3, 2, 2);
  }
}

void drawTheme(QPainter& p, const Grid& g, const QString& key) {
  if (key == QLatin1String("light")) {
    stroke(p, g, circle(g, 4.4, 4.4, 5.2), Theme::dim, 1.3);
    stroke(p, g,
           lines(g, {{{7, 1.3}, {7, 2.6}},
                     {{7, 11.4}, {7, 12.7}},
                     {{1.3, 7}, {2.6, 7}},
                     {{11.4, 7}, {12.7, 7}},
                     {{3, 3}, {3.9, 3.9}},
                     {{10.1, 10.1}, {11, 11}},
                     {{3, 11}, {3.9, 10.1}},
                     {{10.1, 3.9}, {11, 3}}}),
           Theme::dim, 1.3);
  } else if (key == QLatin1String("dark")) {
    QPainterPath moon;
    const qreal a = qDegreesToRadians(-22.0);
    // The path starts exactly where the first arc begins. arcTo would otherwise draw a line from
    // the path's old position to the arc.
    moon.moveTo(g.pt(7 + 5 * std::cos(a), 7 + 5 * std::sin(a)));
    arc(moon, g, 7, 7, 5, -22, 235, false);
    // The inner arc starts away from the end of the outer one, so arcTo joins them with a short
    // line, and closing the path joins the other tip.
    arc(moon, g, 9.4, 4.6, 3.9, 175, 60, true);
    moon.closeSubpath();
    stroke(p, g, moon, Theme::dim, 1.3);
  } else {
    // Keys other than light and dark get a screen on a stand; the stand starts at 9.8, the
    // screen's lower edge (2.4 + 7.4).
    stroke(p, g, roundedRect(g.rect(1.8, 2.4, 10.4, 7.4), 1.6 * g.u), Theme::dim, 1.3);
    stroke(p, g, lines(g, {{{5, 12}, {9, 12}}, {{7, 9.8}, {7, 12}}}), Theme::dim, 1.3);
  }
}

}  // namespace

void draw(QPainter& p, const BMark& mark, const QRectF& rect) {
  // The shape functions change the pen, brush and hints freely; this save and the restore at the
  // end keep that from the caller, so a case must leave by break and not by return.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const Grid g(rect);
  switch (mark.what) {
    case BMark::Case::status:
      drawStatus(p, g, mark.key.value_or(QString()));
      break;
    case BMark::Case::kind:
      drawKind(p, g, mark.key);
      break;
    case BMark::Case::theme:
      drawTheme(p, g, mark.key.value_or(QString()));
      break;
    case BMark::Case::filter:
      // The on flag changes the colour of this mark and of chevronDown; the other cases do not
      // read it.
      stroke(p, g, polygon(g, {{1.8, 2.6}, {12.2, 2.6}, {8.2, 7.4}, {8.2, 11.6}, {5.8, 12.4}, {5.8, 7.4}}),
             mark.on ? Theme::accent : Theme::dim, 1.3);
      break;
    case BMark::Case::chevronDown:
      stroke(p, g, lines(g, {{{3.5, 5.5}, {7, 9}, {10.5, 5.5}}}), mark.on ? Theme::onAccent : Theme::faint, 1.5);
      break;
    case BMark::Case::chevronLeft:
      stroke(p, g, lines(g, {{{8.5, 3.5}, {5, 7}, {8.5, 10.5}}}), Theme::faint, 1.4);
      break;
    case BMark::Case::list:
      for (const qreal y : {2.6, 6.3, 10.0}) p.fillPath(roundedRect(g.rect(2, y, 10, 1.4), 0.6 * g.u), QColor(Theme::dim));
      break;
    case BMark::Case::board:
      for (const auto& [x, h] : {std::pair{2.0, 10.0}, std::pair{5.7, 7.0}, std::pair{9.4, 8.5}})
        p.fillPath(roundedRect(g.rect(x, 2, 2.8, h), 0.8 * g.u), QColor(Theme::dim));
      break;
    case BMark::Case::comment:
      stroke(p, g,
             polygon(g, {{3, 3.5}, {11, 3.5}, {12, 4.5}, {12, 9.5}, {11, 10.5}, {6, 10.5}, {3.5, 12}, {3.5, 10.5},
                         {3, 10.5}, {2, 9.5}, {2, 4.5}}),
             Theme::faint, 1.2);
      break;
    case BMark::Case::clip:
      stroke(p, g, roundedRect(g.rect(1.5, 3.5, 8, 7), 1.5 * g.u), Theme::faint, 1.2);
      p.fillPath(polygon(g, {{9.5, 6}, {12.5, 4.3}, {12.5, 9.7}, {9.5, 8}}), QColor(Theme::faint));
      break;
    case BMark::Case::logo:
      Theme::drawKespRoll(&p, rect.adjusted(0.5, 0.5, -0.5, -0.5), true, false);
      break;
  }
  p.restore();
}

namespace {

// An icon that paints itself each time it is shown.
class PaintedIcon : public QIconEngine {
 public:
  using Painter = std::function<void(QPainter&, const QRectF&)>;
  // The painter function is kept and run at later paints, so what it captures must be held by
  // value or live as long as the icon.
  PaintedIcon(QSizeF size, Painter paint) : size_(size), paint_(std::move(paint)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    // The design size scaled to the rectangle asked for.
    painter->save();
    painter->translate(rect.topLeft());
    // Width and height scale separately, so a rectangle of another shape stretches the drawing.
    // actualSize gives sizes of the design's shape to avoid that. The design size must not be
    // zero.
    painter->scale(rect.width() / size_.width(), rect.height() / size_.height());
    paint_(*painter, QRectF(QPointF(0, 0), size_));
    painter->restore();
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pm(size);
    // A new pixmap has undefined content, so it is cleared before the mark is painted over it.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, QRect(QPoint(0, 0), size), mode, state);
    return pm;
  }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    // The largest size of the design's proportions that fits the request: a square design asked
    // for 64 x 32 answers 32 x 32.
    return size_.scaled(QSizeF(size), Qt::KeepAspectRatio).toSize();
  }
  // QIcon calls this when a shared icon is about to be changed; the copy has the same size and its
  // own copy of the paint function.
  QIconEngine* clone() const override { return new PaintedIcon(size_, paint_); }

 private:
  QSizeF size_;
  Painter paint_;
};

QImage renderWith(QSizeF size, qreal dpr, const std::function<void(QPainter&, const QRectF&)>& paint) {
  // The picture has size times dpr pixels, but with the ratio set before the painter opens,
  // painting stays in design units: size 14 at ratio 2 gives 28 x 28 pixels painted as 14 x 14.
  QImage image((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  QPainter p(&image);
  paint(p, QRectF(QPointF(0, 0), size));
  return image;
}

// The text branch leaves its font and pen on the painter, so both callers wrap the call in save
// and restore.
void paintGlyph(QPainter& p, const QRectF& rect, qint64 priority) {
  const auto [text, color] = prioText(priority);
  // "No priority" is a dot; the font's middle dot is a speck at this size,
  // so it is drawn as a round dot of the glyph's colour.
  if (text == QString(QChar(0x00B7))) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(color));
    p.drawEllipse(rect.center(), kNoPriorityDot / 2, kNoPriorityDot / 2);
    p.restore();
    return;
  }
  const QFont font = prioFont();
  const QFontMetricsF fm(font);
  const QSizeF measured(fm.horizontalAdvance(text), fm.height());
  p.setFont(font);
  p.setPen(QColor(color));
  const QPointF topLeft = rect.center() - QPointF(measured.width() / 2, measured.height() / 2);
  // drawText with a point places the baseline there, so the ascent is added to the top of the
  // centred box.
  p.drawText(QPointF(topLeft.x(), topLeft.y() + fm.ascent()), text);
}

void paintPrioImage(QPainter& p, const QRectF& rect, qint64 priority) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Only priority 1 gets the tinted ground, and it is painted first so the glyph lies on top.
  if (priority == 1) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(kUrgentTint));
    p.drawRoundedRect(rect, 3, 3);
  }
  paintGlyph(p, rect, priority);
  p.restore();
}

void paintDotCentred(QPainter& p, const QRectF& rect, const QColor& color) { paintDot(p, rect, color, kDotDiameter); }

}  // namespace

QIcon image(const BMark& mark, qreal size) {
  // The mark is captured by value because the icon paints long after this call has returned. The
  // icon takes ownership of the engine.
  return QIcon(new PaintedIcon(QSizeF(size, size), [mark](QPainter& p, const QRectF& r) { draw(p, mark, r); }));
}

QImage render(const BMark& mark, qreal size, qreal devicePixelRatio) {
  // Capturing by reference is enough here, since renderWith has finished painting before it
  // returns.
  return renderWith(QSizeF(size, size), devicePixelRatio, [&](QPainter& p, const QRectF& r) { draw(p, mark, r); });
}

QIcon dotImage(const Theme::DynamicColor& color, qreal size) {
  // The dynamic colour itself is captured and turned into a QColor at each paint, not once when
  // the icon is made.
  return QIcon(new PaintedIcon(QSizeF(size, size),
                               [color](QPainter& p, const QRectF& r) { paintDotCentred(p, r, QColor(color)); }));
}

QIcon prioImage(qint64 priority) {
  return QIcon(new PaintedIcon(kPrioImageSize,
                               [priority](QPainter& p, const QRectF& r) { paintPrioImage(p, r, priority); }));
}

QImage renderPrio(qint64 priority, qreal devicePixelRatio) {
  return renderWith(kPrioImageSize, devicePixelRatio,
                    [&](QPainter& p, const QRectF& r) { paintPrioImage(p, r, priority); });
}

std::pair<QString, Theme::DynamicColor> prioText(qint64 priority) {
  switch (priority) {
    case 1:
      return {QStringLiteral("!!!"), Theme::red};
    case 2:
      return {QStringLiteral("!!"), BC::prioHigh};
    case 3:
      return {QStringLiteral("!"), BC::prioMedium};
    case 4:
      return {QStringLiteral("-"), BC::prioLow};
    default:
      // Priorities outside 1 to 4, zero and negative ones included, count as none and get the
      // middle dot that paintGlyph draws as a circle.
      return {QString(QChar(0x00B7)), Theme::faint};
  }
}

QFont monoFont(qreal size, QFont::Weight weight) {
  QFont f = Theme::monospacedFont(size, weight);
  // An empty family means no font was resolved for the request, so a font named outright takes its
  // place with the same size and weight.
  if (QFontInfo(f).family().isEmpty()) {
    QFont menlo(QStringLiteral("Menlo"));
    menlo.setPointSizeF(size);
    menlo.setWeight(weight);
    return menlo;
  }
  return f;
}

QFont prioFont() {
  QFont f = monoFont(11, QFont::DemiBold);
  // The negative spacing pulls the exclamation marks together. paintGlyph measures with this same
  // font, so the centring takes it into account.
  f.setLetterSpacing(QFont::AbsoluteSpacing, kGlyphKerning);
  return f;
}

namespace {

constexpr QSizeF kAppIconSide(512, 512);

// The application icon in its 512-point design.
void paintAppIcon(QPainter& p, const QRectF& r) {
  p.setRenderHint(QPainter::Antialiasing);
  QPen edge(QColor(0xDD, 0xD4, 0xC3), 4);
  p.setPen(edge);
  p.setBrush(QColor(0xF6, 0xF1, 0xE7));
  // The insets are in the 512 design: 50 on each side leaves a plate 412 wide, and 122 leaves 268
  // for the roll. They do not scale with r, so callers must pass the design rectangle and scale
  // the painter instead.
  p.drawRoundedRect(r.adjusted(50, 50, -50, -50), 92, 92);
  Theme::drawKespRoll(&p, r.adjusted(122, 122, -122, -122), true, false);
}

}  // namespace

// At a ratio of 1 this is a picture of 512 x 512 pixels, painted anew at each call.
QImage appIconImage() { return renderWith(kAppIconSide, 1, paintAppIcon); }

// Painted at each size the window system asks for: a kept 512 x 512 picture
// would hold a megabyte for an icon shown at 16 to 128 pixels.
const QIcon& cachedAppIcon() {
  static const QIcon icon(new PaintedIcon(kAppIconSide, paintAppIcon));
  return icon;
}

void paintPrioMark(QPainter& p, const QRectF& rect, qint64 priority) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (priority == 1) {
    // Unlike paintPrioImage, the ground here is the glyph's own red at 15 percent opacity with
    // corners of 4, not the urgent tint with corners of 3.
    QColor tint = QColor(Theme::red);
    tint.setAlphaF(0.15f);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(rect, 4, 4);
  }
  paintGlyph(p, rect, priority);
  p.restore();
}

void paintDot(QPainter& p, const QRectF& rect, const QColor& color, qreal size) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  // The size is a diameter in painter units and does not follow the rectangle, which only gives
  // the centre. A dot larger than the rectangle runs over its edges.
  p.drawEllipse(QRectF(rect.center().x() - size / 2, rect.center().y() - size / 2, size, size));
  p.restore();
}

}  // namespace BoardMarks

// --- The mark widget -----------------------------------------------------------------

BMarkView::BMarkView(QWidget* parent) : QWidget(parent) {
  // Mouse events pass to the widget below, so a mark laid over a button or row does not take its
  // clicks.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
}

void BMarkView::setMark(const BMark& mark) {
  // Setting an equal mark asks for no repaint, so callers may set it on each refresh.
  if (mark == mark_) return;
  mark_ = mark;
  // This counts requests, not paints: Qt may merge several update calls into one paint event.
  ++repaintsAsked_;
  update();
}

void BMarkView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  BoardMarks::draw(p, mark_, QRectF(rect()));
}

void BMarkView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The colours are looked up while painting, so a new palette or style needs only a repaint and
  // the mark itself stays as it is.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    ++repaintsAsked_;
    update();
  }
}
