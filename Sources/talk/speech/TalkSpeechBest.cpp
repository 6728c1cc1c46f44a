// The transcript of a finished talk: the engine's pass over the voice file,
// weighed against the live words.

#include "talk/speech/TalkSpeech.h"

#include "media/Video.h"
#include "platform/Log.h"
#include "talk/speech/Utterances.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace TalkSpeech {

namespace {

// A transcript is worth keeping from this many words with letters on.
constexpr int kEnoughRealWords = 3;
// The file pass feeds the engine this many samples at a time.
constexpr std::size_t kFilePassPiece = 16384;

bool enoughWords(const std::vector<TalkWord>& words) { return real(words) >= kEnoughRealWords; }

void bestLog(const QString& line) {
  err(line);
  platform::systemLog(line);
}

}  // namespace

int real(const std::vector<TalkWord>& words) {
  return int(std::count_if(words.begin(), words.end(), [](const TalkWord& w) {
    return std::any_of(w.text.begin(), w.text.end(), [](QChar c) { return c.isLetter(); });
  }));
}

std::vector<TalkWord> Analyzer::file(const QString& path, double from) {
  const std::shared_ptr<Engine> e = currentEngine();
  const std::optional<AudioFormat> format = ready();
  if (!format) return {};
  const std::optional<std::vector<std::int16_t>> samples = media::readMono(path, format->sampleRate);
  if (!samples) return {};
  const std::size_t first =
      std::min(samples->size(), std::size_t(std::llround(std::max(from, 0.0) * format->sampleRate)));
  // One decoder over the whole stretch: split between decoders, each piece
  // would start from the model's untrained sense of the voice and hear
  // its first words worse.
  Utterances said;
  QString error;
  std::unique_ptr<Recognition> rec = e->start(false, [&said](const Result& r) {
    if (r.isFinal) said.add(r);
  }, &error);
  if (!rec) {
    bestLog(QStringLiteral("ostrevin: ") + e->name() + QStringLiteral(" file: ") + error);
    return {};
  }
  for (std::size_t at = first; at < samples->size(); at += kFilePassPiece)
    rec->append(samples->data() + at, std::min(kFilePassPiece, samples->size() - at));
  rec->endAudio();
  // The decoder counted from the first sample it was given.
  std::vector<TalkWord> words = said.words();
  const double shift = double(first) / format->sampleRate;
  for (TalkWord& w : words) {
    w.t += shift;
    w.end += shift;
  }
  return words;
}

Passes realPasses() {
  Passes p;
  p.authorized = [] { return authorized(); };
  p.readyIfInstalled = [] { return Analyzer::readyIfInstalled(); };
  p.file = [](const QString& path, double from) { return Analyzer::file(path, from); };
  p.words = [](const QString& path, bool skipLocal, const QStringList& hints) { return words(path, skipLocal, hints); };
  p.log = bestLog;
  return p;
}

std::vector<TalkWord> best(const std::optional<QString>& audio, const std::optional<std::vector<TalkWord>>& live,
                           bool liveHeardAll, double liveHeardTo, const QString& liveEngine, const QStringList& hints) {
  return best(realPasses(), audio, live, liveEngine, hints, liveHeardAll, liveHeardTo);
}

