/*
 * Builds the permission window from fixed pixel positions and drives it from one function:
 * update() reads the grants, hands them to SetupRules::look and shows or hides widgets to match.
 * show() records which of the first two permissions are already on and starts a repeating check;
 * the check compares against that record and, on a change, notes in Defaults that set-up should
 * resume and calls onRestart. Callbacks hold a QPointer because the widgets and scheduled calls
 * can outlast the Setup object. Leaving goes through finish() or confirmClose(), which both drop
 * the resume note.
 */
#include "onboarding/Setup.h"

#include "onboarding/CoachDrawings.h"
#include "ui/PermissionHelper.h"
#include "ui/Style.h"
#include "ui/StyleControls.h"
#include "platform/Defaults.h"
#include "platform/Env.h"
#include "platform/MainQueue.h"
#include "platform/Permissions.h"
#include "platform/Relaunch.h"
#include "platform/SettingsPanes.h"

#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QPixmap>
#include <QScreen>
#include <QUrl>
#include <QWindow>

#include <cmath>

namespace {

using platform::Permission;
using platform::Permissions;

// Written when Allow is pressed on rows 1 and 2 and before a restart, and removed by finish() and
// by a confirmed close, so it is still there after a relaunch in the middle of set-up.
const QString kCoachResume = QStringLiteral("coachResume");
const QString kCoachSkippedScreen = QStringLiteral("coachSkippedScreen");
const QString kCoachSkippedVoice = QStringLiteral("coachSkippedVoice");
const QString kPrivacyAddress = QStringLiteral("https://ostrevin.org/privacy.html");

// Layout in pixels, tied together by hand: the card's height is three rows, 3 * 58 = 174, and
// kRight is the card's right edge, 28 + 404 = 432. Change one and the others must follow.
constexpr int kWidth = 460;
constexpr int kRowHeight = 58;
constexpr int kCardX = 28;
constexpr int kCardY = 96;
constexpr int kCardWidth = 404;
constexpr int kCardHeight = 174;
constexpr int kRight = 432;
// Share of the screen's usable height by which show() lifts the window above the exact middle.
constexpr qreal kRaise = 0.08;

struct RowText {
  QString name;
  QString detail;
  QString anchor;
};

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, color);
  l->setPalette(p);
  l->adjustSize();
  return l;
}

void recolour(QLabel* l, const QColor& color) {
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, color);
  l->setPalette(p);
}

QFont numberFont() {
  QFont f = Theme::monospacedFont(12, QFont::DemiBold);
  if (f.family().isEmpty()) f = QFont(QStringLiteral("Menlo"), 12, QFont::DemiBold);
  return f;
}

// A Wayland session that gives no X11 access to this program.
bool waylandWithoutX11() { return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qEnvironmentVariableIsEmpty("DISPLAY"); }

}  // namespace

// Takes over `content` by becoming its parent, so deleting the window deletes the content too;
// ~Setup relies on this. The size is copied once, so the content must have its final size by now.
SetupWindow::SetupWindow(QWidget* content) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("setupWindow"));
  setWindowTitle(SetupRules::kTitle);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Theme::box);
  setPalette(p);
  content->setParent(this);
  content->move(0, 0);
  resize(content->size());
}

void SetupWindow::mousePressEvent(QMouseEvent* event) {
  // Dragging the background moves the window, as its missing title bar would.
  if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
  QWidget::mousePressEvent(event);
}

// Returns a reference to one shared function, so assigning to it replaces the question for every
// Setup from then on. Keep is the default button and has the reject role, so Enter or Escape
// leaves set-up open; only pressing Close gives true.
std::function<bool(QWidget*)>& Setup::stopQuestion() {
  static std::function<bool(QWidget*)> ask = [](QWidget* parent) {
    QMessageBox box(QMessageBox::Warning, SetupRules::kStopTitle, SetupRules::kStopTitle, QMessageBox::NoButton, parent);
    box.setInformativeText(SetupRules::kStopText);
    QPushButton* keep = box.addButton(QStringLiteral("Keep setting up"), QMessageBox::RejectRole);
    QPushButton* close = box.addButton(QStringLiteral("Close"), QMessageBox::AcceptRole);
    box.setDefaultButton(keep);
    box.exec();
    return box.clickedButton() == close;
  };
  return ask;
}

