/*
 * Shows the notes of a board as a grouped list with heads that stay pinned at the top while their
 * group scrolls by. setNotes groups the notes and passes them to the row model, which keeps
 * prepared texts for unchanged notes and tells the view as little as it can. One layout function
 * places the parts of a row for painting, tooltips and clicks alike. The list adds the pinned head
 * on top of the painted rows and moves the status groups' action buttons along with the heads.
 * While painting, the delegate also stores where rows and marks lie, under the names that clicks
 * later use to open menus.
 */
#include "board/window/BoardViewsList.h"

#include "board/window/BoardImages.h"
#include "board/window/BoardViewsColumns.h"
#include "ui/StepScrollBar.h"

#include <QFontMetricsF>
#include <QHash>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSet>
#include <QScrollBar>

using namespace BoardMainTexts;

// Prepares the texts and marks of a row once, so that painting, layout and tooltips need not
// derive them from the note again.
RowFace rowFace(const BNote& n) {
  RowFace f;
  f.number = kespNumber(n->id);
  f.title = n.titleText();
  f.titleDim = n->status == QLatin1String("done") || n->status == QLatin1String("canceled");
  f.summary = oneLineSummary(n.desc());
  f.tag = n->tag;
  f.area = n->area;
  f.areaTip = n->screen + QStringLiteral(" \u203A ") + n->area;
  f.shot = n->shot;
  f.proof = proofDot(n);
  f.day = BDate::day(n->time);
  return f;
}

void BoardListModel::setGroups(const QList<BGroup>& groups) {
  // The rows of kesps that did not change keep their faces: a change of a
  // few kesps reads only those again.
  QHash<qint64, qsizetype> before;
  // The old row count includes heads, so it is an upper bound and the hash need not grow while it
  // is filled.
  before.reserve(items_.size());
  for (qsizetype i = 0; i < items_.size(); ++i)
    if (!items_[i].head) before.insert(items_[i].note->id, i);
  QList<Item> items;
  QList<std::pair<int, int>> spans;
  int position = 0;
  for (int g = 0; g < groups.size(); ++g) {
    const int first = static_cast<int>(items.size());
    // A group without a label gets no head, and its span then starts at its first note. Heads
    // carry position -1, as positions count notes alone across all groups.
    if (!groups[g].label.isEmpty()) items.append(Item{true, g, {}, {}, -1});
    for (const BNote& n : groups[g].notes) {
      const auto was = before.constFind(n->id);
      // The old face is moved out, but the old note stays in place, because the comparisons
      // further down still read it. The const access keeps the lookup from detaching the list.
      if (was != before.cend() && std::as_const(items_)[*was].note == n)
        items.append(Item{false, g, n, std::move(items_[*was].face), position++});  // each number shows once
      else items.append(Item{false, g, n, rowFace(n), position++});
    }
    // A span holds the first and last row of a group. A head with two notes followed by a head
    // with none gives 0 to 2 and 3 to 3. A group with neither head nor notes ends one before it
    // starts, which headRect checks for.
    spans.append({first, static_cast<int>(items.size()) - 1});
  }
  bool sameRows = items.size() == items_.size();
  // Rows count as the same when kind, group and note id agree at each place. A note that changed
  // its title passes; one that moved to another group does not.
  for (qsizetype i = 0; sameRows && i < items.size(); ++i)
    sameRows = items[i].head == items_[i].head && items[i].group == items_[i].group &&
               (items[i].head || items[i].note->id == items_[i].note->id);
  if (sameRows) {
    // The same rows in the same places: only the changed ones are told.
    QList<int> changed;
    for (qsizetype i = 0; i < items.size(); ++i)
      if (items[i].head ? groups_[items[i].group] != groups[items[i].group] : !(items[i].note == items_[i].note))
        changed.append(static_cast<int>(i));
    groups_ = groups;
    items_ = std::move(items);
    spans_ = std::move(spans);
    // The signals come after the swap, since a view may read the new data as soon as it hears of
    // the change.
    for (int row : changed) emit dataChanged(index(row), index(row));
    return;
  }
  // Rows were added, removed or moved, so the whole model is reset. The three lists refer to each
  // other by index and have to change together within it.
  beginResetModel();
  groups_ = groups;
  items_ = std::move(items);
  spans_ = std::move(spans);
  endResetModel();
}

int BoardListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant BoardListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= items_.size()) return {};
  const Item& it = items_[index.row()];
  if (role == Qt::DisplayRole) return it.head ? groups_[it.group].label : it.face.title;
  if (role == Qt::SizeHintRole) return QSize(100, it.head ? kGroupHeadHeight : kListRowHeight);
  return {};
}

namespace {

// The places of a row's parts, in the coordinates of the rectangle passed to layoutRow. Parts a
// row lacks keep an empty rectangle, which contains no point, so hit tests on them fail without a
// check of their own.
struct RowLayout {
  QRectF prio, number, status, text, tag, area, proof, shot, day;
};

// Places fixed columns from the left and optional parts from the right. The number starts 58
// pixels in, the status at 138 and the text at 166. In a row ending at 800 the day spans 734 to
// 782, a screenshot 690 to 724 and a proof dot after it 672 to 680.
RowLayout layoutRow(const RowFace& f, const QRectF& r) {
  RowLayout l;
  const qreal cy = r.center().y();
  qreal x = r.left() + 22;
  l.prio = QRectF(x + 2, cy - 8, 22, 16);
  x += 26 + 10;
  l.number = QRectF(x, r.top(), 70, r.height());
  x += 70 + 10;
  l.status = QRectF(x, cy - 9, 18, 18);
  x += 18 + 10;
  qreal right = r.right() - 18;
  l.day = QRectF(right - 48, r.top(), 48, r.height());
  right -= 48 + 10;
  if (f.shot) {
    l.shot = QRectF(right - 34, cy - 11, 34, 22);
    right -= 34 + 10;
  }
  if (f.proof) {
    l.proof = QRectF(right - 8, cy - 4, 8, 8);
    right -= 8 + 10;
  }
  if (!f.area.isEmpty()) {
    QSizeF s = chipSize(plainChip(f.area, false));
    // A long area name is held to 200 pixels so that it can't push the title out; the tag has no
    // such limit.
    s.setWidth(std::min<qreal>(s.width(), 200));
    l.area = QRectF(QPointF(right - s.width(), cy - s.height() / 2), s);
    right -= s.width() + 10;
  }
  if (f.tag) {
    const QSizeF s = chipSize(tagChip(*f.tag, false));
    l.tag = QRectF(QPointF(right - s.width(), cy - s.height() / 2), s);
    right -= s.width() + 10;
  }
  // When the parts from both sides meet in a narrow list, the text gets a width of zero instead of
  // a negative one.
  l.text = QRectF(x, r.top(), std::max<qreal>(0, right - x), r.height());
  return l;
}

}  // namespace

// A row's title and summary as cut to the room they have, with the title's
// width. Eliding is the dearest part of a row, and the list paints its rows
// again on every scroll step while the texts stay the same.
struct RowTexts {
  QString title;
  qreal titleWidth = 0;
  QString summary;
};

// Row texts by title, summary and room, for one font: another font empties it.
class RowTextCache {
 public:
  // Returns a reference into the hash, which a later call may invalidate by inserting or clearing.
  // Use it before asking for the next row's texts.
  const RowTexts& texts(const RowFace& f, qreal room) {
    const QFont font = Theme::font(13);
    if (font != font_ || texts_.size() >= kKept) {
      texts_.clear();
      font_ = font;
    }
    // The room is part of the key, so each new width of the list adds entries of its own until the
    // cache is emptied.
    const Key key{f.title, f.summary, room};
    auto it = texts_.constFind(key);
    if (it != texts_.constEnd()) return *it;
    const QFontMetricsF fm(font);
    RowTexts t;
    t.title = fm.elidedText(f.title, Qt::ElideRight, room);
    t.titleWidth = fm.horizontalAdvance(t.title) + 1;
    // The paint method repeats this condition before it draws the summary. Change both together,
    // or it will draw an empty text or leave out one that was cut.
    if (!f.summary.isEmpty() && room - t.titleWidth - 8 > 10) {
      t.summary = fm.elidedText(f.summary, Qt::ElideRight, room - t.titleWidth - 8);
    }
    return *texts_.insert(key, t);
  }

