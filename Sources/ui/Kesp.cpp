/*
 * Turns a list of points into a painted strip. The centre line is smoothed, curved and resampled,
 * two sides are set off from it along its normals, and zigzag ends join the sides into one closed
 * outline. That outline serves three times: rasterised in device pixels for the body and its
 * blurred shadow, set as a clip for streaks and specks, and stroked for the inner edge. The
 * irregular parts take their values from seeded noise, so the order in which those values are
 * drawn is part of the result.
 */
#include "ui/Kesp.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>

#include <algorithm>
#include <cmath>

namespace Kesp {

namespace {

constexpr double kBandWidth = 12;           // points at scale 1
constexpr double kBodyAlpha = 0.62;
constexpr double kShadowAlpha = 0.28;
constexpr double kShadowDrop = 0.6;         // × scale, downwards
constexpr double kShadowBlur = 1.3;         // × scale
constexpr double kLengthFloor = 0.001;      // every division by a length
constexpr double kStreakGap = 1.1;          // × scale between streaks
constexpr double kStreakWidth = 0.3;        // × scale
constexpr double kSpeckSide = 0.5;          // × scale
constexpr double kEdgeWidth = 0.4;          // × scale
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ULL;

double length(QPointF v) { return std::hypot(v.x(), v.y()); }

// Coincident points give the zero vector (0 / 0.001), so an offset along it vanishes instead of
// becoming NaN.
QPointF unit(QPointF v) { return v / std::max(length(v), kLengthFloor); }

QPen plainPen(const QColor& c, double width) {
  QPen pen(c, width);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  pen.setMiterLimit(10);
  return pen;
}

// acc[x] += in[x] × weight. The arrays never overlap, and the work goes in
// blocks of a fixed length, so that the compiler vectorises it at -O2.
constexpr int kBlock = 16;

// A pixel's sum stays near 255 × 65536, about 16.7 million, far below the 32-bit limit.
void accumulate(std::uint32_t* __restrict acc, const uchar* __restrict in, std::uint32_t weight, int n) {
  int x = 0;
  for (; x + kBlock <= n; x += kBlock)
    for (int j = 0; j < kBlock; ++j) acc[x + j] += in[x + j] * weight;
  for (; x < n; ++x) acc[x] += in[x] * weight;
}

// Adding 32768, half of 65536, rounds to nearest. The weights are rounded one by one and may sum
// to slightly more than 65536, hence the cap at 255 before the cast.
void store(uchar* __restrict out, const std::uint32_t* __restrict acc, int n) {
  int x = 0;
  for (; x + kBlock <= n; x += kBlock)
    for (int j = 0; j < kBlock; ++j) out[x + j] = static_cast<uchar>(std::min<std::uint32_t>(255, (acc[x + j] + 32768) >> 16));
  for (; x < n; ++x) out[x] = static_cast<uchar>(std::min<std::uint32_t>(255, (acc[x] + 32768) >> 16));
}

// x / 255, rounded, for 0 ≤ x ≤ 255 × 255.
inline std::uint32_t div255(std::uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

// A separable Gaussian blur of an 8-bit coverage plane of `w` × `h`, in
// place. Both passes accumulate whole rows, so the inner loops run over
// contiguous memory and vectorise; weights are fixed point (sum 65536).
void blurPlane(std::vector<uchar>& plane, int w, int h, double sigma) {
  // A blur this narrow leaves the plane as it is. An empty plane must stop here too, since the
  // padding below reads row[0] and row[w - 1].
  if (sigma <= 0.05 || w <= 0 || h <= 0) return;
  // Three sigmas to either side hold nearly the whole bell: sigma 0.65 gives ceil(1.95) = 2, a
  // kernel of five weights.
  const int radius = std::max(1, static_cast<int>(std::ceil(sigma * 3)));
  std::vector<double> weights(2 * radius + 1);
  double total = 0;
  for (int i = -radius; i <= radius; ++i) total += weights[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
  std::vector<std::uint32_t> kernel(weights.size());
  for (size_t i = 0; i < weights.size(); ++i) kernel[i] = static_cast<std::uint32_t>(std::lround(65536 * weights[i] / total));

  std::vector<std::uint32_t> acc(static_cast<size_t>(w));
  // Across: each row padded with its edge values.
  std::vector<uchar> padded(static_cast<size_t>(w + 2 * radius));
  for (int y = 0; y < h; ++y) {
    uchar* row = plane.data() + static_cast<size_t>(y) * w;
    std::fill(padded.begin(), padded.begin() + radius, row[0]);
    std::copy(row, row + w, padded.begin() + radius);
    std::fill(padded.begin() + radius + w, padded.end(), row[w - 1]);
    std::fill(acc.begin(), acc.end(), 0u);
    // Step k adds the row shifted by k, so acc[x] ends up as the weighted sum of padded[x] to
    // padded[x + 2 × radius], which is the row from x - radius to x + radius.
    for (int k = 0; k <= 2 * radius; ++k) accumulate(acc.data(), padded.data() + k, kernel[k], w);
    store(row, acc.data(), w);
  }
  // Down: rows of a copy, the edge rows repeated.
  const std::vector<uchar> source = plane;
  // Reading from the copy matters: the rows above have already been overwritten with blurred
  // values by the time a lower row needs them.
  for (int y = 0; y < h; ++y) {
    std::fill(acc.begin(), acc.end(), 0u);
    for (int k = -radius; k <= radius; ++k)
      accumulate(acc.data(), source.data() + static_cast<size_t>(std::clamp(y + k, 0, h - 1)) * w, kernel[k + radius], w);
    store(plane.data() + static_cast<size_t>(y) * w, acc.data(), w);
  }
}

QRectF deviceBounds(const QPainter& painter) {
  const QPaintDevice* d = painter.device();
  return d ? QRectF(0, 0, d->width(), d->height()) : QRectF();
}

// An image of `colour` (premultiplied) with the plane as its coverage.
QImage tinted(const std::vector<uchar>& plane, QSize size, QColor colour) {
  // The image starts uninitialised; the loops below write each pixel, so it needs no fill.
  QImage out(size, QImage::Format_ARGB32_Premultiplied);
  const QRgb c = colour.rgba();
  const std::uint32_t r = qRed(c), g = qGreen(c), b = qBlue(c), a = qAlpha(c);
  for (int y = 0; y < size.height(); ++y) {
    const uchar* in = plane.data() + static_cast<size_t>(y) * size.width();
    auto* px = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      // Coverage scales the alpha first, and the colour is then multiplied by that alpha, as the
      // premultiplied format demands. Full coverage with alpha 158 and blue 214 stores alpha 158
      // and blue 133.
      const std::uint32_t alpha = div255(in[x] * a);
      px[x] = (alpha << 24) | (div255(r * alpha) << 16) | (div255(g * alpha) << 8) | div255(b * alpha);
    }
  }
  return out;
}

// The strip's body over its soft shadow. The outline is rasterised once, in
// device pixels: its coverage gives the body, and, blurred and moved down,
// the shadow. Only the part of the device the painter may touch is made.
void paintBody(QPainter& painter, const QPainterPath& outline, double scale, const QColor& body) {
  const QTransform toDevice = painter.combinedTransform();
  const double blur = kShadowBlur * scale;
  const QPointF drop(0, kShadowDrop * scale);
  // Room for the blur and the drop: at scale 1 this is ceil(2.6 + 2) + ceil(0.6) = 6 pixels.
  const double margin = std::ceil(blur * 2 + 2) + std::ceil(drop.y());
  // The limit is widened before the intersection, because a part of the outline just outside it
  // can still cast shadow inside. The result is widened again so that the blur has room to fade
  // out.
  QRectF limit = deviceBounds(painter);
  if (painter.hasClipping()) limit &= toDevice.mapRect(painter.clipBoundingRect());
  const QRect box = (toDevice.map(outline).boundingRect() & limit.adjusted(-margin, -margin, margin, margin))
                        .adjusted(-margin, -margin, margin, margin)
                        .toAlignedRect();
  if (box.isEmpty()) return;

  QImage mask(box.size(), QImage::Format_Alpha8);
  mask.fill(0);
  {
    QPainter m(&mask);
    m.setRenderHint(QPainter::Antialiasing);
    // With `true` the second transform goes in front of the first: a point is mapped to device
    // pixels, then moved so that the box's corner lies at (0, 0).
    m.translate(-box.topLeft());
    m.setTransform(toDevice, true);
    m.fillPath(outline, Qt::black);
  }
  std::vector<uchar> coverage(static_cast<size_t>(box.width()) * box.height());
  // Copied row by row, since QImage pads its scan lines to four bytes while the plane is packed.
  for (int y = 0; y < box.height(); ++y)
    std::copy_n(mask.constScanLine(y), box.width(), coverage.begin() + static_cast<qsizetype>(y) * box.width());
  std::vector<uchar> shadow = coverage;
  blurPlane(shadow, box.width(), box.height(), blur / 2);

  // A shadow is cast by what is drawn: the translucent body casts one only
  // as dark as the body is opaque.
  const QColor shade = QColor::fromRgbF(0, 0, 0, static_cast<float>(kShadowAlpha * body.alphaF()));
  // The images are already in device pixels, so the painter's transform must not apply to them
  // again; its clip stays in force. The shadow goes first, to lie under the body.
  painter.save();
  painter.resetTransform();
  painter.drawImage(QPointF(box.topLeft()) + drop, tinted(shadow, box.size(), shade));
  painter.drawImage(box.topLeft(), tinted(coverage, box.size(), body));
  painter.restore();
}

// The part of the painter's space that can show anything, in its own coordinates.
QRectF clipBox(const QPainter& painter) {
  if (painter.hasClipping()) return painter.clipBoundingRect();
  // A transform that flattens the plane has no inverse; the device's own bounds then stand in.
  bool invertible = false;
  const QTransform back = painter.combinedTransform().inverted(&invertible);
  return invertible ? back.mapRect(deviceBounds(painter)) : deviceBounds(painter);
}

}  // namespace

const QColor& color() {
  static const QColor c = QColor::fromRgbF(10 / 255.0f, 31 / 255.0f, 214 / 255.0f, 1.0f);
  return c;
}

namespace detail {

// A state of 0 would stay 0 for ever, as shifts and xors of zero give zero. Both factories
// therefore set the lowest bit.
std::uint64_t Noise::next() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// The result runs from 0 to 0.9999 and does not reach 1.
double Noise::uniform() { return static_cast<double>(next() % 10000) / 10000.0; }

Noise Noise::forStroke(std::uint64_t seed) { return Noise{(seed * kGolden) | 1}; }

// Each centre-line point gets a source of its own, so a partial repaint that skips hidden points
// leaves the specks of the others unchanged.
Noise Noise::forSpecks(std::uint64_t point, std::uint64_t seed) {
  return Noise{((point + seed * kFnvPrime) * kGolden) | 1};
}

std::vector<QPointF> smooth(const std::vector<QPointF>& p) {
  if (p.size() < 3) return p;
  // Results go to a copy, so that each point is averaged with its neighbours' old positions, not
  // with ones already moved.
  std::vector<QPointF> out = p;
  for (size_t i = 1; i + 1 < p.size(); ++i) {
    const QPointF m = (2 * p[i] + p[i - 1] + p[i + 1]) / 4;
    const double longer = std::max(length(p[i] - p[i - 1]), length(p[i + 1] - p[i]));
    // The pull is full when the longer neighbouring segment is 4 or less, half at 8 and nil from
    // 12 on, so widely spaced corners stay sharp.
    const double f = std::clamp((12 - longer) * 0.125, 0.0, 1.0);
    out[i] = p[i] + (m - p[i]) * f;
  }
  return out;
}

std::vector<QPointF> curve(const std::vector<QPointF>& p) {
  if (p.size() < 3) return p;
  const size_t n = p.size();
  std::vector<QPointF> out{p[0]};
  for (size_t i = 0; i + 1 < n; ++i) {
    // At the ends the missing neighbour is replaced by the end point itself.
    const QPointF P0 = p[i == 0 ? 0 : i - 1], P1 = p[i], P2 = p[i + 1], P3 = p[std::min(i + 2, n - 1)];
    // A segment of length 10 gets 5 points, one shorter than 4 just its end. At t = 1 the formula
    // yields P2, so the curve still passes through the points given.
    const int steps = std::max(1, static_cast<int>(length(P2 - P1) * 0.5));
    for (int k = 1; k <= steps; ++k) {
      const double t = static_cast<double>(k) / steps;
      const double t2 = t * t, t3 = t2 * t;
      out.push_back(0.5 * (2 * P1 + (P2 - P0) * t + (2 * P0 - 5 * P1 + 4 * P2 - P3) * t2 +
                           (3 * P1 - P0 - 3 * P2 + P3) * t3));
    }
  }
  return out;
}

// `step` must be positive, or the inner loop would not advance. `carried` is the length walked
// since the last point set: with step 1.5, a segment of 4 gets points at 1.5 and 3 and carries 1,
// so the next segment's first point lies at 0.5.
std::vector<QPointF> resample(const std::vector<QPointF>& p, double step) {
  if (p.empty()) return {};
  std::vector<QPointF> out{p[0]};
  double carried = 0;
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    const QPointF a = p[i], b = p[i + 1];
    const double len = length(b - a);
    if (len == 0) continue;
    double last = -1;
    for (int k = 0;; ++k) {
      const double d = step - carried + k * step;
      if (d > len) break;
      out.push_back(a + (b - a) * (d / len));
      last = d;
    }
    carried = last >= 0 ? len - last : carried + len;
  }
  // Exact comparison: QPointF's own comparison is fuzzy.
  if (out.back().x() != p.back().x() || out.back().y() != p.back().y()) out.push_back(p.back());
  return out;
}

std::vector<QPointF> prepare(const std::vector<QPointF>& p, double scale) {
  return resample(curve(smooth(smooth(p))), std::max(1.5 * scale, 1.5));
}

}  // namespace detail

void draw(QPainter& painter, const std::vector<QPointF>& points, double scale, std::uint64_t seed) {
  // Written as a negation so that NaN is turned away as well.
  if (!(scale > 0) || !std::isfinite(scale)) return;
  const double step = std::max(1.5 * scale, 1.5);
  const std::vector<QPointF> p = detail::prepare(points, scale);
  const size_t n = p.size();
  if (n < 2) return;
  const double W = kBandWidth * scale;

  std::vector<QPointF> normal(n), A(n), B(n);
  for (size_t k = 0; k < n; ++k) {
    // The direction is taken across up to two points on either side, which steadies the normal
    // against small kinks.
    const QPointF d = p[std::min(k + 2, n - 1)] - p[k < 2 ? 0 : k - 2];
    normal[k] = QPointF(-d.y(), d.x()) / std::max(length(d), kLengthFloor);
    A[k] = p[k] + normal[k] * (W / 2);
    B[k] = p[k] - normal[k] * (W / 2);
  }

  detail::Noise noise = detail::Noise::forStroke(seed);
  QPainterPath outline;
  // With the winding rule a stroke that crosses itself stays filled where it overlaps; the
  // odd-even rule would leave holes.
  outline.setFillRule(Qt::WindingFill);
  outline.moveTo(A[0]);
  for (size_t k = 1; k < n; ++k) outline.lineTo(A[k]);
  const QPointF e = unit(p[n - 1] - p[n - 2]);
  // Four teeth at fifths of the width, odd ones cut inwards and even ones outwards, by 0.4 to just
  // under 1.3 × scale. These four draws, the four of the other end and one per streak share
  // `noise`, so adding or skipping one changes what follows.
  for (int j = 1; j <= 4; ++j) {
    double a = (0.4 + 0.9 * noise.uniform()) * scale;
    if (j % 2 == 1) a = -a;
    outline.lineTo(A[n - 1] + (B[n - 1] - A[n - 1]) * (j / 5.0) + e * a);
  }
  for (size_t k = n; k-- > 0;) outline.lineTo(B[k]);
  const QPointF s = unit(p[0] - p[1]);
  for (int j = 1; j <= 4; ++j) {
    double a = (0.4 + 0.9 * noise.uniform()) * scale;
    if (j % 2 == 1) a = -a;
    outline.lineTo(B[0] + (A[0] - B[0]) * (j / 5.0) + s * a);
  }
  outline.closeSubpath();

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);

