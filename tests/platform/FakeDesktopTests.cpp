/*
 * Checks the fake desktop that other tests run against, together with small platform helpers for
 * picture parts, application ids and key translation. A ScopedFakeDesktop installs one object
 * behind the service singletons, such as Windows, Input and Accessibility, for as long as it
 * lives. A test sets up state or injects events through `fake.desktop`, then reads the outcome
 * through the same shared() calls that program code uses. What it records, such as delivered
 * events and pressed elements, is read back from the fake. Since the services are global to the
 * process, each test must leave them as it found them.
 */
#include "platform/Accessibility.h"
#include "platform/Apps.h"
#include "platform/Input.h"
#include "platform/Permissions.h"
#include "platform/Processes.h"
#include "platform/Screenshots.h"
#include "platform/ServiceStart.h"
#include "platform/Windows.h"
#include "platform/fake/FakeDesktop.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPainter>

using namespace platform;
using platform::fake::ScopedFakeDesktop;

namespace {

// Gives an empty string for an absent value or one of another type, so a wrong attribute shows up
// as a failed comparison and not as the exception std::get would throw.
QString text(const ax::Value& v) {
  const auto* s = std::get_if<QString>(&v);
  return s ? *s : QString();
}

}  // namespace

// The last field of each window tells whether it is on screen. Window 3 has it false, so two of
// the three are listed; window 2, added later and on the higher layer, comes before window 1.
TEST(FakeDesktop, WindowListIsFrontFirstAndLeavesOutHiddenWindows) {
  ScopedFakeDesktop fake;
  fake.desktop.addWindow({1, 10, "Editor", 0, QRectF(0, 0, 800, 600), std::nullopt, "doc", true});
  fake.desktop.addWindow({2, 11, "Palette", 3, QRectF(10, 10, 100, 100), 1.0, "", true}, Qt::red, true);
  fake.desktop.addWindow({3, 10, "Editor", 0, QRectF(0, 0, 50, 50), std::nullopt, "", false});

  const auto list = Windows::shared().windowList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, 2u);
  EXPECT_EQ(list[1].id, 1u);
  EXPECT_EQ(list[1].layer, 0);
  // Looking a window up by id still finds a hidden one; only the list leaves it out.
  EXPECT_TRUE(Windows::shared().window(3).has_value());
}

// Cocoa coordinates count y upwards from the bottom of the primary display, so a conversion
// mirrors y in that display's height, here 900 and not the side display's 600.
TEST(FakeDesktop, CoordinateConversionsUseThePrimaryDisplayHeight) {
  ScopedFakeDesktop fake;
  fake.desktop.setDisplays({{1, QRectF(0, 0, 1440, 900), 2.0, true, "main"}, {2, QRectF(1440, 0, 800, 600), 1.0, false, "side"}});
  // A rectangle is named by its lower edge after the flip, so its own height comes off too: 900 -
  // 20 - 50 = 830.
  EXPECT_EQ(toCocoa(QRectF(10, 20, 100, 50)), QRectF(10, 830, 100, 50));
  // A point has no height to take off: 900 - 880 = 20. The pointer below goes the other way by the
  // same sum, 900 - 100 = 800.
  EXPECT_EQ(toTopLeft(QPointF(10, 880)), QPointF(10, 20));
  fake.desktop.setPointer(QPointF(5, 100));
  EXPECT_EQ(mouseLocation(), QPointF(5, 800));
  // With no display the height counts as 0, so y is only negated and nothing fails.
  fake.desktop.setDisplays({});
  EXPECT_EQ(toTopLeft(QPointF(10, 880)), QPointF(10, -880));
}

