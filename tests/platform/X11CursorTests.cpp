// Whether the pointer shows, on a real X server: an application that hides
// it (a game) sets a cursor of clear pixels on its window.
#include "support/X11Session.h"

#include "platform/Input.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

using namespace platform;
using namespace testx11;

namespace {

// A small X client with one window over the whole screen; its cursor is
// blank or the server's own, and the pointer is moved onto it.
class CursorHidingClient {
 public:
  explicit CursorHidingClient(const QString& display) {
    c_ = xcb_connect(display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(c_)) return;
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = s->root;
    // A one-pixel cursor whose mask is clear shows nothing.
    const xcb_pixmap_t pixel = xcb_generate_id(c_);
    xcb_create_pixmap(c_, 1, pixel, root_, 1, 1);
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    const std::uint32_t zero = 0;
    xcb_create_gc(c_, gc, pixel, XCB_GC_FOREGROUND, &zero);
    const xcb_rectangle_t all{0, 0, 1, 1};
    xcb_poly_fill_rectangle(c_, pixel, gc, 1, &all);
    blank_ = xcb_generate_id(c_);
    xcb_create_cursor(c_, blank_, pixel, pixel, 0, 0, 0, 0, 0, 0, 0, 0);
    xcb_free_gc(c_, gc);
    xcb_free_pixmap(c_, pixel);
    window_ = xcb_generate_id(c_);
    const std::uint32_t values[] = {s->black_pixel, 1, blank_};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, s->width_in_pixels, s->height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_CURSOR, values);
    xcb_map_window(c_, window_);
    xcb_warp_pointer(c_, XCB_NONE, root_, 0, 0, 0, 0, 100, 100);
    xcb_flush(c_);
  }
  ~CursorHidingClient() { xcb_disconnect(c_); }
  CursorHidingClient(const CursorHidingClient&) = delete;
  CursorHidingClient& operator=(const CursorHidingClient&) = delete;

  bool up() const { return window_ != 0; }
  // The window takes the cursor of its parent (the server's own) or the blank one again.
  void setBlank(bool blank) {
    const std::uint32_t cursor = blank ? blank_ : std::uint32_t(XCB_CURSOR_NONE);
    xcb_change_window_attributes(c_, window_, XCB_CW_CURSOR, &cursor);
    xcb_flush(c_);
  }
  void moveAway() {
    xcb_unmap_window(c_, window_);
    xcb_flush(c_);
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t window_ = 0;
  xcb_cursor_t blank_ = 0;
};

}  // namespace

TEST(X11Cursor, ABlankCursorOverTheApplicationReadsAsHidden) {
  QString error;
  Session* session = Session::shared(true, &error);
  ASSERT_NE(session, nullptr) << error.toStdString();
  CursorHidingClient game(session->display());
  ASSERT_TRUE(game.up());

  EXPECT_TRUE(waitUntil([] { return Input::shared().cursorVisible() == false; })) << "the blank cursor hides the pointer";
  game.setBlank(false);
  EXPECT_TRUE(waitUntil([] { return Input::shared().cursorVisible() == true; })) << "the server's own cursor shows";
  game.setBlank(true);
  EXPECT_TRUE(waitUntil([] { return Input::shared().cursorVisible() == false; }));
  // Off the application's window, the pointer shows again.
  game.moveAway();
  EXPECT_TRUE(waitUntil([] { return Input::shared().cursorVisible() == true; }));
}
