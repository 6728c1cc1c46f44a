/*
 * Runs the guide card that follows what a person does while learning the program. start() opens
 * the set-up window, or goes straight to introduceGuide(), which shows a hint at the tray icon
 * once and the card otherwise. Reports such as pointing(), recording() and saved() go through
 * go(), which lets CoachRules update progress_ and then rebuilds the card with fill(). Moves made
 * by the code set placing_ and clear dragging_, so that a spot the person dragged the card to is
 * the one that gets stored. away_ marks a card that has stepped aside, and go() later brings it
 * home.
 */
#include "onboarding/Coach.h"

#include "onboarding/CoachDrawings.h"
#include "onboarding/Setup.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "notepanel/NoteChips.h"
#include "ui/Style.h"
#include "ui/StyleControls.h"
#include "platform/Defaults.h"
#include "platform/Env.h"
#include "platform/MainQueue.h"
#include "platform/Panels.h"
#include "platform/Permissions.h"
#include "platform/Relaunch.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWindow>

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;
using CoachRules::StateKind;

namespace {

// These are the names the settings are stored under; after a rename, values stored earlier are no
// longer found.
const QString kCoachSpot = QStringLiteral("coachSpot");
const QString kSeenMenuBarHint = QStringLiteral("seenMenuBarHint");
const QString kCoachSkippedScreen = QStringLiteral("coachSkippedScreen");
const QString kCoachSkippedVoice = QStringLiteral("coachSkippedVoice");

constexpr int kMoveMillis = 220;
constexpr int kShowMillis = 280;
constexpr int kFadeMillis = 250;
constexpr int kRise = 14;
constexpr auto kBorderBack = 700ms;
// Longer than the last step of the shake in flash(), at 225 ms, so that placing_ is cleared after
// the card has come to rest.
constexpr auto kShakeDone = 320ms;
constexpr auto kFarewell = 2600ms;
// Text starting at x = 40 ends at 380, the same right edge the buttons use.
constexpr int kBodyWidth = 340;
constexpr int kButtonsRight = 380;

// A line in one of the theme's colours that follows the appearance: a card
// filled before the appearance changed stays readable on its new background.
class ThemedLabel : public QLabel {
 public:
  ThemedLabel(const QString& text, const Theme::DynamicColor& color, QWidget* parent)
      : QLabel(text, parent), color_(color) {
    follow();
  }

 protected:
  void changeEvent(QEvent* event) override {
    // The base class handles the change first. follow() may then set the palette, which brings
    // another change event here.
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) follow();
  }
  void paintEvent(QPaintEvent* event) override {
    // Checked again while painting, in case the theme's colour changed without a palette event.
    follow();
    QLabel::paintEvent(event);
  }

 private:
  void follow() {
    const QColor want = color_.color();
    // Ends the loop between setPalette() and changeEvent(): once the colour matches, nothing more
    // is set.
    if (palette().color(QPalette::WindowText) == want) return;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, want);
    setPalette(p);
  }
  Theme::DynamicColor color_;
};

QLabel* textLabel(const QString& text, const QFont& font, const Theme::DynamicColor& color, QWidget* parent) {
  auto* l = new ThemedLabel(text, color, parent);
  l->setFont(font);
  // Callers place other parts by the label's width and height straight away, so it takes its size
  // here, after the font is set.
  l->adjustSize();
  return l;
}

// The first row below the widget, one more than what QRect::bottom() gives.
int bottomOf(const QWidget* w) { return w->y() + w->height(); }

// Takes the card's content away; it is deleted once the current event is done.
void clearWidget(QWidget* root) {
  for (QWidget* w : root->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    w->hide();
    // Taken out of the card at once, because fill() adds new children right away and
    // showChildren() would otherwise show the old ones again. Deletion waits, since the click that
    // led here may come from one of these widgets.
    w->setParent(nullptr);
    w->deleteLater();
  }
}

// New children of a card already on screen appear only when shown.
void showChildren(QWidget* root) {
  for (QWidget* w : root->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) w->show();
}

}  // namespace

// --- The card's window ---------------------------------------------------------------------

