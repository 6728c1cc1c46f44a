// Start-up of the tray application and its resident memory while idle, on a
// virtual X display with a tray: the time from starting ostrevin to its
// launch sequence's last line and to its icon sitting in the tray, and the
// resident set of an idle ostrevin a few seconds after launch.
#include "BenchTimes.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr int kStartBound = 10000;  // ms for Xvfb, the tray or ostrevin to come up
constexpr int kStopBound = 5000;
constexpr auto kPoll = 5ms;
constexpr auto kIdleBeforeMeasure = 3s;

void stop(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  if (!p.waitForFinished(kStopBound)) {
    p.kill();
    p.waitForFinished(kStopBound);
  }
}

template <typename F>
bool pollUntil(F done, int boundMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > boundMs) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

QString windowTree(const QString& display) {
  QProcess xwininfo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  xwininfo.setProcessEnvironment(env);
  xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
  if (!xwininfo.waitForFinished(kStopBound)) {
    stop(xwininfo);
    return {};
  }
  return QString::fromUtf8(xwininfo.readAllStandardOutput());
}

// Whether a window of `program` (its window class) sits in the tray.
bool iconInTray(const QString& display, const QString& program = QStringLiteral("ostrevin")) {
  const QString windowClass = QStringLiteral("(\"%1\" ").arg(program);
  const QStringList lines = windowTree(display).split(u'\n');
  const auto indent = [](const QString& l) {
    qsizetype n = 0;
    while (n < l.size() && l.at(n) == u' ') ++n;
    return n;
  };
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (!lines[i].contains(QStringLiteral("(\"panel\" \"trayer\")"))) continue;
    for (qsizetype j = i + 1; j < lines.size() && indent(lines[j]) > indent(lines[i]); ++j) {
      if (lines[j].contains(windowClass)) return true;
    }
  }
  return false;
}

// Xvfb and a tray, shared by all runs and stopped at exit.
struct Desktop {
  QProcess xvfb;
  QProcess tray;
  QString display;

  Desktop() {
    const QString xvfbPath = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (xvfbPath.isEmpty() || trayer.isEmpty()) return;
    for (int n = 151; n < 200; ++n) {
      const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
      if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) continue;
      xvfb.setStandardOutputFile(QProcess::nullDevice());
      xvfb.setStandardErrorFile(QProcess::nullDevice());
      xvfb.start(xvfbPath, {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
      if (xvfb.waitForStarted(kStartBound) &&
          pollUntil([&] { return QFile::exists(socket) || xvfb.state() != QProcess::Running; }, kStartBound) &&
          xvfb.state() == QProcess::Running) {
        display = QStringLiteral(":%1").arg(n);
        break;
      }
      stop(xvfb);
    }
    if (display.isEmpty()) return;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    tray.setProcessEnvironment(env);
    tray.setStandardOutputFile(QProcess::nullDevice());
    tray.setStandardErrorFile(QProcess::nullDevice());
    tray.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                        QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                        QStringLiteral("--height"), QStringLiteral("24")});
    if (!tray.waitForStarted(kStartBound) ||
        !pollUntil([&] { return windowTree(display).contains(QStringLiteral("\"trayer\")")); }, kStartBound)) {
      display.clear();
    }
  }
  ~Desktop() {
    stop(tray);
    stop(xvfb);
  }
};

std::unique_ptr<Desktop> sharedDesktop;

Desktop& desktop() {
  if (!sharedDesktop) sharedDesktop = std::make_unique<Desktop>();
  return *sharedDesktop;
}

int unusedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

struct Run {
  QTemporaryDir home;
  QProcess process;
  QByteArray errors;

