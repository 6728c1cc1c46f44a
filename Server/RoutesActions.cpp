// What people and agents do to kesps: status changes, comments, edits,
// deleting, detaching a capture, approving and dismissing suggested kesps,
// moving kesps between projects, and an agent's proof of a fix. Every change
// of a kesp lands in its activity (who, when, what) and raises one event.

#include "Routes.h"

#include "BoardFault.h"
#include "BoardLog.h"
#include "BoardMedia.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

// Pictures one comment or proof may carry.
constexpr qsizetype kMaxPictures = 10;
// Counted in UTF-16 units. A longer name is cut to this length, not refused.
constexpr qsizetype kMaxAgentName = 80;

// Builds the list from BS::statuses(), so the error text of statusOf follows the status table
// without an edit here.
QString statusKeys() {
  QStringList keys;
  for (const auto& [key, label] : BS::statuses()) keys.append(key);
  return keys.join(QStringLiteral(", "));
}

// The key must match exactly, since the text is neither trimmed nor changed in case before it is
// looked up. A missing or null status is an error too, so a caller with a default of its own has
// to test for the key first, as proof does.
Result<QString> statusOf(const QJsonObject& body) {
  auto status = routes::requiredText(body, QStringLiteral("status"));
  if (!status) return status.error();
  if (!BS::names().contains(*status))
    return badRequest(QStringLiteral("status %1 is not one of %2").arg(*status, statusKeys()));
  return *status;
}

// Who acts: "you" (also when `by` is missing), "agent", or an agent that
// names itself ({"kind":"agent","name":…}).
Result<QJsonObject> actor(Board& board, const QJsonObject& body) {
  const QJsonValue by = body.value(QStringLiteral("by"));
  if (by.isUndefined() || by.isNull() || by == QJsonValue(QStringLiteral("you"))) return board.store.you();
  // The name for an agent that gives none. It also stands in when the object form has a name that
  // is missing, not a text, or blank once cleaned.
  const QJsonObject agent{{QStringLiteral("kind"), QStringLiteral("agent")}, {QStringLiteral("name"), QStringLiteral("Agent")}};
  if (by == QJsonValue(QStringLiteral("agent"))) return agent;
  if (by.isObject() && by.toObject().value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("agent"))) {
    // The order matters: simplified() first turns line breaks and tabs into single spaces, so
    // "Build\nbot" becomes "Build bot". Removing control characters first would join the words
    // into "Buildbot". What removeIf still finds are control characters that do not count as white
    // space.
    QString name = by.toObject().value(QStringLiteral("name")).toString().simplified();
    name.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    if (name.isEmpty()) return agent;
    return QJsonObject{{QStringLiteral("kind"), QStringLiteral("agent")}, {QStringLiteral("name"), name.left(kMaxAgentName)}};
  }
  return badRequest(QStringLiteral("by must be \"you\" or \"agent\""));
}

// The kesps a request is about: `ids` (a list), `id` (one number), or both.
Result<QList<qint64>> kespIds(const QJsonObject& body) {
  QList<qint64> out;
  // A null counts as not sent for either key, so a body with "ids": null and "id": 7 is about
  // KESP-7 alone.
  const bool hasIds = !body.value(QStringLiteral("ids")).isUndefined() && !body.value(QStringLiteral("ids")).isNull();
  const bool hasId = !body.value(QStringLiteral("id")).isUndefined() && !body.value(QStringLiteral("id")).isNull();
  if (!hasIds && !hasId) return badRequest(QStringLiteral("ids is missing: name the kesps by their numbers"));
  if (hasIds) {
    auto list = routes::kespNumbers(body, QStringLiteral("ids"));
    if (!list) return list.error();
    out = *list;
  }
  if (hasId) {
    auto one = routes::kespNumber(body, QStringLiteral("id"));
    if (!one) return one.error();
    out.append(*one);
  }
  // A body may name hundreds of thousands of numbers: drop repeats in one
  // pass, keeping the order they were sent in.
  QList<qint64> unique;
  // With ids [3, 5, 3] and id 5 the joined list is 3, 5, 3, 5 and the result 3, 5. Repeats must go
  // because changeEach runs once per entry: a kesp named twice would get the same comment twice,
  // and a second deletion would look for a kesp that is already gone.
  QSet<qint64> seen;
  for (qint64 n : out)
    if (!seen.contains(n)) {
      seen.insert(n);
      unique.append(n);
    }
  // Reached when ids was sent as an empty list without an id. Callers can therefore count on at
  // least one number.
  if (unique.isEmpty()) return badRequest(QStringLiteral("ids is empty: name at least one kesp"));
  return unique;
}

// Every kesp named must exist before anything changes.
std::optional<BoardError> allExist(Board& board, ProjectState& project, const QList<qint64>& ids) {
  // Handlers call this after reading the body and before their first change, because the kesps are
  // changed one after another: without it, an unknown number at the end of the list would be
  // noticed only once the earlier kesps had changed.
  for (qint64 id : ids) {
    if (!board.kesps.kesp(project, id))
      return notFound(QStringLiteral("KESP-%1 is not in project %2").arg(QString::number(id), project.id()));
  }
  return std::nullopt;
}

