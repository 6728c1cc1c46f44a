// The picture cache: keys, shared downloads, failures remembered, crops,
// bounded decoding, and the per-view loader, with a fetcher the test answers
// by hand; and what the board's replies say, from a loopback server.
#include "board/window/BoardImages.h"
#include "platform/fake/ManualScheduler.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace {

// Records each download and lets the test finish it.
struct FakeFetcher {
  struct Request {
    QUrl url;
    std::optional<int> max;
    BoardImages::FetchDone done;
  };
  std::vector<Request> requests;

  BoardImages::Fetcher fetcher() {
    return [this](const QUrl& url, std::optional<int> max, BoardImages::FetchDone done) {
      requests.push_back({url, max, std::move(done)});
    };
  }
};

QImage picture(int w, int h, QColor color = Qt::red) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(color);
  return image;
}

QByteArray png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

const QUrl kShot(QStringLiteral("http://127.0.0.1:7790/__notes/p/web/file/0012.jpg"));

}  // namespace

TEST(BoardImages, KeysNameTheAddressAndTheSize) {
  EXPECT_EQ(BoardImages::key(kShot, std::nullopt), kShot.toString() + QStringLiteral("#0"));
  EXPECT_EQ(BoardImages::key(kShot, 0), BoardImages::key(kShot, std::nullopt));
  EXPECT_EQ(BoardImages::key(kShot, 120), kShot.toString() + QStringLiteral("#120"));
  EXPECT_EQ(BoardImages::cropKey(kShot, 600, QPointF(0.25, 0.5), 0.45, 1.6),
            kShot.toString() + QStringLiteral("#600#250,500,45,32"));
  // Figures that no integer holds give no key.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(BoardImages::cropKey(kShot, 0, QPointF(inf, 0), 0.45, 1));
  EXPECT_FALSE(BoardImages::cropKey(kShot, 0, QPointF(0, nan), 0.45, 1));
  EXPECT_FALSE(BoardImages::cropKey(kShot, 0, QPointF(0, 0), 1e300, 1));
  EXPECT_FALSE(BoardImages::cropKey(kShot, 0, QPointF(0, 0), 0.45, -inf));
  EXPECT_FALSE(BoardImages::cropKey(kShot, 0, QPointF(3e6, 0), 0.45, 1));
}

TEST(BoardImages, CostsAreFourBytesAPixelInSixtyFourBits) {
  EXPECT_EQ(BoardImages::imageCost(picture(10, 20)), 800);
  EXPECT_EQ(BoardImages::imageCost(QImage()), 4);
  EXPECT_EQ(BoardImages::imageCost(50000, 50000), 10'000'000'000LL);
}

TEST(BoardImages, RequestsInFlightShareOneDownloadAndAHitAnswersAtOnce) {
  FakeFetcher net;
  BoardImages images(net.fetcher());
  std::vector<int> order;
  images.load(kShot, 120, false, [&](std::optional<QImage> img) { order.push_back(img ? 1 : -1); });
  images.load(kShot, 120, true, [&](std::optional<QImage> img) { order.push_back(img ? 2 : -2); });
  images.load(kShot, 600, false, [&](std::optional<QImage>) { order.push_back(3); });
  ASSERT_EQ(net.requests.size(), 2u);  // another size is another download
  EXPECT_EQ(images.inFlight(), 2);
  EXPECT_TRUE(order.empty());  // a miss never answers before load returns

  net.requests[0].done(picture(120, 80));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // Kept because the second request asked for it.
  ASSERT_TRUE(images.cached(kShot, 120));
  bool answered = false;
  images.load(kShot, 120, false, [&](std::optional<QImage> img) { answered = img.has_value(); });
  EXPECT_TRUE(answered);
  EXPECT_EQ(net.requests.size(), 2u);

  // A download nobody asked to keep is handed out but not kept.
  net.requests[1].done(picture(600, 400));
  EXPECT_FALSE(images.cached(kShot, 600));
  EXPECT_EQ(images.inFlight(), 0);
}

TEST(BoardImages, AFailureReachesEveryWaiterAndTheNextLoadTriesAgain) {
  FakeFetcher net;
  BoardImages images(net.fetcher());
  int failures = 0;
  for (int i = 0; i < 2; ++i)
    images.load(kShot, std::nullopt, true, [&](std::optional<QImage> img) { failures += img ? 0 : 1; });
  net.requests[0].done(BoardImages::Failure::missing);
  EXPECT_EQ(failures, 2);
  images.load(kShot, std::nullopt, true, [](std::optional<QImage>) {});
  EXPECT_EQ(net.requests.size(), 2u);
}

// Cards and rows paint from memory: what they ask for is kept, so it shows on
// the next paint, and a missing picture does not ask again on every paint.
TEST(BoardImages, PaintedPicturesAreKeptAndAFailureDoesNotRepaint) {
  FakeFetcher net;
  BoardImages images(net.fetcher());
  int repaints = 0;
  EXPECT_FALSE(images.cachedOrLoad(kShot, 120, [&] { ++repaints; }));
  EXPECT_FALSE(images.cachedOrLoad(kShot, 120, [&] { ++repaints; }));
  ASSERT_EQ(net.requests.size(), 1u);
  net.requests[0].done(picture(120, 80));
  EXPECT_EQ(repaints, 2);
  const auto shown = images.cachedOrLoad(kShot, 120, [&] { ++repaints; });
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width(), 120);
  EXPECT_EQ(net.requests.size(), 1u);

  EXPECT_FALSE(images.cachedOrLoad(kShot, 600, [&] { ++repaints; }));
  net.requests[1].done(BoardImages::Failure::missing);
  EXPECT_EQ(repaints, 2);
}

