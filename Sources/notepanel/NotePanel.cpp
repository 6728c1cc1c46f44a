/*
 * Builds the note window and runs its life. The constructor has build() make and wire the
 * controls, then fills in the tags, lays out, places the window and starts watching the
 * application's events. From then on eventFilter() settles the window's place, hands key presses
 * to key() and gives the keyboard back to the text after clicks. close() ends a running recording,
 * removes an unsent talk's folder and hides the window; the destructor deletes it. closed_ is the
 * shared flag that makes late events and timers do nothing.
 */
#include "notepanel/NotePanel.h"

#include "ui/RoundedWindow.h"

#include "keys/Shortcuts.h"
#include "notepanel/FrameViewer.h"
#include "notepanel/PickRow.h"
#include "talk/TalkFolder.h"
#include "notepanel/TalkStrip.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/Panels.h"
#include "platform/Permissions.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

// The texts NotePanel.h names, made once at start rather than in every file that includes it.
const QString NotePanel::kRecordingNeedsScreen =
    QStringLiteral("Recording needs Screen capture (ostrevin menu > Settings > Screen capture)");
const QString NotePanel::kAnotherRecording = QStringLiteral("Another recording is running");
const QString NotePanel::kNotKept = QStringLiteral("Recording not kept: no frames were recorded");
const QString NotePanel::kNothingHeard = QStringLiteral("Nothing was heard in the recording");
const QString NotePanel::kNoVoice = QStringLiteral("No voice in the recording");
const QString NotePanel::kHasRecording =
    QStringLiteral("This kesp has its recording: Cancel and start again for a new one");
const QString NotePanel::kTalkVideoTip =
    QStringLiteral("The recording's video goes with the kesp: untick to leave it out (the frames and the transcript still go)");

namespace {

// The panel's corner radius, as its card draws it.
constexpr int kPanelCorner = 10;

// Keys of the stored choices. build() reads them and the toggles write them back under the same
// names, so renaming one loses the choice users have made.
const QString kWithShot = QStringLiteral("withShot");
const QString kWithContext = QStringLiteral("withContext");
const QString kWithClip = QStringLiteral("withClip");
const QString kKeepGoing = QStringLiteral("keepGoing");
const QString kNeedsScreenRecording =
    QStringLiteral("Needs Screen capture (ostrevin menu > Settings > Screen capture)");

// Put together from the shortcuts as they are when the panel is built. With Shift as the drawing
// key it says "Shift + move draws, Shift + drag boxes"; with drawing off that part is missing, and
// without a kesp shortcut it names the Ctrl tap.
QString recordTooltip() {
  QString tip = QStringLiteral("Record the screen and your voice for this kesp: use the app and talk; ");
  const DrawModifier mod = Shortcuts::shared().drawModifier();
  if (mod != DrawModifier::off) {
    const QString mark = mod == DrawModifier::shift     ? QStringLiteral("Shift")
                         : mod == DrawModifier::control ? QStringLiteral("Ctrl")
                                                        : QStringLiteral("Super");
    tip += mark + QStringLiteral(" + move draws, ") + mark + QStringLiteral(" + drag boxes (each one a frame), ");
  }
  const auto kesp = Shortcuts::shared().shortcut(ShortcutAction::kesp);
  tip += QStringLiteral("then ") + (kesp ? kesp->label() : QStringLiteral("tap Ctrl")) +
         QStringLiteral(" or Finish (up to 10 min). The transcript and keyframes come into the kesp");
  return tip;
}

}  // namespace

QLabel* makeLabel(const QString& text, const QFont& font, const Theme::DynamicColor& color, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  setLabelColor(l, color);
  // Gives the label a real size from the start, since it sits in no Qt layout.
  l->adjustSize();
  return l;
}

void setLabelColor(QLabel* l, const QColor& color) {
  QPalette pal = l->palette();
  // WindowText is the palette role a QLabel draws its text with.
  pal.setColor(QPalette::WindowText, color);
  l->setPalette(pal);
}

NotePanel::NotePanel(QPointF at, const QString& infoText, std::optional<std::pair<bool, bool>> perms, bool clip,
                     bool shotWithoutPerm) {
  // The order matters: layout() needs the controls that build() makes, and the filter goes on last
  // so that eventFilter() isn't called for a half-built panel.
  build(infoText, perms, clip, shotWithoutPerm);
  renderTags();
  layout();
  place(at);
  qApp->installEventFilter(this);
  monitoring_ = true;
}