// The height of 300 is provisional: build() sets the real one once the wrapped note has been
// measured. update() must come after build(), since it touches the widgets made there.
Setup::Setup(std::optional<std::pair<bool, bool>> perms, QObject* parent) : QObject(parent), fixedPerms_(perms) {
  onRestart = [] { platform::relaunch(); };
  root_ = new Box(QRect(0, 0, kWidth, 300), Theme::box, Theme::line2, 12);
  build();
  update();
}

// Once show() has made the window, root_ is its child and goes with it; deleting root_ here as
// well would free it twice. Before that root_ has no parent and must be deleted directly.
Setup::~Setup() {
  platform::Scheduler::shared().cancel(timer_);
  if (window_) window_->deleteLater();
  else delete root_;
}

// Rows 0 and 1 live in rows_; 2 and above give the voice button, which is kept apart in voiceRow_.
ActionButton* Setup::allowButton(int row) const {
  if (row < 2) return row < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(row)].allow : nullptr;
  return voiceRow_.allow;
}

void Setup::build() {
  auto* icon = new QLabel(root_);
  icon->setPixmap(QPixmap::fromImage(Theme::targetMark(56, 2, Theme::accent)));
  icon->setGeometry(24, 22, 56, 56);
  QLabel* title = label(SetupRules::kTitle, Theme::font(19, QFont::DemiBold), Theme::ink, root_);
  title->move(92, 28);
  QLabel* subtitle = label(SetupRules::kSubtitle, Theme::font(13), Theme::dim, root_);
  // QRect::bottom() is the last row of pixels inside the rectangle, so + 1 gives the first free
  // one and + 3 is the gap. The same pattern recurs below.
  subtitle->move(92, title->geometry().bottom() + 1 + 3);

  auto* card = new Box(QRect(kCardX, kCardY, kCardWidth, kCardHeight), Theme::card, Theme::line, 8, root_);
  const RowText texts[] = {
      {QStringLiteral("Accessibility"), QStringLiteral("Needed to see what you click on"), QStringLiteral("accessibility")},
      {QStringLiteral("Screen capture"), waylandWithoutX11() ? SetupRules::kWaylandScreen : QStringLiteral("Adds a screenshot and recording to kesps"),
       QStringLiteral("screen-capture")},
      {QStringLiteral("Microphone & Speech"), QStringLiteral("For voice recordings & live captions (no restart)"), QString()},
  };
  // The buttons belong to root_, which can live a little longer than this object because the
  // window is deleted later. A weak pointer makes a late click do nothing.
  const QPointer<Setup> weak(this);
  for (int i = 0; i < 3; ++i) {
    const int y = kRowHeight * i;
    if (i > 0) new Rule(QRect(14, y, 376, 1), card);
    QLabel* number = label(QString::number(i + 1), numberFont(), Theme::faint, card);
    number->move(16, y + 11);
    QLabel* name = label(texts[i].name, Theme::font(13, QFont::Medium), Theme::ink, card);
    name->move(36, y + 10);
    QLabel* detail = label(texts[i].detail, Theme::font(12), Theme::dim, card);
    detail->move(36, name->geometry().bottom() + 1 + 2);
    Row row;
    row.detail = detail;
    row.allow = new ActionButton(QStringLiteral("Allow"), true, [] {}, card);
    row.allow->move(390 - row.allow->width(), y + 16);
    row.status = label(QStringLiteral("On"), Theme::font(12, QFont::Medium), Theme::ok, card);
    row.mark = new PenView(Theme::Mark::ok, QRect(0, static_cast<int>(y + 23.5), 11, 11), card);
    if (i < 2) {
      row.allow->setToolTip(i == 0 ? QStringLiteral("Turns on the desktop's accessibility support for your session")
                                   : QStringLiteral("Checks that ostrevin can take screenshots of this desktop"));
      row.allow->onClick = [weak, i] {
        if (weak) weak->allow(i);
      };
      const bool first = i == 0;
      const auto fixed = fixedPerms_;
      // The pair is (screen, accessibility) while the rows run the other way, so row 0 reads
      // `second`. Given {true, false}, Screen capture is on and Accessibility is off. Without
      // fixed answers the platform is asked afresh at each call.
      row.granted = [first, fixed] {
        if (fixed) return first ? fixed->second : fixed->first;
        return first ? platform::accessibilityGranted() : platform::screenRecordingGranted();
      };
      rows_.push_back(row);
    } else {
      row.allow->setToolTip(QStringLiteral("Checks the microphone and the speech model for voice recordings"));
      row.allow->onClick = [weak] {
        if (weak) weak->requestVoice();
      };
      const auto fixed = fixedPerms_;
      row.granted = [fixed] { return !fixed && platform::voiceGranted(); };
      // Kept out of rows_ on purpose: check() compares only rows_, so voice turning on never
      // causes a restart.
      voiceRow_ = row;
    }
  }
  waiting_ = label(QStringLiteral("next"), Theme::font(12), Theme::faint, card);
  // Sits in the second row, centred: a label 16 high goes at 58 + (58 - 16) / 2 = 79.
  waiting_->move(388 - waiting_->width(), kRowHeight + (kRowHeight - waiting_->height()) / 2);

  auto* note = new QLabel(SetupRules::kPrivacyNote + QStringLiteral(" ") + SetupRules::kRestartOthers, root_);
  note->setWordWrap(true);
  note->setFont(Theme::font(12));
  recolour(note, Theme::dim);
  note->setTextInteractionFlags(Qt::NoTextInteraction);
  // The height depends on the font and on word wrap, so both are set before it is measured at the
  // card's width.
  const int noteHeight = static_cast<int>(std::ceil(note->heightForWidth(kCardWidth)));
  note->setGeometry(kCardX, kCardY + kCardHeight + 14, kCardWidth, noteHeight);
  foot_ = label(QString(), Theme::font(12), Theme::faint, root_);
  foot_->setWordWrap(true);
  // Room for two lines: an explanation of a switch this desktop cannot open
  // may need them.
  foot_->setGeometry(kCardX, note->geometry().bottom() + 1 + 10, kCardWidth, 32);
  foot_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Top of the button row. The foot text starts 10 below the note and is 32 high, which leaves 52
  // - 42 = 10 free above the buttons.
  const int B = note->geometry().bottom() + 1 + 52;

  auto* privacy = new ActionButton(QStringLiteral("Privacy"), false, [] {
    QDesktopServices::openUrl(QUrl(Defaults::standard().string(QStringLiteral("privacyURL")).value_or(kPrivacyAddress)));
  }, root_);
  privacy->move(kCardX, B);
  restartButton_ = new ActionButton(QStringLiteral("Restart ostrevin"), false, [weak] {
    if (!weak) return;
    // Saved before onRestart is called, since that call may end the process.
    Defaults::standard().set(kCoachResume, true);
    if (weak->onRestart) weak->onRestart();
  }, root_);
  restartButton_->setToolTip(QStringLiteral("Programs see the switch after they restart; ostrevin does it by itself when it sees it"));
  restartButton_->move(privacy->geometry().right() + 1 + 8, B);
  primary_ = new ActionButton(QStringLiteral("Continue"), true, [weak] {
    if (weak) weak->finish(QString());
  }, root_);
  // Widened before it is placed, because its position is counted back from the right edge.
  if (primary_->width() < 86) primary_->resize(86, primary_->height());
  primary_->move(kRight - primary_->width(), B);
  skip_ = new ActionButton(QStringLiteral("Skip screenshots"), false, [weak] {
    Defaults::standard().set(kCoachSkippedScreen, true);
    if (weak) weak->finish(kCoachSkippedScreen);
  }, root_);
  skip_->setToolTip(QStringLiteral("Kesps without a screenshot or clip; Settings in the ostrevin menu turns it on later"));
  // Continue, Skip screenshots and Skip voice share this right edge. They never overlap because
  // SetupRules::look turns on at most one of them.
  skip_->move(kRight - skip_->width(), B);
  skipVoice_ = new ActionButton(QStringLiteral("Skip voice"), false, [weak] {
    Defaults::standard().set(kCoachSkippedVoice, true);
    if (weak) weak->finish(kCoachSkippedVoice);
  }, root_);
  skipVoice_->setToolTip(QStringLiteral("Continue without voice recordings; you can allow them in Settings later"));
  skipVoice_->move(kRight - skipVoice_->width(), B);
  auto* cross = new CloseX([weak] {
    if (weak) weak->confirmClose();
  }, root_);
  cross->setToolTip(QStringLiteral("Close"));
  cross->move(420, 12);
  root_->resize(kWidth, B + 50);
}

