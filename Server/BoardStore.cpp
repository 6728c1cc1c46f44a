#include "BoardStore.h"

#include "BoardFiles.h"
#include "BoardLog.h"
#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <dirent.h>
#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr qsizetype kLearnedKept = 500;
constexpr qsizetype kUrlsShown = 10;
// The index file beside a project's records.
constexpr const char* kIndexFile = ".board-index";
// How often the serving board writes the index files of changed projects.
constexpr std::chrono::seconds kIndexSavePeriod{5};
// Projects loaded at once at start.
constexpr qsizetype kLoaders = 4;
// A record file changed this recently may change again within the same tick
// of the file system's clock without its time moving; the index file leaves
// its stamp unknown, so that it is read again at the next start.
constexpr qint64 kRecentChangeNs = 2'000'000'000;

QString nowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

int statusIndex(const QString& status) {
  const auto& table = BS::statuses();
  for (qsizetype i = 0; i < table.size(); ++i) {
    if (table.at(i).first == status) return static_cast<int>(i);
  }
  return -1;
}

std::optional<QJsonObject> readJsonObject(const QString& path, QString* why) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (why) *why = f.errorString();
    return std::nullopt;
  }
  QJsonParseError e;
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &e);
  if (e.error != QJsonParseError::NoError) {
    if (why) *why = e.errorString() + QStringLiteral(" at byte ") + QString::number(e.offset);
    return std::nullopt;
  }
  if (!doc.isObject()) {
    if (why) *why = QStringLiteral("not a JSON object");
    return std::nullopt;
  }
  return doc.object();
}

Status writeJson(const QString& path, const QJsonObject& object) {
  QString error;
  if (!platform::writeFileAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Indented), &error, kBoardFileMode))
    return serverFailure(error);
  return Done{};
}

// A damaged file is moved aside, so that the next write does not replace
// what someone may still want to rescue.
void setAside(const QString& path, const QString& why) {
  const QString aside = path + QStringLiteral(".damaged-") +
                        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QFile::rename(path, aside);
  boardLog(QStringLiteral("%1 is damaged (%2): kept as %3").arg(path, why, aside));
}

QString folderOfNotesDir(const QString& dir) {
  return dir.endsWith(QStringLiteral("/notes")) ? dir.left(dir.size() - 6) : dir;
}

QString localPath(const QString& pathOrUrl) {
  if (pathOrUrl.startsWith(QStringLiteral("file:"))) return QDir::cleanPath(QUrl(pathOrUrl).toLocalFile());
  if (!pathOrUrl.startsWith(QLatin1Char('/'))) return {};
  return QDir::cleanPath(pathOrUrl);
}

bool inside(const QString& path, const QString& folder) {
  return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

QString origin(const QString& url) {
  const QUrl u(url);
  if (!u.isValid() || u.host().isEmpty()) return {};
  QString o = u.scheme().toLower() + QStringLiteral("://") + u.host().toLower();
  if (u.port() >= 0) o += QLatin1Char(':') + QString::number(u.port());
  return o;
}

// What a save teaches the guess is kept only as far as a guess can use it.
// Page addresses are matched by their origin alone, so the origin is all
// that is kept: a page shown as a data: address is megabytes long, and the
// registry holds the last saves and is written whole after each one. A
// project-list request carries at most 8 KB of address (the HTTP layer
// refuses longer ones), so a longer application key, title or folder could
// never match one and is not kept either.
constexpr qsizetype kLongestMatchable = 8192;

QString matchable(const QString& text) { return text.size() > kLongestMatchable ? QString() : text; }

QString loginName() {
  const struct passwd* pw = ::getpwuid(::getuid());
  if (!pw) return QStringLiteral("you");
  const QString gecos = QString::fromLocal8Bit(pw->pw_gecos ? pw->pw_gecos : "").section(QLatin1Char(','), 0, 0);
  return gecos.trimmed().isEmpty() ? QString::fromLocal8Bit(pw->pw_name) : gecos.trimmed();
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {
// File-name parts come from the board's own code, never from a request; this
// keeps a careless caller from naming a path.
bool safeLabel(const QString& label) {
  static const QRegularExpression re(QStringLiteral(R"(^[A-Za-z0-9_-]{1,64}$)"));
  return re.match(label).hasMatch();
}
}  // namespace

Result<QString> KespChange::writeMedia(const QString& label, const DataUrl& data) {
  if (!safeLabel(label)) return serverFailure(QStringLiteral("bad media label %1").arg(label));
  const QString name =
      BoardStore::numberName(id_) + QLatin1Char('-') + label + QLatin1Char('.') + extensionForMediaType(data.mediaType);
  QString error;
  if (!platform::writeFileAtomically(dir_ + QLatin1Char('/') + name, data.bytes, &error, kBoardFileMode)) return serverFailure(error);
  written_.append(dir_ + QLatin1Char('/') + name);
  return relDir_ + QLatin1Char('/') + name;
}

void KespChange::removeMediaAfterwards(const QString& recordPath) {
  static const QRegularExpression re(QStringLiteral(R"(^notes/(?:inbox|done)/(\d{4,15}-[A-Za-z0-9_.-]{1,120})$)"));
  const auto m = re.match(recordPath);
  if (!m.hasMatch() || !m.captured(1).startsWith(BoardStore::numberName(id_) + QLatin1Char('-'))) return;
  if (m.captured(1).contains(QStringLiteral(".."))) return;
  removeAfter_.append(m.captured(1));
}

QString KespChange::addActivity(QJsonObject entry) {
  QJsonArray activity = record.value(QStringLiteral("comments")).toArray();
  // Two changes within one millisecond, or a clock set back, still give
  // entries in time order.
  QDateTime when = QDateTime::currentDateTimeUtc();
  const QJsonValue before = activity.isEmpty() ? record.value(QStringLiteral("time"))
                                               : activity.last().toObject().value(QStringLiteral("time"));
  if (const auto last = BDate::date(BRead::strictText(before)); last && *last >= when) when = last->toUTC().addMSecs(1);
  const QString stamp = when.toString(Qt::ISODateWithMs);
  entry.insert(QStringLiteral("time"), stamp);
  activity.append(entry);
  record.insert(QStringLiteral("comments"), activity);
  return stamp;
}

// Rewrites every text in a record that names a file of this kesp in one
// folder (or under one number) so that it names the same file in the other.
QJsonValue BoardStore::rewritePaths(const QJsonValue& v, const QString& from, const QString& to) {
  if (v.isString()) {
    const QString s = v.toString();
    return s.startsWith(from) ? QJsonValue(to + s.mid(from.size())) : v;
  }
  if (v.isArray()) {
    QJsonArray a = v.toArray();
    for (qsizetype i = 0; i < a.size(); ++i) a[i] = rewritePaths(a.at(i), from, to);
    return a;
  }
  if (v.isObject()) {
    QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) it.value() = rewritePaths(it.value(), from, to);
    return o;
  }
  return v;
}

// ---------------------------------------------------------------------------

BoardStore::BoardStore(QString dataFolder, EventHub* events)
    : dataFolder_(QDir::cleanPath(std::move(dataFolder))),
      events_(events),
      startedNs_(QDateTime::currentMSecsSinceEpoch() * 1000000) {
  QDir().mkpath(dataFolder_);
  ensureMe();
  loadRegistry();
}

BoardStore::~BoardStore() {
  {
    std::lock_guard lock(workMutex_);
    stopping_ = true;
  }
  workWake_.notify_all();
  for (std::thread& t : workers_) t.join();
  saveIndexes();
}

bool BoardStore::isClosedStatus(const QString& status) {
  return status == QLatin1String("done") || status == QLatin1String("canceled");
}

QString BoardStore::numberName(qint64 id) { return QStringLiteral("%1").arg(id, 4, 10, QLatin1Char('0')); }

QString BoardStore::slug(const QString& name) {
  QString out;
  for (char32_t c : name.toLower().toUcs4()) {
    if (QChar::isLetterOrNumber(c))
      out += QString::fromUcs4(&c, 1);
    else
      out += QLatin1Char('-');
  }
  while (out.contains(QStringLiteral("--"))) out.replace(QStringLiteral("--"), QStringLiteral("-"));
  while (out.startsWith(QLatin1Char('-'))) out.remove(0, 1);
  while (out.endsWith(QLatin1Char('-'))) out.chop(1);
  return out.isEmpty() ? QStringLiteral("notes") : out;
}

void BoardStore::ensureMe() {
  const QString path = dataFolder_ + QStringLiteral("/me.json");
  if (auto me = readJsonObject(path, nullptr); me && me->value(QStringLiteral("id")).isString()) {
    me_ = *me;
    return;
  }
  me_ = QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                    {QStringLiteral("name"), loginName()}};
  if (QFileInfo::exists(path)) setAside(path, QStringLiteral("no text id"));
  if (auto written = writeJson(path, me_); !written) boardLog(QStringLiteral("cannot write %1: %2").arg(path, written.error().message));
}

