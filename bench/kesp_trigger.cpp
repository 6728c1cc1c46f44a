// From the release of a Control tap to the real overlay's first frame,
// over the test application on Xvfb, split into the snapshot (the window
// under the pointer and the snapshot's record), the capture (the window's
// picture) and the overlay's show (made, shown, first paint). The person
// waits on all three: together they should stay within one frame at 60 Hz.
//
// Runs on a private Xvfb of 1920x1080 that it starts and stops itself.

#include "BenchScreen.h"

#include "app/AppDelegateKesp.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "capture/KespFlow.h"
#include "overlay/Overlay.h"
#include "platform/Defaults.h"
#include "platform/Windows.h"
#include "platform/linux/LinuxPlatform.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kFrameWaitMs = 2000;
constexpr double kFrameMs = 1000.0 / 60.0;

QElapsedTimer clockTimer;
double nowMs() { return clockTimer.nsecsElapsed() / 1e6; }

// The moments of one tap.
struct Marks {
  double released = 0, captureStart = 0, captureEnd = 0, overlayStart = 0, painted = 0;
};
Marks marks;

// Notes the first frame any window of ours paints after the overlay was made.
class FirstPaint : public QObject {
 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && marks.overlayStart > 0 && marks.painted == 0 && o->isWidgetType()) {
      marks.painted = nowMs();
    }
    return false;
  }
};

std::unique_ptr<KespFlow> flow;
std::unique_ptr<TapKey> tapKey;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

void BM_TapToOverlayFrame(benchmark::State& state) {
  std::vector<double> snapshot, capture, show, total;
  for (auto _ : state) {
    marks = {};
    platform::InputEvent down;
    down.type = platform::EventType::flagsChanged;
    down.keyCode = platform::key::kControl;
    down.flags = platform::modifierFlagOfKey(platform::key::kControl);
    down.timestamp = nowMs() / 1000.0;
    tapKey->handle(down);
    platform::InputEvent up = down;
    up.flags = 0;
    up.timestamp = down.timestamp + 0.05;
    marks.released = nowMs();
    tapKey->handle(up);
    QElapsedTimer wait;
    wait.start();
    while (marks.painted == 0 && wait.elapsed() < kFrameWaitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (marks.painted == 0) {
      state.SkipWithError("no overlay frame");
      return;
    }
    snapshot.push_back(marks.captureStart - marks.released);
    capture.push_back(marks.captureEnd - marks.captureStart);
    show.push_back(marks.painted - marks.overlayStart);  // made, shown and painted
    total.push_back(marks.painted - marks.released);
    state.PauseTiming();
    flow->cancelPointing();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    state.ResumeTiming();
  }
  state.counters["snapshot_ms"] = median(snapshot);
  state.counters["capture_ms"] = median(capture);
  state.counters["overlay_show_ms"] = median(show);
  state.counters["tap_to_frame_ms"] = median(total);
  state.counters["tap_to_frame_mean_ms"] = mean(total);
  // A busy machine now and then stalls one tap for tens of milliseconds:
  // the medians say what a tap takes, the mean shows the stalls.
  std::printf("tap to overlay frame, medians of %zu taps: snapshot %.2f ms, capture %.2f ms, overlay show %.2f ms; "
              "total %.2f ms (mean %.2f ms; one frame at 60 Hz is %.1f ms)\n",
              total.size(), median(snapshot), median(capture), median(show), median(total), mean(total), kFrameMs);
}

BENCHMARK(BM_TapToOverlayFrame)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  clockTimer.start();
  auto xvfb = std::make_unique<benchscreen::Xvfb>();
  if (xvfb->display().isEmpty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  qputenv("DISPLAY", xvfb->display().toLatin1());
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  platform::linux_x11::install();

  // The test application's window under the pointer.
  QProcess testApp;
  testApp.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  testApp.start(QStringLiteral(OSTREVIN_TESTAPP), {});
  if (!testApp.waitForStarted(kStartTimeoutMs) || !testApp.waitForReadyRead(kStartTimeoutMs)) {
    std::fprintf(stderr, "the test application did not start\n");
    return 1;
  }
  const QByteArray ready = testApp.readLine().trimmed();  // "ready <window id>"
  const auto window = platform::Windows::shared().window(ready.mid(6).toUInt());
  if (!window || !window->bounds) {
    std::fprintf(stderr, "the test window is not listed\n");
    return 1;
  }
  QProcess::execute(QStringLiteral("xdotool"), {"mousemove", QString::number(window->bounds->center().x()),
                                                QString::number(window->bounds->center().y())});

  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
  Defaults::setStandard(&defaults);
  Shortcuts shortcuts(defaults);
  tapKey = std::make_unique<TapKey>(defaults, shortcuts);
  KespFlow::Env env;
  env.capture = [](const std::shared_ptr<Snap>& snap, std::function<void()> done) {
    // The picture is taken before `capture` returns; its callback comes later.
    marks.captureStart = nowMs();
    snap->capture(std::move(done));
    marks.captureEnd = nowMs();
  };
  // The look-ups run behind the overlay; nobody waits on them.
  env.lookUp = [](const std::shared_ptr<Snap>&, std::function<void()> done) { done(); };
  // The real pointing overlay.
  const auto makeOverlay = kespFlowServices().makeOverlay;
  env.makeOverlay = [makeOverlay](std::shared_ptr<Snap> snap, bool live, std::function<void(std::optional<Picked>)> done) {
    marks.overlayStart = nowMs();
    return makeOverlay(std::move(snap), live, std::move(done));
  };
  flow = std::make_unique<KespFlow>(std::move(env));
  tapKey->onTap = [] { flow->optionTap(true); };
  FirstPaint firstPaint;
  app.installEventFilter(&firstPaint);
  // As the application does once it has launched.
  Overlay::preparePanels();

  benchmark::RunSpecifiedBenchmarks();

  flow.reset();
  tapKey.reset();
  Defaults::setStandard(nullptr);
  testApp.kill();
  testApp.waitForFinished(kStartTimeoutMs);
  xvfb.reset();
  return 0;
}
