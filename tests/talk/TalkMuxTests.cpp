/*
 * Muxes a short screen movie with a voice at different offsets and reads the result back with
 * ffprobe to see which tracks it holds and when they start and end. The two source files are
 * shared by the tests and only read, while each test writes into a temporary directory of its own.
 * A test takes a good job from jobWithVoice and spoils one part of it to reach a special case.
 */
#include "TalkFixtures.h"
#include "TalkMediaFixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace talkmedia;

namespace {

// One screen movie of 2 s and one voice of 3 s, made once for all tests.
class TalkMux : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new QTemporaryDir;
    // The voice is not tried when the movie failed, so one flag stands for both files.
    ready_ = makeScreenMovie(media_->filePath("screen.mov"), 2) && makeVoice(media_->filePath("voice.m4a"), 3);
  }
  static void TearDownTestSuite() {
    // Deleting the directory object also removes the shared files from the disk.
    delete media_;
    media_ = nullptr;
  }
  // A fatal failure here makes gtest skip the test's body, so no test runs on missing media.
  void SetUp() override { ASSERT_TRUE(ready_) << "ffmpeg could not make the fixtures"; }

  TalkJob jobWithVoice(double offset) const {
    TalkJob j;
    j.dir = dir_.path();
    j.video = media_->filePath("screen.mov");
    j.audio = media_->filePath("voice.m4a");
    j.audioOffset = offset;
    return j;
  }
  QString out() const { return dir_.filePath("talk.mp4"); }

  static QTemporaryDir* media_;
  static bool ready_;
  QTemporaryDir dir_;
};

QTemporaryDir* TalkMux::media_ = nullptr;
bool TalkMux::ready_ = false;

// At 44100 Hz an AAC packet of 1024 samples lasts about 0.023 s, and sound can only be cut at
// whole packets.
constexpr double kPacket = 0.05;  // an AAC packet and a little more

}  // namespace

TEST_F(TalkMux, VoiceIsPlacedAtItsOffsetAndCutAtThePictureEnd) {
  struct Case {
    double offset;
    double soundStart;
    double soundLength;
  };
  // A voice after the first frame starts later; one before it is skipped;
  // either way the sound ends with the 2 s picture.
  const std::vector<Case> table = {{0.3, 0.3, 1.7}, {-0.2, 0.0, 2.0}, {0.0, 0.0, 2.0}};
  // At 0.3 the 3 s voice would run to 3.3, and the cut at 2 leaves 1.7. At -0.2 its first 0.2 s
  // are skipped and 2.8 s remain, cut to 2.0.
  for (const Case& c : table) {
    ASSERT_TRUE(jobWithVoice(c.offset).mux(out())) << c.offset;
    const auto all = streams(out());
    ASSERT_EQ(all.size(), 2u) << c.offset;
    const auto video = streamOf(all, "video");
    const auto audio = streamOf(all, "audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->codec, "h264");
    EXPECT_EQ(audio->codec, "aac");
    EXPECT_NEAR(video->start, 0, 1e-3);
    // One frame at 10 frames a second is 0.1 s, so the length may be off by a frame.
    EXPECT_NEAR(video->duration, 2.0, 0.11);
    EXPECT_NEAR(audio->start, c.soundStart, kPacket) << c.offset;
    EXPECT_NEAR(audio->duration, c.soundLength, kPacket) << c.offset;
    EXPECT_LE(audio->start + audio->duration, video->start + video->duration + 1e-3) << c.offset;
  }
}

TEST_F(TalkMux, NothingOfTheVoiceLeftGivesAPictureOnlyMovie) {
  // At -3.5 the whole 3 s voice lies before the picture; at 2.5 it would begin after the picture's
  // end at 2.
  for (double offset : {-3.5, 2.5}) {
    ASSERT_TRUE(jobWithVoice(offset).mux(out())) << offset;
    const auto all = streams(out());
    ASSERT_EQ(all.size(), 1u) << offset;
    EXPECT_EQ(all[0].type, "video");
  }
  TalkJob noVoice = jobWithVoice(0);
  noVoice.audio.reset();
  ASSERT_TRUE(noVoice.mux(out()));
  EXPECT_EQ(streams(out()).size(), 1u);

  // An unreadable voice is left out the same way.
  QFile broken(dir_.filePath("broken.m4a"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a voice");
  broken.close();
  TalkJob brokenVoice = jobWithVoice(0);
  brokenVoice.audio = broken.fileName();
  ASSERT_TRUE(brokenVoice.mux(out()));
  EXPECT_EQ(streams(out()).size(), 1u);
}

TEST_F(TalkMux, AnOldMovieIsReplacedAndABrokenScreenMovieFails) {
  QFile old(out());
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write(QByteArray(100, 'x'));
  old.close();
  ASSERT_TRUE(jobWithVoice(0).mux(out()));
  // The 100 bytes of x are no movie, so two readable streams show that the old content is gone.
  EXPECT_EQ(streams(out()).size(), 2u);

  // A screen movie without a picture track: nothing is written.
  TalkJob audioOnly = jobWithVoice(0);
  audioOnly.video = media_->filePath("voice.m4a");
  const QString second = dir_.filePath("second.mp4");
  EXPECT_FALSE(audioOnly.mux(second));
  EXPECT_FALSE(QFile::exists(second));
  TalkJob missing = jobWithVoice(0);
  missing.video = dir_.filePath("nothing.mov");
  EXPECT_FALSE(missing.mux(second));
}
