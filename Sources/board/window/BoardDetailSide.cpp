/*
 * Builds and paints the side panel of a kesp: its property rows, and the move and delete buttons
 * below them. Data comes in through `render`, which takes the record and refills the widgets with
 * values worked out in `BoardDetailReview`. Changes go the other way, from a click or a loss of
 * focus to the model, and the display mostly waits for the next `render` instead of changing
 * itself. Callbacks that could outlive the model hold it through a `QPointer`. Widgets that are
 * replaced are hidden at once and deleted later.
 */
#include "board/window/BoardDetailSide.h"

#include "board/window/BoardDetailViews.h"
#include "board/window/BoardMarksChips.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

using namespace BoardDetailReview;

namespace {

constexpr qreal kPartGap = 8;
constexpr qreal kPadH = 8;
constexpr qreal kPadV = 4;
constexpr int kLabelWidth = 74;
constexpr int kRowHeight = 32;

// Used both to size a pick and to step through it while painting, so a part's width has to be
// changed here and not in one of those places.
qreal partWidth(const PickValue::Part& part) {
  using K = PickValue::Part::Kind;
  switch (part.kind) {
    case K::mark:
      return 14;
    case K::prio:
      return 22 - 3;  // the glyph is pulled 3 points to the left
    case K::chip:
      return chipSize(part.chip).width();
    case K::text:
      return Theme::textWidth(part.text, Theme::font(13));
  }
  return 0;
}

// One row of the panel: the label in a 74-point column, then its content.
QWidget* prop(const QString& label, QWidget* content, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setMinimumHeight(kRowHeight);
  auto* l = new QHBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
  auto* name = new DetailText(label, Theme::font(13), Theme::dim, box);
  name->setWordWrap(false);
  name->setFixedWidth(kLabelWidth);
  l->addWidget(name);
  // The row's box becomes the parent of the content, so hiding the row, as the Duplicate row does,
  // hides label and value together.
  content->setParent(box);
  l->addWidget(content);
  l->addStretch(1);
  return box;
}

// The owner's value: a chip, or "Unassigned" in the faint colour.
class OwnerValue : public Control {
 public:
  using Control::Control;
  // An empty name is treated like no owner and shows "Unassigned". The widget is sized to its
  // value, so the hover shape and the click area follow it.
  void setOwner(const std::optional<QString>& owner) {
    owner_ = owner && !owner->isEmpty() ? owner : std::nullopt;
    // The 16 points are 8 on each side of the word; `paintEvent` starts the text at the same 8.
    const QSizeF s = owner_ ? chipSize(ownerChip(*owner_, false))
                            : QSizeF(Theme::textWidth(kUnassigned, Theme::font(13)) + 16, 22);
    setFixedSize(static_cast<int>(std::ceil(s.width())) + 1, std::max(22, static_cast<int>(std::ceil(s.height()))));
    update();
  }
  QString text() const { return owner_.value_or(kUnassigned); }
  QString axTitle() const override { return text(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovering()) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(rect()), 6, 6);
      p.fillPath(shape, QColor(Theme::hover));
    }
    if (owner_) paintChip(p, QRectF(rect()), ownerChip(*owner_, false));
    else drawText(p, kUnassigned, 8, Theme::font(13), QColor(Theme::faint));
  }

 private:
  std::optional<QString> owner_;
};

}  // namespace

// --- Picker value ----------------------------------------------------------------------------

PickValue::PickValue(BoardWindowModel& model, QString kind_, QWidget* parent) : Control(parent), kind(std::move(kind_)) {
  // The constructor's `kind_` has been moved from by now, so the body must read the member `kind`.
  // The key, such as "pick:status", goes both to the `AnchorKey` of this widget and to `askMenu`,
  // and the two must stay equal.
  const QString anchor = QStringLiteral("pick:") + kind;
  new AnchorKey(&model, &model.anchors(), anchor, this);
  QPointer<BoardWindowModel> m(&model);
  // Until the first `setParts` there is no kesp number, and a click does nothing.
  onClick = [this, m, anchor] {
    if (m && note_) m->askMenu(kind, *note_, anchor);
  };
}

