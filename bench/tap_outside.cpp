// A Control tap as a person makes it, measured from outside the program:
// from the XTEST release of the key to the overlay panel's map and its first
// drawing, both as the X server reports them (MapNotify and Damage). The real
// ostrevin runs on a private Xvfb (1920x1080) with openbox, a session and an
// accessibility bus, over the test application. Each round launches ostrevin
// afresh and taps several times, so the first taps after a launch are
// measured as well as later ones, and then taps after idle pauses: one
// longer than the recording's ink panel stays ready after a Control press
// (5 s), and a longer one, as a person taps now and then. Beside each tap: the program's page faults and
// processor time during it, the X server's processor time, and how long
// the program's main thread and the X server waited for a processor while
// ready to run (from the press to the first frame seen: the press begins
// the tap's work), read from /proc; the load average beside every figure.
//
// BENCH_PAUSES and BENCH_BUSY_CORES (below) set the pauses and the busy
// processors beside the taps.
//
// Goal: every tap, the first after a launch and those after a pause included,
// shows the overlay's first frame within one frame at 60 Hz (16.7 ms), and
// the median tap within half of one (8.3 ms).
//
// Usage: bench_tap_outside [launches (5)] [taps per launch (5)]
// BENCH_BEFORE names another build's program: launches then alternate
// between it and this build's, and each gets its own figures, side by side
// from one run. BENCH_FRAMES names a folder where each tap's first frame is
// kept as a PNG (before-launchN-tapM.png, this-launchN-tapM.png).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "BenchOutside.h"

namespace {

using namespace outside;

constexpr int kSettleAfterLaunchMs = 2000;  // a person's first tap comes no sooner
constexpr int kBetweenTapsMs = 800;
// The idle pauses before the last taps of a launch: longer than the ink
// panel a Control press shows stays ready (5 s), then longer again, up to
// the minutes between a person's taps in which the system pages out and
// cools what the tap needs. BENCH_PAUSES names others ("6,20": seconds).
const std::vector<int> kIdlePausesMs = [] {
  std::vector<int> ms;
  const QString named = qEnvironmentVariable("BENCH_PAUSES");
  for (const QString& s : named.split(u',', Qt::SkipEmptyParts))
    if (s.toInt() > 0) ms.push_back(s.toInt() * 1000);
  if (named.isEmpty()) ms = {6000, 20000, 60000, 300000};
  return ms;
}();
const int kIdlePauses = int(kIdlePausesMs.size());
// Processors kept busy beside the taps, as on a desktop where a build or a
// browser runs: BENCH_BUSY_CORES (4 unless set).
const int kBusyCores = qEnvironmentVariableIsSet("BENCH_BUSY_CORES") ? qEnvironmentVariableIntValue("BENCH_BUSY_CORES") : 4;
constexpr int kHeldMs = 80;  // how long a person's tap holds the key down
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr double kMedianFrameMs = kFrameMs / 2;
constexpr xcb_keysym_t kControlL = 0xffe3;
constexpr xcb_keysym_t kEscape = 0xff1b;

struct Tap {
  double mapMs = 0, frameMs = 0, cpuMs = 0, serverMs = 0, waitedMs = 0, serverWaitedMs = 0;
  long faults = 0, serverFaults = 0;
};

// How long a process's main thread has waited for a processor while ready
// to run, so far (ms): /proc/<pid>/schedstat holds the time on a processor,
// the time waiting for one (ns) and the number of turns.
double waitedForProcessor(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/schedstat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> times = f.readAll().trimmed().split(' ');
  return times.size() >= 2 ? double(times[1].toLongLong()) / 1e6 : 0;
}

void summary(const char* what, const std::vector<Tap>& taps) {
  std::vector<double> frame, map, cpu, server, faults, serverFaults, waited, serverWaited;
  for (const Tap& t : taps) {
    waited.push_back(t.waitedMs);
    serverWaited.push_back(t.serverWaitedMs);
    frame.push_back(t.frameMs);
    map.push_back(t.mapMs);
    cpu.push_back(t.cpuMs);
    server.push_back(t.serverMs);
    faults.push_back(double(t.faults));
    serverFaults.push_back(double(t.serverFaults));
  }
  if (frame.empty()) return;
  std::printf("%-28s release -> first frame: median %6.1f ms, p90 %6.1f, worst %6.1f (map: median %5.1f) | "
              "faults median %5.0f, processor median %5.1f ms, X server %5.1f ms and %5.0f faults; waited for a processor: "
              "main thread median %4.1f ms (worst %4.1f), X server median %4.1f ms (worst %4.1f) (%zu taps, load %.2f)\n",
              what, percentile(frame, 0.5), percentile(frame, 0.9), *std::max_element(frame.begin(), frame.end()),
              percentile(map, 0.5), percentile(faults, 0.5), percentile(cpu, 0.5), percentile(server, 0.5), percentile(serverFaults, 0.5),
              percentile(waited, 0.5), *std::max_element(waited.begin(), waited.end()), percentile(serverWaited, 0.5),
              *std::max_element(serverWaited.begin(), serverWaited.end()), frame.size(),
              loadAverage());
}

}  // namespace

