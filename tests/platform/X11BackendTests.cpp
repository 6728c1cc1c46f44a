// The Linux backend on a private X server with an accessibility bus, a
// window manager and our test application.
#include "support/LoopbackServer.h"
#include "support/VirtualDisplay.h"
#include "support/X11Session.h"

#include "platform/Accessibility.h"
#include "platform/Apps.h"
#include "platform/Input.h"
#include "platform/Permissions.h"
#include "platform/Screenshots.h"
#include "platform/Windows.h"
#include "platform/WorkPool.h"
#include "platform/linux/X11.h"
#include "platform/linux/X11Desktop.h"
#include "platform/linux/X11LateExtensions.h"
#include "platform/linux/X11ScreenStream.h"
#include "platform/linux/X11ShmPictures.h"
#include "platform/linux/X11WarmDrawing.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QThreadPool>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

using namespace platform;
using namespace testx11;

namespace {

Session* desktop() {
  QString error;
  Session* s = Session::shared(true, &error);
  EXPECT_NE(s, nullptr) << error.toStdString();
  return s;
}

QString text(const ax::Value& v) {
  if (const auto* s = std::get_if<QString>(&v)) return *s;
  return QStringLiteral("<absent>");
}

std::optional<WindowInfo> listed(quint32 id) {
  for (const WindowInfo& w : Windows::shared().windowList()) {
    if (w.id == id) return w;
  }
  return std::nullopt;
}

// The application's element tree answers once the toolkit registered it.
ax::Element appElementOf(qint64 pid) {
  ax::Element app;
  waitUntil([&] {
    app = ax::applicationElement(static_cast<std::int32_t>(pid));
    const ax::Value windows = ax::attribute(app, ax::kWindows);
    const auto* list = std::get_if<ax::Elements>(&windows);
    return list && !list->empty();
  });
  return app;
}

// The backend opened on a bare desktop of the test's own (no window manager,
// no buses): a display with `screen` ("WxHxD") and `extraArgs` for Xvfb.
struct BareDesktop {
  BareDesktop(const QString& screen, const QStringList& extraArgs = {})
      : display(screen, extraArgs),
        desktop(display.name().isEmpty() ? nullptr : linux_x11::X11Desktop::open(display.name().toLatin1().constData())) {}
  testsupport::VirtualDisplay display;
  std::unique_ptr<linux_x11::X11Desktop> desktop;
};

// The test application on a bare desktop, without a session bus; its window
// once it has shown it.
struct BareApp {
  explicit BareApp(const QString& display)
      : child(QStringLiteral(OSTREVIN_TESTAPP), {},
              {QStringLiteral("DISPLAY=") + display, "QT_QPA_PLATFORM=xcb", "DBUS_SESSION_BUS_ADDRESS=disabled:"}) {
    const QByteArray ready = child.readLine(kStartTimeout);
    if (ready.startsWith("ready ")) window = ready.mid(6).toUInt();
  }
  Child child;
  quint32 window = 0;  // 0 until shown
};

// A 200×150 window the X server paints itself (its background pixel
// 0x123456), unmanaged, mapped at (x, y) on `c`'s first screen.
xcb_window_t mapServerPaintedWindow(xcb_connection_t* c, std::int16_t x, std::int16_t y) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  const std::uint32_t values[] = {0x123456u, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, x, y, 200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, w);
  return w;
}

// The number of a round trip made now on `c`: two calls with nothing asked
// between them give numbers one apart.
unsigned roundTripNumber(xcb_connection_t* c) {
  const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(c);
  std::free(xcb_get_input_focus_reply(c, cookie, nullptr));
  return cookie.sequence;
}

// The first key of `c`'s keyboard that makes `keysym` unshifted; 0 when none does.
xcb_keycode_t keycodeOf(xcb_connection_t* c, xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  auto* mapping = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
  if (!mapping) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
  xcb_keycode_t found = 0;
  for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(mapping) && found == 0; i += mapping->keysyms_per_keycode) {
    if (syms[i] == keysym) found = static_cast<xcb_keycode_t>(setup->min_keycode + i / mapping->keysyms_per_keycode);
  }
  std::free(mapping);
  return found;
}

}  // namespace

// The tests of one part of the backend share the test desktop's start: the
// session and the test application on it.
class X11Desktop : public AppOnDesktop {};
class X11Accessibility : public AppOnDesktop {};
class X11Input : public AppOnDesktop {
 protected:
  // The tests click the same button, and the backend counts clicks across
  // them: an earlier test's click there, less than the double-click time
  // before, would make a test's first click the second of a double click
  // (which is never held for a drag). A plain click on a bare spot of the
  // window first makes every test's first click a first click.
  void SetUp() override {
    AppOnDesktop::SetUp();
    if (HasFatalFailure()) return;
    const QPointF bare = clientOrigin(app->windowId()) + QPointF(400, 60);
    ASSERT_TRUE(runTool("xdotool", {"mousemove", QString::number(bare.x()), QString::number(bare.y()), "click", "1"}));
  }
};

TEST_F(X11Desktop, FindsShootsAndReadsTheTestWindowAndSeesAControlTap) {
  const QPointF origin = clientOrigin(app->windowId());

  // The window list: our window, its owner, its layer and its frame.
  std::optional<WindowInfo> w;
  ASSERT_TRUE(waitUntil([&] { return (w = listed(app->windowId())).has_value(); }));
  EXPECT_EQ(w->ownerPid, app->pid());
  EXPECT_EQ(w->layer, layer::kNormal);
  EXPECT_EQ(w->title, "Ostrevin Test Window");
  EXPECT_TRUE(w->onScreen);
  ASSERT_TRUE(w->bounds);
  EXPECT_TRUE(w->bounds->contains(QRectF(origin, QSizeF(480, 320)))) << "frame includes the client area";
  EXPECT_EQ(Windows::shared().windowList().front().id, app->windowId()) << "the new window is in front";

  const auto displays = Windows::shared().displays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].frame, QRectF(0, 0, 1280, 800));
  EXPECT_TRUE(displays[0].primary);

  // Pixels: the red swatch at (20, 20, 120, 80) of the client area.
  const QColor red(200, 30, 40);
  const Shot screen = Screenshots::shared().shootDisplay(displays[0].id, {}, QSize(1280, 800));
  ASSERT_TRUE(screen.ok());
  EXPECT_EQ(screen.image.pixelColor((origin + QPointF(80, 60)).toPoint()), red);
  const QSize frameSize = w->bounds->size().toSize();
  const Shot shot = Screenshots::shared().shootWindow(app->windowId(), frameSize, true);
  ASSERT_TRUE(shot.ok());
  EXPECT_EQ(shot.image.size(), frameSize);
  EXPECT_EQ(shot.image.pixelColor((origin - w->bounds->topLeft() + QPointF(80, 60)).toPoint()), red);
  const Shot half = Screenshots::shared().shootDisplay(displays[0].id, {}, QSize(640, 400));
  ASSERT_TRUE(half.ok());
  EXPECT_EQ(half.image.size(), QSize(640, 400));

  // Elements: the button under a point, its role, title, frame and path.
  const ax::Element appEl = appElementOf(app->pid());
  ASSERT_FALSE(appEl.isNull());
  ax::Accessibility::shared().setMessagingTimeout(appEl, ax::kDefaultMessagingTimeout);
  EXPECT_EQ(text(ax::attribute(appEl, ax::kRole)), "AXApplication");
  const ax::Element button = ax::elementAtPosition(appEl, origin + QPointF(260, 50));
  ASSERT_FALSE(button.isNull());
  EXPECT_EQ(button.pid(), app->pid());
  EXPECT_EQ(text(ax::attribute(button, ax::kRole)), "AXButton");
  EXPECT_EQ(text(ax::attribute(button, ax::kTitle)), "Press Me");
  EXPECT_EQ(std::get<QPointF>(ax::attribute(button, ax::kPosition)), origin + QPointF(200, 30));
  EXPECT_EQ(std::get<QSizeF>(ax::attribute(button, ax::kSize)), QSizeF(120, 40));

  QStringList path;
  ax::Element e = button;
  for (int i = 0; i < 10 && !e.isNull(); ++i) {
    path.prepend(text(ax::attribute(e, ax::kRole)));
    const ax::Value parent = ax::attribute(e, ax::kParent);
    e = std::holds_alternative<ax::Element>(parent) ? std::get<ax::Element>(parent) : ax::Element();
  }
  EXPECT_EQ(path.first(), "AXApplication");
  EXPECT_EQ(path.last(), "AXButton");
  ASSERT_GE(path.size(), 3);
  EXPECT_EQ(path[1], "AXWindow");
  const ax::Value window = ax::attribute(button, ax::kWindow);
  ASSERT_TRUE(std::holds_alternative<ax::Element>(window));
  EXPECT_EQ(text(ax::attribute(std::get<ax::Element>(window), ax::kTitle)), "Ostrevin Test Window");
  EXPECT_EQ(text(ax::attribute(std::get<ax::Element>(window), ax::kSubrole)), "AXStandardWindow");
  const ax::Value focused = ax::attribute(appEl, ax::kFocusedWindow);
  ASSERT_TRUE(std::holds_alternative<ax::Element>(focused));
  EXPECT_EQ(std::get<ax::Element>(focused), std::get<ax::Element>(window));
  // The window's frame is the listed one, title bar included, though the
  // toolkit reports only its client area: the two sources of the window
  // choice name one window with one frame.
  const QRectF axFrame(std::get<QPointF>(ax::attribute(std::get<ax::Element>(window), ax::kPosition)),
                       std::get<QSizeF>(ax::attribute(std::get<ax::Element>(window), ax::kSize)));
  EXPECT_EQ(axFrame, *w->bounds);

  // A tap of Control, seen by a global monitor.
  std::vector<InputEvent> seen;
  Subscription monitor = Input::shared().addMonitor(maskBit(EventType::flagsChanged), MonitorScope::global,
                                                    [&](const InputEvent& ev) { seen.push_back(ev); });
  ASSERT_TRUE(runTool("xdotool", {"key", "Control_L"}));
  ASSERT_TRUE(waitUntil([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen[0].keyCode, key::kControl);
  EXPECT_EQ(seen[0].flags & (flag::kControl | flag::kLeftControlDevice), flag::kControl | flag::kLeftControlDevice);
  EXPECT_EQ(seen[1].keyCode, key::kControl);
  EXPECT_EQ(seen[1].flags & flag::kControl, 0u);
  EXPECT_LE(seen[0].timestamp, seen[1].timestamp);
}

TEST_F(X11Desktop, PicturesOfCoreDrawnWindowsAreOpaque) {
  // A window painted by the X server itself (its background pixel), as
  // older programs and window frames are: the server leaves the pixels'
  // fourth byte empty, and a picture must still read as opaque.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t w = mapServerPaintedWindow(c, 300, 300);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  const QColor painted(0x12, 0x34, 0x56);
  Shot shot;
  ASSERT_TRUE(waitUntil([&] {
    shot = Screenshots::shared().shootWindow(w, QSize(200, 150), true);
    return shot.ok() && shot.image.pixelColor(100, 75) == painted;
  }));
  const Shot area = Screenshots::shared().shootRect(QRectF(290, 290, 40, 40));
  ASSERT_TRUE(area.ok());
  // Rows copied in blocks of pixels, with a few left over at each row's end.
  const Shot odd = Screenshots::shared().shootRect(QRectF(300, 300, 45, 3));
  ASSERT_TRUE(odd.ok());
  for (const QImage& image : {shot.image, area.image, odd.image}) {
    ASSERT_EQ(image.format(), QImage::Format_RGB32);
    const auto* pixel = reinterpret_cast<const QRgb*>(image.constScanLine(image.height() - 1)) + image.width() - 1;
    EXPECT_EQ(qAlpha(*pixel), 255) << "the picture's format promises opaque pixels";
  }
  int wrong = 0;
  for (int y = 0; y < odd.image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(odd.image.constScanLine(y));
    for (int x = 0; x < odd.image.width(); ++x) wrong += row[x] != painted.rgba();
  }
  EXPECT_EQ(wrong, 0) << "every pixel is the window's, opaque";
  xcb_disconnect(c);
}

TEST_F(X11Desktop, PanelsKeptAboveAllAreListedAboveEveryApplicationsWindow) {
  // Two windows of one program that bypass the window manager, one over the
  // other; only the upper one is kept above all, as the ink panel that shows
  // while Control is held: it is listed above every application's window,
  // where a tap's look for the window under the pointer passes it over.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t pidAtom = [&] {
    linux_x11::Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  }();
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  const auto makeWindow = [&](std::int16_t x, std::int16_t y) {
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {0x334455u, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, x, y, 240, 180, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    return w;
  };
  const xcb_window_t lower = makeWindow(500, 420);
  const xcb_window_t upper = makeWindow(450, 380);
  linux_x11::markAboveAll(c, upper, linux_x11::aboveAllAtom(c));
  xcb_map_window(c, lower);
  xcb_map_window(c, upper);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  std::optional<WindowInfo> listedLower, listedUpper;
  ASSERT_TRUE(waitUntil([&] {
    listedLower = listedUpper = std::nullopt;
    for (const WindowInfo& w : Windows::shared().windowList()) {
      if (w.id == lower) listedLower = w;
      if (w.id == upper) listedUpper = w;
    }
    return listedLower && listedUpper;
  }));
  EXPECT_EQ(listedUpper->layer, layer::kScreenSaver);
  EXPECT_EQ(listedLower->layer, layer::kPopUpMenu) << "a pop-up of its program as before";
  EXPECT_EQ(listedUpper->ownerPid, static_cast<std::int32_t>(pid));
  xcb_destroy_window(c, upper);
  xcb_destroy_window(c, lower);
  xcb_disconnect(c);
}

// A window of ours on the screen takes the keyboard at once when it asks:
// the window manager may be slow to answer on a busy machine (here it is
// stopped), and keys typed meanwhile would reach the program that had them.
TEST_F(X11Desktop, AWindowOfOursOnTheScreenTakesTheKeyboardWithoutWaitingForTheWindowManager) {
  const qint64 wm = session->windowManagerPid();
  ASSERT_GT(wm, 0);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t ours = xcb_generate_id(c);
  const std::uint32_t values[] = {0x335577u};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, ours, screen->root, 300, 200, 240, 120, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL, values);
  xcb_map_window(c, ours);
  xcb_flush(c);
  const auto focus = [&] {
    linux_x11::Reply<xcb_get_input_focus_reply_t> r(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return r ? r->focus : xcb_window_t(XCB_NONE);
  };
  const auto viewable = [&] {
    linux_x11::Reply<xcb_get_window_attributes_reply_t> r(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, ours), nullptr));
    return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
  };
  ASSERT_TRUE(waitUntil(viewable)) << "the window manager did not show the window";
  // The test application has the keyboard.
  ASSERT_TRUE(Apps::shared().activate(static_cast<std::int32_t>(app->pid())));
  ASSERT_TRUE(waitUntil([&] { return focus() == app->windowId(); }));

  ::kill(static_cast<pid_t>(wm), SIGSTOP);
  const bool asked = Windows::shared().focusWindow(ours);
  const xcb_window_t focused = focus();
  ::kill(static_cast<pid_t>(wm), SIGCONT);
  EXPECT_TRUE(asked);
  EXPECT_EQ(focused, ours) << "the keyboard stayed with 0x" << std::hex << focused;
  xcb_destroy_window(c, ours);
  xcb_disconnect(c);
}

