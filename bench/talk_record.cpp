// What recording a talk costs, as a ratio against ffmpeg in the same run: the
// talk recorder's processor time while it records a changing 1920 × 1080
// screen and the microphone ÷ that of `ffmpeg -f x11grab` + libx264
// ultrafast + `-f pulse` audio (AAC, mono, 64 kbit/s) at the same size, rate
// and bit rate (goal ≤ 0.7), and the frames the recorder dropped (goal 0).
// The microphone is the monitor of a PulseAudio null sink started here.
// Usage: bench_talk_record [seconds per recording run, default 30]
#include "platform/linux/LinuxPlatform.h"
#include "talk/record/TalkRecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kStartBoundMs = 30000;

double cpuOf(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs a program to its end; its processor time (user + system) in seconds, or -1.
double childCpuOf(const QString& program, const QStringList& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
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
  return cpuOf(u);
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

// The recorder alone, in this (child) process: records `seconds` and prints
// its processor time (the first second left out) and the dropped frames.
int recordMode(int argc, char** argv, double seconds) {
  QCoreApplication app(argc, argv);
  platform::linux_x11::install();
  QTemporaryDir dir;
  TalkRecorder rec(dir.filePath(QStringLiteral("talks")));
  bool failed = false;
  rec.start(nullptr, {}, {}, [&failed](const QString& text, bool isFailure) {
    std::fprintf(stderr, "%s\n", qPrintable(text));
    failed = failed || isFailure;
  });
  rusage before{}, after{};
  QTimer::singleShot(1000, &app, [&before] { ::getrusage(RUSAGE_SELF, &before); });
  QTimer::singleShot(int(seconds * 1000) + 1000, &app, &QCoreApplication::quit);
  app.exec();
  ::getrusage(RUSAGE_SELF, &after);
  const bool ran = rec.recording() && !failed;
  const int dropped = rec.droppedFrames();
  rec.stop(true);
  rec.sync();
  std::printf("%.4f %d\n", cpuOf(after) - cpuOf(before), dropped);
  return ran ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && QByteArray(argv[1]) == "--record") return recordMode(argc, argv, std::atof(argv[2]));
  QCoreApplication app(argc, argv);
  const double seconds = argc >= 2 ? std::max(5.0, std::atof(argv[1])) : 30.0;
  QTemporaryDir dir;

  QProcess xvfb;
  xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-br",
                                      "-noreset"});
  if (!xvfb.waitForReadyRead(kStartBoundMs)) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  const QString display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine().trimmed());

  // The sound server: its only source is the monitor of a null sink.
  const QString socket = dir.filePath(QStringLiteral("pulse.sock"));
  QProcess pulse;
  QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
  pe.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir.filePath(QStringLiteral("pulse")));
  pe.insert(QStringLiteral("HOME"), dir.path());
  pulse.setProcessEnvironment(pe);
  pulse.start(QStringLiteral("pulseaudio"), {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-L",
                                             "module-null-sink sink_name=talk rate=48000", "-L",
                                             "module-native-protocol-unix auth-anonymous=1 socket=" + socket});
  for (int i = 0; i < 300 && !QFileInfo::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toLocal8Bit());
  qputenv("DISPLAY", display.toLocal8Bit());

  double ours = -1, theirs = -1;
  int dropped = -1;
  {
    MovingStripes moving(display);
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {"--record", QString::number(seconds)});
    if (p.waitForFinished(int(seconds * 1000) + 60000) && p.exitCode() == 0) {
      const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
      if (parts.size() == 2) {
        ours = parts[0].toDouble();
        dropped = parts[1].toInt();
      }
    }
    theirs = childCpuOf(QStringLiteral("ffmpeg"),
                        {"-loglevel", "error", "-y", "-f", "x11grab", "-framerate", "15", "-video_size", "1920x1080",
                         "-draw_mouse", "1", "-i", display, "-f", "pulse", "-i", "default", "-t",
                         QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-b:v",
                         "1600k", "-c:a", "aac", "-ac", "1", "-b:a", "64k", dir.filePath("ffmpeg.mov")});
  }
  std::printf("talk recording, changing 1920x1080 screen and voice, %.0f s: ostrevin %.2f s CPU, ffmpeg x11grab+x264 "
              "ultrafast+pulse %.2f s CPU, ratio %.3f (goal <= 0.7); dropped frames %d (goal 0)\n",
              seconds, ours, theirs, theirs > 0 && ours >= 0 ? ours / theirs : -1, dropped);
  pulse.terminate();
  pulse.waitForFinished(3000);
  xvfb.terminate();
  xvfb.waitForFinished(3000);
  return ours >= 0 && theirs > 0 ? 0 : 1;
}
