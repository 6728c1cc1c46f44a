#include "talk/speech/TalkSpeechLive.h"

#include "media/Video.h"
#include "platform/Log.h"

#include <algorithm>
#include <future>

namespace TalkSpeech {

namespace {

// The heard text carries at most this many words.
constexpr std::size_t kHeardWords = 8;
// Audio waiting for the engine is bounded: an engine this far behind the
// voice will not catch up, and the words it has are kept.
constexpr double kMostQueuedSeconds = 600;

void liveLog(const QString& line) {
  err(line);
  platform::systemLog(line);
}

}  // namespace

struct Live::State {
  std::shared_ptr<Engine> engine;

  // Guards `hints` and `heard`; never held together with `lock`.
  mutable std::mutex heardLock;
  QStringList hints;
  std::function<void(const QString&)> heard;

  // Guards everything below, shared by the feeding thread, the engine's
  // thread, the finishing timer and `finish`.
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::vector<std::int16_t>> queue;
  std::size_t queuedSamples = 0;
  bool ended = false;       // no more audio is taken
  bool cancelled = false;   // the engine stops without a result
  bool finished = false;    // the engine's thread is done
  bool given = false;       // the words were handed out: later results are dropped
  bool decoding = false;    // the engine started
  bool fellBehind = false;  // audio was turned away
  Recognition* recognition = nullptr;
  Utterances finals;
  double heardTo = 0;  // seconds heard when the last utterance in `finals` ended
  std::vector<TalkWord> pending;
  std::vector<std::function<void(std::vector<TalkWord>)>> waiting;
  std::chrono::milliseconds finishLimit = kFinishLimit;

