/*
 * Answers from a per-target cache while the entry is fresh, and otherwise asks and stores the
 * result. The lock guards the cache and the two installed functions, and is held just to copy,
 * look up or store: asker and clock run outside it, so a slow ask does not hold up other callers.
 * Threads that miss on one target together each ask, and the last to store sets the entry.
 */
#include "media/AutomationGate.h"

#include "platform/MediaBus.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <QHash>

namespace {

struct GateAnswer {
  bool allowed = false;
  std::chrono::steady_clock::time_point at;
};

struct GateState {
  std::mutex lock;
  QHash<QString, GateAnswer> cache;
  AutomationGate::Asker asker;
  AutomationGate::Clock clock;
};

GateState& gateState() {
  static GateState state;
  return state;
}

std::chrono::steady_clock::time_point gateNow() {
  GateState& s = gateState();
  AutomationGate::Clock clock;
  {
    const std::lock_guard<std::mutex> hold(s.lock);
    clock = s.clock;
  }
  return clock ? clock() : std::chrono::steady_clock::now();
}

// Asks once, on a thread of its own, waiting at most the bound: a bus that
// hangs costs the caller no more than that, and its late answer is dropped.
bool askAutomation(const QString& target) {
  AutomationGate::Asker asker;
  {
    const std::lock_guard<std::mutex> hold(gateState().lock);
    asker = gateState().asker;
  }
  if (!asker) asker = [](const QString& name) { return platform::MediaBus::shared().hasName(name); };
  struct Cell {
    std::mutex lock;
    std::condition_variable done;
    bool answered = false;
    bool allowed = false;
  };
  // Shared, because the detached thread may outlive this call after a timeout and still writes
  // into the cell.
  auto cell = std::make_shared<Cell>();
  std::thread([cell, asker = std::move(asker), target] {
    const bool allowed = asker(target);
    const std::lock_guard<std::mutex> hold(cell->lock);
    cell->allowed = allowed;
    cell->answered = true;
    cell->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(cell->lock);
  // The predicate covers an answer that came before the wait began, and spurious wake-ups. A
  // timeout gives false, which automationAllowed() caches like any other answer.
  if (!cell->done.wait_for(hold, kAutomationAskLimit, [&] { return cell->answered; })) return false;
  return cell->allowed;
}

}  // namespace

bool automationAllowed(const QString& target) {
  GateState& s = gateState();
  const auto now = gateNow();
  {
    const std::lock_guard<std::mutex> hold(s.lock);
    const auto it = s.cache.constFind(target);
    if (it != s.cache.constEnd() && now - it->at < kAutomationFresh) return it->allowed;
  }
  const bool allowed = askAutomation(target);
  // Read again after the ask, so the time spent waiting does not count against the answer's 60
  // seconds.
  const auto answeredAt = gateNow();
  const std::lock_guard<std::mutex> hold(s.lock);
  s.cache.insert(target, GateAnswer{allowed, answeredAt});
  return allowed;
}

namespace AutomationGate {

// An empty function brings back the bus look-up.
void setAsker(Asker asker) {
  const std::lock_guard<std::mutex> hold(gateState().lock);
  gateState().asker = std::move(asker);
}

void setClock(Clock clock) {
  const std::lock_guard<std::mutex> hold(gateState().lock);
  gateState().clock = std::move(clock);
}

void reset() {
  const std::lock_guard<std::mutex> hold(gateState().lock);
  gateState().cache.clear();
}

}  // namespace AutomationGate
