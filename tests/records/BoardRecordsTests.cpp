/*
 * Feeds small JSON texts to the readers of board records and checks what they accept, replace with
 * a default or drop. Kesp tests go mostly through parsedNote, which parses with no user identity.
 * The result is a handle: fields are read with -> and changed through edit(), while methods such
 * as titleText() and onRecording() are called on the handle itself. The last two tests cover
 * sharing, where copies must stay independent and seldom-set fields sit in a block reached through
 * `more`. No state passes between tests, so they may run in any order.
 */
#include "records/BoardRecords.h"
#include "records/BoardRecordsBytes.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// A syntax error is recorded as a failure but does not stop the test: the caller then gets an
// empty object, as it also does when the text holds an array. The text is printed with the failure
// to show which case broke.
QJsonObject obj(const char* json) {
  QJsonParseError e;
  const QJsonDocument d = QJsonDocument::fromJson(QByteArray(json), &e);
  EXPECT_EQ(e.error, QJsonParseError::NoError) << json;
  return d.object();
}

// QJsonDocument reads an object or an array at the top level, so a bare value such as 12 is
// wrapped as [12] and taken out again. Nothing checks for errors here: malformed text comes back
// as an undefined value.
QJsonValue val(const char* json) {
  return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

// EXPECT is used because gtest's ASSERT macros need a function that returns void. The empty kesp
// handed back after a failure keeps the caller from reading an empty optional, so one bad text
// gives failed expectations and not a crash.
BNote parsedNote(const char* json) {
  auto n = BNote::parse(obj(json), std::nullopt);
  EXPECT_TRUE(n.has_value()) << json;
  return n.value_or(BNote{});
}

}  // namespace

// The readers treat the same input differently: a JSON null is no text for str but the word "null"
// for oneLine, and a number inside a list voids stringList but becomes a line in lineList.
TEST(BoardRecords, ValueReadersFollowJsonTypes) {
  EXPECT_EQ(BNote::str(val("\"a\"")), QString("a"));
  EXPECT_EQ(BNote::str(val("12")), QString("12"));
  EXPECT_EQ(BNote::str(val("1.5")), QString("1.5"));
  EXPECT_EQ(BNote::str(val("true")), QString("1"));
  EXPECT_EQ(BNote::str(val("null")), std::nullopt);
  EXPECT_EQ(BNote::str(val("[1]")), std::nullopt);
  EXPECT_EQ(BNote::str(QJsonValue(QJsonValue::Undefined)), std::nullopt);

  EXPECT_EQ(BNote::oneLine(val("null")), QString("null"));
  // Keys come back in sorted order, a before b, whatever order the text had, and the slash is not
  // escaped.
  EXPECT_EQ(BNote::oneLine(val("{\"b\":1,\"a\":\"x/y\"}")), QString("{\"a\":\"x/y\",\"b\":1}"));
  EXPECT_EQ(BNote::oneLine(val("[1,\"s\"]")), QString("[1,\"s\"]"));

  // Fractions are cut toward zero, not rounded down, so -2.9 gives -2 and not -3.
  EXPECT_EQ(BRead::integer(val("2.9")), 2);
  EXPECT_EQ(BRead::integer(val("-2.9")), -2);
  EXPECT_EQ(BRead::integer(val("1e300")), std::nullopt);  // outside 64 bits
  EXPECT_EQ(BRead::integer(val("\"3\"")), std::nullopt);
  EXPECT_EQ(BRead::stringList(val("[\"a\",1]")), std::nullopt);  // one odd element spoils the list
  EXPECT_EQ(BRead::lineList(val("[1,\"s\",null,{\"k\":2}]")), (QStringList{"1", "s", "null", "{\"k\":2}"}));
  EXPECT_TRUE(BRead::lineList(val("\"x\"")).isEmpty());
}

