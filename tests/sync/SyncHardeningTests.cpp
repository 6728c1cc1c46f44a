// The service under attack, on both engines: input that must be refused or
// kept apart, limits that must hold, and failures that must say what they
// are.

#include "SyncTestSupport.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <QJsonArray>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace synctest;
namespace fs = std::filesystem;

namespace {

// Bounds each wait for a raw reply. It is generous because it is the limit for a loaded machine
// and no measure of speed: a test that passes returns as soon as its bytes arrive.
constexpr auto kReplyTimeout = 60s;
constexpr auto kStateTimeout = 60s;
constexpr std::size_t kMiB = 1024 * 1024;

// The parameter is the engine's name, "Sqlite" or "Postgres", given by the instantiation at the
// end of the file. Each test hands it to its own Harness, so one body runs once against each
// engine.
class SyncHardening : public ::testing::TestWithParam<std::string> {};

// The status line's code of a raw HTTP reply, or 0.
int statusOf(const std::string& reply) {
  // "HTTP/1.1 " is 9 characters, so the code's three digits sit at 9 to 11 and a usable reply has
  // at least 12. An empty or cut reply gives 0, which fails the caller's comparison instead of
  // throwing from substr.
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
  return std::atoi(reply.substr(9, 3).c_str());
}

// The blank line that ends a reply's head. It is passed to readUntil as the condition to stop at,
// and an interim 100 reply satisfies it too, so a test that expects a final answer after one has
// to look past the first head.
bool hasHead(const std::string& received) { return received.find("\r\n\r\n") != std::string::npos; }

// Regular files in a folder, or in the two-digit folders of a file store.
std::size_t filesIn(const std::string& folder) {
  // With the error_code form a folder that does not exist gives an empty iteration and no
  // exception, so the count is 0. A check for no files left in "incoming" therefore also holds
  // where that folder was never made.
  std::error_code ec;
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file(ec)) ++n;
  return n;
}

std::size_t keptFiles(const std::string& store) {
  std::error_code ec;
  std::size_t n = 0;
  // A two-character name is what marks a folder of kept files. "incoming", where uploads arrive,
  // has eight and is left out, so an unfinished upload is not counted as kept.
  for (const auto& e : fs::directory_iterator(store, ec))
    if (e.is_directory(ec) && e.path().filename().string().size() == 2) n += filesIn(e.path().string());
  return n;
}

// Polls for a state that another thread brings about. The state is asked before the deadline is
// looked at, so it is tried at least once, and false means the time ran out. The deadline cannot
// interrupt a state function that itself blocks, such as one that makes a call to the service.
bool waitFor(const std::function<bool()>& state) {
  const auto deadline = std::chrono::steady_clock::now() + kStateTimeout;
  while (!state()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A create whose number the client proposes. It is a double as JSON numbers are, which holds whole
// numbers of this size exactly, and the kesp's name follows from the id, so distinct ids give
// distinct kesps.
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
    // Both sizes are multiples of 256, so this byte is 0 and each body begins with a NUL. The
    // round trip thus also covers content that would be cut short if it were handled as a C
    // string.
    bytes[0] = static_cast<char>(size & 0xff);
    const std::string hash = sha256(bytes);
    // The hash in the path is that of the content. Hashing the download again and comparing it
    // with the same value checks the full 5 or 63 MiB without printing them when they differ.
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
  // The head is left open: no blank line yet, so that each case can add its own headers and end
  // it.
  const std::string put = "PUT /projects/" + project + "/files/" + hash + " HTTP/1.1\r\nHost: sync\r\n";
  // A chunked body whose end never comes: the refusal comes from the head.
  struct Case {
    const char* who;
    std::string head;
    int status;
  };
  // The last case declares 2 MiB, far below what an upload may hold, and is still refused as too
  // large. The larger limit therefore belongs to the real upload path, not to whatever path has
  // /files/ in it.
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
    // For the chunked cases "100000" is a hexadecimal chunk size, 1 MiB, of which 64 KiB follow.
    // The chunk stays unfinished, so a service that waited for the body before judging would run
    // into the reply timeout.
    ASSERT_TRUE(raw.send(c.head + "100000\r\n" + std::string(64 * 1024, 'x')));
    EXPECT_EQ(statusOf(raw.readUntil(hasHead, kReplyTimeout)), c.status);
  }

  // An allowed upload is told to go on, and goes to a file as it
  // arrives, not into memory.
  const std::string bytes(4 * kMiB, 'u');
  RawConnection raw(h.port());
  // The Expect header makes the client wait for the service's word before it sends the body. The
  // 100 shows that the head alone was enough to accept the upload.
  ASSERT_TRUE(raw.send("PUT /projects/" + project + "/files/" + sha256(bytes) +
                       " HTTP/1.1\r\nHost: sync\r\nAuthorization: Bearer " + ann + "\r\nContent-Length: " +
                       std::to_string(bytes.size()) + "\r\nExpect: 100-continue\r\n\r\n"));
  const std::string goOn = raw.readUntil(hasHead, kReplyTimeout);
  EXPECT_EQ(statusOf(goOn), 100);
  // Half is held back on purpose. The upload cannot finish, so its file has to be in "incoming"
  // while the test looks, and finding at least 1 MiB there shows that the bytes went to disk
  // before the request was complete.
  ASSERT_TRUE(raw.send(bytes.substr(0, 2 * kMiB)));
  const std::string incoming = h.filesDir() + "/incoming";
  EXPECT_TRUE(waitFor([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(incoming, ec))
      if (e.file_size(ec) >= kMiB) return true;
    return false;
  }));
  ASSERT_TRUE(raw.send(bytes.substr(2 * kMiB)));
  // readUntil hands back what the connection has received from its start, the 100 reply included.
  // Cutting off the length of goOn keeps the condition from being met by that first head, and the
  // same cut is made again to read the final status.
  const auto secondHead = [&](const std::string& r) { return hasHead(r.substr(goOn.size())); };
  EXPECT_EQ(statusOf(raw.readUntil(secondHead, kReplyTimeout).substr(goOn.size())), 200);
  // Once the upload is answered, its file has left "incoming".
  EXPECT_EQ(filesIn(incoming), 0u);
}

