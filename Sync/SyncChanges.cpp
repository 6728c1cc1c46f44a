// The board program's sync calls: changes pushed and pulled by cursor, and
// files uploaded once by hash.

#include "SyncCalls.h"
#include "SyncCrypto.h"

#include <QJsonDocument>

namespace ostsync {

namespace {

constexpr qsizetype kMaxBatch = 500;
constexpr qsizetype kMaxAsk = 1000;
constexpr long long kDefaultPull = 500;
constexpr long long kMaxPull = 1000;
constexpr std::size_t kMaxKey = 128;

struct Change {
  std::string id;    // the board's own id of the change: a retry sends it again
  std::string kesp;  // which kesp it is about
  std::string op;
  std::string data;  // the change's JSON object, kept as the board sent it
};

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
    const QJsonValue data = o.value("data");
    if (!data.isUndefined() && !data.isObject()) throw Refusal{400, "a change's data must be an object", {}};
    c.data = toJson(data.toObject()).toStdString();
    out.push_back(std::move(c));
  }
  return out;
}

// The account's charged bytes, and whether this file is charged to it.
long long usedBytes(DbConnection& c, const std::string& user) {
  return c.query("SELECT COALESCE(SUM(size), 0) FROM account_files WHERE user_id = $1", {user}).integer(0, 0);
}

void requireRoom(DbConnection& c, const Call& call, const std::string& hash, long long size) {
  const bool charged =
      !c.query("SELECT 1 FROM account_files WHERE user_id = $1 AND hash = $2", {call.user.id, hash}).empty();
  if (!charged && usedBytes(c, call.user.id) + size > call.config.accountCap)
    throw Refusal{507, "your synced files are full", "account_files_full"};
}

}  // namespace

QJsonObject pushChanges(Call& call, const std::string& id) {
  const std::vector<Change> changes = readChanges(call.body);
  QJsonArray accepted;
  long long seq = 0;
  call.db.transaction([&](DbConnection& c) {
    accepted = QJsonArray();
    call.user = signedInUser(c, call);
    const std::string role = requireRole(c, id, call.user.id, Can::add);
    // Taking the project's row first queues pushes to one project behind
    // each other, so change numbers are given out in commit order and a
    // pull after a cursor never skips a change committed later.
    c.query("UPDATE projects SET seq = seq WHERE id = $1", {id});
    seq = c.query("SELECT seq FROM projects WHERE id = $1", {id}).integer(0, 0);
    const std::string now = std::to_string(call.now());
    for (const Change& ch : changes) {
      const DbRows seen = c.query("SELECT seq FROM changes WHERE project = $1 AND author = $2 AND client_id = $3",
                                  {id, call.user.id, ch.id});
      if (!seen.empty()) {
        accepted.append(QJsonObject{{"id", qs(ch.id)}, {"seq", static_cast<qint64>(seen.integer(0, 0))}});
        continue;
      }
      const DbRows kesp = c.query("SELECT author FROM kesps WHERE project = $1 AND uid = $2", {id, ch.kesp});
      if (kesp.empty()) {
        c.query("INSERT INTO kesps (project, uid, author, by_tester) VALUES ($1, $2, $3, $4)",
                {id, ch.kesp, call.user.id, role == "tester" ? "1" : "0"});
      } else if (kesp.text(0, 0) != call.user.id && !allows(role, Can::edit)) {
        throw Refusal{403, "a " + role + " may change only their own kesps", {}};
      }
      ++seq;
      c.query(
          "INSERT INTO changes (project, seq, author, client_id, kesp, op, data, at)"
          " VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
          {id, std::to_string(seq), call.user.id, ch.id, ch.kesp, ch.op, ch.data, now});
      accepted.append(QJsonObject{{"id", qs(ch.id)}, {"seq", static_cast<qint64>(seq)}});
    }
    c.query("UPDATE projects SET seq = $1 WHERE id = $2", {std::to_string(seq), id});
  });
  return QJsonObject{{"accepted", accepted}, {"cursor", static_cast<qint64>(seq)}};
}

