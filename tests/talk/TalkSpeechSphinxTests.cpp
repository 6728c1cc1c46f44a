// The real engine on spoken sentences made by espeak-ng: the file pass over
// an AAC voice and the live pass fed buffer by buffer.

#include "TalkFixtures.h"
#include "TalkMediaFixtures.h"

#include "media/Video.h"
#include "talk/speech/PocketSphinxEngine.h"
#include "talk/speech/TalkSpeech.h"
#include "talk/speech/TalkSpeechLive.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace TalkSpeech;

namespace {

constexpr double kLeadIn = 1.0;   // silence before the speech
constexpr double kTrail = 1.0;    // and after it
constexpr double kTimeSlack = 0.3;
const QString kSentences =
    QStringLiteral("the quick brown fox jumps over the lazy dog. this button does not work when i click it twice.");

// Three sentences with a pause after each that ends the recogniser's utterance.
const QStringList kPausedSentences = {"the quick brown fox jumps over the lazy dog",
                                      "this button does not work when i click it twice",
                                      "please open the settings window and press save"};

// A longer talk: six sentences, each closing an utterance.
const QStringList kLongerTalk = kPausedSentences + QStringList{"the menu should close after i pick an item",
                                                              "the text in this box is too small to read",
                                                              "when i scroll down the list jumps back to the top"};

// The sentences spoken into "voice.m4a" (AAC, 48 kHz, as a recording's
// voice) between stretches of silence; the spoken stretch's length. With
// `paused` sentences, those a second apart instead of `kSentences`.
std::optional<double> makeSpokenVoice(const QString& dir, const QStringList& paused = {}) {
  const QString wav = QDir(dir).filePath("speech.wav");
  const QString voice = QDir(dir).filePath("voice.m4a");
  const QString said =
      paused.isEmpty() ? kSentences : "<speak>" + paused.join(". <break time=\"1000ms\"/> ") + ".</speak>";
  QStringList args = {"-v", "en-us+edward2", "-s", "180", "-w", wav, said};
  if (!paused.isEmpty()) args.prepend("-m");
  const auto spoke =
      platform::runProcess(QStandardPaths::findExecutable("espeak-ng"), args, talkmedia::kToolLimit);
  if (spoke.exitStatus != 0) return std::nullopt;
  const auto made = platform::runProcess(
      QStandardPaths::findExecutable("ffmpeg"),
      {"-nostdin", "-y", "-v", "error", "-i", wav, "-af",
       QStringLiteral("adelay=%1:all=1,apad=pad_dur=%2").arg(int(kLeadIn * 1000)).arg(kTrail), "-ar", "48000", "-ac",
       "1", "-c:a", "aac", voice},
      talkmedia::kToolLimit);
  if (made.exitStatus != 0) return std::nullopt;
  const std::optional<std::vector<std::int16_t>> speech = media::readMono(wav, 16000);
  if (!speech) return std::nullopt;
  return double(speech->size()) / 16000;
}

QStringList expectedWords() {
  QString text = kSentences;
  text.remove(QLatin1Char('.'));
  return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// How many of the expected words came back in their order.
int inOrder(const QStringList& expected, const std::vector<TalkWord>& got) {
  std::vector<std::vector<int>> d(expected.size() + 1, std::vector<int>(got.size() + 1, 0));
  for (qsizetype i = 1; i <= expected.size(); ++i)
    for (std::size_t j = 1; j <= got.size(); ++j)
      d[i][j] = expected[i - 1] == got[j - 1].text ? d[i - 1][j - 1] + 1 : std::max(d[i - 1][j], d[i][j - 1]);
  return d[expected.size()][got.size()];
}

// The words are mostly right, in order, with rising times inside the
// spoken stretch.
void expectSpoken(const std::vector<TalkWord>& words, double spoken, const char* pass) {
  const QStringList expected = expectedWords();
  ASSERT_FALSE(words.empty()) << pass;
  EXPECT_GE(inOrder(expected, words) * 2, int(expected.size())) << pass << ": half the words in order";
  double last = 0;
  for (const TalkWord& w : words) {
    EXPECT_GE(w.t, last - 1e-9) << pass << " " << w.text.toStdString();
    EXPECT_GE(w.end, w.t) << pass;
    EXPECT_GE(w.t, kLeadIn - kTimeSlack) << pass << " " << w.text.toStdString();
    EXPECT_LE(w.end, kLeadIn + spoken + kTimeSlack) << pass << " " << w.text.toStdString();
    last = w.t;
  }
}

}  // namespace

TEST(TalkSpeechSphinx, FilePassHearsTheSentencesInOrder) {
  QTemporaryDir dir;
  const std::optional<double> spoken = makeSpokenVoice(dir.path());
  ASSERT_TRUE(spoken) << "espeak-ng and ffmpeg make the voice";
  ASSERT_TRUE(Analyzer::readyIfInstalled()) << "the US-English model is installed";
  expectSpoken(Analyzer::file(QDir(dir.path()).filePath("voice.m4a")), *spoken, "file");

  // A voice that cannot be read gives no words and no failure.
  EXPECT_TRUE(Analyzer::file(QDir(dir.path()).filePath("missing.m4a")).empty());
}

TEST(TalkSpeechSphinx, LivePassHearsTheSentencesWhileTheyAreFed) {
  QTemporaryDir dir;
  const std::optional<double> spoken = makeSpokenVoice(dir.path());
  ASSERT_TRUE(spoken);
  // The recording's buffers: 48 kHz mono floats, a tenth of a second each.
  const std::optional<std::vector<std::int16_t>> pcm = media::readMono(QDir(dir.path()).filePath("voice.m4a"), 48000);
  ASSERT_TRUE(pcm);
  std::vector<float> samples(pcm->size());
  for (std::size_t i = 0; i < pcm->size(); ++i) samples[i] = float((*pcm)[i]) / 32768.0f;

  std::unique_ptr<Live> live = Live::create();
  ASSERT_TRUE(live);
  EXPECT_EQ(engine(), currentEngine()->name() + " (live)");
  std::mutex m;
  QStringList heard;
  live->setHeard([&](const QString& text) {
    std::lock_guard lock(m);
    heard << text;
  });
  constexpr std::size_t kBuffer = 4800;
  for (std::size_t at = 0; at < samples.size(); at += kBuffer)
    live->append(samples.data() + at, std::min(kBuffer, samples.size() - at), 48000, double(at) / 48000);
  // Fed faster than it is spoken: the engine is given the time it needs to
  // work through the queue (the recorder's buffers come in real time).
  live->setFinishLimit(std::chrono::seconds(60));
  const std::vector<TalkWord> words = live->finish();
  expectSpoken(words, *spoken, "live");
  EXPECT_TRUE(live->heardAll()) << "every sample given was decoded";
  // With those words the talk's transcript is theirs, without a file pass.
  EXPECT_EQ(best(QDir(dir.path()).filePath("voice.m4a"), words, live->heardAll(), live->heardTo(), engine(), {}), words);
  EXPECT_EQ(engine(), currentEngine()->name() + " (live)");
  std::lock_guard lock(m);
  EXPECT_FALSE(heard.isEmpty());
  for (const QString& h : heard) EXPECT_LE(h.split(' ').size(), 8);
}

TEST(TalkSpeechSphinx, ATalkJobTranscribesItsVoiceWithWordTimes) {
  QTemporaryDir dir;
  const std::optional<double> spoken = makeSpokenVoice(dir.path());
  ASSERT_TRUE(spoken);
  TalkJob job;
  job.dir = dir.path();
  job.video = QDir(dir.path()).filePath("screen.mov");
  job.audio = QDir(dir.path()).filePath("voice.m4a");
  job.audioOffset = 0.5;  // the voice began half a second after the first frame
  job.seconds = kLeadIn + *spoken + kTrail + 0.5;
  job.displayFrame = QRectF(0, 0, 1280, 800);
  ASSERT_TRUE(talkmedia::makeScreenMovie(job.video, job.seconds));
  // No live transcriber ran: the best transcript is the file pass's.
  setEngine("before");
  TalkJob::Services services;
  fillJobServices(services);
  const TalkResult result = job.run(services);
  EXPECT_EQ(result.engine, currentEngine()->name());
  EXPECT_GE(result.words, 3);

  QFile f(QDir(dir.path()).filePath("talk.json"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QJsonObject talk = QJsonDocument::fromJson(f.readAll()).object();
  EXPECT_EQ(talk.value("engine").toString(), currentEngine()->name());
  const QJsonArray words = talk.value("words").toArray();
  ASSERT_GE(words.size(), 3);
  // On the movie's clock: the speech starts after the lead-in plus the voice's offset.
  EXPECT_GE(words.first().toObject().value("t").toDouble(), job.audioOffset + kLeadIn - kTimeSlack);
  EXPECT_LE(words.last().toObject().value("end").toDouble(), job.audioOffset + kLeadIn + *spoken + kTimeSlack);
}

TEST(TalkSpeechSphinx, WordsHeardLiveAndTheRestOfTheVoiceMeetWithoutALostOrDoubledWord) {
  QTemporaryDir dir;
  ASSERT_TRUE(makeSpokenVoice(dir.path(), kPausedSentences));
  const QString voice = QDir(dir.path()).filePath("voice.m4a");
  const std::optional<std::vector<std::int16_t>> pcm = media::readMono(voice, 48000);
  ASSERT_TRUE(pcm);
  std::vector<float> samples(pcm->size());
  for (std::size_t i = 0; i < pcm->size(); ++i) samples[i] = float((*pcm)[i]) / 32768.0f;
  const QStringList expected = kPausedSentences.join(' ').split(' ');
  // The yardstick: one pass over the whole voice.
  const std::vector<TalkWord> whole = Analyzer::file(voice);
  ASSERT_GE(inOrder(expected, whole) * 2, int(expected.size()));

  // The live pass is given up once it closed its first utterance, wherever
  // it has got to by then.
  std::unique_ptr<Live> live = Live::create();
  ASSERT_TRUE(live);
  constexpr std::size_t kBuffer = 4800;
  for (std::size_t at = 0; at < samples.size(); at += kBuffer)
    live->append(samples.data() + at, std::min(kBuffer, samples.size() - at), 48000, double(at) / 48000);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (live->heardTo() <= 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  ASSERT_GT(live->heardTo(), 0) << "the first sentence's utterance closed";
  live->cancel();
  const std::vector<TalkWord> heard = live->finish();
  const double heardTo = live->heardTo();
  EXPECT_FALSE(live->heardAll());
  ASSERT_FALSE(heard.empty());
  EXPECT_LE(heard.back().end, heardTo);

  const std::vector<TalkWord> all = best(voice, heard, false, heardTo, engine(), {});
  EXPECT_EQ(engine(), currentEngine()->name() + " (live)");
  // As many words in order as the whole pass, give or take one where the
  // second decoder starts, and none twice.
  EXPECT_GE(inOrder(expected, all) + 1, inOrder(expected, whole));
  EXPECT_LE(all.size(), whole.size() + 1);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i].t, all[i - 1].end - 1e-9) << all[i].text.toStdString();
}

namespace {

// The real engine whose stretches' recognitions fail to start as scripted:
// the `failAt`th one (from 1) and, with `failAfter`, every one after it.
class FailingStretches final : public Engine {
 public:
  FailingStretches(int failAt, bool failAfter) : failAt_(failAt), failAfter_(failAfter) {}
  QString name() const override { return real_->name(); }
  bool authorized() override { return real_->authorized(); }
  bool available() override { return real_->available(); }
  ModelStatus status(const QString& locale) override { return real_->status(locale); }
  std::optional<QString> install() override { return real_->install(); }
  std::optional<AudioFormat> bestAudioFormat() override { return real_->bestAudioFormat(); }
  std::unique_ptr<Recognition> start(bool partials, std::function<void(const Result&)> onResult,
                                     QString* error) override {
    return real_->start(partials, std::move(onResult), error);
  }
  bool hearsStretches() const override { return real_->hearsStretches(); }
  std::unique_ptr<Recognition> startStretch(const Stretch& stretch, std::function<void(const Result&)> onResult,
                                            QString* error) override {
    ++started_;
    if (started_ == failAt_ || (failAfter_ && started_ > failAt_)) {
      if (error) *error = QStringLiteral("scripted failure");
      return nullptr;
    }
    return real_->startStretch(stretch, std::move(onResult), error);
  }

 private:
  std::shared_ptr<Engine> real_ = makePocketSphinxEngine();
  int failAt_;
  bool failAfter_;
  int started_ = 0;
};

std::string listed(const std::vector<TalkWord>& words) {
  std::string out;
  for (const TalkWord& w : words) out += QString::asprintf("%s %.2f-%.2f\n", qPrintable(w.text), w.t, w.end).toStdString();
  return out;
}

// Six sentences and the words one decoder hears in them, from the start and
// from part-way through the first sentence, made once for the tests below.
class TalkSpeechStretches : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    if (!makeSpokenVoice(dir_->path(), kLongerTalk) || !Analyzer::readyIfInstalled()) return;
    whole_ = new std::vector<TalkWord>(Analyzer::file(voice(), 0, 1));
    rest_ = new std::vector<TalkWord>(Analyzer::file(voice(), kPartWay, 1));
  }
  static void TearDownTestSuite() {
    delete whole_;
    delete rest_;
    delete dir_;
    whole_ = rest_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(whole_ && rest_) << "espeak-ng, ffmpeg and the US-English model make the yardstick";
    // Every sentence is heard, and the one decoder's words are worth comparing with.
    ASSERT_GE(inOrder(kLongerTalk.join(' ').split(' '), *whole_) * 2, int(kLongerTalk.join(' ').split(' ').size()));
    ASSERT_FALSE(rest_->empty());
  }
  void TearDown() override { installEngine(makePocketSphinxEngine()); }
  static QString voice() { return QDir(dir_->path()).filePath("voice.m4a"); }

  static constexpr double kPartWay = 2.0;
  static inline QTemporaryDir* dir_ = nullptr;
  static inline std::vector<TalkWord>* whole_ = nullptr;
  static inline std::vector<TalkWord>* rest_ = nullptr;
};

}  // namespace

