#include "kesp/Pictures.h"
#include "kesp/PicturesShrink.h"

#include "platform/LateLibraries.h"
#include "platform/Log.h"

#include <QSysInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <vector>

#include <jpeglib.h>

#ifndef JCS_EXTENSIONS
#error "the JPEG encoder reads 32-bit rows in place, which needs libjpeg-turbo"
#endif

namespace {

constexpr qint64 kMiB = 1'048'576;
const QString kMp4Prefix = QStringLiteral("data:video/mp4;base64,");

// libjpeg-turbo is opened at the first picture encoded rather than linked:
// nothing before the tray icon needs it, and every launch would load it.
#define OSTREVIN_JPEG_FUNCTIONS(X)                                                                          \
  X(jpeg_std_error)                                                                                         \
  X(jpeg_CreateCompress)                                                                                    \
  X(jpeg_set_defaults)                                                                                      \
  X(jpeg_set_quality)                                                                                       \
  X(jpeg_start_compress)                                                                                    \
  X(jpeg_write_scanlines)                                                                                   \
  X(jpeg_finish_compress)                                                                                   \
  X(jpeg_destroy_compress)

struct JpegCalls {
#define OSTREVIN_JPEG_SLOT(name) decltype(&::name) name = nullptr;
  OSTREVIN_JPEG_FUNCTIONS(OSTREVIN_JPEG_SLOT)
#undef OSTREVIN_JPEG_SLOT
};

#define OSTREVIN_JPEG_STRING(x) #x
#define OSTREVIN_JPEG_SONAME(version) "libjpeg.so." OSTREVIN_JPEG_STRING(version)

// Opened once and kept for the life of the process: the library the header
// was built against, by its exact name.
const platform::LateTable<JpegCalls>& jpeg() {
  static const platform::LateTable<JpegCalls> loaded = [] {
    platform::LateTable<JpegCalls> table;
    platform::LateLibraries library{OSTREVIN_JPEG_SONAME(JPEG_LIB_VERSION)};
#define OSTREVIN_JPEG_FIND(name) table.table.name = reinterpret_cast<decltype(&::name)>(library.find(#name));
    OSTREVIN_JPEG_FUNCTIONS(OSTREVIN_JPEG_FIND)
#undef OSTREVIN_JPEG_FIND
    if (!library.error().isEmpty()) table.error = QStringLiteral("the JPEG library ") + library.error();
    return table;
  }();
  return loaded;
}

bool isFinite(double v) { return std::isfinite(v); }

qint64 whole(double v) { return static_cast<qint64>(std::round(v)); }

// The library reports a fatal error by calling error_exit, which would end
// the program; here it jumps back to the encoder, which gives up on the picture.
struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf back;
};

[[noreturn]] void jumpBack(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->back, 1); }

void quiet(j_common_ptr, int) {}
void quietMessage(j_common_ptr) {}

// How the library reads the picture's rows in memory.
J_COLOR_SPACE layoutOf(QImage::Format format, int& components) {
  switch (format) {
    case QImage::Format_RGB888:
      components = 3;
      return JCS_RGB;
    case QImage::Format_Grayscale8:
      components = 1;
      return JCS_GRAYSCALE;
    default:
      // 0xAARRGGBB words: their bytes lie B, G, R, A in little-endian memory.
      // The alpha byte is skipped, as the JPEG has no alpha.
      components = 4;
      return QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB;
  }
}

// The JPEG is written into a byte array that grows by doubling. The array
// belongs to the caller, so a failed encoding leaves nothing to free here.
struct Sink {
  jpeg_destination_mgr base;
  QByteArray* bytes;
};

void sinkStart(j_compress_ptr info) {
  auto* sink = reinterpret_cast<Sink*>(info->dest);
  sink->base.next_output_byte = reinterpret_cast<JOCTET*>(sink->bytes->data());
  sink->base.free_in_buffer = static_cast<size_t>(sink->bytes->size());
}

