/*
 * Lays out, paints and runs the board's sidebar: a fixed header with the logo above a scrolling
 * column of rows. Apart from two text fields the rows are not widgets; sync builds a list of items
 * from the model and the folds, and one rectangle for each item. Painting, clicks and tips all
 * read both lists by the same index, so the two must always match. A click becomes a SideAction,
 * perform hands it to the model or the folds, and the model's changed signal leads back to sync.
 */
#include "board/window/BoardViewsSidebar.h"

#include "board/window/BoardMarksChips.h"

#include "platform/MainQueue.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>

// The texts BoardViewsSidebar.h names, made once at start rather than in every file that includes it.
const QString kSideProjectsOpen = QStringLiteral("sideProjectsOpen");
const QString kSideProjectOpen = QStringLiteral("sideProjectOpen");
const QString kSideTagsOpen = QStringLiteral("sideTagsOpen");
// A key into the folds and not a text: perform uses it to open the saved views before the name
// field is shown.
const QString kSideViewsOpen = QStringLiteral("sideViewsOpen");
const QString kSidePriosOpen = QStringLiteral("sidePriosOpen");
namespace SideTexts {
const QString kProjects = QStringLiteral("Projects");
const QString kAllProjects = QStringLiteral("All projects");
const QString kAddProject = QStringLiteral("Add project…");
const QString kAddProjectTip = QStringLiteral("A new project by name, or a code folder: its kesps show up here");
const QString kGone = QStringLiteral("gone");
const QString kRemove = QStringLiteral("Remove");
const QString kKeep = QStringLiteral("Keep");
const QString kDelete = QStringLiteral("Delete");
const QString kCross = QStringLiteral("×");
const QString kRemoveTip = QStringLiteral("Remove from ostrevin (the kesps stay on disk)");
const QString kStayIn = QStringLiteral("Its kesps stay in ");
const QString kTags = QStringLiteral("Tags");
const QString kAddTagTip = QStringLiteral("Add a tag");
const QString kOtherTagTip = QStringLiteral("Not in this project's tags any more");
const QString kDeleteTagTip = QStringLiteral("Delete the tag (kesps keep it)");
const QString kKeepsTagTip = QStringLiteral("Kesps keep this tag");
const QString kNewTag = QStringLiteral("New tag, Enter");
// Nothing in this file counts tags, so the number here must be changed by hand along with the
// limit.
const QString kTagLimit = QStringLiteral("12 tags at most: delete one first.");
const QString kPriorities = QStringLiteral("Priorities");
const QString kSavedViews = QStringLiteral("Saved views");
const QString kAddViewTip = QStringLiteral("Save the current filter as a view");
const QString kDeleteViewTip = QStringLiteral("Delete the view (the kesps stay)");
const QString kNameView = QStringLiteral("Name the view, Enter");
const QString kHintNoFilter = QStringLiteral("Set a filter, then + keeps it here.");
const QString kHintFilter = QStringLiteral("+ keeps this filter here.");
const QString kSetFilterFirst = QStringLiteral("Set a filter first: a view is a named filter");
const QString kTitle = QStringLiteral("ostrevin");
const QString kTitleTip = QStringLiteral("ostrevin: agent todo list with context");
const QString kSettings = QStringLiteral("Settings");
const QString kSettingsTip = QStringLiteral("Kesp shortcut, permissions, usage numbers");
const QString kStats = QStringLiteral("Your stats");
const QString kStatsTip = QStringLiteral("Your kesps, what got done, per project");
const QString kThisMac = QStringLiteral("This computer");
const QString kSyncNotSetUp = QStringLiteral("Sharing: sync is not set up yet");
const QString kSignedInAs = QStringLiteral("Signed in to ostrevin sync as ");
const QString kAccountMenu = QStringLiteral("\u2026");
// The name under which paintEvent stores the place of the "…"; whoever opens the menu there has to
// ask for the same name.
const QString kAccountAnchor = QStringLiteral("account");
const QString kSignOutTip = QStringLiteral("Sign out");
const QString kSignInToShare = QStringLiteral("Sign in to share");
const QString kSignInTip = QStringLiteral("Share projects and invite people: an email link, no password");
const QString kSyncedFiles = QStringLiteral("Synced files");
const QString kStorageTip =
    QStringLiteral("Pictures and clips your shared projects store in ostrevin's sync. Kesps themselves don't count.");
const QString kNeedMore = QStringLiteral("Need more?");
const QString kStorageFull = QStringLiteral("Full: new pictures wait.");
const QString kEmailUs = QStringLiteral("Email us");
const QString kPlugins = QStringLiteral("Plugins");
const QString kPluginsOn = QStringLiteral(" on");
const QString kPluginsTip =
    QStringLiteral("What ostrevin adds to a kesp for videos, slide decks, the Android emulator and more: switch each on or off");
}  // namespace SideTexts

