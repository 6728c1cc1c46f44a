/*
 * Runs the single steps of TalkJob that turn timed words, pointer picks and pen strokes into marks
 * with speech attached. The words are cleaned and the strokes and picks filtered; strokes and
 * picks are then grouped into events, speech is cut into sentences and thoughts, and the speech is
 * handed to marks and written out with their numbers. Each step gets hand-built input, so no test
 * needs another one's result. All times are seconds on one clock, and many cases sit just on
 * either side of a time limit.
 */
#include "TalkFixtures.h"

#include <gtest/gtest.h>

using namespace talkfixtures;

namespace {

// Words each starting `gap` after the previous one ends.
std::vector<TalkWord> spaced(const QStringList& texts, double gap) {
  // Each word lasts 0.3 s, so with a gap of 0.8 the words start at 0, 1.1, 2.2 and so on.
  std::vector<TalkWord> out;
  double t = 0;
  for (const QString& text : texts) {
    out.push_back({t, t + 0.3, text});
    t += 0.3 + gap;
  }
  return out;
}

// The number matters only where the text with mark numbers is written; other tests leave it at 0.
TalkMark mark(double t0, double t1, bool drawn, int n = 0) {
  TalkMark m;
  m.n = n;
  m.t0 = t0;
  m.t1 = t1;
  m.kesp = drawn;
  return m;
}

}  // namespace

TEST(TalkSpokenText, CleanDropsFillersAndStuttersAndKeepsSentenceEnds) {
  struct Case {
    QStringList in;
    double gap;
    QStringList out;
  };
  // A dropped word can leave its punctuation behind: "uh." turns "Okay," into "Okay.", and "Uhm?"
  // makes "next" a question. The two "yes" show that a repeat counts as a stutter only when it
  // follows closely: a pause of 0.8 s keeps both.
  const std::vector<Case> table = {
      {{"um", "so", "so", "the", "the."}, 0.3, {"So", "the."}},
      {{"Okay,", "uh."}, 0.3, {"Okay."}},
      {{"yes", "yes"}, 0.8, {"Yes", "yes"}},
      {{"yes", "—", "no"}, 0.3, {"Yes", "no"}},
      {{"done.", "next", "Uhm?"}, 0.3, {"Done.", "Next?"}},
      {{"stop.", "stop"}, 0.3, {"Stop.", "Stop"}},  // a word after a sentence end is no stutter
      {{"um", "uh"}, 0.3, {}},
  };
  for (const Case& c : table) {
    EXPECT_EQ(texts(TalkJob::clean(spaced(c.in, c.gap))), c.out) << c.in.join(' ').toStdString();
  }
}

TEST(TalkSpokenText, CleanKeepsTheTimesOfKeptWords) {
  const auto out = TalkJob::clean({word(1, 1.2, "uh"), word(1.5, 1.9, "hello")});
  ASSERT_EQ(out.size(), 1u);
  // The kept word stays at 1.5 to 1.9 and does not move up to the dropped word's start at 1; only
  // its first letter changes.
  EXPECT_EQ(out[0], word(1.5, 1.9, "Hello"));
}

TEST(TalkSpokenText, RealStrokesDropFalseStartsOnly) {
  const TalkStroke tick = line(0, 0.1, {0, 0}, {10, 0}, 2);
  const TalkStroke real = line(1.1, 1.6, {0, 0}, {100, 0});
  const TalkStroke shortQuick = line(5, 5.2, {0, 0}, {40, 0});
  const TalkStroke longQuick = line(8, 8.2, {0, 0}, {70, 0});

  // The tick ends at 0.1 and the real stroke begins at 1.1, so the tick is a false start and goes.
  // With the real stroke moved to 3.2 the wait is 3.1 s, and both stay.
  EXPECT_EQ(TalkJob::realStrokes({tick, real}).size(), 1u);
  TalkStroke lateReal = real;
  lateReal.t0 = 3.2;
  lateReal.t1 = 3.8;
  EXPECT_EQ(TalkJob::realStrokes({tick, lateReal}).size(), 2u);
  // Not real, but nothing real follows it: it stays.
  EXPECT_EQ(TalkJob::realStrokes({shortQuick}).size(), 1u);
  // A 40-point stroke in 0.2 s is not real (dropped before a real one); 70 points is.
  EXPECT_EQ(TalkJob::realStrokes({shortQuick, line(6, 6.5, {0, 0}, {100, 0})}).size(), 1u);
  // Only 0.8 s lie between these two, as close as in the dropped cases, so it is the 70 points of
  // length that keep the quick stroke.
  EXPECT_EQ(TalkJob::realStrokes({longQuick, line(9, 9.5, {0, 0}, {100, 0})}).size(), 2u);
}