boolean sinkGrow(j_compress_ptr info) {
  auto* sink = reinterpret_cast<Sink*>(info->dest);
  const qsizetype used = sink->bytes->size();
  sink->bytes->resize(used * 2);
  sink->base.next_output_byte = reinterpret_cast<JOCTET*>(sink->bytes->data()) + used;
  sink->base.free_in_buffer = static_cast<size_t>(used);
  return TRUE;
}

void sinkEnd(j_compress_ptr info) {
  auto* sink = reinterpret_cast<Sink*>(info->dest);
  sink->bytes->resize(sink->bytes->size() - static_cast<qsizetype>(sink->base.free_in_buffer));
}

// The rows are read straight from the picture's memory, with the layout and
// settings the image writer used: baseline, 4:2:0, the picture's resolution
// in the JFIF header. Only plain data lives between setjmp and the library
// calls, so the jump skips no destructor.
// The rows come from `rowAt`, which gives row y of a `size` picture in
// `format`'s layout; `dotsPerMeter` goes into the JFIF header.
bool compressRows(QSize size, QImage::Format format, QPoint dotsPerMeter, const std::function<const uchar*(int)>& rowAt,
                  int quality, QByteArray* bytes) {
  if (QString why; !jpeg().ready(&why)) {
    // Said once: every picture after it fails the same way.
    static const bool said = (err(QStringLiteral("ostrevin: pictures are not encoded: ") + why), true);
    (void)said;
    return false;
  }
  const JpegCalls& j = jpeg().calls();
  jpeg_compress_struct info;
  JpegError error;
  Sink sink;
  sink.base.init_destination = sinkStart;
  sink.base.empty_output_buffer = sinkGrow;
  sink.base.term_destination = sinkEnd;
  sink.bytes = bytes;
  info.err = j.jpeg_std_error(&error.base);
  error.base.error_exit = jumpBack;
  error.base.emit_message = quiet;
  error.base.output_message = quietMessage;
  if (setjmp(error.back)) {
    j.jpeg_destroy_compress(&info);
    return false;
  }
  j.jpeg_CreateCompress(&info, JPEG_LIB_VERSION, sizeof(info));
  info.dest = &sink.base;
  int components = 0;
  info.image_width = static_cast<JDIMENSION>(size.width());
  info.image_height = static_cast<JDIMENSION>(size.height());
  info.in_color_space = layoutOf(format, components);
  info.input_components = components;
  j.jpeg_set_defaults(&info);
  j.jpeg_set_quality(&info, quality, TRUE);
  const int dpiX = static_cast<int>(std::lround(dotsPerMeter.x() * 0.0254));
  const int dpiY = static_cast<int>(std::lround(dotsPerMeter.y() * 0.0254));
  if (dpiX > 0 && dpiY > 0 && dpiX <= 65535 && dpiY <= 65535) {
    info.density_unit = 1;
    info.X_density = static_cast<UINT16>(dpiX);
    info.Y_density = static_cast<UINT16>(dpiY);
  }
  j.jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rowAt(static_cast<int>(info.next_scanline)));
    j.jpeg_write_scanlines(&info, &row, 1);
  }
  j.jpeg_finish_compress(&info);
  j.jpeg_destroy_compress(&info);
  return true;
}

// A screen picture compresses to well under a quarter of its pixel count in
// bytes, so the first guess seldom has to grow.
constexpr qsizetype kFirstGuessMin = 16384;

std::optional<QByteArray> compress(QSize size, QImage::Format format, QPoint dotsPerMeter,
                                   const std::function<const uchar*(int)>& rowAt, int quality) {
  QByteArray bytes;
  bytes.resize(std::max(kFirstGuessMin, qsizetype{size.width()} * size.height() / 4));
  if (!compressRows(size, format, dotsPerMeter, rowAt, quality, &bytes) || bytes.isEmpty()) return std::nullopt;
  return bytes;
}

// --- Bands -----------------------------------------------------------------
// A JPEG encoder runs on one thread, and the marked screenshot takes it
// longer than anything else in a save. A picture is therefore encoded in
// bands of rows side by side, each a JPEG of its own, and the bands are
// joined into one JPEG with a restart marker between two: at a restart a
// decoder starts afresh, as each band's encoder did, so the joined file
// decodes to the very pixels one encoder would have made.

