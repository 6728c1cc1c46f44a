// Keys: the panel's key table, the Tab ring over tags and bottom controls,
// and the two-step Escape that protects a written kesp.
#include "notepanel/NotePanel.h"

#include "platform/MainQueue.h"

#include <QApplication>

using namespace NoteRules;

namespace {
// Turns key events into the panel's own KeyPress, asks decideKey what each one means in the
// panel's present state, and carries the answer out. The Tab ring stores no position of its own:
// it is read back from focusedBottomControl_, the lit plus chip and tag_. Escape shares escArmed_
// and hintBeforeEsc_ between the key path and a timer, so whichever disarms first puts the old
// hint back.
const QString kPlusFocusHint = QStringLiteral("Press Return to create a tag.");
}  // namespace

KeyPress NotePanel::translateKey(int qtKey, Qt::KeyboardModifiers mods, bool autoRepeat, const QString& typed) {
  KeyPress k;
  k.autoRepeat = autoRepeat;
  k.shift = mods & Qt::ShiftModifier;
  k.option = mods & Qt::AltModifier;
  // The editing shortcuts answer to Super (the desktop's Command) and to
  // Control, as every Linux text field does.
  k.command = (mods & Qt::MetaModifier) || (mods & Qt::ControlModifier);
  // Control is already folded into command above, so it is not reported a second time as a
  // modifier of its own.
  k.control = false;
  switch (qtKey) {
    case Qt::Key_Return: k.key = Key::returnKey; break;
    case Qt::Key_Enter: k.key = Key::enter; break;
    case Qt::Key_Escape: k.key = Key::escape; break;
    case Qt::Key_Tab: k.key = Key::tab; break;
    // Qt sends Shift+Tab as a key of its own. It becomes a plain tab with shift set, so the
    // decision has one key to look at for both directions.
    case Qt::Key_Backtab:
      k.key = Key::tab;
      k.shift = true;
      break;
    case Qt::Key_Space: k.key = Key::space; break;
    default:
      // Letters are lower case whatever Shift says: Key_C is Key_A + 2, which gives 'a' + 2 = 'c'.
      // A key outside A to Z, as on a Cyrillic layout, falls back to the character it typed.
      if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        k.key = Key::letter;
        k.letter = QChar('a' + (qtKey - Qt::Key_A));
      } else if (typed.size() == 1 && typed[0].isLetter()) {
        k.key = Key::letter;
        k.letter = typed[0].toLower();
      }
  }
  return k;
}

// The order is the ring's order, and an index into this list is what RingStop::control holds.
// Hidden and disabled controls are included; cycleKespControls filters them.
std::vector<Control*> NotePanel::bottomControls() const {
  return {shotToggle, ctxToggle, clipToggle, recordButton, keepToggle, cancelButton, saveButton};
}

// Keeps at most one control lit: the old one is switched off before the new one is switched on.
// Null just clears the focus.
void NotePanel::setFocusedBottomControl(Control* c) {
  if (focusedBottomControl_ == c) return;
  if (focusedBottomControl_) focusedBottomControl_->setKeyboardFocused(false);
  focusedBottomControl_ = c;
  if (c) c->setKeyboardFocused(true);
}

// Returns true when the press is used up and false when the focused widget should have it. The
// state is collected before anything changes, so decideKey still sees a focus that its own answer
// then clears.
bool NotePanel::key(const KeyPress& press, bool textHasFocus) {
  KeyState state;
  state.confirming = confirming_;
  state.projectNameOpen = projNameField != nullptr;
  state.tagFieldOpen = tagField != nullptr;
  state.textHasFocus = textHasFocus;
  state.controlFocused = focusedBottomControl_ != nullptr;
  // A control can be hidden or disabled after it got the focus, so having a focused control and
  // being able to press it are two separate answers.
  state.focusedControlUsable =
      focusedBottomControl_ && !focusedBottomControl_->isHidden() && focusedBottomControl_->axEnabled();
  state.plusLit = plusChip && plusChip->on();
  state.escArmed = escArmed_.has_value();
  state.reportingBox = reportingBox_;
  state.attaching = attachTo_.has_value();
  const KeyDecision d = decideKey(press, state);
  // Both flags are applied whatever the action is, pass included, and before it runs.
  if (d.clearFocus) setFocusedBottomControl(nullptr);
  if (d.disarm) disarmEscape();
  // The editing actions go to the note's text or to whichever line edit has the focus. With
  // neither focused they do nothing, but the press still counts as handled.
  QWidget* focus = QApplication::focusWidget();
  auto* line = qobject_cast<QLineEdit*>(focus);
  switch (d.action) {
    case KeyAction::pass: return false;
    case KeyAction::swallow: return true;
    case KeyAction::confirmSend: confirmSendPressed(); return true;
    case KeyAction::confirmBack: confirmBackPressed(); return true;
    case KeyAction::flipConfirmSkip: confirmSkip->setOn(!confirmSkip->on()); return true;
    case KeyAction::endNewProject: endNewProject(); return true;
    case KeyAction::commitNewProject: commitNewProject(); return true;
    case KeyAction::endAddTag: endAddTag(); return true;
    case KeyAction::commitAddTag: commitAddTag(); return true;
    case KeyAction::cycleForward: cycleKespControls(false); return true;
    case KeyAction::cycleBackward: cycleKespControls(true); return true;
    case KeyAction::activateControl:
      if (Control* c = focusedBottomControl_) c->onClick();
      return true;
    case KeyAction::unlightPlus: plusFocusReset(); layout(); return true;
    case KeyAction::startAddTag: startAddTag(); return true;
    case KeyAction::escape: escape(); return true;
    case KeyAction::save: save(false); return true;
    case KeyAction::toggleBacklog: toggleBacklog(); return true;
    case KeyAction::copy:
      if (focus == text) text->copy();
      else if (line) line->copy();
      return true;
    case KeyAction::paste:
      if (focus == text) text->pasteFromClipboard();
      else if (line) line->paste();
      return true;
    case KeyAction::cut:
      if (focus == text) text->cut();
      else if (line) line->cut();
      return true;
    case KeyAction::selectAll:
      if (focus == text) text->selectAll();
      else if (line) line->selectAll();
      return true;
    case KeyAction::undo:
      if (focus == text) text->undo();
      else if (line) line->undo();
      return true;
    case KeyAction::redo:
      if (focus == text) text->redo();
      else if (line) line->redo();
      return true;
  }
  return false;
}

