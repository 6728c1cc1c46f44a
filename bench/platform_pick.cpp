// One pick as the pointing overlay makes it on every hover: the element at a
// position of another application, then what the pick reads of it (its
// text attributes and frame) and of its ancestors (role and title up to the
// application). Printed: accessibility calls and milliseconds per pick.
//
// Starts its own desktop: Xvfb, a session bus, the accessibility bus and
// the test application (OSTREVIN_TESTAPP, or the one built beside the
// benchmarks), and stops them at the end.

#include "platform/Accessibility.h"
#include "platform/linux/AtSpi.h"

#include "BenchHelper.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

using platform::ax::Element;
namespace ax = platform::ax;

constexpr int kStartTimeoutMs = BenchHelper::kStartTimeoutMs;
// The button of the test application, from its window's top-left corner.
const QPointF kButton(260, 50);

std::atomic<long> calls{0};

ax::Value read(const Element& e, const char* name) {
  ++calls;
  return ax::attribute(e, name);
}

Element app;
QPointF origin;

void BM_Pick(benchmark::State& state) {
  long total = 0;
  for (auto _ : state) {
    calls = 0;
    ++calls;
    Element hit = ax::elementAtPosition(app, origin + kButton);
    if (hit.isNull()) {
      state.SkipWithError("no element at the button");
      return;
    }
    for (const char* a : {ax::kRole, ax::kTitle, ax::kDescription, ax::kValue, ax::kPlaceholderValue, ax::kHelp,
                          ax::kPosition, ax::kSize}) {
      benchmark::DoNotOptimize(read(hit, a));
    }
    // The chain up to the application, with each ancestor's role and title.
    Element e = hit;
    for (int depth = 0; depth < 40; ++depth) {
      const ax::Value parent = read(e, ax::kParent);
      if (!std::holds_alternative<Element>(parent)) break;
      e = std::get<Element>(parent);
      const ax::Value role = read(e, ax::kRole);
      if (const auto* r = std::get_if<QString>(&role); r && *r == QLatin1String(ax::kApplicationRole)) break;
      benchmark::DoNotOptimize(read(e, ax::kTitle));
    }
    total += calls;
  }
  state.counters["calls/pick"] = benchmark::Counter(double(total) / double(state.iterations()));
}

BENCHMARK(BM_Pick)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The parts of a pick: the hit test alone, and one attribute read.
void BM_ElementAtPosition(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ax::elementAtPosition(app, origin + kButton));
}
void BM_ReadTitle(benchmark::State& state) {
  const Element hit = ax::elementAtPosition(app, origin + kButton);
  for (auto _ : state) benchmark::DoNotOptimize(ax::attribute(hit, ax::kTitle));
}
void BM_ReadRole(benchmark::State& state) {
  const Element hit = ax::elementAtPosition(app, origin + kButton);
  for (auto _ : state) benchmark::DoNotOptimize(ax::attribute(hit, ax::kRole));
}
BENCHMARK(BM_ElementAtPosition)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadTitle)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ReadRole)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  QCoreApplication qapp(argc, argv);
  benchmark::Initialize(&argc, argv);

  BenchDesk desk("1920x1080x24");
  if (!desk.ok() || !desk.startAccessibilityBus()) return 1;
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  BenchHelper target(benchTestApp(argv[0]), {});
  const QByteArray ready = target.line();
  if (!ready.startsWith("ready ")) {
    std::fprintf(stderr, "the test application did not start\n");
    return 1;
  }
  // Without a window manager the window stands where it asked to be.
  origin = QPointF(100, 100);

  auto service = platform::linux_x11::makeAtSpiAccessibility();
  ax::Accessibility::install(service.get());
  QDeadlineTimer deadline(kStartTimeoutMs);
  while (!deadline.hasExpired()) {
    app = ax::applicationElement(static_cast<std::int32_t>(target.pid()));
    if (!app.isNull() && !ax::elementAtPosition(app, origin + kButton).isNull()) break;
    QThread::msleep(50);
  }
  if (app.isNull()) {
    std::fprintf(stderr, "the test application exposes no elements\n");
    return 1;
  }
  ax::Accessibility::shared().setMessagingTimeout(app, ax::kDefaultMessagingTimeout);
  benchmark::RunSpecifiedBenchmarks();
  app = Element();
  ax::Accessibility::install(nullptr);
  return 0;
}
