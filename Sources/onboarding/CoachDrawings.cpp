/*
 * Paints keycaps, status marks, drag dots, separators and close crosses with QPainter, with no
 * image files. Constructors fix only geometry and input behaviour; paintEvent reads the theme
 * colours and current size on every paint, so no drawing state is kept. Measurements that depend
 * on size sit in static functions, which give the same answer without a widget. The passive views
 * let the mouse through, while the two crosses build on Control for clicks and hover and share one
 * stroke routine.
 */
#include "onboarding/CoachDrawings.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Sets its own pen, so callers may leave Qt::NoPen behind from the hover background. The round
// caps reach 0.75 beyond the corners of `r`.
void strokeCross(QPainter& p, const QRectF& r, const QColor& color) {
  QPen pen(color, 1.5);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.drawLine(r.topLeft(), r.bottomRight());
  p.drawLine(r.bottomLeft(), r.topRight());
}

}  // namespace

// --- Keycap ----------------------------------------------------------------------

KeycapView::KeycapView(const QString& k, const QRect& frame, QWidget* parent) : QWidget(parent), key(k) {
  setGeometry(frame);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Hides QWidget::font(), so the unqualified call in paintEvent gets this shared font, not the
// widget's own.
const QFont& KeycapView::font() {
  static const QFont f = Theme::monospacedFont(12, QFont::DemiBold);
  return f;
}

// The half-point inset keeps the 1-wide outline inside the widget. At height 24 the face ends at
// 20.5 and the shape behind it at 23.5, which leaves the lip of 3.
QRectF KeycapView::faceRect(QSizeF size) { return {0.5, 0.5, size.width() - 1, size.height() - 4}; }

void KeycapView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QSizeF s = size();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(Theme::line));
  // Drawn first, because the face must cover all but its lower edge.
  p.drawRoundedRect(QRectF(0.5, 2.5, s.width() - 1, s.height() - 3), 5, 5);
  p.setBrush(QColor(Theme::field));
  p.setPen(QPen(QColor(Theme::line), 1));
  const QRectF face = faceRect(s);
  p.drawRoundedRect(face, 5, 5);
  p.setFont(font());
  p.setPen(QColor(Theme::ink));
  p.drawText(QRectF(0, 0, s.width(), s.height() - 4), Qt::AlignCenter, key);
}

// --- Pen mark --------------------------------------------------------------------

PenView::PenView(std::optional<Theme::Mark> m, const QRect& frame, QWidget* parent) : QWidget(parent), mark(m) {
  setGeometry(frame);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

PenView::Target PenView::target(QSizeF size) {
  const qreal s = std::min(size.width(), size.height());
  const QPointF c(size.width() / 2, size.height() / 2);
  Target t;
  const qreal inset = 0.14 * s;
  t.circle = QRectF(c.x() - s / 2 + inset, c.y() - s / 2 + inset, s - 2 * inset, s - 2 * inset);
  const qreal d = 0.22 * s;
  t.dot = QRectF(c.x() - d / 2, c.y() - d / 2, d, d);
  // Below a side of 33 the line stops thinning and stays at 1.5.
  t.lineWidth = std::max(s / 22, 1.5);
  return t;
}

void PenView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (mark) {
    // A mark replaces the target entirely, hence the early return.
    Theme::drawMark(p, *mark, QRectF(rect()), true);
    return;
  }
  const Target t = target(size());
  QPen pen(QColor(Theme::accent), t.lineWidth);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(t.circle);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(Theme::accent));
  p.drawEllipse(t.dot);
}

// --- Grip and rule ------------------------------------------------------------------

Grip::Grip(const QRect& frame, QWidget* parent) : QWidget(parent) {
  setGeometry(frame);
  // The card is dragged by its background: the grip only shows where.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Grip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(Theme::lineHover));
  // Positions are fixed, not scaled: the last dot ends at 22.5, so a narrower frame would cut it
  // off.
  for (qreal x : {1.5, 7.5, 13.5, 19.5}) p.drawEllipse(QRectF(x, 1.5, 3, 3));
}

Rule::Rule(const QRect& frame, QWidget* parent) : QWidget(parent) {
  setGeometry(frame);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Fills the whole frame, so the frame's height sets the line's thickness.
void Rule::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), QColor(Theme::line)); }

// --- Close crosses -----------------------------------------------------------------

CloseButton::CloseButton(const QRect& frame, QWidget* parent) : Control(parent) {
  setGeometry(frame);
  // Inside a constructor the virtual call resolves to this class's axTitle(), so a subclass's
  // override would not reach the accessible name.
  setAccessibleName(axTitle());
}

QRectF CloseButton::crossRect(QSizeF size) { return QRectF(QPointF(0, 0), size).adjusted(7, 7, -7, -7); }

void CloseButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hovering()) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(Theme::hover));
    p.drawRoundedRect(QRectF(rect()), 5, 5);
  }
  strokeCross(p, crossRect(size()), hovering() ? QColor(Theme::ink) : QColor(Theme::faint));
}

CloseX::CloseX(std::function<void()> action, QWidget* parent) : Control(parent) {
  resize(26, 26);
  onClick = std::move(action);
  setAccessibleName(axTitle());
}

// At 26 × 26 this leaves a 9 × 9 cross, from 8.5 to 17.5.
QRectF CloseX::crossRect(QSizeF size) { return QRectF(QPointF(0, 0), size).adjusted(8.5, 8.5, -8.5, -8.5); }

void CloseX::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hovering()) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(Theme::line));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  strokeCross(p, crossRect(size()), hovering() ? QColor(Theme::ink) : QColor(Theme::dim));
}
