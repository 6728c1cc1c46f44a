/*
 * Keeps in memory what callers ask of panel windows, so that a test can read it back. Requests to
 * stay above, pass input, grab input or show an area are recorded by window id, and the const
 * readers report them. Each method takes the same mutex, and readers return copies.
 */
#include "platform/fake/FakePanels.h"

#include <algorithm>

namespace platform::fake {

bool FakePanels::compositorRunning() {
  std::lock_guard lock(mutex_);
  return compositor_;
}

void FakePanels::keepAboveAll(WindowId window) {
  std::lock_guard lock(mutex_);
  if (std::find(above_.begin(), above_.end(), window) == above_.end()) above_.push_back(window);
}

void FakePanels::setPassesInput(WindowId window, bool passes) {
  std::lock_guard lock(mutex_);
  // Removing first keeps at most one entry per window, so a single call with false undoes repeated
  // calls with true.
  passing_.erase(std::remove(passing_.begin(), passing_.end(), window), passing_.end());
  if (passes) passing_.push_back(window);
}

void FakePanels::grabInput(WindowId window) {
  std::lock_guard lock(mutex_);
  grab_ = window;
  // Counts calls, not held grabs: grabbing for 5, then 7, then releasing leaves the count at 2 and
  // nothing held.
  ++grabs_;
}

bool FakePanels::inputHeld() {
  std::lock_guard lock(mutex_);
  // Id 0 means no grab.
  return grab_ != 0;
}

void FakePanels::releaseInput() {
  std::lock_guard lock(mutex_);
  grab_ = 0;
}

void FakePanels::showOnly(WindowId window, const QRegion& area) {
  std::lock_guard lock(mutex_);
  // Appends rather than replaces, so the whole sequence of areas stays readable, repeats included.
  shown_[window].push_back(area);
}

std::optional<QRegion> FakePanels::shownArea(WindowId window) const {
  std::lock_guard lock(mutex_);
  const auto it = shown_.find(window);
  // No value means never shown, which differs from an empty region that was set.
  if (it == shown_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<QRegion> FakePanels::shownAreas(WindowId window) const {
  std::lock_guard lock(mutex_);
  const auto it = shown_.find(window);
  return it == shown_.end() ? std::vector<QRegion>{} : it->second;
}

void FakePanels::setCompositor(bool running) {
  std::lock_guard lock(mutex_);
  compositor_ = running;
}

bool FakePanels::keptAbove(WindowId window) const {
  std::lock_guard lock(mutex_);
  return std::find(above_.begin(), above_.end(), window) != above_.end();
}

bool FakePanels::passesInput(WindowId window) const {
  std::lock_guard lock(mutex_);
  return std::find(passing_.begin(), passing_.end(), window) != passing_.end();
}

WindowId FakePanels::grabbedBy() const {
  std::lock_guard lock(mutex_);
  return grab_;
}

int FakePanels::grabs() const {
  std::lock_guard lock(mutex_);
  return grabs_;
}

}  // namespace platform::fake