void NotePanel::cycleKespControls(bool backward) {
  const std::vector<Control*> controls = bottomControls();
  // Holds indexes into controls, not positions among the usable ones: with the first toggle hidden
  // the list starts at 1. That is why stop.control can index controls directly below.
  std::vector<int> usable;
  for (int i = 0; i < static_cast<int>(controls.size()); ++i)
    if (!controls[i]->isHidden() && controls[i]->axEnabled()) usable.push_back(i);
  const QStringList tags = projectTagList();
  const std::vector<RingStop> stops = ringStops(tags, project_.has_value(), usable);
  if (stops.empty()) return;
  // A focused control wins over the lit plus chip, and that over the chosen tag. A tag the project
  // no longer lists gives no position.
  std::optional<RingStop> current;
  for (int i = 0; i < static_cast<int>(controls.size()); ++i)
    if (controls[i] == focusedBottomControl_) current = RingStop{RingStop::Kind::control, {}, i};
  if (!current && plusChip && plusChip->on()) current = RingStop{RingStop::Kind::plus, {}, 0};
  if (!current && !tag_.isEmpty() && tags.contains(tag_)) current = RingStop{RingStop::Kind::tag, tag_, 0};
  const auto next = nextStop(stops, current, backward);
  if (!next) return;
  // Cleared before the switch, so that moving on to a tag or the plus chip leaves no control lit.
  setFocusedBottomControl(nullptr);
  const RingStop& stop = stops[*next];
  switch (stop.kind) {
    case RingStop::Kind::tag: selectTag(stop.tag); break;
    case RingStop::Kind::plus:
      // tag_ is not touched here. The next Tab still starts from the plus chip, because the lit
      // chip is looked at before tag_.
      plusChip->setOn(true);
      for (Chip* c : chips) c->setOn(false);
      showHint(kPlusFocusHint, Theme::dim);
      break;
    case RingStop::Kind::control:
      plusFocusReset();
      setFocusedBottomControl(controls[static_cast<std::size_t>(stop.control)]);
      break;
  }
}

// Closes at once when there is nothing written to lose (blank text and no talk), or while
// confirming, reporting or saving. Otherwise the first press only arms, and a second one within
// kEscapeWindow cancels.
void NotePanel::escape() {
  if (confirming_ || beforeReport_ || saving) {
    cancel();
    return;
  }
  if (text->string().trimmed().isEmpty() && talkState.kind == TalkState::Kind::none) {
    cancel();
    return;
  }
  platform::Scheduler& clock = platform::Scheduler::shared();
  const auto now = clock.now();
  if (escArmed_ && now - *escArmed_ < kEscapeWindow) {
    escArmed_.reset();
    cancel();
    return;
  }
  escArmed_ = now;
  // Kept so that disarmEscape can put back what the warning replaces.
  hintBeforeEsc_ = std::make_pair(hintText(), hintColor_.isValid() ? hintColor_ : QColor(Theme::dim));
  showHint(talkState.kind == TalkState::Kind::none
               ? QStringLiteral("Esc again to throw away this kesp")
               : QStringLiteral("Esc again to throw away this kesp and its recording"),
           Theme::red);
  QPointer<NotePanel> weak(this);
  const auto armedAt = now;
  clock.after(kEscapeWindow, [weak, armedAt] {
    // The timer is not called off when a key disarms earlier, so it compares arming times. Armed,
    // disarmed by a letter, then armed again: the first timer finds a newer time and leaves the
    // second warning alone.
    if (weak && weak->escArmed_ == armedAt) weak->disarmEscape();
  });
}

void NotePanel::disarmEscape() {
  escArmed_.reset();
  if (hintBeforeEsc_) {
    // Copied out before the reset, since the optional's contents are gone by the time showHint
    // runs.
    const auto [t, c] = *hintBeforeEsc_;
    hintBeforeEsc_.reset();
    showHint(t, c);
  }
  hintBeforeEsc_.reset();
}
