#pragma once

#include "platform/Windows.h"

#include <QRegion>
#include <QSize>

#include <cstddef>

namespace platform {

// What full-screen panels of ours (the pointing overlay) ask of the window
// server: to stay above every other window, to take the pointer and the
// keyboard while the user points, to let input through while the user works
// in the application beneath, and whether a compositing manager shows
// translucent windows over the live screen. Call from the main thread;
// windows are our own top-level windows by number (`QWidget::winId`).
class Panels {
 public:
  virtual ~Panels() = default;

  // A compositing manager runs, so a translucent window shows the live screen
  // beneath it; without one it shows whatever was painted last (on X11:
  // black), so panels paint a picture of the screen themselves.
  virtual bool compositorRunning() = 0;
  // Keeps a window above every other window, full-screen ones and docks
  // included, and out of the window manager's hands. Call before it is shown.
  virtual void keepAboveAll(WindowId window) = 0;
  // Lets every click, scroll and key through the window to what lies beneath
  // (true), or takes them again (false).
  virtual void setPassesInput(WindowId window, bool passes) = 0;
  // Takes the pointer and the keyboard for the program, keyboard focus on
  // `window`; the program's other windows still get their own events. The
  // asks go out at once, after whatever was asked before (a window's show),
  // without waiting for the answer: `inputHeld` tells whether they held.
  virtual void grabInput(WindowId window) = 0;
  // Whether the last `grabInput` took both the pointer and the keyboard:
  // false when another program holds them, or none was asked. Waits for the
  // server's answer the first time it is asked after a grab.
  virtual bool inputHeld() = 0;
  // Gives the pointer and the keyboard back; nothing when none was taken.
  virtual void releaseInput() = 0;
  // Returns once the window server has carried out every request of ours so
  // far, so a picture taken next no longer shows a window just hidden.
  virtual void settle() {}
  // Cuts a window's corners round (`radius` in the window's pixels of size
  // `pixels`): where no compositing manager blends a clear corner into what
  // lies beneath, no square corner shows either. Call again when it resizes.
  virtual void roundCorners(WindowId window, QSize pixels, int radius) {
    (void)window;
    (void)pixels;
    (void)radius;
  }

  // Shows only `area` of a window (in its pixels); the rest of it neither
  // shows nor paints over the screen beneath. Where no compositing manager
  // blends a translucent window over the live screen, a full-screen panel
  // that draws a little here and there shows only what it drew. An empty
  // area shows nothing of the window.
  virtual void showOnly(WindowId window, const QRegion& area) {
    (void)window;
    (void)area;
  }

  // Has the window server touch once the memory a panel's first show makes
  // it touch: the memory the program's windows are drawn through (`window`
  // is one of them), read, and, where no compositing manager runs, its
  // screen, written over with what it shows. Nothing changes on screen. Call
  // once the panels waiting to be shown have painted; from any thread (it
  // blocks for some round trips). Returns how many pages of the program's
  // memory were read.
  virtual std::size_t warmDrawing(WindowId window) {
    (void)window;
    return 0;
  }

  static Panels& shared();
  // Installs `p` (not owned); nullptr restores the one that does nothing.
  static void install(Panels* p);
};

}  // namespace platform