// The red window covers x 150 to 200 and y 120 to 170 of the green one. The same screen point,
// (160, 130), is probed in each shot to tell which window was drawn there.
TEST(FakeDesktop, DisplayShotLeavesOutExcludedProcessesAndWindowShotShowsTheWindow) {
  ScopedFakeDesktop fake;
  fake.desktop.setBackground(Qt::black);
  fake.desktop.addWindow({1, 10, "App", 0, QRectF(100, 100, 200, 100), std::nullopt, "", true}, Qt::green);
  fake.desktop.addWindow({2, 99, "Us", 0, QRectF(150, 120, 50, 50), std::nullopt, "", true}, Qt::red, true);

  const Shot all = Screenshots::shared().shootDisplay(1, {}, QSize(1440, 900));
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.image.pixelColor(160, 130), QColor(Qt::red));
  // Leaving out process 99 uncovers the green window. The shot is asked for at half size, so
  // screen point (160, 130) is found at (80, 65).
  const Shot clean = Screenshots::shared().shootDisplay(1, {99}, QSize(720, 450));
  ASSERT_TRUE(clean.ok());
  EXPECT_EQ(clean.image.size(), QSize(720, 450));
  EXPECT_EQ(clean.image.pixelColor(80, 65), QColor(Qt::green));
  EXPECT_EQ(clean.image.pixelColor(10, 10), QColor(Qt::black));

  const Shot win = Screenshots::shared().shootWindow(1, QSize(200, 100), true);
  ASSERT_TRUE(win.ok());
  // A window shot starts at the window's own corner: (160, 130) on screen less (100, 100) gives
  // (60, 30).
  EXPECT_EQ(win.image.pixelColor(60, 30), QColor(Qt::green));  // covered on screen, whole in its own shot

  // A set failure reaches the caller as an error inside the shot, with no exception, so callers
  // must look at ok() before using the image.
  fake.desktop.failWindowShots(CaptureError{"refused", "refused by test"});
  const Shot refused = Screenshots::shared().shootWindow(1, QSize(200, 100), true);
  EXPECT_FALSE(refused.ok());
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->message, "refused");
}

// A part of a picture is its pixels over the same memory, read only, and
// keeps that memory after the picture itself is gone.
TEST(PictureArea, IsThePartOverTheSameMemoryAndOutlivesThePicture) {
  QImage whole(64, 48, QImage::Format_RGB32);
  // Red steps by 4 and green by 5, at most 252 and 235, so no channel wraps and no two pixels are
  // alike. A part taken from one row or column off would not compare equal.
  for (int y = 0; y < whole.height(); ++y)
    for (int x = 0; x < whole.width(); ++x) whole.setPixel(x, y, qRgb(x * 4, y * 5, 7));
  // An area that reaches outside the picture is refused whole, not clipped: 40 + 30 = 70 runs past
  // the width of 64. An empty area gives a null image as well, while the last single pixel at (63,
  // 47) is still inside.
  const struct {
    QRect area;
    bool made;
  } cases[] = {
      {QRect(0, 0, 64, 48), true},  {QRect(10, 20, 30, 8), true}, {QRect(63, 47, 1, 1), true},
      {QRect(40, 0, 30, 10), false}, {QRect(-1, 0, 5, 5), false}, {QRect(5, 5, 0, 3), false},
  };
  for (const auto& c : cases) {
    const QImage part = pictureArea(whole, c.area);
    EXPECT_EQ(!part.isNull(), c.made) << c.area.x() << "," << c.area.y() << " " << c.area.width() << "x" << c.area.height();
    if (part.isNull()) continue;
    EXPECT_EQ(part, whole.copy(c.area));
    // Equal pixels could also come from a copy, so the address is checked too. RGB32 takes 4 bytes
    // a pixel and 256 a row here, so area (10, 20) starts 20 * 256 + 10 * 4 = 5160 bytes in.
    EXPECT_EQ(part.constBits(), whole.constBits() + c.area.y() * whole.bytesPerLine() + c.area.x() * 4);
  }

  // A deep copy, so that `source` is the sole owner of its memory before the part is made; a plain
  // assignment would share it with `whole`, which would keep it alive and prove nothing.
  QImage source = whole.copy();
  QImage part = pictureArea(source, QRect(8, 8, 16, 16));
  // Also a deep copy, so the expected pixels do not depend on the memory under test.
  const QImage expected = source.copy(8, 8, 16, 16);
  source = QImage();  // the part alone holds the memory now
  EXPECT_EQ(part, expected);
  // A write goes to a copy of the part's own: the memory it shares is left as it was.
  const QImage before = part;
  part.setPixel(0, 0, qRgb(1, 2, 3));
  EXPECT_EQ(part.pixel(0, 0), qRgb(1, 2, 3));
  // `before` still shares the memory the part had at first, so a write that went straight through
  // would show here at (0, 0).
  EXPECT_EQ(before, expected);
}

