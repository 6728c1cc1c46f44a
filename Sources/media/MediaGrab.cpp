#include "media/MediaGrab.h"

#include "compare/Compare.h"
#include "compare/CompareMake.h"
#include "media/Video.h"
#include "platform/AppDirs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUuid>

#include <cmath>
#include <limits>
#include <thread>

namespace {

constexpr double kClipBefore = 3.0;
constexpr double kClipAfter = 1.0;
constexpr double kClipShortest = 0.1;
// Encoding the clip again gives up after this long, within the save's wait.
constexpr double kClipCutLimit = 10.0;
constexpr int kGrabThumbWidth = 96;
constexpr int kThumbLeastHeight = 8;
constexpr int kSearchRadiusMost = 12;
// A playing video has moved on since the screenshot by the time the player
// is asked: its frames this far back are compared, at most this many.
constexpr double kPlayingBack = 1.2;
constexpr int kPlayingBackMost = 36;
// How many times the frames found best look again for where the picture is.
constexpr int kPlaceLooks = 3;
constexpr int kCandidateSide = 320;
constexpr double kEqualScores = 0.0001;
constexpr double kPlayerFrameWins = 0.3;
// A mean grey difference above this is another picture, not a frame of the video.
constexpr double kNoMatchScore = 48.0;
// A frame shows on the screen only where it looks much more like the screen
// than a plain picture of the screen's mean grey does: a black, blank or
// grey box (a player not yet painting, a page still loading) is as near to
// a dark first frame as that frame is to plain grey, and proves no frame.
constexpr double kPlainShare = 0.5;
// A picture found inside a larger one that looks like another frame of the
// video is a part of that frame (the first frames' plain areas are found in
// any frame), not the video shown smaller.
constexpr double kLargerPicture = 1.5;
constexpr double kInsideShare = 0.9;
// The picture found in a window at this correlation or better may be the
// video; a place within this many pixels of the centred one is that one.
constexpr float kPlacedScore = 0.6f;
constexpr double kSamePlace = 2.0;
const QSize kReencodeFit(1920, 1080);
const QString kClipFailed = QStringLiteral("could not export the clip");

int elapsedMs(const QElapsedTimer& t) { return int(t.nsecsElapsed() / 1'000'000); }

// A picture as a grey thumbnail of `w` × `h` for comparing.
QImage greyThumb(const QImage& picture, int w, int h) {
  return picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_Grayscale8);
}

double meanDifference(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar* ra = a.constScanLine(y);
    const uchar* rb = b.constScanLine(y);
    for (int x = 0; x < a.width(); ++x) sum += std::abs(int(ra[x]) - int(rb[x]));
  }
  return sum / double(a.width() * a.height());
}

// How far `frame` is from a plain picture of `shown`'s mean grey (both grey thumbnails of one size).
double plainDifference(const QImage& frame, const QImage& shown) {
  double mean = 0;
  for (int y = 0; y < shown.height(); ++y) {
    const uchar* r = shown.constScanLine(y);
    for (int x = 0; x < shown.width(); ++x) mean += r[x];
  }
  mean /= double(shown.width() * shown.height());
  double sum = 0;
  for (int y = 0; y < frame.height(); ++y) {
    const uchar* r = frame.constScanLine(y);
    for (int x = 0; x < frame.width(); ++x) sum += std::abs(double(r[x]) - mean);
  }
  return sum / double(frame.width() * frame.height());
}

}  // namespace

std::shared_ptr<MediaGrab> MediaGrab::start(const MediaInfo& media, const std::optional<QImage>& screenshot) {
  std::shared_ptr<MediaGrab> grab(new MediaGrab(media));
  if (!media.file) return grab;
  grab->running_ = 2;
  // Each job holds the grab: a save that gave up waiting leaves them to end
  // on their own. The frame job starts the clip job once the moment is settled.
  std::thread([grab, screenshot] { grab->frameJob(screenshot); }).detach();
  return grab;
}

void MediaGrab::whenMoment(std::function<void(const MediaInfo&)> fn) {
  std::unique_lock<std::mutex> hold(lock_);
  if (!momentSettled_) {
    momentWaiters_.push_back(std::move(fn));
    return;
  }
  const MediaInfo media = held_.media;
  hold.unlock();
  fn(media);
}

bool MediaGrab::matchesScreen(const MediaInfo& media) {
  if (!media.fps || !(*media.fps > 0)) return false;
  if (media.playing == true) return true;
  return media.step && *media.step > 0.5 / *media.fps;
}

