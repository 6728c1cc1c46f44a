#include "platform/linux/X11Input.h"
#include "platform/linux/X11LateExtensions.h"

#include "platform/HeldClick.h"
#include "platform/MainQueue.h"
#include "platform/linux/X11.h"
#include "platform/linux/X11Desktop.h"
#include "platform/linux/XEventThread.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>
#include <xcb/xfixes.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>

namespace platform::linux_x11 {

namespace {

// An event posted through XTEST; nothing without its library.
void fakeInput(xcb_connection_t* c, std::uint8_t type, std::uint8_t detail, std::uint32_t time, xcb_window_t root,
               std::int16_t x, std::int16_t y, std::uint8_t device) {
  if (const XTestCalls* xtest = xtestLibrary()) xtest->xcb_test_fake_input(c, type, detail, time, root, x, y, device);
}

using namespace std::chrono_literals;

constexpr std::uint16_t kUnknownKey = 0xFFFF;
// Two presses of the left button count as a double click within this time and distance.
constexpr std::uint32_t kDoubleClickMs = 400;
constexpr double kDoubleClickDistance = 4.0;
// A posted event's marker waits this long for the event to come back through the tap.
constexpr auto kMarkerLifetime = std::chrono::milliseconds(1000);

// X modifier masks of the four shortcut modifiers (Alt on Mod1, Super on Mod4).
std::uint16_t xMods(std::uint64_t flags) {
  std::uint16_t m = 0;
  if (flags & flag::kShift) m |= XCB_MOD_MASK_SHIFT;
  if (flags & flag::kControl) m |= XCB_MOD_MASK_CONTROL;
  if (flags & flag::kOption) m |= XCB_MOD_MASK_1;
  if (flags & flag::kCommand) m |= XCB_MOD_MASK_4;
  return m;
}

std::uint64_t flagsOfState(std::uint16_t state) {
  std::uint64_t f = 0;
  if (state & XCB_MOD_MASK_SHIFT) f |= flag::kShift;
  if (state & XCB_MOD_MASK_CONTROL) f |= flag::kControl;
  if (state & XCB_MOD_MASK_1) f |= flag::kOption;
  if (state & XCB_MOD_MASK_4) f |= flag::kCommand;
  if (state & XCB_MOD_MASK_LOCK) f |= flag::kCapsLock;
  return f;
}

std::uint16_t hotKeyXMods(std::uint32_t m) {
  std::uint16_t x = 0;
  if (m & hotkeymod::kShift) x |= XCB_MOD_MASK_SHIFT;
  if (m & hotkeymod::kControl) x |= XCB_MOD_MASK_CONTROL;
  if (m & hotkeymod::kOption) x |= XCB_MOD_MASK_1;
  if (m & hotkeymod::kCommand) x |= XCB_MOD_MASK_4;
  return x;
}

// Caps Lock and Num Lock must not stop a grab from matching.
constexpr std::uint16_t kIgnoredMods[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr std::uint16_t kShortcutXMods = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

bool isModifierKey(std::uint16_t code) { return modifierFlagOfKey(code) != 0; }

struct GrabKey {
  xcb_keycode_t keycode;
  std::uint16_t mods;  // X shortcut modifiers
  bool operator<(const GrabKey& o) const { return keycode != o.keycode ? keycode < o.keycode : mods < o.mods; }
};

class X11Input;

class X11Tap final : public EventTap {
 public:
  X11Tap(X11Input* input, std::uint64_t id) : input_(input), id_(id) {}
  ~X11Tap() override;
  bool isEnabled() const override;
  void setEnabled(bool on) override;
  void claimKeys(std::vector<KeyChord> chords) override;
  void claimLeftClicks(std::vector<std::uint64_t> modifierSets) override;
  void claimLeftDrags(DragClaim claim) override;

 private:
  X11Input* input_;
  std::uint64_t id_;
};

class X11Input final : public Input {
 public:
  X11Input(std::shared_ptr<XConnection> x, X11Desktop* desktop) : x_(std::move(x)), desktop_(desktop) {}

  bool start() {
    xcb_connection_t* c = x_->get();
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
    if (!xi || !xi->present) return false;
    xiOpcode_ = xi->major_opcode;
    // 2.4 brings touchpad gestures; the server answers with what it speaks.
    Reply<xcb_input_xi_query_version_reply_t> v(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 4), nullptr));
    if (!v || v->major_version < 2) return false;
    offersGestures_ = v->major_version > 2 || v->minor_version >= 4;
    const xcb_query_extension_reply_t* xtest = extensionData(c, xtestLibrary());
    hasXTest_ = xtest && xtest->present;
    // The pointer's picture (to tell a hidden pointer) comes from XFixes 4.
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (fixes && fixes->present) {
      Reply<xcb_xfixes_query_version_reply_t> fv(
          xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
      hasCursorImage_ = fv && fv->major_version >= 4;
    }
    syms_ = xcb_key_symbols_alloc(c);
    findXTestDevices();
    selectOnRoot(false);
    // Caps Lock's state at start; presses toggle it from here on.
    Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(c, xcb_query_pointer(c, x_->root()), nullptr));
    if (p) capsOn_ = (p->mask & XCB_MOD_MASK_LOCK) != 0;
    xcb_flush(c);
    thread_ = XEventThread::start(x_, [this](xcb_generic_event_t* e) { onEvent(e); });
    return thread_ != nullptr;
  }

  ~X11Input() override {
    thread_.reset();
    for (xcb_generic_event_t* e : ahead_) std::free(e);
    if (syms_) xcb_key_symbols_free(syms_);
  }

  // ---- Input ----

  std::unique_ptr<EventTap> createTap(std::uint64_t mask, TapCallback callback) override {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_++;
    taps_[id] = TapRec{mask, std::move(callback), true, {}, {}, {}};
    return std::make_unique<X11Tap>(this, id);
  }

  Subscription addMonitor(std::uint64_t mask, MonitorScope scope, MonitorHandler handler) override {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_++;
    monitors_[id] = MonitorRec{mask, scope, std::move(handler)};
    return Subscription([this, id] {
      std::lock_guard lock(mutex_);
      monitors_.erase(id);
    });
  }

  Subscription subscribePinches(PinchHandler handler) override {
    // The root hears the pinches that no window beneath the pointer selects.
    if (!offersGestures_) return {};
    if (!pinchesSelected_) {
      const bool taken = selectOnRoot(true);
      kick();
      if (!taken) return {};
    }
    pinchesSelected_ = true;
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_++;
    pinchHandlers_[id] = std::move(handler);
    return Subscription([this, id] {
      std::lock_guard lock(mutex_);
      pinchHandlers_.erase(id);
    });
  }

