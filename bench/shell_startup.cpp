// Start-up of the tray application and its resident memory while idle, on a
// virtual X display with a tray: the time from starting ostrevin to its
// launch sequence's last line and to its icon sitting in the tray (with the
// processor time, page faults and shared libraries up to the icon), beside
// the smallest Qt tray application started and seen the same way, and the
// resident set of an idle ostrevin a few seconds after launch.
#include "BenchResident.h"
#include "BenchTimes.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <unistd.h>

#include <xcb/xcb.h>

namespace {

using namespace std::chrono_literals;

constexpr int kStartBound = 10000;  // ms for Xvfb, the tray or ostrevin to come up
constexpr int kStopBound = 5000;
constexpr auto kPoll = 5ms;
// How often the tray is looked at while an icon is awaited: the error of a
// launch's time, the same for both programs.
constexpr auto kIconPoll = 1ms;
// Past the tap warm-up and the trim of the heaps after it, under load too.
constexpr auto kIdleBeforeMeasure = 6s;
// After a tap put away, past the trim of the heaps that follows it.
constexpr auto kIdleAfterTap = 4s;

void stop(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  if (!p.waitForFinished(kStopBound)) {
    p.kill();
    p.waitForFinished(kStopBound);
  }
}

template <typename F>
bool pollUntil(F done, int boundMs, std::chrono::milliseconds every = kPoll) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > boundMs) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

// The display's window tree read over a connection of the benchmark's own:
// an icon is in the tray when a window of its program's class lies under the
// tray's panel. One reading costs a few round trips (the requests of each
// level of the tree go out together), so a poll every few milliseconds sees
// the icon within that of its docking, where a run of `xwininfo` per poll
// took 100–200 ms on a busy machine.
class TrayWatch {
 public:
  explicit TrayWatch(const QString& display) : c_(xcb_connect(display.toLocal8Bit().constData(), nullptr)) {
    if (xcb_connection_has_error(c_) == 0) root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~TrayWatch() { xcb_disconnect(c_); }
  TrayWatch(const TrayWatch&) = delete;
  TrayWatch& operator=(const TrayWatch&) = delete;

  // Whether the tray's panel is up.
  bool trayUp() { return panel().has_value(); }

  // Whether a window of `program` (the instance part of its class) lies under the tray's panel.
  bool iconInTray(const QByteArray& program) {
    const std::optional<xcb_window_t> p = panel();
    if (!p) return false;
    for (const QByteArray& c : classesOf(below(*p)))
      if (c.left(c.indexOf('\0')) == program) return true;
    return false;
  }

 private:
  std::optional<xcb_window_t> panel() {
    if (!panel_ && root_ != XCB_NONE) {
      const std::vector<xcb_window_t> windows = below(root_);
      const std::vector<QByteArray> classes = classesOf(windows);
      for (std::size_t i = 0; i < windows.size(); ++i) {
        if (classes[i] == QByteArrayLiteral("panel\0trayer")) panel_ = windows[i];
      }
    }
    return panel_;
  }

  // Every window under `top`, level by level.
  std::vector<xcb_window_t> below(xcb_window_t top) {
    std::vector<xcb_window_t> all;
    std::vector<xcb_window_t> level{top};
    while (!level.empty()) {
      std::vector<xcb_query_tree_cookie_t> asked;
      asked.reserve(level.size());
      for (const xcb_window_t w : level) asked.push_back(xcb_query_tree(c_, w));
      std::vector<xcb_window_t> next;
      for (const xcb_query_tree_cookie_t cookie : asked) {
        xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c_, cookie, nullptr);
        if (!reply) continue;
        const xcb_window_t* kids = xcb_query_tree_children(reply);
        next.insert(next.end(), kids, kids + xcb_query_tree_children_length(reply));
        std::free(reply);
      }
      all.insert(all.end(), next.begin(), next.end());
      level = std::move(next);
    }
    return all;
  }