TEST_F(X11Accessibility, WidgetsReadWithTheirRolesValuesAndPress) {
  const QPointF origin = clientOrigin(app->windowId());
  const ax::Element appEl = appElementOf(app->pid());
  ASSERT_FALSE(appEl.isNull());

  struct Case {
    QPointF at;
    const char* role;
    const char* title;
  };
  const Case cases[] = {
      {{120, 155}, "AXTextField", ""},
      {{300, 155}, "AXStaticText", "Hello label"},
      {{60, 215}, "AXCheckBox", "Check me"},
  };
  for (const Case& c : cases) {
    const ax::Element el = ax::elementAtPosition(appEl, origin + c.at);
    ASSERT_FALSE(el.isNull()) << c.role;
    EXPECT_EQ(text(ax::attribute(el, ax::kRole)), c.role);
    EXPECT_EQ(text(ax::attribute(el, ax::kTitle)), c.title) << c.role;
  }
  const ax::Element label = ax::elementAtPosition(appEl, origin + QPointF(300, 155));
  EXPECT_EQ(text(ax::attribute(label, ax::kValue)), "Hello label");
  const ax::Element check = ax::elementAtPosition(appEl, origin + QPointF(60, 215));
  EXPECT_EQ(std::get<double>(ax::attribute(check, ax::kValue)), 0.0);
  EXPECT_TRUE(ax::isAbsent(ax::attribute(check, ax::kURL)));
  EXPECT_TRUE(ax::elementAtPosition(appEl, QPointF(5, 5)).isNull()) << "nothing of the app there";

  const ax::Element button = ax::elementAtPosition(appEl, origin + QPointF(260, 50));
  EXPECT_TRUE(ax::Accessibility::shared().performAction(button, ax::kPressAction));
  EXPECT_TRUE(app->waitFor("clicked"));
  EXPECT_FALSE(ax::Accessibility::shared().performAction(label, ax::kPressAction));
}

// An application's element is found again the same while it runs, and not
// at all once it has left the bus.
TEST_F(X11Accessibility, AnApplicationIsFoundAgainWhileItRunsAndNotAfterItEnded) {
  auto other = std::make_unique<TestApp>(*session);
  ASSERT_TRUE(other->ready());
  const auto pid = static_cast<std::int32_t>(other->pid());
  const ax::Element first = appElementOf(pid);
  ASSERT_FALSE(first.isNull());
  const ax::Element again = ax::applicationElement(pid);
  ASSERT_FALSE(again.isNull());
  const ax::Value windows = ax::attribute(again, ax::kWindows);
  ASSERT_TRUE(std::holds_alternative<ax::Elements>(windows));
  EXPECT_FALSE(std::get<ax::Elements>(windows).empty());
  other.reset();
  EXPECT_TRUE(waitUntil([&] { return ax::applicationElement(pid).isNull(); }))
      << "an application that ended is still handed out";
  EXPECT_FALSE(ax::applicationElement(static_cast<std::int32_t>(app->pid())).isNull()) << "the one still running";
}

TEST_F(X11Accessibility, ALongChildListKeepsWhatWasReadWithinTheTimeOut) {
  const QPointF origin = clientOrigin(app->windowId());
  app->send("crowd 4000");
  ASSERT_TRUE(app->waitFor("crowded", kStartTimeout));
  const ax::Element appEl = appElementOf(app->pid());
  ASSERT_FALSE(appEl.isNull());
  ax::Accessibility::shared().setMessagingTimeout(appEl, ax::kDefaultMessagingTimeout);
  const ax::Element item = ax::elementAtPosition(appEl, origin + QPointF(400, 205));
  ASSERT_FALSE(item.isNull());
  const ax::Value parent = ax::attribute(item, ax::kParent);
  ASSERT_TRUE(std::holds_alternative<ax::Element>(parent));

  // Each child is one message: thousands outlast the time-out, and the
  // first of them, which callers walk, still come back.
  const ax::Value children = ax::attribute(std::get<ax::Element>(parent), ax::kChildren);
  ASSERT_TRUE(std::holds_alternative<ax::Elements>(children));
  const auto& list = std::get<ax::Elements>(children);
  ASSERT_FALSE(list.empty());
  EXPECT_LE(list.size(), 4000u);
  EXPECT_EQ(text(ax::attribute(list.front(), ax::kTitle)), "item 0");
}

TEST_F(X11Accessibility, ObserverHearsNameChangesNewWindowsAndFocus) {
  const ax::Element appEl = appElementOf(app->pid());
  ASSERT_FALSE(appEl.isNull());

  std::mutex mutex;
  std::vector<std::pair<QString, QString>> heard;  // notification, title
  auto observer = ax::Accessibility::shared().makeObserver(
      static_cast<std::int32_t>(app->pid()), [&](const ax::Element& e, const QString& name) {
        const QString title = text(ax::attribute(e, ax::kTitle));  // callbacks may read elements
        std::lock_guard lock(mutex);
        heard.emplace_back(name, title);
      });
  ASSERT_TRUE(observer);
  for (const char* n : {ax::kTitleChanged, ax::kWindowCreated, ax::kFocusedWindowChanged}) {
    ASSERT_TRUE(observer->add(appEl, n)) << n;
  }
  EXPECT_FALSE(observer->add(appEl, "AXNoSuchNotification"));
  auto heardIt = [&](const char* name, const QString& title) {
    std::lock_guard lock(mutex);
    return std::find(heard.begin(), heard.end(), std::make_pair(QString(name), title)) != heard.end();
  };

  // The toolkit learns of a new listener a little later: the label changes
  // until its change is heard, and from then on every event is sent.
  int round = 0;
  QString lastLabel;
  EXPECT_TRUE(waitUntil([&] {
    if (round > 0 && heardIt(ax::kTitleChanged, lastLabel)) return true;
    lastLabel = QStringLiteral("Renamed label %1").arg(++round);
    app->send("label " + lastLabel.toUtf8());
    waitUntil([] { return false; }, 100ms);
    return heardIt(ax::kTitleChanged, lastLabel);
  }));
  app->send("dialog");
  EXPECT_TRUE(waitUntil([&] { return heardIt(ax::kWindowCreated, "Test Dialog"); }));
  EXPECT_TRUE(waitUntil([&] { return heardIt(ax::kFocusedWindowChanged, "Test Dialog"); }));
  observer.reset();  // no callback after this
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](const auto& h) { return h.first == ax::kWindowCreated; }), 1)
        << "a new window is reported once";
  }

  // With the last observer gone the service stops listening; a new one starts again.
  std::vector<QString> titles;
  auto again = ax::Accessibility::shared().makeObserver(
      static_cast<std::int32_t>(app->pid()), [&](const ax::Element& e, const QString&) {
        const QString title = text(ax::attribute(e, ax::kTitle));
        std::lock_guard lock(mutex);
        titles.push_back(title);
      });
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->add(appEl, ax::kTitleChanged));
  EXPECT_TRUE(waitUntil([&] {
    lastLabel = QStringLiteral("Renamed label %1").arg(++round);
    app->send("label " + lastLabel.toUtf8());
    waitUntil([] { return false; }, 100ms);
    std::lock_guard lock(mutex);
    return std::find(titles.begin(), titles.end(), lastLabel) != titles.end();
  }));
}

