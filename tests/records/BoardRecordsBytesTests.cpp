/*
 * Holds `readKespBytes`, which reads a kesp straight from its bytes, to the answers of
 * `BNote::parseInto` on the same bytes parsed by Qt. The tests before the last go through
 * `expectSameAsJson`, which accepts `unsure` for any input, demands it where Qt refuses the bytes
 * or finds no object, and otherwise compares verdict and fields. A test that needs the byte reader
 * to commit itself must therefore check the returned value as well. The inputs are a table of
 * named forms, generated numbers and a full kesp cut or damaged at each byte; the last test looks
 * at how note texts are stored.
 */
#include "records/BoardRecordsBytes.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QRandomGenerator>

#include <optional>

namespace {

// `read` covers both firm answers, `kesp` and `notKesp`; `leftToJson` stands for `unsure`. Which
// firm answer is right is settled by comparison with the JSON reader, not by the table.
enum class Expect { read, leftToJson };

// The names of the fields that differ, for a failure that says which.
QStringList differing(const BNoteFields& a, const BNoteFields& b) {
  QStringList out;
// The name is used both for the comparison and, as text, for the report, so the two cannot drift
// apart. A field missing from the list below would differ without `expectSameAsJson` noticing, so
// a new field in `BNoteFields` needs an entry here.
#define FIELD(name) \
  if (!(a.name == b.name)) out << QStringLiteral(#name);
  // The `more->` entries are followed for each kesp, even `{"id":1}` which sets none of them, so
  // `more` must be readable when all of its fields are absent.
  FIELD(id) FIELD(time) FIELD(text) FIELD(title) FIELD(tag) FIELD(status) FIELD(priority) FIELD(updated)
  FIELD(screen) FIELD(area) FIELD(url) FIELD(element) FIELD(items) FIELD(shot) FIELD(comments) FIELD(author)
  FIELD(keepLocal) FIELD(app) FIELD(context) FIELD(rect) FIELD(point) FIELD(view)
  FIELD(more->errors) FIELD(more->pasted) FIELD(more->shotFull) FIELD(more->clip) FIELD(more->clipSheet)
  FIELD(more->repro) FIELD(more->mediaFrame) FIELD(more->media) FIELD(more->moment) FIELD(more->frames)
  FIELD(more->transcript) FIELD(more->moments) FIELD(more->code) FIELD(more->theme) FIELD(more->kind)
  FIELD(more->duplicateOf) FIELD(more->proofs) FIELD(more->captures) FIELD(more->owner) FIELD(more->dismissed)
  FIELD(more->rectFull) FIELD(more->talkCut)
#undef FIELD
  return out;
}

// Reads `bytes` both ways: the JSON reader's object through
// `BNote::parseInto`, and `readKespBytes`. Where the byte reader answers,
// its answer is the JSON reader's; what the JSON reader refuses, it leaves
// to that reader. Gives what the byte reader answered.
KespBytesRead expectSameAsJson(const QByteArray& bytes, const std::optional<QString>& me = std::nullopt) {
  BNoteFields fromBytes;
  const KespBytesRead read = readKespBytes(bytes, me, fromBytes);
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  // An array such as `[{"id":1}]` parses without error but is no object, so both conditions are
  // needed before `doc.object()` means anything.
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    EXPECT_EQ(read, KespBytesRead::unsure) << bytes.toStdString();
    return read;
  }
  BNoteFields fromJson;
  const bool kesp = BNote::parseInto(doc.object(), me, fromJson);
  // `unsure` is a valid answer even for good JSON, since the caller then falls back on the JSON
  // reader. Nothing is compared in that case, not even what was already written to `fromBytes`.
  if (read == KespBytesRead::unsure) return read;
  EXPECT_EQ(read, kesp ? KespBytesRead::kesp : KespBytesRead::notKesp) << bytes.toStdString();
  // For a refused object only the verdict has to agree; whatever the two readers left in their
  // outputs is not compared.
  if (kesp) {
    EXPECT_EQ(differing(fromBytes, fromJson), QStringList()) << bytes.toStdString();
  }
  return read;
}

// A kesp with every field the board lists, in the forms a board writes.
QByteArray fullKesp() {
  return QByteArray(R"({"id":42,"time":"2025-03-04T10:20:30.456Z","updated":"2025-03-05T11:00:00Z",)"
                    R"("text":"Za\u017c\u00f3\u0142\u0107 \"g\u0119\u015bl\u0105\"\n\ud83d\ude00 \/ \\ \b\f\r\t","title":"T",)"
                    R"("tag":"ui","status":"review","priority":3,"screen":"Firefox","area":"Sign in \u00b7 Shop",)"
                    R"("url":"http://localhost:3000/a?b=1","element":"button \"Go\"","items":["a",1,null,true,{"k":[2]}],)"
                    R"("errors":["TypeError: x"],"paste1":"p1","paste3":3,"shot":"notes/inbox/0042-shot.jpg",)"
                    R"("shotFull":"f.jpg","clip":"c.mp4","clipSheet":"s.jpg","repro":"r","mediaFrame":"m.jpg",)"
                    R"("context":{"bundleId":"org.mozilla.firefox","cwd":"/home/me","log":["l1","l2"],"report":"1.2",)"
                    R"("app":"Firefox","empty":"","none":null,"n":1.5,"list":[],"flag":false,"\u00e9t\u00e9":"x",)"
                    R"("z\u00e9":"y"},"moment":{"lines":["one",2]},"code":["x(1);"],"theme":"dark","kind":"bug",)"
                    R"("duplicateOf":7,"comments":[{"by":{"kind":"agent","name":"Codex"},"time":"t","text":"c1",)"
                    R"("status":"done","images":["i.png"]},{"by":"agent","text":"c2","event":"moved"},{"by":"me"}],)"
                    R"("proofs":[{"time":"t","text":"p","verdict":"pass","shot":"s"},{}],)"
                    R"("by":{"kind":"you","id":"u-1","name":"Ana"},"owner":{"name":"Bo"},"dismissed":"d",)"
                    R"("keepLocal":1,"sections":{"app":{"name":"Shop"}},"point":{"x":1.5,"y":2,"vw":800,"vh":600},)"
                    R"("rect":{"x":1,"y":2,"w":3.25,"h":4},"unknown":{"deep":[[[{"a":"\u0000"}]]]}})")
      .replace(R"(\u00e9)", "\xc3\xa9");
}

}  // namespace

