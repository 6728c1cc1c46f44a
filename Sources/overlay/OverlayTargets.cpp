// Hovering: what lies under the pointer, and the highlight that shows it.
#include "overlay/Overlay.h"
#include "overlay/OverlayLookUps.h"
#include "platform/AccessibilityAnswer.h"
#include "platform/Apps.h"
#include "platform/Windows.h"

#include <QAccessible>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <utility>

using namespace std::chrono_literals;
using platform::Millis;

namespace {

// The window list is read at most this often while hovering, the live
// application at most this often.
constexpr auto kWindowListInterval = 60ms;
constexpr auto kLiveAppInterval = 300ms;
// A look the accessibility service left unanswered (busy with another
// question) is asked again this much later.
constexpr auto kUnansweredLookAgain = 150ms;
// At most this many times in a row: an application that never answers
// (hung) is not asked on and on, each time holding up the pointing.
constexpr int kUnansweredLooks = 12;
// A busy application may take longer than those quick tries: the pointer at
// rest is then asked about at a slower pace, each wait twice the last, up to
// the longest, and this many times; a motion asks at once, as ever.
constexpr auto kUnansweredSlowFirst = std::chrono::milliseconds(1000);
constexpr auto kUnansweredSlowLongest = std::chrono::milliseconds(8000);
constexpr int kUnansweredSlowLooks = 10;
// How often the pointer is read while the panels have heard no motion.
constexpr auto kUnheardMotionPoll = 50ms;
// Budget of the deepest own-element search.
constexpr auto kOwnDeepestBudget = std::chrono::microseconds(15000);
// An own element this small (of its window) is taken as the system's hit test gives it.
constexpr double kOwnSmallShare = 0.18;
// While a recording does not catch the mouse, elements larger than this
// share of the window are not highlighted.
constexpr double kLiveLargeShare = 0.3;

Millis now() { return platform::Scheduler::shared().now(); }

double area(const QRectF& r) { return r.width() * r.height(); }

AXElement appElementFor(std::int32_t pid) {
  AXElement app = platform::ax::applicationElement(pid);
  if (app) platform::ax::Accessibility::shared().setMessagingTimeout(app, platform::ax::kDefaultMessagingTimeout);
  return app;
}

}  // namespace

void Overlay::clearHighlight() {
  if (!highlight) return;
  chain.clear();
  highlight.reset();
  redraw();
}

void Overlay::hover(QPointF p) {
  if (dragStart || inking) return;
  // A motion is looked at now: a slow look still to come at the old place
  // would only hold up the next look the throttle puts off.
  if (slowLookAgain_ && lastHover_ != p) {
    platform::Scheduler::shared().cancel(*lookAgainTimer_);
    lookAgainTimer_.reset();
    slowLookAgain_ = false;
  }
  lastHover_ = p;
  if (lookingUp_) {
    // A motion heard while the look-up under way still reads the old place:
    // that look-up ends with one more at wherever the pointer is by then.
    lookAgain_ = true;
    return;
  }
  QPointer<Overlay> self(this);
  lookingUp_ = true;
  const Looked looked = lookUnder(p);
  if (!self) return;
  lookingUp_ = false;
  // A look held back by the throttle, or a motion during the look, is not
  // dropped: the pointer's latest place is looked at once the interval is
  // over (one pending look, however many motions came). A look the
  // accessibility service left unanswered is asked again a little later.
  unansweredLooks_ = looked == Looked::unanswered ? unansweredLooks_ + 1 : 0;
  if (looked == Looked::unanswered && unansweredLooks_ <= kUnansweredLooks) {
    scheduleLookAgain(std::chrono::duration_cast<Millis>(kUnansweredLookAgain));
  } else if (looked == Looked::unanswered && unansweredLooks_ <= kUnansweredLooks + kUnansweredSlowLooks) {
    const int slow = unansweredLooks_ - kUnansweredLooks - 1;
    const auto wait =
        std::min<std::chrono::milliseconds>(kUnansweredSlowFirst * (1 << std::min(slow, 16)), kUnansweredSlowLongest);
    scheduleLookAgain(std::chrono::duration_cast<Millis>(wait));
    slowLookAgain_ = lookAgainTimer_.has_value();
  } else if (looked == Looked::held || std::exchange(lookAgain_, false)) {
    scheduleLookAgain(std::chrono::duration_cast<Millis>(kHoverMinInterval));
  }
  lookAgain_ = false;
}

