// The talk recorder on a scripted desktop: frames and microphone buffers are
// handed in by the test, the main queue moves only when told.
#include "TalkFixtures.h"

#include "kesp/Context.h"
#include "media/MediaInfo.h"
#include "media/Video.h"
#include "platform/MediaBus.h"
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/FakeMicrophones.h"
#include "platform/fake/FakePanels.h"
#include "platform/fake/FakeScreenStreams.h"
#include "platform/fake/ManualScheduler.h"
#include "platform/ScreenStreams.h"
#include "talk/TalkRecordsFile.h"
#include "talk/record/TalkOverlay.h"
#include "talk/record/TalkRecorder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Real time on the steady clock, not the manual scheduler's time, because Rig::stop sleeps while
// it waits for the talk job.
constexpr auto kJobTimeout = 20s;

// A live transcriber that remembers what it heard and answers with fixed words.
class FakeListener final : public TalkListener {
 public:
  // The listener and the test each hold this through a shared_ptr, so a test can read it after the
  // recorder has let its listener go. Take the mutex for any access, on the test's side as well.
  struct Log {
    std::mutex mutex;
    std::vector<int> rates;
    std::vector<double> talkTimes;
    std::size_t samples = 0;
    bool finished = false;
    bool cancelled = false;
    // Overwritten at each buffer with the listener's current hints, so it shows what they were at
    // the last buffer heard.
    QStringList hints;
  };
  explicit FakeListener(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void append(const std::vector<float>& mono, int rate, double talkTime, double) override {
    std::lock_guard lock(log_->mutex);
    log_->rates.push_back(rate);
    log_->talkTimes.push_back(talkTime);
    log_->samples += mono.size();
    log_->hints = hints;
    // Runs while the log's mutex is held, and that mutex is not recursive: a callback put in heard
    // must not lock the same log.
    if (heard) heard(QStringLiteral("hello"));
  }
  // The two words come back whatever was appended, so a test can look for them in the stored
  // records without any real speech.
  std::vector<TalkWord> finish() override {
    std::lock_guard lock(log_->mutex);
    log_->finished = true;
    return {{0.1, 0.4, QStringLiteral("hello")}, {0.5, 0.9, QStringLiteral("there")}};
  }
  void cancel() override {
    std::lock_guard lock(log_->mutex);
    log_->cancelled = true;
  }

 private:
  std::shared_ptr<Log> log_;
};

// Neighbouring numbers differ in both colour and block place. For k = 3 the hue is 111 and the
// block starts at x = 30; the remainder keeps the start at 1290 or less, so the 120 pixel block
// stays inside the 1440 pixel width.
QImage screen(int k) {
  QImage img(1440, 900, QImage::Format_RGB32);
  img.fill(QColor::fromHsv((k * 37) % 360, 200, 200));
  QPainter(&img).fillRect(QRect(k * 10 % 1300, 100, 120, 120), Qt::black);
  return img;
}

// A mono 440 Hz sine starting at phase 0. The length is rate times seconds cut to a whole number,
// so 48000 and 1.0 give 48000 samples.
std::vector<float> tone(int rate, double seconds, float amplitude) {
  std::vector<float> s(std::size_t(rate * seconds));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = amplitude * float(std::sin(2 * M_PI * 440 * double(i) / rate));
  return s;
}

// Everything one recording needs, fresh for each scope. The clock, desktop, streams, microphones
// and home folder are declared before the recorder, so they exist before it is made and outlast
// it.
struct Rig {
  platform::fake::ScopedManualScheduler clock;
  platform::fake::ScopedFakeDesktop desk;
  platform::fake::FakeScreenStreams streams;
  platform::fake::FakeMicrophones mics;
  QTemporaryDir home;
  std::unique_ptr<TalkRecorder> r;
  std::vector<std::pair<QString, bool>> messages;
  int autoStops = 0;
  std::vector<double> ticks;
  std::shared_ptr<FakeListener::Log> heard = std::make_shared<FakeListener::Log>();