// The point (20, 20) lies in the window, the group and the button alike. The hit test must go down
// to the innermost element, not stop at the first that contains it.
TEST(FakeDesktop, ElementTreeAnswersReadsHitTestsAndPresses) {
  ScopedFakeDesktop fake;
  fake.desktop.addApp({42, "Test", "org.example.test", true, {}});
  const ax::Element app = ax::applicationElement(42);
  ASSERT_FALSE(app.isNull());
  const ax::Element window = fake.desktop.addElement(app, ax::kWindowRole, "Main", QRectF(0, 0, 400, 300));
  const ax::Element group = fake.desktop.addElement(window, ax::kGroupRole, {}, QRectF(0, 0, 400, 300));
  const ax::Element button = fake.desktop.addElement(group, ax::kButtonRole, "OK", QRectF(10, 10, 80, 30));

  const ax::Element hit = ax::elementAtPosition(app, QPointF(20, 20));
  EXPECT_EQ(hit, button);
  EXPECT_EQ(text(ax::attribute(hit, ax::kRole)), "AXButton");
  EXPECT_EQ(std::get<QPointF>(ax::attribute(hit, ax::kPosition)), QPointF(10, 10));
  EXPECT_EQ(std::get<ax::Element>(ax::attribute(hit, ax::kParent)), group);
  // The window is reported from any depth: the button's direct parent is the group, yet kWindow
  // names the window above it.
  EXPECT_EQ(std::get<ax::Element>(ax::attribute(hit, ax::kWindow)), window);
  EXPECT_EQ(std::get<ax::Elements>(ax::attribute(app, ax::kWindows)).size(), 1u);
  // The application is the root of the tree. Its missing parent is what ends a walk upwards.
  EXPECT_TRUE(ax::isAbsent(ax::attribute(app, ax::kParent)));
  EXPECT_TRUE(ax::elementAtPosition(app, QPointF(500, 500)).isNull());

  EXPECT_TRUE(ax::Accessibility::shared().performAction(button, ax::kPressAction));
  ASSERT_EQ(fake.desktop.pressedElements().size(), 1u);
  EXPECT_EQ(fake.desktop.pressedElements()[0], button);

  // Removing an element takes its descendants with it. The button handle is still held here but no
  // longer answers, as when a real application closes part of its interface.
  fake.desktop.removeElement(group);
  EXPECT_TRUE(ax::isAbsent(ax::attribute(button, ax::kRole)));
}

// The delay is compared with the time-out set for the application; a read that would take longer
// gives an absent value, the same answer as for a missing attribute.
TEST(FakeDesktop, ASlowApplicationReadsAsAbsentOnlyPastTheTimeOut) {
  ScopedFakeDesktop fake;
  fake.desktop.addApp({42, "Slow", "", true, {}});
  const ax::Element app = ax::applicationElement(42);
  fake.desktop.addElement(app, ax::kWindowRole, "Main", QRectF(0, 0, 400, 300));
  fake.desktop.setResponseDelay(42, std::chrono::milliseconds(400));

  EXPECT_FALSE(ax::isAbsent(ax::attribute(app, ax::kChildren)));  // the default time-out is long
  // Despite its name, kDefaultMessagingTimeout is not in force until it is set. It is shorter than
  // the 400 ms delay, so the same read that worked above now fails.
  ax::Accessibility::shared().setMessagingTimeout(app, ax::kDefaultMessagingTimeout);
  EXPECT_TRUE(ax::isAbsent(ax::attribute(app, ax::kChildren)));
  // Just the second read counts: the first was slow but within its limit.
  EXPECT_EQ(fake.desktop.timedOutCalls(), 1u);
  // Elements read through the application keep its time-out.
  fake.desktop.setResponseDelay(42, std::chrono::milliseconds(0));
  const auto windows = std::get<ax::Elements>(ax::attribute(app, ax::kChildren));
  // The window was never given a time-out itself; it took the application's when it was read
  // through it.
  EXPECT_EQ(fake.desktop.messagingTimeout(windows.at(0)), ax::kDefaultMessagingTimeout);
}

