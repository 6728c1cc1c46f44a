// The frame a person saw: a numbered video (made with ffmpeg) paused and
// playing in mpv, VLC and Firefox on the test desktop, tapped with the
// program's own overlay on screen. The kesp names the frame its own
// screenshot shows (or says how far it may be off), carries that frame's
// picture, and everything it shows of the moment (the moment over the
// overlay, the clip, the frame sheet) names the same frame.
#include "media/VideoFixture.h"
#include "platform/MediaBus.h"
#include "platform/Screenshots.h"
#include "platform/Windows.h"
#include "support/Firefox.h"
#include "support/OverlayKesp.h"
#include "support/X11Session.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <functional>

using namespace std::chrono_literals;

namespace {

constexpr auto kTapPlayerLimit = 60s;  // a player or browser coming up with its video
constexpr int kTapFps = 25;
constexpr int kTapSeconds = 40;  // long enough to play through a whole tap
const QSize kTapVideoSize(320, 180);

struct TapPlayer {
  const char* name;
  bool playing;
  // A page's video that starts playing from its start, slowed, each time
  // the pointer comes over it: the tap lands in its first second, among its
  // sparse first frames.
  bool firstSecond = false;
};

class VideoOverlayX11 : public testing::Test {
 protected:
  void SetUp() override {
    QString error;
    session_ = testx11::Session::shared(true, &error);
    ASSERT_TRUE(session_) << error.toStdString();
    ASSERT_TRUE(dir_.isValid());
    video_ = dir_.filePath("numbers.mp4");
    ASSERT_TRUE(fixture::makeNumberedVideo(video_, kTapSeconds * kTapFps, kTapFps, kTapVideoSize));
  }

  // The player's window once it shows the video and, for a desktop player,
  // answers on the bus; a paused one is paused at about 4.2 s.
  std::optional<platform::WindowInfo> startPlayer(const TapPlayer& p, QString* why);
  // A tap over the video that `p` shows, and what the kesp carries of it.
  void tapOver(const TapPlayer& p);
  // Whether the number on the screen at `where` stays the same, or changes.
  bool waitForPicture(const QRectF& where, bool changing);

