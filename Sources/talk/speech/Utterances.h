#pragma once

// Stitches the successive results of a recognition, partial and final, into
// one word list across the utterances it closes and the restarts of its
// clock. The words are `before` followed by `cur`.

#include "talk/TalkRecords.h"
#include "talk/speech/TalkSpeech.h"

#include <vector>

namespace TalkSpeech {

class Utterances {
 public:
  void add(const Result& result);
  std::vector<TalkWord> words() const;

  std::vector<TalkWord> before;  // words of the utterances already closed
  std::vector<TalkWord> cur;     // words of the utterance in progress
  bool curTimed = false;         // whether `cur` carries real times
  double shift = 0;              // added to the engine's times; grows at each restart of its clock
};

}  // namespace TalkSpeech
