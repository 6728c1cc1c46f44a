#include "platform/linux/AtSpi.h"

#include "platform/linux/AtSpiRoles.h"
#include "platform/AccessibilityAnswer.h"
#include "platform/Log.h"
#include "platform/ThreadSlice.h"

#include "platform/linux/AtSpiCalls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRectF>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace platform::linux_x11 {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Calls made before any time-out was set wait at most this long per message.
constexpr auto kDefaultTimeout = 2000ms;
// A caller waits this much longer than the time-out for the accessibility
// thread to hand back the answer of a call that itself stays in bounds.
constexpr auto kHandOverMargin = 100ms;
// Walks up a tree stop after this many parents.
constexpr int kMaxDepth = 64;
// Text values are read up to this many characters.
constexpr int kMaxTextLength = 4096;
// A hit test that looks at children's extents itself looks at this many.
constexpr gint kMaxHitChildren = 64;
// The search under a window whose toolkit answers no hit test looks at this
// many elements in all, and at this many children of each.
constexpr int kMaxSearched = 2000;
constexpr gint kMaxSearchChildren = 256;
// Elements without extents of their own are looked through this many levels deep.
constexpr int kMaxUnplacedLevels = 2;
// A window's place on the screen is taken as known for this long: the
// pointing overlay asks many times a second while nothing moves.
constexpr auto kPlacementLife = 500ms;
// How an application reports its extents is learnt from one of its windows
// on screen; a guess made without one is asked again after this long.
constexpr auto kGuessLife = 1000ms;
// Windows of one application looked at to learn how it reports extents.
constexpr gint kWindowsLooked = 16;
// Applications remembered (their element, how they report extents), at most.
constexpr std::size_t kRememberedApps = 256;

// ---- The accessibility thread ----

// The library connects to the accessibility bus when the thread starts; the
// first user waits this long for that, and finds the service unavailable
// until the thread is up (a bus launcher that hangs must not hold up launch).
constexpr auto kStartTimeout = 3000ms;

class Worker {
 public:
  static Worker& shared() {
    // Lives for the whole process: elements may be released at any time.
    static Worker* w = new Worker();
    return *w;
  }

  bool available() const { return available_.load(std::memory_order_acquire); }
  bool onWorker() const { return std::this_thread::get_id() == id_; }

  void post(std::function<void()> fn) {
    // A connection the library opened while this thread last ran it comes
    // here before the job reads anything through it.
    auto* heap = new std::function<void()>([this, fn = std::move(fn)] {
      keepConnectionsHere();
      fn();
    });
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // Runs `fn` on the accessibility thread and waits for it, at most `bound`.
  // A call whose caller stopped waiting is not run at all when its turn
  // comes: the thread must not spend an application's time-out on questions
  // nobody waits for while others queue behind them.
  template <class R>
  R call(std::chrono::milliseconds bound, R fallback, std::function<R()> fn) {
    ax::setLastCallUnanswered(false);
    if (!available()) return fallback;
    if (onWorker()) return fn();
    struct Job {
      std::promise<R> promise;
      std::atomic<bool> abandoned{false};
    };
    auto job = std::make_shared<Job>();
    std::future<R> answer = job->promise.get_future();
    post([job, fn = std::move(fn)] {
      if (job->abandoned.load(std::memory_order_acquire)) return;
      job->promise.set_value(fn());
    });
    if (answer.wait_for(bound + kHandOverMargin) != std::future_status::ready) {
      job->abandoned.store(true, std::memory_order_release);
      ax::setLastCallUnanswered(true);
      return fallback;
    }
    return answer.get();
  }

  // As `call`, but returns at once: the function returned waits for the
  // answer, at most `bound` from now, when it is called. A job whose waiter
  // gave up before its turn is not run.
  template <class R>
  std::function<R()> start(std::chrono::milliseconds bound, R fallback, std::function<R()> fn) {
    if (!available()) return [fallback] { return fallback; };
    if (onWorker()) return [answer = fn()] { return answer; };
    struct Job {
      std::promise<R> promise;
      std::atomic<bool> abandoned{false};
    };
    auto job = std::make_shared<Job>();
    std::shared_future<R> answer = job->promise.get_future().share();
    post([job, fn = std::move(fn)] {
      if (job->abandoned.load(std::memory_order_acquire)) return;
      job->promise.set_value(fn());
    });
    const auto deadline = std::chrono::steady_clock::now() + bound + kHandOverMargin;
    return [job, answer, deadline, fallback]() -> R {
      ax::setLastCallUnanswered(false);
      if (answer.wait_until(deadline) != std::future_status::ready) {
        job->abandoned.store(true, std::memory_order_release);
        ax::setLastCallUnanswered(true);
        return fallback;
      }
      return answer.get();
    };
  }

  // Runs `fn` on the accessibility thread in its turn, also when the caller
  // stops waiting (book-keeping that must happen), and waits at most `bound`.
  void runAndWait(std::chrono::milliseconds bound, std::function<void()> fn) {
    if (!available()) return;
    if (onWorker()) return fn();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    post([done, fn = std::move(fn)] {
      fn();
      done->set_value();
    });
    finished.wait_for(bound);
  }

 private:
  Worker() : ctx_(g_main_context_new()) {
    auto started = std::make_shared<std::promise<void>>();
    auto ready = started->get_future();
    std::thread thread([this, started] {
      // A tap waits for its answer about the application under the pointer.
      (void)platform::shortenThreadSlice();
      platform::keepSliceToItself();
      g_main_context_push_thread_default(ctx_);
      // The library opens here, on the service's first start; without it
      // the service reads nothing, as without an accessibility bus.
      QString missing;
      const bool opened = atspi_library::ready(&missing);
      if (!opened) err(QStringLiteral("ostrevin: accessibility: ") + missing);
      // atspi_init answers 0 when it connected, 1 when already initialised.
      const bool ok = opened && atspi_init() >= 0 && (sharedBus_ = atspi_get_a11y_bus()) != nullptr;
      if (ok) atspi_set_main_context(ctx_);
      available_.store(ok, std::memory_order_release);
      started->set_value();
      for (;;) {
        g_main_context_iteration(ctx_, TRUE);
        keepConnectionsHere();
      }
    });
    id_ = thread.get_id();
    thread.detach();
    ready.wait_for(kStartTimeout);
  }

  // The library opens a direct connection to each application it meets
  // (when the application offers one) and hands it to GLib's default main
  // context, whatever context it was told to use. That context is the one
  // Qt's main thread runs: it would read and dispatch that connection's
  // replies there, into the library's caches and lists, while this thread
  // works on the same ones, and the process's heap would not survive it.
  // Every such connection is moved to this thread's context as soon as this
  // thread gets control back: after each turn of its loop (where the
  // library opens them) and before each job.
  void keepConnectionsHere() {
    if (!available()) return;
    if (AtspiAccessible* desktop = atspi_get_desktop(0)) {
      // The desktop's list of applications as the library keeps it:
      // reading it asks nothing of anyone.
      if (desktop->children) {
        for (guint i = 0; i < desktop->children->len; ++i) {
          if (auto* root = static_cast<AtspiAccessible*>(g_ptr_array_index(desktop->children, i)))
            note(reinterpret_cast<AtspiObject*>(root)->app);
        }
      }
      g_object_unref(desktop);
    }
    for (auto it = apps_.begin(); it != apps_.end();) {
      AtspiApplication* app = it->first;
      if (!app->bus) {
        // Gone: its connection with it.
        g_object_unref(app);
        it = apps_.erase(it);
        continue;
      }
      if (app->bus != sharedBus_ && app->bus != it->second) {
        atspi_dbus_connection_setup_with_g_main(app->bus, ctx_);
        it->second = app->bus;
      }
      ++it;
    }
  }

 public:
  // An application met on this thread (an event's source), which the
  // desktop's list may not show yet: its connection is watched from now on.
  // Each is held, so that its address cannot come back as another's.
  void note(AtspiApplication* app) {
    if (!app || !app->bus || apps_.count(app)) return;
    g_object_ref(app);
    apps_.emplace(app, nullptr);
  }

 private:
  GMainContext* ctx_;
  std::thread::id id_;
  std::atomic<bool> available_{false};
  // The accessibility bus, which the library keeps for the whole process;
  // only compared with, never asked again (asking reconnects a lost bus
  // through the display, and a display that is going ends the process).
  DBusConnection* sharedBus_ = nullptr;
  // The applications met, each with the direct connection last moved here
  // (none yet while it talks over the shared bus). Accessibility thread only.
  std::map<AtspiApplication*, DBusConnection*> apps_;
};

// ---- Elements ----

struct Timeout {
  std::atomic<long long> ms{kDefaultTimeout.count()};
};

void releaseObject(AtspiAccessible* obj);

// Where one window's elements lie on the screen. Toolkits that report
// extents relative to their window get them moved by `offset`; the window
// itself then reads as the window list shows it (`listedFrame`). Shared by
// the elements read through that window, and used on the accessibility
// thread only.
struct Placement {
  explicit Placement(AtspiAccessible* w) : window(w) {}
  ~Placement() {
    if (window) releaseObject(window);
  }
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;

