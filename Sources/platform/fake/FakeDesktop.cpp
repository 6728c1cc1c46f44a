/*
 * Plays a whole desktop in memory: a test scripts displays, windows, applications, accessibility
 * trees, input, processes and permissions, and the service methods answer from what was scripted.
 * The two sides meet in one State behind a recursive mutex; listener, tap and monitor callbacks
 * are copied under that lock and called after it is released, so they may call back in. Input goes
 * from post or inject through held clicks, then taps, then monitors. Subscriptions, taps and
 * observers hold State weakly and may outlive the desktop. ScopedFakeDesktop puts one such desktop
 * behind the installed services and, at its end, waits for pool jobs before restoring the earlier
 * ones.
 */
#include "platform/fake/FakeDesktop.h"

#include "platform/AccessibilityAnswer.h"
#include "platform/HeldClick.h"
#include "platform/WorkPool.h"

#include <QPainter>
#include <QThreadPool>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <utility>

namespace platform::fake {

namespace {

// The time-out a fresh application handle starts with, and the one setMessagingTimeout goes back
// to when it is given zero or less.
constexpr auto kDefaultAxTimeout = std::chrono::milliseconds(6000);

// One element of an accessibility tree. Nodes refer to one another by their id in State::nodes,
// never by pointer; ids start at 1, which leaves 0 free to mean no parent.
struct Node {
  std::int32_t pid = 0;
  int parent = 0;  // 0: none (the application's root)
  // In the order the elements were added, which the hit test reads as front to back.
  std::vector<int> children;
  // Stored values. Parent and children are not read from here: attribute() works them out from the
  // links above.
  std::map<QString, ax::Value> attributes;
};

// A handle to a node, holding its id and not the node itself. It can therefore outlive the node:
// once the node is removed, look-ups by the id find nothing and the call answers as absent.
class FakeElement final : public ax::Element::Impl {
 public:
  FakeElement(const void* desktop, int node, std::int32_t pid, std::shared_ptr<std::atomic<long long>> timeout)
      : desktop_(desktop), node_(node), pid_(pid), timeout_(std::move(timeout)) {}
  // Equal means the same node of the same desktop, whatever the time-outs. Two appElement calls
  // for one pid give handles with separate time-outs that still compare equal.
  bool same(const Impl& other) const override {
    const auto* o = dynamic_cast<const FakeElement*>(&other);
    return o && o->desktop_ == desktop_ && o->node_ == node_;
  }
  // Built from the node id alone, so handles that same() calls equal hash alike. Node 3 of two
  // desktops collides, and same() then tells them apart.
  std::size_t hash() const override { return std::hash<int>()(node_); }
  std::int32_t pid() const override { return pid_; }

  int node() const { return node_; }
  const void* desktop() const { return desktop_; }
  const std::shared_ptr<std::atomic<long long>>& timeout() const { return timeout_; }

 private:
  // Kept to compare identity and never dereferenced, so a handle left over from a destroyed
  // desktop can still be compared.
  const void* desktop_;
  int node_;
  std::int32_t pid_;
  // Shared with the handles derived from this one (its children, parent, windows), so a time-out
  // set on an application reaches the elements read through it, before or after the change.
  std::shared_ptr<std::atomic<long long>> timeout_;
};

bool contains(const std::vector<KeyChord>& chords, KeyChord c) {
  return std::find(chords.begin(), chords.end(), c) != chords.end();
}

}  // namespace

// Everything scripted or recorded. It sits behind a shared_ptr so that subscriptions, taps and
// observers can hold it weakly and do nothing once the desktop is gone.
struct FakeDesktop::State {
  // Recursive because updateWindow runs the caller's function while holding it, and that function
  // may ask the desktop something on the same thread.
  mutable std::recursive_mutex mutex;

  std::vector<DisplayInfo> displays{{1, QRectF(0, 0, 1440, 900), 1.0, true, QStringLiteral("fake")}};
  QPointF pointer;
  std::uint32_t buttons = 0;
  QColor background{40, 44, 52};
  std::set<WindowId> clickThrough;
  // A record of focusWindow calls in order, repeats included; nothing here acts on it.
  std::vector<WindowId> focused;
  std::map<std::uint64_t, std::function<void()>> desktopListeners;
  std::uint64_t nextDesktopListener = 1;

  struct Win {
    WindowInfo info;
    QColor fill;
    // While this is null, the window is drawn as a plain rectangle of its fill.
    QImage pixels;
    // When set, shootWindow answers in this size instead of the one asked for.
    std::optional<QSize> shotSize;
  };
  // Front first. windowList and content keep this order, render walks it backwards, and
  // raiseWindow moves an entry to the start.
  std::vector<Win> windows;
  // Raised before it is used, so the first id handed out is 1001.
  WindowId nextWindow = 1000;

  std::map<std::int32_t, RunningApp> apps;
  std::int32_t own = static_cast<std::int32_t>(::getpid());
  // May name a pid that is not in apps; frontmost() then answers nothing.
  std::optional<std::int32_t> front;
  std::vector<std::int32_t> activated;
  std::vector<std::int32_t> hidden;
  // One counter for activation and permission listeners, observers, taps, monitors, pinch handlers
  // and hot keys. The maps are ordered by it, so callbacks run in the order they were registered.
  std::uint64_t nextListener = 1;
  std::map<std::uint64_t, std::function<void(const RunningApp&)>> activationListeners;

  std::optional<CaptureError> contentError, windowShotError, displayShotError;

  // addElement keeps an iterator to the parent while it inserts the child. A std::map allows that;
  // a container that moves its entries on insertion would not.
  std::map<int, Node> nodes;
  std::map<std::int32_t, int> roots;
  int nextNode = 1;
  // Compared with a handle's time-out in reach(); no call really waits.
  std::map<std::int32_t, std::chrono::milliseconds> delays;
  std::map<int, int> lateChildren;  // node → reads of its children still to come back empty
  // Counts the calls that got as far as an existing element with Accessibility granted, timed-out
  // ones included.
  std::size_t calls = 0;
  std::size_t timeouts = 0;
  std::vector<ax::Element> pressed;
  struct ObserverRec {
    std::int32_t pid;
    ax::Observer::Callback callback;
    // Pairs of node id and notification name. A set, so adding the same pair twice leaves one
    // entry and one removal ends it.
    std::set<std::pair<int, QString>> follows;
  };
  std::map<std::uint64_t, ObserverRec> observers;

  struct TapRec {
    std::uint64_t mask;
    TapCallback callback;
    bool enabled = true;
    // The claims in keys and clickModifiers limit what the tap can hold back: inject ignores a
    // swallow verdict for an event they don't cover.
    std::vector<KeyChord> keys;
    std::vector<std::uint64_t> clickModifiers;
    // Set while a claimed press that the tap swallowed is still down, so that its drags and its
    // release count as claimed too.
    bool holdingClick = false;
    DragClaim drags;
    // How far a press under the drag claim has come; heldClickStep works on it from event to
    // event.
    HeldClick held;
  };
  std::map<std::uint64_t, TapRec> taps;
  struct MonitorRec {
    std::uint64_t mask;
    MonitorScope scope;
    MonitorHandler handler;
  };
  std::map<std::uint64_t, MonitorRec> monitors;
  std::map<std::uint64_t, PinchHandler> pinchHandlers;
  bool pinchesOffered = true;
  // delivered holds the events no tap held back. posted holds what went through post(), with its
  // marker, whether or not a tap swallowed it afterwards.
  std::vector<InputEvent> delivered, posted;
  std::vector<std::pair<InputEvent, std::int32_t>> postedToProcesses;
  std::uint64_t flags = 0;
  std::optional<bool> cursorVisible = true;
  bool failTap = false;
  // Combinations that registerHotKey refuses as if someone else held them.
  std::set<std::pair<std::uint16_t, std::uint32_t>> takenHotKeys;
  struct HotKeyRec {
    std::uint16_t keyCode;
    std::uint32_t modifiers;
    // The caller's own number, which the handler receives. The HotKeyRef that keys the map is what
    // unregisters the hot key.
    std::uint32_t id;
  };
  std::map<HotKeyRef, HotKeyRec> hotKeys;
  std::function<void(std::uint32_t)> hotKeyHandler;