  // Each window's WM_CLASS as it stands: instance, a zero byte, class (the
  // last zero byte dropped); empty for a window without one.
  std::vector<QByteArray> classesOf(const std::vector<xcb_window_t>& windows) {
    std::vector<xcb_get_property_cookie_t> asked;
    asked.reserve(windows.size());
    for (const xcb_window_t w : windows)
      asked.push_back(xcb_get_property(c_, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256));
    std::vector<QByteArray> classes;
    classes.reserve(windows.size());
    for (const xcb_get_property_cookie_t cookie : asked) {
      xcb_get_property_reply_t* reply = xcb_get_property_reply(c_, cookie, nullptr);
      QByteArray value;
      if (reply) {
        value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
        std::free(reply);
      }
      if (value.endsWith('\0')) value.chop(1);
      classes.push_back(std::move(value));
    }
    return classes;
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_NONE;
  std::optional<xcb_window_t> panel_;
};

// Xvfb and a tray, shared by all runs and stopped at exit.
struct Desktop {
  QProcess xvfb;
  QProcess bus;
  QProcess tray;
  QString display;
  // The session bus's address; empty for a desktop without one.
  QString busAddress;
  std::unique_ptr<TrayWatch> watch;

  // A `screen` (as Xvfb takes it, "1280x800x24") with a tray, and a session
  // bus where `withBus` is set, as a person's desktop has.
  explicit Desktop(const QString& screen = QStringLiteral("1280x800x24"), bool withBus = false) {
    const QString xvfbPath = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (xvfbPath.isEmpty() || trayer.isEmpty()) return;
    for (int n = 151; n < 200; ++n) {
      const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
      if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) continue;
      xvfb.setStandardOutputFile(QProcess::nullDevice());
      xvfb.setStandardErrorFile(QProcess::nullDevice());
      xvfb.start(xvfbPath, {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"), screen,
                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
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
    if (withBus && !startBus(env)) {
      display.clear();
      return;
    }
    tray.setProcessEnvironment(env);
    tray.setStandardOutputFile(QProcess::nullDevice());
    tray.setStandardErrorFile(QProcess::nullDevice());
    tray.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                        QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                        QStringLiteral("--height"), QStringLiteral("24")});
    watch = std::make_unique<TrayWatch>(display);
    if (!tray.waitForStarted(kStartBound) || !pollUntil([&] { return watch->trayUp(); }, kStartBound)) {
      display.clear();
    }
  }
  ~Desktop() {
    watch.reset();
    stop(tray);
    stop(bus);
    stop(xvfb);
  }

 private:
  // A session bus of this desktop's own; the services it starts on demand
  // (the accessibility bus) end with it.
  bool startBus(QProcessEnvironment& env) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return false;
    bus.setProcessEnvironment(env);
    bus.setStandardErrorFile(QProcess::nullDevice());
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted(kStartBound)) return false;
    QByteArray said;
    pollUntil(
        [&] {
          bus.waitForReadyRead(0);
          said += bus.readAllStandardOutput();
          return said.contains('\n') || bus.state() != QProcess::Running;
        },
        kStartBound);
    busAddress = QString::fromUtf8(said.left(said.indexOf('\n')).trimmed());
    if (busAddress.isEmpty()) return false;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    return true;
  }
};

