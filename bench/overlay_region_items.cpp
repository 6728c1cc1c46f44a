// How many of a form's showing items one read of a dragged box finds within
// the overlay's budgets (a background pass of 1 s, the read at release of
// 0.06 s), on an idle machine and on one whose every core is busy.
// Printed: items found, the items there are (read without a budget), and
// their ratio.
//
// Starts its own desktop: Xvfb, a session bus, the accessibility bus and
// the test application (OSTREVIN_TESTAPP, or the one built beside the
// benchmarks), and stops them at the end.

#include "kesp/ContextAX.h"
#include "platform/Accessibility.h"
#include "platform/linux/AtSpi.h"

#include "BenchHelper.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#include <sys/prctl.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

namespace ax = platform::ax;

constexpr int kStartTimeoutMs = BenchHelper::kStartTimeoutMs;
// The test application's window, where it asks to stand without a window manager.
const QRectF kForm(100, 100, 480, 320);
constexpr double kUnbounded = 30.0;  // seconds: every item there is

AXElement app;
std::size_t present = 0;

// Every core kept busy while it lives.
class Load {
 public:
  explicit Load(bool on) {
    if (!on) return;
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      spinners_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~Load() {
    stop_ = true;
    for (auto& t : spinners_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

// Arguments: the budget in milliseconds, and 1 for a loaded machine.
void BM_RegionItems(benchmark::State& state) {
  const double budget = double(state.range(0)) / 1000;
  Load load(state.range(1) != 0);
  double found = 0;
  for (auto _ : state) found += double(axItems(kForm, app, {}, budget).size());
  const double perRead = found / double(state.iterations());
  state.counters["found"] = perRead;
  state.counters["present"] = double(present);
  state.counters["share"] = present ? perRead / double(present) : 0;
}
BENCHMARK(BM_RegionItems)
    ->ArgsProduct({{1000, 60}, {0, 1}})
    ->ArgNames({"budget_ms", "loaded"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  QCoreApplication qapp(argc, argv);
  benchmark::Initialize(&argc, argv);

  BenchDesk desk("1280x800x24");
  if (!desk.ok() || !desk.startAccessibilityBus()) return 1;
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  BenchHelper target(benchTestApp(argv[0]), {});
  if (!target.line().startsWith("ready ")) {
    std::fprintf(stderr, "the test application did not start\n");
    return 1;
  }
  auto service = platform::linux_x11::makeAtSpiAccessibility();
  ax::Accessibility::install(service.get());
  QDeadlineTimer deadline(kStartTimeoutMs);
  while (!deadline.hasExpired()) {
    app = ax::applicationElement(static_cast<std::int32_t>(target.pid()));
    if (app && !ax::elementAtPosition(app, kForm.center()).isNull()) break;
    QThread::msleep(50);
  }
  if (!app) {
    std::fprintf(stderr, "the test application exposes no elements\n");
    return 1;
  }
  ax::Accessibility::shared().setMessagingTimeout(app, ax::kDefaultMessagingTimeout);
  present = axItems(kForm, app, {}, kUnbounded).size();
  std::printf("items in the form: %zu\n", present);
  benchmark::RunSpecifiedBenchmarks();
  app = AXElement();
  ax::Accessibility::install(nullptr);
  return 0;
}
