// One pick as the pointing overlay makes it on every hover (the element at a
// point, its label, its chain and path, the element's frame for the
// outline), in the applications people test: a GTK 3 dialog, a GTK 4
// application (whose toolkit answers no hit test, so its tree is searched),
// a Qt 6 window, a VTE terminal, and a button inside a page in Firefox and in
// Chromium. Printed: milliseconds per pick, with the goal beside it (one
// frame at 60 Hz for native programs, 50 ms inside a browser page), then the
// GTK 4 pick's time as a multiple of the GTK 3 one.
//
// Starts its own desktop (Xvfb, a session bus, the accessibility bus) and
// the applications side by side, and stops them at the end. An application that is not
// installed is left out with a line on standard error.

#include "kesp/ContextAX.h"
#include "platform/Accessibility.h"
#include "platform/Permissions.h"
#include "platform/Windows.h"
#include "platform/linux/LinuxPlatform.h"

#include "BenchHelper.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <map>
#include <memory>

namespace {

namespace ax = platform::ax;

// A browser's first start builds its profile and its page's tree.
constexpr int kReadyTimeoutMs = 90000;
constexpr std::size_t kSearchLimit = 4000;
constexpr double kNativeGoalMs = 1000.0 / 60.0;
constexpr double kPageGoalMs = 50.0;

const char kPage[] =
    "<!doctype html><html><head><title>Shop page</title></head>"
    "<body style=\"margin:20px;font:16px sans-serif\"><h1>Checkout</h1>"
    "<p><button id=\"pay\" style=\"width:160px;height:40px\">Pay now</button></p>"
    "<p><a id=\"terms\" href=\"terms.html\">Terms of sale</a></p>"
    "<p><input id=\"email\" type=\"text\" aria-label=\"Email\" style=\"width:200px\"></p></body></html>";

struct Subject {
  const char* name;
  QString program;
  QStringList args;
  QStringList env;
  QString windowPrefix;
  QString role, title;  // the element pointed at
  double goalMs;
};

struct Ready {
  AXElement app;
  QPointF point;
};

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

// The application's element and the centre of the pointed element, once its tree is up.
std::optional<Ready> waitForTarget(const Subject& s) {
  QDeadlineTimer deadline(kReadyTimeoutMs);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents();
    for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
      if (!w.ownerPid || !w.title.startsWith(s.windowPrefix)) continue;
      const AXElement app = ax::applicationElement(*w.ownerPid);
      if (!app) continue;
      ax::Accessibility::shared().setMessagingTimeout(app, ax::kDefaultMessagingTimeout);
      const AXElement window = axWindow(app, w.bounds);
      const AXElement target = window ? findElement(window, s.role, s.title) : AXElement();
      const auto frame = target ? axFrame(target) : std::nullopt;
      if (frame && axLabel(ax::elementAtPosition(app, frame->center())).startsWith(s.role)) {
        return Ready{app, frame->center()};
      }
    }
    QThread::msleep(200);
  }
  return std::nullopt;
}

void pick(benchmark::State& state, Ready ready, double goalMs) {
  // On a loaded machine a pick now and then outlives the messaging
  // time-out and finds nothing; those are counted, not the end of the run.
  int misses = 0;
  for (auto _ : state) {
    const AXElement hit = ax::elementAtPosition(ready.app, ready.point);
    if (!hit) {
      ++misses;
      continue;
    }
    benchmark::DoNotOptimize(axLabel(hit));
    benchmark::DoNotOptimize(axPath(axChain(hit)));
    benchmark::DoNotOptimize(axFrame(hit));
  }
  state.counters["goal_ms"] = goalMs;
  state.counters["misses"] = misses;
}

bool installed(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

// The console's report, keeping each run's time per pick.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.iterations > 0) perPick[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> perPick;
};

}  // namespace