TEST_P(SyncHardening, NamesRefuseControlCharactersAndInvitesAreRateLimited) {
  Harness h(GetParam(), [](ostsync::SyncConfig& c) {
    c.invitesPerProject = 3;
    c.invitesPerAccount = 4;
  });
  const std::string ann = h.signIn("ann@example.org");
  // Besides the ASCII controls, the list holds U+0085 (next line) and U+2028 (line separator),
  // written as their UTF-8 bytes. They break lines too, but a check for bytes below 0x20 would let
  // them through.
  for (const char* name : {"Line\r\nBreak", "Only\nfeed", "Bell\x07", "Next\xc2\x85line", "Sep\xe2\x80\xa8rator"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(h.call("POST", "/projects", QJsonObject{{"name", QString::fromUtf8(name)}}, ann).status, 400);
    EXPECT_EQ(h.call("POST", "/me", QJsonObject{{"name", QString::fromUtf8(name)}}, ann).status, 400);
  }
  // The counterpart to the refusals: a dash and an umlaut lie outside ASCII as well and must be
  // accepted, so the rule cannot simply be ASCII alone.
  const std::string first = h.createProject(ann, "Kasse \xe2\x80\x94 Z\xc3\xbcrich");
  const std::string second = h.createProject(ann, "Second");
  const auto invite = [&](const std::string& project, const std::string& email) {
    return h.call("POST", "/projects/" + project + "/invite", QJsonObject{{"email", q(email)}}, ann).status;
  };
  // These three fill the first project's limit and leave the account one of its four. The refused
  // fourth below must not use that one up, or the second project's first invite would get 429 too.
  for (const char* email : {"a@example.org", "b@example.org", "c@example.org"}) EXPECT_EQ(invite(first, email), 200);
  EXPECT_EQ(invite(first, "d@example.org"), 429);    // the project's invites
  EXPECT_EQ(invite(second, "e@example.org"), 200);
  EXPECT_EQ(invite(second, "f@example.org"), 429);   // the account's invites
  EXPECT_EQ(h.mailbox().count(), 1u + 4u);           // the sign-in, and the invites sent
  // The harness's clock is moved, so nothing waits. After 61 minutes the address that was refused
  // on account of the limit is accepted.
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
    // httplib's Headers is a multimap that keeps equal names in the order they were added, so the
    // request carries two X-Forwarded-For lines with the proxy's last.
    headers.emplace("X-Forwarded-For", "198.51.100." + std::to_string(i));
    headers.emplace("X-Forwarded-For", "203.0.113.7");
    const auto r = client.Post("/auth/start", headers, "{\"email\":\"p" + std::to_string(i) + "@example.org\"}",
                               "application/json");
    statuses.push_back(r ? r->status : -1);
  }
  // The three requests differ in e-mail address and in the client's own line, and share the
  // proxy's address alone. With two sign-ins allowed per peer, the third is refused only if that
  // last address is the one counted; counting the first line would give 200 three times.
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
  // QChar(0) puts the NUL into the string as a character of its own. Written inside a literal it
  // would end the text there, and the id would arrive as a plain "a".
  const QJsonObject nulId{{"changes", QJsonArray{QJsonObject{{"id", QString("a") + QChar(0) + "b"},
                                                             {"kesp", "k1"},
                                                             {"op", "add"}}}}};
  // %C3%28 is a lead byte followed by one that cannot continue it. %C0%AF spells "/" in two bytes
  // where UTF-8 allows one, so a lenient decoder would accept it and see a slash.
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
  // Three files of 300 bytes make 900 and fit in 1000; a fourth would make 1200. So exactly three
  // of the twelve may be stored, whichever come first, and the other nine get 507.
  Harness h(GetParam(), [](ostsync::SyncConfig& c) { c.accountCap = 1000; }, 8);
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  std::vector<int> statuses(kUploads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUploads; ++i) {
    // i is captured by value because the loop changes it while the threads run. Each thread writes
    // its own element of a vector that is not resized, which needs no lock, and the results are
    // read after the joins.
    threads.emplace_back([&, i] {
      // A fill letter of its own gives each upload its own hash. Equal contents would be one file
      // and could not fill the cap.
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
  // Files on disk, rows in the table and successful answers must agree. A file without a row would
  // be room nobody is charged for, and a row without a file would promise a download that cannot
  // be given.
  EXPECT_EQ(keptFiles(h.filesDir()), stored);
  EXPECT_EQ(static_cast<std::size_t>(rows), stored);
  EXPECT_EQ(filesIn(h.filesDir() + "/incoming"), 0u);
}

// An upload whose file is charged already, but which is not yet answered,
// counts against its account's cap once: as charged, no longer as under way.
TEST_P(SyncHardening, AnUploadChargedButNotYetAnsweredIsCountedOnce) {
  // held and go are guarded by this mutex and carry the handshake between the service's hook and
  // the test. They are declared before the Harness and so are destroyed after it, since the hook
  // refers to them as long as the service runs.
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;  // the first upload waits after its charge
  bool go = false;
  Harness h(GetParam(), [&](ostsync::SyncConfig& c) {
    // Room for exactly two files of 300. If the first were counted both as charged and as under
    // way, it would take up the 600 alone and the second would be refused.
    c.accountCap = 600;
    c.uploadCharged = [&] {
      std::unique_lock lock(mutex);
      // Holds the first upload alone. Later ones return here at once, and they can take the mutex
      // because the waiting one gives it up inside wait_for.
      if (held) return;
      held = true;
      changed.notify_all();
      // The wait has a limit so that a test that goes wrong ends with a failure instead of leaving
      // the service's thread, and the join below, waiting for good.
      changed.wait_for(lock, std::chrono::minutes(2), [&] { return go; });
    };
  });
  const std::string ann = h.signIn("ann@example.org");
  const std::string files = "/projects/" + h.createProject(ann) + "/files/";
  const auto upload = [&](char fill) {
    const std::string bytes(300, fill);
    return h.put(files + sha256(bytes), bytes, ann).status;
  };
  int first = 0;
  std::thread holder([&] { first = upload('a'); });
  {
    std::unique_lock lock(mutex);
    // EXPECT and not ASSERT: returning from the test here would destroy a thread that is still
    // joinable, which ends the whole process. The lock's block closes before the second upload,
    // whose hook needs the mutex.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::minutes(2), [&] { return held; }));
  }
  // 300 bytes charged, none other under way: 300 fit.
  const int second = upload('b');
  {
    std::lock_guard lock(mutex);
    go = true;
    changed.notify_all();
  }
  // The join comes before first is read: it is what makes the other thread's write visible here.
  holder.join();
  EXPECT_EQ(first, 200);
  EXPECT_EQ(second, 200);
  // The cap still holds: 600 used, the next file does not fit.
  EXPECT_EQ(upload('c'), 507);
  EXPECT_EQ(h.call("GET", "/me", {}, ann).json.value("storage").toObject().value("used").toInteger(), 600);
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
  // Three times 1000 spends tia's 3000 for the day. With ann's 1000 below, 4000 numbers have been
  // given out by the time the leaps begin.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reserve(tia), 200);
  EXPECT_EQ(reserve(tia), 429);
  EXPECT_EQ(reserve(ann), 200);  // another account is not held back

  // Numbers far above all given out skip the rest of the budget only.
  const std::string bo = h.addMember(project, ann, "bo@example.org", "tester");
  QJsonArray leaps;
  // The first leap asks for 103999 and the last for 5003950, each far above what bo's daily budget
  // allows to be skipped.
  for (int i = 0; i < 50; ++i) leaps.append(create("leap" + std::to_string(i), 4000 + (i + 1) * 99999.0));
  const Reply r = h.call("POST", p + "/push", QJsonObject{{"changes", leaps}}, bo);
  ASSERT_EQ(r.status, 200) << r.body;
  long long highest = 0;
  for (const QJsonValue& v : r.json.value("accepted").toArray())
    highest = std::max(highest, static_cast<long long>(v.toObject().value("number").toInteger()));
  // 4000 numbers were given out before, bo may skip 3000 at most, and the 50 creates take one
  // each: 7050. Without the budget the highest would be in the millions.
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
  // The feedback mark is written straight into the database, as a given of the test, and in place
  // before the members join.
  h.db().transaction([&](ostsync::DbConnection& c) {
    c.query("UPDATE projects SET feedback = 1 WHERE id = $1", {feedback});
  });
  const std::string tia = h.addMember(feedback, ann, "tia@example.org", "tester");
  const std::string rex = h.addMember(feedback, ann, "rex@example.org", "reporter");
  // Tia joins the team before dan does, and the order matters: choosing the heir by time of
  // joining alone would pick her. Her token from the first project serves for both.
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
  // One request for each layer that can fail: a request line that is none, a Content-Length that
  // is no number, and a chunk size that is not hexadecimal. The service has to answer each one
  // rather than just drop the connection.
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
  // SQLite keeps max_page_count per connection and not in the file. With a pool of one, the push
  // has to run on the very connection that was limited here.
  h.db().plain([](ostsync::DbConnection& c) {
    // One page more than now leaves at most 64 KiB, SQLite's largest page size, while the 200
    // changes below carry 2000 characters each, about 400 kB. The database therefore fills in the
    // middle of the push.
    const long long pages = c.query("PRAGMA page_count").integer(0, 0);
    c.query("PRAGMA max_page_count = " + std::to_string(pages + 1));
  });
  QJsonArray changes;
  for (int i = 0; i < 200; ++i)
    changes.append(QJsonObject{{"id", QString::number(i)},
                               {"kesp", "k"},
                               {"op", "add"},
                               {"data", QJsonObject{{"text", QString(2000, QChar('x'))}}}});
  // The full disk must reach the client as 507 with its own message, so that it can be told from a
  // failure of another kind.
  const Reply r = h.call("POST", "/projects/" + project + "/push", QJsonObject{{"changes", changes}}, ann);
  EXPECT_EQ(r.status, 507) << r.body;
  EXPECT_EQ(r.json.value("error").toString(), "the sync service's storage is full");
}

TEST_P(SyncHardening, ALongDeviceNameIsCutBetweenCharacters) {
  Harness h(GetParam());
  // Each name is longer than the 200 bytes kept, and byte 200 falls inside
  // a character of two, three or four bytes.
  const std::string names[] = {"a" + [] { std::string s; for (int i = 0; i < 105; ++i) s += "\xc3\xa9"; return s; }(),
                               "ab" + [] { std::string s; for (int i = 0; i < 70; ++i) s += "\xe2\x82\xac"; return s; }(),
                               "abc" + [] { std::string s; for (int i = 0; i < 55; ++i) s += "\xf0\x9f\x98\x80"; return s; }()};
  int n = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const std::string email = "dev" + std::to_string(n++) + "@example.org";
    const Reply start = h.call("POST", "/auth/start", QJsonObject{{"email", q(email)}, {"device", QString::fromUtf8(name)}});
    ASSERT_EQ(start.status, 200) << start.body;
    // The device name is given at the start and comes back at the finish, so what is checked below
    // has been through the service's storage and not just echoed.
    const Reply finish = h.call("GET", "/auth/finish?token=" + h.mailbox().lastCode(email, "kesp://auth?token="));
    ASSERT_EQ(finish.status, 200) << finish.body;
    const std::string kept = finish.json.value("device").toString().toStdString();
    // The lower bound catches a cut that drops more than the broken character. The first name
    // shows a cut: one byte and then two-byte characters put a character at bytes 199 and 200,
    // counted from 0, so 200 bytes would split it and 199 are kept.
    EXPECT_GT(kept.size(), 190u);
    EXPECT_LE(kept.size(), 200u);
    // Compares bytes. Had the cut split a character, the remainder would have come back as a
    // replacement character, which is not how the name goes on.
    EXPECT_EQ(name.compare(0, kept.size(), kept), 0) << "not a start of the name: " << kept;
  }
}

TEST_P(SyncHardening, HalfASurrogatePairIsRefusedAndAWholeOneKept) {
  Harness h(GetParam());
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  const std::string push = "/projects/" + project + "/push";
  // Writes the request's JSON by hand, since the exact escapes and bytes are what is tested and
  // building it from Qt's objects would not send them as spelled here. The id is a hash of the
  // case's text, so no two cases send the same change.
  const auto send = [&](const std::string& kesp, const std::string& data) {
    httplib::Client client("127.0.0.1", h.port());
    client.set_read_timeout(30, 0);
    const std::string body =
        R"({"changes":[{"id":"c-)" + std::to_string(std::hash<std::string>{}(kesp + data)) + R"(","kesp":")" + kesp +
        R"(","op":"create","data":)" + data + "}]}";
    const auto r = client.Post(push.c_str(), httplib::Headers{{"authorization", "Bearer " + ann}}, body,
                               "application/json");
    return r ? r->status : -1;
  };
  struct Case {
    const char* what;
    std::string kesp, data;
    int status;
  };
  // High halves run from d800 to dbff and low ones from dc00 to dfff, and a pair is one of each in
  // that order. In raw strings the backslash stays, so it is the service's parser that meets the
  // escape. The whole pair d83d de00 is U+1F600: 0x10000 + (0x3d << 10) + 0x200.
  const Case cases[] = {
      {"a lone high half", R"(k\ud800)", "{}", 400},
      {"a lone low half", R"(k\udc00)", "{}", 400},
      {"a high half before a letter", R"(k\ud800x)", "{}", 400},
      {"a low half before a high one", R"(k\udc00\ud800)", "{}", 400},
      {"half a pair in a name of the data", "k1", R"({"\udbff":1})", 400},
      {"half a pair deep in the data", "k2", R"({"a":[{"b":"\udfff"}]})", 400},
      {"a surrogate spelled in UTF-8", "k\xed\xa0\x80", "{}", 400},
      {"a whole pair", R"(k\ud83d\ude00)", R"({"t":"\ud83d\ude00"})", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(send(c.kesp, c.data), c.status);
  }
  const QJsonArray changes = h.call("GET", "/projects/" + project + "/pull?after=0", {}, ann).json.value("changes").toArray();
  // One change out of eight attempts: the seven refused ones stored nothing. The pair comes back
  // as the four UTF-8 bytes of the single character it stands for.
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(changes.at(0).toObject().value("kesp").toString(), QString::fromUtf8("k\xf0\x9f\x98\x80"));
}

