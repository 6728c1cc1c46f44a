/*
 * Turns the text typed into the board's filter into field values and free words, writes it back as
 * text, and tests notes against it. ServerQuery works the query out once into masks, numbers, time
 * limits and lower-case UTF-8 words, while KespKeys does the same for a note, so that matching the
 * two needs no parsing. Status bits and status keys are both row numbers of BS::statuses() and
 * must come from the same table. The one-field test near the middle reads the note directly and
 * shares the status and priority names with ServerQuery.
 */
#include "records/BoardQuery.h"
#include "records/ByteSearch.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Cuts spaces and tabs only; a line break at either end stays.
QString trimBlanksTabs(const QString& s) {
  qsizetype from = 0, to = s.size();
  const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (from < to && blank(s.at(from))) ++from;
  while (to > from && blank(s.at(to - 1))) --to;
  return s.mid(from, to - from);
}

bool hasBlank(const QString& s) { return s.contains(QLatin1Char(' ')); }

}  // namespace

// The names are in lower case because the parser lowers what was typed before it looks here. Their
// order is also the order in which string() writes the fields.
const QStringList& BQuery::fieldNames() {
  static const QStringList names = {
      QStringLiteral("project"), QStringLiteral("status"), QStringLiteral("tag"),
      QStringLiteral("kind"),    QStringLiteral("priority"), QStringLiteral("author"),
      QStringLiteral("app"),     QStringLiteral("theme"),  QStringLiteral("has"),
      QStringLiteral("since")};
  return names;
}

// Splits at blanks except inside quotes, and drops the quotes: tag:"big bug" gives the one word
// tag:big bug. A quote that is not closed is an ordinary character, so "big bug without its end
// gives two words.
QStringList BQuery::words(const QString& text) {
  // A word character is a letter, digit, mark or underscore; the engine's
  // \w leaves marks out, so they are named.
  static const QRegularExpression re(QStringLiteral(R"re(([\w\p{M}]+:)?"([^"]*)"|\S+)re"),
                                     QRegularExpression::UseUnicodePropertiesOption);
  QStringList out;
  auto it = re.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    // The start is -1 when the quoted form did not match. Testing it rather than the text lets an
    // empty pair of quotes through as an empty word.
    if (m.capturedStart(2) >= 0)
      out.append(m.captured(1) + m.captured(2));
    else
      out.append(m.captured(0));
  }
  return out;
}

BQuery::BQuery(const QString& typed) {
  QStringList free;
  for (const QString& word : words(typed)) {
    const qsizetype colon = word.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
      const QString name = word.left(colon).toLower();
      if (fieldNames().contains(name)) {
        // This makes an entry even when no value follows, as in "tag:", so readers of the fields
        // must expect empty lists.
        QStringList& list = fields[name];
        for (const QString& piece : word.mid(colon + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
          const QString value = trimBlanksTabs(piece).toLower();
          if (!value.isEmpty() && !list.contains(value)) list.append(value);
        }
        continue;
      }
    }
    // The quotes that words() took off are put back, because ServerQuery splits this text again
    // and must get the same single word.
    free.append(hasBlank(word) ? QLatin1Char('"') + word + QLatin1Char('"') : word);
  }
  text = free.join(QLatin1Char(' '));
}

bool BQuery::hasFields() const {
  for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
    if (!it.value().isEmpty()) return true;
  }
  return false;
}

bool BQuery::isEmpty() const { return !hasFields() && trimBlanksTabs(text).isEmpty(); }

QString BQuery::string() const {
  QStringList parts;
  for (const QString& name : fieldNames()) {
    const QStringList values = fields.value(name);
    if (values.isEmpty()) continue;
    QStringList written;
    for (const QString& v : values) written.append(hasBlank(v) ? QLatin1Char('"') + v + QLatin1Char('"') : v);
    parts.append(name + QLatin1Char(':') + written.join(QLatin1Char(',')));
  }
  const QString free = trimBlanksTabs(text);
  if (!free.isEmpty()) parts.append(free);
  return parts.join(QLatin1Char(' '));
}

