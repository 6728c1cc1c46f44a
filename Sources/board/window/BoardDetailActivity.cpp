/*
 * Builds the activity part of a kesp's page: a timeline of who did what and when, cards for
 * comments, and the composer for a new comment. Activity builds its rows once from the note it is
 * given; afterwards only the ages, on a timer, and the composer change. The composer's text and
 * pictures live in the model as a draft: typing writes the draft, and `Composer::sync` reads it
 * back on each model change, so unsent work outlasts the widgets. Keyboard focus is carried from
 * one composer to the next by a ComposerMemory, which hangs on a longer-lived parent.
 */
#include "board/window/BoardDetailActivity.h"
#include "board/window/DetailLayouts.h"

#include "board/window/BoardDetailBlocks.h"
#include "board/window/BoardDetailViews.h"
#include "board/window/BoardMarks.h"
#include "board/window/BoardMarksChips.h"
#include "board/window/BoardWindowPaste.h"

#include <QFocusEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace BoardDetailReview;

using DetailLayouts::row;

namespace {

// The picture's own size. The Thumbnail is 4 larger each way, 88 by 62, to leave room for the
// cross that stands out over the top right corner.
constexpr int kThumbWidth = 84;
constexpr int kThumbHeight = 58;

DetailText* oneLineText(const QString& text, const QFont& font, Theme::DynamicColor color, QWidget* parent) {
  auto* label = new DetailText(text, font, color, parent);
  label->setWordWrap(false);
  return label;
}

// An age ("just now", "5 min ago") that the timeline brings up to date as
// time passes: the label keeps its moment and what stands before the age.
const char* const kAgeOf = "ageOf";
const char* const kAgeBefore = "ageBefore";

// The first text uses the age the caller worked out; later ones come from `refreshAges`, which
// finds the label by the `ageOf` property and puts `before` in front again. A label made without
// this function stays as it is.
DetailText* ageText(const QString& before, const QString& time, const QString& age, QWidget* parent) {
  DetailText* label = oneLineText(before + age, Theme::font(12.5), Theme::faint, parent);
  label->setProperty(kAgeOf, time);
  label->setProperty(kAgeBefore, before);
  return label;
}

// One line of the timeline: avatar, name, what happened, age.
QWidget* eventRow(const QString& by, const QString& name, QWidget* middle, const QString& age, const QString& time,
                  QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* l = new QHBoxLayout(box);
  l->setContentsMargins(0, 6, 0, 6);
  l->setSpacing(10);
  l->addWidget(new Avatar(by, name, box));
  l->addWidget(oneLineText(shownName(by, name), Theme::font(12.5, QFont::Medium), Theme::ink, box));
  // The caller made `middle` under another parent; from here the row owns it.
  middle->setParent(box);
  l->addWidget(middle);
  l->addWidget(ageText(QStringLiteral("\u00b7 "), time, age, box));
  l->addStretch(1);
  return box;
}

// A pasted picture of the unsent comment: a click shows it whole, the cross
// takes it out.
class Thumbnail : public QWidget {
 public:
  // `at` is the picture's place in the draft's list when the strip was built. It stays right
  // because `Composer::sync` builds all thumbnails again when the list changes.
  Thumbnail(BoardWindowModel& model, qint64 id, int at, const QImage& image, QWidget* parent)
      : QWidget(parent), m_(model), id_(id), at_(at), image_(image) {
    setFixedSize(kThumbWidth + 4, kThumbHeight + 4);
    setCursor(Qt::PointingHandCursor);
    setToolTip(kClickToInspect);
  }

