#pragma once

// Desktop-like grey pictures made from a seed: a backdrop, windows with
// title bars, lines of text-like marks and buttons, so that every place
// looks different from its neighbours as a real screen does.

#include "compare/Compare.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace synthetic {

struct Grey {
  int64_t width = 0, height = 0;
  std::vector<float> values;
  float& at(int64_t x, int64_t y) { return values[static_cast<size_t>(y * width + x)]; }
  float at(int64_t x, int64_t y) const { return values[static_cast<size_t>(y * width + x)]; }
  Compare::Picture picture() const { return Compare::Picture(width, height, values); }
};

class Random {
 public:
  explicit Random(uint32_t seed) : s_(seed * 2654435761u + 1) {}
  uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return s_;
  }
  int64_t in(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(next() % static_cast<uint32_t>(hi - lo + 1)); }

 private:
  uint32_t s_;
};

inline void fill(Grey& g, int64_t x, int64_t y, int64_t w, int64_t h, float v) {
  for (int64_t j = std::max<int64_t>(0, y); j < std::min(g.height, y + h); ++j)
    for (int64_t i = std::max<int64_t>(0, x); i < std::min(g.width, x + w); ++i) g.at(i, j) = v;
}

inline Grey desktop(int64_t width, int64_t height, uint32_t seed) {
  Grey g{width, height, std::vector<float>(static_cast<size_t>(width * height), 90.0f)};
  Random r(seed);
  const int windows = static_cast<int>(std::max<int64_t>(6, width * height / 40000));
  for (int n = 0; n < windows; ++n) {
    const int64_t w = r.in(width / 6, width / 2), h = r.in(height / 6, height / 2);
    const int64_t x = r.in(-w / 4, width - w / 2), y = r.in(-h / 4, height - h / 2);
    fill(g, x - 1, y - 1, w + 2, h + 2, 30);
    fill(g, x, y, w, h, static_cast<float>(r.in(215, 250)));
    fill(g, x, y, w, 18, static_cast<float>(r.in(120, 190)));
    // Lines of text: marks of varied width and darkness.
    for (int64_t ly = y + 26; ly + 9 < y + h; ly += r.in(13, 18)) {
      for (int64_t lx = x + 8 + r.in(0, 12); lx + 6 < x + w - 8;) {
        const int64_t mw = r.in(2, 7);
        fill(g, lx, ly + r.in(0, 2), mw, r.in(5, 9), static_cast<float>(r.in(10, 110)));
        lx += mw + r.in(1, 3) + (r.in(0, 5) == 0 ? 7 : 0);
      }
    }
    for (int b = 0; b < 3; ++b)
      fill(g, x + r.in(0, std::max<int64_t>(1, w - 60)), y + r.in(20, std::max<int64_t>(21, h - 25)), r.in(40, 70), 20,
           static_cast<float>(r.in(60, 200)));
  }
  return g;
}

// The area (x, y, w, h) of `g`, drawn at `outW` x `outH` with the same
// resampling the search uses.
inline Grey cropScaled(const Grey& g, int64_t x, int64_t y, int64_t w, int64_t h, int64_t outW, int64_t outH) {
  Grey part{w, h, std::vector<float>(static_cast<size_t>(w * h))};
  for (int64_t j = 0; j < h; ++j)
    for (int64_t i = 0; i < w; ++i) part.at(i, j) = g.at(x + i, y + j);
  if (outW == w && outH == h) return part;
  return Grey{outW, outH, Compare::gray(part.picture(), outW, outH)};
}

}  // namespace synthetic