// Pictures sent as data URLs, decoded before anything is written.
Result<QList<DataUrl>> pictures(const QJsonObject& body, const QString& key) {
  const QJsonValue v = body.value(key);
  if (v.isUndefined() || v.isNull()) return QList<DataUrl>();
  if (!v.isArray()) return badRequest(QStringLiteral("%1 must be a list of pictures as data URLs").arg(key));
  const QJsonArray list = v.toArray();
  // Tested before the loop, so a list that is too long is refused without decoding any of its
  // pictures.
  if (list.size() > kMaxPictures) return badRequest(QStringLiteral("%1 holds more than %2 pictures").arg(key).arg(kMaxPictures));
  QList<DataUrl> out;
  for (qsizetype i = 0; i < list.size(); ++i) {
    // Errors name the exact entry, counted from 0: the second picture of "images" is "images[1]".
    const QString field = QStringLiteral("%1[%2]").arg(key).arg(i);
    if (!list.at(i).isString()) return badRequest(QStringLiteral("%1 is not a data URL").arg(field));
    auto data = decodeDataUrl(list.at(i).toString(), field);
    if (!data) return data.error();
    // The media type is known only once the data URL is decoded, so a clip sent among the pictures
    // is refused here and not earlier.
    if (!data->mediaType.startsWith(QLatin1String("image/")))
      return badRequest(QStringLiteral("%1 is not a picture (%2)").arg(field, data->mediaType));
    out.append(std::move(*data));
  }
  return out;
}

// One optional data URL whose media type begins with `kind` ("image/").
Result<std::optional<DataUrl>> oneFile(const QJsonObject& body, const QString& key, const char* kind, const char* noun) {
  auto text = routes::optionalText(body, key);
  if (!text) return text.error();
  // Two layers are opened here: *text is the optional, empty when the field is missing or null,
  // and **text is the data URL itself.
  if (!*text) return std::optional<DataUrl>();
  auto data = decodeDataUrl(**text, key);
  if (!data) return data.error();
  if (!data->mediaType.startsWith(QLatin1String(kind)))
    return badRequest(QStringLiteral("%1 is not %2 (%3)").arg(key, QLatin1String(noun), data->mediaType));
  return std::optional<DataUrl>(std::move(*data));
}

// Writes a comment's pictures next to the kesp; gives their paths.
Result<QJsonArray> writePictures(KespChange& c, const QList<DataUrl>& pics, const QString& prefix) {
  // The files are numbered from 1 after the prefix: two pictures under "comment3" are written as
  // "comment3-1" and "comment3-2". The paths keep the order of the pictures, and the first write
  // that fails ends the run with its error.
  QJsonArray paths;
  for (qsizetype i = 0; i < pics.size(); ++i) {
    auto path = c.writeMedia(prefix + QLatin1Char('-') + QString::number(i + 1), pics.at(i));
    if (!path) return path.error();
    paths.append(*path);
  }
  return paths;
}

// A kesp without activity has no "comments" list, which reads as an empty array and counts 0.
// Callers add 1 to name files after the entry they are about to add, so the count has to be taken
// before addActivity.
qsizetype activityCount(const KespChange& c) { return c.record.value(QStringLiteral("comments")).toArray().size(); }

QString priorityWord(qint64 p) {
  // The empty word at index 0 lets the priority serve as the index: 1 gives "urgent" and 4 gives
  // "low". The range test keeps other numbers from reading outside the array.
  static const char* const names[] = {"", "urgent", "high", "medium", "low"};
  return p >= 1 && p <= 4 ? QLatin1String(names[p]) : QString();
}

// The extra keys go in after "ok", so an extra key of that name would replace it.
BoardReply done(const QJsonObject& extra = {}) {
  QJsonObject o{{QStringLiteral("ok"), true}};
  for (auto it = extra.begin(); it != extra.end(); ++it) o.insert(it.key(), it.value());
  return BoardReply::json(o);
}

QJsonArray numbers(const QList<qint64>& ids) {
  QJsonArray a;
  for (qint64 id : ids) a.append(id);
  return a;
}

// Whether the kesp's activity already holds the entry a post of this save
// id made: the post is then one sent again after its answer was lost.
bool madeBefore(const KespChange& c, const std::optional<QString>& saveId) {
  // Without a save id nothing can be recognised, and the post counts as new. The lookup covers the
  // activity of this one kesp, so when a request over several kesps broke off halfway, sending it
  // again skips those that have the entry and changes the rest.
  if (!saveId) return false;
  for (const QJsonValue& e : c.record.value(QStringLiteral("comments")).toArray())
    if (e.toObject().value(QStringLiteral("saveId")).toString() == *saveId) return true;
  return false;
}

// Changes each kesp in turn; the first refusal ends the run and is given back.
std::optional<BoardError> changeEach(Board& board, ProjectState& project, const QList<qint64>& ids,
                                     const QString& eventType,
                                     const std::function<std::optional<BoardError>(KespChange&)>& change) {
  // The callback runs once for each kesp with that kesp's own record, and returns nothing to
  // accept or an error to refuse. Kesps changed before a refusal are not put back here, so
  // whatever can be checked beforehand should be checked before this call.
  for (qint64 id : ids) {
    auto saved = board.kesps.changeKesp(project, id, eventType, change);
    if (!saved) return saved.error();
  }
  return std::nullopt;
}

