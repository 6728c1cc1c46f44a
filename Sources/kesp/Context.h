#pragma once

#include "kesp/ContextAX.h"
#include "kesp/ContextExtras.h"
#include "platform/Apps.h"
#include "platform/Windows.h"

#include <QHash>
#include <QImage>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
struct ShareableContent;
struct ContentWindow;
struct ContentDisplay;
struct Shot;
}

class QWidget;
class ShotsAhead;

// A display's picture taken on a worker from the tap on, while the tap looks
// up the window under the pointer: the snapshot's capture that follows takes
// it rather than asking the window server again, waiting for it if need be.
class DisplayShotAhead {
 public:
  // Begins the picture of `display` (the one under the pointer).
  static std::shared_ptr<DisplayShotAhead> start(const platform::DisplayInfo& display);
  // Whether it is of `display`, at the size its capture asks for.
  bool shows(const platform::ContentDisplay& display) const;
  // The picture; taken here when the worker has not begun it (or never ends).
  platform::Shot take();

  struct Job;

 private:
  DisplayShotAhead() = default;
  platform::DisplayId id_ = 0;
  QSize pixels_;
  std::shared_ptr<Job> job_;
};

// Another application's Accessibility calls never block a snapshot longer than this.
constexpr auto kSnapMessagingTimeout = std::chrono::milliseconds(250);

// The record of the application and window the user points at when a kesp
// (or a recording) begins: made at the trigger, before anything of ours is
// shown. Two slow jobs fill it while the user points: the screenshot
// (`capture`) and the look-ups (`lookUp`). Closures given to `whenReady` run
// once, on the main thread, when both have ended, so a kesp is never written
// from a half-filled snapshot. A shared reference: fields are read and
// written on the main thread only.
class Snap : public std::enable_shared_from_this<Snap> {
 public:
  // Describes `app` and chooses its window, preferring `preferredWindowID`
  // (the window under the pointer, or the one a retarget points at). Starts
  // neither job. `axApp`, when given, is the application's element, already
  // looked up; else it is looked up here.
  static std::shared_ptr<Snap> make(const platform::RunningApp& app,
                                    std::optional<platform::WindowId> preferredWindowID = std::nullopt,
                                    std::optional<AXElement> axApp = std::nullopt);

  const platform::RunningApp app;
  const std::int32_t pid;
  const QString appName;   // "App" when the application has no name
  const QString bundleId;  // empty when it has none
  // The application's element, with the snapshot's messaging time-out.
  const AXElement axApp;

  std::optional<platform::WindowId> windowID;  // absent: the screenshot shows the display
  QRectF frame;       // the chosen window in global top-left points
  int topLayer = 0;   // the highest raised layer among the application's windows
  QString title;
  std::optional<QImage> image;
  QRectF imageFrame;  // what `image` shows, in global top-left points
  // The whole display that `image`'s window is on, taken with it; absent
  // when `image` is of the display already, or the display's shot failed.
  std::optional<QImage> fullImage;
  QRectF fullFrame;  // what `fullImage` shows, in global top-left points
  // The body's pictures of `image` and `fullImage`, being made while the
  // note is written; null until the note opens.
  std::shared_ptr<const ShotsAhead> shotsAhead;
  // The picture of the display under the pointer, begun at the tap: the
  // first capture of that display takes it.
  std::shared_ptr<DisplayShotAhead> displayShotAhead;
  std::optional<QString> url;
  std::optional<QString> cwd;
  // Why there is no screenshot, in the user's words; absent when there is one
  // or when it was not attempted for lack of the Screen Recording permission.
  std::optional<QString> captureError;
  // The windows that lay over the chosen window when `image` was taken, by
  // name, front-most first: a window's picture is what the screen shows of
  // it, so they show in it too. Empty when none did or `image` is the display.
  QStringList coveredBy;
  std::shared_ptr<ClipFuture> clip;
  std::shared_ptr<DeviceInfo> device;
  std::shared_ptr<MediaInfo> media;
  std::shared_ptr<MediaGrab> mediaGrab;
  std::shared_ptr<ThreeList> three;
  std::shared_ptr<FigmaScene> figmaScene;
  std::shared_ptr<DeckInfo> deck;
  // A kesp about this application itself; read by the kesp flow only.
  bool forceReport = false;
  // The browser showed its window but no page: it keeps its pages to itself
  // until it is started again with its accessibility on. Set by the look-ups.
  bool pagesHidden = false;
  // The pointed page shows a video, but the browser has no DevTools port
  // open to read it through: the note tells how to start it with one. Set
  // by the look-ups.
  bool devToolsPortMissing = false;