using namespace SideTexts;

namespace {
// The header and the scroll area both use this side padding, which keeps the title and the rows in
// line.
constexpr int kSidePadH = 10;
constexpr int kSidePadTop = 12;
constexpr int kSidePadBottom = 4;
constexpr qreal kLogoSize = 18;

// The parent owns the field. It has no frame or ground of its own because paintSideItem draws the
// row around it and is told when the field has focus.
QLineEdit* makeField(const QString& placeholder, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setPlaceholderText(placeholder);
  field->setFrame(false);
  field->setFont(Theme::font(13));
  // Keeps macOS from drawing its own focus ring as well; on other platforms this has no effect.
  field->setAttribute(Qt::WA_MacShowFocusRect, false);
  field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
  // Hidden until sync finds an item for it; otherwise it would appear with its parent at the top
  // left corner, before it has a place.
  field->hide();
  return field;
}
}  // namespace

// --- Column ------------------------------------------------------------------------------

SideColumn::SideColumn(BoardWindowModel& model, QWidget* parent)
    : QWidget(parent), m_(model), folds_(SideFolds::load()),
      tagField_(makeField(kNewTag, this)), viewField_(makeField(kNameView, this)) {
  // Without tracking, Qt reports moves only while a button is held, and rows would not light up
  // under the pointer.
  setMouseTracking(true);
  // Focus events go to the field and not to the column, so the column has to watch for them to
  // repaint the outline.
  tagField_->installEventFilter(this);
  viewField_->installEventFilter(this);
  connect(tagField_, &QLineEdit::returnPressed, this, [this] {
    // The text is cleared only when the model takes the tag, so a refused one stays there to be
    // corrected.
    if (m_.addTag(tagField_->text())) tagField_->clear();
    // The field stays open and focused for the next tag.
    tagField_->setFocus();
  });
  connect(viewField_, &QLineEdit::returnPressed, this, [this] {
    if (m_.saveView(viewField_->text())) viewField_->clear();
  });
  connect(&m_, &BoardWindowModel::changed, this, &SideColumn::sync);
  // Runs last because it reads the folds and places both fields, which must exist by then.
  sync();
}

void SideColumn::setVisibleHeight(qreal h) {
  // The height may be the same as before; sync compares it and returns early if nothing else
  // changed.
  visibleHeight_ = h;
  sync();
}

