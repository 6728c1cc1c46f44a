/*
 * Turns a video record into a display name and a JSON object, and holds the helpers that look-ups
 * use to fill or illustrate one. File facts come from a probe of the local file, which the look-up
 * runs through a bounded wait so that a slow file delays it only up to the timeout. The video of
 * the program's own window comes through a replaceable reader, which has to be installed before a
 * look-up can find anything there.
 */
#include "media/MediaInfo.h"

#include "media/Video.h"

#include <QJsonArray>
#include <QUrl>

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A number as the kesp carries it: rounded to two decimals, so that the JSON
// never shows a long binary fraction.
double twoDecimals(double v) { return QString::asprintf("%.2f", v).toDouble(); }

}  // namespace

QString MediaInfo::name() const {
  if (file) {
    const QString last = file->section(QLatin1Char('/'), -1);
    if (!last.isEmpty()) return last;
  }
  if (url) {
    const QUrl address(*url);
    // The path leaves out query and fragment, so an address ending in "/clip.mp4?t=5" gives
    // "clip.mp4".
    QString path = address.path();
    // The last part of "/watch/" is "watch"; of "/" there is none.
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    const QString last = path.section(QLatin1Char('/'), -1);
    if (address.isValid() && !last.isEmpty()) return last;
  }
  return QStringLiteral("video");
}

// An unset optional leaves its key out instead of writing null, and the clip appears only when
// both its ends are known.
QJsonObject MediaInfo::dict() const {
  QJsonObject d;
  d["source"] = source;
  d["time"] = twoDecimals(time);
  d["via"] = via;
  if (file) d["file"] = *file;
  if (url) d["url"] = *url;
  if (duration) d["duration"] = twoDecimals(*duration);
  if (fps) d["fps"] = twoDecimals(*fps);
  if (frame) d["frame"] = *frame;
  if (playing) d["playing"] = *playing;
  if (srcFrom) d["srcFrom"] = *srcFrom;
  if (step) d["timeStep"] = twoDecimals(*step);
  if (timeFrom) d["timeFrom"] = *timeFrom;
  if (clipStart && clipEnd) d["clip"] = QJsonObject{{"start", twoDecimals(*clipStart)}, {"end", twoDecimals(*clipEnd)}};
  return d;
}

// Keys are lower case and the match is exact, so the caller lowers the id first.
const QHash<QString, QString>& mediaBrowsers() {
  static const QHash<QString, QString> table = {
      {"firefox", "firefox"},          {"firefox-esr", "firefox"},         {"org.mozilla.firefox", "firefox"},
      {"google-chrome", "chrome"},     {"google-chrome-stable", "chrome"}, {"com.google.chrome", "chrome"},
      {"brave-browser", "brave"},      {"com.brave.browser", "brave"},     {"microsoft-edge", "edge"},
      {"microsoft-edge-stable", "edge"}, {"vivaldi", "vivaldi"},         {"vivaldi-stable", "vivaldi"},
      {"chromium", "chromium"},        {"chromium-browser", "chromium"},   {"org.chromium.chromium", "chromium"},
  };
  return table;
}

const QSet<QString>& videoExts() {
  static const QSet<QString> exts = {"mp4", "m4v", "mov", "webm", "mkv", "avi"};
  return exts;
}

std::optional<QImage> cropToMedia(const QImage& picture, const QRectF& shotFrame, const QRectF& cut) {
  if (picture.isNull()) return std::nullopt;
  // Pixels per point, taken from the widths and used for both axes: a 2000 pixel picture of a 1000
  // point frame gives 2, so a cut 10 points from the frame's left starts at pixel 20. The floor of
  // 1 avoids dividing by zero.
  const double scale = picture.width() / std::max(1.0, shotFrame.width());
  const QRectF px((cut.x() - shotFrame.x()) * scale, (cut.y() - shotFrame.y()) * scale, cut.width() * scale,
                  cut.height() * scale);
  const QRectF inside = px.intersected(QRectF(0, 0, picture.width(), picture.height()));
  if (inside.isEmpty()) return std::nullopt;
  const int left = int(std::floor(inside.left()));
  const int top = int(std::floor(inside.top()));
  // Rounds outward so that partly covered pixels stay. QRect's corners are inclusive, hence the -
  // 1: 10.4 to 20.2 becomes pixels 10 to 20, 11 wide.
  const QRect whole(QPoint(left, top), QPoint(int(std::ceil(inside.right())) - 1, int(std::ceil(inside.bottom())) - 1));
  if (whole.width() <= 8 || whole.height() <= 8) return std::nullopt;
  return picture.copy(whole);
}

std::optional<MediaFileFacts> mediaFileInfo(const QString& path) {
  const std::optional<media::VideoInfo> info = media::probe(path);
  if (!info) return std::nullopt;
  MediaFileFacts facts;
  if (info->hasVideo && info->fps > 0) facts.fps = info->fps;
  // An infinite length would pass the > 0 test and later break the frame count computed from it.
  if (std::isfinite(info->duration) && info->duration > 0) facts.duration = info->duration;
  return facts;
}

std::optional<MediaFileFacts> blocking(std::chrono::milliseconds timeout,
                                       std::function<std::optional<MediaFileFacts>()> job) {
  struct Box {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::optional<MediaFileFacts> value;
  };
  auto box = std::make_shared<Box>();
  // The job runs on a thread of its own: a job that outlives the wait
  // finishes there and its result is dropped with the box.
  std::thread([box, job = std::move(job)] {
    // Runs before the lock is taken: the waiter must regain the lock to return, so a job holding
    // it would defeat the timeout.
    std::optional<MediaFileFacts> v = job();
    const std::lock_guard<std::mutex> hold(box->lock);
    box->value = std::move(v);
    box->finished = true;
    box->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(box->lock);
  // The predicate covers a job that finished before the wait began, and spurious wake-ups.
  if (!box->done.wait_for(hold, timeout, [&] { return box->finished; })) return std::nullopt;
  return box->value;
}

namespace {

OwnVideoAt& ownVideoReader() {
  static OwnVideoAt reader;
  return reader;
}

}  // namespace

void setOwnVideoAt(OwnVideoAt reader) { ownVideoReader() = std::move(reader); }

std::optional<MediaInfo> ownVideoAt(QPointF point) {
  // Calling an empty std::function would throw.
  if (!ownVideoReader()) return std::nullopt;
  return ownVideoReader()(point);
}
