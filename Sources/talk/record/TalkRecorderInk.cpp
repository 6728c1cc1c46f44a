// The person's part of a talk: the ink strokes drawn while the draw
// modifier is held, the things pointed at, and the stretches of work in the
// application beneath.
#include "talk/record/TalkRecorder.h"

#include "kesp/Context.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "platform/Apps.h"
#include "platform/Input.h"
#include "platform/ScreenStreams.h"
#include "platform/Windows.h"
#include "talk/record/TalkOverlay.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSampleSpacing = 1.0;   // pointer samples closer than this are one
constexpr double kPointSpacing = 1.5;    // stroke points closer than this are one
constexpr double kNoLongerATap = 8.0;    // a stroke this far from its start is no tap
constexpr double kShortestStroke = 8.0;  // a shorter stroke is a click of the modifier
constexpr std::size_t kInkBufferLimit = 4000;
constexpr double kRepeatWindow = 3.0;    // clicks on one element this close count up
constexpr double kBarePointSide = 40.0;
constexpr platform::Millis kCarryPoll{16};
constexpr double kScrollPeels = 2.0;      // scrolling this far moves the strips' page away
constexpr int kCarryPolls = 600;

// The modifier flag that draws, or nothing when drawing is off.
std::optional<std::uint64_t> drawFlag() { return drawModifierFlag(Shortcuts::shared().drawModifier()); }

double strokeLength(const std::vector<QPointF>& points) {
  double length = 0;
  for (std::size_t i = 1; i < points.size(); ++i) length += QLineF(points[i - 1], points[i]).length();
  return length;
}

}  // namespace

bool TalkRecorder::mouseButtonDown() { return (platform::Windows::shared().pressedMouseButtons() & 0x7u) != 0; }

// --- Ink ------------------------------------------------------------------------

void TalkRecorder::startInk() {
  {
    std::lock_guard lock(inkLock_);
    inkBuf_.clear();
    motionHeard_ = false;
  }
  heldAt_.reset();
  std::weak_ptr<bool> alive = alive_;
  ticker_ = platform::Scheduler::shared().every(kTickInterval, [this, alive] {
    if (!alive.expired()) tick();
  });
  // Scrolling moves what the strips were drawn on, so they peel at once.
  scrollMonitors_.push_back(platform::Input::shared().addMonitor(
      platform::maskBit(platform::EventType::scrollWheel), platform::MonitorScope::global,
      [this, alive](const platform::InputEvent& e) {
        if (alive.expired() || !overlay_) return;
        if (std::abs(e.scrollPointDeltaY) + std::abs(e.scrollPointDeltaX) > kScrollPeels) overlay_->fadeAll();
      }));
  const auto flag = drawFlag();
  if (!flag) return;
  // The pointer's motion comes as events (raw motion of the input
  // extension); each one is a sample of the stroke. The tick reads the
  // pointer only while the modifier draws and no motion is heard.
  const auto sample = [this, alive, flag](const platform::InputEvent& e) {
    if (alive.expired()) return;
    const std::uint64_t mods = e.flags & platform::flag::kShortcutMask;
    std::lock_guard lock(inkLock_);
    if (!(mods & *flag)) {
      if (!boxDragging_) suppressInkUntilModRelease_ = false;
      return;
    }
    // A modifier's press or release says where the pointer was last seen,
    // which may be long ago: only motion places a point.
    if (e.type == platform::EventType::flagsChanged) return;
    if ((mods & ~*flag) || mouseButtonDown()) return;
    if (boxDragging_ || suppressInkUntilModRelease_) return;
    motionHeard_ = true;
    if (inkBuf_.empty() ||
        (QLineF(inkBuf_.back().p, e.location).length() >= kSampleSpacing && inkBuf_.size() < kInkBufferLimit))
      inkBuf_.push_back({e.location, platform::hostClockMicros()});
  };
  const std::uint64_t mask = platform::maskBit(platform::EventType::mouseMoved) | platform::maskBit(platform::EventType::flagsChanged);
  pointerMonitors_.push_back(platform::Input::shared().addMonitor(mask, platform::MonitorScope::global, sample));
  pointerMonitors_.push_back(platform::Input::shared().addMonitor(mask, platform::MonitorScope::local, sample));
}

