#include "SyncDb.h"
#include "SyncCrypto.h"
#include "SyncTimes.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace ostsync {

namespace {

// A conflict between two transactions clears within a few tries; past
// this, something else is wrong and the caller hears of it.
constexpr int kConflictTries = 12;
constexpr auto kConflictPause = std::chrono::milliseconds(5);
// A request waits this long for a free connection before it is refused.
constexpr auto kConnectionWait = std::chrono::seconds(15);
// Connections opened at once when the pool starts.
constexpr int kOpeningAtOnce = 8;
// How often SQLite's log is copied back into the database: often enough
// that the log stays a few megabytes under a steady stream of pushes.
constexpr auto kCheckpointEvery = std::chrono::milliseconds(500);
// The Linux I/O priority of the checkpointer's thread (ioprio_set(2)): the
// idle class, for this thread alone.
constexpr int kIoprioWhoThread = 1;  // IOPRIO_WHO_PROCESS with a thread's id
constexpr int kIoprioIdle = 3 << 13;  // IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0)
constexpr int kIoprioNormal = 0;      // IOPRIO_CLASS_NONE: the class of the thread's CPU priority
// The copies of the log made while the writers go on, each round: up to
// this many, until no more than this many pages are left for the part that
// holds the writers back.
constexpr int kCopyPasses = 4;
constexpr long long kFewPagesLeft = 256;
// The log starts over (holding the writers back a moment) once it holds
// this many pages, a few seconds of a steady stream of pushes, rather than
// every round: each hold is a flush or two that every commit then waits
// behind. The log stays some ten or twenty megabytes, written again in
// place.
constexpr long long kRestartPages = 2048;
// A committed transaction's mark is read only by the same call, right after
// its connection is made again: kept ten minutes, far longer than that
// takes, and swept every so many commits.
constexpr long long kMarkKeptMs = 10LL * 60 * 1000;
constexpr unsigned kMarkSweepEvery = 256;
// A caller waiting for the batch before its own looks again this often,
// should a wake-up be missed.
constexpr auto kBatchWait = std::chrono::milliseconds(100);

// The schema, one migration per entry, applied in order and recorded in
// schema_migrations. Only ever add entries: a database that saw an entry
// never sees it again.
const std::vector<std::vector<std::string_view>> kMigrations = {
    {
        "CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL DEFAULT '',"
        " news BIGINT NOT NULL DEFAULT 0, created BIGINT NOT NULL)",
        // A sign-in link waiting to be opened; `hash` is the SHA-256 of its token.
        "CREATE TABLE signins (hash TEXT PRIMARY KEY, email TEXT NOT NULL, device TEXT NOT NULL,"
        " news BIGINT NOT NULL, expires BIGINT NOT NULL, used BIGINT NOT NULL DEFAULT 0)",
        "CREATE TABLE sessions (hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " device TEXT NOT NULL, created BIGINT NOT NULL, expires BIGINT NOT NULL)",
        "CREATE INDEX sessions_user ON sessions(user_id)",
        // `seq` is the number of the project's last change: pushes take the
        // project's row first, so changes are numbered in commit order.
        "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, owner TEXT NOT NULL,"
        " feedback BIGINT NOT NULL DEFAULT 0, seq BIGINT NOT NULL DEFAULT 0, created BIGINT NOT NULL)",
        "CREATE TABLE members (project TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,"
        " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, role TEXT NOT NULL,"
        " joined BIGINT NOT NULL, PRIMARY KEY (project, user_id))",
        "CREATE INDEX members_user ON members(user_id)",
        "CREATE TABLE invites (project TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,"
        " email TEXT NOT NULL, role TEXT NOT NULL, hash TEXT NOT NULL UNIQUE, expires BIGINT NOT NULL,"
        " PRIMARY KEY (project, email))",
        "CREATE TABLE kesps (project TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE, uid TEXT NOT NULL,"
        " author TEXT NOT NULL, by_tester BIGINT NOT NULL, PRIMARY KEY (project, uid))",
        "CREATE TABLE changes (project TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,"
        " seq BIGINT NOT NULL, author TEXT NOT NULL, client_id TEXT NOT NULL, kesp TEXT NOT NULL,"
        " op TEXT NOT NULL, data TEXT NOT NULL, at BIGINT NOT NULL, PRIMARY KEY (project, seq),"
        " UNIQUE (project, author, client_id))",
        "CREATE TABLE files (hash TEXT PRIMARY KEY, size BIGINT NOT NULL, created BIGINT NOT NULL)",
        "CREATE TABLE project_files (project TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,"
        " hash TEXT NOT NULL REFERENCES files(hash), PRIMARY KEY (project, hash))",
        // What an account is charged for: each file it was first to bring
        // into a project, once however many projects hold it.
        "CREATE TABLE account_files (user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " hash TEXT NOT NULL REFERENCES files(hash), size BIGINT NOT NULL, PRIMARY KEY (user_id, hash))",
        "CREATE TABLE rate_hits (key TEXT NOT NULL, at BIGINT NOT NULL)",
        "CREATE INDEX rate_hits_key ON rate_hits(key, at)",
    },
    {
        // Kesp numbers are the project's: each kesp holds one, given once.
        // `numbers` is the highest number given out or set aside; a block
        // set aside for one board lets it number kesps while offline
        // without meeting another board's numbers.
        "ALTER TABLE kesps ADD COLUMN number BIGINT",
        "CREATE UNIQUE INDEX kesps_number ON kesps(project, number)",
        "ALTER TABLE projects ADD COLUMN numbers BIGINT NOT NULL DEFAULT 0",
        "CREATE TABLE number_blocks (project TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,"
        " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, device TEXT NOT NULL,"
        " first_number BIGINT NOT NULL, last_number BIGINT NOT NULL)",
        "CREATE INDEX number_blocks_owner ON number_blocks(project, user_id)",
        // One kesp's changes, for a board that takes a kesp back as the
        // service has it.
        "CREATE INDEX changes_kesp ON changes(project, kesp, seq)",
    },
    {
        // Kesp numbers an account took in a project (a block set aside, or
        // numbers skipped by a kesp's own number), for the daily budget
        // that keeps one account from using up a project's numbers.
        "CREATE TABLE number_takes (project TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,"
        " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, count BIGINT NOT NULL, at BIGINT NOT NULL)",
        "CREATE INDEX number_takes_owner ON number_takes(project, user_id, at)",
    },
    {
        // A push looks up which of its change ids a project holds already,
        // whoever sent them: without this, every push read all of the
        // project's changes.
        "CREATE INDEX changes_client ON changes(project, client_id)",
    },
    {
        // When a project took each file in, so that a file no change names
        // yet is kept while its board pushes the change that will.
        "ALTER TABLE project_files ADD COLUMN added BIGINT NOT NULL DEFAULT 0",
        "UPDATE project_files SET added = COALESCE((SELECT f.created FROM files f WHERE f.hash = project_files.hash), 0)",
        // A file goes once no project holds it: looked up by its hash.
        "CREATE INDEX project_files_hash ON project_files(hash)",
        "CREATE INDEX account_files_hash ON account_files(hash)",
        // A write transaction whose commit was answered by a lost
        // connection leaves its mark here when it did commit.
        "CREATE TABLE commit_marks (id TEXT PRIMARY KEY, at BIGINT NOT NULL)",
        "CREATE INDEX commit_marks_at ON commit_marks(at)",
    },
};

}  // namespace

