#pragma once

// A kesp's pictures: JPEG data URLs, the pick's marks drawn on a screenshot,
// and the pool the body's pictures are made on. Shared by the kesp body, the
// talks and the board model's comments.

#include "kesp/Picked.h"

#include <QByteArray>
#include <QColor>
#include <QFuture>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/qtconcurrenttask.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// Pictures travel as JPEG data URLs, scaled down to at most `maxWidth`
// pixels; `quality` is the compression factor from 0 to 1. Absent when
// encoding fails.
std::optional<QString> jpegDataURL(const QImage& picture, int maxWidth, double quality);

// The widths and qualities of the body's pictures.
struct JpegUse {
  int maxWidth;
  double quality;
};
constexpr JpegUse kMarkedShot{2000, 0.85};   // `image`, `clipSheet`
constexpr JpegUse kPlainShot{1440, 0.7};     // `imageFull`
constexpr JpegUse kDeviceShot{1600, 0.85};   // `imageFull` from a simulator or emulator
constexpr JpegUse kMediaFrame{8192, 0.92};   // `mediaFrame`
constexpr JpegUse kPastedPicture{2000, 0.85};  // `pasted`

// The data URLs of pasted pictures, in order; an empty text for a null
// picture (its marker was taken out of the note) or one that cannot be encoded.
QStringList pastedDataURLs(const std::vector<QImage>& pictures);

// The steps of `jpegDataURL`, for callers that time them.
namespace jpeg {
// The picture at most `maxWidth` wide, scaled with high quality; unchanged
// when it is not wider or the scaled bitmap cannot be made.
QImage fitted(const QImage& picture, int maxWidth);
// JPEG file bytes; absent when encoding fails.
std::optional<QByteArray> encode(const QImage& picture, double quality);
// The size `fitted` gives the picture.
QSize fittedSize(const QImage& picture, int maxWidth);
// `encode(fitted(picture, maxWidth), quality)`, with a 32-bit picture scaled
// row by row as the encoder takes the rows (a high quality downscale too).
std::optional<QByteArray> encodeFitted(const QImage& picture, int maxWidth, double quality);
// JPEG file bytes of a `size` picture in `format`'s layout whose row y
// `rowAt` gives, when the encoder asks for it (in order, each once).
std::optional<QByteArray> encodeRows(QSize size, QImage::Format format, QPoint dotsPerMeter,
                                     const std::function<const uchar*(int)>& rowAt, double quality);
// JPEG file bytes of a `size` picture encoded in bands of rows side by side
// on the body pool and joined into one file: `band(top, bottom)` encodes rows
// [top, bottom) of the picture as a picture of their own (encodeRows), on
// whichever thread runs it. Its rows are whole blocks of the encoder, except
// the last band's; one band when the picture is small.
std::optional<QByteArray> encodeInBands(QSize size,
                                        const std::function<std::optional<QByteArray>(int top, int bottom)>& band);
inline constexpr char kPrefix[] = "data:image/jpeg;base64,";
// JPEG bytes as a data URL.
QString dataURL(const QByteArray& jpegBytes);
}  // namespace jpeg

// A movie as an MP4 data URL when it is at most 40 MiB, or the reason it was dropped.
constexpr qint64 kClipLimit = 41'943'040;
struct ClipField {
  std::optional<QString> value;
  std::optional<QString> dropped;
};
ClipField clipField(const QByteArray& movie);

// One object per stroke of two or more points: its point count and bounding
// box, relative to `frame`.
QJsonArray inkContext(const std::vector<std::vector<QPointF>>& strokes, const QRectF& frame);

// Positions in the body: integer points relative to the reference frame,
// rounded half away from zero. Absent for a value that is not finite.
std::optional<QJsonObject> rectObject(const QRectF& r, const QRectF& frame);
std::optional<QJsonObject> pointObject(const QPointF& p, const QRectF& frame);

// The marks' colours: pointed elements in red; regions, boxes and items in orange.
const QColor& pickRed();
const QColor& pickOrange();

