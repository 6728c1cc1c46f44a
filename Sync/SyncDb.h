#pragma once

// The service's storage: one small interface, two engines. Both speak the
// same SQL (parameters written $1, $2 …; TEXT and BIGINT columns only; times
// as milliseconds since 1970), so the schema, its migrations and every query
// exist once (but for a pull's rows, which each engine's planner is given in
// the form it plans well). SQLite is the embedded default for one machine; PostgreSQL
// serves a team, with any number of service processes on one database.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <condition_variable>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ostsync {

using DbValue = std::optional<std::string>;  // nothing: SQL NULL
using DbParams = std::vector<DbValue>;

struct DbRows {
  std::vector<std::vector<DbValue>> rows;
  bool empty() const { return rows.empty(); }
  std::size_t size() const { return rows.size(); }
  // The text of a column; the empty string for NULL.
  std::string text(std::size_t row, std::size_t col) const;
  long long integer(std::size_t row, std::size_t col) const;
  bool isNull(std::size_t row, std::size_t col) const { return !rows.at(row).at(col); }
};

// One row of a result as the engine holds it, valid while the row is
// handed over: long replies are written from it without a copy of each cell.
class DbRow {
 public:
  virtual ~DbRow() = default;
  // The cell's text; nothing for NULL.
  virtual std::optional<std::string_view> cell(std::size_t col) const = 0;
  // The cell as a whole number; 0 for NULL.
  virtual long long integer(std::size_t col) const;
  std::string_view text(std::size_t col) const { return cell(col).value_or(std::string_view()); }
};

// A failed statement. `retry`: the engine gave up on a conflict with another
// transaction (busy, serialization, deadlock) and the whole transaction may
// simply run again. `unique`: a uniqueness rule refused a row. `full`: the
// disk (or the engine's quota) is full, which waiting will not mend.
struct DbError : std::runtime_error {
  DbError(const std::string& what, bool retry, bool unique, bool full = false)
      : std::runtime_error(what), retry(retry), unique(unique), full(full) {}
  bool retry = false;
  bool unique = false;
  bool full = false;
  // The connection was lost: a COMMIT sent on it may or may not have
  // taken effect.
  bool lost = false;
};

struct DbStatement {
  std::string_view sql;
  DbParams params;
};

// One connection. Statements throw DbError.
class DbConnection {
 public:
  virtual ~DbConnection() = default;
  virtual DbRows query(std::string_view sql, const DbParams& params = {}) = 0;
  // Runs statements of one transaction in order, none of which needs the
  // rows of another: each's rows, or the first failure, after which the
  // rest do not run. PostgreSQL is sent them together, in one round trip.
  virtual std::vector<DbRows> queries(const std::vector<DbStatement>& statements);
  // Statements that end a write transaction's work, none of which needs
  // the rows of another and whose rows nobody reads. PostgreSQL sends them
  // with the next statement (the COMMIT, as a rule), in its round trip;
  // other engines run them at once. A row one of them finds taken by a
  // uniqueness rule is a conflict: the transaction runs again.
  virtual void last(std::vector<std::pair<std::string, DbParams>> statements);
  // Runs a query and hands `row` each row in turn, keeping none of them.
  virtual void each(std::string_view sql, const DbParams& params, const std::function<void(const DbRow&)>& row);
  // `write`: the transaction will write. SQLite then takes its one write
  // lock at once (BEGIN IMMEDIATE), so two writers never meet half-way.
  virtual void begin(bool write) = 0;
  // Serialises schema migrations between processes that start together;
  // called inside the migration's transaction.
  virtual void lockForMigration() = 0;
  virtual std::string_view engineName() const = 0;
  // The engine lets one writer in at a time and makes the others poll for
  // the lock (SQLite): writers of this process then queue in the process.
  virtual bool oneWriter() const { return false; }
  // Each statement reads a snapshot of its own whether or not a transaction
  // holds it (PostgreSQL's read committed), so reading needs no BEGIN and
  // COMMIT, which would only add two round trips.
  virtual bool snapshotPerStatement() const { return false; }
  // Copies what the write-ahead log holds back into the database without
  // waiting for readers or the writer (SQLite); nothing for an engine that
  // does so itself. Returns how many pages of the log are left to copy;
  // `logged`, when given, takes how many the log holds since it last
  // started over.
  virtual long long checkpoint(long long* logged = nullptr) {
    if (logged) *logged = 0;
    return 0;
  }
  // Copies the rest of the log back and waits, a bounded while, for the
  // readers of the log to finish, so that the next commit writes the log
  // from its start again (SQLite); the caller keeps this process's writers
  // out meanwhile. Throws DbError when readers stay too long.
  virtual void restartLog() {}
};

