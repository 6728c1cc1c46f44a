/*
 * Checks that reading a whole list, where texts that kesps repeat are kept once, gives the same
 * result as reading its kesps one by one. The same JSON goes through two routes: BNote::parse for
 * each kesp is the reference, and BoardModel::parseList is the route being checked. The first test
 * compares the values over many shapes of kesp. The second compares addresses to show that the
 * texts really are shared, then edits one kesp to show that the other doesn't change.
 */
#include "board/model/BoardModel.h"
#include "board/model/BoardSharedTexts.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The reference reading. A kesp that doesn't parse, such as one without a number, is skipped, so
// the list route has to leave out the same ones to compare equal.
QList<BNote> parsedAlone(const QJsonArray& kesps) {
  QList<BNote> out;
  for (const QJsonValue& k : kesps)
    if (auto n = BNote::parse(k.toObject(), std::nullopt)) out.append(std::move(*n));
  return out;
}

// Wraps the kesps in a successful reply of the shape the board sends, so they pass through the
// model's own list reading.
QList<BNote> parsedAsAList(const QJsonArray& kesps) {
  const QJsonObject reply{{"notes", kesps}};
  return BoardModel::parseList(Result<QJsonObject>(reply), std::nullopt, false).notes;
}

QJsonObject kespFrom(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

}  // namespace

// A list's kesps read with their repeated texts shared read exactly as each
// kesp read alone, whatever the kesp holds.
TEST(BoardSharedTexts, AListReadsAsEachKespAlone) {
  // 13 characters 4000 times over, 52,000 in all. The tag is a single character past kLongest, so
  // it falls just outside that bound. Both are used by two kesps, since sharing only matters for
  // texts that repeat.
  const QString longNote = QString("A long note. ").repeated(4000);
  const QString longTag = QString("t").repeated(BoardSharedTexts::kLongest + 1);
  struct Case {
    const char* name;
    QJsonArray kesps;
  };
  QList<Case> cases = {
      {"escapes", QJsonArray{kespFrom(R"({"id":1,"text":"a \"quoted\" line\\n\ttab\/slash\nnext","status":"todo",)"
                                      R"("area":"\u0000nul","tag":"ui"})"),
                             kespFrom(R"({"id":2,"text":"a \"quoted\" line\\n\ttab\/slash\nnext","status":"todo"})")}},
      {"unicode", QJsonArray{kespFrom(R"({"id":1,"text":"Zażółć gęślą jaźń \ud83d\ude00","screen":"Écran ☃",)"
                                      R"("by":{"kind":"you","id":"me","name":"Łucja"}})"),
                             kespFrom(R"({"id":2,"text":"😀","screen":"Écran ☃","by":{"name":"Łucja"}})")}},
      {"notes in and past Latin-1",
       QJsonArray{kespFrom(R"({"id":1,"text":"Caf\u00e9 \u00ff\u0000"})"),
                  kespFrom(R"({"id":2,"text":"Caf\u00e9 \u00ff\u0000"})"),
                  kespFrom(R"({"id":3,"text":"Caf\u00e9 \u0100"})"), kespFrom(R"({"id":4,"text":"Caf\u00e9 \u0100"})"),
                  kespFrom(R"({"id":5,"text":""})"), kespFrom(R"({"id":6,"text":""})")}},
      {"missing fields", QJsonArray{kespFrom(R"({"id":1})"), kespFrom(R"({"id":2,"status":"nope","priority":9})"),
                                    kespFrom(R"({"text":"no number"})"), kespFrom(R"({"id":"3"})")}},
      {"extra and odd fields",
       QJsonArray{kespFrom(R"({"id":1,"unknown":{"a":[1,2]},"status":"done","tag":"","title":7,"context":)"
                           R"({"cwd":"/home/me","bundleId":"org.x","talk":{"seconds":65},"list":[1,"two",null]}})"),
                  kespFrom(R"({"id":2,"context":{"cwd":"/home/me","bundleId":"org.x","talk":{"seconds":65},)"
                           R"("list":[1,"two",null]},"comments":[{"by":{"kind":"agent","name":"Codex"},"text":"x"},)"
                           R"({"by":"agent","text":"x","status":"done"}]})")}},
      {"very long texts", QJsonArray{QJsonObject{{"id", 1}, {"text", longNote}, {"tag", longTag}},
                                     QJsonObject{{"id", 2}, {"text", longNote}, {"tag", longTag}}}},
  };
  // Comment lists that agree in all but one field, beside ones alike.
  const QJsonObject said{{"by", "agent"}, {"time", "2025-03-05T11:00:00.000Z"}, {"text", "Looked at it."}};
  const auto withComments = [](int id, const QJsonArray& comments) { return QJsonObject{{"id", id}, {"comments", comments}}; };
  // Works on a copy of said, and insert replaces a key that is there or adds a missing one, so
  // each result differs from said in exactly that field.
  const auto changed = [&](const char* key, const QJsonValue& value) {
    QJsonObject c = said;
    c.insert(key, value);
    return c;
  };
  // Kesps 1, 2 and 11 have equal lists. Kesp 3 repeats the comment, kesp 10 starts alike and
  // differs in its second, and the others change one field each. If the sharing overlooked a
  // field, one of them would be given another kesp's comments.
  cases.append({"comment lists alike and nearly alike",
                QJsonArray{withComments(1, {said}), withComments(2, {said}), withComments(3, {said, said}),
                           withComments(4, {changed("status", "done")}), withComments(5, {changed("event", "moved")}),
                           withComments(6, {changed("images", QJsonArray{"a.png"})}),
                           withComments(7, {changed("by", QJsonObject{{"kind", "you"}, {"name", "Ana"}})}),
                           withComments(8, {changed("time", "2025-03-05T11:00:01.000Z")}),
                           withComments(9, {changed("syncKept", true)}),
                           withComments(10, {said, changed("text", "Again.")}), withComments(11, {said})}});
  // A list long enough to be read by several threads, with kesps the read
  // leaves out spread over it.
  QJsonArray many;
  for (int i = 1; i <= 5000; ++i) {
    // 997 divides five of the numbers up to 5000 (997, 1994, 2991, 3988 and 4985), so 4995 kesps
    // should remain.
    QJsonObject k{{"id", i % 997 == 0 ? QJsonValue("no number") : QJsonValue(i)},
                  {"text", QString("Kesp %1").arg(i)},
                  {"status", i % 2 ? "todo" : "done"},
                  {"by", QJsonObject{{"kind", "agent"}, {"name", "Codex"}}}};
    many.append(k);
  }
  cases.append({"many kesps, some without a number", many});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QList<BNote> list = parsedAsAList(c.kesps);
    EXPECT_EQ(list, parsedAlone(c.kesps));
    // Two empty lists would also compare equal, so each case must yield at least one kesp.
    EXPECT_FALSE(list.isEmpty());
    // The cases give their ids in rising order. Strictly rising ids in the result show that none
    // was doubled and that parts read separately were joined in order.
    for (qsizetype i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1]->id, list[i]->id);
  }
}

