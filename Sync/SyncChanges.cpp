// The board program's sync calls: changes pushed and pulled by cursor, and
// files uploaded once by hash.

#include "SyncCalls.h"
#include "SyncTimes.h"
#include "SyncCrypto.h"

#include <QJsonDocument>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <pthread.h>
#include <set>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostsync {

namespace {

constexpr qsizetype kMaxBatch = 500;
constexpr qsizetype kMaxAsk = 1000;
// The bytes of files one reply carries at most; a picture's worth is far less.
constexpr std::size_t kFilesReplyBytes = 8u * 1024 * 1024;
constexpr long long kDefaultPull = 500;
constexpr long long kMaxPull = 1000;
constexpr std::size_t kMaxKey = 128;
// Numbers set aside for a board at once, and the largest number a kesp may hold.
constexpr long long kMaxBlock = 1000;
constexpr long long kMaxNumber = 1000000000000LL;
// How far above every number given out a board's own number may lie and be
// kept: room for the kesps a board had before it shared the project, not
// for one board to use up the project's numbers.
constexpr long long kMaxLeap = 100000;

// A group of pushes committed together holds at most this many changes, so
// its statements stay well inside the engines' parameter limits.
constexpr std::size_t kGroupChanges = 2000;
constexpr std::size_t kInsertRows = 500;
// An idle committing thread looks for work this often, should a wake-up be
// missed.
constexpr auto kCommitIdle = std::chrono::milliseconds(500);

std::vector<Change> readChanges(const QJsonObject& body) {
  const QJsonValue list = body.value("changes");
  if (!list.isArray()) throw Refusal{400, "changes must be a list", {}};
  const QJsonArray array = list.toArray();
  if (array.size() > kMaxBatch)
    throw Refusal{413, "send at most " + std::to_string(kMaxBatch) + " changes at once", {}};
  std::vector<Change> out;
  for (const QJsonValue& v : array) {
    const QJsonObject o = v.toObject();
    Change c;
    c.id = textField(o, "id").value_or("");
    c.kesp = textField(o, "kesp").value_or("");
    c.op = textField(o, "op").value_or("");
    if (c.id.empty() || c.kesp.empty() || c.op.empty() || c.id.size() > kMaxKey || c.kesp.size() > kMaxKey ||
        c.op.size() > kMaxKey)
      throw Refusal{400, "each change needs an id, a kesp and an op of at most 128 bytes", {}};
    // Only the service takes a comment out, for an account that went.
    if (c.op == "uncomment") throw Refusal{400, "a board cannot take out a comment", {}};
    const QJsonValue data = o.value("data");
    if (!data.isUndefined() && !data.isObject()) throw Refusal{400, "a change's data must be an object", {}};
    c.data = toJson(data.toObject()).toStdString();
    out.push_back(std::move(c));
  }
  return out;
}

// Refuses a file that is not charged to the account yet and would take it
// past its cap. The account's charged bytes and whether this file is among
// them come from one pass over its files, one round trip for an upload.
DbStatement roomQuery(const Call& call, const std::string& hash) {
  return {"SELECT COALESCE(SUM(size), 0), COALESCE(MAX(CASE WHEN hash = $2 THEN 1 ELSE 0 END), 0)"
          " FROM account_files WHERE user_id = $1",
          {call.user.id, hash}};
}

// `room`: the rows of roomQuery().
void requireRoom(const DbRows& room, const Call& call, long long size) {
  const bool charged = room.integer(0, 1) != 0;
  if (!charged && room.integer(0, 0) + size > call.config.accountCap) throw filesFull();
}

// "$first, $first+1, …" for `count` parameters.
std::string placeholders(std::size_t first, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? ", $" : "$") + std::to_string(first + i);
  return out;
}

// "($1, $2), ($3, $4)" for `rows` rows of `width` parameters.
std::string valueRows(std::size_t rows, std::size_t width) {
  std::string out;
  for (std::size_t r = 0; r < rows; ++r) out += (r ? ", (" : "(") + placeholders(1 + r * width, width) + ")";
  return out;
}

// Appends `text` as a JSON string: runs that need no escape go in whole.
void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // where the run not yet appended starts
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

constexpr long long kDayMs = 24LL * 3600 * 1000;

// The kesp numbers `user` may still take in `project` today.
long long numbersLeft(DbConnection& c, const std::string& project, const std::string& user, long long now,
                      long long budget) {
  c.query("DELETE FROM number_takes WHERE project = $1 AND user_id = $2 AND at <= $3",
          {project, user, std::to_string(now - kDayMs)});
  const DbRows r = c.query("SELECT COALESCE(SUM(count), 0) FROM number_takes WHERE project = $1 AND user_id = $2",
                           {project, user});
  return budget - r.integer(0, 0);
}

void takeNumbers(DbConnection& c, const std::string& project, const std::string& user, long long count, long long now) {
  c.query("INSERT INTO number_takes (project, user_id, count, at) VALUES ($1, $2, $3, $4)",
          {project, user, std::to_string(count), std::to_string(now)});
}

// A new kesp's number as its board asks for it: the number the board gave
// it, from a block set aside for that board when it had one.
struct NumberAsk {
  std::string user;
  std::string device;
  std::string kesp;
  long long wanted = 0;
};

