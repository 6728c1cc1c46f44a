// One round of one shared project: what changed here goes up, what others
// changed comes down.

#include "BoardSyncRound.h"

#include "BoardFault.h"
#include "BoardFiles.h"
#include "BoardJsonFiles.h"
#include "BoardLog.h"
#include "Routes.h"
#include "platform/AtomicFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr qsizetype kPushBatch = 500;
constexpr qsizetype kAskBatch = 1000;
// The largest push, well within the 1 MB the sync service reads of a request.
constexpr qsizetype kPushBytes = 900 * 1024;
constexpr int kPullPages = 200;  // a round pulls at most this many pages; the next goes on
constexpr int kPagesPerSave = 5;
// Numbers the service sets aside for this board at once, and how few left
// bring the next block: enough for a day of kesps made offline.
constexpr qint64 kNumbersBlock = 100;
constexpr qint64 kNumbersLow = 25;
// A picture or clip of the largest size the service keeps, over a slow line.
constexpr auto kFileTimeout = 120s;
// Files that go up or come down side by side: a big project's pictures
// take the line's speed rather than one round trip after another.
constexpr std::size_t kFileWorkers = 8;
// Files asked for in one call when they come down: a page's pictures take a
// few calls rather than one each.
constexpr std::size_t kFetchedTogether = 64;
// New kesps saved a group at a time, each group's files flushed together
// (one flush of the group's folders rather than one per kesp), and groups
// saved side by side. The files of a group stay open until its flush.
constexpr std::size_t kSaveWorkers = 8;
constexpr std::size_t kSavedTogether = 16;
// Files held in memory between coming down and being saved, at most.
constexpr qint64 kPrefetchBytes = 128ll * 1024 * 1024;
const QString kFilePrefix = QStringLiteral("sync-file:");
// Who changed a kesp, when the project no longer lists them.
const QString kAnotherMember = QStringLiteral("another member");
// Said on the board that deleted a kesp another board changed meanwhile.
const QString kBroughtBack =
    QStringLiteral("brought it back: changed on another board that had not seen it deleted here");

// Keys that are the board's own and never travel as fields.
bool localOnlyKey(const QString& key) {
  return key == QLatin1String("id") || key == QLatin1String("updated") || key == QLatin1String("comments") ||
         key == QLatin1String("keepLocal") || key == QLatin1String("syncId") || key == QLatin1String("syncOf");
}

// Fields a person writes: when two edits of one meet, the value that loses
// is kept in the kesp's activity.
bool wordsKey(const QString& key) {
  static const QSet<QString> words{QStringLiteral("title"), QStringLiteral("text"),  QStringLiteral("priority"),
                                   QStringLiteral("tag"),   QStringLiteral("kind"),  QStringLiteral("theme"),
                                   QStringLiteral("owner")};
  return words.contains(key);
}

bool keptLocal(const QJsonObject& record) {
  const QJsonValue v = record.value(QStringLiteral("keepLocal"));
  return v.toBool() || (v.isDouble() && v.toDouble() == 1);
}

const QRegularExpression& mediaPath() {
  static const QRegularExpression re(QStringLiteral(R"(^notes/(inbox|done)/(\d{4,})-([A-Za-z0-9][A-Za-z0-9._-]{0,120})$)"));
  return re;
}

// A file of another board whose name was taken here by another picture is
// kept under its name with its hash before it: "sync-<16 hex>-<name>".
const QRegularExpression& renamedFile() {
  static const QRegularExpression re(QStringLiteral(R"(^sync-[0-9a-f]{16}-(.+)$)"));
  return re;
}

// A file's name as its sender gave it.
QString senderName(const QString& name) {
  const auto m = renamedFile().match(name);
  return m.hasMatch() ? m.captured(1) : name;
}

// A value with every file of a kesp written the same however the kesp is
// numbered, filed or carried, and whatever name a clash gave it here, so
// that two boards hash it alike.
QJsonValue normalized(const QJsonValue& v) {
  if (v.isString()) {
    const QString s = v.toString();
    if (s.startsWith(kFilePrefix)) return QStringLiteral("file:") + senderName(s.section(QLatin1Char(':'), 2));
    const auto m = mediaPath().match(s);
    return m.hasMatch() ? QJsonValue(QStringLiteral("file:") + senderName(m.captured(3))) : v;
  }
  if (v.isArray()) {
    QJsonArray a;
    for (const QJsonValue& e : v.toArray()) a.append(normalized(e));
    return a;
  }
  if (v.isObject()) {
    QJsonObject o;
    const QJsonObject in = v.toObject();
    for (auto it = in.begin(); it != in.end(); ++it) o.insert(it.key(), normalized(it.value()));
    return o;
  }
  return v;
}

QString hashOf(const QJsonValue& v) {
  const QByteArray bytes = QJsonDocument(QJsonArray{normalized(v)}).toJson(QJsonDocument::Compact);
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(24));
}

// An activity entry by who wrote it, when, and what it says.
QString commentKey(const QJsonObject& c) {
  QJsonObject core;
  for (const char* key : {"time", "by", "text", "event", "status"}) {
    const QJsonValue v = c.value(QLatin1String(key));
    if (!v.isUndefined()) core.insert(QLatin1String(key), v);
  }
  return hashOf(core);
}

// Fields that are lists of things people add (an agent's proofs, the
// captures attached to a kesp): two boards that add to one at once keep
// both, as activity entries are kept.
bool itemsKey(const QString& key) { return key == QLatin1String("proofs") || key == QLatin1String("captures"); }

// An item of such a list by what makes it itself: a capture's uid, else who
// made it, when, and what it says.
QString itemKey(const QJsonValue& item) {
  const QJsonObject o = item.toObject();
  if (o.value(QStringLiteral("uid")).isString()) return QStringLiteral("uid:") + o.value(QStringLiteral("uid")).toString();
  QJsonObject core;
  for (const char* key : {"time", "by", "text", "verdict", "event"}) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isUndefined()) core.insert(QLatin1String(key), v);
  }
  return hashOf(core.isEmpty() ? item : QJsonValue(core));
}

// The identities of a list's items.
QSet<QString> itemKeys(const QJsonValue& list) {
  QSet<QString> keys;
  for (const QJsonValue& item : list.toArray()) keys.insert(itemKey(item));
  return keys;
}

QSet<QString> keySet(const QJsonValue& list) {
  QSet<QString> keys;
  for (const QJsonValue& k : list.toArray()) keys.insert(k.toString());
  return keys;
}

QJsonArray sortedKeys(const QSet<QString>& keys) {
  QStringList list(keys.begin(), keys.end());
  list.sort();
  return QJsonArray::fromStringList(list);
}

// Both lists' items, each once and none that was removed (`removed`: item
// identities), in time order (then by identity), so that two boards merging
// the same two lists get the same list.
QJsonArray mergeItems(const QJsonArray& mine, const QJsonArray& theirs, const QSet<QString>& removed) {
  QList<QJsonValue> all;
  QSet<QString> seen = removed;
  for (const QJsonArray* list : {&mine, &theirs}) {
    for (const QJsonValue& item : *list) {
      const QString key = itemKey(item);
      if (seen.contains(key)) continue;
      seen.insert(key);
      all.append(item);
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const QJsonValue& x, const QJsonValue& y) {
    const QString tx = x.toObject().value(QStringLiteral("time")).toString();
    const QString ty = y.toObject().value(QStringLiteral("time")).toString();
    return tx != ty ? tx < ty : itemKey(x) < itemKey(y);
  });
  QJsonArray out;
  for (const QJsonValue& item : all) out.append(item);
  return out;
}

QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString textOf(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isDouble()) return QString::number(v.toDouble());
  if (v.isObject() && v.toObject().value(QStringLiteral("name")).isString())
    return v.toObject().value(QStringLiteral("name")).toString();
  return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// One project's sync between rounds, kept in its notes folder.
struct Journal {
  QString file;
  QJsonObject data;
  QString device;
  qint64 cursor = 0;
  // kesp uid → {n, u, f: {field: hash}, s: {field: seq}, c: [entry keys],
  // a: this board's last change, w: {board: its last change}, i: {list field:
  // [item keys this board had]}, x: {list field: [item keys removed]}}; a kesp
  // gone here is {n, d: true}.
  QJsonObject base;
  QJsonArray outbox;      // [{id, kesp, op, data}] not yet acknowledged
  QJsonArray uploads;     // [{hash, path}] not yet with the service
  QJsonArray downloads;   // [{hash, path, kesp}] not yet here
  QJsonObject settle;     // kesp uid → why the service refused a change of it

  static Journal open(const QString& notesDir, const QString& cloud) {
    Journal j;
    j.file = notesDir + QStringLiteral("/sync.json");
    // A big project's journal takes a while to read: what this board last
    // read or wrote of it is used again while the file is that one still.
    const QByteArray stamp = stampOf(j.file);
    {
      std::lock_guard lock(keptMutex());
      const auto it = kept().find(j.file);
      if (!stamp.isEmpty() && it != kept().end() && it->second.stamp == stamp) j.data = it->second.data;
      else kept().erase(j.file);
    }
    if (j.data.isEmpty()) {
      QString why;
      j.data = boardfiles::readJsonObject(j.file, &why).value_or(QJsonObject());
      if (!stamp.isEmpty() && !j.data.isEmpty()) {
        std::lock_guard lock(keptMutex());
        kept()[j.file] = Kept{stamp, j.data};
      }
    }
    // Another project of the service starts afresh.
    j.fresh = j.data.value(QStringLiteral("cloud")).toString() != cloud;
    j.unsaved = j.fresh;
    if (j.fresh) {
      j.data = QJsonObject{{QStringLiteral("cloud"), cloud},
                           {QStringLiteral("device"), QUuid::createUuid().toString(QUuid::Id128).left(16)}};
    }
    j.device = j.data.value(QStringLiteral("device")).toString();
    j.cursor = static_cast<qint64>(j.data.value(QStringLiteral("cursor")).toDouble());
    j.base = j.data.value(QStringLiteral("base")).toObject();
    j.outbox = j.data.value(QStringLiteral("outbox")).toArray();
    j.uploads = j.data.value(QStringLiteral("uploads")).toArray();
    j.downloads = j.data.value(QStringLiteral("downloads")).toArray();
    j.settle = j.data.value(QStringLiteral("settle")).toObject();
    j.keep();
    return j;
  }

