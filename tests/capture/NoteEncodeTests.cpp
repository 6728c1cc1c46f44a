// The body's encoders: pictures as JPEG data URLs, the clip as an MP4 data
// URL within its limit, strokes and positions relative to the reference frame.
#include "capture/Note.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonDocument>

namespace {

// Returns a null image for any other prefix, so a wrong media type fails the null check in the
// test that calls it.
QImage decodeDataURL(const QString& url) {
  const QString prefix = QStringLiteral("data:image/jpeg;base64,");
  if (!url.startsWith(prefix)) return {};
  return QImage::fromData(QByteArray::fromBase64(url.mid(prefix.size()).toLatin1()), "JPEG");
}

// The channels vary from pixel to pixel, which gives the encoder detail to lose. On a flat picture
// a lower quality would hardly change the size.
QImage gradient(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
  return img;
}

// Pictures are only ever scaled down: 1200 pixels stay 1200 under both limits. At 1601 by 3 the
// new height is about 2.998, which comes out as 3.
TEST(NoteEncode, JpegDataURLScalesDownToTheWidthOfEachUse) {
  struct Case {
    QSize picture;
    JpegUse use;
    QSize expected;
  };
  const Case cases[] = {
      {{3000, 1800}, kMarkedShot, {2000, 1200}}, {{3000, 1800}, kPlainShot, {1440, 864}},
      {{1200, 900}, kMarkedShot, {1200, 900}},   {{1200, 900}, kPlainShot, {1200, 900}},
      {{1601, 3}, kDeviceShot, {1600, 3}},       {{3000, 1}, kPlainShot, {3000, 1}},  // 1440 × 0 cannot be made
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height() << " at " << c.use.maxWidth);
    const std::optional<QString> url = jpegDataURL(gradient(c.picture.width(), c.picture.height()), c.use.maxWidth,
                                                   c.use.quality);
    ASSERT_TRUE(url);
    EXPECT_FALSE(url->contains(u'\n'));
    const QImage back = decodeDataURL(*url);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), c.expected);
  }
}

TEST(NoteEncode, JpegQualityFollowsTheFactorAndPixelsSurvive) {
  // 400 pixels is far below the 8192 allowed, so nothing is scaled and the same coordinates can be
  // compared before and after.
  const QImage picture = gradient(400, 300);
  const auto low = jpegDataURL(picture, 8192, 0.3);
  const auto high = jpegDataURL(picture, 8192, 0.92);
  ASSERT_TRUE(low && high);
  EXPECT_LT(low->size(), high->size());
  const QImage back = decodeDataURL(*high);
  const QColor a = back.pixelColor(200, 100), b = picture.pixelColor(200, 100);
  EXPECT_NEAR(a.red(), b.red(), 12);
  EXPECT_NEAR(a.green(), b.green(), 12);
  EXPECT_FALSE(jpegDataURL(QImage(), 2000, 0.85));
}

TEST(NoteEncode, ClipFieldAcceptsFortyMiBExactlyAndDropsOneByteMore) {
  const QByteArray atLimit(kClipLimit, '\x01');
  const ClipField kept = clipField(atLimit);
  ASSERT_TRUE(kept.value);
  EXPECT_FALSE(kept.dropped);
  // Three bytes of value 1 encode to "AQEB", so this checks the start of the data as well as the
  // prefix, which is 22 characters long.
  EXPECT_TRUE(kept.value->startsWith(QStringLiteral("data:video/mp4;base64,AQEB")));
  EXPECT_EQ(QByteArray::fromBase64(kept.value->mid(22).toLatin1()).size(), kClipLimit);

  const ClipField over = clipField(QByteArray(kClipLimit + 1, '\x01'));
  EXPECT_FALSE(over.value);
  // The size is shown in whole megabytes, so one byte over the limit still reads as 40 MB.
  EXPECT_EQ(over.dropped, QStringLiteral("clip dropped: 40 MB is over 40 MB"));
  EXPECT_EQ(clipField(QByteArray(100 * 1048576 + 5, '\0')).dropped, QStringLiteral("clip dropped: 100 MB is over 40 MB"));
  // Empty data is not dropped: it gives a URL with nothing after the comma.
  EXPECT_EQ(clipField(QByteArray()).value, QStringLiteral("data:video/mp4;base64,"));
}

TEST(NoteEncode, PositionsAreWholePointsRelativeToTheFrameRoundedAwayFromZero) {
  const QRectF frame(100, 50, 800.4, 600.5);
  struct Case {
    QRectF rect;
    QJsonObject expected;
  };
  const Case cases[] = {
      {QRectF(110.5, 60.4, 20.5, 10.49), {{"x", 11}, {"y", 10}, {"w", 21}, {"h", 10}}},
      {QRectF(99.5, 49.5, 0, 0), {{"x", -1}, {"y", -1}, {"w", 0}, {"h", 0}}},
      {QRectF(97.6, 52.5, 1.5, 2.5), {{"x", -2}, {"y", 3}, {"w", 2}, {"h", 3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(rectObject(c.rect, frame), c.expected);
  EXPECT_EQ(pointObject(QPointF(150.5, 49.5), frame),
            (QJsonObject{{"x", 51}, {"y", -1}, {"vw", 800}, {"vh", 601}}));
  // A value that is not a number cannot be placed and is left out.
  EXPECT_FALSE(rectObject(QRectF(qQNaN(), 0, 1, 1), frame));
  EXPECT_FALSE(pointObject(QPointF(0, qInf()), frame));
}

TEST(NoteEncode, InkContextDescribesStrokesOfTwoOrMorePoints) {
  const QRectF frame(10, 20, 300, 200);
  // The strokes with one point and with none are skipped, so results do not line up with input
  // indexes. The second stroke spans x 20 to 70.5, a width of 50.5 written as 51. Two equal points
  // still count as two and give a box of zero size.
  const QJsonArray ink = inkContext({{{50, 60}}, {{40, 30}, {20, 90}, {70.5, 45}}, {}, {{11, 21}, {11, 21}}}, frame);
  const QJsonArray expected{
      QJsonObject{{"points", 3}, {"box", QJsonObject{{"x", 10}, {"y", 10}, {"w", 51}, {"h", 60}}}},
      QJsonObject{{"points", 2}, {"box", QJsonObject{{"x", 1}, {"y", 1}, {"w", 0}, {"h", 0}}}},
  };
  EXPECT_EQ(ink, expected) << QJsonDocument(ink).toJson().toStdString();
  EXPECT_TRUE(inkContext({{{1, 1}}}, frame).isEmpty());
}

}  // namespace
