/*
 * Builds the tray menu with its Settings and Help submenus, and keeps the item texts, check marks
 * and tray icon in step with the app's state. The StatusMenu functions are pure: they turn key
 * names and flags into texts, while the AppDelegate methods read hooks and stored settings and
 * write the results into the menu items. Once buildStatusMenu has connected everything, opening a
 * menu calls menuNeedsUpdate, which refreshes the items before they are seen. Changes to keys,
 * recording or Replay end in updateStatusBar, which stores the title and tooltip that
 * refreshTrayIcon then draws from. Hooks are tested before they are called, so an unset one counts
 * as "no" or does nothing.
 */
#include "app/AppDelegate.h"
#include "app/AppDelegateMenu.h"
#include "ui/SettingsPage.h"
#include "ui/Style.h"
#include "platform/Updates.h"

#include "platform/Defaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QIconEngine>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include <algorithm>
#include <map>

// The texts AppDelegateMenu.h names, made once at start rather than in every file that includes it.
namespace StatusMenu {
const QString kNewKesp = QStringLiteral("New kesp");
const QString kNewKespInitial = QStringLiteral("New kesp (tap Alt)");
const QString kNewRecording = QStringLiteral("New recording");
const QString kFinishRecording = QStringLiteral("Finish recording");
const QString kOpenBoard = QStringLiteral("Open board");
const QString kSettings = QStringLiteral("Settings");
const QString kHelp = QStringLiteral("Help");
const QString kRestart = QStringLiteral("Restart ostrevin");
const QString kQuit = QStringLiteral("Quit ostrevin");
const QString kOpenSettings = QStringLiteral("Open Settings\u2026");
const QString kCheckForUpdates = QStringLiteral("Check for Updates\u2026");
const QString kReplayOff = QStringLiteral("Replay: Off");
const QString kScreenRecording = QStringLiteral("Screen capture");
const QString kAccessibility = QStringLiteral("Accessibility");
const QString kPermWhy = QStringLiteral("After allowing, use Restart ostrevin");
const QString kCopyOnSave = QStringLiteral("Copy each kesp when saved");
const QString kShareUsage = QStringLiteral("Share usage numbers");
const QString kReportLink = QStringLiteral("Show \u201CReport this kesp box\u201D link");
const QString kHowItWorks = QStringLiteral("How ostrevin works");
const QString kReportProblem = QStringLiteral("Report a problem with ostrevin");
const QString kAcknowledgements = QStringLiteral("Acknowledgements");
const QString kSignInToShare = QStringLiteral("Sign in to share projects\u2026");
const QString kSyncNotSetUp = QStringLiteral("Sign in: sync is not set up yet");
const QString kSignOut = QStringLiteral("Sign out");
const QString kDeleteAccount = QStringLiteral("Delete my account\u2026");
const QString kScreenPermTip =
    QStringLiteral("For the screenshot and clips. Opens the desktop's privacy settings.");
const QString kAxPermTip =
    QStringLiteral("To see what you point at. Opens the desktop's accessibility settings.");
const QString kInitialTooltip = QStringLiteral("ostrevin: tap Alt for a kesp");
// Stands in TapUI::how for "no key works". It is compared as text by isNone and is not meant to be
// shown: titles drop their parentheses instead.
const QString kHowNone = QStringLiteral("none");
}  // namespace StatusMenu