  QString save() {
    // Most rounds change nothing: then nothing is written or flushed. (The
    // lists compare at once while they are the ones read.)
    if (!unsaved && cursor == savedCursor && base == saved.base && outbox == saved.outbox &&
        uploads == saved.uploads && downloads == saved.downloads && settle == saved.settle)
      return {};
    data.insert(QStringLiteral("cursor"), cursor);
    data.insert(QStringLiteral("base"), base);
    data.insert(QStringLiteral("outbox"), outbox);
    data.insert(QStringLiteral("uploads"), uploads);
    data.insert(QStringLiteral("downloads"), downloads);
    data.insert(QStringLiteral("settle"), settle);
    const QByteArray bytes = QJsonDocument(data).toJson(QJsonDocument::Compact);
    QString why;
    if (!platform::writeFileAtomically(file, bytes, &why, 0600)) {
      std::lock_guard lock(keptMutex());
      kept().erase(file);
      return QStringLiteral("could not write %1: %2").arg(file, why);
    }
    unsaved = false;
    keep();
    const QByteArray stamp = stampOf(file);
    std::lock_guard lock(keptMutex());
    if (stamp.isEmpty()) kept().erase(file);
    else kept()[file] = Kept{stamp, data};
    return {};
  }

  bool fresh = false;  // begun now: every kesp is still to be looked at

 private:
  // The journal as the file holds it.
  void keep() {
    savedCursor = cursor;
    saved.base = base;
    saved.outbox = outbox;
    saved.uploads = uploads;
    saved.downloads = downloads;
    saved.settle = settle;
  }
  // The file as it is: another file (or another write) has another stamp.
  static QByteArray stampOf(const QString& file) {
    struct stat st{};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0) return {};
    return QByteArray::number(static_cast<qulonglong>(st.st_ino)) + ':' +
           QByteArray::number(static_cast<qlonglong>(st.st_size)) + ':' +
           QByteArray::number(static_cast<qlonglong>(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(static_cast<qlonglong>(st.st_mtim.tv_nsec));
  }
  struct Kept {
    QByteArray stamp;
    QJsonObject data;
  };
  static std::mutex& keptMutex() {
    static std::mutex m;
    return m;
  }
  static std::map<QString, Kept>& kept() {
    static std::map<QString, Kept> files;
    return files;
  }

  bool unsaved = false;  // what the file holds is not this journal
  qint64 savedCursor = 0;
  struct {
    QJsonObject base;
    QJsonArray outbox, uploads, downloads;
    QJsonObject settle;
  } saved;
};

// One round of one project.
class Round {
 public:
  Round(Board& board, ProjectState& project, const SyncClient& client, const QString& cloud, BoardSync::State& state,
        std::function<void(const BoardSync::State&)> progress = {})
      : board_(board), project_(project), client_(client), cloud_(cloud), state_(state),
        progress_(std::move(progress)), journal_(Journal::open(project.notesDir(), cloud)) {}

  // `look`: whether to look through the kesps for local changes. True when
  // the kesps were looked at and what was found is kept for sending.
  bool run(bool look) {
    look = look || journal_.fresh;
    if (look) queueLocalChanges();
    if (!save()) return false;
    report();
    // Numbers are set aside before the first push, so that a kesp made
    // here after the project was shared has a number no other board gives
    // out, and before the pull, so that a kesp from another board whose
    // number is taken here takes one of them, never a number the service
    // may give another kesp later. The records go before their pictures:
    // the other boards list every kesp while the pictures still go up, and
    // take each picture as it arrives.
    if (topUpNumbers() && push() && upload() && pull()) fetchWaiting();
    finish();
    return look;
  }

  // Only the block of numbers, when the project was just shared.
  bool numbers() {
    const bool ok = topUpNumbers();
    return save() && ok;
  }

 private:
  QString projectPath() const { return "/projects/" + QString::fromLatin1(QUrl::toPercentEncoding(cloud_)); }

  bool save() {
    const QString problem = journal_.save();
    if (!problem.isEmpty()) {
      state_.error = problem;
      return false;
    }
    return true;
  }

  void finish() {
    save();
    state_.pending = journal_.outbox.size();
    state_.filesWaiting = filesToSend(journal_.uploads);
  }

  // The pictures and clips not yet with the service, each once.
  static qint64 filesToSend(const QJsonArray& uploads) {
    QSet<QString> hashes;
    for (const QJsonValue& u : uploads) hashes.insert(u.toObject().value(QStringLiteral("hash")).toString());
    return hashes.size();
  }

  // Tells what is still to go, as it is now: the changes the service has not
  // taken and the files it does not have. A round with something to move is
  // a sync that runs.
  void report() { report(journal_.uploads); }
  void report(const QJsonArray& uploads) {
    state_.pending = journal_.outbox.size();
    state_.filesWaiting = filesToSend(uploads);
    if (state_.pending > 0 || state_.filesWaiting > 0) state_.syncing = true;
    if (progress_) progress_(state_);
  }

  // A failed call: true when the round may go on.
  bool failed(const SyncAnswer& a) {
    if (a.status == 0) {
      state_.online = false;
      // A service that cannot be trusted is an error to tell, not a pause.
      state_.error = a.tlsFailed ? a.problem : QString();
      return false;
    }
    state_.online = true;
    const QString code = a.object().value(QStringLiteral("code")).toString();
    if (a.status == 429 || a.status == 503) {
      state_.limited = true;
      state_.error = a.message();
      return false;
    }
    state_.error = a.message();
    if (!code.isEmpty()) state_.code = code;
    return false;
  }

  // --- local changes -------------------------------------------------------

  // A record's value as it travels: each file of the kesp named by its hash,
  // and listed to go up.
  QJsonValue portable(const QJsonValue& v) {
    if (v.isString()) {
      const auto m = mediaPath().match(v.toString());
      if (!m.hasMatch()) return v;
      QFile f(project_.folder() + QLatin1Char('/') + v.toString());
      if (!f.open(QIODevice::ReadOnly)) return v;
      const QString hash = sha256Hex(f.readAll());
      journal_.uploads.append(QJsonObject{{QStringLiteral("hash"), hash}, {QStringLiteral("path"), v.toString()}});
      return kFilePrefix + hash + QLatin1Char(':') + m.captured(3);
    }
    if (v.isArray()) {
      QJsonArray a;
      for (const QJsonValue& e : v.toArray()) a.append(portable(e));
      return a;
    }
    if (v.isObject()) {
      QJsonObject o;
      const QJsonObject in = v.toObject();
      for (auto it = in.begin(); it != in.end(); ++it) o.insert(it.key(), portable(it.value()));
      return o;
    }
    return v;
  }

  void queue(const QString& uid, const QString& op, const QJsonObject& data) {
    QJsonObject d = data;
    d.insert(QStringLiteral("origin"), journal_.device);
    journal_.outbox.append(QJsonObject{{QStringLiteral("id"), journal_.device + QLatin1Char('-') +
                                                                  QUuid::createUuid().toString(QUuid::Id128)},
                                       {QStringLiteral("kesp"), uid},
                                       {QStringLiteral("op"), op},
                                       {QStringLiteral("data"), d}});
  }

  // The sync id a kesp carries, when it names a kesp of this project of the
  // sync service (a kesp moved here from another project carries that one's).
  QString ownSyncId(const QJsonObject& record) const {
    const QJsonValue of = record.value(QStringLiteral("syncOf"));
    if (!of.isUndefined() && of.toString() != cloud_) return {};
    return record.value(QStringLiteral("syncId")).toString();
  }

  bool recordOnDisk(qint64 number) const {
    for (const char* sub : {"/inbox/", "/done/"})
      if (QFileInfo::exists(project_.notesDir() + QLatin1String(sub) + BoardKesps::numberName(number) + ".json"))
        return true;
    return false;
  }

  void queueLocalChanges() {
    QHash<qint64, QString> uidOf;
    for (auto it = journal_.base.begin(); it != journal_.base.end(); ++it)
      if (!it.value().toObject().value(QStringLiteral("d")).toBool())
        uidOf.insert(static_cast<qint64>(it.value().toObject().value(QStringLiteral("n")).toDouble()), it.key());
    QSet<qint64> here;
    for (const BNote& note : board_.kesps.notes(project_)) {
      here.insert(note->id);
      const QString known = uidOf.value(note->id);
      const QJsonObject before = journal_.base.value(known).toObject();
      if (!known.isEmpty() && note->updated && before.value(QStringLiteral("u")).toString() == *note->updated) continue;
      const auto record = board_.kesps.kesp(project_, note->id);
      if (!record || keptLocal(*record)) continue;
      QString uid = known;
      if (uid.isEmpty()) uid = ownSyncId(*record);
      if (uid.isEmpty()) uid = journal_.device + QLatin1Char('-') + QString::number(note->id);
      QJsonObject was = journal_.base.value(uid).toObject();
      if (was.value(QStringLiteral("d")).toBool()) was = {};  // back after it was deleted
      journal_.base.insert(uid, queueKesp(uid, *record, was));
    }
    // Kesps that left the project, deleted or moved to another: gone for
    // everyone. A record still on disk that could not be read is no delete.
    for (auto it = uidOf.begin(); it != uidOf.end(); ++it) {
      if (here.contains(it.key()) || recordOnDisk(it.key())) continue;
      // What this board had taken in when it let the kesp go: a change of
      // it made elsewhere later than that was never seen here, and keeps it.
      queue(it.value(), QStringLiteral("delete"), QJsonObject{{QStringLiteral("seen"), journal_.cursor}});
      journal_.base.insert(it.value(), tombstone(it.key()));
    }
  }

  // What the journal keeps of a kesp gone from this board: its number, so
  // that it comes back under it when a later change brings it back.
  static QJsonObject tombstone(qint64 number) {
    return QJsonObject{{QStringLiteral("n"), number}, {QStringLiteral("d"), true}};
  }

  // The items of list `key` removed for good, by this board or another:
  // those this board had and `now` lacks, those `elsewhere` names, and those
  // known before. Kept in the journal entry `b`; a removed item never comes
  // back through a merge with a list that still holds it.
  static QSet<QString> noteRemoved(QJsonObject& b, const QString& key, const QJsonValue& now, const QJsonValue& elsewhere) {
    QJsonObject x = b.value(QStringLiteral("x")).toObject();
    QSet<QString> removed = keySet(x.value(key));
    removed.unite(keySet(b.value(QStringLiteral("i")).toObject().value(key)).subtract(itemKeys(now)));
    removed.unite(keySet(elsewhere));
    if (removed.isEmpty()) return removed;
    x.insert(key, sortedKeys(removed));
    b.insert(QStringLiteral("x"), x);
    return removed;
  }

  // The items this board now has in list `key`.
  static void noteItems(QJsonObject& b, const QString& key, const QJsonValue& now) {
    QJsonObject i = b.value(QStringLiteral("i")).toObject();
    i.insert(key, sortedKeys(itemKeys(now)));
    b.insert(QStringLiteral("i"), i);
  }

