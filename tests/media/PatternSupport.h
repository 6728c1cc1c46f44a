#pragma once

// A picture that shows a number as a row of black and white blocks, easy to
// read back after scaling and lossy compression.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>

#include <cmath>

namespace pattern {

constexpr int kBits = 12;

// Block i (from the left, lowest bit first) is white for a one.
inline void draw(QPainter& p, const QRectF& area, int n) {
  const double w = area.width() / kBits;
  for (int i = 0; i < kBits; ++i)
    p.fillRect(QRectF(area.x() + i * w, area.y(), w, area.height()), (n >> i) & 1 ? Qt::white : Qt::black);
}

inline QImage image(QSize size, int n) {
  QImage img(size, QImage::Format_RGB32);
  img.fill(QColor(90, 20, 40));
  QPainter p(&img);
  draw(p, QRectF(0, 0, size.width(), size.height() / 2.0), n);
  return img;
}

// The number shown in `area` of `img` (the blocks' row), read at each block's centre.
inline int read(const QImage& img, const QRectF& area) {
  int n = 0;
  const double w = area.width() / kBits;
  for (int i = 0; i < kBits; ++i) {
    const QPoint at(int(area.x() + (i + 0.5) * w), int(area.y() + area.height() / 2));
    if (!img.rect().contains(at)) return -1;
    if (qGray(img.pixel(at)) > 128) n |= 1 << i;
  }
  return n;
}

inline int read(const QImage& img) { return read(img, QRectF(0, 0, img.width(), img.height() / 2.0)); }

}  // namespace pattern