  // An empty list to begin with. No value at all is a different answer, which list() passes on as
  // it stands.
  std::optional<std::vector<ProcessRecord>> processes = std::vector<ProcessRecord>{};
  std::map<std::int32_t, QString> folders;
  std::map<QString, std::int64_t> ttyActivity;

  std::map<Permission, bool> grants{{Permission::accessibility, true},
                                    {Permission::screenRecording, true},
                                    {Permission::microphone, true},
                                    {Permission::speechRecognition, true}};
  std::map<std::uint64_t, std::function<void()>> permissionListeners;
  // Permissions that request() turns on when asked; a request for one outside this set is recorded
  // and refused.
  std::set<Permission> grantable;
  std::vector<Permission> requests;

  // The pointer leads into the vector: it holds until a window is added, removed or raised, so use
  // it under the same lock and don't keep it.
  Win* findWindow(WindowId id) {
    for (auto& w : windows) {
      if (w.info.id == id) return &w;
    }
    return nullptr;
  }

  // Finds the application's root element or makes it at first need. The title is copied from the
  // app at that moment, so a name given by a later addApp does not reach an existing root. The
  // caller holds the lock.
  int rootFor(std::int32_t pid) {
    auto it = roots.find(pid);
    if (it != roots.end()) return it->second;
    const int id = nextNode++;
    Node n;
    n.pid = pid;
    n.attributes[ax::kRole] = QString::fromLatin1(ax::kApplicationRole);
    if (auto app = apps.find(pid); app != apps.end()) n.attributes[ax::kTitle] = app->second.name;
    nodes[id] = std::move(n);
    roots[pid] = id;
    return id;
  }

  // Removes a node with everything below it, children first. It leaves the parent's child list and
  // the roots map alone, so removeElement clears those before it calls this. An id that is already
  // gone is ignored.
  void erase(int id) {
    auto it = nodes.find(id);
    if (it == nodes.end()) return;
    const std::vector<int> children = it->second.children;
    for (int c : children) erase(c);
    nodes.erase(id);
  }

  // Needs both a position and a size of the expected types. An element with just one of them has
  // no frame, and the hit test passes it by.
  std::optional<QRectF> frameOf(const Node& n) const {
    auto p = n.attributes.find(ax::kPosition);
    auto s = n.attributes.find(ax::kSize);
    if (p == n.attributes.end() || s == n.attributes.end()) return std::nullopt;
    const auto* pos = std::get_if<QPointF>(&p->second);
    const auto* size = std::get_if<QSizeF>(&s->second);
    if (!pos || !size) return std::nullopt;
    return QRectF(*pos, *size);
  }