void TalkRecorder::inkStep(double c) {
  const std::int64_t now = platform::hostClockMicros();
  const std::uint64_t mods = platform::Input::shared().modifierFlags() & platform::flag::kShortcutMask;
  const auto flag = drawFlag();
  std::vector<InkSample> samples;
  bool suppressed = false;
  bool motionHeard = false;
  {
    std::lock_guard lock(inkLock_);
    if ((!flag || !(mods & *flag)) && !boxDragging_) suppressInkUntilModRelease_ = false;
    // Each hold of the modifier asks afresh whether its motion comes as events.
    if (!flag || !(mods & *flag)) motionHeard_ = false;
    suppressed = boxDragging_ || suppressInkUntilModRelease_;
    samples.swap(inkBuf_);
    motionHeard = motionHeard_;
  }
  // The buttons are asked of the display server only where the answer
  // matters (the modifier held, points to place, a stroke under way): asked
  // every tick, they cost a round trip a hundred times a second all talk long.
  const bool held = flag && mods == *flag && !suppressed && !usingApp_;
  const bool buttonDown =
      (held || current_ || (!samples.empty() && !suppressed && !usingApp_)) && mouseButtonDown();
  const bool drawing = held && !buttonDown;
  // A pointer moved by absolute positions posted to the server (a remote
  // desktop, a tablet posted through the test extension) moves with no raw
  // motion at all: until motion is heard while the modifier is held, the
  // pointer is read here while it draws. (Once motion is heard, a reading
  // could run ahead of motion still on its way.) The stroke starts
  // where the pointer is first seen moved, so a modifier pressed alone
  // leaves no dot.
  if (!drawing || motionHeard) {
    heldAt_.reset();
  } else if (samples.empty()) {
    const QPointF p = platform::Windows::shared().pointer();
    if (!heldAt_) heldAt_ = p;
    const QPointF last = current_ ? current_->points.back() : *heldAt_;
    if (QLineF(last, p).length() >= kSampleSpacing) samples.push_back({p, now});
  }
  if (!usingApp_ && !suppressed && !buttonDown) {
    std::vector<QPointF> noted;
    for (const InkSample& s : samples) {
      const double tt = std::max(0.0, c - double(now - s.at) / 1e6);
      if (!current_) {
        current_ = TalkStroke{tt, tt, {s.p}};
        if (overlay_) overlay_->begin({s.p});
        continue;
      }
      if (QLineF(current_->points.back(), s.p).length() < kPointSpacing) continue;
      current_->points.push_back(s.p);
      noted.push_back(s.p);
      if (QLineF(current_->points.front(), s.p).length() >= kNoLongerATap) {
        TapKey::shared().logic.clean = false;
        TapKey::shared().stopHoldWatch();
      }
    }
    // All new points of one tick reach the panel in one call.
    if (overlay_ && !noted.empty()) overlay_->add(noted);
  }
  if (!flag || mods != *flag || suppressed || usingApp_ || buttonDown) endStroke(c);
}

void TalkRecorder::endStroke(double t) {
  if (!current_) return;
  TalkStroke stroke = std::move(*current_);
  current_.reset();
  if (strokeLength(stroke.points) < kShortestStroke) {
    if (overlay_) overlay_->cancel();
    return;
  }
  stroke.t1 = t;
  strokes_.push_back(std::move(stroke));
  if (overlay_) overlay_->end();
}

void TalkRecorder::undoStroke() {
  if (current_) {
    current_.reset();
    if (overlay_) overlay_->cancel();
    return;
  }
  if (strokes_.empty()) return;
  strokes_.pop_back();
  if (overlay_) overlay_->removeNewestStrip();
}

void TalkRecorder::beginPointerGesture() {
  {
    std::lock_guard lock(carryLock_);
    carryStop_ = true;
  }
  {
    std::lock_guard lock(inkLock_);
    boxDragging_ = true;
    suppressInkUntilModRelease_ = true;
    inkBuf_.clear();
  }
  if (recording_) endStroke(talkTime());
}