NumberAsk numberAsk(const std::string& user, const Change& ch) {
  const QJsonObject data = QJsonDocument::fromJson(QByteArray::fromStdString(ch.data)).object();
  const QJsonValue number = data.value("number");
  NumberAsk ask{user, data.value("origin").toString().toStdString(), ch.kesp, 0};
  if (number.isDouble() && number.toDouble() >= 1 && number.toDouble() <= static_cast<double>(kMaxNumber) &&
      number.toDouble() == static_cast<double>(static_cast<long long>(number.toDouble())))
    ask.wanted = static_cast<long long>(number.toDouble());
  return ask;
}

// Gives each new kesp its number, under the project's lock. A kesp keeps the
// number its board gave it when nobody holds that number and it is from a
// block set aside for that board, or (not far) above every number given out
// so far; otherwise it takes the next number of the project. `highest` is the
// project's highest number given out, and then the highest after these; the
// caller keeps it in the project's row.
std::map<std::string, long long> giveNumbers(DbConnection& c, const std::string& project, long long& highest,
                                             const std::vector<NumberAsk>& asks, long long now, long long budget) {
  std::map<std::string, long long> given;
  if (asks.empty()) return given;
  DbParams wanted{project};
  std::set<std::string> users;
  for (const NumberAsk& a : asks) {
    if (a.wanted > 0) wanted.push_back(std::to_string(a.wanted));
    users.insert(a.user);
  }
  std::set<long long> held;
  if (wanted.size() > 1) {
    // One probe of the project's numbers for each, as the changes are
    // looked up below.
    std::string rows;
    for (std::size_t i = 2; i <= wanted.size(); ++i)
      rows += (i > 2 ? ", (CAST($" : "(CAST($") + std::to_string(i) + " AS BIGINT))";
    const DbRows r = c.query(
        "SELECT (SELECT k.number FROM kesps k WHERE k.project = $1 AND k.number = v.column1) FROM (VALUES " + rows +
            ") AS v",
        wanted);
    for (std::size_t i = 0; i < r.size(); ++i)
      if (!r.isNull(i, 0)) held.insert(r.integer(i, 0));
  }
  DbParams owners{project};
  for (const std::string& u : users) owners.push_back(u);
  const DbRows blocks = c.query(
      "SELECT user_id, device, first_number, last_number FROM number_blocks WHERE project = $1 AND user_id IN (" +
          placeholders(2, owners.size() - 1) + ")",
      owners);
  const auto setAside = [&](const NumberAsk& a) {
    for (std::size_t i = 0; i < blocks.size(); ++i)
      if (blocks.text(i, 0) == a.user && blocks.text(i, 1) == a.device && blocks.integer(i, 2) <= a.wanted &&
          a.wanted <= blocks.integer(i, 3))
        return true;
    return false;
  };
  // A number above every one given out skips those between: they come
  // out of the account's daily budget, and past it the kesp takes the next
  // number instead.
  std::map<std::string, long long> left;
  const auto mayLeap = [&](const NumberAsk& a) {
    const long long skipped = a.wanted - highest - 1;
    if (skipped <= 0) return true;
    auto it = left.find(a.user);
    if (it == left.end()) it = left.emplace(a.user, numbersLeft(c, project, a.user, now, budget)).first;
    if (skipped > it->second) return false;
    it->second -= skipped;
    takeNumbers(c, project, a.user, skipped, now);
    return true;
  };
  for (const NumberAsk& a : asks) {
    long long number = 0;
    if (a.wanted > 0 && !held.count(a.wanted) &&
        (setAside(a) || (a.wanted > highest && a.wanted - highest <= kMaxLeap && mayLeap(a)))) {
      number = a.wanted;
      highest = std::max(highest, number);
    } else {
      while (held.count(++highest)) {
      }
      number = highest;
    }
    held.insert(number);
    given[a.kesp] = number;
  }
  return given;
}

}  // namespace

struct PushQueue::Pending {
  std::string user;
  std::string role;
  std::vector<Change> changes;
  long long now = 0;
  std::function<void(Outcome)> done;
  std::chrono::steady_clock::time_point queued;
  Outcome outcome;
};

