#pragma once

#include <QRect>
#include <QScrollBar>

// A vertical scroll bar for long lists. A scroll step moves its handle a
// few pixels at most, and only where the handle was painted and where it
// now goes are painted again, not the whole bar: a whole bar's groove is a
// fill as tall as the list, which the raster engine splits across threads
// and the painting thread waits for, on every step. A step that reaches or
// leaves an end (where the arrows change) paints it whole.
class StepScrollBar : public QScrollBar {
  Q_OBJECT

 public:
  explicit StepScrollBar(QWidget* parent = nullptr);

 protected:
  void sliderChange(SliderChange change) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect handleAt(int position) const;
  bool atEnd(int position) const { return position <= minimum() || position >= maximum(); }
  // Where the handle was last painted, and the position it was painted at.
  QRect paintedHandle_;
  int paintedAt_ = 0;
};
