// The three.js add-on on a real page: Firefox on the private test desktop
// shows a scene built with three.js (a local copy, no network) that carries
// the add-on; the look-up reads the page's objects through the accessibility
// bus, and a tap over a mesh names it.
#include "support/Firefox.h"
#include "support/LoopbackServer.h"
#include "support/X11Session.h"

#include "capture/KespFlow.h"
#include "kesp/Context.h"
#include "platform/Accessibility.h"
#include "platform/Apps.h"
#include "platform/Windows.h"
#include "plugins/ThreeList.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>

using namespace std::chrono_literals;
using namespace testx11;
namespace ax = platform::ax;

namespace {

// A browser's first start builds its profile and its page's tree.
constexpr auto kThreeAppearLimit = 90s;
// The plug-ins sheet's check of a page nobody has read yet, on a loaded machine.
constexpr auto kAddonCheckBound = 30s;

std::string fileText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

testsupport::CannedReply threeFile(const testsupport::SeenRequest& r) {
  const QString fixtures = QStringLiteral(OSTREVIN_SOURCE_DIR "/tests/fixtures/three/");
  // The scene, where the key N changes the scene: the cube gives way to a
  // cone, in the middle, where the canvas showed nothing before.
  if (r.path == "/" || r.path == "/page.html") {
    std::string page = fileText(fixtures + "page.html");
    const std::string before = "attachKesp({";
    if (const auto at = page.find(before); at != std::string::npos)
      page.insert(at, "window.addEventListener(\"keydown\", (e) => { if (e.key !== \"n\") return; scene.remove(cube); "
                      "const cone = new THREE.Mesh(new THREE.ConeGeometry(0.6, 1.2, 16), "
                      "new THREE.MeshBasicMaterial({ color: 0x22aa44 })); cone.name = \"green cone\"; "
                      "cone.position.set(0, 0, 0); scene.add(cone); scene.updateMatrixWorld(true); "
                      "if (renderer.render) renderer.render(scene, camera); });\n");
    return {200, "text/html", page};
  }
  // The page someone goes to while the pointer is theirs: other objects.
  if (r.path == "/other.html") {
    std::string page = fileText(fixtures + "page.html");
    const std::string before = "\"red cube\"";
    if (const auto at = page.find(before); at != std::string::npos) page.replace(at, before.size(), "\"green cone\"");
    return {200, "text/html", page};
  }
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

// Firefox on the test desktop showing the scene.
class ThreeInFirefox : public testing::Test {
 protected:
  void SetUp() override {
    QString error;
    session = Session::shared(true, &error);
    ASSERT_TRUE(session) << error.toStdString();
    ASSERT_TRUE(profile.isValid());
    firefox = startFirefox(*session, profile.path(), server.base() + "/page.html");
    ASSERT_TRUE(firefox) << "Firefox did not start";
    ASSERT_TRUE(waitUntil([&] { return (window = threeWindow()).has_value(); }, kThreeAppearLimit))
        << "Firefox showed no window with the scene";
  }

  // The page's objects as a tap reads them. The page's tree may still be
  // building: the look-up finds the add-on's element once it is there.
  std::optional<ThreeList> sceneRead() {
    std::optional<ThreeList> list;
    const bool read = waitUntil(
        [&] {
          const AXElement axApp = ax::applicationElement(*window->ownerPid);
          if (!axApp) return false;
          ax::Accessibility::shared().setMessagingTimeout(axApp, kSnapMessagingTimeout);
          list = threeLookupApp(axApp, 2.0);
          // While the page is still laid out its document may report no place on the screen yet.
          return list && list->objects.size() == 2 && window->bounds->contains(list->objects[0].rect.center());
        },
        60s);
    return read ? list : std::nullopt;
  }

  Session* session = nullptr;
  testsupport::LoopbackServer server{threeFile};
  QTemporaryDir profile;
  std::unique_ptr<Child> firefox;
  std::optional<platform::WindowInfo> window;
};

TEST_F(ThreeInFirefox, ATapOverAMeshNamesIt) {
  const std::int32_t pid = *window->ownerPid;
  const std::optional<platform::RunningApp> app = platform::Apps::shared().application(pid);
  ASSERT_TRUE(app);
  EXPECT_TRUE(isBrowser(app->bundleId)) << app->bundleId.toStdString();

  const std::optional<ThreeList> list = sceneRead();
  ASSERT_TRUE(list)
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

  // The person goes to another page while the pointer is theirs; when
  // pointing resumes, the page is read again: its address and its objects.
  const QString other = server.base() + "/other.html";
  const AXElement axApp = ax::applicationElement(pid);
  ax::Accessibility::shared().setMessagingTimeout(axApp, kSnapMessagingTimeout);
  PageAgainInput in{app->bundleId, axApp, *window->bounds, server.base() + "/page.html", window->title};
  in.three = true;
  in.design = true;
  PageAgain again;
  const auto otherPageRead = [&] {
    again = readPageAgain(in);
    return again.three && std::any_of(again.three->objects.begin(), again.three->objects.end(),
                                      [](const ThreeList::Obj& o) { return o.name == "green cone"; });
  };
  // The address is typed into Firefox's address bar; on a loaded machine a
  // typed key can go astray (the bar completes as it is typed), so an address
  // that led nowhere is typed again.
  constexpr int kAddressTries = 3;
  bool read = false;
  for (int i = 0; i < kAddressTries && !read; ++i) {
    ASSERT_TRUE(runTool("xdotool", {"windowactivate", "--sync", QString::number(window->id)}));
    ASSERT_TRUE(runTool("xdotool", {"key", "--clearmodifiers", "ctrl+l"}));
    ASSERT_TRUE(runTool("xdotool", {"type", "--delay", "10", other}));
    ASSERT_TRUE(runTool("xdotool", {"key", "Return"}));
    read = waitUntil(otherPageRead, 30s);
  }
  ASSERT_TRUE(read) << "the other page's objects were not read";
  EXPECT_EQ(again.url, other);
  EXPECT_FALSE(again.figmaScene) << "not a design page";
  EXPECT_TRUE(std::none_of(again.three->objects.begin(), again.three->objects.end(),
                           [](const ThreeList::Obj& o) { return o.name == "red cube"; }));
}

}  // namespace

namespace {

// The overlay's probe program, a process of ostrevin's code that has read
// no page yet, as the application is when the person opens the sheet.
class Probe {
 public:
  Probe(const Session& session, const QString& folder)
      : child_(QStringLiteral(OSTREVIN_OVERLAY_PROBE), {folder},
               session.environment() + QStringList{"QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + folder}) {
    ready_ = child_.readLine(10s).trimmed().startsWith("ready");
  }
  bool ready() const { return ready_; }
  QByteArray ask(const QByteArray& command, std::chrono::milliseconds limit) {
    child_.write(command + '\n');
    return child_.readLine(limit).trimmed();
  }
  // The next line the probe tells of itself.
  QByteArray line(std::chrono::milliseconds limit) { return child_.readLine(limit).trimmed(); }

 private:
  Child child_;
  bool ready_ = false;
};

}  // namespace

// The plug-ins sheet turns three.js on only when its check finds a page with
// the add-on: it finds the page a tap finds, shown in Firefox.
TEST_F(ThreeInFirefox, ThePluginsSheetsCheckFindsThePageATapFinds) {
  // The page has loaded its add-on; nothing has read its tree yet, as when
  // the person opens the sheet with the page just shown.
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto seen = server.requests();
        return std::any_of(seen.begin(), seen.end(), [](const auto& r) { return r.path == "/kesp-three.js"; });
      },
      kThreeAppearLimit));
  QTemporaryDir folder;
  Probe probe(*session, folder.path());
  ASSERT_TRUE(probe.ready());
  // The check's bound is the test's, so that a loaded machine's slow page counts.
  EXPECT_EQ(probe.ask("addon " + QByteArray::number(kAddonCheckBound.count()), kAddonCheckBound + 10s), "addon yes");
}

