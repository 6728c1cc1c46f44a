#include "BoardMedia.h"

#include "platform/LargeMemory.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int kBad = -1;

const std::array<signed char, 128>& base64Table() {
  static const std::array<signed char, 128> table = [] {
    std::array<signed char, 128> t{};
    t.fill(kBad);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
  }();
  return table;
}

// Decodes Base64 straight from the text, in whichever width it is held,
// without a second copy of a clip that may be tens of megabytes. Padding is
// optional; any other character is an error.
// How many bytes Base64 text of `size` characters, `padding` of them "=",
// decodes to; nothing when it cannot be Base64.
std::optional<qsizetype> decodedSize(qsizetype size, qsizetype padding) {
  const qsizetype len = size - padding;
  if (padding > 2 || len % 4 == 1) return std::nullopt;
  if (padding > 0 && size % 4 != 0) return std::nullopt;
  return len / 4 * 3 + (len % 4 == 0 ? 0 : len % 4 - 1);
}

template <typename Char>
qsizetype paddingOf(const Char* src, qsizetype size) {
  qsizetype len = size;
  while (len > 0 && src[len - 1] == Char('=')) --len;
  return size - len;
}

// Decodes Base64 straight from the text, in whichever width it is held,
// into `dst` (decodedSize bytes), without a second copy of a clip that may
// be tens of megabytes. False on a character that is not Base64.
// For bytes: each character's six bits already in their place in the group
// of three bytes, with a bit above them for a character that is not Base64,
// so that four look-ups and an OR make a group and one test at the end finds
// any bad character.
constexpr std::uint32_t kBadBit = 1u << 24;
struct ShiftedTables {
  std::array<std::array<std::uint32_t, 256>, 4> at{};
};
const ShiftedTables& shiftedTables() {
  static const ShiftedTables tables = [] {
    ShiftedTables t;
    for (auto& table : t.at) table.fill(kBadBit);
    const auto& values = base64Table();
    for (int c = 0; c < 128; ++c) {
      if (values[c] < 0) continue;
      const auto v = static_cast<std::uint32_t>(values[c]);
      t.at[0][c] = v << 18;
      t.at[1][c] = v << 12;
      t.at[2][c] = v << 6;
      t.at[3][c] = v;
    }
    return t;
  }();
  return tables;
}

#if defined(__x86_64__)
// Thirty-two characters at a time into twenty-four bytes, on processors
// that have the vector instructions for it: a picture's Base64 is most of a
// large save's bytes, and this reads it several times faster than a look-up
// per character. Each character is checked by its two halves (a character
// is Base64 when the bits its high half sets and those its low half sets
// have none in common), then moved to its six-bit value by an offset chosen
// by its high half. Stops 64 characters before `len`, so that every
// 32-byte store lies inside the output; gives how many characters it read
// and sets `bad` when any was not Base64.
__attribute__((target("avx2"))) qsizetype decodeBase64Wide(const unsigned char* src, qsizetype len, unsigned char*& dst,
                                                           bool& bad) {
  const __m256i lowHalves = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                                             0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                             0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i highHalves = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                                              0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                              0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65, -65,
                                           -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i slash = _mm256_set1_epi8(0x2f);
  const __m256i pairs = _mm256_set1_epi32(0x01400140);
  const __m256i quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9, 8,
                                         14, 13, 12, -1, -1, -1, -1);
  const __m256i packed = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  __m256i invalid = _mm256_setzero_si256();
  qsizetype i = 0;
  for (; i + 64 <= len; i += 32) {
    __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
    const __m256i low = _mm256_and_si256(text, slash);
    invalid = _mm256_or_si256(invalid,
                              _mm256_and_si256(_mm256_shuffle_epi8(lowHalves, low), _mm256_shuffle_epi8(highHalves, high)));
    const __m256i offset = _mm256_shuffle_epi8(offsets, _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), high));
    text = _mm256_add_epi8(text, offset);
    const __m256i bits = _mm256_madd_epi16(_mm256_maddubs_epi16(text, pairs), quads);
    const __m256i out = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bits, order), packed);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), out);
    dst += 24;
  }
  bad = !_mm256_testz_si256(invalid, invalid);
  return i;
}

