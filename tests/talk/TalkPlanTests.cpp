/*
 * Gives TalkJob's plan made-up strokes, picks, app use and timed words, and checks the moments it
 * groups them into, with their shots, marks and texts. No media is needed, as the times are plain
 * numbers in seconds. Several tests plan once, change a single value in the job or the words and
 * plan again, so the difference between the two results shows the rule at work.
 */
#include "TalkFixtures.h"

#include <gtest/gtest.h>

using namespace talkfixtures;

TEST(TalkPlan, AnEmptyTalkIsOneStartMoment) {
  // The shot is taken 0.15 s before the end but never before 0.1: 12 gives 11.85, while 0.1 and 0
  // both end up at 0.1.
  for (const auto& [seconds, frameAt] : std::vector<std::pair<double, double>>{{12, 11.85}, {0.1, 0.1}, {0, 0.1}}) {
    const auto plan = job(seconds).plan({});
    ASSERT_EQ(plan.moments.size(), 1u);
    const TalkMoment& m = plan.moments[0];
    EXPECT_EQ(m.kind, "start");
    EXPECT_EQ(m.t, 0);
    EXPECT_EQ(m.end, seconds);
    ASSERT_EQ(m.shots.size(), 1u);
    EXPECT_DOUBLE_EQ(m.shots[0].t, frameAt);
    EXPECT_EQ(m.shots[0].why, "start");
    EXPECT_TRUE(plan.frames.empty());
  }
}

TEST(TalkPlan, WordsAloneMakeTalkMoments) {
  // Two words, a 2.5 s pause, five more: the short group joins the next.
  const auto words = said(0, "hello there") + said(3.2, "this is the whole thing");
  const auto plan = job(10).plan(words);
  ASSERT_EQ(plan.moments.size(), 1u);
  const TalkMoment& m = plan.moments[0];
  EXPECT_EQ(m.kind, "talk");
  EXPECT_EQ(m.said, "hello there this is the whole thing");
  EXPECT_TRUE(m.words.empty());
  EXPECT_EQ(m.t, 0);
  EXPECT_DOUBLE_EQ(m.end, words.back().end);
  ASSERT_EQ(m.shots.size(), 1u);
  EXPECT_DOUBLE_EQ(m.shots[0].t, 1.5);  // 40 % in, at most 1.5 s after the start
  EXPECT_EQ(m.marked, "");

  // Four words on each side of the pause are enough for two moments, unlike the two words above.
  const auto two = job(20).plan(said(0, "one thing said here") + said(5, "and another thing here"));
  EXPECT_EQ(kinds(two.moments), (QStringList{"talk", "talk"}));
}

TEST(TalkPlan, PicksMadeWhileDrawingAreDropped) {
  const TalkStroke s = line(1, 2, {100, 100}, {300, 100});
  TalkJob j = job(10);
  j.strokes = {s};
  // The stroke ends at 2. A pick 0.05 s later still counts as part of the drawing and is dropped;
  // the one at 2.2 below is kept.
  j.picks = {click(2.05, {300, 100})};
  auto plan = j.plan({});
  ASSERT_EQ(plan.moments.size(), 1u);
  EXPECT_EQ(plan.moments[0].kind, "ink");

  j.picks = {click(2.2, {300, 100}, QStringLiteral("OK"))};
  plan = j.plan({});
  ASSERT_EQ(plan.moments.size(), 1u);
  const TalkMoment& m = plan.moments[0];
  EXPECT_EQ(m.kind, "click");
  ASSERT_EQ(m.shots.size(), 1u);
  EXPECT_TRUE(m.shots[0].drew);
  // The shot comes 0.03 s after the click at 2.2.
  EXPECT_DOUBLE_EQ(m.shots[0].t, 2.23);
  // The stroke's box runs from x 100 to 300 at y 100. The click's point widened by 20 covers 280
  // to 320 by 80 to 120, and the two together give this rectangle.
  EXPECT_EQ(m.shots[0].focus, QRectF(100, 80, 220, 40));
  EXPECT_EQ(m.shots[0].note, m.pointed.front());
  // One mark is the stroke's and one the click's, as both share this moment.
  ASSERT_EQ(m.marks.size(), 2u);
  EXPECT_EQ(m.marks[0].n, 1);
  EXPECT_EQ(m.marks[1].n, 2);
}