std::string DbRows::text(std::size_t row, std::size_t col) const {
  const DbValue& v = rows.at(row).at(col);
  return v ? *v : std::string();
}

long long DbRows::integer(std::size_t row, std::size_t col) const {
  const DbValue& v = rows.at(row).at(col);
  if (!v || v->empty()) return 0;
  return std::stoll(*v);
}

long long DbRow::integer(std::size_t col) const {
  const std::optional<std::string_view> v = cell(col);
  long long n = 0;
  if (v) std::from_chars(v->data(), v->data() + v->size(), n);
  return n;
}

void DbConnection::each(std::string_view sql, const DbParams& params, const std::function<void(const DbRow&)>& row) {
  struct Kept final : DbRow {
    const std::vector<DbValue>* cells = nullptr;
    std::optional<std::string_view> cell(std::size_t col) const override {
      const DbValue& v = cells->at(col);
      return v ? std::optional<std::string_view>(*v) : std::nullopt;
    }
  } kept;
  const DbRows rows = query(sql, params);
  for (const std::vector<DbValue>& r : rows.rows) {
    kept.cells = &r;
    row(kept);
  }
}

void DbConnection::last(std::vector<std::pair<std::string, DbParams>> statements) {
  std::vector<DbStatement> all;
  all.reserve(statements.size());
  for (const auto& [sql, params] : statements) all.push_back({sql, params});
  try {
    queries(all);
  } catch (const DbError& e) {
    if (e.unique) throw DbError(e.what(), true, true);
    throw;
  }
}