CoachPanel::CoachPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("coachCard"));
  setWindowTitle(QStringLiteral("ostrevin guide"));
  // Together with the window flag that refuses focus, this leaves the keyboard with the program
  // the person is using.
  setAttribute(Qt::WA_ShowWithoutActivating);
}

// Beneath the card's rounded corners, in the colour of the appearance now.
void CoachPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(Theme::box));
}

void CoachPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // Reported before the first move, so that didMove can tell a drag from a move made by the
    // code.
    if (willMove) willMove();
    // The card moves itself rather than through the window manager, which
    // would let it go past the screen's edge.
    grab_ = event->globalPosition() - QPointF(pos());
  }
  QWidget::mousePressEvent(event);
}

void CoachPanel::mouseMoveEvent(QMouseEvent* event) {
  if (!grab_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  // The pointer keeps its place on the card: grabbed at (500, 300) with the card at (400, 250),
  // the offset is (100, 50), and a pointer at (520, 310) asks for (420, 260).
  const QRectF wanted(event->globalPosition() - *grab_, QSizeF(size()));
  move((keepInside ? keepInside(wanted) : wanted.topLeft()).toPoint());
}

void CoachPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) grab_.reset();
  QWidget::mouseReleaseEvent(event);
}

void CoachPanel::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Called for moves by the person and by the code alike; the handler set in Coach's constructor
  // tells them apart.
  if (didMove) didMove();
}

// --- The guide ---------------------------------------------------------------------------

Coach::Coach(std::optional<std::pair<bool, bool>> perms, QObject* parent) : QObject(parent), fixedPerms_(perms) {
  // Both defaults are plain callbacks that can be replaced after construction.
  onRestart = [] { platform::relaunch(); };
  keySetting = [] { return CoachKeys::settingOf(TapKey::shared(), Shortcuts::shared()); };
  // The panel is a window of its own without a parent, so the destructor has to let go of it.
  panel_ = new CoachPanel;
  root_ = new Box(QRect(0, 0, kWidth, 100), Theme::box, Theme::accent, 12, panel_);
  panel_->resize(kWidth, 100);
  const QPointer<Coach> weak(this);
  panel_->willMove = [weak] {
    // Stays set after the mouse button is released; the card's next placement by the code clears
    // it.
    if (weak) weak->dragging_ = true;
  };
  panel_->keepInside = [weak](const QRectF& wanted) {
    return weak ? CoachPlace::keepOnScreen(wanted, weak->screens()) : wanted.topLeft();
  };
  panel_->didMove = [weak] {
    if (!weak || !weak->dragging_ || weak->placing_ || !weak->panel_->isVisible()) return;
    // The dragged-to spot becomes the new home, so go() has no reason to move the card back.
    weak->away_ = false;
    const QRect g = weak->panel_->geometry();
    // Stores the middle of the bottom edge, because the card's height changes with its text while
    // its bottom edge stays. A 400 by 150 card at (100, 200) is stored as (300, 350).
    Defaults::standard().set(kCoachSpot, CoachPlace::spotText(QPointF(g.x() + g.width() / 2.0, g.y() + g.height())));
  };
}

Coach::~Coach() {
  if (menuHint_) menuHint_->deleteLater();
  if (panel_) panel_->deleteLater();
  // Released from the unique pointer first, so that the window is deleted by the event loop and
  // not a second time here.
  if (setup_) setup_.release()->deleteLater();
}

CoachKeys::Setting Coach::currentKeys() const { return keySetting ? keySetting() : CoachKeys::Setting{}; }

// A pair given to the constructor replaces the system's answers: first is screen recording, second
// is accessibility and voice together.
bool Coach::screenAllowed() const { return fixedPerms_ ? fixedPerms_->first : platform::screenRecordingGranted(); }

bool Coach::othersAllowed() const {
  return fixedPerms_ ? fixedPerms_->second : platform::accessibilityGranted() && platform::voiceGranted();
}

std::vector<CoachPlace::Screen> Coach::screens() const {
  std::vector<CoachPlace::Screen> out;
  // Asked for anew on each call, so screens that were added or removed are taken into account.
  for (QScreen* s : QGuiApplication::screens()) out.push_back({QRectF(s->geometry()), QRectF(s->availableGeometry())});
  return out;
}

// --- Starting and ending ----------------------------------------------------------------------