  // Empty when the role is missing or is not a string, so comparing the answer with a role name
  // simply fails.
  QString roleOf(const Node& n) const {
    auto r = n.attributes.find(ax::kRole);
    if (r == n.attributes.end()) return {};
    const auto* s = std::get_if<QString>(&r->second);
    return s ? *s : QString();
  }
};

FakeDesktop::FakeDesktop() : state_(std::make_shared<State>()) {}
FakeDesktop::~FakeDesktop() = default;

// ---- Scripting: displays and pointer ----

void FakeDesktop::setDisplays(std::vector<DisplayInfo> displays) {
  std::lock_guard lock(state_->mutex);
  state_->displays = std::move(displays);
}

void FakeDesktop::setPointer(QPointF p) {
  std::lock_guard lock(state_->mutex);
  state_->pointer = p;
}

void FakeDesktop::setPressedMouseButtons(std::uint32_t buttons) {
  std::lock_guard lock(state_->mutex);
  state_->buttons = buttons;
}

void FakeDesktop::setBackground(QColor colour) {
  std::lock_guard lock(state_->mutex);
  state_->background = colour;
}

// ---- Scripting: windows ----

WindowId FakeDesktop::addWindow(WindowInfo info, QColor fill, bool front) {
  std::lock_guard lock(state_->mutex);
  // An id of 0 asks for one to be chosen: the first is 1001, the next 1002. An id the caller
  // brings is taken as given, without a look for a window that already has it.
  if (info.id == 0) info.id = ++state_->nextWindow;
  State::Win w{std::move(info), fill, {}, std::nullopt};
  // Read before the window is moved into the list, as w is not to be used after that.
  const WindowId id = w.info.id;
  if (front) {
    state_->windows.insert(state_->windows.begin(), std::move(w));
  } else {
    state_->windows.push_back(std::move(w));
  }
  return id;
}

void FakeDesktop::setWindowPixels(WindowId id, QImage pixels) {
  std::lock_guard lock(state_->mutex);
  if (auto* w = state_->findWindow(id)) w->pixels = std::move(pixels);
}

// The change runs on the live record under the lock. It must not add, remove or raise windows,
// since that would move the record it is writing to.
void FakeDesktop::updateWindow(WindowId id, const std::function<void(WindowInfo&)>& change) {
  std::lock_guard lock(state_->mutex);
  if (auto* w = state_->findWindow(id)) change(w->info);
}

void FakeDesktop::raiseWindow(WindowId id) {
  std::lock_guard lock(state_->mutex);
  auto& ws = state_->windows;
  auto it = std::find_if(ws.begin(), ws.end(), [&](const State::Win& w) { return w.info.id == id; });
  // Moves the one window to the start and keeps the order of the rest: raising C in A, B, C, D
  // gives C, A, B, D.
  if (it != ws.end()) std::rotate(ws.begin(), it, it + 1);
}

void FakeDesktop::removeWindow(WindowId id) {
  std::lock_guard lock(state_->mutex);
  auto& ws = state_->windows;
  ws.erase(std::remove_if(ws.begin(), ws.end(), [&](const State::Win& w) { return w.info.id == id; }), ws.end());
}

// ---- Scripting: applications ----

void FakeDesktop::addApp(RunningApp app) {
  std::lock_guard lock(state_->mutex);
  // std::move is just a cast here: app.pid is read before the assignment takes the contents. An
  // app with the same pid is replaced.
  state_->apps[app.pid] = std::move(app);
}

void FakeDesktop::removeApp(std::int32_t pid) {
  std::lock_guard lock(state_->mutex);
  state_->apps.erase(pid);
  // Clears the front application without telling the activation listeners, which hear of an
  // application coming to the front and not of one leaving.
  if (state_->front == pid) state_->front.reset();
}

void FakeDesktop::setOwnPid(std::int32_t pid) {
  std::lock_guard lock(state_->mutex);
  state_->own = pid;
}

// Listeners hear of it when the pid differs from the last one and belongs to a known application.
// The front pid is stored even for an unknown one: setting 7, adding app 7 and setting 7 again
// tells no one, because the second call changes nothing.
void FakeDesktop::setFrontmost(std::optional<std::int32_t> pid) {
  std::vector<std::function<void(const RunningApp&)>> listeners;
  RunningApp app;
  {
    std::lock_guard lock(state_->mutex);
    const bool changed = state_->front != pid;
    state_->front = pid;
    if (!changed || !pid) return;
    auto it = state_->apps.find(*pid);
    if (it == state_->apps.end()) return;
    app = it->second;
    // Copied so that they run without the lock and may subscribe or unsubscribe meanwhile. A
    // listener removed by an earlier one in the same round is still called.
    for (const auto& [id, fn] : state_->activationListeners) listeners.push_back(fn);
  }
  for (const auto& fn : listeners) fn(app);
}

std::vector<std::int32_t> FakeDesktop::activatedPids() const {
  std::lock_guard lock(state_->mutex);
  return state_->activated;
}

std::vector<std::int32_t> FakeDesktop::hiddenPids() const {
  std::lock_guard lock(state_->mutex);
  return state_->hidden;
}

// ---- Scripting: screenshots ----

void FakeDesktop::failContent(std::optional<CaptureError> error) {
  std::lock_guard lock(state_->mutex);
  state_->contentError = std::move(error);
}

void FakeDesktop::failWindowShots(std::optional<CaptureError> error) {
  std::lock_guard lock(state_->mutex);
  state_->windowShotError = std::move(error);
}

void FakeDesktop::failDisplayShots(std::optional<CaptureError> error) {
  std::lock_guard lock(state_->mutex);
  state_->displayShotError = std::move(error);
}

void FakeDesktop::setWindowShotSize(WindowId id, QSize size) {
  std::lock_guard lock(state_->mutex);
  if (auto* w = state_->findWindow(id)) w->shotSize = size;
}

// ---- Scripting: accessibility ----

ax::Element FakeDesktop::appElement(std::int32_t pid) {
  // Makes the root even for a pid no application was added for, which lets a test build a tree
  // first. Every call starts a time-out of its own at the default.
  std::lock_guard lock(state_->mutex);
  const int root = state_->rootFor(pid);
  return ax::Element(std::make_shared<FakeElement>(state_.get(), root, pid,
                                                   std::make_shared<std::atomic<long long>>(kDefaultAxTimeout.count())));
}

ax::Element FakeDesktop::addElement(const ax::Element& parent, const QString& role, const QString& title,
                                    const QRectF& frame, std::map<QString, ax::Value> attributes) {
  const auto* p = dynamic_cast<const FakeElement*>(parent.impl());
  // The caller gets an empty element when the parent is not one of the fake's or its node has been
  // removed, and nothing is added.
  if (!p) return {};
  std::lock_guard lock(state_->mutex);
  auto pit = state_->nodes.find(p->node());
  if (pit == state_->nodes.end()) return {};
  Node n;
  n.pid = pit->second.pid;
  n.parent = p->node();
  n.attributes = std::move(attributes);
  // Role, title and frame are written after the given attributes and win over entries of the same
  // name there.
  n.attributes[ax::kRole] = role;
  // A null title leaves a title from the attributes in place, while an empty one that is not null
  // is stored as an empty title.
  if (!title.isNull()) n.attributes[ax::kTitle] = title;
  // An empty frame writes neither position nor size. Unless the attributes supply both, the hit
  // test cannot find this element.
  if (!frame.isEmpty()) {
    n.attributes[ax::kPosition] = frame.topLeft();
    n.attributes[ax::kSize] = frame.size();
  }
  const int id = state_->nextNode++;
  const std::int32_t pid = n.pid;
  state_->nodes[id] = std::move(n);
  pit->second.children.push_back(id);
  return ax::Element(std::make_shared<FakeElement>(state_.get(), id, pid, p->timeout()));
}

// The test's own way in: unlike setAttribute it needs no permission, meets no delay and is not
// counted as a call.
void FakeDesktop::setElementAttribute(const ax::Element& e, const QString& name, const ax::Value& value) {
  const auto* f = dynamic_cast<const FakeElement*>(e.impl());
  if (!f) return;
  std::lock_guard lock(state_->mutex);
  if (auto it = state_->nodes.find(f->node()); it != state_->nodes.end()) it->second.attributes[name] = value;
}

void FakeDesktop::removeElementAttribute(const ax::Element& e, const QString& name) {
  const auto* f = dynamic_cast<const FakeElement*>(e.impl());
  if (!f) return;
  std::lock_guard lock(state_->mutex);
  if (auto it = state_->nodes.find(f->node()); it != state_->nodes.end()) it->second.attributes.erase(name);
}

void FakeDesktop::removeElement(const ax::Element& e) {
  const auto* f = dynamic_cast<const FakeElement*>(e.impl());
  if (!f) return;
  std::lock_guard lock(state_->mutex);
  auto it = state_->nodes.find(f->node());
  if (it == state_->nodes.end()) return;
  // A root has parent 0, which is no node's id, so this finds nothing for it and the roots are
  // searched instead.
  if (auto parent = state_->nodes.find(it->second.parent); parent != state_->nodes.end()) {
    auto& c = parent->second.children;
    c.erase(std::remove(c.begin(), c.end(), f->node()), c.end());
  }
  // Were the entry left behind, rootFor would go on returning the id of a node that no longer
  // exists. With it gone, the next appElement builds a new root under a new id, and handles to the
  // old one stay dead.
  for (auto r = state_->roots.begin(); r != state_->roots.end(); ++r) {
    if (r->second == f->node()) {
      state_->roots.erase(r);
      break;
    }
  }
  state_->erase(f->node());
}

// A call fails when the delay is longer than the handle's time-out: 7000 ms against the default
// 6000 times out, while exactly 6000 still answers.
void FakeDesktop::setResponseDelay(std::int32_t pid, std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->delays[pid] = delay;
}

// With 2 reads, the first two requests for the children get an empty list and the third gets the
// real one. Reads that fail in reach() don't use up the count.
void FakeDesktop::setLateChildren(const ax::Element& e, int reads) {
  std::lock_guard lock(state_->mutex);
  if (const auto* f = dynamic_cast<const FakeElement*>(e.impl())) state_->lateChildren[f->node()] = reads;
}

void FakeDesktop::notify(const ax::Element& e, const QString& notification) {
  const auto* f = dynamic_cast<const FakeElement*>(e.impl());
  if (!f) return;
  std::vector<ax::Observer::Callback> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    // An observer that follows a notification on an element hears it from
    // that element and from everything below it.
    std::set<int> lineage;
    // Climbs to the root. If the element was removed, the climb ends at once with its own id in
    // the set, so an observer that followed that very element still hears of it and those
    // following its ancestors don't.
    for (int n = f->node(); n != 0;) {
      lineage.insert(n);
      auto it = state_->nodes.find(n);
      n = it == state_->nodes.end() ? 0 : it->second.parent;
    }
    for (const auto& [id, rec] : state_->observers) {
      if (rec.pid != f->pid()) continue;
      for (const auto& [node, name] : rec.follows) {
        if (name == notification && lineage.count(node)) {
          callbacks.push_back(rec.callback);
          // An observer that follows both the element and one of its ancestors hears the
          // notification once.
          break;
        }
      }
    }
  }
  // Called without the lock, so a callback may read elements, follow others or destroy an
  // observer.
  for (const auto& cb : callbacks) cb(e, notification);
}

std::size_t FakeDesktop::accessibilityCalls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::size_t FakeDesktop::timedOutCalls() const {
  std::lock_guard lock(state_->mutex);
  return state_->timeouts;
}

std::vector<ax::Element> FakeDesktop::pressedElements() const {
  std::lock_guard lock(state_->mutex);
  return state_->pressed;
}

std::chrono::milliseconds FakeDesktop::messagingTimeout(const ax::Element& e) const {
  const auto* f = dynamic_cast<const FakeElement*>(e.impl());
  return f ? std::chrono::milliseconds(f->timeout()->load()) : kDefaultAxTimeout;
}