void PickValue::setParts(qint64 note, const QList<Part>& parts) {
  note_ = note;
  parts_ = parts;
  qreal w = 2 * kPadH;
  // The gap is counted before each part but the first. A mark and a 40-point text make 16 + 14 + 8
  // + 40 = 78 points.
  for (qsizetype i = 0; i < parts.size(); ++i) w += partWidth(parts[i]) + (i ? kPartGap : 0);
  setFixedSize(static_cast<int>(std::ceil(w)), 26);
  update();
}

QString PickValue::text() const {
  QStringList words;
  // Marks and priority glyphs have no words, so a priority pick reads as its label alone.
  for (const Part& part : parts_) {
    if (part.kind == Part::Kind::text) words << part.text;
    else if (part.kind == Part::Kind::chip) words << part.chip.text;
  }
  return words.join(QLatin1Char(' '));
}

void PickValue::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hovering()) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(shape, QColor(Theme::hover));
  }
  qreal x = kPadH;
  // Parts are centred on this line: at the fixed height of 26 it is 13, and a 14-point mark runs
  // from 6 to 20.
  const qreal mid = height() / 2.0;
  for (const Part& part : parts_) {
    const qreal w = partWidth(part);
    switch (part.kind) {
      case Part::Kind::mark:
        BoardMarks::draw(p, part.mark, QRectF(x, mid - 7, 14, 14));
        break;
      case Part::Kind::prio:
        // Drawn 3 points to the left but counted as 19 wide. With x at 8 the glyph covers 5 to 27,
        // and the next part starts at 8 + 19 + 8 = 35.
        BoardMarks::paintPrioMark(p, QRectF(x - 3, mid - 7, 22, 14), part.priority);
        break;
      case Part::Kind::chip: {
        const QSizeF s = chipSize(part.chip);
        paintChip(p, QRectF(x, mid - s.height() / 2, s.width(), s.height()), part.chip);
        break;
      }
      case Part::Kind::text:
        drawText(p, part.text, x, Theme::font(13), QColor(part.color));
        break;
    }
    x += w + kPartGap;
  }
}

// --- Switch ------------------------------------------------------------------------------------

BoardSwitch::BoardSwitch(QWidget* parent) : Control(parent) { setFixedSize(28, 16); }

// Only shows a state and never calls `onClick`, so rendering a record cannot set off an edit.
void BoardSwitch::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  update();
}

void BoardSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(on_ ? QColor(Theme::accent) : QColor(BC::line2));
  p.drawRoundedRect(QRectF(rect()), 8, 8);
  p.setBrush(Qt::white);
  // The knob keeps 2 points from either end: of the 28 points it covers 2 to 14 when off and 14 to
  // 26 when on.
  p.drawEllipse(QRectF(on_ ? width() - 14 : 2, 2, 12, 12));
}

// --- Theme field ---------------------------------------------------------------------------------

ThemeField::ThemeField(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setFont(Theme::font(13));
  setPlaceholderText(kAddTheme);
  setTextMargins(6, 3, 6, 3);
  // The Mac's own focus ring is turned off because `paintEvent` draws an outline of its own.
  setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette pal = palette();
  // With a solid base colour, `QLineEdit` would paint over the field background that `paintEvent`
  // lays down first.
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::PlaceholderText, QColor(Theme::faint));
  setPalette(pal);
  setMinimumWidth(150);
}

void ThemeField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  emit focusChanged(true);
}

// Qt also sends this when the whole window loses focus, so switching to another application
// commits the theme too.
void ThemeField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  emit focusChanged(false);
}

void ThemeField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Dropping the focus leads to `focusOutEvent` and from there to `themeFocus`, which sends the
    // text. Return therefore has no commit path of its own, and the key is not passed on to
    // `QLineEdit`.
    clearFocus();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void ThemeField::paintEvent(QPaintEvent* event) {
  if (hasFocus()) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-point inset keeps the one-point outline inside the widget, where it is not clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.fillPath(shape, QColor(Theme::field));
    p.strokePath(shape, QPen(QColor(Theme::accent), 1));
  }
  QLineEdit::paintEvent(event);
}

// --- Property rows -------------------------------------------------------------------------------