void Coach::start() {
  const Defaults& d = Defaults::standard();
  bool complete = false;
  if (!fixedPerms_) {
    // A permission is a gap when it is missing and the person has not skipped it. Accessibility
    // cannot be skipped: with screen recording denied but skipped, and the other two granted, the
    // set-up counts as complete.
    const bool screenGap = !screenAllowed() && !d.boolean(kCoachSkippedScreen);
    const bool voiceGap = !platform::voiceGranted() && !d.boolean(kCoachSkippedVoice);
    complete = platform::accessibilityGranted() && !screenGap && !voiceGap;
  } else {
    const bool screenGap = !fixedPerms_->first && !d.boolean(kCoachSkippedScreen);
    complete = fixedPerms_->second && !screenGap;
  }
  // The set-up window asks for permissions: where prompts are off, the
  // guide goes on without it.
  if (complete || kespEnv(QStringLiteral("NO_PROMPT"))) {
    introduceGuide();
    return;
  }
  openSetupWindow(false);
}

void Coach::openSetup() {
  // Forgets what was skipped, so that start() counts these permissions as gaps again if they are
  // still missing.
  Defaults::standard().remove(kCoachSkippedScreen);
  Defaults::standard().remove(kCoachSkippedVoice);
  // Otherwise the end of a sheet would bring the card back through makeRoomFor() while the set-up
  // is open.
  hiddenForSheet_ = false;
  if (panel_) panel_->hide();
  openSetupWindow(true);
}

// closeAfter decides what follows a finished set-up: the end of the guide when it was opened from
// the card, or the guide itself when it was opened by start().
void Coach::openSetupWindow(bool closeAfter) {
  if (setup_) setup_.release()->deleteLater();
  setup_ = std::make_unique<Setup>();
  const QPointer<Coach> weak(this);
  // The set-up calls these from its own buttons: it is let go of once they return.
  const auto letGo = [weak] {
    if (weak && weak->setup_) weak->setup_.release()->deleteLater();
  };
  setup_->onDone = [weak, letGo, closeAfter] {
    // Letting go comes first, so setup_ is already empty when close() runs and close() leaves the
    // window alone. Deletion is put off, so this handler and its captures live until it returns.
    letGo();
    if (!weak) return;
    if (closeAfter) weak->close();
    else weak->introduceGuide();
  };
  setup_->onLater = [weak, letGo] {
    letGo();
    if (weak) weak->close();
  };
  setup_->onRestart = [weak] {
    // Looks up onRestart when clicked, so a callback set later is the one that runs.
    if (weak && weak->onRestart) weak->onRestart();
  };
  setup_->show();
}

void Coach::close() {
  if (menuHint_) {
    menuHint_->hide();
    menuHint_->deleteLater();
    menuHint_ = nullptr;
  }
  if (setup_) {
    setup_->close();
    setup_.release()->deleteLater();
  }
  hiddenForSheet_ = false;
  // The card is hidden and kept, so it can be shown again.
  if (panel_) panel_->hide();
  // Comes last, when the hint, the set-up and the card are already out of sight.
  if (onClose) onClose();
}

// --- The state machine's window side ------------------------------------------------------------

void Coach::go(const CoachRules::State& state) {
  CoachRules::go(progress_, state, screenAllowed());
  // Read back from progress_ rather than from the argument, so that everything below follows the
  // state CoachRules::go() stored.
  const StateKind k = progress_.state.kind;
  const bool throughInput = k == StateKind::pointing || k == StateKind::recording;
  if (panel_) {
    // While the person points or records, the card sits on top and lets every click through.
    if (panel_->isVisible() && throughInput != passesInput_) {
      platform::Panels::shared().setPassesInput(static_cast<platform::WindowId>(panel_->winId()), throughInput);
    }
    passesInput_ = throughInput;
    if (throughInput && panel_->isVisible()) panel_->raise();
  }
  // In handoff and writing the card may stand aside; any other state sends it home. The corner is
  // the middle of the card's bottom edge, so a 400 by 150 card with its home at (700, 900) gets
  // its origin at (500, 750).
  if (k != StateKind::handoff && k != StateKind::writing && away_) {
    if (const auto home = homeCorner()) {
      away_ = false;
      move(QPointF(home->x() - panel_->width() / 2.0, home->y() - panel_->height()));
    }
  }
  // Built last, from the updated progress_ and the keys set at this moment.
  fill(CoachRules::cardFor(progress_, screenAllowed(), CoachKeys::keys(currentKeys())));
}