// A band is a whole number of block rows: 16 pixel rows, the tallest block
// the encoder makes (two rows of 8 x 8 blocks, colour halved both ways).
constexpr int kBandStep = 16;
// Below this a band costs more to start and hand over than it saves.
constexpr int kMinBandRows = 64;
constexpr int kMostBands = 8;
// A picture's Base64 text is made in pieces of at least this many groups of
// three bytes (about 100 KB of picture), a few side by side.
constexpr qsizetype kBase64PieceGroups = 32 * 1024;
constexpr qsizetype kMostBase64Pieces = 8;
// Restart intervals are counted in 16 bits.
constexpr qsizetype kMostUnitsPerInterval = 65535;

constexpr uchar kMarker = 0xFF, kSOI = 0xD8, kEOI = 0xD9, kSOF0 = 0xC0, kDHT = 0xC4, kSOS = 0xDA, kDRI = 0xDD,
                kRST0 = 0xD0;

// Where the parts of one encoded band lie: its header up to the scan, the
// frame's height field, the scan's header and its coded data (up to the end
// marker), and the coding unit's size. Absent for bytes that are not the
// single-scan baseline JPEG the encoder writes.
struct BandLayout {
  qsizetype heightAt = -1;
  qsizetype scanAt = -1;
  qsizetype dataAt = -1;
  qsizetype dataEnd = -1;
  int unitWidth = 8, unitHeight = 8;
};

std::optional<BandLayout> bandLayout(const QByteArray& jpeg) {
  const auto* b = reinterpret_cast<const uchar*>(jpeg.constData());
  const qsizetype n = jpeg.size();
  if (n < 4 || b[0] != kMarker || b[1] != kSOI || b[n - 2] != kMarker || b[n - 1] != kEOI) return std::nullopt;
  BandLayout layout;
  for (qsizetype at = 2; at + 4 <= n;) {
    if (b[at] != kMarker) return std::nullopt;
    const uchar marker = b[at + 1];
    const qsizetype length = qsizetype{b[at + 2]} << 8 | b[at + 3];
    if (length < 2 || at + 2 + length > n) return std::nullopt;
    if (marker == kSOF0) {
      // Height and width, then each component's sampling: the coding unit
      // is one 8 x 8 block for one component, else the largest sampling's.
      const int components = length >= 8 ? b[at + 9] : 0;
      if (components < 1 || length != 8 + 3 * components) return std::nullopt;
      layout.heightAt = at + 5;
      if (components > 1) {
        int h = 1, v = 1;
        for (int c = 0; c < components; ++c) {
          h = std::max(h, b[at + 11 + 3 * c] >> 4);
          v = std::max(v, b[at + 11 + 3 * c] & 0x0F);
        }
        layout.unitWidth = 8 * h;
        layout.unitHeight = 8 * v;
      }
    } else if ((marker >= 0xC1 && marker <= 0xCF && marker != kDHT && marker != 0xC8 && marker != 0xCC) ||
               marker == kDRI) {
      // Another kind of frame, or restarts of its own.
      return std::nullopt;
    } else if (marker == kSOS) {
      if (layout.heightAt < 0) return std::nullopt;
      layout.scanAt = at;
      layout.dataAt = at + 2 + length;
      layout.dataEnd = n - 2;
      return layout;
    }
    at += 2 + length;
  }
  return std::nullopt;
}

