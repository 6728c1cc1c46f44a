/*
 * Runs the board's one window, from its frame and keys to its menus and closing, over a model that
 * holds the board's state. show makes the controller on first use, keeps it in sharedSlot and ends
 * in present; later calls steer the same model. Closing hides the window and stops the model,
 * while the controller stays until closeShared or the end of the program. Keys go from eventFilter
 * through keyPress and keyState to boardKeyAction, and perform carries out the answer. Menus are
 * placed by the anchor frames the model keeps. hooks().makeModel must be set before show, or
 * nothing opens.
 */
#include "board/window/BoardWindow.h"

#include "platform/Updates.h"
#include "board/window/BoardCompare.h"
#include "board/window/BoardDetail.h"
#include "board/window/BoardImages.h"
#include "board/window/BoardMarks.h"
#include "board/window/BoardViews.h"
#include "board/window/BoardWindowPaste.h"
#include "platform/Defaults.h"
#include "platform/LaunchPages.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>

#include <memory>

// The texts BoardWindow.h names, made once at start rather than in every file that includes it.
const QString BoardWindowController::kAutosaveName = QStringLiteral("VeskBoard");
const QString BoardWindowController::kTitle = QStringLiteral("ostrevin");

namespace {

// The slot owns the controller. It is empty until show fills it and again after closeShared, so
// whoever calls shared() has to check for null.
std::unique_ptr<BoardWindowController>& sharedSlot() {
  static std::unique_ptr<BoardWindowController> slot;
  return slot;
}

const QString kAppearanceKey = QStringLiteral("appearance");

// A null widget gives false, since qobject_cast passes null through. Callers can hand over
// focusWidget() unchecked.
bool isTextObject(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w);
}

}  // namespace

// --- Closure menu items ---------------------------------------------------------------

ClosureMenuItem::ClosureMenuItem(const QString& title, const QString& keyEquivalent, std::function<void()> act_,
                                 QObject* parent)
    : QAction(title, parent), act(std::move(act_)) {
  // An empty key text sets no shortcut at all.
  if (!keyEquivalent.isEmpty()) setShortcut(QKeySequence(keyEquivalent));
  connect(this, &QAction::triggered, this, &ClosureMenuItem::fire);
}

// The closure is stored in the action itself, so whatever it captures must live as long as the
// action or be guarded, as the QPointer captures in the menus below are.
void ClosureMenuItem::fire() {
  if (act) act();
}

// --- The window ---------------------------------------------------------------------------

BoardMainWindow::BoardMainWindow(QWidget* parent) : QMainWindow(parent) {}

bool BoardMainWindow::pasteEnabled() { return pastedImage().has_value(); }

// Gives back the native window while the widget and its children stay, so a later show makes a new
// native window for the same object. It does nothing while the window is visible or before a
// native window exists.
void BoardMainWindow::releaseWhileHidden() {
  if (isVisible() || !testAttribute(Qt::WA_WState_Created)) return;
  // A window of its own still shown (a dialog left open) would go with it.
  for (const QWidget* child : findChildren<QWidget*>())
    if (child->isWindow() && child->isVisible()) return;
  destroy();
}

// A false answer from shouldClose ignores the event, which leaves the window to the callback. The
// controller's callback returns false after hiding the window itself, so the base handler is
// reached only when no callback is set or it agrees.
void BoardMainWindow::closeEvent(QCloseEvent* event) {
  if (shouldClose && !shouldClose()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void BoardMainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (onFrameChanged) onFrameChanged();
}

void BoardMainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (onFrameChanged) onFrameChanged();
}

// --- The controller ------------------------------------------------------------------------

BoardWindowController::Hooks& BoardWindowController::hooks() {
  // One set of hooks for the whole program, made at the first call. Apart from makeModel, which
  // show checks before any controller is made, each hook is tested where it is called and may stay
  // unset.
  static Hooks h;
  return h;
}

BoardWindowController* BoardWindowController::shared() { return sharedSlot().get(); }

void BoardWindowController::releaseLaunchTablesInBackground() {
  // Reading /proc/self/smaps takes a few milliseconds: not the main thread's.
  platform::workPool().start([] { (void)platform::releaseLaunchTables(); });
}

// Centres the frame in the visible area, at most kContentSize and otherwise kScreenMargin smaller
// than the screen. A width of 800 on an area 1000 wide starting at x 0 gives x = (1000 - 800) / 2
// = 100. The lower bound of 1 keeps the size positive on a very small area.
QRect BoardWindowController::fullFrame(const QRect& visible) {
  const int w = std::max(1, std::min(visible.width() - kScreenMargin, kContentSize.width()));
  const int h = std::max(1, std::min(visible.height() - kScreenMargin, kContentSize.height()));
  return QRect(visible.x() + (visible.width() - w) / 2, visible.y() + (visible.height() - h) / 2, w, h);
}