// Where the data lies: a `postgresql://…` (or `postgres://…`) address, or
// else the SQLite file.
struct DbPlace {
  std::string postgresUrl;
  std::string sqliteFile;
  // Set: each connection opened goes through this first (tests put a
  // connection that fails on cue around the engine's).
  std::function<std::unique_ptr<DbConnection>(std::unique_ptr<DbConnection>)> wrap;
};

// A set of connections shared by the threads that serve calls.
class Db {
 public:
  // Opens `size` connections and brings the schema up to date; throws
  // DbError with a sentence for the operator when that fails. Up to `most`
  // connections (when more than `size`) are opened too, as many as the
  // engine takes, so that every thread that may reach the database at once
  // finds one: on PostgreSQL at once, on SQLite each when every open one
  // is busy.
  static std::unique_ptr<Db> open(const DbPlace& place, int size, int most = 0);
  ~Db();

  // Runs `work` in one transaction on a free connection, again from the
  // start when the engine reports a conflict (a bounded number of times).
  // `work` must therefore only touch the database and its own locals.
  // A transaction whose COMMIT was answered by a lost connection runs
  // again only when it did not commit (each commits a mark to tell).
  // With an engine of one writer (SQLite), the write transactions waiting
  // at once are committed together, each in a savepoint of its own: one
  // turn of the writer and one flush to disk for all of them, and a work
  // that fails is undone alone.
  void transaction(const std::function<void(DbConnection&)>& work);
  // The same for work that only reads.
  void read(const std::function<void(DbConnection&)>& work);
  // Runs `work` outside a transaction (a single statement, or SELECT 1).
  void plain(const std::function<void(DbConnection&)>& work);
  std::string_view engineName() const;
  // The engine lets one writer in at a time (DbConnection::oneWriter).
  bool oneWriter() const { return oneWriter_; }

 private:
  Db() = default;
  struct Lease;
  void run(bool write, const std::function<void(DbConnection&)>& work);
  std::atomic<unsigned> commits_{0};  // write transactions run, to sweep old marks now and then
  std::unique_ptr<DbConnection> take();
  void give(std::unique_ptr<DbConnection> c);

  std::mutex mutex_;
  std::condition_variable freed_;
  bool oneWriter_ = false;
  // The write transactions waiting for the one writer, and whether a
  // caller commits a batch of them now (under writeMutex_).
  struct Write;
  void commitBatch(const std::vector<Write*>& batch);
  std::mutex writeMutex_;
  std::condition_variable written_;
  std::vector<Write*> writes_;
  bool writing_ = false;
  // The checkpointer waits for the writer's turn: no new batch starts.
  bool pauseWanted_ = false;
  std::vector<std::unique_ptr<DbConnection>> free_;
  DbPlace place_;
  int opened_ = 0;  // under mutex_
  int most_ = 0;
  std::string engine_;
  // SQLite's log is copied back on a connection and thread of its own.
  void checkpoints(std::unique_ptr<DbConnection> c);
  // Holds this process's write transactions back (after the batch under
  // way) until resumeWriters().
  void pauseWriters();
  void resumeWriters();
  std::thread checkpointer_;
  bool ending_ = false;  // under mutex_
  std::condition_variable end_;
};

// The name of the thread that copies SQLite's log back into the database.
inline constexpr const char* kCheckpointThread = "sync-checkpoint";

std::unique_ptr<DbConnection> openSqlite(const std::string& file);
std::unique_ptr<DbConnection> openPostgres(const std::string& url);

// Applies every migration the database has not seen yet.
void migrate(DbConnection& c);

}  // namespace ostsync
