/*
 * Creates the snapshot and holds back closures until its slow work ends. The two jobs count down
 * one shared counter, while the device screenshot has its own flag and waiter list, so either wait
 * can end without the other.
 */
#include "kesp/Context.h"

#include <QWidget>
#include <QWindow>

#include <utility>

namespace {

const QString kNoName = QStringLiteral("App");
const QString kOwnTitle = QStringLiteral("ostrevin");

AXElement snapElement(AXElement e) {
  // Set before `findWindow` runs, so the limit is already in place there.
  if (e) platform::ax::Accessibility::shared().setMessagingTimeout(e, kSnapMessagingTimeout);
  return e;
}

}  // namespace

Snap::Snap(const platform::RunningApp& a, AXElement element)
    : app(a),
      pid(a.pid),
      appName(a.name.isEmpty() ? kNoName : a.name),
      bundleId(a.bundleId),
      axApp(std::move(element)) {}

std::shared_ptr<Snap> Snap::make(const platform::RunningApp& app, std::optional<platform::WindowId> preferredWindowID,
                                 std::optional<AXElement> axApp) {
  AXElement element = axApp ? std::move(*axApp) : platform::ax::applicationElement(app.pid);
  std::shared_ptr<Snap> snap(new Snap(app, snapElement(std::move(element))));
  snap->findWindow(preferredWindowID);
  return snap;
}

void Snap::finishOne() {
  // The count starts at 2: the first call sees 2 and returns, the second sees 1 and runs the
  // waiters, and a later one sees 0 and does nothing.
  const int before = pending_--;
  if (before != 1) return;
  std::vector<std::function<void()>> taken;
  taken.swap(waiters_);
  for (auto& fn : taken) fn();
}

void Snap::whenReady(std::function<void()> fn) {
  if (pending_ < 1)
    fn();
  else
    waiters_.push_back(std::move(fn));
}

void Snap::afterDeviceShot(std::function<void()> fn) {
  if (!deviceShotPending_)
    fn();
  else
    deviceShotWaiters_.push_back(std::move(fn));
}

void Snap::finishDeviceShot() {
  // Cleared before the waiters run, so a closure that calls `afterDeviceShot` again runs at once
  // instead of joining a list already emptied.
  deviceShotPending_ = false;
  std::vector<std::function<void()>> taken;
  taken.swap(deviceShotWaiters_);
  for (auto& fn : taken) fn();
}

void Snap::use(const QWidget& window) {
  windowID = static_cast<platform::WindowId>(window.winId());
  frame = window.frameGeometry();
  const QString t = window.windowTitle();
  title = t.isEmpty() ? kOwnTitle : t;
}
