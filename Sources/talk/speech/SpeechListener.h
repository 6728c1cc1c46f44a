#pragma once
// The recorder's live listener, made of the live transcriber: what the
// voice capture hears goes to speech recognition as it is captured.
#include "talk/record/TalkRecorder.h"

namespace TalkSpeech {

// Lets the recorder listen live and the talk job read the voice file, when
// speech recognition can run here.
void wireRecorder(TalkRecorder& recorder);

}  // namespace TalkSpeech