  testx11::Session* session_ = nullptr;
  QTemporaryDir dir_;
  QString video_;
  std::unique_ptr<testx11::Child> player_;
};

int tapNumberAt(const QRectF& where) {
  const platform::Shot shot = platform::Screenshots::shared().shootRect(where);
  return shot.ok() ? pattern::readOnScreen(shot.image) : -1;
}

bool VideoOverlayX11::waitForPicture(const QRectF& where, bool changing) {
  return testx11::waitUntil(
      [&, last = -2]() mutable {
        const int now = tapNumberAt(where);
        const bool done = now >= 0 && last >= 0 && (changing ? now != last : now == last);
        last = now;
        return done;
      },
      kTapPlayerLimit);
}

std::optional<platform::WindowInfo> VideoOverlayX11::startPlayer(const TapPlayer& p, QString* why) {
  const QString name = QString::fromLatin1(p.name);
  QStringList args;
  QString program;
  QStringList env = session_->environment();
  if (name == "mpv") {
    program = "mpv";
    args = {"--no-audio", "--vo=x11", "--hwdec=no", "--osd-level=0", "--no-osc", "--geometry=320x180+40+40",
            "--no-input-default-bindings"};
    args << (p.playing ? QStringList{"--start=2", "--loop-file=inf"} : QStringList{"--pause", "--start=4.22", "--keep-open=yes"});
  } else if (name == "vlc") {
#ifdef OSTREVIN_VLCPLAY
    program = OSTREVIN_VLCPLAY;
#endif
    args = {"--no-audio", "--extraintf=dbus", "--vout=xcb_x11", "--no-video-title-show", "--no-osd",
            "--no-embedded-video", "--width=320", "--height=180"};
    args << (p.playing ? QStringList{"--start-time=2", "--loop"} : QStringList{"--start-time=4.22"});
  } else {
    program = "firefox-esr";
    QFile page(dir_.filePath("page.html"));
    if (!page.open(QIODevice::WriteOnly)) return std::nullopt;
    page.write(p.firstSecond
                   ? "<!doctype html><html><head><title>Numbers page</title></head><body style='margin:0'>"
                     "<video id='hero' src='numbers.mp4' controls muted preload='auto' width='640' height='360'></video>"
                     "<script>var v=document.getElementById('hero');v.addEventListener('mouseover',function(){"
                     "v.currentTime=0;v.playbackRate=0.1;v.play();});</script></body></html>"
               : p.playing ? "<!doctype html><html><head><title>Numbers page</title></head><body style='margin:0'>"
                           "<video id='hero' src='numbers.mp4' controls muted autoplay loop width='640' height='360'>"
                           "</video></body></html>"
                         : "<!doctype html><html><head><title>Numbers page</title></head><body style='margin:0'>"
                           "<video id='hero' src='numbers.mp4' controls muted width='640' height='360'></video>"
                           "<script>var v=document.getElementById('hero');"
                           "v.addEventListener('loadeddata',function(){v.currentTime=4.22;});</script></body></html>");
    page.close();
    const QString profile = dir_.filePath("profile");
    if (!testx11::writeFirefoxProfile(profile, "user_pref(\"media.autoplay.default\", 0);\n")) return std::nullopt;
    args = {"--no-remote", "--new-instance", "--profile", profile, "-width", "900", "-height", "700",
            QUrl::fromLocalFile(page.fileName()).toString()};
    env += QStringList{"NO_AT_BRIDGE=0", "GNOME_ACCESSIBILITY=1", "MOZ_CRASHREPORTER_DISABLE=1", "HOME=" + dir_.path()};
  }
  if (name != "firefox") args << video_;
  if (program.isEmpty() || (QStandardPaths::findExecutable(program).isEmpty() && !QFile::exists(program))) {
    *why = name + " is not installed";
    return std::nullopt;
  }
  player_ = std::make_unique<testx11::Child>(program, args, env, dir_.filePath("player.log"));
  const auto pid = static_cast<std::int32_t>(player_->pid());
  std::optional<platform::WindowInfo> window;
  QString busName;
  QString seen;
  const bool up = testx11::waitUntil(
      [&] {
        for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
          const bool ours = name == "firefox" ? w.title.startsWith("Numbers page") : w.ownerPid == pid;
          if (ours && w.onScreen && w.bounds && w.bounds->width() > 100) window = w;
        }
        if (!window) return false;
        if (name == "firefox") return true;
        const std::vector<QString> players = platform::MediaBus::shared().playersOf(pid);
        if (players.empty()) return false;
        busName = players.front();
        const auto r = platform::MediaBus::shared().read(busName);
        if (!r || !r->position) return false;
        seen = r->status.value_or("?") + " at " + QString::number(*r->position);
        if (p.playing) return r->status == "Playing" && *r->position > 2.5;
        // VLC cannot start paused at a moment: it plays from it and is paused here.
        if (r->status == "Playing" && *r->position > 4.2)
          QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
              busName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Pause"));
        return r->status == "Paused" && *r->position > 4.2;
      },
      kTapPlayerLimit);
  if (!up) {
    *why = name + " did not show its video: " + (window ? "a window, " : "no window, ") + busName + " " + seen;
    return std::nullopt;
  }
  return window;
}

}  // namespace