namespace {

// Commits a group of pushes to one project in one transaction. Each push is
// judged on its own (a refused push leaves the others be); what the group
// stores is numbered in one run after the project's last change.
void commitGroup(Db& db, long long now, const std::string& project,
                 const std::vector<std::shared_ptr<PushQueue::Pending>>& group, long long numbersBudget) {
  using Pending = PushQueue::Pending;
  try {
    db.transaction([&](DbConnection& c) {
      // Each change id once per author, each kesp once.
      std::set<std::pair<std::string, std::string>> keys;
      std::set<std::string> kespIds;
      for (const auto& p : group) {
        p->outcome = {};
        for (const Change& ch : p->changes) {
          keys.insert({p->user, ch.id});
          kespIds.insert(ch.kesp);
        }
      }
      // Taking the project's row queues writers to one project behind each
      // other until they commit, so change numbers are given out in commit
      // order and a pull after a cursor never skips a change committed
      // later. The row is taken first, in the round trip that reads what
      // is stored already: the project's pushes wait for this group's
      // round trips, so it makes as few as it can. SQLite's one writer
      // holds the whole database already.
      std::vector<DbStatement> opening{
          {c.engineName() == "postgresql" ? "SELECT seq, numbers FROM projects WHERE id = $1 FOR NO KEY UPDATE"
                                          : "SELECT seq, numbers FROM projects WHERE id = $1",
           {project}}};
      std::string stored;
      std::map<std::pair<std::string, std::string>, long long> seen;  // (author, change id) → number
      std::map<std::string, std::string> authors;                        // kesp → author
      std::map<std::string, long long> numbers;                          // kesp → its number
      if (!keys.empty()) {
        // The changes and the kesps in one statement. Each key is
        // looked up on its own, one index probe each: matched as a list
        // against the project's rows, PostgreSQL read every row of the
        // project while its tables were too young for statistics, and each
        // group then cost as much as the project's history.
        DbParams params{project};
        std::map<std::string, std::size_t> userParam;
        for (const auto& [user, id] : keys)
          if (userParam.emplace(user, params.size() + 1).second) params.push_back(user);
        std::string changeRows;
        for (const auto& [user, id] : keys) {
          params.push_back(id);
          changeRows += (changeRows.empty() ? "($" : ", ($") + std::to_string(userParam.at(user)) + ", $" +
                        std::to_string(params.size()) + ")";
        }
        std::string kespRows;
        for (const std::string& uid : kespIds) {
          params.push_back(uid);
          kespRows += (kespRows.empty() ? "($" : ", ($") + std::to_string(params.size()) + ")";
        }
        stored = "SELECT 'change', v.column1, v.column2, (SELECT c.seq FROM changes c WHERE c.project = $1"
                 " AND c.author = v.column1 AND c.client_id = v.column2) FROM (VALUES " +
                 changeRows +
                 ") AS v UNION ALL SELECT 'kesp', v.column1,"
                 " (SELECT k.author FROM kesps k WHERE k.project = $1 AND k.uid = v.column1),"
                 " (SELECT k.number FROM kesps k WHERE k.project = $1 AND k.uid = v.column1) FROM (VALUES " +
                 kespRows + ") AS v";
        opening.push_back({stored, std::move(params)});
      }
      const std::vector<DbRows> opened = c.queries(opening);
      const DbRows& top = opened.at(0);
      if (top.empty()) throw Refusal{404, "no such project", {}};
      if (!keys.empty()) {
        const DbRows& r = opened.at(1);
        // A key the project does not hold comes back with nothing beside it
        // (a kesp always has an author).
        for (std::size_t i = 0; i < r.size(); ++i) {
          if (r.text(i, 0) == "change") {
            if (!r.isNull(i, 3)) seen[{r.text(i, 1), r.text(i, 2)}] = r.integer(i, 3);
          } else if (!r.isNull(i, 2)) {
            authors[r.text(i, 1)] = r.text(i, 2);
            if (!r.isNull(i, 3)) numbers[r.text(i, 1)] = r.integer(i, 3);
          }
        }
      }
      struct Fresh {
        Pending* push;
        const Change* change;
      };
      std::vector<Fresh> fresh;
      std::vector<std::array<std::string, 3>> newKesps;  // uid, author, by tester
      std::map<std::pair<std::string, std::string>, std::size_t> freshIndex;
      for (const auto& p : group) {
        // Judged first, taken only when the whole push may be stored.
        std::map<std::string, std::string> mine;
        for (const Change& ch : p->changes) {
          if (authors.count(ch.kesp) || mine.count(ch.kesp)) {
            const std::string& author = authors.count(ch.kesp) ? authors[ch.kesp] : mine[ch.kesp];
            if (author != p->user && !allows(p->role, Can::edit) && !seen.count({p->user, ch.id})) {
              p->outcome.refusal = Refusal{403, "a " + p->role + " may change only their own kesps", {}};
              break;
            }
          } else {
            mine[ch.kesp] = p->user;
          }
        }
        if (p->outcome.refusal) continue;
        for (const auto& [uid, author] : mine) {
          authors[uid] = author;
          newKesps.push_back({uid, author, p->role == "tester" ? "1" : "0"});
        }
        for (const Change& ch : p->changes) {
          const std::pair<std::string, std::string> key{p->user, ch.id};
          if (seen.count(key) || freshIndex.count(key)) continue;  // stored already, or twice in the group
          freshIndex[key] = fresh.size();
          fresh.push_back({p.get(), &ch});
        }
      }
      try {
        const long long first = top.integer(0, 0) + 1;
        std::vector<NumberAsk> asks;
        std::set<std::string> asked;
        for (const Fresh& f : fresh) {
          const Change& ch = *f.change;
          if (ch.op != "create" || numbers.count(ch.kesp) || !asked.insert(ch.kesp).second) continue;
          asks.push_back(numberAsk(f.push->user, ch));
        }
        long long highest = top.integer(0, 1);
        const std::map<std::string, long long> given = giveNumbers(c, project, highest, asks, now, numbersBudget);
        for (const auto& [uid, number] : given) numbers[uid] = number;
        // The group's writes need none of each other's rows: they go to
        // the database together, with the COMMIT where the engine can,
        // while the project's row is held.
        std::vector<std::pair<std::string, DbParams>> writes;
        if (!fresh.empty() || highest != top.integer(0, 1))
          writes.emplace_back("UPDATE projects SET seq = $2, numbers = $3 WHERE id = $1",
                              DbParams{project, std::to_string(top.integer(0, 0) + static_cast<long long>(fresh.size())),
                                       std::to_string(highest)});
        for (std::size_t at = 0; at < newKesps.size(); at += kInsertRows) {
          const std::size_t n = std::min(kInsertRows, newKesps.size() - at);
          DbParams rows;
          for (std::size_t i = at; i < at + n; ++i) {
            for (const std::string& v : {project, newKesps[i][0], newKesps[i][1], newKesps[i][2]}) rows.push_back(v);
            const auto number = given.find(newKesps[i][0]);
            rows.push_back(number == given.end() ? DbValue() : DbValue(std::to_string(number->second)));
          }
          writes.emplace_back("INSERT INTO kesps (project, uid, author, by_tester, number) VALUES " + valueRows(n, 5),
                              std::move(rows));
        }
        // A kesp the service knew before its create (a change of it came
        // first) takes its number now.
        std::set<std::string> inserted;
        for (const auto& row : newKesps) inserted.insert(row[0]);
        for (const auto& [uid, number] : given)
          if (!inserted.count(uid))
            writes.emplace_back("UPDATE kesps SET number = $3 WHERE project = $1 AND uid = $2",
                                DbParams{project, uid, std::to_string(number)});
        const std::string at = std::to_string(now);
        for (std::size_t start = 0; start < fresh.size(); start += kInsertRows) {
          const std::size_t n = std::min(kInsertRows, fresh.size() - start);
          DbParams rows;
          for (std::size_t i = start; i < start + n; ++i) {
            const Change& ch = *fresh[i].change;
            for (const std::string& v : {project, std::to_string(first + static_cast<long long>(i)), fresh[i].push->user,
                                         ch.id, ch.kesp, ch.op, ch.data, at})
              rows.push_back(v);
          }
          writes.emplace_back(
              "INSERT INTO changes (project, seq, author, client_id, kesp, op, data, at) VALUES " + valueRows(n, 8),
              std::move(rows));
        }
        if (!writes.empty()) c.last(std::move(writes));
        for (const auto& p : group) {
          if (p->outcome.refusal) continue;
          for (const Change& ch : p->changes) {
            const std::pair<std::string, std::string> key{p->user, ch.id};
            const auto s = seen.find(key);
            const long long seq = s != seen.end() ? s->second : first + static_cast<long long>(freshIndex.at(key));
            QJsonObject accepted{{"id", qs(ch.id)}, {"seq", static_cast<qint64>(seq)}};
            if (const auto number = numbers.find(ch.kesp); ch.op == "create" && number != numbers.end())
              accepted.insert("number", static_cast<qint64>(number->second));
            p->outcome.accepted.append(accepted);
          }
        }
      } catch (const DbError& e) {
        if (e.unique) throw DbError(e.what(), true, true);
        throw;
      }
    });
  } catch (const Refusal& r) {
    for (const auto& p : group) p->outcome = {{}, r, nullptr};
  } catch (...) {
    for (const auto& p : group) p->outcome = {{}, std::nullopt, std::current_exception()};
  }
}

bool onePushMayBeToBlame(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const DbError& e) {
    return e.unique || (!e.retry && !e.full);
  } catch (...) {
    return true;
  }
}

}  // namespace

