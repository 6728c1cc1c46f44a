#include "compare/Compare.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

namespace Compare {

namespace {

constexpr int64_t kCoarseWithAround = 200;
constexpr int64_t kCoarseWithout = 140;
constexpr int64_t kFineWidth = 720;
constexpr double kSmallestFraction = 0.1;
constexpr double kSmallestCoarse = 8;
constexpr double kFineFirst = 0.965;
constexpr double kFineStep = 0.007;
constexpr double kFineLast = 1.0351;
// Coarse places looked at again on the fine plane: at most this many, each
// scoring within kCoarseNear of the best and lying more than kCoarseApart
// coarse pixels from the others.
constexpr size_t kCoarseCandidates = 3;
constexpr float kCoarseNear = 0.08f;
constexpr int64_t kCoarseApart = 3;
// The last step searches this many pixels beyond a fine-plane pixel each
// way, and takes the small picture at its own size within this fraction of
// the size found; its best may score this much below the fine plane's.
constexpr int64_t kOwnPixelsReach = 2;
constexpr double kSameScaleBand = 0.04;
constexpr float kOwnPixelsSlack = 0.1f;
// Scores are correlations, so any real score is above this.
constexpr float kNoScore = -2;
// The plane's values run this far past their end, so that the widest vector
// step of the correlation may read past the last window of a row.
constexpr size_t kPad = 64;

double roundHalfAway(double v) { return std::round(v); }

// The held result: the first score above kNoScore, then only a strictly
// greater one; a score that is not a number never wins.
template <class T>
void hold(std::optional<T>& held, const std::optional<T>& r) {
  if (!r || std::isnan(r->score)) return;
  if ((!held && r->score > kNoScore) || (held && r->score > held->score)) held = r;
}

// Runs fn(0) … fn(count − 1) on a few threads. Each call writes only its own
// slot, so the results are the same as in order.
void forEach(size_t count, const std::function<void(size_t)>& fn) {
  const size_t threads = std::min<size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) fn(i);
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (size_t i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

using V8 = float __attribute__((vector_size(32)));
// The same, read from any float address.
using V8u = float __attribute__((vector_size(32), aligned(4), may_alias));


// dots[i] = the dot product of the th x tw template with the window whose
// top-left corner is column x0 + i of `row0`, for i < count. Each template
// row is summed as its even columns in order plus its odd columns in order,
// and the rows are added in order, all in single precision; the vectors run
// across windows, so every window sees exactly that order of operations on
// any processor. Reads up to 31 values past the last window's row.
template <int Lanes>
__attribute__((always_inline)) inline void correlateBlock(const float* t, int64_t tw, int64_t th, const float* row0, int64_t stride, float* out) {
  constexpr int N = Lanes / 8;
  V8 sum[N] = {};
  for (int64_t k = 0; k < th; ++k) {
    const float* tr = t + k * tw;
    const float* p = row0 + k * stride;
    V8 even[N] = {}, odd[N] = {};
    int64_t j = 0;
    for (; j + 1 < tw; j += 2) {
      const float c0 = tr[j], c1 = tr[j + 1];
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) {
        even[n] += c0 * *reinterpret_cast<const V8u*>(p + j + 8 * n);
        odd[n] += c1 * *reinterpret_cast<const V8u*>(p + j + 1 + 8 * n);
      }
    }
    if (j < tw) {
      const float c0 = tr[j];
#pragma GCC unroll 4
      for (int n = 0; n < N; ++n) even[n] += c0 * *reinterpret_cast<const V8u*>(p + j + 8 * n);
    }
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) sum[n] += even[n] + odd[n];
  }
  std::memcpy(out, sum, sizeof sum);
}

__attribute__((target_clones("avx2", "default"))) void correlate(const float* t, int64_t tw, int64_t th,
                                                                  const float* row0, int64_t stride, int64_t count,
                                                                  float* dots) {
  float out[32];
  for (int64_t i = 0; i < count;) {
    const int64_t left = count - i;
    const int64_t lanes = left > 16 ? 32 : left > 8 ? 16 : 8;
    if (lanes == 32) correlateBlock<32>(t, tw, th, row0 + i, stride, out);
    else if (lanes == 16) correlateBlock<16>(t, tw, th, row0 + i, stride, out);
    else correlateBlock<8>(t, tw, th, row0 + i, stride, out);
    std::memcpy(dots + i, out, sizeof(float) * static_cast<size_t>(std::min(lanes, left)));
    i += lanes;
  }
}

}  // namespace

