/*
 * Finds an Android emulator's device, system and front app through adb, takes the device's
 * screenshot, and writes the record as JSON. deviceLookup sends an emulator window to
 * androidLookup, which picks a serial from adb's list, runs one shell script on that device and
 * parses its key=value lines into a DeviceInfo. deviceScreenshot needs the serial that the look-up
 * stored in udid, and dict gives rectangles in device pixels once both the screen frame and the
 * shot are set. The look-up tells of a missing adb, device or focused app in the record's note.
 */
#include "plugins/DeviceInfo.h"

#include "kesp/Context.h"
#include "platform/Env.h"
#include "platform/Run.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <cmath>

// The texts DeviceInfo.h names, made once at start rather than in every file that includes it.
const QString kNoAdb = QStringLiteral("adb not found");
const QString kNoEmulatorListed = QStringLiteral("no emulator in adb devices");

namespace ax = platform::ax;

namespace {

using DeviceClock = std::chrono::steady_clock;

// In UTF-16 units, and applied to an element's value alone; its label and identifier are written
// whole.
constexpr qsizetype kDeviceValueLimit = 120;

qint64 deviceMsSince(DeviceClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(DeviceClock::now() - start).count();
}

long long deviceRound(double v) { return std::llround(v); }  // halves away from zero

}  // namespace

QString DeviceInfo::rawValue(Platform p) { return p == Platform::ios ? QStringLiteral("ios") : QStringLiteral("android"); }

QString DeviceInfo::label(Platform p) {
  return p == Platform::ios ? QStringLiteral("iOS Simulator") : QStringLiteral("Android Emulator");
}

QString pxString(const QRectF& r) {
  return QStringLiteral("%1,%2 %3x%4")
      .arg(deviceRound(r.x()))
      .arg(deviceRound(r.y()))
      .arg(deviceRound(r.width()))
      .arg(deviceRound(r.height()));
}

// Example: a 400 by 800 screen with a 1080 by 2160 shot has scale 2.7, so a point 50 right of the
// screen's left edge lies at pixel 135. The result is not clipped to the shot.
std::optional<QRectF> DeviceInfo::toShotPixels(const QRectF& rect) const {
  if (!screen || !shot || screen->width() <= 0 || screen->height() <= 0 || shot->isNull()) return std::nullopt;
  const double scale = shot->width() / screen->width();
  const double vertical = shot->height() / screen->height();
  // Both scales must agree within 3 percent. A shot turned on its side, 2160 by 1080 for a 400 by
  // 800 screen, gives 5.4 against 1.35 and is refused; the negated form also refuses a NaN.
  if (!(std::abs(vertical - scale) < 0.03 * scale)) return std::nullopt;
  return QRectF((rect.x() - screen->x()) * scale, (rect.y() - screen->y()) * scale, rect.width() * scale,
                rect.height() * scale);
}

QJsonObject DeviceInfo::dict(const AXElement& element, std::optional<QRectF> pickRect) const {
  QJsonObject d{{QStringLiteral("platform"), label(platform)},
                {QStringLiteral("device"), device},
                {QStringLiteral("os"), os},
                {platform == Platform::ios ? QStringLiteral("udid") : QStringLiteral("serial"), udid}};
  if (bundleId) d.insert(QStringLiteral("bundleId"), *bundleId);
  if (appName) d.insert(QStringLiteral("app"), *appName);
  if (version) d.insert(QStringLiteral("version"), *version);
  if (!foundBy.isEmpty()) d.insert(QStringLiteral("foundBy"), foundBy);
  if (screenTitle) d.insert(QStringLiteral("screenTitle"), *screenTitle);
  if (shot && !shot->isNull())
    d.insert(QStringLiteral("screenPx"), QStringLiteral("%1x%2").arg(shot->width()).arg(shot->height()));
  // The pick's rectangle goes inside the element as rectPx or, without an element, at the top
  // level as regionPx. It is left out when toShotPixels has no answer.
  if (element) {
    QJsonObject e;
    if (const auto role = axString(element, ax::kRole)) e.insert(QStringLiteral("role"), *role);
    // The device screen's own labels are read on the iOS side only; elsewhere
    // the element's readable text stands in.
    const QString label = axText(element);
    if (!label.isEmpty()) e.insert(QStringLiteral("label"), label);
    if (const auto id = axString(element, ax::kIdentifier); id && !id->isEmpty())
      e.insert(QStringLiteral("identifier"), *id);
    if (const auto value = axString(element, ax::kValue); value && !value->isEmpty() && *value != label)
      e.insert(QStringLiteral("value"), value->left(kDeviceValueLimit));
    if (pickRect)
      if (const auto px = toShotPixels(*pickRect)) e.insert(QStringLiteral("rectPx"), pxString(*px));
    if (!e.isEmpty()) d.insert(QStringLiteral("element"), e);
  } else if (pickRect) {
    if (const auto px = toShotPixels(*pickRect)) d.insert(QStringLiteral("regionPx"), pxString(*px));
  }
  if (note) d.insert(QStringLiteral("note"), *note);
  return d;
}

