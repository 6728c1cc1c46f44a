/*
 * Keeps the last seconds of the screen on disk as short movie files and joins them into a clip on
 * request. The main thread starts and stops the capture stream and moves it between displays;
 * frames are posted to `q_`, where feed opens, fills and closes segments. grab closes the segment
 * in progress on that same queue and stitches there, so encoding, pruning and reading a segment do
 * not overlap. The epoch number ties a posted set-up or stop notice to the start it belongs to.
 * Clips come back through a ClipFuture, whose state lives on the main thread.
 */
#include "media/Replay.h"

#include "platform/Apps.h"
#include "platform/AppDirs.h"
#include "platform/Log.h"
#include "platform/Permissions.h"
#include "platform/Windows.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int64_t kMicros = 1000000;
constexpr std::int64_t kFrameTime = kMicros / Replay::kMaxFps;  // 1/10 s
// A clip end further than this from the last frame is no time of this
// recording: the clip then ends just after the last frame.
constexpr std::int64_t kClockSlack = 600 * kMicros;

// Display 3 gives "d3"; refollow compares these strings to see whether the display has changed.
QString keyOf(platform::DisplayId id) { return QStringLiteral("d") + QString::number(id); }

}  // namespace

// --- ClipFuture ---------------------------------------------------------------

void ClipFuture::get(std::function<void(const Outcome&)> fn) {
  // Keeps the future alive until the posted task has run, even when the caller drops its own
  // pointer first.
  auto self = shared_from_this();
  platform::onMain([self, fn = std::move(fn)]() mutable {
    if (self->result_) {
      fn(*self->result_);
    } else {
      self->waiters_.push_back(std::move(fn));
    }
  });
}

void ClipFuture::resolve(Outcome outcome) {
  auto self = shared_from_this();
  platform::onMain([self, outcome = std::move(outcome)] {
    if (self->result_) return;  // resolved once only
    self->result_ = outcome;
    // Taken out before the calls, so the callbacks and what they captured are freed when this task
    // ends.
    auto waiting = std::exchange(self->waiters_, {});
    for (auto& fn : waiting) fn(*self->result_);
  });
}

// --- Replay -------------------------------------------------------------------

Replay& Replay::shared() {
  // Never destroyed: its queue may still be at work while the process ends.
  static Replay* one = new Replay(QDir(AppDirs::dir(AppDirs::Kind::Caches)).filePath(QStringLiteral("replay")));
  return *one;
}

Replay::Replay(QString dir) : dir_(std::move(dir)) {}

// Following ends first, then the stream, then the queued work. `q_` is declared last and so
// destroyed first: its thread is joined while the members its tasks use still exist.
Replay::~Replay() {
  follow(false);
  if (stream_) stream_->stop();
  stream_.reset();
  q_.sync();
}

void Replay::log(const QString& line) const {
  err(line);
  platform::systemLog(line);
}

// Scales the longer side to 960 and rounds half of each side, so that doubling gives even numbers:
// 1512 × 982 has s = 0.6349, the height 623.5 halves to 311.7, rounds to 312 and becomes 624.
QSize Replay::frameSize(QSizeF points) {
  const double longest = std::max(points.width(), points.height());
  if (longest <= 0) return QSize(kLongSide, 600);
  const double s = kLongSide / longest;
  return QSize(2 * int(std::round(s * points.width() / 2)), 2 * int(std::round(s * points.height() / 2)));
}

std::optional<platform::DisplayId> Replay::wantedDisplay() const {
  const auto displays = platform::Windows::shared().displays();
  if (displays.empty()) return std::nullopt;
  const QPointF at = platform::Windows::shared().pointer();
  for (const auto& d : displays) {
    if (d.frame.contains(at)) return d.id;
  }
  // The pointer lies on no listed display, so the first one is taken.
  return displays.front().id;
}

void Replay::start() {
  if (running_ || starting_) return;
  if (!platform::screenRecordingGranted()) {
    if (onState) onState(false, QStringLiteral("needs Screen capture"));
    return;
  }
  starting_ = true;
  // Clears the folder on the queue, ahead of any frame of the new recording; openSegment creates
  // it again.
  q_.post([this] { QDir(dir_).removeRecursively(); });
  // `starting_` alone would not do: after start, stop, start it is true again, and only the older
  // number makes the first set-up drop out.
  const std::uint64_t epoch = epoch_;
  platform::onMain([this, epoch] { setUp(epoch); });
}

