/*
 * Draws and runs the board's top bar, filter bar and content area, keeping no board state of its
 * own beyond what it last showed. Clicks and typing go to the BoardWindowModel; its changed signal
 * then runs BoardMain::sync, which passes the new state down to the segments, the filter bar and
 * the view in use. Painting and hit testing compute their rectangles through the same functions,
 * so what is seen and what is clickable move together. Sync settles the content kind first, then
 * makes or fills the views, then places them, and asks for a repaint only when the painted texts
 * differ.
 */
#include "board/window/BoardViewsMain.h"

#include "board/window/BoardTopBarMark.h"

#include "board/window/BoardViewsColumns.h"
#include "board/window/BoardViewsList.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace BoardMainTexts;

namespace {
constexpr qreal kSegItemHeight = 26;
constexpr qreal kChipHeight = 24;
// The widest a chip gets, whatever its values; paintEvent elides the text that no longer fits.
constexpr qreal kChipMax = 260;
constexpr qreal kSearchWidth = 220;

// The corner radius is half the height, so a chip 24 high gets ends of radius 12.
QPainterPath capsule(const QRectF& r) {
  QPainterPath path;
  path.addRoundedRect(r, r.height() / 2, r.height() / 2);
  return path;
}
}  // namespace

// --- Seg ------------------------------------------------------------------------------

Seg::Seg(QList<SegItem> items, std::function<void(const QString&)> pick, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), pick_(std::move(pick)) {
  // Without tracking, Qt sends move events only while a button is held, and the hover colour would
  // not follow the pointer.
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  // Measured once: the items are not changed after construction, so the size stays right.
  setFixedSize(sizeHint());
}

// Only shows the choice and does not call pick_, so the owner can set it from the model without
// starting another change.
void Seg::setOn(const QString& on) {
  if (on == on_) return;
  on_ = on;
  update();
}

// Lays the items side by side with no gap, 9 of padding at each end and 16 more for a mark and its
// space. Widths are rounded up so each item starts on a whole pixel: a marked title 40.3 wide
// gives 9 + 16 + 40.3 + 9 = 74.3, so 75, and the next item starts at 75.
QList<QRectF> Seg::itemRects() const {
  QList<QRectF> out;
  const QFontMetricsF fm(Theme::font(12.5));
  qreal x = 0;
  for (const SegItem& it : items_) {
    const qreal w = 9 + (it.mark ? 12 + 4 : 0) + fm.horizontalAdvance(it.title) + 9;
    out << QRectF(x, 0, std::ceil(w), kSegItemHeight);
    x += std::ceil(w);
  }
  return out;
}

QSize Seg::sizeHint() const {
  const auto rects = itemRects();
  return QSize(rects.isEmpty() ? 0 : static_cast<int>(rects.last().right()), static_cast<int>(kSegItemHeight));
}

void Seg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The half-pixel inset centres the 1-wide outline on pixels, so it stays sharp and inside the
  // widget.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  // The clip keeps the chosen item's square fill inside the rounded corners.
  p.setClipPath(shape);
  p.fillRect(rect(), QColor(Theme::field));
  const auto rects = itemRects();
  p.setFont(Theme::font(12.5));
  for (int i = 0; i < items_.size(); ++i) {
    const SegItem& it = items_[i];
    const bool on = it.key == on_;
    if (on) p.fillRect(rects[i], QColor(BC::navSel));
    p.setPen(QColor(on || hover_ == i ? Theme::ink : Theme::dim));
    qreal x = rects[i].left() + 9;
    if (it.mark) {
      BoardMarks::draw(p, *it.mark, QRectF(x, (kSegItemHeight - 12) / 2, 12, 12));
      x += 16;
    }
    p.drawText(QRectF(x, 0, rects[i].right() - 9 - x + 1, kSegItemHeight), Qt::AlignVCenter, it.title);
  }
  // The outline is drawn last and unclipped: the fills would cover it, and the clip would cut off
  // the outer half of its stroke.
  p.setClipping(false);
  p.setPen(QPen(QColor(BC::line2), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
}

void Seg::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const auto rects = itemRects();
  for (int i = 0; i < rects.size(); ++i)
    if (rects[i].contains(event->position())) return pick_(items_[i].key);
}

