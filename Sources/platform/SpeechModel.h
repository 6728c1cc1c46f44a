#pragma once

// The speech model that voice recordings are transcribed with: an acoustic
// model, a pronouncing dictionary and a language model, for US English.
// The set-up window's speech row and the recogniser read the same answer.

#include <QString>

#include <optional>

namespace platform {

struct SpeechModel {
  QString acoustic;    // folder of the acoustic model
  QString dictionary;  // pronouncing dictionary
  QString language;    // language model
};

// The installed model, when all three of its parts are present.
std::optional<SpeechModel> installedSpeechModel();

}  // namespace platform