QJsonObject BoardStore::you() const {
  QJsonObject by{{QStringLiteral("kind"), QStringLiteral("you")}};
  if (me_.value(QStringLiteral("id")).isString()) by.insert(QStringLiteral("id"), me_.value(QStringLiteral("id")));
  if (me_.value(QStringLiteral("name")).isString()) by.insert(QStringLiteral("name"), me_.value(QStringLiteral("name")));
  return by;
}

void BoardStore::raise(const QJsonObject& event) {
  if (events_) events_->raise(event);
}

// ---------------------------------------------------------------------------
// Registry

void BoardStore::loadRegistry() {
  const QString path = dataFolder_ + QStringLiteral("/projects.json");
  if (!QFileInfo::exists(path)) return;
  QString why;
  const auto doc = readJsonObject(path, &why);
  if (!doc) {
    setAside(path, why);
    return;
  }
  for (const QJsonValue& v : doc->value(QStringLiteral("projects")).toArray()) {
    const QJsonObject o = v.toObject();
    Registered r;
    r.id = o.value(QStringLiteral("id")).toString();
    r.dir = o.value(QStringLiteral("dir")).toString();
    if (r.id.isEmpty() || r.dir.isEmpty()) continue;
    r.name = o.value(QStringLiteral("name")).toString(r.id);
    r.aliases = BRead::stringList(o.value(QStringLiteral("aliases"))).value_or(QStringList());
    r.added = o.value(QStringLiteral("added")).toString();
    registry_.append(r);
  }
  for (const QJsonValue& v : doc->value(QStringLiteral("learned")).toArray()) {
    const QJsonObject o = v.toObject();
    Learned l{o.value(QStringLiteral("id")).toString(),
              matchable(o.value(QStringLiteral("app")).toString()),
              origin(o.value(QStringLiteral("url")).toString()),
              matchable(o.value(QStringLiteral("title")).toString()),
              matchable(o.value(QStringLiteral("cwd")).toString()),
              o.value(QStringLiteral("time")).toString()};
    if (!l.id.isEmpty()) learned_.append(l);
  }
  if (const QJsonValue d = doc->value(QStringLiteral("default")); d.isString()) default_ = d.toString();
}

Status BoardStore::saveRegistryLocked() {
  QJsonArray projects;
  for (const Registered& r : registry_) {
    projects.append(QJsonObject{{QStringLiteral("id"), r.id},
                                {QStringLiteral("name"), r.name},
                                {QStringLiteral("dir"), r.dir},
                                {QStringLiteral("aliases"), QJsonArray::fromStringList(r.aliases)},
                                {QStringLiteral("added"), r.added}});
  }
  QJsonArray learned;
  for (const Learned& l : learned_) {
    QJsonObject o{{QStringLiteral("id"), l.id}, {QStringLiteral("app"), l.app}, {QStringLiteral("time"), l.time}};
    if (!l.url.isEmpty()) o.insert(QStringLiteral("url"), l.url);
    if (!l.title.isEmpty()) o.insert(QStringLiteral("title"), l.title);
    if (!l.cwd.isEmpty()) o.insert(QStringLiteral("cwd"), l.cwd);
    learned.append(o);
  }
  QJsonObject doc{{QStringLiteral("projects"), projects}, {QStringLiteral("learned"), learned}};
  if (default_) doc.insert(QStringLiteral("default"), *default_);
  return writeJson(dataFolder_ + QStringLiteral("/projects.json"), doc);
}

