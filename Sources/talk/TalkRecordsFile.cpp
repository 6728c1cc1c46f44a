/*
 * Stores a talk's records as compact JSON and its grey samples in a fixed binary layout, and reads
 * both back with strict checks. On the way out, writeTalkRecords gathers toJson objects into one
 * array per record type and greysToBytes packs the samples. On the way back, readBounded caps the
 * file size, then listOf hands array items to the record readers, or greysFromBytes checks the
 * buffer. The record readers pull their fields through Fields, and one bad record makes the whole
 * read fail. Key names and layout sizes serve both directions, so they must change together.
 */
#include "talk/TalkRecordsFile.h"

#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace {

// A record file larger than this is not one the recorder wrote.
constexpr qint64 kMaxRecordsBytes = 64LL * 1024 * 1024;
// Ten minutes of samples at sixty frames a second, with room to spare.
constexpr qint64 kMaxGreySamples = 60'000;
constexpr char kGreysMagic[4] = {'O', 'G', 'R', 'Y'};
constexpr quint32 kGreysVersion = 1;
// Magic, version and count take 4 bytes each, so the first sample starts at offset 12.
constexpr int kGreysHeader = 12;
// An 8-byte time plus 96 × 54 = 5,184 pixels makes 5,192 bytes a sample.
constexpr int kGreySampleBytes = 8 + ScreenGreys::kBytes;

void fail(QString* error, const QString& text) {
  if (error) *error = text;
}

// Reads the fields of one object, remembering the first one that is missing
// or of the wrong type.
class Fields {
 public:
  // Keeps a reference to `o`, so the JSON object must outlive this reader.
  Fields(const QJsonObject& o, const char* record) : o_(o), record_(QLatin1String(record)) {}

  // A missing key yields an undefined value, which fails the type check just as a wrong type does.
  // The 0 returned then is a filler that lets the caller read on; done() throws the record away.
  double number(const char* key) {
    const QJsonValue v = o_.value(QLatin1String(key));
    if (!v.isDouble()) return bad(key), 0.0;
    return v.toDouble();
  }
  int integer(const char* key) {
    const double d = number(key);
    // Refuses fractions such as 1.5, and the 1e9 bound keeps the cast below within the range of a
    // 32-bit int.
    if (d != std::floor(d) || std::abs(d) > 1e9) return bad(key), 0;
    return int(d);
  }
  bool flag(const char* key) {
    const QJsonValue v = o_.value(QLatin1String(key));
    if (!v.isBool()) return bad(key), false;
    return v.toBool();
  }
  QString text(const char* key) {
    const QJsonValue v = o_.value(QLatin1String(key));
    if (!v.isString()) return bad(key), QString();
    return v.toString();
  }
  // Absence is fine here, but a key that is present must hold a string: a JSON null counts as a
  // bad field, not as absent.
  std::optional<QString> optionalText(const char* key) {
    if (!o_.contains(QLatin1String(key))) return std::nullopt;
    return text(key);
  }
  // Takes the value itself so that it also serves array items; `key` is then the array's name,
  // used for the error.
  QPointF point(const QJsonValue& v, const char* key) {
    const QJsonObject p = v.toObject();
    if (!v.isObject() || !p.value(QLatin1String("x")).isDouble() || !p.value(QLatin1String("y")).isDouble())
      return bad(key), QPointF();
    return QPointF(p.value(QLatin1String("x")).toDouble(), p.value(QLatin1String("y")).toDouble());
  }
  std::optional<QPointF> optionalPoint(const char* key) {
    if (!o_.contains(QLatin1String(key))) return std::nullopt;
    return point(o_.value(QLatin1String(key)), key);
  }
  QRectF rect(const QJsonValue& v, const char* key) {
    const QJsonObject r = v.toObject();
    // A value that is no object converts to an empty one, so it fails at "x" without a check of
    // its own.
    for (const char* k : {"x", "y", "w", "h"}) {
      if (!r.value(QLatin1String(k)).isDouble()) return bad(key), QRectF();
    }
    return QRectF(r.value(QLatin1String("x")).toDouble(), r.value(QLatin1String("y")).toDouble(),
                  r.value(QLatin1String("w")).toDouble(), r.value(QLatin1String("h")).toDouble());
  }
  QRectF rect(const char* key) { return rect(o_.value(QLatin1String(key)), key); }
  std::optional<QRectF> optionalRect(const char* key) {
    if (!o_.contains(QLatin1String(key))) return std::nullopt;
    return rect(key);
  }
  // A bad array comes back empty, so the caller's loop runs zero times and the error waits for
  // done().
  QJsonArray array(const char* key) {
    const QJsonValue v = o_.value(QLatin1String(key));
    if (!v.isArray()) return bad(key), QJsonArray();
    return v.toArray();
  }
  // Later failures don't replace the first: with both "t" and "end" missing, the message names
  // whichever was read first.
  void bad(const char* key) {
    if (firstBad_.isEmpty()) firstBad_ = QLatin1String(key);
  }
  // Must come after the last field has been read, since it is the one place where a noted failure
  // turns into an error. A word without "end" gives: a word record lacks a valid "end".
  template <typename T>
  std::optional<T> done(T value, QString* error) const {
    if (firstBad_.isEmpty()) return value;
    fail(error, QStringLiteral("a ") + record_ + QStringLiteral(" record lacks a valid \"") + firstBad_ +
                    QStringLiteral("\""));
    return std::nullopt;
  }

