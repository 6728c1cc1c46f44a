#pragma once

// What the benchmarks that measure ostrevin from outside share: the desk
// (a private Xvfb 1920x1080 with openbox, a session and an accessibility
// bus, the test application with the pointer over its window), the real
// ostrevin launched on it with a home of its own, and an X client of the
// benchmark's own that posts keys and clicks with XTEST and sees our windows
// mapped and drawn (MapNotify and Damage), as the X server reports them.

#include "BenchLoad.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace outside {

constexpr int kStartBoundMs = 20000;
constexpr int kFrameBoundMs = 5000;
constexpr xcb_keysym_t kShiftL = 0xffe1;

inline QElapsedTimer clockTimer;
inline double nowMs() { return double(clockTimer.nsecsElapsed()) / 1e6; }

// Page faults and processor time (ms) of a process so far.
struct Usage {
  long faults = 0;
  double cpuMs = 0;
};
inline Usage usageOf(qint64 pid) {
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

inline void stop(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  if (!p.waitForFinished(5000)) {
    p.kill();
    p.waitForFinished(5000);
  }
}

inline std::unique_ptr<QProcess> startChild(const QString& program, const QStringList& args, const QProcessEnvironment& env,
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

inline QByteArray readLineOf(QProcess& p, int boundMs) {
  QElapsedTimer t;
  t.start();
  while (!p.canReadLine()) {
    if (t.elapsed() > boundMs || !p.waitForReadyRead(100)) {
      if (t.elapsed() > boundMs || p.state() == QProcess::NotRunning) return {};
    }
  }
  return p.readLine().trimmed();
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size() - 1) + 0.5));
  return v[i];
}

