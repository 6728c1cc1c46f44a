#include "SyncService.h"
#include "SyncTimes.h"

#include "SyncCalls.h"
#include "SyncCrypto.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ctime>
#include <limits>
#include <set>

namespace ostsync {

namespace {

constexpr long long kHourMs = 3600LL * 1000;
constexpr long long kDayMs = 24 * kHourMs;
constexpr std::size_t kMaxDevice = 200;
// Sessions seen lately, kept in memory to sort connections: how many at
// most, and for how long each.
constexpr std::size_t kKnownSessions = 10000;
constexpr auto kKnownSessionFor = std::chrono::minutes(1);
constexpr std::size_t kMaxName = 200;

const char* const kNotSignedIn = "this sign-in has ended";
const char* const kLinkIncomplete = "that sign-in link is not complete";
const char* const kLinkUsed = "this sign-in link was used already or has expired: ask for a new one";
const char* const kTooManyLinks = "too many sign-in links were asked for: try again in an hour";
const char* const kNotUtf8 = "the request holds text that is not UTF-8";
// A kept file that no row names is one whose upload was cut off between
// the store and the database; younger ones may be an upload under way in
// another process.
constexpr auto kUnreferencedAge = std::chrono::hours(1);
// A caller that waits for its answer (a push's commit) gives up after this
// long; the database's own waits end well before it.
constexpr auto kAnswerWait = std::chrono::minutes(5);

std::optional<std::string> percentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const std::string hex = s.substr(i + 1, 2);
    if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
        !std::isxdigit(static_cast<unsigned char>(hex[1])))
      return std::nullopt;
    out += static_cast<char>(std::stoi(hex, nullptr, 16));
    i += 2;
  }
  return out;
}

QJsonObject errorObject(const Refusal& r) {
  QJsonObject o{{"error", qs(r.message)}};
  if (!r.code.empty()) o.insert("code", qs(r.code));
  return o;
}

SyncReply jsonReply(const QJsonObject& o, int status = 200) {
  SyncReply r;
  r.status = status;
  r.body = toJson(o).toStdString();
  return r;
}

// A new session for a user on a device; the token goes to the caller once
// and only its hash stays.
std::string newSession(DbConnection& c, const std::string& user, const std::string& device, long long now,
                       long long days) {
  const std::string token = randomHex();
  c.query("INSERT INTO sessions (hash, user_id, device, created, expires) VALUES ($1, $2, $3, $4, $5)",
          {sha256Hex(token), user, device, std::to_string(now), std::to_string(now + days * kDayMs)});
  return token;
}

}  // namespace

const char* const kStorageFull = "the sync service's storage is full";

bool isCleanText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // Decoding (into the QString) is what finds the errors.
  const QString decoded = utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  return !utf8.hasError();
}

std::size_t utf8Cut(std::string_view text, std::size_t most) {
  if (text.size() <= most) return text.size();
  std::size_t end = most;
  // Back over the continuation bytes of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return end;
}

bool hasControl(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // C1 controls (U+0080–U+009F), and the line and paragraph separators.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) return true;
    if (c == 0xe2 && text.compare(i, 3, "\xe2\x80\xa8") == 0) return true;
    if (c == 0xe2 && text.compare(i, 3, "\xe2\x80\xa9") == 0) return true;
  }
  return false;
}

std::optional<std::string> textField(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isString()) return std::nullopt;
  const QString text = v.toString();
  // An engine cuts text at a NUL, so two texts would be one.
  if (text.contains(QChar(0))) throw Refusal{400, std::string(key) + " holds a NUL character", {}};
  return text.toStdString();
}

std::optional<bool> boolField(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isBool()) return std::nullopt;
  return v.toBool();
}

std::string requiredText(const QJsonObject& o, const char* key, std::size_t max, const char* missing) {
  const QJsonValue v = o.value(QLatin1String(key));
  const QString text = v.isString() ? v.toString().trimmed() : QString();
  if (text.isEmpty()) throw Refusal{400, missing, {}};
  std::string out = text.toStdString();
  // A name travels into mail headers and lists: no line breaks or other
  // control characters.
  if (hasControl(out)) throw Refusal{400, std::string(key) + " may not hold line breaks or control characters", {}};
  if (out.size() > max) throw Refusal{400, std::string(key) + " is longer than " + std::to_string(max) + " bytes", {}};
  return out;
}

std::string requiredEmail(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  const std::string address = v.isString() ? v.toString().trimmed().toLower().toStdString() : std::string();
  if (!plausibleEmail(address)) throw Refusal{400, "that is not an e-mail address", {}};
  return address;
}

