// A Control tap as a person makes it, measured from outside the program:
// from the XTEST release of the key to the overlay panel's map and its first
// drawing, both as the X server reports them (MapNotify and Damage). The real
// ostrevin runs on a private Xvfb (1920x1080) with openbox, a session and an
// accessibility bus, over the test application. Each round launches ostrevin
// afresh and taps several times, so the first taps after a launch are
// measured as well as later ones, and then taps after idle pauses: one
// longer than the recording's ink panel stays ready after a Control press
// (5 s), and a longer one, as a person taps now and then. Beside each tap: the program's page faults and
// processor time during it, and the X server's processor time, read from
// /proc; the load average beside every figure.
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

#include "BenchLoad.h"

namespace {

constexpr int kStartBoundMs = 20000;
constexpr int kFrameBoundMs = 5000;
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
constexpr xcb_keysym_t kShiftL = 0xffe1;

QElapsedTimer clockTimer;
double nowMs() { return double(clockTimer.nsecsElapsed()) / 1e6; }

// Page faults and processor time (ms) of a process so far.
struct Usage {
  long faults = 0;
  double cpuMs = 0;
};
Usage usageOf(qint64 pid) {
  Usage u;
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return u;
  const QByteArray line = f.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  // After the name: state is field 3; minflt 10, majflt 12, utime 14, stime 15.
  if (fields.size() < 13) return u;
  u.faults = fields[7].toLong() + fields[9].toLong();
  const double tick = 1000.0 / double(::sysconf(_SC_CLK_TCK));
  u.cpuMs = double(fields[11].toLong() + fields[12].toLong()) * tick;
  return u;
}

void stop(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  if (!p.waitForFinished(5000)) {
    p.kill();
    p.waitForFinished(5000);
  }
}

std::unique_ptr<QProcess> startChild(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                                     bool readOutput) {
  auto p = std::make_unique<QProcess>();
  p->setProcessEnvironment(env);
  if (!readOutput) p->setStandardOutputFile(QProcess::nullDevice());
  p->setStandardErrorFile(QProcess::nullDevice());
  p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  p->start(program, args);
  if (!p->waitForStarted(kStartBoundMs)) return nullptr;
  return p;
}

QByteArray readLineOf(QProcess& p, int boundMs) {
  QElapsedTimer t;
  t.start();
  while (!p.canReadLine()) {
    if (t.elapsed() > boundMs || !p.waitForReadyRead(100)) {
      if (t.elapsed() > boundMs || p.state() == QProcess::NotRunning) return {};
    }
  }
  return p.readLine().trimmed();
}

template <class T>
using Owned = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Owned<T> own(T* p) {
  return Owned<T>(p, &std::free);
}

// Our own view of the display: the panels of ostrevin, their maps and drawing.
class Watcher {
 public:
  explicit Watcher(const QByteArray& display) {
    c_ = xcb_connect(display.constData(), nullptr);
    if (xcb_connection_has_error(c_)) return;
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = s->root;
    screen_ = QSize(s->width_in_pixels, s->height_in_pixels);
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c_, &xcb_damage_id);
    if (!damage || !damage->present) return;
    damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
    auto v = own(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
    if (!v) return;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    syms_ = xcb_key_symbols_alloc(c_);
    ok_ = true;
  }
  ~Watcher() {
    if (syms_) xcb_key_symbols_free(syms_);
    xcb_disconnect(c_);
  }
  bool ok() const { return ok_; }