// Every band but the last is `bandRows` high; a band's header is the first
// band's but for the frame's height.
std::optional<QByteArray> joinBands(const std::vector<QByteArray>& bands, int height, int bandRows) {
  std::vector<BandLayout> layouts;
  qsizetype total = 0;
  for (const QByteArray& band : bands) {
    const std::optional<BandLayout> layout = bandLayout(band);
    if (!layout) return std::nullopt;
    const BandLayout& first = layouts.empty() ? *layout : layouts.front();
    const QByteArray& firstBytes = bands.front();
    if (layout->dataAt != first.dataAt || layout->heightAt != first.heightAt) return std::nullopt;
    const auto same = [&](qsizetype from, qsizetype to) {
      return std::memcmp(band.constData() + from, firstBytes.constData() + from, static_cast<size_t>(to - from)) == 0;
    };
    if (!same(0, layout->heightAt) || !same(layout->heightAt + 2, layout->dataAt)) return std::nullopt;
    layouts.push_back(*layout);
    total += layout->dataEnd - layout->dataAt + 2;
  }
  const BandLayout& first = layouts.front();
  if (bandRows % first.unitHeight != 0) return std::nullopt;
  const QByteArray& head = bands.front();
  const qsizetype width = qsizetype{uchar(head[first.heightAt + 2])} << 8 | uchar(head[first.heightAt + 3]);
  const qsizetype units = (width + first.unitWidth - 1) / first.unitWidth * (bandRows / first.unitHeight);
  if (units < 1 || units > kMostUnitsPerInterval || height > 65535) return std::nullopt;

  QByteArray out;
  out.reserve(first.dataAt + 6 + total);
  out.append(head.constData(), first.scanAt);
  out[first.heightAt] = static_cast<char>(height >> 8);
  out[first.heightAt + 1] = static_cast<char>(height & 0xFF);
  const char restartInterval[] = {char(kMarker), char(kDRI), 0, 4, static_cast<char>(units >> 8),
                                  static_cast<char>(units & 0xFF)};
  out.append(restartInterval, sizeof restartInterval);
  out.append(head.constData() + first.scanAt, first.dataAt - first.scanAt);
  for (size_t i = 0; i < bands.size(); ++i) {
    if (i > 0) {
      out.append(char(kMarker));
      out.append(static_cast<char>(kRST0 + (i - 1) % 8));
    }
    out.append(bands[i].constData() + layouts[i].dataAt, layouts[i].dataEnd - layouts[i].dataAt);
  }
  out.append(char(kMarker));
  out.append(char(kEOI));
  return out;
}

// The rows each band of a picture `height` rows high takes; the whole
// height when the picture is made as one band.
int bandRowsFor(int height) {
  const int bands = std::clamp(height / kMinBandRows, 1, kMostBands);
  if (bands <= 1) return height;
  const int rows = (height + bands - 1) / bands;
  return std::min(height, (rows + kBandStep - 1) / kBandStep * kBandStep);
}

std::optional<QByteArray> compress(const QImage& picture, int quality) {
  const QPoint dotsPerMeter(picture.dotsPerMeterX(), picture.dotsPerMeterY());
  return jpeg::encodeInBands(picture.size(), [&](int top, int bottom) {
    return compress(QSize(picture.width(), bottom - top), picture.format(), dotsPerMeter,
                    [&picture, top](int y) { return picture.constScanLine(top + y); }, quality);
  });
}

int jpegQuality(double quality) { return static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100)); }

}  // namespace

