#include "kesp/Pictures.h"
#include "kesp/BodyMemory.h"
#include "kesp/PicturesShrink.h"
#include "ui/Kesp.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstring>

namespace {

constexpr double kHaloAlpha = 0.55;
constexpr double kMarkGrow = 3;   // pixels outside the element, region or box
constexpr double kItemGrow = 2;   // pixels outside an item
constexpr double kRingDiameter = 48;  // points
constexpr int kMaxColumns = 4, kMaxRows = 2;
constexpr int kMinTileSide = 256;  // below this a tile costs more to hand over than to paint

QPen markPen(const QColor& c, double width) {
  QPen pen(c, width);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  pen.setMiterLimit(10);
  return pen;
}

// Marks are drawn in the screenshot's pixels: global points relative to the
// picture's frame, times its scale.
struct PictureSpace {
  QRectF frame;
  double scale;
  QRectF rect(const QRectF& r) const {
    return QRectF((r.x() - frame.x()) * scale, (r.y() - frame.y()) * scale, r.width() * scale, r.height() * scale);
  }
  QPointF point(const QPointF& p) const { return QPointF((p.x() - frame.x()) * scale, (p.y() - frame.y()) * scale); }
};

// A solid outline: a dark halo first, then the colour on top along the same path.
void outline(QPainter& p, const QPainterPath& path, const QColor& c, double width) {
  p.strokePath(path, markPen(QColor::fromRgbF(0, 0, 0, static_cast<float>(kHaloAlpha)), width + 2));
  p.strokePath(path, markPen(c, width));
}

void outlineRect(QPainter& p, const QRectF& r, const QColor& c, double width) {
  QPainterPath path;
  path.addRect(r);
  outline(p, path, c, width);
}

}  // namespace

const QColor& pickRed() {
  static const QColor c = QColor::fromRgbF(1.0f, 0.188f, 0.188f, 1.0f);
  return c;
}

const QColor& pickOrange() {
  static const QColor c = QColor::fromRgbF(1.0f, 0.667f, 0.157f, 0.95f);
  return c;
}

namespace {

void paintOutlines(QPainter& p, const QSize& pixels, const QRectF& frame, const Picked& pick) {
  const double s = pixels.width() / std::max(frame.width(), 1.0);
  const PictureSpace space{frame, s};
  const double W = std::max(0.6 * s, 1.0) * 3;

  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);

  if (!pick.itemRects.empty()) {
    const double width = std::max(1.5 * s, 1.5);
    QPen dashed = markPen(pickOrange(), width);
    // Qt counts dash lengths in line widths.
    dashed.setDashPattern({5 * s / width, 4 * s / width});
    dashed.setDashOffset(0);
    for (const QRectF& r : pick.itemRects) {
      QPainterPath path;
      path.addRect(space.rect(r).adjusted(-kItemGrow, -kItemGrow, kItemGrow, kItemGrow));
      p.strokePath(path, dashed);
    }
  }

  const auto grown = [&](const QRectF& r) {
    return space.rect(r).adjusted(-kMarkGrow, -kMarkGrow, kMarkGrow, kMarkGrow);
  };
  bool drawBoxes = true;
  switch (pick.kind) {
    case Picked::Kind::point:
      if (pick.rect) outlineRect(p, grown(*pick.rect), pickRed(), W);
      if (pick.point) {
        const double d = kRingDiameter * s;
        QPainterPath ring;
        ring.addEllipse(space.point(*pick.point), d / 2, d / 2);
        outline(p, ring, pickRed(), W);
      }
      break;
    case Picked::Kind::region:
      if (pick.boxes.size() < 2) {
        if (pick.rect) outlineRect(p, grown(*pick.rect), pickOrange(), W);
        drawBoxes = false;
      }
      break;
    case Picked::Kind::window:
      break;
  }
  if (drawBoxes)
    for (const QRectF& b : pick.boxes) outlineRect(p, grown(b), pickOrange(), W);

}

