// The service under attack, on both engines: input that must be refused or
// kept apart, limits that must hold, and failures that must say what they
// are.

#include "SyncTestSupport.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <QJsonArray>

#include <algorithm>
#include <filesystem>
#include <thread>

using namespace synctest;
namespace fs = std::filesystem;

namespace {

constexpr auto kReplyTimeout = 60s;
constexpr auto kStateTimeout = 60s;
constexpr std::size_t kMiB = 1024 * 1024;

class SyncHardening : public ::testing::TestWithParam<std::string> {};

// The status line's code of a raw HTTP reply, or 0.
int statusOf(const std::string& reply) {
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
  return std::atoi(reply.substr(9, 3).c_str());
}

bool hasHead(const std::string& received) { return received.find("\r\n\r\n") != std::string::npos; }

// Regular files in a folder, or in the two-digit folders of a file store.
std::size_t filesIn(const std::string& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file(ec)) ++n;
  return n;
}

std::size_t keptFiles(const std::string& store) {
  std::error_code ec;
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(store, ec))
    if (e.is_directory(ec) && e.path().filename().string().size() == 2) n += filesIn(e.path().string());
  return n;
}

bool waitFor(const std::function<bool()>& state) {
  const auto deadline = std::chrono::steady_clock::now() + kStateTimeout;
  while (!state()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

QJsonObject create(const std::string& id, double number) {
  return QJsonObject{{"id", q(id)},
                     {"kesp", q("k-" + id)},
                     {"op", "create"},
                     {"data", QJsonObject{{"number", number}, {"origin", "box"}}}};
}

}  // namespace

TEST_P(SyncHardening, FilesUpTo64MiBUploadAndLargerOnesGet413) {
  Harness h(GetParam());
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  for (const std::size_t size : {5 * kMiB, 63 * kMiB}) {
    SCOPED_TRACE(size);
    std::string bytes(size, 'b');
    bytes[0] = static_cast<char>(size & 0xff);
    const std::string hash = sha256(bytes);
    const Reply up = h.put("/projects/" + project + "/files/" + hash, bytes, ann);
    ASSERT_EQ(up.status, 200) << up.body;
    const Reply down = h.call("GET", "/projects/" + project + "/files/" + hash, {}, ann);
    ASSERT_EQ(down.status, 200);
    EXPECT_EQ(sha256(down.body), hash);
  }
  const std::string tooLarge(65 * kMiB, 't');
  EXPECT_EQ(h.put("/projects/" + project + "/files/" + sha256(tooLarge), tooLarge, ann).status, 413);
}

TEST_P(SyncHardening, UploadsAreJudgedByTheirHeadAndStreamedToDisk) {
  Harness h(GetParam());
  const std::string ann = h.signIn("ann@example.org");
  const std::string eve = h.signIn("eve@example.org");
  const std::string project = h.createProject(ann);
  const std::string hash = sha256("never sent");
  const std::string put = "PUT /projects/" + project + "/files/" + hash + " HTTP/1.1\r\nHost: sync\r\n";
  // A chunked body whose end never comes: the refusal comes from the head.
  struct Case {
    const char* who;
    std::string head;
    int status;
  };
  const Case cases[] = {
      {"nobody signed in", put + "Transfer-Encoding: chunked\r\n\r\n", 401},
      {"someone outside the project", put + "Authorization: Bearer " + eve + "\r\nTransfer-Encoding: chunked\r\n\r\n",
       404},
      {"a path that only holds /files/", "PUT /x/files/y HTTP/1.1\r\nHost: sync\r\nContent-Length: 2097152\r\n\r\n",
       413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    RawConnection raw(h.port());
    ASSERT_TRUE(raw.send(c.head + "100000\r\n" + std::string(64 * 1024, 'x')));
    EXPECT_EQ(statusOf(raw.readUntil(hasHead, kReplyTimeout)), c.status);
  }

  // An allowed upload is told to go on, and goes to a file as it
  // arrives, not into memory.
  const std::string bytes(4 * kMiB, 'u');
  RawConnection raw(h.port());
  ASSERT_TRUE(raw.send("PUT /projects/" + project + "/files/" + sha256(bytes) +
                       " HTTP/1.1\r\nHost: sync\r\nAuthorization: Bearer " + ann + "\r\nContent-Length: " +
                       std::to_string(bytes.size()) + "\r\nExpect: 100-continue\r\n\r\n"));
  const std::string goOn = raw.readUntil(hasHead, kReplyTimeout);
  EXPECT_EQ(statusOf(goOn), 100);
  ASSERT_TRUE(raw.send(bytes.substr(0, 2 * kMiB)));
  const std::string incoming = h.filesDir() + "/incoming";
  EXPECT_TRUE(waitFor([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(incoming, ec))
      if (e.file_size(ec) >= kMiB) return true;
    return false;
  }));
  ASSERT_TRUE(raw.send(bytes.substr(2 * kMiB)));
  const auto secondHead = [&](const std::string& r) { return hasHead(r.substr(goOn.size())); };
  EXPECT_EQ(statusOf(raw.readUntil(secondHead, kReplyTimeout).substr(goOn.size())), 200);
  EXPECT_EQ(filesIn(incoming), 0u);
}

TEST_P(SyncHardening, NamesRefuseControlCharactersAndInvitesAreRateLimited) {
  Harness h(GetParam(), [](ostsync::SyncConfig& c) {
    c.invitesPerProject = 3;
    c.invitesPerAccount = 4;
  });
  const std::string ann = h.signIn("ann@example.org");
  for (const char* name : {"Line\r\nBreak", "Only\nfeed", "Bell\x07", "Next\xc2\x85line", "Sep\xe2\x80\xa8rator"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(h.call("POST", "/projects", QJsonObject{{"name", QString::fromUtf8(name)}}, ann).status, 400);
    EXPECT_EQ(h.call("POST", "/me", QJsonObject{{"name", QString::fromUtf8(name)}}, ann).status, 400);
  }
  const std::string first = h.createProject(ann, "Kasse \xe2\x80\x94 Z\xc3\xbcrich");
  const std::string second = h.createProject(ann, "Second");
  const auto invite = [&](const std::string& project, const std::string& email) {
    return h.call("POST", "/projects/" + project + "/invite", QJsonObject{{"email", q(email)}}, ann).status;
  };
  for (const char* email : {"a@example.org", "b@example.org", "c@example.org"}) EXPECT_EQ(invite(first, email), 200);
  EXPECT_EQ(invite(first, "d@example.org"), 429);    // the project's invites
  EXPECT_EQ(invite(second, "e@example.org"), 200);
  EXPECT_EQ(invite(second, "f@example.org"), 429);   // the account's invites
  EXPECT_EQ(h.mailbox().count(), 1u + 4u);           // the sign-in, and the invites sent
  h.advance(61min);
  EXPECT_EQ(invite(second, "f@example.org"), 200);
}

TEST_P(SyncHardening, BehindAProxyTheClientIsItsLastForwardedAddress) {
  Harness h(
      GetParam(), [](ostsync::SyncConfig& c) { c.signInsPerPeer = 2; }, 4,
      [](ostsync::HttpOptions& o) { o.behindProxy = true; });
  httplib::Client client("127.0.0.1", h.port());
  client.set_read_timeout(30, 0);
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) {
    // The client's own line first, with a new address each time; the
    // proxy adds its own line.
    httplib::Headers headers;
    headers.emplace("X-Forwarded-For", "198.51.100." + std::to_string(i));
    headers.emplace("X-Forwarded-For", "203.0.113.7");
    const auto r = client.Post("/auth/start", headers, "{\"email\":\"p" + std::to_string(i) + "@example.org\"}",
                               "application/json");
    statuses.push_back(r ? r->status : -1);
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 429}));
}

