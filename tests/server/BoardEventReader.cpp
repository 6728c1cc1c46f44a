/*
 * Collects the bytes of a board's event stream on a thread of its own and parses the whole text
 * afresh each time a test asks for events. The constructor holds its caller until the stream's
 * opening comment line has come or the wait runs out, so a test that changes something afterwards
 * has a reader in place. Thread and caller share the text under one mutex.
 */
#include "BoardEventReader.h"

#include <httplib.h>

#include <QJsonDocument>

#include <chrono>

namespace boardtest {

namespace {
constexpr auto kStreamReadTimeout = std::chrono::seconds(30);
constexpr auto kWaitStep = std::chrono::milliseconds(20);
constexpr int kWaitSteps = 500;  // 10 s
}  // namespace

EventReader::EventReader(int port) : client_(std::make_unique<httplib::Client>("127.0.0.1", port)) {
  client_->set_read_timeout(kStreamReadTimeout);
  thread_ = std::thread([this] {
    client_->Get("/__notes/events", httplib::Headers{{"Accept", "text/event-stream"}},
          [&](const char* data, size_t n) {
            std::lock_guard lock(mutex_);
            received_.append(data, n);
            // Returning false ends the request, but only when data arrives; the destructor
            // therefore stops the client as well.
            return !stop_.load();
          });
  });
  for (int i = 0; i < kWaitSteps && !opened_; ++i) {
    {
      std::lock_guard lock(mutex_);
      opened_ = received_.find(": ") != std::string::npos;
    }
    if (!opened_) std::this_thread::sleep_for(kWaitStep);
  }
}

EventReader::~EventReader() {
  stop_ = true;
  // Closing the socket ends the read at once.
  client_->stop();
  if (thread_.joinable()) thread_.join();
}

QList<QJsonObject> EventReader::events() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = received_;
  }
  QList<QJsonObject> out;
  for (const QString& line : QString::fromStdString(text).split('\n')) {
    if (line.startsWith("data:")) out.append(QJsonDocument::fromJson(line.mid(5).trimmed().toUtf8()).object());
  }
  return out;
}

QStringList EventReader::types() {
  QStringList out;
  for (const QJsonObject& e : events()) out.append(e.value("type").toString());
  return out;
}

bool EventReader::waitFor(qsizetype count) {
  for (int i = 0; i < kWaitSteps; ++i) {
    // Counts from the start of the stream, so events that came before the call are included.
    if (events().size() >= count) return true;
    std::this_thread::sleep_for(kWaitStep);
  }
  return false;
}

}  // namespace boardtest