  AtspiAccessible* window;  // the top-level element (owned); null until found
  bool resolved = false;
  Clock::time_point resolvedAt;
  QPointF offset;
  std::optional<QRectF> listedFrame;
};

class AtspiElement final : public ax::Element::Impl {
 public:
  AtspiElement(AtspiAccessible* obj, std::int32_t pid, std::shared_ptr<Timeout> timeout, bool application,
               std::shared_ptr<Placement> placement = {})
      : obj_(obj), pid_(pid), timeout_(std::move(timeout)), application_(application), placement_(std::move(placement)) {
    const auto* o = reinterpret_cast<const AtspiObject*>(obj);
    bus_ = o->app && o->app->bus_name ? QByteArray(o->app->bus_name) : QByteArray();
    path_ = o->path ? QByteArray(o->path) : QByteArray();
  }
  ~AtspiElement() override { releaseObject(obj_); }
  bool same(const Impl& other) const override {
    const auto* o = dynamic_cast<const AtspiElement*>(&other);
    return o && o->path_ == path_ && o->bus_ == bus_;
  }
  std::size_t hash() const override { return qHash(path_) ^ (qHash(bus_) << 1); }
  std::int32_t pid() const override { return pid_; }

  AtspiAccessible* obj() const { return obj_; }
  const std::shared_ptr<Timeout>& timeout() const { return timeout_; }
  bool isApplication() const { return application_; }
  // Whether the element is a window of its application (a direct child of
  // it); absent until known. Read and written on the accessibility thread.
  std::optional<bool> topLevel() const { return topLevel_; }
  void setTopLevel(bool on) const { topLevel_ = on; }
  // The placement of the element's window; null until known. Accessibility thread only.
  const std::shared_ptr<Placement>& placement() const { return placement_; }
  void setPlacement(std::shared_ptr<Placement> p) const { placement_ = std::move(p); }
  const QByteArray& bus() const { return bus_; }

 private:
  AtspiAccessible* obj_;
  std::int32_t pid_;
  std::shared_ptr<Timeout> timeout_;
  bool application_;
  mutable std::optional<bool> topLevel_;
  mutable std::shared_ptr<Placement> placement_;
  QByteArray bus_, path_;
};

void releaseObject(AtspiAccessible* obj) {
  Worker& w = Worker::shared();
  if (w.onWorker()) {
    g_object_unref(obj);
  } else {
    w.post([obj] { g_object_unref(obj); });
  }
}

const AtspiElement* elementImpl(const ax::Element& e) { return dynamic_cast<const AtspiElement*>(e.impl()); }

std::chrono::milliseconds timeoutOf(const ax::Element& e) {
  const auto* impl = elementImpl(e);
  return std::chrono::milliseconds(impl ? impl->timeout()->ms.load() : kDefaultTimeout.count());
}

// One call's budget on the accessibility thread: every message is bounded by
// the time-out, and a call that has used it up makes no further messages.
class Budget {
 public:
  explicit Budget(std::chrono::milliseconds timeout) : deadline_(Clock::now() + timeout) {
    const int ms = static_cast<int>(std::max<long long>(1, timeout.count()));
    atspi_set_timeout(ms, ms);
  }
  bool spent() const { return Clock::now() >= deadline_; }

 private:
  Clock::time_point deadline_;
};

// Takes ownership of a GError and tells whether there was one.
bool failed(GError* error) {
  if (!error) return false;
  g_error_free(error);
  return true;
}

// GTK 4 names an element whose accessible label is the text of its own
// label twice, that label then its content ("7 7" for a calculator's key 7).
// A name of two equal halves is taken once only where a child of the element
// carries that half as its name, so that a name such as "Bora Bora" stays.
constexpr gint kNamedOnceChildren = 4;

QString takeString(gchar* s);

QString namedOnce(AtspiAccessible* obj, const QString& name) {
  const qsizetype half = name.size() / 2;
  if (name.size() < 3 || name.size() % 2 == 0 || name.at(half) != u' ' ||
      QStringView(name).left(half) != QStringView(name).mid(half + 1))
    return name;
  const QString once = name.left(half);
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(obj, &error);
  if (failed(error)) return name;
  for (gint i = 0; i < std::min(count, kNamedOnceChildren); ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(obj, i, &error);
    if (failed(error) || !child) {
      if (child) g_object_unref(child);
      error = nullptr;
      continue;
    }
    const QString childName = takeString(atspi_accessible_get_name(child, &error));
    g_object_unref(child);
    if (failed(error)) {
      error = nullptr;
      continue;
    }
    if (childName.trimmed() == once) return once;
  }
  return name;
}

QString takeString(gchar* s) {
  QString out = s ? QString::fromUtf8(s) : QString();
  g_free(s);
  return out;
}

// The role, its states and whether the element is a window of its application.
struct Described {
  AtspiRole role = ATSPI_ROLE_INVALID;
  AxRole ax;
  std::optional<bool> topLevel;  // known once asked
};

// Whether `obj` is a direct child of an application (a top-level window).
bool isTopLevel(AtspiAccessible* obj) {
  GError* error = nullptr;
  AtspiAccessible* parent = atspi_accessible_get_parent(obj, &error);
  if (failed(error) || !parent) {
    if (parent) g_object_unref(parent);
    return false;
  }
  const AtspiRole role = atspi_accessible_get_role(parent, &error);
  g_object_unref(parent);
  return !failed(error) && role == ATSPI_ROLE_APPLICATION;
}

// `topLevel`, when known, spares asking for the parent: a page's many
// panels are read one message each rather than four.
std::optional<Described> describe(AtspiAccessible* obj, std::optional<bool> topLevel = std::nullopt) {
  GError* error = nullptr;
  Described d;
  d.role = atspi_accessible_get_role(obj, &error);
  if (failed(error)) return std::nullopt;
  RoleContext c;
  if (roleMayBeWindow(d.role)) {
    c.topLevel = topLevel ? *topLevel : isTopLevel(obj);
    d.topLevel = c.topLevel;
  }
  if (d.role == ATSPI_ROLE_TEXT || d.role == ATSPI_ROLE_ENTRY || d.role == ATSPI_ROLE_COMBO_BOX || c.topLevel) {
    AtspiStateSet* states = atspi_accessible_get_state_set(obj);
    if (states) {
      c.multiLine = atspi_state_set_contains(states, ATSPI_STATE_MULTI_LINE);
      c.editable = atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
      c.modal = atspi_state_set_contains(states, ATSPI_STATE_MODAL);
      g_object_unref(states);
    }
  }
  d.ax = axRoleOf(d.role, c);
  return d;
}

std::optional<QRectF> extentsOf(AtspiAccessible* obj, AtspiCoordType type = ATSPI_COORD_TYPE_SCREEN) {
  AtspiComponent* component = atspi_accessible_get_component_iface(obj);
  if (!component) return std::nullopt;
  GError* error = nullptr;
  AtspiRect* r = atspi_component_get_extents(component, type, &error);
  g_object_unref(component);
  if (failed(error) || !r) {
    g_free(r);
    return std::nullopt;
  }
  const QRectF rect(r->x, r->y, r->width, r->height);
  g_free(r);
  return rect;
}

bool hasState(AtspiAccessible* obj, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(obj);
  if (!states) return false;
  const bool on = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return on;
}

bool isShown(AtspiAccessible* obj) {
  AtspiStateSet* states = atspi_accessible_get_state_set(obj);
  if (!states) return false;
  const bool on = atspi_state_set_contains(states, ATSPI_STATE_SHOWING) || atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
  g_object_unref(states);
  return on;
}

QHash<QString, QString> objectAttributes(AtspiAccessible* obj) {
  QHash<QString, QString> out;
  GError* error = nullptr;
  GHashTable* table = atspi_accessible_get_attributes(obj, &error);
  if (failed(error) || !table) {
    if (table) g_hash_table_unref(table);
    return out;
  }
  GHashTableIter it;
  gpointer k = nullptr, v = nullptr;
  g_hash_table_iter_init(&it, table);
  while (g_hash_table_iter_next(&it, &k, &v)) {
    out.insert(QString::fromUtf8(static_cast<const char*>(k)), QString::fromUtf8(static_cast<const char*>(v)));
  }
  g_hash_table_unref(table);
  return out;
}

std::optional<QString> textOf(AtspiAccessible* obj) {
  AtspiText* text = atspi_accessible_get_text_iface(obj);
  if (!text) return std::nullopt;
  GError* error = nullptr;
  const gint count = atspi_text_get_character_count(text, &error);
  std::optional<QString> out;
  if (!failed(error)) {
    gchar* s = atspi_text_get_text(text, 0, std::min<gint>(count, kMaxTextLength), &error);
    if (!failed(error)) {
      // Hypertext stands for each embedded element with an object
      // replacement character, which reads as nothing.
      out = takeString(s).remove(QChar(0xFFFC));
    } else {
      g_free(s);
    }
  }
  g_object_unref(text);
  return out;
}

std::optional<QUrl> documentUrl(AtspiAccessible* obj) {
  AtspiDocument* doc = atspi_accessible_get_document_iface(obj);
  if (!doc) return std::nullopt;
  std::optional<QUrl> out;
  for (const char* name : {"DocURL", "URI", "URL"}) {
    GError* error = nullptr;
    gchar* v = atspi_document_get_document_attribute_value(doc, const_cast<gchar*>(name), &error);
    if (failed(error)) {
      g_free(v);
      break;
    }
    const QString s = takeString(v);
    if (!s.isEmpty()) {
      const QUrl url(s);
      if (url.isValid()) out = url;
      break;
    }
  }
  g_object_unref(doc);
  return out;
}

constexpr char kDocumentAttribute[] = "AXDocument";
// A document view's page and number of pages, from the view's own attributes.
constexpr char kPageNumberAttribute[] = "AXPageNumber";
constexpr char kPageCountAttribute[] = "AXPageCount";

// The file a window shows ("AXDocument"): the file among the program's
// arguments whose name the window's title holds (an office program names its
// document so, and keeps its address to itself), else a document element's
// own address near the top of the window. The arguments come first: they
// cost no message to the application.
std::optional<QUrl> windowDocument(AtspiAccessible* window, std::int32_t pid, const Budget& budget) {
  constexpr int kDocumentSearchLimit = 60;
  GError* error = nullptr;
  const QString title = takeString(atspi_accessible_get_name(window, &error));
  if (!failed(error) && !title.isEmpty() && pid > 0) {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (cmdline.open(QIODevice::ReadOnly)) {
      const QList<QByteArray> args = cmdline.read(64 * 1024).split('\0');
      const QString cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
      for (qsizetype i = 1; i < args.size(); ++i) {
        const QString arg = QString::fromLocal8Bit(args[i]);
        if (arg.isEmpty() || arg.startsWith(u'-')) continue;
        const QUrl asUrl(arg);
        const QString path = asUrl.isLocalFile() ? asUrl.toLocalFile() : arg;
        const QFileInfo file(QDir::isAbsolutePath(path) || cwd.isEmpty() ? path : QDir(cwd).filePath(path));
        if (file.isFile() && title.contains(file.fileName())) return QUrl::fromLocalFile(file.absoluteFilePath());
      }
    }
  }

  std::deque<AtspiAccessible*> queue;
  g_object_ref(window);
  queue.push_back(window);
  std::optional<QUrl> found;
  for (int visited = 0; !queue.empty() && !found && visited < kDocumentSearchLimit && !budget.spent(); ++visited) {
    AtspiAccessible* obj = queue.front();
    queue.pop_front();
    if (auto url = documentUrl(obj); url && url->isLocalFile()) found = url;
    error = nullptr;
    const gint count = atspi_accessible_get_child_count(obj, &error);
    if (!failed(error))
      for (gint i = 0; i < count && static_cast<int>(queue.size()) < kDocumentSearchLimit; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(obj, i, &error);
        if (failed(error) || !child) continue;
        queue.push_back(child);
      }
    g_object_unref(obj);
  }
  for (AtspiAccessible* obj : queue) g_object_unref(obj);
  return found;
}

}  // namespace

