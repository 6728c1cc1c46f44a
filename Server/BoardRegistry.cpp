/*
 * Keeps the list of projects, resolves ids and aliases to one shared ProjectState each, and
 * guesses from earlier saves which project a new one belongs to. The constructor reads
 * projects.json; a list that is damaged or gone is rebuilt from the last good copy, from the
 * damaged text and from the notes folders. Later changes are made in memory under mutex_ and then
 * written whole by saveLocked. Methods ending in Locked expect the caller to hold mutex_, except
 * while the constructor runs, when nobody else has the object yet.
 */
#include "BoardRegistry.h"

#include "BoardJsonFiles.h"
#include "BoardLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using boardfiles::folderOfNotesDir;
using boardfiles::inside;
using boardfiles::nowText;
using boardfiles::readJsonObject;
using boardfiles::setAside;
using boardfiles::writeJson;

namespace {

// Once remember holds more than this, the oldest entries go first: the 501st save drops the first
// one.
constexpr qsizetype kLearnedKept = 500;
// Counts distinct origins, not saves: twenty saves from one site take up one place.
constexpr qsizetype kUrlsShown = 10;

// The position in BS::statuses() is also the index into Summary::counts. An unknown status gives
// -1, which must not be used as an index, so projectList asks only for fixed status words.
int statusIndex(const QString& status) {
  const auto& table = BS::statuses();
  for (qsizetype i = 0; i < table.size(); ++i) {
    if (table.at(i).first == status) return static_cast<int>(i);
  }
  return -1;
}

QString localPath(const QString& pathOrUrl) {
  if (pathOrUrl.startsWith(QStringLiteral("file:"))) return QDir::cleanPath(QUrl(pathOrUrl).toLocalFile());
  if (!pathOrUrl.startsWith(QLatin1Char('/'))) return {};
  return QDir::cleanPath(pathOrUrl);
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

// Too long a text is dropped whole rather than cut, because guess compares for equality and a cut
// text would stand for something it is not. A text of exactly 8192 is kept.
QString matchable(const QString& text) { return text.size() > kLongestMatchable ? QString() : text; }

// The last project list that read whole, kept beside it.
constexpr const char* kLastGoodFile = "projects.last-good.json";

// The most of a damaged project list read for what it still holds.
constexpr qint64 kLargestRegistry = 64LL * 1024 * 1024;

// Every JSON object in `text` that is whole by itself, outermost first, at
// any depth: the parts of a damaged file that still read.
QList<QJsonObject> wholeObjects(const QByteArray& text) {
  // One pass with a stack of open braces: each closing brace is paired with the latest open one
  // and the text between is parsed alone. An object is added when it closes, so in {"a":{"b":1}}
  // the inner object comes before the one around it.
  QList<QJsonObject> out;
  // Where each open brace is, and where a string begins or ends, read once.
  std::vector<qsizetype> open;
  bool inString = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text.at(i);
    if (inString) {
      // Skips the escaped character too, so that \" does not end the string. Braces inside strings
      // are never counted.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{') {
      open.push_back(i);
    } else if (c == '}' && !open.empty()) {
      const qsizetype from = open.back();
      open.pop_back();
      QJsonParseError e;
      // A range that does not parse is passed over without ending the search; the objects inside
      // it were already tried when they closed.
      const QJsonDocument doc = QJsonDocument::fromJson(text.mid(from, i - from + 1), &e);
      if (e.error == QJsonParseError::NoError && doc.isObject()) out.append(doc.object());
    } else if (c == '\n' && i + 7 < text.size() &&
               (text.mid(i + 1, 7) == "<<<<<<<" || text.mid(i + 1, 7) == "=======" || text.mid(i + 1, 7) == ">>>>>>>")) {
      // A merge-conflict line: what it stood between is read on its own.
      open.clear();
    }
  }
  // Braces still open at the end give nothing. For a file cut short in its second project, the
  // first project is still returned although the outer object never closed.
  return out;
}

}  // namespace

