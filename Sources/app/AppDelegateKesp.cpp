/*
 * Joins the kesp flow to the running application. Two adapter classes present the pointing overlay
 * and the note panel through the interfaces the flow knows, and the wiring functions fill the
 * flow's environment, the delegate's hooks and the callbacks of the tap key and shortcuts. A
 * trigger thus goes from a key or menu through the delegate to the flow, and the flow's state
 * comes back through `stateChanged`. `wireRecordingMode` has to run after `wireKespFlow`, which
 * assigns the shortcut wiring hook outright and would drop the recording's keys.
 */
#include "app/AppDelegateKesp.h"
#include "overlay/OverlayHint.h"

#include "app/AppDelegate.h"
#include "app/AppDelegateCloud.h"
#include "app/AppDelegateDrafts.h"
#include "capture/MenuKesps.h"
#include "overlay/PointingExtras.h"
#include "recording/RecordingMode.h"
#include "app/SaveBar.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "board/window/BoardWindow.h"
#include "board/window/BoardWindowModelLive.h"
#include "board/window/BoardWindowPaste.h"
#include "boardhost/BoardServer.h"
#include "boardhost/Report.h"
#include "capture/KespDrafts.h"
#include "cloud/Cloud.h"
#include "media/Replay.h"
#include "notepanel/NotePanel.h"
#include "overlay/Overlay.h"
#include "overlay/OverlayLookUps.h"
#include "platform/Apps.h"
#include "platform/Defaults.h"
#include "platform/Permissions.h"
#include "platform/Windows.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

constexpr auto kCopyTimeout = 15000ms;
const QString kCopyAPictureFirst = QStringLiteral("Copy a screenshot or an image first, then paste it here");
const QString kPastedTitle = QStringLiteral("Pasted picture");
const QString kPastedElement = QStringLiteral("pasted picture");

// Keeps the fallback hot key's state for the life of the process.
HotKeyFallback& fallback() {
  // The same state serves the hook that updates the fallback key and the titles that name it, so
  // both agree on what is registered.
  static HotKeyFallback state;
  return state;
}

// A window just shown is the window manager's only once it is mapped, and a
// request before that goes unheard: the panel asks again until it has the
// keyboard, this often, at most so many times (1 s).
constexpr auto kKeysAskAgain = 50ms;
// Twenty asks 50 ms apart: the first goes out at once, the last after about 950 ms, and the call
// that arrives with 0 left returns without asking.
constexpr int kKeysAsks = 20;

// Chains single-shot timers, each passing on one ask fewer. The chain ends as soon as the window
// is gone, hidden or active, so a panel closed early is not pulled back to the front. The window
// is also the timer's context object, so its destruction cancels a pending ask.
void askForKeys(QPointer<QWidget> window, int asksLeft) {
  if (!window || !window->isVisible() || window->isActiveWindow() || asksLeft <= 0) return;
  window->activateWindow();
  platform::Windows::shared().focusWindow(static_cast<platform::WindowId>(window->winId()));
  QTimer::singleShot(kKeysAskAgain, window, [window, asksLeft] { askForKeys(window, asksLeft - 1); });
}

// Asks for the keyboard once more the moment the window is on the screen,
// before it draws: from then on the window server can hand it the keys at
// once, and the person, who types as soon as the panel shows, must not type
// into the program beneath while the window manager gets round to it.
class KeysOnExpose final : public QObject {
 public:
  // As a child of the widget the filter goes with it, even when the expose event never comes.
  explicit KeysOnExpose(QWidget* widget) : QObject(widget), widget_(widget) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // An expose event is also sent when a window becomes hidden, hence the `isExposed` test; the
    // filter stays installed until the window really shows.
    if (event->type() == QEvent::Expose && widget_ && widget_->windowHandle() == watched &&
        widget_->windowHandle()->isExposed()) {
      if (!widget_->isActiveWindow())
        platform::Windows::shared().focusWindow(static_cast<platform::WindowId>(widget_->winId()));
      // Works once. Deletion is deferred to the event loop, so the object is still valid for the
      // line that removes it from the window.
      deleteLater();
      watched->removeEventFilter(this);
    }
    // The event is passed on, since the widget still needs it to draw itself.
    return false;
  }

 private:
  QPointer<QWidget> widget_;
};

// Needs a native window, which a widget has once it was shown, so call this after `show()`. A
// window already exposed gets no filter; the repeated asks cover it.
void askForKeysOnExpose(QWidget* window) {
  QWindow* handle = window ? window->windowHandle() : nullptr;
  if (!handle || handle->isExposed()) return;
  handle->installEventFilter(new KeysOnExpose(window));
}

// The name used for the draw key in titles. `off` gives an empty string, and so does the
// fall-through after the switch.
QString drawSymbol(DrawModifier m) {
  switch (m) {
    case DrawModifier::shift: return QStringLiteral("Shift");
    case DrawModifier::control: return QStringLiteral("Ctrl");
    case DrawModifier::command: return QStringLiteral("Super");
    case DrawModifier::off: return {};
  }
  return {};
}

}  // namespace