bool hasWideInstructions() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// Decodes Base64 straight from the text, in whichever width it is held,
// into `dst` (decodedSize bytes), without a second copy of a clip that may
// be tens of megabytes. False on a character that is not Base64.
template <typename Char>
bool decodeBase64(const Char* src, qsizetype len, unsigned char* dst) {
  const qsizetype whole = len / 4 * 4;
  const qsizetype rest = len - whole;
  if constexpr (sizeof(Char) == 1) {
    const auto& t = shiftedTables().at;
    const auto* u = reinterpret_cast<const unsigned char*>(src);
    std::uint32_t bad = 0;
    qsizetype start = 0;
#if defined(__x86_64__)
    if (hasWideInstructions()) {
      bool wideBad = false;
      start = decodeBase64Wide(u, whole, dst, wideBad);
      if (wideBad) return false;
    }
#endif
    for (qsizetype i = start; i < whole; i += 4) {
      const std::uint32_t n = t[0][u[i]] | t[1][u[i + 1]] | t[2][u[i + 2]] | t[3][u[i + 3]];
      bad |= n;
      dst[0] = static_cast<unsigned char>(n >> 16);
      dst[1] = static_cast<unsigned char>(n >> 8);
      dst[2] = static_cast<unsigned char>(n);
      dst += 3;
    }
    if (rest >= 2) {
      const std::uint32_t n = t[0][u[whole]] | t[1][u[whole + 1]] | (rest == 3 ? t[2][u[whole + 2]] : 0);
      bad |= n;
      *dst++ = static_cast<unsigned char>(n >> 16);
      if (rest == 3) *dst++ = static_cast<unsigned char>(n >> 8);
    }
    return (bad & kBadBit) == 0;
  } else {
    const auto& table = base64Table();
    const auto value = [&](Char c) -> int {
      const auto v = static_cast<std::make_unsigned_t<Char>>(c);
      return v < 128 ? table[v] : kBad;
    };
    // Four characters make three bytes; a negative value marks a bad character.
    for (qsizetype i = 0; i < whole; i += 4) {
      const int a = value(src[i]), b = value(src[i + 1]), c = value(src[i + 2]), d = value(src[i + 3]);
      if ((a | b | c | d) < 0) return false;
      const auto n = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
      dst[0] = static_cast<unsigned char>(n >> 16);
      dst[1] = static_cast<unsigned char>(n >> 8);
      dst[2] = static_cast<unsigned char>(n);
      dst += 3;
    }
    if (rest >= 2) {
      const int a = value(src[whole]), b = value(src[whole + 1]), c = rest == 3 ? value(src[whole + 2]) : 0;
      if ((a | b | c) < 0) return false;
      const auto n = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6);
      *dst++ = static_cast<unsigned char>(n >> 16);
      if (rest == 3) *dst++ = static_cast<unsigned char>(n >> 8);
    }
    return true;
  }
}

// What is kept for the next large body: as much as the bodies the board
// takes in at once (three of the largest) and their pictures use, so that a
// burst of large saves runs on memory already touched (a fresh page costs
// more here than its bytes' copy); an idle board gives it all back within
// seconds of the burst (releaseIdleBuffers).
constexpr std::size_t kKeptBuffers = 320 * 1024 * 1024;
// Buffers are made in these steps, so that one serves bodies of about the
// same size. A step is one large page: a fresh buffer (the first save after
// the board started or gave its buffers back) is then written at the cost of
// a few faults, not one for every 4 KB of it.
constexpr std::size_t kBufferStep = 2 * 1024 * 1024;

// A body smaller than this gets memory of its own size, never a kept
// buffer: a whole step for a few kilobytes is what fuzzed or small requests
// would otherwise leave the board holding.
constexpr std::size_t kSmallBody = 256 * 1024;

struct Spare {
  std::mutex mutex;
  std::multimap<std::size_t, char*> free;  // by capacity
  std::size_t kept = 0;
  bool used = false;  // a buffer was asked for since releaseIdleBuffers last looked
};