TEST_P(SyncHardening, TextThatIsNotUtf8OrHoldsANulIsRefused) {
  Harness h(GetParam());
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  const std::string p = "/projects/" + project;
  struct Case {
    const char* what;
    std::string method, path;
    QJsonObject body;
  };
  const QJsonObject nulId{{"changes", QJsonArray{QJsonObject{{"id", QString("a") + QChar(0) + "b"},
                                                             {"kesp", "k1"},
                                                             {"op", "add"}}}}};
  const Case cases[] = {
      {"a path not UTF-8", "GET", "/projects/%FF%FE", {}},
      {"a query not UTF-8", "GET", p + "/pull?after=0&kesp=%C3%28", {}},
      {"an overlong form", "GET", p + "/pull?after=0&kesp=%C0%AF", {}},
      {"a NUL in a query", "GET", p + "/pull?after=0&kesp=a%00b", {}},
      {"a NUL in a change id", "POST", p + "/push", nulId},
      {"a NUL in an e-mail address", "POST", p + "/invite", QJsonObject{{"email", QString("x") + QChar(0) + "@e.org"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = h.call(c.method, c.path, c.body, ann);
    EXPECT_EQ(r.status, 400) << r.body;
  }
  // The project is as it was.
  EXPECT_TRUE(h.call("GET", p + "/pull?after=0", {}, ann).json.value("changes").toArray().isEmpty());
}

TEST_P(SyncHardening, ConcurrentUploadsStayWithinTheCapAndLeaveNothingUncharged) {
  constexpr int kUploads = 12;
  Harness h(GetParam(), [](ostsync::SyncConfig& c) { c.accountCap = 1000; }, 8);
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  std::vector<int> statuses(kUploads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUploads; ++i) {
    threads.emplace_back([&, i] {
      const std::string bytes(300, static_cast<char>('a' + i));
      statuses[static_cast<std::size_t>(i)] = h.put("/projects/" + project + "/files/" + sha256(bytes), bytes, ann).status;
    });
  }
  for (std::thread& t : threads) t.join();
  const auto stored = static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), 200));
  EXPECT_EQ(stored, 3u);
  EXPECT_EQ(static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), 507)), kUploads - stored);
  EXPECT_LE(h.call("GET", "/me", {}, ann).json.value("storage").toObject().value("used").toInteger(), 1000);
  // Every kept file is charged; no upload is left behind.
  long long rows = 0;
  h.db().read([&](ostsync::DbConnection& c) { rows = c.query("SELECT COUNT(*) FROM files").integer(0, 0); });
  EXPECT_EQ(keptFiles(h.filesDir()), stored);
  EXPECT_EQ(static_cast<std::size_t>(rows), stored);
  EXPECT_EQ(filesIn(h.filesDir() + "/incoming"), 0u);
}

