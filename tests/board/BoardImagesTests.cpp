// The picture cache: keys, shared downloads, crops, bounded decoding, and
// the per-view loader, with a fetcher the test answers by hand.
#include "board/window/BoardImages.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>

#include <cmath>
#include <limits>

namespace {

// Records each download and lets the test finish it.
struct FakeFetcher {
  struct Request {
    QUrl url;
    std::optional<int> max;
    BoardImages::Callback done;
  };
  std::vector<Request> requests;

  BoardImages::Fetcher fetcher() {
    return [this](const QUrl& url, std::optional<int> max, BoardImages::Callback done) {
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
  net.requests[0].done(std::nullopt);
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
  net.requests[1].done(std::nullopt);
  EXPECT_EQ(repaints, 2);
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
  net.requests[1].done(std::nullopt);
  EXPECT_FALSE(loader.failed);
  net.requests[2].done(std::nullopt);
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
