// What the video under the pointer costs, as ratios measured in one run:
//   1. the video look-up at a tap (a player answering on the bus, the file's
//      facts read) ÷ the rest of a snapshot, whose bulk is the display shot
//      (a 1920 × 1080 Xvfb display captured through the X11 backend);
//   2. the grab (the exact frame and a 4 s clip cut from the file, both jobs)
//      ÷ the ffmpeg commands that make the same two things (goal ≤ 1).
#include "BenchScreen.h"
#include "BenchTimes.h"

#include "media/MediaGrab.h"
#include "media/MediaLookup.h"
#include "platform/MediaBus.h"
#include "platform/Screenshots.h"
#include "platform/linux/X11Desktop.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kToolTimeoutMs = 60000;
constexpr int kFps = 25;
constexpr double kMoment = 20.0;

QString display;
QString video;
QTemporaryDir* scratch = nullptr;
std::unique_ptr<platform::linux_x11::X11Desktop> desktop;

// A player on the bus that answers at once, as a live one does within its time-out.
class ReadyBus final : public platform::MediaBus {
 public:
  std::vector<QString> playersOf(std::int32_t) override { return {QStringLiteral("org.mpris.MediaPlayer2.bench")}; }
  bool hasName(const QString&) override { return true; }
  std::optional<platform::PlayerReading> read(const QString& name) override {
    platform::PlayerReading r;
    r.name = name;
    r.position = kMoment;
    r.length = 60.0;
    r.status = QStringLiteral("Paused");
    r.url = QStringLiteral("file://") + video;
    return r;
  }
};

bool runTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  p.start(program, args);
  if (!p.waitForStarted(kToolTimeoutMs)) return false;
  if (!p.waitForFinished(kToolTimeoutMs)) {
    p.kill();
    p.waitForFinished(kToolTimeoutMs);
    return false;
  }
  return p.exitCode() == 0;
}

void BM_LookUpAtTap(benchmark::State& state) {
  ReadyBus bus;
  platform::MediaBus::install(&bus);
  for (auto _ : state) {
    const auto m = mediaLookup(QStringLiteral("mpv"), 1, AXElement(), QPointF(), std::nullopt, std::nullopt);
    if (!m || !m->frame) {
      state.SkipWithError("the look-up found no frame");
      break;
    }
  }
  platform::MediaBus::install(nullptr);
}

void BM_SnapshotShot(benchmark::State& state) {
  const platform::DisplayInfo d = desktop->displays().front();
  const QSize size = d.frame.size().toSize();
  for (auto _ : state) {
    platform::Shot shot = desktop->shootDisplay(d.id, {}, size);
    if (!shot.ok()) {
      state.SkipWithError("the display could not be captured");
      return;
    }
    benchmark::DoNotOptimize(shot.image.constBits());
  }
}

void BM_Grab(benchmark::State& state) {
  MediaInfo m;
  m.source = QStringLiteral("mpv");
  m.via = QStringLiteral("mpris");
  m.file = video;
  m.time = kMoment;
  m.duration = 60.0;
  m.fps = kFps;
  m.frame = qint64(kMoment * kFps);
  for (auto _ : state) {
    const MediaGrab::Result r = MediaGrab::start(m, std::nullopt)->wait(MediaGrab::kSaveWait).result();
    if (!r.frame || !r.clip) {
      state.SkipWithError("the grab failed");
      return;
    }
  }
}

// The same two things with ffmpeg: the frame as a picture, the clip copied.
void BM_FfmpegSameCut(benchmark::State& state) {
  const QString frame = scratch->filePath("frame.png");
  const QString clip = scratch->filePath("clip.mp4");
  const auto [from, to] = MediaGrab::clipWindow(kMoment, 60.0);
  for (auto _ : state) {
    const bool ok = runTool("ffmpeg", {"-loglevel", "error", "-y", "-ss", QString::number(kMoment + 0.5 / kFps), "-i",
                                       video, "-frames:v", "1", frame}) &&
                    runTool("ffmpeg", {"-loglevel", "error", "-y", "-ss", QString::number(from), "-i", video, "-t",
                                       QString::number(to - from), "-c", "copy", clip});
    if (!ok) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
}

BENCHMARK(BM_LookUpAtTap)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_SnapshotShot)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Grab)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_FfmpegSameCut)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  QTemporaryDir dir;
  scratch = &dir;
  qputenv("XDG_CACHE_HOME", dir.filePath("cache").toUtf8());
  // A minute of 1280 × 720 at 25 frames a second, encoded as most files are.
  video = dir.filePath("minute.mp4");
  if (!runTool("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-f",
                          "lavfi", "-i", "sine=frequency=440", "-t", "60", "-c:v", "libx264", "-preset", "veryfast",
                          "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video})) {
    std::fprintf(stderr, "ffmpeg could not make the video\n");
    return 1;
  }
  std::unique_ptr<benchscreen::Xvfb> xvfb;
  display = qEnvironmentVariable("BENCH_DISPLAY");
  if (display.isEmpty()) {
    xvfb = std::make_unique<benchscreen::Xvfb>();
    display = xvfb->display();
    if (display.isEmpty()) {
      std::fprintf(stderr, "Xvfb did not start\n");
      return 1;
    }
  }
  desktop = platform::linux_x11::X11Desktop::open(display.toLatin1().constData());
  if (!desktop) {
    std::fprintf(stderr, "no display at %s\n", qPrintable(display));
    return 1;
  }
  BenchTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double lookUp = reporter.ms("BM_LookUpAtTap");
  const double shot = reporter.ms("BM_SnapshotShot");
  const double grab = reporter.ms("BM_Grab");
  const double ffmpeg = reporter.ms("BM_FfmpegSameCut");
  if (lookUp > 0 && shot > 0)
    std::printf("\nlook-up at a tap %.2f ms, the snapshot's display shot %.2f ms: ratio %.2f\n", lookUp, shot,
                lookUp / shot);
  if (grab > 0 && ffmpeg > 0)
    std::printf("grab (frame + clip) %.1f ms, ffmpeg doing the same %.1f ms: ratio %.2f (goal <= 1)\n", grab, ffmpeg,
                grab / ffmpeg);
  desktop.reset();
  return 0;
}
