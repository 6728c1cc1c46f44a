/*
 * Builds the small widgets the cloud pages are put together from and wires their clicks to
 * callbacks or to the board model. The links, chips and marks are Control subclasses that fix
 * their size from sizeHint, whose sums use the same offsets as their painting, so a change to one
 * must be made in the other. The sync mark takes its words and colour from CloudSheetRules and
 * holds a copy of one state; the top bar's slot listens to the model and swaps in a new mark when
 * the wording changes.
 */
#include "cloud/CloudSheetViews.h"

#include "board/model/BoardModel.h"
#include "board/window/BoardDetailActivity.h"
#include "board/window/BoardMarks.h"
#include "board/window/BoardMarksChips.h"
#include "cloud/Cloud.h"
#include "cloud/CloudSheetRules.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace CloudViews {

namespace {

constexpr qreal kFieldRadius = 8;
constexpr qreal kMarkDot = 7;
// Shared by the link and the sync mark, so that the two sit level in syncMarkRow.
constexpr int kMarkHeight = 24;
const QString kSyncNowTail = QStringLiteral("\u00b7 Sync now");
const QString kEmailUs = QStringLiteral("Email us");

// A link in the accent colour, underlined while the pointer is over it.
class CloudLink : public Control {
 public:
  CloudLink(QString title, QString tip, std::function<void()> action, QWidget* parent)
      : Control(parent), title_(std::move(title)) {
    onClick = std::move(action);
    setToolTip(tip);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
  }
  QSize sizeHint() const override {
    // The title is painted from x = 4, and the 8 added here leaves about the same margin on its
    // right: a title 50.6 wide gives 50 + 8 = 58.
    return {static_cast<int>(Theme::textWidth(title_, Theme::font(12))) + 8, kMarkHeight};
  }
  QString axTitle() const override { return title_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QFont f = Theme::font(12);
    f.setUnderline(hovering());
    drawText(p, title_, 4, f, QColor(Theme::accent));
  }

 private:
  QString title_;
};

}  // namespace

// --- Field -----------------------------------------------------------------------

Field::Field(const QString& placeholder, std::function<void(const QString&)> edited, std::function<void()> submit,
             QWidget* parent)
    : QLineEdit(parent) {
  setPlaceholderText(placeholder);
  setFrame(false);
  setFont(Theme::font(13));
  setTextMargins(10, 0, 10, 0);
  setFixedHeight(kFieldHeight);
  QPalette pal = palette();
  // The base stays transparent because paintEvent draws the plate first; an opaque base would be
  // filled over it.
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, QColor(Theme::ink));
  setPalette(pal);
  // textEdited fires for the user's typing and not for setText, so showText can push the model's
  // value in without calling `edited` back.
  connect(this, &QLineEdit::textEdited, this, [edited = std::move(edited)](const QString& t) {
    if (edited) edited(t);
  });
  connect(this, &QLineEdit::returnPressed, this, [submit = std::move(submit)] {
    if (submit) submit();
  });
}

void Field::showText(const QString& t) {
  // setText would also drop the selection and the undo history, which matters when a page echoes
  // back what was just typed.
  if (text() != t) setText(t);
}

void Field::paintEvent(QPaintEvent* event) {
  {
    // The inner scope ends this painter before QLineEdit::paintEvent opens its own on the same
    // widget; the text then lands on top of the plate.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    // The half pixel inset puts the centre of the one pixel outline on pixel centres, so the line
    // stays crisp and inside the widget.
    plate.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kFieldRadius, kFieldRadius);
    p.fillPath(plate, QColor(Theme::field));
    p.setPen(QPen(QColor(BC::line2), 1));
    p.drawPath(plate);
  }
  QLineEdit::paintEvent(event);
}

// --- Texts ------------------------------------------------------------------------