TEST_P(SyncHardening, NoAccountUsesUpAProjectsKespNumbers) {
  Harness h(GetParam(), [](ostsync::SyncConfig& c) { c.numbersPerAccountDay = 3000; });
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  const std::string tia = h.addMember(project, ann, "tia@example.org", "tester");
  const std::string p = "/projects/" + project;
  const auto reserve = [&](const std::string& token) {
    return h.call("POST", p + "/numbers", QJsonObject{{"count", 1000}, {"device", "box"}}, token).status;
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reserve(tia), 200);
  EXPECT_EQ(reserve(tia), 429);
  EXPECT_EQ(reserve(ann), 200);  // another account is not held back

  // Numbers far above all given out skip the rest of the budget only.
  const std::string bo = h.addMember(project, ann, "bo@example.org", "tester");
  QJsonArray leaps;
  for (int i = 0; i < 50; ++i) leaps.append(create("leap" + std::to_string(i), 4000 + (i + 1) * 99999.0));
  const Reply r = h.call("POST", p + "/push", QJsonObject{{"changes", leaps}}, bo);
  ASSERT_EQ(r.status, 200) << r.body;
  long long highest = 0;
  for (const QJsonValue& v : r.json.value("accepted").toArray())
    highest = std::max(highest, static_cast<long long>(v.toObject().value("number").toInteger()));
  EXPECT_LE(highest, 4000 + 3000 + 50);
  // A small step above stays the board's own number.
  const Reply small = h.call("POST", p + "/push", QJsonObject{{"changes", QJsonArray{create("step", highest + 10.0)}}}, ann);
  EXPECT_EQ(small.json.value("accepted").toArray().at(0).toObject().value("number").toInteger(), highest + 10);
  // A day later the budget is whole again.
  h.advance(std::chrono::hours(25));
  EXPECT_EQ(reserve(tia), 200);
}

