#include "TalkFixtures.h"
#include "TalkNumberedMovie.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace talkmedia;

namespace {

QImage picture(QColor colour) {
  QImage img(320, 180, QImage::Format_RGB32);
  img.fill(colour);
  return img;
}

TalkFrame frame(double t, int moment) {
  TalkFrame f;
  f.t = t;
  f.why = QStringLiteral("talk");
  f.said = QStringLiteral("look");
  f.moment = moment;
  f.image = picture(Qt::darkGray);
  return f;
}

TalkMoment moment(double t, double end, std::vector<int> frames) {
  TalkMoment m;
  m.t = t;
  m.end = end;
  m.said = QStringLiteral("this one");
  m.frames = std::move(frames);
  return m;
}

// A silent talk (no words, 5 s, nothing casual) with `count` frames, one moment each.
TalkResult silentTalk(const QString& dir, int count) {
  TalkResult r;
  r.dir = dir;
  r.seconds = 5;
  r.movie = QDir(dir).filePath("talk.mp4");
  for (int i = 0; i < count; ++i) {
    r.frames.push_back(frame(i + 0.5, i));
    r.moments.push_back(moment(i, i + 1, {i}));
  }
  TalkPick p;
  p.rect = QRectF(10, 10, 20, 20);
  r.picks = {p};
  r.sentences = {{1, 2, "hm"}};
  return r;
}

QJsonObject shotBody() {
  return QJsonObject{{"text", "note"},
                     {"image", "data:image/jpeg;base64,c2hvdA=="},
                     {"clip", "data:video/mp4;base64,AAAA"},
                     {"clipSheet", "data:image/jpeg;base64,c2hlZXQ="},
                     {"context", QJsonObject{{"bundleId", "org.example"}}}};
}

}  // namespace

