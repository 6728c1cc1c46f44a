// Frame grabs: every keyframe decoded at full size with the pointed thing
// outlined, and a close-up where the user pointed at something small.

#include "talk/TalkJob.h"

#include "kesp/Pictures.h"
#include "media/Video.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <future>

namespace {

constexpr int kGrabWorkers = 4;
constexpr double kHaloAlpha = 0.55;
constexpr double kPickGrowth = 3;      // pixels around the pick's rectangle
constexpr double kItemGrowth = 2;      // pixels around each item's rectangle
constexpr double kPointRadius = 24;    // points: the circle around an element's point
constexpr double kCloseUpWidth = 480;  // points: the least close-up
constexpr double kCloseUpHeight = 300;
constexpr double kCloseUpMargin = 160;
constexpr int kCloseUpLeast = 16;      // pixels: a smaller cut is no close-up
constexpr double kCloseUpPixels = 1000;

// Takes global points to picture pixels. With the display's left edge at 100 and `s` at 2, a
// rectangle at x 150 and 40 wide lands at pixel 100, 80 wide.
QRectF mapRect(const QRectF& r, const QRectF& display, double s) {
  return QRectF((r.x() - display.x()) * s, (r.y() - display.y()) * s, r.width() * s, r.height() * s);
}

}  // namespace

std::vector<std::vector<int>> TalkJob::grabShares(int frames) {
  // Up to three frames get one worker each, more are dealt out in turn among four: five frames
  // give {0, 4}, {1}, {2}, {3}. With no frames the width is 0, but the loop that divides by it
  // does not run.
  const int width = frames > 3 ? kGrabWorkers : std::max(frames, 0);
  std::vector<std::vector<int>> shares;
  shares.resize(std::size_t(width));
  for (int i = 0; i < frames; ++i) shares[std::size_t(i % width)].push_back(i);
  return shares;
}

void TalkJob::grab(const QString& movie, std::vector<TalkFrame>& frames) const {
  struct Job {
    double t;
    std::optional<TalkPick> pick;
    std::optional<QRectF> focus;
  };
  struct Grabbed {
    int n;
    QImage image;
    std::optional<QImage> crop;
  };
  // Filled before the first worker starts and only read afterwards, so the workers can share it by
  // reference without a lock.
  std::vector<Job> jobs;
  for (const TalkFrame& f : frames) {
    // The screen after the pointing shows what followed, not what was pointed at.
    jobs.push_back({f.t, f.why == QLatin1String("after") ? std::nullopt : f.pick, f.focus});
  }
  const QRectF display = displayFrame;
  std::vector<std::future<std::vector<Grabbed>>> workers;
  for (const std::vector<int>& share : grabShares(int(frames.size()))) {
    // `share` is copied because the list it comes from ends with the loop, while the worker may
    // still be running.
    workers.push_back(std::async(std::launch::async, [&movie, &jobs, display, share] {
      std::vector<Grabbed> out;
      // Each worker has its own reader. If it cannot be opened, the whole share comes back empty
      // and those frames keep no picture.
      std::unique_ptr<media::FrameReader> reader = media::FrameReader::open(movie);
      if (!reader) return out;
      for (int n : share) {
        const Job& job = jobs[std::size_t(n)];
        const auto frame = reader->frameAt(job.t);
        if (!frame) continue;
        QImage image = outlined(frame->image, job.pick, display);
        // Cut from the outlined picture, so the outline shows in the close-up too.
        std::optional<QImage> crop = job.focus ? closeUp(image, *job.focus, display) : std::nullopt;
        out.push_back({n, std::move(image), std::move(crop)});
      }
      return out;
    }));
  }
  std::vector<Grabbed> all;
  for (auto& w : workers) {
    // Waits for the worker. Only this thread writes to `frames`, and `n` puts each picture back at
    // its own frame, whatever order the shares finish in.
    std::vector<Grabbed> part = w.get();
    std::move(part.begin(), part.end(), std::back_inserter(all));
  }
  for (Grabbed& g : all) {
    frames[std::size_t(g.n)].image = std::move(g.image);
    frames[std::size_t(g.n)].crop = std::move(g.crop);
  }
}