TEST_P(SyncHardening, OnlyOwnersAndMembersTakeAProjectOver) {
  Harness h(GetParam());
  const std::string ann = h.signIn("ann@example.org");
  const std::string feedback = h.createProject(ann, "Feedback");
  const std::string team = h.createProject(ann, "Team");
  h.db().transaction([&](ostsync::DbConnection& c) {
    c.query("UPDATE projects SET feedback = 1 WHERE id = $1", {feedback});
  });
  const std::string tia = h.addMember(feedback, ann, "tia@example.org", "tester");
  const std::string rex = h.addMember(feedback, ann, "rex@example.org", "reporter");
  h.addMember(team, ann, "tia@example.org", "tester");
  const std::string dan = h.addMember(team, ann, "dan@example.org", "member");
  ASSERT_EQ(h.call("DELETE", "/account", {}, ann).status, 200);
  // The feedback project had only a tester and a reporter: it went.
  EXPECT_EQ(h.call("GET", "/projects/" + feedback, {}, tia).status, 404);
  EXPECT_EQ(h.call("GET", "/projects/" + feedback, {}, rex).status, 404);
  EXPECT_FALSE(h.call("GET", "/me", {}, tia).json.value("admin").toBool());
  // The team project went to its member, though the tester joined first.
  EXPECT_EQ(h.call("GET", "/projects/" + team, {}, dan).json.value("role").toString(), "owner");
  EXPECT_EQ(h.call("GET", "/projects/" + team, {}, tia).json.value("role").toString(), "tester");
}

TEST_P(SyncHardening, MalformedRequestsGet400) {
  Harness h(GetParam());
  for (const char* request : {"GARBAGE\r\n\r\n", "GET /me HTTP/1.1\r\nContent-Length: many\r\n\r\n",
                              "POST /me HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(statusOf(h.raw(request, kReplyTimeout)), 400);
  }
}

TEST_P(SyncHardening, AFullDiskIsSaidToBeFull) {
  if (GetParam() != "Sqlite") GTEST_SKIP() << "the cluster's disk cannot be filled from a test";
  // One connection, which the database may not grow past its present size.
  Harness h(GetParam(), {}, 1);
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  h.db().plain([](ostsync::DbConnection& c) {
    const long long pages = c.query("PRAGMA page_count").integer(0, 0);
    c.query("PRAGMA max_page_count = " + std::to_string(pages + 1));
  });
  QJsonArray changes;
  for (int i = 0; i < 200; ++i)
    changes.append(QJsonObject{{"id", QString::number(i)},
                               {"kesp", "k"},
                               {"op", "add"},
                               {"data", QJsonObject{{"text", QString(2000, QChar('x'))}}}});
  const Reply r = h.call("POST", "/projects/" + project + "/push", QJsonObject{{"changes", changes}}, ann);
  EXPECT_EQ(r.status, 507) << r.body;
  EXPECT_EQ(r.json.value("error").toString(), "the sync service's storage is full");
}

INSTANTIATE_TEST_SUITE_P(Engines, SyncHardening, ::testing::Values("Sqlite", "Postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