QRect BoardWindowController::compactFrame(const QRect& visible) {
  const QSize s = kCompactSize;
  return QRect(visible.x() + (visible.width() - s.width()) / 2, visible.y() + (visible.height() - s.height()) / 2,
               s.width(), s.height());
}

// The model comes first because BoardRoot takes a reference to it. The size is then chosen by the
// sign-in gate, the callbacks are wired, and the model is started last, when the menu callback and
// the observers are in place.
BoardWindowController::BoardWindowController(std::optional<QString> project, std::optional<qint64> note) {
  model_ = hooks().makeModel(project, note);
  window_ = new BoardMainWindow();
  hosting_ = new BoardRoot(*model_, window_);
  hosting_->setDetailActions({[](const QString& project, qint64 id, const QString& title) {
                                if (hooks().startAttachCapture) hooks().startAttachCapture(project, id, title);
                              },
                              [](const QUrl& url) {
                                if (hooks().openExternal) hooks().openExternal(url);
                              }});
  window_->setCentralWidget(hosting_);
  // The gate can change while the window is open, for instance on signing in, so the size is
  // checked again each time the view reports it.
  hosting_->gateChanged = [this] { syncSignInWindowSize(true); };
  window_->setWindowTitle(kTitle);
  window_->setWindowIcon(BoardMarks::cachedAppIcon());
  // Closing must not delete the window: the controller holds a plain pointer to it and deletes it
  // in its own destructor.
  window_->setAttribute(Qt::WA_DeleteOnClose, false);
  window_->setAutoFillBackground(false);

  // An unset gateOn hook counts as a gate that is off.
  const bool gate = signInGateShown(*model_, hooks().gateOn && hooks().gateOn());
  if (gate) {
    compactSignIn_ = true;
    window_->setMinimumSize(kMinimumCompact);
    window_->setGeometry(compactFrame(visibleArea()));
  } else {
    window_->setMinimumSize(kMinimumFull);
    autosaveName_ = kAutosaveName;
    // A first window fits the screen it opens on rather than taking a fixed
    // size that a small screen cannot hold.
    applyFullFrame();
  }

  window_->shouldClose = [this] { return windowShouldClose(); };
  window_->onPaste = [this] { paste(); };
  window_->onFrameChanged = [this] {
    // Each move or resize cancels the waiting save and starts the delay anew. A drag that sends
    // fifty events thus ends in one save, kFrameSaveDelay after the last of them.
    if (frameTimer_) platform::Scheduler::shared().cancel(*frameTimer_);
    QPointer<BoardWindowController> self(this);
    frameTimer_ = platform::Scheduler::shared().after(kFrameSaveDelay, [self] {
      if (!self) return;
      self->frameTimer_.reset();
      self->saveFrame();
    });
  };

  QPointer<BoardWindowController> self(this);
  model_->setPresentMenu([self](const QString& kind, qint64 n, const QString& anchor) {
    if (self) self->popMenu(kind, n, anchor);
  });
  // Installed on the application, so the filter sees events for every widget and has to pick out
  // those of this window itself.
  qApp->installEventFilter(this);
  keyMonitor_ = true;
  // The key that changed is ignored: followAppearance compares values, so changes to other
  // settings leave the model alone.
  defaultsObserver_ = connect(&Defaults::standard(), &Defaults::changed, this, [self](const QString&) {
    if (self) self->followAppearance();
  });
  model_->start();
}

// The order matters. The frame is saved while the window still exists, the filter comes off before
// deleting the window sends its last events, and the window goes in the body, before the members,
// because its view refers to the model.
BoardWindowController::~BoardWindowController() {
  if (frameTimer_) platform::Scheduler::shared().cancel(*frameTimer_);
  if (releaseTimer_) platform::Scheduler::shared().cancel(*releaseTimer_);
  saveFrame();
  if (keyMonitor_) qApp->removeEventFilter(this);
  disconnect(defaultsObserver_);
  if (model_) model_->stop();
  delete window_;
}

// A missing preference counts as "system". The theme is set only when it differs from the model's.
void BoardWindowController::followAppearance() {
  const QString pref = Defaults::standard().string(kAppearanceKey).value_or(QStringLiteral("system"));
  if (pref != model_->themePref()) model_->setThemePref(pref);
}

