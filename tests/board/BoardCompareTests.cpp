// The compare's cache and loader, the stage's layout, and the pair building
// on pictures with a known answer.
#include "board/window/BoardCompare.h"
#include "board/window/BoardCompareViews.h"
#include "board/window/BoardImages.h"
#include "compare/CompareMake.h"

#include "../compare/SyntheticPictures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>

#include <deque>
#include <map>

namespace {

ComparePair pairOf(int w, int h) { return ComparePair{QImage(w, h, QImage::Format_RGB32), QImage(w, h, QImage::Format_RGB32), false, false}; }

QImage toImage(const synthetic::Grey& g) {
  QImage out(static_cast<int>(g.width), static_cast<int>(g.height), QImage::Format_RGB32);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const int v = static_cast<int>(g.at(x, y));
      out.setPixel(x, y, qRgb(v, v, v));
    }
  return out;
}

}  // namespace

// --- Cache ----------------------------------------------------------------------------

TEST(ComparePairCache, KeepsAtMostEightPairsTheLeastRecentlyUsedGoFirst) {
  ComparePairCache cache;
  for (int i = 0; i < 10; ++i) cache.insert(QString::number(i), pairOf(10, 10), 800);
  EXPECT_EQ(cache.count(), 8);
  EXPECT_FALSE(cache.contains(QStringLiteral("0")));
  EXPECT_FALSE(cache.contains(QStringLiteral("1")));
  // Using a pair keeps it when the next one arrives.
  ASSERT_TRUE(cache.object(QStringLiteral("2")));
  cache.insert(QStringLiteral("10"), pairOf(10, 10), 800);
  EXPECT_TRUE(cache.contains(QStringLiteral("2")));
  EXPECT_FALSE(cache.contains(QStringLiteral("3")));
  EXPECT_EQ(cache.totalCost(), 8 * 800);
}

TEST(ComparePairCache, KeepsWithinFortyEightMebibytesOfPixels) {
  ComparePairCache cache;
  EXPECT_EQ(ComparePairCache::kCostLimit, 48LL * 1024 * 1024);
  // Two 1800 x 1200 sides: 17.28 MB a pair; the third pushes out the first.
  const ComparePair big = pairOf(1800, 1200);
  const qint64 cost = pixelCost(big);
  EXPECT_EQ(cost, 2LL * 1800 * 1200 * 4);
  cache.insert(QStringLiteral("a"), big, cost);
  cache.insert(QStringLiteral("b"), big, cost);
  EXPECT_EQ(cache.count(), 2);
  cache.insert(QStringLiteral("c"), big, cost);
  EXPECT_EQ(cache.count(), 2);
  EXPECT_FALSE(cache.contains(QStringLiteral("a")));
  EXPECT_LE(cache.totalCost(), ComparePairCache::kCostLimit);
  // A pair larger than the whole cache is not kept; the others stay.
  cache.insert(QStringLiteral("huge"), big, ComparePairCache::kCostLimit + 1);
  EXPECT_FALSE(cache.contains(QStringLiteral("huge")));
  EXPECT_EQ(cache.count(), 2);
  // Storing under a key again replaces the pair and its cost.
  cache.insert(QStringLiteral("b"), pairOf(1, 1), 8);
  EXPECT_EQ(cache.totalCost(), cost + 8);
  cache.clear();
  EXPECT_EQ(cache.count(), 0);
  EXPECT_EQ(cache.totalCost(), 0);
}

TEST(ComparePairCache, AnEmptySideCostsAsOnePixel) {
  ComparePair p{QImage(), QImage(3, 2, QImage::Format_RGB32), false, false};
  EXPECT_EQ(pixelCost(p), 4 + 3 * 2 * 4);
}

// --- Loader ---------------------------------------------------------------------------

