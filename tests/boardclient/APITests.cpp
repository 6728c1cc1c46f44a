#include "boardclient/API.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "support/Ports.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using testsupport::CannedReply;
using testsupport::LoopbackServer;
using testsupport::SeenRequest;

namespace {

constexpr int kReplyBound = 10000;  // ms to wait for a reply in these tests

// Clears every setting the board address reads, and the `serverURL` default,
// for one test; restores the environment afterwards.
class BoardSettings {
 public:
  BoardSettings() : defaults_(dir_.filePath(QStringLiteral("defaults.json"))) {
    for (const char* prefix : {"KESP_", "VESK_", "GRAVINELS_"})
      for (const char* name : {"BOARD_PORT", "SERVER"}) {
        const std::string key = std::string(prefix) + name;
        if (const char* v = std::getenv(key.c_str())) saved_.emplace_back(key, std::string(v));
        ::unsetenv(key.c_str());
        touched_.push_back(key);
      }
    Defaults::setStandard(&defaults_);
  }
  ~BoardSettings() {
    Defaults::setStandard(nullptr);
    for (const auto& key : touched_) ::unsetenv(key.c_str());
    for (const auto& [key, value] : saved_) ::setenv(key.c_str(), value.c_str(), 1);
  }
  void env(const char* key, const char* value) { ::setenv(key, value, 1); }
  Defaults& defaults() { return defaults_; }

 private:
  QTemporaryDir dir_;
  Defaults defaults_;
  std::vector<std::string> touched_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// A board on a loopback port that answers every request with `reply`.
struct CannedBoard {
  explicit CannedBoard(CannedReply reply)
      : server([reply](const SeenRequest&) { return reply; }) {
    settings.env("KESP_BOARD_PORT", std::to_string(server.port()).c_str());
  }
  BoardSettings settings;
  LoopbackServer server;
};

// Waits for the one continuation of a request and checks it ran on the main thread.
template <typename T>
struct Awaited {
  std::optional<Result<T>> result;
  bool onMainThread = false;
  int calls = 0;
  // A reply that comes after the test stopped waiting, and this is gone,
  // is dropped rather than written into a frame that has ended.
  std::shared_ptr<int> alive = std::make_shared<int>();

  std::function<void(Result<T>)> done() {
    return [this, alive = std::weak_ptr<int>(alive)](Result<T> r) {
      // Continuations run on the main thread, as this goes: nothing ends between.
      if (alive.expired()) return;
      ++calls;
      onMainThread = platform::isMainThread();
      result.emplace(std::move(r));
    };
  }
  const Result<T>& wait() {
    EXPECT_TRUE(testsupport::spinUntil([this] { return result.has_value(); }, kReplyBound)) << "no reply";
    if (!result) result.emplace(APIError{QStringLiteral("(no reply)")});
    return *result;
  }
};

std::string headerValue(const SeenRequest& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (QString::fromStdString(k).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) return v;
  return {};
}

}  // namespace

TEST(APIBase, SettingsInOrderOfPrecedence) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::optional<QString> serverURL;
    QString base;
  };
  const Case cases[] = {
      {{}, std::nullopt, "http://127.0.0.1:7790"},
      {{{"KESP_BOARD_PORT", ""}, {"VESK_BOARD_PORT", "7801"}}, std::nullopt, "http://127.0.0.1:7801"},
      {{{"GRAVINELS_BOARD_PORT", "+7802"}}, std::nullopt, "http://127.0.0.1:7802"},
      {{{"KESP_BOARD_PORT", "007803"}}, std::nullopt, "http://127.0.0.1:7803"},
      {{{"KESP_BOARD_PORT", "-5"}}, std::nullopt, "http://127.0.0.1:-5"},
      // A port that does not read as a whole number is passed over.
      {{{"KESP_BOARD_PORT", "abc"}, {"KESP_SERVER", "http://board.test:9/"}}, std::nullopt, "http://board.test:9"},
      {{{"KESP_BOARD_PORT", " 7801"}}, std::nullopt, "http://127.0.0.1:7790"},
      {{{"KESP_BOARD_PORT", "+"}}, std::nullopt, "http://127.0.0.1:7790"},
      {{{"KESP_BOARD_PORT", "99999999999999999999"}}, std::nullopt, "http://127.0.0.1:7790"},
      // Only one trailing "/" goes.
      {{{"VESK_SERVER", "http://board.test:9//"}}, std::nullopt, "http://board.test:9/"},
      {{{"KESP_SERVER", "http://env.test"}}, QString("http://stored.test"), "http://env.test"},
      {{}, QString("http://stored.test:5/"), "http://stored.test:5"},
      {{}, QString(""), ""},
  };
  for (const Case& c : cases) {
    BoardSettings s;
    for (const auto& [k, v] : c.env) s.env(k, v);
    if (c.serverURL) s.defaults().set(QStringLiteral("serverURL"), *c.serverURL);
    EXPECT_EQ(API::base(), c.base) << c.base.toStdString();
  }
}

