#include "media/PixelConvert.h"

namespace media {

namespace {

// BT.601 video range in 8.8 fixed point (the coefficients scaled by 219/255
// for luma and 224/255 for chroma).
constexpr int kYR = 66, kYG = 129, kYB = 25;
constexpr int kUR = -38, kUG = -74, kUB = 112;
constexpr int kVR = 112, kVG = -94, kVB = -18;

// One luma row. A plain loop over independent pixels, so the compiler can
// turn it into vector instructions.
void lumaRow(const std::uint8_t* __restrict s, std::uint8_t* __restrict y, int width) {
  for (int x = 0; x < width; ++x) {
    const int b = s[4 * x], g = s[4 * x + 1], r = s[4 * x + 2];
    y[x] = static_cast<std::uint8_t>(((kYR * r + kYG * g + kYB * b + 128) >> 8) + 16);
  }
}

void chromaRow(const std::uint8_t* __restrict s0, const std::uint8_t* __restrict s1, std::uint8_t* __restrict u,
               std::uint8_t* __restrict v, int halfWidth) {
  for (int x = 0; x < halfWidth; ++x) {
    const int i = 8 * x;
    const int b = s0[i] + s0[i + 4] + s1[i] + s1[i + 4];
    const int g = s0[i + 1] + s0[i + 5] + s1[i + 1] + s1[i + 5];
    const int r = s0[i + 2] + s0[i + 6] + s1[i + 2] + s1[i + 6];
    // The sums are four pixels' worth: two more bits to drop.
    u[x] = static_cast<std::uint8_t>(((kUR * r + kUG * g + kUB * b + 512) >> 10) + 128);
    v[x] = static_cast<std::uint8_t>(((kVR * r + kVG * g + kVB * b + 512) >> 10) + 128);
  }
}

}  // namespace

void bgraToI420(const std::uint8_t* src, int srcStride, int width, int height, std::uint8_t* y, int yStride,
                std::uint8_t* u, int uStride, std::uint8_t* v, int vStride) {
  for (int row = 0; row + 1 < height; row += 2) {
    const std::uint8_t* s0 = src + static_cast<long>(row) * srcStride;
    const std::uint8_t* s1 = s0 + srcStride;
    lumaRow(s0, y + static_cast<long>(row) * yStride, width);
    lumaRow(s1, y + static_cast<long>(row + 1) * yStride, width);
    chromaRow(s0, s1, u + static_cast<long>(row / 2) * uStride, v + static_cast<long>(row / 2) * vStride, width / 2);
  }
}

}  // namespace media