void SideColumn::sync() {
  QList<SideItem> items = sidebarItems(m_, folds_);
  // Most announced changes (a key typed in the search field, a selection)
  // leave the sidebar as it is: nothing to lay out or paint again.
  std::tuple<int, qreal, QString> shownFor{width(), visibleHeight_, m_.themePref()};
  // The size changes the layout and the theme changes the paint even where the items are equal, so
  // all three are compared along with them.
  if (shownFor_ == shownFor && items == items_) return;
  shownFor_ = std::move(shownFor);
  items_ = std::move(items);
  layout_ = layoutSidebar(items_, width(), visibleHeight_);
  const int h = static_cast<int>(std::ceil(layout_.height));
  // The resize can come straight back through event, which lays out again from items_. That is why
  // the new items are stored before this line.
  if (height() != h) resize(width(), h);
  const std::pair<QLineEdit*, SideItem::Kind> fields[] = {{tagField_, SideItem::Kind::tagField},
                                                          {viewField_, SideItem::Kind::viewField}};
  for (const auto& [field, kind] : fields) {
    // The index serves both lists, so the item found here also gives the field its rectangle. With
    // no such item the field is hidden.
    const int at = find([kind](const SideItem& it) { return it.kind == kind; });
    if (at < 0) {
      field->hide();
      continue;
    }
    // The field's text sits inside its ground, inset 8 across and 4 down.
    field->setGeometry(fieldRect(layout_.rects[at]).adjusted(8, 4, -8, -4).toAlignedRect());
    field->show();
  }
  update();
}

int SideColumn::find(const std::function<bool(const SideItem&)>& pred) const {
  for (int i = 0; i < items_.size(); ++i)
    if (pred(items_[i])) return i;
  return -1;
}

// Gives the item and the part of it under the point. The part is a button's or theme cell's index,
// 0 for a fold's add button or the storage link, and -1 for the rest of the row. Two times -1
// means that no item was hit. clickAt, tipAt and paintEvent rely on these numbers.
std::pair<int, int> SideColumn::partAt(QPointF pos) const {
  for (int i = 0; i < items_.size(); ++i) {
    const QRectF& r = layout_.rects[i];
    const SideItem& it = items_[i];
    // Only the cells count here: a point in a gap between them does not hit the row either.
    if (it.kind == SideItem::Kind::themeSwitch) {
      const QList<QRectF> cells = themeCellRects(r);
      for (int c = 0; c < cells.size(); ++c)
        if (cells[c].contains(pos)) return {i, c};
      continue;
    }
    if (!r.contains(pos)) continue;
    if (it.kind == SideItem::Kind::nav) {
      // The pointer is over the row, so its buttons are the hovered ones.
      const QList<QRectF> buttons = trailingButtonRects(it.nav, r, true);
      for (int b = 0; b < buttons.size(); ++b)
        if (buttons[b].contains(pos)) return {i, b};
    } else if (it.kind == SideItem::Kind::fold && it.fold.addTip && foldAddRect(r).contains(pos)) {
      return {i, 0};
    } else if (it.kind == SideItem::Kind::storage && storageLinkRect(it, r).contains(pos)) {
      return {i, 0};
    }
    // Inside the row but on none of its parts, so the row itself answers.
    return {i, -1};
  }
  return {-1, -1};
}

void SideColumn::clickAt(QPointF pos) {
  const auto [i, part] = partAt(pos);
  if (i < 0) return;
  const SideItem& it = items_[i];
  switch (it.kind) {
    case SideItem::Kind::nav: {
      // Asks for the same hovered set of buttons as partAt, so that the index means the same
      // button. An index outside the list falls back to the row's own action.
      const auto& buttons = it.nav.trailing(true).buttons;
      perform(part >= 0 && part < buttons.size() ? buttons[part].action : it.nav.action);
      break;
    }
    case SideItem::Kind::fold:
      // Anywhere but on the add button, a click opens or closes the fold. The view kind only fills
      // the third field; the fold case does not read it.
      perform(part == 0 ? it.fold.add : SideAction{SideAction::Do::fold, it.fold.key, BoardViewKind::active});
      break;
    case SideItem::Kind::themeSwitch:
      // The part is -1 when no cell was hit, and must not be used as an index.
      if (part >= 0) perform(SideAction{SideAction::Do::setTheme, sideThemes()[part].first, BoardViewKind::active});
      break;
    case SideItem::Kind::storage:
      if (part == 0) perform(SideAction{SideAction::Do::emailForStorage, QString(), BoardViewKind::active});
      break;
    default:
      break;
  }
}

