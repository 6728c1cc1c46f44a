#include "BoardSync.h"

#include "BoardJsonFiles.h"
#include "BoardSyncRound.h"

#include <cstdlib>

namespace {

// The sync address the application gave the board: nothing when sync is off.
std::optional<QString> cloudBase() {
  for (const char* name : {"KESP_CLOUD_DEFAULT", "VESK_CLOUD_DEFAULT"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    const QString base = QString::fromUtf8(v).trimmed();
    if (base == QLatin1String("off")) return std::nullopt;
    return base;
  }
  return QString();
}

QString withoutSlash(QString s) {
  while (s.endsWith(QLatin1Char('/'))) s.chop(1);
  return s;
}

}  // namespace

std::optional<SyncAccount> readSyncAccount(const QString& dataFolder, QString* why) {
  const std::optional<QString> base = cloudBase();
  if (!base) {
    *why = QStringLiteral("sync is off");
    return std::nullopt;
  }
  QString problem;
  const auto file = boardfiles::readJsonObject(dataFolder + QStringLiteral("/cloud.json"), &problem);
  if (!file) {
    *why = QStringLiteral("not signed in");
    return std::nullopt;
  }
  SyncAccount a{withoutSlash(file->value(QStringLiteral("url")).toString()), file->value(QStringLiteral("token")).toString(),
            file->value(QStringLiteral("id")).toString()};
  if (a.url.isEmpty() || a.token.isEmpty()) {
    *why = QStringLiteral("not signed in");
    return std::nullopt;
  }
  if (!base->isEmpty() && withoutSlash(*base) != a.url) {
    *why = QStringLiteral("signed in to another sync service");
    return std::nullopt;
  }
  return a;
}

QJsonObject BoardSync::State::shown() const {
  // The times move on every round; a change of them alone is no news.
  QJsonObject o = toJson();
  o.remove(QStringLiteral("lastPush"));
  o.remove(QStringLiteral("lastPull"));
  return o;
}

QJsonObject BoardSync::State::toJson() const {
  QJsonObject o{{QStringLiteral("shared"), shared},   {QStringLiteral("pending"), pending},
                {QStringLiteral("online"), online},   {QStringLiteral("syncing"), syncing},
                {QStringLiteral("limited"), limited}, {QStringLiteral("filesWaiting"), filesWaiting}};
  if (!lastPush.isEmpty()) o.insert(QStringLiteral("lastPush"), lastPush);
  if (!lastPull.isEmpty()) o.insert(QStringLiteral("lastPull"), lastPull);
  if (!error.isEmpty()) o.insert(QStringLiteral("error"), error);
  if (!code.isEmpty()) o.insert(QStringLiteral("code"), code);
  if (filesCap) o.insert(QStringLiteral("filesCap"), *filesCap);
  return o;
}

namespace {
thread_local int ownChanges = 0;
}  // namespace

BoardSync::OwnChanges::OwnChanges() { ++ownChanges; }
BoardSync::OwnChanges::~OwnChanges() { --ownChanges; }
bool BoardSync::OwnChanges::active() { return ownChanges > 0; }

BoardSync::BoardSync(Board& board) : board_(board) {}

std::chrono::milliseconds BoardSync::interval() {
  static const std::chrono::milliseconds chosen = [] {
    const char* set = std::getenv("OSTREVIN_BOARD_SYNC_SECONDS");
    const long seconds = set ? std::strtol(set, nullptr, 10) : 0;
    return seconds > 0 && seconds <= 86400 ? std::chrono::milliseconds(seconds * 1000) : kInterval;
  }();
  return chosen;
}

BoardSync::~BoardSync() { stop(); }

void BoardSync::start() {
  listener_ = board_.events.listen([this] {
    // The next round looks at the kesps again: what the sync took in may
    // leave something to send (two lists merged). Only a change made here
    // wakes it early; the sync's own changes (what it took in, its state)
    // waking it would keep an idle board from ever resting.
    ++changes_;
    if (!OwnChanges::active()) wake();
  });
  thread_ = std::thread([this] { run(); });
}

void BoardSync::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  done_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (listener_) board_.events.unlisten(listener_);
  listener_ = 0;
}

void BoardSync::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

QJsonObject BoardSync::stateReply() {
  std::lock_guard lock(mutex_);
  QJsonObject projects;
  for (const auto& [id, state] : states_) projects.insert(id, state.toJson());
  return QJsonObject{{QStringLiteral("projects"), projects}};
}

QJsonObject BoardSync::syncNow(const std::optional<QString>& project, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  // Two asks for different projects before a round starts make it a round
  // of all projects.
  const QString asked = project.value_or(QString());
  nowFor_ = nowFor_ && *nowFor_ != asked ? QString() : asked;
  failures_ = 0;
  woken_ = true;
  // A round that runs now may have looked already: then wait for the next.
  const std::uint64_t want = rounds_ + (inRound_ ? 2 : 1);
  wake_.notify_all();
  done_.wait_for(lock, bound, [&] { return stopping_ || rounds_ >= want; });
  lock.unlock();
  return stateReply();
}

