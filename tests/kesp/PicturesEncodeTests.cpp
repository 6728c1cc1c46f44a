// The body's encoders: pictures as JPEG data URLs, the clip as an MP4 data
// URL within its limit, strokes and positions relative to the reference frame.
#include "kesp/Pictures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QJsonDocument>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

QImage decodeDataURL(const QString& url) {
  const QString prefix = QStringLiteral("data:image/jpeg;base64,");
  if (!url.startsWith(prefix)) return {};
  return QImage::fromData(QByteArray::fromBase64(url.mid(prefix.size()).toLatin1()), "JPEG");
}

QImage gradient(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
  return img;
}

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

// Pictures reach the encoder in several pixel layouts and any width; each
// must come back at its size and close to its pixels, with the layout's
// colours in the right channels.
TEST(NoteEncode, EncodedPicturesOfEveryLayoutDecodeToTheirSizeAndColours) {
  struct Case {
    QImage::Format format;
    QSize size;
  };
  const Case cases[] = {
      {QImage::Format_RGB32, {2001, 3}},           {QImage::Format_ARGB32_Premultiplied, {333, 77}},
      {QImage::Format_ARGB32, {17, 9}},            {QImage::Format_RGB888, {101, 51}},
      {QImage::Format_Grayscale8, {64, 33}},       {QImage::Format_RGB16, {40, 21}},
      {QImage::Format_Indexed8, {30, 30}},         {QImage::Format_RGB32, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.size.width() << "x" << c.size.height());
    // Broad bands of colour, so that compression keeps them close.
    QImage picture(c.size, QImage::Format_RGB32);
    for (int y = 0; y < c.size.height(); ++y)
      for (int x = 0; x < c.size.width(); ++x)
        picture.setPixel(x, y, x < c.size.width() / 2 ? qRgb(200, 40, 40) : qRgb(30, 60, 190));
    if (c.format == QImage::Format_Grayscale8) picture.fill(QColor(90, 90, 90));
    picture = picture.convertToFormat(c.format);

    const std::optional<QByteArray> bytes = jpeg::encode(picture, kMarkedShot.quality);
    ASSERT_TRUE(bytes);
    const QImage back = QImage::fromData(*bytes, "JPEG");
    ASSERT_FALSE(back.isNull());
    ASSERT_EQ(back.size(), c.size);
    for (const QPoint p : {QPoint(0, 0), QPoint(c.size.width() - 1, c.size.height() - 1)}) {
      const QColor want = picture.pixelColor(p), got = back.pixelColor(p);
      EXPECT_NEAR(got.red(), want.red(), 24) << p.x() << "," << p.y();
      EXPECT_NEAR(got.green(), want.green(), 24) << p.x() << "," << p.y();
      EXPECT_NEAR(got.blue(), want.blue(), 24) << p.x() << "," << p.y();
    }
  }
}

// Noise compresses to more bytes than the encoder first sets aside.
QImage noise(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  std::uint32_t seed = 99;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      img.setPixel(x, y, seed >> 8);
    }
  return img;
}

// The encoder settles quality, sampling and header as the image writer did,
// so a picture decodes the same either way and takes about the same room.
TEST(NoteEncode, EncodingMatchesTheImageWriterAtTheSameQuality) {
  for (const auto& [name, picture, use] : {std::tuple{"gradient", gradient(640, 360), kMarkedShot},
                                           std::tuple{"gradient", gradient(640, 360), kPlainShot},
                                           std::tuple{"noise", noise(300, 200), kMarkedShot}}) {
    SCOPED_TRACE(testing::Message() << name << " at " << use.quality);
    const std::optional<QByteArray> ours = jpeg::encode(picture, use.quality);
    ASSERT_TRUE(ours);
    QByteArray theirs;
    QBuffer buffer(&theirs);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(static_cast<int>(std::lround(use.quality * 100)));
    ASSERT_TRUE(writer.write(picture));
    EXPECT_NEAR(static_cast<double>(ours->size()), static_cast<double>(theirs.size()), theirs.size() * 0.02);
    const QImage a = QImage::fromData(*ours, "JPEG"), b = QImage::fromData(theirs, "JPEG");
    ASSERT_EQ(a.size(), b.size());
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
        worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))});
      }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(a.dotsPerMeterX(), b.dotsPerMeterX());
  }
}