Plane::Plane(const Picture& image, int64_t w) {
  if (image.empty() || w < 1) return;
  const double h = roundHalfAway(static_cast<double>(w) * static_cast<double>(image.height()) /
                                 static_cast<double>(image.width()));
  width = w;
  height = std::max<int64_t>(1, static_cast<int64_t>(h));
  values = gray(image, width, height);
  values.resize(values.size() + kPad, 0.0f);
  const auto stride = static_cast<size_t>(width + 1);
  sums.assign(stride * static_cast<size_t>(height + 1), 0.0);
  squares.assign(sums.size(), 0.0);
  for (int64_t i = 0; i < height; ++i) {
    double run = 0, runSq = 0;
    const float* row = &values[static_cast<size_t>(i * width)];
    for (int64_t j = 0; j < width; ++j) {
      run += row[j];
      runSq += static_cast<double>(row[j]) * row[j];
      const size_t at = static_cast<size_t>(i + 1) * stride + static_cast<size_t>(j + 1);
      sums[at] = sums[at - stride] + run;
      squares[at] = squares[at - stride] + runSq;
    }
  }
}

double Plane::windowSum(const std::vector<double>& table, int64_t x, int64_t y, int64_t tw, int64_t th) const {
  const int64_t s = width + 1;
  auto at = [&](int64_t r, int64_t c) { return table[static_cast<size_t>(r * s + c)]; };
  return at(y + th, x + tw) - at(y, x + tw) - at(y + th, x) + at(y, x);
}

std::optional<Best> Plane::best(const Picture& image, int64_t tw, int64_t th, Span xs, Span ys) const {
  if (tw < kMinTemplateWidth || th < kMinTemplateHeight || tw > width || th > height) return std::nullopt;
  return bestOf(gray(image, tw, th), tw, th, xs, ys);
}

std::optional<Best> Plane::bestOf(const std::vector<float>& drawn, int64_t tw, int64_t th, Span xs, Span ys) const {
  if (tw < kMinTemplateWidth || th < kMinTemplateHeight || tw > width || th > height) return std::nullopt;
  const int64_t n = tw * th;
  if (static_cast<int64_t>(drawn.size()) != n) return std::nullopt;
  double total = 0;
  for (float v : drawn) total += v;
  const auto mean = static_cast<float>(total / static_cast<double>(n));
  std::vector<float> t(drawn.size());
  double squares2 = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    t[i] = drawn[i] - mean;
    squares2 += static_cast<double>(t[i]) * t[i];
  }
  const auto norm = static_cast<float>(std::sqrt(squares2));
  // A flat template matches everything equally badly.
  if (norm <= 1) return std::nullopt;

  const int64_t x0 = std::max<int64_t>(0, xs.lo), x1 = std::min(width - tw, xs.hi);
  const int64_t y0 = std::max<int64_t>(0, ys.lo), y1 = std::min(height - th, ys.hi);
  if (x0 > x1 || y0 > y1) return std::nullopt;
  const int64_t columns = x1 - x0 + 1;
  const double count = static_cast<double>(n);
  std::vector<double> variance(static_cast<size_t>(columns));
  std::vector<float> dots(static_cast<size_t>(columns));
  std::optional<Best> held;
  for (int64_t y = y0; y <= y1; ++y) {
    // The tables give each window's variance from four look-ups, so flat
    // windows cost no dot product.
    bool any = false;
    for (int64_t x = x0; x <= x1; ++x) {
      const double s = windowSum(sums, x, y, tw, th);
      const double q = windowSum(squares, x, y, tw, th);
      const double v = q - s * s / count;
      variance[static_cast<size_t>(x - x0)] = v;
      any = any || v > kMinVariance * count;
    }
    if (!any) continue;
    correlate(t.data(), tw, th, &values[static_cast<size_t>(y * width + x0)], width, columns, dots.data());
    for (int64_t x = x0; x <= x1; ++x) {
      const double v = variance[static_cast<size_t>(x - x0)];
      if (!(v > kMinVariance * count)) continue;
      const float score = dots[static_cast<size_t>(x - x0)] / (norm * static_cast<float>(std::sqrt(v)));
      hold(held, std::optional<Best>(Best{x, y, score}));
    }
  }
  return held;
}

