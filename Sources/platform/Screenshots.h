#pragma once

#include "platform/Windows.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace platform {

// What can be captured now: the on-screen windows (desktop windows included)
// and the displays.
struct ContentWindow {
  WindowId id = 0;
  std::int32_t pid = 0;  // 0 when unknown
  QRectF frame;          // global top-left points
  double scale = 1.0;    // pixels per point of the display it is on
};
struct ContentDisplay {
  DisplayId id = 0;
  QRectF frame;  // global top-left points
  double scale = 1.0;
};

// A failure: `message` is the sentence a user may read, `details` the full
// description for the log.
struct CaptureError {
  QString message;
  QString details;
};

struct ShareableContent {
  std::vector<ContentWindow> windows;
  std::vector<ContentDisplay> displays;
  std::optional<CaptureError> error;  // set when the content could not be read
};

// One picture, or why there is none.
struct Shot {
  QImage image;  // null on failure
  std::optional<CaptureError> error;
  bool ok() const { return !image.isNull(); }
};

// Screenshots of a window or a display. Pictures have the requested pixel
// size (the frame in points times the scale, cut to whole pixels); the
// pointer is never drawn. Any thread may call; each call is synchronous and
// quick (shared memory with the X server).
//
// On X11 a window is shot as it shows on screen: what covers it covers it in
// the picture too. Windows of excluded processes are left out where the
// backend can (the fake always); the X11 backend cannot leave out a mapped
// window, so callers shoot before they show their own windows.
class Screenshots {
 public:
  virtual ~Screenshots() = default;

  virtual ShareableContent content() = 0;
  virtual Shot shootWindow(WindowId id, QSize pixelSize, bool ignoreShadows) = 0;
  virtual Shot shootDisplay(DisplayId id, const std::vector<std::int32_t>& excludedPids, QSize pixelSize) = 0;
  // Any rectangle of the desktop at 1 pixel per point (a benchmark and test aid).
  virtual Shot shootRect(const QRectF& rect) = 0;
  // Whether a window's picture is its part of its display's picture (the
  // window as it shows on screen), so that one picture of the display serves
  // for both.
  virtual bool windowShotIsDisplayPart() const { return false; }

  // Picture memory of one of our own windows that the window server already
  // shares with us (a waiting full-screen panel's): `make` makes it and
  // returns a picture over it. Where the backend finds that memory, display
  // pictures that fit in it are read through it while it is lent (see
  // `lendCanvas`), so no second screen-sized buffer is kept for them; the
  // pictures handed out are always copies of their own.
  //
  // `leave`, when given, is what the window draws first over such a picture,
  // pixel for pixel: as a picture of the canvas's whole size is copied out,
  // the canvas is written with `leave` of it in the same pass, so the window
  // finds its first frame drawn (see `canvasHolds`) and the memory is gone
  // over once on the way to it instead of twice.
  using CanvasPass = void (*)(const std::uint32_t* from, std::uint32_t* to, std::size_t count);
  virtual void adoptCanvas(const std::function<QImage()>& make, CanvasPass leave = nullptr) {
    (void)make();
    (void)leave;
  }
  // Whether the canvas at `canvas` holds the adopted `leave` of `picture`,
  // pixel for pixel, as reading `picture` through it left it: the last
  // picture read through it, not changed since, and the canvas not lent
  // again since.
  virtual bool canvasHolds(const QImage& canvas, const QImage& picture) const {
    (void)canvas;
    (void)picture;
    return false;
  }
  // Lends the canvas (`canvas` is the window's picture memory now) while its
  // window neither shows nor draws, and takes it back before the window
  // draws or goes; taking it back waits for a picture being read through it.
  virtual void lendCanvas(const QImage& canvas, bool lent) {
    (void)canvas;
    (void)lent;
  }
  // A display's picture is likely in a moment (the tap key went down): the
  // memory it is copied into may be made now, off the caller's thread.
  virtual void expectDisplayShot() {}

  static Screenshots& shared();
  static void install(Screenshots* s);
};

// The `area` of `picture` as a picture of its own over the same memory, read
// only (a write copies it first); it keeps `picture`'s memory for as long
// as it lives. Null when `area` is empty or not inside `picture`.
QImage pictureArea(const QImage& picture, const QRect& area);

}  // namespace platform