// The kesp names the frame its own screenshot shows, or says how far it
// may be off.
void VideoOverlayX11::tapOver(const TapPlayer& p) {
  QString why;
  const std::optional<platform::WindowInfo> window = startPlayer(p, &why);
  if (!window && why.endsWith("not installed")) GTEST_SKIP() << why.toStdString();
  ASSERT_TRUE(window) << why.toStdString();
  const bool browser = QLatin1String(p.name) == QLatin1String("firefox");
  // The video: the whole window of a desktop player, the page's top left in the browser.
  const QPointF at = browser ? window->bounds->topLeft() + QPointF(300, 200) : window->bounds->center();
  const bool moving = p.playing && !p.firstSecond;
  ASSERT_TRUE(waitForPicture(*window->bounds, moving)) << (moving ? "the picture does not move" : "the picture did not settle");
  // A page's video is tapped once it plays on steadily, as the players are.
  if (moving && browser) {
    ASSERT_TRUE(testx11::waitUntil([&] { return tapNumberAt(*window->bounds) > 2.5 * kTapFps; }, kTapPlayerLimit));
  }

  // The page's accessibility may answer after the tap's look-ups gave up
  // on a loaded machine: a tap that found no video is made again.
  std::optional<testx11::OverlayKesp> kesp;
  QString error;
  ASSERT_TRUE(testx11::waitUntil(
      [&] {
        // Each tap comes over the video anew, which starts it again.
        if (p.firstSecond) {
          const QPointF away = window->bounds->topLeft() + QPointF(800, 600);
          if (!testx11::runTool("xdotool", {"mousemove", "--sync", QString::number(qRound(away.x())),
                                            QString::number(qRound(away.y()))}))
            return false;
        }
        QTemporaryDir folder(dir_.filePath("tap-XXXXXX"));
        kesp = testx11::kespThroughOverlay(*session_, at, folder.path(), &error, true);
        return kesp && kesp->media.contains("file");
      },
      kTapPlayerLimit * 2))
      << (kesp ? QJsonDocument(kesp->media).toJson().toStdString() : error.toStdString());
  const QJsonObject& media = kesp->media;
  SCOPED_TRACE(QJsonDocument(media).toJson().toStdString());
  EXPECT_EQ(media["file"].toString(), video_);

  const int onScreen = pattern::readOnScreen(kesp->picture);
  ASSERT_GE(onScreen, 0) << "no numbered frame in the kesp's screenshot";
  if (p.firstSecond) {
    EXPECT_LT(onScreen, kTapFps) << "the tap came after the video's first second";
  }
  ASSERT_TRUE(media.contains("frame"));
  const int frame = media["frame"].toInt();
  // Exact unless the kesp says how far it may be off.
  const double step = media["timeStep"].toDouble(0);
  const QString from = media["timeFrom"].toString();
  if (step == 0) {
    EXPECT_EQ(frame, onScreen) << "an exact frame is the one the screenshot shows";
  } else {
    EXPECT_TRUE(from.startsWith("matched the frame on screen to +-") || from.startsWith("approximate"));
    EXPECT_LE(std::abs(frame - onScreen), std::ceil(step * kTapFps));
  }
  if (p.playing) {
    EXPECT_TRUE(from.startsWith("matched the frame on screen") || from.startsWith("approximate"));
  }
  ASSERT_FALSE(kesp->mediaFrame.isNull());
  EXPECT_EQ(pattern::read(kesp->mediaFrame), frame) << "the frame's picture is the frame the kesp names";

  // One moment: the overlay showed the frame the kesp names, and the clip
  // and its sheet are cut around it.
  EXPECT_TRUE(kesp->chip.contains(QStringLiteral("frame %1 ").arg(frame))) << kesp->chip.toStdString();
  const double time = media["time"].toDouble();
  EXPECT_NEAR(media["clip"].toObject()["start"].toDouble(), std::max(0.0, time - 3.0), 0.002);
  ASSERT_FALSE(kesp->clipSheet.isNull());
  EXPECT_EQ(pattern::readOutlinedCell(kesp->clipSheet), frame) << "the sheet outlines the kesp's frame";
}

// (One test per case: each starts its own player, and a desktop test runs
// in a process of its own.)
TEST_F(VideoOverlayX11, MpvPaused) { tapOver({"mpv", false}); }
TEST_F(VideoOverlayX11, MpvPlaying) { tapOver({"mpv", true}); }
TEST_F(VideoOverlayX11, VlcPaused) { tapOver({"vlc", false}); }
TEST_F(VideoOverlayX11, VlcPlaying) { tapOver({"vlc", true}); }
TEST_F(VideoOverlayX11, FirefoxPaused) { tapOver({"firefox", false}); }
TEST_F(VideoOverlayX11, FirefoxPlaying) { tapOver({"firefox", true}); }
TEST_F(VideoOverlayX11, FirefoxPlayingInItsFirstSecond) { tapOver({"firefox", true, true}); }
