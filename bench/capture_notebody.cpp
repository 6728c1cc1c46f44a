// The kesp body for a 2560 × 1440 screenshot with marks: its steps (scaling,
// drawing the marks, JPEG encoding, Base64) and the whole, and our JPEG step
// against libjpeg-turbo's cjpeg on the same picture.
#include "kesp/Context.h"
#include "capture/Note.h"
#include "kesp/PicturesShrink.h"
#include "platform/Run.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Measures what it costs to turn one large screenshot into the picture data of a kesp, step by
// step and then as a whole. A synthetic screenshot is painted once and shared by the benchmarks,
// and a fixed set of marks goes to those that draw. Each step benchmark prepares its input before
// the timed loop, so that its figure leaves out the steps before it. The last benchmark runs the
// encoder and an external program in turn on the same pixels and reports ratios. The benchmarks
// register themselves before main, which sets up Qt and then runs them.
constexpr int kWidth = 2560, kHeight = 1440;
const QRectF kFrame(0, 0, 1280, 720);  // a 2× screenshot of a 1280 × 720 point window
// The limit handed to each cjpeg run, so that a hanging program cannot hold up the benchmark.
constexpr auto kCjpegLimit = std::chrono::seconds(20);

// Something like a real screen: panels, text-like noise and gradients, so
// that the encoder has detail to work on.
QImage screenshot() {
  QImage img(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&img);
  QLinearGradient g(0, 0, kWidth, kHeight);
  g.setColorAt(0, QColor(245, 246, 248));
  g.setColorAt(1, QColor(210, 220, 235));
  p.fillRect(img.rect(), g);
  p.fillRect(QRect(0, 0, kWidth, 90), QColor(40, 44, 52));
  p.fillRect(QRect(0, 90, 420, kHeight - 90), QColor(232, 234, 238));
  // The seed is fixed, so a build paints the same picture on every run and its times and JPEG
  // sizes can be compared. The generator relies on unsigned 32-bit wrap-around.
  std::uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int row = 0; row < 60; ++row)
    for (int word = 0; word < 24; ++word) {
      // The words stay inside the picture: the last column starts at 460 + 23 × 85 + 19 = 2434 at
      // most and is up to 74 wide, ending at 2508 of 2560; the last row ends at 130 + 59 × 21 + 11
      // = 1380 of 1440.
      const int x = 460 + word * 85 + static_cast<int>(next() % 20), y = 130 + row * 21;
      p.fillRect(QRect(x, y, 30 + static_cast<int>(next() % 45), 11), QColor(60 + static_cast<int>(next() % 60), 60, 70));
    }
  for (int i = 0; i < 12; ++i)
    p.fillRect(QRect(40, 130 + i * 60, 340, 40), QColor::fromHsv(static_cast<int>(next() % 360), 90, 220));
  return img;
}

// The marks are given in the points of kFrame, not in the picture's pixels, so they must stay
// within 1280 × 720. The rectangle is centred on the picked point.
Picked marks() {
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.point = QPointF(640, 360);
  pick.rect = QRectF(560, 330, 160, 60);
  pick.itemRects = {QRectF(300, 120, 200, 20), QRectF(300, 150, 180, 20), QRectF(300, 180, 220, 20)};
  pick.boxes = {QRectF(900, 500, 200, 120)};
  std::vector<QPointF> wave, loop;
  for (int i = 0; i <= 120; ++i) wave.push_back({250 + i * 6.0, 560 + 40 * std::sin(i / 9.0)});
  // 90 / 14.3 is about 6.29, just over a full turn of 6.28, so the stroke closes on itself.
  for (int i = 0; i <= 90; ++i) loop.push_back({1000 + 120 * std::cos(i / 14.3), 250 + 80 * std::sin(i / 14.3)});
  pick.ink = {wave, loop};
  return pick;
}

// Painted at the first call and kept, so later calls cost next to nothing inside a timed loop.
const QImage& picture() {
  static const QImage img = screenshot();
  return img;
}

void BM_Scaling(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(jpeg::fitted(picture(), kMarkedShot.maxWidth));
  // The label is plain text: 1440 × 2000 / 2560 = 1125. It has to be changed by hand when
  // kMarkedShot.maxWidth changes.
  state.SetLabel("2560x1440 -> 2000x1125");
}

// The same scaling row by row on one thread, as the plain picture is made.
void BM_ShrinkRows(benchmark::State& state) {
  const QSize size = jpeg::fittedSize(picture(), kMarkedShot.maxWidth);
  // Four bytes a pixel. The row and the scratch memory are kept across iterations, so their
  // allocation stays out of the time, while the shrinker's own setup, inside the loop, counts.
  std::vector<std::uint8_t> row(static_cast<size_t>(size.width()) * 4);
  std::vector<std::int16_t> scratch;
  for (auto _ : state) {
    const RowShrinker shrink(picture(), size);
    for (int y = 0; y < size.height(); ++y) shrink.row(y, row.data(), scratch);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetLabel("2560x1440 -> 2000x1125, one thread");
}

void BM_Drawing(benchmark::State& state) {
  const Picked pick = marks();
  for (auto _ : state) benchmark::DoNotOptimize(annotate(picture(), kFrame, pick));
  state.SetLabel("marks: element, ring, 3 items, box, 2 strokes");
}

void BM_JpegEncoding(benchmark::State& state) {
  const QImage scaled = jpeg::fitted(picture(), kMarkedShot.maxWidth);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto data = jpeg::encode(scaled, kMarkedShot.quality);
    // An encoding that yields nothing shows as 0 KiB in the counter.
    bytes = data ? static_cast<std::size_t>(data->size()) : 0;
    benchmark::DoNotOptimize(data);
  }
  state.counters["jpeg_KiB"] = static_cast<double>(bytes) / 1024;
}

