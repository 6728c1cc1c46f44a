// Timed words from an engine's results, and the choice of the best transcript.

#include "TalkFixtures.h"

#include "talk/speech/TalkSpeech.h"
#include "talk/speech/Utterances.h"

#include <gtest/gtest.h>

using namespace TalkSpeech;
using talkfixtures::word;

namespace {

// Builds a result by hand. `isFinal` defaults to false, so a plain `res({...})` is a partial, and
// only the rows that pass true describe an utterance the engine has closed.
Result res(std::vector<Segment> segments, bool isFinal = false) { return {std::move(segments), isFinal}; }
// Takes the end time because that is how the tables read, but hands the segment a length: 9.99 to
// 11 is stored as 1.01 s. The end is computed again later, which is why the times below are
// compared with a tolerance.
Segment seg(double t, double end, const char* text) { return {t, end - t, QString::fromLatin1(text)}; }

// `results` are fed in order to one `Utterances`; `words` and `shift` are what it must hold after
// the last of them.
struct StitchCase {
  const char* name;
  std::vector<Result> results;
  std::vector<TalkWord> words;
  double shift;
};

}  // namespace

TEST(TalkSpeechUtterances, StitchesPartialsRevisionsAndClockRestarts) {
  const std::vector<StitchCase> cases = {
      {"a revision replaces the utterance in progress",
       {res({seg(0, 0.4, "hello")}), res({seg(0, 0.4, "hello"), seg(0.5, 0.9, "world")})},
       {word(0, 0.4, "hello"), word(0.5, 0.9, "world")},
       0},
      {"a result starting where the last ended opens a new utterance",
       {res({seg(5, 10, "one")}, true), res({seg(9.99, 11, "two")})},
       {word(5, 10, "one"), word(9.99, 11, "two")},
       0},
      {"a result starting inside the last one is its revision",
       {res({seg(5, 10, "one")}), res({seg(9.98, 11, "uno")})},
       {word(9.98, 11, "uno")},
       0},
      {"a restarted clock is shifted to follow the utterance before",
       {res({seg(5, 10, "one")}, true), res({seg(0.2, 0.6, "two")}), res({seg(0.2, 0.6, "two"), seg(0.7, 1.0, "three")})},
       {word(5, 10, "one"), word(10, 10.4, "two"), word(10.5, 10.8, "three")},
       9.8},
      {"an untimed partial stands as it is and the next timed result replaces it",
       {res({seg(0, 0, "hel"), seg(0, 0, "lo")}), res({seg(1, 1.4, "hello")})},
       {word(1, 1.4, "hello")},
       0},
      {"a result with no words changes nothing",
       {res({seg(1, 1.4, "hello")}), res({})},
       {word(1, 1.4, "hello")},
       0},
  };
  // Every row gets a fresh `Utterances`, since its words and clock shift build up from result to
  // result. The size is asserted before the loop because the words are then compared by index.
  for (const StitchCase& c : cases) {
    Utterances u;
    for (const Result& r : c.results) u.add(r);
    const std::vector<TalkWord> got = u.words();
    ASSERT_EQ(got.size(), c.words.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.words[i].text) << c.name;
      EXPECT_NEAR(got[i].t, c.words[i].t, 1e-9) << c.name;
      EXPECT_NEAR(got[i].end, c.words[i].end, 1e-9) << c.name;
    }
    EXPECT_NEAR(u.shift, c.shift, 1e-9) << c.name;
  }
}

// A segment with start 0 and length 0 carries no time. The timed result that follows takes the
// untimed one's place, so nothing moves into `before`; if it did, "hi" would be counted twice.
TEST(TalkSpeechUtterances, UntimedPartialLeavesTheTimeFlagUnset) {
  Utterances u;
  u.add(res({seg(0, 0, "hi")}));
  EXPECT_FALSE(u.curTimed);
  u.add(res({seg(2, 2.5, "hi")}));
  EXPECT_TRUE(u.curTimed);
  EXPECT_TRUE(u.before.empty());
}

// One letter anywhere is enough, accented or not: "4x4" and "été" count, while the dots, the bare
// number and the empty text do not, which leaves 2.
TEST(TalkSpeechWords, RealWordsHoldALetter) {
  EXPECT_EQ(real({word(0, 1, "..."), word(0, 1, "42"), word(0, 1, "4x4"), word(0, 1, "été"), word(0, 1, "")}), 2);
}

