// The pointed video's frame and short clip, cut from a numbered video made
// with ffmpeg: the frame shows the number of the moment, the clip covers
// its window, and a coarse time is refined from the screenshot.
#include "VideoFixture.h"

#include "media/DesktopPlayers.h"
#include "media/MediaGrab.h"
#include "media/Video.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

namespace {

constexpr int kFps = 25;
constexpr int kFrames = 250;  // 10 s
const QSize kSize(320, 180);

class Grabs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The clips are exported into the caches folder, kept apart per test.
    qputenv("XDG_CACHE_HOME", dir.filePath("cache").toUtf8());
    video = dir.filePath("numbers.mp4");
    ASSERT_TRUE(fixture::makeNumberedVideo(video, kFrames, kFps, kSize, true));
  }
  void TearDown() override { qunsetenv("XDG_CACHE_HOME"); }

  MediaInfo at(double time) const {
    MediaInfo m;
    m.source = "mpv";
    m.via = "mpris";
    m.file = video;
    m.time = time;
    m.duration = 10.0;
    m.fps = kFps;
    m.frame = qint64(std::floor(time * kFps + 0.001));
    return m;
  }

  // The number the clip shows at `t` of its own clock.
  static int clipNumberAt(const QByteArray& clip, const QString& path, double t) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return -2;
    f.write(clip);
    f.close();
    auto reader = media::FrameReader::open(path);
    if (!reader) return -3;
    const auto frame = reader->frameAt(t);
    return frame ? pattern::read(frame->image) : -4;
  }

  QTemporaryDir dir;
  QString video;
};

// The player's view: the frame letter-boxed in a wider, darker window.
QImage playerShot(int number) {
  QImage shot(500, 200, QImage::Format_RGB32);
  shot.fill(Qt::black);
  QPainter p(&shot);
  const double h = 200, w = h * kSize.width() / kSize.height();
  p.drawImage(QRectF((500 - w) / 2, 0, w, h), pattern::image(kSize, number));
  return shot;
}

// A desktop player's whole window: a menu bar, the picture off centre at
// another size, a control bar under it.
QImage windowShot(int number) {
  QImage shot(640, 420, QImage::Format_RGB32);
  shot.fill(QColor(236, 236, 236));
  QPainter p(&shot);
  p.fillRect(QRect(0, 0, 640, 28), QColor(60, 60, 70));
  p.setPen(Qt::white);
  p.drawText(QRect(8, 0, 300, 28), Qt::AlignVCenter, QStringLiteral("Media  Playback  Audio  Video"));
  p.fillRect(QRect(0, 28, 640, 330), Qt::black);
  p.drawImage(QRectF(40, 60, 448, 252), pattern::image(kSize, number));
  p.fillRect(QRect(0, 358, 640, 62), QColor(200, 200, 205));
  p.fillRect(QRect(20, 380, 400, 8), QColor(90, 90, 200));
  return shot;
}

// A player's window as the window manager frames it: a title bar over the
// picture and a thin border round it, the picture not centred in the shot.
QImage framedShot(int number) {
  QImage shot(kSize.width() + 2, kSize.height() + 25, QImage::Format_RGB32);
  shot.fill(QColor(200, 200, 205));
  QPainter p(&shot);
  p.fillRect(QRect(0, 0, shot.width(), 20), QColor(70, 100, 160));
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, shot.width(), 20), Qt::AlignCenter, QStringLiteral("VLC media player"));
  p.drawImage(QPoint(1, 20), pattern::image(kSize, number));
  return shot;
}

}  // namespace

TEST(MediaGrabWindow, ClipWindowAroundTheTime) {
  struct Case {
    double time;
    std::optional<double> duration;
    double from, to;
  } cases[] = {
      {1.5, std::nullopt, 0, 2.5}, {10, 10.4, 7, 10.4}, {10, 9.0, 7, 9}, {0.02, 0.05, 0, 0.1}, {5, 20.0, 2, 6},
  };
  for (const Case& c : cases) {
    const auto [from, to] = MediaGrab::clipWindow(c.time, c.duration);
    EXPECT_DOUBLE_EQ(from, c.from) << c.time;
    EXPECT_DOUBLE_EQ(to, c.to) << c.time;
  }
}

