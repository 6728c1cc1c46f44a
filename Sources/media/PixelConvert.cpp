#include "media/PixelConvert.h"

#include <cstring>
#include <vector>

#include <immintrin.h>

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

// The row loops convert for processors without AVX2, and the last pixels of
// a row past the AVX2 code's steps (further down). They are built twice, for
// the plain 64-bit instruction set and for AVX2, and the processor's own is
// picked when the program loads.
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

// Two luma rows and their chroma row from four source rows, `width` luma
// samples wide, through block sums kept for the thread's next picture.
void halfRows(const std::uint8_t* s, long srcStride, std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u,
              std::uint8_t* v, int width) {
  thread_local std::vector<std::uint16_t> sums;
  const auto w = static_cast<std::size_t>(width);
  if (sums.size() < 6 * w) sums.resize(6 * w);
  std::uint16_t* b0 = sums.data();
  std::uint16_t* g0 = b0 + w;
  std::uint16_t* r0 = g0 + w;
  std::uint16_t* b1 = r0 + w;
  std::uint16_t* g1 = b1 + w;
  std::uint16_t* r1 = g1 + w;
  blockSums(s, s + srcStride, b0, g0, r0, width);
  blockSums(s + 2 * srcStride, s + 3 * srcStride, b1, g1, r1, width);
  lumaOfSums(b0, g0, r0, y0, width);
  lumaOfSums(b1, g1, r1, y1, width);
  chromaOfSums(b0, g0, r0, b1, g1, r1, u, v, width / 2);
}

// --- AVX2 --------------------------------------------------------------------
//
// The same arithmetic, written out in vector instructions: the compiler's own
// vector code of the loops above takes each channel apart byte by byte (on a
// 1920 × 1080 picture, 1.25 ms to halve and convert and 1.4 ms to convert,
// against 0.55 ms and 0.9 ms here, where reading the picture alone takes
// 0.5 ms). Here
// each 32-bit pixel is split by one mask and one shift into 16-bit lanes
// (blue and red, green and the unused byte), every weighted sum is one
// multiply-add of such lanes into 32 bits, and neighbouring pixels are summed
// by horizontal adds. The sums and the rounding are the scalar code's, so the
// values are the same to the bit. Widths that are not a multiple of the
// vector step leave their last pixels to the loops above.

#define OSTREVIN_AVX2 __attribute__((target("avx2")))

