// The one place of the note panel that talks to the talk recorder.
#include "notepanel/NotePanelRecorder.h"

#include "talk/record/TalkRecorder.h"

namespace {

// Answers the panel's recorder questions by passing each call on to the shared TalkRecorder.
class NotePanelRecorderLive final : public NotePanelRecorder {
 public:
  bool busy() override { return TalkRecorder::shared().recording() || TalkRecorder::shared().starting(); }
  void takeOver(std::function<void(const QString&, bool)> message) override {
    // The empty functions replace the callbacks for time and automatic stop, so only messages
    // still reach anyone.
    TalkRecorder::shared().reroute([](double) {}, [] {}, std::move(message));
  }
  void stop(bool discard, std::function<void(std::optional<TalkResult>)> done) override {
    TalkRecorder::shared().stop(discard, std::move(done));
  }
};

}  // namespace

std::shared_ptr<NotePanelRecorder> liveNotePanelRecorder() {
  // Made on the first call and shared by all later callers.
  static const auto live = std::make_shared<NotePanelRecorderLive>();
  return live;
}
