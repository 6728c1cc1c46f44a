#pragma once

#include "overlay/OverlayPaint.h"

#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <cstdint>

class Overlay;
class QScreen;

// The overlay's panel on one screen: a frameless window covering the screen
// exactly, above every other window. It turns every mouse, wheel and key
// event into a call on its `Overlay` and paints the overlay's scene. It keeps
// no pointing state of its own.
class OverlayView : public QWidget {
  Q_OBJECT

 public:
  OverlayView(Overlay* overlay, QScreen* screen, ScreenMap map, QRectF displayFrame, QImage background);

  const ScreenMap& map() const { return map_; }
  QRectF displayFrame() const { return displayFrame_; }
  QScreen* screenOf() const { return screen_; }

  // The modifier flags of a Qt event as the platform's event flags.
  static std::uint64_t flagsOf(Qt::KeyboardModifiers modifiers);

 protected:
  void paintEvent(QPaintEvent* event) override;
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

  QPointer<Overlay> overlay_;
  QPointer<QScreen> screen_;
  ScreenMap map_;
  QRectF displayFrame_;
  QImage background_;
};
