#pragma once

// The change announcements of the event stream. Every change that a board
// window shows raises one event; each open stream sends it as one "data:"
// line. Streams that fall far behind get one catch-up event instead of the
// ones they missed, since any event only means "reload".

#include <QByteArray>
#include <QJsonObject>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class EventHub {
 public:
  // Announces one change, such as {"type":"added","project":"web","id":12}.
  void raise(const QJsonObject& event);

  // The position after the newest event, for a stream that starts now.
  std::uint64_t cursor() const;
  // Waits until an event after `cursor` exists, `timeout` passes or the hub
  // stops; returns the events' JSON texts and moves `cursor` past them.
  std::vector<QByteArray> waitAfter(std::uint64_t& cursor, std::chrono::milliseconds timeout);

  // Ends every stream's wait for good (the board is going away).
  void stop();
  bool stopped() const;

 private:
  static constexpr std::size_t kKept = 256;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::uint64_t, QByteArray>> recent_;
  std::uint64_t next_ = 1;
  bool stopped_ = false;
};