 protected:
  QRectF pictureRect() const { return QRectF(0, 4, kThumbWidth, kThumbHeight); }
  // Spans 72 to 88 across and 0 to 16 down, so it covers the picture's corner and reaches 4 points
  // beyond it on both sides.
  QRectF crossRect() const { return QRectF(kThumbWidth - 16 + 4, 0, 16, 16); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = pictureRect();
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    p.save();
    p.setClipPath(shape);
    // Filled and cropped, its proportions kept.
    const QSizeF s = QSizeF(image_.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    // A picture of 200 by 100 scales to 116 by 58 to cover the 84 by 58 box; centred, it runs 16
    // over on the left and on the right, and the clip path cuts that off.
    p.drawImage(QRectF(box.center().x() - s.width() / 2, box.center().y() - s.height() / 2, s.width(), s.height()),
                image_);
    // Ends the clipping before the outline and the cross are drawn, as the cross reaches outside
    // the picture and would be cut.
    p.restore();
    p.strokePath(shape, QPen(QColor(BC::line2), 1));
    p.setBrush(QColor(0, 0, 0, 166));
    p.setPen(Qt::NoPen);
    p.drawEllipse(crossRect());
    p.setPen(Qt::white);
    p.setFont(Theme::font(11, QFont::DemiBold));
    p.drawText(crossRect(), Qt::AlignCenter, QStringLiteral("\u00d7"));
  }
  // The cross is tested first because it overlaps the picture; the other way round, a click on the
  // shared corner would open the picture. A release outside both, after dragging off, does
  // nothing.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = event->position();
    if (crossRect().contains(at)) m_.removeCommentImage(id_, at_);
    else if (pictureRect().contains(at)) m_.setZoomImage(image_);
  }
  bool event(QEvent* e) override {
    // The cross has a tooltip of its own.
    if (e->type() == QEvent::ToolTip) {
      const auto* help = static_cast<QHelpEvent*>(e);
      // Set before the base class handles the event, since that is what shows the tooltip, with
      // the text it finds then.
      setToolTip(crossRect().contains(help->pos()) ? kRemoveImage : kClickToInspect);
    }
    return QWidget::event(e);
  }

 private:
  BoardWindowModel& m_;
  qint64 id_;
  int at_;
  QImage image_;
};

// A key cap for the composer's hints.
class Keycap : public QWidget {
 public:
  Keycap(const QString& key, QWidget* parent) : QWidget(parent), key_(key) {
    // Sizes are rounded up to whole points so the painted cap is not cut at its edge.
    const QSizeF s = kbdSize(key);
    setFixedSize(static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height())));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintKbd(p, QRectF(rect()), key_);
  }

 private:
  QString key_;
};

// The caps stand 2 apart, so callers start `words` with a space to set them off from the last cap.
QWidget* hint(const QStringList& keys, const QString& words, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* l = new QHBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  for (const QString& key : keys) l->addWidget(new Keycap(key, box));
  l->addWidget(oneLineText(words, Theme::font(11), Theme::faint, box));
  return box;
}

}  // namespace

// --- Avatar ----------------------------------------------------------------------------------

Avatar::Avatar(const QString& by, const QString& name, QWidget* parent)
    : QWidget(parent), letter(avatarLetter(by, name)), agent(isAgent(by)) {
  setFixedSize(20, 20);
}

// Agents get a white letter on purple, others the accent colour with its matching text colour.
// Letter and kind are fixed when the avatar is made.
void Avatar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(agent ? Theme::purple : Theme::accent));
  p.drawEllipse(QRectF(rect()));
  p.setPen(agent ? QColor(Qt::white) : QColor(Theme::onAccent));
  p.setFont(Theme::font(10, QFont::DemiBold));
  p.drawText(rect(), Qt::AlignCenter, letter);
}

// The middle of a status change, used both in the head of a comment card and in a plain timeline
// row.
QWidget* makeMoved(const QString& status, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* l = new QHBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(5);
  l->addWidget(oneLineText(kMovedTo, Theme::font(12.5), Theme::dim, box));
  auto* mark = new BMarkView(box);
  mark->setMark(BMark::status(status));
  mark->setFixedSize(14, 14);
  l->addWidget(mark);
  l->addWidget(oneLineText(BS::name(status), Theme::font(12.5), Theme::dim, box));
  return box;
}

