#pragma once

// A picture that shows a number as a row of black and white blocks, easy to
// read back after scaling and lossy compression.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRectF>

#include <cmath>
#include <cstdlib>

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

// The number a player shows somewhere in a screenshot: the picture is where
// the frames' plain lower half (`background`) is, and its blocks lie just
// above it.
inline int readOnScreen(const QImage& shot, const QColor& background = QColor(90, 20, 40)) {
  QRect lower;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (std::abs(c.red() - background.red()) < 24 && std::abs(c.green() - background.green()) < 24 &&
          std::abs(c.blue() - background.blue()) < 24)
        lower = lower.united(QRect(x, y, 1, 1));
    }
  if (lower.height() < 8) return -1;
  return read(shot, QRectF(lower.left(), lower.top() - lower.height(), lower.width(), lower.height()));
}

// The number in the cell that a frame sheet outlines as its moment (its
// light blue outline), read in the upper half inside the outline; -1 when
// no cell is outlined.
inline int readOutlinedCell(const QImage& sheet) {
  QRect outline;
  for (int y = 0; y < sheet.height(); ++y)
    for (int x = 0; x < sheet.width(); ++x) {
      const QColor c = sheet.pixelColor(x, y);
      if (std::abs(c.red() - 125) < 30 && std::abs(c.green() - 156) < 30 && std::abs(c.blue() - 230) < 30)
        outline = outline.united(QRect(x, y, 1, 1));
    }
  if (outline.width() < 40 || outline.height() < 20) return -1;
  const QRectF inside = QRectF(outline).adjusted(4, 4, -4, -4);
  return read(sheet, QRectF(inside.x(), inside.y(), inside.width(), inside.height() / 2));
}

}  // namespace pattern
