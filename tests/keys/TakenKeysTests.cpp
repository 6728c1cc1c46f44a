/*
 * Checks that the default shortcuts stay clear of chords other programs use, and that a clash is
 * explained to the user. takenBy() answers with the user of a chord or with nothing, and the
 * recorder builds its warning sentence from that answer. The last test goes through a stored file
 * to show that an existing choice outranks the defaults, taken or not.
 */
#include "keys/Recorders.h"
#include "keys/Shortcuts.h"
#include "keys/TakenKeys.h"
#include "platform/Defaults.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace flag = platform::flag;
namespace key = platform::key;

TEST(TakenKeys, TheDefaultsAreFreeAndDistinct) {
  for (ShortcutAction a : allShortcutActions) {
    const Shortcut s = defaultShortcut(a);
    // The streamed message dereferences the result of takenBy(), which is sound because the
    // message is evaluated only when the check fails, and then there is a value.
    EXPECT_EQ(takenBy(s), std::nullopt) << s.label().toStdString() << " is " << takenBy(s)->toStdString();
    for (ShortcutAction b : allShortcutActions) {
      if (a != b) {
        // Equal defaults would break the store's rule that one shortcut belongs to one action.
        EXPECT_NE(s, defaultShortcut(b));
      }
    }
  }
}

// Chords with an entry of their own name it, others fall to a family: Ctrl+R gives the browsers,
// Ctrl+J only "Ctrl with a letter". The side counts as well, as left and right Alt+B name
// different users.
TEST(TakenKeys, ChordsOfProgramsAndDesktopsNameTheirUser) {
  struct Case {
    Shortcut chord;
    const char* user;  // a part of what the table says
  };
  const Case cases[] = {
      // What a new user lost: reload, the Bookmarks menu, Xfce's minimise.
      {{key::kR, flag::kControl}, "browsers (reload)"},
      {{key::kB, flag::kOption, OptionSide::left}, "Firefox (Bookmarks menu)"},
      {{key::kB, flag::kOption, OptionSide::right}, "shells (a word back)"},
      {{key::kF9, flag::kOption}, "Xfce"},
      {{key::kF4, flag::kOption}, "close the window"},
      {{key::kT, flag::kControl | flag::kOption}, "open a terminal"},
      {{key::kF8, flag::kControl | flag::kShift}, "LibreOffice"},
      {{key::kF3, flag::kControl | flag::kOption}, "text console"},
      {{key::kF2, flag::kControl}, "switch workspaces"},
      {{key::kF5, 0}, "browsers (reload)"},
      {{key::kForwardDelete, flag::kControl | flag::kOption}, "log out"},
      // Whole families: any letter with Ctrl or Alt, Super with a letter.
      {{key::kJ, flag::kControl}, "Ctrl with a letter"},
      {{key::k7, flag::kOption}, "Alt with a letter"},
      {{key::kE, flag::kCommand}, "Super with a letter"},
      {{key::kLeftArrow, flag::kControl | flag::kOption}, "switch workspaces"},
  };
  for (const Case& c : cases) {
    const auto user = takenBy(c.chord);
    // Stops the test on an empty result, since the next line dereferences it.
    ASSERT_TRUE(user.has_value()) << c.chord.label().toStdString();
    EXPECT_TRUE(user->contains(QString::fromUtf8(c.user))) << c.chord.label().toStdString() << ": " << user->toStdString();
  }
  // Chords no one here uses.
  for (const Shortcut& open : {Shortcut{key::kF9, flag::kCommand}, Shortcut{key::kF8, flag::kCommand | flag::kShift},
                               Shortcut{key::kF13, 0}, Shortcut{key::kK, flag::kControl | flag::kOption | flag::kCommand}})
    EXPECT_EQ(takenBy(open), std::nullopt) << open.label().toStdString();
}

// The warning joins the chord's label and its users into one sentence. A free chord and no chord
// at all both give an empty text.
TEST(TakenKeys, TheRecorderWarnsOfATakenChordAndNamesItsUser) {
  EXPECT_EQ(Recorder::takenWarning(Shortcut{key::kR, flag::kControl}),
            QStringLiteral("Ctrl+R is also used by browsers (reload) and shells (reverse search); "
                           "they no longer get it while ostrevin has it."));
  EXPECT_TRUE(Recorder::takenWarning(Shortcut{key::kF9, flag::kOption}).contains(QLatin1String("Xfce and MATE")));
  EXPECT_EQ(Recorder::takenWarning(defaultShortcut(ShortcutAction::record)), QString());
  EXPECT_EQ(Recorder::takenWarning(std::nullopt), QString());
}

TEST(TakenKeys, AStoredBindingOfAnExistingUserIsKept) {
  // Someone who chose the old chords keeps them: only unset actions move to the new defaults.
  QTemporaryDir dir;
  Defaults store(dir.filePath(QStringLiteral("defaults.json")));
  // Written before the Shortcuts below is built, because it reads the store on construction. 15
  // with 262144 is Ctrl+R, a chord that takenBy() reports as used, and loading keeps it all the
  // same.
  store.set(Shortcuts::kBindingsKey,
            QStringLiteral(R"({"record":{"shortcut":{"keyCode":15,"modifiers":262144,"optionSide":"any"}}})"));
  Shortcuts shortcuts(store);
  EXPECT_EQ(shortcuts.shortcut(ShortcutAction::record), (Shortcut{key::kR, flag::kControl}));
  // board has no entry in the stored text, so it gets the current default.
  EXPECT_EQ(shortcuts.shortcut(ShortcutAction::board), defaultShortcut(ShortcutAction::board));
}
