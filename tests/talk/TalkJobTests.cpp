/*
 * Takes a recorded talk through the whole job and checks the result and the talk.json beside it. A
 * run gets the words, joins picture and voice into one movie, plans moments and frames, fills the
 * frames with pictures and writes the record. Services passed to the job stand in for speech
 * recognition and frame shooting, so a test can see what they are given and decide what they
 * return. Other tests leave out or break one of the recordings, and a few call a single step
 * directly.
 */
#include "TalkFixtures.h"
#include "TalkMediaFixtures.h"

#include "kesp/Context.h"
#include "platform/fake/FakeDesktop.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace talkfixtures;
using namespace talkmedia;

namespace {

// A file that is missing or cannot be parsed gives an empty object, so the caller's own checks
// fail instead of this helper.
QJsonObject readTalkJSON(const QString& dir) {
  QFile f(QDir(dir).filePath("talk.json"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

// A talk of 12.5 s on a second display at x 1440: a drawing, a click
// repeated three times, a region, a window change and a stretch in an editor.
TalkJob fixtureJob(const QString& dir) {
  TalkJob j;
  j.dir = dir;
  // Only the paths are set here. Each test creates the recordings it needs, and a path without a
  // file stands for a recording that is missing.
  j.video = QDir(dir).filePath("screen.mov");
  j.audio = QDir(dir).filePath("voice.m4a");
  // The voice began half a second before the movie, so times in `heard` are 0.5 s later than on
  // the movie's clock.
  j.audioOffset = -0.5;
  j.seconds = 12.5;
  j.displayFrame = QRectF(1440, 0, 1280, 800);
  j.strokes = {line(1, 1.8, {1500, 200}, {1700, 210})};
  TalkPick repeated = click(4, {1640, 400}, QStringLiteral("Save"));
  repeated.count = 3;
  // The fractions in the corner show which places talk.json rounds and which it keeps.
  TalkPick region = box(8, QRectF(1540.25, 100.5, 300, 200), {"one", "two"});
  j.picks = {repeated, region};
  j.changes = {change(6, "window", "Settings window"), change(10, "dialog", "Save dialog", QRectF(1600, 300, 400, 200))};
  j.appUse = {{9, 9.7, "Editor"}};
  // The words are on the voice's clock, and "um" is there to be cleaned away.
  j.heard = std::vector<TalkWord>{word(0.2, 0.4, "um"), word(0.6, 0.9, "this"), word(1.0, 1.3, "line")};
  j.hints = {"Save"};
  return j;
}

}  // namespace

TEST(TalkJob, SummaryLineGivesWholeSecondsAndOneDecimal) {
  EXPECT_EQ(TalkJob::summaryLine(12.5, 0.34, 3, 7, 1.26).toStdString(),
            "ostrevin: talk: 12 s recording, words in 0.3 s, 3 moments and 7 frames in 1.3 s");
}

TEST(TalkJob, TranscribeMovesWordsOntoTheMovieClock) {
  TalkJob j;
  j.audio = QStringLiteral("/talk/voice.m4a");
  // Moved by -0.5 the first word would run from -0.3 to -0.25, before the movie starts. It is
  // expected at 0 to 0.05, so it keeps a length.
  j.heard = std::vector<TalkWord>{word(0.2, 0.25, "early"), word(1, 1.5, "late")};
  j.hints = {"Save"};
  j.audioOffset = -0.5;
  j.heardAll = true;
  j.heardTo = 1.5;
  TalkJob::Services services;
  QStringList seen;
  services.engine = [] { return QStringLiteral("live"); };
  // The service returns the words just as they were heard, so a difference in the times can only
  // come from transcribe() itself. What it was given is kept as text and compared in one go.
  services.best = [&](const std::optional<QString>& audio, const std::optional<std::vector<TalkWord>>& heard,
                      bool heardAll, double heardTo, const QString& engine, const QStringList& hints) {
    seen = {audio.value_or(""), QString::number(heard ? heard->size() : 0), heardAll ? "all" : "part",
            QString::number(heardTo), engine, hints.join(',')};
    return *heard;
  };
  const auto words = j.transcribe(services);
  EXPECT_EQ(seen, (QStringList{"/talk/voice.m4a", "2", "all", "1.5", "live", "Save"}));
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].t, 0);
  EXPECT_EQ(words[0].end, 0.05);
  EXPECT_EQ(words[1], word(0.5, 1.0, "late"));

  // A transcript to take unchanged is neither transcribed nor moved.
  j.known = std::vector<TalkWord>{word(0.2, 0.3, "known")};
  // It takes whatever arguments come and fails the test as soon as it is called.
  services.best = [](auto&&...) -> std::vector<TalkWord> {
    ADD_FAILURE() << "transcribed a known transcript";
    return {};
  };
  EXPECT_EQ(j.transcribe(services), *j.known);
}

TEST(TalkJob, RunMuxesPlansAndWritesTalkJSON) {
  QTemporaryDir dir;
  // Both recordings must exist for this test, because it expects them to be joined and then
  // removed.
  ASSERT_TRUE(makeScreenMovie(dir.filePath("screen.mov"), 2) && makeVoice(dir.filePath("voice.m4a"), 2));
  const TalkJob j = fixtureJob(dir.path());
  TalkJob::Services services;
  services.engine = [] { return QStringLiteral("file"); };
  // Handing back the heard words keeps speech recognition out of the run.
  services.best = [](const auto&, const std::optional<std::vector<TalkWord>>& heard, bool, double, const auto&, const auto&) {
    return *heard;
  };

  const TalkResult r = j.run(services);

  // The muxed movie replaces the raw recordings.
  EXPECT_EQ(r.movie, dir.filePath("talk.mp4"));
  EXPECT_TRUE(QFile::exists(r.movie));
  EXPECT_FALSE(QFile::exists(dir.filePath("screen.mov")));
  EXPECT_FALSE(QFile::exists(dir.filePath("voice.m4a")));
  EXPECT_EQ(r.words, 2);  // the filler is cleaned away
  EXPECT_TRUE(r.voice);
  EXPECT_EQ(r.engine, "file");
  EXPECT_EQ(r.picks.size(), 2u);
  EXPECT_TRUE(r.left.isEmpty());
  // Every keyframe was grabbed from the movie (past its end, its last frame).
  EXPECT_FALSE(r.frames.empty());
  EXPECT_EQ(r.kept.size(), r.frames.size());
  EXPECT_FALSE(r.moments.empty());
  EXPECT_EQ(r.title, "This line");
  EXPECT_EQ(r.transcript(), "This line");

  const QJsonObject o = readTalkJSON(dir.path());
  // QJsonObject keeps its keys sorted, so this list is alphabetical whatever the order of writing.
  EXPECT_EQ(o.keys(), (QStringList{"app", "appUse", "changes", "display", "engine", "frames", "moments", "picks",
                                   "seconds", "strokes", "title", "url", "version", "words"}));
  // Without a snapshot the application reads "the screen", and title and address are empty texts
  // rather than missing keys.
  EXPECT_EQ(o["app"].toString(), "the screen");
  EXPECT_EQ(o["title"].toString(), "");
  EXPECT_EQ(o["url"].toString(), "");
  EXPECT_EQ(o["version"].toInt(), 2);
  EXPECT_EQ(o["engine"].toString(), "file");
  EXPECT_EQ(o["seconds"].toDouble(), 12.5);
  // Only the size is written. The display's origin is already taken off each place, so a reader
  // does not need it.
  EXPECT_EQ(o["display"].toObject(), (QJsonObject{{"h", 800}, {"w", 1280}}));
  EXPECT_EQ(o["appUse"].toArray()[0].toObject(), (QJsonObject{{"app", "Editor"}, {"t0", 9}, {"t1", 9.7}}));

  // Words on the movie's clock: 0.6 s into a voice that began 0.5 s early.
  const QJsonArray words = o["words"].toArray();
  ASSERT_EQ(words.size(), 2);
  EXPECT_EQ(words[0].toObject(), (QJsonObject{{"end", 0.4}, {"t", 0.1}, {"text", "This"}}));

  // Places relative to the recorded area.
  const QJsonObject stroke = o["strokes"].toArray()[0].toObject();
  // The display starts at x 1440, so 1500 becomes 60; y starts at 0 and stays.
  EXPECT_EQ(stroke["points"].toArray()[0].toObject(), (QJsonObject{{"x", 60}, {"y", 200}}));
  EXPECT_EQ(stroke["t0"].toDouble(), 1);
  EXPECT_EQ(stroke["t1"].toDouble(), 1.8);

  const QJsonArray picks = o["picks"].toArray();
  ASSERT_EQ(picks.size(), 2);
  const QJsonObject repeated = picks[0].toObject();
  // Values that were never set, such as the path, leave no key behind.
  EXPECT_EQ(repeated.keys(), (QStringList{"count", "kind", "label", "lastT", "point", "rect", "t"}));
  EXPECT_EQ(repeated["lastT"].toDouble(), 4);  // never repeated on record: its own time
  EXPECT_EQ(repeated["point"].toObject(), (QJsonObject{{"x", 200}, {"y", 400}}));
  const QJsonObject region = picks[1].toObject();
  // A region has its items and their rectangles where a click has count, label, lastT and point.
  EXPECT_EQ(region.keys(), (QStringList{"itemRects", "items", "kind", "rect", "t"}));
  // Item rectangles keep their decimals: 1540.25 + 2 - 1440 is 102.25.
  EXPECT_EQ(region["itemRects"].toArray()[0].toObject(), (QJsonObject{{"h", 16}, {"w", 30}, {"x", 102.25}, {"y", 102.5}}));
  // The pick's own rectangle is rounded to whole numbers: 100.25 becomes 100 and 100.5 becomes
  // 101.
  EXPECT_EQ(region["rect"].toObject(), (QJsonObject{{"h", 200}, {"w", 300}, {"x", 100}, {"y", 101}}));

  const QJsonArray changes = o["changes"].toArray();
  // A change without a place has no "rect" key.
  EXPECT_EQ(changes[0].toObject().keys(), (QStringList{"kind", "t", "what"}));
  EXPECT_EQ(changes[1].toObject()["rect"].toObject(), (QJsonObject{{"h", 200}, {"w", 400}, {"x", 160}, {"y", 300}}));

  // Frames count from 1; moments name them from 0.
  const QJsonArray frames = o["frames"].toArray();
  const QJsonArray moments = o["moments"].toArray();
  ASSERT_EQ(std::size_t(frames.size()), r.frames.size());
  ASSERT_EQ(std::size_t(moments.size()), r.moments.size());
  // The checks below read the first entry, so the test must stop here when there is none.
  ASSERT_FALSE(frames.isEmpty());
  EXPECT_EQ(frames[0].toObject().keys(), (QStringList{"crop", "n", "said", "t", "why"}));
  EXPECT_EQ(frames[0].toObject()["n"].toInt(), 1);
  EXPECT_EQ(frames[0].toObject()["said"].toString(), r.frames[0].caption());
  EXPECT_EQ(moments[0].toObject()["frames"].toArray()[0].toInt(), 0);
  for (qsizetype i = 0; i < moments.size(); ++i) {
    const QJsonObject m = moments[i].toObject();
    const TalkMoment& expected = r.moments[std::size_t(i)];
    // Each moment carries the same nine keys.
    EXPECT_EQ(m.keys(), (QStringList{"did", "end", "frames", "kind", "marked", "marks", "pointed", "said", "t"}));
    EXPECT_EQ(m["kind"].toString(), expected.kind);
    EXPECT_EQ(m["said"].toString(), expected.said);
    // Times are rounded when written, so the expected time goes through the same rounding before
    // it is compared.
    EXPECT_EQ(m["t"].toDouble(), talkDecimal(expected.t));
    EXPECT_EQ(m["end"].toDouble(), talkDecimal(expected.end));
    EXPECT_EQ(m["pointed"].toArray().size(), expected.pointed.size());
    EXPECT_EQ(m["did"].toArray().size(), expected.did.size());
    // The loop below uses one index for both lists, so a different length has to end the test
    // first.
    ASSERT_EQ(std::size_t(m["marks"].toArray().size()), expected.marks.size());
    for (qsizetype k = 0; k < m["marks"].toArray().size(); ++k) {
      const QJsonObject mark = m["marks"].toArray()[k].toObject();
      EXPECT_EQ(mark.keys(), (QStringList{"end", "n", "said", "t", "what"}));
      EXPECT_EQ(mark["n"].toInt(), expected.marks[std::size_t(k)].n);
    }
  }
}

TEST(TalkJob, AFailedOrMissingScreenMovieStillGivesATalk) {
  // A screen movie that cannot be read: the raw files stay and are the movie.
  QTemporaryDir dir;
  QFile broken(dir.filePath("screen.mov"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  // The file exists but holds no movie, so joining fails, unlike below, where there is no file at
  // all.
  broken.write("not a movie");
  broken.close();
  TalkJob j = fixtureJob(dir.path());
  j.audio.reset();
  TalkResult r = j.run();
  EXPECT_EQ(r.movie, dir.filePath("screen.mov"));
  EXPECT_TRUE(QFile::exists(dir.filePath("screen.mov")));
  EXPECT_FALSE(QFile::exists(dir.filePath("talk.mp4")));
  // The record still has heard words, but without an audio file the talk does not count as having
  // a voice.
  EXPECT_FALSE(r.voice);
  EXPECT_FALSE(readTalkJSON(dir.path()).isEmpty());

  // No screen movie at all: the movie is the muxed name, which does not exist.
  QTemporaryDir empty;
  j = fixtureJob(empty.path());
  j.heard.reset();
  // An empty list is not the same as no list: it says the transcript is known and has no words, so
  // nothing is transcribed.
  j.known = std::vector<TalkWord>{};
  j.audio.reset();
  r = j.run();
  EXPECT_EQ(r.movie, empty.filePath("talk.mp4"));
  EXPECT_FALSE(QFile::exists(r.movie));
  EXPECT_TRUE(r.voice);  // a transcript was given to take unchanged
  EXPECT_EQ(r.words, 0);
  EXPECT_TRUE(r.sentences.empty());
  const QJsonObject o = readTalkJSON(empty.path());
  EXPECT_TRUE(o["words"].toArray().isEmpty());
  // The picks come from the record and not from the movie, so they are saved without one.
  EXPECT_EQ(o["picks"].toArray().size(), 2);
}

TEST(TalkJob, AShootingServiceFillsTheFrames) {
  QTemporaryDir dir;
  TalkJob j = fixtureJob(dir.path());
  j.audio.reset();
  TalkJob::Services services;
  QString shotMovie;
  // The plan comes by reference, and the pictures put into its frames are what the run goes on
  // with.
  services.shoot = [&](const QString& movie, TalkJob::Plan& plan) {
    shotMovie = movie;
    // Numbering moves the shots out of the moments into plan.frames, so it has to come before a
    // frame is filled.
    TalkJob::numberShots(plan);
    plan.frames[0].image = QImage(4, 4, QImage::Format_RGB32);
    plan.frames[0].crop = QImage(2, 2, QImage::Format_RGB32);
  };
  const TalkResult r = j.run(services);
  EXPECT_EQ(shotMovie, dir.filePath("talk.mp4"));
  // Only frame 0 was given a picture, and frames without one are not kept.
  EXPECT_EQ(r.kept, (std::vector<int>{0}));
  EXPECT_TRUE(readTalkJSON(dir.path())["frames"].toArray()[0].toObject()["crop"].toBool());
}

TEST(TalkJob, NumberingKeepsAtMostFortyFrames) {
  TalkJob::Plan plan;
  for (int i = 0; i < 15; ++i) {
    TalkMoment m;
    // 15 moments of 3 shots make 45, five more than fit.
    m.shots.resize(3);
    plan.moments.push_back(m);
  }
  TalkJob::numberShots(plan);
  EXPECT_EQ(plan.frames.size(), 40u);
  // The 13 moments before this one use up frames 0 to 38, so it gets just number 39 and the last
  // moment gets none.
  EXPECT_EQ(plan.moments[13].frames, (std::vector<int>{39}));
  EXPECT_TRUE(plan.moments[14].frames.empty());
  EXPECT_EQ(plan.frames[39].moment, 13);
  // Shots are cleared from every moment, also where they went over the limit.
  for (const TalkMoment& m : plan.moments) EXPECT_TRUE(m.shots.empty());
}

TEST(TalkJob, ATalkWithoutVoiceIsPictureOnly) {
  QTemporaryDir dir;
  ASSERT_TRUE(makeScreenMovie(dir.filePath("screen.mov"), 1));
  TalkJob j = fixtureJob(dir.path());
  j.audio.reset();
  j.heard.reset();
  const TalkResult r = j.run();
  EXPECT_EQ(r.movie, dir.filePath("talk.mp4"));
  EXPECT_FALSE(r.voice);
  EXPECT_EQ(r.words, 0);
  EXPECT_FALSE(QFile::exists(dir.filePath("screen.mov")));
  const auto all = streams(r.movie);
  // No silent audio track is added; the picture is the only stream.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].type, "video");
}

TEST(TalkJob, TalkJSONNamesTheSnapshotsApplicationWindowAndPage) {
  platform::fake::ScopedFakeDesktop fake;
  constexpr std::int32_t kPid = 5150;
  const platform::RunningApp editor{kPid, "Editor", "org.example.Editor", true, {}};
  fake.desktop.addApp(editor);
  TalkJob j = job(3);
  j.snap = Snap::make(editor);
  // The title is set by hand, so the expected text does not depend on what making the snapshot
  // finds.
  j.snap->title = QStringLiteral("Doc — Editor");
  // Called directly with nothing in it, so no folder, movie or run is needed.
  const QJsonObject withoutPage = j.talkJSON({}, {}, QString());
  EXPECT_EQ(withoutPage["app"].toString(), "Editor");
  EXPECT_EQ(withoutPage["title"].toString(), "Doc — Editor");
  // With no page in the snapshot the key is still there, holding an empty text.
  EXPECT_EQ(withoutPage["url"].toString(), "");
  j.snap->url = QStringLiteral("https://example.org/a/b");
  EXPECT_EQ(j.talkJSON({}, {}, QString())["url"].toString(), "https://example.org/a/b");

  TalkResult r;
  r.snap = j.snap;
  r.seconds = 75;
  // With no words to take a title from, it is made of the application's name and the length: 75 s
  // is 1:15.
  EXPECT_EQ(r.makeTitle(), "Recording on Editor, 1:15");
}