namespace {

// One word a second, each half a second long, all with the same text. The text marks which pass
// the words came from, so a test need only look at the first word to see whose transcript was
// chosen.
std::vector<TalkWord> wordsOf(int count, const char* text = "word") {
  std::vector<TalkWord> out;
  for (int i = 0; i < count; ++i) out.push_back(word(i, i + 0.5, QString::fromLatin1(text)));
  return out;
}

// The passes of `best` with a file pass that hears `fileWords` words, and
// a record of what ran.
struct Script {
  bool authorized = true;
  bool installed = true;
  int fileWords = 0;
  bool fallback = false;
  int fileRuns = 0;
  std::vector<double> fileFrom;  // where each file pass began
  // When set, the file pass hears these words of the whole voice from where it begins.
  std::optional<std::vector<TalkWord>> voice;
  // Empty until the pass runs, so a test can tell "never asked" from "asked with false".
  std::optional<bool> wordsSkipLocal;
  std::optional<bool> fallbackSkipLocal;
  QStringList logs;

  // The passes hold a pointer to this script, so it must outlive them and stay where it is while
  // `best` runs.
  Passes passes() {
    Passes p;
    p.authorized = [this] { return authorized; };
    // An empty optional stands for a model that is not installed; a default format is enough to
    // say that it is.
    p.readyIfInstalled = [this] { return installed ? std::optional<AudioFormat>(AudioFormat{}) : std::nullopt; };
    p.file = [this](const QString&, double from) {
      ++fileRuns;
      fileFrom.push_back(from);
      // Without a scripted voice the start is only recorded: the same `fileWords` words come back,
      // timed from 0, wherever the pass began.
      if (!voice) return wordsOf(fileWords, "file");
      std::vector<TalkWord> heard;
      for (const TalkWord& w : *voice)
        if (w.t >= from) heard.push_back(w);
      return heard;
    };
    p.words = [this](const QString&, bool skipLocal, const QStringList&) {
      wordsSkipLocal = skipLocal;
      return std::vector<TalkWord>{};
    };
    // Left unset otherwise, which is how `best` is told there is no second recogniser.
    if (fallback) {
      p.fallback = [this](const QString&, bool skipLocal, const QStringList&) {
        fallbackSkipLocal = skipLocal;
        return wordsOf(1, "second");
      };
    }
    p.log = [this](const QString& line) { logs << line; };
    return p;
  }
};

// An empty `engineName` means the name follows from the winner: the current engine for the file's
// words, or the name set beforehand for the second recogniser's.
struct BestCase {
  const char* name;
  std::optional<int> live;  // live words given, none when no live transcriber ran
  int file;
  bool fallback;
  const char* chosenText;   // "live", "file", "second" or "" for none
  const char* engineName;
  bool keepLine;
};

}  // namespace