DetailProps::DetailProps(BoardWindowModel& model, QWidget* parent) : QWidget(parent), m_(model) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(4);
  // Makes a pick inside a plain box and returns both: the box goes into the row, the pick is kept
  // for `render`. The word given here is also the menu's kind and the name that `value` looks up.
  const auto value = [&](const char* kind) {
    auto* v = new PickValue(model, QString::fromLatin1(kind), this);
    auto* box = new QWidget(this);
    auto* b = new QHBoxLayout(box);
    b->setContentsMargins(0, 0, 0, 0);
    b->addWidget(v);
    return std::pair{v, box};
  };
  auto [status, statusBox] = value("status");
  auto [priority, priorityBox] = value("priority");
  auto [tag, tagBox] = value("tag");
  auto [kind, kindBox] = value("kind");
  status_ = status;
  priority_ = priority;
  tag_ = tag;
  kind_ = kind;
  l->addWidget(prop(QStringLiteral("Status"), statusBox, this));
  l->addWidget(prop(QStringLiteral("Priority"), priorityBox, this));
  l->addWidget(prop(QStringLiteral("Tag"), tagBox, this));
  l->addWidget(prop(QStringLiteral("Kind"), kindBox, this));

  theme_ = new ThemeField(this);
  connect(theme_, &ThemeField::focusChanged, this, &DetailProps::themeFocus);
  l->addWidget(prop(QStringLiteral("Theme"), theme_, this));

  auto* keep = new QWidget(this);
  auto* k = new QHBoxLayout(keep);
  k->setContentsMargins(0, 0, 0, 0);
  k->setSpacing(8);
  switch_ = new BoardSwitch(keep);
  switch_->onClick = [this] {
    // Asks for the opposite of the last rendered record, not of what the switch shows; the knob
    // moves when `render` brings the changed record.
    if (n_) m_.setKeepLocal(*n_, !(*n_)->keepLocal);
  };
  switchText_ = new DetailText(QString(), Theme::font(12), Theme::faint, keep);
  switchText_->setWordWrap(false);
  k->addWidget(switch_);
  k->addWidget(switchText_);
  QWidget* keepRow = prop(QStringLiteral("Keep local"), keep, this);
  keepRow->setToolTip(kKeepLocalTip);
  l->addWidget(keepRow);

  auto* dup = new QWidget(this);
  // Only this inner layout is emptied and refilled by `render`; the row around it is built once
  // and then shown or hidden.
  duplicateBox_ = new QVBoxLayout(dup);
  duplicateBox_->setContentsMargins(0, 0, 0, 0);
  duplicate_ = prop(QStringLiteral("Duplicate"), dup, this);
  l->addWidget(duplicate_);

  auto* owner = new OwnerValue(this);
  owner->onClick = [this] { openOwnerMenu(); };
  // `OwnerValue` is known to this file alone, so the member has a more general type. The casts in
  // `ownerText` and `render` hold because nothing else is assigned to it.
  owner_ = owner;
  l->addWidget(prop(QStringLiteral("Owner"), owner_, this));
}

PickValue* DetailProps::value(const QString& kind) const {
  // Covers the four picks only; other words, "owner" or "theme" among them, give null.
  for (PickValue* v : {status_, priority_, tag_, kind_})
    if (v->kind == kind) return v;
  return nullptr;
}

QString DetailProps::keepLocalText() const { return switchText_->text(); }

QString DetailProps::ownerText() const { return static_cast<OwnerValue*>(owner_)->text(); }