// ---- Scripting: input ----

std::vector<InputEvent> FakeDesktop::deliveredEvents() const {
  std::lock_guard lock(state_->mutex);
  return state_->delivered;
}

std::vector<InputEvent> FakeDesktop::postedEvents() const {
  std::lock_guard lock(state_->mutex);
  return state_->posted;
}

std::vector<std::pair<InputEvent, std::int32_t>> FakeDesktop::eventsPostedToProcesses() const {
  std::lock_guard lock(state_->mutex);
  return state_->postedToProcesses;
}

void FakeDesktop::clearEvents() {
  std::lock_guard lock(state_->mutex);
  state_->delivered.clear();
  state_->posted.clear();
  state_->postedToProcesses.clear();
}

void FakeDesktop::setModifierFlags(std::uint64_t flags) {
  std::lock_guard lock(state_->mutex);
  state_->flags = flags;
}

void FakeDesktop::setCursorVisible(std::optional<bool> visible) {
  std::lock_guard lock(state_->mutex);
  state_->cursorVisible = visible;
}

// Affects later createTap calls; taps that exist go on working.
void FakeDesktop::failTapCreation(bool fail) {
  std::lock_guard lock(state_->mutex);
  state_->failTap = fail;
}

void FakeDesktop::takeHotKey(std::uint16_t keyCode, std::uint32_t hotKeyModifiers) {
  std::lock_guard lock(state_->mutex);
  state_->takenHotKeys.insert({keyCode, hotKeyModifiers});
}

bool FakeDesktop::hotKeyRegistered(std::uint16_t keyCode, std::uint32_t hotKeyModifiers) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& [ref, rec] : state_->hotKeys) {
    if (rec.keyCode == keyCode && rec.modifiers == hotKeyModifiers) return true;
  }
  return false;
}

// True means that the combination is registered, even when no handler is set to hear it. The press
// goes straight to the handler and does not pass the taps or monitors.
bool FakeDesktop::pressHotKey(std::uint16_t keyCode, std::uint32_t hotKeyModifiers) {
  std::function<void(std::uint32_t)> handler;
  std::optional<std::uint32_t> id;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [ref, rec] : state_->hotKeys) {
      // registerHotKey refuses a combination that is already held, so at most one entry matches.
      if (rec.keyCode == keyCode && rec.modifiers == hotKeyModifiers) id = rec.id;
    }
    handler = state_->hotKeyHandler;
  }
  if (!id) return false;
  if (handler) handler(*id);
  return true;
}

std::size_t FakeDesktop::tapCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->taps.size();
}

// Switches off the enabled taps and tells each of them with an event of the given type, whatever
// its mask. Taps that were already off hear nothing.
void FakeDesktop::disableTaps(EventType notice) {
  std::vector<TapCallback> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    for (auto& [id, tap] : state_->taps) {
      if (!tap.enabled) continue;
      tap.enabled = false;
      // Without this, a tap switched on again later would still count the drags and the release of
      // the old press as claimed.
      tap.holdingClick = false;
      callbacks.push_back(tap.callback);
    }
  }
  InputEvent e;
  e.type = notice;
  for (const auto& cb : callbacks) cb(e);
}

// Takes an event through three stages: presses held under a drag claim, then the enabled taps in
// order of creation, then the monitors of the given scope. A swallow at either of the first two
// ends the journey, and the event is neither recorded as delivered nor shown to monitors.
TapVerdict FakeDesktop::inject(const InputEvent& event, MonitorScope scope) {
  // A drag claim's press is decided by its rule alone, as the X11 input
  // thread decides it; the tap hears afterwards and has no say.
  {
    std::optional<TapVerdict> decided;
    TapCallback tell;
    HeldClick was;
    std::int64_t marker = kPostedMarker;
    bool replay = false;
    {
      std::lock_guard lock(state_->mutex);
      const std::uint64_t mods = event.flags & flag::kShortcutMask;
      // A press whose modifiers some tap claims as a plain click is left to the second stage: drag
      // claims, of whichever tap, are passed over for it.
      const bool tapsDecide = event.type == EventType::leftMouseDown &&
                              std::any_of(state_->taps.begin(), state_->taps.end(), [&](const auto& t) {
                                const auto& sets = t.second.clickModifiers;
                                return std::find(sets.begin(), sets.end(), mods) != sets.end();
                              });
      for (auto& [id, tap] : state_->taps) {
        // A tap without a drag claim is still looked at while a press of its is held, so that a
        // claim withdrawn in mid-press does not strand the press.
        if (tapsDecide || (tap.drags.modifierSets.empty() && tap.held.phase == HeldClick::Phase::none)) continue;
        // Taken before heldClickStep gets to work on the state, because a replay needs the place
        // and flags of the original press.
        was = tap.held;
        const HeldClickStep step = heldClickStep(tap.held, tap.drags, event);
        // Neither result settles the event here: the next tap is tried, and if none takes it the
        // event goes on to the second stage.
        if (step == HeldClickStep::pass || step == HeldClickStep::drop) continue;
        decided = TapVerdict::swallow;
        // While the step is still waiting, the event is held back and the tap is not told. After
        // any other deciding step it hears the event, provided it is enabled and its mask covers
        // the type.
        if (step != HeldClickStep::wait && tap.enabled && (tap.mask & maskBit(event.type))) tell = tap.callback;
        replay = step == HeldClickStep::replay;
        marker = tap.drags.replayMarker;
        break;
      }
    }
    // Gives back the click that was held: a press where it began, then a release where the pointer
    // is now, both with the claim's marker. They go through post() and so through inject again,
    // and come before the tap hears of the current event.
    if (replay) {
      InputEvent down;
      down.type = EventType::leftMouseDown;
      down.location = was.start;
      down.flags = was.flags;
      down.clickState = 1;
      down.userData = marker;
      post(down);
      InputEvent up = down;
      up.type = EventType::leftMouseUp;
      up.location = event.location;
      up.flags = event.flags;
      post(up);
    }
    if (tell) tell(event);
    if (decided) return *decided;
  }
  // Only what a tap claimed when the event happened can be held back, as on
  // X11, where the grab in place at the press decides: claims the callback
  // changes apply to later events.
  struct Ask {
    // The callback may destroy its tap or change its claims, so the loop works on copies and uses
    // the id to find the record again afterwards.
    std::uint64_t id;
    TapCallback callback;
    std::vector<KeyChord> keys;
    std::vector<std::uint64_t> clickModifiers;
  };
  std::vector<Ask> taps;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, tap] : state_->taps) {
      if (tap.enabled && (tap.mask & maskBit(event.type))) taps.push_back({id, tap.callback, tap.keys, tap.clickModifiers});
    }
  }
  TapVerdict verdict = TapVerdict::pass;
  for (const Ask& ask : taps) {
    // Called without the lock. Because the list was copied, a tap destroyed by an earlier callback
    // in this round is still asked, but its answer no longer counts.
    const TapVerdict v = ask.callback(event);
    std::lock_guard lock(state_->mutex);
    auto it = state_->taps.find(ask.id);
    // The tap went away during its own or an earlier callback, so there is no claim left to
    // honour.
    if (it == state_->taps.end()) continue;
    State::TapRec& tap = it->second;
    bool claimed = false;
    // A swallow verdict needs a claim behind it. For a type not listed here, such as a key's
    // release, claimed stays false and the event passes whatever the tap answered.
    switch (event.type) {
      case EventType::keyDown:
        // Bits outside the shortcut mask are dropped first, so they cannot keep a chord from
        // matching its claim.
        claimed = contains(ask.keys, {event.keyCode, event.flags & flag::kShortcutMask});
        break;
      case EventType::leftMouseDown: {
        const std::uint64_t mods = event.flags & flag::kShortcutMask;
        claimed = std::find(ask.clickModifiers.begin(), ask.clickModifiers.end(), mods) != ask.clickModifiers.end();
        // Written for both outcomes: a press the tap lets through also clears a hold left from an
        // earlier one.
        tap.holdingClick = claimed && v == TapVerdict::swallow;
        break;
      }
      case EventType::leftMouseDragged:
        claimed = tap.holdingClick;
        break;
      case EventType::leftMouseUp:
        claimed = tap.holdingClick;
        // The release ends the hold even when the tap lets it pass; claimed was read first, so
        // this release can still be swallowed.
        tap.holdingClick = false;
        break;
      default:
        break;
    }
    if (claimed && v == TapVerdict::swallow) {
      verdict = TapVerdict::swallow;
      // The first tap to swallow ends the round, and the taps created after it are not asked.
      break;
    }
  }
  if (verdict == TapVerdict::swallow) return verdict;

  std::vector<MonitorHandler> handlers;
  {
    std::lock_guard lock(state_->mutex);
    // Recorded whether or not any monitor is there to hear it.
    state_->delivered.push_back(event);
    for (const auto& [id, m] : state_->monitors) {
      // The scope has to match exactly: an event injected as global does not reach a monitor of
      // another scope.
      if (m.scope == scope && (m.mask & maskBit(event.type))) handlers.push_back(m.handler);
    }
  }
  for (const auto& h : handlers) h(event);
  return verdict;
}

