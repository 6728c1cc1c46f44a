// What the talk's speech recognition hears and what it costs, on sentences
// spoken by espeak-ng (over 200 words), beside PocketSphinx's own command
// line (`pocketsphinx_continuous`) on the same audio in the same run:
//   1. word error rate of the live pass (fed the 16 kHz samples the command
//      line hears, in buffers of a tenth of a second), of the file pass over
//      "voice.m4a" and of the command line; goal: ours no worse than the
//      command line;
//   2. real-time factor of the file pass (its time ÷ the voice's length, the
//      loading of its model included, as each recognition loads its own);
//      goal ≤ 0.3;
//   3. the talk's transcript after the talk ends: the live pass fed as the
//      voice is spoken, then the words the talk job keeps, from the stop ÷
//      the voice's length (goal ≤ 0.15), on a quiet machine and with `busy`
//      threads spinning beside it at the same priority (as a screen recorder
//      and other programs load the machine), beside the same with a whole
//      file pass.
// Usage: bench_talk_speech [busy threads, default: one per core]
#include "media/Video.h"
#include "talk/speech/TalkSpeech.h"
#include "talk/speech/TalkSpeechLive.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kToolMs = 300000;

// Things a tester says while pointing at a screen.
const char* const kSentences[] = {
    "the quick brown fox jumps over the lazy dog",
    "this button does not work when i click it twice",
    "please open the settings window and press save",
    "the menu should close after i pick an item",
    "the text in this box is too small to read",
    "when i scroll down the list jumps back to the top",
    "this picture takes a long time to load",
    "the save button is hidden behind the side panel",
    "i think this color is too dark for the title",
    "the window should remember its size when i open it again",
    "nothing happens when i press the enter key here",
    "the search field loses what i typed after a second",
    "this label says one thing but the page says another",
    "move this icon a little to the left please",
    "the sound keeps playing after i close the video",
    "the number in the corner is wrong after i delete a file",
    "this dialog opens twice when i double click the name",
    "i would like a shortcut to open the board from here",
    "the progress bar stops at the middle and never ends",
    "the first row of the table is cut off at the top",
    "after the update the app starts much slower than before",
    "the tooltip covers the button i want to press",
    "this page is blank until i move the mouse",
    "the date is shown in the wrong order for my country",
    "please make the close button easier to find",
};

// Processor time (user + system) of this process or of its reaped children.
double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

QStringList normalised(const QString& text) {
  QString t = text.toLower();
  t.replace(QRegularExpression(QStringLiteral("\\(\\d+\\)")), QString());
  t.replace(QRegularExpression(QStringLiteral("[^a-z' ]")), QStringLiteral(" "));
  return t.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Word error rate: substitutions, insertions and deletions over the words said.
double wer(const QStringList& said, const QStringList& heard) {
  std::vector<int> prev(heard.size() + 1), cur(heard.size() + 1);
  for (qsizetype j = 0; j <= heard.size(); ++j) prev[j] = int(j);
  for (qsizetype i = 1; i <= said.size(); ++i) {
    cur[0] = int(i);
    for (qsizetype j = 1; j <= heard.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (said[i - 1] == heard[j - 1] ? 0 : 1)});
    prev.swap(cur);
  }
  return said.isEmpty() ? 0 : double(prev[heard.size()]) / double(said.size());
}

QStringList textOf(const std::vector<TalkWord>& words) {
  QString all;
  for (const TalkWord& w : words) all += w.text + QLatin1Char(' ');
  return normalised(all);
}

bool runTool(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
  QProcess p;
  p.setStandardErrorFile(QProcess::nullDevice());
  p.start(QStandardPaths::findExecutable(program), args);
  if (!p.waitForStarted(kToolMs) || !p.waitForFinished(kToolMs)) {
    p.kill();
    p.waitForFinished();
    return false;
  }
  if (out) *out = p.readAllStandardOutput();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Threads that keep the processors busy while they live.
class Busy {
 public:
  explicit Busy(int threads) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        volatile std::uint64_t x = 1;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ULL + 1;
      });
  }
  ~Busy() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