void DetailProps::render(const BNote& n) {
  // This and the copy of the old record must be taken before `n_` is replaced, since the theme
  // below is judged by comparing the two.
  const bool moved = !n_ || (*n_)->id != n->id;
  const std::optional<BNote> before = n_;
  n_ = n;
  using Part = PickValue::Part;
  const auto mark = [](const BMark& m) {
    Part p;
    p.kind = Part::Kind::mark;
    p.mark = m;
    return p;
  };
  const auto text = [](const QString& t, Theme::DynamicColor c = Theme::ink) {
    Part p;
    p.kind = Part::Kind::text;
    p.text = t;
    p.color = c;
    return p;
  };
  // The number goes along with the parts, so that a later click asks for the menu of this kesp.
  status_->setParts(n->id, {mark(BMark::status(n->status)), text(BS::name(n->status))});
  Part prio;
  prio.kind = Part::Kind::prio;
  prio.priority = n->priority;
  priority_->setParts(n->id, {prio, text(priorityLabel(n->priority))});
  if (n->tag) {
    Part chip;
    chip.kind = Part::Kind::chip;
    chip.chip = tagChip(*n->tag, false);
    tag_->setParts(n->id, {chip});
  } else {
    tag_->setParts(n->id, {text(kAddTag, Theme::faint)});
  }
  const auto kindName = kindLabel(n->more->kind);
  // A kind outside the table still gets its mark, followed by the faint "Set kind".
  kind_->setParts(n->id, {mark(BMark::kind(n->more->kind)), kindName ? text(*kindName) : text(kSetKind, Theme::faint)});
  // The theme follows the kesp unless the person is typing in it; what was
  // typed stays until the board's kesp shows a new theme, and another kesp
  // replaces it.
  const QString theme = n->more->theme.value_or(QString());
  // `moved` is tested first, which also keeps the empty `before` of the first call from being
  // read. If the theme was "UI" and the person left "UX" in the field, a render that still says
  // "UI" changes nothing.
  if (moved || (!theme_->hasFocus() && (*before)->more->theme != n->more->theme)) theme_->setText(theme);
  switch_->setOn(n->keepLocal);
  // The namespace has to be written out, because the class has a method of the same name that
  // would be found first.
  switchText_->setText(BoardDetailReview::keepLocalText(n->keepLocal, m_.projectShared()));

  duplicate_->setVisible(n->more->duplicateOf.has_value());
  // A layout does not own the widgets in it, so they are removed one by one. They are hidden now
  // because `deleteLater` waits for the event loop, and deleted later so that a link whose own
  // click led here can finish its handler.
  while (QLayoutItem* item = duplicateBox_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    // The "of KESP-12" line is a nested layout; its widgets are children of the host and would
    // stay on screen if only the layout went. Deleting the item afterwards deletes that inner
    // layout as well.
    if (QLayout* inner = item->layout()) {
      while (QLayoutItem* i = inner->takeAt(0)) {
        if (QWidget* w = i->widget()) {
          w->hide();
          w->deleteLater();
        }
        delete i;
      }
    }
    delete item;
  }
  // The old link is already due for deletion, so the pointer must not keep it when the kesp is no
  // longer a duplicate.
  duplicateLink_ = nullptr;
  if (n->more->duplicateOf) {
    const qint64 d = *n->more->duplicateOf;
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    QWidget* host = duplicateBox_->parentWidget();
    line->addWidget(new DetailText(QStringLiteral("of"), Theme::font(13), Theme::ink, host));
    // The other kesp is looked up again at the click, since it may have left the list after this
    // render; a message then takes the place of opening it.
    duplicateLink_ = new LinkText(QStringLiteral("KESP-%1").arg(d), Theme::font(13), [this, d] {
      if (m_.note(d)) m_.openIssue(d);
      else m_.toast(QStringLiteral("KESP-%1 is not in the list").arg(d));
    }, host);
    line->addWidget(duplicateLink_);
    if (const auto other = m_.note(d)) {
      auto* title = (new DetailText(duplicateTitle(other->titleText()), Theme::font(13), Theme::faint, host))->oneLine();
      line->addWidget(title, 1);
    }
    duplicateBox_->addLayout(line);
  }
  static_cast<OwnerValue*>(owner_)->setOwner(n->more->owner);
}

void DetailProps::themeFocus(bool in) {
  if (in || !n_) return;
  // Sends only a real difference: with the theme "UI", leaving " UI " in the field makes no edit.
  const auto commit = themeCommit(theme_->text(), (*n_)->more->theme);
  if (commit) m_.edit((*n_)->id, QJsonObject{{QStringLiteral("theme"), *commit}}, true);
}

// Without a parent the menu belongs to the caller, as in `openOwnerMenu`. Before the first
// `render` it comes back empty.
QMenu* DetailProps::ownerMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setFont(Theme::font(13));
  if (!n_) return menu;
  const qint64 id = (*n_)->id;
  const std::optional<QString> owner = (*n_)->more->owner;
  for (const OwnerEntry& entry : ownerEntries(m_.memberNames(), m_.accountName())) {
    QAction* action = menu->addAction(entry.second);
    action->setCheckable(true);
    action->setChecked(ownerChecked(entry, owner));
    // "Unassigned" is sent as an explicit null, so the edit still names the owner field.
    const QJsonValue value = entry.first ? QJsonValue(*entry.first) : QJsonValue(QJsonValue::Null);
    QPointer<BoardWindowModel> m(&m_);
    // Number and value are copied, so the choice goes to the kesp the menu was made for, even if
    // the panel shows another by then.
    connect(action, &QAction::triggered, menu, [m, id, value] {
      if (m) m->edit(id, QJsonObject{{QStringLiteral("owner"), value}}, true);
    });
  }
  return menu;
}