TEST(MediaGrabWindow, ARecordWithoutAFileStartsNothing) {
  MediaInfo m;
  m.url = "https://example.com/v.mp4";
  const auto grab = MediaGrab::start(m, std::nullopt);
  const auto t0 = std::chrono::steady_clock::now();
  const MediaGrab::Result r = grab->wait(5).result();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_TRUE(r.errors.isEmpty());
  EXPECT_FALSE(r.frame);
  EXPECT_FALSE(r.clip);
}

TEST_F(Grabs, FrameAndClipShowTheMomentAndLeaveNoFileBehind) {
  const auto grab = MediaGrab::start(at(5.0), std::nullopt);
  const MediaGrab::Result r = grab->wait(MediaGrab::kSaveWait).result();
  ASSERT_TRUE(r.errors.isEmpty()) << r.errors.join("; ").toStdString();
  ASSERT_TRUE(r.frame);
  EXPECT_EQ(pattern::read(*r.frame), 125);
  EXPECT_NEAR(r.frameTime.value_or(-1), 5.0, 0.001);
  ASSERT_TRUE(r.clip && r.clipRange);
  EXPECT_DOUBLE_EQ(r.clipRange->first, 2.0);
  EXPECT_NEAR(r.clipRange->second, 6.0, 0.1);
  EXPECT_FALSE(r.clip->lastFrame);
  // The clip's own clock starts at the range's start: 3 s in is the moment.
  EXPECT_EQ(clipNumberAt(r.clip->data, dir.filePath("c.mp4"), 3.0 + 0.5 / kFps), 125);
  EXPECT_EQ(clipNumberAt(r.clip->data, dir.filePath("d.mp4"), 0.5 / kFps), 50) << "first frame: 2 s";
  EXPECT_TRUE(QDir(dir.filePath("cache/ostrevin/media")).isEmpty());
  EXPECT_GT(r.frameMs, 0);
}

TEST_F(Grabs, AMissingFileGivesBothErrorsAndNoPictures) {
  MediaInfo m = at(2);
  m.file = dir.filePath("gone.mp4");
  const MediaGrab::Result r = MediaGrab::start(m, std::nullopt)->wait(MediaGrab::kSaveWait).result();
  EXPECT_FALSE(r.frame);
  EXPECT_FALSE(r.clip);
  ASSERT_EQ(r.errors.size(), 2);
  EXPECT_TRUE(r.errors.join("|").contains("frame: "));
  EXPECT_TRUE(r.errors.join("|").contains("clip: could not export the clip"));
}

TEST_F(Grabs, ACoarseTimeIsRefinedToTheFrameOnScreen) {
  MediaInfo m = at(3.0);  // frame 75 by the slider, which is 0.5 s coarse
  m.step = 0.5;
  m.playing = false;
  const auto grab = MediaGrab::start(m, playerShot(81));
  const MediaGrab::Result r = grab->wait(MediaGrab::kSaveWait).result();
  ASSERT_TRUE(r.frame);
  EXPECT_EQ(pattern::read(*r.frame), 81);
  EXPECT_EQ(r.media.frame, 81);
  EXPECT_DOUBLE_EQ(r.media.time, 81.0 / kFps);
  EXPECT_FALSE(r.media.step);
  EXPECT_EQ(r.media.timeFrom.value_or(""),
            "matched the frame on screen (the player's timeline said 3.000 s, +-0.500 s)");
}