const BoardStore::Registered* BoardStore::findLocked(const QString& idOrAlias) const {
  for (const Registered& r : registry_) {
    if (r.id == idOrAlias) return &r;
  }
  for (const Registered& r : registry_) {
    if (r.aliases.contains(idOrAlias)) return &r;
  }
  return nullptr;
}

std::shared_ptr<ProjectState> BoardStore::stateLocked(const Registered& r) {
  auto& slot = states_[r.id];
  if (!slot) slot = std::make_shared<ProjectState>(r.id, folderOfNotesDir(r.dir));
  return slot;
}

std::shared_ptr<ProjectState> BoardStore::project(const QString& idOrAlias) {
  std::lock_guard lock(registryMutex_);
  const Registered* r = findLocked(idOrAlias);
  return r ? stateLocked(*r) : nullptr;
}

QString BoardStore::projectName(const QString& id) {
  std::lock_guard lock(registryMutex_);
  const Registered* r = findLocked(id);
  return r ? r->name : id;
}

QStringList BoardStore::projectUrlsLocked(const QString& id) const {
  QStringList urls;
  for (auto it = learned_.crbegin(); it != learned_.crend() && urls.size() < kUrlsShown; ++it) {
    if (it->id != id || it->url.isEmpty()) continue;
    const QString o = origin(it->url);
    if (!o.isEmpty() && !urls.contains(o)) urls.append(o);
  }
  return urls;
}

QJsonArray BoardStore::projectList() {
  struct Row {
    Registered r;
    std::shared_ptr<ProjectState> state;
    QStringList urls;
  };
  QList<Row> rows;
  {
    std::lock_guard lock(registryMutex_);
    for (const Registered& r : registry_) rows.append(Row{r, stateLocked(r), projectUrlsLocked(r.id)});
  }
  bool background = false;
  {
    std::lock_guard lock(workMutex_);
    background = !workers_.empty();
  }
  QJsonArray out;
  for (const Row& row : rows) {
    ProjectState& p = *row.state;
    const bool missing = !QFileInfo(p.folder()).isDir();
    QJsonObject o{{QStringLiteral("id"), row.r.id},
                  {QStringLiteral("name"), row.r.name},
                  {QStringLiteral("dir"), row.r.dir},
                  {QStringLiteral("missing"), missing},
                  {QStringLiteral("urls"), QJsonArray::fromStringList(row.urls)},
                  {QStringLiteral("aliases"), QJsonArray::fromStringList(row.r.aliases)}};
    if (!background) {
      // Without background loading (the command line) the project is read now.
      std::lock_guard lock(p.mutex_);
      ensureLoaded(p);
    }
    ProjectState::Summary summary;
    {
      std::lock_guard lock(p.summaryMutex_);
      summary = p.summary_;
    }
    const auto count = [&](const char* status) {
      return summary.counts[static_cast<size_t>(statusIndex(QLatin1String(status)))];
    };
    o.insert(QStringLiteral("open"), count("todo") + count("progress"));
    o.insert(QStringLiteral("review"), count("review"));
    o.insert(QStringLiteral("suggested"), count("suggested"));
    if (summary.tags.isArray()) o.insert(QStringLiteral("tags"), summary.tags);
    out.append(o);
  }
  return out;
}

Result<AddedProject> BoardStore::addProject(const ProjectInput& input) {
  if (input.path.isEmpty()) return badRequest(QStringLiteral("path is empty"));
  if (!input.path.startsWith(QLatin1Char('/'))) return badRequest(QStringLiteral("path must be an absolute folder path"));
  if (input.path.contains(QChar(0))) return badRequest(QStringLiteral("path holds a NUL character"));
  const QString path = QDir::cleanPath(input.path);
  QFileInfo info(path);
  if (!info.exists()) {
    // Named projects get their folder under "spaces"; the client may not
    // have been able to make it, so the board makes it.
    if (!inside(path, spacesFolder()) || path == spacesFolder())
      return badRequest(QStringLiteral("there is no folder %1").arg(path));
    if (!QDir().mkpath(path)) return serverFailure(QStringLiteral("cannot make the folder %1").arg(path));
    info = QFileInfo(path);
  }
  if (!info.isDir()) return badRequest(QStringLiteral("%1 is not a folder").arg(path));
  const QString folder = info.canonicalFilePath();
  std::optional<QString> name;
  if (input.name) {
    const QString trimmed = input.name->trimmed();
    if (!trimmed.isEmpty()) name = trimmed;
  }

  std::lock_guard lock(registryMutex_);
  for (const Registered& r : registry_) {
    const QString existing = QFileInfo(folderOfNotesDir(r.dir)).canonicalFilePath();
    if (existing == folder || folderOfNotesDir(r.dir) == folder) return AddedProject{r.id, r.name, r.dir, true};
  }
  const QString notes = folder + QStringLiteral("/notes");
  QString known;
  if (auto meta = readJsonObject(notes + QStringLiteral("/board.json"), nullptr)) {
    known = meta->value(QStringLiteral("id")).toString();
    if (!name) name = meta->value(QStringLiteral("name")).toString();
  }
  if (!name || name->isEmpty()) name = QFileInfo(folder).fileName();
  if (name->isEmpty()) name = QStringLiteral("notes");
  const auto taken = [&](const QString& id) {
    // "all" stands for every project in the board window.
    return id == QLatin1String("all") || findLocked(id) != nullptr;
  };
  QString id = known == slug(known) && !known.isEmpty() && !taken(known) ? known : slug(*name);
  for (int n = 2; taken(id); ++n) id = slug(*name) + QLatin1Char('-') + QString::number(n);

  for (const char* sub : {"/notes/inbox", "/notes/done"}) {
    if (!QDir().mkpath(folder + QLatin1String(sub)))
      return serverFailure(QStringLiteral("cannot make the folder %1").arg(folder + QLatin1String(sub)));
  }
  Registered r{id, *name, notes, {}, nowText()};
  states_.erase(id);
  auto state = stateLocked(r);
  {
    std::lock_guard projectLock(state->mutex_);
    ensureLoaded(*state);
    state->meta_.insert(QStringLiteral("id"), id);
    state->meta_.insert(QStringLiteral("name"), *name);
    if (auto written = writeSettingsLocked(*state); !written) return written.error();
  }
  registry_.append(r);
  if (!default_ || !findLocked(*default_)) default_ = id;
  if (auto saved = saveRegistryLocked(); !saved) {
    registry_.removeLast();
    states_.erase(id);
    return saved.error();
  }
  raise(QJsonObject{{QStringLiteral("type"), QStringLiteral("projects")}, {QStringLiteral("project"), id}});
  return AddedProject{id, *name, notes, false};
}

