// The application's memory with the board window, measured from outside the
// way a person meets it: the real ostrevin on a private Xvfb (1920x1080) with
// openbox, its board a board program serving a project of 10,000 kesps. Once
// the application is idle after its launch, ten rounds of: the project's
// address handed to it by a second launch (`ostrevin kesp://board?project=…`,
// as the desktop's link handler does), the window mapped and its list drawn;
// "/" and "login" typed into the search field (XTEST keys to the focused
// window); the search cleared again with Esc, Esc (the filter is kept per
// project, and every round is to open on the whole list); the window closed
// with its frame's close button, through the window manager. After each step
// the application is left until its resident memory and processor time are
// still, and its resident memory is read from /proc: the whole, and split
// into anonymous pages, pages of files and shared memory. The board's own
// memory for the kesps is its resident memory less that of a board with an
// empty project, read at the end: at rest, and just after it answered the
// project's list.
//
// Beside it, in turns with its rounds, the floor: the smallest Qt application
// showing the same kesps' titles in a plain list, in a window of the board
// window's size (bench_board_floor), opened and closed the same way and
// measured the same way. What it holds over its idle is what any Qt window of
// that size with that list costs (its picture in the X server's shared
// memory, the toolkit's code and fonts, the titles): the part of ostrevin's
// figure that is not ostrevin's own.
//
// Goal: the application with the window open holds at most twice what the
// board holds at rest for the same kesps; no growth from round to round; back
// near its idle size once the window closes. Where the floor alone holds more
// than the goal allows, that is said with both figures.
//
// The application starts as on every launch after its first: the first-run
// set-up window is marked as seen beforehand, so no window but the board's
// ever shows. It gets no session bus, as the start-up benchmark's does.
//
// Usage: bench_app_board_memory [--app=PATH] [--rounds=N] [--floor=PATH]
//   --app names another build's ostrevin (its board program is the one in its
//   resources); --floor another floor program; BENCH_DEBUG prints each
//   mapping's resident memory, idle to open to closed; BENCH_SHOTS names a
//   folder where the window is kept as a PNG after each open and each search.

#include "BenchAppBoard.h"
#include "BenchBoard.h"
#include "BenchHelper.h"
#include "BenchLoad.h"
#include "BenchResident.h"
#include "BenchScreen.h"
#include "BenchShopProject.h"

#include "platform/Defaults.h"
#include "records/BoardRecords.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

constexpr int kRounds = 10;
constexpr int kStartBoundMs = 30000;     // Xvfb, openbox, a board or the application coming up
constexpr int kHandOverBoundMs = 10000;  // a second launch handing its address over and ending
constexpr int kMapBoundMs = 20000;       // the window mapped once the address was handed over
constexpr int kFocusBoundMs = 5000;      // the window mapped to its having the keyboard
constexpr int kUnmapBoundMs = 5000;      // the close asked for to the window gone from the screen
// The longest the application is waited for to be still again; past it, the
// figures are a moment of a moving application, and the round says so.
constexpr int kSettleBoundMs = 15000;
constexpr int kSampleMs = 100;           // how often /proc is read while it settles
// Still: the resident memory within kStillMb and the processor time under
// kStillCpuShare of the wall time, for kStillMs. Longer than the heap trim
// the board's model runs a second after it placed a long list, so a settle
// never ends in the pause before that trim.
constexpr int kStillMs = 2000;
constexpr double kStillMb = 0.25;
constexpr double kStillCpuShare = 0.05;
// A person's typing, about eight keys a second: the window's search waits
// for a pause in the typing, and keys closer together would be one burst.
constexpr int kKeyGapMs = 120;

constexpr xcb_keysym_t kSlash = 0x2f;
constexpr xcb_keysym_t kEscape = 0xff1b;
const QByteArray kSearched = "login";