namespace {

// Pictures by path, served when the test says; the alignment runs when the
// test says, so every order of arrival can be played.
struct Rig {
  std::map<QString, QImage> files;
  std::deque<std::pair<QUrl, CompareLoader::Picture>> fetches;
  std::deque<std::pair<std::function<Compare::Made()>, std::function<void(Compare::Made)>>> jobs;
  ComparePairCache cache;
  std::vector<int> maxima;

  CompareLoader::Deps deps() {
    CompareLoader::Deps d;
    d.address = [](const QString& path) -> std::optional<QUrl> {
      if (path.contains(QLatin1String(".."))) return std::nullopt;
      return QUrl(QStringLiteral("http://127.0.0.1:1/f/") + path);
    };
    d.fetch = [this](const QUrl& url, int maxPixels, bool keep, CompareLoader::Picture done) {
      EXPECT_FALSE(keep);
      maxima.push_back(maxPixels);
      fetches.emplace_back(url, std::move(done));
    };
    d.run = [this](std::function<Compare::Made()> work, std::function<void(Compare::Made)> done) {
      jobs.emplace_back(std::move(work), std::move(done));
    };
    d.cache = &cache;
    return d;
  }
  void serveAll() {
    while (!fetches.empty()) {
      auto [url, done] = fetches.front();
      fetches.pop_front();
      const QString path = url.path().mid(3);
      const auto it = files.find(path);
      done(it == files.end() ? std::nullopt : std::optional<QImage>(it->second));
    }
  }
  void runAll() {
    while (!jobs.empty()) {
      auto [work, done] = jobs.front();
      jobs.pop_front();
      done(work());
    }
  }
};

BNote kesp(qint64 id, std::optional<QString> shot, std::optional<QString> full = std::nullopt) {
  BNote n;
  n.edit().id = id;
  n.edit().shot = std::move(shot);
  n.edit().more.edit().shotFull = std::move(full);
  return n;
}

BProof proofWith(std::optional<QString> shot) {
  BProof p;
  p.verdict = QStringLiteral("pass");
  p.shot = std::move(shot);
  return p;
}

QImage solid(int w, int h, QColor c) {
  QImage i(w, h, QImage::Format_RGB32);
  i.fill(c);
  return i;
}

}  // namespace

TEST(CompareLoader, ShowsTheRawPairThenTheAlignedOneAndCachesIt) {
  Rig rig;
  rig.files[QStringLiteral("a.png")] = solid(40, 30, Qt::red);
  rig.files[QStringLiteral("b.png")] = solid(50, 20, Qt::blue);
  CompareLoader loader(rig.deps());
  int changes = 0;
  QObject::connect(&loader, &CompareLoader::changed, [&] { ++changes; });
  loader.load(kesp(1, QStringLiteral("a.png")), proofWith(QStringLiteral("b.png")));
  EXPECT_FALSE(loader.pair());
  EXPECT_FALSE(loader.failed());
  EXPECT_EQ(loader.key(), QStringLiteral("http://127.0.0.1:1/f/a.png|http://127.0.0.1:1/f/b.png(0.0, 0.0, 0.0, 0.0)"));
  ASSERT_EQ(rig.fetches.size(), 2u);
  EXPECT_EQ(rig.maxima, (std::vector<int>{1800, 1800}));
  rig.serveAll();
  ASSERT_TRUE(loader.pair());
  EXPECT_FALSE(loader.pair()->aligned);
  EXPECT_EQ(loader.pair()->before.size(), QSize(40, 30));
  ASSERT_EQ(rig.jobs.size(), 1u);
  rig.runAll();
  ASSERT_TRUE(loader.pair());
  EXPECT_TRUE(rig.cache.contains(loader.key()));
  // The same kesp and proof again: nothing new is fetched.
  loader.load(kesp(1, QStringLiteral("a.png")), proofWith(QStringLiteral("b.png")));
  EXPECT_TRUE(rig.fetches.empty());
  // A second loader for the same key takes the cached pair at once.
  CompareLoader other(rig.deps());
  other.load(kesp(1, QStringLiteral("a.png")), proofWith(QStringLiteral("b.png")));
  EXPECT_TRUE(rig.fetches.empty());
  ASSERT_TRUE(other.pair());
  EXPECT_EQ(*other.pair(), *loader.pair());
  // A different pointed area is a different key.
  BNote moved = kesp(1, QStringLiteral("a.png"));
  moved.edit().rect = QRectF(1, 2, 3, 4.5);
  other.load(moved, proofWith(QStringLiteral("b.png")));
  EXPECT_TRUE(other.key().endsWith(QStringLiteral("(1.0, 2.0, 3.0, 4.5)")));
  EXPECT_EQ(rig.fetches.size(), 2u);
}