std::pair<qint64, qint64> MediaGrab::candidateRange(const MediaInfo& media, double fps, double step, qint64 m0) {
  const qint64 r = qint64(std::ceil(step * fps)) + 1;
  // A player's clock may also trail its picture (VLC's does by a few frames).
  if (media.playing == true)
    return {m0 - std::min<qint64>(kPlayingBackMost, qint64(std::ceil((kPlayingBack + step) * fps))),
            m0 + kSearchRadiusMost};
  return {m0 - std::min<qint64>(kSearchRadiusMost, r), m0 + std::min<qint64>(kSearchRadiusMost, r)};
}

MediaGrab& MediaGrab::wait(double seconds) {
  std::unique_lock<std::mutex> hold(lock_);
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
  if (!ended_.wait_for(hold, limit, [this] { return running_ == 0; })) held_.errors.append(QStringLiteral("timed out"));
  return *this;
}

MediaGrab::Result MediaGrab::result() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return held_;
}

void MediaGrab::jobEnded() {
  const std::lock_guard<std::mutex> hold(lock_);
  --running_;
  ended_.notify_all();
}

void MediaGrab::addError(const QString& error) {
  const std::lock_guard<std::mutex> hold(lock_);
  held_.errors.append(error);
}

void MediaGrab::frameJob(std::optional<QImage> screenshot) {
  QElapsedTimer started;
  started.start();
  MediaInfo media = result().media;
  const QString file = *media.file;
  if (matchesScreen(media)) {
    const double fps = *media.fps;
    const double formerStep = media.step.value_or(0);
    // What the player said, for the record of where the moment came from.
    const QString said = QStringLiteral("the player's timeline said ") + QString::asprintf("%.3f", media.time) +
                         (media.step ? QStringLiteral(" s, +-") + QString::asprintf("%.3f", formerStep) : QString()) +
                         QStringLiteral(" s") + (media.playing == true ? QStringLiteral(", while it played") : QString());
    int offBy = 0;
    std::optional<qint64> k;
    if (screenshot && !screenshot->isNull()) k = matchScreen(file, media, fps, formerStep, *screenshot, &offBy);
    if (k) {
      media.time = double(*k) / fps;
      media.frame = *k;
      media.step.reset();
      // Exact only when no other frame near it looks the same.
      if (offBy > 0) media.step = double(offBy) / fps;
      media.timeFrom = QStringLiteral("matched the frame on screen") +
                       (offBy > 0 ? QStringLiteral(" to +-%1 frames").arg(offBy) : QString()) + QStringLiteral(" (") +
                       said + QStringLiteral(")");
    } else if (media.playing == true) {
      // A playing video's time has moved on since the screenshot: the frame
      // it names is not the one that was seen, only near it.
      media.step = kPlayingBack + formerStep;
      media.timeFrom = QStringLiteral("approximate: no frame near the player's time looked like the screen (") + said +
                       QStringLiteral(")");
    }
  }
  std::vector<std::function<void(const MediaInfo&)>> waiters;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    held_.media = media;
    held_.refineMs = elapsedMs(started);
    momentSettled_ = true;
    waiters.swap(momentWaiters_);
  }
  for (const auto& fn : waiters) fn(media);
  // The clip is cut around the same moment as the frame.
  std::thread([grab = shared_from_this()] { grab->clipJob(); }).detach();
  // The middle of the frame: a time at a frame's very start may round to the one before.
  const double at = media.frame && media.fps && *media.fps > 0 ? (double(*media.frame) + 0.5) / *media.fps : media.time;
  QString error;
  std::optional<media::FrameReader::Frame> shown;
  if (std::unique_ptr<media::FrameReader> reader = media::FrameReader::open(file, &error)) shown = reader->frameAt(at);
  else if (error.isEmpty()) error = QStringLiteral("cannot open ") + file;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (shown && !shown->image.isNull()) {
      held_.frame = shown->image;
      held_.frameTime = shown->time;
    } else {
      held_.errors.append(QStringLiteral("frame: ") + (error.isEmpty() ? QStringLiteral("no frame at that time") : error));
    }
    held_.frameMs = elapsedMs(started);
  }
  jobEnded();
}

void MediaGrab::clipJob() {
  QElapsedTimer started;
  started.start();
  // The refined time when the frame job already has it, else the player's.
  const MediaInfo media = result().media;
  const auto [from, to] = clipWindow(media.time, media.duration);
  QString error;
  const std::optional<Exported> clip = exportClip(*media.file, from, to, &error);
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (clip) {
      held_.clip = ReplayClip{clip->data, clip->seconds, std::nullopt};
      held_.clipRange = std::make_pair(clip->start, clip->start + clip->seconds);
    } else {
      held_.errors.append(QStringLiteral("clip: ") + error);
    }
    held_.clipMs = elapsedMs(started);
  }
  jobEnded();
}

std::pair<double, double> MediaGrab::clipWindow(double time, std::optional<double> duration) {
  const double from = std::max(0.0, time - kClipBefore);
  double to = time + kClipAfter;
  if (duration && to >= *duration) to = *duration;
  if (to <= from + kClipShortest) to = from + kClipShortest;
  return {from, to};
}