void Seg::mouseMoveEvent(QMouseEvent* event) {
  int hover = -1;
  const auto rects = itemRects();
  for (int i = 0; i < rects.size(); ++i)
    if (rects[i].contains(event->position())) hover = i;
  // Moves within one item change nothing visible, so only crossing into another item or off them
  // repaints.
  if (hover != hover_) {
    hover_ = hover;
    update();
  }
}

void Seg::leaveEvent(QEvent*) {
  hover_ = -1;
  update();
}

// --- Search field -----------------------------------------------------------------------

SearchField::SearchField(BoardWindowModel& model, QWidget* parent)
    : QLineEdit(parent), m_(model), focusTick_(model.focusSearchTick()) {
  setPlaceholderText(QStringLiteral("Search kesps or KESP-12"));
  setFont(Theme::font(13));
  setFrame(false);
  setTextMargins(9, 0, 9, 0);
  setFixedHeight(26);
  setMinimumWidth(120);
  setMaximumWidth(static_cast<int>(kSearchWidth));
  // Focus comes from a click or from the board's focus request ("/"), never
  // by default: the window's single-letter keys must reach the board.
  setFocusPolicy(Qt::ClickFocus);
  // The base class must not paint a background, or it would cover the rounded field that
  // paintEvent draws before it.
  setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  // textEdited fires for the user's typing but not for setText, so the text that sync() writes
  // does not come back as a new query.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& t) {
    BQuery q = m_.query();
    q.text = t;
    m_.setQuery(q);
  });
  // Writes the whole query out as a string and parses it again; that is how field:value words
  // typed as free text become conditions.
  connect(this, &QLineEdit::returnPressed, this, [this] { m_.setQuery(BQuery(m_.query().string())); });
  sync();
}

// Brings in the model's text and answers a focus request. FilterBar::sync calls it, so the field
// needs no connection of its own to the model.
void SearchField::sync() {
  const QString t = m_.query().text;
  // setText moves the cursor to the end, so calling it with the same text would throw the cursor
  // out of place while someone types in the middle.
  if (t != text()) setText(t);
  // The tick is compared with the last one seen, so a request takes the focus once and later syncs
  // leave it alone. The constructor starts from the model's current tick, so requests older than
  // the field do not count.
  if (m_.focusSearchTick() != focusTick_) {
    focusTick_ = m_.focusSearchTick();
    setFocus(Qt::ShortcutFocusReason);
  }
}