std::vector<DbRows> DbConnection::queries(const std::vector<DbStatement>& statements) {
  std::vector<DbRows> out;
  out.reserve(statements.size());
  for (const DbStatement& s : statements) out.push_back(query(s.sql, s.params));
  return out;
}

void migrate(DbConnection& c) {
  c.begin(true);
  try {
    c.lockForMigration();
    c.query("CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, at BIGINT NOT NULL)");
    const DbRows done = c.query("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    const long long have = done.integer(0, 0);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    for (std::size_t v = static_cast<std::size_t>(have); v < kMigrations.size(); ++v) {
      for (std::string_view statement : kMigrations[v]) c.query(statement);
      c.query("INSERT INTO schema_migrations (version, at) VALUES ($1, $2)",
              {std::to_string(v + 1), std::to_string(now)});
    }
    c.query("COMMIT");
  } catch (...) {
    try {
      c.query("ROLLBACK");
    } catch (const DbError&) {
    }
    throw;
  }
}

namespace {

std::unique_ptr<DbConnection> openConnection(const DbPlace& place) {
  std::unique_ptr<DbConnection> c =
      place.postgresUrl.empty() ? openSqlite(place.sqliteFile) : openPostgres(place.postgresUrl);
  return place.wrap ? place.wrap(std::move(c)) : std::move(c);
}

long long wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The tables and keys every call reaches, looked up once on a new
// connection: an engine reads what it knows of a table and its indexes the
// first time a connection uses them (the schema for SQLite; each PostgreSQL
// server process its own catalog entries), which would otherwise be paid
// by the first calls of a burst, each on a connection of its own.
constexpr std::string_view kWarmUp =
    "SELECT 1 FROM sessions WHERE hash = '' UNION ALL SELECT 1 FROM users WHERE id = ''"
    " UNION ALL SELECT 1 FROM members WHERE project = '' AND user_id = ''"
    " UNION ALL SELECT 1 FROM projects WHERE id = ''"
    " UNION ALL SELECT 1 FROM changes WHERE project = '' AND seq > 0"
    " UNION ALL SELECT 1 FROM kesps WHERE project = '' AND uid = ''"
    " UNION ALL SELECT 1 FROM files WHERE hash = ''"
    " UNION ALL SELECT 1 FROM project_files WHERE project = '' AND hash = ''"
    " UNION ALL SELECT 1 FROM account_files WHERE user_id = '' AND hash = ''";

}  // namespace

