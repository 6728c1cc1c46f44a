#include "media/PixelConvert.h"

#include <cstring>
#include <vector>

namespace media {

namespace {

// BT.601 video range in 8.8 fixed point (the coefficients scaled by 219/255
// for luma and 224/255 for chroma).
constexpr int kYR = 66, kYG = 129, kYB = 25;
constexpr int kUR = -38, kUG = -74, kUB = 112;
constexpr int kVR = 112, kVG = -94, kVB = -18;

// A picture of the movie's own size is read a whole pixel (or two) at a
// time and taken apart with shifts and masks: the compiler makes plainer
// vector code of that than of byte reads four or eight bytes apart (about an
// eighth faster on a 1920 × 1080 picture, the same values).
inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

struct Sums {
  std::uint32_t b, g, r;
};

// The channel sums of a 2 × 2 block: two pixels side by side on each of two
// rows. Each channel sits in a 16-bit field of its own, so the four
// additions cannot run into the next one (4 × 255 < 2^16).
inline Sums blockOf(std::uint64_t top, std::uint64_t bottom) {
  constexpr std::uint64_t kEven = 0x00ff00ff00ff00ffull;  // B and R of both pixels
  const std::uint64_t br = (top & kEven) + (bottom & kEven);
  const std::uint64_t gx = ((top >> 8) & kEven) + ((bottom >> 8) & kEven);
  const std::uint32_t br2 = std::uint32_t(br) + std::uint32_t(br >> 32);
  const std::uint32_t gx2 = std::uint32_t(gx) + std::uint32_t(gx >> 32);
  return {br2 & 0xffff, gx2 & 0xffff, br2 >> 16};
}

// The row loops are built twice, for the plain 64-bit instruction set and
// for AVX2, and the processor's own is picked when the program loads.
#define OSTREVIN_ROW_LOOP __attribute__((target_clones("avx2", "default")))

// One luma row. A plain loop over independent pixels, so the compiler can
// turn it into vector instructions.
OSTREVIN_ROW_LOOP void lumaRow(const std::uint8_t* __restrict s, std::uint8_t* __restrict y, int width) {
  for (int x = 0; x < width; ++x) {
    const std::uint32_t p = load32(s + 4 * x);
    const int b = int(p & 0xff), g = int((p >> 8) & 0xff), r = int((p >> 16) & 0xff);
    y[x] = static_cast<std::uint8_t>(((kYR * r + kYG * g + kYB * b + 128) >> 8) + 16);
  }
}

OSTREVIN_ROW_LOOP void chromaRow(const std::uint8_t* __restrict s0, const std::uint8_t* __restrict s1, std::uint8_t* __restrict u,
               std::uint8_t* __restrict v, int halfWidth) {
  for (int x = 0; x < halfWidth; ++x) {
    const Sums t = blockOf(load64(s0 + 8 * x), load64(s1 + 8 * x));
    const int b = int(t.b), g = int(t.g), r = int(t.r);
    // The sums are four pixels' worth: two more bits to drop.
    u[x] = static_cast<std::uint8_t>(((kUR * r + kUG * g + kUB * b + 512) >> 10) + 128);
    v[x] = static_cast<std::uint8_t>(((kVR * r + kVG * g + kVB * b + 512) >> 10) + 128);
  }
}

// The sums of each 2 × 2 block of two source rows, per channel, for
// `width` blocks.
OSTREVIN_ROW_LOOP void blockSums(const std::uint8_t* __restrict s0, const std::uint8_t* __restrict s1, std::uint16_t* __restrict b,
               std::uint16_t* __restrict g, std::uint16_t* __restrict r, int width) {
  for (int x = 0; x < width; ++x) {
    const int i = 8 * x;
    b[x] = static_cast<std::uint16_t>(s0[i] + s0[i + 4] + s1[i] + s1[i + 4]);
    g[x] = static_cast<std::uint16_t>(s0[i + 1] + s0[i + 5] + s1[i + 1] + s1[i + 5]);
    r[x] = static_cast<std::uint16_t>(s0[i + 2] + s0[i + 6] + s1[i + 2] + s1[i + 6]);
  }
}

// One luma row from block sums (four pixels' worth each).
OSTREVIN_ROW_LOOP void lumaOfSums(const std::uint16_t* __restrict b, const std::uint16_t* __restrict g,
                const std::uint16_t* __restrict r, std::uint8_t* __restrict y, int width) {
  for (int x = 0; x < width; ++x)
    y[x] = static_cast<std::uint8_t>(((kYR * r[x] + kYG * g[x] + kYB * b[x] + 512) >> 10) + 16);
}

// One chroma row from the block sums of two rows: sixteen pixels' worth each.
OSTREVIN_ROW_LOOP void chromaOfSums(const std::uint16_t* __restrict b0, const std::uint16_t* __restrict g0,
                  const std::uint16_t* __restrict r0, const std::uint16_t* __restrict b1,
                  const std::uint16_t* __restrict g1, const std::uint16_t* __restrict r1, std::uint8_t* __restrict u,
                  std::uint8_t* __restrict v, int halfWidth) {
  for (int x = 0; x < halfWidth; ++x) {
    const int b = b0[2 * x] + b0[2 * x + 1] + b1[2 * x] + b1[2 * x + 1];
    const int g = g0[2 * x] + g0[2 * x + 1] + g1[2 * x] + g1[2 * x + 1];
    const int r = r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1];
    u[x] = static_cast<std::uint8_t>(((kUR * r + kUG * g + kUB * b + 2048) >> 12) + 128);
    v[x] = static_cast<std::uint8_t>(((kVR * r + kVG * g + kVB * b + 2048) >> 12) + 128);
  }
}

#undef OSTREVIN_ROW_LOOP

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

void bgraHalfToI420(const std::uint8_t* src, int srcStride, int width, int height, std::uint8_t* y, int yStride,
                    std::uint8_t* u, int uStride, std::uint8_t* v, int vStride) {
  // Two output rows' block sums, kept for the thread's next picture.
  thread_local std::vector<std::uint16_t> sums;
  const auto w = static_cast<std::size_t>(width);
  if (sums.size() < 6 * w) sums.resize(6 * w);
  std::uint16_t* b0 = sums.data();
  std::uint16_t* g0 = b0 + w;
  std::uint16_t* r0 = g0 + w;
  std::uint16_t* b1 = r0 + w;
  std::uint16_t* g1 = b1 + w;
  std::uint16_t* r1 = g1 + w;
  for (int row = 0; row + 1 < height; row += 2) {
    const std::uint8_t* s = src + static_cast<long>(2 * row) * srcStride;
    blockSums(s, s + srcStride, b0, g0, r0, width);
    blockSums(s + 2L * srcStride, s + 3L * srcStride, b1, g1, r1, width);
    lumaOfSums(b0, g0, r0, y + static_cast<long>(row) * yStride, width);
    lumaOfSums(b1, g1, r1, y + static_cast<long>(row + 1) * yStride, width);
    chromaOfSums(b0, g0, r0, b1, g1, r1, u + static_cast<long>(row / 2) * uStride, v + static_cast<long>(row / 2) * vStride,
                 width / 2);
  }
}

}  // namespace media
