#include "board/window/BoardViewsColumns.h"

#include "ui/ScrollIndicator.h"
#include "ui/StepScrollBar.h"

#include "board/window/BoardImages.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QPushButton>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include <cmath>
#include <utility>

using namespace BoardMainTexts;

namespace {

// How far past its row a card's marks reach: the selection's glow and the
// spotlight ring with its line.
constexpr int kMarkReach = 6;

QPainterPath rounded(const QRectF& r, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

}  // namespace

// --- Card rows ----------------------------------------------------------------------

namespace {

// The length of `BNote::titleText` without making it: its title, else its
// text's first line, else "Untitled".
qsizetype titleLength(const BNote& n) {
  if (n->title && !n->title->isEmpty()) return n->title->size();
  const qsizetype first = n->text.visit([](auto chars) {
    const qsizetype nl = chars.indexOf(QLatin1Char('\n'));
    return nl < 0 ? chars.size() : nl;
  });
  return first > 0 ? first : QStringLiteral("Untitled").size();
}

}  // namespace

void CardListModel::setNotes(const QList<BNote>& notes, int first, std::optional<qint64> selected) {
  first_ = first;
  if (notes == notes_) {
    // Only the selection or the order's positions moved: the cards' places
    // stay, and a click reads its position when it comes.
    if (selected != selected_) {
      selected_ = selected;
      emit selectionMoved();
    }
    return;
  }
  // The cards of kesps that did not change keep their faces and heights:
  // each new row's place in the old rows, or -1.
  std::vector<qsizetype> was(static_cast<size_t>(notes.size()), -1);
  bool sameRows = notes.size() == notes_.size();
  // A search that narrows keeps some of the cards in their order: they are
  // found by the very kesps the rows hold, without reading them (each read
  // of a kesp among thousands misses the processor's cache).
  bool kept = true;
  for (qsizetype i = 0, j = 0; kept && i < notes.size(); ++i, ++j) {
    const BNoteFields* n = &*notes[i];
    while (j < notes_.size() && &*std::as_const(notes_)[j] != n) ++j;
    kept = j < notes_.size();
    was[static_cast<size_t>(i)] = j;
  }
  // Any other change finds them by number.
  if (!kept) {
    QHash<qint64, qsizetype> before;
    before.reserve(notes_.size());
    for (qsizetype i = 0; i < notes_.size(); ++i) before.insert(notes_[i]->id, i);
    for (qsizetype i = 0; i < notes.size(); ++i) {
      const BNote& n = notes[i];
      const auto at = before.constFind(n->id);
      sameRows = sameRows && std::as_const(notes_)[i]->id == n->id;
      was[static_cast<size_t>(i)] = at != before.cend() && std::as_const(notes_)[*at] == n ? *at : -1;
    }
  }
  std::vector<std::unique_ptr<CardFace>> faces(static_cast<size_t>(notes.size()));
  QList<int> heights;
  heights.reserve(notes.size());
  const QFont font = Theme::font(13);
  const bool sameFont = font == heightsFont_;
  heightsFont_ = font;
  QList<int> changedRows;
  qsizetype guessed = 0;
  for (qsizetype i = 0; i < notes.size(); ++i) {
    const qsizetype from = was[static_cast<size_t>(i)];
    if (from >= 0) {
      faces[static_cast<size_t>(i)] = std::move(faces_[static_cast<size_t>(from)]);  // each number shows once
      // A guessed height stays a guess: it serves while the card lies far
      // from what the column shows, and a card now near it is measured in
      // its place. Guessing it again read the kesp again, for each of the
      // thousands of cards a search's result keeps.
      const int h = sameFont ? std::as_const(heights_)[from] : 0;
      heights.append(h);
      if (h < 0) ++guessed;
    } else {
      heights.append(0);
      changedRows.append(static_cast<int>(i));
    }
  }
  selected_ = selected;
  if (sameRows) {
    // The same kesps in the same places: only the changed cards are told.
    notes_ = notes;
    faces_ = std::move(faces);
    heights_ = std::move(heights);
    guessed_ = guessed;
    for (int row : changedRows) emit dataChanged(this->index(row), this->index(row));
    emit selectionMoved();
    return;
  }
  beginResetModel();
  notes_ = notes;
  faces_ = std::move(faces);
  heights_ = std::move(heights);
  guessed_ = guessed;
  endResetModel();
}

const CardFace& CardListModel::face(int row) const {
  std::unique_ptr<CardFace>& f = faces_[static_cast<size_t>(row)];
  if (!f) f = std::make_unique<CardFace>(cardFace(notes_[row]));
  return *f;
}

int CardListModel::cardHeight(int row, CardTitles& titles, bool dismissing, bool exact) const {
  if (dismissing) return static_cast<int>(layoutCard(face(row), width_, true, &titles).height);
  int& h = heights_[row];
  if (h > 0) return h;
  if (h < 0 && !exact) return -h;
  if (h < 0) --guessed_;
  // The height comes from the title and the card's parts alone; the face
  // waits for the card's first paint.
  const BNote& n = notes_[row];
  if (!exact && !faceMade(row)) {
    // A guess needs the title's length alone, taken where the kesp holds it.
    const int guessed = guessedCardHeight(titleLength(n), cardShape(n), width_, titles);
    h = -guessed;
    ++guessed_;
    return guessed;
  }
  const QString title = faceMade(row) ? face(row).title : n.titleText();
  titles.guessing = !exact;
  const int measured = ::cardHeight(title, cardShape(n), width_, titles);
  titles.guessing = false;
  h = exact ? measured : -measured;
  if (!exact) ++guessed_;
  return measured;
}

bool CardListModel::setCardWidth(qreal width) {
  if (width <= 0 || width == width_) return false;
  width_ = width;
  std::fill(heights_.begin(), heights_.end(), 0);
  guessed_ = 0;
  return true;
}

QList<int> CardListModel::measureSome(CardTitles& titles, qint64 budgetMs, int from) {
  QElapsedTimer t;
  t.start();
  QList<int> off;
  const qsizetype count = heights_.size();
  from = static_cast<int>(std::clamp<qsizetype>(from, 0, count));
  for (qsizetype step = 0; step < count && guessed_ > 0; ++step) {
    const qsizetype row = (from + step) % count;
    if (heights_[row] >= 0) continue;
    const int guess = -heights_[row];
    if (cardHeight(static_cast<int>(row), titles, false, true) != guess) off.append(static_cast<int>(row));
    if (t.elapsed() >= budgetMs) break;
  }
  return off;
}

int CardListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(notes_.size());
}