Status BoardStore::removeProject(const QString& idOrAlias) {
  std::lock_guard lock(registryMutex_);
  const Registered* r = findLocked(idOrAlias);
  if (!r) return notFound(QStringLiteral("there is no project %1").arg(idOrAlias));
  const QString id = r->id;
  const QList<Registered> before = registry_;
  registry_.removeIf([&](const Registered& x) { return x.id == id; });
  const std::optional<QString> defaultBefore = default_;
  if (default_ == id) default_.reset();
  if (auto saved = saveRegistryLocked(); !saved) {
    registry_ = before;
    default_ = defaultBefore;
    return saved;
  }
  states_.erase(id);
  raise(QJsonObject{{QStringLiteral("type"), QStringLiteral("projects")}, {QStringLiteral("project"), id}});
  return Done{};
}

Status BoardStore::remember(const RememberInput& input) {
  std::lock_guard lock(registryMutex_);
  const Registered* r = findLocked(input.id);
  if (!r) return notFound(QStringLiteral("there is no project %1").arg(input.id));
  const QString cwd = localPath(input.cwd).isEmpty() ? input.cwd : localPath(input.cwd);
  learned_.append(Learned{r->id, matchable(input.app), origin(input.url), matchable(input.title), matchable(cwd), nowText()});
  while (learned_.size() > kLearnedKept) learned_.removeFirst();
  default_ = r->id;
  return saveRegistryLocked();
}

std::optional<QString> BoardStore::guess(const GuessInput& in) {
  std::lock_guard lock(registryMutex_);
  const auto exists = [&](const QString& id) { return findLocked(id) != nullptr; };
  // The deepest project folder that holds the path.
  const auto byFolder = [&](const QString& path) -> std::optional<QString> {
    if (path.isEmpty()) return std::nullopt;
    const Registered* best = nullptr;
    for (const Registered& r : registry_) {
      const QString folder = folderOfNotesDir(r.dir);
      if (inside(path, folder) && (!best || folder.size() > folderOfNotesDir(best->dir).size())) best = &r;
    }
    if (best) return best->id;
    for (auto it = learned_.crbegin(); it != learned_.crend(); ++it) {
      if (!it->cwd.isEmpty() && inside(path, it->cwd) && exists(it->id)) return it->id;
    }
    return std::nullopt;
  };
  if (auto id = byFolder(localPath(in.cwd))) return id;
  if (auto id = byFolder(localPath(in.file))) return id;
  if (in.url.startsWith(QStringLiteral("file:"))) {
    if (auto id = byFolder(localPath(in.url))) return id;
  } else if (const QString o = origin(in.url); !o.isEmpty()) {
    for (auto it = learned_.crbegin(); it != learned_.crend(); ++it) {
      if (origin(it->url) == o && exists(it->id)) return it->id;
    }
  }
  if (!in.app.isEmpty() && !in.title.isEmpty()) {
    for (auto it = learned_.crbegin(); it != learned_.crend(); ++it) {
      if (it->app == in.app && it->title == in.title && exists(it->id)) return it->id;
    }
  }
  if (!in.app.isEmpty()) {
    for (auto it = learned_.crbegin(); it != learned_.crend(); ++it) {
      if (it->app == in.app && exists(it->id)) return it->id;
    }
  }
  return std::nullopt;
}