// ---- Scripting: processes and permissions ----

void FakeDesktop::setProcesses(std::optional<std::vector<ProcessRecord>> processes) {
  std::lock_guard lock(state_->mutex);
  state_->processes = std::move(processes);
}

void FakeDesktop::setWorkingFolder(std::int32_t pid, const QString& folder) {
  std::lock_guard lock(state_->mutex);
  state_->folders[pid] = folder;
}

void FakeDesktop::setTerminalActivity(const QString& tty, std::int64_t seconds) {
  std::lock_guard lock(state_->mutex);
  state_->ttyActivity[tty] = seconds;
}

void FakeDesktop::setGranted(Permission p, bool granted) {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(state_->mutex);
    // A permission missing from the map reads as not granted, so refusing it is no change.
    // Listeners hear of real changes and not of repeats.
    if (state_->grants[p] == granted) return;
    state_->grants[p] = granted;
    for (const auto& [id, fn] : state_->permissionListeners) listeners.push_back(fn);
  }
  for (const auto& fn : listeners) fn();
}

// ---- Windows ----

std::vector<WindowInfo> FakeDesktop::windowList() {
  std::lock_guard lock(state_->mutex);
  std::vector<WindowInfo> out;
  for (const auto& w : state_->windows) {
    // Hidden windows are left out here, while window() finds them by id as well.
    if (w.info.onScreen) out.push_back(w.info);
  }
  return out;
}

std::optional<WindowInfo> FakeDesktop::window(WindowId id) {
  std::lock_guard lock(state_->mutex);
  if (auto* w = state_->findWindow(id)) return w->info;
  return std::nullopt;
}

std::vector<DisplayInfo> FakeDesktop::displays() {
  std::lock_guard lock(state_->mutex);
  return state_->displays;
}

QPointF FakeDesktop::pointer() {
  std::lock_guard lock(state_->mutex);
  return state_->pointer;
}

std::uint32_t FakeDesktop::pressedMouseButtons() {
  std::lock_guard lock(state_->mutex);
  return state_->buttons;
}

// Remembers the choice for ignoresMouseEvents and does no more: inject does not route events by
// window. It answers true even for an id no window has.
bool FakeDesktop::setIgnoresMouseEvents(WindowId window, bool ignore) {
  std::lock_guard lock(state_->mutex);
  if (ignore) {
    state_->clickThrough.insert(window);
  } else {
    state_->clickThrough.erase(window);
  }
  return true;
}

// Records the request; neither the window order nor the front application changes.
bool FakeDesktop::focusWindow(WindowId window) {
  std::lock_guard lock(state_->mutex);
  state_->focused.push_back(window);
  return true;
}

Subscription FakeDesktop::onDesktopSwitch(std::function<void()> fn) {
  std::lock_guard lock(state_->mutex);
  const std::uint64_t id = state_->nextDesktopListener++;
  state_->desktopListeners[id] = std::move(fn);
  // A strong pointer here would keep the whole State alive for as long as someone holds the
  // Subscription. With a weak one, ending it after the desktop has gone does nothing.
  std::weak_ptr<State> weak = state_;
  return Subscription([weak, id] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      s->desktopListeners.erase(id);
    }
  });
}

// Tells the listeners and changes nothing else. A test that wants other windows on the new desktop
// sets them itself before this call.
void FakeDesktop::switchDesktop() {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, fn] : state_->desktopListeners) fns.push_back(fn);
  }
  for (const auto& fn : fns) fn();
}

std::vector<WindowId> FakeDesktop::focusedWindows() const {
  std::lock_guard lock(state_->mutex);
  return state_->focused;
}

bool FakeDesktop::ignoresMouseEvents(WindowId window) const {
  std::lock_guard lock(state_->mutex);
  return state_->clickThrough.count(window) > 0;
}

// ---- Apps ----

std::vector<RunningApp> FakeDesktop::runningApplications() {
  std::lock_guard lock(state_->mutex);
  std::vector<RunningApp> out;
  for (const auto& [pid, app] : state_->apps) out.push_back(app);
  return out;
}

std::optional<RunningApp> FakeDesktop::application(std::int32_t pid) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->apps.find(pid);
  if (it == state_->apps.end()) return std::nullopt;
  return it->second;
}

std::optional<RunningApp> FakeDesktop::frontmost() {
  std::lock_guard lock(state_->mutex);
  if (!state_->front) return std::nullopt;
  auto it = state_->apps.find(*state_->front);
  if (it == state_->apps.end()) return std::nullopt;
  return it->second;
}

std::int32_t FakeDesktop::ownPid() {
  std::lock_guard lock(state_->mutex);
  return state_->own;
}

// The request is recorded before the pid is checked, so activatedPids also shows attempts on
// unknown applications, which fail and leave the front as it was.
bool FakeDesktop::activate(std::int32_t pid) {
  {
    std::lock_guard lock(state_->mutex);
    state_->activated.push_back(pid);
    if (!state_->apps.count(pid)) return false;
  }
  // Outside the block on purpose: the mutex is recursive, so calling it from inside would run the
  // listeners with the lock still held.
  setFrontmost(pid);
  return true;
}

// True when at least one window went off the screen. A second call for the same pid finds none
// left and answers false, though it is recorded as well. The front application stays the same.
bool FakeDesktop::hide(std::int32_t pid) {
  std::lock_guard lock(state_->mutex);
  state_->hidden.push_back(pid);
  bool any = false;
  for (auto& w : state_->windows) {
    if (w.info.ownerPid == pid && w.info.onScreen) {
      w.info.onScreen = false;
      any = true;
    }
  }
  return any;
}

Subscription FakeDesktop::onActivate(std::function<void(const RunningApp&)> fn) {
  std::lock_guard lock(state_->mutex);
  const std::uint64_t id = state_->nextListener++;
  state_->activationListeners[id] = std::move(fn);
  std::weak_ptr<State> weak = state_;
  return Subscription([weak, id] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      s->activationListeners.erase(id);
    }
  });
}

// ---- Screenshots ----

