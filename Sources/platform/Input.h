#pragma once

#include "platform/Subscription.h"

#include <QPointF>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;

// Global input: what the user types and clicks in every application, keys
// and clicks posted to other applications, and global hot keys. Keys are
// virtual key codes (`key`), modifiers the 64-bit event flag word (`flag`);
// the X11 backend translates keysyms into them. Option is Alt, Command is Super.
namespace platform {

namespace key {
constexpr std::uint16_t kA = 0, kS = 1, kD = 2, kF = 3, kH = 4, kG = 5, kZ = 6, kX = 7, kC = 8, kV = 9;
constexpr std::uint16_t kISOSection = 10;
constexpr std::uint16_t kB = 11, kQ = 12, kW = 13, kE = 14, kR = 15, kY = 16, kT = 17;
constexpr std::uint16_t k1 = 18, k2 = 19, k3 = 20, k4 = 21, k6 = 22, k5 = 23;
constexpr std::uint16_t kEqual = 24, k9 = 25, k7 = 26, kMinus = 27, k8 = 28, k0 = 29;
constexpr std::uint16_t kRightBracket = 30, kO = 31, kU = 32, kLeftBracket = 33, kI = 34, kP = 35;
constexpr std::uint16_t kReturn = 36, kL = 37, kJ = 38, kQuote = 39, kK = 40, kSemicolon = 41;
constexpr std::uint16_t kBackslash = 42, kComma = 43, kSlash = 44, kN = 45, kM = 46, kPeriod = 47;
constexpr std::uint16_t kTab = 48, kSpace = 49, kGrave = 50, kDelete = 51, kEscape = 53;
constexpr std::uint16_t kRightCommand = 54, kCommand = 55, kShift = 56, kCapsLock = 57, kOption = 58;
constexpr std::uint16_t kControl = 59, kRightShift = 60, kRightOption = 61, kRightControl = 62, kFunction = 63;
constexpr std::uint16_t kF17 = 64, kKeypadDecimal = 65, kKeypadMultiply = 67, kKeypadPlus = 69, kKeypadClear = 71;
constexpr std::uint16_t kVolumeUp = 72, kVolumeDown = 73, kMute = 74, kKeypadDivide = 75, kKeypadEnter = 76;
constexpr std::uint16_t kKeypadMinus = 78, kF18 = 79, kF19 = 80, kKeypadEquals = 81;
constexpr std::uint16_t kKeypad0 = 82, kKeypad1 = 83, kKeypad2 = 84, kKeypad3 = 85, kKeypad4 = 86;
constexpr std::uint16_t kKeypad5 = 87, kKeypad6 = 88, kKeypad7 = 89, kF20 = 90, kKeypad8 = 91, kKeypad9 = 92;
constexpr std::uint16_t kF5 = 96, kF6 = 97, kF7 = 98, kF3 = 99, kF8 = 100, kF9 = 101, kF11 = 103;
constexpr std::uint16_t kF13 = 105, kF16 = 106, kF14 = 107, kF10 = 109, kF12 = 111, kF15 = 113;
constexpr std::uint16_t kHelp = 114, kHome = 115, kPageUp = 116, kForwardDelete = 117, kF4 = 118;
constexpr std::uint16_t kEnd = 119, kF2 = 120, kPageDown = 121, kF1 = 122;
constexpr std::uint16_t kLeftArrow = 123, kRightArrow = 124, kDownArrow = 125, kUpArrow = 126;
}  // namespace key

namespace flag {
constexpr std::uint64_t kCapsLock = 0x10000;
constexpr std::uint64_t kShift = 0x20000;
constexpr std::uint64_t kControl = 0x40000;
constexpr std::uint64_t kOption = 0x80000;
constexpr std::uint64_t kCommand = 0x100000;
constexpr std::uint64_t kNumericPad = 0x200000;
constexpr std::uint64_t kFunction = 0x800000;
// Device bits: which of a pair of modifier keys is down.
constexpr std::uint64_t kLeftControlDevice = 0x1;
constexpr std::uint64_t kLeftShiftDevice = 0x2;
constexpr std::uint64_t kRightShiftDevice = 0x4;
constexpr std::uint64_t kLeftCommandDevice = 0x8;
constexpr std::uint64_t kRightCommandDevice = 0x10;
constexpr std::uint64_t kLeftOptionDevice = 0x20;
constexpr std::uint64_t kRightOptionDevice = 0x40;
constexpr std::uint64_t kRightControlDevice = 0x2000;
// The four modifiers that shortcuts combine.
constexpr std::uint64_t kShortcutMask = kShift | kControl | kOption | kCommand;
}  // namespace flag

// Modifier bits of a registered hot key.
namespace hotkeymod {
constexpr std::uint32_t kCommand = 0x100;
constexpr std::uint32_t kShift = 0x200;
constexpr std::uint32_t kOption = 0x800;
constexpr std::uint32_t kControl = 0x1000;
}  // namespace hotkeymod

// Event types, numbered as the event masks count them (mask bit = 1 << type).
enum class EventType : std::uint32_t {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
  rightMouseDragged = 7,
  keyDown = 10,
  keyUp = 11,
  flagsChanged = 12,
  scrollWheel = 22,
  otherMouseDown = 25,
  otherMouseUp = 26,
  otherMouseDragged = 27,
  // Notices to an event tap that it was switched off; it may switch itself on again.
  tapDisabledByTimeout = 0xFFFFFFFE,
  tapDisabledByUserInput = 0xFFFFFFFF,
};

constexpr std::uint64_t maskBit(EventType t) {
  const auto n = static_cast<std::uint32_t>(t);
  return n < 64 ? (std::uint64_t{1} << n) : 0;
}

struct InputEvent {
  EventType type = EventType::keyDown;
  std::uint16_t keyCode = 0;     // keys and flags changes: the key that went down or up
  std::uint64_t flags = 0;       // the modifier flags after the event
  bool isRepeat = false;         // a key-down repeated by holding the key
  QPointF location;              // the pointer, global top-left points
  std::int64_t clickState = 0;   // mouse: 1 for a single click, 2 for the second of a double click
  int button = 0;                // mouse: 0 left, 1 right, 2 middle, further numbers other buttons
  double scrollPointDeltaY = 0;  // vertical scroll in points, positive upwards
  double scrollPointDeltaX = 0;
  double scrollLineDeltaY = 0;   // vertical scroll in lines (wheel notches)
  double scrollLineDeltaX = 0;
  std::int64_t userData = 0;     // a marker set by whoever posted the event (see kPostedMarker)
  double timestamp = 0;          // seconds on the event clock (monotonic)
};

// What this program's own posted events carry when the poster set no marker
// of its own: they are never the user's input.
constexpr std::int64_t kPostedMarker = 0x706f7374;  // "post"
// What a modifier's release carries when the server never reported it and it
// is reported late, just before a key event: the key may well have been let
// go after that key was pressed (a busy machine reads the server's key state
// late), so such a release is the user's but ends no tap.
constexpr std::int64_t kLateReleaseMarker = 0x6c617465;  // "late"

// A key with the exact set of shortcut modifiers (`flag::kShortcutMask` bits).
struct KeyChord {
  std::uint16_t keyCode = 0;
  std::uint64_t modifiers = 0;
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

enum class TapVerdict { pass, swallow };

// Left presses that may begin a drag of this program's own. Unlike a claimed
// click, such a press is never put to the tap's callback while it waits: the
// input layer decides it where the input arrives (`heldClickStep`), so a busy
// or stopped main thread holds no click.
struct DragClaim {
  std::vector<std::uint64_t> modifierSets;  // exact sets of `flag::kShortcutMask` bits
  double distance = 6;                      // points from the press at which a held press is a drag
  std::int64_t replayMarker = kPostedMarker;  // what a replayed click carries
  friend bool operator==(const DragClaim&, const DragClaim&) = default;
};

// An active tap on the session's input, made by `Input::createTap`. The
// callback runs on the main thread and sees the events of its mask before
// applications do; it must answer quickly. On X11 only claimed key chords
// and claimed left clicks can be held back and swallowed: those reach the
// callback first and go on to the application only when it answers `pass`
// (or when it does not answer within `kTapDecisionTimeout`, after which it
// gets a `tapDisabledByTimeout` notice). Every other event is seen as it
// happens and its verdict is ignored.
class EventTap {
 public:
  virtual ~EventTap() = default;
  virtual bool isEnabled() const = 0;
  virtual void setEnabled(bool on) = 0;
  // Key-downs (and repeats) of exactly these chords may be swallowed.
  virtual void claimKeys(std::vector<KeyChord> chords) = 0;
  // Left-button presses (with their drags and release) while exactly one of
  // these modifier sets is held may be swallowed.
  virtual void claimLeftClicks(std::vector<std::uint64_t> modifierSets) = 0;
  // Left-button presses that may become drags of ours, decided without the
  // callback (see `DragClaim`): a first press with one of the modifier sets
  // is held back; released before it moved `distance` points it goes on at
  // once to the application, as the same click marked `replayMarker`; moved
  // that far it is a drag no application sees; Escape while it is held drops
  // it with its release. The callback hears afterwards, without a say, of
  // the held press, of the drag's moves from the one that made it a drag
  // on, and of the release. A press that `claimLeftClicks` claims too is
  // decided as a claimed click.
  virtual void claimLeftDrags(DragClaim claim) = 0;
};

constexpr auto kTapDecisionTimeout = std::chrono::milliseconds(250);

using TapCallback = std::function<TapVerdict(const InputEvent&)>;

// Where a monitor listens: events going to other applications, or to ours.
enum class MonitorScope { global, local };
using MonitorHandler = std::function<void(const InputEvent&)>;

// A step of a touchpad pinch: the magnification since the previous step
// (positive outwards) and whether the gesture ended or was cancelled.
struct PinchStep {
  double magnification = 0;
  bool ended = false;
};
using PinchHandler = std::function<void(const PinchStep&)>;

using HotKeyRef = std::uint64_t;

// The input service. Call from the main thread; callbacks run there.
class Input {
 public:
  virtual ~Input() = default;

