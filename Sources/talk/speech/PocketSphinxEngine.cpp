#include "talk/speech/PocketSphinxEngine.h"

#include "platform/LateLibraries.h"
#include "platform/SpeechModel.h"

#include <QFile>

#include <sphinxbase/err.h>
#include <pocketsphinx.h>

#include <atomic>
#include <mutex>
#include <string>

namespace TalkSpeech {

namespace {

// The recogniser's libraries are opened at the first recognition rather
// than at launch: with the numeric libraries they pull in, they are a part
// of every start that a start never uses.
#define OSTREVIN_SPHINX_FUNCTIONS(X)                                                                             \
  X(cmd_ln_free_r) X(cmd_ln_init) X(cmd_ln_int_r) X(err_set_logfp) X(ps_args) X(ps_end_utt) X(ps_free)          \
  X(ps_get_in_speech) X(ps_get_search) X(ps_init) X(ps_process_raw) X(ps_seg_frames) X(ps_seg_iter) X(ps_seg_next) \
  X(ps_seg_word) X(ps_set_jsgf_string) X(ps_set_search) X(ps_start_utt)

struct SphinxFunctions {
#define OSTREVIN_SPHINX_POINTER(name) decltype(&::name) name = nullptr;
  OSTREVIN_SPHINX_FUNCTIONS(OSTREVIN_SPHINX_POINTER)
#undef OSTREVIN_SPHINX_POINTER
  bool ok = false;
};

// Found once, any thread; `ok` is false when a library or a function is missing.
const SphinxFunctions& sphinx() {
  static const SphinxFunctions found = [] {
    SphinxFunctions f;
    platform::LateLibraries libraries{"libsphinxbase.so.3", "libpocketsphinx.so.3"};
#define OSTREVIN_SPHINX_FIND(name) f.name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));
    OSTREVIN_SPHINX_FUNCTIONS(OSTREVIN_SPHINX_FIND)
#undef OSTREVIN_SPHINX_FIND
    f.ok = libraries.error().isEmpty();
    return f;
  }();
  return found;
}

}  // namespace

// Every call below goes through the functions found at first use.
#define cmd_ln_free_r (sphinx().cmd_ln_free_r)
#define cmd_ln_init (sphinx().cmd_ln_init)
#define cmd_ln_int_r (sphinx().cmd_ln_int_r)
#define err_set_logfp (sphinx().err_set_logfp)
#define ps_args (sphinx().ps_args)
#define ps_end_utt (sphinx().ps_end_utt)
#define ps_free (sphinx().ps_free)
#define ps_get_in_speech (sphinx().ps_get_in_speech)
#define ps_get_search (sphinx().ps_get_search)
#define ps_init (sphinx().ps_init)
#define ps_process_raw (sphinx().ps_process_raw)
#define ps_seg_frames (sphinx().ps_seg_frames)
#define ps_seg_iter (sphinx().ps_seg_iter)
#define ps_seg_next (sphinx().ps_seg_next)
#define ps_seg_word (sphinx().ps_seg_word)
#define ps_set_jsgf_string (sphinx().ps_set_jsgf_string)
#define ps_set_search (sphinx().ps_set_search)
#define ps_start_utt (sphinx().ps_start_utt)

namespace {

constexpr int kSphinxRate = 16000;
// Audio goes to the decoder in pieces of this many samples (128 ms), and
// speech is looked for after each: the same pieces its own command line
// feeds a file in, so both find the same utterances.
constexpr std::size_t kSphinxPiece = 2048;
// A partial hypothesis is read after this many pieces of speech (~0.4 s).
constexpr int kSphinxPartialEvery = 3;

const QString kSphinxName = QStringLiteral("pocketsphinx");

// The library logs every step of its work; ostrevin reports through its
// own lines instead.
void silenceSphinx() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

// Decoders are made one at a time: the model loader keeps shared state.
std::mutex& sphinxInitLock() {
  static std::mutex m;
  return m;
}

struct SphinxDecoder {
  ps_decoder_t* ps = nullptr;
  cmd_ln_t* config = nullptr;
  ~SphinxDecoder() {
    if (ps) ps_free(ps);
    if (config) cmd_ln_free_r(config);
  }
};

std::unique_ptr<SphinxDecoder> loadSphinx(QString* error) {
  if (!sphinx().ok) {
    if (error) *error = QStringLiteral("the speech recogniser's libraries could not be loaded");
    return nullptr;
  }
  silenceSphinx();
  const std::optional<platform::SpeechModel> model = platform::installedSpeechModel();
  if (!model) {
    if (error) *error = QStringLiteral("the US-English speech model is not installed");
    return nullptr;
  }
  const QByteArray hmm = QFile::encodeName(model->acoustic);
  const QByteArray lm = QFile::encodeName(model->language);
  const QByteArray dict = QFile::encodeName(model->dictionary);
  std::lock_guard lock(sphinxInitLock());
  auto d = std::make_unique<SphinxDecoder>();
  d->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                          dict.constData(), "-samprate", "16000", nullptr);
  if (d->config) d->ps = ps_init(d->config);
  if (!d->ps) {
    if (error) *error = QStringLiteral("the speech model could not be loaded");
    return nullptr;
  }
  return d;
}

// A dictionary word as written: alternates carry their number ("read(2)").
QString sphinxWord(const char* word) {
  QString text = QString::fromUtf8(word);
  const qsizetype paren = text.indexOf(QLatin1Char('('));
  if (paren > 0 && text.endsWith(QLatin1Char(')'))) text.truncate(paren);
  return text;
}

// Silence, breath and noise are in the hypothesis as fillers: "<sil>",
// "<s>", "[NOISE]", "++UM++".
bool sphinxFiller(const char* word) { return !word || word[0] == '<' || word[0] == '[' || word[0] == '+'; }

// The search a stretch's recognition listens with before its stretch
// begins: a grammar of one short word. The decoder's sound processing runs
// on every sample as under the language model (its measure of the voice and
// of the background carries from one utterance to the next, and makes what
// the stretch hears the same as what one decoder over the whole hears),
// while the search costs a small part of the language model's.
constexpr const char* kListenSearch = "ostrevin-listen";
constexpr const char* kListenGrammar = "#JSGF V1.0;\ngrammar listen;\npublic <listen> = a;\n";

// Readies a decoder to listen before its stretch: the listening search
// added and made current, the language model's search found again by name.
// False when the decoder cannot switch between them.
bool listenFirst(SphinxDecoder& d, std::string* wordsSearch, QString* error) {
  const char* current = ps_get_search(d.ps);
  if (current) *wordsSearch = current;
  if (!current || ps_set_jsgf_string(d.ps, kListenSearch, kListenGrammar) != 0 ||
      ps_set_search(d.ps, wordsSearch->c_str()) != 0 || ps_set_search(d.ps, kListenSearch) != 0) {
    if (error) *error = QStringLiteral("the speech recogniser cannot listen before a stretch");
    return false;
  }
  return true;
}

class SphinxRecognition final : public Recognition {
 public:
  // A recognition of the whole audio, or with `wordsSearch` of one stretch
  // whose decoder listens first (`listenFirst`) unless the stretch starts
  // with the audio.
  SphinxRecognition(std::unique_ptr<SphinxDecoder> d, bool partials, std::function<void(const Result&)> onResult,
                    Stretch stretch = {}, std::string wordsSearch = {})
      : d_(std::move(d)),
        partials_(partials),
        onResult_(std::move(onResult)),
        stretch_(stretch),
        wordsSearch_(std::move(wordsSearch)),
        keeping_(stretch.from == 0),
        cut_(stretch.start == 0) {
    frameRate_ = cmd_ln_int32_r(d_->config, "-frate");
    if (frameRate_ <= 0) frameRate_ = 100;
    ps_start_utt(d_->ps);
  }
  ~SphinxRecognition() override {
    if (!ended_) ps_end_utt(d_->ps);
  }

