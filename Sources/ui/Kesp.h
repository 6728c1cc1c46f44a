#pragma once

#include <QColor>
#include <QPointF>

#include <cstdint>
#include <vector>

class QPainter;

// Strokes are painted as strips of coloured adhesive band: a translucent body
// with a soft shadow, faint lengthwise streaks, scattered specks, a darker
// inner edge and torn zigzag ends. The painting is a pure function of the
// points, the scale and the seed, so the overlay and the saved screenshot
// show the same strip for the same stroke.
namespace Kesp {

// The band's colour; the body paints it at alpha 0.62.
const QColor& color();

// Paints one stroke through `points` (in the painter's coordinates, y down)
// at `scale` (1 for screen points, a screenshot's pixels per point) with
// `seed`. Leaves the painter's state as it found it. A stroke that has fewer
// than two points once prepared paints nothing.
void draw(QPainter& painter, const std::vector<QPointF>& points, double scale, std::uint64_t seed);

// The preparation of the centre line, open for tests.
namespace detail {

// Pulls inner points towards their neighbours, the more the shorter the
// segments around them; the ends stay put.
std::vector<QPointF> smooth(const std::vector<QPointF>& p);
// Inserts uniform Catmull-Rom points, about one per two units of length.
std::vector<QPointF> curve(const std::vector<QPointF>& p);
// Points `step` apart along the polyline, plus its last point.
std::vector<QPointF> resample(const std::vector<QPointF>& p, double step);
// smooth twice, curve, resample at max(1.5 × scale, 1.5).
std::vector<QPointF> prepare(const std::vector<QPointF>& p, double scale);

// The noise source of the torn ends, streaks and specks (64-bit xorshift).
struct Noise {
  std::uint64_t state;
  std::uint64_t next();
  // (state mod 10000) / 10000 after one step.
  double uniform();
  static Noise forStroke(std::uint64_t seed);
  static Noise forSpecks(std::uint64_t point, std::uint64_t seed);
};

}  // namespace detail
}  // namespace Kesp