// Kesps in every form the board may list, read from their bytes, give the
// fields the JSON reader gives: escapes, odd and missing fields, values of
// the wrong type, numbers, duplicate and unknown keys. Forms the byte reader
// leaves to the JSON reader are named, so the common ones stay its own.
TEST(KespBytes, ReadsAsTheJsonReader) {
  struct Case {
    const char* name;
    QByteArray json;
    Expect expect = Expect::read;
    // Given to both readers as the user's own id. In the second row it equals the `by.id` of the
    // full kesp, and in the `me-9` row that of the author.
    std::optional<QString> me = std::nullopt;
  };
  // Some rows left to the JSON reader are valid JSON, such as an escaped key or a whole number of
  // nineteen digits; with eighteen digits the byte reader must answer. The two non-ASCII context
  // keys tell sort orders apart: U+FF41 comes before U+1F600 by code point but after it by UTF-16
  // unit, as the emoji begins with 0xD83D. The last row passes its length, 9, because without it
  // the `QByteArray` would end before the NUL and hold a well-formed kesp.
  const QList<Case> cases = {
      {"every field", fullKesp()},
      {"every field, as this computer's user", fullKesp(), Expect::read, QStringLiteral("u-1")},
      {"only a number", R"({"id":1})"},
      {"white space everywhere", " \r\n{ \"id\" :\t1 ,\n\"text\" : \"a\" }\n "},
      {"no number", R"({"text":"a"})"},
      {"a number of another type", R"({"id":"7"})"},
      {"a null number", R"({"id":null})"},
      {"a boolean number", R"({"id":true,"priority":true})"},
      {"a fraction for a number", R"({"id":2.9,"priority":-0.5,"duplicateOf":-2.9})"},
      {"numbers with exponents", R"({"id":1e3,"priority":4E0,"duplicateOf":25e-1,"text":1.5e300})"},
      {"negative zero", R"({"id":-0,"text":-0.0,"title":0.0})"},
      {"a number past 64 bits", R"({"id":1e300})"},
      {"the largest sure whole number", R"({"id":999999999999999999,"text":-999999999999999999})"},
      {"a long whole number", R"({"id":9223372036854775807})", Expect::leftToJson},
      {"numbers as texts", R"({"id":1,"text":12,"title":1.25,"tag":0,"status":false,"url":1e21,"screen":0.1})"},
      {"texts of the wrong type", R"({"id":1,"text":null,"title":[],"tag":{},"time":["a"],"url":{"a":1}})"},
      {"an empty tag and theme", R"({"id":1,"tag":"","theme":""})"},
      {"an unknown status, kind and priority", R"({"id":1,"status":"gone","kind":"chore","priority":5})"},
      {"lists of the wrong type", R"({"id":1,"items":"a","errors":{"a":1},"code":null,"comments":{"text":"a"}})"},
      {"a list with one odd element",
       R"({"id":1,"comments":[{"text":"a"},2],"proofs":[{},"x"],"frames":[{}, []],"captures":[1]})"},
      {"images of the wrong type", R"({"id":1,"comments":[{"images":["a",1]},{"images":"a"}]})"},
      {"entries kept after the sync refused them",
       R"({"id":1,"comments":[{"text":"why","event":"not accepted by the sync service","syncKept":true},)"
       R"({"text":"t","status":"done","syncKept":true},{"text":"u","syncKept":false},{"syncKept":"yes"}]})"},
      {"authors of every form",
       R"({"id":1,"by":"agent","comments":[{"by":"Agent"},{"by":{"kind":"agent"}},{"by":{"id":"U-2"}},)"
       R"({"by":{"name":"N","id":""}},{"by":{"kind":"you","name":3}},{"by":7},{"by":{"kind":"\u0061gent"}}]})"},
      {"an author's own name", R"({"id":1,"by":{"id":"me-9","name":"Ana"}})", Expect::read, QStringLiteral("me-9")},
      {"an author named by escapes", R"({"id":1,"by":"\u0061gent"})"},
      {"an owner as text, object and number", R"({"id":1,"owner":{"name":5}})"},
      {"an owner that is neither", R"({"id":1,"owner":[1]})"},
      {"the application from the context", R"({"id":1,"screen":"S","context":{"app":"A"}})"},
      {"the application from the screen", R"({"id":1,"screen":"S","context":{"app":5}})"},
      {"the application from sections first",
       R"({"id":1,"screen":"S","sections":{"app":{"name":"Sec"}},"context":{"app":"A"}})"},
      {"the application as a named object", R"({"id":1,"context":{"app":{"name":"Obj"},"x":"y"}})"},
      {"a context with objects",
       R"({"id":1,"context":{"ink":{"b":1,"a":[1,"/"]},"media":{"time":75.5,"file":"/v/a.mp4","frame":3},)"
       R"("talk":{"seconds":65.4,"moments":2,"engine":"e","cut":[[12.5,14.5],[20,23]]},"report":"r","log":"l"}})"},
      {"a context with lists of objects", R"({"id":1,"context":{"deck":[{"a":1}],"x":[[1]]}})"},
      {"a device context", R"({"id":1,"context":{"simulator":{"regionPx":"1,2 3x4"}}})", Expect::leftToJson},
      {"a context that is no object", R"({"id":1,"context":["a"]})"},
      {"context keys in code point order",
       "{\"id\":1,\"context\":{\"\xef\xbd\x81\":\"fw\",\"\xf0\x9f\x98\x80\":\"emoji\",\"Z\":\"z\",\"a\":\"a\",\"\":\"e\"}}"},
      {"a context key given twice", R"({"id":1,"context":{"a":"first","b":1,"a":"second","log":[1],"log":[]}})"},
      {"a field given twice, the last kept", R"({"id":1,"text":"a","id":2,"text":{"x":1},"by":"agent","by":{}})"},
      {"unknown keys", R"({"zz":[{"a":{"b":[1,2,{"c":null}]}}],"id":1,"":"","idx":2,"i":3})"},
      {"geometry", R"({"id":1,"point":{"x":1,"y":true,"vw":0,"vh":5},"rect":{"x":0,"y":0,"w":1,"h":false}})"},
      {"geometry of the wrong type", R"({"id":1,"point":{"x":"1","y":2},"rect":[1,2,3,4]})"},
      {"a view size", R"({"id":1,"point":{"x":1,"y":2,"vw":3,"vh":4.5}})"},
      {"a keep-local flag of every form", R"({"id":1,"keepLocal":true})"},
      {"a keep-local number", R"({"id":1,"keepLocal":1.0})"},
      {"a keep-local text", R"({"id":1,"keepLocal":"true"})"},
      {"talk parts", R"({"id":1,"frames":[{"t":1,"shot":"a"},{"t":"x"}],"moments":[{"t":2,"frames":[0,1,5,-1,true],)"
                     R"("marks":[{"n":1,"what":"w","said":[1]}]},{"t":"no"}],"transcript":[{"t":1,"text":"hi"},{"t":2}]})"},
      {"captures", R"({"id":1,"captures":[{"uid":"u","items":[1]},{"text":5}]})"},
      {"escapes of every kind", R"({"id":1,"text":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\uD83D\uDE00\uffff\u0000"})"},
      {"raw UTF-8", "{\"id\":1,\"text\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbe\xef\xbb\xbf\"}"},
      {"escapes in a key", R"({"\u0069d":1})", Expect::leftToJson},
      {"an unknown escape", R"({"id":1,"text":"\x"})", Expect::leftToJson},
      {"a lone high surrogate", R"({"id":1,"text":"\ud800"})", Expect::leftToJson},
      {"a lone low surrogate", R"({"id":1,"text":"\udc00x"})", Expect::leftToJson},
      {"two high surrogates", R"({"id":1,"text":"\ud800\ud800"})", Expect::leftToJson},
      {"a control character in a text", "{\"id\":1,\"text\":\"a\x01\"}", Expect::leftToJson},
      {"a number begun with a point", R"({"id":1,"text":.5})", Expect::leftToJson},
      {"a number ended with a point", R"({"id":1.})", Expect::leftToJson},
      {"nesting past the byte reader's depth",
       "{\"id\":1,\"x\":" + QByteArray(100, '[') + QByteArray(100, ']') + "}", Expect::leftToJson},
      // Malformed: the JSON reader refuses them, so the byte reader must.
      {"a leading zero", R"({"id":01})", Expect::leftToJson},
      {"a bare minus", R"({"id":-})", Expect::leftToJson},
      {"a plus sign", R"({"id":+1})", Expect::leftToJson},
      {"an exponent without digits", R"({"id":1e})", Expect::leftToJson},
      {"a number too large for a double", R"({"id":1,"x":1e999})", Expect::leftToJson},
      {"a number too small for a double", R"({"id":1,"x":1e-400})", Expect::leftToJson},
      {"a whole number too large for a double", "{\"id\":1,\"x\":1" + QByteArray(400, '0') + "}",
       Expect::leftToJson},
      {"a fraction too small for a double", "{\"id\":1,\"x\":0." + QByteArray(400, '0') + "1}", Expect::leftToJson},
      {"long numbers within a double's range",
       "{\"id\":1,\"x\":1" + QByteArray(300, '0') + ",\"y\":0." + QByteArray(300, '0') + "1}"},
      {"a misspelt literal", R"({"id":1,"x":tru})", Expect::leftToJson},
      {"a trailing comma", R"({"id":1,})", Expect::leftToJson},
      {"a missing comma", R"({"id":1 "text":"a"})", Expect::leftToJson},
      {"a missing colon", R"({"id" 1})", Expect::leftToJson},
      {"a key that is no text", R"({id:1})", Expect::leftToJson},
      {"a short unicode escape", R"({"id":1,"text":"\u12"})", Expect::leftToJson},
      {"an overlong UTF-8 form", "{\"id\":1,\"text\":\"\xc0\xaf\"}", Expect::leftToJson},
      {"a surrogate in UTF-8", "{\"id\":1,\"text\":\"\xed\xa0\x80\"}", Expect::leftToJson},
      {"UTF-8 past U+10FFFF", "{\"id\":1,\"text\":\"\xf4\x90\x80\x80\"}", Expect::leftToJson},
      {"cut UTF-8", "{\"id\":1,\"text\":\"\xe2\x98\"}", Expect::leftToJson},
      {"a stray continuation byte", "{\"id\":1,\"text\":\"\x80\"}", Expect::leftToJson},
      {"a vertical tab as space", "{\"id\":\v1}", Expect::leftToJson},
      {"something after the object", R"({"id":1} 2)", Expect::leftToJson},
      {"two objects", R"({"id":1}{"id":2})", Expect::leftToJson},
      {"an array", R"([{"id":1}])", Expect::leftToJson},
      {"a text", R"("id")", Expect::leftToJson},
      {"nothing", "", Expect::leftToJson},
      {"a NUL after the object", QByteArray("{\"id\":1}\0", 9), Expect::leftToJson},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KespBytesRead read = expectSameAsJson(c.json, c.me);
    // `expectSameAsJson` passes on `unsure`, so this check is what fails when a common form
    // silently falls back to the JSON reader, or when a form listed as left to it is answered.
    EXPECT_EQ(read != KespBytesRead::unsure, c.expect == Expect::read);
  }
}

