// The Replay switch of the status menu and what the delegate does with the
// recorder's state reports: restarts after the system stopped it, and the
// reason shown under the switch.
#include "app/AppDelegateReplay.h"

#include "media/Replay.h"
#include "platform/Defaults.h"

#include <QPointer>

namespace {

// The stored wish for Replay, kept apart from whether the recorder is running; the restart logic
// compares the two.
const QString kReplayOn = QStringLiteral("replayOn");
const QString kNeedsScreenRecording = QStringLiteral("needs Screen capture");
// The system's stops are answered by this many restarts in a row, the n-th n × 2 s later.
constexpr int kMaxRestarts = 5;

}  // namespace

void replayHooks(AppDelegate::Hooks& h) {
  h.replay.running = [] { return Replay::shared().running(); };
  h.replay.start = [] { Replay::shared().start(); };
  h.replay.stop = [](const std::optional<QString>& reason) { Replay::shared().stop(reason); };
  // The callback is assigned to onState, not added to a list, so a later observe takes the place
  // of an earlier one.
  h.replay.observe = [](std::function<void(bool, const std::optional<QString>&)> fn) {
    Replay::shared().onState = std::move(fn);
  };
}

// Flips the stored wish. Without the screen capture permission the wish is forced off, even if it
// was on, and the permission guide is asked for.
void AppDelegate::toggleReplay() {
  auto granted = [this] { return hooks.desktop.screenRecordingGranted && hooks.desktop.screenRecordingGranted(); };
  Defaults& defaults = Defaults::standard();
  if (!granted()) {
    defaults.set(kReplayOn, false);
    replayError = kNeedsScreenRecording;
    updateReplayUI();
    if (hooks.guide.askPermission) hooks.guide.askPermission(QStringLiteral("screen-capture"));
    return;
  }
  const bool wasOn = defaults.boolean(kReplayOn);
  // Stored before the recorder is told to stop or start, because replayChanged reads this value to
  // tell a wanted recording from one just switched off.
  defaults.set(kReplayOn, !wasOn);
  if (wasOn) {
    replayError.reset();
    if (hooks.replay.stop) hooks.replay.stop(std::nullopt);
  } else if (granted()) {
    replayError.reset();
    if (hooks.replay.start) hooks.replay.start();
  } else {
    replayError = kNeedsScreenRecording;
  }
  updateReplayUI();
}

// Sorts a state report into three cases: running clears the restart count, a system stop while
// wanted schedules a restart, and another stop with a reason is shown as an error. A stop without
// a reason only refreshes the menu.
void AppDelegate::replayChanged(bool running, const std::optional<QString>& reason) {
  const bool wanted = Defaults::standard().boolean(kReplayOn);
  if (running) {
    replayRestarts = 0;
  } else if (reason == QStringLiteral("system") && wanted && replayRestarts < kMaxRestarts) {
    ++replayRestarts;
    const QPointer<AppDelegate> weak(this);
    // Waits grow with the count: 2, 4, 6, 8, then 10 seconds. By then the delegate may be gone,
    // the switch off or the recorder running again, so all three are checked first.
    later(platform::Millis(2000 * replayRestarts), [weak] {
      if (!weak || !Defaults::standard().boolean(kReplayOn) || (weak->hooks.replay.running && weak->hooks.replay.running()))
        return;
      if (weak->hooks.desktop.screenRecordingGranted && weak->hooks.desktop.screenRecordingGranted()) {
        weak->replayError.reset();
        if (weak->hooks.replay.start) weak->hooks.replay.start();
      } else {
        weak->replayError = kNeedsScreenRecording;
        weak->updateReplayUI();
      }
    });
    updateReplayUI();
    return;
  } else if (reason && wanted) {
    // A system stop gets here once five restarts have been used up without a running report
    // between them.
    const QString message = *reason == QStringLiteral("system")
                                ? QStringLiteral("stopped by the system again and again (is the disk nearly full?)")
                                : *reason;
    replayError = message;
    // Only messages starting with "stopped" turn the switch off and raise a toast; other reasons
    // leave the wish stored.
    if (message.startsWith(QStringLiteral("stopped"))) {
      Defaults::standard().set(kReplayOn, false);
      toast(QStringLiteral("Replay ") + message, false);
    }
  }
  updateReplayUI();
}