// Falls back from the window's screen to the primary one, then to kAssumedScreen, so the frame
// sums have a rectangle to work with even when no screen is present.
QRect BoardWindowController::visibleArea() const {
  QScreen* screen = window_ ? window_->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : kAssumedScreen;
}

// Uses the saved frame if it has four numbers and a positive size, and otherwise the centred
// default. restoringFrame_ is set around both ways, so that saveFrame writes nothing while the
// geometry is being applied; each return path has to clear it.
void BoardWindowController::applyFullFrame() {
  restoringFrame_ = true;
  const auto saved = Defaults::standard().array(QStringLiteral("frame.") + kAutosaveName);
  if (saved && saved->size() == 4) {
    // The order is x, y, width, height, as saveFrame writes it.
    const QRect frame((*saved)[0].toInt(), (*saved)[1].toInt(), (*saved)[2].toInt(), (*saved)[3].toInt());
    if (frame.width() > 0 && frame.height() > 0) {
      window_->setGeometry(frame);
      restoringFrame_ = false;
      return;
    }
  }
  window_->setGeometry(fullFrame(visibleArea()));
  restoringFrame_ = false;
}

// Writes only while the window is visible, so a caller that is about to hide it must save first.
// An empty autosaveName_ marks the compact state.
void BoardWindowController::saveFrame() {
  // The compact sign-in frame is never saved as the board's frame.
  if (autosaveName_.isEmpty() || restoringFrame_ || !window_ || !window_->isVisible()) return;
  const QRect g = window_->geometry();
  const QJsonArray frame{g.x(), g.y(), g.width(), g.height()};
  const QString key = QStringLiteral("frame.") + autosaveName_;
  // An unchanged frame is not written again.
  if (Defaults::standard().array(key) == frame) return;
  Defaults::standard().set(key, frame);
}

// With a project, the note is handed on together with it; with a note alone, the model opens it or
// keeps it pending. With neither, the window only comes forward.
void BoardWindowController::show(std::optional<QString> project, std::optional<qint64> note) {
  if (!hooks().makeModel) return;
  if (BoardWindowController* c = shared()) {
    // Closing stops the model, so a hidden window needs it started again before anything is
    // selected.
    if (!c->window_->isVisible() || c->window_->isMinimized()) c->model_->start();
    if (project) c->model_->selectProject(*project, note);
    else if (note) c->model_->openOrPending(*note);
  } else {
    sharedSlot().reset(new BoardWindowController(project, note));
  }
  shared()->present();
}

void BoardWindowController::closeShared() {
  // The slot is emptied first, so shared() already gives null while the controller is torn down at
  // the end of this function. The destructor stops the model once more, so stop must bear being
  // called twice.
  std::unique_ptr<BoardWindowController> c = std::move(sharedSlot());
  if (c && c->model_) c->model_->stop();
}

// The size is settled before the window is shown, so it does not appear in one size and jump to
// the other. The menu bar is built on each call, because closing takes it away.
void BoardWindowController::present() {
  syncSignInWindowSize(false);
  if (hooks().presented) hooks().presented(window_);
  installMainMenu();
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
  // Each show puts the release off again, so that it follows the last one.
  // A close before then leaves it be: the hidden window's idle holds the
  // tables no more than the application's.
  auto& scheduler = platform::Scheduler::shared();
  if (releaseTimer_) scheduler.cancel(*releaseTimer_);
  QPointer<BoardWindowController> self(this);
  releaseTimer_ = scheduler.after(kReleaseTablesAfterShown, [self] {
    if (!self) return;
    self->releaseTimer_.reset();
    if (hooks().releaseLaunchTables) hooks().releaseLaunchTables();
  });
}

// Switches between the compact sign-in size and the full board, with compactSignIn_ telling which
// one is in force. When the state has not changed it returns early, so a size the user chose is
// left alone.
void BoardWindowController::syncSignInWindowSize(bool) {
  if (model_->signedIn()) {
    if (!compactSignIn_) return;
    compactSignIn_ = false;
  } else {
    const bool gate = signInGateShown(*model_, hooks().gateOn && hooks().gateOn());
    if (gate == compactSignIn_) return;
    compactSignIn_ = gate;
    if (gate) {
      // Cleared before the geometry changes, so that a save still waiting on its timer cannot
      // store the compact frame under the board's key.
      autosaveName_.clear();
      window_->setMinimumSize(kMinimumCompact);
      window_->setGeometry(compactFrame(visibleArea()));
      return;
    }
  }
  // The minimum is set before the frame, since Qt holds a widget's geometry to its minimum size.
  window_->setMinimumSize(kMinimumAfterCompact);
  autosaveName_ = kAutosaveName;
  applyFullFrame();
}