Spare& spare() {
  static Spare* s = new Spare;  // never destroyed: buffers may go after main ends
  return *s;
}

const QRegularExpression& dataUrlHead() {
  static const QRegularExpression head(
      QStringLiteral(R"(^data:([A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*)((?:;[^;,]*)*);base64,)"));
  return head;
}

// A body's text is left in its bytes only when it is long enough to be
// worth it and reads the same as bytes and as text: printable ASCII with
// no escapes, as Base64 data URLs are.
constexpr qsizetype kStandInMin = 1024;

// Where a JSON string that starts at `from` (after its quote) ends if it
// is plain, found in one pass over its bytes: a picture's
// data URL is most of a large body, and each pass over it costs as much as
// the flush of its file. Sets `plain` to whether the bytes up to the
// closing quote (or to `n`, when there is none) are plain; when they are
// not, the end is where the first byte that is not plain stands, and the
// caller finds the real end with stringEnd.
#if defined(__x86_64__)
// Past the bytes, from `from`, that are printable ASCII other than a quote
// or a backslash, 32 at a time: where the first other byte may lie (the
// caller looks at the rest one at a time).
__attribute__((target("avx2"))) qsizetype pastPlainWide(const char* p, qsizetype from, qsizetype n) {
  const __m256i space = _mm256_set1_epi8(0x20);
  const __m256i erase = _mm256_set1_epi8(0x7f);
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  qsizetype i = from;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    // Bytes from 0x80 up are negative here, so below a space too.
    const __m256i other = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi8(space, x), _mm256_cmpeq_epi8(x, erase)),
        _mm256_or_si256(_mm256_cmpeq_epi8(x, quote), _mm256_cmpeq_epi8(x, backslash)));
    if (_mm256_movemask_epi8(other) != 0) break;
  }
  return i;
}
#endif

qsizetype plainStringEnd(const char* p, qsizetype from, qsizetype n, bool& plain) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const auto anyBelow = [](std::uint64_t x, std::uint64_t v) { return (x - ones * v) & ~x & highs; };
  qsizetype i = from;
#if defined(__x86_64__)
  if (hasWideInstructions()) i = pastPlainWide(p, from, n);
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    if ((x & highs) | anyBelow(x, 0x20) | anyBelow(x ^ (ones * 0x7f), 1) | anyBelow(x ^ (ones * '\\'), 1) |
        anyBelow(x ^ (ones * '"'), 1))
      break;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"') {
      plain = true;
      return i;
    }
    if (c < 0x20 || c > 0x7e || c == '\\') {
      plain = false;
      return i;
    }
  }
  plain = false;
  return n;
}

// Where a JSON string that starts at `from` (after its quote) ends: its
// closing quote, or `n` when it has none.
qsizetype stringEnd(const char* p, qsizetype from, qsizetype n) {
  for (qsizetype i = from; i < n; ++i) {
    if (p[i] == '\\') ++i;
    else if (p[i] == '"') return i;
  }
  return n;
}

}  // namespace

std::shared_ptr<char> reusableBuffer(qsizetype size) {
  const std::size_t want = std::max<std::size_t>(1, static_cast<std::size_t>(size));
  if (want < kSmallBody) {
    char* own = static_cast<char*>(std::malloc(want));
    if (!own) throw std::bad_alloc();
    return std::shared_ptr<char>(own, [](char* b) { std::free(b); });
  }
  Spare& s = spare();
  char* buffer = nullptr;
  std::size_t capacity = 0;
  {
    std::lock_guard lock(s.mutex);
    s.used = true;
    if (const auto it = s.free.lower_bound(want); it != s.free.end() && it->first < 2 * want + kBufferStep) {
      capacity = it->first;
      buffer = it->second;
      s.kept -= capacity;
      s.free.erase(it);
    }
  }
  if (!buffer) {
    platform::LargeMemory fresh((want + kBufferStep - 1) / kBufferStep * kBufferStep);
    if (!fresh) throw std::bad_alloc();
    capacity = fresh.size();
    buffer = reinterpret_cast<char*>(fresh.release());
  }
  return std::shared_ptr<char>(buffer, [capacity](char* b) {
    Spare& s = spare();
    {
      std::lock_guard lock(s.mutex);
      if (s.kept + capacity <= kKeptBuffers) {
        s.free.emplace(capacity, b);
        s.kept += capacity;
        return;
      }
    }
    platform::LargeMemory::giveBack(b, capacity);
  });
}

