#include "compare/Compare.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace Compare {

namespace {

constexpr int64_t kCoarseWithAround = 200;
constexpr int64_t kCoarseWithout = 140;
constexpr int64_t kFineWidth = 720;
constexpr double kSmallestFraction = 0.1;
constexpr double kSmallestCoarse = 8;
// Coarse places looked at again: the best of each band of this many coarse
// widths, scoring within kCoarseNear of the best, at most kCoarseCandidates
// of them; on the plane between (kMidWidth wide) over widths up to a band
// around theirs, and the best kMidCandidates of those on the fine plane.
constexpr size_t kCoarseBand = 3;
constexpr float kCoarseNear = 0.15f;
constexpr size_t kCoarseCandidates = 24;
constexpr int64_t kMidWidth = 300;
constexpr size_t kMidCandidates = 3;
constexpr std::array<double, 5> kMidFactors = {0.965, 0.9825, 1.0, 1.0175, 1.035};
// The fine plane's widths around those of the plane between, or around a
// whole band of coarse widths when the big picture is too narrow for one.
constexpr std::array<double, 5> kFineFactors = {0.985, 0.993, 1.0, 1.007, 1.015};
constexpr std::array<double, 11> kFineFactorsFromCoarse = {0.93, 0.944, 0.958, 0.972, 0.986, 1.0,
                                                           1.014, 1.028, 1.042, 1.056, 1.07};
// A coarse width this close to the small picture's own size is its size.
constexpr double kOwnSizeNear = 0.025;
// Pixels searched beyond the place carried up from the narrower plane.
constexpr int64_t kRefineReach = 1;
// The last step searches this many pixels beyond a fine-plane pixel each
// way, and takes the small picture at its own size within this fraction of
// the size found; its best may score this much below the fine plane's.
constexpr int64_t kOwnPixelsReach = 1;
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

// Threads kept for the searches: starting threads and giving their fresh
// memory to each search cost more than a small search itself. A worker
// leaves after kWorkerIdle without work, and with it the memory it kept.
constexpr auto kWorkerIdle = std::chrono::seconds(5);
// How long the end of the process waits for idle workers to leave.
constexpr auto kWorkerStop = std::chrono::seconds(2);

class Workers {
 public:
  static Workers& shared() {
    static Workers workers;
    return workers;
  }
  ~Workers() {
    std::unique_lock lock(m_);
    stopping_ = true;
    wake_.notify_all();
    done_.wait_for(lock, kWorkerStop, [&] { return alive_ == 0; });
  }

  // Runs fn(0) … fn(count − 1) on this thread and the workers; false, with
  // nothing run, while another search has them.
  bool run(size_t count, const std::function<void(size_t)>& fn) {
    std::unique_lock mine(busy_, std::try_to_lock);
    if (!mine.owns_lock()) return false;
    const size_t helpers = std::min<size_t>(count - 1, std::max(1u, std::thread::hardware_concurrency()) - 1);
    {
      std::lock_guard lock(m_);
      fn_ = &fn;
      count_ = count;
      next_ = 0;
      for (; alive_ < helpers; ++alive_) std::thread([this] { work(); }).detach();
    }
    wake_.notify_all();
    for (size_t i = next_++; i < count; i = next_++) fn(i);
    std::unique_lock lock(m_);
    // Every item is taken; the workers finish theirs (each one bounded work).
    done_.wait(lock, [&] { return inside_ == 0; });
    fn_ = nullptr;
    return true;
  }

 private:
  Workers() = default;

  void work() {
    std::unique_lock lock(m_);
    while (!stopping_) {
      if (fn_ && next_ < count_) {
        const auto* fn = fn_;
        const size_t count = count_;
        ++inside_;
        lock.unlock();
        for (size_t i = next_++; i < count; i = next_++) (*fn)(i);
        lock.lock();
        if (--inside_ == 0) done_.notify_all();
        continue;
      }
      if (wake_.wait_for(lock, kWorkerIdle) == std::cv_status::timeout && !(fn_ && next_ < count_)) break;
    }
    --alive_;
    done_.notify_all();
  }

