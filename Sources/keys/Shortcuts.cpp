/*
 * Holds the key settings, turns them into text and JSON, and tests key events against them. Both
 * constructors call load, which fills the fields from the store and keeps the initial value where
 * a stored one is missing or unreadable. The setters change the field before they signal or call
 * onChange, so listeners read the new value. An action absent from bindings_ has its default
 * shortcut, while one present with an empty entry has none; shortcut, set, encode and decode all
 * rest on that difference.
 */
#include "keys/Shortcuts.h"

#include "platform/Defaults.h"

#include <QJsonDocument>

#include <cmath>

namespace flag = platform::flag;
namespace hotkeymod = platform::hotkeymod;
namespace key = platform::key;

namespace {

// Reads a JSON number that is a whole number within [0, max]; JSON numbers
// beyond 2^53 cannot be told apart, so nothing larger is accepted.
std::optional<std::uint64_t> wholeNumber(const QJsonValue& v, double max) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  // The range is checked before the cast, since converting a double that does not fit the integer
  // type is undefined. With max 65535, 65535 passes while 65536, -1 and 1.5 are refused.
  if (!std::isfinite(d) || d < 0 || d > max || d != std::floor(d)) return std::nullopt;
  return static_cast<std::uint64_t>(d);
}

constexpr double kMaxExactJsonInteger = 9007199254740992.0;  // 2^53

}  // namespace

// --- raw values ---

QString rawValue(OptionSide side) {
  // These names are what toJson writes and optionSideFrom looks for, so renaming one makes
  // shortcuts already stored with it unreadable.
  switch (side) {
    case OptionSide::any: return QStringLiteral("any");
    case OptionSide::left: return QStringLiteral("left");
    case OptionSide::right: return QStringLiteral("right");
  }
  return {};
}

// Searches by way of rawValue, so reading and writing share one list of names. The match is exact,
// including case.
std::optional<OptionSide> optionSideFrom(const QString& raw) {
  for (OptionSide s : {OptionSide::any, OptionSide::left, OptionSide::right})
    if (raw == rawValue(s)) return s;
  return std::nullopt;
}

// The names serve as member names in the stored bindings; decode passes over a name it does not
// know, so a renamed action would lose its stored entry.
QString rawValue(ShortcutAction action) {
  switch (action) {
    case ShortcutAction::kesp: return QStringLiteral("kesp");
    case ShortcutAction::record: return QStringLiteral("record");
    case ShortcutAction::board: return QStringLiteral("board");
  }
  return {};
}

std::optional<ShortcutAction> shortcutActionFrom(const QString& raw) {
  for (ShortcutAction a : allShortcutActions)
    if (raw == rawValue(a)) return a;
  return std::nullopt;
}

QString rawValue(DrawModifier modifier) {
  switch (modifier) {
    case DrawModifier::shift: return QStringLiteral("shift");
    case DrawModifier::control: return QStringLiteral("control");
    case DrawModifier::command: return QStringLiteral("command");
    case DrawModifier::off: return QStringLiteral("off");
  }
  return {};
}

