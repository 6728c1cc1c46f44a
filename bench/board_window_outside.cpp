// The board window of the real application as a person meets it, measured
// from outside the program: the real ostrevin on a private Xvfb (1920x1080)
// with openbox, its board a board program serving a project of 10,000
// kesps. Rounds of:
//  - the project's address handed over by a second launch
//    (`ostrevin kesp://board?project=…`, as the desktop's link handler does):
//    from that launch's start to the window mapped, its first drawing, and
//    its last drawing (the window drawing nothing more for a second);
//  - "/" and "login" typed a key at a time (XTEST, about eight keys a
//    second): from the last key to the window's first drawing after its
//    typing pause (the search's result), and that less the pause;
//  - the search cleared with Esc, Esc, and the window closed through its
//    frame, as the memory benchmark does.
// Every drawing is as the X server reports it (MapNotify and Damage). Beside
// the window's figures, the floor under them in the same round: when the
// second launch ended, having started and handed the address over. The load
// average beside every figure.
//
// Goal: open within 100 ms of the link; the result on screen within 16.7 ms
// of the typing pause.
//
// Usage: bench_board_window_outside [rounds (5)]
// BENCH_DEBUG prints every window mapped and the application's timing lines.

#include "BenchAppBoard.h"
#include "BenchHelper.h"
#include "BenchOutside.h"
#include "BenchScreen.h"
#include "BenchShopProject.h"

#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kRounds = 5;
constexpr int kStartBoundMs = 30000;
constexpr int kHandOverBoundMs = 10000;
constexpr int kQuietMs = 1000;      // drawing nothing for this long: the window has come to rest
constexpr int kRestBoundMs = 20000;
constexpr int kFocusBoundMs = 5000;
constexpr int kKeyGapMs = 120;      // a person's typing: the search waits for a pause longer than this
constexpr int kTypingPauseMs = 250;  // the window's wait for that pause
constexpr double kOpenGoalMs = 100;
constexpr double kResultGoalMs = 1000.0 / 60.0;
constexpr xcb_keysym_t kSlash = 0x2f;
constexpr xcb_keysym_t kEscape = 0xff1b;
const QByteArray kSearched = "login";
const QSize kAnything(2, 2);

struct Round {
  double mapMs = 0, firstMs = 0, lastMs = 0, resultMs = 0, referenceMs = 0;
};

// A second launch with `args`, started at once, as the desktop's link
// handler starts it; a thread of its own reaps it and notes when it ended.
class SecondLaunch {
 public:
  SecondLaunch(const QString& app, const QStringList& env, const QStringList& args) {
    std::vector<QByteArray> store{QFile::encodeName(app)};
    for (const QString& a : args) store.push_back(a.toLocal8Bit());
    std::vector<QByteArray> envStore;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : env) e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    for (const QString& kv : e.toStringList()) envStore.push_back(kv.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (QByteArray& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (QByteArray& s : envStore) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ > 0) reaper_ = std::thread([this] {
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_) ok_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      endedAt_ = outside::nowMs();
    });
  }
  ~SecondLaunch() {
    if (reaper_.joinable()) {
      if (!ended(kHandOverBoundMs)) ::kill(pid_, SIGKILL);
      reaper_.join();
    }
  }
  SecondLaunch(const SecondLaunch&) = delete;
  SecondLaunch& operator=(const SecondLaunch&) = delete;

  // Waits, bounded, for its end; whether it ended well.
  bool ended(int boundMs) {
    const double since = outside::nowMs();
    while (endedAt_ == 0 && outside::nowMs() - since < boundMs) QThread::msleep(5);
    return endedAt_ > 0 && ok_;
  }
  double endedAt() const { return endedAt_; }

 private:
  pid_t pid_ = -1;
  std::thread reaper_;
  std::atomic<double> endedAt_{0};
  std::atomic<bool> ok_{false};
};