NotePanel::~NotePanel() {
  // The filter goes before the panel, because deleting widgets sends events and eventFilter()
  // reads `panel`. Stopping a recording and removing the unsent folder belong to close(), not
  // here.
  if (monitoring_) qApp->removeEventFilter(this);
  // The window has no parent, so it is owned here; the controls inside go with it.
  delete panel;
}

void NotePanel::build(const QString& infoText, std::optional<std::pair<bool, bool>> perms, bool clip,
                      bool shotWithoutPerm) {
  Defaults& defaults = Defaults::standard();
  hintColor_ = Theme::red;
  // A default that can be called at once, so the function is never empty before the owner sets its
  // own.
  canSend = [] { return false; };  // the shell says when an account can send reports

  panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  panel->setObjectName(QStringLiteral("NotePanel"));
  panel->setWindowTitle(QStringLiteral("ostrevin kesp"));
  panel->setAttribute(Qt::WA_TranslucentBackground);
  // Without a compositing manager the clear corners would show black.
  keepRounded(panel, kPanelCorner, Theme::box);
  panel->setAttribute(Qt::WA_ShowWithoutActivating, false);
  panel->setAccessibleName(QStringLiteral("Kesp"));
  panel->resize(NoteRules::kPanelWidth, 250);

  // The height of 250 is only a start; the constructor calls layout() once all the parts exist.
  root = new Box(QRect(0, 0, NoteRules::kPanelWidth, 250), Theme::box, Theme::line2, kPanelCorner, panel);

  projectChip = new ProjectChip(root);
  projectChip->setToolTip(QStringLiteral("Pick the project"));
  // The callbacks hold this guarded pointer, so one that fires after the NotePanel is gone does
  // nothing.
  QPointer<NotePanel> weak(this);
  projectChip->onClick = [weak] {
    if (weak) weak->openProjectMenu();
  };

  infoText_ = infoText;
  info = makeLabel(infoText, Theme::monospacedFont(11), Theme::dim, root);
  info->setAccessibleName(QStringLiteral("Pointed at"));

  textBox = new Box(QRect(0, 0, NoteRules::kContentWidth, NoteRules::kTextHeight), Theme::bg, Theme::line2, 6, root);
  text = new NoteTextView(textBox);
  text->setFont(Theme::font(14));
  text->setFrameShape(QFrame::NoFrame);
  text->setUndoRedoEnabled(true);
  text->setAccessibleName(QStringLiteral("Kesp text"));
  text->document()->setDocumentMargin(7);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  {
    // The field paints no background, so the fill and border of textBox show around and behind the
    // text.
    QPalette pal = text->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, Theme::ink);
    pal.setColor(QPalette::Highlight, Theme::selection);
    pal.setColor(QPalette::HighlightedText, Theme::ink);
    text->setPalette(pal);
    text->viewport()->setAutoFillBackground(false);
  }
  connect(text, &QPlainTextEdit::textChanged, this, [weak] {
    if (weak) weak->textDidChange();
  });
  text->onSubmit = [weak] {
    if (weak) weak->save(false);
  };
  text->onCancelOperation = [weak] {
    if (weak) weak->escape();
  };

  hint = makeLabel(QString(), Theme::font(12), Theme::red, root);
  hint->setAccessibleName(QStringLiteral("Hint"));

  shotToggle = new Toggle(QStringLiteral("Screenshot"), defaults.boolean(kWithShot), std::nullopt, root);
  shotToggle->setToolTip(QStringLiteral("Attach the window screenshot"));
  // A click on the toggle is stored at once and so becomes the start value of the next panel,
  // whether this note is saved or cancelled.
  shotToggle->onChange = [](bool on) { Defaults::standard().set(kWithShot, on); };
  ctxToggle = new Toggle(QStringLiteral("Context"), defaults.boolean(kWithContext), std::nullopt, root);
  ctxToggle->setToolTip(QStringLiteral("Attach the app, window, element and url"));
  ctxToggle->onChange = [](bool on) { Defaults::standard().set(kWithContext, on); };

  saveButton = new ActionButton(QStringLiteral("Save"), true, [weak] {
    if (weak) weak->save(false);
  }, root);
  saveButton->setToolTip(QStringLiteral("Enter"));
  cancelButton = new ActionButton(QStringLiteral("Cancel"), false, [weak] {
    if (weak) weak->cancel();
  }, root);
  cancelButton->setToolTip(QStringLiteral("Esc"));

  hasReplayClip_ = clip;
  // With no stored choice the clip counts as wanted; it stays off only after the user has unticked
  // it.
  clipToggle = new Toggle(QStringLiteral("Clip"), defaults.optBool(kWithClip).value_or(true), std::nullopt, root);
  clipToggle->setToolTip(QStringLiteral("Attach the last 10 seconds before the kesp (Replay keeps them)"));
  clipToggle->onChange = [](bool on) { Defaults::standard().set(kWithClip, on); };

  recordButton = new ActionButton(QStringLiteral("Record"), false, [weak] {
    if (weak) weak->startTalk();
  }, root);
  recordButton->setRecKey(QString());
  recordButton->setToolTip(recordTooltip());

  talkScroll_ = new QScrollArea(root);
  talkScroll_->setFrameShape(QFrame::NoFrame);
  talkScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  talkScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  talkScroll_->viewport()->setAutoFillBackground(false);
  talkStrip = new TalkStrip;
  talkStrip->setAutoFillBackground(false);
  // The scroll area takes ownership of the strip, which was made without a parent.
  talkScroll_->setWidget(talkStrip);
  // The strip keeps the size given to it instead of being stretched to the viewport, which is what
  // lets it grow taller and scroll.
  talkScroll_->setWidgetResizable(false);
  talkScroll_->hide();

  keepToggle = new Toggle(QStringLiteral("Keep going"), defaults.boolean(kKeepGoing), std::nullopt, root);
  keepToggle->setToolTip(QStringLiteral("After Save, point at the next thing right away (Esc stops)"));
  keepToggle->onChange = [](bool on) { Defaults::standard().set(kKeepGoing, on); };

  prioChip = new PrioChip(root);
  prioChip->setToolTip(QStringLiteral("Priority (optional)"));
  prioChip->onClick = [weak] {
    if (weak) weak->openPriorityMenu();
  };
  statusChip = new StatusChip(root);
  statusChip->setToolTip(QStringLiteral("Save directly to Backlog instead of Todo (Ctrl+B)"));
  statusChip->onClick = [weak] {
    if (weak) weak->toggleBacklog();
  };
  attachChip = new AttachChip(root);
  attachChip->setToolTip(QStringLiteral("Attach this capture to an existing kesp"));
  attachChip->onClick = [weak] {
    if (weak) weak->openAttachMenu();
  };
  // Set through the setters rather than left at the members' defaults, so the chips get their
  // proper widths before the first layout().
  setPriority(0);
  setStatus(QStringLiteral("todo"));
  setAttach(std::nullopt);

  // A child of textBox, unlike the other controls, so its position counts from the text field's
  // corner.
  reportLink = new TextLink(QStringLiteral("Report this kesp box"), textBox);
  reportLink->setToolTip(QStringLiteral(
      "Something wrong with this kesp box itself? Tell the ostrevin team (with a screenshot of it). Right click to hide"));
  reportLink->onClick = [weak] {
    if (weak) weak->pressReportLink();
  };
  reportLink->onRightClick = [weak](QMouseEvent*) {
    if (weak) weak->reportLinkMenu();
  };
  reportBack = new ActionButton(QStringLiteral("Back"), false, [weak] {
    if (weak) weak->leaveReport();
  }, root);
  reportBack->setToolTip(QStringLiteral("Back to your kesp (Esc)"));
  reportTitle = makeLabel(QStringLiteral("Reporting this kesp box to the ostrevin team"), Theme::font(12, QFont::Medium),
                          Theme::ink, root);

  confirmBox = new Box(QRect(0, 0, NoteRules::kContentWidth, 70), Theme::card, Theme::line, 6, root);
  confirmLabel = makeLabel(NoteRules::kReportGoesConfirm, Theme::font(12), Theme::ink, confirmBox);
  confirmSkip = new Toggle(QStringLiteral("Don't show this again"), false, std::nullopt, confirmBox);
  confirmBack = new ActionButton(QStringLiteral("Back"), false, [weak] {
    if (weak) weak->confirmBackPressed();
  }, confirmBox);
  confirmBack->setToolTip(QStringLiteral("Esc: back to the kesp"));
  confirmSend = new ActionButton(QStringLiteral("Send"), true, [weak] {
    if (weak) weak->confirmSendPressed();
  }, confirmBox);
  confirmSend->setToolTip(QStringLiteral("Enter"));
  confirmBox->hide();

  // Permissions: asked now unless the owner knows them.
  const bool screen = perms ? perms->first : platform::screenRecordingGranted();
  // With `perms` given, the platform isn't asked at all.
  const bool access = perms ? perms->second : platform::accessibilityGranted();
  // Without screen capture there is no recording in any case, but the toggles depend on what the
  // caller already holds. With perms {false, true}, a clip and no shot, the panel shows the screen
  // notice, Screenshot is unavailable, Clip stays usable and canRecord_ is false. With
  // `shotWithoutPerm` the notice is left out too.
  if (!screen) {
    if (!shotWithoutPerm) {
      notices_.push_back(Notice::screen());
      shotToggle->setUnavailable(kNeedsScreenRecording);
    }
    if (!clip) clipToggle->setUnavailable(kNeedsScreenRecording);
    canRecord_ = false;
  }
  if (!access) notices_.push_back(Notice::access());
  built_ = true;
}

