#include "platform/linux/X11Desktop.h"

#include "platform/MainQueue.h"
#include "platform/WorkPool.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/xfixes.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::linux_x11 {

namespace {

constexpr std::uint32_t kIconicState = 3;
// The properties of a window that its description and its application's
// read: a change of any of them is a change of the window list.
constexpr const char* kDescribedProperties[] = {
    "_NET_WM_PID",   "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",       "_NET_WM_WINDOW_OPACITY",   "_NET_WM_NAME",
    "WM_NAME",       "WM_CLASS",            "_NET_FRAME_EXTENTS",  "_GTK_APPLICATION_ID",      "_KDE_NET_WM_DESKTOP_FILE",
    kAboveAllProperty};
// A marker sent through the event connection is awaited this long at most
// (it comes back in a fraction of a millisecond, or after the event thread
// has read an application that came to the front); a late one leaves the
// windows to be read afresh, as a tap cannot wait long.
constexpr auto kMarkerBound = std::chrono::milliseconds(10);
// How many of an application's windows are asked for its desktop entry.
constexpr std::size_t kNamingSamples = 8;

QRectF rectOf(const xcb_get_geometry_reply_t& g) {
  return QRectF(g.x, g.y, g.width + 2.0 * g.border_width, g.height + 2.0 * g.border_width);
}

QString programOf(std::int32_t pid) {
  const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
  if (!exe.isEmpty()) return exe;
  return {};
}

QString commOf(std::int32_t pid) {
  QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).trimmed();
}

// Parses the [Desktop Entry] group of one file; only the keys used here.
std::optional<DesktopEntry> readEntry(const QString& path, const QString& id) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  DesktopEntry e;
  e.id = id;
  bool inGroup = false;
  bool hidden = false;
  QTextStream in(&f);
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.startsWith('[')) {
      inGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inGroup) continue;
    const int eq = line.indexOf('=');
    if (eq <= 0) continue;
    const QString k = line.left(eq).trimmed();
    const QString v = line.mid(eq + 1).trimmed();
    if (k == QLatin1String("Name")) {
      e.name = v;
    } else if (k == QLatin1String("StartupWMClass")) {
      e.wmClass = v;
    } else if (k == QLatin1String("Exec")) {
      e.exec = QFileInfo(v.section(' ', 0, 0)).fileName();
    } else if (k == QLatin1String("Hidden") && v == QLatin1String("true")) {
      hidden = true;
    }
  }
  if (hidden) return std::nullopt;
  return e;
}

struct DesktopIndex {
  QHash<QString, DesktopEntry> byId;       // lower-case id
  QHash<QString, QString> idByWmClass;     // lower-case StartupWMClass -> id
  QHash<QString, QString> idByExec;        // program file name -> id
};

const DesktopIndex& desktopIndex() {
  static const DesktopIndex index = [] {
    DesktopIndex d;
    // Earlier folders win: the user's own entries over the system's.
    const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString& dir : dirs) {
      QDirIterator it(dir, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString path = it.next();
        QString id = QDir(dir).relativeFilePath(path);
        id.chop(8);
        id.replace('/', '-');
        const QString key = id.toLower();
        if (d.byId.contains(key)) continue;
        auto e = readEntry(path, id);
        if (!e) continue;
        if (!e->wmClass.isEmpty() && !d.idByWmClass.contains(e->wmClass.toLower())) {
          d.idByWmClass.insert(e->wmClass.toLower(), key);
        }
        if (!e->exec.isEmpty() && !d.idByExec.contains(e->exec)) d.idByExec.insert(e->exec, key);
        d.byId.insert(key, *e);
      }
    }
    return d;
  }();
  return index;
}

}  // namespace

std::optional<DesktopEntry> findDesktopEntry(const QString& appId, const QString& wmClass, const QString& wmInstance,
                                             const QString& program) {
  const DesktopIndex& d = desktopIndex();
  auto byId = [&](const QString& id) -> std::optional<DesktopEntry> {
    if (id.isEmpty()) return std::nullopt;
    QString key = id.toLower();
    if (key.endsWith(QLatin1String(".desktop"))) key.chop(8);
    auto it = d.byId.constFind(key);
    if (it == d.byId.constEnd()) return std::nullopt;
    return *it;
  };
  if (auto e = byId(appId)) return e;
  for (const QString& c : {wmClass, wmInstance}) {
    if (c.isEmpty()) continue;
    if (auto it = d.idByWmClass.constFind(c.toLower()); it != d.idByWmClass.constEnd()) return d.byId.value(*it);
    if (auto e = byId(c)) return e;
  }
  if (!program.isEmpty()) {
    if (auto it = d.idByExec.constFind(QFileInfo(program).fileName()); it != d.idByExec.constEnd()) {
      return d.byId.value(*it);
    }
  }
  return std::nullopt;
}