  // Queues what changed in one kesp since `before`; gives what the service
  // will then have of it.
  QJsonObject queueKesp(const QString& uid, const QJsonObject& record, QJsonObject before) {
    QJsonObject fields = before.value(QStringLiteral("f")).toObject();
    QJsonArray keys = before.value(QStringLiteral("c")).toArray();
    QSet<QString> seen;
    for (const QJsonValue& k : keys) seen.insert(k.toString());
    const bool fresh = before.isEmpty();
    QJsonObject changed;
    QJsonObject sent;  // the record as it travels, for a new kesp
    QStringList names = record.keys();
    for (const QString& key : fields.keys())
      if (!record.contains(key)) names.append(key);
    for (const QString& key : names) {
      if (localOnlyKey(key)) continue;
      const QJsonValue value = record.value(key);
      const QString hash = hashOf(value.isUndefined() ? QJsonValue() : value);
      // A field the kesp never had counts as one without a value.
      const QString was = fields.contains(key) ? fields.value(key).toString() : hashOf(QJsonValue());
      // A list's items removed here go with every change of the list, so
      // that a board that added to it meanwhile does not bring them back.
      QSet<QString> removed;
      if (itemsKey(key)) {
        removed = noteRemoved(before, key, value, {});
        noteItems(before, key, value);
      }
      if (fresh) {
        sent.insert(key, portable(value));
      } else if (was != hash) {
        QJsonObject change{{QStringLiteral("value"), value.isUndefined() ? QJsonValue() : portable(value)},
                           {QStringLiteral("was"), was}};
        if (!removed.isEmpty()) change.insert(QStringLiteral("removed"), sortedKeys(removed));
        changed.insert(key, change);
      }
      fields.insert(key, hash);
    }
    QJsonArray comments;
    for (const QJsonValue& c : record.value(QStringLiteral("comments")).toArray()) {
      const QJsonObject entry = c.toObject();
      if (entry.value(QStringLiteral("syncKept")).toBool()) continue;  // this board's own note of a lost edit
      const QString key = commentKey(entry);
      if (seen.contains(key)) continue;
      seen.insert(key);
      keys.append(key);
      if (fresh)
        comments.append(portable(entry));
      else
        queue(uid, QStringLiteral("comment"), QJsonObject{{QStringLiteral("comment"), portable(entry)}});
    }
    if (fresh) {
      sent.insert(QStringLiteral("comments"), comments);
      queue(uid, QStringLiteral("create"),
            QJsonObject{{QStringLiteral("record"), sent}, {QStringLiteral("number"), record.value(QStringLiteral("id"))}});
    } else if (!changed.isEmpty()) {
      queue(uid, QStringLiteral("edit"), QJsonObject{{QStringLiteral("fields"), changed}});
    }
    before.insert(QStringLiteral("n"), record.value(QStringLiteral("id")));
    before.insert(QStringLiteral("u"), record.value(QStringLiteral("updated")));
    before.insert(QStringLiteral("f"), fields);
    before.insert(QStringLiteral("c"), keys);
    return before;
  }

  // --- files up ------------------------------------------------------------

  QByteArray readUpload(const QString& path) {
    for (QString p : {path, QString(path).replace(QStringLiteral("notes/inbox/"), QStringLiteral("notes/done/")),
                      QString(path).replace(QStringLiteral("notes/done/"), QStringLiteral("notes/inbox/"))}) {
      QFile f(project_.folder() + QLatin1Char('/') + p);
      if (f.open(QIODevice::ReadOnly)) return f.readAll();
    }
    return {};
  }

  bool upload() {
    state_.filesWaiting = 0;
    if (journal_.uploads.isEmpty()) {
      state_.code.clear();
      return true;
    }
    QJsonArray left;
    QSet<QString> asked;
    qsizetype done = 0;  // entries of journal_.uploads settled so far
    for (qsizetype at = 0; at < journal_.uploads.size(); at += kAskBatch) {
      const qsizetype end = std::min(at + kAskBatch, journal_.uploads.size());
      QJsonArray hashes;
      for (qsizetype i = at; i < end; ++i) {
        const QString h = journal_.uploads.at(i).toObject().value(QStringLiteral("hash")).toString();
        if (!asked.contains(h)) hashes.append(h);
        asked.insert(h);
      }
      const SyncAnswer a = client_.json("POST", projectPath() + "/files/ask", QJsonObject{{"hashes", hashes}});
      if (a.status != 200) {
        failed(a);
        return keepUploads(left, done);
      }
      QSet<QString> missing;
      for (const QJsonValue& h : a.object().value(QStringLiteral("missing")).toArray()) missing.insert(h.toString());
      std::vector<QJsonObject> send;
      for (qsizetype i = at; i < end; ++i) {
        const QJsonObject u = journal_.uploads.at(i).toObject();
        const QString hash = u.value(QStringLiteral("hash")).toString();
        if (!missing.contains(hash)) continue;
        missing.remove(hash);
        send.push_back(u);
      }
      const std::vector<SyncAnswer> puts = putFiles(send);
      bool offline = false;
      for (std::size_t i = 0; i < send.size(); ++i) {
        const SyncAnswer& put = puts[i];
        if (put.status == 200 || put.status == -1) continue;  // sent, or nothing to send
        if (put.status == 0) {
          if (!offline) failed(put);
          offline = true;
          left.append(send[i]);
          continue;
        }
        const QString code = put.object().value(QStringLiteral("code")).toString();
        if (put.status == 507) {
          // No room: the file waits and the kesp's words go on.
          state_.code = code.isEmpty() ? QStringLiteral("account_files_full") : code;
          ++state_.filesWaiting;
          left.append(send[i]);
          continue;
        }
        state_.error = put.message();
        left.append(send[i]);
      }
      done = end;
      if (offline) return keepUploads(left, done);
      // What is still to go, for the state shown while the round runs.
      QJsonArray still = left;
      for (qsizetype i = end; i < journal_.uploads.size(); ++i) still.append(journal_.uploads.at(i));
      report(still);
    }
    journal_.uploads = left;
    if (state_.filesWaiting > 0) {
      const SyncAnswer me = client_.json("GET", QStringLiteral("/me"));
      const QJsonValue cap = me.object().value(QStringLiteral("storage")).toObject().value(QStringLiteral("cap"));
      if (cap.isDouble()) state_.filesCap = static_cast<qint64>(cap.toDouble());
    } else {
      state_.code.clear();
    }
    return save();
  }

  // A round that stops sending files keeps those not yet settled (from
  // `done` on) with those that wait; false, so that the round ends.
  bool keepUploads(QJsonArray left, qsizetype done) {
    for (qsizetype i = done; i < journal_.uploads.size(); ++i) left.append(journal_.uploads.at(i));
    journal_.uploads = left;
    save();
    return false;
  }

  // Sends the files side by side, a few at a time: one reply each, in the
  // order given; status -1 for a file that is gone or changed since (nothing
  // to send).
  std::vector<SyncAnswer> putFiles(const std::vector<QJsonObject>& files) {
    std::vector<SyncAnswer> replies(files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> unreachable{false};
    const auto work = [&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        // Once the service does not answer, the rest wait for the next round.
        if (unreachable) continue;
        const QString hash = files[i].value(QStringLiteral("hash")).toString();
        const QByteArray bytes = readUpload(files[i].value(QStringLiteral("path")).toString());
        if (bytes.isEmpty() || sha256Hex(bytes) != hash) {
          replies[i].status = -1;
          continue;
        }
        replies[i] = client_.call("PUT", projectPath() + "/files/" + hash, bytes, "application/octet-stream", kFileTimeout);
        if (replies[i].status == 0) unreachable = true;
      }
    };
    std::vector<std::thread> workers;
    const std::size_t count = std::min<std::size_t>(kFileWorkers, files.size());
    for (std::size_t w = 1; w < count; ++w) workers.emplace_back(work);
    work();
    for (std::thread& t : workers) t.join();
    return replies;
  }

  // --- push ----------------------------------------------------------------

  bool push() {
    // The service refuses a push whole when it refuses one change of it:
    // then the changes go one by one, so that only that one stays behind.
    qsizetype size = kPushBatch;
    QString refused;
    while (!journal_.outbox.isEmpty()) {
      // A push stays within what the service reads of one request.
      QJsonArray batch;
      qsizetype bytes = 0;
      for (qsizetype i = 0; i < std::min(size, journal_.outbox.size()); ++i) {
        const qsizetype one = QJsonDocument(journal_.outbox.at(i).toObject()).toJson(QJsonDocument::Compact).size() + 1;
        if (!batch.isEmpty() && bytes + one > kPushBytes) break;
        batch.append(journal_.outbox.at(i));
        bytes += one;
      }
      const bool tooLarge = bytes > kPushBytes;
      const SyncAnswer a = tooLarge ? SyncAnswer{}
                                    : client_.json("POST", projectPath() + "/push", QJsonObject{{"changes", batch}});
      if (tooLarge || a.status == 400 || a.status == 403 || a.status == 413) {
        if (batch.size() > 1) {
          size = 1;
          continue;
        }
        // The service will never take it: the change stays on this board only.
        refused = tooLarge ? QStringLiteral("the change is larger than the sync service takes") : a.message();
        boardLog(QStringLiteral("sync: a change of %1 refused: %2").arg(project_.id(), refused));
        // The kesp then takes back what the service has of it.
        journal_.settle.insert(journal_.outbox.first().toObject().value(QStringLiteral("kesp")).toString(), refused);
        journal_.outbox.removeFirst();
        if (!save()) return false;
        continue;
      }
      if (a.status != 200) return failed(a);
      faultPoint("sync-push:acknowledged");
      QHash<QString, qint64> seqOf;
      QHash<QString, qint64> numberOfChange;
      for (const QJsonValue& v : a.object().value(QStringLiteral("accepted")).toArray()) {
        const QString id = v.toObject().value(QStringLiteral("id")).toString();
        seqOf.insert(id, static_cast<qint64>(v.toObject().value(QStringLiteral("seq")).toDouble()));
        if (v.toObject().value(QStringLiteral("number")).isDouble())
          numberOfChange.insert(id, static_cast<qint64>(v.toObject().value(QStringLiteral("number")).toDouble()));
      }
      for (const QJsonValue& v : batch) {
        const QJsonObject change = v.toObject();
        const qint64 seq = seqOf.value(change.value(QStringLiteral("id")).toString(), 0);
        const QString uid = change.value(QStringLiteral("kesp")).toString();
        QJsonObject b = journal_.base.value(uid).toObject();
        QJsonObject seqs = b.value(QStringLiteral("s")).toObject();
        const QJsonObject data = change.value(QStringLiteral("data")).toObject();
        const QJsonObject fields = change.value(QStringLiteral("op")).toString() == QLatin1String("create")
                                       ? data.value(QStringLiteral("record")).toObject()
                                       : data.value(QStringLiteral("fields")).toObject();
        for (const QString& key : fields.keys()) seqs.insert(key, seq);
        b.insert(QStringLiteral("s"), seqs);
        // This board's last change of the kesp in the service's order.
        b.insert(QStringLiteral("a"), std::max<qint64>(seq, static_cast<qint64>(b.value(QStringLiteral("a")).toDouble())));
        // The kesp's number in the project of the service; where it is not
        // this board's own number, the journal maps the two.
        if (numberOfChange.contains(change.value(QStringLiteral("id")).toString()))
          b.insert(QStringLiteral("k"), numberOfChange.value(change.value(QStringLiteral("id")).toString()));
        journal_.base.insert(uid, b);
      }
      for (qsizetype i = 0; i < batch.size(); ++i) journal_.outbox.removeFirst();
      state_.lastPush = boardfiles::nowText();
      if (!save()) return false;
      report();
    }
    state_.error = refused;
    return settleRefused();
  }

