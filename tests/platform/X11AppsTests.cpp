// The applications people test, on a private X server with the
// accessibility bus and a window manager: a GTK 3 dialog, a GTK 4
// application (whose toolkit reports extents relative to its window), Firefox and
// Chromium on a small page served from here, and two terminals. Each row
// points at its elements the way the overlay does (the element at a point,
// its label and path), reads the window's title and frame as a snapshot
// takes them, and the page address or the working folder that a kesp carries.
#include "support/LoopbackServer.h"
#include "support/Firefox.h"
#include "support/X11Session.h"

#include "kesp/Context.h"
#include "platform/Accessibility.h"
#include "platform/Apps.h"
#include "platform/Windows.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <deque>

using namespace std::chrono_literals;
using namespace testx11;
namespace ax = platform::ax;

namespace {

// A browser's first start builds its profile and its page's tree.
constexpr auto kAppearLimit = 90s;
// Elements looked for under a window, at most.
constexpr std::size_t kSearchLimit = 4000;

const QString kPageTitle = QStringLiteral("Shop page");
const QByteArray kPage =
    "<!doctype html><html><head><title>Shop page</title></head>"
    "<body style=\"margin:20px;font:16px sans-serif\">"
    "<h1>Checkout</h1>"
    "<p><button id=\"pay\" class=\"primary wide\" style=\"width:160px;height:40px\">Pay now</button></p>"
    "<p><a id=\"terms\" href=\"/terms.html\">Terms of sale</a></p>"
    "<p><input id=\"email\" type=\"text\" aria-label=\"Email\" placeholder=\"Email\" style=\"width:200px\"></p>"
    "</body></html>";

// What pointing at one element must give.
struct Target {
  QString role;
  QString title;
  QString label;  // axLabel of the element under the point
};

struct Row {
  const char* name;
  QString bundleId;      // the application's own desktop id
  QString windowTitle;   // the title the window list and the snapshot show (a prefix)
  std::vector<Target> targets;
  QString pathRoot;      // a part every element's path holds
  bool browser = false;
  bool terminal = false;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The application is stopped before its scratch folder goes.
struct Started {
  QTemporaryDir scratch;  // profile or working folder
  std::unique_ptr<Child> child;
};

std::optional<platform::WindowInfo> windowTitled(const QString& prefix) {
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
    if (w.ownerPid && w.onScreen && w.layer == platform::layer::kNormal && w.title.startsWith(prefix)) return w;
  return std::nullopt;
}

// Breadth-first under `root`: the first element with that role and title.
AXElement findElement(const AXElement& root, const QString& role, const QString& title) {
  std::deque<AXElement> queue{root};
  for (std::size_t seen = 0; !queue.empty() && seen < kSearchLimit; ++seen) {
    const AXElement e = queue.front();
    queue.pop_front();
    if (axString(e, ax::kRole) == role && axString(e, ax::kTitle) == title) return e;
    for (const AXElement& child : axChildren(e)) queue.push_back(child);
  }
  return {};
}

QStringList sessionEnv(const Session& s) { return s.environment() + QStringList{"NO_AT_BRIDGE=0"}; }

// The shell runs in the scratch folder and its foreground program in "sub":
// the working folder of a kesp is the deeper one.
QString shellLine(const QString& folder) {
  return QStringLiteral("cd '%1' && (cd sub && exec sleep 600); true").arg(folder);
}

bool startApp(const Row& row, const Session& session, const QString& page, Started& out) {
  if (!out.scratch.isValid()) return false;
  const QString dir = out.scratch.path();
  const QStringList env = sessionEnv(session);
  const QString name = row.name;
  if (name == "gtk") {
    out.child = std::make_unique<Child>(
        "zenity", QStringList{"--forms", "--title=Shop form", "--text=Checkout", "--add-entry=Name", "--add-entry=Email"},
        env);
  } else if (name == "gtk4") {
    out.child = std::make_unique<Child>("gtk4-demo", QStringList{}, env);
  } else if (name == "firefox") {
    if (!testx11::writeFirefoxProfile(dir)) return false;
    out.child = std::make_unique<Child>(
        "firefox-esr", QStringList{"--no-remote", "--new-instance", "--profile", dir, "-width", "900", "-height", "700", page},
        env + QStringList{"GNOME_ACCESSIBILITY=1", "MOZ_CRASHREPORTER_DISABLE=1", "HOME=" + dir});
  } else if (name == "chromium") {
    // As a screen-reader user starts it; as root it needs no sandbox, and on
    // a closed network nothing of its own reaching out.
    out.child = std::make_unique<Child>(
        "chromium",
        QStringList{"--no-sandbox", "--force-renderer-accessibility", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--no-first-run", "--no-default-browser-check",
                    "--password-store=basic", "--user-data-dir=" + dir, "--window-position=40,40",
                    "--window-size=900,700", page},
        env);
  } else {
    if (!QDir(dir).mkpath("sub")) return false;
    if (name == "vte")
      out.child = std::make_unique<Child>("sakura", QStringList{"-x", "bash -c \"" + shellLine(dir) + "\""}, env);
    else
      out.child = std::make_unique<Child>("xterm", QStringList{"-e", "bash", "-c", shellLine(dir)}, env);
  }
  return out.child && out.child->started();
}

class X11Apps : public testing::TestWithParam<Row> {};

TEST_P(X11Apps, PointedElementsWindowAndContextRead) {
  const Row& row = GetParam();
  QString error;
  Session* session = Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  testsupport::LoopbackServer server([](const testsupport::SeenRequest&) {
    return testsupport::CannedReply{200, "text/html", std::string(kPage.constData(), kPage.size())};
  });
  const QString page = server.base() + "/";
  Started app;
  ASSERT_TRUE(startApp(row, *session, page, app)) << "could not start the " << row.name << " application";

  // The window list shows its window; the running applications know it by
  // its own desktop id.
  std::optional<platform::WindowInfo> listed;
  ASSERT_TRUE(waitUntil([&] { return (listed = windowTitled(row.windowTitle)).has_value(); }, kAppearLimit))
      << "no window titled " << row.windowTitle.toStdString();
  if (QLatin1String(row.name) == QLatin1String("gtk4")) {
    // Away from the screen's corner, where window and screen coordinates agree.
    const QRectF before = *listed->bounds;
    ASSERT_TRUE(runTool("xdotool", {"windowmove", "--sync", QString::number(listed->id), "150", "120"}));
    ASSERT_TRUE(waitUntil([&] {
      listed = windowTitled(row.windowTitle);
      return listed && *listed->bounds != before;
    }));
  }
  const std::int32_t pid = *listed->ownerPid;
  const std::optional<platform::RunningApp> running = platform::Apps::shared().application(pid);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->bundleId, row.bundleId);

