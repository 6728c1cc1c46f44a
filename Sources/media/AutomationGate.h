#pragma once

#include <QString>

#include <chrono>
#include <functional>

// The one gate before another application is read through its scripting
// interface (a player's MPRIS name on the session bus). It never asks the
// person anything: it answers whether the target answers on the bus now, and
// keeps each answer for a while, so the look-ups that run at every kesp may
// call it freely. Callable from any thread.
constexpr auto kAutomationFresh = std::chrono::seconds(60);
constexpr auto kAutomationAskLimit = std::chrono::milliseconds(400);

bool automationAllowed(const QString& target);

namespace AutomationGate {
// Who answers a cache miss; blocking. The default asks the session bus
// whether `target` has an owner. Tests install their own (and a clock).
using Asker = std::function<bool(const QString& target)>;
void setAsker(Asker asker);
using Clock = std::function<std::chrono::steady_clock::time_point()>;
void setClock(Clock clock);
// Forgets every answer.
void reset();
}  // namespace AutomationGate
