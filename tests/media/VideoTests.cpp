// The media toolkit, the frame-grab command and the clip sheets, on clips
// written here with known numbers at known times.
#include "PatternSupport.h"
#include "VideoFixture.h"

#include "media/ClipFrames.h"
#include "media/FrameGrab.h"
#include "media/Video.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTransform>

#include <cmath>
#include <vector>

namespace {

constexpr std::int64_t kSec = 1000000;
const QSize kVideoSize(320, 192);

// Frames n = first … first + count - 1, frame k shown from start + k/10 s;
// the file ends at `end` (seconds after `start`).
QString writeClip(const QString& path, int first, int count, double end) {
  media::EncodeSettings settings;
  auto w = media::VideoWriter::create(path, kVideoSize, settings);
  if (!w) return {};
  for (int k = 0; k < count; ++k) {
    if (!w->append(pattern::image(kVideoSize, first + k), std::int64_t(k) * kSec / 10)) return {};
  }
  if (!w->finish(std::int64_t(end * kSec))) return {};
  return path;
}

int numberAt(media::FrameReader& r, double t, double* shownAt = nullptr) {
  const auto f = r.frameAt(t);
  if (!f) return -1;
  if (shownAt) *shownAt = f->time;
  return pattern::read(f->image);
}

class Clips : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    clip = writeClip(dir.filePath("three.mp4"), 0, 30, 3.0);
    ASSERT_FALSE(clip.isEmpty());
  }
  QTemporaryDir dir;
  QString clip;
};

}  // namespace

TEST_F(Clips, ReaderGivesTheExactFrameOnScreenAtEachTime) {
  const auto info = media::probe(clip);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->hasVideo);
  EXPECT_EQ(info->size, kVideoSize);
  EXPECT_NEAR(info->duration, 3.0, 0.001);

  auto r = media::FrameReader::open(clip);
  ASSERT_TRUE(r);
  // Rising times decode on; a time before the last one seeks back.
  for (double t : {0.0, 0.05, 0.1, 0.19, 1.23, 1.95, 2.95, 2.999, 0.52, 0.0, 2.31}) {
    double shown = -1;
    const int expected = std::min(29, int(std::floor(t * 10 + 1e-9)));
    EXPECT_EQ(numberAt(*r, t, &shown), expected) << "t = " << t;
    EXPECT_NEAR(shown, expected / 10.0, 1e-3) << "t = " << t;
  }
}

// A file as most are: reordered frames, some of which no other frame refers
// to (the reader leaves those out where they cannot be the frame asked
// for), and one key frame in eight seconds.
TEST(ReorderedClip, EachTimeGivesTheExactFrameWhateverWasDecodedBefore) {
  QTemporaryDir dir;
  const QString clip = dir.filePath("reordered.mp4");
  constexpr int kFps = 25, kFrames = 250;
  ASSERT_TRUE(fixture::makeNumberedVideo(clip, kFrames, kFps, QSize(160, 96), false, 200));
  const struct {
    const char* name;
    std::vector<double> times;
  } cases[] = {
      {"a sheet's rising times, between frames", {0.5, 2.1, 3.7, 5.3, 6.9, 8.5}},
      {"on frames, one after the other", {3.0, 3.04, 3.08, 3.12, 3.16, 3.2, 3.24}},
      {"across the key frame, then back", {7.9, 8.0, 8.02, 9.99, 7.95, 0.0, 4.44}},
      {"far apart, then the last frame", {1.13, 6.61, 9.97, 9.99, 20.0}},
  };
  for (const auto& c : cases) {
    auto r = media::FrameReader::open(clip);
    ASSERT_TRUE(r);
    for (const double t : c.times) {
      double shown = -1;
      const int expected = std::min(kFrames - 1, int(std::floor(t * kFps + 1e-9)));
      EXPECT_EQ(numberAt(*r, t, &shown), expected) << c.name << ", t = " << t;
      EXPECT_NEAR(shown, double(expected) / kFps, 1e-3) << c.name << ", t = " << t;
    }
  }
}