// A tap over the scene, the pointer handed to the page (Shift+Tab), a key
// there that changes the scene, and pointing again (Shift+Tab): the pointing
// offers the new objects and the kesp carries them.
TEST_F(ThreeInFirefox, AfterPassThroughAndASceneChangeTheNewObjectsAreNamed) {
  const std::optional<ThreeList> list = sceneRead();
  ASSERT_TRUE(list) << "the page's objects were not read";
  const auto cube = std::find_if(list->objects.begin(), list->objects.end(),
                                 [](const ThreeList::Obj& o) { return o.name == "red cube"; });
  ASSERT_NE(cube, list->objects.end());
  const QPointF over = cube->rect.center();
  ASSERT_TRUE(runTool("xdotool", {"windowactivate", "--sync", QString::number(window->id)}));
  ASSERT_TRUE(runTool("xdotool", {"mousemove", "--sync", QString::number(qRound(over.x())), QString::number(qRound(over.y()))}));
  QTemporaryDir folder;
  Probe probe(*session, folder.path());
  ASSERT_TRUE(probe.ready());
  ASSERT_EQ(probe.ask("flow", 10s), "flow pointing");
  ASSERT_TRUE(waitUntil([&] { return probe.ask("flowthree", 10s) == "flowthree red cube,blue ball"; }, 20s))
      << "the tap did not read the scene";
  const auto passIs = [&](const QByteArray& state) {
    return waitUntil([&] { return probe.ask("pass", 10s) == "pass " + state; }, 20s);
  };
  ASSERT_TRUE(runTool("xdotool", {"key", "shift+Tab"}));
  ASSERT_TRUE(passIs("on"));
  ASSERT_TRUE(runTool("xdotool", {"key", "n"}));
  std::optional<QRectF> coneAt;
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto fresh = list->source->read();
        if (!fresh) return false;
        for (const ThreeList::Obj& o : fresh->objects)
          if (o.name == "green cone") coneAt = o.rect;
        return coneAt.has_value();
      },
      20s))
      << "the page never listed the cone";
  ASSERT_TRUE(runTool("xdotool", {"key", "shift+Tab"}));
  ASSERT_TRUE(passIs("off"));
  EXPECT_TRUE(waitUntil([&] { return probe.ask("flowthree", 10s) == "flowthree blue ball,green cone"; }, 20s))
      << "pointing again offers " << probe.ask("flowthree", 10s).toStdString();
  // Hovering the new object names it, as pointing does before the click.
  const QPointF aside = window->bounds->topLeft() + QPointF(20, window->bounds->height() - 20);
  for (const QPointF& p : {aside, coneAt->center()})
    ASSERT_TRUE(runTool("xdotool", {"mousemove", "--sync", QString::number(qRound(p.x())), QString::number(qRound(p.y()))}));
  QByteArray hovered;
  EXPECT_TRUE(waitUntil(
      [&] {
        hovered = probe.ask("flowstate", 10s);
        return hovered.startsWith("state ") && hovered.contains("green cone");
      },
      20s))
      << "hovering the cone shows " << hovered.toStdString();
  // The click picks the cone, and the kesp's three.js context is the new scene's.
  ASSERT_TRUE(runTool("xdotool", {"click", "1"}));
  const QByteArray picked = probe.line(20s);
  ASSERT_TRUE(picked.startsWith("flowpicked ")) << picked.toStdString();
  const QList<QByteArray> parts = picked.mid(11).split('|');
  ASSERT_EQ(parts.size(), 2) << picked.toStdString();
  EXPECT_TRUE(parts[0].contains("green cone")) << picked.toStdString();
  EXPECT_EQ(QJsonDocument::fromJson(parts[1]).object().value("objects").toInt(), 2) << picked.toStdString();
}