void SearchField::paintEvent(QPaintEvent* event) {
  {
    // This painter lives in its own block so that it has ended before QLineEdit opens one on the
    // same widget; two at once are not allowed.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(hasFocus() ? Theme::accent : BC::line2), 1));
    p.setBrush(QColor(Theme::field));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
  QLineEdit::paintEvent(event);
}

// --- Filter bar --------------------------------------------------------------------------

FilterBar::FilterBar(BoardWindowModel& model, QWidget* parent)
    : QWidget(parent), m_(model), search_(new SearchField(model, this)) {
  setFixedHeight(static_cast<int>(kFilterBarHeight));
  setMouseTracking(true);
  sync();
}

void FilterBar::sync() {
  QList<FilterChipFace> chips =
      filterChips(m_.query(), [this](const QString& f, const QString& v) { return m_.filterTitle(f, v); });
  search_->sync();
  // "Clear" comes and goes with the query, and the search field must move to make room for it. The
  // handler does not read its event, so null is fine here.
  resizeEvent(nullptr);
  // Every change announced comes here, a search's result too; the bar is
  // painted again only when what it shows changed.
  const bool queryEmpty = m_.query().isEmpty();
  // shownQueryEmpty_ starts unset and so equals neither true nor false, which lets the first sync
  // through even with no chips.
  if (chips == chips_ && queryEmpty == shownQueryEmpty_) return;
  chips_ = std::move(chips);
  shownQueryEmpty_ = queryEmpty;
  update();
}

namespace {
// The full text used for measuring. paintEvent draws the same text in two pieces, to give the
// title and the values different colours.
QString chipLabel(const FilterChipFace& c) {
  return c.set() ? c.title + QStringLiteral(": ") + c.values.join(QStringLiteral(", ")) : c.title;
}
}  // namespace

// Adds up the parts paintEvent lays out, so the numbers in both must change together. A set chip
// with a status mark and a label 80.2 wide takes 9 + 17 + 80.2 + 5 + 19 = 130.2, rounded up to
// 131.
qreal FilterBar::chipWidth(const FilterChipFace& c) const {
  const QFontMetricsF fm(Theme::font(12));
  qreal w = 9 + (c.tagDot ? 7 + 5 : 0) + (c.statusMark ? 12 + 5 : 0) + fm.horizontalAdvance(chipLabel(c)) + 5 +
            (c.set() ? 14 + 5 : 10 + 8);
  return std::min(kChipMax, std::ceil(w));
}

// The chips start at 39, after the margin and the filter mark, with gaps of 6: widths of 80 and
// 100 give 39 to 119 and 125 to 225. They never wrap; those reaching the search field are clipped
// by paintEvent and refused by clickAt.
QList<QRectF> FilterBar::chipRects() const {
  QList<QRectF> out;
  qreal x = 18 + 13 + 2 + 6;
  for (const auto& c : chips_) {
    const qreal w = chipWidth(c);
    out << QRectF(x, (height() - kChipHeight) / 2, w, kChipHeight);
    x += w + 6;
  }
  return out;
}

// With an empty query the rectangle is null and contains no point, so the mouse handlers can test
// it without asking whether "Clear" shows.
QRectF FilterBar::clearRect() const {
  if (m_.query().isEmpty()) return {};
  const QFontMetricsF fm(Theme::font(12));
  const qreal w = fm.horizontalAdvance(QStringLiteral("Clear")) + 12;
  return QRectF(width() - 18 - w, (height() - 24) / 2, w, 24);
}

// Places the search field from the right. In a bar 800 wide its left edge is at 800 - 18 - 220 =
// 562; with a "Clear" 42 wide, which starts at 740, it moves to 740 - 8 - 220 = 512.
void FilterBar::resizeEvent(QResizeEvent*) {
  const QRectF clear = clearRect();
  const qreal right = clear.isValid() ? clear.left() - 8 : width() - 18;
  search_->setGeometry(static_cast<int>(right - kSearchWidth), (height() - 26) / 2, static_cast<int>(kSearchWidth), 26);
}

void FilterBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(QRectF(0, height() - 1, width(), 1), QColor(Theme::line));
  const qreal limit = search_->geometry().left() - 8;
  // Chips that do not fit are cut 8 before the search field instead of running under it.
  p.setClipRect(QRectF(0, 0, limit, height()));
  BoardMarks::draw(p, BMark::filter(!m_.query().isEmpty()), QRectF(18, (height() - 13) / 2, 13, 13));
  // Over a chip, not over the search field beside the chips.
  const std::optional<QPointF> mouse = underMouse() && !search_->underMouse() ? pointer_ : std::nullopt;
  const auto rects = chipRects();
  const QFontMetricsF fm(Theme::font(12));
  for (int i = 0; i < chips_.size(); ++i) {
    const auto& c = chips_[i];
    const QRectF r = rects[i];
    const bool hover = mouse && r.contains(*mouse);
    p.setPen(QPen(c.set() ? QColor(Theme::accent) : QColor(BC::line2), 1));
    if (c.set()) {
      QColor edge(Theme::accent);
      // Scales the accent's own alpha, so a theme colour that is already translucent stays
      // proportionally lighter.
      edge.setAlphaF(edge.alphaF() * 0.45);
      p.setPen(QPen(edge, 1));
    }
    p.setBrush(QColor(c.set() ? Theme::tint : hover ? Theme::hover : Theme::field));
    p.drawPath(capsule(r.adjusted(0.5, 0.5, -0.5, -0.5)));
    qreal x = r.left() + 9;
    if (c.tagDot) {
      BoardMarks::paintDot(p, QRectF(x, r.top(), 7, r.height()), QColor(BC::tag(*c.tagDot)), 7);
      x += 12;
    }
    if (c.statusMark) {
      BoardMarks::draw(p, BMark::status(*c.statusMark), QRectF(x, r.center().y() - 6, 12, 12));
      x += 17;
    }
    // The space for the × or the chevron, as chipWidth counted it. What is left for the text
    // matches the measured label unless the chip was capped at kChipMax.
    const qreal endW = c.set() ? 14 + 5 : 10 + 8;
    const QRectF textRect(x, r.top(), r.right() - endW - 5 - x, r.height());
    p.setFont(Theme::font(12));
    const QString head = c.set() ? c.title + QStringLiteral(": ") : c.title;
    p.setPen(QColor(!c.set() && hover ? Theme::ink : Theme::dim));
    const QString headShown = fm.elidedText(head, Qt::ElideRight, textRect.width());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, headShown);
    if (c.set()) {
      // The values start where the whole title ends. In a capped chip the title alone may use up
      // the room, so the width left for them is held at 0 or more.
      const qreal hw = fm.horizontalAdvance(head);
      p.setPen(QColor(Theme::ink));
      p.drawText(textRect.adjusted(hw, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                 fm.elidedText(c.values.join(QStringLiteral(", ")), Qt::ElideRight, std::max<qreal>(0, textRect.width() - hw)));
      p.setFont(Theme::font(13));
      p.setPen(QColor(Theme::faint));
      // The × box runs from 19 to 5 before the right edge; clickAt counts everything from 19 on as
      // the ×, so its target reaches the chip's end.
      p.drawText(QRectF(r.right() - 5 - 14, r.top(), 14, r.height()), Qt::AlignCenter, QStringLiteral("\u00D7"));
    } else {
      BoardMarks::draw(p, BMark::chevronDown(false), QRectF(r.right() - 8 - 10, r.center().y() - 5, 10, 10));
    }
    // Records where the chip now stands, moved from the bar's coordinates into the content's,
    // under the same key that clickAt hands to askMenu. A chip's place is therefore as fresh as
    // the last paint.
    AnchorKey::store(m_.anchors(), QStringLiteral("filter:") + c.field,
                     r.translated(AnchorKey::frameInContent(this).topLeft()));
  }
  // "Clear" stands to the right of the search field, outside the clip used for the chips.
  p.setClipping(false);
  const QRectF clear = clearRect();
  if (clear.isValid()) {
    p.setFont(Theme::font(12));
    p.setPen(QColor(mouse && clear.contains(*mouse) ? Theme::ink : Theme::dim));
    p.drawText(clear, Qt::AlignCenter, QStringLiteral("Clear"));
  }
}

