#pragma once

#include "board/window/BoardMarks.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The board's keys and pickers as rules without a window: what a key press
// does in the board's present state, and what a picker menu lists.

// One key press as the board sees it. Command is Ctrl here, and the other
// two modifiers that count are Alt and Super; Shift is looked at only where
// a rule says so.
struct BoardKeyPress {
  enum class Key { other, ret, enter, esc, left, right, down, up };
  Key key = Key::other;
  QString text;  // the characters typed ("J" with Shift)
  bool command = false;
  bool alt = false;
  bool super = false;
  bool shift = false;
  // The letter key pressed, lower case, whatever the modifiers ('i', 'v').
  QChar letter;

  bool anyModifier() const { return command || alt || super; }
  bool commandAlone() const { return command && !alt && !super; }
};

// What the board holds when a key arrives.
struct BoardKeyState {
  bool zoomOpen = false;
  bool gallery = false;
  std::optional<qint64> open;     // the kesp whose page is open
  std::optional<qint64> current;  // the selected kesp
  bool textFocused = false;
  bool markedText = false;  // an input method is still composing
  bool commentFocused = false;
  bool tagdel = false;
  bool viewdel = false;
  bool projdel = false;
  bool confirmDelete = false;
  bool dismissing = false;
  bool queryText = false;  // the query's free text is not empty
  bool inbox = false;      // the all-projects inbox shows
  bool serverOk = true;
  QString layout = QStringLiteral("board");
};

struct BoardKeyAction {
  enum class Do {
    none,
    closeZoom,
    stepZoom,
    toggleDetailsPanel,
    leaveTextField,  // closes the new-tag and new-view fields, drops the focus
    clearTagdel,
    clearViewdel,
    clearProjdel,
    clearConfirmDelete,
    clearDismissing,
    clearFilterText,
    back,
    sendComment,
    attachPicture,  // consumed only when the clipboard holds a picture
    go,
    openSelected,
    focusSearch,
    setLayout,
    copyForAgent,
    picker,
  };
  Do what = Do::none;
  bool consumed = false;
  int step = 0;                   // stepZoom and go
  QString value;                  // setLayout: the layout; picker: the kind
  std::optional<qint64> note;     // picker, openSelected: the kesp
  QString anchor;                 // picker

  bool operator==(const BoardKeyAction&) const = default;
};

// The nine rules, in order: the first that applies decides.
BoardKeyAction boardKeyAction(const BoardKeyState& s, const BoardKeyPress& k);

// --- Pickers ----------------------------------------------------------------------

// What an item's icon is.
struct PickerIcon {
  enum class Kind { none, mark, prio, dot };
  Kind kind = Kind::none;
  BMark mark;               // mark
  qint64 priority = 0;      // prio
  QString tag;              // dot: the tag whose colour it shows
  bool operator==(const PickerIcon&) const = default;
};

struct PickerItem {
  enum class Act { none, pick, move, toggleFilter, clearFilter };
  bool separator = false;
  QString title;
  QString keyEquivalent;  // a bare digit, or empty
  PickerIcon icon;
  bool checked = false;
  bool enabled = true;
  std::optional<QString> badge;
  Act act = Act::none;
  QString field;           // pick, toggleFilter, clearFilter
  QString value;           // pick (text), toggleFilter; move: the project id
  std::optional<qint64> number;  // pick with an integer (priority); move: the target's index

  bool operator==(const PickerItem&) const = default;
};

// The statuses a kesp can be given (Suggested is not among them), "1" to "6".
QList<PickerItem> statusPicker(const QString& current);
// Urgent, High, Medium, Low, No priority.
QList<PickerItem> priorityPicker(qint64 current);
// Bug, Feature, Tuning, No kind; a kind is sent even when unchanged.
QList<PickerItem> kindPicker(const std::optional<QString>& current);
// The project's tags (the kesp's own tag added when missing), then "No tag".
QList<PickerItem> tagPicker(const QStringList& projectTags, const std::optional<QString>& current);
// One item per project a kesp can move to, titled as given.
QList<PickerItem> movePicker(const QStringList& targetTitles);
// The same for targets given as (project id, title): each item carries its
// project's id as its value, so a choice names the project, not a place in
// a list that may have changed.
QList<PickerItem> moveItems(const QList<std::pair<QString, QString>>& targets);

struct FilterOption {
  QString value;
  QString label;
};
// The value list of a filter chip. The author field ticks every name of the
// user when any of them is selected.
QList<PickerItem> filterPicker(const QString& field, const QList<FilterOption>& options, const QStringList& selected,
                               const QStringList& youKeys, const std::function<int(const QString&)>& count);

// Picker icons are 14 points square (the priority glyph is 22 x 14).
inline constexpr qreal kPickerIconSize = 14;
extern const QString kNoOtherProject;
extern const QString kNoAppYet;
extern const QString kNothingYet;
