#include "plugins/PluginLookUps.h"

#include "kesp/Context.h"
#include "plugins/DeviceInfo.h"
#include "plugins/FigmaScene.h"
#include "plugins/Plugins.h"
#include "plugins/ThreeList.h"

namespace {
constexpr double kThreeLookUpBudget = 0.35;
}

PluginFinds pluginLookUps(const PluginLookUpInput& in) {
  PluginFinds finds;
  if (in.countsAsDevice) {
    finds.device = deviceLookup(in.app, in.title, in.axApp);
    return finds;
  }
  // A video found under the pointer leaves the page's 3D objects unread; the
  // video look-up's answer is not known here yet, so the page is read always.
  if (isBrowser(in.bundleId) && Plugin(Plugin::three).isOn())
    if (auto list = threeLookupApp(in.axApp, kThreeLookUpBudget)) finds.three = std::make_shared<ThreeList>(std::move(*list));
  // The design tool runs in a browser here: its page is a design-tool link.
  if (isFigmaHost(in.bundleId) && Plugin(Plugin::figma).isOn()) {
    if (const auto ref = FigmaRef::from(in.url)) {
      const std::optional<QRectF> window = in.frame.isEmpty() ? std::nullopt : std::optional<QRectF>(in.frame);
      if (const auto layout = figmaWebLayout(in.axApp, window))
        if (auto scene = FigmaScene::fetch(*layout, ref->fileKey, in.title))
          finds.figmaScene = std::make_shared<FigmaScene>(std::move(*scene));
    }
  }
  return finds;
}

void takePluginDeviceShot(const PluginFinds& finds) {
  if (finds.device) deviceScreenshot(*finds.device);
}

void storePluginFinds(Snap& snap, const PluginFinds& finds) {
  snap.device = finds.device;
  snap.three = finds.three;
  snap.figmaScene = finds.figmaScene;
}
