#include "talk/record/TalkRecorder.h"

#include "kesp/Context.h"
#include "media/Video.h"
#include "media/Voice.h"
#include "platform/AppDirs.h"
#include "platform/BoardLogFile.h"
#include "platform/Log.h"
#include "platform/Microphones.h"
#include "platform/Permissions.h"
#include "platform/ScreenStreams.h"
#include "platform/Windows.h"
#include "talk/TalkRecordsFile.h"
#include "talk/record/TalkOverlay.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

// The texts TalkRecorder.h names, made once at start rather than in every file that includes it.
const QString TalkRecorder::kNeedsScreenRecording =
    QStringLiteral("Recording needs Screen capture: turn it on for ostrevin, then Restart ostrevin");
const QString TalkRecorder::kNoMicrophone =
    QStringLiteral("Recording without your voice: ostrevin has no Microphone access");
const QString TalkRecorder::kDidNotStart = QStringLiteral("Recording did not start: ");
const QString TalkRecorder::kNoFrames = QStringLiteral("Recording not kept: no frames were recorded");
const QString TalkRecorder::kNoDisplay = QStringLiteral("no display to record");
const QString TalkRecorder::kCannotRecordVideo = QStringLiteral("cannot record video");

namespace {

std::int64_t msSince(std::int64_t micros) { return (platform::hostClockMicros() - micros) / 1000; }

// A talk's folder is named by the local time its start began; a second talk
// within the same second gets a number after the name instead of sharing it.
std::optional<QString> makeTalkFolder(const QString& talks) {
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
  QString path = talks + QLatin1Char('/') + stamp;
  for (int n = 2; QFileInfo::exists(path) && n < 100; ++n) path = talks + QLatin1Char('/') + stamp + QLatin1Char('-') + QString::number(n);
  if (QFileInfo::exists(path) || !QDir().mkpath(path)) return std::nullopt;
  return path;
}

// Removes a talk folder the recorder made; only a folder inside the talks folder.
void removeTalkDir(const QString& talks, const QString& dir) {
  const QString base = QFileInfo(talks).canonicalFilePath();
  const QString canonical = QFileInfo(dir).canonicalFilePath();
  if (base.isEmpty() || canonical.isEmpty() || !canonical.startsWith(base + QLatin1Char('/'))) return;
  QDir(canonical).removeRecursively();
}

// The ink panel is a window: a program without widgets records without one.
bool canShowInk() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// The display under the pointer, else the first one.
std::optional<platform::DisplayInfo> recordedDisplay() {
  const std::vector<platform::DisplayInfo> displays = platform::Windows::shared().displays();
  const QPointF mouse = platform::Windows::shared().pointer();
  for (const platform::DisplayInfo& d : displays) {
    if (d.frame.contains(mouse)) return d;
  }
  if (!displays.empty()) return displays.front();
  return std::nullopt;
}

}  // namespace

TalkRecorder& TalkRecorder::shared() {
  // Never destroyed: its queues may still be busy while statics go at exit.
  static auto* recorder = new TalkRecorder(AppDirs::dir(AppDirs::Kind::ApplicationSupport) + QStringLiteral("/talks"));
  return *recorder;
}

TalkRecorder::TalkRecorder(QString talksDir) : talksDir_(std::move(talksDir)) {}

TalkRecorder::~TalkRecorder() {
  alive_.reset();
  if (ticker_) platform::Scheduler::shared().cancel(*ticker_);
  if (warmCooldown_) platform::Scheduler::shared().cancel(*warmCooldown_);
  overlay_.reset();
  warm_.reset();
  spare_.reset();
  if (carryTimer_) platform::Scheduler::shared().cancel(*carryTimer_);
  if (stream_) stream_->stop();
  audioQ_.post([this] {
    if (voice_) voice_->stop();
    voice_.reset();
    if (live_) live_->cancel();
    if (stoppedLive_) stoppedLive_->cancel();
  });
  audioQ_.sync();
}

double TalkRecorder::talkTime() const {
  std::lock_guard lock(v0Lock_);
  if (!v0Atomic_) return 0;
  return std::max(0.0, double(platform::hostClockMicros() - *v0Atomic_) / 1e6);
}

