// Zoom hand-off and pass-through: the application beneath gets the zoom and,
// while the user asks, every click and key.
#include "overlay/Overlay.h"
#include "overlay/OverlayHint.h"
#include "overlay/OverlayLookUps.h"
#include "platform/Apps.h"
#include "platform/Input.h"
#include "platform/Panels.h"
#include "platform/Windows.h"

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// Each this much of gathered pinch zooms the application one step.
constexpr double kPinchStep = 0.14;

bool postZoomKey(std::uint16_t keyCode) {
  platform::InputEvent down;
  down.type = platform::EventType::keyDown;
  down.keyCode = keyCode;
  down.flags = platform::flag::kControl;
  platform::InputEvent up = down;
  up.type = platform::EventType::keyUp;
  return platform::Input::shared().post(down) && platform::Input::shared().post(up);
}

}  // namespace

void Overlay::pinchStep(double magnification) {
  pinchAccum += magnification;
  while (std::abs(pinchAccum) >= kPinchStep) {
    const bool in = pinchAccum > 0;
    postZoomKey(in ? platform::key::kEqual : platform::key::kMinus);
    pinchAccum += in ? -kPinchStep : kPinchStep;
  }
}

void Overlay::handlePinch(double magnification, bool local) {
  if (panels.empty() || live || (!local && passThrough)) return;
  zoomedWhilePointing = true;
  pinchStep(magnification);
  scheduleZoomRestore(0.25);
}

void Overlay::handleSmartMagnify() {
  if (panels.empty() || live) return;
  zoomedWhilePointing = true;
  postZoomKey(platform::key::k0);
  scheduleZoomRestore(0.25);
}

void Overlay::beginTwoFingerTouch() {
  if (panels.empty() || live || passThrough) return;
  zoomingPassThrough = true;
  setPanelsPassInput(true);
}

bool Overlay::forwardZoomEvent(const platform::InputEvent& event) {
  if (panels.empty() || live) return false;
  platform::InputEvent forwarded = event;
  forwarded.flags = (event.flags & ~platform::flag::kCommand) | platform::flag::kControl;
  bool posted = false;
  if (event.type == platform::EventType::scrollWheel) {
    forwarded.location = platform::Windows::shared().pointer();
    setPanelsPassInput(true);
    zoomingPassThrough = true;
    posted = platform::Input::shared().post(forwarded);
  } else {
    posted = postZoomKey(event.keyCode);
  }
  if (!posted) return false;
  zoomedWhilePointing = true;
  scheduleZoomRestore(0.25);
  return true;
}

void Overlay::scheduleZoomRestore(double delaySeconds) {
  if (zoomRestoreTimer_) platform::Scheduler::shared().cancel(*zoomRestoreTimer_);
  QPointer<Overlay> self(this);
  const auto delay = std::chrono::milliseconds(std::llround(delaySeconds * 1000));
  zoomRestoreTimer_ = platform::Scheduler::shared().after(delay, [self] {
    if (!self) return;
    self->zoomRestoreTimer_.reset();
    if (self->panels.empty()) return;
    self->zoomingPassThrough = false;
    self->pinchAccum = 0;
    if (!self->passThrough) self->setPanelsPassInput(false);
    if (self->onZoomSettled) self->onZoomSettled();
    if (!self) return;
    self->hoverWinAt = kDistantPast;
    self->hover(platform::Windows::shared().pointer());
  });
}

void Overlay::togglePassThrough() {
  if (panels.empty()) return;
  passThrough = !passThrough;
  if (passThrough) {
    chain.clear();
    highlight.reset();
    drag.reset();
    dragStart.reset();
    dragItems.clear();
    dragAX.clear();
    dragAXFor.reset();
    setPanelsPassInput(true);
    platform::Panels::shared().releaseInput();
    if (hint_) hint_->hide();
    platform::Apps::shared().activate(currentPid());
    onPassThrough(true);
    redraw();
    return;
  }
  setPanelsPassInput(false);
  if (hint_) hint_->show();
  onPassThrough(false);
  onResume();
  takeMouse(cursorHeldByApp(*snap));
  hoverWinAt = kDistantPast;
  hover(platform::Windows::shared().pointer());
  redraw();
}

void Overlay::floatHint() {}

bool Overlay::grabHint(QPointF, QWidget*) { return false; }
bool Overlay::dragHint(QPointF, QWidget*) { return false; }
bool Overlay::dropHint() { return false; }