TEST_F(Clips, StitchKeepsTimesAcrossASegmentBoundaryAndAHole) {
  // Three segments on the host clock: 100–105 s (numbers 0–49), 105–110 s
  // (50–99), then a hole, and 112–115 s (120–149).
  const std::vector<media::SegmentSpan> segments = {
      {writeClip(dir.filePath("a.mp4"), 0, 50, 5.0), 100 * kSec, 105 * kSec},
      {writeClip(dir.filePath("b.mp4"), 50, 50, 5.0), 105 * kSec, 110 * kSec},
      {writeClip(dir.filePath("c.mp4"), 120, 30, 3.0), 112 * kSec, 115 * kSec},
  };
  for (const auto& s : segments) ASSERT_FALSE(s.path.isEmpty());
  // The start lies between key frames (every tenth frame): the clip starts
  // from the key frame before it, and the edit list hides the frames before.
  const std::int64_t from = 103 * kSec + 250000;
  const QString out = dir.filePath("clip.mp4");
  QString error;
  ASSERT_TRUE(media::stitch(segments, from, 115 * kSec, out, &error)) << error.toStdString();

  auto r = media::FrameReader::open(out);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->duration(), 11.75, 0.02);
  struct Case {
    double clipTime;
    int number;
  } const cases[] = {
      {0.0, 32},    // 103.25 s
      {1.0, 42},    // 104.25 s
      {1.75, 50},   // 105.00 s: the second segment's first frame
      {6.5, 97},    // 109.75 s
      {7.5, 99},    // 110.75 s: in the hole the frame before it stays
      {8.75, 120},  // 112.00 s: after the hole, at its own time
      {10.0, 132},  // 113.25 s
      {11.7, 149},  // 114.95 s
  };
  for (const Case& c : cases) EXPECT_EQ(numberAt(*r, c.clipTime), c.number) << "clip time " << c.clipTime;

  // Nothing overlaps a span after the last segment.
  EXPECT_FALSE(media::stitch(segments, 120 * kSec, 130 * kSec, dir.filePath("none.mp4"), &error));
  EXPECT_EQ(error, QStringLiteral("nothing recorded in the last seconds"));
}

TEST_F(Clips, CropKeepsTheLengthAtThirtyFramesASecond) {
  const QString out = dir.filePath("crop.mp4");
  ASSERT_TRUE(media::cropVideo(clip, out, QRectF(0, 0, 0.5, 1), 30, 64));
  const auto info = media::probe(out);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, QSize(160, 192));
  EXPECT_NEAR(info->duration, 3.0, 0.05);
  auto r = media::FrameReader::open(out);
  ASSERT_TRUE(r);
  double shown = 0;
  ASSERT_TRUE(r->frameAt(1.0 + 1.0 / 30));
  (void)numberAt(*r, 2.5, &shown);
  EXPECT_NEAR(shown, 2.5, 1.0 / 30 + 1e-3);  // re-timed: a frame every 1/30 s
  // The left half holds the lower six bits of the number.
  const auto f = r->frameAt(2.5);
  ASSERT_TRUE(f);
  int low = 0;
  for (int i = 0; i < 6; ++i) {
    if (qGray(f->image.pixel(int((i + 0.5) * 320 / pattern::kBits), 48)) > 128) low |= 1 << i;
  }
  EXPECT_EQ(low, 25);
  // A cut narrower than 64 pixels gives nothing.
  EXPECT_FALSE(media::cropVideo(clip, dir.filePath("thin.mp4"), QRectF(0, 0, 0.19, 1), 30, 64));
}

// --- The frame-grab command ------------------------------------------------------------

