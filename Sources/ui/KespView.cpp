/*
 * Shows strokes as strips and repaints as little as it can. New strokes are compared with the old
 * ones to find the area to update, and the paint event then draws the strokes that reach that
 * area, moved by `origin` and scaled by `unitsPerView`. In solid mode the same drawing goes
 * through an off-screen picture whose pixels become fully opaque or clear. Once a peel has begun,
 * an animation moves `peelAt_` and each strip is clipped to what is left of it, until the view
 * deletes itself.
 */
#include "ui/KespView.h"

#include "ui/Kesp.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// What a paint draws around its area: a strip is 12 wide, with its shadow.
constexpr double kPaintReach = 12;
// Around the growing end of a stroke: the strip, its torn end and shadow.
constexpr double kGrowReach = 20;
// The points before a stroke's old end that its smoothing may still move.
constexpr std::size_t kGrowBack = 10;
// The peel's mask: a band wider than the strip that overhangs both ends.
constexpr double kPeelWidth = 18;
constexpr double kPeelOverhang = 4;
constexpr int kPeelKeys = 30;

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// Points from `to` towards `from`, which is outwards when `from` is a stroke's end; zero when both
// coincide.
QPointF unitFrom(QPointF from, QPointF to) {
  const QPointF d = from - to;
  return d / std::max(std::hypot(d.x(), d.y()), 0.001);
}

// `first` must be a valid index, so the points must not be empty.
QRectF bounds(const std::vector<QPointF>& points, std::size_t first, QPointF shift) {
  double l = points[first].x(), r = l, t = points[first].y(), b = t;
  for (std::size_t i = first; i < points.size(); ++i) {
    l = std::min(l, points[i].x());
    r = std::max(r, points[i].x());
    t = std::min(t, points[i].y());
    b = std::max(b, points[i].y());
  }
  return QRectF(QPointF(l, t) - shift, QPointF(r, b) - shift);
}

}  // namespace

KespView::KespView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
}

void KespView::setStrokes(std::vector<Stroke> strokes) {
  std::vector<Stroke> old = std::exchange(strokes_, std::move(strokes));
  invalidate(old);
}

QRect KespView::dirtyArea(const std::vector<Stroke>& old) const {
  const std::vector<Stroke>& now = strokes_;
  if (old.empty()) return now.empty() ? QRect() : rect();
  // Growth means the same number of strokes, a longer last one, and equal point counts in the
  // others. Counts are compared, not positions.
  bool grew = now.size() == old.size() && !old.back().empty() && now.back().size() > old.back().size();
  for (std::size_t i = 0; grew && i + 1 < now.size(); ++i) grew = now[i].size() == old[i].size();
  if (!grew) return rect();
  // With 25 old points the box starts at index 15; with 10 or fewer it takes in the whole stroke.
  const std::size_t from = old.back().size() > kGrowBack ? old.back().size() - kGrowBack : 0;
  const QRectF grown = bounds(now.back(), from, origin).adjusted(-kGrowReach, -kGrowReach, kGrowReach, kGrowReach);
  // Back from the strokes' units to the view's, rounded outwards so that no partly covered pixel
  // is missed.
  return QRectF(grown.topLeft() / unitsPerView, grown.size() / unitsPerView).toAlignedRect();
}

void KespView::invalidate(const std::vector<Stroke>& old) {
  const QRect area = dirtyArea(old);
  if (!area.isEmpty()) update(area);
}

void KespView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (solid) {
    // Source mode replaces what is there, clear pixels included, instead of blending over it.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(event->rect().topLeft(), solidPicture(event->rect()));
    return;
  }
  paintStrips(painter, event->rect());
}

QImage KespView::solidPicture(const QRect& area) const {
  QImage picture(area.size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  {
    QPainter painter(&picture);
    painter.translate(-area.topLeft());
    paintStrips(painter, area);
  }
  for (int y = 0; y < picture.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < picture.width(); ++x) {
      const int a = qAlpha(row[x]);
      // The body's alpha of 158 passes the threshold, the shadow's, at most about 44, does not.
      // Dividing by alpha undoes the premultiplication: a blue of 133 at alpha 158 becomes 214
      // again. The threshold also keeps a zero alpha out of the division.
      row[x] = a < 128 ? 0 : qRgb(qRed(row[x]) * 255 / a, qGreen(row[x]) * 255 / a, qBlue(row[x]) * 255 / a);
    }
  }
  return picture;
}

QRegion KespView::solidArea() const {
  const QImage picture = solidPicture(rect());
  QRegion area;
  // Each row's runs of opaque pixels become rectangles one pixel high.
  for (int y = 0; y < picture.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    int x = 0;
    while (x < picture.width()) {
      while (x < picture.width() && qAlpha(row[x]) == 0) ++x;
      const int from = x;
      while (x < picture.width() && qAlpha(row[x]) != 0) ++x;
      if (x > from) area += QRect(from, y, x - from, 1);
    }
  }
  return area;
}

