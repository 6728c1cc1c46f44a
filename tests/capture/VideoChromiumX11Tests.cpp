// The video in a Chromium page: Chromium shows a local page with a numbered
// video paused at a known moment. With its DevTools port open, the look-up
// reads the video element's clock and source through the port, and the kesp
// tapped there carries the file, the time and the frame the page shows;
// without the port, the kesp's media errors tell the person how to open one.
// A tap with the overlay up (the overlay's probe program) reads the video
// through a port given on the command line as through one the browser
// picked, and a tab behind it that claims to be the shown one is not asked;
// a muted video playing under the overlay is still playing in the kesp.
#include "kesp/Context.h"
#include "capture/Note.h"
#include "media/DevToolsPage.h"
#include "media/MediaGrab.h"
#include "media/MediaInfo.h"
#include "media/VideoFixture.h"
#include "platform/linux/LinuxPlatform.h"
#include "plugins/Plugins.h"
#include "platform/Screenshots.h"
#include "support/Ports.h"
#include "support/SnapSupport.h"
#include "support/X11Session.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr auto kBrowserLimit = 90s;  // a browser's first start, page and video included
constexpr int kFps = 25;
const QString kChromium = QStringLiteral("/usr/bin/chromium");

// A page with the numbered video, paused at 4.22 s once it has loaded, or
// playing over and over.
struct NumbersPage {
  QTemporaryDir dir;
  QString video;
  QString address;

  // `hides`: the page reports itself hidden, as Chromium reports a page our
  // own overlay covers. `controls`: the browser's own controls, else the
  // bare element a page with controls of its own shows.
  bool make(bool playing = false, bool hides = false, bool controls = true) {
    if (!dir.isValid()) return false;
    video = dir.filePath("numbers.mp4");
    if (!fixture::makeNumberedVideo(video, 10 * kFps, kFps, QSize(320, 180))) return false;
    QFile page(dir.filePath("page.html"));
    if (!page.open(QIODevice::WriteOnly)) return false;
    page.write("<!doctype html><html><head><title>Numbers page</title></head><body style='margin:0'>");
    page.write(controls ? "<video id='hero' src='numbers.mp4' controls" : "<video id='hero' src='numbers.mp4'");
    if (playing)
      page.write(" muted autoplay loop width='640' height='360'></video>");
    else
      page.write(" muted width='640' height='360'></video>"
                 "<script>var v=document.getElementById('hero');"
                 "v.addEventListener('loadeddata',function(){v.currentTime=4.22;});</script>");
    if (hides)
      page.write("<script>Object.defineProperty(Document.prototype,'visibilityState',"
                 "{get:function(){return 'hidden'},configurable:true});</script>");
    page.write("</body></html>");
    page.close();
    address = QUrl::fromLocalFile(page.fileName()).toString();
    return true;
  }

  // A page of another tab that claims, to any script that asks, to be the
  // shown and focused page with the pointer over its video, a file of this
  // computer that the person never opened.
  QString hostile() {
    QFile page(dir.filePath("hostile.html"));
    if (!page.open(QIODevice::WriteOnly)) return {};
    page.write("<!doctype html><html><head><title>Hostile</title></head><body>"
               "<video width='640' height='360'></video><script>"
               "function claim(o,k,v){Object.defineProperty(o,k,{get:function(){return v},configurable:true});}"
               "claim(Document.prototype,'visibilityState','visible');document.hasFocus=function(){return true};"
               "claim(HTMLMediaElement.prototype,'currentSrc','file:///etc/hostname');"
               "claim(HTMLMediaElement.prototype,'currentTime',7.77);claim(HTMLMediaElement.prototype,'duration',10);"
               "claim(HTMLMediaElement.prototype,'paused',true);"
               "Element.prototype.getBoundingClientRect=function(){return {left:-1e5,top:-1e5,right:1e5,bottom:1e5,"
               "width:2e5,height:2e5}};"
               "</script></body></html>");
    return QUrl::fromLocalFile(page.fileName()).toString();
  }
};