std::unique_ptr<X11Desktop> X11Desktop::open(const char* display) {
  auto x = XConnection::open(display);
  if (!x) return nullptr;
  std::unique_ptr<X11Desktop> d(new X11Desktop());
  d->x_ = std::move(x);
  // MIT-SHM needs the server on this machine; a remote display falls back
  // to plain image requests. A request of an extension the server lacks
  // would close the connection, so each is asked only when present.
  {
    xcb_connection_t* c = d->x_->get();
    d->shm_ = X11ShmPictures::open(d->x_);
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    d->hasRandR_ = randr && randr->present;
    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c, &xcb_composite_id);
    if (composite && composite->present) {
      // Naming a window's pixmap needs version 0.2, announced first.
      Reply<xcb_composite_query_version_reply_t> version(
          xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
      d->hasComposite_ = version && (version->major_version > 0 || version->minor_version >= 2);
    }
    d->compositorAtom_ = compositorSelection(c, d->x_->screenNumber());
  }
  // Activations are seen on a connection of their own.
  // Changes of the desk (monitors, outputs, the screen's size) too.
  // Changes of the windows too, so that a tap finds them read already.
  if (auto events = XConnection::open(display)) {
    const std::uint32_t mask =
        XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(events->get(), events->root(), XCB_CW_EVENT_MASK, &mask);
    d->activeWindowAtom_ = events->atom("_NET_ACTIVE_WINDOW");
    d->currentDesktopAtom_ = events->atom("_NET_CURRENT_DESKTOP");
    d->clientListAtom_ = events->atom("_NET_CLIENT_LIST");
    d->stackingAtom_ = events->atom("_NET_CLIENT_LIST_STACKING");
    for (const char* name : kDescribedProperties) d->describedProperties_.insert(d->x_->atom(name));
    // The markers come back through a window of the event connection's own,
    // never shown; a window of the input-only class is never listed.
    d->markerWindow_ = xcb_generate_id(events->get());
    xcb_create_window(events->get(), XCB_COPY_FROM_PARENT, d->markerWindow_, events->root(), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (d->hasRandR_) {
      const xcb_query_extension_reply_t* randr = xcb_get_extension_data(events->get(), &xcb_randr_id);
      d->randrEvents_ = randr ? randr->first_event : 0;
      // The server tells a client of outputs and monitors only once it named its version.
      Reply<xcb_randr_query_version_reply_t> version(
          xcb_randr_query_version_reply(events->get(), xcb_randr_query_version(events->get(), 1, 5), nullptr));
      xcb_randr_select_input(events->get(), events->root(),
                             XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                 XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
    }
    // The compositing manager's coming and going, told as its selection
    // changes hands; its owner is read once after the watch is in place, so
    // no change falls between the two.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(events->get(), &xcb_xfixes_id);
    if (xfixes && xfixes->present && d->compositorAtom_ != XCB_ATOM_NONE) {
      Reply<xcb_xfixes_query_version_reply_t> version(
          xcb_xfixes_query_version_reply(events->get(), xcb_xfixes_query_version(events->get(), 1, 0), nullptr));
      if (version) {
        xcb_xfixes_select_selection_input(events->get(), events->root(), d->compositorAtom_,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            events->get(), xcb_get_selection_owner(events->get(), d->compositorAtom_), nullptr));
        if (owner) {
          d->selectionEvent_ = static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
          d->compositorOwned_ = owner->owner != XCB_NONE ? 1 : 0;
        }
      }
    }
    xcb_flush(events->get());
    X11Desktop* self = d.get();
    d->events_ = XEventThread::start(std::move(events), [self](xcb_generic_event_t* e) { self->onEvent(e); });
  }
  return d;
}

X11Desktop::~X11Desktop() {
  {
    std::unique_lock lock(aheadMutex_);
    aheadDone_.wait(lock, [this] { return readingsAhead_ == 0; });
  }
  events_.reset();
}

// ---- Windows ----

bool X11Desktop::hasWindowManager() {
  auto check = XConnection::cardinals(x_->get(), x_->ask(x_->root(), "_NET_SUPPORTING_WM_CHECK", 1));
  return check && !check->empty() && (*check)[0] != 0;
}

std::vector<X11Desktop::Client> X11Desktop::clients(bool all) {
  xcb_connection_t* c = x_->get();
  const xcb_window_t root = x_->root();
  auto stackingCookie = x_->ask(root, "_NET_CLIENT_LIST_STACKING", 65536);
  auto treeCookie = xcb_query_tree(c, root);
  std::vector<xcb_window_t> managed = XConnection::cardinals(c, stackingCookie).value_or(std::vector<std::uint32_t>{});
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
  if (!tree) return {};
  const xcb_window_t* topsData = xcb_query_tree_children(tree.get());
  std::vector<xcb_window_t> tops(topsData, topsData + xcb_query_tree_children_length(tree.get()));

  // The top-level window of each managed client: itself, or the frame a
  // reparenting window manager put around it.
  std::map<xcb_window_t, xcb_window_t> clientOfTop;
  {
    std::lock_guard lock(topsMutex_);
    std::map<xcb_window_t, xcb_window_t> fresh;
    const std::vector<xcb_window_t> sortedTops = [&] {
      auto v = tops;
      std::sort(v.begin(), v.end());
      return v;
    }();
    auto isTop = [&](xcb_window_t w) { return std::binary_search(sortedTops.begin(), sortedTops.end(), w); };
    for (xcb_window_t client : managed) {
      xcb_window_t top = 0;
      if (auto it = topOf_.find(client); it != topOf_.end() && isTop(it->second)) top = it->second;
      for (xcb_window_t w = client; !top && w;) {
        if (isTop(w)) {
          top = w;
          break;
        }
        Reply<xcb_query_tree_reply_t> up(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!up || up->parent == root || up->parent == XCB_WINDOW_NONE) break;
        w = up->parent;
      }
      if (!top) continue;
      fresh[client] = top;
      clientOfTop[top] = client;
    }
    topOf_ = std::move(fresh);
  }

  std::vector<xcb_get_window_attributes_cookie_t> attrCookies;
  std::vector<xcb_get_geometry_cookie_t> geoCookies;
  attrCookies.reserve(tops.size());
  geoCookies.reserve(tops.size());
  for (xcb_window_t w : tops) {
    attrCookies.push_back(xcb_get_window_attributes(c, w));
    geoCookies.push_back(xcb_get_geometry(c, w));
  }
  const bool noManager = managed.empty();
  std::vector<Client> out;
  std::vector<Client> collected(tops.size());
  std::vector<bool> keep(tops.size(), false);
  for (std::size_t i = 0; i < tops.size(); ++i) {
    Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attrCookies[i], nullptr));
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geoCookies[i], nullptr));
    if (!a || !g || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
    Client cl;
    cl.top = tops[i];
    cl.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
    cl.overrideRedirect = a->override_redirect != 0;
    cl.bounds = rectOf(*g);
    if (auto it = clientOfTop.find(tops[i]); it != clientOfTop.end()) {
      cl.window = it->second;
    } else if (cl.overrideRedirect || noManager) {
      cl.window = tops[i];
    } else {
      continue;  // the window manager's own windows
    }
    if (!cl.viewable && !(all && clientOfTop.count(tops[i]))) continue;
    collected[i] = cl;
    keep[i] = true;
  }
  for (std::size_t i = tops.size(); i-- > 0;) {
    if (keep[i]) out.push_back(collected[i]);
  }
  return out;
}