// ---------------------------------------------------------------------------
// View kinds

namespace BoardViewKinds {

// fromRaw searches this list, so a new kind missing here could not be read back from its raw
// value.
const QList<BoardViewKind>& allCases() {
  static const QList<BoardViewKind> cases = {BoardViewKind::active, BoardViewKind::backlog, BoardViewKind::suggested,
                                             BoardViewKind::review, BoardViewKind::all,     BoardViewKind::done,
                                             BoardViewKind::canceled};
  return cases;
}

// There is no default case, so a compiler can warn when a new kind has no text. The return after
// the switch serves values outside the enumeration.
QString rawValue(BoardViewKind kind) {
  switch (kind) {
    case BoardViewKind::active: return QStringLiteral("active");
    case BoardViewKind::backlog: return QStringLiteral("backlog");
    case BoardViewKind::suggested: return QStringLiteral("suggested");
    case BoardViewKind::review: return QStringLiteral("review");
    case BoardViewKind::all: return QStringLiteral("all");
    case BoardViewKind::done: return QStringLiteral("done");
    case BoardViewKind::canceled: return QStringLiteral("canceled");
  }
  return {};
}

std::optional<BoardViewKind> fromRaw(const QString& raw) {
  for (BoardViewKind kind : allCases()) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

// Labels can differ from the raw values ("Ready to check" for review), so fromRaw must not be
// given one.
QString displayName(BoardViewKind kind) {
  switch (kind) {
    case BoardViewKind::active: return QStringLiteral("Active");
    case BoardViewKind::backlog: return QStringLiteral("Backlog");
    case BoardViewKind::suggested: return QStringLiteral("Suggested");
    case BoardViewKind::review: return QStringLiteral("Ready to check");
    case BoardViewKind::all: return QStringLiteral("All kesps");
    case BoardViewKind::done: return QStringLiteral("Done");
    case BoardViewKind::canceled: return QStringLiteral("Canceled");
  }
  return {};
}

bool test(BoardViewKind kind, const QString& status) {
  switch (kind) {
    case BoardViewKind::active:
      return status == QLatin1String("todo") || status == QLatin1String("progress") ||
             status == QLatin1String("review");
    case BoardViewKind::backlog: return status == QLatin1String("backlog");
    case BoardViewKind::suggested: return status == QLatin1String("suggested");
    case BoardViewKind::review: return status == QLatin1String("review");
    // Suggestions are left out even here. A status that no other view knows still shows.
    case BoardViewKind::all: return status != QLatin1String("suggested");
    case BoardViewKind::done: return status == QLatin1String("done");
    case BoardViewKind::canceled: return status == QLatin1String("canceled");
  }
  return false;
}

}  // namespace BoardViewKinds

// ---------------------------------------------------------------------------
// Matching

namespace BoardMatch {

namespace {

// Some values stand for several statuses: a note in review meets "active" but not "open". Any
// other value must equal the status itself.
bool statusIn(const QString& status, const QString& v) {
  if (v == QLatin1String("open")) return status == QLatin1String("todo") || status == QLatin1String("progress");
  if (v == QLatin1String("active"))
    return status == QLatin1String("todo") || status == QLatin1String("progress") || status == QLatin1String("review");
  if (v == QLatin1String("closed")) return status == QLatin1String("done") || status == QLatin1String("canceled");
  return status == v;
}

// A smaller number is more urgent, except 0, which means no priority. An unknown word gives
// nullopt so that it is not taken for "none".
std::optional<qint64> priorityNamed(const QString& v) {
  if (v == QLatin1String("none")) return 0;
  if (v == QLatin1String("urgent")) return 1;
  if (v == QLatin1String("high")) return 2;
  if (v == QLatin1String("medium")) return 3;
  if (v == QLatin1String("low")) return 4;
  return std::nullopt;
}

// Expects `v` in lower case. Tag and kind must be equal, while author and app need only contain
// the value; a missing optional counts as empty text.
bool holds(const BNote& n, const QString& field, const QString& v) {
  if (field == QLatin1String("status")) return statusIn(n->status, v);
  if (field == QLatin1String("tag")) return n->tag.value_or(QString()).toLower() == v;
  if (field == QLatin1String("kind")) return n->more->kind.value_or(QString()).toLower() == v;
  if (field == QLatin1String("priority")) {
    if (QString::number(n->priority) == v) return true;
    const auto named = priorityNamed(v);
    return named && *named == n->priority;
  }
  if (field == QLatin1String("author")) {
    if (n->author->key.contains(v)) return true;
    // The name "You" is left out of the name search, so such a note is found by its author key
    // alone.
    return n->author->name != QLatin1String("You") && n->author->name.toLower().contains(v);
  }
  if (field == QLatin1String("app")) {
    if (n->app.value_or(QString()).toLower().contains(v)) return true;
    return n->screen.toLower().contains(v);
  }
  if (field == QLatin1String("has")) {
    if (v == QLatin1String("shot")) return n->shot || n->more->shotFull || n->more->mediaFrame;
    if (v == QLatin1String("clip")) return n->more->clip.has_value();
    if (v == QLatin1String("proof")) return !n->more->proofs.isEmpty();
    if (v == QLatin1String("comment")) return !n->comments.isEmpty();
    if (v == QLatin1String("video")) return n->more->media.has_value();
    // An unknown value narrows nothing. ServerQuery agrees, since such a value adds no bit to its
    // mask.
    return true;
  }
  return true;
}

// "since" values: a date (2025-03-01), a date and time, "today",
// "yesterday", or an age such as 7d, 24h, 2w or 30m.
std::optional<QDateTime> sinceThreshold(const QString& v, const QDateTime& now) {
  // Named days start at local midnight, whereas the ages below count back from the exact moment
  // `now`.
  if (v == QLatin1String("today")) return QDateTime(now.toLocalTime().date(), QTime(0, 0));
  if (v == QLatin1String("yesterday")) return QDateTime(now.toLocalTime().date().addDays(-1), QTime(0, 0));
  static const QRegularExpression age(QStringLiteral(R"(^(\d{1,6})([mhdw])$)"));
  if (const auto m = age.match(v); m.hasMatch()) {
    const qint64 count = m.captured(1).toLongLong();
    const QChar unit = m.captured(2).at(0);
    // Here m means minutes, not months. 2w is 2 * 7 * 86400 = 1209600 seconds; six digits at most
    // keep the product far inside 64 bits.
    const qint64 seconds = unit == QLatin1Char('m') ? 60 : unit == QLatin1Char('h') ? 3600
                                                      : unit == QLatin1Char('d') ? 86400
                                                                                 : 7 * 86400;
    return now.addSecs(-count * seconds);
  }
  const QDate day = QDate::fromString(v, Qt::ISODate);
  // The length test lets a bare date through and sends a date with a time on to the next parser,
  // which can keep the time.
  if (day.isValid() && v.size() == 10) return QDateTime(day, QTime(0, 0));
  // Values arrive in lower case, so letters such as the T and Z of a date and time are raised
  // again first.
  if (auto exact = BDate::date(v.toUpper())) return exact;
  return std::nullopt;
}

// The line breaks between parts keep a plain word from matching across the end of one part and the
// start of the next.
QString haystack(const BNoteFields& n) {
  QStringList parts = {QStringLiteral("kesp-") + QString::number(n.id), n.titleText(), n.text.toString(),
                       n.tag.value_or(QString()), n.screen, n.area, n.url, n.element.value_or(QString()),
                       n.more->theme.value_or(QString()), n.more->kind.value_or(QString()), n.app.value_or(QString())};
  parts += n.items;
  for (const BComment& c : n.comments) parts.append(c.text);
  for (const BCapture& c : n.more->captures) parts.append(c.text.value_or(QString()));
  return parts.join(QLatin1Char('\n')).toLower();
}

}  // namespace

bool boardDone(const QString& layout, BoardViewKind view) {
  return layout == QLatin1String("board") && view == BoardViewKind::active;
}

// With `done` set, backlog, done and suggested notes pass in whatever view is asked for; canceled
// ones still need a view that takes them.
bool inView(BoardViewKind view, bool done, const QString& status) {
  if (BoardViewKinds::test(view, status)) return true;
  return done && (status == QLatin1String("backlog") || status == QLatin1String("done") ||
                  status == QLatin1String("suggested"));
}

// The values of "has" must all hold, while one is enough for the other fields: has:shot,clip needs
// both, tag:a,b either. An empty list therefore passes for "has" and fails for the rest.
bool matches(const BNote& note, const QString& field, const QStringList& values) {
  // Conditions the application leaves to the board always hold here.
  if (field == QLatin1String("project") || field == QLatin1String("theme") || field == QLatin1String("since"))
    return true;
  QStringList lower;
  lower.reserve(values.size());
  for (const QString& v : values) lower.append(v.toLower());
  if (field == QLatin1String("has")) {
    for (const QString& v : lower) {
      if (!holds(note, field, v)) return false;
    }
    return true;
  }
  for (const QString& v : lower) {
    if (holds(note, field, v)) return true;
  }
  return false;
}

// Mixes in the same fields that facetsOf fills. Equal facets must give equal hashes, so nothing
// that equality ignores may be added.
size_t qHash(const KespFacets& f, size_t seed) {
  return qHashMulti(seed, f.otherStatus, f.tag, f.kind, f.theme, f.app, f.screen, f.authorKey, f.authorName,
                    f.authorIsYou);
}

KespFacets KespKeys::facetsOf(const BNote& n) { return facetsOf(*n); }

KespFacets KespKeys::facetsOf(const BNoteFields& n) {
  KespFacets f;
  // The text is kept just for statuses outside the known names, since a row number stands for the
  // others. BS::names() and BS::statuses() must agree, or a status could end up with neither.
  if (!BS::names().contains(n.status)) f.otherStatus = n.status;
  f.tag = n.tag.value_or(QString()).toLower();
  f.kind = n.more->kind.value_or(QString()).toLower();
  f.theme = n.more->theme.value_or(QString()).toLower();
  f.app = n.app.value_or(QString()).toLower();
  f.screen = n.screen.toLower();
  f.authorKey = n.author->key;
  f.authorName = n.author->name.toLower();
  f.authorIsYou = n.author->name == QLatin1String("You");
  return f;
}

// ServerQuery's words are lowered and encoded the same way, which is what allows a plain byte
// search.
QByteArray KespKeys::textOf(const BNoteFields& n) { return haystack(n).toUtf8(); }

QByteArray KespKeys::textOf(const BNote& n) { return textOf(*n); }

KespKeys KespKeys::of(const BNote& n) { return of(*n); }

KespKeys KespKeys::of(const BNoteFields& n) {
  KespKeys k;
  k.id = n.id;
  k.priority = n.priority;
  // A time that cannot be read leaves hasCreated unset here, and matches then refuses the note for
  // any "since" condition.
  if (const auto created = BDate::date(n.time)) {
    k.created = created->toMSecsSinceEpoch();
    k.hasCreated = true;
  }
  k.status = kOtherStatus;
  const auto& table = BS::statuses();
  // The row found here is the bit number tested in a condition's statusMask.
  for (qsizetype i = 0; i < table.size(); ++i) {
    if (table.at(i).first == n.status) k.status = static_cast<quint8>(i);
  }
  // The same three sources count as a shot in holds(); change both together.
  if (n.shot || n.more->shotFull || n.more->mediaFrame) k.has |= hasShot;
  if (n.more->clip) k.has |= hasClip;
  if (!n.more->proofs.isEmpty()) k.has |= hasProof;
  if (!n.comments.isEmpty()) k.has |= hasComment;
  if (n.more->media) k.has |= hasVideo;
  k.facets = std::make_shared<const KespFacets>(facetsOf(n));
  k.text = textOf(n);
  return k;
}

ServerQuery::ServerQuery(const BQuery& query, const QString& projectId, const QString& projectName,
                         const QDateTime& now) {
  for (auto it = query.fields.cbegin(); it != query.fields.cend(); ++it) {
    if (it.value().isEmpty()) continue;
    QStringList lower;
    for (const QString& v : it.value()) lower.append(v.toLower());
    if (it.key() == QLatin1String("project")) {
      // The project is the same for the whole query, so it is decided once here, by id or by name,
      // and matches can refuse at once.
      projectHolds_ = lower.contains(projectId.toLower()) || lower.contains(projectName.toLower());
    } else if (it.key() == QLatin1String("since")) {
      hasSince_ = true;
      // A value that cannot be read is kept as nullopt, which no note reaches: if it is the only
      // one, the query finds nothing instead of ignoring the condition.
      for (const QString& v : lower) since_.append(sinceThreshold(v, now));
    } else {
      static const QList<std::pair<QString, Field>> named = {
          {QStringLiteral("status"), Field::status},     {QStringLiteral("tag"), Field::tag},
          {QStringLiteral("kind"), Field::kind},         {QStringLiteral("theme"), Field::theme},
          {QStringLiteral("priority"), Field::priority}, {QStringLiteral("author"), Field::author},
          {QStringLiteral("app"), Field::app},           {QStringLiteral("has"), Field::has}};
      Condition c;
      c.values = lower;
      // The table covers fieldNames() apart from project and since. A new field needs a row here
      // and a case in matches.
      for (const auto& [name, field] : named) {
        if (name == it.key()) c.field = field;
      }
      const auto& table = BS::statuses();
      // Masks and priorities are filled whatever the field is; matches reads just the one that
      // belongs to c.field.
      for (const QString& v : lower) {
        for (qsizetype i = 0; i < table.size(); ++i) {
          if (statusIn(table.at(i).first, v)) c.statusMask |= static_cast<quint8>(1u << i);
        }
        bool ok = false;
        const qint64 number = v.toLongLong(&ok);
        // Writing the number back keeps to the text comparison in holds(): 2 is taken, 02 and +2
        // are not.
        if (ok && QString::number(number) == v) c.priorities.append(number);
        if (const auto priority = priorityNamed(v)) c.priorities.append(*priority);
        if (v == QLatin1String("shot")) c.hasMask |= KespKeys::hasShot;
        else if (v == QLatin1String("clip")) c.hasMask |= KespKeys::hasClip;
        else if (v == QLatin1String("proof")) c.hasMask |= KespKeys::hasProof;
        else if (v == QLatin1String("comment")) c.hasMask |= KespKeys::hasComment;
        else if (v == QLatin1String("video")) c.hasMask |= KespKeys::hasVideo;
      }
      fields_.append(std::move(c));
    }
  }
  // 12, #12 and kesp-12 all give the number 12. Fifteen digits always fit in 64 bits.
  static const QRegularExpression number(QStringLiteral(R"(^(?:kesp-|#)?(\d{1,15})$)"));
  for (const QString& word : BQuery::words(query.text)) {
    if (word.isEmpty()) continue;
    const QString lower = word.toLower();
    Word w{lower.toUtf8(), std::nullopt};
    if (const auto m = number.match(lower); m.hasMatch()) w.number = m.captured(1).toLongLong();
    words_.append(std::move(w));
  }
}

bool ServerQuery::matches(const BNote& note) const { return matches(KespKeys::of(note)); }

// Every condition must hold, and the byte search through the text comes last because it costs the
// most.
bool ServerQuery::matches(const KespKeys& k) const {
  if (!projectHolds_) return false;
  static const KespFacets none;
  const KespFacets& f = k.facets ? *k.facets : none;
  const auto any = [](const QStringList& values, const auto& holds) {
    return std::any_of(values.cbegin(), values.cend(), holds);
  };
  for (const Condition& c : fields_) {
    bool ok = true;
    switch (c.field) {
      case Field::status:
        // kOtherStatus is no row number, so it must be caught before the shift and compared by
        // text. For row 2 and mask 6 (binary 110), the shift leaves 1 and the note passes.
        ok = k.status == KespKeys::kOtherStatus
                 ? any(c.values, [&](const QString& v) { return statusIn(f.otherStatus, v); })
                 : ((c.statusMask >> k.status) & 1u) != 0;
        break;
      case Field::tag: ok = c.values.contains(f.tag); break;
      case Field::kind: ok = c.values.contains(f.kind); break;
      case Field::theme: ok = c.values.contains(f.theme); break;
      case Field::priority: ok = c.priorities.contains(k.priority); break;
      case Field::author:
        ok = any(c.values, [&](const QString& v) {
          return f.authorKey.contains(v) || (!f.authorIsYou && f.authorName.contains(v));
        });
        break;
      case Field::app:
        ok = any(c.values, [&](const QString& v) { return f.app.contains(v) || f.screen.contains(v); });
        break;
      // All the bits asked for must be set; an empty mask passes.
      case Field::has: ok = (k.has & c.hasMask) == c.hasMask; break;
      case Field::other: break;
    }
    if (!ok) return false;
  }
  if (hasSince_) {
    bool ok = false;
    // Reaching one limit is enough, so several values act as the earliest readable one. A note
    // made exactly at the limit passes.
    for (const auto& threshold : since_) ok = ok || (k.hasCreated && threshold && k.created >= threshold->toMSecsSinceEpoch());
    if (!ok) return false;
  }
  for (const Word& w : words_) {
    // The number is a shortcut, not a restriction: 12 finds note 12 at once, and also note 120,
    // whose text holds "kesp-120".
    if (w.number && *w.number == k.id) continue;
    if (!containsBytes(k.text, w.text)) return false;
  }
  return true;
}

bool containsBytes(QByteArrayView text, QByteArrayView word) {
  const char* s = text.data();
  const size_t n = static_cast<size_t>(text.size());
  const char* w = word.data();
  const size_t k = static_cast<size_t>(word.size());
  // These early returns leave k at 2 or more and no greater than n, so the unsigned subtractions
  // below cannot wrap.
  if (k == 0) return true;
  if (k > n) return false;
  if (k == 1) return std::memchr(s, w[0], n) != nullptr;
  size_t i = 0;
#ifdef __SSE2__
  // Sixteen places at a time: where the word's first and last bytes both
  // stand at the distance they have in the word, the bytes between are
  // compared. The C library's search sets itself up again for every text,
  // which cost more than the search itself over short texts.
  const __m128i first = _mm_set1_epi8(w[0]);
  const __m128i last = _mm_set1_epi8(w[k - 1]);
  // The bound keeps the second load inside the text. With n = 40 and k = 5 the blocks at 0 and 16
  // run; 32 would need 52 bytes, so places 32 to 35 go to the search after the loop.
  for (; i + k - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k - 1));
    // Bit j is set when the word may start at i + j.
    auto places = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (places != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(places));
      // The two end bytes are known to match. For a two-byte word nothing is left to compare, and
      // memcmp over zero bytes gives 0, a hit.
      if (std::memcmp(s + i + at + 1, w + 1, k - 2) == 0) return true;
      // Clears the lowest set bit, 6 & 5 = 4 for example, so the loop goes on to the next
      // candidate and ends at zero.
      places &= places - 1;
    }
  }
#endif
  // The places left, fewer than sixteen.
  return i + k <= n && ::memmem(s + i, n - i, w, k) != nullptr;
}

// Prepares the query and the note's keys anew at each call; for many notes, build one ServerQuery
// and reuse it.
bool serverMatches(const BNote& note, const BQuery& query, const QString& projectId, const QString& projectName,
                   const QDateTime& now) {
  return ServerQuery(query, projectId, projectName, now).matches(note);
}

}  // namespace BoardMatch
