// A kesp tapped over a real desktop player: mpv (with its MPRIS plug-in)
// shows a numbered video made with ffmpeg on a private Xvfb with a session
// bus; the snapshot names the file, moment and frame, and the kesp carries
// the exact frame that was on screen and a clip cut from the file.
#include "kesp/Context.h"
#include "capture/Note.h"
#include "media/MediaGrab.h"
#include "media/MediaInfo.h"
#include "media/MediaLookup.h"
#include "media/VideoFixture.h"
#include "platform/MediaBus.h"
#include "platform/Permissions.h"
#include "platform/linux/LinuxPlatform.h"
#include "plugins/Plugins.h"
#include "records/BoardRecords.h"
#include "support/SnapSupport.h"
#include "support/X11Session.h"

#include "platform/Screenshots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <deque>

using namespace std::chrono_literals;

namespace {

constexpr auto kPlayerLimit = 20s;  // a player coming up and answering on the bus
constexpr int kSnapFps = 25;
const QSize kVideoSize(320, 180);
const QColor kBackground(90, 20, 40);  // the lower half of every numbered frame

QImage decodeJpeg(const QJsonValue& url) {
  const QString s = url.toString();
  const QString prefix = "data:image/jpeg;base64,";
  if (!s.startsWith(prefix)) return {};
  return QImage::fromData(QByteArray::fromBase64(s.mid(prefix.size()).toLatin1()), "JPEG");
}

class VideoSnapX11 : public testing::Test {
 protected:
  void SetUp() override {
    QString error;
    session_ = testx11::Session::shared(true, &error);
    ASSERT_TRUE(session_) << error.toStdString();
    ASSERT_TRUE(platform::linux_x11::hasDisplay());
    ASSERT_TRUE(dir_.isValid());
    qputenv("XDG_CACHE_HOME", dir_.filePath("cache").toUtf8());
    Plugin::registerDefaults();
    video_ = dir_.filePath("numbers.mp4");
    ASSERT_TRUE(fixture::makeNumberedVideo(video_, 10 * kSnapFps, kSnapFps, kVideoSize));
  }
  void TearDown() override { qunsetenv("XDG_CACHE_HOME"); }
  void tapOver(const QString& program, const QStringList& args, const QString& source, bool pauseOnBus = false);

  testx11::Session* session_ = nullptr;
  QTemporaryDir dir_;
  QString video_;
};

}  // namespace