TEST(TalkSpokenText, MatteringKeepsCasualPicksOnlyWhenAloneAndSpoken) {
  TalkPick plain = click(10, {100, 100});
  TalkPick casual = click(13, {300, 300});
  casual.casual = true;
  const auto spoken = std::vector<TalkWord>{word(14.5, 14.9, "here")};

  // The word comes 1.5 s after the casual pick, which would be soon enough; the plain click 3 s
  // before is what rules the pick out.
  EXPECT_EQ(TalkJob::mattering({plain, casual}, {}, spoken).size(), 1u);  // 3 s after a click
  TalkPick alone = casual;
  alone.t = 20;
  // Speech 1.5 s after the pick keeps it, while 2.5 s is too late. A stroke 3 s after it rules it
  // out even when the speech is in time.
  EXPECT_EQ(TalkJob::mattering({alone}, {}, {word(21.5, 21.8, "x")}).size(), 1u);
  EXPECT_TRUE(TalkJob::mattering({alone}, {}, {word(22.5, 23, "x")}).empty());
  EXPECT_TRUE(TalkJob::mattering({alone}, {line(23, 23.5, {0, 0}, {100, 0})}, {word(21.5, 21.8, "x")}).empty());
  // A pick that is not casual needs no speech at all.
  EXPECT_EQ(TalkJob::mattering({plain}, {}, {}).size(), 1u);
}

TEST(TalkSpokenText, EventsGiveInkToTheFollowingPickUnlessSpokenBetween) {
  const TalkPick p = click(10, {100, 100}, QStringLiteral("OK"));
  struct Case {
    double strokeEnd;
    std::vector<TalkWord> words;
    std::size_t events;
  };
  const std::vector<Case> table = {
      {3.5, {}, 2},                                                                   // 6.5 s before: its own drawing
      {9, {}, 1},                                                                     // 1 s before: the pick's
      {9, said(9.0, "one two three", 0.15, 0.05), 2},                                 // three words between
      {9, {word(9.2, 9.5, "there.")}, 2},                                             // a sentence end between
      {9, {word(9.2, 9.5, "there")}, 1},                                              // a word alone is no speech
  };
  for (const Case& c : table) {
    const TalkStroke s = line(c.strokeEnd - 0.5, c.strokeEnd, {0, 0}, {100, 0});
    const auto evs = TalkJob::events({p}, {s}, c.words);
    ASSERT_EQ(evs.size(), c.events) << c.strokeEnd;
    if (c.events == 1) {
      // The stroke runs from 8.5 to 9, so the joined event is anchored at 8.5, where the ink
      // began, but its time is the pick's 10.
      EXPECT_EQ(evs[0].anchor, s.t0);
      EXPECT_EQ(evs[0].t, 10);
      EXPECT_EQ(evs[0].strokes.size(), 1u);
    } else {
      // Ordered by anchor: the drawing began first.
      EXPECT_FALSE(evs[0].pick.has_value());
      EXPECT_EQ(evs[0].t, c.strokeEnd);
      EXPECT_TRUE(evs[1].strokes.empty());
    }
  }
}

TEST(TalkSpokenText, EventsFoldRepeatedClicksButNeverRegions) {
  // The clicks are 2 and 2.5 s apart and at most about 11 points from each other, so all three
  // fold into the first: t stays 1 while end and lastT move on to 5.5.
  std::vector<TalkPick> clicks = {click(1, {100, 100}, QStringLiteral("Save")), click(3, {110, 100}, QStringLiteral("Save")),
                                  click(5.5, {100, 105}, QStringLiteral("Save"))};
  auto evs = TalkJob::events(clicks, {}, {});
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].t, 1);
  EXPECT_EQ(evs[0].end, 5.5);
  EXPECT_EQ(evs[0].pick->count, 3);
  EXPECT_EQ(evs[0].pick->lastT, 5.5);

  // A different label, a far place or a region each break the fold.
  clicks[1].label = QStringLiteral("Cancel");
  // Changing the middle label breaks both joins. The outer two "Save" clicks are not folded across
  // the "Cancel" between them, hence three events and not two.
  EXPECT_EQ(TalkJob::events(clicks, {}, {}).size(), 3u);
  // The same rectangle twice, 1 s apart: clicks this close with one label would fold, but regions
  // stay separate.
  const TalkPick r1 = box(1, QRectF(0, 0, 50, 50));
  const TalkPick r2 = box(2, QRectF(0, 0, 50, 50));
  EXPECT_EQ(TalkJob::events({r1, r2}, {}, {}).size(), 2u);
}

TEST(TalkSpokenText, EventsJoinStrokesIntoDrawingsByTheirGaps) {
  const TalkStroke a = line(0, 1, {0, 0}, {100, 0});
  EXPECT_EQ(TalkJob::events({}, {a, line(4, 5, {0, 0}, {0, 100})}, {}).size(), 2u);  // 3 s apart
  const auto one = TalkJob::events({}, {a, line(3, 4, {0, 0}, {0, 100})}, {});         // 2 s apart
  ASSERT_EQ(one.size(), 1u);
  // A drawing is anchored where its first stroke starts, yet its time is where its last stroke
  // ends, so t and end are both 4. Folded clicks differ: they keep the time of the first one.
  EXPECT_EQ(one[0].anchor, 0);
  EXPECT_EQ(one[0].t, 4);
  EXPECT_EQ(one[0].end, 4);
  EXPECT_EQ(one[0].strokes.size(), 2u);
}