QStringList TalkRecorder::hints() const {
  QStringList all;
  if (snap_) {
    all << snap_->appName << snap_->title;
  }
  for (const TalkPick& pick : picks_) {
    if (!pick.label) continue;
    const qsizetype quote = pick.label->indexOf(QLatin1Char('\''));
    if (quote < 0) continue;
    QString word = pick.label->mid(quote + 1);
    while (word.startsWith(QLatin1Char('\''))) word.remove(0, 1);
    while (word.endsWith(QLatin1Char('\''))) word.chop(1);
    all << word;
  }
  std::set<QString> kept;
  for (const QString& s : all) {
    if (!s.isEmpty() && s.size() < 60) kept.insert(s);
  }
  return QStringList(kept.begin(), kept.end());
}

void TalkRecorder::prewarm(std::optional<double> autoCoolDown) {
  if (recording_ || starting_ || !platform::screenRecordingGranted() || !canShowInk()) return;
  if (warmCooldown_) platform::Scheduler::shared().cancel(*warmCooldown_);
  warmCooldown_.reset();
  if (!warm_) {
    const std::optional<platform::DisplayInfo> display = recordedDisplay();
    if (!display) return;
    // The kept panel only needs showing; making one costs a native window
    // and a screen-sized backing store, which a Control press must not wait
    // for.
    if (spare_ && spare_->screenFrame() == display->frame) {
      warm_ = std::move(spare_);
    } else {
      spare_.reset();
      warm_ = std::make_unique<TalkOverlay>(*display);
    }
    warm_->orderFront();
  }
  if (!autoCoolDown) return;
  std::weak_ptr<bool> alive = alive_;
  warmCooldown_ = platform::Scheduler::shared().after(platform::Millis(std::llround(*autoCoolDown * 1000)), [this, alive] {
    if (alive.expired()) return;
    warmCooldown_.reset();
    coolDown();
  });
}

void TalkRecorder::coolDown() {
  if (warmCooldown_) platform::Scheduler::shared().cancel(*warmCooldown_);
  warmCooldown_.reset();
  if (recording_ || starting_) return;
  // Hidden and kept, never drawn on: the next prewarm shows it again.
  if (warm_) {
    warm_->hide();
    spare_ = std::move(warm_);
  }
}

void TalkRecorder::prepareSpare() {
  if (recording_ || starting_ || warm_ || spare_ || !platform::screenRecordingGranted() || !canShowInk()) return;
  const std::optional<platform::DisplayInfo> display = recordedDisplay();
  if (!display) return;
  spare_ = std::make_unique<TalkOverlay>(*display);
  // Shown once while empty (so nothing appears) to make its window and its
  // memory, then hidden until a Control press shows it.
  spare_->orderFront();
  spare_->hide();
}

void TalkRecorder::sync() {
  audioQ_.sync();
  q_.sync();
}

void TalkRecorder::reroute(std::function<void(double)> tick, std::function<void()> autoStop, Message message) {
  onTick_ = tick ? std::move(tick) : [](double) {};
  onAutoStop_ = autoStop ? std::move(autoStop) : [] {};
  onMessage_ = message ? std::move(message) : [](const QString&, bool) {};
}

// --- Starting -----------------------------------------------------------------

void TalkRecorder::start(std::shared_ptr<Snap> snap, std::function<void(double)> tick, std::function<void()> autoStop,
                         Message message) {
  if (recording_ || starting_) return;
  onTick_ = tick ? std::move(tick) : [](double) {};
  onAutoStop_ = autoStop ? std::move(autoStop) : [] {};
  onMessage_ = message ? std::move(message) : [](const QString&, bool) {};
  autoStopped_ = false;
  picks_.clear();
  changes_.clear();
  heardText_.clear();
  level_ = 0;
  {
    std::lock_guard lock(inkLock_);
    boxDragging_ = false;
    suppressInkUntilModRelease_ = false;
    inkBuf_.clear();
  }
  if (!platform::screenRecordingGranted()) {
    onMessage_(kNeedsScreenRecording, true);
    return;
  }
  starting_ = true;
  snap_ = std::move(snap);
  // Nothing to prompt for here: the microphone is there when the sound
  // server names a source.
  micOK_ = platform::Microphones::shared().inputFormat().has_value();
  if (!micOK_) {
    onMessage_(kNoMicrophone, false);
    if (onHear) onHear(0, QString());
  }
  std::weak_ptr<bool> alive = alive_;
  platform::onMain([this, alive] {
    if (!alive.expired()) begin();
  });
}