// A card paints many times a second while it shows: a picture that failed
// is asked for once, and again only once its retry time has passed, sooner
// when the board did not answer than when it had no such file. A picture
// written meanwhile then shows.
TEST(BoardImages, AFailedPictureIsAskedOnceUntilItsRetryTimePassed) {
  using namespace std::chrono_literals;
  struct Case {
    BoardImages::Failure why;
    std::chrono::milliseconds retry;
  };
  const Case cases[] = {{BoardImages::Failure::unreachable, BoardImages::kUnreachableRetry},
                        {BoardImages::Failure::missing, BoardImages::kMissingRetry}};
  static_assert(BoardImages::kUnreachableRetry < BoardImages::kMissingRetry);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry.count());
    platform::fake::ScopedManualScheduler clock;
    FakeFetcher net;
    BoardImages images(net.fetcher());
    int repaints = 0;
    const auto paint = [&] { return images.cachedOrLoad(kShot, 120, [&] { ++repaints; }, QStringLiteral("v1")); };
    paint();
    ASSERT_EQ(net.requests.size(), 1u);
    net.requests[0].done(c.why);
    for (int frame = 0; frame < 200; ++frame) EXPECT_FALSE(paint());
    clock.scheduler.advance(c.retry - 1ms);
    EXPECT_FALSE(paint());
    EXPECT_EQ(net.requests.size(), 1u);

    clock.scheduler.advance(1ms);
    EXPECT_FALSE(paint());
    EXPECT_FALSE(paint());  // joins the download on its way
    ASSERT_EQ(net.requests.size(), 2u);
    net.requests[1].done(picture(120, 80));
    EXPECT_EQ(repaints, 2);
    const auto shown = paint();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->size(), QSize(120, 80));
    EXPECT_EQ(net.requests.size(), 2u);
  }
}

