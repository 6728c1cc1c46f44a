#pragma once

#include "BenchLoad.h"

// What the screen-recording benchmarks share: a private 1920 × 1080 X server,
// a screen that changes all the time, and processor times of this process
// and of a program run to its end.

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace benchscreen {

inline double cpuSeconds(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs a program to its end, its output thrown away; its processor time
// (user + system) in seconds, or -1. `env` holds NAME=value lines for it.
inline double childCpu(const QString& program, const QStringList& args, const QStringList& env = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const QString& kv : env) ::setenv(kv.section('=', 0, 0).toLocal8Bit(), kv.section('=', 1).toLocal8Bit(), 1);
    std::vector<QByteArray> store{program.toLocal8Bit()};
    for (const QString& a : args) store.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage u{};
  if (::wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return cpuSeconds(u);
}

// Runs the application's event loop for `seconds` after a first second
// (set-up and the first whole frame) and gives this process's processor time
// over those seconds: the cost of keeping up.
inline double cpuWhileRunning(QCoreApplication& app, double seconds) {
  rusage before{}, after{};
  QTimer::singleShot(1000, &app, [&before] { ::getrusage(RUSAGE_SELF, &before); });
  QTimer::singleShot(int(seconds * 1000) + 1000, &app, &QCoreApplication::quit);
  app.exec();
  ::getrusage(RUSAGE_SELF, &after);
  return cpuSeconds(after) - cpuSeconds(before);
}

// Xvfb at 1920 × 1080 on a display it picks itself; ":N", or empty when it
// did not start.
inline QString startXvfb(QProcess& xvfb) {
  xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-br",
                                      "-noreset"});
  if (!xvfb.waitForReadyRead(30000)) return {};
  return QStringLiteral(":") + QString::fromLatin1(xvfb.readLine().trimmed());
}

// Xvfb at 1920 × 1080 on a display it picks itself, with `extraArgs`; it
// goes with this process should that die, and is stopped and reaped when this
// goes. display() is ":N", or empty when it did not start.
class Xvfb {
 public:
  explicit Xvfb(const QStringList& extraArgs = {}) {
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start(QStringLiteral("Xvfb"),
                   QStringList{"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"} +
                       extraArgs);
    if (process_.waitForStarted(kBoundMs) && process_.waitForReadyRead(kBoundMs))
      display_ = QStringLiteral(":") + QString::fromLatin1(process_.readLine().trimmed());
  }
  ~Xvfb() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(kBoundMs)) {
      process_.kill();
      process_.waitForFinished(kBoundMs);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const QString& display() const { return display_; }

 private:
  static constexpr int kBoundMs = 10000;  // to start, and to stop
  QProcess process_;
  QString display_;
};

// Whether a window manager has taken the screen of `display` within
// `boundMs`: its check window named on the root window.
inline bool windowManagerRuns(const QString& display, int boundMs) {
  xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
  bool runs = false;
  if (!xcb_connection_has_error(c)) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    const xcb_atom_t check = a ? a->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(a);
    constexpr int kLookMs = 20;
    for (int waited = 0; check != XCB_ATOM_NONE && !runs && waited <= boundMs; waited += kLookMs) {
      auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
      runs = p && xcb_get_property_value_length(p) == 4;
      std::free(p);
      if (!runs) std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
    }
  }
  xcb_disconnect(c);
  return runs;
}

// A screen that changes all the time: a full-width band of moving stripes,
// drawn twenty times a second by a client of its own.
class MovingStripes {
 public:
  explicit MovingStripes(const QString& display) {
    c_ = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    win_ = xcb_generate_id(c_);
    const std::uint32_t values[] = {s->black_pixel, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, s->root, 0, 0, 1920, 1080, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, win_);
    for (int i = 0; i < 2; ++i) {
      gc_[i] = xcb_generate_id(c_);
      const std::uint32_t colour = i ? 0x3060c0u : 0xf0f0f0u;
      xcb_create_gc(c_, gc_[i], win_, XCB_GC_FOREGROUND, &colour);
    }
    xcb_flush(c_);
    thread_ = std::thread([this] { run(); });
  }
  ~MovingStripes() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }
  MovingStripes(const MovingStripes&) = delete;
  MovingStripes& operator=(const MovingStripes&) = delete;

 private:
  void run() {
    int n = 0;
    while (!stop_) {
      ++n;
      for (int x = 0; x < 1920; x += 60) {
        const xcb_rectangle_t r{std::int16_t(x), 200, 60, 680};
        xcb_poly_fill_rectangle(c_, win_, gc_[((x / 60) + n) & 1], 1, &r);
      }
      xcb_flush(c_);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  xcb_connection_t* c_;
  xcb_window_t win_;
  xcb_gcontext_t gc_[2];
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace benchscreen