std::optional<QByteArray> runData(const QString& path, const QStringList& args, std::chrono::milliseconds timeout) {
  const platform::RunOutcome out = platform::runProcess(path, args, timeout);
  if (!out.started || out.timedOut || out.exitStatus != 0 || out.output.isEmpty()) return std::nullopt;
  return out.output;
}

// ---- Android emulator ----

const char kAndroidDeviceScript[] =
    "f=$(dumpsys window | grep -m1 mCurrentFocus); echo \"focus=$f\"; p=$(echo \"$f\" | sed -n 's/.* \\([^ "
    "/}]*\\)\\/.*/\\1/p'); if [ -z \"$p\" ]; then p=$(dumpsys activity activities | grep -m1 topResumedActivity | "
    "sed -n 's/.* \\([^ /}]*\\)\\/.*/\\1/p'); echo \"via=resumed\"; fi; echo \"pkg=$p\"; echo "
    "\"release=$(getprop ro.build.version.release)\"; echo \"model=$(getprop ro.product.model)\"; echo "
    "\"avd=$(getprop ro.boot.qemu.avd_name)\"; [ -n \"$p\" ] && dumpsys package \"$p\" | grep -m2 -E "
    "'versionName|versionCode' | sed 's/^ */ver:/'";

// Callers get the one shared object itself, so a change counts for each adb call started
// afterwards; there is no lock.
AdbLimits& adbLimits() {
  static AdbLimits limits;
  return limits;
}

std::optional<QString> adbPath() {
  QStringList candidates;
  for (const char* variable : {"ANDROID_HOME", "ANDROID_SDK_ROOT"})
    if (qEnvironmentVariableIsSet(variable))
      candidates << qEnvironmentVariable(variable) + QStringLiteral("/platform-tools/adb");
  // The SDK's usual place on this system, then the distribution's adb.
  candidates << QDir::homePath() + QStringLiteral("/Android/Sdk/platform-tools/adb")
             << QStringLiteral("/usr/local/bin/adb") << QStringLiteral("/usr/bin/adb");
  // The first hit wins, so the environment variables override the usual places, ANDROID_HOME
  // before ANDROID_SDK_ROOT. PATH is not searched.
  for (const QString& c : candidates) {
    const QFileInfo f(c);
    if (f.isFile() && f.isExecutable()) return c;
  }
  return std::nullopt;
}

namespace {

QString androidText(const std::optional<QByteArray>& bytes) { return bytes ? QString::fromUtf8(*bytes) : QString(); }

QString trimDeviceBlanks(const QString& s) {
  qsizetype from = 0;
  qsizetype to = s.size();
  while (from < to && (s[from] == u' ' || s[from] == u'\t')) ++from;
  while (to > from && (s[to - 1] == u' ' || s[to - 1] == u'\t')) --to;
  return s.mid(from, to - from);
}

}  // namespace

std::shared_ptr<DeviceInfo> androidLookup(const QString& windowTitle) { return androidLookup(windowTitle, adbPath()); }