  void forward(const QString& text) {
    std::function<void(const QString&)> fn;
    {
      std::lock_guard guard(heardLock);
      fn = heard;
    }
    if (fn && !text.isEmpty()) fn(text);
  }
};

QString Live::heardText(const std::vector<TalkWord>& finals, const std::vector<TalkWord>& pending) {
  QStringList all;
  for (const TalkWord& w : finals) all << w.text;
  for (const TalkWord& w : pending) all << w.text;
  if (std::size_t(all.size()) > kHeardWords) all = all.mid(all.size() - qsizetype(kHeardWords));
  return all.join(QLatin1Char(' '));
}

std::unique_ptr<Live> Live::create() {
  const std::shared_ptr<Engine> e = currentEngine();
  if (!e->authorized() || !e->available()) return nullptr;
  // The model may still be loading: buffers queue meanwhile, and a later
  // recording finds it ready.
  const std::optional<AudioFormat> known = Analyzer::cachedFormat();
  if (!known) prepare();
  setEngine(e->name() + QStringLiteral(" (live)"));
  return std::unique_ptr<Live>(new Live(e, known.value_or(AudioFormat{}).sampleRate));
}

Live::Live(std::shared_ptr<Engine> engine, int rate)
    : s_(std::make_shared<State>()), resampler_(std::make_unique<media::MonoResampler>(rate)), rate_(rate) {
  s_->engine = std::move(engine);
  worker_ = std::thread([this] { decode(); });
}

Live::~Live() {
  cancel();
  if (worker_.joinable()) worker_.join();
  if (timer_.joinable()) timer_.join();
}

void Live::setHints(const QStringList& hints) {
  std::lock_guard guard(s_->heardLock);
  s_->hints = hints;
}

QStringList Live::hints() const {
  std::lock_guard guard(s_->heardLock);
  return s_->hints;
}

void Live::setHeard(std::function<void(const QString&)> heard) {
  std::lock_guard guard(s_->heardLock);
  s_->heard = std::move(heard);
}

void Live::setFinishLimit(std::chrono::milliseconds limit) {
  std::lock_guard guard(s_->lock);
  s_->finishLimit = limit;
}

void Live::append(const float* samples, std::size_t count, int rate, double) {
  if (count == 0 || rate <= 0) return;
  {
    std::lock_guard guard(s_->lock);
    if (s_->ended || s_->finished) return;
  }
  // Converted here, once, with the converter kept while the rate stays.
  std::vector<std::int16_t> converted;
  if (!resampler_->convert(samples, count, rate, converted)) {
    liveLog(QStringLiteral("ostrevin: ") + s_->engine->name() + QStringLiteral(" audio convert: ?"));
    return;
  }
  if (converted.empty()) return;
  {
    std::lock_guard guard(s_->lock);
    if (s_->queuedSamples + converted.size() > std::size_t(kMostQueuedSeconds * rate_)) {
      // Dropping audio would put every later word at the wrong time, so
      // the live words end here and the file pass hears the rest.
      s_->ended = true;
      s_->fellBehind = true;
      liveLog(QStringLiteral("ostrevin: talk live transcription fell behind; the live words end here"));
    } else {
      s_->queuedSamples += converted.size();
      s_->queue.push_back(std::move(converted));
    }
  }
  s_->wake.notify_all();
}

void Live::decode() {
  const std::shared_ptr<State> s = s_;
  const std::optional<AudioFormat> format = Analyzer::ready();
  QString error;
  std::unique_ptr<Recognition> rec;
  if (format) {
    rec = s->engine->start(true, [s](const Result& r) {
      QString text;
      {
        std::lock_guard guard(s->lock);
        // Once handed out, the words stay as they were: a result the
        // engine was still making when it was given up would fall into the
        // stretch left to the file pass and be heard twice.
        if (s->given) return;
        std::vector<TalkWord> words;
        for (const Segment& seg : r.segments) words.push_back({seg.timestamp, seg.timestamp + seg.duration, seg.substring});
        if (r.isFinal) {
          s->finals.add(r);
          s->pending.clear();
          // Without the engine's word, the utterance ended with its last word.
          double to = r.heardTo > 0 ? r.heardTo + s->finals.shift : 0;
          for (const TalkWord& w : s->finals.words()) to = std::max(to, w.end);
          s->heardTo = std::max(s->heardTo, to);
        } else {
          s->pending = std::move(words);
        }
        text = heardText(s->finals.words(), s->pending);
      }
      s->forward(text);
    }, &error);
  } else {
    error = QStringLiteral("the speech model is not ready");
  }
  if (rec && format->sampleRate != rate_) {
    error = QStringLiteral("the model wants ") + QString::number(format->sampleRate) + QStringLiteral(" Hz");
    rec.reset();
  }
  if (!rec) liveLog(QStringLiteral("ostrevin: ") + s->engine->name() + QStringLiteral(" live start: ") + error);

  {
    std::lock_guard guard(s->lock);
    s->recognition = rec.get();
    s->decoding = rec != nullptr;
    if (s->cancelled && rec) rec->cancel();
  }
  while (rec) {
    std::vector<std::int16_t> chunk;
    bool ending = false;
    {
      std::unique_lock guard(s->lock);
      s->wake.wait(guard, [&] { return s->cancelled || s->ended || !s->queue.empty(); });
      if (s->cancelled) break;
      if (s->queue.empty()) {
        ending = true;
      } else {
        chunk = std::move(s->queue.front());
        s->queue.pop_front();
        s->queuedSamples -= chunk.size();
      }
    }
    if (ending) {
      rec->endAudio();
      break;
    }
    rec->append(chunk.data(), chunk.size());
  }
  {
    std::lock_guard guard(s->lock);
    s->recognition = nullptr;
  }
  rec.reset();
  resolve(false);
}

void Live::resolve(bool timedOut) {
  const std::shared_ptr<State> s = s_;
  std::vector<std::function<void(std::vector<TalkWord>)>> waiting;
  std::vector<TalkWord> words;
  {
    std::lock_guard guard(s->lock);
    if (timedOut) {
      if (s->finished) return;
      // The engine gives up its queued audio; what it finished is kept.
      s->cancelled = true;
      if (s->recognition) s->recognition->cancel();
    }
    s->finished = true;
    s->given = true;
    waiting.swap(s->waiting);
    words = s->finals.words();
  }
  s->wake.notify_all();
  if (timedOut && !waiting.empty())
    liveLog(QStringLiteral("ostrevin: ") + s->engine->name() + QStringLiteral(" live finish timed out"));
  for (auto& done : waiting) done(words);
}

void Live::finish(std::function<void(std::vector<TalkWord>)> done) {
  std::vector<TalkWord> now;
  bool known = false;
  bool startTimer = false;
  {
    std::lock_guard guard(s_->lock);
    if (s_->finished || s_->cancelled) {
      now = s_->finals.words();
      known = true;
      s_->given = true;
    } else {
      s_->waiting.push_back(std::move(done));
      s_->ended = true;
      startTimer = !timer_.joinable();
    }
  }
  if (known) {
    done(std::move(now));
    return;
  }
  s_->wake.notify_all();
  if (startTimer) timer_ = std::thread([this] { timeOut(); });
}

void Live::timeOut() {
  const std::shared_ptr<State> s = s_;
  {
    std::unique_lock guard(s->lock);
    const auto deadline = std::chrono::steady_clock::now() + s->finishLimit;
    if (s->wake.wait_until(guard, deadline, [&] { return s->finished || s->cancelled; })) return;
  }
  resolve(true);
}

double Live::heardTo() const {
  std::lock_guard guard(s_->lock);
  return s_->heardTo;
}

bool Live::heardAll() const {
  std::lock_guard guard(s_->lock);
  return s_->decoding && s_->finished && !s_->cancelled && !s_->fellBehind;
}

std::vector<TalkWord> Live::finish() {
  std::promise<std::vector<TalkWord>> words;
  std::future<std::vector<TalkWord>> got = words.get_future();
  finish([&words](std::vector<TalkWord> w) { words.set_value(std::move(w)); });
  return got.get();
}

void Live::cancel() {
  {
    std::lock_guard guard(s_->lock);
    s_->cancelled = true;
    s_->ended = true;
    if (s_->recognition) s_->recognition->cancel();
  }
  s_->wake.notify_all();
}

}  // namespace TalkSpeech