TEST_F(X11Input, PostedKeysAndClicksReachTheFocusedApplication) {
  const QPointF origin = clientOrigin(app->windowId());
  ASSERT_TRUE(Apps::shared().activate(static_cast<std::int32_t>(app->pid())));
  ASSERT_TRUE(waitUntil([&] {
    auto front = Apps::shared().frontmost();
    return front && front->pid == app->pid();
  }));
  EXPECT_EQ(Apps::shared().frontmostPid(), static_cast<std::int32_t>(app->pid())) << "the front one's pid alone";

  InputEvent down;
  down.type = EventType::keyDown;
  down.keyCode = key::kA;
  InputEvent up = down;
  up.type = EventType::keyUp;
  ASSERT_TRUE(Input::shared().post(down));
  ASSERT_TRUE(Input::shared().post(up));
  EXPECT_TRUE(app->waitFor("key A"));
  down.flags = flag::kShift;
  down.keyCode = up.keyCode = key::kB;
  ASSERT_TRUE(Input::shared().post(down));
  ASSERT_TRUE(Input::shared().post(up));
  EXPECT_TRUE(app->waitFor("key Shift+B"));
  EXPECT_TRUE(waitUntil([] { return (Input::shared().modifierFlags() & flag::kShift) == 0; }))
      << "the posted Shift was let go";

  InputEvent click;
  click.type = EventType::leftMouseDown;
  click.location = origin + QPointF(260, 50);
  ASSERT_TRUE(Input::shared().post(click));
  click.type = EventType::leftMouseUp;
  ASSERT_TRUE(Input::shared().post(click));
  EXPECT_TRUE(app->waitFor("clicked"));
  EXPECT_EQ(Windows::shared().pointer(), origin + QPointF(260, 50));
}

TEST_F(X11Input, TapHoldsBackOnlyTheChordsItClaims) {
  ASSERT_TRUE(Apps::shared().activate(static_cast<std::int32_t>(app->pid())));
  // xdotool types into whatever has the focus, so wait until the window
  // manager has handed it over.
  ASSERT_TRUE(waitUntil([&] {
    auto front = Apps::shared().frontmost();
    return front && front->pid == app->pid();
  }));

  TapVerdict answer = TapVerdict::swallow;
  std::vector<InputEvent> tapped;
  auto tap = Input::shared().createTap(maskBit(EventType::keyDown), [&](const InputEvent& e) {
    tapped.push_back(e);
    return answer;
  });
  ASSERT_TRUE(tap);
  tap->claimKeys({{key::kF9, flag::kOption}});

  ASSERT_TRUE(runTool("xdotool", {"key", "alt+F9"}));
  ASSERT_TRUE(runTool("xdotool", {"key", "c"}));
  ASSERT_TRUE(app->waitFor("key C"));
  for (const QByteArray& line : app->lines()) EXPECT_NE(line, "key Alt+F9") << "a swallowed chord reached the app";
  auto f9 = std::find_if(tapped.begin(), tapped.end(), [](const InputEvent& e) { return e.keyCode == key::kF9; });
  ASSERT_NE(f9, tapped.end());
  EXPECT_TRUE(f9->flags & flag::kOption);
  EXPECT_FALSE(f9->isRepeat);
  EXPECT_TRUE(waitUntil([&] {
    return std::any_of(tapped.begin(), tapped.end(), [](const InputEvent& e) { return e.keyCode == key::kC; });
  })) << "unclaimed keys are seen too";

  answer = TapVerdict::pass;
  ASSERT_TRUE(runTool("xdotool", {"key", "alt+F9"}));
  EXPECT_TRUE(app->waitFor("key Alt+F9")) << "a passed chord is replayed to the app";

  tap.reset();  // the grab goes with the tap
  ASSERT_TRUE(runTool("xdotool", {"key", "alt+F9"}));
  ASSERT_TRUE(runTool("xdotool", {"key", "d"}));
  ASSERT_TRUE(app->waitFor("key D"));
  EXPECT_EQ(std::count(app->lines().begin(), app->lines().end(), QByteArray("key Alt+F9")), 2);
}

// While a panel of ours holds the keyboard the server hands our passive
// grabs nothing, so a claimed chord comes only as raw key events, which say
// nothing of the modifiers: those count as held from their own raw presses.
// On a busy machine a person's whole chord (or a tool's, pressed and let go
// a few milliseconds apart) can be over before the input thread has read its
// first key; the key still comes with the modifiers that were down as it was
// pressed, whatever the keyboard holds by the time it is read.
TEST_F(X11Input, WhileOurPanelHoldsTheKeyboardAChordOverBeforeItIsReadKeepsItsModifiers) {
  const linux_x11::XTestCalls* xtest = linux_x11::xtestLibrary();
  ASSERT_TRUE(xtest) << "no XTEST library";
  struct Case {
    const char* chord;
    xcb_keysym_t modifier;
    std::uint64_t flag;
    xcb_keysym_t key;
    std::uint16_t keyCode;
  };
  const Case cases[] = {
      {"Super+F10", 0xffeb, flag::kCommand, 0xffc7, key::kF10},
      {"Control+Escape", 0xffe3, flag::kControl, 0xff1b, key::kEscape},
      {"Alt+F9", 0xffe9, flag::kOption, 0xffc6, key::kF9},
  };
  std::vector<InputEvent> tapped;
  auto tap = Input::shared().createTap(maskBit(EventType::keyDown), [&](const InputEvent& e) {
    tapped.push_back(e);
    return TapVerdict::swallow;
  });
  ASSERT_TRUE(tap);
  std::vector<KeyChord> claims;
  for (const Case& c : cases) claims.push_back({c.keyCode, c.flag});
  tap->claimKeys(claims);

  // The panel's grab, as the pointing overlay holds the keyboard: another
  // connection of this program's. It goes with the test, however it ends.
  struct PanelGrab {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool held = false;
    PanelGrab() {
      if (xcb_connection_has_error(c)) return;
      auto* grab = xcb_grab_keyboard_reply(c, xcb_grab_keyboard(c, 1, rootOf(c), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                                                XCB_GRAB_MODE_ASYNC),
                                           nullptr);
      held = grab && grab->status == XCB_GRAB_STATUS_SUCCESS;
      std::free(grab);
      linux_x11::setKeyboardHeldByUs(held);
    }
    ~PanelGrab() {
      linux_x11::setKeyboardHeldByUs(false);
      xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the grab is gone
      xcb_disconnect(c);
    }
    static xcb_window_t rootOf(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }
  };
  const PanelGrab grab;
  ASSERT_TRUE(grab.held);
  xcb_connection_t* panel = grab.c;
  const xcb_window_t root = PanelGrab::rootOf(panel);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.chord);
    const xcb_keycode_t modifier = keycodeOf(panel, c.modifier), keyX = keycodeOf(panel, c.key);
    ASSERT_NE(modifier, 0);
    ASSERT_NE(keyX, 0);
    tapped.clear();
    // The whole chord in one go: the server has carried it all out before
    // the input thread reads the modifier's press.
    xtest->xcb_test_fake_input(panel, XCB_KEY_PRESS, modifier, XCB_CURRENT_TIME, root, 0, 0, XCB_NONE);
    xtest->xcb_test_fake_input(panel, XCB_KEY_PRESS, keyX, XCB_CURRENT_TIME, root, 0, 0, XCB_NONE);
    xtest->xcb_test_fake_input(panel, XCB_KEY_RELEASE, keyX, XCB_CURRENT_TIME, root, 0, 0, XCB_NONE);
    xtest->xcb_test_fake_input(panel, XCB_KEY_RELEASE, modifier, XCB_CURRENT_TIME, root, 0, 0, XCB_NONE);
    xcb_flush(panel);
    const auto isKey = [&](const InputEvent& e) { return e.keyCode == c.keyCode; };
    ASSERT_TRUE(waitUntil([&] { return std::any_of(tapped.begin(), tapped.end(), isKey); })) << "the key never came";
    const InputEvent& press = *std::find_if(tapped.begin(), tapped.end(), isKey);
    EXPECT_EQ(press.flags & flag::kShortcutMask, c.flag) << "the key came without the modifier held as it was pressed";
    EXPECT_FALSE(press.isRepeat);
    // Afterwards the modifier counts as let go.
    EXPECT_TRUE(waitUntil([&] { return (Input::shared().modifierFlags() & c.flag) == 0; }));
  }
}

TEST_F(X11Input, HeldBackControlClickIsReplayedWithItsMarker) {
  const QPointF button = clientOrigin(app->windowId()) + QPointF(260, 50);
  constexpr std::int64_t kMarker = 0x4f535452;

  std::vector<InputEvent> tapped;
  auto tap = Input::shared().createTap(
      maskBit(EventType::leftMouseDown) | maskBit(EventType::leftMouseUp) | maskBit(EventType::leftMouseDragged),
      [&](const InputEvent& e) {
        tapped.push_back(e);
        return e.userData == kMarker ? TapVerdict::pass : TapVerdict::swallow;
      });
  tap->claimLeftClicks({flag::kControl});

  ASSERT_TRUE(runTool("xdotool", {"mousemove", QString::number(button.x()), QString::number(button.y())}));
  ASSERT_TRUE(runTool("xdotool", {"keydown", "Control_L", "click", "1", "keyup", "Control_L"}));
  ASSERT_TRUE(waitUntil([&] {
    return std::any_of(tapped.begin(), tapped.end(), [](const InputEvent& e) { return e.type == EventType::leftMouseUp; });
  }));
  EXPECT_EQ(tapped.front().type, EventType::leftMouseDown);
  EXPECT_TRUE(tapped.front().flags & flag::kControl);
  EXPECT_EQ(tapped.front().location, button);

  InputEvent replay;
  replay.type = EventType::leftMouseDown;
  replay.location = button;
  replay.flags = flag::kControl;
  replay.userData = kMarker;
  ASSERT_TRUE(Input::shared().post(replay));
  replay.type = EventType::leftMouseUp;
  ASSERT_TRUE(Input::shared().post(replay));
  EXPECT_TRUE(app->waitFor("clicked"));
  EXPECT_EQ(std::count(app->lines().begin(), app->lines().end(), QByteArray("clicked")), 1) << "held back once, replayed once";
  EXPECT_TRUE(std::any_of(tapped.begin(), tapped.end(), [&](const InputEvent& e) {
    return e.type == EventType::leftMouseDown && e.userData == kMarker;
  }));
}

