/*
 * Decides what one key press means to each of the two key recorders and words the texts shown for
 * a shortcut. Escape is tested before anything else, and shortcutKey hands what it does not settle
 * itself to shortcutFrom, which builds the shortcut from key code and flags. ModifierSides
 * remembers device bits between events, and its withSides adds them to a flag word, where
 * shortcutFrom looks for the Alt side.
 */
#include "keys/Recorders.h"

#include "keys/TakenKeys.h"

#include <algorithm>

// The texts Recorders.h names, made once at start rather than in every file that includes it.
namespace Recorder::Texts {
const QString kPressKey = QStringLiteral("Press key…");
const QString kPressKeys = QStringLiteral("Press keys…");
const QString kSingleHelpRecording = QStringLiteral("Press any key (Esc to cancel)");
const QString kSingleHelp = QStringLiteral("Click to change record key");
const QString kShortcutHelpRecording = QStringLiteral("Press a shortcut (Esc to cancel, Delete to clear)");
const QString kShortcutHelp = QStringLiteral("Click to change shortcut");
const QString kClear = QStringLiteral("×");
const QString kClearHelp = QStringLiteral("Clear shortcut");
}  // namespace Recorder::Texts

namespace Recorder {

using namespace platform;

// One range test covers the whole set, both ends included, so it holds only while the modifier key
// codes lie together between these two.
bool isModifierKey(std::uint16_t keyCode) { return keyCode >= key::kRightCommand && keyCode <= key::kFunction; }

// Escape is tested first, so it can never become the record key. The key code means something only
// when the outcome is accept.
KeyResult singleKey(std::uint16_t keyCode) {
  if (keyCode == key::kEscape) return {Outcome::cancel, 0};
  if (isModifierKey(keyCode)) return {Outcome::ignore, 0};
  return {Outcome::accept, keyCode};
}

std::optional<Shortcut> shortcutFrom(std::uint16_t keyCode, std::uint64_t flags) {
  if (isModifierKey(keyCode)) return std::nullopt;
  // The mask drops the device bits, so the stored modifiers never tell the side; that goes into
  // optionSide alone.
  const std::uint64_t mods = flags & flag::kShortcutMask;
  if (mods == 0) {
    const auto& f = Shortcut::functionKeyCodes;
    if (std::find(f.begin(), f.end(), keyCode) == f.end()) return std::nullopt;
  }
  // Alt with only the left device bit gives left; with both bits or neither the side stays any.
  // Ctrl with Alt skips the test and stays any too.
  OptionSide side = OptionSide::any;
  if (mods == flag::kOption) {
    const bool left = flags & flag::kLeftOptionDevice;
    const bool right = flags & flag::kRightOptionDevice;
    if (left && !right) side = OptionSide::left;
    if (right && !left) side = OptionSide::right;
  }
  return Shortcut{keyCode, mods, side};
}

// Escape cancels whatever modifiers are held. Both delete keys clear only when plain: with Ctrl
// held, the same key goes on to shortcutFrom and is accepted as a shortcut.
ShortcutResult shortcutKey(std::uint16_t keyCode, std::uint64_t flags) {
  if (keyCode == key::kEscape) return {Outcome::cancel, std::nullopt};
  const bool plain = (flags & flag::kShortcutMask) == 0;
  if (plain && (keyCode == key::kDelete || keyCode == key::kForwardDelete)) return {Outcome::clear, std::nullopt};
  if (auto s = shortcutFrom(keyCode, flags)) return {Outcome::accept, s};
  return {Outcome::ignore, std::nullopt};
}

// Edits a copy because setBindings replaces the whole map. That call only signals the change, so
// saving and onChange have to follow here.
void clear(Shortcuts& shortcuts, ShortcutAction action) {
  Shortcuts::Bindings b = shortcuts.bindings();
  b[action] = std::nullopt;
  shortcuts.setBindings(std::move(b));
  shortcuts.save();
  shortcuts.onChange();
}

namespace {

// The device bit of a sided modifier key and the modifier it belongs to.
struct Side {
  std::uint64_t device = 0;
  std::uint64_t modifier = 0;
};
// Any other key gives zero for both fields, which makes press and release do nothing for it:
// or-ing 0 and and-ing with all ones leave the bits alone.
Side sideOf(std::uint16_t keyCode) {
  switch (keyCode) {
    case key::kShift: return {flag::kLeftShiftDevice, flag::kShift};
    case key::kRightShift: return {flag::kRightShiftDevice, flag::kShift};
    case key::kControl: return {flag::kLeftControlDevice, flag::kControl};
    case key::kRightControl: return {flag::kRightControlDevice, flag::kControl};
    case key::kOption: return {flag::kLeftOptionDevice, flag::kOption};
    case key::kRightOption: return {flag::kRightOptionDevice, flag::kOption};
    case key::kCommand: return {flag::kLeftCommandDevice, flag::kCommand};
    case key::kRightCommand: return {flag::kRightCommandDevice, flag::kCommand};
    default: return {};
  }
}

constexpr std::uint16_t kSided[] = {key::kShift,       key::kRightShift,  key::kControl, key::kRightControl,
                                    key::kOption,      key::kRightOption, key::kCommand, key::kRightCommand};

}  // namespace

void ModifierSides::press(std::uint16_t keyCode) { bits_ |= sideOf(keyCode).device; }

void ModifierSides::release(std::uint16_t keyCode) { bits_ &= ~sideOf(keyCode).device; }

// Only adds bits: device bits already in the flags stay, and the remembered ones are not changed.
std::uint64_t ModifierSides::withSides(std::uint64_t flags) const {
  std::uint64_t out = flags;
  for (const std::uint16_t k : kSided) {
    const Side s = sideOf(k);
    // A release the window never saw (the key let go in another window)
    // must not leave a side behind once the modifier is gone.
    if ((bits_ & s.device) && (flags & s.modifier)) out |= s.device;
  }
  return out;
}

QString shortcutFieldText(bool recording, const std::optional<Shortcut>& shortcut, const QString& placeholder) {
  if (recording) return Texts::kPressKeys;
  return shortcut ? shortcut->label() : placeholder;
}

// The placeholder is compared with the exact text None, which stands for an action without a
// default; any other text is shown as the default.
QString shortcutHelp(bool recording, bool hasShortcut, const QString& placeholder) {
  if (recording) return Texts::kShortcutHelpRecording;
  if (hasShortcut || placeholder == QStringLiteral("None")) return Texts::kShortcutHelp;
  return QStringLiteral("Default: ") + placeholder + QStringLiteral(". Click to set a direct shortcut");
}

// Empty both for no shortcut and for one takenBy finds no user for, so an empty text means there
// is nothing to show.
QString takenWarning(const std::optional<Shortcut>& shortcut) {
  if (!shortcut) return {};
  const auto user = takenBy(*shortcut);
  if (!user) return {};
  return shortcut->label() + QStringLiteral(" is also used by ") + *user +
         QStringLiteral("; they no longer get it while ostrevin has it.");
}

}  // namespace Recorder
