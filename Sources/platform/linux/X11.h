#pragma once

// The one place that opens X11 connections for the backend: a connection,
// its atoms and property reads. Only Sources/platform/linux includes this.

#include <QByteArray>
#include <QString>

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::linux_x11 {

// One xcb connection. xcb is thread-safe, so any thread may send requests
// and wait for replies on it.
class XConnection {
 public:
  // A connection to `display` ($DISPLAY when null); null when no display answers.
  static std::shared_ptr<XConnection> open(const char* display = nullptr);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  xcb_connection_t* get() const { return c_; }
  xcb_window_t root() const { return root_; }
  const xcb_screen_t* screen() const { return screen_; }
  int screenNumber() const { return screenNumber_; }
  bool broken() const { return xcb_connection_has_error(c_) != 0; }

  // The atom of a name, interned once.
  xcb_atom_t atom(const char* name);

  // Reads of one property, waiting for the reply of a request already sent.
  static std::optional<std::vector<std::uint32_t>> cardinals(xcb_connection_t* c, xcb_get_property_cookie_t cookie);
  static std::optional<QByteArray> bytes(xcb_connection_t* c, xcb_get_property_cookie_t cookie);
  // Sends a property request (any type) for up to `longs` 32-bit units.
  xcb_get_property_cookie_t ask(xcb_window_t w, const char* property, std::uint32_t longs = 1024);

 private:
  XConnection() = default;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  const xcb_screen_t* screen_ = nullptr;
  int screenNumber_ = 0;
  std::mutex atomsMutex_;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

// Frees an xcb reply when it goes out of scope.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The connection of the program's own windows: Qt's (null without one).
xcb_connection_t* qtConnection();

// Lets every click and key fall through `window` to what lies below it
// (an empty input shape), or gives it its own shape back. XFixes 2 must have
// been announced on `c`. Returns after a round trip, so the change is in
// place before another client's input is handled.
void setWindowPassesInput(xcb_connection_t* c, xcb_window_t window, bool passes);

// The selection a compositing manager of screen `screenNumber` owns while
// it runs (the name is fixed for a connection's life; only its owner comes
// and goes), and whether someone owns it now. XCB_ATOM_NONE, and false,
// where the server does not answer.
xcb_atom_t compositorSelection(xcb_connection_t* c, int screenNumber);
bool selectionOwned(xcb_connection_t* c, xcb_atom_t selection);

// Our panels that stay above every window (the overlay's, the ink) carry
// this property. The window list puts them at the screen-saver level, above
// any application's windows, as a pointer's window is looked for below them:
// a tap made while the ink panel shows is still the window's under it.
inline constexpr char kAboveAllProperty[] = "_OSTREVIN_ABOVE_ALL";
// Marks `window` so, with `atom` the property's atom on `c`.
void markAboveAll(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom);
// The property's atom on `c`, interned (a round trip); XCB_ATOM_NONE where
// the server does not answer.
xcb_atom_t aboveAllAtom(xcb_connection_t* c);

// Whether the pointer shows anything now: an application that hides it sets
// a cursor of no size or of fully clear pixels while the pointer is over its
// window. XFixes 4 must have been announced on `c`; absent when the server
// does not answer.
std::optional<bool> cursorShown(xcb_connection_t* c);

// Whether one of our panels holds the keyboard now (the pointing overlay).
// While it does, the server gives our passive key grabs nothing: a claimed
// chord then reaches the input thread only as its raw event. Set on the main
// thread, read on the input thread.
void setKeyboardHeldByUs(bool held);
bool keyboardHeldByUs();

}  // namespace platform::linux_x11
