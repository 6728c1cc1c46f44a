/*
 * Paints the pointing overlay from a scene and works out where its labels go. paintOverlay lays
 * down the background and the veil, then either the highlight with its label or the drag box with
 * its items and count, mapping frames into view coordinates. On a raster image of the picture's
 * size it merges picture and veil in a single pass, and falls back to ordinary painting otherwise.
 * A live scene has a second route: shapedLiveScene collects the marks as whole-pixel regions and
 * pill rectangles, which paintShapedLiveScene then fills. Both routes use placeLabel and
 * placeTags, so labels land in the same places.
 */
#include "overlay/OverlayPaint.h"

#include "ui/Style.h"
#include "records/RoleWords.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr double kVeilAlpha = 0.06;
constexpr double kLabelFontSize = 12;

QFont labelFont() { return Theme::font(kLabelFontSize, QFont::Medium); }

void strokeRounded(QPainter& painter, const QRectF& r, double radius, const QPen& pen) {
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(r, radius, radius);
}

// 255 * 0.06 is 15.3, so the veil's alpha is 15 and the picture keeps 240 parts in 255 of each
// channel.
QColor veilColor() { return QColor(0, 0, 0, qRound(255 * kVeilAlpha)); }

// One pixel of the picture with the veil laid over it: what the raster
// painter's source-over of the (premultiplied, black) veil gives, channel by
// channel c * (255 - a) / 255 rounded its way, plus the veil's own alpha.
constexpr std::uint32_t veiledPixel(std::uint32_t p, std::uint32_t keep, std::uint32_t veilAlpha) {
  // Two channels are worked at once, each in its own 16 bits. The largest sum, 255 * 255 + 254 +
  // 128 = 65407, still fits, so nothing carries into the neighbour. With keep at 240, a channel of
  // 100 becomes 24000 + 93 + 128 = 24221, whose high byte is 94.
  std::uint32_t rb = (p & 0x00ff00ffu) * keep;
  rb = ((rb + ((rb >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
  std::uint32_t ag = ((p >> 8) & 0x00ff00ffu) * keep;
  ag = (ag + ((ag >> 8) & 0x00ff00ffu) + 0x00800080u) & 0xff00ff00u;
  // An opaque pixel stays opaque: its alpha of 255 falls to 240, and the veil's 15 brings it back
  // to 255.
  return (rb | ag) + (veilAlpha << 24);
}

// Both loops must give identical bits, because drawVeiledPicture compares pixels already veiled
// with what veiledPixel gives.
void veilRow(const std::uint32_t* from, std::uint32_t* to, std::size_t count, std::uint32_t veilAlpha) {
  const std::uint32_t keep = 255 - veilAlpha;
  std::size_t x = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi32(0x00ff00ff);
  const __m128i half = _mm_set1_epi16(0x80);
  const __m128i factor = _mm_set1_epi16(static_cast<short>(keep));
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(veilAlpha << 24));
  // Four pixels a step: a row of 10 takes two steps here and leaves two pixels to the loop below.
  // The loads are unaligned because a repainted part may start at any column.
  for (; x + 4 <= count; x += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
    __m128i rb = _mm_mullo_epi16(_mm_and_si128(p, low), factor);
    __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(p, 8), factor);
    rb = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half), 8);
    ag = _mm_andnot_si128(low, _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_add_epi8(_mm_or_si128(rb, ag), alpha));
  }
#endif
  for (; x < count; ++x) to[x] = veiledPixel(from[x], keep, veilAlpha);
}