std::unique_ptr<Db> Db::open(const DbPlace& place, int size, int most) {
  std::unique_ptr<Db> db(new Db());
  std::unique_ptr<DbConnection> first = openConnection(place);
  db->engine_ = std::string(first->engineName());
  db->oneWriter_ = first->oneWriter();
  migrate(*first);
  first->query(kWarmUp);
  db->free_.push_back(std::move(first));
  // The others are opened side by side. A PostgreSQL connection is a new
  // server process and a sign-in round trip, which the first burst of calls
  // would otherwise wait for, one after another, with every open one busy:
  // all of them are opened now. A SQLite connection opens at once but holds
  // descriptors: past the first `size`, each is opened when every open one
  // is busy. The first `size` must open; past them, a refusal (the engine's
  // limit) ends the opening and the open ones serve.
  db->place_ = place;
  db->most_ = std::max(size, most);
  const int wanted = place.postgresUrl.empty() ? size : db->most_;
  std::atomic<int> next{1};
  std::atomic<bool> refused{false};
  std::exception_ptr failure;
  std::mutex opened;
  const auto openSome = [&] {
    for (int i = next++; i < wanted && !(refused && i >= size); i = next++) {
      try {
        std::unique_ptr<DbConnection> c = openConnection(place);
        c->query(kWarmUp);
        std::lock_guard lock(opened);
        db->free_.push_back(std::move(c));
      } catch (const DbError&) {
        refused = true;
        if (i < size) {
          std::lock_guard lock(opened);
          if (!failure) failure = std::current_exception();
        }
      }
    }
  };
  std::vector<std::thread> openers;
  for (int t = 0; t < std::min(kOpeningAtOnce, wanted - 1); ++t) openers.emplace_back(openSome);
  for (std::thread& t : openers) t.join();
  if (failure) std::rethrow_exception(failure);
  db->opened_ = static_cast<int>(db->free_.size());
  if (refused) db->most_ = db->opened_;
  if (db->oneWriter_) {
    std::unique_ptr<DbConnection> own = openSqlite(place.sqliteFile);
    Db* d = db.get();
    db->checkpointer_ = std::thread([d, c = std::move(own)]() mutable { d->checkpoints(std::move(c)); });
  }
  return db;
}

Db::~Db() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  end_.notify_all();
  if (checkpointer_.joinable()) checkpointer_.join();
}

void Db::checkpoints(std::unique_ptr<DbConnection> c) {
  pthread_setname_np(pthread_self(), kCheckpointThread);
  // The database file, to write its copied pages out as they come.
  const int file = ::open(place_.sqliteFile.c_str(), O_RDONLY | O_CLOEXEC);
  const auto idle = [] { ::syscall(SYS_ioprio_set, kIoprioWhoThread, 0, kIoprioIdle); };
  idle();
  std::unique_lock lock(mutex_);
  while (!end_.wait_for(lock, kCheckpointEvery, [&] { return ending_; })) {
    lock.unlock();
    try {
      // Most of the log is copied while the writers go on. A copy that
      // does not reach the log's end (a commit came meanwhile, as under a
      // steady stream of pushes) leaves its pages in memory unflushed, and
      // the log is never written from its start again: it would grow
      // without end, each commit would lengthen the file (a file system
      // journal commit on every flush), and the first copy to reach the end
      // would flush all the pages of all the copies before it at once, with
      // every commit waiting behind them. So the copied pages go to the
      // disk at once, and the copies go on while much is left.
      //
      // They are hundreds of writes scattered over the file, which the disk
      // would otherwise serve before the small log write and flush that
      // every commit, and so every push answered, waits for: at the idle
      // class the disk serves them when no commit waits (and, starved,
      // after a bound of its own), while the log keeps what they have not
      // copied yet.
      long long logged = 0;
      for (int pass = 0; pass < kCopyPasses; ++pass) {
        const long long left = c->checkpoint(&logged);
        if (file >= 0)
          ::sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        if (left <= kFewPagesLeft) break;
      }
      if (logged >= kRestartPages) {
        // The pages copied so far reach the disk itself (its cache
        // flushed) while the writers still go on: the flush inside the
        // hold below then covers only the few pages copied in it.
        if (file >= 0) ::fdatasync(file);
        // Then, with this process's writers held back for a moment, the
        // few pages committed since are copied and flushed and the log
        // starts over. The writers wait for this part: it runs in the
        // class of the commits it holds back.
        ::syscall(SYS_ioprio_set, kIoprioWhoThread, 0, kIoprioNormal);
        pauseWriters();
        struct Resume {
          Db& db;
          ~Resume() { db.resumeWriters(); }
        } resume{*this};
        PhaseTimer paused(Phase::logRestart);
        c->restartLog();
      }
    } catch (const DbError&) {
      // Busy or failed: the next round copies what this one left.
    }
    idle();
    lock.lock();
  }
  lock.unlock();
  if (file >= 0) ::close(file);
}

