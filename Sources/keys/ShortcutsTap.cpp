// The session event tap: global shortcuts, the keys and scrolls that pointing
// and recording need from any application, the idle Control-drag, and the
// fallback hot key.
#include "keys/HotKey.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Permissions.h"

#include <QAbstractEventDispatcher>
#include <QPointer>

#include <cmath>

namespace flag = platform::flag;
namespace key = platform::key;
using platform::EventType;
using platform::InputEvent;
using platform::TapVerdict;

namespace {

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

std::uint64_t shortcutMods(std::uint64_t flags) { return flags & flag::kShortcutMask; }

// Runs `fn` on the main queue while the shortcuts still exist.
void later(Shortcuts* self, std::function<void(Shortcuts&)> fn) {
  const QPointer<Shortcuts> weak(self);
  platform::onMain([weak, fn = std::move(fn)] {
    if (weak) fn(*weak);
  });
}

}  // namespace

void Shortcuts::spoilTap() {
  if (tapKey) tapKey->spoil();
}

bool Shortcuts::start() {
  if (tap_) return true;
  if (!platform::accessibilityGranted()) {
    const QPointer<Shortcuts> weak(this);
    platform::Scheduler::shared().after(kTapRetry, [weak] {
      if (weak) weak->start();
    });
    return false;
  }
  using platform::maskBit;
  const std::uint64_t mask = maskBit(EventType::keyDown) | maskBit(EventType::scrollWheel) |
                             maskBit(EventType::flagsChanged) | maskBit(EventType::leftMouseDown) |
                             maskBit(EventType::leftMouseDragged) | maskBit(EventType::leftMouseUp);
  const QPointer<Shortcuts> weak(this);
  tap_ = platform::Input::shared().createTap(mask, [weak](const InputEvent& e) {
    return weak ? weak->handle(e) : TapVerdict::pass;
  });
  if (!tap_) return false;
  tap_->setEnabled(true);
  updateClaims();
  // Whether an idle drag may start follows state that tells nobody when it
  // changes (an open menu, the sign-in gate, a recorder listening), so the
  // claim is brought up to date whenever the main thread has done its work.
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      if (claimedDragModifiers() != claimedDrags_) updateClaims();
    });
  }
  return true;
}

std::vector<platform::KeyChord> Shortcuts::claimedChords() const {
  std::vector<platform::KeyChord> chords;
  const bool tapKeyOff = tapKey && tapKey->setting() == QLatin1String("off");
  for (ShortcutAction a : allShortcutActions) {
    if (a == ShortcutAction::kesp && !tapKeyOff) continue;
    if (const auto s = shortcut(a)) chords.push_back({s->keyCode, shortcutMods(s->modifiers)});
  }
  const bool recording = isRecording();
  if (recording) {
    chords.push_back({key::kReturn, flag::kControl});
    chords.push_back({key::kKeypadEnter, flag::kControl});
  }
  if (recording || isPointing()) chords.push_back({key::kEscape, flag::kControl});
  // Escape ends a held-back click or an idle drag, with or without the Control of the click.
  if (idleDragState.kind != IdleDragState::Kind::none) {
    chords.push_back({key::kEscape, 0});
    if (!recording && !isPointing()) chords.push_back({key::kEscape, flag::kControl});
  }
  return chords;
}

void Shortcuts::updateClaims() {
  if (!tap_) return;
  tap_->claimKeys(claimedChords());
  tap_->claimLeftClicks(claimedClickModifiers());
  claimedDrags_ = claimedDragModifiers();
  tap_->claimLeftDrags({claimedDrags_, kIdleDragDistance, kReplayMarker});
}

std::vector<std::uint64_t> Shortcuts::claimedClickModifiers() const {
  // A claimed click waits for this program before any application sees it,
  // so Control-clicks are claimed only while a recording draws with them.
  if (!isRecording()) return {};
  return {flag::kControl};
}

std::vector<std::uint64_t> Shortcuts::claimedDragModifiers() const {
  // A click held for an idle drag never waits for this program: the input
  // layer replays it the moment it ends without having moved.
  if (isRecording() || !canIdleControlDrag()) return {};
  return {flag::kControl};
}

