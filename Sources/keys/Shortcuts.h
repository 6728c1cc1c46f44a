#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>

#include "platform/Input.h"
#include <QString>
#include <QStringList>

#include <QPointF>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class Defaults;
class TapKey;

// Key codes and modifier flags are those of platform/Input.h (`platform::key`,
// `platform::flag`), which the input backend translates into.


// Which Alt key a shortcut asks for; meaningful only with Alt.
enum class OptionSide { any, left, right };
QString rawValue(OptionSide side);
std::optional<OptionSide> optionSideFrom(const QString& raw);

// The three global shortcuts.
enum class ShortcutAction { kesp, record, board };
constexpr std::array<ShortcutAction, 3> allShortcutActions{ShortcutAction::kesp, ShortcutAction::record,
                                                           ShortcutAction::board};
QString rawValue(ShortcutAction action);
std::optional<ShortcutAction> shortcutActionFrom(const QString& raw);

// The modifier that, held down, draws strokes while pointing; `off` for none.
enum class DrawModifier { shift, control, command, off };
QString rawValue(DrawModifier modifier);
std::optional<DrawModifier> drawModifierFrom(const QString& raw);
// The modifier flag that draws, or nothing when drawing is off.
std::optional<std::uint64_t> drawModifierFlag(DrawModifier modifier);

// A key with its modifiers. Two shortcuts are equal when all three fields are.
struct Shortcut {
  std::uint16_t keyCode = 0;
  std::uint64_t modifiers = 0;  // bits of the event flag word
  OptionSide optionSide = OptionSide::any;

  friend bool operator==(const Shortcut&, const Shortcut&) = default;

  // F1 to F19, in that order: the keys a recorder accepts without modifiers.
  static const std::array<std::uint16_t, 19> functionKeyCodes;

  // How the key is shown: "F9", "R", "Enter", or "Key52" for a key with no name.
  static QString keyName(std::uint16_t keyCode);
  // The key that `keyName` calls `name`, if any.
  static std::optional<std::uint16_t> keyCodeNamed(const QString& name);
  // "Super+F9", "Ctrl+Shift+K", or "left Alt+B" for a sided Alt.
  QString label() const;
  // The same parts as separate key caps: "Ctrl", "right Alt", "Shift", "Super", the key name.
  QStringList keyParts() const;
  // The modifiers as a key grab takes them (the Alt side is lost).
  int grabModifiers() const;
  // Whether a key-down event with this key code and flag word is this shortcut.
  // Only the four shortcut modifiers must agree; Caps Lock, Function and the
  // like are ignored. A sided shortcut needs exactly that Alt key down.
  bool matches(std::uint16_t eventKeyCode, std::uint64_t eventFlags) const;
  bool matches(const platform::InputEvent& keyDown) const { return matches(keyDown.keyCode, keyDown.flags); }

  // The JSON object stored for a bound action; the reader rejects anything
  // without all three fields or with an unknown Option side.
  QJsonObject toJson() const;
  static std::optional<Shortcut> fromJson(const QJsonValue& value);
};

// The binding an action has when the user never changed it.
Shortcut defaultShortcut(ShortcutAction action);

// The user's shortcuts, the key that starts a recording while pointing and the
// modifier that draws, kept in the user defaults. Main thread only.
class Shortcuts : public QObject {
  Q_OBJECT

 public:
  static constexpr std::uint16_t kDefaultRecordKey = platform::key::kR;
  static constexpr DrawModifier kDefaultDrawModifier = DrawModifier::control;

  // The one instance, on the standard defaults, made on first use.
  static Shortcuts& shared();
  // True while a shortcut recorder listens for keys, so that no global
  // shortcut takes them.
  static inline bool capturing = false;
  // The event time (seconds) of the last key press a recorder took. The tap
  // hears every key on a connection of its own, so the press a recorder just
  // stored may reach it after the recorder stopped: it must not fire then.
  static inline std::optional<double> capturedThrough;
  // How far back from the recorder's press the tap still leaves keys alone.
  static constexpr double kCapturedSpan = 60.0;
  // Whether a key press at `timestamp` was one a recorder took.
  static bool wasCaptured(double timestamp) {
    return capturedThrough && timestamp <= *capturedThrough && *capturedThrough - timestamp < kCapturedSpan;
  }