// A picture the board writes comes with a change of its kesp: the card of the
// changed kesp asks again at once, while a failure stays for the cards of
// kesps that did not change. Opening a picture, or closing the window, asks
// again too.
TEST(BoardImages, AChangedKespOrAnOpenedPictureAsksAgainAtOnce) {
  platform::fake::ScopedManualScheduler clock;
  FakeFetcher net;
  BoardImages images(net.fetcher());
  const QUrl other(QStringLiteral("http://127.0.0.1:7790/__notes/p/web/file/0013.jpg"));
  const QString before = QStringLiteral("2026-12-16T03:00:00Z");
  const QString after = QStringLiteral("2026-12-16T03:00:05Z");
  int repaints = 0;
  const auto repaint = [&] { ++repaints; };
  images.cachedOrLoad(kShot, 120, repaint, before);
  images.cachedOrLoad(other, 120, repaint, before);
  ASSERT_EQ(net.requests.size(), 2u);
  net.requests[0].done(BoardImages::Failure::missing);
  net.requests[1].done(BoardImages::Failure::missing);

  EXPECT_FALSE(images.cachedOrLoad(kShot, 120, repaint, after));
  EXPECT_FALSE(images.cachedOrLoad(other, 120, repaint, before));
  ASSERT_EQ(net.requests.size(), 3u);
  EXPECT_EQ(net.requests[2].url, kShot);
  net.requests[2].done(picture(120, 80));
  EXPECT_EQ(repaints, 1);
  EXPECT_TRUE(images.cachedOrLoad(kShot, 120, repaint, after));

  // The detail view asks for what it opens whatever failed before, and the
  // cards show what it brought.
  bool opened = false;
  images.load(other, 120, true, [&](std::optional<QImage> image) { opened = image.has_value(); });
  ASSERT_EQ(net.requests.size(), 4u);
  net.requests[3].done(picture(120, 80));
  EXPECT_TRUE(opened);
  EXPECT_TRUE(images.cachedOrLoad(other, 120, repaint, before));

  // A failure under the new version holds again, until the window closes.
  const QUrl third(QStringLiteral("http://127.0.0.1:7790/__notes/p/web/file/0014.jpg"));
  images.cachedOrLoad(third, 120, repaint, after);
  net.requests[4].done(BoardImages::Failure::missing);
  images.cachedOrLoad(third, 120, repaint, after);
  EXPECT_EQ(net.requests.size(), 5u);
  images.empty();
  images.cachedOrLoad(third, 120, repaint, after);
  EXPECT_EQ(net.requests.size(), 6u);
}

// What the board's reply says about a picture: bytes; a file it does not have
// (or one past the bound); or nothing about the picture, when the board did
// not answer or had trouble of its own.
TEST(BoardImages, TheBoardsReplyTellsAMissingPictureFromNoAnswer) {
  using Failure = BoardImages::Failure;
  const QByteArray shot = png(picture(8, 6));
  testsupport::LoopbackServer board([&](const testsupport::SeenRequest& r) -> testsupport::CannedReply {
    if (r.path == "/shot.png") return {200, "image/png", shot.toStdString()};
    if (r.path == "/busy.png") return {503, "application/json", R"({"error":"busy"})"};
    return {404, "application/json", R"({"error":"no file"})"};
  });
  int closedPort = 0;
  {
    testsupport::LoopbackServer gone([](const testsupport::SeenRequest&) { return testsupport::CannedReply{}; });
    closedPort = gone.port();
  }
  struct Case {
    QString url;
    qint64 maxBody;
    std::optional<Failure> failure;  // none: the bytes came
  };
  const Case cases[] = {
      {board.base() + "/shot.png", 1 << 20, std::nullopt},
      {board.base() + "/gone.png", 1 << 20, Failure::missing},
      {board.base() + "/shot.png", 16, Failure::missing},
      {board.base() + "/busy.png", 1 << 20, Failure::unreachable},
      {QStringLiteral("http://127.0.0.1:%1/shot.png").arg(closedPort), 1 << 20, Failure::unreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString() + " " + std::to_string(c.maxBody));
    std::optional<BoardImageBytes> got;
    fetchBoardImageBytes(QUrl(c.url), BoardImages::kTimeout, c.maxBody, [&](BoardImageBytes bytes) { got = bytes; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return got.has_value(); }, 10000));
    if (c.failure) {
      ASSERT_TRUE(std::holds_alternative<Failure>(*got));
      EXPECT_EQ(std::get<Failure>(*got), *c.failure);
    } else {
      ASSERT_TRUE(std::holds_alternative<QByteArray>(*got));
      EXPECT_EQ(std::get<QByteArray>(*got), shot);
    }
  }
}

