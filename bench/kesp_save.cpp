// From Return in the note to the board's answer, for a kesp of a 2560 × 1440
// window picture with marks, through the kesp flow's save and a real board,
// split into its steps: awaiting the snapshot, building the body and the
// post (serialising, sending, the board storing it, the answer). The body's
// pictures (marks, scaling, both JPEGs, Base64) are made while the note is
// written, as the note panel has them made: that time is printed apart. Beside each save, in the same run and in turn with
// it, the references the goals are written in:
//  - cjpeg encoding the marked picture (and, for reading, both pictures);
//  - curl posting the very body the save posted to the same board;
//  - writing and fsyncing those bytes, the floor of any save.
// Every figure is a median over the saves; the first save is printed apart,
// as it is the one that finds no memory kept from a save before. Processor
// time and minor page faults of this process per save are printed too, as
// wall times are noisy on a loaded machine.
#include "BenchBoard.h"
#include "BenchLoad.h"
#include "app/MainEntry.h"
#include "boardclient/API.h"
#include "capture/KespFlow.h"
#include "capture/Note.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/Run.h"
#include "platform/WorkPool.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kSaveTimeoutMs = 30000;
constexpr int kSaves = 15;
constexpr auto kToolLimit = std::chrono::seconds(20);
const QRectF kFrame(0, 0, 1280, 720);  // a 2x picture of a 1280 x 720 point window

QElapsedTimer clockTimer;
double nowMs() { return clockTimer.nsecsElapsed() / 1e6; }

struct Usage {
  double cpuMs = 0;
  long minorFaults = 0;
};
Usage usage(int who = RUSAGE_SELF) {
  rusage u{};
  ::getrusage(who, &u);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {ms(u.ru_utime) + ms(u.ru_stime), u.ru_minflt};
}

// Minor page faults of another process so far (the board's), from /proc.
long faultsOf(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray line = f.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  return fields.size() > 7 ? fields[7].toLong() : 0;  // minflt
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QImage picture() {
  QImage img(2560, 1440, QImage::Format_RGB32);
  QPainter p(&img);
  QLinearGradient g(0, 0, 2560, 1440);
  g.setColorAt(0, QColor(245, 246, 248));
  g.setColorAt(1, QColor(210, 220, 235));
  p.fillRect(img.rect(), g);
  std::uint32_t seed = 7;
  for (int y = 120; y < 1400; y += 28) {
    for (int x = 460; x < 2500; x += 9) {
      seed = seed * 1664525u + 1013904223u;
      if (seed % 3) p.fillRect(QRect(x, y, 6, 14), QColor(60 + seed % 80, 60, 70));
    }
  }
  return img;
}

Picked marks() {
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.point = QPointF(640, 360);
  pick.rect = QRectF(600, 340, 120, 40);
  pick.element = QStringLiteral("AXButton 'Pay'");
  pick.ink = {{{100, 100}, {140, 120}, {200, 180}, {260, 200}}};
  pick.boxes = {QRectF(300, 300, 200, 100), QRectF(800, 500, 160, 90)};
  return pick;
}

// The wall time of one run of a program, from its start to its end; what it
// printed into `output`.
double timedRun(const QString& program, const QStringList& args, QByteArray* output = nullptr) {
  const double a = nowMs();
  const platform::RunOutcome r = platform::runProcess(program, args, kToolLimit);
  if (!r.started || r.exitStatus != 0) return -1;
  if (output) *output = r.output;
  return nowMs() - a;
}

// Writing `bytes` to a new file and fsyncing it.
double writeAndSync(const QString& path, const QByteArray& bytes) {
  const double a = nowMs();
  const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n <= 0) break;
    done += n;
  }
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  return ok ? nowMs() - a : -1;
}