// A Control-click that may begin a drag of ours is decided where the input
// arrives: it reaches the application while this program's main thread runs
// nothing, and a Control-drag never reaches it.
TEST_F(X11Input, AClickHeldForADragNeverWaitsForTheMainThreadAndADragNeverReachesTheApp) {
  const QPointF origin = clientOrigin(app->windowId());
  const QPointF button = origin + QPointF(260, 50);  // "Press Me", 120 by 40
  constexpr std::int64_t kMarker = 0x4f535452;
  std::vector<InputEvent> tapped;
  auto tap = Input::shared().createTap(
      maskBit(EventType::leftMouseDown) | maskBit(EventType::leftMouseUp) | maskBit(EventType::leftMouseDragged),
      [&](const InputEvent& e) {
        tapped.push_back(e);
        return TapVerdict::swallow;  // no say: a held click is not the callback's to decide
      });
  ASSERT_TRUE(tap);
  tap->claimLeftDrags({{flag::kControl}, 6, kMarker});
  auto seen = [&](EventType type, std::int64_t userData) {
    return std::count_if(tapped.begin(), tapped.end(), [&](const InputEvent& e) {
      return e.type == type && e.userData == userData;
    });
  };

  // From the click to the application's answer this thread runs nothing
  // queued: it waits for the tool, then for the application, blocked.
  ASSERT_TRUE(runTool("xdotool", {"mousemove", QString::number(button.x()), QString::number(button.y())}));
  QProcess click;
  click.start("xdotool", {"keydown", "Control_L", "click", "1", "keyup", "Control_L"});
  ASSERT_TRUE(click.waitForFinished(int(std::chrono::milliseconds(kStartTimeout).count())));
  EXPECT_TRUE(app->waitForBlocked("clicked")) << "the click waited for the main thread";
  EXPECT_TRUE(tapped.empty());
  // Afterwards the tap hears of the held press and its release, then of the replayed release.
  ASSERT_TRUE(waitUntil([&] { return seen(EventType::leftMouseUp, kMarker) == 1; }));
  ASSERT_FALSE(tapped.empty());
  EXPECT_EQ(tapped.front().type, EventType::leftMouseDown);
  EXPECT_EQ(tapped.front().userData, 0);
  EXPECT_TRUE(tapped.front().flags & flag::kControl);
  EXPECT_EQ(tapped.front().location, button);
  EXPECT_EQ(seen(EventType::leftMouseUp, 0), 1);
  EXPECT_EQ(seen(EventType::leftMouseDown, kMarker), 0) << "the replayed press went straight to the application";

  // A Control-drag across the button: pressed and released on it, the
  // application would count a click, had it seen the drag.
  tapped.clear();
  const QPointF from = origin + QPointF(215, 50), to = origin + QPointF(305, 50);
  ASSERT_TRUE(runTool("xdotool", {"mousemove", QString::number(from.x()), QString::number(from.y()), "keydown",
                                  "Control_L", "mousedown", "1", "mousemove", QString::number(to.x()),
                                  QString::number(to.y()), "mouseup", "1", "keyup", "Control_L"}));
  ASSERT_TRUE(waitUntil([&] { return seen(EventType::leftMouseUp, 0) == 1; })) << "the drag's release";
  ASSERT_GE(tapped.size(), 3u);
  EXPECT_EQ(tapped.front().location, from);
  EXPECT_EQ(tapped[1].type, EventType::leftMouseDragged) << "the move that made it a drag";
  EXPECT_EQ(tapped.back().location, to);
  EXPECT_EQ(seen(EventType::leftMouseDown, kMarker), 0) << "a drag is never replayed";

  // A plain click afterwards is the application's second click, not its
  // third; the key typed after it comes once everything before it came.
  ASSERT_TRUE(Apps::shared().activate(static_cast<std::int32_t>(app->pid())));
  ASSERT_TRUE(waitUntil([&] {
    auto front = Apps::shared().frontmost();
    return front && front->pid == app->pid();
  }));
  ASSERT_TRUE(runTool("xdotool", {"mousemove", QString::number(button.x()), QString::number(button.y()), "click", "1",
                                  "key", "c"}));
  ASSERT_TRUE(app->waitFor("key C"));
  EXPECT_EQ(std::count(app->lines().begin(), app->lines().end(), QByteArray("clicked")), 2);
}

// An event heard before a tap was made is not the tap's, even when it still
// waited in the main thread's queue as the tap was made (the click before a
// kesp's overlay opened, or the last test's posted click).
TEST_F(X11Input, ATapMadeAfterAnEventWasHeardDoesNotHearIt) {
  const QPointF button = clientOrigin(app->windowId()) + QPointF(260, 50);
  InputEvent click;
  click.type = EventType::leftMouseDown;
  click.location = button;
  ASSERT_TRUE(Input::shared().post(click));
  click.type = EventType::leftMouseUp;
  ASSERT_TRUE(Input::shared().post(click));
  // The click is heard and done while this thread runs nothing queued: the
  // application saw it, and the backend heard a Shift press and release
  // posted after it (the input arrives in order).
  ASSERT_TRUE(app->waitForBlocked("clicked"));
  const auto heardBlocked = [](const std::function<bool()>& done) {
    const QDeadlineTimer deadline(kEventTimeout);
    while (!done() && !deadline.hasExpired()) std::this_thread::yield();
    return done();
  };
  InputEvent shift;
  shift.type = EventType::flagsChanged;
  shift.keyCode = key::kShift;
  shift.flags = flag::kShift;
  ASSERT_TRUE(Input::shared().post(shift));
  ASSERT_TRUE(heardBlocked([] { return (Input::shared().modifierFlags() & flag::kShift) != 0; }));
  shift.flags = 0;
  ASSERT_TRUE(Input::shared().post(shift));
  ASSERT_TRUE(heardBlocked([] { return (Input::shared().modifierFlags() & flag::kShift) == 0; }));
  std::vector<InputEvent> tapped;
  auto tap = Input::shared().createTap(maskBit(EventType::leftMouseDown) | maskBit(EventType::leftMouseUp),
                                       [&](const InputEvent& e) {
                                         tapped.push_back(e);
                                         return TapVerdict::pass;
                                       });
  ASSERT_TRUE(tap);
  click.location = button + QPointF(10, 0);
  click.type = EventType::leftMouseDown;
  ASSERT_TRUE(Input::shared().post(click));
  click.type = EventType::leftMouseUp;
  ASSERT_TRUE(Input::shared().post(click));
  ASSERT_TRUE(waitUntil([&] { return tapped.size() >= 2; }));
  EXPECT_EQ(tapped.front().location, button + QPointF(10, 0)) << "the tap heard the click made before it";
  EXPECT_EQ(tapped.size(), 2u);
}

TEST_F(X11Input, HotKeysFireAndATakenChordCannotBeRegistered) {
  std::vector<std::uint32_t> fired;
  Input::shared().setHotKeyHandler([&](std::uint32_t id) { fired.push_back(id); });
  const auto ref = Input::shared().registerHotKey(key::kF8, hotkeymod::kOption, 7);
  ASSERT_TRUE(ref);
  ASSERT_TRUE(runTool("xdotool", {"key", "alt+F8"}));
  EXPECT_TRUE(waitUntil([&] { return fired == std::vector<std::uint32_t>{7}; }));
  EXPECT_FALSE(Input::shared().registerHotKey(key::kF8, hotkeymod::kOption, 8)) << "registered twice";
  Input::shared().unregisterHotKey(*ref);

  // Another program holds Control-F7.
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  auto* mapping = xcb_get_keyboard_mapping_reply(
      other, xcb_get_keyboard_mapping(other, xcb_get_setup(other)->min_keycode,
                                      xcb_get_setup(other)->max_keycode - xcb_get_setup(other)->min_keycode + 1),
      nullptr);
  ASSERT_TRUE(mapping);
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
  xcb_keycode_t f7 = 0;
  for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(mapping); i += mapping->keysyms_per_keycode) {
    if (syms[i] == 0xffc4) f7 = static_cast<xcb_keycode_t>(xcb_get_setup(other)->min_keycode + i / mapping->keysyms_per_keycode);
  }
  std::free(mapping);
  ASSERT_NE(f7, 0);
  xcb_grab_key(other, 1, root, XCB_MOD_MASK_CONTROL, f7, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));  // the grab is in place
  EXPECT_FALSE(Input::shared().registerHotKey(key::kF7, hotkeymod::kControl, 9));
  xcb_disconnect(other);
}

// Pinch gestures come with XInput 2.4; the subscription is made only where
// the server took the root window's gesture selection.
TEST_F(X11Input, PinchSubscriptionIsMadeWhereTheServerOffersGestures) {
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  auto* version =
      xcb_input_xi_query_version_reply(other, xcb_input_xi_query_version(other, 2, 4), nullptr);
  ASSERT_TRUE(version);
  const int major = version->major_version, minor = version->minor_version;
  std::free(version);
  xcb_disconnect(other);
  Subscription pinches = Input::shared().subscribePinches([](const PinchStep&) {});
  if (major == 2 && minor < 4) {
    EXPECT_FALSE(pinches.active());
    GTEST_SKIP() << "this X server speaks XInput " << major << "." << minor << ": pinch gestures need 2.4";
  }
  EXPECT_TRUE(pinches.active());
  // A second subscriber shares the selection already made.
  Subscription more = Input::shared().subscribePinches([](const PinchStep&) {});
  EXPECT_TRUE(more.active());
}

TEST_F(X11Accessibility, AStoppedApplicationReadsAsAbsentAndTheServiceRecovers) {
  const QPointF origin = clientOrigin(app->windowId());
  const ax::Element appEl = appElementOf(app->pid());
  ASSERT_FALSE(appEl.isNull());
  ax::Accessibility::shared().setMessagingTimeout(appEl, ax::kDefaultMessagingTimeout);
  const ax::Element button = ax::elementAtPosition(appEl, origin + QPointF(260, 50));
  ASSERT_FALSE(button.isNull());

  // The application stops answering: every call gives up after its time-out.
  ASSERT_EQ(::kill(static_cast<pid_t>(app->pid()), SIGSTOP), 0);
  EXPECT_TRUE(ax::isAbsent(ax::attribute(button, ax::kTitle)));
  EXPECT_TRUE(ax::isAbsent(ax::attribute(button, ax::kRole)));
  EXPECT_TRUE(ax::elementAtPosition(appEl, origin + QPointF(260, 50)).isNull());
  EXPECT_FALSE(ax::Accessibility::shared().performAction(button, ax::kPressAction));
  ASSERT_EQ(::kill(static_cast<pid_t>(app->pid()), SIGCONT), 0);

  // Once it answers again, so does the service.
  EXPECT_TRUE(waitUntil([&] { return text(ax::attribute(button, ax::kTitle)) == "Press Me"; }));
}

TEST_F(X11Accessibility, CallsGivenUpOnAHungApplicationDoNotHoldUpOthers) {
  TestApp hung(*session);
  TestApp healthy(*session);
  ASSERT_TRUE(hung.ready() && healthy.ready());
  const ax::Element hungApp = appElementOf(hung.pid());
  const ax::Element healthyApp = appElementOf(healthy.pid());
  ASSERT_FALSE(hungApp.isNull() || healthyApp.isNull());
  ax::Accessibility::shared().setMessagingTimeout(hungApp, ax::kDefaultMessagingTimeout);
  const ax::Element hungButton = ax::elementAtPosition(hungApp, clientOrigin(hung.windowId()) + QPointF(260, 50));
  const ax::Element healthyButton =
      ax::elementAtPosition(healthyApp, clientOrigin(healthy.windowId()) + QPointF(260, 50));
  ASSERT_FALSE(hungButton.isNull() || healthyButton.isNull());

  // Many callers at once give up on an application that stopped answering.
  ASSERT_EQ(::kill(static_cast<pid_t>(hung.pid()), SIGSTOP), 0);
  std::vector<std::thread> callers;
  for (int i = 0; i < 16; ++i) callers.emplace_back([&] { EXPECT_TRUE(ax::isAbsent(ax::attribute(hungButton, ax::kTitle))); });
  for (std::thread& t : callers) t.join();
  // What they asked is nobody's question any more: another application's
  // answer comes within its own time-out, not after all of theirs.
  EXPECT_EQ(text(ax::attribute(healthyButton, ax::kTitle)), "Press Me");
  ASSERT_EQ(::kill(static_cast<pid_t>(hung.pid()), SIGCONT), 0);
}

