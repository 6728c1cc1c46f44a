// A kesp's save as a person makes it, measured from outside the program:
// from the XTEST press of Return in the note to the save bar mapped and its
// message drawn, as the X server reports them (MapNotify, and the first
// Damage after which the bar's picture holds its words: the server fills a
// window as it maps it, before the program has drawn a line of it). The real
// ostrevin runs on the desk the tap benchmark uses (a private Xvfb 1920x1080
// with openbox, a session and an accessibility bus, the test application),
// with its own board serving one project. Each save: a Control tap over the
// test window, a click, a short note typed key by key, a pause as a person
// makes before Return, Return.
//
// The reference, in turn with every save in the same run: writing the
// files the board stored for that kesp (the same sizes, in a new folder of
// its own) and flushing each of them and the folder, the floor of any save
// that lasts. Beside each save: the time the board itself waited for the
// disk to store it (its own flushes, from its log: the floor no save goes
// under while it lasts, so that a worst save the disk made reads as such),
// ostrevin's own "timing:" lines, the processor time of ostrevin and of the
// X server during it, and the load average.
//
// Goal: Return to the save bar drawn within 4 times the reference, for the
// median and for the worst save.
//
// Usage: bench_save_outside [saves (10)]
// BENCH_BUSY_CORES keeps that many processors busy beside the saves (none
// unless set); BENCH_DEBUG prints every window mapped and ostrevin's
// timing lines; BENCH_STRACE (below) runs ostrevin under strace.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchOutside.h"

namespace {

using namespace outside;

constexpr int kSettleAfterLaunchMs = 2000;  // a person's first tap comes no sooner
constexpr int kLookUpMs = 600;              // the overlay's outline found under the pointer before the click
constexpr int kNoteBoundMs = 20000;         // the note panel up with its projects after the click
constexpr int kKeyGapMs = 40;               // a person's typing
constexpr int kBeforeReturnMs = 1000;       // the pause between the last word and Return
constexpr int kBarGoneBoundMs = 20000;      // the save bar leaving by itself
constexpr int kHeldMs = 60;
constexpr double kGoal = 4.0;
constexpr int kMessageX = 32;   // the bar's message begins here
constexpr int kEndPadding = 10; // and its last control ends this far from its end
constexpr xcb_keysym_t kControlL = 0xffe3;
constexpr xcb_keysym_t kReturn = 0xff0d;
constexpr xcb_keysym_t kSpace = 0x20;
const QByteArray kNote = "total is wrong";
const QByteArray kProjectsListed = "note: projects listed";

double median(const std::vector<double>& v) { return percentile(v, 0.5); }

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Waits until `log` holds `line` more than `before` times.
bool awaitLogged(const QString& log, const QByteArray& line, qsizetype before, int boundMs) {
  const double since = nowMs();
  while (nowMs() - since < boundMs) {
    if (readAll(log).count(line) > before) return true;
    QThread::msleep(10);
  }
  return false;
}

// The files under `folder` written since `sinceMs` (wall clock, ms since
// the epoch): the kesp the board stored.
std::vector<QFileInfo> writtenSince(const QString& folder, qint64 sinceMs) {
  std::vector<QFileInfo> out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo f(it.next());
    if (f.lastModified().toMSecsSinceEpoch() >= sinceMs) out.push_back(f);
  }
  return out;
}

bool syncPath(const QString& path, int flags) {
  const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// The reference: a new folder under `parent` with files of `sizes`, each
// written and flushed, then the folder and its parent flushed; ms, or -1.
double writeDurably(const QString& parent, int round, const std::vector<qint64>& sizes) {
  const QString folder = QStringLiteral("%1/ref-%2").arg(parent).arg(round);
  QByteArray bytes;
  for (qint64 s : sizes) bytes = std::max(bytes, QByteArray(s, 'k'), [](auto& a, auto& b) { return a.size() < b.size(); });
  const double a = nowMs();
  if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0) return -1;
  int i = 0;
  for (qint64 size : sizes) {
    const QString path = QStringLiteral("%1/f%2").arg(folder).arg(i++);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    qint64 done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(size - done));
      if (n <= 0) break;
      done += n;
    }
    const bool ok = done == size && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) return -1;
  }
  if (!syncPath(folder, O_RDONLY | O_DIRECTORY) || !syncPath(parent, O_RDONLY | O_DIRECTORY)) return -1;
  return nowMs() - a;
}

// ostrevin's timing lines in `log`, on one line.
QByteArray timingLines(const QByteArray& log) {
  QByteArray out;
  for (const QByteArray& line : log.split('\n')) {
    const qsizetype at = line.indexOf("timing: ");
    if (at >= 0) out += (out.isEmpty() ? "" : "; ") + line.mid(at + 8);
  }
  return out;
}