void FilterBar::mouseMoveEvent(QMouseEvent* event) {
  QString tip;
  const auto rects = chipRects();
  for (int i = 0; i < chips_.size(); ++i)
    if (chips_[i].set() && QRectF(rects[i].right() - 19, rects[i].top(), 14, rects[i].height()).contains(event->position()))
      tip = chips_[i].removeTip;
  if (clearRect().contains(event->position())) tip = kClearTip;
  // Off every × and "Clear" the tip is empty, which takes the previous one away.
  setToolTip(tip);
  pointer_ = event->position();
  update();
}

void FilterBar::leaveEvent(QEvent*) {
  pointer_.reset();
  update();
}

void FilterBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) clickAt(event->position());
}

// Tests from the narrowest meaning to the widest: "Clear", then a set chip's ×, then the chip
// itself. The × must come before the chip, whose rectangle contains it.
void FilterBar::clickAt(QPointF pos) {
  if (clearRect().contains(pos)) return m_.clearFilter(QString());
  const auto rects = chipRects();
  for (int i = 0; i < chips_.size(); ++i) {
    // A chip must fit whole before the clip limit to take clicks: with the search field at 500 the
    // limit is 492, and a chip ending at 495 is passed over.
    if (!rects[i].contains(pos) || rects[i].right() > search_->geometry().left() - 8) continue;
    const auto& c = chips_[i];
    if (c.set() && pos.x() >= rects[i].right() - 19) return m_.clearFilter(c.field);
    // Free text has no menu of values; it is edited in the search field, so the chip leads there.
    if (c.field == QLatin1String("text")) return m_.focusSearch();
    return m_.askMenu(QStringLiteral("filter:") + c.field, 0, QStringLiteral("filter:") + c.field);
  }
}

