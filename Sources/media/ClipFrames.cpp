/*
 * Turns an MP4 clip held in memory into a labelled contact sheet, or into a smaller clip covering
 * one part of a display. The time helpers produce parallel lists of times and labels, which the
 * sheet builder decodes and paints cell by cell. Both jobs pass the clip through a temporary file
 * to a detached thread and wait on a semaphore for a limited time. Results live in a shared cell
 * owned jointly by thread and caller, so a late thread still writes to valid memory. Screen
 * rectangles become display fractions first, so one crop fits frames of any pixel size.
 */
#include "media/ClipFrames.h"

#include "media/Video.h"
#include "platform/AtomicFile.h"
#include "platform/Windows.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QSemaphore>
#include <QUuid>

#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

namespace ClipFrames {

namespace {

constexpr int kColumns = 4;
constexpr int kCell = 480;
constexpr int kGap = 6;

// Only builds a name; nothing is created on disk. The fresh UUID keeps calls running at the same
// time from sharing a file.
QString tempFile(const QString& prefix) {
  return QDir(QDir::tempPath())
      .filePath(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4"));
}

// Rounds outwards so partly covered pixels are kept. The -1 is there because a QRect built from
// two points includes its second point: fractions 0.25 to 0.5 of a 1001-pixel width give columns
// 250 to 500.
QImage cut(const QImage& image, const QRectF& unit) {
  const double w = image.width(), h = image.height();
  const QRect r(QPoint(int(std::floor(unit.left() * w)), int(std::floor(unit.top() * h))),
                QPoint(int(std::ceil(unit.right() * w)) - 1, int(std::ceil(unit.bottom() * h)) - 1));
  return image.copy(r.intersected(image.rect()));
}

// The shared cell of a background job and its caller: the caller reads it
// only after the job signalled, and a caller that gave up never reads it.
struct FramesOut {
  // One entry per requested time, in the same order; an empty one marks a time without a picture,
  // so indexes still match the labels.
  std::vector<std::optional<QImage>> frames;
  QSemaphore done;
};

QString signedSeconds(double v) { return QString::asprintf("%+.1f s", v); }

}  // namespace

std::optional<QImage> sheet(const QByteArray& data, const std::vector<double>& times, int marked,
                            const QStringList& labels, const std::optional<QRectF>& unit) {
  const QString file = tempFile(QStringLiteral("vesk-frames-"));
  if (!platform::writeFileAtomically(file, data)) return std::nullopt;
  auto out = std::make_shared<FramesOut>();
  std::thread([out, file, times, unit] {
    auto reader = media::FrameReader::open(file);
    // Stops 0.04 s short of the end, so a time at or past the clip's length asks for a picture
    // before it: with 10 s, a request for 12 becomes 9.96.
    const double endTime = reader ? reader->duration() - 0.04 : -0.04;
    // Frames for an uncut sheet come at most 960 pixels on a side; a cut
    // one takes them whole so the cut keeps its detail.
    const QSize fit = unit ? QSize() : QSize(960, 960);
    for (double t : times) {
      std::optional<media::FrameReader::Frame> f;
      if (reader) f = reader->frameAt(std::min(std::max(endTime, 0.0), std::max(t, 0.0)), fit);
      // A time before the clip's start leaves a blank cell instead of repeating the first frame;
      // the 0.01 s tolerance lets a rounding error just below zero count as the start.
      if (!f || t < -0.01) {
        out->frames.emplace_back();
      } else {
        out->frames.emplace_back(unit ? cut(f->image, *unit) : f->image);
      }
    }
    out->done.release();
  }).detach();
  const bool finished = out->done.tryAcquire(1, kSheetWaitMs);
  // Runs after a timeout too. On Linux a reader that already has the file open can go on reading
  // it after the name is gone.
  QFile::remove(file);
  // The thread may still be appending frames here, so they must not be touched.
  if (!finished) return std::nullopt;

  const QImage* first = nullptr;
  for (const auto& f : out->frames) {
    if (f && !f->isNull()) {
      first = &*f;
      break;
    }
  }
  if (!first) return std::nullopt;
  // The first usable frame sets the height of every cell, and other frames are scaled to it:
  // 1920x1080 gives 270.
  const int cellH = int(std::lround(double(kCell) * first->height() / first->width()));
  const int n = int(times.size());
  // Rounds up to whole rows. Eight times make 2 rows, and with 270-pixel cells the sheet is
  // 1950x558, counting a gap on every outer edge.
  const int rows = (n + kColumns - 1) / kColumns;
  QImage img(kColumns * kCell + (kColumns + 1) * kGap, rows * cellH + (rows + 1) * kGap,
             QImage::Format_ARGB32_Premultiplied);
  if (img.isNull()) return std::nullopt;
  img.fill(QColor(27, 29, 36));
  QPainter p(&img);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font(QStringLiteral("monospace"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(15);
  font.setWeight(QFont::DemiBold);
  p.setFont(font);
  const QFontMetrics metrics(font);
  for (int j = 0; j < int(out->frames.size()); ++j) {
    const QRect cell(kGap + (j % kColumns) * (kCell + kGap), kGap + (j / kColumns) * (cellH + kGap), kCell, cellH);
    const auto& f = out->frames[size_t(j)];
    if (f && !f->isNull()) {
      p.drawImage(cell, *f);
    } else {
      p.fillRect(cell, QColor::fromRgbF(0.18f, 0.18f, 0.18f));
    }
    const QString text = j < labels.size() ? labels[j] : QString();
    const QSize textSize(metrics.horizontalAdvance(text), metrics.height());
    // The plate sits 8 px in from the cell's lower-left corner.
    const QRectF plate(cell.left() + 8, cell.bottom() + 1 - 8 - (textSize.height() + 6), textSize.width() + 14,
                       textSize.height() + 6);
    QPainterPath path;
    path.addRoundedRect(plate, 5, 5);
    p.fillPath(path, j == marked ? QColor::fromRgbF(0.17f, 0.31f, 0.66f, 0.95f) : QColor::fromRgbF(0, 0, 0, 0.62f));
    p.setPen(Qt::white);
    p.drawText(QRectF(plate.left() + 7, plate.top() + 3, textSize.width(), textSize.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, text);
    if (j == marked) {
      p.setPen(QPen(QColor::fromRgbF(0.49f, 0.61f, 0.9f), 4));
      p.setBrush(Qt::NoBrush);
      // The 4-pixel pen is centred on its path, so an inset of 2 keeps the outline inside the
      // cell.
      p.drawRect(QRectF(cell).adjusted(2, 2, -2, -2));
    }
  }
  p.end();
  return img;
}

// Eight times half a second apart, ending 0.05 s before the clip's end: 10 s gives 6.45 to 9.95. A
// clip too short yields negative times, which the sheet shows as blank cells.
void lastTimes(double seconds, std::vector<double>& times, QStringList& labels) {
  const double x = std::max(seconds - 0.05, 0.0);
  times.clear();
  labels.clear();
  for (int k = 7; k >= 0; --k) {
    const double t = x - 0.5 * k;
    times.push_back(t);
    labels << (std::abs(t - x) <= 0.01 ? QStringLiteral("now") : signedSeconds(t - x));
  }
}

// Times are relative to the clip, while the label of the moment itself uses the video's clock. A
// clip starting at 70 with moment 75.5 gives 2.5 to 6.0, and the seventh label reads "1:15.50".
void aroundTimes(double clipStart, double moment, std::vector<double>& times, QStringList& labels) {
  const double rel = moment - clipStart;
  times.clear();
  labels.clear();
  for (int k = -6; k <= 1; ++k) {
    const double t = rel + 0.5 * k;
    times.push_back(t);
    if (std::abs(t - rel) <= 0.01) {
      const double m = moment > 0 ? moment : 0;
      const int minutes = int(m / 60);
      labels << QString::asprintf("%d:%05.2f", minutes, m - 60.0 * minutes);
    } else {
      labels << signedSeconds(t - rel);
    }
  }
}

std::optional<QImage> last(const ReplayClip& clip, const std::optional<QRectF>& rect) {
  std::vector<double> times;
  QStringList labels;
  lastTimes(clip.seconds, times, labels);
  std::optional<QRectF> unit;
  if (rect) unit = cropOnDisplay(*rect);
  // Index 7 is the "now" entry, so it must follow any change to the number of times. A rectangle
  // that yields no crop leaves the frames whole.
  return sheet(clip.data, times, 7, labels, unit);
}

std::optional<QImage> around(const ReplayClip& clip, double clipStart, double moment) {
  std::vector<double> times;
  QStringList labels;
  aroundTimes(clipStart, moment, times, labels);
  // Index 6 is where the loop in aroundTimes reaches k = 0, the moment itself.
  return sheet(clip.data, times, 6, labels, std::nullopt);
}

std::optional<QRectF> cropOnDisplay(const QRectF& rect) {
  const auto displays = platform::Windows::shared().displays();
  if (displays.empty()) return std::nullopt;
  const QPointF centre = rect.center();
  for (const auto& d : displays) {
    if (!d.frame.contains(centre)) continue;
    const QRectF s = d.frame;
    const QRectF i = rect.intersected(s);
    if (i.width() <= 40 || i.height() <= 40) return std::nullopt;
    // Relative to the display's own corner: on a 1920x1080 display starting at x = 1920, a
    // rectangle at (2400, 270) sized 480x540 becomes 0.25, 0.25, 0.25, 0.5.
    return QRectF((i.x() - s.x()) / s.width(), (i.y() - s.y()) / s.height(), i.width() / s.width(),
                  i.height() / s.height());
  }
  return std::nullopt;
}

std::optional<ReplayClip> cropped(const ReplayClip& clip, const QRectF& rect) {
  const auto unit = cropOnDisplay(rect);
  if (!unit) return std::nullopt;
  const QString in = tempFile(QStringLiteral("vesk-crop-in-"));
  const QString outFile = tempFile(QStringLiteral("vesk-crop-"));
  if (!platform::writeFileAtomically(in, clip.data)) return std::nullopt;
  struct CropOut {
    std::optional<QByteArray> data;
    QSemaphore done;
  };
  auto out = std::make_shared<CropOut>();
  const QRectF u = *unit;
  std::thread([out, in, outFile, u] {
    if (media::cropVideo(in, outFile, u, 30, 64)) {
      QFile f(outFile);
      if (f.open(QIODevice::ReadOnly)) out->data = f.readAll();
    }
    // The thread deletes both files itself, since it may need them after the caller has stopped
    // waiting, and does so before signalling.
    QFile::remove(outFile);
    QFile::remove(in);
    out->done.release();
  }).detach();
  if (!out->done.tryAcquire(1, kCropWaitMs) || !out->data) return std::nullopt;
  ReplayClip result;
  result.data = *out->data;
  result.seconds = clip.seconds;
  // The still picture gets the same fractions as the video, so the two keep showing the same area.
  if (clip.lastFrame) result.lastFrame = cut(*clip.lastFrame, u);
  return result;
}

}  // namespace ClipFrames