std::optional<ShortcutAction> Shortcuts::match(const InputEvent& keyDown) const {
  const bool tapKeyOff = tapKey && tapKey->setting() == QLatin1String("off");
  for (ShortcutAction a : allShortcutActions) {
    // While a tap key is in use, the kesp shortcut's keys belong to the front application.
    if (a == ShortcutAction::kesp && !tapKeyOff) continue;
    const auto s = shortcut(a);
    if (s && s->matches(keyDown)) return a;
  }
  return std::nullopt;
}

TapVerdict Shortcuts::handle(const InputEvent& e) {
  using Kind = IdleDragState::Kind;
  // What this program posted (a replayed click, keys for another
  // application) is never the user's: it passes untouched.
  const bool notices = e.type == EventType::tapDisabledByTimeout || e.type == EventType::tapDisabledByUserInput;
  if (!notices && e.userData != 0 && e.userData != platform::kLateReleaseMarker) return TapVerdict::pass;
  switch (e.type) {
    case EventType::tapDisabledByTimeout:
    case EventType::tapDisabledByUserInput: {
      const bool dragging = idleDragState.kind == Kind::dragging;
      const bool changed = idleDragState.kind != Kind::none;
      idleDragState = {};
      dropRelease_ = false;
      if (dragging) later(this, [](Shortcuts& s) { s.onIdleDragCancel(); });
      if (tap_) tap_->setEnabled(true);
      if (changed) updateClaims();
      return TapVerdict::pass;
    }
    case EventType::leftMouseDown:
    case EventType::leftMouseUp:
    case EventType::leftMouseDragged:
      if (isRecording() && onRecordingDrawClick(e.type, e.location, e.flags)) return TapVerdict::swallow;
      return handleIdleControlDrag(e) ? TapVerdict::swallow : TapVerdict::pass;
    case EventType::flagsChanged:
      if (isRecording()) onRecordingFlags(e.flags);
      return TapVerdict::pass;
    case EventType::scrollWheel: {
      if (!isPointing() || isPointingPassThrough()) return TapVerdict::pass;
      if (e.flags & flag::kCommand) {
        later(this, [](Shortcuts& s) { s.onPointingZoom(); });
        return TapVerdict::pass;  // the application beneath zooms too
      }
      const double amount = e.scrollPointDeltaY != 0 ? e.scrollPointDeltaY : e.scrollLineDeltaY * 4;
      later(this, [amount](Shortcuts& s) { s.onPointingScroll(amount); });
      return TapVerdict::swallow;
    }
    case EventType::keyDown:
      break;
    default:
      return TapVerdict::pass;
  }

  // Key down.
  if (capturing || wasCaptured(e.timestamp)) return TapVerdict::pass;
  const std::uint64_t mods = shortcutMods(e.flags);
  const bool controlAlone = mods == flag::kControl;
  const bool repeat = e.isRepeat;
  if (e.keyCode == key::kEscape && idleDragState.kind == Kind::pending) {
    // The held-back click is dropped: neither its press nor its release
    // reaches anyone, so no application gets a release without its press.
    idleDragState = {};
    dropRelease_ = true;
    spoilTap();
    updateClaims();
    return TapVerdict::swallow;
  }
  if (e.keyCode == key::kEscape && idleDragState.kind == Kind::dragging) {
    idleDragState = {};
    spoilTap();
    if (!repeat) later(this, [](Shortcuts& s) { s.onIdleDragCancel(); });
    updateClaims();
    return TapVerdict::swallow;
  }
  if (isRecording()) {
    if ((e.keyCode == key::kReturn || e.keyCode == key::kKeypadEnter) && controlAlone) {
      spoilTap();
      if (!repeat) later(this, [](Shortcuts& s) { s.onFinishRecording(); });
      return TapVerdict::swallow;
    }
    if (e.keyCode == key::kEscape && mods == 0) {
      if (!repeat) later(this, [](Shortcuts& s) { s.onPlainEscDuringRecording(); });
      return TapVerdict::pass;
    }
    if (e.keyCode == key::kEscape && controlAlone) {
      spoilTap();
      if (!repeat) later(this, [](Shortcuts& s) { s.onDiscardRecording(); });
      return TapVerdict::swallow;
    }
    if (!repeat) later(this, [](Shortcuts& s) { s.onRecordingOtherKey(); });
  } else if (e.keyCode == key::kEscape && controlAlone && isPointing()) {
    spoilTap();
    if (!repeat) later(this, [](Shortcuts& s) { s.onCancelPointing(); });
    return TapVerdict::swallow;
  }
  const auto action = match(e);
  if (!action) return TapVerdict::pass;
  spoilTap();
  if (!repeat) later(this, [a = *action](Shortcuts& s) { s.onAction(a); });
  return TapVerdict::swallow;
}