std::optional<MediaGrab::Exported> MediaGrab::exportClip(const QString& file, double from, double to, QString* error) {
  const QString folder = AppDirs::dir(AppDirs::Kind::Caches) + QStringLiteral("/media");
  if (!QDir().mkpath(folder)) {
    if (error) *error = QStringLiteral("cannot make the folder ") + folder;
    return std::nullopt;
  }
  const QString out =
      folder + QStringLiteral("/clip-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4");
  // Every way out removes the file: the folder is normally empty.
  struct RemoveOnExit {
    QString path;
    ~RemoveOnExit() { QFile::remove(path); }
  } remove{out};
  auto readBack = [&]() -> std::optional<Exported> {
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    Exported e;
    e.start = from;
    e.data = f.readAll();
    if (e.data.isEmpty()) return std::nullopt;
    const std::optional<media::VideoInfo> info = media::probe(out);
    e.seconds = info && info->duration > 0 ? info->duration : to - from;
    return e;
  };
  // The few seconds are encoded again, picture from the frame on screen at
  // `from`: a copy would start between key frames and lean on an edit list
  // to hide the lead-in, which some players (GStreamer's among them) show
  // as a blank clip. The sound is copied where MP4 can carry it.
  if (media::cutPieces(file, {{from, to}}, out, kClipCutLimit).done)
    if (auto e = readBack()) return e;
  QFile::remove(out);
  if (std::unique_ptr<media::FrameReader> reader = media::FrameReader::open(file)) {
    const std::optional<media::VideoInfo> info = media::probe(file);
    const double fps = info && info->fps > 0 ? info->fps : 25.0;
    QSize size = reader->size().scaled(kReencodeFit, Qt::KeepAspectRatio).boundedTo(reader->size());
    size = QSize(std::max(2, size.width() & ~1), std::max(2, size.height() & ~1));
    media::EncodeSettings settings;
    settings.fps = int(std::lround(fps));
    settings.gop = std::max(1, settings.fps);
    settings.quality = 20;
    settings.realTime = false;
    if (std::unique_ptr<media::VideoWriter> writer = media::VideoWriter::create(out, size, settings)) {
      bool any = false;
      for (double t = from; t < to; t += 1.0 / fps) {
        const auto f = reader->frameAt(t, size);
        if (!f) break;
        any = writer->append(f->image, std::int64_t((t - from) * 1e6)) || any;
      }
      if (any && writer->finish(std::int64_t((to - from) * 1e6)))
        if (auto e = readBack()) {
          e->start = from;
          return e;
        }
    }
  }
  if (error) *error = kClipFailed;
  return std::nullopt;
}

