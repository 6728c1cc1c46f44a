#include "BoardEvents.h"

#include <QJsonDocument>

void EventHub::raise(const QJsonObject& event) {
  const QByteArray text = QJsonDocument(event).toJson(QJsonDocument::Compact);
  {
    std::lock_guard lock(mutex_);
    recent_.emplace_back(next_++, text);
    while (recent_.size() > kKept) recent_.pop_front();
  }
  changed_.notify_all();
}

std::uint64_t EventHub::cursor() const {
  std::lock_guard lock(mutex_);
  return next_;
}

std::vector<QByteArray> EventHub::waitAfter(std::uint64_t& cursor, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return stopped_ || next_ > cursor; });
  std::vector<QByteArray> out;
  if (next_ <= cursor) return out;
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

void EventHub::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool EventHub::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}
