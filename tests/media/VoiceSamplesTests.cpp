// Voices written live and read as plain mono samples for speech recognition.

#include "media/Video.h"
#include "media/Voice.h"
#include "platform/Run.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

constexpr auto kFfmpegLimit = std::chrono::seconds(60);

// A stereo AAC voice of 2 s at 44.1 kHz: a 440 Hz tone on the left, silence on the right.
bool makeStereoVoice(const QString& path) {
  const auto r = platform::runProcess(
      QStandardPaths::findExecutable("ffmpeg"),
      {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-f",
       "lavfi", "-i", "anullsrc=r=44100:cl=mono:d=2", "-filter_complex", "[0][1]amerge=inputs=2", "-ac", "2", "-c:a",
       "aac", path},
      kFfmpegLimit);
  return r.exitStatus == 0;
}

double rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(to - from));
}

}  // namespace

TEST(VoiceSamples, ReadsAVoiceAsMonoAtTheAskedRate) {
  QTemporaryDir dir;
  const QString voice = QDir(dir.path()).filePath("voice.m4a");
  ASSERT_TRUE(makeStereoVoice(voice));
  const auto samples = media::readMono(voice, 16000);
  ASSERT_TRUE(samples);
  // 2 s at 16 kHz, give or take the encoder's priming and padding.
  EXPECT_NEAR(double(samples->size()), 32000, 1600);
  // The tone is mixed down, not lost with the silent channel.
  EXPECT_GT(rms(*samples, 4000, 28000), 1000);

  QString error;
  EXPECT_FALSE(media::readMono(QDir(dir.path()).filePath("none.m4a"), 16000, &error));
  EXPECT_FALSE(error.isEmpty());
  // A movie without sound has no voice.
  const QString movie = QDir(dir.path()).filePath("screen.mp4");
  ASSERT_EQ(platform::runProcess(QStandardPaths::findExecutable("ffmpeg"),
                                 {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                  "testsrc=size=64x48:rate=5:duration=1", "-c:v", "libx264", movie},
                                 kFfmpegLimit)
                .exitStatus,
            0);
  EXPECT_FALSE(media::readMono(movie, 16000, &error));
  EXPECT_TRUE(error.startsWith("no sound in"));
}

TEST(VoiceSamples, ResamplerKeepsTheClockAcrossBuffersAndRateChanges) {
  media::MonoResampler resampler(16000);
  std::vector<float> tone(4800);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / 48000));
  std::vector<std::int16_t> out;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(resampler.convert(tone.data(), tone.size(), 48000, out));
  // A second at 48 kHz, then half a second at 44.1 kHz: 24,000 samples in all.
  std::vector<float> other(22050, 0.25f);
  ASSERT_TRUE(resampler.convert(other.data(), other.size(), 44100, out));
  resampler.flush(out);
  EXPECT_NEAR(double(out.size()), 24000, 40);
  EXPECT_GT(rms(out, 1000, 15000), 8000);
  EXPECT_FALSE(resampler.convert(tone.data(), tone.size(), 0, out));
}

TEST(VoiceWriter, AVoiceWrittenLiveReadsBackAsSpokenAndItsSilenceStaysSilent) {
  QTemporaryDir dir;
  const QString voice = QDir(dir.path()).filePath("voice.m4a");
  QString error;
  auto writer = media::AudioWriter::create(voice, 48000, 64'000, &error);
  ASSERT_TRUE(writer) << error.toStdString();
  // A second of a 440 Hz tone at half the full scale, then a second of
  // silence, in the microphone's buffers of 4096 samples.
  std::vector<float> samples(2 * 48000, 0.0f);
  for (std::size_t i = 0; i < 48000; ++i) samples[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / 48000));
  for (std::size_t at = 0; at < samples.size(); at += 4096)
    ASSERT_TRUE(writer->append(samples.data() + at, std::min<std::size_t>(4096, samples.size() - at)));
  ASSERT_TRUE(writer->finish(&error)) << error.toStdString();
  EXPECT_EQ(writer->samples(), 96000);

  const auto back = media::readMono(voice, 16000, &error);
  ASSERT_TRUE(back) << error.toStdString();
  EXPECT_NEAR(double(back->size()), 32000, 1600);
  ASSERT_GT(back->size(), 30000u);
  // The tone as loud as it was written (a sine's mean square is half its
  // peak's square), away from its edges.
  EXPECT_NEAR(rms(*back, 2000, 14000), 0.5 * 32767 / std::sqrt(2.0), 0.1 * 0.5 * 32767 / std::sqrt(2.0));
  // No noise put in where nothing was said.
  EXPECT_LT(rms(*back, 18000, 30000), 100);
}
