/*
 * Builds the settings sheet and carries out what its controls ask for. The constructor reads
 * settings and permissions into state_ and makes the fixed title, scroll area and closing bar;
 * rebuild then makes the rows anew from state_. Handlers change state_, write through Defaults,
 * the shared key objects or a hook in Services, and queue a rebuild where the rows have to follow.
 * Storage figures and prune results come back through callbacks, which do nothing once the sheet
 * is gone. When the application becomes active again, permissions, login start and storage are
 * read afresh.
 */
#include "board/window/SettingsSheet.h"

#include "board/window/BoardMarksChips.h"
#include "board/window/BoardSheetHost.h"
#include "boardhost/Retention.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "platform/Defaults.h"
#include "platform/Permissions.h"
#include "platform/Relaunch.h"
#include "platform/Updates.h"
#include "ui/PermissionHelper.h"
#include "ui/SettingsPage.h"
#include "ui/Style.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

const QString kUsageKey = QStringLiteral("usageOn");
const QString kNewsKey = QStringLiteral("emailNews");
// Holds the reverse of what the switch shows: true hides the link, while state_.reportLink is true
// when it is shown.
const QString kReportLinkKey = QStringLiteral("hideReportBoxLink");

constexpr int kScrollMax = 620;
// How low the rows' area may go on a low window: a few rows still show.
constexpr int kScrollLeast = 120;

template <typename F, typename... A>
void run(const F& f, A&&... a) {
  // An unset hook is passed over, so an optional service needs no test at each call.
  if (f) f(std::forward<A>(a)...);
}

// The rows' scroll area: as high as its rows, up to kScrollMax, and lower
// when the window leaves less room, so that the title and the closing bar
// stay in sight beside the rows rather than over them.
class RowsScroll : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  // With 900 of rows the area wants 620 and may shrink to 120; with 80 of rows both limits are 80,
  // so a short list is neither stretched nor squeezed.
  void fit(int rowsHeight) {
    const int want = std::min(rowsHeight, kScrollMax);
    setMinimumHeight(std::min(want, kScrollLeast));
    setMaximumHeight(want);
    // The layout is asked to measure again only when the wanted height has changed.
    if (want_ == want) return;
    want_ = want;
    updateGeometry();
  }
  // QScrollArea limits its own hint by the font's size, which could fall short of the rows, so the
  // height is replaced and only the width kept.
  QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), want_}; }

 private:
  int want_ = 0;
};

}  // namespace

// One set of hooks, filled on the first call and open to change through the reference.
// startAtLogin, setStartAtLogin, toggleUsage, toggleReportLink and updateTapUI get no function
// here, so code that uses them has to allow for their being unset.
SettingsSheet::Services& SettingsSheet::services() {
  static Services s = [] {
    Services d;
    d.fetchStorage = [](std::function<void(qint64, qint64, qint64)> done) {
      Retention::fetchStorageUsage(std::move(done));
    };
    d.prune = [](int days, std::function<void(const Services::Pruned&)> done) {
      Retention::pruneDoneMedia(days, [done = std::move(done)](const Retention::Pruned& p) {
        // Filled by position, so the order must match the fields of Services::Pruned.
        done(Services::Pruned{p.removedFiles, p.freedBytes, p.bytes, p.doneMediaBytes});
      });
    };
    d.updatesEnabled = [] { return Updates::enabled(); };
    d.version = [] { return Updates::version(); };
    d.checkForUpdates = [] { Updates::shared().checkForUpdates(); };
    d.relaunch = [] { platform::relaunch(); };
    d.askPermission = [](const QString& page) { ::askPermission(page); };
    d.openSettingsPage = [](const QString& page) { Theme::openPrivacyPane(page); };
    // Without the sync service the choice is kept here alone.
    d.setNews = [](bool on) { Defaults::standard().set(kNewsKey, on); };
    return d;
  }();
  return s;
}