  bool post(const InputEvent& e) override {
    if (!hasXTest_) return false;
    xcb_connection_t* c = x_->get();
    const xcb_window_t root = x_->root();
    auto fake = [&](std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
      fakeInput(c, type, detail, XCB_CURRENT_TIME, root, x, y, XCB_NONE);
    };
    {
      // Every event we post comes back marked, so it never counts as the user's.
      std::lock_guard lock(mutex_);
      markers_.push_back({e.type, e.button, e.userData != 0 ? e.userData : kPostedMarker, std::chrono::steady_clock::now()});
    }
    const std::int16_t px = static_cast<std::int16_t>(std::lround(e.location.x()));
    const std::int16_t py = static_cast<std::int16_t>(std::lround(e.location.y()));
    switch (e.type) {
      case EventType::keyDown:
      case EventType::keyUp: {
        const auto kc = keycodeFor(e.keyCode);
        if (!kc) return false;
        if (e.type == EventType::keyDown) {
          pressModifiers(e.flags, e.keyCode);
          fake(XCB_KEY_PRESS, *kc);
        } else {
          fake(XCB_KEY_RELEASE, *kc);
          releaseModifiers(e.keyCode);
        }
        break;
      }
      case EventType::flagsChanged: {
        const auto kc = keycodeFor(e.keyCode);
        if (!kc) return false;
        const bool down = (e.flags & modifierFlagOfKey(e.keyCode) & ~flag::kCapsLock) != 0 || e.keyCode == key::kCapsLock;
        fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *kc);
        if (e.keyCode == key::kCapsLock) {
          {
            std::lock_guard lock(mutex_);
            markers_.push_back({EventType::flagsChanged, 0, e.userData != 0 ? e.userData : kPostedMarker, std::chrono::steady_clock::now()});
          }
          fake(XCB_KEY_RELEASE, *kc);
        }
        break;
      }
      case EventType::leftMouseDown:
      case EventType::rightMouseDown:
      case EventType::otherMouseDown:
        fake(XCB_MOTION_NOTIFY, 0, px, py);
        pressModifiers(e.flags, buttonKey(e));
        fake(XCB_BUTTON_PRESS, xButton(e));
        break;
      case EventType::leftMouseUp:
      case EventType::rightMouseUp:
      case EventType::otherMouseUp:
        // A release where the press was is no drag.
        if (desktop_ && desktop_->pointer() != QPointF(px, py)) fake(XCB_MOTION_NOTIFY, 0, px, py);
        fake(XCB_BUTTON_RELEASE, xButton(e));
        releaseModifiers(buttonKey(e));
        break;
      case EventType::mouseMoved:
      case EventType::leftMouseDragged:
      case EventType::rightMouseDragged:
      case EventType::otherMouseDragged:
        fake(XCB_MOTION_NOTIFY, 0, px, py);
        break;
      case EventType::scrollWheel: {
        pressModifiers(e.flags, kScrollKey);
        auto clicks = [&](double lines, std::uint8_t positive, std::uint8_t negative) {
          const int n = static_cast<int>(std::lround(lines));
          for (int i = 0; i < std::abs(n); ++i) {
            fake(XCB_BUTTON_PRESS, n > 0 ? positive : negative);
            fake(XCB_BUTTON_RELEASE, n > 0 ? positive : negative);
          }
        };
        const double dy = e.scrollLineDeltaY != 0 ? e.scrollLineDeltaY : e.scrollPointDeltaY / 10.0;
        const double dx = e.scrollLineDeltaX != 0 ? e.scrollLineDeltaX : e.scrollPointDeltaX / 10.0;
        clicks(dy, 4, 5);
        clicks(dx, 6, 7);
        releaseModifiers(kScrollKey);
        break;
      }
      default:
        return false;
    }
    xcb_flush(c);
    return true;
  }

  bool postToProcess(const InputEvent& e, std::int32_t pid) override {
    if (!desktop_) return false;
    std::optional<WindowInfo> target;
    for (const WindowInfo& w : desktop_->windowList()) {
      if (w.ownerPid == pid && w.layer == layer::kNormal) {
        target = w;
        break;
      }
    }
    if (!target || !target->bounds) return false;
    xcb_connection_t* c = x_->get();
    const QPointF pointer = desktop_->pointer();
    xcb_key_press_event_t ev{};
    ev.root = x_->root();
    ev.event = target->id;
    ev.child = XCB_NONE;
    ev.same_screen = 1;
    ev.time = XCB_CURRENT_TIME;
    ev.root_x = static_cast<std::int16_t>(pointer.x());
    ev.root_y = static_cast<std::int16_t>(pointer.y());
    ev.event_x = static_cast<std::int16_t>(pointer.x() - target->bounds->x());
    ev.event_y = static_cast<std::int16_t>(pointer.y() - target->bounds->y());
    ev.state = xMods(e.flags);
    std::vector<std::pair<std::uint8_t, std::uint8_t>> sends;  // type, detail
    if (e.type == EventType::keyDown || e.type == EventType::keyUp) {
      const auto kc = keycodeFor(e.keyCode);
      if (!kc) return false;
      sends.push_back({e.type == EventType::keyDown ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *kc});
    } else if (e.type == EventType::scrollWheel) {
      const double dy = e.scrollLineDeltaY != 0 ? e.scrollLineDeltaY : e.scrollPointDeltaY / 10.0;
      const int n = static_cast<int>(std::lround(dy));
      for (int i = 0; i < std::abs(n); ++i) {
        sends.push_back({XCB_BUTTON_PRESS, static_cast<std::uint8_t>(n > 0 ? 4 : 5)});
        sends.push_back({XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(n > 0 ? 4 : 5)});
      }
    } else {
      return false;
    }
    for (const auto& [type, detail] : sends) {
      ev.response_type = type;
      ev.detail = detail;
      const std::uint32_t mask = type == XCB_KEY_PRESS     ? XCB_EVENT_MASK_KEY_PRESS
                                 : type == XCB_KEY_RELEASE ? XCB_EVENT_MASK_KEY_RELEASE
                                 : type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS
                                                            : XCB_EVENT_MASK_BUTTON_RELEASE;
      xcb_send_event(c, 1, target->id, mask, reinterpret_cast<const char*>(&ev));
    }
    xcb_flush(c);
    return true;
  }

  std::uint64_t modifierFlags() override {
    std::lock_guard lock(mutex_);
    return currentFlags();
  }

  std::optional<bool> cursorVisible() override {
    if (!hasCursorImage_) return std::nullopt;
    const std::optional<bool> shown = cursorShown(x_->get());
    kick();
    return shown;
  }

  std::optional<HotKeyRef> registerHotKey(std::uint16_t keyCode, std::uint32_t mods, std::uint32_t id) override {
    const auto keycodes = keycodesFor(keyCode);
    if (keycodes.empty()) return std::nullopt;
    const std::uint16_t xm = hotKeyXMods(mods);
    std::lock_guard lock(mutex_);
    for (const auto& [ref, hk] : hotKeys_) {
      if (hk.keyCode == keyCode && hk.xmods == xm) return std::nullopt;  // already ours
    }
    std::vector<GrabKey> grabs;
    for (xcb_keycode_t kc : keycodes) grabs.push_back({kc, xm});
    if (!grabKeys(grabs, false)) {
      kick();
      return std::nullopt;
    }
    const HotKeyRef ref = next_++;
    hotKeys_[ref] = HotKey{keyCode, xm, id, grabs};
    kick();
    return ref;
  }