// Installed on the application, so it sees the events of every object and has to pick out the
// panel's own. It returns false to let an event go on; only a key press that key() reports as
// handled is stopped.
bool NotePanel::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::Move && watched == panel && !closed_) {
    // One correction at most. Placed at 400, 300 and moved to 0, 0 within kPlaceSettle, the panel
    // goes back once; placeHeld_ then lets a second move stand, so the two don't push each other
    // back and forth.
    if (!placeHeld_ && panel->pos() != placedAt_ &&
        std::chrono::steady_clock::now() - placedWhen_ < kPlaceSettle) {
      // The window manager put the new panel where it likes: it belongs
      // beside what was pointed at.
      placeHeld_ = true;
      panel->move(placedAt_);
      return false;
    }
    // The user dragged the panel, or the desktop moved it.
    onFrameChange(panel->geometry());
    return false;
  }
  if (type == QEvent::MouseButtonRelease && !closed_ && panel && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == panel) {
    // Once the click has done its work (a link unfolded, a menu opened).
    const QPointer<NotePanel> weak(this);
    // Queued, because a filter runs before the widget gets the release: the focus can be judged
    // only after the click has been handled.
    QMetaObject::invokeMethod(
        this,
        [weak] {
          if (weak) weak->keepTextFocus();
        },
        Qt::QueuedConnection);
    return false;
  }
  if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress) return false;
  // Qt also passes key and mouse events through the QWindow behind the panel. That isn't a widget,
  // so this test keeps one press from being handled twice.
  if (closed_ || !panel || !watched->isWidgetType()) return false;
  auto* w = static_cast<QWidget*>(watched);
  if (w->window() != panel) return false;
  if (type == QEvent::KeyPress) {
    // A key climbs from the focused view through its parents; it is judged once.
    QWidget* focus = QApplication::focusWidget();
    // With the focus inside the panel, only the focused widget's event counts. With no focus
    // widget there, Qt delivers the key to the window itself, so the panel's event counts.
    if (focus && focus->window() == panel ? w != focus : w != panel) return false;
    auto* k = static_cast<QKeyEvent*>(event);
    const NoteRules::KeyPress press = translateKey(k->key(), k->modifiers(), k->isAutoRepeat(), k->text());
    // True stops the key here, before the text field sees it. The second argument tells key()
    // whether the note's text has the focus.
    return key(press, focus == text);
  }
  auto* m = static_cast<QMouseEvent*>(event);
  if (m->button() != Qt::LeftButton) return false;
  placeHeld_ = true;  // from now on a move is the person's
  // A click ends the keyboard's selection among the bottom controls.
  setFocusedBottomControl(nullptr);
  // The panel's own background moves it.
  if (w == root && panel->windowHandle()) panel->windowHandle()->startSystemMove();
  return false;
}

