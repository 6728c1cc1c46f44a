// The overlay while a talk records: it lets every click through to the
// applications beneath and takes the mouse only while the draw modifier is
// held or a draw gesture runs; its floating hint bar shows the recording
// time, the microphone level and the last words heard.
#include "overlay/Overlay.h"
#include "overlay/OverlayHint.h"
#include "overlay/OverlayView.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "platform/Apps.h"
#include "platform/Input.h"
#include "platform/BoardLogFile.h"
#include "platform/Panels.h"
#include "ui/KespView.h"

#include <cmath>

namespace {

constexpr platform::Millis kLiveStep{33};  // about 1/30 s
constexpr double kLiveBoxMin = 5;          // a drag is a box once wider or higher than this
constexpr int kLiveWordsMax = 64;

bool liveDrawHeld(std::uint64_t flags) {
  const auto flag = drawModifierFlag(Shortcuts::shared().drawModifier());
  return flag && (flags & *flag) != 0;
}

}  // namespace

LiveHear liveHearOf(float level, const QString& words) {
  LiveHear out;
  out.level = level < 0 || std::isnan(level) ? -1 : int(std::lround(double(level) * 5));
  out.words = tail(words, kLiveWordsMax);
  return out;
}

void Overlay::startLive() {
  if (!live || panels.empty()) return;
  // The person's application keeps the keyboard: the recording's keys reach
  // the event tap, and typing goes on.
  platform::Panels::shared().releaseInput();
  floatHint();
  setCatching(false);
  if (snap->pid != ownPid_) platform::Apps::shared().activate(snap->pid);
  QPointer<Overlay> self(this);
  timers_.push_back(platform::Scheduler::shared().every(kLiveStep, [self] {
    if (self) self->liveStep();
  }));
}

void Overlay::setCatching(bool on) {
  // Asked before the panels take the pointer: from then on the pointer shows
  // our own cursor, not the application's.
  const bool pointerHidden = live && on && platform::Input::shared().cursorVisible() == false;
  catching = on;
  passThrough = !on;
  setPanelsPassInput(!on);
  if (pointerHidden) {
    grabFocusFromGame();
  } else if (live && !on && grabbedFromGame) {
    // The application that hides the pointer gets its keyboard back.
    grabbedFromGame = false;
    platform::Panels::shared().releaseInput();
    if (snap->pid != ownPid_) platform::Apps::shared().activate(snap->pid);
  }
  for (const auto& view : panels) {
    if (view) view->setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
  }
  if (!on) {
    chain.clear();
    highlight.reset();
    drag.reset();
    dragStart.reset();
    dragItems.clear();
    if (inking && !ink.empty() && ink.back().size() < 2) ink.pop_back();
    inking = false;
  }
  redraw();
}

// An application that hides the pointer (a game) usually holds the keyboard
// too: the panel under the pointer takes it, so that the drawing keys reach us.
void Overlay::grabFocusFromGame() {
  grabbedFromGame = true;
  const QPointF pointer = platform::Windows::shared().pointer();
  OverlayView* key = nullptr;  // the panel under the pointer, else the first
  for (const auto& view : panels) {
    if (view && (!key || view->displayFrame().contains(pointer))) key = view;
  }
  if (key) {
    key->raise();
    key->activateWindow();
    key->setFocus();
    platform::Panels::shared().grabInput(static_cast<platform::WindowId>(key->winId()));
  }
  appendBoardLog(QStringLiteral("recording: Shift with the pointer hidden, ostrevin takes the focus to draw"));
}

void Overlay::liveStep() {
  if (!live || panels.empty()) return;
  const std::uint64_t flags = platform::Input::shared().modifierFlags();
  const bool held = liveDrawHeld(flags);
  if (held || dragStart) {
    if (!catching) setCatching(true);
  } else if (catching != liveTapDragging) {
    setCatching(liveTapDragging);
  }
  bool want = false;
  if (held && catching) {
    want = (flags & platform::flag::kOption) != 0;
    if (want == livePointing) return;
  } else if (!livePointing) {
    return;
  }
  livePointing = want;
  const QPointF p = platform::Windows::shared().pointer();
  if (catching && !dragStart) {
    shift(!livePointing, p);
    if (livePointing) hover(p);
  }
}

void Overlay::followRecordingFlags(std::uint64_t flags) {
  if (!live || completing || panels.empty()) return;
  if (liveDrawHeld(flags) || dragStart) {
    if (!catching) setCatching(true);
  } else if (liveTapDragging != catching) {
    setCatching(liveTapDragging);
  }
}

bool Overlay::handleLiveTapMouse(platform::EventType type, QPointF at, std::uint64_t flags) {
  if (!live || panels.empty()) {
    liveTapDragging = false;
    return false;
  }
  switch (type) {
    case platform::EventType::leftMouseDown: {
      if (!liveDrawHeld(flags)) return false;
      if (hint_ && hint_->floating() && hint_->window()->isVisible() &&
          hint_->window()->frameGeometry().contains(at.toPoint()))
        return false;
      if (!catching) setCatching(true);
      onGestureBegin();
      TapKey::shared().logic.clean = false;
      TapKey::shared().stopHoldWatch();
      disarmEscape();
      liveTapDragging = true;
      down(at, true);
      return true;
    }
    case platform::EventType::leftMouseDragged:
      if (!liveTapDragging) return false;
      dragLiveTo(at);
      return true;
    case platform::EventType::leftMouseUp: {
      if (!liveTapDragging) return false;
      liveTapDragging = false;
      QPointer<Overlay> self(this);
      up(at);
      if (!self) return true;
      onGestureEnd();
      if (liveDrawHeld(flags) || dragStart) {
        if (!catching) setCatching(true);
      } else if (catching != liveTapDragging) {
        setCatching(liveTapDragging);
      }
      return true;
    }
    default:
      return false;
  }
}

void Overlay::dragLiveTo(QPointF p) {
  if (!dragStart) return;
  const QRectF box = spanned(*dragStart, p);
  if (box.width() <= kLiveBoxMin && box.height() <= kLiveBoxMin) return;
  drag = box;
  refreshDragItems(box, false);
  redraw();
}

void Overlay::beginExternalLiveDrag(QPointF from, QPointF to) {
  if (!live || panels.empty()) return;
  if (!catching) setCatching(true);
  onGestureBegin();
  down(from, false);
  dragLiveTo(to);
}

void Overlay::setRecTime(double seconds) {
  if (!live || !std::isfinite(seconds)) return;
  const int whole = int(std::trunc(seconds));
  if (recSeconds && *recSeconds == whole) return;
  recSeconds = whole;
  refreshHints();
}

void Overlay::setRecHear(float level, const QString& words) {
  if (!live) return;
  const LiveHear now = liveHearOf(level, words);
  if (now.level == recHear.level && now.words == recHear.words) return;
  recHear = now;
  refreshHints();
}

void Overlay::setExtraLiveButton(std::optional<LiveButton> button) {
  extraLiveButton_ = std::move(button);
  if (hint_) hint_->rebuild();
}

void Overlay::showCarry(const std::vector<QPointF>& stroke) {
  std::vector<std::vector<QPointF>> strokes;
  if (stroke.size() >= 2) strokes.push_back(stroke);
  for (const auto& strips : stripViews) {
    if (!strips) continue;
    strips->show();
    // The view repaints only around the stroke's newest points while it grows.
    strips->setStrokes(strokes);
  }
}
