/*
 * Checks that typed search text is split into field conditions and free words, and that kesps
 * match them as they should. Text goes into `BQuery`, whose canonical form must parse back to
 * itself; the query or its single fields then go to `BoardMatch` with kesps that `note` builds
 * from JSON. Search keys are taken both from a whole `BNote` and from bare `BNoteFields` and must
 * agree. The byte search is held against the C library's `memmem`.
 */
#include "records/BoardQuery.h"
#include "records/ByteSearch.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <cstring>

namespace {

// A literal that does not parse as a kesp gives a default `BNote` and no failure here, so a slip
// in a test's JSON shows up later as a wrong match.
BNote note(const char* json) {
  return BNote::parse(QJsonDocument::fromJson(QByteArray(json)).object(), std::nullopt).value_or(BNote{});
}

}  // namespace

// Names and values come out in lower case, repeated fields are merged without duplicates, and the
// first colon splits: `crash tag:UI tag:ui,login` gives the tags ui and login with the text
// `crash`, and `tag:a:b` gives the value `a:b`.
TEST(BoardQuery, ParsesIntoFieldsAndCanonicalText) {
  struct Case {
    const char* typed;
    QMap<QString, QStringList> fields;
    const char* text;
    // Conditions come first, in a fixed field order whatever order was typed, then the free words:
    // the last row types `since` first and gets it back last.
    const char* canonical;
  };
  // An unknown name, a leading minus or an empty name keeps the whole word as free text. In
  // `tag:"a b",c` the closing quote ends the condition and `,c` becomes a word of its own, while
  // `tag:"a,b"` is still split at its comma.
  const Case cases[] = {
      {"Status:Open,Backlog crash", {{"status", {"open", "backlog"}}}, "crash", "status:open,backlog crash"},
      {"crash tag:UI tag:ui,login", {{"tag", {"ui", "login"}}}, "crash", "tag:ui,login crash"},
      {"priority:High", {{"priority", {"high"}}}, "", "priority:high"},
      {"tag:a:b", {{"tag", {"a:b"}}}, "", "tag:a:b"},
      {"-tag:ui foo:bar :x", {}, "-tag:ui foo:bar :x", "-tag:ui foo:bar :x"},
      {"status:", {{"status", {}}}, "", ""},
      {"status:,,,", {{"status", {}}}, "", ""},
      {"tag:\"needs work\"", {{"tag", {"needs work"}}}, "", "tag:\"needs work\""},
      {"\"login page\" slow", {}, "\"login page\" slow", "\"login page\" slow"},
      {"\"login\"", {}, "login", "login"},
      {"\"status:done\"", {{"status", {"done"}}}, "", "status:done"},
      {"tag:\"a,b\"", {{"tag", {"a", "b"}}}, "", "tag:a,b"},
      {"tag:\"a b\",c", {{"tag", {"a b"}}}, ",c", "tag:\"a b\" ,c"},
      {"one\ntwo", {}, "one two", "one two"},
      {"since:7d app:Chrome theme:Dark project:web has:shot author:ana kind:bug",
       {{"since", {"7d"}}, {"app", {"chrome"}}, {"theme", {"dark"}}, {"project", {"web"}}, {"has", {"shot"}},
        {"author", {"ana"}}, {"kind", {"bug"}}},
       "",
       "project:web kind:bug author:ana app:chrome theme:dark has:shot since:7d"},
  };
  // The reading back is compared as text, not as maps: `status:` stores an empty list under its
  // key but writes nothing, so its map cannot come back from the canonical text.
  for (const Case& c : cases) {
    const BQuery q{QString::fromUtf8(c.typed)};
    EXPECT_EQ(q.fields, c.fields) << c.typed;
    EXPECT_EQ(q.text, QString(c.text)) << c.typed;
    EXPECT_EQ(q.string(), QString(c.canonical)) << c.typed;
    // The canonical text reads back as the same conditions.
    EXPECT_EQ(BQuery(q.string()).string(), q.string()) << c.typed;
  }
}