// Sets the tick from code without storing it as the user's choice: the callback that writes the
// default is taken out for the call and put back after it. An empty lambda stands in meanwhile,
// because a moved-from std::function has no reliable content to call.
void NotePanel::setClipTick(bool on) {
  auto change = std::move(clipToggle->onChange);
  clipToggle->onChange = [](bool) {};
  clipToggle->setOn(on);
  clipToggle->onChange = std::move(change);
}

// If the label holds something other than hintShown_, that text is the answer; if the two match,
// it is the message as showHint() stored it.
QString NotePanel::hintText() const { return hint->text() != hintShown_ ? hint->text() : hintText_; }

// Message, label and colour are all set before layout(), which then works with the new text.
void NotePanel::showHint(const QString& message, const QColor& color) {
  hintText_ = message;
  hint->setText(message);
  hintColor_ = color;
  setLabelColor(hint, color);
  layout();
}

// Goes through showHint(), so the stored message and the label empty together, the colour returns
// to the red that build() starts with, and the layout is redone.
void NotePanel::clearHint() { showHint(QString(), Theme::red); }

void NotePanel::makeKey() {
  if (!panel || closed_) return;
  panel->raise();
  panel->activateWindow();
}

void NotePanel::keepTextFocus() {
  // The call arrives queued, so the panel may have been closed or hidden since the click.
  if (closed_ || !panel || !panel->isVisible() || !text) return;
  QWidget* focus = QApplication::focusWidget();
  // A window the click opened (the frame viewer, a menu) keeps the keys it took.
  if (focus && focus->window() != panel) return;
  // Another field that takes typing, such as a transcript in the talk strip, keeps the focus.
  // After a click on a toggle or a chip, the keys go back to the note.
  if (focus && focus->testAttribute(Qt::WA_InputMethodEnabled)) return;
  text->setFocus(Qt::OtherFocusReason);
}

