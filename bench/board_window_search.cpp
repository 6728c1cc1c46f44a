// The board window over a real board of 10,000 kesps, as a person meets it:
// the window's whole content (sidebar and main area) on the board's own
// model and the application's board client, talking to the board program
// over HTTP. Ten rounds of:
// open the window (start → list drawn), scroll the largest column from its
// top (each frame: a wheel step and the repaint that follows, wall and the
// main thread's own time), type "login" a key at a time (each
// key's echo: the main thread's work until the field and the list are
// drawn again; each key's result: the key → the board's matches drawn),
// one kesp changed on the board (the main thread's processor time from the
// event to the list drawn), then close it. Memory: this process's resident
// memory with the window open and after it closed, against what the board
// program holds for the same kesps (its resident memory less an empty
// board's); after each close, its anonymous pages apart from the pages of
// files (code and fonts the window first used, which stay mapped). The load
// average is printed beside every figure.
//
// This process is not the application: its idle has drawn nothing (the
// application's has, at its launch, so code and fonts the window uses are
// charged to the window here), and its close takes the window's widgets
// away (the application's hides the window). The application's own memory
// against the goal is bench_app_board_memory's.
//
// It runs on a real X display, as a person's window does: a private Xvfb
// (1920x1080) with openbox, started and stopped here, the window mapped by
// the window manager and painted through the X server. BENCH_OFFSCREEN=1
// runs it on Qt's offscreen platform instead.

#include "BenchDesktop.h"
#include "BenchLoad.h"
#include "BenchResident.h"
#include "BenchShopProject.h"

#include "app/MainEntry.h"
#include "board/model/BoardModel.h"
#include "board/window/BoardViews.h"
#include "board/window/BoardViewsColumns.h"
#include "board/window/BoardViewsMain.h"
#include "board/window/BoardWindowModelLive.h"
#include "platform/Defaults.h"
#include "platform/WorkPool.h"
#include "records/HeapTrim.h"
#include "ui/Style.h"

#include <httplib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <string>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kKesps = kShopKesps;
constexpr int kRounds = 10;
constexpr QSize kWindow{1280, 820};
constexpr int kWaitMs = 20000;

// The resident memory in two parts: anonymous pages (the heaps, thread
// stacks: what the process holds itself) and pages of mapped files (the
// code of the program and its libraries, fonts: clean pages the kernel
// can drop and read again, shared with every process that maps them).
struct Resident {
  double anonymous = 0, files = 0;
  static Resident now() { return {statusMb(0, "RssAnon"), statusMb(0, "RssFile") + statusMb(0, "RssShmem")}; }
};

// The allocator's blocks in use, as against the resident memory that also
// counts what it freed and keeps.
double heapMb() { return static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd) / (1024.0 * 1024.0); }

double threadMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// PERF_PHASE: a perf control fifo (perf record --control fifo:PATH -D -1)
// and PERF_WHAT the phase to record: "open", "search" (the key to its result
// drawn) or "result" (the same from a little before the typing pause ends,
// the pause's idle turns left out).
void perfPhase(const char* phase, bool on) {
  if (qEnvironmentVariable("PERF_WHAT") != QLatin1String(phase)) return;
  QFile ctl(qEnvironmentVariable("PERF_PHASE"));
  if (ctl.open(QIODevice::WriteOnly)) ctl.write(on ? "enable\n" : "disable\n");
}

double ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// Runs the event loop until `done` holds; false when it did not in time.
// The wait sleeps between events: processEvents with a time limit drops
// WaitForMoreEvents and spins, which counted the spin as the window's own
// processor time and took a processor from the board and the parse.
template <class Pred>
bool waitFor(Pred done, int timeoutMs = kWaitMs) {
  QElapsedTimer t;
  t.start();
  QTimer wake;  // so that the time-out is seen while nothing happens
  wake.start(50);
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The widget's pending paints, done now, as the window system would get them.
void draw(QWidget& w) {
  QCoreApplication::sendPostedEvents();
  w.repaint();
}

struct Figures {
  std::vector<double> open, openCpu, echo, echoCpu, echoDirty, echoDirtyCpu, result, eventCpu, eventMs, openRss, closedRss,
      openHeap, closedHeap, frame, frameCpu, boardAnswer, boardList, boardListRaw, resultCpu, listIn, listToDrawn,
      resultDirty, resultDirtyCpu;
  std::vector<Resident> closedParts;
};

constexpr int kScrollStep = 120;  // points per frame, a brisk wheel
constexpr int kScrollFrames = 300;

// With BENCH_DEBUG: what each scroll frame handled besides the step, the
// events by type and the queued calls by their receiver's class, so that a
// long frame names what made it long.
class FrameEvents : public QObject {
 public:
  QMap<QString, int> seen;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::MetaCall || e->type() == QEvent::Timer)
      ++seen[QStringLiteral("%1 on %2").arg(int(e->type())).arg(QString::fromLatin1(o->metaObject()->className()))];
    else if (e->type() != QEvent::Paint && e->type() != QEvent::UpdateRequest)
      ++seen[QString::number(int(e->type()))];
    return false;
  }
};

// Scrolls the column from its top, a wheel step a frame; a frame is the step
// and the repaint of what it left out of date, as the window system gets it.
void scrollColumn(Figures& f, ColumnView& column) {
  QScrollBar* bar = column.list()->verticalScrollBar();
  bar->setValue(0);
  QCoreApplication::sendPostedEvents();
  const bool debug = qEnvironmentVariableIsSet("BENCH_DEBUG");
  std::vector<std::pair<double, QString>> frames;
  for (int frame = 0; frame < kScrollFrames && bar->value() < bar->maximum(); ++frame) {
    FrameEvents events;
    if (debug) qApp->installEventFilter(&events);
    rusage before{};
    if (debug) getrusage(RUSAGE_THREAD, &before);
    QElapsedTimer t;
    t.start();
    const double cpu = threadMs();
    bar->setValue(bar->value() + kScrollStep);
    QCoreApplication::sendPostedEvents();
    f.frame.push_back(ms(t));
    f.frameCpu.push_back(threadMs() - cpu);
    if (!debug) continue;
    qApp->removeEventFilter(&events);
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    // Waits the thread chose (a lock, a reply) against the processor taken
    // from it by other programs.
    events.seen[QStringLiteral("waits")] = static_cast<int>(after.ru_nvcsw - before.ru_nvcsw);
    events.seen[QStringLiteral("preempted")] = static_cast<int>(after.ru_nivcsw - before.ru_nivcsw);
    QStringList what;
    for (auto it = events.seen.begin(); it != events.seen.end(); ++it) what << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    frames.emplace_back(f.frame.back(), QStringLiteral("frame %1: %2 ms (wall %3): %4")
                                               .arg(frame)
                                               .arg(f.frameCpu.back(), 0, 'f', 1)
                                               .arg(f.frame.back(), 0, 'f', 1)
                                               .arg(what.join(QStringLiteral(", "))));
  }
  std::sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = 0; i < std::min<size_t>(frames.size(), 6); ++i) std::fprintf(stderr, "%s\n", qPrintable(frames[i].second));
  bar->setValue(0);
  QCoreApplication::sendPostedEvents();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// With BENCH_DEBUG: when the window's search left for the board and when its
