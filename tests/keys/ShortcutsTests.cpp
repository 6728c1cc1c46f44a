/*
 * Pins down the Shortcut value type (its text, key names and event matching) and the Shortcuts
 * store that keeps one shortcut per action, a record key and a draw modifier. The value tests walk
 * through tables and need no file. The store tests share a fixture with a real JSON file beneath a
 * Defaults and a Shortcuts built on it. They change something, often call restart() to throw both
 * objects away, and then read back what the file alone brings. The last test works on the
 * process-wide instance instead and swaps the standard store under it.
 */
#include "keys/Shortcuts.h"
#include "platform/Defaults.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>


namespace {

namespace flag = platform::flag;
// The stored bindings hold these masks as plain decimal numbers: 524288 in the JSON below is
// kOption and 1048576 is kCommand. A changed value would therefore alter what existing files mean.
constexpr std::uint64_t kShift = flag::kShift;
constexpr std::uint64_t kControl = flag::kControl;
constexpr std::uint64_t kOption = flag::kOption;
constexpr std::uint64_t kCommand = flag::kCommand;
// Device bits come on top of kOption and say which of the two Alt keys is down. An event with
// kOption alone has no known side.
constexpr std::uint64_t kLeftOption = flag::kLeftOptionDevice;
constexpr std::uint64_t kRightOption = flag::kRightOptionDevice;

// A defaults file in a temporary folder; `restart` reads it afresh, as the
// next launch would.
class ShortcutsStore : public ::testing::Test {
 protected:
  // The same file for the whole life of a test, which is what lets restart() find what was written
  // before it.
  QString path() const { return dir_.filePath(QStringLiteral("defaults.json")); }
  // Built on first use and dropped by restart(), so a reference taken before a restart must not be
  // used after it.
  Defaults& defaults() {
    if (!defaults_) defaults_ = std::make_unique<Defaults>(path());
    return *defaults_;
  }
  // Reads the stored values when it is constructed. A test that writes raw values through
  // defaults() has to call restart() before a Shortcuts that already exists can show them.
  Shortcuts& shortcuts() {
    if (!shortcuts_) shortcuts_ = std::make_unique<Shortcuts>(defaults());
    return *shortcuts_;
  }
  // The order matters: Shortcuts works on the Defaults it was given, so it has to go first. The
  // new object has no onChange handler, and counters set up before the restart stay still
  // afterwards.
  Shortcuts& restart() {
    shortcuts_.reset();
    defaults_.reset();
    return shortcuts();
  }
  // The bindings are kept as one string of JSON text, not as nested objects, hence the second
  // parse. An absent key or text that is no JSON object gives an empty object.
  QJsonObject storedBindings() {
    const auto text = defaults().string(Shortcuts::kBindingsKey);
    return text ? QJsonDocument::fromJson(text->toUtf8()).object() : QJsonObject();
  }

 private:
  // Members are destroyed in reverse order: Shortcuts, then the Defaults under it, and the folder
  // last, when nothing uses the file any more.
  QTemporaryDir dir_;
  std::unique_ptr<Defaults> defaults_;
  std::unique_ptr<Shortcuts> shortcuts_;
};

}  // namespace

