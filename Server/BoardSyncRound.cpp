// One round of one shared project: what changed here goes up, what others
// changed comes down.

#include "BoardSyncRound.h"

#include "BoardFault.h"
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
#include <QSet>
#include <QUrl>
#include <QUuid>

namespace {

using namespace std::chrono_literals;

constexpr qsizetype kPushBatch = 500;
constexpr qsizetype kAskBatch = 1000;
constexpr int kPullPages = 200;  // a round pulls at most this many pages; the next goes on
// A picture or clip of the largest size the service keeps, over a slow line.
constexpr auto kFileTimeout = 120s;
const QString kFilePrefix = QStringLiteral("sync-file:");

// Keys that are the board's own and never travel as fields.
bool localOnlyKey(const QString& key) {
  return key == QLatin1String("id") || key == QLatin1String("updated") || key == QLatin1String("comments") ||
         key == QLatin1String("keepLocal") || key == QLatin1String("syncId");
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

// A value with every file of a kesp written the same however the kesp is
// numbered, filed or carried, so that two boards hash it alike.
QJsonValue normalized(const QJsonValue& v) {
  if (v.isString()) {
    const QString s = v.toString();
    if (s.startsWith(kFilePrefix)) return QStringLiteral("file:") + s.section(QLatin1Char(':'), 2);
    const auto m = mediaPath().match(s);
    return m.hasMatch() ? QJsonValue(QStringLiteral("file:") + m.captured(3)) : v;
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
  QJsonObject base;       // kesp uid → {n, u, f: {field: hash}, s: {field: seq}, c: [entry keys]}
  QJsonArray outbox;      // [{id, kesp, op, data}] not yet acknowledged
  QJsonArray uploads;     // [{hash, path}] not yet with the service
  QJsonArray downloads;   // [{hash, path, kesp}] not yet here

  static Journal open(const QString& notesDir, const QString& cloud) {
    Journal j;
    j.file = notesDir + QStringLiteral("/sync.json");
    QString why;
    j.data = boardfiles::readJsonObject(j.file, &why).value_or(QJsonObject());
    j.written = QJsonDocument(j.data).toJson(QJsonDocument::Compact);
    // Another project of the service starts afresh.
    j.fresh = j.data.value(QStringLiteral("cloud")).toString() != cloud;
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
    return j;
  }

  QString save() {
    data.insert(QStringLiteral("cursor"), cursor);
    data.insert(QStringLiteral("base"), base);
    data.insert(QStringLiteral("outbox"), outbox);
    data.insert(QStringLiteral("uploads"), uploads);
    data.insert(QStringLiteral("downloads"), downloads);
    // Most rounds change nothing: then nothing is written or flushed.
    const QByteArray bytes = QJsonDocument(data).toJson(QJsonDocument::Compact);
    if (bytes == written) return {};
    QString why;
    if (!platform::writeFileAtomically(file, bytes, &why, 0600))
      return QStringLiteral("could not write %1: %2").arg(file, why);
    written = bytes;
    return {};
  }
  QByteArray written;  // what the file holds
  bool fresh = false;  // begun now: every kesp is still to be looked at
};

// One round of one project.
class Round {
 public:
  Round(Board& board, ProjectState& project, const SyncClient& client, const QString& cloud, BoardSync::State& state)
      : board_(board), project_(project), client_(client), cloud_(cloud), state_(state),
        journal_(Journal::open(project.notesDir(), cloud)) {}

  // `look`: whether to look through the kesps for local changes. True when
  // the kesps were looked at and what was found is kept for sending.
  bool run(bool look) {
    look = look || journal_.fresh;
    if (look) queueLocalChanges();
    if (!save()) return false;
    if (upload() && push() && pull()) fetchWaiting();
    finish();
    return look;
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
  }

  // A failed call: true when the round may go on.
  bool failed(const SyncAnswer& a) {
    if (a.status == 0) {
      state_.online = false;
      state_.error.clear();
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

  void queueLocalChanges() {
    QHash<qint64, QString> uidOf;
    for (auto it = journal_.base.begin(); it != journal_.base.end(); ++it)
      uidOf.insert(static_cast<qint64>(it.value().toObject().value(QStringLiteral("n")).toDouble()), it.key());
    for (const BNote& note : board_.kesps.notes(project_)) {
      const QString known = uidOf.value(note.id);
      const QJsonObject before = journal_.base.value(known).toObject();
      if (!known.isEmpty() && note.updated && before.value(QStringLiteral("u")).toString() == *note.updated) continue;
      const auto record = board_.kesps.kesp(project_, note.id);
      if (!record || keptLocal(*record)) continue;
      QString uid = known;
      if (uid.isEmpty()) uid = record->value(QStringLiteral("syncId")).toString();
      if (uid.isEmpty()) uid = journal_.device + QLatin1Char('-') + QString::number(note.id);
      journal_.base.insert(uid, queueKesp(uid, *record, journal_.base.value(uid).toObject()));
    }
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
      if (fresh) {
        sent.insert(key, portable(value));
      } else if (was != hash) {
        changed.insert(key, QJsonObject{{QStringLiteral("value"), value.isUndefined() ? QJsonValue() : portable(value)},
                                        {QStringLiteral("was"), was}});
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
    QJsonArray left;
    QSet<QString> asked;
    for (qsizetype at = 0; at < journal_.uploads.size(); at += kAskBatch) {
      QJsonArray hashes;
      for (qsizetype i = at; i < std::min(at + kAskBatch, journal_.uploads.size()); ++i) {
        const QString h = journal_.uploads.at(i).toObject().value(QStringLiteral("hash")).toString();
        if (!asked.contains(h)) hashes.append(h);
        asked.insert(h);
      }
      const SyncAnswer a = client_.json("POST", projectPath() + "/files/ask", QJsonObject{{"hashes", hashes}});
      if (a.status != 200) {
        failed(a);
        return false;
      }
      QSet<QString> missing;
      for (const QJsonValue& h : a.object().value(QStringLiteral("missing")).toArray()) missing.insert(h.toString());
      for (qsizetype i = at; i < std::min(at + kAskBatch, journal_.uploads.size()); ++i) {
        const QJsonObject u = journal_.uploads.at(i).toObject();
        const QString hash = u.value(QStringLiteral("hash")).toString();
        if (!missing.contains(hash)) continue;
        missing.remove(hash);
        const QByteArray bytes = readUpload(u.value(QStringLiteral("path")).toString());
        if (bytes.isEmpty() || sha256Hex(bytes) != hash) continue;  // the file is gone or changed: nothing to send
        const SyncAnswer put = client_.call("PUT", projectPath() + "/files/" + hash, bytes, "application/octet-stream",
                                            kFileTimeout);
        if (put.status == 200) continue;
        if (put.status == 0) {
          failed(put);
          return false;
        }
        const QString code = put.object().value(QStringLiteral("code")).toString();
        if (put.status == 507) {
          // No room: the file waits and the kesp's words go on.
          state_.code = code.isEmpty() ? QStringLiteral("account_files_full") : code;
          ++state_.filesWaiting;
          left.append(u);
          continue;
        }
        state_.error = put.message();
        left.append(u);
      }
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

  // --- push ----------------------------------------------------------------

  bool push() {
    // The service refuses a push whole when it refuses one change of it:
    // then the changes go one by one, so that only that one stays behind.
    qsizetype size = kPushBatch;
    QString refused;
    while (!journal_.outbox.isEmpty()) {
      QJsonArray batch;
      for (qsizetype i = 0; i < std::min(size, journal_.outbox.size()); ++i) batch.append(journal_.outbox.at(i));
      const SyncAnswer a = client_.json("POST", projectPath() + "/push", QJsonObject{{"changes", batch}});
      if (a.status == 400 || a.status == 403 || a.status == 413) {
        if (batch.size() > 1) {
          size = 1;
          continue;
        }
        // The service will never take it: the change stays on this board only.
        boardLog(QStringLiteral("sync: a change of %1 refused: %2").arg(project_.id(), a.message()));
        refused = a.message();
        journal_.outbox.removeFirst();
        if (!save()) return false;
        continue;
      }
      if (a.status != 200) return failed(a);
      faultPoint("sync-push:acknowledged");
      QHash<QString, qint64> seqOf;
      for (const QJsonValue& v : a.object().value(QStringLiteral("accepted")).toArray())
        seqOf.insert(v.toObject().value(QStringLiteral("id")).toString(),
                     static_cast<qint64>(v.toObject().value(QStringLiteral("seq")).toDouble()));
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
        journal_.base.insert(uid, b);
      }
      for (qsizetype i = 0; i < batch.size(); ++i) journal_.outbox.removeFirst();
      state_.lastPush = boardfiles::nowText();
      if (!save()) return false;
    }
    state_.error = refused;
    return true;
  }

  // --- pull ----------------------------------------------------------------

  bool pull() {
    for (int page = 0; page < kPullPages; ++page) {
      const SyncAnswer a =
          client_.json("GET", projectPath() + QStringLiteral("/pull?after=%1&limit=500").arg(journal_.cursor));
      if (a.status != 200) return failed(a);
      const QJsonObject reply = a.object();
      for (const QJsonValue& v : reply.value(QStringLiteral("changes")).toArray()) {
        const QJsonObject change = v.toObject();
        const QJsonObject data = change.value(QStringLiteral("data")).toObject();
        if (data.value(QStringLiteral("origin")).toString() != journal_.device) apply(change);
      }
      journal_.cursor = std::max(journal_.cursor, static_cast<qint64>(reply.value(QStringLiteral("cursor")).toDouble()));
      state_.lastPull = boardfiles::nowText();
      if (!save()) return false;
      if (!reply.value(QStringLiteral("more")).toBool()) break;
    }
    return true;
  }

  // The local number of a kesp of the service, when this board has it.
  std::optional<qint64> numberOf(const QString& uid) {
    const QJsonValue n = journal_.base.value(uid).toObject().value(QStringLiteral("n"));
    if (n.isDouble() && board_.kesps.kesp(project_, static_cast<qint64>(n.toDouble())))
      return static_cast<qint64>(n.toDouble());
    // A kesp stored by a round that ended before its journal was written.
    if (!scanned_) {
      scanned_ = true;
      for (const BNote& note : board_.kesps.notes(project_)) {
        const auto r = board_.kesps.kesp(project_, note.id);
        if (r && r->value(QStringLiteral("syncId")).isString())
          bySyncId_.insert(r->value(QStringLiteral("syncId")).toString(), note.id);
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
      const QString suffix = s.section(QLatin1Char(':'), 2);
      const QString path = QStringLiteral("notes/%1/%2-%3").arg(dir, BoardKesps::numberName(number), suffix);
      if (!mediaPath().match(path).hasMatch()) return QJsonValue();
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

  bool fetch(const QString& hash, const QString& path) {
    const QString file = project_.folder() + QLatin1Char('/') + path;
    if (QFile::exists(file)) return true;
    if (!QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(hash).hasMatch()) return false;
    const SyncAnswer a = client_.call("GET", projectPath() + "/files/" + hash, {}, {}, kFileTimeout);
    if (a.status != 200 || sha256Hex(a.body) != hash) return false;
    QDir().mkpath(QFileInfo(file).absolutePath());
    return platform::writeFileAtomically(file, a.body, nullptr, 0600);
  }

  void apply(const QJsonObject& change) {
    const QString uid = change.value(QStringLiteral("kesp")).toString();
    const QString op = change.value(QStringLiteral("op")).toString();
    const qint64 seq = static_cast<qint64>(change.value(QStringLiteral("seq")).toDouble());
    const QJsonObject data = change.value(QStringLiteral("data")).toObject();
    const QString author = change.value(QStringLiteral("author")).toString();
    const std::optional<qint64> number = numberOf(uid);
    if (op == QLatin1String("create") && !number) return create(uid, data.value(QStringLiteral("record")).toObject());
    if (!number) return;  // a kesp this member may not see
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

  QString dirOf(const QJsonObject& record) const {
    return BoardKesps::isClosedStatus(record.value(QStringLiteral("status")).toString()) ? QStringLiteral("done")
                                                                                         : QStringLiteral("inbox");
  }

  void create(const QString& uid, const QJsonObject& arrived) {
    auto number = board_.kesps.reserveNumber(project_);
    if (!number) {
      state_.error = number.error().message;
      return;
    }
    // A new kesp's files start in the inbox; a closed kesp's record takes
    // them to done when it is written.
    const QString dir = QStringLiteral("inbox");
    QStringList written;
    QJsonObject record = local(arrived, uid, *number, dir, &written).toObject();
    for (const QString& key : record.keys())
      if (localOnlyKey(key) && key != QLatin1String("comments")) record.remove(key);
    record.insert(QStringLiteral("id"), *number);
    record.insert(QStringLiteral("syncId"), uid);
    record.insert(QStringLiteral("updated"), boardfiles::nowText());
    if (!record.value(QStringLiteral("comments")).isArray()) record.insert(QStringLiteral("comments"), QJsonArray());
    auto stored = board_.kesps.insertKesp(project_, record, nullptr, written);
    if (!stored) {
      board_.kesps.discardNewMedia(project_, *number, written);
      state_.error = stored.error().message;
      return;
    }
    QJsonObject fields;
    QJsonArray keys;
    for (auto it = arrived.begin(); it != arrived.end(); ++it)
      if (!localOnlyKey(it.key())) fields.insert(it.key(), hashOf(it.value()));
    for (const QJsonValue& c : arrived.value(QStringLiteral("comments")).toArray()) keys.append(commentKey(c.toObject()));
    journal_.base.insert(uid, QJsonObject{{QStringLiteral("n"), *stored}, {QStringLiteral("f"), fields},
                                          {QStringLiteral("c"), keys}, {QStringLiteral("s"), QJsonObject()}});
    bySyncId_.insert(uid, *stored);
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
      if (mineHash == incomingHash) continue;
      if (mineUnsent || mineLater) {
        // This board's value came later in the service's order and wins.
        if (wordsKey(key) && !incoming.isNull() && !incoming.isUndefined())
          kept.append(keptEntry(QJsonObject{{QStringLiteral("name"), author}}, key, textOf(incoming)));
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

  static QJsonObject keptEntry(const QJsonObject& by, const QString& key, const QString& value) {
    QJsonObject entry = routes::activity(by, value, QStringLiteral("%1 replaced by a later edit").arg(key));
    entry.insert(QStringLiteral("syncKept"), true);
    return entry;
  }

  // Files that could not come down before: tried again.
  void fetchWaiting() {
    QJsonArray left;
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
      if (!fetch(d.value(QStringLiteral("hash")).toString(), path)) left.append(d);
    }
    journal_.downloads = left;
  }

  Board& board_;
  ProjectState& project_;
  const SyncClient& client_;
  const QString cloud_;
  BoardSync::State& state_;
  Journal journal_;
  bool scanned_ = false;
  QHash<QString, qint64> bySyncId_;
};

}  // namespace

bool syncRound(Board& board, ProjectState& project, const SyncClient& client, const QString& cloud,
               BoardSync::State& state, bool look) {
  return Round(board, project, client, cloud, state).run(look);
}