TEST(CompareLoader, AKespWithoutAPictureNeverKeepsThePreviousKespsPair) {
  Rig rig;
  rig.files[QStringLiteral("a.png")] = solid(40, 30, Qt::red);
  rig.files[QStringLiteral("b.png")] = solid(50, 20, Qt::blue);
  CompareLoader loader(rig.deps());
  loader.load(kesp(1, QStringLiteral("a.png")), proofWith(QStringLiteral("b.png")));
  rig.serveAll();
  rig.runAll();
  ASSERT_TRUE(loader.pair());
  // The next kesp has no screenshot, or a path that makes no address.
  for (const BNote& next : {kesp(2, std::nullopt), kesp(3, QStringLiteral("../x.png"))}) {
    loader.load(kesp(1, QStringLiteral("a.png")), proofWith(QStringLiteral("b.png")));
    ASSERT_TRUE(loader.pair()) << "back to the first kesp, from the cache";
    loader.load(next, proofWith(QStringLiteral("b.png")));
    EXPECT_TRUE(loader.failed()) << next->id;
    EXPECT_FALSE(loader.pair()) << next->id;
  }
  // A proof without a picture likewise.
  loader.load(kesp(1, QStringLiteral("a.png")), proofWith(QStringLiteral("b.png")));
  loader.load(kesp(1, QStringLiteral("a.png")), proofWith(std::nullopt));
  EXPECT_TRUE(loader.failed());
  EXPECT_FALSE(loader.pair());
}

TEST(CompareLoader, ALateResultOfAnOlderKeyOnlyEntersTheCache) {
  Rig rig;
  for (const char* f : {"a.png", "b.png", "c.png"}) rig.files[QString::fromLatin1(f)] = solid(40, 30, Qt::gray);
  CompareLoader loader(rig.deps());
  loader.load(kesp(1, QStringLiteral("a.png")), proofWith(QStringLiteral("b.png")));
  rig.serveAll();
  const QString first = loader.key();
  loader.load(kesp(2, QStringLiteral("c.png")), proofWith(QStringLiteral("b.png")));
  EXPECT_FALSE(loader.pair());
  rig.runAll();  // the first key's alignment finishes now
  EXPECT_FALSE(loader.pair());
  EXPECT_TRUE(rig.cache.contains(first));
  rig.serveAll();
  rig.runAll();
  EXPECT_TRUE(loader.pair());
}

TEST(CompareLoader, PicturesThatDoNotArriveFailOnceTheLastHasCome) {
  Rig rig;
  rig.files[QStringLiteral("a.png")] = solid(40, 30, Qt::red);
  CompareLoader loader(rig.deps());
  loader.load(kesp(1, QStringLiteral("a.png")), proofWith(QStringLiteral("missing.png")));
  EXPECT_FALSE(loader.failed());
  rig.serveAll();
  EXPECT_TRUE(loader.failed());
  EXPECT_TRUE(rig.jobs.empty());
}