// Both forms come from the same pieces: joining keyParts() with "+" gives label() in each case
// here. A sided Alt is a single key cap, so left Alt+B has two parts, "left Alt" and "B", not
// three.
TEST(Shortcut, LabelsAndKeyCaps) {
  struct Case {
    Shortcut shortcut;
    const char* label;
    QStringList parts;
  };
  const Case cases[] = {
      {{101, kOption, OptionSide::any}, "Alt+F9", {"Alt", "F9"}},
      {{15, kControl, OptionSide::any}, "Ctrl+R", {"Ctrl", "R"}},
      {{11, kOption, OptionSide::left}, "left Alt+B", {"left Alt", "B"}},
      {{11, kOption, OptionSide::right}, "right Alt+B", {"right Alt", "B"}},
      {{40, kShift | kControl, OptionSide::any}, "Ctrl+Shift+K", {"Ctrl", "Shift", "K"}},
      // All four, always in the order Ctrl, Alt, Shift, Super.
      {{0, kCommand | kShift | kOption | kControl, OptionSide::any}, "Ctrl+Alt+Shift+Super+A",
       {"Ctrl", "Alt", "Shift", "Super", "A"}},
      // A sided Alt with other modifiers keeps the order, side in words.
      {{0, kCommand | kOption, OptionSide::right}, "right Alt+Super+A", {"right Alt", "Super", "A"}},
      // The side means nothing without Alt.
      {{49, kCommand, OptionSide::left}, "Super+Space", {"Super", "Space"}},
      {{122, 0, OptionSide::any}, "F1", {"F1"}},
      // Bits outside the four shortcut modifiers do not change a sided label.
      {{11, kOption | flag::kFunction, OptionSide::left}, "left Alt+B", {"left Alt", "B"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shortcut.label(), QString::fromUtf8(c.label));
    EXPECT_EQ(c.shortcut.keyParts(), c.parts) << c.label;
  }
}

// Names are checked in both directions, from code to name and back. Codes without a name of their
// own become "Key" and the number, up to 65535, the largest a 16-bit code can hold.
TEST(Shortcut, KeyNames) {
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0, "A"},   {11, "B"},  {15, "R"},   {18, "1"},   {22, "6"},   {23, "5"},  {24, "="},  {27, "-"},
      {30, "]"},  {33, "["},  {39, "'"},   {41, ";"},   {42, "\\"},  {43, ","},  {44, "/"},  {47, "."},
      // Named as this desktop's settings name them, never by Mac glyphs.
      {50, "`"},  {36, "Enter"},  {48, "Tab"},   {49, "Space"}, {51, "Backspace"}, {53, "Esc"},  {117, "Delete"},
      {123, "Left"}, {124, "Right"}, {125, "Down"}, {126, "Up"},  {115, "Home"}, {116, "Page Up"},
      {122, "F1"}, {101, "F9"}, {109, "F10"}, {80, "F19"}, {64, "F17"},
      {10, "Key10"}, {52, "Key52"}, {87, "Key87"}, {65535, "Key65535"},
  };
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(Shortcut::keyName(code), QString::fromUtf8(name)) << code;
    // The "Key" fallbacks are left out of the way back; this test asks nothing of keyCodeNamed()
    // for them.
    if (!QString::fromUtf8(name).startsWith(QLatin1String("Key"))) {
      EXPECT_EQ(Shortcut::keyCodeNamed(QString::fromUtf8(name)), code) << name;
    }
  }
  // The position in functionKeyCodes carries the meaning: index 0 must hold the code of F1, index
  // 1 that of F2. Inserting a code in the middle would shift each name after it.
  for (std::size_t i = 0; i < Shortcut::functionKeyCodes.size(); ++i)
    EXPECT_EQ(Shortcut::keyName(Shortcut::functionKeyCodes[i]), QStringLiteral("F%1").arg(i + 1));
}

// Grab modifiers use a numbering apart from the event flags, one bit for each of the four
// modifiers. With all four held the result is 6912.
TEST(Shortcut, GrabModifiersDropTheAltSide) {
  EXPECT_EQ((Shortcut{0, kCommand}.grabModifiers()), 256);
  EXPECT_EQ((Shortcut{0, kShift}.grabModifiers()), 512);
  // Left Alt gives the plain Alt bit 2048, so the mask alone cannot tell a left Alt shortcut from
  // a right one.
  EXPECT_EQ((Shortcut{0, kOption, OptionSide::left}.grabModifiers()), 2048);
  EXPECT_EQ((Shortcut{0, kControl}.grabModifiers()), 4096);
  EXPECT_EQ((Shortcut{0, kCommand | kShift | kOption | kControl}.grabModifiers()), 256 + 512 + 2048 + 4096);
}

