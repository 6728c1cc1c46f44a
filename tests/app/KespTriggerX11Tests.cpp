// A real Control tap on a private X server with a window manager: the tap
// starts pointing at the test application's window, the shortcuts' grabs
// swallow only what they claim, and after Escape nothing stays grabbed.
#include "StandInOverlay.h"
#include "support/X11Session.h"

#include "keys/HotKey.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "capture/KespFlow.h"
#include "platform/Apps.h"
#include "platform/Defaults.h"
#include "platform/Input.h"
#include "platform/Windows.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

using namespace testx11;

namespace {

// Another client grabs the keyboard and the pointer: it succeeds only when
// nothing of ours holds or froze them.
bool othersCanGrab() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* k = xcb_grab_keyboard_reply(
      c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
  auto* p = xcb_grab_pointer_reply(c,
                                   xcb_grab_pointer(c, 0, root, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                                                    XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                   nullptr);
  const bool ok = k && k->status == XCB_GRAB_STATUS_SUCCESS && p && p->status == XCB_GRAB_STATUS_SUCCESS;
  std::free(k);
  std::free(p);
  xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return ok;
}

// A chord as a person types it: the modifier goes up only after the key was
// decided. (A release sent while the server holds the keyboard for a grab's
// decision waits in the server until the next input arrives.)
bool chord(const QString& modifier, const QString& key) {
  return runTool(QStringLiteral("xdotool"), {QStringLiteral("keydown"), modifier}) &&
         runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), key}) &&
         runTool(QStringLiteral("xdotool"), {QStringLiteral("keyup"), modifier});
}

// A key pressed and let go by its X keycode alone, from a client of its own.
constexpr xcb_keycode_t kRightAltKeycode = 108;  // Alt_R on a US layout
constexpr xcb_keycode_t kLeftAltKeycode = 64;
bool pressAndRelease(xcb_keycode_t keycode) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_test_fake_input(c, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, root, 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, root, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // both were handled
  xcb_disconnect(c);
  return true;
}

bool frontIs(qint64 pid) {
  const auto front = platform::Apps::shared().frontmost();
  return front && front->pid == pid;
}

}  // namespace

class KespTriggerX11 : public AppOnDesktop {};

TEST_F(KespTriggerX11, AControlTapPointsAtTheWindowUnderThePointerAndEscapeLetsEverythingGo) {
  ASSERT_TRUE(platform::Apps::shared().activate(static_cast<std::int32_t>(app->pid())));
  ASSERT_TRUE(waitUntil([&] { return frontIs(app->pid()); }));

  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
  Defaults::setStandard(&defaults);
  Shortcuts shortcuts(defaults);
  TapKey tapKey(defaults, shortcuts);
  shortcuts.tapKey = &tapKey;

  KespFlow::Env env;
  std::shared_ptr<Snap> pointed;
  env.makeOverlay = [&](std::shared_ptr<Snap> snap, bool, std::function<void(std::optional<Picked>)> done) {
    pointed = snap;
    return std::make_unique<StandInOverlay>(std::move(done));
  };
  env.stateChanged = [&] { shortcuts.updateClaims(); };
  KespFlow flow(std::move(env));
  QStringList actions;
  tapKey.onTap = [&] { flow.optionTap(true); };
  shortcuts.onAction = [&](ShortcutAction a) { actions << rawValue(a); };
  shortcuts.isPointing = [&] { return flow.isPointing(); };
  shortcuts.onCancelPointing = [&] { flow.cancelPointing(); };
  tapKey.start();
  ASSERT_TRUE(shortcuts.start());

  // Idle: a claimed shortcut is swallowed, an unclaimed key reaches the app.
  ASSERT_TRUE(chord(QStringLiteral("Super_L"), QStringLiteral("F10")));
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("c")}));
  ASSERT_TRUE(app->waitFor("key C"));
  EXPECT_TRUE(waitUntil([&] { return actions == QStringList{QStringLiteral("record")}; }));
  for (const QByteArray& line : app->lines()) EXPECT_FALSE(line.endsWith("F10")) << "the shortcut reached the app";

  // A Control tap over the app's window.
  const QRectF frame = *platform::Windows::shared().window(app->windowId())->bounds;
  const QPointF inside = frame.center();
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(inside.x()),
                                                  QString::number(inside.y())}));
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Control_L")}));
  ASSERT_TRUE(waitUntil([&] { return flow.overlay != nullptr; })) << "the tap started no pointing";
  ASSERT_TRUE(pointed);
  EXPECT_EQ(pointed->pid, app->pid());
  EXPECT_EQ(pointed->windowID, app->windowId());
  ASSERT_TRUE(waitUntil([&] { return pointed->ready(); }));
  ASSERT_TRUE(pointed->image) << pointed->captureError.value_or(QString()).toStdString();
  EXPECT_EQ(pointed->image->size(), frame.size().toSize()) << "a picture of the window";

  // A second tap while pointing makes no second overlay: it picks the whole window.
  flow.optionTap(true);
  EXPECT_FALSE(flow.overlay) << "pointing ended with the whole window";

  // "New kesp" does the same as a tap; Control-Escape, a chord grabbed only
  // while pointing, ends it and leaves nothing grabbed.
  flow.newNote();
  ASSERT_TRUE(flow.overlay);
  EXPECT_EQ(pointed->windowID, app->windowId());
  ASSERT_TRUE(chord(QStringLiteral("Control_L"), QStringLiteral("Escape")));
  ASSERT_TRUE(waitUntil([&] { return !flow.busy; })) << "Control-Escape did not end pointing";
  EXPECT_TRUE(othersCanGrab()) << "a grab stayed behind";
  for (const QByteArray& line : app->lines()) EXPECT_NE(line, "key Ctrl+Esc") << "the chord reached the app";

  // After the chord, the next tap starts pointing again.
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Control_L")}));
  ASSERT_TRUE(waitUntil([&] { return flow.overlay != nullptr; }));
  ASSERT_TRUE(chord(QStringLiteral("Control_L"), QStringLiteral("Escape")));
  ASSERT_TRUE(waitUntil([&] { return !flow.busy; }));
  EXPECT_TRUE(othersCanGrab()) << "a grab stayed behind";
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("d")}));
  EXPECT_TRUE(app->waitFor("key D")) << "the keyboard reaches the app again";

  Defaults::setStandard(nullptr);
}