// A field without values counts as no condition: `status:` leaves a key in the map, yet the query
// is empty and has no fields.
TEST(BoardQuery, EmptinessAndQuotedEmptyWords) {
  EXPECT_TRUE(BQuery(QString("   \t ")).isEmpty());
  EXPECT_TRUE(BQuery(QString("status:")).isEmpty());
  EXPECT_FALSE(BQuery(QString("status:")).hasFields());
  // The quoted empty word is kept, so joining a, nothing and b with single spaces gives two spaces
  // in a row.
  const BQuery q{QString("a \"\" b")};
  EXPECT_EQ(q.text, QString("a  b"));
  EXPECT_EQ(BQuery::words("x:\"\" y"), (QStringList{"x:", "y"}));
  // A prefix holding a combining mark still takes the quoted phrase.
  EXPECT_EQ(BQuery::words(QString::fromUtf8("cafe\xcc\x81:\"a b\" c")),
            (QStringList{QString::fromUtf8("cafe\xcc\x81:a b"), "c"}));
}

TEST(BoardQuery, ViewKinds) {
  using K = BoardViewKind;
  EXPECT_EQ(BoardViewKinds::allCases().size(), 7);
  EXPECT_EQ(BoardViewKinds::fromRaw("review"), K::review);
  EXPECT_FALSE(BoardViewKinds::fromRaw("Review"));
  EXPECT_EQ(BoardViewKinds::displayName(K::all), QString("All kesps"));
  const QStringList statuses = {"backlog", "todo", "progress", "review", "done", "canceled", "suggested"};
  struct Case {
    K kind;
    bool boardDone;
    QStringList shown;
  };
  const Case cases[] = {
      {K::all, false, {"backlog", "todo", "progress", "review", "done", "canceled"}},
      {K::active, false, {"todo", "progress", "review"}},
      {K::active, true, {"backlog", "todo", "progress", "review", "done", "suggested"}},
      {K::review, true, {"review", "backlog", "done", "suggested"}},
  };
  for (const Case& c : cases) {
    QStringList shown;
    for (const QString& s : statuses)
      if (BoardMatch::inView(c.kind, c.boardDone, s)) shown.append(s);
    shown.sort();
    QStringList want = c.shown;
    want.sort();
    EXPECT_EQ(shown, want) << BoardViewKinds::rawValue(c.kind).toStdString() << c.boardDone;
  }
  EXPECT_TRUE(BoardMatch::boardDone("board", K::active));
  EXPECT_FALSE(BoardMatch::boardDone("list", K::active));
  EXPECT_FALSE(BoardMatch::boardDone("board", K::review));
}

// Tries `matches` one field at a time. For priority the values are alternatives, so `urgent, low`
// accepts both 1 and 4. Case is ignored, and author and app accept part of a name: `yo` finds
// `you`, `CHROME` finds `Google Chrome`.
TEST(BoardQuery, FieldConditionsAgainstKesps) {
  const BNote todo = note(R"({"id":1,"status":"todo","priority":0,"tag":"UI","screen":"Google Chrome","by":"you"})");
  const BNote review = note(R"({"id":2,"status":"review","priority":4,"kind":"bug",
      "by":{"kind":"agent","name":"Codex Bot","id":"cx"},"context":{"app":"Safari"},"shot":"s","clip":"c"})");
  const BNote urgent = note(R"({"id":3,"status":"progress","priority":1,"proofs":[{}],"comments":[{}],
      "context":{"media":{"time":2}}})");
  struct Case {
    const BNote* n;
    const char* field;
    QStringList values;
    bool want;
  };
  // An empty value list fails for tag and kind, even on a kesp that has one, but passes for `has`
  // and `theme`. The unknown `has` word `wings` passes too, and so does project `other`, which
  // `serverMatches` turns down in the next test.
  const Case cases[] = {
      {&todo, "status", {"OPEN"}, true},         {&review, "status", {"open"}, false},
      {&review, "status", {"active"}, true},     {&todo, "status", {"Todo"}, true},
      {&todo, "priority", {"0"}, true},          {&todo, "priority", {"none"}, true},
      {&urgent, "priority", {"urgent", "low"}, true}, {&review, "priority", {"urgent", "low"}, true},
      {&todo, "priority", {"5"}, false},         {&todo, "tag", {"ui"}, true},
      {&todo, "tag", {}, false},                 {&review, "kind", {}, false},
      {&todo, "kind", {"bug"}, false},           {&todo, "author", {"you"}, true},
      {&todo, "author", {"yo"}, true},           {&review, "author", {"bot"}, true},
      {&review, "author", {"cx"}, true},         {&todo, "app", {"CHROME"}, true},
      {&review, "app", {"safari"}, true},        {&review, "has", {"shot", "clip"}, true},
      {&todo, "has", {"shot"}, false},           {&todo, "has", {}, true},
      {&todo, "has", {"wings"}, true},           {&urgent, "has", {"proof", "comment", "video"}, true},
      {&todo, "theme", {}, true},                {&todo, "since", {"x"}, true},
      {&todo, "project", {"other"}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BoardMatch::matches(*c.n, c.field, c.values), c.want) << c.field << " " << c.values.join(",").toStdString()
                                                                      << " on " << (*c.n)->id;
}

