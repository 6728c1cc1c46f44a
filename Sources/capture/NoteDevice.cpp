/*
 * Rewrites the window-based fields of a body that is already begun so that they speak of the app
 * on the emulated device. Names fall back from the app's name or screen title to the device and
 * then the platform label.
 */
#include "capture/NoteDevice.h"

#include "kesp/Context.h"
#include "capture/Note.h"
#include "plugins/DeviceInfo.h"

void addDevice(QJsonObject& body, const Snap& snap, const DeviceInfo& device, const AXElement& element,
               std::optional<QRectF> pickRect, bool contextOn, bool shotOn) {
  const QString platformName = DeviceInfo::label(device.platform);
  body["screen"] = device.appName.value_or(platformName);
  if (device.screenTitle) body["area"] = *device.screenTitle;
  else if (!device.device.isEmpty()) body["area"] = device.device;
  else body["area"] = platformName;

  if (contextOn) {
    // The object is copied out, extended and put back, so keys set by earlier steps stay.
    QJsonObject context = body["context"].toObject();
    context["app"] = device.appName.value_or(platformName);
    if (device.bundleId) context["bundleId"] = *device.bundleId;
    context["host"] = snap.appName + QStringLiteral(" (") + (snap.bundleId.isEmpty() ? platformName : snap.bundleId) +
                      u')';
    context["simulator"] = device.dict(element, pickRect);
    body["context"] = context;
  }
  if (shotOn && device.shot) {
    if (const auto url = jpegDataURL(*device.shot, kDeviceShot.maxWidth, kDeviceShot.quality)) body["imageFull"] = *url;
    else body.remove("imageFull");
  }
}
