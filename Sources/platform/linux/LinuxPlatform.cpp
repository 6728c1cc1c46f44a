/*
 * Opens the X display and puts the Linux services in place once per process, either directly or
 * when the deferred hook first runs. The X-backed services and callbacks share one desktop
 * pointer, which stays null when the display cannot be opened; the services after that block are
 * installed either way. The remaining functions handle the toolkit's side: its event loop choice,
 * its X connection and the messages for a display that cannot be used.
 */
#include "platform/linux/LinuxPlatform.h"

#include "platform/linux/AtSpi.h"
#include "platform/linux/LinuxServices.h"
#include "platform/linux/X11Desktop.h"
#include "platform/linux/X11Input.h"
#include "platform/linux/X11Panels.h"
#include "platform/linux/X11ScreenStream.h"
#include "platform/ServiceStart.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

namespace platform::linux_x11 {

namespace {

// Read by the toolkit when its application object is made.
constexpr const char* kNoGlib = "QT_NO_GLIB";

// The services are never destroyed: their threads and handles may still be
// used while static objects are torn down at exit.
X11Desktop* desktop = nullptr;

}  // namespace

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    desktop = X11Desktop::open().release();
    if (desktop) {
      Windows::install(desktop);
      Apps::install(desktop);
      Screenshots::install(desktop);
      // A null result leaves the input service already in place untouched.
      if (Input* input = makeX11Input(desktop).release()) Input::install(input);
      Panels::install(makeX11Panels([] { return desktop->compositorOwnsScreen(); }).release());
      ScreenStreams::install(makeX11ScreenStreams([](DisplayId id) -> std::optional<QRect> {
                               for (const DisplayInfo& d : desktop->displays()) {
                                 if (d.id != id) continue;
                                 // The stream wants pixels while frames are in scaled units, so
                                 // origin and size are both multiplied: a frame at (960, 0) of
                                 // 960x540 with scale 2 becomes (1920, 0) of 1920x1080.
                                 const QRectF px(d.frame.topLeft() * d.scale, d.frame.size() * d.scale);
                                 return px.toRect();
                               }
                               return std::nullopt;
                             }).release());
    }
    // Without a display the three callbacks stay empty, and accessibility is still installed.
    WindowList windowList;
    if (desktop) {
      windowList.frameAround = [](std::int32_t pid, const QRectF& extents) {
        return desktop->frameAroundClientArea(pid, extents);
      };
      windowList.frames = [](std::int32_t pid) {
        std::vector<QRectF> frames;
        for (const WindowInfo& w : desktop->windowList()) {
          if (w.ownerPid == pid && w.bounds) frames.push_back(*w.bounds);
        }
        return frames;
      };
      windowList.areas = [](std::int32_t pid) { return desktop->clientAreas(pid); };
    }
    ax::Accessibility::install(makeAtSpiAccessibility(std::move(windowList)).release());
    Processes::install(makeProcProcesses().release());
    Permissions::install(makeLinuxPermissions(desktop).release());
    SoundOutput::install(makePulseSoundOutput().release());
    Microphones::install(makePulseMicrophones().release());
    DesktopPlayer::install(makeMprisDesktopPlayer().release());
    MediaBus::install(makeMprisMediaBus().release());
    Secrets::install(makeSecretServiceStore().release());
    TextRecognition::install(makeTesseractText().release());
  });
}

void installDeferred() { deferServices([] { install(); }); }

bool hasDisplay() {
  // A deferred install must run first, or the pointer would still be null on a working display.
  startServices();
  return desktop != nullptr;
}

void flushDisplay() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 && x11->connection()) xcb_flush(x11->connection());
}

MainLoopOffGlib::MainLoopOffGlib() {
  // Copied before setenv, which may invalidate the pointer getenv returned. A variable set to an
  // empty string is kept as such, so the destructor can tell it from an unset one.
  if (const char* value = std::getenv(kNoGlib)) was_ = value;
  ::setenv(kNoGlib, "1", 1);
}

MainLoopOffGlib::~MainLoopOffGlib() {
  if (was_) ::setenv(kNoGlib, was_->c_str(), 1);
  else ::unsetenv(kNoGlib);
}

std::optional<QString> displayProblem() {
  const QByteArray qpa = qgetenv("QT_QPA_PLATFORM");
  // "wayland" or "offscreen" ends here with no problem reported; "xcb" or an unset variable goes
  // on to need DISPLAY.
  if (!qpa.isEmpty() && !qpa.startsWith("xcb")) return std::nullopt;
  const QByteArray display = qgetenv("DISPLAY");
  if (display.isEmpty()) return QStringLiteral("ostrevin: no X display: DISPLAY is not set");
  return std::nullopt;
}

QString displayOpenFailure() {
  return QStringLiteral("ostrevin: cannot open the X display \"%1\"").arg(QString::fromLocal8Bit(qgetenv("DISPLAY")));
}

}  // namespace platform::linux_x11