  // --- changes the service refused -----------------------------------------

  // Each kesp with a refused change takes back what the service has of it,
  // once nothing of it waits to go up: the board then shows what everyone
  // else's shows, and the words that did not go are kept in its activity.
  bool settleRefused() {
    QSet<QString> waiting;
    for (const QJsonValue& v : journal_.outbox) waiting.insert(v.toObject().value(QStringLiteral("kesp")).toString());
    for (const QString& uid : journal_.settle.keys()) {
      if (waiting.contains(uid)) continue;
      if (!settle(uid, journal_.settle.value(uid).toString())) return false;
      journal_.settle.remove(uid);
      if (!save()) return false;
    }
    return true;
  }

  // A kesp as the service has it: every change of it folded in order.
  struct Folded {
    bool known = false;    // the service has the kesp
    bool deleted = false;  // its last word was a delete
    qint64 number = 0;     // its number in the service's project
    QJsonObject fields;    // field → value as it travels
    QJsonObject seqs;      // field → the change that set it
    QJsonArray comments;
    QSet<QString> keys;    // of the comments
  };

  bool fold(const QString& uid, Folded& k) {
    qint64 after = 0;
    QJsonObject writers;  // board → its last change of the kesp
    const QString kesp = QString::fromLatin1(QUrl::toPercentEncoding(uid));
    for (int page = 0; page < kPullPages; ++page) {
      const SyncAnswer a =
          client_.json("GET", projectPath() + QStringLiteral("/pull?after=%1&limit=1000&kesp=%2").arg(after).arg(kesp));
      if (a.status != 200) return failed(a);
      const QJsonObject reply = a.object();
      for (const QJsonValue& v : reply.value(QStringLiteral("changes")).toArray()) {
        const QJsonObject change = v.toObject();
        if (change.value(QStringLiteral("kesp")).toString() != uid) continue;
        const QString op = change.value(QStringLiteral("op")).toString();
        const QJsonObject data = change.value(QStringLiteral("data")).toObject();
        const qint64 seq = static_cast<qint64>(change.value(QStringLiteral("seq")).toDouble());
        k.known = true;
        if (change.value(QStringLiteral("number")).isDouble())
          k.number = static_cast<qint64>(change.value(QStringLiteral("number")).toDouble());
        if (op == QLatin1String("uncomment")) {
          // A comment of an account that went: neither kept nor brought back.
          QJsonArray kept;
          for (const QJsonValue& c : std::as_const(k.comments)) {
            if (!saidAs(c.toObject(), data.value(QStringLiteral("comment")).toObject())) kept.append(c);
            else k.keys.remove(commentKey(c.toObject()));
          }
          k.comments = kept;
          continue;
        }
        // A change after a delete brings the kesp back, and a delete that
        // missed a change of it made elsewhere does not take it.
        if (op == QLatin1String("delete")) {
          k.deleted = deleteStands(writers, 0, seq, data);
        } else {
          k.deleted = false;
          noteWriter(writers, data, seq);
        }
        QJsonObject fields;
        QJsonArray comments;
        if (op == QLatin1String("create")) {
          const QJsonObject record = data.value(QStringLiteral("record")).toObject();
          k.fields = {};
          for (auto it = record.begin(); it != record.end(); ++it)
            if (!localOnlyKey(it.key())) fields.insert(it.key(), QJsonObject{{QStringLiteral("value"), it.value()}});
          comments = record.value(QStringLiteral("comments")).toArray();
        } else if (op == QLatin1String("edit")) {
          fields = data.value(QStringLiteral("fields")).toObject();
        } else if (op == QLatin1String("comment")) {
          comments.append(data.value(QStringLiteral("comment")));
        }
        for (auto it = fields.begin(); it != fields.end(); ++it) {
          if (localOnlyKey(it.key())) continue;
          const QJsonValue value = it.value().toObject().value(QStringLiteral("value"));
          if (value.isNull() || value.isUndefined()) k.fields.remove(it.key());
          else k.fields.insert(it.key(), value);
          k.seqs.insert(it.key(), seq);
        }
        for (const QJsonValue& c : comments) {
          const QString key = commentKey(c.toObject());
          if (k.keys.contains(key)) continue;
          k.keys.insert(key);
          k.comments.append(c);
        }
      }
      after = std::max(after, static_cast<qint64>(reply.value(QStringLiteral("cursor")).toDouble()));
      if (!reply.value(QStringLiteral("more")).toBool()) break;
    }
    return true;
  }

  // Makes kesp `uid` here what the service has of it; `reason`, when given,
  // is why the service refused what this board sent. False when the
  // service did not answer.
  bool settle(const QString& uid, const QString& reason) {
    Folded k;
    if (!fold(uid, k)) return false;
    const std::optional<qint64> number = numberOf(uid);
    if (!k.known) {
      // The service never took the kesp: it stays on this board, and says so.
      journal_.base.remove(uid);
      if (number) {
        board_.kesps.changeKesp(project_, *number, QStringLiteral("synced"), [&](KespChange& c) {
          c.record.insert(QStringLiteral("keepLocal"), true);
          c.addActivity(notTaken(QStringLiteral("kept on this board: the sync service did not take it"), reason));
          return std::optional<BoardError>();
        });
      }
      return true;
    }
    if (k.deleted) {
      if (number) removeHere(uid, *number);
      return true;
    }
    if (!number) {
      // Back after a delete: under its old number here when that is free.
      const QJsonObject before = journal_.base.value(uid).toObject();
      QJsonObject record = k.fields;
      record.insert(QStringLiteral("comments"), k.comments);
      const bool wasDeleted = before.value(QStringLiteral("d")).toBool();
      const qint64 wanted = wasDeleted ? static_cast<qint64>(before.value(QStringLiteral("n")).toDouble()) : k.number;
      create(uid, record, wanted);
      // A change made elsewhere after the delete wins (no one's words are
      // lost); the board that deleted it tells why it is back.
      if (wasDeleted && bySyncId_.contains(uid)) {
        const QJsonValue by = k.comments.isEmpty() ? QJsonValue() : k.comments.last().toObject().value(QStringLiteral("by"));
        QJsonObject entry = routes::activity(by.isObject() ? by.toObject() : board_.store.you(), QString(), kBroughtBack);
        entry.insert(QStringLiteral("syncKept"), true);
        board_.kesps.changeKesp(project_, bySyncId_.value(uid), QStringLiteral("synced"), [&](KespChange& c) {
          c.addActivity(entry);
          return std::optional<BoardError>();
        });
      }
    } else {
      takeBack(uid, *number, k, reason);
    }
    QJsonObject b = journal_.base.value(uid).toObject();
    b.insert(QStringLiteral("s"), k.seqs);
    b.insert(QStringLiteral("k"), k.number);
    journal_.base.insert(uid, b);
    return true;
  }

  QJsonObject notTaken(const QString& event, const QString& text) const {
    QJsonObject entry = routes::activity(board_.store.you(), text, event);
    entry.insert(QStringLiteral("syncKept"), true);
    return entry;
  }

  // The kesp's fields and activity become the service's; what this board
  // had that the service refused stays readable in the activity.
  void takeBack(const QString& uid, qint64 number, const Folded& k, const QString& reason) {
    const auto current = board_.kesps.kesp(project_, number);
    if (!current) return;
    const QString dir = dirOf(*current);
    // Only what went up is taken back: a change made here since goes up next.
    const QJsonObject before = journal_.base.value(uid).toObject();
    const QJsonObject sentFields = before.value(QStringLiteral("f")).toObject();
    QSet<QString> sentEntries;
    for (const QJsonValue& key : before.value(QStringLiteral("c")).toArray()) sentEntries.insert(key.toString());
    QJsonObject take;
    QJsonArray kept;
    QStringList names = current->keys();
    for (const QString& key : k.fields.keys())
      if (!current->contains(key)) names.append(key);
    QJsonObject hashes;
    for (const QString& key : names) {
      if (localOnlyKey(key)) continue;
      const QJsonValue mine = current->value(key);
      const QJsonValue theirs = k.fields.value(key);
      if (!theirs.isUndefined()) hashes.insert(key, hashOf(theirs));
      const QString mineHash = hashOf(mine.isUndefined() ? QJsonValue() : mine);
      if (mineHash == hashOf(theirs.isUndefined() ? QJsonValue() : theirs)) continue;
      if (mineHash != (sentFields.contains(key) ? sentFields.value(key).toString() : hashOf(QJsonValue()))) continue;
      if (wordsKey(key) && !mine.isUndefined() && !mine.isNull())
        kept.append(notTaken(QStringLiteral("%1 not accepted by the sync service").arg(key), textOf(mine)));
      take.insert(key, theirs.isUndefined() ? QJsonValue() : local(theirs, uid, number, dir, nullptr));
    }
    QSet<QString> here;
    for (const QJsonValue& c : current->value(QStringLiteral("comments")).toArray()) here.insert(commentKey(c.toObject()));
    QJsonArray missing;
    for (const QJsonValue& c : k.comments)
      if (!here.contains(commentKey(c.toObject()))) missing.append(local(c, uid, number, dir, nullptr));
    board_.kesps.changeKesp(project_, number, QStringLiteral("synced"), [&](KespChange& c) {
      bool refusedEntry = false;
      QJsonArray comments;
      for (const QJsonValue& v : c.record.value(QStringLiteral("comments")).toArray()) {
        QJsonObject e = v.toObject();
        // An entry the service does not have stays, as this board's own.
        const QString key = commentKey(e);
        if (!e.value(QStringLiteral("syncKept")).toBool() && !k.keys.contains(key) && sentEntries.contains(key)) {
          e.insert(QStringLiteral("syncKept"), true);
          refusedEntry = true;
        }
        comments.append(e);
      }
      for (const QJsonValue& m : missing) {
        const QString time = m.toObject().value(QStringLiteral("time")).toString();
        qsizetype at = comments.size();
        while (at > 0 && comments.at(at - 1).toObject().value(QStringLiteral("time")).toString() > time) --at;
        comments.insert(at, m);
      }
      c.record.insert(QStringLiteral("comments"), comments);
      for (auto it = take.begin(); it != take.end(); ++it) {
        if (it.value().isNull() || it.value().isUndefined()) c.record.remove(it.key());
        else c.record.insert(it.key(), it.value());
      }
      for (const QJsonValue& e : kept) c.addActivity(e.toObject());
      if (!reason.isEmpty() && (refusedEntry || !take.isEmpty()))
        c.addActivity(notTaken(QStringLiteral("not accepted by the sync service"), reason));
      if (take.isEmpty() && kept.isEmpty() && missing.isEmpty() && !refusedEntry) c.keepUnchanged();
      return std::optional<BoardError>();
    });
    QJsonArray keys;
    for (const QString& key : k.keys) keys.append(key);
    // Entries the service refused stay known here, and are not sent again.
    for (const QString& key : sentEntries)
      if (!k.keys.contains(key)) keys.append(key);
    QJsonObject b = before;
    b.insert(QStringLiteral("n"), number);
    b.insert(QStringLiteral("f"), hashes);
    b.insert(QStringLiteral("c"), keys);
    journal_.base.insert(uid, b);
    forgetStamp(uid);
  }