TEST(BoardImages, EmptyingDropsBothCaches) {
  FakeFetcher net;
  BoardImages images(net.fetcher());
  images.load(kShot, 0, true, [](std::optional<QImage>) {});
  net.requests[0].done(picture(100, 100));
  ASSERT_TRUE(images.cropped(picture(100, 100), kShot, 0, QPointF(0.5, 0.5), 0.5, 1));
  EXPECT_GT(images.cacheCost(), 0);
  EXPECT_GT(images.cropCost(), 0);
  images.empty();
  EXPECT_EQ(images.cacheCost(), 0);
  EXPECT_EQ(images.cropCost(), 0);
  EXPECT_FALSE(images.cached(kShot, 0));
}

TEST(BoardImages, CropsFollowTheFocusSpanAndAspect) {
  FakeFetcher net;
  BoardImages images(net.fetcher());
  // Four quadrants of distinct colours locate where a crop came from.
  QImage image(200, 100, QImage::Format_ARGB32);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      image.setPixelColor(x, y, x < 100 ? (y < 50 ? Qt::red : Qt::green) : (y < 50 ? Qt::blue : Qt::yellow));

  struct Case {
    QPointF focus;
    double span, aspect;
    QSize size;
    QColor topLeft, bottomRight;
  };
  const Case cases[] = {
      // The top-left corner.
      {{0, 0}, 0.25, 2, {50, 25}, Qt::red, Qt::red},
      // Ends at the bottom-right corner.
      {{1, 1}, 0.25, 2, {50, 25}, Qt::yellow, Qt::yellow},
      // A span above 1 counts as 1; too tall for the picture, the height is the
      // picture's and the width shrinks to keep the aspect.
      {{0.5, 0.5}, 3, 1, {100, 100}, Qt::red, Qt::yellow},
      // The focus sits at 60 % of the crop's height.
      {{0.25, 0.5}, 0.5, 2, {100, 50}, Qt::red, Qt::green},
  };
  for (const Case& c : cases) {
    const auto crop = images.cropped(image, std::nullopt, std::nullopt, c.focus, c.span, c.aspect);
    ASSERT_TRUE(crop) << c.focus.x() << "," << c.focus.y();
    EXPECT_EQ(crop->size(), c.size);
    EXPECT_EQ(crop->pixelColor(0, 0), c.topLeft);
    EXPECT_EQ(crop->pixelColor(crop->width() - 1, crop->height() - 1), c.bottomRight);
  }
  const auto half = images.cropped(image, std::nullopt, std::nullopt, QPointF(0.25, 0.5), 0.5, 2);
  // Top edge 50 - 0.6 x 50 = 20.
  EXPECT_EQ(half->pixelColor(0, 29), QColor(Qt::red));
  EXPECT_EQ(half->pixelColor(0, 30), QColor(Qt::green));

  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Bad {
    QPointF focus;
    double span, aspect;
  };
  const Bad bad[] = {{{0.5, 0.5}, 0.5, 0},   {{0.5, 0.5}, 0.5, -1},  {{inf, 0.5}, 0.5, 1}, {{0.5, nan}, 0.5, 1},
                     {{0.5, 0.5}, inf, 1},   {{0.5, 0.5}, 0.5, inf}, {{0.5, 0.5}, nan, 1}, {{0.5, 0.5}, 0, 1},
                     {{1e12, 0.5}, 0.5, 1}};
  for (const Bad& b : bad) {
    EXPECT_FALSE(images.cropped(image, kShot, std::nullopt, b.focus, b.span, b.aspect))
        << b.focus.x() << " " << b.span << " " << b.aspect;
  }
  EXPECT_FALSE(images.cropped(QImage(), kShot, std::nullopt, QPointF(0.5, 0.5), 0.5, 1));
  EXPECT_EQ(images.cropCost(), 0);  // nothing was kept for them

  // With an address the crop is kept under its key and served from there.
  const auto first = images.cropped(image, kShot, 600, QPointF(0.5, 0.5), 0.5, 1);
  const auto again = images.cropped(QImage(), kShot, 600, QPointF(0.5, 0.5), 0.5, 1);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*first, *again);
}