// Each free word must be found: `login fast` fails on its second word. A quoted phrase must stand
// together, a word may come from a comment, as `staging` does, and the kesp's number is found as
// `12`, `#12` or `kesp-12`.
TEST(BoardQuery, TheBoardEvaluatesEveryConditionAndFreeWord) {
  // A fixed clock keeps the `since` rows stable: the kesp is exactly two days older, so `since:7d`
  // takes it and `since:1d` does not.
  const QDateTime now = QDateTime::fromString("2025-03-10T12:00:00.000Z", Qt::ISODateWithMs);
  const BNote n = note(R"({"id":12,"status":"todo","time":"2025-03-08T12:00:00.000Z","theme":"Speed",
      "text":"Login page is slow\nmore","comments":[{"text":"seen on staging"}]})");
  struct Case {
    const char* q;
    bool want;
  };
  const Case cases[] = {
      {"", true},
      {"login", true},
      {"LOGIN slow", true},
      {"login fast", false},
      {"\"page is\"", true},
      {"staging", true},
      {"kesp-12", true},
      {"#12", true},
      {"12", true},
      {"project:web", true},
      {"project:other", false},
      {"theme:speed", true},
      {"theme:other", false},
      {"since:7d", true},
      {"since:1d", false},
      {"since:2025-03-01", true},
      {"since:2025-03-09", false},
      {"status:open login", true},
      {"status:done login", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BoardMatch::serverMatches(n, BQuery(QString(c.q)), "web", "Web", now), c.want) << c.q;
}

