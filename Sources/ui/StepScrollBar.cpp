/*
 * Limits repainting on a scroll step to the handle's old and new places. paintEvent records what
 * was drawn, and sliderChange compares against that.
 */
#include "ui/StepScrollBar.h"

#include <QStyleOptionSlider>

namespace {
// How far past its rectangle a style may draw the handle (its outline, an
// antialiased edge).
constexpr int kHandleReach = 2;
}  // namespace

StepScrollBar::StepScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

QRect StepScrollBar::handleAt(int position) const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  option.sliderPosition = position;
  option.sliderValue = position;
  return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

void StepScrollBar::sliderChange(SliderChange change) {
  const int now = sliderPosition();
  if (change != SliderValueChange || paintedHandle_.isNull() || atEnd(paintedAt_) || atEnd(now))
    return QScrollBar::sliderChange(change);
  // Starting from the painted handle covers several steps between two paints. A handle at rows 100
  // to 139 moving to 103 to 142 repaints rows 98 to 144.
  const QRect moved = paintedHandle_.united(handleAt(now));
  update(moved.adjusted(-kHandleReach, -kHandleReach, kHandleReach, kHandleReach));
}

void StepScrollBar::paintEvent(QPaintEvent* event) {
  QScrollBar::paintEvent(event);
  paintedAt_ = sliderPosition();
  paintedHandle_ = handleAt(paintedAt_);
}