  explicit Run(const QString& display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      env.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
    }
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("KESP_BOARD_PORT"), QString::number(unusedPort()));
    env.insert(QStringLiteral("KESP_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("KESP_NO_PROMPT"), QStringLiteral("1"));
    // A bus that is not there: no session bus is started on the display's behalf.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
    process.setProcessEnvironment(env);
    process.setReadChannel(QProcess::StandardError);
  }
  ~Run() {
    if (process.state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    stop(process);
  }
  void start(const QString& program = QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin")) { process.start(program, {}); }
  bool launched() {
    process.waitForReadyRead(2);
    errors += process.readAllStandardError();
    return errors.contains("ostrevin: server ");
  }
  std::optional<double> residentMiB() const {
    QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
    if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return std::nullopt;
  }
};

// Processor time (user and system, ms) and page faults of a running process
// so far, from /proc; what a launch costs whatever the machine's load.
struct ProcessCost {
  double cpuMs = 0;
  double faults = 0;
};
std::optional<ProcessCost> processCost(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return std::nullopt;
  // Fields after the name, counted from 3 (state): minflt is 10, majflt 12, utime 14, stime 15.
  const QList<QByteArray> f = text.mid(close + 2).split(' ');
  if (f.size() < 13) return std::nullopt;
  const double tick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return ProcessCost{(f[11].toDouble() + f[12].toDouble()) * tick, f[7].toDouble() + f[9].toDouble()};
}

// Starts `program` and waits for its icon in the tray: the time from the
// start, and the process's processor time and page faults at that moment.
// `launchMs` gets the time of ostrevin's last launch line when it came first.
bool launchToTray(benchmark::State& state, Desktop& d, const QString& program, const QString& windowClass,
                  ProcessCost& cost, double* launchMs) {
  Run run(d.display);
  QElapsedTimer clock;
  clock.start();
  run.start(program);
  std::optional<double> launched;
  const bool shown = pollUntil(
      [&] {
        if (launchMs && !launched && run.launched()) launched = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        return iconInTray(d.display, windowClass);
      },
      kStartBound);
  const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  const std::optional<ProcessCost> at = processCost(run.process.processId());
  if (!shown) {
    state.SkipWithError("the icon never reached the tray");
    return false;
  }
  state.SetIterationTime(elapsed);
  if (at) {
    cost.cpuMs += at->cpuMs;
    cost.faults += at->faults;
  }
  if (launchMs) {
    // The launch sequence ends after the icon is shown; wait for its line.
    if (!launched && pollUntil([&] { return run.launched(); }, kStartBound))
      launched = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    *launchMs += launched.value_or(0);
  }
  return true;
}

void reportCost(benchmark::State& state, const ProcessCost& cost) {
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = benchmark::Counter(cost.cpuMs / n);
  state.counters["faults"] = benchmark::Counter(cost.faults / n);
}

void BM_StartupToTrayShown(benchmark::State& state) {
  Desktop& d = desktop();
  if (d.display.isEmpty()) {
    state.SkipWithError("needs Xvfb, xwininfo and trayer");
    return;
  }
  double launchTotal = 0;
  ProcessCost cost;
  for (auto _ : state) {
    if (!launchToTray(state, d, QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"), QStringLiteral("ostrevin"), cost,
                      &launchTotal))
      return;
  }
  reportCost(state, cost);
  state.counters["launch_sequence_ms"] = benchmark::Counter(launchTotal / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StartupToTrayShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The reference: the smallest Qt tray application, started the same way
// and seen in the tray the same way.
void BM_MinimalTrayAppToTrayShown(benchmark::State& state) {
  Desktop& d = desktop();
  if (d.display.isEmpty()) {
    state.SkipWithError("needs Xvfb, xwininfo and trayer");
    return;
  }
  ProcessCost cost;
  for (auto _ : state) {
    if (!launchToTray(state, d, QStringLiteral(OSTREVIN_TRAY_REFERENCE), QStringLiteral("bench_tray_reference"), cost,
                      nullptr))
      return;
  }
  reportCost(state, cost);
}
BENCHMARK(BM_MinimalTrayAppToTrayShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IdleResidentMemory(benchmark::State& state) {
  Desktop& d = desktop();
  if (d.display.isEmpty()) {
    state.SkipWithError("needs Xvfb, xwininfo and trayer");
    return;
  }
  double rss = 0;
  for (auto _ : state) {
    Run run(d.display);
    run.start();
    if (!pollUntil([&] { return run.launched(); }, kStartBound)) {
      state.SkipWithError("ostrevin did not finish its launch sequence");
      return;
    }
    std::this_thread::sleep_for(kIdleBeforeMeasure);
    rss = run.residentMiB().value_or(0);
  }
  state.counters["rss_MiB"] = benchmark::Counter(rss);
}
BENCHMARK(BM_IdleResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  BenchTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.ms("BM_StartupToTrayShown");
  const double minimal = reporter.ms("BM_MinimalTrayAppToTrayShown");
  if (ours > 0 && minimal > 0) {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (std::fscanf(f, "%lf", &load) != 1) load = 0;
      std::fclose(f);
    }
    std::printf("\nlaunch to the icon in the tray: ostrevin %.1f ms, the smallest Qt tray application %.1f ms: "
                "ratio %.2f (goal at most 1.2), load average %.2f\n",
                ours, minimal, ours / minimal, load);
    const double oursCpu = reporter.counter("BM_StartupToTrayShown", "cpu_ms");
    const double minimalCpu = reporter.counter("BM_MinimalTrayAppToTrayShown", "cpu_ms");
    if (oursCpu > 0 && minimalCpu > 0)
      std::printf("processor time up to the icon: ostrevin %.0f ms, the smallest %.0f ms: ratio %.2f; page faults "
                  "%.0f against %.0f\n",
                  oursCpu, minimalCpu, oursCpu / minimalCpu, reporter.counter("BM_StartupToTrayShown", "faults"),
                  reporter.counter("BM_MinimalTrayAppToTrayShown", "faults"));
  }
  benchmark::Shutdown();
  sharedDesktop.reset();  // stop Xvfb and the tray while Qt is still up
  return 0;
}