void NotePanel::focusText() {
  // The window is activated first, since a widget gets the keyboard only while its window is
  // active.
  makeKey();
  text->setFocus(Qt::OtherFocusReason);
}

// Brings the open note to the user instead of starting a second one. During a recording it does
// nothing, so the panel doesn't come up in the middle of it.
void NotePanel::revealOnCurrentScreen() {
  if (talkState.kind == TalkState::Kind::recording || closed_) return;
  const QPoint mouse = QCursor::pos();
  QScreen* under = QGuiApplication::screenAt(mouse);
  // Moved only when the pointer is on another screen; on the same one the panel stays where the
  // user put it. With no screen under the pointer it stays too.
  if (under && panel->screen() != under) place(mouse);
  panel->show();
  focusText();
  // A hint that is already there is kept, since it may say something the user still has to read.
  if (hintText().isEmpty())
    showHint(QStringLiteral("Finish this kesp or press Esc to cancel before starting a new one"), Theme::dim);
  root->border = Theme::accent;
  root->update();
  QPointer<NotePanel> weak(this);
  // The accent border is a short flash. The panel can close or be deleted before the timer fires,
  // so both are checked before root is touched.
  platform::Scheduler::shared().after(kRevealFlash, [weak] {
    if (!weak || weak->closed_) return;
    weak->root->border = Theme::line2;
    weak->root->update();
  });
}

void NotePanel::close() {
  // Set first, because the steps below can send events and run callbacks; those that check closed_
  // then leave the panel alone.
  closed_ = true;
  if (talkState.kind == TalkState::Kind::recording) {
    // The state is cleared before the recorder stops, so nothing that runs during the stop takes
    // the recording for a live one. The empty callback drops whatever result comes.
    talkState = TalkState::none();
    recorder->stop(true, [](std::optional<TalkResult>) {});
  }
  // The folder goes only with a finished talk that wasn't sent; a sent talk keeps its files.
  if (talk && !talkSent_ && talkDir) removeTalkFolder(*talkDir);
  if (monitoring_) {
    qApp->removeEventFilter(this);
    // Cleared so the destructor doesn't remove the filter a second time.
    monitoring_ = false;
  }
  if (pickRow) pickRow->closeBig();
  if (panel) panel->hide();
  // The frame viewer has a panel and an application-wide event monitor of its own, so it is closed
  // by its own call and not left to hiding this panel.
  if (talkStrip && talkStrip->viewer) talkStrip->viewer->close();
}
