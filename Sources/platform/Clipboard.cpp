/*
 * Reads text and pictures from the desktop's clipboard and decodes picture bytes or files under
 * one memory limit. Callers get the reader from shared(): the installed one, or else a desktop
 * reader made on first use. Its picture() tries the offered image data first and local files
 * second, and both ways end in readWithLimit.
 */
#include "platform/Clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>

#include <atomic>

namespace platform {
namespace {

// Both settings must come before read(), which fails on a picture over the limit; the transform
// turns a photo as its stored orientation says.
std::optional<QImage> readWithLimit(QImageReader& reader) {
  reader.setAllocationLimit(kPictureAllocationLimitMB);
  reader.setAutoTransform(true);
  QImage image;
  if (!reader.read(&image) || image.isNull()) return std::nullopt;
  return image;
}

// Picture formats a clipboard offers, most faithful first.
const char* const kPictureTypes[] = {"image/png", "image/jpeg", "image/bmp", "image/gif", "image/webp", "image/tiff"};

class DesktopClipboard final : public Clipboard {
 public:
  std::optional<QString> text() override {
    const QMimeData* data = mimeData();
    if (!data || !data->hasText()) return std::nullopt;
    return data->text();
  }

  std::optional<QImage> picture() override {
    const QMimeData* data = mimeData();
    if (!data) return std::nullopt;
    for (const char* type : kPictureTypes) {
      const QString name = QString::fromLatin1(type);
      if (!data->hasFormat(name)) continue;
      // Bytes that do not decode are no answer yet: the next format, and then the files, still get
      // their turn.
      if (auto image = decodePicture(data->data(name))) return image;
    }
    if (data->hasUrls()) {
      for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (QImageReader::imageFormat(path).isEmpty()) continue;
        // The first file of a known picture format settles it: when it fails to decode, later ones
        // are not tried.
        return decodePictureFile(path);
      }
    }
    return std::nullopt;
  }

 private:
  static const QMimeData* mimeData() {
    QClipboard* board = QGuiApplication::clipboard();
    return board ? board->mimeData(QClipboard::Clipboard) : nullptr;
  }
};

std::atomic<Clipboard*>& installed() {
  static std::atomic<Clipboard*> slot{nullptr};
  return slot;
}

}  // namespace

std::optional<QImage> decodePicture(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  return readWithLimit(reader);
}

std::optional<QImage> decodePictureFile(const QString& path) {
  QImageReader reader(path);
  return readWithLimit(reader);
}

Clipboard& Clipboard::shared() {
  if (Clipboard* c = installed().load(std::memory_order_acquire)) return *c;
  static DesktopClipboard desktop;
  return desktop;
}

void Clipboard::install(Clipboard* c) { installed().store(c, std::memory_order_release); }

}  // namespace platform
