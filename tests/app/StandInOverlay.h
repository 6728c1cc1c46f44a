/*
 * Reports its panels as present until complete() or dismiss() clears them. done() and complete()
 * pass the pick to the callback given at construction, while dismiss() calls nothing.
 */
#pragma once

#include "capture/KespFlow.h"

#include <functional>
#include <optional>
#include <utility>

// Stands in for the pointing overlay in the application's desktop tests: it
// shows nothing and only ends when told to.
class StandInOverlay : public PointingOverlay {
 public:
  explicit StandInOverlay(std::function<void(std::optional<Picked>)> d) : done_(std::move(d)) {}
  void done(std::optional<Picked> pick) override { done_(std::move(pick)); }
  bool hasPanels() const override { return panels_; }
  bool passThrough() const override { return false; }
  bool live() const override { return false; }
  bool completing() const override { return false; }
  bool zoomedWhilePointing() const override { return false; }
  void setZoomedWhilePointing(bool) override {}
  void togglePassThrough() override {}
  // The panels go before the callback runs, so a callback that asks hasPanels() already gets
  // false.
  void complete(const Picked& pick) override {
    panels_ = false;
    done_(pick);
  }
  void dismiss() override { panels_ = false; }
  void takeMouse(bool) override {}
  void scroll(double) override {}
  void scheduleZoomRestore(double) override {}

 private:
  std::function<void(std::optional<Picked>)> done_;
  bool panels_ = true;
};
