/*
 * Answers what lies at a point or inside a box, for windows on the desktop and for elements in the
 * application's own Qt windows. Callers pass platform global coordinates while Qt reports its own,
 * so ownToGlobal and globalToOwn translate at every crossing, matching screens to displays through
 * displayOf. For own windows, ownTargetWindow picks the window, and its accessible tree is then
 * walked by hit test or by a breadth-first search. The elements found are described with AX role
 * names, labels and paths. The searches end at a visit count or a time budget and return what they
 * have by then.
 */
#include "overlay/OverlayLookUps.h"

#include "kesp/ContextAX.h"
#include "platform/Apps.h"
#include "platform/Windows.h"
#include "ui/KeyPanel.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

using namespace platform;

namespace {

// Windows above dialogs (docks, pop-ups) count as the pointed window only when they cover most of a display.
constexpr double kFloatingCover = 0.6;
// windowAt wants both sides larger than this; normalWindowApp has no size limit.
constexpr double kMinWindowSide = 40;
constexpr double kMinAlpha = 0.05;
constexpr double kSameFrame = 6;
// Both visit limits count the entries taken from the queue, including the ones that are skipped.
constexpr int kDeepestVisits = 700;
constexpr int kItemVisits = 900;
constexpr std::size_t kOwnItemsLimit = 30;
constexpr std::size_t kOwnChainLimit = 40;
constexpr std::size_t kOwnPathParts = 8;
constexpr int kOwnTextLimit = 120;
constexpr int kOwnTitleLimit = 40;

double area(const QRectF& r) { return r.width() * r.height(); }

// The right and bottom edges are left out, unlike in QRectF::contains, so a point on the border
// between two adjoining displays belongs to only one of them.
bool holds(const QRectF& r, QPointF p) {
  return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

// A point outside all screens falls back to the primary one; the result is null only when there is
// no primary screen either.
QScreen* qtScreenAt(QPointF qtGlobal) {
  QScreen* s = QGuiApplication::screenAt(qtGlobal.toPoint());
  return s ? s : QGuiApplication::primaryScreen();
}

// The display that a Qt screen shows, by name, else by place.
std::optional<DisplayInfo> displayOf(QScreen* screen) {
  if (!screen) return std::nullopt;
  const auto displays = Windows::shared().displays();
  for (const DisplayInfo& d : displays) {
    if (d.name == screen->name()) return d;
  }
  // Without a matching name the origins are compared in display units: a Qt origin at x 1280 with
  // ratio 2 matches a display that starts at 2560.
  const double r = screen->devicePixelRatio();
  for (const DisplayInfo& d : displays) {
    if (d.frame.topLeft() == QPointF(screen->geometry().topLeft()) * r) return d;
  }
  return std::nullopt;
}

// Several Qt roles share one AX name, so the mapping cannot be reversed: a page tab and a radio
// button both become AXRadioButton. Roles missing here come out as AXUnknown in ownAXRole.
const QHash<QAccessible::Role, QString>& roleNames() {
  static const QHash<QAccessible::Role, QString> names{
      {QAccessible::Button, QStringLiteral("AXButton")},
      {QAccessible::StaticText, QStringLiteral("AXStaticText")},
      {QAccessible::EditableText, QStringLiteral("AXTextField")},
      {QAccessible::CheckBox, QStringLiteral("AXCheckBox")},
      {QAccessible::ComboBox, QStringLiteral("AXPopUpButton")},
      {QAccessible::Graphic, QStringLiteral("AXImage")},
      {QAccessible::Link, QStringLiteral("AXLink")},
      {QAccessible::RadioButton, QStringLiteral("AXRadioButton")},
      {QAccessible::Slider, QStringLiteral("AXSlider")},
      {QAccessible::PageTabList, QStringLiteral("AXTabGroup")},
      {QAccessible::PageTab, QStringLiteral("AXRadioButton")},
      {QAccessible::Window, QStringLiteral("AXWindow")},
      {QAccessible::Dialog, QStringLiteral("AXWindow")},
      {QAccessible::Application, QStringLiteral("AXApplication")},
      {QAccessible::Grouping, QStringLiteral("AXGroup")},
      {QAccessible::Pane, QStringLiteral("AXGroup")},
      {QAccessible::Client, QStringLiteral("AXGroup")},
      {QAccessible::ScrollBar, QStringLiteral("AXScrollBar")},
      {QAccessible::List, QStringLiteral("AXList")},
      {QAccessible::ListItem, QStringLiteral("AXCell")},
      {QAccessible::Table, QStringLiteral("AXTable")},
      {QAccessible::Cell, QStringLiteral("AXCell")},
      {QAccessible::Tree, QStringLiteral("AXOutline")},
      {QAccessible::TreeItem, QStringLiteral("AXRow")},
      {QAccessible::MenuBar, QStringLiteral("AXMenuBar")},
      {QAccessible::PopupMenu, QStringLiteral("AXMenu")},
      {QAccessible::MenuItem, QStringLiteral("AXMenuItem")},
      {QAccessible::ToolBar, QStringLiteral("AXToolbar")},
      {QAccessible::ProgressBar, QStringLiteral("AXProgressIndicator")},
      {QAccessible::SpinBox, QStringLiteral("AXIncrementor")},
      {QAccessible::Heading, QStringLiteral("AXHeading")},
      {QAccessible::Paragraph, QStringLiteral("AXStaticText")},
  };
  return names;
}

// These roles get the highest score in ownAXDeepestHit, ahead of elements that merely have text.
bool isControlRole(const QString& role) {
  static const QStringList kControls{
      QStringLiteral("AXButton"),      QStringLiteral("AXStaticText"),  QStringLiteral("AXTextField"),
      QStringLiteral("AXTextArea"),    QStringLiteral("AXCheckBox"),    QStringLiteral("AXPopUpButton"),
      QStringLiteral("AXImage"),       QStringLiteral("AXLink"),        QStringLiteral("AXRadioButton"),
      QStringLiteral("AXSlider"),      QStringLiteral("AXTabGroup")};
  return kControls.contains(role);
}

// A text value trimmed, or nothing when that leaves it empty.
std::optional<QString> ownStr(const QString& v) {
  const QString t = v.trimmed();
  if (t.isEmpty()) return std::nullopt;
  return t;
}

// Width and height must each reach the share on the same display. On 1920 by 1080 that means 1152
// by 648, so a full-width bar 100 high does not count.
bool coversADisplay(const QRectF& frame, const std::vector<QRectF>& displays) {
  for (const QRectF& d : displays) {
    const QRectF cut = frame.intersected(d);
    if (!cut.isEmpty() && cut.width() >= kFloatingCover * d.width() && cut.height() >= kFloatingCover * d.height()) {
      return true;
    }
  }
  return false;
}

// Uses the frame geometry, which includes the title bar and borders drawn by the window system.
QRectF windowFrame(QWidget* w) { return ownToGlobal(QRectF(w->frameGeometry())); }

}  // namespace

// Scales the distance from the screen's own origin and adds it to the display's origin. With ratio
// 2, a Qt origin at x 1280 and a display origin at 2560, x 1300 becomes 2560 + 20 * 2 = 2600. If
// no display matches, the scaled Qt origin is used.
QPointF ownToGlobal(QPointF qtGlobal) {
  QScreen* s = qtScreenAt(qtGlobal);
  if (!s) return qtGlobal;
  const double r = s->devicePixelRatio();
  const QPointF origin = displayOf(s) ? displayOf(s)->frame.topLeft() : QPointF(s->geometry().topLeft()) * r;
  return origin + (qtGlobal - QPointF(s->geometry().topLeft())) * r;
}

// The size is scaled by the ratio of the screen that holds the top-left corner, even when the
// rectangle reaches onto another screen.
QRectF ownToGlobal(const QRectF& r) {
  const QPointF tl = ownToGlobal(r.topLeft());
  QScreen* s = qtScreenAt(r.topLeft());
  const double ratio = s ? s->devicePixelRatio() : 1.0;
  return {tl, r.size() * ratio};
}

// Searches by display frame, because the point is in global units and cannot be given to Qt's own
// screen lookup.
QPointF globalToOwn(QPointF global) {
  for (QScreen* s : QGuiApplication::screens()) {
    auto d = displayOf(s);
    if (d && holds(d->frame, global)) {
      return QPointF(s->geometry().topLeft()) + (global - d->frame.topLeft()) / s->devicePixelRatio();
    }
  }
  // On no matched display: only the primary screen's ratio is applied, without any origin.
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? global / s->devicePixelRatio() : global;
}

// ---- The window list ----

std::optional<HoverWindow> Overlay::windowAt(QPointF p) {
  // Takes the first entry in the list's order that passes every test, so a rejected window lets
  // the search go on to the next one at the same point.
  const std::int32_t own = Apps::shared().ownPid();
  const auto displays = activeDisplayBounds();
  for (const WindowInfo& w : Windows::shared().windowList()) {
    if (!w.ownerPid || !w.layer) continue;
    // A window that reports no alpha counts as visible.
    if (w.alpha && *w.alpha <= kMinAlpha) continue;
    if (!w.bounds || w.bounds->width() <= kMinWindowSide || w.bounds->height() <= kMinWindowSide) continue;
    if (!holds(*w.bounds, p)) continue;
    if (*w.layer != layer::kNormal) {
      // Off the normal layer, the application's own windows are skipped, as are layers below 1 and
      // from the screen saver's upward.
      if (*w.layer < 1 || *w.layer >= layer::kScreenSaver || *w.ownerPid == own) continue;
      // A dialog, or a window its application keeps above the others, is
      // that application's window like any other: the kesp is filed under
      // it. Docks, notifications and pop-ups count only when they fill most
      // of a display.
      if (*w.layer > layer::kModalPanel && !coversADisplay(*w.bounds, displays)) continue;
    }
    // Other applications must be known and regular; own windows are exempt from this check.
    if (*w.ownerPid != own) {
      auto app = Apps::shared().application(*w.ownerPid);
      if (!app || !app->regular) continue;
    }
    return HoverWindow{*w.ownerPid, w.id, *w.bounds};
  }
  return std::nullopt;
}

// Looser than windowAt: it checks neither the size nor whether the application is regular. An
// entry without a layer compares unequal to kNormal and is skipped.
std::optional<std::int32_t> Overlay::normalWindowApp(QPointF p) {
  for (const WindowInfo& w : Windows::shared().windowList()) {
    if (!w.ownerPid || w.layer != layer::kNormal) continue;
    if (w.alpha && *w.alpha <= kMinAlpha) continue;
    if (!w.bounds || !holds(*w.bounds, p)) continue;
    return *w.ownerPid;
  }
  return std::nullopt;
}

// ---- Own windows and elements ----

QWidget* ownTargetWindow(std::optional<QPointF> at, std::optional<QRectF> frame) {
  // The overlay's panels and the hint bar's are seen through (KeyPanel).
  for (QWidget* w : KeyPanel::orderedWindows()) {
    const QRectF f = windowFrame(w);
    // A given point decides alone; the frame is compared only when there is no point.
    if (at) {
      if (holds(f, *at)) return w;
    } else if (frame) {
      // Each of the four values may differ by less than 6, so small rounding differences after
      // scaling still match.
      if (std::abs(f.x() - frame->x()) < kSameFrame && std::abs(f.y() - frame->y()) < kSameFrame &&
          std::abs(f.width() - frame->width()) < kSameFrame && std::abs(f.height() - frame->height()) < kSameFrame) {
        return w;
      }
    }
  }
  return nullptr;
}

QString ownAXRole(OwnElement e) {
  if (!e || !e->isValid()) return QStringLiteral("AXUnknown");
  return roleNames().value(e->role(), QStringLiteral("AXUnknown"));
}

// An element without a positive width and height has no frame. The searches below then go on to
// its children instead of dropping the branch.
std::optional<QRectF> ownAXFrame(OwnElement e) {
  if (!e || !e->isValid()) return std::nullopt;
  const QRect r = e->rect();
  if (r.width() <= 0 || r.height() <= 0) return std::nullopt;
  return ownToGlobal(QRectF(r));
}

// Joins the first two different texts among name, description, value and help, as in "Save / Saves
// the file".
QString ownAXText(OwnElement e) {
  if (!e || !e->isValid()) return {};
  QStringList parts;
  QStringList seen;
  for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help}) {
    if (parts.size() >= 2) break;
    auto v = ownStr(e->text(t));
    // Texts with the same sameTextKey count once, so a description that repeats the name leaves
    // room for the value or the help.
    if (!v || seen.contains(sameTextKey(*v))) continue;
    parts << *v;
    seen << sameTextKey(*v);
  }
  QString s = parts.join(QStringLiteral(" / ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
  // Cuts to 117 characters plus three dots, which makes exactly 120.
  if (s.size() > kOwnTextLimit) s = s.left(kOwnTextLimit - 3) + QStringLiteral("...");
  return s;
}

// Gives "AXButton 'Save'", or the bare role when there is no text. ownAXItems relies on the quoted
// text being at the end to find duplicates.
QString ownAXLabel(OwnElement e) {
  const QString text = ownAXText(e);
  const QString role = ownAXRole(e);
  return text.isEmpty() ? role : role + QStringLiteral(" '") + text + QLatin1Char('\'');
}

std::vector<OwnElement> ownAXChildren(OwnElement e) {
  std::vector<OwnElement> out;
  if (!e || !e->isValid()) return out;
  const int n = e->childCount();
  for (int i = 0; i < n; ++i) {
    if (OwnElement c = e->child(i)) out.push_back(c);
  }
  return out;
}

// Runs from the element outward. The window is included as the last entry, the application is not,
// and the length limit ends the walk in a tree whose parents form a loop.
std::vector<OwnElement> ownAXChain(OwnElement e) {
  std::vector<OwnElement> out;
  if (!e) return out;
  out.push_back(e);
  OwnElement cur = e;
  while (out.size() < kOwnChainLimit) {
    if (!cur->isValid()) break;
    OwnElement parent = cur->parent();
    if (!parent || parent == cur || !parent->isValid()) break;
    const QString role = ownAXRole(parent);
    if (role == QLatin1String("AXApplication")) break;
    out.push_back(parent);
    if (role == QLatin1String("AXWindow")) break;
    cur = parent;
  }
  return out;
}

// Expects the order ownAXChain returns, innermost first, and reads it backwards so that the path
// starts at the outermost element.
QString ownAXPath(std::span<const OwnElement> run) {
  QStringList segments;
  for (auto it = run.rbegin(); it != run.rend(); ++it) {
    OwnElement e = *it;
    QString seg = ownAXRole(e);
    std::optional<QString> title;
    if (e && e->isValid()) title = ownStr(e->text(QAccessible::Name));
    // The description stands in when the name is empty or only spaces.
    if (!title && e && e->isValid()) title = ownStr(e->text(QAccessible::Description));
    if (title) {
      QString t = *title;
      if (t.size() > kOwnTitleLimit) t = t.left(kOwnTitleLimit - 3) + QStringLiteral("...");
      seg += QStringLiteral(" '") + t + QLatin1Char('\'');
    }
    segments << seg;
  }
  if (segments.size() > qsizetype(kOwnPathParts)) {
    // Keeps the innermost parts: ten segments become "..." followed by the last eight.
    segments = QStringList{QStringLiteral("...")} + segments.mid(segments.size() - qsizetype(kOwnPathParts));
  }
  return segments.join(QStringLiteral(" > "));
}

OwnElement ownAXHitTest(QWidget* window, QPointF at) {
  OwnElement e = QAccessible::queryAccessibleInterface(window);
  if (!e) return nullptr;
  // Qt's accessible elements are hit-tested in Qt's coordinates, so the global point is converted
  // first.
  const QPoint p = globalToOwn(at).toPoint();
  // The interface's own hit test answers one level at a time.
  for (int level = 0; level < int(kOwnChainLimit); ++level) {
    OwnElement child = e->childAt(p.x(), p.y());
    // No child, or the element itself, means the deepest level is reached.
    if (!child || child == e) break;
    e = child;
  }
  return e;
}

// Searches the tree breadth first for the smallest useful element at the point, with role and text
// deciding between those of similar size. When the time runs out, the best one so far is returned,
// which may be null.
OwnElement ownAXDeepestHit(QWidget* window, QPointF at, std::chrono::microseconds budget) {
  QElapsedTimer clock;
  clock.start();
  OwnElement root = QAccessible::queryAccessibleInterface(window);
  if (!root) return nullptr;
  const QRectF wf = windowFrame(window);
  // Elements that fill 92 percent of the window or more are taken for backgrounds and never
  // chosen, though their children are still searched. The floor of 1 keeps the limit positive for
  // an empty frame.
  const double limit = 0.92 * std::max(area(wf), 1.0);
  std::vector<OwnElement> queue{root};
  OwnElement best = nullptr;
  double bestArea = 0;
  int bestScore = 0;
  for (std::size_t i = 0; i < queue.size() && i < std::size_t(kDeepestVisits); ++i) {
    if (std::chrono::nanoseconds(clock.nsecsElapsed()) >= budget) break;
    OwnElement e = queue[i];
    if (!e || !e->isValid()) continue;
    if (e != root) {
      auto f = ownAXFrame(e);
      if (!f) {
        for (OwnElement c : ownAXChildren(e)) queue.push_back(c);
        continue;
      }
      // Drops the whole branch, as children are queued only further down.
      if (!holds(*f, at)) continue;
      const QString role = ownAXRole(e);
      const double a = area(*f);
      if (role != QLatin1String("AXWindow") && a > 4 && a < limit) {
        const int score = isControlRole(role) ? 2 : (!ownAXText(e).isEmpty() ? 1 : 0);
        // Clearly smaller wins at once; about the same size wins only with a better score. Against
        // a best area of 1000, an element of 800 replaces it whatever its score, while one of 1100
        // must score higher.
        if (!best || a < 0.85 * bestArea || (a <= 1.15 * bestArea && score > bestScore)) {
          best = e;
          bestArea = a;
          bestScore = score;
        }
      }
    }
    for (OwnElement c : ownAXChildren(e)) queue.push_back(c);
  }
  return best;
}

// Lists the labelled elements inside the box. The window is the one under the box's centre, or
// else the one whose frame fits `matching`.
std::vector<RegionItem> ownAXItems(const QRectF& box, const QRectF& matching, std::chrono::microseconds timeout) {
  QWidget* window = ownTargetWindow(box.center(), std::nullopt);
  if (!window) window = ownTargetWindow(std::nullopt, matching);
  if (!window) return {};
  QElapsedTimer clock;
  clock.start();
  OwnElement root = QAccessible::queryAccessibleInterface(window);
  // A null root is skipped in the loop, so the list then stays empty.
  std::vector<OwnElement> queue{root};
  std::vector<RegionItem> out;
  for (std::size_t i = 0; i < queue.size() && i < std::size_t(kItemVisits) && out.size() < kOwnItemsLimit; ++i) {
    if (std::chrono::nanoseconds(clock.nsecsElapsed()) >= timeout) break;
    OwnElement e = queue[i];
    if (!e || !e->isValid()) continue;
    if (e != root) {
      if (auto f = ownAXFrame(e)) {
        // A branch whose frame misses the box is left out with everything below it.
        if (!f->intersects(box)) continue;
        const QString text = ownAXText(e);
        // The centre must be inside the box and the element at most a quarter larger in area: for
        // a box of 100 by 100, up to 12500. This leaves out containers that merely surround the
        // box.
        if (box.contains(f->center()) && area(*f) <= 1.25 * area(box) && !text.isEmpty()) {
          bool seen = false;
          const QString quoted = QLatin1Char('\'') + text + QLatin1Char('\'');
          // The same place or the same quoted text counts as a duplicate, whatever the role: after
          // "AXButton 'Save'", a text element 'Save' is not added.
          for (const RegionItem& kept : out) seen = seen || samePlace(kept.rect, *f) || kept.label.endsWith(quoted);
          if (!seen) out.push_back({ownAXLabel(e), *f});
        }
      }
    }
    // Children are queued even when their parent was kept, so nested elements can be listed beside
    // it.
    for (OwnElement c : ownAXChildren(e)) queue.push_back(c);
  }
  return out;
}

// True only when a browser shows an AXImage under the pointer whose URL attribute is absent. Any
// lookup that fails on the way answers false.
bool cursorHeldByApp(const Snap& snap) {
  if (!isBrowser(snap.bundleId)) return false;
  AXElement app = ax::applicationElement(snap.pid);
  if (!app) return false;
  // Set before the hit test, so that the limit already applies when the browser is asked.
  ax::Accessibility::shared().setMessagingTimeout(app, ax::kDefaultMessagingTimeout);
  AXElement e = ax::elementAtPosition(app, Windows::shared().pointer());
  if (!e) return false;
  if (axString(e, QString::fromLatin1(ax::kRole)) != QStringLiteral("AXImage")) return false;
  const ax::Value url = ax::attribute(e, QString::fromLatin1(ax::kURL));
  return ax::isAbsent(url);
}
