/*
 * Turns the board's JSON into its records (projects, authors, kesps and their parts) and makes the
 * short texts shown for them. The readers in BRead and BNote::str decide which JSON types count as
 * number, text or list, and the parse functions build on them: an unreadable optional field falls
 * back to empty or a default, while a record lacking a field it depends on is refused.
 * BNote::parseInto joins most of this, and reads the frames before the moments that point into
 * them. The status and verdict tables and the user's own id are made at first use and kept for the
 * process. Notes share one block of fields until edit() detaches it.
 */
#include "records/BoardRecords.h"

#include "platform/Env.h"
#include "records/LocalOffsets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

// A value from kespEnv replaces the whole folder with nothing appended; the dot folder is added
// just to the fallback.
QString boardDataFolder() {
  if (const auto home = kespEnv(QStringLiteral("HOME"))) return *home;
  return QDir::homePath() + QStringLiteral("/.ostrevin");
}

const QStringList& defaultProjectTags() {
  static const QStringList tags{QStringLiteral("bug"), QStringLiteral("idea"), QStringLiteral("ui"),
                                QStringLiteral("text"), QStringLiteral("question")};
  return tags;
}

// Minutes are not wrapped into hours: 75.5 gives "1:15.50" and 3725 gives "62:05.00". Negative and
// non-finite times read "0:00.00".
QString mediaClock(double seconds) {
  // A time read from a record may be any number; past 1e15 s the minutes
  // would no longer fit the integer they are written from.
  const double t = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e15) : 0.0;
  const auto minutes = static_cast<long long>(std::floor(t / 60.0));
  const double rest = t - static_cast<double>(minutes) * 60.0;
  return QString::asprintf("%lld:%05.2f", minutes, rest);
}