// The screenshot with the pick drawn on it, at the same pixel size; absent
// when the bitmap cannot be made. `frame` is the rectangle the picture shows.
std::optional<QImage> annotate(const QImage& picture, const QRectF& frame, const Picked& pick);

// The marked screenshot as `image` carries it: scaled to at most `use`'s
// width, then marked, in memory kept between saves, then encoded.
std::optional<QString> markedDataURL(const QImage& picture, const QRectF& frame, const Picked& pick, JpegUse use);

// Whether two picks draw the same marks: `paintPick` reads nothing else.
bool sameMarks(const Picked& a, const Picked& b);

// A kesp body's two screenshot pictures as its fields: `image`, the shot
// marked (`markedDataURL` with kMarkedShot), and `imageFull`, the whole
// display plain (kPlainShot); each absent when it cannot be made. Both are
// made side by side on the body pool; returns once both are made.
QJsonObject shotFields(const QImage& shot, const QRectF& frame, const Picked& pick, const QImage& whole);

// Those fields made ahead, on the body pool, from the moment the note
// opens: they need the pictures and the marks, known once pointing ends, but
// not the note's words, so the save at Return finds them made. What they
// are made from is remembered, so that a save whose pictures or marks are
// others makes its own. Any thread.
class ShotsAhead {
 public:
  ShotsAhead(const QImage& shot, const QRectF& frame, const Picked& pick, const QImage& whole);
  // Made (or taken already).
  bool ready() const;
  // The fields, waiting for them when they are not made yet, handed over
  // whole, so that the body they begin takes the rest of its fields without
  // a copy of the pictures' megabyte. Absent when made from other pictures
  // (or these changed since) or other marks, and once taken.
  std::optional<QJsonObject> take(const QImage& shot, const QRectF& frame, const Picked& pick, const QImage& whole) const;

 private:
  const qint64 shotKey_, wholeKey_;
  const QRectF frame_;
  const Picked pick_;
  mutable std::mutex mutex_;
  mutable QFuture<QJsonObject> made_;
  mutable bool taken_ = false;
};

// The pick's marks painted with `p` onto a picture of `pixels` that shows
// `frame`; `annotate` paints with it, a tile per painter.
void paintPick(QPainter& p, const QSize& pixels, const QRectF& frame, const Picked& pick);

// The threads a body's pictures are made on side by side: the shared pool.
// Its picture jobs are leaves, and waiting for one that has not started runs
// it in the waiting thread, so a body built on the pool cannot starve it.
// On the pool's own threads Qt paints without handing spans to more threads.
QThreadPool& bodyPool();
// Runs `job` for 0 to count - 1 side by side: 0 on this thread, the others on
// the body pool; returns once every one has run.
void onBodyPool(int count, const std::function<void(int)>& job);

// The toolkit hands a large paint's fills to the body pool too, and the
// painting thread waits for them. While one of these lives, the jobs this
// thread starts on the body pool (and the jobs those start) are queued at
// `priority`: pictures made ahead of a save, below 0, give way to the fills
// of a panel being painted meanwhile.
class BodyPoolPriority {
 public:
  explicit BodyPoolPriority(int priority);
  ~BodyPoolPriority();
  BodyPoolPriority(const BodyPoolPriority&) = delete;
  BodyPoolPriority& operator=(const BodyPoolPriority&) = delete;
  // This thread's priority for the body pool's jobs; 0 unless set.
  static int current();

 private:
  int was_;
};

// `job` started on the body pool at this thread's priority, which it keeps
// for the jobs it starts in turn; its result as a future.
template <typename Job>
auto startOnBodyPool(Job job) {
  const int priority = BodyPoolPriority::current();
  return QtConcurrent::task([job = std::move(job), priority]() mutable {
           const BodyPoolPriority same(priority);
           return job();
         })
      .onThreadPool(bodyPool())
      .withPriority(priority)
      .spawn();
}