// Following the application is enough to hear of its windows. The callback is handed the element
// the notice came from, here the window, which is why the title heard is "Main".
TEST(FakeDesktop, ObserversHearNotificationsFromBelowTheFollowedElement) {
  ScopedFakeDesktop fake;
  fake.desktop.addApp({42, "App", "", true, {}});
  const ax::Element app = ax::applicationElement(42);
  const ax::Element window = fake.desktop.addElement(app, ax::kWindowRole, "Main", QRectF(0, 0, 400, 300));
  std::vector<QString> heard;
  auto observer = ax::Accessibility::shared().makeObserver(42, [&](const ax::Element& e, const QString& name) {
    heard.push_back(name + ":" + text(ax::attribute(e, ax::kTitle)));
  });
  ASSERT_TRUE(observer);
  EXPECT_TRUE(observer->add(app, ax::kTitleChanged));
  fake.desktop.notify(window, ax::kTitleChanged);
  fake.desktop.notify(window, ax::kWindowCreated);  // not followed
  // After this the same notice goes unheard, so the single entry below comes from the first
  // notify.
  observer->remove(app, ax::kTitleChanged);
  fake.desktop.notify(window, ax::kTitleChanged);
  EXPECT_EQ(heard, std::vector<QString>{"AXTitleChanged:Main"});
}

// The handler asks to swallow whatever it sees, yet that verdict counts only for claimed chords.
// Other keys are shown to the tap and then go on to the monitors and the application.
TEST(FakeDesktop, TapSwallowsOnlyClaimedChordsAndMonitorsSeeTheRest) {
  ScopedFakeDesktop fake;
  std::vector<std::uint16_t> tapped, monitored;
  auto tap = Input::shared().createTap(maskBit(EventType::keyDown) | maskBit(EventType::flagsChanged),
                                       [&](const InputEvent& e) {
                                         tapped.push_back(e.keyCode);
                                         return TapVerdict::swallow;
                                       });
  ASSERT_TRUE(tap);
  // The claim names Option without a side. The event below also carries the left-Option device
  // bit, and the two must still match.
  tap->claimKeys({{key::kF9, flag::kOption}});
  Subscription monitor = Input::shared().addMonitor(maskBit(EventType::keyDown), MonitorScope::global,
                                                    [&](const InputEvent& e) { monitored.push_back(e.keyCode); });

  InputEvent f9;
  f9.type = EventType::keyDown;
  f9.keyCode = key::kF9;
  f9.flags = flag::kOption | flag::kLeftOptionDevice;
  EXPECT_EQ(fake.desktop.inject(f9), TapVerdict::swallow);
  InputEvent a = f9;
  a.keyCode = key::kA;
  EXPECT_EQ(fake.desktop.inject(a), TapVerdict::pass);  // not claimed: reaches the application

  EXPECT_EQ(tapped, (std::vector<std::uint16_t>{key::kF9, key::kA}));
  // Monitors come after the tap: F9 was swallowed before it could reach them, so they see A alone.
  EXPECT_EQ(monitored, std::vector<std::uint16_t>{key::kA});
  ASSERT_EQ(fake.desktop.deliveredEvents().size(), 1u);

  // Resetting the subscription ends the monitor; the second A is injected but not heard, and the
  // count stays at 1.
  monitor.reset();
  fake.desktop.inject(a);
  EXPECT_EQ(monitored.size(), 1u);
}

// Once a press is held back, its drag and release must be too, or the application would get the
// end of a click whose start it never saw.
TEST(FakeDesktop, HeldBackClickSwallowsItsDragAndReleaseOnly) {
  ScopedFakeDesktop fake;
  auto tap = Input::shared().createTap(maskBit(EventType::leftMouseDown) | maskBit(EventType::leftMouseDragged) |
                                           maskBit(EventType::leftMouseUp),
                                       [](const InputEvent&) { return TapVerdict::swallow; });
  tap->claimLeftClicks({flag::kControl});
  InputEvent down;
  down.type = EventType::leftMouseDown;
  down.flags = flag::kControl;
  InputEvent drag = down;
  drag.type = EventType::leftMouseDragged;
  InputEvent up = down;
  up.type = EventType::leftMouseUp;
  EXPECT_EQ(fake.desktop.inject(down), TapVerdict::swallow);
  EXPECT_EQ(fake.desktop.inject(drag), TapVerdict::swallow);
  EXPECT_EQ(fake.desktop.inject(up), TapVerdict::swallow);
  // Without Control the press is not claimed, so it passes although the handler still answers
  // swallow. Its release passes with it, which shows that the earlier hold ended with the first
  // release.
  down.flags = 0;
  up.flags = 0;
  EXPECT_EQ(fake.desktop.inject(down), TapVerdict::pass);
  EXPECT_EQ(fake.desktop.inject(up), TapVerdict::pass);
}

