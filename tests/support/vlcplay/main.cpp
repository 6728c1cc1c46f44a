// VLC for the tests: the player's own engine with its MPRIS interface,
// started as the vlc program starts it. The vlc program itself refuses to
// run as root, which is how the tests run in CI.
//
//   ostrevin-vlcplay [VLC options] <file>
//
// Plays until it is sent SIGTERM, into a window of its own that names its
// process and class as the vlc program's windows do.
#include <vlc/vlc.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> args(argv + 1, argv + argc);
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
  const xcb_window_t window = xcb_generate_id(x);
  const uint32_t black = screen->black_pixel;
  xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 40, 40, 320, 180, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &black);
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, atom(x, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  const char title[] = "VLC media player";
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1, title);
  const char windowClass[] = "vlc\0vlc";
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof windowClass,
                      windowClass);
  xcb_map_window(x, window);
  xcb_flush(x);
  const std::string drawable = "--drawable-xid=" + std::to_string(window);
  args.insert(args.begin(), drawable.c_str());
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  libvlc_instance_t* vlc = libvlc_new(static_cast<int>(args.size()), args.data());
  if (!vlc) return 1;
  if (libvlc_add_intf(vlc, "dummy") != 0) {
    libvlc_release(vlc);
    return 1;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  libvlc_playlist_play(vlc, -1, 0, nullptr);
#pragma GCC diagnostic pop
  int signal = 0;
  sigwait(&stop, &signal);
  libvlc_release(vlc);
  xcb_disconnect(x);
  return 0;
}