TEST_F(Clips, FrameCommandMessagesAndExitStatus) {
  QFile text(dir.filePath("notes.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a movie");
  text.close();
  const QString out = dir.filePath("o.png");
  auto run = [](QStringList a) { return FrameGrab::run(QStringList{"ostrevin"} + a); };
  struct Case {
    QStringList args;
    QString message;
  } const cases[] = {
      {{"--frame", clip, "2"}, FrameGrab::kUsage},
      {{"2", out}, FrameGrab::kUsage},
      {{"--frame", dir.filePath("missing.mp4"), "oops", out}, "no file " + dir.filePath("missing.mp4")},
      {{"--frame", text.fileName(), "1", out}, "no video in " + text.fileName()},
      {{"--frame", clip, "-3", out}, "the time is seconds (12.5) or a range (10-14)"},
      {{"--frame", clip, "2-1", out}, "the time is seconds (12.5) or a range (10-14)"},
      {{"--frame", clip, "1-1", out}, "the time is seconds (12.5) or a range (10-14)"},
      {{"--frame", clip, "1-2-3", out}, "the time is seconds (12.5) or a range (10-14)"},
      {{"--frame", clip, "soon", out}, "the time is seconds (12.5) or a range (10-14)"},
  };
  for (const Case& c : cases) {
    const auto o = run(c.args);
    EXPECT_EQ(o.status, 1) << c.args.join(' ').toStdString();
    EXPECT_EQ(o.line, c.message) << c.args.join(' ').toStdString();
  }
  EXPECT_FALSE(QFile::exists(out));

  // One time: the exact frame, its own time, and the PNG written into new folders.
  const QString deep = dir.filePath("a/b/frame.jpg");
  auto o = run({"--frame", clip, "1.25", deep});
  ASSERT_EQ(o.status, 0) << o.line.toStdString();
  EXPECT_EQ(o.line, deep + ": the frame at 1.200 s of 3.000 s (320x192)");
  QFile png(deep);
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));
  EXPECT_TRUE(png.read(8).startsWith("\x89PNG"));
  EXPECT_EQ(pattern::read(QImage(deep)), 12);

  // Beyond the end: the last frame.
  o = run({"--frame", clip, "99", out});
  EXPECT_EQ(o.line, out + ": the frame at 2.900 s of 3.000 s (320x192)");
  EXPECT_EQ(pattern::read(QImage(out)), 29);

  // A crop of the left half.
  o = run({"--frame", clip, "0.5", out, "--crop", "0,0,0.5,1"});
  EXPECT_EQ(o.line, out + ": the frame at 0.500 s of 3.000 s (160x192)");

  // A range: a sheet of 3 columns and 2 rows, its labels the frames' times.
  o = run({"--frame", clip, "0-2.5", out});
  EXPECT_EQ(o.line, out + ": 6 frames from 0.000 to 2.500 s of 3.000 s, left to right, top to bottom");
  const QImage sheet(out);
  EXPECT_EQ(sheet.size(), QSize(3 * 320 + 4 * 6, 2 * 192 + 3 * 6));
  for (int i = 0; i < 6; ++i) {
    const QRectF cell(6 + (i % 3) * 326, 6 + (i / 3) * 198, 320, 192);
    // The label covers the top-left corner: the bits are read on the row below it.
    EXPECT_EQ(pattern::read(sheet, QRectF(cell.x(), cell.y() + 48, 320, 48)) & ~0x3, (i * 5) & ~0x3) << i;
  }
  // Each label is light figures on a dark box, and different times read differently.
  std::vector<QImage> labels;
  for (int i = 0; i < 2; ++i) {
    labels.push_back(sheet.copy(6 + i * 326 + 8, 6 + 8, 8 * 13, 25));
    int light = 0, dark = 0;
    for (int y = 0; y < labels.back().height(); ++y) {
      for (int x = 0; x < labels.back().width(); ++x) {
        const int grey = qGray(labels.back().pixel(x, y));
        light += grey > 200;
        dark += grey < 80;
      }
    }
    EXPECT_GT(light, 60) << "label " << i;
    EXPECT_GT(dark, 1000) << "label " << i;
  }
  EXPECT_NE(labels[0], labels[1]);
  o = run({"--frame", clip, "0-2.5", out, "--count", "2"});
  EXPECT_EQ(o.line, out + ": 2 frames from 0.000 to 2.500 s of 3.000 s, left to right, top to bottom");
  EXPECT_EQ(QImage(out).size(), QSize(2 * 320 + 3 * 6, 192 + 2 * 6));
}

