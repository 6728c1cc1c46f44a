// The database pool's own threads: SQLite's log is copied back into the
// database on a thread whose disk writes give way to the commits' flushes,
// and the log starts over while writes and reads go on. Statements sent
// together give each its rows, and a failure among them ends them as one
// alone would. A transaction whose commit met a lost connection takes
// effect once.

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <sys/syscall.h>
#include <unistd.h>

using namespace synctest;

namespace {

constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr auto kThreadStartBound = 10s;
// The checkpointer runs twice a second: the log starts over within a few
// of its rounds.
constexpr auto kLogRestartBound = 30s;

// The id of this process's thread of that name, once it runs.
std::optional<pid_t> threadNamed(const std::string& name) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return static_cast<pid_t>(std::stol(task.path().filename().string()));
  }
  return std::nullopt;
}

int ioClassOf(pid_t thread) {
  const long prio = ::syscall(SYS_ioprio_get, kIoprioWhoProcess, thread);
  return prio < 0 ? -1 : static_cast<int>(prio >> 13);
}

TEST(SyncDb, SqliteCheckpointsAtTheIdleIoClassAndTheCallersDoNot) {
  TempDir dir;
  auto db = ostsync::Db::open(ostsync::DbPlace{{}, dir.path() + "/sync.sqlite"}, 2);
  std::optional<pid_t> checkpointer;
  const auto bound = std::chrono::steady_clock::now() + kThreadStartBound;
  // The thread names itself and takes its class as it starts.
  while (!(checkpointer = threadNamed(ostsync::kCheckpointThread)) || ioClassOf(*checkpointer) != kIoprioClassIdle) {
    ASSERT_LT(std::chrono::steady_clock::now(), bound) << "no checkpointer at the idle class";
    std::this_thread::yield();
  }
  EXPECT_EQ(ioClassOf(*checkpointer), kIoprioClassIdle);
  // A commit on the caller's thread keeps the caller's class.
  db->transaction([](ostsync::DbConnection& c) { c.query("CREATE TABLE t (x TEXT)"); });
  EXPECT_NE(ioClassOf(static_cast<pid_t>(::syscall(SYS_gettid))), kIoprioClassIdle);
}

