// What Replay costs, as ratios against ffmpeg in the same run:
//   1. the recorder's processor time over a changing, detailed 1920 × 1080
//      screen (a page scrolling) ÷ that of `ffmpeg -f x11grab` + libx264
//      ultrafast at the same size and rate (goal ≤ 0.35), ours and ffmpeg in
//      turn `rounds` times, the median round's ratio; each side a whole
//      program recording for the same seconds, its start and stop included;
//   2. the recorder's processor time per minute of a still screen, once it
//      runs (goal: near 0);
//   3. `ostrevin --frame` for a 6-frame sheet ÷ the ffmpeg command that makes
//      the same sheet (goal ≤ 0.5), on Replay's own clip and on an ordinary
//      1080p video whose key frames are seconds apart.
// Usage: bench_replay_media [seconds per recording run, default 20] [rounds, default 3]
//        bench_replay_media --sheet   (the sheet alone, 3.)
#include "BenchScreen.h"
#include "media/Replay.h"
#include "media/Video.h"
#include "platform/linux/LinuxPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace benchscreen;

constexpr double kRecorderGoal = 0.35;
constexpr double kSheetGoal = 0.5;

const char* verdict(double ratio, double goal) { return ratio >= 0 && ratio <= goal ? "met" : "not met"; }

// The recorder alone, in this (child) process. With `window`, it runs
// `seconds` after a first second and prints its processor time over those
// seconds (the cost of keeping up, start and stop left out); without, it runs
// `seconds` in all and its processor time is read by the parent as that of
// the whole program, start to exit, as ffmpeg's is.
// Without `window` it also prints where its processor time went: up to its
// first line of code (the program's own loading), the set-up, the recording
// seconds, and the stop.
int recordMode(int argc, char** argv, double seconds, bool withRecorder, bool window) {
  long faults = 0;
  auto cpuNow = [&faults] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    faults = u.ru_minflt + u.ru_majflt;
    return cpuSeconds(u);
  };
  const double loaded = cpuNow();
  QCoreApplication app(argc, argv);
  platform::linux_x11::install();
  QTemporaryDir dir;
  Replay r(dir.filePath(QStringLiteral("replay")));
  if (withRecorder) r.start();
  const double setUp = cpuNow();
  const long startFaults = faults;
  double cpu = 0;
  if (window) {
    cpu = cpuWhileRunning(app, seconds);
  } else {
    runFor(app, seconds);
  }
  const bool ran = r.running() || !withRecorder;
  const double recorded = cpuNow();
  const long during = faults - startFaults;
  r.stop();
  r.sync();
  const double stopped = cpuNow();
  if (window) {
    std::printf("%.4f\n", cpu);
  } else {
    std::printf("loading %.3f s, set-up %.3f s, recording %.3f s with %ld page faults, stop %.3f s\n", loaded,
                setUp - loaded, recorded - setUp, during, stopped - recorded);
  }
  return ran ? 0 : 1;
}

// The processor time of a recording child, start to exit, or -1; `split`
// gets its own account of where the time went.
double recorderCpu(const QString& self, double seconds, const QString& display, QByteArray* split) {
  return childCpu(self, {"--record", QString::number(seconds)}, {QStringLiteral("DISPLAY=") + display}, split);
}

// The processor time of a child over its seconds after the first, with the
// recorder or without it, or -1.
double windowCpu(const QString& self, double seconds, const QString& display, bool withRecorder) {
  QByteArray out;
  if (childCpu(self, {withRecorder ? "--still" : "--base", QString::number(seconds)},
               {QStringLiteral("DISPLAY=") + display}, &out) < 0)
    return -1;
  bool ok = false;
  const double v = out.trimmed().toDouble(&ok);
  return ok ? v : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// 1. and 2.: the recorder against ffmpeg's screen grab, and on a still screen.
int recordings(int argc, char** argv) {
  const double seconds = argc >= 2 ? std::max(5.0, std::atof(argv[1])) : 20.0;
  const int rounds = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 3;
  const QString self = QCoreApplication::applicationFilePath();

  QProcess xvfb;
  const QString display = startXvfb(xvfb);
  if (display.isEmpty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }

  // 1. A changing, detailed screen.
  std::vector<double> ours, theirs, ratios;
  {
    ScrollingPage page(display);
    for (int round = 0; round < rounds; ++round) {
      QByteArray split;
      const double a = recorderCpu(self, seconds, display, &split);
      QTemporaryDir dir;
      const double b = childCpu(QStringLiteral("ffmpeg"),
                                {"-loglevel", "error", "-y", "-f", "x11grab", "-framerate", "10", "-video_size",
                                 "1920x1080", "-draw_mouse", "1", "-i", display, "-t", QString::number(seconds), "-vf",
                                 "scale=960:540", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "10",
                                 "-b:v", "1500k", dir.filePath("ffmpeg.mp4")});
      if (a < 0 || b <= 0) {
        std::fprintf(stderr, "round %d: a recording failed (ours %.2f, ffmpeg %.2f)\n", round + 1, a, b);
        return 1;
      }
      std::printf("round %d: recorder %.2f s CPU (%s), ffmpeg %.2f s CPU, ratio %.3f; load average %.2f\n", round + 1,
                  a, split.trimmed().constData(), b, a / b, loadAverage());
      std::fflush(stdout);
      ours.push_back(a);
      theirs.push_back(b);
      ratios.push_back(a / b);
    }
  }
  const double ratio = median(ratios);
  std::printf("recorder, detailed scrolling 1920x1080 screen, %.0f s x %d rounds: ostrevin %.2f s CPU, ffmpeg "
              "x11grab+x264 ultrafast %.2f s CPU (medians), ratio %.3f (goal <= %.2f: %s); load average %.2f\n",
              seconds, rounds, median(ours), median(theirs), ratio, kRecorderGoal, verdict(ratio, kRecorderGoal),
              loadAverage());

  // 2. A still screen.
  const double still = windowCpu(self, seconds, display, true);
  const double base = windowCpu(self, seconds, display, false);
  if (still < 0 || base < 0) {
    std::fprintf(stderr, "a still-screen run failed\n");
    return 1;
  }
  std::printf("recorder, still screen: %.3f s CPU per minute with the recorder, %.3f s without it: the recorder "
              "%.3f s per minute (goal: near 0)\n",
              still * 60.0 / seconds, base * 60.0 / seconds, (still - base) * 60.0 / seconds);
  std::fflush(stdout);
  xvfb.terminate();
  xvfb.waitForFinished(3000);

  return 0;
}

// 3. A 6-frame sheet, ours and ffmpeg's in turn, five times each, of two
// clips: one as Replay records it (960 × 540, a key frame every second, the
// six times on key frames: a detailed page scrolling under a moving box),
// and an ordinary 1080p video of 30 frames a second with reordered frames
// and a key frame every 8 s, its six times between key frames.
struct SheetClip {
  const char* name;
  QString path;
  QString range;     // ours: "t0-t1"
  QString from;      // ffmpeg: -ss
  QString everyOne;  // ffmpeg: the fps filter's rate, one frame per step
};

bool replayClip(const QString& clip) {
  auto w = media::VideoWriter::create(clip, QSize(960, 540), media::EncodeSettings{});
  if (!w) return false;
  for (int k = 0; k < 100; ++k) {
    QImage img(960, 540, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < img.width(); ++x) row[x] = 0xff000000u | pagePixel(x + 480, y + k * 9, 4);
    }
    QPainter p(&img);
    p.fillRect(k * 9, 100, 80, 300, QColor::fromHsv((k * 7) % 360, 200, 200));
    p.end();
    w->append(img, std::int64_t(k) * 100000);
  }
  return w->finish(10000000);
}

