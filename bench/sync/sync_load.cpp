// Many boards syncing one shared project at once, against the service on
// PostgreSQL and on SQLite: changes per second, p99 latency of the service's
// calls, errors, and changes lost or stored twice; the p99 is set against a
// bare SELECT 1 round trip to the same database during the same run, and
// against the disk's own floor for a push: a minimal client committing the
// same rows durably at the same pace, just before and just after the boards.
//
//   bench_sync_load [--seconds N] [--boards N] [--pause MS] [--engine sqlite|postgres|both] [--threads N]
//                   [--join spread|once]
//
// Each board syncs in rounds: a push of a few changes, a pull after its
// cursor, and every tenth round a file (asked about, then uploaded); between
// rounds it waits --pause milliseconds, as a board that syncs about once a
// second does (--pause 0: every board as fast as the service answers). The
// defaults run a few seconds per engine; --seconds 60 is the full run.
// The boards join spread over the first pause, each with its first push,
// pull and file, as boards that take up a project together do; --join once
// makes all of them send their first round in the same instant.

#include "../BenchLoad.h"
#include "SyncTestSupport.h"
#include "SyncTimes.h"

#include <httplib.h>
#include <libpq-fe.h>
#include <pthread.h>
#include <sqlite3.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace synctest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBatch = 5;
constexpr int kUploadEvery = 10;  // one file per this many pushes
constexpr std::size_t kFileBytes = 20 * 1024;
// What a board keeps of a pull's reply: its end, which holds the cursor.
constexpr std::size_t kTailBytes = 256;

struct Options {
  int seconds = 3;
  int boards = 200;
  int threads = 16;
  int pauseMs = 1000;
  std::string engine = "both";
  bool joinAtOnce = false;
};

// The calls a board makes, for the split of the tail by call.
enum Kind : int { kPush, kPull, kAsk, kUpload, kKinds };
constexpr const char* kKindNames[kKinds] = {"push", "pull", "files/ask", "upload"};

struct Tally {
  std::vector<double> latencyMs;  // every call of the service
  std::vector<double> startedS;   // when each began, in seconds from the run's start
  std::vector<int> kind;          // which call each was
  std::set<std::string> acknowledged;
  long long errors = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

// The "cursor" of a pull's reply, which the service writes after the list
// of changes.
long long cursorOf(const std::string& body) {
  static const std::string kKey = "\"cursor\":";
  const std::size_t at = body.rfind(kKey);
  return at == std::string::npos ? 0 : std::atoll(body.c_str() + at + kKey.size());
}

// What the machine's disks did up to one moment, whoever asked: a second
// whose calls waited on flushes is set against the flushes the disks served
// in it and how long they took, and against the time every task of the
// machine stood waiting for the disk. A slow second with the disks idle
// points at the service; one with long flushes, at the disk (and at whoever
// else wrote to it).
struct DiskCounters {
  double writtenMB = 0;
  long long flushes = 0;
  long long flushMs = 0;
  double stalledMs = 0;  // all tasks waiting for the disk at once ("full" pressure)

  DiskCounters since(const DiskCounters& before) const {
    return {writtenMB - before.writtenMB, flushes - before.flushes, flushMs - before.flushMs,
            stalledMs - before.stalledMs};
  }
};

DiskCounters diskCounters() {
  namespace fs = std::filesystem;
  DiskCounters d;
  // Whole disks only, not their partitions nor what is mapped over them,
  // so that nothing counts twice.
  std::set<std::string> disks;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/block", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("loop", 0) != 0 && name.rfind("ram", 0) != 0 && name.rfind("zram", 0) != 0 &&
        name.rfind("dm-", 0) != 0 && name.rfind("md", 0) != 0)
      disks.insert(name);
  }
  std::ifstream stats("/proc/diskstats");
  for (std::string line; std::getline(stats, line);) {
    std::istringstream in(line);
    std::string major, minor, name;
    in >> major >> minor >> name;
    if (!disks.count(name)) continue;
    // After the name: reads, merged, sectors, ms; writes, merged, sectors,
    // ms; in flight, ms, weighted ms; discards (4 fields); flushes, ms.
    std::array<long long, 17> f{};
    for (long long& v : f) in >> v;
    d.writtenMB += static_cast<double>(f[6]) * 512 / (1024 * 1024);
    d.flushes += f[15];
    d.flushMs += f[16];
  }
  std::ifstream pressure("/proc/pressure/io");
  for (std::string line; std::getline(pressure, line);) {
    const std::size_t at = line.find("total=");
    if (line.rfind("full", 0) == 0 && at != std::string::npos)
      d.stalledMs = static_cast<double>(std::atoll(line.c_str() + at + 6)) / 1000;
  }
  return d;
}