QVariant CardListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= notes_.size()) return {};
  const BNote& n = notes_[index.row()];
  switch (role) {
    case Qt::DisplayRole: return face(index.row()).title;
    case NoteRole: return QVariant::fromValue(n->id);
    case PositionRole: return first_ + index.row();
    case SelectedRole: return selected_ == n->id;
    default: return {};
  }
}

Qt::ItemFlags CardListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
}

QStringList CardListModel::mimeTypes() const { return {QStringLiteral("text/plain"), kKespDragType}; }

QMimeData* CardListModel::mimeData(const QModelIndexList& indexes) const {
  if (indexes.isEmpty() || !indexes.first().isValid()) return nullptr;
  auto* mime = new QMimeData;
  const QString id = QString::number(notes_[indexes.first().row()]->id);
  mime->setText(id);
  mime->setData(kKespDragType, id.toUtf8());
  return mime;
}

CardDelegate::CardDelegate(BoardWindowModel& model, QObject* parent) : QStyledItemDelegate(parent), m_(model) {}

void CardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* cards = qobject_cast<const CardListModel*>(index.model());
  if (!cards) return;
  const CardFace& face = cards->face(index.row());
  const BNote& n = cards->notes_[index.row()];
  const bool dismissing = face.suggested && m_.dismissing() == n->id;
  const CardLayout l = layoutCard(face, option.rect.width(), dismissing, &titles_);
  CardPaint how;
  how.hover = option.state.testFlag(QStyle::State_MouseOver);
  how.selected = cards->selected_ == n->id;
  how.spotlight = m_.spotlight() == n->id;
  if (how.spotlight) how.spotPhase = pulse_.phase(option.widget, n->id, option.rect);
  how.dismissing = dismissing;
  how.priority = n->priority;
  std::optional<QImage> thumb;
  if (face.thumb) {
    if (const auto url = m_.fileURL(face.thumb->path)) {
      QPointer<QObject> self(const_cast<CardDelegate*>(this));
      thumb = BoardImages::shared().cachedOrLoad(*url, face.thumb->maxPixels, [self, this] {
        if (self && pictureArrived) pictureArrived();
      }, n->updated.value_or(QString()));
    }
  }
  if (thumb) how.thumb = &*thumb;
  paintCard(*p, QRectF(option.rect).adjusted(0, 0, 0, -kCardGap), face, l, how);
  if (option.widget) {
    const QPointF origin = AnchorKey::frameInContent(option.widget).topLeft() + QPointF(option.rect.topLeft());
    AnchorKey::store(m_.anchors(), QStringLiteral("row:%1").arg(n->id), QRectF(origin, QSizeF(option.rect.width(), l.height)));
    AnchorKey::store(m_.anchors(), QStringLiteral("priority:%1").arg(n->id), l.prio.translated(origin));
  }
}

