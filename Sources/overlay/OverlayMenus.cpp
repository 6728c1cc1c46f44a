#include "overlay/OverlayMenus.h"

#include "kesp/ContextAX.h"
#include "overlay/Overlay.h"
#include "overlay/OverlayView.h"
#include "platform/BoardLogFile.h"
#include "platform/Input.h"
#include "platform/Panels.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

constexpr double kMenuMinWidth = 20;
constexpr double kMenuMinHeight = 10;
constexpr double kFirstProbe = 3;  // below a menu's top edge
constexpr double kProbeStep = 4;   // down past what is not an item
constexpr double kPastItem = 1;    // down past an item taken
// The closed menu gives the pointer and the keyboard back: looked for this
// often, for at most this many looks (1 s).
constexpr auto kMenuGoneStep = 20ms;
constexpr int kMenuGoneLooks = 50;
// How long the window manager takes to show a new desktop's windows.
constexpr auto kDesktopSettle = 250ms;

const QString kMenuItemRole = QStringLiteral("AXMenuItem");

bool menuOf(std::int32_t pid, std::int32_t ownPid) {
  const auto menus = OpenMenus::ofOthers(ownPid);
  return std::any_of(menus.begin(), menus.end(), [pid](const OpenMenus::Menu& m) { return m.pid == pid; });
}

// Once the menu has let go (or after the last look), the overlay takes the
// pointer and the keyboard and shows what is under the pointer.
void takeOnceGone(QPointer<Overlay> overlay, std::int32_t pid, std::int32_t ownPid, int looksLeft) {
  if (!overlay || overlay->panels.empty()) return;
  if (looksLeft > 0 && menuOf(pid, ownPid)) {
    QTimer::singleShot(kMenuGoneStep, overlay, [overlay, pid, ownPid, looksLeft] {
      takeOnceGone(overlay, pid, ownPid, looksLeft - 1);
    });
    return;
  }
  overlay->takeMouse(false);
  if (looksLeft > 0 && !platform::Panels::shared().inputHeld()) {
    // The menu's program may let its grabs go a moment after its menu went:
    // the overlay takes the pointer and the keyboard again, or the click
    // meant for it reaches that program.
    QTimer::singleShot(kMenuGoneStep, overlay, [overlay, pid, ownPid, looksLeft] {
      takeOnceGone(overlay, pid, ownPid, looksLeft - 1);
    });
    return;
  }
  overlay->hover(platform::Windows::shared().pointer());
}

}  // namespace

namespace OpenMenus {

std::vector<Menu> ofOthers(std::int32_t ownPid) {
  std::vector<Menu> out;
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
    if (!w.onScreen || !w.bounds || !w.ownerPid || *w.ownerPid == ownPid) continue;
    if (w.layer.value_or(0) != platform::layer::kPopUpMenu) continue;
    if (w.bounds->width() <= kMenuMinWidth || w.bounds->height() <= kMenuMinHeight) continue;
    out.push_back(Menu{*w.ownerPid, *w.bounds});
  }
  return out;
}

std::vector<Target> openMenuItems(const AXElement& app, const std::vector<QRectF>& rects) {
  std::vector<Target> items;
  if (!app) return items;
  platform::ax::Accessibility::shared().setMessagingTimeout(app, kProbeTimeout);
  QElapsedTimer clock;
  clock.start();
  const auto inTime = [&] { return clock.elapsed() < kReadBudget.count(); };
  for (const QRectF& rect : rects) {
    const double x = rect.center().x();
    double y = rect.top() + kFirstProbe;
    while (y < rect.bottom() && inTime()) {
      const AXElement e = platform::ax::elementAtPosition(app, QPointF(x, y));
      const std::optional<QRectF> frame = e ? axFrame(e) : std::nullopt;
      if (!frame || axString(e, QString::fromLatin1(platform::ax::kRole)) != kMenuItemRole) {
        y += kProbeStep;
        continue;
      }
      const QString title = axString(e, QString::fromLatin1(platform::ax::kTitle)).value_or(QString());
      const bool taken = std::any_of(items.begin(), items.end(), [&](const Target& t) { return t.rect == *frame; });
      if (!title.isEmpty() && !taken) items.push_back(Target{title, *frame});
      // An item that reaches no lower than the probe cannot move it on.
      y = std::max(y + kProbeStep, frame->bottom() + kPastItem);
    }
  }
  return items;
}

}  // namespace OpenMenus

void Overlay::takeFromOpenMenu() {
  if (!axOn || panels.empty()) return;
  const std::vector<OpenMenus::Menu> menus = OpenMenus::ofOthers(ownPid_);
  if (menus.empty()) return;
  const std::int32_t pid = menus.front().pid;
  std::vector<QRectF> rects;
  for (const OpenMenus::Menu& m : menus)
    if (m.pid == pid) rects.push_back(m.frame);
  std::vector<Target> items = OpenMenus::openMenuItems(platform::ax::applicationElement(pid), rects);
  // What holds the input is no menu that can be read: it is left alone.
  if (items.empty()) return;
  appendBoardLog(QStringLiteral("pointing: an open menu of another program holds the pointer; its ") +
                 QString::number(items.size()) + QStringLiteral(" items are offered and the menu is closed"));
  // The panels show the screen as it was at the tap, the menu with it; the
  // person picks among its items there.
  targets = std::move(items);
  target.reset();
  chain.clear();
  // The menu holds the keyboard: Escape goes to it, and it closes.
  platform::InputEvent escape;
  escape.type = platform::EventType::keyDown;
  escape.keyCode = platform::key::kEscape;
  platform::Input::shared().post(escape);
  escape.type = platform::EventType::keyUp;
  platform::Input::shared().post(escape);
  takeOnceGone(QPointer<Overlay>(this), pid, ownPid_, kMenuGoneLooks);
}

void Overlay::desktopSwitched() {
  if (panels.empty()) return;
  // The panels stay on every desktop; what lies beneath them changed.
  if (live) {
    liveAppAt = kDistantPast;
    setPanelsPassInput(passThrough || !catching);
    for (const auto& view : panels)
      if (view) view->raise();
    return;
  }
  const auto lookAgain = [](Overlay& o) {
    if (o.panels.empty()) return;
    o.hoverWinAt = kDistantPast;
    // The pointer has not moved, but what is under it has.
    o.extThrottle.reset();
    o.ownThrottle.reset();
    o.hover(platform::Windows::shared().pointer());
    o.redraw();
  };
  lookAgain(*this);
  // The window manager tells of the switch before it has shown the new
  // desktop's windows: the overlay looks once more when they are up.
  QTimer::singleShot(kDesktopSettle, this, [this, lookAgain] { lookAgain(*this); });
}
