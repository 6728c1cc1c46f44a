#pragma once

// The change announcements of the event stream. Every change that a board
// window shows raises one event; each open stream sends it as one "data:"
// line. Streams that fall far behind get one catch-up event instead of the
// ones they missed, since any event only means "reload".

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class EventHub {
 public:
  // Announces one change, such as {"type":"added","project":"web","id":12}.
  void raise(const QJsonObject& event);

  // The position after the newest event, for a stream that starts now.
  std::uint64_t cursor() const;
  // The events' JSON texts after `cursor`, at once (possibly none); moves
  // `cursor` past them.
  std::vector<QByteArray> takeAfter(std::uint64_t& cursor) const;

  // Streams do not wait on the hub: each registers a call that tells it a
  // change (or the stop) happened, and then takes what is new. The call runs
  // on the thread that raised the event and must only hand the news on.
  using Listener = std::function<void()>;
  std::uint64_t listen(Listener wake);
  void unlisten(std::uint64_t id);

  // While one of these lives, events this thread raises on the hub are
  // kept and announced, but the streams are woken only when it ends: a
  // handler holds them until its answer is on its way, so that the answer
  // goes out before the streams' writes on the same network loops.
  class HeldWakes {
   public:
    explicit HeldWakes(EventHub& hub);
    ~HeldWakes();
    HeldWakes(const HeldWakes&) = delete;
    HeldWakes& operator=(const HeldWakes&) = delete;

   private:
    EventHub& hub_;
    HeldWakes* outer_;
    bool raised_ = false;
    friend class EventHub;
  };

  // Ends every stream for good (the board is going away).
  void stop();
  bool stopped() const;

 private:
  void wakeAll();

  static constexpr std::size_t kKept = 256;
  mutable std::mutex mutex_;
  std::deque<std::pair<std::uint64_t, QByteArray>> recent_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_ = 1;
  std::uint64_t nextListener_ = 1;
  bool stopped_ = false;
};
