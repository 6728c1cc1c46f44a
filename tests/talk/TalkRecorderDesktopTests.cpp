// A whole talk on a private desktop: Xvfb with openbox and the test
// application, a PulseAudio server whose only source is the monitor of a
// null sink, and speech made with espeak-ng played into that sink.
#include "board/LiveBoard.h"
#include "board/window/BoardDetailPlayersTexts.h"
#include "media/Video.h"
#include "notepanel/MomentRow.h"
#include "notepanel/TalkStrip.h"
#include "platform/Input.h"
#include "platform/Microphones.h"
#include "platform/ScreenStreams.h"
#include "support/X11Session.h"
#include "talk/TalkRecordsFile.h"
#include "talk/record/TalkRecorder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr auto kSoundServerTimeout = 10s;
constexpr auto kTalkJobTimeout = 60s;
constexpr auto kDecodeTimeout = 30s;
constexpr auto kRecordingTimeout = 30s;
constexpr int kCliTimeoutMs = 15000;

// Lets the main queue run for a while.
void spinFor(std::chrono::milliseconds howLong) {
  testx11::waitUntil([] { return false; }, howLong);
}

// The sound of a movie decoded to mono float samples at `rate` by ffmpeg,
// from the movie's start.
std::vector<float> decode(const QString& path, int rate) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-i"), path,
                                     QStringLiteral("-vn"), QStringLiteral("-af"),
                                     QStringLiteral("aresample=async=1:first_pts=0"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                                     QString::number(rate), QStringLiteral("-f"), QStringLiteral("f32le"),
                                     QStringLiteral("-")});
  if (!p.waitForFinished(int(std::chrono::milliseconds(kDecodeTimeout).count()))) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  const QByteArray raw = p.readAllStandardOutput();
  std::vector<float> out(std::size_t(raw.size()) / sizeof(float));
  std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
  return out;
}

double rms(const std::vector<float>& s, double from, double to, int rate) {
  const auto a = std::size_t(std::clamp(from * rate, 0.0, double(s.size())));
  const auto b = std::size_t(std::clamp(to * rate, 0.0, double(s.size())));
  if (b <= a) return 0;
  double sum = 0;
  for (std::size_t i = a; i < b; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(b - a));
}

// A PulseAudio server of this test with one null sink, "talk", whose
// monitor is the default source; PULSE_SERVER of this process points at it.
class SoundServer {
 public:
  explicit SoundServer(const QTemporaryDir& dir) {
    const QString socket = dir.filePath(QStringLiteral("pulse.sock"));
    const QStringList env = {QStringLiteral("PULSE_RUNTIME_PATH=") + dir.filePath(QStringLiteral("pulse")),
                             QStringLiteral("HOME=") + dir.path()};
    child_ = std::make_unique<testx11::Child>(
        QStringLiteral("pulseaudio"),
        QStringList{QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--use-pid-file=no"), QStringLiteral("-L"),
                    QStringLiteral("module-null-sink sink_name=talk rate=48000"), QStringLiteral("-L"),
                    QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket},
        env);
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toLocal8Bit());
    ready_ = child_->started() &&
             testx11::waitUntil([] { return platform::Microphones::shared().inputFormat().has_value(); },
                                kSoundServerTimeout);
  }
  ~SoundServer() {
    child_.reset();
    qunsetenv("PULSE_SERVER");
  }
  bool ready() const { return ready_; }

 private:
  std::unique_ptr<testx11::Child> child_;
  bool ready_ = false;
};

bool tool(const QString& program, const QStringList& args) { return testx11::runTool(program, args); }

// A click on the test application's button, reported as the live overlay
// reports a pick.
testing::AssertionResult clickTheButton(TalkRecorder& rec, testx11::TestApp& app) {
  const QPointF origin = testx11::clientOrigin(app.windowId());
  const QPointF button = origin + QPointF(260, 50);
  if (!tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(int(button.x())),
                                        QString::number(int(button.y()))}) ||
      !tool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}))
    return testing::AssertionFailure() << "xdotool did not click";
  if (!app.waitFor("clicked")) return testing::AssertionFailure() << "the application did not hear the click";
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.point = button;
  pick.rect = QRectF(origin + QPointF(200, 30), QSizeF(120, 40));
  pick.element = QStringLiteral("push button 'Press Me'");
  rec.addPick(pick);
  return testing::AssertionSuccess();
}

