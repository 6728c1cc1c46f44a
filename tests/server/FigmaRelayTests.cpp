// The board relays the design tool's live scene: the plug-in posts, the
// application reads the latest report back, marked stale once it is old.

#include "BoardTestSupport.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>

namespace {

using namespace boardtest;

// A layer the board accepts. The tests for refusals start from one and spoil a single field.
QJsonObject figmaLayer(const QString& id, double x, double y, double w, double h) {
  return QJsonObject{{"id", id}, {"name", "Layer " + id}, {"type", "FRAME"}, {"x", x},
                     {"y", y},   {"width", w},            {"height", h},      {"depth", 1}};
}

// A complete report that later checks count on: two nodes, one of them also selected, and one
// field outside the known form.
QJsonObject figmaReport() {
  return QJsonObject{{"fileKey", "AbC123"},
                     {"fileName", "Plan"},
                     {"pageName", "Page 1"},
                     {"viewport", QJsonObject{{"x", 0}, {"y", 0}, {"width", 1000}, {"height", 800}}},
                     {"zoom", 1.0},
                     {"selection", QJsonArray{figmaLayer("1:2", 10, 10, 50, 50)}},
                     {"nodes", QJsonArray{figmaLayer("1:2", 10, 10, 50, 50), figmaLayer("1:3", 100, 100, 20, 20)}},
                     {"extra", "ignored"}};
}

// Has its own set-up because the board needs an extra setting at its start. Each test gets a new
// board and data folder, so no report carries over from one test to the next.
class FigmaRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox.dir.isValid());
    // The setting goes into the board's environment. At 1500 ms, a report read straight after
    // posting is still fresh, and the wait for a stale one stays short.
    board = std::make_unique<BoardProcess>(sandbox.data(), QStringList{QStringLiteral("FIGMA_SCENE_STALE_MS=1500")});
    ASSERT_TRUE(board->started()) << board->log().toStdString();
  }
  // Declared before the board and so destroyed after it: the process has ended by the time its
  // folder is removed.
  Sandbox sandbox;
  std::unique_ptr<BoardProcess> board;
};

// Having no report is a normal answer, status 200 with ok false, and not an HTTP error.
TEST_F(FigmaRelay, NoReportYetIsNotOk) {
  const Reply r = board->get("/vesk/figma-scene");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.object().value("ok"), QJsonValue(false));
  EXPECT_FALSE(r.object().contains("nodes"));
}

// Follows one report from fresh to stale and on to its replacement. Age changes only the stale
// mark; ok stays true and the content can still be read.
TEST_F(FigmaRelay, FreshReportComesBackThenTurnsStale) {
  ASSERT_EQ(board->post("/vesk/figma-scene", figmaReport()).status, 200);
  const QJsonObject fresh = board->get("/vesk/figma-scene").object();
  EXPECT_EQ(fresh.value("ok"), QJsonValue(true));
  EXPECT_EQ(fresh.value("stale"), QJsonValue(false));
  EXPECT_EQ(fresh.value("fileKey").toString(), "AbC123");
  EXPECT_EQ(fresh.value("nodes").toArray().size(), 2);
  EXPECT_EQ(fresh.value("selection").toArray().at(0).toObject().value("id").toString(), "1:2");
  EXPECT_FALSE(fresh.contains("extra"));  // only the known form is relayed

  // The plug-in stopped reporting: the report stays, marked stale.
  QElapsedTimer waited;
  waited.start();
  QJsonObject later;
  // Asks again every 100 ms until the mark turns, which takes about fifteen rounds at 1500 ms. The
  // 15 second limit also ends the loop, so the check after it decides.
  do {
    QThread::msleep(100);
    later = board->get("/vesk/figma-scene").object();
  } while (later.value("stale") != QJsonValue(true) && waited.elapsed() < 15000);
  EXPECT_EQ(later.value("stale"), QJsonValue(true));
  EXPECT_EQ(later.value("ok"), QJsonValue(true));

  // A new report is fresh again and replaces the old one.
  QJsonObject next = figmaReport();
  // One node in place of two: a count of 1 afterwards shows that the new report replaced the old
  // one and was not merged with it.
  next.insert("nodes", QJsonArray{figmaLayer("9:9", 0, 0, 10, 10)});
  ASSERT_EQ(board->post("/vesk/figma-scene", next).status, 200);
  const QJsonObject again = board->get("/vesk/figma-scene").object();
  EXPECT_EQ(again.value("stale"), QJsonValue(false));
  EXPECT_EQ(again.value("nodes").toArray().size(), 1);
}