  for (const Target& t : row.targets) {
    SCOPED_TRACE(t.label.toStdString());
    // The element's own frame tells where to point; the hit test must find
    // it there (a page's tree may still be building at first).
    AXElement hit;
    QString label;
    ASSERT_TRUE(waitUntil(
        [&] {
          // The window manager may still be placing the window it listed
          // first at the screen's corner: read its frame where it is now.
          if (auto now = windowTitled(row.windowTitle)) listed = now;
          const AXElement axApp = ax::applicationElement(pid);
          if (!axApp) return false;
          ax::Accessibility::shared().setMessagingTimeout(axApp, kSnapMessagingTimeout);
          const AXElement window = axWindow(axApp, listed->bounds);
          const AXElement element = window ? findElement(window, t.role, t.title) : AXElement();
          const std::optional<QRectF> frame = element ? axFrame(element) : std::nullopt;
          hit = frame ? ax::elementAtPosition(axApp, frame->center()) : AXElement();
          label = hit ? axLabel(hit) : QString();
          return label == t.label;
        },
        kAppearLimit))
        << "pointed at, it reads " << label.toStdString();
    const std::vector<AXElement> chain = axChain(hit);
    const QString path = axPath(chain);
    EXPECT_TRUE(path.endsWith(t.role + " '" + t.title + "'")) << path.toStdString();
    EXPECT_TRUE(path.contains(row.pathRoot)) << path.toStdString();
    // The element's window is the listed one, with its title and frame.
    const ax::Value window = ax::attribute(hit, ax::kWindow);
    ASSERT_TRUE(std::holds_alternative<ax::Element>(window));
    EXPECT_EQ(axString(std::get<ax::Element>(window), ax::kTitle), listed->title);
    EXPECT_EQ(axFrame(std::get<ax::Element>(window)), listed->bounds);
  }