 private:
  // More rows than any board shows at once; past it the cache starts over.
  static constexpr qsizetype kKept = 8192;
  struct Key {
    QString title, summary;
    qreal room = 0;
    bool operator==(const Key&) const = default;
    // Hashes the same three fields that the equality compares, as QHash needs equal keys to have
    // equal hashes.
    friend size_t qHash(const Key& k, size_t seed = 0) { return qHashMulti(seed, k.title, k.summary, k.room); }
  };
  QFont font_;
  QHash<Key, RowTexts> texts_;
};

class BoardListDelegate : public QStyledItemDelegate {
 public:
  BoardListDelegate(BoardWindowModel& model, BoardList* list) : QStyledItemDelegate(list), m_(model), list_(list) {}

  // Static, so that BoardList::paintEvent can draw the pinned head with the same code that draws a
  // head in its normal place.
  static void paintHead(QPainter& p, const QRectF& r, const BGroup& g) {
    p.fillRect(r, QColor(Theme::card));
    p.fillRect(QRectF(r.left(), r.bottom() - 1, r.width(), 1), QColor(Theme::line));
    qreal x = r.left() + 22;
    const qreal cy = r.center().y();
    if (g.icon) {
      BoardMarks::draw(p, BMark::status(*g.icon), QRectF(x, cy - 7, 14, 14));
      x += 14 + 8;
    }
    if (g.priority) {
      BoardMarks::paintPrioMark(p, QRectF(x, cy - 8, 22, 16), *g.priority);
      x += 22 + 8;
    }
    p.setFont(Theme::font(13, QFont::Medium));
    p.setPen(QColor(Theme::ink));
    const qreal w = QFontMetricsF(p.font()).horizontalAdvance(g.label) + 1;
    p.drawText(QRectF(x, r.top(), w, r.height()), Qt::AlignVCenter, g.label);
    p.setFont(Theme::font(13));
    p.setPen(QColor(Theme::dim));
    p.drawText(QRectF(x + w + 8, r.top(), 60, r.height()), Qt::AlignVCenter, QString::number(g.notes.size()));
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& it = list_->rows()->items()[index.row()];
    const QRectF r(option.rect);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (it.head) {
      paintHead(*p, r, list_->rows()->groups()[it.group]);
      p->restore();
      return;
    }
    const BNote& n = it.note;
    // The current note is optional; with none selected the comparison is false for each row.
    const bool selected = m_.current() == n->id;
    const bool hover = option.state.testFlag(QStyle::State_MouseOver);
    if (selected) p->fillRect(r, QColor(Theme::sel));
    else if (hover) p->fillRect(r, QColor(Theme::hover));
    if (selected) p->fillRect(QRectF(r.left(), r.top(), 2, r.height()), QColor(Theme::accent));
    p->fillRect(QRectF(r.left(), r.bottom() - 1, r.width(), 1), QColor(Theme::line));
    const RowFace& f = it.face;
    const RowLayout l = layoutRow(f, r);
    BoardMarks::paintPrioMark(*p, l.prio, n->priority);
    QFont mono = BoardMarks::monoFont(12);
    const QFontMetricsF mfm(mono);
    if (mfm.horizontalAdvance(f.number) > l.number.width())
      mono.setPointSizeF(std::max(12 * 0.8, 12 * l.number.width() / mfm.horizontalAdvance(f.number)));
    p->setFont(mono);
    p->setPen(QColor(Theme::dim));
    p->drawText(l.number, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetricsF(mono).elidedText(f.number, Qt::ElideRight, l.number.width()));
    // The mark is drawn 2 pixels inside its rectangle on each side, so the area that takes clicks
    // is 18 wide and the mark 14.
    BoardMarks::draw(*p, BMark::status(n->status), l.status.adjusted(2, 2, -2, -2));
    p->setFont(Theme::font(13));
    const RowTexts& texts = texts_.texts(f, l.text.width());
    const qreal tw = texts.titleWidth;
    p->setPen(QColor(f.titleDim ? Theme::dim : Theme::ink));
    p->drawText(QRectF(l.text.left(), l.text.top(), tw, l.text.height()), Qt::AlignVCenter, texts.title);
    if (!f.summary.isEmpty() && l.text.width() - tw - 8 > 10) {
      p->setPen(QColor(Theme::faint));
      p->drawText(QRectF(l.text.left() + tw + 8, l.text.top(), l.text.width() - tw - 8, l.text.height()), Qt::AlignVCenter,
                  texts.summary);
    }
    if (f.tag) paintChip(*p, l.tag, tagChip(*f.tag, false));
    if (!f.area.isEmpty()) paintChip(*p, l.area, plainChip(f.area, false));
    if (f.proof) BoardMarks::paintDot(*p, l.proof, QColor(BC::verdict(f.proof->verdict)), 8);
    if (f.shot) {
      QPainterPath clip;
      clip.addRoundedRect(l.shot, 3, 3);
      std::optional<QImage> img;
      if (const auto url = m_.fileURL(f.shot)) {
        // The picture may arrive after the list is gone, so the callback holds a guarded pointer
        // and checks it before the repaint.
        QPointer<QWidget> view(list_->viewport());
        img = BoardImages::shared().cachedOrLoad(*url, 120, [view] {
          if (view) view->update();
        }, n->updated.value_or(QString()));
      }
      p->save();
      p->setClipPath(clip);
      if (img && !img->isNull()) {
        const QSizeF s = img->deviceIndependentSize();
        // Scales to cover the frame and centres the picture: 120 by 60 becomes 44 by 22, and the
        // clip cuts 5 pixels off each side.
        const qreal k = std::max(l.shot.width() / s.width(), l.shot.height() / s.height());
        p->drawImage(QRectF(l.shot.center() - QPointF(s.width() * k / 2, s.height() * k / 2), s * k), *img);
      } else {
        p->fillRect(l.shot, QColor(Theme::hover));
      }
      p->restore();
      p->setPen(QPen(QColor(BC::line2), 1));
      p->setBrush(Qt::NoBrush);
      p->drawPath(clip);
    }
    p->setFont(Theme::font(12));
    p->setPen(QColor(Theme::faint));
    p->drawText(l.day, Qt::AlignVCenter | Qt::AlignRight, f.day);
    // Drawn after the contents, so the ring lies over them.
    if (m_.spotlight() == n->id) SpotRingLook::paint(*p, r, 6, std::nullopt, pulse_.phase(option.widget, n->id, r));
    p->restore();
    if (option.widget) {
      // Shifts the rectangles by the frame's origin before they are stored. The names have to
      // match those clickAt passes to askMenu. As this happens during painting, a row that is not
      // painted does not refresh its entries.
      const QPointF origin = AnchorKey::frameInContent(option.widget).topLeft();
      AnchorKey::store(m_.anchors(), QStringLiteral("row:%1").arg(n->id), r.translated(origin));
      AnchorKey::store(m_.anchors(), QStringLiteral("priority:%1").arg(n->id), l.prio.translated(origin));
      AnchorKey::store(m_.anchors(), QStringLiteral("status:%1").arg(n->id), l.status.translated(origin));
    }
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    return index.data(Qt::SizeHintRole).toSize();
  }