// The margin in these rows is a quarter of the file's words, rounded down, but at least three: 30
// gives 7, 35 gives 8 and 1 gives 3. Live words win only when strictly above file words plus
// margin. With 4 against 1 the margin is just met, so no "keeping" line is logged, yet the live
// words are still returned because one file word is too few.
TEST(TalkSpeechBest, WeighsTheFilePassAgainstTheLiveWords) {
  const QString sphinx = currentEngine()->name();
  const std::vector<BestCase> cases = {
      {"40 live against 30: 30 + 7 < 40, live kept", 40, 30, false, "live", "live-engine", true},
      {"40 live against 35: 35 + 8 is not below 40", 40, 35, false, "file", "", false},
      {"5 live against 1: 1 + 3 < 5, live kept", 5, 1, false, "live", "live-engine", true},
      {"4 live against 1: not below, the file heard too little", 4, 1, false, "live", "live-engine", false},
      {"2 live and 2 file: neither is enough, the second recogniser runs", 2, 2, true, "second", "", false},
      {"2 live and 2 file, no second recogniser: the file's words stand", 2, 2, false, "file", "", false},
      {"no live words, the file heard enough", std::nullopt, 12, false, "file", "", false},
      {"no live words and a silent file", std::nullopt, 0, false, "", "none (unavailable)", false},
  };
  for (const BestCase& c : cases) {
    Script s;
    s.fileWords = c.file;
    s.fallback = c.fallback;
    // The engine's name is shared by the whole process and outlives each case, so it is set to a
    // known value to show whether `best` changed it.
    setEngine(QStringLiteral("before"));
    const std::optional<std::vector<TalkWord>> live =
        c.live ? std::optional(wordsOf(*c.live, "live")) : std::nullopt;
    const std::vector<TalkWord> got =
        best(s.passes(), QStringLiteral("/talk/voice.m4a"), live, QStringLiteral("live-engine"), {});
    const QString want = QString::fromLatin1(c.chosenText);
    if (want.isEmpty()) {
      EXPECT_TRUE(got.empty()) << c.name;
    } else {
      ASSERT_FALSE(got.empty()) << c.name;
      EXPECT_EQ(got.front().text, want) << c.name;
    }
    const QString wantEngine = *c.engineName ? QString::fromLatin1(c.engineName) : (want == "second" ? "before" : sphinx);
    EXPECT_EQ(engine(), wantEngine) << c.name;
    EXPECT_EQ(s.fileRuns, 1) << c.name;
    ASSERT_GE(s.logs.size(), 1) << c.name;
    // The time the pass took stands in the middle of the line and varies from run to run, so only
    // the start and the end of the line are compared.
    EXPECT_TRUE(s.logs.front().startsWith("ostrevin: talk: " + sphinx + " file pass heard " + QString::number(c.file) +
                                          " words in "))
        << c.name;
    EXPECT_TRUE(s.logs.front().endsWith(" s (live " + (c.live ? QString::number(*c.live) : QString("none")) + ")"))
        << c.name;
    const QString keep = QStringLiteral("ostrevin: talk: keeping the live words (%1 against %2)").arg(c.live.value_or(0)).arg(c.file);
    EXPECT_EQ(s.logs.contains(keep), c.keepLine) << c.name;
    // The file pass has already run the local engine on this voice, so the second recogniser is
    // told to skip it.
    if (c.fallback) {
      EXPECT_EQ(s.fallbackSkipLocal, std::optional<bool>(true)) << c.name;
    }
  }
}

// Three things together spare the file pass: the live engine's name matches this one's, it heard
// the whole voice, and it gave enough words. Each later row breaks one of them. At 12 against 12
// the live words do not clear the margin, so the file's are chosen.
TEST(TalkSpeechBest, LiveWordsOfThisEnginesOverTheWholeVoiceNeedNoFilePass) {
  const QString local = currentEngine()->name() + " (live)";
  struct Case {
    const char* name;
    int live;
    bool heardAll;
    QString liveEngine;
    const char* chosen;
    int fileRuns;
  };
  const std::vector<Case> cases = {
      {"the whole voice heard by this engine: kept at once", 12, true, local, "live", 0},
      {"the live pass fell behind or timed out: the file pass hears the rest", 12, false, local, "file", 1},
      {"another engine listened live: the file pass still runs", 12, true, "other (live)", "file", 1},
      {"too few live words to stand alone", 2, true, local, "file", 1},
  };
  for (const Case& c : cases) {
    Script s;
    s.fileWords = 12;
    const std::vector<TalkWord> got =
        best(s.passes(), QStringLiteral("/talk/voice.m4a"), wordsOf(c.live, "live"), c.liveEngine, {}, c.heardAll);
    ASSERT_FALSE(got.empty()) << c.name;
    EXPECT_EQ(got.front().text, c.chosen) << c.name;
    EXPECT_EQ(s.fileRuns, c.fileRuns) << c.name;
    if (c.fileRuns == 0) {
      EXPECT_EQ(engine(), local) << c.name;
    }
  }
}