void Replay::setUp(std::uint64_t epoch) {
  // A stop while the set-up waited wins: the start is dropped unreported.
  if (epoch != epoch_ || !starting_) return;
  auto fail = [this](const QString& reason) {
    starting_ = false;
    log(QStringLiteral("ostrevin: Replay failed to start: ") + reason);
    if (onState) onState(false, reason);
  };
  const auto displays = platform::Windows::shared().displays();
  const auto id = wantedDisplay();
  if (!id) return fail(QStringLiteral("no display to record"));
  QSizeF points;
  for (const auto& d : displays) {
    if (d.id == *id) points = d.frame.size();
  }
  size_ = frameSize(points);
  const QSize size = size_;
  // Handed over as a copy because `size_` belongs to the main thread. It is posted before the
  // stream starts, so it is in place when the first frame is fed.
  q_.post([this, size] { encodeSize_ = size; });

  platform::CaptureError error;
  platform::ScreenStreams::Options options;
  options.display = *id;
  options.maxFps = kMaxFps;
  // At 10 frames a second the limit of 6 waiting items is about 0.6 s; while a longer clip is
  // being stitched, further frames are lost.
  auto frames = [this](platform::ScreenFrame frame) {
    // The queue holds a few frames; when the encoder falls behind, frames
    // are dropped rather than waited for.
    q_.postBounded([this, frame = std::move(frame)] { feed(frame); }, kQueueDepth);
  };
  auto stopped = [this, epoch](platform::CaptureError why, bool bySystem) {
    log(QStringLiteral("ostrevin: Replay stopped: ") + why.details);
    platform::onMain([this, epoch, why, bySystem] { streamStopped(epoch, why, bySystem); });
  };
  stream_ = platform::ScreenStreams::shared().start(options, frames, stopped, &error);
  if (!stream_) return fail(error.message.isEmpty() ? QStringLiteral("no display to record") : error.message);
  target_ = keyOf(*id);
  running_ = true;
  starting_ = false;
  follow(true);
  log(QStringLiteral("ostrevin: Replay on (%1x%2)").arg(size_.width()).arg(size_.height()));
  // Reported last, so the callback finds running(), target() and size() already set.
  if (onState) onState(true, std::nullopt);
}

void Replay::streamStopped(std::uint64_t epoch, const platform::CaptureError& why, bool bySystem) {
  if (epoch != epoch_ || !stream_) return;  // not the current stream
  stop(bySystem ? QStringLiteral("system") : QStringLiteral("stopped: ") + why.message);
}

void Replay::stop(const std::optional<QString>& reason) {
  follow(false);
  // Raised before the stream is stopped, so a stop notice this sets off carries the older number
  // and is ignored by streamStopped.
  ++epoch_;
  starting_ = false;
  auto stream = std::move(stream_);
  running_ = false;
  target_.clear();
  // The stream's thread ends here, so no frame arrives after the clean-up.
  if (stream) stream->stop();
  // Frames still waiting are encoded first, then thrown away here with everything else.
  q_.post([this] {
    clearRecording();
    QDir(dir_).removeRecursively();
  });
  if (onState) onState(false, reason);
}

// Cancels what is there before adding anything, so repeated calls leave one timer and one
// subscription at most.
void Replay::follow(bool on) {
  if (followTimer_) platform::Scheduler::shared().cancel(*followTimer_);
  followTimer_.reset();
  activation_.reset();
  if (!on) return;
  // A delayed check that fires after a stop does no harm, because refollow looks at `running_`
  // first.
  activation_ = platform::Apps::shared().onActivate([this](const platform::RunningApp&) {
    platform::Scheduler::shared().after(platform::Millis(300), [this] { refollow(); });
  });
  followTimer_ = platform::Scheduler::shared().every(platform::Millis(2000), [this] { refollow(); });
}

// `encodeSize_` stays as it was at the start; the writer fits pictures of another shape into that
// frame. `target_` changes only on success, so a failed switch is tried again at the next check.
void Replay::refollow() {
  if (!running_ || !stream_) return;
  const auto id = wantedDisplay();
  if (!id || keyOf(*id) == target_) return;
  if (stream_->switchDisplay(*id)) {
    target_ = keyOf(*id);
  } else {
    log(QStringLiteral("ostrevin: Replay filter update failed: the display ") + QString::number(*id) +
        QStringLiteral(" cannot be recorded"));
  }
}

// --- The recorder queue ---------------------------------------------------------

void Replay::feed(const platform::ScreenFrame& frame) {
  if (frame.image.isNull()) return;
  const std::int64_t t = frame.time;
  // The frame at `t` ends one segment and begins the next, so no gap is left: with a start at 0, a
  // frame at 5.0 s closes 0–5 and opens the next at 5.0.
  if (current_ && t - current_->start >= std::int64_t(segmentSeconds * kMicros)) finishSegment(t);
  // If opening fails, `writer_` stays null and the next frame tries again.
  if (!writer_) openSegment(t);
  if (!writer_ || !current_) return;
  if (writer_->append(frame.image, t - current_->start)) {
    ++frames_;
    lastImage_ = frame.image;
    lastPTS_ = t;
  }
}