bool atSpiAvailable() { return Worker::shared().available(); }

namespace {

class AtSpiAccessibility final : public ax::Accessibility {
 public:
  explicit AtSpiAccessibility(WindowList windowList) : windowList_(std::move(windowList)) {}

  ax::Element applicationElement(std::int32_t pid) override { return applicationElementSoon(pid)(); }

  std::function<ax::Element()> applicationElementSoon(std::int32_t pid) override {
    if (pid <= 0) return [] { return ax::Element(); };
    auto timeout = std::make_shared<Timeout>();
    return Worker::shared().start<ax::Element>(kDefaultTimeout, {}, [this, pid, timeout]() -> ax::Element {
      Budget budget(kDefaultTimeout);
      AtspiAccessible* app = findApplication(pid, budget);
      if (!app) return {};
      return ax::Element(std::make_shared<AtspiElement>(app, pid, timeout, true));
    });
  }

  ax::Value attribute(const ax::Element& element, const QString& name) override {
    if (!elementImpl(element)) return {};
    const auto timeout = timeoutOf(element);
    // The job holds its own handle: a caller that stopped waiting may drop its one.
    return Worker::shared().call<ax::Value>(timeout, {}, [this, element, name, timeout]() -> ax::Value {
      Budget budget(timeout);
      ax::Value value = read(*elementImpl(element), name, budget);
      // Some reads answer an empty value instead of an error when the
      // application did not reply: an answer past the time-out is no answer.
      // A list of elements is read one message per element and stops when
      // the time is up; the elements read by then are real answers, and the
      // first ones are what callers walk.
      const auto* list = std::get_if<ax::Elements>(&value);
      if (budget.spent() && !(list && !list->empty())) return {};
      return value;
    });
  }

  QStringList attributeNames(const ax::Element& element) override {
    if (!elementImpl(element)) return {};
    QStringList names{ax::kRole, ax::kSubrole, ax::kRoleDescription, ax::kTitle, ax::kDescription, ax::kValue,
                      ax::kPlaceholderValue, ax::kIdentifier, ax::kPosition, ax::kSize, ax::kParent, ax::kChildren,
                      ax::kWindow, ax::kFocused, ax::kEnabled, ax::kSelected, ax::kURL, ax::kDOMIdentifier,
                      ax::kDOMClassList};
    if (elementImpl(element)->isApplication()) names << ax::kWindows << ax::kFocusedWindow << ax::kMainWindow;
    return names;
  }

  bool setAttribute(const ax::Element& element, const QString& name, const ax::Value& value) override {
    // Toolkits on this desktop expose their trees as soon as the bus is on;
    // the switch that some browsers need elsewhere is taken as done.
    if (!elementImpl(element)) return false;
    return name == QLatin1String(ax::kManualAccessibility) && std::holds_alternative<bool>(value);
  }

  ax::Element elementAtPosition(const ax::Element& application, QPointF point) override {
    if (!elementImpl(application)) return {};
    const auto timeout = timeoutOf(application);
    return Worker::shared().call<ax::Element>(timeout, {}, [this, application, point, timeout]() -> ax::Element {
      const auto* impl = elementImpl(application);
      Budget budget(timeout);
      std::shared_ptr<Placement> placed;
      AtspiAccessible* hit = hitTest(*impl, point, budget, placed);
      if (hit && budget.spent()) {
        g_object_unref(hit);
        hit = nullptr;
      }
      if (!hit) return {};
      return ax::Element(std::make_shared<AtspiElement>(hit, impl->pid(), impl->timeout(), false, std::move(placed)));
    });
  }

  bool performAction(const ax::Element& element, const QString& action) override {
    if (!elementImpl(element) || action != QLatin1String(ax::kPressAction)) return false;
    const auto timeout = timeoutOf(element);
    return Worker::shared().call<bool>(timeout, false, [this, element, timeout]() -> bool {
      Budget budget(timeout);
      const bool pressed = press(elementImpl(element)->obj(), budget);
      return pressed && !budget.spent();
    });
  }

  void setMessagingTimeout(const ax::Element& element, std::chrono::milliseconds timeout) override {
    if (const auto* impl = elementImpl(element)) {
      impl->timeout()->ms = timeout.count() > 0 ? timeout.count() : kDefaultTimeout.count();
    }
  }