TEST(TalkPlan, EventSpeechStartsAtItsPhrase) {
  // The phrase before the click begins after a 2.1 s pause: earlier words are their own moment.
  const auto words = said(0, "early words here") + said(3.2, "and now this button");
  TalkJob j = job(10);
  j.picks = {click(4.9, {500, 250}, QStringLiteral("Go"))};
  const auto plan = j.plan(words);
  ASSERT_EQ(plan.moments.size(), 2u);
  EXPECT_EQ(plan.moments[0].kind, "talk");
  EXPECT_EQ(plan.moments[0].said, "early words here");
  EXPECT_EQ(plan.moments[1].kind, "click");
  EXPECT_EQ(plan.moments[1].said, "and now this button");
  // The moment begins with the first word of its phrase, not with the click at 4.9.
  EXPECT_DOUBLE_EQ(plan.moments[1].t, 3.2);
  EXPECT_EQ(plan.moments[1].words.size(), 4u);
  EXPECT_EQ(plan.moments[1].beats.size(), 1u);
}

TEST(TalkPlan, LeadSpeechRunningIntoTheFirstEventIsItsOwn) {
  TalkJob j = job(10);
  j.picks = {click(3.5, {500, 250}, QStringLiteral("Go"))};
  // No pause of 1.5 s: all of it goes to the click, back to the first word.
  auto plan = j.plan(said(0, "early words here.") + said(1.5, "and now"));
  ASSERT_EQ(plan.moments.size(), 1u);
  EXPECT_EQ(plan.moments[0].said, "early words here. and now");
  EXPECT_EQ(plan.moments[0].t, 0);

  // Back to the last pause of at least 1.5 s only.
  j.picks[0].t = 4.0;
  plan = j.plan(said(0, "before") + said(2.0, "early words"));
  ASSERT_EQ(plan.moments.size(), 2u);
  EXPECT_EQ(plan.moments[0].said, "before");
  EXPECT_EQ(plan.moments[1].said, "early words");
  // The pause before 2.0 ends the search backwards, so "before" stays a moment of its own.
  EXPECT_EQ(plan.moments[1].t, 2.0);
}

TEST(TalkPlan, SilentClicksFoldWhenTheSameAndMergeWhenNot) {
  TalkJob j = job(20);
  // Different labels keep the picks apart, but both read "button Save".
  j.picks = {click(1, {500, 250}, QStringLiteral("AXButton Save")), click(3, {500, 250}, QStringLiteral("button Save"))};
  auto plan = j.plan({});
  ASSERT_EQ(plan.moments.size(), 1u);
  // The second click adds no shot or mark; it only stretches the moment and the first mark to its
  // own time, 3.
  EXPECT_EQ(plan.moments[0].end, 3);
  // The point (500, 250) reads as 0.50 and 0.50, so places are given as shares of an area 1000 by
  // 500.
  EXPECT_EQ(plan.moments[0].pointed, QStringList{"button Save at x 0.50, y 0.50"});
  EXPECT_EQ(plan.moments[0].shots.size(), 1u);
  ASSERT_EQ(plan.moments[0].marks.size(), 1u);
  EXPECT_EQ(plan.moments[0].marks[0].t1, 3);

  // Now the texts differ: the clicks still share a moment, but each keeps its own line, shot and
  // mark.
  j.picks[1].label = QStringLiteral("Cancel");
  plan = j.plan({});
  ASSERT_EQ(plan.moments.size(), 1u);
  EXPECT_EQ(plan.moments[0].pointed.size(), 2);
  EXPECT_EQ(plan.moments[0].shots.size(), 2u);
  EXPECT_EQ(plan.moments[0].marks.size(), 2u);

  // Too far apart for either.
  j.picks[1].t = 6;
  // The clicks are now 5 s apart instead of 2.
  EXPECT_EQ(j.plan({}).moments.size(), 2u);
}