TEST(FakeDesktop, HotKeysFailWhenTakenAndFireTheirId) {
  ScopedFakeDesktop fake;
  std::vector<std::uint32_t> fired;
  Input::shared().setHotKeyHandler([&](std::uint32_t id) { fired.push_back(id); });
  // Stands for a combination another program already holds: registering it must fail, not quietly
  // take it over.
  fake.desktop.takeHotKey(key::kF8, hotkeymod::kOption);
  EXPECT_FALSE(Input::shared().registerHotKey(key::kF8, hotkeymod::kOption, 1));
  const auto ref = Input::shared().registerHotKey(key::kF9, hotkeymod::kOption, 1);
  ASSERT_TRUE(ref);
  // The key and modifiers decide, not the id: the same combination is refused a second time even
  // under a new id, and the first registration stays in force.
  EXPECT_FALSE(Input::shared().registerHotKey(key::kF9, hotkeymod::kOption, 2));
  EXPECT_TRUE(fake.desktop.pressHotKey(key::kF9, hotkeymod::kOption));
  Input::shared().unregisterHotKey(*ref);
  // Once unregistered, the press reports that nobody took it and the handler does not run, so
  // `fired` keeps its single entry.
  EXPECT_FALSE(fake.desktop.pressHotKey(key::kF9, hotkeymod::kOption));
  EXPECT_EQ(fired, std::vector<std::uint32_t>{1});
}

// Permissions are independent of each other: taking Accessibility away leaves screen recording
// granted and tells the listener once.
TEST(FakeDesktop, PermissionsCanBeDeniedAndTellTheirListeners) {
  ScopedFakeDesktop fake;
  fake.desktop.addApp({10, "Editor", "org.example.editor", true, {}});
  const ax::Element app = fake.desktop.appElement(10);
  const ax::Element button = fake.desktop.addElement(app, ax::kButtonRole, "Save", QRectF(10, 10, 80, 30));
  int changes = 0;
  Subscription s = Permissions::shared().onChange([&] { ++changes; });
  EXPECT_TRUE(accessibilityGranted());
  fake.desktop.setGranted(Permission::accessibility, false);
  EXPECT_FALSE(accessibilityGranted());
  EXPECT_TRUE(screenRecordingGranted());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ax::Accessibility::shared().makeObserver(1, {}), nullptr);

  // Without Accessibility no application answers, as on the desktop itself.
  auto& a11y = ax::Accessibility::shared();
  EXPECT_TRUE(ax::isAbsent(ax::attribute(button, ax::kTitle)));
  EXPECT_TRUE(ax::isAbsent(ax::attribute(app, ax::kChildren)));
  EXPECT_TRUE(a11y.attributeNames(button).isEmpty());
  EXPECT_TRUE(ax::elementAtPosition(app, QPointF(20, 20)).isNull());
  EXPECT_FALSE(a11y.performAction(button, ax::kPressAction));
  EXPECT_FALSE(a11y.setAttribute(app, ax::kManualAccessibility, true));
  // The refused press must leave no trace, or a test could take it for one that reached the
  // application.
  EXPECT_TRUE(fake.desktop.pressedElements().empty());

  // Denial hides the tree but does not destroy it: handles obtained earlier answer again once the
  // permission is back.
  fake.desktop.setGranted(Permission::accessibility, true);
  EXPECT_EQ(ax::attribute(button, ax::kTitle), ax::Value(QStringLiteral("Save")));
  EXPECT_EQ(ax::elementAtPosition(app, QPointF(20, 20)), button);
}

// Code that runs with no desktop must get empty answers it can handle: an empty list, a null
// element, a failed shot or a null tap, and no crash.
TEST(PlatformServices, WithoutABackendNothingIsFoundAndNothingIsGranted) {
  // Whatever a test before this one in the process installed is set aside.
  const DesktopServices before = installedDesktopServices();
  installDesktopServices({});
  EXPECT_TRUE(Windows::shared().windowList().empty());
  EXPECT_FALSE(accessibilityGranted());
  EXPECT_TRUE(ax::applicationElement(1).isNull());
  EXPECT_FALSE(Screenshots::shared().shootRect(QRectF(0, 0, 10, 10)).ok());
  EXPECT_EQ(Input::shared().createTap(~0ull, {}), nullptr);
  // The checks above are EXPECT and not ASSERT, so a failed one still gets here; leaving early
  // would strand later tests without a desktop.
  installDesktopServices(before);
}