  std::unique_ptr<ax::Observer> makeObserver(std::int32_t pid, ax::Observer::Callback callback) override;

  // ---- On the accessibility thread ----

  AtspiAccessible* findApplication(std::int32_t pid, const Budget& budget) {
    // The application found last for this process serves again while its
    // connection to the bus still belongs to the process: one question to
    // the bus instead of a walk through the registry's list, which a tap
    // waits for. A process that left the bus is looked for afresh.
    if (const auto it = applications_.find(pid); it != applications_.end()) {
      GError* error = nullptr;
      const guint owner = atspi_accessible_get_process_id(it->second, &error);
      if (!failed(error) && static_cast<std::int32_t>(owner) == pid) return static_cast<AtspiAccessible*>(g_object_ref(it->second));
      g_object_unref(it->second);
      applications_.erase(it);
    }
    AtspiAccessible* found = searchApplication(pid, budget);
    if (found) {
      // Processes that ended leave their entries; a long session drops
      // them all now and then rather than keep one per process ever seen.
      if (applications_.size() >= kRememberedApps) forgetApplications();
      applications_[pid] = static_cast<AtspiAccessible*>(g_object_ref(found));
    }
    return found;
  }

  void forgetApplications() {
    for (const auto& [pid, application] : applications_) g_object_unref(application);
    applications_.clear();
  }

  AtspiAccessible* searchApplication(std::int32_t pid, const Budget& budget) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    GError* error = nullptr;
    const gint n = atspi_accessible_get_child_count(desktop, &error);
    AtspiAccessible* found = nullptr;
    if (!failed(error)) {
      // The newest applications come last; a restarted program reuses no pid
      // soon, so the first match is the one.
      for (gint i = n - 1; i >= 0 && !found && !budget.spent(); --i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
        if (failed(error) || !app) {
          error = nullptr;
          continue;
        }
        const std::optional<std::int32_t> appPid = processOf(app);
        // No cache mask is set: the library then keeps nothing but each
        // element's list of interfaces, so every read is fresh; and a mask
        // (even "no cache") switches its cache on for every application and
        // sends reads down paths that some toolkits' bridges never answer.
        if (appPid == pid) {
          found = app;
        } else {
          error = nullptr;
          g_object_unref(app);
        }
      }
    }
    g_object_unref(desktop);
    return found;
  }

  // The process behind an application on the bus. It asks the bus once per
  // connection of the application: a connection's unique name is never
  // given to another while the bus runs, so its process never changes.
  std::optional<std::int32_t> processOf(AtspiAccessible* app) {
    const AtspiApplication* connection = app->parent.app;
    const bool named = connection && connection->bus_name && connection->bus_name[0] == ':';
    if (named && connection->bus != processesBus_) {
      processes_.clear();
      processesBus_ = connection->bus;
    }
    if (named) {
      if (auto it = processes_.find(connection->bus_name); it != processes_.end()) return it->second;
    }
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(app, &error);
    if (failed(error)) return std::nullopt;
    if (named) processes_.emplace(connection->bus_name, static_cast<std::int32_t>(pid));
    return static_cast<std::int32_t>(pid);
  }

  // An element read through `from` (its parent): in the same window unless it is the application.
  ax::Element wrap(const AtspiElement& from, AtspiAccessible* obj) {
    if (!obj) return {};
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(obj, &error);
    const bool app = !failed(error) && role == ATSPI_ROLE_APPLICATION;
    return ax::Element(std::make_shared<AtspiElement>(obj, from.pid(), from.timeout(), app,
                                                      app ? nullptr : from.placement()));
  }

  ax::Elements childrenOf(const AtspiElement& e, const Budget& budget, bool windowsOnly) {
    ax::Elements out;
    GError* error = nullptr;
    const gint n = atspi_accessible_get_child_count(e.obj(), &error);
    if (failed(error)) return out;
    for (gint i = 0; i < n && !budget.spent(); ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(e.obj(), i, &error);
      if (failed(error) || !child) {
        error = nullptr;
        continue;
      }
      if (windowsOnly) {
        const AtspiRole role = atspi_accessible_get_role(child, &error);
        if (failed(error) || role == ATSPI_ROLE_TOOL_TIP || role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU) {
          error = nullptr;
          g_object_unref(child);
          continue;
        }
      }
      // The application's children are its windows, each placed on its own.
      auto element = std::make_shared<AtspiElement>(child, e.pid(), e.timeout(), false,
                                                    e.isApplication() ? placementFor(child) : e.placement());
      element->setTopLevel(e.isApplication());
      out.push_back(ax::Element(std::move(element)));
    }
    return out;
  }

  // A window's frame as the window list gives it, title bar and borders
  // included, whatever part of it the toolkit reports.
  std::optional<QRectF> windowFrameOf(const AtspiElement& window, const Budget& budget) {
    if (const Placement* placed = placementOf(window, budget)) {
      if (placed->listedFrame) return placed->listedFrame;
      auto r = extentsOf(window.obj());
      if (r) return r->translated(placed->offset);
      return r;
    }
    auto r = extentsOf(window.obj());
    if (!r || !windowList_.frameAround) return r;
    if (auto frame = windowList_.frameAround(window.pid(), *r)) return frame;
    return r;
  }