void BM_ReturnToBoardAnswer(benchmark::State& state) {
  if (!QFileInfo::exists(QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board"))) {
    state.SkipWithError("build the ostrevin-board target first");
    return;
  }
  const QString cjpeg = QStandardPaths::findExecutable(QStringLiteral("cjpeg"));
  const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
  if (cjpeg.isEmpty() || curl.isEmpty()) {
    state.SkipWithError("cjpeg (libjpeg-turbo-progs) and curl are the references");
    return;
  }
  QTemporaryDir dir;
  QDir(dir.path()).mkpath(QStringLiteral("shop"));
  {
    QProcess init;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESP_HOME"), dir.filePath(QStringLiteral("data")));
    init.setProcessEnvironment(env);
    init.setWorkingDirectory(dir.filePath(QStringLiteral("shop")));
    init.start(QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board"), {"init"});
    init.waitForFinished(kStartTimeoutMs);
  }
  BenchBoard board(dir.filePath(QStringLiteral("data")), kStartTimeoutMs);
  if (!board.port()) {
    state.SkipWithError("the board did not start");
    return;
  }
  qputenv("KESP_BOARD_PORT", QByteArray::number(board.port()));
  Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
  // Screenshots on, as the application registers them.
  defaults.registerDefaults(QJsonObject{{QStringLiteral("withShot"), true}});
  Defaults::setStandard(&defaults);

  double readyAt = 0, postAt = 0, answerAt = 0;
  long faultsAtPost = 0, mainFaultsAtPost = 0;
  bool answered = false;
  QString postedPath;
  QJsonObject posted;
  QEventLoop loop;
  KespFlow::Env env;
  env.post = [&](const QString& path, const QJsonObject& body, std::chrono::milliseconds timeout,
                 std::function<void(Result<QJsonObject>)> done) {
    if (!path.endsWith(QStringLiteral("/remember"))) {
      postAt = nowMs();
      faultsAtPost = usage().minorFaults;
      mainFaultsAtPost = usage(RUSAGE_THREAD).minorFaults;
      postedPath = path;
      posted = body;
    }
    API::call(path, {}, body, timeout, std::move(done));
  };
  env.saveBar = [&](const QString&, bool, const QString&, qint64, std::function<void()> shown) {
    answerAt = nowMs();
    if (shown) shown();
    answered = true;
    loop.quit();
  };
  env.toast = [&](const QString& text, bool) {
    std::fprintf(stderr, "%s\n", qPrintable(text));
    answered = true;
    loop.quit();
  };
  KespFlow flow(std::move(env));

  const platform::RunningApp app{4242, QStringLiteral("Shop"), QStringLiteral("org.example.Shop"), true, {}};
  const QImage shot = picture();
  const Picked pick = marks();
  NoteInput input;
  input.project = QStringLiteral("shop");
  input.text = QStringLiteral("Total is wrong #bug");
  input.tag = QStringLiteral("bug");

  // The references' inputs: the marked picture and the plain one as the body
  // makes them, as PPM files for cjpeg.
  const QString markedPpm = dir.filePath(QStringLiteral("marked.ppm"));
  const QString plainPpm = dir.filePath(QStringLiteral("plain.ppm"));
  jpeg::fitted(*annotate(shot, kFrame, pick), kMarkedShot.maxWidth).convertToFormat(QImage::Format_RGB888).save(markedPpm, "PPM");
  jpeg::fitted(shot, kPlainShot.maxWidth).convertToFormat(QImage::Format_RGB888).save(plainPpm, "PPM");
  // cjpeg of one pixel: what starting it and reading a file cost.
  const QString tinyPpm = dir.filePath(QStringLiteral("tiny.ppm"));
  QImage(1, 1, QImage::Format_RGB888).save(tinyPpm, "PPM");
  const QString bodyFile = dir.filePath(QStringLiteral("body.json"));
  const QString floorFile = dir.filePath(QStringLiteral("floor.json"));

  std::vector<double> aheadMs, awaitMs, buildMs, postMs, totalMs, cpuMs, faults, boardFaults;
  std::vector<double> cjpegMarked, cjpegBoth, cjpegStartMs, curlMs, curlOwnMs, floorMs;
  double firstBuild = 0, firstPost = 0, firstTotal = 0, firstFaults = 0, firstPostFaults = 0, firstPostMainFaults = 0;
  qsizetype bodyBytes = 0;
  // The note panel asks the board for its projects when it opens, and
  // has the body's pictures made while the user writes; the saves here skip
  // the panel, so both are done as it does them.
  bool listed = false;
  API::projects({}, [&](Result<API::ProjectList>) {
    listed = true;
    loop.quit();
  });
  QTimer listBound;
  listBound.setSingleShot(true);
  QObject::connect(&listBound, &QTimer::timeout, &loop, &QEventLoop::quit);
  listBound.start(kSaveTimeoutMs);
  if (!listed) loop.exec();
  listBound.stop();
  const double loadBefore = loadAverage();
  for (auto _ : state) {
    for (int i = 0; i < kSaves; ++i) {
      auto snap = Snap::make(app);
      snap->image = shot;
      snap->imageFrame = kFrame;
      snap->frame = kFrame;
      snap->title = QStringLiteral("Cart");
      answered = false;
      answerAt = 0;
      const Usage before = usage();
      const long boardBefore = faultsOf(board.pid());
      // The note opens once the snapshot's jobs have ended: the picture is
      // given, and the look-ups end as the application's do, on a thread of
      // the work pool, which the save's body is built on later.
      bool lookedUp = false;
      snap->finishOne();
      platform::workPool().start([snap, &lookedUp] {
        platform::onMain([snap, &lookedUp] {
          snap->finishOne();
          lookedUp = true;
        });
      });
      const double lookUpAt = nowMs();
      while (!lookedUp && nowMs() - lookUpAt < kStartTimeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      // The user types for a second or more before Return: what the note
      // readies meanwhile is awaited (and counted in the processor time),
      // then Return is pressed.
      const double openAt = nowMs();
      KespFlow::prepareSave(*snap, pick);
      while ((!snap->shotsAhead || !snap->shotsAhead->ready() || !API::readiedForPost()) && nowMs() - openAt < kStartTimeoutMs)
        QThread::msleep(1);
      aheadMs.push_back(nowMs() - openAt);
      const double saveAt = nowMs();
      snap->whenReady([&] { readyAt = nowMs(); });
      flow.save(snap, pick, input, snap);
      QTimer::singleShot(kSaveTimeoutMs, &loop, &QEventLoop::quit);
      if (!answered) loop.exec();
      const Usage after = usage();
      boardFaults.push_back(static_cast<double>(faultsOf(board.pid()) - boardBefore));
      if (!answered || answerAt == 0) {
        state.SkipWithError("the board did not store the kesp");
        return;
      }
      awaitMs.push_back(readyAt - saveAt);
      buildMs.push_back(postAt - readyAt);
      postMs.push_back(answerAt - postAt);
      totalMs.push_back(answerAt - saveAt);
      cpuMs.push_back(after.cpuMs - before.cpuMs);
      faults.push_back(static_cast<double>(after.minorFaults - before.minorFaults));
      if (i == 0) {
        firstBuild = buildMs.back();
        firstPost = postMs.back();
        firstTotal = totalMs.back();
        firstFaults = faults.back();
        firstPostFaults = static_cast<double>(after.minorFaults - faultsAtPost);
        firstPostMainFaults = static_cast<double>(usage(RUSAGE_THREAD).minorFaults - mainFaultsAtPost);
      }

      // The references, in turn with the save.
      const QByteArray bytes = QJsonDocument(posted).toJson(QJsonDocument::Compact);
      bodyBytes = bytes.size();
      QFile out(bodyFile);
      if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
        state.SkipWithError("cannot write the body for curl");
        return;
      }
      out.close();
      const QStringList cjpegArgs{"-quality", "85", "-outfile", dir.filePath(QStringLiteral("marked.jpg")), markedPpm};
      const double marked = timedRun(cjpeg, cjpegArgs);
      const double plain = timedRun(cjpeg, {"-quality", "70", "-outfile", dir.filePath(QStringLiteral("plain.jpg")), plainPpm});
      // curl without its wait for a "100 Continue" (the app sends at once),
      // printing its own time from the connection to the answer.
      QByteArray curlSays;
      const double curled = timedRun(curl, {"-sf", "-o", "/dev/null", "-w", "%{time_total}", "-H",
                                            "Content-Type: application/json", "-H", "Expect:", "--data-binary", "@" + bodyFile,
                                            QStringLiteral("http://127.0.0.1:%1").arg(board.port()) + postedPath},
                                     &curlSays);
      const double started = timedRun(cjpeg, {"-quality", "85", "-outfile", dir.filePath(QStringLiteral("tiny.jpg")), tinyPpm});
      const double floor = writeAndSync(floorFile, bytes);
      if (marked < 0 || plain < 0 || curled < 0 || floor < 0 || started < 0) {
        state.SkipWithError("a reference failed (cjpeg, curl or the write)");
        return;
      }
      cjpegMarked.push_back(marked);
      cjpegBoth.push_back(marked + plain);
      curlMs.push_back(curled);
      curlOwnMs.push_back(curlSays.trimmed().toDouble() * 1000);
      cjpegStartMs.push_back(started);
      floorMs.push_back(floor);
    }
  }
  const double loadAfter = loadAverage();
  Defaults::setStandard(nullptr);

  const double await = median(awaitMs), build = median(buildMs), post = median(postMs), total = median(totalMs);
  const double cj = median(cjpegMarked), cjBoth = median(cjpegBoth), cu = median(curlMs), fl = median(floorMs);
  const double cjStart = median(cjpegStartMs), cuOwn = median(curlOwnMs);
  // The first save against the saves after it, which find what it left.
  const double laterBuild = median(std::vector<double>(buildMs.begin() + 1, buildMs.end()));
  const double laterTotal = median(std::vector<double>(totalMs.begin() + 1, totalMs.end()));
  const double firstOverLater[] = {
      firstBuild / std::max(laterBuild, 0.001),
      firstPost / std::max(median(std::vector<double>(postMs.begin() + 1, postMs.end())), 0.001),
      firstTotal / std::max(laterTotal, 0.001)};
  const double ahead = median(aheadMs);
  state.counters["ahead_ms"] = ahead;
  state.counters["first_over_later_body"] = firstBuild / std::max(laterBuild, 0.001);
  state.counters["first_over_later_total"] = firstTotal / std::max(laterTotal, 0.001);
  state.counters["await_ms"] = await;
  state.counters["body_ms"] = build;
  state.counters["post_ms"] = post;
  state.counters["return_to_answer_ms"] = total;
  state.counters["cjpeg_ms"] = cj;
  state.counters["curl_ms"] = cu;
  state.counters["floor_ms"] = fl;
  state.counters["cpu_ms_per_save"] = median(cpuMs);
  state.counters["faults_per_save"] = median(faults);
  std::printf(
      "load average %.1f .. %.1f; %d saves of a %.0f KB body, medians\n"
      "while the note is written: its pictures made in %.2f ms (the first note %.2f ms)\n"
      "Return to board answer: await %.2f ms, body %.2f ms, post and store %.2f ms; total %.2f ms\n"
      "  this process per save, the note's readying included: %.1f ms of processor time, %.0f minor page faults\n"
      "  first save: body %.2f ms, post and store %.2f ms, total %.2f ms, %.0f minor page faults (%.0f of them in the post, %.0f on the main thread)\n"
      "  the board's minor page faults: first save %.0f, later saves %.0f (median)\n"
      "cjpeg of the marked picture %.2f ms (both pictures %.2f ms; of one pixel, its start, %.2f ms)\n"
      "curl posting the same body %.2f ms (its own time from connecting to the answer %.2f ms)\n"
      "writing and fsyncing the body %.2f ms\n"
      "the note's pictures / cjpeg = %.2f (goal <= 1.3; / both pictures %.2f; / cjpeg without its start %.2f; to within the 1 ms it is polled); the body at Return / cjpeg %.2f\n"
      "post / curl = %.2f (goal <= 1.5; / curl's own time %.2f)\n"
      "Return to answer / write+fsync = %.1f (goal <= 4: %s; the board's part, post and store / write+fsync, %.1f)\n"
      "first save / later saves (medians of saves 2..%d): body %.2f, post and store %.2f, Return to answer %.2f (goal <= 2 each: %s)\n",
      loadBefore, loadAfter, kSaves, bodyBytes / 1024.0, ahead, aheadMs.empty() ? 0.0 : aheadMs.front(), await, build, post, total, median(cpuMs), median(faults),
      firstBuild, firstPost, firstTotal, firstFaults, firstPostFaults, firstPostMainFaults, boardFaults.empty() ? 0.0 : boardFaults.front(),
      median(std::vector<double>(boardFaults.begin() + (boardFaults.empty() ? 0 : 1), boardFaults.end())), cj, cjBoth, cjStart, cu, cuOwn, fl, ahead / cj, ahead / cjBoth,
      ahead / std::max(cj - cjStart, 0.001), build / cj, post / cu, post / std::max(cuOwn, 0.001), total / fl,
      total / fl <= 4 ? "met" : "NOT MET", post / fl, kSaves, firstOverLater[0], firstOverLater[1], firstOverLater[2],
      std::all_of(std::begin(firstOverLater), std::end(firstOverLater), [](double r) { return r <= 2; }) ? "met" : "NOT MET");
}

BENCHMARK(BM_ReturnToBoardAnswer)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // The allocator kept as the application keeps it.
  HeapPolicy::set();
  clockTimer.start();
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