QImage FakeDesktop::render(const QRectF& rect, QSize size, const std::vector<std::int32_t>& excludedPids) {
  std::lock_guard lock(state_->mutex);
  QImage image(size, QImage::Format_RGB32);
  image.fill(state_->background);
  QPainter painter(&image);
  // Maps desktop coordinates to pixels; the shift given second is applied to a point first. For a
  // rect at (100, 100) of 200 by 100 and a picture of 400 by 200, the point (150, 120) becomes
  // (50, 20) and then (100, 40).
  painter.scale(size.width() / rect.width(), size.height() / rect.height());
  painter.translate(-rect.topLeft());
  // Back to front, so that the windows in front paint over those behind.
  for (auto it = state_->windows.rbegin(); it != state_->windows.rend(); ++it) {
    const WindowInfo& info = it->info;
    if (!info.onScreen || !info.bounds) continue;
    // A window without an owner cannot be excluded and is drawn.
    if (info.ownerPid && std::find(excludedPids.begin(), excludedPids.end(), *info.ownerPid) != excludedPids.end()) {
      continue;
    }
    if (!it->pixels.isNull()) {
      painter.drawImage(*info.bounds, it->pixels);
    } else {
      painter.fillRect(*info.bounds, it->fill);
    }
  }
  return image;
}

ShareableContent FakeDesktop::content() {
  std::lock_guard lock(state_->mutex);
  ShareableContent c;
  // A scripted failure comes back with empty lists, not with what could have been found.
  if (state_->contentError) {
    c.error = state_->contentError;
    return c;
  }
  for (const auto& w : state_->windows) {
    if (!w.info.onScreen || !w.info.bounds) continue;
    c.windows.push_back({w.info.id, w.info.ownerPid.value_or(0), *w.info.bounds, 1.0});
  }
  for (const auto& d : state_->displays) c.displays.push_back({d.id, d.frame, d.scale});
  return c;
}

// Pictures the window by itself, so windows in front of it don't show. A scripted error comes
// before the checks of the window and the size. The last argument has no effect.
Shot FakeDesktop::shootWindow(WindowId id, QSize pixelSize, bool) {
  std::lock_guard lock(state_->mutex);
  if (state_->windowShotError) return {{}, state_->windowShotError};
  State::Win* w = state_->findWindow(id);
  if (!w || !w->info.onScreen || !w->info.bounds) {
    return {{}, CaptureError{QStringLiteral("The window is not on screen."), QStringLiteral("window %1 not found").arg(id)}};
  }
  // The scripted size replaces the requested one, for tests of callers that get another size than
  // they asked for.
  const QSize size = w->shotSize.value_or(pixelSize);
  if (size.isEmpty()) return {{}, CaptureError{QStringLiteral("The picture is empty."), QStringLiteral("empty size")}};
  QImage image(size, QImage::Format_RGB32);
  if (!w->pixels.isNull()) {
    // Scales without keeping the proportions, so the picture has exactly the size worked out
    // above.
    image = w->pixels.scaled(size).convertToFormat(QImage::Format_RGB32);
  } else {
    image.fill(w->fill);
  }
  return {image, std::nullopt};
}

Shot FakeDesktop::shootDisplay(DisplayId id, const std::vector<std::int32_t>& excludedPids, QSize pixelSize) {
  QRectF frame;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->displayShotError) return {{}, state_->displayShotError};
    const auto it = std::find_if(state_->displays.begin(), state_->displays.end(),
                                 [&](const DisplayInfo& d) { return d.id == id; });
    if (it == state_->displays.end()) {
      return {{}, CaptureError{QStringLiteral("no display to capture"), QStringLiteral("display %1 not found").arg(id)}};
    }
    frame = it->frame;
  }
  // Checked before render(), which divides by the width and height of the frame.
  if (pixelSize.isEmpty() || frame.isEmpty()) {
    return {{}, CaptureError{QStringLiteral("The picture is empty."), QStringLiteral("empty size")}};
  }
  return {render(frame, pixelSize, excludedPids), std::nullopt};
}

Shot FakeDesktop::shootRect(const QRectF& rect) {
  // Rounds outwards to whole pixels: a rect from 10.5 that is 3 wide ends at 13.5 and becomes 10
  // to 14, 4 pixels. render() then stretches the 3 units over those 4.
  const QSize size = rect.toAlignedRect().size();
  if (size.isEmpty()) return {{}, CaptureError{QStringLiteral("The picture is empty."), QStringLiteral("empty size")}};
  return {render(rect, size, {}), std::nullopt};
}

// ---- Accessibility ----

ax::Element FakeDesktop::applicationElement(std::int32_t pid) {
  {
    std::lock_guard lock(state_->mutex);
    // Stricter than appElement, which would make a root for any pid: here the pid must belong to
    // an added application or already have a tree.
    if (!state_->apps.count(pid) && !state_->roots.count(pid)) return {};
  }
  return appElement(pid);
}

namespace {

// Reads an element of the fake under the desktop's lock: absent when it is
// gone, when Accessibility is not granted (as with the accessibility bus
// switched off, no application answers anything) or when the application
// answers later than the element's time-out.
template <class State>
const Node* reach(State& s, const ax::Element& e) {
  // Cleared first, so that the mark of an earlier time-out does not stick to this call. After a
  // null result it tells a late application from an element that is gone or not permitted.
  ax::setLastCallUnanswered(false);
  const auto* f = dynamic_cast<const FakeElement*>(e.impl());
  // A handle made by another fake desktop is refused, since its node id would point at an
  // unrelated element here.
  if (!f || f->desktop() != &s) return nullptr;
  if (!s.grants[Permission::accessibility]) return nullptr;
  auto it = s.nodes.find(f->node());
  if (it == s.nodes.end()) return nullptr;
  // Counted before the delay is looked at, so a call that times out raises both counters.
  ++s.calls;
  const auto delay = s.delays.count(f->pid()) ? s.delays.at(f->pid()) : std::chrono::milliseconds(0);
  if (delay.count() > f->timeout()->load()) {
    ++s.timeouts;
    ax::setLastCallUnanswered(true);
    return nullptr;
  }
  return &it->second;
}

}  // namespace

ax::Value FakeDesktop::attribute(const ax::Element& element, const QString& name) {
  std::lock_guard lock(state_->mutex);
  const Node* n = reach(*state_, element);
  if (!n) return {};
  // reach() returned a node, which it does only after its own dynamic_cast to this type succeeded.
  const auto* f = static_cast<const FakeElement*>(element.impl());
  auto make = [&](int id) {
    // The new handle shares the time-out of the one it was read through.
    return ax::Element(std::make_shared<FakeElement>(state_.get(), id, n->pid, f->timeout()));
  };
  if (name == QLatin1String(ax::kParent)) {
    if (n->parent == 0) return {};
    return make(n->parent);
  }
  if (name == QLatin1String(ax::kChildren)) {
    ax::Elements out;
    if (const auto late = state_->lateChildren.find(f->node()); late != state_->lateChildren.end() && late->second > 0) {
      // The late answer is an empty list, as from an element without children, and not an absent
      // value.
      --late->second;
      return out;
    }
    for (int c : n->children) out.push_back(make(c));
    return out;
  }
  // Worked out for an application element from its direct children with the window role. On other
  // elements the name is looked up among the stored attributes.
  if (name == QLatin1String(ax::kWindows) && state_->roleOf(*n) == QLatin1String(ax::kApplicationRole)) {
    ax::Elements out;
    for (int c : n->children) {
      if (state_->roleOf(state_->nodes.at(c)) == QLatin1String(ax::kWindowRole)) out.push_back(make(c));
    }
    return out;
  }
  // A stored window wins. Without one, the nearest ancestor with the window role is the answer;
  // the search starts at the parent, so the element itself is not considered.
  if (name == QLatin1String(ax::kWindow) && !n->attributes.count(name)) {
    for (int p = n->parent; p != 0;) {
      const Node& up = state_->nodes.at(p);
      if (state_->roleOf(up) == QLatin1String(ax::kWindowRole)) return make(p);
      p = up.parent;
    }
    return {};
  }
  auto it = n->attributes.find(name);
  if (it == n->attributes.end()) return {};
  // An element stored as a value (a focused window) inherits this handle's time-out.
  if (const auto* e = std::get_if<ax::Element>(&it->second)) {
    if (const auto* fe = dynamic_cast<const FakeElement*>(e->impl())) return make(fe->node());
  }
  return it->second;
}