// Turns a close into a hide and always returns false, so closeEvent ignores the event and the
// window object stays for the next show.
bool BoardWindowController::windowShouldClose() {
  // Must come before hide, because saveFrame skips a window that is not visible.
  saveFrame();
  model_->stop();
  model_->closeZoom();
  if (hooks().hidden) hooks().hidden();
  // The picture and compare caches are emptied, since nothing is shown from them while the window
  // is hidden.
  BoardImages::shared().empty();
  CompareWork::cache().clear();
  window_->hide();
  window_->setMenuBar(nullptr);
  // After the close event, not inside it; a show in between keeps it.
  QTimer::singleShot(0, window_, [w = QPointer<BoardMainWindow>(window_)] {
    if (w) w->releaseWhileHidden();
  });
  return false;
}

void BoardWindowController::openSettings() { model_->setSheet(BoardSheet{BoardSheet::Kind::settings, {}}); }

// A picture goes to the open note's comment only when the comment field has the focus. In all
// other cases, also when the clipboard has no picture, the notePasted hook gets the current
// project.
void BoardWindowController::paste() {
  const auto open = model_->open();
  if (model_->commentFocused() && open) {
    if (auto image = pastedImage()) {
      model_->addCommentImage(*open, *image);
      return;
    }
  }
  if (hooks().notePasted) hooks().notePasted(model_->projectId());
}

// --- Keys ---------------------------------------------------------------------------------------

BoardKeyPress BoardWindowController::keyPress(const QKeyEvent* event) {
  BoardKeyPress k;
  switch (event->key()) {
    case Qt::Key_Return:
      k.key = BoardKeyPress::Key::ret;
      break;
    case Qt::Key_Enter:
      k.key = BoardKeyPress::Key::enter;
      break;
    case Qt::Key_Escape:
      k.key = BoardKeyPress::Key::esc;
      break;
    case Qt::Key_Left:
      k.key = BoardKeyPress::Key::left;
      break;
    case Qt::Key_Right:
      k.key = BoardKeyPress::Key::right;
      break;
    case Qt::Key_Down:
      k.key = BoardKeyPress::Key::down;
      break;
    case Qt::Key_Up:
      k.key = BoardKeyPress::Key::up;
      break;
    default:
      break;
  }
  k.text = event->text();
  const Qt::KeyboardModifiers mods = event->modifiers();
  k.command = mods.testFlag(Qt::ControlModifier);
  k.alt = mods.testFlag(Qt::AltModifier);
  k.super = mods.testFlag(Qt::MetaModifier);
  k.shift = mods.testFlag(Qt::ShiftModifier);
  // The letter comes from the key code, since with Ctrl held the text can be a control character.
  // Key_C lies two past Key_A, so it gives 'c', whether or not Shift is down.
  if (event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) k.letter = QChar(u'a' + (event->key() - Qt::Key_A));
  return k;
}

// Takes a snapshot of all that the key rules depend on. A rule that needs a new fact gets it by a
// field filled in here.
BoardKeyState BoardWindowController::keyState() const {
  BoardKeyState s;
  const BoardWindowModel& m = *model_;
  s.zoomOpen = m.zoomOpen();
  s.gallery = m.zoomGallery();
  s.open = m.open();
  s.current = m.current();
  const QWidget* focus = window_->focusWidget();
  s.textFocused = focus && isTextObject(focus);
  s.commentFocused = m.commentFocused();
  s.tagdel = !m.tagdel().isEmpty();
  s.viewdel = !m.viewdel().isEmpty();
  s.projdel = !m.projdel().isEmpty();
  s.confirmDelete = m.confirmDelete();
  s.dismissing = m.dismissing().has_value();
  s.queryText = !m.queryText().isEmpty();
  s.inbox = m.projectId() == QStringLiteral("all");
  s.serverOk = m.server() == BoardWindowModel::Server::ok;
  s.layout = m.layout();
  return s;
}