void TalkRecorder::endPointerGesture() {
  const auto flag = drawFlag();
  const bool held = flag && (platform::Input::shared().modifierFlags() & *flag);
  std::lock_guard lock(inkLock_);
  boxDragging_ = false;
  if (!held) suppressInkUntilModRelease_ = false;
  inkBuf_.clear();
}

// A stroke begun before the recording ran: its points so far, then the
// pointer's motion while the modifier stays held, until the recording takes it.
void TalkRecorder::carryStroke(const std::vector<QPointF>& points) {
  if (!starting_ || recording_) return;
  const auto flag = drawFlag();
  const bool stop = !flag;
  {
    std::lock_guard lock(carryLock_);
    carryBuf_ = points;
    carryStop_ = stop;
  }
  carry_ = points;
  if (onCarry) onCarry(carry_);
  carryDone_ = stop;
  carryMonitors_.clear();
  if (carryTimer_) platform::Scheduler::shared().cancel(*carryTimer_);
  carryTimer_.reset();
  if (stop) return;
  std::weak_ptr<bool> alive = alive_;
  const auto sample = [this, alive, flag](const platform::InputEvent& e) {
    if (alive.expired()) return;
    std::lock_guard lock(carryLock_);
    if (carryStop_) return;
    const std::uint64_t mods = e.flags & platform::flag::kShortcutMask;
    if (!(mods & *flag) || (mods & ~*flag) || mouseButtonDown()) {
      carryStop_ = true;
      return;
    }
    if (!carryBuf_.empty() && QLineF(carryBuf_.back(), e.location).length() >= kPointSpacing)
      carryBuf_.push_back(e.location);
  };
  const std::uint64_t mask = platform::maskBit(platform::EventType::mouseMoved) | platform::maskBit(platform::EventType::flagsChanged);
  carryMonitors_.push_back(platform::Input::shared().addMonitor(mask, platform::MonitorScope::global, sample));
  carryMonitors_.push_back(platform::Input::shared().addMonitor(mask, platform::MonitorScope::local, sample));
  auto polls = std::make_shared<int>(0);
  carryTimer_ = platform::Scheduler::shared().every(kCarryPoll, [this, alive, polls] {
    if (alive.expired()) return;
    if (starting_ && !recording_ && *polls < kCarryPolls) {
      ++*polls;
      takeCarry();
      return;
    }
    if (carryTimer_) platform::Scheduler::shared().cancel(*carryTimer_);
    carryTimer_.reset();
  });
}

void TalkRecorder::takeCarry() {
  std::vector<QPointF> buf;
  bool stop = false;
  {
    std::lock_guard lock(carryLock_);
    buf = carryBuf_;
    stop = carryStop_;
  }
  if (buf.size() != carry_.size()) {
    carry_ = std::move(buf);
    if (onCarry) onCarry(carry_);
  }
  carryDone_ = stop;
}

// --- Picks and application use --------------------------------------------------

void TalkRecorder::addPick(const Picked& picked, std::optional<double> at) {
  if (!recording_ && !starting_) return;
  double t = 0;
  if (at) {
    t = *at;
  } else {
    t = talkTime();
    if (picked.clickHost) t = std::max(0.0, t - double(platform::hostClockMicros() - *picked.clickHost) / 1e6);
  }
  if (picked.kind == Picked::Kind::window) return;
  if (picked.kind == Picked::Kind::region) {
    if (!picked.rect) return;
    TalkPick pick;
    pick.t = t;
    pick.kind = TalkPick::Kind::region;
    pick.rect = *picked.rect;
    if (!picked.items.isEmpty()) pick.label = picked.element;
    pick.point = picked.point;
    pick.items = picked.items;
    pick.itemRects = picked.itemRects;
    picks_.push_back(std::move(pick));
    flashPick(picks_.back(), false);
    return;
  }
  const QPointF p = picked.point.value_or(QPointF());
  const QRectF rect = picked.rect.value_or(
      QRectF(p.x() - kBarePointSide / 2, p.y() - kBarePointSide / 2, kBarePointSide, kBarePointSide));
  if (!picks_.empty()) {
    TalkPick& last = picks_.back();
    const double latest = last.lastT >= 0 ? last.lastT : last.t;
    const bool strokeSince =
        current_ || std::any_of(strokes_.begin(), strokes_.end(), [&](const TalkStroke& s) { return s.t0 > latest; });
    if (last.kind == TalkPick::Kind::element && last.label == picked.element && t - latest < kRepeatWindow &&
        !strokeSince) {
      ++last.count;
      last.lastT = t;
      if (overlay_) overlay_->flash(rect, picked.rect ? picked.element : std::nullopt, false, {});
      return;
    }
  }
  TalkPick pick;
  pick.t = t;
  pick.kind = TalkPick::Kind::element;
  pick.rect = rect;
  pick.label = picked.element;
  pick.point = picked.point;
  pick.path = picked.axPath;
  pick.dom = picked.dom;
  pick.casual = picked.casual;
  picks_.push_back(std::move(pick));
  if (overlay_) overlay_->flash(rect, picked.rect ? picked.element : std::nullopt, false, {});
}

