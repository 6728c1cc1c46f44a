// The settings sheet's cards and rows.
#include "board/window/SettingsSheet.h"

#include "board/window/BoardMarksChips.h"
#include "board/window/SettingsRecorders.h"
#include "board/window/SheetSwitch.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "ui/SettingsPage.h"
#include "platform/Defaults.h"
#include "platform/Env.h"
#include "ui/Style.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

using namespace SettingsRules;

namespace {


// The on/off switch of the General rows.
using SettingsSwitch = SheetSwitch;

// A card: its title, then its rows on a rounded paper surface.
class CardBody : public QWidget {
 public:
  explicit CardBody(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-unit inset keeps the one-wide outline inside the widget, as a pen draws centred on
    // its path. In a card 200 wide the path runs from 0.5 to 199.5, so the stroke fills 0 to 1 and
    // 199 to 200 and neither side is clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(shape, QColor(Theme::paper));
    p.setPen(QPen(QColor(Theme::line), 1));
    p.drawPath(shape);
  }
};

// A row: title and subtitle, a gap, the control; a line on top unless first.
class Row : public QWidget {
 public:
  Row(bool first, QWidget* parent) : QWidget(parent), first_(first) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (first_) return;
    QPainter p(this);
    // The line takes the row's own top unit instead of a separate widget, which is why the card's
    // column has no spacing between rows.
    p.fillRect(QRectF(0, 0, width(), 1), QColor(Theme::line));
  }

 private:
  bool first_;
};

// Takes rows made without a parent and hands them to the card's body in list order, so deleting
// the card deletes them too. The object name comes from the title, so a changed title also changes
// the name the card is found by.
QWidget* sectionCard(const QString& title, const QList<QWidget*>& rows, QWidget* parent) {
  auto* card = new QWidget(parent);
  card->setObjectName(QStringLiteral("card.") + title);
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  auto* t = sheetText(title, Theme::font(12, QFont::DemiBold), Theme::dim, card);
  t->setContentsMargins(2, 0, 0, 0);
  col->addWidget(t);
  auto* body = new CardBody(card);
  auto* rowsCol = new QVBoxLayout(body);
  rowsCol->setContentsMargins(0, 0, 0, 0);
  rowsCol->setSpacing(0);
  for (QWidget* r : rows) {
    r->setParent(body);
    rowsCol->addWidget(r);
  }
  col->addWidget(body);
  return card;
}

// Returns a row with no parent; it belongs to nobody until sectionCard takes it. A null control is
// allowed and leaves just the texts.
QWidget* row(const QString& title, const QString& subtitle, bool first, QWidget* control) {
  auto* r = new Row(first, nullptr);
  r->setObjectName(QStringLiteral("row.") + title);
  auto* h = new QHBoxLayout(r);
  h->setContentsMargins(12, 9, 12, 9);
  h->setSpacing(12);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(sheetText(title, Theme::font(13, QFont::Medium), Theme::ink, r));
  // The subtitle is the text that may wrap. With the stretch of 1 below, the texts take the free
  // width while the control keeps its own size at the right.
  texts->addWidget(sheetText(subtitle, Theme::font(11.5), Theme::dim, r, true));
  h->addLayout(texts, 1);
  h->addSpacing(8);
  if (control) {
    control->setParent(r);
    h->addWidget(control, 0, Qt::AlignVCenter);
  }
  return r;
}

// The switch gets its starting state in its constructor, before the connection, so building a row
// does not call `changed`. After that every change of state does, whether it comes from a click or
// from setChecked.
QWidget* toggle(bool on, const QString& name, std::function<void(bool)> changed) {
  auto* s = new SettingsSwitch(on, name, nullptr);
  QObject::connect(s, &QAbstractButton::toggled, s, [changed = std::move(changed)](bool v) { changed(v); });
  return s;
}

// Listens to `activated`, which Qt sends for a user's choice and not for setCurrentIndex. It is
// also sent when the user picks the item already shown, so `chosen` must cope with an unchanged
// value. The lambda keeps its own copy of the choices because callers pass temporary lists.
template <typename T>
QComboBox* popup(const QList<Choice<T>>& choices, int current, const QString& name, std::function<void(T)> chosen) {
  auto* box = new QComboBox();
  box->setAccessibleName(name);
  for (const auto& c : choices) box->addItem(c.title);
  box->setCurrentIndex(current);
  box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  QObject::connect(box, &QComboBox::activated, box, [choices, chosen = std::move(chosen)](int i) {
    if (i >= 0 && i < choices.size()) chosen(choices[i].value);
  });
  return box;
}

// Joins several controls into one widget, since a row has room for a single control. The new
// widget owns the parts; the row that receives it becomes its parent in turn.
QWidget* hbox(const QList<QWidget*>& parts, int spacing) {
  auto* w = new QWidget();
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(spacing);
  for (QWidget* p : parts) {
    p->setParent(w);
    h->addWidget(p, 0, Qt::AlignVCenter);
  }
  return w;
}

