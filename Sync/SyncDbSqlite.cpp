#include "SyncDb.h"

#include <sqlite3.h>

namespace ostsync {

namespace {

// Another writer holds the lock this long at most before a statement gives
// up and the transaction runs again.
constexpr int kBusyTimeoutMs = 10000;

class SqliteConnection final : public DbConnection {
 public:
  explicit SqliteConnection(const std::string& file) {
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

  DbRows query(std::string_view sql, const DbParams& params) override {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) fail();
    struct Finalize {
      sqlite3_stmt* s;
      ~Finalize() { sqlite3_finalize(s); }
    } finalize{stmt};
    for (std::size_t i = 0; i < params.size(); ++i) {
      const std::string name = "$" + std::to_string(i + 1);
      const int index = sqlite3_bind_parameter_index(stmt, name.c_str());
      if (index == 0) continue;
      const int rc = params[i] ? sqlite3_bind_text(stmt, index, params[i]->data(), static_cast<int>(params[i]->size()),
                                                   SQLITE_TRANSIENT)
                               : sqlite3_bind_null(stmt, index);
      if (rc != SQLITE_OK) fail();
    }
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
  void checkpoint() override { query("PRAGMA wal_checkpoint(PASSIVE)", {}); }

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