// What most kesp actions name first: the project, the kesps and who acts.
struct KespAction {
  // The handlers unpack this struct by position as [project, ids, by], so reordering or adding
  // members means changing each of those lines. The project is not null, because projectOf answers
  // an unknown one with an error.
  std::shared_ptr<ProjectState> project;
  QList<qint64> ids;
  QJsonObject by;
};

// Reads in a fixed order, and the first problem becomes the answer. It does not look up whether
// the kesps exist: handlers do that themselves once the rest of the body has been read.
Result<KespAction> kespAction(Board& board, const BoardRequest& request) {
  auto project = routes::projectOf(board, request);
  if (!project) return project.error();
  auto ids = kespIds(request.body);
  if (!ids) return ids.error();
  auto by = actor(board, request.body);
  if (!by) return by.error();
  return KespAction{*project, *ids, *by};
}

// --- /status ------------------------------------------------------------------

BoardReply setStatus(Board& board, const BoardRequest& request) {
  auto action = kespAction(board, request);
  if (!action) return BoardReply::error(action.error());
  const auto& [project, ids, by] = *action;
  const QJsonObject& body = request.body;
  auto status = statusOf(body);
  if (!status) return BoardReply::error(status.error());
  auto comment = routes::optionalText(body, QStringLiteral("comment"));
  if (!comment) return BoardReply::error(comment.error());
  // A missing comment, an empty one and one of blanks all end up as empty text, which below means
  // a move without words.
  const QString text = comment->value_or(QString()).trimmed();
  auto pics = pictures(body, QStringLiteral("images"));
  if (!pics) return BoardReply::error(pics.error());
  auto saveId = routes::saveId(body);
  if (!saveId) return BoardReply::error(saveId.error());
  if (auto missing = allExist(board, *project, ids)) return BoardReply::error(*missing);

  const auto failed = changeEach(board, *project, ids, QStringLiteral("status"), [&](KespChange& c) {
    // Decided for each kesp, since a list may mix statuses. With ids 3 and 4 sent to "done" while
    // 3 is done already and no words or pictures given, 3 stays untouched and 4 moves. With a
    // comment, both get an entry, but only the one of 4 carries the status.
    const bool moves = c.record.value(QStringLiteral("status")).toString() != *status;
    if ((!moves && text.isEmpty() && pics->isEmpty()) || madeBefore(c, *saveId)) {
      c.keepUnchanged();
      return std::optional<BoardError>();
    }
    // The pictures are written again for each kesp, numbered by its own activity: a kesp with two
    // entries gets "comment3-1", while another in the same request may get "comment8-1".
    auto paths = writePictures(c, *pics, QStringLiteral("comment%1").arg(activityCount(c) + 1));
    if (!paths) return std::optional<BoardError>(paths.error());
    c.record.insert(QStringLiteral("status"), *status);
    // A move without words records the move alone: no empty comment.
    QJsonObject entry{{QStringLiteral("by"), by}};
    if (!text.isEmpty()) entry.insert(QStringLiteral("text"), text);
    if (moves) entry.insert(QStringLiteral("status"), *status);
    if (!paths->isEmpty()) entry.insert(QStringLiteral("images"), *paths);
    // Stored in the entry itself, where madeBefore looks for it when the same post comes again.
    if (*saveId) entry.insert(QStringLiteral("saveId"), **saveId);
    c.addActivity(entry);
    return std::optional<BoardError>();
  });
  if (failed) return BoardReply::error(*failed);
  // Names every kesp of the request, including those kept unchanged, so a repeated post gets the
  // same answer as the first.
  return done({{QStringLiteral("ids"), numbers(ids)}, {QStringLiteral("status"), *status}});
}

// --- /comment -----------------------------------------------------------------

BoardReply comment(Board& board, const BoardRequest& request) {
  auto action = kespAction(board, request);
  if (!action) return BoardReply::error(action.error());
  const auto& [project, ids, by] = *action;
  const QJsonObject& body = request.body;
  auto given = routes::optionalText(body, QStringLiteral("text"));
  if (!given) return BoardReply::error(given.error());
  const QString text = given->value_or(QString()).trimmed();
  auto pics = pictures(body, QStringLiteral("images"));
  if (!pics) return BoardReply::error(pics.error());
  // Blanks alone do not count as words, but a picture without words is a valid comment. Its entry
  // then holds an empty text, whereas setStatus leaves the key out.
  if (text.isEmpty() && pics->isEmpty())
    return BoardReply::error(400, QStringLiteral("the comment is empty: write a few words or add a picture"));
  auto saveId = routes::saveId(body);
  if (!saveId) return BoardReply::error(saveId.error());
  if (auto missing = allExist(board, *project, ids)) return BoardReply::error(*missing);

  const auto failed = changeEach(board, *project, ids, QStringLiteral("comment"), [&](KespChange& c) {
    // Each kesp is asked by itself, and one that has the entry already is left as it is, without a
    // second entry or new picture files.
    if (madeBefore(c, *saveId)) {
      c.keepUnchanged();
      return std::optional<BoardError>();
    }
    auto paths = writePictures(c, *pics, QStringLiteral("comment%1").arg(activityCount(c) + 1));
    if (!paths) return std::optional<BoardError>(paths.error());
    QJsonObject entry{{QStringLiteral("by"), by}, {QStringLiteral("text"), text}};
    if (!paths->isEmpty()) entry.insert(QStringLiteral("images"), *paths);
    if (*saveId) entry.insert(QStringLiteral("saveId"), **saveId);
    c.addActivity(entry);
    return std::optional<BoardError>();
  });
  if (failed) return BoardReply::error(*failed);
  // Sits after the last change and before the answer. If the answer is lost from here on, the
  // poster cannot tell that the comment was stored; sent again with the same saveId, it is found
  // by madeBefore and not added twice.
  faultPoint("kesp-comment:stored");
  return done({{QStringLiteral("ids"), numbers(ids)}});
}