// Per 32-bit pixel lane: the 16-bit pairs (b, r) and (g, x) of 8 pixels.
OSTREVIN_AVX2 inline __m256i lowPair(__m256i p) { return _mm256_and_si256(p, _mm256_set1_epi16(0x00ff)); }
OSTREVIN_AVX2 inline __m256i highPair(__m256i p) { return _mm256_srli_epi16(p, 8); }
OSTREVIN_AVX2 inline __m256i load256(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The weighted sum c_b·b + c_g·g + c_r·r of each pixel (or pixel sum) whose
// channels are in `br` and `gx`, as 8 × 32 bits.
OSTREVIN_AVX2 inline __m256i weigh(__m256i br, __m256i gx, int cb, int cg, int cr) {
  const __m256i kBR = _mm256_set1_epi32(int((std::uint32_t(std::uint16_t(cr)) << 16) | std::uint16_t(cb)));
  const __m256i kG = _mm256_set1_epi32(std::uint16_t(cg));
  return _mm256_add_epi32(_mm256_madd_epi16(br, kBR), _mm256_madd_epi16(gx, kG));
}

// Luma of 8 pixels, `offset` the rounding and black level before the shift.
OSTREVIN_AVX2 inline __m256i lumaOf(__m256i br, __m256i gx, int offset, int shift) {
  const __m256i sum = _mm256_add_epi32(weigh(br, gx, kYB, kYG, kYR), _mm256_set1_epi32(offset));
  return _mm256_srai_epi32(sum, shift);
}

// Sixteen 32-bit values (small and positive), two vectors in order, as bytes in order.
OSTREVIN_AVX2 inline __m128i bytesOf(__m256i first, __m256i second) {
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xd8);
  return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// 16 pixels of two rows at a time.
OSTREVIN_AVX2 int twoRowsAvx2(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* y0, std::uint8_t* y1,
                              std::uint8_t* u, std::uint8_t* v, int width) {
  // ((sum + 128) >> 8) + 16 and ((sum + 512) >> 10) + 128 with their
  // offsets added before the shift: the same values.
  constexpr int kLuma = 128 + (16 << 8);
  constexpr int kChroma = 512 + (128 << 10);
  // The 16 bytes of a chroma result (see below) put in order: U then V.
  const __m128i order = _mm_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 10, 11, 6, 7, 14, 15);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i a = load256(s0 + 4 * x), b = load256(s0 + 4 * x + 32);
    const __m256i c = load256(s1 + 4 * x), d = load256(s1 + 4 * x + 32);
    const __m256i aBR = lowPair(a), aGX = highPair(a), bBR = lowPair(b), bGX = highPair(b);
    const __m256i cBR = lowPair(c), cGX = highPair(c), dBR = lowPair(d), dGX = highPair(d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x),
                     bytesOf(lumaOf(aBR, aGX, kLuma, 8), lumaOf(bBR, bGX, kLuma, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x),
                     bytesOf(lumaOf(cBR, cGX, kLuma, 8), lumaOf(dBR, dGX, kLuma, 8)));
    // Columns summed down the two rows, then pixel pairs across.
    const __m256i leftBR = _mm256_add_epi16(aBR, cBR), leftGX = _mm256_add_epi16(aGX, cGX);
    const __m256i rightBR = _mm256_add_epi16(bBR, dBR), rightGX = _mm256_add_epi16(bGX, dGX);
    // Per lane: U0 U1 V0 V1 | U2 U3 V2 V3, then the same for chroma 4..7.
    const __m256i left = _mm256_hadd_epi32(weigh(leftBR, leftGX, kUB, kUG, kUR), weigh(leftBR, leftGX, kVB, kVG, kVR));
    const __m256i right =
        _mm256_hadd_epi32(weigh(rightBR, rightGX, kUB, kUG, kUR), weigh(rightBR, rightGX, kVB, kVG, kVR));
    const __m256i l = _mm256_srai_epi32(_mm256_add_epi32(left, _mm256_set1_epi32(kChroma)), 10);
    const __m256i r = _mm256_srai_epi32(_mm256_add_epi32(right, _mm256_set1_epi32(kChroma)), 10);
    // Words: U0 U1 V0 V1 U4 U5 V4 V5 | U2 U3 V2 V3 U6 U7 V6 V7.
    const __m256i words = _mm256_packs_epi32(l, r);
    const __m128i bytes = _mm_shuffle_epi8(
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)), order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_unpackhi_epi64(bytes, bytes));
  }
  return x;
}

// 16 luma samples of one output row from the column sums of 32 pixels
// (pixel pairs across, rounded and shifted), in order.
OSTREVIN_AVX2 inline __m128i halfLuma(const __m256i (&cols)[4][2], int offset, __m128i order) {
  // Samples 0 1 4 5 | 2 3 6 7, and 8 9 12 13 | 10 11 14 15.
  const __m256i lo =
      _mm256_hadd_epi32(weigh(cols[0][0], cols[0][1], kYB, kYG, kYR), weigh(cols[1][0], cols[1][1], kYB, kYG, kYR));
  const __m256i hi =
      _mm256_hadd_epi32(weigh(cols[2][0], cols[2][1], kYB, kYG, kYR), weigh(cols[3][0], cols[3][1], kYB, kYG, kYR));
  const __m256i add = _mm256_set1_epi32(offset);
  const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, add), 10),
                                           _mm256_srai_epi32(_mm256_add_epi32(hi, add), 10));
  return _mm_shuffle_epi8(_mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)), order);
}

// 8 chroma samples of one kind from the column sums of 32 pixels over four
// rows: pixel quads across (pairs, then pairs of pairs), rounded and
// shifted, as samples 0 2 4 6 | 1 3 5 7.
OSTREVIN_AVX2 inline __m256i quadSums(const __m256i (&cols)[4][2], int cb, int cg, int cr, int offset) {
  const __m256i lo = _mm256_hadd_epi32(weigh(cols[0][0], cols[0][1], cb, cg, cr), weigh(cols[1][0], cols[1][1], cb, cg, cr));
  const __m256i hi = _mm256_hadd_epi32(weigh(cols[2][0], cols[2][1], cb, cg, cr), weigh(cols[3][0], cols[3][1], cb, cg, cr));
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(lo, hi), _mm256_set1_epi32(offset)), 12);
}

