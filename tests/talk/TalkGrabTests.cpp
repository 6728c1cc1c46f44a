#include "TalkFixtures.h"
#include "TalkNumberedMovie.h"

#include "kesp/Pictures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace talkmedia;

TEST(TalkJobGrab, CloseUpsCropAroundTheFocus) {
  struct Case {
    const char* name;
    QSize pixels;
    QRectF display;
    QRectF focus;
    std::optional<QSize> size;  // of the close-up
  } cases[] = {
      // Cut 480 × 300 at (310, 175), enlarged by 2 (1000 / 480 is lowered to 2).
      {"small focus", {1920, 1080}, {0, 0, 1920, 1080}, {500, 300, 100, 50}, QSize(960, 600)},
      // Cut at (10, 0) on a display of half the pixels: 960 × 600 pixels, not enlarged.
      {"retina display", {1920, 1080}, {0, 0, 960, 540}, {200, 100, 100, 50}, QSize(960, 600)},
      {"too large", {1920, 1080}, {0, 0, 1920, 1080}, {500, 300, 800, 400}, std::nullopt},
      {"outside", {1920, 1080}, {0, 0, 1920, 1080}, {2000, 300, 100, 50}, std::nullopt},
      {"no display", {1920, 1080}, {0, 0, 0, 1080}, {500, 300, 100, 50}, std::nullopt},
      {"second display", {1920, 1080}, {1920, 0, 1920, 1080}, {2420, 300, 100, 50}, QSize(960, 600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage picture(c.pixels, QImage::Format_RGB32);
    picture.fill(Qt::black);
    // A white pixel marks where the display's point (500, 300) lies.
    const double k = c.pixels.width() / std::max(c.display.width(), 1.0);
    picture.setPixel(int(310 * k), int(175 * k), qRgb(255, 255, 255));
    const auto close = TalkJob::closeUp(picture, c.focus, c.display);
    ASSERT_EQ(close.has_value(), c.size.has_value());
    if (close) {
      EXPECT_EQ(close->size(), *c.size);
    }
  }

  // On the display of half the pixels the cut starts at point (10, 0), pixel (20, 0).
  QImage picture(1920, 1080, QImage::Format_RGB32);
  picture.fill(Qt::black);
  picture.setPixel(20, 0, qRgb(255, 255, 255));
  picture.setPixel(19, 0, qRgb(255, 0, 0));
  const QImage cut = *TalkJob::closeUp(picture, QRectF(200, 100, 100, 50), QRectF(0, 0, 960, 540));
  EXPECT_EQ(cut.pixel(0, 0), qRgb(255, 255, 255));

  // A close-up at the display's edge is moved inside it rather than cut short.
  const auto edge = TalkJob::closeUp(picture, QRectF(1900, 1060, 10, 10), QRectF(0, 0, 1920, 1080));
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->size(), QSize(960, 600));
}

TEST(TalkJobGrab, WorkersShareTheFramesInTurn) {
  EXPECT_TRUE(TalkJob::grabShares(0).empty());
  EXPECT_EQ(TalkJob::grabShares(2), (std::vector<std::vector<int>>{{0}, {1}}));
  EXPECT_EQ(TalkJob::grabShares(6), (std::vector<std::vector<int>>{{0, 4}, {1, 5}, {2}, {3}}));
}

TEST(TalkJobGrab, OutlinesThePickInItsColour) {
  QImage picture(400, 200, QImage::Format_RGB32);
  picture.fill(Qt::black);
  TalkPick element;
  element.kind = TalkPick::Kind::element;
  element.rect = QRectF(1100, 50, 100, 50);  // on a display at x 1000, recorded at half size
  element.point = QPointF(1150, 75);
  element.itemRects = {QRectF(1300, 120, 40, 20)};
  const QRectF display(1000, 0, 800, 400);
  const QImage drawn = TalkJob::outlined(picture, element, display);
  ASSERT_EQ(drawn.size(), picture.size());
  // The rectangle maps to (50, 25, 50, 25) and grows by 3 pixels: its left edge at x 47.
  const QColor edge = drawn.pixelColor(47, 37);
  EXPECT_GT(edge.red(), 200);
  EXPECT_LT(edge.green(), 100);
  // The circle of radius 12 pixels around (75, 37.5).
  EXPECT_GT(drawn.pixelColor(75, 25).red(), 150);
  // The dashed item rectangle, grown by 2: its top edge at y 58 somewhere along x 148 … 172.
  bool dashed = false;
  for (int x = 148; x <= 172; ++x) dashed = dashed || drawn.pixelColor(x, 58).red() > 150;
  EXPECT_TRUE(dashed);
  EXPECT_EQ(drawn.pixelColor(200, 150), QColor(Qt::black));

  TalkPick region = element;
  region.kind = TalkPick::Kind::region;
  const QColor orange = TalkJob::outlined(picture, region, display).pixelColor(47, 37);
  EXPECT_GT(orange.green(), 100);  // pickOrange, not red
  // Without a pick the picture comes back as it was.
  EXPECT_EQ(TalkJob::outlined(picture, std::nullopt, display).pixelColor(47, 37), QColor(Qt::black));
}

TEST(TalkJobGrab, GrabsTheExactFramesWithOutlinesAndCloseUps) {
  QTemporaryDir dir;
  const QString movie = dir.filePath("talk.mp4");
  ASSERT_TRUE(makeNumberedMovie(movie, 4, 10, QSize(640, 360), false));
  TalkJob job;
  job.displayFrame = QRectF(0, 0, 1280, 720);
  std::vector<TalkFrame> frames;
  for (double t : {0.35, 1.0, 2.25, 0.05, 3.95, 1.5}) {
    TalkFrame f;
    f.t = t;
    f.why = QStringLiteral("talk");
    frames.push_back(f);
  }
  frames[1].focus = QRectF(100, 100, 50, 50);
  TalkPick pick;
  pick.rect = QRectF(600, 600, 100, 60);
  frames[2].pick = pick;
  frames[3].pick = pick;
  frames[3].why = QStringLiteral("after");
  frames.push_back(frames[0]);
  frames.back().t = 99;  // past the end: the last frame
  job.grab(movie, frames);

  const int expected[] = {3, 10, 22, 0, 39, 15, 39};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].image) << i;
    EXPECT_EQ(frames[i].image->size(), QSize(640, 360));
    EXPECT_EQ(frameNumber(*frames[i].image), expected[i]) << i;
  }
  ASSERT_TRUE(frames[1].crop);
  EXPECT_EQ(frames[1].crop->size(), QSize(480, 300));  // 240 × 150 pixels, enlarged by 2
  EXPECT_FALSE(frames[0].crop);
  // The pick is outlined in red, but not on the frame of the screen after.
  const QColor outline = frames[2].image->pixelColor(297, 320);
  EXPECT_GT(outline.red(), 200);
  EXPECT_LT(outline.green(), 100);
  EXPECT_LT(frames[3].image->pixelColor(297, 320).red(), 100);
}