  void unregisterHotKey(HotKeyRef ref) override {
    std::lock_guard lock(mutex_);
    auto it = hotKeys_.find(ref);
    if (it == hotKeys_.end()) return;
    const auto grabs = it->second.grabs;
    hotKeys_.erase(it);
    for (const GrabKey& g : grabs) releaseKey(g);
    xcb_flush(x_->get());
    kick();
  }

  void setHotKeyHandler(std::function<void(std::uint32_t)> handler) override {
    std::lock_guard lock(mutex_);
    hotKeyHandler_ = std::move(handler);
  }

  // ---- Taps (called by X11Tap) ----

  bool tapEnabled(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = taps_.find(id);
    return it != taps_.end() && it->second.enabled;
  }
  void setTapEnabled(std::uint64_t id, bool on) {
    std::lock_guard lock(mutex_);
    if (auto it = taps_.find(id); it != taps_.end()) it->second.enabled = on;
  }
  void dropTap(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    taps_.erase(id);
    regrab(lock);
    kick();
  }
  void setClaims(std::uint64_t id, std::optional<std::vector<KeyChord>> keys, std::optional<std::vector<std::uint64_t>> clicks,
                 std::optional<DragClaim> drags = std::nullopt) {
    std::unique_lock lock(mutex_);
    auto it = taps_.find(id);
    if (it == taps_.end()) return;
    if (keys) it->second.keys = std::move(*keys);
    if (clicks) it->second.clicks = std::move(*clicks);
    if (drags) it->second.drags = std::move(*drags);
    regrab(lock);
    kick();
  }

 private:
  struct TapRec {
    std::uint64_t mask;
    TapCallback callback;
    bool enabled;
    std::vector<KeyChord> keys;
    std::vector<std::uint64_t> clicks;
    DragClaim drags;
  };
  struct MonitorRec {
    std::uint64_t mask;
    MonitorScope scope;
    MonitorHandler handler;
  };
  struct HotKey {
    std::uint16_t keyCode;
    std::uint16_t xmods;
    std::uint32_t id;
    std::vector<GrabKey> grabs;
  };
  struct Marker {
    EventType type;
    int button;
    std::int64_t userData;
    std::chrono::steady_clock::time_point at;  // when it was posted
  };
  static constexpr std::uint16_t kScrollKey = 0xFFFE;  // stands for "a scroll" in the modifier book-keeping
  static constexpr std::uint16_t kReplayKey = 0xFFFD;  // stands for "a replayed held click" there

  // Replies waited for on this thread may have taken events off the socket:
  // the input thread, asleep on the socket, would not hear of them until
  // something else came. A key held back by a grab waits there, with the
  // whole keyboard frozen behind it, so every call off the input thread that
  // waits for an answer on its connection ends with this.
  void kick() {
    if (thread_) thread_->kick();
  }

  // ---- Keys and keycodes ----

