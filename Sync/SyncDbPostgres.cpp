#include "SyncDb.h"

#include <libpq-fe.h>

#include <cstring>

namespace ostsync {

namespace {

// The key of the advisory lock that one starting process holds while it
// migrates, so that several processes on one database start safely.
constexpr long long kMigrationLock = 0x6f7374737963;

class PostgresConnection final : public DbConnection {
 public:
  explicit PostgresConnection(const std::string& url) : url_(url) { connect(); }
  ~PostgresConnection() override { PQfinish(conn_); }

  DbRows query(std::string_view sql, const DbParams& params) override {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const DbValue& p : params) values.push_back(p ? p->c_str() : nullptr);
    const std::string text(sql);
    PGresult* res = PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0);
    struct Clear {
      PGresult* r;
      ~Clear() { PQclear(r); }
    } clear{res};
    const ExecStatusType status = PQresultStatus(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
      const std::string code = state ? state : "";
      std::string why = PQerrorMessage(conn_);
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      // A lost connection is made again; the transaction it held is gone,
      // so the caller runs it again from the start.
      if (PQstatus(conn_) == CONNECTION_BAD) {
        PQreset(conn_);
        throw DbError(why, true, false);
      }
      const bool retry = code == "40001" || code == "40P01";
      // Class 53: the server ran out of disk, memory or connections;
      // 53100 is a full disk.
      throw DbError(why, retry, code == "23505", code == "53100");
    }
    DbRows out;
    const int rows = PQntuples(res);
    const int columns = PQnfields(res);
    out.rows.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      std::vector<DbValue> row;
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(res, r, c)) {
          row.emplace_back();
        } else {
          row.emplace_back(std::string(PQgetvalue(res, r, c), static_cast<std::size_t>(PQgetlength(res, r, c))));
        }
      }
      out.rows.push_back(std::move(row));
    }
    return out;
  }

  void begin(bool) override { query("BEGIN", {}); }
  void lockForMigration() override { query("SELECT pg_advisory_xact_lock($1)", {std::to_string(kMigrationLock)}); }
  std::string_view engineName() const override { return "postgresql"; }
  bool snapshotPerStatement() const override { return true; }

 private:
  void connect() {
    conn_ = PQconnectdb(url_.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string why = PQerrorMessage(conn_);
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      PQfinish(conn_);
      conn_ = nullptr;
      // The address may carry a password: the message names only the engine.
      throw DbError("cannot connect to PostgreSQL: " + why, false, false);
    }
    // Notices ("already exists, skipping") are not the operator's business.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  }

  std::string url_;
  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<DbConnection> openPostgres(const std::string& url) { return std::make_unique<PostgresConnection>(url); }

}  // namespace ostsync
