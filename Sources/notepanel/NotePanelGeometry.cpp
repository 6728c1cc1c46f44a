/*
 * Works out where the panel's controls go from the sizes and flags passed in, without touching a
 * widget or keeping state between calls. The top row is filled from the right edge inwards, and
 * what remains goes to the info line, the name box or the report title. The column below runs
 * downwards with a single y, each part starting where the previous one ended, and its final value
 * gives the panel height. Parts that are not shown take no space.
 */
#include "notepanel/NotePanelGeometry.h"

#include <algorithm>

using namespace NoteRules;

namespace NoteGeometry {

namespace {
constexpr int kChipGap = 6;         // between the chips of the top row
constexpr int kAfterLeftView = 10;  // from the project chip or Back to what follows
constexpr int kBeforeChips = 4;     // from the info line to the first chip
constexpr int kMinInfoWidth = 40;
constexpr int kNameBoxWidth = 260;
constexpr int kNoticeGap = 6, kAfterNotices = 4, kAfterReportArea = 10, kAfterHint = 8;
constexpr int kConfirmHeight = 70;
constexpr int kButtonHeight = 26, kButtonGap = 8, kSwitchGap = 6;
constexpr int kSaveLeft = 542, kSaveWidth = 64;
constexpr int kBottomInset = 14;
}  // namespace

// Integer division drops the half point: with 5 points to spare, 2 go above and 3 below.
int centredTop(int height) { return kTopRow + (kTopRowHeight - height) / 2; }

TopRow topRow(const TopRowIn& in) {
  TopRow row;
  int r = kRightEdge;
  // Moves r only for a chip that is shown, so a hidden one leaves no gap. With r at 600, a chip 80
  // wide lands at x 520 and the next must end at 514.
  auto fromRight = [&r](bool shown, QSize size, std::optional<QPoint>& at) {
    if (!shown) return;
    at = QPoint(r - size.width(), centredTop(size.height()));
    r = at->x() - kChipGap;
  };
  fromRight(!in.attaching, in.prio, row.prio);
  fromRight(!in.attaching && !in.reportingBox, in.status, row.status);
  fromRight(!in.reportingBox && in.projectChosen, in.attach, row.attach);
  if (in.reportingBox) {
    row.reportBack = QPoint(kMargin, kTopRow);
    const int x = kMargin + in.reportBack.width() + kAfterLeftView;
    row.reportTitle = QRect(x, centredTop(in.reportTitle.height()), std::max(r - kBeforeChips - x, kMinInfoWidth),
                            in.reportTitle.height());
  }
  row.project = QPoint(kMargin, kTopRow);
  row.projectShown = !in.reportingBox;
  row.infoLeft = kMargin + in.project.width() + kAfterLeftView;
  // What the chips left over, yet at least kMinInfoWidth. This must follow the fromRight calls,
  // which settle r.
  row.infoWidth = std::max(r - kBeforeChips - row.infoLeft, kMinInfoWidth);
  if (in.namingProject) {
    row.nameBox = QRect(row.infoLeft, kTopRow, std::min(row.infoWidth, kNameBoxWidth), kTopRowHeight);
  } else {
    row.infoShown = !in.reportingBox;
  }
  return row;
}

TextArea textArea(bool reportLink, QSize linkSize) {
  TextArea a;
  a.box = QRect(kMargin, kTextTop, kContentWidth, kTextHeight);
  // The text leaves the box's one-point border free, and room for the link.
  const int textHeight = kTextHeight - 2 - (reportLink ? 16 : 0);
  // The text and link positions count from the box's own corner, not the panel's.
  a.text = QRect(1, 1, kContentWidth - 2, textHeight);
  if (reportLink) a.link = QPoint(kContentWidth - 8 - linkSize.width(), kTextHeight - 3 - linkSize.height());
  return a;
}

Column column(const ColumnIn& in) {
  Column c;
  int y = in.top;
  // With top at 100 and notices 30 and 40 high, the tops are 100 and 136, and the next part starts
  // at 186: 182 after the last gap, plus kAfterNotices.
  for (int h : in.noticeHeights) {
    c.noticeTops.push_back(y);
    y += h + kNoticeGap;
  }
  if (!in.noticeHeights.empty()) y += kAfterNotices;
  if (in.reportAreaHeight) {
    c.reportAreaTop = y;
    y += *in.reportAreaHeight + kAfterReportArea;
  }
  c.tags = layoutTagRow(in.tagWidths, y);
  y = static_cast<int>(c.tags.bottom);
  if (in.hintHeight) {
    c.hint = QRect(kMargin, y, kContentWidth, *in.hintHeight);
    y += *in.hintHeight + kAfterHint;
  }
  // The confirm box takes the place of the switches and buttons, whose positions stay unset
  // because of the early return. Its label and buttons are placed relative to the box.
  if (in.confirming) {
    Confirm f;
    f.box = QRect(kMargin, y, kContentWidth, kConfirmHeight);
    f.label = QRect(12, 10, kContentWidth - 24, in.confirmLabelHeight);
    f.send = QRect(kContentWidth - 10 - kSaveWidth, 34, kSaveWidth, kButtonHeight);
    f.back = QPoint(f.send.x() - kButtonGap - in.confirmBackWidth, 34);
    f.skip = QPoint(8, 34);
    c.confirm = f;
    c.height = y + kConfirmHeight + kBottomInset;
    return c;
  }
  y += 2;
  int x = kMargin;
  auto fromLeft = [&x, y](bool shown, QSize size, std::optional<QPoint>& at) {
    if (!shown) return;
    at = QPoint(x, y);
    x += size.width() + kSwitchGap;
  };
  fromLeft(true, in.shot, c.shot);
  fromLeft(true, in.ctx, c.ctx);
  // The clip switch and the record button can appear together, when a replay clip exists and a
  // talk could still be recorded. While a talk is being made the record button gives up its place,
  // and the keep switch moves left.
  fromLeft(in.hasTalk || in.hasReplayClip || !in.canRecord, in.clip, c.clip);
  fromLeft(!in.hasTalk && in.canRecord && !in.makingTalk, in.record, c.record);
  fromLeft(true, in.keep, c.keep);
  c.save = QRect(kSaveLeft, y, kSaveWidth, kButtonHeight);
  // Save has a fixed left edge and Cancel grows leftwards from it: at 60 wide, Cancel starts at
  // 474 and ends 8 points before Save.
  c.cancel = QRect(kSaveLeft - kButtonGap - in.cancelWidth, y, in.cancelWidth, kButtonHeight);
  c.height = y + kButtonHeight + kBottomInset;
  return c;
}

}  // namespace NoteGeometry
