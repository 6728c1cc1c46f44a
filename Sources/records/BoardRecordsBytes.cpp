#include "records/BoardRecordsBytes.h"

#include <QJsonDocument>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// One JSON value inside the bytes: checked and stepped over, not yet read.
struct Span {
  enum Kind : unsigned char { missing, string, number, boolean, null, object, array };
  Kind kind = missing;
  bool escaped = false;  // a string with backslash escapes
  bool ascii = true;     // a string of ASCII bytes alone
  const char* from = nullptr;
  const char* to = nullptr;  // past its last byte
  qsizetype size() const { return to - from; }
};

// Nesting past this is left to the JSON reader, whose own limit is deeper.
constexpr int kDeepest = 64;
// A number of no more digits than this fits 64 bits when whole, and never
// leaves a double's range; longer ones are converted as the JSON reader
// converts them.
constexpr qsizetype kSureDigits = 18;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The UTF-16 unit of the four hex digits at `p`, or -1.
int hexUnit(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int u = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    const int d = isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    u = u * 16 + d;
  }
  return u;
}

// Steps over JSON values and checks them, at least as strictly as the JSON
// reader: a form that reader might take differently (an unknown escape, a
// lone surrogate, a control character in a text, a number's odd spelling)
// fails here, and is then left to it.
class Steps {
 public:
  Steps(const char* from, const char* to) : p_(from), e_(to) {}
  bool atEnd() const { return p_ == e_; }
  void space() {
    while (p_ < e_ && isSpace(*p_)) ++p_;
  }
  bool take(char c) {
    if (p_ >= e_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // The members of the object that starts here, each value checked and
  // handed to `f(key, value)`.
  template <class F>
  bool object(int depth, F&& f) {
    if (!take('{')) return false;
    space();
    if (take('}')) return true;
    while (true) {
      space();
      Span key, item;
      // A key written with escapes might name a field: left to the JSON
      // reader.
      if (!string(key) || key.escaped) return false;
      space();
      if (!take(':')) return false;
      space();
      if (!value(item, depth + 1)) return false;
      f(std::string_view(key.from + 1, static_cast<size_t>(key.size() - 2)), item);
      space();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool value(Span& out, int depth) {
    if (p_ >= e_) return false;
    out.from = p_;
    switch (*p_) {
      case '"':
        return string(out);
      case '{':
      case '[':
        return container(out, depth);
      case 't':
        out.kind = Span::boolean;
        return word("true", out);
      case 'f':
        out.kind = Span::boolean;
        return word("false", out);
      case 'n':
        out.kind = Span::null;
        return word("null", out);
      default:
        return number(out);
    }
  }

  bool string(Span& out) {
    out = Span{Span::string, false, true, p_, nullptr};
    if (!take('"')) return false;
    while (p_ < e_) {
      plainRun();
      if (p_ >= e_) break;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.to = ++p_;
        return true;
      }
      if (c == '\\') {
        out.escaped = true;
        if (!escape()) return false;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++p_;
      } else {
        out.ascii = false;
        if (!utf8()) return false;
      }
    }
    return false;
  }

 private:
  // Steps over the bytes of a text that need no look: ASCII other than
  // quotes, backslashes and control characters, eight at a time.
  void plainRun() {
    constexpr quint64 ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const auto hasZero = [](quint64 v) { return (v - ones) & ~v & highs; };
    while (e_ - p_ >= 8) {
      quint64 v;
      std::memcpy(&v, p_, 8);
      const quint64 special = (v & highs) | ((v - 0x20 * ones) & ~v & highs) | hasZero(v ^ ('"' * ones)) |
                              hasZero(v ^ ('\\' * ones));
      if (special) break;
      p_ += 8;
    }
  }

  bool word(const char* w, Span& out) {
    const auto n = static_cast<qsizetype>(std::strlen(w));
    if (e_ - p_ < n || std::memcmp(p_, w, static_cast<size_t>(n)) != 0) return false;
    p_ += n;
    out.to = p_;
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, within a double's
  // range, as the JSON reader takes a number.
  bool number(Span& out) {
    out.kind = Span::number;
    take('-');
    const char* first = p_;
    if (!take('0')) {
      if (p_ >= e_ || *p_ < '1' || *p_ > '9') return false;
      digits();
    }
    qsizetype count = p_ - first;
    if (take('.')) {
      const char* fraction = p_;
      if (!digits()) return false;
      count += p_ - fraction;
    }
    bool exponent = false;
    if (p_ < e_ && (*p_ == 'e' || *p_ == 'E')) {
      exponent = true;
      ++p_;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    out.to = p_;
    // Few digits and no exponent always make a double; others may be past
    // its range, which the JSON reader refuses.
    if (exponent || count > kSureDigits) {
      bool ok = false;
      QByteArray::fromRawData(out.from, out.size()).toDouble(&ok);
      if (!ok) return false;
    }
    return true;
  }
  bool digits() {
    const char* from = p_;
    while (p_ < e_ && isDigit(*p_)) ++p_;
    return p_ > from;
  }

  // The escapes JSON names; a surrogate only as half of a pair.
  bool escape() {
    if (e_ - p_ < 2) return false;
    const char c = p_[1];
    if (c != 'u') {
      if (c == 0 || !std::strchr("\"\\/bfnrt", c)) return false;
      p_ += 2;
      return true;
    }
    const int u = hexUnit(p_ + 2, e_);
    if (u < 0 || (u >= 0xdc00 && u < 0xe000)) return false;
    p_ += 6;
    if (u < 0xd800 || u >= 0xdc00) return true;
    if (e_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    const int low = hexUnit(p_ + 2, e_);
    if (low < 0xdc00 || low >= 0xe000) return false;
    p_ += 6;
    return true;
  }

  // One character of well-formed UTF-8 past ASCII: no overlong forms, no
  // surrogates, nothing past U+10FFFF.
  bool utf8() {
    const auto b = [&](qsizetype i) { return static_cast<unsigned char>(p_[i]); };
    const unsigned char c = b(0);
    const qsizetype n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (n == 0 || e_ - p_ < n) return false;
    for (qsizetype i = 1; i < n; ++i)
      if ((b(i) & 0xc0) != 0x80) return false;
    if ((c == 0xe0 && b(1) < 0xa0) || (c == 0xed && b(1) >= 0xa0) || (c == 0xf0 && b(1) < 0x90) ||
        (c == 0xf4 && b(1) >= 0x90))
      return false;
    p_ += n;
    return true;
  }

  bool container(Span& out, int depth) {
    if (depth >= kDeepest) return false;
    if (*p_ == '{') {
      out.kind = Span::object;
      if (!object(depth, [](std::string_view, const Span&) {})) return false;
      out.to = p_;
      return true;
    }
    out.kind = Span::array;
    ++p_;
    space();
    if (!take(']')) {
      while (true) {
        space();
        Span item;
        if (!value(item, depth + 1)) return false;
        space();
        if (take(']')) break;
        if (!take(',')) return false;
      }
    }
    out.to = p_;
    return true;
  }

  const char* p_;
  const char* e_;
};

// Calls `f(key, value)` for each member of a checked object, in order.
template <class F>
void members(const Span& object, F&& f) {
  if (object.kind != Span::object) return;
  Steps(object.from, object.to).object(0, f);
}

// Calls `f(element)` for each element of a checked array, in order.
template <class F>
void elements(const Span& array, F&& f) {
  if (array.kind != Span::array) return;
  Steps s(array.from + 1, array.to - 1);
  s.space();
  while (!s.atEnd()) {
    Span value;
    s.value(value, 0);
    f(value);
    s.space();
    s.take(',');
    s.space();
  }
}

// The values of the named members of an object; of a name given twice, the
// last, as the JSON reader keeps it.
template <size_t N>
std::array<Span, N> gather(const Span& object, const std::array<std::string_view, N>& names) {
  std::array<Span, N> out{};
  members(object, [&](std::string_view key, const Span& v) {
    for (size_t i = 0; i < N; ++i)
      if (key == names[i]) out[i] = v;
  });
  return out;
}

Span member(const Span& object, std::string_view name) {
  return gather(object, std::array<std::string_view, 1>{name})[0];
}

QString text(const Span& s) {
  const char* p = s.from + 1;
  const char* const end = s.to - 1;
  if (!s.escaped) return s.ascii ? QString::fromLatin1(p, end - p) : QString::fromUtf8(p, end - p);
  QByteArray bytes;
  bytes.reserve(end - p);
  while (p < end) {
    const char* run = p;
    while (p < end && *p != '\\') ++p;
    bytes.append(run, p - run);
    if (p == end) break;
    const char c = p[1];
    p += 2;
    switch (c) {
      case 'b':
        bytes.append('\b');
        break;
      case 'f':
        bytes.append('\f');
        break;
      case 'n':
        bytes.append('\n');
        break;
      case 'r':
        bytes.append('\r');
        break;
      case 't':
        bytes.append('\t');
        break;
      case 'u': {
        char32_t u = static_cast<char32_t>(hexUnit(p, end));
        p += 4;
        if (u >= 0xd800 && u < 0xdc00) {  // checked to be followed by its low half
          u = 0x10000 + ((u - 0xd800) << 10) + (static_cast<char32_t>(hexUnit(p + 2, end)) - 0xdc00);
          p += 6;
        }
        bytes.append(QString::fromUcs4(&u, 1).toUtf8());
        break;
      }
      default:  // " \ /
        bytes.append(c);
    }
  }
  return QString::fromUtf8(bytes);
}

// A text as a kesp holds its note: a Latin-1 one (the most, plain ASCII)
// written straight from its JSON bytes, one byte a character, without a
// UTF-16 copy made first; any other through `text`.
CompactText compactText(const Span& s) {
  const char* p = s.from + 1;
  const char* const end = s.to - 1;
  if (!s.escaped && s.ascii) return CompactText::fromLatin1(QByteArrayView(p, end - p));
  // The bytes were checked by `Steps::string`: every escape is whole and
  // every UTF-8 sequence well formed.
  auto latin1 = CompactText::writeLatin1(end - p, [&](char* out) -> qsizetype {
    char* w = out;
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '\\') {
        const char e = p[1];
        p += 2;
        switch (e) {
          case 'b':
            *w++ = '\b';
            break;
          case 'f':
            *w++ = '\f';
            break;
          case 'n':
            *w++ = '\n';
            break;
          case 'r':
            *w++ = '\r';
            break;
          case 't':
            *w++ = '\t';
            break;
          case 'u': {
            const int u = hexUnit(p, end);
            if (u > 0xff) return -1;
            *w++ = static_cast<char>(u);
            p += 4;
            break;
          }
          default:  // " \ /
            *w++ = e;
        }
      } else if (c < 0x80) {
        *w++ = static_cast<char>(c);
        ++p;
      } else if (c == 0xc2 || c == 0xc3) {  // U+0080 to U+00FF
        *w++ = static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(p[1]) & 0x3f));
        p += 2;
      } else {
        return -1;
      }
    }
    return w - out;
  });
  if (latin1) return std::move(*latin1);
  return CompactText(text(s));
}

// Whether a value is the text `ascii`, however it is written.
bool equals(const Span& s, std::string_view ascii) {
  if (s.kind != Span::string) return false;
  if (s.escaped) return text(s) == QLatin1String(ascii.data(), static_cast<qsizetype>(ascii.size()));
  return std::string_view(s.from + 1, static_cast<size_t>(s.size() - 2)) == ascii;
}

// Fills a kesp's fields from its checked object, as `BNote::parseInto` does
// from the same object read by the JSON reader. What it leaves to that
// reader makes it `unsure`.
class KespReader {
 public:
  KespReader(const std::optional<QString>& me, BNoteFields& n) : me_(me), n_(n) {}

  enum Key {
    kId, kTime, kText, kTitle, kTag, kStatus, kPriority, kUpdated, kScreen, kArea, kUrl, kElement, kItems, kErrors,
    kPaste1, kPaste2, kPaste3, kPaste4, kShot, kShotFull, kClip, kClipSheet, kRepro, kMediaFrame, kContext, kMoment,
    kFrames, kMoments, kTranscript, kCode, kTheme, kKind, kDuplicateOf, kComments, kProofs, kCaptures, kBy, kOwner,
    kDismissed, kKeepLocal, kSections, kPoint, kRect, kKeys
  };
  static constexpr std::array<std::string_view, kKeys> kNames = {
      "id", "time", "text", "title", "tag", "status", "priority", "updated", "screen", "area", "url", "element",
      "items", "errors", "paste1", "paste2", "paste3", "paste4", "shot", "shotFull", "clip", "clipSheet", "repro",
      "mediaFrame", "context", "moment", "frames", "moments", "transcript", "code", "theme", "kind", "duplicateOf",
      "comments", "proofs", "captures", "by", "owner", "dismissed", "keepLocal", "sections", "point", "rect"};

  // The index in `kNames` of a member's key, or -1.
  static int keyIndex(std::string_view key) {
    // Names by their length and first letter: a key is then compared with
    // a few of them at most.
    constexpr size_t kLongest = 16, kPerBucket = 6;  // "paste1" to "paste4" and "proofs"
    using Buckets = std::array<std::array<signed char, kPerBucket>, kLongest * 128>;
    static const Buckets buckets = [] {
      Buckets b;
      for (auto& bucket : b) bucket.fill(-1);
      for (size_t i = 0; i < kNames.size(); ++i) {
        auto& bucket = b[kNames[i].size() * 128 + static_cast<unsigned char>(kNames[i][0])];
        const auto free = std::find(bucket.begin(), bucket.end(), -1);
        Q_ASSERT(free != bucket.end());
        if (free != bucket.end()) *free = static_cast<signed char>(i);
      }
      return b;
    }();
    if (key.empty() || key.size() >= kLongest || static_cast<unsigned char>(key[0]) >= 128) return -1;
    for (const signed char i : buckets[key.size() * 128 + static_cast<unsigned char>(key[0])]) {
      if (i < 0) break;
      if (key == kNames[static_cast<size_t>(i)]) return i;
    }
    return -1;
  }

  // From the values of the kesp's members named in `kNames`.
  KespBytesRead read(const std::array<Span, kKeys>& f);

 private:
  // The JSON reader's own value of a number or a literal; of an object or
  // an array, its own read of those bytes.
  QJsonValue json(const Span& s) {
    switch (s.kind) {
      case Span::number: {
        const bool whole = std::none_of(s.from, s.to, [](char c) { return c == '.' || c == 'e' || c == 'E'; });
        if (whole) {
          qint64 v = 0;
          if (s.size() - (*s.from == '-') > kSureDigits || std::from_chars(s.from, s.to, v).ec != std::errc()) break;
          return QJsonValue(v);
        }
        bool ok = false;
        const double d = QByteArray::fromRawData(s.from, s.size()).toDouble(&ok);
        if (!ok) break;
        return QJsonValue(d);
      }
      case Span::boolean:
        return QJsonValue(*s.from == 't');
      case Span::null:
        return QJsonValue(QJsonValue::Null);
      case Span::string:
        return QJsonValue(text(s));
      case Span::object:
      case Span::array: {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(s.from, s.size()), &error);
        if (error.error != QJsonParseError::NoError) break;
        return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
      }
      case Span::missing:
        return QJsonValue(QJsonValue::Undefined);
    }
    unsure_ = true;
    return QJsonValue(QJsonValue::Undefined);
  }

  // The value readers of BNote and BRead, on spans.
  std::optional<QString> str(const Span& s) {
    if (s.kind == Span::string) return text(s);
    if (s.kind == Span::number || s.kind == Span::boolean) return BNote::str(json(s));
    return std::nullopt;
  }
  QString textOr(const Span& s, const QString& fallback = {}) { return str(s).value_or(fallback); }
  std::optional<QString> nonEmpty(const Span& s) {
    auto t = str(s);
    if (t && t->isEmpty()) return std::nullopt;
    return t;
  }
  static std::optional<QString> strict(const Span& s) {
    if (s.kind == Span::string) return text(s);
    return std::nullopt;
  }
  std::optional<qint64> integer(const Span& s) {
    if (s.kind != Span::number && s.kind != Span::boolean) return std::nullopt;
    return BRead::integer(json(s));
  }
  std::optional<double> number(const Span& s) {
    if (s.kind != Span::number && s.kind != Span::boolean) return std::nullopt;
    return BRead::number(json(s));
  }
  bool flag(const Span& s) { return (s.kind == Span::number || s.kind == Span::boolean) && BRead::flag(json(s)); }
  QString oneLine(const Span& s) { return s.kind == Span::string ? text(s) : BNote::oneLine(json(s)); }
  QStringList lineList(const Span& s) {
    QStringList out;
    elements(s, [&](const Span& e) { out.append(oneLine(e)); });
    return out;
  }
  static std::optional<QStringList> stringList(const Span& s) {
    if (s.kind != Span::array) return std::nullopt;
    QStringList out;
    bool all = true;
    elements(s, [&](const Span& e) {
      if (e.kind != Span::string) all = false;
      else if (all) out.append(text(e));
    });
    return all ? std::optional<QStringList>(std::move(out)) : std::nullopt;
  }
  // An array of objects alone, as `BRead::objectList` takes it.
  static bool objectList(const Span& s) {
    if (s.kind != Span::array) return false;
    bool all = true;
    elements(s, [&](const Span& e) { all = all && e.kind == Span::object; });
    return all;
  }
  // What the JSON reader's objects give, for the parts read by their own
  // readers from a tree.
  std::optional<QList<QJsonObject>> objects(const Span& s) {
    if (s.kind != Span::array) return std::nullopt;
    return BRead::objectList(json(s));
  }

  BAuthor author(const Span& s, const std::optional<QString>& me) {
    if (s.kind == Span::string) {
      static const BAuthor agent = BAuthor::parse(QJsonValue(QStringLiteral("agent")), std::nullopt);
      return equals(s, "agent") ? agent : BAuthor();
    }
    if (s.kind != Span::object) return BAuthor();
    const auto [kind, id, name] = gather(s, std::array<std::string_view, 3>{"kind", "id", "name"});
    return BAuthor::fromFields(equals(kind, "agent"), strict(id), strict(name), me);
  }

  BComment comment(const Span& s) {
    const auto [by, time, words, status, event, images, kept] =
        gather(s, std::array<std::string_view, 7>{"by", "time", "text", "status", "event", "images", "syncKept"});
    BComment c;
    const BAuthor a = author(by, BAuthor::meId());
    c.by = a.kind;
    c.name = a.name;
    c.time = textOr(time);
    c.text = textOr(words);
    c.status = str(status);
    c.event = str(event);
    c.images = stringList(images).value_or(QStringList());
    c.syncKept = flag(kept);
    return c;
  }

  BProof proof(const Span& s) {
    const auto [time, words, verdict, shot, clip, clipSheet] =
        gather(s, std::array<std::string_view, 6>{"time", "text", "verdict", "shot", "clip", "clipSheet"});
    BProof p;
    p.time = textOr(time);
    p.text = textOr(words);
    p.verdict = textOr(verdict, QStringLiteral("not-reproduced"));
    p.shot = str(shot);
    p.clip = str(clip);
    p.clipSheet = str(clipSheet);
    return p;
  }

  void context(const Span& s, std::optional<QString>& app);

  const std::optional<QString>& me_;
  BNoteFields& n_;
  // The kesp's rare fields, gathered apart and given to it at the end.
  BNoteMore more_;
  bool unsure_ = false;
};

// A context of texts, numbers and lists of them is read here; one that holds
// objects (a video's position, a device, a talk, a design's parts) by the
// tree readers, from the JSON reader's object.
void KespReader::context(const Span& s, std::optional<QString>& app) {
  if (s.kind != Span::object) return;
  struct Entry {
    std::string_view key;
    Span value;
  };
  std::vector<Entry> entries;
  bool flat = true;
  members(s, [&](std::string_view key, const Span& v) {
    if (v.kind == Span::object) flat = false;
    elements(v, [&](const Span& e) { flat = flat && e.kind != Span::object && e.kind != Span::array; });
    entries.push_back({key, v});
  });
  if (!flat) {
    const QJsonValue tree = json(s);
    const QJsonObject o = tree.toObject();
    if (o.value(QLatin1String("simulator")).isObject()) {
      unsure_ = true;
      return;
    }
    if (const QJsonValue media = o.value(QLatin1String("media")); media.isObject())
      more_.media = BMedia::parse(media.toObject());
    more_.talkCut = BNote::talkCutOf(o);
    const QJsonValue contextApp = o.value(QLatin1String("app"));
    if (auto plain = BRead::strictText(contextApp)) app = plain;
    else app = BRead::strictText(contextApp.toObject().value(QLatin1String("name")));
    n_.context = BKV::parseContext(tree);
    return;
  }
  // "report" first, "log" last, the rest in the order of their UTF-8 bytes,
  // which is that of their code points; of a key given twice, the last.
  const auto rank = [](std::string_view k) { return k == "report" ? 0 : k == "log" ? 2 : 1; };
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    const int ra = rank(a.key), rb = rank(b.key);
    return ra != rb ? ra < rb : a.key < b.key;
  });
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;
    const auto& [key, v] = entries[i];
    if (key == "app") app = strict(v);
    if (v.kind == Span::null || (v.kind == Span::string && v.size() == 2)) continue;
    const QString name = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    if (v.kind == Span::array) {
      QStringList lines = lineList(v);
      if (!lines.isEmpty()) n_.context.append(BKV{name, std::move(lines)});
      continue;
    }
    n_.context.append(BKV{name, {oneLine(v)}});
  }
}

