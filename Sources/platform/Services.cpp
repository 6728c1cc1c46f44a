// The installed backend of each service, and the empty services that stand
// in until one is installed (no windows, no elements, nothing granted), so
// that code running without a desktop degrades instead of crashing.
#include "platform/Accessibility.h"
#include "platform/AccessibilityAnswer.h"
#include "platform/Apps.h"
#include "platform/Input.h"
#include "platform/Permissions.h"
#include "platform/Processes.h"
#include "platform/Screenshots.h"
#include "platform/ServiceStart.h"
#include "platform/Windows.h"

#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

// Shared by every failing answer of NoScreenshots.
const CaptureError kNoDisplay{QStringLiteral("no display to capture"), QStringLiteral("no screen capture service is installed")};

class NoWindows final : public Windows {
 public:
  std::vector<WindowInfo> windowList() override { return {}; }
  std::optional<WindowInfo> window(WindowId) override { return std::nullopt; }
  std::vector<DisplayInfo> displays() override { return {}; }
  QPointF pointer() override { return {}; }
  std::uint32_t pressedMouseButtons() override { return 0; }
};

// The own process id is the one real answer here, since it needs no desktop.
class NoApps final : public Apps {
 public:
  std::vector<RunningApp> runningApplications() override { return {}; }
  std::optional<RunningApp> application(std::int32_t) override { return std::nullopt; }
  std::optional<RunningApp> frontmost() override { return std::nullopt; }
  std::int32_t ownPid() override { return static_cast<std::int32_t>(::getpid()); }
  bool activate(std::int32_t) override { return false; }
  bool hide(std::int32_t) override { return false; }
  Subscription onActivate(std::function<void(const RunningApp&)>) override { return {}; }
};

// Each shot pairs a null image with the error, so ok() is false and the reason is at hand. The
// canvas methods are not overridden and keep the base class's defaults.
class NoScreenshots final : public Screenshots {
 public:
  ShareableContent content() override { return {{}, {}, kNoDisplay}; }
  Shot shootWindow(WindowId, QSize, bool) override { return {{}, kNoDisplay}; }
  Shot shootDisplay(DisplayId, const std::vector<std::int32_t>&, QSize) override { return {{}, kNoDisplay}; }
  Shot shootRect(const QRectF&) override { return {{}, kNoDisplay}; }
};

class NoAccessibility final : public ax::Accessibility {
 public:
  ax::Element applicationElement(std::int32_t) override { return {}; }
  ax::Value attribute(const ax::Element&, const QString&) override { return {}; }
  QStringList attributeNames(const ax::Element&) override { return {}; }
  bool setAttribute(const ax::Element&, const QString&, const ax::Value&) override { return false; }
  ax::Element elementAtPosition(const ax::Element&, QPointF) override { return {}; }
  bool performAction(const ax::Element&, const QString&) override { return false; }
  void setMessagingTimeout(const ax::Element&, std::chrono::milliseconds) override {}
  // Null, so a caller has to check before it uses the observer.
  std::unique_ptr<ax::Observer> makeObserver(std::int32_t, ax::Observer::Callback) override { return nullptr; }
};

// Taps come back null and hot keys absent, while monitors and pinches give an empty subscription
// whose handler is dropped and never called.
class NoInput final : public Input {
 public:
  std::unique_ptr<EventTap> createTap(std::uint64_t, TapCallback) override { return nullptr; }
  Subscription addMonitor(std::uint64_t, MonitorScope, MonitorHandler) override { return {}; }
  Subscription subscribePinches(PinchHandler) override { return {}; }
  bool post(const InputEvent&) override { return false; }
  bool postToProcess(const InputEvent&, std::int32_t) override { return false; }
  std::uint64_t modifierFlags() override { return 0; }
  // Absent means unknown, which differs from a hidden cursor.
  std::optional<bool> cursorVisible() override { return std::nullopt; }
  std::optional<HotKeyRef> registerHotKey(std::uint16_t, std::uint32_t, std::uint32_t) override { return std::nullopt; }
  void unregisterHotKey(HotKeyRef) override {}
  void setHotKeyHandler(std::function<void(std::uint32_t)>) override {}
};

// The listing is absent rather than empty, so callers can tell "cannot be read" from "no
// processes".
class NoProcesses final : public Processes {
 public:
  std::optional<std::vector<ProcessRecord>> list() override { return std::nullopt; }
  std::optional<QString> workingFolder(std::int32_t) override { return std::nullopt; }
  std::optional<std::int64_t> terminalActivity(const QString&) override { return std::nullopt; }
};

// Everything counts as not granted, and a request changes nothing, so the change callback is never
// kept.
class NoPermissions final : public Permissions {
 public:
  bool granted(Permission) override { return false; }
  bool request(Permission) override { return false; }
  Subscription onChange(std::function<void()>) override { return {}; }
};

