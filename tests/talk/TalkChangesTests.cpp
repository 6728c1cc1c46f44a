/*
 * Checks how changes seen on the screen find their way into the moments of a talk. settle() first
 * merges changes that follow each other closely into one; addChanges() then adds a change to a
 * moment near it, as a line and perhaps a frame, makes a moment of its own for it, or drops it. It
 * works on the job's `changes` and edits the vector of moments it is given, so the tests build
 * that vector anew where an earlier call has altered it. Spoken words and clicks are passed in
 * separately, since they decide whether a change near a moment matters.
 */
#include "TalkFixtures.h"

#include <gtest/gtest.h>

using namespace talkfixtures;

namespace {

// Each frame gets the moment's kind as its reason, so for a click or a talk these frames do not
// count as change frames.
TalkMoment momentOf(const QString& kind, double t, double end, std::vector<double> shotTimes = {}) {
  TalkMoment m;
  m.kind = kind;
  m.t = t;
  m.end = end;
  for (double s : shotTimes) {
    TalkFrame f;
    f.t = s;
    f.why = kind;
    m.shots.push_back(f);
  }
  return m;
}

// A frame that counts towards the number of change frames a moment may hold.
TalkFrame changeShot(double t) {
  TalkFrame f;
  f.t = t;
  f.why = QStringLiteral("change");
  return f;
}

}  // namespace

// Three changes at 1, 1.5 and 2 s become one that lasts from 1 to 2. The window names it although
// a title came later, so weight goes before order, and the rectangle is taken from a change that
// has one.
TEST(TalkChanges, SettleNamesABurstByItsWeightiestChange) {
  const QRectF first(0, 0, 10, 10);
  auto settled = TalkJob::settle({change(1, "title", "t1", first), change(1.5, "window", "w"), change(2, "title", "t2")});
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].t, 1);
  EXPECT_EQ(settled[0].end, 2);
  EXPECT_EQ(settled[0].what, "w");
  EXPECT_EQ(settled[0].rect, first);  // the window change had no rectangle

  // A sheet outweighs a window in turn.
  settled = TalkJob::settle({change(1, "title", "t1"), change(1.5, "window", "w"), change(2, "sheet", "s")});
  EXPECT_EQ(settled[0].what, "s");

  // Equal weight: the later names it; its missing rectangle leaves the earlier one.
  settled = TalkJob::settle({change(1, "page", "p1", first), change(1.2, "title", "t")});
  EXPECT_EQ(settled[0].what, "t");
  EXPECT_EQ(settled[0].rect, first);

  // 1.5 s after the later of the previous change's time and end: separate.
  EXPECT_EQ(TalkJob::settle({change(1, "page", "a"), change(2.5, "page", "b")}).size(), 2u);
  EXPECT_EQ(TalkJob::settle({change(2.5, "page", "b"), change(1, "page", "a")})[0].what, "a");  // sorted by time
}

TEST(TalkChanges, NoChangesLeaveTheMomentsAlone) {
  std::vector<TalkMoment> moments = {momentOf("talk", 0, 5, {1})};
  job(10).addChanges(moments, {}, {});
  ASSERT_EQ(moments.size(), 1u);
  EXPECT_TRUE(moments[0].did.isEmpty());
}

// The moments at 1 to 2 s and 20 to 21 s are far from the change at 10 s, and no words or clicks
// are given, so a change can only become its own moment or vanish.
TEST(TalkChanges, QuietChangesBecomeMomentsOnlyWithWeightAndAlone) {
  struct Case {
    std::vector<TalkChange> changes;
    QStringList kinds;
  };
  // A focus change is too light for a moment; a title or a dialog is enough. Two dialogs 3 s apart
  // are too far from each other to merge, yet neither stands alone, so both are dropped.
  const std::vector<Case> table = {
      {{change(10, "focus", "focus moved")}, {"click", "click"}},
      {{change(10, "title", "Title changed")}, {"click", "change", "click"}},
      {{change(10, "dialog", "Save dialog")}, {"click", "change", "click"}},
      {{change(10, "dialog", "one"), change(13, "dialog", "two")}, {"click", "click"}},
  };
  for (const Case& c : table) {
    TalkJob j = job(30);
    j.changes = c.changes;
    std::vector<TalkMoment> moments = {momentOf("click", 1, 2, {1.03}), momentOf("click", 20, 21, {20.03})};
    j.addChanges(moments, {}, {});
    EXPECT_EQ(kinds(moments), c.kinds) << c.changes[0].what.toStdString();
    // Only the rows that gained a moment. It runs from the change to 0.6 s after it, and its
    // single frame is anchored at the time of the change, 10 s.
    if (moments.size() == 3) {
      const TalkMoment& m = moments[1];
      EXPECT_EQ(m.t, 10);
      EXPECT_DOUBLE_EQ(m.end, 10.6);
      EXPECT_EQ(m.did, QStringList{c.changes[0].what});
      ASSERT_EQ(m.shots.size(), 1u);
      EXPECT_EQ(m.shots[0].why, "change");
      EXPECT_EQ(m.shots[0].note, c.changes[0].what);
      EXPECT_EQ(m.shots[0].anchor, 10);
    }
  }
}

