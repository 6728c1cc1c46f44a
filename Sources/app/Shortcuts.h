#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>

#include "platform/Input.h"
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

class Defaults;

// Key codes and modifier flags are those of platform/Input.h (`platform::key`,
// `platform::flag`), which the input backend translates into.


// Which Option key a shortcut asks for; meaningful only with Option.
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

// A key with its modifiers. Two shortcuts are equal when all three fields are.
struct Shortcut {
  std::uint16_t keyCode = 0;
  std::uint64_t modifiers = 0;  // bits of the event flag word
  OptionSide optionSide = OptionSide::any;

  friend bool operator==(const Shortcut&, const Shortcut&) = default;

  // F1 to F19, in that order: the keys a recorder accepts without modifiers.
  static const std::array<std::uint16_t, 19> functionKeyCodes;

  // How the key is shown: "F9", "R", "↩", or "Key52" for a key with no name.
  static QString keyName(std::uint16_t keyCode);
  // "⌥F9", "⌃⇧K", or "left ⌥+B" for a sided Option alone.
  QString label() const;
  // The same parts as separate key caps: "⌃", "right ⌥", "⇧", "⌘", the key name.
  QStringList keyParts() const;
  // The modifiers as a hot-key registration takes them (the Option side is lost).
  int carbonModifiers() const;
  // Whether a key-down event with this key code and flag word is this shortcut.
  // Only the four shortcut modifiers must agree; Caps Lock, Function and the
  // like are ignored. A sided shortcut needs exactly that Option key down.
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

  // Writes the bindings under `shortcuts.v1`.
  void save();

  // Called after every change made through set, resetDefaults, setRecordKey
  // and setDrawModifier.
  std::function<void()> onChange = [] {};

  // Keys in the user defaults.
  static const QString kBindingsKey;      // "shortcuts.v1"
  static const QString kRecordKeyKey;     // "pointingRecordKey"
  static const QString kDrawModifierKey;  // "pointingDrawModifier"

  // The stored form of the bindings, and its reader: nothing when the text is
  // not valid JSON or any member is malformed; members whose names are no
  // action are skipped.
  static QByteArray encode(const Bindings& bindings);
  static std::optional<Bindings> decode(const QByteArray& data);

 signals:
  // What views showing the shortcuts follow.
  void bindingsChanged();
  void recordKeyChanged();
  void drawModifierChanged();

 private:
  void load();
  void storeRecordKey();
  void storeDrawModifier();

  Defaults& store_;
  Bindings bindings_;
  std::uint16_t recordKey_ = kDefaultRecordKey;
  DrawModifier drawModifier_ = kDefaultDrawModifier;
};