  void append(const std::int16_t* samples, std::size_t count) override {
    if (ended_) return;
    pending_.insert(pending_.end(), samples, samples + count);
    std::size_t at = 0;
    while (pending_.size() - at >= kSphinxPiece && !ended_ && !cancelled_.load(std::memory_order_relaxed)) {
      piece(pending_.data() + at, kSphinxPiece);
      at += kSphinxPiece;
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(at));
  }

  void endAudio() override {
    if (ended_) return;
    if (!pending_.empty() && !cancelled_.load(std::memory_order_relaxed)) piece(pending_.data(), pending_.size());
    pending_.clear();
    if (ended_) return;
    ended_ = true;
    ps_end_utt(d_->ps);
    // Audio that ends before a stretch begins belongs to the stretch before.
    if (cancelled_.load(std::memory_order_relaxed) || !keeping_) return;
    Result last = hypothesis();
    last.isFinal = true;
    last.heardTo = double(heard_) / kSphinxRate;
    onResult_(last);
  }

  void cancel() override { cancelled_.store(true, std::memory_order_relaxed); }

 private:
  // Hears one piece; a piece that holds the pass's start is heard in two,
  // with the cut between them.
  void piece(const std::int16_t* samples, std::size_t count) {
    std::size_t done = 0;
    while (done < count && !ended_) {
      std::size_t n = count - done;
      if (!cut_ && stretch_.start > heard_) n = std::min(n, stretch_.start - heard_);
      hear(samples + done, n);
      done += n;
      if (!cut_ && heard_ >= stretch_.start) cutAtStart();
    }
  }