TEST(APIBase, ServerURLOfAnotherTypeIsPassedOver) {
  BoardSettings s;
  s.defaults().set(QStringLiteral("serverURL"), 7790);
  EXPECT_EQ(API::base(), QStringLiteral("http://127.0.0.1:7790"));
}

TEST(APIUrl, QueryItemsFilteredSortedAndEncoded) {
  BoardSettings s;
  struct Case {
    QString path;
    API::Query query;
    std::optional<QString> url;
  };
  const Case cases[] = {
      {"/__notes/projects", {}, "http://127.0.0.1:7790/__notes/projects"},
      {"/__notes/projects",
       {{"url", QString("")}, {"app", QString("org.kde.kate")}, {"title", std::nullopt}},
       "http://127.0.0.1:7790/__notes/projects?app=org.kde.kate"},
      {"/x", {{"workflow", QString("1")}, {"ids", QString("12")}}, "http://127.0.0.1:7790/x?ids=12&workflow=1"},
      {"/x", {{"url", std::nullopt}}, "http://127.0.0.1:7790/x"},
      // A value can never add an item or end the query.
      {"/x", {{"title", QString("a&b=c +d#e%")}}, "http://127.0.0.1:7790/x?title=a%26b%3Dc%20%2Bd%23e%25"},
      // The path must already be an address path.
      {"/__notes/p/my app/list", {}, std::nullopt},
      {"/__notes/p/a%zz/list", {}, std::nullopt},
      // Dot segments would send the request elsewhere than its path says.
      {"/__notes/p/../list", {}, std::nullopt},
      {"/__notes/p/%2E%2E/list", {}, std::nullopt},
      {"/__notes/p/./list", {}, std::nullopt},
      {"/__notes/p/v1.2/list", {}, "http://127.0.0.1:7790/__notes/p/v1.2/list"},
  };
  for (const Case& c : cases) {
    const auto url = API::url(c.path, c.query);
    ASSERT_EQ(url.has_value(), c.url.has_value()) << c.path.toStdString();
    if (url) {
      EXPECT_EQ(url->toString(QUrl::FullyEncoded), *c.url);
    }
  }
}

TEST(APIUrl, ProjectIdsStayOneSegment) {
  BoardSettings s;
  const std::pair<QString, QString> cases[] = {
      {"my-app", "/__notes/p/my-app/list"},
      {"vesk-feedback", "/__notes/p/vesk-feedback/list"},
      {"a/b", "/__notes/p/a%2Fb/list"},
      {"a b", "/__notes/p/a%20b/list"},
      {"x?q=1#f", "/__notes/p/x%3Fq%3D1%23f/list"},
      {"%2F", "/__notes/p/%252F/list"},
      // Dots inside one encoded segment are no dot segment.
      {"a/../b", "/__notes/p/a%2F..%2Fb/list"},
  };
  for (const auto& [id, path] : cases) {
    EXPECT_EQ(API::projectPath(id, QStringLiteral("/list")), path);
    const auto url = API::url(API::projectPath(id, QStringLiteral("/list")));
    ASSERT_TRUE(url.has_value()) << id.toStdString();
    EXPECT_EQ(url->path(QUrl::FullyEncoded), path);
  }
  // An id of dots alone cannot be a segment of its own: no address.
  EXPECT_FALSE(API::url(API::projectPath(QStringLiteral(".."), QStringLiteral("/list"))).has_value());
}