namespace StatusMenu {

namespace {
bool isNone(const QString& how) { return how == kHowNone; }
QString withKey(const QString& title, const QString& key) { return title + QStringLiteral(" (") + key + u')'; }
}  // namespace

// Cuts the key hints down to what still works when the event tap is not running. The tap key's
// name stays if `howIsTapKey` says so; otherwise the fallback key takes its place, or "none"
// without one. The record and board shortcuts are dropped in both cases. `tap` is a copy, so the
// caller's value is unchanged.
TapUI heardKeys(TapUI tap, bool tapRunning, bool howIsTapKey, const std::optional<QString>& fallbackKey) {
  if (tapRunning) return tap;
  if (!howIsTapKey) tap.how = fallbackKey.value_or(kHowNone);
  tap.recordShortcut.reset();
  tap.boardShortcut.reset();
  return tap;
}

QString newNoteTitle(const QString& how) { return isNone(how) ? kNewKesp : withKey(kNewKesp, how); }

// The first matching hint wins, so the order of the tests is the priority. With no shortcut, no
// hold-to-draw, `how` "Alt", an empty draw symbol and a record key named "R", the idle title is
// "New recording (Alt → R)"; with the symbol "Ctrl" it is "New recording (Alt → Ctrl draw)".
QString recordingTitle(const TapUI& tap, bool recOn) {
  if (recOn) {
    if (tap.recordShortcut) return withKey(kFinishRecording, *tap.recordShortcut);
    // While recording, the tap key itself finishes, so the hint is `how` alone, without the second
    // step of the idle title.
    return isNone(tap.how) ? kFinishRecording : withKey(kFinishRecording, tap.how);
  }
  if (tap.recordShortcut) return withKey(kNewRecording, *tap.recordShortcut);
  // Tested before isNone because this gesture does not include `how`: the hint is shown even when
  // `how` is "none".
  if (tap.unifiedHoldDraw) return withKey(kNewRecording, QStringLiteral("hold Ctrl + move"));
  if (isNone(tap.how)) return kNewRecording;
  const QString draw =
      tap.drawModifierSymbol.isEmpty() ? tap.recordKeyName : tap.drawModifierSymbol + QStringLiteral(" draw");
  return withKey(kNewRecording, tap.how + QStringLiteral(" \u2192 ") + draw);
}

QString boardTitle(const std::optional<QString>& boardShortcut) {
  return boardShortcut ? withKey(kOpenBoard, *boardShortcut) : kOpenBoard;
}

// Recording outranks Replay. Replay needs both the switch and a running recorder, so a recorder
// that failed to start, or one still winding down after the switch went off, gives the plain look.
StatusLook statusLook(bool recOn, bool replayRunning, bool replayOn) {
  if (recOn) return StatusLook::recording;
  if (replayRunning && replayOn) return StatusLook::replay;
  return StatusLook::plain;
}

// The length of these texts matters: trayImage takes a title longer than one character for
// recording and a single character for Replay. An empty title means no badge.
QString statusTitle(StatusLook look) {
  switch (look) {
    case StatusLook::recording: return QStringLiteral("\u25CF REC");
    case StatusLook::replay: return QStringLiteral("\u25CF");
    case StatusLook::plain: break;
  }
  return {};
}

QString statusTooltip(StatusLook look, const QString& how) {
  switch (look) {
    case StatusLook::recording:
      return isNone(how) ? QStringLiteral("ostrevin: recording \u2014 click Finish recording")
                         : QStringLiteral("ostrevin: recording \u2014 ") + how + QStringLiteral(" to finish");
    case StatusLook::replay:
      return isNone(how) ? QStringLiteral("ostrevin: Replay on")
                         : QStringLiteral("ostrevin: ") + how + QStringLiteral(" for a kesp, Replay on");
    case StatusLook::plain: break;
  }
  return isNone(how) ? QStringLiteral("ostrevin") : QStringLiteral("ostrevin: ") + how + QStringLiteral(" for a kesp");
}

QString screenPermTitle(bool granted) {
  return kScreenRecording + QStringLiteral(": ") + (granted ? QStringLiteral("On") : QStringLiteral("Off, click to allow"));
}

QString axPermTitle(bool granted) {
  return kAccessibility + QStringLiteral(": ") + (granted ? QStringLiteral("On") : QStringLiteral("Off, click to allow"));
}

QString versionTitle(const QString& version) { return QStringLiteral("ostrevin ") + version; }

QString replayTitle(bool on) { return on ? QStringLiteral("Replay: On") : kReplayOff; }

// Gives the one reason most worth showing; an empty result makes updateReplayUI hide the line. A
// missing permission comes first and masks any error text.
QString replayWhyTitle(bool screenRecordingGranted, const std::optional<QString>& replayError, bool replayOn,
                       bool replayRunning) {
  if (!screenRecordingGranted) {
    return QStringLiteral("Replay needs Screen capture (click Replay to open Settings, then Restart ostrevin)");
  }
  // An error normally matters just while the switch is on. One beginning with "stopped" is shown
  // even with the switch off, so the user still learns why Replay ended. The error is written to
  // follow the word "Replay", as in "Replay stopped…".
  if (replayError && (replayOn || replayError->startsWith(QStringLiteral("stopped")))) {
    return QStringLiteral("Replay ") + *replayError;
  }
  if (replayOn && replayRunning) return QStringLiteral("Keeps the last 10 s, small, on this computer, for kesps");
  return {};
}

// Without sync set up, a signed-in flag is ignored, so `noSync` can hide an existing sign-in.
AccountLook accountLook(bool syncConfigured, bool signedIn) {
  if (!syncConfigured) return AccountLook::noSync;
  return signedIn ? AccountLook::signedIn : AccountLook::signedOut;
}

QString accountTitle(AccountLook look, const QString& email) {
  switch (look) {
    case AccountLook::noSync: return kSyncNotSetUp;
    case AccountLook::signedIn: return QStringLiteral("Signed in as ") + email;
    case AccountLook::signedOut: break;
  }
  return kSignInToShare;
}

}  // namespace StatusMenu

