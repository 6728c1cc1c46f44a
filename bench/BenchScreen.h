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

#include <algorithm>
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

// Runs a program to its end; its processor time (user + system, the whole
// program from start to exit) in seconds, or -1. `env` holds NAME=value
// lines for it. Its standard output goes to `output` when given (a few
// lines at most), else it is thrown away, as its errors are.
inline double childCpu(const QString& program, const QStringList& args, const QStringList& env = {},
                       QByteArray* output = nullptr) {
  int pipeFds[2] = {-1, -1};
  if (output && ::pipe(pipeFds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const QString& kv : env) ::setenv(kv.section('=', 0, 0).toLocal8Bit(), kv.section('=', 1).toLocal8Bit(), 1);
    std::vector<QByteArray> store{program.toLocal8Bit()};
    for (const QString& a : args) store.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(output ? pipeFds[1] : devnull, 1);
    ::dup2(devnull, 2);
    if (output) {
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (output) {
    ::close(pipeFds[1]);
    char buffer[4096];
    ssize_t n = 0;
    while (pid > 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) output->append(buffer, qsizetype(n));
    ::close(pipeFds[0]);
  }
  int status = 0;
  rusage u{};
  if (pid < 0 || ::wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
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

// Runs the application's event loop for `seconds`.
inline void runFor(QCoreApplication& app, double seconds) {
  QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
  app.exec();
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

constexpr int kPageWidth = 1920;

inline std::uint32_t pageHash(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// One pixel (0xRRGGBB) of a detailed page of kind `kind` at (x, y): lines
// of small dark marks on white (text) and coloured pictures with gradients
// and grain.
inline std::uint32_t pagePixel(int x, int y, std::uint32_t kind) {
  const std::uint32_t salt = kind * 0x9e3779b9u;
  // A picture every 12 lines of text, at a place the line number picks.
  const int block = y / 264;
  const int picX = 120 + int(pageHash(std::uint32_t(block) ^ salt) % 1200);
  if (y % 264 >= 40 && y % 264 < 220 && x >= picX && x < picX + 420) {
    const int u = x - picX, v = y % 264 - 40;
    const std::uint32_t grain = pageHash(std::uint32_t(x * 7919 + y * 104729) ^ salt) & 15;
    const std::uint32_t r = std::uint32_t(40 + u * 180 / 420) + grain;
    const std::uint32_t g = std::uint32_t(60 + v * 150 / 180) + grain;
    const std::uint32_t b = std::uint32_t(200 - (u + v) * 120 / 600) + grain;
    return (r << 16) | (g << 8) | b;
  }
  // Text: lines of words made of 7-pixel characters, 11 rows of marks.
  const int line = y / 22, row = y % 22;
  if (x < 60 || x >= kPageWidth - 60 || row < 5 || row >= 16) return 0xffffff;
  const int column = (x - 60) / 7;
  const std::uint32_t word = pageHash(std::uint32_t(line * 977 + column / 9) ^ salt);
  if (column % 9 >= int(3 + word % 6) || (x - 60) % 7 == 6) return 0xffffff;
  const bool ink = (pageHash(std::uint32_t(line * 131071 + column * 67 + row * 7 + (x - 60) % 7) ^ salt) & 3) != 0;
  return ink ? 0x202428 + ((word & 1) ? 0x000060u : 0u) : 0xffffff;
}

// A screen that changes all the time and is full of detail, as a person's
// is while they scroll a page: lines of small dark marks on white (text),
// coloured pictures with gradients and grain, a fixed bar above and below.
// A client of its own scrolls the page's middle band by a few rows twenty
// times a second, and starts again at the top after the page's end.
class ScrollingPage {
 public:
  explicit ScrollingPage(const QString& display) {
    c_ = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    win_ = xcb_generate_id(c_);
    const std::uint32_t values[] = {s->white_pixel, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, s->root, 0, 0, kWidth, kHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    page_ = xcb_generate_id(c_);
    xcb_create_pixmap(c_, s->root_depth, page_, win_, kWidth, kPageHeight);
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, win_, 0, nullptr);
    draw(page_, 0, kPageHeight, 1);
    xcb_map_window(c_, win_);
    // The bars above and below the band stay as they are.
    draw(win_, 0, kBandTop, 2);
    draw(win_, kBandBottom, kHeight, 3);
    xcb_flush(c_);
    thread_ = std::thread([this] { run(); });
  }
  ~ScrollingPage() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }
  ScrollingPage(const ScrollingPage&) = delete;
  ScrollingPage& operator=(const ScrollingPage&) = delete;

 private:
  static constexpr int kWidth = kPageWidth;
  static constexpr int kHeight = 1080;
  static constexpr int kPageHeight = 2 * kHeight;
  static constexpr int kBandTop = 120;
  static constexpr int kBandBottom = 980;
  static constexpr int kStep = 6;  // rows a tick, 120 a second
  static constexpr int kRowsPerRequest = 32;

  // Rows [top, bottom) of `target` filled with content `kind`.
  void draw(xcb_drawable_t target, int top, int bottom, std::uint32_t kind) {
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    std::vector<std::uint32_t> rows(std::size_t(kWidth) * kRowsPerRequest);
    for (int y0 = top; y0 < bottom; y0 += kRowsPerRequest) {
      const int n = std::min(kRowsPerRequest, bottom - y0);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < kWidth; ++x) rows[std::size_t(y) * kWidth + std::size_t(x)] = pagePixel(x, y0 + y, kind);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, target, gc_, kWidth, std::uint16_t(n), 0, std::int16_t(y0), 0,
                    s->root_depth, std::uint32_t(n) * kWidth * 4, reinterpret_cast<const std::uint8_t*>(rows.data()));
    }
  }

  void run() {
    int offset = 0;
    const int band = kBandBottom - kBandTop;
    while (!stop_) {
      offset += kStep;
      if (offset + band > kPageHeight) offset = 0;
      xcb_copy_area(c_, page_, win_, gc_, 0, std::int16_t(offset), 0, kBandTop, kWidth, std::uint16_t(band));
      xcb_flush(c_);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  xcb_connection_t* c_;
  xcb_window_t win_;
  xcb_pixmap_t page_;
  xcb_gcontext_t gc_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace benchscreen
