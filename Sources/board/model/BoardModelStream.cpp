#include "board/model/BoardModel.h"

#include <QPointer>

void BoardModel::start() {
  released_ = false;
  streamWasDown_ = false;
  refresh();
  auto& scheduler = platform::Scheduler::shared();
  if (timer_) scheduler.cancel(*timer_);
  QPointer<BoardModel> self(this);
  timer_ = scheduler.every(kPollInterval, [self] {
    if (self) self->poll();
  });
  openStream();
}

void BoardModel::stop() {
  storeFilter();
  auto& scheduler = platform::Scheduler::shared();
  if (timer_) scheduler.cancel(*timer_);
  timer_.reset();
  ++streamGeneration_;
  streamActive_ = false;
  dropStreamRequest();
  if (streamSleep_) scheduler.cancel(*streamSleep_);
  streamSleep_.reset();
  streamUp_ = false;
  streamWasDown_ = false;
  // A hidden window holds nothing back: the next start refreshes anyway.
  endConfirmHold(false);
}

void BoardModel::poll() {
  const platform::Millis now = platform::Scheduler::shared().now();
  if (streamUp_ && lastRefresh_ && now - *lastRefresh_ < kStreamQuietRefresh) return;
  if (busy_) return;
  if (confirmHolds()) return;
  refresh();
}

void BoardModel::heard() {
  if (!confirmHolds()) {
    if (busy_) again_ = true;
    else refresh();
    return;
  }
  // A delete prompt is open: the list under it stays as it is, and the
  // first poll after it closes catches up, even with the stream up.
  lastRefresh_.reset();
}

bool BoardModel::confirmHolds() const {
  return (!tagdel_.isEmpty() || !projdel_.isEmpty()) && !confirmHoldOver_;
}

void BoardModel::setTagdel(QString value) {
  const bool opened = !value.isEmpty() && value != tagdel_;
  assign(tagdel_, std::move(value), Field::tagdel);
  confirmationChanged(opened);
}

void BoardModel::setProjdel(QString value) {
  const bool opened = !value.isEmpty() && value != projdel_;
  assign(projdel_, std::move(value), Field::projdel);
  confirmationChanged(opened);
}

void BoardModel::confirmationChanged(bool opened) {
  auto& scheduler = platform::Scheduler::shared();
  if (tagdel_.isEmpty() && projdel_.isEmpty()) {
    // Nothing to hold for; a refresh held back runs at the next poll.
    if (confirmHoldTimer_) scheduler.cancel(*confirmHoldTimer_);
    confirmHoldTimer_.reset();
    confirmHoldOver_ = false;
    return;
  }
  if (!opened) return;
  // A confirmation left open must not freeze the board: the hold ends on its
  // own after a few seconds, whatever the user does.
  confirmHoldOver_ = false;
  if (confirmHoldTimer_) scheduler.cancel(*confirmHoldTimer_);
  QPointer<BoardModel> self(this);
  confirmHoldTimer_ = scheduler.after(kConfirmHoldTime, [self] {
    if (!self) return;
    self->confirmHoldTimer_.reset();
    self->endConfirmHold(true);
  });
}

void BoardModel::releaseConfirmHold() { endConfirmHold(true); }

void BoardModel::endConfirmHold(bool catchUp) {
  if (confirmHoldTimer_) platform::Scheduler::shared().cancel(*confirmHoldTimer_);
  confirmHoldTimer_.reset();
  if (!confirmHolds()) return;
  confirmHoldOver_ = true;
  // An event heard under the confirmation marked the last refresh as old.
  if (!catchUp || lastRefresh_ || !timer_) return;
  if (busy_) again_ = true;
  else refresh();
}

void BoardModel::openStream() {
  auto& scheduler = platform::Scheduler::shared();
  ++streamGeneration_;
  dropStreamRequest();
  if (streamSleep_) scheduler.cancel(*streamSleep_);
  streamSleep_.reset();
  streamActive_ = true;
  streamBackoff_ = kStreamFirstBackoff;
  streamAttempt();
}

void BoardModel::streamAttempt() {
  const auto url = deps_.client->url(QStringLiteral("/__notes/events"), {});
  if (!url || !deps_.openStream) {
    // Without an address the stream stops trying; the poll goes on.
    streamActive_ = false;
    return;
  }
  const quint64 generation = streamGeneration_;
  streamConnected_ = false;
  QPointer<BoardModel> self(this);
  const auto current = [self, generation] { return self && self->streamGeneration_ == generation; };
  BoardStreamEvents events;
  events.response = [self, current](std::optional<int> status) {
    if (!current()) return;
    if (status != 200) {
      self->streamAttemptEnded(self->streamBackoff_);
      return;
    }
    const bool catchUp = self->streamWasDown_;
    self->streamWasDown_ = false;
    self->streamUp_ = true;
    self->streamConnected_ = true;
    // Every reconnection refreshes once, for what changed while it was down.
    if (catchUp) self->heard();
  };
  events.line = [self, current](const QByteArray& line) {
    if (!current() || !self->streamConnected_) return;
    if (line.startsWith("data:")) self->eventHeard(line.mid(5));
  };
  events.ended = [self, current] {
    if (!current()) return;
    self->streamAttemptEnded(self->streamConnected_ ? kStreamFirstBackoff : self->streamBackoff_);
  };
  auto request = deps_.openStream(*url, std::move(events));
  // An attempt that ended while it was being opened is over already.
  if (streamGeneration_ == generation) streamRequest_ = std::move(request);
}

void BoardModel::streamAttemptEnded(platform::Millis wait) {
  ++streamGeneration_;  // nothing more of this attempt is heard
  dropStreamRequest();
  streamConnected_ = false;
  streamUp_ = false;
  streamWasDown_ = true;
  if (!streamActive_) return;
  const quint64 generation = streamGeneration_;
  QPointer<BoardModel> self(this);
  streamSleep_ = platform::Scheduler::shared().after(wait, [self, generation, wait] {
    if (!self || self->streamGeneration_ != generation || !self->streamActive_) return;
    self->streamSleep_.reset();
    self->streamBackoff_ = std::min(wait * 2, kStreamMaxBackoff);
    self->streamAttempt();
  });
}

void BoardModel::dropStreamRequest() {
  if (!streamRequest_) return;
  streamRequest_->cancel();
  // This may run inside one of the request's own handlers: it is let go on
  // the next turn of the main queue, not under the handler's feet.
  platform::onMain([old = std::move(streamRequest_)] {});
  streamRequest_.reset();
}
