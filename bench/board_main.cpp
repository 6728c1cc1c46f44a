// The board's main area over a project of 2,000 and of 10,000 kesps, in the
// column and in the list layout: the time to the first paint, and the longest frame while
// scrolling through it. A frame is one wheel step
// over one scroll area and the repaint of the shown window that follows, as
// the window system gets it. It runs on a private Xvfb with openbox, as a
// person's window does (BENCH_OFFSCREEN=1: on the offscreen platform).

#include "../tests/board/FakeBoardWindowModel.h"
#include "BenchDesktop.h"
#include "BenchLoad.h"

#include "board/window/BoardViewsColumns.h"
#include "board/window/BoardViewsList.h"
#include "board/window/BoardViewsMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace {

constexpr int kScrollStep = 120;  // points per frame, a brisk wheel
constexpr QSize kWindow{1280, 820};

void fill(FakeBoardWindowModel& m, int kesps) {
  static const char* const statuses[] = {"backlog", "todo", "progress", "review", "done"};
  static const char* const tags[] = {"ui", "bug", "idea", "text"};
  for (int i = 1; i <= kesps; ++i) {
    BNote n;
    n.edit().id = i;
    n.edit().status = QString::fromLatin1(statuses[i % 5]);
    n.edit().priority = i % 5;
    n.edit().text = QStringLiteral("The menu button does not react on the %1th tap\nIt flickers and then nothing.").arg(i);
    n.edit().tag = QString::fromLatin1(tags[i % 4]);
    n.edit().screen = QStringLiteral("Menu");
    n.edit().area = QStringLiteral("Settings panel");
    n.edit().time = QStringLiteral("2025-03-04T10:20:30.456Z");
    if (i % 3 == 0) n.edit().comments = {BComment{}};
    m.notes_ << n;
  }
}

double ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// This thread's processor time: on a busy machine a frame's wall time also
// holds the time other programs had the processor; this is the frame's own.
double threadMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Counts the paints a widget gets, so a frame that painted nothing (a window
// that was never exposed, say) fails the run instead of passing as fast.
class PaintCount : public QObject {
 public:
  explicit PaintCount(QWidget* w) { w->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// How long a shown window may take to be mapped and exposed.
constexpr int kExposeBoundMs = 10000;

// The window as a person sees it: shown, mapped by the window manager and
// exposed, with its backing store painted.
void showPainted(QWidget& top) {
  top.show();
  QElapsedTimer t;
  t.start();
  while (!(top.windowHandle() && top.windowHandle()->isExposed()) && t.elapsed() < kExposeBoundMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
}

struct Frames {
  double longest = 0;
  double longestCpu = 0;
  double total = 0;
  int count = 0;
  bool blank = false;  // some frame painted nothing
};

// Scrolls `bar` from its top to its bottom, kScrollStep a frame, as a wheel
// over that one scroll area does. A frame is the scroll and the window's
// repaint that follows it: what the window system would show next, painting
// only what the scroll left out of date, as the running window does.
void scrollThrough(QScrollBar* bar, QWidget* painted, Frames& out, int maxFrames) {
  PaintCount paints(painted);
  bar->setValue(0);
  QCoreApplication::sendPostedEvents();
  for (int frame = 1; frame <= maxFrames && bar->value() < bar->maximum(); ++frame) {
    const int before = paints.paints;
    QElapsedTimer t;
    t.start();
    const double cpu = threadMs();
    bar->setValue(bar->value() + kScrollStep);
    QCoreApplication::sendPostedEvents();
    const double f = ms(t);
    out.longest = std::max(out.longest, f);
    out.longestCpu = std::max(out.longestCpu, threadMs() - cpu);
    out.total += f;
    ++out.count;
    if (paints.paints == before) out.blank = true;
  }
}

void report(benchmark::State& state, const Frames& f) {
  if (f.blank || f.count == 0) state.SkipWithError("a scroll step painted nothing");
  state.counters["longest_frame_ms"] = f.longest;
  state.counters["longest_frame_cpu_ms"] = f.longestCpu;
  state.counters["mean_frame_ms"] = f.count ? f.total / f.count : 0;
  state.counters["frames"] = f.count;
  state.counters["load_average"] = loadAverage();
}

void BM_MainColumns(benchmark::State& state) {
  for (auto _ : state) {
    FakeBoardWindowModel m;
    fill(m, static_cast<int>(state.range(0)));
    QElapsedTimer t;
    t.start();
    BoardMain main(m);
    main.resize(kWindow);
    QPixmap first = main.grab();
    benchmark::DoNotOptimize(first);
    state.counters["first_paint_ms"] = ms(t);
    showPainted(main);
    // One column at a time, each from its top to its bottom: the pointer
    // rests over one column and only that one scrolls.
    Frames frames;
    for (ColumnView* c : main.columns()->openColumns())
      scrollThrough(c->list()->verticalScrollBar(), c->list()->viewport(), frames, 400);
    report(state, frames);
  }
}
BENCHMARK(BM_MainColumns)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MainList(benchmark::State& state) {
  for (auto _ : state) {
    FakeBoardWindowModel m;
    fill(m, static_cast<int>(state.range(0)));
    m.layout_ = QStringLiteral("list");
    QElapsedTimer t;
    t.start();
    BoardMain main(m);
    main.resize(kWindow);
    QPixmap first = main.grab();
    benchmark::DoNotOptimize(first);
    state.counters["first_paint_ms"] = ms(t);
    showPainted(main);
    Frames frames;
    scrollThrough(main.list()->verticalScrollBar(), main.list()->viewport(), frames, 800);
    report(state, frames);
  }
}
BENCHMARK(BM_MainList)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  const BenchDesktop desktop(home.path());
  if (!desktop.ok()) return 1;
  QApplication app(argc, argv);
  std::printf("on %s (load average %.1f)\n", desktop.name(), loadAverage());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
