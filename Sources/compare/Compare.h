#pragma once

// Where one picture lies inside another, found by content: a grey plane of
// the searched picture with its summed-area tables, an exhaustive zero-mean
// normalised cross-correlation over a range of positions (`Plane::best`), and
// a coarse-to-fine search over sizes (`find`). Plain C++ on grey buffers: no
// window, no toolkit picture, no state; every function may run on any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Compare {

// A picture as the search sees it: grey values from 0 (black) to 255
// (white), row-major, top row first, with the halvings that let it be
// redrawn at any smaller size cheaply. Made once per picture; the levels are
// shared by copies.
class Picture {
 public:
  Picture() = default;
  // `grey` holds width x height values; a size below 1 or a short buffer
  // gives an empty picture.
  Picture(int64_t width, int64_t height, std::vector<float> grey);
  // From 8-bit grey bytes, `stride` bytes per row.
  static Picture fromBytes(int64_t width, int64_t height, const uint8_t* bytes, int64_t stride);

  int64_t width() const { return width_; }
  int64_t height() const { return height_; }
  bool empty() const { return width_ < 1 || height_ < 1; }

  struct Level {
    int64_t width = 0, height = 0;
    std::vector<float> values;
  };
  const std::vector<Level>& levels() const;

 private:
  int64_t width_ = 0, height_ = 0;
  std::shared_ptr<const std::vector<Level>> levels_;
};

// The picture drawn at exactly width x height, in whole grey levels as an
// 8-bit drawing surface holds them; empty when a size is below 1 or the
// picture is empty. Shrinking averages the area each pixel covers,
// enlarging interpolates between neighbours.
std::vector<float> gray(const Picture& image, int64_t width, int64_t height);
// The same followed by `spare` zeros, room that a reader of whole vectors
// may run into past the last value.
std::vector<float> gray(const Picture& image, int64_t width, int64_t height, size_t spare);
// The same into `out`, whose memory is reused.
void grayInto(const Picture& image, int64_t width, int64_t height, size_t spare, std::vector<float>& out);

// A closed range of integers.
struct Span {
  int64_t lo = 0, hi = 0;
};
// A closed range of fractions.
struct Range {
  double lo = 0, hi = 0;
};
struct Point {
  double x = 0, y = 0;
};
// Pixels of the picture concerned, origin top-left, y downwards.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct Match {
  Rect rect;
  float score = 0;
};

struct Best {
  int64_t x = 0, y = 0;
  float score = 0;
  bool operator==(const Best&) const = default;
};

// The smallest template and the least texture a window must have: a window
// whose grey variance is at most this is flat and never scored.
inline constexpr int64_t kMinTemplateWidth = 6;
inline constexpr int64_t kMinTemplateHeight = 4;
inline constexpr double kMinVariance = 4;

struct Plane {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<float> values;
  // Summed-area tables of the values and of their squares, (width + 1) x
  // (height + 1), row 0 and column 0 zero.
  std::vector<double> sums;
  std::vector<double> squares;

  Plane() = default;
  // The plane of `image` at `width`, as high as keeps its shape.
  Plane(const Picture& image, int64_t width);

  // The window sum over tw x th at (x, y) on one of the tables.
  double windowSum(const std::vector<double>& table, int64_t x, int64_t y, int64_t tw, int64_t th) const;

  // The best window for `image` drawn at tw x th whose top-left corner lies
  // in columns `xs` and rows `ys`; nothing when no window can be scored.
  std::optional<Best> best(const Picture& image, int64_t tw, int64_t th, Span xs, Span ys) const;
  // The same, with the template already drawn at tw x th.
  std::optional<Best> bestOf(const std::vector<float>& t, int64_t tw, int64_t th, Span xs, Span ys) const;
};

struct FindOptions {
  // Every window of the coarse pass contains this point (pixels of `big`).
  std::optional<Point> around;
  // The smallest width of the small picture to try, in pixels of `big`.
  std::optional<double> minW;
  // The widths of the small picture to try, as fractions of big's width.
  std::optional<Range> scale;
};

// Where `small` lies in `big`, or nothing when no place scores well enough.
std::optional<Match> find(const Picture& small, const Picture& big, const FindOptions& options = {});

// The widths of the coarse pass and the factors of the fine pass; the
// benchmark searches the same sizes with another method.
inline constexpr double kCoarseStep = 1.035;
inline constexpr double kCoarseAccept = 0.2;

}  // namespace Compare
