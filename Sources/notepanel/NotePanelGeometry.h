#pragma once

// Where the note panel's views go, as plain functions of what the panel
// shows and how large its views are. The panel measures its views, asks
// these where each one goes, and moves them; tests read them as tables.

#include "notepanel/NotePanelRules.h"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace NoteGeometry {

// The top of a view `height` high, centred on the top row.
int centredTop(int height);

// --- The top row ---------------------------------------------------------
// The chips from the right edge (priority, backlog, attach), the project chip
// (or Back and the report title) from the left, the info line between them.
struct TopRowIn {
  bool attaching = false;      // the capture goes to an existing kesp
  bool reportingBox = false;   // the panel reports about itself
  bool projectChosen = false;
  bool namingProject = false;  // the new project's name field is open
  QSize prio, status, attach, project, reportBack, reportTitle;
};
struct TopRow {
  std::optional<QPoint> prio, status, attach;  // absent: hidden
  QPoint project;  // also while hidden (reporting), so the info line keeps its room
  bool projectShown = false;
  std::optional<QPoint> reportBack;
  std::optional<QRect> reportTitle;
  // The info line's room; a label of height h goes at `infoFrame(h)`.
  bool infoShown = false;
  int infoLeft = 0, infoWidth = 0;
  std::optional<QRect> nameBox;
  QRect infoFrame(int height) const { return {infoLeft, centredTop(height), infoWidth, height}; }
};
TopRow topRow(const TopRowIn& in);

// --- The text --------------------------------------------------------------
// The text's box and, inside it, the text and the report link in its corner.
struct TextArea {
  QRect box;
  QRect text;                 // in the box
  std::optional<QPoint> link;  // in the box; absent: hidden
};
TextArea textArea(bool reportLink, QSize linkSize);

// --- Below the text ----------------------------------------------------------
// From `top` (below the picked element) down: the notices, what a report
// sends, the tags, the hint, then the confirmation or the bottom row.
struct ColumnIn {
  int top = NoteRules::kBelowText;
  std::vector<int> noticeHeights;
  std::optional<int> reportAreaHeight;  // absent: no report area
  std::vector<double> tagWidths;        // the tag chips, then the plus chip or the tag field
  std::optional<int> hintHeight;        // absent: no hint
  bool confirming = false;
  int confirmLabelHeight = 0;
  int confirmBackWidth = 0;
  // The bottom row's switches from the left: Screenshot, Context, Clip,
  // Record, Keep going; then Cancel (of this width) and Save on the right.
  bool hasTalk = false, canRecord = true, makingTalk = false, hasReplayClip = false;
  QSize shot, ctx, clip, record, keep;
  int cancelWidth = 0;
};
struct Confirm {
  QRect box;
  // In the box.
  QRect label, send;
  QPoint back, skip;
};
struct Column {
  std::vector<int> noticeTops;
  std::optional<int> reportAreaTop;
  NoteRules::TagRows tags;
  std::optional<QRect> hint;
  std::optional<Confirm> confirm;  // present while confirming; the bottom row is hidden then
  // The bottom row, absent where a view is hidden.
  std::optional<QPoint> shot, ctx, clip, record, keep;
  QRect save, cancel;
  int height = 0;  // the panel's
};
Column column(const ColumnIn& in);

}  // namespace NoteGeometry