TEST_F(TalkSpeechStretches, HeardAtOnceTheyGiveTheWordsAndTimesOfOneDecoder) {
  // From two stretches to more stretches than pauses, where most meet in
  // the middle of a sentence: every cut falls in a pause, no word is lost,
  // split or heard twice, and every word keeps its time.
  struct Case {
    double from;
    int stretches;
  };
  for (const Case c : {Case{0, 2}, Case{0, 4}, Case{0, 15}, Case{kPartWay, 3}, Case{kPartWay, 9}}) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " s in " << c.stretches << " stretches");
    EXPECT_EQ(listed(Analyzer::file(voice(), c.from, c.stretches)), listed(c.from > 0 ? *rest_ : *whole_));
  }
}

TEST_F(TalkSpeechStretches, FromAPauseThePassHearsWhatTheWholePassHeardAfterIt) {
  // Where one recognition over the whole voice ended its second utterance
  // (as a live pass that stopped short ends where it closed one).
  const std::optional<std::vector<std::int16_t>> samples = media::readMono(voice(), 16000);
  ASSERT_TRUE(samples);
  std::vector<double> ends;
  QString error;
  std::unique_ptr<Recognition> rec = currentEngine()->start(false, [&ends](const Result& r) {
    if (r.isFinal && !r.segments.empty()) ends.push_back(r.heardTo);
  }, &error);
  ASSERT_TRUE(rec) << error.toStdString();
  rec->append(samples->data(), samples->size());
  rec->endAudio();
  ASSERT_GE(ends.size(), 3u);
  // The pass from there has listened to the voice before it, and hears the
  // rest as the whole pass did: the same words at the same times, in one
  // stretch or in several.
  std::vector<TalkWord> after;
  for (const TalkWord& w : *whole_)
    if (w.t >= ends[1]) after.push_back(w);
  ASSERT_FALSE(after.empty());
  for (const int stretches : {1, 3}) {
    SCOPED_TRACE(testing::Message() << stretches << " stretches from " << ends[1] << " s");
    EXPECT_EQ(listed(Analyzer::file(voice(), ends[1], stretches)), listed(after));
  }
}

TEST_F(TalkSpeechStretches, AStretchThatCannotStartIsHeardWithTheRestOnceMore) {
  // The second stretch's recognition does not start: the voice from there
  // on is heard once more as one stretch, and the words are the same.
  installEngine(std::make_shared<FailingStretches>(2, false));
  EXPECT_EQ(listed(Analyzer::file(voice(), 0, 4)), listed(*whole_));
  // When that fails too, part of the voice went unheard: the pass gives no
  // words rather than a transcript with a hole in it.
  installEngine(std::make_shared<FailingStretches>(2, true));
  EXPECT_TRUE(Analyzer::file(voice(), 0, 4).empty());
  // The first one failing is the same as a single recognition failing.
  installEngine(std::make_shared<FailingStretches>(1, true));
  EXPECT_TRUE(Analyzer::file(voice(), 0, 4).empty());
}
