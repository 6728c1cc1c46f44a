// Notices, and report mode: the panel turned into a report about itself.
#include "notepanel/NotePanel.h"

#include "notepanel/PickRow.h"
#include "platform/Defaults.h"

#include <QMenu>
#include <QPointer>

using namespace NoteRules;

namespace {
// Builds the notice rows, turns the panel into a report about itself and back, and handles the
// picked element's row. pressReportLink puts the kesp aside in beforeReport_ and calls the owner;
// becomeReport switches the panel over, and leaveReport restores what was put aside. While
// beforeReport_ is set, the link stays hidden and new info lines go to the saved draft.
const QString kHideReportBoxLink = QStringLiteral("hideReportBoxLink");
}  // namespace

NotePanel::ReportAreaMaker& NotePanel::reportAreaMaker() {
  static ReportAreaMaker maker;
  return maker;
}

// Null without report data or a maker; layout then leaves no room and asks again on its next pass.
// The callback lets the area ask for a new layout.
QWidget* NotePanel::makeReportArea() {
  if (!reportInfo || !reportAreaMaker()) return nullptr;
  QPointer<NotePanel> weak(this);
  QWidget* area = reportAreaMaker()(*reportInfo, kContentWidth, [weak] {
    if (weak) weak->layout();
  });
  if (area) area->setToolTip(QStringLiteral("What goes to the ostrevin team with this kesp: click to see it all"));
  return area;
}

void NotePanel::addNotice(const Notice& notice) {
  // The text alone identifies a notice, so the same text with another button or action does not
  // replace the first.
  for (const Notice& n : notices_)
    if (n.text == notice.text) return;
  notices_.push_back(notice);
  layout();
}

QWidget* NotePanel::noticeRow(const Notice& notice) {
  auto* row = new Box(QRect(0, 0, kContentWidth, 32), Theme::card, Theme::line, 6);
  QLabel* textLabel = makeLabel(notice.text, Theme::font(12), Theme::ink, row);
  QLabel* hintLabel = makeLabel(notice.hint, Theme::font(11), Theme::faint, row);
  // Copied into the button, because the notice passed in may not outlive the row: layout passes
  // entries of a local list.
  auto action = notice.action;
  auto* button = new ActionButton(notice.button, false, [action] { if (action) action(); }, row);
  button->resize(button->width() - 6, 22);
  // A notice with nothing to do shows no button.
  if (notice.button.isEmpty()) {
    button->hide();
    // Zero width as well as hidden, so the row's shape reserves no room for it.
    button->resize(0, 22);
  }
  const NoticeRowLayout shape = noticeRowLayout(textLabel->width(), button->width(), hintLabel->width());
  row->resize(kContentWidth, shape.height);
  auto* mark = new MarkView(Theme::Mark::warn, QRect(9, static_cast<int>(shape.centreY) - 5, 10, 10), row);
  (void)mark;
  textLabel->move(24, static_cast<int>(shape.centreY - textLabel->height() / 2.0));
  // The right edge stays at 587 whatever the width: a button 80 wide starts at 507.
  button->move(587 - button->width(), shape.twoLines ? 4 : 5);
  if (shape.twoLines) hintLabel->move(24, 30);
  else hintLabel->move(textLabel->x() + textLabel->width() + 10, (32 - hintLabel->height()) / 2);
  return row;
}

// Offered only when pressing it can lead to a report: the owner handles it, sending works, the
// feedback project is listed, and the panel is not on it already. A person can also have hidden it
// for good.
bool NotePanel::showReportLink() const {
  if (!onReportWindow || project_ == kFeedbackProject || beforeReport_) return false;
  if (Defaults::standard().boolean(kHideReportBoxLink)) return false;
  if (!(canSend && canSend())) return false;
  return findProject(projects_, kFeedbackProject) != nullptr;
}