TEST(TalkPlan, SpokenMomentsMergeUnlessASentenceEnded) {
  TalkJob j = job(20);
  j.picks = {click(1, {100, 100}, QStringLiteral("A")), click(3, {900, 400}, QStringLiteral("B"))};
  // First moment said "look here." (ending 1.9), second starts at 2.7.
  auto words = std::vector<TalkWord>{word(0.9, 1.2, "look"), word(1.3, 1.9, "here."), word(2.7, 3.0, "then"),
                                     word(3.1, 3.4, "this")};
  // The gap between the two is only 2.7 - 1.9 = 0.8 s, so the full stop after "here" is all that
  // keeps them apart.
  auto plan = j.plan(words);
  EXPECT_EQ(plan.moments.size(), 2u);
  words[1].text = QStringLiteral("here");
  plan = j.plan(words);
  ASSERT_EQ(plan.moments.size(), 1u);
  EXPECT_EQ(plan.moments[0].said, "look here then this");
  EXPECT_EQ(plan.moments[0].marks.size(), 2u);
  // A mark stands before the word being said at its click, or else before the next one. At 1
  // "look" is being said; at 3 "then" has just ended, so [2] goes before "this".
  EXPECT_EQ(plan.moments[0].marked, "[1] look here then [2] this");
}

TEST(TalkPlan, MergingStopsAtThreeCandidates) {
  TalkJob j = job(30);
  // Clicks at 1, 3, 5, 7 and 9 are each close enough to merge with the one before. Only the limit
  // of three shots splits them into three and two.
  for (int i = 0; i < 5; ++i) j.picks.push_back(click(1 + 2 * i, {100.0 + 150 * i, 100}, QStringLiteral("B%1").arg(i)));
  const auto plan = j.plan({});
  ASSERT_EQ(plan.moments.size(), 2u);
  EXPECT_EQ(plan.moments[0].shots.size(), 3u);
  EXPECT_EQ(plan.moments[1].shots.size(), 2u);
  // Marks count on across moments.
  EXPECT_EQ(plan.moments[0].marks.back().n, 3);
  EXPECT_EQ(plan.moments[1].marks.front().n, 4);
}

TEST(TalkPlan, EqualPhraseStartsAreSpacedApart) {
  // Two picks at the same time: the second event starts 0.01 s after the
  // first, so a word in between belongs to the first.
  TalkJob j = job(30);
  j.picks = {click(5, {100, 100}, QStringLiteral("A")), click(5, {900, 400}, QStringLiteral("B"))};
  // The second event starts at 5.01, so the word at 5.005 falls before it and the one at 5.02
  // after it.
  const auto plan = j.plan({word(5.005, 5.01, "a."), word(5.02, 5.3, "b")});
  ASSERT_EQ(plan.moments.size(), 2u);
  EXPECT_EQ(plan.moments[0].said, "a.");
  EXPECT_EQ(plan.moments[1].said, "b");
}

TEST(TalkPlan, AppUseGoesToTheMomentItOverlapsMost) {
  TalkJob j = job(40);
  j.picks = {click(20, {100, 100}, QStringLiteral("A"))};
  j.appUse = {{5, 5.4, "Short"}, {1, 13.4, "Terminal"}, {19, 25, "Editor"}};
  const auto plan = j.plan({});
  ASSERT_EQ(plan.moments.size(), 1u);
  const TalkMoment& m = plan.moments[0];
  // Terminal's 12.4 s are written as 12 s, and its end at 13.4 as 0:13. The 0.4 s of "Short" are
  // too brief to be told.
  EXPECT_EQ(m.did, (QStringList{"used Terminal for 12 s (0:01-0:13)", "used Editor for 6 s (0:19-0:25)"}));
  // The editor's use runs on past the click at 20 and takes the moment's end with it.
  EXPECT_EQ(m.end, 25);
  // These are the ends of the uses that were told; the 5.4 of "Short" is not among them.
  EXPECT_EQ(m.appBack, (std::vector<double>{13.4, 25}));
}