// How many times SQLite's log was written from its start again: the
// checkpoint sequence number in the log's header (bytes 12 to 15, big-endian).
std::optional<unsigned> logRestarts(const std::string& database) {
  std::ifstream log(database + "-wal", std::ios::binary);
  unsigned char header[16] = {};
  if (!log.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
  return (unsigned{header[12]} << 24) | (unsigned{header[13]} << 16) | (unsigned{header[14]} << 8) | header[15];
}

// Under a steady stream of commits each copy of the log ends short of its
// end, and short reads always hold a place in it: the log must still start over
// (else it grows without end, and each commit lengthens the file), and every
// committed row stays.
TEST(SyncDb, SqliteLogStartsOverUnderSteadyWritesAndReads) {
  constexpr int kRowsPerCommit = 64;
  TempDir dir;
  const std::string file = dir.path() + "/sync.sqlite";
  auto db = ostsync::Db::open(ostsync::DbPlace{{}, file}, 4);
  db->transaction([](ostsync::DbConnection& c) { c.query("CREATE TABLE t (x TEXT)"); });
  std::atomic<bool> stop{false};
  // Short reads, as the service's calls make them, one after another.
  std::thread reader([&] {
    while (!stop) db->read([](ostsync::DbConnection& c) { c.query("SELECT length(x) FROM t ORDER BY rowid DESC LIMIT 1"); });
  });
  const std::string row(4000, 'x');
  long long written = 0;
  std::optional<unsigned> first;
  bool restarted = false;
  const auto bound = std::chrono::steady_clock::now() + kLogRestartBound;
  while (!restarted && std::chrono::steady_clock::now() < bound) {
    // Some megabytes a second, as a busy service writes, so that the log
    // soon holds what makes it start over.
    db->transaction([&](ostsync::DbConnection& c) {
      for (int i = 0; i < kRowsPerCommit; ++i) c.query("INSERT INTO t (x) VALUES ($1)", {row});
    });
    written += kRowsPerCommit;
    const std::optional<unsigned> now = logRestarts(file);
    if (!first) first = now;
    restarted = now && first && *now != *first;
  }
  stop = true;
  reader.join();
  EXPECT_TRUE(restarted) << "the log never started over in " << written << " rows";
  long long kept = 0;
  db->read([&](ostsync::DbConnection& c) { kept = c.query("SELECT count(*) FROM t").integer(0, 0); });
  EXPECT_EQ(kept, written);
}

class StatementsTogether : public ::testing::TestWithParam<std::string> {};

std::unique_ptr<ostsync::DbConnection> openEmpty(const std::string& engine, const TempDir& dir) {
  return engine == "Postgres" ? ostsync::openPostgres(PgCluster::shared().newDatabase())
                              : ostsync::openSqlite(dir.path() + "/t.sqlite");
}

TEST_P(StatementsTogether, EachGivesItsRowsInTurnAndAFailureEndsThemAsAloneItWould) {
  TempDir dir;
  const std::unique_ptr<ostsync::DbConnection> c = openEmpty(GetParam(), dir);
  c->query("CREATE TABLE t (k TEXT PRIMARY KEY, v BIGINT NOT NULL)");
  // The transaction's first statements (which carry its BEGIN on
  // PostgreSQL), and statements after one that ran alone.
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first in the transaction" : "after a statement");
    c->begin(true);
    if (!first) c->query("INSERT INTO t (k, v) VALUES ('a', 1)");
    const std::vector<ostsync::DbRows> rows =
        c->queries({{"INSERT INTO t (k, v) VALUES ($1, $2) RETURNING v", {"b", "2"}},
                    {"SELECT COUNT(*) FROM t", {}},
                    {"UPDATE t SET v = v + 1 WHERE k = $1", {"none"}},
                    {"SELECT v FROM t WHERE k = $1", {"b"}}});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].integer(0, 0), 2);
    EXPECT_EQ(rows[1].integer(0, 0), first ? 1 : 2);
    EXPECT_TRUE(rows[2].empty());
    EXPECT_EQ(rows[3].integer(0, 0), 2);
    c->query("ROLLBACK");
  }
  c->query("INSERT INTO t (k, v) VALUES ('kept', 1)");
  // A row the table refuses, amid others: the failure is the refusal, and
  // the transaction is undone as a whole.
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first in the transaction" : "after a statement");
    c->begin(true);
    if (!first) c->query("INSERT INTO t (k, v) VALUES ('a', 1)");
    try {
      c->queries({{"INSERT INTO t (k, v) VALUES ('c', 3)", {}},
                  {"INSERT INTO t (k, v) VALUES ('kept', 4)", {}},
                  {"INSERT INTO t (k, v) VALUES ('d', 5)", {}}});
      ADD_FAILURE() << "the duplicate key was taken";
    } catch (const ostsync::DbError& e) {
      EXPECT_TRUE(e.unique) << e.what();
    }
    c->query("ROLLBACK");
    // The connection serves on, and nothing of the undone transaction is there.
    EXPECT_EQ(c->query("SELECT COUNT(*), MAX(v) FROM t").integer(0, 0), 1);
    EXPECT_EQ(c->query("SELECT COUNT(*), MAX(v) FROM t").integer(0, 1), 1);
  }
}

// Statements a transaction's work ends with (sent with the COMMIT where the
// engine can) commit with it or not at all, and one that finds its row
// taken runs the transaction again.
TEST_P(StatementsTogether, LastStatementsCommitWithTheirTransactionOrNotAtAll) {
  TempDir dir;
  ostsync::DbPlace place;
  if (GetParam() == "Postgres") place.postgresUrl = PgCluster::shared().newDatabase();
  else place.sqliteFile = dir.path() + "/t.sqlite";
  const std::unique_ptr<ostsync::Db> db = ostsync::Db::open(place, 1);
  db->transaction([](ostsync::DbConnection& c) { c.query("CREATE TABLE t (k TEXT PRIMARY KEY, v BIGINT NOT NULL)"); });
  const auto keys = [&] {
    std::string out;
    db->read([&](ostsync::DbConnection& c) {
      for (const auto& row : c.query("SELECT k FROM t ORDER BY k").rows) out += row.at(0).value_or("?");
    });
    return out;
  };
  db->transaction([](ostsync::DbConnection& c) {
    c.query("INSERT INTO t (k, v) VALUES ('a', 1)");
    c.last({{"INSERT INTO t (k, v) VALUES ($1, $2)", {"b", "2"}}, {"UPDATE t SET v = 3 WHERE k = $1", {"a"}}});
  });
  EXPECT_EQ(keys(), "ab");
  // A work that fails after them: nothing of it stays, nor goes with the
  // connection's next transaction.
  EXPECT_THROW(db->transaction([](ostsync::DbConnection& c) {
    c.last({{"INSERT INTO t (k, v) VALUES ('c', 1)", {}}});
    throw std::runtime_error("the work failed");
  }),
               std::runtime_error);
  db->transaction([](ostsync::DbConnection& c) { c.query("INSERT INTO t (k, v) VALUES ('d', 1)"); });
  EXPECT_EQ(keys(), "abd");
  // A key taken meanwhile is a conflict: the work runs again and sees it.
  int runs = 0;
  db->transaction([&](ostsync::DbConnection& c) {
    ++runs;
    c.last({{"INSERT INTO t (k, v) VALUES ($1, 1)", {runs == 1 ? "a" : "e"}}});
  });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(keys(), "abde");
}