QLabel* text(const QString& words, const QFont& font, Theme::DynamicColor color, QWidget* parent, bool wrap) {
  auto* l = new QLabel(words, parent);
  l->setFont(font);
  l->setWordWrap(wrap);
  // Names, addresses and errors are shown letter for letter; QLabel's automatic detection would
  // otherwise render markup found in them.
  l->setTextFormat(Qt::PlainText);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, QColor(color));
  l->setPalette(pal);
  return l;
}

QLabel* errorLine(const std::optional<QString>& error, QWidget* parent) {
  // Without an error no label is made, so a caller must test for null before using the result.
  if (!error) return nullptr;
  QLabel* l = text(*error, Theme::font(12), Theme::red, parent);
  l->setObjectName(QStringLiteral("errorLine"));
  return l;
}

// --- Role capsule ----------------------------------------------------------------

RoleChip::RoleChip(QString r, bool waiting, std::function<void(const QString&)> onRole, QWidget* parent)
    : Control(parent), role(std::move(r)), waiting_(waiting), onRole_(std::move(onRole)) {
  // sizeHint reads both role and onRole_, so the size is taken after the two are set. Role is
  // const, so another role means another chip.
  setFixedSize(sizeHint());
  if (onRole_) {
    setCursor(Qt::PointingHandCursor);
    onClick = [this] {
      // The page is drawn afresh whenever the model changes, this chip with
      // it: the menu belongs to nobody on the page and does not hold the
      // click in a loop of its own, so a rebuild while it is open neither
      // takes the menu away nor leaves it pointing at a chip that is gone.
      auto* menu = new QMenu();
      // With no parent the menu has to free itself, which it does on closing.
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->setFont(Theme::font(13));
      for (const auto& [value, title] : menuEntries()) {
        QAction* a = menu->addAction(title);
        a->setCheckable(true);
        a->setChecked(value == role);
        // The callback and the value are copied into the connection and the menu is its context,
        // so nothing here touches the chip. Choosing the entry that is already checked calls the
        // callback as well.
        connect(a, &QAction::triggered, menu, [pick = onRole_, value] { pick(value); });
      }
      menu->popup(mapToGlobal(QPoint(0, height())));
    };
  }
}

const QList<std::pair<QString, QString>>& RoleChip::menuEntries() {
  // The first of each pair is compared with `role` and passed to onRole, the second is only shown.
  // A role that is not in the list leaves all entries unchecked.
  static const QList<std::pair<QString, QString>> entries{{QStringLiteral("owner"), QStringLiteral("Owner")},
                                                          {QStringLiteral("member"), QStringLiteral("Member")},
                                                          {QStringLiteral("reporter"), QStringLiteral("Reporter")}};
  return entries;
}

QString RoleChip::axTitle() const { return Cloud::roleLabel(role); }

QSize RoleChip::sizeHint() const {
  qreal w = Theme::textWidth(Cloud::roleLabel(role), Theme::font(12)) + 16;
  if (onRole_) w += 4 + 8;  // the chevron
  // The added pixel matches the wider inset on the right in paintEvent. A label 40.3 wide with a
  // menu gives 40.3 + 16 + 12 = 68.3, rounded up to 69, and 70 in all.
  return {static_cast<int>(std::ceil(w)) + 1, kRoleHeight};
}

void RoleChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool owner = role == QLatin1String("owner");
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -1.5, -0.5);
  QPainterPath capsule;
  capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
  p.fillPath(capsule, QColor(owner ? Theme::tint : Theme::field));
  QPen outline(QColor(BC::line2), 1);
  // A dashed outline shows a waiting person only on a chip without a menu; a clickable one keeps
  // the solid line. The pattern counts in pen widths, here 3 pixels drawn and 2 left out.
  if (waiting_ && !onRole_) outline.setDashPattern({3, 2});
  p.setPen(outline);
  p.drawPath(capsule);
  const QColor ink = owner ? QColor(Theme::ink) : QColor(Theme::dim);
  drawText(p, Cloud::roleLabel(role), 8, Theme::font(12), ink);
  if (onRole_) {
    // The chevron of a menu, faint.
    const qreal x = 8 + Theme::textWidth(Cloud::roleLabel(role), Theme::font(12)) + 4;
    // The chevron starts 4 past the label and is 7 wide, which fits the 4 + 8 that sizeHint
    // reserved.
    const qreal cy = height() / 2.0;
    p.setPen(QPen(QColor(Theme::faint), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF{QPointF(x, cy - 1.5), QPointF(x + 3.5, cy + 2), QPointF(x + 7, cy - 1.5)});
  }
}