namespace {

// The pointing overlay as the flow calls it.
class OverlaySeam : public PointingOverlay {
 public:
  // The overlay's callbacks look up the seam's `onZoomSettled` and `onResume` when they fire, so
  // the flow can set those after construction. They capture `this`, which is why the seam must not
  // be moved or copied to another address; it is handed around by pointer.
  OverlaySeam(std::shared_ptr<Snap> snap, bool live, Overlay::Done done)
      : overlay_(std::make_unique<Overlay>(std::move(snap), live, std::move(done))) {
    overlay_->activateKesp = [](std::optional<platform::WindowId> keepAbove) { activateKesp(keepAbove); };
    overlay_->quietTapKey = [] { TapKey::shared().spoil(); };
    overlay_->onZoomSettled = [this] {
      if (onZoomSettled) onZoomSettled();
    };
    overlay_->onResume = [this] {
      if (onResume) onResume();
    };
  }
  void done(std::optional<Picked> pick) override { overlay_->done(std::move(pick)); }
  bool hasPanels() const override {
    // Entries whose panel is gone stay in the list as null, so the list's size says nothing: an
    // empty list and one with only null entries both answer false.
    return std::any_of(overlay_->panels.begin(), overlay_->panels.end(), [](const auto& p) { return !p.isNull(); });
  }
  bool passThrough() const override { return overlay_->passThrough; }
  bool live() const override { return overlay_->live; }
  bool completing() const override { return overlay_->completing; }
  bool zoomedWhilePointing() const override { return overlay_->zoomedWhilePointing; }
  void setZoomedWhilePointing(bool zoomed) override { overlay_->zoomedWhilePointing = zoomed; }
  void togglePassThrough() override { overlay_->togglePassThrough(); }
  void complete(const Picked& pick) override { overlay_->complete(pick); }
  void dismiss() override { overlay_->dismiss(); }
  void takeMouse(bool activate) override { overlay_->takeMouse(activate); }
  void scroll(double amount) override { overlay_->scroll(amount); }
  void scheduleZoomRestore(double seconds) override { overlay_->scheduleZoomRestore(seconds); }
  Overlay* overlay() const { return overlay_.get(); }
  // The leading `::` selects the free function; without it the name would mean this method.
  void showPluginExtras() override { ::showPluginExtras(*overlay_, overlay_->snap, threeProbe_); }
  void showMediaTime(const MediaInfo& info, const QRectF& window) override { overlay_->showMediaTime(info, window); }