// --- /edit --------------------------------------------------------------------

// One edited field: its new value, or nothing to remove it.
struct FieldChange {
  // A key that readField has accepted, used unchanged as the key in the kesp's record.
  QString key;
  std::optional<QJsonValue> value;
};

// Turns one key of the body into a change of the record, or into an error that ends the whole
// edit. A new editable field needs a branch here, a wording in phrase and a place in the order
// list of edit.
Result<FieldChange> readField(const QString& key, const QJsonValue& v) {
  // Keeps three cases apart: null gives an empty optional, a text is passed on as typed, and any
  // other type is an error.
  const auto textOrNull = [&]() -> Result<std::optional<QString>> {
    if (v.isNull()) return std::optional<QString>();
    if (!v.isString()) return badRequest(QStringLiteral("%1 must be a text").arg(key));
    return std::optional<QString>(v.toString());
  };
  // Optional words: blanks around them dropped, empty removes them.
  const auto word = [&]() -> Result<FieldChange> {
    auto t = textOrNull();
    if (!t) return t.error();
    const QString trimmed = t->value_or(QString()).trimmed();
    if (trimmed.isEmpty()) return FieldChange{key, std::nullopt};
    return FieldChange{key, QJsonValue(trimmed)};
  };
  if (key == QLatin1String("title")) {
    auto t = textOrNull();
    if (!t) return t.error();
    // Only null removes the title. An empty text is stored as it is, and blanks around the words
    // stay.
    return FieldChange{key, *t ? std::optional<QJsonValue>(**t) : std::nullopt};
  }
  if (key == QLatin1String("text")) {
    auto t = textOrNull();
    if (!t) return t.error();
    // The description is never removed: null becomes an empty text, so the record keeps the key.
    return FieldChange{key, QJsonValue(t->value_or(QString()))};
  }
  if (key == QLatin1String("priority")) {
    if (v.isNull()) return FieldChange{key, std::nullopt};
    const auto n = v.isDouble() ? BRead::integer(v) : std::nullopt;
    if (!n || static_cast<double>(*n) != v.toDouble() || *n < 0 || *n > 4)
      return badRequest(QStringLiteral("priority must be a whole number from 0 to 4"));
    // 0 stands for no priority, as null does, and removes the key. A stored value from an edit is
    // thus 1 to 4, the range priorityWord has words for.
    if (*n == 0) return FieldChange{key, std::nullopt};
    return FieldChange{key, QJsonValue(*n)};
  }
  if (key == QLatin1String("kind")) {
    auto f = word();
    if (!f) return f;
    static const QStringList kinds{QStringLiteral("bug"), QStringLiteral("feature"), QStringLiteral("tuning")};
    // Checked after word() has trimmed, so " bug " is accepted and stored as "bug", while "Bug" is
    // refused. A kind that is to be removed has no value and skips the check.
    if (f->value && !kinds.contains(f->value->toString()))
      return badRequest(QStringLiteral("kind must be bug, feature or tuning"));
    return f;
  }
  if (key == QLatin1String("tag") || key == QLatin1String("theme") || key == QLatin1String("owner")) return word();
  if (key == QLatin1String("keepLocal")) {
    if (v.isNull()) return FieldChange{key, std::nullopt};
    if (!v.isBool()) return badRequest(QStringLiteral("keepLocal must be true or false"));
    // False is stored as the absence of the key, so an edit writes either true or nothing. Sending
    // false for a kesp without the key therefore changes nothing and leaves no activity.
    return FieldChange{key, v.toBool() ? std::optional<QJsonValue>(true) : std::nullopt};
  }
  return badRequest(QStringLiteral("%1 cannot be edited: send title, text, priority, tag, kind, theme, owner or keepLocal").arg(key));
}

