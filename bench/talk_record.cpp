// What recording a talk costs, as a ratio against ffmpeg in the same run: the
// talk recorder's processor time while it records a changing, detailed
// 1920 × 1080 screen (a page scrolling) and a speaking microphone, with the
// live transcriber the application wires into every recording and the
// words it still owes at the stop waited for, ÷ that of
// `ffmpeg -f x11grab` + libx264 ultrafast + `-f pulse` audio (AAC, mono,
// 64 kbit/s) at the same size, rate and bit rate (goal ≤ 0.6), and the frames
// the recorder dropped (goal 0). Ours and ffmpeg take turns, `rounds` times;
// the ratio is the median round's. Each side is a whole program recording
// for the same seconds, its start and stop included. The microphone is the monitor of a
// PulseAudio null sink started here, into which espeak-ng's speech plays
// all the time. Beside it, the floor the live words put under the ratio: the
// recogniser's own command line (`pocketsphinx_continuous`) over the same
// seconds of that voice, alone.
// Usage: bench_talk_record [seconds per recording run, default 20] [rounds, default 3]
#include "BenchScreen.h"
#include "platform/linux/LinuxPlatform.h"
#include "talk/record/TalkRecorder.h"
#include "talk/speech/SpeechListener.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace benchscreen;

constexpr double kGoal = 0.6;
constexpr int kStopWaitMs = 3000;

// Speech played into the null sink over and over, so that the microphone
// (its monitor) hears a voice the whole time; the player goes with this.
class Speaker {
 public:
  explicit Speaker(const QString& wav) : wav_(wav.toLocal8Bit()) {
    thread_ = std::thread([this] { run(); });
  }
  ~Speaker() {
    stop_ = true;
    const pid_t pid = pid_.load();
    if (pid > 0) ::kill(pid, SIGTERM);
    thread_.join();
  }
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;
  // The player failed: the microphone heard no voice for part of the run.
  bool failed() const { return failed_; }

 private:
  void run() {
    while (!stop_) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execlp("paplay", "paplay", "--device=talk", wav_.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (pid < 0) return;
      pid_ = pid;
      if (stop_) ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
      pid_ = 0;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // A player that fails would fail again at once: the voice is missing, and the run fails.
        if (!stop_) failed_ = true;
        return;
      }
    }
  }
  QByteArray wav_;
  std::atomic<bool> stop_{false};
  std::atomic<pid_t> pid_{0};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ownCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The application's live transcriber, whose words are waited for where the
// bench's stop would drop them: a kept talk waits for them too.
class Finished final : public TalkListener {
 public:
  explicit Finished(std::unique_ptr<TalkListener> live) : live_(std::move(live)) {}
  void append(const std::vector<float>& mono, int rate, double talkTime, double hostTime) override {
    if (!given_) {
      live_->hints = hints;
      live_->heard = heard;
      given_ = true;
    }
    live_->append(mono, rate, talkTime, hostTime);
  }
  std::vector<TalkWord> finish() override { return live_->finish(); }
  bool heardAll() const override { return live_->heardAll(); }
  double heardTo() const override { return live_->heardTo(); }
  void cancel() override {
    if (words_ < 0) {
      words_ = int(live_->finish().size());
      heardAll_ = live_->heardAll();
    }
  }
  int words() const { return words_; }
  bool heardAllAtEnd() const { return heardAll_; }

 private:
  std::unique_ptr<TalkListener> live_;
  bool given_ = false;
  int words_ = -1;
  bool heardAll_ = false;
};

