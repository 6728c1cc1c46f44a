#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace platform {

// The desktop's clipboard as the note text reads it when the user pastes.
// Main thread only.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The plain text on the clipboard; absent when it holds none.
  virtual std::optional<QString> text() = 0;
  // The picture on the clipboard: image data the clipboard offers, else the
  // first file it names that is a picture. Absent when there is neither or
  // it cannot be decoded within kPictureAllocationLimitMB.
  virtual std::optional<QImage> picture() = 0;

  static Clipboard& shared();
  // Installs `c` (not owned); nullptr restores the desktop's clipboard.
  static void install(Clipboard* c);
};

// A pasted picture may come from anywhere; decoding it is refused beyond
// this many megabytes of pixels (a 10000 x 6500 picture at 4 bytes a pixel
// is about 250), so a crafted file cannot exhaust memory.
constexpr int kPictureAllocationLimitMB = 256;
// The same rule for picture bytes already in hand: absent when they are no
// picture or would need more than the limit.
std::optional<QImage> decodePicture(const QByteArray& bytes);
std::optional<QImage> decodePictureFile(const QString& path);

}  // namespace platform