QSize CardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* cards = qobject_cast<const CardListModel*>(index.model());
  if (!cards) return {};
  // Only a suggested card can be dismissing, and the suggested one being
  // dismissed is the rare card whose face is needed to size it.
  const std::optional<qint64> dismissingId = m_.dismissing();
  const bool dismissing =
      dismissingId && *dismissingId == cards->notes_[index.row()]->id && cards->face(index.row()).suggested;
  // The layout asks for the cards from the top: those down to a screen past
  // what the column shows are measured, those further down guessed, with
  // the title font read once for the whole pass.
  if (index.row() == 0) {
    layoutTop_ = 0;
    titles_.startPass();
  }
  bool exact = true;
  if (const auto* list = qobject_cast<const QAbstractScrollArea*>(option.widget)) {
    const int shownEnd = list->verticalScrollBar()->value() + 2 * std::max(list->viewport()->height(), 400);
    exact = layoutTop_ <= shownEnd;
  }
  titles_.keepLines = exact;
  const int h = cards->cardHeight(index.row(), titles_, dismissing, exact) + kCardGap;
  titles_.keepLines = false;
  layoutTop_ += h;
  return QSize(static_cast<int>(cards->cardWidth()), h);
}

// --- Card list -------------------------------------------------------------------------

CardList::CardList(BoardWindowModel& model, QWidget* parent)
    : QListView(parent), m_(model), cards_(new CardListModel(this)), reason_(new QLineEdit(viewport())) {
  setVerticalScrollBar(new StepScrollBar(this));
  setModel(cards_);
  connect(cards_, &CardListModel::selectionMoved, viewport(), qOverload<>(&QWidget::update));
  // Cards that take the place of others in a column on the screen (a
  // search's result) are laid out now rather than at the next turn: the
  // paint between would show the column empty for a frame, and then paint
  // it all again. A column's first cards (the open) keep the later layout,
  // which comes once the window has placed the column.
  connect(cards_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { hadCards_ = cards_->rowCount() > 0; });
  connect(cards_, &QAbstractItemModel::modelReset, this, [this] {
    if (hadCards_ && isVisible()) executeDelayedItemsLayout();
  });
  auto* delegate = new CardDelegate(model, this);
  delegate->pictureArrived = [this] { viewport()->update(); };
  setItemDelegate(delegate);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollMode(ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionMode(NoSelection);
  setDragDropMode(DragOnly);
  setDragEnabled(true);
  setAcceptDrops(false);
  viewport()->setAcceptDrops(false);
  setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_Hover);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  setViewportMargins(0, 2, 0, 12);
  reason_->setPlaceholderText(QStringLiteral("Why is it not a problem?"));
  reason_->setFrame(false);
  reason_->hide();
  connect(reason_, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (reasonFor_) reasons_[*reasonFor_] = t;
  });
  connect(reason_, &QLineEdit::returnPressed, this, [this] {
    if (reasonFor_) m_.dismiss(*reasonFor_, reason_->text());
  });
  connect(&m_, &BoardWindowModel::changed, this, &CardList::placeReason);
}

// Measures the guessed cards of every column between events, a few
// milliseconds a turn for all of them together: a slice for each column
// made one turn of five columns as long as five slices, and a scroll step
// waited on all of them.
class CardMeasuring : public QObject {
 public:
  static CardMeasuring& shared() {
    static auto* measuring = new CardMeasuring(qApp);
    return *measuring;
  }
  void add(CardList* list) {
    if (!lists_.contains(list)) lists_.append(list);
    post();
  }