namespace {

// The folder store, whose moves fail on cue as a full or broken disk's do.
class FailingStore final : public ostsync::FileStore {
 public:
  explicit FailingStore(const std::string& folder) : folder_(folder) {}
  bool has(const std::string& hash) const override { return folder_.has(hash); }
  std::optional<ostsync::Upload> newUpload(ostsync::StoreError* error) override { return folder_.newUpload(error); }
  // When full is set, the move is refused before the folder store is asked, so nothing reaches its
  // final place. The other failing case leaves full unset and lets the real store fail by itself.
  bool adopt(const std::string& hash, const std::string& upload, ostsync::StoreError* error) override {
    if (full) {
      if (error) *error = {"no space left on device", true};
      return false;
    }
    return folder_.adopt(hash, upload, error);
  }
  void remove(const std::string& hash) override { folder_.remove(hash); }
  std::optional<std::string> path(const std::string& hash) const override { return folder_.path(hash); }
  void sweep(const std::function<bool(const std::string&)>& referenced, std::chrono::seconds age) override {
    folder_.sweep(referenced, age);
  }
  // Atomic because the test's thread sets it while the service's threads read it in adopt.
  std::atomic<bool> full{false};

 private:
  ostsync::FolderFileStore folder_;
};

// The statement must give a row whose first column is an integer, as a SELECT COUNT(*) does. It
// reads the database directly, past the service's own answers.
long long count(Harness& h, const std::string& sql) {
  long long n = 0;
  h.db().read([&](ostsync::DbConnection& c) { n = c.query(sql).integer(0, 0); });
  return n;
}

// What the service says the token's account is charged, in bytes. A reply without the value reads
// as 0, so a check for 0 alone does not prove that the call succeeded.
long long used(Harness& h, const std::string& token) {
  return h.call("GET", "/me", {}, token).json.value("storage").toObject().value("used").toInteger();
}

}  // namespace