// The result is never null: each early return carries a note and the time spent.
std::shared_ptr<DeviceInfo> androidLookup(const QString& windowTitle, const std::optional<QString>& adb) {
  const auto start = DeviceClock::now();
  auto info = std::make_shared<DeviceInfo>(DeviceInfo::Platform::android);
  if (!adb) {
    info->note = kNoAdb;
    info->lookupMs = deviceMsSince(start);
    return info;
  }
  QStringList serials;
  for (const QString& line : androidText(runData(*adb, {QStringLiteral("devices")}, adbLimits().devices)).split(u'\n')) {
    const QStringList pieces = line.split(u'\t', Qt::SkipEmptyParts);
    // A ready device's line is its serial, a tab and "device". The heading has no tab and an
    // offline device shows another state, so both are passed over.
    if (pieces.size() == 2 && pieces.at(1) == QLatin1String("device")) serials << pieces.at(0);
  }
  if (serials.isEmpty()) {
    info->note = kNoEmulatorListed;
    info->lookupMs = deviceMsSince(start);
    return info;
  }
  // The first ready device is the fallback; a serial that starts with emulator- is preferred, so a
  // phone on a cable that is listed first does not win.
  QString serial = serials.first();
  for (const QString& s : serials)
    if (s.startsWith(QLatin1String("emulator-"))) {
      serial = s;
      break;
    }
  static const QRegularExpression port(QStringLiteral(":(\\d{4,5})\\b"));
  // A title holding ":5554" selects emulator-5554 among several emulators, but only when adb lists
  // it as ready; any other number leaves the choice as it was.
  if (const auto m = port.match(windowTitle); m.hasMatch()) {
    const QString named = QStringLiteral("emulator-") + m.captured(1);
    if (serials.contains(named)) serial = named;
  }
  // Set before the script runs, so deviceScreenshot still has a serial to use when the script
  // fails.
  info->udid = serial;

  // The script's last step fails when no app is in front, and adb passes the
  // device's status on: its output counts whatever the status, unless adb overran.
  const platform::RunOutcome shell = platform::runProcess(
      *adb, {QStringLiteral("-s"), serial, QStringLiteral("shell"), QString::fromUtf8(kAndroidDeviceScript)},
      adbLimits().shell);
  const QString output = shell.started && !shell.timedOut ? QString::fromUtf8(shell.output) : QString();
  QStringList versionLines;
  QHash<QString, QString> values;
  for (const QString& line : output.split(u'\n')) {
    // These lines hold an equals sign too, so they must be taken out before the key=value split.
    if (line.startsWith(QLatin1String("ver:"))) {
      versionLines << line.mid(4);
      continue;
    }
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    values.insert(line.left(eq), trimDeviceBlanks(line.mid(eq + 1)));
  }
  // The script prints a key even when its value is empty, so an empty value counts as absent.
  const auto present = [&](const char* key) -> std::optional<QString> {
    const auto it = values.constFind(QLatin1String(key));
    if (it == values.constEnd() || it->isEmpty()) return std::nullopt;
    return *it;
  };
  // The AVD name comes first, then the model, then the serial. Underscores become spaces in the
  // first two: Pixel_7 reads Pixel 7.
  QString device = present("avd").value_or(present("model").value_or(QString()));
  info->device = device.isEmpty() ? serial : device.replace(u'_', u' ');
  info->os = values.contains(QStringLiteral("release")) ? QStringLiteral("Android ") + values.value(QStringLiteral("release"))
                                                         : QStringLiteral("Android");
  if (const auto pkg = present("pkg")) {
    info->bundleId = *pkg;
    info->appName = *pkg;
    info->foundBy = values.value(QStringLiteral("via")) == QLatin1String("resumed")
                        ? QStringLiteral("dumpsys activity topResumedActivity")
                        : QStringLiteral("dumpsys window mCurrentFocus");
    QStringList parts;
    // Two separate searches put the name before the code, in whichever order the package dump
    // lists them: versionName=1.2 and versionCode=42 minSdk=24 give "1.2 (42)".
    for (const QString& l : versionLines)
      if (l.startsWith(QLatin1String("versionName="))) {
        parts << l.mid(12);
        break;
      }
    for (const QString& l : versionLines)
      if (l.startsWith(QLatin1String("versionCode="))) {
        const QString rest = l.mid(12);
        parts << u'(' + rest.left(rest.indexOf(u' ') < 0 ? rest.size() : rest.indexOf(u' ')) + u')';
        break;
      }
    const QString version = parts.join(u' ');
    if (!version.isEmpty()) info->version = version;
  } else {
    info->note = QStringLiteral("no focused app (") +
                 present("focus").value_or(QStringLiteral("dumpsys gave nothing")) + u')';
  }
  info->lookupMs = deviceMsSince(start);
  return info;
}

std::optional<QImage> androidScreenshot(const QString& serial) {
  const auto adb = adbPath();
  if (!adb) return std::nullopt;
  // exec-out passes the PNG bytes through unaltered, where a shell with a terminal could change
  // line ends.
  const auto bytes = runData(*adb, {QStringLiteral("-s"), serial, QStringLiteral("exec-out"), QStringLiteral("screencap"),
                                    QStringLiteral("-p")},
                             adbLimits().screenshot);
  if (!bytes) return std::nullopt;
  QImage image = QImage::fromData(*bytes);
  if (image.isNull()) return std::nullopt;
  return image;
}

// ---- Either device ----

std::shared_ptr<DeviceInfo> deviceLookup(const platform::RunningApp& app, const QString& windowTitle,
                                         const AXElement&) {
  // The iOS Simulator does not exist on this system; its windows are never seen.
  if (isAndroidEmulator(app)) return androidLookup(windowTitle);
  // Null means that this is no emulator at all; an emulator whose look-up failed comes back as a
  // record with a note.
  return nullptr;
}

void deviceScreenshot(DeviceInfo& info) {
  if (info.udid.isEmpty()) return;
  const auto start = DeviceClock::now();
  // A failed screenshot clears an earlier one, and shotMs is set all the same, so shotMs without
  // shot means that the attempt failed.
  info.shot = info.platform == DeviceInfo::Platform::android ? androidScreenshot(info.udid) : std::nullopt;
  info.shotMs = deviceMsSince(start);
}