// A match needs the same key and exactly the same set of the four shortcut modifiers; fn and Caps
// Lock are ignored. The device bits count only for a sided Alt shortcut, which wants its own side
// down and the other one up. With both Alts held, Alt+F9 for any side matches while left Alt+B
// does not.
TEST(Shortcut, MatchingKeyDownEvents) {
  const Shortcut anyOptionF9{101, kOption, OptionSide::any};
  const Shortcut leftOptionB{11, kOption, OptionSide::left};
  const Shortcut rightOptionB{11, kOption, OptionSide::right};
  const Shortcut controlR{15, kControl, OptionSide::any};
  struct Case {
    // A reference to one of the locals above, which outlive the table.
    const Shortcut& shortcut;
    std::uint16_t key;
    std::uint64_t flags;
    bool matches;
    const char* what;
  };
  const Case cases[] = {
      {anyOptionF9, 101, kOption, true, "plain Option"},
      {anyOptionF9, 101, kOption | kLeftOption, true, "left Option for any side"},
      {anyOptionF9, 101, kOption | (kLeftOption | kRightOption), true, "both Options for any side"},
      {anyOptionF9, 100, kOption, false, "other key"},
      {anyOptionF9, 101, 0, false, "modifier missing"},
      {anyOptionF9, 101, kOption | kShift, false, "extra modifier"},
      {anyOptionF9, 101, kOption | flag::kFunction | flag::kCapsLock, true, "function and caps ignored"},
      {leftOptionB, 11, kOption | kLeftOption, true, "left side held"},
      {leftOptionB, 11, kOption | kLeftOption | flag::kCapsLock, true, "caps lock on"},
      {leftOptionB, 11, kOption | kRightOption, false, "right side for left"},
      {leftOptionB, 11, kOption | (kLeftOption | kRightOption), false, "both sides never match a sided one"},
      {leftOptionB, 11, kOption, false, "no device bits"},
      {rightOptionB, 11, kOption | kRightOption, true, "right side held"},
      {rightOptionB, 11, kOption | kLeftOption, false, "left side for right"},
      {controlR, 15, kControl | kLeftOption, true, "device bits ignored without Option"},
      {controlR, 15, kControl | kCommand, false, "Command added"},
  };
  // Both overloads must agree, the one taking key and flags and the one taking an event. Only
  // these two fields of the event are filled in.
  for (const Case& c : cases) {
    EXPECT_EQ(c.shortcut.matches(c.key, c.flags), c.matches) << c.what;
    platform::InputEvent keyDown;
    keyDown.keyCode = c.key;
    keyDown.flags = c.flags;
    EXPECT_EQ(c.shortcut.matches(keyDown), c.matches) << c.what;
  }
}

TEST_F(ShortcutsStore, NothingStoredGivesTheDefaults) {
  Shortcuts& s = shortcuts();
  EXPECT_EQ(s.shortcut(ShortcutAction::kesp)->label(), QStringLiteral("Super+F9"));
  EXPECT_EQ(s.shortcut(ShortcutAction::record)->label(), QStringLiteral("Super+F10"));
  EXPECT_EQ(s.shortcut(ShortcutAction::board)->label(), QStringLiteral("Super+F11"));
  // 15 is the key code of R, stored without modifiers since the record key is a single key.
  EXPECT_EQ(s.recordKey(), 15);
  EXPECT_EQ(s.drawModifier(), DrawModifier::control);
  EXPECT_TRUE(s.isDefault());
  // bindings() lists only actions with an entry of their own, so it is empty although the actions
  // above all answer with a shortcut.
  EXPECT_TRUE(s.bindings().empty());
  // Loading writes nothing.
  EXPECT_FALSE(defaults().isStored(Shortcuts::kBindingsKey));
  EXPECT_FALSE(defaults().isStored(Shortcuts::kRecordKeyKey));
}

// The losing action needs an explicit empty entry. Were its entry merely absent, the restart would
// give it back its default, Super+F10, and two actions would hold the same shortcut.
TEST_F(ShortcutsStore, TakingAnotherActionsShortcutClearsItAcrossARestart) {
  int changes = 0;
  shortcuts().onChange = [&] { ++changes; };
  shortcuts().set(defaultShortcut(ShortcutAction::record), ShortcutAction::kesp);
  // One call to set() altered two actions, yet it reports a single change.
  EXPECT_EQ(changes, 1);

  Shortcuts& after = restart();
  EXPECT_EQ(after.shortcut(ShortcutAction::kesp), defaultShortcut(ShortcutAction::record));
  EXPECT_EQ(after.shortcut(ShortcutAction::record), std::nullopt);
  EXPECT_EQ(after.shortcut(ShortcutAction::board), defaultShortcut(ShortcutAction::board));
  const QJsonObject stored = storedBindings();
  // An empty object means cleared, a missing member means default. The comparison keeps them
  // apart, because a missing member is an undefined value and not an object.
  EXPECT_EQ(stored.value("record"), QJsonObject());
  // 109 is F10 and 1048576 the Command bit, together the Super+F10 taken from record.
  EXPECT_EQ(stored.value("kesp").toObject().value("shortcut").toObject(),
            (QJsonObject{{"keyCode", 109}, {"modifiers", 1048576}, {"optionSide", "any"}}));
  // Untouched actions are not written, so they follow the default should it ever change.
  EXPECT_FALSE(stored.contains("board"));
  EXPECT_FALSE(after.isDefault());
}