TEST_P(SyncHardening, AFileTheStoreCouldNotKeepIsNotChargedAndAFullDiskSaysSo) {
  // A borrowed pointer for setting the failure: the harness owns the store, and the pointer is set
  // when the factory below runs and is good while h lives.
  FailingStore* store = nullptr;
  Harness h(GetParam(), {}, 4, {}, [&](const std::string& folder) {
    auto s = std::make_unique<FailingStore>(folder);
    store = s.get();
    return s;
  });
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  struct Case {
    const char* what;
    bool full;
    int status;
  };
  const Case cases[] = {{"a full disk", true, 507}, {"a folder that cannot be made", false, 503}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = "picture " + std::to_string(n++);
    const std::string hash = sha256(bytes);
    // The name of the two-digit folder this hash would be kept in. A plain file put there makes
    // that folder impossible to create, a failure that is not a lack of space and so is to be
    // answered with 503 rather than 507.
    const std::string blocker = h.filesDir() + "/" + hash.substr(0, 2);
    store->full = c.full;
    if (!c.full) {
      fs::create_directories(h.filesDir());
      // The stream is a temporary and closes at the end of this statement, so the file is in place
      // before the upload starts.
      std::ofstream(blocker) << "not a folder";
    }
    const Reply r = h.put("/projects/" + project + "/files/" + hash, bytes, ann);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(used(h, ann), 0);
    EXPECT_EQ(count(h, "SELECT COUNT(*) FROM files"), 0);
    EXPECT_EQ(count(h, "SELECT COUNT(*) FROM project_files"), 0);
    // The hash must still be reported missing. If the failed attempt had left a row behind, a
    // board would be told that the service has the file and would not send it again.
    const Reply ask = h.call("POST", "/projects/" + project + "/files/ask", QJsonObject{{"hashes", QJsonArray{q(hash)}}}, ann);
    EXPECT_EQ(ask.json.value("missing").toArray().size(), 1);
    // Once the disk is mended, the board's next try keeps and charges it.
    store->full = false;
    fs::remove(blocker);
    EXPECT_EQ(h.put("/projects/" + project + "/files/" + hash, bytes, ann).status, 200);
    EXPECT_EQ(used(h, ann), static_cast<long long>(bytes.size()));
    // Clears the charges so that the next case's checks for 0 start from nothing. The stored file
    // stays on disk but does not matter: the next case's bytes, and so its hash, are different.
    h.db().transaction([&](ostsync::DbConnection& c) {
      c.query("DELETE FROM account_files");
      c.query("DELETE FROM project_files");
      c.query("DELETE FROM files");
    });
  }
}