// Carries out one action and returns whether the key is used up. That result goes back through
// eventFilter, where true keeps the key from the focused widget.
bool BoardWindowController::perform(const BoardKeyAction& a) {
  BoardWindowModel& m = *model_;
  using Do = BoardKeyAction::Do;
  switch (a.what) {
    case Do::none:
      break;
    case Do::closeZoom:
      m.closeZoom();
      break;
    case Do::stepZoom:
      m.stepZoom(a.step);
      break;
    case Do::toggleDetailsPanel:
      m.setDetailsPanel(!m.detailsPanel());
      break;
    case Do::leaveTextField:
      m.closeNewFields();
      if (QWidget* focus = window_->focusWidget()) focus->clearFocus();
      break;
    case Do::clearTagdel:
      m.clearTagdel();
      break;
    case Do::clearViewdel:
      m.clearViewdel();
      break;
    case Do::clearProjdel:
      m.clearProjdel();
      break;
    case Do::clearConfirmDelete:
      m.clearConfirmDelete();
      break;
    case Do::clearDismissing:
      m.clearDismissing();
      break;
    case Do::clearFilterText:
      m.clearFilter(QStringLiteral("text"));
      break;
    case Do::back:
      m.back();
      break;
    case Do::sendComment:
      m.sendComment();
      break;
    case Do::attachPicture: {
      const auto open = m.open();
      const auto image = pastedImage();
      // Without an open note or a picture the key is not consumed, so the focused field still gets
      // it as an ordinary key.
      if (!open || !image) return false;
      m.addCommentImage(*open, *image);
      break;
    }
    case Do::go:
      m.go(a.step);
      break;
    case Do::openSelected:
      if (a.note) m.openIssue(*a.note);
      break;
    case Do::focusSearch:
      m.focusSearch();
      break;
    case Do::setLayout:
      m.setLayout(a.value);
      break;
    case Do::copyForAgent:
      m.copyForAgent(QGuiApplication::clipboard());
      break;
    case Do::picker:
      // popMenu returns only after the menu has closed, so the key event stays in progress until
      // then.
      if (a.note) popMenu(a.value, *a.note, a.anchor);
      break;
  }
  return a.consumed;
}

bool BoardWindowController::handleKey(QKeyEvent* event) { return perform(boardKeyAction(keyState(), keyPress(event))); }

bool BoardWindowController::eventFilter(QObject* watched, QEvent* event) {
  // The user turned to another window, or the board went away: a row's
  // delete confirmation left open no longer keeps the board from following.
  if (watched == window_ && model_ &&
      (event->type() == QEvent::WindowDeactivate || event->type() == QEvent::Hide)) {
    // Returning false afterwards lets the window handle the event as usual.
    model_->releaseConfirmHold();
    return false;
  }
  if (event->type() != QEvent::KeyPress || !window_ || !window_->isVisible()) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Only keys of this window, and each key once: a key travels from the
  // focused widget up to its parents, and this filter sees every step.
  if (!widget || widget->window() != window_) return false;
  QWidget* focus = window_->focusWidget();
  // With no focused widget, the key is taken at the window itself.
  if (widget != (focus ? focus : window_)) return false;
  return handleKey(static_cast<QKeyEvent*>(event));
}

// --- Pickers -------------------------------------------------------------------------------------

namespace {

QIcon pickerIcon(const PickerIcon& icon) {
  switch (icon.kind) {
    case PickerIcon::Kind::mark:
      return BoardMarks::image(icon.mark, kPickerIconSize);
    case PickerIcon::Kind::prio:
      return BoardMarks::prioImage(icon.priority);
    case PickerIcon::Kind::dot:
      return BoardMarks::dotImage(BC::tag(icon.tag), kPickerIconSize);
    case PickerIcon::Kind::none:
      break;
  }
  return QIcon();
}

// The menu has no parent, so the caller owns it. Delete on close is off because the callers hold
// it in a unique_ptr, which would otherwise delete it a second time.
QMenu* newMenu() {
  auto* menu = new QMenu();
  menu->setFont(Theme::font(13));
  menu->setAttribute(Qt::WA_DeleteOnClose, false);
  return menu;
}

}  // namespace

QMenu* BoardWindowController::buildMenu(const QList<PickerItem>& items,
                                        const std::function<void(const PickerItem&)>& choose) {
  QMenu* menu = newMenu();
  for (const PickerItem& item : items) {
    if (item.separator) {
      menu->addSeparator();
      continue;
    }
    // A count shows in the column where menus show their keys.
    const QString title = item.badge ? item.title + QLatin1Char('\t') + *item.badge : item.title;
    // The closure keeps its own copies of choose and item, so the caller's list may go before the
    // menu does. A badge of 12 on "Open" makes the title "Open", a tab, then "12".
    auto* action = new ClosureMenuItem(title, item.keyEquivalent, [choose, item] { choose(item); }, menu);
    action->setIcon(pickerIcon(item.icon));
    action->setIconVisibleInMenu(true);
    // Only a ticked item is made checkable, so the others show no empty check box.
    action->setCheckable(item.checked);
    action->setChecked(item.checked);
    action->setEnabled(item.enabled);
    menu->addAction(action);
  }
  return menu;
}

