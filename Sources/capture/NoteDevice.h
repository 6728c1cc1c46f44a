#pragma once

#include "kesp/ContextAX.h"

#include <QJsonObject>
#include <QRectF>

#include <optional>

class DeviceInfo;
class Snap;

// The kesp body's device step: with an emulator under the pointer, the app on
// the device names the kesp, the context names the host application and
// carries the device record, and the device's own screenshot replaces the
// plain one. `element` is the pointed element of a point pick, `pickRect` the
// pick's rectangle (none for a window pick).
void addDevice(QJsonObject& body, const Snap& snap, const DeviceInfo& device, const AXElement& element,
               std::optional<QRectF> pickRect, bool contextOn, bool shotOn);
