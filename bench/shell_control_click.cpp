// A Control-click on another application's button, from the click posted to
// the application's answer, with the real ostrevin running, with only its
// main thread stopped (traced and interrupted: its input thread runs on),
// with ostrevin stopped in its tracks (SIGSTOP: its threads answer nothing),
// and with no ostrevin at all. A click must never wait on ostrevin's main
// thread, so the first two ratios against the click without ostrevin should
// stay near 1; a click held for ostrevin shows as a ratio far above it, and
// one that is never let go as clicks that never arrive in time. Holding back
// a Control-click to see whether it becomes a drag needs a live process to
// let it go, so a wholly stopped ostrevin holds it while an idle drag may start.
//
// Runs on a private Xvfb (no window manager) that it starts and stops itself,
// with the test application's window at its own place.

#include "BenchHelper.h"

#include "platform/Input.h"
#include "platform/linux/LinuxPlatform.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int kLaunchBoundMs = 30000;  // ostrevin's launch sequence
constexpr int kClickBoundMs = 1000;    // a click that has not arrived by then is held
constexpr int kStopBoundMs = 3000;
// The test application's window stands at (100, 100) without a window
// manager; its button "Press Me" at (200, 30), 120 by 40, inside it.
const QPointF kButton(100 + 260, 100 + 50);

std::unique_ptr<BenchHelper> testApp;
std::optional<double> withoutMs;  // the median click without ostrevin

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int unusedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// The real ostrevin, kept away from the user's folders and board.
class Ostrevin {
 public:
  Ostrevin() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      env.insert(QString::fromLatin1(name), home_.filePath(QString::fromLatin1(name)));
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("KESP_BOARD_PORT"), QString::number(unusedPort()));
    env.insert(QStringLiteral("KESP_HOME"), home_.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("KESP_NO_PROMPT"), QStringLiteral("1"));
    process_.setProcessEnvironment(env);
    process_.setReadChannel(QProcess::StandardError);
    process_.start(QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"), {});
    process_.waitForStarted(kLaunchBoundMs);
  }
  ~Ostrevin() {
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
    process_.terminate();
    if (!process_.waitForFinished(kStopBoundMs)) {
      process_.kill();
      process_.waitForFinished(kStopBoundMs);
    }
  }
  // Up, with its watch on the keyboard and the mouse.
  bool watching() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kLaunchBoundMs && process_.state() == QProcess::Running) {
      errors_ += process_.readAllStandardError();
      if (errors_.contains("ostrevin: server ") && errors_.contains("ostrevin: global shortcuts")) return true;
      process_.waitForReadyRead(100);
    }
    std::fprintf(stderr, "ostrevin: state %d, exit %d, %s\n%s\n", int(process_.state()), process_.exitCode(),
                 qPrintable(process_.errorString()), errors_.constData());
    return false;
  }
  void stop() { ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP); }
  void resume() { ::kill(static_cast<pid_t>(process_.processId()), SIGCONT); }
  // Stops the main thread alone: a traced thread interrupted stops by itself.
  bool stopMainThread() {
    const auto pid = static_cast<pid_t>(process_.processId());
    if (::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) return false;
    int status = 0;
    traced_ = ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) == 0 && ::waitpid(pid, &status, __WALL) == pid;
    if (!traced_) ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    return traced_;
  }
  void resumeMainThread() {
    if (traced_) ::ptrace(PTRACE_DETACH, static_cast<pid_t>(process_.processId()), nullptr, nullptr);
    traced_ = false;
  }

 private:
  QTemporaryDir home_;
  QProcess process_;
  QByteArray errors_;
  bool traced_ = false;
};

// One Control-click on the button; how long until the application had it,
// or nothing when it did not come within the bound.
std::optional<double> controlClick() {
  platform::InputEvent e;
  e.location = kButton;
  e.flags = platform::flag::kControl;
  e.userData = 1;
  QElapsedTimer clock;
  clock.start();
  e.type = platform::EventType::leftMouseDown;
  platform::Input::shared().post(e);
  e.type = platform::EventType::leftMouseUp;
  platform::Input::shared().post(e);
  // The application also names the keys it gets (Control here).
  for (QByteArray answer = testApp->line(kClickBoundMs); !answer.isEmpty(); answer = testApp->line(kClickBoundMs)) {
    if (answer == "clicked") return static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (clock.elapsed() >= kClickBoundMs) break;
  }
  return std::nullopt;
}

// Clicks for the benchmark's iterations; the median and the held clicks as counters.
void clicks(benchmark::State& state, const char* ratioName) {
  std::vector<double> took;
  int held = 0;
  for (auto _ : state) {
    const std::optional<double> ms = controlClick();
    if (!ms) {
      ++held;
      state.SetIterationTime(kClickBoundMs / 1e3);
      // The late click still comes: it must not count for the next.
      for (QByteArray late = testApp->line(kStopBoundMs); !late.isEmpty() && late != "clicked"; late = testApp->line(kStopBoundMs)) {
      }
      continue;
    }
    took.push_back(*ms);
    state.SetIterationTime(*ms / 1e3);
  }
  const double m = median(took);
  state.counters["median_ms"] = m;
  state.counters["held_clicks"] = held;
  if (ratioName && withoutMs && *withoutMs > 0 && !took.empty()) state.counters[ratioName] = m / *withoutMs;
  if (!ratioName) withoutMs = m;
}

void BM_ControlClickWithoutOstrevin(benchmark::State& state) { clicks(state, nullptr); }

void BM_ControlClickWithOstrevinRunning(benchmark::State& state) {
  Ostrevin ostrevin;
  if (!ostrevin.watching()) {
    state.SkipWithError("ostrevin did not come up");
    return;
  }
  clicks(state, "ratio_to_without");
}

void BM_ControlClickWithOstrevinMainThreadStopped(benchmark::State& state) {
  Ostrevin ostrevin;
  if (!ostrevin.watching()) {
    state.SkipWithError("ostrevin did not come up");
    return;
  }
  if (!ostrevin.stopMainThread()) {
    state.SkipWithError("ostrevin's main thread could not be stopped");
    return;
  }
  clicks(state, "ratio_to_without");
  ostrevin.resumeMainThread();
}

void BM_ControlClickWithOstrevinStopped(benchmark::State& state) {
  Ostrevin ostrevin;
  if (!ostrevin.watching()) {
    state.SkipWithError("ostrevin did not come up");
    return;
  }
  ostrevin.stop();
  clicks(state, "ratio_to_without");
  ostrevin.resume();
}

BENCHMARK(BM_ControlClickWithoutOstrevin)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_ControlClickWithOstrevinRunning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_ControlClickWithOstrevinMainThreadStopped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ControlClickWithOstrevinStopped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  BenchDesk desk(QStringLiteral("1280x800x24"));
  if (!desk.ok()) return 1;
  platform::linux_x11::install();
  if (!platform::linux_x11::hasDisplay()) {
    std::fprintf(stderr, "the private display cannot be used\n");
    return 1;
  }
  testApp = std::make_unique<BenchHelper>(QStringLiteral(OSTREVIN_TESTAPP), QStringList{}, QStringList{"QT_QPA_PLATFORM=xcb"});
  if (!testApp->ok() || !testApp->line().startsWith("ready")) {
    std::fprintf(stderr, "the test application did not start\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  testApp.reset();
  return 0;
}