double wallMs(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// The processor time a process has used so far (user and system), in ms;
// nothing once it is gone.
std::optional<double> cpuMs(qint64 pid) {
  // utime is field 14, stime 15.
  const auto f = statFields(pid);
  if (!f || (*f)[0] == "Z") return std::nullopt;
  return ((*f)[11].toDouble() + (*f)[12].toDouble()) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The resident memory of a process (MB), whole and by kind: anonymous pages
// (heaps, thread stacks), pages of mapped files (code, fonts: clean pages the
// kernel can drop and read again) and shared memory (the X server's images).
struct Resident {
  double rss = 0, anonymous = 0, files = 0, shared = 0;
  static Resident of(qint64 pid) {
    return {rssMb(pid), statusMb(pid, "RssAnon"), statusMb(pid, "RssFile"), statusMb(pid, "RssShmem")};
  }
  Resident over(const Resident& base) const {
    return {rss - base.rss, anonymous - base.anonymous, files - base.files, shared - base.shared};
  }
};

// How a wait for the application to be still ended.
struct Settled {
  bool alive = true;  // the process is there
  bool still = false;  // it came to rest within the bound
  double usedMs = 0;  // its processor time over the wait
  QByteArray moving;  // when not still: what still moved in the last span
};

// Waits, bounded, until the process has been still: its resident memory
// and processor time, sampled from /proc.
Settled settle(qint64 pid) {
  struct Sample {
    double at, rss, cpu;
  };
  Settled out;
  std::deque<Sample> samples;
  QElapsedTimer t;
  t.start();
  const std::optional<double> startCpu = cpuMs(pid);
  for (;;) {
    const std::optional<double> cpu = cpuMs(pid);
    if (!startCpu || !cpu) {
      out.alive = false;
      return out;
    }
    const Sample now{wallMs(t), rssMb(pid), *cpu};
    out.usedMs = now.cpu - *startCpu;
    samples.push_back(now);
    // The oldest sample kept is the last one at or before the quiet span's start.
    while (samples.size() > 1 && samples[1].at <= now.at - kStillMs) samples.pop_front();
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end(),
                                                 [](const Sample& a, const Sample& b) { return a.rss < b.rss; });
    const double span = now.at - samples.front().at;
    const double used = now.cpu - samples.front().cpu;
    if (span >= kStillMs && high->rss - low->rss <= kStillMb && used <= kStillCpuShare * span) {
      out.still = true;
      return out;
    }
    if (now.at > kSettleBoundMs) {
      out.moving = QStringLiteral("resident %1 to %2 MB, processor %3 ms in %4 ms")
                       .arg(low->rss, 0, 'f', 1)
                       .arg(high->rss, 0, 'f', 1)
                       .arg(used, 0, 'f', 0)
                       .arg(span, 0, 'f', 0)
                       .toUtf8();
      return out;
    }
    QThread::msleep(kSampleMs);
  }
}

bool failed(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  return false;
}

// The benchmark's exit status when it cannot go on.
int fail(const char* why) {
  failed(why);
  return 1;
}

// What one round left behind.
struct Round {
  Resident open, searched, cleared, closed;
  double openCpu = 0, searchCpu = 0, clearCpu = 0, closeCpu = 0;  // the application's processor time, ms
  bool activated = false;  // the window manager was asked to give the window the keyboard
  QMap<QString, double> openMappings, closedMappings;  // with BENCH_DEBUG
  QList<QByteArray> restless;  // the steps after which it did not come to rest, and what moved
};

// Waits for the application to be still after `step` of a round; false
// when it is gone.
bool settleAfter(qint64 pid, const char* step, Round& r, double* usedMs = nullptr) {
  const Settled s = settle(pid);
  if (!s.alive) return failed("the application ended");
  if (!s.still) r.restless << QByteArray(step) + " (" + s.moving + ")";
  if (usedMs) *usedMs = s.usedMs;
  return true;
}

struct Run {
  QString app;
  QStringList env;
  QString logs;  // folder of the launches' output
  qint64 pid = 0;
  QString address;
  Screen* screen = nullptr;
};

// A second launch of the application with `address`, as the desktop's link
// handler starts it: it hands the address to the running application and
// ends.
bool handOver(const Run& run, int round) {
  QProcess launch;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& kv : run.env) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
  launch.setProcessEnvironment(env);
  launch.setProcessChannelMode(QProcess::MergedChannels);
  launch.setStandardOutputFile(QStringLiteral("%1/launch-%2.log").arg(run.logs).arg(round));
  launch.start(run.app, {run.address});
  if (!launch.waitForFinished(kHandOverBoundMs)) {
    launch.kill();
    launch.waitForFinished(kHandOverBoundMs);
    return failed("a second launch with the address did not end in time");
  }
  if (launch.exitStatus() != QProcess::NormalExit || launch.exitCode() != 0)
    return failed("a second launch with the address failed");
  return true;
}

