#include "TalkFixtures.h"
#include "TalkNumberedMovie.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace talkmedia;

namespace {

// A grey sample filled with one level.
QByteArray filled(int level) { return QByteArray(ScreenGreys::kBytes, char(level)); }

// Grey samples every 0.1 s from 0 to `seconds`, the level at each time given by `screen`.
ScreenGreys samples(double seconds, const std::function<int(double)>& screen) {
  ScreenGreys g;
  for (int i = 0; i * 0.1 <= seconds + 1e-9; ++i) {
    g.times.push_back(i * 0.1);
    g.px.push_back(filled(screen(i * 0.1)));
  }
  return g;
}

TalkFrame shot(double t, const QString& why) {
  TalkFrame f;
  f.t = t;
  f.anchor = t;
  f.why = why;
  return f;
}

TalkMoment moment(double t, double end, std::vector<TalkFrame> shots) {
  TalkMoment m;
  m.t = t;
  m.end = end;
  m.shots = std::move(shots);
  return m;
}

struct Shot {
  double t;
  QString why;
  int moment;
  bool operator==(const Shot&) const = default;
};
void PrintTo(const Shot& s, std::ostream* os) { *os << "{" << s.t << ", " << s.why.toStdString() << ", " << s.moment << "}"; }

std::vector<Shot> shotsOf(const TalkJob::Plan& plan) {
  std::vector<Shot> out;
  for (const TalkFrame& f : plan.frames) out.push_back({std::round(f.t * 1000) / 1000, f.why, f.moment});
  return out;
}

// Runs the shooting on grey samples only (the movie does not exist, so no
// frame gets a picture).
TalkJob::Plan shootOn(const ScreenGreys& greys, double seconds, std::vector<TalkMoment> moments) {
  TalkJob job;
  job.seconds = seconds;
  job.greys = greys;
  job.displayFrame = QRectF(0, 0, 320, 180);
  TalkJob::Plan plan;
  plan.moments = std::move(moments);
  job.shoot(QStringLiteral("/nonexistent/talk.mp4"), plan);
  return plan;
}

}  // namespace

TEST(ScreenGreys, LooksUpTheSampleOnScreenAndBoxesItDown) {
  ScreenGreys g;
  g.times = {1.0, 2.0};
  QByteArray second = filled(0);
  // One 3 × 3 box of the second sample sums to 9 · 10 + 8 = 98: 10 after rounding down.
  for (int dy = 0; dy < 3; ++dy)
    for (int dx = 0; dx < 3; ++dx) second[(3 + dy) * ScreenGreys::kWidth + 6 + dx] = char(10);
  second[3 * ScreenGreys::kWidth + 6] = char(18);
  g.px = {filled(50), second};

  EXPECT_EQ(g.at(0.2), filled(50));    // before the first time: the first sample
  EXPECT_EQ(g.at(std::nan("")), filled(50));
  EXPECT_EQ(g.at(1.9995), second);     // within 1 ms of a time: that time's sample
  EXPECT_EQ(g.at(1.998), filled(50));
  EXPECT_EQ(g.at(99), second);
  EXPECT_FALSE(ScreenGreys().at(1));

  const QByteArray small = *g.small(2);
  ASSERT_EQ(small.size(), 576);
  EXPECT_EQ(int((unsigned char)small[1 * 32 + 2]), 10);
  EXPECT_EQ(int((unsigned char)small[0]), 0);

  const auto& table = ScreenGreys::fullRange();
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[16], 0);
  EXPECT_EQ(table[17], 1);
  EXPECT_EQ(table[126], 128);
  EXPECT_EQ(table[235], 255);
  EXPECT_EQ(table[255], 255);
}

