// What the two key recorders make of each key press.
#include "keys/Recorders.h"

#include "platform/Defaults.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

namespace key = platform::key;
namespace flag = platform::flag;
using Recorder::Outcome;

}  // namespace

// The recorder is given only a key code, no flags, so a modifier pressed alone has to be told by
// its code. Backspace, which clears in the shortcut recorder, is taken here like a letter.
TEST(Recorders, TheRecordKeyRecorderTakesOnePlainKey) {
  struct Case {
    const char* name;
    std::uint16_t code;
    Outcome outcome;
  };
  const Case cases[] = {
      {"Escape cancels", key::kEscape, Outcome::cancel},
      {"Backspace is an ordinary key", key::kDelete, Outcome::accept},
      {"a letter", key::kT, Outcome::accept},
      {"F9", key::kF9, Outcome::accept},
      {"Shift alone", key::kShift, Outcome::ignore},
      {"right Alt alone", key::kRightOption, Outcome::ignore},
      {"Super alone", key::kCommand, Outcome::ignore},
      {"Caps Lock", key::kCapsLock, Outcome::ignore},
      {"Function", key::kFunction, Outcome::ignore},
  };
  for (const Case& c : cases) {
    const auto r = Recorder::singleKey(c.code);
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    // The key code is checked only for an accepted key; the other outcomes promise nothing about
    // it.
    if (c.outcome != Outcome::accept) continue;
    EXPECT_EQ(r.keyCode, c.code) << c.name;
  }
}

// Escape is decided before the modifiers are looked at, so Ctrl+Escape cancels instead of becoming
// a shortcut. Backspace clears only when pressed bare.
TEST(Recorders, TheShortcutRecorderTakesAKeyWithModifiersOrAFunctionKey) {
  struct Case {
    const char* name;
    std::uint16_t code;
    std::uint64_t flags;
    Outcome outcome;
    std::optional<Shortcut> shortcut;
  };
  // Caps Lock is dropped from the stored flags: Ctrl, Shift and Caps Lock with K store just Ctrl
  // and Shift. A side is stored only when Alt is the sole modifier and exactly one of its device
  // flags is set; both sides, neither, or an added Shift give OptionSide::any.
  const Case cases[] = {
      {"Escape cancels", key::kEscape, 0, Outcome::cancel, {}},
      {"Escape with Ctrl still cancels", key::kEscape, flag::kControl, Outcome::cancel, {}},
      {"Backspace clears", key::kDelete, 0, Outcome::clear, {}},
      {"Delete clears", key::kForwardDelete, 0, Outcome::clear, {}},
      {"Backspace with Super is a shortcut", key::kDelete, flag::kCommand, Outcome::accept,
       Shortcut{key::kDelete, flag::kCommand, OptionSide::any}},
      {"a letter alone is ignored", key::kK, 0, Outcome::ignore, {}},
      {"Ctrl alone is ignored", key::kControl, flag::kControl, Outcome::ignore, {}},
      {"F9 alone", key::kF9, 0, Outcome::accept, Shortcut{key::kF9, 0, OptionSide::any}},
      {"F19 alone", key::kF19, 0, Outcome::accept, Shortcut{key::kF19, 0, OptionSide::any}},
      {"Ctrl+Shift+K", key::kK, flag::kControl | flag::kShift | flag::kCapsLock, Outcome::accept,
       Shortcut{key::kK, flag::kControl | flag::kShift, OptionSide::any}},
      {"left Alt+B", key::kB, flag::kOption | flag::kLeftOptionDevice, Outcome::accept,
       Shortcut{key::kB, flag::kOption, OptionSide::left}},
      {"right Alt+B", key::kB, flag::kOption | flag::kRightOptionDevice, Outcome::accept,
       Shortcut{key::kB, flag::kOption, OptionSide::right}},
      {"both Alt keys+B", key::kB, flag::kOption | flag::kLeftOptionDevice | flag::kRightOptionDevice,
       Outcome::accept, Shortcut{key::kB, flag::kOption, OptionSide::any}},
      {"Alt+B with no side known", key::kB, flag::kOption, Outcome::accept,
       Shortcut{key::kB, flag::kOption, OptionSide::any}},
      {"right Alt+Shift+B has no side", key::kB, flag::kOption | flag::kShift | flag::kRightOptionDevice,
       Outcome::accept, Shortcut{key::kB, flag::kOption | flag::kShift, OptionSide::any}},
  };
  for (const Case& c : cases) {
    const auto r = Recorder::shortcutKey(c.code, c.flags);
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    // Compared in each case, so an outcome other than accept must also come with no shortcut at
    // all.
    EXPECT_EQ(r.shortcut, c.shortcut) << c.name;
  }
}