QMenu* BoardWindowController::filterMenu(BoardWindowModel& model, const QString& field) {
  const QList<PickerItem> items =
      filterPicker(field, model.filterOptions(field), model.queryValues(field), model.youKeys(),
                   [&model, field](const QString& value) { return model.filterCount(field, value); });
  // The model may go while the menu is open, so the closure holds a guarded pointer rather than
  // the reference.
  QPointer<BoardWindowModel> m(&model);
  return buildMenu(items, [m](const PickerItem& item) {
    if (!m) return;
    if (item.act == PickerItem::Act::toggleFilter) m->toggleFilter(item.field, item.value);
    else if (item.act == PickerItem::Act::clearFilter) m->clearFilter(item.field);
  });
}

QMenu* BoardWindowController::pickerMenu(const QString& kind, qint64 number) {
  // A filter menu needs no note, so it is handled before the lookup. The prefix "filter:" has
  // seven characters: "filter:tag" leaves the field "tag".
  if (kind.startsWith(QLatin1String("filter:"))) return filterMenu(*model_, kind.mid(7));
  const std::optional<BNote> note = model_->note(number);
  // The note may be gone by now; popMenu then shows nothing.
  if (!note) return nullptr;
  QList<PickerItem> items;
  // Any kind not named here gets the tag picker, so a new kind needs its own branch before the
  // last.
  if (kind == QLatin1String("status")) items = statusPicker((*note)->status);
  else if (kind == QLatin1String("priority")) items = priorityPicker((*note)->priority);
  else if (kind == QLatin1String("kind")) items = kindPicker((*note)->more->kind);
  else if (kind == QLatin1String("move")) items = moveItems(model_->moveTargetList());
  else items = tagPicker(model_->projTags(), (*note)->tag);
  QPointer<BoardWindowModel> m(model_.get());
  const std::optional<QString> from = model_->projectId();
  return buildMenu(items, [m, number, from](const PickerItem& item) {
    if (!m) return;
    switch (item.act) {
      case PickerItem::Act::pick:
        // Priority is the one field that goes by number, with 0 when the item carries none. The
        // others pass their text value.
        if (item.field == QLatin1String("priority")) m->pickPriority(number, item.number.value_or(0));
        else m->pick(item.field, number, item.value);
        break;
      case PickerItem::Act::move:
        // The project chosen, by its id, for the kesp of the project shown
        // when the menu opened.
        m->moveTo(number, item.value, from);
        break;
      default:
        break;
    }
  });
}

void BoardWindowController::popMenu(const QString& kind, qint64 note, const QString& anchor) {
  std::unique_ptr<QMenu> menu(pickerMenu(kind, note));
  if (menu) pop(menu.get(), anchor, note);
}

// Looks for the named anchor, then for the note's row, as in "row:42" for note 42. The frame is
// returned as a copy, so later changes to the anchors do not touch it.
std::optional<QRectF> BoardWindowController::anchorFrame(const QString& anchor, qint64 note) const {
  auto it = model_->anchors().constFind(anchor);
  if (it == model_->anchors().constEnd()) it = model_->anchors().constFind(QStringLiteral("row:") + QString::number(note));
  if (it == model_->anchors().constEnd()) return std::nullopt;
  return *it;
}

std::optional<QPoint> BoardWindowController::anchorPoint(const QString& anchor, qint64 note) const {
  const std::optional<QRectF> frame = anchorFrame(anchor, note);
  if (!frame) return std::nullopt;
  // Content coordinates: from the top left of the window's content.
  const QPointF inContent(frame->left(), frame->bottom() + kMenuGap);
  return hosting_->mapFrom(window_, inContent.toPoint());
}

// Puts the menu under the anchor, or above it when only that side has room. With an anchor at top
// 900 and height 20, a gap of 4, a menu 300 high and a room from 0 to 1080, under would end at 924
// + 300 = 1224, so the menu starts at 900 - 4 - 300 = 596. If neither side fits, it stays under.
QPoint BoardWindowController::menuPoint(const QRect& anchor, const QSize& menu, const QRect& room) {
  // Top plus height is used because QRect::bottom() is one less: a top of 100 and a height of 20
  // give 119, not 120.
  const QPoint under(anchor.left(), anchor.top() + anchor.height() + kMenuGap);
  const int aboveTop = anchor.top() - kMenuGap - menu.height();
  const bool roomUnder = under.y() + menu.height() <= room.top() + room.height();
  if (!roomUnder && aboveTop >= room.top()) return {anchor.left(), aboveTop};
  return under;
}