// --- Comment card ----------------------------------------------------------------------------

CommentCard::CommentCard(BoardWindowModel& model, const BNote& n, int i, QWidget* parent)
    : QWidget(parent), index(i), fixShots(BoardDetailReview::fixShots(n, i)) {
  // `i` must be a valid index into the note's comments; nothing here checks it.
  const BComment& c = n->comments[i];
  auto* l = new QVBoxLayout(this);
  // Of the 13 points above and below, 4 lie outside the painted card and 9 inside. As the
  // timeline's layout has no spacing, two cards in a row stand 8 apart.
  l->setContentsMargins(12, 9 + 4, 12, 9 + 4);
  l->setSpacing(4);
  QHBoxLayout* head = row(8);
  head->addWidget(new Avatar(c.by, c.name, this));
  head->addWidget(oneLineText(shownName(c.by, c.name), Theme::font(12.5, QFont::Medium), Theme::ink, this));
  // A comment the sync service refused shows no move, even when it carries a status. Reading
  // `*c.status` relies on `isTableStatus` being false for a missing one.
  if (isTableStatus(c.status) && !c.syncKept) head->addWidget(makeMoved(*c.status, this));
  head->addWidget(ageText(QString(), c.time, BDate::ago(c.time), this));
  head->addStretch(1);
  l->addLayout(head);
  // Words the sync service refused stay readable here, never looking sent.
  if (c.syncKept) {
    QLabel* refused = oneLineText(QStringLiteral("Not sent: ") + kNotAccepted, Theme::font(12), Theme::red, this);
    refused->setObjectName(QStringLiteral("notAccepted"));
    l->addWidget(refused);
  }
  // A comment of blanks alone adds no text line, so a card with only pictures has no gap there.
  if (!c.text.trimmed().isEmpty()) l->addWidget((new DetailText(c.text, font(), BC::ink2, this))->selectable());
  const auto pictureRow = [&](const QList<QWidget*>& items) {
    l->addSpacing(8);
    QHBoxLayout* pics = row(8);
    for (QWidget* item : items) pics->addWidget(item, 0, Qt::AlignTop | Qt::AlignLeft);
    pics->addStretch(1);
    l->addLayout(pics);
  };
  // Fixed at 320 wide so that shots line up with the clips below, which are 320 by 200. `pixels`
  // is handed on to the Shot: 640 for a comment's pictures, 1600 for those of a proof.
  const auto shot = [&](const QString& path, int pixels) {
    auto* s = new Shot(model, model.fileURL(path, std::nullopt), 200, pixels, this);
    s->maxWidth = 320;
    s->setFixedWidth(320);
    return s;
  };
  if (!c.images.isEmpty()) {
    QList<QWidget*> items;
    for (const QString& path : c.images) items << shot(path, 640);
    pictureRow(items);
  }
  QList<QWidget*> fixes;
  // `fixShots` holds positions in the note's proofs, not the proofs themselves, and reading them
  // here takes for granted that `more` is present whenever the list is not empty.
  for (int k : fixShots) {
    const BProof& p = n->more->proofs[k];
    QWidget* item = nullptr;
    // A clip needs three things: a path, an address for it, and a registered maker of players.
    // When one is missing, or the maker returns null, the proof falls back to its still shot; with
    // no shot either it adds nothing.
    if (p.clip && model.fileURL(*p.clip, std::nullopt) && DetailSlots::shared().clip) {
      item = DetailSlots::shared().clip(model, n, *p.clip, this);
      if (item) item->setFixedSize(320, 200);
    }
    if (!item && p.shot) item = shot(*p.shot, 1600);
    if (item) fixes << item;
  }
  if (!fixes.isEmpty()) pictureRow(fixes);
}

void CommentCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The 4.5 is the outer gap of 4 plus half a point, which puts the one-point outline on whole
  // pixels. The 4 must match the one in the layout's margins.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 4.5, -0.5, -4.5), 10, 10);
  p.fillPath(shape, QColor(Theme::card));
  p.strokePath(shape, QPen(QColor(Theme::line), 1));
}

// --- Composer --------------------------------------------------------------------------------

ComposerMemory* ComposerMemory::of(QWidget* holder) {
  // Returns the holder's one memory, made on first use and owned by the holder. Only direct
  // children count, so a memory belonging to a widget deeper down is not taken by mistake.
  auto* memory = holder->findChild<ComposerMemory*>(QString(), Qt::FindDirectChildrenOnly);
  return memory ? memory : new ComposerMemory(holder);
}

ComposerEdit::ComposerEdit(BoardWindowModel& model, qint64 id, ComposerMemory* memory, QWidget* parent)
    : QTextEdit(parent), m_(model), id_(id), memory_(memory) {
  // The draft is stored as plain text, so formatting pasted in would be lost on the way anyway.
  setAcceptRichText(false);
  setFrameShape(QFrame::NoFrame);
  setFont(Theme::font(13));
  setMinimumHeight(64);
  setPlaceholderText(kLeaveAComment);
  // Tab moves on to the next control instead of typing a tab into the comment.
  setTabChangesFocus(true);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  QPalette pal = palette();
  // The editor paints no ground of its own; the rounded field behind it is drawn by
  // `Composer::paintEvent`.
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, QColor(Theme::ink));
  pal.setColor(QPalette::PlaceholderText, QColor(Theme::faint));
  setPalette(pal);
}

// Qt asks this before it offers Paste or accepts a drop. With rich text off, the base class looks
// for text alone and would turn down a lone picture.
bool ComposerEdit::canInsertFromMimeData(const QMimeData* source) const {
  return pastedImage(source).has_value() || QTextEdit::canInsertFromMimeData(source);
}

void ComposerEdit::insertFromMimeData(const QMimeData* source) {
  // A picture joins the comment; only text is pasted as text.
  if (auto image = pastedImage(source)) {
    // The picture goes to the model's draft, not into the text, and `Composer::sync` makes its
    // thumbnail from there. Text that came along in the same data is not inserted.
    m_.addCommentImage(id_, *image);
    return;
  }
  QTextEdit::insertFromMimeData(source);
}

// Tells the model that the comment has the keyboard, then the composer, which repaints its border.
// `focusOutEvent` undoes both.
void ComposerEdit::focusInEvent(QFocusEvent* event) {
  QTextEdit::focusInEvent(event);
  m_.setCommentFocused(true);
  emit focusChanged(true);
}

void ComposerEdit::focusOutEvent(QFocusEvent* event) {
  QTextEdit::focusOutEvent(event);
  m_.setCommentFocused(false);
  emit focusChanged(false);
}

void ComposerEdit::hideEvent(QHideEvent* event) {
  // Hidden with the keyboard focus: the page is building its blocks again,
  // and the composer that comes next takes the focus back.
  if (hasFocus() && memory_) memory_->refocus = id_;
  QTextEdit::hideEvent(event);
}

// The second half of the focus handover. The id has to match, so the composer of another kesp does
// not take the focus.
void ComposerEdit::showEvent(QShowEvent* event) {
  QTextEdit::showEvent(event);
  if (!memory_ || memory_->refocus != std::optional<qint64>(id_)) return;
  // Cleared at once so the handover happens a single time; a later hide with focus sets it again.
  memory_->refocus.reset();
  QPointer<ComposerEdit> self(this);
  // Waits for the event loop, when the rebuilding that showed this editor has finished. By then it
  // may be hidden again or gone, hence the test inside.
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->isVisible()) return;
    self->setFocus(Qt::OtherFocusReason);
    self->moveCursor(QTextCursor::End);
  });
}