 private:
  using QObject::QObject;
  // What one turn between events may take in all, with room left in a
  // frame for the scroll step or paint that comes next.
  static constexpr qint64 kTurnMs = 1;

  void post() {
    if (posted_) return;
    posted_ = true;
    QTimer::singleShot(0, this, [this] { turn(); });
  }

  void turn() {
    posted_ = false;
    lists_.removeAll(nullptr);
    // A column laid out again takes a turn of its own.
    for (qsizetype i = 0; i < lists_.size(); ++i) {
      CardList* list = lists_[i];
      if (!list->relayoutNow_) continue;
      list->relayout();
      if (!list->cards()->guessed()) lists_.removeAt(i);
      if (!lists_.isEmpty()) post();
      return;
    }
    QElapsedTimer t;
    t.start();
    for (qsizetype i = 0; i < lists_.size() && t.elapsed() < kTurnMs;) {
      CardList* list = lists_[i];
      if (list->measureFor(kTurnMs - t.elapsed()) && !list->relayoutNow_) lists_.removeAt(i);
      else ++i;
    }
    if (!lists_.isEmpty()) post();
  }

  QList<QPointer<CardList>> lists_;
  bool posted_ = false;
};

bool CardList::widthForScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  if (barMissed_ || bar->isVisible() || verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff || !viewport()->isVisible())
    return false;
  const qsizetype rows = cards_->notes().size();
  if (rows == 0) return false;
  // The smallest card: a title of one line and nothing else.
  auto* delegate = static_cast<CardDelegate*>(itemDelegate());
  const int smallest = guessedCardHeight(0, CardShape{}, viewport()->width(), delegate->titles()) + kCardGap;
  if (static_cast<qint64>(rows) * smallest <= viewport()->height()) return false;
  const int barWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar);
  cards_->setCardWidth(viewport()->width() - barWidth);
  return true;
}

void CardList::doItemsLayout() {
  // A column that fills with cards shows its scroll bar during this layout,
  // which narrows its inside: cards sized at the wider width would all be
  // sized again after it.
  const bool foreseen = widthForScrollBar();
  QListView::doItemsLayout();
  // Where the width left for the bar was not what it took, the cards take
  // the width they are painted at, and the bar is not foreseen again: a
  // style whose bar takes no room would otherwise have the column laid out
  // narrow and wide by turns. A width that changed with no bar foreseen (a
  // column laid out before the window placed it) says nothing of the bar.
  if (cards_->setCardWidth(viewport()->width())) {
    if (foreseen) barMissed_ = true;
    scheduleDelayedItemsLayout();
  }
  if (cards_->guessed()) CardMeasuring::shared().add(this);
}

bool CardList::measureFor(qint64 budgetMs) {
  auto* delegate = static_cast<CardDelegate*>(itemDelegate());
  // The cards the column shows come first: a card scrolled into view at
  // its guessed height takes its own at once.
  const QModelIndex top = indexAt(QPoint(1, 1));
  const QModelIndex bottom = indexAt(QPoint(1, viewport()->height() - 1));
  const int first = top.isValid() ? top.row() : 0;
  const int last = bottom.isValid() ? bottom.row() : static_cast<int>(cards_->notes().size()) - 1;
  const QList<int> off = cards_->measureSome(delegate->titles(), budgetMs, first);
  guessOff_ = guessOff_ || !off.isEmpty();
  for (int row : off) relayoutNow_ = relayoutNow_ || (row >= first && row <= last);
  if (cards_->guessed()) return false;
  relayoutNow_ = relayoutNow_ || guessOff_;
  return true;
}

void CardList::relayout() {
  relayoutNow_ = false;
  guessOff_ = false;
  // The card at the top stays where it shows while the cards above it take
  // their measured heights.
  const QModelIndex top = indexAt(QPoint(1, 1));
  const int offset = top.isValid() ? visualRect(top).top() : 0;
  doItemsLayout();
  if (top.isValid()) verticalScrollBar()->setValue(verticalScrollBar()->value() + visualRect(top).top() - offset);
  viewport()->update();
}