SettingsSheet::SettingsSheet(BoardWindowModel& model, QWidget* parent)
    : QWidget(parent), m_(model), s_(services()) {
  setObjectName(QStringLiteral("settingsSheet"));
  // These three have to be in place before state_ is read below, which uses tapKey and
  // permissions, and before the connections to shortcuts.
  if (!s_.shortcuts) s_.shortcuts = &Shortcuts::shared();
  if (!s_.tapKey) s_.tapKey = &TapKey::shared();
  if (!s_.permissions) s_.permissions = &platform::Permissions::shared();

  Defaults& d = Defaults::standard();
  state_.tap = s_.tapKey->setting();
  // Without the hook the switch shows off.
  state_.startAtLogin = s_.startAtLogin && s_.startAtLogin();
  state_.usage = d.boolean(kUsageKey);
  state_.news = d.boolean(kNewsKey);
  state_.reportLink = !d.boolean(kReportLinkKey);
  state_.doneMediaDays = Retention::doneMediaDays();
  state_.shotOn = s_.permissions->granted(platform::Permission::screenRecording);
  state_.axOn = s_.permissions->granted(platform::Permission::accessibility);
  // Starting from notDetermined makes a missing permission show as one still to be asked for, not
  // as refused.
  state_.micStatus = voiceStatus(false, SettingsRules::VoiceStatus::notDetermined);
  state_.speechStatus = voiceStatus(true, SettingsRules::VoiceStatus::notDetermined);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* title = new QLabel(SettingsRules::Texts::kTitle, this);
  title->setFont(Theme::font(18, QFont::DemiBold));
  column->addWidget(title);
  column->addSpacing(10);
  scroll_ = new RowsScroll(this);
  scroll_->setObjectName(QStringLiteral("settingsScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  // Lets the rows take the width of the view, so long texts wrap; sideways scrolling is switched
  // off to match.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll_->viewport()->setAutoFillBackground(false);
  QPalette clear = scroll_->viewport()->palette();
  clear.setColor(QPalette::Window, Qt::transparent);
  scroll_->viewport()->setPalette(clear);
  column->addWidget(scroll_);
  column->addSpacing(10);
  auto* bar = new QHBoxLayout();
  bar->addStretch(1);
  const QPointer<SettingsSheet> self(this);
  bar->addWidget(new PenButton(SettingsRules::Texts::kClose, PenButton::Style::plain, false, false, [self] {
    if (self) self->close();
  }, this));
  column->addLayout(bar);

  // The shortcut settings may change from elsewhere (a recorder, the guide).
  for (auto signal : {&Shortcuts::bindingsChanged, &Shortcuts::recordKeyChanged, &Shortcuts::drawModifierChanged,
                      &Shortcuts::recordFromAnywhereChanged})
    connect(s_.shortcuts, signal, this, &SettingsSheet::scheduleRebuild);
  // "Update emails" comes and goes with the account.
  connect(&m_, &BoardWindowModel::changed, this, [this] {
    if (!content_) return;
    // The row's presence tells which account state the rows were built for. The model's changed
    // signal covers more than the account, so a rebuild follows only when the two disagree.
    const bool shown = content_->findChild<QWidget*>(QStringLiteral("row.") + SettingsRules::Texts::kNews) != nullptr;
    if (shown != m_.signedIn()) scheduleRebuild();
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState st) {
    if (st == Qt::ApplicationActive) activationRefresh();
  });
  // Built directly, not queued, so the sheet has its rows from the start. The storage figures are
  // asked for afterwards and arrive with a later rebuild.
  rebuild();
  refreshStorage();
}

SettingsSheet::~SettingsSheet() { *alive_ = false; }

// A granted permission gives authorised whatever came before. Otherwise notDetermined stays,
// denied stays, and authorised becomes denied, which is how a permission withdrawn while the sheet
// is open shows up.
SettingsRules::VoiceStatus SettingsSheet::voiceStatus(bool speech, SettingsRules::VoiceStatus was) const {
  const auto p = speech ? platform::Permission::speechRecognition : platform::Permission::microphone;
  if (s_.permissions->granted(p)) return SettingsRules::VoiceStatus::authorised;
  // Nothing on this desktop remembers a refusal: one asked and refused
  // here stays refused while the sheet shows.
  return was == SettingsRules::VoiceStatus::notDetermined ? was : SettingsRules::VoiceStatus::denied;
}

void SettingsSheet::scheduleRebuild() {
  // Several requests before the next turn of the event loop end in a single rebuild.
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  // Later, never inside the handler of a control that the rebuild replaces.
  const QPointer<SettingsSheet> self(this);
  QMetaObject::invokeMethod(this, [self] {
    if (!self) return;
    // Cleared before the rebuild, so a request made during it queues another one and is not lost.
    self->rebuildQueued_ = false;
    self->rebuild();
  }, Qt::QueuedConnection);
}

void SettingsSheet::rebuild() {
  const int at = scroll_->verticalScrollBar()->value();
  // takeWidget hands the old rows back. Had they stayed in place, setWidget would delete them at
  // once; this way they go through deleteLater, when no handler of theirs is still running.
  QWidget* old = scroll_->takeWidget();
  auto* content = new QWidget();
  content_ = content;
  content->setObjectName(QStringLiteral("settingsContent"));
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 4, 0);
  col->setSpacing(0);
  col->addWidget(generalCard());
  col->addSpacing(14);
  col->addWidget(shortcutsCard());
  if (SettingsRules::showResetRow(s_.shortcuts->isDefault(), state_.tap)) {
    col->addSpacing(6);
    auto* reset = new QHBoxLayout();
    reset->addStretch(1);
    const QPointer<SettingsSheet> self(this);
    auto* b = new PenButton(SettingsRules::Texts::kReset, PenButton::Style::plain, true, false, [self] {
      if (self) self->resetShortcuts();
    }, content);
    reset->addWidget(b);
    col->addLayout(reset);
  }
  col->addSpacing(14);
  col->addWidget(permissionsCard());
  col->addSpacing(12);
  auto* foot = new QLabel(SettingsRules::Texts::kFootnote, content);
  foot->setWordWrap(true);
  foot->setFont(Theme::font(11.5));
  QPalette pal = foot->palette();
  pal.setColor(QPalette::WindowText, QColor(Theme::faint));
  foot->setPalette(pal);
  col->addWidget(foot);
  col->addSpacing(4);
  col->addStretch(1);
  content->setAutoFillBackground(false);

  // setWidget takes ownership of the rows and switches their autoFillBackground on, so it must be
  // switched off again after this call, not just before it.
  scroll_->setWidget(content);
  // The rows lie on the card itself, as the title and the closing bar do.
  content->setAutoFillBackground(false);
  if (old) old->deleteLater();
  // The height is settled before the old position is put back, as the scroll bar's range depends
  // on it. The bar limits the value to its range, so a shorter list ends up at its bottom.
  fitScroll();
  scroll_->verticalScrollBar()->setValue(at);
}

void SettingsSheet::fitScroll() {
  if (!content_) return;
  // Before the first layout the width may be 0; the card's width less its padding on both sides
  // stands in.
  const int w = width() > 0 ? width() : CloudSheet::kCardWidth - 2 * CloudSheet::kPadding;
  // Wrapped texts make the height depend on the width, and the plain size hint would not reflect
  // the actual width.
  const int h = content_->hasHeightForWidth() ? content_->heightForWidth(w) : content_->sizeHint().height();
  // The cast holds because the constructor makes scroll_ a RowsScroll.
  static_cast<RowsScroll*>(scroll_)->fit(h);
}

void SettingsSheet::resizeEvent(QResizeEvent*) { fitScroll(); }

// --- What the controls do ----------------------------------------------------------------

void SettingsSheet::setStartAtLogin(bool on) {
  // activationRefresh comes through here too, with the value just read, so an unchanged value must
  // not call the hook.
  if (on == state_.startAtLogin) return;
  state_.startAtLogin = on;
  run(s_.setStartAtLogin, on);
  // The switch shows the real state, also when the change was refused.
  state_.startAtLogin = s_.startAtLogin && s_.startAtLogin();
  scheduleRebuild();
}

void SettingsSheet::setUsage(bool on) {
  if (on == state_.usage) return;
  state_.usage = on;
  // The hook takes no value and so can't be told which state is wanted; it runs only while the
  // stored setting differs from it.
  if (on != Defaults::standard().boolean(kUsageKey)) run(s_.toggleUsage);
}

void SettingsSheet::setNews(bool on) {
  if (on == state_.news) return;
  state_.news = on;
  if (on != Defaults::standard().boolean(kNewsKey)) run(s_.setNews, on);
}

// Returns false and stores nothing when the text is refused. The field is looked up by name and
// may be absent; the value is checked and stored all the same.
bool SettingsSheet::setSyncAddress(const QString& typed) {
  QString problem;
  const std::optional<QString> value = SettingsRules::syncAddressValue(typed, &problem);
  auto* field = content_ ? content_->findChild<QLineEdit*>(QStringLiteral("syncAddressField")) : nullptr;
  // On success problem is still empty, which clears the tooltip of an earlier refusal.
  if (field) field->setToolTip(problem);
  if (!value) {
    if (field) {
      QPalette pal = field->palette();
      pal.setColor(QPalette::Text, QColor(Theme::red));
      field->setPalette(pal);
    }
    return false;
  }
  // An empty palette drops the red of an earlier refusal and goes back to the inherited colours.
  if (field) field->setPalette(QPalette());
  // Empty text removes the key altogether, while "off" is stored as a value of its own.
  if (value->isEmpty()) Defaults::standard().remove(SettingsRules::kSyncAddressKey);
  else Defaults::standard().set(SettingsRules::kSyncAddressKey, *value);
  return true;
}

// With false stored, the link is shown: asking for false finds both equal and toggles, asking for
// true finds them different and leaves the setting alone.
void SettingsSheet::setReportLink(bool on) {
  if (on == state_.reportLink) return;
  state_.reportLink = on;
  // The stored value hides the link: equal to the wanted "shown" means they disagree.
  if (Defaults::standard().boolean(kReportLinkKey) == on) run(s_.toggleReportLink);
}

void SettingsSheet::setTap(const QString& value) {
  if (value == state_.tap) return;
  state_.tap = value;
  // Written before the tap key object is started and notified, so that the new value is already in
  // the settings when it acts.
  Defaults::standard().set(TapKey::kSettingKey, value);
  s_.tapKey->start();
  s_.tapKey->onSettingChange();
  run(s_.updateTapUI);
  scheduleRebuild();
}

void SettingsSheet::setDoneMediaDays(int days) {
  if (days == state_.doneMediaDays) return;
  state_.doneMediaDays = days;
  Defaults::standard().set(Retention::kDoneMediaDaysKey, days);
  // The note spoke of a prune at the old age; without it the usage line can come back.
  state_.prunedNote.reset();
  scheduleRebuild();
}

void SettingsSheet::setDrawModifier(DrawModifier modifier) {
  // state_ holds no copy of the modifier, and the rebuild is left to the drawModifierChanged
  // connection made in the constructor.
  if (modifier != s_.shortcuts->drawModifier()) s_.shortcuts->setDrawModifier(modifier);
}

void SettingsSheet::prune() {
  // Refused while a prune is running, for "Forever" (0 days), which leaves no age to prune by, and
  // without a hook.
  if (state_.pruning || state_.doneMediaDays < 1 || !s_.prune) return;
  state_.pruning = true;
  // Kept for the note, as the user may pick another age before the prune reports back.
  const int days = state_.doneMediaDays;
  std::weak_ptr<bool> alive = alive_;
  const QPointer<SettingsSheet> self(this);
  scheduleRebuild();
  s_.prune(days, [self, alive, days](const Services::Pruned& p) {
    // The sheet may have been closed meanwhile; its state must not be touched then.
    if (!alive.lock() || !self) return;
    self->state_.pruning = false;
    self->state_.storageBytes = p.bytes;
    self->state_.doneMediaBytes = p.doneMediaBytes;
    self->state_.prunedNote = SettingsRules::prunedNote(days, p.removedFiles, p.freedBytes);
    self->scheduleRebuild();
  });
}

// Does the steps of setTap without its early return, so the tap key is started and notified even
// if it was "control" already. Rebuilds asked for by the shortcuts' signals merge with the one
// queued at the end.
void SettingsSheet::resetShortcuts() {
  state_.tap = QStringLiteral("control");
  Defaults::standard().set(TapKey::kSettingKey, state_.tap);
  s_.tapKey->start();
  s_.tapKey->onSettingChange();
  s_.shortcuts->resetDefaults();
  run(s_.updateTapUI);
  scheduleRebuild();
}

void SettingsSheet::askVoice(bool speech) {
  // A reference, so the result of the request below lands directly in state_.
  SettingsRules::VoiceStatus& status = speech ? state_.speechStatus : state_.micStatus;
  const QString page = speech ? SettingsPage::speech : SettingsPage::microphone;
  // Asks only once: after an answer, granted or refused, the button leads to the settings page
  // instead.
  if (status != SettingsRules::VoiceStatus::notDetermined) {
    run(s_.openSettingsPage, page);
    return;
  }
  const auto p = speech ? platform::Permission::speechRecognition : platform::Permission::microphone;
  status = s_.permissions->request(p) ? SettingsRules::VoiceStatus::authorised : SettingsRules::VoiceStatus::denied;
  scheduleRebuild();
}

// Goes through the model, which holds which sheet is open; the widget does not delete itself.
void SettingsSheet::close() { m_.setSheet(std::nullopt); }

// Leaves prunedNote alone, so after a prune the storage line keeps showing the note, even with
// newer figures in state_.
void SettingsSheet::refreshStorage() {
  if (!s_.fetchStorage) return;
  std::weak_ptr<bool> alive = alive_;
  const QPointer<SettingsSheet> self(this);
  s_.fetchStorage([self, alive](qint64 bytes, qint64 doneMediaBytes, qint64 projects) {
    if (!alive.lock() || !self) return;
    self->state_.storageBytes = bytes;
    self->state_.doneMediaBytes = doneMediaBytes;
    self->state_.storageProjects = projects;
    self->scheduleRebuild();
  });
}

void SettingsSheet::activationRefresh() {
  state_.shotOn = s_.permissions->granted(platform::Permission::screenRecording);
  state_.axOn = s_.permissions->granted(platform::Permission::accessibility);
  // The earlier status goes in, so a refusal given in this sheet is remembered and not turned back
  // into an open question.
  state_.micStatus = voiceStatus(false, state_.micStatus);
  state_.speechStatus = voiceStatus(true, state_.speechStatus);
  // A changed status runs the switch's change, as the user's change does.
  setStartAtLogin(s_.startAtLogin && s_.startAtLogin());
  // Queued even when nothing changed, and merged with a rebuild that setStartAtLogin may have
  // queued already.
  scheduleRebuild();
  refreshStorage();
}
