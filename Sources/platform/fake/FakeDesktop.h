#pragma once

#include "platform/Accessibility.h"
#include "platform/Apps.h"
#include "platform/Input.h"
#include "platform/Permissions.h"
#include "platform/Processes.h"
#include "platform/Screenshots.h"
#include "platform/ServiceStart.h"
#include "platform/Windows.h"

#include <QColor>
#include <QImage>

#include <map>
#include <memory>
#include <mutex>

namespace platform::fake {

// A scripted desktop behind every platform service, for tests: displays,
// windows with pixels, running applications, element trees, global input,
// processes and permissions. A test builds the scene, installs it
// (`ScopedFakeDesktop`), runs the code under test and reads back what that
// code did (activations, posted events, pressed elements, hot keys).
//
// Callbacks (taps, monitors, hot-key handler, observers, activation and
// permission listeners) run synchronously on the thread that scripts the
// change, never under the desktop's lock.
class FakeDesktop final : public Windows,
                          public Apps,
                          public Screenshots,
                          public ax::Accessibility,
                          public Input,
                          public Processes,
                          public Permissions {
 public:
  FakeDesktop();
  ~FakeDesktop() override;

  // ---- Displays and pointer ----
  // One 1440 x 900 display (id 1) is there from the start.
  void setDisplays(std::vector<DisplayInfo> displays);
  void setPointer(QPointF p);
  void setPressedMouseButtons(std::uint32_t buttons);
  void setBackground(QColor colour);
  // Whether clicks on the window go through it (`setIgnoresMouseEvents`).
  bool ignoresMouseEvents(WindowId window) const;
  // The windows given the keyboard through `focusWindow`, oldest first.
  std::vector<WindowId> focusedWindows() const;
  // The desktop shows another virtual desktop: the `onDesktopSwitch` listeners hear it.
  void switchDesktop();

  // ---- Windows (front-most first) ----
  // Adds a window behind the others (or in front with `front`) and returns
  // its id (`info.id`, or a new one when 0). Its pixels are `fill`, or the
  // picture set with `setWindowPixels`.
  WindowId addWindow(WindowInfo info, QColor fill = Qt::white, bool front = false);
  void setWindowPixels(WindowId id, QImage pixels);
  void updateWindow(WindowId id, const std::function<void(WindowInfo&)>& change);
  void raiseWindow(WindowId id);
  void removeWindow(WindowId id);

  // ---- Applications ----
  void addApp(RunningApp app);
  void removeApp(std::int32_t pid);
  void setOwnPid(std::int32_t pid);  // defaults to the test process's id
  // Makes `pid` the front application and tells the activation listeners.
  void setFrontmost(std::optional<std::int32_t> pid);
  std::vector<std::int32_t> activatedPids() const;  // every `activate` call, in order
  std::vector<std::int32_t> hiddenPids() const;     // every `hide` call, in order

  // ---- Screenshots ----
  void failContent(std::optional<CaptureError> error);
  void failWindowShots(std::optional<CaptureError> error);
  void failDisplayShots(std::optional<CaptureError> error);
  // A window whose shots come back with this pixel size whatever was asked.
  void setWindowShotSize(WindowId id, QSize size);

  // ---- Accessibility ----
  // The application's root element, made on first use. It has the role
  // "AXApplication" and the title of the app's name when the app is known.
  ax::Element appElement(std::int32_t pid);
  // A new element under `parent` (last among its children). `frame` in
  // global top-left points gives "AXPosition" and "AXSize" unless empty.
  ax::Element addElement(const ax::Element& parent, const QString& role, const QString& title = {},
                         const QRectF& frame = {}, std::map<QString, ax::Value> attributes = {});
  void setElementAttribute(const ax::Element& e, const QString& name, const ax::Value& value);
  void removeElementAttribute(const ax::Element& e, const QString& name);
  // Removes the element and everything below it; reads on it become absent.
  void removeElement(const ax::Element& e);
  // How long the application takes to answer; a call whose answer takes
  // longer than the element's messaging time-out reads as absent (no real
  // waiting happens).
  void setResponseDelay(std::int32_t pid, std::chrono::milliseconds delay);
  // A tree built late, as a browser builds its page's once asked: the first
  // `reads` reads of the element's children find none.
  void setLateChildren(const ax::Element& e, int reads);
  // Sends a notification from `e` to the observers that follow it.
  void notify(const ax::Element& e, const QString& notification);
  // Work done while an element-at-position look-up is under way, before it
  // answers: a slow application during which the user goes on (the test
  // moves the pointer). Runs once; empty clears it.
  void duringNextHitTest(std::function<void()> work);
  std::size_t accessibilityCalls() const;  // calls that reached an application
  std::size_t timedOutCalls() const;
  std::vector<ax::Element> pressedElements() const;
  std::chrono::milliseconds messagingTimeout(const ax::Element& e) const;

  // ---- Input ----
  // One event of the user. A tap whose mask holds the event sees it first;
  // a swallowed event goes no further (only claimed key chords and claimed
  // left clicks can be swallowed, as on X11). Otherwise the monitors of
  // `scope` see it and it reaches the applications. Returns the verdict.
  TapVerdict inject(const InputEvent& event, MonitorScope scope = MonitorScope::global);
  // A step of a touchpad pinch over another application: every pinch
  // subscriber hears it. `offerPinches(false)` is a session without gestures.
  void pinch(const PinchStep& step);
  void offerPinches(bool offered);
  // Events that reached applications, in order (injected or posted).
  std::vector<InputEvent> deliveredEvents() const;
  std::vector<InputEvent> postedEvents() const;
  std::vector<std::pair<InputEvent, std::int32_t>> eventsPostedToProcesses() const;
  void clearEvents();
  void setModifierFlags(std::uint64_t flags);
  void setCursorVisible(std::optional<bool> visible);
  void failTapCreation(bool fail);
  // The chord is held by another program: registering it fails.
  void takeHotKey(std::uint16_t keyCode, std::uint32_t hotKeyModifiers);
  bool hotKeyRegistered(std::uint16_t keyCode, std::uint32_t hotKeyModifiers) const;
  // The user presses a registered hot key: the handler gets its id. False when none is registered.
  bool pressHotKey(std::uint16_t keyCode, std::uint32_t hotKeyModifiers);
  std::size_t tapCount() const;
  // The system switches the taps off (a time-out or user input): each enabled
  // tap is disabled and gets the notice.
  void disableTaps(EventType notice);

  // ---- Processes ----
  void setProcesses(std::optional<std::vector<ProcessRecord>> processes);
  void setWorkingFolder(std::int32_t pid, const QString& folder);
  void setTerminalActivity(const QString& tty, std::int64_t seconds);

  // ---- Permissions ----
  // All granted from the start. `request` grants only what was made grantable.
  void setGranted(Permission p, bool granted);
  void setGrantable(Permission p, bool grantable);
  std::vector<Permission> requests() const;

  // ---- Windows ----
  std::vector<WindowInfo> windowList() override;
  std::optional<WindowInfo> window(WindowId id) override;
  std::vector<DisplayInfo> displays() override;
  QPointF pointer() override;
  std::uint32_t pressedMouseButtons() override;
  bool setIgnoresMouseEvents(WindowId window, bool ignore) override;
  bool focusWindow(WindowId window) override;
  Subscription onDesktopSwitch(std::function<void()> fn) override;
  // ---- Apps ----
  std::vector<RunningApp> runningApplications() override;
  std::optional<RunningApp> application(std::int32_t pid) override;
  std::optional<RunningApp> frontmost() override;
  std::int32_t ownPid() override;
  bool activate(std::int32_t pid) override;
  bool hide(std::int32_t pid) override;
  Subscription onActivate(std::function<void(const RunningApp&)> fn) override;
  // ---- Screenshots ----
  ShareableContent content() override;
  Shot shootWindow(WindowId id, QSize pixelSize, bool ignoreShadows) override;
  Shot shootDisplay(DisplayId id, const std::vector<std::int32_t>& excludedPids, QSize pixelSize) override;
  Shot shootRect(const QRectF& rect) override;
  // ---- Accessibility ----
  ax::Element applicationElement(std::int32_t pid) override;
  ax::Value attribute(const ax::Element& element, const QString& name) override;
  QStringList attributeNames(const ax::Element& element) override;
  bool setAttribute(const ax::Element& element, const QString& name, const ax::Value& value) override;
  ax::Element elementAtPosition(const ax::Element& application, QPointF point) override;
  bool performAction(const ax::Element& element, const QString& action) override;
  void setMessagingTimeout(const ax::Element& element, std::chrono::milliseconds timeout) override;
  std::unique_ptr<ax::Observer> makeObserver(std::int32_t pid, ax::Observer::Callback callback) override;
  // ---- Input ----
  std::unique_ptr<EventTap> createTap(std::uint64_t mask, TapCallback callback) override;
  Subscription addMonitor(std::uint64_t mask, MonitorScope scope, MonitorHandler handler) override;
  Subscription subscribePinches(PinchHandler handler) override;
  bool post(const InputEvent& event) override;
  bool postToProcess(const InputEvent& event, std::int32_t pid) override;
  std::uint64_t modifierFlags() override;
  std::optional<bool> cursorVisible() override;
  std::optional<HotKeyRef> registerHotKey(std::uint16_t keyCode, std::uint32_t hotKeyModifiers, std::uint32_t id) override;
  void unregisterHotKey(HotKeyRef ref) override;
  void setHotKeyHandler(std::function<void(std::uint32_t id)> handler) override;
  // ---- Processes ----
  std::optional<std::vector<ProcessRecord>> list() override;
  std::optional<QString> workingFolder(std::int32_t pid) override;
  std::optional<std::int64_t> terminalActivity(const QString& tty) override;
  // ---- Permissions ----
  bool granted(Permission p) override;
  bool request(Permission p) override;
  Subscription onChange(std::function<void()> fn) override;

  struct State;

 private:
  QImage render(const QRectF& rect, QSize size, const std::vector<std::int32_t>& excludedPids);
  std::shared_ptr<State> state_;
  std::function<void()> hitTestWork_;
};

// Installs a FakeDesktop as every platform service for the guard's lifetime.
class ScopedFakeDesktop {
 public:
  ScopedFakeDesktop();
  ~ScopedFakeDesktop();
  ScopedFakeDesktop(const ScopedFakeDesktop&) = delete;
  ScopedFakeDesktop& operator=(const ScopedFakeDesktop&) = delete;
  FakeDesktop desktop;

 private:
  DesktopServices before_;  // put back when the guard goes
};

}  // namespace platform::fake
