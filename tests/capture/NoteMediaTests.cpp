// The video steps of the kesp body: its name and moment as the area, the
// exact frame from the file (else the screen's crop), the media object with
// the clip range and the grab's errors, and the video's own clip in place
// of the Replay clip.
#include "kesp/Context.h"
#include "capture/KespFlow.h"
#include "capture/Note.h"
#include "media/MediaGrab.h"
#include "media/VideoFixture.h"
#include "platform/fake/FakeDesktop.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using platform::fake::ScopedFakeDesktop;

namespace {

constexpr std::int32_t kMediaPid = 654;
const QRectF kMediaWindow(100, 100, 400, 300);

// The media member is only a starting point. Each test completes it and then places a copy in
// snap->media, so later changes to the member do not reach the snapshot.
class NoteMedia : public testing::Test {
 protected:
  NoteMedia() {
    fake.desktop.addApp(app);
    platform::WindowInfo w;
    w.id = 9;
    w.ownerPid = kMediaPid;
    w.layer = 0;
    w.bounds = kMediaWindow;
    w.title = "numbers.mp4 - mpv";
    fake.desktop.addWindow(w);
    snap = Snap::make(app);
    QImage shot(800, 600, QImage::Format_RGB32);
    shot.fill(QColor(10, 200, 10));
    snap->image = shot;
    snap->imageFrame = kMediaWindow;
    media.source = "mpv";
    media.via = "mpris";
    media.time = 75.5;
    // In screen points, inside the window. At 2 pixels a point, a crop of this area is 200 by 100
    // pixels.
    media.rect = QRectF(150, 150, 100, 50);
  }
  NoteInput input() const {
    NoteInput in;
    in.text = "Wrong subtitle";
    return in;
  }
  ScopedFakeDesktop fake;
  platform::RunningApp app{kMediaPid, "mpv", "mpv", true, {}};
  std::shared_ptr<Snap> snap;
  MediaInfo media;
};

}  // namespace

TEST_F(NoteMedia, WithoutAFileTheScreenGivesTheFrameAndTheHeaderNamesTheMoment) {
  // The area takes the last part of the path, "watch", and the slash at the end does not leave the
  // name empty.
  media.url = "https://videos.test/watch/";
  snap->media = std::make_shared<MediaInfo>(media);
  EXPECT_EQ(KespFlowText::header(*snap), "Video at 1:15.50 · mpv · numbers.mp4 - mpv");
  // No mediaGrab is set on the snapshot, so the Replay clip is used. Its bytes are passed on as
  // they are, without being a real movie.
  ReplayClip replay{QByteArray("not really a movie"), 2.0, std::nullopt};
  const QJsonObject body = noteBody(*snap, Picked{}, input(), replay);
  EXPECT_EQ(body["area"].toString(), "watch at 1:15.50");
  const QJsonObject m = body["context"].toObject()["media"].toObject();
  EXPECT_EQ(m["frameFrom"].toString(), "screen");
  EXPECT_EQ(m["url"].toString(), "https://videos.test/watch/");
  EXPECT_FALSE(m.contains("clip"));
  EXPECT_EQ(body["context"].toObject()["windowTitle"].toString(), "numbers.mp4 - mpv");
  const QImage frame = QImage::fromData(
      QByteArray::fromBase64(body["mediaFrame"].toString().mid(QString("data:image/jpeg;base64,").size()).toLatin1()),
      "JPEG");
  EXPECT_EQ(frame.size(), QSize(200, 100)) << "the video's rectangle at 2 pixels a point";
  EXPECT_TRUE(body["clip"].toString().startsWith("data:video/mp4;base64,")) << "the Replay clip, with no grab";
}

TEST_F(NoteMedia, TheGrabsFrameClipAndErrorsGoIntoTheKesp) {
  QTemporaryDir dir;
  // Set before the grab starts, so that cached files go to the temporary directory, and unset once
  // the body has been built.
  qputenv("XDG_CACHE_HOME", dir.filePath("cache").toUtf8());
  const QString video = dir.filePath("numbers.mp4");
  // 100 frames at 25 a second make a video of 4 seconds.
  ASSERT_TRUE(fixture::makeNumberedVideo(video, 100, 25, QSize(160, 90)));
  media.file = video;
  media.time = 2.0;
  media.fps = 25;
  // Frame 50 at 25 frames a second is the moment 2.0, so the time, rate and frame number set here
  // agree.
  media.frame = 50;
  snap->media = std::make_shared<MediaInfo>(media);
  snap->mediaGrab = MediaGrab::start(media, snap->image);
  // The grab runs on its own after start. Waiting here means its frame and clip are ready when
  // noteBody looks for them, so the screen's crop and the Replay clip are not used instead.
  snap->mediaGrab->wait(MediaGrab::kSaveWait);
  ReplayClip replay{QByteArray("the screen's clip"), 2.0, std::nullopt};
  NoteInput in = input();
  in.shot = true;
  in.context = true;
  const QJsonObject body = noteBody(*snap, Picked{}, in, replay);
  qunsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(body["area"].toString(), "numbers.mp4 at 0:02.00");
  const QJsonObject m = body["context"].toObject()["media"].toObject();
  EXPECT_EQ(m["frameFrom"].toString(), "file");
  EXPECT_EQ(m["frame"].toInt(), 50);
  EXPECT_DOUBLE_EQ(m["clip"].toObject()["start"].toDouble(), 0.0);
  // The clip surrounds the moment at 2.0 seconds. Its end may be off by a tenth, as a cut falls on
  // a frame and not on an exact time.
  EXPECT_NEAR(m["clip"].toObject()["end"].toDouble(), 3.0, 0.1);
  EXPECT_FALSE(m.contains("errors"));
  const QByteArray clip =
      QByteArray::fromBase64(body["clip"].toString().mid(QString("data:video/mp4;base64,").size()).toLatin1());
  // The Replay bytes are plain text, so they cannot be mistaken for the grabbed clip, which has
  // the "ftyp" box of an MP4 file.
  EXPECT_NE(clip, replay.data) << "the video's own clip, not the Replay clip";
  EXPECT_TRUE(clip.contains("ftyp"));
  EXPECT_TRUE(body.contains("clipSheet"));
  EXPECT_TRUE(body.contains("mediaFrame"));
}
