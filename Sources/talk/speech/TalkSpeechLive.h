#pragma once

// The live transcriber of one recording. The voice capture hands it every
// microphone buffer it writes to the voice file, from the first one; the
// engine decodes them on a thread of its own, the last words heard go to
// `heard`, and at stop `finish` gives the words of the finished utterances,
// counted from the first sample given (the voice file's clock).

#include "talk/speech/TalkSpeech.h"
#include "talk/speech/Utterances.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace media {
class MonoResampler;
}

namespace TalkSpeech {

class Live {
 public:
  // How long `finish` waits for the engine to work through the audio that
  // is still queued and end its last utterance. Past it, the words so far
  // are kept and the file pass hears only the rest.
  static constexpr std::chrono::milliseconds kFinishLimit{5000};

  // A live transcriber with its engine starting, or nothing when speech
  // recognition may not be used or the engine cannot run here. Sets
  // `TalkSpeech::engine` to the engine's name followed by " (live)".
  static std::unique_ptr<Live> create();
  ~Live();
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

  // Contextual words; the n-gram engine here takes none, so they are kept
  // for an engine that does.
  void setHints(const QStringList& hints);
  QStringList hints() const;
  // Receives the last words heard (at most 8, joined by spaces) whenever a
  // result brings text; called on the engine's thread, with no lock held.
  void setHeard(std::function<void(const QString&)> heard);

  // One mono buffer of the voice (full scale ±1) at `rate` Hz, from one
  // feeding thread. Never waits: the buffer is converted and queued. The talk time at which the buffer
  // was captured is not needed: the words count the samples given.
  void append(const float* samples, std::size_t count, int rate, double talkTime);

  // Ends the audio and hands the words of the finished utterances to `done`
  // exactly once: when the engine has ended its last utterance, or after
  // `kFinishLimit` with the words so far. A `finish` after the engine ended,
  // or after `cancel`, gets the words so far at once. `done` runs on a thread of the
  // transcriber's, or on the caller's when the words are known already.
  // Called from one thread.
  void finish(std::function<void(std::vector<TalkWord>)> done);
  // The same, waiting for the words.
  std::vector<TalkWord> finish();
  // Stops the engine without a result.
  void cancel();
  // After `finish`: whether the engine heard every sample given to the end
  // (it did not fall behind, time out or fail to start).
  bool heardAll() const;
  // After `finish`: the seconds of audio, from the first sample given, up
  // to which the returned words are complete: the end of the last utterance
  // the engine finished. The audio after it was not heard.
  double heardTo() const;

  // The heard text of a word list: the last 8 words joined by spaces.
  static QString heardText(const std::vector<TalkWord>& finals, const std::vector<TalkWord>& pending);

  // For tests: a shorter limit for `finish`.
  void setFinishLimit(std::chrono::milliseconds limit);

 private:
  struct State;
  Live(std::shared_ptr<Engine> engine, int rate);
  void decode();
  void timeOut();
  void resolve(bool timedOut);

  std::shared_ptr<State> s_;
  std::unique_ptr<media::MonoResampler> resampler_;  // used by the feeding thread only
  int rate_ = 0;                                     // the engine's sample rate
  std::thread worker_;
  std::thread timer_;
};

}  // namespace TalkSpeech