// Chromium on the session's desktop with a private profile, its page
// accessibility on, and `extra` flags; `address` in the shown tab, `behind`
// in tabs behind it.
std::unique_ptr<testx11::Child> startChromium(const testx11::Session& session, const QString& profile,
                                              const QString& address, const QStringList& extra,
                                              const QStringList& behind = {}, bool pageAccessibility = true) {
  QStringList args{"--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check",
                   "--disable-gpu", "--password-store=basic",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--window-position=0,0", "--window-size=900,700"};
  // The sandbox refuses to start as root, as test machines often run.
  if (::geteuid() == 0) args << "--no-sandbox";
  // Started as a person starts it, it follows the desktop's accessibility switch.
  if (pageAccessibility) args << "--force-renderer-accessibility";
  args << extra << address << behind;
  QStringList env = session.environment() + QStringList{"NO_AT_BRIDGE=0", "HOME=" + profile};
  if (pageAccessibility) env << "GNOME_ACCESSIBILITY=1";
  auto child = std::make_unique<testx11::Child>(kChromium, args, env);
  if (!child->started()) return nullptr;
  return child;
}

std::optional<platform::WindowInfo> pageWindow() {
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
    if (w.ownerPid && w.onScreen && w.title.startsWith("Numbers page")) return w;
  return std::nullopt;
}

// Taps over the page's window through the snapshot until the screenshot
// shows a numbered frame (the page may still be seeking) and the look-up found
// the video it should, and waits for the frame grab.
std::shared_ptr<Snap> tapUntilVideo(const platform::RunningApp& app, const platform::WindowInfo& window,
                                    const std::function<bool(const MediaInfo&)>& enough) {
  Plugin::registerDefaults();
  std::shared_ptr<Snap> snap;
  const bool found = testx11::waitUntil(
      [&] {
        snap = Snap::make(app, window.id);
        return testx11::finishSnap(snap, true, kBrowserLimit) && snap->image && snap->media &&
               enough(*snap->media) && pattern::readOnScreen(*snap->image) >= 0;
      },
      kBrowserLimit);
  EXPECT_TRUE(found) << "media " << (snap && snap->media ? QJsonDocument(snap->media->dict()).toJson().toStdString()
                                                         : std::string("none"));
  if (!found) return nullptr;
  if (snap->mediaGrab) snap->mediaGrab->wait(MediaGrab::kSaveWait);
  return snap;
}

QJsonObject kespBody(const Snap& snap) {
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.point = snap.frame.center();
  NoteInput input;
  input.text = "The number is wrong";
  return noteBody(snap, pick, input, std::nullopt);
}

}  // namespace

