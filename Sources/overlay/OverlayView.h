#pragma once

#include "overlay/OverlayPaint.h"

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class KespView;
class Overlay;
class QScreen;

// The overlay's panel on one screen: a frameless window covering the screen
// exactly, above every other window. It turns every mouse, wheel and key
// event into a call on its `Overlay` and paints the overlay's scene. It keeps
// no pointing state of its own, so one panel serves one overlay after
// another: between them it waits hidden, serving none.
class QTouchEvent;

class OverlayView : public QWidget {
  Q_OBJECT

 public:
  // A panel for the display at `displayFrame`, shown on `screen`. An opaque
  // panel paints a picture of the screen beneath the scene (where no
  // compositing manager shows the live screen); a clear one only the scene.
  OverlayView(QScreen* screen, ScreenMap map, QRectF displayFrame, bool opaque);
  ~OverlayView() override;

  // Serves `overlay`: its events go there and its scene is painted, over
  // `background` on an opaque panel.
  void attach(Overlay* overlay, QImage background);
  // Shows only what a live overlay draws, over the live screen: the panel
  // paints no picture, and the window server shows nothing of it elsewhere
  // (for a live overlay where no compositing manager runs). Until detached.
  void showOnlyScene();
  bool showsOnlyScene() const { return sceneOnly_; }
  // Leaves one pixel of the screen beneath showing at each of `points`
  // (global points) on an opaque panel, the rest of the panel whole. Call
  // before the panel shows.
  void leaveShowing(const std::vector<QPointF>& points);
  // Paints the scene again; a panel that shows only its scene fits its shape
  // to it first.
  void refresh();
  // A new picture of the screen beneath, on an opaque panel.
  void setBackground(QImage background);
  // A strip view over the whole panel, for the overlay it serves: it shows
  // strokes in global points. It stays with the panel when it is detached,
  // emptied, and serves the next overlay.
  KespView* addStrips();
  // Serves no overlay any more: the picture and whatever the overlay put on
  // the panel go, but for the child kept (see `keep`) and the strip view,
  // emptied. Call once the panel is hidden.
  void detach();
  // A child of the panel that waits with it for the next overlay instead of
  // going at `detach` (the hint bar), replacing one kept before.
  void keep(QWidget* child);
  // The child kept, now the caller's to use or throw away; null when none.
  QWidget* takeKept();
  // Makes the panel's picture memory and writes it once, so a tap's first
  // frame finds it in place. The last panel warmed offers it to the
  // screenshots as their canvas (see platform::Screenshots::adoptCanvas),
  // lent to them while the panel waits hidden: one screen of memory at rest
  // serves both the tap's picture and the panel's drawing.
  void warmPictureMemory();
  // Lends the picture memory to the screenshots while the panel waits hidden
  // (true), or takes it back before the panel shows (false).
  void lendPictureMemory(bool lent);
  // Lets every click, scroll and key through to what lies beneath (true),
  // or takes them again.
  void setPassesInput(bool passes);
  // Whether the panel shows that display in that way.
  bool fits(const QScreen* screen, const ScreenMap& map, const QRectF& displayFrame, bool opaque) const;

  const ScreenMap& map() const { return map_; }
  // The overlay the panel serves; null while it waits.
  Overlay* served() const { return overlay_; }
  QRectF displayFrame() const { return displayFrame_; }
  QScreen* screenOf() const { return screen_; }
  bool opaque() const { return opaque_; }

  // The modifier flags of a Qt event as the platform's event flags.
  static std::uint64_t flagsOf(Qt::KeyboardModifiers modifiers);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Where the pointer is now, not where the event happened.
  QPointF global() const;
  bool drawModifierHeld(std::uint64_t flags) const;
  void modifiersChanged(std::uint64_t flags);
  void escapeAction();
  void touchpadFingers(const QTouchEvent& event);
  // A picture over the panel's picture memory that shares nothing with Qt's
  // own (a shared one would make Qt's next paint copy the memory first).
  QImage pictureMemory();

  QPointer<Overlay> overlay_;
  QPointer<QScreen> screen_;
  ScreenMap map_;
  QRectF displayFrame_;
  bool opaque_;
  bool passesInput_ = false;
  bool sceneOnly_ = false;
  std::optional<QRegion> shown_;  // the shape last given to the window server
  QImage background_;
  // The picture memory, when it holds `background_` under the veil as the
  // screenshots left it: until the first paint after `attach`.
  const uchar* veiledAt_ = nullptr;
  QPointer<KespView> strips_;
  QPointer<QWidget> kept_;
};