// The board keeps only a kesp's keys and reads its fields on the stack for
// them; the keys and texts must be those the whole kesp gives, for kesps
// with odd, missing and mistyped fields too.
TEST(BoardQuery, KeysFromFieldsReadAloneAreTheKespsOwn) {
  // The ids include a fraction, a boolean, a text, null and 9007199254740993, which is 2^53 + 1
  // and has no exact double. The record at index 5 is read again after the loop, so new ones
  // belong after it.
  const char* const records[] = {
      R"({"id":1})",
      R"({"id":2.9,"status":"progress","priority":4,"tag":"UI","kind":"bug","theme":"Dark",
          "time":"2025-03-08T12:00:00.5+05:30","title":"Login","text":"first line\nsecond"})",
      R"({"id":true,"status":"weird","priority":9,"tag":"","kind":"chore","time":"2025-03-08"})",
      R"({"id":4,"status":7,"priority":"2","tag":["x"],"title":"","text":"\n\nafter blanks","items":["a",3,null,{"k":1}]})",
      R"({"id":5,"by":{"kind":"agent","name":"Codex Bot","id":"CX"},"sections":{"app":{"name":"Firefox"}},
          "screen":"Mozilla Firefox","context":{"app":"Safari","media":{"time":2}},"shotFull":"f.jpg"})",
      R"({"id":6,"by":"you","context":{"app":{"name":"Xterm"}},"mediaFrame":"m.jpg","clip":"c.webm",
          "comments":[{"text":"Seen ON staging"},{"text":5},{}],"proofs":[{}],
          "captures":[{"text":"Ünïcode Straße"},{"uid":"u"},{"text":null}]})",
      R"({"id":-7,"text":"ΣΊΣΥΦΟΣ kesp","url":"HTTP://Example.ORG/A","element":"button \"Go\"","area":"Nav"})",
      R"({"id":9007199254740993,"comments":"not a list","captures":[1,2],"items":"text"})",
      R"({"id":"8"})",
      R"({"text":"no number"})",
      R"({"id":null,"status":"done"})",
  };
  for (const char* json : records) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray(json)).object();
    // A malformed literal would give an empty object, and both ways would then agree on nothing.
    ASSERT_FALSE(o.isEmpty()) << json;
    const std::optional<BNote> whole = BNote::parse(o, std::nullopt);
    BNoteFields alone;
    EXPECT_EQ(BNote::parseInto(o, std::nullopt, alone), whole.has_value()) << json;
    EXPECT_EQ(BNote::readsAsKesp(o), whole.has_value()) << json;
    const BNote kesp = whole.value_or(BNote{});
    // When the record is refused, `kesp` is a default `BNote`, so `parseInto` must leave its
    // output equal to the defaults.
    EXPECT_TRUE(alone == *kesp) << json;
    EXPECT_EQ(alone.titleText(), kesp.titleText()) << json;
    const auto a = BoardMatch::KespKeys::of(kesp);
    const auto b = BoardMatch::KespKeys::of(alone);
    EXPECT_EQ(a.id, b.id) << json;
    EXPECT_EQ(a.priority, b.priority) << json;
    EXPECT_EQ(a.created, b.created) << json;
    EXPECT_EQ(a.hasCreated, b.hasCreated) << json;
    EXPECT_EQ(a.status, b.status) << json;
    EXPECT_EQ(a.has, b.has) << json;
    ASSERT_TRUE(a.facets && b.facets) << json;
    EXPECT_EQ(*a.facets, *b.facets) << json;
    EXPECT_EQ(a.text, b.text) << json;
  }
  // A few keys said outright, so that both ways agreeing on nothing fails.
  BNoteFields odd;
  ASSERT_TRUE(BNote::parseInto(QJsonDocument::fromJson(QByteArray(records[5])).object(), std::nullopt, odd));
  const auto k = BoardMatch::KespKeys::of(odd);
  // The record has neither `shot` nor `shotFull`, yet it must carry the shot bit. Equality also
  // means that no other bit may be set.
  EXPECT_EQ(k.has, BoardMatch::KespKeys::hasShot | BoardMatch::KespKeys::hasClip | BoardMatch::KespKeys::hasProof |
                       BoardMatch::KespKeys::hasComment);
  EXPECT_EQ(k.facets->app, "xterm");
  EXPECT_TRUE(k.text.contains("seen on staging"));
  EXPECT_TRUE(k.text.contains(QString("ünïcode straße").toUtf8()));
}

// The word search against the C library's, with the word at every place of
// texts up to a few blocks of sixteen long (the block ends are where a fast
// search goes wrong), and near-misses that share its first and last bytes.
TEST(BoardQuery, WordSearchFindsWhatTheCLibraryFinds) {
  const QByteArray words[] = {"l", "lo", "log", "login", "kesp-12", "ab", "aXb", "a\xc3\xa9z",
                              "0123456789abcdefg", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxy"};
  for (const QByteArray& word : words) {
    for (int length = 0; length <= 70; ++length) {
      // Filler full of the word's first and last bytes.
      QByteArray filler(length, '.');
      for (int i = 0; i < length; i += 3) filler[i] = word.front();
      // This loop wins where both hit, as at index 6. For `lo` and length 8 the filler is
      // `lo.l..o.`, which already holds the word, so the expected answer has to come from `memmem`
      // and not from where the word was put.
      for (int i = 1; i < length; i += 5) filler[i] = word.back();
      // A failed `ASSERT_EQ` leaves just this lambda, so the remaining texts are still tried.
      const auto check = [&](const QByteArray& text) {
        const bool want = ::memmem(text.constData(), static_cast<size_t>(text.size()), word.constData(),
                                   static_cast<size_t>(word.size())) != nullptr;
        ASSERT_EQ(BoardMatch::containsBytes(text, word), want)
            << "'" << word.constData() << "' in '" << text.constData() << "'";
      };
      check(filler);
      for (int at = 0; at + word.size() <= length; ++at) {
        QByteArray text = filler;
        text.replace(at, word.size(), word);
        check(text);
        QByteArray cut = text;  // the word without its last byte
        // No word in the list contains `#`, so the copy placed here is broken at its last byte:
        // `log` becomes `lo#`.
        cut[at + word.size() - 1] = '#';
        check(cut);
      }
    }
  }
  EXPECT_TRUE(BoardMatch::containsBytes("", ""));
  EXPECT_FALSE(BoardMatch::containsBytes("", "a"));
}