// The time the board's log line in `log` says it waited for the disk to
// store a kesp; -1 when no line says.
double boardFlushMs(const QByteArray& log) {
  static const QByteArray kStored = "stored, ";
  static const QByteArray kFlushing = " ms flushing";
  for (const QByteArray& line : log.split('\n')) {
    const qsizetype end = line.indexOf(kFlushing);
    const qsizetype at = line.lastIndexOf(kStored, end);
    if (!line.contains("timing: KESP-") || end < 0 || at < 0) continue;
    bool ok = false;
    const double ms = line.mid(at + kStored.size(), end - at - kStored.size()).toDouble(&ok);
    if (ok) return ms;
  }
  return -1;
}

// Whether the picture of the bar holds its message: across the message's
// row it shows more colours than a filled window, the card and its border.
bool showsWords(const QImage& bar) {
  if (bar.width() <= kMessageX + kEndPadding || bar.height() < 2) return false;
  QSet<QRgb> colours;
  const int middle = bar.height() / 2;
  for (int y = std::max(0, middle - 4); y <= std::min(bar.height() - 1, middle + 4); ++y)
    for (int x = kMessageX; x < bar.width() - kEndPadding; ++x) colours.insert(bar.pixel(x, y));
  return colours.size() > 3;
}

// The time the bar `w`, first drawn at `first`, showed its message: the
// drawing after which its picture holds the words. A drawing the server told
// of before the picture is the one that showed them, timed when the picture
// came, so the time is never earlier than the words.
std::optional<double> wordsDrawn(Watcher& watcher, xcb_window_t w, double first) {
  double at = first;
  while (nowMs() - first < kFrameBoundMs) {
    if (showsWords(watcher.picture(w))) return watcher.drawnAlready(w) ? nowMs() : at;
    const auto next = watcher.drawnFrom(w, at, kFrameBoundMs);
    if (!next) return std::nullopt;
    at = *next;
  }
  return std::nullopt;
}

struct Save {
  double mapMs = 0, drawnMs = 0, referenceMs = 0, boardFlushMs = -1, cpuMs = 0, serverMs = 0;
  qint64 bytes = 0;
  int files = 0;
};

}  // namespace