// Numbers written every way a board might, in every kind of field that
// reads one: whole, fractions, exponents, the edges of 64 bits and doubles.
TEST(KespBytes, NumbersReadAsTheJsonReader) {
  // Chosen around limits: 9007199254740993 is 2^53 + 1, the first whole number a double cannot
  // hold; 9.2e18 fits a signed 64-bit integer and 9.3e18 does not; 1.7976931348623157e308 is the
  // largest double and 4.9e-324 rounds to the smallest one above zero.
  QList<QByteArray> numbers = {"0", "-0", "1", "-1", "4", "5", "0.1", "0.5", "1.0", "1.50", "-2.5", "2.9",
                               "1e2", "1E2", "1e+2", "1e-2", "-1e-7", "123456789012345678", "-123456789012345678",
                               "9007199254740993", "9007199254740993.0", "1.7976931348623157e308", "4.9e-324",
                               "2.2250738585072011e-308", "1e-310", "9.2e18", "-9.2e18", "9.3e18", "0.30000000000000004",
                               "100000000000000000000", "12345678901234567890", "3.141592653589793238462643"};
  // The seed is fixed, so a failing number turns up again on the next run.
  QRandomGenerator random(54);
  for (int i = 0; i < 300; ++i) {
    QByteArray n = random.bounded(2) ? "-" : "";
    // The first digit is 1 to 9, as the upper bound is exclusive; a leading zero before more
    // digits would not be valid JSON.
    n += QByteArray::number(random.bounded(1, 10));
    // The count is drawn once, when the loop starts, and gives 0 to 16 more digits.
    for (int d = random.bounded(0, 17); d > 0; --d) n += char('0' + random.bounded(10));
    if (random.bounded(2)) {
      n += '.';
      for (int d = random.bounded(1, 18); d > 0; --d) n += char('0' + random.bounded(10));
    }
    // About one number in three gets an exponent from -320 to 299. With up to seventeen digits
    // before it, a value can pass the largest double, as 17 digits with e299 is at least 1e315;
    // where Qt then refuses the document, the byte reader has to answer `unsure`.
    if (random.bounded(3) == 0) n += "e" + QByteArray::number(random.bounded(-320, 300));
    numbers << n;
  }
  for (const QByteArray& n : numbers) {
    SCOPED_TRACE(n.toStdString());
    // The same number goes into whole-number, text, list, flag, context and geometry fields, since
    // each may convert it by its own rule. The returned verdict is not checked, so the byte reader
    // may decline a number but not read it differently.
    expectSameAsJson(R"({"id":)" + n + R"(,"priority":)" + n + R"(,"duplicateOf":)" + n + R"(,"text":)" + n +
                     R"(,"items":[)" + n + R"(],"keepLocal":)" + n + R"(,"context":{"n":)" + n +
                     R"(},"point":{"x":)" + n + R"(,"y":)" + n + R"(,"vw":)" + n + R"(,"vh":1}})");
  }
}