void CardList::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // Cards are painted as wide as the column's inside, which a scroll bar
  // narrows: a title that wraps once more there needs the taller card, or
  // its date is drawn over the next one.
  if (cards_->setCardWidth(viewport()->width())) scheduleDelayedItemsLayout();
  placeReason();
}

namespace {

// After a scroll by (dx, dy) that moved what `view` had painted: marks for
// repaint, whole, each row that the uncovered strip, grown by `reach`,
// touches. A dashed or antialiased line cut at a paint's edge does not come
// out as it does whole, so no row is painted cut by the strip's edge.
void repaintUncoveredRows(QListView& view, int dx, int dy, int reach) {
  QWidget* vp = view.viewport();
  if (dx != 0) return vp->update();
  if (dy == 0 || !view.model()) return;
  const QRect shown = vp->rect();
  const QRect strip = dy > 0 ? QRect(0, 0, shown.width(), dy) : QRect(0, shown.height() + dy, shown.width(), -dy);
  const QRect touched = strip.adjusted(0, -reach, 0, reach);
  // Rows stack from the top: start at the one the touched area begins in
  // (asking every row for its place costs a size hint each) and stop past it.
  const int n = view.model()->rowCount();
  if (n == 0) return;
  const QModelIndex top = view.indexAt(QPoint(0, touched.top()));
  int row = top.isValid() ? top.row()
            : touched.top() < view.visualRect(view.model()->index(0, 0)).top() ? 0
                                                                             : n - 1;
  QRegion rows;
  for (; row < n; ++row) {
    const QRect r = view.visualRect(view.model()->index(row, 0));
    if (r.top() > touched.bottom()) break;
    if (r.intersects(touched)) rows += r;
  }
  vp->update(rows);
}

}  // namespace

void CardList::scrollContentsBy(int dx, int dy) {
  QListView::scrollContentsBy(dx, dy);
  if (viewport()->testAttribute(Qt::WA_OpaquePaintEvent)) repaintUncoveredRows(*this, dx, dy, kMarkReach);
}

void CardList::setBackground(std::function<QColor()> fill) {
  background_ = std::move(fill);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent, background_ && background_().alpha() == 255);
  viewport()->update();
}

void CardList::paintEvent(QPaintEvent* event) {
  if (viewport()->testAttribute(Qt::WA_OpaquePaintEvent)) {
    QPainter p(viewport());
    p.fillRect(event->rect(), background_());
  }
  // A card's glow and spotlight ring reach a few points above its row. When
  // only a thin strip is painted, the rows just past it are painted too (the
  // paint stays inside the strip), so their marks show in it as they would
  // in a full paint.
  QPaintEvent wider(event->rect().adjusted(0, -kMarkReach, 0, kMarkReach));
  QListView::paintEvent(&wider);
  if (cards_->notes().isEmpty()) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0.5, 0.5, viewport()->width() - 1, 18 * 2 + QFontMetricsF(Theme::font(12)).height());
    QPen pen(QColor(BC::line2), 1);
    pen.setDashPattern({3, 3});
    p.setPen(pen);
    p.drawPath(rounded(r, 8));
    p.setFont(Theme::font(12));
    p.setPen(QColor(Theme::faint));
    p.drawText(r, Qt::AlignCenter, QStringLiteral("No kesps"));
  }
}

void CardList::placeReason() {
  const auto dismissing = m_.dismissing();
  int row = -1;
  for (int i = 0; i < cards_->notes().size(); ++i)
    if (dismissing == cards_->notes()[i]->id && cards_->face(i).suggested) row = i;
  if (row < 0) {
    reasonFor_.reset();
    reason_->hide();
    return;
  }
  const qint64 id = cards_->notes()[row]->id;
  const QRect item = visualRect(cards_->index(row));
  const CardLayout l = layoutCard(cards_->face(row), item.width(), true);
  const bool fresh = reasonFor_ != id;
  reasonFor_ = id;
  if (fresh) reason_->setText(reasons_.value(id));
  doItemsLayout();
  reason_->setGeometry(l.reason.adjusted(8, 2, -8, -2).translated(item.topLeft()).toRect());
  reason_->show();
  if (fresh) reason_->setFocus();
}

void CardList::mousePressEvent(QMouseEvent* event) {
  pressAt_ = event->position().toPoint();
  dragArmed_ = event->button() == Qt::LeftButton && indexAt(pressAt_).isValid();
  QListView::mousePressEvent(event);
}