bool releaseIdleBuffers() {
  Spare& s = spare();
  std::multimap<std::size_t, char*> idle;
  {
    std::lock_guard lock(s.mutex);
    if (!s.used) {
      idle.swap(s.free);
      s.kept = 0;
    }
    s.used = false;
  }
  for (const auto& [capacity, buffer] : idle) platform::LargeMemory::giveBack(buffer, capacity);
  return !idle.empty();
}

Result<DataUrl> decodeDataUrl(const QString& text, const QString& field) {
  const auto m = dataUrlHead().match(QStringView(text).left(256));
  if (!m.hasMatch()) return badRequest(QStringLiteral("%1 is not a data URL with Base64 data").arg(field));
  const qsizetype start = m.capturedEnd(0);
  const auto* src = reinterpret_cast<const char16_t*>(text.constData()) + start;
  const qsizetype padding = paddingOf(src, text.size() - start);
  const auto size = decodedSize(text.size() - start, padding);
  QByteArray bytes(size.value_or(0), Qt::Uninitialized);
  if (!size || !decodeBase64(src, text.size() - start - padding, reinterpret_cast<unsigned char*>(bytes.data())))
    return badRequest(QStringLiteral("%1 holds Base64 data that does not decode").arg(field));
  if (bytes.isEmpty()) return badRequest(QStringLiteral("%1 is an empty data URL").arg(field));
  return DataUrl{m.captured(1).toLower(), std::move(bytes), {}};
}

namespace {

// Reads a data URL from its bytes into the memory `place(size)` gives: a
// pointer for the decoded bytes and what holds them. The Base64 text is read
// ahead of what is written, so the place may be the text's own start.
template <typename Place>
Result<DataUrl> decodeDataUrlInto(QByteArrayView text, const QString& field, Place place) {
  const QString head = QString::fromLatin1(text.first(std::min<qsizetype>(256, text.size())));
  const auto m = dataUrlHead().match(head);
  if (!m.hasMatch()) return badRequest(QStringLiteral("%1 is not a data URL with Base64 data").arg(field));
  const qsizetype start = m.capturedEnd(0);
  const char* src = text.data() + start;
  const qsizetype padding = paddingOf(src, text.size() - start);
  const auto size = decodedSize(text.size() - start, padding);
  if (!size) return badRequest(QStringLiteral("%1 holds Base64 data that does not decode").arg(field));
  if (*size == 0) return badRequest(QStringLiteral("%1 is an empty data URL").arg(field));
  auto [into, holder] = place(start, *size);
  if (!decodeBase64(src, text.size() - start - padding, reinterpret_cast<unsigned char*>(into)))
    return badRequest(QStringLiteral("%1 holds Base64 data that does not decode").arg(field));
  return DataUrl{m.captured(1).toLower(), QByteArray::fromRawData(into, *size), std::move(holder)};
}

}  // namespace

Result<DataUrl> decodeDataUrlBytes(QByteArrayView text, const QString& field) {
  return decodeDataUrlInto(text, field, [](qsizetype, qsizetype size) {
    std::shared_ptr<char> storage = reusableBuffer(size);
    char* into = storage.get();
    return std::pair<char*, std::shared_ptr<const char>>(into, std::move(storage));
  });
}