// Off gives no value rather than 0, so a caller can tell that no modifier is chosen from an empty
// mask.
std::optional<std::uint64_t> drawModifierFlag(DrawModifier modifier) {
  switch (modifier) {
    case DrawModifier::shift: return platform::flag::kShift;
    case DrawModifier::control: return platform::flag::kControl;
    case DrawModifier::command: return platform::flag::kCommand;
    case DrawModifier::off: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<DrawModifier> drawModifierFrom(const QString& raw) {
  for (DrawModifier m : {DrawModifier::shift, DrawModifier::control, DrawModifier::command, DrawModifier::off})
    if (raw == rawValue(m)) return m;
  return std::nullopt;
}

// --- Shortcut ---

const std::array<std::uint16_t, 19> Shortcut::functionKeyCodes{
    key::kF1,  key::kF2,  key::kF3,  key::kF4,  key::kF5,  key::kF6,  key::kF7,  key::kF8,  key::kF9, key::kF10,
    key::kF11, key::kF12, key::kF13, key::kF14, key::kF15, key::kF16, key::kF17, key::kF18, key::kF19};

// The table is built on the first call and kept. A code it does not hold still gets a name, Key
// followed by its number, so a label is never left without its key.
QString Shortcut::keyName(std::uint16_t keyCode) {
  // Main-block keys by their character on a US keyboard; the rest by symbol.
  static const std::map<std::uint16_t, QString> names = [] {
    std::map<std::uint16_t, QString> m{
        {0, "A"},  {1, "S"},  {2, "D"},  {3, "F"},   {4, "H"},   {5, "G"},   {6, "Z"},  {7, "X"},  {8, "C"},
        {9, "V"},  {11, "B"}, {12, "Q"}, {13, "W"},  {14, "E"},  {15, "R"},  {16, "Y"}, {17, "T"}, {18, "1"},
        {19, "2"}, {20, "3"}, {21, "4"}, {22, "6"},  {23, "5"},  {24, "="},  {25, "9"}, {26, "7"}, {27, "-"},
        {28, "8"}, {29, "0"}, {30, "]"}, {31, "O"},  {32, "U"},  {33, "["},  {34, "I"}, {35, "P"}, {37, "L"},
        {38, "J"}, {39, "'"}, {40, "K"}, {41, ";"},  {42, "\\"}, {43, ","},  {44, "/"}, {45, "N"}, {46, "M"},
        {47, "."}, {50, "`"},
        // The other keys by the names this desktop's settings give them.
        {36, QStringLiteral("Enter")}, {48, QStringLiteral("Tab")}, {49, QStringLiteral("Space")},
        {51, QStringLiteral("Backspace")}, {53, QStringLiteral("Esc")}, {117, QStringLiteral("Delete")},
        {123, QStringLiteral("Left")}, {124, QStringLiteral("Right")}, {125, QStringLiteral("Down")},
        {126, QStringLiteral("Up")}, {115, QStringLiteral("Home")}, {119, QStringLiteral("End")},
        {116, QStringLiteral("Page Up")}, {121, QStringLiteral("Page Down")}, {114, QStringLiteral("Insert")},
    };
    // The name comes from the position in functionKeyCodes: index 0 is F1 and index 18 is F19.
    // That array must therefore stay in order.
    for (std::size_t i = 0; i < functionKeyCodes.size(); ++i)
      m[functionKeyCodes[i]] = QStringLiteral("F%1").arg(i + 1);
    return m;
  }();
  const auto it = names.find(keyCode);
  return it != names.end() ? it->second : QStringLiteral("Key%1").arg(keyCode);
}

// The order is fixed as Ctrl, Alt, Shift, Super and then the key, whatever order the keys were
// pressed in. Ctrl and right Alt with key code 0 give Ctrl, right Alt, A.
QStringList Shortcut::keyParts() const {
  QStringList parts;
  if (modifiers & flag::kControl) parts << QStringLiteral("Ctrl");
  if (modifiers & flag::kOption) {
    switch (optionSide) {
      case OptionSide::any: parts << QStringLiteral("Alt"); break;
      case OptionSide::left: parts << QStringLiteral("left Alt"); break;
      case OptionSide::right: parts << QStringLiteral("right Alt"); break;
    }
  }
  if (modifiers & flag::kShift) parts << QStringLiteral("Shift");
  if (modifiers & flag::kCommand) parts << QStringLiteral("Super");
  parts << keyName(keyCode);
  return parts;
}

QString Shortcut::label() const {
  return keyParts().join(QLatin1Char('+'));
}

// Translates the event flags into the separate hotkeymod values. The Alt side is not part of the
// result, so a shortcut for left Alt and one for right Alt give the same number; only matches
// tells them apart.
int Shortcut::grabModifiers() const {
  int m = 0;
  if (modifiers & flag::kCommand) m += hotkeymod::kCommand;
  if (modifiers & flag::kShift) m += hotkeymod::kShift;
  if (modifiers & flag::kOption) m += hotkeymod::kOption;
  if (modifiers & flag::kControl) m += hotkeymod::kControl;
  return m;
}

// The modifiers must be equal under the mask, not merely included: Super+F9 does not match while
// Shift is held as well.
bool Shortcut::matches(std::uint16_t eventKeyCode, std::uint64_t eventFlags) const {
  if (eventKeyCode != keyCode) return false;
  if ((eventFlags & flag::kShortcutMask) != (modifiers & flag::kShortcutMask)) return false;
  if (!(modifiers & flag::kOption) || optionSide == OptionSide::any) return true;
  // Exactly the wanted device bit must be set. A shortcut for left Alt fails when both Alt keys
  // are down, and also when the event carries no device bits, so the flags must include sides for
  // it to match at all.
  const std::uint64_t sides = eventFlags & (flag::kLeftOptionDevice | flag::kRightOptionDevice);
  return sides == (optionSide == OptionSide::left ? flag::kLeftOptionDevice : flag::kRightOptionDevice);
}

QJsonObject Shortcut::toJson() const {
  return QJsonObject{
      {QStringLiteral("keyCode"), static_cast<qint64>(keyCode)},
      {QStringLiteral("modifiers"), static_cast<qint64>(modifiers)},
      {QStringLiteral("optionSide"), rawValue(optionSide)},
  };
}

// All three members must be present and valid, as a missing one reads as undefined and fails its
// type check. Nothing is filled in from a default, so a damaged shortcut is refused whole.
std::optional<Shortcut> Shortcut::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  const auto keyCode = wholeNumber(o.value(QStringLiteral("keyCode")), 65535);
  const auto modifiers = wholeNumber(o.value(QStringLiteral("modifiers")), kMaxExactJsonInteger);
  const QJsonValue side = o.value(QStringLiteral("optionSide"));
  const auto optionSide = side.isString() ? optionSideFrom(side.toString()) : std::nullopt;
  if (!keyCode || !modifiers || !optionSide) return std::nullopt;
  return Shortcut{static_cast<std::uint16_t>(*keyCode), *modifiers, *optionSide};
}

// The three keys differ, so actions left at their defaults never share a shortcut.
Shortcut defaultShortcut(ShortcutAction action) {
  switch (action) {
    // Super with a function key: no program or desktop here uses these, while
    // Ctrl and Alt chords with a letter are the programs' own keys.
    case ShortcutAction::kesp: return Shortcut{key::kF9, flag::kCommand, OptionSide::any};
    case ShortcutAction::record: return Shortcut{key::kF10, flag::kCommand, OptionSide::any};
    case ShortcutAction::board: return Shortcut{key::kF11, flag::kCommand, OptionSide::any};
  }
  return {};
}

// --- Shortcuts ---

const QString Shortcuts::kBindingsKey = QStringLiteral("shortcuts.v1");
// load finds the values under these same names, so changing one leaves what users have already
// stored unread.
const QString Shortcuts::kRecordKeyKey = QStringLiteral("pointingRecordKey");
const QString Shortcuts::kDrawModifierKey = QStringLiteral("pointingDrawModifier");
const QString Shortcuts::kRecordFromAnywhereKey = QStringLiteral("recordFromAnywhere");

Shortcuts& Shortcuts::shared() {
  static Shortcuts* instance = new Shortcuts(nullptr);  // lives for the whole process
  return *instance;
}

// Only the address of the store is kept, so the store must outlive this object.
Shortcuts::Shortcuts(Defaults& store, QObject* parent) : QObject(parent), store_(&store) { load(); }

Shortcuts::Shortcuts(std::nullptr_t) : store_(nullptr) { load(); }

// Without a store of its own, the object asks for the standard one at each use instead of holding
// on to it.
Defaults& Shortcuts::store() const { return store_ ? *store_ : Defaults::standard(); }

// Replaces every binding and signals, but neither saves nor calls onChange; a caller that wants
// the change kept does both, as Recorder::clear does. Shortcuts shared between actions are not
// looked for here, unlike in set.
void Shortcuts::setBindings(Bindings bindings) {
  bindings_ = std::move(bindings);
  emit bindingsChanged();
}

// An entry that is found is returned even when empty, which means the action was cleared; only a
// missing entry falls back to the default.
std::optional<Shortcut> Shortcuts::shortcut(ShortcutAction action) const {
  const auto it = bindings_.find(action);
  if (it != bindings_.end()) return it->second;
  return defaultShortcut(action);
}

void Shortcuts::set(std::optional<Shortcut> newShortcut, ShortcutAction action) {
  if (newShortcut) {
    // Taking another action's shortcut, even its default, clears that action.
    for (ShortcutAction other : allShortcutActions) {
      if (other == action) continue;
      // Compares with the shortcut in effect, not the map entry. If record is given Super+F9 while
      // kesp has no entry, shortcut(kesp) yields its default Super+F9, so kesp gets an empty
      // entry; erasing its entry instead would bring the default back.
      if (shortcut(other) == newShortcut) bindings_[other] = std::nullopt;
    }
  }
  bindings_[action] = newShortcut;
  emit bindingsChanged();
  save();
  onChange();
}

// The two setters write their defaults to the store, so the removals of those keys must come after
// them, or the values would be stored again. onChange runs three times, the last time with every
// field reset.
void Shortcuts::resetDefaults() {
  bindings_.clear();
  emit bindingsChanged();
  store().remove(kBindingsKey);
  setRecordKey(kDefaultRecordKey);
  setDrawModifier(kDefaultDrawModifier);
  store().remove(kRecordKeyKey);
  store().remove(kDrawModifierKey);
  recordFromAnywhere_ = false;
  store().remove(kRecordFromAnywhereKey);
  emit recordFromAnywhereChanged();
  onChange();
}

// Looks at the shortcuts in effect, so an entry that equals its default still counts as default,
// while a cleared action does not.
bool Shortcuts::isDefault() const {
  if (recordKey_ != kDefaultRecordKey || drawModifier_ != kDefaultDrawModifier || recordFromAnywhere_) return false;
  for (ShortcutAction a : allShortcutActions)
    if (shortcut(a) != defaultShortcut(a)) return false;
  return true;
}

// Stores and announces even when the key is the one already set.
void Shortcuts::setRecordKey(std::uint16_t key) {
  recordKey_ = key;
  storeRecordKey();
  emit recordKeyChanged();
  onChange();
}

void Shortcuts::setDrawModifier(DrawModifier modifier) {
  drawModifier_ = modifier;
  storeDrawModifier();
  emit drawModifierChanged();
  onChange();
}

void Shortcuts::setRecordFromAnywhere(bool on) {
  recordFromAnywhere_ = on;
  store().set(kRecordFromAnywhereKey, on);
  emit recordFromAnywhereChanged();
  onChange();
}

void Shortcuts::storeRecordKey() { store().set(kRecordKeyKey, static_cast<qint64>(recordKey_)); }

void Shortcuts::storeDrawModifier() { store().set(kDrawModifierKey, rawValue(drawModifier_)); }

// Writes the whole map each time, so entries that decode skipped for their unknown names are gone
// after the next save.
void Shortcuts::save() {
  // The bindings are kept as the bytes of their JSON text, held in a string.
  store().set(kBindingsKey, QString::fromUtf8(encode(bindings_)));
}

// A cleared action is written as an empty object and an action at its default is left out. If only
// kesp is cleared, the text is {"kesp":{}}, and decode turns that back into one empty entry.
QByteArray Shortcuts::encode(const Bindings& bindings) {
  QJsonObject root;
  for (const auto& [action, entry] : bindings) {
    QJsonObject stored;
    if (entry) stored.insert(QStringLiteral("shortcut"), entry->toJson());
    root.insert(rawValue(action), stored);
  }
  return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<Shortcuts::Bindings> Shortcuts::decode(const QByteArray& data) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject root = doc.object();
  Bindings bindings;
  // Every member must be a well-formed entry, whatever its name; one bad
  // member rejects the whole value.
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (!it.value().isObject()) return std::nullopt;
    const QJsonObject stored = it.value().toObject();
    const QJsonValue shortcut = stored.value(QStringLiteral("shortcut"));
    std::optional<Shortcut> entry;
    // A missing or null shortcut means the action was cleared and leaves the entry empty; anything
    // else must parse.
    if (!shortcut.isUndefined() && !shortcut.isNull()) {
      entry = Shortcut::fromJson(shortcut);
      if (!entry) return std::nullopt;
    }
    // The name is looked up only after the entry has passed its checks, so an unknown action is
    // skipped but a malformed one under any name still fails.
    if (const auto action = shortcutActionFrom(it.key())) bindings[*action] = entry;
  }
  return bindings;
}

// Sends no signals and does not call onChange. A record key outside 16 bits is ignored rather than
// cut down: 70000 would otherwise turn into 4464.
void Shortcuts::load() {
  // The stored values already are what they would be stored as, so loading
  // sets the fields without writing them back.
  if (const auto key = store().optInteger(kRecordKeyKey); key && *key >= 0 && *key <= 65535)
    recordKey_ = static_cast<std::uint16_t>(*key);
  // An unknown modifier name leaves the field as it was.
  if (const auto raw = store().string(kDrawModifierKey))
    if (const auto modifier = drawModifierFrom(*raw)) drawModifier_ = *modifier;
  recordFromAnywhere_ = store().boolean(kRecordFromAnywhereKey);
  // Anything unreadable leaves every action at its default; the stored text
  // stays as it is until the next save.
  if (const auto text = store().string(kBindingsKey))
    if (const auto decoded = decode(text->toUtf8())) bindings_ = *decoded;
}
