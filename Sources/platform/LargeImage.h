#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <utility>

#include "platform/LargeMemory.h"

namespace platform {

// A picture over `memory`, made (and perhaps written) before the picture's
// size was known; null when the memory does not hold it.
inline QImage largeImage(LargeMemory memory, QSize size, QImage::Format format) {
  if (size.isEmpty() || !memory) return {};
  const auto depth = static_cast<qsizetype>(QImage::toPixelFormat(format).bitsPerPixel());
  const qsizetype bytesPerLine = (size.width() * depth + 31) / 32 * 4;
  const auto bytes = static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(size.height());
  if (memory.size() < bytes) return {};
  const std::size_t mapped = memory.size();
  unsigned char* data = memory.release();
  return QImage(
      data, size.width(), size.height(), bytesPerLine, format,
      [](void* info) {
        auto* picture = static_cast<std::pair<void*, std::size_t>*>(info);
        LargeMemory::giveBack(picture->first, picture->second);
        delete picture;
      },
      new std::pair<void*, std::size_t>(data, mapped));
}

// A picture whose pixels lie in LargeMemory: one made to be drawn or decoded
// into at once (see LargeMemory for why). Null when the memory could not be
// had. Its copies share the pixels, and the last one gives them back.
inline QImage largeImage(QSize size, QImage::Format format) {
  if (size.isEmpty()) return {};
  const auto depth = static_cast<qsizetype>(QImage::toPixelFormat(format).bitsPerPixel());
  const qsizetype bytesPerLine = (size.width() * depth + 31) / 32 * 4;
  const auto bytes = static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(size.height());
  return largeImage(LargeMemory(bytes), size, format);
}

}  // namespace platform