  // The pass starts here: the utterance listened to ends, as the voice
  // before belongs to words heard elsewhere (where they also ended here).
  void cutAtStart() {
    cut_ = true;
    if (ended_ || endedAt_ == heard_) return;  // a pause ended it here already
    ps_end_utt(d_->ps);
    inUtterance_ = false;
    endedAt_ = heard_;
    listenedTo();
  }

  // An utterance ended while listening before the stretch: from the first
  // end at or past its start, the language model hears the utterances.
  void listenedTo() {
    if (heard_ >= stretch_.from) {
      keeping_ = true;
      (void)ps_set_search(d_->ps, wordsSearch_.c_str());
    }
    endOrGoOn();
  }

  void hear(const std::int16_t* samples, std::size_t count) {
    ps_process_raw(d_->ps, samples, count, FALSE, FALSE);
    heard_ += count;
    const bool speech = ps_get_in_speech(d_->ps) != 0;
    if (speech && !inUtterance_) {
      inUtterance_ = true;
      sincePartial_ = 0;
    }
    if (!speech && inUtterance_) {
      // The speaker paused: the utterance is over and its words final.
      ps_end_utt(d_->ps);
      inUtterance_ = false;
      endedAt_ = heard_;
      if (!keeping_) {
        listenedTo();
        return;
      }
      Result done = hypothesis();
      done.isFinal = true;
      done.heardTo = double(heard_) / kSphinxRate;
      endOrGoOn();
      onResult_(done);
      return;
    }
    if (partials_ && keeping_ && inUtterance_ && ++sincePartial_ >= kSphinxPartialEvery) {
      sincePartial_ = 0;
      const Result partial = hypothesis();
      if (!partial.segments.empty()) onResult_(partial);
    }
  }

  // After an utterance: the next one starts, unless it would begin past the
  // stretch, which then has ended.
  void endOrGoOn() {
    if (keeping_ && heard_ >= stretch_.to) {
      ended_ = true;
      return;
    }
    ps_start_utt(d_->ps);
  }

