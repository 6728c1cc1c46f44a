// The board's main area over a project of 2,000 kesps, in the column and in
// the list layout: the time to the first paint, and the longest frame while
// scrolling through it, on the offscreen platform.

#include "../tests/board/FakeBoardWindowModel.h"

#include "board/BoardViewsColumns.h"
#include "board/BoardViewsList.h"
#include "board/BoardViewsMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollBar>

namespace {

constexpr int kKesps = 2000;
constexpr int kScrollStep = 120;  // points per frame, a brisk wheel
constexpr QSize kWindow{1280, 820};

void fill(FakeBoardWindowModel& m) {
  static const char* const statuses[] = {"backlog", "todo", "progress", "review", "done"};
  static const char* const tags[] = {"ui", "bug", "idea", "text"};
  for (int i = 1; i <= kKesps; ++i) {
    BNote n;
    n.id = i;
    n.status = QString::fromLatin1(statuses[i % 5]);
    n.priority = i % 5;
    n.text = QStringLiteral("The menu button does not react on the %1th tap\nIt flickers and then nothing.").arg(i);
    n.tag = QString::fromLatin1(tags[i % 4]);
    n.screen = QStringLiteral("Menu");
    n.area = QStringLiteral("Settings panel");
    n.time = QStringLiteral("2025-03-04T10:20:30.456Z");
    if (i % 3 == 0) n.comments = {BComment{}};
    m.notes_ << n;
  }
}

double ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

template <class Scroll>
double longestFrame(QWidget& top, Scroll&& scroll) {
  double longest = 0;
  for (int frame = 0; scroll(frame); ++frame) {
    QElapsedTimer t;
    t.start();
    QPixmap shot = top.grab();
    benchmark::DoNotOptimize(shot);
    longest = std::max(longest, ms(t));
  }
  return longest;
}

void BM_MainColumns(benchmark::State& state) {
  for (auto _ : state) {
    FakeBoardWindowModel m;
    fill(m);
    QElapsedTimer t;
    t.start();
    BoardMain main(m);
    main.resize(kWindow);
    QPixmap first = main.grab();
    benchmark::DoNotOptimize(first);
    state.counters["first_paint_ms"] = ms(t);
    QList<QScrollBar*> bars;
    for (ColumnView* c : main.columns()->openColumns()) bars << c->list()->verticalScrollBar();
    state.counters["longest_frame_ms"] = longestFrame(main, [&](int frame) {
      bool moved = false;
      for (QScrollBar* b : bars) {
        const int v = frame * kScrollStep;
        if (v <= b->maximum()) {
          b->setValue(v);
          moved = true;
        }
      }
      return moved && frame < 400;
    });
  }
}
BENCHMARK(BM_MainColumns)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MainList(benchmark::State& state) {
  for (auto _ : state) {
    FakeBoardWindowModel m;
    fill(m);
    m.layout_ = QStringLiteral("list");
    QElapsedTimer t;
    t.start();
    BoardMain main(m);
    main.resize(kWindow);
    QPixmap first = main.grab();
    benchmark::DoNotOptimize(first);
    state.counters["first_paint_ms"] = ms(t);
    QScrollBar* bar = main.list()->verticalScrollBar();
    state.counters["longest_frame_ms"] = longestFrame(main, [&](int frame) {
      const int v = frame * kScrollStep;
      if (v > bar->maximum() || frame >= 800) return false;
      bar->setValue(v);
      return true;
    });
  }
}
BENCHMARK(BM_MainList)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
