/*
 * Fields that turn a key press into a stored binding. Starting one installs it as an event filter
 * on the whole application and raises the shared `Shortcuts::capturing`; a key event then goes
 * from the filter through feed, which tracks the held modifiers, to the subclass's keyDown. That
 * asks the Recorder functions for an outcome and stores, clears, stops or goes on listening.
 * Starts and stops end in stateChanged, through which ShortcutRecorder brings its clear button and
 * warning up to date. Storing a binding runs outside code that may delete the field, so a QPointer
 * is checked before the field is used again.
 */
#include "board/window/SettingsRecorders.h"

#include "board/window/BoardMarks.h"
#include "board/window/SheetSwitch.h"
#include "platform/Input.h"
#include "ui/Style.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace {

// The taken-key warning wraps at this width, in points.
constexpr int kWarningWidth = 260;

QFont recorderFont() {
  QFont f = Theme::monospacedFont(12, QFont::Medium);
  if (f.family().isEmpty()) f = QFont(QStringLiteral("Menlo"), 12);
  return f;
}

// The clear button: "×" on a small rounded rectangle while hovered.
class ClearButton : public QWidget {
 public:
  ClearButton(std::function<void()> act, QWidget* parent) : QWidget(parent), act_(std::move(act)) {
    setFixedSize(20, 22);
    setToolTip(Recorder::Texts::kClearHelp);
    setAccessibleName(Recorder::Texts::kClearHelp);
    setCursor(Qt::PointingHandCursor);
  }
  // Runs the same action as a left click, without a mouse event.
  void click() { act_(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hover_) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(rect()), 5, 5);
      p.fillPath(shape, QColor(Theme::hover));
    }
    p.setFont(Theme::font(13, QFont::Medium));
    p.setPen(hover_ ? QColor(Theme::ink) : QColor(Theme::dim));
    p.drawText(rect(), Qt::AlignCenter, Recorder::Texts::kClear);
  }
  // Acts on release and only inside the button, so a press can be called off by dragging away.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) act_();
  }
  void enterEvent(QEnterEvent*) override { hover_ = true, update(); }
  void leaveEvent(QEvent*) override { hover_ = false, update(); }

 private:
  std::function<void()> act_;
  bool hover_ = false;
};

}  // namespace

// --- The shared field --------------------------------------------------------------------

KeyRecorderBase::KeyRecorderBase(QWidget* parent) : QWidget(parent) {
  // Focus comes by click alone, never by Tab. Listening does not depend on it, as the keys arrive
  // through the application's filter.
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

// Undoes by hand what start set up. stop() can't serve here: its refresh calls text() and
// minimumTextWidth(), which are pure virtual again once the subclass part is gone.
KeyRecorderBase::~KeyRecorderBase() {
  if (recording_) {
    qApp->removeEventFilter(this);
    Shortcuts::capturing = false;
  }
}

void KeyRecorderBase::start() {
  // Going through stop first makes a second start begin afresh. It also means stateChanged runs
  // twice per start, the first time with recording() false.
  stop();
  recording_ = true;
  Shortcuts::capturing = true;
  // Forgets modifiers left from an earlier recording, whose release may have come after the filter
  // was removed.
  sides_.reset();
  qApp->installEventFilter(this);
  refresh();
  stateChanged();
}

// May be called on an idle field: only the filter's removal depends on recording_. The flag falls
// before refresh and stateChanged, since both lead to code that reads recording().
void KeyRecorderBase::stop() {
  if (recording_) qApp->removeEventFilter(this);
  recording_ = false;
  Shortcuts::capturing = false;
  refresh();
  stateChanged();
}

void KeyRecorderBase::feed(const QKeyEvent& e) {
  const auto code = platform::keyCodeOf(e);
  if (e.type() == QEvent::KeyRelease) {
    // An auto-repeat release comes while the key is still held, so it must not clear the side.
    if (code && !e.isAutoRepeat()) sides_.release(*code);
    return;
  }
  // A key without a code is dropped here, though the filter has already kept it from everyone
  // else.
  if (!code) return;
  // Qt's key times are the X server's, as the tap's are; an event without a
  // time (made up, not typed) marks nothing.
  if (e.timestamp() > 0) Shortcuts::capturedThrough = static_cast<double>(e.timestamp()) / 1000.0;
  // Noted before the flags are put together, so that withSides already knows of this very key.
  if (Recorder::isModifierKey(*code)) sides_.press(*code);
  keyDown(*code, sides_.withSides(platform::flagsOf(e)));
}

bool KeyRecorderBase::eventFilter(QObject* watched, QEvent* event) {
  if (!recording_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    // Qt sends this before it matches a shortcut. Accepting it makes the key come again as a plain
    // KeyPress, which the next case feeds.
    case QEvent::ShortcutOverride:
      // Taken here, so no shortcut of the window fires.
      event->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      // Taken at its first receiver, so no key reaches anything else and
      // each key is seen once.
      feed(*static_cast<QKeyEvent*>(event));
      return true;
    }
    // Mouse events still pass, so a click on the field can end the recording.
    default:
      return QWidget::eventFilter(watched, event);
  }
}

