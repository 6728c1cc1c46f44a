#include "KespBody.h"

#include "records/BoardRecords.h"

#include <QJsonArray>

#include <algorithm>

namespace {

// Top-level data URLs: body key, record key, file-name label.
struct MediaKey {
  const char* body;
  const char* record;
  const char* label;
};
constexpr MediaKey kMediaKeys[] = {
    {"image", "shot", "shot"},           {"imageFull", "shotFull", "full"}, {"clip", "clip", "clip"},
    {"clipSheet", "clipSheet", "sheet"}, {"mediaFrame", "mediaFrame", "media"},
};

constexpr qsizetype kMaxPasted = 4;
// A body from the note panel holds a few dozen keys, a frame a handful.
constexpr qsizetype kMaxKeys = 500;

// JSON readers give up on deep nesting (Qt's stops at 1024 levels), and a
// record sits a few levels down in a list reply: a body nested near that
// limit would be stored, and then no list of its project could be read.
// Real bodies nest a dozen levels at most.
constexpr int kMaxNesting = 256;

// What only the board writes into a record.
constexpr const char* kOwnedKeys[] = {"id",    "time",     "updated",  "by",     "comments", "proofs", "captures",
                                      "shot",  "shotFull", "paste1",   "paste2", "paste3",   "paste4"};

constexpr const char* kTextKeys[] = {"text", "screen", "area", "url", "element", "tag", "title", "theme", "kind"};
constexpr const char* kListKeys[] = {"items", "errors", "code", "boxes"};
constexpr const char* kObjectKeys[] = {"point", "rect", "context", "moment"};
constexpr const char* kObjectListKeys[] = {"moments", "transcript"};

QString typeName(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a text");
    case QJsonValue::Array: return QStringLiteral("a list");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: break;
  }
  return QStringLiteral("nothing");
}

// Whether arrays and objects nest more than `levels` deep in `v` (a value
// that is neither counts 0, the body object itself 1).
bool nestsDeeperThan(const QJsonValue& v, int levels) {
  if (!v.isArray() && !v.isObject()) return false;
  if (levels <= 0) return true;
  if (v.isArray()) {
    const QJsonArray a = v.toArray();
    return std::any_of(a.begin(), a.end(), [&](const QJsonValue& e) { return nestsDeeperThan(e, levels - 1); });
  }
  const QJsonObject o = v.toObject();
  return std::any_of(o.begin(), o.end(), [&](const QJsonValue& e) { return nestsDeeperThan(e, levels - 1); });
}

BoardError wrongType(const QString& field, const char* want, const QJsonValue& got) {
  return badRequest(QStringLiteral("%1 must be %2, not %3").arg(field, QLatin1String(want), typeName(got)));
}

}  // namespace