// The picture and the veil over it in one pass, where the painter draws
// straight into a raster image pixel for pixel: the same pixels as drawing
// the picture and then filling the veil, with the screen-sized memory read
// and written once instead of twice. False where that does not hold (a
// scaled screen, another kind of device, a painter state of its own); the
// caller then draws both.
//
// Where the device is `veiledAt`, memory already holding the result, nothing
// is drawn: a few pixels spread over it are checked first, and on any
// difference it is drawn all the same.
bool drawVeiledPicture(QPainter& painter, const QImage& picture, const uchar* veiledAt) {
  QPaintEngine* engine = painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice()) return false;
  if (engine->paintDevice()->devType() != QInternal::Image) return false;
  auto* target = static_cast<QImage*>(engine->paintDevice());
  if (picture.format() != QImage::Format_RGB32 || picture.size() != target->size() ||
      (target->format() != QImage::Format_RGB32 && target->format() != QImage::Format_ARGB32_Premultiplied))
    return false;
  if (!painter.deviceTransform().isIdentity() || painter.opacity() != 1.0 ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver)
    return false;
  // Only where the painter may paint: the part being repainted, and a clip
  // of the caller's own.
  QRegion area(target->rect());
  // An empty system clip means no limit, not that nothing may be painted.
  if (!engine->systemClip().isEmpty()) area &= engine->systemClip();
  if (painter.hasClipping()) area &= painter.clipRegion();
  const auto veilAlpha = static_cast<std::uint32_t>(veilColor().alpha());
  if (veiledAt && target->constBits() == veiledAt && target->bytesPerLine() == picture.bytesPerLine()) {
    constexpr int kChecked = 64;
    const auto* held = reinterpret_cast<const std::uint32_t*>(target->constBits());
    const auto* from = reinterpret_cast<const std::uint32_t*>(picture.constBits());
    const std::size_t count = std::size_t(picture.bytesPerLine() / 4) * std::size_t(picture.height());
    const std::uint32_t keep = 255 - veilAlpha;
    bool holds = count > 0;
    for (int i = 0; holds && i < kChecked; ++i) {
      // The samples run from the first pixel to the last: i = 0 gives 0 and i = 63 gives count -
      // 1.
      const std::size_t at = (count - 1) * std::size_t(i) / (kChecked - 1);
      holds = held[at] == veiledPixel(from[at], keep, veilAlpha);
    }
    if (holds) return true;
  }
  for (const QRect& r : area) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
      const auto* from = reinterpret_cast<const std::uint32_t*>(picture.constScanLine(y)) + r.left();
      auto* to = reinterpret_cast<std::uint32_t*>(target->scanLine(y)) + r.left();
      veilRow(from, to, std::size_t(r.width()), veilAlpha);
    }
  }
  return true;
}

}  // namespace

// The pill sits 3 above r, or 3 below it when that would cross the view's top. The 14 added to the
// width is 7 of padding on each side; a text cut short by the maximum width is elided when drawn.
LabelPlacement placeLabel(double textWidth, const QRectF& r) {
  const double width = std::min(textWidth + 14, kLabelMaxWidth);
  double top = r.top() - 3 - kLabelHeight;
  if (top < 0) top = r.bottom() + 3;
  const QRectF pill(r.left(), top, width, kLabelHeight);
  return {pill, QRectF(pill.left() + 7, pill.top() + 2, width - 14, 15)};
}

// Places are handed out in item order, and an earlier tag is not moved for a later one. The result
// has one entry per item, empty where none of the four places (above, below, right, left) lies
// within the view and clear of the items, the reserved area and the tags already placed.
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

// Runs the same row routine with the same alpha as drawVeiledPicture, so a picture veiled ahead of
// time into memory matches what that function checks for at veiledAt.
void veilPixels(const std::uint32_t* from, std::uint32_t* to, std::size_t count) {
  veilRow(from, to, count, static_cast<std::uint32_t>(veilColor().alpha()));
}

void paintOverlay(QPainter& painter, const OverlayScene& scene, const ScreenMap& map, QSizeF viewSize,
                  const QImage& background, const uchar* veiledAt) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF view(QPointF(0, 0), viewSize);
  const bool veiled = !scene.live && !scene.passThrough;
  // When this succeeds, picture and veil are both in place and neither is drawn again below. It
  // has to come before the marks, since it overwrites the pixels it covers.
  const bool drawnVeiled = veiled && !background.isNull() && drawVeiledPicture(painter, background, veiledAt);
  if (!background.isNull() && !drawnVeiled) painter.drawImage(view, background);
  // Passing input through without being live shows the bare picture: no veil and no marks.
  if (!scene.live && scene.passThrough) {
    painter.restore();
    return;
  }
  if (!scene.live) {
    if (!drawnVeiled) painter.fillRect(view, veilColor());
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
    // A pen 6 wide, centred 3 outside the frame, covers the 6 points around it; the accent line is
    // then drawn on the edge itself.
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
    // Dash lengths are counted in pen widths, so dividing by 1.5 gives dashes of 4 and gaps of 3.
    dashed.setDashPattern({4 / 1.5, 3 / 1.5});
    for (const RegionItem& item : scene.dragItems) strokeRounded(painter, map.toView(item.rect), 3, dashed);
    const QString count = itemCount(scene.dragItems.size());
    const QFontMetricsF metrics(labelFont());
    // From six items on, only the outlines and the count are shown.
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
      // The count's place is worked out first and reserved, so that drawLabel below, which arrives
      // at the same rectangle, does not cover a tag.
      const QRectF countPill = placeLabel(metrics.horizontalAdvance(count), box).pill;
      const auto pills = placeTags(rects, widths, viewSize, countPill);
      for (std::size_t i = 0; i < pills.size(); ++i)
        if (pills[i]) drawPill(painter, tags[i], *pills[i]);
    }
    drawLabel(painter, count, box);
  }
  painter.restore();
}