void Overlay::watchUnheardMotion() {
  QPointer<Overlay> self(this);
  const auto every = std::chrono::duration_cast<Millis>(kUnheardMotionPoll);
  unheardMotionTimer_ = platform::Scheduler::shared().every(every, [self] {
    if (!self) return;  // its destructor stopped this
    if (self->panels.empty()) return self->stopUnheardMotion();
    if (self->passThrough || self->dragStart || self->inking) return;
    const QPointF p = platform::Windows::shared().pointer();
    if (self->lastHover_ != p) self->hover(p);
  });
}

void Overlay::stopUnheardMotion() {
  if (!unheardMotionTimer_) return;
  platform::Scheduler::shared().cancel(*unheardMotionTimer_);
  unheardMotionTimer_.reset();
}

void Overlay::scheduleLookAgain(Millis after) {
  if (lookAgainTimer_ || panels.empty()) return;
  QPointer<Overlay> self(this);
  lookAgainTimer_ = platform::Scheduler::shared().after(after, [self] {
    if (!self) return;
    self->lookAgainTimer_.reset();
    self->slowLookAgain_ = false;
    // A recording's overlay that stopped pointing meanwhile shows no outline.
    if (self->panels.empty() || (self->live && !self->livePointing)) return;
    // Wanted even at the place of the last look: its answer is out of date.
    self->extThrottle.reset();
    self->ownThrottle.reset();
    self->hover(platform::Windows::shared().pointer());
  });
}

void Overlay::lookAgainNow() {
  if (!lookAgainTimer_) return;
  platform::Scheduler::shared().cancel(*lookAgainTimer_);
  lookAgainTimer_.reset();
  slowLookAgain_ = false;
  extThrottle.lastAt = kDistantPast;
  ownThrottle.lastAt = kDistantPast;
}

Overlay::Looked Overlay::lookUnder(QPointF p) {
  if (onMove) onMove(p);
  if (!targets.empty()) {
    std::optional<Target> candidate = targetAt ? targetAt(p) : targetUnder(targets, targetsInOrder, p);
    if (candidate) {
      if (target && target->rect == candidate->rect) return Looked::done;
      target = candidate;
      chain.clear();
      highlight = candidate->rect;
      label = targetRole + QStringLiteral(" '") + candidate->name + QLatin1Char('\'');
      redraw();
      return Looked::done;
    }
    if (target) {
      target.reset();
      highlight.reset();
      redraw();
    }
  }
  if (!axOn) return Looked::done;
  if (!snap->axApp && snap->pid > 0 && snap->pid != ownPid_ && (!snapAppAsked_ || snapAppUnanswered_)) {
    snapAppAsked_ = true;
    snapAppAgain_ = appElementFor(snap->pid);
    snapAppUnanswered_ = !snapAppAgain_ && platform::ax::lastCallUnanswered();
  }
  const Millis t = now();
  if (live) {
    if (t - liveAppAt > kLiveAppInterval) {
      liveAppAt = t;
      const std::int32_t pid = normalWindowApp(p).value_or(0);
      if (pid != liveAppPid) {
        liveAppPid = pid;
        liveApp = pid != 0 ? appElementFor(pid) : AXElement();
      }
    }
  } else if (targets.empty() && !snap->forceReport && t - hoverWinAt > kWindowListInterval) {
    hoverWinAt = t;
    std::optional<HoverWindow> w = windowAt(p);
    const bool changed = bool(w) != bool(hoverWin) || (w && hoverWin && (w->id != hoverWin->id || w->pid != hoverWin->pid));
    hoverWin = w;
    const std::int32_t pid = w ? w->pid : 0;
    if (pid != hoverAppPid || hoverAppUnanswered_) {
      hoverAppPid = pid;
      hoverApp = (pid == 0 || pid == snap->pid) ? AXElement() : appElementFor(pid);
      // A busy accessibility service may not get to the question in time:
      // the application is asked again at the next look.
      hoverAppUnanswered_ = pid != 0 && pid != snap->pid && !hoverApp && platform::ax::lastCallUnanswered();
    }
    if (changed) redraw();
  }
  const std::int32_t inQuestion = snap->forceReport ? snap->pid : currentPid();
  if (inQuestion == ownPid_) return ownHover(p) ? Looked::done : Looked::held;
  ownChainMeta.clear();
  if (currentPid() == ownPid_) {
    clearHighlight();
    return Looked::done;
  }
  if (!extThrottle.allow(p, t, std::chrono::duration_cast<Millis>(kExtSamePointLimit)))
    return extThrottle.heldBack ? Looked::held : Looked::done;
  AXElement app = hitApp();
  AXElement e = platform::ax::elementAtPosition(app, p);
  bool unanswered = !e && platform::ax::lastCallUnanswered();
  if (!e && snap->pid != ownPid_ && app != snapApp()) {
    e = platform::ax::elementAtPosition(snapApp(), p);
    unanswered = unanswered || (!e && platform::ax::lastCallUnanswered());
  }
  if (!e) {
    // No answer in time is not "nothing here": the place is asked again.
    // Meanwhile an outline that covers the place stays: it is what the
    // person sees there, and a click on it (whose look at the very point a
    // busy service may leave unanswered) names it.
    const bool late = unanswered || hoverAppUnanswered_ || snapAppUnanswered_;
    if (late && highlight && highlight->contains(p) && !chain.empty()) return Looked::unanswered;
    clearHighlight();
    return late ? Looked::unanswered : Looked::done;
  }
  if (live && !catching) {
    const auto f = axFrame(e);
    if ((f ? area(*f) : 0) > kLiveLargeShare * area(snap->frame)) {
      clearHighlight();
      return Looked::done;
    }
  }
  if (!chain.empty() && chain.front() == e) return Looked::done;
  chain = axChain(e);
  depth = 0;
  update();
  return Looked::done;
}