TEST_F(X11Desktop, RunningApplicationsActivationAndHiding) {
  const auto pid = static_cast<std::int32_t>(app->pid());

  const auto found = Apps::shared().application(pid);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, pid);
  EXPECT_TRUE(found->regular);
  EXPECT_FALSE(found->name.isEmpty());
  EXPECT_EQ(found->bundleId, "ostrevin-testapp") << "no desktop entry: the window's class stands in";
  EXPECT_TRUE(found->executable.endsWith("/ostrevin-testapp")) << found->executable.toStdString();
  const auto all = Apps::shared().runningApplications();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const RunningApp& a) { return a.pid == pid; }));
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const RunningApp& a) { return a.pid == ::getpid(); }))
      << "this program is always a running application";
  EXPECT_FALSE(Apps::shared().application(0));

  ASSERT_TRUE(Apps::shared().hide(pid));
  EXPECT_TRUE(waitUntil([&] {
    auto w = Windows::shared().window(app->windowId());
    return w && !w->onScreen;
  }));
  EXPECT_FALSE(listed(app->windowId())) << "a hidden window is not on screen";
  ASSERT_TRUE(Apps::shared().activate(pid));
  EXPECT_TRUE(waitUntil([&] { return listed(app->windowId()).has_value(); }));
  auto inFront = [](std::int32_t p) {
    return waitUntil([&] {
      auto front = Apps::shared().frontmost();
      return front && front->pid == p;
    });
  };
  EXPECT_TRUE(inFront(pid));

  // Switching to another application and back is told each time. (Hiding
  // and showing one application need not be: the window manager may keep it
  // the active one throughout.)
  TestApp other(*session);
  ASSERT_TRUE(other.ready());
  const auto otherPid = static_cast<std::int32_t>(other.pid());
  ASSERT_TRUE(inFront(otherPid));
  std::vector<std::int32_t> activations;
  Subscription watch = Apps::shared().onActivate([&](const RunningApp& a) { activations.push_back(a.pid); });
  ASSERT_TRUE(Apps::shared().activate(pid));
  ASSERT_TRUE(inFront(pid));
  EXPECT_TRUE(waitUntil([&] { return !activations.empty() && activations.back() == pid; }));
  ASSERT_TRUE(Apps::shared().activate(otherPid));
  ASSERT_TRUE(inFront(otherPid));
  EXPECT_TRUE(waitUntil([&] { return activations.back() == otherPid; }));
  for (std::int32_t p : activations) EXPECT_TRUE(p == pid || p == otherPid) << p;
}

TEST_F(X11Accessibility, ABackgroundApplicationsWindowsReadAndHitTestFrontMostFirst) {
  const ax::Element appEl = appElementOf(app->pid());
  ASSERT_FALSE(appEl.isNull());
  app->send("dialog");
  auto windowTitles = [&] {
    QStringList titles;
    const ax::Value windows = ax::attribute(appEl, ax::kWindows);
    if (const auto* list = std::get_if<ax::Elements>(&windows)) {
      for (const ax::Element& w : *list) titles << text(ax::attribute(w, ax::kTitle));
    }
    return titles;
  };
  ASSERT_TRUE(waitUntil([&] { return windowTitles().size() == 2; })) << windowTitles().join(" | ").toStdString();

  // Another application comes to the front: ours keeps its front-most
  // window, the dialog above its main window, as the one it works in.
  TestApp other(*session);
  ASSERT_TRUE(other.ready());
  ASSERT_TRUE(waitUntil([&] {
    auto front = Apps::shared().frontmost();
    return front && front->pid == static_cast<std::int32_t>(other.pid());
  }));
  EXPECT_TRUE(waitUntil([&] {
    const ax::Value focused = ax::attribute(appEl, ax::kFocusedWindow);
    return std::holds_alternative<ax::Element>(focused) &&
           text(ax::attribute(std::get<ax::Element>(focused), ax::kTitle)) == "Test Dialog";
  }));
  EXPECT_EQ(windowTitles().join(" | ").toStdString(), "Test Dialog | Ostrevin Test Window");

  // A point of the dialog over the main window hits the dialog's button.
  const ax::Element dialog = std::get<ax::Element>(ax::attribute(appEl, ax::kFocusedWindow));
  ax::Element ok;
  const ax::Value children = ax::attribute(dialog, ax::kChildren);
  for (const ax::Element& c : std::get<ax::Elements>(children)) {
    if (text(ax::attribute(c, ax::kTitle)) == "OK") ok = c;
  }
  ASSERT_FALSE(ok.isNull());
  const QRectF okFrame(std::get<QPointF>(ax::attribute(ok, ax::kPosition)), std::get<QSizeF>(ax::attribute(ok, ax::kSize)));
  const ax::Element hit = ax::elementAtPosition(appEl, okFrame.center());
  EXPECT_EQ(text(ax::attribute(hit, ax::kTitle)), "OK");
  EXPECT_EQ(text(ax::attribute(hit, ax::kRole)), "AXButton");
}

TEST(X11DesktopWithoutWindowManager, ListsTopLevelWindowsAndTheFocusedApplication) {
  BareDesktop desk(QStringLiteral("1024x768x24"));
  auto& bare = desk.desktop;
  ASSERT_TRUE(bare);
  BareApp testApp(desk.display.name());
  ASSERT_NE(testApp.window, 0u) << "the test application showed no window";
  const quint32 id = testApp.window;
  const Child& app = testApp.child;

  std::optional<WindowInfo> w;
  for (const WindowInfo& x : bare->windowList()) {
    if (x.id == id) w = x;
  }
  ASSERT_TRUE(w);
  EXPECT_EQ(w->ownerPid, app.pid());
  EXPECT_EQ(w->layer, layer::kNormal);
  EXPECT_EQ(w->title, "Ostrevin Test Window");
  EXPECT_EQ(w->bounds, QRectF(100, 100, 480, 320)) << "no frame around it";
  EXPECT_EQ(bare->displays().front().frame, QRectF(0, 0, 1024, 768));
  const auto front = bare->frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, app.pid());
  EXPECT_FALSE(bare->hide(static_cast<std::int32_t>(app.pid()))) << "nothing could bring it back";
  bare.reset();
}

TEST(X11DesktopWithoutExtensions, ListsWindowsDisplaysAndShootsWithoutSharedMemoryOrRandR) {
  // A server without the shared-memory and screen-configuration extensions
  // (a remote or minimal one): asking for them must not cost the connection.
  BareDesktop desk(QStringLiteral("800x600x24"), {"-extension", "MIT-SHM", "-extension", "RANDR"});
  auto& bare = desk.desktop;
  ASSERT_TRUE(bare);
  BareApp testApp(desk.display.name());
  ASSERT_NE(testApp.window, 0u) << "the test application showed no window";
  const quint32 id = testApp.window;
  const Child& app = testApp.child;

  const auto displays = bare->displays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].frame, QRectF(0, 0, 800, 600));
  std::optional<WindowInfo> w;
  for (const WindowInfo& x : bare->windowList()) {
    if (x.id == id) w = x;
  }
  ASSERT_TRUE(w);
  EXPECT_EQ(w->ownerPid, app.pid());
  const Shot shot = bare->shootDisplay(displays[0].id, {}, QSize(800, 600));
  ASSERT_TRUE(shot.ok()) << (shot.error ? shot.error->details.toStdString() : "");
  EXPECT_EQ(shot.image.pixelColor(w->bounds->topLeft().toPoint() + QPoint(80, 60)), QColor(200, 30, 40));
  EXPECT_FALSE(bare->connection().broken());
  bare.reset();
}

// The shared memory a program's windows are drawn through is read by the X
// server once, all of it, asked by another client; a server that cannot list
// a client's segments, or has none to share, is passed over unharmed.
TEST(X11DesktopDesk, TheServerReadsEverySharedSegmentOfAProgramsWindowsAndAServerWithoutThemIsPassedOver) {
  struct Case {
    const char* name;
    QStringList args;
    bool reads;
  };
  const Case cases[] = {
      {"X-Resource and MIT-SHM", {}, true},
      {"no X-Resource", {"-extension", "X-Resource"}, false},
      {"no MIT-SHM", {"-extension", "MIT-SHM"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::VirtualDisplay display(QStringLiteral("800x600x24"), c.args);
    ASSERT_FALSE(display.name().isEmpty());
    BareApp app(display.name());
    ASSERT_NE(app.window, 0u) << "the test application showed no window";
    const auto x = linux_x11::XConnection::open(display.name().toLatin1().constData());
    ASSERT_TRUE(x);
    const std::size_t pages = linux_x11::readSharedSegmentsOf(x->get(), app.window);
    if (c.reads) {
      // At least the window's picture: 480 x 320 pixels of four bytes.
      EXPECT_GE(pages, std::size_t(480 * 320 * 4 / 4096));
      // Our own connection's window: a client without a segment.
      const xcb_window_t own = xcb_generate_id(x->get());
      xcb_create_window(x->get(), XCB_COPY_FROM_PARENT, own, x->root(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        XCB_COPY_FROM_PARENT, 0, nullptr);
      EXPECT_EQ(linux_x11::readSharedSegmentsOf(x->get(), own), 0u);
    } else {
      EXPECT_EQ(pages, 0u);
    }
    EXPECT_EQ(linux_x11::readSharedSegmentsOf(x->get(), XCB_NONE), 0u);
    EXPECT_FALSE(x->broken());
  }
}

// The screen written over with what it shows changes by not one pixel; where
// a compositing manager holds the screen, it is left to it.
TEST(X11DesktopDesk, TheScreenRewrittenInPlaceShowsTheSamePixelsAndACompositedOneIsLeftAlone) {
  testsupport::VirtualDisplay display(QStringLiteral("800x600x24"));
  ASSERT_FALSE(display.name().isEmpty());
  BareApp app(display.name());
  ASSERT_NE(app.window, 0u) << "the test application showed no window";
  const auto x = linux_x11::XConnection::open(display.name().toLatin1().constData());
  ASSERT_TRUE(x);
  xcb_connection_t* c = x->get();
  const auto screenBytes = [&] {
    linux_x11::Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), 0, 0, 800, 600, ~0u), nullptr));
    return image ? QByteArray(reinterpret_cast<const char*>(xcb_get_image_data(image.get())),
                              xcb_get_image_data_length(image.get()))
                 : QByteArray();
  };
  const QByteArray before = screenBytes();
  ASSERT_FALSE(before.isEmpty());
  EXPECT_TRUE(linux_x11::rewriteScreenInPlace(c, 0));
  EXPECT_EQ(screenBytes(), before);

  // A compositing manager's selection taken: the screen is its own.
  const xcb_window_t manager = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, manager, x->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_set_selection_owner(c, manager, x->atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
  EXPECT_FALSE(linux_x11::rewriteScreenInPlace(c, 0));
  EXPECT_FALSE(linux_x11::rewriteScreenInPlace(c, 7)) << "no such screen";
  EXPECT_FALSE(x->broken());
}