QByteArray toJson(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

std::string isoTime(long long ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

namespace {

// The session token of an Authorization header "Bearer <64 hex>"; nothing
// for anything else.
std::optional<std::string> tokenOf(const std::string& header) {
  static const std::string kBearer = "Bearer ";
  if (header.size() != kBearer.size() + 64 || header.compare(0, kBearer.size(), kBearer) != 0) return std::nullopt;
  std::string token = header.substr(kBearer.size());
  if (!isHex64(token)) return std::nullopt;
  return token;
}

}  // namespace

// The session token a call carries; without one, a call from nobody
// signed in.
std::string bearerToken(const Call& call) {
  std::optional<std::string> token = tokenOf(call.request.authorization);
  if (!token) throw Refusal{401, kNotSignedIn, {}};
  return std::move(*token);
}

User signedInUser(DbConnection& c, const Call& call) {
  const std::string token = bearerToken(call);
  const DbRows r = c.query(
      "SELECT u.id, u.email, u.name FROM sessions s JOIN users u ON u.id = s.user_id"
      " WHERE s.hash = $1 AND s.expires > $2",
      {sha256Hex(token), std::to_string(call.now())});
  if (r.empty()) throw Refusal{401, kNotSignedIn, {}};
  return User{r.text(0, 0), r.text(0, 1), r.text(0, 2)};
}

std::string roleIn(DbConnection& c, const std::string& project, const std::string& user) {
  const DbRows r = c.query("SELECT role FROM members WHERE project = $1 AND user_id = $2", {project, user});
  if (r.empty()) throw Refusal{404, "no such project", {}};
  return r.text(0, 0);
}

std::string requireRole(DbConnection& c, const std::string& project, const std::string& user, Can what) {
  const std::string role = roleIn(c, project, user);
  if (!allows(role, what)) throw Refusal{403, "a " + role + " of this project may not do that", {}};
  return role;
}

namespace {

DbStatement memberQuery(const Call& call, const std::string& project) {
  return {"SELECT u.id, u.email, u.name, m.role FROM sessions s JOIN users u ON u.id = s.user_id"
          " LEFT JOIN members m ON m.project = $3 AND m.user_id = u.id"
          " WHERE s.hash = $1 AND s.expires > $2",
          {sha256Hex(bearerToken(call)), std::to_string(call.now()), project}};
}

// The role memberQuery's rows `r` give, once it allows `what`.
std::string memberRole(const DbRows& r, Call& call, Can what) {
  if (r.empty()) throw Refusal{401, kNotSignedIn, {}};
  call.user = User{r.text(0, 0), r.text(0, 1), r.text(0, 2)};
  if (r.isNull(0, 3)) throw Refusal{404, "no such project", {}};
  const std::string role = r.text(0, 3);
  if (!allows(role, what)) throw Refusal{403, "a " + role + " of this project may not do that", {}};
  return role;
}

}  // namespace

std::string signedInMember(DbConnection& c, Call& call, const std::string& project, Can what) {
  const DbStatement q = memberQuery(call, project);
  return memberRole(c.query(q.sql, q.params), call, what);
}

DbRows signedInMember(DbConnection& c, Call& call, const std::string& project, Can what, const DbStatement& also,
                      std::string* role) {
  std::vector<DbRows> r = c.queries({memberQuery(call, project), also});
  const std::string mine = memberRole(r.at(0), call, what);
  if (role) *role = mine;
  return std::move(r.at(1));
}

void countRate(DbConnection& c, const std::string& key, int limit, long long now, const char* refusal) {
  const std::string since = std::to_string(now - kHourMs);
  c.query("DELETE FROM rate_hits WHERE at <= $1", {since});
  const DbRows r = c.query("SELECT COUNT(*) FROM rate_hits WHERE key = $1", {key});
  if (r.integer(0, 0) >= limit) throw Refusal{429, refusal ? refusal : kTooManyLinks, {}};
  c.query("INSERT INTO rate_hits (key, at) VALUES ($1, $2)", {key, std::to_string(now)});
}

QJsonObject authStart(Call& call) {
  const std::string email = requiredEmail(call.body, "email");
  std::string device = textField(call.body, "device").value_or("");
  if (device.empty()) device = "device";
  // Cut between characters: half a character is not UTF-8, which
  // PostgreSQL refuses and the person would read as a broken name.
  device.resize(utf8Cut(device, kMaxDevice));
  const bool news = boolField(call.body, "news").value_or(false);
  const std::string token = randomHex();
  call.db.transaction([&](DbConnection& c) {
    countRate(c, "address " + email, call.config.signInsPerAddress, call.now());
    countRate(c, "peer " + call.request.peer, call.config.signInsPerPeer, call.now());
    c.query("DELETE FROM signins WHERE expires <= $1", {std::to_string(call.now())});
    c.query("INSERT INTO signins (hash, email, device, news, expires) VALUES ($1, $2, $3, $4, $5)",
            {sha256Hex(token), email, device, news ? "1" : "0",
             std::to_string(call.now() + call.config.signInMinutes * 60 * 1000)});
  });
  const Mail mail{email, "Sign in to ostrevin",
                  "Open this link on the computer where you asked to sign in:\n\nkesp://auth?token=" + token +
                      "\n\nThe link works once, for " + std::to_string(call.config.signInMinutes) +
                      " minutes. If you did not ask for it, ignore this mail.\n"};
  std::string why;
  if (!call.mailer.send(mail, &why)) {
    call.log("sign-in mail to " + email + " not sent: " + why);
    throw Refusal{502, "the sign-in mail could not be sent", {}};
  }
  return {};
}

QJsonObject authFinish(Call& call) {
  const auto it = call.request.query.find("token");
  const std::string token = it == call.request.query.end() ? std::string() : it->second;
  if (!isHex64(token)) throw Refusal{400, kLinkIncomplete, {}};
  QJsonObject reply;
  call.db.transaction([&](DbConnection& c) {
    const std::string now = std::to_string(call.now());
    const DbRows s = c.query(
        "UPDATE signins SET used = 1 WHERE hash = $1 AND used = 0 AND expires > $2 RETURNING email, device, news",
        {sha256Hex(token), now});
    if (s.empty()) throw Refusal{410, kLinkUsed, {}};
    const std::string email = s.text(0, 0);
    const std::string device = s.text(0, 1);
    c.query("DELETE FROM sessions WHERE expires <= $1", {now});
    c.query("INSERT INTO users (id, email, created) VALUES ($1, $2, $3) ON CONFLICT (email) DO NOTHING",
            {randomHex(12), email, now});
    if (s.integer(0, 2) != 0) c.query("UPDATE users SET news = 1 WHERE email = $1", {email});
    const DbRows u = c.query("SELECT id, name FROM users WHERE email = $1", {email});
    const std::string id = u.text(0, 0);
    const std::string session = newSession(c, id, device, call.now(), call.config.sessionDays);
    QJsonObject user{{"email", qs(email)}, {"id", qs(id)}};
    if (!u.text(0, 1).empty()) user.insert("name", qs(u.text(0, 1)));
    reply = QJsonObject{{"token", qs(session)}, {"user", user}, {"device", qs(device)}};
  });
  return reply;
}

QJsonObject getMe(Call& call) {
  QJsonObject reply;
  call.db.read([&](DbConnection& c) {
    call.user = signedInUser(c, call);
    const DbRows flags = c.query(
        "SELECT u.news,"
        " EXISTS (SELECT 1 FROM members m JOIN projects p ON p.id = m.project"
        "         WHERE m.user_id = u.id AND m.role = 'owner' AND p.feedback = 1),"
        " EXISTS (SELECT 1 FROM members m WHERE m.user_id = u.id AND m.role = 'tester'),"
        " (SELECT COALESCE(SUM(size), 0) FROM account_files f WHERE f.user_id = u.id)"
        " FROM users u WHERE u.id = $1",
        {call.user.id});
    // Engines spell a true EXISTS as "1" or "t".
    const auto yes = [&](std::size_t col) { return flags.text(0, col) == "1" || flags.text(0, col) == "t"; };
    reply = QJsonObject{{"id", qs(call.user.id)},
                        {"email", qs(call.user.email)},
                        {"name", qs(call.user.name.empty() ? call.user.email : call.user.name)},
                        {"news", flags.integer(0, 0) != 0},
                        {"admin", yes(1)},
                        {"tester", yes(2)},
                        {"storage", QJsonObject{{"used", static_cast<qint64>(flags.integer(0, 3))},
                                                {"cap", static_cast<qint64>(call.config.accountCap)}}}};
  });
  return reply;
}

QJsonObject postMe(Call& call) {
  const std::optional<bool> news = boolField(call.body, "news");
  const bool naming = call.body.contains("name");
  if (!naming && !news) throw Refusal{400, "send a name or news", {}};
  const std::string name = naming ? requiredText(call.body, "name", kMaxName, "the name is empty") : std::string();
  QJsonObject reply;
  call.db.transaction([&](DbConnection& c) {
    call.user = signedInUser(c, call);
    if (naming) c.query("UPDATE users SET name = $1 WHERE id = $2", {name, call.user.id});
    if (news) c.query("UPDATE users SET news = $1 WHERE id = $2", {*news ? "1" : "0", call.user.id});
  });
  if (naming) reply.insert("name", qs(name));
  return reply;
}

// The data of the removal of a comment whose change carried `data`: the
// comment's time and its writer's id, what boards tell it by.
std::string commentRemoval(const std::string& data) {
  const QJsonObject comment =
      QJsonDocument::fromJson(QByteArray::fromStdString(data)).object().value("comment").toObject();
  QJsonObject which{{"time", comment.value("time")}};
  const QJsonValue by = comment.value("by").toObject().value("id");
  if (by.isString()) which.insert("by", QJsonObject{{"id", by}});
  return toJson(QJsonObject{{"comment", which}}).toStdString();
}

QJsonObject deleteAccount(Call& call) {
  std::vector<std::string> gone;  // files the store lets go once this commits
  call.db.transaction([&](DbConnection& c) {
    gone.clear();
    call.user = signedInUser(c, call);
    const std::string& me = call.user.id;
    // Files charged to the account, and files of its changes that go: each
    // goes too unless another project holds it or a change left names it.
    std::set<std::string> loose;
    const DbRows charged = c.query("SELECT hash FROM account_files WHERE user_id = $1", {me});
    for (std::size_t i = 0; i < charged.size(); ++i) loose.insert(charged.text(i, 0));
    const std::set<std::string> chargedFiles = loose;
    // Other people's projects lose the kesps the account added, with every
    // change of them, and its comments on other kesps. Each kesp's delete
    // goes out as a change of its own, so that the boards that hold it
    // take it out at their next pull; nobody joining later receives it.
    const DbRows others = c.query(
        "SELECT m.project FROM members m JOIN projects p ON p.id = m.project WHERE m.user_id = $1 AND p.owner <> $1"
        " ORDER BY m.project",
        {me});
    for (std::size_t i = 0; i < others.size(); ++i) {
      const std::string project = others.text(i, 0);
      const DbRows kesps =
          c.query("SELECT uid FROM kesps WHERE project = $1 AND author = $2 ORDER BY uid", {project, me});
      // Its comments on other people's kesps: each goes out as a removal
      // naming the comment by its time and writer only, so that boards
      // holding it take it out and its words stay nowhere on the service.
      const DbRows said = c.query(
          "SELECT c.kesp, c.data FROM changes AS c WHERE c.project = $1 AND c.author = $2 AND c.op = 'comment'"
          " AND c.kesp NOT IN (SELECT k.uid FROM kesps k WHERE k.project = $1 AND k.author = $2) ORDER BY c.seq",
          {project, me});
      const std::size_t outgoing = kesps.size() + said.size();
      // The project's row first, as a push takes it: the deletes are
      // numbered after every change committed before them.
      const DbRows top = c.query("UPDATE projects SET seq = seq + $2 WHERE id = $1 RETURNING seq",
                                 {project, std::to_string(outgoing)});
      if (top.empty()) continue;
      const std::string mine = "(c.kesp IN (SELECT k.uid FROM kesps k WHERE k.project = $1 AND k.author = $2)"
                               " OR (c.author = $2 AND c.op = 'comment'))";
      std::set<std::string> named;
      c.each("SELECT c.data FROM changes AS c WHERE c.project = $1 AND " + mine, {project, me},
             [&](const DbRow& row) { addNamedFiles(row.text(0), named); });
      c.query("DELETE FROM changes AS c WHERE c.project = $1 AND " + mine, {project, me});
      const long long first = top.integer(0, 0) - static_cast<long long>(outgoing) + 1;
      const std::string now = std::to_string(call.now());
      for (std::size_t k = 0; k < kesps.size(); ++k) {
        const std::string uid = kesps.text(k, 0);
        c.query("INSERT INTO changes (project, seq, author, client_id, kesp, op, data, at)"
                " VALUES ($1, $2, $3, $4, $5, 'delete', '{}', $6)",
                {project, std::to_string(first + static_cast<long long>(k)), me, "account-deleted-" + uid, uid, now});
      }
      for (std::size_t k = 0; k < said.size(); ++k) {
        const std::string seq = std::to_string(first + static_cast<long long>(kesps.size() + k));
        c.query("INSERT INTO changes (project, seq, author, client_id, kesp, op, data, at)"
                " VALUES ($1, $2, $3, $4, $5, 'uncomment', $6, $7)",
                {project, seq, me, "account-deleted-comment-" + seq, said.text(k, 0), commentRemoval(said.text(k, 1)),
                 now});
      }
      named.insert(loose.begin(), loose.end());
      for (std::string& hash : forgetUnnamedFiles(c, project, std::numeric_limits<long long>::min(), named))
        loose.insert(std::move(hash));
    }
    // A project keeps an owner: another owner takes it over, else its
    // longest-standing member. Reporters and testers never do (a tester
    // owning the feedback project would administer the service), so a
    // project with no other owner or member goes with the account.
    const DbRows owned = c.query("SELECT id FROM projects WHERE owner = $1", {me});
    for (const auto& row : owned.rows) {
      const std::string project = row[0].value_or("");
      const DbRows next = c.query(
          "SELECT user_id FROM members WHERE project = $1 AND user_id <> $2 AND role IN ('owner', 'member')"
          " ORDER BY CASE role WHEN 'owner' THEN 0 ELSE 1 END, joined, user_id LIMIT 1",
          {project, me});
      if (next.empty()) {
        const DbRows files = c.query("SELECT hash FROM project_files WHERE project = $1", {project});
        for (std::size_t i = 0; i < files.size(); ++i) loose.insert(files.text(i, 0));
        c.query("DELETE FROM projects WHERE id = $1", {project});
      } else {
        c.query("UPDATE projects SET owner = $1 WHERE id = $2", {next.text(0, 0), project});
        c.query("UPDATE members SET role = 'owner' WHERE project = $1 AND user_id = $2", {project, next.text(0, 0)});
        for (std::string& hash : forgetUnnamedFiles(c, project, std::numeric_limits<long long>::min(), chargedFiles))
          loose.insert(std::move(hash));
      }
    }
    c.query("DELETE FROM users WHERE id = $1", {me});
    gone = dropUnheldFiles(c, loose);
  });
  removeStoredFiles(call, gone);
  call.log("account " + call.user.id + " deleted");
  return {};
}

QJsonObject joinInvite(Call& call) {
  const std::string code = textField(call.body, "invite").value_or("");
  if (!isHex64(code)) throw Refusal{400, "that invite link is not complete", {}};
  QJsonObject reply;
  call.db.transaction([&](DbConnection& c) {
    call.user = signedInUser(c, call);
    const DbRows inv = c.query("SELECT project, email, role, expires FROM invites WHERE hash = $1", {sha256Hex(code)});
    if (inv.empty()) throw Refusal{404, "this invite was taken back or used already", {}};
    if (inv.integer(0, 3) <= call.now()) throw Refusal{410, "this invite has expired: ask for a new one", {}};
    if (inv.text(0, 1) != call.user.email)
      throw Refusal{403, "this invite went to another address: sign in with that one", {}};
    const std::string project = inv.text(0, 0);
    const std::string role = inv.text(0, 2);
    // Someone already in the project takes the invite's role, except an
    // owner, who stays one.
    c.query(
        "INSERT INTO members (project, user_id, role, joined) VALUES ($1, $2, $3, $4)"
        " ON CONFLICT (project, user_id) DO UPDATE SET role = excluded.role WHERE members.role <> 'owner'",
        {project, call.user.id, role, std::to_string(call.now())});
    c.query("DELETE FROM invites WHERE hash = $1", {sha256Hex(code)});
    reply = QJsonObject{{"tester", role == "tester"}, {"project", qs(project)}};
    // The name, for the person's question of where the project lives.
    const DbRows named = c.query("SELECT name FROM projects WHERE id = $1", {project});
    if (!named.empty()) reply.insert("name", qs(named.text(0, 0)));
  });
  return reply;
}

namespace {
// How long judging an upload's room waits for its account's charges under
// way: each is one transaction, which ends within its statements' bounds.
constexpr auto kChargeWait = std::chrono::seconds(60);
}  // namespace

UploadsUnderWay::Stripe& UploadsUnderWay::stripeOf(const std::string& user) {
  return stripes_[std::hash<std::string>{}(user) % kStripes];
}

UploadsUnderWay::Marks UploadsUnderWay::marks() const {
  Marks out{};
  for (std::size_t i = 0; i < kStripes; ++i) out[i] = stripes_[i].charged.load();
  return out;
}

std::unique_lock<std::mutex> UploadsUnderWay::still(const std::string& user, const Marks& marks, bool* stale) {
  Stripe& s = stripeOf(user);
  std::unique_lock lock(s.mutex);
  // A charge that ended after the marks, or is under way now, may or may
  // not be in what was read, while its share went or is about to go.
  *stale = s.charging > 0 || s.charged.load() != marks[static_cast<std::size_t>(&s - stripes_.data())];
  if (!s.idle.wait_for(lock, kChargeWait, [&] { return s.charging == 0; }))
    throw Refusal{503, "the sync service is busy: try again shortly", {}};
  return lock;
}

std::pair<int, long long> UploadsUnderWay::underWay(const std::string& user) {
  std::lock_guard lock(mutex_);
  const auto it = accounts_.find(user);
  if (it == accounts_.end()) return {0, 0};
  return {it->second.uploads, it->second.bytes};
}

std::shared_ptr<UploadShare> UploadsUnderWay::take(const std::string& user, long long bytes, int most) {
  {
    std::lock_guard lock(mutex_);
    Account& mine = accounts_[user];
    if (mine.uploads >= most) {
      if (mine.uploads == 0) accounts_.erase(user);
      return nullptr;
    }
    ++mine.uploads;
    mine.bytes += bytes;
  }
  return std::make_shared<UploadShare>(shared_from_this(), user, bytes);
}

void UploadsUnderWay::release(UploadShare& share, bool whole) {
  std::lock_guard lock(mutex_);
  const auto it = accounts_.find(share.user_);
  if (it == accounts_.end()) return;
  it->second.bytes -= share.bytes_;
  share.bytes_ = 0;
  if (whole && --it->second.uploads == 0) accounts_.erase(it);
}

void UploadsUnderWay::charge(const std::string& user, const std::shared_ptr<UploadShare>& share,
                             const std::function<void()>& commit) {
  Stripe& s = stripeOf(user);
  {
    std::lock_guard lock(s.mutex);
    ++s.charging;
  }
  const auto end = [&](bool committed) {
    std::lock_guard lock(s.mutex);
    // A share of another account's upload, or none, stays as it is.
    if (committed && share && share->user_ == user) release(*share, false);
    s.charged.fetch_add(1);
    if (--s.charging == 0) s.idle.notify_all();
  };
  try {
    commit();
  } catch (...) {
    end(false);
    throw;
  }
  end(true);
}

SyncService::SyncService(Db& db, FileStore& files, Mailer& mailer, SyncConfig config)
    : db_(db),
      files_(files),
      mailer_(mailer),
      config_(std::move(config)),
      pushes_(std::make_unique<PushQueue>(config_.numbersPerAccountDay)),
      uploads_(std::make_shared<UploadsUnderWay>()) {
  if (!config_.now) {
    config_.now = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
}

SyncService::~SyncService() = default;

namespace {

// A path's segments, percent-decoded; text that is not UTF-8, or holds a
// NUL, is refused here, before an engine cuts or refuses it.
std::vector<std::string> segmentsOf(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      const std::optional<std::string> seg = percentDecode(path.substr(start, end - start));
      if (!seg) throw Refusal{400, "the path is malformed", {}};
      if (!isCleanText(*seg)) throw Refusal{400, kNotUtf8, {}};
      out.push_back(*seg);
    }
    start = end + 1;
  }
  return out;
}

// Every text of `v`, names of keys too, is whole UTF-16.
bool wholeText(const QJsonValue& v) {
  if (v.isString()) return v.toString().isValidUtf16();
  if (v.isArray()) {
    for (const QJsonValue& e : v.toArray())
      if (!wholeText(e)) return false;
  } else if (v.isObject()) {
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it)
      if (!it.key().isValidUtf16() || !wholeText(it.value())) return false;
  }
  return true;
}

bool isUpload(const std::string& method, const std::vector<std::string>& s) {
  return method == "PUT" && s.size() == 4 && s[0] == "projects" && s[2] == "files";
}

// The reply for a call that ended in an exception.
SyncReply failureReply(const SyncConfig& config) {
  try {
    throw;
  } catch (const Refusal& r) {
    return jsonReply(errorObject(r), r.status);
  } catch (const DbError& e) {
    if (config.log) config.log(std::string("database: ") + e.what());
    if (e.full) return jsonReply(errorObject({507, kStorageFull, {}}), 507);
    return jsonReply(errorObject({503, "the sync service's database is not answering", {}}), 503);
  } catch (const std::exception& e) {
    if (config.log) config.log(std::string("failed: ") + e.what());
    return jsonReply(errorObject({500, "the sync service failed", {}}), 500);
  }
}

SyncReply pushReply(PushQueue::Outcome outcome, const SyncConfig& config) {
  try {
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    if (outcome.refusal) throw *outcome.refusal;
    return jsonReply(QJsonObject{{"accepted", outcome.accepted}});
  } catch (...) {
    return failureReply(config);
  }
}

}  // namespace