  // Loads what `store` holds. The callbacks are no-ops until set.
  explicit Shortcuts(Defaults& store, QObject* parent = nullptr);

  // Per action: no entry (the default applies), an entry holding a shortcut,
  // or an entry holding nothing (the user cleared it).
  using Bindings = std::map<ShortcutAction, std::optional<Shortcut>>;
  const Bindings& bindings() const { return bindings_; }
  // Replaces the bindings without storing them (a recorder writing a cleared
  // entry itself, then calling `save` and `onChange`).
  void setBindings(Bindings bindings);

  // The shortcut that applies to `action`, or nothing when it was cleared.
  std::optional<Shortcut> shortcut(ShortcutAction action) const;
  // Binds `action` to `shortcut`, or clears it. Any other action whose
  // effective shortcut is the same one is cleared, so no two actions share one.
  void set(std::optional<Shortcut> shortcut, ShortcutAction action);
  // Everything back to its default; nothing stays stored.
  void resetDefaults();
  bool isDefault() const;

  std::uint16_t recordKey() const { return recordKey_; }
  void setRecordKey(std::uint16_t key);
  DrawModifier drawModifier() const { return drawModifier_; }
  void setDrawModifier(DrawModifier modifier);
  // Holding Ctrl and moving the pointer in any program records. Off until the
  // person turns it on: Ctrl-click, Ctrl-scroll and Ctrl-drag are the
  // programs' own everyday gestures here.
  bool recordFromAnywhere() const { return recordFromAnywhere_; }
  void setRecordFromAnywhere(bool on);

  // Writes the bindings under `shortcuts.v1`.
  void save();

  // Called after every change made through set, resetDefaults, setRecordKey,
  // setDrawModifier and setRecordFromAnywhere.
  std::function<void()> onChange = [] {};

  // Keys in the user defaults.
  static const QString kBindingsKey;      // "shortcuts.v1"
  static const QString kRecordKeyKey;     // "pointingRecordKey"
  static const QString kDrawModifierKey;  // "pointingDrawModifier"
  static const QString kRecordFromAnywhereKey;  // "recordFromAnywhere"

  // The stored form of the bindings, and its reader: nothing when the text is
  // not valid JSON or any member is malformed; members whose names are no
  // action are skipped.
  static QByteArray encode(const Bindings& bindings);
  static std::optional<Bindings> decode(const QByteArray& data);

  // --- The session event tap -----------------------------------------------
  // What the tap asks and tells; until set, callbacks do nothing and
  // questions answer false. "Later" ones run on the main queue after the
  // event was decided; questions are asked while the event waits.
  std::function<void(ShortcutAction)> onAction = [](ShortcutAction) {};
  std::function<bool()> isRecording = [] { return false; };
  std::function<bool()> isPointing = [] { return false; };
  std::function<bool()> isPointingPassThrough = [] { return false; };
  std::function<void()> onFinishRecording = [] {};
  std::function<void()> onDiscardRecording = [] {};
  std::function<void()> onCancelPointing = [] {};
  std::function<void(double amount)> onPointingScroll = [](double) {};
  std::function<void()> onPointingZoom = [] {};
  std::function<void()> onPlainEscDuringRecording = [] {};
  std::function<void()> onRecordingOtherKey = [] {};
  std::function<void(std::uint64_t flags)> onRecordingFlags = [](std::uint64_t) {};
  std::function<bool(platform::EventType, QPointF, std::uint64_t flags)> onRecordingDrawClick =
      [](platform::EventType, QPointF, std::uint64_t) { return false; };
  std::function<bool()> canIdleControlDrag = [] { return false; };
  std::function<void(QPointF start, QPointF now)> onIdleDragStart = [](QPointF, QPointF) {};
  std::function<void(QPointF)> onIdleDragMove = [](QPointF) {};
  std::function<void(QPointF)> onIdleDragEnd = [](QPointF) {};
  std::function<void()> onIdleDragCancel = [] {};