QStringList FakeDesktop::attributeNames(const ax::Element& element) {
  std::lock_guard lock(state_->mutex);
  const Node* n = reach(*state_, element);
  if (!n) return {};
  QStringList names;
  for (const auto& [name, v] : n->attributes) names << name;
  // Children is named even for an element that has none, and parent for elements below a root.
  // Both are worked out by attribute() and need no stored entry.
  names << QString::fromLatin1(ax::kChildren);
  if (n->parent) names << QString::fromLatin1(ax::kParent);
  return names;
}

// Takes any name and creates the attribute if it is not there. Observers are not told: a test
// calls notify for that.
bool FakeDesktop::setAttribute(const ax::Element& element, const QString& name, const ax::Value& value) {
  std::lock_guard lock(state_->mutex);
  const Node* n = reach(*state_, element);
  if (!n) return false;
  state_->nodes[static_cast<const FakeElement*>(element.impl())->node()].attributes[name] = value;
  return true;
}

void FakeDesktop::duringNextHitTest(std::function<void()> work) { hitTestWork_ = std::move(work); }

ax::Element FakeDesktop::elementAtPosition(const ax::Element& application, QPointF point) {
  // Emptied before it runs, so the work happens once even if it does a hit test itself. It runs
  // before the lock and the look-up, and the search below sees the changes it makes.
  if (auto work = std::exchange(hitTestWork_, nullptr)) work();
  std::lock_guard lock(state_->mutex);
  const Node* n = reach(*state_, application);
  if (!n) return {};
  const auto* f = static_cast<const FakeElement*>(application.impl());
  // Earlier siblings are in front; the deepest element holding the point wins.
  int found = 0;
  // The search begins among the children of the given element, which is not itself a result: with
  // no child at the point, the answer is empty.
  int current = f->node();
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (int c : state_->nodes.at(current).children) {
      const auto frame = state_->frameOf(state_->nodes.at(c));
      // A child without a frame is skipped along with everything below it. The first match is
      // final: if A and B overlap and A was added first, the answer comes from A even when none of
      // its own children holds the point.
      if (frame && frame->contains(point)) {
        found = c;
        current = c;
        deeper = true;
        break;
      }
    }
  }
  if (!found) return {};
  return ax::Element(std::make_shared<FakeElement>(state_.get(), found, n->pid, f->timeout()));
}

bool FakeDesktop::performAction(const ax::Element& element, const QString& action) {
  std::lock_guard lock(state_->mutex);
  const Node* n = reach(*state_, element);
  // Any action but a press is refused, though reach() has by then counted the call. A press is
  // recorded and changes nothing in the tree.
  if (!n || action != QLatin1String(ax::kPressAction)) return false;
  state_->pressed.push_back(element);
  return true;
}

// Writes through the shared value, so it also applies to handles derived from this one. A handle
// from a separate appElement call keeps its own. The value is atomic and needs no lock.
void FakeDesktop::setMessagingTimeout(const ax::Element& element, std::chrono::milliseconds timeout) {
  const auto* f = dynamic_cast<const FakeElement*>(element.impl());
  if (!f) return;
  f->timeout()->store(timeout.count() > 0 ? timeout.count() : kDefaultAxTimeout.count());
}

namespace {

// Owns the registration and not the record: what it follows is kept in State::observers under its
// id, and destroying it ends the following.
class FakeObserver final : public ax::Observer {
 public:
  FakeObserver(std::weak_ptr<FakeDesktop::State> state, std::uint64_t id, std::function<bool(std::uint64_t, const ax::Element&, const QString&, bool)> change)
      : state_(std::move(state)), id_(id), change_(std::move(change)) {}
  ~FakeObserver() override;
  bool add(const ax::Element& e, const QString& notification) override { return change_(id_, e, notification, true); }
  void remove(const ax::Element& e, const QString& notification) override { change_(id_, e, notification, false); }

 private:
  std::weak_ptr<FakeDesktop::State> state_;
  std::uint64_t id_;
  std::function<bool(std::uint64_t, const ax::Element&, const QString&, bool)> change_;
};

}  // namespace

std::unique_ptr<ax::Observer> FakeDesktop::makeObserver(std::int32_t pid, ax::Observer::Callback callback) {
  std::lock_guard lock(state_->mutex);
  // Without Accessibility there is no observer to be had, so callers must be ready for null.
  if (!state_->grants[Permission::accessibility]) return nullptr;
  const std::uint64_t id = state_->nextListener++;
  state_->observers[id] = State::ObserverRec{pid, std::move(callback), {}};
  std::weak_ptr<State> weak = state_;
  auto change = [weak](std::uint64_t oid, const ax::Element& e, const QString& name, bool add) {
    auto s = weak.lock();
    const auto* f = dynamic_cast<const FakeElement*>(e.impl());
    if (!s || !f) return false;
    std::lock_guard lock(s->mutex);
    auto it = s->observers.find(oid);
    // The element must still exist and belong to the process this observer was made for. Otherwise
    // adding or removing answers false and the list of what it follows stays as it was.
    if (it == s->observers.end() || !s->nodes.count(f->node()) || f->pid() != it->second.pid) return false;
    if (add) {
      it->second.follows.insert({f->node(), name});
    } else {
      it->second.follows.erase({f->node(), name});
    }
    return true;
  };
  return std::make_unique<FakeObserver>(weak, id, std::move(change));
}

FakeObserver::~FakeObserver() {
  // If the desktop went first, its records went with it and nothing is left to take out.
  if (auto s = state_.lock()) {
    std::lock_guard lock(s->mutex);
    s->observers.erase(id_);
  }
}

// ---- Input ----