PushQueue::PushQueue(long long numbersBudget) : numbersBudget(numbersBudget) {
  for (int i = 0; i < SyncService::kCommitThreads; ++i) threads_.emplace_back([this] { serve(); });
}

PushQueue::~PushQueue() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void PushQueue::push(Db& db, long long now, const std::string& project, const std::string& user,
                     const std::string& role, std::vector<Change> changes, std::function<void(Outcome)> done) {
  auto mine = std::make_shared<Pending>();
  mine->user = user;
  mine->role = role;
  mine->changes = std::move(changes);
  mine->now = now;
  mine->done = std::move(done);
  mine->queued = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  Project& q = projects_[project];
  q.db = &db;
  q.waiting.push_back(mine);
  mayStart(project, q);
}

void PushQueue::mayStart(const std::string& project, Project& q) {
  // Otherwise a thread committing the project takes what waits with its
  // next group.
  if (q.ready || q.waiting.empty() || q.running >= (q.db->oneWriter() ? 1 : 2)) return;
  q.ready = true;
  readyProjects_.push_back(project);
  ready_.notify_one();
}

void PushQueue::serve() {
  pthread_setname_np(pthread_self(), "sync-push");
  std::unique_lock lock(mutex_);
  for (;;) {
    // What is queued is committed before the threads end.
    if (readyProjects_.empty()) {
      if (ending_) return;
      ready_.wait_for(lock, kCommitIdle);
      continue;
    }
    const std::string project = std::move(readyProjects_.front());
    readyProjects_.pop_front();
    commitAll(project, lock);
  }
}