PenButton* button(const QString& title, bool small, std::function<void()> act) {
  return new PenButton(title, PenButton::Style::plain, small, false, std::move(act), nullptr);
}

QLabel* onText() { return sheetText(Texts::kOn, Theme::font(12.5, QFont::DemiBold), Theme::ok, nullptr); }

}  // namespace

// Builds the card from the values held at this moment. The subtitles and the choice of controls do
// not follow later changes; they show once the rows are made again.
QWidget* SettingsSheet::generalCard() {
  const QPointer<SettingsSheet> self(this);
  // Turns a member function into a callback that does nothing once the sheet is gone. The
  // arguments are generic, so the same wrapper serves the switches, which pass a bool, and the
  // media popup, which passes an int.
  const auto guard = [self](auto f) {
    return [self, f](auto... a) {
      if (self) (self.data()->*f)(a...);
    };
  };
  QList<QWidget*> rows;
  rows << row(Texts::kStartAtLogin, Texts::kStartAtLoginSub, true,
              toggle(state_.startAtLogin, Texts::kStartAtLogin, guard(&SettingsSheet::setStartAtLogin)));
  QWidget* updates = nullptr;
  // An unset service counts as updates being off, and the row then shows a text where the button
  // would be.
  if (s_.updatesEnabled && s_.updatesEnabled()) {
    updates = button(Texts::kCheckForUpdates, true, [self] {
      // The service is looked up at the click, not when the button is made, so an unset one makes
      // the click do nothing.
      if (self && self->s_.checkForUpdates) self->s_.checkForUpdates();
    });
  } else {
    updates = sheetText(Texts::kDevBuild, Theme::font(12), Theme::faint, nullptr);
  }
  rows << row(Texts::kUpdates, updatesSubtitle(s_.version ? s_.version() : QStringLiteral("?")), false, updates);
  rows << row(Texts::kUsage, Texts::kUsageSub, false, toggle(state_.usage, Texts::kUsage, guard(&SettingsSheet::setUsage)));
  if (m_.signedIn())
    rows << row(Texts::kNews, Texts::kNewsSub, false, toggle(state_.news, Texts::kNews, guard(&SettingsSheet::setNews)));
  rows << row(Texts::kReportLink, Texts::kReportLinkSub, false,
              toggle(state_.reportLink, Texts::kReportLink, guard(&SettingsSheet::setReportLink)));
  {
    // Where sync goes: the environment's setting wins over the stored one.
    const std::optional<QString> fromEnv = kespEnv(QStringLiteral("CLOUD"));
    auto* field = new QLineEdit();
    field->setObjectName(QStringLiteral("syncAddressField"));
    field->setAccessibleName(Texts::kSyncAddress);
    field->setPlaceholderText(Texts::kSyncAddressPlaceholder);
    field->setMinimumWidth(220);
    // The order is environment, then stored address, then an empty text, which lets the
    // placeholder show.
    field->setText(fromEnv.value_or(Defaults::standard().string(SettingsRules::kSyncAddressKey).value_or(QString())));
    field->setReadOnly(fromEnv.has_value());
    // editingFinished comes on Return or when the field loses focus, so a half-typed address is
    // not handed over at each keystroke.
    QObject::connect(field, &QLineEdit::editingFinished, field, [self, field] {
      if (self) self->setSyncAddress(field->text());
    });
    rows << row(Texts::kSyncAddress, fromEnv ? Texts::kSyncAddressFromEnv + *fromEnv : Texts::kSyncAddressSub, false,
                field);
  }
  QList<QWidget*> media{popup<int>(mediaChoices(), mediaIndex(state_.doneMediaDays), Texts::kMedia,
                                   guard(&SettingsSheet::setDoneMediaDays))};
  // Cleaning up needs an age limit of at least one day. With the default of 30 the button stands
  // beside the popup; with 0 the popup stands alone.
  if (state_.doneMediaDays >= 1)
    media << button(state_.pruning ? Texts::kCleaning : Texts::kCleanUp, true, [self] {
      if (self) self->prune();
    });
  rows << row(Texts::kMedia,
              storageSubtitle(state_.prunedNote, state_.storageBytes, state_.doneMediaBytes, state_.storageProjects),
              false, hbox(media, 8));
  return sectionCard(Texts::kGeneral, rows, content_);
}