  // A kesp deleted for everyone: gone from this board too.
  void removeHere(const QString& uid, qint64 number) {
    journal_.base.insert(uid, tombstone(number));
    QJsonArray downloads;
    for (const QJsonValue& d : journal_.downloads)
      if (d.toObject().value(QStringLiteral("kesp")).toString() != uid) downloads.append(d);
    journal_.downloads = downloads;
    bySyncId_.remove(uid);
    if (auto removed = board_.kesps.deleteKesp(project_, number); !removed)
      state_.error = removed.error().message;
  }

  // --- kesp numbers --------------------------------------------------------

  // Keeps a block of numbers set aside for this board's new kesps, so that
  // kesps made here while the service does not answer never take a number
  // another board gives out.
  bool topUpNumbers() {
    const QJsonObject blocks = board_.kesps.settings(project_).value(QStringLiteral("syncNumbers")).toObject();
    qint64 left = 0;
    if (blocks.value(QStringLiteral("cloud")).toString() == cloud_) {
      for (const QJsonValue& r : blocks.value(QStringLiteral("free")).toArray())
        left += std::max<qint64>(0, static_cast<qint64>(r.toArray().at(1).toDouble()) -
                                        static_cast<qint64>(r.toArray().at(0).toDouble()) + 1);
    }
    if (left >= kNumbersLow) return true;
    const SyncAnswer a = client_.json("POST", projectPath() + "/numbers",
                                      QJsonObject{{"count", kNumbersBlock}, {"device", journal_.device}});
    if (a.status != 200) return failed(a);
    const QJsonValue first = a.object().value(QStringLiteral("first"));
    const QJsonValue last = a.object().value(QStringLiteral("last"));
    if (!first.isDouble() || !last.isDouble() || first.toDouble() < 1 || first.toDouble() > last.toDouble()) return true;
    auto saved = board_.kesps.changeSettings(project_, QStringLiteral("sync"), [&](QJsonObject& meta) {
      const QJsonObject had = meta.value(QStringLiteral("syncNumbers")).toObject();
      QJsonArray spare = had.value(QStringLiteral("cloud")).toString() == cloud_ ? had.value(QStringLiteral("free")).toArray()
                                                                              : QJsonArray();
      spare.append(QJsonArray{static_cast<qint64>(first.toDouble()), static_cast<qint64>(last.toDouble())});
      meta.insert(QStringLiteral("syncNumbers"), QJsonObject{{QStringLiteral("cloud"), cloud_}, {QStringLiteral("free"), spare}});
      return std::optional<BoardError>();
    });
    if (!saved) state_.error = saved.error().message;
    return true;
  }

  // --- pull ----------------------------------------------------------------

  // A page of changes after `after`, with the files its changes name that
  // the service has brought down ahead (and those it has not yet noted).
  struct Page {
    SyncAnswer answer;
    QJsonObject reply;
    QHash<QString, QByteArray> fetched;
    QSet<QString> absent;
  };
  Page loadPage(qint64 after) const {
    Page page;
    page.answer = client_.json("GET", projectPath() + QStringLiteral("/pull?after=%1&limit=500").arg(after));
    if (page.answer.status != 200) return page;
    page.reply = page.answer.object();
    QSet<QString> files;
    for (const QJsonValue& v : page.reply.value(QStringLiteral("changes")).toArray()) {
      const QJsonObject change = v.toObject();
      if (change.value(QStringLiteral("data")).toObject().value(QStringLiteral("origin")).toString() != journal_.device)
        filesIn(change.value(QStringLiteral("data")), files);
    }
    prefetch(files, page.fetched, page.absent);
    return page;
  }

  bool pull() {
    // The next page and its files come down while this one is taken in, and
    // a page's new kesps are saved while the next is taken in. Whatever
    // ends the pull, what it began to save is saved and noted.
    const auto saved = qScopeGuard([this] { finishStoring(); });
    Page page = loadPage(journal_.cursor);
    for (int n = 0; n < kPullPages; ++n) {
      if (page.answer.status != 200) return failed(page.answer);
      const QJsonObject reply = page.reply;
      const QJsonArray changes = reply.value(QStringLiteral("changes")).toArray();
      const bool more = reply.value(QStringLiteral("more")).toBool() && n + 1 < kPullPages;
      const qint64 cursor = std::max(journal_.cursor, static_cast<qint64>(reply.value(QStringLiteral("cursor")).toDouble()));
      std::optional<Page> next;
      std::thread ahead;
      if (more) ahead = std::thread([this, &next, cursor] { next = loadPage(cursor); });
      const auto joined = qScopeGuard([&] {
        if (ahead.joinable()) ahead.join();
      });
      if (!changes.isEmpty() && !state_.syncing) {
        state_.syncing = true;
        report();
      }
      // The page's new kesps are saved together, with the files that came
      // down ahead.
      fetched_ = std::move(page.fetched);
      absent_ = std::move(page.absent);
      const qsizetype waiting = journal_.downloads.size();
      for (const QJsonValue& v : changes) {
        const QJsonObject change = v.toObject();
        const QJsonObject data = change.value(QStringLiteral("data")).toObject();
        if (data.value(QStringLiteral("origin")).toString() != journal_.device) apply(change);
      }
      startStoring();
      fetched_.clear();
      absent_.clear();
      journal_.cursor = cursor;
      state_.lastPull = boardfiles::nowText();
      // A big project's journal is written every few pages, not each one:
      // kesps saved meanwhile are found by their sync ids should the board
      // stop before it is written, and their changes are taken again. Files
      // still to come down are only in the journal: a page that left some
      // is written at once. The journal names only kesps on the disk.
      const bool due = n % kPagesPerSave == kPagesPerSave - 1 || !more || journal_.downloads.size() != waiting;
      if (due) finishStoring();
      if (due && !save()) return false;
      if (!more) break;
      ahead.join();
      page = std::move(*next);
    }
    return settleRefused();
  }

  // The local number of a kesp of the service, when this board has it.
  std::optional<qint64> numberOf(const QString& uid) {
    const QJsonObject b = journal_.base.value(uid).toObject();
    const QJsonValue n = b.value(QStringLiteral("n"));
    if (b.value(QStringLiteral("d")).toBool()) return std::nullopt;
    if (n.isDouble() && board_.kesps.kesp(project_, static_cast<qint64>(n.toDouble())))
      return static_cast<qint64>(n.toDouble());
    // A kesp stored by a round that ended before its journal was written.
    if (!scanned_) {
      scanned_ = true;
      for (const BNote& note : board_.kesps.notes(project_)) {
        const auto r = board_.kesps.kesp(project_, note->id);
        if (r && !ownSyncId(*r).isEmpty()) bySyncId_.insert(ownSyncId(*r), note->id);
      }
    }
    if (bySyncId_.contains(uid)) return bySyncId_.value(uid);
    return std::nullopt;
  }

  // A value as it arrived, with each file made a file of kesp `number` in
  // `dir`, fetched now or listed to come later.
  QJsonValue local(const QJsonValue& v, const QString& uid, qint64 number, const QString& dir, QStringList* written) {
    if (v.isString()) {
      const QString s = v.toString();
      // Another board's own file paths name nothing here, and must not name
      // a file of another kesp on this board.
      if (mediaPath().match(s).hasMatch()) return QJsonValue();
      if (!s.startsWith(kFilePrefix)) return v;
      const QString hash = s.section(QLatin1Char(':'), 1, 1);
      const QString path = placeFor(hash, senderName(s.section(QLatin1Char(':'), 2)), number, dir);
      if (path.isEmpty()) return QJsonValue();
      if (!fetch(hash, path)) {
        journal_.downloads.append(QJsonObject{{QStringLiteral("hash"), hash}, {QStringLiteral("path"), path},
                                              {QStringLiteral("kesp"), uid}});
      } else if (written) {
        written->append(path);
      }
      return path;
    }
    if (v.isArray()) {
      QJsonArray a;
      for (const QJsonValue& e : v.toArray()) a.append(local(e, uid, number, dir, written));
      return a;
    }
    if (v.isObject()) {
      QJsonObject o;
      const QJsonObject in = v.toObject();
      for (auto it = in.begin(); it != in.end(); ++it) o.insert(it.key(), local(it.value(), uid, number, dir, written));
      return o;
    }
    return v;
  }

  // The hash of a file of the project, as this round last read it; empty
  // when there is no such file.
  QString hashHere(const QString& path) {
    if (const auto it = hashes_.constFind(path); it != hashes_.cend()) return *it;
    QFile f(project_.folder() + QLatin1Char('/') + path);
    const QString hash = f.open(QIODevice::ReadOnly) ? sha256Hex(f.readAll()) : QString();
    hashes_.insert(path, hash);
    return hash;
  }

  // Where a file of another board goes: under the name its sender gave it,
  // unless a file of other bytes has that name here (two boards that add a
  // picture to one kesp at once give it one name), or a file still to come
  // down was given it; then under that name with its hash before it. Empty
  // when no file name of the board can hold it.
  QString placeFor(const QString& hash, const QString& name, qint64 number, const QString& dir) {
    const QString stem = QStringLiteral("notes/%1/%2-").arg(dir, BoardKesps::numberName(number));
    const auto taken = [&](const QString& path) {
      if (!claimsRead_) {
        claimsRead_ = true;
        for (const QJsonValue& d : journal_.downloads)
          claimed_.insert(d.toObject().value(QStringLiteral("path")).toString(), d.toObject().value(QStringLiteral("hash")).toString());
      }
      const QString claim = claimed_.value(path);
      if (!claim.isEmpty() && claim != hash) return true;
      const QString here = hashHere(path);
      return !here.isEmpty() && here != hash;
    };
    QString path = stem + name;
    if (taken(path)) {
      const QString mark = QStringLiteral("sync-") + hash.left(16) + QLatin1Char('-');
      path = stem + mark + name;
      // A long name keeps its kind of file.
      if (!mediaPath().match(path).hasMatch()) path = stem + mark.chopped(1) + QLatin1Char('.') + QFileInfo(name).suffix();
    }
    if (!mediaPath().match(path).hasMatch()) return {};
    claimed_.insert(path, hash);
    return path;
  }