  // A Control-click held back to see whether it becomes a drag.
  struct IdleDragState {
    enum class Kind { none, pending, dragging };
    Kind kind = Kind::none;
    QPointF start;
    std::uint64_t flags = 0;
    std::int64_t clickCount = 1;
  };
  IdleDragState idleDragState;

  // Marks the clicks this program replays, so that the tap lets them pass.
  static constexpr std::int64_t kReplayMarker = 0x4f535452;  // "OSTR"
  // A held-back click becomes a drag at this distance, in points.
  static constexpr double kIdleDragDistance = 6.0;
  // Without Accessibility the tap is tried again this often.
  static constexpr auto kTapRetry = std::chrono::milliseconds(3000);

  // The tap key whose setting decides whether the kesp shortcut is served
  // here, and whose tap a consumed modifier spoils. Not owned.
  TapKey* tapKey = nullptr;

  // Creates the tap once; true when it exists afterwards. Without
  // Accessibility it tries again every `kTapRetry`.
  bool start();
  bool tapRunning() const { return tap_ != nullptr; }
  // The tap's decision on one event.
  platform::TapVerdict handle(const platform::InputEvent& event);
  std::optional<ShortcutAction> match(const platform::InputEvent& keyDown) const;
  // Follows a Control-click that the input layer held back (it also
  // replays it when it is no drag); true when the event is the drag's.
  bool handleIdleControlDrag(const platform::InputEvent& event);
  // Tells the tap which keys and clicks it may hold back now: the shortcuts,
  // and the recording and pointing keys only while recording or pointing.
  void updateClaims();
  // The chords `updateClaims` asks for.
  std::vector<platform::KeyChord> claimedChords() const;
  // The modifier sets of the left clicks it asks to decide: a recording's drawing clicks.
  std::vector<std::uint64_t> claimedClickModifiers() const;
  // The modifier sets of the left clicks the input layer holds back for an
  // idle drag: Control while one may start now, else none.
  std::vector<std::uint64_t> claimedDragModifiers() const;

 signals:
  // What views showing the shortcuts follow.
  void bindingsChanged();
  void recordKeyChanged();
  void drawModifierChanged();
  void recordFromAnywhereChanged();

 private:
  void load();
  void spoilTap();
  void storeRecordKey();
  void storeDrawModifier();

  // The shared instance has none and writes to whichever store is the
  // standard one at the time, so that a store put in place for a while and
  // then taken away is never written to once it is gone.
  explicit Shortcuts(std::nullptr_t);
  Defaults& store() const;

  Defaults* store_;
  Bindings bindings_;
  std::uint16_t recordKey_ = kDefaultRecordKey;
  DrawModifier drawModifier_ = kDefaultDrawModifier;
  bool recordFromAnywhere_ = false;
  std::unique_ptr<platform::EventTap> tap_;
  // The drag claim last handed to the tap.
  std::vector<std::uint64_t> claimedDrags_;
  // The release of a held-back click that Escape dropped is dropped too.
  bool dropRelease_ = false;
};

// The fallback hot key for the kesp shortcut, kept by `updateF9`.
struct HotKeyFallback {
  std::optional<platform::HotKeyRef> f9Key;
  std::optional<Shortcut> f9Registered;
  std::optional<bool> axOffAtLaunch;  // fixed at the first call
};
// Registers, replaces or removes the fallback hot key (id 1): it is needed
// while the tap key is off and no tap runs, or whenever Accessibility is
// missing now or was missing at launch. Writes one line on each registration.
void updateF9(HotKeyFallback& state, const Shortcuts& shortcuts, bool tapKeyOff, bool tapRunning,
              bool accessibilityNow);
// Registers a hot key whose presses run `hotKeyActions[id]` on the main queue.
std::optional<platform::HotKeyRef> registerHotKeyRef(std::uint16_t keyCode, std::uint32_t modifiers, std::uint32_t id);