std::string json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

// The goal of the tail: p99 at most this, on either engine, with 200 boards.
constexpr double kGoalP99Ms = 50;
// The boards join within the first pause, each with a file to upload: the
// calls of the first seconds are shown apart too, so that the tail of the
// joining shows beside that of the steady state.
constexpr double kJoiningS = 5;

// The disk's own floor for a push: what a minimal client waits for to
// commit the rows a push stores (a board's kBatch changes, of the same
// sizes) in one transaction, durably, on the same engine, disk and kind of
// connection as the service (PostgreSQL over its socket, to the same
// cluster; SQLite in process, in a file beside the service's, with the
// service's settings and SQLite's own checkpoints). It runs at the pace the
// boards push, just before and just after them, so that it meets the same
// disk and load; each commit is timed from when its push would have come,
// so that commits held up behind a slow one count as the boards' do.
class FloorWriter {
 public:
  virtual ~FloorWriter() = default;
  // Commits `rows` (kBatch rows of the changes' columns) in one transaction;
  // false when it failed.
  virtual bool commit(const std::vector<std::string>& rows) = 0;
};

constexpr const char* kFloorTable =
    "CREATE TABLE floor_changes (project TEXT NOT NULL, seq BIGINT NOT NULL, author TEXT NOT NULL,"
    " client_id TEXT NOT NULL, kesp TEXT NOT NULL, op TEXT NOT NULL, data TEXT NOT NULL, at BIGINT NOT NULL,"
    " PRIMARY KEY (project, seq))";
constexpr int kFloorColumns = 8;

std::string floorInsert() {
  std::string sql = "INSERT INTO floor_changes (project, seq, author, client_id, kesp, op, data, at) VALUES ";
  for (int r = 0; r < kBatch; ++r) {
    sql += r ? ", (" : "(";
    for (int c = 0; c < kFloorColumns; ++c) sql += (c ? ", $" : "$") + std::to_string(r * kFloorColumns + c + 1);
    sql += ")";
  }
  return sql;
}

class PostgresFloor final : public FloorWriter {
 public:
  explicit PostgresFloor(const std::string& url) : conn_(PQconnectdb(url.c_str())), sql_(floorInsert()) {
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error("floor: cannot connect to PostgreSQL");
  }
  ~PostgresFloor() override { PQfinish(conn_); }
  bool exec(const std::string& sql, const std::vector<std::string>& params = {}) {
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    return ok;
  }
  // One statement outside a transaction block is a transaction of its own,
  // committed (and flushed) before the answer: one round trip.
  bool commit(const std::vector<std::string>& rows) override { return exec(sql_, rows); }

 private:
  PGconn* conn_;
  std::string sql_;
};

class SqliteFloor final : public FloorWriter {
 public:
  explicit SqliteFloor(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      throw std::runtime_error("floor: cannot open " + file);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
  }
  ~SqliteFloor() override {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  bool commit(const std::vector<std::string>& rows) override {
    // Prepared on first use, once its table is there.
    if (!insert_) {
      const std::string sql = floorInsert();
      if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &insert_, nullptr) != SQLITE_OK) return false;
    }
    sqlite3_reset(insert_);
    for (std::size_t i = 0; i < rows.size(); ++i)
      sqlite3_bind_text(insert_, static_cast<int>(i + 1), rows[i].data(), static_cast<int>(rows[i].size()),
                        SQLITE_STATIC);
    return sqlite3_step(insert_) == SQLITE_DONE;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

struct FloorTally {
  std::vector<double> ms;
  long long errors = 0;
  double seconds = 0;
};

class Floor {
 public:
  // `writers`: PostgreSQL takes commits side by side, on as many
  // connections as the service has threads; SQLite one writer at a time.
  Floor(const std::string& engine, const std::string& besideSqlite, int writers, std::string project,
        std::string author)
      : project_(std::move(project)), author_(std::move(author)) {
    if (engine == "Postgres") {
      const std::string url = PgCluster::shared().newDatabase();
      PostgresFloor setup(url);
      if (!setup.exec(kFloorTable)) throw std::runtime_error("floor: cannot make its table");
      for (int i = 0; i < writers; ++i) writers_.push_back(std::make_unique<PostgresFloor>(url));
    } else {
      const std::string file = std::filesystem::path(besideSqlite).replace_filename("floor.sqlite").string();
      auto only = std::make_unique<SqliteFloor>(file);
      if (!only->exec(kFloorTable)) throw std::runtime_error("floor: cannot make its table");
      writers_.push_back(std::move(only));
    }
  }