Composer::Composer(BoardWindowModel& model, qint64 id, ComposerMemory* memory, QWidget* parent)
    : QWidget(parent), m_(model), id_(id) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  edit_ = new ComposerEdit(model, id, memory, this);
  auto* editBox = new QWidget(this);
  auto* e = new QVBoxLayout(editBox);
  e->setContentsMargins(7, 8, 7, 0);
  e->addWidget(edit_);
  l->addWidget(editBox);

  strip_ = new QWidget(this);
  stripRow_ = new QHBoxLayout(strip_);
  stripRow_->setContentsMargins(12, 0, 12, 4);
  stripRow_->setSpacing(8);
  l->addWidget(strip_);

  auto* footer = new QWidget(this);
  auto* f = new QHBoxLayout(footer);
  f->setContentsMargins(12, 8, 8, 8);
  f->setSpacing(8);
  f->addWidget(hint({QStringLiteral("\u21b5")}, QStringLiteral(" to send"), footer));
  f->addWidget(oneLineText(QStringLiteral("\u00b7"), Theme::font(11), Theme::faint, footer));
  f->addWidget(hint({QStringLiteral("Shift"), QStringLiteral("\u21b5")}, QStringLiteral(" newline"), footer));
  f->addWidget(oneLineText(QStringLiteral("\u00b7"), Theme::font(11), Theme::faint, footer));
  f->addWidget(hint({QStringLiteral("Ctrl"), QStringLiteral("V")}, QStringLiteral(" paste image"), footer));
  f->addStretch(1);
  // The button passes no text or id: sending is the model's work, from the draft it already holds.
  send_ = new PenButton(kComment, PenButton::Style::plain, false, false, [&model] { model.sendComment(); }, footer);
  send_->setFixedSize(send_->sizeHint());
  f->addWidget(send_);
  l->addWidget(footer);

  connect(edit_, &QTextEdit::textChanged, this, [this] {
    // The comparison stops an echo: without it, text that already equals the draft would be
    // written back to the model.
    if (edit_->toPlainText() != m_.draft(id_)) m_.setDraft(id_, edit_->toPlainText());
  });
  connect(edit_, &ComposerEdit::focusChanged, this, [this] { update(); });
  connect(&model, &BoardWindowModel::changed, this, &Composer::sync);
  // The first call fills a new composer from the draft, which is how unsent text and pictures come
  // back after the page was built again.
  sync();
}

QList<QWidget*> Composer::thumbnails() const {
  QList<QWidget*> all;
  // The row ends in a stretch, whose item has no widget and is skipped.
  for (int i = 0; i < stripRow_->count(); ++i)
    if (QWidget* w = stripRow_->itemAt(i)->widget()) all << w;
  return all;
}

void Composer::sync() {
  const QString draft = m_.draft(id_);
  // While the user types, the text and the draft are equal and the editor is left alone; setting
  // the text each time would throw the cursor to the end.
  if (edit_->toPlainText() != draft) {
    // Keeps `textChanged` from firing, which would send the model's own draft back to it as an
    // edit.
    const QSignalBlocker quiet(edit_);
    edit_->setPlainText(draft);
    edit_->moveCursor(QTextCursor::End);
  }
  // A comment on its way to the board is not edited under it.
  edit_->setReadOnly(m_.sending(id_));
  const QList<QImage> pictures = m_.draftImages(id_);
  QList<qint64> keys;
  // The key identifies the image data without comparing pixels, and copies sharing that data have
  // the same key. So this is cheap enough for every model change.
  for (const QImage& picture : pictures) keys << picture.cacheKey();
  if (keys == shownPictures_) return;
  shownPictures_ = keys;
  while (QLayoutItem* item = stripRow_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Hidden at once, as the deletion waits for the event loop and the old thumbnails would show
      // until then. Waiting also lets a thumbnail whose own click led here finish its handler.
      w->hide();
      w->deleteLater();
    }
    // `takeAt` hands over the layout item, which has to be deleted apart from its widget.
    delete item;
  }
  for (int i = 0; i < pictures.size(); ++i) stripRow_->addWidget(new Thumbnail(m_, id_, i, pictures[i], strip_));
  stripRow_->addStretch(1);
  strip_->setVisible(!pictures.isEmpty());
}

