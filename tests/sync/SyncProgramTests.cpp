// The service as a program: mail through a real SMTP conversation, the
// TLS and loopback rule, and a kill in the middle of pushes.

#include "SyncTestSupport.h"

#include "SyncCrypto.h"
#include "../support/SmtpSink.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <netinet/in.h>
#include <fstream>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace synctest;
using testsupport::SmtpSink;

namespace {

constexpr auto kStartTimeout = 30s;
constexpr auto kMailTimeout = 20s;

// ostrevin-sync started with `args`; its port once it says it listens.
struct Program {
  // With wait false this returns while port is still 0, so the caller must run
  // waitUntilListening() before using port. That lets two services be started side by side.
  explicit Program(std::vector<std::string> args, bool wait = true) {
    args.insert(args.begin(), OSTREVIN_SYNC_BINARY);
    child = std::make_unique<Child>(args);
    if (wait) waitUntilListening();
  }
  // Only the first line is read. Any other line ahead of "listening ", an end of output or a
  // timeout throws, so a Program built with wait true has a usable port.
  void waitUntilListening() {
    const std::optional<std::string> line = child->readLine(kStartTimeout);
    if (!line || line->rfind("listening ", 0) != 0) throw std::runtime_error("the service did not start");
    // The port follows the last colon, so a line ending in ":41234" gives 41234 whatever colons
    // stand earlier in the address. With no colon the text from the start of the line is parsed,
    // and stoi throws.
    port = std::stoi(line->substr(line->rfind(':') + 1));
  }
  std::unique_ptr<Child> child;
  int port = 0;
};

// One account with a session and one project it owns, written straight
// into the database; the session's token.
std::string seedAccount(const ostsync::DbPlace& where) {
  // The table gets only the hash of the token, so the returned string is the one copy a test can
  // put in its Authorization header.
  const std::string token = ostsync::randomHex();
  auto db = ostsync::Db::open(where, 1);
  // The rows go in as one transaction, so a service already running on the database sees the whole
  // account or nothing of it.
  db->transaction([&](ostsync::DbConnection& c) {
    c.query("INSERT INTO users (id, email, created) VALUES ('u1', 'ann@example.org', 0)");
    // 1LL << 50 is 1125899906842624, far past the present whether time is counted in seconds or
    // milliseconds since 1970, so the session does not run out during a test.
    c.query("INSERT INTO sessions (hash, user_id, device, created, expires) VALUES ($1, 'u1', 'box', 0, $2)",
            {ostsync::sha256Hex(token), std::to_string(1LL << 50)});
    c.query("INSERT INTO projects (id, name, owner, created) VALUES ('p1', 'P', 'u1', 0)");
    // Ownership is written in two places, the project's owner column and this members row, and the
    // two must name the same user.
    c.query("INSERT INTO members (project, user_id, role, joined) VALUES ('p1', 'u1', 'owner', 0)");
  });
  return token;
}

// A missing reply and a body that is not a JSON object both come out as an empty object. Tests
// therefore assert on the result first, or a lost connection would look like a missing field.
QJsonObject json(const httplib::Result& r) {
  return r ? QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object() : QJsonObject();
}

std::string text(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

// Whether a TLS 1.2 client offering only `cipher` gets through the
// handshake.
bool handshakes(int port, const char* cipher) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // SSL_CTX_set_cipher_list governs TLS 1.2 and below only. Without this cap a TLS 1.3 handshake
  // could succeed with a suite of its own and say nothing about `cipher`.
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  // This fails when the local OpenSSL has no such cipher. The connect is then skipped and the
  // result is false, the same as a refusal by the server.
  bool ok = SSL_CTX_set_cipher_list(ctx, cipher) == 1;
  RawConnection raw(port);
  SSL* ssl = SSL_new(ctx);
  // A client context does not verify the peer by default, so the test's self-signed certificate
  // does not make this fail.
  ok = ok && SSL_set_fd(ssl, raw.fd()) == 1 && SSL_connect(ssl) == 1;
  // SSL_set_fd does not pass on ownership of the socket, so freeing the SSL object leaves it open
  // and raw remains its owner.
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return ok;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". `what` must not be empty, or each position would match.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// Follows one sign-in from end to end: the start request makes the service send a mail, the sink
// hands that mail over, its token buys a session, and /me must answer for the address that began
// it.
TEST(SyncProgram, SignInLinkTravelsThroughTheMailRelay) {
  SmtpSink sink;
  TempDir dir;
  // The sink has to exist first, because its port goes into the service's arguments.
  Program service({"serve", "--data", dir.path(), "--smtp", "127.0.0.1:" + std::to_string(sink.port()),
                   "--mail-from", "sync@example.org", "--threads", "2"});
  httplib::Client client("127.0.0.1", service.port);
  const auto started = client.Post("/auth/start", text(QJsonObject{{"email", "ann@example.org"}, {"device", "box"}}),
                                   "application/json");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200) << started->body;
  const std::optional<std::string> mail = sink.await(kMailTimeout);
  ASSERT_TRUE(mail);
  EXPECT_NE(mail->find("To: ann@example.org"), std::string::npos);
  EXPECT_NE(mail->find("From: sync@example.org"), std::string::npos);
  const std::string marker = "kesp://auth?token=";
  const std::size_t at = mail->find(marker);
  // This must stop the test: npos plus the marker's 18 characters wraps round to 17, and the token
  // would be cut from an unrelated place in the mail.
  ASSERT_NE(at, std::string::npos);
  const std::string token = mail->substr(at + marker.size(), 64);
  ASSERT_TRUE(ostsync::isHex64(token));

  const auto finished = client.Get(("/auth/finish?token=" + token).c_str());
  ASSERT_TRUE(finished);
  ASSERT_EQ(finished->status, 200) << finished->body;
  // The token in the mail only finishes the sign-in. The one in this reply is a session token and
  // goes into the Authorization header.
  const std::string session = json(finished).value("token").toString().toStdString();
  const auto me = client.Get("/me", httplib::Headers{{"authorization", "Bearer " + session}});
  ASSERT_TRUE(me);
  EXPECT_EQ(json(me).value("email").toString(), "ann@example.org");
}

TEST(SyncProgram, ARelayThatIsDownFailsTheSignInOpenly) {
  TempDir dir;
  // A port nothing listens on: bound here and never listened on.
  const int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port field is still zero, so the kernel picks a free port and getsockname reads back
  // which. The socket stays open until the end of the test, so nobody else can take the port, and
  // connections to it are refused.
  ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(closed, reinterpret_cast<sockaddr*>(&a), &len);
  Program service({"serve", "--data", dir.path(), "--smtp", "127.0.0.1:" + std::to_string(ntohs(a.sin_port)),
                   "--mail-from", "sync@example.org", "--threads", "2"});
  httplib::Client client("127.0.0.1", service.port);
  const auto r = client.Post("/auth/start", text(QJsonObject{{"email", "ann@example.org"}}), "application/json");
  ASSERT_TRUE(r);
  // The relay is tried before the answer goes out, so the caller gets a 502 with an error text
  // instead of a success for a mail that was never sent.
  EXPECT_EQ(r->status, 502);
  EXPECT_FALSE(json(r).value("error").toString().isEmpty());
  ::close(closed);
}

// Each case adds its options to the same base command, which must exit with code 2 and print the
// expected reason instead of serving.
TEST(SyncProgram, PlainHttpAndLinksInTheLogOnlyOnLoopback) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // The second and third cases differ only in the address: behind a proxy a mail relay is demanded
  // even on 127.0.0.1. The certificate in the fourth is never created, so the missing key option
  // has to be noticed before the file is opened.
  const std::vector<Case> cases = {
      {{"--listen", "0.0.0.0"}, "plain HTTP is served only on a loopback address"},
      {{"--listen", "0.0.0.0", "--behind-proxy"}, "name a mail relay"},
      {{"--listen", "127.0.0.1", "--behind-proxy"}, "name a mail relay"},
      {{"--tls-cert", dir.path() + "/cert.pem"}, "give both --tls-cert and --tls-key"},
      {{"--db", "mysql://x"}, "--db takes a postgresql:// address"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {OSTREVIN_SYNC_BINARY, "serve", "--data", dir.path(), "--port", "0"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out;
    // The 30 seconds also bound a service that wrongly accepts the options and keeps running.
    EXPECT_EQ(run(argv, 30s, &out), 2) << c.args[0];
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

TEST(SyncProgram, TheOperatorMarksTheFeedbackProject) {
  TempDir dir;
  {
    // The inner block closes this handle before the command runs on the same file.
    auto db = ostsync::Db::open(ostsync::DbPlace{{}, dir.path() + "/sync.sqlite"}, 1);
    db->transaction([](ostsync::DbConnection& c) {
      c.query("INSERT INTO projects (id, name, owner, created) VALUES ('p1', 'Feedback', 'u1', 0)");
    });
  }
  std::string out;
  EXPECT_EQ(run({OSTREVIN_SYNC_BINARY, "feedback", "p1", "--data", dir.path()}, 30s, &out), 0) << out;
  // An unknown project gives exit code 2, the same code the service uses for options it refuses.
  EXPECT_EQ(run({OSTREVIN_SYNC_BINARY, "feedback", "p2", "--data", dir.path()}, 30s, &out), 2);
  EXPECT_NE(out.find("no project p2"), std::string::npos) << out;
  // The flag is read through a new handle after the command has exited, so it must have been
  // stored in the file.
  auto db = ostsync::Db::open(ostsync::DbPlace{{}, dir.path() + "/sync.sqlite"}, 1);
  db->read([](ostsync::DbConnection& c) {
    EXPECT_EQ(c.query("SELECT feedback FROM projects WHERE id = 'p1'").integer(0, 0), 1);
  });
}

// Threads that reach the database now and then (pushes committing, uploads
// stored) find a connection even while every one kept open is busy: the pool
// opens more up to its most, and past that a caller waits for one.
TEST(SyncProgram, EveryOpenConnectionBusyAnotherIsOpenedUpToTheMost) {
  constexpr auto kMeetWait = 30s;
  TempDir dir;
  // The pool may grow to two connections, exactly as many as the callers that will hold one at the
  // same time.
  auto db = ostsync::Db::open(ostsync::DbPlace{{}, dir.path() + "/sync.sqlite"}, 1, 2);
  std::mutex mutex;
  std::condition_variable arrived;
  int inside = 0;
  // The first caller in waits, which releases the mutex, and the second raises inside to 2 and
  // wakes it. The predicate looks at the count itself, so the second caller passes at once and no
  // wakeup can be missed.
  const auto holdUntilBothInside = [&](ostsync::DbConnection& c) {
    c.query("SELECT 1");
    std::unique_lock lock(mutex);
    ++inside;
    arrived.notify_all();
    // Each holds its connection until the other holds one too.
    EXPECT_TRUE(arrived.wait_for(lock, kMeetWait, [&] { return inside >= 2; })) << "a second connection never came";
  };
  // A caller that finds no connection hears so; it must not here.
  const auto read = [&] {
    // An exception that leaves a std::thread's function ends the whole test program, so it is
    // turned into an ordinary failure here.
    try {
      db->read(holdUntilBothInside);
    } catch (const ostsync::DbError& e) {
      ADD_FAILURE() << e.what();
    }
  };
  std::thread other(read);
  read();
  // After the join no other thread touches inside, so it can be set back to 0 without the mutex.
  other.join();
  // Both connections are kept: two readers at once still find one each.
  inside = 0;
  std::thread again(read);
  read();
  again.join();
}

TEST(SyncProgram, ServesTlsOnTheOperatorsCertificate) {
  TempDir dir;
  const std::string cert = dir.path() + "/cert.pem";
  const std::string key = dir.path() + "/key.pem";
  std::string out;
  // Makes a self-signed RSA certificate with the openssl command, which must be on the PATH.
  // -nodes leaves the key without a passphrase, so the service can load it with nobody there to
  // type one.
  ASSERT_EQ(run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
                 "-subj", "/CN=localhost"},
                60s, &out),
            0)
      << out;
  Program service({"serve", "--data", dir.path() + "/data", "--tls-cert", cert, "--tls-key", key, "--threads", "2"});
  httplib::SSLClient tls("127.0.0.1", service.port);
  // No authority signed the certificate, so with verification on the client would refuse it before
  // sending a request.
  tls.enable_server_certificate_verification(false);
  const auto r = tls.Get("/me");
  ASSERT_TRUE(r);
  // A 401 is the service's own answer to a request without a token, which shows that HTTP got
  // through the TLS layer.
  EXPECT_EQ(r->status, 401);
  // TLS 1.2 only with forward secrecy.
  EXPECT_FALSE(handshakes(service.port, "AES128-SHA"));
  // This cipher is a modern AEAD one but uses plain RSA key exchange, so refusing it shows that
  // the rule concerns the key exchange and not just old ciphers.
  EXPECT_FALSE(handshakes(service.port, "AES256-GCM-SHA384"));
  EXPECT_TRUE(handshakes(service.port, "ECDHE-RSA-AES128-GCM-SHA256"));
  // Plain HTTP gets no answer from a TLS port.
  httplib::Client plain("127.0.0.1", service.port);
  plain.set_read_timeout(5, 0);
  const auto refused = plain.Get("/me");
  // Passes on no reply or on an error from the TLS layer. Only the 401 seen above would mean the
  // request had been served in plain text.
  EXPECT_TRUE(!refused || refused->status != 401);
}

namespace {

// The parameter names the storage engine. It chooses the database in the test body and also ends
// the test's name.
class SyncProgramKill : public ::testing::TestWithParam<std::string> {};

}  // namespace

// Four boards push batches until the service dies under them, and each batch they finish is filed
// as acknowledged or unanswered. After a restart the unanswered ones are sent again, and the whole
// log is pulled to check that each change is there exactly once.
TEST_P(SyncProgramKill, AKillDuringPushesLosesNoAcknowledgedChange) {
  TempDir dir;
  std::vector<std::string> place = {"--data", dir.path()};
  ostsync::DbPlace where{{}, dir.path() + "/sync.sqlite"};
  if (GetParam() == "Postgres") {
    where.postgresUrl = PgCluster::shared().newDatabase();
    place = {"--db", where.postgresUrl, "--files", dir.path() + "/files"};
  }
  const std::string token = seedAccount(where);
  std::vector<std::string> args = {"serve", "--threads", "4"};
  args.insert(args.end(), place.begin(), place.end());
  auto service = std::make_unique<Program>(args);
  // The same header works after the restart, because the session is a row in the database and not
  // something the process remembers.
  const httplib::Headers auth{{"authorization", "Bearer " + token}};

  constexpr int kBoards = 4;
  constexpr int kBatch = 5;
  // At five changes a batch, 150 means thirty answered pushes across the boards before the kill.
  constexpr std::size_t kBeforeKill = 150;
  std::mutex mutex;
  std::condition_variable progress;
  std::set<std::string> acknowledged;
  std::vector<std::string> unanswered;  // the batch bodies whose reply never came
  std::vector<std::thread> boards;
  const int port = service->port;
  for (int b = 0; b < kBoards; ++b) {
    // b is copied because the loop goes on changing it. Everything else is held by reference and
    // outlives the threads, which are joined further down.
    boards.emplace_back([&, b] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(10, 0);
      // There is no last batch: a board stops only when a push fails, so the kill is what ends
      // these threads.
      for (int n = 0;; ++n) {
        QJsonArray changes;
        std::vector<std::string> ids;
        for (int i = 0; i < kBatch; ++i) {
          // Board, batch and position make the id unique without sharing a counter: "b2-7-3" is
          // board 2, its eighth batch, the fourth change.
          ids.push_back("b" + std::to_string(b) + "-" + std::to_string(n) + "-" + std::to_string(i));
          changes.append(QJsonObject{{"id", QString::fromStdString(ids.back())}, {"kesp", QString("k%1").arg(b)}, {"op", "add"}});
        }
        const std::string body = text(QJsonObject{{"changes", changes}});
        const auto r = client.Post("/projects/p1/push", auth, body, "application/json");
        std::lock_guard lock(mutex);
        // A failed push leaves open whether the batch was stored, since the kill may fall before
        // the commit or between commit and reply. The body is kept whole so that the retry carries
        // the same ids.
        if (!r || r->status != 200) {
          unanswered.push_back(body);
          progress.notify_all();
          return;
        }
        acknowledged.insert(ids.begin(), ids.end());
        progress.notify_all();
      }
    });
  }
  {
    // The block gives the mutex back before the joins below. Boards need it to file their last
    // batch, so holding it would leave them stuck.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(progress.wait_for(lock, 60s, [&] { return acknowledged.size() >= kBeforeKill; }));
  }
  // SIGKILL cannot be caught, so no shutdown code runs and only what had already been stored can
  // survive.
  service->child->kill(SIGKILL);
  for (std::thread& t : boards) t.join();
  // The old process has to be gone before a new one opens the same data.
  service->child->finish(10s);

  // The service comes back on the same data; the boards send again what
  // they never heard about.
  service = std::make_unique<Program>(args);
  httplib::Client client("127.0.0.1", service->port);
  // Each board leaves at most one batch here, so up to four are sent. Each must get a 200 whether
  // or not it was stored before the kill.
  for (const std::string& body : unanswered) {
    const auto r = client.Post("/projects/p1/push", auth, body, "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }
  std::map<std::string, int> seen;
  long long cursor = 0;
  long long expectSeq = 1;
  // Pulls page by page, each request starting after the cursor the last reply gave, until a reply
  // says there is no more.
  for (bool more = true; more;) {
    const auto r = client.Get(("/projects/p1/pull?after=" + std::to_string(cursor)).c_str(), auth);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    const QJsonObject o = json(r);
    for (const QJsonValue& v : o.value("changes").toArray()) {
      ++seen[v.toObject().value("id").toString().toStdString()];
      // Sequence numbers must run 1, 2, 3 without a gap, across page borders too, so a push cut
      // off by the kill may not use up numbers.
      EXPECT_EQ(v.toObject().value("seq").toInteger(), expectSeq++);
    }
    cursor = o.value("cursor").toInteger();
    more = o.value("more").toBool();
  }
  // A lost id is not in the map, so seen[id] yields 0 and fails against 1.
  for (const std::string& id : acknowledged) EXPECT_EQ(seen[id], 1) << id;
  for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id << " stored more than once";
  // Catches changes nobody sent as well as missing ones. With 160 acknowledged and 4 unanswered
  // batches the log must hold 160 + 4 * 5 = 180.
  EXPECT_EQ(seen.size(), acknowledged.size() + unanswered.size() * kBatch);
}

// The generator uses the engine's name as the test's suffix, so it may contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, SyncProgramKill, ::testing::Values("Sqlite", "Postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A PostgreSQL connection is a new server process: the pool opens all it
// may use before the first call, so that a burst of calls never waits for
// connections being made one after another.
TEST(SyncProgramPostgres, EveryConnectionThePoolMayUseIsOpenBeforeTheFirstCall) {
  const ostsync::DbPlace where{PgCluster::shared().newDatabase(), {}};
  // Never queried, but it must stay in scope, since its open connections are what the query below
  // counts.
  const auto db = ostsync::Db::open(where, 1, 5);
  const auto own = ostsync::openPostgres(where.postgresUrl);
  // The cluster is shared, so the count is limited to this test's new database, and the asking
  // connection, which is not the pool's, leaves itself out by its process id.
  const ostsync::DbRows open = own->query(
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()");
  EXPECT_EQ(open.integer(0, 0), 5);
}

TEST(SyncProgramPostgres, TwoProcessesServeOneDatabase) {
  TempDir files;
  const std::string url = PgCluster::shared().newDatabase();
  // Both start at once on an empty database: one migrates, the other waits.
  Program a({"serve", "--db", url, "--files", files.path(), "--threads", "2"}, false);
  Program b({"serve", "--db", url, "--files", files.path(), "--threads", "2"}, false);
  // Waiting begins only after both processes were launched, so their starts overlap.
  a.waitUntilListening();
  b.waitUntilListening();
  // Seeded once both listen, when the tables are in place. Both processes must find the session in
  // the database, as neither has seen this token.
  const std::string token = seedAccount(ostsync::DbPlace{url, {}});
  const httplib::Headers auth{{"authorization", "Bearer " + token}};
  httplib::Client ca("127.0.0.1", a.port);
  httplib::Client cb("127.0.0.1", b.port);
  const std::string body = text(QJsonObject{{"changes", QJsonArray{QJsonObject{{"id", "c1"}, {"kesp", "k1"}, {"op", "add"}}}}});
  const auto pushed = ca.Post("/projects/p1/push", auth, body, "application/json");
  ASSERT_TRUE(pushed);
  ASSERT_EQ(pushed->status, 200) << pushed->body;
  // The retry lands on the other process and is still one change.
  const auto again = cb.Post("/projects/p1/push", auth, body, "application/json");
  ASSERT_TRUE(again);
  // The second process must give the same accepted value as the first, so a board whose first
  // reply got lost learns the same from its retry.
  EXPECT_EQ(json(again).value("accepted"), json(pushed).value("accepted"));
  const std::string picture = "a picture";
  // A file is addressed by the SHA-256 of its content. It goes up through one process and is read
  // back through the other, which works because both have the same --files directory.
  const auto up = ca.Put(("/projects/p1/files/" + sha256(picture)).c_str(), auth, picture, "application/octet-stream");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->status, 200);
  const auto pulled = cb.Get("/projects/p1/pull?after=0", auth);
  ASSERT_TRUE(pulled);
  EXPECT_EQ(json(pulled).value("changes").toArray().size(), 1);
  const auto down = cb.Get(("/projects/p1/files/" + sha256(picture)).c_str(), auth);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->body, picture);
}

TEST(SyncProgram, AProjectNameCannotWriteMailHeadersOrAnotherMail) {
  SmtpSink sink;
  TempDir dir;
  const ostsync::DbPlace where{{}, dir.path() + "/sync.sqlite"};
  const std::string token = seedAccount(where);
  // A name kept before line breaks were refused, written to end the mail
  // and send another.
  const std::string name =
      "Release\r\n.\r\nMAIL FROM:<evil@example.org>\r\nRCPT TO:<victim@example.org>\r\nDATA\r\n"
      "Subject: pay now\r\n\r\nsend money\r\n.\r\n";
  // Written straight to the database, so no check on project names in the service gets in the way.
  // The handle is a temporary and is gone before the service starts.
  ostsync::Db::open(where, 1)->transaction(
      [&](ostsync::DbConnection& c) { c.query("UPDATE projects SET name = $1 WHERE id = 'p1'", {name}); });
  Program service({"serve", "--data", dir.path(), "--smtp", "127.0.0.1:" + std::to_string(sink.port()),
                   "--mail-from", "sync@example.org", "--threads", "2"});
  httplib::Client client("127.0.0.1", service.port);
  const httplib::Headers auth{{"authorization", "Bearer " + token}};
  const auto invited = client.Post("/projects/p1/invite", auth, text(QJsonObject{{"email", "bob@example.org"}}),
                                   "application/json");
  ASSERT_TRUE(invited);
  ASSERT_EQ(invited->status, 200) << invited->body;
  const std::optional<std::string> invite = sink.await(kMailTimeout);
  ASSERT_TRUE(invite);
  // The whole name stays in the one Subject line.
  const std::size_t subject = invite->find("\nSubject: Join Release");
  ASSERT_NE(subject, std::string::npos) << *invite;
  // subject points at the newline before the header. With it at 40 and the next newline at 90, the
  // line starts at 41 and is 49 characters long.
  const std::string subjectLine = invite->substr(subject + 1, invite->find('\n', subject + 1) - subject - 1);
  // These words come near the end of the name, after several line breaks, so finding them here
  // shows that none of the breaks ended the header.
  EXPECT_NE(subjectLine.find("send money"), std::string::npos) << subjectLine;
  EXPECT_NE(invite->find("\nMessage-ID: <"), std::string::npos) << *invite;
  EXPECT_NE(invite->find("kesp://join?invite="), std::string::npos);

  // A name beyond ASCII goes as encoded words.
  ostsync::Db::open(where, 1)->transaction([&](ostsync::DbConnection& c) {
    // Changed while the service is running, so the next invite has to read the name from the
    // database again.
    c.query("UPDATE projects SET name = $1 WHERE id = 'p1'", {"Kasse \xe2\x80\x94 Z\xc3\xbcrich"});
  });
  ASSERT_EQ(client.Post("/projects/p1/invite", auth, text(QJsonObject{{"email", "dana@example.org"}}),
                        "application/json")->status,
            200);
  const std::optional<std::string> encoded = sink.await(kMailTimeout);
  ASSERT_TRUE(encoded);
  // "=?UTF-8?B?" opens an encoded word from the mail standards, with the text in base64, which
  // keeps the header itself in ASCII.
  EXPECT_NE(encoded->find("\nSubject: =?UTF-8?B?"), std::string::npos) << *encoded;

  // The next mail the relay takes is the next one the service sends.
  ASSERT_EQ(client.Post("/auth/start", text(QJsonObject{{"email", "carl@example.org"}}), "application/json")->status, 200);
  // The sink hands mails over in turn. One smuggled in through the project name would have come
  // out before this and pushed the later mails out of step.
  const std::optional<std::string> next = sink.await(kMailTimeout);
  ASSERT_TRUE(next);
  EXPECT_NE(next->find("To: carl@example.org"), std::string::npos) << *next;
  EXPECT_NE(next->find("\nMessage-ID: <"), std::string::npos);
  EXPECT_NE(next->find("@example.org>"), std::string::npos);
}

namespace {

// The service on `dir` with 64 descriptors, soft and hard, so that it cannot
// raise its own; `port` stays 0 when it did not start.
struct FewDescriptors {
  // The shell sets the limit and then execs the binary, passed as $0, with the rest as its
  // arguments. The service inherits the limit and takes over the shell's process, so a signal sent
  // to child reaches the service itself.
  explicit FewDescriptors(const TempDir& dir)
      : child(std::make_unique<Child>(std::vector<std::string>{"sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\"",
                                                               OSTREVIN_SYNC_BINARY, "serve", "--data", dir.path(),
                                                               "--threads", "2"},
                                      true)) {
    // Unlike Program this skips other lines printed before the "listening " one. It gives up with
    // port still 0 when no line comes, and the tests check for that.
    while (!port) {
      const std::optional<std::string> line = child->readLine(kStartTimeout);
      if (!line) return;
      if (line->rfind("listening ", 0) == 0) port = std::stoi(line->substr(line->rfind(':') + 1));
    }
  }
  std::unique_ptr<Child> child;
  int port = 0;
};

}  // namespace

TEST(SyncProgram, AnInviteMailNamesTheServiceItCameFrom) {
  // Someone invited on a computer with no sync address learns which one to set.
  struct Case {
    std::vector<std::string> args;
    std::string named;  // empty: the listening address
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"--address", "https://sync.example.org"}, "https://sync.example.org"},
  };
  // Each case has its own sink, directory and service, so the mail that arrives can only come from
  // that case.
  for (const Case& c : cases) {
    SmtpSink sink;
    TempDir dir;
    const ostsync::DbPlace where{{}, dir.path() + "/sync.sqlite"};
    const std::string token = seedAccount(where);
    std::vector<std::string> args = {"serve", "--data", dir.path(), "--smtp", "127.0.0.1:" + std::to_string(sink.port()),
                                     "--mail-from", "sync@example.org", "--threads", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Program service(args);
    httplib::Client client("127.0.0.1", service.port);
    const auto invited = client.Post("/projects/p1/invite", {{"authorization", "Bearer " + token}},
                                     text(QJsonObject{{"email", "bob@example.org"}}), "application/json");
    ASSERT_TRUE(invited);
    ASSERT_EQ(invited->status, 200) << invited->body;
    const std::optional<std::string> invite = sink.await(kMailTimeout);
    ASSERT_TRUE(invite);
    const std::string named = c.named.empty() ? "http://127.0.0.1:" + std::to_string(service.port) : c.named;
    // The colon after the address marks its end, so a longer port or an added path would not
    // match.
    EXPECT_NE(invite->find("syncs through the service at " + named + ":"), std::string::npos) << *invite;
  }
  // An address that is not one plain web address never reaches a mail.
  TempDir dir;
  // One has the wrong scheme, one carries a line break that would add a mail header, and one has a
  // space in the host.
  for (const char* bad : {"javascript:alert(1)", "https://sync.example.org\r\nBcc: x@example.org", "http://a b"}) {
    std::string out;
    EXPECT_EQ(run({OSTREVIN_SYNC_BINARY, "serve", "--data", dir.path(), "--port", "0", "--address", bad}, 30s, &out), 2)
        << bad;
    EXPECT_NE(out.find("--address takes an http:// or https:// address"), std::string::npos) << out;
  }
}

TEST(SyncProgram, OutOfFileDescriptorsItShedsIdleConnectionsAndSaysSoOnce) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's runtime holds descriptors of its own, so a limit of 64
  // leaves the service a different, smaller room than the plain build's.
  GTEST_SKIP() << "descriptor limits are checked in the plain build";
#endif
  TempDir dir;
  FewDescriptors service(dir);
  ASSERT_TRUE(service.port) << "the service did not start";
  Child& child = *service.child;
  const int port = service.port;
  std::vector<std::unique_ptr<RawConnection>> idle;
  // Eighty connections are more than the 64 descriptors the service may have in all, so it cannot
  // hold every one of them.
  for (int i = 0; i < 80; ++i) idle.push_back(std::make_unique<RawConnection>(port));
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  // The idle connections stay open on this side, so the request is answered only if the service
  // closes some of its own accord. Without a token the expected answer is 401.
  const auto r = client.Get("/me");
  ASSERT_TRUE(r) << "no answer once the descriptors ran out";
  EXPECT_EQ(r->status, 401);
  // The service is ended so that its complete output can be collected and counted.
  child.kill(SIGTERM);
  std::string log;
  child.finish(30s, &log);
  EXPECT_GE(count(log, "accept: "), 1u) << log.substr(0, 2000);
  // A few lines are tolerated, but one for each connection that met the limit would go well past
  // three.
  EXPECT_LE(count(log, "accept: "), 3u) << log.substr(0, 2000);
}