void TalkRecorder::begin() {
  const std::int64_t t0 = platform::hostClockMicros();
  std::int64_t last = t0;
  QStringList steps;
  const auto step = [&](const QString& name) {
    const std::int64_t now = platform::hostClockMicros();
    steps << name + QLatin1Char(' ') + QString::number((now - last) / 1000);
    last = now;
  };

  // 1. The talk folder.
  dir_ = makeTalkFolder(talksDir_);
  if (!dir_) {
    failStart(QStringLiteral("cannot make the talk folder in ") + talksDir_, t0, steps);
    return;
  }
  step(QStringLiteral("dir"));

  // 2. The voice, on its own queue.
  const QString voicePath = *dir_ + QStringLiteral("/voice.m4a");
  if (micOK_) {
    const QStringList words = hints();
    audioQ_.post([this, words, voicePath, t0, makeLive = listen] { startVoice(words, voicePath, t0, makeLive); });
  } else {
    audioQ_.post([this] { voiceSteps_ = QStringLiteral("voice off (no Microphone access)"); });
  }

  // 4. The screen under the pointer.
  const std::optional<platform::DisplayInfo> display = recordedDisplay();
  if (!display) {
    failStart(kNoDisplay, t0, steps);
    return;
  }

  // The ink panel over it: the prepared one when it is for this
  // screen, else a new one. It shows before the first frame, so the ink is
  // in the movie from the start.
  if (warmCooldown_) platform::Scheduler::shared().cancel(*warmCooldown_);
  warmCooldown_.reset();
  if (!warm_ && spare_ && spare_->screenFrame() == display->frame) {
    warm_ = std::move(spare_);
    warm_->orderFront();
  }
  if (warm_ && warm_->screenFrame() == display->frame) {
    overlay_ = std::move(warm_);
    step(QStringLiteral("warm"));
  } else if (canShowInk()) {
    warm_.reset();
    overlay_ = std::make_unique<TalkOverlay>(*display);
    overlay_->orderFront();
    step(QStringLiteral("kesp"));
  }

  // 9, 11. The recorded area and the movie's size.
  const std::optional<QRectF> focus = videoFocusRect(snap_.get(), display->frame, platform::Windows::shared().pointer());
  displayFrame_ = focus.value_or(display->frame);
  const QSize size = outputSize(displayFrame_.size(), display->scale);
  std::optional<QRect> crop;
  if (focus) {
    steps << QStringLiteral("video-focus %1x%2").arg(int(focus->width())).arg(int(focus->height()));
    const QRectF inDisplay(focus->topLeft() - display->frame.topLeft(), focus->size());
    crop = QRectF(inDisplay.topLeft() * display->scale, inDisplay.size() * display->scale).toAlignedRect();
  }

  // 12. The movie writer, on the writer queue.
  dropped_ = 0;
  bool opened = false;
  QString error;
  const QString moviePath = *dir_ + QStringLiteral("/screen.mov");
  q_.post([&] {
    crop_ = crop;
    opened = openWriter(moviePath, size, &error);
  });
  q_.sync();
  if (!opened) {
    failStart(error, t0, steps);
    return;
  }
  step(QStringLiteral("writer"));

  // 13. The capture stream: frames go to the writer queue, at most a queue
  // depth's worth waiting, so capture never waits on the encoder.
  const std::uint64_t epoch = ++epoch_;
  std::weak_ptr<bool> alive = alive_;
  platform::CaptureError why;
  auto stream = platform::ScreenStreams::shared().start(
      {display->id, kFps},
      [this](platform::ScreenFrame frame) {
        auto shared = std::make_shared<platform::ScreenFrame>(std::move(frame));
        if (!q_.postBounded([this, shared] { feed(*shared); }, kQueueDepth)) ++dropped_;
      },
      [this, alive, epoch](platform::CaptureError stopWhy, bool) {
        platform::systemLog(QStringLiteral("ostrevin: talk stream stopped: ") + stopWhy.message);
        platform::onMain([this, alive, epoch] {
          if (alive.expired() || !recording_ || epoch != epoch_ || autoStopped_) return;
          autoStopped_ = true;
          onAutoStop_();
        });
      },
      &why);
  step(QStringLiteral("stream"));
  if (!stream) {
    failStart(why.message.isEmpty() ? kCannotRecordVideo : why.message, t0, steps);
    return;
  }

  // 14. Recording.
  stream_ = std::move(stream);
  step(QStringLiteral("capture"));
  strokes_.clear();
  appUse_.clear();
  usingSince_.reset();
  usingApp_ = false;
  current_.reset();
  recording_ = true;
  starting_ = false;

  // 15, 16. Ink, and the stroke carried into the talk.
  startInk();
  if (carryTimer_) {
    platform::Scheduler::shared().cancel(*carryTimer_);
    carryTimer_.reset();
  }
  takeCarry();
  carryMonitors_.clear();
  if (carry_.size() > 1) {
    current_ = TalkStroke{0, 0, carry_};
    if (overlay_) overlay_->begin(carry_);
    if (carryDone_) endStroke(0.05);
  }
  dropCarry();

  // Picks made while starting show now that the panel is up.
  showStartingPicks();

  // The screen watch follows the application in front.
  watch_.onChange = [this, alive](const QString& kind, const QString& what, const std::optional<QRectF>& rect) {
    if (!alive.expired()) screenChanged(kind, what, rect);
  };
  watch_.start(snap_ ? std::optional<std::int32_t>(snap_->pid) : std::nullopt);

  // 18. The log lines.
  step(QStringLiteral("ink"));
  logStart(QStringLiteral("recording started, screen ") + QString::number(msSince(t0)) + QStringLiteral(" ms (") +
               steps.join(QStringLiteral(", ")) + QLatin1Char(')'),
           t0, true);
  platform::systemLog(QStringLiteral("ostrevin: talk recording %1x%2 into %3").arg(size.width()).arg(size.height()).arg(*dir_));

  runAfterStart();
}