namespace {

// Builds a change that refers to a file in the place its op uses: a create in its record, a
// comment in its picture. Any other op becomes an edit of the title and ignores the hash. The id
// serves twice, as the change's id and as the comment writer's, so comment "b2" is later
// recognised by writer "b2".
QJsonObject naming(const std::string& id, const std::string& kesp, const std::string& op, const std::string& hash) {
  const QJsonObject picture{{"picture", q("sync-file:" + hash + ":shot.png")}};
  QJsonObject data;
  if (op == "create") data = QJsonObject{{"record", picture}};
  else if (op == "comment")
    data = QJsonObject{{"comment", QJsonObject{{"time", "2026-03-01T09:30:00.250Z"},
                                               {"by", QJsonObject{{"kind", "you"}, {"id", q(id)}, {"name", "Someone"}}},
                                               {"text", "see"},
                                               {"picture", q("sync-file:" + hash + ":c.png")}}}};
  else data = QJsonObject{{"fields", QJsonObject{{"title", QJsonObject{{"value", "t"}}}}}};
  return QJsonObject{{"id", q(id)}, {"kesp", q(kesp)}, {"op", q(op)}, {"data", data}};
}

Reply pushOne(Harness& h, const std::string& project, const std::string& token, const QJsonObject& change) {
  return h.call("POST", "/projects/" + project + "/push", QJsonObject{{"changes", QJsonArray{change}}}, token);
}

}  // namespace