bool SyncService::streamsBody(const std::string& method, const std::string& path) {
  try {
    return isUpload(method, segmentsOf(path));
  } catch (const Refusal&) {
    return false;
  }
}

std::size_t SyncService::bodyLimit(const std::string& method, const std::string& path) {
  return streamsBody(method, path) ? kMaxFileBody : kMaxJsonBody;
}

std::optional<SyncReply> SyncService::admit(const SyncRequest& head, std::optional<unsigned long long> length,
                                            UploadRoom* room) {
  Call call{db_, files_, mailer_, config_, head, {}, {}, {}, *pushes_, *uploads_};
  try {
    call.segments = segmentsOf(head.path);
    if (!isUpload(head.method, call.segments)) return std::nullopt;
    if (length && *length > kMaxFileBody) throw Refusal{413, "the request is too large", {}};
    const UploadsUnderWay::Marks marks = uploads_->marks();
    UploadAccount account = admitUpload(call, call.segments[1], call.segments[3]);
    // The bytes of the account's uploads under way are on the disk too:
    // they count against its cap as the charged ones do, so that no
    // account fills the disk with uploads it never finishes.
    bool stale = false;
    const std::unique_lock still = uploads_->still(call.user.id, marks, &stale);
    if (stale) account = chargedTo(call, call.segments[3]);
    const Refusal tooMany{429, "too many uploads at once: the rest go when these are done", {}};
    const auto [uploads, bytes] = uploads_->underWay(call.user.id);
    if (uploads >= kUploadsAtOnce) throw tooMany;
    // A file charged already takes no more of the cap once kept.
    const long long left = config_.accountCap - (account.charged ? 0 : account.used) - bytes;
    const long long wanted =
        length ? static_cast<long long>(*length) : std::min(static_cast<long long>(kMaxFileBody), left);
    if (wanted > left || (!length && wanted <= 0)) throw filesFull();
    // Nobody holding the room, it goes at once.
    if (!room) return std::nullopt;
    room->hold = uploads_->take(call.user.id, wanted, kUploadsAtOnce);
    if (!room->hold) throw tooMany;
    room->limit = length ? kMaxFileBody : static_cast<std::size_t>(wanted);
    return std::nullopt;
  } catch (...) {
    return failureReply(config_);
  }
}