void SideColumn::focusLater(QLineEdit* field) {
  // The field exists once the model's change has been laid out.
  QPointer<QLineEdit> f(field);
  // The call may run after the column and its field are gone; the QPointer is null by then and
  // nothing happens.
  platform::onMain([f] {
    if (f) f->setFocus(Qt::OtherFocusReason);
  });
}

// The action may be a reference into items_, and a change in the model can lead to sync, which
// replaces that list. No case reads the action after such a call, and new ones must keep to that.
void SideColumn::perform(const SideAction& a) {
  using Do = SideAction::Do;
  switch (a.what) {
    case Do::none:
      break;
    case Do::fold:
      // The folds belong to the column and not to the model, so no changed signal follows and sync
      // has to be called here.
      folds_.set(a.arg, !folds_.isOpen(a.arg));
      sync();
      break;
    case Do::selectProject:
      m_.selectProject(a.arg, std::nullopt);
      break;
    case Do::setProjdel:
      m_.setProjdel(a.arg);
      break;
    case Do::removeProject:
      m_.removeProject(a.arg);
      break;
    case Do::addProject:
      m_.addProject();
      break;
    case Do::selectView:
      m_.selectView(a.kind);
      break;
    case Do::selectTag:
      m_.selectTag(a.arg);
      break;
    case Do::setTagdel:
      m_.setTagdel(a.arg);
      break;
    case Do::deleteTag:
      m_.deleteTag(a.arg);
      break;
    case Do::toggleTagnew: {
      // Read before setTagnew changes it. The focus moves only on opening, since closing takes the
      // field away.
      const bool open = !m_.tagnew();
      m_.setTagnew(open);
      if (open) focusLater(tagField_);
      break;
    }
    case Do::togglePriority:
      m_.toggleFilter(QStringLiteral("priority"), a.arg);
      break;
    case Do::selectSavedView:
      for (const BSavedView& v : m_.savedViews()) {
        // The first view with this name is taken, and an unknown name does nothing. The loop ends
        // right after selectView, so it does not go on over a list that the call may have changed.
        if (v.name != a.arg) continue;
        m_.selectView(v);
        break;
      }
      break;
    case Do::setViewdel:
      m_.setViewdel(a.arg);
      break;
    case Do::deleteView:
      m_.deleteView(a.arg);
      break;
    case Do::addView: {
      // A view is a named filter, so without one there is only a message and the field stays as it
      // is.
      if (m_.query().isEmpty()) {
        m_.toast(kSetFilterFirst);
        break;
      }
      const bool open = !m_.viewnew();
      // Opening the fold does not lay anything out by itself. Done before setViewnew, it is
      // already in place for the sync that the model's change brings. Closing the field later
      // leaves the fold open.
      if (open && !folds_.views) folds_.set(kSideViewsOpen, true);
      m_.setViewnew(open);
      if (open) focusLater(viewField_);
      break;
    }
    case Do::setTheme:
      m_.setTheme(a.arg);
      break;
    case Do::openSheet:
      // Any argument other than "stats" and "plugins" opens the settings.
      m_.setSheet(BoardSheet{a.arg == QStringLiteral("stats")     ? BoardSheet::Kind::stats
                             : a.arg == QStringLiteral("plugins") ? BoardSheet::Kind::plugins
                                                                  : BoardSheet::Kind::settings,
                             {}});
      break;
    case Do::openShare:
      m_.openShare(a.arg);
      break;
    case Do::signIn:
      m_.openSignIn();
      break;
    case Do::accountMenu:
      m_.openAccountMenu();
      break;
    case Do::emailForStorage:
      m_.emailForStorage();
      break;
  }
}

void SideColumn::hoverAt(std::optional<QPointF> pos) {
  // Keeps the position and not the row, so paintEvent finds the right row again even when the
  // layout has changed under a resting pointer.
  if (pointer_ == pos) return;
  pointer_ = pos;
  update();
}

