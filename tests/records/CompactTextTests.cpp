#include "records/CompactText.h"

#include <gtest/gtest.h>

#include <QHash>

namespace {

QString units(std::initializer_list<char16_t> us) {
  QString s;
  for (const char16_t u : us) s.append(QChar(u));
  return s;
}

// What `visit` hands a reader, made a QString.
QString seen(const CompactText& t) {
  return t.visit([](auto chars) { return chars.toString(); });
}

}  // namespace

// Every text comes back equal, null and empty ones as they went in, held one
// byte a character exactly while every character is Latin-1.
TEST(CompactText, EveryTextComesBackAsItWent) {
  struct Case {
    const char* name;
    QString text;
    bool latin1;
  };
  const QList<Case> cases = {
      {"null", QString(), true},
      {"empty", QString(""), true},
      {"ASCII", QStringLiteral("The login button does nothing\nSteps: press it."), true},
      {"Latin-1 past ASCII", QStringLiteral("Caf\u00e9 \u00ff \u00a0\u0080 \u00c0"), true},
      {"U+0000 inside", QString::fromLatin1("a\0b", 3), true},
      {"only U+0000", QString(1, QChar(u'\0')), true},
      {"U+0100", QStringLiteral("caf\u00e9 \u0100"), false},
      {"Latin-1 but for its last character", QString(200, QChar(u'x')) + QChar(0x20ac), false},
      {"an emoji", QStringLiteral("press \U0001F600 here"), false},
      {"a lone high surrogate", units({u'a', 0xd800, u'b'}), false},
      {"a lone low surrogate at the end", units({u'a', 0xdc00}), false},
      {"U+0000 inside UTF-16", units({0x0416, 0, 0x0416}), false},
      {"U+FFFF", units({0xffff}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompactText t = c.text;
    const QString back = t.toString();
    EXPECT_EQ(back, c.text);
    EXPECT_EQ(back.size(), c.text.size());
    EXPECT_EQ(back.isNull(), c.text.isNull());
    EXPECT_EQ(t.isNull(), c.text.isNull());
    EXPECT_EQ(t.isEmpty(), c.text.isEmpty());
    EXPECT_EQ(t.size(), c.text.size());
    EXPECT_EQ(t.isLatin1(), c.latin1);
    EXPECT_EQ(seen(t), c.text);
    EXPECT_EQ(t.latin1().size(), c.latin1 ? c.text.size() : 0);
    EXPECT_EQ(t.utf16().size(), c.latin1 ? 0 : c.text.size());
    EXPECT_TRUE(t == c.text);
    EXPECT_TRUE(t == CompactText(back));
    // A copy and a text assigned over another hold the same.
    CompactText copy = t;
    EXPECT_EQ(copy.toString(), c.text);
    CompactText over = QStringLiteral("\u0416 before");
    over = c.text;
    EXPECT_TRUE(over == t);
    EXPECT_EQ(over.toString().isNull(), c.text.isNull());
  }
}

// Texts compare and hash as their QStrings do, whichever way they were made:
// a null text equals an empty one, and Latin-1 bytes equal the same text.
TEST(CompactText, ComparesAndHashesAsItsText) {
  struct Case {
    const char* name;
    CompactText a;
    CompactText b;
    bool equal;
  };
  const QList<Case> cases = {
      {"null and empty", CompactText(), QString(""), true},
      {"empty bytes and empty text", CompactText::fromLatin1(QByteArrayView("", 0)), QString(""), true},
      {"Latin-1 bytes and a text", CompactText::fromLatin1("caf\xe9"), QStringLiteral("caf\u00e9"), true},
      {"written in place and a text",
       *CompactText::writeLatin1(8, [](char* out) {
         out[0] = 'a';
         out[1] = '\xff';
         return qsizetype(2);
       }),
       QStringLiteral("a\u00ff"), true},
      {"U+0000 and nothing", QString::fromLatin1("a\0", 2), QStringLiteral("a"), false},
      {"e and e acute", QStringLiteral("e"), QStringLiteral("\u00e9"), false},
      {"U+0101 and U+0100", QStringLiteral("\u0101"), QStringLiteral("\u0100"), false},
      {"Latin-1 and UTF-16 of one length", QStringLiteral("ab"), QStringLiteral("\u0100"), false},
      {"empty and text", QString(""), QStringLiteral("a"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a == c.b.toString(), c.equal);
    EXPECT_EQ(c.a.toString() == c.b.toString(), c.equal);
    if (c.equal) {
      EXPECT_EQ(qHash(c.a, 5), qHash(c.b, 5));
    }
  }
  // Written in place, a text that is not Latin-1 after all is no text.
  EXPECT_FALSE(CompactText::writeLatin1(4, [](char*) { return qsizetype(-1); }));
  EXPECT_TRUE(CompactText::fromLatin1(QByteArrayView()).isNull());
}