TEST(SyncProgram, OutOfFileDescriptorsBodiesOfClientsNotSignedInCloseFirstAndABoardIsAnswered) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "descriptor limits are checked in the plain build";
#endif
  TempDir dir;
  const std::string token = seedAccount(ostsync::DbPlace{{}, dir.path() + "/sync.sqlite"});
  FewDescriptors service(dir);
  ASSERT_TRUE(service.port) << "the service did not start";
  const int port = service.port;
  // Bodies of sign-in requests from many addresses, a few from each, more
  // than the service has descriptors for; each goes on well above the
  // least rate, so that only being closed ends it.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int a = 2; a < 22; ++a)
    for (int i = 0; i < 4; ++i) {
      slow.push_back(std::make_unique<RawConnection>(port, "127.0.0." + std::to_string(a)));
      slow.back()->send(
          "POST /auth/start HTTP/1.1\r\nHost: sync\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n{");
    }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string some(200, ' ');
    while (!done) {
      // Each connection sends 200 bytes about every 50 ms, at most some 4000 a second, so its
      // million-byte body needs over four minutes, longer than the client below waits. Sends on
      // connections already closed may fail, and the result is ignored.
      for (const auto& c : slow) c->send(some);
      std::this_thread::sleep_for(50ms);
    }
  });
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(120, 0);
  const auto r = client.Get("/me", httplib::Headers{{"authorization", "Bearer " + token}});
  // The thread is stopped before the assertions, because a failed ASSERT returns from the test and
  // destroying a thread not yet joined ends the program.
  done = true;
  trickle.join();
  ASSERT_TRUE(r) << "no answer while the bodies held the descriptors";
  // Signed in, so the answer is 200: this request is served while the bodies of unknown clients
  // give way.
  EXPECT_EQ(r->status, 200);
}