  // The application's windows front-most first, as the window list stacks
  // them; windows it does not list (hidden or minimised) follow in the
  // toolkit's order, or with `listedOnly` are left out.
  ax::Elements frontFirst(const AtspiElement& app, const ax::Elements& windows, const Budget& budget, bool listedOnly) {
    if (!windowList_.frames) return listedOnly ? ax::Elements{} : windows;
    constexpr double kSamePlace = 1.0;
    const std::vector<QRectF> listed = windowList_.frames(app.pid());
    auto near = [&](const QRectF& a, const QRectF& b) {
      return std::abs(a.x() - b.x()) <= kSamePlace && std::abs(a.y() - b.y()) <= kSamePlace &&
             std::abs(a.width() - b.width()) <= kSamePlace && std::abs(a.height() - b.height()) <= kSamePlace;
    };
    std::vector<std::pair<std::size_t, ax::Element>> ranked;
    for (const ax::Element& w : windows) {
      std::size_t rank = listed.size();
      if (!budget.spent()) {
        if (auto frame = windowFrameOf(*elementImpl(w), budget)) {
          for (std::size_t i = 0; i < listed.size(); ++i) {
            if (near(listed[i], *frame)) {
              rank = i;
              break;
            }
          }
        }
      }
      if (listedOnly && rank == listed.size()) continue;
      ranked.emplace_back(rank, w);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ax::Elements out;
    for (auto& [rank, w] : ranked) out.push_back(std::move(w));
    return out;
  }

  bool isWindow(const AtspiElement& e) {
    if (e.isApplication()) return false;
    if (!e.topLevel()) {
      GError* error = nullptr;
      const AtspiRole role = atspi_accessible_get_role(e.obj(), &error);
      e.setTopLevel(!failed(error) && roleMayBeWindow(role) && isTopLevel(e.obj()));
    }
    return *e.topLevel();
  }

  ax::Value read(const AtspiElement& e, const QString& name, const Budget& budget) {
    AtspiAccessible* obj = e.obj();
    GError* error = nullptr;
    const QByteArray n = name.toLatin1();
    if (n == ax::kRole || n == ax::kSubrole) {
      if (e.isApplication()) return n == ax::kRole ? ax::Value(QString::fromLatin1(ax::kApplicationRole)) : ax::Value();
      auto d = describe(obj, e.topLevel());
      if (!d) return {};
      if (d->topLevel) e.setTopLevel(*d->topLevel);
      if (n == ax::kRole) return d->ax.role;
      if (d->ax.subrole.isEmpty()) return {};
      return d->ax.subrole;
    }
    if (n == ax::kRoleDescription) {
      const QString s = takeString(atspi_accessible_get_localized_role_name(obj, &error));
      if (failed(error)) return {};
      return s;
    }
    if (n == ax::kTitle) {
      const QString s = takeString(atspi_accessible_get_name(obj, &error));
      if (failed(error)) return {};
      return namedOnce(obj, s);
    }
    if (n == ax::kDescription) {
      const QString s = takeString(atspi_accessible_get_description(obj, &error));
      if (failed(error)) return {};
      return s;
    }
    if (n == ax::kValue) return valueOf(obj);
    if (n == ax::kMaxValue || n == ax::kValueDescription) return rangeOf(obj, n == ax::kMaxValue);
    if (n == ax::kPlaceholderValue) {
      const QString s = objectAttributes(obj).value(QStringLiteral("placeholder-text"));
      if (s.isEmpty()) return {};
      return s;
    }
    if (n == ax::kIdentifier) {
      const QString s = takeString(atspi_accessible_get_accessible_id(obj, &error));
      if (failed(error) || s.isEmpty()) return {};
      return s;
    }
    if (n == ax::kPosition || n == ax::kSize) {
      auto r = isWindow(e) ? windowFrameOf(e, budget) : screenExtents(e, budget);
      if (!r) return {};
      if (n == ax::kPosition) return r->topLeft();
      return r->size();
    }
    if (n == ax::kParent) {
      if (e.isApplication()) return {};
      AtspiAccessible* parent = atspi_accessible_get_parent(obj, &error);
      if (failed(error) || !parent) {
        if (parent) g_object_unref(parent);
        return {};
      }
      return wrap(e, parent);
    }
    if (n == ax::kChildren) return childrenOf(e, budget, false);
    if (n == ax::kWindows) {
      if (!e.isApplication()) return {};
      return frontFirst(e, childrenOf(e, budget, true), budget, false);
    }
    if (n == ax::kFocusedWindow || n == ax::kMainWindow) {
      if (!e.isApplication()) return {};
      const ax::Elements windows = childrenOf(e, budget, true);
      for (const ax::Element& w : windows) {
        if (hasState(elementImpl(w)->obj(), ATSPI_STATE_ACTIVE)) return w;
      }
      // An application in the background keeps the window it worked in
      // last: the front-most of its windows on screen.
      const ax::Elements listed = frontFirst(e, windows, budget, true);
      if (listed.empty()) return {};
      return listed.front();
    }
    if (n == ax::kWindow) {
      if (e.isApplication()) return {};
      // Up to the child of the application.
      g_object_ref(obj);
      AtspiAccessible* current = obj;
      for (int depth = 0; depth < kMaxDepth && !budget.spent(); ++depth) {
        AtspiAccessible* parent = atspi_accessible_get_parent(current, &error);
        if (failed(error) || !parent) {
          if (parent) g_object_unref(parent);
          break;
        }
        const AtspiRole role = atspi_accessible_get_role(parent, &error);
        if (failed(error)) {
          g_object_unref(parent);
          break;
        }
        if (role == ATSPI_ROLE_APPLICATION) {
          g_object_unref(parent);
          if (current == obj) break;  // the element is a window itself
          std::shared_ptr<Placement> placed = e.placement();
          if (!placed || !placed->window) placed = placementFor(current);
          auto window = std::make_shared<AtspiElement>(current, e.pid(), e.timeout(), false, std::move(placed));
          window->setTopLevel(true);
          return ax::Element(std::move(window));
        }
        g_object_unref(current);
        current = parent;
      }
      g_object_unref(current);
      return {};
    }
    if (n == ax::kFocused) return hasState(obj, ATSPI_STATE_FOCUSED);
    if (n == ax::kEnabled) return hasState(obj, ATSPI_STATE_ENABLED) || hasState(obj, ATSPI_STATE_SENSITIVE);
    if (n == ax::kSelected) return hasState(obj, ATSPI_STATE_SELECTED);
    if (n == ax::kURL) {
      // A page's address is its document's, a link's is where it leads.
      // Some browsers give every element of a page (and of their own
      // window) the document's attributes, so only a document answers with them.
      const AtspiRole role = atspi_accessible_get_role(obj, &error);
      if (failed(error)) return {};
      error = nullptr;
      if (role == ATSPI_ROLE_DOCUMENT_WEB || role == ATSPI_ROLE_DOCUMENT_FRAME) {
        if (auto url = documentUrl(obj)) return *url;
        return {};
      }
      if (AtspiHyperlink* link = atspi_accessible_get_hyperlink(obj)) {
        const QString uri = takeString(atspi_hyperlink_get_uri(link, 0, &error));
        g_object_unref(link);
        if (!failed(error) && !uri.isEmpty() && QUrl(uri).isValid()) return QUrl(uri);
      }
      return {};
    }
    if (n == ax::kDOMIdentifier) {
      const QString id = objectAttributes(obj).value(QStringLiteral("id"));
      if (id.isNull()) return {};
      return id;
    }
    if (n == ax::kDOMClassList) {
      const QHash<QString, QString> attrs = objectAttributes(obj);
      if (!attrs.contains(QStringLiteral("class"))) return {};
      return attrs.value(QStringLiteral("class")).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    }
    if (n == kPageNumberAttribute || n == kPageCountAttribute) {
      bool ok = false;
      const int page = objectAttributes(obj)
                           .value(n == kPageNumberAttribute ? QStringLiteral("page-number") : QStringLiteral("total-pages"))
                           .toInt(&ok);
      if (!ok) return {};
      return static_cast<double>(page);
    }
    if (n == kDocumentAttribute) {
      if (e.isApplication() || !isWindow(e)) return {};
      if (auto url = windowDocument(obj, e.pid(), budget)) return *url;
      return {};
    }
    if (n == ax::kManualAccessibility) return true;
    return {};
  }

  // A slider's maximum, or the text its value reads as ("0:05 / 0:10").
  ax::Value rangeOf(AtspiAccessible* obj, bool maximum) {
    AtspiValue* value = atspi_accessible_get_value_iface(obj);
    if (!value) return {};
    GError* error = nullptr;
    ax::Value out;
    if (maximum) {
      const double v = atspi_value_get_maximum_value(value, &error);
      if (!failed(error)) out = v;
    } else {
      const QString text = takeString(atspi_value_get_text(value, &error));
      if (!failed(error) && !text.isEmpty()) out = text;
    }
    g_object_unref(value);
    return out;
  }

  ax::Value valueOf(AtspiAccessible* obj) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(obj, &error);
    if (failed(error)) return {};
    switch (role) {
      case ATSPI_ROLE_PASSWORD_TEXT:
        return {};  // never read a password
      case ATSPI_ROLE_CHECK_BOX:
      case ATSPI_ROLE_TOGGLE_BUTTON:
      case ATSPI_ROLE_RADIO_BUTTON:
      case ATSPI_ROLE_CHECK_MENU_ITEM:
      case ATSPI_ROLE_RADIO_MENU_ITEM:
        return hasState(obj, ATSPI_STATE_CHECKED) ? 1.0 : 0.0;
      default:
        break;
    }
    if (AtspiValue* value = atspi_accessible_get_value_iface(obj)) {
      const double v = atspi_value_get_current_value(value, &error);
      g_object_unref(value);
      if (!failed(error)) return v;
      error = nullptr;
    }
    if (auto text = textOf(obj)) return *text;
    if (role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_STATIC) {
      const QString s = takeString(atspi_accessible_get_name(obj, &error));
      if (!failed(error)) return s;
    }
    return {};
  }