 private:
  const QJsonObject& o_;
  QString record_;
  QString firstBad_;
};

QJsonObject pointJson(QPointF p) { return {{"x", p.x()}, {"y", p.y()}}; }
QJsonObject rectJson(const QRectF& r) { return {{"x", r.x()}, {"y", r.y()}, {"w", r.width()}, {"h", r.height()}}; }

// Overload resolution picks the toJson for the element type. An empty vector still gives an empty
// array, which listOf accepts, while it refuses a missing key.
template <typename T>
QJsonArray arrayOf(const std::vector<T>& list) {
  QJsonArray a;
  for (const T& item : list) a.append(toJson(item));
  return a;
}

// Appends to `out` as it goes, so after a failure `out` holds the records before the bad one and
// the caller must drop it.
template <typename T, typename Reader>
bool listOf(const QJsonObject& o, const char* key, std::vector<T>& out, Reader read, QString* error) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isArray()) {
    fail(error, QStringLiteral("the talk records lack \"") + QLatin1String(key) + QStringLiteral("\""));
    return false;
  }
  for (const QJsonValue& item : v.toArray()) {
    // An item that is no object arrives as an empty one, and the reader refuses it for its missing
    // required fields.
    std::optional<T> r = read(item.toObject(), error);
    if (!r) return false;
    out.push_back(std::move(*r));
  }
  return true;
}

}  // namespace

QJsonObject toJson(const TalkWord& w) { return {{"t", w.t}, {"end", w.end}, {"text", w.text}}; }

QJsonObject toJson(const TalkStroke& s) {
  QJsonArray points;
  for (QPointF p : s.points) points.append(pointJson(p));
  return {{"t0", s.t0}, {"t1", s.t1}, {"points", points}};
}

QJsonObject toJson(const TalkPick& p) {
  QJsonObject o{{"t", p.t},
                {"kind", p.kind == TalkPick::Kind::element ? "element" : "region"},
                {"rect", rectJson(p.rect)},
                {"items", QJsonArray::fromStringList(p.items)},
                {"count", p.count},
                {"lastT", p.lastT},
                {"casual", p.casual}};
  // Written even when empty, because the reader requires both "items" and "itemRects".
  QJsonArray itemRects;
  for (const QRectF& r : p.itemRects) itemRects.append(rectJson(r));
  o.insert("itemRects", itemRects);
  // Unset optionals leave their key out instead of writing null, which optionalText and
  // optionalPoint would refuse.
  if (p.label) o.insert("label", *p.label);
  if (p.point) o.insert("point", pointJson(*p.point));
  if (p.path) o.insert("path", *p.path);
  if (p.dom) o.insert("dom", *p.dom);
  return o;
}

QJsonObject toJson(const TalkAppUse& u) { return {{"t0", u.t0}, {"t1", u.t1}, {"app", u.app}}; }

QJsonObject toJson(const TalkChange& c) {
  QJsonObject o{{"t", c.t}, {"kind", c.kind}, {"what", c.what}, {"end", c.end}};
  if (c.rect) o.insert("rect", rectJson(*c.rect));
  return o;
}

std::optional<TalkWord> talkWordFromJson(const QJsonObject& o, QString* error) {
  Fields f(o, "word");
  // Braced initialisers are evaluated left to right, so the fields are checked in the order t,
  // end, text.
  TalkWord w{f.number("t"), f.number("end"), f.text("text")};
  return f.done(w, error);
}

