#include "overlay/OverlayPaint.h"

#include "ui/Style.h"
#include "ui/Kesp.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr double kVeilAlpha = 0.06;
constexpr double kLabelFontSize = 12;

QFont labelFont() { return Theme::font(kLabelFontSize, QFont::Medium); }

void strokeRounded(QPainter& painter, const QRectF& r, double radius, const QPen& pen) {
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(r, radius, radius);
}

}  // namespace

LabelPlacement placeLabel(double textWidth, const QRectF& r) {
  const double width = std::min(textWidth + 14, kLabelMaxWidth);
  double top = r.top() - 3 - kLabelHeight;
  if (top < 0) top = r.bottom() + 3;
  const QRectF pill(r.left(), top, width, kLabelHeight);
  return {pill, QRectF(pill.left() + 7, pill.top() + 2, width - 14, 15)};
}

void drawLabel(QPainter& painter, const QString& text, const QRectF& r) {
  const QFont font = labelFont();
  const QFontMetricsF metrics(font);
  const LabelPlacement place = placeLabel(metrics.horizontalAdvance(text), r);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(Theme::accent));
  painter.drawRoundedRect(place.pill, 5, 5);
  painter.setFont(font);
  painter.setPen(QColor(Theme::onAccent));
  painter.drawText(place.text, Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(text, Qt::ElideRight, place.text.width()));
  painter.restore();
}

QString highlightLabel(const QString& label, int depth) {
  if (depth < 1) return label;
  return label + QStringLiteral("  (") + QString::number(depth) + QStringLiteral(" up)");
}

void paintOverlay(QPainter& painter, const OverlayScene& scene, const ScreenMap& map, QSizeF viewSize,
                  const QImage& background) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF view(QPointF(0, 0), viewSize);
  if (!background.isNull()) painter.drawImage(view, background);
  if (!scene.live && scene.passThrough) {
    painter.restore();
    return;
  }
  if (!scene.live) {
    painter.fillRect(view, QColor(0, 0, 0, qRound(255 * kVeilAlpha)));
    if (!scene.activeFrame.isEmpty()) {
      QPen dashed(QColor(255, 255, 255, 128), 1);
      dashed.setDashPattern({6, 4});
      dashed.setDashOffset(0);
      painter.setPen(dashed);
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(map.toView(scene.activeFrame.adjusted(-1, -1, 1, 1)));
    }
  }
  if (!scene.drag && scene.highlight) {
    const QRectF r = map.toView(*scene.highlight);
    strokeRounded(painter, r.adjusted(-3, -3, 3, 3), 6, QPen(QColor(Theme::glow), 6));
    strokeRounded(painter, r, 3, QPen(QColor(Theme::accent), 2));
    drawLabel(painter, highlightLabel(scene.label, scene.depth), r);
  }
  if (scene.drag) {
    const QRectF box = map.toView(*scene.drag);
    painter.fillRect(box, QColor(Theme::glow));
    painter.setPen(QPen(QColor(Theme::accent), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
    QPen dashed(QColor(Theme::accent), 1.5);
    dashed.setDashPattern({4 / 1.5, 3 / 1.5});
    for (const RegionItem& item : scene.dragItems) strokeRounded(painter, map.toView(item.rect), 3, dashed);
    if (scene.dragItems.size() < 6) {
      for (const RegionItem& item : scene.dragItems) drawLabel(painter, shortName(item.label), map.toView(item.rect));
    }
    drawLabel(painter, itemCount(scene.dragItems.size()), box);
  }
  // Strips are drawn in the window server's pixels, as the saved picture
  // draws them, so the two agree stroke for stroke.
  if (!scene.strokes.empty()) {
    painter.save();
    painter.scale(1 / map.ratio, 1 / map.ratio);
    painter.translate(-map.origin);
    std::uint64_t seed = 1;
    for (const auto& stroke : scene.strokes) {
      if (stroke.size() >= 2) Kesp::draw(painter, stroke, 1, seed);
      ++seed;
    }
    painter.restore();
  }
  painter.restore();
}
