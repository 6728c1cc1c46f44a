// The emulator's device record: its kesp dictionary and screenshot pixels, the
// look-up through adb (a stand-in that answers like a device), and a snapshot
// of an emulator window carrying the record and the device's own picture.
#include "plugins/DeviceInfo.h"

#include "kesp/Context.h"
#include "support/QStringPrint.h"
#include "platform/Defaults.h"
#include "platform/fake/FakeDesktop.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <utility>

namespace ax = platform::ax;
using platform::fake::ScopedFakeDesktop;

namespace {

// Long enough for a shell script to answer on a crowded machine.
constexpr std::chrono::milliseconds kStandInLimit{60000};

// The screen is 393 points wide and the picture 1179 pixels, so the scale is 3: (110 - 100) x 3 =
// 30, (230 - 200) x 3 = 90, and the size becomes 120 by 60. Without a screen rectangle and picture
// there is nothing to scale by, and no result.
TEST(DeviceRecord, PixelsOfTheDeviceScreenshot) {
  DeviceInfo info(DeviceInfo::Platform::ios);
  EXPECT_FALSE(info.toShotPixels(QRectF(110, 230, 40, 20)));
  info.screen = QRectF(100, 200, 393, 852);
  info.shot = QImage(1179, 2556, QImage::Format_RGB32);
  const auto px = info.toShotPixels(QRectF(110, 230, 40, 20));
  ASSERT_TRUE(px);
  EXPECT_EQ(pxString(*px), "30,90 120x60");
  // The height would now give a scale of 2700 / 852, about 3.17, against 3 for the width, so the
  // picture does not fit the screen rectangle.
  info.shot = QImage(1179, 2700, QImage::Format_RGB32);  // more than 3 % off the screen's shape
  EXPECT_FALSE(info.toShotPixels(QRectF(110, 230, 40, 20)));
  // Position and size are rounded one by one, with halves going away from zero: 10.5 becomes 11,
  // 99.5 becomes 100 and -10.5 becomes -11.
  EXPECT_EQ(pxString(QRectF(10.5, 20.4, 99.5, 0.5)), "11,20 100x1");
  EXPECT_EQ(pxString(QRectF(-10.5, 0, 1, 1)), "-11,0 1x1");
}

TEST(DeviceRecord, DictionaryKeys) {
  ScopedFakeDesktop fake;
  DeviceInfo info(DeviceInfo::Platform::android);
  info.device = "Pixel 7";
  info.os = "Android 14";
  info.udid = "emulator-5554";
  // The whole object is compared, so a field that is not set must add no key, not even an empty
  // one. Android's device id goes under "serial".
  EXPECT_EQ(info.dict({}, std::nullopt),
            (QJsonObject{{"platform", "Android Emulator"}, {"device", "Pixel 7"}, {"os", "Android 14"},
                         {"serial", "emulator-5554"}}));

  info.bundleId = "com.example.app";
  info.appName = "com.example.app";
  info.version = "1.4.2 (42)";
  info.foundBy = "dumpsys window mCurrentFocus";
  info.note = "why";
  info.screen = QRectF(100, 200, 393, 852);
  info.shot = QImage(1179, 2556, QImage::Format_RGB32);
  QJsonObject d = info.dict({}, QRectF(110, 230, 40, 20));
  EXPECT_EQ(d.value("screenPx").toString(), "1179x2556");
  EXPECT_EQ(d.value("regionPx").toString(), "30,90 120x60");
  EXPECT_EQ(d.value("app").toString(), "com.example.app");
  EXPECT_EQ(d.value("version").toString(), "1.4.2 (42)");
  EXPECT_EQ(d.value("foundBy").toString(), "dumpsys window mCurrentFocus");
  EXPECT_EQ(d.value("note").toString(), "why");

  // A pointed element: its own entry, and no region.
  fake.desktop.addApp({40, "qemu-system-x86_64", "", true, {}});
  // The button is added without a frame, so the pixel rectangle in its entry can come only from
  // the rectangle passed to `dict`. Its value has 300 characters, of which the record keeps 120.
  const AXElement button = fake.desktop.addElement(fake.desktop.appElement(40), ax::kButtonRole, "OK", {},
                                                   {{ax::kValue, QString(300, 'v')}, {ax::kIdentifier, QString("ok")}});
  d = info.dict(button, QRectF(110, 230, 40, 20));
  EXPECT_FALSE(d.contains("regionPx"));
  const QJsonObject e = d.value("element").toObject();
  EXPECT_EQ(e.value("role").toString(), "AXButton");
  EXPECT_EQ(e.value("identifier").toString(), "ok");
  EXPECT_EQ(e.value("value").toString(), QString(120, 'v'));
  EXPECT_EQ(e.value("rectPx").toString(), "30,90 120x60");
  // iOS names its device id "udid".
  EXPECT_TRUE(DeviceInfo(DeviceInfo::Platform::ios).dict({}, std::nullopt).contains("udid"));
}

// adb and the device, stood in for by tests/plugins/adb-standin.
class AndroidEmulator : public testing::Test {
 protected:
  // Lays out a small SDK in a temporary folder and points ANDROID_HOME at it. One script is linked
  // as adb and also under the names of two tools on the device. The answers are passed to it
  // through environment variables, which the constructor sets anew for each test, so changes made
  // by one test do not reach the next.
  AndroidEmulator() {
    const QString tools = dir.filePath("sdk/platform-tools");
    QDir().mkpath(tools);
    const QString standIn = QStringLiteral(OSTREVIN_SOURCE_DIR "/tests/plugins/adb-standin");
    QFile::link(standIn, tools + "/adb");
    QDir().mkpath(dir.filePath("device"));
    QFile::link(standIn, dir.filePath("device/dumpsys"));
    QFile::link(standIn, dir.filePath("device/getprop"));
    set("ADB_STANDIN_TOOLS", dir.filePath("device"));
    qputenv("ANDROID_HOME", dir.filePath("sdk").toUtf8());
    // A real SDK on the machine must not be named by this variable while the tests run.
    qunsetenv("ANDROID_SDK_ROOT");
    set("ADB_STANDIN_LOG", dir.filePath("adb.log"));
    set("ADB_STANDIN_DEVICES", "emulator-5554\tdevice\\nemulator-5556\tdevice");
    set("ADB_STANDIN_FOCUS", "mCurrentFocus=Window{4e1 u0 com.example.notes/com.example.notes.MainActivity}");
    set("ADB_STANDIN_RELEASE", "14");
    set("ADB_STANDIN_MODEL", "sdk_gphone64_x86_64");
    set("ADB_STANDIN_AVD", "Pixel_7_API_34");
    set("ADB_STANDIN_VERSION", "    versionCode=42 minSdk=24 targetSdk=34\\n    versionName=1.4.2");
    QImage picture(108, 240, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    picture.save(dir.filePath("screen.png"));
    set("ADB_STANDIN_PNG", dir.filePath("screen.png"));
    // These two are set by single tests only, so they are cleared here in case an earlier test
    // left them behind.
    qunsetenv("ADB_STANDIN_SILENT");
    qunsetenv("ADB_STANDIN_RESUMED");
  }
  ~AndroidEmulator() override {
    qunsetenv("ANDROID_HOME");
    // Puts back the limits that std::exchange took out when the fixture was built; they are shared
    // by the whole process.
    adbLimits() = limits;
  }
  // In the values, `\\n` reaches the environment as a backslash and an n, not as a line feed,
  // while `\t` is a real tab.
  static void set(const char* name, const QString& value) { qputenv(name, value.toUtf8()); }
  QStringList calls() const {
    QFile f(dir.filePath("adb.log"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  // Declared as a member so that it exists before the constructor's body writes into it and is
  // removed only after the destructor's body.
  QTemporaryDir dir;
  // The stand-in is a shell script, which a crowded machine may start slower
  // than a device answers: its steps are not cut short here.
  const AdbLimits limits = std::exchange(adbLimits(), AdbLimits{kStandInLimit, kStandInLimit, kStandInLimit});
};

TEST_F(AndroidEmulator, TheDeviceInFrontItsSystemAndApp) {
  // Stops the test here if another adb would be picked, before any look-up runs it.
  ASSERT_EQ(adbPath(), dir.filePath("sdk/platform-tools/adb"));
  // The port at the end of the window title chooses the second of the two listed devices.
  // Underscores in the virtual device's name become spaces, and the version is the name followed
  // by the code in brackets.
  const auto info = androidLookup("Android Emulator - Pixel_7_API_34:5556");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->udid, "emulator-5556");
  EXPECT_EQ(info->device, "Pixel 7 API 34");
  EXPECT_EQ(info->os, "Android 14");
  EXPECT_EQ(info->bundleId, "com.example.notes");
  EXPECT_EQ(info->appName, "com.example.notes");
  EXPECT_EQ(info->version, "1.4.2 (42)");
  EXPECT_EQ(info->foundBy, "dumpsys window mCurrentFocus");
  EXPECT_FALSE(info->note);
  // One call lists the devices and a single shell command fetches everything else, so adding a
  // question must not add another round trip.
  ASSERT_EQ(calls().size(), 2);
  EXPECT_EQ(calls()[0], "devices");
  EXPECT_TRUE(calls()[1].startsWith("-s emulator-5556 shell f=$(dumpsys window"));
}

TEST_F(AndroidEmulator, WhichSerial) {
  struct Case {
    const char* devices;
    const char* title;
    const char* serial;
  };
  // A device whose serial ends in the title's port comes first, then any emulator, then any other
  // device. In the second row port 5556 is not listed, so 5554 is taken; in the third the emulator
  // goes before the phone listed ahead of it. Entries that are offline or unauthorized are passed
  // over.
  const Case cases[] = {
      {"emulator-5554\tdevice\\nemulator-5556\tdevice", "Android Emulator - Pixel:5556", "emulator-5556"},
      {"emulator-5554\tdevice", "Android Emulator - Pixel:5556", "emulator-5554"},
      {"R58M\tdevice\\nemulator-5556\tdevice", "Android Emulator - Pixel", "emulator-5556"},
      {"R58M\tdevice", "Android Emulator", "R58M"},
      {"emulator-5554\toffline\\nR58M\tunauthorized\\nemulator-5556\tdevice", "x", "emulator-5556"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices);
    set("ADB_STANDIN_DEVICES", c.devices);
    EXPECT_EQ(androidLookup(c.title)->udid, c.serial);
  }
  set("ADB_STANDIN_DEVICES", "emulator-5554\toffline");
  // Without a usable device there is still a record, with a note in place of a serial.
  const auto none = androidLookup("x");
  EXPECT_EQ(none->note, kNoEmulatorListed);
  EXPECT_TRUE(none->udid.isEmpty());
}

TEST_F(AndroidEmulator, NamesAndNotesWhenPartsAreMissing) {
  set("ADB_STANDIN_AVD", "");
  // The device's name falls back step by step, from the virtual device's name to the model and
  // then to the serial.
  EXPECT_EQ(androidLookup("x")->device, "sdk gphone64 x86 64");
  set("ADB_STANDIN_MODEL", "");
  EXPECT_EQ(androidLookup("x")->device, "emulator-5554");

  // No focus: the resumed activity names the app.
  set("ADB_STANDIN_FOCUS", "mCurrentFocus=null");
  set("ADB_STANDIN_RESUMED", "topResumedActivity=ActivityRecord{9 u0 com.example.maps/.Main t5}");
  set("ADB_STANDIN_VERSION", "    versionName=2.0");
  auto info = androidLookup("x");
  EXPECT_EQ(info->bundleId, "com.example.maps");
  EXPECT_EQ(info->foundBy, "dumpsys activity topResumedActivity");
  // Without a version code there are no brackets after the name.
  EXPECT_EQ(info->version, "2.0");

  // No app at all: the focus line says why.
  qunsetenv("ADB_STANDIN_RESUMED");
  info = androidLookup("x");
  EXPECT_FALSE(info->bundleId);
  // The note quotes the focus line as it came. A missing app does not cost the rest of the record,
  // and the system is still filled in.
  EXPECT_EQ(info->note, "no focused app (mCurrentFocus=null)");
  EXPECT_EQ(info->os, "Android 14");

  // The device says nothing.
  set("ADB_STANDIN_SILENT", "1");
  info = androidLookup("x");
  // The list of devices was still answered, so the serial remains to serve as the name, and the
  // system is given without a number.
  EXPECT_EQ(info->device, "emulator-5554");
  EXPECT_EQ(info->os, "Android");
  EXPECT_EQ(info->note, "no focused app (dumpsys gave nothing)");
}

TEST_F(AndroidEmulator, NoAdbAnywhere) {
  // Passing no path stands for a machine without adb, although the fixture has one installed. A
  // record with only a note comes back, and asking it for a screenshot leaves both the picture and
  // its time unset.
  const auto info = androidLookup("x", std::nullopt);
  EXPECT_EQ(info->note, kNoAdb);
  EXPECT_TRUE(info->device.isEmpty());
  deviceScreenshot(*info);  // nothing to take
  EXPECT_FALSE(info->shot);
  EXPECT_FALSE(info->shotMs);
}

TEST_F(AndroidEmulator, OnlyTheEmulatorIsADevice) {
  EXPECT_EQ(deviceLookup({50, "Text Editor", "org.gnome.TextEditor", true, "/usr/bin/gnome-text-editor"}, "x", {}),
            nullptr);
  // Checked before the second look-up, since that one is for an emulator and may write to the log.
  EXPECT_TRUE(calls().isEmpty());  // no outside program ran
  EXPECT_TRUE(deviceLookup({51, "qemu-system-x86_64", "", true, "/opt/sdk/emulator/qemu/qemu-system-x86_64"}, "x", {}));
}

// A tap over an emulator window: the snapshot carries the record and the
// device's own picture, which the kesp then shows.
TEST_F(AndroidEmulator, ASnapshotOfTheEmulatorWindowCarriesTheDeviceAndItsPicture) {
  QTemporaryDir defaultsDir;
  Defaults defaults(defaultsDir.filePath("defaults.json"));
  // The standard defaults now point to a local object, so they are reset at the end of the test
  // before that object goes away.
  Defaults::setStandard(&defaults);
  defaults.set("plugin.simulator", true);
  ScopedFakeDesktop fake;
  const platform::RunningApp emulator{60, "qemu-system-x86_64", "", true, "/opt/sdk/emulator/qemu-system-x86_64"};
  fake.desktop.addApp(emulator);
  platform::WindowInfo w;
  w.id = 7;
  w.ownerPid = 60;
  w.layer = 0;
  w.bounds = QRectF(100, 100, 420, 900);
  w.title = "Android Emulator - Pixel_7_API_34:5556";
  fake.desktop.addWindow(w);

  // The snapshot gets only the program and the window's id, so the window, whose title holds the
  // port, has to be on the desktop already.
  auto snap = Snap::make(emulator, w.id);
  bool looked = false;
  snap->lookUp(true, [&] { looked = true; });
  // The look-up reports back through the callback, and the picture may arrive later still, so both
  // are awaited.
  ASSERT_TRUE(testsupport::spinUntil([&] { return looked && !snap->deviceShotPending(); }, 10000));
  ASSERT_TRUE(snap->device);
  EXPECT_EQ(snap->device->udid, "emulator-5556");
  EXPECT_EQ(snap->device->appName, "com.example.notes");
  ASSERT_TRUE(snap->device->shot);
  // The size of the picture that the fixture saved, which shows that it came from the device and
  // not from the window, 420 by 900.
  EXPECT_EQ(snap->device->shot->size(), QSize(108, 240));
  EXPECT_TRUE(snap->device->shotMs);
  Defaults::setStandard(nullptr);
}

}  // namespace
