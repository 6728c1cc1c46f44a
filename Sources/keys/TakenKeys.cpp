/*
 * Tells whether a key chord already belongs to other programs or desktops, and returns a text
 * naming them. A lookup goes first through a table of single chords and then through rules that
 * cover a whole kind of key under one set of modifiers, so a precise description wins over a
 * general one. The table is written as readable text and parsed once, on the first lookup, by
 * turning key names back into codes through `Shortcut::keyName`. Its entries therefore depend on
 * the exact spelling that function gives.
 */
#include "keys/TakenKeys.h"

#include <QStringList>

#include <algorithm>

namespace flag = platform::flag;
namespace key = platform::key;

namespace {

// A chord written as a person reads it ("Ctrl+Alt+T"), for the table below.
Shortcut chordOf(const QString& text) {
  // The Alt side keeps its default, and `takenBy` compares only key code and modifiers, so a
  // left-Alt and a right-Alt chord get the same answer.
  Shortcut s;
  const QStringList parts = text.split(QLatin1Char('+'));
  // The last part is the key, so the loop stops before it. "Ctrl+Alt+T" gives three parts, of
  // which the first two set flags; "F5" gives one part, so the loop never runs and the modifiers
  // stay 0.
  for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
    const QString& m = parts[i];
    if (m == QLatin1String("Ctrl")) s.modifiers |= flag::kControl;
    if (m == QLatin1String("Alt")) s.modifiers |= flag::kOption;
    if (m == QLatin1String("Shift")) s.modifiers |= flag::kShift;
    if (m == QLatin1String("Super")) s.modifiers |= flag::kCommand;
  }
  // `keyCodeNamed` searches only up to 0xff, so 0xffff cannot collide with a key it found. An
  // entry whose key name is unknown thus stays in the table without claiming some real key such as
  // code 0.
  s.keyCode = Shortcut::keyCodeNamed(parts.last()).value_or(0xffff);
  return s;
}

struct Family {
  // The whole modifier set, not a minimum: a row for Ctrl does not cover Ctrl+Shift, which has
  // rows of its own.
  std::uint64_t modifiers;
  enum class Keys { lettersAndDigits, functionKeys, arrows } keys;
  const char* user;
};

bool isLetterOrDigit(std::uint16_t code) {
  // Judged by the displayed name instead of a code range: "R" passes, while "F9" and "Key52" are
  // too long and a one-character punctuation name fails the second test.
  const QString name = Shortcut::keyName(code);
  return name.size() == 1 && name[0].isLetterOrNumber();
}

bool isFunctionKey(std::uint16_t code) {
  // The list runs from F1 to F19 in order, so its first 12 entries are F1 to F12. F13 to F19
  // belong to no family.
  const auto& f = Shortcut::functionKeyCodes;
  return std::find(f.begin(), f.begin() + 12, code) != f.begin() + 12;  // F1 to F12 are on every keyboard
}

bool isArrow(std::uint16_t code) {
  return code == key::kLeftArrow || code == key::kRightArrow || code == key::kUpArrow || code == key::kDownArrow;
}

// Whole families of chords that belong to programs or desktops here.
constexpr Family kFamilies[] = {
    {flag::kControl, Family::Keys::lettersAndDigits, "most programs (Ctrl with a letter is a program's own key)"},
    {flag::kOption, Family::Keys::lettersAndDigits, "the menus of every program (Alt with a letter opens a menu)"},
    {flag::kControl | flag::kShift, Family::Keys::lettersAndDigits, "browsers, terminals and editors"},
    {flag::kOption | flag::kShift, Family::Keys::lettersAndDigits, "i3 (with Alt as its modifier) and editors"},
    {flag::kCommand, Family::Keys::lettersAndDigits, "GNOME, KDE Plasma and i3 (Super with a letter or digit)"},
    {flag::kCommand | flag::kShift, Family::Keys::lettersAndDigits, "i3 (with Super as its modifier)"},
    {0, Family::Keys::functionKeys, "most programs (a function key alone)"},
    {flag::kOption, Family::Keys::functionKeys, "the window managers (Alt with a function key)"},
    {flag::kControl, Family::Keys::functionKeys, "Xfce and KDE Plasma (switch workspaces)"},
    {flag::kShift, Family::Keys::functionKeys, "LibreOffice"},
    {flag::kControl | flag::kShift, Family::Keys::functionKeys, "LibreOffice"},
    {flag::kControl | flag::kOption, Family::Keys::functionKeys, "the X server (switches to a text console)"},
    {flag::kControl | flag::kOption, Family::Keys::arrows, "GNOME, Xfce, Cinnamon and MATE (switch workspaces)"},
    {flag::kControl | flag::kOption | flag::kShift, Family::Keys::arrows, "GNOME, Xfce, Cinnamon and MATE (move a window)"},
    {flag::kCommand, Family::Keys::arrows, "GNOME, KDE Plasma and Cinnamon (tile a window)"},
    {flag::kOption, Family::Keys::arrows, "browsers (back and forward)"},
};