namespace jpeg {

QImage fitted(const QImage& picture, int maxWidth) {
  if (picture.isNull() || picture.width() <= maxWidth || maxWidth <= 0) return picture;
  const int height = static_cast<int>(std::lround(static_cast<double>(maxWidth) * picture.height() / picture.width()));
  if (height <= 0) return picture;
  QImage scaled = picture.scaled(maxWidth, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return scaled.isNull() ? picture : scaled;
}

std::optional<QByteArray> encode(const QImage& picture, double quality) {
  if (picture.isNull()) return std::nullopt;
  // Screenshots and marked pictures are 32-bit already and go in as they are;
  // anything else is brought to one of the layouts the library reads.
  QImage source = picture;
  switch (source.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB888:
    case QImage::Format_Grayscale8:
      break;
    default:
      source = source.convertToFormat(QImage::Format_RGB32);
      if (source.isNull()) return std::nullopt;
  }
  return compress(source, jpegQuality(quality));
}

std::optional<QByteArray> encodeRows(QSize size, QImage::Format format, QPoint dotsPerMeter,
                                     const std::function<const uchar*(int)>& rowAt, double quality) {
  if (size.isEmpty()) return std::nullopt;
  return compress(size, format, dotsPerMeter, rowAt, jpegQuality(quality));
}

QSize fittedSize(const QImage& picture, int maxWidth) {
  if (picture.isNull() || picture.width() <= maxWidth || maxWidth <= 0) return picture.size();
  const int height = static_cast<int>(std::lround(static_cast<double>(maxWidth) * picture.height() / picture.width()));
  return height <= 0 ? picture.size() : QSize(maxWidth, height);
}

std::optional<QByteArray> encodeFitted(const QImage& picture, int maxWidth, double quality) {
  const QSize size = fittedSize(picture, maxWidth);
  if (picture.isNull() || size == picture.size() || !RowShrinker::reads(picture.format()))
    return encode(fitted(picture, maxWidth), quality);
  // The smaller rows are made as each band's encoder takes them: no scaled
  // copy of the whole picture is needed.
  const RowShrinker shrink(picture, size);
  const QPoint dotsPerMeter(picture.dotsPerMeterX(), picture.dotsPerMeterY());
  return encodeInBands(size, [&](int top, int bottom) {
    std::vector<std::int16_t> scratch;
    std::vector<uchar> row(static_cast<size_t>(size.width()) * 4);
    return compress(QSize(size.width(), bottom - top), picture.format(), dotsPerMeter,
                    [&](int y) {
                      shrink.row(top + y, row.data(), scratch);
                      return row.data();
                    },
                    jpegQuality(quality));
  });
}

std::optional<QByteArray> encodeInBands(QSize size, const std::function<std::optional<QByteArray>(int, int)>& band) {
  if (size.isEmpty()) return std::nullopt;
  const int height = size.height();
  const int rows = bandRowsFor(height);
  if (rows >= height) return band(0, height);
  const int count = (height + rows - 1) / rows;
  std::vector<std::optional<QByteArray>> made(static_cast<size_t>(count));
  const auto make = [&](int i) { made[static_cast<size_t>(i)] = band(i * rows, std::min(height, (i + 1) * rows)); };
  onBodyPool(count, make);
  std::vector<QByteArray> bands;
  for (std::optional<QByteArray>& b : made) {
    if (!b) return std::nullopt;
    bands.push_back(std::move(*b));
  }
  if (std::optional<QByteArray> joined = joinBands(bands, height, rows)) return joined;
  // Bands the joining does not take (another library's output): one
  // encoder makes the whole picture.
  return band(0, height);
}

QString dataURL(const QByteArray& jpegBytes) {
  // Base64 straight into the text, without a second copy of it in bytes.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const qsizetype prefix = qsizetype{sizeof kPrefix} - 1;
  const qsizetype n = jpegBytes.size();
  QString url(prefix + (n + 2) / 3 * 4, Qt::Uninitialized);
  char16_t* const text = reinterpret_cast<char16_t*>(url.data()) + prefix;
  for (qsizetype i = 0; i < prefix; ++i) text[i - prefix] = static_cast<char16_t>(kPrefix[i]);
  const auto* in = reinterpret_cast<const unsigned char*>(jpegBytes.constData());
  // Groups [from, to) of three bytes become four characters each.
  const auto groups = [&](qsizetype from, qsizetype to) {
    char16_t* out = text + 4 * from;
    for (qsizetype g = from; g < to; ++g) {
      const unsigned char* b = in + 3 * g;
      const std::uint32_t v = (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2];
      out[0] = static_cast<char16_t>(kAlphabet[v >> 18]);
      out[1] = static_cast<char16_t>(kAlphabet[(v >> 12) & 63]);
      out[2] = static_cast<char16_t>(kAlphabet[(v >> 6) & 63]);
      out[3] = static_cast<char16_t>(kAlphabet[v & 63]);
      out += 4;
    }
  };
  // A screenshot's text is made in pieces side by side: every group stands
  // alone, so each piece of groups has its own stretch of the text.
  const qsizetype whole = n / 3;
  const int pieces = static_cast<int>(std::clamp<qsizetype>(whole / kBase64PieceGroups, 1, kMostBase64Pieces));
  const auto piece = [&](int i) { groups(whole * i / pieces, whole * (i + 1) / pieces); };
  onBodyPool(pieces, piece);
  const qsizetype i = 3 * whole;
  if (i < n) {
    char16_t* out = text + 4 * whole;
    const bool two = i + 1 < n;
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (two ? std::uint32_t{in[i + 1]} << 8 : 0);
    out[0] = static_cast<char16_t>(kAlphabet[v >> 18]);
    out[1] = static_cast<char16_t>(kAlphabet[(v >> 12) & 63]);
    out[2] = two ? static_cast<char16_t>(kAlphabet[(v >> 6) & 63]) : u'=';
    out[3] = u'=';
  }
  return url;
}

}  // namespace jpeg

QThreadPool& bodyPool() { return *QThreadPool::globalInstance(); }

namespace {
thread_local int bodyJobPriority = 0;
}  // namespace

BodyPoolPriority::BodyPoolPriority(int priority) : was_(std::exchange(bodyJobPriority, priority)) {}
BodyPoolPriority::~BodyPoolPriority() { bodyJobPriority = was_; }
int BodyPoolPriority::current() { return bodyJobPriority; }

void onBodyPool(int count, const std::function<void(int)>& job) {
  std::vector<QFuture<void>> others;
  for (int i = 1; i < count; ++i) others.push_back(startOnBodyPool([&job, i] { job(i); }));
  if (count > 0) job(0);
  for (QFuture<void>& f : others) f.waitForFinished();
}

std::optional<QString> jpegDataURL(const QImage& picture, int maxWidth, double quality) {
  const std::optional<QByteArray> bytes = jpeg::encodeFitted(picture, maxWidth, quality);
  if (!bytes) return std::nullopt;
  return jpeg::dataURL(*bytes);
}

ClipField clipField(const QByteArray& movie) {
  if (movie.size() <= kClipLimit) return {kMp4Prefix + QString::fromLatin1(movie.toBase64()), std::nullopt};
  return {std::nullopt, QStringLiteral("clip dropped: %1 MB is over 40 MB").arg(movie.size() / kMiB)};
}

std::optional<QJsonObject> rectObject(const QRectF& r, const QRectF& frame) {
  const double x = r.x() - frame.x(), y = r.y() - frame.y();
  if (!isFinite(x) || !isFinite(y) || !isFinite(r.width()) || !isFinite(r.height())) return std::nullopt;
  return QJsonObject{{"x", whole(x)}, {"y", whole(y)}, {"w", whole(r.width())}, {"h", whole(r.height())}};
}

std::optional<QJsonObject> pointObject(const QPointF& p, const QRectF& frame) {
  const double x = p.x() - frame.x(), y = p.y() - frame.y();
  if (!isFinite(x) || !isFinite(y) || !isFinite(frame.width()) || !isFinite(frame.height())) return std::nullopt;
  return QJsonObject{
      {"x", whole(x)}, {"y", whole(y)}, {"vw", whole(frame.width())}, {"vh", whole(frame.height())}};
}

QJsonArray inkContext(const std::vector<std::vector<QPointF>>& strokes, const QRectF& frame) {
  QJsonArray out;
  for (const auto& stroke : strokes) {
    if (stroke.size() < 2) continue;
    double left = stroke[0].x(), right = left, top = stroke[0].y(), bottom = top;
    for (const QPointF& p : stroke) {
      left = std::min(left, p.x());
      right = std::max(right, p.x());
      top = std::min(top, p.y());
      bottom = std::max(bottom, p.y());
    }
    const std::optional<QJsonObject> box = rectObject(QRectF(left, top, right - left, bottom - top), frame);
    if (!box) continue;
    out.append(QJsonObject{{"points", static_cast<qint64>(stroke.size())}, {"box", *box}});
  }
  return out;
}

QStringList pastedDataURLs(const std::vector<QImage>& pictures) {
  QStringList urls;
  for (const QImage& picture : pictures) {
    urls.append(picture.isNull() ? QString()
                                 : jpegDataURL(picture, kPastedPicture.maxWidth, kPastedPicture.quality).value_or(QString()));
  }
  return urls;
}
