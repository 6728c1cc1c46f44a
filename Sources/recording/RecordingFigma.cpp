#include "recording/RecordingFigma.h"

#include "kesp/Context.h"
#include "overlay/Overlay.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "plugins/FigmaPluginInstaller.h"
#include "plugins/FigmaRef.h"
#include "plugins/FigmaScene.h"
#include "plugins/Plugins.h"

#include <QPointer>
#include <QThreadPool>

// The texts RecordingFigma.h names, made once at start rather than in every file that includes it.
const QString kStartFigmaPlugin = QStringLiteral("Start Figma plugin");
const QString kEnableFigmaPlugin = QStringLiteral("Enable Figma plugin");
const QString kStartingFigma = QStringLiteral("Starting Figma\u2026");
const QString kFigmaLayersLive = QStringLiteral("Figma layers live");

RecordingFigma::RecordingFigma() {
  readScene = [](const ReadInput& in) {
    Read out;
    const AXElement app = in.snap ? in.snap->axApp : AXElement();
    const std::optional<QRectF> window = in.frame.isEmpty() ? std::nullopt : std::optional<QRectF>(in.frame);
    out.url = in.url ? in.url : browserURL(in.bundleId, app, window);
    const auto ref = FigmaRef::from(out.url);
    if (!ref) return out;
    const auto layout = figmaWebLayout(app, window);
    if (!layout) return out;
    if (auto scene = FigmaScene::fetch(*layout, ref->fileKey, in.title)) out.scene = std::make_shared<FigmaScene>(std::move(*scene));
    return out;
  };
  install = [](std::function<void(bool, const QString&)> done) {
    FigmaPluginInstaller::installAndLaunch([](const QString&) {}, std::move(done));
  };
  toolInstalled = [] { return FigmaPluginInstaller::isFigmaDesktopInstalled(); };
  registered = [] { return FigmaPluginInstaller::isRegisteredToStablePath(); };
  offMain = [](std::function<Read()> job, std::function<void(Read)> done) {
    platform::workPool().start([job = std::move(job), done = std::move(done)] {
      Read read = job();
      platform::onMain([done, read] { done(read); });
    });
  };
}

void RecordingFigma::attach(const std::shared_ptr<Snap>& snap) {
  Overlay* live = liveOverlay();
  if (!snap || !live || !live->live || !Plugin(Plugin::figma).isOn()) return;
  // The design tool's page in a browser (or its own application, where one exists).
  if (!isFigmaHost(snap->bundleId) || (isBrowser(snap->bundleId) && !FigmaRef::from(snap->url))) return;
  if (snap->figmaScene && !snap->figmaScene->nodes.empty()) {
    const std::shared_ptr<FigmaScene> scene = snap->figmaScene;
    live->targetRole = QStringLiteral("Figma");
    live->targetsInOrder = true;
    live->targets.clear();
    for (const FigmaScene::Node& n : scene->nodes) live->targets.push_back(Target{n.label(), n.rect});
    live->targetAt = [scene](QPointF p) -> std::optional<Target> {
      if (auto n = scene->at(p)) return Target{n->label(), n->rect};
      return std::nullopt;
    };
    live->setExtraLiveButton(std::nullopt);
    return;
  }
  // The plug-in is registered in the design tool's settings; without them
  // there is nothing to register it in.
  if (!toolInstalled()) return;
  const QString title = registered() ? kStartFigmaPlugin : kEnableFigmaPlugin;
  live->setExtraLiveButton(Overlay::LiveButton{title, [this, snap] { startPlugin(snap); }});
}

void RecordingFigma::startPlugin(const std::shared_ptr<Snap>& snap) {
  // The design tool's own application, which would be restarted to take a
  // new registration, never runs here: the plug-in is registered and the
  // page's layers read again.
  if (Overlay* live = liveOverlay()) live->setExtraLiveButton(Overlay::LiveButton{kStartingFigma, [] {}});
  install([this, snap](bool ok, const QString& message) {
    if (!ok) {
      attach(snap);
      toast(message, false);
      return;
    }
    const ReadInput in{snap->bundleId, snap->url, snap->title, snap->frame, snap};
    offMain([read = readScene, in] { return read(in); },
            [this, snap, message](const Read& read) {
              if (read.url) snap->url = read.url;
              snap->figmaScene = read.scene;
              attach(snap);
              // The plug-in is started from the design tool's own menu here:
              // until it reports, the installer's words say how.
              if (read.scene) toast(kFigmaLayersLive, true);
              else toast(message, true);
            });
  });
}