void PushQueue::commitAll(const std::string& project, std::unique_lock<std::mutex>& lock) {
  // One group, then the project waits its turn behind the other ready
  // projects, so that no busy project keeps the threads to itself.
  Project& q = projects_[project];
  q.ready = false;
  if (q.waiting.empty()) {
    if (q.running == 0) projects_.erase(project);
    return;
  }
  Db& db = *q.db;
  std::vector<std::shared_ptr<Pending>> group;
  std::size_t total = 0;
  long long at = 0;
  auto it = q.waiting.begin();
  while (it != q.waiting.end() && (group.empty() || total + (*it)->changes.size() <= kGroupChanges)) {
    total += (*it)->changes.size();
    at = std::max(at, (*it)->now);
    group.push_back(*it);
    ++it;
  }
  q.waiting.erase(q.waiting.begin(), it);
  ++q.running;
  mayStart(project, q);
  lock.unlock();
  commitGroup(db, at, project, group, numbersBudget);
  // A failure the database gave the whole group may be one push's doing
  // (a row it refuses): each then runs alone, so that one bad push fails
  // by itself. A lost database fails them all anyway.
  if (group.size() > 1 && group.front()->outcome.failure && onePushMayBeToBlame(group.front()->outcome.failure)) {
    for (const auto& p : group) commitGroup(db, at, project, {p}, numbersBudget);
  }
  for (const auto& p : group) {
    phaseTimes().add(Phase::pushGroup, std::chrono::steady_clock::now() - p->queued);
    try {
      p->done(std::move(p->outcome));
    } catch (...) {
      // One caller that could not take its answer leaves the project's
      // queue to the others.
    }
  }
  lock.lock();
  Project& after = projects_[project];
  --after.running;
  if (after.waiting.empty() && after.running == 0 && !after.ready) {
    projects_.erase(project);
  } else {
    mayStart(project, after);
  }
}

void pushChanges(Call& call, const std::string& id, std::function<void(PushQueue::Outcome)> done) {
  std::vector<Change> changes = readChanges(call.body);
  std::string role;
  call.db.read([&](DbConnection& c) {
    role = signedInMember(c, call, id, Can::add);
  });
  call.pushes.push(call.db, call.now(), id, call.user.id, role, std::move(changes), std::move(done));
}

SyncReply pullChanges(Call& call, const std::string& id) {
  const auto number = [&](const char* key, long long fallback) {
    const auto it = call.request.query.find(key);
    if (it == call.request.query.end() || it->second.empty()) return fallback;
    try {
      std::size_t used = 0;
      const long long v = std::stoll(it->second, &used);
      if (used != it->second.size() || v < 0) throw std::invalid_argument(key);
      return v;
    } catch (const std::exception&) {
      throw Refusal{400, std::string(key) + " must be a whole number", {}};
    }
  };
  const long long after = number("after", 0);
  const long long limit = std::clamp(number("limit", kDefaultPull), 1LL, kMaxPull);
  // One kesp's changes only, when the board asks for them.
  std::string kesp;
  if (const auto it = call.request.query.find("kesp"); it != call.request.query.end()) kesp = it->second;
  if (kesp.size() > kMaxKey) throw Refusal{400, "a kesp id has at most 128 bytes", {}};
  SyncReply reply;
  call.db.read([&](DbConnection& c) {
    std::string role;
    const long long top =
        signedInMember(c, call, id, Can::read, {"SELECT seq FROM projects WHERE id = $1", {id}}, &role).integer(0, 0);
    const std::string all = allows(role, Can::seeTesters) ? "1" : "0";
    // Pulls are most of a busy project's traffic, so the reply is written
    // straight out from the engine's rows, none of them copied first: each
    // change's data is the object stored as sent, and the changes of one
    // second share their written time.
    std::string& out = reply.body;
    out.clear();  // a read run again starts over
    out.reserve(static_cast<std::size_t>(std::min(limit, top - std::min(top, after))) * 256 + 64);
    out += "{\"changes\":[";
    long long atSecond = -1;
    std::string at;
    long long count = 0;
    long long last = 0;  // the last change's number
    // A change is shown only with its kesp, and one of a tester's kesps
    // only to those who may see it. PostgreSQL plans the join of a young
    // table it has no statistics of yet (a project's first minute) as a
    // pass over all of the project's kesps for each change: there each
    // change's kesp is looked up by its key, row by row, once for its
    // number and who may see it together (OFFSET 0 keeps the look-up from
    // being planned as that join). Pulls are most of the service's work on
    // the database, and these look-ups most of a pull's. SQLite plans the
    // join as that look-up.
    const std::string rows =
        c.engineName() == "postgresql"
            ? "SELECT c.seq, c.client_id, c.kesp, c.op, c.data, c.author, c.at, k.number FROM changes c"
              " CROSS JOIN LATERAL (SELECT k.number, k.by_tester, k.author FROM kesps k"
              " WHERE k.project = c.project AND k.uid = c.kesp OFFSET 0) k"
              " WHERE c.project = $1 AND c.seq > $2 AND c.seq <= $3"
              " AND ($4 = '1' OR k.by_tester = 0 OR k.author = $5)"
            : "SELECT c.seq, c.client_id, c.kesp, c.op, c.data, c.author, c.at, k.number FROM changes c"
              " JOIN kesps k ON k.project = c.project AND k.uid = c.kesp"
              " WHERE c.project = $1 AND c.seq > $2 AND c.seq <= $3"
              " AND ($4 = '1' OR k.by_tester = 0 OR k.author = $5)";
    c.each(
        rows +
            std::string(kesp.empty() ? "" : " AND c.kesp = $7") + " ORDER BY c.seq LIMIT $6",
        kesp.empty() ? DbParams{id, std::to_string(after), std::to_string(top), all, call.user.id, std::to_string(limit)}
                     : DbParams{id, std::to_string(after), std::to_string(top), all, call.user.id,
                                std::to_string(limit), kesp},
        [&](const DbRow& row) {
          if (count++) out += ',';
          last = row.integer(0);
          out += "{\"seq\":";
          out += std::to_string(last);
          out += ",\"id\":";
          appendJsonString(out, row.text(1));
          out += ",\"kesp\":";
          appendJsonString(out, row.text(2));
          out += ",\"op\":";
          appendJsonString(out, row.text(3));
          out += ",\"data\":";
          out += row.text(4);
          out += ",\"author\":";
          appendJsonString(out, row.text(5));
          const long long ms = row.integer(6);
          if (ms / 1000 != atSecond || at.empty()) {
            atSecond = ms / 1000;
            at = isoTime(ms);
          }
          out += ",\"at\":\"";
          out += at;
          out += '"';
          // The kesp's number in the project, once it has one.
          if (!row.text(7).empty()) {
            out += ",\"number\":";
            out += std::to_string(row.integer(7));
          }
          out += '}';
        });
    const bool more = count == limit;
    const long long cursor = more ? last : std::max(top, after);
    out += "],\"cursor\":" + std::to_string(cursor) + ",\"more\":" + (more ? "true" : "false") + "}";
  });
  return reply;
}

