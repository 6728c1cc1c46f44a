// The board's pictures: decoding a 2880 x 1800 screenshot straight to a card's
// size against a full decode, a card's crop from the cache against a fresh
// crop, and drawing the marks of a 40-row list.

#include "board/window/BoardImages.h"
#include "board/window/BoardMarks.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>

namespace {

// Draws the same picture on each call, so the decode and crop benchmarks all work from the same
// input; they call it before their timed loops, which leaves the encoding out of the figures.
QByteArray screenshotJpeg() {
  QImage image(2880, 1800, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 2880, 1800);
  g.setColorAt(0, Qt::white);
  g.setColorAt(1, QColor(0x2B, 0x4F, 0xA8));
  p.fillRect(image.rect(), g);
  // The multipliers scatter the blocks while the moduli keep them inside the picture: x is at most
  // 2799 and 2799 + 80 = 2879, y at most 1749 and 1749 + 30 = 1779.
  for (int i = 0; i < 200; ++i) p.fillRect(QRect((i * 97) % 2800, (i * 53) % 1750, 80, 30), QColor(i, 80, 200 - i));
  // Painting has to end before the image is saved below.
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 85);
  return bytes;
}

const QUrl kShot(QStringLiteral("http://127.0.0.1:7790/__notes/p/web/file/0001.jpg"));

void DecodeForCard(benchmark::State& state) {
  const QByteArray jpeg = screenshotJpeg();
  for (auto _ : state) benchmark::DoNotOptimize(BoardImages::decode(jpeg, 600));
}
BENCHMARK(DecodeForCard)->Unit(benchmark::kMillisecond);

void DecodeFullSize(benchmark::State& state) {
  const QByteArray jpeg = screenshotJpeg();
  for (auto _ : state) benchmark::DoNotOptimize(BoardImages::decode(jpeg, std::nullopt));
}
BENCHMARK(DecodeFullSize)->Unit(benchmark::kMillisecond);

void CropFresh(benchmark::State& state) {
  // The fetch callback does nothing: the picture is handed to cropped() directly, so no board
  // needs to be running.
  BoardImages images([](const QUrl&, std::optional<int>, BoardImages::FetchDone) {});
  const QImage picture = *BoardImages::decode(screenshotJpeg(), 600);
  double x = 0;
  for (auto _ : state) {
    x = x > 0.9 ? 0 : x + 0.001;  // a new key each time
    benchmark::DoNotOptimize(images.cropped(picture, kShot, 600, QPointF(x, 0.4), 0.45, 1.6));
  }
}
BENCHMARK(CropFresh)->Unit(benchmark::kMicrosecond);

void CropCached(benchmark::State& state) {
  BoardImages images([](const QUrl&, std::optional<int>, BoardImages::FetchDone) {});
  const QImage picture = *BoardImages::decode(screenshotJpeg(), 600);
  // Makes the crop once untimed; the loop must repeat exactly these arguments, or it would time a
  // fresh crop.
  images.cropped(picture, kShot, 600, QPointF(0.3, 0.4), 0.45, 1.6);
  for (auto _ : state) benchmark::DoNotOptimize(images.cropped(picture, kShot, 600, QPointF(0.3, 0.4), 0.45, 1.6));
}
BENCHMARK(CropCached)->Unit(benchmark::kMicrosecond);

void MarksOfAListOf40Rows(benchmark::State& state) {
  QImage canvas(400, 40 * 28, QImage::Format_ARGB32_Premultiplied);
  // Built outside the loop so that only clearing and drawing are timed.
  const BMark marks[] = {BMark::status(QStringLiteral("todo")), BMark::status(QStringLiteral("progress")),
                         BMark::status(QStringLiteral("done")), BMark::kind(QStringLiteral("bug"))};
  for (auto _ : state) {
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    for (int row = 0; row < 40; ++row) {
      // Centred in a 28 pixel row: 7 + 14 + 7 here, 6 + 16 + 6 for the mark below.
      BoardMarks::draw(p, marks[row % 4], QRectF(8, row * 28 + 7, 14, 14));
      BoardMarks::paintPrioMark(p, QRectF(30, row * 28 + 6, 22, 16), row % 5);
    }
  }
}
BENCHMARK(MarksOfAListOf40Rows)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before the QGuiApplication, which picks its platform plugin as it is constructed;
  // offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
