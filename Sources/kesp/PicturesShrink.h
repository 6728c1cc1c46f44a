#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>
#include <vector>

// A picture made smaller row by row: each output pixel is the average of the
// source pixels it covers, weighted by how much of each it covers, as a high
// quality downscale is. Rows can be made in any order and on any thread, so
// the encoder can take them as they come, without a scaled copy of the whole
// picture, or threads can fill strips of one.
class RowShrinker {
 public:
  // `source` must be one `reads` takes and no smaller than `size` either way.
  RowShrinker(const QImage& source, QSize size);

  // The layouts read: 32-bit pixels whose alpha needs no premultiplying.
  static bool reads(QImage::Format format);

  QSize size() const { return size_; }
  // Output row `y` into `out` (4 bytes a pixel, the source's layout);
  // `scratch` is the caller's, reused between rows of one thread.
  void row(int y, std::uint8_t* out, std::vector<std::int16_t>& scratch) const;

 private:
  // The source pixels (or rows) one output pixel (or row) covers: the first,
  // and a weight for each, in a flat list.
  struct Taps {
    std::vector<int> first;
    std::vector<int> offset;  // into `weights`, one more entry than outputs
    std::vector<std::int16_t> weights;
  };
  static Taps taps(int from, int to, int unit);

  QImage source_;
  QSize size_;
  Taps columns_, rows_;
  // The column weights two by two, as the pixel loop reads them: each pair
  // in one 32-bit word, a last single one alone; `pairsAt` per output pixel.
  std::vector<std::int32_t> pairs_;
  std::vector<int> pairsAt_;
};