  // The pointer to the middle of a window.
  bool pointInto(xcb_window_t w) {
    auto g = own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr));
    auto at = own(xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr));
    if (!g || !at) return false;
    xcb_warp_pointer(c_, XCB_NONE, root_, 0, 0, 0, 0, static_cast<std::int16_t>(at->dst_x + g->width / 2),
                     static_cast<std::int16_t>(at->dst_y + g->height / 2));
    sync();
    return true;
  }

  // Full-screen windows of ostrevin, mapped or not, each watched for its map
  // and its drawing; found before every tap, so that a panel drawn at once
  // after its map is not missed.
  void watchPanels() {
    std::vector<xcb_window_t> all;
    auto top = own(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
    if (!top) return;
    const xcb_window_t* kids = xcb_query_tree_children(top.get());
    for (int i = 0; i < xcb_query_tree_children_length(top.get()); ++i) {
      all.push_back(kids[i]);
      auto inner = own(xcb_query_tree_reply(c_, xcb_query_tree(c_, kids[i]), nullptr));
      if (!inner) continue;
      const xcb_window_t* in = xcb_query_tree_children(inner.get());
      for (int j = 0; j < xcb_query_tree_children_length(inner.get()); ++j) all.push_back(in[j]);
    }
    for (xcb_window_t w : all) {
      if (watched_.count(w) || !isPanel(w)) continue;
      watch(w);
    }
    for (auto& [w, d] : watched_) xcb_damage_subtract(c_, d, XCB_NONE, XCB_NONE);
    sync();
    drain();
  }

  void key(xcb_keysym_t sym, bool press) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms_, sym);
    if (!codes) return;
    xcb_test_fake_input(c_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, codes[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(codes);
    xcb_flush(c_);
  }

  struct Seen {
    double mapped = 0, drawn = 0;
    xcb_window_t panel = 0;
  };
  // Waits for a panel's map and first drawing after `since`.
  std::optional<Seen> awaitFrame(double since) {
    Seen seen;
    std::optional<xcb_window_t> panel;
    while (nowMs() - since < kFrameBoundMs) {
      xcb_generic_event_t* e = next(50);
      if (!e) continue;
      const double at = nowMs();
      const std::uint8_t type = e->response_type & 0x7f;
      if (type == XCB_MAP_NOTIFY) {
        const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
        if (qEnvironmentVariableIsSet("BENCH_DEBUG")) describe(m->window, at - since);
        if (!panel && !watched_.count(m->window) && isPanel(m->window)) watch(m->window);
        if (!panel && watched_.count(m->window)) {
          panel = m->window;
          seen.mapped = at;
        }
      } else if (type == damageEvent_) {
        const auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
        if (panel && d->drawable == *panel) {
          seen.drawn = at;
          seen.panel = *panel;
          std::free(e);
          return seen;
        }
        xcb_damage_subtract(c_, d->damage, XCB_NONE, XCB_NONE);
        xcb_flush(c_);
      }
      std::free(e);
    }
    return std::nullopt;
  }

  // What a window shows now, as the server has it.
  QImage picture(xcb_window_t w) {
    auto g = own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr));
    if (!g) return {};
    auto image = own(xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, g->width, g->height, ~0u), nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < int(g->width) * g->height * 4) return {};
    QImage out(xcb_get_image_data(image.get()), g->width, g->height, int(g->width) * 4, QImage::Format_RGB32);
    return out.copy();
  }

  // Waits until no panel of ostrevin is mapped.
  bool awaitUnmapped(int boundMs) {
    const double since = nowMs();
    while (nowMs() - since < boundMs) {
      bool any = false;
      for (auto& [w, d] : watched_) {
        auto a = own(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr));
        if (a && a->map_state != XCB_MAP_STATE_UNMAPPED) any = true;
      }
      if (!any) return true;
      drain();
      QThread::msleep(20);
    }
    return false;
  }

  void forget() {
    for (auto& [w, d] : watched_) xcb_damage_destroy(c_, d);
    watched_.clear();
    sync();
    drain();
  }

 private:
  void describe(xcb_window_t w, double ms) {
    auto cls = own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr));
    auto g = own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr));
    QByteArray v;
    if (cls) v = QByteArray(static_cast<const char*>(xcb_get_property_value(cls.get())), xcb_get_property_value_length(cls.get()));
    std::fprintf(stderr, "  mapped 0x%x at %.1f ms: class '%s' %dx%d, watched %d\n", w, ms, v.replace('\0', ' ').constData(),
                 g ? g->width : -1, g ? g->height : -1, int(watched_.count(w)));
  }
  bool isPanel(xcb_window_t w) {
    auto cls = own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr));
    if (!cls || xcb_get_property_value_length(cls.get()) <= 0) return false;
    const QByteArray v(static_cast<const char*>(xcb_get_property_value(cls.get())), xcb_get_property_value_length(cls.get()));
    if (!v.contains("ostrevin")) return false;
    // The recording's ink layer also covers the screen, mapped at the key's press.
    auto name = own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr));
    if (name && QByteArray(static_cast<const char*>(xcb_get_property_value(name.get())),
                           xcb_get_property_value_length(name.get()))
                    .contains(" ink"))
      return false;
    auto g = own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr));
    return g && g->width == screen_.width() && g->height == screen_.height();
  }
  void watch(xcb_window_t w) {
    const xcb_damage_damage_t d = xcb_generate_id(c_);
    xcb_damage_create(c_, d, w, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
    watched_[w] = d;
  }
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  void drain() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) std::free(e);
  }
  xcb_generic_event_t* next(int timeoutMs) {
    if (xcb_generic_event_t* e = xcb_poll_for_event(c_)) return e;
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return nullptr;
    return xcb_poll_for_event(c_);
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  QSize screen_;
  std::uint8_t damageEvent_ = 0;
  xcb_key_symbols_t* syms_ = nullptr;
  std::map<xcb_window_t, xcb_damage_damage_t> watched_;
  bool ok_ = false;
};