TEST(PlatformServices, AStandInDesktopPutsBackWhatWasInstalledBefore) {
  ScopedFakeDesktop outer;
  {
    ScopedFakeDesktop inner;
    EXPECT_EQ(&Windows::shared(), &inner.desktop);
  }
  // Every service, not only the windows: a later test in the same process
  // reads the desktop through any of them.
  const fake::FakeDesktop* d = &outer.desktop;
  // One object serves as every service, so the pointer is converted to each interface for the
  // comparison. The inner desktop is gone by now, and a service not put back would refer to a
  // destroyed object.
  EXPECT_EQ(&Windows::shared(), d);
  EXPECT_EQ(&Apps::shared(), d);
  EXPECT_EQ(&Screenshots::shared(), d);
  EXPECT_EQ(&ax::Accessibility::shared(), d);
  EXPECT_EQ(&Input::shared(), d);
  EXPECT_EQ(&Processes::shared(), d);
  EXPECT_EQ(&Permissions::shared(), d);
}

// Only a trailing ".desktop" and surrounding spaces are taken off. Dots and dashes inside the id
// stay, so "org.gnome.TextEditor" is not cut down to its last part.
TEST(AppIdentifiers, AnApplicationIsNamedByItsOwnDesktopId) {
  const std::pair<const char*, const char*> cases[] = {
      {"firefox.desktop", "firefox"},   {"org.gnome.TextEditor.desktop", "org.gnome.TextEditor"},
      {"debian-xterm.desktop", "debian-xterm"}, {"sakura", "sakura"},
      {" org.gnome.Terminal ", "org.gnome.Terminal"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(desktopAppId(in), out) << in;
}

// A key is looked up by its keysym, which depends on the layout, or by its position, which does
// not. The position covers layouts whose letters have no entry in the keysym table.
TEST(KeyTranslation, KeysymsPositionsAndQtKeysGiveTheVirtualKeyCodes) {
  EXPECT_EQ(keyCodeForKeysym(0x72), key::kR);
  EXPECT_EQ(keyCodeForKeysym(0x52), key::kR);  // shifted letter, same key
  EXPECT_EQ(keyCodeForKeysym(0xffc6), key::kF9);
  EXPECT_EQ(keyCodeForKeysym(0xffe3), key::kControl);
  EXPECT_EQ(keyCodeForKeysym(0xffe4), key::kRightControl);
  EXPECT_EQ(keyCodeForKeysym(0xffe9), key::kOption);
  EXPECT_EQ(keyCodeForKeysym(0xff8d), key::kKeypadEnter);
  EXPECT_EQ(keyCodeForKeysym(0x6c3), std::nullopt);  // a Cyrillic letter: no keysym entry...
  EXPECT_EQ(keyCodeForPosition(27), key::kR);        // ...but its place is known
  EXPECT_EQ(keysymForKeyCode(key::k1), 0x31u);
  EXPECT_EQ(keysymForKeyCode(key::kEqual), 0x3du);
  // A modifier on one side gives two bits, the general one and the one for its side, so code that
  // asks for Option alone matches either key. A plain letter gives 0.
  EXPECT_EQ(modifierFlagOfKey(key::kRightOption), flag::kOption | flag::kRightOptionDevice);
  EXPECT_EQ(modifierFlagOfKey(key::kA), 0u);

  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  EXPECT_EQ(keyCodeOf(esc), key::kEscape);
  QKeyEvent z(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(keyCodeOf(z), key::kZ);
  EXPECT_EQ(flagsOf(z), flag::kControl | flag::kShift);
  // Qt has separate keys for the two: Key_Return on the main block and Key_Enter on the keypad.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(keyCodeOf(enter), key::kKeypadEnter);
  // Qt::Key_Alt does not tell left from right. The native keysym passed along, 0xffea, does, and
  // it decides both the key code and the side bit in the flags.
  QKeyEvent x11(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier, 108, 0xffea, 0);
  EXPECT_EQ(keyCodeOf(x11), key::kRightOption);
  EXPECT_EQ(flagsOf(x11), flag::kOption | flag::kRightOptionDevice);
}

// The scenario the X11 backend is tested with, on the fake: find a window,
// shoot it, find the button at a point, read its role, title and path, see
// a tap of Control.
TEST(FakeDesktop, FindsShootsAndReadsAWindowAndSeesAControlTap) {
  ScopedFakeDesktop fake;
  constexpr std::int32_t kPid = 4242;
  const QRectF frame(100, 100, 480, 320);
  fake.desktop.addApp({kPid, "Test App", "org.example.test", true, "/usr/bin/test-app"});
  QImage pixels(480, 320, QImage::Format_RGB32);
  pixels.fill(Qt::white);
  // The painter is a temporary that ends with this statement, so the drawing is finished before
  // the image is handed to the desktop.
  QPainter(&pixels).fillRect(QRect(20, 20, 120, 80), QColor(200, 30, 40));
  // The window goes in with id 0, so later calls must use the id that addWindow returns.
  const WindowId id = fake.desktop.addWindow({0, kPid, "Test App", layer::kNormal, frame, std::nullopt, "Test Window", true});
  fake.desktop.setWindowPixels(id, pixels);
  const ax::Element app = fake.desktop.appElement(kPid);
  const ax::Element window = fake.desktop.addElement(app, ax::kWindowRole, "Test Window", frame);
  fake.desktop.setElementAttribute(app, ax::kFocusedWindow, window);
  const ax::Element button = fake.desktop.addElement(window, ax::kButtonRole, "Press Me", QRectF(300, 130, 120, 40));

  const auto list = Windows::shared().windowList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, id);
  EXPECT_EQ(list[0].ownerPid, kPid);

  const Shot shot = Screenshots::shared().shootWindow(id, frame.size().toSize(), true);
  ASSERT_TRUE(shot.ok());
  // Point (80, 60) is inside the painted rectangle, which spans 20 to 140 across and 20 to 100
  // down. On the display the window's corner at (100, 100) is added, giving (180, 160).
  EXPECT_EQ(shot.image.pixelColor(80, 60), QColor(200, 30, 40));
  const Shot screen = Screenshots::shared().shootDisplay(1, {}, QSize(1440, 900));
  EXPECT_EQ(screen.image.pixelColor(180, 160), QColor(200, 30, 40));

  const ax::Element appEl = ax::applicationElement(kPid);
  ax::Accessibility::shared().setMessagingTimeout(appEl, ax::kDefaultMessagingTimeout);
  // Element frames are in screen coordinates, not relative to the window: the button spans x 300
  // to 420 and y 130 to 170.
  const ax::Element hit = ax::elementAtPosition(appEl, QPointF(360, 150));
  EXPECT_EQ(hit, button);
  EXPECT_EQ(text(ax::attribute(hit, ax::kRole)), "AXButton");
  EXPECT_EQ(text(ax::attribute(hit, ax::kTitle)), "Press Me");
  QStringList path;
  // Walks up from the button, putting each role in front so the path reads from the root down. The
  // application's parent is absent, not an element, so the type is checked first; the null element
  // then ends the loop.
  for (ax::Element e = hit; !e.isNull();) {
    path.prepend(text(ax::attribute(e, ax::kRole)));
    const ax::Value parent = ax::attribute(e, ax::kParent);
    e = std::holds_alternative<ax::Element>(parent) ? std::get<ax::Element>(parent) : ax::Element();
  }
  EXPECT_EQ(path, (QStringList{"AXApplication", "AXWindow", "AXButton"}));
  EXPECT_EQ(std::get<ax::Element>(ax::attribute(appEl, ax::kFocusedWindow)), window);

  std::vector<InputEvent> seen;
  Subscription monitor = Input::shared().addMonitor(maskBit(EventType::flagsChanged), MonitorScope::global,
                                                    [&](const InputEvent& e) { seen.push_back(e); });
  InputEvent down;
  down.type = EventType::flagsChanged;
  down.keyCode = key::kControl;
  down.flags = modifierFlagOfKey(key::kControl);
  // Press and release of a modifier share one event type and key code; only the flags tell them
  // apart, set on the way down and 0 on the way up.
  InputEvent up = down;
  up.flags = 0;
  up.timestamp = 0.1;
  fake.desktop.inject(down);
  fake.desktop.inject(up);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].flags & flag::kControl, flag::kControl);
  EXPECT_EQ(seen[1].flags & flag::kControl, 0u);
}

