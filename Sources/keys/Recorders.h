#pragma once

#include "keys/Shortcuts.h"

#include <QString>

#include <cstdint>
#include <optional>

// What the settings sheet's two key recorders do with each key press while
// they listen: the record key's recorder takes one plain key, the shortcut
// recorder a key with modifiers (or a function key alone) for one action.
namespace Recorder {

// What a key press ends in.
enum class Outcome {
  cancel,  // Escape: stop, nothing changes
  ignore,  // keep listening
  accept,  // store the key or shortcut, then stop
  clear,   // the action gets no shortcut, then stop
};

struct KeyResult {
  Outcome outcome = Outcome::ignore;
  std::uint16_t keyCode = 0;  // accepted by the record-key recorder
};
// The record-key recorder's rule for one key press.
KeyResult singleKey(std::uint16_t keyCode);

struct ShortcutResult {
  Outcome outcome = Outcome::ignore;
  std::optional<Shortcut> shortcut;  // accepted by the shortcut recorder
};
// The shortcut recorder's rule for one key press with its flag word.
ShortcutResult shortcutKey(std::uint16_t keyCode, std::uint64_t flags);

// A key press as a shortcut: none for a modifier key alone, or for a key
// without modifiers that is no function key. The Alt side is `left` or
// `right` only when Alt is the one modifier and one Alt key is down.
std::optional<Shortcut> shortcutFrom(std::uint16_t keyCode, std::uint64_t flags);

// Whether a key code is one of the modifier keys (right Super to Function).
bool isModifierKey(std::uint16_t keyCode);

// Gives `action` no shortcut: the entry stays, holding nothing, so the
// default does not come back; stored and announced.
void clear(Shortcuts& shortcuts, ShortcutAction action);

// Which Shift, Ctrl, Alt and Super keys are down, by side, as seen from the
// key presses and releases a window receives: a window's key event tells the
// modifiers but not which of a pair is held.
class ModifierSides {
 public:
  void press(std::uint16_t keyCode);
  void release(std::uint16_t keyCode);
  void reset() { bits_ = 0; }
  // The device bits of the keys down, for the event flag word.
  std::uint64_t bits() const { return bits_; }
  // The flags of a key press: `flags` with the device bits of the keys seen
  // down, as long as the modifier they belong to is still in `flags`.
  std::uint64_t withSides(std::uint64_t flags) const;

 private:
  std::uint64_t bits_ = 0;
};

// The texts of the two recorders.
namespace Texts {
extern const QString kPressKey;
extern const QString kPressKeys;
extern const QString kSingleHelpRecording;
extern const QString kSingleHelp;
extern const QString kShortcutHelpRecording;
extern const QString kShortcutHelp;
extern const QString kClear;
extern const QString kClearHelp;
}  // namespace Texts

// The shortcut field's text and help text.
QString shortcutFieldText(bool recording, const std::optional<Shortcut>& shortcut, const QString& placeholder);
QString shortcutHelp(bool recording, bool hasShortcut, const QString& placeholder);
// The warning under a shortcut that a common program or the desktop already
// uses, naming it; empty for a free one or none.
QString takenWarning(const std::optional<Shortcut>& shortcut);

}  // namespace Recorder