// The start moment spans the whole 10 s and so contains the change at 4 s, yet the change gets a
// moment of its own behind it.
TEST(TalkChanges, AStartMomentIsNeverAHostAndStaysFirst) {
  TalkJob j = job(10);
  j.changes = {change(4, "dialog", "Dialog opened")};
  std::vector<TalkMoment> moments = {momentOf("start", 0, 10, {9.85})};
  j.addChanges(moments, {}, {});
  EXPECT_EQ(kinds(moments), (QStringList{"start", "change"}));
}

// The click ends at 5 s and still takes in the change at 5.3 s. The line carries the time as 0:05,
// and the frame is taken 0.6 s after the change, at 5.9 s.
TEST(TalkChanges, AHostGetsALineAndAFrameWhenThereIsRoom) {
  TalkJob j = job(30);
  j.changes = {change(5.3, "window", "Window Settings")};
  const auto words = said(3, "now open settings");
  std::vector<TalkMoment> moments = {momentOf("click", 3, 5, {3.03})};
  j.addChanges(moments, words, {});
  ASSERT_EQ(moments.size(), 1u);
  EXPECT_EQ(moments[0].did, QStringList{"Window Settings (0:05)"});
  ASSERT_EQ(moments[0].shots.size(), 2u);
  EXPECT_DOUBLE_EQ(moments[0].shots[1].t, 5.9);

  // A shot within 0.5 s of the change's frame time blocks the frame, not the line.
  moments = {momentOf("click", 3, 5, {3.03, 5.5})};
  j.addChanges(moments, words, {});
  // The shot at 5.5 s is 0.4 s away from the frame time of 5.9 s.
  EXPECT_EQ(moments[0].did.size(), 1);
  EXPECT_EQ(moments[0].shots.size(), 2u);

  // Neither spoken nor pointed around it: nothing.
  moments = {momentOf("click", 3, 5, {3.03})};
  j.addChanges(moments, {}, {});
  EXPECT_TRUE(moments[0].did.isEmpty());

  // Pointed just before it counts too.
  j.addChanges(moments, {}, {click(4, {10, 10})});
  // The click at 4 s is 1.3 s before the change. The moment could be used again because the call
  // before left it without a line.
  EXPECT_EQ(moments[0].did.size(), 1);
}

// With two change frames present the change still gets its line, but the shots stay at three. With
// three change frames even the line is left out.
TEST(TalkChanges, AHostTakesAtMostTwoChangeFrames) {
  TalkJob j = job(30);
  j.changes = {change(5.3, "window", "third")};
  const auto words = said(3, "now open settings");
  TalkMoment two = momentOf("click", 3, 5, {3.03});
  two.shots.push_back(changeShot(3.5));
  two.shots.push_back(changeShot(4.2));
  std::vector<TalkMoment> moments = {two};
  j.addChanges(moments, words, {});
  EXPECT_EQ(moments[0].did.size(), 1);
  EXPECT_EQ(moments[0].shots.size(), 3u);

  TalkMoment three = two;
  three.shots.push_back(changeShot(4.6));
  moments = {three};
  j.addChanges(moments, words, {});
  EXPECT_TRUE(moments[0].did.isEmpty());
}

// The ten changes lie 5 s apart, from 2 to 47 s, so none merge and all fall within the one moment;
// the limit alone leaves eight lines.
TEST(TalkChanges, EightChangesAtMostAndFramesStayInTheMovie) {
  TalkJob j = job(100);
  for (int i = 0; i < 10; ++i) j.changes.push_back(change(2 + 5 * i, "page", QStringLiteral("page %1").arg(i)));
  std::vector<TalkMoment> moments = {momentOf("talk", 0, 60)};
  TalkMoment& host = moments[0];
  host.kind = QStringLiteral("talk");
  j.addChanges(moments, said(0, "a b c d e f g h i j k l m n o p q r s t u v w x y z", 2.0, 0.3), {});
  EXPECT_EQ(moments[0].did.size(), 8);

  // 0.6 s after the change would be 10.4 s, past the end of a 10 s movie, so the frame is pulled
  // back to 0.15 s before the end.
  TalkJob late = job(10);
  late.changes = {change(9.8, "dialog", "late dialog")};
  std::vector<TalkMoment> none = {momentOf("click", 1, 2, {1.03})};
  late.addChanges(none, {}, {});
  ASSERT_EQ(none.size(), 2u);
  EXPECT_DOUBLE_EQ(none[1].shots[0].t, 9.85);
}
