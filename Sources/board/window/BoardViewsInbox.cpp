/*
 * Turns the inbox of the board window model into a flat list and paints it under a title bar. On
 * each change signal the view hands the inbox to its item model, which flattens projects and notes
 * into head, note and placeholder rows. The delegate reads those rows straight from the item model
 * rather than through roles, apart from the row size. Clicks travel the other way: an event filter
 * on the list's viewport finds the row under the mouse and asks the window model to select a
 * project, with or without a note.
 */
#include "board/window/BoardViewsInbox.h"

#include "board/window/BoardImages.h"
#include "board/window/BoardViewsMain.h"
#include "board/window/BoardViewsSidebar.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyledItemDelegate>

using namespace BoardMainTexts;

namespace {
constexpr int kHeadHeight = 36;
constexpr int kRowHeight = 40;

// The delegate draws the project name in this rectangle and clickAt tests the mouse against it, so
// both must keep using it. The name starts 46 pixels in: 22 of margin, 16 for the tile and a gap
// of 8.
QRectF nameRect(const QRectF& head, const QString& name) {
  const QFontMetricsF fm(Theme::font(13, QFont::Medium));
  return QRectF(head.left() + 22 + 16 + 8, head.top(), fm.horizontalAdvance(name) + 1, head.height());
}
}  // namespace

void InboxModel::setInbox(const QList<BInbox>& inbox) {
  if (inbox == inbox_ && !items_.isEmpty()) return;
  beginResetModel();
  inbox_ = inbox;
  items_.clear();
  for (int s = 0; s < inbox_.size(); ++s) {
    // The stored notes are sorted in place, so the item rows and the note lists behind the head
    // counts have the same order.
    inbox_[s].notes = inboxOrder(inbox_[s].notes);
    // A section index ties each item to its project. Two projects with two notes and none give
    // five items: head, row, row, head, nothing. Such an index holds just as long as inbox_ and
    // items_ are rebuilt together, which is why both change inside one model reset.
    items_.append(Item{Kind::head, s, {}, {}});
    if (inbox_[s].notes.isEmpty()) items_.append(Item{Kind::nothing, s, {}, {}});
    for (const BNote& n : inbox_[s].notes) items_.append(Item{Kind::row, s, n, oneLineSummary(n.desc())});
  }
  endResetModel();
}

// Counts notes, not rows: heads and the "Nothing open" placeholders are left out.
int InboxModel::total() const {
  int n = 0;
  for (const BInbox& e : inbox_) n += static_cast<int>(e.notes.size());
  return n;
}

// A flat list has children under the invisible root alone, so a valid parent reports none.
int InboxModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(items_.size()); }

QVariant InboxModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= items_.size()) return {};
  const Item& it = items_[index.row()];
  // The height is the part that counts; the delegate lays a row out across the rectangle it is
  // given, not across these 100 pixels.
  if (role == Qt::SizeHintRole) return QSize(100, it.kind == Kind::head ? kHeadHeight : kRowHeight);
  if (role == Qt::DisplayRole)
    return it.kind == Kind::head ? inbox_[it.section].project.name : it.kind == Kind::nothing ? QStringLiteral("Nothing open") : it.note.titleText();
  return {};
}

