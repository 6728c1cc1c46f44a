/*
 * Turns pictures, movies and geometry into the JSON values a kesp body is built from. A picture is
 * shrunk, encoded as JPEG and wrapped as a base64 data URL; points and rectangles are moved to the
 * frame's origin and rounded. What cannot be made comes back as an empty optional, so a caller
 * leaves the field out.
 */
#include "capture/Note.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 kMiB = 1'048'576;
const QString kMp4Prefix = QStringLiteral("data:video/mp4;base64,");

bool isFinite(double v) { return std::isfinite(v); }

// Halves go away from zero: 2.5 gives 3, -2.5 gives -3. The cast needs a finite value, so the
// callers below test that first.
qint64 whole(double v) { return static_cast<qint64>(std::round(v)); }

}  // namespace

namespace jpeg {

QImage fitted(const QImage& picture, int maxWidth) {
  if (picture.isNull() || picture.width() <= maxWidth || maxWidth <= 0) return picture;
  const int height = static_cast<int>(std::lround(static_cast<double>(maxWidth) * picture.height() / picture.width()));
  // A very flat picture can round to no height: 4000 by 1 fitted to 1000 gives 0.25, so 0, and the
  // original is kept.
  if (height <= 0) return picture;
  QImage scaled = picture.scaled(maxWidth, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return scaled.isNull() ? picture : scaled;
}

std::optional<QByteArray> encode(const QImage& picture, double quality) {
  if (picture.isNull()) return std::nullopt;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
  QImageWriter writer(&buffer, "jpeg");
  // Qt takes 0 to 100: 0.8 becomes 80, and 1.7 is clamped to 100.
  writer.setQuality(static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
  if (!writer.write(picture) || bytes.isEmpty()) return std::nullopt;
  return bytes;
}

}  // namespace jpeg

std::optional<QString> jpegDataURL(const QImage& picture, int maxWidth, double quality) {
  const std::optional<QByteArray> bytes = jpeg::encode(jpeg::fitted(picture, maxWidth), quality);
  if (!bytes) return std::nullopt;
  return QLatin1String(jpeg::kPrefix) + QString::fromLatin1(bytes->toBase64());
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
  // A point at (150, 90) in an 800 by 600 frame at (100, 50) gives x 50, y 40, vw 800, vh 600.
  return QJsonObject{
      {"x", whole(x)}, {"y", whole(y)}, {"vw", whole(frame.width())}, {"vh", whole(frame.height())}};
}

QJsonArray inkContext(const std::vector<std::vector<QPointF>>& strokes, const QRectF& frame) {
  QJsonArray out;
  for (const auto& stroke : strokes) {
    // A single dot has no extent and is skipped; a straight stroke stays, with a box of zero width
    // or height.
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