namespace {

// These strings name stored settings. Changing one makes the app lose sight of the value users
// already have.
const QString kCopyOnSaveKey = QStringLiteral("copyOnSave");
const QString kUsageOnKey = QStringLiteral("usageOn");
// Stored the other way round from its menu item: true hides the link, so the check mark is the
// negated value.
const QString kHideReportBoxLinkKey = QStringLiteral("hideReportBoxLink");
const QString kAcknowledgementsFile = QStringLiteral("Acknowledgements.txt");

// Calls a yes/no hook, counting an unset one as no.
template <typename F>
bool ask(const F& f) {
  return f && f();
}

// Searches depth first in menu order, so the first match wins. A disabled or hidden item is passed
// over, and with it the whole submenu below it. An item that opens a submenu is searched through
// but its own shortcut is not compared.
QAction* findByShortcut(QMenu* menu, const QKeySequence& keys) {
  for (QAction* a : menu->actions()) {
    if (!a->isEnabled() || !a->isVisible()) continue;
    if (QMenu* sub = a->menu()) {
      if (QAction* found = findByShortcut(sub, keys)) return found;
    } else if (!a->shortcut().isEmpty() && a->shortcut() == keys) {
      return a;
    }
  }
  return nullptr;
}

// Key equivalents while the status menu or one of its submenus is open: a
// popup menu of its own answers no application shortcut, so the menu looks
// the keys up in its whole tree, closes, then runs the item.
class MenuKeyEquivalents : public QObject {
 public:
  MenuKeyEquivalents(QMenu* root, QObject* parent) : QObject(parent), root_(root) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // `root_` turns null when the menu is destroyed; the filter belongs to the delegate and may
    // outlive it.
    if (event->type() != QEvent::KeyPress || !root_) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Leaves out flags such as the keypad one, which would keep an otherwise equal key from
    // matching.
    const Qt::KeyboardModifiers mods =
        key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    // Keys without Ctrl or Meta stay with the menu, so arrows, Enter and letter navigation work as
    // usual.
    if (!(mods & (Qt::ControlModifier | Qt::MetaModifier))) return QObject::eventFilter(watched, event);
    // The search starts at the root whichever menu got the key: Ctrl+Q pressed inside Help still
    // finds Quit in the main menu.
    QAction* action = findByShortcut(root_, QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(key->key()))));
    if (!action) return QObject::eventFilter(watched, event);
    // findChildren goes through the whole object tree, so submenus are found because they were
    // created with the status menu as parent. They are closed before the root.
    for (QMenu* open : root_->findChildren<QMenu*>()) open->hide();
    root_->hide();
    // Queued so that the action runs after this key event has been dealt with and the menus are
    // hidden; it may quit the app or open a window. Qt drops the call if the action is deleted
    // first.
    QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
    return true;
  }

 private:
  QPointer<QMenu> root_;
};

}  // namespace

