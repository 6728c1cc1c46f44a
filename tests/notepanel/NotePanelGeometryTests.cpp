// Where the note panel's views go, read as tables without a window.
#include "notepanel/NotePanelGeometry.h"

#include <gtest/gtest.h>

using namespace NoteGeometry;

namespace {

// Chips 26 high; Priority 80, Backlog 70, Attach 60, the project chip 120 wide.
TopRowIn chips(bool attaching, bool reporting, bool projectChosen, bool naming) {
  // The last two sizes are for report mode: Back is 50 wide, which puts the title at 14 + 50 + 10
  // = 74, and the title's own text is 16 high.
  return {attaching, reporting, projectChosen, naming, QSize(80, 26), QSize(70, 26), QSize(60, 26),
          QSize(120, 26), QSize(50, 26), QSize(300, 16)};
}

// Chips are placed from the right edge at 606 with 6 between them, and a hidden chip leaves no
// gap: when attaching, the attach chip alone moves out to 606 - 60 = 546. The info line ends 10
// before the leftmost chip, so its width grows as chips go.
TEST(NotePanelGeometry, TheTopRowFillsFromTheRightAndTheInfoLineTakesWhatIsLeft) {
  struct Case {
    const char* name;
    TopRowIn in;
    std::optional<QPoint> prio, status, attach;
    int infoWidth;
    bool infoShown;
  };
  const Case cases[] = {
      // 606 - 80 = 526; 520 - 70 = 450; 444 - 60 = 384; info from 14 + 120 + 10 = 144 to 378 - 4.
      {"every chip", chips(false, false, true, false), QPoint(526, 12), QPoint(450, 12), QPoint(384, 12), 230, true},
      {"no project: no attach chip", chips(false, false, false, false), QPoint(526, 12), QPoint(450, 12),
       std::nullopt, 296, true},
      {"attaching: only the attach chip", chips(true, false, true, false), std::nullopt, std::nullopt,
       QPoint(546, 12), 392, true},
      {"reporting: only the priority", chips(false, true, true, false), QPoint(526, 12), std::nullopt, std::nullopt,
       372, false},
      {"naming a project hides the info line", chips(false, false, true, true), QPoint(526, 12), QPoint(450, 12),
       QPoint(384, 12), 230, false},
  };
  // The chip positions are compared as optionals, so a chip that should be hidden fails the test
  // if it gets any position at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TopRow row = topRow(c.in);
    EXPECT_EQ(row.prio, c.prio);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.attach, c.attach);
    EXPECT_EQ(row.project, QPoint(14, 12));
    // These follow from the input flags rather than from the table: a report hides the project
    // chip and brings Back, and naming a project brings the field.
    EXPECT_EQ(row.projectShown, !c.in.reportingBox);
    EXPECT_EQ(row.infoLeft, 144);
    EXPECT_EQ(row.infoWidth, c.infoWidth);
    EXPECT_EQ(row.infoShown, c.infoShown);
    EXPECT_EQ(row.nameBox.has_value(), c.in.namingProject);
    EXPECT_EQ(row.reportBack.has_value(), c.in.reportingBox);
  }
}

TEST(NotePanelGeometry, EdgesOfTheTopRow) {
  // A 16-point label sits 5 below the row's top; the info line keeps 40 however full the row.
  EXPECT_EQ(topRow(chips(false, false, true, false)).infoFrame(16), QRect(144, 17, 230, 16));
  // A project chip of 400 pushes the info line's start to 14 + 400 + 10 = 424, past its end at
  // 374. The width would be -50, so the minimum of 40 applies.
  TopRowIn crowded = chips(false, false, true, false);
  crowded.project = QSize(400, 26);
  EXPECT_EQ(topRow(crowded).infoWidth, 40);
  // The name field is 260 at most, the row's height.
  EXPECT_EQ(topRow(chips(false, false, false, true)).nameBox, QRect(144, 12, 260, 26));
  // The name field shares the info line's start and room. Above, 296 was free and 260 is the
  // limit; here the same minimum of 40 applies.
  TopRowIn narrow = crowded;
  narrow.namingProject = true;
  EXPECT_EQ(topRow(narrow).nameBox, QRect(424, 12, 40, 26));
  // Reporting: Back at the left, the title after it up to the chips.
  const TopRow report = topRow(chips(false, true, true, false));
  EXPECT_EQ(report.reportBack, QPoint(14, 12));
  // The title runs from 74 to 516, which is 10 before the priority chip at 526.
  EXPECT_EQ(report.reportTitle, QRect(74, 17, 442, 16));
}

// The text is placed relative to its box, 1 inside the border on each side: 592 - 2 = 590 and 92 -
// 2 = 90. With the link, the text gives up 16 of its height. The link keeps 8 from the box's right
// side, 592 - 120 - 8 = 464, and 3 from its bottom, 92 - 20 - 3 = 69.
TEST(NotePanelGeometry, TheReportLinkTakesTheTextsLastLine) {
  const TextArea plain = textArea(false, QSize(120, 20));
  EXPECT_EQ(plain.box, QRect(14, 48, 592, 92));
  EXPECT_EQ(plain.text, QRect(1, 1, 590, 90));
  EXPECT_FALSE(plain.link);
  const TextArea linked = textArea(true, QSize(120, 20));
  EXPECT_EQ(linked.text, QRect(1, 1, 590, 74));
  EXPECT_EQ(linked.link, QPoint(464, 69));
}

