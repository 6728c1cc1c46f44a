#pragma once

// Reads a running board's event stream on a thread of its own, for tests that
// check which changes were announced.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Client;
}

namespace boardtest {

class EventReader {
 public:
  // Connects and waits (bounded) until the stream has opened.
  explicit EventReader(int port);
  ~EventReader();
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  bool opened() const { return opened_; }
  // The events received so far, in order.
  QList<QJsonObject> events();
  // Their `type`s.
  QStringList types();
  // Waits (bounded) until `count` events have arrived; false on time-out.
  bool waitFor(qsizetype count);

 private:
  std::unique_ptr<httplib::Client> client_;
  std::mutex mutex_;
  std::string received_;
  std::atomic<bool> stop_{false};
  bool opened_ = false;
  std::thread thread_;
};

}  // namespace boardtest