  // Commits for `seconds`, `perSecond` pushes' worth (0: each writer
  // commits again as soon as it is answered), into `t`.
  void run(double perSecond, double seconds, FloorTally& t) {
    const auto started = Clock::now();
    const auto until = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto every = perSecond > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / perSecond))
                                     : Clock::duration::zero();
    std::atomic<long long> next{0};
    std::mutex kept;
    std::vector<std::thread> threads;
    for (const auto& w : writers_) {
      threads.emplace_back([&, writer = w.get()] {
        std::vector<double> mine;
        long long errors = 0;
        for (;;) {
          const long long n = next++;
          const Clock::time_point due = every.count() ? started + every * static_cast<Clock::rep>(n) : Clock::now();
          if (due >= until) break;
          std::this_thread::sleep_until(due);
          const long long seq = seq_ += kBatch;
          std::vector<std::string> rows;
          const std::string at = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count());
          for (int i = 0; i < kBatch; ++i) {
            const std::string id = "floor-" + std::to_string(seq) + "-" + std::to_string(i);
            for (const std::string& v :
                 {project_, std::to_string(seq - kBatch + i + 1), author_, id,
                  "board" + std::to_string(n % 200) + "-kesp" + std::to_string(n / 200),
                  std::string(i == 0 ? "add" : "edit"), json(QJsonObject{{"title", "a change"}, {"n", i}}), at})
              rows.push_back(v);
          }
          if (!writer->commit(rows)) ++errors;
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
        }
        std::lock_guard lock(kept);
        t.ms.insert(t.ms.end(), mine.begin(), mine.end());
        t.errors += errors;
      });
    }
    for (std::thread& th : threads) th.join();
    t.seconds += std::chrono::duration<double>(Clock::now() - started).count();
  }

 private:
  std::string project_;
  std::string author_;
  std::vector<std::unique_ptr<FloorWriter>> writers_;
  std::atomic<long long> seq_{0};
};