// --- Main area --------------------------------------------------------------------------

BoardMain::BoardMain(BoardWindowModel& model, QWidget* parent)
    : QWidget(parent),
      m_(model),
      group_(new Seg(groupItems(), [this](const QString& k) { m_.setGroup(k); }, this)),
      layoutSeg_(new Seg(layoutItems(), [this](const QString& k) { m_.setLayout(k); }, this)),
      filter_(new FilterBar(model, this)) {
  layoutSeg_->setToolTip(kLayoutTip);
  // The maker is read once, here, so it has to be set before the window's main area is made. It
  // may be unset, and it may return null; the bar then has no mark.
  if (const TopBarMarkMaker& make = topBarMarkMaker()) {
    if (QWidget* mark = make(m_, this)) mark->setObjectName(QStringLiteral("topBarMark"));
  }
  // Connected before the first sync, because that sync makes a view and adopt() replaces follow_.
  // Connecting afterwards would leave two connections, and every change would run sync twice.
  follow_ = connect(&m_, &BoardWindowModel::changed, this, &BoardMain::sync);
  sync();
}

BoardColumns* BoardMain::columns() {
  if (!columns_) {
    columns_ = new BoardColumns(m_, this);
    adopt(columns_, Content::columns);
  }
  return columns_;
}

BoardList* BoardMain::list() {
  if (!list_) {
    list_ = new BoardList(m_, this);
    adopt(list_, Content::list);
  }
  return list_;
}

void BoardMain::adopt(QWidget* view, Content shows) {
  // Under every other child, as if made first: the first-project button
  // stands over the content.
  view->lower();
  // The view scrolls to the selection as the model moves it, on the kesps
  // it shows before they are laid out again, as when it was made first.
  disconnect(follow_);
  // Qt calls slots in the order they were connected, so connecting again puts sync() behind
  // anything the view connected in its constructor.
  follow_ = connect(&m_, &BoardWindowModel::changed, this, &BoardMain::sync);
  view->setGeometry(contentRect());
  view->setVisible(content_ == shows);
}

// The order of the tests matters: the "board" layout shows its columns even with nothing in them,
// so the empty message belongs to the other layout only. Loaded and empty gives columns for
// "board" and empty for "list".
BoardMain::Content BoardMain::contentFor(bool loaded, bool visibleEmpty, const QString& layout) {
  if (!loaded) return Content::nothing;
  if (layout == QLatin1String("board")) return Content::columns;
  if (visibleEmpty) return Content::empty;
  return Content::list;
}

QString BoardMain::title() const { return viewTitle(m_.view()); }

EmptyTexts BoardMain::emptyTexts() const { return emptyNotes(m_.view(), m_.query(), m_.tapHow()); }