  bool fetch(const QString& hash, const QString& path) {
    const QString file = project_.folder() + QLatin1Char('/') + path;
    // A file of that name is this one only when its bytes are.
    if (QFile::exists(file)) return hashHere(path) == hash;
    if (!isHash(hash) || absent_.contains(hash)) return false;
    QByteArray bytes = fetched_.value(hash);
    if (bytes.isNull()) {
      const SyncAnswer a = client_.call("GET", projectPath() + "/files/" + hash, {}, {}, kFileTimeout);
      if (a.status != 200 || sha256Hex(a.body) != hash) return false;
      bytes = a.body;
    }
    QDir().mkpath(QFileInfo(file).absolutePath());
    if (staging_) {
      // Saved with its kesp's record, in one flush with the page's others.
      staging_->files.append({file, bytes});
      staging_->bytes += bytes.size();
    } else if (!platform::writeFileAtomically(file, bytes, nullptr, 0600)) {
      return false;
    }
    hashes_.insert(path, hash);
    return true;
  }

  // A file's hash as the service names it: 64 hex digits. (Read by the
  // thread that brings the next page down too.)
  static bool isHash(const QString& hash) {
    return hash.size() == 64 && std::all_of(hash.begin(), hash.end(), [](QChar c) {
             return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
  }

  // The hashes of the files a value of another board names.
  static void filesIn(const QJsonValue& v, QSet<QString>& hashes) {
    if (v.isString()) {
      const QString s = v.toString();
      if (s.startsWith(kFilePrefix)) hashes.insert(s.section(QLatin1Char(':'), 1, 1));
    } else if (v.isArray()) {
      for (const QJsonValue& e : v.toArray()) filesIn(e, hashes);
    } else if (v.isObject()) {
      const QJsonObject o = v.toObject();
      for (auto it = o.begin(); it != o.end(); ++it) filesIn(it.value(), hashes);
    }
  }

  // The files of a reply to files/fetch by their hashes: each a line
  // "<hash> <size>" and then its bytes. What follows a malformed part is
  // left out.
  static QHash<QString, QByteArray> filesOf(const QByteArray& body) {
    QHash<QString, QByteArray> files;
    qsizetype at = 0;
    while (at < body.size()) {
      const qsizetype end = body.indexOf('\n', at);
      const qsizetype space = end < 0 ? -1 : body.indexOf(' ', at);
      if (space < 0 || space > end) break;
      bool ok = false;
      const qint64 size = body.mid(space + 1, end - space - 1).toLongLong(&ok);
      if (!ok || size < 0 || size > body.size() - end - 1) break;
      files.insert(QString::fromLatin1(body.mid(at, space - at)), body.mid(end + 1, size));
      at = end + 1 + size;
    }
    return files;
  }

  // Brings down the files of `hashes` the service has, side by side, into
  // memory (up to kPrefetchBytes; the rest come one by one as they are
  // taken in), and notes those it does not have yet, which wait without a
  // call each. A service that does not say leaves every file to be asked
  // for by itself.
  void prefetch(const QSet<QString>& hashes, QHash<QString, QByteArray>& fetched, QSet<QString>& absent) const {
    std::vector<QString> wanted;
    for (const QString& h : hashes)
      if (isHash(h) && !fetched.contains(h) && !absent.contains(h)) wanted.push_back(h);
    std::vector<QString> present;
    for (std::size_t at = 0; at < wanted.size(); at += static_cast<std::size_t>(kAskBatch)) {
      QJsonArray ask;
      const std::size_t end = std::min(wanted.size(), at + static_cast<std::size_t>(kAskBatch));
      for (std::size_t i = at; i < end; ++i) ask.append(wanted[i]);
      const SyncAnswer a = client_.json("POST", projectPath() + "/files/ask", QJsonObject{{"hashes", ask}});
      if (a.status != 200) return;
      QSet<QString> missing;
      for (const QJsonValue& h : a.object().value(QStringLiteral("missing")).toArray()) missing.insert(h.toString());
      for (std::size_t i = at; i < end; ++i) {
        if (missing.contains(wanted[i])) absent.insert(wanted[i]);
        else present.push_back(wanted[i]);
      }
    }
    // A group of files comes down in one call; a file the call leaves out
    // (a large one, or all of them from a service without such calls) comes
    // in a call of its own.
    std::vector<QByteArray> bodies(present.size());
    const std::size_t groups = (present.size() + kFetchedTogether - 1) / kFetchedTogether;
    std::atomic<std::size_t> next{0};
    std::atomic<qint64> held{0};
    std::atomic<bool> together{true};
    const auto work = [&] {
      for (std::size_t g = next++; g < groups; g = next++) {
        const std::size_t from = g * kFetchedTogether;
        const std::size_t to = std::min(present.size(), from + kFetchedTogether);
        if (held >= kPrefetchBytes) continue;
        if (together) {
          QJsonArray ask;
          for (std::size_t i = from; i < to; ++i) ask.append(present[i]);
          const SyncAnswer a = client_.call("POST", projectPath() + "/files/fetch",
                                            QJsonDocument(QJsonObject{{"hashes", ask}}).toJson(QJsonDocument::Compact),
                                            "application/json", kFileTimeout);
          if (a.status == 404 || a.status == 405) together = false;
          const QHash<QString, QByteArray> files = a.status == 200 ? filesOf(a.body) : QHash<QString, QByteArray>();
          for (std::size_t i = from; i < to; ++i) {
            const QByteArray bytes = files.value(present[i]);
            if (bytes.isNull() || sha256Hex(bytes) != present[i]) continue;
            held += bytes.size();
            bodies[i] = bytes;
          }
        }
        for (std::size_t i = from; i < to; ++i) {
          if (!bodies[i].isNull() || held >= kPrefetchBytes) continue;
          const SyncAnswer a = client_.call("GET", projectPath() + "/files/" + present[i], {}, {}, kFileTimeout);
          if (a.status != 200 || sha256Hex(a.body) != present[i]) continue;
          held += a.body.size();
          bodies[i] = a.body;
        }
      }
    };
    std::vector<std::thread> workers;
    for (std::size_t w = 1; w < std::min<std::size_t>(kFileWorkers, groups); ++w) workers.emplace_back(work);
    work();
    for (std::thread& t : workers) t.join();
    for (std::size_t i = 0; i < present.size(); ++i)
      if (!bodies[i].isNull()) fetched.insert(present[i], bodies[i]);
  }

  // Another board's change of a kesp; the journal then notes which board
  // changed the kesp last, and when, in the service's order.
  void apply(const QJsonObject& change) {
    takeIn(change);
    const QString uid = change.value(QStringLiteral("kesp")).toString();
    const QString op = change.value(QStringLiteral("op")).toString();
    // The service's removal of a comment is no board's change of the kesp.
    if (op == QLatin1String("delete") || op == QLatin1String("uncomment")) return;
    if (stagedUids_.contains(uid)) {
      // A new kesp waiting to be saved with others: its journal entry is
      // made then, with this note.
      for (Staged& s : staged_)
        if (s.uid == uid)
          noteWriter(s.writers, change.value(QStringLiteral("data")).toObject(),
                     static_cast<qint64>(change.value(QStringLiteral("seq")).toDouble()));
      return;
    }
    QJsonObject b = journal_.base.value(uid).toObject();
    if (b.isEmpty() || b.value(QStringLiteral("d")).toBool()) return;
    QJsonObject writers = b.value(QStringLiteral("w")).toObject();
    noteWriter(writers, change.value(QStringLiteral("data")).toObject(),
               static_cast<qint64>(change.value(QStringLiteral("seq")).toDouble()));
    b.insert(QStringLiteral("w"), writers);
    journal_.base.insert(uid, b);
  }

  static void noteWriter(QJsonObject& writers, const QJsonObject& data, qint64 seq) {
    const QString origin = data.value(QStringLiteral("origin")).toString();
    writers.insert(origin, std::max<qint64>(seq, static_cast<qint64>(writers.value(origin).toDouble())));
  }

  // Whether a delete (change `seq`, `data`) takes the kesp: not when a board
  // other than the deleting one changed it after what the deleting board had
  // seen, be that change before the delete in the service's order or after
  // it. The edit keeps the kesp, in either order. `own`: this board's last
  // change of it.
  static bool deleteStands(const QJsonObject& writers, qint64 own, qint64 seq, const QJsonObject& data) {
    const QJsonValue seenValue = data.value(QStringLiteral("seen"));
    const qint64 seen = seenValue.isDouble() ? std::min<qint64>(seq, static_cast<qint64>(seenValue.toDouble())) : seq;
    if (own > seen) return false;
    const QString deleter = data.value(QStringLiteral("origin")).toString();
    for (auto it = writers.begin(); it != writers.end(); ++it)
      if (it.key() != deleter && static_cast<qint64>(it.value().toDouble()) > seen) return false;
    return true;
  }

  void takeIn(const QJsonObject& change) {
    const QString uid = change.value(QStringLiteral("kesp")).toString();
    const QString op = change.value(QStringLiteral("op")).toString();
    const qint64 seq = static_cast<qint64>(change.value(QStringLiteral("seq")).toDouble());
    const QJsonObject data = change.value(QStringLiteral("data")).toObject();
    const QString author = change.value(QStringLiteral("author")).toString();
    // New kesps wait to be saved together until a change needs what is
    // saved (or the page ends).
    if (op != QLatin1String("create") || stagedUids_.contains(uid) || storing(uid)) storeStaged();
    const std::optional<qint64> number = numberOf(uid);
    const qint64 given = static_cast<qint64>(change.value(QStringLiteral("number")).toDouble());
    if (op == QLatin1String("delete")) return removed(uid, number, seq, data);
    if (op == QLatin1String("uncomment")) {
      if (number) uncomment(uid, *number, data.value(QStringLiteral("comment")).toObject());
      return;
    }
    if (op == QLatin1String("create") && !number) {
      stage(uid, data.value(QStringLiteral("record")).toObject(), given);
      if (stagedBytes_ >= kPrefetchBytes) storeStaged();
      return;
    }
    if (!number) {
      // A change after a delete brings the kesp back as the service has it
      // (at the end of the pull, and until the service gave it).
      if (journal_.base.value(uid).toObject().value(QStringLiteral("d")).toBool() && !journal_.settle.contains(uid))
        journal_.settle.insert(uid, QString());
      return;  // otherwise a kesp this member may not see
    }
    QJsonObject fields;
    if (op == QLatin1String("create")) {
      const QJsonObject record = data.value(QStringLiteral("record")).toObject();
      for (auto it = record.begin(); it != record.end(); ++it)
        if (!localOnlyKey(it.key())) fields.insert(it.key(), QJsonObject{{QStringLiteral("value"), it.value()}});
      for (const QJsonValue& c : record.value(QStringLiteral("comments")).toArray()) addComment(uid, *number, c.toObject());
    } else if (op == QLatin1String("edit")) {
      fields = data.value(QStringLiteral("fields")).toObject();
    } else if (op == QLatin1String("comment")) {
      return addComment(uid, *number, data.value(QStringLiteral("comment")).toObject());
    } else {
      return;
    }
    edit(uid, *number, seq, author, fields);
  }

  // Another board deleted the kesp, or moved it out of the project.
  void removed(const QString& uid, const std::optional<qint64>& number, qint64 seq, const QJsonObject& data) {
    // A change of it made here or on a third board that the deleting board
    // had not seen (taken by the service before or after the delete, or
    // still to go up) keeps it for everyone.
    const QJsonObject b = journal_.base.value(uid).toObject();
    if (!deleteStands(b.value(QStringLiteral("w")).toObject(), static_cast<qint64>(b.value(QStringLiteral("a")).toDouble()),
                      seq, data))
      return;
    for (const QJsonValue& v : journal_.outbox)
      if (v.toObject().value(QStringLiteral("kesp")).toString() == uid) return;
    if (number) return removeHere(uid, *number);
    if (journal_.base.contains(uid))
      journal_.base.insert(uid, tombstone(static_cast<qint64>(journal_.base.value(uid).toObject().value(QStringLiteral("n")).toDouble())));
  }

  QString dirOf(const QJsonObject& record) const {
    return BoardKesps::isClosedStatus(record.value(QStringLiteral("status")).toString()) ? QStringLiteral("done")
                                                                                         : QStringLiteral("inbox");
  }

  // A kesp new here, under `wanted` (its number in the service's project)
  // when that number is free here, else under one set aside for this board.
  void create(const QString& uid, const QJsonObject& arrived, qint64 wanted) {
    storeStaged();
    stage(uid, arrived, wanted);
    storeStaged();
  }

  // A new kesp made ready to save: its number taken, its record and files
  // in memory. storeStaged saves it.
  struct Staged {
    struct File {
      QString path;  // where it goes
      QByteArray bytes;
    };
    QString uid;
    qint64 number = 0;
    qint64 wanted = 0;
    QJsonObject record;
    QJsonObject arrived;
    QList<File> files;
    QStringList written;  // the files' paths as the record names them
    qint64 bytes = 0;
    QJsonObject writers;  // which board changed it last, as the journal keeps it
  };

  void stage(const QString& uid, const QJsonObject& arrived, qint64 wanted) {
    auto number = board_.kesps.reserveNumber(project_, std::max<qint64>(0, wanted));
    if (!number) {
      state_.error = number.error().message;
      return;
    }
    Staged s;
    s.uid = uid;
    s.number = *number;
    s.wanted = wanted;
    s.arrived = arrived;
    // A new kesp's files start in the inbox; a closed kesp's record takes
    // them to done when it is written.
    const QString dir = QStringLiteral("inbox");
    staging_ = &s;
    QJsonObject record = local(arrived, uid, *number, dir, &s.written).toObject();
    staging_ = nullptr;
    for (const QString& key : record.keys())
      if (localOnlyKey(key) && key != QLatin1String("comments")) record.remove(key);
    record.insert(QStringLiteral("id"), *number);
    record.insert(QStringLiteral("syncId"), uid);
    record.insert(QStringLiteral("syncOf"), cloud_);
    record.insert(QStringLiteral("updated"), boardfiles::nowText());
    if (!record.value(QStringLiteral("comments")).isArray()) record.insert(QStringLiteral("comments"), QJsonArray());
    s.record = record;
    stagedBytes_ += s.bytes;
    stagedUids_.insert(uid);
    staged_.push_back(std::move(s));
  }

  // Saves the new kesps made ready, and those still being saved, and notes
  // them in the journal.
  void storeStaged() {
    startStoring();
    finishStoring();
  }

  // New kesps saved while the next page's kesps are made ready.
  struct Storing {
    std::vector<Staged> staged;
    QSet<QString> uids;
    std::vector<Result<qint64>> stored;
    std::thread saving;
  };

  // Starts saving the new kesps made ready (after those still being saved):
  // finishStoring waits for them and notes them in the journal.
  void startStoring() {
    finishStoring();
    if (staged_.empty()) return;
    storing_ = std::make_unique<Storing>();
    storing_->staged = std::move(staged_);
    storing_->uids = std::move(stagedUids_);
    staged_.clear();
    stagedUids_.clear();
    stagedBytes_ = 0;
    storing_->saving = std::thread([this, job = storing_.get()] { job->stored = saveStaged(job->staged); });
  }

  // Whether kesp `uid` is being saved now.
  bool storing(const QString& uid) const { return storing_ && storing_->uids.contains(uid); }

  void finishStoring() {
    if (!storing_) return;
    storing_->saving.join();
    const std::unique_ptr<Storing> job = std::move(storing_);
    for (std::size_t i = 0; i < job->staged.size(); ++i) {
      const Staged& s = job->staged[i];
      const Result<qint64>& stored = job->stored[i];
      if (!stored) {
        board_.kesps.discardNewMedia(project_, s.number, s.written);
        for (const QString& path : s.written) hashes_.remove(path);
        state_.error = stored.error().message;
        continue;
      }
      QJsonObject fields;
      QJsonArray keys;
      for (auto it = s.arrived.begin(); it != s.arrived.end(); ++it)
        if (!localOnlyKey(it.key())) fields.insert(it.key(), hashOf(it.value()));
      for (const QJsonValue& c : s.arrived.value(QStringLiteral("comments")).toArray()) keys.append(commentKey(c.toObject()));
      // Stamped as written: the next look passes over it unless it changed here since.
      QJsonObject b{{QStringLiteral("n"), *stored}, {QStringLiteral("f"), fields}, {QStringLiteral("c"), keys},
                    {QStringLiteral("s"), QJsonObject()}, {QStringLiteral("k"), s.wanted},
                    {QStringLiteral("u"), s.record.value(QStringLiteral("updated"))}};
      for (auto it = s.record.begin(); it != s.record.end(); ++it)
        if (itemsKey(it.key())) noteItems(b, it.key(), it.value());
      if (!s.writers.isEmpty()) b.insert(QStringLiteral("w"), s.writers);
      journal_.base.insert(s.uid, b);
      bySyncId_.insert(s.uid, *stored);
    }
  }

  // Saves new kesps, a group at a time: each kesp's files and record are
  // put in place together, the files of the whole group reach the disk in
  // one flush, and groups are saved side by side. Touches nothing of the
  // round but the kesps' store (the round goes on meanwhile).
  std::vector<Result<qint64>> saveStaged(const std::vector<Staged>& staged) {
    std::vector<Result<qint64>> stored(staged.size(), Result<qint64>(qint64(0)));
    const std::size_t groups = (staged.size() + kSavedTogether - 1) / kSavedTogether;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      // What these saves change is taken in from the service.
      const BoardSync::OwnChanges own;
      for (std::size_t g = next++; g < groups; g = next++) {
        const std::size_t from = g * kSavedTogether;
        const std::size_t to = std::min(staged.size(), from + kSavedTogether);
        std::vector<platform::AtomicWriteBatch> batches(to - from);
        std::vector<BoardKesps::NewKesp> kesps;
        std::vector<std::size_t> which;
        for (std::size_t i = from; i < to; ++i) {
          const Staged& s = staged[i];
          platform::AtomicWriteBatch& batch = batches[i - from];
          QString why;
          bool added = true;
          for (const Staged::File& f : s.files) added = added && batch.add(f.path, f.bytes, &why, kBoardFileMode);
          if (!added) {
            stored[i] = serverFailure(why);
            continue;
          }
          kesps.push_back({s.record, &batch, s.written});
          which.push_back(i);
        }
        std::vector<Result<qint64>> saved = board_.kesps.insertKesps(project_, kesps);
        for (std::size_t j = 0; j < which.size(); ++j) stored[which[j]] = std::move(saved[j]);
        faultPoint("sync-pull:group-stored");
      }
    };
    std::vector<std::thread> workers;
    for (std::size_t w = 1; w < std::min<std::size_t>(kSaveWorkers, groups); ++w) workers.emplace_back(work);
    work();
    for (std::thread& t : workers) t.join();
    return stored;
  }

  // Whether activity entry `entry` is the comment the service took out:
  // written at its time, by its writer when the removal names one.
  static bool saidAs(const QJsonObject& entry, const QJsonObject& which) {
    const QJsonValue time = which.value(QStringLiteral("time"));
    if (!time.isString() || entry.value(QStringLiteral("time")) != time) return false;
    const QJsonValue by = which.value(QStringLiteral("by")).toObject().value(QStringLiteral("id"));
    return by.isUndefined() || entry.value(QStringLiteral("by")).toObject().value(QStringLiteral("id")) == by;
  }

  // The paths of this board's media files named anywhere in `v`.
  static void mediaIn(const QJsonValue& v, QStringList& paths) {
    if (v.isString() && mediaPath().match(v.toString()).hasMatch()) paths.append(v.toString());
    if (v.isArray())
      for (const QJsonValue& e : v.toArray()) mediaIn(e, paths);
    if (v.isObject())
      for (const QJsonValue& e : v.toObject()) mediaIn(e, paths);
  }

  // The service took out a comment of an account that went: it leaves the
  // kesp here, with the pictures only it named.
  void uncomment(const QString& uid, qint64 number, const QJsonObject& which) {
    QSet<QString> gone;
    board_.kesps.changeKesp(project_, number, QStringLiteral("synced"), [&](KespChange& c) {
      QJsonArray comments;
      QJsonArray removed;
      for (const QJsonValue& v : c.record.value(QStringLiteral("comments")).toArray()) {
        if (!saidAs(v.toObject(), which)) {
          comments.append(v);
          continue;
        }
        removed.append(v);
        gone.insert(commentKey(v.toObject()));
      }
      if (removed.isEmpty()) {
        c.keepUnchanged();
        return std::optional<BoardError>();
      }
      c.record.insert(QStringLiteral("comments"), comments);
      QStringList named;
      QStringList pictures;
      mediaIn(c.record, named);
      mediaIn(removed, pictures);
      for (const QString& path : std::as_const(pictures))
        if (!named.contains(path)) c.removeMediaAfterwards(path);
      return std::optional<BoardError>();
    });
    if (gone.isEmpty()) return;
    QJsonObject b = journal_.base.value(uid).toObject();
    QJsonArray keys;
    for (const QJsonValue& key : b.value(QStringLiteral("c")).toArray())
      if (!gone.contains(key.toString())) keys.append(key);
    b.insert(QStringLiteral("c"), keys);
    journal_.base.insert(uid, b);
    forgetStamp(uid);
  }

  void addComment(const QString& uid, qint64 number, const QJsonObject& arrived) {
    const QString key = commentKey(arrived);
    QJsonObject b = journal_.base.value(uid).toObject();
    QJsonArray keys = b.value(QStringLiteral("c")).toArray();
    if (!keys.contains(key)) keys.append(key);
    b.insert(QStringLiteral("c"), keys);
    journal_.base.insert(uid, b);
    const auto current = board_.kesps.kesp(project_, number);
    if (!current) return;
    for (const QJsonValue& c : current->value(QStringLiteral("comments")).toArray())
      if (commentKey(c.toObject()) == key) return;  // here already
    const QJsonObject entry = local(arrived, uid, number, dirOf(*current), nullptr).toObject();
    board_.kesps.changeKesp(project_, number, QStringLiteral("synced"), [&](KespChange& c) {
      QJsonArray comments = c.record.value(QStringLiteral("comments")).toArray();
      for (const QJsonValue& e : comments)
        if (commentKey(e.toObject()) == key) {
          c.keepUnchanged();
          return std::optional<BoardError>();
        }
      // In time order among the entries already there.
      const QString time = entry.value(QStringLiteral("time")).toString();
      qsizetype at = comments.size();
      while (at > 0 && comments.at(at - 1).toObject().value(QStringLiteral("time")).toString() > time) --at;
      comments.insert(at, entry);
      c.record.insert(QStringLiteral("comments"), comments);
      return std::optional<BoardError>();
    });
    forgetStamp(uid);
  }

  // The kesp is compared in full at the next round: a local edit made
  // between this board's look and the change it took stays a change.
  void forgetStamp(const QString& uid) {
    QJsonObject b = journal_.base.value(uid).toObject();
    b.remove(QStringLiteral("u"));
    journal_.base.insert(uid, b);
  }

  void edit(const QString& uid, qint64 number, qint64 seq, const QString& author, const QJsonObject& fields) {
    const auto current = board_.kesps.kesp(project_, number);
    if (!current) return;
    QJsonObject b = journal_.base.value(uid).toObject();
    QJsonObject known = b.value(QStringLiteral("f")).toObject();
    const QJsonObject seqs = b.value(QStringLiteral("s")).toObject();
    const QString dir = dirOf(*current);
    QJsonObject take;   // field → value this board takes
    QJsonArray kept;    // activity entries for values that lose
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      const QString key = it.key();
      if (localOnlyKey(key)) continue;
      const QJsonObject f = it.value().toObject();
      const QJsonValue incoming = f.value(QStringLiteral("value"));
      const QString incomingHash = hashOf(incoming.isUndefined() ? QJsonValue() : incoming);
      const QJsonValue mine = current->value(key);
      const QString mineHash = hashOf(mine.isUndefined() ? QJsonValue() : mine);
      // A field the kesp never had counts as one without a value.
      const QString knownHash = known.contains(key) ? known.value(key).toString() : hashOf(QJsonValue());
      const bool mineUnsent = mineHash != knownHash;
      const bool mineLater = static_cast<qint64>(seqs.value(key).toDouble()) > seq;
      known.insert(key, mineLater ? known.value(key) : QJsonValue(incomingHash));
      const bool concurrent = f.contains(QStringLiteral("was")) && f.value(QStringLiteral("was")).toString() != knownHash;
      if (itemsKey(key) && (mine.isArray() || mine.isUndefined()) &&
          (incoming.isArray() || incoming.isNull() || incoming.isUndefined())) {
        // Items removed here or elsewhere stay removed. Another board that
        // changed the list without what this board had added: the two lists
        // go together, each item once; what this board then has that the
        // service lacks goes up with its next look.
        const QSet<QString> removed = noteRemoved(b, key, mine, f.value(QStringLiteral("removed")));
        if (mineHash == incomingHash && !itemKeys(mine).intersects(removed)) continue;
        QJsonArray theirs;
        for (const QJsonValue& item : incoming.toArray())
          if (!removed.contains(itemKey(item))) theirs.append(local(item, uid, number, dir, nullptr));
        const QJsonArray now = mineUnsent || mineLater || concurrent ? mergeItems(mine.toArray(), theirs, removed) : theirs;
        // A list left without items is no list, as a removal leaves it.
        const QJsonValue value = now.isEmpty() && !(incoming.isArray() && incoming.toArray().isEmpty()) ? QJsonValue() : QJsonValue(now);
        if (hashOf(value) != mineHash) take.insert(key, value);
        noteItems(b, key, value);
        continue;
      }
      if (mineHash == incomingHash) continue;
      if (mineUnsent || mineLater) {
        // This board's value came later in the service's order and wins.
        if (wordsKey(key) && !incoming.isNull() && !incoming.isUndefined())
          kept.append(keptEntry(member(author), key, textOf(incoming)));
        continue;
      }
      const QJsonValue was = f.value(QStringLiteral("was"));
      if (wordsKey(key) && was.isString() && was.toString() != mineHash && !mine.isUndefined() && !mine.isNull())
        kept.append(keptEntry(board_.store.you(), key, textOf(mine)));
      take.insert(key, local(incoming, uid, number, dir, nullptr));
    }
    b.insert(QStringLiteral("f"), known);
    journal_.base.insert(uid, b);
    if (take.isEmpty() && kept.isEmpty()) return;
    board_.kesps.changeKesp(project_, number, QStringLiteral("synced"), [&](KespChange& c) {
      for (auto it = take.begin(); it != take.end(); ++it) {
        if (it.value().isNull() || it.value().isUndefined())
          c.record.remove(it.key());
        else
          c.record.insert(it.key(), it.value());
      }
      for (const QJsonValue& e : kept) c.addActivity(e.toObject());
      return std::optional<BoardError>();
    });
    forgetStamp(uid);
  }

