// The voice of a talk: the microphone into "voice.m4a", the level meter and
// the live transcriber, all fed from the same buffers.
#include "talk/record/TalkRecorder.h"

#include "media/Voice.h"
#include "platform/Log.h"
#include "platform/Microphones.h"
#include "platform/ScreenStreams.h"

#include <algorithm>
#include <cmath>

// Measures the microphone's voice and shares each buffer between the main thread and the writer
// queue. Starting the voice opens the audio file, makes the optional transcriber and hands both to
// the queue before the microphone runs. Each buffer's level then goes to the main thread, where
// updates are rate-limited, while its samples go to the queue for the file and the transcriber.
// Stopping either sets the transcriber aside or cancels it and releases the file.
float TalkRecorder::levelOf(const float* samples, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += double(samples[i]) * double(samples[i]);
  const double m = sum / double(std::max<std::size_t>(count, 1));
  // Maps -50 dB to 0 and -10 dB to 1: a mean square of 0.01 is -20 dB and gives 0.75. The 1e-9
  // floor keeps silence or an empty buffer from taking the logarithm of zero.
  const double level = (10 * std::log10(std::max(m, 1e-9)) + 50) / 40;
  return float(std::clamp(level, 0.0, 1.0));
}

void TalkRecorder::startVoice(const QStringList& hints, const QString& into, std::int64_t began,
                              const ListenerFactory& makeLive) {
  std::int64_t last = platform::hostClockMicros();
  QStringList steps;
  const auto step = [&](const QString& name) {
    const std::int64_t now = platform::hostClockMicros();
    steps << name + QLatin1Char(' ') + QString::number((now - last) / 1000);
    last = now;
  };
  std::weak_ptr<bool> alive = alive_;
  const auto silent = [this, alive] {
    // Bypasses `hear`, so neither `recording_` nor the interval can hold back this zero level.
    platform::onMain([this, alive] {
      if (!alive.expired() && onHear) onHear(0, QString());
    });
  };
  const auto finish = [&] {
    // The total counts from `began`, which must come from the same host clock; each step counts
    // from the one before, as in "voice 180 ms (engine 120, file 5, live 40, start 15)".
    voiceSteps_ = QStringLiteral("voice ") + QString::number((platform::hostClockMicros() - began) / 1000) +
                  QStringLiteral(" ms (") + steps.join(QStringLiteral(", ")) + QLatin1Char(')');
  };

  const auto format = platform::Microphones::shared().inputFormat();
  step(QStringLiteral("engine"));
  if (!format || format->rate <= 0 || format->channels <= 0) {
    platform::systemLog(QStringLiteral("ostrevin: talk has no microphone input"));
    steps << QStringLiteral("no microphone input");
    silent();
    finish();
    return;
  }
  QString error;
  auto file = media::AudioWriter::create(into, format->rate, kVoiceBitRate, &error);
  if (!file) {
    platform::systemLog(QStringLiteral("ostrevin: talk cannot write audio"));
    steps << QStringLiteral("cannot write audio");
    silent();
    finish();
    return;
  }
  step(QStringLiteral("file"));

  // The live transcriber, when speech recognition provides one; it hears
  // every buffer on the writer queue and tells its text to the main thread.
  std::shared_ptr<TalkListener> live;
  if (makeLive) live = std::shared_ptr<TalkListener>(makeLive().release());
  if (live) {
    live->hints = hints;
    live->heard = [this, alive](const QString& text) {
      platform::onMain([this, alive, text] {
        if (alive.expired()) return;
        heardText_ = text;
        hear();
      });
    };
  }
  q_.post([this, f = std::shared_ptr<media::AudioWriter>(std::move(file)), live]() mutable {
    audioFile_ = std::move(f);
    a0_.reset();
    feedLive_ = live;
  });
  // The file and listener must be in place before the microphone can deliver its first buffer.
  q_.sync();
  step(QStringLiteral("live"));

  voice_ = platform::Microphones::shared().start(
      kVoiceFrames,
      [this, alive](platform::VoiceBuffer buffer) {
        const float level = levelOf(buffer.samples.data(), buffer.samples.size());
        platform::onMain([this, alive, level] {
          if (alive.expired()) return;
          // Rises at once but falls gradually: from 1.0, silent buffers give 0.6, then 0.36.
          level_ = std::max(level, 0.6f * level_);
          hear();
        });
        auto shared = std::make_shared<platform::VoiceBuffer>(std::move(buffer));
        q_.post([this, shared] { writeVoice(*shared); });
      },
      &error);
  if (!voice_) {
    platform::systemLog(QStringLiteral("ostrevin: talk microphone: ") + error);
    q_.post([this] {
      audioFile_.reset();
      feedLive_.reset();
    });
    q_.sync();
    if (live) live->cancel();
    silent();
    steps << QStringLiteral("failed: ") + error;
    finish();
    return;
  }
  live_ = live;
  step(QStringLiteral("start"));
  finish();
}

void TalkRecorder::writeVoice(const platform::VoiceBuffer& buffer) {
  if (!a0_) a0_ = buffer.time;
  if (audioFile_) audioFile_->append(buffer.samples.data(), buffer.samples.size());
  if (feedLive_) {
    double talk = 0;
    {
      std::lock_guard lock(v0Lock_);
      // Microseconds become seconds from `v0Atomic_`: 5,200,000 against 5,000,000 gives 0.2.
      // Without that start, or before it, the time is 0.
      if (v0Atomic_) talk = std::max(0.0, double(buffer.time - *v0Atomic_) / 1e6);
    }
    feedLive_->append(buffer.samples, buffer.rate, talk, double(buffer.time) / 1e6);
  }
}

void TalkRecorder::stopVoice(bool keep) {
  audioQ_.post([this, keep] {
    if (voice_) voice_->stop();
    voice_.reset();
    if (stoppedLive_) stoppedLive_->cancel();
    stoppedLive_.reset();
    if (keep) {
      // The file and `feedLive_` stay set here, so buffers still queued can reach both.
      stoppedLive_ = std::move(live_);
    } else {
      if (live_) live_->cancel();
      q_.post([this] {
        audioFile_.reset();
        feedLive_.reset();
      });
      q_.sync();
    }
    live_.reset();
  });
}

void TalkRecorder::hear() {
  if (!recording_) return;
  const platform::Millis now = platform::Scheduler::shared().now();
  // A skipped update isn't queued; its level and text stay in the fields for the next call that
  // passes.
  if (hearAt_ && now - *hearAt_ <= kHearInterval) return;
  hearAt_ = now;
  if (onHear) onHear(level_, heardText_);
}