// What a changed field tells in the activity.
QString phrase(const FieldChange& f) {
  // Empty for a removal. It is used in the wording of the text fields only; the priority is turned
  // into its word from the number.
  const QString v = f.value ? f.value->toVariant().toString() : QString();
  if (f.key == QLatin1String("title")) return QStringLiteral("changed the title");
  if (f.key == QLatin1String("text")) return QStringLiteral("changed the description");
  if (f.key == QLatin1String("priority"))
    return f.value ? QStringLiteral("set the priority to ") + priorityWord(f.value->toInteger()) : QStringLiteral("removed the priority");
  if (f.key == QLatin1String("tag")) return f.value ? QStringLiteral("tagged it #") + v : QStringLiteral("removed the tag");
  if (f.key == QLatin1String("kind")) {
    if (!f.value) return QStringLiteral("removed the kind");
    return v == QLatin1String("tuning") ? QStringLiteral("marked it as tuning") : QStringLiteral("marked it as a ") + v;
  }
  if (f.key == QLatin1String("theme")) return f.value ? QStringLiteral("put it under the theme ") + v : QStringLiteral("removed the theme");
  if (f.key == QLatin1String("owner")) return f.value ? QStringLiteral("gave it to ") + v : QStringLiteral("removed the owner");
  // Whatever key is left is taken for keepLocal, the last one readField accepts. A new field
  // without its own line above would be told in these words.
  return f.value ? QStringLiteral("kept it on this computer") : QStringLiteral("shared it with the project again");
}

BoardReply edit(Board& board, const BoardRequest& request) {
  auto project = routes::projectOf(board, request);
  if (!project) return BoardReply::error(project.error());
  const QJsonObject& body = request.body;
  auto id = routes::kespNumber(body, QStringLiteral("id"));
  if (!id) return BoardReply::error(id.error());
  auto by = actor(board, body);
  if (!by) return BoardReply::error(by.error());
  QList<FieldChange> fields;
  for (auto it = body.begin(); it != body.end(); ++it) {
    // These two say which kesp and who acts. Any other key must be an editable field, since
    // readField refuses the rest, and that refusal comes before the record is touched.
    if (it.key() == QLatin1String("id") || it.key() == QLatin1String("by")) continue;
    auto f = readField(it.key(), it.value());
    if (!f) return BoardReply::error(f.error());
    fields.append(*f);
  }
  if (fields.isEmpty())
    return BoardReply::error(400, QStringLiteral("nothing to change: send title, text, priority, tag, kind, theme, owner or keepLocal"));
  // The activity tells the changes in the order the kesp page shows the fields.
  static const QStringList order{QStringLiteral("title"), QStringLiteral("text"),  QStringLiteral("priority"),
                                 QStringLiteral("tag"),   QStringLiteral("kind"),  QStringLiteral("theme"),
                                 QStringLiteral("owner"), QStringLiteral("keepLocal")};
  // The body gives its keys in its own order, so the changes are sorted by their place in the
  // list. Every key is found there, because readField accepts just these eight; one that is not
  // would get index -1 and come first.
  std::stable_sort(fields.begin(), fields.end(),
                   [&](const FieldChange& a, const FieldChange& b) { return order.indexOf(a.key) < order.indexOf(b.key); });

  auto saved = board.kesps.changeKesp(**project, *id, QStringLiteral("edit"), [&](KespChange& c) {
    QStringList said;
    for (const FieldChange& f : fields) {
      const QJsonValue before = c.record.value(f.key);
      // Drops fields that already hold the wanted value, and removals of keys that are not there.
      // If the priority is 2 and the body sends priority 2 and tag "ui", only "tagged it #ui" is
      // told.
      if (f.value ? before == *f.value : before.isUndefined()) continue;
      if (f.value)
        c.record.insert(f.key, *f.value);
      else
        c.record.remove(f.key);
      said.append(phrase(f));
    }
    if (said.isEmpty()) {
      c.keepUnchanged();
      return std::optional<BoardError>();
    }
    // All changes of one edit share one entry, for example "changed the title, set the priority to
    // high". The text stays empty because nobody wrote a comment.
    c.addActivity(QJsonObject{{QStringLiteral("by"), *by}, {QStringLiteral("text"), QString()},
                              {QStringLiteral("event"), said.join(QStringLiteral(", "))}});
    return std::optional<BoardError>();
  });
  if (!saved) return BoardReply::error(saved.error());
  return done({{QStringLiteral("id"), *id}});
}

// --- /delete ------------------------------------------------------------------

BoardReply remove(Board& board, const BoardRequest& request) {
  auto project = routes::projectOf(board, request);
  if (!project) return BoardReply::error(project.error());
  auto ids = kespIds(request.body);
  if (!ids) return BoardReply::error(ids.error());
  // The whole list is checked first, so one wrong number in the request refuses it before any kesp
  // is deleted.
  if (auto missing = allExist(board, **project, *ids)) return BoardReply::error(*missing);
  for (qint64 id : *ids) {
    if (auto removed = board.kesps.deleteKesp(**project, id); !removed) return BoardReply::error(removed.error());
    // Logged one by one after each success, so if a later deletion fails, the log still names the
    // kesps that are gone.
    boardLog(QStringLiteral("deleted KESP-%1 of %2").arg(QString::number(id), (*project)->id()));
  }
  return done({{QStringLiteral("deleted"), numbers(*ids)}});
}

// --- /detach ------------------------------------------------------------------