TEST(CompareLoader, TheFullScreenshotIsTheBeforePictureWhenThereIsNoShot) {
  Rig rig;
  CompareLoader loader(rig.deps());
  loader.load(kesp(1, std::nullopt, QStringLiteral("full.png")), proofWith(QStringLiteral("b.png")));
  EXPECT_EQ(rig.fetches.size(), 2u) << "no third address";
  EXPECT_TRUE(loader.key().startsWith(QStringLiteral("http://127.0.0.1:1/f/full.png|")));
  CompareLoader both(rig.deps());
  both.load(kesp(1, QStringLiteral("a.png"), QStringLiteral("full.png")), proofWith(QStringLiteral("b.png")));
  EXPECT_EQ(rig.fetches.size(), 5u);
  // A missing full screenshot is no failure.
  rig.files[QStringLiteral("a.png")] = solid(40, 30, Qt::red);
  rig.files[QStringLiteral("b.png")] = solid(40, 30, Qt::red);
  rig.serveAll();
  EXPECT_FALSE(both.failed());
  EXPECT_TRUE(both.pair());
  EXPECT_EQ(rig.jobs.size(), 1u);
}

// The full screenshot's pointed area is recorded in pixels of the saved
// picture; the picture arrives decoded at most 1800 pixels on its longer side.
TEST(CompareLoader, TheFullScreenshotsAreaIsScaledToThePictureAsDecoded) {
  QImage saved(2400, 1500, QImage::Format_RGB32);
  saved.fill(Qt::white);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(saved.save(&buffer, "PNG"));
  const auto decoded = BoardImages::decode(bytes, kComparePictureMax);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), QSize(1800, 1125));
  EXPECT_EQ(BoardImages::savedSize(*decoded), QSize(2400, 1500));
  EXPECT_EQ(scaledRectFull(QRectF(1000, 500, 400, 200), BoardImages::savedSize(*decoded), decoded->size()),
            QRectF(750, 375, 300, 150));
  // A picture decoded at its own size keeps the area as it is.
  const auto small = BoardImages::decode(bytes, std::nullopt);
  ASSERT_TRUE(small);
  EXPECT_EQ(BoardImages::savedSize(*small), QSize(2400, 1500));
  EXPECT_EQ(scaledRectFull(QRectF(1000, 500, 400, 200), QSize(3600, 2250), QSize(3600, 2250)),
            QRectF(1000, 500, 400, 200));
}

// --- Stage layout ---------------------------------------------------------------------

TEST(CompareStageLayout, WideAfterPicturesStackNarrowOnesSitSideBySide) {
  struct Row {
    QSizeF after, box;
    bool zoomed;
    bool stacked;
    double w, h;
  };
  const QSizeF before(4000, 4000);  // large: no sharpness cap
  const std::vector<Row> rows = {
      // 16:10 after: stacked, h = min((680 − 74) / 2, 900 / 1.6) = 303.
      {{1600, 1000}, {900, 680}, false, true, 484.8, 303},
      // Square after in a wide card: side by side, w = min(650, 443).
      {{500, 500}, {900, 680}, false, false, 443, 443},
      // The same in a card narrower than 560: stacked.
      {{500, 500}, {500, 680}, false, true, 303, 303},
      // ... but not in the full-window compare.
      {{500, 500}, {500, 680}, true, false, 243, 243},
      // Very tall and very wide pictures are laid out as 1:4 and 4:1.
      {{10, 1000}, {900, 680}, false, false, 162.5, 650},
      {{4000, 10}, {900, 680}, false, true, 900, 225},
      // A picture lower than one pixel counts its width as the shape.
      {{3, 0.5}, {900, 680}, false, true, 900 * 3.0 / 3.0, 300},
  };
  for (const Row& r : rows) {
    const StageLayout l = stageLayout(before, r.after, r.box, r.zoomed, 1);
    EXPECT_EQ(l.stacked, r.stacked) << r.after.width() << "x" << r.after.height();
    EXPECT_NEAR(l.w, r.w, 1e-9) << r.after.width() << "x" << r.after.height();
    EXPECT_NEAR(l.h, r.h, 1e-9) << r.after.width() << "x" << r.after.height();
    const QSizeF frame = l.stacked ? QSizeF(l.w, 2 * (l.h + 30) + 14) : QSizeF(2 * l.w + 14, l.h + 30);
    EXPECT_EQ(l.frame, frame);
  }
}