void paintInk(QPainter& p, const QSize& pixels, const QRectF& frame, const Picked& pick) {
  const double s = pixels.width() / std::max(frame.width(), 1.0);
  const PictureSpace space{frame, s};
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  for (size_t i = 0; i < pick.ink.size(); ++i) {
    const auto& stroke = pick.ink[i];
    if (stroke.size() < 2) continue;
    std::vector<QPointF> pixels;
    pixels.reserve(stroke.size());
    for (const QPointF& pt : stroke) pixels.push_back(space.point(pt));
    Kesp::draw(p, pixels, s, static_cast<std::uint64_t>(i + 1));
  }
}

}  // namespace

void paintPick(QPainter& p, const QSize& pixels, const QRectF& frame, const Picked& pick) {
  paintOutlines(p, pixels, frame, pick);
  paintInk(p, pixels, frame, pick);
}

namespace {

// The pick drawn onto `bitmap` (premultiplied 32-bit pixels), which shows `frame`.
void markInPlace(QImage& bitmap, const QRectF& frame, const Picked& pick) {
  // The outlines are quick and painted by one painter. The strokes' soft
  // bodies cost most, so they are painted in tiles at once, each tile a view
  // of the bitmap's own pixels making only its share; a painter clips at its
  // tile's edges, so the pixels are those one painter over the whole bitmap
  // makes. (Dashed lines are not split: Qt's dasher skips the dashes outside
  // a painter's device and may restart the pattern a little off.)
  {
    QPainter p(&bitmap);
    paintOutlines(p, bitmap.size(), frame, pick);
  }
  const bool inked = std::any_of(pick.ink.begin(), pick.ink.end(), [](const auto& s) { return s.size() >= 2; });
  if (!inked) return;
  const int columns = std::clamp(bitmap.width() / kMinTileSide, 1, kMaxColumns);
  const int rows = std::clamp(bitmap.height() / kMinTileSide, 1, kMaxRows);
  uchar* const bits = bitmap.bits();
  const qsizetype stride = bitmap.bytesPerLine();
  const auto paintTile = [&](int tile) {
    const int column = tile % columns, row = tile / columns;
    const int left = bitmap.width() * column / columns, right = bitmap.width() * (column + 1) / columns;
    const int top = bitmap.height() * row / rows, bottom = bitmap.height() * (row + 1) / rows;
    QImage view(bits + stride * top + qsizetype{4} * left, right - left, bottom - top, stride,
                QImage::Format_ARGB32_Premultiplied);
    QPainter p(&view);
    p.translate(-left, -top);
    paintInk(p, bitmap.size(), frame, pick);
  };
  onBodyPool(columns * rows, paintTile);
}

// Rows [top, bottom) of `shrink`'s picture into the pixels at `bits`, opaque.
void shrinkStrip(const RowShrinker& shrink, uchar* bits, qsizetype stride, int top, int bottom) {
  std::vector<std::int16_t> scratch;
  const int width = shrink.size().width();
  for (int y = top; y < bottom; ++y) {
    auto* row = reinterpret_cast<std::uint8_t*>(bits + stride * y);
    shrink.row(y, row, scratch);
    // A screenshot's pad byte is no alpha: the marks are drawn over opaque pixels.
    auto* pixels = reinterpret_cast<quint32*>(row);
    for (int x = 0; x < width; ++x) pixels[x] |= 0xff000000u;
  }
}

// The picture at `size` in kept memory, opaque and premultiplied, ready to
// be marked; null when it cannot be made there.
QImage keptCopy(const QImage& picture, QSize size) {
  if (!RowShrinker::reads(picture.format())) return {};
  QImage bitmap = BodyMemory::picture(size, QImage::Format_ARGB32_Premultiplied);
  if (bitmap.isNull()) return {};
  bitmap.setDotsPerMeterX(picture.dotsPerMeterX());
  bitmap.setDotsPerMeterY(picture.dotsPerMeterY());
  if (size == picture.size()) {
    const bool opaque = picture.format() == QImage::Format_RGB32;
    for (int y = 0; y < size.height(); ++y) {
      const auto* from = reinterpret_cast<const quint32*>(picture.constScanLine(y));
      auto* to = reinterpret_cast<quint32*>(bitmap.scanLine(y));
      if (opaque) {
        for (int x = 0; x < size.width(); ++x) to[x] = from[x] | 0xff000000u;
      } else {
        std::memcpy(to, from, static_cast<size_t>(size.width()) * 4);
      }
    }
    return bitmap;
  }
  // The strips are made side by side; each is a leaf job of the pool.
  const RowShrinker shrink(picture, size);
  const int strips = std::clamp(size.height() / kMinTileSide, 1, kMaxColumns);
  uchar* const bits = bitmap.bits();
  const qsizetype stride = bitmap.bytesPerLine();
  const auto strip = [&](int i) {
    shrinkStrip(shrink, bits, stride, size.height() * i / strips, size.height() * (i + 1) / strips);
  };
  onBodyPool(strips, strip);
  return bitmap;
}

}  // namespace

