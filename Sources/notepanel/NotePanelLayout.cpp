// Where every row of the note panel goes, and where the panel goes on screen.
#include "notepanel/NotePanel.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

using namespace NoteRules;

namespace {

std::vector<ScreenArea> screenAreas() {
  std::vector<ScreenArea> areas;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) areas.push_back({primary->geometry(), primary->availableGeometry()});
  for (QScreen* s : QGuiApplication::screens())
    if (s != primary) areas.push_back({s->geometry(), s->availableGeometry()});
  return areas;
}

int centredTop(const QWidget* w) { return kTopRow + (kTopRowHeight - w->height()) / 2; }

}  // namespace

QRect NotePanel::screenVisibleFor(QPoint at) const {
  QScreen* s = panel && panel->screen() ? panel->screen() : QGuiApplication::primaryScreen();
  if (QScreen* under = QGuiApplication::screenAt(at)) s = under;
  return s ? s->availableGeometry() : QRect();
}

void NotePanel::place(QPointF near) {
  const auto screen = screenAt(near, screenAreas());
  if (!screen) return;
  const QPointF origin = placeNear(near, screen->visible, panel->height());
  placedAt_ = QPoint(static_cast<int>(std::lround(origin.x())), static_cast<int>(std::lround(origin.y())));
  placedWhen_ = std::chrono::steady_clock::now();
  placeHeld_ = false;
  panel->move(placedAt_);
}