TEST(BoardImages, DecodingFitsTheBoundAndRefusesHugePictures) {
  const auto thumb = BoardImages::decode(png(picture(400, 200)), 100);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->size(), QSize(100, 50));
  // Never enlarged.
  EXPECT_EQ(BoardImages::decode(png(picture(40, 20)), 100)->size(), QSize(40, 20));
  EXPECT_EQ(BoardImages::decode(png(picture(40, 20)), std::nullopt)->size(), QSize(40, 20));
  EXPECT_FALSE(BoardImages::decode(QByteArray("<html>not found</html>"), 100));
  EXPECT_FALSE(BoardImages::decode(QByteArray(), std::nullopt));
  // A header that claims 100000 x 100000 pixels is not decoded at full size.
  const QByteArray bomb = QByteArray("P6\n100000 100000\n255\n") + QByteArray(64, '\x7f');
  EXPECT_FALSE(BoardImages::decode(bomb, std::nullopt));
}

TEST(BoardImages, TheLoaderShowsTheLastAddressAskedFor) {
  FakeFetcher net;
  BoardImages images(net.fetcher());
  ImageLoader loader(images);
  const QUrl other(QStringLiteral("http://127.0.0.1:7790/__notes/p/web/file/0013.jpg"));
  loader.load(kShot, 120);
  loader.load(kShot, 120);  // the same address is not asked for again
  ASSERT_EQ(net.requests.size(), 1u);
  net.requests[0].done(picture(120, 60));
  ASSERT_TRUE(loader.image);
  EXPECT_FALSE(loader.failed);

  // While a new address loads the old picture stays; a late answer for an
  // address that was replaced changes nothing.
  loader.load(other, 120);
  EXPECT_TRUE(loader.image);
  loader.load(QUrl(QStringLiteral("http://127.0.0.1:7790/__notes/p/web/file/0014.jpg")), 120);
  net.requests[1].done(BoardImages::Failure::missing);
  EXPECT_FALSE(loader.failed);
  net.requests[2].done(BoardImages::Failure::missing);
  EXPECT_TRUE(loader.failed);
  EXPECT_FALSE(loader.image);

  loader.load(std::nullopt, 120);
  EXPECT_FALSE(loader.image);
  EXPECT_FALSE(loader.failed);
  EXPECT_FALSE(loader.url);

  // A kept picture is shown from memory at once.
  loader.load(kShot, 120);
  EXPECT_TRUE(loader.image);
  EXPECT_EQ(net.requests.size(), 3u);
}

TEST(BoardImages, StripsShowAsFailedPicturesWithTheirSize) {
  EXPECT_EQ(remoteShow(picture(2000, 200), false, false), RemoteShow::pictureFailed);
  EXPECT_EQ(remoteShow(picture(100, 900), true, true), RemoteShow::pictureFailed);
  EXPECT_EQ(remoteShow(picture(800, 100), false, false), RemoteShow::fit);
  EXPECT_EQ(remoteShow(picture(800, 600), true, true), RemoteShow::crop);
  EXPECT_EQ(remoteShow(picture(800, 600), true, false), RemoteShow::fill);
  EXPECT_EQ(remoteShow(std::nullopt, true, false), RemoteShow::placeholder);
  EXPECT_TRUE(isStrip(QSizeF(0, 10)));
  EXPECT_EQ(pictureDimensionText(QSizeF(1200.7, 3)), QStringLiteral("1200 x 3 px"));
  EXPECT_EQ(pictureFailedTip(QSizeF(2000, 200)),
            QStringLiteral("The screenshot came out as a 2000 x 200 px strip: the capture failed"));
  EXPECT_EQ(placeholderText(true), QStringLiteral("No picture"));
  EXPECT_EQ(placeholderText(false), QString());
}