QWidget* SettingsSheet::shortcutsCard() {
  const QPointer<SettingsSheet> self(this);
  // The pointer is used without a check, so it must be set before the card is built. Several
  // callbacks below keep this reference rather than the sheet, so the shortcuts object must also
  // outlive the rows.
  Shortcuts& sc = *s_.shortcuts;
  // A stored value that matches no choice leaves the index at 0, so the popup shows its first
  // entry.
  int tapAt = 0;
  for (int i = 0; i < tapChoices().size(); ++i)
    if (tapChoices()[i].value == state_.tap) tapAt = i;
  QList<QWidget*> kesp{popup<QString>(tapChoices(), tapAt, Texts::kNewKesp, [self](const QString& v) {
    if (self) self->setTap(v);
  })};
  // The recorder for a key combination is offered just while the tap is "off"; with any other tap
  // value the popup is the row's one control.
  if (state_.tap == QStringLiteral("off")) kesp << new ShortcutRecorder(sc, ShortcutAction::kesp, Texts::kNone);

  int drawAt = 0;
  for (int i = 0; i < drawChoices().size(); ++i)
    if (drawChoices()[i].value == sc.drawModifier()) drawAt = i;

  QList<QWidget*> rows;
  rows << row(Texts::kNewKesp, Texts::kNewKespSub, true, hbox(kesp, 8));
  rows << row(Texts::kRecordKey, Texts::kRecordKeySub, false,
              new SingleKeyRecorder([&sc] { return sc.recordKey(); }, [&sc](std::uint16_t k) { sc.setRecordKey(k); }));
  rows << row(Texts::kDraw, drawSubtitle(state_.tap, sc.drawModifier(), sc.recordFromAnywhere()), false,
              popup<DrawModifier>(drawChoices(), drawAt, Texts::kDraw, [self](DrawModifier d) {
                if (self) self->setDrawModifier(d);
              }));
  // Whether this row exists depends on both the tap and the draw modifier, so a change to either
  // can add or remove it at the next rebuild.
  if (showRecordFromAnywhere(state_.tap, sc.drawModifier())) {
    rows << row(Texts::kRecordFromAnywhere, Texts::kRecordFromAnywhereSub, false,
                toggle(sc.recordFromAnywhere(), Texts::kRecordFromAnywhere, [&sc](bool on) {
                  // Writes only a real change, so a switch that already agrees with the shortcuts
                  // does not set the value again.
                  if (on != sc.recordFromAnywhere()) sc.setRecordFromAnywhere(on);
                }));
  }
  rows << row(Texts::kDirect, Texts::kDirectSub, false, new ShortcutRecorder(sc, ShortcutAction::record, Texts::kSetShortcut));
  rows << row(Texts::kOpenBoard, Texts::kOpenBoardSub, false, new ShortcutRecorder(sc, ShortcutAction::board, Texts::kNone));
  return sectionCard(Texts::kShortcuts, rows, content_);
}

QWidget* SettingsSheet::permissionsCard() {
  const QPointer<SettingsSheet> self(this);
  // A granted permission shows a plain text; otherwise the button passes on the page it was made
  // for. The page is captured by value because the click comes long after this function has
  // returned.
  const auto perm = [self](bool on, const QString& page) -> QWidget* {
    if (on) return onText();
    return button(Texts::kAllowRestart, true, [self, page] {
      if (self && self->s_.askPermission) self->s_.askPermission(page);
    });
  };
  // Unlike the two permissions above, these have more than an on and an off state, so the status
  // also picks the button's title. `speech` tells askVoice which of the two was meant.
  const auto voice = [self](VoiceStatus status, bool speech) -> QWidget* {
    if (status == VoiceStatus::authorised) return onText();
    return button(voicePermControl(status), true, [self, speech] {
      if (self) self->askVoice(speech);
    });
  };
  QList<QWidget*> rows;
  rows << row(Texts::kScreen, Texts::kScreenSub, true, perm(state_.shotOn, SettingsPage::screenCapture));
  rows << row(Texts::kAx, Texts::kAxSub, false, perm(state_.axOn, SettingsPage::accessibility));
  if (showRestartRow(state_.shotOn, state_.axOn)) {
    // Made by hand because row() always adds a subtitle line, and this one has a single hint with
    // the button pushed to the far side by the stretch.
    auto* r = new Row(false, nullptr);
    r->setObjectName(QStringLiteral("row.restart"));
    auto* h = new QHBoxLayout(r);
    h->setContentsMargins(12, 8, 12, 8);
    h->setSpacing(8);
    h->addWidget(sheetText(Texts::kRestartHint, Theme::font(12), Theme::dim, r));
    h->addStretch(1);
    auto* b = button(Texts::kRestart, true, [self] {
      if (self && self->s_.relaunch) self->s_.relaunch();
    });
    b->setParent(r);
    h->addWidget(b);
    rows << r;
  }
  rows << row(Texts::kMic, Texts::kMicSub, false, voice(state_.micStatus, false));
  rows << row(Texts::kSpeech, Texts::kSpeechSub, false, voice(state_.speechStatus, true));
  return sectionCard(Texts::kPermissions, rows, content_);
}