// Taps over the player that `program` runs, paused a little after frame 105
// starts (so the picture stays put), and checks the kesp made there.
void VideoSnapX11::tapOver(const QString& program, const QStringList& args, const QString& source, bool pauseOnBus) {
  const QString log = dir_.filePath("player.log");
  testx11::Child player(program, args, session_->environment(), log);
  ASSERT_TRUE(player.started());
  const auto pid = static_cast<std::int32_t>(player.pid());

  std::optional<platform::RunningApp> app;
  std::optional<platform::WindowId> window;
  std::vector<QString> players;
  ASSERT_TRUE(testx11::waitUntil(
      [&] {
        app = platform::Apps::shared().application(pid);
        for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
          if (w.ownerPid == pid && w.bounds && w.bounds->width() > 100) window = w.id;
        if (!app || !window) return false;
        players = platform::MediaBus::shared().playersOf(pid);
        return !players.empty();
      },
      kPlayerLimit))
      << program.toStdString() << " did not show its window and answer on the bus (application: " << bool(app)
      << ", window: " << bool(window) << ", players: " << players.size() << "): " << [&] {
           QFile f(log);
           return f.open(QIODevice::ReadOnly) ? f.readAll().right(600).toStdString() : std::string();
         }();
  if (pauseOnBus) {
    // A player that cannot start paused at a moment plays from it and is paused here.
    std::optional<platform::PlayerReading> r;
    ASSERT_TRUE(testx11::waitUntil(
        [&] {
          r = platform::MediaBus::shared().read(players.front());
          // Paused only once it plays from the moment: a pause while it opens the file keeps it at 0.
          if (r && r->status == "Playing" && r->position && *r->position > 4.2)
            QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                players.front(), "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Pause"));
          return r && r->status == "Paused" && r->position && *r->position > 4.2;
        },
        kPlayerLimit))
        << "status " << (r ? r->status.value_or("?").toStdString() : "-") << ", position "
        << (r && r->position ? *r->position : -1);
  }
  ASSERT_TRUE(testx11::waitUntil(
      [&] {
        const auto r = platform::MediaBus::shared().read(players.front());
        return r && r->position && *r->position > 4.2 && *r->position < 5.5;
      },
      kPlayerLimit))
      << program.toStdString() << " is not at its moment";
  // A player says it paused before its picture has settled: on a loaded
  // machine its video output may draw one more frame after the pause. The
  // tap is made once the number on screen stays the same.
  ASSERT_TRUE(testx11::waitUntil(
      [&, last = -2]() mutable {
        const auto bounds = platform::Windows::shared().windowList();
        QSize pixels;
        for (const platform::WindowInfo& w : bounds)
          if (w.id == *window && w.bounds) pixels = w.bounds->size().toSize();
        const platform::Shot shot = platform::Screenshots::shared().shootWindow(*window, pixels, true);
        const int now = shot.ok() ? pattern::readOnScreen(shot.image, kBackground) : -1;
        const bool still = now >= 0 && now == last;
        last = now;
        if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return still;
      },
      kPlayerLimit))
      << program.toStdString() << "'s picture did not settle";

  auto snap = Snap::make(*app, window);
  ASSERT_TRUE(testx11::finishSnap(snap, true, kPlayerLimit));
  ASSERT_TRUE(snap->image) << snap->captureError.value_or("no reason").toStdString();
  ASSERT_TRUE(snap->media) << "no video found in " << program.toStdString();
  const MediaInfo& m = *snap->media;
  EXPECT_EQ(m.source, source);
  EXPECT_EQ(m.via, "mpris");
  EXPECT_EQ(m.file, video_);
  EXPECT_NEAR(m.time, 4.22, pauseOnBus ? 1.2 : 0.05);
  EXPECT_NEAR(m.duration.value_or(0), 10.0, 0.05);
  EXPECT_EQ(m.fps, double(kSnapFps));
  EXPECT_EQ(m.playing, false);
  // A player shows the first frame at or after the time it was sent to.
  const qint64 expected = qint64(std::floor(m.time * kSnapFps + 0.001));
  EXPECT_EQ(m.frame, expected);
  const int onScreen = pattern::readOnScreen(*snap->image, kBackground);
  // A paused VLC's clock trails its picture by a few frames; its time is
  // marked coarse and refined from the screen by the grab.
  if (!pauseOnBus) EXPECT_NEAR(onScreen, expected, 1) << "the number in the screenshot";
  else EXPECT_TRUE(m.step);

  ASSERT_TRUE(testx11::waitUntil([&] { return snap->mediaGrab != nullptr; }, kPlayerLimit));
  snap->mediaGrab->wait(MediaGrab::kSaveWait);
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.point = snap->frame.center();
  NoteInput input;
  input.text = "The number flickers";
  const QJsonObject body = noteBody(*snap, pick, input, std::nullopt);
  const QJsonObject media = body["context"].toObject()["media"].toObject();
  EXPECT_EQ(body["area"].toString(), "numbers.mp4 at " + mediaClock(media["time"].toDouble()));
  if (!pauseOnBus) EXPECT_EQ(media["frame"].toInt(), expected);
  else EXPECT_TRUE(media["timeFrom"].toString().startsWith("matched the frame on screen"));
  EXPECT_EQ(media["frameFrom"].toString(), "file");
  EXPECT_FALSE(media.contains("errors")) << QJsonDocument(media).toJson().toStdString();
  // The clip is cut around the player's time or the refined one, whichever
  // its job saw first; either way it holds the moment.
  const double clipStart = media["clip"].toObject()["start"].toDouble();
  const double clipEnd = media["clip"].toObject()["end"].toDouble();
  const double moment = media["time"].toDouble();
  EXPECT_TRUE(clipStart >= moment - 3.5 && clipStart <= moment - 2.5 && clipEnd >= moment)
      << clipStart << " to " << clipEnd << " around " << moment;
  const QImage frame = decodeJpeg(body["mediaFrame"]);
  ASSERT_FALSE(frame.isNull());
  EXPECT_EQ(frame.size(), kVideoSize) << "the file's own frame, not the screen";
  // A match is exact unless the kesp says how far it may be off ("to +-N frames").
  static const QRegularExpression offBy(QStringLiteral("to \\+-(\\d+) frames"));
  const auto said = offBy.match(media["timeFrom"].toString());
  const int mayBeOff = said.hasMatch() ? said.captured(1).toInt() : 0;
  EXPECT_LE(std::abs(pattern::read(frame) - onScreen), mayBeOff)
      << "the kesp's frame is the one that was on screen: " << media["timeFrom"].toString().toStdString();
  EXPECT_LE(std::abs(media["frame"].toInt() - onScreen), mayBeOff);
  EXPECT_EQ(pattern::read(frame), media["frame"].toInt()) << "the frame's picture is the frame it names";
  EXPECT_TRUE(body["clip"].toString().startsWith("data:video/mp4;base64,"));
  EXPECT_TRUE(body.contains("clipSheet"));
}

