#include "SyncDb.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>

namespace ostsync {

namespace {

// Another writer holds the lock this long at most before a statement gives
// up and the transaction runs again.
constexpr int kBusyTimeoutMs = 10000;
// A restart of the log waits this long at most for the readers of the log
// to finish: the writers wait meanwhile, and reads take milliseconds.
constexpr int kRestartWaitMs = 20;

// SQLite counts its memory under one process-wide lock by default, which
// the handler threads would take on every allocation of every statement.
// Set once, before the library's first use (later it is refused, harmlessly).
void configureLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

class SqliteConnection final : public DbConnection {
 public:
  explicit SqliteConnection(const std::string& file) {
    configureLibrary();
    const int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
      const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw DbError("cannot open the database " + file + ": " + why, false, false);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // WAL lets readers go on beside the one writer; FULL makes every
    // acknowledged commit survive a crash of the machine, not only of the
    // process.
    query("PRAGMA journal_mode=WAL", {});
    query("PRAGMA synchronous=FULL", {});
    query("PRAGMA foreign_keys=ON", {});
    // The log is copied back into the database by a thread of its own
    // (Db's checkpointer), never by the commit that happens to fill it: that
    // commit, and every writer queued behind it, would wait for the copy and
    // its flush.
    sqlite3_wal_autocheckpoint(db_, 0);
  }
  ~SqliteConnection() override { sqlite3_close(db_); }

  // A prepared statement, finalized when it goes.
  struct Statement {
    sqlite3_stmt* s = nullptr;
    ~Statement() { sqlite3_finalize(s); }
  };

  void prepare(Statement& stmt, std::string_view sql, const DbParams& params) {
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt.s, nullptr) != SQLITE_OK) fail();
    for (std::size_t i = 0; i < params.size(); ++i) {
      const std::string name = "$" + std::to_string(i + 1);
      const int index = sqlite3_bind_parameter_index(stmt.s, name.c_str());
      if (index == 0) continue;
      const int rc = params[i] ? sqlite3_bind_text(stmt.s, index, params[i]->data(),
                                                   static_cast<int>(params[i]->size()), SQLITE_TRANSIENT)
                               : sqlite3_bind_null(stmt.s, index);
      if (rc != SQLITE_OK) fail();
    }
  }

  void each(std::string_view sql, const DbParams& params, const std::function<void(const DbRow&)>& row) override {
    Statement statement;
    prepare(statement, sql, params);
    struct Current final : DbRow {
      sqlite3_stmt* s = nullptr;
      std::optional<std::string_view> cell(std::size_t col) const override {
        const int c = static_cast<int>(col);
        if (sqlite3_column_type(s, c) == SQLITE_NULL) return std::nullopt;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
        return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
      }
      long long integer(std::size_t col) const override {
        const int c = static_cast<int>(col);
        // A number stored as such is read as one; text as SQLite reads it.
        if (sqlite3_column_type(s, c) == SQLITE_INTEGER) return sqlite3_column_int64(s, c);
        return DbRow::integer(col);
      }
    } current;
    current.s = statement.s;
    for (;;) {
      const int rc = sqlite3_step(statement.s);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail();
      row(current);
    }
  }

  DbRows query(std::string_view sql, const DbParams& params) override {
    Statement statement;
    prepare(statement, sql, params);
    sqlite3_stmt* stmt = statement.s;
    DbRows out;
    const int columns = sqlite3_column_count(stmt);
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail();
      std::vector<DbValue> row;
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          row.emplace_back();
        } else {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
        }
      }
      out.rows.push_back(std::move(row));
    }
    return out;
  }

  void begin(bool write) override { query(write ? "BEGIN IMMEDIATE" : "BEGIN", {}); }
  // The write lock of BEGIN IMMEDIATE already keeps other processes out.
  void lockForMigration() override {}
  std::string_view engineName() const override { return "sqlite"; }
  bool oneWriter() const override { return true; }
  long long checkpoint(long long* logged) override {
    // (busy, pages in the log, pages of it copied)
    const DbRows r = query("PRAGMA wal_checkpoint(PASSIVE)", {});
    if (logged) *logged = r.empty() ? 0 : std::max(0LL, r.integer(0, 1));
    return r.empty() ? 0 : std::max(0LL, r.integer(0, 1) - r.integer(0, 2));
  }
  void restartLog() override {
    sqlite3_busy_timeout(db_, kRestartWaitMs);
    struct Restore {
      sqlite3* db;
      ~Restore() { sqlite3_busy_timeout(db, kBusyTimeoutMs); }
    } restore{db_};
    // The first column says whether readers kept the log from being
    // restarted.
    const DbRows r = query("PRAGMA wal_checkpoint(RESTART)", {});
    if (!r.empty() && r.integer(0, 0) != 0) throw DbError("readers kept the log", true, false);
  }

 private:
  [[noreturn]] void fail() {
    const int code = sqlite3_extended_errcode(db_);
    const int primary = code & 0xff;
    const bool retry = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    const bool unique = code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY;
    throw DbError(sqlite3_errmsg(db_), retry, unique, primary == SQLITE_FULL);
  }

  sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<DbConnection> openSqlite(const std::string& file) { return std::make_unique<SqliteConnection>(file); }

}  // namespace ostsync