void BoardWindowController::pop(QMenu* menu, const QString& anchor, qint64 note) {
  // The cursor's place serves when neither the anchor nor the row is known.
  QPoint global = QCursor::pos();
  if (const std::optional<QRectF> frame = anchorFrame(anchor, note)) {
    const QRect onScreen(window_->mapToGlobal(frame->topLeft().toPoint()), frame->size().toSize());
    const QScreen* screen = QGuiApplication::screenAt(onScreen.center());
    // screenAt gives null when the anchor's centre lies on no screen, as with a window partly
    // dragged off the edge.
    if (!screen) screen = window_->screen();
    global = menuPoint(onScreen, menu->sizeHint(), screen->availableGeometry());
  }
  if (hooks().popupWillTrack) hooks().popupWillTrack(menu, anchor);
  // exec runs its own event loop until the menu closes, so the caller's menu must stay alive
  // across it and popupDidTrack comes only after the user is done.
  menu->exec(global);
  if (hooks().popupDidTrack) hooks().popupDidTrack(menu);
}

void BoardWindowController::popMenu(const QList<Entry>& entries, const QString& anchor) {
  BoardWindowController* c = shared();
  if (!c) return;
  std::unique_ptr<QMenu> menu(newMenu());
  for (const Entry& e : entries) {
    // An empty entry stands for a separator; the others carry a title and a closure.
    if (!e) menu->addSeparator();
    else menu->addAction(new ClosureMenuItem(e->first, QString(), e->second, menu.get()));
  }
  // These menus belong to no note, so -1 is passed, and the fallback looks for "row:-1".
  c->pop(menu.get(), anchor, -1);
}

void BoardWindowController::popItems(const QList<QAction*>& items, const QString& anchor) {
  BoardWindowController* c = shared();
  if (!c) return;
  std::unique_ptr<QMenu> menu(newMenu());
  // addAction does not take ownership: the items stay the caller's and outlive this menu, unlike
  // the actions made in popMenu.
  for (QAction* item : items) menu->addAction(item);
  c->pop(menu.get(), anchor, -1);
}

// --- The main menu ---------------------------------------------------------------------------------