  // A tap for the event types in `mask` (see `maskBit`); null when no tap can
  // be made (no display, no input extension).
  virtual std::unique_ptr<EventTap> createTap(std::uint64_t mask, TapCallback callback) = 0;
  // An observing monitor: events of `mask` that go to other applications
  // (`global`) or to this program (`local`). Each event reaches exactly one scope.
  virtual Subscription addMonitor(std::uint64_t mask, MonitorScope scope, MonitorHandler handler) = 0;

  // Touchpad pinches anywhere on the desktop that no window of ours takes
  // (those reach the window itself). Inactive when the session offers no
  // pinch gestures: on X11 the server must speak XInput 2.4.
  virtual Subscription subscribePinches(PinchHandler handler) = 0;

  // Posts an event as if the user made it: keys go to the focused window,
  // mouse events to the point given by `location`. Taps and monitors see it
  // with its `userData`, or `kPostedMarker` when it has none, and so do the
  // modifier presses made for it. False when it cannot be posted.
  virtual bool post(const InputEvent& event) = 0;
  // Posts a key or scroll event to the front window of one process (which
  // need not be under the pointer or focused). False when it cannot be posted.
  virtual bool postToProcess(const InputEvent& event, std::int32_t pid) = 0;

  // The modifier flags held now (keys and mouse buttons of all devices combined).
  virtual std::uint64_t modifierFlags() = 0;
  // Whether the pointer is visible; absent when the system cannot tell.
  virtual std::optional<bool> cursorVisible() = 0;