TEST_F(VideoSnapX11, ATapOverMpvNamesTheFileMomentAndFrameAndCarriesThatFrame) {
  if (QStandardPaths::findExecutable("mpv").isEmpty()) GTEST_SKIP() << "mpv is not installed";
  tapOver("mpv",
          {"--pause", "--start=4.22", "--no-audio", "--vo=x11", "--hwdec=no", "--osd-level=0", "--no-osc",
           "--keep-open=yes", "--geometry=320x180+40+40", "--no-input-default-bindings", video_},
          "mpv");
}

TEST_F(VideoSnapX11, ATapOverVlcNamesTheFileMomentAndFrameAndCarriesThatFrame) {
#ifndef OSTREVIN_VLCPLAY
  GTEST_SKIP() << "VLC's engine is not built";
#else
  tapOver(OSTREVIN_VLCPLAY,
          {"--no-audio", "--start-time=4.22", "--extraintf=dbus", "--vout=xcb_x11",
           "--no-video-title-show", "--no-osd", "--no-embedded-video", "--width=320", "--height=180", video_},
          "vlc", true);
#endif
}

// A player that offers no MPRIS, only a time slider: the test application
// keeps a numbered video open, names it in its title and shows a slider in
// milliseconds; the look-up reads the slider's value through Accessibility.
TEST(VideoSliderX11, APlayerWithOnlyATimeSliderGivesItsFileTimeAndFrame) {
  QString error;
  testx11::Session* session = testx11::Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString video = dir.filePath("numbers.mp4");
  ASSERT_TRUE(fixture::makeNumberedVideo(video, 10 * kSnapFps, kSnapFps, kVideoSize));
  testx11::TestApp app(*session);
  ASSERT_TRUE(app.ready());
  app.send("player 4220 10000 " + video.toUtf8());
  ASSERT_TRUE(app.waitFor("playing"));
  app.send("focus");
  const auto pid = static_cast<std::int32_t>(app.pid());
  std::optional<MediaInfo> found;
  ASSERT_TRUE(testx11::waitUntil(
      [&] {
        const AXElement axApp = platform::ax::applicationElement(pid);
        if (!axApp) return false;
        found = mediaLookup(QStringLiteral("ostrevin-testapp"), pid, axApp, QPointF(200, 300), std::nullopt,
                            std::nullopt);
        return found && found->file;
      },
      kPlayerLimit))
      << "found: " << (found ? QJsonDocument(found->dict()).toJson().toStdString() : std::string("nothing"))
      << " granted " << platform::accessibilityGranted() << " " << [&] {
           const AXElement axApp = platform::ax::applicationElement(pid);
           const AXElement w = axFocusedWindow(axApp);
           QString out = "window '" + axString(w, platform::ax::kTitle).value_or("-") + "' roles:";
           std::deque<AXElement> q{w ? w : axApp};
           for (int i = 0; !q.empty() && i < 300; ++i) {
             const AXElement e = q.front();
             q.pop_front();
             out += " " + axString(e, platform::ax::kRole).value_or("?");
             for (const AXElement& c : axChildren(e)) q.push_back(c);
           }
           return out.toStdString();
         }();
  EXPECT_EQ(found->via, "accessibility");
  EXPECT_EQ(found->file, video);
  EXPECT_NEAR(found->time, 4.22, 1e-6);
  EXPECT_NEAR(found->duration.value_or(0), 10.0, 0.05);
  EXPECT_EQ(found->frame, 105);
  EXPECT_NEAR(found->step.value_or(0), 0.001, 1e-6);
}
