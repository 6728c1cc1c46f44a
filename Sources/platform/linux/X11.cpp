/*
 * Wraps an X server connection with its screen, root window and a cache of atoms, and adds helpers
 * that take a bare xcb connection, so they work on Qt's connection as well as on our own. Property
 * reads come in two halves: ask() sends the request, and cardinals() or bytes() collects the
 * reply, so a caller can send several requests before waiting for the first. A process-wide flag,
 * separate from any connection, records whether we hold the keyboard.
 */
#include "platform/linux/X11.h"

#include <QGuiApplication>

#include <xcb/xfixes.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace platform::linux_x11 {

namespace {
std::atomic<bool> keyboardHeld{false};
}  // namespace

// The release pairs with the acquire below: a thread that sees the new value also sees what was
// written before it.
void setKeyboardHeldByUs(bool held) { keyboardHeld.store(held, std::memory_order_release); }
bool keyboardHeldByUs() { return keyboardHeld.load(std::memory_order_acquire); }

std::shared_ptr<XConnection> XConnection::open(const char* display) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(display, &screenNumber);
  if (!c || xcb_connection_has_error(c)) {
    // A connection in error still has to be released with xcb_disconnect.
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  std::shared_ptr<XConnection> x(new XConnection());
  // Handed over before the screen search, so the early return below disconnects through the
  // destructor.
  x->c_ = c;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Steps to the screen the display string chose: ":0.1" gives number 1 and one step. Running out
  // of screens leaves rem at zero and the open fails.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return nullptr;
  x->screen_ = it.data;
  x->screenNumber_ = screenNumber;
  x->root_ = it.data->root;
  return x;
}

XConnection::~XConnection() {
  if (c_) xcb_disconnect(c_);
}

// The lock is dropped during the round trip to the server. Two threads may then ask for the same
// name at once, which does no harm, as the server gives both the same atom.
xcb_atom_t XConnection::atom(const char* name) {
  {
    std::lock_guard lock(atomsMutex_);
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
  }
  auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c_, cookie, nullptr));
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::lock_guard lock(atomsMutex_);
  atoms_[name] = a;
  return a;
}

xcb_get_property_cookie_t XConnection::ask(xcb_window_t w, const char* property, std::uint32_t longs) {
  // Only sends the request, though a name not yet cached costs a round trip in atom() first. The
  // length counts 4-byte units, so 4 allows up to 16 bytes.
  return xcb_get_property(c_, 0, w, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, longs);
}

std::optional<std::vector<std::uint32_t>> XConnection::cardinals(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
  // A missing property has no type. One that exists but is empty passes and gives an empty vector,
  // not nullopt.
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) return std::nullopt;
  // The length is in bytes: 12 bytes are 3 values.
  const int n = xcb_get_property_value_length(reply.get()) / 4;
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  return std::vector<std::uint32_t>(data, data + n);
}

std::optional<QByteArray> XConnection::bytes(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
  return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                    xcb_get_property_value_length(reply.get()));
}

void setWindowPassesInput(xcb_connection_t* c, xcb_window_t window, bool passes) {
  constexpr std::uint8_t kInputShape = 2;  // ShapeInput of the shape extension
  if (passes) {
    // A region of no rectangles leaves the window no point that takes input, so clicks reach what
    // lies beneath.
    const xcb_xfixes_region_t empty = xcb_generate_id(c);
    xcb_xfixes_create_region(c, empty, 0, nullptr);
    xcb_xfixes_set_window_shape_region(c, window, kInputShape, 0, 0, empty);
    xcb_xfixes_destroy_region(c, empty);
  } else {
    // No region: the window's own shape takes input again.
    xcb_xfixes_set_window_shape_region(c, window, kInputShape, 0, 0, XCB_NONE);
  }
  // Requests are handled in order, so waiting for this otherwise unused reply means the new shape
  // is in force on return.
  Reply<xcb_get_input_focus_reply_t> done(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

std::optional<bool> cursorShown(xcb_connection_t* c) {
  Reply<xcb_xfixes_get_cursor_image_reply_t> r(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
  if (!r) return std::nullopt;
  if (r->width == 0 || r->height == 0) return false;
  const std::uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(r.get());
  const std::size_t n = std::size_t(r->width) * r->height;
  // Premultiplied ARGB: a clear pixel has alpha 0.
  for (std::size_t i = 0; i < n; ++i)
    if ((px[i] >> 24) != 0) return true;
  // A cursor with every pixel clear counts as hidden, like one of zero size.
  return false;
}

xcb_atom_t compositorSelection(xcb_connection_t* c, int screenNumber) {
  // Each screen has its own selection, owned by the running compositing manager: screen 0 gives
  // _NET_WM_CM_S0. Pass the atom to selectionOwned() to learn whether one runs.
  const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
  Reply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.constData()), nullptr));
  return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_atom_t aboveAllAtom(xcb_connection_t* c) {
  Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kAboveAllProperty)), kAboveAllProperty), nullptr));
  return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
}

void markAboveAll(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom) {
  if (atom == XCB_ATOM_NONE) return;
  const std::uint32_t on = 1;
  // Only queued here; it leaves with the connection's next flush or wait for a reply.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom, XCB_ATOM_CARDINAL, 32, 1, &on);
}

bool selectionOwned(xcb_connection_t* c, xcb_atom_t selection) {
  if (selection == XCB_ATOM_NONE) return false;
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
  // No reply counts as not owned.
  return owner && owner->owner != XCB_NONE;
}

// Null before the application exists or when Qt is not running on X11. Qt owns the connection, so
// callers must not disconnect it.
xcb_connection_t* qtConnection() {
  auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return app ? app->connection() : nullptr;
}

}  // namespace platform::linux_x11