// Fits the fixed size to the text, so it has to run whenever the text may have changed. The extra
// 20 and 8 are twice the 10 and 4 that paintEvent leaves at the sides. A text 50.2 wide gives 51 +
// 20 = 71, which stands for a minimum of 64 but becomes 96 for a minimum of 96.
void KeyRecorderBase::refresh() {
  const QFontMetricsF fm(recorderFont());
  const int w = std::max(minimumTextWidth(), static_cast<int>(std::ceil(fm.horizontalAdvance(text()))) + 20);
  setFixedSize(w, static_cast<int>(std::ceil(fm.height())) + 8);
  setAccessibleName(text());
  update();
}

void KeyRecorderBase::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Half the pen's width (1.5 or 1), so the outline lies wholly inside the widget and is not cut
  // off.
  const qreal inset = recording_ ? 0.75 : 0.5;
  shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 6, 6);
  p.fillPath(shape, fill());
  p.setPen(recording_ ? QPen(QColor(Theme::accent), 1.5) : QPen(QColor(BC::line2), 1));
  p.drawPath(shape);
  p.setFont(recorderFont());
  p.setPen(textColor());
  p.drawText(rect().adjusted(10, 4, -10, -4), Qt::AlignCenter, text());
}

void KeyRecorderBase::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  if (recording_) {
    stop();
  } else {
    start();
  }
}

void KeyRecorderBase::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void KeyRecorderBase::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// A hidden field must not go on swallowing the application's keys.
void KeyRecorderBase::hideEvent(QHideEvent*) {
  if (recording_) stop();
}

// --- The record key ------------------------------------------------------------------------

SingleKeyRecorder::SingleKeyRecorder(std::function<std::uint16_t()> get, std::function<void(std::uint16_t)> set,
                                     QWidget* parent)
    : KeyRecorderBase(parent), get_(std::move(get)), set_(std::move(set)) {
  setObjectName(QStringLiteral("recordKeyRecorder"));
  // Called here rather than in the base constructor, where text() is still pure virtual. It needs
  // get_ to be set already.
  refresh();
}

void SingleKeyRecorder::keyDown(std::uint16_t keyCode, std::uint64_t) {
  const Recorder::KeyResult r = Recorder::singleKey(keyCode);
  switch (r.outcome) {
    case Recorder::Outcome::cancel:
      stop();
      break;
    case Recorder::Outcome::accept: {
      // set_ is the caller's code and may delete this recorder; the pointer is null then and stop
      // is left out. Storing before stopping lets stop's refresh measure the new key's name.
      const QPointer<SingleKeyRecorder> self(this);
      set_(r.keyCode);
      if (self) stop();
      break;
    }
    // Neither ends the recording: the field waits for another key.
    case Recorder::Outcome::ignore:
    case Recorder::Outcome::clear:
      break;
  }
}

QString SingleKeyRecorder::text() const {
  return recording() ? Recorder::Texts::kPressKey : Shortcut::keyName(get_());
}

QColor SingleKeyRecorder::textColor() const { return recording() ? QColor(Theme::accent) : QColor(Theme::ink); }