namespace {

// Sets the desktop's accessibility switch as a settings panel would, past our backend.
void setAccessibilitySwitch(bool on) {
  QDBusMessage set = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
  set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
  const QDBusMessage reply = QDBusConnection::sessionBus().call(set);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

// The bus launcher stopped for the scope: it answers nothing, as a bus that hangs.
class StoppedLauncher {
 public:
  StoppedLauncher() {
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.a11y.Bus"));
    if (pid.isValid() && pid.value() > 0 && ::kill(static_cast<pid_t>(pid.value()), SIGSTOP) == 0) pid_ = pid.value();
  }
  ~StoppedLauncher() {
    if (pid_) ::kill(static_cast<pid_t>(pid_), SIGCONT);
  }
  bool stopped() const { return pid_ != 0; }

 private:
  uint pid_ = 0;
};

}  // namespace

TEST(X11Permissions, TheAccessibilitySwitchIsKeptCurrentWithoutAskingTheBusAtEveryCall) {
  ASSERT_TRUE(desktop());
  Permissions& perms = Permissions::shared();
  ASSERT_TRUE(perms.granted(Permission::accessibility));
  int changes = 0;
  const Subscription sub = perms.onChange([&] { ++changes; });

  {
    // Known to be on, it is answered without the launcher.
    StoppedLauncher stopped;
    ASSERT_TRUE(stopped.stopped());
    EXPECT_TRUE(perms.granted(Permission::accessibility));
  }

  // Switched off elsewhere: the change reaches us and "off" is what we read.
  // A report that does not carry the new value is followed by a second one
  // once the value has been read.
  setAccessibilitySwitch(false);
  EXPECT_TRUE(waitUntil([&] { return changes > 0 && !perms.granted(Permission::accessibility); }));
  {
    // "Off" is answered from what was last heard too: a hung launcher holds
    // no tap up, however often it is asked (each direct question would wait
    // a whole status time-out).
    StoppedLauncher stopped;
    ASSERT_TRUE(stopped.stopped());
    QElapsedTimer asking;
    asking.start();
    for (int tap = 0; tap < 10; ++tap) EXPECT_FALSE(perms.granted(Permission::accessibility));
    EXPECT_LT(asking.elapsed(), 2500) << "the main thread waited for the launcher (10 questions of 500 ms each)";
  }

  // Switched on again elsewhere, then by us: "on" each time.
  changes = 0;
  setAccessibilitySwitch(true);
  EXPECT_TRUE(waitUntil([&] { return changes > 0 && perms.granted(Permission::accessibility); }));
  setAccessibilitySwitch(false);
  EXPECT_TRUE(waitUntil([&] { return !perms.granted(Permission::accessibility); }));
  EXPECT_TRUE(perms.request(Permission::accessibility));
  EXPECT_TRUE(perms.granted(Permission::accessibility));
}

namespace {

bool xrandrOn(const QString& display, const QStringList& args) {
  return testx11::toolOutput(display, QStringLiteral("xrandr"), args).has_value();
}

}  // namespace

TEST(X11DesktopDesk, TheDisplayListIsReadOnceAndFollowsMonitorsSetWhileRunning) {
  BareDesktop desk(QStringLiteral("1600x600x24"));
  auto& bare = desk.desktop;
  ASSERT_TRUE(bare);
  const QString display = desk.display.name();
  ASSERT_EQ(bare->displays().size(), 1u);
  // Read again with nothing changed, the list costs the server no request:
  // the numbers of two requests around it follow each other.
  xcb_connection_t* c = bare->connection().get();
  const unsigned before = roundTripNumber(c);
  EXPECT_EQ(bare->displays().front().frame, QRectF(0, 0, 1600, 600));
  EXPECT_EQ(roundTripNumber(c), before + 1) << "the display list was read from the server again";

  // Split into two monitors, then back to one: each change is seen.
  ASSERT_TRUE(xrandrOn(display, {"--setmonitor", "left", "800/200x600/150+0+0", "screen"}));
  ASSERT_TRUE(xrandrOn(display, {"--setmonitor", "right", "800/200x600/150+800+0", "none"}));
  EXPECT_TRUE(waitUntil([&] { return bare->displays().size() == 2u; })) << "the new monitors were never seen";
  const auto two = bare->displays();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].frame, QRectF(0, 0, 800, 600));
  EXPECT_EQ(two[1].frame, QRectF(800, 0, 800, 600));
  ASSERT_TRUE(xrandrOn(display, {"--delmonitor", "right"}));
  EXPECT_TRUE(waitUntil([&] { return bare->displays().size() == 1u; })) << "the removed monitor stayed";
  bare.reset();
}

// A compositing manager is followed as it comes and goes, however it goes,
// and asking whether one runs costs the server no request.
TEST(X11DesktopDesk, ACompositingManagerIsFollowedAsItComesAndGoesWithoutAQuestionPerCall) {
  BareDesktop desk(QStringLiteral("640x480x24"));
  auto& bare = desk.desktop;
  ASSERT_TRUE(bare);
  const QByteArray display = desk.display.name().toLatin1();
  xcb_connection_t* c = bare->connection().get();
  const unsigned before = roundTripNumber(c);
  EXPECT_FALSE(bare->compositorOwnsScreen());
  EXPECT_EQ(roundTripNumber(c), before + 1) << "the server was asked";

  struct Manager {
    std::shared_ptr<linux_x11::XConnection> x;
    xcb_window_t window = 0;
  };
  const auto start = [&] {
    Manager m{linux_x11::XConnection::open(display.constData())};
    if (!m.x) return m;
    m.window = xcb_generate_id(m.x->get());
    xcb_create_window(m.x->get(), XCB_COPY_FROM_PARENT, m.window, m.x->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(m.x->get(), m.window, m.x->atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    xcb_flush(m.x->get());
    return m;
  };
  struct Case {
    const char* how;
    std::function<void(Manager&)> end;
  };
  const Case cases[] = {
      {"its connection closes", [](Manager& m) { m.x.reset(); }},
      {"its window goes",
       [](Manager& m) {
         xcb_destroy_window(m.x->get(), m.window);
         xcb_flush(m.x->get());
       }},
      {"it lets the selection go",
       [](Manager& m) {
         xcb_set_selection_owner(m.x->get(), XCB_NONE, m.x->atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
         xcb_flush(m.x->get());
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.how);
    Manager m = start();
    ASSERT_TRUE(m.x);
    EXPECT_TRUE(waitUntil([&] { return bare->compositorOwnsScreen(); })) << "the manager's start was not seen";
    EXPECT_FALSE(bare->windowShotIsDisplayPart());
    k.end(m);
    EXPECT_TRUE(waitUntil([&] { return !bare->compositorOwnsScreen(); })) << "the manager's end was not seen";
    EXPECT_TRUE(bare->windowShotIsDisplayPart());
  }
  bare.reset();
}

TEST(X11DesktopDesk, PicturesKeepTheirPixelsWhileHeldAndOutliveTheDesktop) {
  BareDesktop desk(QStringLiteral("640x480x24"), {"-br"});
  auto& bare = desk.desktop;
  ASSERT_TRUE(bare);
  const QColor black(0, 0, 0);
  // More pictures held at once than free segments are kept, of several
  // sizes, one partly off the screen: each is whole and opaque, and none is
  // written over by the next.
  std::vector<QImage> held;
  for (const QRectF& r : {QRectF(0, 0, 640, 480), QRectF(10, 10, 100, 50), QRectF(0, 0, 640, 480),
                          QRectF(600, 400, 100, 100), QRectF(0, 0, 640, 480), QRectF(5, 5, 20, 20)}) {
    const Shot shot = bare->shootRect(r);
    ASSERT_TRUE(shot.ok()) << (shot.error ? shot.error->details.toStdString() : "");
    ASSERT_EQ(shot.image.size(), r.size().toSize());
    held.push_back(shot.image);
  }
  for (std::size_t i = 0; i + 1 < held.size(); ++i) {
    for (std::size_t j = i + 1; j < held.size(); ++j) EXPECT_NE(held[i].constBits(), held[j].constBits());
  }
  held.erase(held.begin() + 1, held.begin() + 3);
  const Shot again = bare->shootRect(QRectF(0, 0, 640, 480));
  ASSERT_TRUE(again.ok());
  held.push_back(again.image);
  bare.reset();
  for (const QImage& picture : held) {
    EXPECT_EQ(picture.format(), QImage::Format_RGB32);
    EXPECT_EQ(picture.pixelColor(0, 0), black);
    EXPECT_EQ(picture.pixel(picture.width() - 1, picture.height() - 1), 0xff000000u) << "opaque";
  }
}

// A picture copied out in parts side by side: every pixel once, in its
// place, made opaque when asked, whatever the count (parts of whole cache
// lines leave a short last part, runs of the pass a short last run) and
// nothing written past the end. With a pass to leave behind, the source
// holds the pass of each copied pixel (made opaque first) in its place.
TEST(X11PictureCopy, EveryPixelCopiedOnceInItsPlaceWhateverTheCount) {
  const linux_x11::PixelPass invert = [](const std::uint32_t* from, std::uint32_t* to, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i] ^ 0x00ffffffu;
  };
  for (const std::size_t count : {std::size_t(0), std::size_t(7), std::size_t(1920 * 1080), std::size_t(640 * 480 + 5),
                                  std::size_t(256 * 1024 + 1), std::size_t(2048 * 3 + 1)}) {
    for (const bool opaque : {false, true}) {
      for (const bool leaving : {false, true}) {
        SCOPED_TRACE(testing::Message() << count << (opaque ? " made opaque" : " as they are")
                                        << (leaving ? ", a pass left behind" : ""));
        std::vector<std::uint32_t> screen(count), from(count + 1, 0xdeadbeefu), to(count + 1, 0xdeadbeefu);
        for (std::size_t i = 0; i < count; ++i) screen[i] = std::uint32_t(i * 2654435761u) & 0x00ffffffu;
        std::copy(screen.begin(), screen.end(), from.begin());
        if (leaving) {
          linux_x11::copyPixelsLeaving(from.data(), to.data(), count, opaque, invert);
        } else {
          linux_x11::copyPixels(from.data(), to.data(), count, opaque);
        }
        std::size_t wrong = 0, wrongLeft = 0;
        for (std::size_t i = 0; i < count; ++i) {
          const std::uint32_t copied = screen[i] | (opaque ? 0xff000000u : 0u);
          wrong += to[i] != copied;
          wrongLeft += from[i] != (leaving ? copied ^ 0x00ffffffu : screen[i]);
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(wrongLeft, 0u);
        EXPECT_EQ(to[count], 0xdeadbeefu) << "written past the end";
        EXPECT_EQ(from[count], 0xdeadbeefu) << "left past the end";
      }
    }
  }
}

// A copy never waits for a helper that cannot start: with every thread of
// the work pool held up by other jobs, the calling thread copies it all.
TEST(X11PictureCopy, ACopyEndsWhileEveryThreadOfThePoolIsHeldUp) {
  QThreadPool& pool = platform::workPool();
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  auto holding = std::make_shared<std::atomic<int>>(0);
  const int threads = pool.maxThreadCount();
  for (int i = 0; i < threads; ++i) {
    pool.start([released, holding] {
      ++*holding;
      released.wait();
    });
  }
  ASSERT_TRUE(waitUntil([&] { return holding->load() == threads; }));
  const linux_x11::PixelPass invert = [](const std::uint32_t* from, std::uint32_t* to, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i] ^ 0x00ffffffu;
  };
  const std::size_t count = 1920 * 1080;
  std::vector<std::uint32_t> from(count), to(count);
  for (std::size_t i = 0; i < count; ++i) from[i] = std::uint32_t(i * 2654435761u) & 0x00ffffffu;
  const std::vector<std::uint32_t> screen = from;
  auto copied = std::async(std::launch::async,
                           [&] { linux_x11::copyPixelsLeaving(from.data(), to.data(), count, true, invert); });
  const bool ended = copied.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  copied.wait();
  EXPECT_TRUE(ended) << "the copy waited for the held-up pool";
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t copied = screen[i] | 0xff000000u;
    wrong += to[i] != copied || from[i] != (copied ^ 0x00ffffffu);
  }
  EXPECT_EQ(wrong, 0u);
  pool.waitForDone();
}

// A screen stream waiting for its next frame's time sleeps until then at
// least: a wait rounded down to whole milliseconds would end early and leave
// the stream looking again, busy, for the rest of that millisecond.
TEST(X11ScreenStreamWait, TheWaitForTheNextFrameNeverEndsBeforeItsTime) {
  struct Case {
    std::int64_t remainingUs;
    int ms;
  };
  for (const Case c : {Case{-5000, 0}, Case{0, 0}, Case{1, 1}, Case{999, 1}, Case{1000, 1}, Case{1001, 2},
                       Case{66'667, 67}, Case{100'000, 100}}) {
    SCOPED_TRACE(c.remainingUs);
    EXPECT_EQ(linux_x11::frameWaitMs(c.remainingUs), c.ms);
  }
}

TEST(X11DesktopDesk, PicturesHoldTheScreensPixelsOpaqueWhetherTheServerOrWeMakeThemSo) {
  // With Render the server makes the pictures opaque in its own copy; without
  // it a pass of ours does. Either way every pixel is the screen's as a plain
  // GetImage reads it, with its fourth byte set: windows drawn by the server
  // (whose fourth byte it leaves 0), one inside another, one partly off the
  // screen, and pictures of odd sizes and places.
  for (const bool render : {true, false}) {
    SCOPED_TRACE(render ? "with Render" : "without Render");
    testsupport::VirtualDisplay xvfb(QStringLiteral("640x480x24"),
                                     render ? QStringList{"-br"} : QStringList{"-br", "-extension", "RENDER"});
    ASSERT_FALSE(xvfb.name().isEmpty());
    const QString display = xvfb.name();
    auto bare = linux_x11::X11Desktop::open(display.toLatin1().constData());
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->picturesOpaqueByServer(), render);

    xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto window = [&](xcb_window_t parent, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h,
                            std::uint32_t pixel) {
      const xcb_window_t id = xcb_generate_id(c);
      const std::uint32_t values[] = {pixel, 1};
      xcb_create_window(c, XCB_COPY_FROM_PARENT, id, parent, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
      xcb_map_window(c, id);
      return id;
    };
    const xcb_window_t outer = window(screen->root, 20, 30, 200, 150, 0x123456u);
    window(outer, 40, 50, 60, 20, 0xabcdefu);
    window(screen->root, 590, 400, 100, 100, 0x00ff80u);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    for (const QRect& r : {QRect(0, 0, 640, 480), QRect(25, 35, 97, 61), QRect(61, 81, 45, 3), QRect(560, 380, 120, 150)}) {
      SCOPED_TRACE(QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString());
      const Shot shot = bare->shootRect(r);
      ASSERT_TRUE(shot.ok());
      ASSERT_EQ(shot.image.format(), QImage::Format_RGB32);
      const QRect on = r.intersected(QRect(0, 0, 640, 480));
      std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> plain(
          xcb_get_image_reply(c,
                              xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(on.x()),
                                            static_cast<std::int16_t>(on.y()), static_cast<std::uint16_t>(on.width()),
                                            static_cast<std::uint16_t>(on.height()), ~0u),
                              nullptr),
          &std::free);
      ASSERT_TRUE(plain);
      const auto* expected = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(plain.get()));
      int wrong = 0;
      for (int y = 0; y < on.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(shot.image.constScanLine(on.y() - r.y() + y)) + (on.x() - r.x());
        for (int x = 0; x < on.width(); ++x) wrong += row[x] != (expected[y * on.width() + x] | 0xff000000u);
      }
      EXPECT_EQ(wrong, 0);
    }
    const Shot whole = bare->shootRect(QRectF(0, 0, 640, 480));
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole.image.pixel(70, 90), 0xffabcdefu) << "the inner window";
    EXPECT_EQ(whole.image.pixel(30, 40), 0xff123456u) << "the outer window";
    EXPECT_EQ(whole.image.pixel(620, 450), 0xff00ff80u) << "the window partly off the screen";
    xcb_disconnect(c);
    bare.reset();
  }
}