Result<KespDraft> readKespBody(const QJsonObject& body, const BodyDataUrls* dataUrls) {
  const auto decode = [dataUrls](const QJsonValue& v, const QString& field) {
    if (dataUrls) {
      if (auto decoded = dataUrls->decode(v, field)) return std::move(*decoded);
    }
    return decodeDataUrl(v.toString(), field);
  };
  if (nestsDeeperThan(body, kMaxNesting))
    return badRequest(QStringLiteral("the body is nested more than %1 levels deep").arg(kMaxNesting));
  if (body.size() > kMaxKeys)
    return badRequest(QStringLiteral("the body holds %1 keys: %2 at most").arg(body.size()).arg(kMaxKeys));
  KespDraft draft;
  // A field sent as null counts as not sent. The object is built anew in
  // its own key order, each key going on its end: erasing keys one by one
  // would move the rest each time.
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (!it.value().isNull()) draft.fields.insert(it.key(), it.value());
  }
  for (const char* key : kOwnedKeys) draft.fields.remove(QLatin1String(key));
  const QJsonObject& f = draft.fields;

  for (const char* key : kTextKeys) {
    const QJsonValue v = f.value(QLatin1String(key));
    if (!v.isUndefined() && !v.isString()) return wrongType(QLatin1String(key), "a text", v);
  }
  for (const char* key : kListKeys) {
    const QJsonValue v = f.value(QLatin1String(key));
    if (!v.isUndefined() && !v.isArray()) return wrongType(QLatin1String(key), "a list", v);
  }
  for (const char* key : kObjectKeys) {
    const QJsonValue v = f.value(QLatin1String(key));
    if (!v.isUndefined() && !v.isObject()) return wrongType(QLatin1String(key), "an object", v);
  }
  for (const char* key : kObjectListKeys) {
    const QJsonValue v = f.value(QLatin1String(key));
    if (v.isUndefined()) continue;
    if (!BRead::objectList(v)) return wrongType(QLatin1String(key), "a list of objects", v);
  }
  if (const QJsonValue v = f.value(QStringLiteral("priority")); !v.isUndefined()) {
    const auto p = v.isDouble() ? BRead::integer(v) : std::nullopt;
    if (!p || static_cast<double>(*p) != v.toDouble() || *p < 0 || *p > 4)
      return badRequest(QStringLiteral("priority must be a whole number from 0 to 4"));
  }
  if (const QJsonValue v = f.value(QStringLiteral("status")); !v.isUndefined()) {
    if (!v.isString() || !BS::names().contains(v.toString()))
      return badRequest(QStringLiteral("status must be one of backlog, todo, progress, review, done, canceled, suggested"));
  }
  if (const QJsonValue v = f.value(QStringLiteral("attachTo")); !v.isUndefined()) {
    const auto n = v.isDouble() ? BRead::integer(v) : std::nullopt;
    if (!n || static_cast<double>(*n) != v.toDouble() || *n < 1)
      return badRequest(QStringLiteral("attachTo must be the number of a kesp"));
    draft.attachTo = *n;
    draft.fields.remove(QStringLiteral("attachTo"));
  }

  for (const MediaKey& m : kMediaKeys) {
    const QJsonValue v = f.value(QLatin1String(m.body));
    if (v.isUndefined()) continue;
    if (!v.isString()) return wrongType(QLatin1String(m.body), "a data URL", v);
    auto data = decode(v, QLatin1String(m.body));
    if (!data) return data.error();
    draft.media.append(PendingMedia{QLatin1String(m.label), QLatin1String(m.record), -1, {}, std::move(*data)});
    draft.fields.remove(QLatin1String(m.body));
  }

  if (const QJsonValue v = f.value(QStringLiteral("pasted")); !v.isUndefined()) {
    const auto list = BRead::stringList(v);
    if (!list) return wrongType(QStringLiteral("pasted"), "a list of data URLs", v);
    // The records keep four ("paste1" to "paste4"), as many as a note takes.
    if (list->size() > kMaxPasted)
      return badRequest(QStringLiteral("pasted holds %1 pictures: %2 at most").arg(list->size()).arg(kMaxPasted));
    for (qsizetype i = 0; i < list->size(); ++i) {
      const QString name = QStringLiteral("paste%1").arg(i + 1);
      // A picture whose marker the note no longer holds comes as an empty
      // entry; it keeps its place, so that the n-th marker still names the
      // n-th picture.
      if (list->at(i).isEmpty()) {
        draft.fields.insert(name, QString());
        continue;
      }
      const QString field = QStringLiteral("pasted[%1]").arg(i);
      auto data = decode(v.toArray().at(i), field);
      if (!data) return data.error();
      draft.media.append(PendingMedia{name, name, -1, {}, std::move(*data)});
    }
    draft.fields.remove(QStringLiteral("pasted"));
  }

  if (const QJsonValue v = f.value(QStringLiteral("frames")); !v.isUndefined()) {
    const auto frames = BRead::objectList(v);
    if (!frames) return wrongType(QStringLiteral("frames"), "a list of objects", v);
    if (frames->size() > kMaxFrames)
      return badRequest(QStringLiteral("frames holds %1 frames: %2 at most").arg(frames->size()).arg(kMaxFrames));
    QJsonArray kept;
    for (qsizetype i = 0; i < frames->size(); ++i) {
      QJsonObject frame = frames->at(i);
      if (frame.size() > kMaxKeys)
        return badRequest(
            QStringLiteral("frames[%1] holds %2 keys: %3 at most").arg(i).arg(frame.size()).arg(kMaxKeys));
      const QString number = QStringLiteral("frame%1").arg(i + 1, 2, 10, QLatin1Char('0'));
      for (const auto& [bodyKey, innerKey, suffix] :
           {std::tuple{"image", "shot", ""}, std::tuple{"crop", "crop", "-crop"}}) {
        const QJsonValue picture = frame.value(QLatin1String(bodyKey));
        if (picture.isUndefined() || picture.isNull()) continue;
        const QString field = QStringLiteral("frames[%1].%2").arg(i).arg(QLatin1String(bodyKey));
        if (!picture.isString()) return wrongType(field, "a data URL", picture);
        auto data = decode(picture, field);
        if (!data) return data.error();
        draft.media.append(
            PendingMedia{number + QLatin1String(suffix), QStringLiteral("frames"), i, QLatin1String(innerKey), std::move(*data)});
        frame.remove(QLatin1String(bodyKey));
      }
      kept.append(frame);
    }
    draft.fields.insert(QStringLiteral("frames"), kept);
  }
  // A long data URL under any other key is kept as the text it is.
  if (dataUrls) draft.fields = dataUrls->restored(draft.fields);
  return draft;
}

void placeMedia(QJsonObject& record, const PendingMedia& media, const QString& path) {
  if (media.index < 0) {
    record.insert(media.key, path);
    return;
  }
  // Taken out of the record, the list is this function's own and changes in
  // place: a copy per picture would make a body of many frames quadratic.
  if (const QJsonValue held = record.value(media.key); !held.isArray() || media.index >= held.toArray().size()) return;
  QJsonArray list = record.take(media.key).toArray();
  QJsonObject item = list.at(media.index).toObject();
  item.insert(media.innerKey, path);
  list[media.index] = item;
  record.insert(media.key, list);
}