// A pick on the panel: a region with its items counted and outlined, an
// element with its label (`stored`: the label it was recorded with).
void TalkRecorder::flashPick(const TalkPick& pick, bool stored) {
  if (!overlay_) return;
  if (pick.kind == TalkPick::Kind::region) {
    std::optional<QString> count;
    if (!pick.items.isEmpty()) {
      const auto n = pick.items.size();
      count = QString::number(n) + (n == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
    }
    overlay_->flash(pick.rect, count, true, pick.itemRects);
    return;
  }
  overlay_->flash(pick.rect, stored ? pick.label : std::nullopt, false, {});
}

void TalkRecorder::showStartingPicks() {
  for (const TalkPick& pick : picks_) flashPick(pick, true);
}

std::optional<QPointF> TalkRecorder::lastPickPoint() const {
  const TalkPick* best = nullptr;
  for (const TalkPick& p : picks_) {
    if (!best || p.t > best->t) best = &p;
  }
  if (!best) return std::nullopt;
  return best->point.value_or(best->rect.center());
}

void TalkRecorder::setUsingApp(bool on) {
  if (usingApp_ == on) return;
  usingApp_ = on;
  if (overlay_) overlay_->setInkHidden(on);
  const double t = talkTime();
  if (!on) {
    closeAppUse(t);
    return;
  }
  endStroke(t);
  usingSince_ = t;
}

void TalkRecorder::closeAppUse(double t) {
  if (!usingSince_) return;
  const double since = *usingSince_;
  usingSince_.reset();
  const std::int32_t own = platform::Apps::shared().ownPid();
  std::vector<std::int32_t> candidates;
  const QPointF pointer = platform::Windows::shared().pointer();
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
    if (!w.bounds || !w.bounds->contains(pointer) || w.layer.value_or(0) != 0 || w.alpha.value_or(1) <= 0.05) continue;
    if (w.ownerPid) candidates.push_back(*w.ownerPid);
    break;
  }
  if (const auto front = platform::Apps::shared().frontmost()) candidates.push_back(front->pid);
  QString name;
  for (const std::int32_t pid : candidates) {
    if (pid == own) continue;
    const auto app = platform::Apps::shared().application(pid);
    if (!app || !app->regular) continue;
    name = app->name;
    break;
  }
  if (name.isEmpty()) name = snap_ ? snap_->appName : QStringLiteral("the app");
  appUse_.push_back(TalkAppUse{since, t, name});
}

void TalkRecorder::addChange(TalkChange change) {
  if (!recording_) return;
  changes_.push_back(std::move(change));
}

bool TalkRecorder::takesChange(const std::vector<TalkChange>& changes, const QString& what, double t) {
  if (changes.size() >= kMaxChanges) return false;
  return changes.empty() || changes.back().what != what || t - changes.back().t >= kRepeatChange;
}

void TalkRecorder::screenChanged(const QString& kind, const QString& what, const std::optional<QRectF>& rect) {
  if (!recording_) return;
  const double t = talkTime();
  if (takesChange(changes_, what, t)) changes_.push_back(TalkChange{t, kind, what, rect, -1});
}