 private:
  std::unique_ptr<Overlay> overlay_;
  std::shared_ptr<ThreeProbe> threeProbe_;
};

// The note panel as the flow calls it.
class NotePanelSeam : public NoteBox {
 public:
  // Like the overlay's seam, it forwards the panel's callbacks to members the flow may set later,
  // and an unset one is skipped. The frame is widened from whole to floating-point coordinates on
  // the way.
  NotePanelSeam(QPointF at, const QString& info, bool clip, bool shotWithoutPerm)
      : panel_(std::make_unique<NotePanel>(at, info, std::nullopt, clip, shotWithoutPerm)) {
    panel_->onSave = [this](const NoteInput& input) {
      if (onSave) onSave(input);
    };
    panel_->onCancel = [this] {
      if (onCancel) onCancel();
    };
    panel_->onReload = [this] {
      if (onReload) onReload();
    };
    panel_->onReportWindow = [this] {
      if (onReportWindow) onReportWindow();
    };
    panel_->onLeaveReport = [this] {
      if (onLeaveReport) onLeaveReport();
    };
    panel_->onFrameChange = [this](const QRect& frame) {
      if (onFrameChange) onFrameChange(QRectF(frame));
    };
    panel_->text->onPasteHint = [p = panel_.get()](const QString& message) { p->showHint(message, Theme::red.color()); };
    // Reports about ostrevin go to its team once an account can send them
    // and the service takes them (this board's feedback project is shared).
    panel_->canSend = [] { return Cloud::account().has_value() && KespReport::feedbackShared().value_or(false); };
    panel_->signedIn = [] { return Cloud::account().has_value(); };
    panel_->onSignIn = [] { openSignInSheet(); };
    // What a report about ostrevin carries; it travels only when the
    // feedback project is chosen.
    panel_->reportInfo = KespReport::Info{KespReport::versionLine(), KespReport::logTail(KespReport::kReportLogLines)};
  }
  QWidget* window() const override { return panel_->panel; }
  void setText(const QString& text) override { panel_->text->setPlainText(text); }
  void setKeepAbove(std::optional<platform::WindowId> window) override { panel_->keepAbove = window; }
  void setActivateOnShow(bool activate) override { panel_->activateOnShow = activate; }
  void setAboveLayer(int) override {
    // Our panels already stay above every normal window of the desktop.
  }
  void setNewProjectDir(const std::optional<QString>& folder) override { panel_->newProjectDir = folder; }
  void setTalkSnap(std::shared_ptr<Snap> snap) override { panel_->talkSnap = std::move(snap); }
  // The order counts: the program is activated first, then the panel shown, because `takeKeys`
  // gives up on a window that is not visible or has no native handle. The text field gets the
  // focus last, so typing lands in it.
  void showAndFocus() override {
    if (panel_->activateOnShow) activateKesp(panel_->keepAbove);
    panel_->panel->show();
    takeKeys();
    panel_->text->setFocus(Qt::OtherFocusReason);
  }
  // Brings back a panel that is already open. The program is activated here only when the snap
  // says the application beneath holds the pointer; otherwise the requests in `takeKeys` have to
  // do.
  void revealOpen() override {
    if (panel_->talkSnap && cursorHeldByApp(*panel_->talkSnap)) activateKesp(panel_->keepAbove);
    // The pointer may have been hidden while pointing.
    while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    // While a talk is being recorded the panel is neither shown nor given the keyboard; only its
    // place on the current screen is renewed below.
    if (panel_->talkState.kind != NotePanel::TalkState::Kind::recording) {
      panel_->panel->show();
      takeKeys();
    }
    panel_->revealOnCurrentScreen();
  }
  void reveal() override { panel_->revealOnCurrentScreen(); }
  int reportGen() const override { return panel_->reportGen; }
  void becomeReport(const QString& info) override { panel_->becomeReport(info); }
  void setInfo(const QString& info) override { panel_->setInfo(info); }
  void relayout() override { panel_->layout(); }
  void close() override { panel_->close(); }
  void setProjects(const std::vector<Project>& projects, const std::optional<QString>& select) override {
    panel_->setProjects(projects, select);
  }
  QString hint() const override { return panel_->hint->text(); }
  // An empty text removes the hint rather than showing an empty one, whatever `red` says.
  void setHint(const QString& text, bool red) override {
    if (text.isEmpty()) return panel_->clearHint();
    panel_->showHint(text, (red ? Theme::red : Theme::dim).color());
  }
  void setSaving(bool saving) override { panel_->saving = saving; }
  void showPick(const std::optional<QImage>& picture, const QRectF& frame, const Picked& pick) override {
    panel_->showPick(picture, frame, pick);
  }
  void addCaptureFailedNotice(const std::optional<QString>& error) override {
    panel_->addNotice(Notice::captureFailed(error));
  }
  void addPagesHiddenNotice(const QString& appName, const QString& executable) override {
    panel_->addNotice(Notice::pagesHidden(appName, executable));
  }
  void addDevToolsPortNotice(const QString& appName, const QString& executable) override {
    panel_->addNotice(Notice::devToolsPortMissing(appName, executable));
  }
  void setAttachTarget(const QString& project, qint64 id, const QString& title) override {
    panel_->setAttachTarget(project, static_cast<int>(id), title);
  }
  void chooseProject(const QString& id) override { panel_->chooseProject(id); }
  // Unlike `revealOpen`, this activates the program in every case and leaves the panel where it is
  // instead of placing it on the current screen.
  void bringForward() override {
    activateKesp(panel_->keepAbove);
    // The pointer may have been hidden while pointing.
    while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    // During a talk recording the pointer is restored but the panel stays as it is, without taking
    // the keyboard.
    if (panel_->talkState.kind == NotePanel::TalkState::Kind::recording) return;
    panel_->panel->show();
    takeKeys();
  }

 private:
  // The panel comes to the front with the keyboard, also while another
  // program's window has it: the window manager would otherwise hold back a
  // window that appeared without a click of its own.
  void takeKeys() {
    // Two ways of asking run side by side: one request at the moment of exposure and the timed
    // repeats. Whichever succeeds first makes the window active, and the other then stops by
    // itself.
    panel_->panel->raise();
    askForKeysOnExpose(panel_->panel);
    askForKeys(panel_->panel, kKeysAsks);
  }

  std::unique_ptr<NotePanel> panel_;

 public:
  // For wiring that needs the real panel behind the interface; ownership stays with the seam, so
  // the pointer is good only as long as the seam lives.
  NotePanel* notePanel() const { return panel_.get(); }
};

}  // namespace