  // The screenshot job: sets `image`, `imageFrame` and `captureError`, then
  // calls `done` once on the main thread. The picture is taken before this
  // returns, so windows shown afterwards never appear in it. May run again
  // for a fresh picture.
  void capture(std::function<void()> done);
  // The look-ups (page address, working folder, the plug-ins' context) on a
  // background queue; stores their results in one main-thread step, then
  // calls `done` there. With `deviceShot`, a simulator's or emulator's own
  // screenshot follows; `afterDeviceShot` waits for it.
  void lookUp(bool deviceShot, std::function<void()> done);

  // Marks one job as ended; the second runs the waiters in order.
  void finishOne();
  // Runs `fn` now when both jobs have ended, else when the last one does.
  void whenReady(std::function<void()> fn);
  // Runs `fn` now unless a device screenshot is being taken, else after it.
  void afterDeviceShot(std::function<void()> fn);

  // Points the snapshot at one of this application's own windows.
  void use(const QWidget& window);

  // Whether the snapshot still waits for a job or a device screenshot.
  bool ready() const { return pending_ < 1; }
  bool deviceShotPending() const { return deviceShotPending_; }

 private:
  Snap(const platform::RunningApp& app, AXElement axApp);
  void findWindow(std::optional<platform::WindowId> preferredWindowID);
  void captureLog(const QString& message) const;
  // The picture of `display`: the one begun at the tap, while it is unused.
  platform::Shot shootDisplay(const platform::ContentDisplay& display);
  // Takes `fullImage`: the display that holds the point `on`.
  void shootWholeDisplay(const platform::ShareableContent& content, QPointF on);
  // Takes `fullImage` and, as `image`, the window `w`'s part of it; false
  // where the platform shoots windows apart or the window is not whole on
  // that display at its scale.
  bool windowFromDisplay(const platform::ShareableContent& content, const platform::ContentWindow& w);
  // The look-ups' main-thread step: their results, and whether the browser
  // keeps its pages to itself.
  void store(std::optional<QString> pageAddress, std::optional<QString> folder, bool hidden);
  void finishDeviceShot();

  int pending_ = 2;
  std::vector<std::function<void()>> waiters_;
  bool deviceShotPending_ = false;
  std::vector<std::function<void()>> deviceShotWaiters_;
};

// ---- Look-ups ----

// Budgets of the look-ups: a look-up that does not answer in time ends with nothing.
constexpr auto kCwdBudget = std::chrono::milliseconds(300);
constexpr auto kCwdListingBudget = std::chrono::milliseconds(250);
constexpr auto kCwdMinimumLeft = std::chrono::milliseconds(20);
constexpr std::size_t kWebAreaSearchLimit = 800;
// A browser that answers every call just before its time-out would otherwise
// hold the web-area search for minutes.
constexpr auto kWebAreaSearchBudget = std::chrono::milliseconds(1500);
// A Chromium browser asked for its tree builds the page's part of it a moment
// later: the window is read again, this often, until a page shows or this
// much time has gone. Only then does the browser count as keeping its pages.
constexpr auto kPageTreeWait = std::chrono::milliseconds(1200);
constexpr auto kPageTreePoll = std::chrono::milliseconds(100);

// The windows above `id` in `frontFirst` (the window list, front-most first)
// whose frames overlap `frame`, by name ("Files", "Terminal: bash"): those
// of `ownPid` and fully clear ones are left out, as the picture never shows them.
QStringList windowsOver(platform::WindowId id, const QRectF& frame, const std::vector<platform::WindowInfo>& frontFirst,
                        std::int32_t ownPid);

// What kind of browser the application with this desktop id is: "chrome" or
// "firefox"; absent for any other application. The ids are compared without case.
std::optional<QString> browserKind(const QString& appId);
bool isBrowser(const QString& appId);
// Whether the application with this desktop id is a terminal.
bool isTerminal(const QString& appId);
inline constexpr char kFigmaDesktopId[] = "com.figma.Desktop";
inline constexpr char kSimulatorId[] = "com.apple.iphonesimulator";

// The page address of the browser window at `windowFrame`, read from its
// Accessibility tree. Blocking; bounded. `pagesHidden` (when given) tells
// whether a browser of the kind "chrome" showed no page at all: it keeps its
// pages to itself until started with its accessibility on.
std::optional<QString> browserURL(const QString& bundleId, const AXElement& axApp, std::optional<QRectF> windowFrame,
                                  bool* pagesHidden = nullptr);
// The working folder of the foreground program in the terminal's most
// recently used tab. Blocking; bounded by `kCwdBudget`.
std::optional<QString> terminalCwd(std::int32_t pid, const QString& bundleId);
// The application can show the design tool (a browser, or its desktop application).
bool isFigmaHost(const QString& bundleId);
// Whether the application is the Android emulator.
bool isAndroidEmulator(const platform::RunningApp& app);
