// Where every row of the note panel goes, and where the panel goes on screen.
#include "notepanel/NotePanel.h"

#include "boardhost/Report.h"
#include "notepanel/NotePanelGeometry.h"
#include "notepanel/TalkStrip.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

using namespace NoteRules;

namespace {

// Measures the panel's views, hands the sizes to the plain functions in NoteGeometry and moves the
// views to the answers. A running top edge passes down through the picked element and the talk
// strip; column places what is below and returns the panel's height. The panel is then resized and
// kept on its screen, with a second pass when the strip makes it too high. Placing the panel near
// a point is separate and uses the height the last layout gave it. The screen list starts with the
// primary one.
std::vector<ScreenArea> screenAreas() {
  std::vector<ScreenArea> areas;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) areas.push_back({primary->geometry(), primary->availableGeometry()});
  for (QScreen* s : QGuiApplication::screens())
    if (s != primary) areas.push_back({s->geometry(), s->availableGeometry()});
  return areas;
}

}  // namespace

// The screen under the point wins, then the panel's own, then the primary one. With no screen at
// all the rectangle is empty, which layout checks by its height.
QRect NotePanel::screenVisibleFor(QPoint at) const {
  QScreen* s = panel && panel->screen() ? panel->screen() : QGuiApplication::primaryScreen();
  if (QScreen* under = QGuiApplication::screenAt(at)) s = under;
  return s ? s->availableGeometry() : QRect();
}

void NotePanel::place(QPointF near) {
  const auto screen = screenAt(near, screenAreas());
  if (!screen) return;
  const QPointF origin = placeNear(near, screen->visible, panel->height());
  // Recorded before the move, so whatever runs during move() already finds the new place. Halves
  // round away from zero: 100.5 becomes 101.
  placedAt_ = QPoint(static_cast<int>(std::lround(origin.x())), static_cast<int>(std::lround(origin.y())));
  placedWhen_ = std::chrono::steady_clock::now();
  placeHeld_ = false;
  panel->move(placedAt_);
}

