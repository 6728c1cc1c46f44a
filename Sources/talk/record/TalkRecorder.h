#pragma once

// The talk recorder: the one object that records a talk. It captures the
// display under the pointer into "screen.mov" with a grey sample of every
// written frame, the microphone into "voice.m4a" (feeding an optional live
// transcriber and the level meter), the ink strokes drawn while the draw
// modifier is held, the things pointed at and the stretches of work in the
// application beneath. Its stop writes the records beside the movie and
// hands the talk folder to the talk job.
//
// Threads: the lifecycle, picks, strokes and application use belong to the
// main thread; the movie writer, the grey samples and the voice file to the
// writer queue `q`; the microphone's set-up and stop to the voice queue.
// The first frame's time is the one value read across threads (`v0Lock`).

#include "kesp/Picked.h"
#include "media/SerialQueue.h"
#include "platform/MainQueue.h"
#include "platform/Subscription.h"
#include "talk/record/ScreenWatch.h"
#include "talk/TalkJob.h"
#include "talk/TalkRecords.h"
#include "talk/TalkResult.h"

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class Snap;
class TalkOverlay;
namespace media {
class AudioWriter;
class VideoWriter;
}  // namespace media
namespace platform {
class ScreenStream;
class VoiceStream;
struct ScreenFrame;
struct VoiceBuffer;
}  // namespace platform

// The live transcriber as the recorder sees it: it is given every
// microphone buffer while the talk records, and its words when a kept talk
// stops. Made by whoever provides speech recognition (`TalkRecorder::listen`).
class TalkListener {
 public:
  virtual ~TalkListener() = default;
  // Called on the writer queue for every buffer, in capture order: one
  // channel of float samples at `rate`; `talkTime` is the talk time of the
  // buffer's first sample (0 before the first frame), `hostTime` its
  // host-clock time in seconds.
  virtual void append(const std::vector<float>& mono, int rate, double talkTime, double hostTime) = 0;
  // The words heard, counted from the voice file's first sample. Called once
  // when a kept talk stops; it may take a while.
  virtual std::vector<TalkWord> finish() = 0;
  // After `finish`: whether its words are this computer's engine's over the
  // whole voice, so a pass over the voice file would only hear them again.
  virtual bool heardAll() const { return false; }
  // After `finish`: the seconds of voice up to which its words are complete
  // (its finished utterances end there); what follows was not heard.
  virtual double heardTo() const { return 0; }
  // The talk was dropped or did not start.
  virtual void cancel() = 0;

  // Set by the recorder before the first buffer: the words worth listening
  // for, and where the latest heard text goes (any thread).
  QStringList hints;
  std::function<void(const QString&)> heard;
};

class TalkRecorder {
 public:
  // The user-facing sentences of a recording.
  static const QString kNeedsScreenRecording;
  static const QString kNoMicrophone;
  static const QString kDidNotStart;
  static const QString kNoFrames;
  static const QString kNoDisplay;
  static const QString kCannotRecordVideo;

  // The automatic stop, the longest side of the movie, its frame rate and bit rate.
  static constexpr double kTimeLimit = 600.0;
  static constexpr int kLongSide = 1920;
  static constexpr int kFps = 15;
  static constexpr int kBitRate = 1'600'000;
  static constexpr std::size_t kQueueDepth = 6;
  static constexpr int kVoiceBitRate = 64'000;
  static constexpr int kVoiceFrames = 4096;
  static constexpr platform::Millis kTickInterval{8};
  static constexpr platform::Millis kHearInterval{100};

  // The one recorder of the process, recording into "talks" in the
  // application's data folder.
  static TalkRecorder& shared();
  // A recorder that keeps its talks in `talksDir` (tests).
  explicit TalkRecorder(QString talksDir);
  ~TalkRecorder();
  TalkRecorder(const TalkRecorder&) = delete;
  TalkRecorder& operator=(const TalkRecorder&) = delete;

