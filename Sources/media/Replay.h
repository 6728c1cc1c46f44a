#pragma once

#include "boardclient/APIResult.h"
#include "kesp/ContextExtras.h"
#include "media/SerialQueue.h"
#include "media/Video.h"
#include "platform/ScreenStreams.h"
#include "platform/MainQueue.h"
#include "platform/Subscription.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// A one-shot promise of a clip: resolved exactly once, with the clip or
// with the reason there is none. Callbacks run on the main thread.
class ClipFuture : public std::enable_shared_from_this<ClipFuture> {
 public:
  using Outcome = Result<ReplayClip>;

  // `fn` runs on the main queue exactly once, never inside this call: at
  // once when the future is resolved already, else when it is. Any thread.
  void get(std::function<void(const Outcome&)> fn);
  // Stores the outcome and calls the waiting callbacks in order. Any thread.
  void resolve(Outcome outcome);

 private:
  std::optional<Outcome> result_;                          // main thread
  std::vector<std::function<void(const Outcome&)>> waiters_;  // main thread
};

// The rolling screen recorder: the display under the pointer in 5-second
// H.264 segments, of which the last seconds are kept, so that a kesp can
// carry a clip of what just happened. Start, stop, following the pointer
// and the state reports belong to the main thread; frames, segments and
// clips to the recorder's own queue.
class Replay {
 public:
  // The one recorder of the process, recording into "replay" in the caches folder.
  static Replay& shared();
  explicit Replay(QString dir);
  ~Replay();
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  // Span of finished segments kept, and a segment's length, in seconds.
  double keepSeconds = 10.0;
  double segmentSeconds = 5.0;
  static constexpr int kMaxFps = 10;
  static constexpr int kLongSide = 960;
  static constexpr std::size_t kQueueDepth = 6;

  // The state report: running, and why not. Main thread; set once by the owner.
  std::function<void(bool on, const std::optional<QString>& reason)> onState;

  // Main thread.
  void start();
  void stop(const std::optional<QString>& reason = std::nullopt);
  bool running() const { return running_; }
  bool starting() const { return starting_; }
  QSize size() const { return size_; }
  // "d" and the recorded display's number; empty when not running.
  QString target() const { return target_; }
  // The clip of `seconds` ending at `end` (host clock, microseconds), or
  // now. Returns at once.
  std::shared_ptr<ClipFuture> grab(std::optional<std::int64_t> end, double seconds);
  // Looks for the display under the pointer now (the 2-second check).
  void refollow();

  // The output frame size for a display of `points` (long side 960, even sides).
  static QSize frameSize(QSizeF points);
  // Waits until the recorder queue has done what was posted (tests).
  void sync() { q_.sync(); }
  // The finished segments now (recorder queue; tests call after `sync`).
  std::vector<media::SegmentSpan> segments();
  QString dir() const { return dir_; }

 private:
  struct Segment {
    QString path;
    std::int64_t start = 0;
    std::int64_t end = 0;
  };

  void follow(bool on);
  std::optional<platform::DisplayId> wantedDisplay() const;
  void setUp(std::uint64_t epoch);
  void streamStopped(std::uint64_t epoch, const platform::CaptureError& why, bool bySystem);
  void log(const QString& line) const;

  // Recorder queue.
  void feed(const platform::ScreenFrame& frame);
  void openSegment(std::int64_t t);
  void finishSegment(std::int64_t t);
  void prune();
  void clearRecording();
  void makeClip(const std::shared_ptr<ClipFuture>& future, std::int64_t t, double seconds);

  const QString dir_;

  // Main thread.
  bool running_ = false;
  bool starting_ = false;
  std::unique_ptr<platform::ScreenStream> stream_;
  QString target_;
  std::optional<platform::TimerId> followTimer_;
  platform::Subscription activation_;
  QSize size_{960, 600};
  std::uint64_t epoch_ = 0;  // a stop makes older set-ups and stop notices stale

  // Recorder queue.
  QSize encodeSize_{960, 600};
  std::vector<Segment> done_;
  std::unique_ptr<media::VideoWriter> writer_;
  // The last segment's writer, finished: the next segment goes on with its
  // encoder rather than setting up one of its own.
  std::unique_ptr<media::VideoWriter> spare_;
  std::optional<Segment> current_;
  int frames_ = 0;
  QImage lastImage_;
  std::optional<std::int64_t> lastPTS_;
  int count_ = 0;

  media::SerialQueue q_;
};