// Places everything again from the present state, so a change sets its fields first and then calls
// this. It does nothing until the panel is built. The steps run from top to bottom because each
// one needs the edge left by the one before.
void NotePanel::layout() {
  if (!panel || !built_) return;
  using namespace NoteGeometry;
  // 1. The top row.
  reportTitle->adjustSize();
  // The values are matched by position, four flags and then seven sizes. Two of the same type
  // swapped would still compile.
  const TopRow top = topRow({attachTo_.has_value(), reportingBox_, project_.has_value(), projNameBox != nullptr,
                             prioChip->size(), statusChip->size(), attachChip->size(), projectChip->size(),
                             reportBack->size(), reportTitle->size()});
  // The pairs refer into `top`, which must outlive the loop.
  const std::pair<Control*, const std::optional<QPoint>&> chipsAt[] = {
      {prioChip, top.prio}, {statusChip, top.status}, {attachChip, top.attach}};
  for (const auto& [chip, at] : chipsAt) {
    chip->setVisible(at.has_value());
    if (at) chip->move(*at);
  }
  projectChip->setVisible(top.projectShown);
  reportBack->setVisible(top.reportBack.has_value());
  reportTitle->setVisible(top.reportTitle.has_value());
  if (top.reportBack) reportBack->move(*top.reportBack);
  if (top.reportTitle) reportTitle->setGeometry(*top.reportTitle);
  projectChip->move(top.project);
  // A long line keeps the application and the start of the window's title,
  // where a page names itself; the whole line is the tooltip.
  info->setText(NoteRules::infoShown(infoText_, QFontMetricsF(info->font()), top.infoWidth));
  info->setToolTip(info->text() == infoText_ ? QString() : infoText_);
  // Only the height of this measurement is used; the left edge and width come from the top row.
  info->adjustSize();
  info->setGeometry(top.infoFrame(info->height()));
  info->setVisible(top.infoShown);
  if (top.nameBox) projNameBox->setGeometry(*top.nameBox);

  // 2. The text.
  const bool link = showReportLink();
  const TextArea area = textArea(link, reportLink->size());
  textBox->setGeometry(area.box);
  reportLink->setVisible(link);
  text->setGeometry(area.text);
  if (area.link) reportLink->move(*area.link);

  // 3. The talk strip: while the talk is made, and once it is there.
  const bool making = talkState.kind == TalkState::Kind::making;
  const bool stripShown = making || talk != nullptr;
  talkScroll_->setVisible(stripShown);
  // The rows are rebuilt only when the flag flips, not on each pass.
  if (making != talkStrip->making && (making || talk)) {
    talkStrip->making = making;
    talkStrip->showRows();
  }

  // 4, 5. The picked element.
  ColumnIn below;
  below.top = kBelowText;
  // Moves below.top down by the row's height and a gap when the row is shown, and leaves it alone
  // otherwise.
  layoutPickRow(below.top, stripShown);

  // 6. The strip, at most as high as the cap that lets the panel fit.
  if (stripShown) {
    // The scroll view places the strip itself, at its top while not scrolled.
    talkStrip->layoutThumbs(kContentWidth);
    const int s = talkStrip->height();
    const double c = stripCap_.value_or(s);
    // A cap never squeezes the strip below 80, and a shorter strip keeps its own height: 300 with
    // a cap of 120 gives 120, 300 with a cap of 50 gives 80, and 60 stays 60.
    const int v = std::min(s, static_cast<int>(std::max(c, 80.0)));
    talkScroll_->setGeometry(kMargin, below.top, kContentWidth, v);
    below.top += v + 10;
  }

  // 7. Notices.
  for (QWidget* v : noticeViews) v->deleteLater();
  noticeViews.clear();
  // A copy, so the notice about sending is worked out anew on each pass and never lands in
  // notices_.
  std::vector<Notice> shownNotices = notices_;
  if (project_ == kFeedbackProject && reportInfo && !(canSend && canSend())) {
    QPointer<NotePanel> weak(this);
    if (signedIn && signedIn())
      shownNotices.push_back({kReportStaysNotice, QString(), KespReport::kTurnOnReports, nullptr});
    else
      shownNotices.push_back({QStringLiteral("Saved on this computer: it will be sent once you sign in"),
                              QStringLiteral("Sign in"), QStringLiteral("nothing is sent before"), [weak] {
                                if (weak) weak->onSignIn();
                              }});
  }
  for (const Notice& n : shownNotices) {
    QWidget* row = noticeRow(n);
    row->setParent(root);
    // Qt hides a widget when its parent changes, so showing it has to come after setParent.
    row->show();
    noticeViews.push_back(row);
    below.noticeHeights.push_back(row->height());
  }

  // 8. What a report sends.
  if (project_ == kFeedbackProject && reportInfo) {
    // Made on first need, then kept and only hidden. If none could be made, no height is passed on
    // and the column leaves no room.
    if (!reportArea_) reportArea_ = makeReportArea();
    if (reportArea_) {
      reportArea_->setParent(root);
      reportArea_->show();
      below.reportAreaHeight = reportArea_->height();
    }
  } else if (reportArea_) {
    reportArea_->hide();
  }

  // 9. The tags.
  std::vector<QWidget*> tagViews(chips.begin(), chips.end());
  tagViews.push_back(tagFieldBox ? static_cast<QWidget*>(tagFieldBox) : static_cast<QWidget*>(plusChip));
  // With the field open the plus chip is not among tagViews, so nothing further down would hide
  // it.
  if (tagFieldBox) plusChip->hide();
  for (QWidget* v : tagViews) below.tagWidths.push_back(v->width());

  // 10. The hint.
  if (hint->text() != hintShown_) hintText_ = hint->text();  // the owner wrote it
  hint->setVisible(!hintText_.isEmpty());
  // isHidden tells only whether the hint itself was hidden. isVisible would also be false while
  // the panel is not on screen yet, and the hint would get no room.
  if (!hint->isHidden()) {
    hint->setText(hint->fontMetrics().elidedText(hintText_, Qt::ElideRight, kContentWidth));
    hint->adjustSize();
    below.hintHeight = hint->height();
  }
  hintShown_ = hint->text();

  // 11 to 13. The confirmation, or the bottom row.
  below.confirming = confirming_;
  confirmLabel->adjustSize();
  below.confirmLabelHeight = confirmLabel->height();
  below.confirmBackWidth = confirmBack->width();
  below.hasTalk = talk != nullptr;
  below.canRecord = canRecord_;
  below.makingTalk = talkState.kind == TalkState::Kind::making;
  below.hasReplayClip = hasReplayClip_;
  below.shot = shotToggle->size();
  below.ctx = ctxToggle->size();
  below.clip = clipToggle->size();
  below.record = recordButton->size();
  below.keep = keepToggle->size();
  below.cancelWidth = cancelButton->width();
  const Column col = column(below);

  for (std::size_t i = 0; i < noticeViews.size(); ++i) noticeViews[i]->move(kMargin, col.noticeTops[i]);
  if (col.reportAreaTop) reportArea_->move(kMargin, *col.reportAreaTop);
  for (std::size_t i = 0; i < tagViews.size(); ++i) {
    tagViews[i]->setParent(root);
    tagViews[i]->move(col.tags.origins[i].toPoint());
    tagViews[i]->show();
  }
  if (col.hint) hint->setGeometry(*col.hint);

  confirmBox->setVisible(col.confirm.has_value());
  const std::pair<Control*, const std::optional<QPoint>&> bottomAt[] = {
      {shotToggle, col.shot}, {ctxToggle, col.ctx}, {clipToggle, col.clip}, {recordButton, col.record},
      {keepToggle, col.keep}};
  for (const auto& [c, at] : bottomAt) {
    c->setVisible(at.has_value());
    if (at) c->move(*at);
  }
  saveButton->setVisible(!confirming_);
  cancelButton->setVisible(!confirming_);
  const int h = col.height;
  // The confirmation changes only the panel's height: its corner stays, and the steps below that
  // shorten the strip and fit the panel to the screen are skipped.
  if (col.confirm) {
    confirmBox->setGeometry(col.confirm->box);
    confirmLabel->setGeometry(col.confirm->label);
    confirmSend->setGeometry(col.confirm->send);
    confirmBack->move(col.confirm->back);
    confirmSkip->move(col.confirm->skip);
    root->setGeometry(0, 0, kPanelWidth, h);
    if (panel->height() != h) panel->setGeometry(panel->x(), panel->y(), kPanelWidth, h);
    root->update();
    return;
  }
  saveButton->setGeometry(col.save);
  cancelButton->setGeometry(col.cancel);

  const QRect v = screenVisibleFor(panel->geometry().center());
  if (v.height() > 0 && h > v.height() - 16 && stripShown && !stripCap_) {
    // Too high for the screen: one more pass with the strip made shorter.
    stripCap_ = talkScroll_->height() - (h - (v.height() - 16));
    layout();
    stripCap_.reset();
    return;
  }
  root->setGeometry(0, 0, kPanelWidth, h);
  const double topEdge = fitTop(panel->y(), h, QRectF(v));
  const QRect frame(panel->x(), static_cast<int>(std::lround(topEdge)), kPanelWidth, h);
  // The owner hears of a frame only when it really changed. placedAt_ follows first, so it matches
  // the move the panel makes itself.
  if (frame != panel->geometry()) {
    placedAt_ = frame.topLeft();
    panel->setGeometry(frame);
    onFrameChange(frame);
  }
  root->update();
}