  // A global hot key; absent when the chord is taken by another program.
  // The hot-key handler gets `id` on the main thread at each press.
  virtual std::optional<HotKeyRef> registerHotKey(std::uint16_t keyCode, std::uint32_t hotKeyModifiers, std::uint32_t id) = 0;
  virtual void unregisterHotKey(HotKeyRef ref) = 0;
  virtual void setHotKeyHandler(std::function<void(std::uint32_t id)> handler) = 0;

  static Input& shared();
  static void install(Input* i);
};

// Key translation, the same on every backend.
// The key code of an X keysym (layout-aware: the keysym of the key's first level).
std::optional<std::uint16_t> keyCodeForKeysym(std::uint32_t keysym);
// The key code of the key at an X (evdev) keycode position, whatever the layout.
std::optional<std::uint16_t> keyCodeForPosition(std::uint32_t xKeycode);
// The first-level keysym that a key code stands for (posting needs it).
std::optional<std::uint32_t> keysymForKeyCode(std::uint16_t keyCode);
// The key code of a key event of this program's own windows.
std::optional<std::uint16_t> keyCodeOf(const QKeyEvent& event);
// The modifier flags of a key event of this program's own windows, device
// bits included where the event tells which key of a pair it was.
std::uint64_t flagsOf(const QKeyEvent& event);
// The flag bit that a modifier key sets (with its device bit); 0 for other keys.
std::uint64_t modifierFlagOfKey(std::uint16_t keyCode);

}  // namespace platform
