#include "platform/Panels.h"

#include "platform/ServiceStart.h"

#include <atomic>

namespace platform {

namespace {

// Stands in until a backend is installed: nothing to stay above, nothing to grab.
class NoPanels final : public Panels {
 public:
  bool compositorRunning() override { return false; }
  void keepAboveAll(WindowId) override {}
  void setPassesInput(WindowId, bool) override {}
  void grabInput(WindowId) override {}
  bool inputHeld() override { return false; }
  void releaseInput() override {}
};

std::atomic<Panels*> installed{nullptr};

}  // namespace

Panels& Panels::shared() {
  static NoPanels none;
  Panels* p = installed.load(std::memory_order_acquire);
  if (!p) {
    startServices();
    p = installed.load(std::memory_order_acquire);
  }
  return p ? *p : none;
}

void Panels::install(Panels* p) { installed.store(p, std::memory_order_release); }

}  // namespace platform