  // --- Lifecycle (main thread) ---
  using Message = std::function<void(const QString& sentence, bool failed)>;
  // Starts a recording about `snap`; returns at once. The outcome arrives
  // through the callbacks and the state. Does nothing while one runs.
  void start(std::shared_ptr<Snap> snap, std::function<void(double)> tick, std::function<void()> autoStop,
             Message message);
  // Stops the recording. `done` gets the finished talk on the main thread,
  // after the talk job ran, or nothing (nothing was recording, the talk was
  // discarded, or no frame was recorded).
  void stop(bool discard, std::function<void(std::optional<TalkResult>)> done = {});
  // Gives the running recording's time, automatic stop and messages to
  // other receivers (the note panel that takes the recording over).
  void reroute(std::function<void(double)> tick, std::function<void()> autoStop, Message message);
  bool recording() const { return recording_; }
  bool starting() const { return starting_; }
  // The talk time now: seconds since the first written frame, 0 before it.
  double talkTime() const;
  // The words handed to speech recognition.
  QStringList hints() const;
  // The talk folder of the current or last recording.
  std::optional<QString> dir() const { return dir_; }
  QRectF displayFrame() const { return displayFrame_; }

  // Prepares for a recording that may follow: an ink panel shown (empty)
  // over the display under the pointer, which a start there takes over.
  // With a delay, the panel goes again after it unless a start took it.
  void prewarm(std::optional<double> autoCoolDown = std::nullopt);
  // Drops a prepared panel; nothing while a recording starts or runs. The
  // panel is kept hidden for the next prewarm.
  void coolDown();
  // Makes, ahead of any Control press, the hidden panel a prewarm shows.
  void prepareSpare();
  // The ink panel of the running recording, or the prepared one.
  TalkOverlay* overlay() const { return overlay_.get(); }
  TalkOverlay* warmOverlay() const { return warm_.get(); }

  // --- Callbacks (main thread) ---
  std::function<void(float level, const QString& text)> onHear;
  std::function<void(const std::vector<QPointF>&)> onCarry;
  // Makes the live transcriber of a talk; unset or returning null: none.
  std::function<std::unique_ptr<TalkListener>()> listen;
  // What the talk job asks of the rest of the application.
  TalkJob::Services jobServices;

  // --- Picks and application use (main thread) ---
  void addPick(const Picked& picked, std::optional<double> at = std::nullopt);
  std::optional<QPointF> lastPickPoint() const;
  void setUsingApp(bool on);
  void closeAppUse(double t);
  static bool mouseButtonDown();

  // --- Ink (main thread) ---
  void carryStroke(const std::vector<QPointF>& points);
  void undoStroke();
  void endStroke(double t);
  void beginPointerGesture();
  void endPointerGesture();

  // The records gathered so far (main thread).
  const std::vector<TalkPick>& picks() const { return picks_; }
  const std::vector<TalkStroke>& strokes() const { return strokes_; }
  const std::vector<TalkAppUse>& appUse() const { return appUse_; }
  const std::vector<TalkChange>& changes() const { return changes_; }
  void addChange(TalkChange change);
  // A report of the screen watch: recorded with the talk time unless the
  // talk already has its 80 changes or said the same within 3 s.
  void screenChanged(const QString& kind, const QString& what, const std::optional<QRectF>& rect);
  static constexpr std::size_t kMaxChanges = 80;
  static constexpr double kRepeatChange = 3.0;
  // Whether a change saying `what` at talk time `t` joins `changes`.
  static bool takesChange(const std::vector<TalkChange>& changes, const QString& what, double t);

  // The level meter's value for a buffer's samples: 0 at −50 dB and below,
  // 1 at −10 dB and above.
  static float levelOf(const float* samples, std::size_t count);
  // The movie's pixel size for an area of `points` at `scale` pixels a point.
  static QSize outputSize(QSizeF points, double scale);
  // A frame's 96 × 54 full-range grey sample.
  static QByteArray grey(const QImage& image);
  // The video to record instead of the whole display: the pointed media, the
  // window of a desktop video player, or the board window's own player under
  // `mouse`, when large enough and not nearly the whole display.
  static std::optional<QRectF> videoFocusRect(const Snap* snap, const QRectF& displayBounds, QPointF mouse);

  // Waits until the writer and voice queues have done what was posted (tests).
  void sync();
  // Frames of the current or last talk that the writer could not take.
  int droppedFrames() const { return dropped_.load(); }

