#include "media/FrameGrab.h"

#include "kesp/BodyMemory.h"
#include "media/SheetDigits.h"
#include "media/Video.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"

#include <png.h>
#include <zlib.h>

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// The texts FrameGrab.h names, made once at start rather than in every file that includes it.
namespace FrameGrab {
const QString kUsage =
    QStringLiteral("usage: ostrevin --frame <clip.mp4> <seconds | t0-t1> <out.png> [--count n] [--crop x0,y0,x1,y1]");
}  // namespace FrameGrab

namespace FrameGrab {

namespace {

constexpr int kGap = 6;
constexpr int kMaxCell = 960;
// Light compression: the picture is read once by an agent, and stronger
// settings cost more time than the frames themselves.
constexpr int kPngLevel = 1;
// What a PNG adds to its pixels at most, beyond them: chunks and headers.
constexpr qsizetype kPngSlack = 64 * 1024;

// A number, finite, from one piece of text; nothing otherwise.
std::optional<double> readNumber(const QString& text) {
  bool ok = false;
  const double v = text.trimmed().isEmpty() ? 0 : text.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

int argIndex(const QStringList& args, const QString& name) { return int(args.indexOf(name)); }

Outcome failure(const QString& message) { return {1, message}; }

}  // namespace

QString number(double v) {
  QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
  if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
  return s;
}

QString label(double seconds) {
  const long long d = std::llround(std::max(seconds, 0.0) * 10);
  const long long minutes = d / 600;
  const long long secs = d / 10 - 60 * minutes;
  return QStringLiteral(" %1:%2.%3 ").arg(minutes).arg(secs, 2, 10, QLatin1Char('0')).arg(d % 10);
}

int countOption(const QStringList& args) {
  const int i = argIndex(args, QStringLiteral("--count"));
  if (i < 0 || i + 1 >= args.size()) return 6;
  const QString& text = args[i + 1];
  static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
  if (!integer.match(text).hasMatch()) return 6;
  bool ok = false;
  const long long n = text.toLongLong(&ok);
  if (!ok) return text.startsWith(QLatin1Char('-')) ? 2 : 24;  // too long to read: far beyond either end
  return int(std::clamp<long long>(n, 2, 24));
}

std::optional<QRectF> cropOption(const QStringList& args) {
  const int i = argIndex(args, QStringLiteral("--crop"));
  if (i < 0 || i + 1 >= args.size()) return std::nullopt;
  std::vector<double> v;
  for (const QString& piece : args[i + 1].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const double x = piece.toDouble(&ok);
    if (ok) v.push_back(x);
  }
  if (v.size() != 4) return std::nullopt;
  for (double& x : v) x = std::isnan(x) || x < 0 ? 0 : std::min(x, 1.0);
  if (!(v[2] > v[0] && v[3] > v[1])) return std::nullopt;
  return QRectF(QPointF(v[0], v[1]), QPointF(v[2], v[3]));
}

namespace {

// A sheet drawn a frame at a time, as the frames are grabbed, so that only
// one of them is held at once: the frames of a sheet together are as large
// as the sheet, and fresh memory costs a fault for every page. Laid out for
// `capacity` frames; fewer make a smaller sheet of the same cells.
class SheetBuilder {
 public:
  SheetBuilder(QSize frame, int capacity) : capacity_(capacity) {
    const double s = std::min(double(kMaxCell) / frame.width(), 1.0);
    cell_ = QSize(std::max(1, int(frame.width() * s)), std::max(1, int(frame.height() * s)));
    out_ = blank(capacity);
    if (out_.isNull()) return;
    painter_.begin(&out_);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform);
  }

  void add(const Grabbed& frame) {
    if (out_.isNull()) {
      if (first_.isNull()) first_ = frame.image;
      return;
    }
    if (count_ >= capacity_) return;
    const QRect cell = cellAt(count_++, capacity_);
    painter_.drawImage(cell, frame.image);
    painter_.drawImage(cell.topLeft() + QPoint(8, 8), labelImage(label(frame.time)));
  }