bool Overlay::ownHover(QPointF p) {
  if (panels.empty() || dragStart || inking) return true;
  const QRectF frame = activeFrame();
  const bool inside = p.x() >= frame.left() && p.x() < frame.right() && p.y() >= frame.top() && p.y() < frame.bottom();
  const auto clearAll = [this] {
    if (!highlight && ownChainMeta.empty() && chain.empty()) return;
    chain.clear();
    ownChainMeta.clear();
    highlight.reset();
    redraw();
  };
  if (!inside) {
    ownThrottle.reset();
    clearAll();
    return true;
  }
  if (!ownThrottle.allow(p, now(), std::chrono::duration_cast<Millis>(kOwnSamePointLimit))) return !ownThrottle.heldBack;
  QWidget* window = ownTargetWindow(p, frame);
  OwnElement element = nullptr;
  if (window) {
    OwnElement w = ownAXHitTest(window, p);
    if (w && ownAXRole(w) == QLatin1String("AXWindow")) w = nullptr;
    const auto wf = ownAXFrame(QAccessible::queryAccessibleInterface(window));
    const double windowArea = std::max(wf ? area(*wf) : 0.0, 1.0);
    const QString role = w ? ownAXRole(w) : QString();
    const double a = w ? (ownAXFrame(w) ? area(*ownAXFrame(w)) : windowArea) : 0;
    if (w && a <= kOwnSmallShare * windowArea && role != QLatin1String("AXScrollArea") &&
        role != QLatin1String("AXGroup")) {
      element = w;
    } else {
      OwnElement d = ownAXDeepestHit(window, p, kOwnDeepestBudget);
      element = d ? d : w;
    }
  }
  if (element && live && !catching) {
    if (auto f = ownAXFrame(element); f && area(*f) > kLiveLargeShare * area(snap->frame)) element = nullptr;
  }
  std::vector<OwnChainEntry> entries;
  if (element) {
    const std::vector<OwnElement> c = ownAXChain(element);
    for (std::size_t i = 0; i < c.size(); ++i) {
      entries.push_back({ownAXFrame(c[i]), ownAXLabel(c[i]), ownAXPath(std::span<const OwnElement>(c).subspan(i))});
    }
  }
  if (entries.empty()) {
    clearAll();
    return true;
  }
  if (!ownChainMeta.empty() && ownChainMeta.front().frame == entries.front().frame &&
      ownChainMeta.front().label == entries.front().label && highlight == entries.front().frame) {
    return true;
  }
  chain.clear();
  ownChainMeta = std::move(entries);
  depth = 0;
  highlight = ownChainMeta.front().frame;
  label = ownChainMeta.front().label;
  redraw();
  return true;
}

void Overlay::update() {
  const std::size_t n = ownChainMeta.empty() ? chain.size() : ownChainMeta.size();
  if (n < 1) return;
  depth = std::clamp(depth, 0, int(n) - 1);
  if (std::size_t(depth) < ownChainMeta.size()) {
    highlight = ownChainMeta[std::size_t(depth)].frame;
    label = ownChainMeta[std::size_t(depth)].label;
  } else {
    const AXElement& e = chain[std::size_t(depth)];
    highlight = axFrame(e);
    label = axLabel(e);
  }
  redraw();
}

void Overlay::refreshTarget() {
  if (dragStart || passThrough || !targetAt) return;
  const QPointF p = platform::Windows::shared().pointer();
  std::optional<Target> found = targetAt(p);
  if (!found) return;
  if (target && target->name == found->name && target->rect == found->rect) return;
  target = found;
  chain.clear();
  highlight = found->rect;
  label = targetRole + QStringLiteral(" '") + found->name + QLatin1Char('\'');
  redraw();
}
