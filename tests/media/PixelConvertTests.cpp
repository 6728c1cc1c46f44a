// The recorder's own colour conversion: BT.601 video range, chroma the mean
// of each 2 × 2 block, rows read with their own stride.
#include "media/PixelConvert.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The conversion's arithmetic, one sample at a time: BT.601 video range in
// 8.8 fixed point, rounded to nearest, of channel sums over `n` pixels (1 for
// luma at the movie's size; 4 for its chroma and for halved luma; 16 for
// halved chroma).
int lumaOfSum(int r, int g, int b, int n) {
  const int shift = n == 1 ? 8 : n == 4 ? 10 : 12;
  return ((66 * r + 129 * g + 25 * b + (1 << (shift - 1))) >> shift) + 16;
}
int blueOfSum(int r, int g, int b, int n) {
  const int shift = n == 4 ? 10 : 12;
  return ((-38 * r - 74 * g + 112 * b + (1 << (shift - 1))) >> shift) + 128;
}
int redOfSum(int r, int g, int b, int n) {
  const int shift = n == 4 ? 10 : 12;
  return ((112 * r - 94 * g - 18 * b + (1 << (shift - 1))) >> shift) + 128;
}

// Pixels with detail everywhere, the fourth byte (which the X server leaves
// undefined) anything too.
std::vector<std::uint8_t> noisePixels(int stride, int rows, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(std::size_t(stride) * std::size_t(rows));
  for (std::uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = std::uint8_t(seed >> 24);
  }
  return bytes;
}

struct PixelPlanes {
  std::vector<std::uint8_t> y, u, v;
};

PixelPlanes toPixelPlanes(const QImage& image) {
  const int w = image.width(), h = image.height();
  PixelPlanes p{std::vector<std::uint8_t>(std::size_t(w * h)), std::vector<std::uint8_t>(std::size_t(w * h / 4)),
           std::vector<std::uint8_t>(std::size_t(w * h / 4))};
  media::bgraToI420(image.constBits(), int(image.bytesPerLine()), w, h, p.y.data(), w, p.u.data(), w / 2, p.v.data(),
                    w / 2);
  return p;
}

}  // namespace

TEST(PixelConvert, KnownColoursGiveTheirVideoRangeValues) {
  struct Case {
    QColor colour;
    int y, u, v;
  };
  const Case cases[] = {
      {Qt::black, 16, 128, 128}, {Qt::white, 235, 128, 128}, {QColor(255, 0, 0), 82, 90, 240},
      {QColor(0, 255, 0), 144, 54, 34}, {QColor(0, 0, 255), 41, 240, 110}, {QColor(128, 128, 128), 126, 128, 128},
  };
  for (const Case& c : cases) {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(c.colour);
    const PixelPlanes p = toPixelPlanes(image);
    for (std::uint8_t y : p.y) ASSERT_EQ(y, c.y) << c.colour.name().toStdString();
    for (std::uint8_t u : p.u) ASSERT_EQ(u, c.u) << c.colour.name().toStdString();
    for (std::uint8_t v : p.v) ASSERT_EQ(v, c.v) << c.colour.name().toStdString();
  }
}

TEST(PixelConvert, ChromaIsTheMeanOfItsBlockAndRowsKeepTheirPlace) {
  // 34 pixels wide: RGB32 rows are exactly 136 bytes, so take a sub-image
  // whose rows are longer than its width to check the stride.
  QImage wide(40, 4, QImage::Format_RGB32);
  wide.fill(Qt::black);
  wide.setPixelColor(0, 0, Qt::white);  // one white pixel of four: a quarter-grey block
  wide.setPixelColor(3, 3, QColor(255, 0, 0));
  const QImage image(wide.constBits(), 34, 4, int(wide.bytesPerLine()), QImage::Format_RGB32);
  const PixelPlanes p = toPixelPlanes(image);
  EXPECT_EQ(p.y[0], 235);
  EXPECT_EQ(p.y[1], 16);
  EXPECT_EQ(p.y[3 * 34 + 3], 82) << "the red pixel on the fourth row";
  EXPECT_EQ(p.u[0], 128);
  EXPECT_EQ(p.v[0], 128);
  // The block of the red pixel: (255, 0, 0) / 4 in its mean.
  EXPECT_EQ(p.u[17 + 1], 128 + ((-38 * 255 + 512) >> 10));
  EXPECT_EQ(p.v[17 + 1], 128 + ((112 * 255 + 512) >> 10));
}

