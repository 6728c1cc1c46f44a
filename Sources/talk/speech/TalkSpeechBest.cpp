// The transcript of a finished talk: the engine's pass over the voice file,
// weighed against the live words.

#include "talk/speech/TalkSpeech.h"

#include "media/Video.h"
#include "platform/Log.h"
#include "talk/speech/Utterances.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

namespace TalkSpeech {

namespace {

// A transcript is worth keeping from this many words with letters on.
constexpr int kEnoughRealWords = 3;
// The file pass feeds the engine this many samples at a time.
constexpr std::size_t kFilePassPiece = 16384;
// A long file pass is split between recognitions that run at once, so that
// a busy computer gives each its share of a processor: one per processor at
// most and each over this much voice at least. Each loads a model of its
// own (PocketSphinx shares no part of a loaded model between decoders:
// about 90 MB and half a second of a processor each), hence a bound on them
// that keeps a transcript under about 400 MB at its peak.
constexpr double kLeastStretchSeconds = 5;
constexpr int kMostStretches = 4;
// The recognitions start one after another, as their models load one at a
// time, so the earlier ones are given more voice: loading a model takes
// about as long as hearing this much voice.
constexpr double kLoadWorthSeconds = 1.5;

bool enoughWords(const std::vector<TalkWord>& words) { return real(words) >= kEnoughRealWords; }

void bestLog(const QString& line) {
  err(line);
  platform::systemLog(line);
}

int stretchesFor(std::size_t samples, int rate) {
  const int byLength = int(double(samples) / rate / kLeastStretchSeconds);
  return std::clamp(std::min(byLength, QThread::idealThreadCount()), 1, kMostStretches);
}

// Where the stretches of `samples` samples meet (count + 1 bounds from 0 to
// `samples`): the earlier ones longer by the loading of the later ones'
// models, none shorter than a quarter of an even share.
std::vector<std::size_t> stretchBounds(std::size_t samples, int rate, int count) {
  const double even = double(samples) / count;
  std::vector<double> lengths(std::size_t(count), 0);
  double sum = 0;
  for (int k = 0; k < count; ++k) {
    lengths[std::size_t(k)] = std::max(even + kLoadWorthSeconds * rate * ((count - 1) / 2.0 - k), even / 4);
    sum += lengths[std::size_t(k)];
  }
  std::vector<std::size_t> bounds{0};
  double at = 0;
  for (int k = 0; k + 1 < count; ++k) {
    at += lengths[std::size_t(k)] * double(samples) / sum;
    bounds.push_back(std::min(samples, std::size_t(std::llround(at))));
  }
  bounds.push_back(samples);
  return bounds;
}

// Gives a recognition the samples from `first` on and ends its audio.
void feed(Recognition& rec, const std::vector<std::int16_t>& samples, std::size_t first) {
  for (std::size_t at = first; at < samples.size(); at += kFilePassPiece)
    rec.append(samples.data() + at, std::min(kFilePassPiece, samples.size() - at));
  rec.endAudio();
}

// The final results of a pass over the samples from `first` on, heard in
// `count` stretches at once by recognitions given all the samples, in
// order; none when a stretch could not be heard.
std::optional<std::vector<Result>> hearStretches(Engine& e, const std::vector<std::int16_t>& samples,
                                                 std::size_t first, int rate, int count) {
  std::vector<std::size_t> bounds = stretchBounds(samples.size() - first, rate, count);
  for (std::size_t& b : bounds) b += first;
  std::vector<std::vector<Result>> heard(static_cast<std::size_t>(count));
  const auto keep = [&heard](std::size_t k) {
    return [&heard, k](const Result& r) {
      if (r.isFinal) heard[k].push_back(r);
    };
  };
  const auto stretch = [&bounds, count, first](int k, bool toTheEnd) {
    Stretch s{bounds[std::size_t(k)]};
    if (!toTheEnd && k + 1 < count) s.to = bounds[std::size_t(k) + 1];
    s.start = first;
    return s;
  };
  std::vector<std::thread> feeders;
  int unheard = count;  // the first stretch not given to a running recognition
  QString error;
  for (int k = 0; k < count; ++k) {
    // Started here, one after another: the models load one at a time.
    std::unique_ptr<Recognition> rec = e.startStretch(stretch(k, false), keep(std::size_t(k)), &error);
    if (!rec) {
      unheard = k;
      break;
    }
    try {
      feeders.emplace_back([rec = std::move(rec), &samples] { feed(*rec, samples, 0); });
    } catch (const std::system_error& failed) {
      error = QString::fromLocal8Bit(failed.what());
      unheard = k;
      break;
    }
  }
  for (std::thread& t : feeders) t.join();
  if (unheard < count) {
    // The rest of the voice is heard here, as one stretch, once more.
    bestLog(QStringLiteral("ostrevin: ") + e.name() + QStringLiteral(" file stretch: ") + error);
    std::unique_ptr<Recognition> rec = e.startStretch(stretch(unheard, true), keep(std::size_t(unheard)), &error);
    if (!rec) {
      bestLog(QStringLiteral("ostrevin: ") + e.name() + QStringLiteral(" file: ") + error);
      return std::nullopt;
    }
    feed(*rec, samples, 0);
  }
  std::vector<Result> all;
  for (std::vector<Result>& part : heard) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace

int real(const std::vector<TalkWord>& words) {
  return int(std::count_if(words.begin(), words.end(), [](const TalkWord& w) {
    return std::any_of(w.text.begin(), w.text.end(), [](QChar c) { return c.isLetter(); });
  }));
}

std::vector<TalkWord> Analyzer::file(const QString& path, double from, int stretches) {
  const std::shared_ptr<Engine> e = currentEngine();
  const std::optional<AudioFormat> format = ready();
  if (!format) return {};
  const std::optional<std::vector<std::int16_t>> samples = media::readMono(path, format->sampleRate);
  if (!samples) return {};
  const std::size_t first =
      std::min(samples->size(), std::size_t(std::llround(std::max(from, 0.0) * format->sampleRate)));
  // A recognition started afresh part-way would hear its first words worse
  // than one that has heard the voice before them: where the engine can,
  // the voice before `from` is listened to (at a small part of the cost of
  // hearing its words), and the pass is split into stretches that each hear
  // as one recognition of the pass would.
  Utterances said;
  double shift = 0;
  if (e->hearsStretches()) {
    const int count = stretches > 0 ? stretches : stretchesFor(samples->size() - first, format->sampleRate);
    const std::optional<std::vector<Result>> heard = hearStretches(*e, *samples, first, format->sampleRate, count);
    if (!heard) return {};
    for (const Result& r : *heard) said.add(r);
  } else {
    QString error;
    std::unique_ptr<Recognition> rec = e->start(false, [&said](const Result& r) {
      if (r.isFinal) said.add(r);
    }, &error);
    if (!rec) {
      bestLog(QStringLiteral("ostrevin: ") + e->name() + QStringLiteral(" file: ") + error);
      return {};
    }
    feed(*rec, *samples, first);
    // The decoder counted from the first sample it was given.
    shift = double(first) / format->sampleRate;
  }
  std::vector<TalkWord> words = said.words();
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