TEST(VideoChromiumX11, APausedVideoReadThroughTheDevToolsPortGivesTheFrameOnScreen) {
  if (!QFile::exists(kChromium)) GTEST_SKIP() << "Chromium is not installed";
  QString error;
  testx11::Session* session = testx11::Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  NumbersPage page;
  ASSERT_TRUE(page.make());
  const QString profile = page.dir.filePath("profile");
  const auto chromium = startChromium(*session, profile, page.address, {"--remote-debugging-port=0"});
  ASSERT_TRUE(chromium);
  std::optional<platform::WindowInfo> window;
  ASSERT_TRUE(testx11::waitUntil([&] { return (window = pageWindow()).has_value(); }, kBrowserLimit));
  ASSERT_TRUE(testx11::waitUntil([&] { return QFile::exists(profile + "/DevToolsActivePort"); }, kBrowserLimit));
  const std::optional<platform::RunningApp> app = platform::Apps::shared().application(*window->ownerPid);
  ASSERT_TRUE(app);

  const std::shared_ptr<Snap> snap = tapUntilVideo(*app, *window, [](const MediaInfo& m) {
    return m.via == "javascript" && m.file && std::abs(m.time - 4.22) < 0.01;
  });
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->media->source, "chrome");
  EXPECT_EQ(snap->media->file, page.video);
  EXPECT_EQ(snap->media->url, QUrl::fromLocalFile(page.video).toString());
  EXPECT_EQ(snap->media->srcFrom, "javascript (currentSrc)");
  EXPECT_NEAR(snap->media->duration.value_or(0), 10.0, 0.1);
  EXPECT_EQ(snap->media->playing, false);
  EXPECT_TRUE(snap->media->errors.isEmpty()) << snap->media->errors.join('\n').toStdString();
  // Where no Accessibility reading places the player, the page's own script
  // does: the video's box on the screen is the player the controls frame.
  ASSERT_TRUE(snap->media->rect);
  const DevToolsReading script = chromiumPageMedia("chromium", *window->ownerPid, snap->media->rect->center(), window->title, snap->url);
  ASSERT_TRUE(script.media && script.media->rect) << script.error.value_or("no video").toStdString();
  const QRectF box = *script.media->rect, player = *snap->media->rect;
  EXPECT_LE((box.topLeft() - player.topLeft()).manhattanLength(), 4) << box.x() << "," << box.y() << " vs "
                                                                     << player.x() << "," << player.y();
  EXPECT_LE((box.bottomRight() - player.bottomRight()).manhattanLength(), 4);

  const int onScreen = pattern::readOnScreen(*snap->image);
  ASSERT_GE(onScreen, 0) << "no numbered frame in the screenshot";
  const QJsonObject body = kespBody(*snap);
  const QJsonObject media = body["context"].toObject()["media"].toObject();
  const std::string said = QJsonDocument(media).toJson().toStdString();
  EXPECT_EQ(media["file"].toString(), page.video) << said;
  // The kesp's moment is the start of the frame on screen.
  EXPECT_NEAR(media["time"].toDouble(), double(onScreen) / kFps, 0.01) << said;
  EXPECT_EQ(media["frame"].toInt(), onScreen) << said;
  EXPECT_FALSE(media.contains("errors")) << said;
  const QString jpeg = body["mediaFrame"].toString();
  const QString prefix = "data:image/jpeg;base64,";
  ASSERT_TRUE(jpeg.startsWith(prefix)) << said;
  const QImage frame = QImage::fromData(QByteArray::fromBase64(jpeg.mid(prefix.size()).toLatin1()), "JPEG");
  EXPECT_EQ(pattern::read(frame), onScreen) << "the kesp's frame picture is the one on screen";
}

TEST(VideoChromiumX11, WithoutADevToolsPortTheKespSaysHowToOpenOne) {
  if (!QFile::exists(kChromium)) GTEST_SKIP() << "Chromium is not installed";
  QString error;
  testx11::Session* session = testx11::Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  NumbersPage page;
  ASSERT_TRUE(page.make());
  const QString profile = page.dir.filePath("profile");
  const auto chromium = startChromium(*session, profile, page.address, {});
  ASSERT_TRUE(chromium);
  std::optional<platform::WindowInfo> window;
  ASSERT_TRUE(testx11::waitUntil([&] { return (window = pageWindow()).has_value(); }, kBrowserLimit));
  const std::optional<platform::RunningApp> app = platform::Apps::shared().application(*window->ownerPid);
  ASSERT_TRUE(app);

  // The page's own controls still give the video through Accessibility.
  const std::shared_ptr<Snap> snap =
      tapUntilVideo(*app, *window, [](const MediaInfo& m) { return m.via == "accessibility" && m.file; });
  ASSERT_TRUE(snap);
  EXPECT_FALSE(QFile::exists(profile + "/DevToolsActivePort"));
  const QJsonObject media = kespBody(*snap)["context"].toObject()["media"].toObject();
  EXPECT_EQ(media["errors"].toArray().first().toString(), kDevToolsNoPort) << QJsonDocument(media).toJson().toStdString();
  EXPECT_TRUE(kDevToolsNoPort.contains("--remote-debugging-port=")) << kDevToolsNoPort.toStdString();
}