// A picture encoded in bands side by side and joined is one JPEG that
// decodes to exactly the pixels one encoder over the whole picture gives:
// tall and short pictures, heights that end inside a block row, widths
// that end inside a block, colour and grey.
TEST(NoteEncode, BandsJoinIntoTheSamePicturesAsOneEncoder) {
  struct Case {
    const char* name;
    QImage picture;
    bool banded;  // tall enough to be made in bands
  };
  const Case cases[] = {
      {"one band", noise(300, 63), false},
      {"two bands", gradient(300, 128), true},
      {"last band shorter, odd width", noise(1001, 1125), true},
      {"screen", gradient(2000, 1440), true},
      {"grey", gradient(333, 517).convertToFormat(QImage::Format_Grayscale8), true},
      {"three bytes a pixel", noise(257, 300).convertToFormat(QImage::Format_RGB888), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<QByteArray> banded = jpeg::encode(c.picture, kMarkedShot.quality);
    const std::optional<QByteArray> whole =
        jpeg::encodeRows(c.picture.size(), c.picture.format(), QPoint(c.picture.dotsPerMeterX(), c.picture.dotsPerMeterY()),
                         [&](int y) { return c.picture.constScanLine(y); }, kMarkedShot.quality);
    ASSERT_TRUE(banded);
    ASSERT_TRUE(whole);
    // A restart interval is declared only where bands were joined.
    EXPECT_EQ(banded->contains(QByteArray("\xff\xdd\x00\x04", 4)), c.banded);
    if (!c.banded) {
      EXPECT_EQ(*banded, *whole);
    }
    const QImage a = QImage::fromData(*banded, "JPEG"), b = QImage::fromData(*whole, "JPEG");
    ASSERT_FALSE(a.isNull());
    ASSERT_EQ(a.size(), c.picture.size());
    ASSERT_EQ(a.convertToFormat(QImage::Format_RGB32), b.convertToFormat(QImage::Format_RGB32));
    EXPECT_NEAR(static_cast<double>(banded->size()), static_cast<double>(whole->size()), whole->size() * 0.01 + 64);
  }
}

// A band that cannot be encoded leaves no picture; bands whose headers differ
// (here, their quality) are not joined, and one encoder makes the whole.
TEST(NoteEncode, BandsThatFailOrDoNotMatchAreNotJoined) {
  const QImage picture = gradient(400, 512);
  const auto rows = [&](int top, int bottom, double quality) {
    return jpeg::encodeRows(QSize(picture.width(), bottom - top), picture.format(), QPoint(),
                            [&, top](int y) { return picture.constScanLine(top + y); }, quality);
  };
  EXPECT_FALSE(jpeg::encodeInBands(picture.size(), [&](int top, int bottom) -> std::optional<QByteArray> {
    if (top > 0) return std::nullopt;
    return rows(top, bottom, 0.85);
  }));
  std::atomic<int> wholeCalls = 0;
  const std::optional<QByteArray> mixed = jpeg::encodeInBands(picture.size(), [&](int top, int bottom) {
    if (top == 0 && bottom == picture.height()) ++wholeCalls;
    return rows(top, bottom, top == 0 ? 0.85 : 0.5);
  });
  ASSERT_TRUE(mixed);
  EXPECT_EQ(wholeCalls.load(), 1);
  EXPECT_EQ(*mixed, *rows(0, picture.height(), 0.85));
}

// A picture's text is its bytes in standard Base64 after the prefix,
// whatever their count: a text made in pieces side by side joins them
// without a seam, and the padding at the end is the last piece's.
TEST(NoteEncode, DataURLIsTheBytesInBase64HoweverManyPiecesMakeIt) {
  for (const qsizetype size : {qsizetype{0}, qsizetype{1}, qsizetype{2}, qsizetype{3}, qsizetype{98305},
                               qsizetype{3 * 32768 * 2 + 1}, qsizetype{3 * 32768 * 9 + 2}, qsizetype{1048576}}) {
    SCOPED_TRACE(size);
    QByteArray bytes(size, Qt::Uninitialized);
    std::uint32_t seed = static_cast<std::uint32_t>(size) + 7;
    for (char& c : bytes) {
      seed = seed * 1664525u + 1013904223u;
      c = static_cast<char>(seed >> 24);
    }
    const QString url = jpeg::dataURL(bytes);
    ASSERT_TRUE(url.startsWith(QLatin1String(jpeg::kPrefix)));
    EXPECT_EQ(url.mid(qsizetype{sizeof jpeg::kPrefix} - 1).toLatin1(), bytes.toBase64());
  }
}

// What the encoder cannot make is absent, not a crash or an ended program:
// no picture, or one wider than a JPEG can be.
TEST(NoteEncode, APictureTheEncoderCannotMakeIsAbsent) {
  EXPECT_FALSE(jpeg::encode(QImage(), 0.85));
  EXPECT_FALSE(jpeg::encode(QImage(70000, 1, QImage::Format_RGB32), 0.85));
  EXPECT_FALSE(jpegDataURL(QImage(70000, 1, QImage::Format_RGB32), 70000, 0.85));
  // The encoder is still sound afterwards.
  EXPECT_TRUE(jpeg::encode(gradient(8, 8), 0.85));
}

TEST(NoteEncode, ClipFieldAcceptsFortyMiBExactlyAndDropsOneByteMore) {
  const QByteArray atLimit(kClipLimit, '\x01');
  const ClipField kept = clipField(atLimit);
  ASSERT_TRUE(kept.value);
  EXPECT_FALSE(kept.dropped);
  EXPECT_TRUE(kept.value->startsWith(QStringLiteral("data:video/mp4;base64,AQEB")));
  EXPECT_EQ(QByteArray::fromBase64(kept.value->mid(22).toLatin1()).size(), kClipLimit);

  const ClipField over = clipField(QByteArray(kClipLimit + 1, '\x01'));
  EXPECT_FALSE(over.value);
  EXPECT_EQ(over.dropped, QStringLiteral("clip dropped: 40 MB is over 40 MB"));
  EXPECT_EQ(clipField(QByteArray(100 * 1048576 + 5, '\0')).dropped, QStringLiteral("clip dropped: 100 MB is over 40 MB"));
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

// Pictures made ahead of a save give way on the shared pool: a job started
// below the normal priority, and every job it starts, queue behind jobs of
// normal priority (the toolkit's paint fills) queued after them.
TEST(NoteEncode, JobsStartedBelowNormalPriorityAndTheJobsTheyStartGiveWay) {
  constexpr int kBound = 60000;  // ms; each job here takes microseconds
  QThreadPool& pool = bodyPool();
  ASSERT_TRUE(pool.waitForDone(kBound));
  const int threads = pool.maxThreadCount();
  pool.setMaxThreadCount(1);
  std::mutex m;
  std::vector<std::string> order;
  const auto ran = [&](const char* job) {
    std::lock_guard lock(m);
    order.emplace_back(job);
  };
  // The pool's one thread is held while the others are queued.
  QSemaphore started, gate;
  pool.start([&] {
    started.release();
    gate.acquire();
  });
  ASSERT_TRUE(started.tryAcquire(1, kBound));
  {
    const BodyPoolPriority givesWay(-1);
    (void)startOnBodyPool([&] {
      ran("ahead");
      (void)startOnBodyPool([&] { ran("ahead's own"); });
      pool.start([&] { ran("fill while it ran"); });
    });
  }
  EXPECT_EQ(BodyPoolPriority::current(), 0);
  pool.start([&] { ran("fill"); });
  gate.release();
  const bool done = pool.waitForDone(kBound);
  pool.setMaxThreadCount(threads);
  ASSERT_TRUE(done);
  EXPECT_EQ(order, (std::vector<std::string>{"fill", "ahead", "fill while it ran", "ahead's own"}));
}

TEST(NoteEncode, InkContextDescribesStrokesOfTwoOrMorePoints) {
  const QRectF frame(10, 20, 300, 200);
  const QJsonArray ink = inkContext({{{50, 60}}, {{40, 30}, {20, 90}, {70.5, 45}}, {}, {{11, 21}, {11, 21}}}, frame);
  const QJsonArray expected{
      QJsonObject{{"points", 3}, {"box", QJsonObject{{"x", 10}, {"y", 10}, {"w", 51}, {"h", 60}}}},
      QJsonObject{{"points", 2}, {"box", QJsonObject{{"x", 1}, {"y", 1}, {"w", 0}, {"h", 0}}}},
  };
  EXPECT_EQ(ink, expected) << QJsonDocument(ink).toJson().toStdString();
  EXPECT_TRUE(inkContext({{{1, 1}}}, frame).isEmpty());
}

}  // namespace
