#pragma once

#include <QImage>

#include <optional>

class QMimeData;

// The one reader of a picture from the clipboard for the whole application:
// picture data first, else the first copied file whose contents are a
// picture. Decoding is bounded in memory, so a hostile or broken clipboard
// entry gives no picture rather than a huge allocation. Reads only.
std::optional<QImage> pastedImage();
std::optional<QImage> pastedImage(const QMimeData* data);

// The memory one pasted picture may take while it is decoded.
inline constexpr int kPastedImageLimitMiB = 256;