void Db::pauseWriters() {
  std::unique_lock lock(writeMutex_);
  pauseWanted_ = true;
  // A batch under way ends within its statements' own bounds.
  while (writing_) written_.wait_for(lock, kBatchWait);
  writing_ = true;
  pauseWanted_ = false;
}

void Db::resumeWriters() {
  {
    std::lock_guard lock(writeMutex_);
    writing_ = false;
  }
  written_.notify_all();
}

std::string_view Db::engineName() const { return engine_; }

std::unique_ptr<DbConnection> Db::take() {
  std::unique_lock lock(mutex_);
  if (free_.empty() && opened_ < most_) {
    ++opened_;
    lock.unlock();
    try {
      std::unique_ptr<DbConnection> c = openConnection(place_);
      c->query(kWarmUp);
      return c;
    } catch (const DbError&) {
      // The engine takes no more connections now (PostgreSQL's limit, or
      // descriptors): the open ones serve, and no more are tried.
      lock.lock();
      --opened_;
      most_ = opened_;
    }
  }
  if (!freed_.wait_for(lock, kConnectionWait, [&] { return !free_.empty(); }))
    throw DbError("no free database connection", false, false);
  std::unique_ptr<DbConnection> c = std::move(free_.back());
  free_.pop_back();
  return c;
}

void Db::give(std::unique_ptr<DbConnection> c) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(c));
  }
  freed_.notify_one();
}

// A connection taken from the pool for one piece of work, and given back.
struct Db::Lease {
  Db& db;
  std::unique_ptr<DbConnection> c;
  ~Lease() { db.give(std::move(c)); }
};

// One write transaction waiting for its batch.
struct Db::Write {
  const std::function<void(DbConnection&)>* work = nullptr;
  std::chrono::steady_clock::time_point queued;
  std::exception_ptr failure;
  bool lost = false;  // failed in a way that undid the whole batch: not run again
  bool done = false;  // under writeMutex_
};

void Db::transaction(const std::function<void(DbConnection&)>& work) {
  if (!oneWriter_) return run(true, work);
  Write mine;
  mine.work = &work;
  mine.queued = std::chrono::steady_clock::now();
  std::unique_lock lock(writeMutex_);
  writes_.push_back(&mine);
  while (!mine.done) {
    if (!writing_ && !pauseWanted_) {
      // Nobody commits now: this caller commits what waits, its own work
      // with it, and the next waiting caller commits the next batch.
      writing_ = true;
      std::vector<Write*> batch;
      batch.swap(writes_);
      lock.unlock();
      commitBatch(batch);
      lock.lock();
      for (Write* w : batch) w->done = true;
      writing_ = false;
      written_.notify_all();
      continue;
    }
    // A batch under way ends within its statements' own bounds; a caller
    // whose work waits in the next one wakes to commit it.
    written_.wait_for(lock, kBatchWait);
  }
  lock.unlock();
  if (mine.failure) std::rethrow_exception(mine.failure);
}