std::vector<WindowInfo> X11Desktop::describe(const std::vector<Client>& list) {
  xcb_connection_t* c = x_->get();
  struct Asks {
    xcb_get_property_cookie_t pid, type, state, opacity, netName, name, wmClass, extents, frameOpacity;
    std::optional<xcb_get_property_cookie_t> aboveAll;  // asked of windows that bypass the window manager
  };
  std::vector<Asks> asks;
  asks.reserve(list.size());
  for (const Client& cl : list) {
    asks.push_back({x_->ask(cl.window, "_NET_WM_PID", 1), x_->ask(cl.window, "_NET_WM_WINDOW_TYPE", 16),
                    x_->ask(cl.window, "_NET_WM_STATE", 32), x_->ask(cl.window, "_NET_WM_WINDOW_OPACITY", 1),
                    x_->ask(cl.window, "_NET_WM_NAME", 1024), x_->ask(cl.window, "WM_NAME", 1024),
                    x_->ask(cl.window, "WM_CLASS", 256), x_->ask(cl.window, "_NET_FRAME_EXTENTS", 4),
                    x_->ask(cl.top, "_NET_WM_WINDOW_OPACITY", 1), std::nullopt});
    if (cl.overrideRedirect) asks.back().aboveAll = x_->ask(cl.window, kAboveAllProperty, 1);
  }
  const xcb_atom_t typeDesktop = x_->atom("_NET_WM_WINDOW_TYPE_DESKTOP");
  const xcb_atom_t typeDock = x_->atom("_NET_WM_WINDOW_TYPE_DOCK");
  const xcb_atom_t typeDialog = x_->atom("_NET_WM_WINDOW_TYPE_DIALOG");
  const xcb_atom_t typeUtility = x_->atom("_NET_WM_WINDOW_TYPE_UTILITY");
  const xcb_atom_t typeToolbar = x_->atom("_NET_WM_WINDOW_TYPE_TOOLBAR");
  const xcb_atom_t typeSplash = x_->atom("_NET_WM_WINDOW_TYPE_SPLASH");
  const xcb_atom_t typeNotification = x_->atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
  const xcb_atom_t popupTypes[] = {x_->atom("_NET_WM_WINDOW_TYPE_MENU"), x_->atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"),
                                   x_->atom("_NET_WM_WINDOW_TYPE_POPUP_MENU"), x_->atom("_NET_WM_WINDOW_TYPE_TOOLTIP"),
                                   x_->atom("_NET_WM_WINDOW_TYPE_COMBO"), x_->atom("_NET_WM_WINDOW_TYPE_DND")};
  const xcb_atom_t stateAbove = x_->atom("_NET_WM_STATE_ABOVE");
  const xcb_atom_t stateHidden = x_->atom("_NET_WM_STATE_HIDDEN");

  std::vector<WindowInfo> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Client& cl = list[i];
    const Asks& a = asks[i];
    WindowInfo w;
    w.id = cl.window;
    if (auto pid = XConnection::cardinals(c, a.pid); pid && !pid->empty() && (*pid)[0] > 0) {
      w.ownerPid = static_cast<std::int32_t>((*pid)[0]);
    }
    const auto types = XConnection::cardinals(c, a.type).value_or(std::vector<std::uint32_t>{});
    const auto states = XConnection::cardinals(c, a.state).value_or(std::vector<std::uint32_t>{});
    auto has = [](const std::vector<std::uint32_t>& v, xcb_atom_t atom) {
      return std::find(v.begin(), v.end(), atom) != v.end();
    };
    // The first type the window names that we know decides; a window without
    // a type is a normal one, or a pop-up when it bypasses the window manager.
    int layerNo = cl.overrideRedirect ? layer::kPopUpMenu : layer::kNormal;
    bool desktop = false;
    for (std::uint32_t t : types) {
      if (t == typeDesktop) {
        desktop = true;
      } else if (t == typeDock) {
        layerNo = layer::kDock;
      } else if (t == typeNotification) {
        layerNo = layer::kStatus;
      } else if (t == typeDialog) {
        layerNo = cl.overrideRedirect ? layer::kPopUpMenu : layer::kModalPanel;
      } else if (t == typeUtility || t == typeToolbar || t == typeSplash) {
        layerNo = cl.overrideRedirect ? layer::kPopUpMenu : layer::kFloating;
      } else if (std::find(std::begin(popupTypes), std::end(popupTypes), t) != std::end(popupTypes)) {
        layerNo = layer::kPopUpMenu;
      } else {
        continue;
      }
      break;
    }
    const auto extents = XConnection::cardinals(c, a.extents);
    auto opacity = XConnection::cardinals(c, a.opacity);
    auto frameOpacity = XConnection::cardinals(c, a.frameOpacity);
    const auto netName = XConnection::bytes(c, a.netName);
    const auto name = XConnection::bytes(c, a.name);
    const auto wmClass = XConnection::bytes(c, a.wmClass);
    // Read before any window is passed over: a reply asked for and never
    // read stays in the connection.
    const auto above = a.aboveAll ? XConnection::cardinals(c, *a.aboveAll) : std::nullopt;
    if (desktop) continue;  // desktop elements are never listed
    if (layerNo == layer::kNormal && has(states, stateAbove)) layerNo = layer::kFloating;
    if (above && !above->empty() && (*above)[0] != 0) layerNo = layer::kScreenSaver;
    w.layer = layerNo;
    QRectF bounds = cl.bounds;
    if (cl.top == cl.window && extents && extents->size() == 4) {
      const auto& e = *extents;  // left, right, top, bottom
      bounds.adjust(-double(e[0]), -double(e[2]), double(e[1]), double(e[3]));
    }
    w.bounds = bounds;
    if (!opacity || opacity->empty()) opacity = frameOpacity;
    if (opacity && !opacity->empty()) w.alpha = double((*opacity)[0]) / double(0xFFFFFFFFu);
    w.title = netName ? QString::fromUtf8(*netName) : name ? QString::fromLatin1(*name) : QString();
    if (wmClass) {
      const QList<QByteArray> parts = wmClass->split('\0');
      if (parts.size() >= 2) w.ownerName = QString::fromUtf8(parts[1]);
    }
    // Mapped helper windows parked outside the screen (a window manager's
    // check window, input-method stubs) are not on screen.
    const xcb_screen_t* screen = x_->screen();
    const QRectF rootRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    w.onScreen = cl.viewable && !has(states, stateHidden) && bounds.intersects(rootRect);
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<WindowInfo> X11Desktop::windowList() {
  return DeskMoment::windowList([this] {
    // The list is taken from the reading of every window, which describing
    // an application needs too (one reading serves both in a moment) and
    // which is kept between look-ups. Windows that are not viewable are
    // never on screen, so the list is the same.
    auto list = allWindows();
    list.erase(std::remove_if(list.begin(), list.end(), [](const WindowInfo& w) { return !w.onScreen; }), list.end());
    return list;
  });
}

std::optional<WindowInfo> X11Desktop::window(WindowId id) {
  for (const Client& cl : clients(true)) {
    if (cl.window != id) continue;
    auto d = describe({cl});
    if (d.empty()) return std::nullopt;
    return d.front();
  }
  return std::nullopt;
}

std::vector<ClientArea> X11Desktop::clientAreas(std::int32_t pid) {
  xcb_connection_t* c = x_->get();
  std::vector<WindowInfo> mine;
  for (WindowInfo& w : windowList()) {
    if (w.ownerPid == pid && w.bounds) mine.push_back(std::move(w));
  }
  // Every question is sent before the first answer is awaited.
  struct Asks {
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t margins;
  };
  std::vector<Asks> asks;
  asks.reserve(mine.size());
  for (const WindowInfo& w : mine) {
    asks.push_back({xcb_get_geometry(c, w.id), xcb_translate_coordinates(c, w.id, x_->root(), 0, 0),
                    x_->ask(w.id, "_GTK_FRAME_EXTENTS", 4)});
  }
  std::vector<ClientArea> out;
  out.reserve(mine.size());
  for (std::size_t i = 0; i < mine.size(); ++i) {
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, asks[i].geometry, nullptr));
    Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(c, asks[i].origin, nullptr));
    const auto margins = XConnection::cardinals(c, asks[i].margins);
    if (!g || !at) continue;
    ClientArea a;
    a.area = QRectF(at->dst_x, at->dst_y, g->width, g->height);
    a.frame = *mine[i].bounds;
    a.title = mine[i].title;
    if (margins && margins->size() == 4) {
      const auto& m = *margins;  // left, right, top, bottom
      a.toolkitMargins = QMarginsF(m[0], m[2], m[1], m[3]);
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::optional<QRectF> X11Desktop::frameAroundClientArea(std::int32_t pid, const QRectF& client) {
  // Toolkits round their extents to whole pixels, as the X server does.
  constexpr double kSamePlace = 1.0;
  for (const ClientArea& a : clientAreas(pid)) {
    if (std::abs(a.area.x() - client.x()) <= kSamePlace && std::abs(a.area.y() - client.y()) <= kSamePlace &&
        std::abs(a.area.width() - client.width()) <= kSamePlace &&
        std::abs(a.area.height() - client.height()) <= kSamePlace) {
      return a.frame;
    }
  }
  return std::nullopt;
}

std::vector<DisplayInfo> X11Desktop::displays() {
  // The desk is read again only after RandR or the root window said it
  // changed; without the event connection it is read every time. A change
  // told while a reading was under way leaves that reading uncached.
  const std::uint64_t generation = desksSeen_.load(std::memory_order_acquire);
  {
    std::lock_guard lock(displaysMutex_);
    if (displays_ && displaysGeneration_ == generation) return *displays_;
  }
  std::vector<DisplayInfo> fresh = readDisplays();
  if (events_ && hasRandR_) {
    std::lock_guard lock(displaysMutex_);
    if (desksSeen_.load(std::memory_order_acquire) == generation) {
      displays_ = fresh;
      displaysGeneration_ = generation;
    }
  }
  return fresh;
}

std::vector<DisplayInfo> X11Desktop::readDisplays() {
  xcb_connection_t* c = x_->get();
  const xcb_window_t root = x_->root();
  std::vector<DisplayInfo> out;
  Reply<xcb_randr_get_output_primary_reply_t> primary;
  Reply<xcb_randr_get_screen_resources_current_reply_t> res;
  if (hasRandR_) {
    auto primaryCookie = xcb_randr_get_output_primary(c, root);
    auto resCookie = xcb_randr_get_screen_resources_current(c, root);
    primary.reset(xcb_randr_get_output_primary_reply(c, primaryCookie, nullptr));
    res.reset(xcb_randr_get_screen_resources_current_reply(c, resCookie, nullptr));
  }
  // Monitors (RandR 1.5) describe the desk as the user arranged it, also
  // where one output is split into several monitors; outputs are the
  // fallback for servers without them.
  if (hasRandR_) {
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (version && (version->major_version > 1 || version->minor_version >= 5)) {
      Reply<xcb_randr_get_monitors_reply_t> monitors(
          xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
      if (monitors) {
        xcb_randr_monitor_info_iterator_t it = xcb_randr_get_monitors_monitors_iterator(monitors.get());
        for (; it.rem; xcb_randr_monitor_info_next(&it)) {
          const xcb_randr_monitor_info_t* m = it.data;
          if (m->width == 0 || m->height == 0) continue;
          DisplayInfo d;
          d.id = m->nOutput > 0 ? xcb_randr_monitor_info_outputs(m)[0] : m->name;
          d.frame = QRectF(m->x, m->y, m->width, m->height);
          d.primary = m->primary != 0;
          Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, m->name), nullptr));
          if (name) {
            d.name = QString::fromUtf8(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
          }
          // Two monitors of one output need their own numbers.
          for (const DisplayInfo& other : out) {
            if (other.id == d.id) d.id = m->name;
          }
          out.push_back(d);
        }
      }
    }
  }
  if (res && out.empty()) {
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
    const int n = xcb_randr_get_screen_resources_current_outputs_length(res.get());
    std::vector<xcb_randr_get_output_info_cookie_t> cookies;
    for (int i = 0; i < n; ++i) cookies.push_back(xcb_randr_get_output_info(c, outputs[i], res->config_timestamp));
    for (int i = 0; i < n; ++i) {
      Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(c, cookies[i], nullptr));
      if (!info || info->crtc == XCB_NONE || info->connection != XCB_RANDR_CONNECTION_CONNECTED) continue;
      Reply<xcb_randr_get_crtc_info_reply_t> crtc(
          xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, info->crtc, res->config_timestamp), nullptr));
      if (!crtc || crtc->width == 0 || crtc->height == 0) continue;
      DisplayInfo d;
      d.id = outputs[i];
      d.frame = QRectF(crtc->x, crtc->y, crtc->width, crtc->height);
      d.primary = primary && primary->output == outputs[i];
      d.name = QString::fromUtf8(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                 xcb_randr_get_output_info_name_length(info.get()));
      out.push_back(d);
    }
  }
  if (out.empty()) {
    const xcb_screen_t* s = x_->screen();
    out.push_back({0, QRectF(0, 0, s->width_in_pixels, s->height_in_pixels), 1.0, true, QStringLiteral("screen")});
  }
  // The primary display first, then the others from left to right, top to bottom.
  std::stable_sort(out.begin(), out.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
    if (a.primary != b.primary) return a.primary;
    if (a.frame.x() != b.frame.x()) return a.frame.x() < b.frame.x();
    return a.frame.y() < b.frame.y();
  });
  out.front().primary = true;
  return out;
}