std::optional<qint64> MediaGrab::matchScreen(const QString& file, const MediaInfo& media, double fps, double step,
                                             const QImage& screenshot, int* offBy) {
  std::unique_ptr<media::FrameReader> reader = media::FrameReader::open(file);
  if (!reader) return std::nullopt;
  const double dw = std::abs(double(reader->size().width()));
  const double dh = std::abs(double(reader->size().height()));
  if (!(dw > 0) || !(dh > 0) || screenshot.isNull()) return std::nullopt;
  const qint64 m0 = qint64(std::floor(fps * media.time + 0.001));
  auto [lo, hi] = candidateRange(media, fps, step, m0);
  const qint64 wantedLo = lo, wantedHi = hi;
  if (media.duration) hi = std::min(hi, std::max<qint64>(0, qint64(std::llround(fps * *media.duration)) - 1));
  lo = std::max<qint64>(lo, 0);
  const int th = std::max(kThumbLeastHeight, int(std::lround(dh * kGrabThumbWidth / dw)));

  // Each candidate frame, decoded once: its picture for finding where it
  // lies on the screen, its grey thumbnail for scoring.
  struct Candidate {
    qint64 k;
    QImage picture;
    QImage thumb;
  };
  std::vector<Candidate> frames;
  for (qint64 k = lo; k <= hi; ++k) {
    const auto frame = reader->frameAt((double(k) + 0.5) / fps, QSize(kCandidateSide, kCandidateSide));
    if (frame && !frame->image.isNull())
      frames.push_back({k, frame->image, greyThumb(frame->image, kGrabThumbWidth, th)});
  }
  if (frames.empty()) return std::nullopt;

  // Where the picture is: as large as fits, centred, as a player shows it
  // alone; or where a frame's content is found, since a player's window may
  // hold a title bar, menus and controls around it. A frame other than the
  // one shown may be found at a wrong place, so the best frame of each place
  // is looked for too, until no new place turns up; the place whose best
  // frame looks most like the screen is taken.
  struct Place {
    QRectF rect;
    QImage shown;                // the screen there, as a grey thumbnail
    std::vector<double> scores;  // one per candidate frame
    double lowest = std::numeric_limits<double>::max();
    std::size_t best = 0;  // the candidate that looks most like it; of those as good, the nearest the player's
  };
  std::vector<Place> places;
  const auto addPlace = [&](const QRectF& rect) {
    for (const Place& p : places)
      if (std::abs(rect.x() - p.rect.x()) <= kSamePlace && std::abs(rect.y() - p.rect.y()) <= kSamePlace &&
          std::abs(rect.width() - p.rect.width()) <= kSamePlace)
        return false;
    const QRect whole(QPoint(int(std::floor(rect.left())), int(std::floor(rect.top()))),
                      QPoint(int(std::ceil(rect.right())) - 1, int(std::ceil(rect.bottom())) - 1));
    const QImage shown = screenshot.copy(whole.intersected(screenshot.rect()));
    if (shown.isNull()) return false;
    const QImage thumb = greyThumb(shown, kGrabThumbWidth, th);
    Place p{rect, thumb, {}, std::numeric_limits<double>::max(), 0};
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const double score = meanDifference(frames[i].thumb, thumb);
      p.scores.push_back(score);
      if (score < p.lowest - kEqualScores ||
          (std::abs(score - p.lowest) < kEqualScores && std::abs(frames[i].k - m0) < std::abs(frames[p.best].k - m0))) {
        p.lowest = std::min(p.lowest, score);
        p.best = i;
      }
    }
    places.push_back(std::move(p));
    return true;
  };
  const double f = std::min(screenshot.height() / dh, screenshot.width() / dw);
  addPlace(QRectF((screenshot.width() - dw * f) / 2, (screenshot.height() - dh * f) / 2, dw * f, dh * f));
  const Compare::Picture screen = Compare::picture(screenshot);
  std::vector<bool> looked(frames.size(), false);
  const auto lookFor = [&](std::size_t i) {
    looked[i] = true;
    const std::optional<Compare::Match> found = Compare::find(Compare::picture(frames[i].picture), screen);
    return found && found->score >= kPlacedScore &&
           addPlace(QRectF(found->rect.x, found->rect.y, found->rect.width, found->rect.height));
  };
  const auto nearM0 = std::min_element(frames.begin(), frames.end(), [&](const Candidate& a, const Candidate& b) {
    return std::abs(a.k - m0) < std::abs(b.k - m0);
  });
  lookFor(std::size_t(nearM0 - frames.begin()));
  for (int round = 0; round < kPlaceLooks; ++round) {
    bool added = false;
    for (std::size_t p = 0; p < places.size(); ++p) {
      const std::size_t b = places[p].best;
      if (!looked[b] && lookFor(b)) added = true;
    }
    if (!added) break;
  }
  const Place& place = *std::min_element(places.begin(), places.end(),
                                         [](const Place& a, const Place& b) { return a.lowest < b.lowest; });
  const double bestScore = place.lowest;
  // A screen that looks like none of the frames matched nothing; nor does a
  // plain screen, however near a plain frame is to it.
  const auto looksLikeAFrame = [&](const Place& p) {
    return p.lowest <= kNoMatchScore && p.lowest < kPlainShare * plainDifference(frames[p.best].thumb, p.shown);
  };
  if (!looksLikeAFrame(place)) return std::nullopt;
  // Nor a part of a larger picture that shows another frame: which frame
  // that is, the candidates may not hold.
  const double area = place.rect.width() * place.rect.height();
  for (const Place& other : places) {
    const QRectF both = other.rect.intersected(place.rect);
    if (&other != &place && frames[other.best].k != frames[place.best].k &&
        other.rect.width() * other.rect.height() >= kLargerPicture * area &&
        both.width() * both.height() >= kInsideShare * area && looksLikeAFrame(other))
      return std::nullopt;
  }
  std::optional<double> m0Score;
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i].k == m0) m0Score = place.scores[i];
  const qint64 chosen = m0Score && *m0Score - bestScore < kPlayerFrameWins ? m0 : frames[place.best].k;
  // Frames that look as much like the screen as the chosen one: the match
  // is only as exact as the farthest of them.
  if (offBy) {
    *offBy = 0;
    for (std::size_t i = 0; i < frames.size(); ++i)
      if (place.scores[i] - bestScore < kPlayerFrameWins) *offBy = std::max(*offBy, int(std::abs(frames[i].k - chosen)));
    // The best of the candidates at the end of their range may only be the
    // nearest to a frame beyond it: it is not exact.
    const bool clipped = (chosen == hi && hi == wantedHi) || (chosen == lo && lo == wantedLo);
    if (clipped) *offBy = std::max(*offBy, 1);
  }
  return chosen;
}