std::vector<TakenKey> makeTable() {
  // Chords known by name, with the programs that use them.
  static const char* const kNamed[][2] = {
      {"Ctrl+R", "browsers (reload) and shells (reverse search)"},
      {"Ctrl+A", "every text field (select all) and shells (start of line)"},
      {"Ctrl+C", "every program (copy) and terminals (interrupt)"},
      {"Ctrl+V", "every program (paste)"},
      {"Ctrl+X", "every program (cut)"},
      {"Ctrl+Z", "every program (undo)"},
      {"Ctrl+S", "every program (save)"},
      {"Ctrl+F", "every program (find)"},
      {"Ctrl+T", "browsers and terminals (new tab)"},
      {"Ctrl+W", "browsers (close tab) and shells (delete a word)"},
      {"Ctrl+L", "browsers (address bar) and terminals (clear)"},
      {"Ctrl+D", "shells (end of input) and browsers (bookmark)"},
      {"Ctrl+Q", "every program (quit)"},
      {"Ctrl+Shift+T", "browsers (reopen a closed tab) and terminals (new tab)"},
      {"Ctrl+Shift+C", "terminals (copy) and browsers (inspect)"},
      {"Ctrl+Shift+V", "terminals (paste)"},
      {"Ctrl+Shift+R", "browsers (reload without cache)"},
      {"Ctrl+Shift+N", "browsers (new private window) and file managers (new folder)"},
      {"Ctrl+Shift+P", "browsers (private window) and editors (command palette)"},
      {"Alt+B", "Firefox (Bookmarks menu) and shells (a word back)"},
      {"Alt+F", "every program (File menu) and shells (a word forward)"},
      {"Alt+D", "browsers (address bar) and shells (delete a word)"},
      {"Alt+Tab", "every desktop (switch windows)"},
      {"Alt+Space", "the window managers (window menu)"},
      {"Alt+F1", "GNOME, Xfce and MATE (applications menu)"},
      {"Alt+F2", "GNOME, Xfce, MATE and Cinnamon (run a command)"},
      {"Alt+F4", "every desktop (close the window)"},
      {"Alt+F7", "the window managers (move the window)"},
      {"Alt+F8", "the window managers (resize the window)"},
      {"Alt+F9", "Xfce and MATE (minimise the window)"},
      {"Alt+F10", "GNOME, Xfce and MATE (maximise the window)"},
      {"Alt+F11", "Xfce (full screen)"},
      {"F1", "every program (help)"},
      {"F5", "browsers (reload)"},
      {"F10", "GTK programs (the menu bar)"},
      {"F11", "browsers and terminals (full screen)"},
      {"F12", "browsers (developer tools)"},
      {"Shift+F10", "GTK and Qt programs (context menu)"},
      {"Ctrl+F5", "browsers (reload without cache)"},
      {"Ctrl+Alt+T", "GNOME, Xfce, Cinnamon and MATE (open a terminal)"},
      {"Ctrl+Alt+L", "Xfce, Cinnamon, MATE and KDE Plasma (lock the screen)"},
      {"Ctrl+Alt+D", "Xfce, Cinnamon and MATE (show the desktop)"},
      {"Ctrl+Alt+Delete", "every desktop (log out)"},
      {"Ctrl+Alt+Backspace", "the X server (ends the session where enabled)"},
      {"Ctrl+Alt+Esc", "KDE Plasma and Xfce (kill a window)"},
      {"Ctrl+Alt+Tab", "GNOME (switch system controls)"},
      {"Ctrl+Alt+C", "LibreOffice (insert a comment)"},
      {"Ctrl+Alt+Shift+R", "GNOME (record the screen)"},
      {"Ctrl+Alt+Space", "LibreOffice (non-breaking space)"},
      {"Super+Tab", "GNOME and KDE Plasma (switch windows)"},
      {"Super+Space", "GNOME (switch the input source)"},
      {"Super+Enter", "i3 (open a terminal)"},
  };
  std::vector<TakenKey> table;
  // Entries keep the order written above, and `takenBy` returns the first match, so of two rows
  // with the same chord only the earlier would be seen.
  for (const auto& [chord, user] : kNamed) table.push_back({chordOf(QString::fromLatin1(chord)), QString::fromUtf8(user)});
  return table;
}

}  // namespace

std::optional<std::uint16_t> Shortcut::keyCodeNamed(const QString& name) {
  // The inverse of `keyName`, found by trying each code from 0 to 255. The comparison is
  // case-sensitive, so "esc" does not find "Esc", and if two codes share a name the lower one is
  // returned.
  for (std::uint32_t code = 0; code <= 0xff; ++code) {
    if (keyName(static_cast<std::uint16_t>(code)) == name) return static_cast<std::uint16_t>(code);
  }
  return std::nullopt;
}

const std::vector<TakenKey>& takenKeys() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and the name searches are not repeated.
  static const std::vector<TakenKey> table = makeTable();
  return table;
}

std::optional<QString> takenBy(const Shortcut& chord) {
  // Bits outside the four shortcut modifiers are dropped on both sides, so a stray Caps Lock bit
  // in the chord does not hide a match.
  const std::uint64_t mods = chord.modifiers & flag::kShortcutMask;
  for (const TakenKey& t : takenKeys()) {
    if (t.chord.keyCode == chord.keyCode && (t.chord.modifiers & flag::kShortcutMask) == mods) return t.user;
  }
  for (const Family& f : kFamilies) {
    // Several rows can share the same modifiers, so a row of the wrong key kind must not end the
    // search. Ctrl+F7 fails the Ctrl row for letters and digits, then matches the Ctrl row for
    // function keys.
    if (f.modifiers != mods) continue;
    const bool member = f.keys == Family::Keys::lettersAndDigits ? isLetterOrDigit(chord.keyCode)
                        : f.keys == Family::Keys::functionKeys   ? isFunctionKey(chord.keyCode)
                                                                 : isArrow(chord.keyCode);
    if (member) return QString::fromUtf8(f.user);
  }
  // Nothing here means only that neither table lists the chord; another program may still use it.
  // Ctrl+Alt+K ends here, since Ctrl+Alt has rows for function keys and arrows but none for
  // letters.
  return std::nullopt;
}