int main(int argc, char** argv) {
  clockTimer.start();
  QCoreApplication app(argc, argv);
  const int saves = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const int busyCores = qEnvironmentVariableIntValue("BENCH_BUSY_CORES");

  Desk desk(busyCores);
  if (!desk.up()) return 1;
  Watcher& watcher = *desk.watcher;

  QTemporaryDir home;
  const QProcessEnvironment runEnv = launchEnv(desk.env, home);
  const QString board = QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board");
  const QString project = home.filePath(QStringLiteral("shop"));
  {
    // The one project the note offers, made as a person makes it.
    QDir().mkpath(project);
    QProcess init;
    init.setProcessEnvironment(runEnv);
    init.setWorkingDirectory(project);
    init.start(board, {"init"});
    if (!init.waitForFinished(kStartBoundMs) || init.exitCode() != 0) {
      std::fprintf(stderr, "the board could not make the project (build the ostrevin-board target)\n");
      return 1;
    }
  }
  QProcess ostrevin;
  // BENCH_STRACE names a file: ostrevin and its board then run under
  // strace, which writes there what each of their threads asked of the system, with times.
  const QString program = QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin");
  const QString trace = qEnvironmentVariable("BENCH_STRACE");
  if (!(trace.isEmpty() ? launch(ostrevin, program, runEnv)
                        : launch(ostrevin, QStringLiteral("strace"),
                                 runEnv, {"-f", "-tt", "-e", "trace=!futex", "-o", trace, program})))
    return 1;
  const QString log = home.filePath(QStringLiteral("ostrevin.log"));
  const QString references = home.filePath(QStringLiteral("reference"));
  QDir().mkpath(references);
  QThread::msleep(kSettleAfterLaunchMs);
  const qint64 pid = ostrevin.processId();

  std::vector<Save> done;
  int missed = 0;
  for (int i = 0; i < saves; ++i) {
    // The tap, the click, the note.
    watcher.watchPanels();
    watcher.pointInto(desk.testWindow);
    watcher.key(kControlL, true);
    QThread::msleep(kHeldMs);
    watcher.key(kControlL, false);
    if (!watcher.awaitFrame(nowMs())) {
      std::fprintf(stderr, "save %d: the tap showed no overlay\n", i + 1);
      ++missed;
      continue;
    }
    QThread::msleep(kLookUpMs);
    const qsizetype listed = readAll(log).count(kProjectsListed);
    watcher.button(true);
    watcher.button(false);
    if (!awaitLogged(log, kProjectsListed, listed, kNoteBoundMs)) {
      std::fprintf(stderr, "save %d: the note did not come up\n", i + 1);
      ++missed;
      continue;
    }
    for (char c : kNote) {
      const xcb_keysym_t sym = c == ' ' ? kSpace : xcb_keysym_t(c);
      watcher.key(sym, true);
      watcher.key(sym, false);
      QThread::msleep(kKeyGapMs);
    }
    QThread::msleep(kBeforeReturnMs);

    // Return, and the save bar.
    const qsizetype logBefore = readAll(log).size();
    const qint64 wallBefore = QDateTime::currentMSecsSinceEpoch() - 1000;  // file times are coarse
    const Usage before = usageOf(pid);
    const Usage serverBefore = usageOf(desk.serverPid());
    const double pressed = nowMs();
    watcher.key(kReturn, true);
    auto seen = watcher.awaitWindowFrame(pressed, [&](xcb_window_t w) {
      if (!watcher.ofOurs(w)) return false;
      const QSize s = watcher.sizeOf(w);
      return s.height() > 0 && s.height() < 120 && s.width() < 1900;
    });
    if (seen) {
      const auto words = wordsDrawn(watcher, seen->panel, seen->drawn);
      if (words) seen->drawn = *words;
      else seen.reset();
    }
    const Usage after = usageOf(pid);
    const Usage serverAfter = usageOf(desk.serverPid());
    watcher.key(kReturn, false);
    if (!seen) {
      std::fprintf(stderr, "save %d: no save bar with its message within %d ms\n", i + 1, kFrameBoundMs);
      ++missed;
      continue;
    }
    // The board answered before the bar showed: what it stored is there.
    const auto files = writtenSince(project, wallBefore);
    std::vector<qint64> sizes;
    qint64 bytes = 0;
    for (const QFileInfo& f : files) {
      sizes.push_back(f.size());
      bytes += f.size();
    }
    const double reference = writeDurably(references, i, sizes);
    if (reference < 0) {
      std::fprintf(stderr, "the reference could not write\n");
      return 1;
    }
    // The board wrote its line before it answered.
    const QByteArray logged = readAll(log).mid(logBefore);
    Save s{seen->mapped - pressed, seen->drawn - pressed, reference, boardFlushMs(logged), after.cpuMs - before.cpuMs,
           serverAfter.cpuMs - serverBefore.cpuMs, bytes, int(sizes.size())};
    done.push_back(s);
    std::printf("save %d: Return -> bar mapped %.1f ms, drawn %.1f ms; board's own flushes %.1f ms; reference (%d files, "
                "%.0f KB, and the folder) %.1f ms; ratio %.1f; ostrevin %.0f ms processor, X server %.0f ms (load %.2f)\n",
                i + 1, s.mapMs, s.drawnMs, s.boardFlushMs, s.files, double(s.bytes) / 1024, s.referenceMs,
                s.drawnMs / s.referenceMs, s.cpuMs, s.serverMs, loadAverage());
    if (qEnvironmentVariableIsSet("BENCH_DEBUG")) {
      std::printf("  %s\n", timingLines(logged).constData());
      for (const QFileInfo& f : files) std::printf("  stored %s, %lld bytes\n", qPrintable(f.filePath()), f.size());
    }
    // The bar leaves by itself; the next tap comes after it.
    const double shown = nowMs();
    while (watcher.mapped(seen->panel) && nowMs() - shown < kBarGoneBoundMs) QThread::msleep(50);
  }
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  stop(ostrevin);

  std::vector<double> drawn, mapped, reference, ratio, flushed;
  for (const Save& s : done) {
    drawn.push_back(s.drawnMs);
    mapped.push_back(s.mapMs);
    reference.push_back(s.referenceMs);
    ratio.push_back(s.drawnMs / s.referenceMs);
    if (s.boardFlushMs >= 0) flushed.push_back(s.boardFlushMs);
  }
  const double r = median(drawn) / std::max(median(reference), 0.001);
  // Each save is judged against the reference written right after it, the
  // worst as well as the median: a person waits for every save.
  const double worst = ratio.empty() ? 0.0 : *std::max_element(ratio.begin(), ratio.end());
  const bool met = !ratio.empty() && median(ratio) <= kGoal && worst <= kGoal;
  std::printf("\nReturn (XTEST press) -> save bar mapped and its message drawn, %zu saves (%d missed), %d processors kept busy:\n"
              "bar mapped: median %.1f ms; drawn: median %.1f ms, worst %.1f ms\n"
              "the board's own flushes: median %.1f ms, worst %.1f ms (%zu saves told)\n"
              "reference, the kesp's files and folder written and flushed: median %.1f ms\n"
              "goal: drawn <= %.0f x the reference, per save: median %.1f, worst %.1f (%s; medians' ratio %.1f) (load %.2f)\n",
              done.size(), missed, busyCores, median(mapped), median(drawn),
              drawn.empty() ? 0.0 : *std::max_element(drawn.begin(), drawn.end()), median(flushed),
              flushed.empty() ? 0.0 : *std::max_element(flushed.begin(), flushed.end()), flushed.size(), median(reference), kGoal,
              median(ratio), worst, met ? "met" : "NOT met", r, loadAverage());
  if (!done.empty()) {
    // The save of the worst ratio, and how much of it the board spent
    // waiting for the disk.
    const Save& w = done[std::size_t(std::max_element(ratio.begin(), ratio.end()) - ratio.begin())];
    std::printf("worst save: drawn %.1f ms, of which the board's own flushes %.1f ms; reference %.1f ms\n", w.drawnMs,
                w.boardFlushMs, w.referenceMs);
  }
  return missed == 0 ? 0 : 1;
}
