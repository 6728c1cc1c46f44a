#pragma once

// PocketSphinx with its US-English model (acoustic model, pronouncing
// dictionary and language model) as the talk's speech engine. Only its
// source includes the recogniser's headers.

#include "talk/speech/TalkSpeech.h"

#include <memory>

namespace TalkSpeech {

std::shared_ptr<Engine> makePocketSphinxEngine();

}  // namespace TalkSpeech
