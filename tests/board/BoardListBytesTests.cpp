#include "board/model/BoardModel.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString kListPath = QStringLiteral("/__notes/p/web/list");

API::Outcome replyOf(const QByteArray& body, std::optional<int> status = 200) {
  API::Outcome o;
  o.httpStatus = status;
  if (status && *status >= 400) {
    o.error = QNetworkReply::ContentNotFoundError;
    o.errorText = QStringLiteral("Not Found");
  }
  o.body = body;
  return o;
}

void expectSame(const BoardModel::ParsedList& read, const BoardModel::ParsedList& whole) {
  EXPECT_EQ(read.listOk, whole.listOk);
  EXPECT_EQ(read.views, whole.views);
  EXPECT_EQ(read.notes, whole.notes);
  EXPECT_EQ(read.batchOf, whole.batchOf);
  EXPECT_EQ(read.tags, whole.tags);
  EXPECT_EQ(read.game, whole.game);
}

// The list read while its bytes arrive, `piece` bytes at a time (the
// whole body at once for 0), up to `seen` of them (all for -1).
BoardModel::ParsedList readStreamed(const API::Outcome& outcome, qsizetype piece, qsizetype seen = -1) {
  BoardListStream stream(BAuthor::meId());
  const QByteArray& body = outcome.body;
  const qsizetype upTo = seen < 0 ? body.size() : seen;
  const auto memory = std::make_shared<int>(0);
  for (qsizetype have = 0; have < upTo;) {
    have = piece > 0 ? std::min(upTo, have + piece) : upTo;
    stream.arrived(body.constData(), have, body.size(), memory);
  }
  return BoardModel::parseListReply(kListPath, BoardClient::Reply(outcome), std::nullopt, false, &stream);
}

// What the list read from the reply's bytes gives, against the same bytes
// read whole, as every other reply is: read once they are all in, and read
// while they arrive in pieces of every size.
void expectSameRead(const API::Outcome& outcome, const QList<qsizetype>& pieces = {1, 2, 3, 7, 64, 0}) {
  const auto whole = BoardModel::parseList(API::readReply(kListPath, outcome), std::nullopt, false);
  expectSame(BoardModel::parseListReply(kListPath, BoardClient::Reply(outcome), std::nullopt, false), whole);
  for (const qsizetype piece : pieces) {
    SCOPED_TRACE(piece);
    expectSame(readStreamed(outcome, piece), whole);
  }
}

}  // namespace

// A list reply read from its bytes, a kesp at a time, reads exactly as the
// reply read whole: well-formed lists of every kind, and every reply that
// is not plainly one (read whole then, with the same failures).
TEST(BoardListBytes, ReadsAsTheWholeReply) {
  struct Case {
    const char* name;
    QByteArray body;
    std::optional<int> status = 200;
  };
  const QList<Case> cases = {
      {"a plain list", R"({"notes":[{"id":1,"text":"a"},{"id":2,"text":"b","status":"done"}],"tags":["ui"],"game":"g"})"},
      {"the list last, views and batches first",
       R"({"views":[{"name":"Mine","query":"author:me"},{"name":3}],"batchOf":{"1":"Batch 2","x":"no","3":4},)"
       R"("notes":[{"id":1},{"id":3,"tag":"ui"}]})"},
      {"white space everywhere", " \r\n{ \"notes\" :\n[ {\"id\" : 1 } ,\n\t{ \"id\":2 } ] ,\"game\" : \"\" }\n "},
      {"an empty list", R"({"notes":[],"tags":[]})"},
      {"escapes and brackets inside texts",
       R"({"notes":[{"id":1,"text":"a \"}]\" [{ \\ \/ \u0041\n","title":"x\\"},{"id":2,"area":"]],{{"}]})"},
      {"unicode", "{\"notes\":[{\"id\":1,\"text\":\"Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 \\ud83d\\ude00 \xe2\x98\x83\"}]}"},
      {"nested parts", R"({"notes":[{"id":1,"context":{"report":["a",{"b":[1,2,{"c":null}]}],"log":"x"},)"
                       R"("comments":[{"text":"c","by":{"kind":"agent"}}],"rect":[1,2,3,4],"keepLocal":true}]})"},
      {"kesps without a number, and numbers of every form",
       R"({"notes":[{"text":"none"},{"id":"7"},{"id":2.5},{"id":-3},{"id":1e3},{"id":true},{"id":null}]})"},
      {"runs of backslashes before quotes",
       R"({"notes":[{"id":1,"text":"\\\"},{\"id\":9}","title":"\\\\"},{"id":2,"url":"a\\\\\"b\\"}]})"},
      {"a string left open after a backslash", R"({"notes":[{"id":1,"text":"abc\"}]})"},
      {"a duplicate key inside a kesp", R"({"notes":[{"id":1,"id":2,"text":"a","text":"b"}]})"},
      {"an error from the board", R"({"error":"no such project","notes":[{"id":1}]})", 404},
      {"an error with a success status", R"({"notes":[{"id":1}],"error":"busy"})"},
      {"a list with something else than objects", R"({"notes":[{"id":1},2,{"id":3}]})"},
      {"a list that is no list", R"({"notes":{"id":1}})"},
      {"no list", R"({"tags":["a"]})"},
      {"two lists", R"({"notes":[{"id":1}],"notes":[{"id":2}]})"},
      {"a key written with escapes", R"({"n\u006ftes":[{"id":5}],"notes":[{"id":1}]})"},
      {"a trailing comma", R"({"notes":[{"id":1},]})"},
      {"a missing comma", R"({"notes":[{"id":1}{"id":2}]})"},
      {"a broken kesp", R"({"notes":[{"id":1},{"id":2,"text":}]})"},
      {"brackets that do not match", R"({"notes":[{"id":1,"a":[}]]})"},
      {"a broken part outside the list", R"({"notes":[{"id":1}],"tags":[1,}})"},
      {"something after the reply", R"({"notes":[{"id":1}]} x)"},
      {"an unfinished reply", R"({"notes":[{"id":1},{"id":2)"},
      {"an array, not an object", R"([{"id":1}])"},
      {"nothing", ""},
      {"not found, no body", "", 404},
      {"no answer at all", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectSameRead(replyOf(c.body, c.status));
  }
  // Deep nesting, past where the whole read stops.
  QByteArray deep = "{\"notes\":[{\"id\":1,\"x\":" + QByteArray(1100, '[') + QByteArray(1100, ']') + "}]}";
  expectSameRead(replyOf(deep));
  QByteArray fine = "{\"notes\":[{\"id\":1,\"x\":" + QByteArray(200, '[') + QByteArray(200, ']') + "}]}";
  expectSameRead(replyOf(fine));
}