TEST_F(Clips, APhoneVideoTurnedByItsDisplayMatrixGivesUprightFramesClipsAndFrameFiles) {
  // The same pictures, stored as before and marked to be shown turned a
  // quarter: counter-clockwise, as FFmpeg's own player turns this mark.
  const QString turned = dir.filePath("turned.mp4");
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-loglevel", "error", "-y", "-i", clip, "-c", "copy", "-metadata:s:v:0", "rotate=90", turned});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
  const QSize upright = kVideoSize.transposed();
  // Turned back, an upright picture shows the stored number.
  const auto numberOf = [](const QImage& image) { return pattern::read(image.transformed(QTransform().rotate(90))); };

  const auto info = media::probe(turned);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, upright);
  auto r = media::FrameReader::open(turned);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), upright);
  const auto f = r->frameAt(1.25);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->image.size(), upright);
  EXPECT_EQ(numberOf(f->image), 12);
  EXPECT_EQ(r->frameAt(0.5, QSize(96, 160))->image.size(), QSize(96, 160)) << "fitted as it stands";

  const QString out = dir.filePath("turned.png");
  const auto o = FrameGrab::run({"ostrevin", "--frame", turned, "1.25", out});
  ASSERT_EQ(o.status, 0) << o.line.toStdString();
  EXPECT_EQ(o.line, out + ": the frame at 1.200 s of 3.000 s (192x320)");
  EXPECT_EQ(QImage(out).size(), upright);
  EXPECT_EQ(numberOf(QImage(out)), 12);

  // A cut keeps the turn, so every player and reader stands it up as well.
  const QString cut = dir.filePath("turned-cut.mp4");
  ASSERT_TRUE(media::cutPieces(turned, {{0.5, 2.0}}, cut, 60).done);
  auto c = media::FrameReader::open(cut);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->size(), upright);
  EXPECT_EQ(numberOf(c->frameAt(0.05)->image), 5);
}

TEST(FrameCommand, OptionsAndTexts) {
  auto count = [](QStringList a) { return FrameGrab::countOption(a); };
  EXPECT_EQ(count({"--count", "1"}), 2);
  EXPECT_EQ(count({"--count", "0"}), 2);
  EXPECT_EQ(count({"--count", "99"}), 24);
  EXPECT_EQ(count({"--count", "+8"}), 8);
  EXPECT_EQ(count({"--count", "8.5"}), 6);
  EXPECT_EQ(count({"--count"}), 6);
  EXPECT_EQ(count({"--count", "99999999999999999999999"}), 24);
  EXPECT_EQ(count({}), 6);

  auto crop = [](QString v) { return FrameGrab::cropOption({"--crop", v}); };
  EXPECT_EQ(crop("0.1,0.2,0.5,0.6"), QRectF(QPointF(0.1, 0.2), QPointF(0.5, 0.6)));
  EXPECT_EQ(crop("-1,0,2,1"), QRectF(0, 0, 1, 1));
  EXPECT_EQ(crop(",0.1,,0.2,x,0.5,0.6"), QRectF(QPointF(0.1, 0.2), QPointF(0.5, 0.6)));
  EXPECT_FALSE(crop("0.5,0,0.4,1"));
  EXPECT_FALSE(crop("0,0,1"));
  EXPECT_FALSE(FrameGrab::cropOption({"--crop"}));

  EXPECT_EQ(FrameGrab::label(75.46), QStringLiteral(" 1:15.5 "));
  EXPECT_EQ(FrameGrab::label(-2), QStringLiteral(" 0:00.0 "));
  EXPECT_EQ(FrameGrab::label(599.96), QStringLiteral(" 10:00.0 "));
  EXPECT_EQ(FrameGrab::number(10), QStringLiteral("10.0"));
  EXPECT_EQ(FrameGrab::number(12.5), QStringLiteral("12.5"));
  EXPECT_EQ(FrameGrab::number(0.1), QStringLiteral("0.1"));
}

// --- Clip sheets -------------------------------------------------------------------------