  std::mutex busy_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  const std::function<void(size_t)>* fn_ = nullptr;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
  size_t inside_ = 0;
  size_t alive_ = 0;
  bool stopping_ = false;
};

// Runs fn(0) … fn(count − 1) on a few threads. Each call writes only its own
// slot, so the results are the same as in order. While another search has
// the workers, this one runs on its own thread.
void forEach(size_t count, const std::function<void(size_t)>& fn) {
  if (count > 1 && Workers::shared().run(count, fn)) return;
  for (size_t i = 0; i < count; ++i) fn(i);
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

namespace {

// Fills the plane's summed-area tables from its values.
void tabulate(Plane& p) {
  const auto stride = static_cast<size_t>(p.width + 1);
  p.sums.assign(stride * static_cast<size_t>(p.height + 1), 0.0);
  p.squares.assign(p.sums.size(), 0.0);
  for (int64_t i = 0; i < p.height; ++i) {
    double run = 0, runSq = 0;
    const float* row = &p.values[static_cast<size_t>(i * p.width)];
    for (int64_t j = 0; j < p.width; ++j) {
      run += row[j];
      runSq += static_cast<double>(row[j]) * row[j];
      const size_t at = static_cast<size_t>(i + 1) * stride + static_cast<size_t>(j + 1);
      p.sums[at] = p.sums[at - stride] + run;
      p.squares[at] = p.squares[at - stride] + runSq;
    }
  }
}

// The edges of a w x h grey picture: at each pixel, how much it differs from
// its right and lower neighbours. Flat areas are zero whatever their grey,
// so a large plain area weighs nothing and a line of text a lot.
std::vector<float> edgesOf(const float* v, int64_t w, int64_t h) {
  std::vector<float> out(static_cast<size_t>(w * h), 0.0f);
  for (int64_t y = 0; y < h; ++y) {
    const float* row = v + y * w;
    const float* below = y + 1 < h ? row + w : row;
    float* o = &out[static_cast<size_t>(y * w)];
    for (int64_t x = 0; x < w; ++x) {
      const float right = x + 1 < w ? row[x + 1] : row[x];
      o[x] = std::abs(right - row[x]) + std::abs(below[x] - row[x]);
    }
  }
  return out;
}

// The zero-mean normalised correlation of two buffers of one size; 0 when
// either is flat.
float correlation(const std::vector<float>& a, const std::vector<float>& b) {
  const auto n = static_cast<double>(a.size());
  double sa = 0, sb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sa += a[i];
    sb += b[i];
  }
  const double ma = sa / n, mb = sb / n;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double da = a[i] - ma, db = b[i] - mb;
    ab += da * db;
    aa += da * da;
    bb += db * db;
  }
  if (!(aa > kMinVariance * n) || !(bb > kMinVariance * n)) return 0;
  return static_cast<float>(ab / std::sqrt(aa * bb));
}

// The plane of `image` at width `w` without its tables: a plane searched
// only a few pixels around a place needs no more than those windows' sums.
Plane bare(const Picture& image, int64_t w) {
  Plane p;
  if (image.empty() || w < 1) return p;
  p.width = w;
  p.height = std::max<int64_t>(1, static_cast<int64_t>(roundHalfAway(static_cast<double>(w) *
                                                                     static_cast<double>(image.height()) /
                                                                     static_cast<double>(image.width()))));
  p.values = gray(image, p.width, p.height, kPad);
  return p;
}

}  // namespace

Plane::Plane(const Picture& image, int64_t w) : Plane(bare(image, w)) {
  if (width > 0) tabulate(*this);
}

double Plane::windowSum(const std::vector<double>& table, int64_t x, int64_t y, int64_t tw, int64_t th) const {
  const int64_t s = width + 1;
  auto at = [&](int64_t r, int64_t c) { return table[static_cast<size_t>(r * s + c)]; };
  return at(y + th, x + tw) - at(y, x + tw) - at(y + th, x) + at(y, x);
}

std::optional<Best> Plane::best(const Picture& image, int64_t tw, int64_t th, Span xs, Span ys) const {
  if (tw < kMinTemplateWidth || th < kMinTemplateHeight || tw > width || th > height) return std::nullopt;
  // Kept by the thread between searches, as the drawing's own rows are.
  thread_local std::vector<float> drawn;
  grayInto(image, tw, th, 0, drawn);
  return bestOf(drawn, tw, th, xs, ys);
}

