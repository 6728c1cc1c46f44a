// Zoom hand-off and pass-through: the application beneath gets the zoom and,
// while the user asks, every click and key.
#include "overlay/Overlay.h"
#include "overlay/OverlayHint.h"
#include "overlay/OverlayLookUps.h"
#include "overlay/OverlayView.h"
#include "platform/Apps.h"
#include "platform/Input.h"
#include "platform/Panels.h"
#include "platform/Windows.h"
#include "ui/KespView.h"

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// Each this much of gathered pinch zooms the application one step.
constexpr double kPinchStep = 0.14;

// The application's zoom keys on this desk: Control with "=", "-" or "0".
bool postZoomKey(std::uint16_t keyCode, std::int32_t pid) {
  platform::InputEvent down;
  down.type = platform::EventType::keyDown;
  down.keyCode = keyCode;
  down.flags = platform::flag::kControl;
  platform::InputEvent up = down;
  up.type = platform::EventType::keyUp;
  return platform::Input::shared().postToProcess(down, pid) && platform::Input::shared().postToProcess(up, pid);
}

}  // namespace

void Overlay::pinchStep(double magnification) {
  pinchAccum += magnification;
  while (pinchAccum >= kPinchStep) {
    postZoomKey(platform::key::kEqual, currentPid());
    pinchAccum -= kPinchStep;
  }
  while (pinchAccum <= -kPinchStep) {
    postZoomKey(platform::key::kMinus, currentPid());
    pinchAccum += kPinchStep;
  }
}

void Overlay::letZoomThrough() {
  if (zoomingPassThrough) return;
  zoomingPassThrough = true;
  setPanelsPassInput(true);
}

void Overlay::handlePinch(double magnification, bool local, bool ended) {
  if (panels.empty() || live || passThrough) return;
  zoomedWhilePointing = true;
  if (ended) {
    pinchAccum = 0;
    scheduleZoomRestore(0.08);
    return;
  }
  letZoomThrough();
  // A pinch that went to the application zooms it already; one that reached
  // the overlay is turned into the application's zoom keys.
  if (local && currentPid() != ownPid_) pinchStep(magnification);
  scheduleZoomRestore(0.24);
}

void Overlay::handleSmartMagnify() {
  if (panels.empty() || live || passThrough) return;
  zoomedWhilePointing = true;
  letZoomThrough();
  if (currentPid() != ownPid_) postZoomKey(platform::key::kEqual, currentPid());
  scheduleZoomRestore(0.24);
}

void Overlay::beginTwoFingerTouch() {
  if (panels.empty() || live || passThrough) return;
  zoomedWhilePointing = true;
  letZoomThrough();
  scheduleZoomRestore(0.35);
}

bool Overlay::forwardZoomEvent(const platform::InputEvent& event) {
  if (panels.empty() || live || passThrough || currentPid() == ownPid_) return false;
  platform::InputEvent forwarded = event;
  forwarded.flags = (event.flags & ~platform::flag::kCommand) | platform::flag::kControl;
  bool posted = false;
  if (event.type == platform::EventType::scrollWheel) {
    forwarded.location = platform::Windows::shared().pointer();
    posted = platform::Input::shared().postToProcess(forwarded, currentPid());
  } else {
    posted = postZoomKey(event.keyCode, currentPid());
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

void Overlay::togglePassThrough(double keyAt) {
  if (panels.empty()) return;
  passThrough = !passThrough;
  // The strips would hang over an application the user is working in.
  for (const auto& strips : stripViews) {
    if (strips) strips->setVisible(!passThrough);
  }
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
    // Keys now go to the application; Shift-Tab alone is held back for us.
    QPointer<Overlay> self(this);
    passTap_ = platform::Input::shared().createTap(
        platform::maskBit(platform::EventType::keyDown), [self, keyAt](const platform::InputEvent& e) {
          if (e.type != platform::EventType::keyDown || e.keyCode != platform::key::kTab ||
              (e.flags & platform::flag::kShortcutMask) != platform::flag::kShift) {
            return platform::TapVerdict::pass;
          }
          // The tap can still be handed the very press that turned passing
          // on: the desk's raw key stream runs behind the window's own.
          if (keyAt > 0 && e.timestamp <= keyAt) return platform::TapVerdict::pass;
          if (!e.isRepeat) {
            platform::onMain([self] {
              if (self && self->passThrough) self->togglePassThrough();
            });
          }
          return platform::TapVerdict::swallow;
        });
    if (passTap_) passTap_->claimKeys({{platform::key::kTab, platform::flag::kShift}});
    if (hint_) hint_->hide();
    // A panel that paints the picture of the tap would keep the screen
    // frozen while the user works: it goes, and the live screen shows.
    for (const auto& view : panels) {
      if (view && view->opaque()) view->hide();
    }
    // The banner is a small window of its own, made on the first pass.
    if (!banner_) {
      if (OverlayView* home = homeView())
        banner_ = new HintBanner(snap->appName, currentHintKeys().tapKeys, home, home->map().toView(snap->frame));
    }
    if (banner_) banner_->show();
    platform::Apps::shared().activate(currentPid());
    onPassThrough(true);
    redraw();
    return;
  }
  passTap_.reset();
  // The screen changed while the user worked: the snapshot and the panels'
  // pictures are taken again from the live screen, with nothing of ours on it.
  if (banner_) banner_->hide();
  platform::Panels::shared().settle();
  onPassThrough(false);
  onResume();
  retakePictures();
  for (const auto& view : panels) {
    if (!view || view->isVisible()) continue;
    view->show();
    view->raise();
  }
  setPanelsPassInput(false);
  if (hint_) hint_->show();
  takeMouse(cursorHeldByApp(*snap));
  hoverWinAt = kDistantPast;
  hover(platform::Windows::shared().pointer());
  redraw();
}