TEST(APIReplyRules, OutcomesWithoutABoard) {
  struct Case {
    API::Outcome outcome;
    std::optional<QString> failure;  // nothing: success
  };
  const QString notFound = QStringLiteral("not found on the ostrevin server (/__notes/p/x/tags)");
  const Case cases[] = {
      {{QNetworkReply::ConnectionRefusedError, "Connection refused", {}, {}}, API::kNotRunning},
      {{QNetworkReply::HostNotFoundError, "no host", {}, {}}, API::kNotRunning},
      // A board that took the request and closed it runs, and may have done it.
      {{QNetworkReply::RemoteHostClosedError, "closed", {}, {}}, API::kClosedBeforeAnswer},
      // A board that took the request and let it time out is running.
      {{QNetworkReply::TimeoutError, "timed out", {}, {}}, API::kNoAnswerInTime},
      {{QNetworkReply::OperationCanceledError, "canceled", {}, {}}, API::kNoAnswerInTime},
      // A connection lost after the status line is still a lost connection.
      {{QNetworkReply::RemoteHostClosedError, "closed", 200, "{\"id\":"}, API::kClosedBeforeAnswer},
      // Other transport errors keep their own description.
      {{QNetworkReply::ProtocolUnknownError, "Protocol \"localhost\" is unknown", {}, {}},
       QString("Protocol \"localhost\" is unknown")},
      {{QNetworkReply::SslHandshakeFailedError, "handshake failed", {}, {}}, QString("handshake failed")},
      // Qt reports HTTP statuses as errors too; with a status they are no transport error.
      {{QNetworkReply::InternalServerError, "Internal", 500, R"({"error":"disk full"})"}, QString("disk full")},
      {{QNetworkReply::InternalServerError, "Internal", 500, R"({"ok":false})"}, std::nullopt},
      {{QNetworkReply::ContentNotFoundError, "Not found", 404, "<html>nope</html>"}, notFound},
      {{QNetworkReply::ContentNotFoundError, "Not found", 404, R"({"id":3})"}, std::nullopt},
      {{QNetworkReply::ProtocolInvalidOperationError, "Bad request", 400, ""},
       QString("bad answer from the server (HTTP 400)")},
      {{QNetworkReply::NoError, {}, 200, R"({"error":{"message":"x"}})"}, std::nullopt},
      {{QNetworkReply::NoError, {}, 200, R"({"error":7})"}, std::nullopt},
      {{QNetworkReply::NoError, {}, 200, R"({"error":""})"}, QString("")},
      {{QNetworkReply::NoError, {}, 200, ""}, QString("bad answer from the server (HTTP 200)")},
      {{QNetworkReply::NoError, {}, 200, "[1,2]"}, QString("bad answer from the server (HTTP 200)")},
      {{QNetworkReply::NoError, {}, 404, "[1,2]"}, notFound},
      {{QNetworkReply::NoError, {}, 200, "\"text\""}, QString("bad answer from the server (HTTP 200)")},
      {{QNetworkReply::NoError, {}, 201, "{broken"}, QString("bad answer from the server (HTTP 201)")},
      {{QNetworkReply::NoError, {}, std::nullopt, "plain"}, QString("bad answer from the server (HTTP 0)")},
  };
  for (const Case& c : cases) {
    const auto r = API::readReply(QStringLiteral("/__notes/p/x/tags"), c.outcome);
    const std::string what = c.outcome.body.toStdString() + " / " + c.outcome.errorText.toStdString();
    ASSERT_EQ(!r.ok(), c.failure.has_value()) << what;
    if (c.failure) {
      EXPECT_EQ(r.error().message, *c.failure) << what;
    }
  }
}

TEST(APICall, NothingListeningMeansTheBoardIsNotRunning) {
  BoardSettings s;
  s.env("KESP_BOARD_PORT", std::to_string(testsupport::freePort()).c_str());
  Awaited<QJsonObject> a;
  API::call(QStringLiteral("/__notes/projects"), a.done());
  EXPECT_EQ(a.calls, 0);  // never before the call returns
  const auto& r = a.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, QStringLiteral("the board is not running: see Board in the ◎ menu"));
  EXPECT_TRUE(a.onMainThread);
  EXPECT_EQ(a.calls, 1);
}