bool SyncService::knowsSession(const std::string& authorization) {
  const std::optional<std::string> token = tokenOf(authorization);
  if (!token) return false;
  const std::string hash = sha256Hex(*token);
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(sessionsMutex_);
    const auto it = knownSessions_.find(hash);
    if (it != knownSessions_.end() && it->second > now) return true;
  }
  bool known = false;
  try {
    db_.read([&](DbConnection& c) {
      known = !c.query("SELECT 1 FROM sessions WHERE hash = $1 AND expires > $2", {hash, std::to_string(config_.now())})
                   .empty();
    });
  } catch (const DbError&) {
    return false;
  }
  if (known) {
    std::lock_guard lock(sessionsMutex_);
    if (knownSessions_.size() >= kKnownSessions) knownSessions_.clear();
    knownSessions_[hash] = now + kKnownSessionFor;
  }
  return known;
}

SyncReply SyncService::filesFullReply() { return jsonReply(errorObject(filesFull()), 507); }

void SyncService::sweepFiles() {
  SyncRequest none;
  Call call{db_, files_, mailer_, config_, none, {}, {}, {}, *pushes_, *uploads_};
  try {
    // Files that no change names, past the grace a board's push needs,
    // leave their projects; files no project holds leave the store.
    std::vector<std::string> projects;
    db_.read([&](DbConnection& c) {
      const DbRows r = c.query("SELECT id FROM projects ORDER BY id");
      projects.clear();
      for (std::size_t i = 0; i < r.size(); ++i) projects.push_back(r.text(i, 0));
    });
    const long long before = call.now() - config_.unnamedFileGraceMs;
    for (const std::string& project : projects) {
      std::vector<std::string> gone;
      db_.transaction([&](DbConnection& c) {
        // Taken as a push takes it, so no change naming a file commits
        // while its file is judged.
        c.query("UPDATE projects SET seq = seq WHERE id = $1", {project});
        const std::vector<std::string> out = forgetUnnamedFiles(c, project, before, {});
        gone = dropUnheldFiles(c, std::set<std::string>(out.begin(), out.end()));
      });
      removeStoredFiles(call, gone);
    }
    std::vector<std::string> gone;
    db_.transaction([&](DbConnection& c) {
      const DbRows r = c.query(
          "SELECT hash FROM files f WHERE NOT EXISTS (SELECT 1 FROM project_files p WHERE p.hash = f.hash)");
      std::set<std::string> unheld;
      for (std::size_t i = 0; i < r.size(); ++i) unheld.insert(r.text(i, 0));
      gone = dropUnheldFiles(c, unheld);
    });
    removeStoredFiles(call, gone);
  } catch (const DbError& e) {
    if (config_.log) config_.log(std::string("file sweep stopped: ") + e.what());
    return;
  }
  // Kept files are looked up a folder at a time: one query per two hex
  // digits of the hash.
  std::string prefix;
  std::set<std::string> known;
  try {
    files_.sweep(
        [&](const std::string& hash) {
          if (hash.compare(0, 2, prefix) != 0) {
            prefix = hash.substr(0, 2);
            known.clear();
            db_.read([&](DbConnection& c) {
              const DbRows r = c.query("SELECT hash FROM files WHERE substr(hash, 1, 2) = $1", {prefix});
              for (const auto& row : r.rows) known.insert(row[0].value_or(""));
            });
          }
          return known.count(hash) > 0;
        },
        kUnreferencedAge);
  } catch (const DbError& e) {
    // Nothing is removed that the database could not vouch for.
    if (config_.log) config_.log(std::string("file sweep stopped: ") + e.what());
  }
}