// Texts two kesps repeat are one copy: a change to one kesp leaves the other
// as it was.
TEST(BoardSharedTexts, RepeatedTextsAreOneCopyAndStayApart) {
  const QJsonObject kesp{{"status", "progress"},
                         {"screen", "Firefox"},
                         {"text", "Same words"},
                         {"by", QJsonObject{{"kind", "agent"}, {"name", "Codex"}}},
                         {"context", QJsonObject{{"cwd", "/home/me/shop"}}},
                         {"comments", QJsonArray{QJsonObject{{"by", "agent"},
                                                             {"time", "2025-03-05T11:00:00.000Z"},
                                                             {"text", "Looked at it."}}}}};
  // The two kesps differ only in their id, so every other text in them is a repeat.
  QJsonObject first = kesp, second = kesp;
  first["id"] = 1;
  second["id"] = 2;
  QList<BNote> list = parsedAsAList(QJsonArray{first, second});
  ASSERT_EQ(list.size(), 2);
  const BNote& a = list[0];
  const BNote& b = list[1];
  // These compare addresses, not contents: equal pointers mean a single buffer. Equal texts in two
  // buffers would pass the first test but fail here.
  EXPECT_EQ(a->status.constData(), b->status.constData());
  EXPECT_EQ(a->screen.constData(), b->screen.constData());
  EXPECT_EQ(a->text.latin1().data(), b->text.latin1().data());
  EXPECT_TRUE(a->author.sharesWith(b->author));
  EXPECT_EQ(a->author->name.constData(), b->author->name.constData());
  EXPECT_EQ(a->context.constData(), b->context.constData());
  EXPECT_EQ(a->comments.constData(), b->comments.constData());

  // Each edit must copy what it changes before writing. The context edit reaches through two
  // nested lists, so a level left shared would change the first kesp as well.
  list[1].edit().status = QStringLiteral("done");
  list[1].edit().context.first().lines.first() = QStringLiteral("/elsewhere");
  // The author is changed on a separate copy and put back whole, rather than edited in place like
  // the other fields.
  BAuthor renamed = list[1]->author;
  renamed.name = QStringLiteral("Other");
  list[1].edit().author = renamed;
  list[1].edit().comments.first().text = QStringLiteral("Fixed it.");
  // The first kesp must keep its old values and the second must show the new ones, which rules out
  // both a leaked edit and a lost one.
  EXPECT_EQ(list[0]->status, QStringLiteral("progress"));
  EXPECT_EQ(list[0]->context.first().lines, QStringList{QStringLiteral("/home/me/shop")});
  EXPECT_EQ(list[1]->context.first().lines, QStringList{QStringLiteral("/elsewhere")});
  EXPECT_EQ(list[0]->author->name, QStringLiteral("Codex"));
  EXPECT_EQ(list[1]->author->name, QStringLiteral("Other"));
  EXPECT_EQ(list[0]->comments.first().text, QStringLiteral("Looked at it."));
  EXPECT_EQ(list[1]->comments.first().text, QStringLiteral("Fixed it."));
}