TEST(ClipSheet, TimesAndLabels) {
  std::vector<double> times;
  QStringList labels;
  ClipFrames::lastTimes(2.0, times, labels);
  ASSERT_EQ(times.size(), 8u);
  EXPECT_NEAR(times.front(), -1.55, 1e-9);
  EXPECT_NEAR(times.back(), 1.95, 1e-9);
  EXPECT_EQ(labels, (QStringList{"-3.5 s", "-3.0 s", "-2.5 s", "-2.0 s", "-1.5 s", "-1.0 s", "-0.5 s", "now"}));
  ClipFrames::lastTimes(0.03, times, labels);
  EXPECT_NEAR(times.back(), 0, 1e-9);

  ClipFrames::aroundTimes(12, 15.25, times, labels);
  EXPECT_NEAR(times.front(), 0.25, 1e-9);
  EXPECT_NEAR(times.back(), 3.75, 1e-9);
  EXPECT_EQ(labels, (QStringList{"-3.0 s", "-2.5 s", "-2.0 s", "-1.5 s", "-1.0 s", "-0.5 s", "0:15.25", "+0.5 s"}));
  ClipFrames::aroundTimes(0, -1, times, labels);
  EXPECT_EQ(labels[6], QStringLiteral("0:00.00"));
}

TEST_F(Clips, LastSheetShowsEachCellsFrameAndGreyBeforeTheStart) {
  QFile f(clip);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  ReplayClip rc{f.readAll(), 3.0, std::nullopt};
  const auto sheet = ClipFrames::last(rc);
  ASSERT_TRUE(sheet);
  // Cells are 480 wide and 480 × 192 / 320 = 288 high; eight in two rows.
  EXPECT_EQ(sheet->size(), QSize(1950, 2 * 288 + 3 * 6));
  // x = 2.95: the times are -0.55, -0.05, 0.45, … 2.95.
  for (int j = 0; j < 8; ++j) {
    const QRectF cell(6 + (j % 4) * 486, 6 + (j / 4) * 294, 480, 288);
    const int shown = pattern::read(*sheet, QRectF(cell.x(), cell.y(), 480, 144));
    if (j < 2) {
      EXPECT_EQ(qGray(sheet->pixel(cell.center().toPoint())), qGray(QColor::fromRgbF(0.18f, 0.18f, 0.18f).rgb()));
    } else {
      EXPECT_EQ(shown, int(std::floor((2.95 - 0.5 * (7 - j)) * 10 + 1e-9))) << "cell " << j;
    }
  }
  // Bytes that are no movie give no sheet.
  EXPECT_FALSE(ClipFrames::last(ReplayClip{QByteArray("nothing"), 1.0, std::nullopt}));
}