// Equality covers key, modifiers and side. Overlap is not enough to clear the other action: after
// the second half, a press of F9 with left Alt matches both shortcuts.
TEST_F(ShortcutsStore, OnlyAnEqualShortcutIsTakenOver) {
  // Option-F9 for any side, once kesp's: board takes it, kesp is cleared.
  shortcuts().set(Shortcut{101, kOption, OptionSide::any}, ShortcutAction::kesp);
  shortcuts().set(Shortcut{101, kOption, OptionSide::any}, ShortcutAction::board);
  EXPECT_EQ(shortcuts().shortcut(ShortcutAction::kesp), std::nullopt);

  // Left-Option-F9 differs from Option-F9: both stay.
  shortcuts().resetDefaults();
  shortcuts().set(Shortcut{101, kOption, OptionSide::any}, ShortcutAction::kesp);
  shortcuts().set(Shortcut{101, kOption, OptionSide::left}, ShortcutAction::board);
  EXPECT_EQ(shortcuts().shortcut(ShortcutAction::kesp), (Shortcut{101, kOption, OptionSide::any}));
  EXPECT_EQ(shortcuts().shortcut(ShortcutAction::board), (Shortcut{101, kOption, OptionSide::left}));
  EXPECT_TRUE(shortcuts().bindings().contains(ShortcutAction::kesp));
}

// A cleared action keeps an entry in bindings() whose value is empty. isDefault() goes by the
// resulting shortcuts, not by whether entries exist, as the last step shows.
TEST_F(ShortcutsStore, ClearedStaysClearedAndIsNotDefault) {
  shortcuts().set(std::nullopt, ShortcutAction::board);
  Shortcuts& after = restart();
  EXPECT_EQ(after.shortcut(ShortcutAction::board), std::nullopt);
  EXPECT_TRUE(after.bindings().contains(ShortcutAction::board));
  EXPECT_FALSE(after.isDefault());

  // An explicit entry equal to the default is at its default.
  after.set(defaultShortcut(ShortcutAction::board), ShortcutAction::board);
  EXPECT_TRUE(after.isDefault());
}

// Each setter reports its own change, two in all, and writes at once: the key as an integer, the
// draw modifier by its raw name.
TEST_F(ShortcutsStore, RecordKeyAndDrawModifierAreStoredAndReloaded) {
  int changes = 0;
  shortcuts().onChange = [&] { ++changes; };
  shortcuts().setRecordKey(1);
  shortcuts().setDrawModifier(DrawModifier::off);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(defaults().optInteger(Shortcuts::kRecordKeyKey), 1);
  EXPECT_EQ(defaults().string(Shortcuts::kDrawModifierKey), QStringLiteral("off"));
  EXPECT_FALSE(shortcuts().isDefault());

  Shortcuts& after = restart();
  EXPECT_EQ(after.recordKey(), 1);
  EXPECT_EQ(after.drawModifier(), DrawModifier::off);
}

// The two values fall back separately from the bindings, each to its own default, and a bad value
// does not stop the store from loading.
TEST_F(ShortcutsStore, UnreadableRecordKeyAndDrawModifierAreIgnored) {
  struct Case {
    QJsonValue recordKey;
    QJsonValue drawModifier;
  };
  // The key must be a whole number that fits 16 bits: text, 70000, -1 and 2.5 all fail. The
  // modifier must be a known name in exact case, so "Shift" fails although shift exists.
  const Case cases[] = {
      {QStringLiteral("3"), QStringLiteral("Shift")},
      {70000, QStringLiteral("option")},
      {-1, 1},
      {2.5, QJsonValue::Null},
  };
  for (const Case& c : cases) {
    defaults().set(Shortcuts::kRecordKeyKey, c.recordKey);
    defaults().set(Shortcuts::kDrawModifierKey, c.drawModifier);
    Shortcuts& after = restart();
    EXPECT_EQ(after.recordKey(), 15);
    EXPECT_EQ(after.drawModifier(), DrawModifier::control);
  }
}

// Reset takes the keys out of the file instead of writing default values into it, so that later
// loads find nothing stored.
TEST_F(ShortcutsStore, ResetRemovesEverythingStored) {
  int changes = 0;
  shortcuts().set(std::nullopt, ShortcutAction::kesp);
  shortcuts().setRecordKey(2);
  shortcuts().setDrawModifier(DrawModifier::shift);
  // Hooked up after the three setters, so the counter sees only what the reset reports. The check
  // asks for at least one call and leaves the exact number open.
  shortcuts().onChange = [&] { ++changes; };
  shortcuts().resetDefaults();
  EXPECT_TRUE(shortcuts().isDefault());
  EXPECT_GE(changes, 1);
  for (const QString& key : {Shortcuts::kBindingsKey, Shortcuts::kRecordKeyKey, Shortcuts::kDrawModifierKey})
    EXPECT_FALSE(defaults().isStored(key)) << key.toStdString();
  EXPECT_TRUE(restart().isDefault());
}