namespace {

// A 640x480 virtual display, the platform's picture reader on it, and a
// client of its own with a mapped 200x150 window of 0x123456 at (20, 30),
// for the canvas tests.
struct CanvasDesk {
  testsupport::VirtualDisplay xvfb;
  std::shared_ptr<linux_x11::XConnection> x;
  std::shared_ptr<linux_x11::X11ShmPictures> pictures;
  xcb_connection_t* c = nullptr;

  explicit CanvasDesk(bool render)
      : xvfb(QStringLiteral("640x480x24"), render ? QStringList{"-br"} : QStringList{"-br", "-extension", "RENDER"}) {
    if (xvfb.name().isEmpty()) return;
    const QByteArray display = xvfb.name().toLatin1();
    x = linux_x11::XConnection::open(display.constData());
    if (x) pictures = linux_x11::X11ShmPictures::open(x);
    if (!pictures) return;
    c = xcb_connect(display.constData(), nullptr);
    mapServerPaintedWindow(c, 20, 30);
  }
  ~CanvasDesk() {
    if (c) xcb_disconnect(c);
  }
  bool up() const { return pictures && c && !xcb_connection_has_error(c); }
};

}  // namespace

TEST(X11DesktopDesk, APictureReadThroughALentCanvasIsTheScreensOwnCopyAndATakenBackCanvasIsLeftAlone) {
  // Memory made ahead is given back a few seconds after it was made.
  constexpr int kPreparedBoundMs = 20000;
  // Another client's segment (as a toolkit's window memory is) adopted as the
  // canvas: pictures read through it hold the screen's pixels in memory of
  // their own, so drawing over the canvas afterwards changes no picture; a
  // canvas taken back, too small, or given up by its owner is not written,
  // and the picture still comes.
  for (const bool render : {true, false}) {
    SCOPED_TRACE(render ? "with Render" : "without Render");
    CanvasDesk desk(render);
    ASSERT_TRUE(desk.up());
    const auto& pictures = desk.pictures;
    xcb_connection_t* c = desk.c;
    const auto sync = [&] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
    sync();

    // The other client's memory: a segment, with another id handed out beside
    // it, as a toolkit makes a pixmap with its window memory.
    const std::size_t whole = 640u * 480u * 4u;
    const auto makeCanvas = [&](std::size_t bytes, std::uint32_t* seg) -> std::uint8_t* {
      const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
      if (id < 0) return nullptr;
      void* at = ::shmat(id, nullptr, 0);
      *seg = xcb_generate_id(c);
      (void)xcb_generate_id(c);
      std::free(xcb_request_check(c, xcb_shm_attach_checked(c, *seg, static_cast<std::uint32_t>(id), 0)));
      ::shmctl(id, IPC_RMID, nullptr);
      return static_cast<std::uint8_t*>(at);
    };
    const auto expectScreen = [&](const QImage& picture, const std::uint8_t* canvas, std::size_t canvasBytes) {
      ASSERT_EQ(picture.size(), QSize(640, 480));
      ASSERT_EQ(picture.format(), QImage::Format_RGB32);
      const uchar* bits = picture.constBits();
      EXPECT_TRUE(bits + whole <= canvas || bits >= canvas + canvasBytes) << "the picture is not the canvas";
      EXPECT_EQ(picture.pixel(30, 40), 0xff123456u) << "the window";
      EXPECT_EQ(picture.pixel(400, 400), 0xff000000u) << "the black root, opaque";
    };

    std::uint32_t seg = 0;
    const std::uint32_t before = xcb_generate_id(c);
    std::uint8_t* canvas = makeCanvas(whole, &seg);
    const std::uint32_t after = xcb_generate_id(c);
    ASSERT_NE(canvas, nullptr);
    EXPECT_FALSE(pictures->adoptCanvas(c, after, after + 64, canvas, whole)) << "no id of that range is the segment";
    ASSERT_TRUE(pictures->adoptCanvas(c, before, after, canvas, whole));
    pictures->lendCanvas(canvas, whole, true);
    EXPECT_TRUE(pictures->canvasLent());

    std::memset(canvas, 0x5a, whole);
    QImage picture = pictures->grab(QRect(0, 0, 640, 480), true);
    expectScreen(picture, canvas, whole);
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(canvas)[40 * 640 + 30] & 0xffffffu, 0x123456u)
        << "read through the canvas";
    std::memset(canvas, 0x5a, whole);
    EXPECT_EQ(picture.pixel(30, 40), 0xff123456u) << "drawing over the canvas leaves the picture alone";
    EXPECT_EQ(pictures->opaqueByServer(), render);

    // Memory made ahead (while the tap key is down) serves the next picture;
    // unused, it is given back once its time runs out.
    pictures->prepareCopy();
    ASSERT_TRUE(testsupport::spinUntil([&] { return pictures->copyPrepared(); }, kPreparedBoundMs));
    expectScreen(pictures->grab(QRect(0, 0, 640, 480), true), canvas, whole);
    EXPECT_FALSE(pictures->copyPrepared()) << "the picture took it";
    pictures->prepareCopy();
    ASSERT_TRUE(testsupport::spinUntil([&] { return pictures->copyPrepared(); }, kPreparedBoundMs));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !pictures->copyPrepared(); }, kPreparedBoundMs)) << "given back";

    // Taken back: the canvas is not written, the picture still comes.
    std::memset(canvas, 0x5a, whole);
    pictures->lendCanvas(canvas, whole, false);
    EXPECT_FALSE(pictures->canvasLent());
    expectScreen(pictures->grab(QRect(0, 0, 640, 480), true), canvas, whole);
    EXPECT_EQ(canvas[0], 0x5a);
    EXPECT_EQ(canvas[whole - 1], 0x5a);

    // Lent again, then given up by its owner: the picture comes another way,
    // and the canvas is forgotten.
    pictures->lendCanvas(canvas, whole, true);
    xcb_shm_detach(c, seg);
    sync();
    expectScreen(pictures->grab(QRect(0, 0, 640, 480), true), canvas, whole);
    EXPECT_FALSE(pictures->canvasLent());
    EXPECT_EQ(pictures->opaqueByServer(), render) << "the server's opaque copy is still asked for";
    ::shmdt(canvas);

    // A canvas too small for the display: pictures of its size go through
    // it, the display's does not.
    const std::size_t small = 100u * 100u * 4u;
    const std::uint32_t smallBefore = xcb_generate_id(c);
    std::uint8_t* tiny = makeCanvas(small, &seg);
    const std::uint32_t smallAfter = xcb_generate_id(c);
    ASSERT_NE(tiny, nullptr);
    ASSERT_TRUE(pictures->adoptCanvas(c, smallBefore, smallAfter, tiny, small));
    pictures->lendCanvas(tiny, small, true);
    std::memset(tiny, 0x5a, small);
    expectScreen(pictures->grab(QRect(0, 0, 640, 480), true), tiny, small);
    EXPECT_EQ(tiny[0], 0x5a);
    const QImage part = pictures->grab(QRect(25, 35, 50, 40), true);
    ASSERT_EQ(part.size(), QSize(50, 40));
    EXPECT_EQ(part.pixel(0, 0), 0xff123456u);
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(tiny)[0] & 0xffffffu, 0x123456u) << "read through the canvas";
    pictures->lendCanvas(tiny, small, false);
    ::shmdt(tiny);
  }
}

