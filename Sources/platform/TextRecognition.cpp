/*
 * Holds the process-wide recogniser in an atomic pointer, starting the services on demand and
 * falling back to one that finds no words.
 */
#include "platform/TextRecognition.h"

#include "platform/ServiceStart.h"

#include <atomic>

namespace platform {

namespace {

class NoTextRecognition final : public TextRecognition {
 public:
  std::vector<RecognizedText> recognize(const QImage&) override { return {}; }
};

std::atomic<TextRecognition*>& textRecognition() {
  static std::atomic<TextRecognition*> t{nullptr};
  return t;
}

}  // namespace

TextRecognition& TextRecognition::shared() {
  static NoTextRecognition none;
  TextRecognition* t = textRecognition().load(std::memory_order_acquire);
  if (!t) {
    // Starting the services may install a recogniser, so the pointer is read again; while it stays
    // null, each call retries.
    startServices();
    t = textRecognition().load(std::memory_order_acquire);
  }
  return t ? *t : none;
}

void TextRecognition::install(TextRecognition* t) { textRecognition().store(t, std::memory_order_release); }

}  // namespace platform
