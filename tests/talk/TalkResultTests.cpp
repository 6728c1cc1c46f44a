#include "TalkFixtures.h"

#include "talk/TalkResult.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace talkfixtures;

namespace {

TalkFrame framed(const QString& why, const QString& said = {}, const QString& note = {}) {
  TalkFrame f;
  f.why = why;
  f.said = said;
  f.note = note;
  return f;
}

TalkMoment momentShowing(std::vector<int> frames, const QString& said = {}) {
  TalkMoment m;
  m.frames = std::move(frames);
  m.said = said;
  return m;
}

}  // namespace

TEST(TalkResult, ClockWritesMinutesAndTwoDigitSeconds) {
  const std::vector<std::pair<double, QString>> table = {
      {0, "0:00"}, {59.9, "0:59"}, {61, "1:01"}, {3600, "60:00"}, {600.5, "10:00"}};
  for (const auto& [seconds, text] : table) EXPECT_EQ(clock(seconds), text) << seconds;
}

TEST(TalkResult, DecimalsAreThreePlacesReadBack) {
  const std::vector<std::pair<double, double>> table = {
      {12.5, 12.5}, {3.0004, 3}, {0.5, 0.5}, {1.23456, 1.235}, {-0.0001, 0}, {60.0, 60}};
  for (const auto& [value, written] : table) EXPECT_EQ(talkDecimal(value), written) << value;
  EXPECT_FALSE(std::signbit(talkDecimal(-0.0001)));
}

TEST(TalkResult, CaptionAndRoleFollowTheFramesReason) {
  struct Case {
    TalkFrame frame;
    QString caption;
    QString role;
  };
  const std::vector<Case> table = {
      {framed("talk"), "said", "as said"},
      {framed("talk", "open it"), "said: open it", "as said"},
      {framed("click", "this one", "Save at x 0.10, y 0.20"), "Save at x 0.10, y 0.20: this one", "pointed"},
      {framed("drag"), "the screen", "pointed"},
      {framed("ink", "", "circled x 0.1-0.2"), "circled x 0.1-0.2", "drawn"},
      {framed("after", "still said"), "the screen", "after"},
      {framed("after", "x", "as it moved"), "as it moved", "after"},
      {framed("change"), "the screen", "screen changed"},
      {framed("start"), "the screen", "the screen"},
  };
  for (const Case& c : table) {
    EXPECT_EQ(c.frame.caption(), c.caption) << c.frame.why.toStdString();
    EXPECT_EQ(TalkResult::role(c.frame), c.role) << c.frame.why.toStdString();
  }
}

TEST(TalkResult, KeptMomentsRenumberFramesIntoTheKeepList) {
  TalkResult r;
  r.frames.resize(5);
  r.moments = {momentShowing({0, 1}), momentShowing({1, 2}), momentShowing({3}), momentShowing({4})};
  r.kept = {1, 2, 4};
  r.left = {3};

  const auto kept = r.keptMoments();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].frames, (std::vector<int>{0}));  // frame 1 is the first kept
  EXPECT_EQ(kept[1].frames, (std::vector<int>{0, 1}));
  // The third moment lost all its frames from `kept` but still counts.
  EXPECT_EQ(r.keptFrames(), (std::vector<int>{0, 1, 2, 3}));

  r.kept.clear();
  r.left.clear();
  EXPECT_TRUE(r.keptMoments().empty());
}

TEST(TalkResult, SilentOnlyForAShortTalkOfPlainPointing) {
  TalkPick plainPick = click(1, {10, 10});
  TalkPick casualPick = plainPick;
  casualPick.casual = true;
  struct Case {
    double seconds;
    int words;
    std::vector<TalkPick> picks;
    bool silent;
  };
  const std::vector<Case> table = {
      {7.9, 0, {casualPick}, false},
      {7.9, 0, {plainPick}, true},
      {8.0, 0, {plainPick}, false},
      {7.9, 1, {plainPick}, false},
      {std::numeric_limits<double>::quiet_NaN(), 0, {}, false},
  };
  for (const Case& c : table) {
    TalkResult r;
    r.seconds = c.seconds;
    r.words = c.words;
    r.picks = c.picks;
    EXPECT_EQ(r.silent(), c.silent) << c.seconds << " " << c.words;
  }
}

TEST(TalkResult, TitleTakesTheFirstWordingOfAKeptMoment) {
  TalkResult r;
  r.frames.resize(3);
  r.kept = {0, 1, 2};
  r.moments = {momentShowing({0}, "left out"), momentShowing({1}, "said first"), momentShowing({2}, "said second")};
  r.left = {0};
  // An edited wording is used even when empty; the search goes on.
  r.moments[1].edited = QString();
  EXPECT_EQ(r.makeTitle(), "said second");

  r.moments[1].edited = QStringLiteral("my own words");
  EXPECT_EQ(r.makeTitle(), "my own words");
}

TEST(TalkResult, TitleFallsBackToTranscriptThenRecordingLine) {
  TalkResult r;
  r.seconds = 61.4;
  EXPECT_EQ(r.makeTitle(), "Recording on the screen, 1:01");

  r.sentences = {word(0, 1, "Hello there."), word(2, 3, "Second.")};
  EXPECT_EQ(r.makeTitle(), "Hello there. Second.");

  // Cut to 90 characters as a reader counts them, not bytes.
  QString longText;
  for (int i = 0; i < 100; ++i) longText += QStringLiteral("é");
  r.sentences = {word(0, 1, longText)};
  EXPECT_EQ(r.makeTitle(), longText.left(90));
  QString flags;
  for (int i = 0; i < 95; ++i) flags += QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");  // one flag, two code points
  r.sentences = {word(0, 1, flags)};
  EXPECT_EQ(r.makeTitle().size(), 90 * 4);
}

TEST(TalkResult, PicksContextKeepsPresentKeysAndWholeRectangles) {
  TalkPick a = click(1.23456, {1510, 220}, QStringLiteral("Save"));
  a.path = QStringLiteral("AXWindow > AXButton Save");
  a.count = 3;
  a.casual = true;
  TalkPick b = box(2, QRectF(1440.5, 10.49, 100.5, 20.4), {"one"});
  const QJsonArray out = TalkResult::picksContext({a, b}, QRectF(1440, 0, 1280, 800));
  ASSERT_EQ(out.size(), 2);
  const QJsonObject first = out[0].toObject();
  EXPECT_EQ(first.keys(), (QStringList{"axPath", "casual", "count", "kind", "label", "rect", "t"}));
  EXPECT_EQ(first["t"].toDouble(), 1.235);
  EXPECT_EQ(first["kind"].toString(), "element");
  EXPECT_EQ(first["rect"].toObject(), (QJsonObject{{"x", 50}, {"y", 200}, {"w", 40}, {"h", 40}}));
  const QJsonObject second = out[1].toObject();
  EXPECT_EQ(second.keys(), (QStringList{"items", "kind", "rect", "t"}));
  // Halves away from zero.
  EXPECT_EQ(second["rect"].toObject(), (QJsonObject{{"x", 1}, {"y", 10}, {"w", 101}, {"h", 20}}));
}
