// The screen of a talk: the movie writer on the writer queue, the frames
// the capture stream delivers, and a grey sample of every written frame.
#include "talk/record/TalkRecorder.h"

#include "kesp/Context.h"
#include "kesp/ContextExtras.h"
#include "media/MediaInfo.h"
#include "media/Video.h"
#include "platform/Apps.h"
#include "platform/MediaBus.h"
#include "platform/ScreenStreams.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMinFocusWidth = 160;
constexpr double kMinFocusHeight = 120;
// A video covering this share of the display or more is recorded as the display.
constexpr double kWholeDisplayShare = 0.94;
// Key frames every two seconds at most, so that cuts find one nearby.
constexpr int kTalkGop = TalkRecorder::kFps * 2;

bool bigEnough(const QRectF& r) { return r.width() >= kMinFocusWidth && r.height() >= kMinFocusHeight; }

// A desktop video player: VLC or mpv by name, or any other program that is
// not a browser and answers as a player on the session bus. A browser's
// page may be a player on the bus too, but its window is not the video.
bool desktopVideoPlayer(const Snap& snap) {
  static const QStringList kPlayers = {QStringLiteral("org.videolan.vlc"), QStringLiteral("vlc"), QStringLiteral("mpv"),
                                       QStringLiteral("io.mpv.Mpv")};
  if (kPlayers.contains(snap.bundleId, Qt::CaseInsensitive)) return true;
  if (snap.pid <= 0 || isBrowser(snap.bundleId)) return false;
  return !platform::MediaBus::shared().playersOf(snap.pid).empty();
}

// The smallest rectangle with whole-number sides that holds `r`.
QRectF integral(const QRectF& r) {
  const double x0 = std::floor(r.left()), y0 = std::floor(r.top());
  const double x1 = std::ceil(r.right()), y1 = std::ceil(r.bottom());
  return QRectF(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace

QSize TalkRecorder::outputSize(QSizeF points, double scale) {
  const double longSide = std::max(points.width(), points.height());
  const double k = longSide > 0 && scale > 0 ? std::min(double(kLongSide) / (scale * longSide), 1.0) : 1.0;
  const auto side = [&](double v) { return std::max(2, 2 * int(std::round(scale * v * k / 2))); };
  return QSize(side(points.width()), side(points.height()));
}

std::optional<QRectF> TalkRecorder::videoFocusRect(const Snap* snap, const QRectF& displayBounds, QPointF mouse) {
  if (!snap) return std::nullopt;
  std::optional<QRectF> candidate;
  if (snap->media && snap->media->rect && bigEnough(*snap->media->rect)) {
    candidate = *snap->media->rect;
  } else if (bigEnough(snap->frame) && desktopVideoPlayer(*snap)) {
    candidate = snap->frame;
  } else if (snap->pid == platform::Apps::shared().ownPid()) {
    // The board window's own player under the pointer, whether or not the
    // video look-up of kesps is on.
    const auto board = ownVideoAt(mouse);
    if (board && board->rect && bigEnough(*board->rect)) candidate = *board->rect;
  }
  if (!candidate) return std::nullopt;
  const QRectF focus = integral(candidate->intersected(displayBounds));
  const double displayArea = std::max(1.0, displayBounds.width() * displayBounds.height());
  if (!bigEnough(focus) || focus.width() * focus.height() >= kWholeDisplayShare * displayArea) return std::nullopt;
  return focus;
}

QByteArray TalkRecorder::grey(const QImage& source) {
  if (source.isNull() || source.width() < 1 || source.height() < 1) return {};
  const QImage image = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32 ||
                               source.format() == QImage::Format_ARGB32_Premultiplied
                           ? source
                           : source.convertToFormat(QImage::Format_RGB32);
  QByteArray out(ScreenGreys::kBytes, '\0');
  const int w = image.width(), h = image.height();
  // Each grey pixel is the mean luma of a few evenly spread pixels of its
  // block: enough for judging screen changes, and cheap at 15 frames a second.
  constexpr int kTaps = 4;
  for (int gy = 0; gy < ScreenGreys::kHeight; ++gy) {
    const int y0 = gy * h / ScreenGreys::kHeight;
    const int y1 = std::max(y0 + 1, (gy + 1) * h / ScreenGreys::kHeight);
    for (int gx = 0; gx < ScreenGreys::kWidth; ++gx) {
      const int x0 = gx * w / ScreenGreys::kWidth;
      const int x1 = std::max(x0 + 1, (gx + 1) * w / ScreenGreys::kWidth);
      int sum = 0, n = 0;
      for (int ty = 0; ty < kTaps; ++ty) {
        const int y = std::min(y0 + (y1 - y0) * (2 * ty + 1) / (2 * kTaps), h - 1);
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int tx = 0; tx < kTaps; ++tx) {
          const QRgb c = row[std::min(x0 + (x1 - x0) * (2 * tx + 1) / (2 * kTaps), w - 1)];
          sum += (77 * qRed(c) + 150 * qGreen(c) + 29 * qBlue(c)) >> 8;
          ++n;
        }
      }
      out[gy * ScreenGreys::kWidth + gx] = char(sum / n);
    }
  }
  return out;
}

bool TalkRecorder::openWriter(const QString& path, QSize size, QString* error) {
  QFile::remove(path);
  media::EncodeSettings settings;
  settings.fps = kFps;
  settings.gop = kTalkGop;
  settings.bitRate = kBitRate;
  settings.realTime = true;
  settings.container = "mov";
  QString why;
  writer_ = media::VideoWriter::create(path, size, settings, &why);
  if (!writer_) {
    if (error) *error = kCannotRecordVideo + QStringLiteral(": ") + (why.isEmpty() ? QStringLiteral("nil") : why);
    return false;
  }
  v0_.reset();
  lastPTS_.reset();
  std::lock_guard lock(v0Lock_);
  v0Atomic_.reset();
  return true;
}

void TalkRecorder::feed(const platform::ScreenFrame& frame) {
  if (!writer_ || frame.image.isNull()) return;
  if (!v0_) {
    v0_ = frame.time;
    {
      std::lock_guard lock(v0Lock_);
      v0Atomic_ = frame.time;
    }
    greys_ = {};
  }
  if (frame.time < *v0_) return;
  const QImage image = crop_ ? frame.image.copy(*crop_) : frame.image;
  if (!writer_->append(image, frame.time - *v0_)) {
    ++dropped_;
    return;
  }
  lastPTS_ = frame.time;
  QByteArray sample = grey(image);
  if (sample.size() != ScreenGreys::kBytes) return;
  greys_.times.push_back(double(frame.time - *v0_) / 1e6);
  greys_.px.push_back(std::move(sample));
}
