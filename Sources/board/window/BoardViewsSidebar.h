#pragma once

// The board's left column: the projects, the selected project's views, tags,
// priorities and saved views, and the appearance switch at the foot. What it
// shows is a list of row values made from the model by pure functions; one
// widget lays them out, paints them and turns clicks into the model's calls.

#include "board/window/BoardMarks.h"
#include "board/window/BoardWindowModel.h"

#include <QLineEdit>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>
#include <tuple>

class QScrollArea;

// --- Fold states --------------------------------------------------------------------

extern const QString kSideProjectsOpen;
extern const QString kSideProjectOpen;
extern const QString kSideTagsOpen;
extern const QString kSideViewsOpen;
extern const QString kSidePriosOpen;

// The five fold states, shared by every board window and kept across
// launches in the defaults store; each reads its initial value while absent.
struct SideFolds {
  bool projects = true;
  bool project = true;
  bool tags = false;
  bool views = false;
  bool prios = false;

  static SideFolds load();
  // The state stored under a fold key.
  bool isOpen(const QString& key) const;
  // Sets one fold and stores it at once.
  void set(const QString& key, bool open);
  bool operator==(const SideFolds&) const = default;
};

// --- What a click asks for ----------------------------------------------------------

struct SideAction {
  enum class Do {
    none,
    fold,             // arg: the fold's key
    selectProject,    // arg: a project id or "all"
    setProjdel,       // arg: a project id, or empty to close
    removeProject,    // arg: a project id
    addProject,
    selectView,       // kind
    selectTag,        // arg: the tag
    setTagdel,        // arg: the tag, or empty
    deleteTag,        // arg: the tag
    toggleTagnew,
    togglePriority,   // arg: the priority in decimal
    selectSavedView,  // arg: the view's name
    setViewdel,       // arg: the view's name, or empty
    deleteView,       // arg: the view's name
    addView,
    setTheme,         // arg: "system", "light" or "dark"
    openSheet,        // arg: "settings" or "stats"
    openShare,        // arg: a project id
    signIn,
    accountMenu,      // the account's menu: sign out, delete the account
    emailForStorage,  // a mail asking for more synced storage
  };
  Do what = Do::none;
  QString arg;
  BoardViewKind kind = BoardViewKind::active;
  bool operator==(const SideAction&) const = default;
};

// --- The row kit --------------------------------------------------------------------

// A small text button: the cross "×", "Remove", "Delete" and "Keep".
struct SmallX {
  QString title;
  bool danger = false;
  bool boxed = false;
  QString tip;
  SideAction action;

  static constexpr qreal kHeight = 18;
  static QFont font(bool boxed);
  QSizeF size() const;
  void paint(QPainter& p, const QRectF& rect, bool hover) const;
  bool operator==(const SmallX&) const = default;
};

// The square tile of a project: its initial on its colour, or ∗ for all.
struct ProjectTile {
  QString name;
  QString id;
  bool all = false;

  static constexpr qreal kSize = 16;
  // "∗" for all projects; else the first character of the name without its
  // leading and trailing spaces and tabs, in upper case, or "?".
  QString text() const;
  QColor fill() const;
  void paint(QPainter& p, const QRectF& rect) const;
  bool operator==(const ProjectTile&) const = default;
};

struct SideIcon {
  enum class Kind { none, mark, tile, plus, prio, dot, gear, chart, puzzle, avatar };
  Kind kind = Kind::none;
  BMark mark;
  qreal size = 14;   // of the mark
  qreal frame = 16;  // the width the icon takes
  ProjectTile tile;
  qint64 priority = 0;
  QString tag;  // the dot's colour; the avatar's letter
  bool operator==(const SideIcon&) const = default;
};

// What a row shows at its end: a faint text (a count, "gone") or buttons.
struct SideTrailing {
  QString text;
  QList<SmallX> buttons;
  QString dot;  // a sync dot's colour ("ok", "accent", "faint", "red"), before the text
  bool operator==(const SideTrailing&) const = default;
};

// The count beside a row: the number when it is 1 or more, else nothing.
QString sideCount(qint64 n);

struct NavRow {
  QString key;  // the row's identity within its section
  bool on = false;
  SideIcon icon;
  QString title;
  bool italic = false;
  SideTrailing rest;     // the trailing view without the pointer
  SideTrailing hovered;  // and with it
  SideAction action;
  QString tip;

  static constexpr qreal kHeight = 28;
  const SideTrailing& trailing(bool hover) const { return hover ? hovered : rest; }
  bool operator==(const NavRow&) const = default;
};

// A section head that folds its rows, with an optional "+" beside it.
struct FoldHead {
  QString title;
  QString key;  // the fold state's key
  bool open = false;
  std::optional<QString> addTip;  // the "+" and its tooltip
  SideAction add;

  static QFont font();
  static qreal height();
  QString tip() const;  // "Fold" or "Show"
  bool operator==(const FoldHead&) const = default;
};

// A section head that does not fold.
struct SideHead {
  QString title;
  static qreal height();
  void paint(QPainter& p, const QRectF& rect) const;
};

struct SideItem {
  enum class Kind { fold, nav, tagField, tagLimit, viewHint, viewField, themeSwitch, head, syncNote, storage };
  Kind kind = Kind::nav;
  FoldHead fold;
  NavRow nav;
  QString text;  // of a hint, or the title of a head
  qint64 used = 0, cap = 0;  // the synced files' bytes and allowance (storage)
  bool foot = false;  // part of the foot, which sits at the bottom when everything fits
  bool operator==(const SideItem&) const = default;
};

