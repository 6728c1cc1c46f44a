// The model's preparation and the live transcriber, on a scripted engine.

#include "TalkFixtures.h"

#include "talk/speech/PocketSphinxEngine.h"
#include "talk/speech/TalkSpeech.h"
#include "talk/speech/TalkSpeechLive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace TalkSpeech;
using namespace std::chrono_literals;

namespace {

// An engine whose recognitions report one scripted result per buffer and
// the scripted final results when the audio ends, or hang there until
// cancelled.
class ScriptedEngine final : public Engine {
 public:
  std::atomic<int> formatCalls{0};
  std::atomic<int> installCalls{0};
  ModelStatus modelStatus = ModelStatus::installed;
  std::optional<QString> installError;
  bool hangAtEnd = false;
  std::vector<Result> perBuffer;
  std::vector<Result> atEnd;
  // Results a hanging recognition still reports once cancelled, and whether it has.
  std::vector<Result> afterCancel;
  std::atomic<bool> lateReported{false};
  std::atomic<std::size_t> samplesIn{0};
  std::atomic<std::size_t> buffersDone{0};  // buffers whose result was reported
  // While set, `bestAudioFormat` waits for `release`.
  std::promise<void> release;
  std::shared_future<void> gate;

  QString name() const override { return QStringLiteral("scripted"); }
  bool authorized() override { return true; }
  bool available() override { return true; }
  ModelStatus status(const QString&) override { return modelStatus; }
  std::optional<QString> install() override {
    ++installCalls;
    return installError;
  }
  std::optional<AudioFormat> bestAudioFormat() override {
    ++formatCalls;
    if (gate.valid()) gate.wait();
    if (installError) return std::nullopt;
    return AudioFormat{};
  }
  std::unique_ptr<Recognition> start(bool, std::function<void(const Result&)> onResult, QString*) override {
    return std::make_unique<Rec>(*this, std::move(onResult));
  }

 private:
  class Rec final : public Recognition {
   public:
    Rec(ScriptedEngine& e, std::function<void(const Result&)> on) : e_(e), on_(std::move(on)) {}
    void append(const std::int16_t*, std::size_t count) override {
      e_.samplesIn += count;
      if (next_ < e_.perBuffer.size()) on_(e_.perBuffer[next_++]);
      ++e_.buffersDone;
    }
    void endAudio() override {
      if (e_.hangAtEnd) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return cancelled_; });
        lock.unlock();
        for (const Result& r : e_.afterCancel) on_(r);
        e_.lateReported = true;
        return;
      }
      for (const Result& r : e_.atEnd) on_(r);
    }
    void cancel() override {
      std::lock_guard lock(m_);
      cancelled_ = true;
      cv_.notify_all();
    }

   private:
    ScriptedEngine& e_;
    std::function<void(const Result&)> on_;
    std::size_t next_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    bool cancelled_ = false;
  };
};

Result partial(double t, const char* text) { return {{{t, 0.3, QString::fromLatin1(text)}}, false}; }
Result final(double t, const char* text, double heardTo = 0) {
  return {{{t, 0.3, QString::fromLatin1(text)}}, true, heardTo};
}

class TalkSpeechScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_shared<ScriptedEngine>();
    installEngine(engine_);
  }
  void TearDown() override { installEngine(makePocketSphinxEngine()); }

  // Feeds `buffers` buffers of 0.1 s at 48 kHz.
  static void feed(Live& live, int buffers) {
    const std::vector<float> tone(4800, 0.1f);
    for (int i = 0; i < buffers; ++i) live.append(tone.data(), tone.size(), 48000, i * 0.1);
  }

  std::shared_ptr<ScriptedEngine> engine_;
};

}  // namespace

TEST_F(TalkSpeechScripted, ConcurrentCallersShareOnePreparation) {
  engine_->gate = engine_->release.get_future().share();
  auto a = std::async(std::launch::async, [] { return Analyzer::ready(); });
  auto b = std::async(std::launch::async, [] { return Analyzer::ready(); });
  while (engine_->formatCalls.load() == 0) std::this_thread::yield();
  engine_->release.set_value();
  EXPECT_EQ(a.get(), std::optional<AudioFormat>(AudioFormat{}));
  EXPECT_EQ(b.get(), std::optional<AudioFormat>(AudioFormat{}));
  EXPECT_EQ(engine_->formatCalls.load(), 1);
  // Known now: neither call asks the engine again.
  EXPECT_TRUE(Analyzer::ready());
  EXPECT_TRUE(Analyzer::readyIfInstalled());
  EXPECT_EQ(engine_->formatCalls.load(), 1);
}

TEST_F(TalkSpeechScripted, AFailedInstallationIsTriedAgainNextTime) {
  engine_->modelStatus = Engine::ModelStatus::supported;
  engine_->installError = QStringLiteral("no network");
  EXPECT_FALSE(Analyzer::ready());
  EXPECT_FALSE(Analyzer::ready());
  EXPECT_EQ(engine_->installCalls.load(), 2);
  EXPECT_FALSE(Analyzer::cachedFormat());
}

TEST_F(TalkSpeechScripted, ReadyIfInstalledNeverWaitsForAMissingModel) {
  engine_->modelStatus = Engine::ModelStatus::supported;
  engine_->gate = engine_->release.get_future().share();
  EXPECT_FALSE(Analyzer::readyIfInstalled());  // returns while the background preparation waits
  while (engine_->installCalls.load() == 0) std::this_thread::yield();
  engine_->release.set_value();
  while (!Analyzer::cachedFormat()) std::this_thread::yield();
  EXPECT_EQ(engine_->formatCalls.load(), 1);
}

