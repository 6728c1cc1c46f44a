// The board client's own path for its requests (a POST, and a GET whose
// answer is read whole), which sends the whole request at once on a
// connection of its own and reads the answer itself: every way an HTTP/1.1
// answer may be framed, answers that break off, a large body arriving whole,
// and a body written byte for byte as the JSON document writes it.
#include "boardclient/API.h"
#include "boardclient/APIPost.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "support/BoardPortSetting.h"
#include "support/BoardProcess.h"
#include "support/LoopbackServer.h"
#include "support/RawSocketServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int kReplyBoundMs = 10000;

// A server on a loopback port that reads one request per connection (its
// head and a Content-Length body), records it, and writes `raw` back as it
// stands, then closes.
class RawBoard {
 public:
  explicit RawBoard(std::string raw) : raw_(std::move(raw)) {}
  int port() const { return server_.port(); }
  std::string body() {
    std::lock_guard lock(mutex_);
    return body_;
  }
  std::string head() {
    std::lock_guard lock(mutex_);
    return head_;
  }

 private:
  void serve(int c) {
    const std::string in = testsupport::RawSocketServer::readRequest(c, kReplyBoundMs);
    {
      std::lock_guard lock(mutex_);
      const size_t end = in.find("\r\n\r\n");
      head_ = in.substr(0, end);
      body_ = end == std::string::npos ? std::string() : in.substr(end + 4);
    }
    testsupport::RawSocketServer::sendAll(c, raw_);
  }

  std::string raw_;
  std::mutex mutex_;
  std::string head_, body_;
  testsupport::RawSocketServer server_{[this](int c) { serve(c); }};
};

// A POST of `body`, or without one a GET; `small`: a GET read where it lands.
Result<QJsonObject> askRawBoard(const std::optional<QJsonObject>& body, bool small = false) {
  // Shared with the call, so that an answer the test stopped waiting for
  // lands here and not in the frame of a call that has ended.
  struct Got {
    std::optional<Result<QJsonObject>> result;
    bool onMain = false;
  };
  const auto got = std::make_shared<Got>();
  const auto take = [got](Result<QJsonObject> r) {
    got->onMain = platform::isMainThread();
    got->result.emplace(std::move(r));
  };
  const std::chrono::milliseconds timeout(body ? 1 : kReplyBoundMs);  // a POST waits at least its floor
  if (small) API::callSmall(QStringLiteral("/__notes/p/shop/"), {}, timeout, take);
  else API::call(QStringLiteral("/__notes/p/shop/"), {}, body, timeout, take);
  EXPECT_FALSE(got->result.has_value()) << "answered before the call returned";
  EXPECT_TRUE(testsupport::spinUntil([&] { return got->result.has_value(); }, kReplyBoundMs)) << "no answer";
  EXPECT_TRUE(!got->result || got->onMain);
  return got->result.value_or(Result<QJsonObject>(APIError{QStringLiteral("(no answer)")}));
}

}  // namespace

// The real board, stopped right after it stored the kesp and before it
// answered: the person is told the kesp may be saved, never that the board
// is not running, and the kesp is there when the board runs again.
TEST(APIPost, AKespTheBoardStoredBeforeItStoppedIsNotToldAsNeverReached) {
  QTemporaryDir data;
  ASSERT_TRUE(QDir().mkpath(data.filePath("shop")));
  {
    testsupport::BoardProcess board(data.filePath("board"), {"OSTREVIN_BOARD_FAULT=kesp-post:stored"});
    ASSERT_TRUE(board.started());
    ASSERT_EQ(board.post("/__notes/projects/add", {{"path", data.filePath("shop")}}).status, 200);
    BoardPortSetting port(board.port());
    const Result<QJsonObject> r = askRawBoard(QJsonObject{{"text", "Total is wrong"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.toStdString(), API::kClosedBeforeAnswer.toStdString());
    EXPECT_TRUE(board.waitForEnd());
  }
  testsupport::BoardProcess board(data.filePath("board"));
  ASSERT_TRUE(board.started());
  EXPECT_TRUE(board.get("/__notes/p/shop/list").body.contains("Total is wrong"));
}

TEST(APIPost, AnswersInEveryFramingAreRead) {
  struct Case {
    const char* name;
    std::string raw;
    std::optional<int> id;         // the answer's id when it succeeds
    std::optional<QString> error;  // else its message
  };
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 9\r\n\r\n{\"id\":42}", 42, {}},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=1\r\n{\"id\r\n5\r\n\":43}\r\n0\r\nX-Trailer: 1\r\n\r\n", 43, {}},
      {"to the end", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"id\":44}", 44, {}},
      {"interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 9\r\n\r\n{\"id\":45}", 45, {}},
      {"board error", "HTTP/1.1 500 Oops\r\nContent-Length: 31\r\n\r\n{\"error\":\"project is archived\"}",
       {}, QStringLiteral("project is archived")},
      {"no json", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnah", {},
       QStringLiteral("not found on the ostrevin server (/__notes/p/shop/)")},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n{\"id\":", {}, API::kClosedBeforeAnswer},
      {"no head", "", {}, API::kClosedBeforeAnswer},
      {"not http", "SSH-2.0-OpenSSH\r\n\r\n", {}, QStringLiteral("the answer could not be read")},
  };
  // The two ways read over the client's own connection: a post and a
  // search's small answer (other GETs go through the network manager).
  for (const bool post : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(post ? "POST, " : "small GET, ") + c.name);
      RawBoard board(c.raw);
      BoardPortSetting port(board.port());
      const std::optional<QJsonObject> body =
          post ? std::optional<QJsonObject>(QJsonObject{{"text", "Total is wrong"}}) : std::nullopt;
      const Result<QJsonObject> r = askRawBoard(body, !post);
      ASSERT_EQ(r.ok(), c.id.has_value()) << (r.ok() ? std::string() : r.error().message.toStdString());
      if (c.id) {
        EXPECT_EQ(r.value().value("id").toInt(), *c.id);
      } else {
        EXPECT_EQ(r.error().message, *c.error);
      }
      const std::string head = board.head();
      EXPECT_EQ(head.rfind(post ? "POST /__notes/p/shop/ HTTP/1.1\r\n" : "GET /__notes/p/shop/ HTTP/1.1\r\n", 0), 0u)
          << head;
      EXPECT_EQ(head.find("Content-Length") != std::string::npos, post) << head;
      if (post)
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(board.body())).object(), *body);
      else
        EXPECT_EQ(board.body(), "");
    }
  }
}

