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

// The texts BoardViewsColumns.h names, made once at start rather than in every file that includes it.
const QString kKespDragType = QStringLiteral("application/x-ostrevin-kesp");

using namespace BoardMainTexts;

namespace {

constexpr qreal kHeadHeight = 42;
constexpr qreal kColumnRadius = 12;

}  // namespace

// --- Columns -----------------------------------------------------------------------------

ColumnView::ColumnView(BoardWindowModel& model, QWidget* parent)
    : QWidget(parent), m_(model), list_(new CardList(model, this)), actions_(nullptr) {
  setAcceptDrops(true);
  setFixedWidth(static_cast<int>(kColumnWidth));
  list_->setBackground([this] { return fill(); });
}

QColor ColumnView::fill() const { return QColor(dropOn_ ? Theme::tint : BC::col); }

void ColumnView::setDropOn(bool on) {
  dropOn_ = on;
  list_->setBackground([this] { return fill(); });
  update();
}

void ColumnView::setColumn(const BColumn& c, bool many, int first, std::optional<qint64> selected) {
  const bool statusChanged = c.status != c_.status || !actions_;
  const bool wasMany = many_;
  c_ = c;
  many_ = many;
  if (statusChanged) {
    delete actions_;
    actions_ = new StatusCopy(m_, c_.status,
                              [this] {
                                QList<qint64> ids;
                                for (const BNote& n : c_.notes)
                                  if (n->status != QLatin1String("done") && n->status != QLatin1String("canceled")) ids << n->id;
                                return ids;
                              },
                              this);
  }
  actions_->setVisible(!c_.notes.isEmpty());
  list_->cards()->setNotes(c_.notes, first, selected);
  // An empty column (the window closed and its list let go, or nothing in
  // this status) keeps no measurements of titles it no longer shows.
  if (c_.notes.isEmpty()) static_cast<CardDelegate*>(list_->itemDelegate())->titles().forget();
  resizeEvent(nullptr);
  // The column paints its head (the status, its count) and the ground the
  // list lies on; the list repaints its own cards as they change. A search
  // result changes the count alone, so the head alone is painted again,
  // not every card of the column under a repaint of the whole column.
  if (statusChanged || many != wasMany) update();
  else update(QRect(0, 0, width(), static_cast<int>(kHeadHeight)));
}

QRectF ColumnView::collapseRect() const { return QRectF(width() - 8 - 22, (kHeadHeight - 22) / 2 + 1, 22, 22); }

void ColumnView::resizeEvent(QResizeEvent*) {
  list_->setGeometry(8, static_cast<int>(kHeadHeight), width() - 16, height() - static_cast<int>(kHeadHeight));
  if (actions_) {
    const QSize s = actions_->sizeHint();
    const qreal right = many_ ? collapseRect().left() - 8 : width() - 8;
    actions_->setGeometry(static_cast<int>(right - s.width()), static_cast<int>((kHeadHeight - 24) / 2 + 1), s.width(), 24);
  }
}

void ColumnView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QColor ground = fill();
  const QPen outline(QColor(dropOn_ ? Theme::accent : BC::colline), 1);
  // A search's result paints the head (its count) and a strip beside the
  // cards (the scroll bar), not the whole column, and stroking the whole
  // column's outline for them cost more than the rest of the head. Away
  // from the outline the column is its fill alone; near it, each part is
  // painted with the outline laid out only a little above and below the
  // part: its sides there are the same, its corners elsewhere fall outside.
  const QRect inner = rect().adjusted(2, static_cast<int>(kColumnRadius) + 2, -2, -static_cast<int>(kColumnRadius) - 2);
  const qreal reach = 1 + kColumnRadius + 2;
  QRegion edges;
  for (const QRect& part : event->region()) {
    const QRect within = part & inner;
    if (within.isValid()) p.fillRect(within, ground);
    edges += QRegion(part) - QRegion(within);
  }
  const auto outlined = [&](const QRectF& shape) {
    p.setBrush(ground);
    p.setPen(outline);
    p.drawRoundedRect(shape, kColumnRadius, kColumnRadius);
  };
  // Along a side (a whole paint) the outline is laid out once, whole.
  const bool alongSide =
      std::any_of(edges.begin(), edges.end(), [&](const QRect& e) { return e.height() > 3 * reach; });
  p.save();
  if (alongSide) {
    p.setClipRegion(edges);
    outlined(r);
  } else {
    for (const QRect& edge : edges) {
      QRectF shape = r;
      shape.setTop(std::max(r.top(), edge.top() - reach));
      shape.setBottom(std::min(r.bottom(), edge.bottom() + 1 + reach));
      p.setClipRect(edge);
      outlined(shape);
    }
  }
  p.restore();
  const qreal cy = kHeadHeight / 2 + 1;
  BoardMarks::draw(p, BMark::status(c_.status), QRectF(12, cy - 7, 14, 14));
  p.setFont(Theme::font(13, QFont::Medium));
  p.setPen(QColor(c_.status == QLatin1String("suggested") ? Theme::purple : Theme::ink));
  const QString name = BS::name(c_.status);
  const qreal nameW = QFontMetricsF(p.font()).horizontalAdvance(name) + 1;
  p.drawText(QRectF(34, 0, nameW, kHeadHeight + 2), Qt::AlignVCenter, name);
  p.setFont(Theme::font(13));
  p.setPen(QColor(Theme::dim));
  p.drawText(QRectF(34 + nameW + 8, 0, 60, kHeadHeight + 2), Qt::AlignVCenter, QString::number(c_.notes.size()));
  if (many_) BoardMarks::draw(p, BMark::chevronLeft(), collapseRect().adjusted(4, 4, -4, -4));
}