void BM_Base64(benchmark::State& state) {
  const QByteArray data = *jpeg::encode(jpeg::fitted(picture(), kMarkedShot.maxWidth), kMarkedShot.quality);
  // The time covers the conversion to a QString as well as the Base64 itself, which makes 4
  // characters of every 3 bytes.
  for (auto _ : state) benchmark::DoNotOptimize(QString::fromLatin1(data.toBase64()));
}

// The body's two pictures as it makes them: marked (scaled, then marked, in
// kept memory) and plain (scaled row by row into the encoder).
void BM_MarkedPicture(benchmark::State& state) {
  const Picked pick = marks();
  for (auto _ : state) benchmark::DoNotOptimize(markedDataURL(picture(), kFrame, pick, kMarkedShot));
}

void BM_PlainPicture(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(jpegDataURL(picture(), kPlainShot.maxWidth, kPlainShot.quality));
}

void BM_NoteBody(benchmark::State& state) {
  platform::RunningApp app{1, "Shop", "org.chromium.Chromium", true, {}};
  auto snap = Snap::make(app);
  snap->image = picture();
  snap->imageFrame = kFrame;
  snap->frame = kFrame;
  snap->title = "Cart";
  const Picked pick = marks();
  NoteInput input;
  input.text = "Total is wrong";
  for (auto _ : state) benchmark::DoNotOptimize(noteBody(*snap, pick, input, std::nullopt));
  state.SetLabel("image (marked, 2000 wide) and imageFull (1440 wide)");
}

// Our JPEG encoding of the scaled picture against cjpeg encoding the same
// pixels at the same quality. cjpeg's time includes starting the program and
// reading the PPM file; its time for a 1 × 1 picture estimates that part, and
// `ours_over_cjpeg_net` leaves it out.
void BM_JpegVersusCjpeg(benchmark::State& state) {
  // 24-bit RGB has no alpha, which PPM cannot hold, so both encoders start from the same pixels.
  const QImage scaled = jpeg::fitted(picture(), kMarkedShot.maxWidth).convertToFormat(QImage::Format_RGB888);
  QTemporaryDir dir;
  const QString ppm = dir.filePath("shot.ppm");
  if (!scaled.save(ppm, "PPM")) {
    state.SkipWithError("cannot write the PPM picture");
    return;
  }
  const QString cjpeg = QStandardPaths::findExecutable("cjpeg");
  if (cjpeg.isEmpty()) {
    state.SkipWithError("cjpeg is not installed (libjpeg-turbo-progs)");
    return;
  }
  // The quality is written out here, apart from kMarkedShot.quality; the two must agree or the
  // ratios compare different work.
  const QStringList args{"-quality", "85", "-outfile", dir.filePath("out.jpg"), ppm};
  const QString tiny = dir.filePath("tiny.ppm");
  QImage(1, 1, QImage::Format_RGB888).save(tiny, "PPM");
  const QStringList tinyArgs{"-quality", "85", "-outfile", dir.filePath("tiny.jpg"), tiny};
  // Starts far above any real time, so the first iteration replaces it. The minimum is kept
  // because other load on the machine can only lengthen a run.
  double oursBest = 1e9, theirsBest = 1e9, fixedBest = 1e9;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(jpeg::encode(scaled, kMarkedShot.quality));
    const auto b = std::chrono::steady_clock::now();
    const platform::RunOutcome r = platform::runProcess(cjpeg, args, kCjpegLimit);
    const auto c = std::chrono::steady_clock::now();
    // Checked before the times are taken in, so a failed run, which may end early, cannot become
    // cjpeg's best time.
    if (!r.started || r.exitStatus != 0) {
      state.SkipWithError("cjpeg failed");
      return;
    }
    platform::runProcess(cjpeg, tinyArgs, kCjpegLimit);
    const auto d = std::chrono::steady_clock::now();
    oursBest = std::min(oursBest, std::chrono::duration<double, std::milli>(b - a).count());
    theirsBest = std::min(theirsBest, std::chrono::duration<double, std::milli>(c - b).count());
    fixedBest = std::min(fixedBest, std::chrono::duration<double, std::milli>(d - c).count());
  }
  state.counters["ours_ms"] = oursBest;
  state.counters["cjpeg_ms"] = theirsBest;
  state.counters["cjpeg_start_ms"] = fixedBest;
  state.counters["ours_over_cjpeg"] = oursBest / theirsBest;
  // With 20 ms for ours, 30 ms for cjpeg and 5 ms for its start, this gives 20 / 25 = 0.8, where
  // the plain ratio is 0.67. The floor of 0.001 ms keeps the divisor above zero if noise makes the
  // start look as long as the whole run.
  state.counters["ours_over_cjpeg_net"] = oursBest / std::max(theirsBest - fixedBest, 0.001);
}

BENCHMARK(BM_Scaling)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShrinkRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Drawing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncoding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkedPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoteBody)->Unit(benchmark::kMillisecond);
// The count is fixed because every iteration starts cjpeg twice, and the best of 15 is enough for
// a minimum.
BENCHMARK(BM_JpegVersusCjpeg)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  // Must come before QGuiApplication, which picks its platform plugin when constructed. Offscreen
  // lets the benchmark run without a display; a value already set is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