struct Tap {
  double mapMs = 0, frameMs = 0, cpuMs = 0, serverMs = 0;
  long faults = 0, serverFaults = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size() - 1) + 0.5));
  return v[i];
}

void summary(const char* what, const std::vector<Tap>& taps) {
  std::vector<double> frame, map, cpu, server, faults, serverFaults;
  for (const Tap& t : taps) {
    frame.push_back(t.frameMs);
    map.push_back(t.mapMs);
    cpu.push_back(t.cpuMs);
    server.push_back(t.serverMs);
    faults.push_back(double(t.faults));
    serverFaults.push_back(double(t.serverFaults));
  }
  if (frame.empty()) return;
  std::printf("%-28s release -> first frame: median %6.1f ms, p90 %6.1f, worst %6.1f (map: median %5.1f) | "
              "faults median %5.0f, processor median %5.1f ms, X server %5.1f ms and %5.0f faults (%zu taps, load %.2f)\n",
              what, percentile(frame, 0.5), percentile(frame, 0.9), *std::max_element(frame.begin(), frame.end()),
              percentile(map, 0.5), percentile(faults, 0.5), percentile(cpu, 0.5), percentile(server, 0.5), percentile(serverFaults, 0.5), frame.size(),
              loadAverage());
}

}  // namespace

