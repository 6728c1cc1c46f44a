#pragma once

#include "kesp/ContextAX.h"
#include "platform/Apps.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

// The simulator or emulator under the pointer: the device, its system, the app
// in front and how it was found, and the device's own screenshot. One record
// per look-up, held by the snapshot; only the device screenshot writes to it
// afterwards.
class DeviceInfo {
 public:
  enum class Platform { ios, android };

  explicit DeviceInfo(Platform p) : platform(p) {}

  const Platform platform;
  QString device;
  QString os;
  QString udid;  // the simulator's UDID, or the emulator's adb serial
  std::optional<QString> bundleId;
  std::optional<QString> appName;
  std::optional<QString> version;
  std::optional<std::int32_t> appPid;
  QString foundBy;
  std::optional<QRectF> screen;  // the device screen inside the window, global top-left points
  AXElement contentGroup;        // the device screen's element; null when none
  std::optional<QString> screenTitle;
  std::optional<QImage> shot;  // in device pixels
  std::optional<qint64> shotMs;
  qint64 lookupMs = 0;
  QStringList steps;
  std::optional<QString> note;

  // "ios" / "android".
  static QString rawValue(Platform p);
  // "iOS Simulator" / "Android Emulator".
  static QString label(Platform p);

  // The kesp's "simulator" object, for the pointed element (when any) and
  // the pick's rectangle (global top-left points).
  QJsonObject dict(const AXElement& element, std::optional<QRectF> pickRect) const;
  // A rectangle of the screen in the pixels of `shot`; nothing unless the
  // screen frame and the shot are known and have the same shape.
  std::optional<QRectF> toShotPixels(const QRectF& rect) const;
};

// "12,340 96x44": left and top, then width by height, rounded half away from zero.
QString pxString(const QRectF& rect);

// Runs a program and gives its standard output as bytes: nothing when it
// cannot start, overruns `timeout` (it is then stopped), ends with another
// status than 0, or prints nothing.
std::optional<QByteArray> runData(const QString& path, const QStringList& args, std::chrono::milliseconds timeout);

// ---- Android emulator ----
extern const QString kNoAdb;
extern const QString kNoEmulatorListed;
// How long each adb step may take. A device answers well within these, and
// the kesp waits for the look-up, so they stay short; a stand-in device that
// is a script on a crowded machine is given longer by its test.
struct AdbLimits {
  std::chrono::milliseconds devices{600};
  std::chrono::milliseconds shell{1500};
  std::chrono::milliseconds screenshot{1500};
};
// The limits every look-up uses; set before look-ups run.
AdbLimits& adbLimits();
// The one shell script that gathers focus, package, system, model and version.
extern const char kAndroidDeviceScript[];

// The path of the adb program, or nothing.
std::optional<QString> adbPath();
// The emulator's record, read through adb; the note says what is missing.
std::shared_ptr<DeviceInfo> androidLookup(const QString& windowTitle);
// The same with adb at `adb` (nothing: no adb anywhere).
std::shared_ptr<DeviceInfo> androidLookup(const QString& windowTitle, const std::optional<QString>& adb);
std::optional<QImage> androidScreenshot(const QString& serial);

// ---- Either device ----
// The record for the application under the pointer: the emulator's, or
// nothing for any other application. (There is no iOS Simulator here.)
std::shared_ptr<DeviceInfo> deviceLookup(const platform::RunningApp& app, const QString& windowTitle,
                                         const AXElement& axApp);
// Takes the device's own screenshot into the record.
void deviceScreenshot(DeviceInfo& info);