  QImage finish() {
    if (painter_.isActive()) painter_.end();
    // No room for a sheet: the first frame alone, as it came.
    if (out_.isNull()) return first_;
    if (count_ == capacity_) return std::move(out_);
    // Some frames did not come: their cells go, the others move up.
    QImage fewer = blank(count_);
    if (fewer.isNull()) return fewer;
    QPainter p(&fewer);
    for (int i = 0; i < count_; ++i) p.drawImage(cellAt(i, count_).topLeft(), out_, cellAt(i, capacity_));
    p.end();
    return fewer;
  }

 private:
  // The time in white figures on a three-quarters black box.
  static QImage labelImage(const QString& text) {
    using namespace media::sheetdigits;
    QImage image(int(text.size()) * kDigitWidth, kDigitHeight, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    constexpr int kBoxAlpha = 191;
    image.fill(qRgba(0, 0, 0, kBoxAlpha));
    for (qsizetype i = 0; i < text.size(); ++i) {
      const char* found = std::strchr(kCharacters, text[i].toLatin1());
      if (!found || !*found) continue;  // a space, or a character without a figure
      const auto first = std::size_t(found - kCharacters) * kDigitHeight;
      for (int y = 0; y < kDigitHeight; ++y) {
        const char* row = kRows[first + std::size_t(y)];
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y)) + i * kDigitWidth;
        for (int x = 0; x < kDigitWidth; ++x) {
          const int c = row[x] == '.' ? 0 : (row[x] <= '9' ? row[x] - '0' : row[x] - 'a' + 10) * 17;
          // White over the box, premultiplied.
          out[x] = qRgba(c, c, c, c + kBoxAlpha * (255 - c) / 255);
        }
      }
    }
    return image;
  }

  QRect cellAt(int i, int n) const {
    const int columns = std::min(n, 3);
    return QRect(kGap + (i % columns) * (cell_.width() + kGap), kGap + (i / columns) * (cell_.height() + kGap),
                 cell_.width(), cell_.height());
  }
  QImage blank(int n) const {
    const int columns = std::min(n, 3);
    const int rows = (n + columns - 1) / columns;
    // Opaque: the PNG then holds no alpha channel to work out and write.
    const QSize size(columns * cell_.width() + (columns + 1) * kGap, rows * cell_.height() + (rows + 1) * kGap);
    // Large pages: a sheet is megabytes, and fresh memory costs a fault for every small page.
    QImage image = BodyMemory::picture(size, QImage::Format_RGB32);
    if (image.isNull()) image = QImage(size, QImage::Format_RGB32);
    if (!image.isNull()) image.fill(QColor::fromRgbF(0.1f, 0.1f, 0.1f));
    return image;
  }

  int capacity_;
  int count_ = 0;
  QSize cell_;
  QImage out_;
  QImage first_;
  QPainter painter_;
};

// The picture as an opaque RGB PNG. Each row is predicted from the row
// above only, and the differences are packed as runs: about a third of the
// time of trying every filter on every row with the usual packing, for
// files about a tenth larger.
std::optional<QByteArray> opaquePng(const QImage& source) {
  const QImage image = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                           ? source
                           : source.convertToFormat(QImage::Format_RGB32);
  if (image.isNull()) return std::nullopt;
  struct Sink {
    QByteArray bytes;
    static void write(png_structp png, png_bytep data, png_size_t size) {
      static_cast<Sink*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    static void flush(png_structp) {}
    static void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void warn(png_structp, png_const_charp) {}
  } sink;
  // Room for the rows as they stand: the buffer then never grows by copying.
  sink.bytes.reserve(qsizetype(image.height()) * (qsizetype(image.width()) * 3 + 1) + kPngSlack);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &Sink::fail, &Sink::warn);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(png, &sink, &Sink::write, &Sink::flush);
  png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, kPngLevel);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  // The pixels are 32-bit words, blue in the lowest byte: the fourth byte is dropped.
  if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_set_bgr(png);
  } else {
    png_set_filler(png, 0, PNG_FILLER_BEFORE);
  }
  for (int y = 0; y < image.height(); ++y) png_write_row(png, image.constScanLine(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::move(sink.bytes);
}

}  // namespace

QImage sheet(const std::vector<Grabbed>& frames) {
  SheetBuilder builder(frames.front().image.size(), int(frames.size()));
  for (const Grabbed& f : frames) builder.add(f);
  return builder.finish();
}

