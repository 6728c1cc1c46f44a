#pragma once

#include "overlay/OverlayRules.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class QPainter;

// What every overlay view paints, one value for all screens.
struct OverlayScene {
  bool live = false;
  bool passThrough = false;
  QRectF activeFrame;
  std::optional<QRectF> highlight;
  QString label;
  int depth = 0;
  std::optional<QRectF> drag;
  std::vector<RegionItem> dragItems;
};

// How one screen's view sees global points: the screen's top-left corner in
// global points and the view's device pixels per view unit (Qt's scale of
// the screen). Global points are the window server's pixels, so a view unit
// is `ratio` of them.
struct ScreenMap {
  QPointF origin;
  double ratio = 1;
  QPointF toView(QPointF global) const { return (global - origin) / ratio; }
  QRectF toView(const QRectF& global) const {
    return {toView(global.topLeft()), global.size() / ratio};
  }
  QPointF toGlobal(QPointF view) const { return view * ratio + origin; }
};

// Where a label pill goes for a rectangle `r` of the view (y down): just
// above it, or just below when the top of the view would cut it off.
struct LabelPlacement {
  QRectF pill;
  QRectF text;
};
constexpr double kLabelMaxWidth = 520;
constexpr double kLabelHeight = 20;
LabelPlacement placeLabel(double textWidth, const QRectF& r);

// Where the tags of a box's items go (view coordinates, y down): each one
// `widths[i]` wide beside its item: above, below, right or left of it, the
// first place that lies in the view and covers no item and no tag placed
// before (nor `reserved`, the box's own label). None where no place is free.
std::vector<std::optional<QRectF>> placeTags(const std::vector<QRectF>& items, const std::vector<double>& widths,
                                             QSizeF view, const QRectF& reserved = {});

// Paints a label pill with `text` at rectangle `r` of the view.
void drawLabel(QPainter& painter, const QString& text, const QRectF& r);

// The label drawn with the highlight: "(1 up)" and so on once the user
// scrolled up the chain.
QString highlightLabel(const QString& label, int depth);

// Paints the overlay onto one screen's view of size `viewSize`: the picture
// of the screen taken at the tap (`background`, where no compositing manager
// shows the live screen), the veil, the pointed window's dashed outline, the
// highlight with its label and the dragged box with its items. The strokes
// lie above, in the panel's strip view.
//
// `veiledAt`, when not null, is memory that already holds the background
// under the veil, pixel for pixel (the screenshots left it there as they
// copied the picture out, see `veilPixels`): where the painter draws into
// that very memory, the picture and the veil are not drawn again.
void paintOverlay(QPainter& painter, const OverlayScene& scene, const ScreenMap& map, QSizeF viewSize,
                  const QImage& background = {}, const uchar* veiledAt = nullptr);

// The veil over `count` pixels of a picture of the screen, written to `to`:
// the very pixels `paintOverlay` paints for them.
void veilPixels(const std::uint32_t* from, std::uint32_t* to, std::size_t count);

// A live scene on a panel that shows only what it draws (no compositing
// manager blends a clear panel over the live screen, and a picture of the
// screen would hide the application as it goes on): the highlight's ring,
// the dragged box's edges, its items' outlines, all solid, and the labels as
// square pills. Nothing covers the application anywhere else.
struct ShapedLiveScene {
  QRegion area;  // where the panel shows anything, in view units
  QRegion solid; // the rings and edges, filled with the accent colour
  std::vector<std::pair<QRectF, QString>> pills;
};
ShapedLiveScene shapedLiveScene(const OverlayScene& scene, const ScreenMap& map, QSizeF viewSize);
void paintShapedLiveScene(QPainter& painter, const ShapedLiveScene& shaped);
