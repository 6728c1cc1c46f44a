#pragma once

#include "platform/Panels.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::fake {

// Records what the panels asked, for tests.
class FakePanels final : public Panels {
 public:
  bool compositorRunning() override;
  void keepAboveAll(WindowId window) override;
  void setPassesInput(WindowId window, bool passes) override;
  void grabInput(WindowId window) override;
  bool inputHeld() override;
  void releaseInput() override;
  void showOnly(WindowId window, const QRegion& area) override;

  void setCompositor(bool running);
  bool keptAbove(WindowId window) const;
  bool passesInput(WindowId window) const;
  // The window that holds the grab; 0 when none.
  WindowId grabbedBy() const;
  int grabs() const;
  // The area last asked for by `showOnly`; none while the whole window shows.
  std::optional<QRegion> shownArea(WindowId window) const;
  // Every area asked for by `showOnly`, oldest first.
  std::vector<QRegion> shownAreas(WindowId window) const;

 private:
  mutable std::mutex mutex_;
  bool compositor_ = false;
  std::vector<WindowId> above_;
  std::vector<WindowId> passing_;
  WindowId grab_ = 0;
  int grabs_ = 0;
  std::map<WindowId, std::vector<QRegion>> shown_;
};

// Installs a FakePanels for the guard's lifetime.
class ScopedFakePanels {
 public:
  ScopedFakePanels() { Panels::install(&panels); }
  ~ScopedFakePanels() { Panels::install(nullptr); }
  ScopedFakePanels(const ScopedFakePanels&) = delete;
  ScopedFakePanels& operator=(const ScopedFakePanels&) = delete;
  FakePanels panels;
};

}  // namespace platform::fake