TEST_P(SyncHardening, DeletingAnAccountAgainAndAgainLeavesNothingOnDisk) {
  // Each round's account brings 300 + 300 + 400 bytes, exactly the cap, so an upload that just
  // reaches it must still be accepted.
  Harness h(GetParam(), [](ostsync::SyncConfig& c) { c.accountCap = 1000; });
  const std::string ann = h.signIn("ann@example.org");
  const std::string kept = h.createProject(ann, "Kept");
  const std::string hers(400, 'h');
  ASSERT_EQ(h.put("/projects/" + kept + "/files/" + sha256(hers), hers, ann).status, 200);
  ASSERT_EQ(pushOne(h, kept, ann, naming("h1", "hk", "create", sha256(hers))).status, 200);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string eve = h.signIn("eve" + std::to_string(round) + "@example.org");
    const std::string own = h.createProject(eve, "Own");
    // One file named by a change, one never named, one also in a project
    // of someone else that names it there: all to the cap.
    const std::string named(300, static_cast<char>('a' + round));
    // The rounds use the letters a to c for the named files and n to p for these, so no content
    // returns in a later round and a leftover would show up in the counts.
    const std::string unnamed(300, static_cast<char>('n' + round));
    ASSERT_EQ(h.put("/projects/" + own + "/files/" + sha256(named), named, eve).status, 200);
    ASSERT_EQ(pushOne(h, own, eve, naming("e1", "ek", "create", sha256(named))).status, 200);
    ASSERT_EQ(h.put("/projects/" + own + "/files/" + sha256(unnamed), unnamed, eve).status, 200);
    // The same bytes as ann's file. They are kept once on disk but charged to both accounts, so
    // deleting eve has to take away her charge and leave the file.
    ASSERT_EQ(h.put("/projects/" + own + "/files/" + sha256(hers), hers, eve).status, 200);
    EXPECT_EQ(used(h, eve), 600 + 400);
    ASSERT_EQ(h.call("DELETE", "/account", {}, eve).status, 200);
    // What remains is ann's file with its one row and one charge. Checking after each round would
    // show a leftover from the first deletion rather than a sum of several.
    EXPECT_EQ(keptFiles(h.filesDir()), 1u);
    EXPECT_EQ(count(h, "SELECT COUNT(*) FROM files"), 1);
    EXPECT_EQ(count(h, "SELECT COUNT(*) FROM account_files"), 1);
  }
  EXPECT_EQ(h.call("GET", "/projects/" + kept + "/files/" + sha256(hers), {}, ann).body, hers);
}

TEST_P(SyncHardening, AFileNoChangeNamesLeavesAtTheSweepOnceItsGraceIsOver) {
  Harness h(GetParam(), [](ostsync::SyncConfig& c) { c.unnamedFileGraceMs = 24LL * 3600 * 1000; });
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  const std::string p = "/projects/" + project;
  struct Case {
    const char* what;
    std::string bytes;
    bool named, young, stays;
  };
  const Case cases[] = {
      {"named by a change", "named", true, false, true},
      {"named by a comment", "commented", true, false, true},
      {"never named, uploaded long ago", "old", false, false, false},
      {"never named, uploaded lately", "young", false, true, true},
  };
  for (const Case& c : cases) {
    // The young file has to wait until the clock has moved; uploaded here it would be as old as
    // the others and the sweep would take it.
    if (c.young) continue;
    ASSERT_EQ(h.put(p + "/files/" + sha256(c.bytes), c.bytes, ann).status, 200);
  }
  ASSERT_EQ(pushOne(h, project, ann, naming("1", "k", "create", sha256("named"))).status, 200);
  ASSERT_EQ(pushOne(h, project, ann, naming("2", "k", "comment", sha256("commented"))).status, 200);
  // One hour past the 24 hours of grace. The order matters: old files first, then the clock, then
  // the young file, and the sweep last.
  h.advance(25h);
  ASSERT_EQ(h.put(p + "/files/" + sha256("young"), "young", ann).status, 200);
  h.sweep();
  long long charged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply down = h.call("GET", p + "/files/" + sha256(c.bytes), {}, ann);
    EXPECT_EQ(down.status, c.stays ? 200 : 404);
    if (c.stays) charged += static_cast<long long>(c.bytes.size());
  }
  EXPECT_EQ(keptFiles(h.filesDir()), 3u);
  // The files that stay are 5, 9 and 5 bytes long, 19 in all. The 3 bytes of the swept file must
  // no longer be charged.
  EXPECT_EQ(used(h, ann), charged);
}