QByteArray loadAverage() {
  QFile f(QStringLiteral("/proc/loadavg"));
  if (!f.open(QIODevice::ReadOnly)) return "?";
  return f.readAll().split(' ').value(0, "?");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString text = QDir(dir.path()).filePath("said.txt");
  const QString wav = QDir(dir.path()).filePath("said.wav");
  const QString voice = QDir(dir.path()).filePath("voice.m4a");
  const QString voice16 = QDir(dir.path()).filePath("voice16.raw");
  // A tester pauses between sentences, as the recogniser's end of an
  // utterance needs; the pauses are marked in SSML.
  QString said;
  QString ssml = QStringLiteral("<speak>");
  for (const char* s : kSentences) {
    said += QString::fromLatin1(s) + QStringLiteral(".\n");
    ssml += QString::fromLatin1(s) + QStringLiteral(". <break time=\"800ms\"/>\n");
  }
  ssml += QStringLiteral("</speak>");
  {
    QFile f(text);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(ssml.toUtf8());
  }
  const QStringList reference = normalised(said);
  if (!runTool("espeak-ng", {"-m", "-v", "en-us+edward2", "-s", "180", "-w", wav, "-f", text}) ||
      !runTool("ffmpeg", {"-nostdin", "-y", "-v", "error", "-i", wav, "-ar", "48000", "-ac", "1", "-c:a", "aac", voice})) {
    std::fprintf(stderr, "espeak-ng or ffmpeg failed\n");
    return 1;
  }
  const std::optional<std::vector<std::int16_t>> pcm = media::readMono(voice, 48000);
  if (!pcm || !TalkSpeech::Analyzer::ready()) {
    std::fprintf(stderr, "the voice or the speech model could not be read\n");
    return 1;
  }
  const double seconds = double(pcm->size()) / 48000;
  // The command line hears exactly the samples the file pass decodes.
  {
    const std::optional<std::vector<std::int16_t>> pcm16 = media::readMono(voice, 16000);
    QFile raw(voice16);
    if (!pcm16 || !raw.open(QIODevice::WriteOnly)) return 1;
    raw.write(reinterpret_cast<const char*>(pcm16->data()), qint64(pcm16->size() * sizeof(std::int16_t)));
  }

  // The file pass, as the talk job runs it.
  QElapsedTimer took;
  double cpu = cpuSeconds(RUSAGE_SELF);
  took.start();
  const std::vector<TalkWord> fileWords = TalkSpeech::Analyzer::file(voice);
  const double fileSeconds = double(took.nsecsElapsed()) / 1e9;
  const double fileCpu = cpuSeconds(RUSAGE_SELF) - cpu;

  // The live pass: the samples the command line hears, a tenth of a second
  // at a time.
  std::vector<float> samples;
  {
    const std::optional<std::vector<std::int16_t>> pcm16 = media::readMono(voice, 16000);
    if (!pcm16) return 1;
    samples.resize(pcm16->size());
    for (std::size_t i = 0; i < pcm16->size(); ++i) samples[i] = float((*pcm16)[i]) / 32768.0f;
  }
  constexpr int kRate = 16000;
  constexpr std::size_t kBuffer = kRate / 10;
  std::unique_ptr<TalkSpeech::Live> live = TalkSpeech::Live::create();
  if (!live) return 1;
  live->setFinishLimit(std::chrono::minutes(5));
  cpu = cpuSeconds(RUSAGE_SELF);
  took.restart();
  for (std::size_t at = 0; at < samples.size(); at += kBuffer)
    live->append(samples.data() + at, std::min(kBuffer, samples.size() - at), kRate, double(at) / kRate);
  const std::vector<TalkWord> liveWords = live->finish();
  const double liveSeconds = double(took.nsecsElapsed()) / 1e9;
  const double liveCpu = cpuSeconds(RUSAGE_SELF) - cpu;

  // The command line on the same audio.
  QByteArray cliOut;
  cpu = cpuSeconds(RUSAGE_CHILDREN);
  took.restart();
  if (!runTool("pocketsphinx_continuous", {"-infile", voice16}, &cliOut)) {
    std::fprintf(stderr, "pocketsphinx_continuous failed\n");
    return 1;
  }
  const double cliSeconds = double(took.nsecsElapsed()) / 1e9;
  const double cliCpu = cpuSeconds(RUSAGE_CHILDREN) - cpu;

  // The live pass as a recording feeds it, a buffer as each is spoken; the
  // time counts from the stop. Quiet, then with the machine loaded.
  live.reset();  // one recording listens at a time
  struct Paced {
    double ready = 0;
    double heardTo = 0;
    bool heardAll = false;
    double wer = 0;
    QByteArray load;
    std::vector<TalkWord> heard;
    QString engine;
  };
  const auto paced = [&](int busyThreads) -> std::optional<Paced> {
    std::unique_ptr<Busy> busy = busyThreads > 0 ? std::make_unique<Busy>(busyThreads) : nullptr;
    std::unique_ptr<TalkSpeech::Live> l = TalkSpeech::Live::create();
    if (!l) return std::nullopt;
    Paced p;
    p.engine = TalkSpeech::engine();
    const auto spokenFrom = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < samples.size(); at += kBuffer) {
      std::this_thread::sleep_until(spokenFrom + std::chrono::microseconds(qint64(at) * 1000000 / kRate));
      l->append(samples.data() + at, std::min(kBuffer, samples.size() - at), kRate, double(at) / kRate);
    }
    p.load = loadAverage();
    QElapsedTimer stop;
    stop.start();
    p.heard = l->finish();
    p.heardAll = l->heardAll();
    p.heardTo = l->heardTo();
    const std::vector<TalkWord> kept = TalkSpeech::best(voice, p.heard, p.heardAll, p.heardTo, p.engine, {});
    p.ready = double(stop.nsecsElapsed()) / 1e9;
    p.wer = wer(reference, textOf(kept));
    return p;
  };
  const int busyThreads = argc >= 2 ? std::max(1, std::atoi(argv[1])) : int(std::thread::hardware_concurrency());
  const std::optional<Paced> quiet = paced(0);
  const std::optional<Paced> loaded = paced(busyThreads);
  if (!quiet || !loaded) return 1;
  took.restart();
  const std::vector<TalkWord> withFilePass = TalkSpeech::best(voice, quiet->heard, false, 0, quiet->engine, {});
  const double filePassSeconds = double(took.nsecsElapsed()) / 1e9;

  const double liveWer = wer(reference, textOf(liveWords));
  const double fileWer = wer(reference, textOf(fileWords));
  const double cliWer = wer(reference, normalised(QString::fromUtf8(cliOut)));
  std::printf("talk speech on %lld spoken words, %.1f s of voice (load average at the start: %s)\n",
              (long long)reference.size(), seconds, loadAverage().constData());
  const auto row = [&](const char* what, double w, double wall, double proc, const char* note) {
    std::printf("  %-38s WER %5.1f %%   %6.2f s (real-time factor %.3f)   processor %6.2f s (%.3f)%s\n", what, w * 100,
                wall, wall / seconds, proc, proc / seconds, note);
  };
  row("live pass (16 kHz buffers)", liveWer, liveSeconds, liveCpu, "");
  row("file pass (voice.m4a)", fileWer, fileSeconds, fileCpu, "");
  row("pocketsphinx_continuous (same samples)", cliWer, cliSeconds, cliCpu, " with its model loading");
  std::printf("  live WER / command line WER: %.2f (goal <= 1)\n", cliWer > 0 ? liveWer / cliWer : 0.0);
  std::printf("  file WER / command line WER: %.2f (goal <= 1)\n", cliWer > 0 ? fileWer / cliWer : 0.0);
  std::printf("  file pass real-time factor: %.3f (goal <= 0.3)\n", fileSeconds / seconds);
  for (const auto& [what, p] : {std::pair{"quiet", *quiet}, std::pair{"loaded", *loaded}})
    std::printf("  transcript ready after the stop, %s (load average %s): %.2f s, %.3f of the voice's length "
                "(goal <= 0.15; WER %.1f %%); live words %s, complete to %.1f s\n",
                what, p.load.constData(), p.ready, p.ready / seconds, p.wer * 100,
                p.heardAll ? "heard it all" : "stopped short", p.heardTo);
  if (busyThreads > 0) std::printf("  (loaded: %d busy threads beside the live pass)\n", busyThreads);
  std::printf("  the same with a file pass after the live one: %.2f s, %.3f (WER %.1f %%)\n", filePassSeconds,
              filePassSeconds / seconds, wer(reference, textOf(withFilePass)) * 100);
  return 0;
}
