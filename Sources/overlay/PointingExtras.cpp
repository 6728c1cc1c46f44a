/*
 * Adds pickable targets to a pointing overlay when its snapshot comes from a Figma page or carries
 * a list of 3D objects. One entry function clears what an earlier call installed, then runs the
 * Figma step and the 3D step; both fill the same target fields, so where both apply the 3D list
 * replaces the Figma layers. Callbacks that can run late hold the overlay weakly and check it
 * first. The caller's `probe` owns the 3D probe, so it must outlive the pointing.
 */
#include "overlay/PointingExtras.h"

#include "kesp/Context.h"
#include "overlay/Overlay.h"
#include "overlay/OverlayFigma.h"
#include "platform/Apps.h"
#include "platform/MainQueue.h"
#include "platform/Windows.h"
#include "platform/WorkPool.h"
#include "plugins/FigmaScene.h"
#include "plugins/Plugins.h"
#include "plugins/ThreeList.h"

#include <QDesktopServices>
#include <QPointer>
#include <QThreadPool>

namespace {

constexpr double kSelectedLayerBudget = 0.25;
// These two roles also mark ownership: `showPluginExtras` clears the targets only when the
// overlay's role is one of them.
const QString kFigmaRole = QStringLiteral("Figma");
const QString kThreeRole = QStringLiteral("3D");
// The overlay's own role for targets no plug-in gave.
const QString kPlainRole = QStringLiteral("AXMenuItem");

void showFigmaExtras(Overlay& overlay, const std::shared_ptr<Snap>& snap) {
  if (!Plugin(Plugin::figma).isOn()) return;
  const auto ref = FigmaRef::from(snap->url);
  if (!ref) return;
  const QPointF pointer = platform::Windows::shared().pointer();
  if (snap->figmaScene && !snap->figmaScene->nodes.empty()) {
    // The copy captured by `targetAt` keeps the scene alive even if the snapshot lets go of it.
    const std::shared_ptr<FigmaScene> scene = snap->figmaScene;
    overlay.targetRole = kFigmaRole;
    overlay.targetsInOrder = true;
    overlay.targets.clear();
    for (const FigmaScene::Node& n : scene->nodes) overlay.targets.push_back(Target{n.label(), n.rect});
    overlay.targetAt = [scene](QPointF p) -> std::optional<Target> {
      if (auto n = scene->at(p)) return Target{n->label(), n->rect};
      return std::nullopt;
    };
    showFigma(overlay, *ref, scene->selectedName, static_cast<int>(scene->nodes.size()), snap->frame, nullptr, nullptr);
    overlay.hover(pointer);
    return;
  }
  // Without live layers: the panel alone. The design tool's desktop
  // application does not exist here, so the only action is opening its link
  // from a browser, which ends this kesp first.
  std::function<void()> openDesktop;
  // `openDesktop` stays empty outside a browser or when the address gives no desktop link, and is
  // handed on that way.
  if (isBrowser(snap->bundleId))
    if (const auto desktop = FigmaRef::desktopURL(snap->url)) {
      QPointer<Overlay> weak(&overlay);
      const QUrl address = *desktop;
      openDesktop = [weak, address] {
        // An overlay that is gone or has no panels is not ended again, but the link opens either
        // way.
        if (weak && !weak->panels.empty()) {
          weak->dismiss();
          weak->done(std::nullopt);
        }
        QDesktopServices::openUrl(address);
      };
    }
  showFigma(overlay, *ref, std::nullopt, 0, snap->frame, nullptr, openDesktop);
  overlay.hover(pointer);
  if (!ref->node) return;
  QPointer<Overlay> weak(&overlay);
  const AXElement app = overlay.snapApp();
  const FigmaRef link = *ref;
  const QRectF window = snap->frame;
  // The lookup runs on a worker with copies only; the overlay is touched back on the main thread,
  // if it still has panels. Without a name, the panel shown above stays as it is.
  platform::workPool().start([weak, app, link, window, openDesktop] {
    const auto name = figmaSelectedLayerName(app, kSelectedLayerBudget);
    if (!name) return;
    platform::onMain([weak, link, name, window, openDesktop] {
      if (weak && !weak->panels.empty()) showFigma(*weak, link, name, 0, window, nullptr, openDesktop);
    });
  });
}

void fillThreeTargets(Overlay& overlay, const ThreeList& list) {
  overlay.targets.clear();
  for (const ThreeList::Obj& o : list.objects) overlay.targets.push_back(Target{o.label(), o.rect});
  // Captured by value, so hits come from the same list as `targets` even after the snapshot's list
  // is replaced.
  overlay.targetAt = [list](QPointF p) -> std::optional<Target> {
    if (auto o = list.at(p)) return Target{o->label(), o->rect};
    return std::nullopt;
  };
}

void showThreeExtras(Overlay& overlay, const std::shared_ptr<Snap>& snap, std::shared_ptr<ThreeProbe>& probe) {
  if (!snap->three) return;
  const ThreeList& list = *snap->three;
  // A list with a hit but no objects still goes on, since its probe may deliver objects later.
  if ((!list.hit && list.objects.empty()) || overlay.panels.empty()) return;
  overlay.targetRole = kThreeRole;
  overlay.targetsInOrder = true;
  fillThreeTargets(overlay, list);
  if (list.source) {
    platform::Apps& apps = platform::Apps::shared();
    const auto front = apps.frontmost();
    if (snap->pid != apps.ownPid() && front && front->pid == apps.ownPid()) {
      (void)apps.activate(snap->pid);
      QPointer<Overlay> weak(&overlay);
      platform::Scheduler::shared().after(std::chrono::milliseconds(150), [weak] {
        if (weak) weak->takeMouse(false);
      });
    }
    auto fresh = std::make_shared<ThreeProbe>(snap->pid, list.source, list);
    QPointer<Overlay> weak(&overlay);
    std::weak_ptr<Snap> weakSnap = snap;
    // Nothing here may refer to `list`: replacing `s->three` can free it.
    fresh->onList = [weak, weakSnap](const ThreeList& newer) {
      const auto s = weakSnap.lock();
      if (!s || !weak) return;
      s->three = std::make_shared<ThreeList>(newer);
      fillThreeTargets(*weak, newer);
      weak->refreshTarget();
    };
    std::weak_ptr<ThreeProbe> weakProbe = fresh;
    overlay.onMove = [weakProbe](QPointF p) {
      if (auto pr = weakProbe.lock()) pr->moved(p);
    };
    overlay.exactAt = [weakProbe](QPointF p) -> std::optional<Target> {
      if (auto pr = weakProbe.lock())
        if (auto o = pr->exact(p)) return Target{o->label(), o->rect};
      return std::nullopt;
    };
    // The callbacks hold the probe weakly, so without this handover it would die on return and
    // they would find nothing.
    probe = std::move(fresh);
  }
  overlay.hover(platform::Windows::shared().pointer());
}

}  // namespace

void showPluginExtras(Overlay& overlay, const std::shared_ptr<Snap>& snap, std::shared_ptr<ThreeProbe>& probe) {
  if (overlay.panels.empty()) return;
  // Shown again once the page was read again: what it offered before goes,
  // so a page that no longer answers leaves nothing of the old one to pick.
  if (overlay.targetRole == kFigmaRole || overlay.targetRole == kThreeRole) {
    overlay.targets.clear();
    overlay.targetAt = nullptr;
    overlay.targetRole = kPlainRole;
    overlay.targetsInOrder = false;
  }
  overlay.onMove = nullptr;
  overlay.exactAt = nullptr;
  // Dropping the old probe also silences any callback still holding it weakly.
  probe.reset();
  hideFigma(overlay);
  showFigmaExtras(overlay, snap);
  showThreeExtras(overlay, snap, probe);
}