TEST_P(SyncHardening, ADeletedAccountsKespsAndCommentsLeaveOtherPeoplesProjects) {
  Harness h(GetParam());
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  const std::string p = "/projects/" + project;
  const std::string bo = h.addMember(project, ann, "bo@example.org", "member");
  // Fetched while bo's token still works; it is needed after the account is gone to recognise bo
  // as the author of what remains.
  const std::string boId = h.userId(bo);
  const auto upload = [&](const std::string& bytes, const std::string& token) {
    ASSERT_EQ(h.put(p + "/files/" + sha256(bytes), bytes, token).status, 200);
  };
  upload("ann's shot", ann);
  upload("bo's shot", bo);
  upload("bo's comment picture", bo);
  upload("ann's comment picture", ann);
  // The two accounts' changes are interwoven: bo comments on and edits ann's kesp, and ann
  // comments on bo's. This tells apart what goes because bo wrote it from what goes because it
  // hung on bo's kesp.
  ASSERT_EQ(pushOne(h, project, ann, naming("a1", "ann-kesp", "create", sha256("ann's shot"))).status, 200);
  ASSERT_EQ(pushOne(h, project, bo, naming("b1", "bo-kesp", "create", sha256("bo's shot"))).status, 200);
  ASSERT_EQ(pushOne(h, project, bo, naming("b2", "ann-kesp", "comment", sha256("bo's comment picture"))).status, 200);
  ASSERT_EQ(pushOne(h, project, bo, naming("b3", "ann-kesp", "edit", "")).status, 200);
  ASSERT_EQ(pushOne(h, project, ann, naming("a2", "bo-kesp", "comment", sha256("ann's comment picture"))).status, 200);
  // Taken before the deletion, so that the pull after it returns just what the deletion itself
  // added.
  const long long cursor = h.call("GET", p + "/pull?after=0", {}, ann).json.value("cursor").toInteger();

  ASSERT_EQ(h.call("DELETE", "/account", {}, bo).status, 200);
  // A board that holds the kesp hears of its delete at its next pull, and
  // one that holds bo's comment of its removal, which names the comment by
  // its time and writer alone: its words and picture are gone.
  const QJsonArray after = h.call("GET", p + "/pull?after=" + std::to_string(cursor), {}, ann).json.value("changes").toArray();
  ASSERT_EQ(after.size(), 2);
  EXPECT_EQ(after.at(0).toObject().value("kesp").toString(), "bo-kesp");
  EXPECT_EQ(after.at(0).toObject().value("op").toString(), "delete");
  EXPECT_EQ(after.at(1).toObject().value("kesp").toString(), "ann-kesp");
  EXPECT_EQ(after.at(1).toObject().value("op").toString(), "uncomment");
  const QJsonObject which{{"time", "2026-03-01T09:30:00.250Z"}, {"by", QJsonObject{{"id", "b2"}}}};
  EXPECT_EQ(after.at(1).toObject().value("data").toObject(), (QJsonObject{{"comment", which}}));
  // Someone joining later receives none of it: of bo's words only the
  // edit of ann's kesp is left, and the removals.
  const std::string cy = h.addMember(project, ann, "cy@example.org", "member");
  QStringList seen;
  for (const QJsonValue& v : h.call("GET", p + "/pull?after=0", {}, cy).json.value("changes").toArray()) {
    const QJsonObject c = v.toObject();
    seen.append(c.value("kesp").toString() + " " + c.value("op").toString() +
                (c.value("author").toString().toStdString() == boId ? " by bo" : ""));
  }
  // Five changes were pushed and two survive: bo's create and comment are gone, and so is ann's
  // comment, which was on bo's kesp. The two removals stay in the history so that boards that pull
  // late still learn of them.
  EXPECT_EQ(seen,
            (QStringList{"ann-kesp create", "ann-kesp edit by bo", "bo-kesp delete by bo", "ann-kesp uncomment by bo"}));
  struct File {
    const char* bytes;
    int status;
  };
  // Ann's comment picture goes although she uploaded it: the comment that named it went with bo's
  // kesp. Her charge for it ends too, which leaves the 10 bytes of "ann's shot".
  for (const File& f : {File{"ann's shot", 200}, File{"bo's shot", 404}, File{"bo's comment picture", 404},
                        File{"ann's comment picture", 404}}) {
    SCOPED_TRACE(f.bytes);
    EXPECT_EQ(h.call("GET", p + "/files/" + sha256(f.bytes), {}, cy).status, f.status);
  }
  EXPECT_EQ(keptFiles(h.filesDir()), 1u);
  EXPECT_EQ(used(h, ann), static_cast<long long>(std::string("ann's shot").size()));
}

TEST_P(SyncHardening, UploadsUnderWayCountAgainstTheCapAndEachAccountHasAFew) {
  constexpr long long kCap = 1000000;
  Harness h(GetParam(), [](ostsync::SyncConfig& c) { c.accountCap = kCap; });
  const std::string tia = h.signIn("tia@example.org");
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  h.addMember(project, ann, "tia@example.org", "tester");
  int n = 0;
  // An upload's head, answered at once: 100 when its bytes may come.
  const auto begin = [&](RawConnection& raw, const std::string& token, const std::string& length) {
    const std::string put = "PUT /projects/" + project + "/files/" + sha256("upload " + std::to_string(n++)) +
                            " HTTP/1.1\r\nHost: sync\r\nAuthorization: Bearer " + token + "\r\n" + length +
                            "Expect: 100-continue\r\n\r\n";
    if (!raw.send(put)) return 0;
    return statusOf(raw.readUntil(hasHead, kReplyTimeout));
  };
  const auto sized = [](long long bytes) { return "Content-Length: " + std::to_string(bytes) + "\r\n"; };
  // Keeps the connections open, and with them their uploads. Dropping them from this list is what
  // ends those uploads later.
  std::vector<std::unique_ptr<RawConnection>> held;
  const auto hold = [&](const std::string& token, const std::string& length) {
    held.push_back(std::make_unique<RawConnection>(h.port()));
    return begin(*held.back(), token, length);
  };
  // Declared sizes: three of 300 kB fit in the cap, a fourth does not.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(hold(tia, sized(300000)), 100) << i;
  // 900000 bytes are spoken for although none have arrived, so a further 300000 would make 1200000
  // against the cap of 1000000.
  EXPECT_EQ(hold(tia, sized(300000)), 507);
  // Of no declared size: it may bring the 100 kB left, and no more.
  RawConnection chunked(h.port());
  ASSERT_EQ(begin(chunked, tia, "Transfer-Encoding: chunked\r\n"), 100);
  // The first chunked upload has taken the whole remainder for itself, since its size is unknown,
  // so a second one finds no room.
  EXPECT_EQ(hold(tia, "Transfer-Encoding: chunked\r\n"), 507);
  // A chunk of 0x10000 is 65536 bytes: one fits in the 100000 left, two make 131072 and do not.
  // The upload is therefore cut off in the middle of its body.
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
  // The result is not checked, since the service may refuse and close while the second chunk is
  // still being written. The reply below decides.
  chunked.send(chunk + chunk);
  const std::string reply = chunked.readUntil(
      [](const std::string& r) { return r.find("account_files_full") != std::string::npos; }, kReplyTimeout);
  EXPECT_NE(reply.find(" 507 "), std::string::npos) << reply;
  // Another account is not held back by these.
  EXPECT_EQ(hold(ann, sized(300000)), 100);
  held.clear();
  // Once they are gone, the room is the account's again.
  const std::string big(900000, 'b');
  // Tried repeatedly because the service notices the closed connections in its own time. 900000
  // bytes fit only once the uploads held before have given their room back.
  EXPECT_TRUE(waitFor([&] { return h.put("/projects/" + project + "/files/" + sha256(big), big, tia).status == 200; }));

  // However small, an account's uploads under way are a few at most.
  for (int i = 0; i < ostsync::SyncService::kUploadsAtOnce; ++i) EXPECT_EQ(hold(ann, sized(10)), 100) << i;
  // 429 and not 507: there is plenty of room for 10 bytes, and it is the number of uploads that is
  // used up. Tia's upload below shows that the count is kept per account.
  EXPECT_EQ(hold(ann, sized(10)), 429);
  EXPECT_EQ(hold(tia, sized(10)), 100);
}