TEST_F(Grabs, MatchingKeepsThePlayersFrameWhenItIsAsGoodAndLooksBackForAPlayingVideo) {
  MediaInfo m = at(3.0);
  EXPECT_EQ(MediaGrab::matchScreen(video, m, kFps, 0.5, playerShot(75)), 75);
  // A fine slider searches two frames each way.
  EXPECT_EQ(MediaGrab::matchScreen(video, m, kFps, 0.04, playerShot(77)), 77);

  // A playing video has moved on since the screenshot when the player is
  // asked: the frame seen lies behind its time. One that matches nothing is
  // only near the kesp's frame, and the kesp says so.
  QImage nothing(500, 200, QImage::Format_RGB32);
  nothing.fill(QColor(20, 160, 40));
  struct Case {
    const char* name;
    std::optional<double> step;
    QImage shot;
    qint64 frame;
    const char* from;
  };
  const Case cases[] = {
      {"a fine time, six frames on", std::nullopt, playerShot(175), 175, "matched the frame on screen ("},
      {"a coarse time, twelve frames on", 0.2, playerShot(169), 169, "matched the frame on screen ("},
      {"a screen that shows none of its frames", std::nullopt, nothing, 181, "approximate: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaInfo playing = at(181.0 / kFps);
    playing.playing = true;
    playing.step = c.step;
    const MediaGrab::Result r = MediaGrab::start(playing, c.shot)->wait(MediaGrab::kSaveWait).result();
    EXPECT_EQ(r.media.frame, c.frame);
    EXPECT_TRUE(r.media.timeFrom.value_or("").startsWith(c.from)) << r.media.timeFrom.value_or("").toStdString();
    EXPECT_EQ(r.media.step.has_value(), c.frame == 181) << "only a frame matched on the screen is exact";
    ASSERT_TRUE(r.frame);
    EXPECT_EQ(pattern::read(*r.frame), c.frame);
    // The clip is cut around the kesp's own moment.
    ASSERT_TRUE(r.clipRange);
    EXPECT_NEAR(r.clipRange->first, r.media.time - 3.0, 0.5 / kFps);
  }
}

TEST_F(Grabs, MatchingFindsThePictureInAPlayersWindowAndSaysHowExactItIs) {
  // The clock runs two frames ahead of the picture, as a paused VLC's does.
  MediaInfo m = at(83.0 / kFps);
  int offBy = -1;
  EXPECT_EQ(MediaGrab::matchScreen(video, m, kFps, 0.2, windowShot(81), &offBy), 81);
  EXPECT_EQ(offBy, 0);
  // A framed window whose picture is not centred, showing a frame after the
  // player's time: a neighbour of the shown frame is found at a wrong place,
  // the shown one where it is.
  for (const int shown : {84, 85, 86, 88}) {
    EXPECT_EQ(MediaGrab::matchScreen(video, m, kFps, 0.2, framedShot(shown), &offBy), shown);
    EXPECT_EQ(offBy, 0);
  }
  EXPECT_EQ(MediaGrab::matchScreen(video, at(4.21), kFps, 0.2, framedShot(106), &offBy), 106);
  EXPECT_EQ(offBy, 0);
  // A paused VLC on a crowded machine: the time it last published lies
  // well before its picture, or, its pictures late, well after it.
  struct Late {
    double said;
    int shown;
  };
  for (const Late& c : {Late{4.21, 115}, Late{4.63, 106}}) {
    MediaInfo vlc = at(c.said);
    vlc.source = "vlc";
    vlc.step = kVlcTimeStep;
    vlc.playing = false;
    const MediaGrab::Result r = MediaGrab::start(vlc, framedShot(c.shown))->wait(MediaGrab::kSaveWait).result();
    EXPECT_EQ(r.media.frame, c.shown) << c.said;
    EXPECT_FALSE(r.media.step) << c.said;
    EXPECT_TRUE(r.media.timeFrom.value_or("").startsWith("matched the frame on screen (")) << c.said;
  }

  // Still frames look alike: the match names the nearest and how far it may be off.
  const QString still = dir.filePath("still.mp4");
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=0x5a1428:s=320x180:r=25:d=4",
                          "-vf", "drawbox=x=0:y=0:w=160:h=90:color=white:t=fill", "-c:v", "libx264", "-pix_fmt",
                          "yuv420p", still});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
  MediaInfo s = at(2.0);
  s.file = still;
  s.duration = 4.0;
  s.step = 0.2;
  s.playing = false;
  QImage stillShot(320, 180, QImage::Format_RGB32);
  stillShot.fill(QColor(0x5a, 0x14, 0x28));
  QPainter(&stillShot).fillRect(QRect(0, 0, 160, 90), Qt::white);
  EXPECT_EQ(MediaGrab::matchScreen(still, s, kFps, 0.2, stillShot, &offBy), 50) << "the player's own frame";
  EXPECT_GT(offBy, 0);
  const MediaGrab::Result r = MediaGrab::start(s, stillShot)->wait(MediaGrab::kSaveWait).result();
  EXPECT_EQ(r.media.frame, 50);
  EXPECT_TRUE(r.media.timeFrom.value_or("").startsWith(QString("matched the frame on screen to +-%1 frames").arg(offBy)))
      << r.media.timeFrom.value_or("").toStdString();
  EXPECT_NEAR(r.media.step.value_or(0), offBy / double(kFps), 1e-9) << "the kesp keeps how coarse its time is";

  // A screen that shows no frame of the video claims no match.
  QImage other(320, 180, QImage::Format_RGB32);
  other.fill(Qt::darkGreen);
  EXPECT_FALSE(MediaGrab::matchScreen(video, at(3.0), kFps, 0.2, other));
}

