#pragma once

#include <QPointF>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <cstdint>
#include <vector>

class QImage;
class QPainter;
class QVariantAnimation;

// A transparent view that shows strokes as adhesive strips and lets every
// click through. Its owner replaces the strokes as a whole; while a stroke is
// still being drawn only the box around its growing end is repainted, and a
// paint draws only the strokes that reach the area being repainted. `peel`
// takes the strips off from their first point to their last and then removes
// the view.
class KespView : public QWidget {
 public:
  using Stroke = std::vector<QPointF>;

  explicit KespView(QWidget* parent = nullptr);

  const std::vector<Stroke>& strokes() const { return strokes_; }
  // Replaces the strokes, repainting only what changed where that can be told.
  void setStrokes(std::vector<Stroke> strokes);
  // The view's top-left corner in the strokes' coordinates.
  QPointF origin;
  // Stroke i is drawn with seed firstSeed + i, so that the first stroke of a
  // pick looks the same here and on the saved picture (seed 1).
  std::uint64_t firstSeed = 1;
  // How many of the strokes' units make one unit of the view: on a screen
  // that Qt scales, strokes in the window server's pixels are drawn in those
  // pixels, as the saved picture draws them.
  double unitsPerView = 1;
  // Where nothing blends translucent pixels over the screen (no compositing
  // manager), a strip's see-through parts would show dark: it is then
  // painted in full colour, its faint parts (the shadow, the soft edge) left
  // out, and `solidArea` says which pixels it covers.
  bool solid = false;
  // The view's pixels that a solid paint covers, in its own coordinates.
  QRegion solidArea() const;

  // Marks for repainting what differs from `old`: the end of a stroke that
  // grew when nothing else changed, otherwise the whole view.
  void invalidate(const std::vector<Stroke>& old);
  // The area `invalidate` would repaint, or the whole view (empty: nothing).
  QRect dirtyArea(const std::vector<Stroke>& old) const;

  // Takes the strips off over `seconds`, then removes the view.
  void peel(double seconds);
  bool peeling() const { return peel_ != nullptr; }
  // How much of a stroke of `count` points with cumulative lengths `lengths`
  // is peeled at time `t` (0 to 1) of the peel: 0 shows it all, 1 nothing.
  static double peelStart(const std::vector<double>& lengths, double t);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void remove();
  void paintStrips(QPainter& painter, const QRect& area) const;
  // The strips in full colour on a clear picture of `area`: pixels at least
  // half covered take the strip's own colour, the rest stay clear.
  QImage solidPicture(const QRect& area) const;
  std::vector<Stroke> strokes_;
  QVariantAnimation* peel_ = nullptr;
  double peelAt_ = 0;
};