std::optional<QImage> annotate(const QImage& picture, const QRectF& frame, const Picked& pick) {
  if (picture.isNull()) return std::nullopt;
  QImage bitmap = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (bitmap.isNull()) return std::nullopt;
  // A picture that shares its pixels with the caller's must not be drawn on.
  bitmap.detach();
  markInPlace(bitmap, frame, pick);
  return bitmap;
}

namespace {

// The marked picture made in bands side by side, each scaled, then marked
// by a painter of its own (a painter clips at its band's edges, so the
// pixels are those one painter over the whole picture makes), then encoded
// by an encoder of its own. Null when the picture cannot be made this way;
// dashed item outlines need one painter.
std::optional<QString> stripsMarkedDataURL(const QImage& picture, QSize size, const QRectF& frame, const Picked& pick,
                                           JpegUse use) {
  if (!pick.itemRects.empty() || size == picture.size() || !RowShrinker::reads(picture.format())) return std::nullopt;
  QImage bitmap = BodyMemory::picture(size, QImage::Format_ARGB32_Premultiplied);
  if (bitmap.isNull()) return std::nullopt;
  const RowShrinker shrink(picture, size);
  uchar* const bits = bitmap.bits();
  const qsizetype stride = bitmap.bytesPerLine();
  const QPoint dotsPerMeter(picture.dotsPerMeterX(), picture.dotsPerMeterY());
  const std::optional<QByteArray> bytes = jpeg::encodeInBands(size, [&](int top, int bottom) {
    shrinkStrip(shrink, bits, stride, top, bottom);
    {
      QImage view(bits + stride * top, size.width(), bottom - top, stride, QImage::Format_ARGB32_Premultiplied);
      QPainter p(&view);
      p.translate(0, -top);
      paintPick(p, size, frame, pick);
    }
    return jpeg::encodeRows(QSize(size.width(), bottom - top), bitmap.format(), dotsPerMeter,
                            [&](int y) { return static_cast<const uchar*>(bits + stride * (top + y)); }, use.quality);
  });
  if (!bytes) return QString();
  return jpeg::dataURL(*bytes);
}

}  // namespace

std::optional<QString> markedDataURL(const QImage& picture, const QRectF& frame, const Picked& pick, JpegUse use) {
  if (picture.isNull()) return std::nullopt;
  if (std::optional<QString> url = stripsMarkedDataURL(picture, jpeg::fittedSize(picture, use.maxWidth), frame, pick, use))
    return url->isEmpty() ? std::nullopt : url;
  // Scaled first, then marked: the marks are drawn in the smaller picture's
  // pixels, at the same size on it, and over a quarter fewer pixels.
  QImage bitmap = keptCopy(picture, jpeg::fittedSize(picture, use.maxWidth));
  if (bitmap.isNull()) {
    const std::optional<QImage> marked = annotate(picture, frame, pick);
    return marked ? jpegDataURL(*marked, use.maxWidth, use.quality) : std::nullopt;
  }
  markInPlace(bitmap, frame, pick);
  const std::optional<QByteArray> bytes = jpeg::encode(bitmap, use.quality);
  if (!bytes) return std::nullopt;
  return jpeg::dataURL(*bytes);
}
