#pragma once

// All of a talk's speech recognition: the one recognition locale, the name
// of the engine whose words were chosen last, the engine behind one narrow
// seam (`TalkSpeech::Engine`), its model's preparation, the live
// transcriber fed while recording, and the best transcript of a finished
// talk. Words are `TalkWord`s counted in seconds from the first sample of
// the audio the engine was given: the voice file's clock.

#include "talk/TalkJob.h"
#include "talk/TalkRecords.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace TalkSpeech {

// The one recognition locale; no other is ever asked for.
extern const QString locale;

// Process-wide name of the engine that produced the words chosen last. The
// live transcriber's creation and the file passes write it; the talk job
// reads it after `best` has returned.
QString engine();
void setEngine(const QString& name);

// One word of a recognition result, with its times in seconds.
struct Segment {
  double timestamp = 0;
  double duration = 0;
  QString substring;
};

// One result of a recognition: the best hypothesis of the utterance in
// progress (partial) or of a finished utterance (final).
struct Result {
  std::vector<Segment> segments;
  bool isFinal = false;
  // A final result: the seconds of audio the engine had heard when the
  // utterance ended, counted as its words are. What follows belongs to
  // later utterances. 0 when the engine does not say.
  double heardTo = 0;
};

// The audio an engine takes in: 16-bit samples at one rate and channel count.
struct AudioFormat {
  int sampleRate = 16000;
  int channels = 1;
  bool operator==(const AudioFormat&) const = default;
};

// One recognition running on an engine. Results are reported in order from
// inside `append` and `endAudio`, on the caller's thread; the last one is
// final. Only `cancel` may be called from another thread.
class Recognition {
 public:
  virtual ~Recognition() = default;
  virtual void append(const std::int16_t* samples, std::size_t count) = 0;
  // No more audio: the pending utterance ends with its final result.
  virtual void endAudio() = 0;
  // Makes a running `append` or `endAudio` return soon, without results.
  virtual void cancel() = 0;
};

// A stretch of a pass over audio, counted in samples from the audio's first
// sample, for a long pass split between recognitions that run at once.
// Each of them is given the audio from its first sample and hears it as one
// recognition of the pass would: it listens to the audio before the pass's
// `start` without reporting words and ends an utterance there (the words
// before belong to a pass that ended there), then reports only the
// utterances closed after the first end of an utterance at or past `from`
// (every one when `from` is 0), up to and with the first one that ends at
// or past `to`, and then ends. Stretches of one pass that meet (the `to` of
// one is the `from` of the next, the first one's `from` is `start`) report
// each utterance once, in order, with the words and times of one
// recognition of the whole pass.
struct Stretch {
  std::size_t from = 0;
  std::size_t to = std::numeric_limits<std::size_t>::max();
  std::size_t start = 0;
};

// A local speech engine: another engine can take this one's place without
// touching the talk code.
class Engine {
 public:
  enum class ModelStatus { unsupported, supported, installed };

  virtual ~Engine() = default;
  // The engine's name as `TalkSpeech::engine` carries it ("pocketsphinx").
  virtual QString name() const = 0;
  // Whether speech recognition may be used at all.
  virtual bool authorized() = 0;
  // Whether the engine can run on this computer.
  virtual bool available() = 0;
  virtual ModelStatus status(const QString& locale) = 0;
  // Installs a missing model; the error's description when that fails.
  virtual std::optional<QString> install() = 0;
  // Loads the model and says what audio it wants; none when it cannot.
  virtual std::optional<AudioFormat> bestAudioFormat() = 0;
  // A new recognition reporting results to `onResult` (partial results only
  // when `partials` is set); none, with `error`, when it cannot start.
  virtual std::unique_ptr<Recognition> start(bool partials, std::function<void(const Result&)> onResult,
                                             QString* error) = 0;
  // Whether `startStretch` hears a stretch as `start` hears the whole; an
  // engine that cannot is given the whole audio in one recognition.
  virtual bool hearsStretches() const { return false; }
  // A new recognition of one stretch, reporting its final results only.
  virtual std::unique_ptr<Recognition> startStretch(const Stretch& stretch, std::function<void(const Result&)> onResult,
                                                    QString* error) {
    (void)stretch;
    (void)onResult;
    if (error) *error = QStringLiteral("the engine does not hear stretches");
    return nullptr;
  }
};

// The engine in use: PocketSphinx with its US-English model unless another
// was installed. Installing is for start-up and tests, before any use.
std::shared_ptr<Engine> currentEngine();
void installEngine(std::shared_ptr<Engine> engine);

// Whether speech recognition may be used.
bool authorized();
// Starts the model's preparation in the background and returns at once.
void prepare();
// The same at launch, on a thread of its own at low priority that a quit
// never waits for: an installation or a slow load does not hold up the end
// of the program. What it writes lives as long as the process.
void prepareAtLaunch();

namespace Analyzer {
// The engine's audio format once its model is ready: prepares it (checks
// the model, installs it when needed, loads it) unless a format is known.
// Concurrent callers share one preparation.
std::optional<AudioFormat> ready();
// Like `ready`, but never waits for an installation: with the model
// missing it starts `prepare` and returns nothing at once.
std::optional<AudioFormat> readyIfInstalled();
// The known format, without waiting.
std::optional<AudioFormat> cachedFormat();
// The engine's pass over a voice file from `from` seconds to its end; the
// words are counted from the file's first sample. A long pass is split at
// pauses into `stretches` heard at once (0: as many as the voice's length
// and this computer's processors call for), with the words one recognition
// over the whole would give.
std::vector<TalkWord> file(const QString& path, double from = 0, int stretches = 0);
}  // namespace Analyzer

// The number of words holding at least one letter.
int real(const std::vector<TalkWord>& words);

// The best transcript of a finished talk: the file pass and the live words
// weighed against each other, or the live words alone where they are this
// computer's engine's over the whole voice (`liveHeardAll`). Live words of
// this computer's engine that stopped short, complete up to `liveHeardTo`
// seconds, are kept and followed by a file pass over the rest of the voice
// only. Never fails; leaves the chosen engine's name in `engine()`.
std::vector<TalkWord> best(const std::optional<QString>& audio, const std::optional<std::vector<TalkWord>>& live,
                           bool liveHeardAll, double liveHeardTo, const QString& liveEngine, const QStringList& hints);
// The transcript of a file with no live words to weigh.
std::vector<TalkWord> words(const QString& file, bool skipLocal, const QStringList& hints);

// The passes `best` is made of, so that its rule can be checked with any
// counts of words; `best` uses the real ones.
struct Passes {
  std::function<bool()> authorized;
  std::function<std::optional<AudioFormat>()> readyIfInstalled;
  // The file pass from a time in seconds (`Analyzer::file`).
  std::function<std::vector<TalkWord>(const QString&, double from)> file;
  // The transcript without live words (`words`).
  std::function<std::vector<TalkWord>(const QString&, bool skipLocal, const QStringList&)> words;
  // A second recogniser tried after a file pass heard too little; this
  // computer has none.
  std::function<std::vector<TalkWord>(const QString&, bool skipLocal, const QStringList&)> fallback;
  std::function<void(const QString&)> log;
};
Passes realPasses();
std::vector<TalkWord> best(const Passes& passes, const std::optional<QString>& audio,
                           const std::optional<std::vector<TalkWord>>& live, const QString& liveEngine,
                           const QStringList& hints, bool liveHeardAll = false, double liveHeardTo = 0);

// The talk job's transcription filled in with `best` and `engine`.
void fillJobServices(TalkJob::Services& services);

}  // namespace TalkSpeech