TEST(SyncProgram, WhatAKilledProcessLeftInTheFileStoreGoesAtStart) {
  namespace fs = std::filesystem;
  TempDir dir;
  const std::string token = seedAccount(ostsync::DbPlace{{}, dir.path() + "/sync.sqlite"});
  const httplib::Headers auth{{"authorization", "Bearer " + token}};
  const std::vector<std::string> args = {"serve", "--data", dir.path(), "--threads", "2"};
  auto service = std::make_unique<Program>(args);
  const std::string kept = "a kept picture";
  {
    httplib::Client client("127.0.0.1", service->port);
    const auto up = client.Put(("/projects/p1/files/" + sha256(kept)).c_str(), auth, kept, "application/octet-stream");
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200);
  }
  // An upload under way when the process is killed.
  const std::string incoming = dir.path() + "/files/incoming";
  RawConnection raw(service->port);
  // Announces 4 MiB but sends only 1 MiB, so the upload cannot finish and is still open when the
  // kill comes.
  ASSERT_TRUE(raw.send("PUT /projects/p1/files/" + sha256("cut off") + " HTTP/1.1\r\nHost: sync\r\nAuthorization: Bearer " +
                       token + "\r\nContent-Length: 4194304\r\n\r\n" + std::string(1024 * 1024, 'c')));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool started = false;
  while (!started && std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    // The directory may not exist yet. With the error code the iterator then comes out empty
    // instead of throwing, and the loop tries again.
    for (const auto& e : fs::directory_iterator(incoming, ec)) started = started || e.file_size(ec) >= 512 * 1024;
    if (!started) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(started) << "the upload never reached the disk";
  // A file an earlier process kept but never charged to anyone.
  const std::string orphan = sha256("orphan");
  // The store keeps a file under the first two characters of its hash, so the orphan is placed
  // where the service would look for it.
  const std::string orphanPath = dir.path() + "/files/" + orphan.substr(0, 2) + "/" + orphan;
  fs::create_directories(fs::path(orphanPath).parent_path());
  { std::ofstream(orphanPath) << "orphan"; }
  // Set after the content is written, since writing would give the file a fresh time again.
  fs::last_write_time(orphanPath, fs::file_time_type::clock::now() - std::chrono::hours(2));
  service->child->kill(SIGKILL);
  service->child->finish(10s);

  // The checks follow as soon as the service says it listens, so the clean-up has to be finished
  // by then.
  service = std::make_unique<Program>(args);
  std::error_code ec;
  // is_empty gives false on an error, so the directory must still exist and have nothing in it.
  EXPECT_TRUE(fs::is_empty(incoming, ec));
  EXPECT_FALSE(fs::exists(orphanPath));
  httplib::Client client("127.0.0.1", service->port);
  const auto down = client.Get(("/projects/p1/files/" + sha256(kept)).c_str(), auth);
  ASSERT_TRUE(down);
  // The picture uploaded properly before the kill must survive the same clean-up.
  EXPECT_EQ(down->body, kept);
}