// Turns the clipboard's picture into a kesp without any pointing: it fills a snap by hand and
// opens the note on it. It does nothing while a note, an overlay or another kesp is under way; an
// absent picture is answered with a toast, and the flow stays idle.
void notePasted(AppDelegate& delegate, KespFlow& flow, const std::optional<QString>& project) {
  if (flow.note || flow.overlay || flow.busy) return;
  const std::optional<QImage> picture = pastedImage();
  if (!picture) {
    delegate.toast(kCopyAPictureFirst, false);
    return;
  }
  const auto own = platform::Apps::shared().application(platform::Apps::shared().ownPid());
  if (!own) return;
  const std::shared_ptr<Snap> snap = Snap::make(*own, std::nullopt);
  // The picture does not come from a window on the screen, so the snap must not name one.
  snap->windowID.reset();
  snap->title = kPastedTitle;
  snap->image = picture;
  // The board window's frame stands in for the place the picture was taken from; with no board
  // window it stays an empty rectangle.
  QRectF frame;
  if (BoardWindowController* board = BoardWindowController::shared(); board && board->window())
    frame = QRectF(board->window()->frameGeometry());
  snap->imageFrame = frame;
  snap->frame = frame;
  // Nothing is captured here, so both calls follow directly, and they come after the picture and
  // the frames are in place.
  snap->finishOne();
  snap->finishOne();
  Picked pick;
  pick.kind = Picked::Kind::window;
  pick.element = kPastedElement;
  // The flow is marked busy and the change reported before the note opens, so the delegate and the
  // key claims already know of it while the panel is being made.
  flow.busy = true;
  if (flow.env.stateChanged) flow.env.stateChanged();
  flow.openNote(snap, pick, QString(), std::nullopt);
  // The id "all" is skipped, so the panel keeps the project it chose itself. The note is tested
  // again because `openNote` may have left none.
  if (project && *project != QLatin1String("all") && flow.note) flow.note->chooseProject(*project);
}

// Lets a kesp be made about the program's own open menus. The environment built here gives
// `MenuKesps` the flow's state and its note and overlay; the flow's tap entries and the board's
// popup hooks then lead back to it. The object is a child of the delegate, and callbacks hold it
// weakly.
void wireMenuKesps(AppDelegate& delegate, KespFlow& flow) {
  const QPointer<AppDelegate> d(&delegate);
  const QPointer<KespFlow> f(&flow);
  MenuKesps::Env m;
  // A flow that no longer exists counts as not idle, so nothing is started on it.
  m.idle = [f] { return f && !f->note && !f->overlay && !f->busy; };
  m.statusKespsOffered = [d, f] { return d && f && KespReport::onKesp(d->projects, f->env.signedIn && f->env.signedIn()); };
  m.gateBlocks = [f] { return f && f->env.signInGateBlocks && f->env.signInGateBlocks(); };
  m.showBoard = [d] {
    if (d) d->openBoard();
  };
  m.reportProblem = [f] {
    if (f) f->reportProblem();
  };
  m.canCapture = [] { return platform::screenRecordingGranted(); };
  m.captureScreen = [](QPointF at, std::function<void(std::optional<QImage>, QRectF)> done) {
    KespReport::captureScreen(at, std::move(done));
  };
  m.grabClip = [f]() -> std::shared_ptr<ClipFuture> { return f && f->env.grabClip ? f->env.grabClip() : nullptr; };
  // The board window is preferred as the popup's owner; without one, the program's window under
  // the pointer is taken.
  m.popupWindow = []() -> QWidget* {
    if (BoardWindowController* board = BoardWindowController::shared(); board && board->window())
      return board->window();
    return KespReport::windowUnderMouse();
  };
  m.openNote = [f](std::shared_ptr<Snap> snap, Picked pick, QPointF at) {
    if (!f) return;
    f->busy = true;
    if (f->env.stateChanged) f->env.stateChanged();
    // A menu can be open while another program is active, so this one is activated before its note
    // opens.
    platform::Apps::shared().activate(platform::Apps::shared().ownPid());
    f->openNote(snap, pick, QString(), at);
  };
  // Lets the person point at one item of a menu picture, using a non-live overlay with the given
  // targets. If the flow is gone or already has an overlay, `done` gets no pick at once and the
  // state is left alone. Otherwise the flow is busy until the pick ends.
  m.pickItem = [f](std::shared_ptr<Snap> snap, std::vector<Target> items, QPointF pointer,
                   std::function<void(std::optional<Picked>)> done) {
    if (!f || f->overlay) return done(std::nullopt);
    f->busy = true;
    if (f->env.stateChanged) f->env.stateChanged();
    platform::Apps::shared().activate(platform::Apps::shared().ownPid());
    auto seam = std::make_unique<OverlaySeam>(std::move(snap), false, [f, done](std::optional<Picked> pick) {
      if (f) {
        // The overlay may be the caller: it goes once the call has returned.
        std::shared_ptr<PointingOverlay> ended(std::move(f->overlay));
        // The posted function does nothing; it only holds the last reference to the overlay until
        // the main queue runs it. Moving it out of the flow first also means `done` already sees a
        // flow without an overlay.
        platform::onMain([ended] {});
        if (!pick) {
          // Only a cancelled pick ends the busy state here. After a real pick the kesp goes on, so
          // the flow stays busy.
          f->busy = false;
          if (f->env.stateChanged) f->env.stateChanged();
        }
      }
      done(std::move(pick));
    });
    // The reference is taken before the seam is handed to the flow. It stays valid, as the move
    // changes the owner and not the overlay's address.
    Overlay& overlay = *seam->overlay();
    overlay.targets = std::move(items);
    f->overlay = std::move(seam);
    overlay.takeMouse(true);
    // The pointer may already rest on an item, and no mouse move would come to say so; its
    // position is therefore passed in by hand.
    overlay.hover(pointer);
  };
  m.log = [](const QString& line) { BoardServer::log(line); };
  auto* kesps = new MenuKesps(std::move(m), &delegate);
  const QPointer<MenuKesps> mk(kesps);

  flow.env.menuTap = [d, mk] {
    if (!d || !mk) return;
    // The menu is looked up at the tap, so one built after this wiring is found too, and comparing
    // first avoids watching the same menu again.
    if (mk->statusMenuWatched() != d->statusMenu()) mk->watch(d->statusMenu());
    mk->menuTap();
  };
  flow.env.popupTap = [mk] {
    if (mk) mk->popupTap();
  };
  flow.env.noteEnded = [mk] {
    if (mk) mk->noteEnded();
  };
  flow.env.aboutStatusMenu = [mk] { return mk && mk->statusFreeze() != nullptr; };
  auto& board = BoardWindowController::hooks();
  // The handler set earlier is captured before the assignment replaces it and runs first, so the
  // hook's previous work goes on.
  board.popupWillTrack = [mk, before = board.popupWillTrack](QMenu* menu, const QString& about) {
    if (before) before(menu, about);
    if (mk) mk->popupWillTrack(menu, about);
  };
  board.popupDidTrack = [mk, before = board.popupDidTrack](QMenu* menu) {
    if (before) before(menu);
    if (mk) mk->popupDidTrack(menu);
  };
}