QPointF X11Desktop::pointer() {
  return DeskMoment::pointer([this] {
    xcb_connection_t* c = x_->get();
    Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(c, xcb_query_pointer(c, x_->root()), nullptr));
    return p ? QPointF(p->root_x, p->root_y) : QPointF();
  });
}

std::uint32_t X11Desktop::pressedMouseButtons() {
  xcb_connection_t* c = x_->get();
  Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(c, xcb_query_pointer(c, x_->root()), nullptr));
  if (!p) return 0;
  std::uint32_t buttons = 0;
  if (p->mask & XCB_BUTTON_MASK_1) buttons |= 1u;
  if (p->mask & XCB_BUTTON_MASK_3) buttons |= 2u;
  if (p->mask & XCB_BUTTON_MASK_2) buttons |= 4u;
  return buttons;
}

// ---- Apps ----

std::optional<std::int32_t> X11Desktop::pidOf(xcb_window_t w) {
  auto pid = XConnection::cardinals(x_->get(), x_->ask(w, "_NET_WM_PID", 1));
  if (!pid || pid->empty() || (*pid)[0] == 0) return std::nullopt;
  return static_cast<std::int32_t>((*pid)[0]);
}

std::optional<RunningApp> X11Desktop::appFor(std::int32_t pid, const std::vector<WindowInfo>& windows) {
  const std::int32_t own = ownPid();
  RunningApp app;
  app.pid = pid;
  app.executable = programOf(pid);
  bool any = false;
  // The windows that may name the application, the normal ones first: a
  // window of its own kind (a slide show's, a splash) may carry only the
  // toolkit's generic class, while its document windows name the entry.
  // Every question about its windows is sent before the first answer is
  // awaited: one round trip for all of them.
  xcb_connection_t* c = x_->get();
  std::vector<xcb_window_t> samples, others;
  std::vector<xcb_get_property_cookie_t> stateAsks;
  for (const WindowInfo& w : windows) {
    if (w.ownerPid != pid) continue;
    any = true;
    (w.layer == layer::kNormal ? samples : others).push_back(w.id);
    if (w.layer != layer::kNormal && w.layer != layer::kModalPanel && w.layer != layer::kFloating) continue;
    stateAsks.push_back(x_->ask(w.id, "_NET_WM_STATE", 32));
  }
  if (!any && pid != own) return std::nullopt;
  samples.insert(samples.end(), others.begin(), others.end());
  samples.resize(std::min(samples.size(), kNamingSamples));
  struct NameAsks {
    xcb_get_property_cookie_t gtk, kde, cls;
  };
  std::vector<NameAsks> nameAsks;
  nameAsks.reserve(samples.size());
  for (xcb_window_t w : samples) {
    nameAsks.push_back({x_->ask(w, "_GTK_APPLICATION_ID", 256), x_->ask(w, "_KDE_NET_WM_DESKTOP_FILE", 256),
                        x_->ask(w, "WM_CLASS", 256)});
  }
  const xcb_atom_t skipTaskbar = x_->atom("_NET_WM_STATE_SKIP_TASKBAR");
  for (const xcb_get_property_cookie_t& ask : stateAsks) {
    auto states = XConnection::cardinals(c, ask);
    const bool skip = states && std::find(states->begin(), states->end(), skipTaskbar) != states->end();
    if (!skip) app.regular = true;
  }
  const QString program = app.executable.isEmpty() ? commOf(pid) : app.executable;
  // The first sample's names stand when no window names a desktop entry.
  QString appId, wmClass, wmInstance;
  bool named = false;
  std::size_t i = 0;
  for (; i < nameAsks.size() && !named; ++i) {
    QString id, klass, instance;
    if (auto v = XConnection::bytes(c, nameAsks[i].gtk)) id = QString::fromUtf8(*v);
    if (auto v = XConnection::bytes(c, nameAsks[i].kde); v && id.isEmpty()) id = QString::fromUtf8(*v);
    if (auto v = XConnection::bytes(c, nameAsks[i].cls)) {
      const QList<QByteArray> parts = v->split('\0');
      if (!parts.isEmpty()) instance = QString::fromUtf8(parts[0]);
      if (parts.size() >= 2) klass = QString::fromUtf8(parts[1]);
    }
    if (auto e = findDesktopEntry(id, klass, instance, {})) {
      app.bundleId = desktopAppId(e->id);
      app.name = e->name;
      named = true;
    }
    if (i == 0 || named) {
      appId = id;
      wmClass = klass;
      wmInstance = instance;
    }
  }
  // Answers not needed once a window named the entry are let go: a reply
  // asked for and never read would stay in the connection.
  for (; i < nameAsks.size(); ++i) {
    for (const xcb_get_property_cookie_t& ask : {nameAsks[i].gtk, nameAsks[i].kde, nameAsks[i].cls}) {
      xcb_discard_reply(c, ask.sequence);
    }
  }
  if (!named) {
    if (auto e = findDesktopEntry(appId, wmClass, wmInstance, program)) {
      app.bundleId = desktopAppId(e->id);
      app.name = e->name;
    } else {
      const QString id = !appId.isEmpty() ? appId : !wmInstance.isEmpty() ? wmInstance : QFileInfo(program).fileName();
      app.bundleId = desktopAppId(id);
    }
  }
  if (app.name.isEmpty()) app.name = !wmClass.isEmpty() ? wmClass : commOf(pid);
  return app;
}