namespace {

// The last step of `find`, on the big picture's own pixels: a place on the
// fine plane (at most 720 wide) is a pixel or two of a wider picture, and a
// small picture whose own size lies within a few percent of the size found
// is a part of the same screen, taken at exactly that size. Searches a few
// pixels around `found` (pixels of `big`, found on a plane `back` times
// narrower); nothing when no window there scores.
std::optional<Match> onOwnPixels(const Picture& small, const Picture& big, const Match& found, double back) {
  const double w0 = found.rect.width, h0 = found.rect.height;
  const auto sw = small.width(), sh = small.height();
  const bool sameScale = std::abs(static_cast<double>(sw) - w0) <= kSameScaleBand * w0 &&
                         std::abs(static_cast<double>(sh) - h0) <= kSameScaleBand * h0;
  struct Size {
    int64_t tw, th;
  };
  std::vector<Size> sizes;
  if (sameScale) sizes.push_back({sw, sh});
  if (back > 1) {
    const double a = static_cast<double>(sw) / static_cast<double>(std::max<int64_t>(1, sh));
    for (int d = -1; d <= 1; ++d) {
      const auto tw = static_cast<int64_t>(roundHalfAway(w0)) + d;
      const Size z{tw, static_cast<int64_t>(roundHalfAway(static_cast<double>(tw) / a))};
      if (!(sameScale && z.tw == sw && z.th == sh)) sizes.push_back(z);
    }
  }
  if (sizes.empty()) return std::nullopt;
  // The part of the big picture the windows can cover, as a picture of its own.
  const auto reach = static_cast<int64_t>(std::ceil(back)) + kOwnPixelsReach;
  int64_t widest = 0, tallest = 0;
  for (const Size& z : sizes) {
    widest = std::max(widest, z.tw);
    tallest = std::max(tallest, z.th);
  }
  const auto x0 = static_cast<int64_t>(std::floor(found.rect.x)) - reach;
  const auto y0 = static_cast<int64_t>(std::floor(found.rect.y)) - reach;
  const int64_t cx = std::max<int64_t>(0, x0), cy = std::max<int64_t>(0, y0);
  const int64_t cx1 = std::min(big.width(), x0 + widest + 2 * reach + 1);
  const int64_t cy1 = std::min(big.height(), y0 + tallest + 2 * reach + 1);
  if (cx1 - cx < kMinTemplateWidth || cy1 - cy < kMinTemplateHeight) return std::nullopt;
  const Picture::Level& own = big.levels().front();
  std::vector<float> part(static_cast<size_t>((cx1 - cx) * (cy1 - cy)));
  for (int64_t y = cy; y < cy1; ++y)
    std::memcpy(&part[static_cast<size_t>((y - cy) * (cx1 - cx))], &own.values[static_cast<size_t>(y * own.width + cx)],
                static_cast<size_t>(cx1 - cx) * sizeof(float));
  const Plane plane(Picture(cx1 - cx, cy1 - cy, std::move(part)), cx1 - cx);
  std::vector<std::optional<Best>> results(sizes.size());
  forEach(sizes.size(), [&](size_t i) {
    const auto [tw, th] = sizes[i];
    if (tw > plane.width || th > plane.height) return;
    const Span xs{std::max<int64_t>(0, x0 - cx), std::min(plane.width - tw, x0 - cx + 2 * reach)};
    const Span ys{std::max<int64_t>(0, y0 - cy), std::min(plane.height - th, y0 - cy + 2 * reach)};
    if (xs.lo > xs.hi || ys.lo > ys.hi) return;
    results[i] = plane.best(small, tw, th, xs, ys);
  });
  std::optional<Best> held;
  size_t hi = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto before = held;
    hold(held, results[i]);
    if (held != before) hi = i;
  }
  // A window that scores below the place found is no better place.
  if (!held || held->score < found.score - kOwnPixelsSlack) return std::nullopt;
  return Match{{static_cast<double>(held->x + cx), static_cast<double>(held->y + cy),
                static_cast<double>(sizes[hi].tw), static_cast<double>(sizes[hi].th)},
               held->score};
}

}  // namespace

