// A long answer read straight from the board's socket and shown to its
// reader as it arrives: every way an answer may be framed (those it does
// not read itself are asked again of the network manager), answers that
// break off, a board that is not there, and a body shown before its end.
#include "boardclient/API.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "support/BoardPortSetting.h"
#include "support/LoopbackServer.h"
#include "support/RawSocketServer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int kListReplyBoundMs = 10000;

// A board on a loopback port that answers each connection with `head`, then
// `first`, then (once `release` holds, or at once without one) `rest`, and
// closes. Counts the requests it took.
class PiecesBoard {
 public:
  PiecesBoard(std::string head, std::string first, std::string rest = {}, std::function<bool()> release = {})
      : head_(std::move(head)), first_(std::move(first)), rest_(std::move(rest)), release_(std::move(release)) {}
  int port() const { return server_.port(); }
  int requests() const { return requests_; }

 private:
  void serve(int c) {
    testsupport::RawSocketServer::readRequest(c, kListReplyBoundMs);
    ++requests_;
    testsupport::RawSocketServer::sendAll(c, head_ + first_);
    if (release_) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kListReplyBoundMs);
      while (!release_() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    }
    testsupport::RawSocketServer::sendAll(c, rest_);
  }

  std::string head_, first_, rest_;
  std::function<bool()> release_;
  std::atomic<int> requests_{0};
  testsupport::RawSocketServer server_{[this](int c) { serve(c); }};
};

// Records what it was shown: each call's count of bytes, and the bytes.
class SeenBody : public API::BodyReader {
 public:
  void arrived(const char* body, qsizetype have, qsizetype length, const std::shared_ptr<const void>& memory) override {
    std::lock_guard lock(mutex_);
    EXPECT_NE(memory, nullptr);
    EXPECT_LE(have, length);
    if (!haves_.empty()) {
      EXPECT_GE(have, haves_.back());
      EXPECT_EQ(body, body_) << "the bytes moved";
    }
    body_ = body;
    haves_.push_back(have);
    bytes_ = std::string(body, static_cast<size_t>(have));
    length_ = length;
  }
  std::vector<qsizetype> haves() {
    std::lock_guard lock(mutex_);
    return haves_;
  }
  std::string bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  qsizetype length() {
    std::lock_guard lock(mutex_);
    return length_;
  }

 private:
  std::mutex mutex_;
  const char* body_ = nullptr;
  std::vector<qsizetype> haves_;
  std::string bytes_;
  qsizetype length_ = -1;
};

API::Outcome askList(const std::shared_ptr<API::BodyReader>& reader) {
  // Shared with the call, so that an answer the test stopped waiting for
  // lands here and not in the frame of a call that has returned.
  struct Got {
    std::optional<API::Outcome> outcome;
    bool onMain = false;
  };
  auto got = std::make_shared<Got>();
  API::callBytes(
      QStringLiteral("/__notes/p/shop/list"), {}, std::chrono::milliseconds(kListReplyBoundMs),
      [got](API::Outcome o) {
        got->onMain = platform::isMainThread();
        got->outcome = std::move(o);
      },
      reader);
  EXPECT_FALSE(got->outcome.has_value()) << "answered before the call returned";
  EXPECT_TRUE(testsupport::spinUntil([&] { return got->outcome.has_value(); }, kListReplyBoundMs)) << "no answer";
  EXPECT_TRUE(!got->outcome || got->onMain);
  return got->outcome.value_or(API::Outcome{});
}

}  // namespace