  // The deepest element of the application at `p`; `placed` gets the
  // placement of its window when the toolkit reports window coordinates.
  AtspiAccessible* hitTest(const AtspiElement& appElement, QPointF p, const Budget& budget,
                           std::shared_ptr<Placement>& placed) {
    AtspiAccessible* app = appElement.obj();
    const bool relative = windowRelative(appElement.bus(), app, appElement.pid(), budget);
    GError* error = nullptr;
    const gint n = atspi_accessible_get_child_count(app, &error);
    if (failed(error)) return nullptr;
    // The application's window under the point: the active one, else the
    // front-most of those that hold it.
    ax::Elements holding;
    ax::Element active;
    for (gint i = 0; i < n && !budget.spent() && active.isNull(); ++i) {
      AtspiAccessible* w = atspi_accessible_get_child_at_index(app, i, &error);
      if (failed(error) || !w) {
        error = nullptr;
        continue;
      }
      auto element = std::make_shared<AtspiElement>(w, appElement.pid(), appElement.timeout(), false,
                                                    relative ? placementFor(w) : nullptr);
      element->setTopLevel(true);
      auto r = relative ? screenExtents(*element, budget) : extentsOf(w);
      if (!r || !r->contains(p)) continue;
      bool showing = false, isActive = false;
      if (AtspiStateSet* states = atspi_accessible_get_state_set(w)) {
        showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING) || atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
        isActive = atspi_state_set_contains(states, ATSPI_STATE_ACTIVE);
        g_object_unref(states);
      }
      if (!showing) continue;
      if (isActive) active = ax::Element(element);
      holding.push_back(ax::Element(std::move(element)));
    }
    if (holding.empty()) return nullptr;
    ax::Element chosen = active;
    if (chosen.isNull()) chosen = holding.size() == 1 ? holding.front() : frontFirst(appElement, holding, budget, false).front();
    AtspiAccessible* window = elementImpl(chosen)->obj();
    if (relative) {
      // Such toolkits answer no hit test at a screen point (nor, reliably,
      // at a window point): the tree is searched instead.
      placed = elementImpl(chosen)->placement();
      AtspiAccessible* found = deepestAt(window, placed ? placed->offset : QPointF(), p, budget);
      return budget.spent() ? found : holderOfText(found);
    }
    g_object_ref(window);
    // Toolkits answer with the child at the point; go down until none is
    // deeper. Where a toolkit's own answer stops short (a container that
    // does not hit-test its children, such as a notebook page without
    // extents of its own), its children's extents decide.
    AtspiAccessible* current = window;
    for (int depth = 0; depth < kMaxDepth && !budget.spent(); ++depth) {
      AtspiAccessible* child = nullptr;
      if (AtspiComponent* component = atspi_accessible_get_component_iface(current)) {
        GError* error = nullptr;
        child = atspi_component_get_accessible_at_point(component, static_cast<gint>(p.x()), static_cast<gint>(p.y()),
                                                        ATSPI_COORD_TYPE_SCREEN, &error);
        g_object_unref(component);
        if (failed(error) && child) {
          g_object_unref(child);
          child = nullptr;
        }
      }
      if (child && sameObject(child, current)) {
        g_object_unref(child);
        child = nullptr;
      }
      if (!child && !budget.spent()) child = childByExtents(current, p, budget);
      if (!child) break;
      g_object_unref(current);
      current = child;
    }
    return budget.spent() ? current : holderOfText(current);
  }

  // ---- Toolkits that report extents relative to their windows ----

  static std::shared_ptr<Placement> placementFor(AtspiAccessible* window) {
    g_object_ref(window);
    return std::make_shared<Placement>(window);
  }

  // The window (the child of the application) that `obj` lies in, owned;
  // null for the application itself or when the climb fails.
  static AtspiAccessible* topLevelOf(AtspiAccessible* obj, const Budget& budget) {
    g_object_ref(obj);
    AtspiAccessible* current = obj;
    for (int depth = 0; depth < kMaxDepth && !budget.spent(); ++depth) {
      GError* error = nullptr;
      AtspiAccessible* parent = atspi_accessible_get_parent(current, &error);
      if (failed(error) || !parent) {
        if (parent) g_object_unref(parent);
        break;
      }
      const AtspiRole role = atspi_accessible_get_role(parent, &error);
      if (failed(error)) {
        g_object_unref(parent);
        break;
      }
      if (role == ATSPI_ROLE_APPLICATION) {
        g_object_unref(parent);
        return current;
      }
      g_object_unref(current);
      current = parent;
    }
    g_object_unref(current);
    return nullptr;
  }

  // Whether the application (its bus name `bus`, `anyObj` one of its
  // elements or itself) reports extents relative to its windows. Learnt
  // once from a window on screen; a guess from the toolkit's name and
  // version stands in while none can tell.
  bool windowRelative(const QByteArray& bus, AtspiAccessible* anyObj, std::int32_t pid, const Budget& budget) {
    if (!windowList_.areas || bus.isEmpty()) return false;
    const auto now = Clock::now();
    if (auto it = coords_.find(bus); it != coords_.end() && (it->second.learnt || now - it->second.at < kGuessLife)) {
      return it->second.coords == Coords::window;
    }
    GError* error = nullptr;
    AtspiAccessible* app = atspi_accessible_get_application(anyObj, &error);
    if (failed(error) || !app) {
      if (app) g_object_unref(app);
      return false;
    }
    const AppCoords learnt = learnCoords(app, pid, budget);
    g_object_unref(app);
    if (coords_.size() >= kRememberedApps) coords_.clear();
    coords_[bus] = learnt;
    return learnt.coords == Coords::window;
  }

  struct AppCoords {
    Coords coords = Coords::screen;
    bool learnt = false;  // from a window; otherwise a guess
    Clock::time_point at;
  };

  AppCoords learnCoords(AtspiAccessible* app, std::int32_t pid, const Budget& budget) {
    AppCoords out;
    out.at = Clock::now();
    std::optional<std::vector<ClientArea>> areas;
    GError* error = nullptr;
    const gint n = atspi_accessible_get_child_count(app, &error);
    if (failed(error)) return out;
    for (gint i = 0; i < std::min(n, kWindowsLooked) && !out.learnt && !budget.spent(); ++i) {
      AtspiAccessible* w = atspi_accessible_get_child_at_index(app, i, &error);
      if (failed(error) || !w) {
        if (w) g_object_unref(w);
        error = nullptr;
        continue;
      }
      const auto screen = isShown(w) ? extentsOf(w) : std::nullopt;
      if (screen && screen->width() > 0 && screen->height() > 0) {
        if (!areas) areas = windowList_.areas(pid);
        const QString title = takeString(atspi_accessible_get_name(w, &error));
        failed(error);
        error = nullptr;
        if (auto match = matchClientArea(*areas, title, screen->size())) {
          const Coords c = coordsFrom(*screen, extentsOf(w, ATSPI_COORD_TYPE_WINDOW),
                                      contentOrigin((*areas)[*match], screen->size()));
          if (c != Coords::unknown) {
            out.coords = c;
            out.learnt = true;
          }
        }
      }
      g_object_unref(w);
    }
    if (!out.learnt) out.coords = toolkitGuess(app);
    return out;
  }

  // GTK from version 4 on reports window coordinates on X11.
  static Coords toolkitGuess(AtspiAccessible* app) {
    GError* error = nullptr;
    const QString name = takeString(atspi_accessible_get_toolkit_name(app, &error));
    if (failed(error)) return Coords::screen;
    const QString version = takeString(atspi_accessible_get_toolkit_version(app, &error));
    if (failed(error)) return Coords::screen;
    const bool gtk4 = name.compare(QLatin1String("GTK"), Qt::CaseInsensitive) == 0 && version.section('.', 0, 0).toInt() >= 4;
    return gtk4 ? Coords::window : Coords::screen;
  }

  // The placement of the window of `e`, found and brought up to date; null
  // when the application reports screen coordinates.
  const Placement* placementOf(const AtspiElement& e, const Budget& budget) {
    if (e.isApplication() || !windowRelative(e.bus(), e.obj(), e.pid(), budget)) return nullptr;
    if (!e.placement()) e.setPlacement(std::make_shared<Placement>(topLevelOf(e.obj(), budget)));
    Placement& p = *e.placement();
    if (!p.window) return nullptr;
    const auto now = Clock::now();
    if (p.resolved && now - p.resolvedAt < kPlacementLife) return &p;
    p.resolved = true;
    p.resolvedAt = now;
    p.offset = QPointF();
    p.listedFrame.reset();
    const auto frame = extentsOf(p.window);
    if (!frame) return &p;
    GError* error = nullptr;
    const QString title = takeString(atspi_accessible_get_name(p.window, &error));
    failed(error);
    const std::vector<ClientArea> areas = windowList_.areas(e.pid());
    if (auto match = matchClientArea(areas, title, frame->size())) {
      p.offset = contentOrigin(areas[*match], frame->size()) - frame->topLeft();
      p.listedFrame = areas[*match].frame;
    }
    return &p;
  }

  // The element's extents on the screen.
  std::optional<QRectF> screenExtents(const AtspiElement& e, const Budget& budget) {
    auto r = extentsOf(e.obj());
    if (!r) return r;
    if (const Placement* placed = placementOf(e, budget)) return r->translated(placed->offset);
    return r;
  }

  // The deepest shown element below `window` whose extents, moved by
  // `offset`, hold `p`; the smaller of two equally deep ones. The window
  // itself when none does. Owned by the caller.
  static AtspiAccessible* deepestAt(AtspiAccessible* window, QPointF offset, QPointF p, const Budget& budget) {
    struct Visit {
      AtspiAccessible* obj;
      int depth;
      int unplaced;  // levels without extents just passed through
    };
    g_object_ref(window);
    std::vector<Visit> todo{{window, 0, 0}};
    AtspiAccessible* best = nullptr;
    int bestDepth = 0;
    double bestArea = 0;
    int visited = 0;
    while (!todo.empty()) {
      const Visit v = todo.back();
      todo.pop_back();
      if (budget.spent() || visited >= kMaxSearched) {
        g_object_unref(v.obj);
        continue;
      }
      ++visited;
      GError* error = nullptr;
      gint n = atspi_accessible_get_child_count(v.obj, &error);
      if (failed(error)) n = 0;
      for (gint i = 0; i < std::min(n, kMaxSearchChildren) && !budget.spent(); ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(v.obj, i, &error);
        if (failed(error) || !child) {
          if (child) g_object_unref(child);
          error = nullptr;
          continue;
        }
        const auto r = extentsOf(child);
        if (!r) {
          // Without a place of its own (a page of a tab group), an element
          // passes the question on to its children.
          if (v.unplaced < kMaxUnplacedLevels) {
            todo.push_back({child, v.depth + 1, v.unplaced + 1});
          } else {
            g_object_unref(child);
          }
          continue;
        }
        const QRectF at = r->translated(offset);
        if (at.width() <= 0 || at.height() <= 0 || !at.contains(p) || !isShown(child)) {
          g_object_unref(child);
          continue;
        }
        const int depth = v.depth + 1;
        const double area = at.width() * at.height();
        if (!best || depth > bestDepth || (depth == bestDepth && area < bestArea)) {
          if (best) g_object_unref(best);
          g_object_ref(child);
          best = child;
          bestDepth = depth;
          bestArea = area;
        }
        todo.push_back({child, depth, 0});
      }
      g_object_unref(v.obj);
    }
    if (best) return best;
    g_object_ref(window);
    return window;
  }

  static bool sameObject(AtspiAccessible* x, AtspiAccessible* y) {
    const auto* a = reinterpret_cast<const AtspiObject*>(x);
    const auto* b = reinterpret_cast<const AtspiObject*>(y);
    return a == b || (a->app == b->app && a->path && b->path && g_strcmp0(a->path, b->path) == 0);
  }

  // The child of `parent` whose extents hold the point. A child without
  // extents (a page of a tab group, say) passes the question on to its own
  // children. Nothing when no child holds the point.
  static AtspiAccessible* childByExtents(AtspiAccessible* parent, QPointF p, const Budget& budget, int levels = 2) {
    GError* error = nullptr;
    const gint n = atspi_accessible_get_child_count(parent, &error);
    if (failed(error) || n <= 0) return nullptr;
    std::vector<AtspiAccessible*> unplaced;
    AtspiAccessible* found = nullptr;
    for (gint i = 0; i < std::min<gint>(n, kMaxHitChildren) && !found && !budget.spent(); ++i) {
      error = nullptr;
      AtspiAccessible* child = atspi_accessible_get_child_at_index(parent, i, &error);
      if (failed(error) || !child) {
        if (child) g_object_unref(child);
        continue;
      }
      const auto r = extentsOf(child);
      if (r && r->width() > 0 && r->height() > 0) {
        if (r->contains(p) && isShown(child)) {
          found = child;
        } else {
          g_object_unref(child);
        }
      } else {
        unplaced.push_back(child);
      }
    }
    for (AtspiAccessible* child : unplaced) {
      if (!found && levels > 1 && !budget.spent()) found = childByExtents(child, p, budget, levels - 1);
      g_object_unref(child);
    }
    return found;
  }

  // A run of text inside a link, a heading or a button is, to the person
  // pointing at it, that link, heading or button: browsers answer a hit
  // test with the run itself (an element of its own there), other toolkits
  // with the control. The run's holder is taken when its name holds the run.
  static AtspiAccessible* holderOfText(AtspiAccessible* hit) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(hit, &error);
    if (failed(error) || (role != ATSPI_ROLE_STATIC && role != ATSPI_ROLE_LABEL)) return hit;
    AtspiAccessible* parent = atspi_accessible_get_parent(hit, &error);
    if (failed(error) || !parent) {
      if (parent) g_object_unref(parent);
      return hit;
    }
    const AtspiRole parentRole = atspi_accessible_get_role(parent, &error);
    bool holds = !failed(error) && holdsTextRun(parentRole);
    if (holds) {
      error = nullptr;
      const QString run = takeString(atspi_accessible_get_name(hit, &error)).simplified();
      holds = !failed(error) && !run.isEmpty();
      error = nullptr;
      const QString name = takeString(atspi_accessible_get_name(parent, &error)).simplified();
      holds = holds && !failed(error) && name.contains(run);
    }
    if (!holds) {
      g_object_unref(parent);
      return hit;
    }
    g_object_unref(hit);
    return parent;
  }

  static bool holdsTextRun(AtspiRole role) {
    switch (role) {
      case ATSPI_ROLE_LINK:
      case ATSPI_ROLE_HEADING:
      case ATSPI_ROLE_PUSH_BUTTON:
      case ATSPI_ROLE_TOGGLE_BUTTON:
      case ATSPI_ROLE_CHECK_BOX:
      case ATSPI_ROLE_RADIO_BUTTON:
      case ATSPI_ROLE_MENU_ITEM:
      case ATSPI_ROLE_PAGE_TAB:
        return true;
      default:
        return false;
    }
  }

  bool press(AtspiAccessible* obj, const Budget&) {
    AtspiAction* action = atspi_accessible_get_action_iface(obj);
    if (!action) return false;
    GError* error = nullptr;
    const gint n = atspi_action_get_n_actions(action, &error);
    bool done = false;
    if (!failed(error)) {
      // The toolkits' names for a press, in order of preference.
      static const char* const kNames[] = {"press", "click", "activate", "toggle", "jump", "open"};
      gint best = -1;
      int bestRank = 100;
      for (gint i = 0; i < n; ++i) {
        const QString name = takeString(atspi_action_get_action_name(action, i, &error)).toLower();
        if (failed(error)) {
          error = nullptr;
          continue;
        }
        for (int rank = 0; rank < int(std::size(kNames)); ++rank) {
          if (name == QLatin1String(kNames[rank]) && rank < bestRank) {
            best = i;
            bestRank = rank;
          }
        }
      }
      if (best >= 0) done = atspi_action_do_action(action, best, &error) && !failed(error);
    }
    g_object_unref(action);
    return done;
  }

 private:
  WindowList windowList_;
  // The processes behind the applications' bus connections, and the bus
  // they were read on (only the accessibility thread uses them).
  std::map<std::string, std::int32_t> processes_;
  const void* processesBus_ = nullptr;
  // The application element last found for each process (a reference of
  // its own); read and written on the accessibility thread only.
  std::map<std::int32_t, AtspiAccessible*> applications_;
  // How each application (by bus name) reports extents. Accessibility thread only.
  std::map<QByteArray, AppCoords> coords_;
};