std::unique_ptr<Desktop> sharedDesktop;
// The idle memory's desktop: a person's screen and session bus.
std::unique_ptr<Desktop> personsDesktop;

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

  explicit Run(const QString& display, const QString& busAddress = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      env.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
    }
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("KESP_BOARD_PORT"), QString::number(unusedPort()));
    env.insert(QStringLiteral("KESP_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("KESP_NO_PROMPT"), QStringLiteral("1"));
    // A bus that is not there, unless the desktop has one: no session bus
    // is started on the display's behalf.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               busAddress.isEmpty() ? QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")) : busAddress);
    process.setProcessEnvironment(env);
    process.setReadChannel(QProcess::StandardError);
  }
  ~Run() {
    if (process.state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    stop(process);
  }
  void start(const QString& program = QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin")) { process.start(program, {}); }
  bool launched() {
    process.waitForReadyRead(0);
    errors += process.readAllStandardError();
    return errors.contains("ostrevin: server ");
  }
};

// Processor time (ms), page faults and shared libraries of a running
// process so far, from /proc; what a launch costs whatever the machine's load.
struct ProcessCost {
  double cpuMs = 0;
  double faults = 0;
  double libraries = 0;
  void add(const ProcessCost& o) {
    cpuMs += o.cpuMs;
    faults += o.faults;
    libraries += o.libraries;
  }
};

// The time each of the process's threads has run, in nanoseconds (the
// scheduler's own count, where /proc/<pid>/stat counts in ticks of 10 ms).
std::optional<double> runNanos(qint64 pid) {
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  if (ids.isEmpty()) return std::nullopt;
  double total = 0;
  for (const QString& id : ids) {
    QFile schedstat(tasks.filePath(id + QStringLiteral("/schedstat")));
    if (schedstat.open(QIODevice::ReadOnly)) total += schedstat.readAll().split(' ').value(0).toDouble();
  }
  return total;
}

std::optional<ProcessCost> processCost(qint64 pid) {
  // minflt is field 10, majflt 12, utime 14, stime 15.
  const auto fields = statFields(pid);
  if (!fields) return std::nullopt;
  const QList<QByteArray>& f = *fields;
  ProcessCost cost;
  cost.faults = f[7].toDouble() + f[9].toDouble();
  if (const std::optional<double> ns = runNanos(pid)) {
    cost.cpuMs = *ns / 1e6;
  } else {
    cost.cpuMs = (f[11].toDouble() + f[12].toDouble()) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
  if (maps.open(QIODevice::ReadOnly)) {
    std::set<QByteArray> files;
    for (const QByteArray& line : maps.readAll().split('\n')) {
      const qsizetype path = line.indexOf('/');
      if (path >= 0 && line.indexOf(".so", path) >= 0) files.insert(line.mid(path));
    }
    cost.libraries = static_cast<double>(files.size());
  }
  return cost;
}

// Starts `program` and waits for its icon in the tray: the time from the
// start (ms, nothing when the icon never came), and the process's processor
// time, page faults and libraries at that moment added to `cost`.
// `launchMs` gets the time of ostrevin's last launch line added.
std::optional<double> launchToTray(benchmark::State& state, Desktop& d, const QString& program,
                                   const QByteArray& windowClass, ProcessCost& cost, double* launchMs) {
  Run run(d.display);
  QElapsedTimer clock;
  clock.start();
  run.start(program);
  std::optional<double> launched;
  const auto seeLaunched = [&] {
    if (launchMs && !launched && run.launched()) launched = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  };
  const bool shown = pollUntil(
      [&] {
        seeLaunched();
        return d.watch->iconInTray(windowClass);
      },
      kStartBound, kIconPoll);
  const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  const std::optional<ProcessCost> at = processCost(run.process.processId());
  if (!shown) {
    state.SkipWithError("the icon never reached the tray");
    return std::nullopt;
  }
  if (at) cost.add(*at);
  if (launchMs) {
    // The launch sequence ends after the icon is shown; wait for its line.
    pollUntil(
        [&] {
          seeLaunched();
          return launched.has_value();
        },
        kStartBound);
    *launchMs += launched.value_or(0);
  }
  return elapsed;
}

void reportCost(benchmark::State& state, const ProcessCost& cost) {
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = benchmark::Counter(cost.cpuMs / n);
  state.counters["faults"] = benchmark::Counter(cost.faults / n);
  state.counters["libraries"] = benchmark::Counter(cost.libraries / n);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void BM_StartupToTrayShown(benchmark::State& state) {
  Desktop& d = desktop();
  if (d.display.isEmpty()) {
    state.SkipWithError("needs Xvfb and trayer");
    return;
  }
  double launchTotal = 0;
  ProcessCost cost;
  for (auto _ : state) {
    const std::optional<double> ms = launchToTray(state, d, QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"),
                                                  QByteArrayLiteral("ostrevin"), cost, &launchTotal);
    if (!ms) return;
    state.SetIterationTime(*ms / 1000.0);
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
    state.SkipWithError("needs Xvfb and trayer");
    return;
  }
  ProcessCost cost;
  for (auto _ : state) {
    const std::optional<double> ms = launchToTray(state, d, QStringLiteral(OSTREVIN_TRAY_REFERENCE),
                                                  QByteArrayLiteral("bench_tray_reference"), cost, nullptr);
    if (!ms) return;
    state.SetIterationTime(*ms / 1000.0);
  }
  reportCost(state, cost);
}
BENCHMARK(BM_MinimalTrayAppToTrayShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Another build of ostrevin run in the same turns (--also=<program>), so that
// a change is measured against the build before it under the same load.
QString otherOstrevin;

// Both programs in turns, one turn per iteration (the order rotates),
// so that a change of the machine's load falls on both alike: the medians of
// each one's time, processor time and faults, and of the pairs' ratios.
void BM_TrayLaunchSideBySide(benchmark::State& state) {
  Desktop& d = desktop();
  if (d.display.isEmpty()) {
    state.SkipWithError("needs Xvfb and trayer");
    return;
  }
  struct Side {
    std::vector<double> ms, cpu, faults, libraries;
  } ours, minimal, other;
  std::vector<double> ratios, cpuRatios, otherRatios, otherCpuRatios;
  const auto one = [&](Side& side, const QString& program, const QByteArray& windowClass) {
    ProcessCost cost;
    const std::optional<double> ms = launchToTray(state, d, program, windowClass, cost, nullptr);
    if (!ms) return false;
    side.ms.push_back(*ms);
    side.cpu.push_back(cost.cpuMs);
    side.faults.push_back(cost.faults);
    side.libraries.push_back(cost.libraries);
    return true;
  };
  int pair = 0;
  for (auto _ : state) {
    const auto runReference = [&] {
      return one(minimal, QStringLiteral(OSTREVIN_TRAY_REFERENCE), QByteArrayLiteral("bench_tray_reference"));
    };
    const auto runOurs = [&] {
      return one(ours, QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"), QByteArrayLiteral("ostrevin"));
    };
    const auto runOther = [&] { return one(other, otherOstrevin, QByteArrayLiteral("ostrevin")); };
    // Each program takes each place in the turn alike: a launch that comes
    // right after another ostrevin's finds more of what both read still at
    // hand, so a build always run last looked faster than the same build
    // run first or second.
    std::vector<std::function<bool()>> turn{runReference, runOurs};
    if (!otherOstrevin.isEmpty()) turn.push_back(runOther);
    std::rotate(turn.begin(), turn.begin() + pair++ % static_cast<int>(turn.size()), turn.end());
    for (const auto& run : turn) {
      if (!run()) return;
    }
    if (!otherOstrevin.isEmpty()) {
      otherRatios.push_back(other.ms.back() / minimal.ms.back());
      otherCpuRatios.push_back(other.cpu.back() / minimal.cpu.back());
    }
    state.SetIterationTime(ours.ms.back() / 1000.0);
    ratios.push_back(ours.ms.back() / minimal.ms.back());
    cpuRatios.push_back(ours.cpu.back() / minimal.cpu.back());
  }
  if (!otherOstrevin.isEmpty()) {
    state.counters["other_ms"] = median(other.ms);
    state.counters["other_ratio"] = median(otherRatios);
    state.counters["other_cpu_ms"] = median(other.cpu);
    state.counters["other_cpu_ratio"] = median(otherCpuRatios);
    state.counters["other_faults"] = median(other.faults);
    state.counters["other_libraries"] = median(other.libraries);
  }
  state.counters["ostrevin_ms"] = median(ours.ms);
  state.counters["reference_ms"] = median(minimal.ms);
  state.counters["ratio"] = median(ratios);
  state.counters["ostrevin_cpu_ms"] = median(ours.cpu);
  state.counters["reference_cpu_ms"] = median(minimal.cpu);
  state.counters["cpu_ratio"] = median(cpuRatios);
  state.counters["ostrevin_faults"] = median(ours.faults);
  state.counters["reference_faults"] = median(minimal.faults);
  state.counters["ostrevin_libraries"] = median(ours.libraries);
  state.counters["reference_libraries"] = median(minimal.libraries);
}
BENCHMARK(BM_TrayLaunchSideBySide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(18);

// The resident memory of an idle ostrevin a few seconds after its launch
// sequence, on a 1920 x 1080 desktop with a session bus as a person runs it
// (the accessibility bus, the desktop's portals and the tap's screen-sized
// memory all come with these): in all, and split into its own memory
// (anonymous), memory shared with the X server (shared memory) and the
// pages of its program and libraries (files). The smallest Qt tray
// application is measured in the same turns on the same desktop: what it
// holds of the same files is the floor any Qt tray program pays, and each
// file ostrevin holds beyond it is printed.
// Then, for ostrevin, the same once a Control tap has shown the overlay and
// Escape has put it away again: what the idle program let go of and a tap
// reads back is not counted as freed.
struct Resident {
  double rss = 0, anon = 0, shmem = 0, files = 0;
  QMap<QString, double> byFile;  // kB resident of each mapped file
  double rssAfterTap = 0, filesAfterTap = 0;
};
std::vector<Resident> idleOurs, idleReference, idleOthers;

void BM_IdleResidentMemory(benchmark::State& state) {
  if (!personsDesktop)
    personsDesktop = std::make_unique<Desktop>(QStringLiteral("1920x1080x24"), true);
  Desktop& d = *personsDesktop;
  if (d.display.isEmpty()) {
    state.SkipWithError("needs Xvfb, trayer and dbus-daemon");
    return;
  }
  // One idle program's resident memory; nothing when it did not finish its
  // launch (ostrevin's last launch line; the reference's icon in the tray).
  const auto measure = [&](const QString& program, const QByteArray& windowClass) -> std::optional<Resident> {
    Run run(d.display, d.busAddress);
    run.start(program);
    const bool up = windowClass.isEmpty() ? pollUntil([&] { return run.launched(); }, kStartBound)
                                          : pollUntil([&] { return d.watch->iconInTray(windowClass); }, kStartBound);
    if (!up) return std::nullopt;
    std::this_thread::sleep_for(kIdleBeforeMeasure);
    const qint64 pid = run.process.processId();
    Resident r{statusMb(pid, "VmRSS"), statusMb(pid, "RssAnon"), statusMb(pid, "RssShmem"), statusMb(pid, "RssFile"),
               {}};
    const QMap<QString, double> all = residentByMapping(pid);
    // Shared memory (a memfd, a SysV segment) has a name too, but it is
    // counted apart: only files from the disk go into the split.
    for (auto it = all.begin(); it != all.end(); ++it)
      if (it.key().startsWith('/') && !it.key().startsWith(QLatin1String("/memfd:")) &&
          !it.key().startsWith(QLatin1String("/SYSV")) && !it.key().startsWith(QLatin1String("/dev/shm/")))
        r.byFile.insert(it.key(), it.value());
    if (qEnvironmentVariableIsSet("BENCH_MAPPINGS")) printResidentGrowth(qPrintable(program), {}, all);
    if (!windowClass.isEmpty()) return r;
    // A tap as a person makes it, seen done in the board log's line for
    // the overlay's show; then Escape, and the program idle again.
    QFile log(run.home.filePath(QStringLiteral("XDG_STATE_HOME/ostrevin/board.log")));
    const auto shown = [&] {
      if (!log.open(QIODevice::ReadOnly)) return qsizetype(0);
      const qsizetype n = log.readAll().count("timing: overlay shown");
      log.close();
      return n;
    };
    const qsizetype before = shown();
    const auto tool = [&](const QString& name, const QStringList& args) {
      QProcess p;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("DISPLAY"), d.display);
      p.setProcessEnvironment(env);
      p.start(name, args);
      return p.waitForFinished(kStopBound) && p.exitCode() == 0;
    };
    // A tap points at the application under the pointer: a person taps over
    // one, and over an empty desktop a tap only says there is nothing there.
    QProcess application;
    {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("DISPLAY"), d.display);
      application.setProcessEnvironment(env);
    }
    application.start(QStringLiteral("xclock"), {QStringLiteral("-geometry"), QStringLiteral("400x400+700+300")});
    const QStringList findIt{QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("XClock")};
    const bool applicationUp = pollUntil([&] { return tool(QStringLiteral("xdotool"), findIt); }, kStartBound);
    const auto endApplication = [&] {
      application.kill();
      application.waitForFinished(kStopBound);
    };
    const QStringList overIt{QStringLiteral("mousemove"), QStringLiteral("900"), QStringLiteral("500")};
    if (!applicationUp || !tool(QStringLiteral("xdotool"), overIt)) {
      endApplication();
      return std::nullopt;
    }
    const auto key = [&](const QString& name) {
      QProcess xdotool;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("DISPLAY"), d.display);
      xdotool.setProcessEnvironment(env);
      xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), name});
      return xdotool.waitForFinished(kStopBound) && xdotool.exitCode() == 0;
    };
    if (!key(QStringLiteral("Control_L")) || !pollUntil([&] { return shown() > before; }, kStartBound) ||
        !key(QStringLiteral("Escape"))) {
      endApplication();
      return std::nullopt;
    }
    std::this_thread::sleep_for(kIdleAfterTap);
    r.rssAfterTap = statusMb(pid, "VmRSS");
    r.filesAfterTap = statusMb(pid, "RssFile");
    endApplication();
    return r;
  };
  // In turns, the order rotating, so that each sees the same machine and
  // none always comes right after another.
  idleOurs.clear();
  idleReference.clear();
  idleOthers.clear();
  int turn = 0;
  for (auto _ : state) {
    std::vector<std::function<bool()>> runs{
        [&] {
          const std::optional<Resident> r = measure(QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin"), {});
          if (!r) state.SkipWithError("ostrevin did not finish its launch sequence, or a tap showed no overlay");
          else idleOurs.push_back(*r);
          return r.has_value();
        },
        [&] {
          const std::optional<Resident> r =
              measure(QStringLiteral(OSTREVIN_TRAY_REFERENCE), QByteArrayLiteral("bench_tray_reference"));
          if (!r) state.SkipWithError("the smallest tray application's icon never reached the tray");
          else idleReference.push_back(*r);
          return r.has_value();
        }};
    if (!otherOstrevin.isEmpty())
      runs.emplace_back([&] {
        const std::optional<Resident> r = measure(otherOstrevin, {});
        if (!r) state.SkipWithError("the other ostrevin did not finish its launch sequence, or a tap showed no overlay");
        else idleOthers.push_back(*r);
        return r.has_value();
      });
    std::rotate(runs.begin(), runs.begin() + turn++ % static_cast<int>(runs.size()), runs.end());
    for (const auto& run : runs)
      if (!run()) return;
  }
  const auto medianOf = [](const std::vector<Resident>& all, double Resident::*field) {
    std::vector<double> v;
    for (const Resident& r : all) v.push_back(r.*field);
    return median(v);
  };
  const auto count = [&](const char* prefix, const std::vector<Resident>& all) {
    const std::string p(prefix);
    state.counters[p + "rss_MiB"] = benchmark::Counter(medianOf(all, &Resident::rss));
    state.counters[p + "anon_MiB"] = benchmark::Counter(medianOf(all, &Resident::anon));
    state.counters[p + "shmem_MiB"] = benchmark::Counter(medianOf(all, &Resident::shmem));
    state.counters[p + "file_MiB"] = benchmark::Counter(medianOf(all, &Resident::files));
    state.counters[p + "rss_after_tap_MiB"] = benchmark::Counter(medianOf(all, &Resident::rssAfterTap));
    state.counters[p + "file_after_tap_MiB"] = benchmark::Counter(medianOf(all, &Resident::filesAfterTap));
  };
  count("", idleOurs);
  count("reference_", idleReference);
  if (!idleOthers.empty()) count("other_", idleOthers);
}

// Each file's median resident kB over the runs (0 in a run that did not map it).
QMap<QString, double> medianByFile(const std::vector<Resident>& runs) {
  std::set<QString> names;
  for (const Resident& r : runs)
    for (auto it = r.byFile.begin(); it != r.byFile.end(); ++it) names.insert(it.key());
  QMap<QString, double> out;
  for (const QString& name : names) {
    std::vector<double> v;
    for (const Resident& r : runs) v.push_back(r.byFile.value(name));
    out.insert(name, median(v));
  }
  return out;
}

// The files ostrevin holds at idle beside what the reference holds of the
// same files: the larger differences, and the totals of the files both map
// (ours over the floor) and of those only ostrevin maps.
void printFilesBesideReference() {
  if (idleOurs.empty() || idleReference.empty()) return;
  const QMap<QString, double> ours = medianByFile(idleOurs);
  const QMap<QString, double> reference = medianByFile(idleReference);
  double bothOurs = 0, bothReference = 0, onlyOurs = 0, onlyReference = 0;
  std::vector<std::pair<double, QString>> beyond;
  std::set<QString> names;
  for (auto it = ours.begin(); it != ours.end(); ++it) names.insert(it.key());
  for (auto it = reference.begin(); it != reference.end(); ++it) names.insert(it.key());
  for (const QString& name : names) {
    const bool inOurs = ours.contains(name), inReference = reference.contains(name);
    const double o = ours.value(name), r = reference.value(name);
    if (inOurs && inReference) {
      bothOurs += o;
      bothReference += r;
    } else if (inOurs) {
      onlyOurs += o;
    } else {
      onlyReference += r;
    }
    if (std::abs(o - r) >= 64) beyond.emplace_back(o - r, name);
  }
  std::sort(beyond.begin(), beyond.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::printf("  files (median MB): ostrevin %.1f, the smallest Qt tray application %.1f; of the files both map "
              "ostrevin holds %.1f against %.1f, of those only ostrevin maps %.1f (only the reference %.1f)\n",
              bothOurs / 1024 + onlyOurs / 1024, bothReference / 1024 + onlyReference / 1024, bothOurs / 1024,
              bothReference / 1024, onlyOurs / 1024, onlyReference / 1024);
  std::printf("  files ostrevin holds beyond the reference (kB: ostrevin, reference; differences of 64 kB or more):\n");
  for (const auto& [d, name] : beyond) {
    std::printf("    %+7.0f  %6.0f %6.0f  %s%s\n", d, ours.value(name), reference.value(name), qPrintable(name),
                reference.contains(name) ? "" : "  (only ostrevin maps it)");
  }
}
BENCHMARK(BM_IdleResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // --also=<program>: another ostrevin (the build before a change) in the
  // side-by-side turns.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (arg.startsWith("--also=")) otherOstrevin = QString::fromLocal8Bit(arg.mid(7));
    else argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  BenchTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  const double ours = reporter.ms("BM_StartupToTrayShown");
  const double minimal = reporter.ms("BM_MinimalTrayAppToTrayShown");
  if (ours > 0 && minimal > 0) {
    std::printf("\nlaunch to the icon in the tray (means of runs in a row): ostrevin %.1f ms, the smallest Qt tray "
                "application %.1f ms: ratio %.2f (goal at most 1.2), load average %.2f\n",
                ours, minimal, ours / minimal, load);
    const auto c = [&](const char* name, const char* key) { return reporter.counter(name, key); };
    std::printf("  at the icon: processor time %.0f ms against %.0f ms, page faults %.0f against %.0f, shared "
                "libraries %.0f against %.0f\n",
                c("BM_StartupToTrayShown", "cpu_ms"), c("BM_MinimalTrayAppToTrayShown", "cpu_ms"),
                c("BM_StartupToTrayShown", "faults"), c("BM_MinimalTrayAppToTrayShown", "faults"),
                c("BM_StartupToTrayShown", "libraries"), c("BM_MinimalTrayAppToTrayShown", "libraries"));
  }
  const auto side = [&](const char* key) { return reporter.counter("BM_TrayLaunchSideBySide", key); };
  if (side("ratio") > 0) {
    std::printf("\nlaunch to the icon in the tray, side by side (medians of pairs): ostrevin %.1f ms, the smallest "
                "Qt tray application %.1f ms: ratio %.2f (goal at most 1.2), load average %.2f\n",
                side("ostrevin_ms"), side("reference_ms"), side("ratio"), load);
    std::printf("  at the icon: processor time %.0f ms against %.0f ms (ratio %.2f), page faults %.0f against %.0f, "
                "shared libraries %.0f against %.0f\n",
                side("ostrevin_cpu_ms"), side("reference_cpu_ms"), side("cpu_ratio"), side("ostrevin_faults"),
                side("reference_faults"), side("ostrevin_libraries"), side("reference_libraries"));
    if (side("other_ratio") > 0)
      std::printf("  %s in the same turns: %.1f ms, ratio %.2f; processor time %.0f ms (ratio %.2f), page faults "
                  "%.0f, shared libraries %.0f\n",
                  qPrintable(otherOstrevin), side("other_ms"), side("other_ratio"), side("other_cpu_ms"),
                  side("other_cpu_ratio"), side("other_faults"), side("other_libraries"));
  }
  const auto idle = [&](const char* key) { return reporter.counter("BM_IdleResidentMemory", key); };
  if (idle("rss_MiB") > 0) {
    std::printf("\nidle resident memory, 1920x1080 desktop with a session bus: %.1f MB (goal at most 45): anonymous "
                "%.1f MB, shared memory %.1f MB, files %.1f MB; load average %.2f\n",
                idle("rss_MiB"), idle("anon_MiB"), idle("shmem_MiB"), idle("file_MiB"), load);
    std::printf("  after one tap and Escape, idle again: %.1f MB, files %.1f MB\n", idle("rss_after_tap_MiB"),
                idle("file_after_tap_MiB"));
    std::printf("  the smallest Qt tray application on the same desktop in the same turns: %.1f MB: anonymous "
                "%.1f MB, shared memory %.1f MB, files %.1f MB\n",
                idle("reference_rss_MiB"), idle("reference_anon_MiB"), idle("reference_shmem_MiB"),
                idle("reference_file_MiB"));
    if (idle("other_rss_MiB") > 0)
      std::printf("  %s in the same turns: %.1f MB: anonymous %.1f MB, shared memory %.1f MB, files %.1f MB; "
                  "after one tap %.1f MB, files %.1f MB\n",
                  qPrintable(otherOstrevin), idle("other_rss_MiB"), idle("other_anon_MiB"), idle("other_shmem_MiB"),
                  idle("other_file_MiB"), idle("other_rss_after_tap_MiB"), idle("other_file_after_tap_MiB"));
    printFilesBesideReference();
  }
  benchmark::Shutdown();
  personsDesktop.reset();
  sharedDesktop.reset();  // stop Xvfb and the tray while Qt is still up
  return 0;
}