template <class Service, class Empty>
struct Slot {
  Service& get() {
    Service* s = installed.load(std::memory_order_acquire);
    if (!s) {
      // Returns at once when no start is pending. Otherwise the main thread runs the start here
      // and other threads wait for it for a limited time, so the second load may still find null.
      startServices();
      s = installed.load(std::memory_order_acquire);
    }
    return s ? *s : empty;
  }
  // The release store pairs with the acquire loads, so a thread that sees the pointer also sees
  // the service as it was built before the install.
  void set(Service* s) { installed.store(s, std::memory_order_release); }
  std::atomic<Service*> installed{nullptr};
  Empty empty;
};

// Each slot is a local static, made at its first use and safely so from several threads; an
// install during static initialisation therefore finds its slot ready.
Slot<Windows, NoWindows>& windowsSlot() { static Slot<Windows, NoWindows> s; return s; }
Slot<Apps, NoApps>& appsSlot() { static Slot<Apps, NoApps> s; return s; }
Slot<Screenshots, NoScreenshots>& screenshotsSlot() { static Slot<Screenshots, NoScreenshots> s; return s; }
Slot<ax::Accessibility, NoAccessibility>& accessibilitySlot() { static Slot<ax::Accessibility, NoAccessibility> s; return s; }
Slot<Input, NoInput>& inputSlot() { static Slot<Input, NoInput> s; return s; }
Slot<Processes, NoProcesses>& processesSlot() { static Slot<Processes, NoProcesses> s; return s; }
Slot<Permissions, NoPermissions>& permissionsSlot() { static Slot<Permissions, NoPermissions> s; return s; }

}  // namespace

Windows& Windows::shared() { return windowsSlot().get(); }
void Windows::install(Windows* w) { windowsSlot().set(w); }
Apps& Apps::shared() { return appsSlot().get(); }
void Apps::install(Apps* a) { appsSlot().set(a); }
Screenshots& Screenshots::shared() { return screenshotsSlot().get(); }

QImage pictureArea(const QImage& picture, const QRect& area) {
  // A depth below 8 bits, as in one-bit images, has pixels that start inside a byte, which a byte
  // pointer cannot address.
  if (area.isEmpty() || !picture.rect().contains(area) || picture.depth() % 8 != 0) return {};
  // In a 32-bit picture 100 pixels wide with 400 bytes a line, the area at x 10, y 5 starts at
  // byte 5 * 400 + 10 * 4 = 2040.
  const uchar* first = picture.constBits() + area.y() * picture.bytesPerLine() + area.x() * (picture.depth() / 8);
  // The area's own copy of the picture holds the memory until the area goes.
  auto* held = new QImage(picture);
  // The part keeps the whole picture's bytes per line, so each step down skips the pixels beside
  // the area. The const pointer makes QImage copy before a write, and the cleanup function drops
  // the held copy once the last image sharing this data goes.
  QImage part(first, area.width(), area.height(), picture.bytesPerLine(), picture.format(),
              [](void* image) { delete static_cast<QImage*>(image); }, held);
  // A null image has no data whose end would run the cleanup, so the held copy is freed here.
  if (part.isNull()) {
    delete held;
    return {};
  }
  // An image built over raw memory starts with default ratio and resolution, so these are carried
  // over by hand.
  part.setDevicePixelRatio(picture.devicePixelRatio());
  part.setDotsPerMeterX(picture.dotsPerMeterX());
  part.setDotsPerMeterY(picture.dotsPerMeterY());
  return part;
}
void Screenshots::install(Screenshots* s) { screenshotsSlot().set(s); }
namespace {
// One flag per thread: a call on one thread cannot change what another reads, and the flag must be
// read on the thread that made the call.
thread_local bool lastUnanswered = false;
}  // namespace
bool ax::lastCallUnanswered() { return lastUnanswered; }
void ax::setLastCallUnanswered(bool unanswered) { lastUnanswered = unanswered; }
ax::Accessibility& ax::Accessibility::shared() { return accessibilitySlot().get(); }
void ax::Accessibility::install(Accessibility* a) { accessibilitySlot().set(a); }
Input& Input::shared() { return inputSlot().get(); }
void Input::install(Input* i) { inputSlot().set(i); }
Processes& Processes::shared() { return processesSlot().get(); }
void Processes::install(Processes* p) { processesSlot().set(p); }
Permissions& Permissions::shared() { return permissionsSlot().get(); }
void Permissions::install(Permissions* p) { permissionsSlot().set(p); }

DesktopServices installedDesktopServices() {
  constexpr auto kNow = std::memory_order_acquire;
  // The values must follow the order of the fields in DesktopServices.
  return {windowsSlot().installed.load(kNow),       appsSlot().installed.load(kNow),
          screenshotsSlot().installed.load(kNow),   accessibilitySlot().installed.load(kNow),
          inputSlot().installed.load(kNow),         processesSlot().installed.load(kNow),
          permissionsSlot().installed.load(kNow)};
}

void installDesktopServices(const DesktopServices& s) {
  windowsSlot().set(s.windows);
  appsSlot().set(s.apps);
  screenshotsSlot().set(s.screenshots);
  accessibilitySlot().set(s.accessibility);
  inputSlot().set(s.input);
  processesSlot().set(s.processes);
  permissionsSlot().set(s.permissions);
}

}  // namespace platform
