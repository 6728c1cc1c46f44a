#pragma once

#include <QImage>
#include <QSize>

#include <chrono>
#include <cstddef>

// Pixel memory for the pictures a kesp body is made of. Fresh memory is paid
// for page by page when first written, and a marked screenshot is megabytes:
// this keeps the memory of a body's pictures between saves, in large pages,
// and gives it back once no save has used it for `kKeepFor` (within twice
// that). Any thread may call; the giving back runs on the main thread's timers.
namespace BodyMemory {

using namespace std::chrono_literals;
constexpr std::chrono::milliseconds kKeepFor = 30s;

// A picture of `size` in a 32-bit `format` over kept memory (its pixels are
// whatever they were); it returns its memory when its last copy goes. A null
// picture when the memory cannot be had.
QImage picture(QSize size, QImage::Format format);

// Kept memory that no picture uses now, in bytes.
std::size_t keptBytes();

// Gives back every kept block no picture uses now.
void giveBack();

}  // namespace BodyMemory