TEST(X11DesktopDesk, ACanvasHoldsItsPassOfTheLastWholePictureReadThroughItUntilLentAgain) {
  // The canvas's owner draws a pass of the display's picture first (the
  // overlay's veil): the copy out of the canvas leaves that pass in it, over
  // the opaque pixels, and the canvas is known to hold it only for that very
  // picture, unchanged, until it is lent again or another picture is read
  // through it. The picture itself is the screen's, as without a pass.
  const linux_x11::PixelPass invert = [](const std::uint32_t* from, std::uint32_t* to, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i] ^ 0x00ffffffu;
  };
  for (const bool render : {true, false}) {
    SCOPED_TRACE(render ? "with Render" : "without Render");
    CanvasDesk desk(render);
    ASSERT_TRUE(desk.up());
    const auto& pictures = desk.pictures;
    xcb_connection_t* c = desk.c;

    const std::size_t whole = 640u * 480u * 4u;
    const std::uint32_t before = xcb_generate_id(c);
    const int id = ::shmget(IPC_PRIVATE, whole, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    auto* canvas = static_cast<std::uint8_t*>(::shmat(id, nullptr, 0));
    const std::uint32_t seg = xcb_generate_id(c);
    std::free(xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(id), 0)));
    ::shmctl(id, IPC_RMID, nullptr);
    const std::uint32_t after = xcb_generate_id(c);
    ASSERT_TRUE(pictures->adoptCanvas(c, before, after, canvas, whole, invert));
    pictures->lendCanvas(canvas, whole, true);
    const auto* held = reinterpret_cast<const std::uint32_t*>(canvas);

    std::memset(canvas, 0x5a, whole);
    const QImage picture = pictures->grab(QRect(0, 0, 640, 480), true);
    ASSERT_EQ(picture.size(), QSize(640, 480));
    EXPECT_EQ(picture.pixel(30, 40), 0xff123456u) << "the window";
    EXPECT_EQ(picture.pixel(400, 400), 0xff000000u) << "the black root, opaque";
    std::size_t wrong = 0;
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(picture.constBits());
    for (std::size_t i = 0; i < whole / 4; ++i) wrong += held[i] != (pixels[i] ^ 0x00ffffffu);
    EXPECT_EQ(wrong, 0u) << "the canvas holds the pass of the opaque picture";
    EXPECT_EQ(held[400 * 640 + 400], 0xffffffffu);
    EXPECT_TRUE(pictures->canvasHolds(canvas, whole, picture));
    EXPECT_TRUE(pictures->canvasHolds(canvas, whole, QImage(picture))) << "a copy sharing its pixels";
    QImage changed = picture;
    changed.setPixel(0, 0, 0xff010203u);
    EXPECT_FALSE(pictures->canvasHolds(canvas, whole, changed)) << "another picture";
    EXPECT_FALSE(pictures->canvasHolds(canvas + 4, whole - 4, picture)) << "other memory";

    // Taken back by its owner, it still holds it for the owner's first frame;
    // lent again, the owner may have drawn in it since.
    pictures->lendCanvas(canvas, whole, false);
    EXPECT_TRUE(pictures->canvasHolds(canvas, whole, picture));
    pictures->lendCanvas(canvas, whole, true);
    EXPECT_FALSE(pictures->canvasHolds(canvas, whole, picture));

    // A smaller picture read through it leaves no pass, and the whole
    // picture before is not held any more.
    const QImage again = pictures->grab(QRect(0, 0, 640, 480), true);
    EXPECT_TRUE(pictures->canvasHolds(canvas, whole, again));
    const QImage part = pictures->grab(QRect(25, 35, 50, 40), true);
    ASSERT_EQ(part.size(), QSize(50, 40));
    EXPECT_EQ(part.pixel(0, 0), 0xff123456u);
    EXPECT_EQ(held[0] & 0xffffffu, 0x123456u) << "read through the canvas, as it is";
    EXPECT_FALSE(pictures->canvasHolds(canvas, whole, again));
    EXPECT_FALSE(pictures->canvasHolds(canvas, whole, part));

    pictures->lendCanvas(canvas, whole, false);
    ::shmdt(canvas);
  }
}

TEST(X11DesktopDesk, OneMomentReadsTheWindowListAndThePointerOnceOnItsOwnThread) {
  Child xvfb(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
  const QByteArray number = xvfb.readLine(kStartTimeout);
  ASSERT_FALSE(number.isEmpty());
  const QString display = QStringLiteral(":") + QString::fromLatin1(number);
  auto bare = linux_x11::X11Desktop::open(display.toLatin1().constData());
  ASSERT_TRUE(bare);
  xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const auto sync = [&] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
  const auto newWindow = [&] {
    const xcb_window_t id = xcb_generate_id(c);
    const std::uint32_t values[] = {0x808080u, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, 100, 100, 80, 60, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, id);
    sync();
    return id;
  };
  const auto listed = [&](xcb_window_t id) {
    const auto list = bare->windowList();
    return std::any_of(list.begin(), list.end(), [&](const WindowInfo& w) { return w.id == id; });
  };
  const auto warp = [&](std::int16_t x, std::int16_t y) {
    xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, x, y);
    sync();
  };

  warp(10, 10);
  xcb_window_t later = 0;
  {
    const DeskMoment moment;
    EXPECT_EQ(bare->pointer(), QPointF(10, 10));
    EXPECT_TRUE(bare->windowList().empty());
    later = newWindow();
    // The new window names a running program (the display server) as its own.
    const auto serverPid = static_cast<std::uint32_t>(xvfb.pid());
    linux_x11::Reply<xcb_intern_atom_reply_t> pidAtom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr));
    ASSERT_TRUE(pidAtom);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, later, pidAtom->atom, XCB_ATOM_CARDINAL, 32, 1, &serverPid);
    sync();
    EXPECT_FALSE(bare->application(std::int32_t(serverPid)))
        << "the application is described from the moment's reading, which has no window of it";
    warp(300, 200);
    {
      const DeskMoment inner;  // joins the outer moment
      EXPECT_FALSE(listed(later)) << "read again within the moment";
      EXPECT_EQ(bare->pointer(), QPointF(10, 10));
    }
    EXPECT_FALSE(listed(later)) << "the inner moment's end ended the outer one";
    // Another thread outside any moment of its own reads the desk as it is now.
    bool seenThere = false;
    QPointF pointerThere;
    std::thread([&] {
      seenThere = listed(later);
      pointerThere = bare->pointer();
    }).join();
    EXPECT_TRUE(seenThere);
    EXPECT_EQ(pointerThere, QPointF(300, 200));
  }
  EXPECT_TRUE(listed(later)) << "after the moment the desk is read again";
  EXPECT_TRUE(bare->application(std::int32_t(xvfb.pid()))) << "after the moment its windows are read again";
  EXPECT_EQ(bare->pointer(), QPointF(300, 200));
  {
    const DeskMoment next;
    warp(20, 30);
    EXPECT_EQ(bare->pointer(), QPointF(20, 30)) << "a new moment reads afresh";
  }
  xcb_disconnect(c);
  bare.reset();
}

// The window list is kept between look-ups while nothing changes, and every
// change made before a look-up is in it: the look-up follows nothing late.
TEST(X11DesktopDesk, TheWindowListIsKeptWhileNothingChangesAndEveryChangeIsSeenAtTheNextLookUp) {
  BareDesktop desk(QStringLiteral("640x480x24"));
  auto& bare = desk.desktop;
  ASSERT_TRUE(bare);
  const QByteArray display = desk.display.name().toLatin1();
  auto other = linux_x11::XConnection::open(display.constData());
  ASSERT_TRUE(other);
  xcb_connection_t* c = other->get();
  const auto sync = [&] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
  const auto newWindow = [&](std::int16_t x, std::int16_t y) {
    const xcb_window_t w = mapServerPaintedWindow(c, x, y);
    sync();
    return w;
  };
  const auto order = [&] {
    std::vector<xcb_window_t> ids;
    for (const WindowInfo& w : bare->windowList()) ids.push_back(w.id);
    return ids;
  };
  const auto find = [&](xcb_window_t id) -> std::optional<WindowInfo> {
    for (const WindowInfo& w : bare->windowList())
      if (w.id == id) return w;
    return std::nullopt;
  };
  const auto setText = [&](xcb_window_t w, const char* property, const QByteArray& value) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, other->atom(property), other->atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(value.size()), value.constData());
    sync();
  };
  const auto setCardinal = [&](xcb_window_t w, const char* property, std::uint32_t value) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, other->atom(property), XCB_ATOM_CARDINAL, 32, 1, &value);
    sync();
  };
  xcb_connection_t* ours = bare->connection().get();
  // Window b is this test program's, and names it by its class.
  const auto ownPid = static_cast<std::int32_t>(::getpid());
  const auto setClass = [&](xcb_window_t w, const QByteArray& instanceAndClass) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(instanceAndClass.size()), instanceAndClass.constData());
    sync();
  };
  // Kept: a look-up, and the description of window b's program, ask the
  // server nothing on the desktop's connection (the numbers of two requests
  // around them follow each other).
  const auto kept = [&] {
    const unsigned before = roundTripNumber(ours);
    (void)bare->windowList();
    (void)bare->application(ownPid);
    return roundTripNumber(ours) == before + 1;
  };

  const xcb_window_t a = newWindow(10, 10);
  const xcb_window_t b = newWindow(300, 200);
  setCardinal(b, "_NET_WM_PID", static_cast<std::uint32_t>(ownPid));
  setClass(b, QByteArray("first") + '\0' + "FirstProgram" + '\0');
  struct Case {
    const char* change;
    std::function<void()> make;
    std::function<bool()> seen;
  };
  xcb_window_t c2 = 0;
  const Case cases[] = {
      {"the lower window raised",
       [&] {
         const std::uint32_t above = XCB_STACK_MODE_ABOVE;
         xcb_configure_window(c, a, XCB_CONFIG_WINDOW_STACK_MODE, &above);
         sync();
       },
       [&] { return order() == std::vector<xcb_window_t>{a, b}; }},
      {"a window moved",
       [&] {
         const std::uint32_t to[] = {50, 60};
         xcb_configure_window(c, b, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
         sync();
       },
       [&] { return find(b) && find(b)->bounds == QRectF(50, 60, 200, 150); }},
      {"a new window mapped", [&] { c2 = newWindow(400, 300); },
       [&] { return !order().empty() && order().front() == c2; }},
      {"a window unmapped",
       [&] {
         xcb_unmap_window(c, a);
         sync();
       },
       [&] { return !find(a); }},
      {"a window mapped again",
       [&] {
         xcb_map_window(c, a);
         sync();
       },
       [&] { return find(a).has_value(); }},
      {"a window's title changed", [&] { setText(b, "_NET_WM_NAME", "Renamed"); },
       [&] { return find(b) && find(b)->title == QStringLiteral("Renamed"); }},
      {"a window's class changed", [&] { setClass(b, QByteArray("second") + '\0' + "SecondProgram" + '\0'); },
       [&] {
         const auto app = bare->application(ownPid);
         return app && app->name == QStringLiteral("SecondProgram");
       }},
      {"a window's opacity changed", [&] { setCardinal(b, "_NET_WM_WINDOW_OPACITY", 0x80000000u); },
       [&] { return find(b) && find(b)->alpha && std::abs(*find(b)->alpha - 0.5) < 0.01; }},
      {"a window closed",
       [&] {
         xcb_destroy_window(c, b);
         sync();
       },
       [&] { return !find(b); }},
  };
  // Every other change is looked up as a tap does, in a desk moment begun
  // after it: the moment's look-ups wait for what the desktop asked the
  // server as the moment began.
  Windows& before = Windows::shared();
  Windows::install(bare.get());
  bool inMoment = false;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.change);
    SCOPED_TRACE(inMoment ? "in a desk moment" : "outside a desk moment");
    // Windows new to the desktop are followed from the look-up after the
    // one that first read them.
    EXPECT_TRUE(waitUntil(kept)) << "the list was read again with nothing changed";
    k.make();
    // No wait: the change was made before the look-up.
    if (inMoment) {
      const DeskMoment moment;
      EXPECT_TRUE(k.seen()) << "the moment's look-up after the change did not see it";
    } else {
      EXPECT_TRUE(k.seen()) << "the look-up after the change did not see it";
    }
    inMoment = !inMoment;
  }
  Windows::install(&before);
  other.reset();
  bare.reset();
}
