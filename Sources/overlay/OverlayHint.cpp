#include "overlay/OverlayHint.h"

#include "app/Style.h"
#include "overlay/Overlay.h"

#include <QPainter>

HintBar::HintBar(Overlay* overlay, QWidget* host) : QWidget(host), overlay_(overlay) {}

void HintBar::rebuild() { refresh(); }

void HintBar::refresh() {
  if (!overlay_) return;
  line_ = overlay_->escArmed ? QStringLiteral("Throw away the kesp?  Esc again to confirm")
                             : QStringLiteral("Click an element  ·  Drag a region  ·  Return whole window  ·  Esc cancel");
  const QFont f = Theme::font(12, QFont::Medium);
  const int w = int(Theme::textWidth(line_, f)) + 32;
  resize(w, 32);
  if (parentWidget()) move((parentWidget()->width() - w) / 2, 40);
  QWidget::update();
}

void HintBar::unfloat() {}

void HintBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(Theme::card));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.setPen(QColor(Theme::ink));
  p.setFont(Theme::font(12, QFont::Medium));
  p.drawText(rect(), Qt::AlignCenter, line_);
}
