/*
 * Puts readable words in place of accessibility role names and stored context keys, using tables
 * built on first use. Labels go through the same role lookup as bare roles, so both read alike.
 */
#include "records/RoleWords.h"

#include <QRegularExpression>

#include <map>

QString roleWord(const QString& role) {
  static const std::map<QString, QString> words{
      {"AXStaticText", "text"},         {"AXButton", "button"},     {"AXHeading", "heading"},
      {"AXLink", "link"},               {"AXImage", "image"},       {"AXTextField", "text field"},
      {"AXTextArea", "text area"},      {"AXGroup", "group"},       {"AXCheckBox", "checkbox"},
      {"AXPopUpButton", "menu button"}, {"AXCell", "cell"},         {"AXRow", "row"},
      {"AXTable", "table"},             {"AXList", "list"},         {"AXRadioButton", "radio button"},
      {"AXMenuItem", "menu item"},      {"AXComboBox", "combo box"}, {"AXWindow", "window"}};
  const auto it = words.find(role);
  if (it != words.end()) return it->second;
  // The remainder is lowercased as one word: "AXTabGroup" gives "tabgroup". A role without the
  // prefix keeps its case.
  return role.startsWith(QLatin1String("AX")) ? role.mid(2).toLower() : role;
}

QString plainLabel(const QString& label) {
  // Anchored, so a role further along in the label stays. The match ends at the first character
  // that is not a letter.
  static const QRegularExpression leading(QStringLiteral("^AX[A-Za-z]+"));
  const QRegularExpressionMatch m = leading.match(label);
  if (!m.hasMatch()) return label;
  // For "AXButton 'Sign up'" the match is 8 characters long, and the rest keeps its leading space.
  return roleWord(m.captured(0)) + label.mid(m.capturedLength(0));
}

QString contextKeyWord(const QString& key) {
  static const std::map<QString, QString> words{{"bundleId", "application id"},
                                                {"cwd", "working folder"},
                                                {"windowTitle", "window title"},
                                                {"screenshotCovered", "screenshot covered"},
                                                {"simulator", "device"},
                                                {"component", "page component"},
                                                {"three", "3D scene"},
                                                {"app", "device app"}};
  // The match is exact, case included: "bundleid" would come back unchanged.
  const auto it = words.find(key);
  return it != words.end() ? it->second : key;
}