std::optional<QString> BoardStore::defaultProject() {
  std::lock_guard lock(registryMutex_);
  if (default_ && findLocked(*default_)) return findLocked(*default_)->id;
  if (!registry_.isEmpty()) return registry_.first().id;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// A project's index

struct BoardStore::RecordFile {
  qint64 id;
  bool done;
  FileStamp stamp;
};

struct BoardStore::MediaFile {
  qint64 id;
  QString dir;
  QByteArray name;
  qint64 mtimeNs;
};

namespace {

using RecordFile = BoardStore::RecordFile;
using MediaFile = BoardStore::MediaFile;

// The times of a notes folder's inbox and done folders, 0 for one changed
// too recently to tell a later change by its time.
std::array<qint64, 2> folderTimes(const QString& notes, qint64 nowNs) {
  std::array<qint64, 2> out{};
  int i = 0;
  for (const char* sub : {"/inbox", "/done"}) {
    const FileStamp st = fileStamp(notes + QLatin1String(sub));
    out[i++] = st.known() && nowNs - st.mtimeNs >= kRecentChangeNs ? st.mtimeNs : 0;
  }
  return out;
}

// Reads one folder of kesps: the record files with their stamps, the media
// files, the highest number any file names, and temporary files that a
// crash left behind, which are removed when older than `before` (ns since
// 1970): no save in flight made them.
void scanFolder(const QString& dir, bool done, qint64 before, std::vector<RecordFile>& records,
                std::vector<MediaFile>& media, qint64& highest) {
  DIR* d = ::opendir(QFile::encodeName(dir).constData());
  if (!d) return;
  const int fd = ::dirfd(d);
  while (const struct dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.') {
      if (std::strstr(name, ".tmp-") == nullptr) continue;
      const FileStamp st = fileStampAt(fd, name);
      if (st.known() && st.mtimeNs < before) ::unlinkat(fd, name, 0);
      continue;
    }
    // "0012.json" or "0012-shot.jpg": four to fifteen digits first.
    size_t digits = 0;
    while (std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
    if (digits < 4 || digits > 15) continue;
    const qint64 id = QByteArray(name, static_cast<qsizetype>(digits)).toLongLong();
    if (name[digits] == '-') {
      highest = std::max(highest, id);
      if (const FileStamp st = fileStampAt(fd, name); st.known())
        media.push_back(MediaFile{id, dir, QByteArray(name), st.mtimeNs});
      continue;
    }
    if (std::strcmp(name + digits, ".json") != 0) continue;
    highest = std::max(highest, id);
    const FileStamp st = fileStampAt(fd, name);
    if (st.known()) records.push_back(RecordFile{id, done, st});
  }
  ::closedir(d);
}

}  // namespace

void BoardStore::ensureLoaded(ProjectState& p) {
  if (p.loaded_) return;
  const QString notes = p.notesDir();
  // A folder that is missing now (an unmounted disk) is looked at again on
  // the next request.
  if (!QFileInfo(notes).isDir()) return;
  p.loaded_ = true;
  const QString metaPath = notes + QStringLiteral("/board.json");
  if (QFileInfo::exists(metaPath)) {
    QString why;
    if (auto meta = readJsonObject(metaPath, &why))
      p.meta_ = *meta;
    else
      setAside(metaPath, why);
  }
  qint64 highest = BRead::integer(p.meta_.value(QStringLiteral("next"))).value_or(1) - 1;

  // What the index file knows, shown in the project list at once.
  KespIndex known;
  bool trusted = false;
  {
    const QString path = notes + QLatin1Char('/') + QLatin1String(kIndexFile);
    if (auto bytes = KespIndex::readFile(path)) {
      trusted = known.deserialize(std::move(bytes), notes, true);
      if (!trusted)
        boardLog(QStringLiteral("the index of %1 is damaged or of another board: it is made anew").arg(notes));
    }
  }
  {
    std::lock_guard lock(p.summaryMutex_);
    p.summary_.counts = known.counts();
    p.summary_.tags = p.meta_.value(QStringLiteral("tags"));
  }
  // The serving board answers from the index file at once when no file was
  // added, removed or renamed in the folders since it was written, and looks
  // at the records themselves (edited in place) in the background. Otherwise
  // the index may lack kesps that were saved and answered after it was last
  // written (a board killed mid-run): the records are looked at now, reusing
  // the entries of the files that did not change.
  const std::array<qint64, 2> folders = folderTimes(notes, QDateTime::currentMSecsSinceEpoch() * 1000000);
  const bool foldersSame = folders == known.folderTimes() && folders[0] != 0 && folders[1] != 0;
  // The index file is written again with the folders' times.
  p.foldersStale_ = !foldersSame;
  if (trusted && background_ && foldersSame) {
    p.index_ = std::move(known);
    if (!p.index_.entries().empty()) highest = std::max(highest, p.index_.entries().back().id());
    p.next_ = std::max(p.next_, highest + 1);
    p.verifyPending_ = true;
    p.indexDirty_ = false;
    publishSummaryLocked(p);
    return;
  }
  std::vector<RecordFile> files;
  std::vector<MediaFile> media;
  files.reserve(known.entries().size() + 16);
  scanFolder(notes + QStringLiteral("/inbox"), false, startedNs_, files, media, highest);
  scanFolder(notes + QStringLiteral("/done"), true, startedNs_, files, media, highest);
  reconcileLocked(p, known, files, media, highest, std::numeric_limits<qint64>::max());
}

void BoardStore::verifyInBackground(ProjectState& p) {
  {
    std::lock_guard lock(p.mutex_);
    if (!p.verifyPending_) return;
  }
  // Read without the lock, so that requests go on meanwhile; what the board
  // writes from now on (and just before, within the clock's tick) is newer
  // than what the reading finds.
  const qint64 since = QDateTime::currentMSecsSinceEpoch() * 1000000 - kRecentChangeNs;
  std::vector<RecordFile> files;
  std::vector<MediaFile> media;
  qint64 highest = 0;
  scanFolder(p.notesDir() + QStringLiteral("/inbox"), false, startedNs_, files, media, highest);
  scanFolder(p.notesDir() + QStringLiteral("/done"), true, startedNs_, files, media, highest);
  std::lock_guard lock(p.mutex_);
  // A change looked at the records meanwhile.
  if (!p.verifyPending_) return;
  p.verifyPending_ = false;
  KespIndex known = std::move(p.index_);
  p.index_.clear();
  reconcileLocked(p, known, files, media, highest, since);
}

void BoardStore::reconcileLocked(ProjectState& p, KespIndex& known, std::vector<RecordFile>& files,
                                 const std::vector<MediaFile>& media, qint64 highest, qint64 writtenSince) {
  const QString notes = p.notesDir();
  std::sort(files.begin(), files.end(), [](const RecordFile& a, const RecordFile& b) {
    return a.id != b.id ? a.id < b.id : a.done < b.done;
  });
  bool changed = known.entries().empty() || files.size() != known.entries().size();
  KespIndex& index = p.index_;
  index.clear();
  index.keepFilesOf(known);
  index.reserve(files.size());
  const auto ownWrite = [&](const KespEntry* e) { return e && e->stamp.known() && e->stamp.mtimeNs >= writtenSince; };
  for (const RecordFile& file : files) {
    std::optional<KespEntry> entry;
    KespEntry* cached = known.find(file.id);
    if (ownWrite(cached) || (index.find(file.id) && ownWrite(index.find(file.id)))) {
      // Saved by this board after the folders were read: newer than the file read.
      if (!index.find(file.id)) index.put(std::move(*cached));
      continue;
    }
    if (cached && cached->done == file.done && cached->stamp.known() && cached->stamp == file.stamp) {
      entry = std::move(*cached);
      cached->stamp = FileStamp{};  // taken
    } else {
      changed = true;
      const QString path = notes + (file.done ? QStringLiteral("/done/") : QStringLiteral("/inbox/")) +
                           numberName(file.id) + QStringLiteral(".json");
      QString why;
      auto record = readJsonObject(path, &why);
      if (!record) {
        boardLog(QStringLiteral("skipped the damaged kesp record %1: %2").arg(path, why));
        continue;
      }
      // The file's number is the kesp's number.
      record->insert(QStringLiteral("id"), file.id);
      if (!BNote::parse(*record)) continue;
      entry = KespEntry::make(*record, file.done);
      entry->stamp = file.stamp;
    }
    if (const KespEntry* existing = index.find(file.id)) {
      // A move between inbox and done that a crash interrupted: the newer
      // copy wins, and on a tie the one in the folder its status names.
      const BNote old = existing->note(), now = entry->note();
      const QString a = old.updated.value_or(old.time);
      const QString b = now.updated.value_or(now.time);
      const bool keepNew = b > a || (b == a && isClosedStatus(now.status) == file.done);
      if (!keepNew) continue;
    }
    index.put(std::move(*entry));
  }
  // Kesps this board saved after the folders were read.
  for (KespEntry& e : known.takeEntries()) {
    if (ownWrite(&e) && !index.find(e.id())) {
      changed = true;
      index.put(std::move(e));
    }
  }
  index.shrink();
  // Media of kesps that have no record, left by a save that did not finish
  // before the board was stopped (or by a kesp deleted or moved away when
  // it was). Files of a kesp that has a record stay even when it does not
  // name them: boards before this one kept such files beside a kesp, and
  // pruning the media of done kesps takes them with the rest.
  for (const MediaFile& m : media) {
    if (m.mtimeNs >= startedNs_ || index.find(m.id)) continue;
    const QString path = m.dir + QLatin1Char('/') + QFile::decodeName(m.name);
    if (QFile::remove(path)) boardLog(QStringLiteral("removed %1, which no kesp names").arg(path));
  }
  p.indexDirty_ = p.indexDirty_ || changed || p.foldersStale_;
  p.foldersStale_ = false;
  p.next_ = std::max(p.next_, highest + 1);
  publishSummaryLocked(p);
}

void BoardStore::publishSummaryLocked(ProjectState& p) {
  std::lock_guard lock(p.summaryMutex_);
  p.summary_.counts = p.index_.counts();
  p.summary_.tags = p.meta_.value(QStringLiteral("tags"));
}

void BoardStore::indexPut(ProjectState& p, KespEntry entry) {
  p.index_.put(std::move(entry));
  p.indexDirty_ = true;
  publishSummaryLocked(p);
}

void BoardStore::indexRemove(ProjectState& p, qint64 id) {
  p.index_.remove(id);
  p.indexDirty_ = true;
  publishSummaryLocked(p);
}

void BoardStore::saveIndex(ProjectState& p) {
  QByteArray bytes;
  {
    std::lock_guard lock(p.mutex_);
    if (!p.loaded_ || !p.indexDirty_) return;
    const qint64 nowNs = QDateTime::currentMSecsSinceEpoch() * 1000000;
    bytes = p.index_.serialize(p.notesDir(), nowNs, kRecentChangeNs, folderTimes(p.notesDir(), nowNs));
    p.indexDirty_ = false;
  }
  QString error;
  if (!platform::writeFileAtomically(p.notesDir() + QLatin1Char('/') + QLatin1String(kIndexFile), bytes, &error,
                                     kBoardFileMode)) {
    boardLog(QStringLiteral("cannot write the index of %1: %2").arg(p.id(), error));
    std::lock_guard lock(p.mutex_);
    p.indexDirty_ = true;
  }
}

QList<std::shared_ptr<ProjectState>> BoardStore::loadedStates() {
  std::lock_guard lock(registryMutex_);
  QList<std::shared_ptr<ProjectState>> out;
  for (const auto& [id, state] : states_) out.append(state);
  return out;
}

void BoardStore::saveIndexes() {
  std::lock_guard housekeeping(housekeepingMutex_);
  for (const auto& state : loadedStates()) saveIndex(*state);
}

void BoardStore::startBackgroundWork() {
  std::lock_guard lock(workMutex_);
  if (!workers_.empty() || stopping_) return;
  background_ = true;
  auto queue = std::make_shared<QList<ProjectRef>>(projectRefs());
  auto queueMutex = std::make_shared<std::mutex>();
  const int loaders = static_cast<int>(std::clamp<qsizetype>(queue->size(), 1, kLoaders));
  auto running = std::make_shared<std::atomic<int>>(loaders);
  for (int i = 0; i < loaders; ++i) {
    workers_.emplace_back([this, queue, queueMutex, running] {
      for (;;) {
        std::shared_ptr<ProjectState> state;
        {
          std::lock_guard q(*queueMutex);
          if (queue->isEmpty()) {
            // What loading read and let go of (folder listings, records,
            // index files replaced) goes back to the system once, when
            // the last loader is done, rather than staying with the
            // allocator of each loader.
            if (--*running == 0) ::malloc_trim(0);
            return;
          }
          state = queue->takeFirst().state;
        }
        {
          std::lock_guard projectLock(state->mutex_);
          ensureLoaded(*state);
        }
        verifyInBackground(*state);
        saveIndex(*state);
      }
    });
  }
  workers_.emplace_back([this] {
    std::unique_lock wait(workMutex_);
    while (!stopping_) {
      workWake_.wait_for(wait, kIndexSavePeriod, [this] { return stopping_; });
      if (stopping_) return;
      wait.unlock();
      saveIndexes();
      wait.lock();
    }
  });
}

Status BoardStore::writeSettingsLocked(ProjectState& p) {
  p.meta_.insert(QStringLiteral("next"), std::max<qint64>(p.next_, BRead::integer(p.meta_.value(QStringLiteral("next"))).value_or(1)));
  publishSummaryLocked(p);
  return writeJson(p.notesDir() + QStringLiteral("/board.json"), p.meta_);
}

Result<KespEntry> BoardStore::writeRecordLocked(ProjectState& p, qint64 id, QJsonObject& record, bool wasDone,
                                                bool hadRecord) {
  const QString notes = p.notesDir();
  const QString status = record.value(QStringLiteral("status")).toString();
  const bool done = isClosedStatus(status);
  const QString number = numberName(id);
  const QString fromDir = notes + (wasDone ? QStringLiteral("/done") : QStringLiteral("/inbox"));
  const QString toDir = notes + (done ? QStringLiteral("/done") : QStringLiteral("/inbox"));
  // Media moved to the other folder, put back when the record that would
  // name them there cannot be written: the old record names the old folder.
  QStringList moved;
  const auto moveBack = [&] {
    for (const QString& name : moved) {
      const QString from = toDir + QLatin1Char('/') + name, to = fromDir + QLatin1Char('/') + name;
      if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        boardLog(QStringLiteral("cannot move %1 back to %2").arg(from, fromDir));
    }
  };
  if (done != wasDone) {
    // Media first: until the new record is written the old one still names
    // the old folder, and the file route looks in both.
    if (!QDir().mkpath(toDir)) return serverFailure(QStringLiteral("cannot make the folder %1").arg(toDir));
    QDirIterator it(fromDir, {number + QStringLiteral("-*")}, QDir::Files);
    while (it.hasNext()) {
      const QString from = it.next();
      const QString to = toDir + QLatin1Char('/') + it.fileName();
      if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        moveBack();
        return serverFailure(QStringLiteral("cannot move %1 to %2").arg(from, toDir));
      }
      moved.append(it.fileName());
    }
    const QString fromRel = (wasDone ? QStringLiteral("notes/done/") : QStringLiteral("notes/inbox/")) + number;
    const QString toRel = (done ? QStringLiteral("notes/done/") : QStringLiteral("notes/inbox/")) + number;
    record = rewritePaths(record, fromRel, toRel).toObject();
  }
  record.insert(QStringLiteral("id"), id);
  const QString path = toDir + QLatin1Char('/') + number + QStringLiteral(".json");
  if (auto written = writeJson(path, record); !written) {
    moveBack();
    return written.error();
  }
  if (hadRecord && done != wasDone) QFile::remove(fromDir + QLatin1Char('/') + number + QStringLiteral(".json"));
  KespEntry entry = KespEntry::make(record, done);
  entry.stamp = fileStamp(path);
  return entry;
}

