#pragma once

// The note panel's rules as plain values and functions: what a text's tags
// are, which tags a project offers, where the panel goes and how high it is,
// what a key press means and where Tab moves. The panel's widgets call these
// and paint; tests check them as tables.

#include "boardclient/API.h"

#include <QFontMetricsF>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace NoteRules {

// The panel's fixed geometry.
constexpr int kPanelWidth = 620;
constexpr int kMargin = 14;
constexpr int kContentWidth = 592;
constexpr int kRightEdge = 606;
constexpr int kTopRow = 12;
constexpr int kTopRowHeight = 26;
constexpr int kTextTop = 48;
constexpr int kTextHeight = 92;
constexpr int kBelowText = 150;
constexpr int kTagRowStep = 30;
constexpr int kPlaceGap = 18;
constexpr int kScreenInset = 8;

// The feedback project that reports about ostrevin itself go to.
extern const QString kFeedbackProject;
// Why the board would refuse a new project's name (one line, 200 characters
// at most), or nothing.
std::optional<QString> projectNameProblem(const QString& name);
// A report while signed in to a service that takes none: it stays here.
extern const QString kReportStaysNotice;
// What the confirmation before a report says, sent or kept.
extern const QString kReportGoesConfirm;
extern const QString kReportStaysConfirm;
// The tag list of a project that has none of its own.
const QStringList& defaultTags();

// The lower-cased # tags of a text, in order of first appearance, without
// repeats. A tag is "#" at the start or after white space or "(", then a
// letter and up to 19 letters, numbers, "_" or "-", and no more of those.
QStringList hashTags(const QString& text);

// The chosen project's tags; the default list when no project is chosen,
// it is not listed or it has no list.
QStringList projectTagList(const std::vector<Project>& projects, const std::optional<QString>& project);
const Project* findProject(const std::vector<Project>& projects, const std::optional<QString>& id);

// The info line ("App · window title") as shown in `width` pixels of `fm`.
// A page's name stays: a title that ends with the application's own name
// (" - Chromium", " — Mozilla Firefox") loses that ending first, then the
// title is cut at its end; the application's name is cut last.
QString infoShown(const QString& info, const QFontMetricsF& fm, qreal width);

// The folder name made for a new project: lower case, every character that
// is no letter or number a "-", runs of "-" folded, none at the ends; "notes"
// when nothing is left.
QString projectFolderName(const QString& name);

// --- Placement ---------------------------------------------------------
// Rectangles are in global top-left points (y downward).
struct ScreenArea {
  QRectF frame;
  QRectF visible;  // without the desktop's panels and docks
};

// The screen a point is on: the first whose frame holds it, else the first
// of the list (the primary); absent without screens.
std::optional<ScreenArea> screenAt(QPointF p, const std::vector<ScreenArea>& screens);

// The panel's top-left corner beside the point `p` on a visible frame `v`,
// for a panel `height` high: 18 to the right and below, else to the left or
// above, then kept 8 inside the visible frame (the right and top edges win
// on a frame smaller than the panel).
QPointF placeNear(QPointF p, const QRectF& v, double height);

// The panel's new top edge after it took `height`, keeping `top` unless that
// leaves the visible frame: the bottom edge is kept 8 inside, then the top,
// which wins. An empty visible frame changes nothing.
double fitTop(double top, double height, const QRectF& v);

// The row of tag chips: the top-left of each view of the given widths, from
// `top` at x 14, wrapping before a view that would pass 606 unless it is the
// first of its row. `bottom` is the y below the last row (its top + 32).
struct TagRows {
  std::vector<QPointF> origins;
  double bottom = 0;
};
TagRows layoutTagRow(const std::vector<double>& widths, double top);

// The visible height of a talk strip `stripHeight` high under a cap.
double stripVisibleHeight(double stripHeight, std::optional<double> cap);

// --- Keys ----------------------------------------------------------------
enum class Key { other, returnKey, enter, escape, tab, space, letter };

struct KeyPress {
  Key key = Key::other;
  QChar letter;  // the lower-cased letter for Key::letter
  bool shift = false, control = false, option = false, command = false;
  bool autoRepeat = false;
  bool anyModifier() const { return shift || control || option || command; }
};

// What the panel is doing when a key arrives.
struct KeyState {
  bool confirming = false;
  bool projectNameOpen = false;
  bool tagFieldOpen = false;
  bool textHasFocus = false;
  bool controlFocused = false;
  bool focusedControlUsable = false;  // visible and enabled
  bool plusLit = false;
  bool escArmed = false;
  bool reportingBox = false;
  bool attaching = false;
};

enum class KeyAction {
  pass,             // the panel's views get the key
  swallow,          // nothing happens, nobody else sees it
  confirmSend,
  confirmBack,
  flipConfirmSkip,
  endNewProject,
  commitNewProject,
  endAddTag,
  commitAddTag,
  cycleForward,
  cycleBackward,
  activateControl,
  unlightPlus,
  startAddTag,
  escape,
  save,
  toggleBacklog,
  copy,
  paste,
  cut,
  selectAll,
  undo,
  redo,
};

struct KeyDecision {
  KeyAction action = KeyAction::pass;
  bool clearFocus = false;  // the focus ring leaves its control first
  bool disarm = false;      // an armed Escape ends first
  bool operator==(const KeyDecision&) const = default;
};

// The panel's key table: the first row that applies wins.
KeyDecision decideKey(const KeyPress& key, const KeyState& state);

// --- The Tab ring ------------------------------------------------------------
struct RingStop {
  enum class Kind { tag, plus, control };
  Kind kind = Kind::tag;
  QString tag;      // for a tag stop
  int control = 0;  // for a control stop: its index among the bottom controls
  bool operator==(const RingStop&) const = default;
};

// The ring's stops: the tags, "+" when a project is chosen, then the usable
// bottom controls (their indices in ring order).
std::vector<RingStop> ringStops(const QStringList& tags, bool projectChosen, const std::vector<int>& usableControls);

// The next stop's index: one on (or back), wrapping; from no current stop the
// first (or last). Absent when there are no stops.
std::optional<std::size_t> nextStop(const std::vector<RingStop>& stops, const std::optional<RingStop>& current,
                                    bool backward);

}  // namespace NoteRules