// ---- Observers ----

// The AT-SPI events behind each notification name.
struct EventMap {
  const char* notification;
  const char* event;
};
constexpr EventMap kEvents[] = {
    {ax::kWindowCreated, "window:create"},
    // Some toolkits announce a new window only as a new child of the
    // application, or as a window of the application that is now showing.
    {ax::kWindowCreated, "object:children-changed:add"},
    {ax::kWindowCreated, "object:state-changed:showing"},
    {ax::kFocusedWindowChanged, "window:activate"},
    {ax::kTitleChanged, "object:property-change:accessible-name"},
    {ax::kLoadComplete, "document:load-complete"},
    {ax::kFocusedUIElementChanged, "object:state-changed:focused"},
    {ax::kUIElementDestroyed, "window:destroy"},
};

class Dispatcher {
 public:
  struct Follow {
    ax::Element element;
    QString notification;
  };
  // Cleared by the observer as it goes, before its record is dropped here,
  // so that no callback starts once its owner is being destroyed.
  using Alive = std::shared_ptr<std::atomic<bool>>;
  struct Rec {
    std::int32_t pid;
    ax::Observer::Callback callback;
    Alive alive;
    std::vector<Follow> follows;
  };

  static Dispatcher& shared() {
    static Dispatcher* d = new Dispatcher();
    return *d;
  }