  QColor body = color();
  body.setAlphaF(static_cast<float>(kBodyAlpha));
  paintBody(painter, outline, scale, body);

  // Streaks and specks only where they can show.
  const QRectF seen = clipBox(painter).adjusted(-W, -W, W, W);
  // A point counts as visible up to a band's width outside the clip, so marks offset from it are
  // not lost at the border.
  std::vector<bool> visible(n);
  for (size_t k = 0; k < n; ++k) visible[k] = seen.contains(p[k]);

  painter.save();
  painter.setClipPath(outline, Qt::IntersectClip);

  for (int i = 0;; ++i) {
    // At scale 1 the offsets run from -5 in steps of 1.1 up to 4.9, ten streaks. The tiny
    // tolerance keeps rounding from dropping one that falls on the limit.
    const double o = -W / 2 + scale + i * kStreakGap * scale;
    if (o > W / 2 - scale + 1e-9 * scale) break;
    QPainterPath streak;
    for (size_t k = 0; k < n; ++k) {
      if (!visible[k]) continue;
      const QPointF q = p[k] + normal[k] * o;
      // After a hidden stretch a new subpath begins; a line would otherwise cut straight across
      // the gap.
      if (k > 0 && visible[k - 1])
        streak.lineTo(q);
      else
        streak.moveTo(q);
    }
    QColor white(Qt::white);
    // Drawn even when the streak is empty, so the later streaks keep their shade whichever part is
    // repainted.
    white.setAlphaF(static_cast<float>(0.03 + 0.07 * noise.uniform()));
    painter.strokePath(streak, plainPen(white, kStreakWidth * scale));
  }