int main(int argc, char** argv) {
  clockTimer.start();
  QCoreApplication app(argc, argv);
  const int launches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int tapsPerLaunch = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The busy processors: children that spin, at the default priority, for
  // the whole run, and end with it.
  std::vector<std::unique_ptr<QProcess>> busy;
  for (int i = 0; i < kBusyCores; ++i)
    busy.push_back(startChild(QStringLiteral("sh"), {"-c", "while :; do :; done"}, env, false));
  auto xvfb = startChild(QStringLiteral("Xvfb"),
                         {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset", "+extension",
                          "XTEST", "+extension", "DAMAGE", "+extension", "RANDR"},
                         env, true);
  const QByteArray display = xvfb ? ":" + readLineOf(*xvfb, kStartBoundMs) : QByteArray();
  if (display.size() < 2) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
  auto bus = startChild(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--print-address=1"}, env, true);
  const QByteArray busAddress = bus ? readLineOf(*bus, kStartBoundMs) : QByteArray();
  if (busAddress.isEmpty()) {
    std::fprintf(stderr, "the session bus did not start\n");
    return 1;
  }
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(busAddress));
  env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
  auto atspi = startChild(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {"--launch-immediately"}, env, false);
  auto wm = startChild(QStringLiteral("openbox"), {"--sm-disable"}, env, false);
  // Accessibility switched on, as the desktop's setting does.
  bool switched = false;
  for (int attempt = 0; attempt < 50 && !switched; ++attempt) {
    QProcess set;
    set.setProcessEnvironment(env);
    set.start(QStringLiteral("dbus-send"), {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                            "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                                            "string:IsEnabled", "variant:boolean:true"});
    switched = set.waitForFinished(5000) && set.exitCode() == 0;
    if (!switched) QThread::msleep(100);
  }
  QProcessEnvironment appEnv = env;
  appEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  appEnv.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
  appEnv.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
  // Under heavy load the test application has, rarely, ended before showing
  // its window: it gets a few starts.
  std::unique_ptr<QProcess> testApp;
  QByteArray ready;
  for (int attempt = 0; attempt < 3 && !ready.startsWith("ready "); ++attempt) {
    if (testApp) stop(*testApp);
    testApp = startChild(QStringLiteral(OSTREVIN_TESTAPP), {}, appEnv, true);
    QElapsedTimer appStart;
    appStart.start();
    while (testApp && !ready.startsWith("ready ") && appStart.elapsed() < kStartBoundMs &&
           testApp->state() == QProcess::Running) {
      ready = readLineOf(*testApp, kStartBoundMs);
    }
  }
  Watcher watcher(display);
  if (!atspi || !wm || !switched || !ready.startsWith("ready ") || !watcher.ok()) {
    std::fprintf(stderr, "the desk did not come up (accessibility bus %d, openbox %d, switch %d, test app %d, X %d)\n",
                 atspi != nullptr, wm != nullptr, switched, ready.startsWith("ready "), watcher.ok());
    return 1;
  }
  // The pointer over the test application's window, once openbox placed it.
  QThread::msleep(500);
  if (!watcher.pointInto(ready.mid(6).toUInt())) {
    std::fprintf(stderr, "the test window is gone\n");
    return 1;
  }
  // A person's first tap comes from the keyboard they have been typing on.
  // The server's core keyboard follows the device a key last came from, and
  // when that device changes every client is told to read the keymap again:
  // without one key now, the first tap of the first launch alone would come
  // from a new device (XTEST's), and both that ostrevin and the test
  // application would rebuild their keymaps inside the measured tap.
  watcher.key(kShiftL, true);
  watcher.key(kShiftL, false);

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
  const qint64 serverPid = xvfb->processId();
  for (int launch = 0; launch < launches * int(programs.size()); ++launch) {
    Measured& measured = programs[std::size_t(launch) % programs.size()];
    const QString& program = measured.program;
    auto& byIndex = measured.byIndex;
    int& missed = measured.missed;
    std::printf("launch %d: %s\n", launch + 1, qPrintable(program));
    QTemporaryDir home;
    QProcessEnvironment runEnv = env;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      runEnv.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
    }
    runEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    runEnv.insert(QStringLiteral("KESP_BOARD_PORT"), QString::number(probe.serverPort()));
    probe.close();
    runEnv.insert(QStringLiteral("KESP_HOME"), home.filePath(QStringLiteral("data")));
    runEnv.insert(QStringLiteral("KESP_NO_PROMPT"), QStringLiteral("1"));
    runEnv.insert(QStringLiteral("KESP_LOG_FILE"), home.filePath(QStringLiteral("ostrevin.log")));
    QProcess ostrevin;
    ostrevin.setProcessEnvironment(runEnv);
    ostrevin.setStandardOutputFile(QProcess::nullDevice());
    ostrevin.setReadChannel(QProcess::StandardError);
    ostrevin.start(program, {});
    QByteArray errors;
    QElapsedTimer launched;
    launched.start();
    while (!errors.contains("ostrevin: server ") && launched.elapsed() < kStartBoundMs &&
           ostrevin.state() != QProcess::NotRunning) {
      ostrevin.waitForReadyRead(20);
      errors += ostrevin.readAllStandardError();
    }
    if (!errors.contains("ostrevin: server ")) {
      std::fprintf(stderr, "ostrevin did not launch: %s\n", errors.right(600).constData());
      stop(ostrevin);
      return 1;
    }
    QThread::msleep(kSettleAfterLaunchMs);
    const qint64 pid = ostrevin.processId();
    for (int i = 0; i < tapsPerLaunch + kIdlePauses; ++i) {
      if (i >= tapsPerLaunch) QThread::msleep(static_cast<unsigned long>(kIdlePausesMs[i - tapsPerLaunch] - kBetweenTapsMs));
      watcher.watchPanels();
      const Usage before = usageOf(pid);
      const Usage serverBefore = usageOf(serverPid);
      watcher.key(kControlL, true);
      QThread::msleep(kHeldMs);
      watcher.key(kControlL, false);
      const double released = nowMs();

      const auto seen = watcher.awaitFrame(released);
      const Usage after = usageOf(pid);
      const Usage serverAfter = usageOf(serverPid);
      if (!seen) {
        ++missed;
        std::fprintf(stderr, "launch %d tap %d: no overlay frame within %d ms\n", launch + 1, i + 1, kFrameBoundMs);
      } else {
        Tap t{seen->mapped - released, seen->drawn - released, after.cpuMs - before.cpuMs,
              serverAfter.cpuMs - serverBefore.cpuMs, after.faults - before.faults,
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
        const QByteArray after = i >= tapsPerLaunch ? " (after a " + QByteArray::number(kIdlePausesMs[i - tapsPerLaunch] / 1000) + " s pause)" : QByteArray();
        std::printf("launch %d tap %d%s: map %.1f ms, first frame %.1f ms, %ld faults, %.0f ms processor, X server %.0f ms and "
                    "%ld faults (load %.2f)\n",
                    launch + 1, i + 1, after.constData(), t.mapMs, t.frameMs, t.faults,
                    t.cpuMs, t.serverMs, t.serverFaults, loadAverage());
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

  for (auto& b : busy)
    if (b) stop(*b);
  stop(*testApp);
  stop(*wm);
  stop(*atspi);
  stop(*bus);
  stop(*xvfb);
  return 0;
}