// Follows the same cases and part numbers as clickAt, so a new clickable part needs a branch in
// both. An empty string means no tip.
QString SideColumn::tipAt(QPointF pos) const {
  const auto [i, part] = partAt(pos);
  if (i < 0) return {};
  const SideItem& it = items_[i];
  switch (it.kind) {
    case SideItem::Kind::nav: {
      const auto& buttons = it.nav.trailing(true).buttons;
      if (part >= 0 && part < buttons.size()) return buttons[part].tip;
      return it.nav.tip;
    }
    case SideItem::Kind::fold:
      return part == 0 ? it.fold.addTip.value_or(QString()) : it.fold.tip();
    case SideItem::Kind::themeSwitch:
      return part >= 0 ? sideThemes()[part].second : QString();
    case SideItem::Kind::storage:
      // The link shows the item's own tip, and the rest of the row explains what is being counted.
      return part == 0 ? it.nav.tip : kStorageTip;
    default:
      return {};
  }
}

void SideColumn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Without a pointer both numbers are -1, which matches no item, so nothing is painted as
  // hovered.
  const auto [hoverItem, hoverPart] = pointer_ ? partAt(*pointer_) : std::pair{-1, -1};
  for (int i = 0; i < items_.size(); ++i) {
    const SideItem& it = items_[i];
    const bool focused = (it.kind == SideItem::Kind::tagField && tagField_->hasFocus()) ||
                         (it.kind == SideItem::Kind::viewField && viewField_->hasFocus());
    paintSideItem(p, it, layout_.rects[i], i == hoverItem, i == hoverItem ? hoverPart : -1, m_.themePref(), focused);
    // The account's menu hangs from its "…", wherever the sidebar has it
    // now: from the "…"'s left edge and below the whole row, which the menu
    // then leaves in sight.
    if (it.kind == SideItem::Kind::nav && it.nav.action.what == SideAction::Do::accountMenu) {
      const QRectF& row = layout_.rects[i];
      // Asks for the buttons that show without the pointer, so the anchor is stored whether or not
      // the row is hovered.
      const QList<QRectF> buttons = trailingButtonRects(it.nav, row, false);
      if (!buttons.isEmpty()) {
        // Takes left edge and width from the "…" and top and height from the row. With the "…" at
        // 180, 20 wide, in a row at 400, 28 high, the anchor is 20 by 28 at (180, 400).
        const QRectF dots(buttons.first().left(), row.top(), buttons.first().width(), row.height());
        // Moves the rectangle from the column's coordinates into those of the window's content.
        // Each paint stores it anew, so it follows the layout.
        AnchorKey::store(m_.anchors(), kAccountAnchor, dots.translated(AnchorKey::frameInContent(this).topLeft()));
      }
    }
  }
}

void SideColumn::mouseMoveEvent(QMouseEvent* event) { hoverAt(event->position()); }

void SideColumn::mouseReleaseEvent(QMouseEvent* event) {
  // The place of the release decides, so letting go outside the column does nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) clickAt(event->position());
}

void SideColumn::leaveEvent(QEvent*) { hoverAt(std::nullopt); }

bool SideColumn::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // One widget paints all the rows, so its tip has to be looked up by position each time.
    const QString tip = tipAt(help->pos());
    if (tip.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(help->globalPos(), tip, this);
    // Ends the event here; unhandled, it would go on to the parent, which has its own answer for
    // tips.
    return true;
  }
  if (event->type() == QEvent::Resize) {
    // The items do not depend on the size, so only the rectangles are made anew. Otherwise a click
    // after a change of width would be tested against the old ones.
    layout_ = layoutSidebar(items_, width(), visibleHeight_);
  }
  return QWidget::event(event);
}