// The files of a capture: its pictures and clip under the keys a capture
// keeps them in, named "<number>-c<k>-…" as attaching names them. Text the
// person typed is never taken for a file.
QStringList captureFiles(const QJsonObject& capture) {
  // The part "-c" with a number sets a capture's files apart from the kesp's own:
  // "notes/inbox/0012-c1-shot.png" matches, "notes/inbox/0012-shot.png" does not. The last part
  // allows no slash, so a path into a deeper folder is left out as well.
  static const QRegularExpression ownName(QStringLiteral(R"(^notes/(?:inbox|done)/\d{4,15}-c\d+-[^/]+$)"));
  QStringList paths;
  const auto take = [&](const QJsonValue& v) {
    if (v.isString() && ownName.match(v.toString()).hasMatch()) paths.append(v.toString());
  };
  for (const char* key : {"shot", "shotFull", "clip", "clipSheet", "mediaFrame"}) take(capture.value(QLatin1String(key)));
  // A missing or mistyped list reads as an empty array, so this loop and the next simply do
  // nothing for a capture without pasted pictures or frames.
  for (const QJsonValue& v : capture.value(QStringLiteral("pasted")).toArray()) take(v);
  for (const QJsonValue& frame : capture.value(QStringLiteral("frames")).toArray()) {
    take(frame.toObject().value(QStringLiteral("shot")));
    take(frame.toObject().value(QStringLiteral("crop")));
  }
  return paths;
}

BoardReply detach(Board& board, const BoardRequest& request) {
  auto project = routes::projectOf(board, request);
  if (!project) return BoardReply::error(project.error());
  const QJsonObject& body = request.body;
  auto uid = routes::requiredText(body, QStringLiteral("uid"));
  if (!uid) return BoardReply::error(uid.error());
  auto by = actor(board, body);
  if (!by) return BoardReply::error(by.error());
  std::optional<qint64> id;
  // The id may be left out: the kesp is then looked up by the capture's uid within the project.
  if (!body.value(QStringLiteral("id")).isUndefined() && !body.value(QStringLiteral("id")).isNull()) {
    auto n = routes::kespNumber(body, QStringLiteral("id"));
    if (!n) return BoardReply::error(n.error());
    id = *n;
  } else {
    id = board.kesps.kespWithCapture(**project, *uid);
    if (!id) return BoardReply::error(404, QStringLiteral("no kesp of project %1 has the capture %2").arg((*project)->id(), *uid));
  }
  auto saved = board.kesps.changeKesp(**project, *id, QStringLiteral("detached"), [&](KespChange& c) {
    QJsonArray captures = c.record.value(QStringLiteral("captures")).toArray();
    for (qsizetype i = 0; i < captures.size(); ++i) {
      const QJsonObject capture = captures.at(i).toObject();
      // A capture without a text uid goes by its position, counted from 0: the second in the list
      // is "cap-1".
      const QString its = capture.value(QStringLiteral("uid")).isString() ? capture.value(QStringLiteral("uid")).toString()
                                                                          : QStringLiteral("cap-%1").arg(i);
      if (its != *uid) continue;
      for (const QString& path : captureFiles(capture)) c.removeMediaAfterwards(path);
      // Changing the list inside the loop is fine because the callback returns right after it. The
      // file paths are collected before this, and just the first capture with the uid is removed.
      captures.removeAt(i);
      // The list is a copy, so it has to be put back. When the last capture goes, the key goes
      // with it, so that no empty list stays behind.
      if (captures.isEmpty())
        c.record.remove(QStringLiteral("captures"));
      else
        c.record.insert(QStringLiteral("captures"), captures);
      c.addActivity(routes::activity(*by, QString(), QStringLiteral("removed a capture")));
      return std::optional<BoardError>();
    }
    // Reached when no capture matched, for example when the id sent belongs to another kesp than
    // the uid.
    return std::optional<BoardError>(notFound(QStringLiteral("KESP-%1 has no capture %2").arg(QString::number(*id), *uid)));
  });
  if (!saved) return BoardReply::error(saved.error());
  return done({{QStringLiteral("id"), *id}, {QStringLiteral("uid"), *uid}});
}

// --- /approve and /dismiss ----------------------------------------------------

BoardReply approve(Board& board, const BoardRequest& request) {
  auto action = kespAction(board, request);
  if (!action) return BoardReply::error(action.error());
  const auto& [project, ids, by] = *action;
  const auto notSuggested = [&](qint64 id, const QString& status) {
    return BoardError{409, QStringLiteral("KESP-%1 is not a suggested kesp (it is %2)").arg(QString::number(id), BS::name(status))};
  };
  for (qint64 id : ids) {
    const auto record = board.kesps.kesp(*project, id);
    if (!record) return BoardReply::error(404, QStringLiteral("KESP-%1 is not in project %2").arg(QString::number(id), project->id()));
    const QString status = record->value(QStringLiteral("status")).toString();
    if (status != QLatin1String("suggested")) return BoardReply::error(notSuggested(id, status));
  }
  const auto failed = changeEach(board, *project, ids, QStringLiteral("approved"), [&](KespChange& c) {
    const QString status = c.record.value(QStringLiteral("status")).toString();
    // Asked again on the record being changed, because the status may have become another one
    // since the loop above read it.
    if (status != QLatin1String("suggested")) return std::optional<BoardError>(notSuggested(c.id(), status));
    c.record.insert(QStringLiteral("status"), QStringLiteral("todo"));
    c.addActivity(routes::activity(by, QString(), QStringLiteral("approved it"), QStringLiteral("todo")));
    return std::optional<BoardError>();
  });
  if (failed) return BoardReply::error(*failed);
  return done({{QStringLiteral("ids"), numbers(ids)}});
}