std::optional<Best> Plane::bestOf(const std::vector<float>& drawn, int64_t tw, int64_t th, Span xs, Span ys) const {
  if (tw < kMinTemplateWidth || th < kMinTemplateHeight || tw > width || th > height) return std::nullopt;
  const int64_t n = tw * th;
  if (static_cast<int64_t>(drawn.size()) != n) return std::nullopt;
  double total = 0;
  for (float v : drawn) total += v;
  const auto mean = static_cast<float>(total / static_cast<double>(n));
  thread_local std::vector<float> t;
  t.resize(drawn.size());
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
  // Without tables, the sums of the few windows asked for: each row's sums
  // over the windows' columns, added up row by row.
  std::vector<double> runSums, runSquares;
  if (sums.empty()) {
    const int64_t rows = y1 - y0 + th;
    runSums.assign(static_cast<size_t>((rows + 1) * columns), 0.0);
    runSquares.assign(runSums.size(), 0.0);
    for (int64_t r = 0; r < rows; ++r) {
      const float* row = &values[static_cast<size_t>((y0 + r) * width + x0)];
      double s = 0, q = 0;
      for (int64_t j = 0; j < tw; ++j) {
        s += row[j];
        q += static_cast<double>(row[j]) * row[j];
      }
      const size_t at = static_cast<size_t>((r + 1) * columns), before = static_cast<size_t>(r * columns);
      for (int64_t c = 0;; ++c) {
        runSums[at + static_cast<size_t>(c)] = runSums[before + static_cast<size_t>(c)] + s;
        runSquares[at + static_cast<size_t>(c)] = runSquares[before + static_cast<size_t>(c)] + q;
        if (c + 1 == columns) break;
        const double out = row[c], in = row[c + tw];
        s += in - out;
        q += in * in - out * out;
      }
    }
  }
  std::optional<Best> held;
  for (int64_t y = y0; y <= y1; ++y) {
    // The tables give each window's variance from four look-ups, so flat
    // windows cost no dot product.
    bool any = false;
    for (int64_t x = x0; x <= x1; ++x) {
      double s = 0, q = 0;
      if (runSums.empty()) {
        s = windowSum(sums, x, y, tw, th);
        q = windowSum(squares, x, y, tw, th);
      } else {
        const auto top = static_cast<size_t>((y - y0) * columns + (x - x0));
        const auto bottom = top + static_cast<size_t>(th * columns);
        s = runSums[bottom] - runSums[top];
        q = runSquares[bottom] - runSquares[top];
      }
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
std::optional<Match> onOwnPixels(const Picture& small, const Picture& big, const Match& found, double back,
                                 bool ownSizeOnly = false) {
  const double w0 = found.rect.width, h0 = found.rect.height;
  const auto sw = small.width(), sh = small.height();
  const bool sameScale = std::abs(static_cast<double>(sw) - w0) <= kSameScaleBand * w0 &&
                         std::abs(static_cast<double>(sh) - h0) <= kSameScaleBand * h0;
  struct Size {
    int64_t tw, th;
  };
  std::vector<Size> sizes;
  if (sameScale) sizes.push_back({sw, sh});
  if (back > 1 && !ownSizeOnly) {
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
  Plane plane;
  plane.width = cx1 - cx;
  plane.height = cy1 - cy;
  plane.values.resize(static_cast<size_t>(plane.width * plane.height) + kPad, 0.0f);
  for (int64_t y = cy; y < cy1; ++y)
    std::memcpy(&plane.values[static_cast<size_t>((y - cy) * plane.width)],
                &own.values[static_cast<size_t>(y * own.width + cx)], static_cast<size_t>(plane.width) * sizeof(float));
  std::vector<std::optional<Best>> results(sizes.size());
  const auto search = [&](size_t i) {
    const auto [tw, th] = sizes[i];
    if (tw > plane.width || th > plane.height) return;
    const Span xs{std::max<int64_t>(0, x0 - cx), std::min(plane.width - tw, x0 - cx + 2 * reach)};
    const Span ys{std::max<int64_t>(0, y0 - cy), std::min(plane.height - th, y0 - cy + 2 * reach)};
    if (xs.lo > xs.hi || ys.lo > ys.hi) return;
    results[i] = plane.best(small, tw, th, xs, ys);
  };
  // At its own size, a part of the same screen that scores at least as well
  // as on the fine plane is placed: the other sizes are not searched.
  size_t first = 0;
  if (sameScale) {
    search(0);
    first = 1;
  }
  if (!(sameScale && results[0] && results[0]->score >= found.score)) {
    std::vector<size_t> rest;
    for (size_t i = first; i < sizes.size(); ++i) rest.push_back(i);
    forEach(rest.size(), [&](size_t i) { search(rest[i]); });
  }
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


// A place and size on one plane.
struct Candidate {
  Best at;
  int64_t tw = 0, th = 0;
  // What candidates are ranked by (the mean of the grey and the edge score
  // once their edges are weighed, the grey score before).
  float rank = 0;
};

// Ranks each candidate on `plane` by the mean of its grey score and the
// score of its edges against those of its window, best first. A large plain area or a block that changed outweighs finer detail
// in grey values; edges weigh the detail, grey values what edges cannot
// place.
void rankByEdges(const Picture& small, const Plane& plane, std::vector<Candidate>& cands) {
  forEach(cands.size(), [&](size_t i) {
    Candidate& c = cands[i];
    float edge = 0;
    if (c.at.x >= 0 && c.at.y >= 0 && c.at.x + c.tw <= plane.width && c.at.y + c.th <= plane.height) {
      std::vector<float> window(static_cast<size_t>(c.tw * c.th));
      for (int64_t y = 0; y < c.th; ++y)
        std::memcpy(&window[static_cast<size_t>(y * c.tw)],
                    &plane.values[static_cast<size_t>((c.at.y + y) * plane.width + c.at.x)],
                    static_cast<size_t>(c.tw) * sizeof(float));
      const std::vector<float> drawn = gray(small, c.tw, c.th);
      edge = correlation(edgesOf(drawn.data(), c.tw, c.th), edgesOf(window.data(), c.tw, c.th));
    }
    c.rank = (c.at.score + edge) / 2;
  });
  std::stable_sort(cands.begin(), cands.end(), [](const Candidate& x, const Candidate& y) { return x.rank > y.rank; });
}

// Each candidate (found on a plane `u` times narrower than `plane`) searched
// again on `plane`: its width times each of `factors`, within a few pixels
// of its centre. The results, best first; a candidate with no window scored
// is dropped; equal scores keep the earlier candidate and the smaller width.
template <size_t N>
std::vector<Candidate> refineOn(const Picture& small, const Plane& plane, double u, double aspect,
                                const std::vector<Candidate>& from, const std::array<double, N>& factors) {
  const auto R = static_cast<int64_t>(std::ceil(u)) + kRefineReach;
  struct Job {
    size_t candidate;
    int64_t tw, th, x0, y0;
  };
  std::vector<Job> jobs;
  for (size_t k = 0; k < from.size(); ++k) {
    const Candidate& cand = from[k];
    const double S = u * static_cast<double>(cand.tw);
    const double mx = u * static_cast<double>(cand.at.x) + S / 2;
    const double my = u * static_cast<double>(cand.at.y) + u * static_cast<double>(cand.th) / 2;
    int64_t last = -1;
    for (double factor : factors) {
      const auto nw = static_cast<int64_t>(roundHalfAway(S * factor));
      if (nw == last) continue;
      last = nw;
      const auto nv = static_cast<int64_t>(roundHalfAway(static_cast<double>(nw) / aspect));
      jobs.push_back({k, nw, nv, static_cast<int64_t>(std::trunc(mx - static_cast<double>(nw) / 2)),
                      static_cast<int64_t>(std::trunc(my - static_cast<double>(nv) / 2))});
    }
  }
  std::vector<std::optional<Best>> results(jobs.size());
  forEach(jobs.size(), [&](size_t i) {
    const Job& j = jobs[i];
    if (j.tw < kMinTemplateWidth || j.th < kMinTemplateHeight || j.tw > plane.width || j.th > plane.height) return;
    results[i] = plane.best(small, j.tw, j.th, {j.x0 - R, j.x0 + R}, {j.y0 - R, j.y0 + R});
  });
  std::vector<std::optional<Candidate>> held(from.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    const auto& r = results[i];
    if (!r || std::isnan(r->score)) continue;
    auto& h = held[jobs[i].candidate];
    if ((!h && r->score > kNoScore) || (h && r->score > h->at.score))
      h = Candidate{*r, jobs[i].tw, jobs[i].th, r->score};
  }
  std::vector<Candidate> out;
  for (const auto& h : held)
    if (h) out.push_back(*h);
  std::stable_sort(out.begin(), out.end(), [](const Candidate& x, const Candidate& y) { return x.at.score > y.at.score; });
  return out;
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
  // The coarse plane tells places apart but hardly sizes: a small picture
  // drawn a few times too small is a blur that fits many places almost as
  // well. So the best place of each band of widths, within kCoarseNear of the
  // best score, is looked at again on a wider plane, and the best few of
  // those on the fine one.
  std::vector<Candidate> candidates;
  for (size_t b = 0; b < sizes.size(); b += kCoarseBand) {
    std::optional<Best> held;
    size_t hi = b;
    for (size_t i = b; i < std::min(sizes.size(), b + kCoarseBand); ++i) {
      const auto before = held;
      hold(held, coarseResults[i]);
      if (held != before) hi = i;
    }
    if (held && held->score > c->score - kCoarseNear)
      candidates.push_back({*held, sizes[hi].tw, sizes[hi].th, held->score});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& x, const Candidate& y) { return x.at.score > y.at.score; });
  if (candidates.size() > kCoarseCandidates) candidates.resize(kCoarseCandidates);

  // The coarse width nearest the small picture's own size, at its best place.
  std::optional<Candidate> ownSize;
  {
    const double ownW = static_cast<double>(small.width()) * k;
    std::optional<size_t> near;
    for (size_t i = 0; i < sizes.size(); ++i)
      if (coarseResults[i] && (!near || std::abs(static_cast<double>(sizes[i].tw) - ownW) <
                                            std::abs(static_cast<double>(sizes[*near].tw) - ownW)))
        near = i;
    if (near && std::abs(static_cast<double>(sizes[*near].tw) - ownW) <= kOwnSizeNear * ownW)
      ownSize = Candidate{*coarseResults[*near], sizes[*near].tw, sizes[*near].th, coarseResults[*near]->score};
  }
  // The planes between: each step searches its candidates' neighbourhood
  // over a few widths around theirs, on a plane a few times wider.
  const int64_t fw = std::min(big.width(), kFineWidth);
  const int64_t mw = std::min(big.width(), kMidWidth);
  std::optional<Plane> mid;
  std::vector<Candidate> found = candidates;
  int64_t from = t;
  if (mw > t && mw < fw) {
    mid.emplace(bare(big, mw));
    found = refineOn(small, *mid, static_cast<double>(mw) / static_cast<double>(from), a, found, kMidFactors);
    rankByEdges(small, *mid, found);
      if (found.size() > kMidCandidates) found.resize(kMidCandidates);
    from = mw;
  }
  const Plane fine = bare(big, fw);
  const bool afterMid = from != t;
  const double up = static_cast<double>(fw) / static_cast<double>(from);
  found = afterMid ? refineOn(small, fine, up, a, found, kFineFactors)
                   : refineOn(small, fine, up, a, found, kFineFactorsFromCoarse);
  rankByEdges(small, fine, found);
  const double back = bigW / static_cast<double>(fw);
  if (found.empty()) {
    // Nothing scored on the fine plane: the coarse place, scaled.
    const double u = static_cast<double>(fw) / static_cast<double>(t);
    const auto [ctw, cth] = sizes[ci];
    const Rect r{std::trunc(u * static_cast<double>(c->x)), std::trunc(u * static_cast<double>(c->y)),
                 std::trunc(u * static_cast<double>(ctw)), std::trunc(u * static_cast<double>(cth))};
    return Match{{r.x * back, r.y * back, r.width * back, r.height * back}, c->score};
  }
  const Candidate& f = found.front();
  const Match match{{static_cast<double>(f.at.x) * back, static_cast<double>(f.at.y) * back,
                     static_cast<double>(f.tw) * back, static_cast<double>(f.th) * back},
                    f.at.score};
  const Match chosen = onOwnPixels(small, big, match, back).value_or(match);
  if (!ownSize) return chosen;
  // The small picture at its own size, followed from its coarse place to the
  // big picture's own pixels: the likeliest size of all (a part of the same
  // screen), which the narrow planes cannot tell from a smaller copy of
  // similar content. It wins by scoring at least as well on the own pixels.
  std::vector<Candidate> own{*ownSize};
  int64_t ownFrom = t;
  const auto ownStep = [&](const Plane& plane) {
    if (own.empty()) return;
    const double u = static_cast<double>(plane.width) / static_cast<double>(ownFrom);
    const double want = static_cast<double>(small.width()) * static_cast<double>(plane.width) / bigW;
    own = refineOn(small, plane, u, a, own, std::array<double, 1>{want / (u * static_cast<double>(own.front().tw))});
    ownFrom = plane.width;
  };
  if (mid) ownStep(*mid);
  ownStep(fine);
  if (own.empty()) return chosen;
  const Candidate& o1 = own.front();
  const Match ownMatch{{static_cast<double>(o1.at.x) * back, static_cast<double>(o1.at.y) * back,
                        static_cast<double>(o1.tw) * back, static_cast<double>(o1.th) * back},
                       o1.at.score};
  // The same search on the own pixels as the one just made needs no second run.
  const bool searched = chosen.rect.width == static_cast<double>(small.width()) &&
                        chosen.rect.height == static_cast<double>(small.height()) &&
                        std::abs(chosen.rect.x - ownMatch.rect.x) <= back &&
                        std::abs(chosen.rect.y - ownMatch.rect.y) <= back;
  if (searched) return chosen;
  const Match ownChosen = back > 1 ? onOwnPixels(small, big, ownMatch, back, true).value_or(ownMatch) : ownMatch;
  return ownChosen.score >= chosen.score ? ownChosen : chosen;
}

}  // namespace Compare
