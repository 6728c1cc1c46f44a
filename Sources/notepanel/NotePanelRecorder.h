#pragma once

// What the note panel asks of the one talk recorder: whether it is busy,
// to take over a running recording's messages, and to stop it. The shared
// recorder answers; tests script a fake. Every answer comes on the main
// thread.

#include "talk/TalkResult.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class NotePanelRecorder {
 public:
  virtual ~NotePanelRecorder() = default;

  // A recording runs or is starting.
  virtual bool busy() = 0;
  // The running recording's time and automatic stop no longer act; its
  // messages go to `message`.
  virtual void takeOver(std::function<void(const QString& text, bool failed)> message) = 0;
  // Stops the recording; `done` gets the finished talk, or nothing when it
  // was discarded or nothing could be kept.
  virtual void stop(bool discard, std::function<void(std::optional<TalkResult>)> done) = 0;
};

// The application's one talk recorder.
std::shared_ptr<NotePanelRecorder> liveNotePanelRecorder();