TEST(TalkSpokenText, SentencesSplitAtPausesAndSentenceEnds) {
  // The pause runs from the end of one word to the start of the next: 0.9 s still joins, and
  // exactly 1.0 s already splits.
  const auto joined = TalkJob::sentences({word(0, 1, "a"), word(1.9, 2.2, "b")});
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0], word(0, 2.2, "a b"));
  EXPECT_EQ(TalkJob::sentences({word(0, 1, "a"), word(2.0, 2.2, "b")}).size(), 2u);
  // Only 0.1 s of pause here, so the full stop alone makes the split.
  const auto done = TalkJob::sentences({word(0, 1, "Done."), word(1.1, 1.3, "next")});
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].text, "Done.");
  // Thoughts take a longer pause.
  EXPECT_EQ(TalkJob::thoughts({word(0, 1, "a"), word(2.5, 2.7, "b")}).size(), 1u);
  // A pause of 1.5 s stays within one thought; 2.0 s starts a new one.
  EXPECT_EQ(TalkJob::thoughts({word(0, 1, "a"), word(3.0, 3.2, "b")}).size(), 2u);
}

TEST(TalkSpokenText, GiveSplitsAThoughtAtANaturalBreakNearADrawing) {
  const auto words = said(1.0, "first this one is too big then the green button");
  // Words are 0.3 s long with 0.1 s between: 'green' starts at 1.0 + 8 × 0.4.
  const double green = words[8].t;
  // The second mark starts at 4.1, just before "green" at 4.2, but the cut falls before "the" at
  // 3.8, so that the phrase is not torn apart. The first mark ends before any speech and still
  // gets the opening words.
  const auto marks = TalkJob::give({mark(0.2, 0.8, true), mark(green - 0.1, green + 0.4, true)}, words);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].said, "first this one is too big then");
  EXPECT_EQ(marks[1].said, "the green button");
  EXPECT_EQ(marks[0].from, 1.0);
  EXPECT_EQ(marks[1].froms, (std::vector<double>{words[7].t}));
}

TEST(TalkSpokenText, GiveHandsTheWholeTranscriptToASingleMark) {
  const auto words = said(0, "all of this");
  // The mark lies seconds after the speech, so timing plays no part when there is just one. Its
  // from stays empty, as no part of the speech was matched to it.
  const auto one = TalkJob::give({mark(5, 6, false)}, words);
  EXPECT_EQ(one[0].said, "all of this");
  EXPECT_FALSE(one[0].from.has_value());
  EXPECT_TRUE(TalkJob::give({}, words).empty());
}

TEST(TalkSpokenText, GivePrefersDrawnMarksThenPointedThenTheLastBefore) {
  // Two thoughts far apart; the drawn mark overlaps the first, nothing the second.
  const auto words = said(0, "look here") + said(20, "and later");
  // The second mark is over long before 20, but of the two it started last, so the late words go
  // to it although it is not drawn.
  const auto marks = TalkJob::give({mark(0, 1, true), mark(1.5, 1.6, false)}, words);
  EXPECT_EQ(marks[0].said, "look here");
  // No mark overlaps the late thought: the last mark starting before it takes it.
  EXPECT_EQ(marks[1].said, "and later");
  EXPECT_EQ(marks[1].from, 20);
}

TEST(TalkSpokenText, MarkedTextPlacesMarkNumbersAmongTheWords) {
  const std::vector<TalkWord> words = {word(1, 1.5, "w1"), word(2, 2.5, "w2"), word(5.5, 6, "w3")};
  const auto marks = std::vector<TalkMark>{mark(2.0, 3, true, 1), mark(5.0, 6, true, 2)};
  // Without speech of its own a mark goes by its start time. Mark 1 starts at 2.0 exactly when w2
  // does, and on such a tie the number comes before the word.
  EXPECT_EQ(TalkJob::markedText(words, marks), "w1 [1] w2 [2] w3");
  // With fewer than two marks, or with no words, the result is empty and not the plain words.
  EXPECT_EQ(TalkJob::markedText(words, {marks[0]}), "");
  EXPECT_EQ(TalkJob::markedText({}, marks), "");
  // Marks with speech are placed at their speech; one after the last word trails.
  auto given = marks;
  // The speech time now wins over the mark's own 2.0, so number 1 moves ahead of w1.
  given[0].froms = {1.0};
  given[1].froms = {9.0};
  EXPECT_EQ(TalkJob::markedText(words, given), "[1] w1 w2 w3 [2]");
}