bool Shortcuts::handleIdleControlDrag(const InputEvent& e) {
  using Kind = IdleDragState::Kind;
  const Kind state = idleDragState.kind;
  if (e.type == EventType::leftMouseDown) {
    dropRelease_ = false;
    if (state != Kind::none) return false;
    if (!canIdleControlDrag() || shortcutMods(e.flags) != flag::kControl || e.clickState > 1) return false;
    idleDragState = {Kind::pending, e.location, e.flags, 1};
    spoilTap();
    updateClaims();
    return true;
  }
  if (state == Kind::none) {
    if (e.type != EventType::leftMouseUp || !dropRelease_) return dropRelease_;
    dropRelease_ = false;
    return true;
  }
  if (e.type == EventType::leftMouseDragged) {
    if (state == Kind::pending) {
      if (distance(e.location, idleDragState.start) < kIdleDragDistance) return true;
      idleDragState.kind = Kind::dragging;
      later(this, [start = idleDragState.start, at = e.location](Shortcuts& s) { s.onIdleDragStart(start, at); });
      return true;
    }
    later(this, [at = e.location](Shortcuts& s) { s.onIdleDragMove(at); });
    return true;
  }
  // Mouse up. A click that never became a drag was replayed by the input
  // layer as it ended, without waiting for this program.
  const IdleDragState was = idleDragState;
  idleDragState = {};
  updateClaims();
  if (was.kind == Kind::dragging) later(this, [at = e.location](Shortcuts& s) { s.onIdleDragEnd(at); });
  return true;
}

// --- The fallback hot key ---------------------------------------------------

std::optional<platform::HotKeyRef> registerHotKeyRef(std::uint16_t keyCode, std::uint32_t modifiers, std::uint32_t id) {
  if (!hotKeyHandlerInstalled) {
    hotKeyHandlerInstalled = true;
    platform::Input::shared().setHotKeyHandler([](std::uint32_t pressed) {
      platform::onMain([pressed] {
        const auto it = hotKeyActions.find(pressed);
        if (it != hotKeyActions.end() && it->second) it->second();
      });
    });
  }
  return platform::Input::shared().registerHotKey(keyCode, modifiers, id);
}

void updateF9(HotKeyFallback& state, const Shortcuts& shortcuts, bool tapKeyOff, bool tapRunning,
              bool accessibilityNow) {
  if (!state.axOffAtLaunch) state.axOffAtLaunch = !accessibilityNow;
  const bool needed = (tapKeyOff && !tapRunning) || *state.axOffAtLaunch || !accessibilityNow;
  if (!needed) {
    if (!state.f9Registered) return;
    if (state.f9Key) platform::Input::shared().unregisterHotKey(*state.f9Key);
    state.f9Key.reset();
    state.f9Registered.reset();
    return;
  }
  // A cleared kesp action still gets the default: without the tap nothing else starts a kesp.
  const auto bound = shortcuts.bindings().count(ShortcutAction::kesp) ? shortcuts.shortcut(ShortcutAction::kesp)
                                                                      : std::nullopt;
  const Shortcut wanted = bound.value_or(defaultShortcut(ShortcutAction::kesp));
  if (state.f9Registered == wanted) return;
  if (state.f9Key) platform::Input::shared().unregisterHotKey(*state.f9Key);
  state.f9Key.reset();
  state.f9Registered.reset();
  const auto ref = registerHotKeyRef(wanted.keyCode, static_cast<std::uint32_t>(wanted.grabModifiers()), 1);
  if (ref) {
    state.f9Key = ref;
    state.f9Registered = wanted;
  }
  err(QStringLiteral("ostrevin: key grab ") + wanted.label() + QLatin1Char(' ') +
      (ref ? QStringLiteral("registered") : QStringLiteral("FAILED to register (taken by another app?)")));
}
