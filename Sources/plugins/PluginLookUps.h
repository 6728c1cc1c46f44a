#pragma once

#include "kesp/ContextAX.h"
#include "platform/Apps.h"

#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

class DeviceInfo;
class Snap;
struct FigmaScene;
struct ThreeList;

// What the snapshot's look-ups hand the context plug-ins: copies of the
// snapshot's values, taken on the main thread.
struct PluginLookUpInput {
  platform::RunningApp app;
  QString bundleId;
  AXElement axApp;
  QRectF frame;
  QString title;
  std::optional<QString> url;
  bool countsAsDevice = false;  // the emulator, with its plug-in on
};

struct PluginFinds {
  std::shared_ptr<DeviceInfo> device;
  std::shared_ptr<ThreeList> three;
  std::shared_ptr<FigmaScene> figmaScene;
};

// The device, three.js and design-tool look-ups, one after the other, each
// only when its plug-in is on at this moment. Blocking; background only.
PluginFinds pluginLookUps(const PluginLookUpInput& in);
// Takes the device's own screenshot into the record found. Blocking.
void takePluginDeviceShot(const PluginFinds& finds);
// Stores what was found into the snapshot. Main thread.
void storePluginFinds(Snap& snap, const PluginFinds& finds);