void NotePanel::pressReportLink() {
  // A second press would overwrite the saved kesp with the report's own contents.
  if (beforeReport_ || !onReportWindow) return;
  Draft d;
  d.text = text->string();
  d.tag = tag_;
  d.priority = priority_;
  d.status = status_;
  d.attachTo = attachTo_;
  d.attachTitle = attachTitle_;
  d.project = project_;
  d.shot = shotToggle->on();
  d.ctx = ctxToggle->on();
  d.clip = clipToggle->on();
  d.info = infoText_;
  d.hint = hintText();
  d.hintColor = hintColor_.isValid() ? hintColor_ : QColor(Theme::red);
  beforeReport_ = d;
  // Goes up on entering and on leaving, so a number kept from before no longer matches.
  ++reportGen;
  onReportWindow();
}

void NotePanel::becomeReport(const QString& infoText) {
  // Set before chooseProject, whose layout already needs to know that the panel is reporting.
  reportingBox_ = true;
  infoText_ = infoText;
  info->setText(infoText);
  info->adjustSize();
  if (findProject(projects_, kFeedbackProject)) chooseProject(kFeedbackProject);
  else showHint(QStringLiteral("ostrevin feedback is not on this computer yet: try again in a moment"), Theme::red);
  layout();
  focusText();
}

void NotePanel::setInfo(const QString& infoText) {
  // The line belongs to the kesp put aside, so it waits there and appears on leaving.
  if (beforeReport_) {
    beforeReport_->info = infoText;
    return;
  }
  infoText_ = infoText;
  info->setText(infoText);
  info->adjustSize();
  layout();
}

void NotePanel::leaveReport() {
  if (!beforeReport_) return;
  if (confirming_) confirmBackPressed();
  const Draft d = *beforeReport_;
  // Cleared before the restoring steps, so the layouts they run see an ordinary panel again.
  beforeReport_.reset();
  reportingBox_ = false;
  ++reportGen;
  infoText_ = d.info;
  info->setText(d.info);
  info->adjustSize();
  text->setString(d.text);
  // The tags already in the restored text count as seen, not as newly typed.
  seenHashTags_ = hashTags(d.text);
  chooseProject(d.project);
  // Comes after chooseProject, which clears a tag its project lacks. The saved tag returns only if
  // the project still has it.
  tag_ = projectTagList().contains(d.tag) ? d.tag : QString();
  lightChipsForTag();
  setPriority(d.priority);
  setStatus(d.status);
  // Set along with the attachment, or the next chooseProject would take it for another project's
  // and drop it.
  attachProject_ = d.project;
  attachTitle_ = d.attachTitle;
  setAttach(d.attachTo);
  shotToggle->setOn(d.shot);
  ctxToggle->setOn(d.ctx);
  clipToggle->setOn(d.clip);
  onLeaveReport();
  // Late in the order, so the kesp's own hint replaces any that the steps above showed.
  showHint(d.hint, d.hintColor);
  focusText();
}

void NotePanel::reportLinkMenu() {
  QMenu menu;
  menu.setFont(Theme::font(13));
  QAction* hide = menu.addAction(QStringLiteral("Hide this link"));
  const QPointer<NotePanel> self(this);
  // The menu runs its own event loop, so the panel may be gone when it returns.
  if (menu.exec(QCursor::pos()) == hide && self) hideReportLink();
}

void NotePanel::hideReportLink() {
  Defaults::standard().set(kHideReportBoxLink, true);
  layout();
}

void NotePanel::layoutPickRow(int& y, bool stripShown) {
  if (!pickRow) return;
  // Gives way to the talk strip and to a report; `y` then stays where it was.
  const bool shown = !stripShown && !reportingBox_;
  pickRow->setVisible(shown);
  if (!shown) return;
  // Comes before the height is read, since the row's height depends on this width.
  pickRow->layout(kContentWidth);
  pickRow->move(kMargin, y);
  y += pickRow->height() + 10;
}

void NotePanel::showPick(const std::optional<QImage>& image, const QRectF& imageFrame, const Picked& pick) {
  if (pickRow) {
    pickRow->closeBig();
    pickRow->deleteLater();
    // Cleared at once, because the old row is only deleted later and layout must not place it.
    // With neither image nor element, taking the old row away is all that happens.
    pickRow = nullptr;
  }
  if (!image && !pick.element) {
    layout();
    return;
  }
  pickRow = new PickRow(image, imageFrame, pick, root);
  QPointer<NotePanel> weak(this);
  pickRow->onResize = [weak] {
    if (weak) weak->layout();
  };
  pickRow->show();
  layout();
}
