#pragma once

#include "platform/Subscription.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace platform {

// A window number of the window server (on X11 the client window's id).
using WindowId = std::uint32_t;
// A display number (on X11 the RandR output, or 0 for a screen without RandR).
using DisplayId = std::uint32_t;

// Window layers, as the window list reports them. Normal application windows
// are on layer 0; everything that floats above them has a higher number.
namespace layer {
constexpr int kNormal = 0;
constexpr int kFloating = 3;       // kept above others ("always on top")
constexpr int kModalPanel = 8;     // dialogs
constexpr int kDock = 24;          // docks, panels and bars of the desktop
constexpr int kStatus = 25;        // notifications
constexpr int kPopUpMenu = 101;    // menus, pop-ups, tooltips, override-redirect windows
constexpr int kScreenSaver = 1000; // the screen-saver level: nothing at or above it is an application window
}  // namespace layer

// One entry of the window list. Optional fields are absent when the window
// server does not know them, so that callers can tell "absent" from a value.
struct WindowInfo {
  WindowId id = 0;
  std::optional<std::int32_t> ownerPid;  // the owning process
  QString ownerName;                     // the owning application's name, when known
  std::optional<int> layer;              // see `layer`
  std::optional<QRectF> bounds;          // the frame in global top-left points, decorations included
  std::optional<double> alpha;           // 0 to 1; absent when the window sets none (fully opaque)
  QString title;                         // empty when the window has none
  bool onScreen = true;                  // mapped and viewable
};

struct DisplayInfo {
  DisplayId id = 0;
  QRectF frame;        // global top-left points
  double scale = 1.0;  // pixels per point
  bool primary = false;
  QString name;
};

// The window server: windows, displays and the pointer. Global top-left
// points have their origin at the top-left corner of the global desktop (on
// X11 the root window), y downwards. Any thread may call.
class Windows {
 public:
  virtual ~Windows() = default;

  // The on-screen windows, front-most first, without desktop elements (the
  // desktop background and icons). Our own windows are listed too.
  virtual std::vector<WindowInfo> windowList() = 0;
  // One window by number, on screen or not; absent when it does not exist.
  virtual std::optional<WindowInfo> window(WindowId id) = 0;
  // The active displays in the system's order: the primary display first.
  virtual std::vector<DisplayInfo> displays() = 0;
  // The pointer in global top-left points.
  virtual QPointF pointer() = 0;
  // The mouse buttons held now: bit 0 left, bit 1 right, bit 2 middle, further bits other buttons.
  virtual std::uint32_t pressedMouseButtons() = 0;
  // Lets clicks on one of this program's windows go through to what lies
  // below (`ignore`), or makes it take them again, while it stays shown.
  // False when the window server cannot do it.
  virtual bool setIgnoresMouseEvents(WindowId window, bool ignore) {
    (void)window;
    (void)ignore;
    return false;
  }
  // Gives one of this program's windows the keyboard and brings it to the
  // front, also while another program's window has the keyboard: asked as a
  // pager asks, so the window manager does not hold it back as a window
  // that appeared without being asked for. False when the window server
  // cannot do it.
  virtual bool focusWindow(WindowId window) {
    (void)window;
    return false;
  }
  // A look-up of the desk is likely in a moment (the tap key is down): a
  // backend that keeps its last reading of the windows brings it up to date
  // now, off the calling thread, so that the look-up finds it read.
  virtual void expectLookUps() {}
  // A moment of the desk begins or ends on the calling thread (see
  // `DeskMoment`): a backend that asks the window server whether its last
  // reading is still current sends that question as the moment begins, so
  // that the answer is on its way while the caller does other work (a
  // tap's picture of the screen), rather than asked behind it.
  virtual void deskMomentBegins() {}
  virtual void deskMomentEnds() {}
  // Calls `fn` on the main thread each time the desktop shows another of its
  // virtual desktops (workspaces), for as long as the subscription is kept.
  virtual Subscription onDesktopSwitch(std::function<void()> fn) {
    (void)fn;
    return {};
  }

  // The service in use: the installed backend, or one that knows no windows.
  static Windows& shared();
  // Installs `w` (not owned); nullptr restores the empty one.
  static void install(Windows* w);
};

// One moment of the desk on the calling thread. While a moment lives, the
// window server is asked for the window list and for the pointer once each,
// when first wanted, and every later read on that thread gives that answer.
// What a tap looks up at once (the window under the pointer, its
// application's windows, the window to shoot) then shares one reading of
// the desk instead of asking again for each. Moments nest: an inner one
// joins the outer. The reading shows the desk as it was when the moment
// began, or later.
class DeskMoment {
 public:
  DeskMoment();
  ~DeskMoment();
  DeskMoment(const DeskMoment&) = delete;
  DeskMoment& operator=(const DeskMoment&) = delete;

  // For backends: `read` asks the window server; inside a moment it is
  // called once per moment.
  static std::vector<WindowInfo> windowList(const std::function<std::vector<WindowInfo>()>& read);
  static QPointF pointer(const std::function<QPointF()>& read);
  // Every window, hidden ones too, as a backend reads them to describe an
  // application; inside a moment read once, and the window list can be
  // taken from it.
  static std::vector<WindowInfo> allWindows(const std::function<std::vector<WindowInfo>()>& read);
  // Whether a moment lives on the calling thread.
  static bool active();
};

// The height of the primary display's frame: 0 when no display is listed.
double primaryDisplayHeight();
// The active displays' frames, in the system's order (primary first).
std::vector<QRectF> activeDisplayBounds();

// From bottom-left points (y upwards from the primary display's bottom edge)
// to global top-left points: (x, H - y) with H the primary display's height.
QPointF toTopLeft(QPointF bottomLeft);
// From a rectangle in global top-left points to bottom-left points:
// (minX, H - maxY, width, height).
QRectF toCocoa(const QRectF& topLeft);
// The pointer in bottom-left points, as the event system reports mouse locations.
QPointF mouseLocation();

}  // namespace platform