TEST(APICall, RepliesByStatusAndBody) {
  struct Case {
    CannedReply reply;
    std::optional<QString> failure;
  };
  const Case cases[] = {
      {{500, "application/json", R"({"error":"project is archived"})"}, QString("project is archived")},
      {{500, "application/json", R"({"ok":false})"}, std::nullopt},
      {{200, "application/json", "[1,2,3]"}, QString("bad answer from the server (HTTP 200)")},
      {{200, "application/json", ""}, QString("bad answer from the server (HTTP 200)")},
      {{404, "text/html", "<html><body>Not Found</body></html>"},
       QString("not found on the ostrevin server (/__notes/p/x/export)")},
      {{401, "text/plain", "no"}, QString("bad answer from the server (HTTP 401)")},
  };
  for (const Case& c : cases) {
    CannedBoard board(c.reply);
    Awaited<QJsonObject> a;
    API::call(QStringLiteral("/__notes/p/x/export"), a.done());
    const auto& r = a.wait();
    ASSERT_EQ(!r.ok(), c.failure.has_value()) << c.reply.body;
    if (c.failure) {
      EXPECT_EQ(r.error().message, *c.failure);
    }
    EXPECT_TRUE(a.onMainThread);
    ASSERT_EQ(board.server.requests().size(), 1u);
    EXPECT_EQ(board.server.requests()[0].method, "GET");
  }
}

TEST(APICall, AnUnformableAddressFailsAtOnceAndSendsNothing) {
  CannedBoard board({200, "application/json", "{}"});
  Awaited<QJsonObject> a;
  API::call(QStringLiteral("/__notes/p/my app/list"), a.done());
  ASSERT_EQ(a.calls, 1);  // before the call returned
  ASSERT_FALSE(a.result->ok());
  EXPECT_EQ(a.result->error().message, QStringLiteral("bad server url ") + board.server.base());
  EXPECT_TRUE(board.server.requests().empty());
}

TEST(APICall, PostSendsJsonAndWaitsAtLeastItsFloor) {
  BoardSettings s;
  LoopbackServer slowish([](const SeenRequest&) {
    std::this_thread::sleep_for(300ms);
    return CannedReply{200, "application/json", R"({"id":42})"};
  });
  s.env("KESP_BOARD_PORT", std::to_string(slowish.port()).c_str());
  Awaited<QJsonObject> a;
  // A short time-out for a POST is raised to the floor: a slow board still answers.
  API::call(QStringLiteral("/__notes/p/demo/"), {}, QJsonObject{{"text", "Button is off by 2px"}}, 1ms, a.done());
  const auto& r = a.wait();
  ASSERT_TRUE(r.ok()) << r.error().message.toStdString();
  EXPECT_EQ(r.value().value("id").toInt(), 42);
  const auto seen = slowish.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/__notes/p/demo/");
  EXPECT_EQ(headerValue(seen[0], "content-type"), "application/json");
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(seen[0].body)).object(),
            (QJsonObject{{"text", "Button is off by 2px"}}));
}

// A board that took the request is running: a time-out says it did not
// answer in time, since it may still do what was asked.
TEST(APICall, ASilentBoardTimesOutAsNotAnsweringInTime) {
  BoardSettings s;
  LoopbackServer slow([](const SeenRequest&) {
    std::this_thread::sleep_for(1000ms);
    return CannedReply{200, "application/json", "{}"};
  });
  s.env("KESP_BOARD_PORT", std::to_string(slow.port()).c_str());
  Awaited<QJsonObject> a;
  API::call(QStringLiteral("/__notes/projects"), {}, std::nullopt, 200ms, a.done());
  const auto& r = a.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, API::kNoAnswerInTime);
}

TEST(APICall, EveryCallEndsInExactlyOneContinuation) {
  CannedBoard board({200, "application/json", R"({"ok":true})"});
  std::vector<int> calls(5, 0);
  for (int i = 0; i < 5; ++i)
    API::call(QStringLiteral("/__notes/stats"), [&calls, i](const Result<QJsonObject>&) { ++calls[i]; });
  ASSERT_TRUE(testsupport::spinUntil([&] { return std::count(calls.begin(), calls.end(), 1) == 5; }, kReplyBound));
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, std::vector<int>(5, 1));
  EXPECT_EQ(board.server.requests().size(), 5u);
}