Outcome run(const QStringList& args) {
  const int at = argIndex(args, QStringLiteral("--frame"));
  if (at < 0 || at + 3 >= args.size()) return failure(kUsage);
  const QString clip = QFileInfo(args[at + 1]).absoluteFilePath();
  const QString timeArg = args[at + 2];
  const QString outPath = QFileInfo(args[at + 3]).absoluteFilePath();
  const int count = countOption(args);
  const std::optional<QRectF> crop = cropOption(args);

  if (!QFileInfo(clip).isFile()) return failure(QStringLiteral("no file ") + clip);
  auto reader = media::FrameReader::open(clip);
  if (!reader || !(reader->duration() > 0) || !std::isfinite(reader->duration()))
    return failure(QStringLiteral("no video in ") + clip);
  const double duration = reader->duration();

  auto applyCrop = [&crop](QImage image) {
    if (!crop) return image;
    const double w = image.width(), h = image.height();
    const QRect r(QPoint(int(std::floor(crop->left() * w)), int(std::floor(crop->top() * h))),
                  QPoint(int(std::ceil(crop->right() * w)) - 1, int(std::ceil(crop->bottom() * h)) - 1));
    if (r.width() < 8 || r.height() < 8) return image;
    return image.copy(r.intersected(image.rect()));
  };
  auto grab = [&](double t, QSize fit) -> std::optional<Grabbed> {
    const double asked = std::max(std::min(t, duration - 0.001), 0.0);
    const auto f = reader->frameAt(asked, fit);
    if (!f) return std::nullopt;
    return Grabbed{applyCrop(f->image), f->time};
  };
  auto write = [&outPath](const QImage& image) {
    QDir().mkpath(QFileInfo(outPath).absolutePath());
    const std::optional<QByteArray> png = opaquePng(image);
    return png && platform::writeFileAtomically(outPath, *png);
  };

  const QStringList pieces = timeArg.split(QLatin1Char('-'));
  std::vector<std::optional<double>> numbers;
  for (const QString& piece : pieces) numbers.push_back(readNumber(piece));
  if (numbers.size() == 2 && numbers[0] && numbers[1] && *numbers[0] < *numbers[1]) {
    const double t0 = *numbers[0], t1 = *numbers[1];
    // The frames are scaled to the sheet's cells as they are converted, once;
    // a crop is cut from the whole picture, and scaled when drawn.
    const QSize fit = crop ? QSize() : QSize(kMaxCell, std::numeric_limits<int>::max());
    std::optional<SheetBuilder> builder;
    int taken = 0;
    double first = 0, last = 0;
    for (int k = 0; k < count; ++k) {
      const auto g = grab(t0 + (t1 - t0) * k / (count - 1), fit);
      if (!g) continue;
      if (!builder) {
        builder.emplace(g->image.size(), count);
        first = g->time;
      }
      builder->add(*g);
      last = g->time;
      ++taken;
    }
    if (!taken)
      return failure(QStringLiteral("no frames between ") + number(t0) + QStringLiteral(" and ") + number(t1) +
                     QStringLiteral(" s"));
    if (!write(builder->finish())) return failure(QStringLiteral("cannot write ") + outPath);
    return {0, QString::asprintf("%s: %d frames from %.3f to %.3f s of %.3f s, left to right, top to bottom",
                                 qPrintable(outPath), taken, first, last, duration)};
  }
  if (numbers.size() == 1 && numbers[0] && *numbers[0] >= 0) {
    const double t = *numbers[0];
    const auto g = grab(t, QSize());
    if (!g) return failure(QStringLiteral("no frame at ") + number(t) + QStringLiteral(" s"));
    if (!write(g->image)) return failure(QStringLiteral("cannot write ") + outPath);
    return {0, QString::asprintf("%s: the frame at %.3f s of %.3f s (%dx%d)", qPrintable(outPath), g->time, duration,
                                 g->image.width(), g->image.height())};
  }
  return failure(QStringLiteral("the time is seconds (12.5) or a range (10-14)"));
}

void runFromCommandLine(const QStringList& args) {
  const Outcome o = run(args);
  if (o.status == 0) {
    const QByteArray line = o.line.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    std::exit(0);
  }
  err(QStringLiteral("ostrevin --frame: ") + o.line);
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace FrameGrab