// The sidebar's fixed texts.
namespace SideTexts {
extern const QString kProjects;
extern const QString kAllProjects;
extern const QString kAddProject;
extern const QString kAddProjectTip;
extern const QString kGone;
extern const QString kRemove;
extern const QString kKeep;
extern const QString kDelete;
extern const QString kCross;
extern const QString kRemoveTip;
extern const QString kStayIn;
extern const QString kTags;
extern const QString kAddTagTip;
extern const QString kOtherTagTip;
extern const QString kDeleteTagTip;
extern const QString kKeepsTagTip;
extern const QString kNewTag;
extern const QString kTagLimit;
extern const QString kPriorities;
extern const QString kSavedViews;
extern const QString kAddViewTip;
extern const QString kDeleteViewTip;
extern const QString kNameView;
extern const QString kHintNoFilter;
extern const QString kHintFilter;
extern const QString kSetFilterFirst;
extern const QString kTitle;
extern const QString kTitleTip;
extern const QString kSettings;
extern const QString kSettingsTip;
extern const QString kStats;
extern const QString kStatsTip;
extern const QString kThisMac;
extern const QString kSyncNotSetUp;
extern const QString kSignedInAs;
extern const QString kAccountMenu;
// The anchor the account's menu hangs from: the account row's "…".
extern const QString kAccountAnchor;
extern const QString kSignOutTip;
extern const QString kSignInToShare;
extern const QString kSignInTip;
extern const QString kSyncedFiles;
extern const QString kStorageTip;
extern const QString kNeedMore;
extern const QString kStorageFull;
extern const QString kEmailUs;
extern const QString kPlugins;
extern const QString kPluginsOn;
extern const QString kPluginsTip;
}  // namespace SideTexts

// The view kinds' rows: title and the status whose mark is the icon.
struct SideViewKind {
  BoardViewKind kind;
  QString title;
  QString mark;
};
const QList<SideViewKind>& sideViewKinds();

// The appearance switch: key and tooltip, in order.
const QList<std::pair<QString, QString>>& sideThemes();

// Every item of the scrolling column, top to bottom; the appearance switch
// comes last, at the foot.
QList<SideItem> sidebarItems(const BoardWindowModel& m, const SideFolds& folds);

// Where the items lie in a column `width` wide whose visible part is
// `visibleHeight` high: the foot sits at the bottom when everything fits,
// after at least 16 points of space.
struct SideLayout {
  QList<QRectF> rects;
  qreal height = 0;
};
SideLayout layoutSidebar(const QList<SideItem>& items, qreal width, qreal visibleHeight);
qreal sideItemHeight(const SideItem& item);

// Within an item's rectangle: a row's trailing buttons (right to left laid
// out, returned in order), a head's "+", the text field, the switch's cells.
QList<QRectF> trailingButtonRects(const NavRow& row, const QRectF& rect, bool hover);
QRectF foldAddRect(const QRectF& rect);
QRectF fieldRect(const QRectF& rect);
// The synced-storage row's "Email us" link; empty while the storage is not
// nearly full.
QRectF storageLinkRect(const SideItem& item, const QRectF& rect);
// The storage's colour: red when full, amber from 80 %, dim otherwise (and
// without an allowance); the bar's filled width of `width`.
QColor storageLevel(qint64 used, qint64 cap);
qreal storageFill(qint64 used, qint64 cap, qreal width);
QList<QRectF> themeCellRects(const QRectF& rect);

// Paints one item; `hover` is whether the pointer is over it, and
// `hoverPart` which of its buttons or cells is under the pointer (-1: none).
void paintSideItem(QPainter& p, const SideItem& item, const QRectF& rect, bool hover, int hoverPart,
                   const QString& themePref, bool fieldFocused);

// The scrolling column: its items painted, the two text fields as children.
class SideColumn : public QWidget {
  Q_OBJECT

 public:
  explicit SideColumn(BoardWindowModel& model, QWidget* parent = nullptr);
  const QList<SideItem>& items() const { return items_; }
  const SideLayout& layout() const { return layout_; }
  const SideFolds& folds() const { return folds_; }
  QLineEdit* tagField() const { return tagField_; }
  QLineEdit* viewField() const { return viewField_; }
  // The index of the first item that `pred` accepts, or -1.
  int find(const std::function<bool(const SideItem&)>& pred) const;
  // The visible part's height: the foot sits at its bottom.
  void setVisibleHeight(qreal h);
  // What a click at `pos` does, as the pointer gives it.
  void clickAt(QPointF pos);
  void hoverAt(std::optional<QPointF> pos);
  // The tooltip at a point.
  QString tipAt(QPointF pos) const;
  void perform(const SideAction& action);
  void sync();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Which item and which of its parts lie at a point (part -1: the item).
  std::pair<int, int> partAt(QPointF pos) const;
  void focusLater(QLineEdit* field);
  BoardWindowModel& m_;
  SideFolds folds_;
  QList<SideItem> items_;
  SideLayout layout_;
  qreal visibleHeight_ = 0;
  // The width, visible height and theme choice the items were last shown for.
  std::optional<std::tuple<int, qreal, QString>> shownFor_;
  std::optional<QPointF> pointer_;
  QLineEdit* tagField_;
  QLineEdit* viewField_;
};

class BoardSidebar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 228;
  explicit BoardSidebar(BoardWindowModel& model, QWidget* parent = nullptr);
  SideColumn* column() const { return column_; }
  QScrollArea* scroll() const { return scroll_; }
  QSize sizeHint() const override { return QSize(kWidth, 600); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void place();
  QRectF headerRect() const;
  QScrollArea* scroll_;
  SideColumn* column_;
};