// Looks beside the executable on each call. A missing file, or a folder of that name, gives
// nullopt, which callers take as "nothing to show".
std::optional<QString> AppDelegate::acknowledgementsPath() {
  const QString path =
      QCoreApplication::applicationDirPath() + QStringLiteral("/resources/") + kAcknowledgementsFile;
  if (QFileInfo(path).isFile()) return path;
  return std::nullopt;
}

bool AppDelegate::copyOnSave() const {
  // Only a stored Boolean false switches it off; any other value reads as true.
  return Defaults::standard().optBool(kCopyOnSaveKey).value_or(true);
}

// Needs `statusMenu_` and the member items to exist already, and must run once: a second run would
// connect the items again and make one click act twice.
void AppDelegate::buildStatusMenu() {
  using namespace StatusMenu;
  QMenu* menu = statusMenu_.get();
  connect(newNoteItem, &QAction::triggered, this, [this] { newNote(); });
  connect(newRecordingItem, &QAction::triggered, this, [this] { newRecording(); });
  connect(openBoardItem, &QAction::triggered, this, [this] { openBoard(); });
  menu->addAction(newNoteItem);
  menu->addAction(newRecordingItem);
  menu->addAction(openBoardItem);
  menu->addSeparator();
  // Sets `settingsMenu_`, as buildHelpMenu sets `helpMenu_`; both must be done before the loop at
  // the end uses them.
  QMenu* settings = makeSettingsMenu();
  settings->menuAction()->setText(kSettings);
  menu->addMenu(settings);
  // Gets no handler here, since what it does depends on the sign-in state; updateAccountUI
  // connects it or gives it a submenu.
  menu->addAction(accountItem);
  buildHelpMenu();
  menu->addMenu(helpMenu_);
  menu->addSeparator();
  QAction* restartItem = menu->addAction(kRestart);
  connect(restartItem, &QAction::triggered, this, [this] { restart(); });
  QAction* quitItem = menu->addAction(kQuit);
  quitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quitItem, &QAction::triggered, this, [this] { quit(); });

  // aboutToShow is sent before the menu appears, so the user does not see stale texts.
  connect(menu, &QMenu::aboutToShow, this, [this] {
    if (guideShown && hooks.guide.trayMenuOpened) hooks.guide.trayMenuOpened();
    menuOpen = true;
    menuNeedsUpdate(statusMenu_.get());
  });
  connect(menu, &QMenu::aboutToHide, this, [this] { menuOpen = false; });
  auto* keys = new MenuKeyEquivalents(menu, this);
  menu->installEventFilter(keys);
  // Key presses go to the menu that is open on top, so the one filter is installed on the submenus
  // as well as on the root.
  for (QMenu* sub : {settingsMenu_, helpMenu_, accountMenu}) {
    connect(sub, &QMenu::aboutToShow, this, [this, sub] { menuNeedsUpdate(sub); });
    sub->installEventFilter(keys);
  }
}