void ColumnView::mouseReleaseEvent(QMouseEvent* event) {
  if (many_ && event->button() == Qt::LeftButton && collapseRect().contains(event->position())) fold();
}

void ColumnView::fold() {
  QSet<QString> folded = m_.folded();
  folded.insert(c_.status);
  m_.setFolded(folded);
}

bool ColumnView::dropItems(const QStringList& items) {
  const auto request = dropOnColumn(items, c_.status, [this](qint64 id) { return m_.note(id); });
  if (!request) return false;
  m_.postStatus({request->id}, c_.status);
  m_.toast(request->toast);
  return true;
}

void ColumnView::dragEnterEvent(QDragEnterEvent* event) {
  // Text dragged in from another program is no kesp of this board.
  if (!event->mimeData()->hasFormat(kKespDragType) || !event->mimeData()->hasText()) return event->ignore();
  setDropOn(true);
  event->acceptProposedAction();
}

void ColumnView::dragLeaveEvent(QDragLeaveEvent*) { setDropOn(false); }

void ColumnView::dropEvent(QDropEvent* event) {
  setDropOn(false);
  if (!event->mimeData()->hasFormat(kKespDragType)) return event->ignore();
  if (dropItems({event->mimeData()->text()})) event->acceptProposedAction();
  else event->ignore();
}

void ColumnView::scrollToNote(qint64 id) {
  for (int i = 0; i < c_.notes.size(); ++i)
    if (c_.notes[i]->id == id) list_->scrollTo(list_->cards()->index(i), QAbstractItemView::EnsureVisible);
}

FoldedColumn::FoldedColumn(BoardWindowModel& model, QWidget* parent) : QWidget(parent), m_(model) {
  setFixedWidth(42);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
}

void FoldedColumn::setColumn(const BColumn& c) {
  c_ = c;
  setToolTip(QStringLiteral("Show ") + BS::name(c.status));
  update();
}

void FoldedColumn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool hover = underMouse();
  p.setBrush(QColor(hover ? Theme::hover : BC::col));
  p.setPen(QPen(QColor(BC::colline), 1));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  qreal y = 12;
  BoardMarks::draw(p, BMark::status(c_.status), QRectF(14, y, 14, 14));
  y += 24;
  p.setFont(Theme::font(12));
  p.setPen(QColor(Theme::faint));
  p.drawText(QRectF(0, y, width(), 16), Qt::AlignHCenter | Qt::AlignVCenter, QString::number(c_.notes.size()));
  y += 26;
  p.save();
  p.translate(width() / 2.0 + 6, y);
  p.rotate(90);
  p.setFont(Theme::font(13, QFont::Medium));
  p.setPen(QColor(Theme::dim));
  p.drawText(QRectF(0, 0, 110, 20), Qt::AlignLeft | Qt::AlignVCenter, BS::name(c_.status));
  p.restore();
}

void FoldedColumn::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  QSet<QString> folded = m_.folded();
  folded.remove(c_.status);
  m_.setFolded(folded);
}

