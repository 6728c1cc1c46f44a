// The video in a web page: Firefox shows a local page with a numbered video
// (made with ffmpeg) paused at a known moment; the look-up reads the page's
// time slider through Accessibility, the source from the page's HTML, and
// the local file, and completes the record from it; the kesp made there
// carries the frame number and picture the page shows.
#include "kesp/Context.h"
#include "capture/Note.h"
#include "media/MediaGrab.h"
#include "media/MediaInfo.h"
#include "media/MediaLookup.h"
#include "media/VideoFixture.h"
#include "platform/linux/LinuxPlatform.h"
#include "plugins/Plugins.h"
#include "support/Firefox.h"
#include "support/SnapSupport.h"
#include "support/X11Session.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <deque>

using namespace std::chrono_literals;

namespace {

constexpr auto kBrowserLimit = 60s;  // a browser's first start, page and video included
constexpr int kFps = 25;
namespace ax = platform::ax;

// What the page's sliders say, for a failure message.
QString slidersOf(std::int32_t pid) {
  QString out;
  const AXElement app = ax::applicationElement(pid);
  std::deque<AXElement> queue{app};
  for (int seen = 0; !queue.empty() && seen < 3000; ++seen) {
    const AXElement e = queue.front();
    queue.pop_front();
    const QString role = axString(e, ax::kRole).value_or("");
    if (role == "AXSlider" || role == "AXButton")
      out += role + " d='" + axString(e, ax::kDescription).value_or("") + "' t='" +
             axString(e, ax::kTitle).value_or("") + "' v='" + axString(e, ax::kValue).value_or("") + "' max='" +
             axString(e, ax::kMaxValue).value_or("") + "' text='" + axString(e, ax::kValueDescription).value_or("") +
             "'\n";
    for (const AXElement& c : axChildren(e)) queue.push_back(c);
  }
  return out;
}

}  // namespace

TEST(VideoBrowserX11, APausedVideoInALocalPageGivesItsFileTimeAndFrame) {
  if (QStandardPaths::findExecutable("firefox-esr").isEmpty()) GTEST_SKIP() << "Firefox is not installed";
  QString error;
  testx11::Session* session = testx11::Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString video = dir.filePath("numbers.mp4");
  ASSERT_TRUE(fixture::makeNumberedVideo(video, 10 * kFps, kFps, QSize(320, 180)));
  QFile page(dir.filePath("page.html"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.write("<!doctype html><html><head><title>Numbers page</title></head><body style='margin:0'>"
             "<video id='hero' src='numbers.mp4' controls muted width='640' height='360'></video>"
             "<script>var v=document.getElementById('hero');"
             "v.addEventListener('loadeddata',function(){v.currentTime=4.22;});</script></body></html>");
  page.close();
  const QString address = QUrl::fromLocalFile(page.fileName()).toString();

  const QString profile = dir.filePath("profile");
  ASSERT_TRUE(testx11::writeFirefoxProfile(profile, "user_pref(\"media.autoplay.default\", 0);\n"));
  testx11::Child firefox(
      "firefox-esr", {"--no-remote", "--new-instance", "--profile", profile, "-width", "900", "-height", "700", address},
      session->environment() + QStringList{"NO_AT_BRIDGE=0", "GNOME_ACCESSIBILITY=1", "MOZ_CRASHREPORTER_DISABLE=1",
                                           "HOME=" + dir.path()});
  ASSERT_TRUE(firefox.started());

  std::optional<platform::WindowInfo> window;
  ASSERT_TRUE(testx11::waitUntil(
      [&] {
        for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
          if (w.ownerPid && w.onScreen && w.title.startsWith("Numbers page")) window = w;
        return window.has_value();
      },
      kBrowserLimit));
  const std::int32_t pid = *window->ownerPid;
  const std::optional<platform::RunningApp> app = platform::Apps::shared().application(pid);
  ASSERT_TRUE(app);

  std::optional<MediaInfo> found;
  ASSERT_TRUE(testx11::waitUntil(
      [&] {
        const AXElement axApp = ax::applicationElement(pid);
        if (!axApp) return false;
        ax::Accessibility::shared().setMessagingTimeout(axApp, kSnapMessagingTimeout);
        const std::optional<QString> url = browserURL(app->bundleId, axApp, window->bounds);
        found = mediaLookup(app->bundleId, pid, axApp, window->bounds->topLeft() + QPointF(300, 200), url,
                            std::nullopt);
        // The play button is read within a budget of its own, which a loaded
        // machine can pass before the page's controls answer: asked again.
        return found && found->file && std::abs(found->time - 4.22) < 0.05 && found->playing.has_value();
      },
      kBrowserLimit))
      << "found: " << (found ? QJsonDocument(found->dict()).toJson().toStdString() : std::string("nothing")) << "\n"
      << slidersOf(pid).toStdString();
  EXPECT_EQ(found->source, "firefox");
  EXPECT_EQ(found->via, "accessibility");
  EXPECT_EQ(found->file, video);
  EXPECT_EQ(found->srcFrom, "the page's HTML");
  EXPECT_NEAR(found->duration.value_or(0), 10.0, 0.1);
  EXPECT_EQ(found->fps, double(kFps));
  EXPECT_EQ(found->frame, qint64(std::floor(found->time * kFps + 0.001)));
  EXPECT_EQ(found->playing, false);
  EXPECT_TRUE(found->step) << "a page's clock is matched against the screen";

  // A kesp tapped there: its frame is the one the page shows, whatever the
  // page's clock said.
  // The page's accessibility answers slowly on a loaded machine: a tap
  // that found no video file is tapped again. The video plug-in is on, as
  // on a fresh install.
  Plugin::registerDefaults();
  std::shared_ptr<Snap> snap;
  ASSERT_TRUE(testx11::waitUntil(
      [&] {
        snap = Snap::make(*app, window->id);
        return testx11::finishSnap(snap, true, kBrowserLimit) && snap->image && snap->media &&
               snap->media->file;
      },
      kBrowserLimit))
      << "no video file found in the page: " << snap->captureError.value_or("").toStdString() << " url "
      << snap->url.value_or("-").toStdString() << " media "
      << (snap->media ? QJsonDocument(snap->media->dict()).toJson().toStdString() : std::string("none"));
  const int onScreen = pattern::readOnScreen(*snap->image);
  ASSERT_GE(onScreen, 0) << "no numbered frame in the screenshot";
  ASSERT_TRUE(testx11::waitUntil([&] { return snap->mediaGrab != nullptr; }, kBrowserLimit));
  snap->mediaGrab->wait(MediaGrab::kSaveWait);
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.point = snap->frame.center();
  NoteInput input;
  input.text = "The number is wrong";
  const QJsonObject body = noteBody(*snap, pick, input, std::nullopt);
  const QJsonObject media = body["context"].toObject()["media"].toObject();
  EXPECT_EQ(media["frame"].toInt(), onScreen) << QJsonDocument(media).toJson().toStdString();
  EXPECT_TRUE(media["timeFrom"].toString().startsWith("matched the frame on screen"))
      << QJsonDocument(media).toJson().toStdString();
  const QString jpeg = body["mediaFrame"].toString();
  const QString prefix = "data:image/jpeg;base64,";
  ASSERT_TRUE(jpeg.startsWith(prefix));
  const QImage frame = QImage::fromData(QByteArray::fromBase64(jpeg.mid(prefix.size()).toLatin1()), "JPEG");
  EXPECT_EQ(pattern::read(frame), onScreen) << "the kesp's frame picture is the one on screen";
}
