/*
 * Turns the raw descriptions of a moment into short phrases for people. plain() takes the first
 * pointed element, strips coordinates and paths, adds a verb by the kind of moment and counts the
 * remaining elements. usefulHeadline() runs plain() and drops phrases that say nothing, so its
 * word list has to follow any change of wording there. Nothing is kept between calls but the
 * compiled patterns and that list.
 */
#include "notepanel/MomentRow.h"

#include "records/RoleWords.h"

#include <QRegularExpression>



namespace {

QString removeNoise(QString t) {
  // A match takes the space before it along, so "button Save at x 0.4, y 0.2" becomes "button
  // Save" with no gap left over.
  static const QRegularExpression patterns[] = {
      QRegularExpression(QStringLiteral(R"( at x [0-9.]+, y [0-9.]+)")),
      QRegularExpression(QStringLiteral(R"( ?x [0-9.]+-[0-9.]+, y [0-9.]+-[0-9.]+)")),
      QRegularExpression(QStringLiteral(R"( \((web|path):[^)]*\))")),
      QRegularExpression(QStringLiteral(R"( \(nothing readable in it\))")),
  };
  for (const QRegularExpression& p : patterns) t.remove(p);
  return t;
}

// White space other than line breaks, at both ends.
QString trimSpaces(const QString& t) {
  qsizetype a = 0, b = t.size();
  auto blank = [](QChar c) { return c.isSpace() && c != QChar('\n') && c != QChar('\r'); };
  while (a < b && blank(t[a])) ++a;
  while (b > a && blank(t[b - 1])) --b;
  return t.mid(a, b - a);
}

QString upperFirst(const QString& t) {
  if (t.isEmpty()) return t;
  // A surrogate pair is one character.
  const qsizetype n = t[0].isHighSurrogate() && t.size() > 1 ? 2 : 1;
  return t.left(n).toUpper() + t.mid(n);
}

}  // namespace

QString MomentRow::plain(const MomentWords& m) {
  if (m.pointed.isEmpty()) {
    // Only the first action counts here; one that begins with "used " makes no headline.
    if (!m.did.isEmpty() && !m.did.first().startsWith(QLatin1String("used "))) return upperFirst(m.did.first());
    return m.kind == QLatin1String("start") ? QStringLiteral("The screen") : QStringLiteral("Said");
  }
  QString t = removeNoise(m.pointed.first());
  if (m.kind == QLatin1String("drag")) {
    const qsizetype colon = t.indexOf(QLatin1String(": "));
    if (colon >= 0) {
      // After the colon a role and its quoted name shrink to the name: "box over 2 elements:
      // button 'Save', link 'Help'" ends as "Boxed 2 elements: Save, Help".
      static const QRegularExpression named(QStringLiteral(R"([a-z][a-z ]*'([^']*)')"));
      QString rest = t.mid(colon);
      rest.replace(named, QStringLiteral("\\1"));
      t = t.left(colon) + rest;
    }
  }
  if (m.kind == QLatin1String("click")) {
    static const char* const marks[] = {"circled", "marked", "underlined", "lined"};
    bool marked = false;
    // A description that opens with a drawing verb keeps it instead of getting "Clicked" in front.
    for (const char* w : marks) marked = marked || t.startsWith(QLatin1String(w));
    if (!marked) t = QStringLiteral("Clicked ") + t;
  } else if (m.kind == QLatin1String("drag")) {
    // A box without "over" names no element: "box x 0.1-0.4, y 0.2-0.5" is down to "box" after
    // removeNoise().
    if (t.startsWith(QLatin1String("box over "))) t = QStringLiteral("Boxed ") + t.mid(9);
    else if (t.startsWith(QLatin1String("box"))) t = QStringLiteral("Boxed a region");
  } else if (m.kind == QLatin1String("ink")) {
    t = t.isEmpty() ? QStringLiteral("Drew on the screen") : t + QStringLiteral(" on the screen");
  }
  // One pass, left to right: three spaces become two.
  QString folded;
  for (qsizetype i = 0; i < t.size(); ++i) {
    if (t[i] == QChar(' ') && i + 1 < t.size() && t[i + 1] == QChar(' ')) {
      folded.append(QChar(' '));
      ++i;
      continue;
    }
    folded.append(t[i]);
  }
  t = trimSpaces(folded);
  if (m.pointed.size() != 1) t += QStringLiteral(" +%1 more").arg(m.pointed.size() - 1);
  return upperFirst(t);
}

std::optional<QString> MomentRow::usefulHeadline(const MomentWords& m) {
  const QString words = plain(m);
  static const QRegularExpression count(QStringLiteral(R"( \+\d+ more$)"));
  QString bare = words;
  // Without its count, "Drew on the screen +2 more" still matches the list below.
  bare.remove(count);
  static const QStringList nothing{"Marked on the screen", "Circled on the screen", "Underlined on the screen",
                                   "Lined on the screen",  "Drew on the screen",    "Boxed a region",
                                   "Said",                 "The screen"};
  if (nothing.contains(bare)) return std::nullopt;
  return words;
}

QString MomentRow::plainName(const QString& description) {
  return trimSpaces(plainLabel(removeNoise(description)));
}