SetupRules::Granted Setup::granted() const {
  SetupRules::Granted g;
  g.accessibility = rows_[0].granted();
  g.screen = rows_[1].granted();
  g.voice = voiceRow_.granted();
  return g;
}

// Right-aligns the status word at 388, level with the middle of the Allow button it replaces, and
// puts the mark 6 to its left. The mark keeps its own height on the card.
void Setup::placeStatus(Row& row) {
  row.status->adjustSize();
  const int middle = row.allow->y() + row.allow->height() / 2;
  row.status->move(388 - row.status->width(), middle - row.status->height() / 2);
  row.mark->move(row.status->x() - 6 - row.mark->width(), row.mark->y());
}

// Safe to repeat: everything shown is worked out again from the current grants, the fixed answers
// and asked_. Whoever changes one of these calls it afterwards.
void Setup::update() {
  const SetupRules::Look l = SetupRules::look(granted(), fixedPerms_.has_value(), asked_);
  waiting_->setVisible(l.waiting);
  for (int i = 0; i < 2; ++i) {
    Row& row = rows_[static_cast<std::size_t>(i)];
    row.allow->setVisible(l.allow[i]);
    row.status->setVisible(l.on[i]);
    row.mark->setVisible(l.on[i]);
    placeStatus(row);
  }
  voiceRow_.allow->setVisible(l.voiceAllow);
  voiceRow_.status->setVisible(l.voiceOn);
  voiceRow_.mark->setVisible(l.voiceOn);
  placeStatus(voiceRow_);
  primary_->setVisible(l.continueButton);
  skip_->setVisible(l.skipScreen);
  skipVoice_->setVisible(l.skipVoice);
  restartButton_->setVisible(l.restart);
  // Once a microphone is found, the sentence that none was no longer holds.
  if (foot_->text() == SetupRules::kNoMicrophone && Permissions::shared().granted(Permission::microphone))
    foot_->setText(QString());
  // Fills only an empty foot, so an explanation already there stays. It follows the clearing above
  // so that a removed microphone sentence gives way to this one in the same pass.
  if (asked_ && foot_->text().isEmpty()) foot_->setText(SetupRules::kAskedFoot);
}