void keepPicture(Screen& screen, xcb_window_t w, const char* what, int round) {
  const QString folder = qEnvironmentVariable("BENCH_SHOTS");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  screen.picture(w).save(QStringLiteral("%1/%2-%3.png").arg(folder, QString::fromLatin1(what)).arg(round));
}

// `size`, when given, takes the window's size once it shows.
bool runRound(Run& run, int index, Round& r, QSize* size = nullptr) {
  const bool debug = qEnvironmentVariableIsSet("BENCH_DEBUG");
  Screen& screen = *run.screen;
  const double before = cpuMs(run.pid).value_or(0);
  if (!handOver(run, index + 1)) return false;
  std::optional<xcb_window_t> window;
  if (!pollUntil([&] { return (window = screen.boardWindow(run.pid)).has_value(); }, kMapBoundMs))
    return failed("the board window did not show");
  if (!settleAfter(run.pid, "open", r)) return false;
  if (size) *size = screen.size(*window);
  r.openCpu = cpuMs(run.pid).value_or(0) - before;
  r.open = Resident::of(run.pid);
  if (debug) r.openMappings = residentByMapping(run.pid);
  keepPicture(screen, *window, "open", index + 1);
  if (debug) std::fprintf(stderr, "round %d: open, window 0x%x\n", index + 1, *window);

  // The keys go to the focused window: the application asks for the focus
  // when it shows the window, and the window manager is asked only when it
  // was not given.
  if (!pollUntil([&] { return screen.focused(*window); }, kFocusBoundMs)) {
    r.activated = true;
    screen.activate(*window);
    if (!pollUntil([&] { return screen.focused(*window); }, kFocusBoundMs))
      return failed("the board window never had the keyboard");
  }

  // "/" to the search field, then the word a key at a time.
  if (!screen.tap(kSlash)) return failed("the keyboard has no \"/\"");
  for (const char c : kSearched) {
    QThread::msleep(kKeyGapMs);
    if (!screen.tap(static_cast<xcb_keysym_t>(c))) return failed("the keyboard lacks a letter of the search");
  }
  if (!settleAfter(run.pid, "search", r, &r.searchCpu)) return false;
  r.searched = Resident::of(run.pid);
  keepPicture(screen, *window, "search", index + 1);

  // Esc leaves the field, a second Esc clears the search.
  if (!screen.tap(kEscape) || !screen.tap(kEscape)) return failed("the keyboard has no Esc");
  if (!settleAfter(run.pid, "clear", r, &r.clearCpu)) return false;
  r.cleared = Resident::of(run.pid);

  // Closed as a person closes it, with the close button of the window's
  // frame. (Not with Ctrl+W: Control is also the tap key, and a Control
  // press and release that the application sees around a closing window can
  // start a kesp, whose panel and screenshots would be counted as the
  // window's.)
  const double closing = cpuMs(run.pid).value_or(0);
  screen.close(*window);
  if (!pollUntil([&] { return !screen.viewable(*window); }, kUnmapBoundMs))
    return failed("the window manager's close did not close the board window");
  if (!settleAfter(run.pid, "close", r)) return false;
  r.closeCpu = cpuMs(run.pid).value_or(0) - closing;
  r.closed = Resident::of(run.pid);
  if (debug) r.closedMappings = residentByMapping(run.pid);
  return true;
}

// The floor program, running: each SIGUSR1 opens its window.
struct Floor {
  std::unique_ptr<BenchHelper> process;
  Resident idle;
  bool idleStill = true;
  QByteArray idleMoving;
};

// What one of the floor's rounds left behind.
struct FloorRound {
  Resident open, closed;
  QList<QByteArray> restless;
};

