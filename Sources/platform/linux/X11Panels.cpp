#include "platform/linux/X11Panels.h"

#include "platform/linux/X11.h"
#include "platform/linux/X11WarmDrawing.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QRegion>

#include <xcb/xcb.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform::linux_x11 {

namespace {

template <class T>
struct Freed {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Freed<T>>;

int screenNumber() {
  const QByteArray display = qgetenv("DISPLAY");
  const int dot = display.lastIndexOf('.');
  const int colon = display.lastIndexOf(':');
  if (dot > colon && colon >= 0) return display.mid(dot + 1).toInt();
  return 0;
}

// How many windows up from ours a window manager's frames are looked for.
constexpr int kFrameDepth = 3;

// A rounded rectangle as bands of whole pixels: one row per pixel line of
// each corner, one band for the straight middle.
std::vector<xcb_rectangle_t> roundedRows(QSize size, int radius) {
  const int w = size.width(), h = size.height();
  const int r = std::max(0, std::min({radius, w / 2, h / 2}));
  const auto rect = [](int x, int y, int width, int height) {
    return xcb_rectangle_t{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                           static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
  };
  std::vector<xcb_rectangle_t> rows;
  const auto inset = [r](int y) {
    const double dy = r - y - 0.5;
    return r - static_cast<int>(std::lround(std::sqrt(std::max(0.0, double(r) * r - dy * dy))));
  };
  for (int y = 0; y < r; ++y) rows.push_back(rect(inset(y), y, w - 2 * inset(y), 1));
  if (h - 2 * r > 0) rows.push_back(rect(0, r, w, h - 2 * r));
  for (int y = r - 1; y >= 0; --y) rows.push_back(rect(inset(y), h - 1 - y, w - 2 * inset(y), 1));
  return rows;
}

// Grabs and focus belong to the client that asks for them, so they are asked
// on the connection of the program's own windows: Qt's.
class X11Panels final : public Panels {
 public:
  explicit X11Panels(std::function<bool()> compositorOwnsScreen) : compositorOwnsScreen_(std::move(compositorOwnsScreen)) {}

  bool compositorRunning() override {
    xcb_connection_t* c = qtConnection();
    if (!c) return false;
    // A question on Qt's connection waits for Qt's reader thread to hand the
    // answer over: a tap asks this before its first frame.
    if (compositorOwnsScreen_) return compositorOwnsScreen_();
    if (cmAtomFor_ != c) {
      cmAtom_ = compositorSelection(c, screenNumber());
      if (cmAtom_ == XCB_ATOM_NONE) return false;
      cmAtomFor_ = c;
    }
    return selectionOwned(c, cmAtom_);
  }

  void keepAboveAll(WindowId window) override {
    xcb_connection_t* c = qtConnection();
    if (!c || window == 0) return;
    // Out of the window manager's hands: no frame, no stacking rules of its
    // own, above docks and full-screen windows.
    const std::uint32_t on = 1;
    xcb_change_window_attributes(c, window, XCB_CW_OVERRIDE_REDIRECT, &on);
    if (aboveAtomFor_ != c) {
      aboveAtom_ = aboveAllAtom(c);
      aboveAtomFor_ = c;
    }
    markAboveAll(c, window, aboveAtom_);
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(c);
  }

  void setPassesInput(WindowId window, bool passes) override {
    xcb_connection_t* c = qtConnection();
    if (!c || window == 0 || !xfixes(c)) return;
    setWindowPassesInput(c, window, passes);
  }

  void grabInput(WindowId window) override {
    xcb_connection_t* c = qtConnection();
    if (!c || window == 0) return;
    const std::uint16_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                               XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                               XCB_EVENT_MASK_LEAVE_WINDOW;
    // The server carries out the grabs in order with everything asked before,
    // whether or not we wait: the answers are read when someone asks for
    // them, so the panel's first frame does not wait two round trips.
    dropGrabAnswers();
    pendingGrab_ = PendingGrab{
        c,
        xcb_grab_pointer(c, 1, window, mask, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                         XCB_CURRENT_TIME),
        xcb_grab_keyboard(c, 1, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)};
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    xcb_flush(c);
    grabbed_ = true;
    held_ = false;
    setKeyboardHeldByUs(true);
  }

  bool inputHeld() override {
    if (pendingGrab_ && pendingGrab_->connection == qtConnection()) {
      xcb_connection_t* c = pendingGrab_->connection;
      Owned<xcb_grab_pointer_reply_t> pointer(xcb_grab_pointer_reply(c, pendingGrab_->pointer, nullptr));
      Owned<xcb_grab_keyboard_reply_t> keyboard(xcb_grab_keyboard_reply(c, pendingGrab_->keyboard, nullptr));
      pendingGrab_.reset();
      held_ = pointer && pointer->status == XCB_GRAB_STATUS_SUCCESS && keyboard &&
              keyboard->status == XCB_GRAB_STATUS_SUCCESS;
    }
    dropGrabAnswers();
    return grabbed_ && held_;
  }

  void settle() override {
    xcb_connection_t* c = qtConnection();
    if (!c) return;
    Owned<xcb_get_input_focus_reply_t> done(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }

  void roundCorners(WindowId window, QSize pixels, int radius) override {
    xcb_connection_t* c = qtConnection();
    if (!c || window == 0 || pixels.isEmpty()) return;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shape_id);
    if (!ext || !ext->present) return;
    const std::vector<xcb_rectangle_t> rows = roundedRows(pixels, radius);
    // A window manager may wrap the window in a frame of its own size; the
    // frame's square corners would show instead, so they are cut too.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_window_t w = window;
    for (int depth = 0; depth < kFrameDepth && w != XCB_NONE && w != root; ++depth) {
      if (depth > 0) {
        Owned<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
        if (!g || g->width != pixels.width() || g->height != pixels.height()) break;
      }
      xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, w, 0, 0,
                           static_cast<std::uint32_t>(rows.size()), rows.data());
      Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
      w = tree ? tree->parent : XCB_NONE;
    }
    xcb_flush(c);
  }

  void showOnly(WindowId window, const QRegion& area) override {
    xcb_connection_t* c = qtConnection();
    if (!c || window == 0) return;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shape_id);
    if (!ext || !ext->present) return;
    std::vector<xcb_rectangle_t> rects;
    rects.reserve(static_cast<std::size_t>(area.rectCount()));
    for (const QRect& r : area) {
      rects.push_back(xcb_rectangle_t{static_cast<std::int16_t>(r.x()), static_cast<std::int16_t>(r.y()),
                                      static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height())});
    }
    // QRegion's rectangles come in bands from top to bottom, which is what
    // the server is promised here; no rectangle at all hides the window.
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, window, 0, 0,
                         static_cast<std::uint32_t>(rects.size()), rects.data());
    xcb_flush(c);
  }

  std::size_t warmDrawing(WindowId window) override {
    // A connection of its own: this may run on any thread, and the reads
    // that find a segment's end answer with errors Qt should not see.
    if (!qtConnection() || window == 0) return 0;
    const std::shared_ptr<XConnection> x = XConnection::open();
    if (!x) return 0;
    const std::size_t pages = readSharedSegmentsOf(x->get(), static_cast<xcb_window_t>(window));
    (void)rewriteScreenInPlace(x->get(), screenNumber());
    return pages;
  }

  void releaseInput() override {
    xcb_connection_t* c = qtConnection();
    if (!c || !grabbed_) return;
    grabbed_ = false;
    held_ = false;
    setKeyboardHeldByUs(false);
    dropGrabAnswers();
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_flush(c);
  }

 private:
  // The XFIXES version must be announced once per connection before its
  // region requests are used.
  bool xfixes(xcb_connection_t* c) {
    if (xfixesChecked_ != c) {
      xfixesChecked_ = c;
      const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
      xfixesOk_ = false;
      if (ext && ext->present) {
        Owned<xcb_xfixes_query_version_reply_t> v(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 2, 0), nullptr));
        xfixesOk_ = v && v->major_version >= 2;
      }
    }
    return xfixesOk_;
  }

  // Answers of a grab nobody asked about go unread; the connection forgets them.
  void dropGrabAnswers() {
    if (!pendingGrab_) return;
    if (pendingGrab_->connection == qtConnection()) {
      xcb_discard_reply(pendingGrab_->connection, pendingGrab_->pointer.sequence);
      xcb_discard_reply(pendingGrab_->connection, pendingGrab_->keyboard.sequence);
    }
    pendingGrab_.reset();
  }

  struct PendingGrab {
    xcb_connection_t* connection;
    xcb_grab_pointer_cookie_t pointer;
    xcb_grab_keyboard_cookie_t keyboard;
  };
  std::function<bool()> compositorOwnsScreen_;
  std::optional<PendingGrab> pendingGrab_;
  bool grabbed_ = false;
  bool held_ = false;
  xcb_connection_t* cmAtomFor_ = nullptr;
  xcb_atom_t cmAtom_ = XCB_NONE;
  xcb_connection_t* aboveAtomFor_ = nullptr;
  xcb_atom_t aboveAtom_ = XCB_NONE;
  xcb_connection_t* xfixesChecked_ = nullptr;
  bool xfixesOk_ = false;
};

}  // namespace

std::unique_ptr<Panels> makeX11Panels(std::function<bool()> compositorOwnsScreen) {
  return std::make_unique<X11Panels>(std::move(compositorOwnsScreen));
}

}  // namespace platform::linux_x11