void KespView::paintStrips(QPainter& painter, const QRect& rect) const {
  // Strips are drawn in the strokes' own units.
  painter.scale(1 / unitsPerView, 1 / unitsPerView);
  const QRectF area(QPointF(rect.topLeft()) * unitsPerView, QSizeF(rect.size()) * unitsPerView);
  const QRectF reach = area.adjusted(-kPaintReach, -kPaintReach, kPaintReach, kPaintReach);
  std::uint64_t seed = firstSeed;
  // The seed advances for skipped strokes too, so a strip's look does not depend on which others
  // are painted.
  for (std::size_t i = 0; i < strokes_.size(); ++i, ++seed) {
    const Stroke& stroke = strokes_[i];
    if (stroke.size() < 2) continue;
    // Widened by 1 because a perfectly level or upright stroke has a box without height or width,
    // which QRectF counts as meeting nothing.
    if (!bounds(stroke, 0, origin).adjusted(-1, -1, 1, 1).intersects(reach)) continue;
    Stroke shifted;
    shifted.reserve(stroke.size());
    for (const QPointF& p : stroke) shifted.push_back(p - origin);
    if (!peel_) {
      Kesp::draw(painter, shifted, 1, seed);
      continue;
    }
    // Peeling: only the part of the strip past the peel's start shows, masked
    // by a band along the stroke that overhangs both ends.
    std::vector<double> lengths{0};
    for (std::size_t k = 1; k < shifted.size(); ++k) lengths.push_back(lengths.back() + distance(shifted[k], shifted[k - 1]));
    const double start = peelStart(lengths, peelAt_);
    if (start >= 1) continue;
    std::vector<QPointF> band;
    band.push_back(shifted.front() + kPeelOverhang * unitFrom(shifted[0], shifted[1]));
    band.insert(band.end(), shifted.begin(), shifted.end());
    band.push_back(shifted.back() + kPeelOverhang * unitFrom(shifted.back(), shifted[shifted.size() - 2]));
    const double total = lengths.back() + 2 * kPeelOverhang;
    // `skip` is the length still to be passed over. With band segments of 4, 10 and 4 and a start
    // of 0.5 it is 9: the first segment leaves 5, and the mask begins halfway along the second.
    double skip = start * total;
    QPainterPath mask;
    for (std::size_t k = 1; k < band.size(); ++k) {
      const double len = distance(band[k], band[k - 1]);
      if (mask.elementCount() == 0) {
        if (skip >= len) {
          skip -= len;
          continue;
        }
        mask.moveTo(band[k - 1] + (band[k] - band[k - 1]) * (len > 0 ? skip / len : 0));
      }
      mask.lineTo(band[k]);
    }
    QPainterPathStroker stroker;
    stroker.setWidth(kPeelWidth);
    stroker.setCapStyle(Qt::FlatCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    painter.save();
    painter.setClipPath(stroker.createStroke(mask));
    // The whole strip is drawn and merely clipped, so its grain and torn ends hold still while it
    // peels.
    Kesp::draw(painter, shifted, 1, seed);
    painter.restore();
  }
}

double KespView::peelStart(const std::vector<double>& lengths, double t) {
  const std::size_t n = lengths.size();
  // Without a segment there is nothing to show, so the stroke counts as fully peeled.
  if (n < 2) return 1;
  t = std::clamp(t, 0.0, 1.0);
  // Eased key frames, and a straight line between neighbouring ones.
  auto at = [&](int k) {
    const double kt = static_cast<double>(k) / kPeelKeys;
    const double e = kt * kt * (3 - 2 * kt);
    // The easing runs over point indices, not lengths. For ten points 10 apart, t = 0.5 gives
    // index 5 and (50 + 4) / (90 + 8), about 0.55.
    const auto i = static_cast<std::size_t>(std::lround(e * static_cast<double>(n)));
    // The two ends are exact, so that the overhangs are fully shown at first and fully gone at
    // last; the second test also keeps the index in range.
    if (i == 0) return 0.0;
    if (i >= n - 1) return 1.0;
    return (lengths[i] + kPeelOverhang) / (lengths.back() + 2 * kPeelOverhang);
  };
  const double pos = t * kPeelKeys;
  // At t = 1 the last pair of key frames is used with f = 1, so no frame past the last is asked
  // for.
  const int k = std::min(static_cast<int>(pos), kPeelKeys - 1);
  const double f = pos - k;
  return at(k) + (at(k + 1) - at(k)) * f;
}

void KespView::peel(double seconds) {
  // A peel under way is left to finish; `peel_` is not reset afterwards.
  if (peel_) return;
  const bool any = std::any_of(strokes_.begin(), strokes_.end(), [](const Stroke& s) { return s.size() >= 2; });
  if (!any || !(seconds > 0)) {
    remove();
    return;
  }
  // As a child of the view, the animation is destroyed along with it. From here on `paintStrips`
  // takes its masked path.
  peel_ = new QVariantAnimation(this);
  peel_->setStartValue(0.0);
  peel_->setEndValue(1.0);
  peel_->setDuration(static_cast<int>(seconds * 1000));
  connect(peel_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    peelAt_ = v.toDouble();
    update();
  });
  connect(peel_, &QVariantAnimation::finished, this, &KespView::remove);
  peel_->start();
  // Should the animation not finish (a stopped clock, a hidden window), the
  // view goes anyway shortly after it should have ended.
  QPointer<KespView> self(this);
  // The view is also the timer's context, so the call is dropped if the view has already been
  // deleted.
  QTimer::singleShot(static_cast<int>(seconds * 1000) + 200, this, [self] {
    if (self) self->remove();
  });
}

// May run twice, from the animation and from the timer. Deletion waits for the event loop, because
// the caller can be a signal of the animation that the view owns.
void KespView::remove() {
  hide();
  setParent(nullptr);
  deleteLater();
}