// answer came back to the main thread, on one clock, so that a slow key
// splits into the typing pause's timer, the round trip and the window's own
// work. The application's client, passed through.
QElapsedTimer& clock() {
  static QElapsedTimer c = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return c;
}
// With BENCH_DEBUG: the main thread's long events (their handling, from the
// event loop's own turn), on `clock()`, so that a key whose search left late
// or was drawn late names what held the main thread.
class LoggedApp : public QApplication {
 public:
  using QApplication::QApplication;
  struct Long {
    double at = 0, took = 0;
    QString what;
  };
  std::vector<Long> longs;
  bool logging = false;
  bool notify(QObject* o, QEvent* e) override {
    if (!logging || depth_ > 0 || QThread::currentThread() != thread()) return QApplication::notify(o, e);
    // The receiver may go with its event (a deferred delete).
    const QString what = QStringLiteral("%1 on %2 '%3'")
                             .arg(int(e->type()))
                             .arg(QString::fromLatin1(o->metaObject()->className()))
                             .arg(o->objectName());
    ++depth_;
    const double at = ms(clock());
    const bool r = QApplication::notify(o, e);
    const double took = ms(clock()) - at;
    --depth_;
    if (took >= 2) longs.push_back({at, took, what});
    return r;
  }

 private:
  int depth_ = 0;
};

struct SearchStamps {
  double sent = 0, back = 0;  // ms on `clock()`, of the last search
};
class StampedClient final : public BoardClient {
 public:
  StampedClient(std::shared_ptr<BoardClient> inner, SearchStamps& stamps) : inner_(std::move(inner)), stamps_(stamps) {}
  QString base() override { return inner_->base(); }
  std::optional<QUrl> url(const QString& path, const Query& query) override { return inner_->url(path, query); }
  void call(const QString& path, const Query& query, const std::optional<QJsonObject>& body,
            std::chrono::milliseconds timeout, Done done) override {
    if (!query.contains(QStringLiteral("q"))) return inner_->call(path, query, body, timeout, std::move(done));
    stamps_.sent = ms(clock());
    SearchStamps* stamps = &stamps_;
    inner_->call(path, query, body, timeout, [stamps, done = std::move(done)](const Result<QJsonObject>& r) {
      stamps->back = ms(clock());
      done(r);
    });
  }
  void callSmall(const QString& path, const Query& query, std::chrono::milliseconds timeout, Done done) override {
    if (!query.contains(QStringLiteral("q"))) return inner_->callSmall(path, query, timeout, std::move(done));
    stamps_.sent = ms(clock());
    SearchStamps* stamps = &stamps_;
    inner_->callSmall(path, query, timeout, [stamps, done = std::move(done)](const Result<QJsonObject>& r) {
      stamps->back = ms(clock());
      done(r);
    });
  }
  void callBytes(const QString& path, const Query& query, std::chrono::milliseconds timeout,
                 std::function<void(Reply)> done, std::shared_ptr<API::BodyReader> reader) override {
    inner_->callBytes(path, query, timeout, std::move(done), std::move(reader));
  }

 private:
  std::shared_ptr<BoardClient> inner_;
  SearchStamps& stamps_;
};

// The list's bytes read as `curl` reads them: one GET on a plain socket,
// every byte received (and dropped) until the board closes. The HTTP library's client
// above reads the same list several times slower, which flattered "open /
// reference". Nothing when the board did not answer.
std::optional<size_t> rawGet(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval bound{kWaitMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::optional<size_t> got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      // Into one small buffer used again, as `curl -o /dev/null` does: the
      // transfer alone, without a fresh page of memory per 4 KB received.
      std::string piece(256 * 1024, '\0');
      std::string start;
      size_t have = 0;
      for (ssize_t n; (n = ::recv(fd, piece.data(), piece.size(), 0)) > 0;) {
        if (start.empty()) start.assign(piece.data(), std::min<size_t>(static_cast<size_t>(n), 12));
        have += static_cast<size_t>(n);
      }
      if (start == "HTTP/1.1 200") got = have;
    }
  }
  ::close(fd);
  return got;
}

bool failed(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  return false;
}

// The mappings at idle, for the debug split of the first open.
QMap<QString, double>& idleMappings() {
  static QMap<QString, double> m;
  return m;
}

