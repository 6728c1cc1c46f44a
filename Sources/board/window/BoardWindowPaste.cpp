/*
 * Finds a picture on the clipboard by trying three sources in turn: an image that is already
 * decoded, encoded bytes under an "image/" format, and a local file. The first two fall through to
 * the next source when they give nothing, while the first local picture file settles the result
 * either way. Bytes and files both end in decodeBounded, so one memory limit covers them.
 */
#include "board/window/BoardWindowPaste.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

namespace {

std::optional<QImage> decodeBounded(QIODevice* device) {
  QImageReader reader(device);
  // Qt keeps this limit per process, not per reader. A 10000 x 10000 picture at 4 bytes a pixel
  // needs about 381 MiB, so read() gives a null image.
  reader.setAllocationLimit(kPastedImageLimitMiB);
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

std::optional<QImage> fromBytes(const QByteArray& bytes) {
  if (bytes.isEmpty()) return std::nullopt;
  QBuffer buffer;
  // QBuffer ignores setData() once it is open, so the bytes go in first.
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  return decodeBounded(&buffer);
}

bool isPictureFile(const QString& path) {
  static const QMimeDatabase db;
  const QMimeType type = db.mimeTypeForFile(path, QMimeDatabase::MatchContent);
  return type.name().startsWith(QLatin1String("image/"));
}

}  // namespace

std::optional<QImage> pastedImage(const QMimeData* data) {
  if (!data) return std::nullopt;
  // A picture this application put on the clipboard itself is already decoded.
  if (data->formats().contains(QStringLiteral("application/x-qt-image"))) {
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (!image.isNull()) return image;
  }
  // Picture data, in any picture format the clipboard offers.
  for (const QString& format : data->formats()) {
    if (!format.startsWith(QLatin1String("image/"))) continue;
    if (auto image = fromBytes(data->data(format))) return image;
  }
  // A copied picture file (a file address whose contents are a picture).
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      if (!url.isLocalFile()) continue;
      const QString path = url.toLocalFile();
      if (!isPictureFile(path)) continue;
      QFile file(path);
      // A failed open ends the search; later addresses are not tried.
      if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
      return decodeBounded(&file);
    }
  }
  return std::nullopt;
}

std::optional<QImage> pastedImage() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard ? pastedImage(clipboard->mimeData()) : std::nullopt;
}