QColor SingleKeyRecorder::fill() const {
  if (recording()) return QColor(Theme::field);
  return hovered_ ? QColor(Theme::hover) : QColor(Theme::card);
}

// --- A shortcut ------------------------------------------------------------------------------

ShortcutRecorder::ShortcutRecorder(Shortcuts& shortcuts, ShortcutAction action, QString placeholder, QWidget* parent)
    : QWidget(parent), shortcuts_(shortcuts), action_(action), placeholder_(std::move(placeholder)) {
  setObjectName(QStringLiteral("shortcutRecorder.") + rawValue(action));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  column->addLayout(row);
  warning_ = sheetText(QString(), Theme::font(11), Theme::orange, this, true);
  warning_->setObjectName(QStringLiteral("shortcutRecorder.warning"));
  warning_->setMaximumWidth(kWarningWidth);
  column->addWidget(warning_, 0, Qt::AlignRight);
  field_ = new Field(*this, shortcuts_, action_, placeholder_);
  const QPointer<ShortcutRecorder> self(this);
  clear_ = new ClearButton([self] {
    if (!self) return;
    Recorder::clear(self->shortcuts_, self->action_);
  }, this);
  row->addWidget(field_, 0, Qt::AlignVCenter);
  row->addWidget(clear_, 0, Qt::AlignVCenter);
  // Set only once clear_ and warning_ exist, because refresh uses both.
  field_->stateChanged = [self] {
    if (self) self->refresh();
  };
  connect(&shortcuts_, &Shortcuts::bindingsChanged, this, &ShortcutRecorder::refresh);
  refresh();
}

// The children go in QWidget's destructor, after this class's own members. The empty function
// keeps a late stop of the field from reaching refresh by then.
ShortcutRecorder::~ShortcutRecorder() { field_->stateChanged = [] {}; }

void ShortcutRecorder::refresh() {
  clear_->setVisible(!field_->recording() && shortcuts_.shortcut(action_).has_value());
  // No warning while recording, as the shortcut it would speak of may be about to change.
  const QString taken = field_->recording() ? QString() : Recorder::takenWarning(shortcuts_.shortcut(action_));
  warning_->setText(taken);
  warning_->setVisible(!taken.isEmpty());
  field_->setToolTip(Recorder::shortcutHelp(field_->recording(), shortcuts_.shortcut(action_).has_value(), placeholder_));
}

ShortcutRecorder::Field::Field(ShortcutRecorder& owner, Shortcuts& shortcuts, ShortcutAction action,
                               QString placeholder)
    : KeyRecorderBase(&owner), shortcuts_(shortcuts), action_(action), placeholder_(std::move(placeholder)) {
  refresh();
}

// Clear and accept change the binding first and stop afterwards, so stop's refresh sizes the field
// for the new text. The change can reach outside code through Shortcuts, hence the check of self
// before stop. An ignored key leaves the field listening.
void ShortcutRecorder::Field::keyDown(std::uint16_t keyCode, std::uint64_t flags) {
  const Recorder::ShortcutResult r = Recorder::shortcutKey(keyCode, flags);
  const QPointer<Field> self(this);
  switch (r.outcome) {
    case Recorder::Outcome::cancel:
      stop();
      break;
    case Recorder::Outcome::clear:
      Recorder::clear(shortcuts_, action_);
      if (self) stop();
      break;
    case Recorder::Outcome::accept:
      shortcuts_.set(r.shortcut, action_);
      if (self) stop();
      break;
    case Recorder::Outcome::ignore:
      break;
  }
}

QString ShortcutRecorder::Field::text() const {
  return Recorder::shortcutFieldText(recording(), shortcuts_.shortcut(action_), placeholder_);
}

QColor ShortcutRecorder::Field::textColor() const {
  if (recording()) return QColor(Theme::accent);
  // Without a shortcut the text is dimmed, which sets it apart from a real binding.
  return shortcuts_.shortcut(action_) ? QColor(Theme::ink) : QColor(Theme::dim);
}

QColor ShortcutRecorder::Field::fill() const {
  return hovered_ && !recording() ? QColor(Theme::hover) : QColor(Theme::field);
}