void Coach::pointing() {
  // Closing the tray hint shows the card and enters the tryIt state, so this comes before the
  // state is read below.
  closeHint();
  const bool wasSaved = progress_.state.kind == StateKind::saved;
  if (!CoachRules::guideActive(progress_, screenAllowed())) return;
  // Pointing again after a saved note moves the guide to the draw step. It is set before go(),
  // because the card is built from progress_ there.
  if (wasSaved) progress_.inDrawStep = true;
  go(CoachRules::State::of(StateKind::pointing));
}

void Coach::recording() {
  closeHint();
  if (!CoachRules::guideActive(progress_, screenAllowed())) return;
  // Both flags are set before go(), so that the card it builds takes them into account.
  progress_.didRecord = true;
  progress_.inDrawStep = true;
  go(CoachRules::State::of(StateKind::recording));
}

void Coach::writing(std::optional<QRectF> rect) {
  closeHint();
  if (!CoachRules::guideActive(progress_, screenAllowed())) return;
  go(CoachRules::State::of(StateKind::writing));
  // Follows go(), because the new text changes the card's height and the check against rect needs
  // the final size.
  if (rect) avoid(*rect);
}

void Coach::saved(const CoachRules::CoachNote& note, bool withRecording) {
  if (!CoachRules::guideActive(progress_, screenAllowed())) return;
  // Settled before go(), which makes the card for the saved note from progress_.
  CoachRules::keepRecordingOnlyIf(progress_, withRecording);
  go(CoachRules::State::saved(note));
}

void Coach::cancelled() {
  if (!CoachRules::guideActive(progress_, screenAllowed())) return;
  go(CoachRules::State::of(StateKind::cancelled));
}

void Coach::refreshKeys() {
  const StateKind k = progress_.state.kind;
  if (!panel_ || !panel_->isVisible() || k == StateKind::saved || k == StateKind::writing) return;
  // Entering the same state again rebuilds the card, now with the current keys. A saved or writing
  // card is left as it is.
  go(progress_.state);
}

void Coach::wrongKey(const QString& name) {
  closeHint();
  // The state stays as it was: the reply is put on the card directly, without go(). When the rules
  // have no card for this key, nothing flashes.
  const auto card = CoachRules::wrongKey(progress_, name, screenAllowed(), CoachKeys::keys(currentKeys()));
  if (!card) return;
  fill(*card);
  flash();
}

// --- Filling the card ------------------------------------------------------------------------

QWidget* Coach::extraView(CoachRules::Extra extra) {
  using CoachRules::Extra;
  const CoachKeys::Setting s = currentKeys();
  // The views are made as children of root_, so the next clearWidget() takes them away with the
  // rest. fill() gives them their place.
  switch (extra) {
    case Extra::none: return nullptr;
    case Extra::keyRow: return CoachKeys::rowView(CoachKeys::keyRow(s), root_);
    case Extra::pointingDrawKeyRow: return CoachKeys::rowView(CoachKeys::pointingDrawKeyRow(s), root_);
    case Extra::recordKeyRow: return CoachKeys::rowView(CoachKeys::recordKeyRow(s), root_);
    case Extra::tryRecordKeyRow: return CoachKeys::rowView(CoachKeys::tryRecordKeyRow(s), root_);
    case Extra::commandBox:
      return CoachKeys::commandBox(progress_.state.note ? progress_.state.note->project : QString(), root_);
  }
  return nullptr;
}

void Coach::act(CoachRules::Action action) {
  switch (action) {
    case CoachRules::Action::close: close(); break;
    case CoachRules::Action::openSetup: openSetup(); break;
    case CoachRules::Action::handoffSpot: {
      // Uses the note of the current state or, once the guide has moved on, the last one saved.
      // With neither, the button does nothing.
      const auto note = progress_.state.note ? progress_.state.note : progress_.lastSaved;
      if (note) handoffAndSpotlight(*note);
      break;
    }
  }
}