// Every framing of an answer reads as the network manager reads it: a body
// of stated length straight from the socket, shown whole to the reader; the
// others asked again through the manager, the reader shown nothing.
TEST(APIListRead, AnswersInEveryFramingAreRead) {
  struct Case {
    const char* name;
    std::string raw;
    std::optional<QString> error;  // readReply's failure, else a body {"id":…}
    bool shown;                    // read straight from the socket, shown to the reader
    bool askedAgain;               // left to the network manager, which asked the board again
  };
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 9\r\n\r\n{\"id\":42}", {}, true, false},
      {"empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", QStringLiteral("bad answer from the server (HTTP 200)"),
       true, false},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=1\r\n{\"id\r\n5\r\n\":43}\r\n0\r\n\r\n", {},
       false, true},
      {"to the end", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"id\":44}", {}, false, true},
      {"board error", "HTTP/1.1 500 Oops\r\nContent-Length: 31\r\n\r\n{\"error\":\"project is archived\"}",
       QStringLiteral("project is archived"), true, false},
      {"no json", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnah",
       QStringLiteral("not found on the ostrevin server (/__notes/p/shop/list)"), true, false},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\n{\"id\":", API::kClosedBeforeAnswer, true, false},
      {"no head", "", API::kClosedBeforeAnswer, false, false},
      {"not http", "SSH-2.0-OpenSSH\r\n\r\n", QStringLiteral("the answer could not be read"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PiecesBoard board(c.raw, "");
    BoardPortSetting port(board.port());
    auto reader = std::make_shared<SeenBody>();
    const API::Outcome outcome = askList(reader);
    const Result<QJsonObject> r = API::readReply(QStringLiteral("/__notes/p/shop/list"), outcome);
    ASSERT_EQ(r.ok(), !c.error.has_value()) << (r.ok() ? std::string() : r.error().message.toStdString());
    if (c.error) EXPECT_EQ(r.error().message, *c.error);
    else EXPECT_EQ(r.value().keys(), QStringList{"id"});
    // The direct read asks once. The network manager may ask more than once
    // for its one answer: when the connection closes before it has turned
    // from sending to reading, it sends the GET again. An answer that ends at
    // the close and comes whole before the manager's thread is back in its
    // loop does that, often on a busy machine.
    if (c.askedAgain) EXPECT_GE(board.requests(), 2);
    else EXPECT_EQ(board.requests(), 1);
    const std::vector<qsizetype> haves = reader->haves();
    EXPECT_EQ(!haves.empty(), c.shown);
    if (c.shown && r.ok()) {
      EXPECT_EQ(reader->bytes(), outcome.body.toStdString());
      EXPECT_EQ(haves.back(), outcome.body.size());
      EXPECT_NE(outcome.bodyMemory, nullptr);
    }
  }
}

// A board that is not there reads as not running, at once.
TEST(APIListRead, NoBoardReadsAsNotRunning) {
  int port = 0;
  {
    PiecesBoard gone("", "");
    port = gone.port();
  }
  BoardPortSetting setting(port);
  auto reader = std::make_shared<SeenBody>();
  const Result<QJsonObject> r = API::readReply(QStringLiteral("/__notes/p/shop/list"), askList(reader));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, API::kNotRunning);
  EXPECT_TRUE(reader->haves().empty());
}

// The reader is shown the first part of a long body while the rest is still
// to come, in the same place it then lies whole.
TEST(APIListRead, TheReaderSeesTheBodyBeforeItsEnd) {
  std::string body = "{\"notes\":[";
  for (int i = 1; body.size() < 3 * 1024 * 1024; ++i) body += "{\"id\":" + std::to_string(i) + ",\"text\":\"kesp\"},";
  body += "{\"id\":0}]}";
  const size_t half = body.size() / 2;
  auto reader = std::make_shared<SeenBody>();
  PiecesBoard board("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body.substr(0, half),
                    body.substr(half), [reader, half] {
                      const auto haves = reader->haves();
                      return !haves.empty() && haves.back() >= static_cast<qsizetype>(half);
                    });
  BoardPortSetting port(board.port());
  const API::Outcome outcome = askList(reader);
  ASSERT_EQ(outcome.httpStatus, 200);
  EXPECT_TRUE(outcome.body.toStdString() == body);
  const auto haves = reader->haves();
  ASSERT_GE(haves.size(), 2u);
  // Shown the first half before the board sent the rest.
  EXPECT_TRUE(std::any_of(haves.begin(), haves.end(), [&](qsizetype h) {
    return h >= static_cast<qsizetype>(half) && h < static_cast<qsizetype>(body.size());
  }));
  EXPECT_EQ(haves.back(), static_cast<qsizetype>(body.size()));
  EXPECT_EQ(reader->length(), static_cast<qsizetype>(body.size()));
  EXPECT_TRUE(reader->bytes() == body);
}