// Why a folder could not be made: its first missing part is made again to
// learn the reason. A place the board may not write in is the request's
// fault (403), anything else the board's.
BoardError cannotMakeFolder(const QString& dir) {
  // Climbs until the parent exists: with only /a present, /a/b/c/d leads to /a/b, the first folder
  // that mkdir can be asked for. The second condition ends the climb at the root.
  QString first = QDir::cleanPath(dir);
  while (!QFileInfo::exists(QFileInfo(first).absolutePath()) && first != QFileInfo(first).absolutePath())
    first = QFileInfo(first).absolutePath();
  // errno is saved at once, before later calls can change it. When the trial succeeds the folder
  // is removed again, and the error then carries no reason.
  const int failed = ::mkdir(QFile::encodeName(first).constData(), 0755) == 0 ? 0 : errno;
  if (failed == 0) ::rmdir(QFile::encodeName(first).constData());
  const QString why = QString::fromLocal8Bit(std::strerror(failed));
  // These three mean the place refuses writing. Others, such as a full disk, fall through to the
  // server failure below.
  if (failed == EACCES || failed == EPERM || failed == EROFS)
    return BoardError{403, QStringLiteral("ostrevin may not write in the folder %1 (%2): its kesps could not be kept there")
                               .arg(QFileInfo(first).absolutePath(), why)};
  return serverFailure(QStringLiteral("cannot make the folder %1%2").arg(dir, failed ? QStringLiteral(": ") + why : QString()));
}

BoardRegistry::BoardRegistry(QString dataFolder, EventHub* events, BoardKesps& kesps)
    : dataFolder_(std::move(dataFolder)), events_(events), kesps_(kesps) {
  // Runs before any other thread can know the object, which is why load and the methods it calls
  // take no lock.
  load();
}

void BoardRegistry::raise(const QJsonObject& event) {
  // Without an event hub nothing is announced and the registry works the same.
  if (events_) events_->raise(event);
}