// ModifierSides remembers which Alt keys went down and adds their device flags to event flags that
// carry only the general Alt flag. shortcutKey needs those device flags to tell left from right.
TEST(Recorders, TheAltSideComesFromTheModifierKeysSeenDown) {
  Recorder::ModifierSides sides;
  sides.press(key::kRightOption);
  EXPECT_EQ(sides.withSides(flag::kOption), flag::kOption | flag::kRightOptionDevice);
  sides.press(key::kOption);
  EXPECT_EQ(sides.withSides(flag::kOption), flag::kOption | flag::kRightOptionDevice | flag::kLeftOptionDevice);
  // Only the right side is dropped; the left key, pressed later, still counts as down.
  sides.release(key::kRightOption);
  EXPECT_EQ(sides.withSides(flag::kOption), flag::kOption | flag::kLeftOptionDevice);
  // A release the window never saw leaves no side once Alt is up.
  EXPECT_EQ(sides.withSides(flag::kControl), flag::kControl);
}

// A cleared action keeps an entry with no shortcut in it. Were the entry removed, the lookup would
// find nothing stored and the default would return.
TEST(Recorders, ClearingKeepsAnEmptyEntrySoTheDefaultStaysAway) {
  // Declared before the store, so the directory outlives the objects that use its file.
  QTemporaryDir dir;
  Defaults store(dir.filePath(QStringLiteral("defaults.json")));
  Shortcuts shortcuts(store);
  int changes = 0;
  shortcuts.onChange = [&] { ++changes; };
  // The file is new, so the shortcut found here is the default; without it the clearing below
  // would prove nothing.
  ASSERT_TRUE(shortcuts.shortcut(ShortcutAction::record));
  Recorder::clear(shortcuts, ShortcutAction::record);
  EXPECT_FALSE(shortcuts.shortcut(ShortcutAction::record));
  // One clear gives exactly one notification.
  EXPECT_EQ(changes, 1);
  // Stored: the next launch reads it cleared too.
  Shortcuts again(store);
  EXPECT_FALSE(again.shortcut(ShortcutAction::record));
  // Tells a cleared action from one that was never stored: the key is present although its
  // shortcut is empty.
  EXPECT_TRUE(again.bindings().count(ShortcutAction::record));
}

// Recording comes first in both functions: the prompt is shown even when a shortcut is set.
TEST(Recorders, TheShortcutFieldsTextsAndHelp) {
  const Shortcut f9{key::kF9, flag::kOption, OptionSide::any};
  EXPECT_EQ(Recorder::shortcutFieldText(true, f9, "None"), "Press keys…");
  EXPECT_EQ(Recorder::shortcutFieldText(false, f9, "None"), "Alt+F9");
  // With no shortcut, the third argument is shown as it stands.
  EXPECT_EQ(Recorder::shortcutFieldText(false, std::nullopt, "Set shortcut"), "Set shortcut");
  EXPECT_EQ(Recorder::shortcutHelp(true, true, "None"), "Press a shortcut (Esc to cancel, Delete to clear)");
  EXPECT_EQ(Recorder::shortcutHelp(false, true, "Set shortcut"), "Click to change shortcut");
  // Without a shortcut, "None" gives the same help as a set one, since there is no default to
  // name; another text is quoted as the default.
  EXPECT_EQ(Recorder::shortcutHelp(false, false, "None"), "Click to change shortcut");
  EXPECT_EQ(Recorder::shortcutHelp(false, false, "Set shortcut"),
            "Default: Set shortcut. Click to set a direct shortcut");
}