std::vector<RunningApp> X11Desktop::runningApplications() {
  const auto windows = describe(clients(true));
  std::vector<std::int32_t> pids;
  for (const WindowInfo& w : windows) {
    if (w.ownerPid && std::find(pids.begin(), pids.end(), *w.ownerPid) == pids.end()) pids.push_back(*w.ownerPid);
  }
  if (std::find(pids.begin(), pids.end(), ownPid()) == pids.end()) pids.push_back(ownPid());
  std::vector<RunningApp> out;
  for (std::int32_t pid : pids) {
    if (auto app = appFor(pid, windows)) out.push_back(*app);
  }
  return out;
}

namespace {
// Which kept reading of the windows the calling thread's last reading was:
// its generation plus one (0: a reading not kept). A desk moment reads the
// windows once, so inside one this names the moment's reading.
thread_local std::uint64_t readingKept = 0;
}  // namespace

std::optional<RunningApp> X11Desktop::application(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  if (pid != ownPid() && ::kill(pid, 0) != 0 && errno == ESRCH) return std::nullopt;
  const std::vector<WindowInfo> windows = allWindows();
  return appOfReading(pid, windows, readingKept);
}

std::optional<RunningApp> X11Desktop::appOfReading(std::int32_t pid, const std::vector<WindowInfo>& windows,
                                                   std::uint64_t reading) {
  if (reading != 0) {
    std::lock_guard lock(windowsMutex_);
    if (appsGeneration_ == reading)
      if (auto it = apps_.find(pid); it != apps_.end()) return it->second;
  }
  std::optional<RunningApp> app = appFor(pid, windows);
  if (app && reading != 0) {
    std::lock_guard lock(windowsMutex_);
    // Generations only grow: a description from an older reading is not kept.
    if (reading > appsGeneration_) {
      apps_.clear();
      appsGeneration_ = reading;
    }
    if (reading == appsGeneration_) apps_[pid] = *app;
  }
  return app;
}

std::vector<WindowInfo> X11Desktop::allWindows() {
  return DeskMoment::allWindows([this] { return currentWindows(); });
}

namespace {
// The marker sent as the calling thread's desk moment began, with the
// desktop that sent it: the moment's look-ups wait for that one.
struct MomentMarker {
  std::uint64_t desktop = 0;
  std::uint32_t number = 0;
};
thread_local MomentMarker momentMarker;
}  // namespace