BoardReply dismiss(Board& board, const BoardRequest& request) {
  auto action = kespAction(board, request);
  if (!action) return BoardReply::error(action.error());
  const auto& [project, ids, by] = *action;
  const QJsonObject& body = request.body;
  auto given = routes::optionalText(body, QStringLiteral("reason"));
  if (!given) return BoardReply::error(given.error());
  const QString reason = given->value_or(QString()).trimmed();
  // A reason is required, and blanks do not count as one. The same trimmed text is stored twice
  // below: as a field of the record and as the words of the activity entry.
  if (reason.isEmpty()) return BoardReply::error(400, QStringLiteral("reason is empty: say in a few words why it is not a problem"));
  if (auto missing = allExist(board, *project, ids)) return BoardReply::error(*missing);
  const auto failed = changeEach(board, *project, ids, QStringLiteral("dismissed"), [&](KespChange& c) {
    c.record.insert(QStringLiteral("status"), QStringLiteral("canceled"));
    c.record.insert(QStringLiteral("dismissed"), reason);
    c.addActivity(routes::activity(by, reason, QStringLiteral("dismissed it"), QStringLiteral("canceled")));
    return std::optional<BoardError>();
  });
  if (failed) return BoardReply::error(*failed);
  return done({{QStringLiteral("ids"), numbers(ids)}});
}

// --- /move --------------------------------------------------------------------

BoardReply move(Board& board, const BoardRequest& request) {
  auto action = kespAction(board, request);
  if (!action) return BoardReply::error(action.error());
  const auto& [project, ids, by] = *action;
  const QJsonObject& body = request.body;
  auto to = routes::requiredText(body, QStringLiteral("to"));
  if (!to) return BoardReply::error(to.error());
  // This id comes from the body, so it has not been through projectOf, which makes the same check
  // for the project in the path.
  if (auto bad = routes::checkProjectId(*to)) return BoardReply::error(*bad);
  auto target = board.registry.project(*to);
  if (!target) return BoardReply::error(404, QStringLiteral("there is no project %1 to move to").arg(*to));
  // Compares the project objects and not the ids as sent, so two spellings that the registry
  // resolves to the same object count as one project.
  if (target == project)
    return BoardReply::error(400, QStringLiteral("the kesps are already in project %1: pick another project").arg(target->id()));
  if (auto missing = allExist(board, *project, ids)) return BoardReply::error(*missing);

  const QString fromName = board.registry.projectName(project->id());
  QJsonArray moved;
  for (qint64 id : ids) {
    // Built anew for each kesp because it names the old number, which the kesp gives up for one in
    // the target project. The entry is handed to moveKesp along with the move.
    const QJsonObject activity = routes::activity(
        by, QString(), QStringLiteral("moved it here from %1, where it was KESP-%2").arg(fromName, QString::number(id)));
    auto newId = board.kesps.moveKesp(*project, id, *target, activity);
    if (!newId) return BoardReply::error(newId.error());
    // Pairs old and new numbers in the order of the request, so the client can tell which kesp
    // became which.
    moved.append(QJsonObject{{QStringLiteral("from"), id}, {QStringLiteral("to"), *newId}});
  }
  // Sent without done(), so this answer has no "ok" key, unlike those of the other actions.
  return BoardReply::json(QJsonObject{{QStringLiteral("moved"), moved}, {QStringLiteral("project"), target->id()}});
}

// --- /proof -------------------------------------------------------------------