// A program that swallows clicks and posts its own needs to know them again. The marker in
// userData survives posting, so the handler can let its own click through while holding back the
// user's.
TEST(FakeDesktop, PostedEventsPassTheTapWithTheirMarkerAndAreRecorded) {
  ScopedFakeDesktop fake;
  constexpr std::int64_t kMarker = 0x56455348;
  std::vector<std::int64_t> markers;
  auto tap = Input::shared().createTap(maskBit(EventType::leftMouseDown), [&](const InputEvent& e) {
    markers.push_back(e.userData);
    return e.userData == kMarker ? TapVerdict::pass : TapVerdict::swallow;
  });
  tap->claimLeftClicks({flag::kControl});
  InputEvent click;
  click.type = EventType::leftMouseDown;
  click.flags = flag::kControl;
  click.userData = kMarker;
  EXPECT_TRUE(Input::shared().post(click));
  EXPECT_EQ(markers, std::vector<std::int64_t>{kMarker});
  ASSERT_EQ(fake.desktop.deliveredEvents().size(), 1u) << "the marked click reached the application";
  EXPECT_EQ(fake.desktop.postedEvents().size(), 1u);

  fake.desktop.addApp({7, "Viewer", "", true, {}});
  InputEvent zoom;
  zoom.type = EventType::keyDown;
  zoom.keyCode = key::kEqual;
  zoom.flags = flag::kCommand;
  EXPECT_TRUE(Input::shared().postToProcess(zoom, 7));
  // A refused post is not recorded either, so the list below holds just the event for process 7.
  EXPECT_FALSE(Input::shared().postToProcess(zoom, 8)) << "no such process";
  ASSERT_EQ(fake.desktop.eventsPostedToProcesses().size(), 1u);
  EXPECT_EQ(fake.desktop.eventsPostedToProcesses()[0].second, 7);
}