TEST(APIProjects, SendsOnlyPresentItemsSortedAndReadsTheList) {
  CannedBoard board({200, "application/json", R"({
    "projects": [
      {"id": "web-shop", "name": "Web shop", "open": 3, "review": 1, "suggested": 2, "tags": ["ui", "copy"]},
      {"name": "no id"},
      {"id": 7, "name": "numeric id"},
      {"id": "bare", "open": "3", "review": 1.5, "tags": ["ok", 4]},
      {"id": "empty-tags", "tags": []}
    ],
    "guess": "web-shop"
  })"});
  Awaited<API::ProjectList> a;
  API::projects({.url = QString(""), .app = QString("org.mozilla.firefox"), .title = QString("Cart & checkout")},
                a.done());
  const auto& r = a.wait();
  ASSERT_TRUE(r.ok()) << r.error().message.toStdString();
  const auto seen = board.server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/__notes/projects?app=org.mozilla.firefox&title=Cart%20%26%20checkout");

  const auto& list = r.value();
  EXPECT_EQ(list.guess, QStringLiteral("web-shop"));
  ASSERT_EQ(list.projects.size(), 3u);
  EXPECT_EQ(list.projects[0], (Project{"web-shop", "Web shop", 3, 1, 2, QStringList{"ui", "copy"}}));
  EXPECT_EQ(list.projects[1], (Project{"bare", "bare", 0, 0, 0, std::nullopt}));
  EXPECT_EQ(list.projects[2], (Project{"empty-tags", "empty-tags", 0, 0, 0, QStringList{}}));
}

TEST(APIProjects, NoArgumentsSendNoQueryAndOddRepliesReadEmpty) {
  CannedBoard board({200, "application/json", R"({"projects": {"id": "x"}, "guess": 5})"});
  Awaited<API::ProjectList> a;
  API::projects({}, a.done());
  const auto& r = a.wait();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().projects.empty());
  EXPECT_EQ(r.value().guess, std::nullopt);
  EXPECT_EQ(board.server.requests().at(0).target, "/__notes/projects");
}

// A list is read only when every entry is an object: one stray entry leaves
// nothing to offer rather than a list with a gap the board never meant.
TEST(APIReaders, ListsMustHoldOnlyObjects) {
  struct Case {
    const char* reply;
    std::size_t projects;
    std::size_t notes;
  };
  const Case cases[] = {
      {R"({"projects":[{"id":"a"},{"id":"b"}],"notes":[{"id":1},{"id":2}]})", 2, 2},
      {R"({"projects":[{"id":"a"},"not an object"],"notes":[{"id":1},7]})", 0, 0},
      {R"({"projects":[{"id":"a"},null],"notes":[{"id":1},[{"id":2}]]})", 0, 0},
      // Objects that cannot become a record are skipped, the others stay.
      {R"({"projects":[{"id":"a"},{"name":"no id"}],"notes":[{"id":1},{"id":"2"}]})", 1, 1},
      {R"({"projects":{"id":"a"},"notes":{"id":1}})", 0, 0},
      {R"({"projects":[],"notes":[]})", 0, 0},
  };
  for (const Case& c : cases) {
    const QJsonObject reply = QJsonDocument::fromJson(c.reply).object();
    EXPECT_EQ(API::readProjects(reply).projects.size(), c.projects) << c.reply;
    EXPECT_EQ(API::readRecentNotes(reply).size(), c.notes) << c.reply;
  }
}

TEST(APIRecentNotes, AsksForOpenKespsAndOffersThemNewestFirst) {
  CannedBoard board({200, "application/json", R"({"notes": [
    {"id": 3, "title": "  Logo blurry \n", "status": "backlog"},
    {"id": 12, "title": "   ", "text": "\nsecond line"},
    {"id": 7, "text": "  Padded first line  \nmore\nlines", "status": 5},
    {"id": "9", "title": "text id"},
    {"title": "no id"},
    {"id": 7.9, "title": "same number, later"},
    {"id": 5, "text": "One line only"},
    {"id": 4}
  ]})"});
  Awaited<std::vector<RecentNote>> a;
  API::recentNotes(QStringLiteral("web/shop"), a.done());
  const auto& r = a.wait();
  ASSERT_TRUE(r.ok()) << r.error().message.toStdString();
  const std::vector<RecentNote> expected{
      {12, "Untitled", "todo"},
      {7, "Padded first line", "todo"},
      {7, "same number, later", "todo"},
      {5, "One line only", "todo"},
      {4, "Untitled", "todo"},
      {3, "Logo blurry", "backlog"},
  };
  EXPECT_EQ(r.value(), expected);
  // The id stays one path segment.
  EXPECT_EQ(board.server.requests().at(0).target, "/__notes/p/web%2Fshop/list?q=status%3Aopen%2Cbacklog%2Creview");
}