void Setup::show() {
  if (!window_) window_ = new SetupWindow(root_);
  // Opens on the screen under the pointer, else on the primary one; with no screen at all the
  // window is not moved.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    const QRect v = screen->availableGeometry();
    const int x = v.center().x() - window_->width() / 2;
    // With 1000 usable pixels from the top and a window 400 high: 500 - 200 - 80 = 220.
    const int y = static_cast<int>(v.top() + v.height() / 2.0 - window_->height() / 2.0 - kRaise * v.height());
    window_->move(x, y);
  }
  // The state to compare with is taken before the timer starts, so permissions that were already
  // on do not set off a restart.
  base_.clear();
  for (const Row& r : rows_) base_.push_back(r.granted());
  update();
  window_->show();
  window_->raise();
  window_->activateWindow();
  const QPointer<Setup> weak(this);
  // show() may be called again while a check is running; cancelling first keeps it to one timer.
  platform::Scheduler::shared().cancel(timer_);
  timer_ = platform::Scheduler::shared().every(kCheckInterval, [weak] {
    if (weak) weak->check();
  });
}

// Only hides the window: the widgets stay, and show() can bring them back.
void Setup::close() {
  platform::Scheduler::shared().cancel(timer_);
  timer_ = 0;
  if (window_) window_->hide();
}