QMenu* AppDelegate::makeSettingsMenu() {
  using namespace StatusMenu;
  // Being a child of the status menu, it is deleted with it and is found by the key filter when
  // the menus must close.
  settingsMenu_ = new QMenu(kSettings, statusMenu_.get());
  QMenu* m = settingsMenu_;
  QAction* openSettings = m->addAction(kOpenSettings);
  openSettings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  connect(openSettings, &QAction::triggered, this, [this] { openSettingsSheet(); });
  // Without updates the item is not created at all, so `settingsUpdatesItem_` is not set here. The
  // Help menu creates its item regardless and hides it.
  if (Updates::enabled()) {
    settingsUpdatesItem_ = m->addAction(kCheckForUpdates);
    connect(settingsUpdatesItem_, &QAction::triggered, this, [this] { Updates::shared().checkForUpdates(this); });
  }
  m->addSeparator();
  m->addAction(replayItem);
  connect(replayItem, &QAction::triggered, this, [this] { toggleReplay(); });
  m->addAction(replayWhy);
  // A line of explanation, not a command; updateReplayUI fills it and shows or hides it.
  replayWhy->setEnabled(false);
  m->addSeparator();
  m->addAction(screenPermItem);
  connect(screenPermItem, &QAction::triggered, this, [this] { openPermission(screenPermItem); });
  m->addAction(axPermItem);
  connect(axPermItem, &QAction::triggered, this, [this] { openPermission(axPermItem); });
  m->addAction(permWhy);
  permWhy->setEnabled(false);
  m->addSeparator();
  m->addAction(copyOnSaveItem);
  // menuNeedsUpdate does not refresh this mark. It is set here and in toggleCopyOnSave, so other
  // code that changes the setting has to update the item too.
  copyOnSaveItem->setChecked(copyOnSave());
  connect(copyOnSaveItem, &QAction::triggered, this, [this] { toggleCopyOnSave(); });
  m->addAction(usageItem);
  connect(usageItem, &QAction::triggered, this, [this] { toggleUsage(); });
  m->addAction(reportLinkItem);
  reportLinkItem->setChecked(!Defaults::standard().boolean(kHideReportBoxLinkKey));
  connect(reportLinkItem, &QAction::triggered, this, [this] { toggleReportLink(); });
  return m;
}

void AppDelegate::buildHelpMenu() {
  using namespace StatusMenu;
  helpMenu_ = new QMenu(kHelp, statusMenu_.get());
  QMenu* m = helpMenu_;
  connect(m->addAction(kHowItWorks), &QAction::triggered, this, [this] { showTutorialMenu(); });
  connect(m->addAction(kReportProblem), &QAction::triggered, this, [this] { reportProblem(); });
  // Decided once, when the menu is built: a file that appears later gets no item until the next
  // start.
  if (acknowledgementsPath()) {
    connect(m->addAction(kAcknowledgements), &QAction::triggered, this, [this] { openAcknowledgements(); });
  }
  helpUpdatesItem_ = m->addAction(kCheckForUpdates);
  helpUpdatesItem_->setVisible(Updates::enabled());
  connect(helpUpdatesItem_, &QAction::triggered, this, [this] { Updates::shared().checkForUpdates(this); });
  m->addSeparator();
  m->addAction(versionTitle(Updates::version()))->setEnabled(false);
}

// Puts the board's status line right under "Open board". Call it after buildStatusMenu, so that
// there is an item to find; with no hook or a null line the menu stays as it is.
void AppDelegate::insertBoardStatusItem() {
  QAction* line = hooks.board.statusItem ? hooks.board.statusItem() : nullptr;
  if (!line) return;
  QMenu* menu = statusMenu_.get();
  const QList<QAction*> items = menu->actions();
  // Used if "Open board" is not in the menu: the line then goes second, or at the end of a shorter
  // menu.
  qsizetype position = 1;
  for (qsizetype i = 0; i < items.size(); ++i) {
    if (items[i] == openBoardItem) {
      // With New kesp, New recording and Open board at 0, 1 and 2, this gives 3, and the line goes
      // in before the separator there.
      position = i + 1;
      break;
    }
  }
  line->setEnabled(false);
  // insertAction needs an item to insert before; when "Open board" is last there is none, so the
  // line is appended.
  if (position >= items.size()) {
    menu->addAction(line);
  } else {
    menu->insertAction(items[position], line);
  }
}