  // The fakes go in before the recorder is made, so nothing it does can reach a real screen stream
  // or microphone. The folder handed to it lies in a temporary directory that goes away with the
  // rig.
  Rig() {
    platform::ScreenStreams::install(&streams);
    platform::Microphones::install(&mics);
    mics.setFormat(platform::Microphones::Format{48000, 2});
    r = std::make_unique<TalkRecorder>(talks());
    // The lambda holds its own reference to the log rather than the rig. Each listener the
    // recorder asks for writes to the same log, so a second recording in one rig adds to what the
    // first one left there.
    r->listen = [log = heard] { return std::make_unique<FakeListener>(log); };
  }
  ~Rig() {
    // The recorder must go first: its callbacks write to messages, ticks and autoStops, and it may
    // still use the installed fakes. Left to member order, messages and ticks would be destroyed
    // before it, since they are declared after it.
    r.reset();
    platform::Microphones::install(nullptr);
    platform::ScreenStreams::install(nullptr);
  }
  QString talks() const { return home.filePath(QStringLiteral("talks")); }
  // Also empty when the talks folder was never made, so an empty list means no talk is left, not
  // that the parent folder exists.
  QStringList folders() const { return QDir(talks()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

  void start(std::shared_ptr<Snap> snap = nullptr) {
    r->start(
        std::move(snap), [this](double t) { ticks.push_back(t); }, [this] { ++autoStops; },
        [this](const QString& s, bool failed) { messages.emplace_back(s, failed); });
    // A start finishes on the main queue, which stands still until drained. After this the
    // recorder is either recording or has put its refusal in messages.
    clock.scheduler.drain();
    r->sync();
  }
  // A frame `ago` seconds before now on the host clock.
  void frame(int k, double ago) { frameAt(k, platform::hostClockMicros() - std::int64_t(ago * 1e6)); }
  // The time is in microseconds on the host clock, and the first frame's time becomes 0 of the
  // talk. A failed assertion here leaves only this helper, so the test that called it still runs
  // on.
  void frameAt(int k, std::int64_t time) {
    ASSERT_TRUE(streams.push({screen(k), time}));
    r->sync();
  }
  // The time is on the same host clock as the frames, which lets a test place the voice against
  // them exactly. The rate is fixed at 48000, so samples must be made for that rate.
  void voiceAt(const std::vector<float>& samples, std::int64_t time) {
    platform::VoiceBuffer b;
    b.samples = samples;
    b.rate = 48000;
    b.time = time;
    ASSERT_TRUE(mics.push(std::move(b)));
    r->sync();
  }
  // Stops and waits for the talk job's result.
  std::optional<TalkResult> stop(bool discard) {
    bool done = false;
    std::optional<TalkResult> out;
    r->stop(discard, [&](std::optional<TalkResult> result) {
      out = std::move(result);
      done = true;
    });
    const auto until = std::chrono::steady_clock::now() + kJobTimeout;
    // The result needs both sides: the drain runs what has been posted to the manual main queue,
    // and the short sleep gives the job's own work real time to get on.
    while (!done && std::chrono::steady_clock::now() < until) {
      clock.scheduler.drain();
      if (!done) std::this_thread::sleep_for(5ms);
    }
    // A non-fatal check, because the fatal kind can only be used in functions that return void.
    // After a timeout the caller gets an empty result.
    EXPECT_TRUE(done) << "the stop never ended";
    return out;
  }
};

// Without an element the pick has no label, and without a rectangle the recorder makes one around
// the point. The click time is left unset; tests that need it fill it in afterwards.
Picked point(QPointF p, std::optional<QString> element, std::optional<QRectF> rect = std::nullopt) {
  Picked k;
  k.kind = Picked::Kind::point;
  k.point = p;
  k.element = std::move(element);
  k.rect = rect;
  return k;
}

}  // namespace

TEST(TalkRecorderStart, RefusalsSayOneSentenceAndLeaveNothingBehind) {
  {
    Rig x;
    // Refused for want of permission, with the recorder's fixed sentence and the failed flag set.
    x.desk.desktop.setGranted(platform::Permission::screenRecording, false);
    x.start();
    ASSERT_EQ(x.messages.size(), 1u);
    EXPECT_EQ(x.messages[0], std::make_pair(TalkRecorder::kNeedsScreenRecording, true));
    EXPECT_FALSE(x.r->starting());
    EXPECT_FALSE(x.r->recording());
    EXPECT_TRUE(x.folders().isEmpty());
  }
  {
    Rig x;
    // Permission is there but no display is, so the reason is appended to the general sentence and
    // whatever the start had already set up has to be undone.
    x.desk.desktop.setDisplays({});
    x.start();
    ASSERT_EQ(x.messages.size(), 1u);
    EXPECT_EQ(x.messages[0], std::make_pair(QStringLiteral("Recording did not start: no display to record"), true));
    EXPECT_FALSE(x.r->recording());
    EXPECT_FALSE(x.r->starting());
    EXPECT_TRUE(x.folders().isEmpty()) << "a failed start removes its folder";
    EXPECT_FALSE(x.mics.running()) << "and stops the voice";
  }
  {
    Rig x;
    // An error from the stream itself: its text must reach the user unchanged after the general
    // sentence.
    x.streams.failNextStart(platform::CaptureError{QStringLiteral("the display went away"), {}});
    x.start();
    ASSERT_EQ(x.messages.size(), 1u);
    EXPECT_EQ(x.messages[0].first, QStringLiteral("Recording did not start: the display went away"));
    EXPECT_TRUE(x.folders().isEmpty());
  }
}

TEST(TalkRecorderStart, WithoutAMicrophoneTheRecordingGoesOnSilently) {
  Rig x;
  x.mics.setFormat(std::nullopt);
  std::vector<float> levels;
  // Set before the start, because the one level of 0 is reported while starting. Exactly one is
  // expected, as no voice buffer ever arrives.
  x.r->onHear = [&](float level, const QString&) { levels.push_back(level); };
  x.start();
  ASSERT_EQ(x.messages.size(), 1u);
  // The flag is false here: a missing microphone is a notice, not a failed start, so the recording
  // runs on.
  EXPECT_EQ(x.messages[0], std::make_pair(TalkRecorder::kNoMicrophone, false));
  EXPECT_EQ(levels, std::vector<float>{0.0f});
  EXPECT_TRUE(x.r->recording());
  x.frame(0, 0.5);
  x.frame(1, 0.2);
  const auto result = x.stop(false);
  ASSERT_TRUE(result);
  EXPECT_FALSE(QFileInfo::exists(result->dir + QStringLiteral("/voice.m4a")));
  EXPECT_FALSE(result->voice);
}

TEST(TalkRecorderStart, ASecondStartWhileOneRunsDoesNothing) {
  Rig x;
  x.start();
  ASSERT_TRUE(x.r->recording());
  const auto folder = x.r->dir();
  // The second call brings its own callbacks, yet it must neither report anything nor make another
  // folder; the running talk keeps its place on disk.
  x.start();
  EXPECT_TRUE(x.messages.empty());
  EXPECT_EQ(x.r->dir(), folder);
  EXPECT_EQ(x.folders().size(), 1);
}

TEST(TalkRecorderStop, AKeptTalkHoldsTheMovieTheVoiceAndItsRecords) {
  Rig x;
  x.start();
  ASSERT_TRUE(x.r->recording());
  EXPECT_EQ(x.r->talkTime(), 0.0) << "the clock reads 0 before the first frame";
  // Ten frames a tenth of a second apart, ending now; two seconds of voice
  // starting 0.5 s after the first frame.
  const std::int64_t v0 = platform::hostClockMicros() - 900'000;
  // The first frame is 900 ms old, so frame k lies at k tenths of a second on the talk clock and
  // the last, k = 9, at 0.9 s, about the present moment.
  for (int k = 0; k < 10; ++k) x.frameAt(k, v0 + k * 100'000);
  // Half a second after the first frame on the host clock, so the listener should be told 0.5, and
  // 1.5 for the next buffer. Together they reach 2.5 s, past the moment of the stop, yet the movie
  // is held to the talk's own length.
  x.voiceAt(tone(48000, 1.0, 0.5f), v0 + 500'000);
  x.voiceAt(tone(48000, 1.0, 0.5f), v0 + 1'500'000);
  // The talk time worked out by hand just before the pick. The pick is given no time of its own,
  // so the recorder has to stamp it from its clock and land within 0.05 s of this.
  const double pickedAt = double(platform::hostClockMicros() - v0) / 1e6;
  x.r->addPick(point({100, 100}, QStringLiteral("button 'Save'"), QRectF(80, 90, 60, 20)));
  // Copied while the recording still runs, so it can be compared with the result once the recorder
  // has stopped.
  const QString dir = *x.r->dir();

  const auto result = x.stop(false);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->dir, dir);
  EXPECT_FALSE(x.r->recording());
  EXPECT_TRUE(x.messages.empty());

  // The movie, with the voice joined in by the talk job: as long as the
  // talk, at the output size of a 1440 × 900 display.
  const auto movie = media::probe(result->movie);
  ASSERT_TRUE(movie) << result->movie.toStdString();
  EXPECT_EQ(movie->size, QSize(1440, 900));
  EXPECT_NEAR(movie->duration, result->seconds, 0.2);
  EXPECT_GE(result->seconds, pickedAt - 1.0 / 600) << "the talk lasts to the stop, on a 1/600 s clock";
  EXPECT_TRUE(result->voice);

  // The live transcriber heard every buffer at the input's rate, after the
  // first frame, and gave its words at the stop.
  {
    // The scope lets the lock go before the records are read. Two buffers of 48000 samples make
    // the 96000.
    std::lock_guard lock(x.heard->mutex);
    EXPECT_EQ(x.heard->rates, (std::vector<int>{48000, 48000}));
    EXPECT_EQ(x.heard->samples, 96000u);
    ASSERT_EQ(x.heard->talkTimes.size(), 2u);
    EXPECT_EQ(x.heard->talkTimes, (std::vector<double>{0.5, 1.5}));
    EXPECT_TRUE(x.heard->finished);
    EXPECT_FALSE(x.heard->cancelled);
    EXPECT_TRUE(x.heard->hints.isEmpty()) << "no snapshot and no pick yet when the voice started";
  }

  // The records, as the talk job's readers read them.
  const auto records = readTalkRecords(dir);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->picks.size(), 1u);
  EXPECT_EQ(records->picks[0].label, QStringLiteral("button 'Save'"));
  EXPECT_NEAR(records->picks[0].t, pickedAt, 0.05);
  // These are the two fixed words of the fake's finish, so they travelled from the listener
  // through the stop into the file.
  ASSERT_EQ(records->heard.size(), 2u);
  EXPECT_EQ(records->heard[1].text, QStringLiteral("there"));
  const auto greys = readTalkGreys(dir);
  ASSERT_TRUE(greys);
  ASSERT_EQ(greys->times.size(), 10u) << "one grey sample per written frame";
  EXPECT_EQ(greys->times[0], 0.0);
  // Frame 9 was stamped 900,000 µs after the first. Times come from the frames' own stamps, not
  // from when they were handed in, or they would all bunch together.
  EXPECT_DOUBLE_EQ(greys->times[9], 0.9);
  EXPECT_TRUE(std::is_sorted(greys->times.begin(), greys->times.end()));
}

TEST(TalkRecorderStop, NoFramesOrADiscardLeaveNoFolder) {
  {
    Rig x;
    x.start();
    // A stop that wants to keep a talk with no frames has nothing to keep: it answers with no
    // result and a failure message, and the listener is cancelled rather than asked for words.
    const auto result = x.stop(false);
    EXPECT_FALSE(result);
    ASSERT_EQ(x.messages.size(), 1u);
    EXPECT_EQ(x.messages[0], std::make_pair(TalkRecorder::kNoFrames, true));
    EXPECT_TRUE(x.folders().isEmpty());
    std::lock_guard lock(x.heard->mutex);
    EXPECT_TRUE(x.heard->cancelled);
  }
  {
    Rig x;
    x.start();
    x.stop(true);
    EXPECT_TRUE(x.messages.empty()) << "a discard before any frame says nothing";
    EXPECT_TRUE(x.folders().isEmpty());
  }
  {
    Rig x;
    x.start();
    // Here there is something on disk to throw away, unlike the discard above. It must go without
    // a message, since the user asked for it.
    x.frame(0, 0.3);
    x.frame(1, 0.1);
    EXPECT_FALSE(x.stop(true));
    EXPECT_TRUE(x.messages.empty());
    EXPECT_TRUE(x.folders().isEmpty());
  }
  {
    Rig x;
    // The callback still has to be called, or the helper would wait out its whole time limit and
    // fail.
    EXPECT_FALSE(x.stop(false)) << "nothing recording: no result, no message";
    EXPECT_TRUE(x.messages.empty());
  }
}

TEST(TalkRecorderStop, AStopAskedWhileStartingFollowsTheStart) {
  Rig x;
  // Calls the recorder directly because the rig's start drains the queue, and this test needs the
  // moment in between, while it is still starting.
  x.r->start(nullptr, {}, {}, [&](const QString& s, bool f) { x.messages.emplace_back(s, f); });
  ASSERT_TRUE(x.r->starting());
  bool done = false;
  x.r->stop(true, [&](std::optional<TalkResult> r) {
    EXPECT_FALSE(r);
    done = true;
  });
  EXPECT_FALSE(done);
  // One drain carries the start through and then the waiting stop, whose callback is checked right
  // after it.
  x.clock.scheduler.drain();
  EXPECT_TRUE(done);
  EXPECT_FALSE(x.r->recording());
  EXPECT_TRUE(x.folders().isEmpty());
}

// A stroke drawn before a recording ran (held Ctrl moved, or ink while
// pointing) goes into that recording only, whether it was kept or thrown
// away: the next recording starts clean and keeps no stroke of its own.
TEST(TalkRecorderInk, AStrokeCarriedIntoARecordingNeverReachesTheNextOne) {
  for (const bool keepFirst : {false, true}) {
    SCOPED_TRACE(keepFirst ? "the first recording kept" : "the first recording thrown away");
    Rig x;
    std::vector<std::vector<QPointF>> carried;
    // Collects each stroke the recorder reports as carried, so the second start can be checked for
    // what it brings along.
    x.r->onCarry = [&](const std::vector<QPointF>& stroke) { carried.push_back(stroke); };
    x.r->start(nullptr, {}, {}, [&](const QString& s, bool f) { x.messages.emplace_back(s, f); });
    ASSERT_TRUE(x.r->starting());
    // Handed over while the recorder is still starting, before any frame has set the talk clock's
    // zero.
    x.r->carryStroke({QPointF(100, 200), QPointF(140, 200), QPointF(180, 210)});
    x.clock.scheduler.drain();
    x.r->sync();
    ASSERT_TRUE(x.r->recording());
    x.frame(0, 0.3);
    x.frame(1, 0.1);
    // The argument means discard, hence the negation: a kept first recording stops with false.
    const auto first = x.stop(!keepFirst);
    if (keepFirst) {
      ASSERT_TRUE(first);
      const auto records = readTalkRecords(first->dir);
      ASSERT_TRUE(records);
      EXPECT_EQ(records->strokes.size(), 1u) << "the carried stroke belongs to the recording it began";
    } else {
      EXPECT_TRUE(x.r->strokes().empty()) << "the thrown-away recording kept its strokes";
    }

    // Forgets what the first recording reported, so the loop below sees only the second start. A
    // report of an empty stroke is allowed there; one with points is not.
    carried.clear();
    x.start();
    ASSERT_TRUE(x.r->recording());
    for (const auto& stroke : carried) EXPECT_TRUE(stroke.empty()) << "the earlier stroke shows again";
    x.frame(2, 0.3);
    x.frame(3, 0.1);
    // Kept in both rounds, because the check needs records on disk to read.
    const auto second = x.stop(false);
    ASSERT_TRUE(second);
    const auto records = readTalkRecords(second->dir);
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->strokes.empty()) << "the earlier stroke is stored in a later talk";
  }
}

TEST(TalkRecorderClock, TicksReportTheTalkTimeAndTheLimitStopsOnce) {
  Rig x;
  x.start();
  x.clock.scheduler.advance(TalkRecorder::kTickInterval);
  ASSERT_FALSE(x.ticks.empty());
  EXPECT_EQ(x.ticks.back(), 0.0) << "before the first frame";
  // A first frame stamped one second more than the limit ago puts the talk past its limit at once,
  // with no need to wait or to advance the clock that far.
  x.frame(0, TalkRecorder::kTimeLimit + 1);
  // Three ticks pass beyond the limit, yet the stop is asked for once; without a latch each tick
  // would ask again.
  x.clock.scheduler.advance(TalkRecorder::kTickInterval * 3);
  EXPECT_GE(x.ticks.back(), TalkRecorder::kTimeLimit);
  EXPECT_EQ(x.autoStops, 1);
  EXPECT_TRUE(x.r->recording()) << "the owner of the callback stops it";
  // The stream's end is a second reason to stop the same talk. It must not raise the count after
  // the limit has already done so.
  x.streams.endFromServer(platform::CaptureError{QStringLiteral("gone"), {}}, true);
  x.clock.scheduler.drain();
  EXPECT_EQ(x.autoStops, 1);
}

TEST(TalkRecorderClock, AStreamThatEndsOnItsOwnStopsTheTalk) {
  Rig x;
  x.start();
  x.frame(0, 0.1);
  // Nobody called stop here: the lost stream alone has to reach the auto-stop callback, and it
  // does so through the main queue, hence the drain.
  x.streams.endFromServer(platform::CaptureError{QStringLiteral("gone"), {}}, true);
  x.clock.scheduler.drain();
  EXPECT_EQ(x.autoStops, 1);
}

TEST(TalkRecorderPicks, RepeatsCountUpAndStrokesOrOtherElementsMakeNewPicks) {
  Rig x;
  x.start();
  const auto save = QStringLiteral("button 'Save'");
  // The times are given outright, so no frame is needed. The three picks, a second apart on one
  // element, fold into one that keeps the first time as t and the latest as lastT.
  x.r->addPick(point({10, 10}, save), 1.0);
  x.r->addPick(point({11, 10}, save), 2.0);
  x.r->addPick(point({12, 10}, save), 3.0);
  ASSERT_EQ(x.r->picks().size(), 1u);
  EXPECT_EQ(x.r->picks()[0].count, 3);
  EXPECT_EQ(x.r->picks()[0].lastT, 3.0);
  EXPECT_EQ(x.r->picks()[0].t, 1.0);
  // The square comes from the first point: 10 − 20 = −10 on both axes. The repeats at x = 11 and
  // 12 do not move it.
  EXPECT_EQ(x.r->picks()[0].rect, QRectF(-10, -10, 40, 40)) << "a bare point is a 40 × 40 square around it";

  // The same element again, but the gap from 3.0 to 6.0 is too long for a repeat, so it starts the
  // second pick. The other element makes the third, and the two unlabelled points share the
  // fourth.
  x.r->addPick(point({12, 10}, save), 6.0);  // 3 s after the last repeat
  x.r->addPick(point({50, 50}, QStringLiteral("button 'Open'")), 6.5);
  x.r->addPick(point({60, 60}, std::nullopt), 7.0);
  x.r->addPick(point({61, 60}, std::nullopt), 7.5);  // unlabelled repeats count too
  ASSERT_EQ(x.r->picks().size(), 4u);
  EXPECT_EQ(x.r->picks()[3].count, 2);

  Picked window;
  window.kind = Picked::Kind::window;
  x.r->addPick(window, 8.0);
  Picked bare;
  bare.kind = Picked::Kind::region;
  x.r->addPick(bare, 8.0);
  EXPECT_EQ(x.r->picks().size(), 4u) << "window picks and regions without a rectangle are not recorded";

  Picked region;
  region.kind = Picked::Kind::region;
  region.rect = QRectF(100, 100, 200, 100);
  region.element = QStringLiteral("2 items");
  x.r->addPick(region, 9.0);
  ASSERT_EQ(x.r->picks().size(), 5u);
  EXPECT_EQ(x.r->picks()[4].label, std::nullopt) << "a region without items keeps no label";
  // The centre of the rectangle: 100 + 200 / 2 = 200 and 100 + 100 / 2 = 150.
  EXPECT_EQ(x.r->lastPickPoint(), QPointF(200, 150)) << "a region without a point answers its centre";

  // Only the quoted names are left, without the kind of element, and Save stands once although two
  // picks carry it.
  EXPECT_EQ(x.r->hints(), QStringList({QStringLiteral("Open"), QStringLiteral("Save")}));
}

TEST(TalkRecorderPicks, ClickTimesCountFromTheClickAndAppUseIsNamed) {
  Rig x;
  x.desk.desktop.addApp(platform::RunningApp{4242, QStringLiteral("Editor"), QStringLiteral("org.example.Editor"), true, {}});
  x.desk.desktop.setFrontmost(4242);
  x.start();
  const std::int64_t v0 = platform::hostClockMicros() - 2'000'000;
  x.frameAt(0, v0);
  Picked late = point({5, 5}, QStringLiteral("link"));
  // The click lies 1 s after the first frame while the report comes about 2 s after it, so the two
  // readings cannot be mistaken for each other.
  late.clickHost = v0 + 1'000'000;
  x.r->addPick(late);
  ASSERT_EQ(x.r->picks().size(), 1u);
  EXPECT_NEAR(x.r->picks()[0].t, 1.0, 0.01) << "the click's own time, not the report's";
  Picked early = point({5, 50}, QStringLiteral("other"));
  // This works out at −1 s on the talk clock and is raised to 0, as a record cannot lie before the
  // movie begins.
  early.clickHost = v0 - 1'000'000;
  x.r->addPick(early);
  EXPECT_EQ(x.r->picks()[1].t, 0.0) << "a click before the first frame is at 0";

  // Each call is doubled on purpose: a repeat of the current state must neither open a second span
  // nor close one twice. The span takes the name of the app in front.
  x.r->setUsingApp(true);
  x.r->setUsingApp(true);
  x.r->setUsingApp(false);
  x.r->setUsingApp(false);
  ASSERT_EQ(x.r->appUse().size(), 1u);
  EXPECT_EQ(x.r->appUse()[0].app, QStringLiteral("Editor"));
}

TEST(TalkRecorderInk, ADrawnStrokeIsKeptAndAClickOfTheModifierIsNot) {
  Rig x;
  x.start();
  x.frame(0, 0.5);
  auto& desk = x.desk.desktop;
  const auto move = [&](QPointF p, std::uint64_t flags) {
    platform::InputEvent e;
    e.type = platform::EventType::mouseMoved;
    e.location = p;
    e.flags = flags;
    desk.inject(e);
  };
  // The held state of the modifier and the flags on each event are set separately on the fake
  // desktop; keep the two in step, or the scene is one no real keyboard gives.
  desk.setModifierFlags(platform::flag::kControl);
  // Eleven points, 5 apart, from x = 100 to 150.
  for (int i = 0; i <= 10; ++i) move(QPointF(100 + i * 5, 200), platform::flag::kControl);
  x.clock.scheduler.advance(TalkRecorder::kTickInterval);
  EXPECT_TRUE(x.r->strokes().empty()) << "still drawing";
  desk.setModifierFlags(0);
  // This move comes with the modifier up, so it must not lengthen the stroke, whose last point
  // stays at x = 150. The tick after it is when the finished stroke is looked for.
  move(QPointF(200, 200), 0);
  x.clock.scheduler.advance(TalkRecorder::kTickInterval);
  ASSERT_EQ(x.r->strokes().size(), 1u);
  const TalkStroke& s = x.r->strokes()[0];
  EXPECT_EQ(s.points.front(), QPointF(100, 200));
  EXPECT_EQ(s.points.back(), QPointF(150, 200));
  EXPECT_LE(s.t0, s.t1);

  // A press of the modifier with a jiggle is no stroke.
  desk.setModifierFlags(platform::flag::kControl);
  move(QPointF(300, 300), platform::flag::kControl);
  // Two points of movement in all, against fifty for the stroke above.
  move(QPointF(302, 300), platform::flag::kControl);
  x.clock.scheduler.advance(TalkRecorder::kTickInterval);
  desk.setModifierFlags(0);
  x.clock.scheduler.advance(TalkRecorder::kTickInterval);
  EXPECT_EQ(x.r->strokes().size(), 1u);

  x.r->undoStroke();
  EXPECT_TRUE(x.r->strokes().empty());
}

TEST(TalkRecorderRules, LevelsAndOutputSizes) {
  const std::vector<float> silence(4096, 0.0f);
  const std::vector<float> square(4096, 1.0f);
  // The mean square is 0.001, which is 30 dB below full scale and should read as half. A level
  // linear in amplitude would give about 0.03 instead.
  const std::vector<float> quiet(4096, float(std::sqrt(0.001)));
  EXPECT_EQ(TalkRecorder::levelOf(silence.data(), silence.size()), 0.0f);
  EXPECT_EQ(TalkRecorder::levelOf(square.data(), square.size()), 1.0f);
  EXPECT_NEAR(TalkRecorder::levelOf(quiet.data(), quiet.size()), 0.5f, 1e-4);
  EXPECT_EQ(TalkRecorder::levelOf(nullptr, 0), 0.0f);

  struct Case {
    QSizeF points;
    double scale;
    QSize pixels;
  };
  // Points times scale, cut to 1920 wide with the shape kept, never enlarged, and even on both
  // sides. So 1512 × 982 at 2 is 3024 × 1964; 1964 × 1920 / 3024 is about 1246.98, giving 1246.
  // The 300 × 200 display stays at 600 × 400, and a single pixel grows to 2 × 2.
  for (const Case& c : {Case{{1280, 720}, 2, {1920, 1080}}, Case{{1512, 982}, 2, {1920, 1246}},
                        Case{{300, 200}, 2, {600, 400}}, Case{{1920, 1080}, 1, {1920, 1080}},
                        Case{{1, 1}, 1, {2, 2}}}) {
    EXPECT_EQ(TalkRecorder::outputSize(c.points, c.scale), c.pixels) << c.points.width() << "x" << c.points.height();
  }
}

namespace {

// Players on the session bus, by process.
class FakeBus final : public platform::MediaBus {
 public:
  // One process has a player and the rest have none, so a case becomes a player on the bus just by
  // using that process number.
  std::vector<QString> playersOf(std::int32_t pid) override {
    return pid == playerPid ? std::vector<QString>{QStringLiteral("org.mpris.MediaPlayer2.player")} : std::vector<QString>{};
  }
  bool hasName(const QString&) override { return false; }
  std::optional<platform::PlayerReading> read(const QString&) override { return std::nullopt; }
  std::int32_t playerPid = 0;
};

}  // namespace

TEST(TalkRecorderRules, AVideoFocusIsTheMediaAPlayersWindowOrTheBoardsOwnPlayer) {
  platform::fake::ScopedFakeDesktop desk;
  FakeBus bus;
  platform::MediaBus::install(&bus);
  const QRectF display(0, 0, 1920, 1080);
  const QRectF window(100, 80, 800, 500);
  const QRectF boardVideo(300, 200, 640, 380);
  const QPointF mouse(400, 300);
  // Answers for the board's video whenever the point is inside it, and the mouse is inside it in
  // all the cases. The editor's and the browser's rows therefore also show that this look-up
  // counts only for the board's own process.
  setOwnVideoAt([&](QPointF p) -> std::optional<MediaInfo> {
    if (!boardVideo.contains(p)) return std::nullopt;
    MediaInfo m;
    m.rect = boardVideo;
    return m;
  });
  const std::int32_t own = desk.desktop.ownPid();
  bus.playerPid = 501;
  struct Case {
    const char* what;
    std::int32_t pid;
    QString app;
    std::optional<QRectF> media;
    std::optional<QRectF> focus;
  };
  // Pointed media of a fitting size comes first, then the window of a known player or of one on
  // the bus, but not a browser's. Media of 100 × 100 is passed over and VLC's window is used; 1900
  // × 1070 covers about 98% of the display, so focusing on it would gain nothing.
  const QList<Case> cases = {
      {"the pointed media", 7, QStringLiteral("org.example.Editor"), QRectF(10, 10, 400, 300), QRectF(10, 10, 400, 300)},
      {"VLC's window", 8, QStringLiteral("vlc"), std::nullopt, window},
      {"mpv's window", 9, QStringLiteral("mpv"), std::nullopt, window},
      {"another player on the bus", 501, QStringLiteral("org.gnome.Totem"), std::nullopt, window},
      {"a browser on the bus is no player's window", 501, QStringLiteral("firefox"), std::nullopt, std::nullopt},
      {"an editor", 7, QStringLiteral("org.example.Editor"), std::nullopt, std::nullopt},
      {"the board's own player, the video look-up off", own, QStringLiteral("ostrevin"), std::nullopt, boardVideo},
      {"media too small for a focus", 7, QStringLiteral("vlc"), QRectF(0, 0, 100, 100), window},
      {"a video on nearly all the display", 7, QStringLiteral("org.example.Editor"), QRectF(0, 0, 1900, 1070),
       std::nullopt},
  };
  for (const Case& c : cases) {
    desk.desktop.addApp(platform::RunningApp{c.pid, QStringLiteral("App"), c.app, true, {}});
    platform::WindowInfo w;
    w.ownerPid = c.pid;
    w.bounds = window;
    w.layer = 0;
    desk.desktop.addWindow(w, Qt::white, true);
    const auto snap = Snap::make(platform::RunningApp{c.pid, QStringLiteral("App"), c.app, true, {}});
    snap->frame = window;
    // Left unset when the case has no media, which is how the look-up learns that nothing was
    // found under the pointer.
    if (c.media) {
      auto m = std::make_shared<MediaInfo>();
      m->rect = c.media;
      snap->media = m;
    }
    EXPECT_EQ(TalkRecorder::videoFocusRect(snap.get(), display, mouse), c.focus) << c.what;
  }
  EXPECT_FALSE(TalkRecorder::videoFocusRect(nullptr, display, mouse));
  // Both hooks are global and point at locals of this test, so they have to be cleared before it
  // returns.
  setOwnVideoAt(nullptr);
  platform::MediaBus::install(nullptr);
}

TEST(TalkRecorderRules, GreySamplesAreTheFramesLumaAt96By54) {
  QImage img(960, 540, QImage::Format_RGB32);
  img.fill(Qt::white);
  // The left half goes black. Scaled from 960 to 96 columns, each sample covers 10 pixels, so the
  // edge at x = 480 falls exactly between columns 47 and 48 and no sample mixes the two.
  QPainter(&img).fillRect(QRect(0, 0, 480, 540), Qt::black);
  const QByteArray g = TalkRecorder::grey(img);
  ASSERT_EQ(g.size(), ScreenGreys::kBytes);
  // The cast matters: the array holds plain char, which may be signed, and white would then read
  // as −1 instead of 255.
  EXPECT_EQ(std::uint8_t(g[0]), 0);
  EXPECT_EQ(std::uint8_t(g[95]), 255);
  // Row 53 is the last of the 54, so these two checks also catch a wrong row length or padding
  // between rows.
  EXPECT_EQ(std::uint8_t(g[53 * 96 + 47]), 0);
  EXPECT_EQ(std::uint8_t(g[53 * 96 + 48]), 255);
  EXPECT_TRUE(TalkRecorder::grey(QImage()).isEmpty());
}

TEST(TalkRecorderInkPanel, StrokesPicksAndPassThroughShowOnThePanelUntilTheStop) {
  // Declared before the rig so that the fake panels outlive the recorder that uses them.
  platform::fake::ScopedFakePanels panels;
  Rig x;
  auto& desk = x.desk.desktop;
  desk.setPointer(QPointF(300, 300));
  x.r->prewarm(5.0);
  TalkOverlay* warm = x.r->warmOverlay();
  ASSERT_NE(warm, nullptr);
  x.start();
  EXPECT_EQ(x.r->overlay(), warm) << "the prepared panel is taken over";
  EXPECT_EQ(x.r->warmOverlay(), nullptr);
  EXPECT_TRUE(x.r->overlay()->isVisible());
  // The full five seconds given to prewarm go by. If the start had left the old timer running, the
  // panel would vanish in the middle of the recording.
  x.clock.scheduler.advance(std::chrono::milliseconds(5000));
  EXPECT_EQ(x.r->overlay(), warm) << "its cool-down no longer applies";
  x.frame(0, 0.5);

  const auto move = [&](QPointF p, std::uint64_t flags) {
    platform::InputEvent e;
    e.type = platform::EventType::mouseMoved;
    e.location = p;
    e.flags = flags;
    desk.inject(e);
  };
  desk.setModifierFlags(platform::flag::kControl);
  for (int i = 0; i <= 10; ++i) move(QPointF(100 + i * 5, 200), platform::flag::kControl);
  x.clock.scheduler.advance(TalkRecorder::kTickInterval);
  EXPECT_TRUE(x.r->overlay()->hasLiveStroke());
  // Every one of the eleven moves is on the panel while the modifier is held, before the recorder
  // counts the stroke as kept.
  EXPECT_EQ(x.r->overlay()->livePoints().size(), 11u);
  desk.setModifierFlags(0);
  x.clock.scheduler.advance(TalkRecorder::kTickInterval);
  EXPECT_FALSE(x.r->overlay()->hasLiveStroke());
  EXPECT_EQ(x.r->overlay()->kept().size(), 1u);

  // A click of the modifier shows nothing afterwards.
  desk.setModifierFlags(platform::flag::kControl);
  move(QPointF(300, 300), platform::flag::kControl);
  x.clock.scheduler.advance(TalkRecorder::kTickInterval);
  desk.setModifierFlags(0);
  x.clock.scheduler.advance(TalkRecorder::kTickInterval);
  EXPECT_FALSE(x.r->overlay()->hasLiveStroke());
  EXPECT_EQ(x.r->overlay()->kept().size(), 1u);

  x.r->undoStroke();
  EXPECT_TRUE(x.r->overlay()->kept().empty());

  x.r->addPick(point(QPointF(50, 50), QStringLiteral("button 'Save'"), QRectF(30, 40, 60, 20)));
  EXPECT_EQ(x.r->overlay()->flashes(), 1u);
  x.r->setUsingApp(true);
  // The ink is hidden only while the app is in use, so that drawing does not cover what the user
  // is working in; it comes back when that ends.
  EXPECT_TRUE(x.r->overlay()->inkHidden());
  x.r->setUsingApp(false);
  EXPECT_FALSE(x.r->overlay()->inkHidden());

  x.stop(true);
  EXPECT_EQ(x.r->overlay(), nullptr);
  EXPECT_EQ(x.r->warmOverlay(), nullptr);
}

namespace {

// A left screen with the pointer on it and a right one beside it.
void twoScreensPointerOnLeft(platform::fake::FakeDesktop& desk) {
  // The screens share the edge at x = 1440, so a pointer at x = 300 is on the left one and at x =
  // 1600 on the right one.
  desk.setDisplays({{1, QRectF(0, 0, 1440, 900), 1.0, true, QStringLiteral("left")},
                    {2, QRectF(1440, 0, 1280, 800), 1.0, false, QStringLiteral("right")}});
  desk.setPointer(QPointF(300, 300));
}

}  // namespace

TEST(TalkRecorderInkPanel, APanelIsMadeOnceAndShownAgainByLaterPresses) {
  platform::fake::ScopedFakePanels panels;
  Rig x;
  auto& desk = x.desk.desktop;
  twoScreensPointerOnLeft(desk);

  // Made ahead of any press, hidden; the first press only shows it.
  x.r->prepareSpare();
  // A spare exists now but does not count as warm until a press asks for it.
  EXPECT_EQ(x.r->warmOverlay(), nullptr);
  x.r->prewarm(5.0);
  TalkOverlay* panel = x.r->warmOverlay();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());