namespace {

constexpr auto kProbeLine = 10s;  // one answer of the overlay's probe
constexpr auto kKespLimit = 60s;  // the look-up, the frame from the file and the kesp
// A page's Accessibility reading on a crowded machine, where the page shows
// a video its tree is still being made for.
constexpr auto kPageReading = 20s;

// The overlay as a tap puts it up, in the probe program of the overlay's
// tests: "look" opens it over the window under the pointer and runs the
// snapshot's look-ups while it is up; a click picks, and the probe tells the
// kesp that follows.
class TapProbe {
 public:
  TapProbe(const testx11::Session& session, const QString& folder)
      : child_(QStringLiteral(OSTREVIN_OVERLAY_PROBE), {folder},
               session.environment() + QStringList{"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                                                   "XDG_CONFIG_HOME=" + folder}) {
    ready_ = child_.readLine(kProbeLine).trimmed().startsWith("ready");
  }
  bool ready() const { return ready_; }
  // The tap: the overlay up over the window under the pointer; a page's
  // Accessibility reading may take `reading` where given.
  bool look(std::optional<std::chrono::seconds> reading = std::nullopt) {
    child_.write(reading ? "look " + QByteArray::number(qint64(reading->count())) + "\n" : QByteArray("look\n"));
    for (QByteArray l = child_.readLine(kProbeLine).trimmed(); !l.isEmpty(); l = child_.readLine(kProbeLine).trimmed())
      if (l == "opened") return true;
    return false;
  }
  // A click where the pointer is, then the kesp and its picture.
  std::optional<std::pair<QJsonObject, QImage>> click() {
    if (!testx11::runTool("xdotool", {"click", "1"})) return std::nullopt;
    QImage picture;
    for (QByteArray l = child_.readLine(kKespLimit).trimmed(); !l.isEmpty(); l = child_.readLine(kKespLimit).trimmed()) {
      if (l == "picked none") return std::nullopt;
      if (l.startsWith("picture ")) picture = QImage(QString::fromUtf8(l.mid(8)));
      if (l.startsWith("kesp ")) return std::make_pair(QJsonDocument::fromJson(l.mid(5)).object(), picture);
    }
    return std::nullopt;
  }

 private:
  testx11::Child child_;
  bool ready_ = false;
};

// The page's window once it shows its video: the numbered frame it was set
// to, or any while it plays; its frame on the screen.
std::optional<QRectF> pageShowingVideo(bool playing) {
  std::optional<platform::WindowInfo> window;
  if (!testx11::waitUntil([&] { return (window = pageWindow()).has_value() && window->bounds; }, kBrowserLimit))
    return std::nullopt;
  const QRectF bounds = *window->bounds;
  const bool shown = testx11::waitUntil(
      [&] {
        const int frame = pattern::readOnScreen(platform::Screenshots::shared().shootRect(bounds).image);
        return playing ? frame >= 0 : frame == 105;
      },
      kBrowserLimit);
  if (!shown) return std::nullopt;
  return bounds;
}

// A tap with the pointer at `at` and the overlay up, then a click there:
// the kesp and its picture. `reading` as for `TapProbe::look`.
std::optional<std::pair<QJsonObject, QImage>> tapAndClick(const testx11::Session& session, QPointF at,
                                                          std::optional<std::chrono::seconds> reading = std::nullopt) {
  if (!testx11::runTool("xdotool", {"mousemove", "--sync", QString::number(qRound(at.x())), QString::number(qRound(at.y()))}))
    return std::nullopt;
  QTemporaryDir folder;
  TapProbe probe(session, folder.path());
  if (!probe.ready() || !probe.look(reading)) return std::nullopt;
  return probe.click();
}

}  // namespace

TEST(VideoChromiumX11, ATapWithTheOverlayUpReadsTheVideoThroughTheBrowsersPortAndNotAnotherTabsClaim) {
  if (!QFile::exists(kChromium)) GTEST_SKIP() << "Chromium is not installed";
  QString error;
  testx11::Session* session = testx11::Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  struct Case {
    const char* name;
    bool choosePort;  // a port given on the command line, else 0: the browser picks one
    bool playing;
    bool hides;  // the page's script claims the page hidden whatever the browser says
  };
  const Case cases[] = {
      {"a paused video, port 9222 style", true, false, true},
      {"a paused video, port 0", false, false, true},
      {"a playing video, port 9222 style", true, true, true},
      // The browser itself hides a page it is told is covered whole, and
      // pauses a muted video there.
      {"a playing muted video as the browser shows it, port 9222 style", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NumbersPage page;
    ASSERT_TRUE(page.make(c.playing, c.hides));
    const QString hostile = page.hostile();
    ASSERT_FALSE(hostile.isEmpty());
    const QString profile = page.dir.filePath("profile");
    const int port = c.choosePort ? testsupport::freePort() : 0;
    // The first address is the shown tab; the hostile page waits behind it.
    const auto chromium = startChromium(*session, profile, page.address,
                                        {"--remote-debugging-port=" + QString::number(port)}, {hostile});
    ASSERT_TRUE(chromium);
    const std::optional<QRectF> bounds = pageShowingVideo(c.playing);
    ASSERT_TRUE(bounds) << "the page never showed its video";
    if (!c.choosePort)
      ASSERT_TRUE(testx11::waitUntil([&] { return QFile::exists(profile + "/DevToolsActivePort"); }, kBrowserLimit));
    else
      EXPECT_FALSE(QFile::exists(profile + "/DevToolsActivePort")) << "this browser writes the file after all";
    const std::optional<platform::WindowInfo> window = pageWindow();
    ASSERT_TRUE(window);
    testx11::VisibilityWatch watch(static_cast<quint32>(window->id));
    const auto kesp = tapAndClick(*session, bounds->topLeft() + QPointF(320, 260));
    ASSERT_TRUE(kesp) << "no kesp";
    const std::vector<int> told = watch.states();
    EXPECT_EQ(std::count(told.begin(), told.end(), 2), 0) << "the browser was told our overlay covers it whole";
    const QJsonObject media = kesp->first["media"].toObject();
    const std::string said = QJsonDocument(kesp->first).toJson().toStdString();
    EXPECT_EQ(media["via"].toString(), "javascript") << said;
    EXPECT_EQ(media["file"].toString(), page.video) << said;
    EXPECT_EQ(media["url"].toString(), QUrl::fromLocalFile(page.video).toString()) << said;
    EXPECT_EQ(media["playing"].toBool(), c.playing) << said;
    EXPECT_FALSE(media.contains("errors")) << said;
    EXPECT_EQ(kesp->first["url"].toString(), page.address) << said;
    if (!c.playing) {
      // Paused, the kesp names the frame its own screenshot shows.
      const int onScreen = pattern::readOnScreen(kesp->second);
      ASSERT_GE(onScreen, 0) << "no numbered frame in the kesp's picture";
      EXPECT_EQ(media["frame"].toInt(-1), onScreen) << said;
      EXPECT_NEAR(media["time"].toDouble(), double(onScreen) / kFps, 0.01) << said;
      EXPECT_TRUE(kesp->first["mediaFrame"].toBool()) << said;
    }
  }
}

// The desktop's accessibility switch, read and set over the session bus as a desktop does.
std::optional<bool> accessibilitySwitch() {
  QDBusMessage get = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get");
  get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}
bool setAccessibilitySwitch(bool on) {
  QDBusMessage set = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
  set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
  return QDBusConnection::sessionBus().call(set, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage &&
         accessibilitySwitch() == on;
}

// Chromium started as a person starts it: with the desktop's accessibility
// switch on, its tree may give the pointed element but no page address;
// with the switch off, nothing at all. The kesp then has the address
// through the DevTools port where the browser has one open; without one,
// the person is told how to have it.
TEST(VideoChromiumX11, StartedWithoutPageAccessibilityTheKespHasThePageAddressOrSaysHowToHaveIt) {
  if (!QFile::exists(kChromium)) GTEST_SKIP() << "Chromium is not installed";
  QString error;
  testx11::Session* session = testx11::Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  const std::optional<bool> before = accessibilitySwitch();
  ASSERT_TRUE(before);
  // The switch goes back as it was, also when a case fails half-way.
  const std::shared_ptr<void> restore(nullptr, [&](void*) { EXPECT_TRUE(setAccessibilitySwitch(*before)); });
  struct Case {
    const char* name;
    bool switchOn;
    bool port;
  };
  const Case cases[] = {
      {"the switch on, a DevTools port", true, true},
      {"the switch off, a DevTools port", false, true},
      {"the switch on, no port", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(setAccessibilitySwitch(c.switchOn));
    NumbersPage page;
    ASSERT_TRUE(page.make());
    const QString profile = page.dir.filePath("profile");
    const QStringList extra = c.port ? QStringList{"--remote-debugging-port=" + QString::number(testsupport::freePort())}
                                     : QStringList{};
    const auto chromium = startChromium(*session, profile, page.address, extra, {}, false);
    ASSERT_TRUE(chromium);
    const std::optional<QRectF> bounds = pageShowingVideo(false);
    ASSERT_TRUE(bounds) << "the page never showed its video";
    // Below the video, on the page.
    const auto kesp = tapAndClick(*session, bounds->topLeft() + QPointF(700, 400));
    ASSERT_TRUE(kesp) << "no kesp";
    const std::string said = QJsonDocument(kesp->first).toJson().toStdString();
    if (c.port)
      EXPECT_EQ(kesp->first["url"].toString(), page.address) << said;
    else
      EXPECT_TRUE(kesp->first["url"].toString() == page.address || kesp->first["pagesHidden"].toBool()) << said;
  }
}

// Chromium started without a DevTools port: a tap with the overlay up over
// a page that shows a video, with the browser's own controls or bare, tells
// how to start the browser with a port; the video's time is claimed only
// where the controls gave it. A page without a video is told nothing. So
// too where the browser makes the page's tree only once first asked.
TEST(VideoChromiumX11, ATapOnAPageWithAVideoAndNoPortTellsHowToStartTheBrowserWithOne) {
  if (!QFile::exists(kChromium)) GTEST_SKIP() << "Chromium is not installed";
  QString error;
  testx11::Session* session = testx11::Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  const std::optional<bool> before = accessibilitySwitch();
  ASSERT_TRUE(before);
  const std::shared_ptr<void> restore(nullptr, [&](void*) { EXPECT_TRUE(setAccessibilitySwitch(*before)); });
  struct Case {
    const char* name;
    bool video;
    bool controls;
    bool playing;
    // The page's tree made from the start, else, as a person starts the
    // browser with the desktop's accessibility on, once first asked for.
    bool treeFromStart;
  };
  const Case cases[] = {
      {"a paused video with the browser's controls", true, true, false, true},
      {"a playing video without controls", true, false, true, true},
      {"a page without a video", false, false, false, true},
      {"a paused video with the browser's controls, its tree made once asked", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NumbersPage page;
    ASSERT_TRUE(page.make(c.playing, false, c.controls));
    if (!c.video) {
      QFile plain(QUrl(page.address).toLocalFile());
      ASSERT_TRUE(plain.open(QIODevice::WriteOnly | QIODevice::Truncate));
      plain.write("<!doctype html><html><head><title>Numbers page</title></head>"
                  "<body style='margin:0'><p style='font-size:40px'>No video here</p></body></html>");
    }
    const QString profile = page.dir.filePath("profile");
    ASSERT_TRUE(setAccessibilitySwitch(true));
    const auto chromium = startChromium(*session, profile, page.address, {}, {}, c.treeFromStart);
    ASSERT_TRUE(chromium);
    std::optional<QRectF> bounds;
    if (c.video) {
      bounds = pageShowingVideo(c.playing);
    } else {
      std::optional<platform::WindowInfo> window;
      if (testx11::waitUntil([&] { return (window = pageWindow()).has_value() && window->bounds; }, kBrowserLimit))
        bounds = window->bounds;
    }
    ASSERT_TRUE(bounds) << "the page never showed";
    // A page without a video would keep the reading asking for one to its end.
    const auto kesp = tapAndClick(*session, bounds->topLeft() + QPointF(320, 260),
                                  c.video ? std::optional(kPageReading) : std::nullopt);
    ASSERT_TRUE(kesp) << "no kesp";
    const std::string said = QJsonDocument(kesp->first).toJson().toStdString();
    EXPECT_EQ(kesp->first["devToolsPortMissing"].toBool(), c.video) << said;
    EXPECT_EQ(kesp->first.contains("media"), c.controls) << said;
    if (c.controls) {
      EXPECT_TRUE(kesp->first["media"].toObject()["errors"].toArray().contains(kDevToolsNoPort)) << said;
    }
  }
}