QImage TalkJob::outlined(const QImage& image, const std::optional<TalkPick>& pick, const QRectF& display) {
  const double w = image.width();
  // Pixels per point: a picture 2880 wide of a display 1440 wide gives 2. The floor of 1 avoids a
  // division by zero.
  const double s = w / std::max(display.width(), 1.0);
  QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return image;
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setRenderHint(QPainter::Antialiasing);
  p.drawImage(QRectF(0, 0, w, image.height()), image);
  if (pick) {
    const QColor colour = pick->kind == TalkPick::Kind::region ? pickOrange() : pickRed();
    const QColor halo = QColor::fromRgbF(0, 0, 0, kHaloAlpha);
    // At `s` = 2 the line is 3.6 pixels wide and the halo 5.6, which leaves a dark rim of one
    // pixel on either side.
    const double lw = std::max(0.6 * s, 1.0) * 3;
    QPainterPath outlines;
    outlines.addRect(mapRect(pick->rect, display, s).adjusted(-kPickGrowth, -kPickGrowth, kPickGrowth, kPickGrowth));
    // An element with a known point gets two outlines. Its rectangle is stroked here, then the
    // path is swapped for the circle, which the shared strokes below draw on top.
    if (pick->kind == TalkPick::Kind::element && pick->point) {
      const QPointF c((pick->point->x() - display.x()) * s, (pick->point->y() - display.y()) * s);
      QPainterPath circle;
      circle.addEllipse(c, kPointRadius * s, kPointRadius * s);
      p.strokePath(outlines, QPen(halo, lw + 2));
      p.strokePath(outlines, QPen(colour, lw));
      outlines = circle;
    }
    p.strokePath(outlines, QPen(halo, lw + 2));
    p.strokePath(outlines, QPen(colour, lw));

    p.save();
    const double dashWidth = std::max(1.5 * s, 1.5);
    QPen dashed(colour, dashWidth);
    // Qt counts dashes in line widths.
    dashed.setDashPattern({5 * s / dashWidth, 4 * s / dashWidth});
    dashed.setDashOffset(0);
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    for (const QRectF& r : pick->itemRects)
      p.drawRect(mapRect(r, display, s).adjusted(-kItemGrowth, -kItemGrowth, kItemGrowth, kItemGrowth));
    p.restore();
  }
  p.end();
  return out;
}

std::optional<QImage> TalkJob::closeUp(const QImage& image, const QRectF& on, const QRectF& display) {
  // Written as a negated test so that a NaN size is refused as well; the width is a divisor
  // further down.
  if (!(display.width() > 0 && display.height() > 0)) return std::nullopt;
  const QRectF f = on.normalized();
  const double left = std::max(f.left(), display.left());
  const double top = std::max(f.top(), display.top());
  const double right = std::min(f.right(), display.right());
  const double bottom = std::min(f.bottom(), display.bottom());
  // A focus without width or height still passes, since a single point can have a close-up. Only
  // one wholly outside the display is refused.
  if (right < left || bottom < top) return std::nullopt;
  const QRectF l(left, top, right - left, bottom - top);

  const double dw = display.width();
  const double dh = display.height();
  // A focus of 100 × 40 on a display of 1440 × 900 gives max(200, 260, 480) = 480 by max(80, 200,
  // 300) = 300.
  const double cw = std::min(std::max({2 * l.width(), l.width() + kCloseUpMargin, kCloseUpWidth}), dw);
  const double ch = std::min(std::max({2 * l.height(), l.height() + kCloseUpMargin, kCloseUpHeight}), dh);
  // A close-up must show clearly less than the whole frame. A focus 600 wide on a 1440 display
  // asks for 1200, which is over 70 % (1008), so there is none.
  if (!(cw * ch < dw * dh / 3 && cw <= 0.7 * dw && ch <= 0.7 * dh)) return std::nullopt;
  // Centred on the focus, then pushed back inside the display: a centre 20 points from the left
  // edge would start at -220 and starts at 0 instead.
  const double x = std::min(std::max(l.center().x() - cw / 2 - display.x(), 0.0), dw - cw);
  const double y = std::min(std::max(l.center().y() - ch / 2 - display.y(), 0.0), dh - ch);

  const double k = image.width() / dw;
  // Rounded outwards, so that no part of the chosen area is lost at a fractional scale, then held
  // inside the picture.
  const int x0 = std::max(0, int(std::floor(x * k)));
  const int y0 = std::max(0, int(std::floor(y * k)));
  const int x1 = std::min(image.width(), int(std::ceil((x + cw) * k)));
  const int y1 = std::min(image.height(), int(std::ceil((y + ch) * k)));
  if (x1 - x0 < kCloseUpLeast || y1 - y0 < kCloseUpLeast) return std::nullopt;
  const QImage cut = image.copy(x0, y0, x1 - x0, y1 - y0);
  if (cut.isNull()) return std::nullopt;

  // The width alone decides: 480 pixels would grow 2.08 times and stop at 2, 800 grow to 1000, and
  // 960 (1.04 times) stay as they are, because so small a gain is not worth resampling.
  double grow = kCloseUpPixels / cut.width();
  if (!(grow >= 1)) return cut;
  if (grow >= 2) grow = 2;
  else if (grow <= 1.05) return cut;
  const QImage larger = cut.scaled(int(std::lround(grow * cut.width())), int(std::lround(grow * cut.height())),
                                   Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (larger.isNull()) return cut;
  return larger;
}