// Rounds to whole seconds before splitting into minutes, so 59.6 gives "1:00" and not "0:60". The
// cap comes before the rounding because llround has no defined result for a value that does not
// fit its type.
QString talkClock(double seconds) {
  const double t = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
  const auto whole = static_cast<long long>(std::llround(std::min(t, 1e15)));
  return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

// ---------------------------------------------------------------------------
// Value readers

namespace BRead {

// Booleans count as 1 and 0. A number written as a string is not read, so "3" gives nullopt.
std::optional<double> number(const QJsonValue& v) {
  if (v.isDouble()) return v.toDouble();
  if (v.isBool()) return v.toBool() ? 1.0 : 0.0;
  return std::nullopt;
}

// Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2. Text, null, lists and objects give
// nullopt, and so does a number too large for qint64.
std::optional<qint64> integer(const QJsonValue& v) {
  if (v.isBool()) return v.toBool() ? 1 : 0;
  if (!v.isDouble()) return std::nullopt;
  // Whole numbers beyond 2^53 keep their exact value when Qt stored them as
  // integers.
  const qint64 exact = v.toInteger(std::numeric_limits<qint64>::min());
  // The smallest qint64 marks "not a whole number that fits". A value stored as exactly that
  // number goes on to the range check below and is refused there.
  if (exact != std::numeric_limits<qint64>::min()) return exact;
  const double d = std::trunc(v.toDouble());
  // The bounds lie a little inside the range of qint64 (about 9.22e18), so the cast cannot
  // overflow.
  if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return std::nullopt;
  return static_cast<qint64>(d);
}

// Stricter than BNote::str, which also turns numbers and booleans into text. It serves fields
// where a number would be a wrong type, such as a project's id.
std::optional<QString> strictText(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  return std::nullopt;
}

// All or nothing: one element that is not an object voids the list, so [{}, 3] gives nullopt. An
// empty array gives an empty list, which differs from nullopt.
std::optional<QList<QJsonObject>> objectList(const QJsonValue& v) {
  if (!v.isArray()) return std::nullopt;
  const QJsonArray a = v.toArray();
  QList<QJsonObject> out;
  out.reserve(a.size());
  for (const QJsonValue& e : a) {
    if (!e.isObject()) return std::nullopt;
    out.append(e.toObject());
  }
  return out;
}

// Voids the list on the first element that is not a string, as objectList does for objects.
// Callers that add value_or(QStringList()) no longer tell a bad list from an empty one.
std::optional<QStringList> stringList(const QJsonValue& v) {
  if (!v.isArray()) return std::nullopt;
  const QJsonArray a = v.toArray();
  QStringList out;
  out.reserve(a.size());
  for (const QJsonValue& e : a) {
    if (!e.isString()) return std::nullopt;
    out.append(e.toString());
  }
  return out;
}

// The lenient counterpart of stringList: each element becomes one entry whatever its type, so
// ["a", 2, null] gives "a", "2" and "null". Anything but an array gives an empty list.
QStringList lineList(const QJsonValue& v) {
  QStringList out;
  if (!v.isArray()) return out;
  const QJsonArray a = v.toArray();
  out.reserve(a.size());
  for (const QJsonValue& e : a) out.append(BNote::oneLine(e));
  return out;
}

// True for `true` and for the number 1; 2, the text "true" and a missing key are all false.
bool flag(const QJsonValue& v) {
  if (v.isBool()) return v.toBool();
  return v.isDouble() && v.toDouble() == 1.0;
}

}  // namespace BRead

namespace {

// Expects a number or a boolean, which both callers check first. Whole numbers come out without
// point or exponent, so 3.0 reads "3" and an id used as text keeps its plain form.
QString numberText(const QJsonValue& v) {
  if (v.isBool()) return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
  const qint64 exact = v.toInteger(std::numeric_limits<qint64>::min());
  if (exact != std::numeric_limits<qint64>::min()) return QString::number(exact);
  const double d = v.toDouble();
  if (std::trunc(d) == d && std::fabs(d) < 9.0e15) return QString::number(static_cast<qint64>(d));
  // Writes the fewest digits that read back as the same double, so 0.1 stays "0.1". Whole numbers
  // too large for qint64, such as 1e300, end up here as well.
  return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// A missing key gives an undefined value, which BNote::str turns into nullopt. Absent, null, list
// and object are therefore the same to callers.
std::optional<QString> textAt(const QJsonObject& o, const char* key) { return BNote::str(o.value(QLatin1String(key))); }

// The fallback stands in for a value that cannot be read as text; an empty string that is present
// stays empty.
QString textOr(const QJsonObject& o, const char* key, const QString& fallback = {}) {
  return textAt(o, key).value_or(fallback);
}

// Treats an empty string like a missing key, so a tag or theme read through it is either unset or
// has at least one character.
std::optional<QString> nonEmptyText(const QJsonObject& o, const char* key) {
  auto t = textAt(o, key);
  if (t && t->isEmpty()) return std::nullopt;
  return t;
}

double realOr(const QJsonObject& o, const char* key, double fallback) {
  return BRead::number(o.value(QLatin1String(key))).value_or(fallback);
}

// Whether `a` sorts before `b` in their UTF-8 bytes' order (that of code
// points), without making the bytes: UTF-16 units keep that order except
// that the surrogates, from U+D800, stand for code points above U+FFFF.
bool utf8Before(QStringView a, QStringView b) {
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t x = a[i].unicode(), y = b[i].unicode();
    if (x == y) continue;
    // Shifts the surrogates above the units from U+E000 on, which move down to close the gap.
    // U+FF5E becomes 0xF75E and the first unit of U+1F600, 0xD83D, becomes 0xF83D, so U+FF5E sorts
    // first; the bare units would give the opposite order.
    const auto rank = [](char16_t u) { return u >= 0xd800 && u < 0xe000 ? u + 0x2000 : u >= 0xe000 ? u - 0x800 : u; };
    return rank(x) < rank(y);
  }
  // When one text begins with the other, the shorter sorts first. Equal texts give false, which
  // the sort in parseContext needs from its comparison.
  return a.size() < b.size();
}

// The text's first line, made a QString alone: a card's title is read from
// it at every layout, and a long note need not be made whole for that.
QString firstLine(const CompactText& text) {
  return text.visit([](auto chars) {
    const qsizetype nl = chars.indexOf(QLatin1Char('\n'));
    // A text that starts with a newline has an empty first line, for which titleText() falls back
    // to "Untitled".
    return (nl < 0 ? chars : chars.left(nl)).toString();
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Projects

std::optional<BProject> BProject::parse(const QJsonObject& o) {
  // The id is the one field a project cannot do without, and it must be a JSON string. The name
  // falls back to the id, so a project has a name to show unless the stored one is empty.
  const auto id = BRead::strictText(o.value(QLatin1String("id")));
  if (!id) return std::nullopt;
  BProject p;
  p.id = *id;
  p.name = BRead::strictText(o.value(QLatin1String("name"))).value_or(*id);
  p.dir = BRead::strictText(o.value(QLatin1String("dir"))).value_or(QString());
  p.open = BRead::integer(o.value(QLatin1String("open"))).value_or(0);
  p.review = BRead::integer(o.value(QLatin1String("review"))).value_or(0);
  p.suggested = BRead::integer(o.value(QLatin1String("suggested"))).value_or(0);
  p.missing = BRead::flag(o.value(QLatin1String("missing")));
  // Kept without a fallback, unlike urls and aliases below, so that a project with no tag list can
  // be told from one whose list is empty.
  p.tags = BRead::stringList(o.value(QLatin1String("tags")));
  p.urls = BRead::stringList(o.value(QLatin1String("urls"))).value_or(QStringList());
  p.aliases = BRead::stringList(o.value(QLatin1String("aliases"))).value_or(QStringList());
  return p;
}

// An element that is not an object empties the whole result through objectList, while an object
// without a usable id is left out alone and the others stay in order.
QList<BProject> BProject::parseList(const QJsonValue& v) {
  QList<BProject> out;
  const auto objects = BRead::objectList(v);
  if (!objects) return out;
  for (const QJsonObject& o : *objects) {
    if (auto p = parse(o)) out.append(std::move(*p));
  }
  return out;
}

// The tags take no part, so projects that differ only in their tags share a hash and have to be
// told apart by comparison.
size_t qHash(const BProject& p, size_t seed) {
  return qHashMulti(seed, p.id, p.name, p.dir, p.open, p.review, p.suggested, p.missing, p.urls, p.aliases);
}

// ---------------------------------------------------------------------------
// Statuses and verdicts

const QList<std::pair<QString, QString>>& BS::statuses() {
  // The order matters beyond display: KespKeys keeps a status as its place in this table, and a
  // query condition holds its statuses in an eight-bit mask, which leaves room for one more entry
  // beside these seven. A key missing here is not accepted by parseInto.
  static const QList<std::pair<QString, QString>> table = {
      {QStringLiteral("backlog"), QStringLiteral("Backlog")},
      {QStringLiteral("todo"), QStringLiteral("Todo")},
      {QStringLiteral("progress"), QStringLiteral("In Progress")},
      {QStringLiteral("review"), QStringLiteral("Ready to check")},
      {QStringLiteral("done"), QStringLiteral("Done")},
      {QStringLiteral("canceled"), QStringLiteral("Canceled")},
      {QStringLiteral("suggested"), QStringLiteral("Suggested")},
  };
  return table;
}

const QList<std::pair<QString, QString>>& BS::verdictList() {
  static const QList<std::pair<QString, QString>> table = {
      {QStringLiteral("pass"), QStringLiteral("Pass")},
      {QStringLiteral("fail"), QStringLiteral("Fail")},
      {QStringLiteral("not-reproduced"), QStringLiteral("Not reproduced")},
      {QStringLiteral("partial"), QStringLiteral("Partial")},
  };
  return table;
}

// Built from statuses() at the first call, so the lookup and the ordered table hold the same
// pairs; a new status is added in the table alone.
const QHash<QString, QString>& BS::names() {
  static const QHash<QString, QString> lookup = [] {
    QHash<QString, QString> h;
    for (const auto& [key, label] : statuses()) h.insert(key, label);
    return h;
  }();
  return lookup;
}

const QHash<QString, QString>& BS::verdicts() {
  static const QHash<QString, QString> lookup = [] {
    QHash<QString, QString> h;
    for (const auto& [key, label] : verdictList()) h.insert(key, label);
    return h;
  }();
  return lookup;
}

QString BS::name(const QString& key) { return names().value(key, QStringLiteral("Todo")); }

// The index is the stored priority: 0 is none, then 1 (Urgent) down to 4 (Low). parseInto accepts
// 0 to 4, so an added label needs that range widened too.
const QStringList& BS::priorities() {
  static const QStringList labels = {QStringLiteral("No priority"), QStringLiteral("Urgent"), QStringLiteral("High"),
                                     QStringLiteral("Medium"), QStringLiteral("Low")};
  return labels;
}

// ---------------------------------------------------------------------------
// Authors

const std::optional<QString>& BAuthor::meId() {
  // Read once: a "me.json" written later is seen after a restart.
  static const std::optional<QString> me = []() -> std::optional<QString> {
    // A missing file, broken JSON or an id that is not a string gives nullopt, and that result is
    // kept for the process like any other. Without an id no author is recognised as the user, and
    // those with a name are shown by it.
    QFile f(boardDataFolder() + QStringLiteral("/me.json"));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject()) return std::nullopt;
    return BRead::strictText(doc.object().value(QLatin1String("id")));
  }();
  return me;
}

BAuthor BAuthor::parse(const QJsonValue& v) { return parse(v, meId()); }

// An author comes in two forms: the plain string "agent", or an object with kind, id and name. Any
// other string or type gives a default-made BAuthor.
BAuthor BAuthor::parse(const QJsonValue& v, const std::optional<QString>& me) {
  BAuthor a;
  if (v.isString()) {
    if (v.toString() == QLatin1String("agent")) {
      a.kind = QStringLiteral("agent");
      a.name = QStringLiteral("Agent");
      a.key = QStringLiteral("agent");
    }
    return a;
  }
  if (!v.isObject()) return a;
  const QJsonObject o = v.toObject();
  // Just the exact string "agent" makes an agent; a missing or different kind counts as "you".
  return fromFields(o.value(QLatin1String("kind")) == QJsonValue(QStringLiteral("agent")),
                    BRead::strictText(o.value(QLatin1String("id"))), BRead::strictText(o.value(QLatin1String("name"))),
                    me);
}

// Works out the key for matching and the name for display separately. The key is the id, else the
// name, else the kind, in lower case. With id "A7", name "Desk" and `me` "A7" the key is "a7" and
// the name "You"; with another `me` the name is "Desk".
BAuthor BAuthor::fromFields(bool agent, const std::optional<QString>& id, const std::optional<QString>& name,
                            const std::optional<QString>& me) {
  BAuthor a;
  a.kind = agent ? QStringLiteral("agent") : QStringLiteral("you");
  if (id && !id->isEmpty())
    a.key = *id;
  else if (name)
    a.key = *name;
  else
    a.key = a.kind;
  a.key = a.key.toLower();
  // Compares the id as stored, with its case, and not the lowered key. An agent that carries the
  // user's id keeps its own name.
  if (a.kind == QLatin1String("you") && id && me && *id == *me)
    a.name = QStringLiteral("You");
  else if (name)
    a.name = *name;
  else if (id)
    a.name = *id;
  else
    a.name = a.kind == QLatin1String("agent") ? QStringLiteral("Agent") : QStringLiteral("You");
  return a;
}

size_t qHash(const BAuthor& a, size_t seed) { return qHashMulti(seed, a.kind, a.name, a.key); }

// ---------------------------------------------------------------------------
// Dates

std::optional<QDateTime> BDate::date(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  // The zone is required: "2024-05-01T10:00:00" without "Z" or an offset is refused, since its
  // moment would be unclear.
  static const QRegularExpression re(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)"));
  const auto m = re.match(*text);
  if (!m.hasMatch()) return std::nullopt;
  const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  int ms = 0;
  // Padding with two zeros and keeping three digits reads a fraction of any length as
  // milliseconds: "5" gives 500, and "1234567" gives 123, cut and not rounded.
  if (m.hasCaptured(7)) ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
  // The pattern checks the number of digits and not their range, so month 13, hour 24 or second 60
  // is turned away here.
  if (!day.isValid() || !time.isValid()) return std::nullopt;
  int offset = 0;
  if (m.hasCaptured(9)) {
    const int hours = m.captured(10).toInt();
    const int minutes = m.captured(11).toInt();
    if (hours > 23 || minutes > 59) return std::nullopt;
    // Seconds east of UTC: "+02:30" gives 9000, so 10:00 with that offset becomes 07:30 UTC in the
    // return below.
    offset = (hours * 3600 + minutes * 60) * (m.captured(9) == QLatin1String("-") ? -1 : 1);
  }
  QDateTime dt(day, time, QTimeZone(offset));
  // An offset can pass the check on hours and minutes and still be outside what QTimeZone accepts,
  // which leaves the date-time invalid.
  if (!dt.isValid()) return std::nullopt;
  return dt.toUTC();
}

QString BDate::day(const std::optional<QString>& text) {
  const auto d = date(text);
  if (!d) return {};
  // The date is taken after the move to local time, which can change the day: 23:30 UTC on May 1
  // is May 2 two hours further east. The month name follows the system's language.
  return QLocale::system().toString(LocalOffsets::toLocal(*d).date(), QStringLiteral("MMM d"));
}

QString BDate::clock(const std::optional<QString>& text) {
  const auto d = date(text);
  if (!d) return {};
  return LocalOffsets::toLocal(*d).toString(QStringLiteral("HH:mm"));
}

QString BDate::ago(const std::optional<QString>& text) { return ago(text, QDateTime::currentDateTimeUtc()); }

// Units are cut, not rounded: 119 s reads "1 min ago" and 7199 s "1 h ago". From one day on the
// local date and time are shown instead, and an unreadable time gives an empty text.
QString BDate::ago(const std::optional<QString>& text, const QDateTime& now) {
  const auto d = date(text);
  if (!d) return {};
  const double s = static_cast<double>(d->msecsTo(now)) / 1000.0;
  // A time later than `now` gives a negative number and so reads "just now" too.
  if (s < 60) return QStringLiteral("just now");
  if (s < 3600) return QString::number(static_cast<qint64>(s / 60)) + QStringLiteral(" min ago");
  if (s < 86400) return QString::number(static_cast<qint64>(s / 3600)) + QStringLiteral(" h ago");
  return day(text) + QLatin1Char(' ') + clock(text);
}

// ---------------------------------------------------------------------------
// Talk parts

BFrame BFrame::parse(const QJsonObject& o) {
  // Takes any object, however little it holds. Moments point to frames by their place in the list,
  // so leaving a poor frame out would shift every later one.
  BFrame f;
  f.t = realOr(o, "t", 0);
  f.shot = textAt(o, "shot");
  f.said = textOr(o, "said");
  f.why = textAt(o, "why");
  f.moment = BRead::integer(o.value(QLatin1String("moment")));
  return f;
}

std::optional<BSaid> BSaid::parse(const QJsonObject& o) {
  // A segment needs a start time and real text. Without an end it ends where it starts, with a
  // length of zero.
  const auto t = BRead::number(o.value(QLatin1String("t")));
  const auto words = BRead::strictText(o.value(QLatin1String("text")));
  if (!t || !words) return std::nullopt;
  BSaid s;
  s.t = *t;
  s.end = realOr(o, "end", *t);
  s.text = *words;
  return s;
}

std::optional<BTalkMark> BTalkMark::parse(const QJsonObject& o, double momentT) {
  // The number and the `what` text are required; a mark without a time of its own takes that of
  // the moment it belongs to.
  const auto n = BRead::integer(o.value(QLatin1String("n")));
  const auto what = BRead::strictText(o.value(QLatin1String("what")));
  if (!n || !what) return std::nullopt;
  BTalkMark m;
  m.n = *n;
  m.t = realOr(o, "t", momentT);
  m.what = *what;
  // A missing key has to be caught here, because oneLine would write it out as "undefined".
  const QJsonValue said = o.value(QLatin1String("said"));
  m.said = said.isUndefined() ? QString() : BNote::oneLine(said);
  return m;
}

std::optional<BMoment> BMoment::parse(const QJsonObject& o, qsizetype frameCount) {
  const auto t = BRead::number(o.value(QLatin1String("t")));
  if (!t) return std::nullopt;
  BMoment m;
  m.t = *t;
  m.end = realOr(o, "end", *t);
  m.said = textOr(o, "said");
  m.pointed = BRead::lineList(o.value(QLatin1String("pointed")));
  m.did = BRead::lineList(o.value(QLatin1String("did")));
  const QJsonValue frames = o.value(QLatin1String("frames"));
  if (frames.isArray()) {
    for (const QJsonValue& e : frames.toArray()) {
      if (!e.isDouble() && !e.isBool()) continue;
      const auto i = BRead::integer(e);
      // Keeps only places that exist in the kesp's frame list, so readers can index with them
      // directly. With three frames, [0, 3, -1, 2.7] keeps 0 and 2.
      if (i && *i >= 0 && *i < frameCount) m.frames.append(*i);
    }
  }
  if (const auto marks = BRead::objectList(o.value(QLatin1String("marks")))) {
    for (const QJsonObject& mo : *marks) {
      if (auto mark = BTalkMark::parse(mo, m.t)) m.marks.append(std::move(*mark));
    }
  }
  m.marked = textOr(o, "marked");
  return m;
}

// Turns the context object into labelled rows: "report" first, "log" last and the other keys
// between them in a fixed order. Null, empty text and empty lists give no row, while 0 and false
// do, both as "0".
QList<BKV> BKV::parseContext(const QJsonValue& context) {
  QList<BKV> out;
  if (!context.isObject()) return out;
  const QJsonObject o = context.toObject();
  QStringList keys = o.keys();
  const auto rank = [](const QString& k) {
    if (k == QLatin1String("report")) return 0;
    if (k == QLatin1String("log")) return 2;
    return 1;
  };
  std::stable_sort(keys.begin(), keys.end(), [&](const QString& a, const QString& b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    return utf8Before(a, b);
  });
  for (const QString& k : keys) {
    const QJsonValue v = o.value(k);
    if (v.isNull() || v.isUndefined()) continue;
    if (v.isString() && v.toString().isEmpty()) continue;
    // The recording's object is summed up instead of being written out as JSON: 75 seconds with 3
    // moments, 4 frames and 120 words gives "1:15 long, 3 moments, 4 frames, 120 words". A count
    // that is not a number reads 0. A "talk" that is no object is treated like any other key.
    if (k == QLatin1String("talk") && v.isObject()) {
      const QJsonObject talk = v.toObject();
      const auto count = [&](const char* key) {
        return QString::number(BRead::integer(talk.value(QLatin1String(key))).value_or(0));
      };
      BKV kv{QStringLiteral("recording"), {}};
      kv.lines.append(talkClock(realOr(talk, "seconds", 0)) + QStringLiteral(" long, ") + count("moments") +
                      QStringLiteral(" moments, ") + count("frames") + QStringLiteral(" frames, ") + count("words") +
                      QStringLiteral(" words"));
      if (const auto engine = BRead::strictText(talk.value(QLatin1String("engine"))))
        kv.lines.append(QStringLiteral("heard by ") + *engine);
      if (const auto bundle = BRead::strictText(talk.value(QLatin1String("bundle")))) kv.lines.append(*bundle);
      out.append(kv);
      continue;
    }
    // A list gives one line per element under a single key; other values, nested objects included,
    // become one line.
    if (v.isArray()) {
      if (v.toArray().isEmpty()) continue;
      out.append(BKV{k, BRead::lineList(v)});
      continue;
    }
    out.append(BKV{k, {BNote::oneLine(v)}});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Comments, proofs, captures, media

BComment BComment::parse(const QJsonObject& o) {
  // Does not refuse an object, so the number of comments stays that of the stored list even when
  // one holds nothing readable.
  BComment c;
  const BAuthor author = BAuthor::parse(o.value(QLatin1String("by")));
  c.by = author.kind;
  c.name = author.name;
  c.time = textOr(o, "time");
  c.text = textOr(o, "text");
  c.status = textAt(o, "status");
  c.event = textAt(o, "event");
  c.images = BRead::stringList(o.value(QLatin1String("images"))).value_or(QStringList());
  c.syncKept = BRead::flag(o.value(QLatin1String("syncKept")));
  return c;
}

BProof BProof::parse(const QJsonObject& o) {
  BProof p;
  p.time = textOr(o, "time");
  p.text = textOr(o, "text");
  // A proof without a verdict counts as not reproduced. A verdict that is present is kept as
  // written, even if verdictList() does not know it.
  p.verdict = textOr(o, "verdict", QStringLiteral("not-reproduced"));
  p.shot = textAt(o, "shot");
  p.clip = textAt(o, "clip");
  p.clipSheet = textAt(o, "clipSheet");
  return p;
}

BCapture BCapture::parse(const QJsonObject& o, qsizetype index) {
  BCapture c;
  // A capture without a uid is named by its place, counted from 0, so the third becomes "cap-2".
  // Such a name holds only while the stored order does.
  c.uid = textOr(o, "uid", QStringLiteral("cap-") + QString::number(index));
  c.time = textOr(o, "time");
  c.text = textAt(o, "text");
  c.screen = textAt(o, "screen");
  c.area = textAt(o, "area");
  c.url = textAt(o, "url");
  c.element = textAt(o, "element");
  c.items = BRead::lineList(o.value(QLatin1String("items")));
  c.shot = textAt(o, "shot");
  c.shotFull = textAt(o, "shotFull");
  c.clip = textAt(o, "clip");
  c.clipSheet = textAt(o, "clipSheet");
  c.mediaFrame = textAt(o, "mediaFrame");
  c.pasted = BRead::stringList(o.value(QLatin1String("pasted"))).value_or(QStringList());
  return c;
}

// Uses three fields for speed, so captures that differ elsewhere, in their shot for instance,
// share a hash.
size_t qHash(const BCapture& c, size_t seed) { return qHashMulti(seed, c.uid, c.time, c.text.value_or(QString())); }

std::optional<BMedia> BMedia::parse(const QJsonObject& o) {
  // A time in the video is the one thing required; file and address may both be missing, and
  // name() then gives "video".
  const auto time = BRead::number(o.value(QLatin1String("time")));
  if (!time) return std::nullopt;
  BMedia m;
  m.file = textAt(o, "file");
  m.url = textAt(o, "url");
  m.time = *time;
  m.frame = BRead::integer(o.value(QLatin1String("frame")));
  m.source = textAt(o, "source");
  return m;
}

// The file goes before the address. Trailing slashes are removed because QFileInfo finds no file
// name after one: "/a/clip/" gives "clip". An address without a last path part falls through to
// "video".
QString BMedia::name() const {
  if (file) {
    QString path = *file;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return QFileInfo(path).fileName();
  }
  if (url) {
    const QUrl u(*url);
    if (u.isValid()) {
      const QString last = u.fileName();
      if (!last.isEmpty()) return last;
    }
  }
  return QStringLiteral("video");
}

// Gives for example "demo.mp4 at 1:15.50 (frame 42)". Frame 0 is written too, as the test asks
// whether a frame is set and not whether it is above zero.
QString BMedia::line() const {
  QString s = name() + QStringLiteral(" at ") + mediaClock(time);
  if (frame) s += QStringLiteral(" (frame ") + QString::number(*frame) + QLatin1Char(')');
  return s;
}

// ---------------------------------------------------------------------------
// Kesps

std::optional<QString> BNote::str(const QJsonValue& v) {
  // Numbers and booleans are accepted as text, so a title stored as 12 reads "12". Null, lists and
  // objects count as no text.
  if (v.isString()) return v.toString();
  if (v.isDouble() || v.isBool()) return numberText(v);
  return std::nullopt;
}

// Gives a text for every JSON type, where str() gives nullopt for some. Lists and objects become
// compact JSON without line breaks of its own, but a string is returned as it stands, with any
// line breaks it holds.
QString BNote::oneLine(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::String:
      return v.toString();
    case QJsonValue::Double:
    case QJsonValue::Bool:
      return numberText(v);
    case QJsonValue::Null:
      return QStringLiteral("null");
    case QJsonValue::Array:
      // Qt writes object keys in sorted order and leaves "/" unescaped.
      return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
      break;
  }
  return QStringLiteral("undefined");
}

// The fields of a kesp made without any, shared by every such kesp so that
// making one (a list growing, a value read into) allocates nothing.
BNote::Block* BNote::bare() {
  static Block* const shared = [] {
    auto* b = new Block;
    // Because of this extra count, notes letting go of the block cannot free it, and edit() finds
    // it shared and copies it before a change. Without it, writing to one empty note could alter
    // the shared defaults.
    b->ref.ref();  // held for the life of the process
    return b;
  }();
  return shared;
}

BNote::BNote() : d_(bare()) {}

BNote::BNote(BNoteFields fields) : d_(new Block(std::move(fields))) {
  d_->fields.more.trim();  // fields made one by one may have cleared every rare one
}

// Gives this note a block of its own if others share it, then hands out a reference into that
// block. Do not hold the reference while the note is copied: the copy shares the block, and a
// later write through the reference would show in both.
BNoteFields& BNote::edit() {
  d_.detach();
  return d_->fields;
}

std::optional<BNote> BNote::parse(const QJsonObject& o) { return parse(o, BAuthor::meId()); }

std::optional<BNote> BNote::parse(const QJsonObject& o, const std::optional<QString>& me) {
  // Tested before edit(), so an object that is no kesp costs no block. parseInto tests again for
  // callers that use it directly.
  if (!readsAsKesp(o)) return std::nullopt;
  BNote note;
  parseInto(o, me, note.edit());
  return note;
}

// The id must be a JSON number or boolean that fits qint64; the text "12" does not count. This is
// the only condition for an object to be read as a kesp.
bool BNote::readsAsKesp(const QJsonObject& o) {
  const QJsonValue idValue = o.value(QLatin1String("id"));
  return (idValue.isDouble() || idValue.isBool()) && BRead::integer(idValue);
}

// Expects freshly made fields: several are written only when their value can be read and comments
// are appended, so leftovers of an earlier read would remain. When it returns false, `n` has not
// been touched.
bool BNote::parseInto(const QJsonObject& o, const std::optional<QString>& me, BNoteFields& n) {
  if (!readsAsKesp(o)) return false;
  n.id = *BRead::integer(o.value(QLatin1String("id")));
  n.time = textOr(o, "time");
  n.text = textOr(o, "text");
  n.title = textAt(o, "title");
  n.tag = nonEmptyText(o, "tag");
  // An unknown status leaves the default in place, so a status set here can be found in
  // BS::statuses().
  if (const auto status = textAt(o, "status"); status && BS::names().contains(*status)) n.status = *status;
  // A priority outside 0 to 4 is ignored and not clamped, which keeps it usable as an index into
  // BS::priorities().
  if (const auto p = BRead::integer(o.value(QLatin1String("priority"))); p && *p >= 0 && *p <= 4) n.priority = *p;
  n.updated = textAt(o, "updated");
  n.screen = textOr(o, "screen");
  n.area = textOr(o, "area");
  n.url = textOr(o, "url");
  n.element = textAt(o, "element");
  n.items = BRead::lineList(o.value(QLatin1String("items")));
  // The rare fields are gathered apart and kept only when one is set.
  BNoteMore more;
  more.errors = BRead::lineList(o.value(QLatin1String("errors")));
  // Four numbered keys become one list without gaps: with just "paste1" and "paste3" present it
  // has two entries, and the original numbers are lost.
  for (const char* key : {"paste1", "paste2", "paste3", "paste4"}) {
    if (auto p = BRead::strictText(o.value(QLatin1String(key)))) more.pasted.append(*p);
  }
  n.shot = textAt(o, "shot");
  more.shotFull = textAt(o, "shotFull");
  more.clip = textAt(o, "clip");
  more.clipSheet = textAt(o, "clipSheet");
  more.repro = textAt(o, "repro");
  more.mediaFrame = textAt(o, "mediaFrame");

  const QJsonValue contextValue = o.value(QLatin1String("context"));
  // toObject() gives an empty object for any other type, so the later look-ups of the
  // application's name and the simulator need no check of their own.
  const QJsonObject context = contextValue.toObject();
  if (contextValue.isObject()) {
    const QJsonValue media = context.value(QLatin1String("media"));
    if (media.isObject()) more.media = BMedia::parse(media.toObject());
    more.talkCut = talkCutOf(context);
  }
  if (const QJsonValue moment = o.value(QLatin1String("moment")); moment.isObject())
    more.moment = BRead::lineList(moment.toObject().value(QLatin1String("lines")));

  // The frames have to be read before the moments: BMoment::parse drops every frame number not
  // below more.frames.size(), so in the other order all of them would be lost.
  if (const auto frames = BRead::objectList(o.value(QLatin1String("frames")))) {
    for (const QJsonObject& f : *frames) more.frames.append(BFrame::parse(f));
  }
  if (const auto moments = BRead::objectList(o.value(QLatin1String("moments")))) {
    for (const QJsonObject& m : *moments) {
      if (auto moment = BMoment::parse(m, more.frames.size())) more.moments.append(std::move(*moment));
    }
  }
  if (const auto said = BRead::objectList(o.value(QLatin1String("transcript")))) {
    for (const QJsonObject& s : *said) {
      if (auto segment = BSaid::parse(s)) more.transcript.append(std::move(*segment));
    }
  }
  more.code = BRead::lineList(o.value(QLatin1String("code")));
  more.theme = nonEmptyText(o, "theme");
  // Any kind but these three leaves the field unset.
  if (const auto kind = textAt(o, "kind"); kind && (*kind == QLatin1String("bug") || *kind == QLatin1String("feature") ||
                                                  *kind == QLatin1String("tuning")))
    more.kind = *kind;
  more.duplicateOf = BRead::integer(o.value(QLatin1String("duplicateOf")));

  if (const auto comments = BRead::objectList(o.value(QLatin1String("comments")))) {
    n.comments.reserve(comments->size());  // as many as there are, not room for more
    for (const QJsonObject& c : *comments) n.comments.append(BComment::parse(c));
  }
  if (const auto proofs = BRead::objectList(o.value(QLatin1String("proofs")))) {
    for (const QJsonObject& p : *proofs) more.proofs.append(BProof::parse(p));
  }
  if (const auto captures = BRead::objectList(o.value(QLatin1String("captures")))) {
    for (qsizetype i = 0; i < captures->size(); ++i) more.captures.append(BCapture::parse(captures->at(i), i));
  }

  n.author = BAuthor::parse(o.value(QLatin1String("by")), me);
  more.owner = textAt(o, "owner");
  // The owner is stored either as plain text or as an object, of which the name is taken.
  if (!more.owner) {
    const QJsonValue owner = o.value(QLatin1String("owner"));
    if (owner.isObject()) more.owner = textAt(owner.toObject(), "name");
  }
  more.dismissed = textAt(o, "dismissed");
  n.keepLocal = BRead::flag(o.value(QLatin1String("keepLocal")));

  // The application's name: the first of several places that carry it.
  const QJsonValue sectionsApp = o.value(QLatin1String("sections")).toObject().value(QLatin1String("app"));
  const QJsonValue contextApp = context.value(QLatin1String("app"));
  // The order is sections.app.name, context.app as text, context.app.name, then the screen. The
  // first string found wins, even an empty one.
  if (auto name = BRead::strictText(sectionsApp.toObject().value(QLatin1String("name"))))
    n.app = name;
  else if (auto plain = BRead::strictText(contextApp))
    n.app = plain;
  else if (auto named = BRead::strictText(contextApp.toObject().value(QLatin1String("name"))))
    n.app = named;
  else
    n.app = textAt(o, "screen");

  if (const QJsonValue point = o.value(QLatin1String("point")); point.isObject()) {
    const QJsonObject p = point.toObject();
    const auto x = BRead::number(p.value(QLatin1String("x")));
    const auto y = BRead::number(p.value(QLatin1String("y")));
    // Half a point is no point. The view size the point was taken in is read only with a point,
    // and needs both sides above zero.
    if (x && y) {
      n.point = QPointF(*x, *y);
      const auto vw = BRead::number(p.value(QLatin1String("vw")));
      const auto vh = BRead::number(p.value(QLatin1String("vh")));
      if (vw && vh && *vw > 0 && *vh > 0) n.view = QSizeF(*vw, *vh);
    }
  }
  if (const QJsonValue rect = o.value(QLatin1String("rect")); rect.isObject()) {
    const QJsonObject r = rect.toObject();
    const auto x = BRead::number(r.value(QLatin1String("x")));
    const auto y = BRead::number(r.value(QLatin1String("y")));
    const auto w = BRead::number(r.value(QLatin1String("w")));
    const auto h = BRead::number(r.value(QLatin1String("h")));
    // All four numbers are needed, and a rectangle without width or height is left out.
    if (x && y && w && h && *w > 0 && *h > 0) n.rect = QRectF(*x, *y, *w, *h);
  }
  if (const QJsonValue sim = context.value(QLatin1String("simulator")); sim.isObject()) {
    const QJsonObject s = sim.toObject();
    // The rectangle of the simulator's element goes before that of the region, which is used when
    // the element has none as text.
    std::optional<QString> px = BRead::strictText(s.value(QLatin1String("element")).toObject().value(QLatin1String("rectPx")));
    if (!px) px = BRead::strictText(s.value(QLatin1String("regionPx")));
    if (px) {
      // Cuts at commas, blanks and the letter x, so "10,20 300x400" gives 10, 20, 300 and 400.
      // Empty parts, as between a comma and a blank, are skipped.
      static const QRegularExpression cut(QStringLiteral("[, x]"));
      QList<double> numbers;
      for (const QString& piece : px->split(cut, Qt::SkipEmptyParts)) {
        bool ok = false;
        const double d = piece.toDouble(&ok);
        if (ok && std::isfinite(d)) numbers.append(d);
      }
      // Pieces that are not numbers were passed over above, so the count is checked here: with
      // more or fewer than four it is unclear which is which.
      if (numbers.size() == 4 && numbers[2] > 0 && numbers[3] > 0)
        more.rectFull = QRectF(numbers[0], numbers[1], numbers[2], numbers[3]);
    }
  }
  n.context = BKV::parseContext(contextValue);
  n.more = std::move(more);
  return true;
}

// A rectangle alone does not prove a dragged region, since a picked element can have one too. It
// counts when no element is named or the element's text itself starts with "region (".
bool BNoteFields::draggedRegion() const {
  return rect && (!element || element->startsWith(QLatin1String("region (")));
}

// An empty title counts as none. desc() makes the same test, and the two must agree or the first
// line would be shown twice or not at all.
QString BNoteFields::titleText() const {
  if (title && !title->isEmpty()) return *title;
  const QString first = firstLine(text);
  if (!first.isEmpty()) return first;
  return QStringLiteral("Untitled");
}

QString BNote::titleText() const { return d_->fields.titleText(); }

// The rest of what titleText() shows. With a title it is the whole text; without one, "A\nB\nC"
// has the title "A" and the description "B\nC", and a text of one line has an empty description.
QString BNote::desc() const {
  const BNoteFields& n = d_->fields;
  if (n.title && !n.title->isEmpty()) return n.text.toString();
  return n.text.visit([](auto chars) {
    const qsizetype nl = chars.indexOf(QLatin1Char('\n'));
    return nl < 0 ? QString() : chars.sliced(nl + 1).toString();
  });
}

// Reads the stretches of the recording that make up the clip, as pairs of start and end in
// seconds. A missing list gives an empty result, which onRecording() takes to mean that times need
// no change.
QList<std::pair<double, double>> BNote::talkCutOf(const QJsonObject& context) {
  const QJsonValue cut = context.value(QLatin1String("talk")).toObject().value(QLatin1String("cut"));
  QList<std::pair<double, double>> out;
  for (const QJsonValue& range : cut.toArray()) {
    // A stretch that cannot be read leaves the times as written: a guess
    // would move every time after it.
    const QJsonArray pair = range.toArray();
    if (pair.size() != 2) return {};
    // The fallback -1 marks a value that is not a number. The check below refuses it in either
    // place: a negative start directly, and a negative end because it lies before the start.
    const double from = BRead::number(pair[0]).value_or(-1);
    const double to = BRead::number(pair[1]).value_or(-1);
    if (!std::isfinite(from) || !std::isfinite(to) || from < 0 || to < from) return {};
    out.append({from, to});
  }
  return out;
}

// Turns a time in the clip into one in the whole recording. With the stretches 10 to 15 and 30 to
// 40, clip time 3 is 13 and clip time 7 is 32, two seconds into the second stretch.
double BNote::onRecording(double t) const {
  const QList<std::pair<double, double>>& cut = d_->fields.more->talkCut;
  if (cut.isEmpty()) return t;
  // The clip joins the stretches end to end: a clip time lies in the first
  // stretch whose share of the clip reaches it.
  double at = 0;
  for (const auto& [from, to] : cut) {
    // `at` is the clip time where this stretch starts. A time exactly on a joint belongs to the
    // earlier stretch, so 5 gives 15 in the example above, and a negative time gives the start of
    // the first stretch.
    if (t <= at + (to - from)) return from + std::max(0.0, t - at);
    at += to - from;
  }
  // Past the end of the clip the time runs on from the last stretch: 20 is 5 beyond the clip's 15
  // seconds and gives 45.
  return cut.last().second + (t - at);
}

// Comments, proofs and captures enter by their number and not their content, which keeps the hash
// cheap. A comment reworded in place changes it only if `updated` changes too, so an equal hash
// does not prove equal notes.
size_t qHash(const BNote& n, size_t seed) {
  return qHashMulti(seed, n->id, n->time, n->text, n->status, n->priority, n->updated.value_or(QString()),
                    n->comments.size(), n->more->proofs.size(), n->more->captures.size());
}

// Keeps the kesps still waiting for someone, in the order given; backlog, done and canceled ones
// are left out. The notes added share their field blocks with the list passed in.
BInbox BInbox::make(const BProject& project, const QList<BNote>& notes) {
  BInbox inbox{project, {}};
  for (const BNote& n : notes) {
    if (n->status == QLatin1String("todo") || n->status == QLatin1String("progress") ||
        n->status == QLatin1String("review") || n->status == QLatin1String("suggested"))
      inbox.notes.append(n);
  }
  return inbox;
}