// A base column with no notices, report or hint, which each test changes for its own case. The
// widths here are what the expected positions in the tests below are added up from.
ColumnIn bottomRow() {
  ColumnIn in;
  in.tagWidths = {40};  // the plus chip alone: one row, 150 to 182
  in.shot = QSize(100, 26);
  in.ctx = QSize(90, 26);
  in.clip = QSize(60, 26);
  in.record = QSize(80, 26);
  in.keep = QSize(110, 26);
  in.cancelWidth = 70;
  in.confirmLabelHeight = 16;
  in.confirmBackWidth = 60;
  return in;
}

// The parts stack downward from 150, and one that is absent takes neither height nor gap. For a
// notice and a report: 150 + 32 + 6 + 4 = 192 for the report, then 192 + 100 + 10 = 302 for the
// tags. The total height grows by the same 152, from 224 to 376.
TEST(NotePanelGeometry, TheColumnStacksNoticesReportTagsAndHint) {
  struct Case {
    const char* name;
    std::vector<int> notices;
    std::optional<int> report, hint;
    std::vector<int> noticeTops;
    std::optional<int> reportTop;
    double tagsTop;
    std::optional<int> hintTop;
    int height;
  };
  const Case cases[] = {
      {"nothing but the tags", {}, std::nullopt, std::nullopt, {}, std::nullopt, 150, std::nullopt, 224},
      // Notices 6 apart, 4 more after the last; the report area 10 after; the hint 8.
      {"two notices", {32, 50}, std::nullopt, std::nullopt, {150, 188}, std::nullopt, 248, std::nullopt, 322},
      {"a notice and a report", {32}, 100, std::nullopt, {150}, 192, 302, std::nullopt, 376},
      {"a hint", {}, std::nullopt, 16, {}, std::nullopt, 150, 182, 248},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnIn in = bottomRow();
    in.noticeHeights = c.notices;
    in.reportAreaHeight = c.report;
    in.hintHeight = c.hint;
    const Column col = column(in);
    EXPECT_EQ(col.noticeTops, c.noticeTops);
    EXPECT_EQ(col.reportAreaTop, c.reportTop);
    // Later lines index the first origin, so the count is asserted before it is read.
    ASSERT_EQ(col.tags.origins.size(), 1u);
    EXPECT_EQ(col.tags.origins[0], QPointF(14, c.tagsTop));
    EXPECT_EQ(col.hint.has_value(), c.hint.has_value());
    // The hint starts where the tag row ends, 150 + 32 = 182, and adds its own 16 and 8 more to
    // the height: 224 + 24 = 248.
    if (col.hint) {
      EXPECT_EQ(*col.hint, QRect(14, *c.hintTop, 592, *c.hint));
    }
    EXPECT_EQ(col.height, c.height);
  }
}

// Buttons run from the left with 6 between them, and a missing one closes up. With clip and record
// both shown, keep is at 216 + 60 + 6 + 80 + 6 = 368; with neither, while a talk is being made, it
// moves up to 216.
TEST(NotePanelGeometry, TheBottomRowShowsClipOrRecordAsTheTalkAllows) {
  struct Case {
    const char* name;
    bool hasTalk, canRecord, making, replayClip;
    std::optional<QPoint> clip, record;
    QPoint keep;
  };
  // Screenshot at 14, Context at 120, then from 216.
  const Case cases[] = {
      {"can record", false, true, false, false, std::nullopt, QPoint(216, 184), QPoint(302, 184)},
      {"a Replay clip as well", false, true, false, true, QPoint(216, 184), QPoint(282, 184), QPoint(368, 184)},
      {"a talk made here", true, true, false, false, QPoint(216, 184), std::nullopt, QPoint(282, 184)},
      {"no Screen capture", false, false, false, false, QPoint(216, 184), std::nullopt, QPoint(282, 184)},
      {"a talk being made", false, true, true, false, std::nullopt, std::nullopt, QPoint(216, 184)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnIn in = bottomRow();
    in.hasTalk = c.hasTalk;
    in.canRecord = c.canRecord;
    in.makingTalk = c.making;
    in.hasReplayClip = c.replayClip;
    const Column col = column(in);
    EXPECT_EQ(col.shot, QPoint(14, 184));
    EXPECT_EQ(col.ctx, QPoint(120, 184));
    EXPECT_EQ(col.clip, c.clip);
    EXPECT_EQ(col.record, c.record);
    EXPECT_EQ(col.keep, c.keep);
    // Save and Cancel are placed from the right edge, 606 - 64 = 542 and 542 - 8 - 70 = 464, so
    // they stay put whatever the left side shows.
    EXPECT_EQ(col.save, QRect(542, 184, 64, 26));
    EXPECT_EQ(col.cancel, QRect(464, 184, 70, 26));
    EXPECT_FALSE(col.confirm);
  }
}

// The box starts where the tag row ends, at 182, and the places of its parts are relative to it.
// Send ends 10 before the box's right side, 592 - 10 - 64 = 518, and Back is 8 to the left of it,
// 518 - 8 - 60 = 450.
TEST(NotePanelGeometry, TheConfirmationTakesTheBottomRowsPlace) {
  ColumnIn in = bottomRow();
  in.confirming = true;
  const Column col = column(in);
  ASSERT_TRUE(col.confirm);
  EXPECT_EQ(col.confirm->box, QRect(14, 182, 592, 70));
  EXPECT_EQ(col.confirm->label, QRect(12, 10, 568, 16));
  EXPECT_EQ(col.confirm->send, QRect(518, 34, 64, 26));
  EXPECT_EQ(col.confirm->back, QPoint(450, 34));
  EXPECT_EQ(col.confirm->skip, QPoint(8, 34));
  // The left-hand buttons must have no position at all, as the box covers the place where they
  // would be.
  EXPECT_FALSE(col.shot || col.ctx || col.clip || col.record || col.keep);
  EXPECT_EQ(col.height, 182 + 70 + 14);
}

}  // namespace