// 16 luma samples of two rows and their 8 chroma samples from 32 pixels of
// four rows at a time.
OSTREVIN_AVX2 int halfRowsAvx2(const std::uint8_t* s, long srcStride, std::uint8_t* y0, std::uint8_t* y1,
                               std::uint8_t* u, std::uint8_t* v, int width) {
  constexpr int kLuma = 512 + (16 << 10);
  constexpr int kChroma = 2048 + (128 << 12);
  // Luma bytes come as 0 1 4 5 8 9 12 13 2 3 6 7 10 11 14 15; chroma as
  // U0 U2 U4 U6 V0 V2 V4 V6 U1 U3 U5 U7 V1 V3 V5 V7.
  const __m128i lumaOrder = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const __m128i chromaOrder = _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  const std::uint8_t* s1 = s + srcStride;
  const std::uint8_t* s2 = s1 + srcStride;
  const std::uint8_t* s3 = s2 + srcStride;
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i top[4][2], bottom[4][2], all[4][2];  // [8 pixels][b r, g x]: columns of rows 0-1, 2-3, 0-3
    for (int k = 0; k < 4; ++k) {
      const long at = 8L * x + 32L * k;
      const __m256i p0 = load256(s + at), p1 = load256(s1 + at), p2 = load256(s2 + at), p3 = load256(s3 + at);
      top[k][0] = _mm256_add_epi16(lowPair(p0), lowPair(p1));
      top[k][1] = _mm256_add_epi16(highPair(p0), highPair(p1));
      bottom[k][0] = _mm256_add_epi16(lowPair(p2), lowPair(p3));
      bottom[k][1] = _mm256_add_epi16(highPair(p2), highPair(p3));
      all[k][0] = _mm256_add_epi16(top[k][0], bottom[k][0]);
      all[k][1] = _mm256_add_epi16(top[k][1], bottom[k][1]);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), halfLuma(top, kLuma, lumaOrder));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), halfLuma(bottom, kLuma, lumaOrder));
    const __m256i words = _mm256_packs_epi32(quadSums(all, kUB, kUG, kUR, kChroma), quadSums(all, kVB, kVG, kVR, kChroma));
    const __m128i bytes = _mm_shuffle_epi8(
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)), chromaOrder);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_unpackhi_epi64(bytes, bytes));
  }
  return x;
}

#undef OSTREVIN_AVX2

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

void bgraToI420(const std::uint8_t* src, int srcStride, int width, int height, std::uint8_t* y, int yStride,
                std::uint8_t* u, int uStride, std::uint8_t* v, int vStride) {
  const bool avx2 = hasAvx2();
  for (int row = 0; row + 1 < height; row += 2) {
    const std::uint8_t* s0 = src + static_cast<long>(row) * srcStride;
    const std::uint8_t* s1 = s0 + srcStride;
    std::uint8_t* y0 = y + static_cast<long>(row) * yStride;
    std::uint8_t* y1 = y0 + yStride;
    std::uint8_t* uRow = u + static_cast<long>(row / 2) * uStride;
    std::uint8_t* vRow = v + static_cast<long>(row / 2) * vStride;
    const int done = avx2 ? twoRowsAvx2(s0, s1, y0, y1, uRow, vRow, width) : 0;
    lumaRow(s0 + 4 * done, y0 + done, width - done);
    lumaRow(s1 + 4 * done, y1 + done, width - done);
    chromaRow(s0 + 4 * done, s1 + 4 * done, uRow + done / 2, vRow + done / 2, (width - done) / 2);
  }
}

void bgraHalfToI420(const std::uint8_t* src, int srcStride, int width, int height, std::uint8_t* y, int yStride,
                    std::uint8_t* u, int uStride, std::uint8_t* v, int vStride) {
  const bool avx2 = hasAvx2();
  for (int row = 0; row + 1 < height; row += 2) {
    const std::uint8_t* s = src + static_cast<long>(2 * row) * srcStride;
    std::uint8_t* y0 = y + static_cast<long>(row) * yStride;
    std::uint8_t* y1 = y0 + yStride;
    std::uint8_t* uRow = u + static_cast<long>(row / 2) * uStride;
    std::uint8_t* vRow = v + static_cast<long>(row / 2) * vStride;
    const int done = avx2 ? halfRowsAvx2(s, srcStride, y0, y1, uRow, vRow, width) : 0;
    if (done < width) halfRows(s + 8 * done, srcStride, y0 + done, y1 + done, uRow + done / 2, vRow + done / 2, width - done);
  }
}

}  // namespace media
