// The recorder's own colour conversion: BT.601 video range, chroma the mean
// of each 2 × 2 block, rows read with their own stride.
#include "media/PixelConvert.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <vector>

namespace {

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