TEST(APIPost, ALargeBodyArrivesWholeWithItsHead) {
  RawBoard board("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n{\"id\":7}");
  BoardPortSetting port(board.port());
  // A few megabytes, as a kesp with pictures is.
  QString picture;
  picture.reserve(6 * 1024 * 1024);
  for (int i = 0; picture.size() < 6 * 1024 * 1024; ++i) picture += QString::number(i, 36);
  const QJsonObject body{{"text", "ü and \u25CE"}, {"image", picture}};
  const Result<QJsonObject> r = askRawBoard(body);
  ASSERT_TRUE(r.ok()) << r.error().message.toStdString();
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(board.body())).object(), body);
  const std::string head = board.head();
  EXPECT_EQ(head.rfind("POST /__notes/p/shop/ HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(board.port())), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Type: application/json"), std::string::npos) << head;
}

namespace {

QString longText(const QString& piece, qsizetype size) {
  QString text;
  while (text.size() < size) text += piece;
  return text.left(size);
}

}  // namespace

// A body goes out as the very bytes QJsonDocument writes, whether its long
// texts are copied in whole (plain ASCII) or escaped (quotes, backslashes,
// control characters, other scripts), at the top, in lists and in objects
// nested in lists, beside numbers, truth values, nulls and empty containers.
TEST(APIPost, ABodyIsWrittenAsTheJsonDocumentWritesIt) {
  const QString url = QStringLiteral("data:image/jpeg;base64,") + longText(QStringLiteral("AbC+/09="), 700000);
  struct Case {
    const char* name;
    QJsonObject body;
  };
  const Case cases[] = {
      {"small", QJsonObject{{"text", "Total is wrong \"#bug\""}, {"priority", 2}, {"point", QJsonObject{{"x", 1.5}, {"y", -3}}}}},
      {"kesp", QJsonObject{{"text", "Pay button does nothing"},
                           {"image", url},
                           {"imageFull", url.left(300001)},
                           {"boxes", QJsonArray{QJsonObject{{"x", 300}, {"y", 300}, {"w", 200}, {"h", 100}}}},
                           {"context", QJsonObject{{"bundleId", "org.example.Shop"}, {"ink", QJsonArray{}}}},
                           {"status", QJsonValue::Null},
                           {"attach", false},
                           {"big", 9007199254740993.0},
                           {"small", 1e-7},
                           {"empty", QJsonObject{}}}},
      {"long texts that need escaping",
       QJsonObject{{"quotes", longText(QStringLiteral("say \"hi\" "), 5000)},
                   {"backslashes", longText(QStringLiteral("C:\\dir\\"), 5000)},
                   {"controls", longText(QStringLiteral("line\n\ttab\u0001\u007f"), 5000)},
                   {"script", longText(QStringLiteral("ü and \u25CE and \U0001F600 "), 5000)},
                   {"plain", url}}},
      {"nested", QJsonObject{{"pasted", QJsonArray{url, QString(), longText(QStringLiteral("é"), 4096)}},
                             {"frames", QJsonArray{QJsonObject{{"image", url}, {"at", 1.25}, {"crop", QJsonValue::Null}},
                                                   QJsonObject{{"at", 2}}}},
                             {longText(QStringLiteral("k"), 5000), url}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray ours = API::compactJson(c.body);
    const QByteArray theirs = QJsonDocument(c.body).toJson(QJsonDocument::Compact);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
  }
}