// A real kesp cut short at every byte, and with a byte put in its place at
// every byte: the byte reader never takes what the JSON reader refuses, and
// reads what both take alike.
TEST(KespBytes, CutAndDamagedKespsReadAsTheJsonReader) {
  const QByteArray whole = fullKesp();
  // Without a firm answer on the undamaged kesp, the loops below could pass on `unsure` alone and
  // compare nothing.
  ASSERT_EQ(expectSameAsJson(whole), KespBytesRead::kesp);
  for (qsizetype k = 0; k < whole.size(); ++k) {
    SCOPED_TRACE(k);
    // The kesp ends with its closing brace, so each of these prefixes is incomplete, from the
    // empty text at 0 up to the one that lacks just the brace, and the byte reader must be unsure
    // of them all.
    expectSameAsJson(whole.left(k));
  }
  for (qsizetype k = 0; k < whole.size(); ++k) {
    // The bytes are JSON punctuation, a digit, a space, the letter that starts a Unicode escape, a
    // lone UTF-8 continuation byte and a control character. Not all damage breaks the JSON: a `0`
    // in place of a letter inside a text is still valid, and then both readers must give the same
    // changed fields.
    for (const char c : {'"', '\\', '}', ']', ',', ':', '0', ' ', 'u', '\x80', '\x01'}) {
      QByteArray damaged = whole;
      // The byte is overwritten, not inserted, so the length stays the same; where it equals the
      // old one, the kesp is simply read undamaged again.
      damaged[k] = c;
      SCOPED_TRACE(damaged.toStdString());
      expectSameAsJson(damaged);
    }
  }
}