bool ordinaryClip(const QString& clip) {
  QProcess p;
  p.setStandardOutputFile(QProcess::nullDevice());
  p.start(QStringLiteral("ffmpeg"), {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
                                     "-t", "30", "-c:v", "libx264", "-preset", "veryfast", "-g", "240", "-keyint_min",
                                     "240", "-sc_threshold", "0", "-pix_fmt", "yuv420p", clip});
  return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

int sheetRatio(const SheetClip& c, const QTemporaryDir& dir) {
  const QString ostrevin = QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin");
  std::vector<double> a, b, wa, wb;
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer t;
    t.start();
    a.push_back(childCpu(ostrevin, {"--frame", c.path, c.range, dir.filePath(QStringLiteral("ours.png"))}));
    wa.push_back(t.nsecsElapsed() / 1e9);
    t.restart();
    b.push_back(childCpu(QStringLiteral("ffmpeg"),
                         {"-loglevel", "error", "-y", "-ss", c.from, "-i", c.path, "-vf",
                          "fps=" + c.everyOne + ",scale=960:-2,tile=3x2:padding=6:margin=6", "-frames:v", "1",
                          dir.filePath(QStringLiteral("ffmpeg.png"))}));
    wb.push_back(t.nsecsElapsed() / 1e9);
  }
  if (*std::min_element(a.begin(), a.end()) < 0 || *std::min_element(b.begin(), b.end()) < 0) {
    std::fprintf(stderr, "a sheet of the %s could not be made\n", c.name);
    return 1;
  }
  std::printf("--frame 6-frame sheet, %s: ostrevin %.3f s CPU (%.3f s wall), ffmpeg %.3f s CPU (%.3f s wall), "
              "CPU ratio %.3f, wall ratio %.3f (goal <= %.1f: %s); load average %.2f\n",
              c.name, median(a), median(wa), median(b), median(wb), median(a) / median(b), median(wa) / median(wb),
              kSheetGoal, verdict(median(a) / median(b), kSheetGoal), loadAverage());
  std::fflush(stdout);
  return 0;
}

int sheetRatios() {
  QTemporaryDir dir;
  const SheetClip replay{"Replay's clip (key frames every 1 s, times on them)",
                         dir.filePath(QStringLiteral("replay.mp4")), "2-7", "2", "1"};
  const SheetClip ordinary{"an ordinary 1080p30 video (key frames every 8 s, times between them)",
                           dir.filePath(QStringLiteral("ordinary.mp4")), "2.5-22.5", "2.5", "1/4"};
  if (!replayClip(replay.path) || !ordinaryClip(ordinary.path)) {
    std::fprintf(stderr, "the clips could not be written\n");
    return 1;
  }
  return sheetRatio(replay, dir) || sheetRatio(ordinary, dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && QByteArray(argv[1]) == "--record") return recordMode(argc, argv, std::atof(argv[2]), true, false);
  if (argc >= 3 && QByteArray(argv[1]) == "--still") return recordMode(argc, argv, std::atof(argv[2]), true, true);
  // The same program without the recorder: what the rest of it costs.
  if (argc >= 3 && QByteArray(argv[1]) == "--base") return recordMode(argc, argv, std::atof(argv[2]), false, true);
  QCoreApplication app(argc, argv);
  const bool sheetOnly = argc >= 2 && QByteArray(argv[1]) == "--sheet";
  if (!sheetOnly && recordings(argc, argv) != 0) return 1;
  return sheetRatios();
}