TEST(CompareStageLayout, ACardNeverShowsASmallBeforePictureAtMoreThanOneAndAHalfScreenPixels) {
  // A 200 x 200 before picture on a 2x screen: 443 points would be 4.43
  // screen pixels a picture pixel; the card shrinks to 1.5 of them.
  const StageLayout card = stageLayout({200, 200}, {500, 500}, {900, 680}, false, 2);
  EXPECT_NEAR(card.w, 150, 1e-9);
  EXPECT_NEAR(card.h, 150, 1e-9);
  const StageLayout zoomed = stageLayout({200, 200}, {500, 500}, {900, 680}, true, 2);
  EXPECT_NEAR(zoomed.w, 443, 1e-9);
}

// --- Pair building --------------------------------------------------------------------

TEST(CompareMake, AnAfterPictureOfPartOfTheShotCropsTheShotToIt) {
  const synthetic::Grey g = synthetic::desktop(1600, 1000, 21);
  const QImage shot = toImage(g);
  const QRect part(420, 260, 860, 540);
  const QImage after = shot.copy(part);
  const Compare::Made made = Compare::make(shot, std::nullopt, after, {});
  EXPECT_TRUE(made.aligned);
  EXPECT_FALSE(made.widened);
  EXPECT_LE(std::abs(made.before.width() - part.width()), 3) << made.before.width();
  EXPECT_LE(std::abs(made.before.height() - part.height()), 3) << made.before.height();
  EXPECT_EQ(made.after, after);
  // A match narrower than 800 pixels is widened in its shape for context.
  const QRect small(600, 400, 300, 200);
  const Compare::Made widened = Compare::make(shot, std::nullopt, shot.copy(small), {});
  EXPECT_TRUE(widened.aligned);
  EXPECT_TRUE(widened.widened);
  EXPECT_EQ(widened.before.width(), 800);
  EXPECT_NEAR(widened.before.height(), 533.3, 1);
}

