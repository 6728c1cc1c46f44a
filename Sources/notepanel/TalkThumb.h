#pragma once

#include "ui/StyleControls.h"

#include <QImage>
#include <QRectF>

#include <optional>

// A small picture with rounded corners: a talk moment's close-up, or the
// picked element's picture in the note panel (`plain`: no badges).
class TalkThumb : public Control {
  Q_OBJECT
 public:
  explicit TalkThumb(std::optional<QImage> image, QWidget* parent = nullptr);

  const std::optional<QImage> image;
  int number() const { return number_; }
  void setNumber(int n);
  int extraCount() const { return extraCount_; }
  void setExtraCount(int n);
  const QString& at() const { return at_; }
  void setAt(const QString& at);
  bool plain = false;
  // The frame viewer's thumb row marks the frame shown with a ring and
  // dims the others.
  bool current = false;
  double opacity = 1;

  // The width for a height `h`: the picture's at that height, kept between
  // 0.75 and 2.2 times `h`; 1.5 times `h` without a picture.
  double idealWidth(double h) const;
  QString tip() const;
  QString axTitle() const override { return QStringLiteral("Moment %1").arg(number_); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void changed();
  int number_ = 1;
  int extraCount_ = 0;
  QString at_;
};

// The part of `picture` (which shows `display`) around `focus`: at least 1.8
// times the focus and a third of the display wide, in the picture's aspect,
// kept inside the display. The picture unchanged without a focus, without a
// display width, or when the part cannot be cut.
QImage zoomedCloseUp(const QImage& picture, const std::optional<QRectF>& focus, const QRectF& display);