  // Cooled down: gone from view, kept for the next press.
  x.clock.scheduler.advance(std::chrono::milliseconds(5000));
  EXPECT_EQ(x.r->warmOverlay(), nullptr);
  EXPECT_FALSE(panel->isVisible());
  x.r->prewarm(5.0);
  // The same object, not just an equal one: cooling down hides the panel and keeps it for reuse.
  EXPECT_EQ(x.r->warmOverlay(), panel);
  EXPECT_TRUE(panel->isVisible());
  x.r->coolDown();

  // A start takes the kept panel too, shown before the first frame.
  x.start();
  EXPECT_EQ(x.r->overlay(), panel);
  EXPECT_TRUE(panel->isVisible());
  x.stop(true);

  // A press over another screen gets a panel of that screen.
  x.r->prepareSpare();
  // Moved to the right screen after the spare was made for the left one, so the spare no longer
  // fits and must not be shown there.
  desk.setPointer(QPointF(1600, 300));
  x.r->prewarm();
  ASSERT_NE(x.r->warmOverlay(), nullptr);
  EXPECT_EQ(x.r->warmOverlay()->screenFrame(), QRectF(1440, 0, 1280, 800));
}

TEST(TalkRecorderInkPanel, APreparedPanelCoolsDownOrIsReplacedForAnotherScreen) {
  platform::fake::ScopedFakePanels panels;
  Rig x;
  auto& desk = x.desk.desktop;
  twoScreensPointerOnLeft(desk);
  x.r->prewarm(5.0);
  x.r->prewarm();  // a second prewarm keeps the one panel, now without a cool-down
  TalkOverlay* warm = x.r->warmOverlay();
  ASSERT_NE(warm, nullptr);
  // Longer than the first prewarm's five seconds, which shows that the second call cancelled that
  // timer.
  x.clock.scheduler.advance(std::chrono::milliseconds(6000));
  EXPECT_EQ(x.r->warmOverlay(), warm);
  x.r->coolDown();
  EXPECT_EQ(x.r->warmOverlay(), nullptr);

  x.r->prewarm();
  // The warm panel belongs to the left screen, but the pointer has moved by the time of the start,
  // and the recording's panel follows the pointer. The unfit one must not linger as warm beside
  // it.
  desk.setPointer(QPointF(1600, 300));
  x.start();
  ASSERT_NE(x.r->overlay(), nullptr);
  EXPECT_EQ(x.r->overlay()->screenFrame(), QRectF(1440, 0, 1280, 800));
  EXPECT_EQ(x.r->warmOverlay(), nullptr);
  x.r->prewarm();
  EXPECT_EQ(x.r->warmOverlay(), nullptr) << "nothing is prepared while recording";
  x.stop(true);
}
