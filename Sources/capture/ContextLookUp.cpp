#include "kesp/Context.h"
#include "capture/ContextMedia.h"
#include "media/DevToolsPage.h"
#include "media/MediaInfo.h"
#include "media/MediaLookup.h"
#include "platform/MainQueue.h"
#include "platform/Permissions.h"
#include "platform/Processes.h"
#include "plugins/PluginLookUps.h"
#include "platform/Windows.h"
#include "platform/WorkPool.h"
#include "plugins/DeckReaders.h"
#include "plugins/Plugins.h"

#include <QFileInfo>
#include <QThreadPool>
#include <QUrl>

#include <deque>
#include <limits>
#include <map>
#include <thread>

namespace ax = platform::ax;

namespace {

using Clock = std::chrono::steady_clock;

const QString kNoTerminal = QStringLiteral("??");

}  // namespace

namespace {

// Browsers by their desktop ids (lower case), with their kind: "chrome" or
// "firefox". Many ids name one browser, as distributions name their entries.
const QHash<QString, QString>& browserTable() {
  static const QHash<QString, QString> table = {
      {"firefox", "firefox"},
      {"firefox-esr", "firefox"},
      {"org.mozilla.firefox", "firefox"},
      {"chromium", "chrome"},
      {"chromium-browser", "chrome"},
      {"org.chromium.chromium", "chrome"},
      {"google-chrome", "chrome"},
      {"google-chrome-stable", "chrome"},
      {"google-chrome-beta", "chrome"},
      {"google-chrome-unstable", "chrome"},
      {"com.google.chrome", "chrome"},
      {"brave-browser", "chrome"},
      {"com.brave.browser", "chrome"},
      {"microsoft-edge", "chrome"},
      {"microsoft-edge-stable", "chrome"},
      {"com.microsoft.edge", "chrome"},
      {"vivaldi", "chrome"},
      {"vivaldi-stable", "chrome"},
  };
  return table;
}

// Terminals by their desktop ids (lower case).
const QSet<QString>& terminalTable() {
  static const QSet<QString> set = {
      "org.gnome.terminal", "gnome-terminal", "org.gnome.console", "org.gnome.ptyxis",
      "org.kde.konsole", "konsole", "xterm", "uxterm",
      // Debian's xterm package names its entries so.
      "debian-xterm", "debian-uxterm", "xfce4-terminal", "lxterminal",
      "mate-terminal", "terminator", "tilix", "com.gexperts.tilix",
      "sakura", "roxterm", "guake", "tilda",
      "qterminal", "terminology", "rxvt-unicode", "urxvt",
      "org.codeberg.dnkl.foot", "foot", "alacritty", "org.alacritty",
      "kitty", "ghostty", "com.mitchellh.ghostty", "wezterm",
      "org.wezfurlong.wezterm", "dev.warp.warp", "hyper",
  };
  return set;
}

}  // namespace

std::optional<QString> browserKind(const QString& appId) {
  const auto it = browserTable().constFind(appId.toLower());
  if (it == browserTable().constEnd()) return std::nullopt;
  return *it;
}

bool isBrowser(const QString& appId) { return browserTable().contains(appId.toLower()); }

bool isTerminal(const QString& appId) { return terminalTable().contains(appId.toLower()); }

bool isFigmaHost(const QString& bundleId) {
  return isBrowser(bundleId) || bundleId == QLatin1String(kFigmaDesktopId);
}

bool isAndroidEmulator(const platform::RunningApp& app) {
  const QString file = QFileInfo(app.executable).fileName();
  const QString name = app.name.toLower();
  return file.startsWith(QLatin1String("qemu-system")) || name.startsWith(QLatin1String("qemu-system")) ||
         name.contains(QLatin1String("android emulator")) || app.bundleId == QLatin1String("com.google.android.emulator");
}

