/*
 * Numbers events, keeps the newest texts under one mutex and calls the listeners, which are handed
 * no data. A reader starts from cursor() and pulls through takeAfter(), so several wakes can be
 * answered by one read. Held wakes form a per-thread chain that raise() searches.
 */
#include "BoardEvents.h"

#include <QJsonDocument>

namespace {

// The innermost held wakes of this thread, if any.
thread_local EventHub::HeldWakes* heldWakes = nullptr;

}  // namespace

EventHub::HeldWakes::HeldWakes(EventHub& hub) : hub_(hub), outer_(heldWakes) { heldWakes = this; }

EventHub::HeldWakes::~HeldWakes() {
  heldWakes = outer_;
  // Goes straight to wakeAll(), so an outer hold on the same hub does not delay it further.
  if (raised_) hub_.wakeAll();
}

void EventHub::raise(const QJsonObject& event) {
  const QByteArray text = QJsonDocument(event).toJson(QJsonDocument::Compact);
  {
    std::lock_guard lock(mutex_);
    recent_.emplace_back(next_++, text);
    while (recent_.size() > kKept) recent_.pop_front();
  }
  for (HeldWakes* held = heldWakes; held; held = held->outer_) {
    if (&held->hub_ == this) {
      held->raised_ = true;
      return;
    }
  }
  wakeAll();
}

std::uint64_t EventHub::cursor() const {
  std::lock_guard lock(mutex_);
  return next_;
}

std::vector<QByteArray> EventHub::takeAfter(std::uint64_t& cursor) const {
  std::lock_guard lock(mutex_);
  std::vector<QByteArray> out;
  if (next_ <= cursor) return out;
  // After 300 events, numbers 45 to 300 remain: cursor 45 still gets all 256, cursor 44 gets the
  // resync.
  if (recent_.empty() || recent_.front().first > cursor) {
    // Missed more than the hub keeps: one event stands for all of them.
    out.push_back(QByteArrayLiteral("{\"type\":\"resync\"}"));
  } else {
    for (const auto& [seq, text] : recent_) {
      if (seq >= cursor) out.push_back(text);
    }
  }
  cursor = next_;
  return out;
}

std::uint64_t EventHub::listen(Listener wake) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = nextListener_++;
  listeners_.emplace(id, std::move(wake));
  return id;
}

void EventHub::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void EventHub::wakeAll() {
  // Called outside the lock: a listener may take the news at once.
  std::vector<Listener> wakes;
  {
    std::lock_guard lock(mutex_);
    wakes.reserve(listeners_.size());
    // Copied, so a listener removed meanwhile may still be called after unlisten() returns.
    for (const auto& [id, wake] : listeners_) wakes.push_back(wake);
  }
  for (const Listener& wake : wakes) wake();
}

void EventHub::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set before the wake, so that a woken listener already finds stopped() true.
    stopped_ = true;
  }
  wakeAll();
}

bool EventHub::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}