SyncReply SyncService::handle(const SyncRequest& request) {
  // Answered by the thread that commits it, for a push.
  struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<SyncReply> reply;
  };
  auto answer = std::make_shared<Answer>();
  handle(request, [answer](SyncReply r) {
    {
      std::lock_guard lock(answer->mutex);
      answer->reply = std::move(r);
    }
    answer->ready.notify_all();
  });
  std::unique_lock lock(answer->mutex);
  if (!answer->ready.wait_for(lock, kAnswerWait, [&] { return answer->reply.has_value(); }))
    return jsonReply(errorObject({503, "the sync service's database is not answering", {}}), 503);
  return std::move(*answer->reply);
}

void SyncService::handle(const SyncRequest& request, std::function<void(SyncReply)> done) {
  const auto started = std::chrono::steady_clock::now();
  const auto answer = [started](const std::function<void(SyncReply)>& to, SyncReply r) {
    phaseTimes().add(Phase::call, std::chrono::steady_clock::now() - started);
    to(std::move(r));
  };
  std::optional<SyncReply> reply;
  Call call{db_, files_, mailer_, config_, request, {}, {}, {}, *pushes_, *uploads_};
  try {
    call.segments = segmentsOf(request.path);
    for (const auto& [key, value] : request.query)
      if (!isCleanText(key) || !isCleanText(value)) throw Refusal{400, kNotUtf8, {}};
    const std::string& m = request.method;
    const bool json = m == "POST" || (m == "DELETE" && !request.body.empty());
    if (json) {
      QJsonParseError error{};
      const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(request.body), &error);
      if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw Refusal{400, "the body must be a JSON object", {}};
      // Bytes that are not UTF-8, or a \u escape that spells half of a
      // surrogate pair, would be kept as "?": two different texts one.
      if (!isCleanText(request.body) || !wholeText(doc.object())) throw Refusal{400, kNotUtf8, {}};
      call.body = doc.object();
    }
    const std::vector<std::string>& s = call.segments;
    const std::size_t n = s.size();
    const auto is = [&](const char* method, std::initializer_list<const char*> parts) {
      if (m != method || n != parts.size()) return false;
      std::size_t i = 0;
      for (const char* p : parts) {
        if (*p != '*' && s[i] != p) return false;
        ++i;
      }
      return true;
    };
    QJsonObject out;
    if (is("POST", {"auth", "start"})) out = authStart(call);
    else if (is("GET", {"auth", "finish"})) out = authFinish(call);
    else if (is("GET", {"me"})) out = getMe(call);
    else if (is("POST", {"me"})) out = postMe(call);
    else if (is("POST", {"join"})) out = joinInvite(call);
    else if (is("DELETE", {"account"})) out = deleteAccount(call);
    else if (is("POST", {"projects"})) out = createProject(call);
    else if (is("GET", {"projects"})) out = listProjects(call);
    else if (is("GET", {"projects", "*"})) out = getProject(call, s[1]);
    else if (is("POST", {"projects", "*", "invite"})) out = inviteToProject(call, s[1]);
    else if (is("DELETE", {"projects", "*", "invites"})) out = cancelInvite(call, s[1]);
    else if (is("POST", {"projects", "*", "testers"})) out = removeTester(call, s[1]);
    else if (is("POST", {"projects", "*", "role"})) out = changeRole(call, s[1]);
    else if (is("POST", {"projects", "*", "push"})) {
      pushChanges(call, s[1], [this, answer, done](PushQueue::Outcome outcome) {
        answer(done, pushReply(std::move(outcome), config_));
      });
      return;
    } else if (is("GET", {"projects", "*", "pull"})) reply = pullChanges(call, s[1]);
    else if (is("POST", {"projects", "*", "numbers"})) out = reserveNumbers(call, s[1]);
    else if (is("POST", {"projects", "*", "files", "ask"})) out = askFiles(call, s[1]);
    else if (is("POST", {"projects", "*", "files", "fetch"})) reply = downloadFiles(call, s[1]);
    else if (is("PUT", {"projects", "*", "files", "*"})) out = uploadFile(call, s[1], s[3]);
    else if (is("GET", {"projects", "*", "files", "*"})) reply = downloadFile(call, s[1], s[3]);
    else throw Refusal{404, "the sync service has no such call", {}};
    if (!reply) reply = jsonReply(out);
  } catch (...) {
    reply = failureReply(config_);
  }
  answer(done, std::move(*reply));
}

}  // namespace ostsync