void CardList::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void CardList::mouseMoveEvent(QMouseEvent* event) {
  // The item view only drags a selected row, and cards are never selected:
  // a card held and moved past the desktop's drag distance is dragged here.
  if (dragArmed_ && (event->buttons() & Qt::LeftButton) &&
      (event->position().toPoint() - pressAt_).manhattanLength() > QApplication::startDragDistance()) {
    dragArmed_ = false;
    startDrag(Qt::MoveAction | Qt::CopyAction);
    return;
  }
  QListView::mouseMoveEvent(event);
  // The tooltips of the card's parts.
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return;
  const CardFace& face = cards_->face(index.row());
  const QRect item = visualRect(index);
  const CardLayout l = layoutCard(face, item.width(), m_.dismissing() == cards_->notes()[index.row()]->id);
  const QPointF at = QPointF(pos - item.topLeft());
  QString tip;
  if (l.cancel.contains(at) && face.canCancel) tip = kCancelTip;
  else if (l.prio.contains(at)) tip = priorityTip(cards_->notes()[index.row()]->priority);
  else if (l.area.contains(at)) tip = face.areaTip;
  else if (l.approve.contains(at)) tip = QStringLiteral("Make it a Todo for the agents");
  else if (l.dismiss.contains(at)) tip = QStringLiteral("Not a problem: canceled with your reason");
  else if (l.meta.contains(at)) {
    if (face.comments > 0 && at.x() < l.meta.left() + 30) tip = face.commentTip;
    else if (face.proof) tip = face.proof->tip;
  }
  setToolTip(tip);
}

void CardList::leaveEvent(QEvent* event) {
  QListView::leaveEvent(event);
  viewport()->update();
}

void CardList::startDrag(Qt::DropActions) {
  const QModelIndex index = indexAt(pressAt_);
  if (!index.isValid()) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(cards_->mimeData({index}));
  // The card itself travels under the pointer.
  const QRect card = visualRect(index).adjusted(0, 0, 0, -kCardGap);
  drag->setPixmap(viewport()->grab(card));
  drag->setHotSpot(pressAt_ - card.topLeft());
  drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

void CardList::mouseReleaseEvent(QMouseEvent* event) {
  dragArmed_ = false;
  QListView::mouseReleaseEvent(event);
  if ((event->position().toPoint() - pressAt_).manhattanLength() > QApplication::startDragDistance()) return;
  clickAt(event->position().toPoint(), event->button());
}

void CardList::clickAt(QPoint pos, Qt::MouseButton button) {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return;
  const BNote n = cards_->notes()[index.row()];
  if (button == Qt::RightButton) {
    QMenu* menu = noteMenu(m_, n, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(viewport()->mapToGlobal(pos));
    return;
  }
  if (button != Qt::LeftButton) return;
  const CardFace& face = cards_->face(index.row());
  const QRect item = visualRect(index);
  const bool dismissing = face.suggested && m_.dismissing() == n->id;
  const CardLayout l = layoutCard(face, item.width(), dismissing);
  const QPointF at = QPointF(pos - item.topLeft());
  if (face.canCancel && l.cancel.contains(at)) return cancelKesp(m_, n);
  if ((face.prioAlways || l.prio.isValid()) && l.prio.contains(at))
    return m_.askMenu(QStringLiteral("priority"), n->id, QStringLiteral("priority:%1").arg(n->id));
  if (face.suggested && !dismissing && l.approve.contains(at)) return m_.approve(n->id);
  if (face.suggested && !dismissing && l.dismiss.contains(at)) return m_.setDismissing(n->id);
  if (dismissing && l.reasonSend.contains(at)) return m_.dismiss(n->id, reason_->text());
  if (dismissing && l.reasonCancel.contains(at)) return m_.setDismissing(std::nullopt);
  if (dismissing && l.reason.contains(at)) return;
  // The screenshot opens in the picture zoom, with the kesp's other pictures.
  if (face.thumb && l.thumb.contains(at)) return m_.openZoom(m_.fileURL(face.thumb->path), n);
  const int i = index.data(CardListModel::PositionRole).toInt();
  m_.setSel(std::max(i, 0));
  m_.openIssue(n->id);
}
