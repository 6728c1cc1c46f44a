#pragma once

#include "platform/Apps.h"
#include "platform/Screenshots.h"
#include "platform/Windows.h"
#include "platform/linux/AtSpiPlacement.h"
#include "platform/linux/X11.h"
#include "platform/linux/X11ShmPictures.h"
#include "platform/linux/XEventThread.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace platform::linux_x11 {

// Windows, running applications and screenshots of an X11 desktop (EWMH
// window manager or none).
class X11Desktop final : public Windows, public Apps, public Screenshots {
 public:
  // Null when no display answers. `display` names one; null means $DISPLAY.
  static std::unique_ptr<X11Desktop> open(const char* display = nullptr);
  ~X11Desktop() override;

  std::vector<WindowInfo> windowList() override;
  std::optional<WindowInfo> window(WindowId id) override;
  std::vector<DisplayInfo> displays() override;
  QPointF pointer() override;
  std::uint32_t pressedMouseButtons() override;
  bool setIgnoresMouseEvents(WindowId window, bool ignore) override;
  bool focusWindow(WindowId window) override;
  Subscription onDesktopSwitch(std::function<void()> fn) override;

  std::vector<RunningApp> runningApplications() override;
  std::optional<RunningApp> application(std::int32_t pid) override;
  std::optional<RunningApp> frontmost() override;
  std::optional<std::int32_t> frontmostPid() override;
  std::int32_t ownPid() override;
  bool activate(std::int32_t pid) override;
  bool hide(std::int32_t pid) override;
  Subscription onActivate(std::function<void(const RunningApp&)> fn) override;

  ShareableContent content() override;
  Shot shootWindow(WindowId id, QSize pixelSize, bool ignoreShadows) override;
  Shot shootDisplay(DisplayId id, const std::vector<std::int32_t>& excludedPids, QSize pixelSize) override;
  Shot shootRect(const QRectF& rect) override;
  // A window is shot as the part of the screen it covers, unless a
  // compositing manager keeps each window's own pixels off screen.
  bool windowShotIsDisplayPart() const override { return !compositing(); }
  void adoptCanvas(const std::function<QImage()>& make, CanvasPass leave) override;
  bool canvasHolds(const QImage& canvas, const QImage& picture) const override;
  void lendCanvas(const QImage& canvas, bool lent) override;
  void expectDisplayShot() override {
    if (shm_) shm_->prepareCopy();
  }
  void expectLookUps() override;
  void deskMomentBegins() override;
  void deskMomentEnds() override;

  XConnection& connection() { return *x_; }
  // Whether a compositing manager holds the screen now (owns its selection,
  // whether or not the server offers Composite). Followed on the event
  // connection where the server offers XFixes, so that a tap does not ask.
  bool compositorOwnsScreen() const;
  // Whether the X server makes the pictures of a 24-bit display opaque as it
  // copies them (else a pass of ours does).
  bool picturesOpaqueByServer() const { return shm_ && shm_->opaqueByServer(); }

  // The listed frame (decorations included) of the on-screen window of `pid`
  // whose client area is `client` (global top-left points); absent when no
  // window of that process has that client area. Toolkits that report only
  // the client area of their windows are brought in line with the window
  // list through it.
  std::optional<QRectF> frameAroundClientArea(std::int32_t pid, const QRectF& client);
  // The client areas of the on-screen windows of `pid`, front-most first.
  std::vector<ClientArea> clientAreas(std::int32_t pid);

  // What one top-level window says about itself.
  struct Client {
    xcb_window_t window = 0;  // the client window (the id the list reports)
    xcb_window_t top = 0;     // its top-level window (a frame, or itself)
    bool overrideRedirect = false;
    bool viewable = false;
    QRectF bounds;
  };

 private:
  X11Desktop() = default;
  // The top-level windows, front-most first; with `all` unmapped managed ones too.
  std::vector<Client> clients(bool all);
  std::vector<WindowInfo> describe(const std::vector<Client>& clients);
  // Every client described, hidden ones too: once per desk moment.
  std::vector<WindowInfo> allWindows();
  // The same as the server has it now: the last reading while the event
  // connection has told of no change since, else read afresh.
  std::vector<WindowInfo> currentWindows();
  // Whether the event connection has handled every event the server sent it
  // before now: a marker sent through it has come back to its thread.
  // `marker` is set to the marker's number. False on the event thread itself,
  // without the event connection, or when the marker is late.
  bool caughtUp(std::uint32_t* marker);
  // Sends the next marker through the event connection and returns its
  // number without waiting for it; 0 when there is no event connection to
  // send it through (or on the event thread itself). Call with
  // `markersMutex_` held.
  std::uint32_t sendMarker();
  bool hasWindowManager();
  // Asks the window manager to make `target` the active window, as a pager asks.
  bool requestActive(xcb_window_t target);
  std::optional<std::int32_t> pidOf(xcb_window_t w);
  std::optional<RunningApp> appFor(std::int32_t pid, const std::vector<WindowInfo>& windows);
  // The same, kept with the reading of the windows it was described from
  // (`reading`: that reading's generation plus one, 0 for one not kept) and served
  // again while that reading is kept.
  std::optional<RunningApp> appOfReading(std::int32_t pid, const std::vector<WindowInfo>& windows, std::uint64_t reading);
  QImage grab(const QRect& rect, QString* error);
  // Whether a compositing manager runs on the screen now.
  bool compositing() const;
  // The part `bounds` (root coordinates) of the picture a compositing
  // manager keeps of `id`'s top-level window; null where there is none.
  QImage grabComposited(xcb_window_t id, const QRect& bounds);
  std::vector<DisplayInfo> readDisplays();
  void onEvent(xcb_generic_event_t* e);