void TalkRecorder::failStart(const QString& why, std::int64_t t0, QStringList steps) {
  starting_ = false;
  q_.post([this] {
    writer_.reset();
    crop_.reset();
  });
  tearDownUI();
  dropCarry();
  stopVoice(false);
  steps << QStringLiteral("failed ") + QString::number(msSince(t0));
  logStart(QStringLiteral("recording did not start after ") + QString::number(msSince(t0)) + QStringLiteral(" ms (") +
               steps.join(QStringLiteral(", ")) + QStringLiteral("): ") + why,
           t0, false);
  platform::systemLog(QStringLiteral("ostrevin: talk failed to start: ") + why);
  if (dir_) {
    const QString dir = *dir_;
    audioQ_.post([talks = talksDir_, dir] { removeTalkDir(talks, dir); });
  }
  onMessage_(kDidNotStart + why, true);
  runAfterStart();
}

// The stroke carried into a recording belongs to that recording only: the
// next one starts with none.
void TalkRecorder::dropCarry() {
  {
    std::lock_guard lock(carryLock_);
    carryBuf_.clear();
    carryStop_ = false;
  }
  carry_.clear();
  carryDone_ = false;
  carryMonitors_.clear();
  if (carryTimer_) platform::Scheduler::shared().cancel(*carryTimer_);
  carryTimer_.reset();
  if (onCarry) onCarry({});
}

void TalkRecorder::runAfterStart() {
  auto waiting = std::move(afterStart_);
  afterStart_.clear();
  for (auto& fn : waiting) fn();
}

void TalkRecorder::logStart(const QString& message, std::int64_t began, bool frames) {
  QString tail;
  if (frames) {
    std::optional<std::int64_t> v0;
    q_.post([&] { v0 = v0_; });
    q_.sync();
    tail = v0 ? QStringLiteral("; first frame ") + QString::number((*v0 - began) / 1000) + QStringLiteral(" ms")
              : QStringLiteral("; no frame yet");
  }
  audioQ_.post([this, message, tail] {
    appendBoardLog(QStringLiteral("record start: ") + message + QStringLiteral("; ") + voiceSteps_ + tail);
    voiceSteps_.clear();
  });
}

// --- The clock ----------------------------------------------------------------

void TalkRecorder::tick() {
  if (!recording_) return;
  const double t = talkTime();
  onTick_(t);
  if (t >= kTimeLimit) {
    if (recording_ && !autoStopped_) {
      autoStopped_ = true;
      onAutoStop_();
    }
    return;
  }
  inkStep(t);
}

void TalkRecorder::tearDownUI() {
  if (ticker_) platform::Scheduler::shared().cancel(*ticker_);
  ticker_.reset();
  watch_.stop();
  pointerMonitors_.clear();
  carryMonitors_.clear();
  scrollMonitors_.clear();
  if (overlay_) overlay_->hide();
  overlay_.reset();
  if (warmCooldown_) platform::Scheduler::shared().cancel(*warmCooldown_);
  warmCooldown_.reset();
  warm_.reset();
  std::lock_guard lock(inkLock_);
  boxDragging_ = false;
  suppressInkUntilModRelease_ = false;
  inkBuf_.clear();
}

// --- Stopping -----------------------------------------------------------------