int main(int argc, char** argv) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  BenchDesk desk("1280x800x24");
  if (!desk.ok()) return 1;
  const QByteArray number = desk.displayNumber();
  const QByteArray address = desk.busAddress();
  qunsetenv("AT_SPI_BUS_ADDRESS");
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (!desk.startAccessibilityBus()) return 1;
  platform::linux_x11::install();
  // Toolkits join the accessibility bus only once the desktop's switch is on.
  platform::Permissions::shared().request(platform::Permission::accessibility);

  QTemporaryDir scratch;
  QFile page(scratch.filePath("page.html"));
  if (!page.open(QIODevice::WriteOnly) || page.write(kPage) < 0) return 1;
  page.close();
  const QString pageUrl = QStringLiteral("file://") + page.fileName();
  QDir(scratch.path()).mkpath("firefox");
  QFile prefs(scratch.filePath("firefox/user.js"));
  if (prefs.open(QIODevice::WriteOnly)) {
    prefs.write("user_pref(\"accessibility.force_disabled\", -1);\n"
                "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                "user_pref(\"app.update.enabled\", false);\n"
                "user_pref(\"network.captive-portal-service.enabled\", false);\n");
    prefs.close();
  }
  const QStringList env = {"DISPLAY=:" + QString::fromLatin1(number), "DBUS_SESSION_BUS_ADDRESS=" + QString::fromLatin1(address),
                           "NO_AT_BRIDGE=0"};
  const std::vector<Subject> subjects = {
      {"gtk_dialog", "zenity", {"--forms", "--title=Shop form", "--text=Checkout", "--add-entry=Name"}, env, "Shop form",
       "AXButton", "OK", kNativeGoalMs},
      {"gtk4_window", "gtk4-demo", {}, env, "GTK Demo", "AXButton", "Search", kNativeGoalMs},
      {"qt6_window", OSTREVIN_TESTAPP, {}, env + QStringList{"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"},
       "Ostrevin Test Window", "AXButton", "Press Me", kNativeGoalMs},
      {"vte_terminal", "sakura", {}, env, "sakura", "AXTextArea", "Terminal", kNativeGoalMs},
      {"firefox_page", "firefox-esr",
       {"--no-remote", "--new-instance", "--profile", scratch.filePath("firefox"), "-width", "900", "-height", "700", pageUrl},
       env + QStringList{"GNOME_ACCESSIBILITY=1", "MOZ_CRASHREPORTER_DISABLE=1", "HOME=" + scratch.path()},
       "Shop page", "AXButton", "Pay now", kPageGoalMs},
      {"chromium_page", "chromium",
       {"--no-sandbox", "--force-renderer-accessibility", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--no-first-run", "--no-default-browser-check", "--password-store=basic",
        "--user-data-dir=" + scratch.filePath("chromium"), "--window-size=900,700", pageUrl},
       env, "Shop page", "AXButton", "Pay now", kPageGoalMs},
  };

  // All the applications side by side; each answers for its own window
  // whatever covers it. The benchmark library is run once, over them all.
  std::vector<std::unique_ptr<BenchHelper>> running;
  for (const Subject& s : subjects) {
    if (!installed(s.program)) {
      std::fprintf(stderr, "%s: %s is not installed\n", s.name, qPrintable(s.program));
      continue;
    }
    running.push_back(std::make_unique<BenchHelper>(s.program, s.args, s.env));
    const std::optional<Ready> ready = running.back()->ok() ? waitForTarget(s) : std::nullopt;
    if (!ready) {
      std::fprintf(stderr, "%s: no %s '%s' to point at\n", s.name, qPrintable(s.role), qPrintable(s.title));
      continue;
    }
    benchmark::RegisterBenchmark((std::string("BM_Pick/") + s.name).c_str(), pick, *ready, s.goalMs)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
  }
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::ClearRegisteredBenchmarks();
  const auto perPick = [&](const std::string& name) -> double {
    for (const auto& [run, ms] : reporter.perPick)
      if (run.rfind("BM_Pick/" + name + "/", 0) == 0 || run == "BM_Pick/" + name) return ms;
    return 0;
  };
  const double gtk3 = perPick("gtk_dialog"), gtk4 = perPick("gtk4_window");
  if (gtk3 > 0 && gtk4 > 0) std::printf("GTK 4 pick / GTK 3 pick: %.2f (%.3f ms / %.3f ms)\n", gtk4 / gtk3, gtk4, gtk3);
  return 0;
}
