/*
 * Turns the stream of input events into taps of a lone modifier key, and traces the pointer while
 * Control is held. handle() feeds each event to TapLogic, then starts or stops the hold watch by
 * how `logic.pressed` and `logic.clean` changed; a finished tap goes out through onTap or
 * onWrongTap. The watch's timer runs holdTick(), which shares `logic` with handle(): a stroke or
 * too much movement clears `clean`, so the later release reports nothing. start() has to run again
 * when the setting leaves "off", since no monitors exist until then.
 */
#include "keys/TapKey.h"

#include "keys/Shortcuts.h"
#include "platform/Defaults.h"
#include "platform/Screenshots.h"
#include "platform/Windows.h"

#include <QPointer>

#include <bit>
#include <cmath>

namespace flag = platform::flag;
namespace key = platform::key;
using platform::EventType;

namespace {

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

constexpr std::uint64_t kCountedModifiers =
    flag::kShift | flag::kControl | flag::kOption | flag::kCommand | flag::kFunction;

}  // namespace

int countedModifiers(std::uint64_t flags) { return std::popcount(flags & kCountedModifiers); }

// --- TapLogic ---

std::optional<TapLogic::Outcome> TapLogic::feed(const Event& event, double time) {
  if (event.kind == Event::Kind::other || !TapKey::modifierNames().count(event.keyCode)) {
    // A key, a click, a scroll, or Caps Lock and the like: whatever is held is no tap.
    clean = false;
    return std::nullopt;
  }
  const std::uint16_t k = event.keyCode;
  const int n = event.modifiersDown;
  if (!pressed) {
    // A press starts only when the change leaves exactly one modifier down. A release down to zero
    // after reset() forgot its press starts nothing.
    if (n == 1) {
      pressed = k;
      clean = true;
      downAt = time;
    }
    return std::nullopt;
  }
  // Ctrl down, Shift down, Shift up, Ctrl up: both Shift changes land here and clear `clean`, yet
  // `pressed` stays Ctrl, so its own release ends the press without a tap. Once no modifier is
  // down the press is dropped, whichever key changed.
  if (k != *pressed || n != 0) {
    clean = false;
    if (n == 0) pressed.reset();
    return std::nullopt;
  }
  // Worked out before `clean` is cleared below. Down at 10.00 and up at 10.20 gives 0.20 s, a tap;
  // up at 10.50 gives none.
  const bool tap = clean && time - downAt < kTapLimit;
  pressed.reset();
  clean = false;
  if (tap) return Outcome{k};
  return std::nullopt;
}

// --- TapKey ---

const QString TapKey::kSettingKey = QStringLiteral("tapKey");

// feed() also uses this map to decide which keys can be tapped at all: a key not listed here
// spoils a held press like ordinary input.
const std::map<std::uint16_t, QString>& TapKey::modifierNames() {
  static const std::map<std::uint16_t, QString> names{
      {key::kOption, QStringLiteral("left Alt")},     {key::kRightOption, QStringLiteral("right Alt")},
      {key::kCommand, QStringLiteral("left Super")},  {key::kRightCommand, QStringLiteral("right Super")},
      {key::kShift, QStringLiteral("left Shift")},    {key::kRightShift, QStringLiteral("right Shift")},
      {key::kControl, QStringLiteral("left Ctrl")},   {key::kRightControl, QStringLiteral("right Ctrl")},
      {key::kFunction, QStringLiteral("fn")},
  };
  return names;
}

TapKey& TapKey::shared() {
  static TapKey* instance = new TapKey(Defaults::standard(), Shortcuts::shared());  // lives for the whole process
  return *instance;
}

TapKey::TapKey(Defaults& store, Shortcuts& shortcuts, QObject* parent)
    : QObject(parent), store_(store), shortcuts_(shortcuts) {}

TapKey::~TapKey() { stopHoldWatch(); }

QString TapKey::setting() const {
  const QString raw = store_.string(kSettingKey).value_or(QStringLiteral("control"));
  for (const char* known : {"off", "tap", "left", "right"}) {
    if (raw == QLatin1String(known)) return raw;
  }
  return QStringLiteral("control");
}

std::set<std::uint16_t> TapKey::keys() const {
  const QString s = setting();
  if (s == QLatin1String("off")) return {};
  if (s == QLatin1String("left")) return {key::kOption};
  if (s == QLatin1String("right")) return {key::kRightOption};
  if (s == QLatin1String("tap")) return {key::kOption, key::kRightOption};
  return {key::kControl, key::kRightControl};
}

std::optional<QString> TapKey::label() const {
  const QString s = setting();
  if (s == QLatin1String("off")) return std::nullopt;
  if (s == QLatin1String("left")) return QStringLiteral("tap left Alt");
  if (s == QLatin1String("right")) return QStringLiteral("tap right Alt");
  if (s == QLatin1String("tap")) return QStringLiteral("tap Alt");
  return QStringLiteral("tap Ctrl");
}

QString TapKey::how() const {
  if (auto l = label()) return *l;
  if (auto s = shortcuts_.shortcut(ShortcutAction::kesp)) return s->label();
  return QStringLiteral("none");
}