namespace {

// The caller's end of a tap. The record with its claims lives in State::taps; destroying this
// removes it, and once the desktop is gone the setters do nothing and isEnabled answers false.
class FakeTap final : public EventTap {
 public:
  FakeTap(std::weak_ptr<FakeDesktop::State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  ~FakeTap() override {
    if (auto s = state_.lock()) {
      std::lock_guard lock(s->mutex);
      s->taps.erase(id_);
    }
  }
  bool isEnabled() const override {
    auto s = state_.lock();
    if (!s) return false;
    std::lock_guard lock(s->mutex);
    auto it = s->taps.find(id_);
    return it != s->taps.end() && it->second.enabled;
  }
  void setEnabled(bool on) override {
    with([on](FakeDesktop::State::TapRec& t) { t.enabled = on; });
  }
  void claimKeys(std::vector<KeyChord> chords) override {
    // Replaces the whole earlier claim; an empty list gives it up. with() runs the function at
    // most once, so moving out of the argument is fine.
    with([&](FakeDesktop::State::TapRec& t) { t.keys = std::move(chords); });
  }
  void claimLeftClicks(std::vector<std::uint64_t> modifierSets) override {
    with([&](FakeDesktop::State::TapRec& t) { t.clickModifiers = std::move(modifierSets); });
  }
  void claimLeftDrags(DragClaim claim) override {
    with([&](FakeDesktop::State::TapRec& t) { t.drags = std::move(claim); });
  }

 private:
  template <class Fn>
  void with(Fn fn) {
    if (auto s = state_.lock()) {
      std::lock_guard lock(s->mutex);
      if (auto it = s->taps.find(id_); it != s->taps.end()) fn(it->second);
    }
  }
  std::weak_ptr<FakeDesktop::State> state_;
  std::uint64_t id_;
};

}  // namespace

std::unique_ptr<EventTap> FakeDesktop::createTap(std::uint64_t mask, TapCallback callback) {
  std::lock_guard lock(state_->mutex);
  // Null stands for a tap that could not be made, which a test asks for with failTapCreation.
  if (state_->failTap) return nullptr;
  const std::uint64_t id = state_->nextListener++;
  state_->taps[id] = State::TapRec{mask, std::move(callback), true, {}, {}, false};
  return std::make_unique<FakeTap>(state_, id);
}

// Monitors hear events after the taps have let them through and cannot hold them back, as their
// handlers return no verdict that inject reads.
Subscription FakeDesktop::addMonitor(std::uint64_t mask, MonitorScope scope, MonitorHandler handler) {
  std::lock_guard lock(state_->mutex);
  const std::uint64_t id = state_->nextListener++;
  state_->monitors[id] = State::MonitorRec{mask, scope, std::move(handler)};
  std::weak_ptr<State> weak = state_;
  return Subscription([weak, id] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      s->monitors.erase(id);
    }
  });
}

Subscription FakeDesktop::subscribePinches(PinchHandler handler) {
  std::lock_guard lock(state_->mutex);
  // An empty Subscription tells the caller that pinches are not to be had. Switching the offer off
  // later leaves earlier subscribers in place.
  if (!state_->pinchesOffered) return {};
  const std::uint64_t id = state_->nextListener++;
  state_->pinchHandlers[id] = std::move(handler);
  std::weak_ptr<State> weak = state_;
  return Subscription([weak, id] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      s->pinchHandlers.erase(id);
    }
  });
}

void FakeDesktop::pinch(const PinchStep& step) {
  std::vector<PinchHandler> handlers;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, h] : state_->pinchHandlers) handlers.push_back(h);
  }
  for (const auto& h : handlers) h(step);
}

void FakeDesktop::offerPinches(bool offered) {
  std::lock_guard lock(state_->mutex);
  state_->pinchesOffered = offered;
}

bool FakeDesktop::post(const InputEvent& event) {
  InputEvent marked = event;
  // A marker the caller set is kept, which lets a tap tell one sender's events from another's.
  if (marked.userData == 0) marked.userData = kPostedMarker;
  {
    std::lock_guard lock(state_->mutex);
    // Recorded before the taps see it. The answer is true even when one of them swallows the
    // event.
    state_->posted.push_back(marked);
  }
  // Posted events pass the session's taps like the user's own, marked.
  inject(marked, MonitorScope::global);
  return true;
}

// Goes straight into the record, past taps and monitors and without a marker added. It fails for a
// pid that is not a known application.
bool FakeDesktop::postToProcess(const InputEvent& event, std::int32_t pid) {
  std::lock_guard lock(state_->mutex);
  if (!state_->apps.count(pid)) return false;
  state_->postedToProcesses.emplace_back(event, pid);
  return true;
}

std::uint64_t FakeDesktop::modifierFlags() {
  std::lock_guard lock(state_->mutex);
  return state_->flags;
}

std::optional<bool> FakeDesktop::cursorVisible() {
  std::lock_guard lock(state_->mutex);
  return state_->cursorVisible;
}

std::optional<HotKeyRef> FakeDesktop::registerHotKey(std::uint16_t keyCode, std::uint32_t hotKeyModifiers, std::uint32_t id) {
  std::lock_guard lock(state_->mutex);
  if (state_->takenHotKeys.count({keyCode, hotKeyModifiers})) return std::nullopt;
  for (const auto& [ref, rec] : state_->hotKeys) {
    // One holder per combination, whatever the caller's id. This is what lets pressHotKey pick a
    // single match.
    if (rec.keyCode == keyCode && rec.modifiers == hotKeyModifiers) return std::nullopt;
  }
  const HotKeyRef ref = state_->nextListener++;
  state_->hotKeys[ref] = State::HotKeyRec{keyCode, hotKeyModifiers, id};
  return ref;
}

void FakeDesktop::unregisterHotKey(HotKeyRef ref) {
  std::lock_guard lock(state_->mutex);
  state_->hotKeys.erase(ref);
}

void FakeDesktop::setHotKeyHandler(std::function<void(std::uint32_t id)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->hotKeyHandler = std::move(handler);
}

// ---- Processes ----

std::optional<std::vector<ProcessRecord>> FakeDesktop::list() {
  std::lock_guard lock(state_->mutex);
  return state_->processes;
}

std::optional<QString> FakeDesktop::workingFolder(std::int32_t pid) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->folders.find(pid);
  if (it == state_->folders.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> FakeDesktop::terminalActivity(const QString& tty) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->ttyActivity.find(tty);
  if (it == state_->ttyActivity.end()) return std::nullopt;
  return it->second;
}

// ---- Permissions ----

bool FakeDesktop::granted(Permission p) {
  std::lock_guard lock(state_->mutex);
  return state_->grants[p];
}

// The request is recorded even when the permission is already there. One marked grantable is
// granted on the spot; another is refused at once, and the test can still grant it later with
// setGranted.
bool FakeDesktop::request(Permission p) {
  bool grant = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->requests.push_back(p);
    if (state_->grants[p]) return true;
    grant = state_->grantable.count(p) > 0;
  }
  // Called without the lock because setGranted runs the permission listeners.
  if (grant) setGranted(p, true);
  return grant;
}

// Decides how later requests are answered; what is granted now does not change.
void FakeDesktop::setGrantable(Permission p, bool grantable) {
  std::lock_guard lock(state_->mutex);
  if (grantable) {
    state_->grantable.insert(p);
  } else {
    state_->grantable.erase(p);
  }
}

std::vector<Permission> FakeDesktop::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// The listener is not told which permission changed and has to ask granted() for those it cares
// about.
Subscription FakeDesktop::onChange(std::function<void()> fn) {
  std::lock_guard lock(state_->mutex);
  const std::uint64_t id = state_->nextListener++;
  state_->permissionListeners[id] = std::move(fn);
  std::weak_ptr<State> weak = state_;
  return Subscription([weak, id] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      s->permissionListeners.erase(id);
    }
  });
}

// ---- Installation ----

ScopedFakeDesktop::ScopedFakeDesktop() : before_(installedDesktopServices()) {
  FakeDesktop* d = &desktop;
  // One object plays all seven services, so what is scripted through one shows in the others.
  installDesktopServices({d, d, d, d, d, d, d});
}
ScopedFakeDesktop::~ScopedFakeDesktop() {
  // Work handed to a pool (an Accessibility call made off the main thread,
  // say) may still reach this desktop: let it finish before the desktop goes.
  constexpr int kPoolDrainMs = 5000;
  // Each pool gets its own limit, so the two waits together can take up to 10 seconds when jobs
  // hang.
  workPool().waitForDone(kPoolDrainMs);
  QThreadPool::globalInstance()->waitForDone(kPoolDrainMs);
  // What was there before comes back: the real desktop, for a test that
  // reads it after this one in the same process.
  installDesktopServices(before_);
}

}  // namespace platform::fake