// A long list is read by several threads, each kesp in its place.
TEST(BoardListBytes, ALongListKeepsItsOrder) {
  QJsonArray many;
  for (int i = 1; i <= 6000; ++i)
    many.append(QJsonObject{{"id", i % 991 == 0 ? QJsonValue("none") : QJsonValue(i)},
                            {"text", QString("Kesp %1 \"quoted\"\n[x]").arg(i)},
                            {"status", i % 2 ? "todo" : "done"},
                            {"tag", i % 3 ? "ui" : "bug"}});
  const QByteArray body = QJsonDocument(QJsonObject{{"notes", many}, {"tags", QJsonArray{"ui", "bug"}}}).toJson();
  expectSameRead(replyOf(body), {4096, 65536, 0});
  for (const qsizetype piece : {0, 4096}) {
    const auto read = piece ? readStreamed(replyOf(body), piece)
                            : BoardModel::parseListReply(kListPath, BoardClient::Reply(replyOf(body)), std::nullopt, false);
    ASSERT_EQ(read.notes.size(), 6000 - 6);
    EXPECT_EQ(read.notes.first()->id, 1);
    EXPECT_EQ(read.notes.last()->id, 6000);
    EXPECT_NE(read.marks, nullptr);
  }
  // The kesps are the stream's own read, not a second read of the whole.
  BoardListStream stream(BAuthor::meId());
  for (qsizetype have = 0; have < body.size();)
    stream.arrived(body.constData(), have = std::min(body.size(), have + 4096), body.size(), std::make_shared<int>(0));
  const auto taken = stream.take(body);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->notes, BoardModel::parseList(API::readReply(kListPath, replyOf(body)), std::nullopt, false).notes);
  EXPECT_EQ(QJsonDocument::fromJson(taken->rest).object(), (QJsonObject{{"notes", QJsonArray{}}, {"tags", QJsonArray{"ui", "bug"}}}));
}

// A reader that saw only part of the bytes (the reply ended in a failure,
// or came another way), or other bytes than the reply's, leaves the reply
// to be read whole: its failure or its kesps, never the part it read.
TEST(BoardListBytes, AStreamThatSawLessReadsTheReplyWhole) {
  const QByteArray body = R"({"notes":[{"id":1,"text":"a"},{"id":2,"text":"b"},{"id":3}],"tags":["ui"]})";
  const auto whole = BoardModel::parseList(API::readReply(kListPath, replyOf(body)), std::nullopt, false);
  for (const qsizetype seen : {qsizetype(0), qsizetype(20), body.size() - 1}) {
    SCOPED_TRACE(seen);
    expectSame(readStreamed(replyOf(body), 5, seen), whole);
    // Cut short: the bytes that came are the reply's whole body.
    API::Outcome cut = replyOf(body.left(seen));
    cut.error = QNetworkReply::RemoteHostClosedError;
    cut.httpStatus.reset();
    const auto failed = readStreamed(cut, 5);
    EXPECT_FALSE(failed.listOk);
    EXPECT_TRUE(failed.notes.isEmpty());
  }
  // Another body than the one the reader saw, of the same length.
  BoardListStream stream(BAuthor::meId());
  const QByteArray other = QByteArray(body).replace("\"a\"", "\"z\"");
  stream.arrived(other.constData(), other.size(), other.size(), std::make_shared<int>(0));
  expectSame(BoardModel::parseListReply(kListPath, BoardClient::Reply(replyOf(body)), std::nullopt, false, &stream),
             whole);
}