QJsonObject pullChanges(Call& call, const std::string& id) {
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
  QJsonObject reply;
  call.db.read([&](DbConnection& c) {
    call.user = signedInUser(c, call);
    const std::string role = requireRole(c, id, call.user.id, Can::read);
    const long long top = c.query("SELECT seq FROM projects WHERE id = $1", {id}).integer(0, 0);
    const std::string all = allows(role, Can::seeTesters) ? "1" : "0";
    const DbRows r = c.query(
        "SELECT c.seq, c.client_id, c.kesp, c.op, c.data, c.author, c.at FROM changes c"
        " JOIN kesps k ON k.project = c.project AND k.uid = c.kesp"
        " WHERE c.project = $1 AND c.seq > $2 AND c.seq <= $3"
        " AND ($4 = '1' OR k.by_tester = 0 OR k.author = $5)"
        " ORDER BY c.seq LIMIT $6",
        {id, std::to_string(after), std::to_string(top), all, call.user.id, std::to_string(limit)});
    QJsonArray changes;
    for (std::size_t i = 0; i < r.size(); ++i) {
      changes.append(QJsonObject{{"seq", static_cast<qint64>(r.integer(i, 0))},
                                 {"id", qs(r.text(i, 1))},
                                 {"kesp", qs(r.text(i, 2))},
                                 {"op", qs(r.text(i, 3))},
                                 {"data", QJsonDocument::fromJson(QByteArray::fromStdString(r.text(i, 4))).object()},
                                 {"author", qs(r.text(i, 5))},
                                 {"at", qs(isoTime(r.integer(i, 6)))}});
    }
    const bool more = static_cast<long long>(r.size()) == limit;
    const long long cursor = more ? r.integer(r.size() - 1, 0) : std::max(top, after);
    reply = QJsonObject{{"changes", changes}, {"cursor", static_cast<qint64>(cursor)}, {"more", more}};
  });
  return reply;
}

QJsonObject askFiles(Call& call, const std::string& id) {
  const QJsonArray hashes = call.body.value("hashes").toArray();
  if (hashes.size() > kMaxAsk) throw Refusal{413, "ask about at most 1000 files at once", {}};
  QJsonArray missing;
  call.db.read([&](DbConnection& c) {
    missing = QJsonArray();
    call.user = signedInUser(c, call);
    requireRole(c, id, call.user.id, Can::add);
    for (const QJsonValue& v : hashes) {
      const std::string hash = v.toString().toStdString();
      if (!isHex64(hash)) throw Refusal{400, "a file hash is 64 hex digits", {}};
      const bool held = !c.query("SELECT 1 FROM project_files WHERE project = $1 AND hash = $2", {id, hash}).empty();
      if (!held || !call.files.has(hash)) missing.append(qs(hash));
    }
  });
  return QJsonObject{{"missing", missing}};
}

QJsonObject uploadFile(Call& call, const std::string& id, const std::string& hash) {
  if (!isHex64(hash)) throw Refusal{400, "a file hash is 64 hex digits", {}};
  const long long size = static_cast<long long>(call.request.body.size());
  bool already = false;
  call.db.read([&](DbConnection& c) {
    call.user = signedInUser(c, call);
    requireRole(c, id, call.user.id, Can::add);
    already = !c.query("SELECT 1 FROM project_files WHERE project = $1 AND hash = $2", {id, hash}).empty() &&
              call.files.has(hash);
    if (!already) requireRoom(c, call, hash, size);
  });
  if (already) return QJsonObject{{"stored", true}, {"already", true}};
  // The bytes must be the file the hash names: a hash alone proves nothing,
  // so a file held for another project is never handed out on its hash.
  if (sha256Hex(call.request.body) != hash) throw Refusal{400, "the file's bytes do not match its hash", {}};
  std::string why;
  if (!call.files.has(hash) && !call.files.put(hash, call.request.body, &why)) {
    call.log("file " + hash + " not stored: " + why);
    throw Refusal{503, "the sync service could not store the file", {}};
  }
  call.db.transaction([&](DbConnection& c) {
    requireRoom(c, call, hash, size);
    const std::string now = std::to_string(call.now());
    c.query("INSERT INTO files (hash, size, created) VALUES ($1, $2, $3) ON CONFLICT (hash) DO NOTHING",
            {hash, std::to_string(size), now});
    const DbRows linked = c.query(
        "INSERT INTO project_files (project, hash) VALUES ($1, $2) ON CONFLICT (project, hash) DO NOTHING"
        " RETURNING hash",
        {id, hash});
    if (!linked.empty()) {
      c.query(
          "INSERT INTO account_files (user_id, hash, size) VALUES ($1, $2, $3)"
          " ON CONFLICT (user_id, hash) DO NOTHING",
          {call.user.id, hash, std::to_string(size)});
    }
  });
  return QJsonObject{{"stored", true}, {"already", false}};
}

SyncReply downloadFile(Call& call, const std::string& id, const std::string& hash) {
  if (!isHex64(hash)) throw Refusal{400, "a file hash is 64 hex digits", {}};
  call.db.read([&](DbConnection& c) {
    call.user = signedInUser(c, call);
    requireRole(c, id, call.user.id, Can::read);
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

}  // namespace ostsync