TEST(TalkResultSave, EstimatesTheSizeOfJSONText) {
  const std::pair<QJsonValue, qint64> cases[] = {
      {QJsonValue("abc"), 5},
      {QJsonValue(QString::fromUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")), 9 + 2},  // 2 + 3 + 4 bytes
      {QJsonValue(QJsonObject{{"k", "v"}}), 2 + 1 + 3 + 4},
      {QJsonValue(QJsonArray{1, "x"}), 2 + 17 + 4},
      {QJsonValue(true), 16},
  };
  for (const auto& [value, size] : cases) EXPECT_EQ(estimatedJSONSize(value), size);
}

TEST(TalkResultSave, ASilentTalkWithOneFrameIsAPlainPicture) {
  QTemporaryDir dir;
  TalkResult r = silentTalk(dir.path(), 1);
  ASSERT_TRUE(r.silent());
  QJsonObject body = shotBody();
  EXPECT_FALSE(r.save({0}, true, body));
  EXPECT_TRUE(body.value("image").toString().startsWith("data:image/jpeg;base64,"));
  EXPECT_NE(body.value("image").toString(), "data:image/jpeg;base64,c2hvdA==");
  for (const char* gone : {"clipSheet", "clip", "frames", "moments", "transcript"}) EXPECT_FALSE(body.contains(gone)) << gone;
  const QJsonObject context = body.value("context").toObject();
  EXPECT_EQ(context.value("bundleId").toString(), "org.example");
  EXPECT_EQ(context.value("talk").toObject().value("silent"), QJsonValue(true));
  EXPECT_EQ(context.value("talk").toObject().value("frames"), QJsonValue(1));
}

TEST(TalkResultSave, ASilentTalkWithTwoFramesHasFramesButNoTranscriptOrClip) {
  QTemporaryDir dir;
  TalkResult r = silentTalk(dir.path(), 2);
  QJsonObject body = shotBody();
  EXPECT_FALSE(r.save({0, 1}, true, body));
  EXPECT_EQ(body.value("frames").toArray().size(), 2);
  EXPECT_EQ(body.value("moments").toArray().size(), 2);
  EXPECT_FALSE(body.contains("transcript"));
  EXPECT_FALSE(body.contains("clip"));
  // The screenshot stays the picture; the contact sheet goes beside it.
  EXPECT_EQ(body.value("image").toString(), "data:image/jpeg;base64,c2hvdA==");
  EXPECT_TRUE(body.value("clipSheet").toString().startsWith("data:image/jpeg;base64,"));
  const QJsonObject frame0 = body.value("frames").toArray().at(0).toObject();
  EXPECT_EQ(frame0.value("said").toString(), "said: look");
  EXPECT_EQ(frame0.value("moment"), QJsonValue(0));
  EXPECT_EQ(frame0.value("t"), QJsonValue(0.5));
  EXPECT_FALSE(body.value("context").toObject().value("talk").toObject().contains("silent"));
}

TEST(TalkResultSave, MarksAreRenumberedAndAnEditedWordingReplacesThem) {
  QTemporaryDir dir;
  TalkResult r = silentTalk(dir.path(), 2);
  r.words = 3;
  r.moments[0].marks = {};
  TalkMark four{4, 0.2, 0.4, "circled", "here", {}, {}, true};
  TalkMark seven{7, 0.5, 0.6, "clicked", "there", {}, {}, false};
  r.moments[1].marks = {four, seven};
  r.moments[1].marked = "look [4] and [7], not [47]";
  QJsonObject body;
  r.save({0, 1}, false, body);
  const QJsonObject m1 = body.value("moments").toArray().at(1).toObject();
  EXPECT_EQ(m1.value("marked").toString(), "look [1] and [2], not [47]");
  const QJsonArray marks = m1.value("marks").toArray();
  ASSERT_EQ(marks.size(), 2);
  EXPECT_EQ(marks.at(0).toObject().value("n"), QJsonValue(1));
  EXPECT_EQ(marks.at(1).toObject().value("n"), QJsonValue(2));
  EXPECT_EQ(marks.at(1).toObject().value("said").toString(), "there");
  EXPECT_FALSE(body.value("moments").toArray().at(0).toObject().contains("marks"));
  EXPECT_EQ(body.value("transcript").toArray().size(), 1);

  r.moments[1].edited = QStringLiteral("my words");
  body = {};
  r.save({0, 1}, false, body);
  const QJsonObject edited = body.value("moments").toArray().at(1).toObject();
  EXPECT_EQ(edited.value("said").toString(), "my words");
  EXPECT_FALSE(edited.contains("marked"));
  EXPECT_EQ(edited.value("marks").toArray().at(0).toObject().value("said").toString(), "");
}

TEST(TalkResultSave, ClipSwitchAndTheSizeLimits) {
  QTemporaryDir dir;
  TalkResult r = silentTalk(dir.path(), 2);
  r.words = 2;
  r.seconds = 10;
  r.moments = {moment(0, 10, {0, 1})};  // no cut: the moment is the whole talk
  // A movie one byte over 30 MiB gives no clip, and says so.
  QFile big(r.movie);
  ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(31'457'281));
  big.close();
  QJsonObject body = shotBody();
  EXPECT_EQ(r.save({0, 1}, true, body), QString("recording's video left out: over 30 MB"));
  // The body keeps the clip it had; the talk's sheet replaces the old one.
  EXPECT_EQ(body.value("clip").toString(), "data:video/mp4;base64,AAAA");
  EXPECT_NE(body.value("clipSheet").toString(), "data:image/jpeg;base64,c2hlZXQ=");

  // With the switch off the Replay clip and its sheet go too.
  body = shotBody();
  body.remove("image");
  EXPECT_FALSE(r.save({0, 1}, false, body));
  EXPECT_FALSE(body.contains("clip"));
  EXPECT_FALSE(body.contains("clipSheet"));
  EXPECT_TRUE(body.value("image").toString().startsWith("data:image/jpeg;base64,"));  // the contact sheet

  // A movie that fits goes along whole.
  ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(1000));
  big.close();
  body = shotBody();
  EXPECT_FALSE(r.save({0, 1}, true, body));
  EXPECT_EQ(body.value("clip").toString().size(), qsizetype(QString("data:video/mp4;base64,").size() + 1336));
  EXPECT_EQ(body.value("context").toObject().value("talk").toObject().value("seconds"), QJsonValue(10));
}

TEST(TalkResultSave, AnOversizedBodyLosesTheClipFirstThenPictures) {
  QTemporaryDir dir;
  TalkResult r = silentTalk(dir.path(), 2);
  r.words = 2;
  r.seconds = 10;
  r.moments = {moment(0, 10, {0, 1})};
  QFile movie(r.movie);
  ASSERT_TRUE(movie.open(QIODevice::WriteOnly) && movie.resize(15'000'000));  // 20 MB as Base64
  movie.close();
  const QString filler(41'000'000, QLatin1Char('A'));

  QJsonObject body = shotBody();
  body.insert("imageFull", filler);
  EXPECT_EQ(r.save({0, 1}, true, body), QString("recording's video left out: the kesp was over 60 MB"));
  EXPECT_FALSE(body.contains("clip"));
  EXPECT_TRUE(body.contains("imageFull"));

  // Still too large without the clip: the pictures go in turn, and the sentence stays the video's.
  body = shotBody();
  body.insert("imageFull", filler);
  body.insert("mediaFrame", filler);
  EXPECT_EQ(r.save({0, 1}, true, body), QString("recording's video left out: the kesp was over 60 MB"));
  EXPECT_FALSE(body.contains("clip"));
  EXPECT_FALSE(body.contains("imageFull"));
  EXPECT_TRUE(body.contains("mediaFrame"));
  EXPECT_TRUE(body.contains("frames"));
}