  std::vector<xcb_keycode_t> keycodesFor(std::uint16_t keyCode) {
    const auto keysym = keysymForKeyCode(keyCode);
    if (!keysym || !syms_) return {};
    std::lock_guard lock(symsMutex_);
    std::vector<xcb_keycode_t> out;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms_, *keysym)) {
      for (xcb_keycode_t* k = codes; *k != XCB_NO_SYMBOL; ++k) out.push_back(*k);
      std::free(codes);
    }
    return out;
  }

  std::optional<xcb_keycode_t> keycodeFor(std::uint16_t keyCode) {
    const auto codes = keycodesFor(keyCode);
    if (codes.empty()) return std::nullopt;
    return codes.front();
  }

  std::uint16_t keyCodeOfX(xcb_keycode_t kc) {
    xcb_keysym_t sym = 0;
    if (syms_) {
      std::lock_guard lock(symsMutex_);
      sym = xcb_key_symbols_get_keysym(syms_, kc, 0);
    }
    if (auto code = keyCodeForKeysym(sym)) return *code;
    if (auto code = keyCodeForPosition(kc)) return *code;
    return kUnknownKey;
  }

  // Presses the modifiers of `flags` that are not held, for the event `owner`;
  // `releaseModifiers(owner)` lets them go again.
  void pressModifiers(std::uint64_t flags, std::uint16_t owner) {
    static constexpr std::pair<std::uint64_t, std::uint16_t> kMods[] = {
        {flag::kShift, key::kShift}, {flag::kControl, key::kControl}, {flag::kOption, key::kOption}, {flag::kCommand, key::kCommand}};
    const std::uint64_t held = modifierFlags();
    std::vector<xcb_keycode_t> pressed;
    for (const auto& [bit, code] : kMods) {
      if (!(flags & bit) || (held & bit)) continue;
      if (auto kc = keycodeFor(code)) {
        {
          std::lock_guard lock(mutex_);
          markers_.push_back({EventType::flagsChanged, 0, kPostedMarker, std::chrono::steady_clock::now()});
        }
        fakeInput(x_->get(), XCB_KEY_PRESS, *kc, XCB_CURRENT_TIME, x_->root(), 0, 0, XCB_NONE);
        pressed.push_back(*kc);
      }
    }
    std::lock_guard lock(mutex_);
    auto& list = postedMods_[owner];
    list.insert(list.end(), pressed.begin(), pressed.end());
  }

  void releaseModifiers(std::uint16_t owner) {
    std::vector<xcb_keycode_t> pressed;
    {
      std::lock_guard lock(mutex_);
      auto it = postedMods_.find(owner);
      if (it == postedMods_.end()) return;
      pressed = std::move(it->second);
      postedMods_.erase(it);
    }
    for (auto k = pressed.rbegin(); k != pressed.rend(); ++k) {
      {
        std::lock_guard lock(mutex_);
        markers_.push_back({EventType::flagsChanged, 0, kPostedMarker, std::chrono::steady_clock::now()});
      }
      fakeInput(x_->get(), XCB_KEY_RELEASE, *k, XCB_CURRENT_TIME, x_->root(), 0, 0, XCB_NONE);
    }
  }

  static std::uint8_t xButton(const InputEvent& e) {
    switch (e.type) {
      case EventType::leftMouseDown:
      case EventType::leftMouseUp: return 1;
      case EventType::rightMouseDown:
      case EventType::rightMouseUp: return 3;
      default: return e.button <= 2 ? 2 : static_cast<std::uint8_t>(e.button + 5);
    }
  }
  static std::uint16_t buttonKey(const InputEvent& e) { return static_cast<std::uint16_t>(0xF000 + xButton(e)); }

  // ---- Grabs (under mutex_) ----

  bool grabKeys(const std::vector<GrabKey>& keys, bool sync) {
    xcb_connection_t* c = x_->get();
    bool ok = true;
    // All grabs go out before the first answer is awaited: one round trip, not one each.
    std::vector<std::pair<xcb_void_cookie_t, bool>> cookies;  // each grab, and whether it must hold
    for (const GrabKey& g : keys) {
      for (std::uint16_t extra : kIgnoredMods) {
        cookies.push_back({xcb_grab_key_checked(c, 1, x_->root(), g.mods | extra, g.keycode, XCB_GRAB_MODE_ASYNC,
                                                sync ? XCB_GRAB_MODE_SYNC : XCB_GRAB_MODE_ASYNC),
                           extra == 0});
      }
    }
    for (const auto& [cookie, mustHold] : cookies) {
      Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
      if (error && mustHold) ok = false;  // another program holds it
    }
    if (!ok) {
      for (const GrabKey& g : keys) releaseKeyGrab(g);
    }
    xcb_flush(c);
    return ok;
  }

  void releaseKeyGrab(const GrabKey& g) {
    for (std::uint16_t extra : kIgnoredMods) xcb_ungrab_key(x_->get(), g.keycode, x_->root(), g.mods | extra);
  }

  // Releases a hot key's grab unless a tap still claims the chord.
  void releaseKey(const GrabKey& g) {
    if (claimedGrabs_.count(g)) {
      grabKeys({g}, true);
      return;
    }
    releaseKeyGrab(g);
  }

  bool hotKeyHolds(const GrabKey& g) const { return hotKeyOf(g).has_value(); }
  // The id of the hot key that grabs `g`, if one does.
  std::optional<std::uint32_t> hotKeyOf(const GrabKey& g) const {
    for (const auto& [ref, hk] : hotKeys_) {
      for (const GrabKey& h : hk.grabs) {
        if (!(h < g) && !(g < h)) return hk.id;
      }
    }
    return std::nullopt;
  }

  // Makes the passive grabs match what the taps claim now. Called with
  // `lock` held (and only from the main thread, so two never overlap); the
  // lock is let go while the server answers, so that the input thread
  // never waits for a round trip of ours.
  void regrab(std::unique_lock<std::mutex>& lock) {
    std::set<GrabKey> wanted;
    std::set<std::uint16_t> wantedClicks;
    mainClicks_.clear();
    dragClaim_ = {};
    for (const auto& [id, tap] : taps_) {
      for (const KeyChord& ch : tap.keys) {
        for (xcb_keycode_t kc : keycodesFor(ch.keyCode)) wanted.insert({kc, xMods(ch.modifiers)});
      }
      for (std::uint64_t m : tap.clicks) {
        wantedClicks.insert(xMods(m));
        mainClicks_.insert(xMods(m));
      }
      if (tap.drags.modifierSets.empty()) continue;
      // One program has one drag of its own: the first tap's distance and marker serve.
      const auto sets = dragClaim_.modifierSets;
      if (sets.empty()) dragClaim_ = tap.drags;
      for (std::uint64_t m : tap.drags.modifierSets) {
        wantedClicks.insert(xMods(m));
        if (!sets.empty()) dragClaim_.modifierSets.push_back(m);
      }
    }
    const std::set<GrabKey> grabs = claimedGrabs_;
    const std::set<std::uint16_t> grabbedClicks = claimedClicks_;
    std::set<GrabKey> hotKeyGrabs;
    for (const GrabKey& g : grabs) {
      if (!wanted.count(g) && hotKeyHolds(g)) hotKeyGrabs.insert(g);
    }
    lock.unlock();

    xcb_connection_t* c = x_->get();
    for (const GrabKey& g : grabs) {
      if (wanted.count(g)) continue;
      if (hotKeyGrabs.count(g)) {
        grabKeys({g}, false);
      } else {
        releaseKeyGrab(g);
      }
    }
    std::set<GrabKey> granted;
    for (const GrabKey& g : wanted) {
      if (grabs.count(g) || grabKeys({g}, true)) granted.insert(g);
    }
    // A replay lets the button grabs go for a moment: it must not undo a change made here.
    std::unique_lock buttons(buttonGrabs_);
    for (std::uint16_t m : grabbedClicks) {
      if (wantedClicks.count(m)) continue;
      for (std::uint16_t extra : kIgnoredMods) xcb_ungrab_button(c, 1, x_->root(), m | extra);
    }
    std::set<std::uint16_t> clicks;
    for (std::uint16_t m : wantedClicks) {
      if (grabbedClicks.count(m)) {
        clicks.insert(m);
        continue;
      }
      std::vector<std::pair<xcb_void_cookie_t, bool>> cookies;
      for (std::uint16_t extra : kIgnoredMods) {
        cookies.push_back({xcb_grab_button_checked(
                               c, 0, x_->root(),
                               XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_MOTION,
                               XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, 1, m | extra),
                           extra == 0});
      }
      bool ok = true;
      for (const auto& [cookie, mustHold] : cookies) {
        Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
        if (error && mustHold) ok = false;
      }
      if (ok) clicks.insert(m);
    }
    xcb_flush(c);
    buttons.unlock();

    lock.lock();
    claimedGrabs_ = std::move(granted);
    claimedClicks_ = std::move(clicks);
  }

  // ---- State (under mutex_) ----

  // A left press at `at`: the second of a double click when it is near
  // enough, soon enough after the last one.
  void countClick(std::uint32_t time, QPointF at) {
    const bool again = time - lastClickAt_ <= kDoubleClickMs &&
                       std::hypot(at.x() - lastClickPoint_.x(), at.y() - lastClickPoint_.y()) <= kDoubleClickDistance;
    clicks_ = again ? clicks_ + 1 : 1;
    lastClickAt_ = time;
    lastClickPoint_ = at;
  }

  std::uint64_t currentFlags() const {
    std::uint64_t f = capsOn_ ? flag::kCapsLock : 0;
    for (std::uint16_t code : down_) {
      if (code != key::kCapsLock) f |= modifierFlagOfKey(code);
    }
    return f;
  }

  // The server's clock stands still while nothing happens, so a marker's age
  // is measured on our own clock.
  std::int64_t takeMarker(EventType type, int button, std::uint32_t) {
    const auto now = std::chrono::steady_clock::now();
    while (!markers_.empty() && now - markers_.front().at > kMarkerLifetime) {
      markers_.pop_front();
    }
    for (auto it = markers_.begin(); it != markers_.end(); ++it) {
      if (it->type == type && it->button == button) {
        const std::int64_t data = it->userData;
        markers_.erase(it);
        return data;
      }
    }
    return 0;
  }

  void findXTestDevices() {
    xcb_connection_t* c = x_->get();
    Reply<xcb_input_xi_query_device_reply_t> r(
        xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr));
    if (!r) return;
    for (auto it = xcb_input_xi_query_device_infos_iterator(r.get()); it.rem; xcb_input_xi_device_info_next(&it)) {
      const QByteArray name(xcb_input_xi_device_info_name(it.data), xcb_input_xi_device_info_name_length(it.data));
      if (name.contains("XTEST")) xtestDevices_.insert(it.data->deviceid);
    }
  }

  QPointF pointerNow() {
    xcb_connection_t* c = x_->get();
    Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(c, xcb_query_pointer(c, x_->root()), nullptr));
    return p ? QPointF(p->root_x, p->root_y) : lastPointer_;
  }

  // ---- The event thread ----

  void onEvent(xcb_generic_event_t* e) {
    handleEvent(e);
    // Events read ahead while it was handled are next, in the order they
    // came, before any the thread reads after them.
    while (!ahead_.empty()) {
      xcb_generic_event_t* next = ahead_.front();
      ahead_.pop_front();
      handleEvent(next);
      std::free(next);
    }
  }

  void handleEvent(xcb_generic_event_t* e) {
    const std::uint8_t type = e->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
      auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(e);
      if (ge->extension == xiOpcode_) onRaw(ge);
      return;
    }
    switch (type) {
      case XCB_KEY_PRESS: onGrabbedKey(reinterpret_cast<xcb_key_press_event_t*>(e)); break;
      case XCB_KEY_RELEASE: onGrabbedKeyRelease(reinterpret_cast<xcb_key_release_event_t*>(e)); break;
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE:
      case XCB_MOTION_NOTIFY: onGrabbedPointer(type, reinterpret_cast<xcb_button_press_event_t*>(e)); break;
      case XCB_MAPPING_NOTIFY:
        if (syms_) {
          std::lock_guard lock(symsMutex_);
          xcb_refresh_keyboard_mapping(syms_, reinterpret_cast<xcb_mapping_notify_event_t*>(e));
        }
        break;
      default: break;
    }
  }

  // What the root window asks of every master device: the raw input and,
  // with `pinches`, the touchpad's pinch gestures. True when the server took it.
  bool selectOnRoot(bool pinches) {
    xcb_connection_t* c = x_->get();
    std::uint32_t mask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                         XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
                         XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
    if (pinches) {
      // xcb names no mask bits for gestures: each event's bit is its number.
      mask |= (1u << XCB_INPUT_GESTURE_PINCH_BEGIN) | (1u << XCB_INPUT_GESTURE_PINCH_UPDATE) |
              (1u << XCB_INPUT_GESTURE_PINCH_END);
    }
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t mask;
    } sel{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, mask};
    if (!pinches) {
      xcb_input_xi_select_events(c, x_->root(), 1, &sel.head);
      return true;
    }
    xcb_generic_error_t* error = xcb_request_check(c, xcb_input_xi_select_events_checked(c, x_->root(), 1, &sel.head));
    const bool taken = error == nullptr;
    std::free(error);
    return taken;
  }

  // A pinch's scale counts from its start; a step is the change since the last one.
  void onPinch(xcb_ge_generic_event_t* ge) {
    auto* g = reinterpret_cast<xcb_input_gesture_pinch_begin_event_t*>(ge);
    const double scale = g->scale / 65536.0;
    PinchStep step;
    std::vector<PinchHandler> handlers;
    {
      std::lock_guard lock(mutex_);
      if (ge->event_type == XCB_INPUT_GESTURE_PINCH_BEGIN) pinchScale_ = 1.0;
      step.ended = ge->event_type == XCB_INPUT_GESTURE_PINCH_END;
      if (!step.ended) step.magnification = scale - pinchScale_;
      pinchScale_ = step.ended ? 1.0 : scale;
      for (const auto& [id, h] : pinchHandlers_) handlers.push_back(h);
    }
    if (handlers.empty()) return;
    onMain([this, step] {
      std::vector<PinchHandler> current;
      {
        std::lock_guard lock(mutex_);
        for (const auto& [id, h] : pinchHandlers_) current.push_back(h);
      }
      for (const auto& h : current) h(step);
    });
  }

  void onRaw(xcb_ge_generic_event_t* ge) {
    switch (ge->event_type) {
      case XCB_INPUT_GESTURE_PINCH_BEGIN:
      case XCB_INPUT_GESTURE_PINCH_UPDATE:
      case XCB_INPUT_GESTURE_PINCH_END: onPinch(ge); break;
      case XCB_INPUT_RAW_KEY_PRESS:
      case XCB_INPUT_RAW_KEY_RELEASE: {
        auto* k = reinterpret_cast<xcb_input_raw_key_press_event_t*>(ge);
        const bool press = ge->event_type == XCB_INPUT_RAW_KEY_PRESS;
        const std::uint16_t code = keyCodeOfX(static_cast<xcb_keycode_t>(k->detail));
        resyncModifiers(k->time, press ? kUnknownKey : code);
        InputEvent ev;
        ev.timestamp = k->time / 1000.0;
        ev.keyCode = code;
        bool skip = false;
        std::optional<std::uint32_t> heldHotKey;
        std::function<void(std::uint32_t)> hotKeyHandler;
        {
          std::lock_guard lock(mutex_);
          lastTime_ = k->time;
          if (press) {
            ev.isRepeat = down_.count(code) > 0;
            if (code == key::kCapsLock && !ev.isRepeat) capsOn_ = !capsOn_;
            down_.insert(code);
            downX_[code] = static_cast<xcb_keycode_t>(k->detail);
          } else {
            down_.erase(code);
            downX_.erase(code);
            grabbedDown_.erase(static_cast<xcb_keycode_t>(k->detail));
          }
          ev.flags = currentFlags();
          ev.location = lastPointer_;
          if (isModifierKey(code)) {
            ev.type = EventType::flagsChanged;
          } else {
            ev.type = press ? EventType::keyDown : EventType::keyUp;
            // Escape drops a held click here; what becomes of the key is the taps' to say.
            if (press && !ev.isRepeat) heldClickStep(held_, dragClaim_, ev);
            // A grabbed chord comes again as its grab's event: that one is delivered.
            // While our own panel holds the keyboard the server gives no
            // passive grab anything, so the raw press is the only one there
            // is: it is delivered, and a grab event that still comes for it
            // (the panel's grab was not in force yet) counts as its repeat.
            const GrabKey g{static_cast<xcb_keycode_t>(k->detail), xMods(ev.flags)};
            if (press && (claimedGrabs_.count(g) || hotKeyHolds(g))) {
              if (keyboardHeldByUs()) {
                grabbedDown_.insert(g.keycode);
                if (!ev.isRepeat) heldHotKey = hotKeyOf(g);
                hotKeyHandler = hotKeyHandler_;
              } else {
                skip = true;
              }
            }
          }
          if (!skip && xtestDevices_.count(k->sourceid)) ev.userData = takeMarker(ev.type, 0, k->time);
        }
        if (heldHotKey && hotKeyHandler) onMain([hotKeyHandler, id = *heldHotKey] { hotKeyHandler(id); });
        if (!skip) dispatchLater(ev);
        break;
      }
      case XCB_INPUT_RAW_BUTTON_PRESS:
      case XCB_INPUT_RAW_BUTTON_RELEASE: {
        auto* b = reinterpret_cast<xcb_input_raw_button_press_event_t*>(ge);
        const bool press = ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
        const std::uint32_t button = b->detail;
        InputEvent ev;
        ev.timestamp = b->time / 1000.0;
        bool skip = false;
        {
          // A claimed click comes again as its grab's events, which carry the
          // marker and say where it was: its raw events need no question to the server.
          std::lock_guard lock(mutex_);
          skip = button == 1 && (holdingClick_ || (press && claimedClicks_.count(xMods(currentFlags()))));
        }
        if (!skip) ev.location = pointerNow();
        if (button >= 4 && button <= 7) {
          if (!press) return;
          ev.type = EventType::scrollWheel;
          if (button == 4) ev.scrollLineDeltaY = 1;
          if (button == 5) ev.scrollLineDeltaY = -1;
          if (button == 6) ev.scrollLineDeltaX = 1;
          if (button == 7) ev.scrollLineDeltaX = -1;
        } else if (button == 1) {
          ev.type = press ? EventType::leftMouseDown : EventType::leftMouseUp;
        } else if (button == 3) {
          ev.type = press ? EventType::rightMouseDown : EventType::rightMouseUp;
          ev.button = 1;
        } else {
          ev.type = press ? EventType::otherMouseDown : EventType::otherMouseUp;
          ev.button = button == 2 ? 2 : static_cast<int>(button) - 5;
        }
        {
          std::lock_guard lock(mutex_);
          lastTime_ = b->time;
          if (!skip) lastPointer_ = ev.location;
          ev.flags = currentFlags();
          if (button >= 1 && button <= 3) {
            if (press) {
              buttons_ |= 1u << button;
            } else {
              buttons_ &= ~(1u << button);
            }
          }
          if (button == 1 && press && !skip) countClick(b->time, ev.location);
          if (button <= 3) ev.clickState = button == 1 ? clicks_ : 1;
          if (!skip && xtestDevices_.count(b->sourceid)) ev.userData = takeMarker(ev.type, ev.button, b->time);
        }
        if (!skip) dispatchLater(ev);
        break;
      }
      case XCB_INPUT_RAW_MOTION: {
        auto* m = reinterpret_cast<xcb_input_raw_motion_event_t*>(ge);
        EventType type;
        {
          std::lock_guard lock(mutex_);
          lastTime_ = m->time;
          if (holdingClick_) return;
          type = (buttons_ & 2u)   ? EventType::leftMouseDragged
                 : (buttons_ & 8u) ? EventType::rightMouseDragged
                 : (buttons_ & 4u) ? EventType::otherMouseDragged
                                   : EventType::mouseMoved;
          if (!wanted(type) || motionPending_) return;  // moves are coalesced while one waits
          motionPending_ = true;
        }
        InputEvent ev;
        ev.type = type;
        ev.timestamp = m->time / 1000.0;
        ev.location = pointerNow();
        {
          std::lock_guard lock(mutex_);
          lastPointer_ = ev.location;
          ev.flags = currentFlags();
        }
        dispatchLater(ev, true);
        break;
      }
      default: break;
    }
  }

  // A modifier's release can go missing while the keyboard is held for a
  // shortcut's decision; without it every later key would seem to come with
  // that modifier, and the next tap of it would not count. So before each
  // key event the modifiers we count as down are checked against the keys
  // the server has down, and a missing release is reported first.
  // The server's answer tells of the keyboard as it is now, which may be
  // later than the event in hand: a modifier let go since then is up in the
  // answer, but its release is not missing. The server sent that release
  // ahead of the answer, so it is among the events read with it, and it
  // ends the press in its turn; until then the modifier holds for the
  // events before it (the key of a chord pressed and let go at once).
  void resyncModifiers(std::uint32_t time, std::uint16_t releasing) {
    xcb_connection_t* c = x_->get();
    Reply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
    if (!keymap) return;
    std::vector<std::pair<std::uint16_t, xcb_keycode_t>> up;  // counted as down, up in the answer
    {
      std::lock_guard lock(mutex_);
      for (const auto& [code, xkc] : downX_) {
        const bool held = (keymap->keys[xkc / 8] >> (xkc % 8)) & 1;
        if (!held && isModifierKey(code) && code != key::kCapsLock && code != releasing) up.emplace_back(code, xkc);
      }
    }
    if (up.empty()) return;
    readAhead();
    std::vector<InputEvent> releases;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [code, xkc] : up) {
        const auto it = downX_.find(code);
        if (it == downX_.end() || it->second != xkc || releaseAhead(xkc)) continue;
        downX_.erase(it);
        down_.erase(code);
        InputEvent ev;
        ev.type = EventType::flagsChanged;
        ev.keyCode = code;
        ev.flags = currentFlags();
        ev.userData = kLateReleaseMarker;
        ev.timestamp = time / 1000.0;
        ev.location = lastPointer_;
        releases.push_back(ev);
      }
    }
    for (const InputEvent& ev : releases) dispatchLater(ev);
  }

  // Takes the events xcb has read but not handed out yet (those that came
  // ahead of a reply just read) into `ahead_`, where `onEvent` handles them
  // next. Input thread only.
  void readAhead() {
    xcb_connection_t* c = x_->get();
    while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c)) ahead_.push_back(e);
  }

  // Whether the release of the key `xkc` waits in `ahead_`, as a raw release
  // or as a grab's.
  bool releaseAhead(xcb_keycode_t xkc) const {
    for (const xcb_generic_event_t* e : ahead_) {
      const std::uint8_t type = e->response_type & 0x7f;
      if (type == XCB_KEY_RELEASE && reinterpret_cast<const xcb_key_release_event_t*>(e)->detail == xkc) return true;
      if (type != XCB_GE_GENERIC) continue;
      const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(e);
      if (ge->extension == xiOpcode_ && ge->event_type == XCB_INPUT_RAW_KEY_RELEASE &&
          reinterpret_cast<const xcb_input_raw_key_release_event_t*>(e)->detail == xkc)
        return true;
    }
    return false;
  }

  bool wanted(EventType type) const {
    const std::uint64_t bit = maskBit(type);
    for (const auto& [id, t] : taps_) {
      if (t.enabled && (t.mask & bit)) return true;
    }
    for (const auto& [id, m] : monitors_) {
      if (m.mask & bit) return true;
    }
    return false;
  }

  // While a grabbed chord's key is down the server sends every release to
  // the grab, and their raw releases never come (the grabbing client gets
  // none): this is what ends the grabbed key's press, and the press of a
  // modifier let go meanwhile, which would otherwise count as held and
  // make the next press of it a repeat, spoiling its tap.
  void onGrabbedKeyRelease(xcb_key_release_event_t* k) {
    const std::uint16_t code = keyCodeOfX(k->detail);
    InputEvent ev;
    {
      std::lock_guard lock(mutex_);
      grabbedDown_.erase(k->detail);
      const auto it = downX_.find(code);
      if (!isModifierKey(code) || code == key::kCapsLock || it == downX_.end() || it->second != k->detail) return;
      downX_.erase(it);
      down_.erase(code);
      lastTime_ = k->time;
      ev.type = EventType::flagsChanged;
      ev.keyCode = code;
      ev.flags = currentFlags();
      ev.timestamp = k->time / 1000.0;
      ev.location = lastPointer_;
      ev.userData = takeMarker(ev.type, 0, k->time);
    }
    dispatchLater(ev);
  }

  void onGrabbedKey(xcb_key_press_event_t* k) {
    const std::uint16_t code = keyCodeOfX(k->detail);
    const std::uint16_t mods = k->state & kShortcutXMods;
    const GrabKey g{k->detail, mods};
    std::function<void(std::uint32_t)> handler;
    std::optional<std::uint32_t> hotKeyId;
    bool claimed = false;
    InputEvent ev;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [ref, hk] : hotKeys_) {
        for (const GrabKey& h : hk.grabs) {
          if (h.keycode == g.keycode && h.mods == g.mods) hotKeyId = hk.id;
        }
      }
      handler = hotKeyHandler_;
      claimed = claimedGrabs_.count(g) > 0;
      ev.type = EventType::keyDown;
      ev.keyCode = code;
      ev.flags = currentFlags() | flagsOfState(k->state);
      ev.timestamp = k->time / 1000.0;
      ev.location = QPointF(k->root_x, k->root_y);
      // The raw press of this key came first; a second press without a release is a repeat.
      ev.isRepeat = grabbedDown_.count(k->detail) > 0;
      grabbedDown_.insert(k->detail);
      ev.userData = takeMarker(EventType::keyDown, 0, k->time);
    }
    xcb_connection_t* c = x_->get();
    // Every grabbed key ends in an allow-events call, whatever happens below:
    // a synchronous grab whose claim went away meanwhile would otherwise
    // leave the keyboard frozen. On a keyboard that is not frozen it does nothing.
    if (hotKeyId) {
      xcb_allow_events(c, XCB_ALLOW_ASYNC_KEYBOARD, k->time);
      xcb_flush(c);
      if (handler && !ev.isRepeat) onMain([handler, id = *hotKeyId] { handler(id); });
      return;
    }
    if (!claimed) {
      xcb_allow_events(c, XCB_ALLOW_REPLAY_KEYBOARD, k->time);
      xcb_flush(c);
      return;
    }
    const TapVerdict v = decide(ev);
    xcb_allow_events(c, v == TapVerdict::swallow ? XCB_ALLOW_ASYNC_KEYBOARD : XCB_ALLOW_REPLAY_KEYBOARD, k->time);
    xcb_flush(c);
  }

  // A left press that a claim grabbed, its moves and its release. A drag
  // claim's press is decided here and now (`heldClickStep`); only a claimed
  // click asks the taps on the main thread.
  void onGrabbedPointer(std::uint8_t type, xcb_button_press_event_t* b) {
    InputEvent ev;
    ev.location = QPointF(b->root_x, b->root_y);
    ev.timestamp = b->time / 1000.0;
    xcb_connection_t* c = x_->get();
    if (type == XCB_BUTTON_PRESS) {
      if (b->detail != 1) {
        xcb_allow_events(c, XCB_ALLOW_REPLAY_POINTER, b->time);
        xcb_flush(c);
        return;
      }
      ev.type = EventType::leftMouseDown;
      bool tapsDecide = false;
      HeldClickStep step = HeldClickStep::pass;
      {
        std::lock_guard lock(mutex_);
        ev.flags = currentFlags() | flagsOfState(b->state);
        lastPointer_ = ev.location;
        countClick(b->time, ev.location);
        ev.clickState = clicks_;
        ev.userData = takeMarker(EventType::leftMouseDown, 0, b->time);
        tapsDecide = mainClicks_.count(b->state & kShortcutXMods) > 0;
        // A grabbed press comes only once the last grab ended: nothing is held any more.
        if (!holdingClick_) held_ = {};
        if (!tapsDecide) step = heldClickStep(held_, dragClaim_, ev);
        holdingClick_ = step == HeldClickStep::hold;
      }
      if (tapsDecide) {
        const TapVerdict v = decide(ev);
        {
          std::lock_guard lock(mutex_);
          holdingClick_ = v == TapVerdict::swallow;
        }
        xcb_allow_events(c, v == TapVerdict::swallow ? XCB_ALLOW_ASYNC_POINTER : XCB_ALLOW_REPLAY_POINTER, b->time);
        xcb_flush(c);
        return;
      }
      const bool hold = step == HeldClickStep::hold;
      xcb_allow_events(c, hold ? XCB_ALLOW_ASYNC_POINTER : XCB_ALLOW_REPLAY_POINTER, b->time);
      xcb_flush(c);
      // The taps hear of the press afterwards; a held one is theirs to follow, not to decide.
      dispatchLater(ev, false, hold);
      return;
    }
    HeldClick was;
    HeldClickStep step = HeldClickStep::wait;
    std::int64_t marker = kPostedMarker;
    bool coalesced = false;
    {
      std::lock_guard lock(mutex_);
      if (!holdingClick_) return;
      ev.flags = currentFlags() | flagsOfState(b->state);
      const bool held = held_.phase != HeldClick::Phase::none;
      if (type == XCB_BUTTON_RELEASE) {
        if (b->detail != 1) return;
        holdingClick_ = false;
        motionPending_ = false;
        ev.type = EventType::leftMouseUp;
        ev.clickState = clicks_;
        was = held_;
        marker = dragClaim_.replayMarker;
        if (held) step = heldClickStep(held_, dragClaim_, ev);
      } else {
        ev.type = EventType::leftMouseDragged;
        if (held) {
          step = heldClickStep(held_, dragClaim_, ev);
          if (step == HeldClickStep::wait) return;
        }
        // The move that begins a drag always goes; later ones are coalesced while one waits.
        coalesced = step != HeldClickStep::beginDrag;
        if (coalesced && motionPending_) return;
        if (coalesced) motionPending_ = true;
      }
    }
    // A click that never became a drag goes to the application before anything else happens.
    if (step == HeldClickStep::replay) replayHeldClick(was, ev.location, marker);
    // The held-back click's drags and release never reach an application.
    dispatchLater(ev, coalesced, true);
  }

  // The held click goes to the application as the click it was: a press
  // where it was made, with its modifiers, and a release where it ended,
  // both marked, so that the grab lets the press through at once.
  // The server handles the input a request makes before it reads the next
  // request, so with the button grabs let go around it the replayed press
  // goes straight to the application instead of coming back through the
  // grab for a second answer; they are back before the next request. While
  // the main thread is changing the grabs (or stopped doing so) the press
  // goes through the grab instead, marked: this thread never waits for it.
  void replayHeldClick(const HeldClick& click, QPointF upAt, std::int64_t marker) {
    if (!hasXTest_) return;
    xcb_connection_t* c = x_->get();
    const xcb_window_t root = x_->root();
    std::unique_lock buttons(buttonGrabs_, std::try_to_lock);
    std::set<std::uint16_t> grabbed;
    {
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      if (buttons.owns_lock()) {
        grabbed = claimedClicks_;
      } else {
        markers_.push_back({EventType::leftMouseDown, 0, marker, now});
      }
      // Without the grab the press's raw event is still one of a grabbed
      // click's and not seen: then only the release is, with the marker.
      markers_.push_back({EventType::leftMouseUp, 0, marker, now});
    }
    auto moveTo = [&](QPointF p) {
      fakeInput(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<std::int16_t>(std::lround(p.x())),
                          static_cast<std::int16_t>(std::lround(p.y())), XCB_NONE);
    };
    for (std::uint16_t m : grabbed) {
      for (std::uint16_t extra : kIgnoredMods) xcb_ungrab_button(c, 1, root, m | extra);
    }
    moveTo(click.start);
    pressModifiers(click.flags, kReplayKey);
    fakeInput(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root, 0, 0, XCB_NONE);
    if (upAt != click.start) moveTo(upAt);
    fakeInput(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root, 0, 0, XCB_NONE);
    releaseModifiers(kReplayKey);
    for (std::uint16_t m : grabbed) {
      for (std::uint16_t extra : kIgnoredMods) {
        xcb_grab_button(c, 0, root, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_MOTION,
                        XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, 1, m | extra);
      }
    }
    xcb_flush(c);
  }

  // Asks the taps on the main thread, waiting a bounded time.
  TapVerdict decide(const InputEvent& ev) {
    auto answer = std::make_shared<std::promise<TapVerdict>>();
    auto expired = std::make_shared<std::atomic<bool>>(false);
    std::future<TapVerdict> verdict = answer->get_future();
    const std::uint64_t heardBefore = next_.load();
    onMain([this, ev, answer, expired, heardBefore] {
      if (expired->load()) {
        disableTaps(ev, EventType::tapDisabledByTimeout);
        dispatch(ev, false, false, heardBefore);
        return;
      }
      answer->set_value(dispatch(ev, true, false, heardBefore));
    });
    if (verdict.wait_for(kTapDecisionTimeout) == std::future_status::ready) return verdict.get();
    expired->store(true);
    return TapVerdict::pass;
  }

  void dispatchLater(const InputEvent& ev, bool motion = false, bool heldBack = false) {
    const std::uint64_t heardBefore = next_.load();
    onMain([this, ev, motion, heldBack, heardBefore] {
      if (motion) {
        std::lock_guard lock(mutex_);
        motionPending_ = false;
      }
      dispatch(ev, false, heldBack, heardBefore);
    });
  }

  // On the main thread: the taps, then (unless swallowed) the monitors. An
  // event heard before a tap or monitor was made is not its to hear, though
  // it waited in the main thread's queue until after (numbers from
  // `heardBefore` on are younger than the event).
  TapVerdict dispatch(const InputEvent& ev, bool swallowable, bool heldBack, std::uint64_t heardBefore) {
    std::vector<TapCallback> taps;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, t] : taps_) {
        if (id < heardBefore && t.enabled && (t.mask & maskBit(ev.type))) taps.push_back(t.callback);
      }
    }
    TapVerdict verdict = heldBack ? TapVerdict::swallow : TapVerdict::pass;
    for (const auto& tap : taps) {
      if (tap(ev) == TapVerdict::swallow && swallowable) {
        verdict = TapVerdict::swallow;
        break;
      }
    }
    if (verdict == TapVerdict::swallow) return verdict;
    const MonitorScope scope = scopeOf(ev);
    std::vector<MonitorHandler> handlers;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, m] : monitors_) {
        if (id < heardBefore && m.scope == scope && (m.mask & maskBit(ev.type))) handlers.push_back(m.handler);
      }
    }
    for (const auto& h : handlers) h(ev);
    return verdict;
  }

  void disableTaps(const InputEvent& ev, EventType notice) {
    std::vector<TapCallback> taps;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, t] : taps_) {
        if (t.enabled && (t.mask & maskBit(ev.type))) {
          t.enabled = false;
          taps.push_back(t.callback);
        }
      }
    }
    InputEvent n;
    n.type = notice;
    for (const auto& tap : taps) tap(n);
  }

  // Keys go to this program while one of its windows has the keyboard;
  // the mouse while one of its windows that takes input is under the pointer.
  static MonitorScope scopeOf(const InputEvent& ev) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return MonitorScope::global;
    switch (ev.type) {
      case EventType::keyDown:
      case EventType::keyUp:
      case EventType::flagsChanged:
        return QGuiApplication::focusWindow() ? MonitorScope::local : MonitorScope::global;
      default: {
        QWindow* w = QGuiApplication::topLevelAt(ev.location.toPoint());
        return w && !w->flags().testFlag(Qt::WindowTransparentForInput) ? MonitorScope::local : MonitorScope::global;
      }
    }
  }

  std::shared_ptr<XConnection> x_;
  bool hasCursorImage_ = false;
  X11Desktop* desktop_;
  std::uint8_t xiOpcode_ = 0;
  bool offersGestures_ = false;
  bool pinchesSelected_ = false;  // main thread only
  std::map<std::uint64_t, PinchHandler> pinchHandlers_;
  double pinchScale_ = 1.0;       // the running pinch's scale so far
  bool hasXTest_ = false;
  std::mutex symsMutex_;
  xcb_key_symbols_t* syms_ = nullptr;
  std::unique_ptr<XEventThread> thread_;
  std::deque<xcb_generic_event_t*> ahead_;  // read ahead of their turn; input thread only

  std::mutex mutex_;
  std::mutex buttonGrabs_;  // held while the button grabs change; taken before mutex_, never inside it
  // Taps, monitors and hot keys are numbered in the order they were made: an
  // event reaches only the taps and monitors numbered below `next_` as it was
  // when the event was heard (atomic: read without the lock).
  std::atomic<std::uint64_t> next_{1};
  std::map<std::uint64_t, TapRec> taps_;
  std::map<std::uint64_t, MonitorRec> monitors_;
  std::map<HotKeyRef, HotKey> hotKeys_;
  std::function<void(std::uint32_t)> hotKeyHandler_;
  std::set<GrabKey> claimedGrabs_;
  std::set<std::uint16_t> claimedClicks_;  // grabbed left clicks, by X modifiers
  std::set<std::uint16_t> mainClicks_;     // those of them the taps decide
  DragClaim dragClaim_;                    // the drags decided here
  HeldClick held_;
  std::set<std::uint16_t> down_;
  std::set<xcb_keycode_t> grabbedDown_;
  std::map<std::uint16_t, xcb_keycode_t> downX_;  // the X key of each key in down_
  std::set<std::uint16_t> xtestDevices_;
  std::map<std::uint16_t, std::vector<xcb_keycode_t>> postedMods_;
  std::deque<Marker> markers_;
  bool capsOn_ = false;
  std::uint32_t buttons_ = 0;
  std::int64_t clicks_ = 0;
  std::uint32_t lastClickAt_ = 0;
  QPointF lastClickPoint_;
  QPointF lastPointer_;
  std::uint32_t lastTime_ = 0;
  bool holdingClick_ = false;
  bool motionPending_ = false;
};

X11Tap::~X11Tap() { input_->dropTap(id_); }
bool X11Tap::isEnabled() const { return input_->tapEnabled(id_); }
void X11Tap::setEnabled(bool on) { input_->setTapEnabled(id_, on); }
void X11Tap::claimKeys(std::vector<KeyChord> chords) { input_->setClaims(id_, std::move(chords), std::nullopt); }
void X11Tap::claimLeftClicks(std::vector<std::uint64_t> sets) { input_->setClaims(id_, std::nullopt, std::move(sets)); }
void X11Tap::claimLeftDrags(DragClaim claim) { input_->setClaims(id_, std::nullopt, std::nullopt, std::move(claim)); }

}  // namespace

std::unique_ptr<Input> makeX11Input(X11Desktop* desktop) {
  auto x = XConnection::open();
  if (!x) return nullptr;
  auto input = std::make_unique<X11Input>(std::move(x), desktop);
  if (!input->start()) return nullptr;
  return input;
}

}  // namespace platform::linux_x11