namespace {

// The band between `r` grown by `outside` and `r` shrunk by `inside`.
QRegion ring(const QRectF& r, double outside, double inside) {
  // The outer edge rounds outwards and the hole inwards, so the band is never thinner than asked.
  // For r from 10.5 to 30.5 with 3 outside and 1 inside, the outer edge runs from 7 to 34 and the
  // hole from 12 to 29, leaving columns 7 to 11 and 29 to 33.
  const QRect outer = r.adjusted(-outside, -outside, outside, outside).toAlignedRect();
  const QRectF in = r.adjusted(inside, inside, -inside, -inside);
  if (in.width() <= 0 || in.height() <= 0) return QRegion(outer);
  // The far corner of a QRect is its last pixel, hence the - 1.
  const QRect inner(QPoint(int(std::ceil(in.left())), int(std::ceil(in.top()))),
                    QPoint(int(std::floor(in.right())) - 1, int(std::floor(in.bottom())) - 1));
  return QRegion(outer) - QRegion(inner);
}

}  // namespace

ShapedLiveScene shapedLiveScene(const OverlayScene& scene, const ScreenMap& map, QSizeF viewSize) {
  ShapedLiveScene out;
  const QFontMetricsF metrics(labelFont());
  const auto pill = [&](const QRectF& r, const QString& text) {
    out.pills.emplace_back(r, text);
    // paintShapedLiveScene fills this same aligned rectangle, so the area takes in the whole pill.
    out.area += r.toAlignedRect();
  };
  if (!scene.drag && scene.highlight) {
    const QRectF r = map.toView(*scene.highlight);
    out.solid += ring(r, 3, 1);
    const QString text = highlightLabel(plainLabel(scene.label), scene.depth);
    pill(placeLabel(metrics.horizontalAdvance(text), r).pill, text);
  }
  if (scene.drag) {
    const QRectF box = map.toView(*scene.drag);
    out.solid += ring(box, 1, 1);
    std::vector<QRectF> rects;
    std::vector<double> widths;
    std::vector<QString> tags;
    for (const RegionItem& item : scene.dragItems) {
      rects.push_back(map.toView(item.rect));
      out.solid += ring(rects.back(), 1, 0);
      tags.push_back(itemTag(item.label));
      widths.push_back(metrics.horizontalAdvance(tags.back()));
    }
    const QString count = itemCount(scene.dragItems.size());
    const QRectF countPill = placeLabel(metrics.horizontalAdvance(count), box).pill;
    if (scene.dragItems.size() < 6) {
      const auto pills = placeTags(rects, widths, viewSize, countPill);
      for (std::size_t i = 0; i < pills.size(); ++i)
        if (pills[i]) pill(*pills[i], tags[i]);
    }
    // Added last, so the count is painted over anything it meets.
    pill(countPill, count);
  }
  out.area += out.solid;
  return out;
}

void paintShapedLiveScene(QPainter& painter, const ShapedLiveScene& shaped) {
  painter.save();
  // The bands go first, so that the pills and their text lie on top where they meet. The fills are
  // whole-pixel rectangles with square corners, which keeps them within the area collected by
  // shapedLiveScene.
  for (const QRect& r : shaped.solid) painter.fillRect(r, QColor(Theme::accent));
  const QFont font = labelFont();
  const QFontMetricsF metrics(font);
  painter.setFont(font);
  for (const auto& [r, text] : shaped.pills) {
    painter.fillRect(r.toAlignedRect(), QColor(Theme::accent));
    const QRectF inner(r.left() + 7, r.top() + 2, r.width() - 14, 15);
    painter.setPen(QColor(Theme::onAccent));
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, inner.width()));
  }
  painter.restore();
}
