/*
 * Sorts the readable items of a picked region into six lists by role, then words those lists for
 * display. The constructor does all the sorting: an item is trimmed, split into role and label,
 * filtered, deduplicated, shortened and put in one list. The const methods read those lists alone,
 * so they can be called in any order. rawCount is the number of items before filtering and can
 * exceed the sum of the lists.
 */
#include "notepanel/RegionSummary.h"

#include "notepanel/MomentRow.h"

#include <QSet>

namespace {

// The limit and the kept length are separate: with 90 and 87, a 90-character label stays whole and
// a 91-character one becomes 87 characters plus the ellipsis.
QString cut(const QString& s, int longest, int keep) {
  return s.size() > longest ? s.left(keep) + QStringLiteral("\u2026") : s;
}

bool hasAlphanumeric(const QString& s) {
  for (const QChar c : s)
    if (c.isLetterOrNumber()) return true;
  return false;
}

QString counted(qsizetype n, const char* one, const char* many) {
  return QStringLiteral("%1 ").arg(n) + QString::fromLatin1(n == 1 ? one : many);
}

}  // namespace

RegionSummary::RegionSummary(const QStringList& items) : rawCount(static_cast<int>(items.size())) {
  static const QSet<QString> buttonRoles{"AXButton", "AXPopUpButton", "AXCheckBox", "AXRadioButton", "AXMenuItem",
                                         "AXMenuButton"};
  static const QSet<QString> fieldRoles{"AXTextField", "AXTextArea", "AXComboBox", "AXSearchField"};
  static const QSet<QString> dropped{"AXListMarker", "AXSplitter", "AXScrollBar"};
  QSet<QString> seen;
  for (const QString& item : items) {
    const QString t = item.trimmed();
    // The outermost quotes are used, so a label may hold apostrophes itself: "AXButton 'Don't
    // save'" gives the role AXButton and the label Don't save. With fewer than two quotes the role
    // stays empty and the item ends up in other.
    const qsizetype first = t.indexOf('\'');
    const qsizetype last = t.lastIndexOf('\'');
    QString role, label;
    if (first >= 0 && last > first) {
      role = t.left(first).trimmed();
      label = t.mid(first + 1, last - first - 1);
    } else {
      label = MomentRow::plainName(t);
    }
    if (dropped.contains(role)) continue;
    label = label.trimmed();
    // Drops empty labels and those made of symbols alone, such as an arrow.
    if (!hasAlphanumeric(label)) continue;
    // Case is ignored but the role counts: a button 'Save' and a link 'Save' both stay, while a
    // second button 'SAVE' is dropped. The key is made before the label is cut, so long labels
    // that differ near their end stay apart.
    const QString key = role + QStringLiteral("|") + label.toLower();
    if (seen.contains(key)) continue;
    seen.insert(key);
    label = cut(label, 90, 87);
    if (buttonRoles.contains(role)) buttons.append(label);
    else if (role == QLatin1String("AXLink")) links.append(label);
    else if (fieldRoles.contains(role)) fields.append(label);
    else if (role == QLatin1String("AXHeading")) headings.append(label);
    else if (role == QLatin1String("AXStaticText")) texts.append(label);
    else other.append(label);
  }
}

bool RegionSummary::empty() const {
  return buttons.isEmpty() && links.isEmpty() && fields.isEmpty() && headings.isEmpty() && texts.isEmpty() &&
         other.isEmpty();
}

QString RegionSummary::countsLine() const {
  QStringList parts;
  if (!buttons.isEmpty()) parts.append(counted(buttons.size(), "button", "buttons"));
  if (!links.isEmpty()) parts.append(counted(links.size(), "link", "links"));
  if (!fields.isEmpty()) parts.append(counted(fields.size(), "input", "inputs"));
  if (!headings.isEmpty()) parts.append(counted(headings.size(), "heading", "headings"));
  if (!texts.isEmpty()) parts.append(counted(texts.size(), "text snippet", "text snippets"));
  if (!other.isEmpty()) parts.append(counted(other.size(), "element", "elements"));
  return parts.join(QStringLiteral(" \u00B7 "));
}

QString RegionSummary::compactSubline() const {
  // The order of this sum decides which names are seen first.
  const QStringList names = buttons + links + fields + headings;
  if (!names.isEmpty()) {
    QStringList shown;
    for (const QString& n : names.mid(0, 3)) shown.append(cut(n, 26, 23));
    QString line = shown.join(QStringLiteral(", "));
    // Five names show as three and " +2".
    if (names.size() >= 4) line += QStringLiteral(" +%1").arg(names.size() - 3);
    if (!texts.isEmpty()) line += QStringLiteral(" \u00B7 %1 text").arg(texts.size());
    return line;
  }
  const QStringList rest = other + texts;
  if (rest.isEmpty()) return {};
  const QString first = QStringLiteral("\u201C") + cut(rest.first(), 56, 53);
  if (rest.size() > 1) return first + QStringLiteral("\u201D \u00B7 +%1 more").arg(rest.size() - 1);
  return first + QStringLiteral("\u201D");
}

std::vector<std::pair<QString, QStringList>> RegionSummary::sections() const {
  std::vector<std::pair<QString, QStringList>> all{{"Buttons", buttons}, {"Links", links},  {"Inputs", fields},
                                                   {"Headings", headings}, {"Text", texts}, {"Other", other}};
  std::vector<std::pair<QString, QStringList>> kept;
  // Moves out of the local copies, so the members keep their entries.
  for (auto& s : all)
    if (!s.second.isEmpty()) kept.push_back(std::move(s));
  return kept;
}

QString RegionSummary::headline(int boxCount) const {
  if (boxCount >= 2) return QStringLiteral("Selected %1 areas").arg(boxCount);
  const QStringList names = buttons + links + fields + headings + other + texts;
  // One or two names are spelled out; none, or three and more, give the general wording.
  if (names.isEmpty() || names.size() > 2) return QStringLiteral("Selected area");
  QStringList shown;
  for (const QString& n : names) shown.append(cut(n, 28, 25));
  return QStringLiteral("Selected ") + shown.join(QStringLiteral(", "));
}