// One round of the floor: opened, left to come to rest, closed by the window
// manager as the board window is, left to come to rest.
bool floorRound(Screen& screen, qint64 pid, FloorRound& r) {
  if (::kill(static_cast<pid_t>(pid), SIGUSR1) != 0) return failed("the floor program is gone");
  std::optional<xcb_window_t> window;
  if (!pollUntil([&] { return (window = screen.boardWindow(pid)).has_value(); }, kMapBoundMs))
    return failed("the floor's window did not show");
  Round steps;
  if (!settleAfter(pid, "floor's open", steps)) return false;
  r.open = Resident::of(pid);
  screen.close(*window);
  if (!pollUntil([&] { return !screen.viewable(*window); }, kUnmapBoundMs))
    return failed("the window manager's close did not close the floor's window");
  if (!settleAfter(pid, "floor's close", steps)) return false;
  r.closed = Resident::of(pid);
  r.restless = steps.restless;
  return true;
}

// The titles the board window's cards show for the benchmark's kesps, one a
// line, for the floor.
bool writeTitles(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  for (int i = 1; i <= kShopKesps; ++i) {
    const std::optional<BNote> n = BNote::parse(shopKesp(i));
    if (!n) return false;
    f.write(n->titleText().toUtf8() + '\n');
  }
  return f.error() == QFile::NoError;
}

// Starts the floor with windows of `size` and waits for its rest.
std::optional<Floor> startFloor(const QString& program, const QString& titles, QSize size, const QStringList& env) {
  Floor floor;
  floor.process = std::make_unique<BenchHelper>(
      program, QStringList{titles, QString::number(size.width()), QString::number(size.height())}, env);
  if (!floor.process->ok() || floor.process->line(kStartBoundMs) != "ready") {
    failed("the floor program did not start");
    return std::nullopt;
  }
  const Settled s = settle(floor.process->pid());
  if (!s.alive) {
    failed("the floor program ended");
    return std::nullopt;
  }
  floor.idleStill = s.still;
  floor.idleMoving = s.moving;
  floor.idle = Resident::of(floor.process->pid());
  return floor;
}

// The end of a launch's output, to standard error.
void printLog(const QString& path) {
  constexpr qint64 kTail = 4000;
  QFile log(path);
  if (!log.open(QIODevice::ReadOnly)) return;
  if (log.size() > kTail) log.seek(log.size() - kTail);
  std::fprintf(stderr, "%s\n", log.readAll().constData());
}