std::vector<TalkWord> best(const Passes& passes, const std::optional<QString>& audio,
                           const std::optional<std::vector<TalkWord>>& live, const QString& liveEngine,
                           const QStringList& hints, bool liveHeardAll, double liveHeardTo) {
  const bool usable = live && enoughWords(*live);
  if (!audio) {
    if (!usable) return {};
    setEngine(liveEngine);
    return *live;
  }
  // The live pass ran this computer's engine over the microphone's own
  // samples of the whole voice: a file pass would run the same engine over
  // the compressed copy of them, hear the same words and keep the talk's
  // kesp waiting most of the talk's length for them.
  const QString local = currentEngine()->name();
  const bool ownLive = live && liveEngine == local + QStringLiteral(" (live)");
  if (usable && liveHeardAll && ownLive) {
    passes.log(QStringLiteral("ostrevin: talk: the live pass heard the whole voice with ") + local + QStringLiteral(" (") +
               QString::number(real(*live)) + QStringLiteral(" words): no file pass"));
    setEngine(liveEngine);
    return *live;
  }
  if (passes.authorized() && passes.readyIfInstalled()) {
    QElapsedTimer took;
    took.start();
    if (ownLive && !liveHeardAll && liveHeardTo > 0) {
      // The live pass stopped short (it fell behind or was given up at the
      // stop): what it heard is kept, and the same engine hears only the
      // rest of the voice. The live words end with an utterance the engine
      // closed at `liveHeardTo`, so the rest starts in a pause.
      const std::vector<TalkWord> rest = passes.file(*audio, liveHeardTo);
      std::vector<TalkWord> all;
      for (const TalkWord& w : *live)
        if (w.t < liveHeardTo) all.push_back(w);
      all.insert(all.end(), rest.begin(), rest.end());
      passes.log(QStringLiteral("ostrevin: talk: the live pass heard ") + QString::number(real(*live)) +
                 QStringLiteral(" words up to ") + QString::asprintf("%.2f", liveHeardTo) + QStringLiteral(" s, ") +
                 local + QStringLiteral(" heard ") + QString::number(real(rest)) +
                 QStringLiteral(" in the rest of the voice in ") +
                 QString::asprintf("%.2f", double(took.nsecsElapsed()) / 1e9) + QStringLiteral(" s"));
      if (enoughWords(all) || !passes.fallback) {
        setEngine(all.empty() ? QStringLiteral("none (unavailable)") : liveEngine);
        return all;
      }
      return passes.fallback(*audio, true, hints);
    }
    const std::vector<TalkWord> heard = passes.file(*audio, 0);
    const double seconds = double(took.nsecsElapsed()) / 1e9;
    const int f = real(heard);
    passes.log(QStringLiteral("ostrevin: talk: ") + currentEngine()->name() + QStringLiteral(" file pass heard ") +
               QString::number(f) + QStringLiteral(" words in ") + QString::asprintf("%.2f", seconds) +
               QStringLiteral(" s (live ") + (live ? QString::number(real(*live)) : QStringLiteral("none")) +
               QStringLiteral(")"));
    // The live words win only when they are clearly more.
    const int l = usable ? real(*live) : 0;
    if (usable && f + std::max(f / 4, 3) < l) {
      passes.log(QStringLiteral("ostrevin: talk: keeping the live words (") + QString::number(l) +
                 QStringLiteral(" against ") + QString::number(f) + QStringLiteral(")"));
      setEngine(liveEngine);
      return *live;
    }
    if (enoughWords(heard)) {
      setEngine(currentEngine()->name());
      return heard;
    }
    if (usable) {
      setEngine(liveEngine);
      return *live;
    }
    if (passes.fallback) return passes.fallback(*audio, live.has_value(), hints);
    // With no second recogniser here, the few words the file pass heard are
    // still the best there is.
    setEngine(heard.empty() ? QStringLiteral("none (unavailable)") : currentEngine()->name());
    return heard;
  }
  if (usable) {
    setEngine(liveEngine);
    return *live;
  }
  return passes.words(*audio, live.has_value(), hints);
}

std::vector<TalkWord> words(const QString& file, bool skipLocal, const QStringList& hints) {
  const Passes passes = realPasses();
  if (!passes.authorized()) {
    passes.log(QStringLiteral("ostrevin: talk: Speech Recognition is not allowed"));
    setEngine(QStringLiteral("none (not allowed)"));
    return {};
  }
  // Without the model, or when the live pass already ran on this computer's
  // engine, only a second recogniser is left to try.
  std::vector<TalkWord> heard;
  if (!skipLocal && passes.readyIfInstalled()) {
    heard = passes.file(file, 0);
    if (enoughWords(heard)) {
      setEngine(currentEngine()->name());
      return heard;
    }
    if (passes.fallback)
      passes.log(QStringLiteral("ostrevin: talk: ") + currentEngine()->name() + QStringLiteral(" heard ") +
                 QString::number(real(heard)) + QStringLiteral(" words, trying the older recognizer"));
  }
  if (passes.fallback) return passes.fallback(file, skipLocal, hints);
  setEngine(heard.empty() ? QStringLiteral("none (unavailable)") : currentEngine()->name());
  return heard;
}

void fillJobServices(TalkJob::Services& services) {
  services.best = [](const std::optional<QString>& audio, const std::optional<std::vector<TalkWord>>& heard,
                     bool heardAll, double heardTo, const QString& liveEngine, const QStringList& hints) {
    return best(audio, heard, heardAll, heardTo, liveEngine, hints);
  };
  services.engine = [] { return engine(); };
}

}  // namespace TalkSpeech