void Composer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.fillPath(shape, QColor(Theme::field));
  // The border shows the focus of the editor inside; the editor's `focusChanged` signal asks for
  // the repaint.
  p.strokePath(shape, QPen(edit_->hasFocus() ? QColor(Theme::accent) : QColor(BC::line2), 1));
}

// --- Activity --------------------------------------------------------------------------------

Activity::Activity(BoardWindowModel& model, const BNote& n, QWidget* parent)
    : QWidget(parent), entries_(activityEntries(n, QDateTime::currentDateTimeUtc())) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  l->addSpacing(34);
  auto* rule = new Box(QRect(0, 0, 1, 1), Theme::line, std::nullopt, 0, this);
  rule->setFixedHeight(1);
  rule->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  l->addWidget(rule);
  l->addSpacing(18);
  l->addWidget(oneLineText(kActivity, Theme::font(14, QFont::DemiBold), Theme::ink, this));
  l->addSpacing(14);
  auto* added = new QWidget(this);
  auto* a = new QHBoxLayout(added);
  a->setContentsMargins(0, 0, 0, 0);
  a->setSpacing(4);
  a->addWidget(oneLineText(kAddedThisKesp, Theme::font(12.5), Theme::dim, added));
  // The timeline opens with the kesp's creation, taken from the note's author and time, as there
  // is no comment for it.
  l->addWidget(eventRow(n->author->kind, n->author->name, added, BDate::ago(n->time), n->time, this));
  for (int i = 0; i < entries_.size(); ++i) {
    const ActivityEntry& e = entries_[i];
    // Entry `i` describes comment `i`, so `entries_` must stay as long as the comment list and in
    // its order.
    const BComment& c = n->comments[i];
    if (e.card) {
      l->addWidget(new CommentCard(model, n, i, this));
      continue;
    }
    QWidget* middle = e.movedTo ? makeMoved(*e.movedTo, this)
                                : oneLineText(e.middle, Theme::font(12.5), e.refused ? Theme::red : Theme::dim, this);
    // A notice appears under the sync service's name instead of the comment's author, but keeps
    // the comment's time for its age.
    if (e.notice) l->addWidget(eventRow(QStringLiteral("sync"), kSyncName, middle, e.age, c.time, this));
    else l->addWidget(eventRow(c.by, c.name, middle, e.age, c.time, this));
  }
  l->addSpacing(14);
  // The memory is kept on the parent because this widget goes away with its composer when the
  // blocks are built again. Without a parent it sits on the activity itself and does not outlive
  // it.
  composer_ = new Composer(model, n->id, ComposerMemory::of(parent ? parent : this), this);
  l->addWidget(composer_);
  // "just now" becomes "2 min ago" while the page stays open.
  auto* ages = new QTimer(this);
  // The timer is a child of the activity, so it stops when the activity is deleted.
  ages->setInterval(kAgeRefresh);
  connect(ages, &QTimer::timeout, this, [this] { refreshAges(QDateTime::currentDateTimeUtc()); });
  ages->start();
}

// Searches all levels below, so the ages in cards and in plain rows are both found. With "· "
// before it, a label whose moment is now five minutes old reads "· 5 min ago".
void Activity::refreshAges(const QDateTime& now) {
  for (QLabel* label : findChildren<QLabel*>()) {
    const QVariant time = label->property(kAgeOf);
    if (!time.isValid()) continue;
    const QString shown = label->property(kAgeBefore).toString() + BDate::ago(time.toString(), now);
    // Most ages have not moved between two ticks; leaving those labels alone spares a new layout
    // and paint.
    if (label->text() != shown) label->setText(shown);
  }
}