  // Who a member of the project is, by their account id at the service:
  // their name as the project's member list gives it, read once a round
  // when needed.
  QJsonObject member(const QString& id) {
    if (!membersRead_) {
      membersRead_ = true;
      const SyncAnswer a = client_.json("GET", projectPath());
      for (const QJsonValue& m : a.object().value(QStringLiteral("members")).toArray()) {
        const QJsonObject o = m.toObject();
        const QString name = o.value(QStringLiteral("name")).toString();
        if (!name.isEmpty()) names_.insert(o.value(QStringLiteral("id")).toString(), name);
      }
    }
    // A person who left the project is named as no one's account.
    return QJsonObject{{QStringLiteral("name"), names_.value(id, kAnotherMember)}};
  }

  static QJsonObject keptEntry(const QJsonObject& by, const QString& key, const QString& value) {
    QJsonObject entry = routes::activity(by, value, QStringLiteral("%1 replaced by a later edit").arg(key));
    entry.insert(QStringLiteral("syncKept"), true);
    return entry;
  }

  // Files that could not come down before: tried again.
  void fetchWaiting() {
    if (journal_.downloads.isEmpty()) return;
    // Those the service has come down side by side; those it does not have
    // yet wait without a call each.
    QSet<QString> hashes;
    for (const QJsonValue& v : journal_.downloads) hashes.insert(v.toObject().value(QStringLiteral("hash")).toString());
    prefetch(hashes, fetched_, absent_);
    // The files are saved together, a batch at a time, in one flush.
    Staged batch;
    std::vector<QJsonObject> inBatch;
    QSet<QString> placed;
    QJsonArray left;
    const auto save = [&] {
      platform::AtomicWriteBatch files;
      bool ok = true;
      for (const Staged::File& f : batch.files) ok = ok && files.add(f.path, f.bytes, nullptr, kBoardFileMode, false);
      if (!ok || !files.commit()) {
        // What did not reach its place is asked for again next round.
        for (const QJsonObject& d : inBatch) {
          const QString path = d.value(QStringLiteral("path")).toString();
          hashes_.remove(path);
          if (hashHere(path) != d.value(QStringLiteral("hash")).toString()) left.append(d);
        }
      }
      batch = Staged();
      inBatch.clear();
    };
    for (const QJsonValue& v : journal_.downloads) {
      const QJsonObject d = v.toObject();
      QString path = d.value(QStringLiteral("path")).toString();
      // The kesp may have moved between inbox and done since.
      const QString other = path.contains(QStringLiteral("/inbox/"))
                                ? QString(path).replace(QStringLiteral("/inbox/"), QStringLiteral("/done/"))
                                : QString(path).replace(QStringLiteral("/done/"), QStringLiteral("/inbox/"));
      if (const auto n = numberOf(d.value(QStringLiteral("kesp")).toString())) {
        if (const auto r = board_.kesps.kesp(project_, *n); r && dirOf(*r) == QLatin1String("done") && path.contains(QStringLiteral("/inbox/")))
          path = other;
        else if (r && dirOf(*r) == QLatin1String("inbox") && path.contains(QStringLiteral("/done/")))
          path = other;
      }
      const QString hash = d.value(QStringLiteral("hash")).toString();
      if (placed.contains(path) && hashes_.value(path) == hash) continue;  // listed twice
      const qsizetype files = batch.files.size();
      staging_ = &batch;
      const bool fetched = fetch(hash, path);
      staging_ = nullptr;
      if (fetched) {
        if (batch.files.size() > files) {
          inBatch.push_back(QJsonObject{{QStringLiteral("hash"), hash}, {QStringLiteral("path"), path},
                                        {QStringLiteral("kesp"), d.value(QStringLiteral("kesp"))}});
          placed.insert(path);
          if (batch.bytes >= kPrefetchBytes) save();
        }
        continue;
      }
      const QString here = hashHere(path);
      if (!here.isEmpty() && here != hash) {
        // Another file took the place meanwhile: this one would show as it.
        boardLog(QStringLiteral("sync: %1 of %2 holds another file; not fetched").arg(path, project_.id()));
        continue;
      }
      left.append(d);
    }
    save();
    fetched_.clear();
    absent_.clear();
    journal_.downloads = left;
  }