// Gives null both for a null seam and for another implementation of the interface, such as a
// test's, so callers must check.
Overlay* overlayOf(PointingOverlay* seam) {
  auto* s = dynamic_cast<OverlaySeam*>(seam);
  return s ? s->overlay() : nullptr;
}

NotePanel* notePanelOf(NoteBox* seam) {
  auto* s = dynamic_cast<NotePanelSeam*>(seam);
  return s ? s->notePanel() : nullptr;
}

// Adds recording to a delegate and flow that `wireKespFlow` has already joined. The shell it
// builds gives the recorder the delegate's flags, toasts and guide; the controls it gets back
// become the delegate's recording hooks.
void wireRecordingMode(AppDelegate& delegate, KespFlow& flow, TapKey& tapKey, Shortcuts& shortcuts) {
  const QPointer<AppDelegate> d = &delegate;
  RecordingShell shell;
  shell.recording = [d] { return d && d->recOn; };
  // Both mute flags are cleared on every switch, on as well as off, so no recording inherits them
  // from the one before. The titles are refreshed last, when they can read the new state.
  shell.setRecording = [d](bool on) {
    if (!d) return;
    d->recOn = on;
    d->recVideoMuted = false;
    d->recAutoMuted = false;
    d->updateTapUI();
  };
  shell.videoMuted = [d](bool muted, bool autoMuted) {
    if (!d) return;
    d->recVideoMuted = muted;
    d->recAutoMuted = autoMuted;
  };
  shell.toast = [d](const QString& text, bool ok) {
    if (d) d->toast(text, ok);
  };
  shell.askPermission = [d](const QString& pane) {
    if (d && d->hooks.guide.askPermission) d->hooks.guide.askPermission(pane);
  };
  shell.guideRecording = [d] {
    if (d && d->guideShown && d->hooks.guide.recording) d->hooks.guide.recording();
  };
  shell.overlayOf = overlayOf;
  shell.notePanelOf = notePanelOf;
  const RecordingControls controls = wireRecording(std::move(shell), flow, tapKey, shortcuts);
  // Setting this hook also enables the idle drag, whose test in `wireKespFlow` looks for it each
  // time.
  delegate.hooks.kesp.newRecording = controls.newRecording;
  // One that is already set is kept, so a replacement put in beforehand stays in force.
  if (!delegate.hooks.replay.unmuteRecordedVideo) delegate.hooks.replay.unmuteRecordedVideo = controls.unmuteRecordedVideo;
  // The tap key and the event tap are wired at launch; the recording's keys join them then.
  delegate.hooks.shortcuts.wire = [before = delegate.hooks.shortcuts.wire, wireKeys = controls.wireKeys](AppDelegate& app) {
    if (before) before(app);
    wireKeys();
  };
}