TEST(BoardRecords, ProjectDefaultsAndDrops) {
  EXPECT_FALSE(BProject::parse(obj("{\"id\":5}")));
  // One record shows four rules: the absent name falls back to the id, a number among the tags
  // drops the whole list, a 1 counts as true for missing, and 2.7 is cut to 2.
  const auto p = BProject::parse(obj("{\"id\":\"web\",\"tags\":[\"a\",2],\"missing\":1,\"open\":2.7}"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, QString("web"));
  EXPECT_FALSE(p->tags.has_value());
  EXPECT_TRUE(p->missing);
  EXPECT_EQ(p->open, 2);
  // An object without a text id is skipped alone, so four entries leave "a" and "b". An element
  // that is no object at all voids the whole list, as the last check of this test shows.
  const auto list = BProject::parseList(val("[{\"id\":\"a\"},{\"id\":3},{\"name\":\"x\"},{\"id\":\"b\",\"tags\":[]}]"));
  ASSERT_EQ(list.size(), 2);
  // An empty list of tags is kept as a set value, unlike the unreadable list above, which leaves
  // tags unset.
  EXPECT_EQ(list[1].tags, QStringList());
  EXPECT_TRUE(BProject::parseList(val("[{\"id\":\"a\"},1]")).isEmpty());
}

TEST(BoardRecords, StatusNamesAndAuthors) {
  EXPECT_EQ(BS::name("review"), QString("Ready to check"));
  EXPECT_EQ(BS::name("REVIEW"), QString("Todo"));
  EXPECT_EQ(BS::name(""), QString("Todo"));

  struct Case {
    const char* json;
    const char* kind;
    const char* name;
    const char* key;
  };
  const std::optional<QString> me = QString("me-1");
  // The key is the id in lower case, or the name in lower case when there is no id: "CX-1" gives
  // "cx-1", and "Codex" alone gives "codex". An id equal to `me` turns the name Ana into "You". An
  // author without a kind counts as "you" but keeps a name it was given, as Bo does.
  const Case cases[] = {
      {"\"agent\"", "agent", "Agent", "agent"},
      {"\"you\"", "you", "You", "you"},
      {"null", "you", "You", "you"},
      {"{\"kind\":\"agent\",\"name\":\"Codex\"}", "agent", "Codex", "codex"},
      {"{\"kind\":\"agent\",\"name\":\"Codex\",\"id\":\"CX-1\"}", "agent", "Codex", "cx-1"},
      {"{\"kind\":\"person\",\"id\":\"me-1\",\"name\":\"Ana\"}", "you", "You", "me-1"},
      {"{\"id\":\"Bo-2\",\"name\":\"Bo\"}", "you", "Bo", "bo-2"},
      {"{}", "you", "You", "you"},
      {"{\"kind\":\"agent\"}", "agent", "Agent", "agent"},
  };
  for (const Case& c : cases) {
    const BAuthor a = BAuthor::parse(val(c.json), me);
    EXPECT_EQ(a.kind, QString(c.kind)) << c.json;
    EXPECT_EQ(a.name, QString(c.name)) << c.json;
    EXPECT_EQ(a.key, QString(c.key)) << c.json;
  }
  // Without an identity of this computer's user nobody is "You" by id.
  EXPECT_EQ(BAuthor::parse(val("{\"id\":\"me-1\",\"name\":\"Ana\"}"), std::nullopt).name, QString("Ana"));
}

TEST(BoardRecords, DatesAndAges) {
  // A date needs both a time and a zone, as Z or as an offset; a day alone or a time without a
  // zone is refused.
  EXPECT_TRUE(BDate::date(QString("2025-03-04T10:20:30.456Z")));
  EXPECT_TRUE(BDate::date(QString("2025-03-04T10:20:30+02:00")));
  EXPECT_FALSE(BDate::date(QString("2025-03-04")));
  EXPECT_FALSE(BDate::date(QString("2025-03-04T10:20:30")));
  EXPECT_FALSE(BDate::date(std::nullopt));
  // QDateTime compares moments, not written forms: 12:00 at +02:00 is 10:00 UTC.
  EXPECT_EQ(BDate::date(QString("2025-03-04T12:00:00+02:00")), BDate::date(QString("2025-03-04T10:00:00Z")));

  // A fixed present moment is passed to ago(), so the expected ages do not depend on when the test
  // runs.
  const QDateTime now = QDateTime::fromString("2025-03-04T12:00:00.000Z", Qt::ISODateWithMs);
  // The argument is counted in milliseconds, since it goes to addMSecs: 59'500 lies 59.5 seconds
  // before `now`. A negative argument gives a moment in the future.
  const auto at = [&](qint64 secondsAgo) {
    return std::optional<QString>(now.addMSecs(-secondsAgo).toString(Qt::ISODateWithMs));
  };
  EXPECT_EQ(BDate::ago(at(59'500), now), QString("just now"));
  EXPECT_EQ(BDate::ago(at(61'000), now), QString("1 min ago"));
  // Ages show whole units, cut and not rounded: 90 minutes read as 1 h, just as 61 seconds read as
  // 1 min. A time in the future, checked next, reads as "just now" and not as a negative age.
  EXPECT_EQ(BDate::ago(at(90 * 60'000), now), QString("1 h ago"));
  EXPECT_EQ(BDate::ago(at(-3600'000), now), QString("just now"));
  // At 25 hours the age gives way to the date. The expected text is put together from day() and
  // clock(), so this checks which form is chosen and not how either part is written.
  const auto old = at(25 * 3600'000);
  EXPECT_EQ(BDate::ago(old, now), BDate::day(old) + " " + BDate::clock(old));
  EXPECT_EQ(BDate::ago(QString("nonsense"), now), QString());
}

TEST(BoardRecords, KespPlainFieldsAndDefaults) {
  // A kesp needs an id that is a number or a boolean; one that is absent, null or a text refuses
  // the whole record, even "12", whose text is a number. Accepted ids become integers: 12.7 is cut
  // to 12 and true gives 1.
  EXPECT_FALSE(BNote::parse(obj("{\"text\":\"x\"}"), std::nullopt));
  EXPECT_FALSE(BNote::parse(obj("{\"id\":null}"), std::nullopt));
  EXPECT_FALSE(BNote::parse(obj("{\"id\":\"12\"}"), std::nullopt));
  EXPECT_EQ(parsedNote("{\"id\":12.7}")->id, 12);
  EXPECT_EQ(parsedNote("{\"id\":true}")->id, 1);

  struct StatusCase {
    const char* json;
    const char* status;
  };
  for (const StatusCase& c : {StatusCase{"{\"id\":1}", "todo"}, StatusCase{"{\"id\":1,\"status\":\"Done\"}", "todo"},
                              StatusCase{"{\"id\":1,\"status\":3}", "todo"},
                              StatusCase{"{\"id\":1,\"status\":\"suggested\"}", "suggested"}})
    EXPECT_EQ(parsedNote(c.json)->status, QString(c.status)) << c.json;

  // A priority outside the range falls back to 0 and is not clamped to the nearest end: 5 does not
  // become 4. A number written as text falls back as well.
  for (const char* json : {"{\"id\":1,\"priority\":5}", "{\"id\":1,\"priority\":-1}", "{\"id\":1,\"priority\":\"2\"}"})
    EXPECT_EQ(parsedNote(json)->priority, 0) << json;
  EXPECT_EQ(parsedNote("{\"id\":1,\"priority\":4}")->priority, 4);

  // Each field is given in a form that is odd for it, to show that a bad field costs itself and
  // not the record. An empty tag reads as unset while an empty title stays set, "Bug" with a
  // capital is no known kind, and the text "true" does not switch keepLocal on.
  const BNote n = parsedNote(R"({"id":3,"tag":"","title":"","kind":"Bug","keepLocal":"true","paste2":"b","paste4":"d",
      "paste3":5,"items":[1,"s",null,{"a":1}],"frames":[{"t":1},2],"owner":{"name":"Ana"}})");
  EXPECT_FALSE(n->tag);
  EXPECT_EQ(n->title, QString(""));
  EXPECT_FALSE(n->more->kind);
  EXPECT_FALSE(n->keepLocal);
  // The numeric paste3 is passed over without ending the search, so paste4 still follows paste2.
  EXPECT_EQ(n->more->pasted, (QStringList{"b", "d"}));
  EXPECT_EQ(n->items, (QStringList{"1", "s", "null", "{\"a\":1}"}));
  // One element that is no object voids the whole list of frames, although the first element is
  // readable.
  EXPECT_TRUE(n->more->frames.isEmpty());
  EXPECT_EQ(n->more->owner, QString("Ana"));
  EXPECT_EQ(n->author->name, QString("You"));
}

TEST(BoardRecords, KespPartsAndGeometry) {
  const BNote n = parsedNote(R"({"id":4,
    "captures":[{"text":"a"},{"uid":"u9"},{}],
    "proofs":[{"text":"fixed"}],
    "comments":[{"text":"hi"},{"by":{"kind":"agent"},"status":"review"}],
    "point":{"x":10,"y":20,"vw":0,"vh":10},
    "rect":{"x":1,"y":2,"w":0,"h":4},
    "context":{"media":{"file":"/v/clip.mov"},"simulator":{"element":{"rectPx":"nope"},"regionPx":"1,2 3x4"}}})");
  ASSERT_EQ(n->more->captures.size(), 3);
  // A capture without a uid gets "cap-" and its index in the list, counted from 0. The second one
  // has its own uid yet still takes up index 1, so the third becomes cap-2 and not cap-1.
  EXPECT_EQ(n->more->captures[0].uid, QString("cap-0"));
  EXPECT_EQ(n->more->captures[1].uid, QString("u9"));
  EXPECT_EQ(n->more->captures[2].uid, QString("cap-2"));
  EXPECT_EQ(n->more->proofs[0].verdict, QString("not-reproduced"));
  EXPECT_EQ(n->comments[0].by, QString("you"));
  EXPECT_EQ(n->comments[0].name, QString("You"));
  EXPECT_EQ(n->comments[1].by, QString("agent"));
  EXPECT_EQ(n->point, QPointF(10, 20));
  // A width of zero makes the view unreadable without costing the point read from the same object.
  // The rectangle, whose width is zero too, is dropped whole.
  EXPECT_FALSE(n->view);
  EXPECT_FALSE(n->rect);
  EXPECT_FALSE(n->more->media);     // no numeric time
  EXPECT_FALSE(n->more->rectFull);  // a present rectPx wins even when it does not read

  // The text form is "x,y WxH", so "10,20 30x40" is a rectangle at 10,20 that is 30 wide and 40
  // high. Text in another form, such as "1,2,3" below, gives no rectangle.
  EXPECT_EQ(parsedNote(R"({"id":1,"context":{"simulator":{"element":{"rectPx":"10,20 30x40"}}}})")->more->rectFull,
            QRectF(10, 20, 30, 40));
  EXPECT_FALSE(parsedNote(R"({"id":1,"context":{"simulator":{"regionPx":"1,2,3"}}})")->more->rectFull);
}

TEST(BoardRecords, ApplicationNameComesFromTheFirstPlaceThatHasIt) {
  struct Case {
    const char* json;
    std::optional<QString> app;
  };
  // Each case takes away the place that won before it, which pins the order: the name in
  // sections.app, then context.app as a text or as an object with a name, then screen. With none
  // of them the name stays unset and is not an empty text.
  const Case cases[] = {
      {R"({"id":1,"sections":{"app":{"name":"A"}},"context":{"app":"B"},"screen":"S"})", QString("A")},
      {R"({"id":1,"context":{"app":"B"},"screen":"S"})", QString("B")},
      {R"({"id":1,"context":{"app":{"name":"C"}},"screen":"S"})", QString("C")},
      {R"({"id":1,"screen":"S"})", QString("S")},
      {R"({"id":1})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parsedNote(c.json)->app, c.app) << c.json;
}

TEST(BoardRecords, TalkParts) {
  const BNote n = parsedNote(R"({"id":1,
    "frames":[{"t":1,"shot":"f1"},{"t":2},{"t":3,"moment":0}],
    "moments":[{"t":0.5,"frames":[0,2,3,-1,"x"],"marks":[{"n":1,"what":"btn"},{"n":2,"what":5},{"n":3,"what":"x","said":null}]},
               {"end":3},{"t":2}],
    "transcript":[{"t":1,"text":"hello"},{"t":2,"text":5},{"text":"x"}]})");
  // Three moments go in and two come out: the one with just an end is dropped and its neighbours
  // stay. ASSERT stops the test here if the count is wrong, because the lines below index into the
  // list.
  ASSERT_EQ(n->more->moments.size(), 2);
  // With three frames, the indices 0 to 2 are valid. So 3, -1 and the text "x" are left out of
  // [0,2,3,-1,"x"], while 0 and 2 keep their order.
  EXPECT_EQ(n->more->moments[0].frames, (QList<qint64>{0, 2}));
  // The second mark is dropped because its `what` is a number, so marks[1] below is the third one
  // of the text. An absent `said` gives an empty text, but a null one gives the word "null".
  ASSERT_EQ(n->more->moments[0].marks.size(), 2);
  EXPECT_EQ(n->more->moments[0].marks[0].t, 0.5);
  EXPECT_EQ(n->more->moments[0].marks[0].said, QString());
  EXPECT_EQ(n->more->moments[0].marks[1].said, QString("null"));
  // A missing end falls back to the start, so the moment has no length; the transcript line below
  // does the same with 1.0.
  EXPECT_EQ(n->more->moments[1].end, 2.0);
  ASSERT_EQ(n->more->transcript.size(), 1);
  EXPECT_EQ(n->more->transcript[0].end, 1.0);
}

// A talk's clip may hold only stretches of its recording; its times are
// read back on the recording's clock, the one the person saw while making it.
TEST(BoardRecords, TalkTimesOnTheRecordingsClock) {
  // The stretches last 2 and 3 seconds and together fill the 5-second clip. To place 2.5, the
  // first stretch uses up 2 seconds and the remaining 0.5 is counted from 20, which gives 20.5.
  const BNote cut = parsedNote(R"({"id":1,"context":{"talk":{"seconds":5,"recorded":30,"cut":[[12.5,14.5],[20,23]]}}})");
  struct Case {
    double onClip;
    double onRecording;
  };
  const Case cases[] = {
      {0, 12.5},    // the clip's start is the first stretch's start
      {0.5, 13},    // inside the first stretch
      {2, 14.5},    // the join: the end of the first stretch
      {2.5, 20.5},  // inside the second stretch
      {5, 23},      // the clip's end
      {6, 24},      // past the clip's end, on from the last stretch
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(cut.onRecording(c.onClip), c.onRecording) << c.onClip;

  // Without a cut, or with one that cannot be read, the times stay as written.
  for (const char* json : {R"({"id":1,"context":{"talk":{"seconds":5}}})",
                           R"({"id":1,"context":{"talk":{"cut":[[1]]}}})",
                           R"({"id":1,"context":{"talk":{"cut":[[3,2]]}}})",
                           R"({"id":1,"context":{"talk":{"cut":[[1,2],["a",3]]}}})",
                           R"({"id":1,"context":{"talk":{"cut":[[-1,2]]}}})",
                           R"({"id":1,"context":{"talk":{"cut":"0-5"}}})", R"({"id":1})"})
    EXPECT_DOUBLE_EQ(parsedNote(json).onRecording(2.5), 2.5) << json;
}

TEST(BoardRecords, ContextListOrderAndConversion) {
  // The order is fixed at both ends: report comes first and log last, with the other keys sorted
  // between them. A talk object is listed as "recording". Empty texts, nulls and empty lists make
  // no entry, but the number 0 does.
  const BNote n = parsedNote(R"({"id":1,"context":{"log":["l1"],"zeta":0,"report":"v1","alpha":{"b":1,"a":2},
      "empty":"","none":null,"list":[],"talk":{"seconds":65.4,"moments":3,"frames":12,"words":140,"bundle":"b"}}})");
  QStringList keys;
  for (const BKV& kv : n->context) keys.append(kv.key);
  EXPECT_EQ(keys, (QStringList{"report", "alpha", "recording", "zeta", "log"}));
  EXPECT_EQ(n->context[1].lines, QStringList{"{\"a\":2,\"b\":1}"});
  // The length is written as minutes and seconds, so 65.4 becomes 1:05. The bundle gets a line of
  // its own.
  EXPECT_EQ(n->context[2].lines, (QStringList{"1:05 long, 3 moments, 12 frames, 140 words", "b"}));
  EXPECT_EQ(n->context[3].lines, QStringList{"0"});
  // A talk that is a plain text has no parts to sum up, so it keeps its own key.
  EXPECT_EQ(parsedNote(R"({"id":1,"context":{"talk":"spoken"}})")->context.at(0).key, QString("talk"));
  // Keys sort by their UTF-8 bytes: a character past U+FFFF after one of
  // the last BMP range, though its UTF-16 units come first.
  keys.clear();
  // In UTF-8 the keys start with the bytes 7A, 7A, C3, EE and F0, which is the expected order, and
  // "z" precedes "zz" as its prefix. In UTF-16 the emoji starts with D83D, below E000, and would
  // change places with its neighbour.
  const BNote wide = parsedNote(R"({"id":1,"context":{"\ud83d\ude00":1,"\ue000":2,"\u00e9":3,"z":4,"zz":5}})");
  for (const BKV& kv : wide->context) keys.append(kv.key);
  EXPECT_EQ(keys, (QStringList{"z", "zz", QString::fromUtf8("\u00e9"), QString(QChar(0xe000)),
                              QString::fromUtf8("\U0001F600")}));
}

TEST(BoardRecords, TitleDescriptionAndMediaTexts) {
  struct Case {
    const char* json;
    const char* title;
    const char* desc;
  };
  // Without a title, or with an empty one, the first line of the text becomes the title and leaves
  // the description. With a title the text stays whole, so "a" is not lost. An empty first line
  // gives "Untitled" and still counts as used up.
  const Case cases[] = {
      {R"({"id":1,"text":"first\nsecond\nthird"})", "first", "second\nthird"},
      {R"({"id":1,"title":"T","text":"a\nb"})", "T", "a\nb"},
      {R"({"id":1,"title":"","text":"a\nb"})", "a", "b"},
      {R"({"id":1,"text":"\nlater"})", "Untitled", "later"},
      {R"({"id":1})", "Untitled", ""},
  };
  for (const Case& c : cases) {
    const BNote n = parsedNote(c.json);
    EXPECT_EQ(n.titleText(), QString(c.title)) << c.json;
    EXPECT_EQ(n.desc(), QString(c.desc)) << c.json;
  }
  const BNote v = parsedNote(R"({"id":1,"context":{"media":{"file":"/m/clip.mov","time":75.5,"frame":120}}})");
  ASSERT_TRUE(v->more->media);
  EXPECT_EQ(v->more->media->line(), QString("clip.mov at 1:15.50 (frame 120)"));
  // The name is the last part of the path; an address that ends in a slash has none, so the word
  // "video" stands in for it.
  EXPECT_EQ(parsedNote(R"({"id":1,"context":{"media":{"url":"https://x.org/","time":5}}})")->more->media->name(),
            QString("video"));
  EXPECT_EQ(parsedNote(R"({"id":1,"context":{"media":{"url":"https://x.org/a/b.mp4","time":5}}})")->more->media->line(),
            QString("b.mp4 at 0:05.00"));
}

TEST(BoardRecords, ClocksOfAnyNumber) {
  // Times come from records as any JSON number.
  struct Case {
    double seconds;
    const char* media;
    const char* talk;
  };
  // The talk clock rounds to whole seconds, so 75.5 shows as 1:16, while the media clock keeps
  // hundredths. Negative numbers, NaN and infinity show as zero. A huge finite number is held at
  // 10^15 seconds, which is 16666666666666 minutes and 40 seconds.
  const Case cases[] = {
      {75.5, "1:15.50", "1:16"},
      {65.4, "1:05.40", "1:05"},
      {-3, "0:00.00", "0:00"},
      {std::nan(""), "0:00.00", "0:00"},
      {1e300, "16666666666666:40.00", "16666666666666:40"},
      {std::numeric_limits<double>::infinity(), "0:00.00", "0:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mediaClock(c.seconds), QString(c.media)) << c.seconds;
    EXPECT_EQ(talkClock(c.seconds), QString(c.talk)) << c.seconds;
  }
}

TEST(BoardRecords, InboxKeepsOpenKindsInOrder) {
  // Done and backlog kesps are left out, and the two that remain keep the order they were given
  // in, 2 before 4.
  const QList<BNote> notes = {parsedNote(R"({"id":1,"status":"done"})"), parsedNote(R"({"id":2,"status":"suggested"})"),
                              parsedNote(R"({"id":3,"status":"backlog"})"), parsedNote(R"({"id":4,"status":"review"})")};
  const BInbox inbox = BInbox::make(BProject{}, notes);
  ASSERT_EQ(inbox.notes.size(), 2);
  EXPECT_EQ(inbox.notes[0]->id, 2);
  EXPECT_EQ(inbox.notes[1]->id, 4);
}

// A kesp's copies share its fields; a change through one of them must reach
// no other, and equal kesps must compare and hash equal however they were made.
TEST(BoardRecords, KespCopiesAreValues) {
  // The record sets the fields that the cases below change or clear, so that each edit makes a
  // real difference. It needs its one capture and one comment, because some edits reach for
  // element 0.
  const char* json = R"({"id":7,"title":"T","text":"a\nb","status":"review","priority":2,"tag":"ui",
                         "by":{"kind":"agent","name":"Codex"},"comments":[{"text":"c"}],"captures":[{"uid":"u"}]})";
  struct Case {
    const char* what;
    std::function<void(BNoteFields&)> edit;
  };
  const QList<Case> cases = {
      {"number", [](BNoteFields& f) { f.id = 8; }},
      {"text", [](BNoteFields& f) { f.text = f.text.toString() + QStringLiteral("!"); }},
      {"optional text", [](BNoteFields& f) { f.title.reset(); }},
      {"list", [](BNoteFields& f) { f.comments.append(BComment{}); }},
      {"flag", [](BNoteFields& f) { f.keepLocal = true; }},
      // Fields most kesps leave unset, held apart from the rest.
      {"rare list", [](BNoteFields& f) { f.more.edit().captures.append(BCapture{}); }},
      {"rare list emptied", [](BNoteFields& f) { f.more.edit().captures.clear(); }},
      {"rare list element", [](BNoteFields& f) { f.more.edit().captures[0].uid = QStringLiteral("v"); }},
      {"rare optional set", [](BNoteFields& f) { f.more.edit().kind = QStringLiteral("bug"); }},
      {"rare place set", [](BNoteFields& f) { f.more.edit().media = BMedia{}; }},
      {"a comment's rare text", [](BNoteFields& f) { f.comments[0].status = QStringLiteral("review"); }},
      // The author, whose one copy kesps share.
      {"author's name", [](BNoteFields& f) {
         // The author is taken out as a copy, changed and put back whole, so the change goes to
         // this kesp and not into the author that other kesps hold.
         BAuthor a = f.author;
         a.name = QStringLiteral("Other");
         f.author = a;
       }},
      {"author made the default", [](BNoteFields& f) { f.author = BAuthor(); }},
  };
  for (const Case& c : cases) {
    const BNote original = parsedNote(json);
    BNote copy = original;
    EXPECT_EQ(copy, original) << c.what;
    c.edit(copy.edit());
    EXPECT_NE(copy, original) << c.what;
    // The fresh parse has no tie to the copy, so a change that leaked into the original would show
    // up as a difference here.
    EXPECT_EQ(*original, *parsedNote(json)) << c.what;  // the original kept its fields

    // The same rule inside lists. Both elements start from one kesp, and listCopy shares the
    // list's storage until list[1] is reached for changing. The edit must then touch neither
    // listCopy nor the neighbour list[0].
    QList<BNote> list = {original, original};
    const QList<BNote> listCopy = list;
    c.edit(list[1].edit());
    EXPECT_EQ(listCopy[1], original) << c.what;
    EXPECT_EQ(list[0], original) << c.what;
  }

  // Equal fields in separate records: equal, with equal hashes.
  const BNote a = parsedNote(json), b = parsedNote(json);
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  // The hashes must also agree under a seed other than the default.
  EXPECT_EQ(qHash(a, 5), qHash(b, 5));

  // Kesps made without fields share one empty set; a change to one leaves it
  // empty for every other.
  BNote bare;
  bare.edit().title = QStringLiteral("x");
  EXPECT_EQ(BNote()->title, std::nullopt);
  EXPECT_EQ(BNote(), BNote{});
  EXPECT_EQ(BNote(BNoteFields{}), BNote());
  EXPECT_EQ(qHash(BNote(BNoteFields{})), qHash(BNote()));
  EXPECT_NE(bare, BNote());

  // A rare field given its default value again reads, compares and hashes
  // as one never set.
  BNote emptied = parsedNote(json);
  emptied.edit().more.edit().captures = QList<BCapture>{};
  emptied.edit().more.edit().kind = std::nullopt;
  emptied.edit().author = BAuthor();
  // This record leaves out the author and the captures from the start. Its equality with `emptied`
  // means that a block or an author which was set and then reset must not count in comparing or
  // hashing.
  BNote without = parsedNote(R"({"id":7,"title":"T","text":"a\nb","status":"review","priority":2,"tag":"ui",
                                 "comments":[{"text":"c"}]})");
  EXPECT_TRUE(emptied->more->captures.isEmpty());
  EXPECT_FALSE(emptied->author.isSet());
  EXPECT_EQ(emptied->author->name, QStringLiteral("You"));
  EXPECT_EQ(emptied, without);
  EXPECT_EQ(qHash(emptied), qHash(without));
}

// The fields few kesps set are held in one block that a kesp has only while
// one of them is set: whichever reader read it, however its fields were
// changed, and without a copy ever seeing another's block change.
TEST(BoardRecords, RareFieldsHeldApartOnlyWhileOneIsSet) {
  // Each reader's fields of one kesp: the tree reader into a kesp and into
  // fields alone, and the byte reader where it answers itself.
  const auto readAll = [](const char* json) {
    QList<BNoteFields> out;
    out.append(*parsedNote(json));
    BNoteFields into;
    EXPECT_TRUE(BNote::parseInto(obj(json), std::nullopt, into)) << json;
    out.append(std::move(into));
    BNoteFields bytes;
    // The byte reader may decline a text, and then its fields are not added. The result therefore
    // holds two or three sets, and a caller cannot tell from it whether the byte reader took part.
    if (readKespBytes(QByteArray(json), std::nullopt, bytes) == KespBytesRead::kesp) out.append(std::move(bytes));
    return out;
  };

  // The first record sets just common fields and also serves as the starting point for the undo
  // and copy checks further down, so a rare field added to it would break those too.
  const char* const ordinary[] = {
      R"({"id":1,"title":"T","text":"x","status":"todo","tag":"ui","by":{"kind":"agent","name":"A"},
          "comments":[{"text":"c"}],"context":{"app":"Shop","report":"r"},"point":{"x":1,"y":2}})",
      // Rare fields present but empty, or in forms that read as unset.
      R"({"id":2,"errors":[],"captures":[],"proofs":[],"frames":[],"moments":[],"transcript":[],"code":[],
          "theme":"","kind":"other","owner":null,"dismissed":[],"moment":{"lines":[]},"duplicateOf":"3",
          "paste1":7,"context":{"media":{"file":"a.mov"}}})",
  };
  for (const char* json : ordinary) {
    for (const BNoteFields& f : readAll(json)) EXPECT_FALSE(f.more.isSet()) << json;
  }

  struct Set {
    const char* json;
    std::function<bool(const BNoteMore&)> holds;
  };
  // Each record sets a single rare field, which shows that any one of these is enough to bring the
  // block into being. For media, a time without a file or an address will do.
  const QList<Set> sets = {
      {R"({"id":3,"errors":["e"]})", [](const BNoteMore& m) { return m.errors == QStringList{"e"}; }},
      {R"({"id":3,"paste2":"p.png"})", [](const BNoteMore& m) { return m.pasted == QStringList{"p.png"}; }},
      {R"({"id":3,"clip":"c.mp4"})", [](const BNoteMore& m) { return m.clip == QString("c.mp4"); }},
      {R"({"id":3,"kind":"bug"})", [](const BNoteMore& m) { return m.kind == QString("bug"); }},
      {R"({"id":3,"owner":{"name":"Ana"}})", [](const BNoteMore& m) { return m.owner == QString("Ana"); }},
      {R"({"id":3,"duplicateOf":9})", [](const BNoteMore& m) { return m.duplicateOf == qint64(9); }},
      {R"({"id":3,"proofs":[{"text":"ok"}]})", [](const BNoteMore& m) { return m.proofs.size() == 1; }},
      {R"({"id":3,"context":{"media":{"time":2}}})", [](const BNoteMore& m) { return m.media && m.media->time == 2; }},
  };
  for (const Set& c : sets) {
    for (const BNoteFields& f : readAll(c.json)) {
      ASSERT_TRUE(f.more.isSet()) << c.json;
      EXPECT_TRUE(c.holds(f.more.get())) << c.json;
    }
  }

  // Reading the rare fields of changeable fields makes no block.
  BNoteFields read;
  EXPECT_FALSE(read.more->clip);
  EXPECT_TRUE(read.more->captures.isEmpty());
  for (const BProof& p : read.more->proofs) EXPECT_TRUE(p.text.isEmpty());
  EXPECT_FALSE(read.more->media);
  EXPECT_FALSE(read.more.isSet());

  // Set, then back to unset: the block is let go of when the fields are
  // made a kesp, or trimmed.
  struct Undo {
    // `set` and `clear` run through separate edit() calls. The "never set" case does nothing in
    // either, which covers a block that was asked for but never filled.
    const char* what;
    std::function<void(BNoteMore&)> set, clear;
  };
  const QList<Undo> undos = {
      {"optional text", [](BNoteMore& m) { m.kind = QStringLiteral("bug"); },
       [](BNoteMore& m) { m.kind = std::nullopt; }},
      {"list cleared", [](BNoteMore& m) { m.captures.append(BCapture{}); }, [](BNoteMore& m) { m.captures.clear(); }},
      {"list emptied in place", [](BNoteMore& m) { m.pasted.append(QStringLiteral("p")); },
       [](BNoteMore& m) { m.pasted.removeAll(QStringLiteral("p")); }},
      {"place", [](BNoteMore& m) { m.media = BMedia{}; }, [](BNoteMore& m) { m.media.reset(); }},
      {"never set", [](BNoteMore&) {}, [](BNoteMore&) {}},
  };
  for (const Undo& u : undos) {
    BNoteFields f = *parsedNote(ordinary[0]);
    u.set(f.more.edit());
    u.clear(f.more.edit());
    // Compared before any trimming: fields whose block holds nothing but defaults must equal
    // fields without a block.
    EXPECT_TRUE(f == *parsedNote(ordinary[0])) << u.what;
    // The kesp is made from a copy of the fields, so `f` itself is left as it was, and trim() is
    // then tested on it separately.
    EXPECT_FALSE(BNote(f)->more.isSet()) << u.what;
    f.more.trim();
    EXPECT_FALSE(f.more.isSet()) << u.what;
  }

  // Copies of a kesp never see a change of another's rare fields.
  const BNote plain = parsedNote(ordinary[0]);
  // A chain of copies, each changed after it was taken: adding the block, clearing a field in it
  // and replacing a value must each leave the earlier kesp as it was. The last step copies the
  // bare fields instead of the handle, so the block has to keep copies apart by itself.
  BNote owned = plain;
  owned.edit().more.edit().owner = QStringLiteral("Ana");
  EXPECT_FALSE(plain->more.isSet());
  EXPECT_EQ(owned->more->owner, QString("Ana"));
  BNote cleared = owned;
  cleared.edit().more.edit().owner.reset();
  EXPECT_EQ(owned->more->owner, QString("Ana"));
  EXPECT_FALSE(cleared->more->owner);
  BNoteFields copied = *owned;
  copied.more.edit().owner = QStringLiteral("Bo");
  EXPECT_EQ(owned->more->owner, QString("Ana"));
}
