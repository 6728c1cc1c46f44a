// The real engine on spoken sentences made by espeak-ng: the file pass over
// an AAC voice and the live pass fed buffer by buffer.

#include "TalkFixtures.h"
#include "TalkMediaFixtures.h"

#include "media/Video.h"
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

// The sentences spoken into "voice.m4a" (AAC, 48 kHz, as a recording's
// voice) between stretches of silence; the spoken stretch's length. With
// `paused`, `kPausedSentences` a second apart instead of `kSentences`.
std::optional<double> makeSpokenVoice(const QString& dir, bool paused = false) {
  const QString wav = QDir(dir).filePath("speech.wav");
  const QString voice = QDir(dir).filePath("voice.m4a");
  const QString said =
      paused ? "<speak>" + kPausedSentences.join(". <break time=\"1000ms\"/> ") + ".</speak>" : kSentences;
  QStringList args = {"-v", "en-us+edward2", "-s", "180", "-w", wav, said};
  if (paused) args.prepend("-m");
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
  ASSERT_TRUE(makeSpokenVoice(dir.path(), true));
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