std::optional<TalkStroke> talkStrokeFromJson(const QJsonObject& o, QString* error) {
  Fields f(o, "stroke");
  TalkStroke s;
  s.t0 = f.number("t0");
  s.t1 = f.number("t1");
  // A malformed point is pushed as (0, 0) for now; the whole stroke is then refused by done().
  for (const QJsonValue& p : f.array("points")) s.points.push_back(f.point(p, "points"));
  return f.done(s, error);
}

std::optional<TalkPick> talkPickFromJson(const QJsonObject& o, QString* error) {
  Fields f(o, "pick");
  TalkPick p;
  p.t = f.number("t");
  const QString kind = f.text("kind");
  if (kind == QLatin1String("region")) {
    p.kind = TalkPick::Kind::region;
  } else if (kind != QLatin1String("element")) {
    // Also reached when "kind" is missing, as the empty text matches neither name; noting it twice
    // does no harm.
    f.bad("kind");
  }
  p.rect = f.rect("rect");
  p.label = f.optionalText("label");
  p.point = f.optionalPoint("point");
  for (const QJsonValue& item : f.array("items")) {
    if (!item.isString()) f.bad("items");
    p.items.append(item.toString());
  }
  for (const QJsonValue& r : f.array("itemRects")) p.itemRects.push_back(f.rect(r, "itemRects"));
  p.path = f.optionalText("path");
  p.dom = f.optionalText("dom");
  p.count = f.integer("count");
  p.lastT = f.number("lastT");
  p.casual = f.flag("casual");
  return f.done(p, error);
}

std::optional<TalkAppUse> talkAppUseFromJson(const QJsonObject& o, QString* error) {
  Fields f(o, "application use");
  TalkAppUse u{f.number("t0"), f.number("t1"), f.text("app")};
  return f.done(u, error);
}

std::optional<TalkChange> talkChangeFromJson(const QJsonObject& o, QString* error) {
  Fields f(o, "screen change");
  TalkChange c;
  c.t = f.number("t");
  c.kind = f.text("kind");
  c.what = f.text("what");
  c.rect = f.optionalRect("rect");
  c.end = f.number("end");
  return f.done(c, error);
}

QByteArray greysToBytes(const ScreenGreys& greys) {
  // Lists of unequal length are cut to whole pairs: 3 times with 2 pictures are written as 2
  // samples.
  const qsizetype count = qsizetype(std::min(greys.times.size(), greys.px.size()));
  QByteArray out;
  out.reserve(kGreysHeader + count * kGreySampleBytes);
  out.append(kGreysMagic, 4);
  // Scratch space for one number at a time; the version and the count use just its first 4 bytes.
  char word[8];
  qToLittleEndian<quint32>(kGreysVersion, word);
  out.append(word, 4);
  qToLittleEndian<quint32>(quint32(count), word);
  out.append(word, 4);
  for (qsizetype i = 0; i < count; ++i) {
    quint64 bits = 0;
    // Copies the double's exact bits, so no precision is lost, and the fixed byte order makes the
    // file independent of the machine.
    std::memcpy(&bits, &greys.times[std::size_t(i)], 8);
    qToLittleEndian<quint64>(bits, word);
    out.append(word, 8);
    // A sample is always written whole, so the reader's arithmetic holds.
    QByteArray sample = greys.px[std::size_t(i)].left(ScreenGreys::kBytes);
    // Pads a short picture with zeros, so 5,000 bytes gain 184 more; longer ones were cut by
    // left() above.
    sample.append(QByteArray(ScreenGreys::kBytes - sample.size(), '\0'));
    out.append(sample);
  }
  return out;
}

