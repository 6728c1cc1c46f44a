// The slides of an OpenDocument presentation file as the file itself holds
// them: a zip package whose "content.xml" lists the slides in order.
#include "plugins/DeckReaders.h"

#include <QFile>
#include <QXmlStreamReader>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

// The package's parts are read only this large; a deck's text is far smaller.
constexpr qint64 kMostContentBytes = 64LL * 1024 * 1024;
// The end record of a zip package lies within its last 22 bytes plus a comment of at most this many.
constexpr qint64 kMostZipComment = 0xFFFF;
// The fixed parts of the zip records; names, extra fields and comments of varying length follow
// them.
constexpr qint64 kEndRecordSize = 22;
constexpr qint64 kCentralHeaderSize = 46;
constexpr qint64 kLocalHeaderSize = 30;
constexpr quint32 kEndRecordSignature = 0x06054b50;
constexpr quint32 kCentralSignature = 0x02014b50;
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr quint16 kStored = 0;
constexpr quint16 kDeflated = 8;
// The share of its words a slide must have in common with the words shown.
constexpr double kSameSlideShare = 0.6;

const QString kDrawingNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:drawing:1.0");
const QString kPresentationNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:presentation:1.0");
const QString kTextNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:text:1.0");

// Little-endian reads. The step through quint8 keeps bytes from 0x80 up from being sign-extended:
// 50 4b gives 0x4b50, and 50 4b 05 06 gives 0x06054b50.
quint16 le16(const char* p) { return quint16(quint8(p[0]) | quint8(p[1]) << 8); }
quint32 le32(const char* p) { return quint32(le16(p)) | quint32(le16(p + 2)) << 16; }

// Exactly `size` bytes or an empty array. A request for zero bytes is empty too, so a caller for
// whom zero is valid compares sizes instead.
QByteArray readAt(QFile& file, qint64 at, qint64 size) {
  if (at < 0 || size < 0 || at + size > file.size() || !file.seek(at)) return {};
  QByteArray bytes = file.read(size);
  return bytes.size() == size ? bytes : QByteArray();
}