void BoardWindowController::installMainMenu() {
  auto* bar = new QMenuBar();
  // Linux programs keep Settings and Quit under File; hiding a program is the
  // window manager's, not a menu item's.
  QMenu* app = bar->addMenu(QStringLiteral("File"));
  if (Updates::enabled()) {
    app->addAction(new ClosureMenuItem(QStringLiteral("Check for Updates…"), QString(),
                                       [] { Updates::shared().checkForUpdates(); }, app));
    app->addSeparator();
  }
  app->addAction(new ClosureMenuItem(QStringLiteral("Settings…"), QStringLiteral("Ctrl+,"), [this] { openSettings(); }, app));
  app->addSeparator();
  // exit, not quit: a quit asks every window, and this one only hides.
  app->addAction(new ClosureMenuItem(QStringLiteral("Quit"), QStringLiteral("Ctrl+Q"),
                                     [] { QCoreApplication::exit(0); }, app));

  // The editing commands go to the focused text field; Paste with nothing
  // focused reaches the board.
  QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
  // Makes a closure out of three functions, one for each editor class, because Qt gives these
  // classes no shared base with undo, cut and the like.
  const auto toFocus = [this](void (*onLine)(QLineEdit*), void (*onText)(QTextEdit*),
                              void (*onPlain)(QPlainTextEdit*)) {
    return [this, onLine, onText, onPlain] {
      // The focus is looked up when the item is chosen, not when the menu is built. With any other
      // widget focused, the command does nothing.
      QWidget* focus = window_ ? window_->focusWidget() : nullptr;
      if (auto* line = qobject_cast<QLineEdit*>(focus)) onLine(line);
      else if (auto* text = qobject_cast<QTextEdit*>(focus)) onText(text);
      else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) onPlain(plain);
    };
  };
  edit->addAction(new ClosureMenuItem(QStringLiteral("Undo"), QStringLiteral("Ctrl+Z"),
                                      toFocus([](QLineEdit* w) { w->undo(); }, [](QTextEdit* w) { w->undo(); },
                                              [](QPlainTextEdit* w) { w->undo(); }),
                                      edit));
  edit->addAction(new ClosureMenuItem(QStringLiteral("Redo"), QStringLiteral("Shift+Ctrl+Z"),
                                      toFocus([](QLineEdit* w) { w->redo(); }, [](QTextEdit* w) { w->redo(); },
                                              [](QPlainTextEdit* w) { w->redo(); }),
                                      edit));
  edit->addSeparator();
  edit->addAction(new ClosureMenuItem(QStringLiteral("Cut"), QStringLiteral("Ctrl+X"),
                                      toFocus([](QLineEdit* w) { w->cut(); }, [](QTextEdit* w) { w->cut(); },
                                              [](QPlainTextEdit* w) { w->cut(); }),
                                      edit));
  edit->addAction(new ClosureMenuItem(QStringLiteral("Copy"), QStringLiteral("Ctrl+C"),
                                      toFocus([](QLineEdit* w) { w->copy(); }, [](QTextEdit* w) { w->copy(); },
                                              [](QPlainTextEdit* w) { w->copy(); }),
                                      edit));
  auto* paste = new ClosureMenuItem(QStringLiteral("Paste"), QStringLiteral("Ctrl+V"), [this] {
    QWidget* focus = window_ ? window_->focusWidget() : nullptr;
    if (auto* line = qobject_cast<QLineEdit*>(focus)) line->paste();
    else if (auto* text = qobject_cast<QTextEdit*>(focus)) text->paste();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) plain->paste();
    else if (window_ && window_->onPaste) window_->onPaste();
  }, edit);
  edit->addAction(paste);
  // With nothing focused, Paste is offered only while a picture is there.
  connect(edit, &QMenu::aboutToShow, paste, [this, paste] {
    const bool text = window_ && isTextObject(window_->focusWidget());
    paste->setEnabled(text || BoardMainWindow::pasteEnabled());
  });
  edit->addAction(new ClosureMenuItem(QStringLiteral("Select All"), QStringLiteral("Ctrl+A"),
                                      toFocus([](QLineEdit* w) { w->selectAll(); },
                                              [](QTextEdit* w) { w->selectAll(); },
                                              [](QPlainTextEdit* w) { w->selectAll(); }),
                                      edit));

  QMenu* win = bar->addMenu(QStringLiteral("Window"));
  win->addAction(new ClosureMenuItem(QStringLiteral("Close"), QStringLiteral("Ctrl+W"), [this] {
    // This goes through closeEvent like the window's own close button, so it saves the frame and
    // hides the window.
    if (window_) window_->close();
  }, win));
  win->addAction(new ClosureMenuItem(QStringLiteral("Minimize"), QString(), [this] {
    if (window_) window_->showMinimized();
  }, win));
  // The window takes ownership of the bar and disposes of the one before it.
  window_->setMenuBar(bar);
}

// --- Spotlight -------------------------------------------------------------------------------------------

void BoardWindowController::spotlight(const QString& project, std::optional<qint64> note,
                                      std::function<void(QRectF, QRect)> found) {
  // The note is left out here and marked by spot below, so the project is shown without opening
  // the note.
  show(project, std::nullopt);
  BoardWindowController* c = shared();
  if (!c || !note) return;
  c->model_->spot(*note);
  // Shared between this function and the timer's closure, since the timer's id is known only after
  // the closure has been made, and the closure needs it to cancel itself.
  struct Poll {
    int ticks = 0;
    std::optional<QRectF> last;
    platform::TimerId timer = 0;
  };
  auto poll = std::make_shared<Poll>();
  QPointer<BoardWindowController> self(c);
  const QString key = QStringLiteral("row:") + QString::number(*note);
  poll->timer = platform::Scheduler::shared().every(kSpotlightPoll, [self, poll, key, found] {
    ++poll->ticks;
    if (!self) {
      platform::Scheduler::shared().cancel(poll->timer);
      return;
    }
    const auto it = self->model_->anchors().constFind(key);
    const std::optional<QRectF> rect =
        it == self->model_->anchors().constEnd() ? std::nullopt : std::optional<QRectF>(*it);
    // Two equal frames in a row mean the row has stopped moving. If the ticks see nothing, then y
    // 300, y 260 and y 260 again, found is called on the fourth. A frame without width does not
    // count.
    if (rect && rect->width() > 0 && rect == poll->last) {
      platform::Scheduler::shared().cancel(poll->timer);
      const QPoint topLeft = self->window_->mapToGlobal(rect->topLeft().toPoint());
      // The row is given in screen coordinates, along with the window's frame including its
      // decorations.
      found(QRectF(QPointF(topLeft), rect->size()), self->window_->frameGeometry());
      return;
    }
    poll->last = rect;
    // Gives up after kSpotlightTicks without calling found, so a caller cannot count on being
    // answered, for example when the row never appears.
    if (poll->ticks > kSpotlightTicks) platform::Scheduler::shared().cancel(poll->timer);
  });
}