std::optional<ScreenGreys> greysFromBytes(const QByteArray& bytes, QString* error) {
  // The length test has to come first: it keeps the magic comparison and both header reads below
  // inside the buffer.
  if (bytes.size() < kGreysHeader || std::memcmp(bytes.constData(), kGreysMagic, 4) != 0) {
    fail(error, QStringLiteral("not a file of grey samples"));
    return std::nullopt;
  }
  const auto* raw = reinterpret_cast<const uchar*>(bytes.constData());
  if (qFromLittleEndian<quint32>(raw + 4) != kGreysVersion) {
    fail(error, QStringLiteral("grey samples of an unknown version"));
    return std::nullopt;
  }
  // Held in 64 bits so that the size computed from an untested count cannot overflow.
  const qint64 count = qFromLittleEndian<quint32>(raw + 8);
  // The size must match exactly, with no trailing bytes: 2 samples need 12 + 2 × 5,192 = 10,396. A
  // bare header with count 0 passes and gives empty samples.
  if (count > kMaxGreySamples || bytes.size() != kGreysHeader + count * kGreySampleBytes) {
    fail(error, QStringLiteral("the grey samples are damaged"));
    return std::nullopt;
  }
  ScreenGreys greys;
  greys.times.reserve(std::size_t(count));
  greys.px.reserve(std::size_t(count));
  for (qint64 i = 0; i < count; ++i) {
    const qint64 at = kGreysHeader + i * kGreySampleBytes;
    // The offset need not be a multiple of 8; qFromLittleEndian reads from unaligned memory.
    const quint64 bits = qFromLittleEndian<quint64>(raw + at);
    double t = 0;
    std::memcpy(&t, &bits, 8);
    // Equal neighbouring times are accepted, only a step backwards is refused. The finite test is
    // needed because NaN would slip through both comparisons.
    if (!std::isfinite(t) || t < 0 || (!greys.times.empty() && t < greys.times.back())) {
      fail(error, QStringLiteral("the grey samples are out of order"));
      return std::nullopt;
    }
    greys.times.push_back(t);
    greys.px.push_back(bytes.mid(at + 8, ScreenGreys::kBytes));
  }
  return greys;
}

// The two files are not written as one unit: if the greys fail, the new records file is already in
// place although the result is false. A null `greys` leaves any existing greys file untouched.
bool writeTalkRecords(const QString& dir, const TalkRecordSet& r, const ScreenGreys* greys, QString* error) {
  const QJsonObject o{{"heard", arrayOf(r.heard)},
                      {"strokes", arrayOf(r.strokes)},
                      {"picks", arrayOf(r.picks)},
                      {"appUse", arrayOf(r.appUse)},
                      {"changes", arrayOf(r.changes)}};
  const QDir folder(dir);
  // 0600 is, in Unix terms, read and write for the owner alone.
  if (!platform::writeFileAtomically(folder.filePath(QLatin1String(kTalkRecordsFile)),
                                     QJsonDocument(o).toJson(QJsonDocument::Compact), error, 0600))
    return false;
  if (greys &&
      !platform::writeFileAtomically(folder.filePath(QLatin1String(kTalkGreysFile)), greysToBytes(*greys), error, 0600))
    return false;
  return true;
}

namespace {

// Checks the size before reading, so an oversized file is never loaded; one of exactly `limit`
// bytes passes. An empty file comes back as empty bytes, which both callers then refuse.
std::optional<QByteArray> readBounded(const QString& path, qint64 limit, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    fail(error, QStringLiteral("cannot read ") + path);
    return std::nullopt;
  }
  if (file.size() > limit) {
    fail(error, path + QStringLiteral(" is too large"));
    return std::nullopt;
  }
  return file.readAll();
}

}  // namespace

std::optional<TalkRecordSet> readTalkRecords(const QString& dir, QString* error) {
  const auto bytes = readBounded(QDir(dir).filePath(QLatin1String(kTalkRecordsFile)), kMaxRecordsBytes, error);
  if (!bytes) return std::nullopt;
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &parse);
  // Covers text that does not parse as well as valid JSON with an array at the top.
  if (!doc.isObject()) {
    fail(error, QStringLiteral("the talk records are not a JSON object"));
    return std::nullopt;
  }
  const QJsonObject o = doc.object();
  TalkRecordSet r;
  // Stops at the first list that fails, so `error` keeps that list's message and the partly filled
  // set is dropped.
  if (!listOf(o, "heard", r.heard, talkWordFromJson, error) ||
      !listOf(o, "strokes", r.strokes, talkStrokeFromJson, error) ||
      !listOf(o, "picks", r.picks, talkPickFromJson, error) ||
      !listOf(o, "appUse", r.appUse, talkAppUseFromJson, error) ||
      !listOf(o, "changes", r.changes, talkChangeFromJson, error))
    return std::nullopt;
  return r;
}

// The limit is the size of the largest buffer greysFromBytes accepts: 12 + 60,000 × 5,192 =
// 311,520,012 bytes.
std::optional<ScreenGreys> readTalkGreys(const QString& dir, QString* error) {
  const auto bytes = readBounded(QDir(dir).filePath(QLatin1String(kTalkGreysFile)),
                                 kGreysHeader + kMaxGreySamples * kGreySampleBytes, error);
  if (!bytes) return std::nullopt;
  return greysFromBytes(*bytes, error);
}
