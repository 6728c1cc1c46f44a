/*
 * Paints a small picture with its number and frame count, and cuts the close-ups shown in such
 * pictures. The setters store a value and go through changed(), which repaints and rewrites the
 * tooltip; the public flags plain, current and opacity are plain fields, so whoever changes them
 * on a visible thumb has to ask for the repaint. zoomedCloseUp() stands apart and works on its
 * arguments alone.
 */
#include "notepanel/TalkThumb.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

TalkThumb::TalkThumb(std::optional<QImage> picture, QWidget* parent) : Control(parent), image(std::move(picture)) {
  resize(96, 54);
}

void TalkThumb::setNumber(int n) {
  number_ = n;
  changed();
}
void TalkThumb::setExtraCount(int n) {
  extraCount_ = n;
  changed();
}
void TalkThumb::setAt(const QString& a) {
  at_ = a;
  changed();
}

void TalkThumb::changed() {
  update();
  // The tooltip is stored as finished text, so it has to be made again after a change.
  setToolTip(tip());
}

double TalkThumb::idealWidth(double h) const {
  if (!image || image->height() <= 0) return 1.5 * h;
  const double w = std::round(image->width() * h / image->height());
  // At a height of 54, a 1600 by 900 picture gets 96; the limits there are 40.5 and 118.8.
  return std::clamp(w, 0.75 * h, 2.2 * h);
}

QString TalkThumb::tip() const {
  QString t = QStringLiteral("Moment %1 at %2").arg(number_).arg(at_);
  if (extraCount_ >= 1)
    t += QStringLiteral(" (+%1 more frame%2)").arg(extraCount_).arg(extraCount_ == 1 ? "" : "s");
  return t + QStringLiteral(": click to inspect");
}

void TalkThumb::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setOpacity(opacity);
  QPainterPath outline;
  // The half pixel puts a one-pixel outline on whole pixels instead of blurring it over two.
  outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.fillPath(outline, QColor(Theme::card));
  if (image && !image->isNull()) {
    p.save();
    // The clip gives the picture the card's round corners; restore() lifts it before the outline
    // is drawn.
    p.setClipPath(outline);
    p.drawImage(QRectF(rect()), *image);
    p.restore();
  }
  p.setPen(hovering() ? QPen(QColor(Theme::accent), 1.5) : QPen(QColor(Theme::line2), 1));
  p.drawPath(outline);
  if (current) {
    QPainterPath ring;
    ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    p.setPen(QPen(QColor(Theme::accent), 2));
    p.drawPath(ring);
  }
  if (plain) return;
  const QFont bold = Theme::font(10.5, QFont::Bold);
  const QString n = QString::number(number_);
  // Sixteen wide for a short number, wider when the digits need it.
  const double bw = std::max(16.0, Theme::textWidth(n, bold) + 8);
  QPainterPath badge;
  badge.addRoundedRect(QRectF(4, 4, bw, 16), 4, 4);
  p.fillPath(badge, Qt::white);
  p.setPen(QPen(QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.8f), 1));
  p.drawPath(badge);
  p.setFont(bold);
  p.setPen(Qt::black);
  p.drawText(QRectF(4, 4, bw, 16), Qt::AlignCenter, n);
  if (extraCount_ > 0) {
    const QFont semi = Theme::font(10.5, QFont::DemiBold);
    const QString e = QStringLiteral("+%1").arg(extraCount_);
    const double ew = std::max(20.0, Theme::textWidth(e, semi) + 8);
    const QRectF r(width() - 4 - ew, height() - 4 - 16, ew, 16);
    QPainterPath extra;
    extra.addRoundedRect(r, 4, 4);
    p.fillPath(extra, QColor::fromRgbF(0, 0, 0, 0.76f));
    p.setFont(semi);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, e);
  }
}

QImage zoomedCloseUp(const QImage& picture, const std::optional<QRectF>& focus, const QRectF& display) {
  // Written as a negated comparison so that a width that is not a number also returns the picture.
  if (picture.isNull() || !focus || !(display.width() > 0) || picture.height() <= 0) return picture;
  const double aspect = double(picture.width()) / picture.height();
  // Take a 1500 by 1000 display at the origin, a 3000 by 2000 picture and a focus of 100 by 40
  // centred on (300, 200). The widths offered are 180, 108 and 500, so w is 500 and h about 333.
  // The part starts at about (50, 33), which is about (100, 66) in picture pixels at the scale of
  // 2.
  double w = std::max({1.8 * focus->width(), aspect * 1.8 * focus->height(), display.width() / 3});
  w = std::min(w, display.width());
  const double h = w / aspect;
  double x = focus->center().x() - w / 2 - display.left();
  double y = focus->center().y() - h / 2 - display.top();
  // The outer maximum wins, so a part larger than the display starts at 0.
  x = std::max(0.0, std::min(x, display.width() - w));
  y = std::max(0.0, std::min(y, display.height() - h));
  const double scale = picture.width() / display.width();
  const QRect crop = QRectF(x * scale, y * scale, w * scale, h * scale).toAlignedRect();
  // Rounding outwards can reach a pixel past the picture, so the crop is trimmed to it.
  const QRect inside = crop.intersected(picture.rect());
  if (inside.isEmpty()) return picture;
  const QImage part = picture.copy(inside);
  return part.isNull() ? picture : part;
}
