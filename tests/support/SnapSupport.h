#pragma once

// A snapshot finished as a tap finishes it: its screenshot and its look-up,
// both waited for.

#include "kesp/Context.h"
#include "support/X11Session.h"

#include <chrono>
#include <memory>

namespace testx11 {

// Takes `snap`'s screenshot and runs its look-up; true once both ended
// within `limit`. The jobs hold the snapshot only weakly, so one that ends
// after the limit finds it gone.
inline bool finishSnap(const std::shared_ptr<Snap>& snap, bool deviceShot, std::chrono::milliseconds limit) {
  auto shot = std::make_shared<bool>(false);
  auto looked = std::make_shared<bool>(false);
  const std::weak_ptr<Snap> weak = snap;
  snap->capture([weak, shot] {
    *shot = true;
    if (const auto s = weak.lock()) s->finishOne();
  });
  snap->lookUp(deviceShot, [weak, looked] {
    *looked = true;
    if (const auto s = weak.lock()) s->finishOne();
  });
  return waitUntil([&] { return *shot && *looked; }, limit);
}

}  // namespace testx11