// The bytes of the part `name` of the zip package `path`, stored or deflated;
// none when the package or the part cannot be read within the bounds.
std::optional<QByteArray> zipPart(const QString& path, const QByteArray& name) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() < kEndRecordSize) return std::nullopt;
  // At most 22 + 65535 = 65557 bytes, enough for the end record behind the longest comment.
  const qint64 tailSize = std::min(file.size(), kEndRecordSize + kMostZipComment);
  const QByteArray tail = readAt(file, file.size() - tailSize, tailSize);
  qint64 end = -1;
  // Searched from the back, so the signature nearest the end of the file wins.
  for (qint64 i = tail.size() - kEndRecordSize; i >= 0 && end < 0; --i)
    if (le32(tail.constData() + i) == kEndRecordSignature) end = i;
  if (end < 0) return std::nullopt;
  const quint16 entries = le16(tail.constData() + end + 10);
  const quint32 directorySize = le32(tail.constData() + end + 12);
  const quint32 directoryAt = le32(tail.constData() + end + 16);
  const QByteArray directory = readAt(file, directoryAt, directorySize);
  if (directory.isEmpty()) return std::nullopt;
  qint64 at = 0;
  for (quint16 n = 0; n < entries; ++n) {
    if (at + kCentralHeaderSize > directory.size()) return std::nullopt;
    const char* h = directory.constData() + at;
    if (le32(h) != kCentralSignature) return std::nullopt;
    const quint16 method = le16(h + 10);
    const quint32 packed = le32(h + 20);
    const quint32 size = le32(h + 24);
    const quint16 nameSize = le16(h + 28);
    // Name, extra field and comment follow the fixed header, and their three lengths lead to the
    // next entry.
    const qint64 next = at + kCentralHeaderSize + nameSize + le16(h + 30) + le16(h + 32);
    if (next > directory.size()) return std::nullopt;
    if (directory.mid(at + kCentralHeaderSize, nameSize) != name) {
      at = next;
      continue;
    }
    // Both sizes come from the file, so they are bounded before anything is allocated from them.
    if (packed > kMostContentBytes || size > kMostContentBytes) return std::nullopt;
    const QByteArray local = readAt(file, le32(h + 42), kLocalHeaderSize);
    if (local.isEmpty() || le32(local.constData()) != kLocalSignature) return std::nullopt;
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // so the data's start is worked out from these.
    const qint64 dataAt = qint64(le32(h + 42)) + kLocalHeaderSize + le16(local.constData() + 26) + le16(local.constData() + 28);
    QByteArray data = readAt(file, dataAt, packed);
    // Compared by size, since a part of zero packed bytes is valid and also reads as empty.
    if (data.size() != qint64(packed)) return std::nullopt;
    if (method == kStored) return size == packed ? std::optional(data) : std::nullopt;
    if (method != kDeflated) return std::nullopt;
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // Negative window bits select raw deflate data: zip parts carry no zlib header or checksum.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(data.data());
    z.avail_in = packed;
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = size;
    const int status = inflate(&z, Z_FINISH);
    const uLong made = z.total_out;
    inflateEnd(&z);
    // The buffer starts uninitialized, so it is returned only when the stream ended and filled it
    // exactly.
    if (status != Z_STREAM_END || made != size) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace

// Walks the XML once. Each drawing page opens a new list, and the paragraphs and headings that
// follow go to the last one opened; text before the first page is dropped.
std::optional<std::vector<QStringList>> presentationSlideTexts(const QString& path) {
  const std::optional<QByteArray> content = zipPart(path, QByteArrayLiteral("content.xml"));
  if (!content) return std::nullopt;
  std::vector<QStringList> slides;
  QXmlStreamReader xml(*content);
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    const auto ns = xml.namespaceUri();
    const auto name = xml.name();
    if (ns == kDrawingNs && name == QLatin1String("page")) {
      // Added even if the slide turns out to have no text, so that index + 1 stays the slide's
      // number.
      slides.emplace_back();
    } else if (ns == kPresentationNs && name == QLatin1String("notes")) {
      // The speaker notes are no text of the slide.
      xml.skipCurrentElement();
    } else if (!slides.empty() && ns == kTextNs && (name == QLatin1String("p") || name == QLatin1String("h"))) {
      // Takes the text of nested spans and links as well, and leaves the reader at the paragraph's
      // end.
      const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
      if (!text.isEmpty()) slides.back() << text;
    }
  }
  // Broken XML gives no result at all, not the slides read up to the error.
  if (xml.hasError() || slides.empty()) return std::nullopt;
  return slides;
}

// Scores each slide by the words it shares with `texts`, divided by the words in either. With 5
// words shown and a slide holding 4 of them and no others, that is 4 / 5 = 0.8. The result counts
// from 1.
std::optional<int> slideShowing(const std::vector<QStringList>& slides, const QStringList& texts) {
  const QSet<QString> shown = deckTokens(texts.join(u'\n'));
  // This also keeps the union below from being empty, so the division is never by zero.
  if (shown.isEmpty()) return std::nullopt;
  std::optional<int> best;
  double bestShare = 0;
  bool tied = false;
  for (std::size_t i = 0; i < slides.size(); ++i) {
    const QSet<QString> words = deckTokens(slides[i].join(u'\n'));
    // intersect and unite change the set they are called on, hence the copies.
    const double both = double(QSet<QString>(words).intersect(shown).size());
    const double share = both / double(QSet<QString>(words).unite(shown).size());
    if (share > bestShare) {
      best = int(i) + 1;
      bestShare = share;
      tied = false;
    } else if (share == bestShare && best) {
      // Two slides with equal words can't be told apart, so a tie at the top gives none; a later,
      // higher share clears it. Shares of 0 before any match are no tie.
      tied = true;
    }
  }
  if (!best || tied || bestShare < kSameSlideShare) return std::nullopt;
  return best;
}
