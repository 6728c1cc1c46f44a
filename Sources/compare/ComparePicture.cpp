#include "compare/Compare.h"

#include <algorithm>
#include <cmath>

namespace Compare {

namespace {

// The halvings stop here: a level this small is never worth another.
constexpr int64_t kSmallestLevel = 8;

Picture::Level halve(const Picture::Level& from) {
  Picture::Level to;
  to.width = from.width / 2;
  to.height = from.height / 2;
  to.values.resize(static_cast<size_t>(to.width * to.height));
  for (int64_t y = 0; y < to.height; ++y) {
    const float* a = &from.values[static_cast<size_t>(2 * y * from.width)];
    const float* b = a + from.width;
    float* out = &to.values[static_cast<size_t>(y * to.width)];
    for (int64_t x = 0; x < to.width; ++x) out[x] = (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) * 0.25f;
  }
  return to;
}

// How one destination row or column is made of source ones: the first
// source index and the weight of each that it covers.
struct Tap {
  int64_t first = 0;
  std::vector<float> weights;
};

// `scale` is source pixels of this level per destination pixel.
std::vector<Tap> taps(int64_t dst, int64_t src, double scale) {
  std::vector<Tap> out(static_cast<size_t>(dst));
  for (int64_t d = 0; d < dst; ++d) {
    Tap& tap = out[static_cast<size_t>(d)];
    if (scale <= 1.0) {
      // Enlarging: between the two nearest source pixels.
      const double c = std::clamp((static_cast<double>(d) + 0.5) * scale - 0.5, 0.0, static_cast<double>(src - 1));
      const auto i = static_cast<int64_t>(std::floor(c));
      const double f = c - static_cast<double>(i);
      tap.first = i;
      if (i + 1 < src && f > 0) tap.weights = {static_cast<float>(1 - f), static_cast<float>(f)};
      else tap.weights = {1.0f};
      continue;
    }
    // Shrinking: the average of the area the pixel covers.
    const double a = std::min(static_cast<double>(d) * scale, static_cast<double>(src));
    const double b = std::min(static_cast<double>(d + 1) * scale, static_cast<double>(src));
    const auto i0 = static_cast<int64_t>(std::floor(a));
    const auto i1 = std::min(src, static_cast<int64_t>(std::ceil(b)));
    tap.first = std::min(i0, src - 1);
    double total = 0;
    for (int64_t i = tap.first; i < std::max(i1, tap.first + 1); ++i) {
      const double w = std::max(0.0, std::min(b, static_cast<double>(i + 1)) - std::max(a, static_cast<double>(i)));
      tap.weights.push_back(static_cast<float>(w));
      total += w;
    }
    if (total <= 0) {
      tap.weights.assign(1, 1.0f);
      continue;
    }
    for (float& w : tap.weights) w = static_cast<float>(w / total);
  }
  return out;
}

}  // namespace

Picture::Picture(int64_t width, int64_t height, std::vector<float> grey) {
  if (width < 1 || height < 1 || static_cast<int64_t>(grey.size()) < width * height) return;
  grey.resize(static_cast<size_t>(width * height));
  width_ = width;
  height_ = height;
  auto levels = std::make_shared<std::vector<Level>>();
  levels->push_back(Level{width, height, std::move(grey)});
  while (levels->back().width / 2 >= kSmallestLevel && levels->back().height / 2 >= kSmallestLevel)
    levels->push_back(halve(levels->back()));
  levels_ = std::move(levels);
}

Picture Picture::fromBytes(int64_t width, int64_t height, const uint8_t* bytes, int64_t stride) {
  if (width < 1 || height < 1 || !bytes || stride < width) return {};
  std::vector<float> grey(static_cast<size_t>(width * height));
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) grey[static_cast<size_t>(y * width + x)] = bytes[y * stride + x];
  return Picture(width, height, std::move(grey));
}

const std::vector<Picture::Level>& Picture::levels() const {
  static const std::vector<Level> none;
  return levels_ ? *levels_ : none;
}

std::vector<float> gray(const Picture& image, int64_t width, int64_t height) { return gray(image, width, height, 0); }

std::vector<float> gray(const Picture& image, int64_t width, int64_t height, size_t spare) {
  std::vector<float> result;
  grayInto(image, width, height, spare, result);
  return result;
}

void grayInto(const Picture& image, int64_t width, int64_t height, size_t spare, std::vector<float>& result) {
  result.clear();
  if (width < 1 || height < 1 || image.empty()) return;
  const auto wholeLevel = [](float v) { return std::clamp(std::round(v), 0.0f, 255.0f); };
  if (width == image.width() && height == image.height()) {
    // At its own size a picture is its own values.
    const auto& values = image.levels().front().values;
    result.resize(values.size() + spare, 0.0f);
    std::transform(values.begin(), values.end(), result.begin(), wholeLevel);
    return;
  }
  // The smallest halving still at least as large as the result on both
  // sides, so every result pixel still averages real detail.
  const auto& levels = image.levels();
  size_t pick = 0;
  while (pick + 1 < levels.size() && levels[pick + 1].width >= width && levels[pick + 1].height >= height) ++pick;
  const Picture::Level& level = levels[pick];
  // Positions are mapped through the original size so that every level
  // lands on the same place.
  const double per = std::ldexp(1.0, -static_cast<int>(pick));
  const auto across = taps(width, level.width, static_cast<double>(image.width()) / static_cast<double>(width) * per);
  const auto down = taps(height, level.height, static_cast<double>(image.height()) / static_cast<double>(height) * per);

  // Across first, on the source rows that any result row needs.
  // Kept by the thread from one drawing to the next: a search draws the same
  // picture at many sizes, and fresh memory costs more than the drawing.
  thread_local std::vector<float> rows;
  rows.resize(static_cast<size_t>(level.height * width));
  for (int64_t y = 0; y < level.height; ++y) {
    const float* in = &level.values[static_cast<size_t>(y * level.width)];
    float* out = &rows[static_cast<size_t>(y * width)];
    for (int64_t x = 0; x < width; ++x) {
      const Tap& t = across[static_cast<size_t>(x)];
      float v = 0;
      for (size_t i = 0; i < t.weights.size(); ++i) v += t.weights[i] * in[t.first + static_cast<int64_t>(i)];
      out[x] = v;
    }
  }
  result.assign(static_cast<size_t>(width * height) + spare, 0.0f);
  for (int64_t y = 0; y < height; ++y) {
    const Tap& t = down[static_cast<size_t>(y)];
    float* out = &result[static_cast<size_t>(y * width)];
    for (size_t i = 0; i < t.weights.size(); ++i) {
      const float w = t.weights[i];
      const float* in = &rows[static_cast<size_t>((t.first + static_cast<int64_t>(i)) * width)];
      for (int64_t x = 0; x < width; ++x) out[x] += w * in[x];
    }
    // An 8-bit surface holds whole grey levels.
    for (int64_t x = 0; x < width; ++x) out[x] = wholeLevel(out[x]);
  }
}

}  // namespace Compare