// Supplies just the two factories, which need the private seam classes. The rest of the
// environment needs the delegate and the flow, and is filled in by `wireKespFlow`.
KespFlow::Env kespFlowServices() {
  KespFlow::Env env;
  env.makeOverlay = [](std::shared_ptr<Snap> snap, bool live, std::function<void(std::optional<Picked>)> done) {
    return std::make_unique<OverlaySeam>(std::move(snap), live, std::move(done));
  };
  env.makeNotePanel = [](QPointF at, const QString& info, bool clip, bool shotWithoutPerm) {
    return std::make_unique<NotePanelSeam>(at, info, clip, shotWithoutPerm);
  };
  return env;
}

// Collects what the menu titles say about the keys. `heardKeys` gets the last word: it is told
// whether the event tap runs, whether a tap key is set and which fallback key is registered, so
// the titles can depend on what is really heard.
StatusMenu::TapUI tapUIOf(const TapKey& tapKey, const Shortcuts& shortcuts) {
  StatusMenu::TapUI t;
  t.how = tapKey.how();
  if (auto s = shortcuts.shortcut(ShortcutAction::record)) t.recordShortcut = s->label();
  t.unifiedHoldDraw = tapKey.holdRecords();
  t.drawModifierSymbol = drawSymbol(shortcuts.drawModifier());
  t.recordKeyName = Shortcut::keyName(shortcuts.recordKey());
  if (auto s = shortcuts.shortcut(ShortcutAction::board)) t.boardShortcut = s->label();
  const std::optional<Shortcut>& grabbed = fallback().f9Registered;
  return StatusMenu::heardKeys(t, shortcuts.tapRunning(), tapKey.label().has_value(),
                               grabbed ? std::optional(grabbed->label()) : std::nullopt);
}

// Has the board export a single kesp as text and puts that on the clipboard; for id 42 the query
// holds `ids=42`. A failed request, a missing or non-string text and an empty one all report false
// and leave the clipboard untouched.
void copyNote(const QString& project, qint64 id, std::function<void(bool)> done) {
  API::call(API::projectPath(project, QStringLiteral("/export")),
            {{QStringLiteral("workflow"), QStringLiteral("1")}, {QStringLiteral("ids"), QString::number(id)}},
            std::nullopt, kCopyTimeout, [done = std::move(done)](Result<QJsonObject> r) {
              // A failed reply becomes a null value, so the single test below covers it together
              // with a malformed one.
              const QJsonValue text = r.ok() ? r.value().value(QStringLiteral("text")) : QJsonValue();
              if (!text.isString() || text.toString().isEmpty()) return done(false);
              if (QClipboard* c = QGuiApplication::clipboard()) c->setText(text.toString());
              done(true);
            });
}

