// What Replay costs, as ratios against ffmpeg in the same run:
//   1. the recorder's processor time over a changing 1920 × 1080 screen ÷ that
//      of `ffmpeg -f x11grab` + libx264 ultrafast at the same size and rate
//      (goal ≤ 0.5);
//   2. the recorder's processor time per minute of a still screen (goal: near 0);
//   3. `ostrevin --frame` for a 6-frame sheet ÷ the ffmpeg command that makes
//      the same sheet (goal ≤ 0.5).
// Usage: bench_replay_media [seconds per recording run, default 30]
#include "media/Replay.h"
#include "media/Video.h"
#include "platform/linux/LinuxPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

double cpuSeconds(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs a program to its end; its processor time (user + system) in seconds, or -1.
double childCpu(const QString& program, const QStringList& args, const QStringList& env = {}) {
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

// A screen that changes all the time: a full-width band of moving stripes
// and a counter, drawn twenty times a second by a client of its own.
class Animation {
 public:
  explicit Animation(const QString& display) {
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
  ~Animation() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }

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

// The recorder alone, in this (child) process: runs `seconds` on the event
// loop and prints the processor time this process spent while the recorder
// ran (the program's start, the recorder's first second and its stop left out).
int recordMode(int argc, char** argv, double seconds, bool withRecorder) {
  QCoreApplication app(argc, argv);
  platform::linux_x11::install();
  QTemporaryDir dir;
  Replay r(dir.filePath(QStringLiteral("replay")));
  rusage before{}, after{};
  if (withRecorder) r.start();
  // The first second (the encoder's set-up and the first whole frame) is
  // left out: what is measured is the cost of keeping up.
  QTimer::singleShot(1000, &app, [&before] { ::getrusage(RUSAGE_SELF, &before); });
  QTimer::singleShot(int(seconds * 1000) + 1000, &app, &QCoreApplication::quit);
  app.exec();
  ::getrusage(RUSAGE_SELF, &after);
  const bool ran = r.running() || !withRecorder;
  r.stop();
  r.sync();
  std::printf("%.4f\n", cpuSeconds(after) - cpuSeconds(before));
  return ran ? 0 : 1;
}

// The processor time a `--record` child reports, or -1.
double recorderCpu(const QString& self, double seconds, const QString& display, bool withRecorder = true) {
  QProcess p;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert(QStringLiteral("DISPLAY"), display);
  p.setProcessEnvironment(e);
  p.start(self, {withRecorder ? "--record" : "--base", QString::number(seconds)});
  if (!p.waitForFinished(int(seconds * 1000) + 60000) || p.exitCode() != 0) return -1;
  bool ok = false;
  const double v = p.readAllStandardOutput().trimmed().toDouble(&ok);
  return ok ? v : -1;
}

QString startXvfb(QProcess& xvfb) {
  xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-br",
                                      "-noreset"});
  if (!xvfb.waitForReadyRead(30000)) return {};
  return QStringLiteral(":") + QString::fromLatin1(xvfb.readLine().trimmed());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && QByteArray(argv[1]) == "--record") return recordMode(argc, argv, std::atof(argv[2]), true);
  // The same program without the recorder: what the rest of it costs.
  if (argc >= 3 && QByteArray(argv[1]) == "--base") return recordMode(argc, argv, std::atof(argv[2]), false);
  QCoreApplication app(argc, argv);
  const double seconds = argc >= 2 ? std::max(5.0, std::atof(argv[1])) : 30.0;
  const QString self = QCoreApplication::applicationFilePath();

  QProcess xvfb;
  const QString display = startXvfb(xvfb);
  if (display.isEmpty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }

  // 1. A changing screen.
  double ours = 0, theirs = 0;
  {
    Animation moving(display);
    ours = recorderCpu(self, seconds, display);
    QTemporaryDir dir;
    theirs = childCpu(QStringLiteral("ffmpeg"),
                      {"-loglevel", "error", "-y", "-f", "x11grab", "-framerate", "10", "-video_size", "1920x1080",
                       "-draw_mouse", "1", "-i", display, "-t", QString::number(seconds), "-vf", "scale=960:540",
                       "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "10", "-b:v", "1500k",
                       dir.filePath("ffmpeg.mp4")});
  }
  std::printf("recorder, changing 1920x1080 screen, %.0f s: ostrevin %.2f s CPU, ffmpeg x11grab+x264 ultrafast %.2f s CPU,"
              " ratio %.3f (goal <= 0.5)\n",
              seconds, ours, theirs, theirs > 0 ? ours / theirs : -1);

  // 2. A still screen.
  const double still = recorderCpu(self, seconds, display);
  const double base = recorderCpu(self, seconds, display, false);
  std::printf("recorder, still screen: %.3f s CPU per minute with the recorder, %.3f s without it: the recorder "
              "%.3f s per minute (goal: near 0)\n",
              still * 60.0 / seconds, base * 60.0 / seconds, (still - base) * 60.0 / seconds);
  xvfb.terminate();
  xvfb.waitForFinished(3000);

  // 3. A 6-frame sheet of a 10-second clip.
  QTemporaryDir dir;
  const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
  {
    auto w = media::VideoWriter::create(clip, QSize(960, 540), media::EncodeSettings{});
    for (int k = 0; k < 100; ++k) {
      QImage img(960, 540, QImage::Format_RGB32);
      img.fill(QColor::fromHsv((k * 7) % 360, 200, 200));
      QPainter p(&img);
      p.fillRect(k * 9, 100, 80, 300, Qt::white);
      p.end();
      w->append(img, std::int64_t(k) * 100000);
    }
    w->finish(10000000);
  }
  const QString ostrevin = QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin");
  std::vector<double> a, b, wa, wb;
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer t;
    t.start();
    a.push_back(childCpu(ostrevin, {"--frame", clip, "2-7", dir.filePath("ours.png")}));
    wa.push_back(t.nsecsElapsed() / 1e9);
    t.restart();
    b.push_back(childCpu(QStringLiteral("ffmpeg"), {"-loglevel", "error", "-y", "-ss", "2", "-i", clip, "-vf",
                                                    "fps=1,tile=3x2:padding=6:margin=6", "-frames:v", "1",
                                                    dir.filePath("ffmpeg.png")}));
    wb.push_back(t.nsecsElapsed() / 1e9);
  }
  std::printf("--frame 6-frame sheet: ostrevin %.3f s CPU (%.3f s wall), ffmpeg %.3f s CPU (%.3f s wall), "
              "CPU ratio %.3f, wall ratio %.3f (goal <= 0.5)\n",
              median(a), median(wa), median(b), median(wb), median(a) / median(b), median(wa) / median(wb));
  return 0;
}
