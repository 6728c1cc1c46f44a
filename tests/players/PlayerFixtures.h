#pragma once

// Media the player tests play: short counter videos made with the `ffmpeg`
// command (a frame number drawn in every frame, a key frame every fifth
// frame so exact seeks stay quick), once per test program.

#include "platform/Run.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <functional>

namespace playerfixture {

// Only a guard against an ffmpeg that hangs: on a crowded machine making a
// screen-sized talk took more than a minute.
inline constexpr auto kFfmpegLimit = std::chrono::minutes(5);
// Playback starts within this on a loaded machine.
inline constexpr int kPlayWaitMs = 15000;

inline QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

// A counter video `seconds` long, `size` pixels, made once per name: VP9
// for a ".webm" name, H.264 otherwise.
inline QString counterVideo(const QString& name, int seconds, const QString& size = QStringLiteral("160x120")) {
  const QString path = folder().filePath(name);
  if (QFile::exists(path)) return path;
  const platform::RunOutcome made = platform::runProcess(
      QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
      {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
       QStringLiteral("-i"), QStringLiteral("testsrc=duration=%1:size=%2:rate=25").arg(seconds).arg(size),
       QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:v"),
       name.endsWith(QStringLiteral(".webm")) ? QStringLiteral("libvpx-vp9") : QStringLiteral("libx264"),
       QStringLiteral("-g"), QStringLiteral("5"), path},
      kFfmpegLimit);
  return made.exitStatus == 0 && QFile::exists(path) ? path : QString();
}

// A talk's recording: a counter video `seconds` long with a tone as its
// voice (AAC), as the talk's movie has, made once per name. It is coded as
// a live recorder codes a talk (the fastest analysis, no waiting for later
// pictures), and a screen-sized one is the small counter picture enlarged,
// as drawing the pattern at a screen's size cost more than coding it.
inline QString talkVideo(const QString& name, int seconds, const QString& size = QStringLiteral("320x180")) {
  const QString path = folder().filePath(name);
  if (QFile::exists(path)) return path;
  const platform::RunOutcome made = platform::runProcess(
      QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
      {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
       QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=duration=%1:size=320x180:rate=15").arg(seconds),
       QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
       QStringLiteral("sine=frequency=330:sample_rate=48000:duration=%1").arg(seconds), QStringLiteral("-vf"),
       QStringLiteral("scale=%1:flags=neighbor").arg(QString(size).replace(QLatin1Char('x'), QLatin1Char(':'))),
       QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
       QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-tune"), QStringLiteral("zerolatency"),
       QStringLiteral("-x264-params"), QStringLiteral("cabac=1:8x8dct=1:deblock=1"), QStringLiteral("-profile:v"),
       QStringLiteral("high"), QStringLiteral("-g"), QStringLiteral("30"), QStringLiteral("-c:a"), QStringLiteral("aac"),
       QStringLiteral("-shortest"), QStringLiteral("-movflags"), QStringLiteral("+faststart"), path},
      kFfmpegLimit);
  return made.exitStatus == 0 && QFile::exists(path) ? path : QString();
}

inline bool waitFor(const std::function<bool()>& done, int ms = kPlayWaitMs) { return QTest::qWaitFor(done, ms); }

// A PulseAudio server of the test program's own, with one null sink, in its
// own runtime folder, named to the program's players and sound output
// through PULSE_SERVER; stopped and reaped at the end.
class PulseServer {
 public:
  static constexpr int kStartMs = 10000;

  PulseServer() {
    program_ = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program_.isEmpty() || !dir_.isValid()) return;
    const QString socket = dir_.filePath(QStringLiteral("native"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    env.insert(QStringLiteral("HOME"), dir_.path());
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir_.path());
    env.insert(QStringLiteral("PULSE_STATE_PATH"), dir_.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    proc_.setProcessEnvironment(env);
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.start(program_, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                           QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr"),
                           QStringLiteral("--log-level=error"), QStringLiteral("-L"),
                           QStringLiteral("module-null-sink sink_name=ostrevin_test"), QStringLiteral("-L"),
                           QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket});
    proc_.waitForStarted(kStartMs);
    previous_ = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
    // Ready once the socket is there.
    QDeadlineTimer starting(kStartMs);
    while (running() && !QFile::exists(socket) && !starting.hasExpired()) QTest::qWait(20);
  }
  ~PulseServer() {
    if (previous_.isEmpty()) qunsetenv("PULSE_SERVER");
    else qputenv("PULSE_SERVER", previous_);
    if (proc_.state() != QProcess::NotRunning) {
      proc_.terminate();
      if (!proc_.waitForFinished(3000)) {
        proc_.kill();
        proc_.waitForFinished(3000);
      }
    }
  }
  bool installed() const { return !program_.isEmpty(); }
  bool running() const { return proc_.state() == QProcess::Running; }

  // The one server of the test program, started on first use.
  static PulseServer& shared() {
    static PulseServer* one = new PulseServer;
    return *one;
  }
  static void stopShared() { delete &shared(); }

 private:
  QString program_;
  QTemporaryDir dir_;
  QProcess proc_;
  QByteArray previous_;
};

}  // namespace playerfixture