void printSplit(const char* what, const QByteArray& lastName, const Resident& first, const Resident& last) {
  std::printf("  %s over idle, anonymous / files / shared: first %+.1f / %+.1f / %+.1f MB, %s %+.1f / %+.1f / "
              "%+.1f MB\n",
              what, first.anonymous, first.files, first.shared, lastName.constData(), last.anonymous, last.files,
              last.shared);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication qt(argc, argv);
  QString app = QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin");
  QString floorProgram = QStringLiteral(OSTREVIN_BOARD_FLOOR);
  int rounds = kRounds;
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (arg.startsWith("--app=")) {
      app = QFileInfo(QString::fromLocal8Bit(arg.mid(6))).absoluteFilePath();
    } else if (arg.startsWith("--rounds=") && arg.mid(9).toInt() > 0) {
      rounds = arg.mid(9).toInt();
    } else if (arg.startsWith("--floor=")) {
      floorProgram = QFileInfo(QString::fromLocal8Bit(arg.mid(8))).absoluteFilePath();
    } else {
      std::fprintf(stderr, "usage: %s [--app=PATH] [--rounds=N] [--floor=PATH]\n", argv[0]);
      return 2;
    }
  }
  if (!QFileInfo(floorProgram).isExecutable()) {
    std::fprintf(stderr, "no floor program at %s\n", qPrintable(floorProgram));
    return 1;
  }
  const QString board = QFileInfo(app).absolutePath() + QStringLiteral("/resources/ostrevin-board");
  if (!QFileInfo(app).isExecutable() || !QFileInfo(board).isExecutable()) {
    std::fprintf(stderr, "no application or board program at %s\n", qPrintable(app));
    return 1;
  }

  // The boards: the project of kesps, and an empty project for the board's
  // own share.
  QTemporaryDir dir;
  const QString folder = makeShopFolder(dir.path() + "/full", kShopKesps);
  const QString emptyFolder = makeShopFolder(dir.path() + "/empty", 0);
  BenchBoard full(dir.path() + "/full/data", kStartBoundMs, board);
  BenchBoard empty(dir.path() + "/empty/data", kStartBoundMs, board);
  if (folder.isEmpty() || emptyFolder.isEmpty() || !full.port() || !empty.port())
    return fail("the boards did not start");
  const QString titles = dir.path() + "/titles.txt";
  if (!writeTitles(titles)) return fail("the kesps' titles could not be written for the floor");
  const QString project = addShopProject(full.port(), folder);
  const QString emptyProject = addShopProject(empty.port(), emptyFolder);
  if (project.isEmpty() || emptyProject.isEmpty()) return fail("the boards took no project");

  // The desktop: Xvfb and openbox, with a home of their own.
  const QString home = dir.path() + "/home";
  OutsideDesk desk(home);
  if (const QString failed = desk.start(kStartBoundMs); !failed.isEmpty()) return fail(failed.toLocal8Bit().constData());
  QStringList& env = desk.env;
  Screen& screen = *desk.screen;

  // The application, as after its first launch.
  env << appEnv(home, full.port());
  const QString logs = dir.path() + "/logs";
  QDir().mkpath(logs);
  const QString appLog = logs + "/ostrevin.log";
  BenchHelper running(app, {}, env, appLog);
  const auto launched = [&] {
    QFile log(appLog);
    return log.open(QIODevice::ReadOnly) && log.readAll().contains(kLaunchLine);
  };
  if (!running.ok() || !pollUntil(launched, kStartBoundMs)) {
    printLog(appLog);
    return fail("the application did not finish its launch");
  }
  {
    QFile log(appLog);
    const QByteArray text = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    if (!text.contains(kLaunchLine + "http://127.0.0.1:" + QByteArray::number(full.port())))
      return fail("the application did not take the benchmark's board");
  }
  const Settled launchSettled = settle(running.pid());
  if (!launchSettled.alive) return fail("the application ended after its launch");
  const Resident idle = Resident::of(running.pid());
  const double idleLoad = loadAverage();
  const bool debug = qEnvironmentVariableIsSet("BENCH_DEBUG");
  const QMap<QString, double> idleMappings = debug ? residentByMapping(running.pid()) : QMap<QString, double>();

  QUrl address(QStringLiteral("kesp://board"));
  address.setQuery(QUrlQuery{{QStringLiteral("project"), project}});
  Run run{app, env, logs, running.pid(), address.toString(QUrl::FullyEncoded), &screen};
  std::vector<Round> done;
  // The floor starts once the board window's size is known, after the first
  // open, and then takes its turn after each of the application's rounds.
  std::optional<Floor> floor;
  QSize windowSize;
  std::vector<FloorRound> floorDone;
  for (int i = 0; i < rounds; ++i) {
    Round r;
    if (!runRound(run, i, r, i == 0 ? &windowSize : nullptr)) {
      std::fprintf(stderr, "round %d did not complete%s; the application's output:\n", i + 1,
                   cpuMs(running.pid()) ? "" : " (the application is gone)");
      printLog(appLog);
      return 1;
    }
    done.push_back(std::move(r));
    if (!floor && !(floor = startFloor(floorProgram, titles, windowSize, env))) return 1;
    FloorRound f;
    if (!floorRound(screen, floor->process->pid(), f)) return fail("a round of the floor did not complete");
    floorDone.push_back(std::move(f));
  }
  // The board's share, at rest and serving: a board lets go of its index's
  // pages a second after its last read, so once the window closed it holds
  // less than while it answers the window's lists.
  const double boardIdle = rssMb(full.pid()) - rssMb(empty.pid());
  const double boardFor = boardServingMb(full, project, kStartBoundMs) - boardServingMb(empty, emptyProject, kStartBoundMs);
  if (boardFor <= 0) return fail("the board did not answer its list");
  const Round& first = done.front();
  const Round& last = done.back();
  // "tenth" in the usual run of ten rounds.
  static const char* const ordinals[] = {"first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth", "tenth"};
  const QByteArray lastName = rounds <= 10 ? QByteArray(ordinals[rounds - 1]) : "round " + QByteArray::number(rounds);

  std::printf("ostrevin with the board window over %d kesps, from outside (Xvfb 1920x1080, openbox), %d rounds\n",
              kShopKesps, rounds);
  std::printf("  %s\n", qPrintable(app));
  std::printf("  idle: %.1f MB (anonymous %.1f, files %.1f, shared %.1f)    load average %.2f\n", idle.rss,
              idle.anonymous, idle.files, idle.shared, idleLoad);
  std::printf("  each round over idle (MB): open, searched, cleared, closed; the application's processor time (ms): "
              "open, search, clear, close\n");
  for (size_t i = 0; i < done.size(); ++i) {
    const Round& r = done[i];
    std::printf("    round %2zu: %+6.1f %+6.1f %+6.1f %+6.1f    %5.0f %5.0f %5.0f %5.0f%s%s\n", i + 1,
                r.open.over(idle).rss, r.searched.over(idle).rss, r.cleared.over(idle).rss, r.closed.over(idle).rss,
                r.openCpu, r.searchCpu, r.clearCpu, r.closeCpu, r.restless.isEmpty() ? "" : "  *",
                r.activated ? "  (the window manager gave it the keyboard)" : "");
  }
  // A round whose application never came to rest: its figures are a
  // moment of a moving process, and what kept moving is said.
  bool restless = !launchSettled.still;
  if (!launchSettled.still)
    std::printf("  * idle: not at rest %d s after the launch (%s)\n", kSettleBoundMs / 1000,
                launchSettled.moving.constData());
  for (size_t i = 0; i < done.size(); ++i) {
    restless = restless || !done[i].restless.isEmpty();
    for (const QByteArray& step : done[i].restless)
      std::printf("  * round %zu: not at rest %d s after the %s\n", i + 1, kSettleBoundMs / 1000, step.constData());
  }
  if (restless) std::printf("  (* figures of an application that was still moving)\n");
  std::printf("  open over idle: first %+.1f MB, %s %+.1f MB\n", first.open.over(idle).rss, lastName.constData(),
              last.open.over(idle).rss);
  std::printf("  closed over idle: first %+.1f MB, %s %+.1f MB      goal: near idle\n", first.closed.over(idle).rss,
              lastName.constData(), last.closed.over(idle).rss);
  const Resident growth = last.closed.over(first.closed);
  std::printf("  growth, first close to %s: %+.1f MB (anonymous %+.1f, files %+.1f, shared %+.1f)      goal: none\n",
              lastName.constData(), growth.rss, growth.anonymous, growth.files, growth.shared);
  // Growth that goes on, told apart from the first rounds' settling in (the
  // allocator's heaps and the toolkit's caches finding their size): the
  // second half of the rounds alone.
  if (done.size() >= 4) {
    const size_t from = (done.size() - 1) / 2;
    const Resident later = last.closed.over(done[from].closed);
    std::printf("  growth, close of round %zu to %s: %+.1f MB (anonymous %+.1f)      goal: none\n", from + 1,
                lastName.constData(), later.rss, later.anonymous);
  }
  printSplit("open", lastName, first.open.over(idle), last.open.over(idle));
  printSplit("closed", lastName, first.closed.over(idle), last.closed.over(idle));
  std::printf("  the board's own for them: %.1f MB just after it answered the project's list, %.1f MB at rest (its "
              "resident memory less an empty board's)\n",
              boardFor, boardIdle);
  // The goal is judged against the board at rest, what it holds for the
  // kesps when nobody asks; while it serves the window's lists it holds more
  // for a while, which would make the window look smaller beside it.
  const double firstRatio = boardIdle > 0 ? first.open.over(idle).rss / boardIdle : 0.0;
  const double lastRatio = boardIdle > 0 ? last.open.over(idle).rss / boardIdle : 0.0;
  std::printf("  open window / board at rest: first %.2f, %s %.2f      goal <= 2: %s (against the board while serving: "
              "%.2f, %.2f)\n",
              firstRatio, lastName.constData(), lastRatio,
              boardIdle > 0 && firstRatio <= 2 && lastRatio <= 2 ? "met" : "NOT MET",
              first.open.over(idle).rss / boardFor, last.open.over(idle).rss / boardFor);

  // The floor, and the goal beside it.
  const FloorRound& floorFirst = floorDone.front();
  const FloorRound& floorLast = floorDone.back();
  const Resident floorOpenFirst = floorFirst.open.over(floor->idle), floorOpenLast = floorLast.open.over(floor->idle);
  std::printf("  the floor: the smallest Qt application with a plain list (QListView) of the same %d titles in a window "
              "of %dx%d, in turns with ours\n",
              kShopKesps, windowSize.width(), windowSize.height());
  std::printf("    idle %.1f MB; open over idle: first %+.1f MB, %s %+.1f MB (anonymous / files / shared %+.1f / %+.1f / "
              "%+.1f MB); closed over idle: %s %+.1f MB\n",
              floor->idle.rss, floorOpenFirst.rss, lastName.constData(), floorOpenLast.rss, floorOpenLast.anonymous,
              floorOpenLast.files, floorOpenLast.shared, lastName.constData(), floorLast.closed.over(floor->idle).rss);
  bool floorRestless = !floor->idleStill;
  if (!floor->idleStill)
    std::printf("  * the floor's idle: not at rest %d s after its start (%s)\n", kSettleBoundMs / 1000,
                floor->idleMoving.constData());
  for (size_t i = 0; i < floorDone.size(); ++i) {
    floorRestless = floorRestless || !floorDone[i].restless.isEmpty();
    for (const QByteArray& step : floorDone[i].restless)
      std::printf("  * round %zu: not at rest %d s after the %s\n", i + 1, kSettleBoundMs / 1000, step.constData());
  }
  if (floorRestless) std::printf("  (* figures of a floor that was still moving)\n");
  std::printf("    ours over the floor, open: first %+.1f MB, %s %+.1f MB (anonymous %+.1f, files %+.1f, shared %+.1f)\n",
              first.open.over(idle).rss - floorOpenFirst.rss, lastName.constData(),
              last.open.over(idle).rss - floorOpenLast.rss, last.open.over(idle).anonymous - floorOpenLast.anonymous,
              last.open.over(idle).files - floorOpenLast.files, last.open.over(idle).shared - floorOpenLast.shared);
  const double allowed = 2 * boardIdle;
  const double floorOpen = std::min(floorOpenFirst.rss, floorOpenLast.rss);
  // Without the pages of code and fonts, which ostrevin's idle has partly
  // read already and the floor's idle has not: its heap and its picture.
  const double floorOwn = std::min(floorOpenFirst.anonymous + floorOpenFirst.shared,
                                   floorOpenLast.anonymous + floorOpenLast.shared);
  if (floorOpen > allowed)
    std::printf("    the goal is below the floor: it allows %.1f MB (2 x %.1f MB), and the floor alone holds %+.1f MB "
                "open, %.2f x the board at rest (%+.1f MB without its code and fonts)\n",
                allowed, boardIdle, floorOpen, boardIdle > 0 ? floorOpen / boardIdle : 0.0, floorOwn);
  else
    std::printf("    the goal allows %.1f MB (2 x %.1f MB), the floor holds %+.1f MB open\n", allowed, boardIdle,
                floorOpen);
  std::printf("  (load average %.2f)\n", loadAverage());
  if (debug) {
    std::fflush(stdout);
    printResidentGrowth("first open, over idle", idleMappings, first.openMappings);
    printResidentGrowth("first close, over the first open", first.openMappings, first.closedMappings);
    printResidentGrowth("first close, over idle", idleMappings, first.closedMappings);
    for (size_t i = 1; i < done.size(); ++i) {
      const QByteArray opened = "open of round " + QByteArray::number(qsizetype(i + 1)) + ", over the first open";
      printResidentGrowth(opened.constData(), first.openMappings, done[i].openMappings);
    }
    for (size_t i = 1; i < done.size(); ++i) {
      const QByteArray when = "close of round " + QByteArray::number(qsizetype(i + 1)) + ", over the first close";
      printResidentGrowth(when.constData(), first.closedMappings, done[i].closedMappings);
    }
  }
  return 0;
}