// An agent reports an attempt to fix a kesp: what it changed and tested, a
// verdict, and a picture or clip of the result when it has one. The kesp
// moves to Ready to check (or the status sent), and the report shows in the
// activity with the proof's pictures.
BoardReply proof(Board& board, const BoardRequest& request) {
  auto project = routes::projectOf(board, request);
  if (!project) return BoardReply::error(project.error());
  const QJsonObject& body = request.body;
  auto id = routes::kespNumber(body, QStringLiteral("id"));
  if (!id) return BoardReply::error(id.error());
  auto by = actor(board, body);
  if (!by) return BoardReply::error(by.error());
  auto text = routes::optionalText(body, QStringLiteral("text"));
  if (!text) return BoardReply::error(text.error());
  auto message = routes::optionalText(body, QStringLiteral("comment"));
  if (!message) return BoardReply::error(message.error());
  auto verdict = routes::optionalText(body, QStringLiteral("verdict"));
  if (!verdict) return BoardReply::error(verdict.error());
  // A report that names no verdict counts as "pass".
  const QString verdictKey = verdict->value_or(QStringLiteral("pass"));
  if (!BS::verdicts().contains(verdictKey))
    return BoardReply::error(400, QStringLiteral("verdict %1 is not one of pass, fail, not-reproduced, partial").arg(verdictKey));
  QString status = QStringLiteral("review");
  // The default holds only when the key is absent. A null status goes to statusOf, which refuses
  // it as missing.
  if (body.contains(QStringLiteral("status"))) {
    auto s = statusOf(body);
    if (!s) return BoardReply::error(s.error());
    status = *s;
  }
  auto shot = oneFile(body, QStringLiteral("shot"), "image/", "a picture");
  if (!shot) return BoardReply::error(shot.error());
  auto clip = oneFile(body, QStringLiteral("clip"), "video/", "a clip");
  if (!clip) return BoardReply::error(clip.error());
  auto pics = pictures(body, QStringLiteral("images"));
  if (!pics) return BoardReply::error(pics.error());
  auto saveId = routes::saveId(body);
  if (!saveId) return BoardReply::error(saveId.error());
  const QString proofText = text->value_or(QString()).trimmed();
  // "text" belongs to the proof and "comment" to the activity. With only "text" sent, both show
  // the same words; an empty "comment" is respected and leaves the activity entry without words.
  const QString said = message->value_or(proofText).trimmed();
  if (proofText.isEmpty() && said.isEmpty() && !*shot && !*clip)
    return BoardReply::error(400, QStringLiteral("the report is empty: say what you changed, or add a picture or clip"));

  auto saved = board.kesps.changeKesp(**project, *id, QStringLiteral("proof"), [&](KespChange& c) {
    if (madeBefore(c, *saveId)) {
      c.keepUnchanged();
      return std::optional<BoardError>();
    }
    QJsonArray proofs = c.record.value(QStringLiteral("proofs")).toArray();
    // Numbered after the proofs already there: with two of them, the files of this one begin with
    // "proof3", as in "proof3-shot", "proof3-clip" and "proof3-pic-1".
    const QString prefix = QStringLiteral("proof%1").arg(proofs.size() + 1);
    QJsonObject entry{{QStringLiteral("text"), proofText}, {QStringLiteral("verdict"), verdictKey}, {QStringLiteral("by"), *by}};
    if (*shot) {
      auto path = c.writeMedia(prefix + QStringLiteral("-shot"), **shot);
      if (!path) return std::optional<BoardError>(path.error());
      entry.insert(QStringLiteral("shot"), *path);
    }
    if (*clip) {
      auto path = c.writeMedia(prefix + QStringLiteral("-clip"), **clip);
      if (!path) return std::optional<BoardError>(path.error());
      entry.insert(QStringLiteral("clip"), *path);
    }
    auto paths = writePictures(c, *pics, prefix + QStringLiteral("-pic"));
    if (!paths) return std::optional<BoardError>(paths.error());
    c.record.insert(QStringLiteral("status"), status);
    // The extra pictures and the save id go into this activity entry, not into the proof, which
    // holds the shot and the clip. madeBefore reads the activity alone, so a save id kept in the
    // proof would not be found.
    QJsonObject note{{QStringLiteral("by"), *by}, {QStringLiteral("text"), said}, {QStringLiteral("status"), status}};
    if (!paths->isEmpty()) note.insert(QStringLiteral("images"), *paths);
    if (*saveId) note.insert(QStringLiteral("saveId"), **saveId);
    // The proof carries the time of the report that hands it over: the page
    // shows a report with the proofs after the entry before it and before
    // the entry after it, so this proof shows with this report alone, not
    // also with an earlier report right before it.
    entry.insert(QStringLiteral("time"), c.addActivity(note));
    // Appended only now because appending copies the entry: the time has to be in it already, and
    // that comes from addActivity. The list is itself a copy and is put back into the record
    // below.
    proofs.append(entry);
    c.record.insert(QStringLiteral("proofs"), proofs);
    return std::optional<BoardError>();
  });
  if (!saved) return BoardReply::error(saved.error());
  // The finished proof exists only inside the callback, so the answer reads it from the record
  // that changeKesp gives back.
  const QJsonArray proofs = saved->value(QStringLiteral("proofs")).toArray();
  return done({{QStringLiteral("id"), *id}, {QStringLiteral("status"), status}, {QStringLiteral("proof"), proofs.last()}});
}

}  // namespace

void addActionRoutes(BoardRouter& router, Board& board) {
  // The handlers share one signature, so each becomes a POST route with a single line below. The
  // stored function holds the board by reference, so the board must outlive the router, and holds
  // the handler by value, because the parameter is gone once this call returns.
  const auto on = [&](const char* path, BoardReply (*handler)(Board&, const BoardRequest&)) {
    // The {project} part is what projectOf later reads from the request, so it must keep this
    // name. For "status" the whole path is "/__notes/p/{project}/status".
    router.post(QStringLiteral("/__notes/p/{project}/") + QLatin1String(path),
                [&board, handler](const BoardRequest& r) { return handler(board, r); });
  };
  on("status", setStatus);
  on("comment", comment);
  on("edit", edit);
  on("delete", remove);
  on("detach", detach);
  on("approve", approve);
  on("dismiss", dismiss);
  on("move", move);
  on("proof", proof);
}