TEST(FakeDesktop, DisabledTapsGetTheNoticeAndSeeNothingUntilEnabled) {
  ScopedFakeDesktop fake;
  std::vector<EventType> seen;
  std::unique_ptr<EventTap> tap;
  // The mask asks for key presses only, yet the notice that the tap was disabled arrives as well;
  // handlers must expect event types they did not ask for.
  tap = Input::shared().createTap(maskBit(EventType::keyDown), [&](const InputEvent& e) {
    seen.push_back(e.type);
    return TapVerdict::pass;
  });
  fake.desktop.disableTaps(EventType::tapDisabledByTimeout);
  EXPECT_FALSE(tap->isEnabled());
  InputEvent k;
  k.type = EventType::keyDown;
  // A key injected while the tap is off is lost to it and is not replayed on enabling. The one
  // keyDown in `seen` is the second injection.
  fake.desktop.inject(k);
  tap->setEnabled(true);
  fake.desktop.inject(k);
  EXPECT_EQ(seen, (std::vector<EventType>{EventType::tapDisabledByTimeout, EventType::keyDown}));
  fake.desktop.failTapCreation(true);
  EXPECT_EQ(Input::shared().createTap(maskBit(EventType::keyDown), {}), nullptr);
}

TEST(FakeDesktop, ApplicationsActivateHideAndTellTheirListeners) {
  ScopedFakeDesktop fake;
  fake.desktop.addApp({10, "Editor", "org.example.editor", true, {}});
  fake.desktop.addWindow({0, 10, "Editor", layer::kNormal, QRectF(0, 0, 300, 200), std::nullopt, "doc", true});
  std::vector<std::int32_t> activations;
  Subscription s = Apps::shared().onActivate([&](const RunningApp& a) { activations.push_back(a.pid); });
  EXPECT_TRUE(Apps::shared().activate(10));
  EXPECT_EQ(Apps::shared().frontmost()->pid, 10);
  EXPECT_FALSE(Apps::shared().activate(11)) << "not running";
  EXPECT_TRUE(Apps::shared().hide(10));
  EXPECT_TRUE(Windows::shared().windowList().empty());
  EXPECT_EQ(activations, std::vector<std::int32_t>{10});
  // The desktop records requests, including the failed one for process 11, while listeners hear
  // only of activations that took place.
  EXPECT_EQ(fake.desktop.activatedPids(), (std::vector<std::int32_t>{10, 11}));
  fake.desktop.setGranted(Permission::accessibility, false);
  // Asking does not grant by itself: the request fails until the desktop is told that the
  // permission can be granted.
  EXPECT_FALSE(Permissions::shared().request(Permission::accessibility));
  fake.desktop.setGrantable(Permission::accessibility, true);
  EXPECT_TRUE(Permissions::shared().request(Permission::accessibility));
}