 private:
  BoardWindowModel& m_;
  BoardList* list_;
  // Painting is const, yet it fills the text cache and advances the pulse, hence mutable.
  mutable RowTextCache texts_;
  mutable SpotPulse pulse_;
};

BoardList::BoardList(BoardWindowModel& model, QWidget* parent)
    : QListView(parent), m_(model), rows_(new BoardListModel(this)), scrollTick_(model.scrollTick()) {
  setVerticalScrollBar(new StepScrollBar(this));
  setModel(rows_);
  setItemDelegate(new BoardListDelegate(model, this));
  setFrameShape(QFrame::NoFrame);
  // Heads and note rows have heights of their own, so the view may not take one size for all.
  setUniformItemSizes(false);
  setVerticalScrollMode(ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionMode(NoSelection);
  setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_Hover);
  setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  connect(&m_, &BoardWindowModel::changed, this, [this] {
    // Most changes do not ask for scrolling; a new tick does. The list starts with the model's
    // tick at construction, so an older request is not replayed. The tick is taken over even when
    // no note is current or its row is absent.
    if (m_.scrollTick() == scrollTick_) return;
    scrollTick_ = m_.scrollTick();
    const auto id = m_.current();
    for (int i = 0; id && i < rows_->items().size(); ++i)
      if (!rows_->items()[i].head && rows_->items()[i].note->id == *id) scrollTo(rows_->index(i), EnsureVisible);
  });
}