  // A snapshot taken now (the tree is up) chooses the window with its listed
  // title and frame, and looks up the page address or working folder.
  ASSERT_TRUE(waitUntil([&] {
    const std::optional<platform::WindowInfo> now = windowTitled(row.windowTitle);
    const bool settled = now && now->bounds == listed->bounds;
    if (now) listed = now;
    return settled;
  }));
  auto snap = Snap::make(*running);
  ASSERT_TRUE(snap->windowID);
  EXPECT_EQ(*snap->windowID, listed->id);
  EXPECT_EQ(snap->title, listed->title);
  EXPECT_EQ(snap->frame, *listed->bounds);
  bool looked = false;
  snap->lookUp(true, [&] { looked = true; });
  ASSERT_TRUE(waitUntil([&] { return looked; }, kAppearLimit));
  if (row.browser) {
    // Each look-up is bounded; on a desktop loaded with other tests one may
    // run out of time, and the next kesp's look-up finds the address.
    ASSERT_TRUE(waitUntil(
        [&] {
          if (snap->url) return true;
          auto again = Snap::make(*running);
          bool done = false;
          again->lookUp(true, [&] { done = true; });
          waitUntil([&] { return done; }, kAppearLimit);
          snap = again;
          return snap->url.has_value();
        },
        kAppearLimit));
    EXPECT_EQ(snap->url, page);
  }
  // A sanitized build lists the processes of /proc more slowly than the
  // working-folder look-up's budget allows, so it gives nothing there.
#if !defined(__SANITIZE_ADDRESS__)
  constexpr bool kCwdInBudget = true;
#else
  constexpr bool kCwdInBudget = false;
#endif
  if (row.terminal && kCwdInBudget) {
    const QString sub = QFileInfo(QDir(app.scratch.path()).filePath("sub")).canonicalFilePath();
    EXPECT_TRUE(waitUntil([&] { return terminalCwd(pid, row.bundleId) == sub; }, kEventTimeout))
        << terminalCwd(pid, row.bundleId).value_or("nothing").toStdString();
  }
  EXPECT_FALSE(snap->url && !row.browser);
}

const Row kRows[] = {
    {"gtk", "zenity", "Shop form",
     {{"AXButton", "OK", "AXButton 'OK'"}, {"AXButton", "Cancel", "AXButton 'Cancel'"}},
     "AXWindow 'Shop form'"},
    {"gtk4", "org.gtk.Demo4", "GTK Demo",
     {{"AXButton", "Search", "AXButton 'Search'"}, {"AXButton", "Minimize", "AXButton 'Minimize / Minimize the window'"}},
     "AXWindow 'GTK Demo'"},
    {"firefox", "firefox-esr", "Shop page",
     {{"AXButton", "Pay now", "AXButton 'Pay now'"},
      {"AXLink", "Terms of sale", "AXLink 'Terms of sale'"},
      {"AXHeading", "Checkout", "AXHeading 'Checkout'"},
      {"AXTextField", "Email", "AXTextField 'Email'"}},
     "AXWebArea 'Shop page'", true},
    {"chromium", "chromium", "Shop page",
     {{"AXButton", "Pay now", "AXButton 'Pay now'"},
      {"AXLink", "Terms of sale", "AXLink 'Terms of sale'"},
      {"AXHeading", "Checkout", "AXHeading 'Checkout'"},
      {"AXTextField", "Email", "AXTextField 'Email'"}},
     "AXWebArea 'Shop page'", true},
    {"vte", "sakura", "sakura", {{"AXTextArea", "Terminal", "AXTextArea 'Terminal'"}}, "AXWindow 'sakura'",
     false, true},
    {"xterm", "debian-xterm", "bash", {}, "", false, true},
};

INSTANTIATE_TEST_SUITE_P(Matrix, X11Apps, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