// A kesp's note read by either reader is the text its JSON holds, however it
// is written there, and is held one byte a character exactly when every
// character is Latin-1.
TEST(KespBytes, NoteTextsReadAsTheirJson) {
  struct Case {
    const char* name;
    QByteArray text;  // the JSON value of "text"
    // True when no character is above U+00FF, whether it is written raw or escaped, and also for
    // an empty text.
    bool latin1;
  };
  // U+00FF and U+0100 mark the two sides of the limit. The rows with a wide character after `é` or
  // escapes matter because the text looks like Latin-1 until its end, and what was read before
  // must survive the change. U+0000 is an ordinary character here and must not cut the text short.
  const QList<Case> cases = {
      {"none", "", true},
      {"null", "null", true},
      {"empty", R"("")", true},
      {"ASCII", R"("The login button does nothing")", true},
      {"escaped ASCII", R"("Steps:\n\t\"press\" it \\ \/ \b\f\r")", true},
      {"Latin-1 raw", "\"caf\xc3\xa9 \xc3\xbf \xc2\x80 \xc3\x80\"", true},
      {"Latin-1 escaped", R"("caf\u00e9 \u00FF \u0080 \u00c0 \u0041")", true},
      {"Latin-1 raw and escaped", "\"\xc3\xa9\\n\\u00e9\\\"\xc3\xbf\"", true},
      {"U+0000 escaped", R"("a\u0000b")", true},
      {"U+0100 raw", "\"caf\xc3\xa9 \xc4\x80\"", false},
      {"U+0100 escaped", R"("caf\u00e9 \u0100")", false},
      {"U+0100 after escapes", R"("a\nb\u00e9\u0100")", false},
      {"an emoji raw", "\"press \xf0\x9f\x98\x80\"", false},
      {"an emoji escaped", R"("press \ud83d\ude00\n")", false},
      {"U+0000 in UTF-16", R"("\u0000\u20ac")", false},
      {"a number", "12.5", true},
      {"a boolean", "true", true},
      {"an object", R"({"a":"b"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty `text` means that the key is left out altogether, which differs from the row
    // holding an empty JSON string.
    const QByteArray json = c.text.isEmpty() ? QByteArray(R"({"id":1})") : R"({"id":1,"text":)" + c.text + "}";
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    ASSERT_FALSE(o.isEmpty());
    // As the kesp's text was read when it was held as a QString.
    const QString expected = BNote::str(o.value(QLatin1String("text"))).value_or(QString());
    BNoteFields fromJson, fromBytes;
    ASSERT_TRUE(BNote::parseInto(o, std::nullopt, fromJson));
    // Here `unsure` is a failure: each row is a form the byte reader has to read by itself, or
    // `fromBytes` would have nothing to check.
    ASSERT_EQ(readKespBytes(json, std::nullopt, fromBytes), KespBytesRead::kesp);
    for (const BNoteFields* n : {&fromJson, &fromBytes}) {
      // The loop runs over addresses, so comparing the pointer tells which reader a failure
      // belongs to.
      SCOPED_TRACE(n == &fromJson ? "the JSON reader" : "the byte reader");
      EXPECT_EQ(n->text.toString(), expected);
      // The size counts UTF-16 units as `QString` does, not stored bytes: `press` with a space and
      // an emoji is 6 + 2 = 8, and a raw `é` is one although it takes two bytes in the JSON.
      EXPECT_EQ(n->text.size(), expected.size());
      // Equal text is not enough, since a Latin-1 note held in the wider form would still compare
      // equal above; this check pins the storage itself.
      EXPECT_EQ(n->text.isLatin1(), c.latin1);
    }
  }
}
