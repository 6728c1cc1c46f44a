#include "SyncDb.h"

#include <libpq-fe.h>

#include <cstring>
#include <utility>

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
    if (sql == "ROLLBACK") last_.clear();
    if (begun_ && last_.empty()) {
      // Nothing ran since begin(): there is nothing to end either.
      begun_ = false;
      if (sql == "COMMIT" || sql == "ROLLBACK") return {};
      return beginWith(sql, params);
    }
    if (!last_.empty()) return std::move(queries({DbStatement{sql, params}}).back());
    const std::vector<const char*> values = valuesOf(params);
    const std::string text(sql);
    return rowsOf(PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0));
  }

  void each(std::string_view sql, const DbParams& params, const std::function<void(const DbRow&)>& row) override {
    // The BEGIN or the statements still to go with this one go the common way.
    if (begun_ || !last_.empty()) return DbConnection::each(sql, params, row);
    const std::vector<const char*> values = valuesOf(params);
    const std::string text(sql);
    PGresult* res =
        PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    struct Clear {
      PGresult* r;
      ~Clear() { PQclear(r); }
    } clear{res};
    check(res);
    struct Current final : DbRow {
      PGresult* res = nullptr;
      int r = 0;
      std::optional<std::string_view> cell(std::size_t col) const override {
        const int c = static_cast<int>(col);
        if (PQgetisnull(res, r, c)) return std::nullopt;
        return std::string_view(PQgetvalue(res, r, c), static_cast<std::size_t>(PQgetlength(res, r, c)));
      }
    } current;
    current.res = res;
    const int rows = PQntuples(res);
    for (current.r = 0; current.r < rows; ++current.r) row(current);
  }

  std::vector<DbRows> queries(const std::vector<DbStatement>& statements) override {
    if (statements.empty()) return {};
    const bool begin = std::exchange(begun_, false);
    if (last_.empty()) return pipeline(statements, begin);
    const std::vector<std::pair<std::string, DbParams>> waiting = std::exchange(last_, {});
    std::vector<DbStatement> all;
    all.reserve(waiting.size() + statements.size());
    for (const auto& [sql, params] : waiting) all.push_back({sql, params});
    all.insert(all.end(), statements.begin(), statements.end());
    std::vector<DbRows> rows;
    try {
      rows = pipeline(all, begin);
    } catch (const DbError& e) {
      if (!e.unique) throw;
      throw DbError(e.what(), true, true);
    }
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(waiting.size()));
    return rows;
  }

  void last(std::vector<std::pair<std::string, DbParams>> statements) override {
    for (auto& s : statements) last_.push_back(std::move(s));
  }

  // The transaction's BEGIN goes with its first statement, in one round
  // trip.
  void begin(bool) override {
    begun_ = true;
    last_.clear();
  }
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

  static std::vector<const char*> valuesOf(const DbParams& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const DbValue& p : params) values.push_back(p ? p->c_str() : nullptr);
    return values;
  }

  // BEGIN and `sql` sent together in a pipeline; `sql`'s rows, or the
  // first failure.
  DbRows beginWith(std::string_view sql, const DbParams& params) {
    return std::move(pipeline({DbStatement{sql, params}}, true).front());
  }

  // The statements (after a BEGIN, when `begin`) sent together and ended
  // with one sync: each's rows, or the first failure, after which the
  // server skipped the rest.
  std::vector<DbRows> pipeline(const std::vector<DbStatement>& statements, bool begin) {
    if (PQenterPipelineMode(conn_) != 1) {
      if (begin) query("BEGIN", {});
      std::vector<DbRows> out;
      for (const DbStatement& s : statements) out.push_back(query(s.sql, s.params));
      return out;
    }
    bool sent = !begin || PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    for (const DbStatement& s : statements) {
      if (!sent) break;
      const std::vector<const char*> values = valuesOf(s.params);
      const std::string text(s.sql);
      sent = PQsendQueryParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0) == 1;
    }
    sent = sent && PQpipelineSync(conn_) == 1;
    const std::size_t expected = statements.size() + (begin ? 1 : 0);
    // Each statement's result (one skipped after a failure comes back as
    // aborted), then the end of the pipeline.
    struct Results {
      std::vector<PGresult*> r;
      ~Results() {
        for (PGresult* p : r) PQclear(p);
      }
    } results;
    if (sent) {
      for (std::size_t ended = 0; ended < expected;) {
        PGresult* r = PQgetResult(conn_);
        if (!r) {
          ++ended;
          continue;
        }
        results.r.push_back(r);
        if (PQresultStatus(r) == PGRES_FATAL_ERROR && PQstatus(conn_) == CONNECTION_BAD) break;
      }
      for (PGresult* r = PQgetResult(conn_); r; r = PQgetResult(conn_)) {
        const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
        if (sync) break;
      }
    }
    PQexitPipelineMode(conn_);
    if (!sent || results.r.size() < expected) {
      const bool lost = PQstatus(conn_) == CONNECTION_BAD;
      std::string why = PQerrorMessage(conn_);
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      if (lost) PQreset(conn_);
      DbError e(why, true, false);
      e.lost = lost;
      throw e;
    }
    std::size_t next = 0;
    // A failed BEGIN fails the statements after it too; its own error says why.
    if (begin) {
      PGresult* b = std::exchange(results.r[next++], nullptr);
      if (PQresultStatus(b) != PGRES_COMMAND_OK) {
        rowsOf(b);
        throw DbError("the transaction could not begin", true, false);
      }
      PQclear(b);
    }
    std::vector<DbRows> out;
    out.reserve(statements.size());
    // The first failure throws; the aborted ones after it are cleared.
    while (next < expected) out.push_back(rowsOf(std::exchange(results.r[next++], nullptr)));
    return out;
  }

  // A statement's rows; throws DbError when it failed. Takes `res`.
  DbRows rowsOf(PGresult* res) {
    struct Clear {
      PGresult* r;
      ~Clear() { PQclear(r); }
    } clear{res};
    check(res);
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

  // Throws DbError when the statement of `res` failed; `res` stays the
  // caller's.
  void check(PGresult* res) {
    const ExecStatusType status = PQresultStatus(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
      const std::string code = state ? state : "";
      const char* own = res ? PQresultErrorMessage(res) : nullptr;
      std::string why = own && *own ? own : PQerrorMessage(conn_);
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      // A lost connection is made again; the transaction it held is gone,
      // so the caller runs it again from the start.
      if (PQstatus(conn_) == CONNECTION_BAD) {
        PQreset(conn_);
        DbError e(why, true, false);
        e.lost = true;
        throw e;
      }
      const bool retry = code == "40001" || code == "40P01";
      // Class 53: the server ran out of disk, memory or connections;
      // 53100 is a full disk.
      throw DbError(why, retry, code == "23505", code == "53100");
    }
  }

  std::string url_;
  PGconn* conn_ = nullptr;
  bool begun_ = false;  // begin() was called and BEGIN is not sent yet
  // Statements given to last(), to go with the next statement.
  std::vector<std::pair<std::string, DbParams>> last_;
};

}  // namespace

std::unique_ptr<DbConnection> openPostgres(const std::string& url) { return std::make_unique<PostgresConnection>(url); }

}  // namespace ostsync