void BoardList::setNotes(const QList<BNote>& list) {
  const QList<BGroup> groups = m_.grouped(list);
  // What a row paints from the model itself: the selection and the spotlight.
  const std::pair<std::optional<qint64>, std::optional<qint64>> marks{m_.current(), m_.spotlight()};
  // Every announced change comes here, a key typed in the search field too:
  // the same rows grouped the same way need at most those marks repainted.
  if (groups == rows_->groups() && m_.group() == shownGroup_) {
    if (marks != shownMarks_) {
      shownMarks_ = marks;
      viewport()->update();
    }
    return;
  }
  shownMarks_ = marks;
  shownGroup_ = m_.group();
  // The code also gets here when just the kind of grouping changed. The rows can then stay, but
  // the buttons below depend on the grouping and are still brought up to date.
  if (groups != rows_->groups()) rows_->setGroups(groups);
  // One "Actions" button per status group's head.
  QSet<QString> keep;
  if (m_.group() == QLatin1String("status")) {
    for (const BGroup& g : groups) {
      if (g.notes.isEmpty()) continue;
      keep.insert(g.key);
      // A button whose group is still there is kept, so a refresh does not replace it under the
      // user's mouse.
      if (actions_.contains(g.key)) continue;
      const QString key = g.key;
      actions_.insert(key, new StatusCopy(m_, key,
                                          [this, key] {
                                            QList<qint64> ids;
                                            for (const BGroup& gr : rows_->groups())
                                              if (gr.key == key)
                                                for (const BNote& n : gr.notes)
                                                  if (n->status != QLatin1String("done") &&
                                                      n->status != QLatin1String("canceled"))
                                                    ids << n->id;
                                            return ids;
                                          },
                                          viewport()));
    }
  }
  for (auto it = actions_.begin(); it != actions_.end();) {
    if (keep.contains(it.key())) {
      ++it;
    } else {
      // Hidden right away, as the deletion waits until control is back in the event loop.
      it.value()->hide();
      it.value()->deleteLater();  // its own menu may be what changed the groups
      it = actions_.erase(it);
    }
  }
  viewport()->update();
  placePinned();
}

QRect BoardList::headRect(int group) const {
  if (group < 0 || group >= rows_->spans().size()) return {};
  const auto [headRow, lastRow] = rows_->spans()[group];
  // A group without a head or without any rows has nothing to place and yields an empty rectangle.
  if (headRow > lastRow || !rows_->items()[headRow].head) return {};
  QRect r = visualRect(rows_->index(headRow));
  const QRect last = visualRect(rows_->index(lastRow));
  // Pinned: held at the top while the group's rows pass under it, pushed
  // up by the next group's head.
  if (r.top() < 0 && last.bottom() >= 0) r.moveTop(std::min(0, last.bottom() + 1 - r.height()));
  return r;
}

int BoardList::pinnedGroup() const {
  // The group of the row at the top; its head is pinned while it lies above.
  const QModelIndex top = indexAt(QPoint(0, 0));
  if (!top.isValid()) return -1;
  const int g = rows_->items()[top.row()].group;
  const auto [headRow, lastRow] = rows_->spans()[g];
  // A head exactly at the top is not pinned yet, since the list paints it there itself.
  if (!rows_->items()[headRow].head || visualRect(rows_->index(headRow)).top() >= 0) return -1;
  return visualRect(rows_->index(lastRow)).bottom() >= 0 ? g : -1;
}