// A good report is posted first, then each bad one differs from a good one in a single place, so a
// 400 can be put down to that place. At the end the first report must still be there.
TEST_F(FigmaRelay, MalformedReportsAreRefusedAndKeepTheLastGoodOne) {
  ASSERT_EQ(board->post("/vesk/figma-scene", figmaReport()).status, 200);
  // Insert overwrites a key that exists, so the result is a valid report with one value exchanged.
  const auto with = [](const QString& key, const QJsonValue& v) {
    QJsonObject o = figmaReport();
    o.insert(key, v);
    return o;
  };
  QJsonObject fractionalDepth = figmaReport();
  QJsonObject layer = figmaLayer("1:2", 0, 0, 5, 5);
  // A depth has to be a whole number; 2.5 is a valid JSON number and still refused.
  layer.insert("depth", 2.5);
  fractionalDepth.insert("nodes", QJsonArray{layer});
  QJsonObject stringX = figmaReport();
  // Starts again from a good layer so the spoiled depth does not carry over. The report above
  // holds its own value and is not touched by this.
  layer = figmaLayer("1:2", 0, 0, 5, 5);
  layer.insert("x", "12");
  stringX.insert("nodes", QJsonArray{layer});
  QJsonObject noName = figmaReport();
  layer = figmaLayer("1:2", 0, 0, 5, 5);
  layer.remove("name");
  // Spoils the selection and leaves the nodes good, which shows that both lists are checked.
  noName.insert("selection", QJsonArray{layer});
  QJsonObject noViewport = figmaReport();
  noViewport.remove("viewport");

  // Values are not converted: the string "1" is refused as a zoom although it reads as a number.
  const std::vector<std::pair<const char*, QJsonObject>> cases = {
      {"depth 2.5", fractionalDepth},
      {"x as a string", stringX},
      {"selection without a name", noName},
      {"zoom as a string", with("zoom", "1")},
      {"viewport not an object", with("viewport", QJsonArray{1, 2})},
      {"viewport height missing", with("viewport", QJsonObject{{"x", 0}, {"y", 0}, {"width", 10}})},
      {"nodes not an array", with("nodes", QJsonObject())},
      {"a layer not an object", with("nodes", QJsonArray{1})},
      {"no viewport", noViewport},
  };
  for (const auto& [what, body] : cases) {
    const Reply r = board->post("/vesk/figma-scene", body);
    EXPECT_EQ(r.status, 400) << what;
    EXPECT_FALSE(r.error().isEmpty()) << what;
  }
  // Sent raw, since a QJsonObject could not produce text that fails to parse.
  EXPECT_EQ(board->postRaw("/vesk/figma-scene", "{not json", "application/json").status, 400);
  // Two nodes are those of the first report, which has outlived ten refusals: the nine cases and
  // the broken text.
  EXPECT_EQ(board->get("/vesk/figma-scene").object().value("nodes").toArray().size(), 2);
}

// The Origin header decides who may post a scene: "null" and the design tool's own site pass,
// other sites get 403. The exception covers this one post; reading the scene or posting elsewhere
// with a null origin is refused.
TEST_F(FigmaRelay, OnlyTheDesignToolsPagesMayPost) {
  const QByteArray body = QJsonDocument(figmaReport()).toJson(QJsonDocument::Compact);
  // The plug-in's sandboxed frame sends plain text to avoid a preflight.
  EXPECT_EQ(board->postRaw("/vesk/figma-scene", body, "text/plain;charset=UTF-8",
                           {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}})
                .status,
            200);
  EXPECT_EQ(board->postRaw("/vesk/figma-scene", body, "text/plain", {{"Origin", "https://www.figma.com"}}).status, 200);
  EXPECT_EQ(board->postRaw("/vesk/figma-scene", body, "text/plain", {{"Origin", "https://evil.example"}}).status, 403);
  // This host begins with figma.com but belongs to another domain, so comparing only the start of
  // the name would let it in.
  EXPECT_EQ(board->postRaw("/vesk/figma-scene", body, "text/plain", {{"Origin", "https://figma.com.evil.example"}})
                .status,
            403);
  // Other requests from web pages stay refused, as does plain text elsewhere.
  EXPECT_EQ(board->postRaw("/__notes/usage", "{\"off\":true}", "application/json", {{"Origin", "null"}}).status, 403);
  // No Origin is sent here, so the refusal is about the content type: 415 and not 403.
  EXPECT_EQ(board->postRaw("/__notes/usage", "{\"off\":true}", "text/plain").status, 415);
  EXPECT_EQ(board->get("/vesk/figma-scene", {{"Origin", "null"}}).status, 403);
}

// Tries two sizes, one overlong name in a small report and one overlong body. Both are answered
// with 413, not with the 400 of a malformed report.
TEST_F(FigmaRelay, OversizedReportsAreRefused) {
  QJsonObject big = figmaReport();
  QJsonObject layer = figmaLayer("1:2", 0, 0, 5, 5);
  // The whole report stays at a few kilobytes, so this tests a limit far below the 5 MB body
  // further down.
  layer.insert("name", QString(3000, QLatin1Char('n')));
  big.insert("nodes", QJsonArray{layer});
  EXPECT_EQ(board->post("/vesk/figma-scene", big).status, 413);
  // Blanks after "{}" keep the body valid JSON. An empty object lacks the required fields, so 413
  // in place of 400 shows that size is judged before form.
  const QByteArray huge(5 * 1024 * 1024, ' ');
  EXPECT_EQ(board->postRaw("/vesk/figma-scene", "{}" + huge, "application/json").status, 413);
}

}  // namespace
