// From Return in the note to the board's answer, for a kesp of a 2560 × 1440
// window picture with marks, through the kesp flow's save and a real board:
// awaiting the snapshot, building the body (scale, draw, JPEG, Base64) and
// posting it with the board storing it. Against cjpeg encoding the same
// picture alone, as a ratio.
#include "BenchBoard.h"
#include "capture/KespFlow.h"
#include "capture/Note.h"
#include "platform/Defaults.h"
#include "platform/Run.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kSaveTimeoutMs = 30000;
constexpr auto kCjpegLimit = std::chrono::seconds(20);
const QRectF kFrame(0, 0, 1280, 720);  // a 2x picture of a 1280 x 720 point window

QElapsedTimer clockTimer;
double nowMs() { return clockTimer.nsecsElapsed() / 1e6; }

QImage picture() {
  QImage img(2560, 1440, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&img);
  QLinearGradient g(0, 0, 2560, 1440);
  g.setColorAt(0, QColor(245, 246, 248));
  g.setColorAt(1, QColor(210, 220, 235));
  p.fillRect(img.rect(), g);
  std::uint32_t seed = 7;
  for (int y = 120; y < 1400; y += 28) {
    for (int x = 460; x < 2500; x += 9) {
      seed = seed * 1664525u + 1013904223u;
      if (seed % 3) p.fillRect(QRect(x, y, 6, 14), QColor(60 + seed % 80, 60, 70));
    }
  }
  return img;
}

Picked marks() {
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.point = QPointF(640, 360);
  pick.rect = QRectF(600, 340, 120, 40);
  pick.element = QStringLiteral("AXButton 'Pay'");
  pick.ink = {{{100, 100}, {140, 120}, {200, 180}, {260, 200}}};
  pick.boxes = {QRectF(300, 300, 200, 100), QRectF(800, 500, 160, 90)};
  return pick;
}


void BM_ReturnToBoardAnswer(benchmark::State& state) {
  if (!QFileInfo::exists(QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board"))) {
    state.SkipWithError("build the ostrevin-board target first");
    return;
  }
  QTemporaryDir dir;
  QDir(dir.path()).mkpath(QStringLiteral("shop"));
  {
    QProcess init;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESP_HOME"), dir.filePath(QStringLiteral("data")));
    init.setProcessEnvironment(env);
    init.setWorkingDirectory(dir.filePath(QStringLiteral("shop")));
    init.start(QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board"), {"init"});
    init.waitForFinished(kStartTimeoutMs);
  }
  BenchBoard board(dir.filePath(QStringLiteral("data")), kStartTimeoutMs);
  if (!board.port()) {
    state.SkipWithError("the board did not start");
    return;
  }
  qputenv("KESP_BOARD_PORT", QByteArray::number(board.port()));
  Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
  Defaults::setStandard(&defaults);

  double saveAt = 0, readyAt = 0, postAt = 0, answerAt = 0;
  double await = 0, build = 0, post = 0, total = 0;
  int n = 0;
  bool answered = false;
  KespFlow::Env env;
  env.post = [&](const QString& path, const QJsonObject& body, std::chrono::milliseconds timeout,
                 std::function<void(Result<QJsonObject>)> done) {
    if (!path.endsWith(QStringLiteral("/remember"))) postAt = nowMs();
    API::call(path, {}, body, timeout, std::move(done));
  };
  env.saveBar = [&](const QString&, bool, const QString&, qint64) {
    answerAt = nowMs();
    answered = true;
  };
  env.toast = [&](const QString& text, bool) {
    std::fprintf(stderr, "%s\n", qPrintable(text));
    answered = true;
  };
  KespFlow flow(std::move(env));

  const platform::RunningApp app{4242, QStringLiteral("Shop"), QStringLiteral("org.example.Shop"), true, {}};
  const QImage shot = picture();
  const Picked pick = marks();
  NoteInput input;
  input.project = QStringLiteral("shop");
  input.text = QStringLiteral("Total is wrong #bug");
  input.tag = QStringLiteral("bug");
  for (auto _ : state) {
    auto snap = Snap::make(app);
    snap->image = shot;
    snap->imageFrame = kFrame;
    snap->frame = kFrame;
    snap->title = QStringLiteral("Cart");
    answered = false;
    saveAt = nowMs();
    // The user typed while the jobs ended: the snapshot is complete at Return.
    snap->whenReady([&] { readyAt = nowMs(); });
    snap->finishOne();
    snap->finishOne();
    flow.save(snap, pick, input, snap);
    QElapsedTimer wait;
    wait.start();
    while (!answered && wait.elapsed() < kSaveTimeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!answered || answerAt == 0) {
      state.SkipWithError("the board did not store the kesp");
      return;
    }
    await += readyAt - saveAt;
    build += postAt - readyAt;
    post += answerAt - postAt;
    total += answerAt - saveAt;
    ++n;
  }
  Defaults::setStandard(nullptr);
  state.counters["await_ms"] = await / n;
  state.counters["build_ms"] = build / n;
  state.counters["post_store_ms"] = post / n;
  state.counters["return_to_answer_ms"] = total / n;

  // cjpeg encoding the same picture, at the size and quality of the marked shot.
  const QString cjpeg = QStandardPaths::findExecutable(QStringLiteral("cjpeg"));
  if (cjpeg.isEmpty()) return;
  const QImage scaled = jpeg::fitted(shot, kMarkedShot.maxWidth).convertToFormat(QImage::Format_RGB888);
  const QString ppm = dir.filePath(QStringLiteral("shot.ppm"));
  scaled.save(ppm, "PPM");
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const double a = nowMs();
    platform::runProcess(cjpeg, {"-quality", "85", "-outfile", dir.filePath(QStringLiteral("out.jpg")), ppm}, kCjpegLimit);
    best = std::min(best, nowMs() - a);
  }
  state.counters["cjpeg_ms"] = best;
  std::printf("Return to board answer: await %.2f ms, build %.2f ms, post and store %.2f ms; total %.2f ms\n"
              "cjpeg alone %.2f ms; body building / cjpeg = %.2f, whole save / cjpeg = %.2f\n",
              await / n, build / n, post / n, total / n, best, (build / n) / best, (total / n) / best);
}

BENCHMARK(BM_ReturnToBoardAnswer)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  clockTimer.start();
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