void Coach::fill(const CoachRules::Card& card) {
  // The card is built anew from top to bottom, with bottom as the running lower edge. Parts that
  // are absent take no space, and the final value sets the card's height.
  clearWidget(root_);
  const QPointer<Coach> weak(this);
  auto* grip = new Grip(QRect(186, 5, 24, 6), root_);
  grip->setToolTip(CoachRules::kDragToMove);
  if (card.mark) new PenView(card.mark, QRect(16, 20, 13, 13), root_);
  else new PenView(std::nullopt, QRect(14, 17, 20, 20), root_);
  QLabel* title = textLabel(card.title, Theme::font(14, QFont::DemiBold), Theme::ink, root_);
  title->setObjectName(QStringLiteral("coachTitle"));
  title->move(40, 18);
  auto* cross = new CloseButton(QRect(362, 13, 24, 24), root_);
  cross->setToolTip(CoachRules::kCloseTip);
  cross->onClick = [weak] {
    if (weak) weak->skipped();
  };
  if (!card.step.isEmpty()) {
    QLabel* step = textLabel(card.step, Theme::font(11), Theme::faint, root_);
    step->setObjectName(QStringLiteral("coachStep"));
    // Right-aligned to end 4 pixels before the close button at 362: a step 40 wide starts at 318.
    // It is centred on the title's height.
    step->move(362 - 4 - step->width(), title->y() + (title->height() - step->height()) / 2);
  }
  auto* body = new ThemedLabel(card.body, Theme::dim, root_);
  body->setObjectName(QStringLiteral("coachBody"));
  body->setWordWrap(true);
  body->setFont(Theme::font(12.5));
  body->setTextInteractionFlags(Qt::NoTextInteraction);
  // The height depends on the font and on word wrap, so both are set before this line.
  body->setGeometry(40, bottomOf(title) + 4, kBodyWidth, static_cast<int>(std::ceil(body->heightForWidth(kBodyWidth))));
  int bottom = bottomOf(body);
  if (QWidget* extra = extraView(card.extra)) {
    // A row wider than the text column starts further left, at 16, to make use of the card's
    // margin.
    extra->move(extra->width() > kBodyWidth ? 16 : 40, bottom + 10);
    bottom = bottomOf(extra);
  }
  const int rowTop = bottom + 14;
  int right = kButtonsRight;
  // Placed from the right, last button first, so they still read in the card's order. For widths
  // of 60 and 80, the second starts at 300 and the first at 300 - 8 - 60 = 232.
  for (auto it = card.buttons.rbegin(); it != card.buttons.rend(); ++it) {
    // Copied for the handler, which runs long after the card passed in here may be gone.
    const CoachRules::Action action = it->action;
    auto* b = new ActionButton(it->title, it->primary, [weak, action] {
      if (weak) weak->act(action);
    }, root_);
    b->move(right - b->width(), rowTop);
    right = b->x() - 8;
  }
  int linkX = 40;
  if (card.skip) {
    auto* skip = new TextLink(CoachRules::kSkipGuide, root_);
    skip->move(40, rowTop + (26 - skip->height()) / 2);
    skip->onClick = [weak] {
      if (weak) weak->skipped();
    };
    // The link for changing the key follows the skip link, or takes its place at 40 when there is
    // none.
    linkX = skip->x() + skip->width() + 12;
  }
  if (card.changeKey) {
    auto* change = new TextLink(CoachRules::kChangeKey, root_);
    change->move(linkX, rowTop + (26 - change->height()) / 2);
    change->onClick = [weak] {
      if (weak && weak->onSettings) weak->onSettings();
    };
  }
  // The row counts as 26 high when it holds something; an empty one adds neither its height nor
  // the gap of 14 above it.
  if (!card.buttons.empty() || card.skip || card.changeKey) bottom = rowTop + 26;
  if (card.foot) {
    QLabel* foot = textLabel(*card.foot, Theme::font(11.5), Theme::faint, root_);
    foot->move(40, bottom + 12);
    bottom = bottomOf(foot);
  }
  showChildren(root_);
  resizeKeepingBottom(bottom + 16);
}