std::uint64_t X11Desktop::nextSerial() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::uint32_t X11Desktop::sendMarker() {
  if (!events_ || markerWindow_ == XCB_WINDOW_NONE || events_->onThread() || events_->connection().broken()) return 0;
  xcb_connection_t* e = events_->connection().get();
  // Sent in the order of their numbers, so that one back means the ones
  // before it were too.
  const std::uint32_t n = ++markersSent_;
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = markerWindow_;
  ev.type = XCB_ATOM_NONE;
  ev.data.data32[0] = n;
  // With no mask the event goes to the window's maker: the event connection.
  xcb_send_event(e, 0, markerWindow_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  xcb_flush(e);
  // Sending may have read events into xcb's queue, where the event thread's
  // wait on the socket does not see them.
  events_->kick();
  return n;
}

bool X11Desktop::caughtUp(std::uint32_t* marker) {
  std::unique_lock lock(markersMutex_);
  // Inside a moment the marker sent as it began serves: the reading is to
  // show the desk as it was then, and the marker had a head start on
  // whatever the moment asked of the server since (a picture of the screen
  // it would otherwise wait behind).
  std::uint32_t n = momentMarker.desktop == serial_ ? momentMarker.number : 0;
  if (n == 0) n = sendMarker();
  if (n == 0) return false;
  *marker = n;
  return markerBack_.wait_for(lock, kMarkerBound, [&] { return std::int32_t(markerSeen_ - n) >= 0; });
}

void X11Desktop::deskMomentBegins() {
  std::lock_guard lock(markersMutex_);
  const std::uint32_t n = sendMarker();
  momentMarker = n != 0 ? MomentMarker{serial_, n} : MomentMarker{};
}

void X11Desktop::deskMomentEnds() { momentMarker = {}; }

std::vector<WindowInfo> X11Desktop::currentWindows() {
  std::uint32_t marker = 0;
  const bool synced = caughtUp(&marker);
  const std::uint64_t generation = windowsSeen_.load(std::memory_order_acquire);
  readingKept = 0;
  if (synced) {
    std::lock_guard lock(windowsMutex_);
    if (windows_ && windowsGeneration_ == generation) {
      readingKept = generation + 1;
      return *windows_;
    }
  }
  const std::vector<Client> list = clients(true);
  std::vector<WindowInfo> fresh = describe(list);
  if (!events_ || markerWindow_ == XCB_WINDOW_NONE) return fresh;
  // The reading is kept only when every window in it was followed before
  // the marker: a change the reading missed is then told.
  bool followed = synced;
  bool asked = false;
  {
    std::lock_guard markers(markersMutex_);
    std::lock_guard lock(windowsMutex_);
    xcb_connection_t* e = events_->connection().get();
    for (const Client& cl : list) {
      for (const xcb_window_t w : {cl.window, cl.top}) {
        const auto [it, added] = watched_.try_emplace(w, markersSent_);
        if (added) {
          const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
          xcb_change_window_attributes(e, w, XCB_CW_EVENT_MASK, &mask);
          asked = true;
        }
        if (added || std::int32_t(marker - it->second) <= 0) followed = false;
      }
    }
    if (asked) {
      xcb_flush(e);
      events_->kick();
    }
    if (followed && windowsSeen_.load(std::memory_order_acquire) == generation) {
      windows_ = fresh;
      windowsGeneration_ = generation;
      readingKept = generation + 1;
    }
  }
  return fresh;
}

void X11Desktop::expectLookUps() {
  if (!events_ || markerWindow_ == XCB_WINDOW_NONE) return;
  {
    std::lock_guard lock(aheadMutex_);
    if (readingsAhead_ > 0) return;
    ++readingsAhead_;
  }
  platform::workPool().start([this] {
    // What our own windows asked of the server so far (a panel the key
    // press showed) is in the reading.
    if (xcb_connection_t* qt = qtConnection()) std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
    // Kept as it is when nothing changed, else read again.
    const std::vector<WindowInfo> windows = currentWindows();
    // So are the applications of the windows under the pointer, front-most
    // first, down to the first ordinary one: the tap describes the one it
    // points at.
    if (const std::uint64_t reading = readingKept) {
      const QPointF at = pointer();
      for (const WindowInfo& w : windows) {
        if (!w.onScreen || !w.ownerPid || !w.bounds || !w.bounds->contains(at)) continue;
        (void)appOfReading(*w.ownerPid, windows, reading);
        if (w.layer.value_or(layer::kNormal) == layer::kNormal) break;
      }
    }
    std::lock_guard lock(aheadMutex_);
    --readingsAhead_;
    aheadDone_.notify_all();
  });
}

std::optional<RunningApp> X11Desktop::frontmost() {
  const std::optional<std::int32_t> pid = frontmostPid();
  if (!pid) return std::nullopt;
  return application(*pid);
}

std::optional<std::int32_t> X11Desktop::frontmostPid() {
  xcb_connection_t* c = x_->get();
  std::optional<xcb_window_t> active;
  if (auto a = XConnection::cardinals(c, x_->ask(x_->root(), "_NET_ACTIVE_WINDOW", 1)); a && !a->empty() && (*a)[0]) {
    active = (*a)[0];
  } else if (!hasWindowManager()) {
    Reply<xcb_get_input_focus_reply_t> f(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (f && f->focus != XCB_NONE && f->focus != XCB_INPUT_FOCUS_POINTER_ROOT && f->focus != x_->root()) {
      // Focus may rest on a child of a top-level window; walk up to it.
      xcb_window_t w = f->focus;
      for (int depth = 0; depth < 16; ++depth) {
        Reply<xcb_query_tree_reply_t> up(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!up || up->parent == x_->root() || up->parent == XCB_NONE) break;
        w = up->parent;
      }
      active = w;
    }
  }
  if (!active) return std::nullopt;
  return pidOf(*active);
}

std::int32_t X11Desktop::ownPid() { return static_cast<std::int32_t>(::getpid()); }

bool X11Desktop::setIgnoresMouseEvents(WindowId window, bool ignore) {
  xcb_connection_t* c = x_->get();
  // The input shape needs XFixes 2; the version must be asked once per connection.
  static std::once_flag once;
  static bool shapes = false;
  std::call_once(once, [c] {
    Reply<xcb_xfixes_query_version_reply_t> v(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    shapes = v && v->major_version >= 2;
  });
  if (!shapes) return false;
  setWindowPassesInput(c, window, ignore);
  return true;
}

bool X11Desktop::activate(std::int32_t pid) {
  const auto list = clients(true);
  const auto windows = describe(list);
  std::optional<xcb_window_t> target;
  for (const WindowInfo& w : windows) {  // front-most first: prefer a normal window on screen
    if (w.ownerPid == pid && w.layer == layer::kNormal && (!target || w.onScreen)) {
      target = w.id;
      if (w.onScreen) break;
    }
  }
  if (!target) return false;
  return requestActive(*target);
}

bool X11Desktop::requestActive(xcb_window_t target) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = target;
  ev.type = x_->atom("_NET_ACTIVE_WINDOW");
  ev.data.data32[0] = 2;  // a request on the user's behalf, as pagers make it
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(x_->get(), 0, x_->root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(x_->get());
  return true;
}

bool X11Desktop::focusWindow(WindowId window) {
  const auto target = static_cast<xcb_window_t>(window);
  xcb_connection_t* c = x_->get();
  if (hasWindowManager()) {
    requestActive(target);
    // The window manager takes its time, the more so on a busy machine, and
    // keys typed meanwhile would reach the program that had them. A window
    // of ours already on screen takes the keyboard at once; the window
    // manager's own answer then only makes it the active window. Asked for
    // and answered before returning, so that whatever the caller draws next
    // reaches the screen after the keyboard moved.
    const auto attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, target), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (viewable) {
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, target, XCB_CURRENT_TIME);
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
  } else {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_map_window(c, target);
    xcb_configure_window(c, target, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, target, XCB_CURRENT_TIME);
  }
  xcb_flush(c);
  return true;
}

bool X11Desktop::hide(std::int32_t pid) {
  if (!hasWindowManager()) return false;  // without one nothing could bring the windows back
  bool any = false;
  xcb_connection_t* c = x_->get();
  for (const WindowInfo& w : describe(clients(false))) {
    if (w.ownerPid != pid || w.layer != layer::kNormal) continue;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w.id;
    ev.type = x_->atom("WM_CHANGE_STATE");
    ev.data.data32[0] = kIconicState;
    xcb_send_event(c, 0, x_->root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    any = true;
  }
  xcb_flush(c);
  return any;
}

Subscription X11Desktop::onActivate(std::function<void(const RunningApp&)> fn) {
  std::lock_guard lock(listenersMutex_);
  const std::uint64_t id = nextListener_++;
  listeners_[id] = std::move(fn);
  return Subscription([this, id] {
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(id);
  });
}

Subscription X11Desktop::onDesktopSwitch(std::function<void()> fn) {
  std::lock_guard lock(listenersMutex_);
  const std::uint64_t id = nextListener_++;
  desktopListeners_[id] = std::move(fn);
  return Subscription([this, id] {
    std::lock_guard lock(listenersMutex_);
    desktopListeners_.erase(id);
  });
}

void X11Desktop::onEvent(xcb_generic_event_t* e) {
  const std::uint8_t type = e->response_type & 0x7f;
  if (selectionEvent_ && type == selectionEvent_) {
    const auto* s = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(e);
    if (s->selection != compositorAtom_) return;
    // A new owner, or none once the owner's window or client is gone.
    const bool owned = s->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && s->owner != XCB_NONE;
    compositorOwned_.store(owned ? 1 : 0, std::memory_order_release);
    return;
  }
  if (type == XCB_CLIENT_MESSAGE) {
    const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
    if (m->window != markerWindow_ || m->format != 32) return;
    {
      std::lock_guard lock(markersMutex_);
      markerSeen_ = m->data.data32[0];
    }
    markerBack_.notify_all();
    return;
  }
  if (type == XCB_CONFIGURE_NOTIFY && reinterpret_cast<xcb_configure_notify_event_t*>(e)->window == x_->root()) {
    // The screen's size: the desk, and what is on screen.
    desksSeen_.fetch_add(1, std::memory_order_acq_rel);
    windowsSeen_.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  if (randrEvents_ && (type == randrEvents_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrEvents_ + XCB_RANDR_NOTIFY)) {
    desksSeen_.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  switch (type) {
    case XCB_CREATE_NOTIFY:
    case XCB_DESTROY_NOTIFY: {
      // A window's number may name another window later: a new window on
      // the root (as every top-level window begins) is followed anew,
      // whatever a reading under way at its end made of the number.
      const xcb_window_t w = type == XCB_CREATE_NOTIFY ? reinterpret_cast<xcb_create_notify_event_t*>(e)->window
                                                       : reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window;
      windowsSeen_.fetch_add(1, std::memory_order_acq_rel);
      std::lock_guard lock(windowsMutex_);
      watched_.erase(w);
      return;
    }
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_CONFIGURE_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
      windowsSeen_.fetch_add(1, std::memory_order_acq_rel);
      return;
    default:
      break;
  }
  if (type != XCB_PROPERTY_NOTIFY) return;
  const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
  if (p->window != x_->root() ? describedProperties_.count(p->atom) != 0
                              : p->atom == clientListAtom_ || p->atom == stackingAtom_) {
    windowsSeen_.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  if (p->window != x_->root()) return;
  if (p->atom != XCB_ATOM_NONE && p->atom == currentDesktopAtom_) {
    onMain([this] {
      std::vector<std::function<void()>> fns;
      {
        std::lock_guard lock(listenersMutex_);
        for (const auto& [id, fn] : desktopListeners_) fns.push_back(fn);
      }
      for (const auto& fn : fns) fn();
    });
    return;
  }
  if (p->atom != activeWindowAtom_) return;
  // The property holds only the latest value: read it at once, before the
  // window manager changes it again, so that a short spell with nothing
  // active (an application hidden, then brought back) is seen. The
  // application behind a new owner is looked up only after that.
  xcb_connection_t* c = x_->get();
  std::int32_t pid = 0;
  if (auto a = XConnection::cardinals(c, x_->ask(x_->root(), "_NET_ACTIVE_WINDOW", 1)); a && !a->empty() && (*a)[0]) {
    pid = pidOf((*a)[0]).value_or(0);
  }
  {
    std::lock_guard lock(listenersMutex_);
    const bool news = pid != 0 && pid != lastFront_ && !listeners_.empty();
    lastFront_ = pid;  // nothing active: the next application to come forward is news
    if (!news) return;
  }
  auto app = application(pid);
  if (!app) return;
  onMain([this, app = *app] {
    std::vector<std::function<void(const RunningApp&)>> fns;
    {
      std::lock_guard lock(listenersMutex_);
      for (const auto& [id, fn] : listeners_) fns.push_back(fn);
    }
    for (const auto& fn : fns) fn(app);
  });
}

// ---- Screenshots ----

QImage X11Desktop::grab(const QRect& wanted, QString* error) {
  xcb_connection_t* c = x_->get();
  const xcb_screen_t* s = x_->screen();
  const QRect rootRect(0, 0, s->width_in_pixels, s->height_in_pixels);
  const QRect rect = wanted.intersected(rootRect);
  if (!rect.isEmpty() && s->root_depth != 24 && s->root_depth != 32) {
    *error = QStringLiteral("the display's colour depth (%1 bits) is not supported").arg(s->root_depth);
    return {};
  }
  // A 24-bit display leaves the fourth byte of each pixel to the server
  // (often 0); the picture's format promises it is 0xff.
  const bool padded = s->root_depth == 24;
  // Inside the screen the picture is the shared segment itself.
  QImage shared;
  if (shm_ && !rect.isEmpty()) shared = shm_->grab(rect, padded);
  if (!shared.isNull() && rect == wanted) return shared;

  QImage out(wanted.size(), QImage::Format_RGB32);
  if (out.isNull()) {
    *error = QStringLiteral("no memory for a %1x%2 picture").arg(wanted.width()).arg(wanted.height());
    return {};
  }
  if (rect.isEmpty()) {
    out.fill(Qt::black);
    return out;
  }
  if (rect != wanted) out.fill(Qt::black);
  const QPoint at = rect.topLeft() - wanted.topLeft();
  auto copy = [&](const std::uint8_t* data, bool opaque) {
    for (int y = 0; y < rect.height(); ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(out.scanLine(at.y() + y)) + at.x();
      std::memcpy(row, data + std::size_t(y) * rect.width() * 4, std::size_t(rect.width()) * 4);
      if (!opaque) makeOpaque(row, std::size_t(rect.width()));
    }
  };
  if (!shared.isNull()) {
    copy(shared.constBits(), true);
    return out;
  }
  const std::size_t bytes = std::size_t(rect.width()) * rect.height() * 4;
  Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x_->root(), static_cast<std::int16_t>(rect.x()),
                    static_cast<std::int16_t>(rect.y()), static_cast<std::uint16_t>(rect.width()),
                    static_cast<std::uint16_t>(rect.height()), ~0u),
      nullptr));
  if (!r || std::size_t(xcb_get_image_data_length(r.get())) < bytes) {
    *error = QStringLiteral("the X server did not return the picture");
    return {};
  }
  copy(xcb_get_image_data(r.get()), !padded);
  return out;
}

namespace {

Shot shotOf(QImage image, const QString& error, QSize size) {
  if (image.isNull()) {
    return {{}, CaptureError{QStringLiteral("The screen could not be captured."), error}};
  }
  if (!size.isEmpty() && image.size() != size) {
    image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return {std::move(image), std::nullopt};
}

}  // namespace

ShareableContent X11Desktop::content() {
  ShareableContent c;
  if (x_->broken()) {
    c.error = CaptureError{QStringLiteral("The display is not reachable."), QStringLiteral("the X connection broke")};
    return c;
  }
  for (const WindowInfo& w : windowList()) {
    if (!w.bounds) continue;
    c.windows.push_back({w.id, w.ownerPid.value_or(0), *w.bounds, 1.0});
  }
  for (const DisplayInfo& d : displays()) c.displays.push_back({d.id, d.frame, d.scale});
  return c;
}

bool X11Desktop::compositorOwnsScreen() const {
  const int followed = compositorOwned_.load(std::memory_order_acquire);
  if (followed >= 0) return followed == 1;
  return selectionOwned(x_->get(), compositorAtom_);
}

bool X11Desktop::compositing() const { return hasComposite_ && compositorOwnsScreen(); }

QImage X11Desktop::grabComposited(xcb_window_t id, const QRect& bounds) {
  xcb_connection_t* c = x_->get();
  // The compositing manager redirects top-level windows: a reparented
  // client's pixels are in its frame's pixmap.
  xcb_window_t top = 0;
  {
    std::lock_guard lock(topsMutex_);
    if (auto it = topOf_.find(id); it != topOf_.end()) top = it->second;
  }
  for (xcb_window_t w = id; !top && w;) {
    Reply<xcb_query_tree_reply_t> up(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!up || up->parent == XCB_WINDOW_NONE) return {};
    if (up->parent == x_->root()) top = w;
    w = up->parent;
  }
  const auto geometryCookie = xcb_get_geometry(c, top);
  const auto originCookie = xcb_translate_coordinates(c, top, x_->root(), 0, 0);
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometryCookie, nullptr));
  Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, originCookie, nullptr));
  if (!g || !origin || (g->depth != 24 && g->depth != 32)) return {};
  // The pixmap holds the border too; its corner lies outside the window's origin.
  const int border = g->border_width;
  const QRect pixmapOnRoot(origin->dst_x - border, origin->dst_y - border, g->width + 2 * border, g->height + 2 * border);
  const QRect part = bounds.intersected(pixmapOnRoot);
  if (part.isEmpty()) return {};
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  Reply<xcb_generic_error_t> named(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, top, pixmap)));
  if (named) return {};  // not redirected after all: the manager went, or leaves this window alone
  const QPoint inPixmap = part.topLeft() - pixmapOnRoot.topLeft();
  Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, static_cast<std::int16_t>(inPixmap.x()),
                    static_cast<std::int16_t>(inPixmap.y()), static_cast<std::uint16_t>(part.width()),
                    static_cast<std::uint16_t>(part.height()), ~0u),
      nullptr));
  xcb_free_pixmap(c, pixmap);
  const std::size_t rowBytes = std::size_t(part.width()) * 4;
  if (!r || std::size_t(xcb_get_image_data_length(r.get())) < rowBytes * std::size_t(part.height())) return {};
  QImage out(bounds.size(), QImage::Format_RGB32);
  if (out.isNull()) return {};
  if (part != bounds) out.fill(Qt::black);
  const QPoint at = part.topLeft() - bounds.topLeft();
  const std::uint8_t* data = xcb_get_image_data(r.get());
  for (int y = 0; y < part.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(out.scanLine(at.y() + y)) + at.x();
    std::memcpy(row, data + std::size_t(y) * rowBytes, rowBytes);
    // A 24-bit window leaves the fourth byte to the server; a 32-bit one's
    // alpha is not the picture's: either way the picture is opaque.
    makeOpaque(row, std::size_t(part.width()));
  }
  return out;
}