void NotePanel::layout() {
  if (!panel || !built_) return;
  const bool attaching = attachTo_.has_value();
  // 1. The top row, from the right.
  prioChip->setVisible(!attaching);
  statusChip->setVisible(!attaching && !reportingBox_);
  attachChip->setVisible(!reportingBox_ && project_.has_value());
  int r = kRightEdge;
  for (Control* chip : {static_cast<Control*>(prioChip), static_cast<Control*>(statusChip),
                        static_cast<Control*>(attachChip)}) {
    if (chip->isHidden()) continue;
    chip->move(r - chip->width(), centredTop(chip));
    r = chip->x() - 6;
  }
  projectChip->setVisible(!reportingBox_);
  reportBack->setVisible(reportingBox_);
  reportTitle->setVisible(reportingBox_);
  if (reportingBox_) {
    reportBack->move(kMargin, kTopRow);
    const int x = reportBack->geometry().right() + 1 + 10;
    reportTitle->adjustSize();
    reportTitle->setGeometry(x, centredTop(reportTitle), std::max(r - 4 - x, 40), reportTitle->height());
  }
  projectChip->move(kMargin, kTopRow);
  {
    const int x = projectChip->x() + projectChip->width() + 10;
    const int w = std::max(r - 4 - x, 40);
    // A long line loses its middle, so both the application and the window show.
    info->setText(info->fontMetrics().elidedText(infoText_, Qt::ElideMiddle, w));
    info->adjustSize();
    const int h = info->height();
    info->setGeometry(x, kTopRow + (kTopRowHeight - h) / 2, w, h);
    if (projNameBox) {
      projNameBox->setGeometry(x, kTopRow, std::min(w, 260), kTopRowHeight);
      info->hide();
    } else {
      info->setVisible(!reportingBox_);
    }
  }

  // 2. The text.
  textBox->setGeometry(kMargin, kTextTop, kContentWidth, kTextHeight);
  const bool link = showReportLink();
  reportLink->setVisible(link);
  if (link) {
    text->setGeometry(1, 1, 590, 74);
    reportLink->move(584 - reportLink->width(), 89 - reportLink->height());
  } else {
    text->setGeometry(1, 1, 590, 90);
  }

  // 3. The talk strip belongs to the talk hand-off, which this desktop does
  // not have yet; it stays hidden.
  const bool stripShown = false;
  talkScroll_->setVisible(stripShown);

  // 4, 5. The picked element.
  int y = kBelowText;
  layoutPickRow(y, stripShown);

  // 7. Notices.
  for (QWidget* v : noticeViews) v->deleteLater();
  noticeViews.clear();
  std::vector<Notice> shownNotices = notices_;
  if (project_ == kFeedbackProject && reportInfo && !(canSend && canSend())) {
    QPointer<NotePanel> weak(this);
    shownNotices.push_back({QStringLiteral("Saved on this computer: it will be sent once you sign in"),
                            QStringLiteral("Sign in"), QStringLiteral("nothing is sent before"), [weak] {
                              if (weak) weak->onSignIn();
                            }});
  }
  for (const Notice& n : shownNotices) {
    QWidget* row = noticeRow(n);
    row->setParent(root);
    row->move(kMargin, y);
    row->show();
    noticeViews.push_back(row);
    y += row->height() + 6;
  }
  if (!shownNotices.empty()) y += 4;

  // 8. What a report sends.
  if (project_ == kFeedbackProject && reportInfo) {
    if (!reportArea_) reportArea_ = makeReportArea();
    if (reportArea_) {
      reportArea_->setParent(root);
      reportArea_->move(kMargin, y);
      reportArea_->show();
      y += reportArea_->height() + 10;
    }
  } else if (reportArea_) {
    reportArea_->hide();
  }

  // 9. The tags.
  std::vector<QWidget*> tagViews(chips.begin(), chips.end());
  tagViews.push_back(tagFieldBox ? static_cast<QWidget*>(tagFieldBox) : static_cast<QWidget*>(plusChip));
  if (tagFieldBox) plusChip->hide();
  std::vector<double> widths;
  for (QWidget* v : tagViews) widths.push_back(v->width());
  const TagRows rows = layoutTagRow(widths, y);
  for (std::size_t i = 0; i < tagViews.size(); ++i) {
    tagViews[i]->setParent(root);
    tagViews[i]->move(rows.origins[i].toPoint());
    tagViews[i]->show();
  }
  y = static_cast<int>(rows.bottom);

  // 10. The hint.
  if (hint->text() != hintShown_) hintText_ = hint->text();  // the owner wrote it
  hint->setVisible(!hintText_.isEmpty());
  if (!hint->isHidden()) {
    hint->setText(hint->fontMetrics().elidedText(hintText_, Qt::ElideRight, kContentWidth));
    hint->adjustSize();
    hint->setGeometry(kMargin, y, kContentWidth, hint->height());
    hintShown_ = hint->text();
    y += hint->height() + 8;
  } else {
    hintShown_ = hint->text();
  }

  // 11 to 13. The confirmation, or the bottom row.
  confirmBox->setVisible(confirming_);
  for (Control* c : std::initializer_list<Control*>{shotToggle, ctxToggle, clipToggle, recordButton, keepToggle,
                                                    saveButton, cancelButton})
    c->setVisible(!confirming_);
  if (confirming_) {
    confirmBox->setGeometry(kMargin, y, kContentWidth, 70);
    confirmLabel->adjustSize();
    confirmLabel->setGeometry(12, 10, 568, confirmLabel->height());
    confirmSend->setGeometry(518, 34, 64, 26);
    confirmBack->move(confirmSend->x() - 8 - confirmBack->width(), 34);
    confirmSkip->move(8, 34);
    const int h = y + 70 + 14;
    root->setGeometry(0, 0, kPanelWidth, h);
    if (panel->height() != h) panel->setGeometry(panel->x(), panel->y(), kPanelWidth, h);
    root->update();
    return;
  }
  const bool hasTalk = talk != nullptr;
  const bool making = talkState.kind == TalkState::Kind::making;
  recordButton->setVisible(!hasTalk && canRecord_ && !making);
  clipToggle->setVisible(hasTalk || hasReplayClip_ || !canRecord_);
  y += 2;
  int x = kMargin;
  for (Control* c : std::initializer_list<Control*>{shotToggle, ctxToggle, clipToggle, recordButton, keepToggle}) {
    if (c->isHidden()) continue;
    c->move(x, y);
    x = c->x() + c->width() + 6;
  }
  saveButton->setGeometry(542, y, 64, 26);
  cancelButton->setGeometry(542 - 8 - cancelButton->width(), y, cancelButton->width(), 26);
  const int h = y + 26 + 14;

  const QRect v = screenVisibleFor(panel->geometry().center());
  root->setGeometry(0, 0, kPanelWidth, h);
  const double top = fitTop(panel->y(), h, QRectF(v));
  const QRect frame(panel->x(), static_cast<int>(std::lround(top)), kPanelWidth, h);
  if (frame != panel->geometry()) {
    placedAt_ = frame.topLeft();
    panel->setGeometry(frame);
    onFrameChange(frame);
  }
  root->update();
}