bool SideColumn::eventFilter(QObject* watched, QEvent* event) {
  // The field's outline follows its focus.
  if ((watched == tagField_ || watched == viewField_) &&
      (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
    update();
  // The filter only watches: the event still reaches the field, which needs it for its cursor.
  return QWidget::eventFilter(watched, event);
}

// --- Sidebar -----------------------------------------------------------------------------

BoardSidebar::BoardSidebar(BoardWindowModel& model, QWidget* parent)
    : QWidget(parent), scroll_(new QScrollArea(this)), column_(new SideColumn(model, nullptr)) {
  // The width never changes, so later resizes alter only the height.
  setFixedWidth(kWidth);
  // Its paint fills it with its own opaque ground: the root's under it is not painted.
  setAttribute(Qt::WA_OpaquePaintEvent);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // No bar is shown, but the wheel still scrolls the column.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The column sets its own size, the height in sync and the width through place; a resizable area
  // would overrule it.
  scroll_->setWidgetResizable(false);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll_->viewport()->setAutoFillBackground(false);
  // The scroll area becomes the column's parent and owner, which is why it was made without one.
  scroll_->setWidget(column_);
  // Must follow setWidget, which turns this fill on; with it the column would cover the sidebar's
  // ground.
  column_->setAutoFillBackground(false);
  place();
}

QRectF BoardSidebar::headerRect() const {
  // 4 above and 6 below the taller of logo and title. With a title 17 high this is 4 + 18 + 6 =
  // 28, so the header ends at 12 + 28 = 40. Layout, paint and the title's tip all use this
  // rectangle.
  const qreal h = 4 + std::max(kLogoSize, QFontMetricsF(Theme::font(14, QFont::DemiBold)).height()) + 6;
  return QRectF(kSidePadH, kSidePadTop, width() - 2 * kSidePadH, std::ceil(h));
}

void BoardSidebar::place() {
  const QRectF head = headerRect();
  const int top = static_cast<int>(head.bottom());
  // With a height of 600 and a header ending at 40, the area is 600 - 40 - 4 = 556 high. The lower
  // bound of 0 covers a sidebar shorter than its header.
  const QRect area(kSidePadH, top, width() - 2 * kSidePadH, std::max(0, height() - top - kSidePadBottom));
  scroll_->setGeometry(area);
  // The width is set first, because setVisibleHeight runs sync and that lays out with the current
  // width.
  column_->resize(area.width(), column_->height());
  column_->setVisibleHeight(area.height());
}

void BoardSidebar::resizeEvent(QResizeEvent*) { place(); }

bool BoardSidebar::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // Tips for the rows are answered by the column and do not get here, so only the header has
    // one.
    if (headerRect().contains(help->pos())) QToolTip::showText(help->globalPos(), kTitleTip, this);
    else QToolTip::hideText();
    return true;
  }
  return QWidget::event(event);
}

void BoardSidebar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Has to cover the whole widget: with the opaque attribute set, Qt clears nothing beforehand and
  // a bare spot would keep old pixels.
  p.fillRect(rect(), QColor(BC::side));
  const QRectF head = headerRect();
  // The 10 is the 4 and 6 from headerRect, so they must change together. A header 28 high gives 12
  // + 4 + 9 = 25 as the middle line.
  const qreal cy = head.top() + 4 + (head.height() - 10) / 2;
  const qreal x = head.left() + 8;
  BoardMarks::draw(p, BMark::logo(), QRectF(x, cy - kLogoSize / 2 + 1, kLogoSize, kLogoSize));
  p.setFont(Theme::font(14, QFont::DemiBold));
  p.setPen(QColor(Theme::ink));
  // Starts 8 after the logo; the 24 is made of the inset before the logo, that gap and 8 left free
  // at the right edge.
  p.drawText(QRectF(x + kLogoSize + 8, head.top() + 4, head.width() - kLogoSize - 24, head.height() - 10),
             Qt::AlignLeft | Qt::AlignVCenter, kTitle);
}