void DetailProps::openOwnerMenu() {
  std::unique_ptr<QMenu> menu(ownerMenu(nullptr));
  // `exec` returns only once the menu is closed, after which the pointer deletes it.
  menu->exec(owner_->mapToGlobal(QPoint(0, owner_->height() + 4)));
}

// --- Move and delete -------------------------------------------------------------------------------

DetailActionArea::DetailActionArea(BoardWindowModel& model, QWidget* parent)
    : QWidget(parent), m_(model), box_(new QVBoxLayout(this)) {
  box_->setContentsMargins(0, 18, 0, 0);
  box_->setSpacing(8);
}

QString DetailActionArea::question() const { return question_ ? question_->text() : QString(); }

void DetailActionArea::render(const BNote& n) {
  n_ = n;
  const bool asking = m_.confirmDelete();
  // The question names the kesp shown when it was asked; a question left
  // over from another kesp is never answered for this one.
  if (asking && (!confirmFor_ || confirmFor_->first != n->id)) confirmFor_ = std::pair{n->id, m_.projectId()};
  // Forgetting the target here makes the next question take the number and project that are
  // current then.
  if (!asking) confirmFor_.reset();
  // The buttons are rebuilt only when the kesp or the asking changes, so an ordinary refresh does
  // not replace one under the mouse. `confirmFor_` must be settled before this, because `build`
  // chooses its buttons by it.
  const std::pair<qint64, bool> state{n->id, asking};
  if (built_ == state) return;
  built_ = state;
  build();
}

void DetailActionArea::build() {
  while (QLayoutItem* item = box_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  // The old widgets are on their way out, and `question` reads its pointer to tell whether
  // something is being asked.
  move_ = delete_ = confirm_ = keep_ = nullptr;
  question_ = nullptr;
  const qint64 id = (*n_)->id;
  auto* line = new QWidget(this);
  auto* l = new QHBoxLayout(line);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(6);
  QPointer<BoardWindowModel> m(&m_);
  if (!confirmFor_) {
    move_ = new PenButton(kMoveToProject, PenButton::Style::plain, false, false, [m, id] {
      if (m) m->askMenu(QStringLiteral("move"), id, QStringLiteral("pick:move"));
    }, line);
    move_->setToolTip(moveTip(id));
    new AnchorKey(&m_, &m_.anchors(), QStringLiteral("pick:move"), move_);
    // Deletes nothing yet: it only asks the model, and the question appears when `render` finds
    // `confirmDelete` set.
    delete_ = new PenButton(kDeleteKesp, PenButton::Style::bad, false, false, [m] {
      if (m) m->askDelete();
    }, line);
    for (PenButton* b : {move_, delete_}) {
      b->setFixedSize(b->sizeHint());
      l->addWidget(b);
    }
    l->addStretch(1);
    box_->addWidget(line);
    return;
  }
  question_ = new DetailText(deleteQuestion(id), Theme::font(12), Theme::ink, this);
  box_->addWidget(question_);
  // A copy, so the button keeps the number and project its question was built with even if
  // `confirmFor_` changes later.
  const auto target = *confirmFor_;
  confirm_ = new PenButton(kDelete, PenButton::Style::bad, false, false, [m, target] {
    // Only the kesp the question named, while the question still stands.
    if (!m || !m->confirmDelete() || m->open() != std::optional<qint64>(target.first) || m->projectId() != target.second)
      return;
    // Reached only if that kesp is the open one; with none open, the comparison above fails and
    // nothing is deleted.
    m->deleteNote(target.first, target.second);
  }, line);
  // Clears the model's flag and leaves the row alone; the next `render` brings back Move and
  // Delete.
  keep_ = new PenButton(kKeep, PenButton::Style::plain, false, false, [m] {
    if (m) m->clearConfirmDelete();
  }, line);
  for (PenButton* b : {confirm_, keep_}) {
    b->setFixedSize(b->sizeHint());
    l->addWidget(b);
  }
  l->addStretch(1);
  box_->addWidget(line);
}
