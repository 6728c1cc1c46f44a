// What recording a talk costs, as a ratio against ffmpeg in the same run: the
// talk recorder's processor time while it records a changing 1920 × 1080
// screen and the microphone ÷ that of `ffmpeg -f x11grab` + libx264
// ultrafast + `-f pulse` audio (AAC, mono, 64 kbit/s) at the same size, rate
// and bit rate (goal ≤ 0.7), and the frames the recorder dropped (goal 0).
// The microphone is the monitor of a PulseAudio null sink started here.
// Usage: bench_talk_record [seconds per recording run, default 30]
#include "BenchScreen.h"
#include "platform/linux/LinuxPlatform.h"
#include "talk/record/TalkRecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>

namespace {

using namespace benchscreen;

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
  const double cpu = cpuWhileRunning(app, seconds);
  const bool ran = rec.recording() && !failed;
  const int dropped = rec.droppedFrames();
  rec.stop(true);
  rec.sync();
  std::printf("%.4f %d\n", cpu, dropped);
  return ran ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && QByteArray(argv[1]) == "--record") return recordMode(argc, argv, std::atof(argv[2]));
  QCoreApplication app(argc, argv);
  const double seconds = argc >= 2 ? std::max(5.0, std::atof(argv[1])) : 30.0;
  QTemporaryDir dir;

  QProcess xvfb;
  const QString display = startXvfb(xvfb);
  if (display.isEmpty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }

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
    theirs = childCpu(QStringLiteral("ffmpeg"),
                        {"-loglevel", "error", "-y", "-f", "x11grab", "-framerate", "15", "-video_size", "1920x1080",
                         "-draw_mouse", "1", "-i", display, "-f", "pulse", "-i", "default", "-t",
                         QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-b:v",
                         "1600k", "-c:a", "aac", "-ac", "1", "-b:a", "64k", dir.filePath("ffmpeg.mov")});
  }
  std::printf("talk recording, changing 1920x1080 screen and voice, %.0f s: ostrevin %.2f s CPU, ffmpeg x11grab+x264 "
              "ultrafast+pulse %.2f s CPU, ratio %.3f (goal <= 0.7); dropped frames %d (goal 0); load average %.2f\n",
              seconds, ours, theirs, theirs > 0 && ours >= 0 ? ours / theirs : -1, dropped, loadAverage());
  pulse.terminate();
  pulse.waitForFinished(3000);
  xvfb.terminate();
  xvfb.waitForFinished(3000);
  return ours >= 0 && theirs > 0 ? 0 : 1;
}
