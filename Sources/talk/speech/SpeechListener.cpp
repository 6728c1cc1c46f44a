#include "talk/speech/SpeechListener.h"

#include "talk/speech/TalkSpeech.h"
#include "talk/speech/TalkSpeechLive.h"

#include <memory>

namespace TalkSpeech {

namespace {

class LiveListener : public TalkListener {
 public:
  explicit LiveListener(std::unique_ptr<Live> live) : live_(std::move(live)) {
    // `heard` is set by the recorder after the listener is made.
    live_->setHeard([this](const QString& text) {
      if (heard) heard(text);
    });
  }
  ~LiveListener() override { live_->cancel(); }

  void append(const std::vector<float>& mono, int rate, double talkTime, double) override {
    if (!hintsGiven_) {
      live_->setHints(hints);
      hintsGiven_ = true;
    }
    live_->append(mono.data(), mono.size(), rate, talkTime);
  }
  std::vector<TalkWord> finish() override { return live_->finish(); }
  bool heardAll() const override { return live_->heardAll(); }
  double heardTo() const override { return live_->heardTo(); }
  void cancel() override { live_->cancel(); }

 private:
  std::unique_ptr<Live> live_;
  bool hintsGiven_ = false;
};

}  // namespace

void wireRecorder(TalkRecorder& recorder) {
  // The model is read when the first recording starts, not at launch: read
  // in the background at launch it would hold up a quit (the pool is waited
  // for) on a busy machine.
  recorder.listen = []() -> std::unique_ptr<TalkListener> {
    std::unique_ptr<Live> live = Live::create();
    if (!live) return nullptr;
    return std::make_unique<LiveListener>(std::move(live));
  };
  fillJobServices(recorder.jobServices);
}

}  // namespace TalkSpeech