void TalkRecorder::stop(bool discard, std::function<void(std::optional<TalkResult>)> done) {
  if (!done) done = [](std::optional<TalkResult>) {};
  if (starting_) {
    // The start runs to its end on the main queue; the stop follows it.
    afterStart_.push_back([this, discard, done] { stop(discard, done); });
    return;
  }
  if (!recording_) {
    done(std::nullopt);
    return;
  }
  recording_ = false;
  ++epoch_;
  const double T = talkTime();
  auto stream = std::move(stream_);
  stopVoice(true);
  endStroke(T);
  closeAppUse(T);

  TalkJob job;
  job.strokes = strokes_;
  job.appUse = appUse_;
  job.picks = picks_;
  std::stable_sort(job.picks.begin(), job.picks.end(), [](const TalkPick& a, const TalkPick& b) { return a.t < b.t; });
  job.snap = std::move(snap_);
  job.dir = dir_.value_or(QString());
  job.displayFrame = displayFrame_;
  job.changes = changes_;
  const bool micOK = micOK_;
  snap_.reset();
  tearDownUI();
  if (stream) stream->stop();

  // The voice hands over its live transcriber once its stop has run.
  std::shared_ptr<TalkListener> live;
  audioQ_.post([&] {
    live = std::move(stoppedLive_);
    stoppedLive_.reset();
  });
  audioQ_.sync();

  // The writer's state, taken in one step on its queue.
  std::unique_ptr<media::VideoWriter> writer;
  std::shared_ptr<media::AudioWriter> audio;
  std::optional<std::int64_t> v0, lastPTS, a0;
  ScreenGreys greys;
  q_.post([&] {
    writer = std::move(writer_);
    audio = std::move(audioFile_);
    v0 = v0_;
    lastPTS = lastPTS_;
    a0 = a0_;
    greys = std::move(greys_);
    greys_ = {};
    v0_.reset();
    lastPTS_.reset();
    a0_.reset();
    crop_.reset();
    feedLive_.reset();
    std::lock_guard lock(v0Lock_);
    v0Atomic_.reset();
  });
  q_.sync();

  const bool frames = writer && v0 && lastPTS;
  if (discard) {
    // A recording thrown away takes its strokes with it.
    strokes_.clear();
    current_.reset();
  }
  if (!frames || discard) {
    if (live) live->cancel();
    writer.reset();
    audio.reset();
    if (!job.dir.isEmpty()) removeTalkDir(talksDir_, job.dir);
    if (!frames && !discard) onMessage_(kNoFrames, true);
    done(std::nullopt);
    return;
  }

  job.hints = hints();  // the snapshot is gone: only quoted pick labels remain
  job.video = job.dir + QStringLiteral("/screen.mov");
  if (micOK && a0) {
    job.audio = job.dir + QStringLiteral("/voice.m4a");
    job.audioOffset = double(*a0 - *v0) / 1e6;
  }
  // The movie lasts to the stop, or to its last frame when that came later;
  // on a 1/600 s clock as the movie's own time.
  const std::int64_t endMicros = std::max(*lastPTS, *v0 + std::int64_t(std::llround(T * 1e6)));
  job.seconds = std::round(double(endMicros - *v0) / 1e6 * 600.0) / 600.0;

  // Closing the files, the live words and the talk job run off the main
  // thread; the result comes back to it.
  auto finishing = [job = std::move(job), writer = std::move(writer), audio = std::move(audio), live, greys = std::move(greys),
                    v0 = *v0, endMicros, services = jobServices, done]() mutable {
    writer->finish(endMicros - v0);
    writer.reset();
    if (audio) {
      audio->finish();
      audio.reset();
    }
    std::optional<std::vector<TalkWord>> heard;
    if (live) heard = live->finish();
    platform::systemLog(QStringLiteral("ostrevin: talk: live transcript ") +
                        (heard ? QString::number(heard->size()) + QStringLiteral(" words") : QStringLiteral("off")));
    job.heard = heard;
    job.heardAll = heard && live->heardAll();
    job.heardTo = heard ? live->heardTo() : 0;
    job.greys = greys;
    TalkRecordSet records{heard.value_or(std::vector<TalkWord>{}), job.strokes, job.picks, job.appUse, job.changes};
    QString error;
    if (!writeTalkRecords(job.dir, records, &greys, &error)) platform::systemLog(QStringLiteral("ostrevin: talk records: ") + error);
    auto result = std::make_shared<TalkResult>(job.run(services));
    platform::onMain([done, result] { done(*result); });
  };
  std::thread(std::move(finishing)).detach();
}