TEST(TalkJobShoot, ChangedCountsPixelsThatMovedBy29Levels) {
  const QByteArray base(576, char(100));
  const auto with = [&](int count, int by) {
    QByteArray b = base;
    for (int i = 0; i < count; ++i) b[i] = char(100 + by);
    return b;
  };
  struct Case {
    QByteArray b;
    double over;
    bool changed;
  } cases[] = {
      {base, 0.1, false},         {with(57, 40), 0.1, false}, {with(58, 40), 0.1, true},
      {with(200, 28), 0.1, false}, {with(11, 29), 0.02, false}, {with(12, 29), 0.02, true},
      {QByteArray(575, char(0)), 0.0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(TalkJob::changed(base, c.b, c.over), c.changed) << c.over;
  EXPECT_FALSE(TalkJob::changed(QByteArray(), QByteArray(), 0));
}

TEST(TalkJobShoot, KeyframesFollowTheScreen) {
  struct Case {
    const char* name;
    double seconds;
    std::function<int(double)> screen;
    std::vector<TalkMoment> moments;
    std::vector<Shot> frames;
    std::vector<std::vector<int>> momentFrames;
  };
  const auto steady = [](double) { return 0; };
  const Case cases[] = {
      {"no moments", 10, steady, {}, {}, {}},
      // The second spoken moment shows the screen of the first: it shares that frame.
      {"same screen",
       10,
       steady,
       {moment(1, 1.4, {shot(1, "talk")}), moment(3, 3.4, {shot(3, "talk")})},
       {{1, "talk", 0}},
       {{0}, {0}}},
      // A first moment's spoken frame stays, even on a screen seen before.
      {"first moment keeps its frame", 10, steady, {moment(1, 1.4, {shot(1, "talk")})}, {{1, "talk", 0}}, {{0}}},
      // The screen changes at 2 s: a second moment there keeps its frame.
      {"new screen",
       10,
       [](double t) { return t < 2 ? 0 : 200; },
       {moment(1, 1.4, {shot(1, "talk")}), moment(3, 3.4, {shot(3, "talk")})},
       {{1, "talk", 0}, {3, "talk", 1}},
       {{0}, {1}}},
      // A screen changing every 0.1 s for 3 s: 7 evenly spaced frames, the
      // spoken one gives way, the screen-change one stays.
      {"moving screen",
       10,
       [](double t) { return int(std::floor(t * 5 + 1e-6)) % 2 ? 250 : 0; },
       {moment(1, 4, {shot(1, "talk"), shot(2, "change")})},
       {{1.214, "after", 0},
        {1.643, "after", 0},
        {2, "change", 0},
        {2.071, "after", 0},
        {2.5, "after", 0},
        {2.929, "after", 0},
        {3.357, "after", 0},
        {3.786, "after", 0}},
       {{0, 1, 2, 3, 4, 5, 6, 7}}},
      // The screen changes after the moment: a frame just after it.
      {"screen after",
       10,
       [](double t) { return t < 1.7 ? 0 : 200; },
       {moment(1, 1.5, {shot(1, "talk")})},
       {{1, "talk", 0}, {1.9, "after", 0}},
       {{0, 1}}},
      // A "change" frame on an unchanged screen is dropped.
      {"change without change",
       10,
       steady,
       {moment(1, 1.4, {shot(1, "talk"), shot(1.2, "change")})},
       {{1, "talk", 0}},
       {{0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TalkJob::Plan plan = shootOn(samples(c.seconds, c.screen), c.seconds, c.moments);
    EXPECT_EQ(shotsOf(plan), c.frames);
    ASSERT_EQ(plan.moments.size(), c.momentFrames.size());
    for (std::size_t i = 0; i < plan.moments.size(); ++i) {
      EXPECT_EQ(plan.moments[i].frames, c.momentFrames[i]) << "moment " << i;
      EXPECT_TRUE(plan.moments[i].shots.empty());
    }
  }
}

TEST(TalkJobShoot, MoreThanFortyPlannedShotsAreCutAtForty) {
  std::vector<TalkMoment> moments;
  for (int i = 0; i < 9; ++i)
    moments.push_back(moment(i, i + 0.9, {shot(i, "talk"), shot(i + 0.2, "click"), shot(i + 0.4, "click"),
                                          shot(i + 0.6, "click"), shot(i + 0.8, "click")}));
  const TalkJob::Plan plan = shootOn(samples(10, [](double) { return 0; }), 10, moments);
  ASSERT_EQ(plan.frames.size(), 40u);
  EXPECT_EQ(plan.moments[7].frames, (std::vector<int>{35, 36, 37, 38, 39}));
  EXPECT_TRUE(plan.moments[8].frames.empty());  // not a same-screen moment either
}

TEST(TalkJobShoot, WithoutGreySamplesTheMovieIsDecoded) {
  QTemporaryDir dir;
  const QString movie = dir.filePath("talk.mp4");
  ASSERT_TRUE(makeNumberedMovie(movie, 6, 10, QSize(320, 180), false));
  TalkJob job;
  job.seconds = 6;
  job.displayFrame = QRectF(0, 0, 320, 180);
  TalkJob::Plan plan;
  // The numbered screen changes every frame: the second spoken moment keeps its frame.
  plan.moments = {moment(1, 1.4, {shot(1, "talk")}), moment(3, 3.4, {shot(3, "talk")})};
  job.shoot(movie, plan);
  ASSERT_GE(plan.frames.size(), 2u);
  EXPECT_EQ(plan.moments[1].frames.front(), plan.moments[0].frames.back() + 1);
  for (const TalkFrame& f : plan.frames) {
    ASSERT_TRUE(f.image) << f.t;
    EXPECT_EQ(frameNumber(*f.image), int(std::floor(f.t * 10 + 1e-6))) << f.t;
  }
}
