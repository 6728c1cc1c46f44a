#pragma once

#include <xcb/xcb.h>

#include <cstddef>

// First-time costs of the X server that a panel's first show would otherwise
// pay: the server maps memory page by page when it first touches it, one
// fault a page, and in some guests each costs tens of microseconds. A
// screen-sized panel shown for the first time touched two such areas, 8 MB
// each on a 1920 x 1080 screen, and its first frame waited tens of
// milliseconds for them. Touched here once, ahead of that show, they cost
// the show nothing.
namespace platform::linux_x11 {

// Has the X server read once, one pixel a page, every shared-memory segment
// (MIT-SHM) the client owning `window` draws its windows through, asking
// over `c` (a connection of any client). Returns how many pages it read; 0
// where the server lacks X-Resource 1.2 or MIT-SHM, or the client has no
// segment. About twenty round trips a segment; a segment the client drops
// meanwhile is passed over.
std::size_t readSharedSegmentsOf(xcb_connection_t* c, xcb_window_t window);

// Has the X server write every pixel of screen `screenNumber` once, each as it
// is: the whole screen, windows included, copied onto itself in one request,
// so nothing changes on it. A virtual server (Xvfb, a remote desktop's)
// gives its screen memory a page at its first write, and where no wallpaper
// was ever drawn the first full-screen panel wrote most of it. Only where
// no compositing manager runs (one redraws the screen itself); false where
// one does or the server refused.
bool rewriteScreenInPlace(xcb_connection_t* c, int screenNumber);

}  // namespace platform::linux_x11