// Reading is all or nothing. One malformed member discards the valid ones beside it, so board
// falls back too when kesp lacks its optionSide. An unknown name is skipped if it holds an object,
// as "later":{} does, but "later":5 spoils the whole text.
TEST_F(ShortcutsStore, StoredBindingsAreReadStrictly) {
  // Right Alt+B: 11 is B and 524288 the Option bit.
  const char* const validB = R"({"keyCode":11,"modifiers":524288,"optionSide":"right"})";
  struct Case {
    QString stored;
    bool loads;  // false: every action at its default
    const char* what;
  };
  const Case cases[] = {
      {QStringLiteral(R"({"board":{"shortcut":%1},"later":{},"record":{}})").arg(validB), true,
       "unknown member skipped"},
      {QStringLiteral(R"({"board":{"shortcut":%1},"kesp":{"shortcut":{"keyCode":1,"modifiers":0}}})").arg(validB),
       false, "a member without optionSide"},
      {QStringLiteral(R"({"board":{"shortcut":{"keyCode":11,"modifiers":0,"optionSide":"middle"}}})"), false,
       "unknown option side"},
      {QStringLiteral(R"({"board":{"shortcut":{"keyCode":70000,"modifiers":0,"optionSide":"any"}}})"), false,
       "key code out of range"},
      {QStringLiteral(R"({"board":{"shortcut":{"keyCode":"11","modifiers":0,"optionSide":"any"}}})"), false,
       "key code as text"},
      {QStringLiteral(R"({"board":{"shortcut":%1},"later":5})").arg(validB), false, "a member that is no entry"},
      {QStringLiteral(R"({"board":{"shortcut":%1})").arg(validB), false, "broken JSON"},
      {QStringLiteral(R"([1,2])"), false, "a list"},
  };
  for (const Case& c : cases) {
    defaults().set(Shortcuts::kBindingsKey, c.stored);
    Shortcuts& s = restart();
    if (c.loads) {
      EXPECT_EQ(s.shortcut(ShortcutAction::board), (Shortcut{11, kOption, OptionSide::right})) << c.what;
      // The stored "record":{} reads as cleared, while kesp, absent from the text, keeps its
      // default.
      EXPECT_EQ(s.shortcut(ShortcutAction::record), std::nullopt) << c.what;
      EXPECT_EQ(s.shortcut(ShortcutAction::kesp), defaultShortcut(ShortcutAction::kesp)) << c.what;
    } else {
      EXPECT_TRUE(s.bindings().empty()) << c.what;
      EXPECT_TRUE(s.isDefault()) << c.what;
      // What could not be read stays as it was until the next save.
      EXPECT_EQ(defaults().string(Shortcuts::kBindingsKey), c.stored) << c.what;
    }
  }
}

// Tests and tools put a store of their own in place for a while. The shared
// instance must write to whichever store is standard when it writes, never
// to one that was standard when it was first used and may be gone since.
TEST(SharedShortcuts, WriteToTheStoreStandardAtTheTimeOfWriting) {
  // Both stores are locals and thus must stop being the standard one before the test ends.
  QTemporaryDir dir;
  Defaults first(dir.filePath(QStringLiteral("first.json")));
  Defaults second(dir.filePath(QStringLiteral("second.json")));
  Defaults::setStandard(&first);
  Shortcuts& shared = Shortcuts::shared();
  const DrawModifier before = shared.drawModifier();
  // Chosen to differ from the current value, which earlier tests may have left at anything, so the
  // first write below is a real change and the second restores the instance for the tests that
  // follow.
  const DrawModifier other = before == DrawModifier::control ? DrawModifier::shift : DrawModifier::control;
  Defaults::setStandard(&second);
  shared.setDrawModifier(other);
  shared.setDrawModifier(before);
  // Done before the checks, which read the two stores directly and need no standard store.
  Defaults::setStandard(nullptr);
  EXPECT_EQ(second.string(Shortcuts::kDrawModifierKey), rawValue(before));
  EXPECT_FALSE(first.string(Shortcuts::kDrawModifierKey));
}