int main(int argc, char** argv) {
  clockTimer.start();
  // Each tap's line as it is measured, also into a file: a run lasts many minutes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QCoreApplication app(argc, argv);
  const int launches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int tapsPerLaunch = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  outside::Desk desk(kBusyCores);
  if (!desk.up()) return 1;
  outside::Watcher& watcher = *desk.watcher;

  struct Measured {
    QString program;
    // One row per tap of a launch; the last ones are the taps after the idle pauses.
    std::vector<std::vector<Tap>> byIndex;
    int missed = 0;
  };
  std::vector<Measured> programs;
  if (qEnvironmentVariableIsSet("BENCH_BEFORE")) programs.push_back({qEnvironmentVariable("BENCH_BEFORE"), {}, 0});
  programs.push_back({QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"), {}, 0});
  for (Measured& m : programs) m.byIndex.resize(static_cast<std::size_t>(tapsPerLaunch + kIdlePauses));
  const qint64 serverPid = desk.serverPid();
  for (int launch = 0; launch < launches * int(programs.size()); ++launch) {
    Measured& measured = programs[std::size_t(launch) % programs.size()];
    const QString& program = measured.program;
    auto& byIndex = measured.byIndex;
    int& missed = measured.missed;
    std::printf("launch %d: %s\n", launch + 1, qPrintable(program));
    QTemporaryDir home;
    QProcess ostrevin;
    if (!outside::launch(ostrevin, program, outside::launchEnv(desk.env, home))) return 1;
    QThread::msleep(kSettleAfterLaunchMs);
    const qint64 pid = ostrevin.processId();
    for (int i = 0; i < tapsPerLaunch + kIdlePauses; ++i) {
      if (i >= tapsPerLaunch) QThread::msleep(static_cast<unsigned long>(kIdlePausesMs[i - tapsPerLaunch] - kBetweenTapsMs));
      watcher.watchPanels();
      const Usage before = usageOf(pid);
      const Usage serverBefore = usageOf(serverPid);
      const double waitedBefore = waitedForProcessor(pid);
      const double serverWaitedBefore = waitedForProcessor(serverPid);
      watcher.key(kControlL, true);
      QThread::msleep(kHeldMs);
      // Timed from before the release is sent: this program may lose the
      // processor as it sends it, and the person's wait begins all the same.
      const double released = nowMs();
      watcher.key(kControlL, false);

      const auto seen = watcher.awaitFrame(released);
      const Usage after = usageOf(pid);
      const Usage serverAfter = usageOf(serverPid);
      const double waited = waitedForProcessor(pid) - waitedBefore;
      const double serverWaited = waitedForProcessor(serverPid) - serverWaitedBefore;
      if (!seen) {
        ++missed;
        std::fprintf(stderr, "launch %d tap %d: no overlay frame within %d ms\n", launch + 1, i + 1, kFrameBoundMs);
      } else {
        Tap t{seen->mapped - released, seen->drawn - released, after.cpuMs - before.cpuMs,
              serverAfter.cpuMs - serverBefore.cpuMs, waited, serverWaited, after.faults - before.faults,
              serverAfter.faults - serverBefore.faults};
        byIndex[std::size_t(i)].push_back(t);
        // The first frame as the server shows it, read at once (nothing else
        // draws on the panel until the pointer's first look-up has ended),
        // for comparing two builds' frames pixel for pixel.
        if (qEnvironmentVariableIsSet("BENCH_FRAMES")) {
          const QString name = QStringLiteral("%1/%2-launch%3-tap%4.png")
                                   .arg(qEnvironmentVariable("BENCH_FRAMES"),
                                        std::size_t(launch) % programs.size() == programs.size() - 1 ? "this" : "before")
                                   .arg(launch / int(programs.size()) + 1)
                                   .arg(i + 1);
          watcher.picture(seen->panel).save(name);
        }
        const QByteArray pause = i >= tapsPerLaunch ? " (after a " + QByteArray::number(kIdlePausesMs[i - tapsPerLaunch] / 1000) + " s pause)" : QByteArray();
        std::printf("launch %d tap %d%s: map %.1f ms, first frame %.1f ms, %ld faults, %.0f ms processor, X server %.0f ms and "
                    "%ld faults; waited for a processor: main thread %.1f ms, X server %.1f ms (load %.2f)\n",
                    launch + 1, i + 1, pause.constData(), t.mapMs, t.frameMs, t.faults,
                    t.cpuMs, t.serverMs, t.serverFaults, t.waitedMs, t.serverWaitedMs, loadAverage());
      }
      QThread::msleep(300);
      watcher.key(kEscape, true);
      watcher.key(kEscape, false);
      if (!watcher.awaitUnmapped(kFrameBoundMs)) std::fprintf(stderr, "the overlay stayed after Escape\n");
      QThread::msleep(kBetweenTapsMs);
    }
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    stop(ostrevin);
    if (qEnvironmentVariableIsSet("BENCH_DEBUG")) {
      QFile log(home.filePath(QStringLiteral("ostrevin.log")));
      if (log.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : log.readAll().split('\n'))
          if (line.contains("timing")) std::fprintf(stderr, "  %s\n", line.constData());
      }
    }
    watcher.forget();
  }

  for (const Measured& m : programs) {
    const auto& byIndex = m.byIndex;
    std::printf("\n%s\nControl tap from outside (XTEST release -> MapNotify and first Damage), %d launches x %d taps "
                "and %d after idle pauses, %d processors kept busy, load average %.2f:\n",
                qPrintable(m.program), launches, tapsPerLaunch, kIdlePauses, kBusyCores, loadAverage());
    std::vector<Tap> firstThree, later, all;
    for (int i = 0; i < tapsPerLaunch; ++i) {
      const QByteArray label = QByteArray("tap ") + QByteArray::number(i + 1) + " after launch";
      summary(label.constData(), byIndex[std::size_t(i)]);
      auto& into = i < 3 ? firstThree : later;
      into.insert(into.end(), byIndex[std::size_t(i)].begin(), byIndex[std::size_t(i)].end());
    }
    std::vector<Tap> late;
    for (int p = 0; p < kIdlePauses; ++p) {
      const auto& row = byIndex[std::size_t(tapsPerLaunch + p)];
      const QByteArray label = "tap after a " + QByteArray::number(kIdlePausesMs[p] / 1000) + " s pause";
      summary(label.constData(), row);
      late.insert(late.end(), row.begin(), row.end());
    }
    summary("first three taps", firstThree);
    summary("later taps", later);
    for (const auto& row : byIndex) all.insert(all.end(), row.begin(), row.end());
    const auto judge = [](const char* what, const std::vector<Tap>& taps) {
      std::vector<double> frames;
      for (const Tap& t : taps) frames.push_back(t.frameMs);
      if (frames.empty()) return;
      const double worst = *std::max_element(frames.begin(), frames.end());
      std::printf("goal: first frame within %.1f ms, median within %.1f: %s: median %.1f %s, p90 %.1f %s, worst %.1f %s (load %.2f)\n",
                  kFrameMs, kMedianFrameMs, what, percentile(frames, 0.5), percentile(frames, 0.5) <= kMedianFrameMs ? "met" : "NOT met",
                  percentile(frames, 0.9), percentile(frames, 0.9) <= kFrameMs ? "met" : "NOT met", worst,
                  worst <= kFrameMs ? "met" : "NOT met", loadAverage());
    };
    judge("first three taps after a launch", firstThree);
    judge("taps after idle pauses", late);
    judge("every tap", all);
    std::printf("%d taps missed\n", m.missed);
  }

  return 0;
}
