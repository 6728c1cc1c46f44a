// Saving: the checks, the tag taken from the text, the confirmation of a
// report, and the one NoteInput handed to the owner.
#include "notepanel/NotePanel.h"

#include "platform/Defaults.h"
#include "talk/TalkResult.h"

using namespace NoteRules;

namespace {
const QString kSkipFeedbackSendWarning = QStringLiteral("skipFeedbackSendWarning");
const QString kWriteFirst = QStringLiteral("Write the kesp first");
const QString kLoadingProjects = QStringLiteral("Loading projects...");
const QString kPickProjectFirst = QStringLiteral("Pick a project first (click the project at the top)");
const QString kWaitForTalk = QStringLiteral("Wait a moment: the frames and transcript are being made");
const QString kSavingHint = QStringLiteral("Saving...");

bool switchOn(const Toggle* t) { return t->on() && !t->unavailable(); }
}  // namespace

void NotePanel::save(bool confirmed) {
  if (saving) return;
  if (confirming_) {
    confirmSendPressed();
    return;
  }
  const QString trimmed = text->string().trimmed();
  const bool making = talkState.kind == TalkState::Kind::making;
  if (trimmed.isEmpty() && !talk && !making && !attachTo_) {
    showHint(kWriteFirst, Theme::red);
    focusText();
    return;
  }
  if (savingTags_) {
    // Carried out once the board has answered the tag change in flight.
    pendingSaveAfterTags_ = true;
    pendingConfirmed_ = pendingConfirmed_.value_or(false) || confirmed;
    return;
  }
  if (projects_.empty()) {
    showHint(kLoadingProjects, Theme::dim);
    onReload();
    return;
  }
  const QStringList textTags = hashTags(trimmed);
  const QStringList known = projectTagList();
  if (tag_.isEmpty()) {
    for (const QString& t : textTags)
      if (known.contains(t)) {
        selectTag(t);
        break;
      }
  }
  if (tag_.isEmpty() && project_ && !reportingBox_ && !textTags.isEmpty()) {
    const QString fresh = textTags.first();
    const Project* p = findProject(projects_, project_);
    if (!p || !p->tags || p->tags->size() < kMaxProjectTags) {
      showHint(QStringLiteral("Adding the tag #") + fresh + QStringLiteral("..."), Theme::dim);
      QStringList list = known;
      list.append(fresh);
      QPointer<NotePanel> weak(this);
      saveTags(list, fresh, [weak, confirmed] {
        if (weak) weak->save(confirmed);
      });
      return;
    }
  }
  QStringList problems;
  if (!project_) problems.append(kPickProjectFirst);
  if (making) problems.prepend(kWaitForTalk);
  if (!problems.isEmpty()) {
    showHint(problems.join(QStringLiteral(" \u00B7 ")), Theme::red);
    return;
  }
  if (*project_ == kFeedbackProject && !confirmed && !Defaults::standard().boolean(kSkipFeedbackSendWarning)) {
    startConfirm();
    return;
  }
  saving = true;
  talkSent_ = talk != nullptr;

  NoteInput input;
  input.project = *project_;
  if (const Project* p = findProject(projects_, project_)) input.projectName = p->name;
  input.text = trimmed;
  input.tag = tag_;
  input.shot = switchOn(shotToggle);
  input.context = switchOn(ctxToggle);
  input.clip = switchOn(clipToggle) && (hasReplayClip_ || talk);
  input.priority = priority_;
  input.status = attachTo_ ? QStringLiteral("todo") : status_;
  input.attachTo = attachTo_;
  if (*project_ == kFeedbackProject) input.report = reportInfo;
  // Encoded with the body, away from the main thread.
  input.pastedPictures = text->pastedPictures();
  input.talk = talk;
  if (talk) {
    // The save works on a copy that knows which moments were left out; the
    // frames it keeps are those of every other moment.
    auto sent = std::make_shared<TalkResult>(*talk);
    sent->left = QSet<int>(talkLeft.begin(), talkLeft.end());
    input.talkKeep = sent->keptFrames();
    input.talkLeft.assign(talkLeft.begin(), talkLeft.end());
    if (input.text.isEmpty()) input.text = sent->title;
    input.talk = std::move(sent);
  }
  onSave(input);
  // Said once the kesp is handed over: the owner mostly closes the panel
  // there and then, and laying a closed panel out again for a line no one
  // sees held the save back by milliseconds.
  if (closed_) {
    hintText_ = kSavingHint;
    hintColor_ = Theme::dim;
  } else {
    showHint(kSavingHint, Theme::dim);
  }
}

void NotePanel::startConfirm() {
  confirming_ = true;
  // What happens to the report, said before it is saved.
  confirmLabel->setText(canSend && canSend() ? kReportGoesConfirm : kReportStaysConfirm);
  confirmSkip->setOn(false);
  text->setReadOnly(true);
  if (!hintText().isEmpty()) {
    hintText_.clear();
    hint->setText(QString());
  }
  layout();
  makeKey();
}

void NotePanel::confirmSendPressed() {
  if (confirmSkip->on()) Defaults::standard().set(kSkipFeedbackSendWarning, true);
  confirming_ = false;
  text->setReadOnly(false);
  layout();
  save(true);
}

void NotePanel::confirmBackPressed() {
  confirming_ = false;
  text->setReadOnly(false);
  layout();
  focusText();
}

void NotePanel::cancel() {
  if (confirming_) {
    confirmBackPressed();
    return;
  }
  if (beforeReport_) {
    leaveReport();
    return;
  }
  onCancel();
}
