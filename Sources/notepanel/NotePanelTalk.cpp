// The panel's side of a talk: starting one from the Record button, taking
// over and stopping the recording, its messages, and the finished talk in
// the strip and the clip switch.
#include "notepanel/NotePanel.h"

#include "talk/TalkFolder.h"
#include "notepanel/TalkStrip.h"
#include "platform/Permissions.h"
#include "ui/PermissionHelper.h"
#include "ui/SettingsPage.h"

#include <chrono>
#include <cmath>

namespace {

// Wall-clock time in milliseconds since the epoch; talkRecording stamps the start of a recording
// with it.
std::chrono::milliseconds talkNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
}

NotePanel::TalkState talkRecording() { return {NotePanel::TalkState::Kind::recording, talkNow()}; }

}  // namespace

// Rounds to whole seconds before splitting, so minutes and seconds can't disagree: 59.5 becomes 60
// and reads "Recording 1:00", and 125.4 reads "Recording 2:05".
QString NotePanel::talkSwitchTitle(double seconds) {
  const long long whole = std::llround(seconds);  // halves away from zero
  return QStringLiteral("Recording ") + QString::number(whole / 60) + QLatin1Char(':') +
         QString::asprintf("%02d", int(whole % 60));
}

// Each check returns before the state changes, so a refused start leaves the panel open and ready
// for another try. Once they have passed, the panel hides itself and hands over through onRecord.
void NotePanel::startTalk() {
  if (talkState.kind != TalkState::Kind::none || closed_ || confirming_) return;
  if (!platform::screenRecordingGranted()) {
    showHint(kRecordingNeedsScreen, Theme::red);
    askPermission(SettingsPage::screenCapture);
    return;
  }
  if (recorder->busy()) {
    showHint(kAnotherRecording, Theme::red);
    return;
  }
  // The state is set before onRecord runs, so a repeated start meets the first guard and a
  // stopTalk from within the callback finds a recording to stop.
  talkState = talkRecording();
  if (!hintText().isEmpty()) {
    hintText_.clear();
    hint->setText(QString());
  }
  panel->hide();
  onRecord();
}

// Works only from the recording state and leaves it at once, so a second stop does nothing. With
// keep the talk goes to making until talkDone gets the result; without it the state returns to
// none and the result is ignored.
void NotePanel::stopTalk(bool keep) {
  if (talkState.kind != TalkState::Kind::recording) return;
  talkState = keep ? TalkState{TalkState::Kind::making, std::nullopt} : TalkState::none();
  if (!closed_) {
    layout();
    panel->show();
    focusText();
  }
  if (!keep) {
    recorder->stop(true, [](std::optional<TalkResult>) {});
    return;
  }
  layout();
  // The recorder may answer after the panel is gone, so the callback holds a weak pointer and not
  // this.
  QPointer<NotePanel> weak(this);
  recorder->stop(false, [weak](std::optional<TalkResult> result) {
    if (weak && !weak->closed_) {
      weak->talkDone(std::move(result));
      return;
    }
    // Nobody will show or send this talk.
    if (result) removeTalkFolder(result->dir);
  });
}

// The message handler is handed over before the stop, so that what the recorder reports while it
// finishes reaches talkMessage.
void NotePanel::finishTalk() {
  QPointer<NotePanel> weak(this);
  recorder->takeOver([weak](const QString& text, bool failed) {
    if (weak) weak->talkMessage(text, failed);
  });
  stopTalk(true);
}

// Takes on a recording that this panel did not start. The state has to be recording first, since
// stopTalk returns from any other.
void NotePanel::adoptTalk() {
  if (talkState.kind != TalkState::Kind::none || closed_) return;
  talkState = talkRecording();
  finishTalk();
}

void NotePanel::talkMessage(const QString& message, bool failed) {
  if (closed_) return;
  // A failure while recording ends the talk here and brings back the panel that startTalk hid. In
  // the making state the message is just shown, and talkDone settles the state.
  if (failed && talkState.kind == TalkState::Kind::recording) {
    talkState = TalkState::none();
    layout();
    panel->show();
    focusText();
  }
  showHint(message, failed ? QColor(Theme::red) : QColor(Theme::dim));
}

void NotePanel::talkDone(std::optional<TalkResult> result) {
  if (!result) {
    talkState = TalkState::none();
    // A hint already on show, such as a failure message from talkMessage, says more than the
    // general one and is kept.
    if (hintText().isEmpty()) showHint(kNotKept, Theme::red);
    layout();
    return;
  }
  // The folder is copied out before the next line moves the result away.
  talkDir = result->dir;
  talk = std::make_shared<TalkResult>(std::move(*result));
  talkLeft.clear();
  talkState = TalkState{TalkState::Kind::done, std::nullopt};

  if (talk->words == 0) {
    // Why there is no transcript, from what the desktop allows now.
    platform::Permissions& perms = platform::Permissions::shared();
    // With a voice but no words, either speech recognition is not granted or nothing was
    // understood. Without a voice, a missing microphone grant comes first, and the plain hint
    // gives way to one already showing.
    if (talk->voice) {
      if (!perms.granted(platform::Permission::speechRecognition)) addNotice(Notice::speech());
      else showHint(kNothingHeard, Theme::dim);
    } else if (!perms.granted(platform::Permission::microphone)) {
      addNotice(Notice::mic());
    } else if (hintText().isEmpty()) {
      showHint(kNoVoice, Theme::dim);
    }
  }

  talkStrip->set(*talk);
  QPointer<NotePanel> weak(this);
  talkStrip->onResize = [weak] {
    if (weak) weak->layout();
  };
  talkStrip->onEdit = [weak](int index, const QString& text) {
    if (weak) weak->editMoment(index, text);
  };

  clipToggle->setKeyHint(std::nullopt);
  clipToggle->setTitle(talkSwitchTitle(talk->seconds));
  clipToggle->setUnavailable(std::nullopt);
  clipToggle->setToolTip(kTalkVideoTip);
  setClipTick(true);

  layout();
  focusText();
}

// An index outside the moments is ignored. Typing the spoken words again clears the edit: for
// "blue button", the entry " blue button " is trimmed, matches and resets it. Other text is stored
// beside the spoken words, which stay unchanged.
void NotePanel::editMoment(int index, const QString& typed) {
  if (!talk || index < 0 || index >= static_cast<int>(talk->moments.size())) return;
  TalkMoment& m = talk->moments[static_cast<std::size_t>(index)];
  const QString text = typed.trimmed();
  if (text == m.said) m.edited.reset();
  else m.edited = text;
}