  // All on the accessibility thread.
  std::uint64_t add(std::int32_t pid, ax::Observer::Callback cb, Alive alive) {
    const std::uint64_t id = next_++;
    recs_[id] = Rec{pid, std::move(cb), std::move(alive), {}};
    return id;
  }
  void drop(std::uint64_t id) {
    recs_.erase(id);
    // With no observer left, every application would still send us (and
    // compute for us) each event we once asked for: stop listening.
    if (recs_.empty() && listener_) {
      for (const std::string& event : listening_) {
        GError* error = nullptr;
        atspi_event_listener_deregister(listener_, event.c_str(), &error);
        failed(error);
      }
      listening_.clear();
    }
  }
  bool follow(std::uint64_t id, const ax::Element& e, const QString& notification) {
    auto it = recs_.find(id);
    if (it == recs_.end()) return false;
    bool known = false;
    for (const auto& m : kEvents) {
      if (notification != QLatin1String(m.notification)) continue;
      known = true;
      if (listening_.count(m.event)) continue;
      if (!listener_) listener_ = atspi_event_listener_new(&Dispatcher::onEvent, this, nullptr);
      GError* error = nullptr;
      const bool registered = atspi_event_listener_register(listener_, m.event, &error);
      if (failed(error) || !registered) return false;
      listening_.insert(m.event);
    }
    if (!known) return false;
    it->second.follows.push_back({e, notification});
    return true;
  }
  void unfollow(std::uint64_t id, const ax::Element& e, const QString& notification) {
    auto it = recs_.find(id);
    if (it == recs_.end()) return;
    auto& f = it->second.follows;
    f.erase(std::remove_if(f.begin(), f.end(),
                           [&](const Follow& x) { return x.element == e && x.notification == notification; }),
            f.end());
  }

 private:
  static void onEvent(AtspiEvent* event, void* self) {
    static_cast<Dispatcher*>(self)->handle(event);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  void handle(AtspiEvent* event) {
    if (!event->source || !event->type) return;
    QString notification;
    for (const auto& m : kEvents) {
      if (g_str_has_prefix(event->type, m.event)) notification = QString::fromLatin1(m.notification);
    }
    if (notification.isEmpty()) return;
    if (notification == QLatin1String(ax::kFocusedUIElementChanged) && event->detail1 != 1) return;
    // Events come from every application on the desktop: those of processes
    // nobody follows are dropped before anything is asked of them.
    const auto* from = reinterpret_cast<const AtspiObject*>(event->source);
    if (!from->app || !from->app->bus_name) return;
    Worker::shared().note(from->app);
    const std::int32_t pid = pidOfBus(event->source, from->app->bus_name);
    if (pid <= 0 || !followed(pid, notification)) return;
    AtspiAccessible* subject = event->source;
    if (g_str_has_prefix(event->type, "object:children-changed:add")) {
      // Only a new child of the application itself is a new window.
      GError* error = nullptr;
      const AtspiRole role = atspi_accessible_get_role(event->source, &error);
      if (failed(error) || role != ATSPI_ROLE_APPLICATION) return;
      if (!G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE)) return;
      subject = static_cast<AtspiAccessible*>(g_value_get_object(&event->any_data));
      if (!subject) return;
    } else if (g_str_has_prefix(event->type, "object:state-changed:showing")) {
      if (event->detail1 != 1) return;
      GError* error = nullptr;
      const AtspiRole role = atspi_accessible_get_role(event->source, &error);
      if (failed(error) || !roleMayBeWindow(role) || !isTopLevel(event->source)) return;
    }
    const auto* o = reinterpret_cast<const AtspiObject*>(subject);
    if (!o->app || !o->app->bus_name) return;
    std::vector<std::pair<Alive, ax::Observer::Callback>> callbacks;
    std::shared_ptr<Timeout> timeout;
    for (const auto& [id, rec] : recs_) {
      if (rec.pid != pid) continue;
      for (const Follow& f : rec.follows) {
        if (f.notification != notification) continue;
        if (const auto* impl = elementImpl(f.element); impl && (impl->isApplication() || below(subject, *impl))) {
          callbacks.emplace_back(rec.alive, rec.callback);
          timeout = impl->timeout();
          break;
        }
      }
    }
    if (callbacks.empty()) return;
    if (notification == QLatin1String(ax::kWindowCreated)) {
      // A window announced in more than one way is reported once.
      const std::string key = std::string(o->app->bus_name) + (o->path ? o->path : "");
      const auto now = Clock::now();
      auto& last = created_[key];
      if (last != Clock::time_point() && now - last < kSameAppearance) return;
      last = now;
      if (created_.size() > kRememberedWindows) {
        for (auto it = created_.begin(); it != created_.end();) {
          it = now - it->second >= kSameAppearance ? created_.erase(it) : std::next(it);
        }
      }
    }
    g_object_ref(subject);
    const ax::Element source(std::make_shared<AtspiElement>(subject, pid, timeout, false));
    for (const auto& [alive, cb] : callbacks) {
      if (alive->load(std::memory_order_acquire)) cb(source, notification);
    }
  }

  bool followed(std::int32_t pid, const QString& notification) const {
    for (const auto& [id, rec] : recs_) {
      if (rec.pid != pid) continue;
      for (const Follow& f : rec.follows) {
        if (f.notification == notification) return true;
      }
    }
    return false;
  }

  // Whether `obj` is `ancestor` or lies below it.
  static bool below(AtspiAccessible* obj, const AtspiElement& ancestor) {
    g_object_ref(obj);
    AtspiAccessible* current = obj;
    bool found = false;
    for (int depth = 0; depth < kMaxDepth && current; ++depth) {
      const auto* a = reinterpret_cast<const AtspiObject*>(current);
      const auto* b = reinterpret_cast<const AtspiObject*>(ancestor.obj());
      if (a->path && b->path && g_strcmp0(a->path, b->path) == 0 && a->app == b->app) {
        found = true;
        break;
      }
      GError* error = nullptr;
      AtspiAccessible* parent = atspi_accessible_get_parent(current, &error);
      g_object_unref(current);
      current = parent;
      if (failed(error) && current) {
        g_object_unref(current);
        current = nullptr;
      }
    }
    if (current) g_object_unref(current);
    return found;
  }

  std::int32_t pidOfBus(AtspiAccessible* source, const char* bus) {
    auto it = pids_.find(bus);
    if (it != pids_.end()) return it->second;
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(source, &error);
    if (failed(error)) return 0;
    pids_[bus] = static_cast<std::int32_t>(pid);
    return static_cast<std::int32_t>(pid);
  }

  AtspiEventListener* listener_ = nullptr;
  std::set<std::string> listening_;
  std::map<std::uint64_t, Rec> recs_;
  std::map<std::string, std::int32_t> pids_;
  std::map<std::string, Clock::time_point> created_;
  // Announcements of one window this close together are one appearance.
  static constexpr auto kSameAppearance = 1000ms;
  static constexpr std::size_t kRememberedWindows = 256;
  std::uint64_t next_ = 1;
};

class AtSpiObserver final : public ax::Observer {
 public:
  AtSpiObserver(std::uint64_t id, Dispatcher::Alive alive) : id_(id), alive_(std::move(alive)) {}
  ~AtSpiObserver() override {
    alive_->store(false, std::memory_order_release);
    const std::uint64_t id = id_;
    // Waiting lets a callback already under way end before the owner goes.
    Worker::shared().runAndWait(kDefaultTimeout, [id] { Dispatcher::shared().drop(id); });
  }
  bool add(const ax::Element& element, const QString& notification) override {
    const std::uint64_t id = id_;
    return Worker::shared().call<bool>(kDefaultTimeout, false, [=] {
      Budget budget(kDefaultTimeout);
      return Dispatcher::shared().follow(id, element, notification);
    });
  }
  void remove(const ax::Element& element, const QString& notification) override {
    const std::uint64_t id = id_;
    Worker::shared().runAndWait(kDefaultTimeout, [=] { Dispatcher::shared().unfollow(id, element, notification); });
  }

 private:
  std::uint64_t id_;
  Dispatcher::Alive alive_;
};

std::unique_ptr<ax::Observer> AtSpiAccessibility::makeObserver(std::int32_t pid, ax::Observer::Callback callback) {
  if (pid <= 0 || !Worker::shared().available()) return nullptr;
  auto alive = std::make_shared<std::atomic<bool>>(true);
  const std::uint64_t id = Worker::shared().call<std::uint64_t>(
      kDefaultTimeout, 0, [pid, alive, callback = std::move(callback)]() mutable {
        return Dispatcher::shared().add(pid, std::move(callback), alive);
      });
  if (id == 0) return nullptr;
  return std::make_unique<AtSpiObserver>(id, std::move(alive));
}

}  // namespace

std::unique_ptr<ax::Accessibility> makeAtSpiAccessibility(WindowList windowList) {
  return std::make_unique<AtSpiAccessibility>(std::move(windowList));
}

}  // namespace platform::linux_x11