TEST(PixelConvert, HalvingGivesTheConversionOfEachBlocksMean) {
  // A picture with detail at every pixel: the halved planes are those of
  // the picture whose pixels are the means of its 2 × 2 blocks, within the
  // rounding of that mean; rows are read with their own stride.
  constexpr int w = 36, h = 20;
  QImage wide(2 * w + 6, 2 * h, QImage::Format_RGB32);
  std::uint32_t seed = 11;
  for (int y = 0; y < wide.height(); ++y) {
    for (int x = 0; x < wide.width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      wide.setPixel(x, y, 0xff000000u | (seed >> 8));
    }
  }
  const QImage image(wide.constBits(), 2 * w, 2 * h, int(wide.bytesPerLine()), QImage::Format_RGB32);
  QImage means(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int r = 0, g = 0, b = 0;
      for (const QPoint d : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
        const QRgb c = image.pixel(2 * x + d.x(), 2 * y + d.y());
        r += qRed(c);
        g += qGreen(c);
        b += qBlue(c);
      }
      means.setPixel(x, y, qRgb((r + 2) / 4, (g + 2) / 4, (b + 2) / 4));
    }
  }
  const PixelPlanes expected = toPixelPlanes(means);
  PixelPlanes halved{std::vector<std::uint8_t>(std::size_t(w * h)), std::vector<std::uint8_t>(std::size_t(w * h / 4)),
                     std::vector<std::uint8_t>(std::size_t(w * h / 4))};
  media::bgraHalfToI420(image.constBits(), int(image.bytesPerLine()), w, h, halved.y.data(), w, halved.u.data(), w / 2,
                        halved.v.data(), w / 2);
  for (std::size_t i = 0; i < halved.y.size(); ++i) ASSERT_NEAR(halved.y[i], expected.y[i], 1) << "luma " << i;
  for (std::size_t i = 0; i < halved.u.size(); ++i) {
    ASSERT_NEAR(halved.u[i], expected.u[i], 1) << "blue difference " << i;
    ASSERT_NEAR(halved.v[i], expected.v[i], 1) << "red difference " << i;
  }
  // Flat colours keep their exact values.
  QImage red(8, 4, QImage::Format_RGB32);
  red.fill(QColor(255, 0, 0));
  PixelPlanes flat{std::vector<std::uint8_t>(8), std::vector<std::uint8_t>(2), std::vector<std::uint8_t>(2)};
  media::bgraHalfToI420(red.constBits(), int(red.bytesPerLine()), 4, 2, flat.y.data(), 4, flat.u.data(), 2,
                        flat.v.data(), 2);
  for (std::uint8_t y : flat.y) EXPECT_EQ(y, 82);
  for (std::uint8_t u : flat.u) EXPECT_EQ(u, 90);
  for (std::uint8_t v : flat.v) EXPECT_EQ(v, 240);
}

// Every width the conversion meets, with and without a remainder past its
// widest steps, and the smallest: each sample exactly the arithmetic of its
// pixel or block, rows read and written with their own strides.
TEST(PixelConvert, EverySampleIsTheArithmeticOfItsPixelsAtEveryWidth) {
  for (const int w : {2, 6, 14, 16, 18, 30, 32, 34, 46, 62, 64, 66, 98, 1920}) {
    for (const bool half : {false, true}) {
      SCOPED_TRACE(testing::Message() << w << (half ? " halved" : " at its own size"));
      constexpr int h = 6;
      const int scale = half ? 2 : 1;
      const int srcStride = 4 * scale * w + 12;
      const std::vector<std::uint8_t> src = noisePixels(srcStride, scale * h, std::uint32_t(w * 31 + scale));
      // Planes with room past each row, which must stay as they were.
      constexpr std::uint8_t kUntouched = 0xa5;
      const int yStride = w + 3, cStride = w / 2 + 5;
      std::vector<std::uint8_t> y(std::size_t(yStride * h), kUntouched), u(std::size_t(cStride * h / 2), kUntouched),
          v(std::size_t(cStride * h / 2), kUntouched);
      (half ? media::bgraHalfToI420 : media::bgraToI420)(src.data(), srcStride, w, h, y.data(), yStride, u.data(),
                                                         cStride, v.data(), cStride);
      // The channel sums of the `n` × `n` source pixels from (x, row).
      auto sums = [&](int x, int row, int n, int& r, int& g, int& b) {
        r = g = b = 0;
        for (int dy = 0; dy < n; ++dy) {
          for (int dx = 0; dx < n; ++dx) {
            const std::uint8_t* p = src.data() + std::size_t((row + dy) * srcStride + 4 * (x + dx));
            b += p[0];
            g += p[1];
            r += p[2];
          }
        }
      };
      int wrong = 0, r = 0, g = 0, b = 0;
      for (int row = 0; row < h; ++row) {
        for (int x = 0; x < w; ++x) {
          sums(scale * x, scale * row, scale, r, g, b);
          wrong += y[std::size_t(row * yStride + x)] != lumaOfSum(r, g, b, scale * scale);
        }
        for (int x = w; x < yStride; ++x) wrong += y[std::size_t(row * yStride + x)] != kUntouched;
      }
      for (int row = 0; row < h / 2; ++row) {
        for (int x = 0; x < w / 2; ++x) {
          sums(2 * scale * x, 2 * scale * row, 2 * scale, r, g, b);
          const int n = 4 * scale * scale;
          wrong += u[std::size_t(row * cStride + x)] != blueOfSum(r, g, b, n);
          wrong += v[std::size_t(row * cStride + x)] != redOfSum(r, g, b, n);
        }
        for (int x = w / 2; x < cStride; ++x) {
          wrong += u[std::size_t(row * cStride + x)] != kUntouched;
          wrong += v[std::size_t(row * cStride + x)] != kUntouched;
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}