  std::shared_ptr<XConnection> x_;
  std::mutex topsMutex_;
  std::map<xcb_window_t, xcb_window_t> topOf_;  // client -> its top-level window

  std::shared_ptr<X11ShmPictures> shm_;  // null without MIT-SHM
  bool hasRandR_ = false;
  bool hasComposite_ = false;
  xcb_atom_t compositorAtom_ = XCB_ATOM_NONE;

  // The desk as last read, until the event connection tells of a change.
  std::mutex displaysMutex_;
  std::optional<std::vector<DisplayInfo>> displays_;
  std::uint64_t displaysGeneration_ = 0;
  std::atomic<std::uint64_t> desksSeen_{0};
  std::uint8_t randrEvents_ = 0;  // the first RandR event number on the event connection
  // The compositing manager's selection as the event connection last heard
  // of it: -1 while not followed (no XFixes, no event connection), else
  // whether it is owned.
  std::uint8_t selectionEvent_ = 0;  // XFixes' selection-notify number on the event connection
  std::atomic<int> compositorOwned_{-1};

  // The windows as last read, while the event connection tells of no change
  // to them: `windowsSeen_` counts the changes told (windows made, mapped,
  // moved, restacked, reparented, gone; the window manager's list; the
  // properties a description reads, on every window described).
  std::atomic<std::uint64_t> windowsSeen_{0};
  std::mutex windowsMutex_;
  std::optional<std::vector<WindowInfo>> windows_;
  std::uint64_t windowsGeneration_ = 0;
  // The applications described from the kept reading whose generation plus
  // one is `appsGeneration_`, by process: every property a description reads is
  // one whose change ends that reading, so they hold as long as it does.
  // Under `windowsMutex_`.
  std::map<std::int32_t, RunningApp> apps_;
  std::uint64_t appsGeneration_ = 0;
  // The windows whose properties the event connection follows, each with the
  // number of the last marker sent before it was asked to: readings after a
  // later marker see its every change.
  std::map<xcb_window_t, std::uint32_t> watched_;
  std::set<xcb_atom_t> describedProperties_;  // fixed before the event thread starts
  xcb_atom_t clientListAtom_ = XCB_ATOM_NONE;
  xcb_atom_t stackingAtom_ = XCB_ATOM_NONE;
  // Markers sent through the event connection, and the last one back.
  xcb_window_t markerWindow_ = XCB_WINDOW_NONE;
  std::mutex markersMutex_;
  std::condition_variable markerBack_;
  std::uint32_t markersSent_ = 0;
  std::uint32_t markerSeen_ = 0;
  // Tells this desktop's markers from another's in what a thread keeps of
  // the moment it is in.
  const std::uint64_t serial_ = nextSerial();
  static std::uint64_t nextSerial();
  // Readings of the desk ahead of a tap, under way on the work pool: the
  // desktop waits for them as it goes.
  std::mutex aheadMutex_;
  std::condition_variable aheadDone_;
  int readingsAhead_ = 0;

  std::mutex listenersMutex_;
  std::uint64_t nextListener_ = 1;
  std::map<std::uint64_t, std::function<void(const RunningApp&)>> listeners_;
  std::int32_t lastFront_ = 0;
  xcb_atom_t activeWindowAtom_ = XCB_ATOM_NONE;
  xcb_atom_t currentDesktopAtom_ = XCB_ATOM_NONE;
  std::map<std::uint64_t, std::function<void()>> desktopListeners_;  // under listenersMutex_
  std::unique_ptr<XEventThread> events_;
};

// Desktop entries: the desktop-file id, name and window class of installed applications.
struct DesktopEntry {
  QString id;  // without ".desktop"
  QString name;
  QString wmClass;
  QString exec;  // the program's file name
};
// The entry for a window's application, from its application id, window
// class and instance, or the process's program name; absent when none matches.
std::optional<DesktopEntry> findDesktopEntry(const QString& appId, const QString& wmClass, const QString& wmInstance,
                                             const QString& program);

}  // namespace platform::linux_x11