// ---------------------------------------------------------------------------
// Kesps

Result<qint64> BoardStore::reserveNumber(ProjectState& p) {
  std::lock_guard lock(p.mutex_);
  if (!QFileInfo(p.folder()).isDir())
    return BoardError{409, QStringLiteral("the folder of project %1 is gone (%2)").arg(p.id(), p.folder())};
  const QString inbox = p.notesDir() + QStringLiteral("/inbox");
  if (!QDir().mkpath(inbox)) return serverFailure(QStringLiteral("cannot make the folder %1").arg(inbox));
  ensureLoaded(p);
  return p.next_++;
}

Result<QString> BoardStore::writeNewMedia(ProjectState& p, qint64 number, const QString& label, const DataUrl& data,
                                          platform::AtomicWriteBatch* batch) {
  if (!safeLabel(label)) return serverFailure(QStringLiteral("bad media label %1").arg(label));
  const QString name =
      numberName(number) + QLatin1Char('-') + label + QLatin1Char('.') + extensionForMediaType(data.mediaType);
  const QString path = p.notesDir() + QStringLiteral("/inbox/") + name;
  QString error;
  if (!(batch ? batch->add(path, data.bytes, &error, kBoardFileMode)
             : platform::writeFileAtomically(path, data.bytes, &error, kBoardFileMode)))
    return serverFailure(error);
  return QStringLiteral("notes/inbox/") + name;
}