TEST_F(KespTriggerX11, TheProgramsOwnKeysReachTheFocusedWindowWhileOstrevinRuns) {
  // Reload, the Bookmarks menu and Xfce's minimise are the programs' keys:
  // with the tap, the tap key and the fallback hot key of the defaults in
  // place, none of them is taken.
  ASSERT_TRUE(platform::Apps::shared().activate(static_cast<std::int32_t>(app->pid())));
  ASSERT_TRUE(waitUntil([&] { return frontIs(app->pid()); }));
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
  Shortcuts shortcuts(defaults);
  TapKey tapKey(defaults, shortcuts);
  shortcuts.tapKey = &tapKey;
  QStringList actions;
  shortcuts.onAction = [&](ShortcutAction a) { actions << rawValue(a); };
  tapKey.start();
  ASSERT_TRUE(shortcuts.start());
  HotKeyFallback fallback;
  updateF9(fallback, shortcuts, /*tapKeyOff=*/true, /*tapRunning=*/false, /*accessibilityNow=*/true);
  ASSERT_TRUE(fallback.f9Key) << "the default kesp chord could not be grabbed";

  ASSERT_TRUE(chord(QStringLiteral("Control_L"), QStringLiteral("r")));
  ASSERT_TRUE(chord(QStringLiteral("Alt_L"), QStringLiteral("b")));
  ASSERT_TRUE(chord(QStringLiteral("Alt_L"), QStringLiteral("F9")));
  EXPECT_TRUE(app->waitFor("key Ctrl+R"));
  EXPECT_TRUE(app->waitFor("key Alt+B"));
  EXPECT_TRUE(app->waitFor("key Alt+F9"));
  EXPECT_TRUE(actions.isEmpty()) << actions.join(QLatin1Char(' ')).toStdString();
  platform::Input::shared().unregisterHotKey(*fallback.f9Key);
}

TEST_F(KespTriggerX11, ATapOfTheRightAltKeyCountsWhenTheTapKeyIsRightAlt) {
  // On a US layout the right Alt key is keycode 108, Alt_R.
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
  defaults.set(TapKey::kSettingKey, QStringLiteral("right"));
  Shortcuts shortcuts(defaults);
  TapKey tapKey(defaults, shortcuts);
  int taps = 0;
  QStringList wrong;
  tapKey.onTap = [&] { ++taps; };
  tapKey.onWrongTap = [&](const QString& name) { wrong << name; };
  tapKey.start();
  ASSERT_TRUE(pressAndRelease(kRightAltKeycode));
  EXPECT_TRUE(waitUntil([&] { return taps == 1; })) << "wrong taps: " << wrong.join(QLatin1Char(' ')).toStdString();
  // The left one is another key.
  ASSERT_TRUE(pressAndRelease(kLeftAltKeycode));
  EXPECT_TRUE(waitUntil([&] { return wrong == QStringList{QStringLiteral("left Alt")}; }));
  EXPECT_EQ(taps, 1);
}