JsonBody JsonBody::parse(const QByteArray& bytes, QJsonParseError* error, std::shared_ptr<char> storage) {
  const char* p = bytes.constData();
  const qsizetype n = bytes.size();
  // The long data URLs among the values (never the keys), found by
  // following the JSON's strings and nesting.
  QList<std::pair<qsizetype, qsizetype>> spans;
  std::vector<char> nesting;
  // The keys of each open object, counted as they come, so that a body of
  // a million keys is refused before a document is built from it.
  std::vector<qsizetype> keys;
  bool expectKey = false;
  for (qsizetype i = 0; i < n;) {
    const char c = p[i];
    if (c == '"') {
      const qsizetype start = i + 1;
      bool plain = false;
      qsizetype end = plainStringEnd(p, start, n, plain);
      if (!plain) end = stringEnd(p, start, n);
      const bool key = expectKey && !nesting.empty() && nesting.back() == '{';
      if (key && !keys.empty() && ++keys.back() > kMaxObjectKeys) {
        JsonBody refused;
        refused.refused = QStringLiteral("an object of the body holds too many keys: %1 at most").arg(kMaxObjectKeys);
        return refused;
      }
      if (plain && !key && end - start >= kStandInMin && std::memcmp(p + start, "data:", 5) == 0)
        spans.append({start, end - start});
      i = end + 1;
      continue;
    }
    switch (c) {
      case '{':
        nesting.push_back('{');
        keys.push_back(0);
        expectKey = true;
        break;
      case '[': nesting.push_back('['); break;
      case '}':
      case ']':
        if (!nesting.empty() && nesting.back() == '{' && !keys.empty()) keys.pop_back();
        if (!nesting.empty()) nesting.pop_back();
        expectKey = false;
        break;
      case ':': expectKey = false; break;
      case ',': expectKey = !nesting.empty() && nesting.back() == '{'; break;
      default: break;
    }
    // Deeper than any JSON reader goes: the parse below refuses the body.
    if (nesting.size() > 4096) break;
    ++i;
  }
  JsonBody out;
  if (spans.isEmpty()) {
    out.document = QJsonDocument::fromJson(bytes, error);
    return out;
  }
  auto urls = std::make_shared<BodyDataUrls>();
  urls->bytes_ = bytes;
  urls->storage_ = std::move(storage);
  urls->spans_ = spans;
  urls->decoded_.resize(static_cast<std::size_t>(spans.size()));
  // A stand-in no client can send by chance: a control character and a
  // number drawn once per board.
  static const QString prefix = QStringLiteral("%1data-url %2 ")
                                    .arg(QChar(0))
                                    .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
  urls->prefix_ = prefix;
  const QByteArray prefixJson = "\\u0000" + prefix.mid(1).toLatin1();
  QByteArray reduced;
  qsizetype kept = n;
  for (const auto& [start, length] : spans) kept -= length;
  reduced.reserve(kept + spans.size() * (prefixJson.size() + 12));
  qsizetype at = 0;
  for (qsizetype k = 0; k < spans.size(); ++k) {
    reduced.append(p + at, spans[k].first - at);
    reduced.append(prefixJson);
    reduced.append(QByteArray::number(k));
    at = spans[k].first + spans[k].second;
  }
  reduced.append(p + at, n - at);
  QJsonParseError reducedError;
  out.document = QJsonDocument::fromJson(reduced, &reducedError);
  if (reducedError.error != QJsonParseError::NoError) {
    // The error as the body itself has it, at its own byte.
    out.document = QJsonDocument::fromJson(bytes, error);
    return out;
  }
  if (error) *error = reducedError;
  out.dataUrls = std::move(urls);
  return out;
}

std::optional<qsizetype> BodyDataUrls::spanOf(const QJsonValue& value) const {
  if (!value.isString()) return std::nullopt;
  const QString s = value.toString();
  if (!s.startsWith(prefix_)) return std::nullopt;
  bool ok = false;
  const qsizetype k = QStringView(s).mid(prefix_.size()).toLongLong(&ok);
  if (!ok || k < 0 || k >= spans_.size()) return std::nullopt;
  return k;
}

std::optional<QByteArrayView> BodyDataUrls::text(const QJsonValue& value) const {
  const auto k = spanOf(value);
  if (!k || decoded_[static_cast<std::size_t>(*k)]) return std::nullopt;
  return QByteArrayView(bytes_.constData() + spans_[*k].first, spans_[*k].second);
}