bool runEngine(const std::string& engine, const Options& o) {
  Harness h(engine, {}, o.threads);
  std::printf("%-10s load average %.1f at the start\n", engine.c_str(), loadAverage());
  const std::string owner = h.signIn("owner@example.org");
  const std::string project = h.createProject(owner, "Load");
  std::vector<std::string> tokens;
  for (int b = 0; b < o.boards; ++b)
    tokens.push_back(h.addMember(project, owner, "board" + std::to_string(b) + "@example.org", "member"));

  // The floor's first half, just before the boards.
  Floor floor(engine, h.place().sqliteFile, engine == "Postgres" ? o.threads : 1, project, h.userId(owner));
  const double floorPace = o.pauseMs > 0 ? o.boards * 1000.0 / o.pauseMs : 0;
  const double floorSlice = std::max(1.0, o.seconds / 2.0);
  FloorTally floorTally;
  const double floorLoadBefore = loadAverage();
  floor.run(floorPace, floorSlice, floorTally);

  ostsync::phaseTimes().clear();
  std::vector<Tally> tallies(static_cast<std::size_t>(o.boards));
  std::vector<std::thread> boards;
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::seconds(o.seconds);
  for (int b = 0; b < o.boards; ++b) {
    boards.emplace_back([&, b] {
      pthread_setname_np(pthread_self(), "board");
      Tally& t = tallies[static_cast<std::size_t>(b)];
      httplib::Client client("127.0.0.1", h.port());
      client.set_read_timeout(60, 0);
      const httplib::Headers auth{{"authorization", "Bearer " + tokens[static_cast<std::size_t>(b)]}};
      long long cursor = 0;
      if (!o.joinAtOnce) std::this_thread::sleep_until(started + std::chrono::milliseconds((o.pauseMs * b) / o.boards));
      const auto timed = [&](Kind kind, auto&& request) {
        const auto t0 = Clock::now();
        auto r = request();
        t.latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        t.startedS.push_back(std::chrono::duration<double>(t0 - started).count());
        t.kind.push_back(kind);
        if (!r || r->status != 200) ++t.errors;
        return r;
      };
      for (int n = 0; Clock::now() < deadline; ++n) {
        QJsonArray changes;
        std::vector<std::string> ids;
        for (int i = 0; i < kBatch; ++i) {
          ids.push_back(std::to_string(b) + "-" + std::to_string(n) + "-" + std::to_string(i));
          changes.append(QJsonObject{{"id", QString::fromStdString(ids.back())},
                                     {"kesp", QString("board%1-kesp%2").arg(b).arg(n)},
                                     {"op", i == 0 ? "add" : "edit"},
                                     {"data", QJsonObject{{"title", "a change"}, {"n", i}}}});
        }
        const std::string body = json(QJsonObject{{"changes", changes}});
        const auto pushed =
            timed(kPush, [&] { return client.Post(("/projects/" + project + "/push").c_str(), auth, body, "application/json"); });
        if (pushed && pushed->status == 200) t.acknowledged.insert(ids.begin(), ids.end());
        // The reply's last members are the cursor and "more": only its end
        // is kept, so that the boards, sharing this machine with the
        // service, spend little of its time on changes they do not use.
        std::string tail;
        const auto pulled = timed(kPull, [&] {
          return client.Get(("/projects/" + project + "/pull?after=" + std::to_string(cursor) + "&limit=1000").c_str(),
                            auth, [&](const char* data, std::size_t n) {
                              tail.append(data, n);
                              if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
                              return true;
                            });
        });
        if (pulled && pulled->status == 200) cursor = cursorOf(tail);
        if (n % kUploadEvery == 0) {
          std::string bytes(kFileBytes, static_cast<char>('a' + b % 26));
          bytes += std::to_string(b) + "/" + std::to_string(n);
          const std::string hash = sha256(bytes);
          const std::string ask = json(QJsonObject{{"hashes", QJsonArray{QString::fromStdString(hash)}}});
          timed(kAsk, [&] {
            return client.Post(("/projects/" + project + "/files/ask").c_str(), auth, ask, "application/json");
          });
          timed(kUpload, [&] {
            return client.Put(("/projects/" + project + "/files/" + hash).c_str(), auth, bytes,
                              "application/octet-stream");
          });
        }
        // Boards keep their pace; those that joined at once spread out after
        // their first round.
        const auto pause =
            std::chrono::milliseconds(n == 0 && o.joinAtOnce ? (o.pauseMs * b) / o.boards : o.pauseMs);
        if (Clock::now() + pause < deadline) std::this_thread::sleep_for(pause);
        else break;
      }
    });
  }

  // A bare round trip to the same database, on a connection of its own,
  // while the boards run.
  std::vector<double> select1;
  std::thread probe([&] {
    std::unique_ptr<ostsync::DbConnection> c = h.place().postgresUrl.empty()
                                                   ? ostsync::openSqlite(h.place().sqliteFile)
                                                   : ostsync::openPostgres(h.place().postgresUrl);
    while (Clock::now() < deadline) {
      const auto t0 = Clock::now();
      c->query("SELECT 1", {});
      select1.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // What the service's phases took in each second of the run, for the
  // split of each second's slow calls.
  std::vector<ostsync::PhaseCounts> perSecond{ostsync::phaseTimes().snapshot()};
  std::vector<DiskCounters> diskPerSecond{diskCounters()};
  std::thread sampler([&] {
    for (int second = 1; second <= o.seconds + 1; ++second) {
      std::this_thread::sleep_until(started + std::chrono::seconds(second));
      perSecond.push_back(ostsync::phaseTimes().snapshot());
      diskPerSecond.push_back(diskCounters());
    }
  });
  for (std::thread& t : boards) t.join();
  probe.join();
  sampler.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  const double boardsLoad = loadAverage();
  // The floor's second half, just after.
  floor.run(floorPace, floorSlice, floorTally);
  const double floorLoadAfter = loadAverage();

  // Every acknowledged change must be there exactly once.
  std::map<std::string, int> seen;
  httplib::Client client("127.0.0.1", h.port());
  const httplib::Headers auth{{"authorization", "Bearer " + owner}};
  long long cursor = 0;
  for (bool more = true; more;) {
    const auto r = client.Get(("/projects/" + project + "/pull?after=" + std::to_string(cursor) + "&limit=1000").c_str(),
                              auth);
    if (!r || r->status != 200) {
      std::fprintf(stderr, "final pull failed\n");
      break;
    }
    const QJsonObject page = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object();
    for (const QJsonValue& v : page.value("changes").toArray()) ++seen[v.toObject().value("id").toString().toStdString()];
    cursor = page.value("cursor").toInteger();
    more = page.value("more").toBool();
  }
  std::vector<double> all;
  long long errors = 0;
  long long changes = 0;
  long long lost = 0;
  for (const Tally& t : tallies) {
    all.insert(all.end(), t.latencyMs.begin(), t.latencyMs.end());
    errors += t.errors;
    changes += static_cast<long long>(t.acknowledged.size());
    for (const std::string& id : t.acknowledged) lost += seen.count(id) ? 0 : 1;
  }
  long long duplicated = 0;
  for (const auto& [id, n] : seen) duplicated += n > 1 ? n - 1 : 0;
  const double p99 = percentile(all, 0.99);
  const double select1p99 = percentile(select1, 0.99);
  std::printf("%-10s boards %d (pause %d ms, joining %s), %.1f s: %.0f changes/s, %.0f calls/s, p50 %.2f ms, p99 %.2f ms, errors %lld, "
              "lost %lld, duplicated %lld; SELECT 1 p99 %.3f ms; p99 / SELECT 1 p99 = %.0f\n",
              engine.c_str(), o.boards, o.pauseMs, o.joinAtOnce ? "at once" : "spread over the pause", elapsed, static_cast<double>(changes) / elapsed,
              static_cast<double>(all.size()) / elapsed, percentile(all, 0.5), p99, errors, lost, duplicated,
              select1p99, select1p99 > 0 ? p99 / select1p99 : 0.0);
  // Ours against the disk's own floor at the same load: a goal under the
  // floor's p99 cannot be met on this machine at this load, whatever the
  // service does; ours above the floor is the service's own.
  {
    std::vector<double> pushes;
    for (const Tally& t : tallies)
      for (std::size_t i = 0; i < t.latencyMs.size(); ++i)
        if (t.kind[i] == kPush) pushes.push_back(t.latencyMs[i]);
    const double floorP99 = percentile(floorTally.ms, 0.99);
    std::printf("%-10s floor (a minimal client's durable commit of a push's %d rows, %s, %.0f a second, %.1f s before "
                "and after the boards): p50 %.2f ms, p99 %.2f ms (%zu commits, %.0f a second, errors %lld); load "
                "average %.1f before, %.1f at the boards' end, %.1f after\n",
                engine.c_str(), kBatch, engine == "Postgres" ? "one statement over the socket" : "in process, one writer",
                floorPace, floorSlice, percentile(floorTally.ms, 0.5), floorP99, floorTally.ms.size(),
                floorTally.seconds > 0 ? static_cast<double>(floorTally.ms.size()) / floorTally.seconds : 0.0,
                floorTally.errors, floorLoadBefore, boardsLoad, floorLoadAfter);
    std::printf("%-10s ours p99 / floor p99 = %.1f / %.1f ms = %.2f (pushes: %.1f / %.1f ms = %.2f); the goal of %.0f ms "
                "lies %s the floor at this load\n",
                engine.c_str(), p99, floorP99, floorP99 > 0 ? p99 / floorP99 : 0.0, percentile(pushes, 0.99), floorP99,
                floorP99 > 0 ? percentile(pushes, 0.99) / floorP99 : 0.0, kGoalP99Ms,
                kGoalP99Ms < floorP99 ? "UNDER" : "above");
  }
  // Where the calls waited, as the service saw it: p50 / p99 of each phase.
  using ostsync::Phase;
  const ostsync::PhaseTimes& t = ostsync::phaseTimes();
  const auto phase = [&](const char* name, Phase p) {
    std::printf("  %s %.2f / %.2f ms (%lld)", name, t.quantileMs(p, 0.5), t.quantileMs(p, 0.99), t.count(p));
  };
  std::vector<double> steady;
  for (const Tally& t : tallies)
    for (std::size_t i = 0; i < t.latencyMs.size(); ++i)
      if (t.startedS[i] >= kJoiningS) steady.push_back(t.latencyMs[i]);
  std::printf("%-10s calls begun after the first %.0f s (the joining left out): p50 %.2f ms, p99 %.2f ms (%zu)\n",
              engine.c_str(), kJoiningS, percentile(steady, 0.5), percentile(steady, 0.99), steady.size());
  std::printf("%-10s by call, p50 / p99 ms (count), whole run | after the joining:", engine.c_str());
  for (int k = 0; k < kKinds; ++k) {
    std::vector<double> whole;
    std::vector<double> later;
    for (const Tally& t : tallies)
      for (std::size_t i = 0; i < t.latencyMs.size(); ++i)
        if (t.kind[i] == k) {
          whole.push_back(t.latencyMs[i]);
          if (t.startedS[i] >= kJoiningS) later.push_back(t.latencyMs[i]);
        }
    std::printf("%s %s %.1f / %.1f (%zu) | %.1f / %.1f", k ? ";" : "", kKindNames[k], percentile(whole, 0.5),
                percentile(whole, 0.99), whole.size(), percentile(later, 0.5), percentile(later, 0.99));
  }
  // When the calls over the goal began, by second of the run: a burst at
  // the joining, a stall now and then, or a tail all along.
  std::map<int, std::array<int, kKinds>> slow;
  for (const Tally& t : tallies)
    for (std::size_t i = 0; i < t.latencyMs.size(); ++i)
      if (t.latencyMs[i] > kGoalP99Ms) ++slow[static_cast<int>(t.startedS[i])][static_cast<std::size_t>(t.kind[i])];
  std::printf("\n%-10s calls over %.0f ms by the second they began (push/pull/ask/upload):", engine.c_str(), kGoalP99Ms);
  for (const auto& [second, n] : slow) std::printf(" %ds %d/%d/%d/%d", second, n[0], n[1], n[2], n[3]);
  // Each second that had slow calls, with what the service's phases took
  // in it: waiting for a connection, the writer's turn, the statements, the
  // commit's flush, a push's wait for its group, an upload's flushes; each
  // as p99 and the longest, since one slow flush that a whole group waits
  // behind is one call of hundreds. Then what the machine's disks did in
  // that second.
  constexpr std::array<std::pair<Phase, const char*>, 10> kSplit{{{Phase::call, "call"},
                                                                   {Phase::pushGroup, "push in its group"},
                                                                   {Phase::connection, "a free connection"},
                                                                   {Phase::writerTurn, "writer's turn"},
                                                                   {Phase::work, "statements"},
                                                                   {Phase::commit, "commit"},
                                                                   {Phase::batch, "a batch of writes"},
                                                                   {Phase::fileFlush, "upload flush"},
                                                                   {Phase::fileKeep, "its keeping"},
                                                                   {Phase::logRestart, "writers held for the log's restart"}}};
  std::printf("\n%-10s each second with calls over %.0f ms: slow push/pull/ask/upload | in the service, p99 / longest ms:",
              engine.c_str(), kGoalP99Ms);
  for (std::size_t i = 0; i < kSplit.size(); ++i) std::printf("%s %s", i ? "," : "", kSplit[i].second);
  std::printf(" | the machine's disks: MB written, flushes, their mean ms, ms all tasks stalled on the disk");
  for (const auto& [second, n] : slow) {
    const auto at = static_cast<std::size_t>(second);
    if (at + 1 >= perSecond.size() || at + 1 >= diskPerSecond.size()) continue;
    const ostsync::PhaseCounts in = perSecond[at + 1].since(perSecond[at]);
    const DiskCounters disk = diskPerSecond[at + 1].since(diskPerSecond[at]);
    std::printf("\n  %2ds %3d/%3d/%3d/%3d |", second, n[0], n[1], n[2], n[3]);
    for (const auto& [p, name] : kSplit) std::printf(" %5.1f/%5.1f", in.quantileMs(p, 0.99), in.maxMs(p));
    std::printf(" | %5.1f MB %4lld %6.1f %6.0f", disk.writtenMB, disk.flushes,
                disk.flushes ? static_cast<double>(disk.flushMs) / static_cast<double>(disk.flushes) : 0.0,
                disk.stalledMs);
  }
  {
    const DiskCounters whole = diskPerSecond.back().since(diskPerSecond.front());
    std::printf("\n%-10s the machine's disks over the run: %.0f MB written, %lld flushes, their mean %.1f ms, "
                "%.0f ms all tasks stalled on the disk",
                engine.c_str(), whole.writtenMB, whole.flushes,
                whole.flushes ? static_cast<double>(whole.flushMs) / static_cast<double>(whole.flushes) : 0.0,
                whole.stalledMs);
  }
  // SQLite's log grows without end when it is never written from its start
  // again; its size at the end shows whether it was.
  if (!h.place().sqliteFile.empty()) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(h.place().sqliteFile + "-wal", ec);
    std::printf("; the SQLite log at the end %.1f MB", ec ? 0.0 : static_cast<double>(bytes) / (1024 * 1024));
  }
  std::printf("\n%-10s where the time went, p50 / p99 (count):", engine.c_str());
  phase("call in the service", Phase::call);
  phase("; push in its group", Phase::pushGroup);
  std::printf("\n          ");
  phase("writer's turn", Phase::writerTurn);
  phase("; a free connection", Phase::connection);
  phase("; statements", Phase::work);
  phase("; commit", Phase::commit);
  std::printf("\n          ");
  phase("a batch of writes", Phase::batch);
  phase("; an upload's flush", Phase::fileFlush);
  phase("; its keeping (move, folder flush)", Phase::fileKeep);
  std::printf("\n          ");
  phase("writers held for the log's restart", Phase::logRestart);
  std::printf("\n");
  const bool met = p99 <= kGoalP99Ms && errors == 0 && lost == 0 && duplicated == 0;
  std::printf("%-10s load average %.1f at the end; p99 %.1f ms (goal <= %.0f ms, 0 lost, 0 duplicated): %s\n",
              engine.c_str(), loadAverage(), p99, kGoalP99Ms, met ? "met" : "NOT MET");
  const bool empty = all.empty() || changes == 0 || seen.empty() || select1.empty() || floorTally.ms.empty();
  if (empty)
    std::printf("%-10s A MEASURED LIST CAME BACK EMPTY: no call, no change, no SELECT 1 or no floor commit was measured\n",
                engine.c_str());
  std::fflush(stdout);
  return !empty && lost == 0 && duplicated == 0 && floorTally.errors == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const char* s = std::getenv("OSTREVIN_SYNC_BENCH_SECONDS")) o.seconds = std::max(1, std::atoi(s));
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") o.seconds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--boards") o.boards = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--pause") o.pauseMs = std::max(0, std::atoi(argv[i + 1]));
    else if (a == "--threads") o.threads = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--engine") o.engine = argv[i + 1];
    else if (a == "--join" && (std::strcmp(argv[i + 1], "spread") == 0 || std::strcmp(argv[i + 1], "once") == 0))
      o.joinAtOnce = std::strcmp(argv[i + 1], "once") == 0;
    else {
      std::fprintf(stderr, "usage: bench_sync_load [--seconds N] [--boards N] [--pause MS] [--engine sqlite|postgres|both] [--threads N] [--join spread|once]\n");
      return 2;
    }
  }
  PgCluster::durable = true;
  bool ok = true;
  try {
    // The engines in turn, twice each when both run, so that each meets
    // the machine's load as the other does.
    const int rounds = o.engine == "both" ? 2 : 1;
    for (int r = 0; r < rounds; ++r) {
      if (o.engine == "both" || o.engine == "postgres") ok = runEngine("Postgres", o) && ok;
      if (o.engine == "both" || o.engine == "sqlite") ok = runEngine("Sqlite", o) && ok;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_sync_load: %s\n", e.what());
    return 1;
  }
  return ok ? 0 : 1;
}