void Setup::check() {
  if (restarting_) return;
  update();
  std::vector<bool> now;
  for (const Row& r : rows_) now.push_back(r.granted());
  // Compared with the state at show(), not at the last check, so a permission that was on then and
  // is switched off and on again does not count.
  if (!SetupRules::turnedOn(base_, now)) return;
  platform::Scheduler::shared().cancel(timer_);
  timer_ = 0;
  // Never cleared again, so check() starts at most one restart in this object's life.
  restarting_ = true;
  foot_->setText(SetupRules::kRestartingFoot);
  recolour(foot_, Theme::ok);
  const QPointer<Setup> weak(this);
  platform::Scheduler::shared().after(kRestartDelay, [weak] {
    if (!weak) return;
    Defaults::standard().set(kCoachResume, true);
    if (weak->onRestart) weak->onRestart();
  });
}

// Takes row 0 or 1 only; voice has its own path. asked_ is set before update() so that the Restart
// button and the foot's hint appear at once. If the permission is on when askPermission returns,
// the window stays and the next check() finds the change.
void Setup::allow(int row) {
  Defaults::standard().set(kCoachResume, true);
  asked_ = true;
  update();
  const QString anchor = row == 0 ? QStringLiteral("accessibility") : QStringLiteral("screen-capture");
  const QPointer<Setup> weak(this);
  // The accessibility switch is the session's own: the press itself usually
  // turns it on, and then there is nothing to send the person away for. The
  // window steps aside only while they have to switch it in the settings.
  askPermission(anchor, [weak] {
    if (!weak || !weak->window_) return;
    weak->window_->show();
    weak->window_->raise();
    weak->window_->activateWindow();
  });
  if (rows_[static_cast<std::size_t>(row)].granted()) return;
  if (!platform::SettingsPanes::shared().available(anchor)) {
    // The Wayland text has no full stop because it also serves as the row's detail; one is added
    // here, where it stands as a sentence.
    explain(row == 0 ? SetupRules::kNoAccessibilityPage : SetupRules::kWaylandScreen + QStringLiteral("."));
    return;
  }
  // Hiding does not stop the timer, so check() still notices the switch while the person is in the
  // settings.
  if (window_) window_->hide();
}

// Microphone first, then the speech model; the first refusal ends the attempt. For the microphone
// the sentence is the fallback, shown only when no settings page opens. No resume note is saved,
// as voice needs no restart.
void Setup::requestVoice() {
  if (!Permissions::shared().request(Permission::microphone)) {
    if (!platform::SettingsPanes::shared().open(QStringLiteral("microphone"))) explain(SetupRules::kNoMicrophone);
    update();
    return;
  }
  if (!Permissions::shared().request(Permission::speechRecognition)) {
    explain(SetupRules::kNoSpeechModel);
    update();
    return;
  }
  update();
}

void Setup::explain(const QString& sentence) {
  foot_->setText(sentence);
  // Puts back the quiet colour in case the foot was last recoloured for the restart notice.
  recolour(foot_, Theme::faint);
}

// onDone runs last, when the resume note is gone and the window is hidden.
void Setup::finish(const QString&) {
  Defaults::standard().remove(kCoachResume);
  close();
  if (onDone) onDone();
}

// With Accessibility on, closing counts as finishing, even if the other two are missing. Without
// it the person is asked first, and a confirmed close reports onLater instead of onDone.
void Setup::confirmClose() {
  if (rows_[0].granted()) {
    finish(QString());
    return;
  }
  if (!stopQuestion()(window_)) return;
  Defaults::standard().remove(kCoachResume);
  PermissionHelper::closeCurrent();
  close();
  if (onLater) onLater();
}