// Whether `shown` is `clockOf` of `t`, give or take the thousandths a
// kesp's times are written with.
template <class Clock>
bool readsAs(const QString& shown, Clock clockOf, double t) {
  for (const double d : {0.0, -0.005, 0.005})
    if (shown == clockOf(t + d)) return true;
  return false;
}

// The times in an agent's text, "%d:%05.2f" each, in seconds: of every line
// that holds `label`, those after it.
std::vector<double> timesAfter(const QString& text, const QString& label) {
  std::vector<double> out;
  static const QRegularExpression clock(QStringLiteral(R"((\d+):(\d\d\.\d\d))"));
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    const qsizetype at = line.indexOf(label);
    if (at < 0) continue;
    for (auto it = clock.globalMatch(line.mid(at + label.size())); it.hasNext();) {
      const auto m = it.next();
      out.push_back(m.captured(1).toDouble() * 60 + m.captured(2).toDouble());
    }
  }
  return out;
}

}  // namespace

class TalkRecorderDesktop : public testx11::AppOnDesktop {};

TEST_F(TalkRecorderDesktop, ATalkRecordsTheScreenTheVoiceTheStrokeAndTheClick) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  SoundServer sound(dir);
  ASSERT_TRUE(sound.ready()) << "the PulseAudio server did not come up";
  const QString speech = dir.filePath(QStringLiteral("speech.wav"));
  ASSERT_TRUE(tool(QStringLiteral("espeak-ng"),
                   {QStringLiteral("-w"), speech, QStringLiteral("the save button does nothing when I click it")}));

  TalkRecorder rec(dir.filePath(QStringLiteral("talks")));
  std::vector<std::pair<QString, bool>> messages;
  rec.start(nullptr, {}, {}, [&](const QString& s, bool failed) { messages.emplace_back(s, failed); });
  ASSERT_TRUE(testx11::waitUntil([&] { return rec.recording() || !messages.empty(); }));
  ASSERT_TRUE(rec.recording()) << (messages.empty() ? std::string() : messages[0].first.toStdString());
  ASSERT_TRUE(testx11::waitUntil([&] { return rec.talkTime() > 0; })) << "no frame came";
  const QString talkDir = *rec.dir();

  // A stroke drawn with Control held, beside the application's window.
  ASSERT_TRUE(tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("500")}));
  ASSERT_TRUE(tool(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("ctrl")}));
  spinFor(100ms);
  // The pointer moves as a hand moves it (input-extension motion, not a warp).
  for (int i = 1; i <= 12; ++i) {
    platform::InputEvent move;
    move.type = platform::EventType::mouseMoved;
    move.location = QPointF(700 + i * 10, 500 + i * 4);
    move.flags = platform::flag::kControl;
    ASSERT_TRUE(platform::Input::shared().post(move));
    spinFor(20ms);
  }
  ASSERT_TRUE(tool(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("ctrl")}));
  spinFor(100ms);

  ASSERT_TRUE(clickTheButton(rec, *app));

  // The speech, played into the sink whose monitor is the microphone.
  const double speechFrom = rec.talkTime();
  ASSERT_TRUE(tool(QStringLiteral("paplay"), {QStringLiteral("--device=talk"), speech}));
  const double speechTo = rec.talkTime();
  spinFor(500ms);

  bool done = false;
  std::optional<TalkResult> result;
  const double stoppedAt = rec.talkTime();
  rec.stop(false, [&](std::optional<TalkResult> r) {
    result = std::move(r);
    done = true;
  });
  ASSERT_TRUE(testx11::waitUntil([&] { return done; }, kTalkJobTimeout));
  ASSERT_TRUE(result);
  EXPECT_TRUE(messages.empty());

  // The movie, with the voice joined in by the talk job, lasts as long as
  // the recording.
  const auto movie = media::probe(result->movie);
  ASSERT_TRUE(movie);
  EXPECT_NEAR(movie->duration, result->seconds, 0.2);
  EXPECT_NEAR(result->seconds, stoppedAt, 0.2);

  // The voice holds the played speech: loud where it was played, quiet before.
  const auto records = readTalkRecords(talkDir);
  ASSERT_TRUE(records);
  ASSERT_TRUE(result->voice);
  // The sound track, padded to the movie's start, so its times are talk times.
  const std::vector<float> voice = decode(result->movie, 16000);
  ASSERT_FALSE(voice.empty());
  const double during = rms(voice, speechFrom + 0.3, speechTo - 0.3, 16000);
  const double before = rms(voice, 0.0, std::max(0.2, speechFrom - 0.5), 16000);
  EXPECT_GT(during, 0.01);
  EXPECT_GT(during, 10 * before + 1e-4) << "during " << during << ", before " << before;

  // The stroke and the pick, with talk times in order.
  ASSERT_GE(records->strokes.size(), 1u);
  const TalkStroke& stroke = records->strokes[0];
  EXPECT_GE(stroke.points.size(), 5u);
  EXPECT_EQ(stroke.points.front(), QPointF(710, 504)) << "the stroke begins where the hand began to move";
  EXPECT_LE(stroke.t0, stroke.t1);
  ASSERT_EQ(records->picks.size(), 1u);
  EXPECT_GE(records->picks[0].t, stroke.t1);
  EXPECT_LE(records->picks[0].t, speechFrom + 0.01);
  const auto greys = readTalkGreys(talkDir);
  ASSERT_TRUE(greys);
  EXPECT_GE(greys->times.size(), 2u);
}