TEST(CompareMake, AnAfterPictureThatHoldsTheShotAtItsScaleIsCutToTheShotToThePixel) {
  // The agent's picture shows more than the shot: the shot lies inside it,
  // at its own scale, whole or touching the picture's edges.
  struct Case {
    uint32_t seed;
    QSize after;
    QRect shot;
  };
  const std::vector<Case> cases = {
      {31, {1600, 1000}, {100, 80, 1200, 800}},  {32, {1600, 1000}, {0, 0, 1400, 900}},
      {33, {1600, 1000}, {200, 200, 1400, 800}}, {34, {1600, 1000}, {40, 0, 1520, 1000}},
      {35, {1280, 800}, {313, 207, 901, 561}},   {36, {2560, 1440}, {640, 360, 1280, 800}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const QImage after = toImage(synthetic::desktop(c.after.width(), c.after.height(), c.seed));
    const QImage shot = after.copy(c.shot);
    const Compare::Made made = Compare::make(shot, std::nullopt, after, {});
    EXPECT_TRUE(made.aligned);
    EXPECT_FALSE(made.widened);
    EXPECT_EQ(made.before, shot);
    EXPECT_EQ(made.after.size(), c.shot.size());
    EXPECT_EQ(made.after, after.copy(c.shot)) << "not placed to the pixel";
  }
}

TEST(CompareMake, WithoutAMatchOrARegionBothPicturesComeBackUnchanged) {
  const QImage shot = toImage(synthetic::desktop(400, 300, 1));
  const QImage after = solid(200, 100, Qt::white);
  const Compare::Made made = Compare::make(shot, std::nullopt, after, {});
  EXPECT_FALSE(made.aligned);
  EXPECT_EQ(made.before, shot);
  EXPECT_EQ(made.after, after);
}

TEST(CompareMake, WithoutAMatchTheBeforeSideIsContextAroundThePointedRegion) {
  const QImage shot = toImage(synthetic::desktop(2000, 1250, 2));
  const QImage after = solid(400, 250, Qt::white);  // the shot's shape, flat: no match
  Compare::Geometry g;
  g.view = QSizeF(1000, 625);  // the shot at 2 pixels a point
  g.rect = QRectF(500, 300, 40, 20);
  const Compare::Made made = Compare::make(shot, std::nullopt, after, g);
  EXPECT_FALSE(made.aligned);
  EXPECT_TRUE(made.widened);
  // Shaped like the after picture around the region, then widened to 800.
  EXPECT_EQ(made.before.size(), QSize(800, 500));
  EXPECT_EQ(made.before, shot.copy(QRect(640, 370, 800, 500)));
  // The after picture has the shot's shape, so it is cut at the same place
  // (and widened back to all of its 400 pixels).
  EXPECT_EQ(made.after.size(), QSize(400, 250));
  // Without the shape in common the after side stays whole.
  const Compare::Made tall = Compare::make(shot, std::nullopt, solid(100, 400, Qt::white), g);
  EXPECT_EQ(tall.after.size(), QSize(100, 400));
}

TEST(CompareMake, AFullScreenAfterPictureIsCutToTheShot) {
  const QImage full = toImage(synthetic::desktop(2000, 1250, 8));
  const QRect part(600, 400, 1000, 625);
  const QImage shot = full.copy(part);
  // The agent's picture shows the whole screen at a smaller size.
  const QImage after = full.scaled(1600, 1000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  Compare::Geometry g;
  g.rectFull = QRectF(900, 600, 100, 50);
  const Compare::Made made = Compare::make(shot, full, after, g);
  EXPECT_TRUE(made.aligned);
  EXPECT_EQ(made.before, shot);
  EXPECT_NEAR(made.after.width(), 800, 4);
  EXPECT_NEAR(made.after.height(), 500, 4);
}

TEST(CompareCrop, NarrowAreasAreWidenedAndMarksOutlined) {
  const QImage image = toImage(synthetic::desktop(1000, 600, 4));
  // A wide area: cut as it is.
  const auto wide = Compare::crop(image, QRectF(100, 100, 790, 300));
  ASSERT_TRUE(wide);
  EXPECT_FALSE(wide->widened);
  EXPECT_EQ(wide->image.size(), QSize(790, 300));
  // A narrow one grows to 800 wide in its shape, kept inside the picture.
  const auto narrow = Compare::crop(image, QRectF(900, 500, 80, 40));
  ASSERT_TRUE(narrow);
  EXPECT_TRUE(narrow->widened);
  EXPECT_EQ(narrow->image.size(), QSize(800, 400));
  // Outside the picture, or less than a pixel: nothing.
  EXPECT_FALSE(Compare::crop(image, QRectF(2000, 0, 50, 50)));
  EXPECT_FALSE(Compare::crop(image, QRectF(10, 10, 0.5, 30)));
  // A mark is outlined in red on the cut picture.
  const auto marked = Compare::crop(image, QRectF(0, 0, 800, 600), QRectF(0.25, 0.25, 0.5, 0.5));
  ASSERT_TRUE(marked);
  const QColor edge = marked->image.pixelColor(200 - 3, 300);
  EXPECT_GT(edge.red(), 150);
  EXPECT_LT(edge.green(), 100);
}

TEST(CompareText, NumbersPrintShortestWithADigitAfterThePoint) {
  EXPECT_EQ(Compare::rectText(QRectF()), QStringLiteral("(0.0, 0.0, 0.0, 0.0)"));
  EXPECT_EQ(Compare::rectText(QRectF(1.5, -2, 0.1, 1e21)), QStringLiteral("(1.5, -2.0, 0.1, 1e+21)"));
  EXPECT_EQ(Compare::scoreText(0.5f), QStringLiteral("0.5"));
}