  // The best hypothesis so far, real words only; the decoder counts frames
  // from the first sample it was given, across utterances.
  Result hypothesis() const {
    Result r;
    for (ps_seg_t* seg = ps_seg_iter(d_->ps); seg; seg = ps_seg_next(seg)) {
      const char* word = ps_seg_word(seg);
      if (sphinxFiller(word)) continue;
      int sf = 0;
      int ef = 0;
      ps_seg_frames(seg, &sf, &ef);
      const double t = double(sf) / frameRate_;
      const double end = double(ef + 1) / frameRate_;
      r.segments.push_back({t, std::max(end - t, 0.0), sphinxWord(word)});
    }
    return r;
  }

  std::unique_ptr<SphinxDecoder> d_;
  bool partials_ = false;
  std::function<void(const Result&)> onResult_;
  Stretch stretch_;
  std::string wordsSearch_;  // the language model's search, for a stretch that listens first
  bool keeping_ = true;      // the utterances' words are reported (the stretch has begun)
  bool cut_ = true;          // the pass's start was heard
  std::size_t endedAt_ = 0;  // samples heard when an utterance last ended
  int frameRate_ = 100;
  std::vector<std::int16_t> pending_;
  std::size_t heard_ = 0;  // samples given to the decoder
  bool inUtterance_ = false;
  bool ended_ = false;
  int sincePartial_ = 0;
  std::atomic<bool> cancelled_{false};
};

class PocketSphinxEngine final : public Engine {
 public:
  QString name() const override { return kSphinxName; }
  // No permission guards a recogniser that runs on this computer: it may
  // be used once its model is installed, as the set-up window reads it.
  bool authorized() override { return platform::installedSpeechModel().has_value(); }
  bool available() override { return true; }
  ModelStatus status(const QString& locale) override {
    if (locale != QStringLiteral("en-US")) return ModelStatus::unsupported;
    return platform::installedSpeechModel() ? ModelStatus::installed : ModelStatus::supported;
  }
  // The model comes with the system's packages; ostrevin cannot add it.
  std::optional<QString> install() override {
    if (platform::installedSpeechModel()) return std::nullopt;
    return QStringLiteral("the US-English speech model is not installed (package pocketsphinx-en-us)");
  }
  // The model's files are there: its format is fixed. The model itself is
  // loaded by each recognition (a second or so, while its audio queues), not
  // here: a loaded decoder holds about 90 MB, which an idle tray application
  // would otherwise keep from launch on.
  std::optional<AudioFormat> bestAudioFormat() override {
    if (!platform::installedSpeechModel()) return std::nullopt;
    return AudioFormat{kSphinxRate, 1};
  }
  std::unique_ptr<Recognition> start(bool partials, std::function<void(const Result&)> onResult,
                                     QString* error) override {
    // Every recognition starts from the model as loaded, never from the
    // adapted state of an earlier one.
    std::unique_ptr<SphinxDecoder> d = loadSphinx(error);
    if (!d) return nullptr;
    return std::make_unique<SphinxRecognition>(std::move(d), partials, std::move(onResult));
  }
  bool hearsStretches() const override { return true; }
  std::unique_ptr<Recognition> startStretch(const Stretch& stretch, std::function<void(const Result&)> onResult,
                                            QString* error) override {
    std::unique_ptr<SphinxDecoder> d = loadSphinx(error);
    if (!d) return nullptr;
    std::string wordsSearch;
    if (stretch.from > 0) {
      // Reading the grammar is part of the model's loading.
      std::lock_guard lock(sphinxInitLock());
      if (!listenFirst(*d, &wordsSearch, error)) return nullptr;
    }
    return std::make_unique<SphinxRecognition>(std::move(d), false, std::move(onResult), stretch,
                                               std::move(wordsSearch));
  }
};

}  // namespace

std::shared_ptr<Engine> makePocketSphinxEngine() { return std::make_shared<PocketSphinxEngine>(); }

}  // namespace TalkSpeech