void BoardMain::sync() {
  const QList<BNote> visible = m_.visible();
  count_ = static_cast<int>(visible.size());
  // Set before the views are made, since adopt() reads it to decide whether a new view shows at
  // once.
  content_ = contentFor(m_.loaded(), visible.isEmpty(), m_.layout());
  group_->setOn(m_.group());
  layoutSeg_->setOn(m_.layout());
  // Must come before place(), because orderRect() measures from the grouping control only while
  // that is visible.
  group_->setVisible(m_.layout() == QLatin1String("list"));
  filter_->sync();
  // The chosen layout's view is made with the window, before the kesps
  // arrive; a window opened in one layout never makes the other's.
  if (m_.layout() == QLatin1String("board")) columns();
  else list();
  if (columns_) columns_->setVisible(content_ == Content::columns);
  if (list_) list_->setVisible(content_ == Content::list);
  // list_ is not null here: this content arises only outside the "board" layout, where list() has
  // just been called. A hidden list is not refilled.
  if (content_ == Content::list) list_->setNotes(visible);
  place();  // lays the columns out over the visible kesps
  // What this widget paints itself: painting it again paints the cards over
  // it too, so only a change of its own texts asks for it. The bar's texts
  // (the title, the count a search result changes, the order) lie in the
  // bar alone: a change of them alone repaints the bar, not the columns'
  // cards under the rest of the widget.
  QStringList face{QString::number(static_cast<int>(content_)), m_.themePref(), m_.layout()};
  if (content_ == Content::empty) face << emptyTexts().title << emptyTexts().hint;
  QStringList bar{title(), QString::number(count_), orderLabel(m_.order())};
  // A full repaint covers the bar too, so both records are renewed; otherwise the next sync would
  // repaint the bar for nothing.
  if (face != shownFace_) {
    shownFace_ = std::move(face);
    shownBar_ = std::move(bar);
    update();
  } else if (bar != shownBar_) {
    shownBar_ = std::move(bar);
    update(QRect(0, 0, width(), static_cast<int>(kBarHeight)));
  }
}

// The order label ends 10 before the nearest control to its right. A label 60 wide with that
// control at 600 gets a rectangle from 528 to 590.
QRectF BoardMain::orderRect() const {
  const QFontMetricsF fm(Theme::font(12.5));
  const QString label = orderLabel(m_.order());
  const qreal w = fm.horizontalAdvance(label) + 2;
  const qreal right = (group_->isVisible() ? group_->x() : layoutSeg_->x()) - 10;
  return QRectF(right - w, (kBarHeight - 20) / 2, w, 20);
}

// Works from right to left, each control placed from the one before. At width 1000 a layout
// control 120 wide lands at 982 - 120 = 862, and a grouping control 200 wide at 852 - 200 = 652.
// The mark comes last, since orderRect() reads where those two ended up.
void BoardMain::place() {
  int right = width() - 18;
  layoutSeg_->move(right - layoutSeg_->width(), static_cast<int>((kBarHeight - layoutSeg_->height()) / 2));
  right = layoutSeg_->x() - 10;
  group_->move(right - group_->width(), layoutSeg_->y());
  if (auto* mark = findChild<QWidget*>(QStringLiteral("topBarMark"), Qt::FindDirectChildrenOnly)) {
    const QSize size = mark->sizeHint();
    mark->setGeometry(static_cast<int>(orderRect().left()) - 10 - size.width(),
                      static_cast<int>((kBarHeight - size.height()) / 2), size.width(), size.height());
  }
  filter_->setGeometry(0, static_cast<int>(kBarHeight), width(), static_cast<int>(kFilterBarHeight));
  if (columns_) columns_->setGeometry(contentRect());
  if (list_) list_->setGeometry(contentRect());
  // The columns are filled here and not in sync(), so a resize lays them out again as well.
  if (content_ == Content::columns && columns_) columns_->setNotes(m_.visible());
  // While the kesps are on their way, the hidden columns are made and
  // styled for the view's statuses, empty: the main thread has nothing else
  // to do then, and the list's arrival only fills them.
  else if (content_ == Content::nothing && columns_ && m_.notes().isEmpty() && columns_->openColumns().isEmpty()) {
    columns_->setNotes(m_.visible());
    // Applies the style now, which Qt would otherwise leave until the columns are first shown.
    columns_->ensurePolished();
  }
}