// Runs before a menu is shown. Replay, projects and account are refreshed for the main menu alone,
// while permissions and the report link are refreshed for submenus too, as a grant can change
// outside the app.
void AppDelegate::menuNeedsUpdate(QMenu* menu) {
  if (menu == statusMenu_.get()) {
    updateReplayUI();
    refreshProjects();
    updateAccountUI();
  }
  updatePermUI();
  reportLinkItem->setChecked(!Defaults::standard().boolean(kHideReportBoxLinkKey));
}

void AppDelegate::popUpStatusMenu() {
  if (!statusMenu_) return;
  statusMenu_->popup(QCursor::pos());
}

// Call after a change of keys or of `recOn`, since the titles depend on both. An unset hook gives
// a default TapUI.
void AppDelegate::updateTapUI() {
  const StatusMenu::TapUI tap = hooks.shortcuts.tapUI ? hooks.shortcuts.tapUI() : StatusMenu::TapUI{};
  newNoteItem->setText(StatusMenu::newNoteTitle(tap.how));
  newRecordingItem->setText(StatusMenu::recordingTitle(tap, recOn));
  openBoardItem->setText(StatusMenu::boardTitle(tap.boardShortcut));
  updateStatusBar();
  if (guideShown && hooks.guide.refreshKeys) hooks.guide.refreshKeys();
}

// Works out the look and keeps its title and tooltip in members, so that refreshTrayIcon can
// redraw without asking the hooks again. Does nothing while there is no tray icon.
void AppDelegate::updateStatusBar() {
  if (!status) return;
  const StatusMenu::TapUI tap = hooks.shortcuts.tapUI ? hooks.shortcuts.tapUI() : StatusMenu::TapUI{};
  const bool replayOn = Defaults::standard().boolean(QStringLiteral("replayOn"));
  const auto look = StatusMenu::statusLook(recOn, ask(hooks.replay.running), replayOn);
  statusTitle_ = StatusMenu::statusTitle(look);
  statusTooltip_ = StatusMenu::statusTooltip(look, tap.how);
  refreshTrayIcon();
}

namespace {

// The logo for a panel of unknown colour: tinted by the appearance, with a
// faint rim in the opposite tone so that it also shows on a panel of its own
// tone. The tray draws no title, so the red title becomes a badge.
QImage trayImage(int size, bool dark, const QString& title) {
  const QColor tint = Theme::ink.resolve(dark);
  QColor rim = Theme::ink.resolve(!dark);
  rim.setAlphaF(0.55f);
  const QImage shape = Theme::targetMark(size, 1, tint);
  const QImage rimShape = Theme::targetMark(size, 1, rim);
  QImage image(shape.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  // Four copies shifted by one pixel leave an outline around the mark once the mark itself is
  // drawn over them. Drawing the mark first would let the rim tint it.
  for (const QPoint offset : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)}) p.drawImage(offset, rimShape);
  p.drawImage(0, 0, shape);
  if (!title.isEmpty()) {
    // Tells the two titles apart by length: "● REC" is recording, a lone "●" is Replay.
    const bool recording = title.size() > 1;
    // The badges differ in size and corner, so they can be told apart when small. At size 32
    // recording is 16 wide at (16, 16), bottom right; Replay is 11.52 wide at (20.48, 0), top
    // right.
    const qreal d = size * (recording ? 0.5 : 0.36);
    Theme::drawMark(p, Theme::Mark::rec, QRectF(size - d, recording ? size - d : 0, d, d), true);
  }
  return image;
}

// The sizes the tray icon is drawn at; a tray asking for another size gets
// the nearest one scaled, as from a list of pictures.
constexpr int kTrayIconSizes[] = {16, 18, 22, 24, 32, 48, 64};