// The recorder as the application runs it, in this (child) process: records
// `seconds` with the live transcriber, stops, waits for its words and prints
// the dropped frames, this process's processor time at the stop and after
// the words, and the words. Its processor time is read by the parent as
// that of the whole program, start to exit, as ffmpeg's is: both pay their
// start and stop once.
int recordMode(int argc, char** argv, double seconds) {
  QCoreApplication app(argc, argv);
  platform::linux_x11::install();
  QTemporaryDir dir;
  TalkRecorder rec(dir.filePath(QStringLiteral("talks")));
  TalkSpeech::wireRecorder(rec);
  Finished* listener = nullptr;
  const auto make = rec.listen;
  rec.listen = [&listener, make]() -> std::unique_ptr<TalkListener> {
    std::unique_ptr<TalkListener> live = make ? make() : nullptr;
    if (!live) return nullptr;
    auto wrapped = std::make_unique<Finished>(std::move(live));
    listener = wrapped.get();
    return wrapped;
  };
  bool failed = false;
  rec.start(nullptr, {}, {}, [&failed](const QString& text, bool isFailure) {
    std::fprintf(stderr, "%s\n", qPrintable(text));
    failed = failed || isFailure;
  });
  runFor(app, seconds);
  const bool ran = rec.recording() && !failed;
  const int dropped = rec.droppedFrames();
  const double atStop = ownCpu();
  rec.stop(true);
  rec.sync();
  const double afterWords = ownCpu();
  std::printf("%d %.3f %.3f %d %d\n", dropped, atStop, afterWords, listener ? listener->words() : -1,
              listener && listener->heardAllAtEnd() ? 1 : 0);
  return ran ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && QByteArray(argv[1]) == "--record") return recordMode(argc, argv, std::atof(argv[2]));
  QCoreApplication app(argc, argv);
  const double seconds = argc >= 2 ? std::max(5.0, std::atof(argv[1])) : 20.0;
  const int rounds = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 3;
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

  // A minute of speech, with the pauses of a person talking.
  const QString wav = dir.filePath(QStringLiteral("voice.wav"));
  const QString words = QStringLiteral(
      "When I press the save button, nothing happens for a few seconds. Then the window closes. "
      "The list on the left still shows the old name of the file. I expected the new name here. "
      "Now I open the settings and change the colour of the header. It stays blue. "
      "Look at this corner: the text is cut off after the second word. The same happens on the next page. "
      "I scroll down to the table. The last row is missing, and the total below it is wrong.");
  if (childCpu(QStringLiteral("espeak-ng"), {"-g", "8", "-w", wav, words}) < 0) {
    std::fprintf(stderr, "espeak-ng could not make the voice\n");
    return 1;
  }
  // The same voice, over and over for a recording's seconds, as the
  // recogniser's command line reads it.
  const QString raw = dir.filePath(QStringLiteral("voice16.raw"));
  if (childCpu(QStringLiteral("ffmpeg"), {"-nostdin", "-y", "-v", "error", "-stream_loop", "-1", "-i", wav, "-t",
                                          QString::number(seconds), "-ar", "16000", "-ac", "1", "-f", "s16le", raw}) < 0) {
    std::fprintf(stderr, "ffmpeg could not make the recogniser's voice\n");
    return 1;
  }

  std::vector<double> ratios, oursAll, theirsAll, floors;
  int dropped = 0;
  bool failed = false;
  {
    ScrollingPage page(display);
    Speaker speaker(wav);
    for (int round = 0; round < rounds && !failed; ++round) {
      double ours = -1, theirs = -1;
      QByteArray out;
      ours = childCpu(QCoreApplication::applicationFilePath(), {"--record", QString::number(seconds)}, {}, &out);
      // Dropped frames, processor time at the stop and after the live words, words.
      const QList<QByteArray> said = out.trimmed().split(' ');
      bool counted = said.size() == 5;
      const int lost = said.value(0).toInt(&counted);
      const double atStop = said.value(1).toDouble();
      const double afterWords = said.value(2).toDouble();
      const int heard = said.value(3).toInt();
      const bool heardAll = said.value(4) == "1";
      if (ours >= 0 && counted) dropped += lost;
      if (!counted) ours = -1;
      theirs = childCpu(QStringLiteral("ffmpeg"),
                        {"-loglevel", "error", "-y", "-f", "x11grab", "-framerate", "15", "-video_size", "1920x1080",
                         "-draw_mouse", "1", "-i", display, "-f", "pulse", "-i", "default", "-t",
                         QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-b:v",
                         "1600k", "-c:a", "aac", "-ac", "1", "-b:a", "64k", dir.filePath("ffmpeg.mov")});
      const double recogniser = childCpu(QStringLiteral("pocketsphinx_continuous"), {"-infile", raw});
      if (ours < 0 || theirs <= 0 || recogniser <= 0) {
        std::fprintf(stderr, "round %d: a recording failed (ours %.2f, ffmpeg %.2f, pocketsphinx %.2f)\n", round + 1,
                     ours, theirs, recogniser);
        failed = true;
        break;
      }
      std::printf("round %d: ostrevin %.2f s CPU (%.2f s at the stop, %.2f s more for the live words: %d words, %s), "
                  "ffmpeg %.2f s CPU, ratio %.3f; the recogniser alone %.2f s CPU (%.3f of ffmpeg); load average "
                  "%.2f\n",
                  round + 1, ours, atStop, afterWords - atStop, heard, heardAll ? "heard all" : "stopped short", theirs,
                  ours / theirs, recogniser, recogniser / theirs, loadAverage());
      floors.push_back(recogniser / theirs);
      std::fflush(stdout);
      oursAll.push_back(ours);
      theirsAll.push_back(theirs);
      ratios.push_back(ours / theirs);
    }
    if (speaker.failed()) {
      std::fprintf(stderr, "paplay failed: the microphone did not hear a voice the whole time\n");
      failed = true;
    }
  }
  if (!failed) {
    const double ratio = median(ratios);
    std::printf("talk recording, detailed scrolling 1920x1080 screen and a speaking voice, %.0f s x %d rounds: "
                "ostrevin %.2f s CPU, ffmpeg x11grab+x264 ultrafast+pulse %.2f s CPU (medians), ratio %.3f "
                "(goal <= %.1f: %s); dropped frames %d (goal 0); the live words' floor: the recogniser alone is %.3f "
                "of ffmpeg; load average %.2f\n",
                seconds, rounds, median(oursAll), median(theirsAll), ratio, kGoal, ratio <= kGoal ? "met" : "not met",
                dropped, median(floors), loadAverage());
  }
  pulse.terminate();
  if (!pulse.waitForFinished(kStopWaitMs)) {
    pulse.kill();
    pulse.waitForFinished(kStopWaitMs);
  }
  xvfb.terminate();
  if (!xvfb.waitForFinished(kStopWaitMs)) {
    xvfb.kill();
    xvfb.waitForFinished(kStopWaitMs);
  }
  return failed ? 1 : 0;
}