void BoardStore::discardNewMedia(ProjectState& p, const QStringList& paths) {
  for (const QString& rel : paths) QFile::remove(p.folder() + QLatin1Char('/') + rel);
}

Status BoardStore::insertKesp(ProjectState& p, QJsonObject record, platform::AtomicWriteBatch* batch) {
  const auto id = BRead::integer(record.value(QStringLiteral("id")));
  if (!id) return serverFailure(QStringLiteral("a new kesp needs its number"));
  {
    std::lock_guard lock(p.mutex_);
    ensureLoaded(p);
    const bool done = isClosedStatus(record.value(QStringLiteral("status")).toString());
    QString error;
    if (done && batch && !batch->commit(&error)) return serverFailure(error);
    if (done || !batch) {
      // A kesp made closed moves its media to notes/done, which needs them in place.
      auto entry = writeRecordLocked(p, *id, record, false, false);
      if (!entry) return entry.error();
      indexPut(p, std::move(*entry));
      // The number is taken for good once the kesp exists, also after a
      // restart and after the kesp is deleted.
      if (auto written = writeSettingsLocked(p); !written)
        boardLog(QStringLiteral("cannot write the settings of %1: %2").arg(p.id(), written.error().message));
    } else {
      // One save: the media, the settings with the number taken, then the
      // record that names the media, flushed together.
      record.insert(QStringLiteral("id"), *id);
      p.meta_.insert(QStringLiteral("next"),
                     std::max<qint64>(p.next_, BRead::integer(p.meta_.value(QStringLiteral("next"))).value_or(1)));
      if (!batch->add(p.notesDir() + QStringLiteral("/board.json"), QJsonDocument(p.meta_).toJson(QJsonDocument::Indented),
                      &error, kBoardFileMode))
        boardLog(QStringLiteral("cannot write the settings of %1: %2").arg(p.id(), error));
      const QString path = p.notesDir() + QStringLiteral("/inbox/") + numberName(*id) + QStringLiteral(".json");
      if (!batch->add(path, QJsonDocument(record).toJson(QJsonDocument::Indented), &error, kBoardFileMode) || !batch->commit(&error))
        return serverFailure(error);
      KespEntry entry = KespEntry::make(record, false);
      entry.stamp = fileStamp(path);
      indexPut(p, std::move(entry));
    }
  }
  {
    std::lock_guard lock(registryMutex_);
    if (default_ != p.id() && findLocked(p.id())) {
      default_ = p.id();
      if (auto saved = saveRegistryLocked(); !saved)
        boardLog(QStringLiteral("cannot write the project list: %1").arg(saved.error().message));
    }
  }
  raise(QJsonObject{{QStringLiteral("type"), QStringLiteral("added")},
                    {QStringLiteral("project"), p.id()},
                    {QStringLiteral("id"), *id}});
  return Done{};
}