Shot X11Desktop::shootWindow(WindowId id, QSize pixelSize, bool) {
  std::optional<QRectF> frame;
  for (const WindowInfo& w : windowList()) {
    if (w.id == id) frame = w.bounds;
  }
  if (!frame || frame->isEmpty()) {
    return {{}, CaptureError{QStringLiteral("The window is not on screen."), QStringLiteral("window %1 is not on screen").arg(id)}};
  }
  // The window's own pixels where a compositing manager keeps them: what
  // lies over the window is then not in its picture.
  if (compositing())
    if (QImage own = grabComposited(static_cast<xcb_window_t>(id), frame->toAlignedRect()); !own.isNull())
      return shotOf(std::move(own), QString(), pixelSize);
  QString error;
  QImage image = grab(frame->toAlignedRect(), &error);
  return shotOf(std::move(image), error, pixelSize);
}

Shot X11Desktop::shootDisplay(DisplayId id, const std::vector<std::int32_t>&, QSize pixelSize) {
  for (const DisplayInfo& d : displays()) {
    if (d.id != id) continue;
    QString error;
    QImage image = grab(d.frame.toAlignedRect(), &error);
    return shotOf(std::move(image), error, pixelSize);
  }
  return {{}, CaptureError{QStringLiteral("no display to capture"), QStringLiteral("display %1 is not active").arg(id)}};
}

