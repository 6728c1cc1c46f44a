// The body's pictures made the quick way: scaled row by row, marked after
// scaling in memory kept between saves, and that memory given back.
#include "kesp/BodyMemory.h"
#include "kesp/Pictures.h"
#include "kesp/PicturesShrink.h"
#include "platform/fake/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

QImage shrinkFixture(int w, int h, QImage::Format format) {
  QImage img(w, h, format);
  std::uint32_t seed = 99;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // Soft areas with some sharp text-like specks.
      const int base = (x * 255 / w + y * 255 / h) / 2;
      const int speck = (seed >> 24) < 20 ? 120 : 0;
      row[x] = qRgb(std::clamp(base - speck, 0, 255), (x / 7 % 2) * 90 + 80, std::clamp(255 - base, 0, 255));
    }
  }
  return img;
}

QImage shrunkRows(const QImage& source, QSize size) {
  QImage out(size, source.format());
  const RowShrinker shrink(source, size);
  std::vector<std::int16_t> scratch;
  for (int y = 0; y < size.height(); ++y) shrink.row(y, out.scanLine(y), scratch);
  return out;
}

// The largest difference of any channel, and the mean one.
std::pair<int, double> channelDifference(const QImage& a, const QImage& b) {
  int most = 0;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
        most = std::max(most, std::abs(d));
        sum += std::abs(d);
      }
    }
  return {most, sum / (3.0 * a.width() * a.height())};
}

QImage decodedShrinkURL(const QString& url) {
  return QImage::fromData(QByteArray::fromBase64(url.mid(qsizetype{sizeof jpeg::kPrefix} - 1).toLatin1()), "JPEG");
}

}  // namespace

// Against Qt's high quality downscale of the same picture: the same averages,
// up to rounding, at the ratios the body uses and at odd sizes.
TEST(NoteShrink, AveragesWhatEachPixelCoversAsQtsSmoothScaleDoes) {
  struct Case {
    QSize from, to;
  };
  const Case cases[] = {{{2560, 1440}, {2000, 1125}}, {{2560, 1440}, {1440, 810}}, {{641, 359}, {200, 113}},
                        {{1000, 3}, {999, 2}},          {{7, 5}, {1, 1}},            {{300, 300}, {300, 300}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from.width() << "x" << c.from.height() << " -> " << c.to.width() << "x"
                                    << c.to.height());
    const QImage source = shrinkFixture(c.from.width(), c.from.height(), QImage::Format_RGB32);
    const QImage ours = shrunkRows(source, c.to);
    const QImage qts = source.scaled(c.to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const auto [most, mean] = channelDifference(ours, qts);
    EXPECT_LE(most, 4);
    EXPECT_LE(mean, 1.0);
  }
  // A flat colour stays exactly that colour, alpha included.
  QImage flat(999, 777, QImage::Format_ARGB32_Premultiplied);
  flat.fill(qRgba(12, 200, 77, 255));
  const QImage small = shrunkRows(flat, {500, 333});
  for (int y = 0; y < small.height(); y += 7)
    for (int x = 0; x < small.width(); x += 7) ASSERT_EQ(small.pixel(x, y), qRgba(12, 200, 77, 255)) << x << "," << y;
}

// The marked picture is the plain one scaled with the marks on it: same size
// as before, the red ring where the point is, the rest as the screenshot.
TEST(NoteShrink, MarkedPictureIsScaledThenMarked) {
  const QImage shot = shrinkFixture(2560, 1440, QImage::Format_RGB32);
  const QRectF frame(0, 0, 1280, 720);
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.point = QPointF(640, 360);
  pick.rect = QRectF(600, 340, 80, 40);
  pick.ink = {{{100, 100}, {160, 130}, {260, 200}}};
  const std::optional<QString> url = markedDataURL(shot, frame, pick, kMarkedShot);
  ASSERT_TRUE(url);
  const QImage ours = decodedShrinkURL(*url);
  ASSERT_EQ(ours.size(), QSize(2000, 1125));
  const QImage before = decodedShrinkURL(*jpegDataURL(*annotate(shot, frame, pick), kMarkedShot.maxWidth, kMarkedShot.quality));
  ASSERT_EQ(before.size(), ours.size());
  // The ring's red, 24 points from the point, in either.
  const double s = 2000.0 / 1280;
  const QPoint onRing(static_cast<int>(std::lround((640 + 24) * s)), static_cast<int>(std::lround(360 * s)));
  for (const QImage* img : {&ours, &before}) {
    const QColor c = img->pixelColor(onRing);
    EXPECT_GT(c.red(), 180);
    EXPECT_LT(c.green(), 120);
  }
  const auto [most, mean] = channelDifference(ours, before);
  EXPECT_LT(mean, 3.0);
  (void)most;  // marks' edges fall on other pixels when drawn after scaling
  // A picture the quick way cannot read goes the old way, at the same size.
  const std::optional<QString> other = markedDataURL(shot.convertToFormat(QImage::Format_RGB888), frame, pick, kMarkedShot);
  ASSERT_TRUE(other);
  EXPECT_EQ(decodedShrinkURL(*other).size(), QSize(2000, 1125));
}

// The memory of one save's pictures serves the next, and is given back once
// a keeping time passes with no save using it.
TEST(NoteShrink, PictureMemoryIsKeptBetweenSavesAndGivenBackWhenUnused) {
  platform::fake::ScopedManualScheduler clock;
  BodyMemory::giveBack();
  const uchar* first = nullptr;
  {
    QImage a = BodyMemory::picture({2000, 1125}, QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(a.isNull());
    a.fill(Qt::white);
    first = a.constBits();
    EXPECT_EQ(BodyMemory::keptBytes(), 0u);
  }
  EXPECT_GE(BodyMemory::keptBytes(), std::size_t{2000} * 1125 * 4);
  {
    // The next save's picture of the same size gets the same memory, and a
    // copy keeps it in use until the last copy goes.
    QImage b = BodyMemory::picture({2000, 1125}, QImage::Format_RGB32);
    EXPECT_EQ(b.constBits(), first);
    const QImage copy = b;
    b = QImage();
    EXPECT_EQ(BodyMemory::keptBytes(), 0u);
  }
  // A picture much smaller takes no block twice its size.
  EXPECT_NE(BodyMemory::picture({100, 100}, QImage::Format_RGB32).constBits(), first);
  EXPECT_TRUE(BodyMemory::picture({10, 10}, QImage::Format_RGB888).isNull());

  clock.scheduler.advance(BodyMemory::kKeepFor / 2);
  // Used again meanwhile: still kept a keeping time after.
  { const QImage again = BodyMemory::picture({2000, 1125}, QImage::Format_RGB32); }
  clock.scheduler.advance(BodyMemory::kKeepFor);
  EXPECT_GT(BodyMemory::keptBytes(), 0u);
  clock.scheduler.advance(BodyMemory::kKeepFor * 2);
  EXPECT_EQ(BodyMemory::keptBytes(), 0u);
}
