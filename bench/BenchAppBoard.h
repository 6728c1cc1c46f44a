#pragma once

// What the benchmarks of the real application's board window share: a
// connection to the benchmark's display for what a person does there
// (finding the board window, giving it keys through XTEST, closing it
// through the window manager), and bounded waits.

#include "BenchHelper.h"
#include "BenchScreen.h"

#include "platform/Defaults.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QElapsedTimer>
#include <QImage>
#include <QSize>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>

namespace {

constexpr int kLookMs = 10;  // how often an awaited window or launch line is looked for
const QByteArray kWindowTitle = "ostrevin";
// The application's last launch line: it is up, its board adopted.
const QByteArray kLaunchLine = "ostrevin: server ";

// NAME=value lines giving a process `home` as its home and its own folders.
QStringList homeEnv(const QString& home) {
  QStringList env;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    env << QStringLiteral("%1=%2/%1").arg(QString::fromLatin1(name), home);
  return env;
}

// The application's lines beside homeEnv(home), its board the one at `port`,
// as on every launch after its first: its first-run set-up window is marked
// as seen, so no window but the board's ever shows. It gets no session bus.
QStringList appEnv(const QString& home, int port) {
  Defaults seeded(home + QStringLiteral("/XDG_CONFIG_HOME/ostrevin/defaults.json"));
  seeded.set(QStringLiteral("seenTutorial"), true);
  return {QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("KESP_HOME=%1/data").arg(home),
          QStringLiteral("KESP_BOARD_PORT=%1").arg(port), QStringLiteral("KESP_NO_PROMPT=1"),
          // A bus that is not there: no session bus is started on the display's behalf.
          QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=%1/no-bus").arg(home)};
}

// A connection to the benchmark's display, for what a person does there:
// finding the board window, giving it keys through XTEST, seeing it go.
class Screen {
 public:
  explicit Screen(const QByteArray& display) : c_(xcb_connect(display.constData(), nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c_, &xcb_test_id);
    if (!xtest || !xtest->present) return;
    syms_ = xcb_key_symbols_alloc(c_);
    clientList_ = atom("_NET_CLIENT_LIST");
    wmCheck_ = atom("_NET_SUPPORTING_WM_CHECK");
    wmName_ = atom("_NET_WM_NAME");
    wmPid_ = atom("_NET_WM_PID");
    utf8_ = atom("UTF8_STRING");
    activeWindow_ = atom("_NET_ACTIVE_WINDOW");
    closeWindow_ = atom("_NET_CLOSE_WINDOW");
    ok_ = syms_ != nullptr;
  }
  ~Screen() {
    if (syms_) xcb_key_symbols_free(syms_);
    xcb_disconnect(c_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool ok() const { return ok_; }

  // Whether a window manager has taken the screen.
  bool managed() {
    const QByteArray v = property(root_, wmCheck_, XCB_ATOM_WINDOW);
    return v.size() == 4;
  }

  // The window of `pid` titled as the board window, mapped and managed; none
  // while there is no such window.
  std::optional<xcb_window_t> boardWindow(qint64 pid) {
    const QByteArray list = property(root_, clientList_, XCB_ATOM_WINDOW);
    for (qsizetype i = 0; i + 4 <= list.size(); i += 4) {
      xcb_window_t w = 0;
      std::memcpy(&w, list.constData() + i, 4);
      if (title(w) != kWindowTitle) continue;
      const QByteArray p = property(w, wmPid_, XCB_ATOM_CARDINAL);
      quint32 owner = 0;
      if (p.size() == 4) std::memcpy(&owner, p.constData(), 4);
      if (owner == pid && viewable(w)) return w;
    }
    return std::nullopt;
  }

  bool viewable(xcb_window_t w) {
    auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
    const bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return v;
  }

  // Whether the keyboard's keys go to `w`.
  bool focused(xcb_window_t w) {
    auto* f = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    const bool in = f && f->focus == w;
    std::free(f);
    return in;
  }

  // Asks the window manager to activate `w`, as a task bar does.
  void activate(xcb_window_t w) { askManager(w, activeWindow_, {2, XCB_CURRENT_TIME}); }

  // Asks the window manager to close `w`, as the close button of its frame
  // does: the window is asked to close itself (WM_DELETE_WINDOW).
  void close(xcb_window_t w) { askManager(w, closeWindow_, {XCB_CURRENT_TIME, 2}); }

  // A key pressed or released, as the keyboard would.
  bool key(xcb_keysym_t sym, bool press) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms_, sym);
    if (!codes) return false;
    xcb_test_fake_input(c_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, codes[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(codes);
    // Each key reaches the server before the next is made.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    return true;
  }
  bool tap(xcb_keysym_t sym) { return key(sym, true) && key(sym, false); }

  // The size of `w`, its frame left out; empty when it is gone.
  QSize size(xcb_window_t w) {
    auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
    if (!g) return {};
    const QSize out(g->width, g->height);
    std::free(g);
    return out;
  }

  // What `w` shows now, as the server has it.
  QImage picture(xcb_window_t w) {
    const QSize s = size(w);
    if (s.isEmpty()) return {};
    const int width = s.width(), height = s.height();
    auto* image = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, width, height, ~0u), nullptr);
    QImage out;
    if (image && xcb_get_image_data_length(image) >= width * height * 4)
      out = QImage(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32).copy();
    std::free(image);
    return out;
  }

 private:
  // A request to the window manager about `w`; 2 in the source field says it
  // comes from a pager or task bar, whose requests the manager carries out.
  void askManager(xcb_window_t w, xcb_atom_t what, std::initializer_list<std::uint32_t> data) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = what;
    std::copy(data.begin(), data.end(), e.data.data32);
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&e));
    xcb_flush(c_);
  }

  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  }

  QByteArray property(xcb_window_t w, xcb_atom_t name, xcb_atom_t type) {
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, name, type, 0, 4096), nullptr);
    QByteArray v;
    if (r) v = QByteArray(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
    std::free(r);
    return v;
  }

  QByteArray title(xcb_window_t w) {
    const QByteArray net = property(w, wmName_, utf8_);
    return net.isEmpty() ? property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) : net;
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_NONE;
  xcb_key_symbols_t* syms_ = nullptr;
  xcb_atom_t clientList_ = XCB_NONE, wmCheck_ = XCB_NONE, wmName_ = XCB_NONE, wmPid_ = XCB_NONE, utf8_ = XCB_NONE,
             activeWindow_ = XCB_NONE, closeWindow_ = XCB_NONE;
  bool ok_ = false;
};

