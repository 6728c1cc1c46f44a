// The recorder's own rules on a scripted desktop: frames are handed in with
// chosen times, the clock of the main queue moves only when told.
#include "PatternSupport.h"

#include "media/Replay.h"
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/FakeScreenStreams.h"
#include "platform/fake/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

// Far ahead of the host clock, so a clip asked for "now" ends after the last frame.
constexpr std::int64_t kBase = 1'000'000'000'000;

struct Rig {
  platform::fake::ScopedManualScheduler clock;
  platform::fake::ScopedFakeDesktop desk;
  platform::fake::FakeScreenStreams streams;
  QTemporaryDir dir;
  std::unique_ptr<Replay> r;
  std::vector<std::pair<bool, std::optional<QString>>> states;

  Rig() {
    platform::ScreenStreams::install(&streams);
    r = std::make_unique<Replay>(dir.filePath(QStringLiteral("replay")));
    r->onState = [this](bool on, const std::optional<QString>& why) { states.emplace_back(on, why); };
  }
  ~Rig() {
    r.reset();
    platform::ScreenStreams::install(nullptr);
  }
  void start() {
    r->start();
    clock.scheduler.drain();
  }
  // Frames k = from … to - 1 at kBase + k / 10 s, showing k.
  void frames(int from, int to) {
    for (int k = from; k < to; ++k) {
      streams.push({pattern::image(QSize(640, 400), k), kBase + std::int64_t(k) * 100000});
      r->sync();
    }
  }
  std::optional<ClipFuture::Outcome> clip(std::optional<std::int64_t> end, double seconds) {
    std::optional<ClipFuture::Outcome> out;
    r->grab(end, seconds)->get([&out](const ClipFuture::Outcome& o) { out = o; });
    r->sync();
    clock.scheduler.drain();
    return out;
  }
  std::pair<bool, std::optional<QString>> last() const { return states.back(); }
};

int numberAt(const ReplayClip& clip, const QTemporaryDir& dir, double t) {
  const QString path = dir.filePath(QStringLiteral("c.mp4"));
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return -2;
  f.write(clip.data);
  f.close();
  auto reader = media::FrameReader::open(path);
  const auto frame = reader ? reader->frameAt(t) : std::nullopt;
  return frame ? pattern::read(frame->image) : -1;
}

}  // namespace

TEST(ReplayRecorder, SegmentsAbutTheLastTenSecondsStayAndAClipIsCut) {
  Rig x;
  x.start();
  ASSERT_TRUE(x.r->running());
  EXPECT_EQ(x.last(), std::make_pair(true, std::optional<QString>()));
  EXPECT_EQ(x.r->target(), QStringLiteral("d1"));
  EXPECT_EQ(x.r->size(), QSize(960, 600));  // a 1440 × 900 display
  x.r->start();                             // running already: nothing happens
  x.clock.scheduler.drain();
  EXPECT_EQ(x.streams.starts(), 1);

  // 15 s of frames: two finished segments beside the open one, end to start.
  x.frames(0, 150);
  auto segs = x.r->segments();
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].start, kBase);
  EXPECT_EQ(segs[0].end, segs[1].start);
  EXPECT_EQ(segs[1].end, kBase + 10'000'000);
  const QString oldest = segs[0].path;
  EXPECT_TRUE(QFile::exists(oldest));

  // 10 s more: older segments go once the later ones cover 10 s.
  x.frames(150, 250);
  segs = x.r->segments();
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].start, kBase + 10'000'000);
  EXPECT_FALSE(QFile::exists(oldest));

  // A clip asked for now ends just after the last frame (24.9 s), ten seconds long.
  auto outcome = x.clip(std::nullopt, 10.0);
  ASSERT_TRUE(outcome && outcome->ok()) << (outcome ? outcome->error().message.toStdString() : "no answer");
  EXPECT_NEAR(outcome->value().seconds, 10.0, 0.01);
  ASSERT_TRUE(outcome->value().lastFrame);
  EXPECT_EQ(outcome->value().lastFrame->size(), QSize(960, 600));
  EXPECT_EQ(numberAt(outcome->value(), x.dir, 0.0), 150);
  EXPECT_EQ(numberAt(outcome->value(), x.dir, 9.95), 249);
  // The request closed the open segment; the next frame opens another.
  EXPECT_EQ(x.r->segments().back().end, kBase + 25'000'000);

  // After a stop nothing is left, and a clip says so.
  x.r->stop();
  x.r->sync();
  EXPECT_EQ(x.last(), std::make_pair(false, std::optional<QString>()));
  EXPECT_FALSE(QDir(x.r->dir()).exists());
  outcome = x.clip(std::nullopt, 10.0);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error().message, QStringLiteral("nothing recorded yet: give it a few seconds"));
}

TEST(ReplayRecorder, StartFailuresStreamEndsAndFollowingThePointer) {
  Rig x;
  x.desk.desktop.setGranted(platform::Permission::screenRecording, false);
  x.r->start();
  EXPECT_EQ(x.last(), std::make_pair(false, std::optional<QString>(QStringLiteral("needs Screen capture"))));
  EXPECT_FALSE(x.r->starting());
  x.desk.desktop.setGranted(platform::Permission::screenRecording, true);

  x.streams.failNextStart({QStringLiteral("the display cannot be recorded"), QStringLiteral("no DAMAGE")});
  x.start();
  EXPECT_FALSE(x.r->running());
  EXPECT_EQ(x.last(), std::make_pair(false, std::optional<QString>(QStringLiteral("the display cannot be recorded"))));

  // The window server ending the stream: "system" to restart, else the error.
  x.start();
  ASSERT_TRUE(x.r->running());
  x.streams.endFromServer({QStringLiteral("the display is gone"), {}}, true);
  x.clock.scheduler.drain();
  EXPECT_FALSE(x.r->running());
  EXPECT_EQ(x.last(), std::make_pair(false, std::optional<QString>(QStringLiteral("system"))));
  x.start();
  x.streams.endFromServer({QStringLiteral("the display went away"), {}}, false);
  x.clock.scheduler.drain();
  EXPECT_EQ(x.last(),
            std::make_pair(false, std::optional<QString>(QStringLiteral("stopped: the display went away"))));

  // Two displays: the pointer on the second one moves the recording there at the next check.
  platform::DisplayInfo a{1, QRectF(0, 0, 1440, 900), 1.0, true, QStringLiteral("A")};
  platform::DisplayInfo b{2, QRectF(1440, 0, 1080, 1920), 1.0, false, QStringLiteral("B")};
  x.desk.desktop.setDisplays({a, b});
  x.desk.desktop.setPointer(QPointF(100, 100));
  x.start();
  EXPECT_EQ(x.r->target(), QStringLiteral("d1"));
  x.desk.desktop.setPointer(QPointF(2000, 500));
  x.clock.scheduler.advance(1999ms);
  EXPECT_EQ(x.streams.display(), 1u);
  x.clock.scheduler.advance(1ms);
  EXPECT_EQ(x.streams.display(), 2u);
  EXPECT_EQ(x.r->target(), QStringLiteral("d2"));
  EXPECT_EQ(x.r->size(), QSize(960, 600));  // the frame size stays; the display is fitted into it

  EXPECT_EQ(Replay::frameSize(QSizeF(1512, 982)), QSize(960, 624));
  EXPECT_EQ(Replay::frameSize(QSizeF(1920, 1080)), QSize(960, 540));
  EXPECT_EQ(Replay::frameSize(QSizeF(1080, 1920)), QSize(540, 960));
}