namespace {

class InboxDelegate : public QStyledItemDelegate {
 public:
  InboxDelegate(BoardWindowModel& model, InboxModel* items, QObject* parent)
      : QStyledItemDelegate(parent), m_(model), items_(items) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    return index.data(Qt::SizeHintRole).toSize();
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The row number indexes the items directly, without a bounds check, so the view must be
    // showing this very model.
    const auto& it = items_->items()[index.row()];
    const BInbox& entry = items_->inbox()[it.section];
    const QRectF r(option.rect);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const qreal cy = r.center().y();
    if (it.kind == InboxModel::Kind::head) {
      p->fillRect(r, QColor(Theme::card));
      ProjectTile{entry.project.name, entry.project.id, false}.paint(*p, QRectF(r.left() + 22, cy - 8, 16, 16));
      const QRectF name = nameRect(r, entry.project.name);
      p->setFont(Theme::font(13, QFont::Medium));
      p->setPen(QColor(Theme::accent));
      p->drawText(name, Qt::AlignVCenter, entry.project.name);
      p->setFont(Theme::font(13));
      p->setPen(QColor(Theme::dim));
      p->drawText(QRectF(name.right() + 8, r.top(), 60, r.height()), Qt::AlignVCenter, QString::number(entry.notes.size()));
    } else if (it.kind == InboxModel::Kind::nothing) {
      p->setFont(Theme::font(13));
      p->setPen(QColor(Theme::faint));
      p->drawText(r.adjusted(22, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Nothing open"));
    } else {
      const BNote& n = it.note;
      if (option.state.testFlag(QStyle::State_MouseOver)) p->fillRect(r, QColor(Theme::hover));
      qreal x = r.left() + 22;
      BoardMarks::paintPrioMark(*p, QRectF(x + 2, cy - 8, 22, 16), n->priority);
      // Fixed columns run from the left: the number starts 58 pixels in, the status mark at 138
      // and the title at 162.
      x += 36;
      QFont mono = BoardMarks::monoFont(12);
      const QString number = kespNumber(n->id);
      const qreal natural = QFontMetricsF(mono).horizontalAdvance(number);
      // A number wider than its 70 pixels gets a smaller font, but not below 9.6 points. At 80
      // pixels it shrinks to 10.5 points; at 100 it would need 8.4, so it stays at 9.6 and is
      // elided.
      if (natural > 70) mono.setPointSizeF(std::max(12 * 0.8, 12 * 70 / natural));
      p->setFont(mono);
      p->setPen(QColor(Theme::dim));
      p->drawText(QRectF(x, r.top(), 70, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                  QFontMetricsF(mono).elidedText(number, Qt::ElideRight, 70));
      x += 80;
      BoardMarks::draw(*p, BMark::status(n->status), QRectF(x, cy - 7, 14, 14));
      x += 24;
      // From here the row fills from the right. Each part that is present moves this edge left by
      // its width and a gap of 10, and the title gets what remains.
      qreal right = r.right() - 18;
      p->setFont(Theme::font(12));
      p->setPen(QColor(Theme::faint));
      p->drawText(QRectF(right - 48, r.top(), 48, r.height()), Qt::AlignVCenter | Qt::AlignRight, BDate::day(n->time));
      right -= 58;
      if (n->shot) {
        const QRectF shot(right - 34, cy - 11, 34, 22);
        QPainterPath clip;
        clip.addRoundedRect(shot, 3, 3);
        std::optional<QImage> img;
        // Rows of several projects share this list, so the file is looked up with the project of
        // the row's own section.
        if (const auto url = m_.fileURL(n->shot, entry.project.id)) {
          // The callback may run after the widget is gone; the guarded pointer is then null and no
          // repaint is asked for.
          QPointer<QWidget> view(const_cast<QWidget*>(option.widget));
          img = BoardImages::shared().cachedOrLoad(*url, 120, [view] {
            if (view) view->update();
          }, n->updated.value_or(QString()));
        }
        // The inner save confines the clip to the picture. Were it still set below, it would cut
        // off the outer half of the border line.
        p->save();
        p->setClipPath(clip);
        if (img && !img->isNull()) {
          const QSizeF s = img->deviceIndependentSize();
          // The larger ratio makes the picture cover the frame. A 120 by 90 image is scaled by
          // 34/120 to 34 by 25.5, and the clip drops 1.75 pixels at the top and the bottom.
          const qreal k = std::max(shot.width() / s.width(), shot.height() / s.height());
          p->drawImage(QRectF(shot.center() - QPointF(s.width() * k / 2, s.height() * k / 2), s * k), *img);
        } else {
          p->fillRect(shot, QColor(Theme::hover));
        }
        p->restore();
        p->setPen(QPen(QColor(BC::line2), 1));
        p->setBrush(Qt::NoBrush);
        p->drawPath(clip);
        right -= 44;
      }
      if (const auto proof = proofDot(n)) {
        BoardMarks::paintDot(*p, QRectF(right - 8, cy - 4, 8, 8), QColor(BC::verdict(proof->verdict)), 8);
        right -= 18;
      }
      if (n->tag) {
        const ChipLook tag = tagChip(*n->tag, false);
        const QSizeF s = chipSize(tag);
        paintChip(*p, QRectF(QPointF(right - s.width(), cy - s.height() / 2), s), tag);
        right -= s.width() + 10;
      }
      // In a narrow window the parts from the right can pass the title's start, so the width is
      // held at zero or more.
      const QRectF text(x, r.top(), std::max<qreal>(0, right - x), r.height());
      const QFontMetricsF fm(Theme::font(13));
      const QString title = fm.elidedText(n.titleText(), Qt::ElideRight, text.width());
      const qreal tw = fm.horizontalAdvance(title) + 1;
      p->setFont(Theme::font(13));
      p->setPen(QColor(Theme::ink));
      p->drawText(QRectF(text.left(), text.top(), tw, text.height()), Qt::AlignVCenter, title);
      // The summary needs more than 10 pixels after the title and a gap of 8. With a title width
      // of 201, a room of 220 leaves 11 and shows it; 219 leaves 10 and does not.
      if (!it.summary.isEmpty() && text.width() - tw - 8 > 10) {
        p->setPen(QColor(Theme::faint));
        p->drawText(QRectF(text.left() + tw + 8, text.top(), text.width() - tw - 8, text.height()), Qt::AlignVCenter,
                    fm.elidedText(it.summary, Qt::ElideRight, text.width() - tw - 8));
      }
    }
    p->fillRect(QRectF(r.left(), r.bottom(), r.width(), 1), QColor(Theme::line));
    p->restore();
  }

 private:
  BoardWindowModel& m_;
  InboxModel* items_;
};

}  // namespace

InboxView::InboxView(BoardWindowModel& model, QWidget* parent)
    : QWidget(parent), m_(model), items_(new InboxModel(this)), list_(new QListView(this)) {
  list_->setModel(items_);
  list_->setItemDelegate(new InboxDelegate(model, items_, list_));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setMouseTracking(true);
  list_->viewport()->setAttribute(Qt::WA_Hover);
  // The viewport receives the mouse events, not the list itself, so the filter has to sit there.
  list_->viewport()->installEventFilter(this);
  list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  connect(&m_, &BoardWindowModel::changed, this, &InboxView::sync);
  // Fills the list at once, without waiting for the first change signal.
  sync();
}

// The list is hidden when there are no projects, which uncovers the area where paintEvent writes
// its hint. The repaint also refreshes the total in the bar.
void InboxView::sync() {
  items_->setInbox(m_.inbox());
  list_->setVisible(!m_.inbox().isEmpty());
  update();
}

void InboxView::resizeEvent(QResizeEvent*) {
  list_->setGeometry(0, static_cast<int>(kBarHeight), width(), std::max(0, height() - static_cast<int>(kBarHeight)));
}

void InboxView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(QRectF(0, kBarHeight - 1, width(), 1), QColor(Theme::line));
  p.setFont(Theme::font(13, QFont::Medium));
  p.setPen(QColor(Theme::ink));
  const QString title = QStringLiteral("All projects");
  const qreal tw = QFontMetricsF(p.font()).horizontalAdvance(title) + 1;
  p.drawText(QRectF(18, 0, tw, kBarHeight), Qt::AlignVCenter, title);
  p.setFont(Theme::font(13));
  p.setPen(QColor(Theme::faint));
  p.drawText(QRectF(18 + tw + 10, 0, 80, kBarHeight), Qt::AlignVCenter, QString::number(items_->total()));
  if (!m_.inbox().isEmpty()) return;
  const QRectF area(0, kBarHeight, width(), height() - kBarHeight);
  const QFontMetricsF tf(Theme::font(15, QFont::Medium));
  const QFontMetricsF hf(Theme::font(13));
  // Centres the two lines as one block: with heights of 18 and 16 the block is 40 tall and starts
  // 20 above the middle.
  const qreal top = area.center().y() - (tf.height() + 6 + hf.height()) / 2;
  p.setFont(Theme::font(15, QFont::Medium));
  p.setPen(QColor(Theme::ink));
  p.drawText(QRectF(0, top, width(), tf.height()), Qt::AlignCenter, QStringLiteral("No projects yet"));
  p.setFont(Theme::font(13));
  p.setPen(QColor(Theme::dim));
  p.drawText(QRectF(0, top + tf.height() + 6, width(), hf.height()), Qt::AlignCenter, inboxHint(m_.tapHow()));
}

bool InboxView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
    auto* e = static_cast<QMouseEvent*>(event);
    if (e->button() == Qt::LeftButton) clickAt(e->position().toPoint());
  }
  // The event is passed on after the click is handled, so the list still does its own work with
  // it.
  return QWidget::eventFilter(watched, event);
}

// In a head only the name reacts, not the tile, the count or the space beside them; a placeholder
// row does nothing. If selecting makes the model announce a change, the items may be rebuilt, so
// don't read the two references after the call.
void InboxView::clickAt(QPoint pos) {
  const QModelIndex index = list_->indexAt(pos);
  if (!index.isValid()) return;
  const auto& it = items_->items()[index.row()];
  const BInbox& entry = items_->inbox()[it.section];
  if (it.kind == InboxModel::Kind::head) {
    if (nameRect(QRectF(list_->visualRect(index)), entry.project.name).contains(pos)) m_.selectProject(entry.project.id, std::nullopt);
    return;
  }
  if (it.kind == InboxModel::Kind::row) m_.selectProject(entry.project.id, it.note->id);
}