  Board& board_;
  ProjectState& project_;
  const SyncClient& client_;
  const QString cloud_;
  BoardSync::State& state_;
  const std::function<void(const BoardSync::State&)> progress_;
  Journal journal_;
  bool scanned_ = false;
  QHash<QString, qint64> bySyncId_;
  QHash<QString, QString> hashes_;   // path → hash of the file there ("" none), read this round
  QHash<QString, QString> claimed_;  // path → hash of the file meant to be there
  bool claimsRead_ = false;          // the waiting downloads' places are in claimed_
  bool membersRead_ = false;
  QHash<QString, QString> names_;  // account id → the member's name
  QHash<QString, QByteArray> fetched_;  // hash → bytes brought down ahead, this page
  QSet<QString> absent_;                // hashes the service does not have yet, this page
  std::vector<Staged> staged_;          // new kesps to save together
  std::unique_ptr<Storing> storing_;    // new kesps being saved meanwhile
  QSet<QString> stagedUids_;
  qint64 stagedBytes_ = 0;
  Staged* staging_ = nullptr;           // the kesp whose files fetch() keeps for its save
};

}  // namespace

bool syncRound(Board& board, ProjectState& project, const SyncClient& client, const QString& cloud,
               BoardSync::State& state, bool look, const std::function<void(const BoardSync::State&)>& progress) {
  return Round(board, project, client, cloud, state, progress).run(look);
}

bool syncNumbers(Board& board, ProjectState& project, const SyncClient& client, const QString& cloud,
                 BoardSync::State& state) {
  return Round(board, project, client, cloud, state).numbers();
}