std::optional<QString> browserURL(const QString& bundleId, const AXElement& axApp, std::optional<QRectF> windowFrame,
                                  bool* pagesHidden) {
  if (pagesHidden) *pagesHidden = false;
  const bool design = bundleId == QLatin1String(kFigmaDesktopId);
  const std::optional<QString> kind = browserKind(bundleId);
  if (!design && !kind) return std::nullopt;
  // Without Accessibility there is no other way to the address here.
  if (!platform::accessibilityGranted()) return std::nullopt;
  const bool chrome = !design && *kind == QLatin1String("chrome");
  // A browser of this kind started while the desktop's accessibility was
  // off never joins the accessibility bus, and one with its renderers'
  // accessibility off shows its window but no page.
  if (!axApp) {
    if (pagesHidden) *pagesHidden = chrome;
    return std::nullopt;
  }

  if (design || chrome) ax::Accessibility::shared().setAttribute(axApp, ax::kManualAccessibility, true);
  AXElement window = axWindow(axApp, windowFrame);
  if (!window) window = axFocusedWindow(axApp);
  if (!window) return std::nullopt;

  // One pass through the window: the address, or whether the pass went
  // through it all and saw no web area.
  struct Pass {
    std::optional<QString> address;
    bool wholeWithoutPage = false;
    bool pageWithoutAddress = false;  // a page's tree that names no address
  };
  const auto search = [&](Clock::time_point deadline) {
    std::deque<AXElement> queue{window};
    std::size_t visited = 0;
    bool sawWebArea = false;
    while (!queue.empty() && visited < kWebAreaSearchLimit && Clock::now() < deadline) {
      const AXElement e = queue.front();
      queue.pop_front();
      ++visited;
      if (axString(e, ax::kRole) == QLatin1String(ax::kWebAreaRole)) {
        sawWebArea = true;
        const ax::Value v = ax::attribute(e, ax::kURL);
        if (const auto* address = std::get_if<QUrl>(&v); address && address->isValid() && !address->isEmpty()) {
          const QString text = address->toString(QUrl::FullyEncoded);
          // The design tool's own shell page is a web area too; only its web pages count.
          if (!design) return Pass{text, false};
          if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")))
            return Pass{text, false};
          continue;
        }
      }
      for (const AXElement& child : axChildren(e)) queue.push_back(child);
    }
    return Pass{std::nullopt, !sawWebArea && queue.empty(), sawWebArea};
  };
  const auto started = Clock::now();
  Pass pass = search(started + kWebAreaSearchBudget);
  // A page's tree that is only slow to come is waited for; only a window
  // that still holds no page then says the browser keeps its pages.
  while (chrome && !pass.address && pass.wholeWithoutPage && Clock::now() - started < kPageTreeWait) {
    std::this_thread::sleep_for(kPageTreePoll);
    pass = search(Clock::now() + kWebAreaSearchBudget);
  }
  // Only a search that went through the whole window may say there is no
  // page; a page without its address is kept from ostrevin as much.
  if (pagesHidden) *pagesHidden = chrome && !pass.address && (pass.wholeWithoutPage || pass.pageWithoutAddress);
  return pass.address;
}

std::optional<QString> terminalCwd(std::int32_t pid, const QString& bundleId) {
  if (!isTerminal(bundleId)) return std::nullopt;
  const auto start = Clock::now();
  platform::Processes& processes = platform::Processes::shared();
  const std::optional<std::vector<platform::ProcessRecord>> listing = processes.list();
  if (!listing || listing->empty() || Clock::now() - start > kCwdListingBudget) return std::nullopt;

  std::map<std::int32_t, std::vector<const platform::ProcessRecord*>> children;
  for (const platform::ProcessRecord& p : *listing) children[p.ppid].push_back(&p);

  struct Descendant {
    const platform::ProcessRecord* process;
    int depth;
  };
  std::vector<Descendant> descendants;
  std::vector<std::pair<std::int32_t, int>> stack{{pid, 0}};
  // A listing holds each process once, so the walk ends; the bound guards
  // against a listing that names a process as its own ancestor.
  while (!stack.empty() && descendants.size() <= listing->size()) {
    const auto [parent, depth] = stack.back();
    stack.pop_back();
    const auto it = children.find(parent);
    if (it == children.end()) continue;
    for (const platform::ProcessRecord* child : it->second) {
      if (child->pid == parent) continue;
      descendants.push_back({child, depth + 1});
      stack.push_back({child->pid, depth + 1});
    }
  }

  std::vector<Descendant> candidates;
  for (const Descendant& d : descendants)
    if (d.process->tty != kNoTerminal && !d.process->tty.isEmpty() && !d.process->stat.startsWith(u'Z'))
      candidates.push_back(d);
  if (candidates.empty()) return std::nullopt;

  // The tab used last: the terminal device with the latest activity.
  std::optional<QString> chosenTty;
  std::int64_t latest = std::numeric_limits<std::int64_t>::min();
  QSet<QString> seen;
  for (const Descendant& d : candidates) {
    if (seen.contains(d.process->tty)) continue;
    seen.insert(d.process->tty);
    const std::int64_t activity =
        processes.terminalActivity(d.process->tty).value_or(std::numeric_limits<std::int64_t>::min());
    if (!chosenTty || activity > latest) {
      chosenTty = d.process->tty;
      latest = activity;
    }
  }

  std::vector<Descendant> inTab;
  for (const Descendant& d : candidates)
    if (d.process->tty == *chosenTty) inTab.push_back(d);
  std::vector<Descendant> foreground;
  for (const Descendant& d : inTab)
    if (d.process->stat.contains(u'+')) foreground.push_back(d);
  const std::vector<Descendant>& pool = foreground.empty() ? inTab : foreground;
  const Descendant* deepest = &pool.front();
  for (const Descendant& d : pool)
    if (d.depth > deepest->depth) deepest = &d;

  if (kCwdBudget - (Clock::now() - start) <= kCwdMinimumLeft) return std::nullopt;
  return processes.workingFolder(deepest->process->pid);
}