template <class T>
using Owned = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
inline Owned<T> own(T* p) {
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
    watchWindows([this](xcb_window_t w) { return isPanel(w); });
  }

  // The windows `wanted` accepts among the top-level ones and their
  // children (a window manager's frames hold the windows it manages),
  // mapped or not, each watched for its map and its drawing.
  void watchWindows(const std::function<bool(xcb_window_t)>& wanted) {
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
      if (watched_.count(w) || !wanted(w)) continue;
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

  // The pointer's first button, pressed or released, where the pointer is.
  void button(bool press) {
    xcb_test_fake_input(c_, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
  }

  struct Seen {
    double mapped = 0, drawn = 0;
    xcb_window_t panel = 0;
  };
  // Waits for a panel's map and first drawing after `since`.
  std::optional<Seen> awaitFrame(double since) {
    return awaitWindowFrame(since, [this](xcb_window_t w) { return isPanel(w); });
  }

  // Waits for a window that `wanted` accepts to be mapped after
  // `since` and drawn. Every top-level window made meanwhile is watched from
  // its creation, before its name is set, so that a window drawn at once
  // after its map (the save bar) is not missed.
  std::optional<Seen> awaitWindowFrame(double since, const std::function<bool(xcb_window_t)>& wanted) {
    Seen seen;
    std::optional<xcb_window_t> window;
    while (nowMs() - since < kFrameBoundMs) {
      xcb_generic_event_t* e = next(50);
      if (!e) continue;
      const double at = nowMs();
      const std::uint8_t type = e->response_type & 0x7f;
      if (type == XCB_CREATE_NOTIFY) {
        const auto* m = reinterpret_cast<xcb_create_notify_event_t*>(e);
        if (!watched_.count(m->window)) watch(m->window);
      } else if (type == XCB_MAP_NOTIFY) {
        const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
        if (qEnvironmentVariableIsSet("BENCH_DEBUG")) describe(m->window, at - since);
        if (!window && wanted(m->window)) {
          if (!watched_.count(m->window)) watch(m->window);
          window = m->window;
          seen.mapped = at;
        }
      } else if (type == damageEvent_) {
        const auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
        if (window && d->drawable == *window) {
          seen.drawn = at;
          seen.panel = *window;
          // Its later drawings are told too.
          xcb_damage_subtract(c_, d->damage, XCB_NONE, XCB_NONE);
          xcb_flush(c_);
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

  // The time of `w`'s last drawing of at least `least` (a blinking text
  // cursor is less) once it has drawn nothing so large for `quietMs`; none
  // when it drew nothing so large, or never rested, within `boundMs`.
  std::optional<double> lastDrawn(xcb_window_t w, QSize least, int quietMs, int boundMs) {
    const double since = nowMs();
    std::optional<double> last;
    while (nowMs() - since < boundMs) {
      if (nowMs() - last.value_or(since) >= quietMs) return last;
      xcb_generic_event_t* e = next(10);
      if (!e) continue;
      const double at = nowMs();
      if ((e->response_type & 0x7f) == damageEvent_) {
        const auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
        if (d->drawable == w && d->area.width >= least.width() && d->area.height >= least.height()) last = at;
        xcb_damage_subtract(c_, d->damage, XCB_NONE, XCB_NONE);
        xcb_flush(c_);
      }
      std::free(e);
    }
    return std::nullopt;
  }

  // The time of `w`'s first drawing at or after `at`; none within `boundMs`.
  std::optional<double> drawnFrom(xcb_window_t w, double at, int boundMs) {
    while (nowMs() - at < boundMs) {
      xcb_generic_event_t* e = next(5);
      if (!e) continue;
      const double now = nowMs();
      std::optional<double> drawn;
      if ((e->response_type & 0x7f) == damageEvent_) {
        const auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
        if (d->drawable == w && now >= at) drawn = now;
        xcb_damage_subtract(c_, d->damage, XCB_NONE, XCB_NONE);
        xcb_flush(c_);
      }
      std::free(e);
      if (drawn) return drawn;
    }
    return std::nullopt;
  }

  // Whether `w` was drawn in the events already read (those the server sent
  // before the last answer read), without waiting for more.
  bool drawnAlready(xcb_window_t w) {
    bool drawn = false;
    while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c_)) {
      if ((e->response_type & 0x7f) == damageEvent_) {
        const auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
        if (d->drawable == w) drawn = true;
        xcb_damage_subtract(c_, d->damage, XCB_NONE, XCB_NONE);
        xcb_flush(c_);
      }
      std::free(e);
    }
    return drawn;
  }

  // A window's size, or an empty one when it is gone.
  QSize sizeOf(xcb_window_t w) {
    auto g = own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr));
    return g ? QSize(g->width, g->height) : QSize();
  }

  // Whether a window is mapped.
  bool mapped(xcb_window_t w) {
    auto a = own(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr));
    return a && a->map_state != XCB_MAP_STATE_UNMAPPED;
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
 public:
  // A window of ostrevin's (its class says so).
  bool ofOurs(xcb_window_t w) {
    auto cls = own(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr));
    if (!cls || xcb_get_property_value_length(cls.get()) <= 0) return false;
    const QByteArray v(static_cast<const char*>(xcb_get_property_value(cls.get())), xcb_get_property_value_length(cls.get()));
    return v.contains("ostrevin") && !v.contains("testapp");
  }

 private:
  bool isPanel(xcb_window_t w) {
    if (!ofOurs(w)) return false;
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

// The desk the real ostrevin runs on: a private Xvfb with openbox, a session
// bus and an accessibility bus switched on, `busyCores` children spinning
// beside it all, the test application with the pointer over its window, and
// the benchmark's own view of the display. Stops what it started when it goes.
class Desk {
 public:
  explicit Desk(int busyCores) {
    env = QProcessEnvironment::systemEnvironment();
    // The busy processors: children that spin, at the default priority, for
    // the whole run, and end with it.
    for (int i = 0; i < busyCores; ++i)
      busy_.push_back(startChild(QStringLiteral("sh"), {"-c", "while :; do :; done"}, env, false));
    xvfb_ = startChild(QStringLiteral("Xvfb"),
                       {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset", "+extension",
                        "XTEST", "+extension", "DAMAGE", "+extension", "RANDR"},
                       env, true);
    const QByteArray display = xvfb_ ? ":" + readLineOf(*xvfb_, kStartBoundMs) : QByteArray();
    if (display.size() < 2) {
      std::fprintf(stderr, "Xvfb did not start\n");
      return;
    }
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    bus_ = startChild(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--print-address=1"}, env, true);
    const QByteArray busAddress = bus_ ? readLineOf(*bus_, kStartBoundMs) : QByteArray();
    if (busAddress.isEmpty()) {
      std::fprintf(stderr, "the session bus did not start\n");
      return;
    }
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(busAddress));
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    atspi_ = startChild(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {"--launch-immediately"}, env, false);
    wm_ = startChild(QStringLiteral("openbox"), {"--sm-disable"}, env, false);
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
    QByteArray ready;
    for (int attempt = 0; attempt < 3 && !ready.startsWith("ready "); ++attempt) {
      if (testApp_) stop(*testApp_);
      testApp_ = startChild(QStringLiteral(OSTREVIN_TESTAPP), {}, appEnv, true);
      QElapsedTimer appStart;
      appStart.start();
      while (testApp_ && !ready.startsWith("ready ") && appStart.elapsed() < kStartBoundMs &&
             testApp_->state() == QProcess::Running) {
        ready = readLineOf(*testApp_, kStartBoundMs);
      }
    }
    watcher = std::make_unique<Watcher>(display);
    if (!atspi_ || !wm_ || !switched || !ready.startsWith("ready ") || !watcher->ok()) {
      std::fprintf(stderr, "the desk did not come up (accessibility bus %d, openbox %d, switch %d, test app %d, X %d)\n",
                   atspi_ != nullptr, wm_ != nullptr, switched, ready.startsWith("ready "), watcher->ok());
      return;
    }
    testWindow = ready.mid(6).toUInt();
    // The pointer over the test application's window, once openbox placed it.
    QThread::msleep(500);
    if (!watcher->pointInto(testWindow)) {
      std::fprintf(stderr, "the test window is gone\n");
      return;
    }
    // A person's first tap comes from the keyboard they have been typing on.
    // The server's core keyboard follows the device a key last came from, and
    // when that device changes every client is told to read the keymap again:
    // without one key now, the first key of the first launch alone would come
    // from a new device (XTEST's), and both that ostrevin and the test
    // application would rebuild their keymaps inside the measured key.
    watcher->key(kShiftL, true);
    watcher->key(kShiftL, false);
    up_ = true;
  }
  ~Desk() {
    watcher.reset();
    for (auto* p : {&testApp_, &wm_, &atspi_, &bus_, &xvfb_})
      if (*p) stop(**p);
    for (auto& b : busy_)
      if (b) stop(*b);
  }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  bool up() const { return up_; }
  qint64 serverPid() const { return xvfb_ ? xvfb_->processId() : 0; }

  QProcessEnvironment env;  // the desk's display and buses
  std::unique_ptr<Watcher> watcher;
  xcb_window_t testWindow = 0;

 private:
  std::vector<std::unique_ptr<QProcess>> busy_;
  std::unique_ptr<QProcess> xvfb_, bus_, atspi_, wm_, testApp_;
  bool up_ = false;
};

// The environment of an ostrevin launched on `env`'s desk with `home` as its
// home, its data folder (KESP_HOME) and its log file there, and its board on
// a free port.
inline QProcessEnvironment launchEnv(const QProcessEnvironment& env, const QTemporaryDir& home) {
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
  return runEnv;
}

// Launches `program` (with `args`) with `runEnv` and waits for its last launch line; false
// (and what it wrote) when it did not come up.
inline bool launch(QProcess& ostrevin, const QString& program, const QProcessEnvironment& runEnv,
                   const QStringList& args = {}) {
  ostrevin.setProcessEnvironment(runEnv);
  ostrevin.setStandardOutputFile(QProcess::nullDevice());
  ostrevin.setReadChannel(QProcess::StandardError);
  ostrevin.start(program, args);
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
    return false;
  }
  return true;
}

}  // namespace outside