Result<QJsonObject> BoardStore::changeKesp(ProjectState& p, qint64 id, const QString& eventType,
                                           const std::function<std::optional<BoardError>(KespChange&)>& change) {
  QJsonObject saved;
  {
    std::lock_guard lock(p.mutex_);
    ensureLoaded(p);
    const KespEntry* current = p.index_.find(id);
    if (!current) return notFound(QStringLiteral("KESP-%1 is not in project %2").arg(id).arg(p.id()));
    const bool wasDone = current->done;
    const QString rel = wasDone ? QStringLiteral("notes/done") : QStringLiteral("notes/inbox");
    KespChange c(id, p.folder() + QLatin1Char('/') + rel, rel);
    c.record = current->record();
    const auto discard = [&] {
      for (const QString& path : c.written_) QFile::remove(path);
    };
    if (auto refused = change(c)) {
      discard();
      return *refused;
    }
    if (c.unchanged_) {
      discard();
      return current->record();
    }
    c.record.insert(QStringLiteral("updated"), nowText());
    auto entry = writeRecordLocked(p, id, c.record, wasDone, true);
    if (!entry) {
      discard();
      return entry.error();
    }
    indexPut(p, std::move(*entry));
    // Files the change let go of, in whichever folder the kesp now lives.
    for (const QString& name : c.removeAfter_) {
      for (const char* sub : {"/inbox/", "/done/"}) QFile::remove(p.notesDir() + QLatin1String(sub) + name);
    }
    saved = c.record;
  }
  raise(QJsonObject{{QStringLiteral("type"), eventType}, {QStringLiteral("project"), p.id()}, {QStringLiteral("id"), id}});
  return saved;
}

std::optional<QJsonObject> BoardStore::kesp(ProjectState& p, qint64 id) {
  std::lock_guard lock(p.mutex_);
  ensureLoaded(p);
  const KespEntry* entry = p.index_.find(id);
  if (!entry) return std::nullopt;
  return entry->record();
}

QByteArray BoardStore::listReply(ProjectState& p, const ListOptions& options) {
  return listParts(p, options)->joined();
}

std::shared_ptr<const BoardBodyParts> BoardStore::listParts(ProjectState& p, const ListOptions& options) {
  const QString name = projectName(p.id());
  const QDateTime now = QDateTime::currentDateTimeUtc();
  auto body = std::make_shared<BoardBodyParts>();
  std::vector<QByteArray>& parts = body->parts;
  std::lock_guard lock(p.mutex_);
  ensureLoaded(p);
  const std::vector<KespEntry>& entries = p.index_.entries();
  std::optional<BoardMatch::ServerQuery> query;
  if (options.query) query.emplace(*options.query, p.id(), name, now);
  // The kesps' JSON goes out as the index holds it: a part shares its
  // bytes, and the index files that parts point into are kept with them.
  parts.reserve(2 * (query ? entries.size() / 8 : entries.size()) + 4);
  parts.push_back(QByteArrayLiteral("{\"notes\":["));
  const QByteArray comma = QByteArrayLiteral(",");
  bool first = true;
  for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
    if (query && !query->matches(it->keys)) continue;
    if (!first) parts.push_back(comma);
    first = false;
    parts.push_back(it->json);
  }
  body->keep = p.index_.files();
  QJsonObject rest{{QStringLiteral("project"), p.id()}};
  if (!options.query) {
    rest.insert(QStringLiteral("views"), p.meta_.value(QStringLiteral("views")).isArray()
                                              ? p.meta_.value(QStringLiteral("views"))
                                              : QJsonValue(QJsonArray()));
    QJsonObject batchOf;
    for (const KespEntry& entry : entries) {
      if (entry.batch) batchOf.insert(QString::number(entry.id()), *entry.batch);
    }
    rest.insert(QStringLiteral("batchOf"), batchOf);
    if (const QJsonValue tags = p.meta_.value(QStringLiteral("tags")); tags.isArray())
      rest.insert(QStringLiteral("tags"), tags);
    rest.insert(QStringLiteral("game"), name);
  }
  // The remaining keys, spliced after "notes" without their braces.
  QByteArray tail = QJsonDocument(rest).toJson(QJsonDocument::Compact);
  tail[0] = ',';
  parts.push_back(QByteArrayLiteral("]"));
  parts.push_back(std::move(tail));
  return body;
}

Result<QJsonObject> BoardStore::changeSettings(ProjectState& p, const QString& eventType,
                                               const std::function<std::optional<BoardError>(QJsonObject&)>& change) {
  QJsonObject saved;
  {
    std::lock_guard lock(p.mutex_);
    ensureLoaded(p);
    if (!QFileInfo(p.folder()).isDir())
      return BoardError{409, QStringLiteral("the folder of project %1 is gone (%2)").arg(p.id(), p.folder())};
    QJsonObject meta = p.meta_;
    if (auto refused = change(meta)) return *refused;
    const QJsonObject before = p.meta_;
    p.meta_ = meta;
    if (!QDir().mkpath(p.notesDir()) ) {
      p.meta_ = before;
      return serverFailure(QStringLiteral("cannot make the folder %1").arg(p.notesDir()));
    }
    if (auto written = writeSettingsLocked(p); !written) {
      p.meta_ = before;
      return written.error();
    }
    saved = p.meta_;
  }
  raise(QJsonObject{{QStringLiteral("type"), eventType}, {QStringLiteral("project"), p.id()}});
  return saved;
}

QJsonObject BoardStore::settings(ProjectState& p) {
  std::lock_guard lock(p.mutex_);
  ensureLoaded(p);
  return p.meta_;
}