namespace {

// The head of a sign-in request whose body of 100 kB has only begun.
const std::string kSlowSignIn =
    "POST /auth/start HTTP/1.1\r\nHost: sync\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{";

}  // namespace

TEST_P(SyncHardening, ABodySlowerThanTheLeastRateIsCutOff) {
  Harness h(GetParam(), {}, 4, [](ostsync::HttpOptions& o) {
    o.bodyGrace = 300ms;
    o.bodyLeastRate = 1000;
  });
  {
    SCOPED_TRACE("stalled after its first byte");
    RawConnection stalled(h.port());
    ASSERT_TRUE(stalled.send(kSlowSignIn));
    // Returns when the service closes or when the time is up, so it is the check of closed() that
    // tells the two apart.
    stalled.readUntilClosed(kReplyTimeout);
    EXPECT_TRUE(stalled.closed());
  }
  {
    SCOPED_TRACE("trickled a byte at a time, far below the rate");
    RawConnection trickle(h.port());
    ASSERT_TRUE(trickle.send(kSlowSignIn));
    int sent = 0;
    // At most 1000 rounds of 50 ms, about 50 seconds, so a service that never cuts the body off
    // fails the test instead of hanging it.
    while (!trickle.closed() && sent++ < 1000) {
      // Each byte is progress, so a limit on silence alone would never trigger. At one byte in 50
      // ms, some 20 a second, only a rule about the rate ends this body.
      trickle.send(" ");
      trickle.readUntilClosed(50ms);
    }
    EXPECT_TRUE(trickle.closed());
  }
  // A body that comes at its pace is answered.
  const Reply r = h.call("POST", "/auth/start", QJsonObject{{"email", "ann@example.org"}, {"device", QString(5000, 'd')}});
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST_P(SyncHardening, BodiesOfClientsNotSignedInAreAFewPerAddressAndSignedInCallsGoOn) {
  Harness h(GetParam(), {}, 4, [](ostsync::HttpOptions& o) { o.unsignedBodiesPerAddress = 3; });
  // Signs in before the slow bodies begin: the sign-in itself sends bodies without a token from
  // this address and would be refused once the places are taken.
  const std::string ann = h.signIn("ann@example.org");
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<RawConnection>(h.port()));
    ASSERT_TRUE(slow.back()->send(kSlowSignIn));
  }
  // None of them sent its whole body: the first answer is the refusal of
  // the one past the three.
  std::string first;
  const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
  // Which of the four is refused depends on the order the service takes them up, so each is asked
  // in turn for a short while. The accepted ones stay silent, as their bodies are unfinished.
  while (first.empty() && std::chrono::steady_clock::now() < deadline)
    for (const auto& c : slow)
      if (const std::string r = c->readUntil(hasHead, 20ms); hasHead(r)) first = r;
  EXPECT_EQ(statusOf(first), 429) << first;
  // A signed-in call from the same address is answered meanwhile.
  EXPECT_EQ(h.call("POST", "/me", QJsonObject{{"name", "Ann"}}, ann).status, 200);
  // Closing the connections gives the places back, though not at once, hence the repeated tries
  // for a sign-in without a token.
  slow.clear();
  EXPECT_TRUE(waitFor([&] {
    return h.call("POST", "/auth/start", QJsonObject{{"email", "bo@example.org"}}).status == 200;
  }));
}

// The engine's name becomes the suffix of each test's name, so a failure shows which engine it was
// on and a filter can pick one engine.
INSTANTIATE_TEST_SUITE_P(Engines, SyncHardening, ::testing::Values("Sqlite", "Postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