// The tray icon, drawn at a size when a tray first asks for it rather than
// at every size up front (a tray wants one or two of them), and kept.
class TrayIconEngine final : public QIconEngine {
 public:
  // Appearance and title are fixed for the engine's life, which is why the kept pictures cannot go
  // stale. A change of either needs a new engine.
  TrayIconEngine(bool dark, QString title) : dark_(dark), title_(std::move(title)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
    // The shorter side counts, as the icon is square, and the floor of 1 keeps an empty request
    // from asking for a zero-sized picture.
    const int wanted = std::max(1, std::min(size.width(), size.height()));
    // The smallest drawn size that is large enough, else the largest.
    const int* fit = std::find_if(std::begin(kTrayIconSizes), std::end(kTrayIconSizes),
                                  [wanted](int side) { return side >= wanted; });
    // Relies on kTrayIconSizes being in ascending order. A request for 20 takes the picture drawn
    // at 22 and scales it down; 100 finds none large enough and scales 64 up.
    const int side = fit == std::end(kTrayIconSizes) ? kTrayIconSizes[std::size(kTrayIconSizes) - 1] : *fit;
    auto drawn = drawn_.find(side);
    if (drawn == drawn_.end()) drawn = drawn_.emplace(side, QPixmap::fromImage(trayImage(side, dark_, title_))).first;
    if (side == wanted) return drawn->second;
    return drawn->second.scaled(QSize(wanted, wanted), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    // Reports at most 64, the largest drawn size, although pixmap would scale beyond it: 100 by 80
    // gives 64 by 64, and 20 by 20 stays 20.
    const int side = std::min({size.width(), size.height(), kTrayIconSizes[std::size(kTrayIconSizes) - 1]});
    return QSize(side, side);
  }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    for (const int side : kTrayIconSizes) sizes.append(QSize(side, side));
    return sizes;
  }
  QString key() const override { return QStringLiteral("ostrevin-tray"); }
  // The copy takes the pictures drawn so far with it; QPixmap shares its data, so this is cheap.
  QIconEngine* clone() const override { return new TrayIconEngine(*this); }

 private:
  bool dark_;
  QString title_;
  // Keyed by the drawn side, not the requested one, so requests for 19, 20 and 21 share the
  // picture drawn at 22.
  std::map<int, QPixmap> drawn_;
};

}  // namespace

void AppDelegate::refreshTrayIcon() {
  if (!status) return;
  // A new engine each time picks up the current appearance and title; the old one's pictures go
  // with it. QIcon takes ownership of the engine.
  status->setIcon(QIcon(new TrayIconEngine(Theme::isDark(), statusTitle_)));
  status->setToolTip(statusTooltip_);
}

// Reads both grants afresh and sets the marks from them. This also puts right a mark that a click
// flipped by itself, since clicking grants nothing.
void AppDelegate::updatePermUI() {
  const bool screen = ask(hooks.desktop.screenRecordingGranted);
  const bool ax = ask(hooks.desktop.accessibilityGranted);
  screenPermItem->setText(StatusMenu::screenPermTitle(screen));
  screenPermItem->setChecked(screen);
  screenPermItem->setToolTip(StatusMenu::kScreenPermTip);
  axPermItem->setText(StatusMenu::axPermTitle(ax));
  axPermItem->setChecked(ax);
  axPermItem->setToolTip(StatusMenu::kAxPermTip);
  permWhy->setText(StatusMenu::kPermWhy);
  // The restart hint stays until both permissions are granted.
  permWhy->setVisible(!(screen && ax));
}

// The title and mark say "On" when Replay is both switched on and running. If it is switched on
// but failed, the item reads "Replay: Off" and the line below gives the error.
void AppDelegate::updateReplayUI() {
  const bool replayOn = Defaults::standard().boolean(QStringLiteral("replayOn"));
  const bool running = ask(hooks.replay.running);
  const bool on = replayOn && running;
  replayItem->setText(StatusMenu::replayTitle(on));
  replayItem->setChecked(on);
  const QString why =
      StatusMenu::replayWhyTitle(ask(hooks.desktop.screenRecordingGranted), replayError, replayOn, running);
  replayWhy->setText(why);
  replayWhy->setVisible(!why.isEmpty());
  // The tray icon shows the same Replay state, so it is refreshed along with the menu.
  updateStatusBar();
}

