#include "kesp/PicturesShrink.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Rows are summed with weights of 1/128, columns with weights of 1/256: a
// byte times a row weight fits 16 bits, and the column sums fit 32.
constexpr int kRowUnit = 128;
constexpr int kColumnUnit = 256;
constexpr int kShrinkShift = 15;  // log2(kRowUnit * kColumnUnit)

}  // namespace

bool RowShrinker::reads(QImage::Format format) {
  return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

RowShrinker::Taps RowShrinker::taps(int from, int to, int unit) {
  Taps t;
  t.first.reserve(static_cast<size_t>(to));
  t.offset.reserve(static_cast<size_t>(to) + 1);
  const double ratio = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double a = i * ratio, b = std::min<double>((i + 1) * ratio, from);
    int j0 = std::clamp(static_cast<int>(std::floor(a)), 0, from - 1);
    int j1 = std::clamp(static_cast<int>(std::ceil(b)) - 1, j0, from - 1);
    std::vector<int> w;
    for (int j = j0; j <= j1; ++j) {
      const double cover = std::min<double>(j + 1, b) - std::max<double>(j, a);
      w.push_back(static_cast<int>(std::lround(std::max(cover, 0.0) / ratio * unit)));
    }
    // Pixels covered too little to count are left out at either end.
    while (w.size() > 1 && w.front() == 0) {
      w.erase(w.begin());
      ++j0;
    }
    while (w.size() > 1 && w.back() == 0) w.pop_back();
    // The weights add up to exactly one, so a flat colour stays the same.
    int sum = 0;
    for (int v : w) sum += v;
    *std::max_element(w.begin(), w.end()) += unit - sum;
    t.first.push_back(j0);
    t.offset.push_back(static_cast<int>(t.weights.size()));
    for (int v : w) t.weights.push_back(static_cast<std::int16_t>(v));
  }
  t.offset.push_back(static_cast<int>(t.weights.size()));
  return t;
}

RowShrinker::RowShrinker(const QImage& source, QSize size)
    : source_(source),
      size_(size),
      columns_(taps(source.width(), size.width(), kColumnUnit)),
      rows_(taps(source.height(), size.height(), kRowUnit)) {
  pairsAt_.reserve(static_cast<size_t>(size.width()) + 1);
  for (int x = 0; x < size.width(); ++x) {
    pairsAt_.push_back(static_cast<int>(pairs_.size()));
    for (int k = columns_.offset[x]; k < columns_.offset[x + 1]; k += 2) {
      const auto low = static_cast<std::uint16_t>(columns_.weights[k]);
      const auto high = k + 1 < columns_.offset[x + 1] ? static_cast<std::uint16_t>(columns_.weights[k + 1]) : 0;
      pairs_.push_back(static_cast<std::int32_t>(low | (static_cast<std::uint32_t>(high) << 16)));
    }
  }
  pairsAt_.push_back(static_cast<int>(pairs_.size()));
}

void RowShrinker::row(int y, std::uint8_t* out, std::vector<std::int16_t>& scratch) const {
  const int bytes = source_.width() * 4;
  // Room past the end for a two-pixel read at the last pixel.
  scratch.resize(static_cast<size_t>(bytes) + 8);
  std::int16_t* acc = scratch.data();
  std::memset(acc + bytes, 0, 8 * sizeof(std::int16_t));

  // The rows this one covers, summed with their weights, for every byte.
  for (int k = rows_.offset[y]; k < rows_.offset[y + 1]; ++k) {
    const std::uint8_t* src = source_.constScanLine(rows_.first[y] + (k - rows_.offset[y]));
    const std::int16_t w = rows_.weights[k];
    const bool first = k == rows_.offset[y];
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i weight = _mm_set1_epi16(w);
    for (; i + 16 <= bytes; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), weight);
      __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), weight);
      auto* at = reinterpret_cast<__m128i*>(acc + i);
      if (!first) {
        lo = _mm_add_epi16(lo, _mm_loadu_si128(at));
        hi = _mm_add_epi16(hi, _mm_loadu_si128(at + 1));
      }
      _mm_storeu_si128(at, lo);
      _mm_storeu_si128(at + 1, hi);
    }
#endif
    for (; i < bytes; ++i) acc[i] = static_cast<std::int16_t>((first ? 0 : acc[i]) + w * src[i]);
  }

  // Then the columns each output pixel covers.
  const int width = size_.width();
  const int* const firsts = columns_.first.data();
#if defined(__SSE2__)
  const std::int32_t* const pairs = pairs_.data();
  const int* const pairsAt = pairsAt_.data();
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(1 << (kShrinkShift - 1));
  for (int x = 0; x < width; ++x) {
    // Two pixels' channels side by side (a0 b0 a1 b1 a2 b2 a3 b3) times
    // their pair of weights; a last single pixel reads its neighbour too,
    // with weight 0 (the scratch row has room past the end for it).
    const std::int16_t* at = acc + 4 * firsts[x];
    __m128i sum = half;
    for (int k = pairsAt[x]; k < pairsAt[x + 1]; ++k, at += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(v, _mm_srli_si128(v, 8)), _mm_set1_epi32(pairs[k])));
    }
    sum = _mm_srai_epi32(sum, kShrinkShift);
    const int pixel = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(sum, sum), zero));
    std::memcpy(out + 4 * x, &pixel, 4);
  }
#else
  for (int x = 0; x < width; ++x) {
    const int f = firsts[x];
    const int from = columns_.offset[x], n = columns_.offset[x + 1] - from;
    const std::int16_t* w = columns_.weights.data() + from;
    for (int c = 0; c < 4; ++c) {
      std::int32_t sum = 0;
      for (int t = 0; t < n; ++t) sum += std::int32_t{w[t]} * acc[4 * (f + t) + c];
      out[4 * x + c] = static_cast<std::uint8_t>(std::clamp((sum + (1 << (kShrinkShift - 1))) >> kShrinkShift, 0, 255));
    }
  }
#endif
}
