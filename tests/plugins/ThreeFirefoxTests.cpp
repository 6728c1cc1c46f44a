// The three.js add-on on a real page: Firefox on the private test desktop
// shows a scene built with three.js (a local copy, no network) that carries
// the add-on; the look-up reads the page's objects through the accessibility
// bus, and a tap over a mesh names it.
#include "support/LoopbackServer.h"
#include "support/X11Session.h"

#include "capture/Context.h"
#include "platform/Accessibility.h"
#include "platform/Apps.h"
#include "platform/Windows.h"
#include "plugins/ThreeList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace testx11;
namespace ax = platform::ax;

namespace {

// A browser's first start builds its profile and its page's tree.
constexpr auto kThreeAppearLimit = 90s;

std::string fileText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

testsupport::CannedReply threeFile(const testsupport::SeenRequest& r) {
  const QString fixtures = QStringLiteral(OSTREVIN_SOURCE_DIR "/tests/fixtures/three/");
  if (r.path == "/" || r.path == "/page.html") return {200, "text/html", fileText(fixtures + "page.html")};
  if (r.path == "/three.module.min.js") return {200, "text/javascript", fileText(fixtures + "three.module.min.js")};
  if (r.path == "/kesp-three.js")
    return {200, "text/javascript", fileText(QStringLiteral(OSTREVIN_SOURCE_DIR "/Resources/plugins/three/kesp-three.js"))};
  return {404, "text/plain", "not here"};
}

std::optional<platform::WindowInfo> threeWindow() {
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
    if (w.ownerPid && w.onScreen && w.layer == platform::layer::kNormal && w.title.startsWith("Three scene")) return w;
  return std::nullopt;
}

TEST(ThreeInFirefox, ATapOverAMeshNamesIt) {
  QString error;
  Session* session = Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  testsupport::LoopbackServer server(threeFile);
  QTemporaryDir profile;
  ASSERT_TRUE(profile.isValid());
  {
    QFile prefs(QDir(profile.path()).filePath("user.js"));
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write(
        "user_pref(\"accessibility.force_disabled\", -1);\n"
        "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
        "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
        "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
        "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
        "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
        "user_pref(\"app.update.enabled\", false);\n"
        "user_pref(\"app.normandy.enabled\", false);\n"
        "user_pref(\"extensions.update.enabled\", false);\n"
        "user_pref(\"network.captive-portal-service.enabled\", false);\n"
        "user_pref(\"network.connectivity-service.enabled\", false);\n"
        "user_pref(\"browser.safebrowsing.update.enabled\", false);\n");
  }
  Child firefox("firefox-esr",
                {"--no-remote", "--new-instance", "--profile", profile.path(), "-width", "900", "-height", "700",
                 server.base() + "/page.html"},
                session->environment() + QStringList{"NO_AT_BRIDGE=0", "GNOME_ACCESSIBILITY=1",
                                                     "MOZ_CRASHREPORTER_DISABLE=1", "HOME=" + profile.path()});
  ASSERT_TRUE(firefox.started());

  std::optional<platform::WindowInfo> window;
  ASSERT_TRUE(waitUntil([&] { return (window = threeWindow()).has_value(); }, kThreeAppearLimit))
      << "Firefox showed no window with the scene";
  const std::int32_t pid = *window->ownerPid;
  const std::optional<platform::RunningApp> app = platform::Apps::shared().application(pid);
  ASSERT_TRUE(app);
  EXPECT_TRUE(isBrowser(app->bundleId)) << app->bundleId.toStdString();

  // The page's tree may still be building: the look-up finds the add-on's
  // element once it is there.
  std::optional<ThreeList> list;
  ASSERT_TRUE(waitUntil(
      [&] {
        const AXElement axApp = ax::applicationElement(pid);
        if (!axApp) return false;
        ax::Accessibility::shared().setMessagingTimeout(axApp, kSnapMessagingTimeout);
        list = threeLookupApp(axApp, 2.0);
        // While the page is still laid out its document may report no place on the screen yet.
        return list && list->objects.size() == 2 && window->bounds->contains(list->objects[0].rect.center());
      },
      60s))
      << "the page's objects were not read";
  const auto cube = std::find_if(list->objects.begin(), list->objects.end(),
                                 [](const ThreeList::Obj& o) { return o.name == "red cube"; });
  ASSERT_NE(cube, list->objects.end());
  EXPECT_EQ(cube->label(), "red cube at -1.5,0,0");
  // The cube lies in the window, left of the ball.
  EXPECT_TRUE(window->bounds->contains(cube->rect.center()));
  const auto named = list->at(cube->rect.center());
  ASSERT_TRUE(named);
  EXPECT_EQ(named->label(), "red cube at -1.5,0,0");
  EXPECT_EQ(list->context().value("objects").toInt(), 2);
  EXPECT_EQ(list->context().value("state").toObject().value("level").toInt(), 2);

  // The page itself says which mesh the pointer is over.
  ASSERT_TRUE(list->source);
  const QPointF over = cube->rect.center();
  ASSERT_TRUE(runTool("xdotool", {"mousemove", QString::number(qRound(over.x())), QString::number(qRound(over.y()))}));
  std::optional<ThreeList> fresh;
  ASSERT_TRUE(waitUntil(
      [&] {
        fresh = list->source->read();
        return fresh && fresh->hit;
      },
      20s))
      << "the page reported no hit";
  EXPECT_EQ(fresh->hit->obj.name, "red cube");
  EXPECT_EQ(fresh->at(over)->name, "red cube");
}

}  // namespace