// Turns a name into an id: "Ça va? 2" becomes "ça-va-2". It goes by whole code points, so a letter
// outside the 16-bit range is not split, and a name without letters or digits becomes "notes".
QString BoardRegistry::slug(const QString& name) {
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

void BoardRegistry::load() {
  const QString path = dataFolder_ + QStringLiteral("/projects.json");
  const QString copyPath = dataFolder_ + QLatin1Char('/') + QLatin1String(kLastGoodFile);
  // With neither file there, this is a new data folder, and the registry starts empty without a
  // notice. A list missing while its copy exists is treated as damage instead.
  if (!QFileInfo::exists(path) && !QFileInfo::exists(copyPath)) return;
  QString why;
  auto doc = readJsonObject(path, &why);
  // A file can be valid JSON and still be no project list; it then goes the same way as one that
  // cannot be parsed.
  if (doc && !doc->value(QStringLiteral("projects")).isArray()) {
    why = QStringLiteral("it holds no list of projects");
    doc.reset();
  }
  if (!doc) {
    if (!QFileInfo::exists(path)) why = QStringLiteral("it is gone");
    QByteArray damaged;
    // The bytes are read before setAside deals with the file. If it cannot be opened they stay
    // empty, and recover has only the copy and the notes folders to go by.
    if (QFile f(path); f.open(QIODevice::ReadOnly)) damaged = f.read(kLargestRegistry);
    if (QFileInfo::exists(path)) setAside(path, why);
    recover(damaged, why);
    return;
  }
  readDocument(*doc);
  // saveLocked compares against this, so the first save after a start rewrites the copy only if
  // the projects differ from what was read.
  lastGood_ = doc->value(QStringLiteral("projects")).toArray();
  // A board from before the copy was kept, or a copy lost: it is made now.
  if (!QFileInfo::exists(copyPath)) writeLastGood(*doc);
}

void BoardRegistry::writeLastGood(const QJsonObject& doc) {
  // A failure is only logged: the copy is an extra, and the outcome of the list's own save must
  // not depend on it.
  if (auto written = writeJson(dataFolder_ + QLatin1Char('/') + QLatin1String(kLastGoodFile), doc); !written)
    boardLog(QStringLiteral("cannot write the copy of the project list: %1").arg(written.error().message));
}

// Adds to what is already in memory and clears nothing.
void BoardRegistry::readDocument(const QJsonObject& doc) {
  const QJsonObject* d = &doc;
  for (const QJsonValue& v : d->value(QStringLiteral("projects")).toArray()) readProject(v.toObject());
  for (const QJsonValue& v : d->value(QStringLiteral("learned")).toArray()) {
    const QJsonObject o = v.toObject();
    // The limits are applied on reading as well, so long texts in an existing file disappear with
    // the next save. The id is not checked against the projects here; guess does that when it uses
    // an entry.
    Learned l{o.value(QStringLiteral("id")).toString(),
              matchable(o.value(QStringLiteral("app")).toString()),
              origin(o.value(QStringLiteral("url")).toString()),
              matchable(o.value(QStringLiteral("title")).toString()),
              matchable(o.value(QStringLiteral("cwd")).toString()),
              o.value(QStringLiteral("time")).toString()};
    if (!l.id.isEmpty()) learned_.append(l);
  }
  if (const QJsonValue v = d->value(QStringLiteral("default")); v.isString()) default_ = v.toString();
}

void BoardRegistry::readProject(const QJsonObject& o) {
  Registered r;
  r.id = o.value(QStringLiteral("id")).toString();
  r.dir = o.value(QStringLiteral("dir")).toString();
  // The first entry with an id wins, and an id that is already another project's alias is refused
  // too. recover relies on this when it feeds the same project in from several sources.
  if (r.id.isEmpty() || r.dir.isEmpty() || findLocked(r.id)) return;
  r.name = o.value(QStringLiteral("name")).toString(r.id);
  r.aliases = BRead::stringList(o.value(QStringLiteral("aliases"))).value_or(QStringList());
  r.added = o.value(QStringLiteral("added")).toString();
  registry_.append(r);
}

void BoardRegistry::recover(const QByteArray& damaged, const QString& why) {
  // The last good copy of the list holds every project as it last was.
  const QString copyPath = dataFolder_ + QLatin1Char('/') + QLatin1String(kLastGoodFile);
  // The copy is read first, so its version of a project stands over the one in the damaged text.
  if (auto copy = readJsonObject(copyPath, nullptr); copy && copy->value(QStringLiteral("projects")).isArray())
    readDocument(*copy);
  const qsizetype fromLastGood = registry_.size();
  // What the damaged list still holds: every whole project object in it
  // (a file cut short, merge-conflict lines or a bad hand edit spoil the
  // whole, rarely each project), for a project added after the copy.
  for (const QJsonObject& o : wholeObjects(damaged)) {
    // Learned entries and the outer document are whole objects too, but saveLocked gives neither a
    // "dir", so this leaves only projects.
    if (o.value(QStringLiteral("dir")).isString()) readProject(o);
  }
  // The counts are differences in list size: with 3 projects after the copy, 4 after the damaged
  // text and 6 at the end, the notice says 3, 1 and 2.
  const qsizetype fromCopy = registry_.size() - fromLastGood;
  // Named projects say who they are in their own notes folder.
  const QDir spaces(spacesFolder());
  for (const QString& slugName : spaces.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    const QString notes = spaces.filePath(slugName) + QStringLiteral("/notes");
    const auto meta = readJsonObject(notes + QStringLiteral("/board.json"), nullptr);
    if (!meta) continue;
    // Compared by folder, since a listed project may carry another id than its board.json does and
    // would otherwise be listed twice.
    const bool known = std::any_of(registry_.cbegin(), registry_.cend(), [&](const Registered& r) {
      return QDir::cleanPath(folderOfNotesDir(r.dir)) == QDir::cleanPath(spaces.filePath(slugName));
    });
    const QString id = meta->value(QStringLiteral("id")).toString();
    if (known || id.isEmpty() || findLocked(id)) continue;
    // The notes folder supplies only id and name, so the aliases are empty and the time added is
    // now.
    registry_.append(Registered{id, meta->value(QStringLiteral("name")).toString(id), notes, {}, nowText()});
  }
  QStringList ids;
  for (const Registered& r : registry_) ids.append(r.id);
  notice_ = QStringLiteral("The project list was damaged (%1); %2 of its projects were recovered from its last good "
                           "copy, %3 from it and %4 from their notes folders: %5. The damaged copy is kept beside it.")
                .arg(why)
                .arg(fromLastGood)
                .arg(fromCopy)
                .arg(registry_.size() - fromCopy - fromLastGood)
                .arg(ids.isEmpty() ? QStringLiteral("none") : ids.join(QStringLiteral(", ")));
  boardLog(notice_);
  // With nothing recovered, no empty list is written as if it were the real one.
  if (registry_.isEmpty()) return;
  if (!default_ || !findLocked(*default_)) default_ = registry_.first().id;
  // lastGood_ is still empty at this point, so this save renews the last good copy along with the
  // list.
  if (auto saved = saveLocked(); !saved)
    boardLog(QStringLiteral("cannot write the recovered project list: %1").arg(saved.error().message));
}

std::optional<QString> BoardRegistry::notice() {
  std::lock_guard lock(mutex_);
  if (notice_.isEmpty()) return std::nullopt;
  // The text is not cleared by reading it; each later call gets it again.
  return notice_;
}

// Writes the state as it is in memory. On failure nothing is rolled back here: addProject and
// removeProject restore the list themselves, while remember and keepAsDefault keep their change in
// memory.
Status BoardRegistry::saveLocked() {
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
  auto written = writeJson(dataFolder_ + QStringLiteral("/projects.json"), doc);
  // The copy follows the list only when its projects change: it is there
  // to keep the projects, and most saves change only what was learned.
  if (written && projects != lastGood_) {
    // Reached only after the list itself was written, so a failed save leaves the older copy
    // alone.
    writeLastGood(doc);
    lastGood_ = projects;
  }
  return written;
}

// Ids are searched before aliases, so an alias equal to another project's id never hides that
// project. The pointer leads into registry_ and holds only while mutex_ is held and the list is
// unchanged.
const BoardRegistry::Registered* BoardRegistry::findLocked(const QString& idOrAlias) const {
  for (const Registered& r : registry_) {
    if (r.id == idOrAlias) return &r;
  }
  for (const Registered& r : registry_) {
    if (r.aliases.contains(idOrAlias)) return &r;
  }
  return nullptr;
}

std::shared_ptr<ProjectState> BoardRegistry::stateLocked(const Registered& r) {
  // The state is made on first request and kept in states_, so that callers asking for the same
  // project share one object.
  auto& slot = states_[r.id];
  if (!slot) slot = std::make_shared<ProjectState>(r.id, folderOfNotesDir(r.dir));
  return slot;
}

std::shared_ptr<ProjectState> BoardRegistry::project(const QString& idOrAlias) {
  std::lock_guard lock(mutex_);
  const Registered* r = findLocked(idOrAlias);
  // The shared pointer stays usable after the lock is released, even if the project is removed
  // meanwhile.
  return r ? stateLocked(*r) : nullptr;
}

QString BoardRegistry::projectName(const QString& id) {
  std::lock_guard lock(mutex_);
  const Registered* r = findLocked(id);
  return r ? r->name : id;
}

QStringList BoardRegistry::projectUrlsLocked(const QString& id) const {
  QStringList urls;
  // Walks from the newest save back, so the origins shown are the most recently used ones.
  for (auto it = learned_.crbegin(); it != learned_.crend() && urls.size() < kUrlsShown; ++it) {
    if (it->id != id || it->url.isEmpty()) continue;
    const QString o = origin(it->url);
    if (!o.isEmpty() && !urls.contains(o)) urls.append(o);
  }
  return urls;
}

QJsonArray BoardRegistry::projectList() {
  struct Row {
    Registered r;
    std::shared_ptr<ProjectState> state;
    QStringList urls;
  };
  QList<Row> rows;
  {
    // Only copying happens under the lock. The folder checks and loading below can be slow, and
    // other calls need not wait for them.
    std::lock_guard lock(mutex_);
    for (const Registered& r : registry_) rows.append(Row{r, stateLocked(r), projectUrlsLocked(r.id)});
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
    // Without background loading (the command line) the project is read now.
    kesps_.loadUnlessInBackground(p);
    // Taken once per row, so the numbers in that row all come from the same moment.
    const ProjectState::Summary summary = p.summary();
    const auto count = [&](const char* status) {
      return summary.counts[static_cast<size_t>(statusIndex(QLatin1String(status)))];
    };
    o.insert(QStringLiteral("open"), count("todo") + count("progress"));
    o.insert(QStringLiteral("review"), count("review"));
    o.insert(QStringLiteral("suggested"), count("suggested"));
    if (summary.tags.isArray()) o.insert(QStringLiteral("tags"), summary.tags);
    if (!summary.skipped.isEmpty()) o.insert(QStringLiteral("skipped"), summary.skipped);
    out.append(o);
  }
  return out;
}

Result<AddedProject> BoardRegistry::addProject(const ProjectInput& input) {
  if (input.path.isEmpty()) return badRequest(QStringLiteral("path is empty"));
  if (!input.path.startsWith(QLatin1Char('/'))) return badRequest(QStringLiteral("path must be an absolute folder path"));
  // System calls such as access end a path at the first NUL and would act on a different folder.
  if (input.path.contains(QChar(0))) return badRequest(QStringLiteral("path holds a NUL character"));
  // Cleaning resolves "..", so a path that climbs out of the spaces folder is compared as the
  // place it really names.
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
  // Symbolic links are resolved, so one folder reached by two paths is registered once.
  const QString folder = info.canonicalFilePath();
  std::optional<QString> name;
  if (input.name) {
    const QString trimmed = input.name->trimmed();
    if (!trimmed.isEmpty()) name = trimmed;
  }

  std::lock_guard lock(mutex_);
  for (const Registered& r : registry_) {
    const QString existing = QFileInfo(folderOfNotesDir(r.dir)).canonicalFilePath();
    // An existing project is returned as it is, with true as the last value; a name or id in the
    // request changes nothing.
    if (existing == folder || folderOfNotesDir(r.dir) == folder) return AddedProject{r.id, r.name, r.dir, true};
  }
  const QString notes = folder + QStringLiteral("/notes");
  QString known;
  if (auto meta = readJsonObject(notes + QStringLiteral("/board.json"), nullptr)) {
    known = meta->value(QStringLiteral("id")).toString();
    // The name comes from the request, else from board.json, else from the folder, and "notes" is
    // left for a folder without a name, such as the root.
    if (!name) name = meta->value(QStringLiteral("name")).toString();
  }
  if (!name || name->isEmpty()) name = QFileInfo(folder).fileName();
  if (name->isEmpty()) name = QStringLiteral("notes");
  const auto taken = [&](const QString& id) {
    // "all" stands for every project in the board window.
    return id == QLatin1String("all") || findLocked(id) != nullptr;
  };
  // A folder added again gets back the id from its board.json, provided that id is free and
  // already in slug form; "Old Id" is not, so the id is made from the name.
  QString id = known == slug(known) && !known.isEmpty() && !taken(known) ? known : slug(*name);
  if (input.id) {
    // An id asked for by name is refused when taken, not numbered, as the caller would otherwise
    // get an id it did not ask for.
    if (taken(*input.id)) return badRequest(QStringLiteral("the project id %1 is taken").arg(*input.id));
    id = *input.id;
  }
  // If "work" is taken this tries "work-2", then "work-3", until one is free.
  for (int n = 2; taken(id); ++n) id = slug(*name) + QLatin1Char('-') + QString::number(n);

  // A folder the board may not write in is the request's fault, not the
  // board's: said as such, before anything is made.
  for (const QString& place : {folder, notes, notes + QStringLiteral("/inbox"), notes + QStringLiteral("/done")}) {
    // Making an entry in a folder needs both write and search permission. Folders that do not
    // exist yet are passed over here and made below.
    if (QFileInfo(place).isDir() && ::access(QFile::encodeName(place).constData(), W_OK | X_OK) != 0)
      return BoardError{403, QStringLiteral("ostrevin may not write in the folder %1 (%2): its kesps could not be kept there")
                                 .arg(place, QString::fromLocal8Bit(std::strerror(errno)))};
  }
  for (const char* sub : {"/notes/inbox", "/notes/done"}) {
    if (!QDir().mkpath(folder + QLatin1String(sub))) return cannotMakeFolder(folder + QLatin1String(sub));
  }
  Registered r{id, *name, notes, {}, nowText()};
  // stateLocked returns whatever is stored under an id, so an old state has to go first or the new
  // project would work on the old folder.
  states_.erase(id);
  auto state = stateLocked(r);
  // Done before the project joins registry_, so a failure here leaves the list as it was.
  if (auto written = kesps_.nameProject(*state, id, *name); !written) return written.error();
  registry_.append(r);
  if (!default_ || !findLocked(*default_)) default_ = id;
  if (auto saved = saveLocked(); !saved) {
    registry_.removeLast();
    states_.erase(id);
    return saved.error();
  }
  // Raised only once the list is written, so nobody hears of a project whose save failed.
  raise(QJsonObject{{QStringLiteral("type"), QStringLiteral("projects")}, {QStringLiteral("project"), id}});
  return AddedProject{id, *name, notes, false};
}

Status BoardRegistry::removeProject(const QString& idOrAlias) {
  std::lock_guard lock(mutex_);
  const Registered* r = findLocked(idOrAlias);
  if (!r) return notFound(QStringLiteral("there is no project %1").arg(idOrAlias));
  // Copied because r points into registry_, which removeIf is about to change.
  const QString id = r->id;
  const QList<Registered> before = registry_;
  registry_.removeIf([&](const Registered& x) { return x.id == id; });
  const std::optional<QString> defaultBefore = default_;
  // No new default is chosen here; defaultProject falls back to the first project left.
  if (default_ == id) default_.reset();
  if (auto saved = saveLocked(); !saved) {
    registry_ = before;
    default_ = defaultBefore;
    return saved;
  }
  // Whoever still holds the state keeps it alive. What was learned for the project stays in
  // learned_, and guess passes it over while the id is unknown.
  states_.erase(id);
  raise(QJsonObject{{QStringLiteral("type"), QStringLiteral("projects")}, {QStringLiteral("project"), id}});
  return Done{};
}

Status BoardRegistry::remember(const RememberInput& input) {
  std::lock_guard lock(mutex_);
  const Registered* r = findLocked(input.id);
  if (!r) return notFound(QStringLiteral("there is no project %1").arg(input.id));
  // A folder that is not an absolute path is kept as it was given.
  const QString cwd = localPath(input.cwd).isEmpty() ? input.cwd : localPath(input.cwd);
  // Stores the project's id even when the request used an alias, so the entry still applies if the
  // alias changes.
  learned_.append(Learned{r->id, matchable(input.app), origin(input.url), matchable(input.title), matchable(cwd), nowText()});
  while (learned_.size() > kLearnedKept) learned_.removeFirst();
  default_ = r->id;
  return saveLocked();
}

// Tries the clues from strongest to weakest: working folder, file, page address, application with
// title, application alone. Within the learned saves the newest match wins.
std::optional<QString> BoardRegistry::guess(const GuessInput& in) {
  std::lock_guard lock(mutex_);
  const auto exists = [&](const QString& id) { return findLocked(id) != nullptr; };
  // The deepest project folder that holds the path.
  const auto byFolder = [&](const QString& path) -> std::optional<QString> {
    if (path.isEmpty()) return std::nullopt;
    const Registered* best = nullptr;
    for (const Registered& r : registry_) {
      const QString folder = folderOfNotesDir(r.dir);
      // With projects in /home/a and /home/a/b, the path /home/a/b/c lies in both, and the longer
      // folder /home/a/b is taken.
      if (inside(path, folder) && (!best || folder.size() > folderOfNotesDir(best->dir).size())) best = &r;
    }
    if (best) return best->id;
    // Used only when no project folder holds the path: a folder saved from earlier then points to
    // its project.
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
      // An entry without an address has an empty origin and cannot match, since o is not empty
      // here.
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

std::optional<QString> BoardRegistry::defaultProject() {
  std::lock_guard lock(mutex_);
  // The stored default may name a project that is gone, so it is looked up each time before it is
  // given out.
  if (default_ && findLocked(*default_)) return findLocked(*default_)->id;
  if (!registry_.isEmpty()) return registry_.first().id;
  return std::nullopt;
}

QList<ProjectRef> BoardRegistry::projectRefs() {
  std::lock_guard lock(mutex_);
  QList<ProjectRef> out;
  // Asking for the refs makes a state for every project that had none yet.
  for (const Registered& r : registry_) out.append(ProjectRef{r.id, r.name, stateLocked(r)});
  return out;
}

QList<std::shared_ptr<ProjectState>> BoardRegistry::loadedStates() {
  std::lock_guard lock(mutex_);
  QList<std::shared_ptr<ProjectState>> out;
  // Holds only projects whose state was asked for since the start, so it can be shorter than
  // projectRefs.
  for (const auto& [id, state] : states_) out.append(state);
  return out;
}

void BoardRegistry::keepAsDefault(const QString& id) {
  std::lock_guard lock(mutex_);
  // An unchanged default causes no write, and an unknown id is ignored without an error.
  if (default_ != id && findLocked(id)) {
    default_ = id;
    if (auto saved = saveLocked(); !saved)
      boardLog(QStringLiteral("cannot write the project list: %1").arg(saved.error().message));
  }
}