std::optional<Match> find(const Picture& small, const Picture& big, const FindOptions& o) {
  if (small.empty() || big.empty()) return std::nullopt;
  // A point that is not a number lies nowhere in the picture.
  if (o.around && !(std::isfinite(o.around->x) && std::isfinite(o.around->y))) return std::nullopt;
  const auto bigW = static_cast<double>(big.width());
  const int64_t t = std::min(o.around ? kCoarseWithAround : kCoarseWithout, big.width());
  const Plane coarse(big, t);
  const double k = static_cast<double>(t) / bigW;
  const double a = static_cast<double>(small.width()) / static_cast<double>(std::max<int64_t>(1, small.height()));

  const double g = (o.scale ? o.scale->lo : kSmallestFraction) * static_cast<double>(t);
  const double w = o.minW.value_or(0) * k;
  double F = w >= kSmallestCoarse ? std::max(g, w) : std::max(g, kSmallestCoarse);
  double E = static_cast<double>(t);
  if (o.scale && o.scale->hi * static_cast<double>(t) < static_cast<double>(t)) E = o.scale->hi * static_cast<double>(t);
  E = std::min(E, a * static_cast<double>(coarse.height));
  if (E < F) F = 0.8 * E;
  E += 0.5;
  if (F > E) return std::nullopt;

  // The coarse widths, each searched on its own; the results are then held
  // in width order, so the smaller of two equal scores wins as in one pass.
  struct Size {
    int64_t tw, th;
  };
  std::vector<Size> sizes;
  for (double f = F; f <= E; f *= kCoarseStep)
    sizes.push_back({static_cast<int64_t>(roundHalfAway(f)), static_cast<int64_t>(roundHalfAway(f / a))});
  std::vector<std::optional<Best>> coarseResults(sizes.size());
  int64_t L = 0, M = 0;
  if (o.around) {
    L = static_cast<int64_t>(std::trunc(k * o.around->x));
    M = static_cast<int64_t>(std::trunc(k * o.around->y));
  }
  forEach(sizes.size(), [&](size_t i) {
    const auto [tw, th] = sizes[i];
    const Span xs = o.around ? Span{L - tw, L} : Span{0, coarse.width};
    const Span ys = o.around ? Span{M - th, M} : Span{0, coarse.height};
    coarseResults[i] = coarse.best(small, tw, th, xs, ys);
  });
  std::optional<Best> c;
  size_t ci = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto before = c;
    hold(c, coarseResults[i]);
    if (c != before) ci = i;
  }
  if (!c || !(c->score > static_cast<float>(kCoarseAccept))) return std::nullopt;
  // The coarse plane is too small to tell close scores apart: the best
  // widths at other places, within a little of the best score, are looked
  // at again on the fine plane too.
  std::vector<size_t> candidates{ci};
  {
    std::vector<size_t> order(sizes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
      const float sx = coarseResults[x] ? coarseResults[x]->score : kNoScore;
      const float sy = coarseResults[y] ? coarseResults[y]->score : kNoScore;
      return sx > sy;
    });
    for (size_t i : order) {
      if (candidates.size() >= kCoarseCandidates) break;
      const auto& r = coarseResults[i];
      if (!r || !(r->score > c->score - kCoarseNear)) break;
      const bool apart = std::all_of(candidates.begin(), candidates.end(), [&](size_t j) {
        const auto& h = *coarseResults[j];
        return std::abs(h.x - r->x) > kCoarseApart || std::abs(h.y - r->y) > kCoarseApart;
      });
      if (apart) candidates.push_back(i);
    }
  }

  const int64_t fw = std::min(big.width(), kFineWidth);
  const Plane fine(big, fw);
  const double u = static_cast<double>(fw) / static_cast<double>(t);
  const auto R = static_cast<int64_t>(std::ceil(1.5 * u)) + 1;

  struct Refined {
    std::optional<Best> f;
    Size size;
  };
  const auto refine = [&](const Best& cb, const Size& cs) {
    const double S = u * static_cast<double>(cs.tw);
    const double mx = u * static_cast<double>(cb.x) + S / 2;
    const double my = u * static_cast<double>(cb.y) + u * static_cast<double>(cs.th) / 2;
    std::vector<Size> fineSizes;
    for (int i = 0;; ++i) {
      const double factor = std::fma(static_cast<double>(i), kFineStep, kFineFirst);
      if (!(factor < kFineLast)) break;
      const auto nw = static_cast<int64_t>(roundHalfAway(S * factor));
      fineSizes.push_back({nw, static_cast<int64_t>(roundHalfAway(static_cast<double>(nw) / a))});
    }
    std::vector<std::optional<Best>> fineResults(fineSizes.size());
    forEach(fineSizes.size(), [&](size_t i) {
      const auto [nw, nv] = fineSizes[i];
      const auto x0 = static_cast<int64_t>(std::trunc(mx - static_cast<double>(nw) / 2));
      const auto y0 = static_cast<int64_t>(std::trunc(my - static_cast<double>(nv) / 2));
      fineResults[i] = fine.best(small, nw, nv, {x0 - R, x0 + R}, {y0 - R, y0 + R});
    });
    Refined out{std::nullopt, {}};
    for (size_t i = 0; i < fineSizes.size(); ++i) {
      const auto before = out.f;
      hold(out.f, fineResults[i]);
      if (out.f != before) out.size = fineSizes[i];
    }
    return out;
  };
  Refined best = refine(*c, sizes[ci]);
  for (size_t k = 1; k < candidates.size(); ++k) {
    const Refined other = refine(*coarseResults[candidates[k]], sizes[candidates[k]]);
    if (other.f && (!best.f || other.f->score > best.f->score)) best = other;
  }
  const std::optional<Best>& f = best.f;
  const auto [ctw, cth] = sizes[ci];
  const double S = u * static_cast<double>(ctw);

  Rect r;
  float score = 0;
  if (f) {
    r = {static_cast<double>(f->x), static_cast<double>(f->y), static_cast<double>(best.size.tw),
         static_cast<double>(best.size.th)};
    score = f->score;
  } else {
    r = {std::trunc(u * static_cast<double>(c->x)), std::trunc(u * static_cast<double>(c->y)), std::trunc(S),
         std::trunc(u * static_cast<double>(cth))};
    score = c->score;
  }
  const double back = bigW / static_cast<double>(fw);
  const Match found{{r.x * back, r.y * back, r.width * back, r.height * back}, score};
  if (!f) return found;
  return onOwnPixels(small, big, found, back).value_or(found);
}

}  // namespace Compare