char* BodyDataUrls::writable() const {
  if (!storage_) {
    // Bytes shared with no one are taken over as they are; otherwise they
    // are copied once, so that no other holder sees them change.
    auto held = std::make_shared<QByteArray>(std::move(bytes_));
    char* data = held->data();
    storage_ = std::shared_ptr<char>(held, data);
    bytes_ = QByteArray::fromRawData(data, held->size());
  }
  return storage_.get() + (bytes_.constData() - storage_.get());
}

std::optional<Result<DataUrl>> BodyDataUrls::decode(const QJsonValue& value, const QString& field) const {
  const auto k = spanOf(value);
  if (!k) return std::nullopt;
  auto& done = decoded_[static_cast<std::size_t>(*k)];
  if (!done) {
    const auto [offset, length] = spans_[*k];
    char* span = writable() + offset;
    done = decodeDataUrlInto(QByteArrayView(span, length), field, [&](qsizetype textStart, qsizetype) {
      return std::pair<char*, std::shared_ptr<const char>>(span + textStart, storage_);
    });
  }
  return *done;
}

QJsonValue BodyDataUrls::restored(const QJsonValue& value) const {
  if (value.isObject()) return restored(value.toObject());
  if (value.isArray()) {
    QJsonArray list = value.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
      const QJsonValue v = list.at(i);
      if (v.isString() ? text(v).has_value() : (v.isArray() || v.isObject())) list[i] = restored(v);
    }
    return list;
  }
  if (const auto t = text(value)) return QString::fromLatin1(*t);
  return value;
}

QJsonObject BodyDataUrls::restored(const QJsonObject& object) const {
  QJsonObject out = object;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const QJsonValue v = it.value();
    if (v.isString() ? text(v).has_value() : (v.isArray() || v.isObject())) out.insert(it.key(), restored(v));
  }
  return out;
}

QString extensionForMediaType(const QString& mediaType) {
  static const QHash<QString, QString> map = {
      {QStringLiteral("image/jpeg"), QStringLiteral("jpg")},  {QStringLiteral("image/jpg"), QStringLiteral("jpg")},
      {QStringLiteral("image/png"), QStringLiteral("png")},   {QStringLiteral("image/gif"), QStringLiteral("gif")},
      {QStringLiteral("image/webp"), QStringLiteral("webp")}, {QStringLiteral("image/heic"), QStringLiteral("heic")},
      {QStringLiteral("image/tiff"), QStringLiteral("tiff")}, {QStringLiteral("video/mp4"), QStringLiteral("mp4")},
      {QStringLiteral("video/quicktime"), QStringLiteral("mov")}, {QStringLiteral("video/webm"), QStringLiteral("webm")},
      {QStringLiteral("audio/mp4"), QStringLiteral("m4a")},   {QStringLiteral("audio/mpeg"), QStringLiteral("mp3")},
      {QStringLiteral("audio/wav"), QStringLiteral("wav")},   {QStringLiteral("application/json"), QStringLiteral("json")},
      {QStringLiteral("text/plain"), QStringLiteral("txt")},
  };
  return map.value(mediaType, QStringLiteral("bin"));
}

QByteArray contentTypeForFile(const QString& fileName) {
  static const QHash<QString, QByteArray> map = {
      {QStringLiteral("jpg"), "image/jpeg"},  {QStringLiteral("jpeg"), "image/jpeg"},
      {QStringLiteral("png"), "image/png"},   {QStringLiteral("gif"), "image/gif"},
      {QStringLiteral("webp"), "image/webp"}, {QStringLiteral("heic"), "image/heic"},
      {QStringLiteral("tiff"), "image/tiff"}, {QStringLiteral("mp4"), "video/mp4"},
      {QStringLiteral("mov"), "video/quicktime"}, {QStringLiteral("webm"), "video/webm"},
      {QStringLiteral("m4a"), "audio/mp4"},   {QStringLiteral("mp3"), "audio/mpeg"},
      {QStringLiteral("wav"), "audio/wav"},   {QStringLiteral("json"), "application/json"},
      {QStringLiteral("md"), "text/plain; charset=utf-8"}, {QStringLiteral("txt"), "text/plain; charset=utf-8"},
  };
  return map.value(QFileInfo(fileName).suffix().toLower(), "application/octet-stream");
}
