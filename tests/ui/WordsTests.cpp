// Every text a person or an agent reads speaks of this desktop: the texts in
// the sources and the README are scanned for another desktop's words.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QStringList>

namespace {

// Words of another desktop, and its key glyphs (also as escapes).
const QStringList kForeign{
    QStringLiteral("This Mac"),          QStringLiteral("this Mac"),        QStringLiteral("by macOS"),
    QStringLiteral("Chrome and Safari"), QStringLiteral("or Safari"),       QStringLiteral("Safari and"),
    QStringLiteral("QuickTime, "),       QStringLiteral("Figma Desktop"),   QStringLiteral("Install & start"),
    QStringLiteral("ostrevin.app"),      QStringLiteral("/Applications"),   QStringLiteral("iOS Simulator and"),
    QStringLiteral("System Settings"),   QStringLiteral("Screen Recording"), QStringLiteral("\u2318"),
    QStringLiteral("\u2325"),            QStringLiteral("\u2303"),          QStringLiteral("\u21E7"),
    QStringLiteral("\\u2318"),          QStringLiteral("\\u2325"),         QStringLiteral("\\u2303"),
    QStringLiteral("\\u21E7"),
};

// The string literals of a C++ source, comments left out.
QStringList literals(const QString& t) {
  QStringList out;
  const qsizetype n = t.size();
  // Returns the index of the closing quote. A backslash skips two characters, so an escaped quote
  // does not end the literal. Without a closing quote the result is n or just past it, which ends
  // the walk.
  const auto skipQuoted = [&](qsizetype i, QChar quote) {
    while (i < n && t[i] != quote) i += t[i] == QLatin1Char('\\') ? 2 : 1;
    return i;
  };
  for (qsizetype i = 0; i < n;) {
    if (t.mid(i, 2) == QLatin1String("//")) {
      const qsizetype end = t.indexOf(QLatin1Char('\n'), i);
      i = end < 0 ? n : end;
    } else if (t.mid(i, 2) == QLatin1String("/*")) {
      const qsizetype end = t.indexOf(QLatin1String("*/"), i + 2);
      i = end < 0 ? n : end + 2;
    } else if (t.mid(i, 2) == QLatin1String("R\"") && (i == 0 || !(t[i - 1].isLetterOrNumber() || t[i - 1] == QLatin1Char('_')))) {
      const qsizetype open = t.indexOf(QLatin1Char('('), i);
      // Rebuilds the closing mark from the delimiter: R"x( ends only at )x", so quotes inside the
      // raw string do not matter.
      const QString close = QLatin1Char(')') + t.mid(i + 2, open - i - 2) + QLatin1Char('"');
      const qsizetype end = t.indexOf(close, open);
      // Without an opening bracket or its closing mark the walk stops and returns what it has so
      // far.
      if (open < 0 || end < 0) break;
      out << t.mid(open + 1, end - open - 1);
      i = end + close.size();
    } else if (t[i] == QLatin1Char('"')) {
      const qsizetype end = skipQuoted(i + 1, QLatin1Char('"'));
      out << t.mid(i + 1, end - i - 1);
      i = end + 1;
    } else if (t[i] == QLatin1Char('\'')) {
      // Character literals are skipped but not collected; otherwise '"' would open a string and
      // shift all that follows.
      i = skipQuoted(i + 1, QLatin1Char('\'')) + 1;
    } else {
      ++i;
    }
  }
  return out;
}

QString read(const QString& path) {
  QFile f(path);
  // A file that cannot be opened reads as empty text, so callers that need the content must check
  // for that.
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QStringList foreignIn(const QString& text) {
  QStringList found;
  for (const QString& word : kForeign)
    if (text.contains(word, word.startsWith(QLatin1String("\\u")) ? Qt::CaseInsensitive : Qt::CaseSensitive))
      found << word;
  return found;
}

}  // namespace

TEST(Words, TheScanFindsLiteralsAndSkipsComments) {
  const QString source = QStringLiteral(
      "// This Mac in a comment\nconst QString a = QStringLiteral(\"Tap \\u2303\");\n/* Safari and */ char q = '\"';\n"
      "auto b = R\"x(every project on this Mac)x\"; auto c = \"https://x\";");
  EXPECT_EQ(literals(source), (QStringList{"Tap \\u2303", "every project on this Mac", "https://x"}));
  // "this Mac" comes first although it stands later in the source: the list's order decides.
  EXPECT_EQ(foreignIn(literals(source).join(QLatin1Char('\n'))), (QStringList{"this Mac", "\\u2303"}));
}

TEST(Words, NoTextInTheSourcesOrTheReadmeSpeaksOfAnotherDesktop) {
  const QString root = QStringLiteral(OSTREVIN_SOURCE_DIR);
  int files = 0;
  bool setUpWindow = false;  // the onboarding's windows are scanned too
  QDirIterator it(root + QStringLiteral("/Sources"), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    ++files;
    // Once true it stays true; the last checks need to know that this file was among those
    // scanned.
    setUpWindow = setUpWindow || path.endsWith(QStringLiteral("/Sources/onboarding/Setup.cpp"));
    for (const QString& literal : literals(read(path))) {
      const QStringList found = foreignIn(literal);
      EXPECT_TRUE(found.isEmpty()) << path.mid(root.size() + 1).toStdString() << ": \"" << literal.toStdString()
                                   << "\" says " << found.join(", ").toStdString();
    }
  }
  // A wrong root would find no files and let the loop pass without checking anything.
  EXPECT_GT(files, 100) << "the sources were not found";
  EXPECT_TRUE(setUpWindow) << "the set-up window's texts were not scanned";
  const QString readme = read(root + QStringLiteral("/README.md"));
  ASSERT_FALSE(readme.isEmpty());
  // The README is prose, so its whole text is searched and not just quoted parts.
  EXPECT_EQ(foreignIn(readme), QStringList()) << "README.md";
}