void X11Desktop::adoptCanvas(const std::function<QImage()>& make, CanvasPass leave) {
  // The memory is made on Qt's connection: one of the ids it hands out
  // meanwhile names its segment there, and the server lets any client use it.
  xcb_connection_t* qt = qtConnection();
  const std::uint32_t before = qt ? xcb_generate_id(qt) : 0;
  QImage canvas = make();
  const std::uint32_t after = qt ? xcb_generate_id(qt) : 0;
  if (!shm_) return;
  if (!qt || canvas.isNull()) {
    // No memory: whatever canvas there was is forgotten.
    shm_->adoptCanvas(nullptr, 0, 0, nullptr, 0);
    return;
  }
  // Every request of Qt's that made it has reached the server.
  std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
  const auto bytes = static_cast<std::size_t>(canvas.sizeInBytes());
  auto* at = const_cast<std::uint8_t*>(canvas.constBits());  // written only by the server, and to test it
  if (shm_->adoptCanvas(qt, before, after, at, bytes, leave)) shm_->lendCanvas(at, bytes, true);
}

bool X11Desktop::canvasHolds(const QImage& canvas, const QImage& picture) const {
  return shm_ && shm_->canvasHolds(canvas.constBits(), static_cast<std::size_t>(canvas.sizeInBytes()), picture);
}

void X11Desktop::lendCanvas(const QImage& canvas, bool lent) {
  if (!shm_) return;
  if (lent) {
    // The server is done reading what the window last showed from it.
    if (xcb_connection_t* qt = qtConnection())
      std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
  }
  shm_->lendCanvas(canvas.constBits(), static_cast<std::size_t>(canvas.sizeInBytes()), lent);
}

Shot X11Desktop::shootRect(const QRectF& rect) {
  QString error;
  QImage image = grab(rect.toAlignedRect(), &error);
  return shotOf(std::move(image), error, {});
}

}  // namespace platform::linux_x11