QJsonObject reserveNumbers(Call& call, const std::string& id) {
  const QJsonValue count = call.body.value("count");
  const double asked = count.isDouble() ? count.toDouble() : 0;
  if (asked < 1 || asked > static_cast<double>(kMaxBlock) || asked != static_cast<double>(static_cast<long long>(asked)))
    throw Refusal{400, "count must be a whole number from 1 to " + std::to_string(kMaxBlock), {}};
  const std::string device = textField(call.body, "device").value_or("");
  if (device.empty() || device.size() > kMaxKey) throw Refusal{400, "name the board (device) of at most 128 bytes", {}};
  const auto n = static_cast<long long>(asked);
  long long last = 0;
  call.db.transaction([&](DbConnection& c) {
    signedInMember(c, call, id, Can::add);
    const DbRows top = c.query("UPDATE projects SET numbers = numbers + $2 WHERE id = $1 RETURNING numbers",
                               {id, std::to_string(n)});
    if (top.empty()) throw Refusal{404, "no such project", {}};
    last = top.integer(0, 0);
    if (last > kMaxNumber) throw Refusal{409, "the project has no kesp numbers left", {}};
    if (numbersLeft(c, id, call.user.id, call.now(), call.config.numbersPerAccountDay) < n)
      throw Refusal{429, "too many kesp numbers were set aside today: try again later", {}};
    takeNumbers(c, id, call.user.id, n, call.now());
    c.query("INSERT INTO number_blocks (project, user_id, device, first_number, last_number) VALUES ($1, $2, $3, $4, $5)",
            {id, call.user.id, device, std::to_string(last - n + 1), std::to_string(last)});
  });
  return QJsonObject{{"first", static_cast<qint64>(last - n + 1)}, {"last", static_cast<qint64>(last)}};
}

QJsonObject askFiles(Call& call, const std::string& id) {
  const QJsonArray hashes = call.body.value("hashes").toArray();
  if (hashes.size() > kMaxAsk) throw Refusal{413, "ask about at most 1000 files at once", {}};
  QJsonArray missing;
  call.db.read([&](DbConnection& c) {
    missing = QJsonArray();
    signedInMember(c, call, id, Can::add);
    for (const QJsonValue& v : hashes) {
      const std::string hash = v.toString().toStdString();
      if (!isHex64(hash)) throw Refusal{400, "a file hash is 64 hex digits", {}};
      const bool held = !c.query("SELECT 1 FROM project_files WHERE project = $1 AND hash = $2", {id, hash}).empty();
      if (!held || !call.files.has(hash)) missing.append(qs(hash));
    }
  });
  return QJsonObject{{"missing", missing}};
}

Refusal filesFull() { return Refusal{507, "your synced files are full", "account_files_full"}; }

UploadAccount admitUpload(Call& call, const std::string& id, const std::string& hash) {
  if (!isHex64(hash)) throw Refusal{400, "a file hash is 64 hex digits", {}};
  UploadAccount out;
  call.db.read([&](DbConnection& c) {
    signedInMember(c, call, id, Can::add);
    const DbStatement q = roomQuery(call, hash);
    const DbRows room = c.query(q.sql, q.params);
    out = UploadAccount{room.integer(0, 0), room.integer(0, 1) != 0};
  });
  return out;
}

UploadAccount chargedTo(Call& call, const std::string& hash) {
  UploadAccount out;
  call.db.read([&](DbConnection& c) {
    const DbStatement q = roomQuery(call, hash);
    const DbRows room = c.query(q.sql, q.params);
    out = UploadAccount{room.integer(0, 0), room.integer(0, 1) != 0};
  });
  return out;
}