  // At scale 1 this is 12 × 1.5 / 14, about 1.29: one speck for certain, and a second at about 29
  // % of the points.
  const double perPoint = W * step / (14 * scale * scale);
  const double whole = std::floor(perPoint);
  const double fraction = perPoint - whole;
  const double side = kSpeckSide * scale;
  for (size_t k = 0; k < n; ++k) {
    if (!visible[k]) continue;
    detail::Noise specks = detail::Noise::forSpecks(k, seed);
    const int count = static_cast<int>(whole) + (specks.uniform() < fraction ? 1 : 0);
    const QPointF nk = normal[k];
    for (int i = 0; i < count; ++i) {
      // Separate initialisers fix the order of the four draws; as arguments of one call their
      // order would be open.
      const double u1 = specks.uniform(), u2 = specks.uniform(), u3 = specks.uniform(), u4 = specks.uniform();
      const double along = (1.5 * u1 - 0.75) * scale;
      const double across = -W / 2 + W * u2;
      // Across the strip along the normal, and lengthwise along the normal turned by a quarter.
      const QPointF origin(p[k].x() + nk.x() * across - nk.y() * along, p[k].y() + nk.y() * across + nk.x() * along);
      QColor c(u3 > 0.5 ? Qt::white : Qt::black);
      c.setAlphaF(static_cast<float>(0.02 + 0.05 * u4));
      painter.fillRect(QRectF(origin, QSizeF(side, side)), c);
    }
  }

  // The inner edge: with the clip in force only the inner half of the line shows.
  QColor edge = QColor::fromRgbF(6 / 255.0f, 19 / 255.0f, 128 / 255.0f);
  edge.setAlphaF(0.35f);
  painter.strokePath(outline, plainPen(edge, kEdgeWidth * scale));

  // The first restore drops the outline clip, the second gives the caller its state back.
  painter.restore();
  painter.restore();
}

}  // namespace Kesp