bool runRound(Figures& f, const QString& project, int port, int index) {
  const bool debug = qEnvironmentVariableIsSet("BENCH_DEBUG");
  SearchStamps stamps;
  BoardModel::Deps deps = BoardModel::defaultDeps();
  if (debug) deps.client = std::make_shared<StampedClient>(deps.client, stamps);
  auto live = std::make_unique<BoardWindowModelLive>(std::make_unique<BoardModel>(project, std::nullopt, std::move(deps)));
  BoardModel& m = live->board();
  auto main = std::make_unique<BoardRoot>(*live);
  main->resize(kWindow);
  main->show();
  // Mapped by the window manager and exposed, as a window a person opened.
  if (!waitFor([&] { return main->windowHandle() && main->windowHandle()->isExposed(); }))
    return failed("the window was never exposed");
  draw(*main);

  // Open: the start to the whole list drawn.
  auto* logged = static_cast<LoggedApp*>(qApp);
  logged->longs.clear();
  logged->logging = debug;
  const double openAt = ms(clock());
  QElapsedTimer t;
  t.start();
  // When the parsed list reaches the main thread: the open splits into the
  // request, the board's answer and the parse off the main thread, then the
  // window's own apply, layout and paint.
  double listInMs = -1;
  const auto arrival = QObject::connect(&m, &BoardModel::changed, &m, [&](BoardModel::Field field) {
    if (field == BoardModel::Field::notes && listInMs < 0) listInMs = ms(t);
  });
  const double openCpu = threadMs();
  perfPhase("open", true);
  live->start();
  if (!waitFor([&] { return m.loaded(); })) return failed("the list never loaded");
  const double loadedMs = ms(t);
  // What the list left out of date painted, and the whole window painted
  // again: a column's cards may be painted only in a later turn, after its
  // layout, so the whole window is what shows them all.
  draw(*main);
  f.open.push_back(ms(t));
  perfPhase("open", false);
  QObject::disconnect(arrival);
  if (listInMs < 0) return failed("the list came without its kesps");
  f.listIn.push_back(listInMs);
  f.listToDrawn.push_back(f.open.back() - listInMs);
  if (debug) {
    logged->logging = false;
    std::fprintf(stderr, "open: loaded at %.1f ms, drawn at %.1f ms\n", loadedMs, f.open.back());
    for (const auto& l : logged->longs)
      std::fprintf(stderr, "  long event at %.1f ms: %.1f ms, %s\n", l.at - openAt, l.took, qPrintable(l.what));
  }
  f.openCpu.push_back(threadMs() - openCpu);
  f.openRss.push_back(rssMb(0));
  f.openHeap.push_back(heapMb());
  // The reference, in the same round: the whole list asked of the board
  // alone over HTTP, as the window asks it, its bytes received.
  {
    httplib::Client alone("127.0.0.1", port);
    QElapsedTimer asked;
    asked.start();
    const auto answer = alone.Get("/__notes/p/" + project.toStdString() + "/list");
    if (!answer || answer->status != 200 || answer->body.size() < 2) return failed("the board did not answer its list");
    f.boardList.push_back(ms(asked));
    QElapsedTimer raw;
    raw.start();
    if (!rawGet(port, "/__notes/p/" + project.toStdString() + "/list")) return failed("the board did not answer its list");
    f.boardListRaw.push_back(ms(raw));
  }
  if (debug && index == 0) {
    printResidentGrowth("open, first round, over idle", idleMappings(), residentByMapping(0));
    std::fprintf(stderr, "  in the allocator's use %.1f MB\n", f.openHeap.back());
    malloc_stats();  // each thread heap's size against its blocks in use
    // What the trim that follows a long list gives back, a second on.
    waitFor([] { return false; }, 1500);
    printResidentGrowth("1.5 s after the first open, over idle", idleMappings(), residentByMapping(0));
    std::fprintf(stderr, "  in the allocator's use %.1f MB\n", heapMb());
  }

  // Scrolling the largest column.
  ColumnView* largest = nullptr;
  for (ColumnView* c : main->main()->columns()->openColumns())
    if (!largest || c->column().notes.size() > largest->column().notes.size()) largest = c;
  if (!largest) return failed("no column shows");
  scrollColumn(f, *largest);

  // Typing, a key at a time; each key waits for its result.
  const QString word = QStringLiteral("login");
  for (int k = 1; k <= word.size(); ++k) {
    const QString typed = word.left(k);
    bool answered = false;
    double answeredMs = 0;
    QElapsedTimer key;
    double keyAt = 0;  // on `clock()`
    const auto c = QObject::connect(&m, &BoardModel::changed, &m, [&](BoardModel::Field field) {
      if (field == BoardModel::Field::matchIds && m.query().text == typed) {
        answered = true;
        answeredMs = ms(key);
      }
      if (field == BoardModel::Field::notes && debug)
        std::fprintf(stderr, "the whole list came again at %.1f ms of key '%s'\n", ms(key), qPrintable(typed));
      if (field == BoardModel::Field::matchIds && debug)
        std::fprintf(stderr, "matches for '%s' (%lld)\n", qPrintable(m.query().text),
                     static_cast<long long>(m.matchIds() ? m.matchIds()->size() : -1));
    });
    logged->longs.clear();
    logged->logging = debug;
    key.start();
    keyAt = ms(clock());
    const double cpu = threadMs();
    BQuery q = m.query();
    q.text = typed;
    perfPhase("search", true);
    live->setQuery(q);  // as the search field does on a key
    // What the key left out of date painted, as the window system asks for
    // it; then the whole window painted, as this benchmark always did.
    QCoreApplication::sendPostedEvents();
    f.echoDirty.push_back(ms(key));
    f.echoDirtyCpu.push_back(threadMs() - cpu);
    draw(*main);
    f.echo.push_back(ms(key));
    f.echoCpu.push_back(threadMs() - cpu);
    // The main thread waits out the typing pause: what it spends from here
    // to the result drawn is the search's own (the answer read, applied,
    // laid out and painted), which a loaded machine does not stretch.
    const double afterEchoCpu = threadMs();
    QTimer pauseEnding;
    pauseEnding.setSingleShot(true);
    QObject::connect(&pauseEnding, &QTimer::timeout, [] { perfPhase("result", true); });
    pauseEnding.start(std::max<qint64>(0, BoardModel::kTypingPause.count() - 10 - key.elapsed()));
    if (!waitFor([&] { return answered; })) return failed("a search was never answered");
    const double seenMs = ms(key);
    const double drawCpu = threadMs();
    // What the answer left out of date painted, as the window system asks
    // for it: the posted paints, a turn of the event loop's ready work (a
    // list's delayed layout runs on a zero timer) and the paints that asks
    // for. Then the whole window painted again, as this benchmark always did.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    f.resultDirty.push_back(ms(key));
    f.resultDirtyCpu.push_back(threadMs() - afterEchoCpu);
    draw(*main);
    f.result.push_back(ms(key));
    f.resultCpu.push_back(threadMs() - afterEchoCpu);
    perfPhase("search", false);
    perfPhase("result", false);
    const double drawnMs = f.result.back();
    const double drawOwnMs = threadMs() - drawCpu;
    // The board's share: the same search asked of it alone, as the window
    // asks it, once the window is done with the key.
    {
      httplib::Client alone("127.0.0.1", port);
      const std::string path = "/__notes/p/" + project.toStdString() +
                               "/list?q=" + QUrl::toPercentEncoding(q.string()).toStdString() + "&only=ids";
      QElapsedTimer asked;
      asked.start();
      const auto answer = alone.Get(path);
      if (!answer || answer->status != 200) return failed("the board did not answer a search asked alone");
      f.boardAnswer.push_back(ms(asked));
    }
    if (debug)
      std::fprintf(stderr, "key '%s': asked at %.1f ms, answer on the main thread at %.1f ms, matches and their "
                   "views in at %.1f ms, seen %.1f ms, drawn at %.1f ms; the board alone answers in %.1f ms; "
                   "the main thread's own time in the draw %.1f ms\n",
                   qPrintable(typed), stamps.sent - keyAt, stamps.back - keyAt, answeredMs, seenMs, drawnMs,
                   f.boardAnswer.back(), drawOwnMs);
    if (debug) {
      logged->logging = false;
      for (const auto& l : logged->longs)
        std::fprintf(stderr, "  long event at %.1f ms: %.1f ms, %s\n", l.at - keyAt, l.took, qPrintable(l.what));
    }
    QObject::disconnect(c);
  }

  // One kesp changed on the board: what the window's main thread spends on it.
  httplib::Client client("127.0.0.1", port);
  const qint64 id = 4 * (index + 1);
  const QJsonObject edit{{"id", id}, {"priority", (id % 5 + 1) % 5}};  // another priority than its own
  const QByteArray body = QJsonDocument(edit).toJson(QJsonDocument::Compact);
  bool changed = false;
  const auto c = QObject::connect(&m, &BoardModel::changed, &m, [&](BoardModel::Field field) {
    if (field == BoardModel::Field::notes) changed = true;
  });
  QElapsedTimer e;
  e.start();
  auto reply = client.Post(("/__notes/p/" + project + "/edit").toStdString(), body.toStdString(), "application/json");
  if (!reply || reply->status != 200) return failed("the board refused the edit");
  const double cpu = threadMs();
  if (!waitFor([&] { return changed && !m.busy(); })) return failed("the edit never reached the list");
  draw(*main);
  f.eventCpu.push_back(threadMs() - cpu);
  f.eventMs.push_back(ms(e));
  QObject::disconnect(c);

  // The search is cleared before the close: the typed filter is remembered
  // per project, and every round is to open on the whole list, as the first.
  BQuery cleared = m.query();
  cleared.text.clear();
  live->setQuery(cleared);

  // Close, as the window's close does; the window's widgets go with it.
  live->stop();
  main.reset();
  live.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  QThread::msleep(300);  // what runs off the main thread after the close
  QCoreApplication::processEvents();
  // On a loaded machine that work (the trim) may not have run yet: it is
  // part of the close, so the close is measured once it has.
  platform::workPool().waitForDone(5000);
  f.closedRss.push_back(rssMb(0));
  f.closedHeap.push_back(heapMb());
  f.closedParts.push_back(Resident::now());
  if (qEnvironmentVariableIsSet("BENCH_DEBUG")) {
    // Each arena's system and in-use bytes: which threads' memory stays.
    std::fprintf(stderr, "closed, round %d: resident %.1f MB, in use %.1f MB\n", index + 1, f.closedRss.back(),
                 f.closedHeap.back());
    malloc_stats();
    // The mappings that hold a megabyte or more of resident memory.
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (maps.open(QIODevice::ReadOnly)) {
      QByteArray head;
      double anonymousKb = 0, fileKb = 0;
      for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        if (!line.endsWith("kB") && dash > 0 && dash < line.indexOf(' ')) head = line;
        if (line.startsWith("Rss:")) {
          const double kb = line.mid(4).trimmed().split(' ').value(0).toDouble();
          if (kb >= 1024) std::fprintf(stderr, "  %.1f MB resident: %s\n", kb / 1024, head.constData());
          fileKb += kb;
        }
        // Anonymous pages (heaps, thread stacks, a file mapping's written
        // pages) against files' own pages; the C library's heap is a
        // mapping with a name but no file.
        if (line.startsWith("Anonymous:")) {
          const double kb = line.mid(10).trimmed().split(' ').value(0).toDouble();
          anonymousKb += kb;
          fileKb -= kb;
        }
      }
      std::fprintf(stderr, "  anonymous %.1f MB, files %.1f MB\n", anonymousKb / 1024, fileKb / 1024);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator kept as the application keeps it.
  HeapPolicy::set();
  QTemporaryDir dir;
  const BenchDesktop desktop(dir.path());
  if (!desktop.ok()) return 1;
  LoggedApp app(argc, argv);
  Defaults defaults(dir.path() + "/defaults.json");
  Defaults::setStandard(&defaults);
  // The application's palette and style sheet, as it sets them at launch:
  // the window's scroll bars, menus and tooltips are drawn through them.
  Theme::applyAppearance();
  const QString folder = makeShopFolder(dir.path() + "/full", kKesps);
  const QString emptyFolder = makeShopFolder(dir.path() + "/empty", 0);
  BenchBoard board(dir.path() + "/full/data", kWaitMs);
  BenchBoard empty(dir.path() + "/empty/data", kWaitMs);
  if (folder.isEmpty() || !board.port() || !empty.port()) {
    std::fprintf(stderr, "the boards did not start\n");
    return 1;
  }
  const QString project = addShopProject(board.port(), folder);
  const QString emptyProject = addShopProject(empty.port(), emptyFolder);
  if (project.isEmpty() || emptyProject.isEmpty()) {
    std::fprintf(stderr, "the boards took no project\n");
    return 1;
  }
  qputenv("KESP_BOARD_PORT", QByteArray::number(board.port()));

  // What the set-up (ten thousand files written, two boards started) left
  // free in the heap is given back first: idle is the process's own.
  BoardMemory::trimHeap();
  const double idle = rssMb(0);
  const double idleHeap = heapMb();
  const Resident idleParts = Resident::now();
  if (qEnvironmentVariableIsSet("BENCH_DEBUG")) idleMappings() = residentByMapping(0);
  Figures f;
  const int rounds = qEnvironmentVariableIntValue("BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("BENCH_ROUNDS") : kRounds;
  for (int r = 0; r < rounds; ++r) {
    if (!runRound(f, project, board.port(), r)) {
      std::fprintf(stderr, "round %d did not complete\n", r + 1);
      return 1;
    }
  }
  // Both boards just after they answered their lists, as the window's open
  // finds the board: at the end of the rounds the full board may or may
  // not have let go of its index's pages yet, the empty one has.
  const double boardFor = boardServingMb(board, project, kWaitMs) - boardServingMb(empty, emptyProject, kWaitMs);
  const double open = f.openRss.front() - idle;
  const double pause = static_cast<double>(BoardModel::kTypingPause.count());

  std::printf("board window over %d kesps, %d rounds, on %s (load average %.1f)\n", kKesps, rounds,
              desktop.name(), loadAverage());
  const auto met = [](bool ok) { return ok ? "met" : "not met"; };
  std::printf("  open, start to the list drawn:  median %.0f ms, worst %.0f ms      goal <= 100 ms: %s\n",
              median(f.open), worst(f.open), met(median(f.open) <= 100));
  std::printf("    the list on the main thread at: median %.0f ms; from there to drawn: median %.0f ms, worst %.0f ms\n",
              median(f.listIn), median(f.listToDrawn), worst(f.listToDrawn));
  std::printf("    reference, the board's whole list alone over HTTP: median %.0f ms, worst %.0f ms; open / "
              "reference = %.2f\n",
              median(f.boardList), worst(f.boardList), median(f.open) / std::max(0.1, median(f.boardList)));
  // Both references ask after the window did: the board's list is made
  // then, where the window's open may have waited for the board to make it.
  std::printf("    reference, the same list's bytes on a plain socket (as curl reads them), asked after the window: "
              "median %.0f ms, worst %.0f ms; open / reference = %.2f, the list on the main thread / reference = %.2f\n",
              median(f.boardListRaw), worst(f.boardListRaw), median(f.open) / std::max(0.1, median(f.boardListRaw)),
              median(f.listIn) / std::max(0.1, median(f.boardListRaw)));
  std::printf("    main thread's own:            median %.0f ms, worst %.0f ms\n", median(f.openCpu), worst(f.openCpu));
  std::printf("  scrolling a column, a frame:    median %.1f ms, worst %.1f ms    goal: worst <= 8 ms\n",
              median(f.frame), worst(f.frame));
  std::printf("    main thread's own:            median %.1f ms, worst %.1f ms\n", median(f.frameCpu),
              worst(f.frameCpu));
  std::printf("  key echo, what it left out of date painted: median %.1f ms, worst %.1f ms (main thread's own: "
              "median %.1f ms, worst %.1f ms)    goal <= 16.7 ms\n",
              median(f.echoDirty), worst(f.echoDirty), median(f.echoDirtyCpu), worst(f.echoDirtyCpu));
  std::printf("  key echo with the whole window painted again:\n");
  std::printf("  key echo, wall:                 median %.1f ms, worst %.1f ms    goal <= 16.7 ms\n", median(f.echo),
              worst(f.echo));
  std::printf("  key echo, main thread's own:    median %.1f ms, worst %.1f ms\n", median(f.echoCpu),
              worst(f.echoCpu));
  std::printf("  key to its result drawn:        median %.0f ms, worst %.0f ms (of which %.0f ms the typing pause)\n",
              median(f.result), worst(f.result), pause);
  std::printf("    after the pause, what the answer left out of date painted: median %.1f ms, worst %.1f ms (main "
              "thread's own from the echo: median %.1f ms)    goal <= 16.7 ms: %s\n",
              median(f.resultDirty) - pause, worst(f.resultDirty) - pause, median(f.resultDirtyCpu),
              met(median(f.resultDirty) - pause <= 16.7));
  std::printf("    after the pause, with the whole window painted again: median %.1f ms, worst %.1f ms    goal <= 16.7 "
              "ms: %s\n",
              median(f.result) - pause, worst(f.result) - pause, met(median(f.result) - pause <= 16.7));
  std::printf("    main thread's own from the echo to the result drawn (the pause's idle turns too): median %.1f ms, "
              "worst %.1f ms\n", median(f.resultCpu),
              worst(f.resultCpu));
  std::printf("    the board's answer alone:     median %.1f ms, worst %.1f ms (the same search asked of it over HTTP)\n",
              median(f.boardAnswer), worst(f.boardAnswer));
  std::printf("  one kesp changed, main thread:  median %.1f ms, worst %.1f ms (edit to drawn: median %.0f ms)\n",
              median(f.eventCpu), worst(f.eventCpu), median(f.eventMs));
  std::printf("  memory: idle %.0f MB; window open +%.0f MB (first), +%.0f MB (tenth); closed +%.0f MB (first), "
              "+%.0f MB (tenth)\n",
              idle, open, f.openRss.back() - idle, f.closedRss.front() - idle, f.closedRss.back() - idle);
  std::printf("    of which in the allocator's use: idle %.0f MB; open +%.0f MB (first), +%.0f MB (last); closed +%.0f MB "
              "(first), +%.0f MB (last)\n",
              idleHeap, f.openHeap.front() - idleHeap, f.openHeap.back() - idleHeap, f.closedHeap.front() - idleHeap,
              f.closedHeap.back() - idleHeap);
  const Resident& first = f.closedParts.front();
  std::printf("  resident after each close, over idle (anonymous + files; idle %.0f + %.0f MB):\n", idleParts.anonymous,
              idleParts.files);
  for (size_t r = 0; r < f.closedRss.size(); ++r)
    std::printf("    round %2zu: +%.1f MB (anonymous +%.1f, files +%.1f; in the allocator's use +%.1f)\n", r + 1,
                f.closedRss[r] - idle, f.closedParts[r].anonymous - idleParts.anonymous,
                f.closedParts[r].files - idleParts.files, f.closedHeap[r] - idleHeap);
  std::printf("    growth, first close to last: %+.1f MB (anonymous %+.1f, files %+.1f)\n",
              f.closedRss.back() - f.closedRss.front(), f.closedParts.back().anonymous - first.anonymous,
              f.closedParts.back().files - first.files);
  std::printf("  the board's own for them: %.1f MB; open window / board = %.2f   (this process; the application's, "
              "against the goal <= 2: bench_app_board_memory)\n",
              boardFor,
              boardFor > 0 ? open / boardFor : 0);
  std::printf("  (load average %.1f)\n", loadAverage());
  Defaults::setStandard(nullptr);
  return 0;
}