TEST_F(Clips, TheProgramPrintsOneLineAndExitsWithItsStatus) {
  // The application, and the agents' command, which hands the frame to it.
  for (const QString& program : {QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"),
                                QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board")}) {
    if (!QFile::exists(program)) GTEST_SKIP() << program.toStdString() << " is not built";
    auto run = [&](const QStringList& args, QByteArray* out, QByteArray* err) {
      QProcess p;
      p.start(program, args);
      if (!p.waitForFinished(60000)) return -1;
      *out = p.readAllStandardOutput();
      *err = p.readAllStandardError();
      return p.exitCode();
    };
    QByteArray out, err;
    const QString missing = dir.filePath("missing.mp4");
    EXPECT_EQ(run({"--frame", missing, "1", dir.filePath("x.png")}, &out, &err), 1) << program.toStdString();
    EXPECT_EQ(err, ("ostrevin --frame: no file " + missing + "\n").toUtf8());
    EXPECT_TRUE(out.isEmpty());
    const QString png = dir.filePath("sheet.png");
    EXPECT_EQ(run({"--frame", clip, "0-2", png, "--count", "4"}, &out, &err), 0) << program.toStdString();
    EXPECT_EQ(out, (png + ": 4 frames from 0.000 to 2.000 s of 3.000 s, left to right, top to bottom\n").toUtf8());
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    QFile::remove(png);
  }
}

TEST(VideoWriter, TheEntropyCodingIsTheCallersChoiceAndTheFrameStillReadsBack) {
  // The encoder names its own settings in the stream; a live writer keeps the
  // High profile's 8×8 transform either way, and an option the encoder did
  // not take would leave its default (the arithmetic coder) in place.
  struct Case {
    bool fastEntropy;
    const char* coding;
  };
  const Case cases[] = {{false, "cabac=1"}, {true, "cabac=0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coding);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("live.mp4");
    media::EncodeSettings settings;
    settings.fastEntropy = c.fastEntropy;
    auto w = media::VideoWriter::create(path, kVideoSize, settings);
    ASSERT_TRUE(w);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(w->append(pattern::image(kVideoSize, 40 + k), std::int64_t(k) * kSec / 10));
    ASSERT_TRUE(w->finish(kSec / 2));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.contains(c.coding));
    EXPECT_TRUE(bytes.contains("8x8dct=1"));
    auto r = media::FrameReader::open(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(numberAt(*r, 0.25), 42);
  }
}

TEST(VideoWriter, GoesOnIntoANewFileWhoseTimesAndFirstPictureAreItsOwn) {
  // A rolling recorder's writer finishes a file and goes on into the next
  // with the same encoder: each file decodes from its own first picture, at
  // its own times, and the two stitch into one clip. A writer that has not
  // finished its file cannot go on, nor can one append after finishing.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString first = dir.filePath("first.mp4"), second = dir.filePath("second.mp4");
  media::EncodeSettings settings;
  settings.fastEntropy = true;
  auto w = media::VideoWriter::create(first, kVideoSize, settings);
  ASSERT_TRUE(w);
  // Seven pictures: the next file starts in the middle of a key-frame span.
  for (int k = 0; k < 7; ++k) ASSERT_TRUE(w->append(pattern::image(kVideoSize, 100 + k), std::int64_t(k) * kSec / 10));
  EXPECT_FALSE(w->restart(second));
  ASSERT_TRUE(w->finish(7 * kSec / 10));
  EXPECT_FALSE(w->append(pattern::image(kVideoSize, 0), kSec));
  QString error;
  ASSERT_TRUE(w->restart(second, &error)) << error.toStdString();
  EXPECT_EQ(w->frames(), 0);
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(w->append(pattern::image(kVideoSize, 200 + k), std::int64_t(k) * kSec / 10));
  ASSERT_TRUE(w->finish(5 * kSec / 10));

  struct Case {
    QString path;
    double length;
    double at;
    int number;
  };
  const Case cases[] = {{first, 0.7, 0.0, 100}, {first, 0.7, 0.65, 106}, {second, 0.5, 0.0, 200},
                        {second, 0.5, 0.25, 202}, {second, 0.5, 0.45, 204}};
  for (const Case& c : cases) {
    SCOPED_TRACE(QFileInfo(c.path).fileName().toStdString() + " at " + std::to_string(c.at));
    const auto info = media::probe(c.path);
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->duration, c.length, 0.01);
    auto r = media::FrameReader::open(c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(numberAt(*r, c.at), c.number);
  }

  const QString clip = dir.filePath("clip.mp4");
  ASSERT_TRUE(media::stitch({{first, 10 * kSec, 10 * kSec + 7 * kSec / 10}, {second, 11 * kSec, 11 * kSec + kSec / 2}},
                            10 * kSec, 12 * kSec, clip, &error))
      << error.toStdString();
  auto r = media::FrameReader::open(clip);
  ASSERT_TRUE(r);
  EXPECT_EQ(numberAt(*r, 0.35), 103);
  EXPECT_EQ(numberAt(*r, 0.85), 106) << "the hole keeps the last picture of the first file";
  EXPECT_EQ(numberAt(*r, 1.25), 202);
}

TEST(VideoWriter, AFirstPictureAfterTheStartLeavesTheStartEmptyAndTheLengthWhole) {
  // Times are from the file's start: a first picture at 0.4 s is shown from
  // 0.4 s in a file as long as its end says.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("late.mp4");
  auto w = media::VideoWriter::create(path, kVideoSize, media::EncodeSettings{});
  ASSERT_TRUE(w);
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(w->append(pattern::image(kVideoSize, 7 + k), kSec * 4 / 10 + std::int64_t(k) * kSec / 10));
  ASSERT_TRUE(w->finish(kSec));
  const auto info = media::probe(path);
  ASSERT_TRUE(info);
  EXPECT_NEAR(info->duration, 1.0, 0.01);
  auto r = media::FrameReader::open(path);
  ASSERT_TRUE(r);
  double shownAt = -1;
  EXPECT_EQ(numberAt(*r, 0.55, &shownAt), 8);
  EXPECT_NEAR(shownAt, 0.5, 0.01);
  EXPECT_EQ(numberAt(*r, 0.95), 9);
}
