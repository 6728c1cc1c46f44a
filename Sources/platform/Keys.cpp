// Translation between X keysyms, key positions, Qt keys and the virtual key
// codes that shortcuts are stored with. Pure tables, no X headers.
#include "platform/Input.h"

#include <QKeyEvent>

#include <unordered_map>

namespace platform {

namespace {

// One row pairs a keysym with the key it stands for. The table is read in both directions:
// codeByKeysym looks rows up by keysym, keysymByCode by code. Several rows may share a code, so
// the order of rows matters for the second direction.
struct KeysymKey {
  std::uint32_t keysym;
  std::uint16_t code;
};

// First-level keysyms of a US layout and the keys they name. Where two
// keysyms name one key (shifted punctuation, keypad without Num Lock), the
// first entry for a code is the one posting uses.
constexpr KeysymKey kKeysyms[] = {
    {0x61, key::kA}, {0x62, key::kB}, {0x63, key::kC}, {0x64, key::kD}, {0x65, key::kE}, {0x66, key::kF},
    {0x67, key::kG}, {0x68, key::kH}, {0x69, key::kI}, {0x6a, key::kJ}, {0x6b, key::kK}, {0x6c, key::kL},
    {0x6d, key::kM}, {0x6e, key::kN}, {0x6f, key::kO}, {0x70, key::kP}, {0x71, key::kQ}, {0x72, key::kR},
    {0x73, key::kS}, {0x74, key::kT}, {0x75, key::kU}, {0x76, key::kV}, {0x77, key::kW}, {0x78, key::kX},
    {0x79, key::kY}, {0x7a, key::kZ},
    {0x41, key::kA}, {0x42, key::kB}, {0x43, key::kC}, {0x44, key::kD}, {0x45, key::kE}, {0x46, key::kF},
    {0x47, key::kG}, {0x48, key::kH}, {0x49, key::kI}, {0x4a, key::kJ}, {0x4b, key::kK}, {0x4c, key::kL},
    {0x4d, key::kM}, {0x4e, key::kN}, {0x4f, key::kO}, {0x50, key::kP}, {0x51, key::kQ}, {0x52, key::kR},
    {0x53, key::kS}, {0x54, key::kT}, {0x55, key::kU}, {0x56, key::kV}, {0x57, key::kW}, {0x58, key::kX},
    {0x59, key::kY}, {0x5a, key::kZ},
    {0x30, key::k0}, {0x31, key::k1}, {0x32, key::k2}, {0x33, key::k3}, {0x34, key::k4},
    {0x35, key::k5}, {0x36, key::k6}, {0x37, key::k7}, {0x38, key::k8}, {0x39, key::k9},
    {0x29, key::k0}, {0x21, key::k1}, {0x40, key::k2}, {0x23, key::k3}, {0x24, key::k4},
    {0x25, key::k5}, {0x5e, key::k6}, {0x26, key::k7}, {0x2a, key::k8}, {0x28, key::k9},
    {0x2d, key::kMinus}, {0x5f, key::kMinus}, {0x3d, key::kEqual}, {0x2b, key::kEqual},
    {0x5b, key::kLeftBracket}, {0x7b, key::kLeftBracket}, {0x5d, key::kRightBracket}, {0x7d, key::kRightBracket},
    {0x5c, key::kBackslash}, {0x7c, key::kBackslash}, {0x3b, key::kSemicolon}, {0x3a, key::kSemicolon},
    {0x27, key::kQuote}, {0x22, key::kQuote}, {0x2c, key::kComma}, {0x3c, key::kComma},
    {0x2e, key::kPeriod}, {0x3e, key::kPeriod}, {0x2f, key::kSlash}, {0x3f, key::kSlash},
    {0x60, key::kGrave}, {0x7e, key::kGrave}, {0x20, key::kSpace},
    {0xff0d, key::kReturn}, {0xff09, key::kTab}, {0xfe20, key::kTab}, {0xff08, key::kDelete},
    {0xff1b, key::kEscape}, {0xffff, key::kForwardDelete}, {0xff63, key::kHelp}, {0xff6a, key::kHelp},
    {0xff50, key::kHome}, {0xff57, key::kEnd}, {0xff55, key::kPageUp}, {0xff56, key::kPageDown},
    {0xff51, key::kLeftArrow}, {0xff53, key::kRightArrow}, {0xff52, key::kUpArrow}, {0xff54, key::kDownArrow},
    {0xffe1, key::kShift}, {0xffe2, key::kRightShift}, {0xffe3, key::kControl}, {0xffe4, key::kRightControl},
    {0xffe9, key::kOption}, {0xffea, key::kRightOption}, {0xfe03, key::kRightOption},
    {0xffeb, key::kCommand}, {0xffec, key::kRightCommand}, {0xffe7, key::kCommand}, {0xffe8, key::kRightCommand},
    {0xffe5, key::kCapsLock},
    {0xffbe, key::kF1}, {0xffbf, key::kF2}, {0xffc0, key::kF3}, {0xffc1, key::kF4}, {0xffc2, key::kF5},
    {0xffc3, key::kF6}, {0xffc4, key::kF7}, {0xffc5, key::kF8}, {0xffc6, key::kF9}, {0xffc7, key::kF10},
    {0xffc8, key::kF11}, {0xffc9, key::kF12}, {0xffca, key::kF13}, {0xffcb, key::kF14}, {0xffcc, key::kF15},
    {0xffcd, key::kF16}, {0xffce, key::kF17}, {0xffcf, key::kF18}, {0xffd0, key::kF19}, {0xffd1, key::kF20},
    {0xffb0, key::kKeypad0}, {0xffb1, key::kKeypad1}, {0xffb2, key::kKeypad2}, {0xffb3, key::kKeypad3},
    {0xffb4, key::kKeypad4}, {0xffb5, key::kKeypad5}, {0xffb6, key::kKeypad6}, {0xffb7, key::kKeypad7},
    {0xffb8, key::kKeypad8}, {0xffb9, key::kKeypad9},
    {0xff9e, key::kKeypad0}, {0xff9c, key::kKeypad1}, {0xff99, key::kKeypad2}, {0xff9b, key::kKeypad3},
    {0xff96, key::kKeypad4}, {0xff9d, key::kKeypad5}, {0xff98, key::kKeypad6}, {0xff95, key::kKeypad7},
    {0xff97, key::kKeypad8}, {0xff9a, key::kKeypad9},
    {0xffae, key::kKeypadDecimal}, {0xff9f, key::kKeypadDecimal}, {0xffaa, key::kKeypadMultiply},
    {0xffab, key::kKeypadPlus}, {0xffad, key::kKeypadMinus}, {0xffaf, key::kKeypadDivide},
    {0xff8d, key::kKeypadEnter}, {0xffbd, key::kKeypadEquals}, {0xff7f, key::kKeypadClear}, {0xff0b, key::kKeypadClear},
    {0x1008ff13, key::kVolumeUp}, {0x1008ff11, key::kVolumeDown}, {0x1008ff12, key::kMute},
};

// X keycodes (evdev + 8) of a PC keyboard and the keys at those places.
constexpr std::pair<std::uint32_t, std::uint16_t> kPositions[] = {
    {9, key::kEscape}, {10, key::k1}, {11, key::k2}, {12, key::k3}, {13, key::k4}, {14, key::k5},
    {15, key::k6}, {16, key::k7}, {17, key::k8}, {18, key::k9}, {19, key::k0}, {20, key::kMinus},
    {21, key::kEqual}, {22, key::kDelete}, {23, key::kTab}, {24, key::kQ}, {25, key::kW}, {26, key::kE},
    {27, key::kR}, {28, key::kT}, {29, key::kY}, {30, key::kU}, {31, key::kI}, {32, key::kO}, {33, key::kP},
    {34, key::kLeftBracket}, {35, key::kRightBracket}, {36, key::kReturn}, {37, key::kControl},
    {38, key::kA}, {39, key::kS}, {40, key::kD}, {41, key::kF}, {42, key::kG}, {43, key::kH}, {44, key::kJ},
    {45, key::kK}, {46, key::kL}, {47, key::kSemicolon}, {48, key::kQuote}, {49, key::kGrave},
    {50, key::kShift}, {51, key::kBackslash}, {52, key::kZ}, {53, key::kX}, {54, key::kC}, {55, key::kV},
    {56, key::kB}, {57, key::kN}, {58, key::kM}, {59, key::kComma}, {60, key::kPeriod}, {61, key::kSlash},
    {62, key::kRightShift}, {63, key::kKeypadMultiply}, {64, key::kOption}, {65, key::kSpace},
    {66, key::kCapsLock}, {67, key::kF1}, {68, key::kF2}, {69, key::kF3}, {70, key::kF4}, {71, key::kF5},
    {72, key::kF6}, {73, key::kF7}, {74, key::kF8}, {75, key::kF9}, {76, key::kF10}, {79, key::kKeypad7},
    {80, key::kKeypad8}, {81, key::kKeypad9}, {82, key::kKeypadMinus}, {83, key::kKeypad4},
    {84, key::kKeypad5}, {85, key::kKeypad6}, {86, key::kKeypadPlus}, {87, key::kKeypad1},
    {88, key::kKeypad2}, {89, key::kKeypad3}, {90, key::kKeypad0}, {91, key::kKeypadDecimal},
    {94, key::kISOSection}, {95, key::kF11}, {96, key::kF12}, {104, key::kKeypadEnter},
    {105, key::kRightControl}, {106, key::kKeypadDivide}, {108, key::kRightOption}, {110, key::kHome},
    {111, key::kUpArrow}, {112, key::kPageUp}, {113, key::kLeftArrow}, {114, key::kRightArrow},
    {115, key::kEnd}, {116, key::kDownArrow}, {117, key::kPageDown}, {118, key::kHelp},
    {119, key::kForwardDelete}, {121, key::kMute}, {122, key::kVolumeDown}, {123, key::kVolumeUp},
    {125, key::kKeypadEquals}, {133, key::kCommand}, {134, key::kRightCommand}, {191, key::kF13},
    {192, key::kF14}, {193, key::kF15}, {194, key::kF16}, {195, key::kF17}, {196, key::kF18},
    {197, key::kF19}, {198, key::kF20},
};

// Built from kKeysyms on the first call and shared from then on; C++ makes the initialisation of a
// local static run once even when threads race for it. Both cases of a letter lead to one key:
// 0x61 and 0x41 each give key::kA.
const std::unordered_map<std::uint32_t, std::uint16_t>& codeByKeysym() {
  static const auto table = [] {
    std::unordered_map<std::uint32_t, std::uint16_t> m;
    for (const auto& e : kKeysyms) m.emplace(e.keysym, e.code);
    return m;
  }();
  return table;
}

// The reverse table, in which the order of kKeysyms decides. key::kA is listed with 0x61 before
// 0x41, so it yields 0x61; key::kTab yields 0xff09 rather than 0xfe20, and key::kKeypad0 yields
// 0xffb0 rather than 0xff9e. Moving an alternative row ahead of the main one changes the keysym
// that keysymForKeyCode returns.
const std::unordered_map<std::uint16_t, std::uint32_t>& keysymByCode() {
  static const auto table = [] {
    std::unordered_map<std::uint16_t, std::uint32_t> m;
    for (const auto& e : kKeysyms) m.emplace(e.code, e.keysym);  // the first entry wins
    return m;
  }();
  return table;
}

// Finds the key from Qt's value alone, going from the narrowest test to the widest. `keypad` has
// to be passed in because Qt uses one value for a digit wherever it is typed: Qt::Key_7 becomes
// 0xffb7 and key::kKeypad7 with it, but 0x37 and key::k7 without it.
std::optional<std::uint16_t> keyCodeForQtKey(int qtKey, bool keypad) {
  // Qt has one value per letter, whatever the case, and numbers them in alphabetical order as the
  // keysyms do. Qt::Key_C is 2 past Qt::Key_A, so it is looked up as 0x63, which is key::kC.
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return keyCodeForKeysym(0x61 + (qtKey - Qt::Key_A));
  // Must come before the printable range below, which also covers the digits and would answer with
  // the key in the top row.
  if (keypad && qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return keyCodeForKeysym(0xffb0 + (qtKey - Qt::Key_0));
  if (keypad) {
    // These signs, too, lie in the printable range below, where Qt::Key_Plus would come out as
    // key::kEqual. A keypad key without a case here goes on to the general rules: Qt::Key_Home
    // with the keypad flag gives key::kHome, not key::kKeypad7.
    switch (qtKey) {
      case Qt::Key_Enter: return key::kKeypadEnter;
      case Qt::Key_Plus: return key::kKeypadPlus;
      case Qt::Key_Minus: return key::kKeypadMinus;
      case Qt::Key_Asterisk: return key::kKeypadMultiply;
      case Qt::Key_Slash: return key::kKeypadDivide;
      case Qt::Key_Period: return key::kKeypadDecimal;
      case Qt::Key_Equal: return key::kKeypadEquals;
      default: break;
    }
  }
  // For printable ASCII, Qt's key value, the character code and the X keysym are the same number,
  // so no conversion is needed. A shifted sign leads to the key that carries it: Qt::Key_Exclam is
  // 0x21, which gives key::k1. Every value from 0x20 to 0x7e has a row in kKeysyms, so a row
  // removed there would make this return null without trying the switch below.
  if (qtKey >= 0x20 && qtKey <= 0x7e) return keyCodeForKeysym(static_cast<std::uint32_t>(qtKey));
  // Function keys are numbered without gaps on both sides: Qt::Key_F5 is 4 past Qt::Key_F1, and
  // 0xffbe + 4 is 0xffc2, the row of key::kF5. The range stops at F20 because the table does.
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F20) return keyCodeForKeysym(0xffbe + (qtKey - Qt::Key_F1));
  switch (qtKey) {
    case Qt::Key_Return: return key::kReturn;
    // Qt tells the main Return from the keypad's Enter by value, so this holds even when the
    // keypad flag is not set.
    case Qt::Key_Enter: return key::kKeypadEnter;
    // Qt reports Shift+Tab as Backtab; it is the same physical key, as keysym 0xfe20 is in
    // kKeysyms.
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return key::kTab;
    // key::kDelete is the key that erases backwards, the one at X keycode 22. The key Qt calls
    // Delete is key::kForwardDelete, so the two must not be paired by name.
    case Qt::Key_Backspace: return key::kDelete;
    case Qt::Key_Escape: return key::kEscape;
    case Qt::Key_Delete: return key::kForwardDelete;
    // Insert and Help share one code, as their keysyms 0xff63 and 0xff6a do.
    case Qt::Key_Insert:
    case Qt::Key_Help: return key::kHelp;
    case Qt::Key_Home: return key::kHome;
    case Qt::Key_End: return key::kEnd;
    case Qt::Key_PageUp: return key::kPageUp;
    case Qt::Key_PageDown: return key::kPageDown;
    case Qt::Key_Left: return key::kLeftArrow;
    case Qt::Key_Right: return key::kRightArrow;
    case Qt::Key_Up: return key::kUpArrow;
    case Qt::Key_Down: return key::kDownArrow;
    // Qt's value does not tell left from right for Shift, Control and Alt, so the left key stands
    // for both here. The right one is recognised only through its keysym or its position.
    case Qt::Key_Shift: return key::kShift;
    case Qt::Key_Control: return key::kControl;
    case Qt::Key_Alt: return key::kOption;
    case Qt::Key_AltGr: return key::kRightOption;
    case Qt::Key_Meta:
    case Qt::Key_Super_L: return key::kCommand;
    case Qt::Key_Super_R: return key::kRightCommand;
    case Qt::Key_CapsLock: return key::kCapsLock;
    case Qt::Key_VolumeUp: return key::kVolumeUp;
    case Qt::Key_VolumeDown: return key::kVolumeDown;
    case Qt::Key_VolumeMute: return key::kMute;
    default: return std::nullopt;
  }
}

}  // namespace

// Null for a keysym outside the table, such as a Cyrillic letter; keyCodeOf takes that as the sign
// to try the key's position instead.
std::optional<std::uint16_t> keyCodeForKeysym(std::uint32_t keysym) {
  const auto it = codeByKeysym().find(keysym);
  if (it == codeByKeysym().end()) return std::nullopt;
  return it->second;
}

// Looks only at where the key sits, whatever the layout prints on it: keycode 38 is key::kA on any
// layout. The list is short and scanned from the front; a keycode it lacks, 0 among them, gives
// null.
std::optional<std::uint16_t> keyCodeForPosition(std::uint32_t xKeycode) {
  for (const auto& [x, code] : kPositions) {
    if (x == xKeycode) return code;
  }
  return std::nullopt;
}

// Gives the unshifted keysym for keys that have two, so key::k1 yields 0x31 and never 0x21; Shift
// is not part of the answer. A key that kPositions knows but kKeysyms does not, such as
// key::kISOSection, gives null.
std::optional<std::uint32_t> keysymForKeyCode(std::uint16_t keyCode) {
  const auto it = keysymByCode().find(keyCode);
  if (it == keysymByCode().end()) return std::nullopt;
  return it->second;
}

// A paired modifier gets two bits, the general one and the one for its side, so a test for either
// works. Any other key gives 0, which lets flagsOf merge the result without checking what kind of
// key it was.
std::uint64_t modifierFlagOfKey(std::uint16_t keyCode) {
  switch (keyCode) {
    case key::kShift: return flag::kShift | flag::kLeftShiftDevice;
    case key::kRightShift: return flag::kShift | flag::kRightShiftDevice;
    case key::kControl: return flag::kControl | flag::kLeftControlDevice;
    case key::kRightControl: return flag::kControl | flag::kRightControlDevice;
    case key::kOption: return flag::kOption | flag::kLeftOptionDevice;
    case key::kRightOption: return flag::kOption | flag::kRightOptionDevice;
    case key::kCommand: return flag::kCommand | flag::kLeftCommandDevice;
    case key::kRightCommand: return flag::kCommand | flag::kRightCommandDevice;
    case key::kFunction: return flag::kFunction;
    case key::kCapsLock: return flag::kCapsLock;
    default: return 0;
  }
}

std::optional<std::uint16_t> keyCodeOf(const QKeyEvent& event) {
  // On X11 Qt passes the keysym and the X keycode along; the keysym names
  // the key in the user's layout, the keycode its place when the layout's
  // keysym is not one we know (another alphabet).
  if (event.nativeVirtualKey() != 0) {
    // The keysym goes first so that shortcuts follow the letters of the layout: on a French
    // keyboard the key at keycode 24 sends 0x61 and counts as key::kA, though kPositions has
    // key::kQ there.
    if (auto code = keyCodeForKeysym(event.nativeVirtualKey())) return code;
    // On a Russian layout keycode 38 sends a Cyrillic keysym that the table lacks, so the key
    // counts as key::kA by its place.
    if (auto code = keyCodeForPosition(event.nativeScanCode())) return code;
  }
  // Reached by events without a native key, such as those a program builds itself, and by keys
  // that neither table knows.
  return keyCodeForQtKey(event.key(), event.modifiers().testFlag(Qt::KeypadModifier));
}

// Modifiers held during the event come from Qt and carry no side; only a modifier key's own press
// adds a side bit. Pressing C with the left Control held gives flag::kControl alone, while
// pressing that Control key itself adds flag::kLeftControlDevice. Qt has no modifier for Caps
// Lock, so flag::kCapsLock appears only on that key's own press.
std::uint64_t flagsOf(const QKeyEvent& event) {
  std::uint64_t flags = 0;
  const Qt::KeyboardModifiers m = event.modifiers();
  if (m.testFlag(Qt::ShiftModifier)) flags |= flag::kShift;
  if (m.testFlag(Qt::ControlModifier)) flags |= flag::kControl;
  if (m.testFlag(Qt::AltModifier)) flags |= flag::kOption;
  if (m.testFlag(Qt::MetaModifier)) flags |= flag::kCommand;
  if (m.testFlag(Qt::KeypadModifier)) flags |= flag::kNumericPad;
  // A modifier key's own event tells which of the pair it is.
  if (auto code = keyCodeOf(event)) {
    const std::uint64_t own = modifierFlagOfKey(*code);
    // Added on press only: at release the key is going up, and its own bits would report it as
    // still held.
    if (event.type() == QEvent::KeyPress) flags |= own;
  }
  return flags;
}

}  // namespace platform
