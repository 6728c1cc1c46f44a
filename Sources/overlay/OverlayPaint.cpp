#include "overlay/OverlayPaint.h"

#include "ui/Style.h"
#include "ui/RoleWords.h"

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

std::vector<std::optional<QRectF>> placeTags(const std::vector<QRectF>& items, const std::vector<double>& widths,
                                             QSizeF view, const QRectF& reserved) {
  constexpr double kGap = 3;
  const QRectF bounds(QPointF(0, 0), view);
  std::vector<QRectF> taken;
  if (!reserved.isEmpty()) taken.push_back(reserved);
  std::vector<std::optional<QRectF>> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const QRectF& r = items[i];
    const double w = std::min((i < widths.size() ? widths[i] : 0) + 14, kLabelMaxWidth), h = kLabelHeight;
    const QRectF candidates[] = {
        {r.left(), r.top() - kGap - h, w, h},
        {r.left(), r.bottom() + kGap, w, h},
        {r.right() + kGap, r.center().y() - h / 2, w, h},
        {r.left() - kGap - w, r.center().y() - h / 2, w, h},
    };
    std::optional<QRectF> chosen;
    for (const QRectF& c : candidates) {
      if (!bounds.contains(c)) continue;
      const auto covers = [&](const QRectF& other) { return c.intersects(other); };
      if (std::any_of(items.begin(), items.end(), covers) || std::any_of(taken.begin(), taken.end(), covers)) continue;
      chosen = c;
      break;
    }
    if (chosen) taken.push_back(*chosen);
    out.push_back(chosen);
  }
  return out;
}

namespace {

void drawPill(QPainter& painter, const QString& text, const QRectF& pill) {
  const QFont font = labelFont();
  const QFontMetricsF metrics(font);
  const QRectF inner(pill.left() + 7, pill.top() + 2, pill.width() - 14, 15);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(Theme::accent));
  painter.drawRoundedRect(pill, 5, 5);
  painter.setFont(font);
  painter.setPen(QColor(Theme::onAccent));
  painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, inner.width()));
  painter.restore();
}

}  // namespace

void drawLabel(QPainter& painter, const QString& text, const QRectF& r) {
  drawPill(painter, text, placeLabel(QFontMetricsF(labelFont()).horizontalAdvance(text), r).pill);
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
    drawLabel(painter, highlightLabel(plainLabel(scene.label), scene.depth), r);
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
    const QString count = itemCount(scene.dragItems.size());
    const QFontMetricsF metrics(labelFont());
    if (scene.dragItems.size() < 6) {
      // Beside each item, never over it, another item or another tag.
      std::vector<QRectF> rects;
      std::vector<double> widths;
      std::vector<QString> tags;
      for (const RegionItem& item : scene.dragItems) {
        rects.push_back(map.toView(item.rect));
        tags.push_back(itemTag(item.label));
        widths.push_back(metrics.horizontalAdvance(tags.back()));
      }
      const QRectF countPill = placeLabel(metrics.horizontalAdvance(count), box).pill;
      const auto pills = placeTags(rects, widths, viewSize, countPill);
      for (std::size_t i = 0; i < pills.size(); ++i)
        if (pills[i]) drawPill(painter, tags[i], *pills[i]);
    }
    drawLabel(painter, count, box);
  }
  painter.restore();
}