template <class Pred>
bool pollUntil(Pred done, int boundMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > boundMs) return false;
    QThread::msleep(kLookMs);
  }
  return true;
}

// The desktop a benchmark drives from outside: its own Xvfb and openbox, the
// lines its programs run with (homeEnv(home) and the display), and the
// connection a person's keys go through. Members go in the reverse order:
// the window manager before its display.
class OutsideDesk {
 public:
  explicit OutsideDesk(const QString& home) : env(homeEnv(home)) {}
  OutsideDesk(const OutsideDesk&) = delete;
  OutsideDesk& operator=(const OutsideDesk&) = delete;

  // What did not start; empty once openbox manages the display.
  QString start(int boundMs) {
    if (xvfb.display().isEmpty()) return QStringLiteral("Xvfb did not start");
    display = xvfb.display().toLatin1();
    env << QStringLiteral("DISPLAY=") + QString::fromLatin1(display);
    openbox.emplace(QStringLiteral("openbox"), QStringList{"--sm-disable"}, env);
    screen.emplace(display);
    if (!screen->ok()) return QStringLiteral("the display has no XTEST or no keyboard map");
    if (!openbox->ok() || !pollUntil([&] { return screen->managed(); }, boundMs))
      return QStringLiteral("openbox did not start");
    return {};
  }

  const benchscreen::Xvfb xvfb;
  QStringList env;
  QByteArray display;
  std::optional<BenchHelper> openbox;
  std::optional<Screen> screen;
};

}  // namespace
