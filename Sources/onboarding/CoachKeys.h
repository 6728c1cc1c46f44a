#pragma once

#include "onboarding/CoachRules.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QWidget;
class Shortcuts;
class TapKey;

// The keys the guide names, read from the person's tap key and shortcuts
// each time a card is filled, and the rows of keycaps that show them.
namespace CoachKeys {

// What the texts and rows are made of: plain values, so they test as tables.
struct Setting {
  std::optional<QString> tapLabel;    // "tap ⌃"; nothing when the tap key is off
  QString tapSetting;                 // "control", "left", "right", "tap", "off"
  std::optional<QStringList> kesp;    // the kesp shortcut's keycaps; nothing when cleared
  std::optional<QString> kespLabel;   // its label
  std::optional<QStringList> record;  // the record shortcut's keycaps; nothing when cleared
  std::optional<QString> recordLabel;
  std::optional<QString> boardLabel;  // nothing when cleared
  QString drawSymbol;                 // "⇧", "⌃", "⌘"; empty when drawing is off
  QString recordKeyName;              // "R"
  bool unifiedHoldDraw = false;
};

Setting settingOf(const TapKey& tapKey, const Shortcuts& shortcuts);

// "Tap ⌃" / "tap ⌃", "Press ⌥F9" / "press ⌥F9", "Choose New kesp" / "choose New kesp".
QString tap(const Setting& s);
QString tapLower(const Setting& s);
// The keys that start a kesp, one text per keycap.
QStringList kespKeyParts(const Setting& s);
// Everything a card's texts need.
CoachRules::Keys keys(const Setting& s);

// One row of keycaps and words, laid out left to right, 24 points high.
struct RowItem {
  bool keycap = false;
  QString text;
  qreal x = 0;
  qreal width = 0;
};
struct Row {
  std::vector<RowItem> items;
  qreal width = 0;  // the last item's right edge
};
Row keyRow(const Setting& s);
Row pointingDrawKeyRow(const Setting& s);
Row recordKeyRow(const Setting& s);
Row tryRecordKeyRow(const Setting& s);
// The width of a keycap for a key text: its text width + 16, at least 24.
qreal keycapWidth(const QString& key);

// The row as a view.
QWidget* rowView(const Row& row, QWidget* parent = nullptr);

// The two agent commands for `argument` (the project), each with Copy.
QWidget* commandBox(const QString& argument, QWidget* parent = nullptr);
// "/kesp shop" and "$kesp shop", with their tools.
struct Command {
  QString text;
  QString tool;
};
std::vector<Command> commands(const QString& argument);

}  // namespace CoachKeys