void Coach::resizeKeepingBottom(int height) {
  // Read before the resize, which changes the height it is worked out from. A card at y = 600 that
  // grows from 150 to 200 moves to 550.
  const int bottomEdge = panel_->y() + panel_->height();
  placing_ = true;
  dragging_ = false;
  root_->resize(kWidth, height);
  panel_->resize(kWidth, height);
  // The card keeps its bottom edge and grows or shrinks at the top.
  if (panel_->isVisible()) panel_->move(panel_->x(), bottomEdge - height);
  placing_ = false;
  root_->update();
}

// --- Placing the card ----------------------------------------------------------------------------

std::optional<QPointF> Coach::homeCorner() const {
  // Without a tray callback the tray is passed as absent. The result may be empty, and callers
  // then leave the card where it is.
  return CoachPlace::homeCorner(Defaults::standard().string(kCoachSpot), screens(), trayGeometry ? trayGeometry() : std::nullopt);
}

void Coach::showCard() {
  // Fills the card before it is placed, because its origin is worked out from its size.
  go(CoachRules::State::of(StateKind::tryIt));
  const auto home = homeCorner();
  if (!home) {
    panel_->show();
    panel_->raise();
    return;
  }
  placing_ = true;
  dragging_ = false;
  const QPoint origin = CoachPlace::originForHome(*home, panel_->size()).toPoint();
  // Starts 14 pixels low and fully transparent, both set before show(), so that the card doesn't
  // appear at its end position for a moment.
  panel_->move(origin + QPoint(0, kRise));
  panel_->setWindowOpacity(0);
  panel_->show();
  panel_->raise();
  auto* group = new QParallelAnimationGroup(panel_);
  auto* fade = new QPropertyAnimation(panel_, "windowOpacity", group);
  fade->setDuration(kShowMillis);
  fade->setEndValue(1.0);
  fade->setEasingCurve(QEasingCurve::OutCubic);
  auto* rise = new QPropertyAnimation(panel_, "pos", group);
  rise->setDuration(kShowMillis);
  // No start value is given, so the animation begins from the position set above.
  rise->setEndValue(origin);
  rise->setEasingCurve(QEasingCurve::OutCubic);
  const QPointer<Coach> weak(this);
  QObject::connect(group, &QAbstractAnimation::finished, this, [weak] {
    // The animation moves the window many times; until it ends, none of those moves may be taken
    // for a drag.
    if (weak) weak->placing_ = false;
  });
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

void Coach::move(QPointF origin) {
  placing_ = true;
  dragging_ = false;
  // Remembered while the card glides, so that avoid() and makeRoomFor() check the place it is
  // heading for and not one it is passing through.
  plannedOrigin_ = origin;
  // A hidden card needs no animation and is put in place at once.
  if (!panel_->isVisible()) {
    panel_->move(origin.toPoint());
    placing_ = false;
    plannedOrigin_.reset();
    return;
  }
  auto* anim = new QPropertyAnimation(panel_, "pos", panel_);
  anim->setDuration(kMoveMillis);
  anim->setEndValue(origin.toPoint());
  anim->setEasingCurve(QEasingCurve::InOutQuad);
  const QPointer<Coach> weak(this);
  QObject::connect(anim, &QAbstractAnimation::finished, this, [weak] {
    if (!weak) return;
    weak->placing_ = false;
    weak->plannedOrigin_.reset();
  });
  anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void Coach::moveAway(const std::vector<QPointF>& candidates) {
  const auto fit = CoachPlace::firstFit(candidates, QSizeF(panel_->size()), screens());
  // When no candidate fits on a screen the card stays put and is not marked as away.
  if (!fit) return;
  away_ = true;
  move(*fit);
}

void Coach::avoid(const QRectF& rect) {
  if (progress_.leaving || !panel_ || !panel_->isVisible()) return;
  const QRectF card(plannedOrigin_.value_or(QPointF(panel_->pos())), QSizeF(panel_->size()));
  const auto to = CoachPlace::avoid(card, rect, screens());
  if (!to) return;
  // Lets go() bring the card home in a later state.
  away_ = true;
  move(*to);
}

void Coach::makeRoomFor(std::optional<QRectF> sheet) {
  if (!panel_) return;
  if (!sheet) {
    // Reads the flag and clears it in one step. A card that was not hidden for a sheet is
    // therefore not shown when the sheet closes.
    if (!std::exchange(hiddenForSheet_, false) || progress_.leaving) return;
    panel_->show();
    // The sheet may have changed the keys the card names (its "Change key…").
    refreshKeys();
    return;
  }
  if (hiddenForSheet_ || progress_.leaving || !panel_->isVisible()) return;
  const QRectF card(plannedOrigin_.value_or(QPointF(panel_->pos())), QSizeF(panel_->size()));
  if (!card.intersects(*sheet)) return;
  // Stepping aside is tried first; the card is hidden only when no free place is found.
  if (const auto to = CoachPlace::avoid(card, *sheet, screens())) {
    away_ = true;
    move(*to);
    return;
  }
  hiddenForSheet_ = true;
  panel_->hide();
}

void Coach::handoffAndSpotlight(const CoachRules::CoachNote& note) {
  // Comes before the request for the spot, so that the card already has its handoff size when the
  // candidates are worked out from it.
  go(CoachRules::State::handoff(note));
  const QPointer<Coach> weak(this);
  if (!onSpot) return;
  onSpot(note.project, note.id, [weak](QRectF row, QRectF window) {
    // The answer may arrive later, when the guide is gone or has moved on; the card then stays
    // where it is.
    if (!weak || weak->progress_.state.kind != StateKind::handoff) return;
    weak->moveAway(CoachPlace::handoffCandidates(row, window, QSizeF(weak->panel_->size())));
  });
}

void Coach::flash() {
  root_->border = Theme::amber;
  root_->update();
  const QPointer<Coach> weak(this);
  platform::Scheduler& s = platform::Scheduler::shared();
  s.after(kBorderBack, [weak] {
    if (!weak) return;
    weak->root_->border = Theme::accent;
    weak->root_->update();
  });
  // The offsets are all taken from this one x, not from the step before, so the last offset of 0
  // ends the shake where it began: from 500 the card goes to 492, 508, 494, 506, 497 and 500.
  const int x = panel_->x();
  placing_ = true;
  const std::pair<int, int> shake[] = {{0, -8}, {45, 8}, {90, -6}, {135, 6}, {180, -3}, {225, 0}};
  for (const auto& [at, offset] : shake) {
    s.after(std::chrono::milliseconds(at), [weak, x, offset = offset] {
      // The y is read at the time of the step, so a change in the card's height during the shake
      // is not undone.
      if (weak && weak->panel_) weak->panel_->move(x + offset, weak->panel_->y());
    });
  }
  s.after(kShakeDone, [weak] {
    if (weak) weak->placing_ = false;
  });
}

// --- The tray hint and the farewell --------------------------------------------------------------

void Coach::introduceGuide() {
  const auto tray = trayGeometry ? trayGeometry() : std::nullopt;
  bool onScreen = false;
  for (const auto& s : screens())
    if (tray && tray->isValid() && s.frame.intersects(*tray)) onScreen = true;
  // The hint needs a tray icon that lies on some screen, and is shown once. In all other cases the
  // card comes at once.
  if (Defaults::standard().boolean(kSeenMenuBarHint) || !onScreen) {
    showCard();
    return;
  }
  const CoachKeys::Setting keys = currentKeys();
  // Without a tap label the text is used as it is. Otherwise the control setting gives "Tap Ctrl",
  // and any other gets " Alt" added.
  const QString tapText = !keys.tapLabel ? CoachKeys::tap(keys)
                          : keys.tapSetting == QLatin1String("control") ? QStringLiteral("Tap Ctrl")
                                                                        : CoachKeys::tap(keys) + QStringLiteral(" Alt");
  auto* hint = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  hint->setObjectName(QStringLiteral("coachHint"));
  hint->setAttribute(Qt::WA_ShowWithoutActivating);
  hint->setAutoFillBackground(true);
  QPalette p = hint->palette();
  p.setColor(QPalette::Window, Theme::box);
  hint->setPalette(p);
  QLabel* first = textLabel(QStringLiteral("ostrevin lives here"), Theme::font(15, QFont::DemiBold), Theme::ink, hint);
  QLabel* second = textLabel(tapText + QStringLiteral(" to make your first kesp."), Theme::font(13), Theme::ink, hint);
  // The first line shares its row with the dismiss button and gets 32 more. Lines of 150 and 200
  // give max(182, 200) + 32 = 232.
  const int width = std::max(first->width() + 32, second->width()) + 32;
  // Both lines are placed from the hint's height of 70: the first ends 39 above the bottom, the
  // second 15 above it.
  first->move(16, 70 - 39 - first->height());
  second->move(16, 70 - 15 - second->height());
  auto* dismiss = new SymbolButton(QStringLiteral("xmark"), QStringLiteral("Dismiss tip"), hint);
  dismiss->setGeometry(width - 32, 70 - 35 - 28, 26, 28);
  const QPointer<Coach> weak(this);
  dismiss->onClick = [weak] {
    if (weak) weak->closeHint();
  };
  hint->resize(width, 70);
  // Under the tray icon when the tray is at the top of its screen, above it otherwise.
  const QRectF t = *tray;
  QRectF screen = screens().front().frame;
  for (const auto& s : screens())
    if (s.frame.intersects(t)) screen = s.frame;
  // Centred on the icon but kept 4 pixels inside the screen. For an icon centred at 1900 on a
  // screen from 0 to 1920, a hint 232 wide would start at 1784 and is held at 1684.
  const qreal x = std::clamp(t.center().x() - width / 2.0, screen.left() + 4, screen.right() - width - 4);
  const qreal y = t.center().y() < screen.center().y() ? t.bottom() + 4 : t.top() - 4 - 70;
  hint->move(QPointF(x, y).toPoint());
  hint->show();
  menuHint_ = hint;
  // Noted as soon as the hint is up, so later starts go straight to the card even if it was never
  // dismissed.
  Defaults::standard().set(kSeenMenuBarHint, true);
}

void Coach::closeHint() {
  if (!menuHint_) return;
  menuHint_->hide();
  menuHint_->deleteLater();
  // Cleared before the card is shown, so a further call finds no hint and does nothing. close()
  // removes the hint by itself, because there no card should follow.
  menuHint_ = nullptr;
  showCard();
}

void Coach::skipped() {
  // After the handoff the guide has nothing left to say, so it closes without the farewell.
  if (progress_.state.kind == StateKind::handoff) {
    close();
    return;
  }
  if (progress_.leaving) return;
  // Keeps the farewell from starting twice, and stops avoid() and makeRoomFor() from moving or
  // hiding the card while it is shown.
  progress_.leaving = true;
  clearWidget(root_);
  const QPointer<Coach> weak(this);
  new Grip(QRect(186, 5, 24, 6), root_);
  new PenView(Theme::Mark::ok, QRect(16, 20, 13, 13), root_);
  QLabel* title = textLabel(CoachRules::kGuideClosed, Theme::font(14, QFont::DemiBold), Theme::ink, root_);
  title->setObjectName(QStringLiteral("coachTitle"));
  title->move(40, 18);
  auto* cross = new CloseButton(QRect(362, 13, 24, 24), root_);
  cross->setToolTip(CoachRules::kCloseTip);
  cross->onClick = [weak] {
    if (weak) weak->skipped();
  };
  auto* body = new ThemedLabel(CoachRules::kGuideClosedBody, Theme::ink, root_);
  body->setWordWrap(true);
  body->setFont(Theme::font(12.5));
  body->setGeometry(40, bottomOf(title) + 4, kBodyWidth, static_cast<int>(std::ceil(body->heightForWidth(kBodyWidth))));
  showChildren(root_);
  resizeKeepingBottom(bottomOf(body) + 16);
  // The farewell stays for 2.6 seconds, then fades for a quarter of a second and closes. The guide
  // may be gone by then, so each stage checks for it again.
  platform::Scheduler::shared().after(kFarewell, [weak] {
    if (!weak || !weak->panel_) return;
    auto* fade = new QPropertyAnimation(weak->panel_, "windowOpacity", weak->panel_);
    fade->setDuration(kFadeMillis);
    fade->setEndValue(0.0);
    QObject::connect(fade, &QAbstractAnimation::finished, weak, [weak] {
      if (!weak) return;
      weak->close();
      // Set back after close() has hidden the card: earlier it would flash up again, and without
      // it the next showing could be invisible.
      if (weak->panel_) weak->panel_->setWindowOpacity(1);
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  });
}