// --- Row --------------------------------------------------------------------------

QWidget* row(const RowInput& in, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setObjectName(QStringLiteral("cloudRow"));
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 7, 0, 7);
  h->setSpacing(10);
  auto* badge = new Avatar(QStringLiteral("you"), in.name, w);
  if (in.waiting) {
    // The effect fades the badge alone, and the badge takes ownership of it; the name is dimmed by
    // its colour instead.
    auto* fade = new QGraphicsOpacityEffect(badge);
    fade->setOpacity(0.45);
    badge->setGraphicsEffect(fade);
  }
  h->addWidget(badge);
  auto* lines = new QVBoxLayout();
  lines->setSpacing(1);
  QLabel* name = text(in.name, Theme::font(13), in.waiting ? Theme::dim : Theme::ink, w, false);
  name->setObjectName(QStringLiteral("rowName"));
  lines->addWidget(name);
  // An invite's note wraps: cut, "Expires 30 Dec" reads as a count of days.
  if (in.email && *in.email != in.name)
    lines->addWidget(text(*in.email, Theme::font(11.5), Theme::faint, w, in.waiting));
  // The stretch gives the lines all spare width and so pushes the button and the chip to the right
  // edge.
  h->addLayout(lines, 1);
  if (in.cancel)
    h->addWidget(new PenButton(in.cancelTitle, PenButton::Style::bad, false, false, in.cancel, w));
  h->addWidget(new RoleChip(in.role, in.waiting, in.onRole, w));
  // The rule along the row's foot.
  struct Rule : QObject {
    using QObject::QObject;
    // Filtering the paint event lets a plain QWidget carry a line without a subclass of its own.
    // Returning false passes each event on, so the normal handling still takes place.
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint) {
        auto* target = static_cast<QWidget*>(o);
        QPainter p(target);
        p.setPen(QPen(QColor(Theme::line), 1));
        p.drawLine(QPointF(0, target->height() - 0.5), QPointF(target->width(), target->height() - 0.5));
      }
      return false;
    }
  };
  // The filter is a child of the row and is destroyed with it.
  w->installEventFilter(new Rule(w));
  return w;
}

// --- Sync mark ----------------------------------------------------------------------

SyncMark::SyncMark(BoardModel& model, BSyncState state, QWidget* parent)
    : Control(parent), m_(model), s_(std::move(state)) {
  // The tooltip is worked out once, from the state and the time at construction; it is renewed
  // only by building a new mark.
  setToolTip(CloudSheetRules::syncMarkHelp(s_, QDateTime::currentDateTimeUtc()));
  setCursor(Qt::PointingHandCursor);
  setObjectName(QStringLiteral("syncMark"));
  onClick = [this] {
    // A click while a requested sync is still running does nothing.
    if (!m_.syncNow()) m_.syncNowTapped();
  };
  setFixedSize(sizeHint());
}

QString SyncMark::axTitle() const { return CloudSheetRules::syncMarkLook(s_, m_.syncNow()).label; }

QSize SyncMark::sizeHint() const {
  const auto look = CloudSheetRules::syncMarkLook(s_, m_.syncNow());
  // Room for the hover text too, so the mark does not jump.
  const qreal w = 8 + kMarkDot + 6 + Theme::textWidth(look.label, Theme::font(12)) + 6 +
                  Theme::textWidth(kSyncNowTail, Theme::font(12)) + 8;
  // The parts are margin, dot, gap, label, gap, tail and margin: a label of 40 and a tail of 60
  // give 8 + 7 + 6 + 40 + 6 + 60 + 8 = 135.
  return {static_cast<int>(std::ceil(w)), kMarkHeight};
}

void SyncMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto look = CloudSheetRules::syncMarkLook(s_, m_.syncNow());
  if (hovering()) {
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(plate, QColor(Theme::hover));
  }
  dot(p, look.color, 8, kMarkDot);
  const qreal x = 8 + kMarkDot + 6;
  drawText(p, look.label, x, Theme::font(12), hovering() ? QColor(Theme::ink) : QColor(Theme::dim));
  if (hovering())
    drawText(p, kSyncNowTail, x + Theme::textWidth(look.label, Theme::font(12)) + 6, Theme::font(12),
             QColor(Theme::accent));
}

QWidget* syncMarkRow(BoardModel& model, const BSyncState& state, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(2);
  h->addWidget(new SyncMark(model, state, w));
  if (CloudSheetRules::syncMarkLook(state, model.syncNow()).emailLink) {
    h->addWidget(new CloudLink(kEmailUs, QStringLiteral("Ask for more synced storage: ") + Cloud::kContactAddress,
                               [] { Cloud::emailForStorage(); }, w));
  }
  return w;
}

namespace {

// Holds at most one sync mark row and replaces the whole row when its key changes, because a mark
// cannot take on a new state.
class SyncMarkSlot : public QWidget {
 public:
  SyncMarkSlot(BoardModel& model, QWidget* parent) : QWidget(parent), m_(model) {
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    // Follows a change of any field, as the mark depends on the sync state, the sharing and the
    // running sync together; the key comparison in follow keeps this from rebuilding each time.
    connect(&m_, &BoardModel::changed, this, [this](BoardModel::Field) { follow(); });
    follow();
  }
  QSize sizeHint() const override { return inner_ ? inner_->sizeHint() : QSize(0, 0); }

 private:
  void follow() {
    const std::optional<BSyncState> state = m_.syncState();
    const bool want = state && (m_.sharedWithOthers() || state->kind() == BSyncState::Kind::paused ||
                                state->kind() == BSyncState::Kind::error || state->filesFull());
    QString now;
    if (want) {
      const auto look = CloudSheetRules::syncMarkLook(*state, m_.syncNow());
      // The key joins the label, the link flag as 0 or 1 and the tooltip. The tooltip is made with
      // the current time, so a change in its wording alone also brings a new mark.
      now = look.label + QLatin1Char('|') + QString::number(look.emailLink) + QLatin1Char('|') +
            CloudSheetRules::syncMarkHelp(*state, QDateTime::currentDateTimeUtc());
    }
    // The second test catches a row that is missing though wanted, or present though not wanted,
    // even when the key is the same.
    if (now == shown_ && (inner_ != nullptr) == want) return;
    shown_ = now;
    const QRect before = geometry();
    if (inner_) {
      // The change may have been set off by a click on this very mark, so deletion waits for the
      // event loop; hiding takes the old row out of view at once.
      inner_->hide();
      inner_->deleteLater();
    }
    inner_ = nullptr;
    if (want) {
      inner_ = syncMarkRow(m_, *state, this);
      layout()->addWidget(inner_);
      inner_->show();
    }
    setVisible(want);
    const QSize size = sizeHint();
    // QRect::right() is one less than the true edge, hence the + 1. A slot at x = 500 and 100 wide
    // ends at 600; grown to 140 it moves to x = 460 and still ends at 600.
    setGeometry(before.right() + 1 - size.width(), before.y(), size.width(), size.height());
  }

  BoardModel& m_;
  QPointer<QWidget> inner_;
  QString shown_;
};

}  // namespace

QWidget* topBarSyncMark(BoardModel& model, QWidget* parent) { return new SyncMarkSlot(model, parent); }

}  // namespace CloudViews