TEST_F(TalkSpeechScripted, HeardTextIsTheLastEightWords) {
  std::vector<TalkWord> finals;
  for (int i = 0; i < 10; ++i) finals.push_back({double(i), i + 0.5, QString::number(i) + "w"});
  EXPECT_EQ(Live::heardText(finals, {{10, 10.5, "p1"}, {11, 11.5, "p2"}}), "4w 5w 6w 7w 8w 9w p1 p2");
  EXPECT_EQ(Live::heardText({}, {}), "");

  engine_->perBuffer = {partial(0, "hel"), partial(0, "hello"), final(0, "hello"), partial(1, "world")};
  std::unique_ptr<Live> live = Live::create();
  ASSERT_TRUE(live);
  EXPECT_EQ(engine(), "scripted (live)");
  std::mutex m;
  QStringList heard;
  live->setHeard([&](const QString& text) {
    std::lock_guard lock(m);
    heard << text;
  });
  feed(*live, 4);
  const std::vector<TalkWord> words = live->finish();
  ASSERT_EQ(words.size(), 1u) << "only final words are returned";
  EXPECT_EQ(words[0].text, "hello");
  std::lock_guard lock(m);
  EXPECT_EQ(heard, QStringList({"hel", "hello", "hello", "hello world"}));
  // 0.4 s at 48 kHz reaches the engine as 16 kHz samples.
  EXPECT_NEAR(double(engine_->samplesIn.load()), 6400, 64);
}

TEST_F(TalkSpeechScripted, FinishEndsWithTheLastUtterance) {
  engine_->perBuffer = {final(0, "one")};
  engine_->atEnd = {final(1, "two")};
  std::unique_ptr<Live> live = Live::create();
  feed(*live, 3);
  std::atomic<int> calls{0};
  std::promise<std::vector<TalkWord>> got;
  live->finish([&](std::vector<TalkWord> w) {
    if (++calls == 1) got.set_value(std::move(w));
  });
  const std::vector<TalkWord> words = got.get_future().get();
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1].text, "two");
  EXPECT_TRUE(live->heardAll());
  // A later finish has the words at once; audio after the end is ignored.
  feed(*live, 2);
  EXPECT_EQ(live->finish().size(), 2u);
  live.reset();
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(TalkSpeechScripted, AnEngineThatNeverEndsIsGivenUpOnceAfterTheLimit) {
  engine_->perBuffer = {final(0, "kept"), partial(1, "pending")};
  engine_->hangAtEnd = true;
  std::unique_ptr<Live> live = Live::create();
  live->setFinishLimit(200ms);
  feed(*live, 2);
  std::atomic<int> calls{0};
  std::promise<std::vector<TalkWord>> got;
  live->finish([&](std::vector<TalkWord> w) {
    if (++calls == 1) got.set_value(std::move(w));
  });
  std::future<std::vector<TalkWord>> f = got.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  const std::vector<TalkWord> words = f.get();
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].text, "kept");
  EXPECT_FALSE(live->heardAll()) << "given up before its end: the file pass hears the rest";
  live.reset();  // joins the engine's thread, which ends on the cancel
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(TalkSpeechScripted, CancelAndDestructionResolveAWaitingFinishOnce) {
  engine_->hangAtEnd = true;
  engine_->perBuffer = {final(0, "said")};
  std::unique_ptr<Live> live = Live::create();
  feed(*live, 1);
  std::atomic<int> calls{0};
  live->finish([&](std::vector<TalkWord>) { ++calls; });
  live->cancel();
  live.reset();
  EXPECT_EQ(calls.load(), 1);

  // Cancelled before any finish: finish answers at once with what was final.
  std::unique_ptr<Live> other = Live::create();
  other->cancel();
  EXPECT_TRUE(other->finish().empty());
}

TEST_F(TalkSpeechScripted, AGivenUpEngineSaysWhereItsWordsEndAndAddsNoLaterOnes) {
  struct Case {
    const char* name;
    std::vector<Result> perBuffer;
    double heardTo;
  };
  const std::vector<Case> cases = {
      {"the engine says how far it heard", {final(0, "one", 0.9), final(1, "two", 1.8), partial(2, "pending")}, 1.8},
      {"an engine that does not: the last final word's end", {final(0, "one"), final(1, "two"), partial(2, "pending")},
       1.3},
      {"nothing finished: nothing heard", {partial(0, "pending")}, 0},
  };
  for (const Case& c : cases) {
    engine_->perBuffer = c.perBuffer;
    engine_->hangAtEnd = true;
    engine_->afterCancel = {final(2, "late", 2.9)};
    engine_->lateReported = false;
    engine_->buffersDone = 0;
    std::unique_ptr<Live> live = Live::create();
    live->setFinishLimit(50ms);
    feed(*live, int(c.perBuffer.size()));
    while (engine_->buffersDone.load() < c.perBuffer.size()) std::this_thread::yield();
    const std::vector<TalkWord> words = live->finish();
    ASSERT_EQ(words.size(), c.perBuffer.size() - 1) << c.name << ": the finished utterances only";
    EXPECT_FALSE(live->heardAll()) << c.name;
    // The engine reports a last result as it stops: the words given out
    // and where they end stay as they were, for the file pass begins there.
    while (!engine_->lateReported.load()) std::this_thread::yield();
    EXPECT_DOUBLE_EQ(live->heardTo(), c.heardTo) << c.name;
    EXPECT_EQ(live->finish().size(), words.size()) << c.name;
  }
}