void AppDelegate::updateAccountUI() {
  usageItem->setChecked(Defaults::standard().boolean(kUsageOnKey));
  // An unset hook counts as signed out.
  const std::optional<QString> email = hooks.sync.signedInEmail ? hooks.sync.signedInEmail() : std::nullopt;
  const auto look = StatusMenu::accountLook(ask(hooks.sync.configured), email.has_value());
  accountItem->setText(StatusMenu::accountTitle(look, email.value_or(QString())));
  // This method runs on each opening of the menu. Without dropping the earlier connection they
  // would pile up, and after three openings one click would call signIn three times.
  accountItem->disconnect(this);
  // Takes off the submenu of an earlier signed-in state; otherwise the item would go on opening it
  // after signing out.
  accountItem->setMenu(nullptr);
  accountItem->setEnabled(look != StatusMenu::AccountLook::noSync);
  if (look == StatusMenu::AccountLook::signedIn) {
    // The menu owns the actions added below, so clear deletes them together with their
    // connections, and refilling it leaves no duplicates.
    accountMenu->clear();
    connect(accountMenu->addAction(StatusMenu::kSignOut), &QAction::triggered, this, [this] { signOut(); });
    connect(accountMenu->addAction(StatusMenu::kDeleteAccount), &QAction::triggered, this,
            [this] { deleteAccount(); });
    accountItem->setMenu(accountMenu);
  } else if (look == StatusMenu::AccountLook::signedOut) {
    connect(accountItem, &QAction::triggered, this, [this] { signIn(); });
  }
}

// --- Switches and other actions ---------------------------------------------------

void AppDelegate::toggleCopyOnSave() {
  // With nothing stored copyOnSave is true, so the first toggle stores false.
  const bool now = !copyOnSave();
  Defaults::standard().set(kCopyOnSaveKey, now);
  copyOnSaveItem->setChecked(now);
}

void AppDelegate::toggleReportLink() {
  const bool hide = !Defaults::standard().boolean(kHideReportBoxLinkKey);
  Defaults::standard().set(kHideReportBoxLinkKey, hide);
  reportLinkItem->setChecked(!hide);
  // An open note is laid out again so that the link comes or goes at once, not with the next note.
  if (note && hooks.kesp.relayoutNote) hooks.kesp.relayoutNote();
}

void AppDelegate::toggleUsage() {
  const bool wasOn = Defaults::standard().boolean(kUsageOnKey);
  Defaults::standard().set(kUsageOnKey, !wasOn);
  // The board is told whether sharing is now off; its answer changes nothing.
  if (hooks.board.postUsage) hooks.board.postUsage(wasOn);
  // Sets the item's mark from the value just stored.
  updateAccountUI();
}

void AppDelegate::openPermission(QAction* sender) {
  // A sender other than the accessibility item gets the screen capture pane.
  const QString anchor =
      sender == axPermItem ? SettingsPage::accessibility : SettingsPage::screenCapture;
  // The guide's own way of asking, where there is one, replaces opening the privacy pane directly.
  if (hooks.guide.askPermission) {
    hooks.guide.askPermission(anchor);
  } else {
    Theme::openPrivacyPane(anchor);
  }
  updatePermUI();
}

// Looks the file up again, because it may have gone since the menu was built; then the click does
// nothing.
void AppDelegate::openAcknowledgements() {
  const auto path = acknowledgementsPath();
  if (path && hooks.desktop.openFile) hooks.desktop.openFile(*path);
}

// Does nothing when no URL can be made for the stats page or when there is no hook to open it.
void AppDelegate::openStats() {
  const auto url = API::url(QStringLiteral("/__notes/stats"));
  if (url && hooks.desktop.openUrl) hooks.desktop.openUrl(*url);
}