void Replay::openSegment(std::int64_t t) {
  QDir().mkpath(dir_);
  // Not reset by a stop, so a name is not used twice within the process; the process id keeps runs
  // apart.
  ++count_;
  const QString path = QDir(dir_).filePath(QStringLiteral("seg-%1-%2.mp4").arg(QCoreApplication::applicationPid()).arg(count_));
  QFile::remove(path);
  QString error;
  if (spare_ && spare_->size() == encodeSize_ && spare_->restart(path)) {
    writer_ = std::move(spare_);
    frames_ = 0;
    current_ = Segment{path, t, t};
    return;
  }
  spare_.reset();
  media::EncodeSettings settings;
  settings.fps = kMaxFps;
  // One key frame a second at 10 frames a second, which bounds how far stitch must go back before
  // a clip's start.
  settings.gop = 10;
  settings.bitRate = 1'500'000;
  // A rolling recorder runs all the time: the encoder's time it saves is worth
  // the little sharpness its few seconds of clip give up.
  settings.fastEntropy = true;
  writer_ = media::VideoWriter::create(path, encodeSize_, settings, &error);
  if (!writer_) {
    log(QStringLiteral("ostrevin: Replay writer: ") + error);
    QFile::remove(path);
    return;
  }
  frames_ = 0;
  current_ = Segment{path, t, t};
}

void Replay::finishSegment(std::int64_t t) {
  if (!writer_ || !current_) return;
  Segment seg = *current_;
  // Both members are emptied before anything can fail, so the next frame opens a new segment
  // whatever happens here.
  auto writer = std::move(writer_);
  current_.reset();
  if (frames_ < 1) {
    writer.reset();
    QFile::remove(seg.path);
    return;
  }
  // A segment must end after its last frame: with that frame at 4.9 s and `t` no later, the end
  // becomes 5.0 s.
  seg.end = lastPTS_ && t <= *lastPTS_ ? *lastPTS_ + kFrameTime : t;
  QString error;
  if (writer->finish(seg.end - seg.start, &error)) {
    spare_ = std::move(writer);
    done_.push_back(seg);
    // prune and stitch both rely on the list being ordered by start.
    std::stable_sort(done_.begin(), done_.end(), [](const Segment& a, const Segment& b) { return a.start < b.start; });
  } else {
    log(QStringLiteral("ostrevin: Replay segment failed: ") + error);
    QFile::remove(seg.path);
  }
  prune();
}

void Replay::prune() {
  // The oldest goes only if the rest still spans `keepSeconds`: with 0–5, 5–10 and 10–15, 15 − 5 =
  // 10 drops the first; the remaining two span only 5 without their first, so both stay.
  while (done_.size() >= 2 && double(done_.back().end - done_[1].start) / kMicros >= keepSeconds) {
    QFile::remove(done_.front().path);
    done_.erase(done_.begin());
  }
}

void Replay::clearRecording() {
  if (writer_ && current_) {
    writer_.reset();
    QFile::remove(current_->path);
  }
  writer_.reset();
  spare_.reset();
  current_.reset();
  lastImage_ = QImage();
  done_.clear();
}

std::vector<media::SegmentSpan> Replay::segments() {
  std::vector<media::SegmentSpan> out;
  for (const Segment& s : done_) out.push_back({s.path, s.start, s.end});
  return out;
}

std::shared_ptr<ClipFuture> Replay::grab(std::optional<std::int64_t> end, double seconds) {
  auto future = std::make_shared<ClipFuture>();
  // Read at the call, so time spent waiting in the queue does not move the clip's end.
  const std::int64_t now = platform::hostClockMicros();
  q_.post([this, future, end, now, seconds] {
    if (!writer_ && done_.empty()) {
      future->resolve(APIError{QStringLiteral("nothing recorded yet: give it a few seconds")});
      return;
    }
    std::int64_t t = end.value_or(now);
    if (!end && lastPTS_ && (t < *lastPTS_ || t - *lastPTS_ > kClockSlack)) t = *lastPTS_ + kFrameTime;
    finishSegment(t);
    // The segments are finished synchronously here, so the list is complete;
    // the stitch runs on this queue too, so that pruning cannot take a file
    // away while it is being read.
    makeClip(future, t, seconds);
  });
  return future;
}

void Replay::makeClip(const std::shared_ptr<ClipFuture>& future, std::int64_t t, double seconds) {
  std::optional<QImage> last;
  if (!lastImage_.isNull())
    last = lastImage_.scaled(encodeSize_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // The length is rounded to 1/600 s: 2.5 s is 1500 units, or 2500000 µs.
  const std::int64_t from = t - std::int64_t(std::llround(seconds * 600)) * kMicros / 600;
  const QString out =
      QDir(dir_).filePath(QStringLiteral("clip-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                          QStringLiteral(".mp4"));
  auto fail = [&](const QString& why) {
    QFile::remove(out);
    future->resolve(APIError{QStringLiteral("clip failed: ") + why});
  };
  QDir().mkpath(dir_);
  QString error;
  if (!media::stitch(segments(), from, t, out, &error)) return fail(error);
  QFile f(out);
  if (!f.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read the clip"));
  ReplayClip clip;
  clip.data = f.readAll();
  f.close();
  // The length is measured from the file, since the clip is shorter than asked when less was
  // recorded.
  const auto info = media::probe(out);
  QFile::remove(out);
  if (!info || info->duration <= 0) return fail(QStringLiteral("cannot read the clip's length"));
  clip.seconds = info->duration;
  clip.lastFrame = last;
  future->resolve(std::move(clip));
}