void Snap::lookUp(bool deviceShot, std::function<void()> done) {
  const bool countsAsDevice =
      (bundleId == QLatin1String(kSimulatorId) || isAndroidEmulator(app)) && Plugin(Plugin::simulator).isOn();
  const bool takeDeviceShot = countsAsDevice && deviceShot;
  if (takeDeviceShot) deviceShotPending_ = true;

  struct Found {
    std::optional<QString> url;
    std::optional<QString> cwd;
    bool pagesHidden = false;
    bool devToolsPortMissing = false;
    PluginFinds plugins;
    std::optional<MediaInfo> media;
    std::shared_ptr<DeckInfo> deck;
  };
  // The background job works on copies; the snapshot is touched on the main thread only.
  std::shared_ptr<Snap> self = shared_from_this();
  const QString id = bundleId;
  // Our own windows are read here on the main thread, through the toolkit,
  // never over the accessibility bus from the background job: our own
  // process would answer there only once its main thread is free, and the
  // main thread may itself wait on the accessibility service meanwhile (the
  // overlay asking another application what lies under the pointer). Each
  // such question would then hold both for a whole messaging time-out.
  const bool own = pid == platform::Apps::shared().ownPid();
  const AXElement element = own ? AXElement() : axApp;
  const std::int32_t processId = pid;
  const QRectF windowFrame = frame;
  const platform::RunningApp runningApp = app;
  const QString windowTitle = title;
  const QPointF mouse = platform::Windows::shared().pointer();
  // The board's own players are read here, on the main thread they live on.
  const bool video = Plugin(Plugin::video).isOn();
  const std::optional<MediaInfo> ownMedia = video && own ? SnapMedia::ownVideoAt(mouse) : std::nullopt;
  platform::workPool().start([self = std::move(self), id, element, processId, windowFrame, runningApp,
                                        windowTitle, mouse, ownMedia, countsAsDevice, takeDeviceShot,
                                        done = std::move(done)]() mutable {
    Found found;
    found.url = browserURL(id, element, windowFrame.isEmpty() ? std::nullopt : std::optional<QRectF>(windowFrame),
                           &found.pagesHidden);
    // A Chromium whose tree gives no address names its shown page through
    // the DevTools port the person opened, when there is one.
    if (!found.url && browserKind(id) == QLatin1String("chrome")) {
      if ((found.url = chromiumPageAddress(mediaBrowsers().value(id.toLower()), processId, windowTitle)))
        found.pagesHidden = false;
    }
    found.cwd = terminalCwd(processId, id);
    // The context plug-ins' look-ups; the video under the pointer among them.
    found.plugins = pluginLookUps(PluginLookUpInput{runningApp, id, element, windowFrame, windowTitle, found.url,
                                                    countsAsDevice});
    if (!countsAsDevice && Plugin(Plugin::video).isOn())
      found.media = mediaLookup(id, processId, element, mouse, found.url, ownMedia, windowTitle,
                                &found.devToolsPortMissing);
    // A video under the pointer leaves no deck to look up.
    if (!countsAsDevice && !found.media && Plugin(Plugin::decks).isOn())
      if (std::optional<DeckInfo> deck = deckLookup(id, element, windowTitle, found.url))
        found.deck = std::make_shared<DeckInfo>(std::move(*deck));

    // The last reference leaves this thread inside the closures, so that the
    // snapshot always ends on the main thread.
    if (takeDeviceShot) {
      platform::onMain([self, found, done = std::move(done)] {
        self->store(found.url, found.cwd, found.pagesHidden);
        storePluginFinds(*self, found.plugins);
        self->media = found.media ? std::make_shared<MediaInfo>(*found.media) : nullptr;
        self->devToolsPortMissing = found.devToolsPortMissing;
        SnapMedia::grabWhenReady(self);
        self->deck = found.deck;
        done();
      });
      // The device's own picture follows into the record the snapshot now holds.
      takePluginDeviceShot(found.plugins);
      platform::onMain([self = std::move(self)] { self->finishDeviceShot(); });
    } else {
      platform::onMain([self = std::move(self), found, done = std::move(done)] {
        self->store(found.url, found.cwd, found.pagesHidden);
        storePluginFinds(*self, found.plugins);
        self->media = found.media ? std::make_shared<MediaInfo>(*found.media) : nullptr;
        self->devToolsPortMissing = found.devToolsPortMissing;
        SnapMedia::grabWhenReady(self);
        self->deck = found.deck;
        done();
      });
    }
  });
}

void Snap::store(std::optional<QString> pageAddress, std::optional<QString> folder, bool hidden) {
  url = std::move(pageAddress);
  cwd = std::move(folder);
  pagesHidden = hidden;
}