// The main wiring, to be done before the launch sequence calls the shortcut hooks. Delegate and
// flow are captured weakly, but the tap key and the shortcuts mostly by reference, so these two
// must outlive the hooks and callbacks set here.
void wireKespFlow(AppDelegate& delegate, KespFlow& flow, TapKey& tapKey, Shortcuts& shortcuts) {
  const QPointer<AppDelegate> d(&delegate);
  const QPointer<KespFlow> f(&flow);
  shortcuts.tapKey = &tapKey;
  // The overlay's legend names the tap key the person chose ("tap right Alt finish").
  const QPointer<TapKey> tk(&tapKey);
  HintSources::tapKeyLabel = [tk] { return tk ? tk->label() : std::nullopt; };
  HintSources::tapKeySetting = [tk] { return tk ? tk->setting() : QStringLiteral("off"); };

  // --- What the flow reads of the delegate, and shows through it ---
  KespFlow::Env& env = flow.env;
  // No clip is offered while replay is not running; the flow must accept a null result.
  env.grabClip = []() -> std::shared_ptr<ClipFuture> {
    return Replay::shared().running() ? Replay::shared().grab(std::nullopt, 10.0) : nullptr;
  };
  env.menuOpen = [d] { return d && d->menuOpen; };
  env.popupTracking = [d] { return d && d->popupMenu; };
  // Blocks only when the gate is on and no e-mail is known. An unset gate hook never blocks; with
  // the gate on, an unset e-mail hook counts as signed out.
  env.signInGateBlocks = [d] {
    return d && d->hooks.sync.signInGateOn && d->hooks.sync.signInGateOn() && !(d->hooks.sync.signedInEmail && d->hooks.sync.signedInEmail());
  };
  env.showBoard = [d] {
    if (d) d->openBoard();
  };
  env.guideShown = [d] { return d && d->guideShown; };
  env.showCoach = [d] {
    if (d) d->showCoach();
  };
  // The guide follows the flow only while it is shown.
  const auto guide = [d]() -> AppDelegate::Hooks::Guide* { return d && d->guideShown ? &d->hooks.guide : nullptr; };
  env.openSetup = [guide] {
    if (auto* g = guide(); g && g->openSetup) g->openSetup();
  };
  env.guidePointing = [guide] {
    if (auto* g = guide(); g && g->pointing) g->pointing();
  };
  env.guideWriting = [guide](const QRectF& frame) {
    if (auto* g = guide(); g && g->writing) g->writing(frame);
  };
  env.guideAvoid = [guide](const QRectF& frame) {
    if (auto* g = guide(); g && g->avoid) g->avoid(frame);
  };
  env.guideSaved = [guide](const QString& project, const QString& name, std::optional<qint64> id, bool withRecording) {
    if (auto* g = guide(); g && g->saved) g->saved(project, name, id, withRecording);
  };
  env.guideCancelled = [guide] {
    if (auto* g = guide(); g && g->cancelled) g->cancelled();
  };
  env.recOn = [d] { return d && d->recOn; };
  env.log = [](const QString& line) { BoardServer::log(line); };
  env.captureScreen = [](QPointF at, std::function<void(std::optional<QImage>, QRectF)> done) {
    KespReport::captureScreen(at, std::move(done));
  };
  env.setClipboard = [](const QString& text) {
    if (QClipboard* c = QGuiApplication::clipboard()) c->setText(text);
  };
  env.toast = [d](const QString& text, bool ok) {
    if (d) d->toast(text, ok);
  };
  env.saveBar = [d](const QString& text, bool ok, const QString& project, qint64 id, std::function<void()> then) {
    if (!d) {
      // The flow's continuation runs even when there is no delegate left to show a bar, so the
      // save is not left hanging.
      if (then) then();
      return;
    }
    // The `closed` callback is needed before the bar exists. Both share this pointer, which is
    // filled in once the bar has been made.
    auto shown = std::make_shared<QPointer<QWidget>>();
    SaveBar::Actions actions;
    actions.shown = std::move(then);
    actions.copy = [project, id](std::function<void(bool)> done) { copyNote(project, id, std::move(done)); };
    // The board opens on the project, with the saved kesp shown.
    actions.openBoard = [d, project, id] {
      if (d) BoardWindowController::show(project, id);
    };
    actions.closed = [d, shown] {
      // Only the bar that still holds the slot may empty it; a later toast must not be cleared by
      // an older bar closing.
      if (d && *shown && d->toastWindow == *shown) d->toastWindow = nullptr;
    };
    // The old window is hidden at once because its deletion waits for the event loop, and the slot
    // is emptied before the new bar is made.
    if (d->toastWindow) {
      d->toastWindow->hide();
      d->toastWindow->deleteLater();
      d->toastWindow = nullptr;
    }
    QWidget* bar = SaveBar::show(text, ok, d->copyOnSave(), std::move(actions));
    *shown = bar;
    d->showInToastSlot(bar);
  };
  env.prepareSaveBar = [] { SaveBar::prepare(); };
  env.keepDraft = [](const QString& project, const QString& path, const QJsonObject& body) {
    QString error;
    // On failure the reason goes to the board's log and the flow gets no file name, so it can tell
    // that nothing was kept.
    const std::optional<QString> file = KespDrafts::keep(KespDrafts::defaultFolder(), project, path, body, &error);
    if (!file) BoardServer::log(QStringLiteral("save: the unsaved kesp could not be kept: ") + error);
    return file;
  };
  env.dropDraft = [](const QString& file) {
    KespDrafts::Draft draft;
    draft.file = file;
    KespDrafts::drop(draft);
  };
  env.offerDrafts = [d] {
    if (d) KespDraftOffer::offer(*d, KespDrafts::defaultFolder());
  };
  delegate.hooks.kesp.offerDrafts = env.offerDrafts;
  env.ownFrontWindow = [] { return KespReport::frontWindow() != nullptr; };
  env.signedIn = [d] { return d && d->hooks.sync.signedInEmail && d->hooks.sync.signedInEmail().has_value(); };
  env.ownNotesProject = [] { return KespReport::ownNotesProject(); };
  env.rememberOwnNotes = [](const QString& project) { KespReport::rememberOwnNotes(project); };
  // Until it is known whether the feedback project is shared, the answer is no.
  env.reportsLeave = [] { return KespReport::feedbackShared().value_or(false); };
  env.projects = [d] { return d ? d->projects : std::vector<Project>{}; };
  env.refreshProjects = [d] {
    if (d) d->refreshProjects();
  };
  // The way the flow's state reaches the delegate: `busy` and `note` there are copies. Code that
  // changes `flow.busy` has to call this afterwards, or the delegate and the claimed keys keep the
  // old state.
  env.stateChanged = [d, f, &shortcuts] {
    if (!d || !f) return;
    d->busy = f->busy;
    d->note = f->note ? f->note->window() : nullptr;
    shortcuts.updateClaims();
  };

  // --- Kesps of ostrevin's own open menus ---
  wireMenuKesps(delegate, flow);
  // A picture pasted (or dropped) on the board becomes a new kesp.
  BoardWindowController::hooks().notePasted = [d, f](std::optional<QString> project) {
    if (d && f) notePasted(*d, *f, project);
  };

  // --- The delegate's kesp entries ---
  delegate.hooks.kesp.optionTap = [f](bool fromMenus) {
    if (f) f->optionTap(fromMenus);
  };
  delegate.hooks.kesp.startNote = [f] {
    if (f) f->newNote();
  };
  delegate.hooks.kesp.reportProblem = [f] {
    if (f) f->reportProblem();
  };
  // The widget passed in is ignored, since the flow has one note at a time and knows it.
  delegate.hooks.kesp.revealOpenNote = [f](QWidget*) {
    if (f) f->revealOpenNote();
  };
  // The tray's switch of the "Report this kesp box" link shows at once in an open note.
  delegate.hooks.kesp.relayoutNote = [f] {
    if (f && f->note) f->note->relayout();
  };
  BoardWindowController::hooks().startAttachCapture = [f](const QString& project, qint64 id, const QString& title) {
    if (f) f->startAttachCapture(project, id, title);
  };
  delegate.hooks.shortcuts.tapUI = [&tapKey, &shortcuts] { return tapUIOf(tapKey, shortcuts); };
  // The board's hints name the key that starts a kesp now.
  BoardWindowModelLive::tapHowSource() = [&tapKey] { return tapKey.how(); };
  // The fallback depends on three things: whether no tap key is set, whether the event tap runs,
  // and the accessibility permission. They are read afresh at each call, so it must be called
  // again after one changes.
  delegate.hooks.shortcuts.updateF9 = [&tapKey, &shortcuts] {
    updateF9(fallback(), shortcuts, !tapKey.label().has_value(), shortcuts.tapRunning(), platform::accessibilityGranted());
  };
  delegate.hooks.shortcuts.start = [&tapKey, &shortcuts] {
    // The tap key is started as well, but the answer tells only whether the shortcuts run.
    tapKey.start();
    return shortcuts.start();
  };

  // --- The tap key and the event tap, wired at launch ---
  delegate.hooks.shortcuts.wire = [f, &tapKey, &shortcuts](AppDelegate& app) {
    const QPointer<AppDelegate> d(&app);
    // One test serves both the held tap key and the idle drag, so the two agree on when holding
    // and moving may start a recording.
    const std::function<bool()> holdToDraw = [f, &tapKey] {
      return f && f->holdToDrawAllowed(tapKey.holdRecords(), Shortcuts::capturing);
    };
    // The tap key passes true for `fromMenus`, while the kesp shortcut below passes false; the
    // flow tells the two triggers apart by it.
    tapKey.onTap = [d] {
      if (d) d->optionTap(true);
    };
    tapKey.shouldHoldMove = holdToDraw;
    tapKey.onSettingChange = [d] {
      if (d) d->updateF9();
    };
    tapKey.onWrongTap = [d](const QString& key) {
      if (d && d->guideShown && d->hooks.guide.wrongKey) d->hooks.guide.wrongKey(key);
    };
    shortcuts.onAction = [d](ShortcutAction a) {
      if (!d) return;
      switch (a) {
        case ShortcutAction::kesp: d->optionTap(false); break;
        case ShortcutAction::record: d->newRecording(); break;
        case ShortcutAction::board: d->openBoard(); break;
      }
    };
    // Changed keys touch three places: the titles, the fallback key and the keys claimed from the
    // system. Leaving one out would let it go on with the old keys.
    shortcuts.onChange = [d, &shortcuts] {
      if (!d) return;
      d->updateTapUI();
      d->updateF9();
      shortcuts.updateClaims();
    };
    shortcuts.isRecording = [d] { return d && d->recOn; };
    shortcuts.isPointing = [f] { return f && f->isPointing(); };
    shortcuts.isPointingPassThrough = [f] { return f && f->overlay && f->overlay->passThrough(); };
    shortcuts.onCancelPointing = [f] {
      if (f) f->cancelPointing();
    };
    shortcuts.onPointingScroll = [f](double amount) {
      if (f && f->overlay) f->overlay->scroll(amount);
    };
    shortcuts.onPointingZoom = [f] {
      // A live overlay is left alone, and so is one that is finishing. For the others the zoom is
      // noted first, then the restore is scheduled 0.25 s later.
      if (!f || !f->overlay || f->overlay->live() || f->overlay->completing()) return;
      f->overlay->setZoomedWhilePointing(true);
      f->overlay->scheduleZoomRestore(0.25);
    };
    // The idle drag starts a recording: it is offered only once recording exists.
    shortcuts.canIdleControlDrag = [&app, holdToDraw] { return app.hooks.kesp.newRecording && holdToDraw(); };
    shortcuts.onIdleDragCancel = [d, f] {
      // Once recording mode is on, a cancelled drag must not end the pointing that belongs to it.
      if (d && d->recOn) return;
      if (f) f->cancelPointing();
    };
  };
}