// One moment, late in a recording whose still start the kesp's clip leaves
// out, reads the same time wherever it is shown: the note panel's strip, the
// talk's summary, the board's talk page, and the texts an agent reads.
TEST_F(TalkRecorderDesktop, AMomentReadsTheSameTimeInEveryPlaceItIsShown) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  SoundServer sound(dir);
  ASSERT_TRUE(sound.ready()) << "the PulseAudio server did not come up";
  TalkRecorder rec(dir.filePath(QStringLiteral("talks")));
  std::vector<std::pair<QString, bool>> messages;
  rec.start(nullptr, {}, {}, [&](const QString& s, bool failed) { messages.emplace_back(s, failed); });
  ASSERT_TRUE(testx11::waitUntil([&] { return rec.recording() || !messages.empty(); }));
  ASSERT_TRUE(rec.recording()) << (messages.empty() ? std::string() : messages[0].first.toStdString());

  // Seconds of a still screen, then a click on the application's button.
  ASSERT_TRUE(testx11::waitUntil([&] { return rec.talkTime() >= 6; }, kRecordingTimeout));
  ASSERT_TRUE(clickTheButton(rec, *app));
  // Long enough that pointing without words is a talk, not a picture.
  ASSERT_TRUE(testx11::waitUntil([&] { return rec.talkTime() >= 9; }, kRecordingTimeout));

  bool done = false;
  std::optional<TalkResult> result;
  rec.stop(false, [&](std::optional<TalkResult> r) {
    result = std::move(r);
    done = true;
  });
  ASSERT_TRUE(testx11::waitUntil([&] { return done; }, kTalkJobTimeout));
  ASSERT_TRUE(result);

  // The note panel's strip shows the talk as the job handed it over.
  TalkStrip strip;
  strip.set(*result);
  const std::vector<TalkMoment> moments = result->keptMoments();
  ASSERT_FALSE(moments.empty());
  const TalkMoment moment = moments[0];
  ASSERT_GE(moment.t, 5.0) << "the click's moment starts where the click was";
  const QString span = clock(moment.t) + QStringLiteral("\u2013") + clock(moment.end);
  ASSERT_FALSE(strip.rows.empty());
  EXPECT_TRUE(strip.rows[0]->headText().startsWith(span)) << strip.rows[0]->headText().toStdString();

  // Saved with its video, as the panel saves it: the summary, then the kesp.
  QJsonObject body{{"text", "The button does nothing"}, {"status", "todo"}};
  EXPECT_FALSE(result->save(result->keptFrames(), true, body));
  EXPECT_TRUE(result->summary.contains(QStringLiteral("\n1. ") + clock(moment.t) + QLatin1Char('-') + clock(moment.end) +
                                       QStringLiteral("  ")))
      << result->summary.toStdString();
  ASSERT_TRUE(result->madeCut && result->madeCut->cut) << "the still start was not cut away";
  const std::vector<std::pair<double, double>> cut = result->madeCut->cut->ranges;
  std::vector<double> frameTimes;
  for (const int k : result->kept) frameTimes.push_back(result->frames[std::size_t(k)].t);
  ASSERT_FALSE(frameTimes.empty());

  liveboard::LiveHome home;
  ASSERT_TRUE(home.ready());
  const auto saved = home.save(body);
  ASSERT_TRUE(saved) << home.board.process.log().toStdString();
  const qint64 id = saved->value("id").toInteger();
  const auto list = home.board.call("/__notes/p/" + home.project + "/list");
  ASSERT_TRUE(list);
  std::optional<BNote> found;
  for (const QJsonValue& v : list->value("notes").toArray())
    if (v.toObject().value("id").toInteger() == id) found = BNote::parse(v.toObject());
  ASSERT_TRUE(found);
  const BNote n = *found;
  // The kesp carries the moments cut from the recording, its times on that cut.
  ASSERT_FALSE(n->more->moments.isEmpty());
  ASSERT_EQ(n->more->talkCut->size(), qsizetype(cut.size()));
  ASSERT_LT(n->more->moments[0].t + 1, moment.t);

  // The board's talk page: the storyboard's heading and Play, the keyframes,
  // the chapters of the recording.
  const BoardPlayersTexts::StoryRow row = BoardPlayersTexts::storyRow(n, 0, n->more->moments[0], false);
  const QStringList head = row.head.section(QStringLiteral(" \u00b7 "), 1).split(QLatin1Char('-'));
  ASSERT_EQ(head.size(), 2) << row.head.toStdString();
  EXPECT_TRUE(readsAs(head[0], talkClock, moment.t)) << row.head.toStdString();
  EXPECT_TRUE(readsAs(head[1], talkClock, moment.end)) << row.head.toStdString();
  EXPECT_TRUE(readsAs(row.playTip.section(QLatin1Char(' '), -1), talkClock, moment.t)) << row.playTip.toStdString();
  const auto chapters = BoardPlayersTexts::chapters(n);
  ASSERT_TRUE(chapters);
  EXPECT_TRUE(readsAs(chapters->second[0].time, talkClock, moment.t)) << chapters->second[0].time.toStdString();
  ASSERT_EQ(n->more->frames.size(), qsizetype(frameTimes.size()));
  for (qsizetype k = 0; k < n->more->frames.size(); ++k)
    EXPECT_TRUE(readsAs(BoardPlayersTexts::frameHead(n, n->more->frames[k], int(k), true).section(QLatin1Char(' '), -1),
                        talkClock, frameTimes[std::size_t(k)]))
        << k;

  // What an agent reads: the board's export and its command line.
  const auto exported = home.board.call("/__notes/p/" + home.project + "/export?ids=" + QString::number(id) + "&workflow=0");
  ASSERT_TRUE(exported);
  QProcess show;
  QProcessEnvironment env = testsupport::boardEnvironment(home.home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("KESP_BOARD_PORT"), QString::number(home.board.port));
  show.setProcessEnvironment(env);
  show.setWorkingDirectory(home.home.filePath(QStringLiteral("shop")));
  show.start(testsupport::boardProgram(), {QStringLiteral("show"), QString::number(id)});
  ASSERT_TRUE(show.waitForFinished(kCliTimeoutMs));
  const QString shown = QString::fromUtf8(show.readAllStandardOutput());
  for (const auto& [place, text] : {std::pair{"export", exported->value("text").toString()}, std::pair{"show", shown}}) {
    SCOPED_TRACE(place);
    const std::vector<double> times = timesAfter(text, QStringLiteral("Frame at "));
    ASSERT_EQ(times.size(), frameTimes.size()) << text.toStdString();
    for (std::size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(times[k], frameTimes[k], 0.011) << k;
    // The clip holds only stretches of the recording, named on the same clock.
    const std::vector<double> stretches = timesAfter(text, QStringLiteral("the recording's "));
    ASSERT_EQ(stretches.size(), 2 * cut.size()) << text.toStdString();
    for (std::size_t k = 0; k < cut.size(); ++k) {
      EXPECT_NEAR(stretches[2 * k], cut[k].first, 0.011) << k;
      EXPECT_NEAR(stretches[2 * k + 1], cut[k].second, 0.011) << k;
    }
  }
}