void Db::commitBatch(const std::vector<Write*>& batch) {
  PhaseTimer whole(Phase::batch);
  const auto began = std::chrono::steady_clock::now();
  for (Write* w : batch) phaseTimes().add(Phase::writerTurn, began - w->queued);
  const auto failAll = [&](const std::exception_ptr& failure) {
    for (Write* w : batch)
      if (!w->lost) w->failure = failure;
  };
  std::unique_ptr<DbConnection> taken;
  try {
    PhaseTimer waiting(Phase::connection);
    taken = take();
  } catch (...) {
    return failAll(std::current_exception());
  }
  Lease lease{*this, std::move(taken)};
  DbConnection& c = *lease.c;
  for (int attempt = 1;; ++attempt) {
    // Set when the engine undid the whole transaction under one work.
    bool undone = false;
    try {
      c.begin(true);
      for (Write* w : batch) {
        if (w->lost) continue;
        w->failure = nullptr;
        PhaseTimer working(Phase::work);
        for (int tries = 1;; ++tries) {
          c.query("SAVEPOINT batched");
          try {
            (*w->work)(c);
            c.query("RELEASE batched");
            break;
          } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            bool retry = false;
            try {
              throw;
            } catch (const DbError& e) {
              retry = e.retry && !e.full;
            } catch (...) {
            }
            try {
              c.query("ROLLBACK TO batched");
              c.query("RELEASE batched");
            } catch (const DbError&) {
              // The engine undid the whole transaction (a full disk, a
              // lost lock): this work fails alone, unless a conflict made
              // it, and the others run again without it.
              undone = true;
              if (!retry) {
                w->failure = failure;
                w->lost = true;
              }
              throw;
            }
            if (retry && tries < kConflictTries) continue;
            w->failure = failure;
            break;
          }
        }
      }
      PhaseTimer committing(Phase::commit);
      c.query("COMMIT");
      return;
    } catch (const DbError& e) {
      try {
        c.query("ROLLBACK");
      } catch (const DbError&) {
      }
      if ((!undone && !e.retry) || attempt >= kConflictTries) return failAll(std::current_exception());
      if (e.retry) std::this_thread::sleep_for(kConflictPause * attempt);
    } catch (...) {
      try {
        c.query("ROLLBACK");
      } catch (const DbError&) {
      }
      return failAll(std::current_exception());
    }
  }
}

void Db::read(const std::function<void(DbConnection&)>& work) { run(false, work); }

void Db::run(bool write, const std::function<void(DbConnection&)>& work) {
  std::unique_ptr<DbConnection> taken;
  {
    PhaseTimer waiting(Phase::connection);
    taken = take();
  }
  Lease lease{*this, std::move(taken)};
  const bool bare = !write && lease.c->snapshotPerStatement();
  const auto rollback = [&] {
    if (bare) return;
    try {
      lease.c->query("ROLLBACK");
    } catch (const DbError&) {
    }
  };
  // The mark this transaction commits with, and whether an attempt's
  // COMMIT may have taken effect unheard.
  const std::string mark = write ? randomHex(16) : std::string();
  bool unheard = false;
  for (int attempt = 1;; ++attempt) {
    try {
      bool marked = false;
      {
        PhaseTimer working(Phase::work);
        if (!bare) lease.c->begin(write);
        if (unheard) {
          // A commit of the mark still under way holds its key, so this
          // waits for it to end; a mark already there says it committed.
          try {
            lease.c->query("INSERT INTO commit_marks (id, at) VALUES ($1, $2)", {mark, std::to_string(wallMs())});
          } catch (const DbError& e) {
            if (!e.unique) throw;
            rollback();
            return;
          }
          marked = true;
        }
        work(*lease.c);
      }
      if (bare) return;
      PhaseTimer committing(Phase::commit);
      if (!write || marked) {
        lease.c->query("COMMIT");
        return;
      }
      // The mark goes with the COMMIT, in its round trip; now and then
      // the marks of long finished transactions go with it.
      std::vector<DbStatement> ending{{"INSERT INTO commit_marks (id, at) VALUES ($1, $2)", {mark, std::to_string(wallMs())}}};
      if (commits_++ % kMarkSweepEvery == 0)
        ending.push_back({"DELETE FROM commit_marks WHERE at < $1", {std::to_string(wallMs() - kMarkKeptMs)}});
      ending.push_back({"COMMIT", {}});
      lease.c->queries(ending);
      return;
    } catch (const DbError& e) {
      rollback();
      if (write && e.lost) unheard = true;
      if (!e.retry || attempt >= kConflictTries) throw;
      std::this_thread::sleep_for(kConflictPause * attempt);
    } catch (...) {
      rollback();
      throw;
    }
  }
}

void Db::plain(const std::function<void(DbConnection&)>& work) {
  Lease lease{*this, take()};
  work(*lease.c);
}

}  // namespace ostsync