// Everything below the two bars, 46 + 40 = 86 from the top. A window lower than that gives a
// height of 0, not a negative one.
QRect BoardMain::contentRect() const {
  return QRect(0, static_cast<int>(kBarHeight + kFilterBarHeight), width(),
               std::max(0, height() - static_cast<int>(kBarHeight + kFilterBarHeight)));
}

void BoardMain::resizeEvent(QResizeEvent*) { place(); }

// Returns a reference to the one shared maker, so other code installs its own by assigning to the
// result. Being local to the function, it exists on first use, whatever the order of static
// initialisation.
TopBarMarkMaker& topBarMarkMaker() {
  static TopBarMarkMaker maker;
  return maker;
}

void BoardMain::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(QRectF(0, kBarHeight - 1, width(), 1), QColor(Theme::line));
  p.setFont(Theme::font(13, QFont::Medium));
  p.setPen(QColor(Theme::ink));
  const QString t = title();
  const qreal tw = QFontMetricsF(p.font()).horizontalAdvance(t) + 1;
  p.drawText(QRectF(18, 0, tw, kBarHeight), Qt::AlignVCenter, t);
  p.setFont(Theme::font(13));
  p.setPen(QColor(Theme::faint));
  p.drawText(QRectF(18 + tw + 10, 0, 80, kBarHeight), Qt::AlignVCenter, QString::number(count_));
  p.setFont(Theme::font(12.5));
  p.setPen(QColor(Theme::dim));
  p.drawText(orderRect(), Qt::AlignVCenter | Qt::AlignRight, orderLabel(m_.order()));
  if (content_ == Content::empty) {
    const EmptyTexts e = emptyTexts();
    const QRectF area(0, kBarHeight + kFilterBarHeight, width(), height() - kBarHeight - kFilterBarHeight);
    const QFontMetricsF tf(Theme::font(15, QFont::Medium));
    const QFontMetricsF hf(Theme::font(13));
    // Centres title, gap and hint as one block: with heights of 20 and 16 the block is 42 high, so
    // around a centre of 300 the title starts at 279 and the hint at 305.
    const qreal top = area.center().y() - (tf.height() + 6 + hf.height()) / 2;
    p.setFont(Theme::font(15, QFont::Medium));
    p.setPen(QColor(Theme::ink));
    p.drawText(QRectF(area.left(), top, area.width(), tf.height()), Qt::AlignHCenter | Qt::AlignVCenter, e.title);
    p.setFont(Theme::font(13));
    p.setPen(QColor(Theme::dim));
    p.drawText(QRectF(area.left(), top + tf.height() + 6, area.width(), hf.height()), Qt::AlignHCenter | Qt::AlignVCenter,
               e.hint);
  }
}

void BoardMain::chooseOrder(const QString& key) { m_.setOrder(key); }

void BoardMain::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !orderRect().contains(event->position())) return;
  // popup() returns at once, so the menu must outlive this call; it is made on the heap and
  // deletes itself when closed.
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setToolTipsVisible(true);
  static const QList<std::pair<QString, QString>> orders = {{QStringLiteral("priority"), QStringLiteral("Priority")},
                                                           {QStringLiteral("newest"), QStringLiteral("Newest")},
                                                           {QStringLiteral("oldest"), QStringLiteral("Oldest")},
                                                           {QStringLiteral("updated"), QStringLiteral("Last changed")}};
  for (const auto& [key, title] : orders) {
    QAction* a = menu->addAction(title);
    // The key is copied into the lambda, which runs long after this loop has ended.
    connect(a, &QAction::triggered, this, [this, k = key] { chooseOrder(k); });
    a->setCheckable(true);
    // The menu is built anew on each click, so the check mark always follows the model's current
    // order.
    a->setChecked(key == m_.order());
  }
  menu->popup(mapToGlobal(orderRect().bottomLeft().toPoint()));
}
