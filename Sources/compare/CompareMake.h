#pragma once

// Building a before-and-after pair that shows the same place: the kesp's
// screenshot (and its full screenshot) against an agent's after picture,
// searched with the grey search of Compare.h and cut to the matched area.
// Pure functions of their arguments; they keep nothing and touch no window.

#include "compare/Compare.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace Compare {

// The grey picture the search works on, composited on white as a drawing
// surface filled with white shows a picture with transparent parts.
Picture picture(const QImage& image);

// A copy of `image` with the unit rectangle outlined; nothing when no
// drawing surface can be made.
std::optional<QImage> outline(const QImage& image, const QRectF& unit);

struct Cropped {
  QImage image;
  bool widened = false;
};
// The picture cut at `rect` (pixels), widened to show some context when the
// area is narrow, with `mark` (a unit rectangle of `rect`) outlined.
std::optional<Cropped> crop(const QImage& image, const QRectF& rect, const std::optional<QRectF>& mark = std::nullopt);

// What `make` knows of the kesp: the pointed area and point in points of the
// captured view, the view's size, and the pointed area in pixels of the full
// screenshot as it is handed to `make`.
struct Geometry {
  std::optional<QRectF> rect;
  std::optional<QPointF> point;
  std::optional<QSizeF> view;
  std::optional<QRectF> rectFull;
};

struct Made {
  QImage before;
  QImage after;
  bool aligned = false;
  bool widened = false;
};

// Always two pictures: at worst the two inputs unchanged. `debug` prints
// the search results to standard output.
Made make(const QImage& shot, const std::optional<QImage>& full, const QImage& after, const Geometry& geometry);

// "(x, y, w, h)", each number in its shortest exact form with at least one
// digit after the point.
QString rectText(const QRectF& r);
QString numberText(double v);
QString scoreText(float v);

}  // namespace Compare