BoardColumns::BoardColumns(BoardWindowModel& model, QWidget* parent)
    : QScrollArea(parent), m_(model), row_(new QWidget), scrollTick_(model.scrollTick()) {
  setFrameShape(QFrame::NoFrame);
  setWidget(row_);
  setWidgetResizable(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The row scrolls sideways under a bar that shows only while it is used.
  ScrollIndicator::attach(this);
  row_->setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  connect(&m_, &BoardWindowModel::changed, this, [this] {
    if (m_.scrollTick() != scrollTick_) {
      scrollTick_ = m_.scrollTick();
      followSelection();
    }
  });
}

void BoardColumns::setNotes(const QList<BNote>& list) {
  const QList<BColumn> cols = m_.columns(list);
  const int sel = m_.sel();
  // The very columns already shown (the model hands out the list it made
  // once) with the same selection: every announced change comes here, a key
  // typed in the search field too, and there is nothing to do.
  const bool sameColumns = cols.size() == shown_.size() && (cols.isEmpty() || cols.constData() == shown_.constData());
  // The marks a card paints from the model itself.
  const std::pair<std::optional<qint64>, std::optional<qint64>> marks{m_.spotlight(), m_.dismissing()};
  if (marks != shownMarks_) {
    shownMarks_ = marks;
    for (ColumnView* v : openColumns()) v->list()->viewport()->update();
  }
  if (sameColumns && sel == shownSel_) return;
  shownSel_ = sel;
  // The open columns' cards in on-screen order are the columns one after
  // another: a card's position is where its column starts and its row, so
  // no table of every shown kesp is made again for each search result.
  std::optional<qint64> selId;
  qsizetype start = 0;
  for (const BColumn& c : cols) {
    if (c.folded) continue;
    if (sel >= start && sel < start + c.notes.size()) selId = c.notes[sel - start]->id;
    start += c.notes.size();
  }

  // Reuse a column's widget while its status and fold stay, so its scroll
  // position and hover survive a refresh.
  QList<QWidget*> next;
  int first = 0;
  for (const BColumn& c : cols) {
    QWidget* reuse = nullptr;
    for (QWidget* w : std::as_const(columns_)) {
      if (c.folded) {
        if (auto* f = qobject_cast<FoldedColumn*>(w); f && f->column().status == c.status) reuse = w;
      } else if (auto* v = qobject_cast<ColumnView*>(w); v && v->column().status == c.status) {
        reuse = w;
      }
    }
    if (reuse) columns_.removeOne(reuse);
    if (c.folded) {
      auto* f = reuse ? static_cast<FoldedColumn*>(reuse) : new FoldedColumn(m_, row_);
      f->setColumn(c);
      next << f;
    } else {
      auto* v = reuse ? static_cast<ColumnView*>(reuse) : new ColumnView(m_, row_);
      v->setColumn(c, cols.size() > 1, first, selId);
      first += static_cast<int>(c.notes.size());
      next << v;
    }
  }
  // A column may go while its own click is being handled (folding it).
  for (QWidget* gone : std::as_const(columns_)) {
    gone->hide();
    gone->deleteLater();
  }
  columns_ = next;
  shown_ = cols;
  layoutRow();
}

void BoardColumns::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  layoutRow();  // the columns take the row's full height
}

void BoardColumns::layoutRow() {
  const int h = std::max(0, viewport()->height() - 24);
  int x = 14;
  for (QWidget* w : std::as_const(columns_)) {
    w->setGeometry(x, 12, w->width(), h);
    w->show();
    x += w->width() + 10;
  }
  row_->resize(x - 10 + 14, viewport()->height());
}

QList<ColumnView*> BoardColumns::openColumns() const {
  QList<ColumnView*> out;
  for (QWidget* w : columns_)
    if (auto* v = qobject_cast<ColumnView*>(w)) out << v;
  return out;
}

QList<FoldedColumn*> BoardColumns::foldedColumns() const {
  QList<FoldedColumn*> out;
  for (QWidget* w : columns_)
    if (auto* f = qobject_cast<FoldedColumn*>(w)) out << f;
  return out;
}

ColumnView* BoardColumns::column(const QString& status) const {
  for (ColumnView* v : openColumns())
    if (v->column().status == status) return v;
  return nullptr;
}

void BoardColumns::followSelection() {
  const auto id = m_.current();
  if (!id) return;
  for (QWidget* w : std::as_const(columns_)) {
    const BColumn* c = nullptr;
    if (auto* v = qobject_cast<ColumnView*>(w)) c = &v->column();
    else if (auto* f = qobject_cast<FoldedColumn*>(w)) c = &f->column();
    if (!c) continue;
    bool holds = false;
    for (const BNote& n : c->notes) holds = holds || n->id == *id;
    if (!holds) continue;
    ensureWidgetVisible(w, 0, 0);
    if (auto* v = qobject_cast<ColumnView*>(w)) v->scrollToNote(*id);
    return;
  }
}