int fail(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  outside::clockTimer.start();
  QCoreApplication qt(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRounds;
  const QString app = QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin");
  const QString board = QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board");

  QTemporaryDir dir;
  const QString folder = makeShopFolder(dir.path() + "/full", kShopKesps);
  BenchBoard full(dir.path() + "/full/data", kStartBoundMs, board);
  if (folder.isEmpty() || !full.port()) return fail("the board did not start");
  const QString project = addShopProject(full.port(), folder);
  if (project.isEmpty()) return fail("the board took no project");

  const QString home = dir.path() + "/home";
  OutsideDesk desk(home);
  if (const QString failed = desk.start(kStartBoundMs); !failed.isEmpty()) return fail(failed.toLocal8Bit().constData());
  QStringList& env = desk.env;
  Screen& screen = *desk.screen;
  outside::Watcher watcher(desk.display);
  if (!watcher.ok()) return fail("the display has no DAMAGE");

  // The application, as after its first launch.
  env << appEnv(home, full.port());
  const QString appLog = dir.path() + "/ostrevin.log";
  env << QStringLiteral("KESP_LOG_FILE=") + appLog;
  BenchHelper running(app, {}, env, dir.path() + "/ostrevin.out");
  const auto launched = [&] {
    QFile out(dir.path() + "/ostrevin.out");
    return out.open(QIODevice::ReadOnly) && out.readAll().contains(kLaunchLine);
  };
  if (!running.ok() || !pollUntil(launched, kStartBoundMs)) return fail("the application did not finish its launch");
  QThread::msleep(2000);  // a person opens the board no sooner after the launch

  QUrl address(QStringLiteral("kesp://board"));
  address.setQuery(QUrlQuery{{QStringLiteral("project"), project}});
  const bool debug = qEnvironmentVariableIsSet("BENCH_DEBUG");
  std::vector<Round> done;
  for (int i = 0; i < rounds; ++i) {
    Round r;
    const qsizetype logBefore = QFile::exists(appLog) ? QFileInfo(appLog).size() : 0;
    // The window may be made once and shown again: ours are watched before the link.
    watcher.watchWindows([&](xcb_window_t w) { return watcher.ofOurs(w); });
    const double linked = outside::nowMs();
    SecondLaunch handOver(app, env, {address.toString(QUrl::FullyEncoded)});
    const auto seen = watcher.awaitWindowFrame(linked, [&](xcb_window_t w) {
      const QSize s = watcher.sizeOf(w);
      return watcher.ofOurs(w) && s.width() >= 400 && s.height() >= 300;
    });
    if (!seen) return fail("the board window did not show");
    const auto last = watcher.lastDrawn(seen->panel, kAnything, kQuietMs, kRestBoundMs);
    if (!handOver.ended(kHandOverBoundMs)) return fail("the second launch with the address failed");
    r.referenceMs = handOver.endedAt() - linked;
    r.mapMs = seen->mapped - linked;
    r.firstMs = seen->drawn - linked;
    r.lastMs = last.value_or(seen->drawn) - linked;
    const auto window = screen.boardWindow(running.pid());
    if (!window) return fail("the board window is not among the managed ones");
    if (!pollUntil([&] { return screen.focused(*window); }, kFocusBoundMs)) {
      screen.activate(*window);
      if (!pollUntil([&] { return screen.focused(*window); }, kFocusBoundMs)) return fail("the window never had the keyboard");
    }
    // "/" to the search field, then the word a key at a time.
    screen.tap(kSlash);
    double lastKey = 0;
    for (const char c : kSearched) {
      QThread::msleep(kKeyGapMs);
      lastKey = outside::nowMs();
      screen.tap(static_cast<xcb_keysym_t>(c));
    }
    // The field's echo and its cursor draw before the pause; its cursor
    // blinks again only 500 ms after the last key: the first drawing after
    // the pause is the search's result.
    const auto result = watcher.drawnFrom(seen->panel, lastKey + kTypingPauseMs, kRestBoundMs);
    r.resultMs = result ? *result - lastKey : -1;
    done.push_back(r);
    std::printf("round %d: link -> mapped %.1f ms, first drawing %.1f ms, last drawing %.1f ms (the second launch "
                "ended at %.1f ms); last key -> result drawn %.1f ms, %.1f ms after the typing pause (load %.2f)\n",
                i + 1, r.mapMs, r.firstMs, r.lastMs, r.referenceMs, r.resultMs, r.resultMs - kTypingPauseMs,
                loadAverage());
    if (debug) {
      QFile log(appLog);
      if (log.open(QIODevice::ReadOnly)) {
        log.seek(logBefore);
        for (const QByteArray& line : log.readAll().split('\n'))
          if (line.contains("timing")) std::printf("  %s\n", line.constData());
      }
    }
    // Cleared, closed through the frame, gone.
    screen.tap(kEscape);
    screen.tap(kEscape);
    screen.close(*window);
    if (!pollUntil([&] { return !screen.viewable(*window); }, kRestBoundMs)) return fail("the window did not close");
    watcher.forget();
    QThread::msleep(1000);
  }

  std::vector<double> map, first, last, result, reference;
  for (const Round& r : done) {
    map.push_back(r.mapMs);
    first.push_back(r.firstMs);
    last.push_back(r.lastMs);
    result.push_back(r.resultMs - kTypingPauseMs);
    reference.push_back(r.referenceMs);
  }
  const auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::printf("\nthe board window over %d kesps from outside (Xvfb 1920x1080, openbox), %d rounds, medians:\n"
              "link -> mapped %.1f ms, first drawing %.1f ms, last drawing %.1f ms (worst %.1f); the second launch ended at %.1f ms, having handed the address over\n"
              "goal: open within %.0f ms of the link: %s\n"
              "last key -> result drawn, less the %d ms typing pause: %.1f ms (worst %.1f)\n"
              "goal: within %.1f ms of the pause: %s (load %.2f)\n",
              kShopKesps, rounds, outside::percentile(map, 0.5), outside::percentile(first, 0.5),
              outside::percentile(last, 0.5), worst(last), outside::percentile(reference, 0.5), kOpenGoalMs,
              outside::percentile(last, 0.5) <= kOpenGoalMs ? "met" : "NOT met", kTypingPauseMs,
              outside::percentile(result, 0.5), worst(result), kResultGoalMs,
              outside::percentile(result, 0.5) <= kResultGoalMs ? "met" : "NOT met", loadAverage());
  return 0;
}