// A playing video tapped in its first second: a screen that shows none of
// its frames (the player's box still black, blank or grey) or a frame the
// candidates do not hold (a clock behind the picture) never names a frame
// exact, however like the sparse first frames or a part of the picture it
// looks; the first frames shown are named exact.
TEST_F(Grabs, AtTheStartOfPlayingOnlyTheFrameOnScreenIsNamedExact) {
  const auto filled = [](QColor c) {
    QImage shot(500, 200, QImage::Format_RGB32);
    shot.fill(c);
    return shot;
  };
  struct Case {
    const char* name;
    double time;
    QImage shot;
    std::optional<qint64> onScreen;  // the frame the screen shows, if any
    bool exact;
  };
  const Case cases[] = {
      {"a black box at 0.3 s", 0.3, filled(Qt::black), std::nullopt, false},
      {"a black box at 0 s", 0.0, filled(Qt::black), std::nullopt, false},
      {"a dark grey box at 0.5 s", 0.5, filled(QColor(40, 40, 40)), std::nullopt, false},
      {"the frames' own plain colour at 0.2 s", 0.2, filled(QColor(90, 20, 40)), std::nullopt, false},
      {"a white page at 0.4 s", 0.4, filled(Qt::white), std::nullopt, false},
      {"frame 20 shown, the clock still at 0", 0.0, playerShot(20), 20, false},
      {"the first frame shown", 0.3, playerShot(0), 0, true},
      {"frame 9 shown at 0.6 s", 0.6, playerShot(9), 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaInfo playing = at(c.time);
    playing.playing = true;
    playing.step = 0.1;
    const MediaGrab::Result r = MediaGrab::start(playing, c.shot)->wait(MediaGrab::kSaveWait).result();
    const QString from = r.media.timeFrom.value_or("");
    SCOPED_TRACE(from.toStdString());
    ASSERT_TRUE(r.media.frame);
    const bool exact = !r.media.step && from.startsWith("matched the frame on screen (");
    EXPECT_EQ(exact, c.exact) << "frame " << *r.media.frame;
    if (c.exact) {
      EXPECT_EQ(r.media.frame, c.onScreen);
    } else {
      EXPECT_TRUE(from.startsWith("approximate: "));
      // The kesp's frame is as far from the one on screen as it says at most.
      if (c.onScreen) {
        EXPECT_LE(std::abs(*r.media.frame - *c.onScreen), std::ceil(r.media.step.value_or(0) * kFps));
      }
    }
  }
}

TEST_F(Grabs, CutCopyKeepsSoundAndTheFramesOfAReorderedFile) {
  const QString out = dir.filePath("cut.mp4");
  double start = 0;
  ASSERT_TRUE(media::cutCopy(video, 4.3, 6.1, out, &start));
  EXPECT_NEAR(start, 4.28, 0.001) << "the start of the frame on screen at 4.3 s";
  const auto info = media::probe(out);
  ASSERT_TRUE(info);
  EXPECT_NEAR(info->duration, 1.82, 0.1);
  auto reader = media::FrameReader::open(out);
  ASSERT_TRUE(reader);
  for (double t : {0.0, 0.5, 1.0, 1.7}) {
    const auto f = reader->frameAt(t + 0.01);
    ASSERT_TRUE(f) << t;
    EXPECT_EQ(pattern::read(f->image), int(std::floor((4.28 + t + 0.01) * kFps + 1e-6))) << t;
  }
}