void BoardSync::run() {
  const OwnChanges own;
  const std::chrono::milliseconds every = interval();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto pause =
        failures_ == 0 ? every : std::max(every, std::min(kLongestWait, every * (1 << std::min(failures_, 5))));
    // A change on the board is sent soon, but not sooner than a
    // round after the last failure allows.
    const auto due = [&] { return stopping_ || (woken_ && (failures_ == 0 || nowFor_)); };
    // With no project shared there is nothing to ask the sync service: the
    // board sleeps until a change, a share or a sync-now wakes it.
    if (nothingShared_) wake_.wait(lock, due);
    else wake_.wait_for(lock, pause, due);
    if (stopping_) break;
    woken_ = false;
    const std::optional<QString> only = nowFor_ && !nowFor_->isEmpty() ? nowFor_ : std::nullopt;
    nowFor_.reset();
    inRound_ = true;
    lock.unlock();
    syncAll(only);
    lock.lock();
    inRound_ = false;
    ++rounds_;
    done_.notify_all();
  }
}

void BoardSync::syncAll(const std::optional<QString>& only) {
  QString why;
  const std::optional<SyncAccount> account = readSyncAccount(board_.store.dataFolder(), &why);
  std::map<QString, State> next;
  // What the board window was last told: a round that ends as it began is
  // no news (a round that runs is not shown as one: only what it moves is).
  std::map<QString, State> told;
  {
    std::lock_guard lock(mutex_);
    told = states_;
  }
  bool anyFailed = false;
  for (const ProjectRef& ref : board_.registry.projectRefs()) {
    // Read from the file the settings are written to atomically, so that a
    // project nobody shares is never loaded for this.
    QString unread;
    const QJsonObject sync = boardfiles::readJsonObject(ref.state->notesDir() + QStringLiteral("/board.json"), &unread)
                                 .value_or(QJsonObject())
                                 .value(QStringLiteral("sync"))
                                 .toObject();
    const QString cloud = sync.value(QStringLiteral("project")).toString();
    if (!sync.value(QStringLiteral("shared")).toBool() || cloud.isEmpty()) continue;
    State state;
    {
      std::lock_guard lock(mutex_);
      if (const auto it = states_.find(ref.id); it != states_.end()) state = it->second;
      if (only && *only != ref.id) {
        next[ref.id] = state;
        continue;
      }
    }
    state.syncing = false;
    state.error.clear();
    state.limited = false;
    state.online = true;
    if (!account) {
      state.error = why;
    } else {
      SyncClient client(account->url, account->token);
      QString unusable;
      if (!client.usable(&unusable)) {
        state.error = unusable;
      } else {
        // Read before the look, so that a change made during it brings another.
        const std::uint64_t seen = changes_;
        // What the round has still to send, as it goes, for GET /vesk/sync;
        // whether the service answers is told when the round ends.
        const auto progress = [this, &ref](const State& now) {
          std::lock_guard lock(mutex_);
          State& shown = states_[ref.id];
          shown.pending = now.pending;
          shown.filesWaiting = now.filesWaiting;
          shown.syncing = now.syncing;
          shown.lastPush = now.lastPush;
          shown.lastPull = now.lastPull;
        };
        if (syncProject(ref.id, cloud, client, state, looked_[ref.id] != seen, progress)) looked_[ref.id] = seen;
      }
    }
    state.syncing = false;
    anyFailed = anyFailed || !state.online || state.limited || !state.error.isEmpty();
    next[ref.id] = state;
  }
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, s] : next) {
      const auto it = told.find(id);
      if (it == told.end() || it->second.shown() != s.shown()) changed = true;
    }
    changed = changed || next.size() != told.size();
    nothingShared_ = next.empty();
    states_ = std::move(next);
    failures_ = anyFailed ? failures_ + 1 : 0;
  }
  if (changed) board_.events.raise(QJsonObject{{QStringLiteral("type"), QStringLiteral("sync")}});
}

bool BoardSync::syncProject(const QString& id, const QString& cloud, const SyncClient& client, State& state,
                            bool look, const std::function<void(const State&)>& progress) {
  const auto project = board_.registry.project(id);
  if (!project) return false;
  std::lock_guard round(roundMutex_);
  return syncRound(board_, *project, client, cloud, state, look, progress);
}

bool BoardSync::reserveNumbers(const QString& id, const QString& cloud) {
  QString why;
  const std::optional<SyncAccount> account = readSyncAccount(board_.store.dataFolder(), &why);
  const auto project = board_.registry.project(id);
  if (!account || !project) return false;
  const SyncClient client(account->url, account->token);
  if (!client.usable(&why)) return false;
  std::unique_lock round(roundMutex_, std::defer_lock);
  // A round that runs now asks for the numbers before it sends anything.
  if (!round.try_lock_for(kNumbersWait)) return false;
  State state;
  return syncNumbers(board_, *project, client, cloud, state);
}