TEST(APIRecentNotes, NotesThatAreNoListReadAsNone) {
  CannedBoard board({200, "application/json", R"({"notes": "none"})"});
  Awaited<std::vector<RecentNote>> a;
  API::recentNotes(QStringLiteral("demo"), a.done());
  const auto& r = a.wait();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().empty());
}

TEST(APISetTags, PostsTheWholeListAndReadsTheBoardsList) {
  struct Case {
    CannedReply reply;
    std::optional<QStringList> tags;
    std::optional<QString> failure;
  };
  const Case cases[] = {
      {{200, "application/json", R"({"tags":["copy","ui"]})"}, QStringList{"copy", "ui"}, std::nullopt},
      {{200, "application/json", R"({"ok":true})"}, std::nullopt, API::kNoTagLists},
      {{200, "application/json", R"({"tags":["ui",3]})"}, std::nullopt, API::kNoTagLists},
      {{404, "text/html", "<html>Not Found</html>"}, std::nullopt,
       QString("not found on the ostrevin server (/__notes/p/x/tags)")},
      {{400, "application/json", R"({"error":"too many tags"})"}, std::nullopt, QString("too many tags")},
  };
  for (const Case& c : cases) {
    CannedBoard board(c.reply);
    Awaited<QStringList> a;
    API::setTags(QStringLiteral("x"), {"ui", "copy"}, a.done());
    const auto& r = a.wait();
    ASSERT_EQ(!r.ok(), c.failure.has_value()) << c.reply.body;
    if (c.failure) {
      EXPECT_EQ(r.error().message, *c.failure);
    }
    if (c.tags) {
      EXPECT_EQ(r.value(), *c.tags);
    }
    const auto seen = board.server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(seen[0].body)).object(),
              (QJsonObject{{"tags", QJsonArray{"ui", "copy"}}}));
  }
}

// The bytes of a reply, gathered on the client thread in pieces when long:
// whole and in order, with its status, and marked only when large.
TEST(APICallBytes, TheBodyArrivesWholeAndMarkedWhenLarge) {
  std::string large;
  large.reserve(1100 * 1024);
  for (int i = 0; large.size() < 1100 * 1024; ++i) large += std::to_string(i) + ',';
  struct Case {
    CannedReply reply;
    bool marked;
  };
  const Case cases[] = {
      {{200, "application/json", R"({"notes":[]})"}, false},
      {{404, "text/plain", "no such project"}, false},
      // Of a type the loopback server sends as it is: to a client that takes
      // "br", as the network manager does, it compresses JSON first, which
      // for a megabyte took seconds on a busy machine. The board never does.
      {{200, "application/octet-stream", large}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.status);
    CannedBoard board(c.reply);
    // Shared with the call, so that a reply the test stopped waiting for
    // lands here and not in the frame of a case that has ended.
    struct Got {
      std::optional<API::Outcome> outcome;
      bool onMain = false;
    };
    auto got = std::make_shared<Got>();
    API::callBytes(QStringLiteral("/__notes/p/x/list"), {}, 10s, [got](API::Outcome o) {
      got->onMain = platform::isMainThread();
      got->outcome = std::move(o);
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return got->outcome.has_value(); }, kReplyBound)) << "no reply";
    EXPECT_TRUE(got->onMain);
    const API::Outcome& o = *got->outcome;
    EXPECT_EQ(o.httpStatus, c.reply.status);
    EXPECT_EQ(o.body.size(), static_cast<qsizetype>(c.reply.body.size()));
    EXPECT_TRUE(o.body == QByteArray::fromStdString(c.reply.body));
    EXPECT_EQ(o.mark != nullptr, c.marked);
  }
}
