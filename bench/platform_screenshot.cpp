// A 1920x1080 display screenshot: ours (shared memory with the X server)
// against `xwd -root`, and against a `memcpy` of the same bytes, in the same
// run, printed as ratios with the load average. The X server's copy into
// shared memory is the floor; the goal is at most 2x that `memcpy`, which
// leaves no room for a second full copy on our side. A frame at 60 Hz is
// 16.7 ms; the shot should take well under one.
//
// Runs on $BENCH_DISPLAY when set, else on a private Xvfb of 1920x1080 that
// it starts and stops itself.

#include "BenchLoad.h"
#include "platform/Screenshots.h"
#include "platform/linux/X11Desktop.h"

#include "BenchScreen.h"
#include "BenchTimes.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kToolTimeoutMs = 10000;
constexpr double kFrameMs = 1000.0 / 60.0;

QString display;
std::unique_ptr<platform::linux_x11::X11Desktop> desktop;

void BM_DisplayShot(benchmark::State& state) {
  const auto displays = desktop->displays();
  const platform::DisplayInfo d = displays.front();
  const QSize size = d.frame.size().toSize();
  for (auto _ : state) {
    platform::Shot shot = desktop->shootDisplay(d.id, {}, size);
    if (!shot.ok()) {
      state.SkipWithError("the display could not be captured");
      return;
    }
    benchmark::DoNotOptimize(shot.image.constBits());
  }
  state.counters["width"] = size.width();
  state.counters["height"] = size.height();
}

// The floor: one copy of a display's pixels (4 bytes each), into memory
// that was written before, as the X server's copy into the shared segment is.
void BM_MemcpyOfTheShot(benchmark::State& state) {
  const QSize size = desktop->displays().front().frame.size().toSize();
  const size_t bytes = static_cast<size_t>(size.width()) * static_cast<size_t>(size.height()) * 4;
  std::vector<char> from(bytes, 1), to(bytes, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

// The X server's own part: its copy of the same pixels into a shared segment
// of ours, with nothing done to them afterwards.
void BM_ServerCopyAlone(benchmark::State& state) {
  const QSize size = desktop->displays().front().frame.size().toSize();
  const std::size_t bytes = std::size_t(size.width()) * std::size_t(size.height()) * 4;
  xcb_connection_t* c = desktop->connection().get();
  const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  void* addr = id >= 0 ? ::shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
  if (addr == reinterpret_cast<void*>(-1)) {
    state.SkipWithError("no shared memory");
    return;
  }
  const std::uint32_t seg = xcb_generate_id(c);
  std::free(xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(id), 0)));
  ::shmctl(id, IPC_RMID, nullptr);
  for (auto _ : state) {
    std::free(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, desktop->connection().root(), 0, 0, static_cast<std::uint16_t>(size.width()),
                          static_cast<std::uint16_t>(size.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
        nullptr));
    benchmark::DoNotOptimize(addr);
  }
  xcb_shm_detach(c, seg);
  xcb_flush(c);
  ::shmdt(addr);
}

bool runTool(const QString& program, const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  p.setProcessEnvironment(env);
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

void BM_XwdRoot(benchmark::State& state) {
  for (auto _ : state) {
    if (!runTool(QStringLiteral("xwd"), {"-root", "-silent"})) {
      state.SkipWithError("xwd failed");
      return;
    }
  }
}

// What starting any program costs, to tell xwd's capture from its start.
void BM_ProgramStart(benchmark::State& state) {
  for (auto _ : state) {
    if (!runTool(QStringLiteral("/bin/true"), {})) {
      state.SkipWithError("/bin/true failed");
      return;
    }
  }
}

BENCHMARK(BM_DisplayShot)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ServerCopyAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MemcpyOfTheShot)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_XwdRoot)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ProgramStart)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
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
  const double ours = reporter.ms("BM_DisplayShot");
  const double xwd = reporter.ms("BM_XwdRoot");
  const double start = reporter.ms("BM_ProgramStart");
  const double floor = reporter.ms("BM_MemcpyOfTheShot");
  const double server = reporter.ms("BM_ServerCopyAlone");
  if (ours > 0 && floor > 0)
    std::printf("\ndisplay shot: ours %.2f ms, memcpy of its bytes %.2f ms: ratio %.2f (goal at most 2), load average %.2f\n"
                "the fourth byte made opaque by %s\n",
                ours, floor, ours / floor, loadAverage(),
                desktop->picturesOpaqueByServer() ? "the X server in its copy" : "a pass of ours after the copy");
  if (ours > 0 && server > 0 && floor > 0)
    std::printf("the X server's copy into the segment alone %.2f ms (%.2f x memcpy): ours adds %.2f ms (%.2f x memcpy)\n",
                server, server / floor, ours - server, (ours - server) / floor);
  if (ours > 0 && xwd > 0) {
    std::printf("\ndisplay shot: ours %.2f ms, xwd -root %.2f ms (%.2f ms without starting a program)\n", ours, xwd,
                xwd - start);
    std::printf("ratio xwd / ours: %.1f (%.1f without the program start); one frame at 60 Hz is %.1f ms: ours uses %.0f%% of it\n",
                xwd / ours, (xwd - start) / ours, kFrameMs, 100.0 * ours / kFrameMs);
  }
  desktop.reset();
  return 0;
}