QJsonObject uploadFile(Call& call, const std::string& id, const std::string& hash) {
  if (!isHex64(hash)) throw Refusal{400, "a file hash is 64 hex digits", {}};
  const std::string& upload = call.request.bodyFile;
  if (upload.empty()) throw Refusal{400, "the file's bytes did not arrive", {}};
  bool already = false;
  call.db.read([&](DbConnection& c) {
    already = !signedInMember(c, call, id, Can::add,
                              {"SELECT 1 FROM project_files WHERE project = $1 AND hash = $2", {id, hash}})
                   .empty() &&
              call.files.has(hash);
  });
  if (already) return QJsonObject{{"stored", true}, {"already", true}};
  // The bytes must be the file the hash names: a hash alone proves nothing,
  // so a file held for another project is never handed out on its hash.
  long long size = 0;
  const std::optional<std::string> actual = sha256FileHex(upload, &size);
  if (!actual) throw Refusal{503, "the sync service could not read the file", {}};
  if (*actual != hash) throw Refusal{400, "the file's bytes do not match its hash", {}};
  // The rows this upload added, to be taken back should the store fail.
  struct Added {
    bool file = false;
    bool project = false;
    bool charge = false;
  } added;
  const auto chargeFile = [&](DbConnection& c) {
    // The account's row is taken first, so uploads of one account are
    // charged one after the other and together never pass the cap; the
    // room is read after it, in the same round trip.
    const std::vector<DbRows> taken =
        c.queries({{"UPDATE users SET news = news WHERE id = $1", {call.user.id}}, roomQuery(call, hash)});
    requireRoom(taken.at(1), call, size);
    const std::string now = std::to_string(call.now());
    const std::vector<DbRows> stored = c.queries(
        {{"INSERT INTO files (hash, size, created) VALUES ($1, $2, $3) ON CONFLICT (hash) DO NOTHING RETURNING hash",
          {hash, std::to_string(size), now}},
         {"INSERT INTO project_files (project, hash, added) VALUES ($1, $2, $3) ON CONFLICT (project, hash) DO NOTHING"
          " RETURNING hash",
          {id, hash, now}}});
    added = Added{!stored.at(0).empty(), !stored.at(1).empty(), false};
    if (added.project) {
      added.charge = !c.query("INSERT INTO account_files (user_id, hash, size) VALUES ($1, $2, $3)"
                              " ON CONFLICT (user_id, hash) DO NOTHING RETURNING hash",
                              {call.user.id, hash, std::to_string(size)})
                          .empty();
    }
  };
  // The upload's share of the cap goes as its charge is committed.
  call.uploads.charge(call.user.id, call.request.upload, [&] { call.db.transaction(chargeFile); });
  if (call.config.uploadCharged) call.config.uploadCharged();
  // The file goes into the store once its rows are committed, and the
  // answer only once it is there: a refusal above leaves nothing in the
  // store charged to no one, and the one writer's turn never waits for the
  // move and its flush. Until the file is there (or should the machine
  // stop in between) its rows name a file the store does not have, which
  // asking and fetching treat as missing, so the upload is simply sent
  // again.
  StoreError why;
  PhaseTimer keeping(Phase::fileKeep);
  if (!call.files.adopt(hash, upload, &why)) {
    call.log("file " + hash + " not stored: " + why.why);
    // What this upload added goes again, so that nothing stays charged
    // for a file the store does not have.
    try {
      call.db.transaction([&](DbConnection& c) {
        if (added.charge)
          c.query("DELETE FROM account_files WHERE user_id = $1 AND hash = $2", {call.user.id, hash});
        if (added.project) c.query("DELETE FROM project_files WHERE project = $1 AND hash = $2", {id, hash});
        if (added.file)
          c.query(
              "DELETE FROM files WHERE hash = $1 AND NOT EXISTS (SELECT 1 FROM project_files p WHERE p.hash = $1)"
              " AND NOT EXISTS (SELECT 1 FROM account_files a WHERE a.hash = $1)",
              {hash});
      });
    } catch (const DbError& e) {
      call.log(std::string("file ") + hash + " stays charged: " + e.what());
    }
    if (why.full) throw Refusal{507, kStorageFull, {}};
    throw Refusal{503, "the sync service could not store the file", {}};
  }
  return QJsonObject{{"stored", true}, {"already", false}};
}

SyncReply downloadFile(Call& call, const std::string& id, const std::string& hash) {
  if (!isHex64(hash)) throw Refusal{400, "a file hash is 64 hex digits", {}};
  call.db.read([&](DbConnection& c) {
    signedInMember(c, call, id, Can::read);
    if (c.query("SELECT 1 FROM project_files WHERE project = $1 AND hash = $2", {id, hash}).empty())
      throw Refusal{404, "the project has no such file", {}};
  });
  const std::optional<std::string> path = call.files.path(hash);
  if (!path) throw Refusal{404, "the project has no such file", {}};
  SyncReply r;
  r.contentType = "application/octet-stream";
  r.file = *path;
  return r;
}