// With live words up to 2.8 s, the scripted file pass returns those starting at 2.8 or later,
// which are "four" at 3 to "six" at 5. Joined to the first three they make the voice exactly once,
// and the live engine's name stays. With nothing heard, or another engine listening, the pass
// starts at 0 and its own words and name are used.
TEST(TalkSpeechBest, LiveWordsThatStoppedShortAreFollowedByTheRestOfTheVoiceOnly) {
  const QString local = currentEngine()->name() + " (live)";
  // The voice: six words, one a second; the live pass heard the first ones.
  const std::vector<TalkWord> voice = {word(0, 0.5, "one"),  word(1, 1.5, "two"),  word(2, 2.5, "three"),
                                       word(3, 3.5, "four"), word(4, 4.5, "five"), word(5, 5.5, "six")};
  const auto first = [&](std::size_t n) { return std::vector<TalkWord>(voice.begin(), voice.begin() + std::ptrdiff_t(n)); };
  struct Case {
    const char* name;
    std::vector<TalkWord> live;
    double heardTo;
    QString liveEngine;
    double fileFrom;  // where the one file pass began
    QString engineName;
  };
  const std::vector<Case> cases = {
      {"heard up to the pause after three: the file pass hears four to six", first(3), 2.8, local, 2.8, local},
      {"heard one word: the rest follows it", first(1), 0.7, local, 0.7, local},
      {"heard nothing it finished: the whole voice is passed", {}, 0, local, 0, currentEngine()->name()},
      {"another engine listened: its words are weighed against a whole pass", first(3), 2.8, "other (live)", 0,
       currentEngine()->name()},
  };
  for (const Case& c : cases) {
    Script s;
    s.voice = voice;
    const std::vector<TalkWord> got =
        best(s.passes(), QStringLiteral("/talk/voice.m4a"), c.live, c.liveEngine, {}, false, c.heardTo);
    // Comparing the whole list checks both where the pass began and that it ran just once.
    ASSERT_EQ(s.fileFrom, std::vector<double>{c.fileFrom}) << c.name;
    // Every word of the voice once, in its order, at its time.
    ASSERT_EQ(got.size(), voice.size()) << c.name;
    for (std::size_t i = 0; i < voice.size(); ++i) EXPECT_EQ(got[i], voice[i]) << c.name << " word " << i;
    EXPECT_EQ(engine(), c.engineName) << c.name;
  }

  // Too few words in all: the second recogniser gets the voice, the local
  // engine having run already.
  Script few;
  // The voice holds only "one" at 0 s, so a pass from 0.7 hears nothing and the joined transcript
  // has a single word, too few to stand.
  few.voice = first(1);
  few.fallback = true;
  const std::vector<TalkWord> got = best(few.passes(), QStringLiteral("/talk/voice.m4a"), first(1), local, {}, false, 0.7);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "second");
  EXPECT_EQ(few.fallbackSkipLocal, std::optional<bool>(true));
}

TEST(TalkSpeechBest, WithoutAFileOrAModel) {
  // No voice file: live words that look real are returned with their engine.
  {
    Script s;
    setEngine("before");
    EXPECT_EQ(best(s.passes(), std::nullopt, wordsOf(3, "live"), "live-engine", {}).size(), 3u);
    EXPECT_EQ(engine(), "live-engine");
    // Relies on the call before it having left "live-engine" as the name; two words fall short of
    // the three needed.
    EXPECT_TRUE(best(s.passes(), std::nullopt, wordsOf(2, "live"), "other", {}).empty());
    EXPECT_EQ(engine(), "live-engine") << "an empty answer leaves the engine's name alone";
    EXPECT_EQ(s.fileRuns, 0);
  }
  // No installed model: usable live words are kept, else the transcript
  // without live words is asked for, skipping the local pass when a live
  // transcriber ran (even one that heard nothing).
  for (const bool installed : {false, true}) {
    // With the model installed the file pass does run but hears 0 words, and 0 + 3 < 5 keeps the
    // live words, so both rounds give the same answer by different routes.
    Script s;
    s.installed = installed;
    s.authorized = installed;
    EXPECT_EQ(best(s.passes(), QStringLiteral("/v.m4a"), wordsOf(5, "live"), "live-engine", {}).front().text, "live");
    EXPECT_EQ(engine(), "live-engine");
  }
  // An empty list and no list mean different things here: the first says a live transcriber ran
  // and heard nothing, so the local pass is skipped; the second, in `none` below, says that none
  // ran, so it is not.
  Script missing;
  missing.installed = false;
  best(missing.passes(), QStringLiteral("/v.m4a"), std::vector<TalkWord>{}, "live-engine", {});
  EXPECT_EQ(missing.wordsSkipLocal, std::optional<bool>(true));
  EXPECT_EQ(missing.fileRuns, 0);
  Script none;
  none.installed = false;
  best(none.passes(), QStringLiteral("/v.m4a"), std::nullopt, "live-engine", {});
  EXPECT_EQ(none.wordsSkipLocal, std::optional<bool>(false));
}