// Puts each button 18 pixels from its head's right edge and centres it there. A head that is
// missing or out of sight hides its button. It relies on the rows' current places, so it has to
// run again after scrolling or regrouping.
void BoardList::placePinned() {
  for (int g = 0; g < rows_->groups().size(); ++g) {
    StatusCopy* a = actions_.value(rows_->groups()[g].key);
    if (!a) continue;
    const QRect r = headRect(g);
    const QSize s = a->sizeHint();
    a->setGeometry(r.right() - 18 - s.width(), r.center().y() - 12, s.width(), 24);
    a->setVisible(r.isValid() && r.bottom() >= 0 && r.top() < viewport()->height());
    a->raise();
  }
}

void BoardList::scrollContentsBy(int dx, int dy) {
  // The base class moves the rows first; the head positions read afterwards then match the new
  // offset. The full repaint is needed because a pinned head stays put while the pixels around it
  // move.
  QListView::scrollContentsBy(dx, dy);
  placePinned();
  viewport()->update();
}

void BoardList::paintEvent(QPaintEvent* event) {
  // The rows go first, so that the pinned head covers those passing under it.
  QListView::paintEvent(event);
  const int g = pinnedGroup();
  if (g < 0) return;
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  BoardListDelegate::paintHead(p, QRectF(headRect(g)), rows_->groups()[g]);
}

void BoardList::mouseMoveEvent(QMouseEvent* event) {
  QListView::mouseMoveEvent(event);
  const QModelIndex index = indexAt(event->position().toPoint());
  QString tip;
  if (index.isValid() && !rows_->items()[index.row()].head) {
    const auto& it = rows_->items()[index.row()];
    // Lays the row out again from its face and current place, so the tip zones match what was
    // painted. The proof dot is 8 pixels wide and gets 3 more on each side as it is hard to hit.
    const RowLayout l = layoutRow(it.face, QRectF(visualRect(index)));
    const QPointF at = event->position();
    if (l.prio.contains(at)) tip = priorityTip(it.note->priority);
    else if (l.status.contains(at)) tip = BoardMainTexts::statusTip(it.note->status);
    else if (l.area.contains(at)) tip = it.face.areaTip;
    else if (it.face.proof && l.proof.adjusted(-3, -3, 3, 3).contains(at)) tip = it.face.proof->tip;
  }
  // Set on each move, also when empty, so a tip does not linger after the mouse leaves its mark.
  setToolTip(tip);
}

void BoardList::mouseReleaseEvent(QMouseEvent* event) {
  QListView::mouseReleaseEvent(event);
  clickAt(event->position().toPoint(), event->button());
}

void BoardList::clickAt(QPoint pos, Qt::MouseButton button) {
  const int pinned = pinnedGroup();
  // The pinned head covers a note row that indexAt would still find, so a click on it stops here.
  if (pinned >= 0 && headRect(pinned).contains(pos)) return;
  const QModelIndex index = indexAt(pos);
  if (!index.isValid() || rows_->items()[index.row()].head) return;
  const auto& it = rows_->items()[index.row()];
  // A copy, because the model calls below may lead to a rebuild of the rows, which would leave a
  // reference dangling.
  const BNote n = it.note;
  if (button == Qt::RightButton) {
    QMenu* menu = noteMenu(m_, n, this);
    // popup returns at once and the menu outlives this call, so it deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(viewport()->mapToGlobal(pos));
    return;
  }
  if (button != Qt::LeftButton) return;
  const RowLayout l = layoutRow(it.face, QRectF(visualRect(index)));
  // The name is the one the delegate stored the mark's rectangle under, which ties the menu to its
  // place in the row.
  if (l.prio.contains(pos)) return m_.askMenu(QStringLiteral("priority"), n->id, QStringLiteral("priority:%1").arg(n->id));
  if (l.status.contains(pos)) return m_.askMenu(QStringLiteral("status"), n->id, QStringLiteral("status:%1").arg(n->id));
  // The screenshot opens in the picture zoom, with the kesp's other pictures.
  if (it.face.shot && l.shot.contains(pos)) return m_.openZoom(m_.fileURL(it.face.shot), n);
  // Selection goes by the position among notes, heads not counted, while opening goes by id.
  m_.setSel(it.position);
  m_.openIssue(n->id);
}