KespBytesRead KespReader::read(const std::array<Span, kKeys>& f) {
  const auto id = integer(f[kId]);
  if (unsure_) return KespBytesRead::unsure;
  if (!id) return KespBytesRead::notKesp;
  BNoteFields& n = n_;
  n.id = *id;
  n.time = textOr(f[kTime]);
  if (f[kText].kind == Span::string) n.text = compactText(f[kText]);
  else n.text = textOr(f[kText]);
  n.title = str(f[kTitle]);
  n.tag = nonEmpty(f[kTag]);
  if (const auto status = str(f[kStatus]); status && BS::names().contains(*status)) n.status = *status;
  if (const auto p = integer(f[kPriority]); p && *p >= 0 && *p <= 4) n.priority = *p;
  n.updated = str(f[kUpdated]);
  n.screen = textOr(f[kScreen]);
  n.area = textOr(f[kArea]);
  n.url = textOr(f[kUrl]);
  n.element = str(f[kElement]);
  n.items = lineList(f[kItems]);
  more_.errors = lineList(f[kErrors]);
  for (const Key key : {kPaste1, kPaste2, kPaste3, kPaste4}) {
    if (auto p = strict(f[key])) more_.pasted.append(*p);
  }
  n.shot = str(f[kShot]);
  more_.shotFull = str(f[kShotFull]);
  more_.clip = str(f[kClip]);
  more_.clipSheet = str(f[kClipSheet]);
  more_.repro = str(f[kRepro]);
  more_.mediaFrame = str(f[kMediaFrame]);

  std::optional<QString> contextApp;
  context(f[kContext], contextApp);
  if (f[kMoment].kind == Span::object) more_.moment = lineList(member(f[kMoment], "lines"));

  if (const auto frames = objects(f[kFrames])) {
    for (const QJsonObject& o : *frames) more_.frames.append(BFrame::parse(o));
  }
  if (const auto moments = objects(f[kMoments])) {
    for (const QJsonObject& o : *moments) {
      if (auto moment = BMoment::parse(o, more_.frames.size())) more_.moments.append(std::move(*moment));
    }
  }
  if (const auto said = objects(f[kTranscript])) {
    for (const QJsonObject& o : *said) {
      if (auto segment = BSaid::parse(o)) more_.transcript.append(std::move(*segment));
    }
  }
  more_.code = lineList(f[kCode]);
  more_.theme = nonEmpty(f[kTheme]);
  if (const auto kind = str(f[kKind]);
      kind && (*kind == QLatin1String("bug") || *kind == QLatin1String("feature") || *kind == QLatin1String("tuning")))
    more_.kind = *kind;
  more_.duplicateOf = integer(f[kDuplicateOf]);

  if (objectList(f[kComments])) {
    // Room for exactly the comments there are: a list grown one at a time
    // keeps room for a second comment the kesp mostly never gets.
    qsizetype comments = 0;
    elements(f[kComments], [&](const Span&) { ++comments; });
    n.comments.reserve(comments);
    elements(f[kComments], [&](const Span& c) { n.comments.append(comment(c)); });
  }
  if (objectList(f[kProofs])) elements(f[kProofs], [&](const Span& p) { more_.proofs.append(proof(p)); });
  if (const auto captures = objects(f[kCaptures])) {
    for (qsizetype i = 0; i < captures->size(); ++i) more_.captures.append(BCapture::parse(captures->at(i), i));
  }

  n.author = author(f[kBy], me_);
  more_.owner = str(f[kOwner]);
  if (!more_.owner && f[kOwner].kind == Span::object) more_.owner = str(member(f[kOwner], "name"));
  more_.dismissed = str(f[kDismissed]);
  n.keepLocal = flag(f[kKeepLocal]);

  // The application's name: the first of several places that carry it.
  if (auto name = strict(member(member(f[kSections], "app"), "name")))
    n.app = name;
  else if (contextApp)
    n.app = contextApp;
  else
    n.app = str(f[kScreen]);

  if (f[kPoint].kind == Span::object) {
    const auto [xs, ys, vws, vhs] = gather(f[kPoint], std::array<std::string_view, 4>{"x", "y", "vw", "vh"});
    const auto x = number(xs), y = number(ys);
    if (x && y) {
      n.point = QPointF(*x, *y);
      const auto vw = number(vws), vh = number(vhs);
      if (vw && vh && *vw > 0 && *vh > 0) n.view = QSizeF(*vw, *vh);
    }
  }
  if (f[kRect].kind == Span::object) {
    const auto [xs, ys, ws, hs] = gather(f[kRect], std::array<std::string_view, 4>{"x", "y", "w", "h"});
    const auto x = number(xs), y = number(ys), w = number(ws), h = number(hs);
    if (x && y && w && h && *w > 0 && *h > 0) n.rect = QRectF(*x, *y, *w, *h);
  }
  if (unsure_) return KespBytesRead::unsure;
  n.more = std::move(more_);  // kept only when one of them is set
  return KespBytesRead::kesp;
}

}  // namespace

KespBytesRead readKespBytes(QByteArrayView json, const std::optional<QString>& me, BNoteFields& n) {
  // One pass checks the whole object and finds the fields' values.
  std::array<Span, KespReader::kKeys> fields{};
  Steps steps(json.data(), json.data() + json.size());
  steps.space();
  const bool checked = steps.object(0, [&](std::string_view key, const Span& v) {
    if (const int i = KespReader::keyIndex(key); i >= 0) fields[static_cast<size_t>(i)] = v;  // of a key given twice, the last
  });
  steps.space();
  if (!checked || !steps.atEnd()) return KespBytesRead::unsure;
  return KespReader(me, n).read(fields);
}