SyncReply downloadFiles(Call& call, const std::string& id) {
  const QJsonArray asked = call.body.value("hashes").toArray();
  if (asked.size() > kMaxAsk) throw Refusal{413, "ask for at most 1000 files at once", {}};
  std::vector<std::string> held;
  call.db.read([&](DbConnection& c) {
    held.clear();
    signedInMember(c, call, id, Can::read);
    std::set<std::string> seen;
    for (const QJsonValue& v : asked) {
      const std::string hash = v.toString().toStdString();
      if (!isHex64(hash)) throw Refusal{400, "a file hash is 64 hex digits", {}};
      if (!seen.insert(hash).second) continue;
      if (!c.query("SELECT 1 FROM project_files WHERE project = $1 AND hash = $2", {id, hash}).empty())
        held.push_back(hash);
    }
  });
  SyncReply r;
  r.contentType = "application/octet-stream";
  for (const std::string& hash : held) {
    const std::optional<std::string> path = call.files.path(hash);
    if (!path) continue;
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const auto closed = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto size = static_cast<std::size_t>(st.st_size);
    // A file past the reply's room is left for a call of its own.
    if (r.body.size() + size > kFilesReplyBytes) continue;
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd, bytes.data() + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != size) continue;
    r.body += hash + ' ' + std::to_string(size) + '\n';
    r.body += bytes;
  }
  return r;
}

void addNamedFiles(std::string_view data, std::set<std::string>& into) {
  static constexpr std::string_view kNamed = "sync-file:";
  for (std::size_t at = data.find(kNamed); at != std::string_view::npos; at = data.find(kNamed, at + 1)) {
    const std::string_view hash = data.substr(at + kNamed.size(), 64);
    if (isHex64(hash)) into.emplace(hash);
  }
}

std::vector<std::string> forgetUnnamedFiles(DbConnection& c, const std::string& project, long long before,
                                            const std::set<std::string>& also) {
  const DbRows held = c.query("SELECT hash, added FROM project_files WHERE project = $1", {project});
  std::vector<std::string> candidates;
  for (std::size_t i = 0; i < held.size(); ++i)
    if (held.integer(i, 1) < before || also.count(held.text(i, 0))) candidates.push_back(held.text(i, 0));
  if (candidates.empty()) return {};
  std::set<std::string> named;
  c.each("SELECT data FROM changes WHERE project = $1", {project},
         [&](const DbRow& row) { addNamedFiles(row.text(0), named); });
  std::vector<std::string> out;
  std::vector<DbStatement> forget;
  for (const std::string& hash : candidates) {
    if (named.count(hash)) continue;
    out.push_back(hash);
    forget.push_back({"DELETE FROM project_files WHERE project = $1 AND hash = $2", {project, hash}});
  }
  for (std::size_t at = 0; at < forget.size(); at += kInsertRows)
    c.queries(std::vector<DbStatement>(
        forget.begin() + static_cast<std::ptrdiff_t>(at),
        forget.begin() + static_cast<std::ptrdiff_t>(std::min(forget.size(), at + kInsertRows))));
  return out;
}

std::vector<std::string> dropUnheldFiles(DbConnection& c, const std::set<std::string>& hashes) {
  std::vector<std::string> out;
  std::vector<std::string> all(hashes.begin(), hashes.end());
  for (std::size_t at = 0; at < all.size(); at += kInsertRows) {
    std::vector<DbStatement> drop;
    for (std::size_t i = at; i < std::min(all.size(), at + kInsertRows); ++i) {
      drop.push_back({"DELETE FROM account_files WHERE hash = $1"
                      " AND NOT EXISTS (SELECT 1 FROM project_files p WHERE p.hash = $1)",
                      {all[i]}});
      drop.push_back({"DELETE FROM files WHERE hash = $1"
                      " AND NOT EXISTS (SELECT 1 FROM project_files p WHERE p.hash = $1) RETURNING hash",
                      {all[i]}});
    }
    const std::vector<DbRows> r = c.queries(drop);
    for (std::size_t i = 1; i < r.size(); i += 2)
      if (!r[i].empty()) out.push_back(r[i].text(0, 0));
  }
  return out;
}

void removeStoredFiles(const Call& call, const std::vector<std::string>& hashes) {
  if (hashes.empty()) return;
  std::set<std::string> back;
  try {
    call.db.read([&](DbConnection& c) {
      back.clear();
      for (std::size_t at = 0; at < hashes.size(); at += kInsertRows) {
        const std::size_t n = std::min(hashes.size() - at, kInsertRows);
        const DbParams some(hashes.begin() + static_cast<std::ptrdiff_t>(at),
                            hashes.begin() + static_cast<std::ptrdiff_t>(at + n));
        const DbRows r = c.query("SELECT hash FROM files WHERE hash IN (" + placeholders(1, n) + ")", some);
        for (std::size_t i = 0; i < r.size(); ++i) back.insert(r.text(i, 0));
      }
    });
  } catch (const DbError& e) {
    // Kept for now: the sweep at the next start removes what no row names.
    call.log(std::string("files not removed: ") + e.what());
    return;
  }
  for (const std::string& hash : hashes)
    if (!back.count(hash)) call.files.remove(hash);
}

}  // namespace ostsync