 private:
  void begin();
  void failStart(const QString& why, std::int64_t t0, QStringList steps);
  void finishStop(bool discard, std::function<void(std::optional<TalkResult>)> done);
  void tick();
  void runAfterStart();
  void startInk();
  void inkStep(double c);
  void tearDownUI();
  void logStart(const QString& message, std::int64_t began, bool frames);
  void hear();
  void takeCarry();
  void dropCarry();
  void showStartingPicks();
  void flashPick(const TalkPick& pick, bool stored);

  // Writer queue.
  bool openWriter(const QString& path, QSize size, QString* error);
  void feed(const platform::ScreenFrame& frame);
  void writeVoice(const platform::VoiceBuffer& buffer);

  // Voice queue.
  using ListenerFactory = std::function<std::unique_ptr<TalkListener>()>;
  void startVoice(const QStringList& hints, const QString& into, std::int64_t began, const ListenerFactory& makeLive);
  void stopVoice(bool keep);

  const QString talksDir_;

  // Main thread.
  bool recording_ = false;
  bool starting_ = false;
  bool autoStopped_ = false;
  std::function<void(double)> onTick_ = [](double) {};
  std::function<void()> onAutoStop_ = [] {};
  Message onMessage_ = [](const QString&, bool) {};
  std::vector<std::function<void()>> afterStart_;  // stops asked for while starting
  QRectF displayFrame_;
  std::optional<QString> dir_;
  bool micOK_ = false;
  std::shared_ptr<Snap> snap_;
  std::optional<platform::TimerId> ticker_;
  std::unique_ptr<platform::ScreenStream> stream_;
  std::uint64_t epoch_ = 0;  // a stop makes older stream notices stale
  float level_ = 0;
  QString heardText_;
  std::optional<platform::Millis> hearAt_;
  std::vector<TalkPick> picks_;
  std::vector<TalkStroke> strokes_;
  std::optional<TalkStroke> current_;
  std::vector<TalkAppUse> appUse_;
  std::optional<double> usingSince_;
  bool usingApp_ = false;
  std::vector<TalkChange> changes_;
  std::vector<QPointF> carry_;
  bool carryDone_ = false;
  std::optional<platform::TimerId> carryTimer_;
  std::vector<platform::Subscription> pointerMonitors_;
  std::vector<platform::Subscription> carryMonitors_;
  std::vector<platform::Subscription> scrollMonitors_;
  std::unique_ptr<TalkOverlay> overlay_;
  ScreenWatch watch_;
  std::unique_ptr<TalkOverlay> warm_;
  // A panel made before and hidden, never drawn on: showing it is all a
  // prewarm then costs.
  std::unique_ptr<TalkOverlay> spare_;
  std::optional<platform::TimerId> warmCooldown_;

  // Pointer samples from the pointer monitor to the tick.
  struct InkSample {
    QPointF p;
    std::int64_t at = 0;  // host clock, microseconds
  };
  std::mutex inkLock_;
  std::vector<InkSample> inkBuf_;
  bool boxDragging_ = false;
  bool suppressInkUntilModRelease_ = false;
  bool motionHeard_ = false;  // the pointer's motion came as events while the modifier is held
  // Where the pointer was when the tick first found the draw modifier held
  // with no motion heard (main thread).
  std::optional<QPointF> heldAt_;
  std::mutex carryLock_;
  std::vector<QPointF> carryBuf_;
  bool carryStop_ = false;

  // Writer queue.
  std::unique_ptr<media::VideoWriter> writer_;
  std::optional<QRect> crop_;  // the video focus in the frames' pixels
  std::optional<std::int64_t> v0_;
  std::optional<std::int64_t> lastPTS_;
  ScreenGreys greys_;
  std::shared_ptr<media::AudioWriter> audioFile_;
  std::optional<std::int64_t> a0_;
  std::shared_ptr<TalkListener> feedLive_;

  // Read across threads.
  std::atomic<int> dropped_{0};
  mutable std::mutex v0Lock_;
  std::optional<std::int64_t> v0Atomic_;

  // Voice queue.
  std::unique_ptr<platform::VoiceStream> voice_;
  std::shared_ptr<TalkListener> live_;
  std::shared_ptr<TalkListener> stoppedLive_;
  QString voiceSteps_;

  // Last: the queues stop (and finish their work) before the state above goes.
  media::SerialQueue audioQ_;
  media::SerialQueue q_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