bool TapKey::unifiedHoldDraw() const {
  return setting() == QLatin1String("control") && shortcuts_.drawModifier() == DrawModifier::control;
}

bool TapKey::holdRecords() const { return unifiedHoldDraw() && shortcuts_.recordFromAnywhere(); }

void TapKey::start() {
  // The old watch, monitors and half-done press go first, so a repeated start() leaves one monitor
  // per scope.
  stopHoldWatch();
  monitors_.clear();
  logic.reset();
  if (keys().empty()) return;
  using platform::maskBit;
  const std::uint64_t mask = maskBit(EventType::leftMouseDown) | maskBit(EventType::rightMouseDown) |
                             maskBit(EventType::otherMouseDown) | maskBit(EventType::keyDown) |
                             maskBit(EventType::flagsChanged) | maskBit(EventType::scrollWheel);
  const QPointer<TapKey> weak(this);
  for (auto scope : {platform::MonitorScope::global, platform::MonitorScope::local}) {
    monitors_.push_back(platform::Input::shared().addMonitor(mask, scope, [weak](const platform::InputEvent& e) {
      if (weak) weak->handle(e);
    }));
  }
}

void TapKey::handle(const platform::InputEvent& event) {
  // Read anew for each event, so a switch to another key or to "off" counts from the next event.
  const std::set<std::uint16_t> tapKeys = keys();
  if (tapKeys.empty()) return;
  // Keys and clicks this program posted are not the user's.
  if (event.userData == platform::kLateReleaseMarker) {
    // A release read late may have come after other keys: whatever was held is no tap.
    logic.reset();
    stopHoldWatch();
    return;
  }
  if (event.userData != 0) return;
  // Taken before feed() changes it: the two states together tell a fresh press from one that goes
  // on or ends.
  const bool wasPressed = logic.pressed.has_value();
  const TapLogic::Event e = event.type == EventType::flagsChanged
                                ? TapLogic::Event::modifier(event.keyCode, countedModifiers(event.flags))
                                : TapLogic::Event::otherInput();
  const auto outcome = logic.feed(e, event.timestamp);

  if (wasPressed) {
    if (!logic.pressed || !logic.clean) stopHoldWatch();
  } else if (!logic.pressed || !logic.clean) {
    stopHoldWatch();
  } else if (tapKeys.count(*logic.pressed)) {
    // A tap's picture of the screen comes at the release: its memory is made
    // meanwhile, so the release does not wait for it.
    platform::Screenshots::shared().expectDisplayShot();
    if (unifiedHoldDraw()) {
      if (shouldHoldMove()) onControlDown();
      // Runs even when shouldHoldMove() says no, since holdTick() then needs the watch to spoil
      // the tap on movement.
      startHoldWatch();
    }
    // So are its look-ups of the windows, read now with any panel the press
    // showed.
    platform::Windows::shared().expectLookUps();
  }

  if (!outcome) return;
  const QPointer<TapKey> weak(this);
  if (tapKeys.count(outcome->keyCode)) {
    platform::onMain([weak] {
      if (weak) weak->onTap();
    });
  } else if (auto it = modifierNames().find(outcome->keyCode); it != modifierNames().end()) {
    platform::onMain([weak, name = it->second] {
      if (weak) weak->onWrongTap(name);
    });
  }
}

void TapKey::spoil() {
  // `pressed` stays set, so feed() still takes the release as the end of this press and finds it
  // not clean.
  logic.clean = false;
  stopHoldWatch();
}

void TapKey::startHoldWatch() {
  stopHoldWatch();
  holdStart_ = platform::Windows::shared().pointer();
  holdPoints_ = {holdStart_};
  const QPointer<TapKey> weak(this);
  holdTimer_ = platform::Scheduler::shared().every(kHoldInterval, [weak] {
    if (weak) weak->holdTick();
  });
}

void TapKey::holdTick() {
  if (!logic.clean || !logic.pressed || platform::Windows::shared().pressedMouseButtons() != 0) {
    stopHoldWatch();
    return;
  }
  const QPointF at = platform::Windows::shared().pointer();
  // Thins the trace: from x 100, a sample at 101 is skipped and one at 102 is kept.
  if (holdPoints_.empty() || distance(at, holdPoints_.back()) >= kHoldStep) holdPoints_.push_back(at);
  // Straight-line distance from the press, not the length of the path. At 12 points a drawing
  // still waits for 16 and a release can be a tap; where no drawing may start, 12 is past the
  // limit of 10 and the tap is spoiled.
  const double d = distance(holdStart_, at);
  if (shouldHoldMove()) {
    if (d < kHoldDraw) return;
    logic.clean = false;
    // Taken out before stopHoldWatch() empties `holdPoints_`. The watch is stopped before
    // onHoldMove runs, so a stroke is reported once per hold.
    const std::vector<QPointF> points = std::move(holdPoints_);
    stopHoldWatch();
    onHoldMove(points);
  } else if (unifiedHoldDraw() && d >= kHoldSpoil) {
    logic.clean = false;
    stopHoldWatch();
  }
}

void TapKey::stopHoldWatch() {
  if (holdTimer_) platform::Scheduler::shared().cancel(*holdTimer_);
  holdTimer_.reset();
  holdPoints_.clear();
}