INSTANTIATE_TEST_SUITE_P(Engines, StatementsTogether, ::testing::Values("Sqlite", "Postgres"),
                         [](const auto& info) { return info.param; });

// A PostgreSQL connection whose next COMMIT meets a lost connection: after
// the server committed (the answer is lost) or before it heard the COMMIT.
enum class Loss { none, answer, request };

class LosingConnection final : public ostsync::DbConnection {
 public:
  LosingConnection(std::unique_ptr<ostsync::DbConnection> inner, std::atomic<Loss>& loss)
      : inner_(std::move(inner)), loss_(loss) {}
  ostsync::DbRows query(std::string_view sql, const ostsync::DbParams& params) override {
    if (sql == "COMMIT") return commit();
    return inner_->query(sql, params);
  }
  std::vector<ostsync::DbRows> queries(const std::vector<ostsync::DbStatement>& statements) override {
    auto at = std::find_if(statements.begin(), statements.end(), [](const auto& s) { return s.sql == "COMMIT"; });
    if (at == statements.end()) return inner_->queries(statements);
    std::vector<ostsync::DbRows> out = inner_->queries({statements.begin(), at});
    out.push_back(commit());
    return out;
  }
  void each(std::string_view sql, const ostsync::DbParams& params,
            const std::function<void(const ostsync::DbRow&)>& row) override {
    inner_->each(sql, params, row);
  }
  void begin(bool write) override { inner_->begin(write); }
  void lockForMigration() override { inner_->lockForMigration(); }
  std::string_view engineName() const override { return inner_->engineName(); }
  bool oneWriter() const override { return inner_->oneWriter(); }
  bool snapshotPerStatement() const override { return inner_->snapshotPerStatement(); }

 private:
  ostsync::DbRows commit() {
    const Loss loss = loss_.exchange(Loss::none);
    if (loss == Loss::none) return inner_->query("COMMIT", {});
    inner_->query(loss == Loss::answer ? "COMMIT" : "ROLLBACK", {});
    ostsync::DbError lost("server closed the connection unexpectedly", true, false);
    lost.lost = true;
    throw lost;
  }
  std::unique_ptr<ostsync::DbConnection> inner_;
  std::atomic<Loss>& loss_;
};

TEST(SyncDbPostgres, ATransactionWhoseCommitMetALostConnectionTakesEffectOnce) {
  std::atomic<Loss> loss{Loss::none};
  ostsync::DbPlace place;
  place.postgresUrl = PgCluster::shared().newDatabase();
  place.wrap = [&](std::unique_ptr<ostsync::DbConnection> c) {
    return std::make_unique<LosingConnection>(std::move(c), loss);
  };
  const std::unique_ptr<ostsync::Db> db = ostsync::Db::open(place, 1);
  db->transaction([](ostsync::DbConnection& c) {
    c.query("CREATE TABLE t (n BIGINT NOT NULL)");
    c.query("INSERT INTO t (n) VALUES (0)");
  });
  struct Case {
    const char* what;
    Loss loss;
    int runs;  // of the work: again only when it did not commit
  };
  const Case cases[] = {{"committed, the answer lost", Loss::answer, 1},
                        {"lost before the server heard the commit", Loss::request, 2},
                        {"answered", Loss::none, 1}};
  long long expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int runs = 0;
    loss = c.loss;
    EXPECT_NO_THROW(db->transaction([&](ostsync::DbConnection& conn) {
      ++runs;
      conn.query("UPDATE t SET n = n + 1");
    }));
    EXPECT_EQ(runs, c.runs);
    long long n = -1;
    db->read([&](ostsync::DbConnection& conn) { n = conn.query("SELECT n FROM t").integer(0, 0); });
    EXPECT_EQ(n, ++expected);
  }
}

}  // namespace
